#include "data/ClientModuleUnit1.h"

#include "base/core/Exception.h"
#include "base/net/HttpTransport.h"
#include "base/wire/WireProtocol.h"
#include "data/AdmissionCalendar.h"
#include "platform/core/Config.h"
#include "platform/dataset/TClientDataSet.h"
#include "platform/dataset/TDSProviderConnection.h"
#include "platform/dataset/TSQLConnection.h"

#include <QDir>
#include <QFileInfo>

TClientModule1* ClientModule1 = nullptr;

TClientModule1::TClientModule1(QObject* owner)
    : QObject(owner), SQLConnection1(new TSQLConnection(this)),
      DSProviderConnection1(new TDSProviderConnection(this)), ClientDataSet1(new TClientDataSet(this))
{
    setObjectName(QStringLiteral("ClientModule1"));
    const Config* config = Config::instance();
    const bool useTls = config->get(Config::ServerUseTls).toBool();
    // A relative CA file lives beside the settings file.
    QString caFile = config->get(Config::ServerCaFile).toString().trimmed();
    if (!caFile.isEmpty())
        caFile = QFileInfo(QFileInfo(config->fileName()).absoluteDir(), caFile).absoluteFilePath();
    const QString fingerprint = config->get(Config::ServerFingerprint).toString().trimmed();

    SQLConnection1->setObjectName(QStringLiteral("SQLConnection1"));
    SQLConnection1->ConnectionName = QStringLiteral("DataSnapCONNECTION");
    SQLConnection1->DriverName = QStringLiteral("DataSnap");
    SQLConnection1->LoginPrompt = false;
    SQLConnection1->Params = {
        {QStringLiteral("DriverUnit"), QStringLiteral("Data.DBXDataSnap")},
        {QStringLiteral("DriverName"), QStringLiteral("DataSnap")},
        {QStringLiteral("CommunicationProtocol"), QStringLiteral("tcp/ip")},
        {QStringLiteral("HostName"), config->get(Config::ServerHostName).toString()},
        {QStringLiteral("port"), QString::number(config->get(Config::ServerPort).toInt())},
        {QStringLiteral("DatasnapContext"), QStringLiteral("datasnap/")},
        {QStringLiteral("Filters"), QStringLiteral("{}")},
        {QStringLiteral("User_Name"), config->get(Config::ServerUserName).toString()},
        {QStringLiteral("Password"), config->get(Config::ServerPassword).toString()},
        {QStringLiteral("UseTls"), useTls ? QStringLiteral("true") : QStringLiteral("false")},
        {QStringLiteral("CaFile"), caFile},
        {QStringLiteral("Fingerprint"), fingerprint},
    };

    DSProviderConnection1->setObjectName(QStringLiteral("DSProviderConnection1"));
    DSProviderConnection1->ServerClassName = QStringLiteral("TServerMethods1");
    DSProviderConnection1->SQLConnection = SQLConnection1;

    ClientDataSet1->setObjectName(QStringLiteral("ClientDataSet1"));
    ClientDataSet1->ProviderName = QStringLiteral("DataSetProvider1");
    ClientDataSet1->RemoteServer = DSProviderConnection1;
    // Every open of the table brings the server's calendar, or none: then the built-in one holds.
    connect(ClientDataSet1, &TClientDataSet::activeChanged, this, [this](bool active) {
        if (active)
            AdmissionCalendar::adopt(ClientDataSet1->fetchHeader(
                QString::fromLatin1(wire::CalendarHeader.data(), qsizetype(wire::CalendarHeader.size()))));
    });

    // The address has no built-in value: without it there is nothing to connect to, and the
    // one useful thing to say is where to put it.
    const QString host = SQLConnection1->param(QStringLiteral("HostName")).trimmed();
    if (host.isEmpty()) {
        throw ConnectionError(QStringLiteral("未设置应用服务器地址：请在设置文件 %1 的 %2 中填写。")
                                  .arg(config->fileName(), Config::keyName(Config::ServerHostName)));
    }
    // The channel's settings are checked here too, so the message names the keys to change.
    if (!useTls && !HttpTransport::isLoopbackHost(host.toStdString())) {
        throw ConnectionError(
            QStringLiteral("设置文件 %1 中 %2=false，但应用服务器 %3 不在本机：账户不能以明文发送。"
                           "请把 %2 设为 true，并填写 %4 或 %5。")
                .arg(config->fileName(), Config::keyName(Config::ServerUseTls), host,
                     Config::keyName(Config::ServerFingerprint), Config::keyName(Config::ServerCaFile)));
    }
    if (useTls && caFile.isEmpty() && fingerprint.isEmpty()) {
        throw ConnectionError(
            QStringLiteral("未设置如何验证应用服务器的证书：请在设置文件 %1 的 %2 中填写服务器启动时"
                           "显示的证书指纹，或在 %3 中填写签发服务器证书的 CA 文件。")
                .arg(config->fileName(), Config::keyName(Config::ServerFingerprint),
                     Config::keyName(Config::ServerCaFile)));
    }

    SQLConnection1->Open();
    DSProviderConnection1->Open();
    ClientDataSet1->Open();
    ClientModule1 = this;
}

TClientModule1::~TClientModule1()
{
    if (ClientModule1 == this)
        ClientModule1 = nullptr;
}
