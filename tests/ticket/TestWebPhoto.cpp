/*
 * Runs the candidate photo upload of the web front end to end against a TestServer, and checks
 * each result by reading the server's SQLite database directly as well as through the pages. Most
 * tests share one server started in initTestCase with photos on; registerOn gives each of them a
 * fresh candidate, and m_next keeps every exam number distinct on that shared server. storedPhoto
 * and photoRows read the database after an upload. setOfficePhoto writes a photo as the office
 * would, so a photo set by someone other than the candidate can be tested. settingOff starts a
 * server of its own with photos off.
 */
#include "tests/util/TestPhotos.h"
#include "tests/util/TestServer.h"
#include "tests/web/WebBrowser.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QtTest>

#include <sqlite3.h>

#include <memory>

namespace {

// Result of storedPhoto. found is false when the candidate has no row or a NULL photo key, and
// then the other fields stay empty. key is candidates.photo, and bytes and setBy come from the
// photos row that key joins to.
struct Stored
{
    bool found = false;
    QByteArray bytes;
    QString setBy;
    QString key;
};

// The candidate's photo as the server's database holds it.
Stored storedPhoto(const QString& database, const QString& kh)
{
    Stored out;
    // sqlite3_open_v2 can hand back a handle even when it fails, so that handle is closed before
    // the empty result is returned.
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(database).constData(), &db, SQLITE_OPEN_READONLY, nullptr) !=
        SQLITE_OK) {
        sqlite3_close(db);
        return out;
    }
    sqlite3_stmt* s = nullptr;
    // LEFT JOIN, so a candidate whose key names no photos row still counts as found, with empty
    // bytes. Only a NULL key in column 0 means no photo.
    if (sqlite3_prepare_v2(
            db,
            "SELECT c.photo, p.data, p.set_by FROM candidates c LEFT JOIN photos p ON p.photo_key = "
            "c.photo WHERE c.KH = ?1",
            -1, &s, nullptr) == SQLITE_OK) {
        const QByteArray k = kh.toUtf8();
        // SQLITE_TRANSIENT makes SQLite take its own copy, so the binding does not depend on how
        // long k lives.
        sqlite3_bind_text(s, 1, k.constData(), int(k.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(s) == SQLITE_ROW && sqlite3_column_type(s, 0) != SQLITE_NULL) {
            out.found = true;
            out.key = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
            out.bytes =
                QByteArray(static_cast<const char*>(sqlite3_column_blob(s, 1)), sqlite3_column_bytes(s, 1));
            // A NULL set_by leaves setBy empty rather than failing the lookup.
            if (sqlite3_column_type(s, 2) != SQLITE_NULL)
                out.setBy = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, 2)));
        }
    }
    // Finalizing a null statement does nothing, so this runs whether prepare succeeded or not.
    sqlite3_finalize(s);
    sqlite3_close(db);
    return out;
}

// Counts the rows of the photos table, or returns -1 when the database cannot be opened or
// queried. photoTable compares this count before and after a refused upload to show that no row
// was left behind.
int photoRows(const QString& database)
{
    sqlite3* db = nullptr;
    int n = -1;
    if (sqlite3_open_v2(QFile::encodeName(database).constData(), &db, SQLITE_OPEN_READONLY, nullptr) ==
        SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM photos", -1, &s, nullptr) == SQLITE_OK &&
            sqlite3_step(s) == SQLITE_ROW)
            n = sqlite3_column_int(s, 0);
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return n;
}

