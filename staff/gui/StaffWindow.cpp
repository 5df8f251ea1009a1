/*
 * Shows the main window, whose list is filtered in two stages. The server filters the candidates
 * by subject, room, verdict, photo and score. A proxy then filters those rows by the search text,
 * and the chart and room counts are computed from the rows the proxy shows. refresh takes the
 * server's revision, fetches the counts that fill the filter combos, and reloads the list. A timer
 * asks for the revision every 3 seconds by default and refreshes when it differs. Actions open
 * dialogs that share the one StaffClient, and their change signals trigger refresh or
 * updateCounts. Handlers throw Exception and are wired through EventDispatcher.
 */
#include "staff/gui/StaffWindow.h"

#include "base/core/Exception.h"
#include "base/core/OwnerOnlyFile.h"
#include "base/rules/Verdict.h"
#include "platform/widgets/EventDispatcher.h"
#include "platform/widgets/FileDialogs.h"
#include "platform/widgets/MessageBox.h"
#include "platform/widgets/WaitCursor.h"
#include "staff/core/CandidateSearchModel.h"
#include "staff/core/CandidateTableModel.h"
#include "staff/core/RoomCounts.h"
#include "staff/core/StaffClient.h"
#include "staff/core/StaffRefusal.h"
#include "staff/core/StaffSettings.h"
#include "staff/core/SubjectTally.h"
#include "staff/gui/AccountsDialog.h"
#include "staff/gui/AuditDialog.h"
#include "staff/gui/BackgroundWork.h"
#include "staff/gui/BatchDialog.h"
#include "staff/gui/CalendarDialog.h"
#include "staff/gui/CandidateCard.h"
#include "staff/gui/ImportPreviewDialog.h"
#include "staff/gui/ProgramName.h"
#include "staff/gui/RefusalText.h"
#include "staff/gui/RoomCountsView.h"
#include "staff/gui/SubjectChart.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QTableView>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

namespace {
QAction* action(const char* name, const QString& text, QObject* parent)
{
    auto* a = new QAction(text, parent);
    a->setObjectName(QLatin1String(name));
    return a;
}

QComboBox* filterCombo(const char* name, QWidget* parent)
{
    auto* combo = new QComboBox(parent);
    combo->setObjectName(QLatin1String(name));
    // AdjustToContents lets each combo widen to its longest "value（count）" item after every
    // refill.
    combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    return combo;
}

// A filter's choice: invalid for every candidate, else the value ("" for those without one).
std::optional<QString> chosen(const QComboBox* combo)
{
    // The "all" item is added without data, so its currentData is an invalid QVariant. Every other
    // item carries its value, and the one for "none" carries the empty string.
    const QVariant value = combo->currentData();
    if (!value.isValid())
        return std::nullopt;
    return value.toString();
}

// Reads the whole file. It throws with the native path and Qt's error text both when opening fails
// and when reading reports an error, so a partly read file is never returned.
QByteArray readFile(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("无法读取文件“%1”：%2")
                            .arg(QDir::toNativeSeparators(fileName), file.errorString()));
    QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw Exception(QStringLiteral("无法读取文件“%1”：%2")
                            .arg(QDir::toNativeSeparators(fileName), file.errorString()));
    return data;
}
} // namespace

