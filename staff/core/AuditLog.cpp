/*
 * Turns the audit route's JSON answer into an AuditLog and renders its lines in the office's
 * words. fromJson checks the answer's shape and throws the ConnectionError that malformed builds.
 * actionLabel, resultLabel and changesText map stored codes to Chinese labels and pass anything
 * unknown through unchanged, and toCsv runs every line through all three. The only shared state is
 * the function-local label tables, each built once on first use.
 */
#include "staff/core/AuditLog.h"

#include "base/candidate/CandidateSchema.h"
#include "base/core/Exception.h"
#include "base/wire/CsvWriter.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>

namespace {
ConnectionError malformed()
{
    return ConnectionError(QStringLiteral("应用服务器的应答格式错误：操作记录不完整。"));
}

// A missing member is an undefined QJsonValue, which is not an array, so the whole answer is
// rejected; elements that are not strings become empty strings rather than failing.
QStringList texts(const QJsonValue& list)
{
    if (!list.isArray())
        throw malformed();
    QStringList out;
    for (const QJsonValue& v : list.toArray())
        out << v.toString();
    return out;
}

// A number is written with up to 15 significant digits in its shortest form, so 3.0 shows as "3"
// and 0.1 as "0.1" rather than its binary expansion; arrays and objects fall to toString and show
// as empty text.
QString shownValue(const QJsonValue& v)
{
    if (v.isNull())
        return QStringLiteral("（清空）");
    if (v.isBool())
        return v.toBool() ? QStringLiteral("是") : QStringLiteral("否");
    if (v.isDouble())
        return QString::number(v.toDouble(), 'g', 15);
    return v.toString();
}

// A candidate table column is looked up first, and its schema label wins over this table; the
// table serves the other keys an audit line records, and a key found in neither shows under its
// own name.
QString fieldLabel(const QString& name)
{
    static const QHash<QString, QString> others = {
        {QStringLiteral("id"), QStringLiteral("记录编号")},
        {QStringLiteral("file"), QStringLiteral("文件")},
        {QStringLiteral("line"), QStringLiteral("行")},
        {QStringLiteral("name"), QStringLiteral("账号")},
        {QStringLiteral("admin"), QStringLiteral("管理员")},
        {QStringLiteral("previousKH"), QStringLiteral("原中考准考证号")},
        {QStringLiteral("replaced"), QStringLiteral("替换照片")},
        // An erasure's counts.
        {QStringLiteral("scope"), QStringLiteral("范围")},
        {QStringLiteral("candidates"), QStringLiteral("考生")},
        {QStringLiteral("photos"), QStringLiteral("照片")},
        {QStringLiteral("webSignIns"), QStringLiteral("网上登录")},
        {QStringLiteral("storedAnswers"), QStringLiteral("保存的应答")},
        {QStringLiteral("auditLines"), QStringLiteral("操作记录")},
    };
    if (const auto field = CandidateSchema::fieldByName(name.toStdString()))
        return CandidateSchema::columnLabel(*field);
    return others.value(name, name);
}
} // namespace

// Only lines and total are checked here; accounts and actions are checked by texts. An item that
// is not an object reads as an empty one, whose missing at fails to parse and rejects the answer,
// while any other missing member of a line becomes empty text.
AuditLog AuditLog::fromJson(const QJsonObject& answer)
{
    const QJsonValue lines = answer.value(QLatin1String("lines"));
    if (!lines.isArray() || !answer.value(QLatin1String("total")).isDouble())
        throw malformed();
    AuditLog log;
    log.total = answer.value(QLatin1String("total")).toInt();
    log.accounts = texts(answer.value(QLatin1String("accounts")));
    log.actions = texts(answer.value(QLatin1String("actions")));
    for (const QJsonValue& item : lines.toArray()) {
        const QJsonObject o = item.toObject();
        Line line;
        line.at = QDateTime::fromString(o.value(QLatin1String("at")).toString(), Qt::ISODate);
        if (!line.at.isValid())
            throw malformed();
        line.account = o.value(QLatin1String("account")).toString();
        line.source = o.value(QLatin1String("source")).toString();
        line.action = o.value(QLatin1String("action")).toString();
        line.kh = o.value(QLatin1String("KH")).toString();
        line.changes = o.value(QLatin1String("changes")).toString();
        line.result = o.value(QLatin1String("result")).toString();
        line.reason = o.value(QLatin1String("reason")).toString();
        log.lines.append(line);
    }
    return log;
}

