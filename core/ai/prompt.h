// The texts an assistant request sends, and the readers of its replies: the
// user message of each kind of request, the system prompt, the notice of what
// leaves the machine, the SQL block of a reply and the single-SELECT test.
// Pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/records/connection.h"

namespace quarn::core::ai {

struct SchemaContext;  // core/ai/context.h

// What the user asks.
struct AiRequest {
  enum class Kind { Ask, Explain, Fix, Optimize };
  Kind kind = Kind::Ask;
  std::string question;             // Ask
  std::string sql;                  // Explain, Fix, Optimize
  std::string error;                // Fix
  std::optional<std::string> plan;  // Optimize

  static AiRequest ask(std::string question);
  static AiRequest explain(std::string sql);
  static AiRequest fix(std::string sql, std::string error);
  static AiRequest optimize(std::string sql, std::optional<std::string> plan = std::nullopt);
};

// The user message sent to the provider.
std::string quick_action_prompt(const AiRequest& request);
// The text in which table names are looked for.
std::string ai_user_message(const AiRequest& request);

// The system prompt for the connection's dialect ("MySQL", "SQL Server",
// "PostgreSQL"); sample rows follow the schema when they are not blank.
std::string build_system_prompt(std::string_view dialect, std::string_view version,
                                std::string_view database, std::string_view schema_text,
                                const std::optional<std::string>& sample_rows);

// "Sends to <destination>: ..." with what goes and how much of the schema,
// the database named in the dialect's quotes.
std::string ai_context_summary(const AiRequest& request, const SchemaContext& context,
                               bool sample_rows, std::string_view destination,
                               Driver dialect = Driver::MySQL);

// The body of the first fenced block tagged for SQL (or untagged) that is not
// empty; an unclosed last block counts.
std::optional<std::string> extract_fenced_sql(std::string_view text);

// Exactly one statement, a read, beginning with SELECT, WITH or "(".
bool is_single_select(std::string_view text);

}  // namespace quarn::core::ai
