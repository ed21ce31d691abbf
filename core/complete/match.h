// Whether an offered name matches the typed word and how high it ranks, the
// record every offer is collected in, the quoting of inserted names, and the
// completion dialect of the calling thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/records/connection.h"

namespace quarn::core::complete {

// The dialect completion works in on this thread. The editor's provider sets
// it around each call (CompletionDialectScope); nothing else writes it.
Driver completion_dialect();
void set_completion_dialect(Driver dialect);

// Sets the thread's completion dialect and puts the previous one back.
class CompletionDialectScope {
 public:
  explicit CompletionDialectScope(Driver dialect) : previous_(completion_dialect()) {
    set_completion_dialect(dialect);
  }
  ~CompletionDialectScope() { set_completion_dialect(previous_); }
  CompletionDialectScope(const CompletionDialectScope&) = delete;
  CompletionDialectScope& operator=(const CompletionDialectScope&) = delete;

 private:
  Driver previous_;
};

struct CompletionCandidate {
  std::string label;        // shown, and what was scored
  std::string insert_text;  // replaces the typed word
  std::string detail;       // beside the label; empty for none
  int32_t score = 0;
  uint8_t kind = 0;  // a CompletionKind

  bool operator==(const CompletionCandidate&) const = default;
};

struct MatchResult {
  bool matched = false;
  int32_t score = 0;  // meaningless unless matched

  bool operator==(const MatchResult&) const = default;
};

// `typed` is already ASCII-lower-cased. Exact 1200; prefix 800..999
// (shorter names higher); start of a word after " ", "." or "_" 700 - len;
// substring 500 - len; characters in order 50..300 by the gaps; else none.
MatchResult completion_match_score(std::string_view name, std::string_view typed);

// Appends an offer with score base + match when the label matches.
void push_scored_candidate(std::vector<CompletionCandidate>& list, std::string label,
                           std::string insert_text, uint8_t kind, std::string detail, int32_t base,
                           std::string_view typed);

// A join snippet or ON condition, unless `written` (ASCII-lower-cased) already
// holds it: kind 0, inserted as labelled.
void match_completion_candidate(std::string_view written, std::string_view typed,
                                std::string_view label, std::string detail, int32_t base,
                                std::vector<CompletionCandidate>& list);

// The name as inserted: quoted for the dialect when it holds anything but
// ASCII letters, digits and "_", starts with a digit, or is a keyword of the
// completion dialect.
std::string quote_ident_if_needed(Driver dialect, std::string_view name);

// With `split`, a table label (sql::split_schema_name) is quoted part by
// part; otherwise, or when it is one part, as one name.
std::string quote_dotted_parts(bool split, Driver dialect, std::string_view name);

}  // namespace quarn::core::complete
