/*
 * Builds the texts sent to the assistant and reads SQL back out of its replies. An AiRequest made
 * by one of the factories carries a kind, and that kind selects the wording in
 * quick_action_prompt, the raw text in ai_user_message and the description in ai_context_summary.
 * build_system_prompt frames the schema text made by build_schema_context with instructions for
 * the dialect. extract_fenced_sql picks a query from a reply, and is_single_select is the gate
 * explain_check uses before it contacts a server.
 */
#include "core/ai/prompt.h"

#include "core/ai/context.h"
#include "core/dialect.h"
#include "core/result.h"
#include "core/sql/classify.h"
#include "core/sql/split.h"
#include "core/text.h"

namespace quarn::core::ai {

// Each factory fills just the fields that the switches below read for its kind; the others keep
// their defaults.
AiRequest AiRequest::ask(std::string question) {
  AiRequest r;
  r.kind = Kind::Ask;
  r.question = std::move(question);
  return r;
}

AiRequest AiRequest::explain(std::string sql) {
  AiRequest r;
  r.kind = Kind::Explain;
  r.sql = std::move(sql);
  return r;
}

AiRequest AiRequest::fix(std::string sql, std::string error) {
  AiRequest r;
  r.kind = Kind::Fix;
  r.sql = std::move(sql);
  r.error = std::move(error);
  return r;
}

AiRequest AiRequest::optimize(std::string sql, std::optional<std::string> plan) {
  AiRequest r;
  r.kind = Kind::Optimize;
  r.sql = std::move(sql);
  r.plan = std::move(plan);
  return r;
}

std::string quick_action_prompt(const AiRequest& r) {
  switch (r.kind) {
    case AiRequest::Kind::Ask:
      return "Write a query for: " + r.question;
    case AiRequest::Kind::Explain:
      return "Explain what this query does, step by step, in a few short bullet points. Mention "
             "any performance concerns.\n```sql\n" +
             r.sql + "\n```";
    case AiRequest::Kind::Fix:
      return "This query failed. Fix it and briefly say what was wrong.\nError: " + r.error +
             "\n```sql\n" + r.sql + "\n```";
    case AiRequest::Kind::Optimize:
      // A plan that is present but empty still takes the second wording; only an absent one asks
      // for general advice. This test is also what makes the dereference of r.plan below valid.
      if (!r.plan) {
        return "Suggest how to make this query faster (rewrites and indexes), then give the "
               "improved query in one ```sql block.\n```sql\n" +
               r.sql + "\n```";
      }
      return "Here is a query and the server's EXPLAIN output (plan only, no rows). Explain in a "
             "few short bullets why it is slow (or why it's fine), then give concrete fixes: "
             "CREATE INDEX statements and/or a rewritten query in one ```sql block.\n```sql\n" +
             r.sql + "\n```\nPlan:\n```\n" + *r.plan + "\n```";
  }
  // Reached only by a value outside the enum. A new kind needs its own case here and in
  // ai_user_message, or it yields an empty text.
  return {};
}

// Gives the user's own input without the instructions of quick_action_prompt. The space keeps the
// last word of the SQL and the first of the error or plan from running into one; without a plan
// the text just ends in that space.
std::string ai_user_message(const AiRequest& r) {
  switch (r.kind) {
    case AiRequest::Kind::Ask:
      return r.question;
    case AiRequest::Kind::Explain:
      return r.sql;
    case AiRequest::Kind::Fix:
      return r.sql + " " + r.error;
    case AiRequest::Kind::Optimize:
      return r.sql + " " + r.plan.value_or("");
  }
  return {};
}

std::string build_system_prompt(std::string_view dialect, std::string_view version,
                                std::string_view database, std::string_view schema_text,
                                const std::optional<std::string>& sample_rows) {
  // Without a version the provider is told so, rather than a guess that
  // fits one dialect only.
  const std::string_view v = version.empty() ? std::string_view("(unknown version)") : version;
  const std::string_view db = database.empty() ? std::string_view("(none)") : database;
  // Compared with the display name exactly, so any other spelling gets LIMIT.
  const std::string_view limit = dialect == "SQL Server" ? "TOP (n)" : "LIMIT";
  std::string out;
  // The 900 is only a size hint for the fixed text; a longer result grows as usual.
  out.reserve(900 + schema_text.size());
  out += "You are a senior ";
  out += dialect;
  out += " engineer inside Quarn, a database client. Target server: ";
  out += dialect;
  out += " ";
  out += v;
  out += ". Current database: ";
  out += db;
  out += ".\n\nWrite correct, efficient ";
  out += dialect;
  out +=
      " for this exact schema. Use only tables and columns that exist below; if the request "
      "needs something missing, say so briefly instead of inventing it. Prefer explicit JOINs on "
      "the listed foreign keys, add a ";
  out += limit;
  out +=
      " to exploratory SELECTs, and never write statements that modify data or schema unless "
      "explicitly asked. Put SQL in a single ```sql fenced block. Keep any explanation short and "
      "plain. The user reviews and runs the SQL themselves.\n\nSchema:\n";
  out += schema_text;
  // Sample rows of nothing but white space count as absent, so the heading never stands without
  // content.
  if (sample_rows && !trim_unicode(*sample_rows).empty()) {
    out += "\nSample rows (a few per table, shared by the user for this request only):\n";
    out += *sample_rows;
  }
  return out;
}

std::string ai_context_summary(const AiRequest& r, const SchemaContext& context, bool sample_rows,
                               std::string_view destination, Driver dialect) {
  std::string what;
  switch (r.kind) {
    case AiRequest::Kind::Ask:
      what = "your question";
      break;
    case AiRequest::Kind::Explain:
      what = "the query";
      break;
    case AiRequest::Kind::Fix:
      what = "the query and its error";
      break;
    case AiRequest::Kind::Optimize:
      what = r.plan ? "the query and its EXPLAIN plan" : "the query";
      break;
  }
  // The qualified core::dialect is needed because the parameter `dialect` hides the function of
  // that name.
  const std::string where = context.database.empty()
                                ? std::string("the current database")
                                : core::dialect(dialect).quote(context.database);
  const std::string more =
      context.tables_by_name_only != 0
          ? "; " + std::to_string(context.tables_by_name_only) + " more by name only"
          : std::string();
  // With 12 tables, no views, 80 columns and 3 omitted tables, the part in parentheses reads "12
  // tables, 80 columns: names, types, keys; 3 more by name only". Views appear only when there are
  // some, whereas a table count of 0 is still shown.
  std::string line = "Sends to " + std::string(destination) + ": " + what + " + schema of " +
                     where + " (" + std::to_string(context.tables_full) + " " +
                     std::string(count_noun(context.tables_full, "table", "tables")) + ", " +
                     (context.views_full != 0
                          ? std::to_string(context.views_full) + " " +
                                std::string(count_noun(context.views_full, "view", "views")) + ", "
                          : std::string()) +
                     std::to_string(context.columns_full) + " " +
                     std::string(count_noun(context.columns_full, "column", "columns")) +
                     ": names, types, keys" + more + ").";
  // `sample_rows` only selects the wording here. The 3 is part of the text and must match the
  // number of rows the caller really sends.
  line += sample_rows ? " Includes up to 3 sample rows per mentioned table." : " No row data.";
  return line;
}

// Returns the first block that has an accepted tag and a body that is not blank. In a reply with a
// json block followed by a sql block holding SELECT 1, the first is passed over and "SELECT 1" is
// returned.
std::optional<std::string> extract_fenced_sql(std::string_view text) {
  size_t pos = 0;
  while (true) {
    const size_t open = text.find("```", pos);
    if (open == std::string_view::npos) return std::nullopt;
    const size_t tag_start = open + 3;
    const size_t line_end = text.find('\n', tag_start);
    // A fence whose line never ends has no body, and nothing can follow it.
    if (line_end == std::string_view::npos) return std::nullopt;
    const std::string tag =
        unicode_lower(trim_unicode(text.substr(tag_start, line_end - tag_start)));
    const size_t body_start = line_end + 1;
    const size_t close = text.find("```", body_start);
    // Without a closing fence the body runs to the end of the text, so a reply that was cut off
    // still gives what had arrived.
    const std::string_view body = trim_unicode(text.substr(
        body_start, close == std::string_view::npos ? std::string_view::npos : close - body_start));
    if ((tag.empty() || tag == "sql" || tag == "tsql" || tag == "mysql") && !body.empty()) {
      return std::string(body);
    }
    if (close == std::string_view::npos) return std::nullopt;
    // Continues behind the closing fence; otherwise it would be taken for the opening of the next
    // block and the pairing would shift.
    pos = close + 3;
  }
}

bool is_single_select(std::string_view text) {
  const auto statements = sql::split_script_ranges(text);
  // Text that splits into no statement at all is refused here as well, which makes the call of
  // front() below valid.
  if (statements.size() != 1) return false;
  const std::string& stmt = statements.front().sql;
  if (sql::classify_statement(stmt).category != sql::StatementCategory::Read) return false;
  // Being classed as Read is not enough: the statement must also begin as a SELECT, a WITH or a
  // parenthesis. Six bytes are the length of "select", the longest of the three.
  const std::string head = ascii_lower(trim_unicode_start(stmt).substr(0, 6));
  return head.starts_with("select") || head.starts_with("with") || head.starts_with("(");
}

}  // namespace quarn::core::ai
