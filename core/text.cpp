#include "core/text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "core/ai/context.h"
#include "core/backup/schedule_run.h"
#include "core/json.h"
#include "core/result.h"
#include "core/sql/params.h"

namespace quarn::core {

std::string_view trim_unicode(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const int64_t len = static_cast<int64_t>(s.size());
  int64_t first = -1;
  int64_t last_end = 0;
  int64_t i = 0;
  while (i < len) {
    const int64_t start = i;
    UChar32 c;
    U8_NEXT(p, i, len, c);
    if (c >= 0 && u_isUWhiteSpace(c)) continue;
    if (first < 0) first = start;
    last_end = i;
  }
  if (first < 0) return {};
  return s.substr(static_cast<size_t>(first), static_cast<size_t>(last_end - first));
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

namespace {

char ascii_lower_char(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

bool ascii_eq_ignore_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower_char(a[i]) != ascii_lower_char(b[i])) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Number texts.

namespace {

// x in plain decimal with exactly `decimals` digits after the point; glibc
// rounds the exact binary value, ties to even.
std::string fixed(double x, int decimals) {
  char buf[400];
  const int n = std::snprintf(buf, sizeof buf, "%.*f", decimals, x);
  if (n < 0) return {};
  return std::string(buf, std::min(static_cast<size_t>(n), sizeof buf - 1));
}

// The whole part of a non-negative double, saturated to the unsigned range.
uint64_t saturating_u64(double x) {
  if (!(x > 0)) return 0;
  if (x >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(x);
}

}  // namespace

std::string format_size(uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB"};
  double x = static_cast<double>(bytes) / 1024.0;
  size_t unit = 0;
  while (unit + 1 < std::size(kUnits) && x >= 1024.0) {
    x /= 1024.0;
    ++unit;
  }
  return fixed(x, x >= 100.0 ? 0 : 1) + " " + kUnits[unit];
}

std::string format_thousands(uint64_t n) {
  const std::string digits = std::to_string(n);
  std::string out;
  out.reserve(digits.size() + digits.size() / 3);
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

std::string format_count_compact(uint64_t n) {
  const double x = static_cast<double>(n);
  if (n <= 9'999) return format_thousands(n);
  if (n <= 999'999) return fixed(x / 1e3, 1) + "K";
  if (n <= 999'999'999) return fixed(x / 1e6, 1) + "M";
  return fixed(x / 1e9, 1) + "B";
}

std::string format_duration_ms(uint64_t seconds, uint32_t nanoseconds) {
  const double ms =
      (static_cast<double>(nanoseconds) / 1e9 + static_cast<double>(seconds)) * 1000.0;
  if (ms < 1.0) return fixed(ms * 1000.0, 0) + " \u00B5s";
  if (ms < 1000.0) return fixed(ms, 0) + " ms";
  if (ms < 60'000.0) return fixed(ms / 1000.0, 2) + " s";
  const uint64_t minutes = saturating_u64(ms / 60'000.0);
  const uint64_t secs = saturating_u64(ms / 1000.0) % 60;
  std::string out = std::to_string(minutes) + "m ";
  if (secs < 10) out.push_back('0');
  return out + std::to_string(secs) + "s";
}

std::string scheduled_backup_notice(const ScheduleRunOutcome& r) {
  const std::string head = "Scheduled backup \u201C" + r.schedule_name + "\u201D";
  switch (r.status) {
    case RunStatus::Succeeded: {
      std::string out = head + " finished";
      if (r.bytes) out += ", " + format_size(*r.bytes);
      if (r.removed > 0) {
        out += "; removed " + std::to_string(r.removed) + " old dump";
        if (r.removed != 1) out.push_back('s');
      }
      out.push_back('.');
      return out;
    }
    case RunStatus::Cancelled:
      return head + " was stopped.";
    case RunStatus::Running:
    case RunStatus::Failed:
    case RunStatus::Interrupted:
      break;
  }
  return head + " failed: " + r.message.value_or("unknown error");
}

// ---------------------------------------------------------------------------
// SQL texts.

std::string table_label(Driver dialect, std::string_view schema, std::string_view table) {
  std::string_view default_schema;
  switch (dialect) {
    case Driver::MySQL:
      return std::string(table);
    case Driver::SqlServer:
      default_schema = "dbo";
      break;
    case Driver::Postgres:
      default_schema = "public";
      break;
  }
  if (schema.empty() || ascii_eq_ignore_case(schema, default_schema)) return std::string(table);
  std::string out(schema);
  out.push_back('.');
  out.append(table);
  return out;
}

std::string select_rows_sql(Driver dialect, std::string_view columns, std::string_view table,
                            std::string_view extra, uint64_t limit) {
  std::string suffix;
  if (!extra.empty()) {
    suffix.push_back('\n');
    suffix.append(extra);
  }
  const std::string n = std::to_string(limit);
  std::string out;
  if (dialect == Driver::SqlServer) {
    out.append("SELECT TOP (").append(n).append(") ").append(columns);
    out.append("\nFROM ").append(table).append(suffix).append(";");
  } else {
    out.append("SELECT ").append(columns);
    out.append("\nFROM ").append(table).append(suffix);
    out.append("\nLIMIT ").append(n).append(";");
  }
  return out;
}

std::vector<std::string> explain_sql(Driver dialect, const ServerFlavor& flavor,
                                     std::string_view statement) {
  const std::string stmt(statement);
  switch (dialect) {
    case Driver::MySQL:
      // MariaDB and MySQL before 8.0.16 reject FORMAT=TREE.
      if (flavor.kind == FlavorKind::MySql && version_at_least(flavor, 8, 0, 16)) {
        return {"EXPLAIN FORMAT=TREE " + stmt, "EXPLAIN " + stmt};
      }
      return {"EXPLAIN " + stmt};
    case Driver::SqlServer:
      return {"SET SHOWPLAN_TEXT ON", stmt, "SET SHOWPLAN_TEXT OFF"};
    case Driver::Postgres:
      return {"EXPLAIN " + stmt};
  }
  return {"EXPLAIN " + stmt};
}

std::string remove_comments(std::string_view statement) {
  std::string out(statement);
  const size_t n = out.size();
  auto blank = [&](size_t i) {
    if (static_cast<unsigned char>(out[i]) < 0x80) out[i] = ' ';
  };
  size_t i = 0;
  while (i < n) {
    const char c = statement[i];
    if (c == '-' && i + 1 < n && statement[i + 1] == '-') {
      size_t j = i + 1;
      while (j < n && statement[j] != '\n') blank(j++);
      i = j;
    } else if (c == '/' && i + 1 < n && statement[i + 1] == '*') {
      size_t j = i + 1;
      // The '*' of the opening cannot also close it: "/*/" is still open.
      blank(j++);
      while (j < n && !(statement[j] == '*' && j + 1 < n && statement[j + 1] == '/')) blank(j++);
      i = j < n ? j + 2 : n;
    } else if (c == '\'' || c == '"' || c == '`') {
      size_t j = i + 1;
      while (j < n && statement[j] != c) {
        if (c != '`' && statement[j] == '\\' && j + 1 < n) blank(j++);
        blank(j++);
      }
      i = j < n ? j + 1 : n;
    } else {
      ++i;
    }
  }
  if (!json::valid_utf8(out)) return std::string(statement);
  return out;
}

std::vector<std::string> saved_query_parameters(std::string_view statement) {
  return sql::parameter_names(remove_comments(statement));
}

// ---------------------------------------------------------------------------
// Table definition parts.

ForeignKeyDef new_foreign_key(std::string name, std::vector<std::string> columns,
                              std::string ref_table, std::vector<std::string> ref_columns) {
  ForeignKeyDef fk;
  fk.id = next_object_id();
  fk.name = std::move(name);
  fk.columns = std::move(columns);
  fk.ref_table = std::move(ref_table);
  fk.ref_columns = std::move(ref_columns);
  fk.on_delete = "RESTRICT";
  fk.on_update = "RESTRICT";
  return fk;
}

namespace {

// None and Null give the same rows for a nullable column that nothing else
// fills.
ColumnDefault effective_default(const ColumnDef& c) {
  if (c.default_.kind == ColumnDefault::Kind::None && c.nullable && !c.auto_increment &&
      !c.generated) {
    return ColumnDefault::null();
  }
  return c.default_;
}

}  // namespace

bool column_def_eq(const ColumnDef& a, const ColumnDef& b) {
  if (a.type.unsigned_ != b.type.unsigned_ || a.type.zerofill != b.type.zerofill) return false;
  if (a.type.name != b.type.name) return false;
  if (a.type.length != b.type.length || a.type.scale != b.type.scale) return false;
  if (a.type.values != b.type.values) return false;
  if (a.nullable != b.nullable) return false;
  const ColumnDefault da = effective_default(a);
  const ColumnDefault db = effective_default(b);
  if (da.kind != db.kind) return false;
  if ((da.kind == ColumnDefault::Kind::Literal || da.kind == ColumnDefault::Kind::Expression) &&
      da.text != db.text) {
    return false;
  }
  if (a.auto_increment != b.auto_increment) return false;
  if (a.on_update_current_timestamp != b.on_update_current_timestamp) return false;
  if (!ascii_eq_ignore_case(a.charset, b.charset)) return false;
  if (!ascii_eq_ignore_case(a.collation, b.collation)) return false;
  if (a.comment != b.comment) return false;
  if (a.generated.has_value() != b.generated.has_value()) return false;
  if (a.generated && (a.generated->stored != b.generated->stored ||
                      a.generated->expression != b.generated->expression)) {
    return false;
  }
  return a.invisible == b.invisible;
}

// ---------------------------------------------------------------------------
// Name lookups and matching.

bool table_has_fk_pair(std::span<const JoinSuggestion> suggestions, std::string_view table,
                       std::string_view first, std::string_view second) {
  for (const JoinSuggestion& s : suggestions) {
    if (s.other_table != table) continue;
    for (const auto& [x, y] : s.pairs) {
      if (ascii_eq_ignore_case(x, first) && (second.empty() || ascii_eq_ignore_case(y, second))) {
        return true;
      }
    }
  }
  return false;
}

namespace {

std::string join_pair_side(const JoinSuggestion& s, bool first) {
  std::string out;
  for (const auto& [x, y] : s.pairs) {
    if (!out.empty()) out.append(", ");
    out.append(first ? x : y);
  }
  return out;
}

}  // namespace

std::string join_suggestion_text(const JoinSuggestion& s) {
  switch (s.source) {
    case SuggestionSource::OwnForeignKey:
      return "FK " + join_pair_side(s, true) + " \u2192 " + s.other_table;
    case SuggestionSource::OtherForeignKey:
      return "FK " + s.other_table + "." + join_pair_side(s, false) + " \u2192 " + s.table;
    case SuggestionSource::NameMatch:
      break;
  }
  return "name match " + join_pair_side(s, true);
}

namespace text_detail {

bool columns_pair(std::string_view a_name, std::string_view a_key, std::string_view b_key) {
  if (ascii_eq_ignore_case(a_name, "id")) return false;
  return fk_column_stem(a_name).has_value() || (!a_key.empty() && !b_key.empty());
}

}  // namespace text_detail

std::optional<std::pair<std::string_view, std::string_view>> extend_matching_candidates(
    std::span<const std::string>& candidates, bool prefixed, std::string_view qualifier,
    std::string_view current_schema) {
  const bool in_current = ascii_eq_ignore_case(current_schema, qualifier);
  while (!candidates.empty()) {
    const std::string_view c = candidates.front();
    candidates = candidates.subspan(1);
    if (!prefixed) {
      if (in_current) return std::pair(c, c);
      continue;
    }
    const size_t dot = c.find('.');
    if (dot != std::string_view::npos && dot != 0 && dot + 1 != c.size()) {
      if (ascii_eq_ignore_case(c.substr(0, dot), qualifier)) return std::pair(c, c.substr(dot + 1));
    } else if (in_current) {
      return std::pair(c, c);
    }
  }
  return std::nullopt;
}

bool compare_context_tables(std::span<const std::string> words, std::string_view a,
                            std::string_view b) {
  return ai::mentions_name(words, a) < ai::mentions_name(words, b);
}

namespace {

std::optional<uint32_t> parse_u32_part(std::string_view part) {
  if (!part.empty() && part.front() == '+') part.remove_prefix(1);
  if (part.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    if (v > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  }
  return static_cast<uint32_t>(v);
}

std::optional<uint32_t> next_number_part(std::string_view& text, char separator, bool trim) {
  while (!text.empty()) {
    const size_t cut = text.find(separator);
    std::string_view part = text.substr(0, cut);
    text = cut == std::string_view::npos ? std::string_view() : text.substr(cut + 1);
    if (trim) part = trim_unicode(part);
    if (auto v = parse_u32_part(part)) return v;
  }
  return std::nullopt;
}

}  // namespace

std::optional<uint32_t> split_version_part(std::string_view& text, char separator) {
  return next_number_part(text, separator, false);
}

std::optional<uint32_t> split_next_part(std::string_view& text, char separator) {
  return next_number_part(text, separator, true);
}

namespace {

bool ymd_digits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

unsigned ymd_number(std::string_view s) {
  unsigned v = 0;
  for (char c : s) v = v * 10 + static_cast<unsigned>(c - '0');
  return v;
}

}  // namespace

bool parse_ymd_date(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t dash = text.find('-', start);
    parts.push_back(text.substr(start, dash == std::string_view::npos ? dash : dash - start));
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  if (parts.size() != 3) return false;
  if (parts[0].size() != 4 || !ymd_digits(parts[0])) return false;
  for (size_t i = 1; i < 3; ++i) {
    if (parts[i].empty() || parts[i].size() > 2 || !ymd_digits(parts[i])) return false;
  }
  return ymd_number(parts[1]) <= 12 && ymd_number(parts[2]) <= 31;
}

}  // namespace quarn::core
