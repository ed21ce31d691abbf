// Statement runs: the text goes out once with the simple-query protocol and
// every result set streams into its own Outcome. Nothing is prepared first:
// a failed prepare inside the user's open transaction would abort it, and a
// text of several statements can't be prepared at all. The column types come
// from each result's row description instead.
#include "core/driver/postgres_run.h"

#include <libpq-fe.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include "core/driver/postgres_connection.h"
#include "core/driver/postgres_errors.h"
#include "core/driver/postgres_pool.h"

namespace quarn::core::driver {

namespace {

// How long the rest of an abandoned query may take to arrive after the cancel
// request before the connection is given up.
constexpr std::chrono::seconds kDrainLimit{15};
// A cancel that reaches the server process before it has read the query is
// dropped there; one still draining after this long is asked again.
constexpr std::chrono::seconds kCancelAgain{1};

// Reads the rest of an abandoned query; when the server was asked to cancel
// it, asks again each kCancelAgain until it ends, or until a cancel fails to
// go out at all. False when it did not end within kDrainLimit.
bool drain_abandoned(PgConn& conn, bool cancelled) {
  pg_conn* c = conn.client();
  const Clock::time_point deadline = Clock::now() + kDrainLimit;
  if (!cancelled) return pg_drain(c, deadline);
  for (;;) {
    if (pg_drain(c, std::min(deadline, Clock::now() + kCancelAgain))) return true;
    if (Clock::now() >= deadline) return false;
    if (!postgres_send_cancel_request(conn.cancel_info(), PgCancelScope{std::nullopt, true})) {
      return pg_drain(c, deadline);
    }
  }
}

uint64_t command_tuples(const PGresult* r) {
  const char* t = PQcmdTuples(const_cast<PGresult*>(r));
  if (t == nullptr || *t == '\0') return 0;
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(t, t + std::strlen(t), v);
  (void)p;
  return ec == std::errc() ? v : 0;
}

// The types of a result's columns: built-in ones by OID, the others from the
// session's cache of pg_type names for this database, read on a pooled
// connection when missing. A type whose name can't be had is TEXT.
std::vector<PgColumnType> column_types(const PGresult* r, PgConn& conn) {
  const int n = PQnfields(r);
  std::vector<PgColumnType> types(static_cast<size_t>(n));
  std::vector<uint32_t> missing;
  std::shared_ptr<PgPool> pool = conn.pool();
  for (int i = 0; i < n; ++i) {
    const uint32_t oid = PQftype(r, i);
    if (auto t = pg_builtin_column_type(oid)) {
      types[static_cast<size_t>(i)] = std::move(*t);
    } else if (pool) {
      if (auto name = pool->type_names.find(conn.database, oid)) {
        types[static_cast<size_t>(i)].type_name = std::move(*name);
      } else if (std::find(missing.begin(), missing.end(), oid) == missing.end()) {
        missing.push_back(oid);
      }
    }
  }
  if (missing.empty()) return types;
  auto rows = postgres_pooled_conn(*pool, conn.database, pg_type_names_sql(missing));
  if (!rows) return types;
  for (size_t i = 0; i < rows->rows.size(); ++i) {
    auto oid = parse_backend_pid(text_rows_cell_string(*rows, i, 0));
    const auto& row = rows->rows[i];
    if (!oid || row.size() < 2 || !row[1]) continue;
    pool->type_names.add(conn.database, *oid, *row[1]);
  }
  for (int i = 0; i < n; ++i) {
    auto& t = types[static_cast<size_t>(i)];
    if (t.type_name != "TEXT") continue;
    if (auto name = pool->type_names.find(conn.database, PQftype(r, i))) t.type_name = *name;
  }
  return types;
}

// The result set being read; none while `outcome` is null.
struct Current {
  OutcomePtr outcome;
  std::unique_ptr<RowBatcher> batcher;
  std::vector<char> boolean;

