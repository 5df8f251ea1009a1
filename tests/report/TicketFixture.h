/*
 * Test helpers for the ticket report: an in-memory report data source holding three candidates,
 * and functions that read PDFs back through the poppler command-line tools. CandidateTable answers
 * field lookups from the row at current, so tests move current between PrepareReport calls to
 * print different candidates. The pdf functions run pdfinfo or pdftotext and parse what they
 * print. Their text goes through fold, so the expected side of a comparison must be folded too,
 * and each gives an empty or -1 result when its tool failed.
 */
#pragma once

#include "base/core/Exception.h"
#include "platform/report/ReportDataSource.h"
#include "tests/util/DieWithTest.h"

#include <QBuffer>
#include <QColor>
#include <QHash>
#include <QImage>
#include <QProcess>
#include <QRectF>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <vector>

// A few candidates in memory, one of them current, read the way the client dataset is read:
// names without regard to case, an unknown name raising.
class CandidateTable : public ReportDataSource
{
public:
    struct Candidate
    {
        QHash<QString, QString> fields; // lower-case names
        QByteArray photo;
    };

    std::vector<Candidate> rows;
    // Index into rows; both field readers throw std::out_of_range through at() when it is past the
    // end.
    std::size_t current = 0;

    QString fieldText(const QString& name) const override
    {
        const auto& fields = rows.at(current).fields;
        // Lower-cased here so that any case of a field name finds its key.
        const auto it = fields.constFind(name.toLower());
        if (it == fields.constEnd())
            throw DatabaseError(QStringLiteral("Field '%1' not found").arg(name));
        return *it;
    }

    QByteArray fieldBytes(const QString& name) const override
    {
        // Only the photo field is a picture; a row built without one returns empty bytes.
        if (name.compare(QLatin1String("photo"), Qt::CaseInsensitive) != 0)
            throw DatabaseError(QStringLiteral("Field '%1' is not a picture").arg(name));
        return rows.at(current).photo;
    }

    static QByteArray png(const QSize& size, const QColor& color)
    {
        // The image is encoded to PNG in memory, so tests need no image file.
        QImage image(size, QImage::Format_ARGB32);
        image.fill(color);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes;
    }

    static Candidate candidate(const QString& ceshih, const QString& name, const QString& sex,
                               const QString& kc, const QString& school, const QString& sfz,
                               const QString& kh, QByteArray photo = {})
    {
        // Keys are lower-case to match the lookup in fieldText.
        return {{{QStringLiteral("ceshih"), ceshih},
                 {QStringLiteral("studentname"), name},
                 {QStringLiteral("sex"), sex},
                 {QStringLiteral("kc"), kc},
                 {QStringLiteral("school"), school},
                 {QStringLiteral("sfz"), sfz},
                 {QStringLiteral("kh"), kh}},
                std::move(photo)};
    }

    // Three candidates; the first has a red 150 x 200 photo, the others none.
    static CandidateTable three()
    {
        CandidateTable t;
        t.rows.push_back(candidate("2018061901", "张晓明", "男", "第3考场", "霁川市第一中学",
                                   "11010820050301123X", "201801234567", png({150, 200}, QColor(220, 0, 0))));
        t.rows.push_back(candidate("2018061902", "李红", "女", "第7考场", "城南实验中学",
                                   "110108200404041234", "201807654321"));
        t.rows.push_back(candidate("2018061903", "王强", "男", "第12考场", "北关中学", "11010820030505567X",
                                   "201809999999"));
        return t;
    }
};

namespace pdf {

inline double mmToPt(double mm)
{
    // 72 pt to the inch of 25.4 mm, so 81 mm is about 229.6 pt and 1 mm about 2.83 pt.
    return mm * 72.0 / 25.4;
}

// Runs a poppler tool; a null string when it could not run or failed.
inline QString run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    dieWithTest(process);
    process.start(program, arguments);
    // Waits at most 60 s; a crash or a nonzero exit code counts as failure.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        return {};
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    // Empty output comes back non-null, which tells a tool that ran but printed nothing apart from
    // one that failed.
    return out.isNull() ? QStringLiteral("") : out;
}

