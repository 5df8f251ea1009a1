/*
 * Lets the user choose whose tickets or roster to print (one room, one subject, or the list's
 * selection), then fetches, checks, sorts and renders those candidates to a PDF or a printer. Each
 * action calls gather first, then asks for the output target, fetches the photos in the
 * background, prepares the pages through TicketBatch or RosterReport, and writes or prints them.
 * An Exception from gather ends the action before any file or printer dialog opens.
 */
#include "staff/gui/PrintJobDialog.h"

#include "base/core/Exception.h"
#include "base/core/OwnerOnlyFile.h"
#include "platform/report/ReportRenderer.h"
#include "platform/report/TfrxReport.h"
#include "platform/widgets/EventDispatcher.h"
#include "platform/widgets/FileDialogs.h"
#include "platform/widgets/MessageBox.h"
#include "platform/widgets/WaitCursor.h"
#include "report/TicketReport.h"
#include "staff/core/StaffClient.h"
#include "staff/gui/BackgroundWork.h"
#include "staff/gui/PrinterDialog.h"
#include "staff/gui/RosterReport.h"
#include "staff/gui/TicketBatch.h"

#include <QCollator>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QPrinter>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {
const QString PdfFilter = QStringLiteral("PDF 文件 (*.pdf)");

QComboBox* valueCombo(const char* name, const CandidateCounts::Tally& tally, QWidget* parent)
{
    auto* combo = new QComboBox(parent);
    combo->setObjectName(QLatin1String(name));
    // One entry per non-empty value, with its count in the label and the bare value as item data;
    // candidates with an empty value are never offered.
    for (const auto& [value, count] : tally) {
        if (!value.isEmpty())
            combo->addItem(QStringLiteral("%1（%2 名）").arg(value).arg(count), value);
    }
    return combo;
}

// By ticket number as a person reads numbers ("CS2" before "CS10"), those still without one last,
// then by exam number.
void sortForPrinting(QList<Candidate>& candidates)
{
    QCollator collator;
    // Numeric mode compares runs of digits by value, which gives the CS2-before-CS10 order.
    collator.setNumericMode(true);
    std::stable_sort(candidates.begin(), candidates.end(),
                     [&collator](const Candidate& a, const Candidate& b) {
                         const QString ta = a.trimmed(CandidateField::Ceshih);
                         const QString tb = b.trimmed(CandidateField::Ceshih);
                         // When exactly one ticket is empty, a comes first only if b's ticket is
                         // the empty one, so candidates without a ticket sink to the end.
                         if (ta.isEmpty() != tb.isEmpty())
                             return tb.isEmpty();
                         const int byTicket = collator.compare(ta, tb);
                         // Equal tickets fall back to a plain string compare of KH; full ties keep
                         // the server's order because the sort is stable.
                         return byTicket != 0 ? byTicket < 0
                                              : a.trimmed(CandidateField::KH) < b.trimmed(CandidateField::KH);
                     });
}

// What prepares the pages, for either kind; kept alive while they are printed.
struct PreparedReport
{
    // Exactly one of the two is set by prepare; report() uses tickets if it is set and otherwise
    // roster.
    std::unique_ptr<TicketBatch> tickets;
    std::unique_ptr<RosterReport> roster;

    TfrxReport& report() { return tickets ? tickets->report() : roster->report(); }
};
} // namespace