// A photo the office set, as a staff import leaves it.
bool setOfficePhoto(const QString& database, const QString& kh, const QByteArray& jpeg)
{
    sqlite3* db = nullptr;
    // Opened read-write because it changes the data while the server runs. The 5 s busy timeout
    // waits out the server's locks instead of failing at once with SQLITE_BUSY.
    bool ok = sqlite3_open(QFile::encodeName(database).constData(), &db) == SQLITE_OK;
    sqlite3_busy_timeout(db, 5000);
    // The photo row is written before the candidate is pointed at it. Its key is 'office-' plus
    // the exam number, and set_by is office1, which officePhotoNeedsConfirmation later checks.
    // Once ok is false, every later step is skipped and false is returned.
    for (const char* sql :
         {"INSERT OR REPLACE INTO photos (photo_key, mime, data, set_by) VALUES ('office-' || ?1, "
          "'image/jpeg', ?2, 'office1')",
          "UPDATE candidates SET photo = 'office-' || ?1 WHERE KH = ?1"}) {
        sqlite3_stmt* s = nullptr;
        ok = ok && sqlite3_prepare_v2(db, sql, -1, &s, nullptr) == SQLITE_OK;
        const QByteArray k = kh.toUtf8();
        ok = ok && sqlite3_bind_text(s, 1, k.constData(), int(k.size()), SQLITE_TRANSIENT) == SQLITE_OK;
        // Only the INSERT has a second parameter, for the JPEG bytes. The UPDATE binds just the
        // exam number.
        if (ok && sqlite3_bind_parameter_count(s) > 1)
            ok = sqlite3_bind_blob(s, 2, jpeg.constData(), int(jpeg.size()), SQLITE_TRANSIENT) == SQLITE_OK;
        ok = ok && sqlite3_step(s) == SQLITE_DONE;
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return ok;
}

// The reader works out the format from the bytes themselves, so format reports what was actually
// stored, whatever name the upload had. A failed decode gives a null image.
QImage decoded(const QByteArray& bytes, QByteArray* format = nullptr)
{
    QBuffer buffer;
    buffer.setData(bytes);
    QImageReader reader(&buffer);
    if (format)
        *format = reader.format();
    return reader.read();
}

constexpr qint64 MiB = 1024 * 1024;
// The same identity number serves every registration here. Only the exam number tells candidates
// apart.
const std::string IdentityNumber = "11010519491231002X";

} // namespace

// A candidate's own photo through the web front's upload, against the real server: what is stored
// is the picture the ticket prints, upright, 3:4, without the file's metadata, set by the
// candidate; a refused file leaves nothing behind and says why.
class TestWebPhoto : public QObject
{
    Q_OBJECT

private:
    // Shared by every test except settingOff, and started once in initTestCase.
    std::unique_ptr<TestServer> m_server;
    // Last suffix handed out by registerOn. It rises with each registration, so no two tests reuse
    // an exam number.
    int m_next = 0;

    // Returns null when the server does not start or has no web port, and callers turn that into a
    // failed QVERIFY. photos sets web/candidatePhotos.
    static std::unique_ptr<TestServer> startServer(bool photos)
    {
        auto server = std::make_unique<TestServer>(
            QMap<QString, QString>{{QStringLiteral("web/enabled"), QStringLiteral("true")},
                                   {QStringLiteral("web/candidatePhotos"), photos ? "true" : "false"}});
        if (!server->start() || server->webPort() == 0)
            return nullptr;
        return server;
    }

    // A new candidate registered and signed in on `browser`; their exam number.
    QString registerOn(WebBrowser& browser)
    {
        // Two-digit zero-padded suffix. The third call, for example, gives 201801000103.
        const QString kh = QStringLiteral("2018010001%1").arg(++m_next, 2, 10, QLatin1Char('0'));
        if (!browser.fillInRegistration(kh.toStdString(), "孙八", IdentityNumber))
            return {};
        const WebBrowser::Page done = browser.post("/register/submit", {{"website", ""}});
        // The exam number is returned only when the page after submit shows the photo step.
        // Otherwise the result is empty, and every caller checks for that.
        return done.contains(QStringLiteral("最后一步：上传照片")) ? kh : QString();
    }

private slots:
    void initTestCase()
    {
        m_server = startServer(true);
        QVERIFY(m_server);
    }

