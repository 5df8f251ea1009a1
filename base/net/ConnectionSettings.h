#pragma once

#include "base/core/SettingsFile.h"
#include "base/net/HttpTransport.h"

#include <QString>

// Where the application server is and how it is known, as a program's settings say it: five keys
// that the client's and the console's settings tables both hold, under these names, one after the
// other in this order, and that the server names when it tells how to reach it.
class ConnectionSettings
{
public:
    enum Key
    {
        HostName,    // no built-in value
        Port,        // 211
        UseTls,      // true; false only reaches a server on this computer
        CaFile,      // PEM file of the CA that signed the server's certificate
        Fingerprint, // SHA-256 of the server's certificate, as the server prints it
        KeyCount
    };

    // The key's entry in a program's settings table: its name, default and range.
    static SettingKey key(Key key);
    // "Server/HostName" and so on.
    static QString name(Key key);

    // The server these keys of `file` name, the five standing from index `first` of its table on;
    // the account is the caller's to add. A relative CA file lives beside the settings file.
    // Raises ConnectionError when EndpointPolicy refuses it, naming the key to change and the file.
    static HttpTransport::Endpoint endpoint(const SettingsFile& file, int first);
};
