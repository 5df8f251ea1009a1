// Photos through the real server: `talentreg-server` on 127.0.0.1 with a real SQLite file (and,
// where the store is concerned, PostgreSQL), its staff route `import-photos` driven over HTTP as the
// console drives it. Every kind of file an office or a candidate sends is taken, normalised (size,
// upright, no metadata left in the stored bytes) or refused with its reason and nothing stored;
// the good files of a batch are imported without the bad ones when asked; a preview runs while
// another connection holds the write lock.
#include "base/wire/WireProtocol.h"
#include "server/photo/PhotoNormaliser.h"
#include "server/photo/PhotoRefused.h"
#include "server/provider/ProviderController.h"
#include "server/store/AuditEntry.h"
#include "server/store/CandidateRow.h"
#include "server/store/CandidateWriter.h"
#include "server/store/PgCandidateStore.h"
#include "server/store/SqliteCandidateStore.h"
#include "tests/util/TestPhotos.h"
#include "tests/util/TestPostgres.h"
#include "tests/util/TestServer.h"

#include <httplib.h>
#include <libpq-fe.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <QColorSpace>
#include <QImage>
#include <QtTest>

#include <memory>

using nlohmann::json;
using namespace CandidateSchema;

namespace {
const QString StaffName = QStringLiteral("张老师");
const QString StaffPassword = QStringLiteral("staff-password-4711");
const std::string Prefix = "/datasnap/staff/";
constexpr qint64 MiB = 1024 * 1024;

// Six candidates; the first has a photo already.
void seed(CandidateStore& store)
{
    std::size_t next = 0;
    store.replaceAll([&](CandidateRow& row, Picture& photo) {
        if (next == 6)
            return false;
        row.values[KH] = "20180600000" + std::to_string(next + 1);
        row.values[StudentName] = "考生" + std::to_string(next + 1);
        if (next == 0) {
            row.values[Photo] = "old-1";
            photo = {"image/jpeg", TestPhotos::jpeg(TestPhotos::marked(QSize(60, 80))).toStdString()};
        }
        ++next;
        return true;
    });
}

// A running server with a staff account over the backend's store, and the test's own connection
// to that store for what it checks.
struct Running
{
    std::unique_ptr<TestPostgres> postgres;
    std::unique_ptr<TestServer> server;

    std::unique_ptr<CandidateStore> store() const
    {
        if (postgres)
            return std::make_unique<PgCandidateStore>(postgres->connectionString());
        return std::make_unique<SqliteCandidateStore>(server->databasePath());
    }

    bool start(const QString& backend)
    {
        QMap<QString, QString> settings;
        if (backend == QLatin1String("postgresql")) {
            postgres = std::make_unique<TestPostgres>();
            if (!postgres->isValid())
                return false;
            settings = postgres->serverSettings();
        }
        server = std::make_unique<TestServer>(settings);
        seed(*store());
        return server->addStaff(StaffName, StaffPassword) && server->start();
    }

    httplib::Result post(const std::string& operation, const json& body) const
    {
        httplib::Client c(server->host().toStdString(), server->port());
        c.set_basic_auth(StaffName.toStdString(), StaffPassword.toStdString());
        c.set_read_timeout(120);
        c.set_write_timeout(120);
        return c.Post(Prefix + operation, body.dump(), "application/json");
    }

    // The bytes the server serves for a photo key, as any client gets them.
    QByteArray photo(const std::string& key) const
    {
        httplib::Client c(server->host().toStdString(), server->port());
        c.set_basic_auth(server->user().toStdString(), server->password().toStdString());
        const auto r = c.Get(ProviderController::pathPrefix() + std::string(wire::OpPhoto) + "/" + key);
        return r && r->status == 200 ? QByteArray::fromStdString(r->body) : QByteArray();
    }

    std::string photoKeyOf(const std::string& kh) const
    {
        std::string key;
        store()->scan([&](CandidateStore::Cells cells) {
            if (cells[KH] == kh && cells[Photo])
                key = std::string(*cells[Photo]);
        });
        return key;
    }

