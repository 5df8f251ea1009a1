/*
 * Prints a room roster through a TfrxReport that has one page dataset, "roster", and one dataset
 * per line, "row1", "row2" and so on. Each dataset is fed by a CandidateReportSource; the dataset
 * takes ownership of it, and this class keeps a raw pointer to fill it later. The constructor
 * installs the built-in template from a Qt resource and links as many lines as that template
 * names. prepare loads kTemplateFileName, counts the lines it references, links any that are
 * missing, and then builds the report one page at a time. For each page it fills the page source
 * and every line source, then calls PrepareReport.
 */
#include "staff/gui/RosterReport.h"

#include "base/core/Exception.h"
#include "platform/report/ReportReader.h"
#include "platform/report/TfrxDBDataset.h"
#include "platform/report/TfrxReport.h"
#include "staff/gui/CandidateReportSource.h"

#include <QFile>
#include <QRegularExpression>

// Resources of a static library are registered only when asked for by name; the macro declares
// a function of the global namespace, so it stays outside the anonymous one.
static void initRosterResource()
{
    Q_INIT_RESOURCE(roster);
}

namespace {
// An argument pattern: LineDataSet.arg(3) gives "row3".
const QString LineDataSet = QStringLiteral("row%1");

std::vector<ReportPage> builtInTemplate()
{
    initRosterResource();
    QFile file(RosterReport::kBuiltInResource);
    if (!file.open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("内置的签到表模板缺失。"));
    return ReportReader::read(file.readAll(), ReportFileKind::Template, RosterReport::kBuiltInResource);
}

// The highest N of the datasets "rowN" the template names.
int linesOf(const std::vector<ReportPage>& pages)
{
    // This matches field references in an object's text, such as "[row12.name]" or "[ ROW3 . no]",
    // in any case, and captures the number.
    static const QRegularExpression inField(QStringLiteral("\\[\\s*row(\\d+)\\s*\\."),
                                            QRegularExpression::CaseInsensitiveOption);
    // This matches an object bound to a line's dataset as a whole, for example a picture whose
    // dataset is "row4".
    static const QRegularExpression picture(QStringLiteral("^row(\\d+)$"),
                                            QRegularExpression::CaseInsensitiveOption);
    int lines = 0;
    for (const ReportPage& page : pages) {
        for (const ReportObject& object : page.objects) {
            auto it = inField.globalMatch(object.content);
            while (it.hasNext())
                lines = qMax(lines, it.next().captured(1).toInt());
            const auto m = picture.match(object.dataSet);
            if (m.hasMatch())
                lines = qMax(lines, m.captured(1).toInt());
        }
    }
    return lines;
}
} // namespace

RosterReport::RosterReport() : m_report(std::make_unique<TfrxReport>())
{
    auto* page = new TfrxDBDataset(m_report.get());
    page->UserName = QStringLiteral("roster");
    auto source = std::make_unique<CandidateReportSource>(kPageFields);
    // The pointer is taken before the unique_ptr is moved into the dataset, so prepare can refill
    // this source later.
    m_page = source.get();
    page->setSource(std::move(source));
    m_report->addDataSet(page);
    m_report->setBuiltInTemplate(builtInTemplate());
    m_report->title = QStringLiteral("考场签到表");
    // Sizing the lines to the built-in template here makes linesPerPage nonzero before any
    // prepare.
    linkLines(linesOf(m_report->pages()));
}

RosterReport::~RosterReport() = default;

void RosterReport::linkLines(int count)
{
    // Links once made stay: a later template with fewer lines just leaves them unused.
    for (int n = int(m_lines.size()) + 1; n <= count; ++n) {
        auto* line = new TfrxDBDataset(m_report.get());
        line->UserName = LineDataSet.arg(n);
        auto source = std::make_unique<CandidateReportSource>(QStringList{QStringLiteral("no")});
        // m_lines[i] is the source of dataset "row{i+1}"; prepare relies on that index match.
        m_lines.push_back(source.get());
        line->setSource(std::move(source));
        m_report->addDataSet(line);
    }
}

void RosterReport::prepare(const QString& group, const QList<Candidate>& candidates,
                           const QHash<QString, QByteArray>& photos)
{
    // This is checked before anything is loaded, so an empty job changes nothing in the report.
    if (candidates.isEmpty())
        throw Exception(QStringLiteral("没有要打印的考生。"));
    // The template is loaded again on every prepare, so a template file that replaces the built-in
    // one, or a changed file, applies from the next print.
    m_report->LoadFromFile(kTemplateFileName, false);
    const int lines = linesOf(m_report->pages());
    if (lines == 0)
        throw Exception(QStringLiteral("签到表模板中没有考生行：模板应引用数据集 row1、row2……"));
    linkLines(lines);
    // This is ceiling division. 45 candidates on 20 lines give 3 pages, the last with 5 filled
    // lines and 15 cleared.
    const int pages = int((candidates.size() + lines - 1) / lines);
    for (int p = 0; p < pages; ++p) {
        // The page source has no candidate, so it gets an empty Candidate and no photo. Only its
        // four fields are set: page is 1-based.
        m_page->setCandidate(Candidate{}, {},
                             {{QStringLiteral("group"), group},
                              {QStringLiteral("count"), QString::number(candidates.size())},
                              {QStringLiteral("page"), QString::number(p + 1)},
                              {QStringLiteral("pages"), QString::number(pages)}});
        for (int i = 0; i < lines; ++i) {
            // This is the index into the whole list across pages. With 20 lines, line i=4 of page
            // p=2 is candidate 44, printed as number 45.
            const qsizetype n = qsizetype(p) * lines + i;
            if (n < candidates.size()) {
                const Candidate& c = candidates[n];
                // The photo is looked up by the candidate's photo key. QHash::value returns an
                // empty QByteArray for a key that is not in photos.
                m_lines[std::size_t(i)]->setCandidate(c, photos.value(c.value(CandidateField::Photo)),
                                                      {{QStringLiteral("no"), QString::number(n + 1)}});
            } else {
                // On the last page, lines past the final candidate are cleared, so they print
                // empty instead of repeating the previous page's candidate.
                m_lines[std::size_t(i)]->clear();
            }
        }
        // The first drops whatever an earlier roster left.
        m_report->PrepareReport(p == 0);
    }
}
