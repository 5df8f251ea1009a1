#pragma once

#include <QDialog>

#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class StaffClient;
class StaffSettings;

// Asks for the server and a staff account and signs in. The server's address, port and
// certificate fingerprint are kept in the settings; the name and the password never are, and the
// password entry is emptied after every attempt.
class SignInDialog : public QDialog
{
    Q_OBJECT

public:
    explicit SignInDialog(StaffSettings& settings, QWidget* parent = nullptr);
    ~SignInDialog() override;

    // Signs in with what the entries hold; accepts the dialog on success, else shows why.
    void signIn();

    // After acceptance: the signed-in client and the account's name.
    std::unique_ptr<StaffClient> takeClient();
    QString account() const { return m_account; }

    QLineEdit* hostEdit;
    QSpinBox* portSpin;
    QLineEdit* fingerprintEdit;
    QLineEdit* nameEdit;
    QLineEdit* passwordEdit;
    QPushButton* signInButton;
    QPushButton* cancelButton;

private:
    StaffSettings& m_settings;
    std::unique_ptr<StaffClient> m_client;
    QString m_account;
};