// The models are built in the initializer list because buildFilters connects the search edit to
// searchModel. m_client is set there too, because buildActions asks it whether the account is an
// administrator.
StaffWindow::StaffWindow(std::unique_ptr<StaffClient> client, const QString& account, QWidget* parent)
    : QMainWindow(parent), model(new CandidateTableModel(this)), searchModel(new CandidateSearchModel(this)),
      m_client(std::move(client)), m_account(account), m_revisionTimer(new QTimer(this))
{
    setObjectName(QStringLiteral("staffWindow"));
    setWindowTitle(QStringLiteral("%1 — %2").arg(staffProgramName(), account));

    buildActions();
    auto* central = new QWidget(this);
    auto* bar = new QWidget(central);
    buildFilters(bar);

    // The view shows proxy rows. Every view row must be mapped with mapToSource before it is used
    // on model.
    searchModel->setSourceModel(model);
    candidateView = new QTableView(central);
    candidateView->setObjectName(QStringLiteral("candidateView"));
    candidateView->setModel(searchModel);
    candidateView->setSortingEnabled(true);
    // The list is first sorted ascending by the KH column; clicking a header changes the sort.
    candidateView->sortByColumn(CandidateTableModel::column(CandidateField::KH), Qt::AscendingOrder);
    candidateView->setSelectionBehavior(QAbstractItemView::SelectRows);
    candidateView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    candidateView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    candidateView->setAlternatingRowColors(true);
    candidateView->verticalHeader()->setDefaultSectionSize(candidateView->fontMetrics().height() + 8);
    candidateView->horizontalHeader()->setStretchLastSection(true);
    // index.row() is a row of the proxy, and openCard maps it. The run wrapper is there because
    // openCard throws.
    connect(candidateView, &QTableView::activated, this, [this](const QModelIndex& index) {
        EventDispatcher::run([this, index] { openCard(index.row()); });
    });

    chart = new SubjectChart(central);
    roomCounts = new RoomCountsView(central);
    auto* side = new QSplitter(Qt::Vertical, central);
    side->addWidget(chart);
    side->addWidget(roomCounts);
    // The chart gets three fifths of the side column and the room counts two fifths; the list gets
    // three quarters of the width.
    side->setStretchFactor(0, 3);
    side->setStretchFactor(1, 2);
    auto* splitter = new QSplitter(central);
    splitter->addWidget(candidateView);
    splitter->addWidget(side);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 1);

    auto* layout = new QVBoxLayout(central);
    layout->addWidget(bar);
    layout->addWidget(splitter, 1);
    setCentralWidget(central);

    rowCountLabel = new QLabel(this);
    rowCountLabel->setObjectName(QStringLiteral("rowCountLabel"));
    statusBar()->addWidget(rowCountLabel, 1);
    statusBar()->addPermanentWidget(new QLabel(QStringLiteral("已登录：%1").arg(account), this));

    // Every change to the rows the proxy shows recounts the label, the chart and the room counts:
    // a reset, a re-sort, inserts, removals, edits, or new search text.
    connect(searchModel, &QAbstractItemModel::modelReset, this, &StaffWindow::updateShown);
    connect(searchModel, &QAbstractItemModel::layoutChanged, this, &StaffWindow::updateShown);
    connect(searchModel, &QAbstractItemModel::rowsInserted, this, &StaffWindow::updateShown);
    connect(searchModel, &QAbstractItemModel::rowsRemoved, this, &StaffWindow::updateShown);
    connect(searchModel, &QAbstractItemModel::dataChanged, this, &StaffWindow::updateShown);

    // The first refresh happens before the timer starts, so the first tick compares with the
    // revision taken here.
    refresh();
    // The interval is 3000 ms unless setRevisionInterval changes it.
    m_revisionTimer->setInterval(3000);
    connect(m_revisionTimer, &QTimer::timeout, this, [this] {
        // A failed check says nothing now: the next one, or the next action, will.
        try {
            checkRevision();
        } catch (const Exception&) {
        }
    });
    m_revisionTimer->start();
}

StaffWindow::~StaffWindow() = default;

void StaffWindow::setRevisionInterval(int ms)
{
    m_revisionTimer->setInterval(ms);
}

// Returns true only when the revision changed and the window refreshed.
bool StaffWindow::checkRevision()
{
    // The client is a background work's while it runs.
    if (BackgroundWork::isRunning())
        return false;
    // Each tick costs one revision request. The counts and the list are fetched only when the
    // answer differs from the revision taken at the last refresh.
    const QString revision = m_client->revision();
    if (revision == m_revision)
        return false;
    refresh();
    return true;
}

void StaffWindow::restoreSize(const StaffSettings& settings)
{
    // Until it is shown the window has no frame to measure: room for a title bar and borders.
    QSize frame = frameGeometry().size() - size();
    // Before the window is shown, the frame and client sizes match, and the difference is empty.
    if (frame.isEmpty())
        frame = QSize(16, 48);
    const QRect available = screen()->availableGeometry();
    const QSize wanted(settings.get(StaffSettings::WindowWidth).toInt(),
                       settings.get(StaffSettings::WindowHeight).toInt());
    // The stored size is capped to the available area minus the frame, then raised to
    // minimumSizeHint. For example, a stored 2000×1200 on 1920×1040 available with a 16×48 frame
    // becomes 1904×992.
    const QSize fitted = wanted.boundedTo(available.size() - frame).expandedTo(minimumSizeHint());
    resize(fitted);
    const QSize outer = fitted + frame;
    // This centres the window. qMax keeps the top-left corner on the screen when the minimum size
    // makes the window larger than the available area.
    move(available.x() + qMax(0, (available.width() - outer.width()) / 2),
         available.y() + qMax(0, (available.height() - outer.height()) / 2));
    // Maximizing after the resize leaves the fitted size as the normal geometry behind the
    // maximized window.
    if (settings.get(StaffSettings::WindowMaximized).toBool())
        setWindowState(windowState() | Qt::WindowMaximized);
}

