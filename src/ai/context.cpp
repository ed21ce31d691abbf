/*
 * Gathers what one assistant request needs from the database and turns it into a system prompt and
 * a notice for the user. ai_context_blocking reads the schema, adds a plan to an Optimize request,
 * then makes the request's message, which serves as the mention text for choosing schema detail
 * and sample rows. Only a failed schema read fails the step; a plan or rows that can't be had are
 * left out. The task functions run this work on the database runtime with arguments moved into the
 * job.
 */
#include "src/ai/context.h"

#include <algorithm>

#include "core/dialect.h"
#include "core/page.h"
#include "core/result.h"
#include "core/sql/quote.h"
#include "core/text.h"

namespace quarn::ai {

namespace ai = core::ai;
using core::session::Session;
using core::session::SessionPtr;

namespace {

// The first `max` characters of a UTF-8 text.
std::string first_chars(std::string_view text, size_t max) {
  size_t i = 0;
  size_t count = 0;
  while (i < text.size() && count < max) {
    // Steps over one lead byte, and the loop below over its continuation bytes (10xxxxxx), so a
    // cut never splits a character: with `max` 1, a two-byte "é" is kept whole.
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    ++count;
  }
  return std::string(text.substr(0, i));
}

// The outcome a page load is read from: the last with columns, else the last.
core::OutcomePtr chosen_outcome(const core::RunState& run) {
  const auto all = core::outcomes_snapshot(run);
  // Searched from the back, skipping null entries. The fallback below may itself be null, so the
  // caller tests the pointer.
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    if (*it && !(*it)->columns.empty()) return *it;
  }
  return all.empty() ? nullptr : all.back();
}

}  // namespace

std::string_view dialect_label(core::Driver driver) { return core::dialect(driver).label; }

std::string version_without_label(std::string_view version, std::string_view label) {
  // An empty label would match at each turn and never end the loop, hence the first test. "MySQL
  // 8.0" with the label "MySQL" leaves "8.0" after the trim.
  while (!label.empty() && version.substr(0, label.size()) == label) {
    version.remove_prefix(label.size());
  }
  return std::string(core::trim_unicode(version));
}

// `for_database` stays empty here; the panel fills it in, since it knows which database the read
// was started for.
SchemaSummary summary_of(const ai::SchemaContext& context) {
  SchemaSummary s;
  s.database = context.database;
  s.tables_full = context.tables_full;
  s.views_full = context.views_full;
  s.columns_full = context.columns_full;
  s.tables_by_name_only = context.tables_by_name_only;
  s.length = context.length;
  return s;
}

std::string sample_rows_text(const Session& session, const std::string& database,
                             const core::session::SchemaInfo& schema, std::string_view mention,
                             std::chrono::nanoseconds limit) {
  std::vector<std::string> tables = ai::mentioned_tables(schema, mention);
  // The tables are loaded one after another, each with its own limit, so four slow ones can hold
  // this step for about 40 seconds at the default.
  if (tables.size() > 4) tables.resize(4);
  std::string out;
  for (const std::string& table : tables) {
    core::TablePageSpec page;
    page.limit = 3;
    const core::RunStatePtr run = core::session::spawn_table_page_load(
        session.core, core::sql::table_ref_of_label(session.driver(), database, table), page);
    if (!ai::wait_for_run(limit, *run)) {
      // Nobody reads these rows any more: the server stops the query too.
      (void)core::request_run_stop(*run);
      continue;
    }
    const core::OutcomePtr o = chosen_outcome(*run);
    // A table whose load failed is passed over, and the remaining ones are still tried.
    if (!o || core::outcome_error(*o)) continue;
    const uint64_t rows = core::outcome_row_count(*o);
    if (rows == 0) continue;
    out += table + ":\n";
    for (uint64_t r = 0; r < std::min<uint64_t>(3, rows); ++r) {
      std::string line = "  ";
      for (size_t c = 0; c < o->columns.size(); ++c) {
        if (c > 0) line += ", ";
        line += o->columns[c].name + "=";
        if (auto v = core::outcome_cell_text(*o, r, c)) {
          // Cut first, then line feeds become spaces, so that one row stays one line of the
          // prompt. An empty value leaves "name=", which differs from "name=NULL".
          std::string cut = first_chars(*v, 80);
          std::replace(cut.begin(), cut.end(), '\n', ' ');
          line += cut;
        } else {
          line += "NULL";
        }
      }
      out += line + "\n";
    }
  }
  return out;
}

core::Expected<RequestContext> ai_context_blocking(const SessionPtr& session,
                                                   const std::string& database,
                                                   ai::AiRequest request, bool samples,
                                                   const std::string& host) {
  auto schema = ai::load_ai_schema(*session, database);
  if (!schema) return core::Failure{schema.error()};
  if (request.kind == ai::AiRequest::Kind::Optimize && !request.plan) {
    auto plan = ai::explain_check(*session, database, request.sql, true);
    // A second try with the flag off when the first fails. If both fail, the request goes on
    // without a plan.
    if (!plan) plan = ai::explain_check(*session, database, request.sql, false);
    if (plan) request.plan = *plan;
  }
  // Made after the plan is stored, so that the message is built from the request as it will be
  // sent.
  const std::string mention = ai::ai_user_message(request);
  ai::SchemaContext context = ai::build_schema_context(*schema->schema, schema->row_estimates,
                                                       mention, ai::kSchemaBudget, schema->views);
  std::optional<std::string> rows;
  if (samples) {
    std::string text = sample_rows_text(*session, database, *schema->schema, mention);
    // Blank text counts as no rows, so the prompt and the notice agree on whether rows are sent
    // even when samples were asked for and none came back.
    if (!core::trim_unicode(text).empty()) rows = std::move(text);
  }
  const std::string_view label = dialect_label(session->driver());
  const std::string version = version_without_label(session->core->server_version, label);
  RequestContext out;
  out.system_prompt = ai::build_system_prompt(label, version, database, context.text, rows);
  // The prompt is built from this text already; the notice and the summary are made without it.
  context.text.clear();
  out.notice = ai::ai_context_summary(request, context, rows.has_value(), host, session->driver());
  out.summary = summary_of(context);
  // Moved last, because the notice above still reads the request.
  out.request = std::move(request);
  return out;
}

core::Task<core::Expected<RequestContext>> ai_context_task(SessionPtr session, std::string database,
                                                           ai::AiRequest request, bool samples,
                                                           std::string host) {
  return core::db_runtime().spawn_blocking(
      [session = std::move(session), database = std::move(database), request = std::move(request),
       samples, host = std::move(host)] {
        // The lambda is not mutable, so its captures are const here and `request` is copied into
        // the by-value parameter.
        return ai_context_blocking(session, database, request, samples, host);
      });
}

core::Task<core::Expected<ai::AiSchema>> ai_schema_task(SessionPtr session, std::string database) {
  return core::db_runtime().spawn_blocking(
      [session = std::move(session), database = std::move(database)] {
        return ai::load_ai_schema(*session, database);
      });
}

core::Task<core::Expected<std::string>> ai_explain_check_task(SessionPtr session,
                                                              std::string database,
                                                              std::string sql) {
  return core::db_runtime().spawn_blocking(
      [session = std::move(session), database = std::move(database), sql = std::move(sql)] {
        return ai::explain_check(*session, database, sql, false);
      });
}

}  // namespace quarn::ai
