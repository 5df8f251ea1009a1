/*
 * Reads the batch route's answer into its counts and each candidate's room and verdict before and
 * after. text() then words the counts as one line for the office, in the future tense (将) for a
 * preview and the past (已) for a write.
 */
#include "staff/core/BatchSummary.h"

#include "base/core/Exception.h"

#include <QJsonArray>

// Only changes and selected are required. Every other member defaults when missing (false, 0,
// empty), so an answer without scoresLeavingPass adds no score clause to text(). Ids travel as
// JSON numbers and are truncated to qint64.
BatchSummary BatchSummary::fromJson(const QJsonObject& answer)
{
    const QJsonValue changes = answer.value(QLatin1String("changes"));
    if (!changes.isArray() || !answer.value(QLatin1String("selected")).isDouble())
        throw ConnectionError(QStringLiteral("应用服务器的应答格式错误：批量设置的结果不完整。"));
    BatchSummary s;
    s.preview = answer.value(QLatin1String("preview")).toBool();
    s.written = answer.value(QLatin1String("written")).toBool();
    s.selected = answer.value(QLatin1String("selected")).toInt();
    s.changed = answer.value(QLatin1String("changed")).toInt();
    s.scoresLeavingPass = answer.value(QLatin1String("scoresLeavingPass")).toInt();
    s.scoresCleared = answer.value(QLatin1String("scoresCleared")).toInt();
    for (const QJsonValue& item : changes.toArray()) {
        const QJsonObject o = item.toObject();
        const QJsonObject before = o.value(QLatin1String("before")).toObject();
        const QJsonObject after = o.value(QLatin1String("after")).toObject();
        Change c;
        c.id = qint64(o.value(QLatin1String("id")).toDouble());
        c.kh = o.value(QLatin1String("KH")).toString();
        c.changed = o.value(QLatin1String("changed")).toBool();
        c.kcBefore = before.value(QLatin1String("kc")).toString();
        c.kcAfter = after.value(QLatin1String("kc")).toString();
        c.verdictBefore = before.value(QLatin1String("ceshihege")).toString();
        c.verdictAfter = after.value(QLatin1String("ceshihege")).toString();
        c.hasScore = o.value(QLatin1String("hasScore")).toBool();
        c.scoreCleared = o.value(QLatin1String("scoreCleared")).toBool();
        s.changes.append(c);
    }
    return s;
}

QString BatchSummary::text() const
{
    QString t = preview ? QStringLiteral("将修改 %1 名考生（选中 %2 名，%3 名不变）")
                        : QStringLiteral("已修改 %1 名考生（选中 %2 名，%3 名不变）");
    // The unchanged count is derived: selected 5 and changed 3 in a preview give "将修改 3 名考生（选中 5
    // 名，2 名不变）".
    t = t.arg(changed).arg(selected).arg(selected - changed);
    // The score clause appears only when some verdict leaves 合格. It then says the scores are
    // cleared if any was cleared at all and kept otherwise, without giving how many were cleared.
    if (scoresLeavingPass > 0)
        t += (preview ? QStringLiteral("；其中 %1 名已有中考成绩的考生将不再是“合格”，%2")
                      : QStringLiteral("；其中 %1 名已有中考成绩的考生不再是“合格”，%2"))
                 .arg(scoresLeavingPass)
                 .arg(scoresCleared > 0 ? QStringLiteral("成绩%1清除")
                                              .arg(preview ? QStringLiteral("将") : QStringLiteral("已"))
                                        : QStringLiteral("成绩保留"));
    return t;
}
