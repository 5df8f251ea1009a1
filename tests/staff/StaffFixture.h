#pragma once

#include "tests/util/TestServer.h"

#include <QByteArray>
#include <QColor>
#include <QList>
#include <QSize>
#include <QString>
#include <QTemporaryDir>
#include <QVariantMap>

#include <memory>

class SignInDialog;
class StaffSettings;
class StaffWindow;

// A TLS server with a staff account and a few candidates, and the console's settings pinning the
// server's certificate, in a folder of its own. signIn() goes through the sign-in dialog's widgets
// as a person would.
class StaffFixture
{
public:
    static inline const QString StaffName = QStringLiteral("张老师");
    static inline const QString StaffPassword = QStringLiteral("staff-secret-7391");
    // An administrator's account, who also manages the staff accounts.
    static inline const QString AdminName = QStringLiteral("王主任");
    static inline const QString AdminPassword = QStringLiteral("admin-secret-5520");

    StaffFixture();
    ~StaffFixture();
    StaffFixture(const StaffFixture&) = delete;
    StaffFixture& operator=(const StaffFixture&) = delete;

    // Seeds the candidates, adds the staff account, starts the server and writes the settings.
    bool start(const QList<QVariantMap>& candidates = standardCandidates());

    // Signs in through the dialog with the name and password typed; the window on success, else
    // null (what went wrong is in the captured messages).
    std::unique_ptr<StaffWindow> signIn(const QString& name = StaffName,
                                        const QString& password = StaffPassword);

    // A registration through the web front, as a candidate at home makes it; true when stored.
    bool registerOnTheWeb(const QString& kh, const QString& identityNumber, const QString& name);

    TestServer& server() { return *m_server; }
    StaffSettings& settings() { return *m_settings; }
    QString dir() const { return m_dir.path(); }
    QString filePath(const QString& name) const { return m_dir.filePath(name); }

    // Five candidates: three in 第1考场 (tickets CS0002, CS0010, CS0001), one in 第2考场, one
    // without a room; three of 声乐; photos for the first two; a score and a verdict for the first.
    static QList<QVariantMap> standardCandidates();
    // A valid identity number from its first 17 digits (ISO 7064 MOD 11-2).
    static QString identityNumber(const QString& first17);
    static QByteArray png(const QColor& colour, const QSize& size = QSize(120, 160));

private:
    QTemporaryDir m_dir;
    std::unique_ptr<TestServer> m_server;
    std::unique_ptr<StaffSettings> m_settings;
};
