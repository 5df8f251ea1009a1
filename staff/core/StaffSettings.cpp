/*
 * Binds the console's keys to a SettingsFile. The Keys table gives each Key its name and default,
 * plus a range for the window sizes, and every accessor passes the Key straight to that file. The
 * first five entries are borrowed from ConnectionSettings, so endpoint can hand the file and
 * ServerHostName, the first of those keys, to ConnectionSettings::endpoint.
 */
#include "staff/core/StaffSettings.h"

#include "base/core/SettingsFile.h"
#include "base/net/ConnectionSettings.h"

namespace {
// Indexed by StaffSettings::Key.
const SettingKey Keys[StaffSettings::KeyCount] = {
    ConnectionSettings::key(ConnectionSettings::HostName),
    ConnectionSettings::key(ConnectionSettings::Port),
    ConnectionSettings::key(ConnectionSettings::UseTls),
    ConnectionSettings::key(ConnectionSettings::CaFile),
    ConnectionSettings::key(ConnectionSettings::Fingerprint),
    {"Window/Width", 1240, 400, 100000},
    {"Window/Height", 760, 300, 100000},
    {"Window/Maximized", false},
};
// The server block must be exactly as long as ConnectionSettings' key list; one key more or less
// on either side would shift every later index, the window keys included.
static_assert(StaffSettings::ServerFingerprint - StaffSettings::ServerHostName + 1 ==
              ConnectionSettings::KeyCount);
} // namespace

// An empty name picks defaultFileName(), so both constructions open the same file.
StaffSettings::StaffSettings(const QString& fileName)
    : m_file(std::make_unique<SettingsFile>(fileName.isEmpty() ? defaultFileName() : fileName, Keys,
                                            QStringLiteral("talentreg-staff")))
{
}

StaffSettings::~StaffSettings() = default;

QString StaffSettings::defaultFileName()
{
    return SettingsFile::defaultFileName(QStringLiteral("talentreg-staff.ini"));
}

QVariant StaffSettings::get(Key key) const
{
    return m_file->get(key);
}

void StaffSettings::set(Key key, const QVariant& value)
{
    m_file->set(key, value);
}

QString StaffSettings::fileName() const
{
    return m_file->fileName();
}

QString StaffSettings::keyName(Key key) const
{
    return m_file->keyName(key);
}

// The account and password go only into the returned endpoint and are never written to the file; a
// ConnectionError from ConnectionSettings::endpoint reaches the caller before they are added.
HttpTransport::Endpoint StaffSettings::endpoint(const QString& account, const QString& password) const
{
    HttpTransport::Endpoint e = ConnectionSettings::endpoint(*m_file, ServerHostName);
    e.userName = account.toStdString();
    e.password = password.toStdString();
    return e;
}
