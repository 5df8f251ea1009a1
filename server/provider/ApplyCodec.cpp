/*
 * Converts between base/wire's change log and answer types and the server's ChangeLog and
 * ApplyResult, with wireRow turning a stored row into the wire's named columns. A malformed
 * request becomes RequestError 400. A stored answer that cannot be read back becomes a
 * DatabaseError instead, since it came from the store and not from the client.
 */
#include "server/provider/ApplyCodec.h"

#include "base/candidate/CandidateSchema.h"
#include "base/core/Exception.h"
#include "base/wire/ChangeLogCodec.h"
#include "server/http/RequestError.h"

#include <nlohmann/json.hpp>

namespace ApplyCodec {

namespace {
[[noreturn]] void refuse(const wire::ChangeLogFormatError& e)
{
    throw RequestError(400, QString::fromUtf8(e.what()));
}

wire::ApplyAnswer::Row wireRow(const CandidateRow& row)
{
    wire::ApplyAnswer::Row out;
    out.reserve(CandidateSchema::FieldCount);
    // Every schema column in order, so the wire row has each name once; id comes from row.id as an
    // integer, and a null column becomes monostate.
    for (int i = 0; i < CandidateSchema::FieldCount; ++i) {
        std::string name(CandidateSchema::column(i).name);
        if (i == CandidateSchema::Id)
            out.emplace_back(std::move(name), row.id);
        else if (row.values[i])
            out.emplace_back(std::move(name), *row.values[i]);
        else
            out.emplace_back(std::move(name), std::monostate());
    }
    return out;
}
} // namespace

ChangeLog parseChangeLog(std::string_view body)
{
    wire::ChangeLog received;
    try {
        received = wire::ChangeLogCodec::decodeChangeLog(body);
    } catch (const wire::ChangeLogFormatError& e) {
        // refuse always throws, so `received` is used below only when it was decoded.
        refuse(e);
    }
    ChangeLog log;
    log.maxErrors = received.maxErrors;
    log.changes.reserve(received.changes.size());
    for (std::size_t i = 0; i < received.changes.size(); ++i) {
        wire::ChangeLog::Change& in = received.changes[i];
        ChangeLog::Change change;
        // Anything not an insert is taken as an update.
        change.kind = in.kind == wire::ChangeLog::Change::Kind::Insert ? ChangeLog::Change::Kind::Insert
                                                                       : ChangeLog::Change::Kind::Update;
        change.id = in.id;
        change.values.reserve(in.values.size());
        // The codec has let each name through once; which names the table has is ours to say.
        for (auto& [name, value] : in.values) {
            const auto field = CandidateSchema::fieldByName(name);
            // The index and name of the first unknown field refuse the whole request.
            if (!field)
                refuse(wire::ChangeLogCodec::fieldRefused(i, name, "不是候选表的字段"));
            // The value is moved out of `received`, which is not read again.
            change.values.emplace_back(*field, std::move(value));
        }
        log.changes.push_back(std::move(change));
    }
    return log;
}

nlohmann::json rowToJson(const CandidateRow& row)
{
    return wire::ChangeLogCodec::rowToJson(wireRow(row));
}

std::string encodeResult(const ApplyResult& result)
{
    wire::ApplyAnswer answer;
    answer.errorCount = result.errorCount;
    answer.results.reserve(result.results.size());
    for (const ApplyResult::Result& r : result.results) {
        wire::ApplyAnswer::Result out;
        switch (r.status) {
        case ApplyResult::Result::Status::Applied:
            out.status = wire::ApplyAnswer::Result::Status::Applied;
            out.row = wireRow(r.row);
            break;
        case ApplyResult::Result::Status::Failed:
            out.status = wire::ApplyAnswer::Result::Status::Failed;
            out.reason = r.reason;
            break;
        case ApplyResult::Result::Status::Skipped:
            out.status = wire::ApplyAnswer::Result::Status::Skipped;
            break;
        }
        answer.results.push_back(std::move(out));
    }
    return wire::ChangeLogCodec::encode(answer);
}

std::string completeStored(std::string_view skeleton,
                           const std::function<std::optional<CandidateRow>(std::int64_t)>& find)
{
    wire::ApplyAnswer answer;
    try {
        answer = wire::ChangeLogCodec::decodeAnswer(skeleton);
    } catch (const wire::ChangeLogFormatError&) {
        throw DatabaseError(QStringLiteral("保存的应答无法读取"));
    }
    for (wire::ApplyAnswer::Result& r : answer.results) {
        for (const auto& [name, value] : r.row) {
            // Only an "id" member holding an integer is looked up.
            if (name != "id" || !std::holds_alternative<std::int64_t>(value))
                continue;
            // When find has no row, the skeleton's row is left as stored.
            if (const std::optional<CandidateRow> row = find(std::get<std::int64_t>(value))) {
                r.row = wireRow(*row);
                // Stops at once, so the loop does not go on over the row it has just replaced.
                break;
            }
        }
    }
    // Encoded by the same codec call as encodeResult, so a replay has the form of a fresh answer.
    return wire::ChangeLogCodec::encode(answer);
}

} // namespace ApplyCodec