    // Every row's photo key, every picture's bytes and the audit, as one comparable text.
    QString snapshot() const
    {
        const std::unique_ptr<CandidateStore> s = store();
        std::vector<std::pair<std::string, std::string>> keys;
        s->scan([&](CandidateStore::Cells cells) {
            keys.emplace_back(*cells[KH], cells[Photo] ? std::string(*cells[Photo]) : std::string("-"));
        });
        QStringList lines;
        for (const auto& [kh, key] : keys) {
            const auto picture = key == "-" ? std::nullopt : s->photo(key);
            lines << QStringLiteral("%1 %2 %3")
                         .arg(QString::fromStdString(kh), QString::fromStdString(key))
                         .arg(picture ? qHash(QByteArray::fromStdString(picture->bytes)) : 0);
        }
        int audited = 0;
        s->scanAudit([&](const AuditEntry&) { ++audited; });
        lines << QStringLiteral("audit %1").arg(audited);
        return lines.join(QLatin1Char('\n'));
    }
};

json file(const QString& name, const QByteArray& bytes)
{
    return {{"name", name.toStdString()}, {"data", bytes.toBase64().toStdString()}};
}

QString messageOf(const json& problems, std::size_t i)
{
    return QString::fromStdString(problems.at(i).at("message").get<std::string>());
}

// `text` holds the parts of `told` between its "…", in that order.
bool says(const QString& text, const QString& told)
{
    qsizetype at = 0;
    for (const QString& part : told.split(QStringLiteral("…"))) {
        at = text.indexOf(part, at);
        if (at < 0)
            return false;
        at += part.size();
    }
    return true;
}

void addBackends()
{
    QTest::addColumn<QString>("backend");
    QTest::newRow("sqlite") << QStringLiteral("sqlite");
    QTest::newRow("postgresql") << QStringLiteral("postgresql");
}

#define START(running)                                                                                       \
    QFETCH(QString, backend);                                                                                \
    if (backend == QLatin1String("postgresql"))                                                              \
        TALENTREG_REQUIRE_POSTGRES();                                                                        \
    Running running;                                                                                         \
    QVERIFY(running.start(backend))
} // namespace

class TestPhotoImport : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void photoTable_data();
    void photoTable();
    void candidatePhotoCutAroundTheCentre();
    void goodFilesOfABatch_data() { addBackends(); }
    void goodFilesOfABatch();
    void previewTakesNoWriteLock_data() { addBackends(); }
    void previewTakesNoWriteLock();

private:
    Running m_sqlite;
};

void TestPhotoImport::initTestCase()
{
    QVERIFY(m_sqlite.start(QStringLiteral("sqlite")));
}

