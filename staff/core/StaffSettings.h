#pragma once

#include "base/net/HttpTransport.h"

#include <QString>
#include <QVariant>

#include <memory>

class SettingsFile;

// The console's own settings: which server it signs in to and how it knows that server, and the
// size of its window, in talentreg-staff.ini beside the candidate client's file, owner-only. Every key and
// its default is listed once, in StaffSettings.cpp. The staff name and password are never kept here: the
// sign-in dialog asks for them each time.
class StaffSettings
{
public:
    enum Key
    {
        // ConnectionSettings' keys, in its order.
        ServerHostName,    // no built-in value
        ServerPort,        // 211
        ServerUseTls,      // true; false only reaches a server on this computer (loopback)
        ServerCaFile,      // PEM file of the CA that signed the server's certificate
        ServerFingerprint, // SHA-256 of the server's certificate, as the server prints it
        WindowWidth,       // 1240: the main window's size as last closed (not maximised), which
        WindowHeight,      // 760:  is made smaller where the screen has less room
        WindowMaximized,   // false
        KeyCount
    };

    // The default file when fileName is empty.
    explicit StaffSettings(const QString& fileName = QString());
    ~StaffSettings();

    QVariant get(Key key) const;
    void set(Key key, const QVariant& value);
    QString fileName() const;
    QString keyName(Key key) const;
    static QString defaultFileName();

    // Where and how to reach the server as this account. Raises ConnectionError naming the key
    // to set when the settings leave no safe way to connect (no address, clear text to another
    // computer, no way to check the certificate). A relative CA file lives beside this file.
    HttpTransport::Endpoint endpoint(const QString& account, const QString& password) const;

private:
    std::unique_ptr<SettingsFile> m_file;
};
