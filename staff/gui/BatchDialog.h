#pragma once

#include "staff/core/BatchSummary.h"

#include <QDialog>
#include <QList>
#include <QStringList>

#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class StaffClient;

// The same room or verdict for the candidates selected in the list, previewed like an import:
// 预览 asks the server what would change (nothing is written), 应用 writes exactly that, in one
// transaction with an audit line per candidate. Changing a setting after the preview asks for
// another preview first.
class BatchDialog : public QDialog
{
    Q_OBJECT

public:
    BatchDialog(StaffClient& client, const QList<qint64>& ids, const QStringList& knownRooms,
                QWidget* parent = nullptr);

    void preview();
    void apply();
    const BatchSummary& summary() const { return m_summary; }

    QCheckBox* roomCheck;
    QLineEdit* roomEdit;
    QCheckBox* verdictCheck;
    QComboBox* verdictCombo;
    QCheckBox* clearScoreCheck;
    QTableWidget* table;
    QLabel* summaryLabel;
    QPushButton* previewButton;
    QPushButton* applyButton;
    QPushButton* closeButton;

signals:
    void applied();

private:
    std::optional<QString> room() const;
    std::optional<QString> verdict() const;
    void settingsChanged();
    void showSummary(const BatchSummary& summary);

    StaffClient& m_client;
    QList<qint64> m_ids;
    BatchSummary m_summary;
    bool m_previewed = false;
};
