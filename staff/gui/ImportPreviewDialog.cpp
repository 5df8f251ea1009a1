/*
 * Shows the server's preview of a results import or a photos import, and on the import button
 * sends the same stored data again to be written. The private constructor builds the shared
 * layout, with a changes table whose columns depend on Kind. Each public constructor stores what
 * it will resend (file name and bytes, or the photo list) and then fills the tables through
 * showResults or showPhotos. apply runs send; a StaffRefusal redisplays the problems and is
 * rethrown as an Exception, and otherwise the dialog accepts, shows the server's summary and emits
 * imported.
 */
#include "staff/gui/ImportPreviewDialog.h"

#include "base/core/Exception.h"
#include "platform/widgets/EventDispatcher.h"
#include "platform/widgets/MessageBox.h"
#include "staff/core/StaffClient.h"
#include "staff/core/StaffRefusal.h"
#include "staff/gui/BackgroundWork.h"
#include "staff/gui/RefusalText.h"

#include <QDialogButtonBox>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {
// Builds a read-only table that selects whole rows, with one column per header; rows are added
// later through addRow.
QTableWidget* table(const char* name, const QStringList& headers, QWidget* parent)
{
    auto* t = new QTableWidget(0, int(headers.size()), parent);
    t->setObjectName(QLatin1String(name));
    t->setHorizontalHeaderLabels(headers);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->setSelectionBehavior(QAbstractItemView::SelectRows);
    t->verticalHeader()->hide();
    t->horizontalHeader()->setStretchLastSection(true);
    return t;
}

enum class Tone
{
    Normal,
    Muted,  // nothing changes
    Refused // will not be imported
};

void addRow(QTableWidget* t, const QStringList& cells, Tone tone = Tone::Normal)
{
    const int row = t->rowCount();
    t->insertRow(row);
    for (int column = 0; column < cells.size(); ++column) {
        auto* item = new QTableWidgetItem(cells[column]);
        item->setToolTip(cells[column]); // a long reason is cut in its column
        // Refused rows get a fixed dark red whatever the palette, while muted rows take the
        // palette's disabled text colour.
        if (tone == Tone::Muted)
            item->setForeground(t->palette().color(QPalette::Disabled, QPalette::Text));
        else if (tone == Tone::Refused)
            item->setForeground(QColor(0xB0, 0x1C, 0x1C));
        t->setItem(row, column, item);
    }
}

// The files an import left out, each with its reason, as the console lists them.
QString leftOut(const QList<ImportProblem>& problems, int problemCount)
{
    // At most 20 problems are listed, with one line for the rest. Example: 5 problems listed out
    // of 40 counted gives 5 lines plus "35 more"; 25 listed out of 40 gives 20 lines plus "20
    // more".
    constexpr int Listed = 20;
    QString text;
    for (int i = 0; i < problems.size() && i < Listed; ++i)
        text += QLatin1Char('\n') + problems[i].text();
    if (problemCount > qMin<qsizetype>(problems.size(), Listed))
        text +=
            QStringLiteral("\n……另有 %1 个文件").arg(problemCount - qMin<qsizetype>(problems.size(), Listed));
    return text;
}

// "第1考场 → 第3考场", or the value alone when it stays.
QString transition(const QString& before, const QString& after)
{
    // An empty value is shown as a placeholder, so a value that becomes empty still shows in the
    // transition.
    const auto shown = [](const QString& v) { return v.isEmpty() ? QStringLiteral("（空）") : v; };
    return before == after ? shown(after) : QStringLiteral("%1 → %2").arg(shown(before), shown(after));
}

QString sizeText(const QSize& s)
{
    return QStringLiteral("%1×%2").arg(s.width()).arg(s.height());
}
} // namespace

