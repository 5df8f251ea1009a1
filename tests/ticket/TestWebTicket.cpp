/*
 * Checks the ticket and receipt PDFs that the web front of a TestServer serves. Most tests start a
 * server of their own, so calendar settings and rows do not carry over between them. Candidates
 * register through WebBrowser, and then setTicketFields writes the office's fields straight into
 * the server's SQLite database. The web PDF is compared word by word with the PDF that the desktop
 * client's lookup form and report export produce for the same exam number. rawHeader reads headers
 * off a TLS socket because the browser library decodes them. cleanup fails any test that showed a
 * message box captured since initTestCase.
 */
#include "data/ClientModuleUnit1.h"
#include "forms/Print1.h"
#include "platform/core/Config.h"
#include "platform/report/TfrxReport.h"
#include "platform/widgets/FontSetup.h"
#include "platform/widgets/MessageBox.h"
#include "platform/widgets/TMaskEdit.h"
#include "report/TicketReport.h"
#include "tests/report/TicketFixture.h"
#include "tests/util/TestPhotos.h"
#include "tests/util/TestServer.h"
#include "tests/web/WebBrowser.h"

#include <QFile>
#include <QPushButton>
#include <QRegularExpression>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <sqlite3.h>

#include <memory>

namespace {

// Ticket fields set as the office sets them (verdicts, rooms, numbers, photo), straight into the
// server's database while it runs. Keys are column names; "photo" is the picture's bytes.
bool setTicketFields(const QString& database, const QString& kh, const QVariantMap& fields)
{
    sqlite3* db = nullptr;
    // SQLite may hand back a handle even when open fails, so it is closed before returning false.
    if (sqlite3_open(QFile::encodeName(database).constData(), &db) != SQLITE_OK) {
        sqlite3_close(db);
        return false;
    }
    // The server holds the same file open while it runs, so writes wait up to 5 s for its locks.
    sqlite3_busy_timeout(db, 5000);
    bool ok = true;
    // run shares ok with the whole function. After the first failure, no further statement is
    // prepared, bound or stepped, and the function returns false. QByteArray values are bound as
    // blobs and anything else as UTF-8 text, with SQLite keeping its own copy.
    const auto run = [&](const QByteArray& sql, const QList<QVariant>& values) {
        sqlite3_stmt* s = nullptr;
        ok = ok && sqlite3_prepare_v2(db, sql.constData(), -1, &s, nullptr) == SQLITE_OK;
        for (int i = 0; ok && i < values.size(); ++i) {
            const QVariant& v = values[i];
            if (v.typeId() == QMetaType::QByteArray) {
                const QByteArray b = v.toByteArray();
                ok = sqlite3_bind_blob(s, i + 1, b.constData(), int(b.size()), SQLITE_TRANSIENT) == SQLITE_OK;
            } else {
                const QByteArray t = v.toString().toUtf8();
                ok = sqlite3_bind_text(s, i + 1, t.constData(), int(t.size()), SQLITE_TRANSIENT) == SQLITE_OK;
            }
        }
        ok = ok && sqlite3_step(s) == SQLITE_DONE;
        sqlite3_finalize(s);
    };
    // Each map entry becomes one UPDATE of the column its key names. The key goes into the SQL
    // text unquoted, so only real column names of candidates work.
    for (auto it = fields.constBegin(); it != fields.constEnd(); ++it) {
        // photo becomes a photos row keyed photo- plus the exam number, stored as image/jpeg with
        // no set_by, and the candidate's photo column is then pointed at it. For example, kh
        // 201801000031 gives photo-201801000031.
        if (it.key() == QLatin1String("photo")) {
            const QString key = QStringLiteral("photo-") + kh;
            run("INSERT OR REPLACE INTO photos (photo_key, mime, data) VALUES (?1, 'image/jpeg', ?2)",
                {key, it.value()});
            run("UPDATE candidates SET photo = ?1 WHERE KH = ?2", {key, kh});
        } else {
            run("UPDATE candidates SET " + it.key().toLatin1() + " = ?1 WHERE KH = ?2", {it.value(), kh});
        }
    }
    sqlite3_close(db);
    return ok;
}

// The calendar as the staff store it, read by the server on each request.
bool storeCalendar(const QString& database, const QString& deadline)
{
    sqlite3* db = nullptr;
    // All four calendar entries are written in one INSERT OR REPLACE, overwriting any earlier
    // values. Only the deadline varies, and it is pasted into the SQL text, so it must not contain
    // a quote.
    bool ok = sqlite3_open(QFile::encodeName(database).constData(), &db) == SQLITE_OK;
    sqlite3_busy_timeout(db, 5000);
    const QByteArray sql = QStringLiteral("INSERT OR REPLACE INTO shared_settings (name, value) VALUES "
                                          "('calendar.registrationDeadline', '%1'), "
                                          "('calendar.printStart', '2020-06-19T00:00:00'), "
                                          "('calendar.printEnd', '2020-06-21T00:00:00'), "
                                          "('calendar.scoreStart', '2020-06-25T00:00:00')")
                               .arg(deadline)
                               .toUtf8();
    ok = ok && sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

// Returns the path of the written file, or an empty string when the file cannot be opened or not
// every byte was written. Callers check for empty.
QString writeFile(const QTemporaryDir& dir, const QString& name, const std::string& bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size()))
        return {};
    return path;
}

