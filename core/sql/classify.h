// Statement classification without a parser: the text is cut into words
// (compared with their ASCII letters lower-cased) and keyword tables chosen by
// the first word say whether it reads, writes, changes schema or controls the
// session, whether a read-only connection may run it, and whether it is one
// of the forms that hit many rows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records/connection.h"

namespace quarn::core::sql {

// Stored as 0..4 in this order.
enum class StatementCategory { Read, Write, Schema, Control, Other };

struct StatementClass {
  std::string kind;                   // first word upper-cased, "BEGIN…END", or empty
  std::optional<std::string> reason;  // a form that hits many rows or drops something
  bool read_only_ok = false;
  StatementCategory category = StatementCategory::Other;

  bool operator==(const StatementClass&) const = default;
};

// Lower-cased (ASCII) words; ';', '(' and ')' are words of their own. With
// skip_quotes, '...', "..." and `...` sections are skipped; without it the
// quotes separate words and '#' and '@' are word characters.
std::vector<std::string> statement_words(std::string_view text, bool skip_quotes);

// The words of a SQL Server or PostgreSQL statement: comments removed and
// every quoted token (string, quoted identifier, dollar body) replaced by the
// word "_lit_".
std::vector<std::string> dialect_words(std::string_view text, Driver dialect);

// True when some word from the second on is a write keyword (drop, exec,
// insert, update, delete, ...).
bool mentions_write_keyword(const std::vector<std::string>& words);

// The MySQL rules (also used by the assistant and risk_warning_text). The
// contents of executable comments ("/*!50000 ... */", "/*M! ... */") count as
// the statement's words, since the server runs them.
StatementClass classify_statement(std::string_view text);

// The sentence of a statement that a read-only connection refuses: "Blocked: "
// and its kind (or, without words to name it, its first characters in
// quotes), then " isn't allowed on a read-only connection".
std::string read_only_refusal(const StatementClass& cls, std::string_view statement);

// The rules of the dialect.
StatementClass classify_statement_risk(std::string_view text, Driver dialect);

// The SQL Server or PostgreSQL rules applied to words as dialect_words gives
// them.
StatementClass classify_dialect_words(const std::vector<std::string>& words, Driver dialect);

// What a run needs to know of one statement, from one read of its text: its
// class under the dialect's rules (classify_statement_risk), whether it may
// hold a secret for the history to scrub (may_hold_secret), and, on MySQL,
// whether the server must be sent another text for its "--" comments.
struct StatementFacts {
  StatementClass cls;
  bool may_hold_secret = false;
  bool server_rewrite = false;

  bool operator==(const StatementFacts&) const = default;
};

// The facts of a statement as written. With server_rewrite, the class is
// that of the text the server gets (mysql_text_for_server).
StatementFacts statement_facts(std::string_view text, Driver dialect);

// The confirmation warning for a risky statement under the MySQL rules, or
// none.
std::optional<std::string> risk_warning_text(std::string_view text, bool safe_mode,
                                             bool production);

// The confirmation warning under the dialect's rules, or none.
std::optional<std::string> risk_warning_for_dialect(std::string_view text, bool safe_mode,
                                                    bool production, Driver dialect);

// The same for a statement already classified under the dialect's rules
// (classify_statement_risk of `text`).
std::optional<std::string> risk_warning_of_class(const StatementClass& cls, std::string_view text,
                                                 bool safe_mode, bool production, Driver dialect);

// "This will update 1 row, delete 3 rows on a Production connection.", or
// none when neither flag is set or nothing is counted.
std::optional<std::string> confirm_write_text(uint64_t updates, uint64_t inserts, uint64_t deletes,
                                              bool safe_mode, bool production);

// True when some word equals `word` exactly.
template <class Words>
bool keyword_iter_contains(const Words& words, std::string_view word) {
  for (const auto& w : words) {
    if (std::string_view(w) == word) return true;
  }
  return false;
}

}  // namespace quarn::core::sql