PrintJobDialog::PrintJobDialog(Kind kind, StaffClient& client, const CandidateCounts& counts,
                               const QList<qint64>& selected, QWidget* parent)
    : QDialog(parent), m_kind(kind), m_client(client), m_selected(selected)
{
    setObjectName(QStringLiteral("printJobDialog"));
    setWindowTitle(kind == Kind::Tickets ? QStringLiteral("打印准考证") : QStringLiteral("打印考场签到表"));

    roomRadio = new QRadioButton(QStringLiteral("考场"), this);
    roomRadio->setObjectName(QStringLiteral("roomRadio"));
    roomCombo = valueCombo("roomCombo", counts.byRoom, this);
    subjectRadio = new QRadioButton(QStringLiteral("专业"), this);
    subjectRadio->setObjectName(QStringLiteral("subjectRadio"));
    subjectCombo = valueCombo("subjectCombo", counts.bySubject, this);
    selectionRadio = new QRadioButton(QStringLiteral("列表中选中的 %1 名考生").arg(selected.size()), this);
    selectionRadio->setObjectName(QStringLiteral("selectionRadio"));
    selectionRadio->setEnabled(!selected.isEmpty());
    roomRadio->setEnabled(roomCombo->count() > 0);
    subjectRadio->setEnabled(subjectCombo->count() > 0);
    (roomRadio->isEnabled()      ? roomRadio
     : subjectRadio->isEnabled() ? subjectRadio
                                 : selectionRadio)
        ->setChecked(true);
    // activated fires only on a user's pick, so choosing a value also switches the scope to that
    // value's radio.
    connect(roomCombo, &QComboBox::activated, this, [this] { roomRadio->setChecked(true); });
    connect(subjectCombo, &QComboBox::activated, this, [this] { subjectRadio->setChecked(true); });

    auto* scope = new QGridLayout;
    scope->addWidget(roomRadio, 0, 0);
    scope->addWidget(roomCombo, 0, 1);
    scope->addWidget(subjectRadio, 1, 0);
    scope->addWidget(subjectCombo, 1, 1);
    scope->addWidget(selectionRadio, 2, 0, 1, 2);

    auto* note = new QLabel(
        kind == Kind::Tickets
            ? QStringLiteral("每名考生一页，按专业测试准考证号排列。当前文件夹中有 %1 时按它的版式打印。")
                  .arg(TicketReport::kTemplateFileName)
            : QStringLiteral("按专业测试准考证号排列，带照片和签名栏。当前文件夹中有 %1 时按它的版式打印。")
                  .arg(RosterReport::kTemplateFileName),
        this);
    note->setWordWrap(true);

    auto* buttons = new QDialogButtonBox(this);
    pdfButton = buttons->addButton(QStringLiteral("导出 PDF…"), QDialogButtonBox::ActionRole);
    pdfButton->setObjectName(QStringLiteral("pdfButton"));
    printButton = buttons->addButton(QStringLiteral("打印…"), QDialogButtonBox::ActionRole);
    printButton->setObjectName(QStringLiteral("printButton"));
    cancelButton = buttons->addButton(QStringLiteral("关闭"), QDialogButtonBox::RejectRole);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    EventDispatcher::connect(pdfButton, &QPushButton::clicked, this, [this] { exportPdf(); });
    EventDispatcher::connect(printButton, &QPushButton::clicked, this, [this] { print(); });
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(scope);
    layout->addWidget(note);
    layout->addWidget(buttons);
}

QString PrintJobDialog::what() const
{
    return m_kind == Kind::Tickets ? QStringLiteral("准考证") : QStringLiteral("签到表");
}

PrintJobDialog::Job PrintJobDialog::gather() const
{
    Job job;
    CandidateFilter filter;
    if (roomRadio->isChecked()) {
        // The item data is used and not the label, so the count suffix never reaches the filter.
        filter.kc = roomCombo->currentData().toString();
        job.group = QStringLiteral("考场：%1").arg(*filter.kc);
        job.name = *filter.kc;
    } else if (subjectRadio->isChecked()) {
        filter.zhuanye = subjectCombo->currentData().toString();
        job.group = QStringLiteral("专业：%1").arg(*filter.zhuanye);
        job.name = *filter.zhuanye;
    } else {
        job.group = QStringLiteral("选中的考生");
        job.name = QStringLiteral("选中的%1名考生").arg(m_selected.size());
    }
    {
        // The wait cursor covers only the server call and is released before any exception below
        // is thrown.
        const WaitCursor wait;
        job.candidates = m_client.list(filter);
    }
    if (selectionRadio->isChecked()) {
        // The selection path asks for the list with neither kc nor zhuanye set, then keeps only
        // the selected ids. Missing ones are found by count: for example, 10 selected and 8 found
        // throws naming 2.
        job.candidates.removeIf([this](const Candidate& c) { return !m_selected.contains(c.id); });
        if (job.candidates.size() < m_selected.size())
            throw Exception(
                QStringLiteral("选中的考生中有 %1 名已不在考生表中（可能已被删除），请刷新列表后重新选择。")
                    .arg(m_selected.size() - job.candidates.size()));
    }
    // An empty room or subject also ends here, before any target is asked for.
    if (job.candidates.isEmpty())
        throw Exception(QStringLiteral("%1中没有考生，没有可打印的内容。").arg(job.group));
    sortForPrinting(job.candidates);
    return job;
}