void TestPhotoImport::photoTable_data()
{
    using namespace TestPhotos;
    QTest::addColumn<QString>("rules"); // "staff": through the server's import; "candidate": the upload's
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QSize>("stored");   // invalid: refused
    QTest::addColumn<QString>("corner"); // where marked()'s red block is in what is stored
    QTest::addColumn<QString>("told");   // in the reason of a refusal, its parts in order around each "…"

    const QImage portrait = marked(QSize(300, 400));
    const QImage landscape = marked(QSize(400, 300));
    const QByteArray make = "TestCam 相机";
    QImage deep = portrait.convertToFormat(QImage::Format_RGBA64);
    const QByteArray cut = jpeg(marked(QSize(1200, 1600)));

    QTest::newRow("JPEG") << "staff"
                          << "201806000001.jpg" << jpeg(portrait) << QSize(300, 400) << "top-left"
                          << "";
    QTest::newRow("PNG") << "staff"
                         << "201806000002.png" << png(portrait) << QSize(300, 400) << "top-left"
                         << "";
    // EXIF's orientations: 3 turned half round, 6 a quarter clockwise, 8 a quarter counter-clockwise.
    QTest::newRow("EXIF 6, camera and GPS")
        << "staff"
        << "201806000003.jpg" << withExif(jpeg(landscape), 6, make) << QSize(300, 400) << "top-right"
        << "";
    QTest::newRow("EXIF 3") << "staff"
                            << "201806000003.jpg" << withExif(jpeg(landscape), 3, make) << QSize(400, 300)
                            << "bottom-right"
                            << "";
    QTest::newRow("EXIF 8") << "staff"
                            << "201806000003.jpg" << withExif(jpeg(landscape), 8, make) << QSize(300, 400)
                            << "bottom-left"
                            << "";
    QImage profiled = portrait;
    profiled.setColorSpace(QColorSpace(QColorSpace::AdobeRgb)); // written as an ICC profile
    QTest::newRow("JPEG in Adobe RGB")
        << "staff"
        << "201806000004.jpg" << jpeg(profiled) << QSize(300, 400) << "top-left"
        << "";
    QTest::newRow("CMYK JPEG") << "staff"
                               << "201806000004.jpg"
                               << converted(png(portrait), {"-colorspace", "CMYK"}, "jpeg") << QSize(300, 400)
                               << "top-left"
                               << "";
    QTest::newRow("16-bit PNG") << "staff"
                                << "201806000004.png" << png(deep) << QSize(300, 400) << "top-left"
                                << "";
    QTest::newRow("GIF named .jpg") << "staff"
                                    << "201806000005.jpg" << converted(png(portrait), {}, "gif") << QSize()
                                    << ""
                                    << "不是 JPEG 或 PNG 图片（是 GIF 图片";
    QTest::newRow("truncated JPEG") << "staff"
                                    << "201806000005.jpg" << cut.left(cut.size() * 6 / 10) << QSize() << ""
                                    << "图片不完整";
    QTest::newRow("bomb declaring 60000×60000")
        << "staff"
        << "201806000005.jpg" << declaring(jpeg(marked(QSize(64, 64))), QSize(60000, 60000)) << QSize() << ""
        << "图片太大（60000×60000 像素），每边最多 10000 像素";
    QTest::newRow("16-bit PNG declaring 9000×9000")
        << "staff"
        << "201806000005.png" << declaring(png(deep), QSize(9000, 9000)) << QSize() << ""
        << "图片太大：9000×9000 像素的 16 位 PNG 图片解码约需 … MB 内存，最多 400 MB";
    QTest::newRow("6000×4000") << "staff"
                               << "201806000002.jpg" << jpeg(marked(QSize(6000, 4000))) << QSize(600, 400)
                               << "top-left"
                               << "";
    QTest::newRow("8000×6000, a 48 MP phone's")
        << "staff"
        << "201806000002.jpg" << jpeg(marked(QSize(8000, 6000))) << QSize(600, 450) << "top-left"
        << "";
    QTest::newRow("8000×8000") << "staff"
                               << "201806000002.jpg" << jpeg(marked(QSize(8000, 8000))) << QSize(600, 600)
                               << "top-left"
                               << "";
    QTest::newRow("8000×8000 progressive")
        << "staff"
        << "201806000002.jpg" << jpeg(marked(QSize(8000, 8000)), 90, true) << QSize(600, 600) << "top-left"
        << "";
    QTest::newRow("10001×10") << "staff"
                              << "201806000005.jpg" << jpeg(marked(QSize(10001, 10))) << QSize() << ""
                              << "图片太大（10001×10 像素），每边最多 10000 像素";
    // Comment segments make up the size: metadata too, which is dropped.
    QTest::newRow("20 MiB") << "staff"
                            << "201806000006.jpg" << paddedTo(jpeg(portrait), 20 * MiB) << QSize(300, 400)
                            << "top-left"
                            << "";
    QTest::newRow("20 MiB + 1") << "staff"
                                << "201806000006.jpg" << paddedTo(jpeg(portrait), 20 * MiB + 1) << QSize()
                                << ""
                                << "文件太大（20971521 字节），最大 20 MB";

    // The candidate's own photo: cut to 3:4 around the centre, at the ticket's size.
    QTest::newRow("web: 3:4 JPEG") << "candidate"
                                   << "" << jpeg(marked(QSize(1500, 2000))) << QSize(480, 640) << "top-left"
                                   << "";
    QTest::newRow("web: small, enlarged") << "candidate"
                                          << "" << png(portrait) << QSize(480, 640) << "top-left"
                                          << "";
    QTest::newRow("web: EXIF 6, then cut")
        << "candidate"
        << "" << withExif(jpeg(marked(QSize(4000, 3000))), 6, make) << QSize(480, 640) << "top-right"
        << "";
    QTest::newRow("web: CMYK JPEG") << "candidate"
                                    << ""
                                    << converted(png(marked(QSize(600, 800))), {"-colorspace", "CMYK"},
                                                 "jpeg")
                                    << QSize(480, 640) << "top-left"
                                    << "";
    QTest::newRow("web: 16-bit PNG") << "candidate"
                                     << ""
                                     << png(marked(QSize(600, 800)).convertToFormat(QImage::Format_RGBA64))
                                     << QSize(480, 640) << "top-left"
                                     << "";
    QTest::newRow("web: GIF") << "candidate"
                              << "" << converted(png(portrait), {}, "gif") << QSize() << ""
                              << "是 GIF 图片";
    QTest::newRow("web: truncated") << "candidate"
                                    << "" << cut.left(cut.size() / 2) << QSize() << ""
                                    << "图片不完整";
    QTest::newRow("web: bomb") << "candidate"
                               << "" << declaring(png(portrait), QSize(60000, 60000)) << QSize() << ""
                               << "每边最多 10000 像素";
    QTest::newRow("web: 48 MP progressive")
        << "candidate"
        << "" << jpeg(marked(QSize(6000, 8000)), 90, true) << QSize(480, 640) << "top-left"
        << "";
    QTest::newRow("web: PNG declaring 8000×8000")
        << "candidate"
        << "" << declaring(png(portrait), QSize(8000, 8000)) << QSize() << ""
        << "图片太大：8000×8000 像素的 PNG 图片解码约需 … MB 内存，最多 192 MB";
    QTest::newRow("web: too small") << "candidate"
                                    << "" << jpeg(marked(QSize(200, 300))) << QSize() << ""
                                    << "图片太小（200×300 像素，裁成 3:4 后至少要 240×320）";
    QTest::newRow("web: 10 MiB") << "candidate"
                                 << "" << paddedTo(jpeg(portrait), 10 * MiB) << QSize(480, 640) << "top-left"
                                 << "";
    QTest::newRow("web: 10 MiB + 1") << "candidate"
                                     << "" << paddedTo(jpeg(portrait), 10 * MiB + 1) << QSize() << ""
                                     << "文件太大（10485761 字节），最大 10 MB";
}

