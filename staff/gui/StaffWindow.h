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
class StaffClient;
class StaffSettings;
class SubjectChart;

// The console's main window: the candidates as the server lists them, filtered by subject, room,
// verdict, missing photo or score, searched by exam number, name or identity number, counted
// per subject in a chart; from here a candidate's card, the imports, the exports, printing and
// the calendar.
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

    QLineEdit* searchEdit;
    QComboBox* subjectFilter;
    QComboBox* roomFilter;
    QComboBox* verdictFilter;
    QCheckBox* noPhotoCheck;
    QCheckBox* noScoreCheck;
    QTableView* candidateView;
    SubjectChart* chart;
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
    QAction* quitAction;

    CandidateTableModel* model;
    CandidateSearchModel* searchModel;

private:
    void buildActions();
    void buildFilters(QWidget* bar);
    void updateCounts();
    void updateShown();
    void candidateChanged(CandidateCard* card, qint64 id);
    static void fillFilter(QComboBox* combo, const QString& all, const CandidateCounts::Tally& tally,
                           const QString& none, const QStringList& fixed = {});

    std::unique_ptr<StaffClient> m_client;
    CandidateCounts m_counts;
    bool m_filling = false; // the filters are being refilled: no reload for each item
};
