#include "server/ServerSettings.h"

#include "base/core/Exception.h"

#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QRegularExpression>
#include <QSettings>

namespace {
struct KeyInfo
{
    const char* name;
    QVariant defaultValue;
};

const KeyInfo& info(ServerSettings::Key key)
{
    static const KeyInfo table[ServerSettings::KeyCount] = {
        {"server/listen", QStringLiteral("127.0.0.1")},
        {"server/port", 211},
        {"server/database", QStringLiteral("talentreg.sqlite")},
        {"database/backend", QStringLiteral("sqlite")},
        {"database/postgresql", QString()},
        {"server/maxBodyBytes", 1048576},
        {"staff/maxBodyBytes", 67108864},
        {"account/user", QString()},
        {"account/passwordHash", QString()},
        {"calendar/registrationDeadline", QStringLiteral("2018-06-18T00:00:00")},
        {"calendar/printStart", QStringLiteral("2018-06-19T00:00:00")},
        {"calendar/printEnd", QStringLiteral("2018-06-21T00:00:00")},
        {"calendar/scoreStart", QStringLiteral("2018-06-25T00:00:00")},
        {"rules/requiredFields", QStringLiteral("KH,studentname,sfz,zhuanye")},
        {"rules/maxScore", 750},
        {"rules/checkIdentityNumber", true},
        {"tls/enabled", true},
        {"tls/certificate", QString()},
        {"tls/privateKey", QString()},
        {"tls/selfSignedDirectory", QString()}, // empty: the settings file's folder
        {"throttle/failures", 5},
        {"throttle/windowSeconds", 300},
        {"throttle/blockSeconds", 300},
        {"throttle/forwardedFor", false},
        {"server/headTimeoutSeconds", 10},
        {"server/tlsHandshakeTimeoutSeconds", 10},
        {"server/idleTimeoutSeconds", 5},
        {"server/transferTimeoutSeconds", 60},
        {"server/stopTimeoutSeconds", 10},
        {"server/maxConnections", 512},
        {"server/maxConnectionsPerAddress", 32},
        {"server/maxHeaderCount", 100},
        {"server/maxHeaderBytes", 16384},
        {"server/maxUrlBytes", 2048},
        {"server/keepAlive", true},
        {"server/requestsPerConnection", 100},
        {"server/workerThreads", 8},
        {"server/ioThreads", 2},
        {"rules/maxChangesPerApply", 100},
        {"maxLength/studentname", 50},
        {"maxLength/school", 100},
        {"maxLength/tel", 30},
        {"maxLength/addr", 200},
        {"maxLength/zhuanye", 50},
        {"web/enabled", false},
        {"web/listen", QStringLiteral("127.0.0.1")},
        {"web/port", 8443},
        {"web/certificateFile", QString()},
        {"web/keyFile", QString()},
        {"web/officeContact", QString()},
        {"web/addressAttempts", 30},
        {"web/addressWindowSeconds", 600},
        {"web/examNumberAttempts", 5},
        {"web/examNumberWaitSeconds", 900},
        {"web/registrationsPerHour", 20},
        {"web/unthrottledNetworks", QString()},
        {"web/trustedProxies", QString()},
        {"web/instanceName", QString()},
    };
    return table[key];
}

} // namespace

ServerSettings::ServerSettings(const QString& fileName)
    : m_settings(std::make_unique<QSettings>(fileName, QSettings::IniFormat))
{
}

ServerSettings::~ServerSettings() = default;

QString ServerSettings::defaultFileName()
{
    return QStringLiteral("talentreg-server.ini");
}

QString ServerSettings::keyName(Key key)
{
    return QString::fromLatin1(info(key).name);
}

QVariant ServerSettings::defaultValue(Key key)
{
    return info(key).defaultValue;
}

QString ServerSettings::fileName() const
{
    return m_settings->fileName();
}

QVariant ServerSettings::get(Key key) const
{
    return m_settings->value(QLatin1String(info(key).name), info(key).defaultValue);
}

bool ServerSettings::contains(Key key) const
{
    return m_settings->contains(QLatin1String(info(key).name));
}

void ServerSettings::bad(Key key, const QString& why) const
{
    throw Exception(QStringLiteral("配置文件 %1 中的 %2 无效：%3").arg(fileName(), keyName(key), why));
}

