/*
 * Drives the server's web front end to end against a real server process and checks the results
 * both in the HTTP answers and directly in the server's SQLite database, through the query and
 * exec helpers. init starts a server with the web listener on before each test, and cleanup drops
 * it afterwards. Tests that need other settings replace m_server by calling startServer
 * themselves. Each WebBrowser, or raw httplib client, holds its own session, so several of them
 * can act as separate devices or people. The certificate tests run openssl to write key pairs and
 * send SIGHUP and SIGTERM to the server's pid.
 */
#include "tests/util/TestServer.h"
#include "tests/web/WebBrowser.h"

#include <httplib.h>

#include <QFile>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <sqlite3.h>

#include <csignal>

namespace {
using Fields = std::vector<std::pair<std::string, std::string>>;

// The exam number that fillIn registers unless given another; sign-in requests send it back in its
// plain twelve-digit form.
const std::string ExamNumber = "201801000021";
// Default identity number for every registration; identityNumberMasked checks that this full form
// never appears on a page or in the session cookie.
const std::string IdentityNumber = "11010519491231002X";

// One row of a query on the server's database, read while it runs (WAL lets a reader in).
QStringList query(const QString& file, const QString& sql)
{
    // Opened read-only, so reading never takes a write lock on the live database; any failure
    // returns an empty list, which candidates() then reads as a count of 0.
    sqlite3* db = nullptr;
    QStringList out;
    if (sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READONLY, nullptr) !=
        SQLITE_OK) {
        sqlite3_close(db);
        return out;
    }
    sqlite3_stmt* s = nullptr;
    // A statement that fails to prepare also yields an empty list, so it looks the same as a query
    // with no rows.
    if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &s, nullptr) == SQLITE_OK) {
        while (sqlite3_step(s) == SQLITE_ROW) {
            QStringList cells;
            for (int i = 0; i < sqlite3_column_count(s); ++i)
                cells << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, i)));
            // Each row becomes one string with its cells joined by '|', so SELECT KH, sfz, zhuanye
            // gives "201801000021|11010519491231002X|…" and tests compare whole rows as strings.
            out << cells.join(QLatin1Char('|'));
        }
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    return out;
}

bool exec(const QString& file, const QString& sql)
{
    sqlite3* db = nullptr;
    // Opened read-write with a 5000 ms busy timeout because the running server may hold the write
    // lock; && stops at the first failing step, and the handle is closed in every case.
    const bool ok = sqlite3_open(QFile::encodeName(file).constData(), &db) == SQLITE_OK &&
                    sqlite3_busy_timeout(db, 5000) == SQLITE_OK &&
                    sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

// A self-signed pair in `dir`, as an ACME client would leave a renewed one.
bool makeCertificate(const QString& certificate, const QString& key, const QString& name)
{
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                   QStringLiteral("ec_paramgen_curve:P-256"), QStringLiteral("-nodes"),
                   QStringLiteral("-days"), QStringLiteral("30"), QStringLiteral("-subj"),
                   QStringLiteral("/CN=") + name, QStringLiteral("-addext"),
                   QStringLiteral("subjectAltName=IP:127.0.0.1"), QStringLiteral("-keyout"), key,
                   QStringLiteral("-out"), certificate});
    // False if openssl takes over 30 s, exits non-zero, or the key file cannot be limited to owner
    // read and write.
    return openssl.waitForFinished(30000) && openssl.exitCode() == 0 &&
           QFile::setPermissions(key, QFile::ReadOwner | QFile::WriteOwner);
}

QByteArray fingerprintOf(const QString& file)
{
    const QList<QSslCertificate> list = QSslCertificate::fromPath(file);
    // SHA-256 digest of the first certificate in the file, or an empty array when the file holds
    // none, so it compares directly with a live peer's digest.
    return list.isEmpty() ? QByteArray() : list.first().digest(QCryptographicHash::Sha256);
}

// A TLS connection that takes whatever certificate the server shows, for the test to look at.
std::unique_ptr<QSslSocket> tlsConnection(quint16 port)
{
    auto socket = std::make_unique<QSslSocket>();
    // Verification is off so the self-signed test certificate is accepted; callers read
    // peerCertificate() to see which certificate the server presented.
    socket->setPeerVerifyMode(QSslSocket::VerifyNone);
    socket->connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
    // Null when the handshake does not finish within 10 s, which the reload loop treats as "try
    // again".
    if (!socket->waitForEncrypted(10000))
        return nullptr;
    return socket;
}

// One request on a kept connection and its answer's status line.
QByteArray statusLine(QSslSocket& socket)
{
    socket.write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QByteArray answer;
    QDeadlineTimer deadline(10000);
    // Reads until the blank line that ends the headers, stopping after 10 s in all or after a
    // second with no data.
    while (!answer.contains("\r\n\r\n") && !deadline.hasExpired() && socket.waitForReadyRead(1000))
        answer += socket.readAll();
    // Only the first line is returned, e.g. "HTTP/1.1 200 OK", enough to show the connection still
    // serves requests.
    return answer.left(answer.indexOf("\r\n"));
}

