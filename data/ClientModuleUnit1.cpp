/*
 * Builds the chain from connection to provider to dataset, links each part to the next and opens
 * them in that order, then publishes the module through the ClientModule1 global. The endpoint
 * comes from Config before any part is set up. Every activation of the dataset hands the server's
 * calendar header to AdmissionCalendar. If an Open throws, the constructor never reaches the
 * assignment and the global stays as it was.
 */
#include "data/ClientModuleUnit1.h"

#include "base/net/HttpTransport.h"
#include "base/wire/WireProtocol.h"
#include "data/AdmissionCalendar.h"
#include "platform/core/Config.h"
#include "platform/dataset/TClientDataSet.h"
#include "platform/dataset/TDSProviderConnection.h"
#include "platform/dataset/TSQLConnection.h"

#include <QFile>

#include <string_view>

TClientModule1* ClientModule1 = nullptr;

namespace {
// Passes the length explicitly, because a string_view need not end in a null character.
QString latin1(std::string_view name)
{
    return QString::fromLatin1(name.data(), qsizetype(name.size()));
}
} // namespace

TClientModule1::TClientModule1(QObject* owner)
    : QObject(owner), SQLConnection1(new TSQLConnection(this)),
      DSProviderConnection1(new TDSProviderConnection(this)), ClientDataSet1(new TClientDataSet(this))
{
    setObjectName(QStringLiteral("ClientModule1"));
    // The settings are checked before anything goes out, so that a refusal names the key to change.
    const HttpTransport::Endpoint server = Config::instance()->endpoint();

    SQLConnection1->setObjectName(QStringLiteral("SQLConnection1"));
    SQLConnection1->ConnectionName = QStringLiteral("DataSnapCONNECTION");
    SQLConnection1->DriverName = QStringLiteral("DataSnap");
    SQLConnection1->LoginPrompt = false;
    // The TLS flag travels as the text true or false. The CA path goes through decodeName to turn
    // local file-name bytes into a QString.
    SQLConnection1->Params = {
        {QStringLiteral("DriverUnit"), QStringLiteral("Data.DBXDataSnap")},
        {QStringLiteral("DriverName"), QStringLiteral("DataSnap")},
        {QStringLiteral("CommunicationProtocol"), QStringLiteral("tcp/ip")},
        {QStringLiteral("HostName"), QString::fromStdString(server.host)},
        {QStringLiteral("port"), QString::number(server.port)},
        {QStringLiteral("DatasnapContext"), latin1(wire::DefaultContext)},
        {QStringLiteral("Filters"), QStringLiteral("{}")},
        {QStringLiteral("User_Name"), QString::fromStdString(server.userName)},
        {QStringLiteral("Password"), QString::fromStdString(server.password)},
        {QStringLiteral("UseTls"), server.useTls ? QStringLiteral("true") : QStringLiteral("false")},
        {QStringLiteral("CaFile"), QFile::decodeName(server.caFile.c_str())},
        {QStringLiteral("Fingerprint"), QString::fromStdString(server.fingerprint)},
    };

    DSProviderConnection1->setObjectName(QStringLiteral("DSProviderConnection1"));
    DSProviderConnection1->ServerClassName = latin1(wire::ServerClassName);
    DSProviderConnection1->SQLConnection = SQLConnection1;

    ClientDataSet1->setObjectName(QStringLiteral("ClientDataSet1"));
    ClientDataSet1->ProviderName = latin1(wire::ProviderName);
    ClientDataSet1->RemoteServer = DSProviderConnection1;
    // Every open of the table brings the server's calendar, or none: then the built-in one holds.
    connect(ClientDataSet1, &TClientDataSet::activeChanged, this, [this](bool active) {
        if (active)
            AdmissionCalendar::adopt(ClientDataSet1->fetchHeader(latin1(wire::CalendarHeader)));
    });

    // The order follows the links: the provider needs an open connection, and the dataset needs
    // the provider.
    SQLConnection1->Open();
    DSProviderConnection1->Open();
    ClientDataSet1->Open();
    // Set only after all three opens have succeeded.
    ClientModule1 = this;
}

TClientModule1::~TClientModule1()
{
    // Clears the global only if it still points at this module, so a newer module that has
    // replaced it stays published.
    if (ClientModule1 == this)
        ClientModule1 = nullptr;
}
