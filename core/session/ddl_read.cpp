// Loading a table's structure with the server's choices, the one-statement
// catalog run of the MySQL load, and statement lists that stop at their
// first failure, in one transaction where the server's DDL is transactional.
#include "core/session/ddl_read.h"

#include <charconv>
#include <chrono>
#include <thread>

#include "core/session/internal.h"
#include "core/sql/quote.h"

namespace quarn::core::session {

namespace {

// A run of catalog or reviewed DDL statements: no caps, already confirmed
// (the designers ask their own question), nothing after the first failure.
RunOptions ddl_run_options() {
  RunOptions options;
  options.confirmed = true;
  // name_what_ran counts on this: with nothing sent after a failure, the statements past the
  // failing one can be listed as not run.
  options.stop_on_error = true;
  return options;
}

// Blocks the calling thread by polling until the run is done, and says nothing of how it ended.
// Callers look for errors in the outcomes afterwards.
void wait_for(const RunState& run, std::chrono::milliseconds step) {
  while (!run.is_done()) std::this_thread::sleep_for(step);
}

// A row or column out of range and a NULL cell all read as an empty string, so callers can address
// cells by position without checking the shape of the result first. The price is that NULL and ''
// can't be told apart here.
std::string text_cell(const TextRows& rows, size_t row, size_t column) {
  if (row >= rows.rows.size() || column >= rows.rows[row].size()) return {};
  return rows.rows[row][column].value_or(std::string());
}

// Bytes per character: an unsigned 32-bit decimal, one '+' allowed; else 4.
uint32_t max_len_cell(const std::optional<std::string>& v) {
  // Worked cases: "3" and "+3" give 3. NULL, "", "+", "-1", "3x" and "4294967296" give 4, since
  // from_chars must succeed and also consume the whole text.
  if (!v) return 4;
  std::string_view t = *v;
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return 4;
  uint32_t n = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
  if (ec != std::errc() || end != t.data() + t.size()) return 4;
  return n;
}

// Reads the server-wide choices first and the table after them, all over the one fresh session.
// Any failed query ends the load with its error, except for the engines and the expiry setting.
// Result cells are taken by position, so the SELECT lists in mysql_structure_statements and the
// indexes used here must change together.
Expected<TableStructure, std::string> read_mysql(const SessionPtr& fresh,
                                                 const std::string& database,
                                                 const std::optional<std::string>& table,
                                                 const ddl::ServerFlavor& flavor) {
  const MysqlStructureStatements q = mysql_structure_statements(flavor, database, table);
  TableStructure out;
  ddl::ServerChoices& choices = out.choices;
  choices.flavor = flavor;

  auto charsets = query_text_rows(fresh, q.charsets);
  if (!charsets) return Failure{charsets.error()};
  for (size_t i = 0; i < charsets->rows.size(); ++i) {
    ddl::CharsetInfo c;
    c.name = text_cell(*charsets, i, 0);
    c.default_collation = text_cell(*charsets, i, 1);
    const auto& row = charsets->rows[i];
    // Uses the optional cell itself rather than text_cell, because max_len_cell handles NULL on
    // its own; the size check covers a short row.
    c.max_len = max_len_cell(row.size() > 2 ? row[2] : std::nullopt);
    c.description = text_cell(*charsets, i, 3);
    choices.charsets.push_back(std::move(c));
  }

  auto collations = query_text_rows(fresh, q.collations);
  if (!collations) return Failure{collations.error()};
  for (size_t i = 0; i < collations->rows.size(); ++i) {
    // IS_DEFAULT is compared with the exact text "Yes"; a NULL, an empty cell or any other
    // spelling counts as not the default.
    choices.collations.push_back(ddl::CollationInfo{text_cell(*collations, i, 0),
                                                    text_cell(*collations, i, 1),
                                                    text_cell(*collations, i, 2) == "Yes"});
  }

  // A server that refuses SHOW ENGINES still loads, without engines.
  if (auto engines = query_text_rows(fresh, q.engines)) {
    for (size_t i = 0; i < engines->rows.size(); ++i) {
      // SHOW ENGINES has a column list fixed by the server and not by a SELECT of ours, so cells
      // are looked up by column name. A cell that isn't found becomes an empty string.
      auto get = [&](std::string_view name) {
        auto v = text_rows_cell_by_name(*engines, i, name);
        return v ? std::string(*v) : std::string();
      };
      choices.engines.push_back(ddl::EngineInfo{get("Engine"), get("Support"), get("Comment")});
    }
  }

  auto defaults = query_text_rows(fresh, q.defaults);
  if (!defaults) return Failure{defaults.error()};
  // When the schema query returns no row, as for a database the server doesn't list, text_cell
  // leaves all three defaults empty and the load goes on.
  choices.default_charset = text_cell(*defaults, 0, 0);
  choices.default_collation = text_cell(*defaults, 0, 1);
  choices.default_engine = text_cell(*defaults, 0, 2);

  // Without a table name only the choices are wanted, and the table statements of q were never
  // filled in.
  if (!table) return out;

  // Has to run before the options query, and on the same session, because it sets a session
  // variable which that query's AUTO_INCREMENT depends on. The result is dropped on purpose: a
  // refusal costs only freshness, not the load.
  if (q.expiry) (void)query_text_rows(fresh, *q.expiry);

  auto options = query_text_rows(fresh, q.options);
  if (!options) return Failure{options.error()};
  // No row means the table doesn't exist, which is reported as missing and not as an error.
  // Returning here also keeps SHOW INDEX from running, since that statement fails on an unknown
  // table and would turn "missing" into a failure.
  if (options->rows.empty()) {
    out.missing = true;
    return out;
  }
  auto columns = query_text_rows(fresh, q.columns);
  if (!columns) return Failure{columns.error()};
  auto indexes = query_text_rows(fresh, q.indexes);
  if (!indexes) return Failure{indexes.error()};
  auto fks = query_text_rows(fresh, q.foreign_keys);
  if (!fks) return Failure{fks.error()};

  MysqlCatalogRows rows;
  if (q.checks) {
    auto checks = query_text_rows(fresh, *q.checks);
    if (!checks) return Failure{checks.error()};
    rows.checks = std::move(checks->rows);
  }
  // front() is valid because an empty result has returned above.
  rows.options = options->rows.front();
  rows.columns = std::move(columns->rows);
  // The index result is handed over whole, with its column names, while the other results pass on
  // only their rows.
  rows.indexes = std::move(*indexes);
  rows.foreign_keys = std::move(fks->rows);
  out.table = mysql_read_table(flavor, database, *table, rows);
  return out;
}

// The PostgreSQL and SQL Server load. It works through the caller's core and not through a fresh
// session, and fills in only the flavour and the database's default collation as choices;
// charsets, collations and engines stay empty.
Expected<TableStructure, std::string> read_side(const SessionPtr& caller,
                                                const std::string& database,
                                                const std::optional<std::string>& table,
                                                const ddl::ServerFlavor& flavor) {
  const SessionCore& core = *caller->core;
  const bool postgres = core.driver() == Driver::Postgres;
  auto collation = session_conn_for_database(
      core, database,
      postgres ? "SELECT datcollate FROM pg_database WHERE datname = current_database()"
               : "SELECT CAST(DATABASEPROPERTYEX(DB_NAME(), 'Collation') AS nvarchar(128))");
  if (!collation) return Failure{collation.error().text};
  TableStructure out;
  out.choices.flavor = flavor;
  out.choices.default_collation = text_cell(*collation, 0, 0);
  if (!table) return out;
  auto def = postgres ? postgres_read_table(core, database, *table)
                      : mssql_read_table(core, database, *table);
  // Two levels of absence: a failed read is an error and ends here, while a successful read that
  // holds no definition means the table isn't there and sets missing below.
  if (!def) return Failure{def.error()};
  out.table = std::move(*def);
  out.missing = !out.table.has_value();
  return out;
}

}  // namespace

// Builds every statement up front without touching the server. The optional members tell
// read_mysql what to skip: expiry is set only for MySQL 8 and later, checks only for MariaDB from
// 10.5.10 on.
MysqlStructureStatements mysql_structure_statements(const ddl::ServerFlavor& flavor,
                                                    std::string_view database,
                                                    const std::optional<std::string>& table) {
  MysqlStructureStatements q;
  q.charsets =
      "SELECT CHARACTER_SET_NAME, DEFAULT_COLLATE_NAME, MAXLEN, DESCRIPTION FROM "
      "information_schema.CHARACTER_SETS ORDER BY CHARACTER_SET_NAME";
  q.collations =
      "SELECT COLLATION_NAME, CHARACTER_SET_NAME, IS_DEFAULT FROM information_schema.COLLATIONS "
      "WHERE CHARACTER_SET_NAME IS NOT NULL ORDER BY CHARACTER_SET_NAME, COLLATION_NAME";
  q.engines = "SHOW ENGINES";
  const std::string db_literal = sql::sql_string_literal(database);
  q.defaults =
      "SELECT DEFAULT_CHARACTER_SET_NAME, DEFAULT_COLLATION_NAME, @@default_storage_engine FROM "
      "information_schema.SCHEMATA WHERE SCHEMA_NAME = " +
      db_literal;
  if (!table) return q;
  // MySQL 8 caches table statistics; a fresh AUTO_INCREMENT needs them read now.
  if (flavor.kind == ddl::FlavorKind::MySql && flavor.major >= 8) {
    q.expiry = "SET SESSION information_schema_stats_expiry = 0";
  }
  const std::string table_literal = sql::sql_string_literal(*table);
  // The LEFT JOIN keeps the table's row even when its collation has no match or is NULL. An inner
  // join would drop that row, and read_mysql would take the table for missing.
  q.options =
      "SELECT T.ENGINE, CCSA.CHARACTER_SET_NAME, T.TABLE_COLLATION, T.TABLE_COMMENT, "
      "T.AUTO_INCREMENT, T.ROW_FORMAT, T.CREATE_OPTIONS FROM information_schema.TABLES T LEFT "
      "JOIN information_schema.COLLATION_CHARACTER_SET_APPLICABILITY CCSA ON "
      "CCSA.COLLATION_NAME = T.TABLE_COLLATION WHERE T.TABLE_SCHEMA = " +
      db_literal + " AND T.TABLE_NAME = " + table_literal;
  // Where generated columns aren't supported the select list gets the literal '' instead, as it
  // does for column_check below. The result therefore has eleven columns on every server and the
  // positions never shift.
  const std::string generation =
      ddl::supports_generated_columns(flavor) ? "GENERATION_EXPRESSION" : "''";
  // MariaDB names a column's own check after the column; a JSON column
  // is LONGTEXT with json_valid as its check.
  const bool checks =
      flavor.kind == ddl::FlavorKind::MariaDb && ddl::version_at_least(flavor, 10, 5, 10);
  const std::string column_check =
      checks ? "COALESCE((SELECT CC.CHECK_CLAUSE FROM information_schema.CHECK_CONSTRAINTS CC "
               "WHERE CC.CONSTRAINT_SCHEMA = C.TABLE_SCHEMA AND CC.TABLE_NAME = C.TABLE_NAME AND "
               "CC.CONSTRAINT_NAME = C.COLUMN_NAME AND CC.LEVEL = 'Column' LIMIT 1), '')"
             : "''";
  // The alias C is needed by the subquery in column_check, which looks up the check of the very
  // column being listed.
  q.columns =
      "SELECT COLUMN_NAME, COLUMN_TYPE, DATA_TYPE, IS_NULLABLE, COLUMN_DEFAULT, EXTRA, "
      "COLUMN_COMMENT, COALESCE(CHARACTER_SET_NAME,''), COALESCE(COLLATION_NAME,''), COALESCE(" +
      generation + ",''), " + column_check +
      " FROM information_schema.COLUMNS C WHERE TABLE_SCHEMA = " + db_literal +
      " AND TABLE_NAME = " + table_literal + " ORDER BY ORDINAL_POSITION";
  // The same flag as for column_check: checks of level 'Column' arrive with their column, those of
  // level 'Table' through this query, so none is read twice.
  if (checks) {
    q.checks =
        "SELECT CONSTRAINT_NAME, CHECK_CLAUSE FROM information_schema.CHECK_CONSTRAINTS WHERE "
        "CONSTRAINT_SCHEMA = " +
        db_literal + " AND TABLE_NAME = " + table_literal +
        " AND LEVEL = 'Table' ORDER BY CONSTRAINT_NAME";
  }
  // The names stand here as identifiers, hence the identifier quoting; the other statements
  // compare them as string literals.
  q.indexes = "SHOW INDEX FROM " + sql::quote_mysql_qualified(database, *table);
  // KEY_COLUMN_USAGE also lists primary and unique keys, which the test on REFERENCED_TABLE_NAME
  // removes. A key over several columns gives one row per column, and the ordering by
  // ORDINAL_POSITION keeps the column pairs in key order.
  q.foreign_keys =
      "SELECT K.CONSTRAINT_NAME, K.COLUMN_NAME, K.REFERENCED_TABLE_SCHEMA, "
      "K.REFERENCED_TABLE_NAME, K.REFERENCED_COLUMN_NAME, R.UPDATE_RULE, R.DELETE_RULE FROM "
      "information_schema.KEY_COLUMN_USAGE K JOIN information_schema.REFERENTIAL_CONSTRAINTS R ON "
      "R.CONSTRAINT_SCHEMA = K.CONSTRAINT_SCHEMA AND R.CONSTRAINT_NAME = K.CONSTRAINT_NAME AND "
      "R.TABLE_NAME = K.TABLE_NAME WHERE K.TABLE_SCHEMA = " +
      db_literal + " AND K.TABLE_NAME = " + table_literal +
      " AND K.REFERENCED_TABLE_NAME IS NOT NULL ORDER BY K.CONSTRAINT_NAME, K.ORDINAL_POSITION";
  return q;
}

std::string table_not_found_in(std::string_view table, std::string_view database) {
  return "Table " + std::string(table) + " not found in " + std::string(database);
}

// Runs one statement to its end and copies the rows out as text. Of several outcomes the last one
// with columns is taken; if none has columns, as after a SET, the result is empty but still a
// success.
Expected<TextRows, std::string> query_text_rows(const SessionPtr& session, std::string statement) {
  std::vector<std::string> one;
  one.push_back(std::move(statement));
  RunStatePtr run = spawn_session_run(session, std::move(one), ddl_run_options());
  wait_for(*run, std::chrono::milliseconds(3));
  if (auto error = first_outcome_error(*run)) return Failure{*error};
  const std::vector<OutcomePtr> outcomes = outcomes_snapshot(*run);
  TextRows out;
  if (outcomes.empty()) return out;
  OutcomePtr chosen = outcomes.back();
  for (auto it = outcomes.rbegin(); it != outcomes.rend(); ++it) {
    if (!(*it)->columns.empty()) {
      chosen = *it;
      break;
    }
  }
  for (const auto& c : chosen->columns) out.columns.push_back(c.name);
  // The lock is held while the cells are copied; afterwards the returned rows no longer depend on
  // the outcome.
  OutcomeReadLock lock(*chosen);
  for (uint64_t r = 0; r < lock.rows(); ++r) {
    CatalogRow row;
    row.reserve(out.columns.size());
    for (size_t c = 0; c < out.columns.size(); ++c) row.push_back(lock.cell_text(r, c));
    out.rows.push_back(std::move(row));
  }
  return out;
}

Expected<TableStructure, std::string> read_table_structure(const SessionPtr& fresh,
                                                           const SessionPtr& caller,
                                                           const std::string& database,
                                                           const std::optional<std::string>& table,
                                                           const ddl::ServerFlavor& flavor) {
  // Only MySQL's load uses the fresh session. Every other driver goes to read_side, which tells
  // PostgreSQL from SQL Server itself.
  if (caller->driver() == Driver::MySQL) return read_mysql(fresh, database, table, flavor);
  return read_side(caller, database, table, flavor);
}

Expected<LoadedTable, std::string> load_table_definition(const SessionPtr& caller,
                                                         const std::string& database,
                                                         std::optional<std::string> table) {
  auto fresh = open_session(caller->core, database);
  if (!fresh) return Failure{fresh.error().text};
  const ddl::ServerFlavor flavor = ddl::parse_server_flavor(caller->core->server_version);
  auto structure = read_table_structure(*fresh, caller, database, table, flavor);
  if (!structure) return Failure{structure.error()};
  LoadedTable out;
  out.structure = std::move(*structure);
  // The session that read the structure is passed on to the receiver of the result, so it must be
  // moved only after read_table_structure has used it.
  out.session = std::move(*fresh);
  // Without the catalog snapshot the designers still work.
  if (auto schema = load_table_columns_and_keys(*caller->core, database, false)) {
    out.schema = std::move(*schema);
  }
  return out;
}

namespace {

// Where a statement list stopped: the failing statement's position and its
// error (`failed`), the number run before a stop, or none when every one ran.
DdlRunResult how_far(const RunState& run, size_t total, bool& failed) {
  // The count is also the index of the failing statement: if the second of three fails, the result
  // is count 1 with its error and failed is true. Two clean outcomes out of three give count 2,
  // the "Stopped" error and failed false.
  failed = false;
  const std::vector<OutcomePtr> outcomes = outcomes_snapshot(run);
  for (size_t i = 0; i < outcomes.size(); ++i) {
    if (auto error = outcome_error(*outcomes[i])) {
      failed = true;
      return DdlRunResult{i, std::move(*error)};
    }
  }
  if (outcomes.size() < total) {
    return DdlRunResult{outcomes.size(), std::string("Stopped before every statement ran")};
  }
  return DdlRunResult{outcomes.size(), std::nullopt};
}

// Covers the half-open range from..to and numbers from 1, so from 1 to 2 prints only the second
// statement, as "2.".
std::string numbered(const std::vector<std::string>& statements, size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to; ++i) out += "\n" + std::to_string(i + 1) + ". " + statements[i];
  return out;
}

// MySQL commits each DDL statement as it runs: what ran stays, and the
// error says which statements those were and which never ran.
void name_what_ran(DdlRunResult& r, const std::vector<std::string>& statements, bool failed) {
  // Requires r.error to be set. With three statements and a failure at count 1, the text names 2
  // as failed, 1 as applied and 3 as not run. After a stop without a failure at count 1,
  // statements 2 and 3 are both listed as not run.
  std::string& text = *r.error;
  if (failed) text += "\n\nFailed:" + numbered(statements, r.count, r.count + 1);
  if (r.count > 0) {
    text += "\n\nRan and stays applied (each statement commits itself):" +
            numbered(statements, 0, r.count);
  } else {
    text += failed ? "\n\nNothing ran before it." : "\n\nNothing ran.";
  }
  const size_t rest = failed ? r.count + 1 : r.count;
  if (rest < statements.size()) {
    text += "\n\nNot run:" + numbered(statements, rest, statements.size());
  }
}

}  // namespace

