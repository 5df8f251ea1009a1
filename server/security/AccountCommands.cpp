/*
 * Account commands for the server's command line. Each command checks the name, reads a password
 * where one is needed, and changes the accounts inside one store.write call, appending an audit
 * entry in the same call so that the change and its record go together. readSecretLine and
 * readPasswordHash turn typed input into an Argon2id hash before anything is written, and wipe the
 * plain password. putCandidateAccount removes a candidate account of another name before it puts
 * the new one. adoptSettingsAccount moves an account kept in the settings file into the store when
 * the store has none yet.
 */
#include "server/security/AccountCommands.h"

#include "base/core/Clock.h"
#include "base/core/Exception.h"
#include "server/ServerSettings.h"
#include "server/security/Account.h"
#include "server/staff/StaffActor.h"
#include "server/store/AuditEntry.h"
#include "server/store/CandidateStore.h"
#include "server/store/CandidateWriter.h"
#include "server/store/StoredAccount.h"

#include <nlohmann/json.hpp>
#include <sodium.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace AccountCommands {

namespace {
using Role = StoredAccount::Role;

// One line from stdin, without echo when it is a terminal.
std::string readSecretLine(const char* prompt)
{
    // Only a terminal gets a prompt and has echo turned off; piped input is read silently as one
    // line, so a script can supply the password.
    const bool terminal = isatty(STDIN_FILENO);
    termios saved{};
    if (terminal) {
        std::fputs(prompt, stderr);
        std::fflush(stderr);
        tcgetattr(STDIN_FILENO, &saved);
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::string line;
    std::getline(std::cin, line);
    if (terminal) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        // The Enter key was not echoed, so the newline is written here to keep later output on its
        // own line.
        std::fputc('\n', stderr);
    }
    // Strips a trailing CR so that a CRLF-ended line does not leave '\r' inside the password.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

// The password's hash; the password itself is wiped as soon as it is hashed.
std::string readPasswordHash(int minimumLength)
{
    std::string password = readSecretLine("密码：");
    const auto wipe = [](std::string& s) { sodium_memzero(s.data(), s.size()); };
    // The confirmation is asked only on a terminal, matching the prompt; the second copy is wiped
    // whether or not it matches.
    if (isatty(STDIN_FILENO)) {
        std::string again = readSecretLine("再次输入密码：");
        const bool same = again == password;
        wipe(again);
        if (!same) {
            wipe(password);
            throw Exception(QStringLiteral("两次输入的密码不一致"));
        }
    }
    // Length is counted in UTF-16 units of the decoded text, not bytes: "é" is 2 bytes in UTF-8
    // but counts as 1.
    const qsizetype length = QString::fromUtf8(password.data(), qsizetype(password.size())).size();
    if (password.empty()) {
        throw Exception(QStringLiteral("密码不能为空（从标准输入读取一行）"));
    }
    if (length < minimumLength) {
        wipe(password);
        throw Exception(QStringLiteral("密码太短：至少要 %1 个字符").arg(minimumLength));
    }
    std::string hash = Account::hashPassword(password);
    wipe(password);
    return hash;
}

std::string now()
{
    // The time is converted to a fixed offset equal to its own, so the ISO text written as
    // createdAt carries that offset.
    const QDateTime t = Clock::currentDateTime();
    return t.toOffsetFromUtc(t.offsetFromUtc()).toString(Qt::ISODate).toStdString();
}

void audit(CandidateWriter& writer, const char* action, const std::string& name)
{
    // Entries are attributed to the local command-line actor; changes holds only the account's
    // name, never the hash.
    const StaffActor actor = StaffActor::local();
    AuditEntry entry;
    entry.when = Clock::currentDateTime();
    entry.source = actor.peer;
    entry.account = actor.account;
    entry.action = action;
    // The replace handler turns invalid UTF-8 in the name into a replacement character instead of
    // letting dump throw.
    entry.changes =
        nlohmann::json({{"name", name}}).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    entry.result = "applied";
    writer.appendAudit(entry);
}

// The returned pointer points into `accounts` and is valid only while that vector lives.
const StoredAccount* find(const std::vector<StoredAccount>& accounts, const std::string& name)
{
    for (const StoredAccount& a : accounts) {
        if (a.name == name)
            return &a;
    }
    return nullptr;
}

// Returns the first candidate-role account found, or null when there is none.
const StoredAccount* candidateAccount(const std::vector<StoredAccount>& accounts)
{
    for (const StoredAccount& a : accounts) {
        if (a.role == Role::Candidate)
            return &a;
    }
    return nullptr;
}

void checkName(const QString& name)
{
    if (const QString problem = nameProblem(name); !problem.isEmpty())
        throw Exception(problem);
}

void putCandidateAccount(CandidateWriter& writer, const std::string& name, const std::string& hash)
{
    const std::vector<StoredAccount> accounts = writer.accounts();
    // Refuses a name that already belongs to a staff account before anything is removed or put, so
    // a failed call leaves the old candidate account in place.
    if (const StoredAccount* same = find(accounts, name); same && same->role == Role::Staff)
        throw Exception(
            QStringLiteral("%1 是教职员账号，不能同时作考生电脑的账号").arg(QString::fromStdString(name)));
    // One shared account for the candidate computers: a new name replaces the old one.
    if (const StoredAccount* old = candidateAccount(accounts); old && old->name != name)
        writer.removeAccount(old->name);
    writer.putAccount({name, Role::Candidate, hash, now()});
}
} // namespace

// The order of the checks decides the message: " a:b" is reported for its spaces, not its colon.
// The 64 limit counts UTF-16 units. A colon is refused because Basic credentials split user and
// password at the first colon.
QString nameProblem(const QString& name)
{
    if (name.isEmpty())
        return QStringLiteral("用户名不能为空");
    if (name != name.trimmed())
        return QStringLiteral("用户名的开头和结尾不能有空格");
    if (name.size() > 64)
        return QStringLiteral("用户名最多 64 个字符");
    for (QChar c : name) {
        if (c == QLatin1Char(':'))
            return QStringLiteral("用户名不能含冒号");
        if (c.category() == QChar::Other_Control)
            return QStringLiteral("用户名不能含控制字符");
    }
    return {};
}

QString setPassword(CandidateStore& store, const QString& user)
{
    checkName(user);
    // The candidate account needs only a non-empty password; staff accounts use
    // MinimumStaffPassword.
    const std::string hash = readPasswordHash(1);
    const std::string name = user.toStdString();
    store.write([&](CandidateWriter& writer) {
        putCandidateAccount(writer, name, hash);
        audit(writer, "account-set-password", name);
    });
    return QStringLiteral("已将考生电脑账号 %1 的密码哈希写入数据库").arg(user);
}

QString addStaff(CandidateStore& store, const QString& name, bool admin)
{
    checkName(name);
    const std::string key = name.toStdString();
    // The existence check comes before the password prompt, so the operator is not asked for a
    // password for a name already taken; StaffAccounts::add receives the name afterwards.
    if (store.account(key))
        throw Exception(QStringLiteral("账号 %1 已存在").arg(name));
    const std::string hash = readPasswordHash(MinimumStaffPassword);
    StaffAccounts::add(store, key, hash, admin, StaffActor::local());
    return admin
               ? QStringLiteral("已添加管理员账号 %1：它可以在管理端添加、停用教职员账号和重设密码").arg(name)
               : QStringLiteral("已添加教职员账号 %1").arg(name);
}

QString setAdmin(CandidateStore& store, const QString& name, bool admin)
{
    // The name is passed on without checkName; StaffAccounts::setAdmin gets it as typed.
    StaffAccounts::setAdmin(store, name.toStdString(), admin, StaffActor::local());
    return admin ? QStringLiteral("教职员账号 %1 现在是管理员").arg(name)
                 : QStringLiteral("教职员账号 %1 不再是管理员").arg(name);
}

QString removeStaff(CandidateStore& store, const QString& name)
{
    const std::string key = name.toStdString();
    // The lookup, the role check and the removal run in one write, so the check sees the same rows
    // that are removed.
    store.write([&](CandidateWriter& writer) {
        const std::vector<StoredAccount> accounts = writer.accounts();
        const StoredAccount* account = find(accounts, key);
        if (!account)
            throw Exception(QStringLiteral("没有教职员账号 %1").arg(name));
        if (account->role != Role::Staff)
            throw Exception(
                QStringLiteral("%1 是考生电脑的账号，不是教职员账号：用 set-password 更换它").arg(name));
        writer.removeAccount(key);
        audit(writer, "account-remove-staff", key);
    });
    return QStringLiteral("已删除教职员账号 %1；它从下一个请求起不能再登录").arg(name);
}

QString listStaff(CandidateStore& store)
{
    std::vector<StoredAccount> accounts;
    // A read: the transaction is only what the writer offers for it.
    store.write([&](CandidateWriter& writer) { accounts = writer.accounts(); });
    QStringList lines;
    const StoredAccount* candidate = candidateAccount(accounts);
    lines << (candidate ? QStringLiteral("考生电脑账号：%1（设置于 %2）")
                              .arg(QString::fromStdString(candidate->name),
                                   QString::fromStdString(candidate->createdAt))
                        : QStringLiteral("考生电脑账号：（未设置，用 set-password 设置）"));
    // Staff are counted first because the count heads the list of lines.
    int staff = 0;
    for (const StoredAccount& a : accounts)
        staff += a.role == Role::Staff;
    lines << QStringLiteral("教职员账号：%1 个").arg(staff);
    for (const StoredAccount& a : accounts) {
        if (a.role != Role::Staff)
            continue;
        QString line = QStringLiteral("  %1（添加于 %2）")
                           .arg(QString::fromStdString(a.name), QString::fromStdString(a.createdAt));
        if (a.admin)
            line += QStringLiteral("，管理员");
        if (a.disabled)
            line += QStringLiteral("，已停用");
        lines << line;
    }
    return lines.join(QLatin1Char('\n'));
}

QStringList adoptSettingsAccount(CandidateStore& store, const ServerSettings& settings)
{
    const QString user = settings.get(ServerSettings::AccountUser).toString();
    const QString hash = settings.get(ServerSettings::AccountPasswordHash).toString();
    const QString userKey = ServerSettings::keyName(ServerSettings::AccountUser);
    const QString hashKey = ServerSettings::keyName(ServerSettings::AccountPasswordHash);
    QStringList told;
    // Either key being set counts as present; both are then required, and the hash must be
    // Argon2id, before the store is touched.
    const bool inSettings = !user.isEmpty() || !hash.isEmpty();
    if (inSettings) {
        if (user.isEmpty() || hash.isEmpty())
            throw Exception(
                QStringLiteral("配置文件 %1 中只有 %2 和 %3 中的一个：删除它，账号用 set-password 设置")
                    .arg(settings.fileName(), userKey, hashKey));
        if (!Account::isArgon2idHash(hash.toStdString()))
            throw Exception(
                QStringLiteral("配置文件 %1 中的 %2 不是 Argon2id 哈希：删除它，账号用 set-password 设置")
                    .arg(settings.fileName(), hashKey));
        checkName(user);
    }
    // Three outcomes: no candidate account, so the settings account is adopted; the same name and
    // hash, so the settings keys are reported as unused; anything else, so a warning says the
    // settings were ignored. The store always wins.
    store.write([&](CandidateWriter& writer) {
        const std::vector<StoredAccount> accounts = writer.accounts();
        const StoredAccount* candidate = candidateAccount(accounts);
        // Thrown inside: nothing was written then.
        if (!candidate && !inSettings)
            throw Exception(QStringLiteral(
                "没有设置考生电脑的账号：请先运行 talentreg-server set-password --user 用户名"));
        if (!inSettings)
            return;
        if (!candidate) {
            putCandidateAccount(writer, user.toStdString(), hash.toStdString());
            audit(writer, "account-from-settings", user.toStdString());
            told << QStringLiteral(
                        "talentreg-server：已将配置文件中的账号 %1 移入数据库；账号此后只保存在数据库中，"
                        "可以从 %2 中删除 %3 和 %4")
                        .arg(user, settings.fileName(), userKey, hashKey);
        } else if (candidate->name == user.toStdString() && candidate->passwordHash == hash.toStdString()) {
            told << QStringLiteral("talentreg-server：配置文件中的 %1 和 %2 已移入数据库，不再使用，可以删除")
                        .arg(userKey, hashKey);
        } else {
            told << QStringLiteral(
                        "talentreg-server：警告：配置文件中的 %1 和 %2 与数据库中的考生电脑账号不同，已忽略；"
                        "账号用 set-password 设置")
                        .arg(userKey, hashKey);
        }
    });
    // Empty when the settings hold no account and the store already has a candidate account.
    return told;
}

} // namespace AccountCommands