void StaffWindow::saveSize(StaffSettings& settings) const
{
    // While maximized, the normal size is saved, with the flag separate, so the next start has a
    // restored size to return to.
    const QSize normal = isMaximized() ? normalGeometry().size() : size();
    settings.set(StaffSettings::WindowWidth, normal.width());
    settings.set(StaffSettings::WindowHeight, normal.height());
    settings.set(StaffSettings::WindowMaximized, isMaximized());
}

void StaffWindow::buildActions()
{
    refreshAction = action("refreshAction", QStringLiteral("刷新"), this);
    refreshAction->setShortcut(QKeySequence::Refresh);
    openCardAction = action("openCardAction", QStringLiteral("考生卡片…"), this);
    importResultsAction = action("importResultsAction", QStringLiteral("导入测试结果…"), this);
    importPhotosAction = action("importPhotosAction", QStringLiteral("导入照片…"), this);
    exportCsvAction = action("exportCsvAction", QStringLiteral("导出 CSV…"), this);
    exportXlsxAction = action("exportXlsxAction", QStringLiteral("导出 Excel (XLSX)…"), this);
    printTicketsAction = action("printTicketsAction", QStringLiteral("打印准考证…"), this);
    printRosterAction = action("printRosterAction", QStringLiteral("打印考场签到表…"), this);
    calendarAction = action("calendarAction", QStringLiteral("考试日程…"), this);
    batchAction = action("batchAction", QStringLiteral("批量设置…"), this);
    batchAction->setToolTip(QStringLiteral("为列表中选中的考生设置考场或专业测试结果"));
    auditAction = action("auditAction", QStringLiteral("操作记录…"), this);
    accountsAction = action("accountsAction", QStringLiteral("教职员账号…"), this);
    // Only an administrator manages the accounts; the server refuses anyone else as well.
    accountsAction->setVisible(m_client->isAdmin());
    quitAction = action("quitAction", QStringLiteral("退出"), this);
    quitAction->setShortcut(QKeySequence::Quit);

    EventDispatcher::connect(refreshAction, &QAction::triggered, this, [this] { refresh(); });
    EventDispatcher::connect(openCardAction, &QAction::triggered, this, [this] {
        // This uses the current index, the row with focus, not the selection. With no current row
        // it throws.
        const QModelIndex current = candidateView->currentIndex();
        if (!current.isValid())
            throw Exception(QStringLiteral("请先在列表中选择一名考生。"));
        openCard(current.row());
    });
    EventDispatcher::connect(importResultsAction, &QAction::triggered, this, [this] { importResults(); });
    EventDispatcher::connect(importPhotosAction, &QAction::triggered, this, [this] { importPhotos(); });
    EventDispatcher::connect(exportCsvAction, &QAction::triggered, this,
                             [this] { exportTable(ExportFormat::Csv); });
    EventDispatcher::connect(exportXlsxAction, &QAction::triggered, this,
                             [this] { exportTable(ExportFormat::Xlsx); });
    EventDispatcher::connect(printTicketsAction, &QAction::triggered, this,
                             [this] { openPrintJob(PrintJobDialog::Kind::Tickets); });
    EventDispatcher::connect(printRosterAction, &QAction::triggered, this,
                             [this] { openPrintJob(PrintJobDialog::Kind::Roster); });
    EventDispatcher::connect(calendarAction, &QAction::triggered, this, [this] { openCalendar(); });
    EventDispatcher::connect(batchAction, &QAction::triggered, this, [this] { openBatch(); });
    EventDispatcher::connect(auditAction, &QAction::triggered, this, [this] { openAudit(); });
    EventDispatcher::connect(accountsAction, &QAction::triggered, this, [this] { openAccounts(); });
    // Quit uses plain connect, since close throws nothing.
    connect(quitAction, &QAction::triggered, this, &QWidget::close);

    QMenu* file = menuBar()->addMenu(QStringLiteral("文件"));
    file->addAction(importResultsAction);
    file->addAction(importPhotosAction);
    file->addSeparator();
    file->addAction(exportCsvAction);
    file->addAction(exportXlsxAction);
    file->addSeparator();
    file->addAction(quitAction);
    QMenu* candidates = menuBar()->addMenu(QStringLiteral("考生"));
    candidates->addAction(openCardAction);
    candidates->addAction(batchAction);
    candidates->addAction(auditAction);
    candidates->addAction(refreshAction);
    QMenu* print = menuBar()->addMenu(QStringLiteral("打印"));
    print->addAction(printTicketsAction);
    print->addAction(printRosterAction);
    QMenu* settings = menuBar()->addMenu(QStringLiteral("设置"));
    settings->addAction(calendarAction);
    settings->addAction(accountsAction);

    QToolBar* tools = addToolBar(QStringLiteral("工具栏"));
    tools->setObjectName(QStringLiteral("toolBar"));
    tools->setMovable(false);
    // The toolbar carries a subset of the actions; the audit, accounts, CSV export and quit
    // actions are only in the menus.
    for (QAction* a : {refreshAction, openCardAction, batchAction, importResultsAction, importPhotosAction,
                       exportXlsxAction, printTicketsAction, printRosterAction, calendarAction})
        tools->addAction(a);
}

