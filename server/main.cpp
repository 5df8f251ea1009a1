// talentreg-server: the application server of the candidate table.
//   serve (default)              serve the table over HTTPS (or HTTP behind a local proxy)
//   set-password --user NAME     the candidate computers' account; password from stdin
//   add-staff NAME, remove-staff NAME, list-staff   the staff accounts
//   create-demo [--count N]      fill the database with invented candidates
//   import-results FILE.csv      the talent-test results, by exam number
//   import-photos DIR            the candidates' photos, files named by exam number
//   export FILE.csv|FILE.xlsx    every candidate with the results and the score
//   calendar [--store|--clear]   the admission calendar the database holds
//   backup --to FILE             copy the SQLite database consistently while it is in use
#include "base/core/Clock.h"
#include "base/core/Exception.h"
#include "platform/core/Config.h"
#include "server/AccountListener.h"
#include "server/ServerSettings.h"
#include "server/http/HttpServer.h"
#include "server/provider/CandidateProvider.h"
#include "server/security/AccountCommands.h"
#include "server/security/AccountRegistry.h"
#include "server/security/LoginThrottle.h"
#include "server/security/ServerCertificate.h"
#include "server/staff/StaffCommands.h"
#include "server/store/CandidateRow.h"
#include "server/store/CandidateStore.h"
#include "server/store/CandidateStores.h"
#include "server/store/DemoCandidates.h"
#include "server/store/SqliteBackup.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QSysInfo>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <pthread.h>
#include <string>
#include <sys/prctl.h>
#include <thread>

