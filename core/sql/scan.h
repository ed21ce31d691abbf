// The lexical layer shared by every service that reads SQL written by a user:
// strings, quoted identifiers and comments per dialect. Offsets are bytes;
// only ASCII bytes are ever treated as delimiters, so cuts made on these
// offsets keep valid UTF-8 valid.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/records/connection.h"

namespace quarn::core::sql {

// The per-dialect lexical switches.
struct ScanFlags {
  bool hash_comments = false;             // '#' opens a line comment
  bool backtick_quotes = false;           // `name`, `` inside stands for one
  bool bracket_quotes = false;            // [name], ]] inside stands for one
  bool backslash_escapes = false;         // '\' escapes inside '...' and "..."
  bool dollar_quotes = false;             // $tag$...$tag$, and E'...' escapes
  bool dash_comment_needs_space = false;  // "--" needs white space (or the end) after it
  bool nested_block_comments = false;     // "/*" nests inside a block comment

  bool operator==(const ScanFlags&) const = default;
};

inline constexpr ScanFlags kMySqlScanFlags{true, true, false, true, false, true, false};
inline constexpr ScanFlags kSqlServerScanFlags{false, false, true, false, false, false, true};
inline constexpr ScanFlags kPostgresScanFlags{false, false, false, false, true, false, true};

// The fixed set of the dialect.
constexpr ScanFlags scan_flags(Driver dialect) {
  switch (dialect) {
    case Driver::MySQL:
      return kMySqlScanFlags;
    case Driver::SqlServer:
      return kSqlServerScanFlags;
    case Driver::Postgres:
      return kPostgresScanFlags;
  }
  return kPostgresScanFlags;
}

// What starts at one offset of a text.
struct SpecialSpan {
  enum class Kind { Plain, Quoted, Comment };
  Kind kind = Kind::Plain;
  // Just after the span's last byte (a line comment ends at its line feed).
  // For Plain: offset + 1.
  std::size_t end = 0;

  bool operator==(const SpecialSpan&) const = default;
};

// Whether a quoted token (string, quoted identifier, dollar-quoted body) or a
// comment begins at `offset` (0 <= offset < text.size()), and where it ends.
// The end always lies after the offset and never beyond the text.
SpecialSpan scan_special_at(std::string_view text, std::size_t offset, const ScanFlags& flags);

// The bytes at which scan_special_at can report anything but Plain.
inline bool may_open_special(char c) {
  switch (c) {
    case '\'':
    case '"':
    case '`':
    case '[':
    case '$':
    case '#':
    case '-':
    case '/':
      return true;
    default:
      return false;
  }
}

// A copy of the text without its comments; quoted tokens are copied unchanged.
// With the exact MySQL set, executable comments ("/*!") are kept as text.
std::string strip_sql_comments(std::string_view text, const ScanFlags& flags);

// The resumable form of strip_sql_comments: appends the stripped form of
// text[from, size) to `out`, reading text[0, from) only as context. Gives true
// when the walk ended on a plain line feed; only then does a later call that
// starts at this text's end on a longer text continue the same result.
bool strip_sql_comments_append(std::string_view text, std::size_t from, const ScanFlags& flags,
                               std::string& out);

// A copy of exactly the same length in which comments and the inside of quoted
// tokens are blanked (ASCII bytes become spaces, bytes >= 0x80 stay), so a
// search for ';', ':' or words on the copy can use its offsets in the input.
std::string mask_sql(std::string_view text, Driver dialect);

// The MySQL form of mask_sql.
std::string mask_mysql(std::string_view text);

// Whether only spaces and tabs stand between the start of the text or of a
// line and offset p. On MySQL a "--" there opens a comment whatever follows
// it, as the command-line client reads scripts.
bool mysql_line_start(std::string_view text, std::size_t p);

// A MySQL statement as the server must receive it: a "--" comment at the
// start of a line that no white space follows gets a space after the dashes,
// so the server reads the comment the client's rules see. Other text is
// unchanged.
std::string mysql_text_for_server(std::string_view text);

// Space, tab, line feed, form feed, carriage return (not vertical tab).
constexpr bool is_sql_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

}  // namespace quarn::core::sql
