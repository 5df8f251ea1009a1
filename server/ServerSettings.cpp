/*
 * Reads the server's settings through a SettingsFile built from one table of keys, defaults and
 * integer ranges indexed by Key, and turns raw values into validated ones. Most getters go through
 * checked(), which returns SettingsFile's typed value or throws via bad() with a reason chosen
 * from the key's default type. The web listener, the office contact and the network lists read
 * get() directly instead. Composite getters such as rules(), httpLimits() and web() fill their
 * structs from many keys and stop at the first bad one. Relative paths resolve against the
 * settings file's folder.
 */
#include "server/ServerSettings.h"

#include "base/core/Exception.h"
#include "base/core/SettingsFile.h"

#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QRegularExpression>

namespace {
// Indexed by ServerSettings::Key; docs/server.md describes each. Ranges are those the getters
// accept.
const SettingKey Keys[ServerSettings::KeyCount] = {
    {"server/listen", QStringLiteral("127.0.0.1")},
    {"server/port", 211, 0, 65535},
    {"server/database", QStringLiteral("talentreg.sqlite")},
    {"database/backend", QStringLiteral("sqlite")},
    // A list: unquoted, a comma makes QSettings split the value, whose parts are joined again.
    {"database/postgresql", QStringList()},
    {"server/maxBodyBytes", 1048576, 1024, 1 << 30},
    {"staff/maxBodyBytes", 67108864, 1024, 1 << 30},
    {"account/user", QString()},
    {"account/passwordHash", QString()},
    {"calendar/registrationDeadline", QStringLiteral("2018-06-18T00:00:00")},
    {"calendar/printStart", QStringLiteral("2018-06-19T00:00:00")},
    {"calendar/printEnd", QStringLiteral("2018-06-21T00:00:00")},
    {"calendar/scoreStart", QStringLiteral("2018-06-25T00:00:00")},
    {"rules/requiredFields", QStringList{QStringLiteral("KH"), QStringLiteral("studentname"),
                                         QStringLiteral("sfz"), QStringLiteral("zhuanye")}},
    {"rules/maxScore", QStringLiteral("750")}, // a number with at most one decimal place
    {"rules/checkIdentityNumber", true},
    {"tls/enabled", true},
    {"tls/certificate", QString()},
    {"tls/privateKey", QString()},
    {"tls/selfSignedDirectory", QString()}, // empty: the settings file's folder
    {"throttle/failures", 5, 1, 1000},
    {"throttle/windowSeconds", 300, 1, 86400},
    {"throttle/blockSeconds", 300, 1, 86400},
    {"throttle/forwardedFor", false},
    {"server/headTimeoutSeconds", 10, 1, 3600},
    {"server/tlsHandshakeTimeoutSeconds", 10, 1, 3600},
    {"server/idleTimeoutSeconds", 5, 1, 86400},
    {"server/transferTimeoutSeconds", 60, 1, 86400},
    {"server/stopTimeoutSeconds", 10, 1, 3600},
    {"server/maxConnections", 512, 1, 1000000},
    {"server/maxConnectionsPerAddress", 32, 1, 1000000},
    {"server/maxHeaderCount", 100, 8, 100000},
    {"server/maxHeaderBytes", 16384, 1024, 16 << 20},
    {"server/maxUrlBytes", 2048, 256, 16 << 20},
    {"server/keepAlive", true},
    {"server/requestsPerConnection", 100, 1, 1000000},
    {"server/workerThreads", 8, 1, 1024},
    {"server/ioThreads", 2, 1, 256},
    {"rules/maxChangesPerApply", 100, 1, 100000},
    {"rules/applyKeyDays", 7, 1, 3650},
    {"maxLength/studentname", 50, 1, 100000},
    {"maxLength/school", 100, 1, 100000},
    {"maxLength/tel", 30, 1, 100000},
    {"maxLength/addr", 200, 1, 100000},
    {"maxLength/zhuanye", 50, 1, 100000},
    {"web/enabled", false},
    {"web/listen", QStringLiteral("127.0.0.1")},
    {"web/port", 8443, 0, 65535},
    {"web/certificateFile", QString()},
    {"web/keyFile", QString()},
    {"web/officeContact", QString()},
    {"web/addressAttempts", 30, 1, 100000},
    {"web/addressWindowSeconds", 600, 1, 86400},
    {"web/examNumberAttempts", 5, 1, 1000},
    {"web/examNumberWaitSeconds", 900, 1, 86400},
    {"web/registrationsPerHour", 20, 1, 1000000},
    // Lists: unquoted, a comma makes QSettings split the value.
    {"web/unthrottledNetworks", QStringList()},
    {"web/trustedProxies", QStringList()},
    {"web/instanceName", QString()}, // printable ASCII: it goes into a header
    {"server/passwordCheckThreads", 2, 1, 64},
    {"web/maxRenders", 4, 1, 256},
    {"web/candidatePhotos", false},
};
} // namespace