void TestPhotoImport::photoTable()
{
    QFETCH(QString, rules);
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QSize, stored);
    QFETCH(QString, corner);
    QFETCH(QString, told);
    QVERIFY2(!bytes.isEmpty(), "the picture could not be made");

    QByteArray kept;
    if (rules == QLatin1String("candidate")) {
        // The web front's upload calls the normaliser with these rules; its route is not there yet.
        try {
            const PhotoNormaliser::Photo photo =
                PhotoNormaliser::normalise(bytes, PhotoRules::candidateUpload());
            kept = photo.jpeg;
        } catch (const PhotoRefused& e) {
            QVERIFY2(!stored.isValid(), qPrintable(e.message()));
            QVERIFY2(says(e.message(), told), qPrintable(e.message()));
            return;
        }
        QVERIFY2(stored.isValid(), "accepted");
    } else {
        const QString before = m_sqlite.snapshot();
        const auto r = m_sqlite.post("import-photos", {{"files", {file(name, bytes)}}});
        QVERIFY(r);
        const json answer = json::parse(r->body);
        if (!stored.isValid()) {
            QCOMPARE(r->status, 422);
            QCOMPARE(answer["problems"].size(), std::size_t(1));
            const QString why = messageOf(answer["problems"], 0);
            QVERIFY2(says(why, told), qPrintable(why));
            QCOMPARE(QString::fromStdString(answer["problems"][0]["file"].get<std::string>()), name);
            // The decoder's own words (Qt's English) never reach a message; format names may.
            const QString error = QString::fromStdString(answer["error"].get<std::string>()).remove(name);
            QVERIFY2(!error.contains(QRegularExpression(QStringLiteral("[a-z]{3,}"))), qPrintable(error));
            QCOMPARE(m_sqlite.snapshot(), before);
            return;
        }
        QVERIFY2(r->status == 200, r->body.c_str());
        QCOMPARE(answer["photos"][0]["stored"],
                 json({{"width", stored.width()}, {"height", stored.height()}}));
        const std::string key = m_sqlite.photoKeyOf(name.left(12).toStdString());
        QVERIFY(!key.empty());
        kept = m_sqlite.photo(key);
    }

    // What is kept: a JPEG of that size, upright, and nothing of the file besides its picture.
    QVERIFY(kept.startsWith("\xFF\xD8\xFF"));
    const QImage image = QImage::fromData(kept, "JPG");
    QCOMPARE(image.size(), stored);
    QCOMPARE(TestPhotos::redCorner(image), corner);
    QCOMPARE(TestPhotos::metadataSegments(kept), QStringList());
    for (const char* trace : {"Exif", "TestCam", "ICC_PROFILE", "http://ns.adobe.com"})
        QVERIFY2(!kept.contains(trace), trace);
}

