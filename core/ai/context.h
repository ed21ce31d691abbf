// What the assistant is told about the schema of the current database: the
// schema text within a byte budget, the tables a question mentions, the
// schema with row estimates as read from the server, and the EXPLAIN check
// of a drafted SELECT.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/expected.h"
#include "core/result.h"
#include "core/session/catalog.h"
#include "core/session/session.h"

namespace quarn::core::ai {

// The ordering key of a table in the schema context: tables the question
// mentions first, then by the lower-cased name, byte by byte.
struct MentionKey {
  bool not_mentioned = true;
  std::string name;  // lower-cased

  auto operator<=>(const MentionKey&) const = default;
};

// A word mentions the table when it equals the lower-cased name, or that name
// without one final "s", or has at least four bytes and begins the name.
// `words` are the question's words, already lower-cased.
MentionKey mentions_name(std::span<const std::string> words, std::string_view table);

// The words of a mention text: pieces between characters that are neither
// letters, digits nor "_", at least 2 bytes long, lower-cased.
std::vector<std::string> mention_words(std::string_view text);

using RowEstimates = std::unordered_map<std::string, uint64_t>;
// The names among a schema's tables that are views.
using ViewNames = std::unordered_set<std::string>;

// The schema text of a prompt and its counts.
struct SchemaContext {
  std::string text;
  std::string database;
  uint64_t tables_full = 0;  // views are not counted here
  uint64_t views_full = 0;
  uint64_t columns_full = 0;
  uint64_t tables_by_name_only = 0;
  uint64_t length = 0;
};

inline constexpr size_t kSchemaBudget = 24000;

// One line per table, the mentioned ones first, while the text stays within
// `budget` bytes; the tables that did not fit are named on a last line.
SchemaContext build_schema_context(const session::SchemaInfo& schema, const RowEstimates& rows,
                                   std::string_view mention, size_t budget,
                                   const ViewNames& views = ViewNames{});

// The tables with columns whose name (or that name without a final "s")
// is a word of the text, sorted by their bytes.
std::vector<std::string> mentioned_tables(const session::SchemaInfo& schema,
                                          std::string_view mention);

// The schema of the current database as the assistant reads it.
struct AiSchema {
  session::SchemaInfoPtr schema;
  RowEstimates row_estimates;  // empty when the object listing failed
  ViewNames views;             // likewise
};

// The columns, keys and row estimates of `database`. Blocking.
Expected<AiSchema> load_ai_schema(const session::Session& session, const std::string& database);

// Polls the run's done flag every 15 ms; false when `limit` passed first.
// Blocking.
bool wait_for_run(std::chrono::nanoseconds limit, const RunState& run);

// The server's plan of one SELECT, on a session of its own opened on
// `database`, inside a read-only transaction that is rolled back; never
// executed. `tree` asks MySQL 8.0.16 and later for the tree form. Blocking.
Expected<std::string> explain_check(const session::Session& session, const std::string& database,
                                    std::string_view statement, bool tree);

}  // namespace quarn::core::ai

namespace quarn::core {

// The order of tables in the assistant's schema context: tables the
// question's words mention first, then the lower-cased names byte by byte.
// True when a comes before b; sort stably with it.
bool compare_context_tables(std::span<const std::string> words, std::string_view a,
                            std::string_view b);

}  // namespace quarn::core