void StaffWindow::buildFilters(QWidget* bar)
{
    searchEdit = new QLineEdit(bar);
    searchEdit->setObjectName(QStringLiteral("searchEdit"));
    searchEdit->setPlaceholderText(QStringLiteral("按中考准考证号、姓名、身份证号或电话查找"));
    searchEdit->setClearButtonEnabled(true);
    searchEdit->setMinimumWidth(260);
    subjectFilter = filterCombo("subjectFilter", bar);
    roomFilter = filterCombo("roomFilter", bar);
    verdictFilter = filterCombo("verdictFilter", bar);
    noPhotoCheck = new QCheckBox(QStringLiteral("没有照片"), bar);
    noPhotoCheck->setObjectName(QStringLiteral("noPhotoCheck"));
    noScoreCheck = new QCheckBox(QStringLiteral("没有中考成绩"), bar);
    noScoreCheck->setObjectName(QStringLiteral("noScoreCheck"));

    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(searchEdit);
    layout->addWidget(subjectFilter);
    layout->addWidget(roomFilter);
    layout->addWidget(verdictFilter);
    layout->addWidget(noPhotoCheck);
    layout->addWidget(noScoreCheck);
    layout->addStretch();

    // The search text filters only the proxy and sends no request. The combos and check boxes
    // reload the list from the server.
    connect(searchEdit, &QLineEdit::textChanged, searchModel, &CandidateSearchModel::setSearchText);
    const auto reload = [this] {
        // updateCounts sets m_filling while it refills the combos. clear and addItem change the
        // current index, and without this guard each refill would fetch the list again.
        if (!m_filling)
            EventDispatcher::run([this] { reloadList(); });
    };
    for (QComboBox* combo : {subjectFilter, roomFilter, verdictFilter})
        connect(combo, &QComboBox::currentIndexChanged, this, reload);
    connect(noPhotoCheck, &QCheckBox::toggled, this, reload);
    connect(noScoreCheck, &QCheckBox::toggled, this, reload);
}

// The items are: the "all" entry without data, the fixed values in their order, the tally's other
// non-empty values, and the empty value shown as none. Each item carries its count from the tally.
// For example, fixed {passed, failed} with tally {failed:3, "":2, X:1} gives all, passed（0）,
// failed（3）, X（1）, none（2）.
void StaffWindow::fillFilter(QComboBox* combo, const QString& all, const CandidateCounts::Tally& tally,
                             const QString& none, const QStringList& fixed)
{
    // The choice is read before clear, so it can be restored after the refill.
    const std::optional<QString> current = chosen(combo);
    combo->clear();
    combo->addItem(all);
    QStringList values = fixed;
    for (const auto& [value, count] : tally) {
        if (!values.contains(value) && !value.isEmpty())
            values << value;
    }
    values << QString();
    for (const QString& value : values) {
        int count = 0;
        // All tally entries equal to the value are summed; a fixed value missing from the tally
        // shows 0.
        for (const auto& [v, n] : tally)
            count += v == value ? n : 0;
        combo->addItem(QStringLiteral("%1（%2）").arg(value.isEmpty() ? none : value).arg(count), value);
    }
    // A previous "all" (nullopt) gives index 0. A value no longer offered makes findData return
    // -1, and qMax turns that into 0, which is "all" again.
    const int index = current ? combo->findData(*current) : 0;
    combo->setCurrentIndex(qMax(index, 0));
}

