/*
 * Shows a RoomCounts as a read-only table of room, subject and count, and exports the same counts
 * as CSV. setCounts keeps a copy of the counts it is given and rebuilds every cell from it.
 * exportCsv writes that copy, so the file holds exactly what the table shows at that moment, not a
 * fresh count. The export button is enabled only while the copy's total is above zero. Its click
 * reaches exportCsv through EventDispatcher::connect, and the save dialog and the message box both
 * use this widget as their parent.
 */
#include "staff/gui/RoomCountsView.h"

#include "base/core/OwnerOnlyFile.h"
#include "platform/widgets/EventDispatcher.h"
#include "platform/widgets/FileDialogs.h"
#include "platform/widgets/MessageBox.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

RoomCountsView::RoomCountsView(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("roomCountsView"));
    // The table starts with no rows; setCounts sets the row count on every call.
    table = new QTableWidget(0, 3, this);
    table->setObjectName(QStringLiteral("roomCountsTable"));
    table->setHorizontalHeaderLabels(
        {QStringLiteral("考场"), QStringLiteral("专业"), QStringLiteral("人数")});
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->verticalHeader()->hide();
    // The vertical header is hidden, and each row is one line of the table's font plus 6 pixels
    // tall.
    table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 6);
    table->horizontalHeader()->setStretchLastSection(true);
    exportButton = new QPushButton(QStringLiteral("导出人数表…"), this);
    exportButton->setObjectName(QStringLiteral("exportCountsButton"));
    auto* title = new QLabel(QStringLiteral("各考场人数"), this);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);

    auto* top = new QHBoxLayout;
    top->addWidget(title, 1);
    top->addWidget(exportButton);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(top);
    layout->addWidget(table, 1);
    EventDispatcher::connect(exportButton, &QPushButton::clicked, this, [this] { exportCsv(); });
}

void RoomCountsView::setCounts(const RoomCounts& counts)
{
    m_counts = counts;
    // There is one row per line plus one for the grand total: 4 lines give 5 rows. setRowCount
    // trims or extends the table, and every cell is then replaced below, so nothing from the
    // previous counts stays behind.
    table->setRowCount(int(counts.lines.size()) + 1);
    int row = 0;
    // put fills the row at row and then advances it. row is captured by reference, so successive
    // calls fill rows 0, 1, 2 … in the order of the calls.
    const auto put = [this, &row](const QString& room, const QString& subject, int count, bool bold) {
        const QStringList cells = {room, subject, QString::number(count)};
        for (int column = 0; column < 3; ++column) {
            auto* item = new QTableWidgetItem(cells[column]);
            // The count column is right-aligned so that the digits line up.
            if (column == 2)
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            if (bold) {
                QFont f = item->font();
                f.setBold(true);
                item->setFont(f);
            }
            table->setItem(row, column, item);
        }
        ++row;
    };
    // Only a room's total line names its room, and only those lines are bold; subject lines leave
    // the room cell empty beneath it.
    for (const RoomCounts::Line& line : counts.lines)
        put(line.roomTotal ? RoomCounts::roomLabel(line.room) : QString(), RoomCounts::subjectLabel(line),
            line.count, line.roomTotal);
    put(QStringLiteral("合计"), QString(), counts.total, true);
    // The count column keeps stretching to the edge: sizing it to its contents too would leave it
    // narrow after every refresh.
    table->resizeColumnToContents(0);
    table->resizeColumnToContents(1);
    // With nothing counted, an empty list included, there is nothing to export.
    exportButton->setEnabled(counts.total > 0);
}

void RoomCountsView::exportCsv()
{
    const QString fileName = FileDialogs::saveFile(
        this, QStringLiteral("countsFileDialog"), QStringLiteral("导出各考场人数"),
        QStringLiteral("各考场人数.csv"), QStringLiteral("CSV 文件 (*.csv)"), QStringLiteral("csv"));
    // An empty name means the save dialog was cancelled, and nothing is written.
    if (fileName.isEmpty())
        return;
    // The CSV comes from m_counts, the counts last passed to setCounts, and the file is written
    // through OwnerOnlyFile.
    OwnerOnlyFile::write(fileName, m_counts.toCsv());
    // The message shows the absolute path with the platform's separators, whatever form the dialog
    // returned.
    MessageBox::showMessage(QStringLiteral("已将各考场人数导出到：\n%1")
                                .arg(QDir::toNativeSeparators(QFileInfo(fileName).absoluteFilePath())),
                            this);
}
