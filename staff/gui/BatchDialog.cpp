/*
 * Builds a dialog that applies one room and/or one verdict to a fixed list of candidate ids
 * through StaffClient::batch. The call is made twice with the same settings: with its last
 * argument true from preview() and false from apply(). Every change of a check box, the room text
 * or the verdict choice runs settingsChanged(), which drops the preview and disables 应用, so
 * apply() only sends settings that were just previewed. Both calls show the returned BatchSummary,
 * and a StaffRefusal becomes an Exception with a heading.
 */
#include "staff/gui/BatchDialog.h"

#include "base/core/Exception.h"
#include "base/rules/Verdict.h"
#include "platform/widgets/EventDispatcher.h"
#include "platform/widgets/MessageBox.h"
#include "platform/widgets/WaitCursor.h"
#include "staff/core/StaffClient.h"
#include "staff/core/StaffRefusal.h"
#include "staff/gui/RefusalText.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {
// Gives the trimmed value, or the placeholder when only blanks remain.
QString shown(const QString& value, const QString& none)
{
    return value.trimmed().isEmpty() ? none : value.trimmed();
}

// Builds one table cell, comparing trimmed values. For example, room "A1 " to "A1" gives "A1",
// while "" to "B2" gives "（未分考场） → B2".
QString change(const QString& before, const QString& after, const QString& none)
{
    if (before.trimmed() == after.trimmed())
        return shown(before, none);
    return QStringLiteral("%1 → %2").arg(shown(before, none), shown(after, none));
}
} // namespace

