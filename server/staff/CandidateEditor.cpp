/*
 * Staff edits of candidate rows: correcting registration fields, deleting a row, setting test
 * results and the score, setting room and verdict for many rows, and issuing an access code. Each
 * validates its input before opening a transaction, does all reads and writes inside one
 * store.write with an audit entry, and refuses through RequestError (422 from refuse, 404 from
 * found). The StaffLog line is written only after the transaction returns.
 */
#include "server/staff/CandidateEditor.h"

#include "base/core/Clock.h"
#include "base/rules/Score.h"
#include "base/rules/Verdict.h"
#include "server/http/RequestError.h"
#include "server/provider/ProviderRules.h"
#include "server/provider/RegistrationCheck.h"
#include "server/staff/ResultValues.h"
#include "server/staff/StaffActor.h"
#include "server/staff/StaffLog.h"
#include "server/store/AuditChanges.h"
#include "server/store/AuditEntry.h"
#include "server/store/CandidateAccess.h"
#include "server/store/CandidateStore.h"
#include "server/store/CandidateWriter.h"
#include "server/web/AccessCode.h"
#include "server/web/WebSecrets.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

namespace {
using namespace CandidateSchema;
using nlohmann::ordered_json;

QString label(int field)
{
    // The schema's label bytes are UTF-8.
    return QString::fromUtf8(column(field).label.data(), qsizetype(column(field).label.size()));
}

[[noreturn]] void refuse(const QString& why)
{
    throw RequestError(422, why);
}

// Returns a copy of the row, or 404 when the id has no row.
CandidateRow found(CandidateWriter& writer, std::int64_t id)
{
    std::optional<CandidateRow> row = writer.find(id);
    if (!row)
        throw RequestError(404, QStringLiteral("找不到这名考生（记录编号 %1），可能已被删除").arg(id));
    return std::move(*row);
}

void audit(CandidateWriter& writer, const StaffActor& actor, const char* action,
           const std::optional<std::string>& kh, const ordered_json& changes, const std::string& reason = {})
{
    AuditEntry entry;
    entry.when = Clock::currentDateTime();
    entry.source = actor.peer;
    entry.account = actor.account;
    entry.action = action;
    entry.kh = kh;
    entry.changes = changes.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
    entry.result = "applied";
    entry.reason = reason;
    writer.appendAudit(entry);
}

} // namespace

CandidateRow CandidateEditor::correct(CandidateStore& store, const ProviderRules& rules, std::int64_t id,
                                      const Values& values, const StaffActor& actor)
{
    // Every field must be owned by registration, checked before the transaction opens.
    if (values.empty())
        refuse(QStringLiteral("没有要修改的报名信息"));
    for (const auto& [field, v] : values) {
        if (column(field).owner != Owner::Registration)
            refuse(QStringLiteral("这里只能修改报名信息，不能修改%1").arg(label(field)));
    }
    CandidateRow result;
    store.write([&](CandidateWriter& writer) {
        CandidateRow row = found(writer, id);
        // The exam number before the edits, compared later to note a change.
        const std::optional<std::string> oldKh = row.values[KH];
        ordered_json changes = {{"id", id}};
        for (const auto& [field, v] : values) {
            row.values[field] = v;
            // Each given value is recorded under the column's schema name.
            changes[std::string(column(field).name)] = AuditChanges::value(v);
        }
        // The whole merged row is checked, so a value acceptable alone but inconsistent with the
        // rest of the row is refused.
        if (const auto refusal = RegistrationCheck::check(row, rules))
            refuse(QString::fromStdString(*refusal));
        // Sex is always recorded, whether or not it was among the values.
        changes["sex"] = AuditChanges::value(row.values[Sex]);
        // That the exam number changed; the earlier one is in the lines before, under `kh`.
        if (oldKh != row.values[KH])
            changes["previousKH"] = AuditChanges::value(oldKh);
        // A number already held by another row becomes a 422 naming that number.
        if (writer.setRegistration(id, row) == CandidateWriter::InsertStatus::DuplicateKH)
            refuse(QStringLiteral("中考准考证号 %1 已被另一名考生使用")
                       .arg(QString::fromStdString(row.values[KH].value_or(""))));
        // The audit entry carries the new exam number.
        audit(writer, actor, "staff-correct", row.values[KH], changes);
        // Read again so the caller gets the row as stored.
        result = found(writer, id);
    });
    StaffLog::write(actor, QStringLiteral("修改了考生 %1 的报名信息（%2 项）")
                               .arg(QString::fromStdString(result.values[KH].value_or("")))
                               .arg(values.size()));
    return result;
}

