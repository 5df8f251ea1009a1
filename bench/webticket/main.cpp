// The admission ticket as PDF from the web front, against the real server on 127.0.0.1 over TLS:
// one signed-in candidate's download at 1, 8 and 32 at once (median and p99 of each download's
// time), against a bare reference in this process: a QPdfWriter drawing the same texts in the same
// boxes and the same photo, with no report engine. The single download and the reference
// alternate; the ratio is of their medians.
//
//   bench_web_ticket [ROUNDS] [MAX_RENDERS]   (default 30 and the server's default)

#include "tests/util/TestPhotos.h"
#include "tests/util/TestServer.h"
#include "tests/web/WebBrowser.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Sorts its own copy and picks the nearest rank by rounding q·(n−1). With 30 values, q = 0.5 gives
// 14.5 + 0.5, so index 15, and q = 0.99 gives 28.71 + 0.5, so index 29, the largest. The callers
// never pass an empty vector: rounds is at least 1, and served is checked before the call.
double quantile(std::vector<double> values, double q)
{
    std::sort(values.begin(), values.end());
    // The min keeps the index inside the vector when q is 1.
    const std::size_t i = std::min(values.size() - 1, std::size_t(q * double(values.size() - 1) + 0.5));
    return values[i];
}

// Writes the photo straight into the running server's SQLite file, then points the candidate's row
// at it and fills the fields the reference draws, so both sides show the same values. The ok chain
// skips any later step once an open, prepare or step fails, while finalize and close still run.
bool setPhoto(const QString& database, const QString& kh, const QByteArray& jpeg)
{
    sqlite3* db = nullptr;
    bool ok = sqlite3_open(QFile::encodeName(database).constData(), &db) == SQLITE_OK;
    // Waits up to five seconds for a lock the running server may hold, instead of failing at once
    // with SQLITE_BUSY.
    sqlite3_busy_timeout(db, 5000);
    for (const char* sql :
         {"INSERT OR REPLACE INTO photos (photo_key, mime, data) VALUES ('bench', 'image/jpeg', ?2)",
          "UPDATE candidates SET photo = 'bench', ceshih = '2018061907', sex = '女', kc = "
          "'第3考场' WHERE KH = ?1"}) {
        sqlite3_stmt* s = nullptr;
        ok = ok && sqlite3_prepare_v2(db, sql, -1, &s, nullptr) == SQLITE_OK;
        const QByteArray k = kh.toUtf8();
        // Binds only the parameters a statement has: the first statement has only ?2 and the
        // second only ?1. SQLITE_TRANSIENT makes SQLite copy the bytes, because k is destroyed at
        // the end of each pass.
        if (ok && sqlite3_bind_parameter_index(s, "?1") > 0)
            sqlite3_bind_text(s, 1, k.constData(), int(k.size()), SQLITE_TRANSIENT);
        if (ok && sqlite3_bind_parameter_index(s, "?2") > 0)
            sqlite3_bind_blob(s, 2, jpeg.constData(), int(jpeg.size()), SQLITE_TRANSIENT);
        ok = ok && sqlite3_step(s) == SQLITE_DONE;
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return ok;
}

// The reference: the ticket's texts and photo drawn straight onto an A4 QPdfWriter, in memory.
QByteArray referencePdf(const QByteArray& photo)
{
    // The four lengths are millimetres from the drawing origin and points is the font size. rect
    // adds a fixed 10 mm offset to left and top.
    struct Box
    {
        double left, top, width, height, points;
        bool bold;
        const char* text;
    };
    static const Box boxes[] = {
        {28, 23, 124, 11.5, 22, false, "2018年霁川中学特长测试"},
        {72, 42, 42, 14.5, 28, true, "准考证"},
        {38, 63, 27, 8.5, 16, false, "准考证号"},
        {71, 63, 65, 9.5, 18, false, "2018061907"},
        {38, 76, 25, 8.5, 16, false, "姓名"},
        {71, 75, 43, 9.5, 18, false, "王子涵"},
        {38, 89, 26, 8.5, 16, false, "性别"},
        {38, 103, 96, 9.5, 18, false, "考点      :     霁川中学"},
        {38, 117, 25, 9.5, 18, false, "考场"},
        {38, 140, 33, 8.5, 16, false, "毕业学校"},
        {38, 154, 26, 8.5, 16, false, "身份证号"},
        {38, 166, 27, 8, 14, false, "中考准考证"},
        {71, 154, 65, 7.5, 14, false, "11010519491231002X"},
        {71, 141, 63, 7.5, 14, false, "城南中学"},
        {71, 166, 65, 7.5, 14, false, "201801000001"},
        {71, 88, 12, 9.5, 18, false, "女"},
        {71, 113, 87, 25, 10, false, "第3考场"},
        {151, 80, 12, 20, 10, false, "贴照片处"},
        {39, 197, 77, 29, 16, true, "贴收费单据处"},
    };
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setPageSize(QPageSize(QPageSize::A4));
    // With zero margins the painter's origin is the page corner, so the 10 mm offset in rect is
    // the only shift.
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    writer.setResolution(300);
    QPainter painter(&writer);
    // Gives pixels per millimetre at 300 dpi, about 11.81. For example, the photo's left edge at
    // 132 mm becomes (10 + 132) × 11.81 ≈ 1677 px.
    const double px = writer.resolution() / 25.4;
    const auto rect = [px](double l, double t, double w, double h) {
        return QRectF((10 + l) * px, (10 + t) * px, w * px, h * px);
    };
    // The photo is scaled into a box of 40.5 × 54 mm, the same JPEG bytes the server stores.
    painter.drawImage(rect(132, 63, 40.5, 54), QImage::fromData(photo));
    for (const Box& b : boxes) {
        QFont font(QStringLiteral("Liberation Sans"));
        // The second family gives glyphs for the Chinese texts that the first family lacks.
        font.setFamilies({QStringLiteral("Liberation Sans"), QStringLiteral("Noto Sans CJK SC")});
        font.setPointSizeF(b.points);
        font.setBold(b.bold);
        painter.setFont(font);
        // TextWordWrap lets longer texts break inside their box rather than run past it.
        painter.drawText(rect(b.left, b.top, b.width, b.height), Qt::TextWordWrap, QString::fromUtf8(b.text));
    }
    // end() finishes the PDF into the buffer. It must come before the return, since the painter
    // and writer are only destroyed after bytes has been returned.
    painter.end();
    return bytes;
}

} // namespace

