// talentreg-server: the application server of the candidate table.
//   serve (default)              serve the table over HTTPS (or HTTP behind a local proxy)
//   set-password --user NAME     the candidate computers' account; password from stdin
//   add-staff NAME [--admin], remove-staff NAME, list-staff, grant-admin NAME,
//   revoke-admin NAME                                 the staff accounts
//   create-demo [--count N]      fill the database with invented candidates
//   import-results FILE.csv|FILE.xlsx   the talent-test results, by exam number
//   import-photos DIR            the candidates' photos, files named by exam number
//   export FILE.csv|FILE.xlsx    every candidate with the results and the score
//   calendar [--store|--clear]   the admission calendar the database holds
//   backup --to FILE             copy the SQLite database consistently while it is in use
//   erase-personal-data WHO      after the admission, erase the personal data of the candidates named
#include "base/core/Clock.h"
#include "base/core/Exception.h"
#include "base/net/ConnectionSettings.h"
#include "server/AccountListener.h"
#include "server/ServerSettings.h"
#include "server/http/HttpServer.h"
#include "server/provider/CandidateProvider.h"
#include "server/security/AccountCommands.h"
#include "server/security/AccountRegistry.h"
#include "server/security/LoginThrottle.h"
#include "server/security/ServerCertificate.h"
#include "server/staff/FreedMemory.h"
#include "server/staff/StaffCommands.h"
#include "server/store/CandidateRow.h"
#include "server/store/CandidateStore.h"
#include "server/store/CandidateStores.h"
#include "server/store/DemoCandidates.h"
#include "server/store/SqliteBackup.h"
#include "server/web/WebFront.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QRegularExpression>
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
// Exit codes as the help states them: 0 for success, ExitFailure when a command throws, ExitUsage
// for a command line refused before any work is done.
constexpr int ExitFailure = 1;
constexpr int ExitUsage = 2;

// Where the package puts the documents the messages point at (debian/talentreg-server.docs).
QString installedDoc(const QString& name)
{
    // Plain concatenation onto a fixed directory, so name must be a bare file name such as the
    // administration guide's.
    return QStringLiteral("/usr/share/doc/talentreg-server/") + name;
}

// Converts to the locale's 8-bit encoding, adds a newline and flushes at once, so lines from the
// signal thread, the throttle's log and the main thread each reach the stream whole and without
// delay.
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
    // Order only affects display: a specific non-loopback listen address first, then the three
    // loopback names, then interface addresses, then the host name.
    QStringList names;
    const QHostAddress address(listen);
    // Either wildcard, IPv4 or IPv6, counts as listening on every interface.
    const bool everywhere =
        address == QHostAddress(QHostAddress::AnyIPv4) || address == QHostAddress(QHostAddress::AnyIPv6);
    if (!everywhere && !address.isLoopback())
        names << address.toString();
    names << QStringLiteral("127.0.0.1") << QStringLiteral("localhost") << QStringLiteral("::1");
    if (everywhere) {
        for (const QHostAddress& a : QNetworkInterface::allAddresses()) {
            // Loopback addresses are already listed; link-local addresses and any address carrying
            // a scope id are left out.
            if (!a.isLoopback() && !a.isLinkLocal() && a.scopeId().isEmpty())
                names << a.toString();
        }
    }
    // The host name is added for any non-loopback listen address, the wildcard included, so a
    // client that connects by this computer's name is covered too.
    if (!address.isLoopback())
        names << QSysInfo::machineHostName();
    return names;
}

