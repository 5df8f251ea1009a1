// Times the print action of the lookup form: from pressing print (load the template, prepare
// the ticket for the current row, photo included) to the prepared ticket, and on to a
// written PDF. The candidate row is served in process.

#include "ReportDataSource.h"
#include "TfrxDBDataset.h"
#include "TfrxReport.h"
#include "TicketReport.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// One candidate with a 300 x 400 JPEG photo, about what the registration desk scans.
class CandidateRow : public ReportDataSource
{
public:
    CandidateRow()
    {
        QImage photo(300, 400, QImage::Format_RGB32);
        QPainter painter(&photo);
        painter.fillRect(photo.rect(), QColor(70, 110, 170));
        painter.setBrush(QColor(240, 210, 180));
        painter.drawEllipse(QRect(90, 80, 120, 150));
        painter.end();
        QBuffer buffer(&m_photo);
        buffer.open(QIODevice::WriteOnly);
        photo.save(&buffer, "JPEG", 90);
    }

    QString fieldText(const QString& name) const override { return m_fields.value(name.toLower()); }
    QByteArray fieldBytes(const QString&) const override { return m_photo; }

private:
    QHash<QString, QString> m_fields = {
        {QStringLiteral("ceshih"), QStringLiteral("2018061901")},
        {QStringLiteral("studentname"), QStringLiteral("张晓明")},
        {QStringLiteral("sex"), QStringLiteral("男")},
        {QStringLiteral("kc"), QStringLiteral("第3考场")},
        {QStringLiteral("school"), QStringLiteral("霁川市第一中学")},
        {QStringLiteral("sfz"), QStringLiteral("11010820050301123X")},
        {QStringLiteral("kh"), QStringLiteral("201801234567")},
    };
    QByteArray m_photo;
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 20;

    QTemporaryDir dir;
    if (!dir.isValid() || !QDir::setCurrent(dir.path())) {
        std::fprintf(stderr, "no temporary directory\n");
        return 1;
    }

    TfrxDBDataset dataSet;
    dataSet.setSource(std::make_unique<CandidateRow>());
    TfrxReport report;
    TicketReport::setUp(report, dataSet);

    std::vector<double> prepared;
    std::vector<double> written;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        report.LoadFromFile(TicketReport::kTemplateFileName, false); // none here: the built-in ticket
        report.PrepareReport(true);
        prepared.push_back(timer.nsecsElapsed() / 1e6);
        report.exportToPdf(dir.filePath(QStringLiteral("ticket.pdf")));
        written.push_back(timer.nsecsElapsed() / 1e6);
    }

    std::printf("ticket print action, %d runs (ms)\n", runs);
    std::printf("  to prepared ticket: first %.2f  median %.2f  max %.2f\n", prepared.front(),
                median(prepared), *std::max_element(prepared.begin(), prepared.end()));
    std::printf("  to written PDF:     first %.2f  median %.2f  max %.2f\n", written.front(), median(written),
                *std::max_element(written.begin(), written.end()));
    return 0;
}
