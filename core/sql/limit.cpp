#include "core/sql/limit.h"

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "core/sql/classify.h"
#include "core/sql/scan.h"
#include "core/text.h"

namespace quarn::core::sql {

namespace {

std::string_view trimmed_statement(std::string_view s) {
  return trim_unicode_end(trim_trailing_semicolons(trim_unicode_end(s)));
}

// True when one of the words stands outside every parenthesis.
bool top_level_holds(const std::vector<std::string>& words,
                     std::initializer_list<std::string_view> blockers) {
  long depth = 0;
  for (const std::string& w : words) {
    if (w == "(") {
      ++depth;
    } else if (w == ")") {
      --depth;
    } else if (depth == 0 && std::find(blockers.begin(), blockers.end(), w) != blockers.end()) {
      return true;
    }
  }
  return false;
}

// A trailing line comment ends at the line feed, so the LIMIT goes on its own line.
std::string with_limit(std::string_view statement, uint64_t cap) {
  std::string out(trimmed_statement(statement));
  out += "\nLIMIT ";
  out += std::to_string(cap);
  return out;
}

bool is_ident_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool word_at(std::string_view text, std::size_t at, std::string_view word) {
  if (text.compare(at, word.size(), word) != 0) return false;
  const std::size_t after = at + word.size();
  return after >= text.size() || !is_ident_byte(text[after]);
}

std::optional<std::string> sqlserver_row_limit(std::string_view statement, uint64_t cap) {
  const std::vector<std::string> words = dialect_words(statement, Driver::SqlServer);
  if (words.empty() || words[0] != "select") return std::nullopt;
  if (top_level_holds(words, {"top", "into", "fetch", "union", "offset", "except", "intersect"})) {
    return std::nullopt;
  }
  std::string mask = sql::mask_sql(statement, Driver::SqlServer);
  for (char& c : mask) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const std::size_t select = mask.find("select");
  if (select == std::string::npos) return std::nullopt;
  const std::size_t p = select + 6;
  const std::string_view after = std::string_view(mask).substr(p);
  const std::size_t q = p + (after.size() - trim_unicode_start(after).size());
  std::size_t insert_at = p;
  if (word_at(mask, q, "distinct")) {
    insert_at = q + 8;
  } else if (word_at(mask, q, "all")) {
    insert_at = q + 3;
  }
  const std::string_view trimmed = trimmed_statement(statement);
  if (insert_at > trimmed.size()) return std::nullopt;
  std::string out(trimmed.substr(0, insert_at));
  out += " TOP (";
  out += std::to_string(cap);
  out += ")";
  out += trimmed.substr(insert_at);
  return out;
}

std::optional<std::string> postgres_row_limit(std::string_view statement, uint64_t cap) {
  const std::vector<std::string> words = dialect_words(statement, Driver::Postgres);
  if (words.empty() || words[0] != "select") return std::nullopt;
  if (top_level_holds(words, {"for", "into", "limit", "fetch"})) return std::nullopt;
  return with_limit(statement, cap);
}

}  // namespace

std::string_view trim_trailing_semicolons(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0 && text[end - 1] == ';') --end;
  return text.substr(0, end);
}

std::optional<std::string> mysql_row_limit(std::string_view statement, uint64_t cap) {
  const std::vector<std::string> words =
      statement_words(sql::strip_sql_comments(statement, sql::kMySqlScanFlags), true);
  if (words.empty() || words[0] != "select") return std::nullopt;
  if (top_level_holds(words, {"for", "limit", "procedure", "into", "lock"})) return std::nullopt;
  return with_limit(statement, cap);
}

std::optional<std::string> apply_row_limit(std::string_view statement, uint64_t cap,
                                           Driver dialect) {
  switch (dialect) {
    case Driver::MySQL:
      return mysql_row_limit(statement, cap);
    case Driver::SqlServer:
      return sqlserver_row_limit(statement, cap);
    case Driver::Postgres:
      return postgres_row_limit(statement, cap);
  }
  return std::nullopt;
}

}  // namespace quarn::core::sql