std::string CandidateEditor::remove(CandidateStore& store, std::int64_t id, const std::string& reason,
                                    const StaffActor& actor)
{
    // The trimmed reason must be non-empty, at most MaxReasonLength UTF-16 units and free of
    // control characters.
    const QString why = QString::fromStdString(reason).trimmed();
    if (why.isEmpty())
        refuse(QStringLiteral("请填写删除的原因"));
    if (why.size() > MaxReasonLength)
        refuse(QStringLiteral("删除的原因过长（最多 %1 个字符）").arg(MaxReasonLength));
    for (QChar c : why) {
        if (c.category() == QChar::Other_Control)
            refuse(QStringLiteral("删除的原因中有换行或控制字符"));
    }
    std::string kh;
    store.write([&](CandidateWriter& writer) {
        const CandidateRow row = found(writer, id);
        kh = row.values[KH].value_or("");
        // The audit entry keeps the deleted row's exam number and the trimmed reason.
        writer.remove(id);
        audit(writer, actor, "staff-delete", row.values[KH], ordered_json{{"id", id}}, why.toStdString());
    });
    // The WAL's earlier frames still hold the row as it was.
    store.reclaimSpace(false);
    StaffLog::write(actor, QStringLiteral("删除了考生 %1").arg(QString::fromStdString(kh)));
    return kh;
}

