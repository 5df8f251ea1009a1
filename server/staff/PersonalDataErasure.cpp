/*
 * Erases the personal data of the candidates a scope marks, refused before the calendar's score
 * start. One scan picks the candidates, and each is re-checked inside a write transaction and
 * tallied by subject, room and verdict. A token is hashed from the scope and the ids still marked.
 * A preview erases and audits inside the transaction, then leaves it by throwing RollBack so its
 * counts are real but nothing stays. An apply must bring the same token, and every apply then asks
 * the store to reclaim space. A run that wrote is logged to StaffLog.
 */
#include "server/staff/PersonalDataErasure.h"

#include "base/core/Clock.h"
#include "base/rules/ExamNumber.h"
#include "base/rules/Verdict.h"
#include "server/http/RequestError.h"
#include "server/provider/ServerCalendar.h"
#include "server/staff/CandidateQuery.h"
#include "server/staff/StaffActor.h"
#include "server/staff/StaffLog.h"
#include "server/store/AuditEntry.h"
#include "server/store/CandidateStore.h"

#include <QCryptographicHash>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

namespace {
using namespace CandidateSchema;

// Thrown inside store.write and caught in run, so summary.written stays false.
struct RollBack
{
};

// The scope's wording for the log and Summary::text; the last return only covers a value outside
// the enum.
QString who(PersonalDataErasure::Scope scope)
{
    switch (scope) {
    case PersonalDataErasure::Scope::NotPassed:
        return QStringLiteral("专业测试不合格或没有测试结果的");
    case PersonalDataErasure::Scope::Listed:
        return QStringLiteral("名单上的");
    case PersonalDataErasure::Scope::All:
        return QStringLiteral("全部");
    }
    return {};
}

// NotPassed takes a row with no verdict or one Verdict::isPassed rejects; Listed needs a KH in the
// list, so a row without KH is never listed.
bool marked(PersonalDataErasure::Scope scope, const std::set<std::string>& listed, const CandidateRow& row)
{
    switch (scope) {
    case PersonalDataErasure::Scope::NotPassed:
        return !row.values[Ceshihege] || !Verdict::isPassed(std::string_view(*row.values[Ceshihege]));
    case PersonalDataErasure::Scope::Listed:
        return row.values[KH] && listed.count(*row.values[KH]);
    case PersonalDataErasure::Scope::All:
        return true;
    }
    return false;
}

// Names the scope and the ids, in order: a run erases what its preview showed, or nothing.
std::string tokenOf(PersonalDataErasure::Scope scope, const std::vector<std::int64_t>& ids)
{
    // The text is the scope name and each id after a comma, e.g. Listed with ids 5 and 9 gives
    // "listed,5,9"; the token is the first 16 hex digits of its SHA-256, so any change in the ids
    // or their order changes it.
    std::string text = PersonalDataErasure::scopeName(scope);
    for (const std::int64_t id : ids)
        text += "," + std::to_string(id);
    return QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Sha256)
        .toHex()
        .left(16)
        .toStdString();
}
} // namespace

std::optional<PersonalDataErasure::Scope> PersonalDataErasure::scopeByName(std::string_view name)
{
    // Compared against scopeName, so the two stay inverse; an unknown name gives nullopt.
    for (const Scope s : {Scope::NotPassed, Scope::Listed, Scope::All}) {
        if (name == scopeName(s))
            return s;
    }
    return std::nullopt;
}

const char* PersonalDataErasure::scopeName(Scope scope)
{
    // Any scope other than NotPassed or Listed is named "all".
    return scope == Scope::NotPassed ? "not-passed" : scope == Scope::Listed ? "listed" : "all";
}

