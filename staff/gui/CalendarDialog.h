#pragma once

#include "staff/core/CalendarDates.h"

#include <QDialog>

class QDateTimeEdit;
class QLabel;
class QPushButton;
class StaffClient;

// The admission calendar the server goes by: shown as it is in force, stored in the database
// (from where every server enforces it and sends it to the candidate computers), or cleared back
// to the server's own settings.
class CalendarDialog : public QDialog
{
    Q_OBJECT

public:
    // Asks the server for the calendar in force.
    explicit CalendarDialog(StaffClient& client, QWidget* parent = nullptr);

    void save();
    // Asks first.
    void clearStored();

    QDateTimeEdit* registrationDeadlineEdit;
    QDateTimeEdit* printStartEdit;
    QDateTimeEdit* printEndEdit;
    QDateTimeEdit* scoreStartEdit;
    QLabel* sourceLabel;
    QPushButton* saveButton;
    QPushButton* clearButton;
    QPushButton* closeButton;

private:
    void showDates(const CalendarDates& dates);

    StaffClient& m_client;
};