  explicit operator bool() const { return outcome != nullptr; }
  void reset() { *this = Current{}; }
};

// Where each result column was read from (PQftable and PQftablecol).
std::vector<PgColumnSource> result_sources(const PGresult* r) {
  const int n = PQnfields(r);
  std::vector<PgColumnSource> sources(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) sources[static_cast<size_t>(i)] = {PQftable(r, i), PQftablecol(r, i)};
  return sources;
}

// The tables of `sources` whose names the pool's cache lacks, each once.
std::vector<uint32_t> uncached_tables(const std::vector<PgColumnSource>& sources,
                                      const PgPool& pool, const std::string& database) {
  std::vector<uint32_t> missing;
  for (const PgColumnSource& s : sources) {
    if (s.table == 0 || s.column <= 0) continue;
    if (!pool.source_names.find(database, s.table) &&
        std::find(missing.begin(), missing.end(), s.table) == missing.end()) {
      missing.push_back(s.table);
    }
  }
  return missing;
}

// A database name never holds a NUL: these keys meet no database's own.
std::string source_column_key(const std::string& database, uint32_t table) {
  return database + '\0' + std::to_string(table);
}
std::string source_schema_key(const std::string& database) { return database + '\0' + "schema"; }

// Reads the names and primary keys of `tables` into the pool's cache with
// one catalog query on `conn`, which has just read a result and is free.
// Inside the user's transaction the query runs under a savepoint, so that
// a failure of its own (a cancel meant for the statement before it) leaves
// that transaction as it was.
void read_sources(PgConn& conn, PgPool& pool, const std::vector<uint32_t>& tables) {
  pg_conn* c = conn.client();
  if (c == nullptr || tables.empty()) return;
  const PGTransactionStatusType status = PQtransactionStatus(c);
  if (status != PQTRANS_IDLE && status != PQTRANS_INTRANS) return;
  const bool savepoint = status == PQTRANS_INTRANS;
  std::string sql = savepoint ? "SAVEPOINT quarn_column_origins; " : "";
  // Plain joins and the key's columns as the catalog writes them (numbers
  // apart by spaces): a server process that has read no catalog yet plans
  // and runs this about half a millisecond sooner than a subquery that
  // unnests and aggregates them.
  sql +=
      "SELECT a.attrelid, a.attnum, n.nspname, c.relname, a.attname, i.indkey "
      "FROM pg_catalog.pg_attribute a JOIN pg_catalog.pg_class c ON c.oid = a.attrelid "
      "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
      "LEFT JOIN pg_catalog.pg_index i ON i.indrelid = c.oid AND i.indisprimary "
      "WHERE a.attnum > 0 AND a.attrelid IN (";
  for (size_t i = 0; i < tables.size(); ++i) {
    if (i > 0) sql += ",";
    sql += std::to_string(tables[i]);
  }
  sql += ")";
  if (savepoint) sql += "; RELEASE SAVEPOINT quarn_column_origins";
  auto results = postgres_simple_query(conn, sql);
  if (!results) {
    if (savepoint && PQtransactionStatus(c) == PQTRANS_INERROR) {
      (void)postgres_simple_query(
          conn,
          "ROLLBACK TO SAVEPOINT quarn_column_origins; RELEASE SAVEPOINT quarn_column_origins");
    }
    return;
  }
  const TextRows rows = postgres_text_rows(*results);
  const std::string& db = conn.database;
  const std::string schema_key = source_schema_key(db);
  for (size_t i = 0; i < rows.rows.size(); ++i) {
    const auto& row = rows.rows[i];
    auto oid = parse_backend_pid(text_rows_cell_string(rows, i, 0));
    auto attnum = parse_backend_pid(text_rows_cell_string(rows, i, 1));
    if (!oid || !attnum || row.size() < 5 || !row[2] || !row[3] || !row[4]) continue;
    // The schema and the name stay apart, as the catalog spells them: a
    // name may hold a dot, and no text of both is ever cut again.
    pool.source_names.add(schema_key, *oid, *row[2]);
    pool.source_names.add(db, *oid, *row[3]);
    pool.source_names.add(source_column_key(db, *oid), *attnum, *row[4]);
    std::string key = row.size() > 5 && row[5] ? *row[5] : "";
    std::replace(key.begin(), key.end(), ' ', ',');
    pool.source_keys.add(db, *oid, key);
  }
}

// Gives the columns the tables and names the pool's cache holds for their
// sources. Columns computed by the query, and any whose names can't be had,
// keep an empty source table. The columns of a table's primary key carry
// the key flag when the result holds all of them: then they find one row of
// that table.
void apply_sources(const std::vector<PgColumnSource>& sources, const PgPool& pool,
                   const std::string& database, std::vector<ResultColumn>& columns) {
  pg_mark_primary_keys(sources, database, pool.source_keys, columns);
  const std::string schema_key = source_schema_key(database);
  for (size_t i = 0; i < sources.size() && i < columns.size(); ++i) {
    const uint32_t table = sources[i].table;
    const int attnum = sources[i].column;
    if (table == 0 || attnum <= 0) continue;
    auto schema = pool.source_names.find(schema_key, table);
    auto relation = pool.source_names.find(database, table);
    auto name =
        pool.source_names.find(source_column_key(database, table), static_cast<uint32_t>(attnum));
    if (!schema || !relation || !name) continue;
    ResultColumn& col = columns[i];
    col.org_schema = *schema;
    col.org_table = *relation;
    col.org_name = *name;
    col.schema = database;
  }
}

// A result set whose columns' origins were not in the cache as its rows
// began: they are read on the statement's own connection once the
// statement's results are all in, and the outcome ends (at `ended`) only
// then, so that whoever waits for its end finds them.
struct PendingOrigins {
  OutcomePtr outcome;
  std::vector<ResultColumn> columns;
  std::vector<PgColumnSource> sources;
  std::optional<Clock::time_point> ended;  // set once its rows are all in
};

// Reads the origins of `tables` on a pooled connection of the statement's
// database, for a run that needs them before the first row while its own
// connection is busy with the statement.
void read_sources_pooled(PgPool& pool, const std::string& database,
                         const std::vector<uint32_t>& tables) {
  auto loan = postgres_open(pool, database);
  if (!loan) return;
  read_sources(loan->conn(), pool, tables);
  loan->release();
}

Current open_result_set(const PGresult* r, PgConn& conn, const std::string& sql,
                        Clock::time_point since, bool origins_first,
                        std::vector<PendingOrigins>& pending) {
  std::vector<PgColumnType> types = column_types(r, conn);
  std::vector<ResultColumn> columns;
  Current cur;
  columns.reserve(types.size());
  for (size_t i = 0; i < types.size(); ++i) {
    ResultColumn col;
    col.name = PQfname(r, static_cast<int>(i));
    col.org_name = col.name;
    col.type_name = types[i].type_name;
    col.kind = types[i].kind;
    columns.push_back(std::move(col));
    cur.boolean.push_back(types[i].boolean ? 1 : 0);
  }
  std::shared_ptr<PgPool> pool = conn.pool();
  std::vector<PgColumnSource> sources = result_sources(r);
  if (pool && origins_first) {
    std::vector<uint32_t> missing = uncached_tables(sources, *pool, conn.database);
    if (!missing.empty()) read_sources_pooled(*pool, conn.database, missing);
  }
  const bool later =
      pool && !origins_first && !uncached_tables(sources, *pool, conn.database).empty();
  if (pool && !later) apply_sources(sources, *pool, conn.database, columns);
  std::vector<ResultColumn> kept = later ? columns : std::vector<ResultColumn>{};
  cur.outcome = new_outcome_with_columns(sql, std::move(columns), since);
  if (later) {
    cur.outcome->origins_pending.store(true, std::memory_order_release);
    pending.push_back(PendingOrigins{cur.outcome, std::move(kept), std::move(sources), {}});
  }
  cur.batcher = std::make_unique<RowBatcher>(cur.outcome);
  return cur;
}

// The pending entry of `o`, if it has one that is still open.
PendingOrigins* pending_of(std::vector<PendingOrigins>& pending, const Outcome& o) {
  for (auto& p : pending) {
    if (p.outcome.get() == &o && !p.ended) return &p;
  }
  return nullptr;
}

// Reads the origins of the pending result sets on `conn` when it is `free`
// (not after a stop), hands them to the outcomes whose rows were all in and
// ends those.
void settle_origins(PgConn& conn, std::vector<PendingOrigins>& pending, bool free) {
  std::shared_ptr<PgPool> pool = conn.pool();
  if (free && pool && !conn.is_closed()) {
    std::vector<uint32_t> missing;
    for (const auto& p : pending) {
      for (uint32_t t : uncached_tables(p.sources, *pool, conn.database)) {
        if (std::find(missing.begin(), missing.end(), t) == missing.end()) missing.push_back(t);
      }
    }
    read_sources(conn, *pool, missing);
  }
  for (auto& p : pending) {
    // One that failed ended already, and its columns are read freely now.
    if (!p.ended) continue;
    if (pool) apply_sources(p.sources, *pool, conn.database, p.columns);
    set_outcome_origins(*p.outcome, p.columns);
    outcome_end_at(*p.outcome, OutcomeState::Done, *p.ended);
  }
  pending.clear();
}

// Every result of the request just sent, the first one kept; false when
// the stop came first.
bool take_results(pg_conn* c, const PgStopSource& stop, PgResultPtr& first) {
  for (;;) {
    if (pg_wait_ready(c, stop) == PgWait::Stopped) return false;
    PGresult* r = PQgetResult(c);
    if (r == nullptr) return true;
    if (first) {
      PQclear(r);
    } else {
      first.reset(r);
    }
  }
}

// The statement's rows through COPY ... TO STDOUT, handed to `copy`. It is
// prepared first, only to learn its columns (a prepare parses, it runs
// nothing). None when its rows are to be read as usual: nothing was sent
// yet or the prepare found no columns, a column holds booleans (the driver
// spells those out, COPY writes "t" and "f"), or `copy` refused them.
std::optional<StatementRun> copy_statement(PgConn& conn, const std::string& text, RunState& run,
                                           const CopyRows& copy, const PgStopSource& stop,
                                           Clock::time_point start,
                                           const std::function<void()>& meanwhile) {
  pg_conn* c = conn.client();
  if (c == nullptr || text.find('\0') != std::string::npos) return std::nullopt;
  const std::string database = conn.database;
  uint64_t rows = 0;
  auto finish = [&](std::optional<DbError> error) {
    std::optional<std::string> shown;
    if (error) shown = error->display();
    RunReport report{database,
                     text,
                     std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start),
                     rows,
                     std::nullopt,
                     shown};
    return StatementRun{std::move(report), std::move(error)};
  };
  // Cut short by a stop: the server is asked to cancel what it still does.
  auto stopped = [&](const OutcomePtr& o) {
    const bool cancelled = postgres_send_cancel_request(conn.cancel_info()).ok();
    if (!drain_abandoned(conn, cancelled)) conn.shut_down();
    if (o) {
      outcome_stop(*o);
    } else {
      auto gone = new_outcome_with_columns(text, {}, start);
      outcome_stop(*gone);
      push_outcome(run, std::move(gone));
    }
    return finish(DbError::query("Stopped"));
  };
  auto failed = [&](const PGresult* r, const OutcomePtr& o) {
    DbError error = postgres_error_text(pg_error_of_result(r, c));
    std::string shown = run.stop_requested() ? std::string("Stopped") : error.display();
    if (o) {
      result_set_finish(*o, shown);
    } else {
      push_outcome(run, new_finished_outcome(text, shown, start));
    }
    return finish(std::move(error));
  };