QString ServerSettings::listenAddress() const
{
    const QString address = get(Listen).toString().trimmed();
    if (QHostAddress(address).isNull())
        bad(Listen, QStringLiteral("需要一个 IP 地址，而不是 \"%1\"").arg(address));
    return address;
}

quint16 ServerSettings::port() const
{
    bool ok = false;
    const int port = get(Port).toString().trimmed().toInt(&ok);
    if (!ok || port < 0 || port > 65535)
        bad(Port, QStringLiteral("需要 0 到 65535 之间的整数"));
    return quint16(port);
}

QString ServerSettings::databasePath() const
{
    const QString path = get(Database).toString().trimmed();
    if (path.isEmpty())
        bad(Database, QStringLiteral("不能为空"));
    return QFileInfo(QFileInfo(fileName()).absoluteDir(), path).absoluteFilePath();
}

ServerSettings::Backend ServerSettings::databaseBackend() const
{
    const QString name = get(DatabaseBackend).toString().trimmed().toLower();
    if (name == QLatin1String("sqlite"))
        return Backend::Sqlite;
    if (name == QLatin1String("postgresql"))
        return Backend::Postgresql;
    bad(DatabaseBackend, QStringLiteral("需要 sqlite 或 postgresql"));
}

QString ServerSettings::postgresqlConnection() const
{
    // Not echoed in the message: it may hold a password. Unquoted, a comma makes QSettings split it.
    const QVariant value = get(PostgresqlConnection);
    const QString text =
        (value.typeId() == QMetaType::QStringList ? value.toStringList().join(QLatin1Char(','))
                                                  : value.toString())
            .trimmed();
    if (text.isEmpty())
        bad(PostgresqlConnection,
            QStringLiteral("database/backend 为 postgresql 时需要一个 libpq 连接字符串"));
    return text;
}

std::size_t ServerSettings::maxBodyBytes() const
{
    bool ok = false;
    const qlonglong n = get(MaxBodyBytes).toString().trimmed().toLongLong(&ok);
    if (!ok || n < 1024 || n > (qlonglong(1) << 30))
        bad(MaxBodyBytes, QStringLiteral("需要 1024 到 1073741824 之间的整数"));
    return std::size_t(n);
}

std::size_t ServerSettings::staffMaxBodyBytes() const
{
    bool ok = false;
    const qlonglong n = get(StaffMaxBodyBytes).toString().trimmed().toLongLong(&ok);
    if (!ok || n < 1024 || n > (qlonglong(1) << 30))
        bad(StaffMaxBodyBytes, QStringLiteral("需要 1024 到 1073741824 之间的整数"));
    return std::size_t(n);
}

QDateTime ServerSettings::dateTime(Key key) const
{
    const QString text = get(key).toString().trimmed();
    QDateTime t = QDateTime::fromString(text, Qt::ISODate);
    if (!t.isValid())
        t = QDateTime(QDate::fromString(text, Qt::ISODate), QTime(0, 0));
    if (!t.isValid())
        bad(key, QStringLiteral("需要本地时间，例如 2018-06-18T00:00:00"));
    return t;
}

