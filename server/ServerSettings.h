#pragma once

#include "server/http/HttpServer.h"
#include "server/provider/ProviderRules.h"
#include "server/security/LoginThrottle.h"
#include "server/web/WebSettings.h"

#include <QString>
#include <QVariant>

#include <memory>

class SettingsFile;

// The server's one INI file, the administrator's: the server only reads it, and neither writes
// it nor changes its mode. Every key, its type, default and range is listed once, in
// ServerSettings.cpp, and read through SettingsFile, which warns once about each key the server
// does not know; docs/server.md describes them. A value the server cannot use stops what needs
// it with the key and the file named. Relative paths are resolved against the file's folder.
class ServerSettings
{
public:
    enum Key
    {
        Listen,
        Port,
        Database,
        DatabaseBackend,
        PostgresqlConnection,
        MaxBodyBytes,
        StaffMaxBodyBytes,
        AccountUser,
        AccountPasswordHash,
        RegistrationDeadline,
        PrintStart,
        PrintEnd,
        ScoreStart,
        RequiredFields,
        MaxScore,
        CheckIdentityNumber,
        TlsEnabled,
        TlsCertificate,
        TlsPrivateKey,
        TlsSelfSignedDirectory,
        ThrottleFailures,
        ThrottleWindowSeconds,
        ThrottleBlockSeconds,
        ThrottleForwardedFor,
        HeadTimeoutSeconds,
        TlsHandshakeTimeoutSeconds,
        IdleTimeoutSeconds,
        TransferTimeoutSeconds,
        StopTimeoutSeconds,
        MaxConnections,
        MaxConnectionsPerAddress,
        MaxHeaderCount,
        MaxHeaderBytes,
        MaxUrlBytes,
        KeepAlive,
        RequestsPerConnection,
        WorkerThreads,
        IoThreads,
        MaxChangesPerApply,
        ApplyKeyDays,
        MaxLengthStudentName,
        MaxLengthSchool,
        MaxLengthTel,
        MaxLengthAddr,
        MaxLengthZhuanye,
        WebEnabled,
        WebListen,
        WebPort,
        WebCertificateFile,
        WebKeyFile,
        WebOfficeContact,
        WebAddressAttempts,
        WebAddressWindowSeconds,
        WebExamNumberAttempts,
        WebExamNumberWaitSeconds,
        WebRegistrationsPerHour,
        WebUnthrottledNetworks,
        WebTrustedProxies,
        WebInstanceName,
        PasswordCheckThreads,
        WebMaxRenders,
        WebCandidatePhotos,
        KeyCount
    };

    explicit ServerSettings(const QString& fileName);
    ~ServerSettings();

    static QString defaultFileName();
    static QString keyName(Key key);
    static QVariant defaultValue(Key key);

    QString fileName() const;
    QVariant get(Key key) const;
    // Whether the file sets the key (rather than leaving it to its default).
    bool contains(Key key) const;

    // Validated values; each throws Exception naming the key and the file.
    QString listenAddress() const;
    quint16 port() const;
    enum class Backend
    {
        Sqlite,
        Postgresql
    };
    Backend databaseBackend() const;
    QString databasePath() const; // the SQLite file
    QString postgresqlConnection() const;
    std::size_t maxBodyBytes() const;
    std::size_t staffMaxBodyBytes() const;
    QDateTime dateTime(Key key) const;
    ProviderRules rules() const;
    bool tlsEnabled() const;
    struct TlsFiles
    {
        QString certificate;
        QString privateKey;
        bool selfSigned = false; // neither is configured: the server's own pair, made when missing
    };
    TlsFiles tlsFiles() const;
    // Where the server makes its own certificates when none is configured.
    QString selfSignedDirectory() const;
    LoginThrottle::Policy throttlePolicy() const;
    bool throttleForwardedFor() const;
    HttpServer::Limits httpLimits() const;
    // The candidate web front's listener and pages ([web]).
    WebSettings web() const;
    int passwordCheckThreads() const;

private:
    [[noreturn]] void bad(Key key, const QString& why) const;
    // The key's value as its type, or bad() when the file's is not one.
    QVariant checked(Key key) const;
    QString text(Key key) const;
    bool boolean(Key key) const;
    int integer(Key key) const;
    QString path(Key key) const;

    std::unique_ptr<SettingsFile> m_file;
};