DdlRunResult run_ddl_statements(const SessionPtr& session, std::vector<std::string> statements) {
  const size_t total = statements.size();
  bool failed = false;
  if (session->driver() == Driver::MySQL) {
    // The list is moved into the run below, so a copy is kept for the numbered lists in the error
    // text.
    const std::vector<std::string> sent = statements;
    RunStatePtr run = spawn_session_run(session, std::move(statements), ddl_run_options());
    wait_for(*run, std::chrono::milliseconds(5));
    DdlRunResult r = how_far(*run, total, failed);
    if (r.error) name_what_ran(r, sent, failed);
    return r;
  }
  // Besides saving an empty transaction, this guarantees that statements.front() exists for the
  // refusal below.
  if (total == 0) return DdlRunResult{};

  // PostgreSQL's and SQL Server's DDL is transactional: the list runs in one
  // transaction on the console, which is held from the BEGIN to the COMMIT
  // or ROLLBACK so that no other run's statement lands inside it.
  RunStatePtr run = new_run_state();
  SessionAccess::set_current_run(*session, run);
  ConsoleGuard console = session->lock_console();
  // For failures before the first statement is sent. The error is recorded against the first
  // statement and the run is finished by hand, because the run is already the session's current
  // one and would otherwise never be done.
  const auto refused = [&](const DbError& error) {
    push_outcome(*run, new_finished_outcome(statements.front(), error.text));
    finish_run(*run);
    return DdlRunResult{0, error.text};
  };
  auto conn = session->console(console);
  if (!conn) return refused(conn.error());
  if (auto begun = (*conn)->begin_transaction(); !begun) {
    // A console the server has closed is opened again by the next run.
    if (!(*conn)->alive()) session->drop_console(console);
    return refused(begun.error());
  }
  // Takes the console lock already held here, so the statements land inside the transaction begun
  // above.
  editor_session_task(session, run, statements, ddl_run_options(), console);
  DdlRunResult r = how_far(*run, total, failed);
  // A console lost on the way took its transaction with it.
  driver::Connection* tx = session->has_console(console) ? *session->console(console) : nullptr;
  // Only a list that ran in full is committed. A failed or stopped list, a lost connection and a
  // refused commit all leave r.error set and go on to the rollback, which is why the error can be
  // appended to there.
  if (!r.error) {
    if (!tx) {
      r.error = "The connection was lost before the commit";
    } else if (auto committed = tx->commit(); !committed) {
      r.error = committed.error().text;
    } else {
      // A catalog read while the transaction was open saw the old schema.
      session->core->forget_schemas();
      return r;
    }
  }
  if (tx) tx->rollback();
  r.rolled_back = true;
  *r.error += "\n\nRolled back: none of the statements took effect.";
  return r;
}

