#pragma once

#include "staff/core/AuditFilter.h"
#include "staff/core/AuditLog.h"

#include <QDialog>

class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class StaffClient;

// Who changed what and when: the audit's lines, newest first, filtered by exam number, account,
// kind and days, and exported as CSV. It shows what the audit keeps and nothing else: no name or
// other value is looked up in the candidate table. Opened from a candidate's card it shows that
// candidate's lines only.
class AuditDialog : public QDialog
{
    Q_OBJECT

public:
    // kh: the candidate whose lines to show (the exam number filter is then fixed); empty for all.
    AuditDialog(StaffClient& client, const QString& kh = QString(), QWidget* parent = nullptr);

    AuditFilter filter() const;
    const AuditLog& log() const { return m_log; }
    // The lines afresh from the server, as the filters select them.
    void reload();
    void exportCsv();

    QLineEdit* examNumberEdit;
    QComboBox* accountCombo;
    QComboBox* actionCombo;
    QDateEdit* fromEdit;
    QDateEdit* untilEdit;
    QTableWidget* table;
    QLabel* countLabel;
    QPushButton* exportButton;
    QPushButton* closeButton;

private:
    void fillChoices();

    StaffClient& m_client;
    AuditLog m_log;
    bool m_filling = false;
};