void TestPhotoImport::candidatePhotoCutAroundTheCentre()
{
    // Red, green and blue thirds of a landscape picture: the 3:4 part kept is the middle, so it
    // shows as much red on its left as blue on its right.
    const QSize landscape(4000, 3000);
    const PhotoNormaliser::Photo photo = PhotoNormaliser::normalise(
        TestPhotos::jpeg(TestPhotos::striped(landscape)), PhotoRules::candidateUpload());
    QCOMPARE(photo.original, landscape);
    QCOMPARE(photo.stored, QSize(480, 640));
    const QImage image = QImage::fromData(photo.jpeg, "JPG");
    const auto widthOf = [&](auto isColour) {
        int n = 0;
        for (int x = 0; x < image.width(); ++x)
            n += isColour(image.pixel(x, image.height() / 2));
        return n;
    };
    const int red = widthOf([](QRgb c) { return qRed(c) > 160 && qGreen(c) < 100 && qBlue(c) < 100; });
    const int green = widthOf([](QRgb c) { return qGreen(c) > 160 && qRed(c) < 100 && qBlue(c) < 100; });
    const int blue = widthOf([](QRgb c) { return qBlue(c) > 160 && qRed(c) < 100 && qGreen(c) < 100; });
    // The middle third is 1334 of the 2250 columns kept: 285 of 480; each side 458 columns, 98.
    QVERIFY2(qAbs(red - blue) <= 2 && qAbs(red - 98) <= 4 && qAbs(green - 285) <= 4,
             qPrintable(QStringLiteral("red %1, green %2, blue %3").arg(red).arg(green).arg(blue)));
}