    // Each row is one upload. A file that should be stored gives the corner where the red mark
    // must end up after the server's processing. A refused file gives an empty corner and a text
    // the answer must contain.
    void photoTable_data()
    {
        using namespace TestPhotos;
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("corner"); // where the red block of the stored photo is; empty: refused
        QTest::addColumn<QString>("reason");
        // Camera make written into the EXIF by withExif. photoTable later checks that this same
        // text is gone from the stored bytes.
        const QByteArray make = "TalentregCam";
        const QImage portrait = marked(QSize(600, 800));
        // A complete 900×1200 JPEG. The truncated row keeps only its first half.
        const QByteArray cut = jpeg(marked(QSize(900, 1200)));
        QTest::newRow("JPEG") << "photo.jpg" << withExif(jpeg(marked(QSize(1500, 2000))), 1, make)
                              << "top-left"
                              << "";
        QTest::newRow("PNG") << "photo.png" << png(portrait) << "top-left"
                             << "";
        // A 4000×3000 landscape with EXIF orientation 6. Turning it upright moves the mark from
        // the top-left to the top-right, which is the corner expected.
        QTest::newRow("EXIF-rotated")
            << "IMG_0001.JPG" << withExif(jpeg(marked(QSize(4000, 3000))), 6, make) << "top-right"
            << "";
        QTest::newRow("CMYK JPEG") << "cmyk.jpg" << converted(png(portrait), {"-colorspace", "CMYK"}, "jpeg")
                                   << "top-left"
                                   << "";
        QTest::newRow("16-bit PNG") << "deep.png" << png(portrait.convertToFormat(QImage::Format_RGBA64))
                                    << "top-left"
                                    << "";
        QTest::newRow("GIF renamed .jpg") << "photo.jpg" << converted(png(portrait), {}, "gif") << ""
                                          << "是 GIF 图片";
        QTest::newRow("truncated") << "photo.jpg" << cut.left(cut.size() / 2) << ""
                                   << "图片不完整";
        // Header declares 60000×60000 pixels, which is refused by the per-side limit that the
        // reason text names.
        QTest::newRow("bomb 60000×60000") << "bomb.png" << declaring(png(portrait), QSize(60000, 60000)) << ""
                                          << "每边最多 10000 像素";
        // 11,000,000 bytes, over the limit, and the reason quotes that exact count. The refusal
        // may come as status 413, which photoTable accepts.
        QTest::newRow("11 MB") << "big.jpg" << paddedTo(jpeg(portrait), 11 * 1000 * 1000) << ""
                               << "文件太大（11000000 字节），最大 10 MB";
    }

    void photoTable()
    {
        QFETCH(QString, fileName);
        QFETCH(QByteArray, file);
        QFETCH(QString, corner);
        QFETCH(QString, reason);
        WebBrowser browser(m_server->host(), m_server->webPort());
        const QString kh = registerOn(browser);
        QVERIFY(!kh.isEmpty());
        const WebBrowser::Page form = browser.get("/me/photo/upload");
        QCOMPARE(form.status, 200);
        // The rules before the file picker.
        const QString text = form.text();
        // The photo rules must come before the file input in the page, which is checked by
        // comparing their positions in the text.
        QVERIFY(text.indexOf(QStringLiteral("浅色纯色背景")) >= 0);
        QVERIFY(text.indexOf(QStringLiteral("浅色纯色背景")) < text.indexOf(QStringLiteral("type=\"file\"")));
        // Counted before the upload, so a refused file can be shown to add no photos row.
        const int photosBefore = photoRows(m_server->databasePath());

        const WebBrowser::Page answer =
            browser.postFile("/me/photo/upload", {}, "photo", fileName.toStdString(), file.toStdString());
        const Stored stored = storedPhoto(m_server->databasePath(), kh);
        // Refused: the answer, with status 200 or 413, names the reason, the candidate has no
        // photo and the row count has not changed.
        if (corner.isEmpty()) {
            QVERIFY2(answer.contains(reason), qPrintable(answer.text().left(3000)));
            QVERIFY(answer.status == 200 || answer.status == 413);
            QVERIFY(!stored.found);
            QCOMPARE(photoRows(m_server->databasePath()), photosBefore);
            return;
        }
        // Accepted: a redirect to the form with saved=1. Whatever was uploaded, the stored photo
        // must be a 480×640 JPEG with the mark in the expected corner, no metadata segments and no
        // camera make.
        QCOMPARE(answer.status, 303);
        QCOMPARE(answer.location, std::string("/me/photo/upload?saved=1"));
        QVERIFY(stored.found);
        QCOMPARE(stored.setBy, QStringLiteral("web"));
        QByteArray format;
        const QImage image = decoded(stored.bytes, &format);
        QCOMPARE(format, QByteArray("jpeg"));
        QCOMPARE(image.size(), QSize(480, 640));
        QCOMPARE(TestPhotos::redCorner(image), corner);
        QCOMPARE(TestPhotos::metadataSegments(stored.bytes), QStringList());
        QVERIFY(!stored.bytes.contains("TalentregCam"));
        // The page shows it as it prints, with the way to send another.
        const WebBrowser::Page saved = browser.follow(answer);
        QVERIFY(saved.contains(QStringLiteral("src=\"/me/photo\"")));
        QVERIFY(saved.contains(QStringLiteral("重新上传")));
        const WebBrowser::Page image2 = browser.get("/me/photo");
        QCOMPARE(image2.header("Content-Type"), std::string("image/jpeg"));
        QCOMPARE(QByteArray::fromStdString(image2.body), stored.bytes);
    }