PersonalDataErasure::Summary PersonalDataErasure::run(CandidateStore& store, const ServerCalendar& calendar,
                                                      const Request& request, ImportMode mode,
                                                      const std::string& token, const StaffActor& actor)
{
    const QDateTime now = Clock::currentDateTime();
    // Nothing is scanned or written before scoreStart; the 422 names that time.
    if (now < calendar.scoreStart)
        throw RequestError(
            422, QStringLiteral(
                     "招生结束后才能清除考生的个人信息：添加中考成绩从 %1 起，在那之前考生还要查询和打印")
                     .arg(ServerCalendar::formatTime(calendar.scoreStart)));
    std::set<std::string> listed;
    if (request.scope == Scope::Listed) {
        // The first invalid entry stops the run before any scan; repeated exam numbers collapse
        // into one in the set.
        for (std::size_t i = 0; i < request.examNumbers.size(); ++i) {
            // Only by its place: what is there may be anything, an identity number say.
            if (!ExamNumber::isValid(request.examNumbers[i]))
                throw RequestError(422,
                                   QStringLiteral("名单的第 %1 项不是 12 位数字的中考准考证号").arg(i + 1));
            listed.insert(request.examNumbers[i]);
        }
        // Reached only when examNumbers was empty, since any invalid entry has thrown already.
        if (listed.empty())
            throw RequestError(422, QStringLiteral("名单上没有中考准考证号"));
    }

    Summary summary;
    summary.preview = mode == ImportMode::Preview;
    summary.scope = request.scope;
    // The table read once; each candidate found is read again inside the write, so that one changed
    // meanwhile is judged as it is then.
    std::vector<std::int64_t> candidates;
    std::set<std::string> present;
    // Only id, KH and verdict are copied per row; present gathers every KH so that list entries
    // that match no row can be reported.
    store.scan([&](CandidateStore::Cells cells) {
        CandidateRow row;
        row.id = std::stoll(std::string(*cells[Id]));
        row.values[KH] = cells[KH] ? std::optional<std::string>(*cells[KH]) : std::nullopt;
        row.values[Ceshihege] =
            cells[Ceshihege] ? std::optional<std::string>(*cells[Ceshihege]) : std::nullopt;
        if (row.values[KH])
            present.insert(*row.values[KH]);
        if (marked(request.scope, listed, row))
            candidates.push_back(row.id);
    });
    // notFound follows the set's sorted order, not the order of the list.
    for (const std::string& kh : listed) {
        if (!present.count(kh))
            summary.notFound.push_back(kh);
    }

    try {
        store.write([&](CandidateWriter& writer) {
            std::vector<std::int64_t> ids;
            std::map<std::tuple<std::string, std::string, std::string>, int> tally;
            // A candidate deleted since the scan, or no longer marked (say its verdict turned to
            // passed), is dropped, so ids may be fewer than candidates.
            for (const std::int64_t id : candidates) {
                const std::optional<CandidateRow> row = writer.find(id);
                if (!row || !marked(request.scope, listed, *row))
                    continue;
                ids.push_back(id);
                const ErasedCount c = CandidateQuery::countedAs(*row);
                ++tally[{c.zhuanye, c.kc, c.ceshihege}];
            }
            // Computed from the ids as found now in both modes: a preview returns it, an apply
            // compares it, and an empty token gets its own message.
            summary.token = tokenOf(request.scope, ids);
            if (mode == ImportMode::Apply && token != summary.token)
                throw RequestError(
                    422, token.empty() ? QStringLiteral("请先预览要清除的考生，再用预览给出的确认码清除")
                                       : QStringLiteral(
                                             "预览之后考生表有了变化，要清除的考生与预览的不同：请重新预览"));
            // The map yields its keys in sorted order, so the same candidates always give the same
            // counts list.
            for (const auto& [key, n] : tally) {
                const auto& [subject, room, verdict] = key;
                summary.counts.push_back({subject, room, verdict, n});
            }
            // With nothing to erase the write is left unchanged; counts is empty then, and the
            // token is that of an empty id list.
            if (ids.empty())
                throw RollBack();
            // A preview also erases here, so its erased counts are those the apply would give,
            // before it rolls back.
            summary.erased = writer.erase(ids);
            for (const ErasedCount& c : summary.counts)
                writer.addErasedCount(c);

            AuditEntry entry;
            entry.when = now;
            entry.source = actor.peer;
            entry.account = actor.account;
            entry.action = "erase-personal-data";
            // The audit entry holds the scope and counts only, no exam numbers.
            entry.changes =
                nlohmann::ordered_json{
                    {"scope", scopeName(request.scope)},       {"candidates", summary.erased.candidates},
                    {"photos", summary.erased.photos},         {"webSignIns", summary.erased.webSignIns},
                    {"storedAnswers", summary.erased.answers}, {"auditLines", summary.erased.auditLines}}
                    .dump();
            entry.result = "applied";
            writer.appendAudit(entry);
            if (mode == ImportMode::Preview)
                throw RollBack();
        });
        // Reached only by an apply that had ids to erase.
        summary.written = true;
    } catch (const RollBack&) {
    }
    // Also when nothing was left to erase: a run that found the files busy is simply run again.
    if (mode == ImportMode::Apply)
        summary.filesRewritten = store.reclaimSpace(true);
    // Only a committed erasure is logged; a preview or an empty run is not.
    if (summary.written) {
        StaffLog::write(actor, QStringLiteral("清除了%1考生的个人信息：%2 名，照片 %3 张")
                                   .arg(who(request.scope))
                                   .arg(summary.erased.candidates)
                                   .arg(summary.erased.photos));
    }
    return summary;
}

QString PersonalDataErasure::Summary::text() const
{
    const QString what = QStringLiteral("%1考生 %2 名的个人信息（报名信息、照片 %3 张、网上报名的登录 %4 个、"
                                        "保存的应答 %5 条，以及 %6 条审计记录中的考号和内容）")
                             .arg(who(scope))
                             .arg(erased.candidates)
                             .arg(erased.photos)
                             .arg(erased.webSignIns)
                             .arg(erased.answers)
                             .arg(erased.auditLines);
    QString out;
    // A preview shows the token only when it found candidates; the apply's line always ends by
    // saying whether the files were rewritten.
    if (preview) {
        out = erased.candidates == 0 ? QStringLiteral("预览：没有要清除的%1考生").arg(who(scope))
                                     : QStringLiteral("预览：将清除%1；按专业、考场和测试结果的人数保留。"
                                                      "确认码 %2，清除时给出它")
                                           .arg(what, QString::fromStdString(token));
    } else {
        out = written ? QStringLiteral("已清除%1；按专业、考场和测试结果的人数保留").arg(what)
                      : QStringLiteral("没有要清除的%1考生").arg(who(scope));
        out += filesRewritten
                   ? QStringLiteral("。数据库文件已重写，其中不再有已删除的信息")
                   : QStringLiteral("。另一个程序正在读数据库，数据库文件没能完全重写：稍后再运行一次"
                                    "（没有要清除的考生时也会重写文件）");
    }
    // The count of listed numbers with no row is added in either mode.
    if (!notFound.empty())
        out += QStringLiteral("\n名单上有 %1 个中考准考证号不在考生表中").arg(notFound.size());
    return out;
}