ProviderRules ServerSettings::rules() const
{
    ProviderRules rules;
    rules.calendar.registrationDeadline = dateTime(RegistrationDeadline);
    rules.calendar.scoreStart = dateTime(ScoreStart);
    rules.calendar.printStart = dateTime(PrintStart);
    rules.calendar.printEnd = dateTime(PrintEnd);

    // A list may come back from QSettings as a string list when written unquoted.
    const QVariant value = get(RequiredFields);
    const QStringList names = value.typeId() == QMetaType::QStringList
                                  ? value.toStringList()
                                  : value.toString().split(QLatin1Char(','), Qt::SkipEmptyParts);
    rules.required[CandidateSchema::KH] = true;
    for (const QString& raw : names) {
        const QString name = raw.trimmed();
        if (name.isEmpty())
            continue;
        const auto field = CandidateSchema::fieldByName(name.toStdString());
        if (!field || CandidateSchema::column(*field).owner != CandidateSchema::Owner::Registration)
            bad(RequiredFields, QStringLiteral("\"%1\" 不是报名时填写的字段").arg(name));
        rules.required[*field] = true;
    }

    const QString max = get(MaxScore).toString().trimmed();
    static const QRegularExpression score(QStringLiteral("^([0-9]{1,6})(?:\\.([0-9]))?$"));
    const auto m = score.match(max);
    if (!m.hasMatch() || max == QLatin1String("0"))
        bad(MaxScore, QStringLiteral("需要一个正数，最多一位小数"));
    rules.maxScoreTenths =
        m.captured(1).toLongLong() * 10 + (m.capturedLength(2) ? m.captured(2).toInt() : 0);
    if (rules.maxScoreTenths <= 0)
        bad(MaxScore, QStringLiteral("需要一个正数，最多一位小数"));

    const QString check = get(CheckIdentityNumber).toString().trimmed().toLower();
    if (check == QLatin1String("true") || check == QLatin1String("1"))
        rules.checkIdentityNumber = true;
    else if (check == QLatin1String("false") || check == QLatin1String("0"))
        rules.checkIdentityNumber = false;
    else
        bad(CheckIdentityNumber, QStringLiteral("需要 true 或 false"));

    rules.maxChangesPerApply = integer(MaxChangesPerApply, 1, 100000);
    const std::pair<Key, int> lengths[] = {{MaxLengthStudentName, CandidateSchema::StudentName},
                                           {MaxLengthSchool, CandidateSchema::School},
                                           {MaxLengthTel, CandidateSchema::Tel},
                                           {MaxLengthAddr, CandidateSchema::Addr},
                                           {MaxLengthZhuanye, CandidateSchema::Zhuanye}};
    for (const auto& [key, field] : lengths)
        rules.maxLength[field] = integer(key, 1, 100000);
    return rules;
}

bool ServerSettings::boolean(Key key) const
{
    const QString text = get(key).toString().trimmed().toLower();
    if (text == QLatin1String("true") || text == QLatin1String("1"))
        return true;
    if (text == QLatin1String("false") || text == QLatin1String("0"))
        return false;
    bad(key, QStringLiteral("需要 true 或 false"));
}

int ServerSettings::integer(Key key, int min, int max) const
{
    bool ok = false;
    const int n = get(key).toString().trimmed().toInt(&ok);
    if (!ok || n < min || n > max)
        bad(key, QStringLiteral("需要 %1 到 %2 之间的整数").arg(min).arg(max));
    return n;
}

QString ServerSettings::path(Key key) const
{
    const QString value = get(key).toString().trimmed();
    if (value.isEmpty())
        return {};
    return QFileInfo(QFileInfo(fileName()).absoluteDir(), value).absoluteFilePath();
}

bool ServerSettings::tlsEnabled() const
{
    return boolean(TlsEnabled);
}

ServerSettings::TlsFiles ServerSettings::tlsFiles() const
{
    TlsFiles files{path(TlsCertificate), path(TlsPrivateKey), false};
    if (files.certificate.isEmpty() && files.privateKey.isEmpty()) {
        const QDir dir(selfSignedDirectory());
        files.certificate = dir.filePath(QStringLiteral("talentreg-server.crt"));
        files.privateKey = dir.filePath(QStringLiteral("talentreg-server.key"));
        files.selfSigned = true;
    } else if (files.certificate.isEmpty()) {
        bad(TlsCertificate, QStringLiteral("设置了 %1 时也必须设置证书").arg(keyName(TlsPrivateKey)));
    } else if (files.privateKey.isEmpty()) {
        bad(TlsPrivateKey, QStringLiteral("设置了 %1 时也必须设置私钥").arg(keyName(TlsCertificate)));
    }
    return files;
}

QString ServerSettings::selfSignedDirectory() const
{
    // A packaged server reads its settings from /etc but may write only its data folder.
    const QString own = path(TlsSelfSignedDirectory);
    return own.isEmpty() ? QFileInfo(fileName()).absolutePath() : own;
}

LoginThrottle::Policy ServerSettings::throttlePolicy() const
{
    LoginThrottle::Policy policy;
    policy.maxFailures = integer(ThrottleFailures, 1, 1000);
    policy.windowMs = qint64(integer(ThrottleWindowSeconds, 1, 86400)) * 1000;
    policy.blockMs = qint64(integer(ThrottleBlockSeconds, 1, 86400)) * 1000;
    return policy;
}

bool ServerSettings::throttleForwardedFor() const
{
    return boolean(ThrottleForwardedFor);
}