  conn.begin_statement();
  if (PQsendPrepare(c, "", text.c_str(), 0, nullptr) == 0) return std::nullopt;
  PgResultPtr prepared;
  if (!take_results(c, stop, prepared)) return stopped(nullptr);
  if (PQresultStatus(prepared.get()) != PGRES_COMMAND_OK) return failed(prepared.get(), nullptr);
  PgResultPtr described;
  if (PQsendDescribePrepared(c, "") == 0) return std::nullopt;
  if (!take_results(c, stop, described)) return stopped(nullptr);
  if (PQresultStatus(described.get()) != PGRES_COMMAND_OK) return failed(described.get(), nullptr);
  if (PQnfields(described.get()) == 0) return std::nullopt;
  std::vector<PendingOrigins> pending;
  Current cur = open_result_set(described.get(), conn, text, start, false, pending);
  if (std::find(cur.boolean.begin(), cur.boolean.end(), 1) != cur.boolean.end()) {
    return std::nullopt;
  }
  if (!copy.accept(cur.outcome->columns)) return std::nullopt;
  const OutcomePtr o = cur.outcome;
  push_outcome(run, o);

  const std::string sent = "COPY (" + text + "\n) TO STDOUT";
  conn.begin_statement();
  if (PQsendQuery(c, sent.c_str()) == 0) return failed(nullptr, o);
  if (meanwhile) meanwhile();
  if (pg_wait_ready(c, stop) == PgWait::Stopped) return stopped(o);
  PgResultPtr head(PQgetResult(c));
  if (!head || PQresultStatus(head.get()) != PGRES_COPY_OUT) {
    // The statement failed before its first row (the result is read away).
    PgResultPtr rest;
    if (!take_results(c, stop, rest)) return stopped(o);
    return failed(head.get(), o);
  }
  const auto take = [&](std::string_view line) {
    ++rows;
    return copy.row(line);
  };
  if (pg_take_copy_out(c, take, stop) == PgWait::Stopped) return stopped(o);
  PgResultPtr end;
  if (!take_results(c, stop, end)) return stopped(o);
  if (!end || PQresultStatus(end.get()) != PGRES_COMMAND_OK) return failed(end.get(), o);
  if (PendingOrigins* p = pending_of(pending, *o)) {
    p->ended = Clock::now();
    settle_origins(conn, pending, true);
  } else {
    outcome_end(*o, OutcomeState::Done);
  }
  return finish(std::nullopt);
}

// The reading of one sent statement's results, from its first result set to
// the connection's settling after the last.
struct StatementStream {
  StatementStream(PgConn& conn_, pg_conn* c_, RunState& run_, const RunOptions& options_,
                  const PgStopSource& stop_, const std::string& text_, Clock::time_point since_)
      : conn(conn_), c(c_), run(run_), options(options_), stop(stop_), text(text_), since(since_) {}

