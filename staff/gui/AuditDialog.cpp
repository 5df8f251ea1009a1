/*
 * Queries the audit log through StaffClient with a filter built from the dialog's fields and shows
 * the returned lines in a seven-column table. Any filter change schedules reload through
 * EventDispatcher::run, and the constructor loads nothing itself. reload fetches the log into
 * m_log, refills the account and action choices from the values the log lists, then rebuilds the
 * table and the count. m_filling stops the choices' own index changes during that refill from
 * scheduling another reload. Export writes m_log, the lines last shown, through OwnerOnlyFile.
 */
#include "staff/gui/AuditDialog.h"

#include "base/core/Exception.h"
#include "base/core/OwnerOnlyFile.h"
#include "platform/widgets/EventDispatcher.h"
#include "platform/widgets/FileDialogs.h"
#include "platform/widgets/MessageBox.h"
#include "platform/widgets/WaitCursor.h"
#include "staff/core/StaffClient.h"
#include "staff/core/StaffRefusal.h"
#include "staff/gui/RefusalText.h"

#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {
// The lowest date of the edits stands for "any day".
const QDate AnyDay(2000, 1, 1);

// Each date edit starts at AnyDay, which is also its minimum, so it shows the special text until a
// day is picked.
QDateEdit* dayEdit(const char* name, QWidget* parent)
{
    auto* edit = new QDateEdit(parent);
    edit->setObjectName(QLatin1String(name));
    edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    edit->setCalendarPopup(true);
    edit->setMinimumDate(AnyDay);
    edit->setSpecialValueText(QStringLiteral("不限"));
    edit->setDate(AnyDay);
    return edit;
}
} // namespace

// Given an exam number, the dialog is fixed to it: the field is read-only and has no clear button.
AuditDialog::AuditDialog(StaffClient& client, const QString& kh, QWidget* parent)
    : QDialog(parent), m_client(client)
{
    setObjectName(QStringLiteral("auditDialog"));
    setWindowTitle(kh.isEmpty() ? QStringLiteral("操作记录")
                                : QStringLiteral("操作记录 — 中考准考证号 %1").arg(kh));

    examNumberEdit = new QLineEdit(kh, this);
    examNumberEdit->setObjectName(QStringLiteral("examNumberEdit"));
    examNumberEdit->setPlaceholderText(QStringLiteral("中考准考证号"));
    examNumberEdit->setReadOnly(!kh.isEmpty());
    examNumberEdit->setClearButtonEnabled(kh.isEmpty());
    accountCombo = new QComboBox(this);
    accountCombo->setObjectName(QStringLiteral("accountCombo"));
    accountCombo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    actionCombo = new QComboBox(this);
    actionCombo->setObjectName(QStringLiteral("actionCombo"));
    actionCombo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    fromEdit = dayEdit("fromEdit", this);
    untilEdit = dayEdit("untilEdit", this);

    table = new QTableWidget(0, 7, this);
    table->setObjectName(QStringLiteral("auditTable"));
    table->setHorizontalHeaderLabels({QStringLiteral("时间"), QStringLiteral("账号"), QStringLiteral("来自"),
                                      QStringLiteral("操作"), QStringLiteral("中考准考证号"),
                                      QStringLiteral("结果"), QStringLiteral("内容")});
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setAlternatingRowColors(true);
    table->setWordWrap(false);
    table->horizontalHeader()->setStretchLastSection(true);
    countLabel = new QLabel(this);
    countLabel->setObjectName(QStringLiteral("countLabel"));
    exportButton = new QPushButton(QStringLiteral("导出 CSV…"), this);
    exportButton->setObjectName(QStringLiteral("exportButton"));
    exportButton->setAutoDefault(false);
    closeButton = new QPushButton(QStringLiteral("关闭"), this);
    closeButton->setObjectName(QStringLiteral("closeButton"));
    closeButton->setAutoDefault(false);

    auto* filters = new QHBoxLayout;
    filters->addWidget(examNumberEdit);
    filters->addWidget(accountCombo);
    filters->addWidget(actionCombo);
    filters->addWidget(new QLabel(QStringLiteral("从"), this));
    filters->addWidget(fromEdit);
    filters->addWidget(new QLabel(QStringLiteral("到"), this));
    filters->addWidget(untilEdit);
    filters->addStretch();
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(countLabel, 1);
    bottom->addWidget(exportButton);
    bottom->addWidget(closeButton);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(filters);
    layout->addWidget(table, 1);
    layout->addLayout(bottom);
    resize(1100, 520);

    // The first item of each combo has no data, so currentData() gives an empty string, meaning
    // every account or action; fillChoices keeps this item and replaces the rest.
    accountCombo->addItem(QStringLiteral("全部账号"));
    actionCombo->addItem(QStringLiteral("全部操作"));
    // Filter signals do not call reload directly but pass it to EventDispatcher::run; changes made
    // by fillChoices are ignored.
    const auto reloadLater = [this] {
        if (!m_filling)
            EventDispatcher::run([this] { reload(); });
    };
    connect(examNumberEdit, &QLineEdit::editingFinished, this, reloadLater);
    connect(accountCombo, &QComboBox::currentIndexChanged, this, reloadLater);
    connect(actionCombo, &QComboBox::currentIndexChanged, this, reloadLater);
    connect(fromEdit, &QDateEdit::dateChanged, this, reloadLater);
    connect(untilEdit, &QDateEdit::dateChanged, this, reloadLater);
    EventDispatcher::connect(exportButton, &QPushButton::clicked, this, [this] { exportCsv(); });
    connect(closeButton, &QPushButton::clicked, this, &QDialog::close);
}