int main(int argc, char** argv)
{
    // The offscreen platform lets the run work without a display. A platform already set in the
    // environment is left alone.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // A non-numeric argument reads as 0, and std::max raises it to one round.
    const int rounds = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 30;
    // The print window runs from 2000 to 2100 so that the run's date falls inside it.
    QMap<QString, QString> settings{
        {QStringLiteral("web/enabled"), QStringLiteral("true")},
        {QStringLiteral("calendar/printStart"), QStringLiteral("2000-01-01T00:00:00")},
        {QStringLiteral("calendar/printEnd"), QStringLiteral("2100-01-01T00:00:00")}};
    if (argc > 2)
        settings.insert(QStringLiteral("web/maxRenders"), QString::fromLocal8Bit(argv[2]));
    TestServer server(settings);
    if (!server.start() || server.webPort() == 0) {
        std::fprintf(stderr, "bench_web_ticket: the server did not start\n");
        return 1;
    }
    // The browser is held by a pointer so it can be destroyed at the reset below while its session
    // cookie is kept.
    auto registering = std::make_unique<WebBrowser>(server.host(), server.webPort());
    WebBrowser& candidate = *registering;
    const QString kh = QStringLiteral("201801000001");
    if (!candidate.fillInRegistration(kh.toStdString(), "王子涵", "11010519491231002X") ||
        candidate.post("/register/submit", {{"website", ""}}).status != 200) {
        std::fprintf(stderr, "bench_web_ticket: could not register\n");
        return 1;
    }
    // The same JPEG bytes go to the server and to the reference, so both draw an identical image.
    const QByteArray photo = TestPhotos::jpeg(TestPhotos::marked(QSize(480, 640)), 85);
    if (!setPhoto(server.databasePath(), kh, photo)) {
        std::fprintf(stderr, "bench_web_ticket: could not set the photo\n");
        return 1;
    }
    const std::string cookie = candidate.cookie();
    registering.reset(); // its kept connection would count against the server's per-address limit

    // One download on its own connection each time, as a browser's click makes one; the time
    // includes TLS, the session, the row and photo read and the drawing.
    const auto download = [&](double& ms) {
        WebBrowser b(server.host(), server.webPort());
        b.setCookie(cookie);
        QElapsedTimer timer;
        timer.start();
        const WebBrowser::Page page = b.get("/me/ticket.pdf");
        ms = double(timer.nsecsElapsed()) / 1e6;
        // rfind with position 0 only tests whether the body begins with the PDF signature.
        return page.status == 200 && page.body.rfind("%PDF-", 0) == 0 ? 200 : page.status;
    };

    // Warm both paths.
    double ignored = 0;
    // The warm-up results are thrown away, so the one-off costs of the first run on each path are
    // not counted.
    download(ignored);
    referencePdf(photo);

    std::vector<double> single, reference;
    // The reference and the download alternate within every round, so slow drift in the machine
    // weighs on both series alike.
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer timer;
        timer.start();
        // An empty reference ends the run with status 1 and no message.
        if (referencePdf(photo).isEmpty())
            return 1;
        reference.push_back(double(timer.nsecsElapsed()) / 1e6);
        double ms = 0;
        if (download(ms) != 200) {
            std::fprintf(stderr, "bench_web_ticket: a single download failed\n");
            return 1;
        }
        single.push_back(ms);
    }
    std::printf("ticket PDF from the web front (TLS on 127.0.0.1, fresh connection each), %d rounds\n",
                rounds);
    std::printf("  %-28s median %8.2f ms  p99 %8.2f ms\n", "bare QPdfWriter reference",
                quantile(reference, 0.5), quantile(reference, 0.99));
    std::printf("  %-28s median %8.2f ms  p99 %8.2f ms   ratio of medians %.2f (goal <= 2)\n", "1 download",
                quantile(single, 0.5), quantile(single, 0.99),
                quantile(single, 0.5) / quantile(reference, 0.5));
    // Each batch starts n threads, each doing one download on its own connection. There are rounds
    // / 4 batches but at least 3: 30 rounds give 7 batches, which is 56 downloads at 8 and 224 at
    // 32.
    for (const int n : {8, 32}) {
        std::vector<double> served;
        int refused = 0;
        for (int r = 0; r < std::max(3, rounds / 4); ++r) {
            std::vector<double> ms(std::size_t(n), 0);
            std::vector<int> status(std::size_t(n), 0);
            std::vector<std::thread> threads;
            for (int i = 0; i < n; ++i)
                threads.emplace_back([&, i] { status[std::size_t(i)] = download(ms[std::size_t(i)]); });
            for (auto& t : threads)
                t.join();
            for (int i = 0; i < n; ++i) {
                // A 503 is tallied as refused rather than ending the run. Any other status other
                // than 200 stops it with status 1.
                if (status[std::size_t(i)] == 200)
                    served.push_back(ms[std::size_t(i)]);
                else if (status[std::size_t(i)] == 503)
                    ++refused;
                else
                    return std::fprintf(stderr, "bench_web_ticket: status %d\n", status[std::size_t(i)]), 1;
            }
        }
        // With nothing served, 0.0 is printed instead of calling quantile on an empty vector.
        std::printf("  %2d at once: %-16s median %8.2f ms  p99 %8.2f ms   served %zu, answered 503 %d\n", n,
                    "", served.empty() ? 0.0 : quantile(served, 0.5),
                    served.empty() ? 0.0 : quantile(served, 0.99), served.size(), refused);
    }
    return 0;
}
