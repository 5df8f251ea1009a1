/*
 * Reads the accounts route's answer into StaffAccount values, one per array item, in the server's
 * order, and raises ConnectionError when no accounts array is there.
 */
#include "staff/core/StaffAccount.h"

#include "base/core/Exception.h"

#include <QJsonArray>

QList<StaffAccount> StaffAccount::listFromJson(const QJsonObject& answer)
{
    const QJsonValue accounts = answer.value(QLatin1String("accounts"));
    if (!accounts.isArray())
        throw ConnectionError(QStringLiteral("应用服务器的应答格式错误：没有账号列表。"));
    QList<StaffAccount> out;
    for (const QJsonValue& item : accounts.toArray()) {
        // A non-object item gives an empty name, false flags and no creation time.
        const QJsonObject o = item.toObject();
        out.append({o.value(QLatin1String("name")).toString(), o.value(QLatin1String("admin")).toBool(),
                    o.value(QLatin1String("disabled")).toBool(),
                    o.value(QLatin1String("createdAt")).toString()});
    }
    return out;
}
