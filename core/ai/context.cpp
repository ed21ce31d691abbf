/*
 * Turns a catalog snapshot into schema text for a prompt, and asks a server for the plan of one
 * SELECT. load_ai_schema fetches the snapshot, row estimates and view names that
 * build_schema_context takes; the latter ranks the tables by MentionKey against the question's
 * words and writes one line per table while the byte budget lasts. mentioned_tables uses the same
 * word splitter with stricter matching. explain_check stands apart: it opens its own session and
 * sends begin, plan and rollback through it in that order, with wait_for_run polling each run.
 */
#include "core/ai/context.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <thread>

#include "core/ai/prompt.h"
#include "core/ddl/table_def.h"
#include "core/sql/statements.h"
#include "core/text.h"

namespace quarn::core::ai {

namespace {

// Calls `piece` with each run of letters, digits and "_" of the text.
template <class F>
void for_each_word(std::string_view text, F&& piece) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto n = static_cast<int32_t>(text.size());
  int32_t i = 0;
  int32_t start = 0;
  while (i < n) {
    const int32_t at = i;
    UChar32 c = 0;
    U8_NEXT(s, i, n, c);
    // U8_NEXT moves `i` past one code point and gives a negative `c` for malformed UTF-8, which
    // therefore ends a word just as a space does.
    const bool word = c >= 0 && (c == '_' || u_isalnum(c));
    if (!word) {
      // `at` is where the separator begins and `i` is just past it: "a-b" yields "a", `start`
      // becomes 2, and the tail "b" is handed over after the loop. Two separators in a row leave
      // `at` equal to `start` and yield no empty piece.
      if (at > start) piece(text.substr(start, at - start));
      start = i;
    }
  }
  if (start < n) piece(text.substr(start));
}

std::string_view without_final_s(std::string_view n) {
  return !n.empty() && n.back() == 's' ? n.substr(0, n.size() - 1) : n;
}

}  // namespace

// With the word "order", the table "Orders" is mentioned through its form without "s"; "cust"
// mentions "customers" as a four-byte beginning, while "cus" does not. An empty word list leaves
// not_mentioned true, so the order falls back to names alone.
MentionKey mentions_name(std::span<const std::string> words, std::string_view table) {
  MentionKey key;
  key.name = unicode_lower(table);
  const std::string_view n = key.name;
  const std::string_view s = without_final_s(n);
  for (const std::string& w : words) {
    if (w == n || w == s || (w.size() >= 4 && n.starts_with(w))) {
      key.not_mentioned = false;
      break;
    }
  }
  return key;
}

std::vector<std::string> mention_words(std::string_view text) {
  std::vector<std::string> words;
  for_each_word(text, [&](std::string_view w) {
    // The length is counted in bytes before lower-casing: one ASCII letter is dropped, a single
    // two-byte letter such as "é" is kept.
    if (w.size() >= 2) words.push_back(unicode_lower(w));
  });
  return words;
}

