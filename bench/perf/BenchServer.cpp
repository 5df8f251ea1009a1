/*
 * Wraps a TestServer with TLS forced on for the bench. start() first runs the server once, then
 * fills its database with the demo table of the given row count while it is down, then restarts
 * it. After that, endpoint() gives the clients their connection details, and fetchRows() makes one
 * raw authenticated GET of the rows path, with zstd optional.
 */
#include "bench/perf/BenchServer.h"

#include "tests/util/DieWithTest.h"

#include <QDir>
#include <QProcess>

#include <httplib.h>

namespace {
QMap<QString, QString> withTls(QMap<QString, QString> settings)
{
    // insert replaces any tls/enabled value the caller passed, so the server always runs with TLS.
    settings.insert(QStringLiteral("tls/enabled"), QStringLiteral("true"));
    return settings;
}
} // namespace

BenchServer::BenchServer(int rows, QMap<QString, QString> settings)
    : m_server(withTls(std::move(settings))), m_rows(rows)
{
}

// error must point to a string, because every failure writes into it without a check.
bool BenchServer::start(QString* error)
{
    // The first start writes the settings, the account and the certificate; the demo table goes in
    // while the server is down.
    if (!m_server.start()) {
        *error = QStringLiteral("the server did not start");
        return false;
    }
    m_server.stop();
    QProcess demo;
    demo.setStandardOutputFile(QProcess::nullDevice());
    dieWithTest(demo);
    demo.start(TestServer::serverExecutable(),
               {QStringLiteral("create-demo"), QStringLiteral("--config"), m_server.configPath(),
                QStringLiteral("--count"), QString::number(m_rows), QStringLiteral("--force")});
    // create-demo may run for up to 600000 ms, ten minutes, before it counts as failed.
    if (!demo.waitForFinished(600000) || demo.exitCode() != 0) {
        *error =
            QStringLiteral("create-demo failed: %1").arg(QString::fromLocal8Bit(demo.readAllStandardError()));
        return false;
    }
    if (!m_server.start()) {
        *error = QStringLiteral("the server did not restart");
        return false;
    }
    return true;
}

HttpTransport::Endpoint BenchServer::endpoint() const
{
    HttpTransport::Endpoint e;
    e.host = m_server.host().toStdString();
    e.port = m_server.port();
    e.userName = m_server.user().toStdString();
    e.password = m_server.password().toStdString();
    e.useTls = true;
    e.fingerprint = m_server.fingerprint().toStdString();
    return e;
}

QString BenchServer::privateKeyPath() const
{
    return QDir(m_server.dir()).filePath(QStringLiteral("talentreg-server.key"));
}

QString BenchServer::rowsPath()
{
    return QStringLiteral("/datasnap/TServerMethods1/DataSetProvider1/rows");
}

std::string BenchServer::basicAuthorization() const
{
    // The credentials are "user:password" in UTF-8, then Base64. For example, user "a" and
    // password "b" give "Basic YTpi".
    return "Basic " +
           (m_server.user() + QLatin1Char(':') + m_server.password()).toUtf8().toBase64().toStdString();
}

BenchServer::Answer BenchServer::fetchRows(bool zstd) const
{
    // Our own server on loopback, pinned by the transport elsewhere; here only the bytes count.
    httplib::SSLClient client(m_server.host().toStdString(), m_server.port());
    client.enable_server_certificate_verification(false);
    client.set_read_timeout(60, 0);
    httplib::Headers headers{{"Authorization", basicAuthorization()}};
    // Without zstd no Accept-Encoding header is sent. contentEncoding then shows whether the
    // server compressed anyway, and it is empty when the header is absent.
    if (zstd)
        headers.emplace("Accept-Encoding", "zstd");
    Answer answer;
    const httplib::Result result = client.Get(rowsPath().toStdString(), headers);
    // A request that fails before any response returns a default Answer with no body.
    if (!result)
        return answer;
    answer.status = result->status;
    answer.body = result->body;
    answer.contentEncoding = result->get_header_value("Content-Encoding");
    return answer;
}
