#pragma once

#include "staff/core/Candidate.h"

#include <QDialog>
#include <QStringList>

class PhotoDropLabel;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class StaffClient;
class TMaskEdit;

// One candidate: the registration corrected with the registration form's masks, the ticket
// number, room, verdict and entrance-exam score set, the photo set or replaced (file dialog, or a
// file dropped onto it), the candidate's audit lines, the candidate deleted. Each save is one request, which
// the server applies whole or refuses with its reason; the card then shows the row as the server holds it.
class CandidateCard : public QDialog
{
    Q_OBJECT

public:
    CandidateCard(StaffClient& client, const Candidate& candidate, QWidget* parent = nullptr);

    const Candidate& candidate() const { return m_candidate; }
    // Shows the row afresh (after the list was reloaded, say); entries not saved are dropped.
    void setCandidate(const Candidate& candidate);
    // Rooms offered while typing one.
    void setKnownRooms(const QStringList& rooms);

    void saveRegistration();
    void saveResults();
    void choosePhoto();
    void setPhotoFromFile(const QString& fileName);
    // Opens the confirmation, which asks for the reason.
    void askDelete();
    // Opens the dialog that issues a new 查询码 for the web front.
    void askIssueCode();
    // Opens the audit lines of this candidate's exam number.
    void showAudit();

    TMaskEdit* examNumberEdit;
    QLineEdit* nameEdit;
    TMaskEdit* identityNumberEdit;
    QLabel* sexLabel;
    QComboBox* subjectCombo;
    QLineEdit* schoolEdit;
    QLineEdit* telEdit;
    QLineEdit* addrEdit;
    QPushButton* saveRegistrationButton;
    QLineEdit* ticketEdit;
    QLineEdit* roomEdit;
    QComboBox* verdictCombo;
    QLineEdit* scoreEdit;
    QPushButton* saveResultsButton;
    PhotoDropLabel* photoLabel;
    QLabel* photoSetByLabel; // who set the photo: the candidate on the web, or a staff account
    QPushButton* choosePhotoButton;
    QPushButton* deleteButton;
    QPushButton* issueCodeButton;
    QPushButton* auditButton;
    QPushButton* closeButton;
    QLabel* statusLabel;

signals:
    // The server's row after a save.
    void candidateChanged(const Candidate& candidate);
    // The photo was stored; the row's photo key is new, so the list wants reloading.
    void photoChanged(qint64 id);
    void candidateDeleted(qint64 id);

private:
    QString describe() const;
    void deleteCandidate(const QString& reason);
    static void selectText(QComboBox* combo, const QString& text);
    void updateScoreEntry();

    StaffClient& m_client;
    Candidate m_candidate;
};
