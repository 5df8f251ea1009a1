#pragma once

#include "platform/dataset/TClientDataSet.h"
#include "platform/dataset/TDSProviderConnection.h"
#include "platform/dataset/TSQLConnection.h"

#include <QString>

class TestServer;

// One client computer: the three components wired as the data module wires them, pointed at
// a test server. The password can be overridden to try a wrong account.
class ClientFixture
{
public:
    explicit ClientFixture(const TestServer& server);
    ClientFixture(const TestServer& server, const QString& password);

    TSQLConnection connection;
    TDSProviderConnection provider;
    TClientDataSet dataSet;

    // Inserts and posts a registration the way the registration form does, by position.
    void insertCandidate(const QString& kh, const QString& name,
                         const QString& subject = QStringLiteral("声乐"));

    static QString examNumber(int n);     // "2018" and eight digits
    static QString identityNumber(int n); // 18 characters with a valid check character
};
