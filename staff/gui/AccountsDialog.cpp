/*
 * Lists the staff accounts in a four-column table and offers add, disable/enable and password
 * reset, each sent through StaffClient. Every call returns the whole account list, which goes
 * through showAccounts: it replaces m_accounts, rebuilds the table, reselects the previously
 * chosen name, then updateButtons sets up the buttons for the current row. The constructor leaves
 * the table empty, and reload() fetches the first list. Input mistakes and server refusals are
 * raised as Exception, and the form is cleared and the status set only after the server accepted.
 */
#include "staff/gui/AccountsDialog.h"

#include "base/core/Exception.h"
#include "platform/widgets/EventDispatcher.h"
#include "platform/widgets/MessageBox.h"
#include "platform/widgets/WaitCursor.h"
#include "staff/core/StaffClient.h"
#include "staff/core/StaffRefusal.h"
#include "staff/gui/RefusalText.h"

#include <QCheckBox>
#include <QDateTime>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {
QPushButton* button(const char* name, const QString& caption, QWidget* parent)
{
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(QLatin1String(name));
    // Without autoDefault, a focused button does not become the dialog's default for Enter.
    b->setAutoDefault(false);
    return b;
}

// When the server noted it, as a local time the office reads.
QString added(const QString& iso)
{
    // A timestamp that does not parse as ISO is shown exactly as the server sent it.
    const QDateTime t = QDateTime::fromString(iso, Qt::ISODate);
    return t.isValid() ? t.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")) : iso;
}

QLineEdit* passwordField(const char* name, QWidget* parent)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QLatin1String(name));
    edit->setEchoMode(QLineEdit::Password);
    return edit;
}
} // namespace

