// Guessing passwords against the real server, from one and from many loopback addresses: the
// throttle cannot be reset with another account, parallel guesses get no more checks than the
// address's allowance, a name guessed from many addresses has its checks spaced (its owner gets
// in later, never locked out; a signed-in console does not wait), and a flood of checks neither
// holds the workers the candidate computers need nor grows without bound (503 with Retry-After).
#include "tests/util/DieWithTest.h"
#include "tests/util/TestServer.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <QtTest>

#include <atomic>
#include <functional>
#include <future>
#include <latch>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
const QString Staff = QStringLiteral("张老师");
const QString StaffPassword = QStringLiteral("staff password 一二三");
const QString Staff2 = QStringLiteral("li");
const QString Staff2Password = QStringLiteral("another staff password");
const QByteArray Rows = "/datasnap/TServerMethods1/DataSetProvider1/rows";
const QByteArray StaffAccount = "/datasnap/staff/account";

struct Answer
{
    int status = -1;
    QByteArray head;
    QByteArray header(const QByteArray& name) const
    {
        for (const QByteArray& line : head.split('\n')) {
            if (line.toLower().startsWith(name.toLower() + ':'))
                return line.mid(name.size() + 1).trimmed();
        }
        return {};
    }
};

// One GET from a loopback source address with that account (none when user is null), on a
// connection of its own; the answer's status and head. Plain sockets: any thread may call it.
Answer get(const TestServer& server, const QByteArray& path, const char* source, const QString& user,
           const QString& password, const std::function<void()>& sent = {})
{
    Answer answer;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source, &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(server.port());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return answer;
    }
    QByteArray request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    if (!user.isNull())
        request +=
            "Authorization: Basic " + (user + QLatin1Char(':') + password).toUtf8().toBase64() + "\r\n";
    request += "\r\n";
    if (::send(fd, request.constData(), std::size_t(request.size()), MSG_NOSIGNAL) != request.size()) {
        ::close(fd);
        return answer;
    }
    if (sent)
        sent();
    QByteArray got;
    char buffer[4096];
    QDeadlineTimer deadline(60000);
    while (!deadline.hasExpired()) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        got.append(buffer, n);
    }
    ::close(fd);
    answer.head = got.left(got.indexOf("\r\n\r\n"));
    if (got.startsWith("HTTP/1.1 "))
        answer.status = got.mid(9, 3).toInt();
    return answer;
}

// A server with the staff accounts, and the log it writes to stderr.
class Attacked
{
public:
    explicit Attacked(QMap<QString, QString> settings) : server(std::move(settings))
    {
        ok = server.addStaff(Staff, StaffPassword) && server.addStaff(Staff2, Staff2Password) &&
             server.start();
        server.stop(); // the port is fixed now; serve again with stderr kept
        dieWithTest(process);
        process.start(TestServer::serverExecutable(),
                      {QStringLiteral("serve"), QStringLiteral("--config"), server.configPath()});
        QDeadlineTimer deadline(15000);
        while (ok && !deadline.hasExpired() && !out.contains("已启动")) {
            process.waitForReadyRead(100);
            out += process.readAllStandardOutput();
        }
        ok = ok && out.contains("已启动");
    }
    ~Attacked()
    {
        process.terminate();
        if (!process.waitForFinished(10000))
            process.kill();
    }
    // Whether the server's stderr holds text, waiting for it a while.
    bool logged(const QString& text, int ms = 5000)
    {
        QDeadlineTimer deadline(ms);
        while (!QString::fromUtf8(err).contains(text) && !deadline.hasExpired()) {
            process.waitForReadyRead(100);
            err += process.readAllStandardError();
        }
        return QString::fromUtf8(err).contains(text);
    }

    TestServer server;
    QProcess process;
    QByteArray out;
    QByteArray err;
    bool ok = false;
};
} // namespace

class TestPasswordAttacks : public QObject
{
    Q_OBJECT

private slots:
    void anotherAccountResetsNothing_data();
    void anotherAccountResetsNothing();
    void parallelGuessesGetTheAllowanceOnly();
    void nameGuessedFromManyAddressesSlowsDown();
    void floodLeavesTheWorkersFree();
};

