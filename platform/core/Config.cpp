#include "Config.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace {
struct KeyInfo
{
    const char* name;
    QVariant defaultValue;
};

const KeyInfo& info(Config::Key key)
{
    static const KeyInfo table[Config::KeyCount] = {
        {"Server/HostName", QString()},
        {"Server/Port", 211},
        {"Server/UserName", QString()},
        {"Server/Password", QString()},
        {"Server/UseTls", true},
        {"Server/CaFile", QString()},
        {"Server/Fingerprint", QString()},
        {"TimeServer/Host", QString()},
        {"TimeServer/Port", 123},
        {"TimeServer/TimeoutMs", 2000},
        {"TimeServer/SetClock", true},
    };
    return table[key];
}

std::unique_ptr<Config>& storage()
{
    static std::unique_ptr<Config> s_config;
    return s_config;
}
} // namespace

Config::Config(const QString& fileName) : m_settings(std::make_unique<QSettings>(fileName, QSettings::IniFormat))
{
    restrictPermissions();
}

Config::~Config() = default;

Config* Config::instance()
{
    auto& s = storage();
    if (!s)
        s.reset(new Config(defaultFileName()));
    return s.get();
}

void Config::createInstance(const QString& fileName)
{
    storage().reset(new Config(fileName.isEmpty() ? defaultFileName() : fileName));
}

QString Config::defaultFileName()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath(QStringLiteral("talentreg/talentreg.ini"));
}

QString Config::keyName(Key key)
{
    return QString::fromLatin1(info(key).name);
}

QString Config::fileName() const
{
    return m_settings->fileName();
}

QVariant Config::get(Key key) const
{
    return m_settings->value(QLatin1String(info(key).name), info(key).defaultValue);
}

void Config::set(Key key, const QVariant& value)
{
    QDir().mkpath(QFileInfo(fileName()).absolutePath());
    // Create the file user-only before the first write, so the password never sits in a
    // file others can read, not even for a moment.
    QFile file(fileName());
    if (!file.exists() && file.open(QIODevice::WriteOnly)) {
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        file.close();
    }
    m_settings->setValue(QLatin1String(info(key).name), value);
    m_settings->sync();
    restrictPermissions();
}

void Config::restrictPermissions() const
{
    // The file holds the account's password: owner read/write only.
    QFile file(fileName());
    if (file.exists())
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
}
