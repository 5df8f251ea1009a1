#pragma once

// What the client and the application server agree on. docs/protocol.md is the reference.

#include <string_view>

namespace wire {

// The connection's context, server class and provider make up every path:
//   /<context><server class>/<provider>/<operation>
inline constexpr std::string_view DefaultContext = "datasnap/";
inline constexpr std::string_view ServerClassName = "TServerMethods1";
inline constexpr std::string_view ProviderName = "DataSetProvider1";

inline constexpr std::string_view OpRows = "rows";   // GET: fields and every row
inline constexpr std::string_view OpApply = "apply"; // POST: the change log
inline constexpr std::string_view OpPhoto = "photo"; // GET photo/<key>: one candidate's picture

// A header of the rows answer: the admission calendar the server keeps, as
// "registrationDeadline=YYYY-MM-DDTHH:MM:SS;printStart=...;printEnd=...;scoreStart=..." in local
// time. Absent when the server keeps none; the client then goes by its built-in dates.
inline constexpr std::string_view CalendarHeader = "Talentreg-Calendar";

inline constexpr std::string_view RowSetContentType = "application/vnd.talentreg.rowset";
inline constexpr std::string_view JsonContentType = "application/json; charset=utf-8";
// The content coding of a compressed row set (Content-Encoding, RFC 8878).
inline constexpr std::string_view ZstdCoding = "zstd";

// Sent by the client with each apply, a fresh value per change log; a repeat of it (the answer was
// lost) gets the answer of the first instead of a second apply, marked by the reply header.
inline constexpr std::string_view IdempotencyKeyHeader = "Idempotency-Key";
inline constexpr std::string_view IdempotentReplayHeader = "Idempotent-Replayed";

inline constexpr int DefaultPort = 211;

} // namespace wire