  PgConn& conn;
  pg_conn* c;
  RunState& run;
  const RunOptions& options;
  const PgStopSource& stop;
  const std::string& text;

  Current cur;
  // Where the result set being waited for began: the send for the first,
  // the end of the one before for a later one.
  Clock::time_point since;
  uint64_t rows = 0;
  uint64_t result_sets = 0;
  bool stopped = false;
  bool capped = false;
  bool ended = false;  // the server has nothing more for this query
  std::optional<DbError> error;
  std::vector<PendingOrigins> pending;

  void end_current(OutcomeState state) {
    cur.batcher->flush();
    // Its rows are in; its end waits for its columns' origins.
    if (PendingOrigins* p = pending_of(pending, *cur.outcome); p && state == OutcomeState::Done) {
      p->ended = Clock::now();
    } else {
      outcome_end(*cur.outcome, state);
    }
    cur.reset();
    since = Clock::now();
  }

  void cap_reached() {
    capped = true;
    cur.outcome->truncated.store(true, std::memory_order_release);
  }

  // The rows of a TUPLES result; true when the reading ends here.
  bool take_tuples(PGresult* raw, ExecStatusType st) {
    if (!cur) {
      cur = open_result_set(raw, conn, text, since, options.origins_first, pending);
      push_outcome(run, cur.outcome);
      ++result_sets;
    }
    bool leave = false;
    const int fields = PQnfields(raw);
    const int tuples = PQntuples(raw);
    // A cap of 0 stores no row: the first one to arrive ends the reading.
    if (tuples > 0 && options.row_cap && rows >= *options.row_cap) {
      cap_reached();
      leave = true;
    }
    // Most rows go over whole: the cells gathered, then handed to the
    // result at once; booleans are spelled out cell by cell.
    constexpr int kWhole = 64;
    const bool whole = fields <= kWhole &&
                       std::find(cur.boolean.begin(), cur.boolean.end(), 1) == cur.boolean.end();
    for (int i = 0; i < tuples && !leave; ++i) {
      if (whole) {
        const char* values[kWhole];
        unsigned long lengths[kWhole];
        for (int j = 0; j < fields; ++j) {
          // A NULL reads as length 0: only an empty cell is asked whether it is one.
          const int length = PQgetlength(raw, i, j);
          const bool null = length == 0 && PQgetisnull(raw, i, j) != 0;
          values[j] = null ? nullptr : PQgetvalue(raw, i, j);
          lengths[j] = static_cast<unsigned long>(length);
        }
        cur.batcher->cells(values, lengths, static_cast<size_t>(fields));
      } else {
        take_spelled_row(raw, i, fields);
      }
      ++rows;
      cur.batcher->end_row();
      if (options.row_cap && rows >= *options.row_cap) {
        cap_reached();
        leave = true;
      }
    }
    // In single-row mode the end of a result set comes as an empty
    // TUPLES_OK: its command completion.
    if (!leave && st == PGRES_TUPLES_OK) end_current(OutcomeState::Done);
    return leave;
  }