void TestPasswordAttacks::anotherAccountResetsNothing_data()
{
    QTest::addColumn<QString>("user"); // the account the attacker uses in between: the right password
    QTest::addColumn<int>("checked");  // wrong guesses answered 401 before the address is blocked (-1: never)
    QTest::newRow("the candidate computers' account") << QString() << 3;
    QTest::newRow("another staff account") << Staff2 << 3;
    // The owner who mistyped and then got it right forgets only the own failures.
    QTest::newRow("the owner, right at last") << Staff << -1;
}

void TestPasswordAttacks::anotherAccountResetsNothing()
{
    QFETCH(QString, user);
    QFETCH(int, checked);
    Attacked attacked({{QStringLiteral("throttle/failures"), QStringLiteral("3")}});
    QVERIFY(attacked.ok);
    const TestServer& server = attacked.server;
    const QString resetUser = user.isEmpty() ? server.user() : user;
    const QString resetPassword =
        user.isEmpty() ? server.password() : (user == Staff ? StaffPassword : Staff2Password);
    // Two guesses, then a right account, three times over: six guesses of the staff password.
    int answered401 = 0;
    int firstBlocked = -1;
    int guess = 0;
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 2; ++i, ++guess) {
            const Answer a =
                get(server, StaffAccount, "127.0.0.1", Staff, QStringLiteral("guess %1").arg(guess));
            if (a.status == 401)
                ++answered401;
            else if (a.status == 429 && firstBlocked < 0)
                firstBlocked = guess;
            else
                QVERIFY2(a.status == 429, a.head.constData());
        }
        const int reset = get(server, Rows, "127.0.0.1", resetUser, resetPassword).status;
        QVERIFY(reset == 200 || (reset == 429 && firstBlocked >= 0));
    }
    if (checked < 0) {
        QCOMPARE(answered401, 6);
        QCOMPARE(firstBlocked, -1);
    } else {
        QCOMPARE(answered401, checked);
        QCOMPARE(firstBlocked, checked);
        QVERIFY(attacked.logged(QStringLiteral("暂停它的请求")));
    }
}

void TestPasswordAttacks::parallelGuessesGetTheAllowanceOnly()
{
    Attacked attacked({{QStringLiteral("throttle/failures"), QStringLiteral("5")}});
    QVERIFY(attacked.ok);
    // Sixteen connections from one address, each with another guess, all at once.
    constexpr int Connections = 16;
    std::latch start(Connections);
    std::vector<std::future<int>> answers;
    for (int i = 0; i < Connections; ++i) {
        answers.push_back(std::async(std::launch::async, [&, i] {
            start.arrive_and_wait();
            return get(attacked.server, StaffAccount, "127.0.0.1", Staff,
                       QStringLiteral("parallel %1").arg(i))
                .status;
        }));
    }
    int checked = 0, refused = 0;
    for (auto& a : answers) {
        const int status = a.get();
        checked += status == 401 ? 1 : 0;
        refused += status == 429 ? 1 : 0;
    }
    QCOMPARE(checked, 5);
    QCOMPARE(refused, Connections - 5);
    // Blocked now, the right password too; another address is not.
    QCOMPARE(get(attacked.server, StaffAccount, "127.0.0.1", Staff, StaffPassword).status, 429);
    QCOMPARE(get(attacked.server, StaffAccount, "127.0.0.2", Staff, StaffPassword).status, 200);
}

void TestPasswordAttacks::nameGuessedFromManyAddressesSlowsDown()
{
    // Each address guesses once, far below its own allowance; the name fails twice, then its
    // checks are spaced 1 s, 2 s, 4 s ... apart.
    Attacked attacked({{QStringLiteral("throttle/failures"), QStringLiteral("2")}});
    QVERIFY(attacked.ok);
    const TestServer& server = attacked.server;
    QElapsedTimer clock;
    clock.start();
    std::vector<qint64> answeredAt;
    for (int i = 0; i < 5; ++i) {
        const QByteArray source = "127.0.0." + QByteArray::number(10 + i);
        QCOMPARE(
            get(server, StaffAccount, source.constData(), Staff, QStringLiteral("guess %1").arg(i)).status,
            401);
        answeredAt.push_back(clock.elapsed());
    }
    // A check starts no sooner than the spacing after the one before ended: 2 s before the
    // fourth, 4 s before the fifth (less only what the answer took to come back).
    QVERIFY2(answeredAt[3] - answeredAt[2] >= 1700,
             qPrintable(QString::number(answeredAt[3] - answeredAt[2])));
    QVERIFY2(answeredAt[4] - answeredAt[3] >= 3500,
             qPrintable(QString::number(answeredAt[4] - answeredAt[3])));
    QVERIFY(attacked.logged(QStringLiteral("账号“张老师”在 300 秒内密码错误 2 次")));

    // The owner, signing in from a computer of its own, waits the next spacing too (8 s, the
    // longest), and gets in: slowed, never locked out.
    clock.restart();
    QCOMPARE(get(server, StaffAccount, "127.0.0.50", Staff, StaffPassword).status, 200);
    QVERIFY2(clock.elapsed() >= 7000, qPrintable(QString::number(clock.elapsed())));

    // Signed in, the console is answered at once while the next guess waits its 8 s.
    auto guess = std::async(std::launch::async, [&] {
        return get(server, StaffAccount, "127.0.0.20", Staff, QStringLiteral("one more")).status;
    });
    QTest::qWait(200);
    QCOMPARE(get(server, StaffAccount, "127.0.0.50", Staff, StaffPassword).status, 200);
    QVERIFY(guess.wait_for(std::chrono::seconds(0)) != std::future_status::ready);
    QCOMPARE(guess.get(), 401);
}