QString codeOf(const WebBrowser::Page& page)
{
    // The code is taken from the element with id access-code; an empty result means the page did
    // not show a code, which tests use to check it is not shown again.
    static const QRegularExpression code(QStringLiteral(R"(id="access-code">([A-Z0-9-]+)<)"));
    return code.match(page.text()).captured(1);
}
} // namespace

class TestWebFront : public QObject
{
    Q_OBJECT

private:
    // Server under test for the current test function; replaced by tests that need their own
    // settings and reset in cleanup.
    std::unique_ptr<TestServer> m_server;

    std::unique_ptr<TestServer> startServer(QMap<QString, QString> settings = {})
    {
        // The web listener is switched on over whatever settings the caller passed.
        settings.insert(QStringLiteral("web/enabled"), QStringLiteral("true"));
        auto server = std::make_unique<TestServer>(settings);
        // Null when the process did not start or reports no web port; every caller wraps the
        // result in QVERIFY.
        if (!server->start() || server->webPort() == 0)
            return nullptr;
        return server;
    }

    // Each call gives a fresh browser with no cookie or token, so two calls act as two separate
    // devices or people.
    WebBrowser browser(const TestServer& server) const { return WebBrowser(server.host(), server.webPort()); }

    // The pages up to the check page, as a candidate fills them in.
    static bool fillIn(WebBrowser& b, const std::string& kh, const std::string& sfz = IdentityNumber)
    {
        // Runs the consent, identity, subject and contact steps with a fixed name, leaving the
        // browser on the check page without submitting; false if any step did not redirect as
        // expected.
        return b.fillInRegistration(kh, "王子涵", sfz);
    }

    // Only the empty honeypot field is sent; post adds the browser's current csrf token.
    static WebBrowser::Page submit(WebBrowser& b) { return b.post("/register/submit", {{"website", ""}}); }

    int candidates() const
    {
        // Counted directly in the database, not through the web front, so a count of 0 proves
        // nothing was written.
        return query(m_server->databasePath(), QStringLiteral("SELECT count(*) FROM candidates"))
            .value(0)
            .toInt();
    }

private slots:
    void init()
    {
        // A fresh server for every test function, so no registration or rate-limit count carries
        // over between them.
        m_server = startServer();
        QVERIFY(m_server);
    }
    void cleanup() { m_server.reset(); }

