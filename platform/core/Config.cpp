/*
 * Holds one process-wide Config in a function-local static unique_ptr, which instance() fills on
 * first use and createInstance() replaces. Each Config wraps a SettingsFile built from the Keys
 * table, and get and set forward to it with the Key's number as index. endpoint() combines what
 * ConnectionSettings reads from the first five keys with the account's name and password.
 */
#include "platform/core/Config.h"

#include "base/core/SettingsFile.h"
#include "base/net/ConnectionSettings.h"

namespace {
// Indexed by Config::Key.
const SettingKey Keys[Config::KeyCount] = {
    ConnectionSettings::key(ConnectionSettings::HostName),
    ConnectionSettings::key(ConnectionSettings::Port),
    ConnectionSettings::key(ConnectionSettings::UseTls),
    ConnectionSettings::key(ConnectionSettings::CaFile),
    ConnectionSettings::key(ConnectionSettings::Fingerprint),
    {"Server/UserName", QString()},
    {"Server/Password", QString()},
    {"TimeServer/Host", QString()},
    {"TimeServer/Port", 123, 1, 65535},
    {"TimeServer/TimeoutMs", 2000, 1, 600000},
    {"TimeServer/SetClock", true},
};

// ConnectionSettings::endpoint is handed ServerHostName as the first of its keys, so the block
// from ServerHostName to ServerFingerprint must be exactly as long as its own key list; inserting
// or dropping a key inside that block fails the build here.
static_assert(Config::ServerFingerprint - Config::ServerHostName + 1 == ConnectionSettings::KeyCount);

// A function-local static is built on first call, so the pointer exists before any Config does and
// is empty until instance() or createInstance() fills it.
std::unique_ptr<Config>& storage()
{
    static std::unique_ptr<Config> s_config;
    return s_config;
}
} // namespace

Config::Config(const QString& fileName)
    : m_file(std::make_unique<SettingsFile>(fileName, Keys, QStringLiteral("talentreg")))
{
}

Config::~Config() = default;

Config* Config::instance()
{
    auto& s = storage();
    // Lazily opens the default file on first use; later calls return the same object.
    if (!s)
        s.reset(new Config(defaultFileName()));
    return s.get();
}

void Config::createInstance(const QString& fileName)
{
    // reset destroys the previous Config, so a pointer obtained from instance() before this call
    // must not be used afterwards.
    storage().reset(new Config(fileName.isEmpty() ? defaultFileName() : fileName));
}

QString Config::defaultFileName()
{
    return SettingsFile::defaultFileName(QStringLiteral("talentreg.ini"));
}

QString Config::keyName(Key key)
{
    // key must be below KeyCount: the table is indexed directly.
    return QString::fromLatin1(Keys[key].name);
}

QString Config::fileName() const
{
    return m_file->fileName();
}

QVariant Config::get(Key key) const
{
    return m_file->get(key);
}

void Config::set(Key key, const QVariant& value)
{
    m_file->set(key, value);
}

HttpTransport::Endpoint Config::endpoint() const
{
    HttpTransport::Endpoint e = ConnectionSettings::endpoint(*m_file, ServerHostName);
    // ConnectionSettings fills host, port, TLS, CA file and fingerprint and may raise; the account
    // is taken from the two further keys and converted to UTF-8 std::string.
    e.userName = get(ServerUserName).toString().toStdString();
    e.password = get(ServerPassword).toString().toStdString();
    return e;
}