QString accessCodeOf(const WebBrowser::Page& page)
{
    // Text of the element with id access-code: upper-case letters, digits and dashes. The result
    // is empty when the page has no such element.
    static const QRegularExpression code(QStringLiteral(R"(id="access-code">([A-Z0-9-]+)<)"));
    return code.match(page.text()).captured(1);
}

bool isPdf(const WebBrowser::Page& page)
{
    // Counts as a PDF only when the content type says so and the body starts with the %PDF-
    // signature. rfind at position 0 is a prefix test.
    return page.header("Content-Type") == "application/pdf" && page.body.rfind("%PDF-", 0) == 0;
}

// The words of a PDF as text and boxes rounded to a tenth of a point, for comparing two.
QStringList layoutOf(const QString& file)
{
    // One line per word, with each edge printed to one decimal place; a left edge of 72.04, for
    // example, prints as 72.0. Two PDFs compare equal only if the words, their order and these
    // rounded boxes all match.
    QStringList out;
    for (const pdf::Word& w : pdf::words(file))
        out << QStringLiteral("%1 @ %2,%3,%4,%5")
                   .arg(w.text)
                   .arg(w.box.left(), 0, 'f', 1)
                   .arg(w.box.top(), 0, 'f', 1)
                   .arg(w.box.right(), 0, 'f', 1)
                   .arg(w.box.bottom(), 0, 'f', 1);
    return out;
}

// One identity number for every candidate. The receipt test checks that it never appears whole.
const std::string IdentityNumber = "11010519491231002X";

// A header of the answer as it is on the wire (the test's HTTP library decodes percent-encoding in
// header values, which is what is under test here).
QString rawHeader(quint16 port, const std::string& path, const std::string& cookie, const QByteArray& name)
{
    QSslSocket socket;
    // The test server's certificate is not verified here, because only the bytes of the answer are
    // under test.
    socket.setPeerVerifyMode(QSslSocket::VerifyNone);
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
    if (!socket.waitForEncrypted(10000))
        return {};
    // A minimal HTTP/1.1 request carrying the session cookie under the name the server sets.
    // Connection: close lets the server end the stream after a single answer.
    socket.write("GET " + QByteArray::fromStdString(path) +
                 " HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: __Host-talentreg=" +
                 QByteArray::fromStdString(cookie) + "\r\nConnection: close\r\n\r\n");
    QByteArray answer;
    QDeadlineTimer deadline(15000);
    // Reads until the blank line that ends the headers, giving up after 15 s in all or 1 s with no
    // data. The body is never needed.
    while (!answer.contains("\r\n\r\n") && !deadline.hasExpired() && socket.waitForReadyRead(1000))
        answer += socket.readAll();
    // Header names are matched case-insensitively on each trimmed line, and the first match's
    // value is returned as Latin-1 without decoding. The result is empty when the connection, the
    // read or the match fails.
    for (const QByteArray& line : answer.left(answer.indexOf("\r\n\r\n")).split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (trimmed.toLower().startsWith(name.toLower() + ':'))
            return QString::fromLatin1(trimmed.mid(name.size() + 1).trimmed());
    }
    return {};
}

} // namespace

