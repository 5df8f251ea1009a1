#pragma once

#include "staff/core/Candidate.h"
#include "staff/core/CandidateCounts.h"

#include <QDialog>
#include <QList>

class QComboBox;
class QPushButton;
class QRadioButton;
class StaffClient;

// Prints the admission tickets, or the roster, of a room, a subject or the candidates selected
// in the list: into one PDF (owner-only, written whole) or to a printer. The candidates are
// fetched afresh, in the order of their ticket numbers.
class PrintJobDialog : public QDialog
{
    Q_OBJECT

public:
    enum class Kind
    {
        Tickets,
        Roster,
    };

    // counts gives the rooms and subjects offered; selected the ids selected in the list.
    PrintJobDialog(Kind kind, StaffClient& client, const CandidateCounts& counts,
                   const QList<qint64>& selected, QWidget* parent = nullptr);

    void exportPdf();
    void print();

    QRadioButton* roomRadio;
    QComboBox* roomCombo;
    QRadioButton* subjectRadio;
    QComboBox* subjectCombo;
    QRadioButton* selectionRadio;
    QPushButton* pdfButton;
    QPushButton* printButton;
    QPushButton* cancelButton;

private:
    struct Job
    {
        QString group; // "考场：第3考场"
        QString name;  // for the file: "第3考场"
        QList<Candidate> candidates;
    };
    Job gather() const;
    // The photos of the job's candidates, by key, fetched behind a progress bar.
    QHash<QString, QByteArray> fetchPhotos(const Job& job);
    QString what() const;

    Kind m_kind;
    StaffClient& m_client;
    QList<qint64> m_selected;
};