void TestPasswordAttacks::floodLeavesTheWorkersFree()
{
    // Two workers and one password thread; no address is blocked, so only the checks' own limits
    // hold the flood.
    Attacked attacked({{QStringLiteral("throttle/failures"), QStringLiteral("1000")},
                       {QStringLiteral("server/workerThreads"), QStringLiteral("2")},
                       {QStringLiteral("server/passwordCheckThreads"), QStringLiteral("1")}});
    QVERIFY(attacked.ok);
    const TestServer& server = attacked.server;
    QCOMPARE(get(server, Rows, "127.0.0.1", server.user(), server.password()).status, 200);

    // Unknown names, one each: checked side by side as far as the threads go, none waiting on another.
    constexpr int Flood = 40;
    std::latch sent(Flood);
    std::atomic<int> checked = 0;
    std::atomic<bool> retried = false;
    Answer retry;
    qint64 retryHeldMs = 0;
    QByteArray retrySource;
    std::vector<std::future<Answer>> flood;
    for (int i = 0; i < Flood; ++i) {
        flood.push_back(std::async(std::launch::async, [&, i] {
            const QByteArray source = "127.0.1." + QByteArray::number(1 + i);
            Answer a = get(server, Rows, source.constData(), QStringLiteral("nobody%1").arg(i),
                           QStringLiteral("x"), [&sent] { sent.count_down(); });
            if (a.status == 401)
                ++checked;
            // Told to come back in 2 s, it comes back at once, with the candidate computers' account.
            if (a.status == 503 && !retried.exchange(true)) {
                QElapsedTimer held;
                held.start();
                retry = get(server, Rows, source.constData(), server.user(), server.password());
                retryHeldMs = held.elapsed();
                retrySource = source;
            }
            return a;
        }));
    }
    // Every guess is at the server before the candidate computer asks.
    sent.wait();
    QTest::qWait(100);
    // The candidate computers' account, verified before, is served while the flood's checks
    // wait for the one thread, most of them still to come.
    QCOMPARE(get(server, Rows, "127.0.0.2", server.user(), server.password()).status, 200);
    const int checkedBefore = checked;

    int wrong = 0, busy = 0;
    for (auto& f : flood) {
        const Answer a = f.get();
        if (a.status == 503) {
            ++busy;
            QCOMPARE(a.header("Retry-After"), QByteArray("2"));
        } else {
            QCOMPARE(a.status, 401);
            ++wrong;
        }
    }
    // Sixteen wait for the one thread; the rest are told to come back.
    QVERIFY(busy > 0);
    QVERIFY(wrong >= 16);
    QVERIFY2(checkedBefore * 2 < wrong, qPrintable(QStringLiteral("%1 of %2").arg(checkedBefore).arg(wrong)));
    // The address that came back at once was told so again, when its 2 s were over, whatever its
    // account; afterwards it is served.
    QCOMPARE(retry.status, 503);
    QVERIFY2(retryHeldMs >= 1500, qPrintable(QString::number(retryHeldMs)));
    QCOMPARE(get(server, Rows, retrySource.constData(), server.user(), server.password()).status, 200);
    QCOMPARE(get(server, Rows, "127.0.0.3", server.user(), server.password()).status, 200);
}

QTEST_GUILESS_MAIN(TestPasswordAttacks)
#include "TestPasswordAttacks.moc"
