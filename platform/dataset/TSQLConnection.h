#pragma once

#include "base/net/HttpTransport.h"

#include <QMap>
#include <QObject>
#include <QString>

#include <memory>
#include <string>

// The connection to the application server. Its Params are those of the data module;
// every request carries the account. Exchanges are synchronous and block the caller.
class TSQLConnection : public QObject
{
    Q_OBJECT

public:
    explicit TSQLConnection(QObject* owner = nullptr);
    ~TSQLConnection() override;

    QString ConnectionName;
    QString DriverName;
    bool LoginPrompt = false;
    // DriverUnit, DriverName, CommunicationProtocol, HostName, port, DatasnapContext,
    // Filters, User_Name, Password; and the channel: UseTls (true unless "false"), CaFile,
    // Fingerprint (see HttpTransport). Keys match without regard to case.
    QMap<QString, QString> Params;

    // The value of a parameter, its key matched without regard to case; empty when absent.
    QString param(const QString& key) const;

    void Open(); // checks the settings and that the server answers with the account; raises ConnectionError
    void Close();
    bool Connected() const;
    void SetConnected(bool value);

    using Reply = HttpReply;
    // One exchange; path is relative to the context ("TServerMethods1/DataSetProvider1/rows").
    // Raises ConnectionError when the connection is closed, the server cannot be reached or
    // answers 401.
    // accept: a content coding the answer may come in (it is decoded before it is returned).
    Reply Get(const QString& path, HttpTransport::Coding accept = HttpTransport::Coding::Identity);
    // A GET that accepts zstd, the decoded body in `content` rather than in the reply.
    Reply Get(const QString& path, wire::Bytes& content);
    Reply Post(const QString& path, const std::string& body, const std::string& contentType,
               const HttpTransport::Headers& headers = {});

signals:
    void connectedChanged(bool connected);

private:
    class Private;
    std::unique_ptr<Private> d;
};
