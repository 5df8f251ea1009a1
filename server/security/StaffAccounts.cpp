/*
 * Staff account operations over CandidateStore. Each change validates what it can first, then in
 * one store.write finds the staff account, edits a copy, puts it back and appends an audit entry
 * naming only the account; after the write returns, a StaffLog line follows. A RequestError thrown
 * before or inside the write leaves the function before any StaffLog line. Self-protection rules
 * refuse disabling oneself or revoking one's own administration.
 */
#include "server/security/StaffAccounts.h"

#include "base/core/Clock.h"
#include "server/http/RequestError.h"
#include "server/security/AccountCommands.h"
#include "server/staff/StaffActor.h"
#include "server/staff/StaffLog.h"
#include "server/store/AuditEntry.h"
#include "server/store/CandidateStore.h"
#include "server/store/CandidateWriter.h"

#include <nlohmann/json.hpp>

#include <functional>

namespace StaffAccounts {

namespace {
using Role = StoredAccount::Role;
using nlohmann::ordered_json;

// Converting to a fixed offset makes the ISO text carry the local UTC offset.
std::string now()
{
    const QDateTime t = Clock::currentDateTime();
    return t.toOffsetFromUtc(t.offsetFromUtc()).toString(Qt::ISODate).toStdString();
}

QString shown(const std::string& name)
{
    return QString::fromStdString(name);
}

// The changes are dumped compactly, non-ASCII kept as is and invalid UTF-8 replaced rather than
// throwing.
void audit(CandidateWriter& writer, const StaffActor& actor, const char* action, const ordered_json& changes)
{
    AuditEntry entry;
    entry.when = Clock::currentDateTime();
    entry.source = actor.peer;
    entry.account = actor.account;
    entry.action = action;
    entry.changes = changes.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
    entry.result = "applied";
    writer.appendAudit(entry);
}

// The staff account of that name, as the transaction sees it.
StoredAccount staffAccount(CandidateWriter& writer, const std::string& name)
{
    // Returns a copy; the name belonging to a non-staff account gives 422 and no match gives 404.
    for (StoredAccount& a : writer.accounts()) {
        if (a.name != name)
            continue;
        if (a.role != Role::Staff)
            throw RequestError(422, QStringLiteral("%1 是考生电脑的账号，不是教职员账号").arg(shown(name)));
        return a;
    }
    throw RequestError(404, QStringLiteral("没有教职员账号 %1").arg(shown(name)));
}

// One staff account changed and audited in one transaction.
void change(CandidateStore& store, const std::string& name, const StaffActor& actor, const char* action,
            const std::function<void(StoredAccount&)>& edit)
{
    // The edit works on the copy, which putAccount stores in the same transaction as its audit
    // entry.
    store.write([&](CandidateWriter& writer) {
        StoredAccount account = staffAccount(writer, name);
        edit(account);
        writer.putAccount(account);
        audit(writer, actor, action, {{"name", name}});
    });
}

void notOwn(const std::string& name, const StaffActor& actor, const QString& why)
{
    // The target is compared with the acting account's own name.
    if (name == actor.account)
        throw RequestError(422, why + QStringLiteral("：请另一位管理员操作"));
}
} // namespace

QString passwordProblem(const std::string& password)
{
    // Length counts UTF-16 units of the decoded text, not bytes: ten Chinese characters in thirty
    // UTF-8 bytes count as ten, so they meet MinimumPassword.
    const qsizetype length = QString::fromStdString(password).size();
    if (length == 0)
        return QStringLiteral("密码不能为空");
    if (length < MinimumPassword)
        return QStringLiteral("密码太短：至少要 %1 个字符").arg(MinimumPassword);
    for (const QChar c : QString::fromStdString(password)) {
        // Newline, tab and other control characters fall into this category.
        if (c.category() == QChar::Other_Control)
            return QStringLiteral("密码不能含换行或控制字符");
    }
    return {};
}

std::vector<StoredAccount> list(CandidateStore& store)
{
    std::vector<StoredAccount> staff;
    // Only staff-role entries are kept, moved out of the accounts the writer returns.
    store.write([&](CandidateWriter& writer) {
        for (StoredAccount& a : writer.accounts()) {
            if (a.role == Role::Staff)
                staff.push_back(std::move(a));
        }
    });
    return staff;
}

void add(CandidateStore& store, const std::string& name, const std::string& passwordHash, bool admin,
         const StaffActor& actor)
{
    // The name is checked before the transaction; a name already used by any account, staff or
    // not, gives 409.
    if (const QString problem = AccountCommands::nameProblem(shown(name)); !problem.isEmpty())
        throw RequestError(422, problem);
    store.write([&](CandidateWriter& writer) {
        for (const StoredAccount& a : writer.accounts()) {
            if (a.name == name)
                throw RequestError(409, QStringLiteral("账号 %1 已存在").arg(shown(name)));
        }
        // A new account records its creation time from now().
        StoredAccount account{name, Role::Staff, passwordHash, now()};
        account.admin = admin;
        writer.putAccount(account);
        audit(writer, actor, "account-add-staff", {{"name", name}, {"admin", admin}});
    });
    StaffLog::write(actor,
                    QStringLiteral("添加了%1账号 %2")
                        .arg(admin ? QStringLiteral("管理员") : QStringLiteral("教职员"), shown(name)));
}

void resetPassword(CandidateStore& store, const std::string& name, const std::string& passwordHash,
                   const StaffActor& actor)
{
    change(store, name, actor, "account-reset-password",
           [&](StoredAccount& account) { account.passwordHash = passwordHash; });
    StaffLog::write(actor, QStringLiteral("重设了教职员账号 %1 的密码").arg(shown(name)));
}

void setDisabled(CandidateStore& store, const std::string& name, bool disabled, const StaffActor& actor)
{
    // Only disabling is refused for oneself; enabling oneself passes through to change.
    if (disabled)
        notOwn(name, actor, QStringLiteral("不能停用自己的账号"));
    change(store, name, actor, disabled ? "account-disable" : "account-enable",
           [&](StoredAccount& account) { account.disabled = disabled; });
    StaffLog::write(actor, QStringLiteral("%1了教职员账号 %2")
                               .arg(disabled ? QStringLiteral("停用") : QStringLiteral("启用"), shown(name)));
}

void setAdmin(CandidateStore& store, const std::string& name, bool admin, const StaffActor& actor)
{
    // Only revoking is refused for oneself; granting passes through.
    if (!admin)
        notOwn(name, actor, QStringLiteral("不能取消自己的管理员身份"));
    change(store, name, actor, admin ? "account-grant-admin" : "account-revoke-admin",
           [&](StoredAccount& account) { account.admin = admin; });
    StaffLog::write(actor, QStringLiteral("%1教职员账号 %2 的管理员身份")
                               .arg(admin ? QStringLiteral("授予") : QStringLiteral("取消"), shown(name)));
}

} // namespace StaffAccounts