// The ticket and the receipt a candidate downloads from the web front, against the real server:
// the same page as the school computers' client prints, and only ever the candidate's own.
class TestWebTicket : public QObject
{
    Q_OBJECT

private:
    // Holds every PDF the tests write. It is checked in initTestCase and removed along with the
    // test object.
    QTemporaryDir m_dir;

    // Settings are taken by value so defaults can be added. The web front is always on, and the
    // print window runs from 2000 to 2100 unless the caller sets its own start or end, so tickets
    // are printable by default.
    static std::unique_ptr<TestServer> startServer(QMap<QString, QString> settings = {})
    {
        settings.insert(QStringLiteral("web/enabled"), QStringLiteral("true"));
        if (!settings.contains(QStringLiteral("calendar/printStart")))
            settings.insert(QStringLiteral("calendar/printStart"), QStringLiteral("2000-01-01T00:00:00"));
        if (!settings.contains(QStringLiteral("calendar/printEnd")))
            settings.insert(QStringLiteral("calendar/printEnd"), QStringLiteral("2100-01-01T00:00:00"));
        auto server = std::make_unique<TestServer>(settings);
        if (!server->start() || server->webPort() == 0)
            return nullptr;
        return server;
    }

    // A candidate registered through the web front, signed in on `browser`.
    static bool registerOn(WebBrowser& browser, const std::string& kh, const std::string& name,
                           QString* code = nullptr)
    {
        if (!browser.fillInRegistration(kh, name, IdentityNumber))
            return false;
        // A sent form does not guarantee success: that needs status 200 and the success text. code
        // is filled in either way and may be empty.
        const WebBrowser::Page done = browser.post("/register/submit", {{"website", ""}});
        if (code)
            *code = accessCodeOf(done);
        return done.status == 200 && done.contains(QStringLiteral("报名成功"));
    }

    // The ticket as the client on a school computer makes it: the lookup form finds the exam
    // number in the table it fetched, and its report exports what it prepared.
    QString desktopTicket(const TestServer& server, const QString& kh)
    {
        QTemporaryDir config;
        // The Config singleton is built from an ini file in a temporary folder for this call. It
        // points at the server's client port and credentials, not at its web port.
        Config::createInstance(config.filePath(QStringLiteral("talentreg.ini")));
        Config* c = Config::instance();
        c->set(Config::ServerHostName, server.host());
        c->set(Config::ServerPort, server.port());
        c->set(Config::ServerUserName, server.user());
        c->set(Config::ServerPassword, server.password());
        c->set(Config::ServerUseTls, server.tls());
        auto module = std::make_unique<TClientModule1>();
        auto form = std::make_unique<TForm2>();
        // Form2 points at the live form only from here until the end of the call, when it is
        // cleared again.
        Form2 = form.get();
        // Stopped before the form is shown, so only the test's key presses and clicks act on the
        // form.
        form->Timer1->stop();
        form->show();
        if (!QTest::qWaitForWindowExposed(form.get()))
            return {};
        form->MaskEdit1->setFocus();
        // Home moves the cursor to the start of the mask edit before the exam number is typed.
        // Button1 then runs the lookup.
        QTest::keyClick(form->MaskEdit1, Qt::Key_Home);
        QTest::keyClicks(form->MaskEdit1, kh);
        QTest::mouseClick(form->Button1, Qt::LeftButton);
        // The template is loaded and prepared after the lookup, so the export holds the row that
        // was just found.
        form->frxReport1->LoadFromFile(TicketReport::kTemplateFileName);
        form->frxReport1->PrepareReport(true);
        const QString file = m_dir.filePath(QStringLiteral("desktop-%1.pdf").arg(kh));
        form->frxReport1->exportToPdf(file);
        form->close();
        Form2 = nullptr;
        return file;
    }

private slots:
    void initTestCase()
    {
        FontSetup::install();
        MessageBox::startCapture();
        QVERIFY(m_dir.isValid());
    }

    void cleanup()
    {
        // Each captured message is logged before the check, so a failure shows what was displayed.
        const auto shown = MessageBox::takeCaptured();
        for (const auto& m : shown)
            qWarning("unexpected message: %s", qPrintable(m.text));
        QVERIFY(shown.isEmpty());
    }