CandidateRow CandidateEditor::setResults(CandidateStore& store, const ProviderRules& rules, std::int64_t id,
                                         const Values& values, const StaffActor& actor)
{
    if (values.empty())
        refuse(QStringLiteral("没有要设置的测试结果"));
    // By Ceshih, Kc, Ceshihege, Zkcj: unset keeps the column, null clears it.
    std::array<std::optional<std::optional<std::string>>, 4> next;
    for (const auto& [field, v] : values) {
        // Ceshih, Kc, Ceshihege and Zkcj map to slots 0 to 3; any other field is refused. For
        // example, {Kc: null} sets slot 1 to an empty inner value, clearing Kc, while an absent
        // Ceshih leaves slot 0 unset and keeps it.
        const int k = field == Ceshih ? 0 : field == Kc ? 1 : field == Ceshihege ? 2 : field == Zkcj ? 3 : -1;
        if (k < 0)
            refuse(QStringLiteral("这里只能设置专业测试准考证号、考场、专业测试结果和中考成绩，不能设置%1")
                       .arg(label(field)));
        if (field == Zkcj) {
            // A normalized score that is empty clears the column; otherwise it is checked against
            // rules.maxScoreTenths.
            const QString score = v ? Score::normalized(QString::fromStdString(*v)) : QString();
            if (!score.isEmpty()) {
                if (const auto problem = Score::problem(score, rules.maxScoreTenths))
                    refuse(*problem);
            }
            next[3] = score.isEmpty() ? std::nullopt : std::optional<std::string>(score.toStdString());
            continue;
        }
        // Trimmed text goes through ResultValues::problem even when empty; empty text then clears
        // the column.
        const QString text = v ? QString::fromStdString(*v).trimmed() : QString();
        if (const auto problem = ResultValues::problem(field, text))
            refuse(*problem);
        next[std::size_t(k)] = text.isEmpty() ? std::nullopt : std::optional<std::string>(text.toStdString());
    }
    CandidateRow result;
    bool scoreChanged = false;
    store.write([&](CandidateWriter& writer) {
        const CandidateRow row = found(writer, id);
        ordered_json changes = {{"id", id}};
        const Field fields[] = {Ceshih, Kc, Ceshihege};
        std::array<std::optional<std::string>, 3> after;
        for (std::size_t k = 0; k < 3; ++k) {
            // Each result after the change is the new value when given, else the stored one.
            after[k] = next[k] ? *next[k] : row.values[fields[k]];
            if (next[k])
                changes[std::string(column(fields[k]).name)] = AuditChanges::value(*next[k]);
        }
        // A non-empty score needs the verdict after this call to be passed, so setting a failing
        // verdict and a score together is refused; clearing the score is always allowed.
        if (next[3] && *next[3] && !(after[2] && Verdict::isPassed(*after[2])))
            refuse(
                QStringLiteral("只有专业测试结果为“%1”的考生才能填写%2").arg(Verdict::passed(), label(Zkcj)));
        // setResults writes all three columns, so unchanged ones are passed their current values.
        if (next[0] || next[1] || next[2])
            writer.setResults(id, after[0], after[1], after[2]);
        // The score is written and audited only when it differs from the stored one; scoreChanged
        // picks the log wording.
        if (next[3] && *next[3] != row.values[Zkcj]) {
            writer.setScore(id, *next[3]);
            changes[std::string(column(Zkcj).name)] = AuditChanges::value(*next[3]);
            scoreChanged = true;
        }
        // An entry is appended on every call, listing each given result value even when it equals
        // the stored one.
        audit(writer, actor, "staff-results", row.values[KH], changes);
        result = found(writer, id);
    });
    // Score only gives the score's label; score with results gives both; otherwise results alone.
    StaffLog::write(actor, QStringLiteral("设置了考生 %1 的%2")
                               .arg(QString::fromStdString(result.values[KH].value_or("")),
                                    scoreChanged && !(next[0] || next[1] || next[2]) ? label(Zkcj)
                                    : scoreChanged ? QStringLiteral("测试结果和中考成绩")
                                                   : QStringLiteral("测试结果")));
    return result;
}