// Keys is indexed by Key throughout this file, so its entries must stay in the enum's order, one
// per key.
ServerSettings::ServerSettings(const QString& fileName)
    : m_file(std::make_unique<SettingsFile>(fileName, Keys, QStringLiteral("talentreg-server"),
                                            SettingsFile::Kind::AdministeredFile))
{
}

ServerSettings::~ServerSettings() = default;

QString ServerSettings::defaultFileName()
{
    return QStringLiteral("talentreg-server.ini");
}

QString ServerSettings::keyName(Key key)
{
    // The names are ASCII, so the Latin-1 conversion keeps them unchanged.
    return QString::fromLatin1(Keys[key].name);
}

QVariant ServerSettings::defaultValue(Key key)
{
    return Keys[key].defaultValue;
}

QString ServerSettings::fileName() const
{
    return m_file->fileName();
}

QVariant ServerSettings::get(Key key) const
{
    return m_file->get(key);
}

bool ServerSettings::contains(Key key) const
{
    return m_file->contains(key);
}

void ServerSettings::bad(Key key, const QString& why) const
{
    // The message names the file, the key and the reason; being noreturn, callers use it in place
    // of a throw and need no value after it.
    throw Exception(QStringLiteral("配置文件 %1 中的 %2 无效：%3").arg(fileName(), keyName(key), why));
}

QVariant ServerSettings::checked(Key key) const
{
    // A present value has already been accepted as the key's type and range; otherwise the key's
    // default type picks the reason below.
    if (std::optional<QVariant> value = m_file->value(key))
        return *value;
    const SettingKey& k = Keys[key];
    if (k.defaultValue.typeId() == QMetaType::Int)
        bad(key, QStringLiteral("需要 %1 到 %2 之间的整数").arg(k.min).arg(k.max));
    if (k.defaultValue.typeId() == QMetaType::Bool)
        bad(key, QStringLiteral("需要 true 或 false"));
    // For keys that are neither integer nor boolean, the message assumes a comma split the value
    // and asks for the whole value in double quotes.
    bad(key, QStringLiteral("值中有逗号：请把整个值放在双引号中"));
}

QString ServerSettings::text(Key key) const
{
    // Surrounding whitespace is dropped, so a value of only spaces counts as empty for the callers
    // that reject or skip empty text.
    return checked(key).toString().trimmed();
}

QString ServerSettings::listenAddress() const
{
    const QString address = text(Listen);
    // QHostAddress parses only literal addresses, so a host name such as localhost is rejected
    // here.
    if (QHostAddress(address).isNull())
        bad(Listen, QStringLiteral("需要一个 IP 地址，而不是 \"%1\"").arg(address));
    return address;
}

quint16 ServerSettings::port() const
{
    // The key's range, 0..65535, fits quint16.
    return quint16(integer(Port));
}

QString ServerSettings::databasePath() const
{
    const QString path = text(Database);
    if (path.isEmpty())
        bad(Database, QStringLiteral("不能为空"));
    // An absolute path is kept as written; a relative one joins the settings file's folder, e.g.
    // talentreg.sqlite beside /srv/reg/talentreg-server.ini becomes /srv/reg/talentreg.sqlite.
    return QFileInfo(QFileInfo(fileName()).absoluteDir(), path).absoluteFilePath();
}

ServerSettings::Backend ServerSettings::databaseBackend() const
{
    // Compared after trimming and lowering case, so " PostgreSQL " selects Postgresql.
    const QString name = text(DatabaseBackend).toLower();
    if (name == QLatin1String("sqlite"))
        return Backend::Sqlite;
    if (name == QLatin1String("postgresql"))
        return Backend::Postgresql;
    bad(DatabaseBackend, QStringLiteral("需要 sqlite 或 postgresql"));
}

QString ServerSettings::postgresqlConnection() const
{
    // Not echoed in the message: it may hold a password.
    const QString text = checked(PostgresqlConnection).toStringList().join(QLatin1Char(',')).trimmed();
    // The parts are rejoined with commas first, so an unquoted connection string that QSettings
    // split comes back whole; only an empty result is refused.
    if (text.isEmpty())
        bad(PostgresqlConnection,
            QStringLiteral("database/backend 为 postgresql 时需要一个 libpq 连接字符串"));
    return text;
}