void StaffWindow::updateCounts()
{
    {
        const WaitCursor wait;
        // The block limits the wait cursor to the request and ends it before the combos are
        // refilled.
        m_counts = m_client->counts();
    }
    m_filling = true;
    fillFilter(subjectFilter, QStringLiteral("全部专业"), m_counts.bySubject, QStringLiteral("未填专业"));
    fillFilter(roomFilter, QStringLiteral("全部考场"), m_counts.byRoom, QStringLiteral("未分考场"));
    fillFilter(verdictFilter, QStringLiteral("全部测试结果"), m_counts.byVerdict, QStringLiteral("未评定"),
               {Verdict::passed(), Verdict::failed()});
    m_filling = false;
    // This is called explicitly because the total in the label can change even when the rows shown
    // do not.
    updateShown();
}

CandidateFilter StaffWindow::filter() const
{
    // nullopt leaves a field unrestricted; the empty string asks for candidates without a value.
    CandidateFilter f;
    f.zhuanye = chosen(subjectFilter);
    f.kc = chosen(roomFilter);
    f.ceshihege = chosen(verdictFilter);
    f.noPhoto = noPhotoCheck->isChecked();
    f.noScore = noScoreCheck->isChecked();
    return f;
}

void StaffWindow::refresh()
{
    // Taken first: a change made while the list is fetched shows at the next check.
    m_revision = m_client->revision();
    updateCounts();
    // The list is reloaded after the combos are refilled, so a choice that fell back to "all" is
    // the one sent to the server.
    reloadList();
}

void StaffWindow::reloadList()
{
    QList<Candidate> candidates;
    {
        const WaitCursor wait;
        candidates = m_client->list(filter());
    }
    // The rows the office had chosen stay chosen when the list comes back with them.
    const QList<qint64> selected = selectedIds();
    // When the view has no current index, the invalid QVariant gives 0, which the check below
    // treats as none.
    const qint64 current = candidateView->currentIndex().data(CandidateTableModel::IdRole).toLongLong();
    // Ids, not rows, are kept, since after setCandidates a row may hold another candidate.
    model->setCandidates(std::move(candidates));
    candidateView->resizeColumnsToContents();
    QItemSelection keep;
    for (const qint64 id : selected) {
        const int row = model->rowOf(id);
        if (row < 0)
            continue;
        // A candidate hidden by the search text has no proxy index and drops out of the selection.
        const QModelIndex index = searchModel->mapFromSource(model->index(row, 0));
        if (index.isValid())
            keep.select(index, index.siblingAtColumn(searchModel->columnCount() - 1));
    }
    candidateView->selectionModel()->select(keep, QItemSelectionModel::ClearAndSelect);
    // NoUpdate moves the current index without changing the selection just restored.
    if (const int row = model->rowOf(current); current != 0 && row >= 0)
        candidateView->selectionModel()->setCurrentIndex(searchModel->mapFromSource(model->index(row, 0)),
                                                         QItemSelectionModel::NoUpdate);
    // The signal is emitted only after the selection and current index have been restored.
    emit listReloaded();
}

void StaffWindow::updateShown()
{
    const int shown = searchModel->rowCount();
    // The short form is shown when the proxy hides nothing of the server's total, otherwise for
    // example "12 of 80". The total comes from the counts, not from the list's length.
    rowCountLabel->setText(shown == m_counts.total
                               ? QStringLiteral("共 %1 名考生").arg(m_counts.total)
                               : QStringLiteral("显示 %1 名考生（共 %2 名）").arg(shown).arg(m_counts.total));
    // Both tallies are computed from the proxy, so they follow the search text and filters, not
    // the server's totals.
    chart->setTally(
        SubjectTally::countByOrigin(*searchModel, CandidateTableModel::column(CandidateField::Zhuanye),
                                    CandidateTableModel::OriginColumn, CandidateTableModel::OriginRole));
    roomCounts->setCounts(RoomCounts::count(*searchModel, CandidateTableModel::column(CandidateField::Kc),
                                            CandidateTableModel::column(CandidateField::Zhuanye)));
}

