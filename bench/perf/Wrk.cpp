#include "bench/perf/Wrk.h"

#include "tests/util/DieWithTest.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryFile>

double Wrk::p99Ms(const QString& url, const std::string& authorization, int connections, int seconds,
                  QString* error)
{
    // The account goes in a script file, not on the command line where every user can read it.
    QTemporaryFile script(QStringLiteral("wrk-XXXXXX.lua"));
    if (!script.open()) {
        *error = QStringLiteral("cannot write the wrk script");
        return -1;
    }
    script.write(QByteArray("wrk.headers[\"Authorization\"] = \"") +
                 QByteArray::fromStdString(authorization) + "\"\n");
    script.flush();
    QProcess wrk;
    dieWithTest(wrk);
    wrk.start(QStringLiteral("wrk"), {QStringLiteral("-t2"), QStringLiteral("-c%1").arg(connections),
                                      QStringLiteral("-d%1s").arg(seconds), QStringLiteral("--latency"),
                                      QStringLiteral("-s"), script.fileName(), url});
    if (!wrk.waitForFinished((seconds + 60) * 1000) || wrk.exitCode() != 0) {
        *error = QStringLiteral("wrk failed (Debian package wrk): %1")
                     .arg(QString::fromLocal8Bit(wrk.readAllStandardError()));
        return -1;
    }
    const QString out = QString::fromLocal8Bit(wrk.readAllStandardOutput());
    if (out.contains(QStringLiteral("Non-2xx"))) {
        *error = QStringLiteral("answers other than 200: %1").arg(out);
        return -1;
    }
    static const QRegularExpression p99(QStringLiteral("^\\s*99%\\s+([0-9.]+)(us|ms|s)\\s*$"),
                                        QRegularExpression::MultilineOption);
    const auto m = p99.match(out);
    if (!m.hasMatch()) {
        *error = QStringLiteral("no latency distribution in wrk's output: %1").arg(out);
        return -1;
    }
    const double value = m.captured(1).toDouble();
    const QString unit = m.captured(2);
    return unit == QLatin1String("us") ? value / 1000 : unit == QLatin1String("s") ? value * 1000 : value;
}
