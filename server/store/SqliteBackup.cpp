/*
 * Copies a live SQLite database into a new file and checks the copy. It claims the target name
 * with an exclusive create, copies every page with SQLite's online backup, switches the copy to
 * rollback-journal mode, runs an integrity check and counts the candidates and photos. Any failure
 * after the name is claimed deletes the target and its journal before rethrowing.
 */
#include "server/store/SqliteBackup.h"

#include "base/core/Exception.h"

#include <sqlite3.h>

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace {
// Lets unique_ptr close a connection on every exit path, a throw included.
struct Closer
{
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
using Connection = std::unique_ptr<sqlite3, Closer>;

Connection openDatabase(const QString& fileName, int flags)
{
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(fileName.toUtf8().constData(), &db, flags, nullptr);
    // Owned before the check: sqlite3_open_v2 can hand back a handle even when it fails, and that
    // handle still has to be closed. A null handle means SQLite could not allocate one.
    Connection owned(db);
    if (rc != SQLITE_OK)
        throw DatabaseError(QStringLiteral("无法打开数据库 %1：%2")
                                .arg(fileName, QString::fromUtf8(db ? sqlite3_errmsg(db) : "内存不足")));
    sqlite3_busy_timeout(db, 10000);
    return owned;
}

// The first column of the first row as text; empty when there is no row or the value is null. Any
// error other than done throws.
std::string single(sqlite3* db, const char* sql, const QString& fileName)
{
    sqlite3_stmt* stmt = nullptr;
    std::string value;
    int rc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(stmt);
        if (rc == SQLITE_ROW) {
            if (const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)))
                value = text;
            rc = SQLITE_OK;
        }
    }
    // Read before finalising the statement, so the message is that of the failed step.
    const QString error = QString::fromUtf8(sqlite3_errmsg(db));
    sqlite3_finalize(stmt);
    if (rc != SQLITE_OK && rc != SQLITE_DONE)
        throw DatabaseError(QStringLiteral("数据库错误（%1）：%2").arg(fileName, error));
    return value;
}
} // namespace

SqliteBackup::Summary SqliteBackup::run(const QString& source, const QString& target)
{
    if (!QFileInfo::exists(source))
        throw DatabaseError(QStringLiteral("数据库 %1 不存在").arg(source));
    // Claim the name first: an existing file, even one appearing meanwhile, is never overwritten.
    const int fd =
        ::open(QFile::encodeName(target).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST)
            throw DatabaseError(QStringLiteral("备份文件 %1 已存在：不会覆盖它，请换一个文件名").arg(target));
        throw DatabaseError(
            QStringLiteral("无法创建备份文件 %1：%2").arg(target, QString::fromLocal8Bit(strerror(errno))));
    }
    ::close(fd);

    try {
        // Without SQLITE_OPEN_CREATE: a mistyped path must not leave an empty database behind.
        Connection from = openDatabase(source, SQLITE_OPEN_READWRITE);
        // Opens the empty file claimed above, which SQLite takes as an empty database.
        Connection to = openDatabase(target, SQLITE_OPEN_READWRITE);
        // All pages in one step: in WAL mode that reads one snapshot without holding up the writers,
        // where a step at a time would start over after each of their commits.
        sqlite3_backup* backup = sqlite3_backup_init(to.get(), "main", from.get(), "main");
        if (!backup)
            throw DatabaseError(
                QStringLiteral("无法备份到 %1：%2").arg(target, QString::fromUtf8(sqlite3_errmsg(to.get()))));
        int rc = SQLITE_OK;
        // Up to 50 tries 100 ms apart, about 5 seconds, while the source is busy or locked; any
        // other code ends the loop at once.
        for (int attempt = 0; attempt < 50; ++attempt) {
            rc = sqlite3_backup_step(backup, -1);
            if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED)
                break;
            sqlite3_sleep(100);
        }
        sqlite3_backup_finish(backup);
        if (rc != SQLITE_DONE)
            throw DatabaseError(
                QStringLiteral("备份 %1 失败：%2").arg(source, QString::fromUtf8(sqlite3_errstr(rc))));

        // Its answer is not needed; the copy keeps no WAL file beside it.
        single(to.get(), "PRAGMA journal_mode=DELETE", target);
        const std::string check = single(to.get(), "PRAGMA integrity_check", target);
        if (check != "ok")
            throw DatabaseError(
                QStringLiteral("备份 %1 的完整性检查未通过：%2").arg(target, QString::fromStdString(check)));
        Summary summary;
        summary.candidates = std::stoll(single(to.get(), "SELECT count(*) FROM candidates", target));
        summary.photos = std::stoll(single(to.get(), "SELECT count(*) FROM photos", target));
        return summary;
    } catch (...) {
        // Reached only after this call created the target, so a file that existed before is never
        // removed.
        QFile::remove(target);
        QFile::remove(target + QStringLiteral("-journal"));
        throw;
    }
}