QList<qint64> StaffWindow::selectedIds() const
{
    QList<qint64> ids;
    // selectedRows yields one index per fully selected row, and the ids come from IdRole.
    for (const QModelIndex& index : candidateView->selectionModel()->selectedRows())
        ids << index.data(CandidateTableModel::IdRole).toLongLong();
    return ids;
}

CandidateCard* StaffWindow::openCard(int viewRow)
{
    // A viewRow outside the proxy's rows gives an invalid index, and the method throws.
    const QModelIndex index = searchModel->mapToSource(searchModel->index(viewRow, 0));
    if (!index.isValid())
        throw Exception(QStringLiteral("列表中没有这一行。"));
    // The card is given the model's candidate for that row as it is now, and it deletes itself
    // when closed.
    auto* card = new CandidateCard(*m_client, model->candidate(index.row()), this);
    card->setAttribute(Qt::WA_DeleteOnClose);
    QStringList rooms;
    // The rooms offered are the non-empty rooms in the counts at the moment the card opens; the
    // card is not updated later.
    for (const auto& [room, count] : m_counts.byRoom) {
        if (!room.isEmpty())
            rooms << room;
    }
    card->setKnownRooms(rooms);
    // An edit replaces the row in place and recounts, without fetching the list again.
    connect(card, &CandidateCard::candidateChanged, this, [this](const Candidate& row) {
        model->replace(row);
        EventDispatcher::run([this] { updateCounts(); });
    });
    // A photo change goes through candidateChanged, which does a full refresh.
    connect(card, &CandidateCard::photoChanged, this, [this, card](qint64 id) {
        EventDispatcher::run([this, card, id] { candidateChanged(card, id); });
    });
    // A deletion removes the row locally and then recounts.
    connect(card, &CandidateCard::candidateDeleted, this, [this](qint64 id) {
        model->removeId(id);
        EventDispatcher::run([this] { updateCounts(); });
    });
    card->open();
    return card;
}

void StaffWindow::candidateChanged(CandidateCard* card, qint64 id)
{
    refresh();
    // The full refresh comes first, so the card gets the server's current row. When the filters no
    // longer list the candidate, the unfiltered list is fetched and searched by id. If the id is
    // not found there either, the card is left as it was.
    const int row = model->rowOf(id);
    if (row >= 0) {
        card->setCandidate(model->candidate(row));
        return;
    }
    // The filters no longer list it (a photo now, where the list shows those without).
    for (const Candidate& c : m_client->list())
        if (c.id == id)
            card->setCandidate(c);
}