ImportPreviewDialog::ImportPreviewDialog(StaffClient& client, Kind kind, QWidget* parent)
    : QDialog(parent), m_client(client), m_kind(kind)
{
    setObjectName(QStringLiteral("importPreviewDialog"));
    // Two-column layout of the results changes table: a line number, the KH column, then the
    // Ceshih, Kc and Ceshihege columns filled by transition pairs, and the change flag last.
    resize(900, 600);
    summaryLabel = new QLabel(this);
    summaryLabel->setObjectName(QStringLiteral("summaryLabel"));
    summaryLabel->setWordWrap(true);
    summaryLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    changesTable =
        kind == Kind::Results
            ? table("changesTable",
                    {QStringLiteral("行"), Candidate::fieldLabel(CandidateField::KH),
                     Candidate::fieldLabel(CandidateField::Ceshih), Candidate::fieldLabel(CandidateField::Kc),
                     Candidate::fieldLabel(CandidateField::Ceshihege), QStringLiteral("变化")},
                    this)
            : table("changesTable",
                    {QStringLiteral("文件"), Candidate::fieldLabel(CandidateField::KH),
                     QStringLiteral("原尺寸"), QStringLiteral("存储尺寸"), QStringLiteral("结果")},
                    this);
    problemsLabel = new QLabel(this);
    problemsLabel->setObjectName(QStringLiteral("problemsLabel"));
    problemsTable =
        table("problemsTable", {QStringLiteral("文件"), QStringLiteral("行"), QStringLiteral("问题")}, this);

    auto* buttons = new QDialogButtonBox(this);
    applyButton = buttons->addButton(QStringLiteral("导入"), QDialogButtonBox::AcceptRole);
    applyButton->setObjectName(QStringLiteral("applyButton"));
    cancelButton = buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    // Results shows an import row for every change, and the apply button sends the stored bytes
    // again instead of rereading the file.
    EventDispatcher::connect(applyButton, &QPushButton::clicked, this, [this] { apply(); });

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(summaryLabel);
    // Stretch factors 3 and 1 give the changes table three times the problems table's share of
    // spare height.
    layout->addWidget(changesTable, 3);
    layout->addWidget(problemsLabel);
    layout->addWidget(problemsTable, 1);
    layout->addWidget(buttons);
}

ImportPreviewDialog::ImportPreviewDialog(StaffClient& client, const QString& fileName, const QByteArray& data,
                                         const ResultsImportSummary& preview, QWidget* parent)
    : ImportPreviewDialog(client, Kind::Results, parent)
{
    m_fileName = fileName;
    // Kept so that apply sends exactly the bytes that were previewed.
    m_data = data;
    setWindowTitle(QStringLiteral("导入测试结果：%1").arg(fileName));
    showResults(preview);
}

ImportPreviewDialog::ImportPreviewDialog(StaffClient& client, const QList<PhotoUpload>& photos,
                                         const PhotosImportSummary& preview, QWidget* parent)
    : ImportPreviewDialog(client, Kind::Photos, parent)
{
    m_photos = photos;
    setWindowTitle(QStringLiteral("导入照片：%1 个文件").arg(photos.size()));
    showPhotos(preview);
}

void ImportPreviewDialog::showResults(const ResultsImportSummary& preview)
{
    // The server's summary names the encoding and the missing and ignored columns already.
    summaryLabel->setText(preview.summary);
    for (const ResultsImportSummary::Change& c : preview.changes) {
        QStringList cells{QString::number(c.line), c.kh};
        // after is indexed with the same i as before, so each change needs at least as many after
        // values as before values.
        for (std::size_t i = 0; i < c.before.size(); ++i)
            cells << transition(c.before[i], c.after[i]);
        cells << (c.changed ? QStringLiteral("有变化") : QStringLiteral("不变"));
        // Rows the import would not alter are muted, so the real changes stand out.
        addRow(changesTable, cells, c.changed ? Tone::Normal : Tone::Muted);
    }
    changesTable->resizeColumnsToContents();
    // showProblems also decides whether the import button is enabled.
    showProblems(preview.problems, preview.problemCount);
}