    // Registering gives a code once; only its keyed hash is stored; it signs in however it is typed.
    void registrationGivesCodeOnce()
    {
        WebBrowser b = browser(*m_server);
        // Full-width digits with spaces and a lower-case check letter; the row checked below must
        // hold both in their normalised forms.
        QVERIFY(fillIn(b, "２０１８０１ ０００ ０２１", "11010519491231002x"));
        const std::string beforeSubmit = b.cookie();
        // Cookie and token saved before the submit so it can be replayed later, as if its answer
        // had been lost.
        const std::string tokenBeforeSubmit = b.csrf();
        const auto done = submit(b);
        QCOMPARE(done.status, 200);
        QVERIFY(done.contains(QStringLiteral("请截图或打印保存，本页之后不再显示")));
        const QString code = codeOf(done);
        // Two groups of five from an alphabet without 0, 1, I, L or O; the code itself is printed
        // when the match fails.
        QVERIFY2(QRegularExpression(QStringLiteral("^[2-9A-HJKMNP-Z]{5}-[2-9A-HJKMNP-Z]{5}$"))
                     .match(code)
                     .hasMatch(),
                 qPrintable(code));

        // Stored normalised, from the web, with a hash that is not the code.
        QCOMPARE(query(m_server->databasePath(), QStringLiteral("SELECT KH, sfz, zhuanye FROM candidates")),
                 QStringList{QStringLiteral("201801000021|11010519491231002X|器乐        ")});
        const QStringList access =
            query(m_server->databasePath(), QStringLiteral("SELECT origin, code_hash FROM candidate_access"));
        QCOMPARE(access.size(), 1);
        QVERIFY(access[0].startsWith(QStringLiteral("web|")));
        // The row reads "web|" followed by a 64-character hash, hence a length of 4 + 64.
        QCOMPARE(access[0].size(), 4 + 64);
        QFile file(m_server->databasePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Both the main file and its WAL are scanned, since a recent write may still be only in
        // the WAL.
        const QByteArray bytes =
            file.readAll() + QFile(m_server->databasePath() + QStringLiteral("-wal")).readAll();
        // Searched without its hyphen, e.g. ABCDE-FGHJK becomes ABCDEFGHJK.
        const QByteArray plain = code.toLatin1().replace('-', "");
        QVERIFY(!bytes.contains(plain));

        // Back to the submitted page and posting it again: the candidate is shown their registration.
        const auto back = b.post("/register/submit", {{"website", ""}, {"csrf", tokenBeforeSubmit}});
        // With the session the submit left, the old token's resubmit is sent to /me instead of
        // registering again.
        QCOMPARE(back.location, std::string("/me"));
        // The same submit again with the session it had (its answer was lost): no second row, and
        // the code is not shown again.
        b.setCookie(beforeSubmit);
        // The cookie from before the submit is restored first, so this is the exact request that
        // was already answered once.
        const auto again = b.post("/register/submit", {{"website", ""}, {"csrf", tokenBeforeSubmit}});
        QCOMPARE(again.status, 200);
        QVERIFY(again.contains(QStringLiteral("这份报名已经提交过了")));
        QVERIFY(codeOf(again).isEmpty());
        QVERIFY(!again.contains(code));
        // Three submits of the same registration leave a single row.
        QCOMPARE(candidates(), 1);

        // Typed in lower case, with spaces or without the hyphen.
        for (const QString& typed : {code.toLower(), code.left(5) + QStringLiteral(" ") + code.mid(6),
                                     QString(code).remove(QLatin1Char('-'))}) {
            // Each typed form is tried in its own new browser, which fetches /sign-in first to get
            // a cookie and token before posting.
            WebBrowser other = browser(*m_server);
            other.get("/sign-in");
            const auto in = other.post("/sign-in", {{"KH", ExamNumber}, {"code", typed.toStdString()}});
            QCOMPARE(in.location, std::string("/me"));
            const auto me = other.follow(in);
            QCOMPARE(me.status, 200);
            QVERIFY(me.contains(QStringLiteral("王子涵")));
        }
    }

    // Every failure of a sign-in reads the same, whatever failed.
    void signInFailsUniformly_data()
    {
        // Every row must produce the same error page, so the answer does not show which part was
        // wrong.
        QTest::addColumn<QString>("kh");
        QTest::addColumn<QString>("code");
        QTest::newRow("unknown exam number")
            << QStringLiteral("209901000001") << QStringLiteral("ABCDE-FGHJK");
        QTest::newRow("wrong code") << QString::fromStdString(ExamNumber) << QStringLiteral("ABCDE-FGHJK");
        QTest::newRow("not a code") << QString::fromStdString(ExamNumber) << QStringLiteral("O0O0O0O0O0");
        QTest::newRow("empty code") << QString::fromStdString(ExamNumber) << QString();
        QTest::newRow("not an exam number") << QStringLiteral("12") << QStringLiteral("ABCDE-FGHJK");
        // This number is inserted straight into candidates by the test body with no access row, so
        // it exists but has no code.
        QTest::newRow("registered at a school computer")
            << QStringLiteral("201801000099") << QStringLiteral("ABCDE-FGHJK");
    }
    void signInFailsUniformly()
    {
        QFETCH(QString, kh);
        QFETCH(QString, code);
        WebBrowser b = browser(*m_server);
        // The exam number is registered through the web so that the "wrong code" rows hit a real
        // account.
        QVERIFY(fillIn(b, ExamNumber));
        QCOMPARE(submit(b).status, 200);
        // A second candidate with no web access row, as if entered at a school computer.
        QVERIFY(
            exec(m_server->databasePath(),
                 QStringLiteral("INSERT INTO candidates (KH, studentname) VALUES ('201801000099', '李明')")));

        // A separate browser, so the registration session above plays no part in the sign-in.
        WebBrowser other = browser(*m_server);
        other.get("/sign-in");
        const auto page = other.post("/sign-in", {{"KH", kh.toStdString()}, {"code", code.toStdString()}});
        QCOMPARE(page.status, 200);
        QVERIFY(page.contains(QStringLiteral("准考证号或查询码不正确")));
        // The error page must have an error title as well as the message.
        QVERIFY(page.contains(QStringLiteral("<title>错误：")));
        QVERIFY(!page.contains(QStringLiteral("王子涵")));
        // A failed sign-in leaves no signed-in session: /me shows the expired-session message.
        QVERIFY(other.get("/me").contains(QStringLiteral("本次操作已超时结束")));
    }

    // An exam number under attack waits, from whatever address; another number does not.
    void examNumberWaits()
    {
        // Three attempts allowed per exam number; this replaces the server started by init.
        m_server = startServer({{QStringLiteral("web/examNumberAttempts"), QStringLiteral("3")}});
        QVERIFY(m_server);
        WebBrowser b = browser(*m_server);
        QVERIFY(fillIn(b, ExamNumber));
        const QString code = codeOf(submit(b));
        QVERIFY(!code.isEmpty());

        WebBrowser guesser = browser(*m_server);
        guesser.get("/sign-in");
        // Three wrong codes are answered with the ordinary error page (200); the fourth attempt is
        // refused with 429.
        for (int i = 0; i < 3; ++i)
            QCOMPARE(guesser.post("/sign-in", {{"KH", ExamNumber}, {"code", "ABCDE-FGHJK"}}).status, 200);
        const auto refused = guesser.post("/sign-in", {{"KH", ExamNumber}, {"code", "ABCDE-FGHJK"}});
        QCOMPARE(refused.status, 429);
        QVERIFY(refused.contains(QStringLiteral("后再试")));
        QVERIFY(
            QRegularExpression(QStringLiteral("请在 \\d\\d:\\d\\d 后再试")).match(refused.text()).hasMatch());
        // Retry-After must parse as a positive number of seconds.
        QVERIFY(std::stoi(refused.header("Retry-After")) > 0);

        // The right code waits too while the number is blocked: a wait, not a lock-out.
        WebBrowser owner = browser(*m_server);
        // A different browser and session, yet even the correct code gets 429 while this number is
        // held back.
        owner.get("/sign-in");
        // The wait is tied to the exam number rather than the session, so a valid code alone does
        // not get past it.
        QCOMPARE(owner.post("/sign-in", {{"KH", ExamNumber}, {"code", code.toStdString()}}).status, 429);
        // Another candidate's number is not affected.
        QCOMPARE(owner.post("/sign-in", {{"KH", "201801000022"}, {"code", "ABCDE-FGHJK"}}).status, 200);
    }

    // The per-address count sees the candidate behind a trusted proxy, and only behind one.
    void addressBehindProxy_data()
    {
        QTest::addColumn<QString>("trusted");
        QTest::addColumn<bool>("separate");
        QTest::newRow("trusted proxy") << QStringLiteral("127.0.0.1") << true;
        // No trusted proxies: the header is ignored and every attempt counts against the peer
        // address.
        QTest::newRow("untrusted peer") << QString() << false;
    }
    void addressBehindProxy()
    {
        QFETCH(QString, trusted);
        QFETCH(bool, separate);
        // Two attempts allowed per address, with the proxy list taken from the data row.
        m_server = startServer({{QStringLiteral("web/addressAttempts"), QStringLiteral("2")},
                                {QStringLiteral("web/trustedProxies"), trusted}});
        QVERIFY(m_server);
        WebBrowser b = browser(*m_server);
        b.get("/sign-in");
        // Each attempt uses a different exam number, so only the per-address count can be what
        // refuses one.
        const auto tryFrom = [&b](const std::string& address, const std::string& kh) {
            return b.post("/sign-in", {{"KH", kh}, {"code", "ABCDE-FGHJK"}}, {{"X-Forwarded-For", address}})
                .status;
        };
        QCOMPARE(tryFrom("203.0.113.7", "201801000031"), 200);
        QCOMPARE(tryFrom("203.0.113.7", "201801000032"), 200);
        QCOMPARE(tryFrom("203.0.113.7", "201801000033"), 429);
        // Another candidate's address: its own count behind the proxy, the same peer without one.
        QCOMPARE(tryFrom("198.51.100.9", "201801000034"), separate ? 200 : 429);
    }

    // A form counts only with the session and the page that showed it; nothing is stored otherwise.
    void formsNeedTheirSession_data()
    {
        QTest::addColumn<QString>("what");
        // The expected status differs between rows, but every row must leave the candidates table
        // empty.
        QTest::addColumn<int>("status");
        QTest::newRow("no token") << QStringLiteral("no token") << 403;
        QTest::newRow("another token") << QStringLiteral("another token") << 403;
        QTest::newRow("another origin") << QStringLiteral("another origin") << 403;
        QTest::newRow("from another site") << QStringLiteral("cross-site") << 403;
        QTest::newRow("no cookie") << QStringLiteral("no cookie") << 403;
        // A tampered cookie is answered with the expired-session page (200), not a 403.
        QTest::newRow("a changed cookie") << QStringLiteral("changed cookie") << 200;
        QTest::newRow("not a form") << QStringLiteral("json") << 400;
        QTest::newRow("a field twice") << QStringLiteral("twice") << 400;
    }
    void formsNeedTheirSession()
    {
        QFETCH(QString, what);
        QFETCH(int, status);
        WebBrowser b = browser(*m_server);
        QVERIFY(fillIn(b, ExamNumber));
        WebBrowser::Page page;
        if (what == QLatin1String("no token")) {
            // An explicit empty csrf field stops post from adding the browser's own token.
            page = b.post("/register/submit", {{"csrf", ""}});
        } else if (what == QLatin1String("another token")) {
            WebBrowser other = browser(*m_server);
            other.get("/consent");
            // A token that is valid, but belongs to another browser's session.
            page = b.post("/register/submit", {{"csrf", other.csrf()}});
        } else if (what == QLatin1String("another origin")) {
            // An Origin given in the extra headers replaces the one post would send.
            page = b.post("/register/submit", {}, {{"Origin", "https://attacker.example"}});
        } else if (what == QLatin1String("cross-site")) {
            // What a browser sends for a form another site made it post, under that site's
            // no-referrer policy.
            page = b.post("/register/submit", {}, {{"Origin", "null"}, {"Sec-Fetch-Site", "cross-site"}});
        } else if (what == QLatin1String("no cookie")) {
            // An empty cookie makes post send no Cookie header at all.
            b.setCookie("");
            page = b.post("/register/submit", {});
        } else if (what == QLatin1String("changed cookie")) {
            std::string c = b.cookie();
            // The middle character becomes 'A', or 'B' if it already was 'A', so the cookie always
            // changes; e.g. "xyAz" becomes "xyBz".
            c[c.size() / 2] = c[c.size() / 2] == 'A' ? 'B' : 'A';
            b.setCookie(c);
            page = b.post("/register/submit", {});
            QVERIFY(page.contains(QStringLiteral("本次操作已超时结束")));
        } else {
            // A raw client builds bodies that WebBrowser never sends; cookie, Origin and token are
            // all valid, so only the body's format can cause the 400.
            httplib::SSLClient client(m_server->host().toStdString(), m_server->webPort());
            client.enable_server_certificate_verification(false);
            const httplib::Headers headers = {{"Cookie", "__Host-talentreg=" + b.cookie()},
                                              {"Origin", b.origin()}};
            const auto r =
                what == QLatin1String("json")
                    ? client.Post("/register/submit", headers, "{\"csrf\":\"" + b.csrf() + "\"}",
                                  "application/json")
                    : client.Post("/register/submit", headers, "csrf=" + b.csrf() + "&csrf=" + b.csrf(),
                                  "application/x-www-form-urlencoded");
            QVERIFY(r);
            // The status is copied into page, so the common check below covers this branch too.
            page.status = r->status;
        }
        QCOMPARE(page.status, status);
        QCOMPARE(candidates(), 0);
    }

    // Bad input gets its page and writes nothing.
    void badInput_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("message");
        // Fifty-one copies of one character: one over the fifty-character limit.
        QTest::newRow("name too long") << QStringLiteral("studentname") << QString(51, QChar(0x738B))
                                       << QStringLiteral("姓名不能超过50个字符");
        QTest::newRow("control character") << QStringLiteral("studentname") << QStringLiteral("王\n子涵")
                                           << QStringLiteral("姓名中不能有换行或控制字符");
        QTest::newRow("name of digits") << QStringLiteral("studentname") << QStringLiteral("110105194912")
                                        << QStringLiteral("姓名栏里填的是数字");
        // Eleven digits: one short.
        QTest::newRow("exam number short") << QStringLiteral("KH") << QStringLiteral("20180100002")
                                           << QStringLiteral("中考准考证号必须是12位数字");
        // Differs from IdentityNumber only in its last character, so the check character is all
        // that is wrong.
        QTest::newRow("check character")
            << QStringLiteral("sfz") << QStringLiteral("110105194912310021") << QStringLiteral("校验码");
        // Filling the honeypot field gets a generic page instead of a field error.
        QTest::newRow("honeypot") << QStringLiteral("website") << QStringLiteral("http://spam.example")
                                  << QStringLiteral("无法处理提交的内容");
    }
    void badInput()
    {
        QFETCH(QString, field);
        QFETCH(QString, value);
        QFETCH(QString, message);
        WebBrowser b = browser(*m_server);
        b.get("/consent");
        // Consent comes first so the identity step accepts the post; following the redirect loads
        // the identity page and its token.
        b.follow(b.post("/consent", {{"candidate", "yes"}, {"guardian", "yes"}}));
        Fields fields = {
            {"KH", ExamNumber}, {"studentname", "王子涵"}, {"sfz", IdentityNumber}, {"website", ""}};
        // Only the field under test is replaced; all the others stay valid.
        for (auto& [k, v] : fields) {
            if (k == field.toStdString())
                v = value.toStdString();
        }
        const auto page = b.post("/register/identity", fields);
        // The first 3000 characters of the page are printed when the message is missing.
        QVERIFY2(page.contains(message), qPrintable(page.text().left(3000)));
        // The honeypot row is left out here because its page has no field error.
        if (field != QLatin1String("website")) {
            // Beside its field, in the summary, and what was typed is kept (escaped) for correcting.
            QCOMPARE(page.status, 200);
            QVERIFY(page.contains(QStringLiteral("error-summary")));
            QVERIFY(page.contains(QStringLiteral("id=\"%1-error\"").arg(field)));
        }
        // Whatever the error, no row is written.
        QCOMPARE(candidates(), 0);
    }

