#pragma once

#include "staff/core/StaffClient.h"

#include <QDialog>

class QLabel;
class QPagedPaintDevice;
class QPushButton;
class QStackedWidget;

// Issues a candidate a new 查询码 for the web front, once the office has checked their identity
// card and exam ticket: first the question (the old code stops working), then the code, shown this
// once, and a slip to print and hand over.
class AccessCodeDialog : public QDialog
{
    Q_OBJECT

public:
    AccessCodeDialog(StaffClient& client, const Candidate& candidate, QWidget* parent = nullptr);

    void issue();
    void printSlip();
    // The slip, one page: the candidate, the code, when it was issued, how to sign in.
    static void drawSlip(QPagedPaintDevice& device, const StaffClient::IssuedCode& issued);

    QLabel* questionLabel;
    QPushButton* issueButton;
    QPushButton* cancelButton;
    QLabel* codeLabel;
    QLabel* noteLabel;
    QPushButton* printButton;
    QPushButton* closeButton;

signals:
    void issued(const Candidate& candidate);

private:
    StaffClient& m_client;
    Candidate m_candidate;
    StaffClient::IssuedCode m_issued;
    QStackedWidget* m_steps;
};