// An unlisted kind returns itself, so it still shows, in its stored form.
QString AuditLog::actionLabel(const QString& action)
{
    static const QHash<QString, QString> labels = {
        {QStringLiteral("insert"), QStringLiteral("报名")},
        {QStringLiteral("update"), QStringLiteral("考生修改")},
        {QStringLiteral("web-correct"), QStringLiteral("网上修改报名信息")},
        {QStringLiteral("staff-correct"), QStringLiteral("修改报名信息")},
        {QStringLiteral("staff-results"), QStringLiteral("设置测试结果")},
        {QStringLiteral("staff-batch"), QStringLiteral("批量设置")},
        {QStringLiteral("staff-delete"), QStringLiteral("删除考生")},
        {QStringLiteral("staff-calendar"), QStringLiteral("考试日程")},
        {QStringLiteral("import-results"), QStringLiteral("导入测试结果")},
        {QStringLiteral("import-photos"), QStringLiteral("导入照片")},
        {QStringLiteral("issue-code"), QStringLiteral("发放查询码")},
        {QStringLiteral("erase-personal-data"), QStringLiteral("清除个人信息")},
        {QStringLiteral("account-add-staff"), QStringLiteral("添加教职员账号")},
        {QStringLiteral("account-remove-staff"), QStringLiteral("删除教职员账号")},
        {QStringLiteral("account-reset-password"), QStringLiteral("重设密码")},
        {QStringLiteral("account-disable"), QStringLiteral("停用账号")},
        {QStringLiteral("account-enable"), QStringLiteral("启用账号")},
        {QStringLiteral("account-grant-admin"), QStringLiteral("授予管理员")},
        {QStringLiteral("account-revoke-admin"), QStringLiteral("取消管理员")},
        {QStringLiteral("account-set-password"), QStringLiteral("设置考生电脑账号")},
        {QStringLiteral("account-from-settings"), QStringLiteral("移入考生电脑账号")},
    };
    return labels.value(action, action);
}

// Any other result, including the empty one, comes back as it is.
QString AuditLog::resultLabel(const QString& result)
{
    if (result == QLatin1String("applied"))
        return QStringLiteral("已执行");
    if (result == QLatin1String("failed"))
        return QStringLiteral("被拒绝");
    if (result == QLatin1String("skipped"))
        return QStringLiteral("跳过");
    return result;
}

// Text that is not a JSON object (not JSON at all, an array, empty) is shown as stored.
// QJsonObject keeps its keys sorted, so the pairs come out in key order rather than the order the
// audit wrote them, each as label：value and joined by ；.
QString AuditLog::changesText(const QString& changes)
{
    const QJsonDocument document = QJsonDocument::fromJson(changes.toUtf8());
    if (!document.isObject())
        return changes;
    QStringList parts;
    const QJsonObject o = document.object();
    for (auto it = o.begin(); it != o.end(); ++it) {
        if (it.key() == QLatin1String("id"))
            continue; // the row's number inside the database says nothing to the office
        parts << QStringLiteral("%1：%2").arg(fieldLabel(it.key()), shownValue(it.value()));
    }
    return parts.join(QStringLiteral("；"));
}

// The header row carries no kinds, and each line gives kinds for its first five columns only, with
// the exam number as Code. Times are written to the second, without a zone, in the QDateTime's own
// time spec.
QByteArray AuditLog::toCsv() const
{
    using Kind = CsvWriter::Kind;
    CsvWriter csv;
    csv.addRow({QStringLiteral("时间"), QStringLiteral("账号"), QStringLiteral("来自"),
                QStringLiteral("操作"), QStringLiteral("中考准考证号"), QStringLiteral("内容"),
                QStringLiteral("结果"), QStringLiteral("原因")},
               {});
    for (const Line& l : lines)
        csv.addRow({l.at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), l.account, l.source,
                    actionLabel(l.action), l.kh, changesText(l.changes), resultLabel(l.result), l.reason},
                   {Kind::Text, Kind::Text, Kind::Text, Kind::Text, Kind::Code});
    return csv.data();
}
