#pragma once

#include "base/net/HttpTransport.h"

#include <QString>
#include <QVariant>

#include <memory>

class SettingsFile;

// The client's deployment settings: one INI file in the user's configuration folder,
// kept readable by the user alone because it holds the server account's password.
// Every key and its default is listed once, in Config.cpp; SettingsFile reads and checks them.
class Config
{
public:
    enum Key
    {
        // Where the server is and how it is known: ConnectionSettings' keys, in its order.
        ServerHostName,    // the application server's address; no built-in value
        ServerPort,        // 211
        ServerUseTls,      // true; false only reaches a server on this computer (loopback)
        ServerCaFile,      // PEM file of the CA that signed the server's certificate
        ServerFingerprint, // SHA-256 of the server's certificate, as the server prints it
        ServerUserName,    // the server account's name
        ServerPassword,    // the server account's password; never shown or logged
        TimeServerHost,    // the SNTP server's host; no built-in value
        TimeServerPort,    // 123
        TimeServerTimeoutMs,
        TimeServerSetClock, // false keeps the computer's clock untouched
        KeyCount
    };

    static Config* instance();
    // Points the instance at another file (tests, demo); nullptr-equivalent: empty path.
    static void createInstance(const QString& fileName);

    // The value, or the key's default when the file holds none or one of the wrong type.
    QVariant get(Key key) const;
    void set(Key key, const QVariant& value);
    QString fileName() const;
    static QString defaultFileName();
    static QString keyName(Key key);

    // The server and the account to reach it with. Raises ConnectionError naming the key to
    // change and this file when the settings leave no safe way to connect (see EndpointPolicy).
    HttpTransport::Endpoint endpoint() const;

    ~Config();

private:
    explicit Config(const QString& fileName);

    std::unique_ptr<SettingsFile> m_file;
};
