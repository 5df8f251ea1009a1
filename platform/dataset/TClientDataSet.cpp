/*
 * Gives screens a cursor-based dataset over one provider of the application server. Private holds
 * the state (Inactive, Browse, Edit, Insert), a RowStore with the fetched rows, the TField
 * objects, the cursor (current, eof), and an edit buffer with its assigned fields and optional
 * photo. It also holds a change log with at most one entry per row, photo edits by row, and
 * fetched photos by key. Open fetches and decodes the rows through RemoteServer; any navigation
 * first posts a pending edit. Edit and Insert fill the buffer, and Post checks required fields and
 * writes the buffer into RowStore and the log. ApplyUpdates sends the log with an idempotency key
 * and folds the server's answer back into the rows.
 */
#include "platform/dataset/TClientDataSet.h"

#include "base/core/Exception.h"
#include "base/wire/ChangeLogCodec.h"
#include "base/wire/WireProtocol.h"
#include "platform/dataset/TClientDataSet_p.h"
#include "platform/dataset/TDSProviderConnection.h"
#include "platform/dataset/TField.h"
#include "platform/dataset/TSQLConnection.h"

#include <QRegularExpression>
#include <QThread>
#include <QUrl>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>

using json = nlohmann::json;

namespace {
// The pause before the single retry of an apply whose request broke off.
constexpr unsigned long ApplyRetryPauseMs = 500;

QString fromStd(std::string_view s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// The message of a refused request: the server's own sentence when it sent one.
QString serverMessage(const TSQLConnection::Reply& reply)
{
    // A body that is not JSON, or lacks a string "error", falls back to the status sentence;
    // {"error":42} gives "HTTP 200"-style wording with the real status.
    try {
        const json body = json::parse(reply.body);
        if (body.is_object() && body.contains("error") && body["error"].is_string())
            return QStringLiteral("应用服务器拒绝了请求：%1").arg(fromStd(body["error"].get<std::string>()));
    } catch (const json::exception&) {
    }
    return QStringLiteral("应用服务器拒绝了请求（HTTP %1）。").arg(reply.status);
}

// Used for answers that arrived with a good status but could not be decoded or do not fit the log.
[[noreturn]] void raiseBadReply(const QString& detail)
{
    throw ConnectionError(QStringLiteral("应用服务器的应答无法识别（%1）。").arg(detail));
}

// Text stays text and an integer becomes its decimal string; anything else the variant holds
// becomes a null cell.
RowStore::Cell cellOf(const wire::ApplyAnswer::Value& value)
{
    if (const auto* text = std::get_if<std::string>(&value))
        return fromStd(*text);
    if (const auto* number = std::get_if<std::int64_t>(&value))
        return QString::number(*number);
    return std::nullopt;
}

// Two nulls are equal, but a null and an empty string differ, so clearing a field to "" counts as
// a change.
bool sameCell(const RowStore::Cell& a, const RowStore::Cell& b)
{
    return a.has_value() == b.has_value() && (!a || *a == *b);
}
} // namespace

TClientDataSet::Private::Private(TClientDataSet* owner) : q(owner) {}

// Nearly every public call starts here, so a closed dataset raises instead of reading stale
// members.
void TClientDataSet::Private::checkActive() const
{
    if (state == State::Inactive)
        throw DatabaseError(QStringLiteral("Cannot perform this operation on a closed dataset"));
}

bool TClientDataSet::Private::editing() const
{
    return state == State::Insert || state == State::Edit;
}

// No signal is emitted when the state does not change.
void TClientDataSet::Private::setState(State value)
{
    if (state == value)
        return;
    state = value;
    emit q->stateChanged();
}

// Asks RemoteServer to Open before every request, then hands out its SQLConnection.
TSQLConnection* TClientDataSet::Private::connection() const
{
    if (!q->RemoteServer)
        throw DatabaseError(QStringLiteral("数据集没有指定远程服务器（RemoteServer）。"));
    q->RemoteServer->Open();
    return q->RemoteServer->SQLConnection;
}

// RemoteServer is dereferenced unchecked. Every shown caller calls connection() first, which
// raises when RemoteServer is missing.
QString TClientDataSet::Private::path(const QString& operation) const
{
    return q->RemoteServer->providerPath(q->ProviderName, operation);
}

// A match needs the same count, and the same name and type at each position. Names are compared
// case-sensitively here. Any difference rebuilds the list, which destroys the previous TField
// objects, so pointers to them that screens keep must be dropped after such an Open.
void TClientDataSet::Private::adoptFields(const wire::FieldList& list)
{
    bool same = list.size() == fields.size();
    for (std::size_t i = 0; same && i < list.size(); ++i) {
        same = fields[i]->FieldName() == fromStd(list[i].name) && fields[i]->DataType() == list[i].type;
    }
    if (same) {
        // Keep the objects the screens hold; only the flags (required) may have changed.
        for (std::size_t i = 0; i < list.size(); ++i)
            fields[i]->setDescriptor(list[i]);
        return;
    }
    fields.clear();
    for (std::size_t i = 0; i < list.size(); ++i)
        fields.push_back(std::make_unique<TField>(q, int(i), list[i]));
}

// Case-insensitive linear search; the first field with the name wins.
int TClientDataSet::Private::fieldIndex(const QString& name) const
{
    for (const auto& f : fields) {
        if (f->FieldName().compare(name, Qt::CaseInsensitive) == 0)
            return f->Index();
    }
    return -1;
}

// Without an "id" field the first column serves as the key.
int TClientDataSet::Private::keyFieldIndex() const
{
    const int id = fieldIndex(QStringLiteral("id"));
    return id >= 0 ? id : 0;
}

// While editing, the buffer answers, including during Insert. With no current row (current -1 on
// an empty table) every field reads as null.
RowStore::Cell TClientDataSet::Private::value(int field) const
{
    checkActive();
    if (editing())
        return buffer[std::size_t(field)];
    if (current < 0)
        return std::nullopt;
    return rows.cell(current, field);
}

// Edit on an empty dataset turns into Insert, so the first assignment there starts a new row.
void TClientDataSet::Private::beginChange()
{
    checkActive();
    if (!editing())
        q->Edit();
}

// assigned records touched fields. Post uses it as the field list of an insertion and to detect a
// replaced photo.
void TClientDataSet::Private::setValue(int field, RowStore::Cell value)
{
    beginChange();
    buffer[std::size_t(field)] = std::move(value);
    assigned.insert(field);
    emit q->fieldChanged(fields[std::size_t(field)].get());
}

// nullptr means no local photo, so the cell's key and the server decide. An empty array means the
// photo was cleared.
const QByteArray* TClientDataSet::Private::localPhoto() const
{
    if (editing())
        return bufferPhoto ? &*bufferPhoto : nullptr;
    const auto it = photoEdits.find(current);
    return it == photoEdits.end() ? nullptr : &it->second;
}

bool TClientDataSet::Private::photoIsNull(int field) const
{
    checkActive();
    if (const QByteArray* local = localPhoto())
        return local->isEmpty();
    return !value(field).has_value();
}

// The field's cell holds the key, percent-encoded into the URL. Both a 200 and a 404, which is
// cached as empty, are remembered per key, so a missing photo is not asked for again until the
// next Open or Close. Any other status raises and is not cached.
QByteArray TClientDataSet::Private::photo(int field)
{
    checkActive();
    if (const QByteArray* local = localPhoto())
        return *local;
    const RowStore::Cell key = value(field);
    if (!key)
        return {};
    if (const auto it = photoCache.constFind(*key); it != photoCache.constEnd())
        return *it;
    const TSQLConnection::Reply reply =
        connection()->Get(path(QString::fromLatin1(wire::OpPhoto) + QLatin1Char('/') +
                               QString::fromLatin1(QUrl::toPercentEncoding(*key))));
    QByteArray bytes;
    if (reply.status == 200)
        bytes = QByteArray(reply.body.data(), qsizetype(reply.body.size()));
    else if (reply.status != 404)
        throw ConnectionError(serverMessage(reply));
    photoCache.insert(*key, bytes);
    return bytes;
}

// Empty bytes clear the photo; wireChange sends that as null.
void TClientDataSet::Private::setPhoto(int field, const QByteArray& bytes)
{
    beginChange();
    bufferPhoto = bytes;
    assigned.insert(field);
    emit q->fieldChanged(fields[std::size_t(field)].get());
}

// Post can raise on a required field, and then the navigation that called this is abandoned with
// the cursor unmoved.
void TClientDataSet::Private::postIfEditing()
{
    if (editing())
        q->Post();
}

// eof is cleared even when the row is the same one.
void TClientDataSet::Private::moveTo(int row)
{
    eof = false;
    if (current == row)
        return;
    current = row;
    emit q->currentRowChanged();
}

void TClientDataSet::Private::discardEdit()
{
    buffer.clear();
    bufferPhoto.reset();
    assigned.clear();
}

// Post and RevertRecord rely on the log holding at most one entry per row.
TClientDataSet::Private::Change* TClientDataSet::Private::changeFor(int row)
{
    const auto it = std::find_if(log.begin(), log.end(), [row](const Change& c) { return c.row == row; });
    return it == log.end() ? nullptr : &*it;
}

// Expects the row's own log entry to be gone already, as RevertRecord erases it first. Later rows
// move up in the log and in photoEdits. For example, photos at rows 5 and 7 with row 6 removed end
// up at 5 and 6.
void TClientDataSet::Private::removeRow(int row)
{
    rows.removeAdded(row);
    for (Change& change : log) {
        if (change.row > row)
            --change.row;
    }
    std::unordered_map<int, QByteArray> moved;
    for (auto& [r, bytes] : photoEdits) {
        if (r != row)
            moved.emplace(r > row ? r - 1 : r, std::move(bytes));
    }
    photoEdits = std::move(moved);
}

// An insertion lists only the fields assigned during Insert, and null ones are left out. An update
// sends each changed field, with null as an explicit null. A photo field without a local photo
// sends nothing. An update needs a numeric key cell: "12" works, but an empty cell or "abc"
// raises, naming the 1-based row.
wire::ChangeLog::Change TClientDataSet::Private::wireChange(const Change& change) const
{
    wire::ChangeLog::Change out;
    out.kind = change.kind == Change::Insert ? wire::ChangeLog::Change::Kind::Insert
                                             : wire::ChangeLog::Change::Kind::Update;
    for (const int f : change.fields) {
        const wire::FieldDescriptor& desc = rows.fields()[std::size_t(f)];
        if (desc.type == wire::FieldType::Graphic) {
            // The picture goes as base64 text; the server decides whether it may change.
            const auto it = photoEdits.find(change.row);
            if (it != photoEdits.end())
                out.values.emplace_back(
                    desc.name, it->second.isEmpty()
                                   ? std::nullopt
                                   : std::optional<std::string>(it->second.toBase64().toStdString()));
            continue;
        }
        const RowStore::Cell cell = rows.cell(change.row, f);
        if (change.kind == Change::Insert && !cell)
            continue;
        out.values.emplace_back(desc.name,
                                cell ? std::optional<std::string>(cell->toStdString()) : std::nullopt);
    }
    if (change.kind == Change::Update) {
        const RowStore::Cell id = rows.cell(change.row, keyFieldIndex());
        bool ok = false;
        const qlonglong n = id ? id->toLongLong(&ok) : 0;
        if (!ok)
            throw DatabaseError(QStringLiteral("Row %1 has no server id").arg(change.row + 1));
        out.id = n;
    }
    return out;
}

// Server values overwrite fields matched by name, ignoring case; names the dataset lacks are
// dropped. Even a base row is stored as a changed copy. The local photo edit is discarded, leaving
// the photo to the server.
void TClientDataSet::Private::takeServerRow(int row, const wire::ApplyAnswer::Row& serverRow)
{
    RowStore::Row values = rows.row(row);
    for (const auto& [name, value] : serverRow) {
        const int f = fieldIndex(fromStd(name));
        if (f >= 0)
            values[std::size_t(f)] = cellOf(value);
    }
    rows.setRow(row, std::move(values));
    photoEdits.erase(row);
}

// ---------------------------------------------------------------------------------------

TClientDataSet::TClientDataSet(QObject* owner) : QObject(owner), d(std::make_unique<Private>(this)) {}

TClientDataSet::~TClientDataSet() = default;

// ProviderName becomes part of the request path, so only identifier-like names pass. "Students_2"
// passes, while "a/b" or an empty name is refused.
void TClientDataSet::Open()
{
    if (Active())
        return;
    static const QRegularExpression providerPattern(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    if (!providerPattern.match(ProviderName).hasMatch())
        throw DatabaseError(QStringLiteral("数据集的提供者名称（ProviderName）无效。"));
    TSQLConnection* connection = d->connection();
    // The table compresses to about a fifth; the server sends zstd only because we ask.
    wire::Bytes content;
    // The rows arrive in content, not in reply.body, which is why the body is filled from content
    // before a refusal is worded.
    TSQLConnection::Reply reply = connection->Get(d->path(QString::fromLatin1(wire::OpRows)), content);
    if (reply.status != 200) {
        reply.body.assign(content.data(), content.size());
        throw ConnectionError(serverMessage(reply));
    }
    wire::RowSet rowSet;
    try {
        rowSet = wire::RowSet::decode(std::move(content));
    } catch (const wire::RowSetFormatError& e) {
        raiseBadReply(QString::fromUtf8(e.what()));
    }
    // RowStore counts rows in int, so the base is capped at half of int's range to leave room for
    // rows added later.
    if (rowSet.rowCount() > std::size_t(std::numeric_limits<int>::max() / 2))
        raiseBadReply(QStringLiteral("行数过多"));

    // Must run before reset, which moves rowSet and its field list away.
    d->adoptFields(rowSet.fields());
    d->rows.reset(std::move(rowSet));
    d->fetchHeaders = std::move(reply.headers);
    d->log.clear();
    d->photoEdits.clear();
    d->photoCache.clear();
    d->lastResults.clear();
    d->discardEdit();
    // The cursor starts on the first row; an empty table has no current row and is at eof.
    d->current = d->rows.count() > 0 ? 0 : -1;
    d->eof = d->rows.count() == 0;
    d->state = State::Browse;
    emit activeChanged(true);
    emit stateChanged();
    emit currentRowChanged();
}

// Pending edits and the unapplied change log are dropped without notice. The TField objects stay,
// so a reopen with the same layout keeps them.
void TClientDataSet::Close()
{
    if (!Active())
        return;
    d->rows.clear();
    d->log.clear();
    d->photoEdits.clear();
    d->photoCache.clear();
    d->lastResults.clear();
    d->discardEdit();
    d->current = -1;
    d->eof = true;
    d->state = State::Inactive;
    emit activeChanged(false);
    emit stateChanged();
    emit currentRowChanged();
}

bool TClientDataSet::Active() const
{
    return d->state != State::Inactive;
}

void TClientDataSet::SetActive(bool value)
{
    value ? Open() : Close();
}

TClientDataSet::State TClientDataSet::state() const
{
    return d->state;
}

// Returns 0 when closed instead of raising like Fields.
int TClientDataSet::FieldCount() const
{
    return Active() ? int(d->fields.size()) : 0;
}

TField* TClientDataSet::Fields(int index) const
{
    d->checkActive();
    if (index < 0 || index >= int(d->fields.size()))
        throw DatabaseError(QStringLiteral("Field index %1 out of range").arg(index));
    return d->fields[std::size_t(index)].get();
}

TField* TClientDataSet::FieldByName(const QString& name) const
{
    d->checkActive();
    const int index = d->fieldIndex(name);
    if (index < 0)
        throw DatabaseError(QStringLiteral("Field '%1' not found").arg(name));
    return d->fields[std::size_t(index)].get();
}

// Unlike FieldByName, returns nullptr both when closed and when the name is unknown.
TField* TClientDataSet::FindField(const QString& name) const
{
    if (!Active())
        return nullptr;
    const int index = d->fieldIndex(name);
    return index < 0 ? nullptr : d->fields[std::size_t(index)].get();
}

int TClientDataSet::RecordCount() const
{
    d->checkActive();
    return d->rows.count();
}

// During Insert the new row is numbered one past the last, the number Post will give it. With no
// current row the result is 0.
int TClientDataSet::RecNo() const
{
    d->checkActive();
    if (d->state == State::Insert)
        return d->rows.count() + 1;
    return d->current + 1;
}

// recNo is 1-based, and any pending edit is posted before the bounds are checked.
void TClientDataSet::SetRecNo(int recNo)
{
    d->checkActive();
    d->postIfEditing();
    if (recNo < 1 || recNo > d->rows.count())
        throw DatabaseError(QStringLiteral("Record not found"));
    d->moveTo(recNo - 1);
}

// On an empty dataset only eof is set; current is left as it is.
void TClientDataSet::First()
{
    d->checkActive();
    d->postIfEditing();
    if (d->rows.count() == 0) {
        d->eof = true;
        return;
    }
    d->moveTo(0);
}

// At the last row eof is set and the cursor stays put. With 3 rows and current 2, Next leaves
// current 2 and sets eof.
void TClientDataSet::Next()
{
    d->checkActive();
    d->postIfEditing();
    if (d->current + 1 >= d->rows.count()) {
        d->eof = true;
        return;
    }
    d->moveTo(d->current + 1);
}

bool TClientDataSet::Eof() const
{
    d->checkActive();
    return d->eof;
}

// keyFields names a single field. Rows are scanned from the top and the first match wins. A null
// keyValues searches for null cells. Unchanged rows are compared on their raw bytes where case
// matters. Changed and added rows go through cell, where a null reads as an empty string unless a
// null is sought.
bool TClientDataSet::Locate(const QString& keyFields, const QVariant& keyValues, LocateOptions options)
{
    d->checkActive();
    d->postIfEditing();
    const int field = FieldByName(keyFields)->Index();

    const bool partial = options.testFlag(LocateOption::loPartialKey);
    const bool caseless = options.testFlag(LocateOption::loCaseInsensitive);
    const bool wantNull = keyValues.isNull();
    const QString key = keyValues.toString();
    const QByteArray keyUtf8 = key.toUtf8();
    const std::string_view keyBytes(keyUtf8.constData(), std::size_t(keyUtf8.size()));

    auto matchesText = [&](const QString& text) {
        const Qt::CaseSensitivity cs = caseless ? Qt::CaseInsensitive : Qt::CaseSensitive;
        return partial ? text.startsWith(key, cs) : text.compare(key, cs) == 0;
    };

    const int count = d->rows.count();
    for (int row = 0; row < count; ++row) {
        std::string_view raw;
        bool isNull = false;
        bool match = false;
        if (d->rows.rawCell(row, field, raw, isNull)) {
            if (wantNull)
                match = isNull;
            else if (!caseless)
                // Comparing the received UTF-8 spares decoding every row; a byte prefix of
                // valid UTF-8 is a character prefix.
                match = partial ? raw.starts_with(keyBytes) : raw == keyBytes;
            else
                match = matchesText(fromStd(raw));
        } else {
            const RowStore::Cell cell = d->rows.cell(row, field);
            match = wantNull ? !cell.has_value() : matchesText(cell.value_or(QString()));
        }
        if (match) {
            d->moveTo(row);
            return true;
        }
    }
    return false;
}

// The cursor keeps its row while the buffer stands in as the visible record, and rowBeforeInsert
// lets Cancel return to it.
void TClientDataSet::Insert()
{
    d->checkActive();
    d->postIfEditing();
    d->discardEdit();
    d->buffer.assign(d->fields.size(), std::nullopt);
    d->rowBeforeInsert = d->current;
    d->eof = false;
    d->setState(State::Insert);
    emit currentRowChanged();
}

// Copies the current row and any local photo into the buffer, so the edit starts from what the
// screen shows.
void TClientDataSet::Edit()
{
    d->checkActive();
    if (d->editing())
        return;
    if (d->rows.count() == 0) {
        Insert();
        return;
    }
    d->discardEdit();
    d->buffer = d->rows.row(d->current);
    if (const auto it = d->photoEdits.find(d->current); it != d->photoEdits.end())
        d->bufferPhoto = it->second;
    d->setState(State::Edit);
}

// An empty string counts as missing for a required field. A required photo goes through
// photoIsNull, which sees the buffer's photo or cell.
void TClientDataSet::Post()
{
    d->checkActive();
    if (!d->editing())
        return;

    for (const auto& f : d->fields) {
        if (!f->Required())
            continue;
        const bool empty = f->DataType() == wire::FieldType::Graphic
                               ? d->photoIsNull(f->Index())
                               : d->buffer[std::size_t(f->Index())].value_or(QString()).isEmpty();
        if (empty)
            throw DatabaseError(QStringLiteral("Field '%1' must have a value").arg(f->FieldName()));
    }

    if (d->state == State::Insert) {
        // The new row is appended at the end, whatever the cursor was on, and the cursor moves to
        // it.
        const int row = d->rows.append(std::move(d->buffer));
        if (d->bufferPhoto)
            d->photoEdits[row] = *d->bufferPhoto;
        d->log.push_back({Private::Change::Insert, row, d->assigned, {}});
        d->current = row;
    } else {
        // Only fields whose buffered value differs from the stored cell count as changed. A posted
        // edit without differences leaves the row and the log untouched.
        std::set<int> changed;
        for (int f = 0; f < int(d->fields.size()); ++f) {
            if (!sameCell(d->buffer[std::size_t(f)], d->rows.cell(d->current, f)))
                changed.insert(f);
        }
        for (const int f : d->assigned) {
            if (d->fields[std::size_t(f)]->DataType() == wire::FieldType::Graphic && d->bufferPhoto)
                changed.insert(f);
        }
        if (!changed.empty()) {
            // Kept for RevertRecord. When an entry for the row already exists, its first original
            // stays and this copy is discarded.
            RowStore::Row before = d->rows.row(d->current);
            d->rows.setRow(d->current, std::move(d->buffer));
            if (d->bufferPhoto)
                d->photoEdits[d->current] = *d->bufferPhoto;
            // One entry per row: a pending insertion simply goes out with the new values.
            if (Private::Change* pending = d->changeFor(d->current))
                pending->fields.insert(changed.begin(), changed.end());
            else
                d->log.push_back({Private::Change::Update, d->current, changed, std::move(before)});
        }
    }
    d->discardEdit();
    d->eof = false;
    d->setState(State::Browse);
    emit currentRowChanged();
}

// Cancel on a closed or browsing dataset does nothing.
void TClientDataSet::Cancel()
{
    if (!d->editing())
        return;
    if (d->state == State::Insert)
        d->current = d->rowBeforeInsert;
    d->discardEdit();
    d->setState(State::Browse);
    emit currentRowChanged();
}

// While editing this is Cancel. Otherwise it undoes the current row's log entry. An inserted row
// is removed and the cursor stays on the same index or falls back to the new last row, becoming -1
// when none is left; with 4 rows, reverting inserted row 3 leaves current 2. An update gets its
// original values back and loses its photo edit.
void TClientDataSet::RevertRecord()
{
    d->checkActive();
    if (d->editing()) {
        Cancel();
        return;
    }
    const auto it = std::find_if(d->log.begin(), d->log.end(),
                                 [this](const Private::Change& c) { return c.row == d->current; });
    if (it == d->log.end())
        return;
    const Private::Change change = std::move(*it);
    d->log.erase(it);
    if (change.kind == Private::Change::Insert) {
        d->removeRow(change.row);
        d->current = std::min(change.row, d->rows.count() - 1);
        d->eof = d->current < 0;
    } else {
        d->rows.setRow(change.row, change.original);
        d->photoEdits.erase(change.row);
    }
    emit currentRowChanged();
}

int TClientDataSet::ApplyUpdates(int maxErrors)
{
    d->checkActive();
    d->postIfEditing();
    d->lastResults.clear();
    if (d->log.empty())
        return 0;

    wire::ChangeLog log;
    // Any negative limit is sent as -1.
    log.maxErrors = maxErrors < 0 ? -1 : maxErrors;
    for (const auto& change : d->log)
        log.changes.push_back(d->wireChange(change));
    const std::string body = wire::ChangeLogCodec::encode(log);

    // One key per change log: the same log sent again (its answer was lost) carries the same key,
    // so the server answers it from the first apply instead of applying it twice.
    if (d->applyKey.empty() || d->applyKeyBody != body) {
        d->applyKey = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
        d->applyKeyBody = body;
    }
    TSQLConnection* connection = d->connection();
    const QString path = d->path(QString::fromLatin1(wire::OpApply));
    const HttpTransport::Headers headers = {{std::string(wire::IdempotencyKeyHeader), d->applyKey}};
    TSQLConnection::Reply reply;
    // Only a TransportError is retried, and only once; a second one propagates to the caller.
    try {
        reply = connection->Post(path, body, std::string(wire::JsonContentType), headers);
    } catch (const TransportError&) {
        // Once, after a moment in which a restarting server can come back. Should this fail too,
        // the key stays with the log for the user's next try.
        QThread::msleep(ApplyRetryPauseMs);
        reply = connection->Post(path, body, std::string(wire::JsonContentType), headers);
    }
    // A server fault may have left the outcome open; anything else settles this log's key.
    if (reply.status < 500) {
        d->applyKey.clear();
        d->applyKeyBody.clear();
    }
    if (reply.status != 200)
        throw ConnectionError(serverMessage(reply));

    // Read the whole answer before touching the rows, so a malformed one changes nothing.
    wire::ApplyAnswer answer;
    try {
        answer = wire::ChangeLogCodec::decodeAnswer(reply.body);
    } catch (const wire::ChangeLogFormatError& e) {
        raiseBadReply(QString::fromUtf8(e.what()));
    }
    // More results than changes cannot be matched to the log, so the answer is refused before any
    // row changes.
    if (answer.results.size() > d->log.size())
        raiseBadReply(QStringLiteral("结果数"));
    // A change without a result was not attempted.
    answer.results.resize(d->log.size());

    int failed = 0;
    bool currentChanged = false;
    std::vector<Private::Change> remaining;
    // Results pair with log entries by position. An applied change takes the server's row and
    // leaves the log. Failed and skipped ones stay for the next apply, and only failures are
    // counted in the return value. Row numbers in the results are 1-based.
    for (std::size_t i = 0; i < d->log.size(); ++i) {
        const Private::Change& change = d->log[i];
        const wire::ApplyAnswer::Result& outcome = answer.results[i];
        using Status = wire::ApplyAnswer::Result::Status;
        const ApplyResult::Status status = outcome.status == Status::Applied  ? ApplyResult::Applied
                                           : outcome.status == Status::Failed ? ApplyResult::Failed
                                                                              : ApplyResult::Skipped;
        d->lastResults.push_back({status, fromStd(outcome.reason), change.row + 1});
        if (status == ApplyResult::Applied) {
            d->takeServerRow(change.row, outcome.row);
            currentChanged |= change.row == d->current;
            continue;
        }
        if (status == ApplyResult::Failed)
            ++failed;
        remaining.push_back(change);
    }
    d->log = std::move(remaining);
    if (currentChanged)
        emit currentRowChanged();
    return failed;
}

// Counts rows with pending changes, not fields.
int TClientDataSet::ChangeCount() const
{
    return int(d->log.size());
}

const std::vector<TClientDataSet::ApplyResult>& TClientDataSet::lastApplyResults() const
{
    return d->lastResults;
}

// The headers of the last successful fetch, kept even after Close; names are compared ignoring
// case, and the first match wins.
QString TClientDataSet::fetchHeader(const QString& name) const
{
    for (const auto& [header, value] : d->fetchHeaders) {
        if (QString::fromStdString(header).compare(name, Qt::CaseInsensitive) == 0)
            return QString::fromStdString(value);
    }
    return {};
}
