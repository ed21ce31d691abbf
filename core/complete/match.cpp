#include "core/complete/match.h"

#include <unicode/utf8.h>

#include <algorithm>

#include "core/complete/chars.h"
#include "core/complete/keywords.h"
#include "core/sql/quote.h"
#include "core/text.h"

namespace quarn::core::complete {

namespace {

thread_local Driver tl_dialect = Driver::MySQL;

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_separator(char c) { return c == ' ' || c == '.' || c == '_'; }

// Whether the lower-cased name starts with `typed` at `at`.
bool lower_has_at(std::string_view name, size_t at, std::string_view typed) {
  if (name.size() - at < typed.size()) return false;
  for (size_t i = 0; i < typed.size(); ++i) {
    if (lower(name[at + i]) != typed[i]) return false;
  }
  return true;
}

int32_t len32(std::string_view s) {
  return static_cast<int32_t>(std::min<size_t>(s.size(), 1u << 30));
}

}  // namespace

Driver completion_dialect() { return tl_dialect; }
void set_completion_dialect(Driver dialect) { tl_dialect = dialect; }

MatchResult completion_match_score(std::string_view name, std::string_view typed) {
  if (typed.empty()) return {true, 0};
  const int32_t len = len32(name);
  if (lower_has_at(name, 0, typed)) {
    if (name.size() == typed.size()) return {true, 1200};
    return {true, 1000 - std::min<int32_t>(len - len32(typed), 200)};
  }
  // Word starts after the first separator.
  const size_t first = std::find_if(name.begin(), name.end(), is_separator) - name.begin();
  if (first < name.size()) {
    size_t seg = first + 1;
    while (seg <= name.size()) {
      size_t end = seg;
      while (end < name.size() && !is_separator(name[end])) ++end;
      if (end - seg >= typed.size() && lower_has_at(name, seg, typed)) return {true, 700 - len};
      seg = end + 1;
    }
  }
  // Anywhere.
  for (size_t at = 1; at + typed.size() <= name.size(); ++at) {
    if (lower_has_at(name, at, typed)) return {true, 500 - len};
  }
  // The typed characters in order, counting what is passed over.
  const auto* n = reinterpret_cast<const uint8_t*>(name.data());
  const auto* t = reinterpret_cast<const uint8_t*>(typed.data());
  const int32_t nn = len, tn = len32(typed);
  int32_t ni = 0, ti = 0, gaps = 0;
  while (ti < tn) {
    UChar32 want;
    U8_NEXT(t, ti, tn, want);
    bool found = false;
    while (ni < nn) {
      UChar32 have;
      U8_NEXT(n, ni, nn, have);
      if (have >= 'A' && have <= 'Z') have += 'a' - 'A';
      if (have == want) {
        found = true;
        break;
      }
      ++gaps;
    }
    if (!found) return {false, 0};
  }
  return {true, 300 - std::min<int32_t>(gaps, 250)};
}

void push_scored_candidate(std::vector<CompletionCandidate>& list, std::string label,
                           std::string insert_text, uint8_t kind, std::string detail, int32_t base,
                           std::string_view typed) {
  const MatchResult m = completion_match_score(label, typed);
  if (!m.matched) return;
  list.push_back(CompletionCandidate{std::move(label), std::move(insert_text), std::move(detail),
                                     base + m.score, kind});
}

void match_completion_candidate(std::string_view written, std::string_view typed,
                                std::string_view label, std::string detail, int32_t base,
                                std::vector<CompletionCandidate>& list) {
  if (written.find(ascii_lower(label)) != std::string_view::npos) return;
  const MatchResult m = completion_match_score(label, typed);
  if (!m.matched) return;
  list.push_back(CompletionCandidate{std::string(label), std::string(label), std::move(detail),
                                     base + m.score, 0});
}

std::string quote_ident_if_needed(Driver dialect, std::string_view name) {
  bool quote = false;
  for (char c : name) {
    if (!is_ascii_alnum(static_cast<unsigned char>(c)) && c != '_') {
      quote = true;
      break;
    }
  }
  if (!quote && !name.empty() && is_ascii_digit(static_cast<unsigned char>(name[0]))) quote = true;
  if (!quote && is_dialect_keyword(completion_dialect(), name)) quote = true;
  return quote ? sql::quote_ident_dialect(dialect, name) : std::string(name);
}

std::string quote_dotted_parts(bool split, Driver dialect, std::string_view name) {
  if (!split) return quote_ident_if_needed(dialect, name);
  // A table's label: its parts as the label reads, a quoted one whole.
  const sql::SchemaName parts = sql::split_schema_name(dialect, name);
  if (!parts.schema) return quote_ident_if_needed(dialect, parts.name);
  return quote_ident_if_needed(dialect, *parts.schema) + "." +
         quote_ident_if_needed(dialect, parts.name);
}

}  // namespace quarn::core::complete