AuditFilter AuditDialog::filter() const
{
    AuditFilter f;
    f.kh = examNumberEdit->text().trimmed();
    f.account = accountCombo->currentData().toString();
    f.action = actionCombo->currentData().toString();
    // A date still at AnyDay leaves that bound unset, so the filter has no lower or upper day.
    if (fromEdit->date() != AnyDay)
        f.from = fromEdit->date();
    if (untilEdit->date() != AnyDay)
        f.until = untilEdit->date();
    return f;
}

void AuditDialog::fillChoices()
{
    m_filling = true;
    // Keeps the first item and adds one item per value, with the value as item data, then
    // reselects the previous value by data. If that value is no longer listed, findData gives -1
    // and qMax falls back to the first item.
    const auto fill = [](QComboBox* combo, const QStringList& values, const auto& label) {
        const QString current = combo->currentData().toString();
        while (combo->count() > 1)
            combo->removeItem(1);
        for (const QString& v : values)
            combo->addItem(label(v), v);
        combo->setCurrentIndex(qMax(0, combo->findData(current)));
    };
    fill(accountCombo, m_log.accounts,
         [](const QString& v) { return v.isEmpty() ? QStringLiteral("（未记录）") : v; });
    fill(actionCombo, m_log.actions, [](const QString& v) { return AuditLog::actionLabel(v); });
    m_filling = false;
}

void AuditDialog::reload()
{
    try {
        const WaitCursor wait;
        // m_log is replaced only on success; a refusal leaves the previous lines and choices
        // showing.
        m_log = m_client.audit(filter());
    } catch (const StaffRefusal& refusal) {
        throw Exception(RefusalText::of(QStringLiteral("无法读取操作记录"), refusal));
    }
    fillChoices();
    table->setRowCount(int(m_log.lines.size()));
    for (int row = 0; row < m_log.lines.size(); ++row) {
        const AuditLog::Line& l = m_log.lines[row];
        // The result label alone, or the label followed by the reason when the server gave one.
        const QString result = l.reason.isEmpty()
                                   ? AuditLog::resultLabel(l.result)
                                   : QStringLiteral("%1：%2").arg(AuditLog::resultLabel(l.result), l.reason);
        const QStringList cells = {l.at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                                   l.account,
                                   l.source,
                                   AuditLog::actionLabel(l.action),
                                   l.kh,
                                   result,
                                   AuditLog::changesText(l.changes)};
        for (int column = 0; column < cells.size(); ++column) {
            auto* item = new QTableWidgetItem(cells[column]);
            item->setToolTip(cells[column]); // the whole of a long line
            table->setItem(row, column, item);
        }
    }
    table->resizeColumnsToContents();
    // total counts all matching records, and lines may hold fewer. With total 1200 and 500 lines,
    // the label says that only the newest 500 are shown.
    countLabel->setText(
        m_log.total == m_log.lines.size()
            ? QStringLiteral("共 %1 条记录").arg(m_log.total)
            : QStringLiteral("共 %1 条记录，显示最新的 %2 条").arg(m_log.total).arg(m_log.lines.size()));
    // There is nothing to export while the table is empty.
    exportButton->setEnabled(!m_log.lines.isEmpty());
}

void AuditDialog::exportCsv()
{
    const QString fileName = FileDialogs::saveFile(
        this, QStringLiteral("auditFileDialog"), QStringLiteral("导出操作记录"),
        QStringLiteral("操作记录.csv"), QStringLiteral("CSV 文件 (*.csv)"), QStringLiteral("csv"));
    // An empty name means the file dialog was cancelled, so nothing is written.
    if (fileName.isEmpty())
        return;
    // Writes the log as last loaded, without a new query, so the file matches the table rather
    // than any filter edited since.
    OwnerOnlyFile::write(fileName, m_log.toCsv());
    MessageBox::showMessage(QStringLiteral("已将 %1 条操作记录导出到：\n%2")
                                .arg(m_log.lines.size())
                                .arg(QDir::toNativeSeparators(QFileInfo(fileName).absoluteFilePath())),
                            this);
}
