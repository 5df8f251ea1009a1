/*
 * Holds a report's template pages, the datasets its expressions read, and the pages prepared from
 * them, and it drives preview, printing, PDF export and saving or loading prepared files.
 * Templates come from a built-in copy, a file or XML. PrepareReport copies each template page,
 * turns Field objects into text and fills bound pictures from the datasets, appends the result to
 * m_prepared and emits preparedPagesChanged, which the preview follows. Printing, export and
 * saving all read m_prepared.
 */
#include "platform/report/TfrxReport.h"

#include "base/core/Exception.h"
#include "base/core/OwnerOnlyFile.h"
#include "platform/report/ReportExpression.h"
#include "platform/report/ReportReader.h"
#include "platform/report/ReportRenderer.h"
#include "platform/report/ReportWriter.h"
#include "platform/report/TfrxDBDataset.h"
#include "platform/report/TfrxPreviewForm.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QPrinter>
#include <QWidget>

namespace {

QByteArray readFile(const QString& fileName)
{
    QFile file(fileName);
    // A folder is reported with its own message instead of the device's error text.
    if (QFileInfo(fileName).isDir() || !file.open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("无法读取报表文件“%1”：%2")
                            .arg(fileName, QFileInfo(fileName).isDir() ? QStringLiteral("这是一个文件夹")
                                                                       : file.errorString()));
    QByteArray data = file.readAll();
    // An error during the read itself also raises, even though the open succeeded.
    if (file.error() != QFileDevice::NoError)
        throw Exception(QStringLiteral("无法读取报表文件“%1”：%2").arg(fileName, file.errorString()));
    return data;
}

// The file as named, or else the one entry of its folder whose name differs only in case (the
// first by name should there be several): a template made on Windows keeps working.
QString existingFile(const QString& fileName)
{
    // An exact match is returned at once, without scanning the folder.
    if (QFileInfo::exists(fileName))
        return fileName;
    const QFileInfo info(fileName);
    QDir dir = info.dir();
    const QStringList entries = dir.entryList(
        QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString& entry : entries) {
        if (entry.compare(info.fileName(), Qt::CaseInsensitive) == 0)
            return info.path() == QLatin1String(".") && !fileName.startsWith(QLatin1String("./"))
                       ? entry
                       : dir.filePath(entry);
    }
    // Empty means no match; this also happens when the folder itself cannot be listed.
    return {};
}

// What the name pattern gives for a file name: characters no file system takes become "_".
QString safeFileName(QString name)
{
    static const QString forbidden = QStringLiteral("/\\:*?\"<>|");
    for (QChar& c : name) {
        // Control characters below 0x20 are replaced too. Trimming comes after the replacement, so
        // "a/b: c " becomes "a_b_ c".
        if (forbidden.contains(c) || c.unicode() < 0x20)
            c = u'_';
    }
    return name.trimmed();
}

} // namespace

TfrxReport::TfrxReport(QObject* owner) : QObject(owner) {}

TfrxReport::~TfrxReport()
{
    delete m_preview;
}

void TfrxReport::setBuiltInTemplate(std::vector<ReportPage> pages)
{
    m_builtIn = std::move(pages);
    // The built-in pages are kept apart so that LoadFromFile can return to them.
    m_pages = m_builtIn;
}

bool TfrxReport::LoadFromFile(const QString& fileName, bool raiseOnMissing)
{
    // The pages are reset first, so a missing file, or one the reader rejects, leaves the built-in
    // pages in place.
    m_pages = m_builtIn;
    const QString found = existingFile(fileName);
    if (found.isEmpty()) {
        if (raiseOnMissing)
            throw Exception(QStringLiteral("找不到报表文件“%1”。").arg(fileName));
        return false;
    }
    m_pages = ReportReader::read(readFile(found), ReportFileKind::Template, found);
    return true;
}

void TfrxReport::LoadFromXml(const QByteArray& xml, const QString& sourceName)
{
    m_pages = ReportReader::read(xml, ReportFileKind::Template, sourceName);
}

void TfrxReport::addDataSet(TfrxDBDataset* dataSet)
{
    // Adding the same dataset again is ignored.
    if (!m_dataSets.contains(dataSet))
        m_dataSets.append(dataSet);
}

TfrxDBDataset* TfrxReport::findDataSet(const QString& userName) const
{
    for (const QPointer<TfrxDBDataset>& dataSet : m_dataSets) {
        // Names match regardless of case, and the first match wins; entries whose dataset has been
        // deleted are null and skipped.
        if (dataSet && dataSet->UserName.compare(userName, Qt::CaseInsensitive) == 0)
            return dataSet;
    }
    return nullptr;
}

TfrxDBDataset& TfrxReport::dataSet(const QString& userName) const
{
    TfrxDBDataset* found = findDataSet(userName);
    if (!found)
        throw Exception(QStringLiteral("报表中没有数据集“%1”。").arg(userName));
    return *found;
}