void TestPhotoImport::goodFilesOfABatch()
{
    START(running);
    using namespace TestPhotos;
    const QByteArray good = jpeg(marked(QSize(300, 400)));
    const QByteArray bad = good.left(good.size() / 2);
    const json files = {file("201806000001.jpg", good), file("201806000002.jpg", good),
                        file("201806000003.jpg", bad),  file("201806000004.png", png(marked(QSize(90, 120)))),
                        file("201806000005.jpg", good), file("201806000006.jpg", good)};
    const QString before = running.snapshot();

    // The preview: each file's fate, nothing written.
    const auto preview =
        running.post("import-photos", {{"files", files}, {"preview", true}, {"partial", true}});
    QVERIFY(preview && preview->status == 200);
    const json shown = json::parse(preview->body);
    QCOMPARE(shown["written"], json(false));
    QCOMPARE(shown["photos"].size(), std::size_t(5));
    QCOMPARE(shown["problemCount"], json(1));
    QCOMPARE(shown["problems"][0]["file"], json("201806000003.jpg"));
    QVERIFY(messageOf(shown["problems"], 0).startsWith(QStringLiteral("图片不完整")));
    qint64 read = 0, kept = 0;
    for (const json& f : files)
        read += QByteArray::fromBase64(QByteArray::fromStdString(f["data"].get<std::string>())).size();
    read -= bad.size();
    for (const json& p : shown["photos"])
        kept += p["bytes"].get<qint64>();
    QCOMPARE(QString::fromStdString(shown["summary"].get<std::string>()),
             QStringLiteral("可以导入 5 张照片，其中 1 张将替换考生原有的照片。文件共 %1 KB，将存储 %2 KB。\n"
                            "1 个文件有问题，导入时跳过。")
                 .arg((read + 1023) / 1024)
                 .arg((kept + 1023) / 1024));
    QCOMPARE(running.snapshot(), before);

    // All or nothing, as the command imports: refused whole.
    const auto whole = running.post("import-photos", {{"files", files}});
    QVERIFY(whole && whole->status == 422);
    QCOMPARE(running.snapshot(), before);

    // The good ones: five stored, one audit line each, the bad one listed and left as it was.
    const auto partial = running.post("import-photos", {{"files", files}, {"partial", true}});
    QVERIFY2(partial && partial->status == 200, partial ? partial->body.c_str() : "no answer");
    const json done = json::parse(partial->body);
    QCOMPARE(done["written"], json(true));
    QCOMPARE(done["photos"].size(), std::size_t(5));
    QCOMPARE(done["problems"][0]["file"], json("201806000003.jpg"));
    QVERIFY(QString::fromStdString(done["summary"].get<std::string>())
                .startsWith(QStringLiteral("已导入 5 张照片，其中 1 张替换了考生原有的照片。")));
    for (const std::string kh :
         {"201806000001", "201806000002", "201806000004", "201806000005", "201806000006"})
        QVERIFY2(running.photoKeyOf(kh).starts_with(kh + "-"), kh.c_str());
    QCOMPARE(running.photoKeyOf("201806000003"), std::string());
    int audited = 0;
    running.store()->scanAudit([&](const AuditEntry& e) { audited += e.action == "import-photos"; });
    QCOMPARE(audited, 5);

    // Nothing good at all: refused, even when only the good ones were asked for.
    const QString afterwards = running.snapshot();
    const auto none =
        running.post("import-photos", {{"files", {file("201806000003.jpg", bad)}}, {"partial", true}});
    QVERIFY(none && none->status == 422);
    QCOMPARE(running.snapshot(), afterwards);
}

void TestPhotoImport::previewTakesNoWriteLock()
{
    START(running);
    const json files = {file("201806000002.jpg", TestPhotos::jpeg(TestPhotos::marked(QSize(300, 400)))),
                        file("201899999999.jpg", TestPhotos::jpeg(TestPhotos::marked(QSize(300, 400))))};

    // Another connection holds the write lock, as a long write of another process would.
    sqlite3* db = nullptr;
    PGconn* pg = nullptr;
    const auto release = qScopeGuard([&] {
        sqlite3_close(db);
        PQfinish(pg);
    });
    if (running.postgres) {
        pg = PQconnectdb(running.postgres->connectionString().toUtf8().constData());
        QCOMPARE(PQstatus(pg), CONNECTION_OK);
        for (const char* sql : {"BEGIN", "SELECT 1 FROM talentreg_state FOR UPDATE"}) {
            PGresult* r = PQexec(pg, sql);
            QVERIFY(PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK);
            PQclear(r);
        }
    } else {
        QCOMPARE(sqlite3_open(QFile::encodeName(running.server->databasePath()).constData(), &db), SQLITE_OK);
        QCOMPARE(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    }

    // The preview still answers, with the unknown exam number found by its lookups.
    const auto preview =
        running.post("import-photos", {{"files", files}, {"preview", true}, {"partial", true}});
    QVERIFY(preview);
    QVERIFY2(preview->status == 200, preview->body.c_str());
    const json shown = json::parse(preview->body);
    QCOMPARE(shown["photos"].size(), std::size_t(1));
    QCOMPARE(shown["photos"][0]["replaced"], json(false));
    QVERIFY(messageOf(shown["problems"], 0).contains(QStringLiteral("201899999999 不在考生表中")));

    if (db) {
        // The lock is real: a write waits for it (SQLite gives up after its busy timeout).
        const auto write = running.post("import-photos", {{"files", files}, {"partial", true}});
        QVERIFY(write && write->status >= 500);
        QCOMPARE(sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
    } else {
        PQclear(PQexec(pg, "ROLLBACK"));
    }
    const auto write = running.post("import-photos", {{"files", files}, {"partial", true}});
    QVERIFY(write && write->status == 200);
    QVERIFY(!running.photoKeyOf("201806000002").empty());
}

QTEST_GUILESS_MAIN(TestPhotoImport)
#include "TestPhotoImport.moc"
