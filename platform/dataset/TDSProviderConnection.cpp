/*
 * Names the server class whose providers datasets use, over an SQL connection, and builds their
 * request paths. Open requires an SQL connection and an identifier-like ServerClassName before
 * opening that connection. Connected needs both its own flag and the SQL connection's.
 */
#include "platform/dataset/TDSProviderConnection.h"

#include "base/core/Exception.h"
#include "platform/dataset/TSQLConnection.h"

#include <QRegularExpression>

TDSProviderConnection::TDSProviderConnection(QObject* owner) : QObject(owner) {}

void TDSProviderConnection::Open()
{
    if (Connected())
        return;
    if (!SQLConnection)
        throw ConnectionError(QStringLiteral("提供者连接没有指定数据库连接（SQLConnection）。"));
    static const QRegularExpression name(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    // The name heads every provider path, so a slash or space can never enter it.
    if (!name.match(ServerClassName).hasMatch())
        throw ConnectionError(QStringLiteral("提供者连接的服务器类（ServerClassName）无效。"));
    SQLConnection->Open();
    m_connected = true;
}

void TDSProviderConnection::Close()
{
    m_connected = false;
}

bool TDSProviderConnection::Connected() const
{
    return m_connected && SQLConnection && SQLConnection->Connected();
}

void TDSProviderConnection::SetConnected(bool value)
{
    value ? Open() : Close();
}

QString TDSProviderConnection::providerPath(const QString& providerName, const QString& operation) const
{
    return ServerClassName + QLatin1Char('/') + providerName + QLatin1Char('/') + operation;
}