ReportPage TfrxReport::preparePage(const ReportPage& page) const
{
    // Works on a copy, so the template page stays reusable for the next preparation.
    ReportPage prepared = page;
    for (ReportObject& object : prepared.objects) {
        switch (object.kind) {
        case ReportObject::Kind::Text:
            break;
        case ReportObject::Kind::Field:
            object.content =
                ReportExpression::evaluate(object.content, [this](const QString& set, const QString& field) {
                    return dataSet(set).fieldText(field);
                });
            // After evaluation the object is plain text, so the preview's find and ReportWriter
            // treat it as text.
            object.kind = ReportObject::Kind::Text;
            break;
        case ReportObject::Kind::Picture:
            if (!object.field.isEmpty()) {
                // A missing dataset or field raises here, which aborts the whole preparation.
                object.pictureData = dataSet(object.dataSet).fieldBytes(object.field);
                // The binding is cleared, so a saved prepared report carries only the image data.
                object.dataSet.clear();
                object.field.clear();
            }
            break;
        }
    }
    return prepared;
}

void TfrxReport::PrepareReport(bool clearLast)
{
    // With clearLast false, new pages are appended after the earlier ones.
    if (clearLast && !m_prepared.empty()) {
        // Cleared before building, so a failure never leaves the last candidate's ticket behind.
        m_prepared.clear();
        emit preparedPagesChanged();
    }
    // All pages are built before any are added, so an exception from preparePage leaves m_prepared
    // without a partial set.
    std::vector<ReportPage> pages;
    pages.reserve(m_pages.size());
    for (const ReportPage& page : m_pages)
        pages.push_back(preparePage(page));
    QString name = title;
    try {
        // The name pattern is evaluated with trimmed field values, then made fit for a file name.
        if (!fileName.isEmpty())
            name = ReportExpression::evaluate(fileName, [this](const QString& set, const QString& field) {
                return dataSet(set).fieldText(field).trimmed();
            });
    } catch (const Exception&) {
        // Only the name offered for saving is at stake: the title will do.
    }
    m_preparedFileName = safeFileName(name);
    m_prepared.insert(m_prepared.end(), pages.begin(), pages.end());
    emit preparedPagesChanged();
}

void TfrxReport::ShowReport(bool clearLast)
{
    // Prepares only when nothing is prepared yet; otherwise the existing pages are shown as they
    // are.
    if (m_prepared.empty())
        PrepareReport(clearLast);
    if (!m_preview)
        m_preview = new TfrxPreviewForm(this, qobject_cast<QWidget*>(parent()));
    m_preview->showPrepared();
}

TfrxPreviewForm* TfrxReport::preview() const
{
    return m_preview;
}

void TfrxReport::exportToPdf(const QString& fileName) const
{
    ReportRenderer::writePdf(m_prepared, fileName, title);
}

void TfrxReport::print(QPrinter& printer) const
{
    int first = 0;
    int last = int(m_prepared.size()) - 1;
    // The 1-based dialog range becomes 0-based and is clipped to the pages there are. From 2 to 9
    // with 3 pages gives first 1 and last 2; from 5 with 3 pages gives first 4 > last 2, so
    // nothing prints.
    if (printer.printRange() == QPrinter::PageRange && printer.fromPage() > 0) {
        first = printer.fromPage() - 1;
        last = qMin(last, printer.toPage() - 1);
    }
    if (first > last)
        return;
    // When the printer cannot make copies itself, the sheets are repeated in collated order: 2
    // copies of pages 1..2 give 1,2,1,2.
    const int copies = printer.supportsMultipleCopies() ? 1 : printer.copyCount();
    std::vector<ReportPage> sheets;
    for (int copy = 0; copy < copies; ++copy)
        sheets.insert(sheets.end(), m_prepared.begin() + first, m_prepared.begin() + last + 1);

    // Full page keeps drawing origins at the paper's corner, as drawPages expects.
    printer.setFullPage(true);
    printer.setDocName(title);
    QPainter painter;
    if (!painter.begin(&printer))
        throw Exception(QStringLiteral("无法在打印机“%1”上打印。").arg(printer.printerName()));
    ReportRenderer::drawPages(painter, printer, sheets);
    painter.end();
}

void TfrxReport::savePreparedReport(const QString& fileName) const
{
    // The same personal data as the printed ticket.
    OwnerOnlyFile::write(fileName, ReportWriter::write(m_prepared, ReportFileKind::Prepared));
}

void TfrxReport::loadPreparedReport(const QString& fileName)
{
    // Replaces the prepared pages instead of appending. The offered save name becomes the file's
    // complete base name, so "a.b.prx" gives "a.b".
    m_prepared = ReportReader::read(readFile(fileName), ReportFileKind::Prepared, fileName);
    m_preparedFileName = QFileInfo(fileName).completeBaseName();
    emit preparedPagesChanged();
}
