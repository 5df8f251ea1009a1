/*
 * Builds the deletion confirmation: a question that names the candidate, a reason line capped at
 * MaxReasonLength characters, and delete and cancel buttons wired to accept and reject. reason()
 * returns the trimmed text, and the delete button is enabled only while that text is non-empty.
 */
#include "staff/gui/DeleteDialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

DeleteDialog::DeleteDialog(const QString& candidate, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("deleteDialog"));
    setWindowTitle(QStringLiteral("删除考生"));

    questionLabel = new QLabel(
        QStringLiteral("确定删除考生 %1 吗？\n考生的报名信息和照片都将删除，不能恢复。").arg(candidate),
        this);
    questionLabel->setObjectName(QStringLiteral("questionLabel"));
    reasonEdit = new QLineEdit(this);
    reasonEdit->setObjectName(QStringLiteral("reasonEdit"));
    reasonEdit->setMaxLength(MaxReasonLength);
    reasonEdit->setPlaceholderText(QStringLiteral("例如：重复报名"));

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("删除原因"), reasonEdit);

    auto* buttons = new QDialogButtonBox(this);
    deleteButton = buttons->addButton(QStringLiteral("删除"), QDialogButtonBox::AcceptRole);
    deleteButton->setObjectName(QStringLiteral("deleteButton"));
    // Off at start because the reason is still empty.
    deleteButton->setEnabled(false);
    cancelButton = buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    // Cancel is the default button, so pressing Enter in the reason field cancels and does not
    // delete.
    cancelButton->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(reasonEdit, &QLineEdit::textChanged, this,
            [this] { deleteButton->setEnabled(!reason().isEmpty()); });

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(questionLabel);
    layout->addLayout(form);
    layout->addWidget(buttons);
}

QString DeleteDialog::reason() const
{
    return reasonEdit->text().trimmed();
}
