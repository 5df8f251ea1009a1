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

inline constexpr std::string_view RowSetContentType = "application/vnd.talentreg.rowset";
inline constexpr std::string_view JsonContentType = "application/json; charset=utf-8";
// The content coding of a compressed row set (Content-Encoding, RFC 8878).
inline constexpr std::string_view ZstdCoding = "zstd";

inline constexpr int DefaultPort = 211;

} // namespace wire
