#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

// Asks to confirm the deletion of a candidate and for its reason, which the server's audit
// keeps; the delete button stays off until a reason is typed.
class DeleteDialog : public QDialog
{
    Q_OBJECT

public:
    static constexpr int MaxReasonLength = 200;

    DeleteDialog(const QString& candidate, QWidget* parent = nullptr);

    QString reason() const;

    QLabel* questionLabel;
    QLineEdit* reasonEdit;
    QPushButton* deleteButton;
    QPushButton* cancelButton;
};
