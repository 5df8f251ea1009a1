/*
 * Runs the sign-in form. The constructor fills the server's host, port and fingerprint from
 * StaffSettings and leaves the name and password empty. signIn saves what was typed about the
 * server, builds a StaffClient from the settings' endpoint with the name and password, and signs
 * in. Only when that returns does it keep the client and the account name and accept the dialog.
 * signIn reports every failure by throwing, which is why the button reaches it through
 * EventDispatcher::connect. takeClient hands the client over once, after acceptance.
 */
#include "staff/gui/SignInDialog.h"

#include "platform/widgets/MessageBox.h"
#include "staff/gui/ProgramName.h"

#include "base/core/Exception.h"
#include "platform/widgets/EventDispatcher.h"
#include "platform/widgets/WaitCursor.h"
#include "staff/core/StaffClient.h"
#include "staff/core/StaffSettings.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSpinBox>
#include <QVBoxLayout>

SignInDialog::SignInDialog(StaffSettings& settings, QWidget* parent) : QDialog(parent), m_settings(settings)
{
    setObjectName(QStringLiteral("signInDialog"));
    setWindowTitle(QStringLiteral("登录特长生管理端"));
    // The console's first window: from here on every message box is captioned with its name.
    MessageBox::setApplicationTitle(staffProgramName());

    hostEdit = new QLineEdit(m_settings.get(StaffSettings::ServerHostName).toString(), this);
    hostEdit->setObjectName(QStringLiteral("hostEdit"));
    portSpin = new QSpinBox(this);
    portSpin->setObjectName(QStringLiteral("portSpin"));
    // QSpinBox clamps a stored port outside 1–65535 into this range when setValue is called.
    portSpin->setRange(1, 65535);
    portSpin->setValue(m_settings.get(StaffSettings::ServerPort).toInt());
    fingerprintEdit = new QLineEdit(m_settings.get(StaffSettings::ServerFingerprint).toString(), this);
    fingerprintEdit->setObjectName(QStringLiteral("fingerprintEdit"));
    fingerprintEdit->setPlaceholderText(QStringLiteral("服务器启动时显示的 SHA-256 指纹"));
    fingerprintEdit->setMinimumWidth(420);
    nameEdit = new QLineEdit(this);
    nameEdit->setObjectName(QStringLiteral("nameEdit"));
    passwordEdit = new QLineEdit(this);
    passwordEdit->setObjectName(QStringLiteral("passwordEdit"));
    passwordEdit->setEchoMode(QLineEdit::Password);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("服务器地址"), hostEdit);
    form->addRow(QStringLiteral("端口"), portSpin);
    form->addRow(QStringLiteral("证书指纹"), fingerprintEdit);
    form->addRow(QStringLiteral("教职员账号"), nameEdit);
    form->addRow(QStringLiteral("密码"), passwordEdit);

    auto* buttons = new QDialogButtonBox(this);
    signInButton = buttons->addButton(QStringLiteral("登录"), QDialogButtonBox::AcceptRole);
    signInButton->setObjectName(QStringLiteral("signInButton"));
    signInButton->setDefault(true);
    cancelButton = buttons->addButton(QStringLiteral("退出"), QDialogButtonBox::RejectRole);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    // Cancel rejects directly. Sign-in goes through the dispatcher because signIn throws on every
    // failure.
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    EventDispatcher::connect(signInButton, &QPushButton::clicked, this, [this] { signIn(); });

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);

    (hostEdit->text().isEmpty() ? hostEdit : nameEdit)->setFocus();
}

SignInDialog::~SignInDialog() = default;

void SignInDialog::signIn()
{
    // Whatever happens, the password does not stay in the entry.
    const QString password = passwordEdit->text();
    // The entry is cleared before anything can throw, so even a refusal for an empty name leaves
    // no password behind.
    passwordEdit->clear();
    // The guard runs on every exit, throws included, so the cursor is back in the emptied password
    // entry for the next try.
    const auto refocus = qScopeGuard([this] { passwordEdit->setFocus(); });

    // The name is checked before the settings are touched, so an attempt with no name saves
    // nothing.
    if (nameEdit->text().trimmed().isEmpty())
        throw Exception(QStringLiteral("请填写教职员账号。"));
    // What the user typed about the server is kept, right or wrong, to be corrected next time.
    m_settings.set(StaffSettings::ServerHostName, hostEdit->text().trimmed());
    m_settings.set(StaffSettings::ServerPort, portSpin->value());
    m_settings.set(StaffSettings::ServerFingerprint, fingerprintEdit->text().trimmed());

    // The wait cursor lasts through the network sign-in and is restored when wait leaves scope,
    // also on a throw.
    const WaitCursor wait;
    // The name is trimmed; the password is passed exactly as typed.
    auto client = std::make_unique<StaffClient>(m_settings.endpoint(nameEdit->text().trimmed(), password));
    // The client moves into m_client only after signIn returns. After a failed attempt, m_client
    // stays empty and m_account keeps its earlier value.
    m_account = client->signIn();
    m_client = std::move(client);
    accept();
}

std::unique_ptr<StaffClient> SignInDialog::takeClient()
{
    // This moves the client out, so a second call returns null.
    return std::move(m_client);
}
