#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

// A staff account as an administrator sees it in the console: never its password or hash.
struct StaffAccount
{
    QString name;
    bool admin = false;
    bool disabled = false;
    QString createdAt;

    // Raises ConnectionError when the answer is not the accounts route's.
    static QList<StaffAccount> listFromJson(const QJsonObject& answer);
};