    // The web's PDF and the client's PDF have the same words in the same boxes; long values are
    // made smaller as the client makes them, and stay inside their boxes.
    void ticketMatchesClient_data()
    {
        QTest::addColumn<QString>("kh");
        QTest::addColumn<QVariantMap>("fields");
        // A 480×640 JPEG, the size the web upload stores.
        const QByteArray photo = TestPhotos::jpeg(TestPhotos::marked(QSize(480, 640)));
        QTest::newRow("ordinary") << QStringLiteral("201801000031")
                                  << QVariantMap{{QStringLiteral("ceshih"), QStringLiteral("2018061907")},
                                                 {QStringLiteral("sex"), QStringLiteral("女")},
                                                 {QStringLiteral("kc"), QStringLiteral("第3考场")},
                                                 {QStringLiteral("photo"), photo}};
        // Values longer than their boxes, which both PDFs must shrink in the same way.
        QTest::newRow("long values")
            << QStringLiteral("201801000032")
            << QVariantMap{
                   {QStringLiteral("ceshih"), QStringLiteral("2018061907-加试-第二批次-补考")},
                   {QStringLiteral("studentname"), QStringLiteral("欧阳娜娜买买提艾力克斯坦")},
                   {QStringLiteral("sex"), QStringLiteral("女")},
                   {QStringLiteral("school"),
                    QStringLiteral("霁川市经济技术开发区第一实验学校初中部（原霁川市第十七中学）")},
                   {QStringLiteral("kc"),
                    QStringLiteral("第12考场（艺术楼三楼东侧多功能厅，请从北门进入，按指示牌就座）")}};
        // Only sex is set, so both tickets are drawn without a photo.
        QTest::newRow("no photo") << QStringLiteral("201801000033")
                                  << QVariantMap{{QStringLiteral("sex"), QStringLiteral("男")}};
    }

    void ticketMatchesClient()
    {
        QFETCH(QString, kh);
        QFETCH(QVariantMap, fields);
        const auto server = startServer();
        QVERIFY(server);
        WebBrowser browser(server->host(), server->webPort());
        QVERIFY(registerOn(browser, kh.toStdString(), "王子涵"));
        // The fields are written after registration, directly into the database while the server
        // runs, as the office would.
        QVERIFY(setTicketFields(server->databasePath(), kh, fields));

        const WebBrowser::Page page = browser.get("/me/ticket.pdf");
        QCOMPARE(page.status, 200);
        QVERIFY(isPdf(page));
        QCOMPARE(page.header("Cache-Control"), std::string("no-store"));
        // Compared undecoded: an ASCII filename with the exam number plus a UTF-8 filename* form.
        // The exam number is put in with replace, so the other percent sequences stay exactly as
        // written.
        QCOMPARE(rawHeader(server->webPort(), "/me/ticket.pdf", browser.cookie(), "Content-Disposition"),
                 QStringLiteral("attachment; filename=\"ticket-%1.pdf\"; "
                                "filename*=UTF-8''%E5%87%86%E8%80%83%E8%AF%81-%1.pdf")
                     .replace(QLatin1String("%1"), kh));
        // Written to disk because the pdf helpers read files.
        const QString web = writeFile(m_dir, QStringLiteral("web-%1.pdf").arg(kh), page.body);
        QVERIFY(!web.isEmpty());
        const QString desktop = desktopTicket(*server, kh);
        QVERIFY(!desktop.isEmpty());

        const QStringList webLayout = layoutOf(web);
        // Checks first that the exam number was actually read, so two empty layouts cannot pass
        // the comparison that follows.
        QVERIFY(webLayout.join(QLatin1Char('\n')).contains(kh));
        QCOMPARE(webLayout, layoutOf(desktop));
        QCOMPARE(pdf::pageCount(web), 1);
        QCOMPARE(pdf::pageSize(web), pdf::pageSize(desktop));

        // Every word inside one of the template's boxes (1 pt for the glyphs' side bearings).
        const std::vector<ReportPage> pages = TicketReport::builtInTemplate();
        // The template's first page gives the object boxes. Each box, in mm from the page margins,
        // is turned into points and widened by 1 pt on every side, so a 10 mm wide box becomes 2
        // pt wider than 10 mm in points.
        const ReportPage& t = pages.at(0);
        for (const pdf::Word& w : pdf::words(web)) {
            bool inside = false;
            for (const ReportObject& o : t.objects) {
                const QRectF box(pdf::mmToPt(t.margins.left() + o.rect.left()) - 1,
                                 pdf::mmToPt(t.margins.top() + o.rect.top()) - 1,
                                 pdf::mmToPt(o.rect.width()) + 2, pdf::mmToPt(o.rect.height()) + 2);
                // A word passes only when a single box holds all of it. Being split across two
                // boxes is not enough.
                inside = inside || box.contains(w.box);
            }
            QVERIFY2(inside, qPrintable(w.text));
        }
    }