    // A photo the office set is replaced only once the candidate confirms it.
    void officePhotoNeedsConfirmation()
    {
        WebBrowser browser(m_server->host(), m_server->webPort());
        const QString kh = registerOn(browser);
        QVERIFY(!kh.isEmpty());
        // The office photo is striped and the upload is marked, so redCorner can tell which of the
        // two is stored.
        const QByteArray office = TestPhotos::jpeg(TestPhotos::striped(QSize(300, 400)));
        QVERIFY(setOfficePhoto(m_server->databasePath(), kh, office));
        const WebBrowser::Page form = browser.get("/me/photo/upload");
        QVERIFY(form.contains(QStringLiteral("招生办公室为你设置的照片")));
        QVERIFY(form.contains(QStringLiteral("name=\"replace\"")));
        const std::string upload = TestPhotos::jpeg(TestPhotos::marked(QSize(600, 800))).toStdString();

        // Without the replace field, the server answers 200 and asks for confirmation. The office
        // photo, both bytes and set_by, stays as it was.
        const WebBrowser::Page unconfirmed =
            browser.postFile("/me/photo/upload", {}, "photo", "a.jpg", upload);
        QCOMPARE(unconfirmed.status, 200);
        QVERIFY(unconfirmed.contains(QStringLiteral("请勾选下面的确认")));
        Stored stored = storedPhoto(m_server->databasePath(), kh);
        QCOMPARE(stored.bytes, office);
        QCOMPARE(stored.setBy, QStringLiteral("office1"));

        // With replace=yes, the same file is stored as the candidate's own, set by web.
        const WebBrowser::Page confirmed =
            browser.postFile("/me/photo/upload", {{"replace", "yes"}}, "photo", "a.jpg", upload);
        QCOMPARE(confirmed.status, 303);
        stored = storedPhoto(m_server->databasePath(), kh);
        QCOMPARE(stored.setBy, QStringLiteral("web"));
        QCOMPARE(TestPhotos::redCorner(decoded(stored.bytes)), QStringLiteral("top-left"));
        // Their own photo is then replaced without the question.
        QVERIFY(!browser.get("/me/photo/upload").contains(QStringLiteral("name=\"replace\"")));
    }

    // With the setting off, the office keeps importing photos: no step, no upload taken.
    void settingOff()
    {
        // A server of its own, with photos off. It registers by hand because registerOn expects
        // the photo step. The exam number ends in 99, away from registerOn's sequence.
        const auto server = startServer(false);
        QVERIFY(server);
        WebBrowser browser(server->host(), server->webPort());
        QVERIFY(browser.fillInRegistration("201801000199", "周九", IdentityNumber));
        const WebBrowser::Page done = browser.post("/register/submit", {{"website", ""}});
        QVERIFY(done.contains(QStringLiteral("报名成功")));
        QVERIFY(!done.contains(QStringLiteral("/me/photo/upload")));
        QVERIFY(!browser.get("/me").contains(QStringLiteral("/me/photo/upload")));
        // The form redirects to /me. A file posted anyway is also sent to /me, and nothing is
        // stored for the candidate.
        QCOMPARE(browser.get("/me/photo/upload").location, std::string("/me"));
        browser.get("/me");
        const WebBrowser::Page posted =
            browser.postFile("/me/photo/upload", {}, "photo", "a.jpg",
                             TestPhotos::jpeg(TestPhotos::marked(QSize(600, 800))).toStdString());
        QCOMPARE(posted.location, std::string("/me"));
        QVERIFY(!storedPhoto(server->databasePath(), QStringLiteral("201801000199")).found);
    }
};

QTEST_MAIN(TestWebPhoto)
#include "TestWebPhoto.moc"
