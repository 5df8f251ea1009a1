#pragma once

#include "base/net/HttpTransport.h"
#include "staff/core/AuditFilter.h"
#include "staff/core/AuditLog.h"
#include "staff/core/BatchSummary.h"
#include "staff/core/CalendarDates.h"
#include "staff/core/Candidate.h"
#include "staff/core/CandidateCounts.h"
#include "staff/core/CandidateFilter.h"
#include "staff/core/ExportFormat.h"
#include "staff/core/PhotoUpload.h"
#include "staff/core/PhotosImportSummary.h"
#include "staff/core/ResultsImportSummary.h"
#include "staff/core/StaffAccount.h"

#include <QByteArray>
#include <QCache>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>

#include <memory>
#include <optional>
#include <string_view>

// The staff routes of the application server (docs/protocol.md, "Staff operations"), signed in
// as one staff account. Synchronous, like the transport under it: use it from one thread at a
// time. Every call raises StaffRefusal with the server's reason when the server refuses it
// (nothing was written then), or ConnectionError when the server cannot be reached.
class StaffClient
{
public:
    // Raises ConnectionError when the endpoint allows no safe connection; connects on first use.
    explicit StaffClient(const HttpTransport::Endpoint& endpoint);
    ~StaffClient();
    StaffClient(const StaffClient&) = delete;
    StaffClient& operator=(const StaffClient&) = delete;

    // Checks the sign-in: the account's name as the server knows it. A candidate computers'
    // account is refused (403) like a wrong password (ConnectionError).
    QString signIn();
    // Whether the signed-in account administers the staff accounts (after signIn()).
    bool isAdmin() const { return m_admin; }

    QList<Candidate> list(const CandidateFilter& filter = {});
    CandidateCounts counts();
    // Sets registration fields (positions 1 to 7) under the rules of a registration.
    Candidate correct(qint64 id, const QList<QPair<CandidateField, QString>>& values);
    // Deletes the candidate and its photo; returns the exam number it had.
    QString remove(qint64 id, const QString& reason);
    // A new 查询码 for the web front (the old one stops working): shown once, kept nowhere.
    struct IssuedCode
    {
        QString code; // "ABCDE-FGHJK"
        QDateTime issuedAt;
        Candidate candidate;
    };
    IssuedCode issueAccessCode(qint64 id);
    // Ticket number, room, verdict and entrance-exam score: those given are set ("" empties
    // one), the others kept.
    Candidate setResults(qint64 id, const std::optional<QString>& ceshih, const std::optional<QString>& kc,
                         const std::optional<QString>& ceshihege, const std::optional<QString>& zkcj = {});
    // A token that changes whenever the table may have: cheap to ask every few seconds.
    QString revision();
    AuditLog audit(const AuditFilter& filter);
    // The same room and/or verdict for the candidates of `ids` (a value given, "" empties it);
    // clearScore also clears the score of those whose verdict leaves 合格.
    BatchSummary batch(const QList<qint64>& ids, const std::optional<QString>& kc,
                       const std::optional<QString>& ceshihege, bool clearScore, bool preview);

    // An administrator's: the staff accounts (refused with 403 for any other account).
    QList<StaffAccount> accounts();
    QList<StaffAccount> addAccount(const QString& name, const QString& password, bool admin);
    QList<StaffAccount> setAccountDisabled(const QString& name, bool disabled);
    QList<StaffAccount> resetPassword(const QString& name, const QString& password);

    ResultsImportSummary importResults(const QString& fileName, const QByteArray& data, bool preview);
    enum class PhotoScope
    {
        AllOrNothing, // one bad file and none is imported
        GoodOnes      // the files without problems are imported, the others listed
    };
    PhotosImportSummary importPhotos(const QList<PhotoUpload>& files, bool preview,
                                     PhotoScope scope = PhotoScope::AllOrNothing);

    struct ExportedFile
    {
        QByteArray data;
        int rows = 0;
    };
    ExportedFile exportTable(ExportFormat format);

    CalendarDates calendar();
    CalendarDates storeCalendar(const CalendarDates& dates);
    // Back to the server's settings; the calendar in force afterwards.
    CalendarDates clearCalendar();

    // A photo's bytes by its key; empty when the server has none under it. Kept for the session:
    // a replaced photo gets a new key.
    QByteArray photo(const QString& key);
    // Who set the photo of that key, as the server said when it was fetched: "web" for the
    // candidate's own upload, else the staff account; empty when not recorded.
    QString photoSetBy(const QString& key) const { return m_photoSetBy.value(key); }

private:
    enum class Method
    {
        Get,
        Post,
        Put,
        Delete
    };
    QJsonObject call(Method method, std::string_view operation, const QJsonObject& body = {});
    HttpReply send(Method method, const std::string& path, const QJsonObject& body);

    std::unique_ptr<HttpTransport> m_transport;
    QCache<QString, QByteArray> m_photos;
    QHash<QString, QString> m_photoSetBy;
    bool m_admin = false;
};