HttpServer::Limits ServerSettings::httpLimits() const
{
    HttpServer::Limits limits;
    limits.headSeconds = integer(HeadTimeoutSeconds, 1, 3600);
    limits.tlsHandshakeSeconds = integer(TlsHandshakeTimeoutSeconds, 1, 3600);
    limits.idleSeconds = integer(IdleTimeoutSeconds, 1, 86400);
    limits.transferSeconds = integer(TransferTimeoutSeconds, 1, 86400);
    limits.stopSeconds = integer(StopTimeoutSeconds, 1, 3600);
    limits.maxConnections = integer(MaxConnections, 1, 1000000);
    limits.maxConnectionsPerAddress = integer(MaxConnectionsPerAddress, 1, 1000000);
    limits.maxHeaderCount = integer(MaxHeaderCount, 8, 100000);
    limits.maxHeaderBytes = std::size_t(integer(MaxHeaderBytes, 1024, 16 << 20));
    limits.maxUrlBytes = std::size_t(integer(MaxUrlBytes, 256, 16 << 20));
    limits.keepAlive = boolean(KeepAlive);
    limits.requestsPerConnection = integer(RequestsPerConnection, 1, 1000000);
    limits.workerThreads = integer(WorkerThreads, 1, 1024);
    limits.ioThreads = integer(IoThreads, 1, 256);
    return limits;
}

WebSettings ServerSettings::web() const
{
    WebSettings w;
    w.enabled = boolean(WebEnabled);
    w.listen = get(WebListen).toString().trimmed();
    if (QHostAddress(w.listen).isNull())
        bad(WebListen, QStringLiteral("需要一个 IP 地址，而不是 \"%1\"").arg(w.listen));
    w.port = quint16(integer(WebPort, 0, 65535));
    w.certificateFile = path(WebCertificateFile);
    w.keyFile = path(WebKeyFile);
    if (w.certificateFile.isEmpty() != w.keyFile.isEmpty())
        bad(w.certificateFile.isEmpty() ? WebCertificateFile : WebKeyFile,
            QStringLiteral("%1 和 %2 要么都设置，要么都不设置（都不设置时使用服务器自己生成的自签名证书）")
                .arg(keyName(WebCertificateFile), keyName(WebKeyFile)));
    w.officeContact = get(WebOfficeContact).toString().trimmed();
    const int window = integer(WebAddressWindowSeconds, 1, 86400);
    w.signInPerAddress = {integer(WebAddressAttempts, 1, 100000), qint64(window) * 1000, qint64(window) * 1000};
    const int wait = integer(WebExamNumberWaitSeconds, 1, 86400);
    w.signInPerExamNumber = {integer(WebExamNumberAttempts, 1, 1000), qint64(wait) * 1000, qint64(wait) * 1000};
    w.registrationsPerHour = integer(WebRegistrationsPerHour, 1, 1000000);
    const auto networks = [this](Key key) {
        QList<QPair<QHostAddress, int>> list;
        const QVariant value = get(key);
        const QStringList items = value.typeId() == QMetaType::QStringList
                                      ? value.toStringList()
                                      : value.toString().split(QLatin1Char(','), Qt::SkipEmptyParts);
        for (const QString& item : items) {
            const QString text = item.trimmed();
            if (text.isEmpty())
                continue;
            QPair<QHostAddress, int> net = QHostAddress::parseSubnet(text.contains(QLatin1Char('/')) ? text
                                                                     : text + (text.contains(QLatin1Char(':'))
                                                                                   ? QStringLiteral("/128")
                                                                                   : QStringLiteral("/32")));
            if (net.first.isNull())
                bad(key, QStringLiteral("\"%1\" 不是 IP 地址或网段（例如 10.1.2.0/24）").arg(text));
            list.append(net);
        }
        return list;
    };
    w.unthrottledNetworks = networks(WebUnthrottledNetworks);
    w.trustedProxies = networks(WebTrustedProxies);
    w.instanceName = get(WebInstanceName).toString().trimmed();
    for (const QChar c : w.instanceName) {
        if (c.unicode() < 0x21 || c.unicode() > 0x7e)
            bad(WebInstanceName, QStringLiteral("只能由 ASCII 字母、数字和标点组成（它会出现在回答的头中）"));
    }
    return w;
}
