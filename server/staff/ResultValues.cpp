#include "server/staff/ResultValues.h"

#include "base/candidate/CandidateSchema.h"

namespace ResultValues {

namespace {
using namespace CandidateSchema;

QString label(int field)
{
    return QString::fromUtf8(column(field).label.data(), qsizetype(column(field).label.size()));
}
} // namespace

QString shown(const QString& value)
{
    if (value.size() <= 12)
        return QStringLiteral("“%1”").arg(value);
    return QStringLiteral("（%1 个字符）").arg(value.size());
}

std::optional<QString> problem(int field, const QString& value)
{
    for (QChar c : value) {
        if (c.category() == QChar::Other_Control)
            return QStringLiteral("%1中有换行或控制字符").arg(label(field));
    }
    if (value.size() > MaxLength)
        return QStringLiteral("%1过长（%2 个字符，最多 %3 个）")
            .arg(label(field))
            .arg(value.size())
            .arg(MaxLength);
    if (field == Ceshihege && !value.isEmpty() && value != QStringLiteral("合格") &&
        value != QStringLiteral("不合格"))
        return QStringLiteral("%1只能是“合格”“不合格”或空白，而这里是%2").arg(label(field), shown(value));
    return std::nullopt;
}

} // namespace ResultValues
