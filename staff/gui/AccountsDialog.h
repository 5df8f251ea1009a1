#pragma once

#include "staff/core/StaffAccount.h"

#include <QDialog>
#include <QList>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class StaffClient;

// An administrator's staff accounts: add one (a normal or an administrator's), disable or enable
// one, set a new password for one. The server checks every step again (only an administrator
// may; nobody disables their own account); the passwords typed are sent once over the pinned TLS
// channel and kept nowhere.
class AccountsDialog : public QDialog
{
    Q_OBJECT

public:
    AccountsDialog(StaffClient& client, const QString& signedIn, QWidget* parent = nullptr);

    void reload();
    void addAccount();
    void toggleDisabled();
    void resetPassword();
    // The account of the table's current row; empty when none is chosen.
    QString chosen() const;
    const QList<StaffAccount>& accounts() const { return m_accounts; }

    QTableWidget* table;
    QLineEdit* nameEdit;
    QLineEdit* passwordEdit;
    QLineEdit* repeatEdit;
    QCheckBox* adminCheck;
    QPushButton* addButton;
    QPushButton* disableButton;
    QPushButton* resetButton;
    QPushButton* closeButton;
    QLabel* statusLabel;

private:
    void showAccounts(const QList<StaffAccount>& accounts);
    void updateButtons();
    // The password typed twice; raises when the two differ or it is empty.
    QString typedPassword() const;

    StaffClient& m_client;
    QString m_signedIn;
    QList<StaffAccount> m_accounts;
};
