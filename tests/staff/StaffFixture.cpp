/*
 * Sets up the staff console's test world: a TestServer built with TLS and the web front switched
 * on, a staff account, seeded candidate rows, and a StaffSettings file in a temporary folder that
 * points at the running server and its certificate fingerprint. start() must succeed before
 * signIn() or settings() is used, because both dereference the settings object that start()
 * creates. signIn() fills in the real SignInDialog's widgets and clicks its button, then passes
 * the dialog's client and account to a new StaffWindow. The static helpers build sample data:
 * identity numbers completed with their check character, solid-colour PNG bytes and the five
 * standard candidate rows.
 */
#include "tests/staff/StaffFixture.h"

#include "staff/core/StaffClient.h"
#include "staff/core/StaffSettings.h"
#include "staff/gui/SignInDialog.h"
#include "staff/gui/StaffWindow.h"

#include <QBuffer>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

// The server's configuration is fixed here, so every fixture has TLS and the web front enabled;
// start() only adds accounts and data and then launches it.
StaffFixture::StaffFixture()
    : m_server(std::make_unique<TestServer>(
          QMap<QString, QString>{{QStringLiteral("tls/enabled"), QStringLiteral("true")},
                                 // The web front too, where a 查询码 the office issues is used.
                                 {QStringLiteral("web/enabled"), QStringLiteral("true")}}))
{
}

StaffFixture::~StaffFixture() = default;

QString StaffFixture::identityNumber(const QString& first17)
{
    // One weight per position of the first 17 digits; position i is multiplied by weights[i].
    static const int weights[17] = {7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2};
    int sum = 0;
    for (int i = 0; i < 17; ++i)
        sum += first17.at(i).digitValue() * weights[i];
    // sum % 11 always lies between 0 and 10, so it always indexes one of the table's eleven
    // characters; that character becomes the 18th.
    return first17 + QLatin1Char("10X98765432"[sum % 11]);
}

QByteArray StaffFixture::png(const QColor& colour, const QSize& size)
{
    // RGB32 carries no alpha, so the filled image is fully opaque in the given colour.
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // The result of save() is not checked; if encoding fails, the returned bytes are simply empty.
    image.save(&buffer, "PNG");
    return bytes;
}

QList<QVariantMap> StaffFixture::standardCandidates()
{
    // Every row gets the same school, phone and address. An empty ticket or room goes into the map
    // as a null QVariant instead of an empty string.
    const auto row = [](const char* kh, const QString& sfz, const QString& name, const QString& subject,
                        const QString& sex, const QString& ticket, const QString& room) {
        return QVariantMap{{QStringLiteral("KH"), QString::fromLatin1(kh)},
                           {QStringLiteral("sfz"), sfz},
                           {QStringLiteral("studentname"), name},
                           {QStringLiteral("school"), QStringLiteral("霁川第一初级中学")},
                           {QStringLiteral("tel"), QStringLiteral("13800000000")},
                           {QStringLiteral("addr"), QStringLiteral("霁川市长安路 1 号")},
                           {QStringLiteral("zhuanye"), subject},
                           {QStringLiteral("sex"), sex},
                           {QStringLiteral("ceshih"), ticket.isEmpty() ? QVariant() : QVariant(ticket)},
                           {QStringLiteral("kc"), room.isEmpty() ? QVariant() : QVariant(room)}};
    };
    // Only this first candidate gets a score and the 合格 verdict, plus a red photo. Its subject
    // text carries trailing spaces.
    QVariantMap first = row("201806000001", QStringLiteral("11010519491231002X"), QStringLiteral("韩梅梅"),
                            QStringLiteral("器乐        "), QStringLiteral("女"), QStringLiteral("CS0002"),
                            QStringLiteral("第1考场"));
    first.insert(QStringLiteral("zkcj"), QStringLiteral("612.5"));
    first.insert(QStringLiteral("ceshihege"), QStringLiteral("合格"));
    first.insert(QStringLiteral("photo"), png(Qt::red));
    QVariantMap second = row("201806000002", QStringLiteral("360426199101010071"), QStringLiteral("李雷"),
                             QStringLiteral("声乐"), QStringLiteral("男"), QStringLiteral("CS0010"),
                             QStringLiteral("第1考场"));
    // The second candidate gets only a photo (blue), with no score or verdict.
    second.insert(QStringLiteral("photo"), png(Qt::blue));
    // The last three rows get their identity numbers from identityNumber(). The fifth has neither
    // a ticket nor a room, so it is the one unassigned candidate.
    return {
        first,
        second,
        row("201806000003", identityNumber(QStringLiteral("33010220050304002")), QStringLiteral("王芳"),
            QStringLiteral("声乐"), QStringLiteral("女"), QStringLiteral("CS0001"),
            QStringLiteral("第1考场")),
        row("201806000004", identityNumber(QStringLiteral("33010220050506001")), QStringLiteral("赵强"),
            QStringLiteral("声乐"), QStringLiteral("男"), QStringLiteral("CS0003"),
            QStringLiteral("第2考场")),
        row("201806000005", identityNumber(QStringLiteral("33010220050708002")), QStringLiteral("陈静"),
            QStringLiteral("民族舞蹈"), QStringLiteral("女"), QString(), QString()),
    };
}

bool StaffFixture::start(const QList<QVariantMap>& candidates)
{
    // Order of steps: the staff account first, then the candidates, then the server start. Any
    // failure returns false and leaves the settings unwritten.
    if (!m_dir.isValid() || !m_server->addStaff(StaffName, StaffPassword))
        return false;
    // An empty list skips seeding instead of counting as a failure.
    if (!candidates.isEmpty() && !m_server->seedCandidates(candidates))
        return false;
    if (!m_server->start())
        return false;
    // The settings file is created in the fixture's own folder. Host, port and fingerprint are
    // read from the server only after it has started.
    m_settings = std::make_unique<StaffSettings>(m_dir.filePath(QStringLiteral("talentreg-staff.ini")));
    m_settings->set(StaffSettings::ServerHostName, m_server->host());
    m_settings->set(StaffSettings::ServerPort, m_server->port());
    m_settings->set(StaffSettings::ServerFingerprint, m_server->fingerprint());
    return true;
}

std::unique_ptr<StaffWindow> StaffFixture::signIn(const QString& name, const QString& password)
{
    // The dialog lives on the stack; the client it opened is moved out with takeClient() before
    // the dialog is destroyed.
    SignInDialog dialog(*m_settings);
    dialog.show();
    dialog.nameEdit->setText(name);
    // The name is set directly, but the password is cleared and then typed key by key, so it
    // passes through the edit's key handling.
    dialog.passwordEdit->clear();
    QTest::keyClicks(dialog.passwordEdit, password);
    // No waiting follows the click: result() is read right away, so the sign-in must finish within
    // the click for Accepted to be seen.
    QTest::mouseClick(dialog.signInButton, Qt::LeftButton);
    if (dialog.result() != QDialog::Accepted)
        return nullptr;
    return std::make_unique<StaffWindow>(dialog.takeClient(), dialog.account());
}
