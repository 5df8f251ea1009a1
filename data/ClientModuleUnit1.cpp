#include "ClientModuleUnit1.h"

#include "Config.h"
#include "Exception.h"
#include "TClientDataSet.h"
#include "TDSProviderConnection.h"
#include "TSQLConnection.h"

TClientModule1* ClientModule1 = nullptr;

TClientModule1::TClientModule1(QObject* owner)
    : QObject(owner), SQLConnection1(new TSQLConnection(this)),
      DSProviderConnection1(new TDSProviderConnection(this)), ClientDataSet1(new TClientDataSet(this))
{
    setObjectName(QStringLiteral("ClientModule1"));
    const Config* config = Config::instance();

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
    };

    DSProviderConnection1->setObjectName(QStringLiteral("DSProviderConnection1"));
    DSProviderConnection1->ServerClassName = QStringLiteral("TServerMethods1");
    DSProviderConnection1->SQLConnection = SQLConnection1;

    ClientDataSet1->setObjectName(QStringLiteral("ClientDataSet1"));
    ClientDataSet1->ProviderName = QStringLiteral("DataSetProvider1");
    ClientDataSet1->RemoteServer = DSProviderConnection1;

    // The address has no built-in value: without it there is nothing to connect to, and the
    // one useful thing to say is where to put it.
    if (SQLConnection1->param(QStringLiteral("HostName")).trimmed().isEmpty()) {
        throw ConnectionError(QStringLiteral("未设置应用服务器地址：请在设置文件 %1 的 %2 中填写。")
                                  .arg(config->fileName(), Config::keyName(Config::ServerHostName)));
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