namespace {
constexpr int ExitFailure = 1;
constexpr int ExitUsage = 2;

void print(FILE* to, const QString& line)
{
    std::fputs(line.toLocal8Bit().constData(), to);
    std::fputc('\n', to);
    std::fflush(to);
}

// What a self-signed certificate is made for: loopback always, the listen address, and when
// the server listens on every interface, this computer's addresses and name.
QStringList certificateNames(const QString& listen)
{
    QStringList names;
    const QHostAddress address(listen);
    const bool everywhere =
        address == QHostAddress(QHostAddress::AnyIPv4) || address == QHostAddress(QHostAddress::AnyIPv6);
    if (!everywhere && !address.isLoopback())
        names << address.toString();
    names << QStringLiteral("127.0.0.1") << QStringLiteral("localhost") << QStringLiteral("::1");
    if (everywhere) {
        for (const QHostAddress& a : QNetworkInterface::allAddresses()) {
            if (!a.isLoopback() && !a.isLinkLocal() && a.scopeId().isEmpty())
                names << a.toString();
        }
    }
    if (!address.isLoopback())
        names << QSysInfo::machineHostName();
    return names;
}

ServerCertificate prepareCertificate(const ServerSettings& settings, const QString& listen)
{
    const ServerSettings::TlsFiles files = settings.tlsFiles();
    if (files.selfSigned) {
        const bool haveCertificate = QFileInfo::exists(files.certificate);
        const bool haveKey = QFileInfo::exists(files.privateKey);
        if (!haveCertificate && !haveKey) {
            ServerCertificate::createSelfSigned(files.certificate, files.privateKey,
                                                certificateNames(listen));
            print(stdout,
                  QStringLiteral("talentreg-server：已生成自签名证书 %1 和私钥 %2（私钥仅所有者可读）")
                      .arg(files.certificate, files.privateKey));
        } else if (haveCertificate != haveKey) {
            throw Exception(
                QStringLiteral(
                    "找到了 %1 却没有 %2：删除前者以重新生成自签名证书，或在 %3 和 %4 中指定证书和私钥")
                    .arg(haveCertificate ? files.certificate : files.privateKey,
                         haveCertificate ? files.privateKey : files.certificate,
                         ServerSettings::keyName(ServerSettings::TlsCertificate),
                         ServerSettings::keyName(ServerSettings::TlsPrivateKey)));
        }
    }
    ServerCertificate certificate = ServerCertificate::load(files.certificate, files.privateKey);

    constexpr auto othersMay = QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther;
    if (QFile::permissions(files.privateKey) & othersMay)
        print(stdout,
              QStringLiteral(
                  "talentreg-server：警告：私钥文件 %1 其他用户也能读取，请改为仅所有者可读（chmod 600）")
                  .arg(files.privateKey));
    const QDateTime now = Clock::currentDateTimeUtc();
    const QString until = certificate.notAfter().toLocalTime().toString(QStringLiteral("yyyy-MM-dd"));
    if (certificate.notAfter() < now)
        print(stdout, QStringLiteral("talentreg-server：警告：证书已于 %1 过期").arg(until));
    else if (certificate.notAfter() < now.addDays(30))
        print(stdout, QStringLiteral("talentreg-server：警告：证书将于 %1 过期").arg(until));
    if (certificate.notBefore() > now)
        print(stdout, QStringLiteral("talentreg-server：警告：证书要到 %1 才生效")
                          .arg(certificate.notBefore().toLocalTime().toString(QStringLiteral("yyyy-MM-dd"))));

    const QString fingerprint = certificate.fingerprint();
    print(stdout, QStringLiteral("talentreg-server：TLS 证书 %1（适用于 %2），有效期至 %3")
                      .arg(files.certificate, certificate.names().join(QStringLiteral("、")), until));
    print(stdout, QStringLiteral("talentreg-server：证书 SHA-256 指纹：%1").arg(fingerprint));
    print(stdout,
          QStringLiteral("talentreg-server：客户端设置：%1=true，%2=%3（或在 %4 中指定签发此证书的 CA 文件）")
              .arg(Config::keyName(Config::ServerUseTls), Config::keyName(Config::ServerFingerprint),
                   fingerprint, Config::keyName(Config::ServerCaFile)));
    return certificate;
}

// The settings name the database: without them a command would work on a stray one.
void requireSettingsFile(const ServerSettings& settings)
{
    if (!QFileInfo::exists(settings.fileName()))
        throw Exception(
            QStringLiteral("配置文件 %1 不存在：先写好它（见 docs/administration.md），或用 --config 指定")
                .arg(settings.fileName()));
}

int serve(ServerSettings& settings)
{
    requireSettingsFile(settings);
    const QString address = settings.listenAddress();
    const quint16 port = settings.port();
    const QString database = CandidateStores::describe(settings);
    const std::size_t maxBody = settings.maxBodyBytes();
    const std::size_t maxStaffBody = settings.staffMaxBodyBytes();
    const ProviderRules rules = settings.rules();
    const bool tls = settings.tlsEnabled();
    const LoginThrottle::Policy throttlePolicy = settings.throttlePolicy();
    const bool forwardedFor = settings.throttleForwardedFor();
    const HttpServer::Limits limits = settings.httpLimits();

    const std::unique_ptr<CandidateStore> store = CandidateStores::open(settings);
    for (const QString& line : AccountCommands::adoptSettingsAccount(*store, settings))
        print(stdout, line);
    AccountRegistry accounts(*store);
    CandidateProvider provider(*store, rules);
    LoginThrottle throttle(throttlePolicy);
    throttle.setLog([](const QString& line) { print(stderr, line); });
    AccountListener listener(*store, provider, accounts, maxBody, maxStaffBody,
                             settings.passwordCheckThreads());
    listener.setThrottle(&throttle, forwardedFor);

    std::optional<ServerCertificate> certificate;
    if (tls)
        certificate = prepareCertificate(settings, address);
    else
        print(stdout, QStringLiteral("talentreg-server：警告：%1=false，账号和考生信息以明文传输；"
                                     "只应在本机由 TLS 终结代理转发时这样设置")
                          .arg(ServerSettings::keyName(ServerSettings::TlsEnabled)));
    // Signals go to one waiting thread, which stops the server gracefully; every thread started
    // from here on inherits the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    HttpServer http(listener.handler(), certificate ? &*certificate : nullptr, limits);
    // A peer that hangs up mid-answer must not end the process: TLS writes go through write(2).
    std::signal(SIGPIPE, SIG_IGN);

    const quint16 bound = http.bind(address.toStdString(), port);
    print(stdout, QStringLiteral("talentreg-server 已启动：地址 %1，端口 %2，数据库 %3")
                      .arg(address)
                      .arg(bound)
                      .arg(database));

    std::thread waiter([&] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        http.stop();
    });
    const bool ok = http.run();
    // The password checks answer into the server's loop: they end before it goes.
    listener.stop();
    if (waiter.joinable()) {
        // Wake the waiter when the server ended for another reason.
        pthread_kill(waiter.native_handle(), SIGTERM);
        waiter.join();
    }
    if (!ok)
        throw Exception(QStringLiteral("监听 %1:%2 时出错").arg(address).arg(bound));
    print(stdout, QStringLiteral("talentreg-server 已停止"));
    return 0;
}