std::vector<CandidateEditor::BatchChange> CandidateEditor::batch(CandidateStore& store,
                                                                 const std::vector<std::int64_t>& ids,
                                                                 const Batch& batch, bool preview,
                                                                 const StaffActor& actor)
{
    if (ids.empty())
        refuse(QStringLiteral("没有选择考生"));
    if (ids.size() > MaxBatch)
        refuse(QStringLiteral("一次最多处理 %1 名考生").arg(MaxBatch));
    if (!batch.kc && !batch.ceshihege)
        refuse(QStringLiteral("请选择要设置的考场或专业测试结果"));
    // Unset stays unset; null or blank becomes a value that clears; other text is trimmed and
    // validated.
    const auto checked =
        [](int field,
           const std::optional<std::optional<std::string>>& v) -> std::optional<std::optional<std::string>> {
        if (!v)
            return std::nullopt;
        const QString text = *v ? QString::fromStdString(**v).trimmed() : QString();
        if (const auto problem = ResultValues::problem(field, text))
            refuse(*problem);
        return text.isEmpty() ? std::optional<std::string>() : std::optional<std::string>(text.toStdString());
    };
    const auto kc = checked(Kc, batch.kc);
    const auto verdict = checked(Ceshihege, batch.ceshihege);
    {
        // Checked on a sorted copy so ids keeps its order for the output.
        std::vector<std::int64_t> sorted = ids;
        std::sort(sorted.begin(), sorted.end());
        if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
            refuse(QStringLiteral("同一名考生选了两次"));
    }
    std::vector<BatchChange> out;
    // Builds one BatchChange per id in input order, starting from an empty list each time it runs.
    const auto plan = [&](CandidateReader& reader) {
        out.clear();
        for (const std::int64_t id : ids) {
            // One missing id refuses the whole batch.
            const std::optional<CandidateRow> row = reader.find(id);
            if (!row)
                throw RequestError(
                    404, QStringLiteral("找不到记录编号为 %1 的考生，可能已被删除：请刷新列表").arg(id));
            BatchChange c;
            c.id = id;
            c.kh = row->values[KH].value_or("");
            c.kcBefore = row->values[Kc];
            c.verdictBefore = row->values[Ceshihege];
            c.kcAfter = kc ? *kc : c.kcBefore;
            c.verdictAfter = verdict ? *verdict : c.verdictBefore;
            c.score = row->values[Zkcj];
            const bool wasPassed = c.verdictBefore && Verdict::isPassed(*c.verdictBefore);
            const bool isPassed = c.verdictAfter && Verdict::isPassed(*c.verdictAfter);
            // The score is cleared only when clearScore is asked, the verdict goes from passed to
            // not passed, and a non-empty score exists; a row that already failed keeps its score.
            c.scoreCleared = batch.clearScore && wasPassed && !isPassed && c.score && !c.score->empty();
            out.push_back(std::move(c));
        }
    };
    // A preview plans in a read transaction and returns without writing, auditing or logging.
    if (preview) {
        store.read(plan);
        return out;
    }
    int changed = 0;
    store.write([&](CandidateWriter& writer) {
        // The plan is computed inside the write transaction, so the changes apply to the rows as
        // they stand there.
        plan(writer);
        for (const BatchChange& c : out) {
            // Rows for which changed() is false are neither written nor audited.
            if (!c.changed())
                continue;
            ++changed;
            // Read again to keep Ceshih, since setResults writes all three result columns.
            const CandidateRow row = found(writer, c.id);
            writer.setResults(c.id, row.values[Ceshih], c.kcAfter, c.verdictAfter);
            ordered_json changes = {{"id", c.id}};
            if (c.kcAfter != c.kcBefore)
                changes["kc"] = AuditChanges::value(c.kcAfter);
            if (c.verdictAfter != c.verdictBefore)
                changes["ceshihege"] = AuditChanges::value(c.verdictAfter);
            if (c.scoreCleared) {
                writer.setScore(c.id, std::nullopt);
                changes["zkcj"] = nullptr;
            }
            audit(writer, actor, "staff-batch", row.values[KH], changes);
        }
    });
    // The first count is the rows written, the last the rows selected.
    StaffLog::write(actor, QStringLiteral("批量设置了 %1 名考生的%2（选中 %3 名）")
                               .arg(changed)
                               .arg(kc && verdict ? QStringLiteral("考场和专业测试结果")
                                    : kc          ? QStringLiteral("考场")
                                                  : QStringLiteral("专业测试结果"))
                               .arg(ids.size()));
    return out;
}

CandidateEditor::IssuedCode CandidateEditor::issueAccessCode(CandidateStore& store, std::int64_t id,
                                                             const StaffActor& actor)
{
    // The secrets are loaded and the code generated before the transaction opens.
    const WebSecrets secrets = WebSecrets::load(store);
    IssuedCode issued;
    issued.code = AccessCode::generate();
    store.write([&](CandidateWriter& writer) {
        issued.row = found(writer, id);
        CandidateAccess access = writer.access(id);
        const QDateTime now = Clock::currentDateTime();
        issued.issuedAt = now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODate).toStdString();
        // Only a hash of the code, keyed by the secret and the id, is stored; the plain code goes
        // back to the caller in IssuedCode.
        access.codeHash = AccessCode::hash(secrets.accessCode, id, issued.code);
        access.codeIssuedAt = issued.issuedAt;
        access.codeIssuedBy = actor.account;
        // Incremented with every new code issued.
        ++access.sessionEpoch;
        writer.setAccess(access);
        audit(writer, actor, "issue-code", issued.row.values[KH], ordered_json{{"id", id}});
    });
    StaffLog::write(actor, QStringLiteral("为考生 %1 发放了新的查询码")
                               .arg(QString::fromStdString(issued.row.values[KH].value_or(""))));
    return issued;
}