namespace detail {

// With duplicate names the last one wins; null when there is none. The pointer goes into
// def.indexes and is invalid once an index is added to that vector.
ddl::IndexDef* read_index_named(ddl::TableDef& def, std::string_view name) {
  ddl::IndexDef* found = nullptr;
  for (auto& existing : def.indexes) {
    if (existing.name == name) found = &existing;
  }
  return found;
}

void add_index_part(ddl::IndexDef& index, ddl::IndexPart part, bool included) {
  // An included column keeps only its name; the other settings of the part are dropped.
  if (included) {
    index.include.push_back(std::move(part.column));
  } else {
    index.parts.push_back(std::move(part));
  }
}

// Folds one row per key column into one definition per key name. Cell 0 is the key's name, 1 the
// column and 4 the referenced column. Two rows named fk_a with (a, x) and (b, y) become one key
// with columns a, b and referenced columns x, y, so the row order decides the column order.
void fold_foreign_key_rows(
    ddl::TableDef& def, const std::vector<CatalogRow>& rows,
    const std::function<void(ddl::ForeignKeyDef&, const CatalogRow&)>& fill) {
  const auto text = [](const CatalogRow& row, size_t i) {
    return i < row.size() && row[i] ? *row[i] : std::string();
  };
  for (const CatalogRow& r : rows) {
    const std::string name = text(r, 0);
    ddl::ForeignKeyDef* found = nullptr;
    for (auto& existing : def.foreign_keys) {
      if (existing.name == name) found = &existing;
    }
    if (found) {
      found->columns.push_back(text(r, 1));
      found->ref_columns.push_back(text(r, 4));
      continue;
    }
    ddl::ForeignKeyDef fk;
    fk.id = ddl::next_object_id();
    fk.name = name;
    fk.loaded_name = name;
    fk.columns = {text(r, 1)};
    fk.ref_columns = {text(r, 4)};
    // Called once per key, on its first row, with the names and first column pair already set.
    // What fill reads must therefore be the same in all rows of the key, since later rows add only
    // their column pair.
    fill(fk, r);
    def.foreign_keys.push_back(std::move(fk));
  }
}

}  // namespace detail

}  // namespace quarn::core::session