    // Signed in as one candidate, no address reaches another's ticket, receipt or photo: each
    // route answers with the session's own candidate or with no document at all.
    void otherCandidateUnreachable_data()
    {
        // Each row tries another way to name the other candidate. %1 is replaced by that
        // candidate's exam number.
        QTest::addColumn<QString>("path");
        QTest::newRow("ticket by kh") << QStringLiteral("/me/ticket.pdf?kh=%1");
        QTest::newRow("ticket by KH twice") << QStringLiteral("/me/ticket.pdf?KH=%1&kh=%1");
        QTest::newRow("ticket by id") << QStringLiteral("/me/ticket.pdf?id=1");
        QTest::newRow("ticket in the path") << QStringLiteral("/me/ticket.pdf/%1");
        QTest::newRow("ticket traversal") << QStringLiteral("/me/../me/ticket.pdf?candidate=%1");
        QTest::newRow("html ticket by kh") << QStringLiteral("/me/ticket?kh=%1");
        QTest::newRow("receipt by kh") << QStringLiteral("/me/receipt.pdf?kh=%1");
        QTest::newRow("photo by kh") << QStringLiteral("/me/photo?kh=%1");
    }

    void otherCandidateUnreachable()
    {
        QFETCH(QString, path);
        const auto server = startServer();
        QVERIFY(server);
        const QString other = QStringLiteral("201801000041");
        const QString own = QStringLiteral("201801000042");
        WebBrowser first(server->host(), server->webPort());
        // The other candidate registers on a separate browser and is given a room and a photo. The
        // candidate of this session registers afterwards and has neither.
        QVERIFY(registerOn(first, other.toStdString(), "李四甲"));
        QVERIFY(setTicketFields(
            server->databasePath(), other,
            {{QStringLiteral("kc"), QStringLiteral("第9考场")},
             {QStringLiteral("photo"), TestPhotos::jpeg(TestPhotos::striped(QSize(300, 400)))}}));
        WebBrowser browser(server->host(), server->webPort());
        QVERIFY(registerOn(browser, own.toStdString(), "张三乙"));

        const std::string address = QString(path).replace(QLatin1String("%1"), other).toStdString();
        const WebBrowser::Page page = browser.get(address);
        // A PDF is acceptable only if it belongs to the session: it must contain its own exam
        // number and nothing of the other candidate's.
        if (isPdf(page)) {
            const QString file = writeFile(m_dir, QStringLiteral("probe.pdf"), page.body);
            const QString text = pdf::text(file);
            QVERIFY2(text.contains(own), qPrintable(text));
            QVERIFY(!text.contains(other));
            QVERIFY(!text.contains(QStringLiteral("李四甲")));
        } else {
            // Any other answer must not show the other candidate's exam number, name or room.
            QVERIFY(!page.contains(other));
            QVERIFY(!page.contains(QStringLiteral("李四甲")));
            QVERIFY(!page.contains(QStringLiteral("第9考场")));
            // Only the candidate's own photo, and this one has none.
            QVERIFY(page.header("Content-Type").rfind("image/", 0) != 0);
        }
        // Without a session, nothing personal at all.
        WebBrowser stranger(server->host(), server->webPort());
        // A browser with no session must get no PDF and no trace of the other candidate for the
        // same address.
        const WebBrowser::Page anon = stranger.get(address);
        QVERIFY(!isPdf(anon));
        QVERIFY(!anon.contains(other));
    }