// Extraction maps a glyph to the lowest code point the CJK font gives it, so some
// characters come back as radicals. NFKC folds the Kangxi radicals; the simplified forms
// of the radicals supplement have no decomposition and are folded here.
inline QString fold(const QString& text)
{
    static const QHash<uint, uint> radicals = {
        {0x2EA0, 0x6C11}, {0x2EC4, 0x897F}, {0x2EC5, 0x89C1}, {0x2EC6, 0x89D2}, {0x2EC9, 0x8D1D},
        {0x2ECB, 0x8F66}, {0x2ED3, 0x957F}, {0x2ED4, 0x95E8}, {0x2ED8, 0x9752}, {0x2EDA, 0x9875},
        {0x2EDB, 0x98CE}, {0x2EDC, 0x98DE}, {0x2EDD, 0x98DF}, {0x2EE2, 0x9A6C}, {0x2EE3, 0x9AA8},
        {0x2EE4, 0x9B3C}, {0x2EE5, 0x9C7C}, {0x2EE6, 0x9E1F}, {0x2EE7, 0x5364}, {0x2EE8, 0x9EA6},
        {0x2EE9, 0x9EC4}, {0x2EEC, 0x9F50}, {0x2EEE, 0x9F7F}, {0x2EF0, 0x9F99}};
    // NFKC runs first; then each code point found in the table is replaced and all others are
    // kept.
    QList<uint> code = text.normalized(QString::NormalizationForm_KC).toUcs4();
    for (uint& c : code)
        c = radicals.value(c, c);
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(code.constData()), code.size());
}

inline QString text(const QString& fileName)
{
    // The "-" argument sends the text to standard output, where run reads it.
    return fold(run(QStringLiteral("pdftotext"), {fileName, QStringLiteral("-")}));
}

inline int pageCount(const QString& fileName)
{
    // Multiline mode lets ^ and $ match the Pages line anywhere in the output; the result is -1
    // when the tool failed or printed no such line.
    static const QRegularExpression pages(QStringLiteral(R"(^Pages:\s+(\d+)$)"),
                                          QRegularExpression::MultilineOption);
    const auto match = pages.match(run(QStringLiteral("pdfinfo"), {fileName}));
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

inline QSizeF pageSize(const QString& fileName)
{
    // Only the first Page size line is read; an invalid QSizeF is returned when none matches.
    static const QRegularExpression size(QStringLiteral(R"(^Page size:\s+([\d.]+) x ([\d.]+) pts)"),
                                         QRegularExpression::MultilineOption);
    const auto match = size.match(run(QStringLiteral("pdfinfo"), {fileName}));
    return match.hasMatch() ? QSizeF(match.captured(1).toDouble(), match.captured(2).toDouble()) : QSizeF();
}

struct Word
{
    QString text; // folded
    QRectF box;   // pt from the page's top-left corner
};

inline std::vector<Word> words(const QString& fileName)
{
    static const QRegularExpression word(QStringLiteral(
        R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re"));
    std::vector<Word> result;
    auto it = word.globalMatch(
        run(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), fileName, QStringLiteral("-")}));
    while (it.hasNext()) {
        const auto m = it.next();
        const QPointF topLeft(m.captured(1).toDouble(), m.captured(2).toDouble());
        const QPointF bottomRight(m.captured(3).toDouble(), m.captured(4).toDouble());
        QString text = m.captured(5);
        // &amp; is replaced last, so an escaped "&amp;lt;" ends up as "&lt;" and not "<".
        text.replace(QLatin1String("&lt;"), QLatin1String("<"))
            .replace(QLatin1String("&gt;"), QLatin1String(">"))
            .replace(QLatin1String("&quot;"), QLatin1String("\""))
            .replace(QLatin1String("&amp;"), QLatin1String("&"));
        result.push_back({fold(text), QRectF(topLeft, bottomRight)});
    }
    return result;
}

} // namespace pdf
