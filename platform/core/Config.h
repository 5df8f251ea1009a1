#pragma once

#include <QString>
#include <QVariant>
#include <memory>

class QSettings;

// The client's deployment settings: one INI file in the user's configuration folder,
// kept readable by the user alone because it holds the server account's password.
// Every key and its default is listed once, in Config.cpp. When the file is read, each key
// the program does not know and each value of the wrong type is named in one warning
// (qWarning, so stderr), since a mistyped key would otherwise just act as if it were unset.
class Config
{
public:
    enum Key
    {
        ServerHostName,    // the application server's address; no built-in value
        ServerPort,        // 211
        ServerUserName,    // the server account's name
        ServerPassword,    // the server account's password; never shown or logged
        ServerUseTls,      // true; false only reaches a server on this computer (loopback)
        ServerCaFile,      // PEM file of the CA that signed the server's certificate
        ServerFingerprint, // SHA-256 of the server's certificate, as the server prints it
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

    ~Config();

private:
    explicit Config(const QString& fileName);
    void restrictPermissions() const;
    void warnAboutContents() const;

    std::unique_ptr<QSettings> m_settings;
};
