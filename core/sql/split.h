// Splitting a script into statements per dialect: MySQL's DELIMITER lines,
// SQL Server's GO lines and BEGIN ... END blocks, PostgreSQL's dollar bodies
// and BEGIN ATOMIC blocks, and statements that end at a line break without a
// delimiter. One forward pass; the line-break rules read facts of the current
// statement that are kept up to date as the pass moves on, so the work stays
// linear in the length of the script.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/records/connection.h"
#include "core/sql/scan.h"

namespace quarn::core::sql {

// One statement of a script: its text as written (trimmed of ASCII white
// space, comments kept, delimiter left out) and its byte range in the script.
struct ScriptStatement {
  std::string sql;
  std::size_t start = 0;  // first byte of sql
  std::size_t end = 0;    // just after the last byte of sql

  bool operator==(const ScriptStatement&) const = default;
};

// The statements of a script as byte ranges into it (the range of each
// statement's trimmed text), without copies of the texts. Kept in blocks of
// a fixed size, so a long script's list grows without moving what it holds.
class StatementRanges {
 public:
  struct Range {
    std::size_t start = 0;
    std::size_t end = 0;
  };
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  Range operator[](std::size_t i) const {
    const Block& b = blocks_[i >> kShift];
    const Entry e = b.entries[i & kMask];
    if (e.length == kFar) [[unlikely]] {
      return far(i);
    }
    const std::size_t start = b.base + e.start;
    return {start, start + e.length};
  }
  // Ranges come in script order: each starts at or after the one before.
  void push_back(Range r);

 private:
  static constexpr std::size_t kShift = 14;
  static constexpr std::size_t kBlock = std::size_t{1} << kShift;  // 128 KiB of entries
  static constexpr std::size_t kMask = kBlock - 1;
  // Eight bytes a statement, from the start of its block's first one: a
  // script of short statements keeps fewer bytes of ranges than of text.
  struct Entry {
    uint32_t start;
    uint32_t length;
  };
  // A range past 32 bits of its block's start, or that long, is kept apart.
  static constexpr uint32_t kFar = UINT32_MAX;
  struct Block {
    std::size_t base = 0;
    std::unique_ptr<Entry[]> entries;
  };
  Range far(std::size_t i) const;
  std::vector<Block> blocks_;
  std::vector<std::pair<std::size_t, Range>> far_;  // by index
  std::size_t size_ = 0;
};

// Words that may start a statement after a blank line.
inline constexpr std::array<std::string_view, 41> statement_start_words = {
    "select", "with",    "insert",   "update",   "delete",   "replace",   "create",
    "alter",  "drop",    "truncate", "show",     "describe", "desc",      "explain",
    "use",    "set",     "call",     "grant",    "revoke",   "analyze",   "optimize",
    "start",  "begin",   "commit",   "rollback", "lock",     "unlock",    "rename",
    "load",   "handler", "do",       "kill",     "flush",    "check",     "checksum",
    "repair", "table",   "values",   "prepare",  "execute",  "deallocate"};

// Words after which a statement cannot be complete.
// clang-format off
inline constexpr std::array<std::string_view, 70> continuation_words = {
    "union", "all", "intersect", "except", "minus", "as", "and", "or", "not", "on", "in", "by",
    "from", "where", "join", "inner", "left", "right", "full", "outer", "cross", "natural",
    "straight_join", "lateral", "set", "values", "value", "then", "else", "when", "case",
    "select", "distinct", "into", "key", "with", "exists", "like", "between", "is", "having",
    "limit", "offset", "top", "returning", "using", "table", "if", "while", "begin", "do", "for",
    "each", "row", "procedure", "function", "trigger", "view", "escape", "any", "some", "over",
    "partition", "window", "recursive", "ignore", "low_priority", "delayed", "high_priority",
    "quick"};
// clang-format on

// Appends script[start, end) as a statement unless it holds nothing but white
// space and comments (removed with `flags`).
void push_statement(std::string_view script, std::vector<ScriptStatement>& out, std::size_t start,
                    std::size_t end, const ScanFlags& flags);

// Whether `line` (from its first byte after `indent` leading spaces and tabs
// to the end of the script) starts a new statement after `previous` (the
// current statement so far, up to the start of the line) when no delimiter
// ended it.
bool line_starts_statement(std::string_view previous, std::string_view line, std::size_t indent,
                           const ScanFlags& flags);

// Whether the text of a statement so far (comments removed per `flags`) can
// be a whole statement: false when it ends in a comma, an open parenthesis,
// an operator or a word that needs more (UNION, AS, FROM, ..., and ALL after
// UNION, INTERSECT or EXCEPT, while SHOW ALL or DISCARD ALL end), or when its
// first word lacks its main part (WITH without its query, INSERT without
// VALUES or SELECT, UPDATE without SET). A blank line does not end such a
// statement.
bool statement_can_end(std::string_view previous, const ScanFlags& flags);

// Whether a line whose first word is WITH opens a query: WITH [RECURSIVE]
// name [(columns)] AS. The WITH of storage options, GRANT OPTION, ROLLUP or
// CHECK OPTION continues the statement before it.
bool with_opens_query(std::string_view line);

// A CREATE of a procedure, function, trigger or event with a BEGIN in it
// (plain substring tests on the lower-cased text).
bool looks_like_routine_body(std::string_view text);

// MySQL's splitter, with DELIMITER lines as the command-line client knows
// them.
std::vector<ScriptStatement> split_script_ranges(std::string_view script);

// A DELIMITER line of a MySQL script: its range (from the line's first byte
// up to its line feed) and the delimiter in force after it.
struct DelimiterLine {
  std::size_t start = 0;
  std::size_t end = 0;
  std::string delimiter;
};

// The DELIMITER lines of a MySQL script as split_script_ranges reads them.
std::vector<DelimiterLine> mysql_delimiter_lines(std::string_view script);

// The statements of a script for the dialect, in script order.
std::vector<ScriptStatement> script_statements(std::string_view script, Driver dialect);

// The same statements as ranges into the script: what long scripts are split
// with, since it copies no text.
StatementRanges statement_ranges(std::string_view script, Driver dialect);

// A line of a PostgreSQL script that the PostgreSQL shell client runs itself
// (a backslash first: \connect, \restrict, \.): it is never sent to the
// server. The run skips it with shell_command_skipped's sentence.
bool is_shell_client_command(std::string_view statement, Driver dialect);
std::string shell_command_skipped(std::string_view statement);

// Whether a SQL Server statement creates or alters a procedure, function,
// trigger or view, whose body keeps every ';' and line until a GO line.
bool mssql_routine_header(std::string_view statement);

}  // namespace quarn::core::sql