std::size_t ServerSettings::maxBodyBytes() const
{
    return std::size_t(integer(MaxBodyBytes));
}

std::size_t ServerSettings::staffMaxBodyBytes() const
{
    return std::size_t(integer(StaffMaxBodyBytes));
}

QDateTime ServerSettings::dateTime(Key key) const
{
    const QString text = this->text(key);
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

    const QStringList names = checked(RequiredFields).toStringList();
    // KH is required whatever the list says, even when the list leaves it out.
    rules.required[CandidateSchema::KH] = true;
    for (const QString& raw : names) {
        const QString name = raw.trimmed();
        // Blank entries, such as one after a trailing comma, are skipped; a repeated name only
        // sets the same flag again.
        if (name.isEmpty())
            continue;
        const auto field = CandidateSchema::fieldByName(name.toStdString());
        // Only fields owned by registration may be required; an unknown name or a field with
        // another owner throws here.
        if (!field || CandidateSchema::column(*field).owner != CandidateSchema::Owner::Registration)
            bad(RequiredFields, QStringLiteral("\"%1\" 不是报名时填写的字段").arg(name));
        rules.required[*field] = true;
    }

    const QString max = text(MaxScore);
    // One to six digits with an optional single decimal digit: "750" and "99.5" match, while ".5",
    // "1.25" and "-1" do not.
    static const QRegularExpression score(QStringLiteral("^([0-9]{1,6})(?:\\.([0-9]))?$"));
    const auto m = score.match(max);
    // "0" is refused here; other zero spellings such as "00" or "0.0" match the pattern and are
    // caught by the tenths check below.
    if (!m.hasMatch() || max == QLatin1String("0"))
        bad(MaxScore, QStringLiteral("需要一个正数，最多一位小数"));
    // Kept in tenths: "750" gives 7500 and "99.5" gives 995; the largest accepted value, 999999.9,
    // gives 9999999.
    rules.maxScoreTenths =
        m.captured(1).toLongLong() * 10 + (m.capturedLength(2) ? m.captured(2).toInt() : 0);
    if (rules.maxScoreTenths <= 0)
        bad(MaxScore, QStringLiteral("需要一个正数，最多一位小数"));

    rules.checkIdentityNumber = boolean(CheckIdentityNumber);
    rules.maxChangesPerApply = integer(MaxChangesPerApply);
    rules.applyKeyDays = integer(ApplyKeyDays);
    // Each maximum-length key paired with the schema field it limits.
    const std::pair<Key, int> lengths[] = {{MaxLengthStudentName, CandidateSchema::StudentName},
                                           {MaxLengthSchool, CandidateSchema::School},
                                           {MaxLengthTel, CandidateSchema::Tel},
                                           {MaxLengthAddr, CandidateSchema::Addr},
                                           {MaxLengthZhuanye, CandidateSchema::Zhuanye}};
    for (const auto& [key, field] : lengths)
        rules.maxLength[field] = integer(key);
    return rules;
}

bool ServerSettings::boolean(Key key) const
{
    return checked(key).toBool();
}

int ServerSettings::integer(Key key) const
{
    // checked() has already accepted the value as an integer in the key's range, so the conversion
    // here does not fail.
    return checked(key).toInt();
}

QString ServerSettings::path(Key key) const
{
    const QString value = text(key);
    // An unset path stays empty instead of resolving to the folder itself, so callers can tell it
    // was not given.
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
    // Both go through path(), so relative paths are resolved and unset ones are empty.
    TlsFiles files{path(TlsCertificate), path(TlsPrivateKey), false};
    // Neither set: the server's own pair under fixed names in selfSignedDirectory(), marked
    // selfSigned. Exactly one set is an error that names the missing key.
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
    // Unset means the settings file's own absolute folder.
    return own.isEmpty() ? QFileInfo(fileName()).absolutePath() : own;
}

LoginThrottle::Policy ServerSettings::throttlePolicy() const
{
    LoginThrottle::Policy policy;
    policy.maxFailures = integer(ThrottleFailures);
    // Seconds become milliseconds in 64-bit arithmetic.
    policy.windowMs = qint64(integer(ThrottleWindowSeconds)) * 1000;
    policy.blockMs = qint64(integer(ThrottleBlockSeconds)) * 1000;
    return policy;
}