  // One row cell by cell, its booleans spelled out.
  void take_spelled_row(PGresult* raw, int i, int fields) {
    for (int j = 0; j < fields; ++j) {
      if (PQgetisnull(raw, i, j) != 0) {
        cur.batcher->null_cell();
        continue;
      }
      std::string_view v(PQgetvalue(raw, i, j), static_cast<size_t>(PQgetlength(raw, i, j)));
      if (cur.boolean[static_cast<size_t>(j)]) {
        if (v == "t")
          v = "true";
        else if (v == "f")
          v = "false";
      }
      cur.batcher->cell(v);
    }
  }

  // A command's completion: the end of the result set being read, or a
  // result of its own with the rows it changed.
  void take_command(PGresult* raw) {
    if (cur) {
      end_current(OutcomeState::Done);
      return;
    }
    auto o = new_outcome_with_columns(text, {}, since);
    o->affected.store(command_tuples(raw), std::memory_order_relaxed);
    outcome_end(*o, OutcomeState::Done);
    push_outcome(run, std::move(o));
    ++result_sets;
    since = Clock::now();
  }

  void take_error(PGresult* raw) {
    error = postgres_error_text(pg_error_of_result(raw, c));
    std::string shown = run.stop_requested() ? std::string("Stopped") : error->display();
    if (!cur) {
      push_outcome(run, new_finished_outcome(text, shown, since));
      return;
    }
    cur.batcher->flush();
    if (run.stop_requested()) {
      outcome_stop(*cur.outcome);
    } else {
      result_set_finish(*cur.outcome, shown);
    }
    cur.reset();
  }