void StaffWindow::importResults()
{
    const QString fileName =
        FileDialogs::openFile(this, QStringLiteral("resultsFileDialog"), QStringLiteral("导入测试结果"),
                              QStringLiteral("测试结果 (*.csv *.txt *.xlsx);;CSV 文件 (*.csv *.txt);;"
                                             "Excel 工作簿 (*.xlsx);;所有文件 (*)"));
    // An empty name means the dialog was cancelled.
    if (fileName.isEmpty())
        return;
    // The file is read here, before anything is sent, so a read error throws without contacting
    // the server.
    const QByteArray data = readFile(fileName);
    const QString name = QFileInfo(fileName).fileName();
    ResultsImportSummary preview;
    try {
        // The request with true returns a preview. A StaffRefusal becomes an Exception worded by
        // RefusalText, problems included.
        BackgroundWork::run(
            this, QStringLiteral("服务器正在检查 %1…").arg(name),
            [&](const BackgroundWork::Progress&) { preview = m_client->importResults(name, data, true); });
    } catch (const StaffRefusal& refusal) {
        throw Exception(RefusalText::of(QStringLiteral("无法预览 %1").arg(name), refusal));
    }
    // The dialog gets the same bytes, so whatever it imports is the data previewed, not a fresh
    // read of the file.
    auto* dialog = new ImportPreviewDialog(*m_client, name, data, preview, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The list is refreshed only when the dialog reports an import.
    connect(dialog, &ImportPreviewDialog::imported, this,
            [this] { EventDispatcher::run([this] { refresh(); }); });
    dialog->open();
}

void StaffWindow::importPhotos()
{
    const QStringList files = FileDialogs::openFiles(
        this, QStringLiteral("photosFileDialog"), QStringLiteral("导入照片（文件名为中考准考证号）"),
        QStringLiteral("照片 (*.jpg *.jpeg *.png *.JPG *.JPEG *.PNG);;所有文件 (*)"));
    if (files.isEmpty())
        return;
    QList<PhotoUpload> uploads;
    PhotosImportSummary preview;
    try {
        BackgroundWork::run(this, QStringLiteral("正在读取 %1 个照片文件…").arg(files.size()),
                            [&](const BackgroundWork::Progress& progress) {
                                // Each file is read inside the background work, with progress
                                // after each one. A read failure throws Exception, not
                                // StaffRefusal, so it passes the catch below unchanged.
                                for (int i = 0; i < files.size(); ++i) {
                                    uploads.append({QFileInfo(files[i]).fileName(), readFile(files[i])});
                                    progress(i + 1, int(files.size()));
                                }
                                preview =
                                    m_client->importPhotos(uploads, true, StaffClient::PhotoScope::GoodOnes);
                            });
    } catch (const StaffRefusal& refusal) {
        throw Exception(RefusalText::of(QStringLiteral("无法预览照片导入"), refusal));
    }
    // uploads was filled by reference inside the work and is complete once run has returned.
    auto* dialog = new ImportPreviewDialog(*m_client, uploads, preview, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &ImportPreviewDialog::imported, this,
            [this] { EventDispatcher::run([this] { refresh(); }); });
    dialog->open();
}

void StaffWindow::exportTable(ExportFormat format)
{
    const QString suffix = exportSuffix(format);
    const QString filter = format == ExportFormat::Xlsx ? QStringLiteral("Excel 工作簿 (*.xlsx)")
                                                        : QStringLiteral("CSV 文件 (*.csv)");
    const QString fileName =
        FileDialogs::saveFile(this, QStringLiteral("exportFileDialog"), QStringLiteral("导出考生表"),
                              QStringLiteral("考生表.%1").arg(suffix), filter, suffix);
    if (fileName.isEmpty())
        return;
    int rows = 0;
    try {
        // The request carries no filter, so the export does not follow the list's filters or
        // search text. The data is written owner-only inside the same background work.
        BackgroundWork::run(this, QStringLiteral("正在导出…"), [&](const BackgroundWork::Progress&) {
            const StaffClient::ExportedFile file = m_client->exportTable(format);
            OwnerOnlyFile::write(fileName, file.data);
            // The row count shown in the message comes from the server's answer, not from the
            // list.
            rows = file.rows;
        });
    } catch (const StaffRefusal& refusal) {
        throw Exception(RefusalText::of(QStringLiteral("没有导出"), refusal));
    }
    MessageBox::showMessage(
        QStringLiteral("已将 %1 名考生导出到：\n%2\n文件中有身份证号，只有本账户可以读取。")
            .arg(rows)
            .arg(QDir::toNativeSeparators(QFileInfo(fileName).absoluteFilePath())),
        this);
}

void StaffWindow::openPrintJob(PrintJobDialog::Kind kind)
{
    // The dialog gets the counts as of the last refresh and the ids selected at this moment.
    auto* dialog = new PrintJobDialog(kind, *m_client, m_counts, selectedIds(), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

void StaffWindow::openBatch()
{
    const QList<qint64> ids = selectedIds();
    // Batch changes need at least one selected row; with none, it throws instead of opening an
    // empty dialog.
    if (ids.isEmpty())
        throw Exception(QStringLiteral("请先在列表中选择考生（按住 Ctrl 或 Shift 可选多名）。"));
    QStringList rooms;
    // The rooms offered are the non-empty rooms of the current counts, as for the card.
    for (const auto& [room, count] : m_counts.byRoom) {
        if (!room.isEmpty())
            rooms << room;
    }
    auto* dialog = new BatchDialog(*m_client, ids, rooms, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // A batch that was applied refreshes the whole window, counts and list.
    connect(dialog, &BatchDialog::applied, this, [this] { EventDispatcher::run([this] { refresh(); }); });
    dialog->open();
}

void StaffWindow::openAudit()
{
    auto* dialog = new AuditDialog(*m_client, QString(), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    // The dialog fetches its contents only after it is shown.
    dialog->reload();
}

void StaffWindow::openAccounts()
{
    // The signed-in account's name is passed to the dialog along with the client.
    auto* dialog = new AccountsDialog(*m_client, m_account, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    dialog->reload();
}

void StaffWindow::openCalendar()
{
    // Nothing is connected here, so changes made in the calendar do not refresh the list.
    auto* dialog = new CalendarDialog(*m_client, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}
