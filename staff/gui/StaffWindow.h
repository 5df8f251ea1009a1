#pragma once

#include "staff/core/CandidateCounts.h"
#include "staff/core/CandidateFilter.h"
#include "staff/core/ExportFormat.h"
#include "staff/gui/PrintJobDialog.h"

#include <QMainWindow>

#include <memory>

class CandidateCard;
class CandidateSearchModel;
class CandidateTableModel;
class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QTableView;
class QTimer;
class RoomCountsView;
class StaffClient;
class StaffSettings;
class SubjectChart;

// The console's main window: the candidates as the server lists them, filtered by subject, room,
// verdict, missing photo or score, searched by exam number, name, identity number or phone,
// counted per subject (and origin) in a chart and per room × subject in a table; it follows the
// server's table by a revision check every few seconds. From here a candidate's card, batch
// settings for a selection, the audit, the imports, the exports, printing, the calendar and, for
// an administrator, the staff accounts.
class StaffWindow : public QMainWindow
{
    Q_OBJECT

public:
    StaffWindow(std::unique_ptr<StaffClient> client, const QString& account, QWidget* parent = nullptr);
    ~StaffWindow() override;

    StaffClient& client() { return *m_client; }
    CandidateFilter filter() const;
    const CandidateCounts& counts() const { return m_counts; }
    // The ids of the candidates selected in the view.
    QList<qint64> selectedIds() const;

    // The size the settings remember, smaller where the screen it opens on has less room (frame
    // and panels included), centred there; maximised when it was. Before the window is shown.
    void restoreSize(const StaffSettings& settings);
    // The size to open with next time: the normal one, and whether it is maximised.
    void saveSize(StaffSettings& settings) const;

    // The counts (and so the filters' choices) and the list afresh from the server.
    void refresh();
    void reloadList();
    // The card of the candidate at a row of the view.
    CandidateCard* openCard(int viewRow);
    void importResults();
    void importPhotos();
    void exportTable(ExportFormat format);
    void openPrintJob(PrintJobDialog::Kind kind);
    void openCalendar();
    void openBatch();
    void openAudit();
    void openAccounts();
    // Asks the server for its revision and refreshes when it changed; true when it did.
    bool checkRevision();
    // How often the revision is checked (3 s unless a test says otherwise).
    void setRevisionInterval(int ms);

    QLineEdit* searchEdit;
    QComboBox* subjectFilter;
    QComboBox* roomFilter;
    QComboBox* verdictFilter;
    QCheckBox* noPhotoCheck;
    QCheckBox* noScoreCheck;
    QTableView* candidateView;
    SubjectChart* chart;
    RoomCountsView* roomCounts;
    QLabel* rowCountLabel;
    QAction* refreshAction;
    QAction* openCardAction;
    QAction* importResultsAction;
    QAction* importPhotosAction;
    QAction* exportCsvAction;
    QAction* exportXlsxAction;
    QAction* printTicketsAction;
    QAction* printRosterAction;
    QAction* calendarAction;
    QAction* batchAction;
    QAction* auditAction;
    QAction* accountsAction;
    QAction* quitAction;

    CandidateTableModel* model;
    CandidateSearchModel* searchModel;

signals:
    // The list was fetched afresh from the server.
    void listReloaded();

private:
    void buildActions();
    void buildFilters(QWidget* bar);
    void updateCounts();
    void updateShown();
    void candidateChanged(CandidateCard* card, qint64 id);
    static void fillFilter(QComboBox* combo, const QString& all, const CandidateCounts::Tally& tally,
                           const QString& none, const QStringList& fixed = {});

    std::unique_ptr<StaffClient> m_client;
    QString m_account;
    CandidateCounts m_counts;
    QString m_revision;
    QTimer* m_revisionTimer;
    bool m_filling = false; // the filters are being refilled: no reload for each item
};