BatchDialog::BatchDialog(StaffClient& client, const QList<qint64>& ids, const QStringList& knownRooms,
                         QWidget* parent)
    : QDialog(parent), m_client(client), m_ids(ids)
{
    setObjectName(QStringLiteral("batchDialog"));
    setWindowTitle(QStringLiteral("批量设置选中的 %1 名考生").arg(ids.size()));

    roomCheck = new QCheckBox(QStringLiteral("考场设为"), this);
    roomCheck->setObjectName(QStringLiteral("roomCheck"));
    roomEdit = new QLineEdit(this);
    roomEdit->setObjectName(QStringLiteral("roomEdit"));
    roomEdit->setPlaceholderText(QStringLiteral("留空则清除考场"));
    auto* completer = new QCompleter(knownRooms, roomEdit);
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    roomEdit->setCompleter(completer);
    verdictCheck = new QCheckBox(QStringLiteral("专业测试结果设为"), this);
    verdictCheck->setObjectName(QStringLiteral("verdictCheck"));
    verdictCombo = new QComboBox(this);
    verdictCombo->setObjectName(QStringLiteral("verdictCombo"));
    // An empty verdict is offered under a readable caption but keeps the empty string as its item
    // data, which verdict() sends.
    for (const QString& v : Verdict::choices())
        verdictCombo->addItem(v.isEmpty() ? QStringLiteral("（未评定）") : v, v);
    clearScoreCheck = new QCheckBox(QStringLiteral("同时清除不再“合格”的考生的中考成绩"), this);
    clearScoreCheck->setObjectName(QStringLiteral("clearScoreCheck"));

    table = new QTableWidget(0, 4, this);
    table->setObjectName(QStringLiteral("batchTable"));
    table->setHorizontalHeaderLabels({QStringLiteral("中考准考证号"), QStringLiteral("考场"),
                                      QStringLiteral("专业测试结果"), QStringLiteral("中考成绩")});
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->horizontalHeader()->setStretchLastSection(true);
    table->setAlternatingRowColors(true);
    summaryLabel = new QLabel(QStringLiteral("选择要设置的内容，然后按“预览”。"), this);
    summaryLabel->setObjectName(QStringLiteral("summaryLabel"));
    summaryLabel->setWordWrap(true);

    // In the order they are used: preview, then apply.
    auto* buttons = new QHBoxLayout;
    previewButton = new QPushButton(QStringLiteral("预览"), this);
    previewButton->setObjectName(QStringLiteral("previewButton"));
    applyButton = new QPushButton(QStringLiteral("应用"), this);
    applyButton->setObjectName(QStringLiteral("applyButton"));
    closeButton = new QPushButton(QStringLiteral("关闭"), this);
    closeButton->setObjectName(QStringLiteral("closeButton"));
    buttons->addStretch();
    for (QPushButton* b : {previewButton, applyButton, closeButton}) {
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    applyButton->setEnabled(false);

    auto* settings = new QGridLayout;
    settings->addWidget(roomCheck, 0, 0);
    settings->addWidget(roomEdit, 0, 1);
    settings->addWidget(verdictCheck, 1, 0);
    settings->addWidget(verdictCombo, 1, 1);
    settings->addWidget(clearScoreCheck, 2, 0, 1, 2);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(settings);
    layout->addWidget(table, 1);
    layout->addWidget(summaryLabel);
    layout->addLayout(buttons);
    resize(640, 460);

    connect(roomCheck, &QCheckBox::toggled, this, &BatchDialog::settingsChanged);
    connect(roomEdit, &QLineEdit::textChanged, this, &BatchDialog::settingsChanged);
    connect(verdictCheck, &QCheckBox::toggled, this, &BatchDialog::settingsChanged);
    connect(verdictCombo, &QComboBox::currentIndexChanged, this, &BatchDialog::settingsChanged);
    connect(clearScoreCheck, &QCheckBox::toggled, this, &BatchDialog::settingsChanged);
    EventDispatcher::connect(previewButton, &QPushButton::clicked, this, [this] { preview(); });
    EventDispatcher::connect(applyButton, &QPushButton::clicked, this, [this] { apply(); });
    connect(closeButton, &QPushButton::clicked, this, &QDialog::reject);
    // Sets the initial button states: 预览 stays off until a check box is ticked, and the score
    // option stays off until a non-passing verdict is chosen.
    settingsChanged();
}

std::optional<QString> BatchDialog::room() const
{
    // Unticked means the room is left alone (nullopt). Ticked with blank text sends an empty
    // string, which the placeholder describes as clearing the room.
    return roomCheck->isChecked() ? std::optional<QString>(roomEdit->text().trimmed()) : std::nullopt;
}

std::optional<QString> BatchDialog::verdict() const
{
    return verdictCheck->isChecked() ? std::optional<QString>(verdictCombo->currentData().toString())
                                     : std::nullopt;
}

void BatchDialog::settingsChanged()
{
    // Any edit invalidates the shown preview, so apply() must wait for another one.
    m_previewed = false;
    applyButton->setEnabled(false);
    previewButton->setEnabled(roomCheck->isChecked() || verdictCheck->isChecked());
    // Clearing scores is offered only when the batch sets a verdict that is not a pass.
    clearScoreCheck->setEnabled(verdictCheck->isChecked() &&
                                !Verdict::isPassed(verdictCombo->currentData().toString()));
}

void BatchDialog::showSummary(const BatchSummary& summary)
{
    m_summary = summary;
    // The row count follows the summary, so rows left from an earlier preview are dropped.
    table->setRowCount(int(summary.changes.size()));
    for (int row = 0; row < summary.changes.size(); ++row) {
        const BatchSummary::Change& c = summary.changes[row];
        // Blank when the candidate has no score; otherwise shows whether this batch clears or
        // keeps it.
        const QString score = !c.hasScore      ? QString()
                              : c.scoreCleared ? QStringLiteral("清除")
                                               : QStringLiteral("保留");
        const QStringList cells = {c.kh, change(c.kcBefore, c.kcAfter, QStringLiteral("（未分考场）")),
                                   change(c.verdictBefore, c.verdictAfter, QStringLiteral("（未评定）")),
                                   score};
        for (int column = 0; column < cells.size(); ++column) {
            auto* item = new QTableWidgetItem(cells[column]);
            // Candidates the batch leaves as they are stay listed, but greyed with the palette's
            // disabled text colour.
            if (!c.changed)
                item->setForeground(palette().color(QPalette::Disabled, QPalette::Text));
            table->setItem(row, column, item);
        }
    }
    table->resizeColumnsToContents();
    summaryLabel->setText(summary.text());
}

void BatchDialog::preview()
{
    BatchSummary answer;
    try {
        const WaitCursor wait;
        // The clear-score flag counts only while its box is enabled, so a box left ticked from an
        // earlier non-passing choice is ignored once the verdict is a pass.
        answer = m_client.batch(m_ids, room(), verdict(),
                                clearScoreCheck->isEnabled() && clearScoreCheck->isChecked(), true);
    } catch (const StaffRefusal& refusal) {
        throw Exception(RefusalText::of(QStringLiteral("无法预览"), refusal));
    }
    showSummary(answer);
    m_previewed = true;
    // A preview that changes nobody leaves 应用 disabled.
    applyButton->setEnabled(answer.changed > 0);
}

void BatchDialog::apply()
{
    // apply() is public and can be called without the button, so the flag is checked here as well.
    if (!m_previewed)
        throw Exception(QStringLiteral("设置改过了：请先预览。"));
    BatchSummary answer;
    try {
        const WaitCursor wait;
        // Uses the same arguments as the preview except the last one, so the server writes what
        // was just shown.
        answer = m_client.batch(m_ids, room(), verdict(),
                                clearScoreCheck->isEnabled() && clearScoreCheck->isChecked(), false);
    } catch (const StaffRefusal& refusal) {
        throw Exception(RefusalText::of(QStringLiteral("没有修改"), refusal));
    }
    showSummary(answer);
    applyButton->setEnabled(false);
    // Emitted before the message box, so listeners update while the message is still on screen.
    emit applied();
    MessageBox::showMessage(answer.text() + QStringLiteral("。"), this);
    // A refusal throws before this point and leaves the dialog open, still showing the earlier
    // preview.
    accept();
}
