#include "platform/dataset/TSQLConnection.h"

#include "base/core/Exception.h"
#include "base/wire/WireProtocol.h"
#include "platform/dataset/TablePrefetch.h"

#include <QFile>
#include <QRegularExpression>

namespace {
QString normalizedContext(const QString& context)
{
    QString c = context.isEmpty()
                    ? QString::fromLatin1(wire::DefaultContext.data(), qsizetype(wire::DefaultContext.size()))
                    : context;
    if (!c.startsWith(QLatin1Char('/')))
        c.prepend(QLatin1Char('/'));
    if (!c.endsWith(QLatin1Char('/')))
        c.append(QLatin1Char('/'));
    return c;
}
} // namespace

class TSQLConnection::Private
{
public:
    std::unique_ptr<HttpTransport> transport;
    std::string context; // "/datasnap/"
    // The start-up's fetch, made on the prefetch's thread, for the first GET of its path.
    std::optional<TablePrefetch::Rows> prefetched;
};

TSQLConnection::TSQLConnection(QObject* owner) : QObject(owner), d(std::make_unique<Private>()) {}

TSQLConnection::~TSQLConnection() = default;

QString TSQLConnection::param(const QString& key) const
{
    for (auto it = Params.cbegin(); it != Params.cend(); ++it) {
        if (it.key().compare(key, Qt::CaseInsensitive) == 0)
            return it.value();
    }
    return {};
}

void TSQLConnection::Open()
{
    if (Connected())
        return;

    const QString driver = DriverName.isEmpty() ? param(QStringLiteral("DriverName")) : DriverName;
    if (driver.compare(QLatin1String("DataSnap"), Qt::CaseInsensitive) != 0)
        throw ConnectionError(QStringLiteral("不支持的连接驱动“%1”。").arg(driver));
    const QString protocol = param(QStringLiteral("CommunicationProtocol"));
    if (!protocol.isEmpty() && protocol.compare(QLatin1String("tcp/ip"), Qt::CaseInsensitive) != 0)
        throw ConnectionError(QStringLiteral("不支持的通信协议“%1”。").arg(protocol));
    const QString filters = param(QStringLiteral("Filters")).simplified().remove(QLatin1Char(' '));
    if (!filters.isEmpty() && filters != QLatin1String("{}"))
        throw ConnectionError(QStringLiteral("不支持传输过滤器（Filters 应为 {}）。"));

    const QString portText = param(QStringLiteral("port")).trimmed();
    bool portOk = true;
    const int port = portText.isEmpty() ? wire::DefaultPort : portText.toInt(&portOk);
    const QString context = normalizedContext(param(QStringLiteral("DatasnapContext")).trimmed());
    static const QRegularExpression contextPattern(QStringLiteral("^/([A-Za-z0-9._~-]+/)*$"));
    if (!contextPattern.match(context).hasMatch())
        throw ConnectionError(QStringLiteral("连接上下文（DatasnapContext）无效。"));

    const QString useTls = param(QStringLiteral("UseTls")).trimmed().toLower();
    if (!useTls.isEmpty() && useTls != QLatin1String("true") && useTls != QLatin1String("false") &&
        useTls != QLatin1String("1") && useTls != QLatin1String("0"))
        throw ConnectionError(QStringLiteral("UseTls 参数无效：需要 true 或 false。"));

    HttpTransport::Endpoint endpoint;
    endpoint.useTls = useTls != QLatin1String("false") && useTls != QLatin1String("0");
    endpoint.caFile = QFile::encodeName(param(QStringLiteral("CaFile")).trimmed()).toStdString();
    endpoint.fingerprint = param(QStringLiteral("Fingerprint")).trimmed().toStdString();
    endpoint.host = param(QStringLiteral("HostName")).trimmed().toStdString();
    endpoint.port = portOk ? port : 0; // refused by the transport's policy, naming the parameter
    endpoint.userName = param(QStringLiteral("User_Name")).toStdString();
    endpoint.password = param(QStringLiteral("Password")).toStdString();
    // The same server with the same account as the start-up began to reach: its connection (or
    // its failure) is this one's.
    if (TablePrefetch* prefetch = TablePrefetch::current()) {
        if (std::optional<TablePrefetch::Taken> taken = prefetch->take(endpoint, context.toStdString())) {
            d->transport = std::move(taken->transport);
            d->prefetched = std::move(taken->rows);
            d->context = context.toStdString();
            emit connectedChanged(true);
            return;
        }
    }

    // Refuses what EndpointPolicy refuses (no host, a bad port, clear text to another computer, no
    // way to check the certificate), naming these parameters, before a socket exists.
    auto transport = std::make_unique<HttpTransport>(endpoint);

    // One cheap exchange proves that the server is there and takes the account, so that a
    // wrong setting shows up on opening rather than on the first screen that reads data. Its
    // connection stays open for the requests that follow, the fetch of the table first.
    transport->get(context.toStdString());

    d->transport = std::move(transport);
    d->context = context.toStdString();
    emit connectedChanged(true);
}

void TSQLConnection::Close()
{
    if (!Connected())
        return;
    d->transport.reset();
    d->prefetched.reset();
    emit connectedChanged(false);
}

bool TSQLConnection::Connected() const
{
    return d->transport != nullptr;
}

void TSQLConnection::SetConnected(bool value)
{
    value ? Open() : Close();
}

TSQLConnection::Reply TSQLConnection::Get(const QString& path, HttpTransport::Coding accept)
{
    if (!Connected())
        throw ConnectionError(QStringLiteral("与应用服务器的连接未打开。"));
    return d->transport->get(d->context + path.toStdString(), accept);
}

TSQLConnection::Reply TSQLConnection::Get(const QString& path, wire::Bytes& content)
{
    if (!Connected())
        throw ConnectionError(QStringLiteral("与应用服务器的连接未打开。"));
    if (d->prefetched && d->prefetched->path == path.toStdString()) {
        TablePrefetch::Rows rows = std::move(*d->prefetched);
        d->prefetched.reset();
        if (rows.error)
            std::rethrow_exception(rows.error);
        content = std::move(rows.content);
        return std::move(rows.reply);
    }
    return d->transport->get(d->context + path.toStdString(), content);
}

TSQLConnection::Reply TSQLConnection::Post(const QString& path, const std::string& body,
                                           const std::string& contentType,
                                           const HttpTransport::Headers& headers)
{
    if (!Connected())
        throw ConnectionError(QStringLiteral("与应用服务器的连接未打开。"));
    return d->transport->post(d->context + path.toStdString(), body, contentType, headers);
}