AccountsDialog::AccountsDialog(StaffClient& client, const QString& signedIn, QWidget* parent)
    : QDialog(parent), m_client(client), m_signedIn(signedIn)
{
    setObjectName(QStringLiteral("accountsDialog"));
    setWindowTitle(QStringLiteral("教职员账号"));

    table = new QTableWidget(0, 4, this);
    table->setObjectName(QStringLiteral("accountsTable"));
    table->setHorizontalHeaderLabels(
        {QStringLiteral("账号"), QStringLiteral("身份"), QStringLiteral("状态"), QStringLiteral("添加于")});
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->horizontalHeader()->setStretchLastSection(true);
    disableButton = button("disableButton", QStringLiteral("停用"), this);
    resetButton = button("resetButton", QStringLiteral("重设所选账号的密码"), this);

    auto* form = new QGroupBox(QStringLiteral("账号和密码"), this);
    nameEdit = new QLineEdit(form);
    nameEdit->setObjectName(QStringLiteral("nameEdit"));
    passwordEdit = passwordField("passwordEdit", form);
    passwordEdit->setPlaceholderText(QStringLiteral("至少 10 个字符"));
    repeatEdit = passwordField("repeatEdit", form);
    adminCheck = new QCheckBox(QStringLiteral("管理员（可以管理教职员账号）"), form);
    adminCheck->setObjectName(QStringLiteral("adminCheck"));
    addButton = button("addButton", QStringLiteral("添加账号"), form);
    auto* formLayout = new QFormLayout(form);
    formLayout->addRow(QStringLiteral("新账号"), nameEdit);
    formLayout->addRow(QStringLiteral("密码"), passwordEdit);
    formLayout->addRow(QStringLiteral("再次输入密码"), repeatEdit);
    formLayout->addRow(QString(), adminCheck);
    auto* formButtons = new QHBoxLayout;
    formButtons->addWidget(addButton);
    formButtons->addWidget(resetButton);
    formButtons->addStretch();
    formLayout->addRow(QString(), formButtons);

    statusLabel = new QLabel(this);
    statusLabel->setObjectName(QStringLiteral("statusLabel"));
    statusLabel->setWordWrap(true);
    closeButton = button("closeButton", QStringLiteral("关闭"), this);

    auto* tableButtons = new QHBoxLayout;
    tableButtons->addWidget(disableButton);
    tableButtons->addStretch();
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(statusLabel, 1);
    bottom->addWidget(closeButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(table, 1);
    layout->addLayout(tableButtons);
    layout->addWidget(form);
    layout->addLayout(bottom);
    resize(560, 520);

    connect(table, &QTableWidget::currentCellChanged, this, [this] { updateButtons(); });
    EventDispatcher::connect(addButton, &QPushButton::clicked, this, [this] { addAccount(); });
    EventDispatcher::connect(disableButton, &QPushButton::clicked, this, [this] { toggleDisabled(); });
    EventDispatcher::connect(resetButton, &QPushButton::clicked, this, [this] { resetPassword(); });
    connect(closeButton, &QPushButton::clicked, this, &QDialog::close);
    // Runs once with no rows, so the disable and reset buttons both start disabled.
    updateButtons();
}

void AccountsDialog::showAccounts(const QList<StaffAccount>& accounts)
{
    // Read before m_accounts is replaced, because chosen() indexes m_accounts by the table's
    // current row.
    const QString current = chosen();
    m_accounts = accounts;
    // Every cell gets a new item, and setItem replaces and deletes the old one, so no row keeps
    // stale text.
    table->setRowCount(int(accounts.size()));
    for (int row = 0; row < accounts.size(); ++row) {
        const StaffAccount& a = accounts[row];
        const QStringList cells = {a.name, a.admin ? QStringLiteral("管理员") : QStringLiteral("教职员"),
                                   a.disabled ? QStringLiteral("已停用") : QStringLiteral("可以登录"),
                                   added(a.createdAt)};
        for (int column = 0; column < cells.size(); ++column)
            table->setItem(row, column, new QTableWidgetItem(cells[column]));
        // Reselecting by name keeps the same account chosen even if its row moved in the new list.
        if (a.name == current)
            table->setCurrentCell(row, 0);
    }
    table->resizeColumnsToContents();
    updateButtons();
}

QString AccountsDialog::chosen() const
{
    const int row = table->currentRow();
    // A current row of -1, meaning nothing is chosen, gives an empty name.
    return row >= 0 && row < m_accounts.size() ? m_accounts[row].name : QString();
}

void AccountsDialog::updateButtons()
{
    const int row = table->currentRow();
    const bool any = row >= 0 && row < m_accounts.size();
    const bool disabled = any && m_accounts[row].disabled;
    // One button serves both ways: the enable wording for a disabled account, the disable wording
    // otherwise.
    disableButton->setText(disabled ? QStringLiteral("启用") : QStringLiteral("停用"));
    // The server refuses it too: nobody locks themselves out.
    disableButton->setEnabled(any && m_accounts[row].name != m_signedIn);
    // Resetting is allowed for any chosen account, the signed-in one included.
    resetButton->setEnabled(any);
}

void AccountsDialog::reload()
{
    try {
        const WaitCursor wait;
        showAccounts(m_client.accounts());
    } catch (const StaffRefusal& refusal) {
        throw Exception(RefusalText::of(QStringLiteral("无法读取教职员账号"), refusal));
    }
}

QString AccountsDialog::typedPassword() const
{
    const QString password = passwordEdit->text();
    // The empty check comes first, so two empty fields report a missing password rather than a
    // mismatch.
    if (password.isEmpty())
        throw Exception(QStringLiteral("请输入密码。"));
    if (password != repeatEdit->text())
        throw Exception(QStringLiteral("两次输入的密码不一致。"));
    return password;
}

void AccountsDialog::addAccount()
{
    statusLabel->clear();
    // A blank or all-space name is rejected before the passwords are checked or anything is sent.
    const QString name = nameEdit->text().trimmed();
    if (name.isEmpty())
        throw Exception(QStringLiteral("请输入新账号的名称。"));
    const QString password = typedPassword();
    try {
        const WaitCursor wait;
        showAccounts(m_client.addAccount(name, password, adminCheck->isChecked()));
    } catch (const StaffRefusal& refusal) {
        throw Exception(RefusalText::of(QStringLiteral("账号没有添加"), refusal));
    }
    // The fields are cleared only after success; a refusal throws above and leaves what was typed
    // in place.
    nameEdit->clear();
    passwordEdit->clear();
    repeatEdit->clear();
    adminCheck->setChecked(false);
    statusLabel->setText(QStringLiteral("已添加账号 %1。").arg(name));
}

void AccountsDialog::toggleDisabled()
{
    statusLabel->clear();
    const int row = table->currentRow();
    if (row < 0 || row >= m_accounts.size())
        throw Exception(QStringLiteral("请先在表中选择一个账号。"));
    // Copied rather than referenced, because showAccounts below replaces m_accounts while
    // account.name is still needed for the status text.
    const StaffAccount account = m_accounts[row];
    const bool disable = !account.disabled;
    // Only disabling asks for confirmation; enabling goes straight to the server.
    if (disable &&
        !MessageBox::confirm(
            QStringLiteral("停用账号 %1 吗？它从下一个请求起不能再登录，直到再次启用。").arg(account.name),
            this))
        return;
    try {
        const WaitCursor wait;
        showAccounts(m_client.setAccountDisabled(account.name, disable));
    } catch (const StaffRefusal& refusal) {
        throw Exception(RefusalText::of(
            disable ? QStringLiteral("账号没有停用") : QStringLiteral("账号没有启用"), refusal));
    }
    statusLabel->setText(disable ? QStringLiteral("已停用账号 %1。").arg(account.name)
                                 : QStringLiteral("已启用账号 %1。").arg(account.name));
}

void AccountsDialog::resetPassword()
{
    statusLabel->clear();
    // The target is the table's chosen row; nameEdit and the administrator box play no part in a
    // reset.
    const QString name = chosen();
    if (name.isEmpty())
        throw Exception(QStringLiteral("请先在表中选择一个账号。"));
    const QString password = typedPassword();
    try {
        const WaitCursor wait;
        showAccounts(m_client.resetPassword(name, password));
    } catch (const StaffRefusal& refusal) {
        throw Exception(RefusalText::of(QStringLiteral("密码没有重设"), refusal));
    }
    // The name field is left alone, since a reset never reads it.
    passwordEdit->clear();
    repeatEdit->clear();
    statusLabel->setText(QStringLiteral("已重设账号 %1 的密码。").arg(name));
}