SchemaContext build_schema_context(const session::SchemaInfo& schema, const RowEstimates& rows,
                                   std::string_view mention, size_t budget,
                                   const ViewNames& views) {
  // Names in catalog order, then those known only by their columns.
  std::vector<std::string> names;
  // The keys view strings inside `schema`, not the copies in `names`, so they stay valid while
  // `names` grows.
  std::unordered_map<std::string_view, bool> seen;
  names.reserve(schema.tables.size() + schema.columns.size());
  for (const std::string& t : schema.tables) {
    if (seen.emplace(t, true).second) names.push_back(t);
  }
  for (const auto& [t, cols] : schema.columns) {
    if (seen.emplace(t, true).second) names.push_back(t);
  }
  const std::vector<std::string> words = mention_words(mention);
  std::vector<std::pair<MentionKey, size_t>> order;
  order.reserve(names.size());
  for (size_t i = 0; i < names.size(); ++i) order.emplace_back(mentions_name(words, names[i]), i);
  // The defaulted comparison looks at not_mentioned first, and false sorts before true, so
  // mentioned tables lead. Names that differ only in case have equal keys, and the stable sort
  // keeps them in the order of `names`.
  std::stable_sort(order.begin(), order.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });

  // Grouped once here so that the loop below needs no scan of all foreign keys per table. The
  // views and pointers refer into `schema`, which must not change during the call.
  std::unordered_map<std::string_view, std::vector<const session::ForeignKeyInfo*>> fks;
  for (const auto& fk : schema.foreign_keys) fks[fk.table].push_back(&fk);

  SchemaContext ctx;
  ctx.database = schema.database;
  std::vector<std::string_view> omitted;
  std::string line;
  for (const auto& [key, index] : order) {
    const std::string& name = names[index];
    // A finished line looks like "TABLE orders(id int PK NOT NULL, user_id int)
    // FK(user_id)->users(id) ~42 rows".
    line.clear();
    line += "TABLE ";
    line += name;
    line += '(';
    // A null result means no columns are known for the name; the table still gets a line, with
    // empty parentheses and a column count of 0.
    const auto* cols = schema.table_columns(name);
    size_t column_count = 0;
    if (cols != nullptr) {
      column_count = cols->size();
      bool first = true;
      for (const auto& c : *cols) {
        if (!first) line += ", ";
        first = false;
        line += c.name;
        line += ' ';
        line += c.column_type;
        if (c.key == "PRI") {
          line += " PK";
        } else if (c.key == "UNI") {
          line += " UNIQUE";
        }
        if (!c.nullable) line += " NOT NULL";
      }
    }
    line += ')';
    if (auto it = fks.find(name); it != fks.end()) {
      for (const auto* fk : it->second) {
        line += " FK(";
        for (size_t i = 0; i < fk->columns.size(); ++i) {
          if (i != 0) line += ',';
          line += fk->columns[i];
        }
        line += ")->";
        line += fk->ref_table;
        line += '(';
        for (size_t i = 0; i < fk->ref_columns.size(); ++i) {
          if (i != 0) line += ',';
          line += fk->ref_columns[i];
        }
        line += ')';
      }
    }
    // A missing estimate and an estimate of 0 both print nothing.
    if (auto it = rows.find(name); it != rows.end() && it->second != 0) {
      line += " ~";
      line += std::to_string(it->second);
      line += ' ';
      line += count_noun(it->second, "row", "rows");
    }
    // A table that does not fit is passed over, but the loop goes on, so a shorter one later may
    // still get in. With a budget of 100 and 60 bytes written, a line of 50 is omitted and a
    // following one of 30 is taken.
    if (ctx.text.size() + line.size() <= budget) {
      ctx.text += line;
      ctx.text += '\n';
      ++(views.contains(name) ? ctx.views_full : ctx.tables_full);
      ctx.columns_full += column_count;
    } else {
      omitted.push_back(name);
    }
  }
  // The names go in without a budget check, so the final length can exceed `budget`.
  if (!omitted.empty()) {
    ctx.text += "Other tables (columns omitted): ";
    for (size_t i = 0; i < omitted.size(); ++i) {
      if (i != 0) ctx.text += ", ";
      ctx.text += omitted[i];
    }
    ctx.text += '\n';
  }
  ctx.tables_by_name_only = omitted.size();
  ctx.length = ctx.text.size();
  return ctx;
}