QHash<QString, QByteArray> PrintJobDialog::fetchPhotos(const Job& job)
{
    QHash<QString, QByteArray> photos;
    BackgroundWork::run(this, QStringLiteral("正在取得考生照片…"),
                        [&](const BackgroundWork::Progress& progress) {
                            const int total = int(job.candidates.size());
                            for (int i = 0; i < total; ++i) {
                                // The photo field holds a key; each distinct key is fetched once,
                                // and candidates without a photo are skipped but still advance the
                                // progress.
                                const QString key = job.candidates[i].value(CandidateField::Photo);
                                if (!key.isEmpty() && !photos.contains(key))
                                    photos.insert(key, m_client.photo(key));
                                progress(i + 1, total);
                            }
                        });
    return photos;
}

namespace {
PreparedReport prepare(PrintJobDialog::Kind kind, const QString& group, const QList<Candidate>& candidates,
                       const QHash<QString, QByteArray>& photos)
{
    // Preparing the pages runs on the calling thread under a wait cursor.
    const WaitCursor wait;
    PreparedReport prepared;
    if (kind == PrintJobDialog::Kind::Tickets) {
        prepared.tickets = std::make_unique<TicketBatch>();
        prepared.tickets->prepare(candidates, photos);
    } else {
        prepared.roster = std::make_unique<RosterReport>();
        prepared.roster->prepare(group, candidates, photos);
    }
    return prepared;
}
} // namespace

void PrintJobDialog::exportPdf()
{
    // gather runs before the save dialog, so an empty or stale scope fails before a file name is
    // asked for.
    const Job job = gather();
    const QString fileName = FileDialogs::saveFile(
        this, QStringLiteral("pdfFileDialog"), QStringLiteral("导出%1 PDF").arg(what()),
        QStringLiteral("%1-%2.pdf").arg(what(), job.name), PdfFilter, QStringLiteral("pdf"));
    // An empty name means the save dialog was cancelled; nothing has been fetched yet.
    if (fileName.isEmpty())
        return;
    const QHash<QString, QByteArray> photos = fetchPhotos(job);
    PreparedReport prepared = prepare(m_kind, job.group, job.candidates, photos);
    // The pages are taken once and used both for writing and for the page count in the message.
    const std::vector<ReportPage> pages = prepared.report().preparedPages();
    const QString title = QStringLiteral("%1 %2").arg(what(), job.group);
    BackgroundWork::run(this, QStringLiteral("正在写入 PDF…"), [&](const BackgroundWork::Progress&) {
        // The file goes through OwnerOnlyFile, and the message that follows tells the user that
        // only this account can read it.
        OwnerOnlyFile::write(fileName,
                             [&](QIODevice& device) { ReportRenderer::writePdf(pages, device, title); });
    });
    MessageBox::showMessage(
        QStringLiteral(
            "已将 %1 名考生的%2（%3 页）保存到：\n%4\n文件中有考生的个人信息，只有本账户可以读取。")
            .arg(job.candidates.size())
            .arg(what())
            .arg(pages.size())
            .arg(QDir::toNativeSeparators(QFileInfo(fileName).absoluteFilePath())),
        this);
}

void PrintJobDialog::print()
{
    const Job job = gather();
    // High resolution is set before the printer dialog, so the user's choices apply to this
    // printer object.
    QPrinter printer(QPrinter::HighResolution);
    printer.setDocName(QStringLiteral("%1 %2").arg(what(), job.group));
    // A false answer means the printer dialog was cancelled, and no photos are fetched.
    if (!PrinterDialog::ask(printer, this))
        return;
    const QHash<QString, QByteArray> photos = fetchPhotos(job);
    PreparedReport prepared = prepare(m_kind, job.group, job.candidates, photos);
    {
        const WaitCursor wait;
        // Unlike the PDF path, printing runs on the calling thread under a wait cursor, not
        // through BackgroundWork.
        prepared.report().print(printer);
    }
    // When the printer has no name (printing to a file), the message names the output file
    // instead.
    MessageBox::showMessage(
        QStringLiteral("已将 %1 名考生的%2（%3 页）送到打印机“%4”。")
            .arg(job.candidates.size())
            .arg(what())
            .arg(prepared.report().preparedPages().size())
            .arg(printer.printerName().isEmpty() ? printer.outputFileName() : printer.printerName()),
        this);
}
