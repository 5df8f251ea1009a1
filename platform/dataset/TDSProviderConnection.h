#pragma once

#include <QObject>
#include <QString>

class TSQLConnection;

// Names the server class whose providers the datasets use, over an SQL connection.
class TDSProviderConnection : public QObject
{
    Q_OBJECT

public:
    explicit TDSProviderConnection(QObject* owner = nullptr);

    QString ServerClassName;
    TSQLConnection* SQLConnection = nullptr;

    void Open(); // opens the SQL connection if needed
    void Close();
    bool Connected() const;
    void SetConnected(bool value);

    // "<server class>/<provider>/<operation>"
    QString providerPath(const QString& providerName, const QString& operation) const;

private:
    bool m_connected = false;
};
