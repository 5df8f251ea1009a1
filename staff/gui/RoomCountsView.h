#pragma once

#include "staff/core/RoomCounts.h"

#include <QWidget>

class QPushButton;
class QTableWidget;

// The listed candidates counted per room and per room × subject, beside the chart, with its
// export as CSV.
class RoomCountsView : public QWidget
{
    Q_OBJECT

public:
    explicit RoomCountsView(QWidget* parent = nullptr);

    void setCounts(const RoomCounts& counts);
    const RoomCounts& counts() const { return m_counts; }
    void exportCsv();

    QTableWidget* table;
    QPushButton* exportButton;

private:
    RoomCounts m_counts;
};