    // The identity number shows masked wherever the pages show it.
    void identityNumberMasked()
    {
        WebBrowser b = browser(*m_server);
        QVERIFY(fillIn(b, ExamNumber));
        const auto check = b.get("/register/check");
        // Only the first four and last four characters are shown.
        QVERIFY(check.contains(QStringLiteral("1101**********002X")));
        // A value derived from the identity number is shown along with it.
        QVERIFY(check.contains(QStringLiteral("女（由身份证号得出）")));
        QVERIFY(!check.contains(QString::fromStdString(IdentityNumber)));
        // The cookie must not carry the number either, not even its prefix.
        QVERIFY(!QString::fromStdString(b.cookie()).contains(QStringLiteral("1101")));
        const auto done = submit(b);
        const auto me = b.get("/me");
        QCOMPARE(me.status, 200);
        QVERIFY(me.contains(QStringLiteral("1101**********002X")));
        QVERIFY(!me.contains(QString::fromStdString(IdentityNumber)));
        // The confirmation page after the submit is checked as well.
        QVERIFY(!done.contains(QString::fromStdString(IdentityNumber)));
    }

    // The deadline passing between the pages and the submit: nothing is kept.
    void deadlineBetweenPages()
    {
        WebBrowser b = browser(*m_server);
        QVERIFY(fillIn(b, ExamNumber));
        // The office moves the deadline into the past meanwhile (every server reads the database's).
        QVERIFY(exec(m_server->databasePath(),
                     QStringLiteral("INSERT INTO shared_settings (name, value) VALUES "
                                    "('calendar.registrationDeadline', '2020-06-18T00:00:00'),"
                                    "('calendar.printStart', '2020-06-19T00:00:00'),"
                                    "('calendar.printEnd', '2020-06-21T00:00:00'),"
                                    "('calendar.scoreStart', '2020-06-25T00:00:00')")));
        // The submit reads the deadline that was just moved into the past, so it must save
        // nothing.
        const auto page = submit(b);
        QVERIFY(page.contains(QStringLiteral("报名已截止，本次未保存")));
        QCOMPARE(candidates(), 0);
        // The home page shows registration as closed from then on.
        QVERIFY(b.get("/").contains(QStringLiteral("报名已截止")));
    }

