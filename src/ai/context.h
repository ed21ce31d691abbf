// The assistant panel's work on the database runtime: the context of one
// request (schema, plan, sample rows, system prompt and notice), the schema
// summary read when the panel opens, and the EXPLAIN check of a draft. Each
// task owns copies of what it is given and hands back one value.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/ai/context.h"
#include "core/ai/prompt.h"
#include "core/expected.h"
#include "core/runtime.h"
#include "core/session/session.h"

namespace quarn::ai {

// What the panel keeps of a schema read: the counts of its schema context.
struct SchemaSummary {
  std::string for_database;  // the tab database the read was started for
  std::string database;
  uint64_t tables_full = 0;
  uint64_t views_full = 0;
  uint64_t columns_full = 0;
  uint64_t tables_by_name_only = 0;
  uint64_t length = 0;
};

// What the context step hands back.
struct RequestContext {
  core::ai::AiRequest request;  // an Optimize request carries the plan it got here
  std::string system_prompt;
  SchemaSummary summary;  // without for_database
  std::string notice;
};

inline constexpr std::chrono::seconds kSampleRowsLimit{10};

// The sample rows of the tables `mention` names: at most 4 tables, 3 rows
// each, values cut to 80 characters. A table whose rows take longer than
// `limit` adds nothing, and its query is stopped on the server. Blocking.
std::string sample_rows_text(const core::session::Session& session, const std::string& database,
                             const core::session::SchemaInfo& schema, std::string_view mention,
                             std::chrono::nanoseconds limit = kSampleRowsLimit);

// The dialect's name, and the server's version text without it.
std::string_view dialect_label(core::Driver driver);
std::string version_without_label(std::string_view version, std::string_view label);

// The summary of a schema as the panel shows it.
SchemaSummary summary_of(const core::ai::SchemaContext& context);

// The context step. Blocking.
core::Expected<RequestContext> ai_context_blocking(const core::session::SessionPtr& session,
                                                   const std::string& database,
                                                   core::ai::AiRequest request, bool samples,
                                                   const std::string& host);

core::Task<core::Expected<RequestContext>> ai_context_task(core::session::SessionPtr session,
                                                           std::string database,
                                                           core::ai::AiRequest request,
                                                           bool samples, std::string host);
core::Task<core::Expected<core::ai::AiSchema>> ai_schema_task(core::session::SessionPtr session,
                                                              std::string database);
core::Task<core::Expected<std::string>> ai_explain_check_task(core::session::SessionPtr session,
                                                              std::string database,
                                                              std::string sql);

}  // namespace quarn::ai