  // Every result until the server has no more, a stop, a cap or an error.
  void read() {
    bool leave = false;
    while (!leave) {
      if (cur && PQisBusy(c) != 0) {
        // No further row buffered: the first rows go over before the wait, and
        // the row after it reads the clock.
        if (cur.batcher->first_pending()) cur.batcher->idle();
        cur.batcher->waited();
      }
      if (pg_wait_ready(c, stop) == PgWait::Stopped) {
        stopped = true;
        break;
      }
      PGresult* raw = PQgetResult(c);
      if (raw == nullptr) {
        ended = true;
        break;
      }
      PgResultPtr res(raw);
      const ExecStatusType st = PQresultStatus(raw);
      switch (st) {
        case PGRES_SINGLE_TUPLE:
        case PGRES_TUPLES_OK:
          leave = take_tuples(raw, st);
          break;
        case PGRES_COMMAND_OK:
        case PGRES_EMPTY_QUERY:
          take_command(raw);
          break;
        case PGRES_COPY_OUT:
          if (pg_discard_copy_out(c, stop) == PgWait::Stopped) {
            stopped = true;
            leave = true;
          }
          break;
        case PGRES_COPY_IN:
        case PGRES_COPY_BOTH:
          pg_refuse_copy_in(c);
          break;
        default:
          take_error(raw);
          leave = true;
          break;
      }
    }
  }