    // The web front serves its pages only; the candidate computers' and the staff's routes are not
    // there, whatever the request carries; and the pages are not on the candidate computers' listener.
    void listenersApart_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::newRow("rows") << QStringLiteral("GET")
                              << QStringLiteral("/datasnap/TServerMethods1/DataSetProvider1/rows");
        QTest::newRow("apply") << QStringLiteral("POST")
                               << QStringLiteral("/datasnap/TServerMethods1/DataSetProvider1/apply");
        QTest::newRow("photo") << QStringLiteral("GET")
                               << QStringLiteral("/datasnap/TServerMethods1/DataSetProvider1/photo/x");
        QTest::newRow("staff list") << QStringLiteral("POST") << QStringLiteral("/datasnap/staff/list");
        QTest::newRow("staff account") << QStringLiteral("GET") << QStringLiteral("/datasnap/staff/account");
        // Percent-encoded and dot-segment forms must not reach the routes after decoding or path
        // normalisation.
        QTest::newRow("encoded") << QStringLiteral("GET") << QStringLiteral("/%64atasnap/staff/account");
        QTest::newRow("dot segments")
            << QStringLiteral("GET") << QStringLiteral("/me/../datasnap/staff/account");
    }
    void listenersApart()
    {
        QFETCH(QString, method);
        QFETCH(QString, path);
        // A staff account, so the loop below can also try staff credentials.
        QVERIFY(m_server->addStaff(QStringLiteral("wangli"), QStringLiteral("staff-secret-9")));
        httplib::SSLClient web(m_server->host().toStdString(), m_server->webPort());
        web.enable_server_certificate_verification(false);
        // Neither the server's own credentials nor the staff's open any of these routes: each gets
        // the front's HTML 404.
        for (const auto& [user, password] :
             {std::pair(m_server->user(), m_server->password()),
              std::pair(QStringLiteral("wangli"), QStringLiteral("staff-secret-9"))}) {
            web.set_basic_auth(user.toStdString(), password.toStdString());
            const auto r = method == QLatin1String("GET")
                               ? web.Get(path.toStdString().c_str())
                               : web.Post(path.toStdString().c_str(), "{}", "application/json");
            QVERIFY(r);
            QCOMPARE(r->status, 404);
            QVERIFY(r->get_header_value("Content-Type").starts_with("text/html"));
        }
        // And the other way: the candidate computers' listener has none of the pages.
        httplib::Client computers(m_server->host().toStdString(), m_server->port());
        // The candidate computers' listener is reached with a plain HTTP client on its own port,
        // with its own credentials.
        computers.set_basic_auth(m_server->user().toStdString(), m_server->password().toStdString());
        for (const char* page : {"/", "/sign-in", "/me", "/assets/site.css"}) {
            const auto r = computers.Get(page);
            QVERIFY(r);
            QCOMPARE(r->status, 404);
        }
    }

    // Every response carries the security headers; personal pages are never cached.
    void securityHeaders_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("cacheable");
        // Every page is checked, including "/nowhere" for the 404 page, and each must be marked
        // no-store.
        for (const char* p :
             {"/", "/consent", "/sign-in", "/forgot-code", "/me", "/register/check", "/nowhere"})
            QTest::newRow(p) << QString::fromLatin1(p) << false;
        // Only the stylesheet may be cached.
        QTest::newRow("/assets/site.css") << QStringLiteral("/assets/site.css") << true;
    }
    void securityHeaders()
    {
        QFETCH(QString, path);
        QFETCH(bool, cacheable);
        WebBrowser b = browser(*m_server);
        const auto page = b.get(path.toStdString());
        // Any answer counts, because the headers are checked whatever the status.
        QVERIFY(page.status > 0);
        QVERIFY(page.header("Content-Security-Policy").find("default-src 'self'") != std::string::npos);
        QVERIFY(page.header("Content-Security-Policy").find("frame-ancestors 'none'") != std::string::npos);
        QVERIFY(page.header("Content-Security-Policy").find("unsafe-inline") == std::string::npos);
        QCOMPARE(page.header("X-Content-Type-Options"), std::string("nosniff"));
        QCOMPARE(page.header("Referrer-Policy"), std::string("no-referrer"));
        QVERIFY(page.header("Strict-Transport-Security").starts_with("max-age="));
        // Cache-Control must be exactly "no-store" when the path is not cacheable, and something
        // else when it is.
        QCOMPARE(page.header("Cache-Control") == "no-store", !cacheable);
        const std::string cookie = page.header("Set-Cookie");
        if (!cookie.empty()) {
            // When a cookie is set, it must have the __Host- prefix and Path=/ and Secure, which
            // the prefix requires, plus HttpOnly and SameSite=Strict.
            QVERIFY(cookie.starts_with("__Host-talentreg="));
            for (const char* attribute : {"; Path=/", "; Secure", "; HttpOnly", "; SameSite=Strict"})
                QVERIFY(cookie.find(attribute) != std::string::npos);
        }
    }

    // 我的报名: contact details corrected before the deadline, the score added once with a check page.
    void myRegistration()
    {
        WebBrowser b = browser(*m_server);
        QVERIFY(fillIn(b, ExamNumber));
        QCOMPARE(submit(b).status, 200);

        // The form page is loaded first so the post carries its token.
        b.get("/me/contact");
        const auto saved = b.post(
            "/me/contact",
            {{"school", "城北中学"}, {"tel", "１３９ ００００ ００００"}, {"addr", "西山区学府路8号"}});
        QCOMPARE(saved.location, std::string("/me?saved=contact"));
        QVERIFY(b.follow(saved).contains(QStringLiteral("已保存你的修改")));
        // The telephone was typed with full-width digits and spaces, and is stored as plain
        // digits.
        QCOMPARE(query(m_server->databasePath(), QStringLiteral("SELECT school, tel, addr FROM candidates")),
                 QStringList{QStringLiteral("城北中学|13900000000|西山区学府路8号")});
        const QStringList audit =
            query(m_server->databasePath(),
                  QStringLiteral("SELECT account, changes FROM audit WHERE action = 'web-correct'"));
        QCOMPARE(audit.size(), 1);
        QVERIFY(audit[0].startsWith(QStringLiteral("web|")));
        // The audit row is attributed to the web, and its change record must not contain the new
        // school name.
        QVERIFY(!audit[0].contains(QStringLiteral("城北")));

        // Not passed: no score entry.
        QVERIFY(!b.get("/me").contains(QStringLiteral("添加中考成绩")));
        // Until ceshihege holds the passed value, score entry is not offered and /me/score
        // redirects to /me.
        QCOMPARE(b.get("/me/score").location, std::string("/me"));
        QVERIFY(exec(m_server->databasePath(), QStringLiteral("UPDATE candidates SET ceshihege = '合格'")));
        QVERIFY(b.get("/me").contains(QStringLiteral("添加中考成绩")));
        b.get("/me/score");
        // A non-numeric score gets the range message.
        QVERIFY(
            b.post("/me/score", {{"zkcj", "九百"}}).contains(QStringLiteral("中考成绩应为0到750之间的数")));
        // A full-width "６５２．５" is accepted and shown on the check page as 652.5.
        const auto check = b.follow(b.post("/me/score", {{"zkcj", "６５２．５"}}));
        QVERIFY(check.contains(QStringLiteral("652.5")));
        // The cookie is saved before confirming so the confirm can be replayed.
        const std::string beforeConfirm = b.cookie();
        const auto done = b.follow(b.post("/me/score/check", {}));
        QVERIFY(done.contains(QStringLiteral("中考成绩已保存")));
        QVERIFY(done.contains(QStringLiteral("652.5")));
        // The confirm posted again: saved once.
        b.setCookie(beforeConfirm);
        // The replayed confirm leaves one stored score and one applied update in the audit.
        b.post("/me/score/check", {});
        QCOMPARE(query(m_server->databasePath(), QStringLiteral("SELECT zkcj FROM candidates")),
                 QStringList{QStringLiteral("652.5")});
        QCOMPARE(query(m_server->databasePath(),
                       QStringLiteral(
                           "SELECT count(*) FROM audit WHERE action = 'update' AND result = 'applied'")),
                 QStringList{QStringLiteral("1")});
    }

    // SIGHUP: the renewed certificate for every connection from then on, the open ones kept; a broken
    // renewal leaves the one in use. Both listeners.
    void certificateReloadedOnHangup_data()
    {
        QTest::addColumn<bool>("web");
        // The web listener takes its files from web/ settings, and the computers' listener from
        // tls/ settings.
        QTest::newRow("web front") << true;
        QTest::newRow("candidate computers") << false;
    }
    void certificateReloadedOnHangup()
    {
        QFETCH(bool, web);
        QTemporaryDir dir;
        const QString crt = dir.filePath(QStringLiteral("site.crt"));
        const QString key = dir.filePath(QStringLiteral("site.key"));
        // A first pair, written to a temporary directory that is removed with dir.
        QVERIFY(makeCertificate(crt, key, QStringLiteral("first")));
        const QByteArray first = fingerprintOf(crt);
        const auto server =
            startServer(web ? QMap<QString, QString>{{QStringLiteral("web/certificateFile"), crt},
                                                     {QStringLiteral("web/keyFile"), key}}
                            : QMap<QString, QString>{{QStringLiteral("tls/enabled"), QStringLiteral("true")},
                                                     {QStringLiteral("tls/certificate"), crt},
                                                     {QStringLiteral("tls/privateKey"), key}});
        QVERIFY(server);
        const quint16 port = web ? server->webPort() : server->port();
        // A connection opened before the renewal; it is checked again after the reload.
        const auto before = tlsConnection(port);
        QVERIFY(before);
        QCOMPARE(before->peerCertificate().digest(QCryptographicHash::Sha256), first);
        QVERIFY(statusLine(*before).startsWith("HTTP/1.1 "));

        // Renewed in place, as certbot's or dehydrated's hook leaves it, then SIGHUP.
        QVERIFY(QFile::remove(crt) && QFile::remove(key));
        // New files at the same paths with a different common name, so the fingerprint must
        // change.
        QVERIFY(makeCertificate(crt, key, QStringLiteral("second")));
        const QByteArray second = fingerprintOf(crt);
        QVERIFY(second != first);
        // When the reload finishes is not visible from here, so new connections are opened every
        // 100 ms for up to 10 s until one presents the second certificate.
        QCOMPARE(::kill(pid_t(server->pid()), SIGHUP), 0);
        QByteArray seen;
        QDeadlineTimer deadline(10000);
        while (seen != second && !deadline.hasExpired()) {
            QTest::qWait(100);
            if (const auto next = tlsConnection(port))
                seen = next->peerCertificate().digest(QCryptographicHash::Sha256);
        }
        QCOMPARE(seen, second);
        // The connection opened before goes on, with the certificate it began with.
        QVERIFY(statusLine(*before).startsWith("HTTP/1.1 "));
        QCOMPARE(before->state(), QAbstractSocket::ConnectedState);

        // A key that does not belong to the certificate: refused, the renewed one stays in use.
        QVERIFY(QFile::remove(key));
        // A new key replaces the one at the configured path, while its certificate goes to
        // other.crt, so the configured pair no longer matches.
        QVERIFY(makeCertificate(dir.filePath(QStringLiteral("other.crt")), key, QStringLiteral("other")));
        QCOMPARE(::kill(pid_t(server->pid()), SIGHUP), 0);
        // A fixed wait for the reload attempt, since this failed reload changes nothing that could
        // be polled.
        QTest::qWait(500);
        const auto after = tlsConnection(port);
        QVERIFY(after);
        // New connections still get the second certificate.
        QCOMPARE(after->peerCertificate().digest(QCryptographicHash::Sha256), second);
        QVERIFY(statusLine(*after).startsWith("HTTP/1.1 "));
        // SIGTERM still stops it.
        int exitCode = -1;
        // SIGTERM must stop the server within 15 s with exit code 0.
        QCOMPARE(::kill(pid_t(server->pid()), SIGTERM), 0);
        QVERIFY(const_cast<TestServer&>(*server).waitForExit(15000, &exitCode));
        QCOMPARE(exitCode, 0);
    }

    // Signing out ends every session of the candidate, on every device.
    void signOutEndsEverySession()
    {
        WebBrowser b = browser(*m_server);
        QVERIFY(fillIn(b, ExamNumber));
        // The submit signs b in as the new candidate.
        const QString code = codeOf(submit(b));
        WebBrowser phone = browser(*m_server);
        // A second device signs in with the code and reaches /me.
        phone.get("/sign-in");
        QCOMPARE(phone.post("/sign-in", {{"KH", ExamNumber}, {"code", code.toStdString()}}).location,
                 std::string("/me"));
        QCOMPARE(phone.get("/me").status, 200);

        const auto out = b.post("/sign-out", {});
        // Signing out redirects; finish clears b's cookie because of the Max-Age=0 attribute.
        QCOMPARE(out.location, std::string("/signed-out"));
        QVERIFY(b.cookie().empty());
        // The phone's session is ended as well, although it was never used to sign out.
        QVERIFY(phone.get("/me").contains(QStringLiteral("本次操作已超时结束")));
    }
};

QTEST_GUILESS_MAIN(TestWebFront)
#include "TestWebFront.moc"
