/*
 * Describes the five connection keys as settings-table entries and turns the values a SettingsFile
 * holds for them into an endpoint, which EndpointPolicy checks before it is returned. A caller
 * places the five keys one after the other in its own table and passes the index of the first, and
 * endpoint() reads each key at that offset.
 */
#include "base/net/ConnectionSettings.h"

#include "base/net/EndpointPolicy.h"
#include "base/wire/WireProtocol.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {
// Indexed by Key, so this order must match the enum's.
const char* const Names[ConnectionSettings::KeyCount] = {
    "Server/HostName", "Server/Port", "Server/UseTls", "Server/CaFile", "Server/Fingerprint",
};
} // namespace

SettingKey ConnectionSettings::key(Key key)
{
    switch (key) {
    case Port:
        return {Names[key], wire::DefaultPort, 1, 65535};
    case UseTls:
        return {Names[key], true};
    case HostName:
    case CaFile:
    case Fingerprint:
    case KeyCount:
        break;
    }
    // HostName, CaFile and Fingerprint are text keys whose default is an empty string.
    return {Names[key], QString()};
}

QString ConnectionSettings::name(Key key)
{
    return QString::fromLatin1(Names[key]);
}

HttpTransport::Endpoint ConnectionSettings::endpoint(const SettingsFile& file, int first)
{
    for (int k = 0; k < KeyCount; ++k)
        Q_ASSERT(file.keyName(first + k) == name(Key(k)));
    const auto value = [&file, first](Key key) { return file.get(first + key); };
    HttpTransport::Endpoint e;
    e.host = value(HostName).toString().trimmed().toStdString();
    e.port = value(Port).toInt();
    e.useTls = value(UseTls).toBool();
    // For example, CaFile "ca.pem" beside a settings file in /home/u/.config/talentreg becomes
    // /home/u/.config/talentreg/ca.pem; an absolute path stays as it is.
    if (const QString caFile = value(CaFile).toString().trimmed(); !caFile.isEmpty())
        e.caFile =
            QFile::encodeName(QFileInfo(QFileInfo(file.fileName()).absoluteDir(), caFile).absoluteFilePath())
                .toStdString();
    e.fingerprint = value(Fingerprint).toString().trimmed().toStdString();

    EndpointPolicy::Names names;
    names.host = file.keyName(first + HostName);
    names.port = file.keyName(first + Port);
    names.useTls = file.keyName(first + UseTls);
    names.caFile = file.keyName(first + CaFile);
    names.fingerprint = file.keyName(first + Fingerprint);
    names.file = file.fileName();
    EndpointPolicy::require(e, names);
    return e;
}
