#pragma once

#include <QObject>

class TClientDataSet;
class TDSProviderConnection;
class TSQLConnection;

// The data module: the connection to the application server and the one candidate
// dataset every screen shares. Creating it connects and loads the table; a failure raises.
class TClientModule1 : public QObject
{
    Q_OBJECT

public:
    explicit TClientModule1(QObject* owner = nullptr);
    ~TClientModule1() override;

    TSQLConnection* SQLConnection1;
    TDSProviderConnection* DSProviderConnection1;
    TClientDataSet* ClientDataSet1;
};

// Set by the module once it has opened; cleared when it is destroyed.
extern TClientModule1* ClientModule1;