// Stricter than mentions_name: a word that only begins the name does not count. Tables are taken
// from schema.columns, so one listed without columns is never returned.
std::vector<std::string> mentioned_tables(const session::SchemaInfo& schema,
                                          std::string_view mention) {
  std::vector<std::string> pieces;
  // The pieces view a temporary lower-cased string that dies with this statement, hence the
  // copies. Sorting them next is what binary_search in `has` relies on.
  for_each_word(unicode_lower(mention), [&](std::string_view w) { pieces.emplace_back(w); });
  std::sort(pieces.begin(), pieces.end());
  auto has = [&](std::string_view w) {
    return std::binary_search(pieces.begin(), pieces.end(), w);
  };
  std::vector<std::string> out;
  for (const auto& [table, cols] : schema.columns) {
    const std::string n = unicode_lower(table);
    const std::string_view s = without_final_s(n);
    // The short form must have more than two bytes: "cat" finds "cats", but "id" does not find
    // "ids".
    if (has(n) || (s.size() > 2 && has(s))) out.push_back(table);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// ---- Schema load ---------------------------------------------------------------

Expected<AiSchema> load_ai_schema(const session::Session& session, const std::string& database) {
  if (database.empty()) {
    return fail(std::string("Pick a database first: the assistant needs its schema."));
  }
  auto schema = session::load_table_columns_and_keys(*session.core, database, false);
  if (!schema) return fail(schema.error().text);
  AiSchema out;
  out.schema = *schema;
  // Without the object listing the schema still goes, only without counts.
  if (auto objects = session::list_schema_objects(*session.core, database)) {
    for (const auto& t : objects->tables) {
      // Views get an estimate entry too; the separate name set is what lets build_schema_context
      // count them apart from tables.
      out.row_estimates[t.name] = t.rows;
      if (t.kind == session::ObjectKind::View) out.views.insert(t.name);
    }
  }
  return out;
}

// ---- EXPLAIN check -------------------------------------------------------------

bool wait_for_run(std::chrono::nanoseconds limit, const RunState& run) {
  const auto first = std::chrono::steady_clock::now();
  while (true) {
    // The done flag is read before the clock, so a finished run gives true even with a limit of
    // zero. explain_check relies on this when its time is used up.
    if (run.is_done()) return true;
    if (std::chrono::steady_clock::now() - first > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
  }
}

namespace {

// Shared by the begin and the plan together. The error texts below spell out "20 s" and must
// change along with it.
constexpr auto kExplainLimit = std::chrono::seconds(20);
constexpr uint64_t kExplainRows = 500;

std::string trim_statement(std::string_view statement) {
  std::string_view s = trim_unicode(statement);
  // "x ; ;" loses every semicolon, and the spaces between them.
  while (!s.empty() && s.back() == ';') s = trim_unicode(s.substr(0, s.size() - 1));
  return std::string(s);
}

// The transaction the plan is asked in, and its end: drafted SQL is outside
// input, so whatever a server might evaluate while planning cannot write.
struct Guard {
  std::string begin;
  std::string end;
};

// An empty result means explain_check sends neither a begin nor an end.
std::optional<Guard> read_only_guard(Driver dialect) {
  switch (dialect) {
    case Driver::Postgres:
      return Guard{"BEGIN READ ONLY", "ROLLBACK"};
    case Driver::MySQL:
      return Guard{"START TRANSACTION READ ONLY", "ROLLBACK"};
    case Driver::SqlServer:
      return std::nullopt;  // SHOWPLAN_TEXT runs nothing
  }
  return std::nullopt;
}

RunOptions explain_options() {
  RunOptions o;
  o.fetch_limit = kExplainRows;
  o.confirmed = true;
  o.stop_on_error = true;
  return o;
}

// The line form prints the first column alone, without a header, and a cell without text becomes
// an empty line. The other form writes a header and joins cells with " | ", showing such a cell as
// NULL. The lock lives until the return, so the whole text is built under it.
std::string format_plan(const Outcome& o, bool line_form) {
  OutcomeReadLock lock(o);
  std::string out;
  const size_t ncols = lock.columns().size();
  if (line_form) {
    for (uint64_t r = 0; r < lock.rows(); ++r) {
      if (auto cell = lock.cell_text(r, 0)) out += *cell;
      out += '\n';
    }
    return out;
  }
  for (size_t c = 0; c < ncols; ++c) {
    if (c != 0) out += " | ";
    out += lock.columns()[c].name;
  }
  out += '\n';
  for (uint64_t r = 0; r < lock.rows(); ++r) {
    for (size_t c = 0; c < ncols; ++c) {
      if (c != 0) out += " | ";
      auto cell = lock.cell_text(r, c);
      out += cell ? *cell : std::string("NULL");
    }
    out += '\n';
  }
  return out;
}

}  // namespace

Expected<std::string> explain_check(const session::Session& session, const std::string& database,
                                    std::string_view statement, bool tree) {
  // Trailing semicolons go first because the text is placed behind EXPLAIN; the check then refuses
  // anything but one SELECT before a connection is opened.
  const std::string stmt = trim_statement(statement);
  if (!is_single_select(stmt)) {
    return fail(std::string("Only a single SELECT can be checked with EXPLAIN."));
  }
  const Driver dialect = session.driver();
  auto opened = session::open_session(session.core, database);
  if (!opened) return fail(opened.error().text);
  // The begin, the plan and the rollback all go through this session, since a transaction belongs
  // to one connection.
  const session::SessionPtr own = *opened;

  std::vector<std::string> statements;
  if (dialect == Driver::MySQL) {
    const auto flavor = ddl::parse_server_flavor(session.core->server_version);
    statements = {tree ? sql::explain_sql(dialect, flavor, stmt).front() : "EXPLAIN " + stmt};
  } else {
    statements =
        sql::explain_sql(dialect, ddl::parse_server_flavor(session.core->server_version), stmt);
  }

  const auto guard = read_only_guard(dialect);
  // Taken before the begin, so the time it needs is deducted from the plan's share.
  const auto deadline_start = std::chrono::steady_clock::now();
  if (guard) {
    RunStatePtr begin = session::spawn_session_run(own, {guard->begin}, explain_options(), {},
                                                   session::RunHistory::Unrecorded);
    if (!wait_for_run(kExplainLimit, *begin)) {
      session::stop_session_run(own);
      return fail(std::string("EXPLAIN took longer than 20 s."));
    }
    // A failed begin ends the check here, so the plan is not asked outside the read-only
    // transaction.
    if (auto error = first_outcome_error(*begin)) return fail(*error);
  }
  RunStatePtr run = session::spawn_session_run(own, statements, explain_options(), {},
                                               session::RunHistory::Unrecorded);
  // If the begin took 3 s, the plan has 17 s left. A negative rest is raised to zero below, which
  // still allows one look at the done flag.
  const auto left = kExplainLimit - (std::chrono::steady_clock::now() - deadline_start);
  if (!wait_for_run(std::max<std::chrono::nanoseconds>(left, std::chrono::nanoseconds(0)), *run)) {
    // The server is asked to cancel; the session's connection goes with it.
    if (auto stop = session::stop_session_run(own); stop.valid())
      stop.wait_for(std::chrono::seconds(5));
    return fail(std::string("EXPLAIN took longer than 20 s."));
  }
  if (guard) {
    RunStatePtr end = session::spawn_session_run(own, {guard->end}, explain_options(), {},
                                                 session::RunHistory::Unrecorded);
    // The outcome of the rollback is not looked at: the plan's rows are already held by `run`. It
    // is sent after a failed plan as well.
    wait_for_run(kExplainLimit, *end);
  }

  const auto outcomes = outcomes_snapshot(*run);
  if (outcomes.empty()) return fail(std::string("EXPLAIN returned nothing."));
  OutcomePtr chosen;
  // explain_sql may give several statements, and the last outcome with columns is taken as the
  // plan. If none has columns, the last outcome is used so that its error can be reported.
  for (const auto& o : outcomes) {
    if (!o->columns.empty()) chosen = o;
  }
  if (!chosen) chosen = outcomes.back();
  if (auto error = outcome_error(*chosen)) return fail(*error);
  // A single column is text already laid out in lines. MySQL's plain EXPLAIN is a table, so it
  // keeps its header unless the tree was asked for.
  const bool line_form = chosen->columns.size() == 1 && (tree || dialect != Driver::MySQL);
  return format_plan(*chosen, line_form);
}

}  // namespace quarn::core::ai

namespace quarn::core {

// Builds both keys anew on each call, whereas build_schema_context computes each key once before
// sorting.
bool compare_context_tables(std::span<const std::string> words, std::string_view a,
                            std::string_view b) {
  return ai::mentions_name(words, a) < ai::mentions_name(words, b);
}

}  // namespace quarn::core