// The accounts live in the database, which is created here when it is the first command run.
int accountCommand(const ServerSettings& settings, const QString& command, const QString& name)
{
    requireSettingsFile(settings);
    const std::unique_ptr<CandidateStore> store = CandidateStores::open(settings);
    if (command == QLatin1String("set-password"))
        print(stdout, AccountCommands::setPassword(*store, name));
    else if (command == QLatin1String("add-staff"))
        print(stdout, AccountCommands::addStaff(*store, name));
    else if (command == QLatin1String("remove-staff"))
        print(stdout, AccountCommands::removeStaff(*store, name));
    else
        print(stdout, AccountCommands::listStaff(*store));
    return 0;
}

int createDemo(ServerSettings& settings, int count, bool force)
{
    const QString database = CandidateStores::describe(settings);
    const std::unique_ptr<CandidateStore> store = CandidateStores::open(settings);
    if (!force && !store->isEmpty())
        throw Exception(QStringLiteral("数据库 %1 中已有考生记录；要覆盖请加 --force").arg(database));
    DemoCandidates demo(count);
    store->replaceAll([&demo](CandidateRow& row, Picture& photo) { return demo.next(row, photo); });
    print(stdout, QStringLiteral("已在 %1 中创建 %2 名演示考生").arg(database).arg(count));
    return 0;
}

// The staff commands work on the table the server serves; an empty new one would only hide a
// wrong --config.
std::unique_ptr<CandidateStore> openExistingStore(const ServerSettings& settings)
{
    if (settings.databaseBackend() == ServerSettings::Backend::Sqlite) {
        const QString database = settings.databasePath();
        if (!QFileInfo::exists(database))
            throw Exception(
                QStringLiteral("数据库 %1 不存在：请检查 --config 和其中的 server/database").arg(database));
    }
    return CandidateStores::open(settings);
}

int staffCommand(const ServerSettings& settings, const QString& command, const QString& path)
{
    const std::unique_ptr<CandidateStore> store = openExistingStore(settings);
    if (command == QLatin1String("import-results"))
        print(stdout, StaffCommands::importResults(*store, path));
    else if (command == QLatin1String("import-photos"))
        print(stdout, StaffCommands::importPhotos(*store, path));
    else
        print(stdout, StaffCommands::exportTo(*store, path));
    return 0;
}

int calendarCommand(const ServerSettings& settings, StaffCommands::CalendarAction action)
{
    const std::unique_ptr<CandidateStore> store = openExistingStore(settings);
    print(stdout, StaffCommands::calendar(*store, settings, action));
    return 0;
}

int backup(const ServerSettings& settings, const QString& to)
{
    if (settings.databaseBackend() == ServerSettings::Backend::Postgresql)
        throw Exception(QStringLiteral("backup 只备份 SQLite 数据库；PostgreSQL 数据库请用 pg_dump 备份"
                                       "（见 docs/administration.md）"));
    const QString database = settings.databasePath();
    const QString target = QFileInfo(to).absoluteFilePath();
    const SqliteBackup::Summary summary = SqliteBackup::run(database, target);
    print(stdout, QStringLiteral("已将数据库 %1 备份到 %2：%3 名考生，%4 张照片")
                      .arg(database, target)
                      .arg(summary.candidates)
                      .arg(summary.photos));
    return 0;
}
} // namespace

