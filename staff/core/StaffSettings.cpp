#include "staff/core/StaffSettings.h"

#include "base/core/Exception.h"
#include "base/core/SettingsFile.h"
#include "base/wire/WireProtocol.h"

#include <QDir>
#include <QFileInfo>

namespace {
// Indexed by StaffSettings::Key.
const SettingKey Keys[StaffSettings::KeyCount] = {
    {"Server/HostName", QString()},
    {"Server/Port", wire::DefaultPort, 1, 65535},
    {"Server/UseTls", true},
    {"Server/CaFile", QString()},
    {"Server/Fingerprint", QString()},
    {"Window/Width", 1240, 400, 100000},
    {"Window/Height", 760, 300, 100000},
    {"Window/Maximized", false},
};
} // namespace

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

HttpTransport::Endpoint StaffSettings::endpoint(const QString& account, const QString& password) const
{
    const QString file = QDir::toNativeSeparators(fileName());
    HttpTransport::Endpoint e;
    const QString host = get(ServerHostName).toString().trimmed();
    if (host.isEmpty())
        throw ConnectionError(QStringLiteral("未设置应用服务器地址：请填写服务器地址（设置文件 %1 的 %2）。")
                                  .arg(file, keyName(ServerHostName)));
    e.host = host.toStdString();
    e.port = get(ServerPort).toInt();
    e.useTls = get(ServerUseTls).toBool();
    QString caFile = get(ServerCaFile).toString().trimmed();
    if (!caFile.isEmpty())
        caFile = QFileInfo(QFileInfo(fileName()).absoluteDir(), caFile).absoluteFilePath();
    e.caFile = QFile::encodeName(caFile).toStdString();
    e.fingerprint = get(ServerFingerprint).toString().trimmed().toStdString();
    if (!e.useTls && !HttpTransport::isLoopbackHost(e.host))
        throw ConnectionError(
            QStringLiteral("设置文件 %1 中 %2=false，但应用服务器 %3 不在本机：账号和密码不能以明文发送。"
                           "请把 %2 设为 true，并填写服务器证书的指纹。")
                .arg(file, keyName(ServerUseTls), host));
    if (e.useTls && e.caFile.empty() && e.fingerprint.empty())
        throw ConnectionError(
            QStringLiteral("未设置如何验证应用服务器的证书：请填写服务器启动时显示的证书指纹"
                           "（设置文件 %1 的 %2），或在 %3 中填写签发服务器证书的 CA 文件。")
                .arg(file, keyName(ServerFingerprint), keyName(ServerCaFile)));
    e.userName = account.toStdString();
    e.password = password.toStdString();
    return e;
}
