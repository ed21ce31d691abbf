// Small text helpers shared across the core: trimming and case, the short
// number texts of the views, and the small SQL texts and name matching that
// several subsystems share.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/ddl/mod.h"
#include "core/join.h"
#include "core/records.h"

namespace quarn::core {

struct ScheduleRunOutcome;  // core/backup/schedule_run.h

// Unicode white space removed from both ends of UTF-8 text; ill-formed bytes
// count as content.
std::string_view trim_unicode(std::string_view s);

// ASCII capital letters turned into small ones; other bytes unchanged.
std::string ascii_lower(std::string_view s);

// Equal when the letters A-Z and a-z are taken as equal; every other byte
// must match.
bool ascii_eq_ignore_case(std::string_view a, std::string_view b);

// ---------------------------------------------------------------------------
// Number texts. None of them fails; decimals are rounded from the exact
// binary value, ties to the even digit.

// "1023 B", "1.0 KB", "99.9 KB", "100 KB", "1024 KB", "1.0 MB" ... up to TB.
std::string format_size(uint64_t bytes);

// "1,234,567".
std::string format_thousands(uint64_t n);

// Exact up to 9,999, then "10.0K", "1.0M", "1.0B" (the band chosen on n).
std::string format_count_compact(uint64_t n);

// "999 µs", "2 ms", "1.00 s", "2m 05s".
std::string format_duration_ms(uint64_t seconds, uint32_t nanoseconds);

template <class Rep, class Period>
std::string format_duration_ms(std::chrono::duration<Rep, Period> d) {
  if (d < d.zero()) d = d.zero();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(d);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(d - secs);
  return format_duration_ms(static_cast<uint64_t>(secs.count()),
                            static_cast<uint32_t>(nanos.count()));
}

// The one-line notice of a finished scheduled backup: "Scheduled backup
// “Nightly” finished, 1.5 GB; removed 2 old dumps.", "... was stopped.",
// "... failed: <message or unknown error>".
std::string scheduled_backup_notice(const ScheduleRunOutcome& r);

// ---------------------------------------------------------------------------
// SQL texts per dialect.

// The table name alone on MySQL and in the dialect's default schema ("dbo",
// "public", ASCII case ignored); else "schema.table". Nothing is quoted.
std::string table_label(Driver dialect, std::string_view schema, std::string_view table);

// A row-fetching SELECT; names come already quoted. `extra` (may be empty)
// stands on its own line; the limit is always written.
std::string select_rows_sql(Driver dialect, std::string_view columns, std::string_view table,
                            std::string_view extra, uint64_t limit);

// The statements that show the plan of `statement`, run in order on one
// connection. On the MySQL family the tree form is asked for only where the
// server has it (MySQL 8.0.16 and later); MariaDB and older MySQL get plain
// EXPLAIN alone.
std::vector<std::string> explain_sql(Driver dialect, const ServerFlavor& flavor,
                                     std::string_view statement);

// A copy of the same length in which the inside of comments ("--" lines,
// "/* */" blocks) and of '...', "..." and `...` quotes is blanked (ASCII
// bytes become spaces; the quotes, the first '-' and the "/" and "*/" of a
// block stay); backslash escapes count in '...' and "...". When the copy
// would not be valid UTF-8 the text comes back unchanged.
std::string remove_comments(std::string_view statement);

// The distinct ":name" parameters of a saved query, in order of first use;
// nothing inside comments or quotes counts, nor "::" casts or ":1".
std::vector<std::string> saved_query_parameters(std::string_view statement);

// ---------------------------------------------------------------------------
// Table definition parts.

// A new foreign key with a fresh id, an empty ref_schema, RESTRICT for both
// actions and no loaded name.
ForeignKeyDef new_foreign_key(std::string name, std::vector<std::string> columns,
                              std::string ref_table, std::vector<std::string> ref_columns);

// Equal definitions, names and ids not compared: a nullable, non-identity,
// non-generated column without default counts as DEFAULT NULL; character
// sets and collations compare ignoring ASCII case, everything else exactly.
bool column_def_eq(const ColumnDef& a, const ColumnDef& b);

// ---------------------------------------------------------------------------
// Name lookups and matching. The ones that are a step of a walk take the
// rest of the walk by reference and move it on.

// The position of the first column of the card (anything with `columns`
// whose elements have `name`) named `name`, ASCII case ignored.
template <class Card>
std::optional<size_t> find_column_index(const Card& card, std::string_view name) {
  for (size_t i = 0; i < card.columns.size(); ++i) {
    if (ascii_eq_ignore_case(card.columns[i].name, name)) return i;
  }
  return std::nullopt;
}

// True when some word equals `word` exactly.
template <class Words>
bool keyword_iter_contains(const Words& words, std::string_view word) {
  for (const auto& w : words) {
    if (std::string_view(w) == word) return true;
  }
  return false;
}

// True when a suggestion to `table` (exact) already pairs `first` with
// `second` (ASCII case ignored); an empty `second` matches on `first` alone.
bool table_has_fk_pair(std::span<const JoinSuggestion> suggestions, std::string_view table,
                       std::string_view first, std::string_view second);

// "FK a, b → other", "FK other.x → table" or "name match a, b".
std::string join_suggestion_text(const JoinSuggestion& suggestion);

// The next pair of same-name join columns of two tables, walking `a` (moved
// on past the column it yields). Columns are anything with `name` and `key`
// (the catalog's key marker, empty outside keys). "id" never pairs; a name
// without an id stem pairs only when both columns carry a key marker.
template <class Column>
std::optional<std::pair<std::string_view, std::string_view>> next_matching_column(
    std::span<const Column>& a, std::span<const Column> b);

// The next (candidate, shown text) of the completion after "qualifier.",
// walking `candidates` (moved on past what it yields).
std::optional<std::pair<std::string_view, std::string_view>> extend_matching_candidates(
    std::span<const std::string>& candidates, bool prefixed, std::string_view qualifier,
    std::string_view current_schema);

// The order of tables in the assistant's schema context: tables the
// question's words mention first, then the lower-cased names byte by byte.
// True when a comes before b; sort stably with it.
bool compare_context_tables(std::span<const std::string> words, std::string_view a,
                            std::string_view b);

// The next part of `text` cut at `separator` that is an unsigned 32-bit
// decimal (an optional '+', digits, at most 4294967295); other parts are
// passed over. `text` is moved on past the part returned; none at the end.
std::optional<uint32_t> split_version_part(std::string_view& text, char separator);

// The same, with white space around each part removed first ("10, 2").
std::optional<uint32_t> split_next_part(std::string_view& text, char separator);

// ---------------------------------------------------------------------------

namespace text_detail {
bool columns_pair(std::string_view a_name, std::string_view a_key, std::string_view b_key);
}

template <class Column>
std::optional<std::pair<std::string_view, std::string_view>> next_matching_column(
    std::span<const Column>& a, std::span<const Column> b) {
  while (!a.empty()) {
    const Column& ca = a.front();
    a = a.subspan(1);
    for (const Column& cb : b) {
      if (!ascii_eq_ignore_case(ca.name, cb.name)) continue;
      if (text_detail::columns_pair(ca.name, ca.key, cb.key)) {
        return std::pair<std::string_view, std::string_view>(ca.name, cb.name);
      }
      break;  // only the first partner of the name counts
    }
  }
  return std::nullopt;
}

// The shape YYYY-M[M]-D[D] (month at most 12, day at most 31); not a
// calendar test.
bool parse_ymd_date(std::string_view text);

}  // namespace quarn::core