int main(int argc, char* argv[])
{
    // A core dump would hold identity numbers and the account's hash: none is written, and no
    // other process of the same user may read this one's memory.
    prctl(PR_SET_DUMPABLE, 0);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("talentreg-server"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("霁川中学特长生报名系统的应用服务器"));
    parser.addHelpOption();
    parser.addPositionalArgument(
        QStringLiteral("command"),
        QStringLiteral("serve（默认）、set-password、add-staff、remove-staff、list-staff、"
                       "create-demo、import-results、import-photos、export、calendar 或 backup"),
        QStringLiteral("[command]"));
    parser.addPositionalArgument(
        QStringLiteral("operand"),
        QStringLiteral("import-results：CSV 文件；export：CSV 或 XLSX 文件；import-photos：照片文件夹；"
                       "add-staff、remove-staff：教职员账号的用户名"),
        QStringLiteral("[operand]"));
    const QCommandLineOption config(QStringLiteral("config"),
                                    QStringLiteral("配置文件（默认 ./talentreg-server.ini）"),
                                    QStringLiteral("PATH"), ServerSettings::defaultFileName());
    const QCommandLineOption user(QStringLiteral("user"), QStringLiteral("set-password：账号的用户名"),
                                  QStringLiteral("NAME"));
    const QCommandLineOption count(QStringLiteral("count"),
                                   QStringLiteral("create-demo：考生人数（默认 36）"), QStringLiteral("N"),
                                   QStringLiteral("36"));
    const QCommandLineOption force(QStringLiteral("force"),
                                   QStringLiteral("create-demo：覆盖已有的考生记录"));
    const QCommandLineOption to(QStringLiteral("to"), QStringLiteral("backup：备份文件（不能已存在）"),
                                QStringLiteral("FILE"));
    const QCommandLineOption storeCalendar(QStringLiteral("store"),
                                           QStringLiteral("calendar：把配置文件中的四个日期存入数据库"));
    const QCommandLineOption clearCalendar(QStringLiteral("clear"),
                                           QStringLiteral("calendar：删除数据库中的日程"));
    parser.addOptions({config, user, count, force, to, storeCalendar, clearCalendar});
    parser.process(app);

    const QStringList args = parser.positionalArguments();
    const QString command = args.value(0, QStringLiteral("serve"));
    const bool takesPath = command == QLatin1String("import-results") ||
                           command == QLatin1String("import-photos") || command == QLatin1String("export");
    const bool takesName = command == QLatin1String("add-staff") || command == QLatin1String("remove-staff");
    const bool takesOperand = takesPath || takesName;
    if (args.size() > (takesOperand ? 2 : 1)) {
        print(stderr,
              QStringLiteral("talentreg-server：多余的参数 %1").arg(args.value(takesOperand ? 2 : 1)));
        return ExitUsage;
    }
    if (takesOperand && args.size() < 2) {
        const QString what = takesName                                   ? QStringLiteral("用户名")
                             : command == QLatin1String("import-photos") ? QStringLiteral("文件夹")
                             : command == QLatin1String("export") ? QStringLiteral("CSV 或 XLSX 文件")
                                                                  : QStringLiteral("CSV 文件");
        print(stderr, QStringLiteral("talentreg-server：%1 需要一个%2").arg(command, what));
        return ExitUsage;
    }

    try {
        ServerSettings settings(QFileInfo(parser.value(config)).absoluteFilePath());
        if (command == QLatin1String("serve"))
            return serve(settings);
        if (command == QLatin1String("set-password")) {
            if (!parser.isSet(user)) {
                print(stderr, QStringLiteral("talentreg-server：set-password 需要 --user NAME"));
                return ExitUsage;
            }
            return accountCommand(settings, command, parser.value(user));
        }
        if (takesName || command == QLatin1String("list-staff"))
            return accountCommand(settings, command, args.value(1));
        if (command == QLatin1String("calendar")) {
            if (parser.isSet(storeCalendar) && parser.isSet(clearCalendar)) {
                print(stderr, QStringLiteral("talentreg-server：--store 和 --clear 只能选一个"));
                return ExitUsage;
            }
            return calendarCommand(settings,
                                   parser.isSet(storeCalendar)   ? StaffCommands::CalendarAction::Store
                                   : parser.isSet(clearCalendar) ? StaffCommands::CalendarAction::Clear
                                                                 : StaffCommands::CalendarAction::Show);
        }
        if (command == QLatin1String("create-demo")) {
            bool ok = false;
            const int n = parser.value(count).toInt(&ok);
            if (!ok || n < 1 || n > 999999) {
                print(stderr, QStringLiteral("talentreg-server：--count 需要 1 到 999999 之间的整数"));
                return ExitUsage;
            }
            return createDemo(settings, n, parser.isSet(force));
        }
        if (takesPath)
            return staffCommand(settings, command, args.value(1));
        if (command == QLatin1String("backup")) {
            if (parser.value(to).isEmpty()) {
                print(stderr, QStringLiteral("talentreg-server：backup 需要 --to FILE"));
                return ExitUsage;
            }
            return backup(settings, parser.value(to));
        }
        print(stderr,
              QStringLiteral(
                  "talentreg-server：未知的命令 %1（可用：serve、set-password、add-staff、remove-staff、"
                  "list-staff、create-demo、import-results、import-photos、export、calendar、backup）")
                  .arg(command));
        return ExitUsage;
    } catch (const Exception& e) {
        print(stderr, QStringLiteral("talentreg-server：%1").arg(e.message()));
    } catch (const std::exception& e) {
        print(stderr, QStringLiteral("talentreg-server：%1").arg(QString::fromLocal8Bit(e.what())));
    }
    return ExitFailure;
}