// A self-signed pair of the server's own, made on the first start when the settings name none.
void makeSelfSignedIfMissing(const ServerSettings::TlsFiles& files, const QString& listen,
                             const QString& what)
{
    // Only a pair the server owns is ever generated; files named in the settings are left to
    // readCertificate to load or fail on.
    if (!files.selfSigned)
        return;
    const bool haveCertificate = QFileInfo::exists(files.certificate);
    const bool haveKey = QFileInfo::exists(files.privateKey);
    // Both missing means a first start and a new pair is made; both present means nothing to do;
    // exactly one present is refused rather than overwritten, and the message names the file to
    // delete and the two settings that name a pair instead.
    if (!haveCertificate && !haveKey) {
        ServerCertificate::createSelfSigned(files.certificate, files.privateKey, certificateNames(listen));
        print(stdout,
              QStringLiteral("talentreg-server：已为%1生成自签名证书 %2 和私钥 %3（私钥仅所有者可读）")
                  .arg(what, files.certificate, files.privateKey));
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

// The certificate a listener serves, read from its files, with a warning for a key others can read
// and for dates that make it useless soon. At the start and again on SIGHUP.
ServerCertificate readCertificate(const ServerSettings::TlsFiles& files)
{
    // Whatever load throws propagates: at start it ends serve, and on SIGHUP reloadCertificate
    // catches an Exception and keeps the certificate in use.
    ServerCertificate certificate = ServerCertificate::load(files.certificate, files.privateKey);

    // Any group or other read or write bit triggers the warning; the key is still used.
    constexpr auto othersMay = QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther;
    if (QFile::permissions(files.privateKey) & othersMay)
        print(stdout,
              QStringLiteral(
                  "talentreg-server：警告：私钥文件 %1 其他用户也能读取，请改为仅所有者可读（chmod 600）")
                  .arg(files.privateKey));
    // Dates are compared in UTC and shown as a local calendar day. Example: a certificate ending
    // in 20 days is not yet expired but is before now plus 30 days, so only the "expires soon"
    // warning prints; an expired one gets only the "expired" warning, since the two are exclusive.
    const QDateTime now = Clock::currentDateTimeUtc();
    const QString until = certificate.notAfter().toLocalTime().toString(QStringLiteral("yyyy-MM-dd"));
    if (certificate.notAfter() < now)
        print(stdout, QStringLiteral("talentreg-server：警告：证书已于 %1 过期").arg(until));
    else if (certificate.notAfter() < now.addDays(30))
        print(stdout, QStringLiteral("talentreg-server：警告：证书将于 %1 过期").arg(until));
    // Checked independently of the expiry warnings, so a certificate can get both kinds.
    if (certificate.notBefore() > now)
        print(stdout, QStringLiteral("talentreg-server：警告：证书要到 %1 才生效")
                          .arg(certificate.notBefore().toLocalTime().toString(QStringLiteral("yyyy-MM-dd"))));

    return certificate;
}

ServerCertificate loadCertificate(const ServerSettings::TlsFiles& files, const QString& listen,
                                  const QString& what)
{
    // Generation comes first, so a first start reads back the pair it has just written.
    makeSelfSignedIfMissing(files, listen, what);
    return readCertificate(files);
}

// On SIGHUP: the listener's certificate files read again (a renewal by certbot or dehydrated) and
// used for the connections that come next; on any failure the one in use stays.
void reloadCertificate(HttpServer& http, const ServerSettings::TlsFiles& files, const QString& what)
{
    // A false from setCertificate is turned into an Exception, so it and any failure in reading
    // take the same path: a line on stderr and the old certificate kept.
    try {
        const ServerCertificate certificate = readCertificate(files);
        if (!http.setCertificate(certificate))
            throw Exception(QStringLiteral("无法用它建立 TLS"));
        print(stdout,
              QStringLiteral(
                  "talentreg-server：已重新读取%1的证书 %2（适用于 %3），有效期至 %4，SHA-256 指纹：%5")
                  .arg(what, files.certificate, certificate.names().join(QStringLiteral("、")),
                       certificate.notAfter().toLocalTime().toString(QStringLiteral("yyyy-MM-dd")),
                       certificate.fingerprint()));
    } catch (const Exception& e) {
        print(stderr, QStringLiteral("talentreg-server：重新读取%1的证书 %2 失败，继续使用原来的证书：%3")
                          .arg(what, files.certificate, e.message()));
    }
}

// Listener names put into the messages so that the computers' and the web front's certificates are
// told apart.
const QString ComputersListener = QStringLiteral("考生电脑的连接");
const QString WebListener = QStringLiteral("网上报名");

// For the computers' listener: loads or generates its certificate, then prints its names, expiry,
// SHA-256 fingerprint and the client setting names, which are what a candidate computer is
// configured with to accept this certificate or its CA.
ServerCertificate prepareCertificate(const ServerSettings& settings, const QString& listen)
{
    const ServerSettings::TlsFiles files = settings.tlsFiles();
    ServerCertificate certificate = loadCertificate(files, listen, ComputersListener);
    const QString until = certificate.notAfter().toLocalTime().toString(QStringLiteral("yyyy-MM-dd"));
    const QString fingerprint = certificate.fingerprint();
    print(stdout, QStringLiteral("talentreg-server：TLS 证书 %1（适用于 %2），有效期至 %3")
                      .arg(files.certificate, certificate.names().join(QStringLiteral("、")), until));
    print(stdout, QStringLiteral("talentreg-server：证书 SHA-256 指纹：%1").arg(fingerprint));
    print(stdout,
          QStringLiteral("talentreg-server：客户端设置：%1=true，%2=%3（或在 %4 中指定签发此证书的 CA 文件）")
              .arg(ConnectionSettings::name(ConnectionSettings::UseTls),
                   ConnectionSettings::name(ConnectionSettings::Fingerprint), fingerprint,
                   ConnectionSettings::name(ConnectionSettings::CaFile)));
    return certificate;
}

// The settings name the database: without them a command would work on a stray one.
void requireSettingsFile(const ServerSettings& settings)
{
    // Only existence is checked; the message names the file and points at the administration
    // guide.
    if (!QFileInfo::exists(settings.fileName()))
        throw Exception(QStringLiteral("配置文件 %1 不存在：先写好它（见 %2），或用 --config 指定")
                            .arg(settings.fileName(), installedDoc(QStringLiteral("administration.md"))));
}

int serve(ServerSettings& settings)
{
    // Every setting serve needs is read into locals before the store is opened or any thread
    // starts.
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
    const WebSettings web = settings.web();

    // Declared before every object built on it, so the store is destroyed last, after the
    // listeners, the provider and the registry that use it.
    const std::unique_ptr<CandidateStore> store = CandidateStores::open(settings);
    // Each line the account adoption reports is printed before anything listens.
    for (const QString& line : AccountCommands::adoptSettingsAccount(*store, settings))
        print(stdout, line);
    AccountRegistry accounts(*store);
    CandidateProvider provider(*store, rules);
    LoginThrottle throttle(throttlePolicy);
    throttle.setLog([](const QString& line) { print(stderr, line); });
    // The listener keeps a pointer to the throttle, which is declared earlier and so outlives it.
    AccountListener listener(*store, provider, accounts, maxBody, maxStaffBody,
                             settings.passwordCheckThreads());
    listener.setThrottle(&throttle, forwardedFor);
    // The candidate web front: its own listener, always HTTPS, serving its pages and nothing else.
    std::unique_ptr<WebFront> webFront;
    std::optional<ServerCertificate> webCertificate;
    const QDir own(settings.selfSignedDirectory());
    // With no certificate file in the web settings, the web front uses its own pair in the
    // self-signed directory and may generate it; with one, both files come from the settings and
    // nothing is generated. Computed even when the web front is disabled, but only used when it is
    // enabled.
    const ServerSettings::TlsFiles webFiles =
        web.certificateFile.isEmpty()
            ? ServerSettings::TlsFiles{own.filePath(QStringLiteral("talentreg-web.crt")),
                                       own.filePath(QStringLiteral("talentreg-web.key")), true}
            : ServerSettings::TlsFiles{web.certificateFile, web.keyFile, false};
    // The web front exists only when enabled; webFront then also decides whether its HttpServer is
    // started below.
    if (web.enabled) {
        webFront = std::make_unique<WebFront>(provider, *store, web);
        webCertificate = loadCertificate(webFiles, web.listen, WebListener);
        print(stdout, QStringLiteral("talentreg-server：网上报名的证书 %1（适用于 %2）")
                          .arg(webFiles.certificate, webCertificate->names().join(QStringLiteral("、"))));
    }

    std::optional<ServerCertificate> certificate;
    // Kept for SIGHUP; used only when certificate holds a value, that is with TLS on.
    const ServerSettings::TlsFiles computerFiles = settings.tlsFiles();
    if (tls)
        certificate = prepareCertificate(settings, address);
    else
        print(stdout, QStringLiteral("talentreg-server：警告：%1=false，账号和考生信息以明文传输；"
                                     "只应在本机由 TLS 终结代理转发时这样设置")
                          .arg(ServerSettings::keyName(ServerSettings::TlsEnabled)));
    // Signals go to one waiting thread, which stops the server gracefully (SIGTERM, SIGINT) or reads
    // the certificates again (SIGHUP); every thread started from here on inherits the mask.
    sigset_t handled;
    // sigwait collects only blocked signals; these three are blocked before HttpServer is
    // constructed and before any std::thread below is started, so none of those threads takes them
    // with default handling, which would end the process.
    sigemptyset(&handled);
    sigaddset(&handled, SIGTERM);
    sigaddset(&handled, SIGINT);
    sigaddset(&handled, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &handled, nullptr);
    // A null certificate pointer makes this listener plain; certificate lives in serve's frame
    // until after run has returned.
    HttpServer http(listener.handler(), certificate ? &*certificate : nullptr, limits);
    // A peer that hangs up mid-answer must not end the process: TLS writes go through write(2).
    std::signal(SIGPIPE, SIG_IGN);

    // The start line reports the port bind returns, not the configured one.
    const quint16 bound = http.bind(address.toStdString(), port);
    std::unique_ptr<HttpServer> webHttp;
    QString webLine;
    if (webFront) {
        webHttp = std::make_unique<HttpServer>(*webFront, &*webCertificate, limits);
        const quint16 webBound = webHttp->bind(web.listen.toStdString(), web.port);
        const QString host =
            web.listen.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(web.listen) : web.listen;
        webLine = QStringLiteral("，网上报名 https://%1:%2/").arg(host).arg(webBound);
    }
    print(stdout, QStringLiteral("talentreg-server 已启动：地址 %1，端口 %2，数据库 %3%4")
                      .arg(address)
                      .arg(bound)
                      .arg(database, webLine));

    // The loop continues only on SIGHUP, each time reloading the certificates of the listeners
    // that have one; SIGTERM, SIGINT or a failing sigwait leaves it and stops both servers.
    std::thread waiter([&] {
        int signal = 0;
        while (sigwait(&handled, &signal) == 0 && signal == SIGHUP) {
            // certificate is empty when TLS is off; the web listener, when it exists, always has
            // one.
            if (certificate)
                reloadCertificate(http, computerFiles, ComputersListener);
            if (webHttp)
                reloadCertificate(*webHttp, webFiles, WebListener);
        }
        http.stop();
        if (webHttp)
            webHttp->stop();
    });
    // Written by webRunner and read only after join, so no synchronisation is needed beyond the
    // join.
    bool webOk = true;
    std::thread webRunner;
    if (webHttp)
        webRunner = std::thread([&] {
            webOk = webHttp->run();
            // One listener failing ends the other: a half-served school is worse than a restart.
            if (!webOk)
                http.stop();
        });
    // Blocks until stop is called by the waiter or webRunner, or until the listener fails; false
    // is reported as a listening error below.
    const bool ok = http.run();
    // Also covers the case where the computers' listener ended first and the web one is still
    // running.
    if (webHttp) {
        webHttp->stop();
        webRunner.join();
    }
    // The password checks answer into the server's loop: they end before it goes.
    listener.stop();
    // The waiter has not been joined yet; SIGTERM sent to its thread, where it is blocked, is
    // taken by its sigwait and ends the loop.
    if (waiter.joinable()) {
        // Wake the waiter when the server ended for another reason.
        pthread_kill(waiter.native_handle(), SIGTERM);
        waiter.join();
    }
    // Errors are thrown only after every thread has been joined and the listener stopped, so
    // nothing is left running when the exception reaches main.
    if (!ok)
        throw Exception(QStringLiteral("监听 %1:%2 时出错").arg(address).arg(bound));
    if (!webOk)
        throw Exception(QStringLiteral("网上报名的监听 %1:%2 出错").arg(web.listen).arg(web.port));
    print(stdout, QStringLiteral("talentreg-server 已停止"));
    return 0;
}

// The accounts live in the database, which is created here when it is the first command run.
int accountCommand(const ServerSettings& settings, const QString& command, const QString& name,
                   bool admin = false)
{
    // The database is opened only once the settings file is known to exist.
    requireSettingsFile(settings);
    const std::unique_ptr<CandidateStore> store = CandidateStores::open(settings);
    // The last else is list-staff: main sends only set-password, list-staff and the four name
    // commands here.
    if (command == QLatin1String("set-password"))
        print(stdout, AccountCommands::setPassword(*store, name));
    else if (command == QLatin1String("add-staff"))
        print(stdout, AccountCommands::addStaff(*store, name, admin));
    else if (command == QLatin1String("grant-admin") || command == QLatin1String("revoke-admin"))
        print(stdout, AccountCommands::setAdmin(*store, name, command == QLatin1String("grant-admin")));
    else if (command == QLatin1String("remove-staff"))
        print(stdout, AccountCommands::removeStaff(*store, name));
    else
        print(stdout, AccountCommands::listStaff(*store));
    return 0;
}

// Unlike the account and staff commands, this one does not require the settings file to exist.
int createDemo(ServerSettings& settings, int count, bool force)
{
    const QString database = CandidateStores::describe(settings);
    const std::unique_ptr<CandidateStore> store = CandidateStores::open(settings);
    // An empty store is filled without --force; a store that has rows only with it.
    if (!force && !store->isEmpty())
        throw Exception(QStringLiteral("数据库 %1 中已有考生记录；要覆盖请加 --force").arg(database));
    DemoCandidates demo(count);
    // replaceAll draws each row and photo from demo.next through the callback.
    store->replaceAll([&demo](CandidateRow& row, Picture& photo) { return demo.next(row, photo); });
    print(stdout, QStringLiteral("已在 %1 中创建 %2 名演示考生").arg(database).arg(count));
    return 0;
}

// The staff commands work on the table the server serves; an empty new one would only hide a
// wrong --config.
std::unique_ptr<CandidateStore> openExistingStore(const ServerSettings& settings)
{
    // Only the SQLite backend has a file to check here; other backends go straight to
    // CandidateStores::open.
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
    // The last else is export: erase-personal-data, though also a path command, is dispatched in
    // main before staffCommand is reached.
    const std::unique_ptr<CandidateStore> store = openExistingStore(settings);
    // The result import takes the maximum score from the provider rules of the same settings.
    if (command == QLatin1String("import-results"))
        print(stdout, StaffCommands::importResults(*store, path, settings.rules().maxScoreTenths));
    else if (command == QLatin1String("import-photos"))
        print(stdout, StaffCommands::importPhotos(*store, path));
    else
        print(stdout, StaffCommands::exportTo(*store, path));
    return 0;
}

int eraseCommand(const ServerSettings& settings, const QString& scope, const QString& token)
{
    // scope is the operand as typed; token is empty when --confirm was not given.
    const std::unique_ptr<CandidateStore> store = openExistingStore(settings);
    print(stdout, StaffCommands::erasePersonalData(*store, settings, scope, token));
    return 0;
}

int calendarCommand(const ServerSettings& settings, StaffCommands::CalendarAction action)
{
    // Exactly one of Show, Store or Clear, since main refuses --store with --clear.
    const std::unique_ptr<CandidateStore> store = openExistingStore(settings);
    print(stdout, StaffCommands::calendar(*store, settings, action));
    return 0;
}

int backup(const ServerSettings& settings, const QString& to)
{
    // Refused for PostgreSQL before anything is opened, with a pointer to the administration
    // guide.
    if (settings.databaseBackend() == ServerSettings::Backend::Postgresql)
        throw Exception(QStringLiteral("backup 只备份 SQLite 数据库；PostgreSQL 数据库请用 pg_dump 备份"
                                       "（见 %1）")
                            .arg(installedDoc(QStringLiteral("administration.md"))));
    const QString database = settings.databasePath();
    // The target is made absolute against the current directory, so the printed path is
    // unambiguous.
    const QString target = QFileInfo(to).absoluteFilePath();
    // The counts of candidates and photos printed come from the summary of this run.
    const SqliteBackup::Summary summary = SqliteBackup::run(database, target);
    print(stdout, QStringLiteral("已将数据库 %1 备份到 %2：%3 名考生，%4 张照片")
                      .arg(database, target)
                      .arg(summary.candidates)
                      .arg(summary.photos));
    return 0;
}

// The commands as the help lists them; the man page and docs/server.md say the same.
struct CommandUsage
{
    // Plain C strings: synopsis is read as Latin-1 by QLatin1String, what as UTF-8 by
    // QString::fromUtf8.
    const char* name;
    const char* synopsis;
    const char* what;
};
// Serves both the help's list of commands and the list of known names in the unknown-command
// message.
const CommandUsage Commands[] = {
    {"serve", "[serve]", "（默认）提供考生表，直到收到 SIGTERM 或 SIGINT；收到 SIGHUP 时重新读取证书"},
    {"set-password", "set-password --user NAME", "设置考生电脑使用的账号，密码从标准输入读取"},
    {"add-staff", "add-staff NAME [--admin]", "添加教职员账号（--admin：管理员），密码从标准输入读取"},
    {"remove-staff", "remove-staff NAME", "删除教职员账号"},
    {"grant-admin", "grant-admin NAME", "让教职员账号成为管理员（可在管理端管理账号）"},
    {"revoke-admin", "revoke-admin NAME", "取消教职员账号的管理员身份"},
    {"list-staff", "list-staff", "列出账号及其设置时间"},
    {"create-demo", "create-demo [--count N] [--force]", "用虚构的考生填充数据库"},
    {"import-results", "import-results FILE.csv|FILE.xlsx", "按中考准考证号导入专业测试结果"},
    {"import-photos", "import-photos DIR", "导入考生照片（文件以中考准考证号命名）"},
    {"export", "export FILE.csv|FILE.xlsx", "导出全部考生及其测试结果和中考成绩"},
    {"calendar", "calendar [--store|--clear]", "显示数据库中的报名日程，或存入、删除它"},
    {"backup", "backup --to FILE", "在服务器运行时一致地备份 SQLite 数据库"},
    {"erase-personal-data", "erase-personal-data not-passed|all|FILE [--confirm CODE]",
     "招生结束后清除考生的个人信息（不合格或无结果的、全部、或名单上的考生）；不带 --confirm 时只预览"},
};

QString usage(const QList<QCommandLineOption>& options)
{
    // Pads every left cell to the widest left cell among its own rows, so commands and options
    // each line up in a column of their own. Example: lefts 8 and 12 characters wide both print in
    // a 12-wide column, after two spaces and before two more.
    const auto column = [](QStringList& lines, const QList<std::pair<QString, QString>>& rows) {
        qsizetype width = 0;
        for (const auto& [left, right] : rows)
            width = std::max(width, left.size());
        for (const auto& [left, right] : rows)
            lines << QStringLiteral("  %1  %2").arg(left.leftJustified(width), right);
    };
    QStringList lines{QStringLiteral("用法：talentreg-server [命令] [选项]"),
                      QStringLiteral("霁川中学特长生报名系统的应用服务器。"), QString(),
                      QStringLiteral("命令：")};
    QList<std::pair<QString, QString>> commands;
    for (const CommandUsage& c : Commands)
        commands.append({QLatin1String(c.synopsis), QString::fromUtf8(c.what)});
    column(lines, commands);
    lines << QString() << QStringLiteral("选项：");
    QList<std::pair<QString, QString>> rows;
    for (const QCommandLineOption& o : options) {
        QStringList names;
        for (const QString& n : o.names())
            names << (n.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + n;
        // Only options that take a value show its name, after a space, e.g. "--config PATH".
        const QString value = o.valueName().isEmpty() ? QString() : QLatin1Char(' ') + o.valueName();
        rows.append({names.join(QStringLiteral(", ")) + value, o.description()});
    }
    column(lines, rows);
    lines
        << QString() << QStringLiteral("退出状态：0 成功，1 失败，2 命令行有误。")
        << QStringLiteral("详见 talentreg-server(8) 和 %1。").arg(installedDoc(QStringLiteral("server.md")));
    return lines.join(QLatin1Char('\n'));
}

// What was wrong with the command line, in the words of the rest of the program: the option as it
// was typed.
QString commandLineError(const QCommandLineParser& parser, const QStringList& arguments)
{
    // Finds the option as typed among the arguments after the program name, comparing the part
    // before any "=", so "-confg=x" is reported as "-confg"; without a match it falls back to the
    // double-dash form.
    const auto typed = [&arguments](const QString& name) {
        for (const QString& a : arguments.mid(1)) {
            const QString option = a.section(QLatin1Char('='), 0, 0);
            if (option == QLatin1String("-") + name || option == QLatin1String("--") + name)
                return option;
        }
        return QStringLiteral("--") + name;
    };
    // Unknown options take precedence and are all listed together; only without any is Qt's own
    // error text looked at.
    const QStringList unknown = parser.unknownOptionNames();
    if (!unknown.isEmpty()) {
        QStringList shown;
        for (const QString& name : unknown)
            shown << typed(name);
        return QStringLiteral("未知的选项 %1").arg(shown.join(QStringLiteral("、")));
    }
    // Otherwise Qt names the option in quotes: "Missing value after '--config'.", "Unexpected
    // value after '--force'.".
    const QString text = parser.errorText();
    // The first quoted name in Qt's text is taken as the option; a text matching neither form is
    // returned in Qt's own words.
    const QRegularExpressionMatch quoted = QRegularExpression(QStringLiteral("'([^']*)'")).match(text);
    if (quoted.hasMatch() && text.startsWith(QLatin1String("Missing value")))
        return QStringLiteral("选项 %1 需要一个值").arg(quoted.captured(1));
    if (quoted.hasMatch() && text.startsWith(QLatin1String("Unexpected value")))
        return QStringLiteral("选项 %1 不带值").arg(quoted.captured(1));
    return text;
}

void nameApplication()
{
    // Also called again after the application object is replaced in main, since the names are set
    // on the application.
    QCoreApplication::setApplicationName(QStringLiteral("talentreg-server"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TALENTREG_VERSION));
}
} // namespace

int main(int argc, char* argv[])
{
    // A core dump would hold identity numbers and the account's hash: none is written, and no
    // other process of the same user may read this one's memory.
    prctl(PR_SET_DUMPABLE, 0);
    // An import's large buffers go back to the system once freed, instead of staying with the process.
    FreedMemory::returnLargeBlocks();
    // Held by pointer so that serve's path can replace it with a QGuiApplication once the settings
    // are read; argc and argv stay valid for both, as Qt requires.
    std::unique_ptr<QCoreApplication> app = std::make_unique<QCoreApplication>(argc, argv);
    nameApplication();

    QCommandLineParser parser;
    // "-config x" reads as "--config x"; a mistyped "-xyz" is named whole rather than as -x, -y, -z.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // --config defaults to ServerSettings::defaultFileName and --count to 36; the config value is
    // made absolute against the current directory before the settings are read.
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
    const QCommandLineOption admin(QStringLiteral("admin"),
                                   QStringLiteral("add-staff：账号是管理员，可在管理端管理教职员账号"));
    const QCommandLineOption confirm(QStringLiteral("confirm"),
                                     QStringLiteral("erase-personal-data：预览给出的确认码，给出时才清除"),
                                     QStringLiteral("CODE"));
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("显示本帮助"));
    const QCommandLineOption version(QStringLiteral("version"), QStringLiteral("显示版本"));
    // One list is both registered with the parser and handed to usage, so the help shows exactly
    // the options that parse accepts.
    const QList<QCommandLineOption> options{config,        user,  count,   force, to,     storeCalendar,
                                            clearCalendar, admin, confirm, help,  version};
    parser.addOptions(options);
    // parse rather than process, so errors, --help and --version are answered here with the
    // program's own messages and exit codes.
    if (!parser.parse(QCoreApplication::arguments())) {
        print(stderr, QStringLiteral("talentreg-server：%1；用 talentreg-server --help 查看用法")
                          .arg(commandLineError(parser, QCoreApplication::arguments())));
        return ExitUsage;
    }
    // --help and --version are checked before any command, so they win whatever else was given.
    if (parser.isSet(help)) {
        print(stdout, usage(options));
        return 0;
    }
    if (parser.isSet(version)) {
        print(stdout, QStringLiteral("talentreg-server %1").arg(QCoreApplication::applicationVersion()));
        return 0;
    }

    const QStringList args = parser.positionalArguments();
    // Without a positional argument the command is serve.
    const QString command = args.value(0, QStringLiteral("serve"));
    const bool takesPath = command == QLatin1String("import-results") ||
                           command == QLatin1String("import-photos") || command == QLatin1String("export") ||
                           command == QLatin1String("erase-personal-data");
    const bool takesName =
        command == QLatin1String("add-staff") || command == QLatin1String("remove-staff") ||
        command == QLatin1String("grant-admin") || command == QLatin1String("revoke-admin");
    const bool takesOperand = takesPath || takesName;
    // The path and name commands take one operand after the command, the others none; the first
    // extra one is named. Example: "add-staff a b" gives three arguments, so "b" is reported.
    if (args.size() > (takesOperand ? 2 : 1)) {
        print(stderr,
              QStringLiteral("talentreg-server：多余的参数 %1").arg(args.value(takesOperand ? 2 : 1)));
        return ExitUsage;
    }
    // The message names what the operand should be: a user name, a folder, an erase scope, or a
    // CSV or XLSX file.
    if (takesOperand && args.size() < 2) {
        const QString what = takesName                                   ? QStringLiteral("用户名")
                             : command == QLatin1String("import-photos") ? QStringLiteral("文件夹")
                             : command == QLatin1String("erase-personal-data")
                                 ? QStringLiteral("范围：not-passed、all 或中考准考证号名单文件")
                                 : QStringLiteral("CSV 或 XLSX 文件");
        print(stderr, QStringLiteral("talentreg-server：%1 需要一个%2").arg(command, what));
        return ExitUsage;
    }

    try {
        // Any settings error thrown while reading is caught below like a command's failure.
        ServerSettings settings(QFileInfo(parser.value(config)).absoluteFilePath());
        if (command == QLatin1String("serve")) {
            // The web front draws tickets and receipts in this process, which needs a GUI
            // application for its fonts: on the offscreen platform, which opens no display.
            if (settings.web().enabled) {
                app.reset();
                qputenv("QT_QPA_PLATFORM", "offscreen");
                app = std::make_unique<QGuiApplication>(argc, argv);
                nameApplication();
            }
            return serve(settings);
        }
        // set-password takes its user name from --user, not from an operand.
        if (command == QLatin1String("set-password")) {
            if (!parser.isSet(user)) {
                print(stderr, QStringLiteral("talentreg-server：set-password 需要 --user NAME"));
                return ExitUsage;
            }
            return accountCommand(settings, command, parser.value(user));
        }
        // --admin with any command but add-staff is a usage error; serve and set-password have
        // already returned above, so this check does not reach them.
        if (parser.isSet(admin) && command != QLatin1String("add-staff")) {
            print(stderr, QStringLiteral("talentreg-server：--admin 只用于 add-staff"));
            return ExitUsage;
        }
        if (takesName || command == QLatin1String("list-staff"))
            return accountCommand(settings, command, args.value(1), parser.isSet(admin));
        if (command == QLatin1String("calendar")) {
            // Both flags at once is refused; neither means Show.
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
            // toInt fails on anything not a number; with the range check createDemo never sees
            // zero, a negative or a count above 999999.
            if (!ok || n < 1 || n > 999999) {
                print(stderr, QStringLiteral("talentreg-server：--count 需要 1 到 999999 之间的整数"));
                return ExitUsage;
            }
            return createDemo(settings, n, parser.isSet(force));
        }
        // Checked before takesPath, which also holds for this command, because erasing needs the
        // --confirm value as well.
        if (command == QLatin1String("erase-personal-data"))
            return eraseCommand(settings, args.value(1), parser.value(confirm));
        if (takesPath)
            return staffCommand(settings, command, args.value(1));
        if (command == QLatin1String("backup")) {
            // An empty --to counts as missing.
            if (parser.value(to).isEmpty()) {
                print(stderr, QStringLiteral("talentreg-server：backup 需要 --to FILE"));
                return ExitUsage;
            }
            return backup(settings, parser.value(to));
        }
        // Any command left at this point is unknown; the message lists every name in Commands.
        QStringList known;
        for (const CommandUsage& c : Commands)
            known << QLatin1String(c.name);
        print(stderr, QStringLiteral(
                          "talentreg-server：未知的命令 %1（可用：%2）；用 talentreg-server --help 查看用法")
                          .arg(command, known.join(QStringLiteral("、"))));
        return ExitUsage;
    } catch (const Exception& e) {
        print(stderr, QStringLiteral("talentreg-server：%1").arg(e.message()));
    } catch (const std::exception& e) {
        // what() is decoded from the local 8-bit encoding.
        print(stderr, QStringLiteral("talentreg-server：%1").arg(QString::fromLocal8Bit(e.what())));
    }
    return ExitFailure;
}
