#pragma once

#include <QMap>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QVariantMap>

#include <memory>

// The real talentreg-server in a temporary folder: its own INI, SQLite file and account,
// listening on a free port of 127.0.0.1. stop() or kill() keeps the folder, so start()
// brings the same database back up, on the same port. Plain HTTP unless the settings say
// "tls/enabled" = "true"; then the server makes its own certificate and fingerprint() pins it.
class TestServer
{
public:
    // INI keys such as "calendar/registrationDeadline"; they override the defaults below
    // (registration open until 2100, score entry open since 2000, only the exam number required).
    // A null value leaves the key out of the INI, so that the server's own default holds.
    explicit TestServer(QMap<QString, QString> extraSettings = {});
    ~TestServer();

    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    // Writes the INI, sets the account via `set-password` and starts serving; true once
    // the server accepts connections.
    bool start();
    void stop(); // SIGTERM and wait
    void kill(); // SIGKILL, for durability tests
    // The running server's process id, 0 when stopped; and a wait for it to end by itself.
    qint64 pid() const;
    bool waitForExit(int ms, int* exitCode = nullptr);
    // SIGSTOP (true) or SIGCONT (false) while running: a server that takes connections and
    // does not answer them.
    bool pause(bool paused = true);

    // Servers of one database share its accounts: the account `set-password` gives this one.
    // Before the first start.
    void shareAccountOf(const TestServer& other)
    {
        m_user = other.m_user;
        m_password = other.m_password;
    }

    // Adds a staff account with `add-staff`; prepares the folder first when needed. True on success.
    bool addStaff(const QString& name, const QString& password);

    // Writes candidates straight into the database, with what only the server sets (verdicts,
    // test rooms, photos). Only while stopped; the first call lets the server create its
    // tables first. Keys are column names; a QByteArray under "photo" is stored as that
    // row's picture. True when every row was written.
    bool seedCandidates(const QList<QVariantMap>& rows);

    quint16 port() const { return m_port; }
    // The web front's port, when the settings turn it on ("web/enabled" = "true"); 0 otherwise.
    quint16 webPort() const { return m_webPort; }
    QString host() const { return QStringLiteral("127.0.0.1"); }
    bool tls() const;
    // The SHA-256 fingerprint the server printed on its last start; empty without TLS.
    QString fingerprint() const { return m_fingerprint; }
    // The certificate the server serves (its own, beside the INI, unless the settings name one).
    QString certificatePath() const;
    QString user() const { return m_user; }
    QString password() const { return m_password; }
    QString databasePath() const;
    QString configPath() const;
    QString dir() const;

    static QString serverExecutable();

private:
    bool prepare();

    QMap<QString, QString> m_settings;
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_process;
    QString m_user = QStringLiteral("talentreg-test");
    QString m_password;
    QString m_fingerprint;
    quint16 m_port = 0;
    quint16 m_webPort = 0;
    bool m_prepared = false;
};
