// bench_staff_list: the staff console's sign-in up to its list on screen, beside the candidate
// client's Open of the same table, in one process on one display so that both find the same caches.
// The parent hands over the server twice on stdin (BenchClient::handOver), with the candidate
// computers' account and then with a staff account, and sends
// "staff" or "open" lines; each is answered with the milliseconds it took and the rows it showed.
#include "bench/perf/BenchClient.h"

#include "base/core/Exception.h"
#include "platform/dataset/TClientDataSet.h"
#include "platform/dataset/TDSProviderConnection.h"
#include "platform/dataset/TSQLConnection.h"
#include "staff/core/StaffClient.h"
#include "staff/gui/StaffWindow.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QElapsedTimer>
#include <QTableView>
#include <QWindow>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

namespace {
// Sign-in as the dialog does it, the window built (which fetches the list) and shown, and its first
// frame painted.
double staffListShown(const HttpTransport::Endpoint& endpoint, int* rows)
{
    QElapsedTimer timer;
    timer.start();
    auto client = std::make_unique<StaffClient>(endpoint);
    const QString account = client->signIn();
    StaffWindow window(std::move(client), account);
    window.resize(1200, 800);
    window.show();
    while (!window.windowHandle() || !window.windowHandle()->isExposed())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    QCoreApplication::processEvents();
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    *rows = window.findChild<QTableView*>(QStringLiteral("candidateView"))->model()->rowCount();
    return ms;
}

double candidateOpen(TClientDataSet& dataSet, int* rows)
{
    QElapsedTimer timer;
    timer.start();
    dataSet.Open();
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    *rows = dataSet.RecordCount();
    dataSet.Close();
    return ms;
}
} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    const BenchClient::HandOver h = BenchClient::readHandOver();
    const BenchClient::HandOver staff = BenchClient::readHandOver();
    TSQLConnection connection;
    TDSProviderConnection provider;
    TClientDataSet dataSet;
    BenchClient::configure(connection, h.endpoint);
    provider.ServerClassName = QStringLiteral("TServerMethods1");
    provider.SQLConnection = &connection;
    dataSet.ProviderName = QStringLiteral("DataSetProvider1");
    dataSet.RemoteServer = &provider;
    try {
        std::string command;
        while (std::getline(std::cin, command)) {
            int rows = 0;
            double ms = 0;
            if (command == "staff")
                ms = staffListShown(staff.endpoint, &rows);
            else if (command == "open")
                ms = candidateOpen(dataSet, &rows);
            else
                return 2;
            std::printf("%.3f %d\n", ms, rows);
            std::fflush(stdout);
        }
    } catch (const Exception& e) {
        std::fprintf(stderr, "bench_staff_list: %s\n", e.what());
        return 1;
    }
    return 0;
}