  // Leaving the stream: the open result set ended or stopped, the
  // connection readied for its next query.
  void leave() {
    if (cur) {
      if (stopped) {
        cur.batcher->flush();
        outcome_stop(*cur.outcome);
        cur.reset();
      } else {
        end_current(OutcomeState::Done);
      }
    } else if (stopped) {
      auto o = new_outcome_with_columns(text, {}, since);
      outcome_stop(*o);
      push_outcome(run, std::move(o));
    }

    // libpq must read the rest of an abandoned query before the connection
    // takes another. After a cap or a stop the server is asked to cancel it, so
    // that rest is short; a connection that still doesn't settle is given up.
    if (!ended) {
      const bool cancelled =
          (capped || stopped) && postgres_send_cancel_request(conn.cancel_info()).ok();
      if (!drain_abandoned(conn, cancelled)) conn.shut_down();
    }
    if (!pending.empty()) settle_origins(conn, pending, !stopped && !run.stop_requested());
  }
};

// Sends `text` on `conn`; the error when it could not go.
std::optional<DbError> send_statement(PgConn& conn, pg_conn* c, const std::string& text) {
  if (c == nullptr) return DbError::other("The connection is closed.");
  if (text.find('\0') != std::string::npos) return DbError::other(std::string(kPgNulInStatement));
  conn.begin_statement();
  if (PQsendQuery(c, text.c_str()) == 0) {
    return postgres_error_text(pg_error_of_result(nullptr, c));
  }
  return std::nullopt;
}

}  // namespace

StatementRun postgres_run_statement(PgConn& conn, std::string_view sql, RunState& run,
                                    const RunOptions& options) {
  const Clock::time_point start = Clock::now();
  // Subscribed first, so that a stop at any later moment wakes every wait.
  const PgStopSource stop{&run.stop, run.stop_notifier.fd()};
  const std::string database = conn.database;
  const std::string text(sql);

  if (run.stop_requested()) {
    auto o = new_outcome_with_columns(text, {}, start);
    outcome_stop(*o);
    push_outcome(run, std::move(o));
    return StatementRun{std::nullopt, DbError::query("Stopped")};
  }
  if (options.copy_rows && !options.row_cap) {
    if (auto copied =
            copy_statement(conn, text, run, *options.copy_rows, stop, start, options.meanwhile)) {
      return std::move(*copied);
    }
  }

  // What the history entry of this statement says, measured from `start`.
  auto report = [&](std::optional<uint64_t> rows, std::optional<uint64_t> affected,
                    std::optional<std::string> error) {
    return RunReport{database,
                     text,
                     std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start),
                     rows,
                     affected,
                     std::move(error)};
  };

  pg_conn* c = conn.client();
  if (std::optional<DbError> send_error = send_statement(conn, c, text)) {
    std::string shown = run.stop_requested() ? std::string("Stopped") : send_error->display();
    push_outcome(run, new_finished_outcome(text, shown, start));
    return StatementRun{report(std::nullopt, std::nullopt, shown), std::move(*send_error)};
  }
  PQsetSingleRowMode(c);
  // Sent: the caller's own work goes while the server runs the statement.
  if (options.meanwhile) options.meanwhile();

  StatementStream s(conn, c, run, options, stop, text, start);
  s.read();
  s.leave();

  if (!s.stopped && !s.error && s.result_sets == 0) {
    push_outcome(run, new_finished_outcome(text, {}, start));
  }
  if (s.stopped && !s.error) s.error = DbError::query("Stopped");
  // None after a stop: the statement was cut short and the server never
  // said how many rows it changed.
  std::optional<uint64_t> affected;
  if (auto last = last_outcome(run);
      last && !(run.stop_requested() && last->current_state() != OutcomeState::Done)) {
    affected = last->affected.load(std::memory_order_acquire);
  }
  RunReport done = report(s.rows, affected,
                          s.error ? std::optional<std::string>(s.error->display()) : std::nullopt);
  return StatementRun{std::move(done), std::move(s.error)};
}

void postgres_pooled_statement_task(PgPool& pool, const std::string& database,
                                    const std::string& sql, RunState& run, const ReportSink& log) {
  // The run ends on every path, so pollers always finish.
  struct Finish {
    RunState& run;
    ~Finish() { finish_run(run); }
  } finish{run};
  const std::string db = database.empty() ? std::string("postgres") : database;
  auto loan = postgres_open(pool, db);
  if (!loan) {
    push_outcome(run, new_finished_outcome(sql, loan.error().display()));
    return;
  }
  StatementRun ran = postgres_run_statement(loan->conn(), sql, run, RunOptions{});
  if (ran.report && log) log(*ran.report);
  loan->release();
}

}  // namespace quarn::core::driver