    // Outside the print window the ticket's addresses give a page that says when printing opens or
    // that it closed, never a PDF.
    void outsidePrintWindow_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        QTest::addColumn<QString>("says");
        // The message gives the last day as the day before end, so an end of 2099-06-21T00:00 is
        // shown as up to 20 June.
        QTest::newRow("before") << QStringLiteral("2099-06-19T00:00:00")
                                << QStringLiteral("2099-06-21T00:00:00")
                                << QStringLiteral("准考证还不能打印。打印时间：2099年6月19日至6月20日");
        QTest::newRow("after") << QStringLiteral("2000-06-19T00:00:00")
                               << QStringLiteral("2000-06-21T00:00:00")
                               << QStringLiteral("准考证打印时间已过（截至2000年6月20日24:00）");
    }

    void outsidePrintWindow()
    {
        QFETCH(QString, start);
        QFETCH(QString, end);
        QFETCH(QString, says);
        const auto server = startServer(
            {{QStringLiteral("calendar/printStart"), start}, {QStringLiteral("calendar/printEnd"), end}});
        QVERIFY(server);
        WebBrowser browser(server->host(), server->webPort());
        QVERIFY(registerOn(browser, "201801000051", "赵六"));
        // Both the PDF address and the HTML ticket address must answer 200 with the message and
        // without the ticket-sheet markup. /me must not link to the PDF either.
        for (const char* path : {"/me/ticket.pdf", "/me/ticket"}) {
            const WebBrowser::Page page = browser.get(path);
            QCOMPARE(page.status, 200);
            QVERIFY(!isPdf(page));
            QVERIFY2(page.contains(says), path);
            QVERIFY(!page.contains(QStringLiteral("ticket-sheet")));
        }
        QVERIFY(!browser.get("/me").contains(QStringLiteral("/me/ticket.pdf")));
    }

    // The receipt: what was registered, the identity number masked, the dates and the office; never
    // the 查询码.
    void receipt()
    {
        // An office contact is set so that the receipt can be checked for its phone number.
        const auto server = startServer({{QStringLiteral("web/officeContact"),
                                          QStringLiteral("招生办公室 0931-1234567（工作日 8:30-17:30）")}});
        QVERIFY(server);
        WebBrowser browser(server->host(), server->webPort());
        QString code;
        QVERIFY(registerOn(browser, "201801000061", "钱七", &code));
        // An access code must exist, otherwise the later checks that it is absent would prove
        // nothing.
        QVERIFY(!code.isEmpty());
        const WebBrowser::Page page = browser.get("/me/receipt.pdf");
        QVERIFY(isPdf(page));
        QCOMPARE(page.header("Cache-Control"), std::string("no-store"));
        QCOMPARE(rawHeader(server->webPort(), "/me/receipt.pdf", browser.cookie(), "Content-Disposition"),
                 QStringLiteral("attachment; filename=\"receipt-201801000061.pdf\"; "
                                "filename*=UTF-8''%E6%8A%A5%E5%90%8D%E5%9B%9E%E6%89%A7-201801000061.pdf"));
        const QString file = writeFile(m_dir, QStringLiteral("receipt.pdf"), page.body);
        const QString text = pdf::text(file);
        // All whitespace is removed, so a value that the extracted text splits across lines or
        // spaces still matches.
        const QString flat = QString(text).remove(QRegularExpression(QStringLiteral("\\s")));
        // Each value must appear in the flattened text. A miss prints the whole extracted text.
        for (const QString& expected :
             {QStringLiteral("201801000061"), QStringLiteral("钱七"), QStringLiteral("城南中学"),
              QStringLiteral("13800138000"), QStringLiteral("在网上报名"),
              QStringLiteral("2099年12月31日24:00"), QStringLiteral("0931-1234567")})
            QVERIFY2(flat.contains(expected), qPrintable(expected + QLatin1String(" in ") + text));
        // The identity number must not appear whole, and the access code must appear neither
        // without its dashes nor by its first five characters.
        QVERIFY(!flat.contains(QString::fromStdString(IdentityNumber)));
        QVERIFY(!flat.contains(QString(code).remove(QLatin1Char('-'))));
        QVERIFY(!flat.contains(code.left(5)));

        // The office's calendar moves the deadline into the past: a page, no PDF, no link.
        QVERIFY(storeCalendar(server->databasePath(), QStringLiteral("2020-06-18T00:00:00")));
        // Once the new deadline is stored, the same session gets a closed page instead of the PDF,
        // and /me drops the receipt link.
        const WebBrowser::Page closed = browser.get("/me/receipt.pdf");
        QVERIFY(!isPdf(closed));
        QVERIFY(closed.contains(QStringLiteral("报名已截止，回执不再提供")));
        QVERIFY(!browser.get("/me").contains(QStringLiteral("/me/receipt.pdf")));
    }
};

QTEST_MAIN(TestWebTicket)
#include "TestWebTicket.moc"
