// Times the lookup form's print action against the real server: from pressing print (load
// the template, prepare the ticket for the current row, the photo fetched from the server)
// to the prepared ticket, and on to a written PDF.

#include "data/ClientModuleUnit1.h"
#include "platform/core/Config.h"
#include "platform/dataset/TClientDataSet.h"
#include "platform/dataset/TField.h"
#include "platform/report/ClientDataSetReportSource.h"
#include "platform/report/TfrxDBDataset.h"
#include "platform/report/TfrxReport.h"
#include "report/TicketReport.h"
#include "tests/util/TestServer.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// Sorts its own copy and takes the element at size/2, so for an even count it is the upper of the
// two middle values: 1, 2, 3, 4 give 3. Each caller has at least one value, because runs is at
// least 1.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Runs the server executable's create-demo with --force against the test server's configuration
// and throws away its standard output. It waits with no time limit and is true only on a normal
// exit with code 0.
bool createDemo(const TestServer& server)
{
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    p.start(TestServer::serverExecutable(), {QStringLiteral("create-demo"), QStringLiteral("--config"),
                                             server.configPath(), QStringLiteral("--force")});
    return p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Uses the offscreen platform unless the caller has chosen one, so the report runs without a
    // display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The first argument sets the number of runs, clamped to at least 1, so a non-number (which
    // parses as 0) gives 1; with no argument there are 20.
    const int runs = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 20;

    QTemporaryDir dir;
    // Working inside the temporary directory keeps the relative config and PDF paths there, and is
    // why the relative template name finds no file.
    if (!dir.isValid() || !QDir::setCurrent(dir.path())) {
        std::fprintf(stderr, "no temporary directory\n");
        return 1;
    }

    // The order is start, stop, create-demo against the server's configuration path, then start
    // again; any failure ends with exit code 1.
    TestServer server;
    if (!server.start()) {
        std::fprintf(stderr, "the server did not start\n");
        return 1;
    }
    server.stop();
    if (!createDemo(server) || !server.start()) {
        std::fprintf(stderr, "the demo database could not be served\n");
        return 1;
    }

    Config::createInstance(dir.filePath(QStringLiteral("talentreg.ini")));
    Config::instance()->set(Config::ServerHostName, server.host());
    Config::instance()->set(Config::ServerPort, server.port());
    Config::instance()->set(Config::ServerUserName, server.user());
    Config::instance()->set(Config::ServerPassword, server.password());
    Config::instance()->set(Config::ServerUseTls, false); // plain on loopback, as bench_open
    TClientModule1 module;
    TClientDataSet* dataSet = module.ClientDataSet1;

    // The data link and report are set up once, outside the timed loop, so each run times only
    // loading and preparing.
    TfrxDBDataset link;
    link.setSource(std::make_unique<ClientDataSetReportSource>(dataSet));
    TfrxReport report;
    TicketReport::setUp(report, link);

    std::vector<double> prepared;
    std::vector<double> written;
    for (int i = 0; i < runs; ++i) {
        // A fresh table each time, so the photo is fetched inside the timed print action.
        dataSet->Close();
        // Reopening re-reads the table, then the scan stops at the first row whose photo is not
        // null; that row stays current for the ticket.
        dataSet->Open();
        while (!dataSet->Eof() && dataSet->FieldByName(QStringLiteral("photo"))->IsNull())
            dataSet->Next();
        if (dataSet->Eof()) {
            std::fprintf(stderr, "no candidate with a photo\n");
            return 1;
        }
        QElapsedTimer timer;
        timer.start();
        report.LoadFromFile(TicketReport::kTemplateFileName, false); // none here: the built-in ticket
        report.PrepareReport(true);
        // nsecsElapsed divided by 1e6 gives milliseconds. The written time below uses the same
        // timer, so it includes the preparation as well.
        prepared.push_back(double(timer.nsecsElapsed()) / 1e6);
        report.exportToPdf(dir.filePath(QStringLiteral("ticket.pdf")));
        written.push_back(double(timer.nsecsElapsed()) / 1e6);
    }

    std::printf("ticket print action against the server on 127.0.0.1, photo fetch included, %d runs (ms)\n",
                runs);
    std::printf("  to prepared ticket: first %.2f  median %.2f  max %.2f\n", prepared.front(),
                median(prepared), *std::max_element(prepared.begin(), prepared.end()));
    std::printf("  to written PDF:     first %.2f  median %.2f  max %.2f\n", written.front(), median(written),
                *std::max_element(written.begin(), written.end()));
    // A second argument keeps the last ticket, to look at.
    if (argc > 2)
        QFile::copy(dir.filePath(QStringLiteral("ticket.pdf")), QString::fromLocal8Bit(argv[2]));
    return 0;
}