void ImportPreviewDialog::showPhotos(const PhotosImportSummary& preview)
{
    summaryLabel->setText(preview.summary);
    // Every file in the order chosen, with its fate; the problems are those rows' reasons.
    QHash<QString, PhotosImportSummary::Photo> photoOf;
    for (const PhotosImportSummary::Photo& p : preview.photos)
        photoOf.insert(p.file, p);
    QHash<QString, QStringList> problemsOf;
    QStringList others;
    for (const ImportProblem& p : preview.problems)
        problemsOf[p.file] << p.message;
    // Rows follow the upload list and not the preview, so every chosen file gets a row in the
    // order chosen. A file the server accepted shows as imported, a file with problems as refused,
    // and any other file as skipped.
    for (const PhotoUpload& upload : m_photos) {
        if (const auto photo = photoOf.constFind(upload.name); photo != photoOf.constEnd())
            addRow(changesTable,
                   {upload.name, photo->kh, sizeText(photo->original), sizeText(photo->stored),
                    photo->replaced ? QStringLiteral("导入，替换原有的照片") : QStringLiteral("导入")});
        else if (const auto problems = problemsOf.constFind(upload.name); problems != problemsOf.constEnd())
            addRow(changesTable,
                   {upload.name, QString(), QString(), QString(),
                    QStringLiteral("不导入：") + problems->join(QStringLiteral("；"))},
                   Tone::Refused);
        else
            addRow(changesTable,
                   {upload.name, QString(), QString(), QString(), QStringLiteral("跳过：不是照片")},
                   Tone::Muted);
        // After its row is made, the name is removed, so whatever is left in problemsOf belongs to
        // files that match no upload.
        problemsOf.remove(upload.name);
    }
    // Problems about such files have no row to sit in, so they are added to the label in the
    // server's order.
    for (const ImportProblem& p : preview.problems) {
        if (problemsOf.contains(p.file))
            others << p.text();
    }
    changesTable->resizeColumnsToContents();
    // For photos the reasons already sit in the result column, so the separate problems table is
    // not shown.
    problemsTable->hide();

    // Unlike results, photos can be imported while problems remain; the button counts only the
    // accepted photos and is off only when there are none.
    const int good = int(preview.photos.size());
    QString told;
    if (good == 0)
        told = QStringLiteral("没有可以导入的照片。");
    else if (preview.problemCount == 0)
        told = QStringLiteral("没有发现问题。按“导入 %1 张照片”写入服务器。").arg(good);
    else
        told = QStringLiteral("%1 个文件不导入（原因见“结果”一列），改正后可以再导入。")
                   .arg(preview.problemCount);
    if (!others.isEmpty())
        told += QLatin1Char('\n') + others.join(QLatin1Char('\n'));
    problemsLabel->setText(told);
    applyButton->setText(QStringLiteral("导入 %1 张照片").arg(good));
    applyButton->setEnabled(good > 0);
}

void ImportPreviewDialog::showProblems(const QList<ImportProblem>& problems, int problemCount)
{
    // Cleared first because apply calls this again after a refusal, replacing the preview's list.
    problemsTable->setRowCount(0);
    for (const ImportProblem& p : problems)
        addRow(problemsTable, {p.file, p.line > 0 ? QString::number(p.line) : QString(), p.message});
    problemsTable->resizeColumnsToContents();
    if (problemCount == 0) {
        problemsLabel->setText(QStringLiteral("没有发现问题。按“导入”写入服务器。"));
    } else {
        problemsLabel->setText(
            problemCount > problems.size()
                ? QStringLiteral("发现 %1 个问题（列出前 %2 个），改正后重新导入；现在不能导入。")
                      .arg(problemCount)
                      .arg(problems.size())
                : QStringLiteral("发现 %1 个问题，改正后重新导入；现在不能导入。").arg(problemCount));
    }
    // A results file is written whole, so any problem at all keeps the import button off.
    applyButton->setEnabled(problemCount == 0);
}

QString ImportPreviewDialog::send()
{
    QString summary;
    // The lambda writes summary through a reference, and summary is returned once run comes back.
    BackgroundWork::run(this, QStringLiteral("正在导入，请稍候…"),
                        [this, &summary](const BackgroundWork::Progress&) {
                            if (m_kind == Kind::Results) {
                                // The results path sends again the stored file name and bytes.
                                summary = m_client.importResults(m_fileName, m_data, false).summary;
                                return;
                            }
                            // The good files are written; the server lists the rest, which the message names.
                            const PhotosImportSummary done =
                                m_client.importPhotos(m_photos, false, StaffClient::PhotoScope::GoodOnes);
                            // leftOut adds to the server's summary the files it did not take, at
                            // most 20 of them named.
                            summary = done.summary + leftOut(done.problems, done.problemCount);
                        });
    return summary;
}

void ImportPreviewDialog::apply()
{
    QString summary;
    try {
        summary = send();
    } catch (const StaffRefusal& refusal) {
        // Something changed since the preview (another import, say): nothing was written.
        if (refusal.problemCount() > 0)
            showProblems(refusal.problems(), refusal.problemCount());
        // Rethrown as an Exception that carries the refusal's text; accept is never reached, so
        // the dialog stays open.
        throw Exception(RefusalText::of(QStringLiteral("没有导入，服务器没有写入任何内容"), refusal));
    }
    // The dialog is closed before the message, so the message is parented to the dialog's parent.
    accept();
    MessageBox::showMessage(summary, parentWidget());
    emit imported(summary);
}