bool ServerSettings::throttleForwardedFor() const
{
    return boolean(ThrottleForwardedFor);
}

HttpServer::Limits ServerSettings::httpLimits() const
{
    HttpServer::Limits limits;
    limits.headSeconds = integer(HeadTimeoutSeconds);
    limits.tlsHandshakeSeconds = integer(TlsHandshakeTimeoutSeconds);
    limits.idleSeconds = integer(IdleTimeoutSeconds);
    limits.transferSeconds = integer(TransferTimeoutSeconds);
    limits.stopSeconds = integer(StopTimeoutSeconds);
    limits.maxConnections = integer(MaxConnections);
    limits.maxConnectionsPerAddress = integer(MaxConnectionsPerAddress);
    limits.maxHeaderCount = integer(MaxHeaderCount);
    limits.maxHeaderBytes = std::size_t(integer(MaxHeaderBytes));
    limits.maxUrlBytes = std::size_t(integer(MaxUrlBytes));
    limits.keepAlive = boolean(KeepAlive);
    limits.requestsPerConnection = integer(RequestsPerConnection);
    limits.workerThreads = integer(WorkerThreads);
    limits.ioThreads = integer(IoThreads);
    return limits;
}

WebSettings ServerSettings::web() const
{
    WebSettings w;
    w.enabled = boolean(WebEnabled);
    // Read with get() and trimmed instead of through checked(); like listenAddress(), only a
    // literal IP passes.
    w.listen = get(WebListen).toString().trimmed();
    if (QHostAddress(w.listen).isNull())
        bad(WebListen, QStringLiteral("需要一个 IP 地址，而不是 \"%1\"").arg(w.listen));
    w.port = quint16(integer(WebPort));
    w.certificateFile = path(WebCertificateFile);
    w.keyFile = path(WebKeyFile);
    // Both set or both unset; when only one is set, the error names the one left out.
    if (w.certificateFile.isEmpty() != w.keyFile.isEmpty())
        bad(w.certificateFile.isEmpty() ? WebCertificateFile : WebKeyFile,
            QStringLiteral("%1 和 %2 要么都设置，要么都不设置（都不设置时使用服务器自己生成的自签名证书）")
                .arg(keyName(WebCertificateFile), keyName(WebKeyFile)));
    w.officeContact = get(WebOfficeContact).toString().trimmed();
    const int window = integer(WebAddressWindowSeconds);
    // The window in milliseconds fills both the second and third members; the wait below does the
    // same for exam numbers.
    w.signInPerAddress = {integer(WebAddressAttempts), qint64(window) * 1000, qint64(window) * 1000};
    const int wait = integer(WebExamNumberWaitSeconds);
    w.signInPerExamNumber = {integer(WebExamNumberAttempts), qint64(wait) * 1000, qint64(wait) * 1000};
    w.registrationsPerHour = integer(WebRegistrationsPerHour);
    // Parses a list of addresses or subnets. get() holds a QStringList when QSettings split an
    // unquoted value at commas, or a single string when the value was quoted, which is then split
    // here.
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
            QPair<QHostAddress, int> net = QHostAddress::parseSubnet(
                text.contains(QLatin1Char('/'))
                    ? text
                    : text +
                          (text.contains(QLatin1Char(':')) ? QStringLiteral("/128") : QStringLiteral("/32")));
            // parseSubnet gives a null address for text it cannot parse.
            if (net.first.isNull())
                bad(key, QStringLiteral("\"%1\" 不是 IP 地址或网段（例如 10.1.2.0/24）").arg(text));
            list.append(net);
        }
        return list;
    };
    w.unthrottledNetworks = networks(WebUnthrottledNetworks);
    w.trustedProxies = networks(WebTrustedProxies);
    // Unlike the listener and contact, this goes through checked().
    w.instanceName = text(WebInstanceName);
    // Only 0x21..0x7e pass, so spaces, control characters and anything outside ASCII are refused;
    // an empty name passes.
    for (const QChar c : w.instanceName) {
        if (c.unicode() < 0x21 || c.unicode() > 0x7e)
            bad(WebInstanceName, QStringLiteral("只能由 ASCII 字母、数字和标点组成（它会出现在回答的头中）"));
    }
    w.maxRenders = integer(WebMaxRenders);
    w.candidatePhotos = boolean(WebCandidatePhotos);
    return w;
}

int ServerSettings::passwordCheckThreads() const
{
    return integer(PasswordCheckThreads);
}
