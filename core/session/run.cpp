// Runs: the editor's statements on the session's console, one after another
// and in the order they were started, and single statements on pooled
// connections (the table tab's pages).
#include <chrono>
#include <optional>
#include <string_view>
#include <utility>

#include "core/driver/driver.h"
#include "core/errors.h"
#include "core/runtime.h"
#include "core/session/internal.h"
#include "core/session/session.h"
#include "core/sql/classify.h"
#include "core/sql/limit.h"
#include "core/sql/scan.h"
#include "core/sql/split.h"
#include "core/sql/statement_list.h"

namespace quarn::core::session {

using namespace std::chrono_literals;

namespace {

std::string join_statements(const sql::StatementList& statements) {
  std::string out;
  for (size_t i = 0; i < statements.size(); ++i) {
    if (i > 0) out += ";\n";
    out += statements[i];
  }
  return out;
}

// Said where the server ended a connection that held an open transaction:
// the server rolled it back, and a COMMIT on a new connection would commit
// nothing.
constexpr std::string_view kTransactionLost =
    " The open transaction was lost: the server rolled its changes back.";

bool cancels_from_outside(driver::CancelMethod method) {
  return method == driver::CancelMethod::KillQuery || method == driver::CancelMethod::CancelRequest;
}

// What makes a server session refuse writes, or accept them again; SQL
// Server has no such setting.
std::optional<std::string_view> read_only_setting(Driver dialect, bool on) {
  switch (dialect) {
    case Driver::MySQL:
      return on ? "SET SESSION TRANSACTION READ ONLY" : "SET SESSION TRANSACTION READ WRITE";
    case Driver::Postgres:
      return on ? "SET default_transaction_read_only = on"
                : "SET default_transaction_read_only = off";
    case Driver::SqlServer:
      break;
  }
  return std::nullopt;
}

// What the server must receive for the comments the client's rules see;
// only a "--" can need a change.
bool needs_server_rewrite(std::string_view written, Driver dialect) {
  return dialect == Driver::MySQL && written.find("--") != std::string_view::npos;
}

}  // namespace

std::string statement_as_sent(std::string_view written, std::optional<uint64_t> row_cap,
                              Driver dialect) {
  std::string statement = needs_server_rewrite(written, dialect)
                              ? sql::mysql_text_for_server(written)
                              : std::string(written);
  if (row_cap && *row_cap != 0) {
    if (auto capped = sql::apply_row_limit(statement, *row_cap, dialect)) return std::move(*capped);
  }
  return statement;
}

RunOptions driver_run_options(const RunOptions& options) {
  RunOptions out = options;
  out.row_cap = options.fetch_limit;
  return out;
}

RunStatePtr spawn_session_run(const SessionPtr& session, std::vector<std::string> statements,
                              RunOptions options, std::function<void()> waker, RunHistory history) {
  return spawn_session_run(session, std::make_shared<const sql::StatementList>(statements),
                           std::move(options), std::move(waker), history);
}

RunStatePtr spawn_session_run(const SessionPtr& session,
                              std::shared_ptr<const sql::StatementList> statements,
                              RunOptions options, std::function<void()> waker, RunHistory history) {
  RunStatePtr run = new_run_state();
  if (waker) set_run_waker(*run, std::move(waker), options.first_rows_wake_once);
  SessionAccess::set_current_run(*session, run);
  // The place in the console queue is taken now, so runs execute in the
  // order they were started; a task dropped unrun gives its place up.
  auto ticket = std::make_shared<ConsoleGuard>(session->console_ticket());
  db_runtime().spawn_blocking(
      [session, run, statements = std::move(statements), options, ticket, history]() mutable {
        run_statements(session, run, *statements, options, *ticket, history);
      });
  return run;
}

Task<void> stop_session_run(const SessionPtr& session) {
  RunStatePtr run = session->current_run();
  if (!run || run->is_done()) return {};
  if (!request_run_stop(*run)) return {};
  // A run still waiting for the console sees its flag before its first
  // statement; what runs there now belongs to another run.
  auto canceller = SessionAccess::canceller_of_run(*session, run->id);
  if (!canceller || !*canceller) return {};
  // SQL Server's statement run sends the attention itself.
  if (!cancels_from_outside((*canceller)->method())) return {};
  // Bound to the statement running now: the request goes out on the blocking
  // pool, by when the run may have ended and the next one begun.
  driver::CancellerPtr bound = (*canceller)->for_current_statement();
  if (!bound) bound = std::move(*canceller);
  return db_runtime().spawn_blocking([bound = std::move(bound)] { bound->cancel(); });
}

std::vector<Task<void>> stop_all_runs(const SessionCore& core) {
  std::vector<Task<void>> out;
  for (const SessionPtr& s : SessionAccess::sessions_of(core)) {
    if (Task<void> t = stop_session_run(s); t.valid()) out.push_back(std::move(t));
  }
  return out;
}

void editor_session_task(const SessionPtr& session, const RunStatePtr& run,
                         std::vector<std::string> statements, const RunOptions& options,
                         ConsoleGuard& console, RunHistory history_kind) {
  run_statements(session, run, sql::StatementList(statements), options, console, history_kind);
}

namespace {

// The session's console for a run. A connection the server ended while it
// sat idle (a restart, a terminated server process) is opened anew, unless
// a transaction was open on it: the statements were meant for that
// transaction. Without a console the run is finished with why, and null
// comes back.
driver::Connection* open_console_for(Session& s, RunState& run, ConsoleGuard& console,
                                     const sql::StatementList& statements) {
  auto conn = s.console(console);
  if (conn) {
    const bool had_transaction = (*conn)->in_transaction();
    if (auto reason = (*conn)->closed_by_server()) {
      s.drop_console(console);
      if (had_transaction) {
        push_outcome(
            run, new_finished_outcome(join_statements(statements),
                                      server_closed_text(*reason) + std::string(kTransactionLost) +
                                          " Nothing was run; the next run connects again."));
        finish_run(run);
        return nullptr;
      }
      conn = s.console(console);
    }
  }
  if (!conn) {
    push_outcome(run, new_finished_outcome(join_statements(statements), conn.error().text));
    finish_run(run);
    return nullptr;
  }
  return *conn;
}

// The console was set up with the setting of its time; the server's own
// refusal follows the saved one too. Failing, the program's refusal stays.
void follow_read_only_setting(Session& s, driver::Connection& conn, Driver dialect,
                              bool read_only) {
  if (bool& server_read_only = SessionAccess::console_read_only(s); server_read_only != read_only) {
    if (auto set = read_only_setting(dialect, read_only); set && conn.execute(*set)) {
      server_read_only = read_only;
    }
  }
}

}  // namespace

void run_statements(const SessionPtr& session, const RunStatePtr& run_ptr,
                    const sql::StatementList& statements, const RunOptions& options,
                    ConsoleGuard& console, RunHistory history_kind) {
  console.wait();
  const bool recorded = history_kind == RunHistory::Recorded;
  Session& s = *session;
  RunState& run = *run_ptr;
  const SessionCore& core = *s.core;
  struct OnConsole {
    Session& s;
    OnConsole(Session& session, uint64_t id) : s(session) { SessionAccess::set_console_run(s, id); }
    ~OnConsole() { SessionAccess::set_console_run(s, 0); }
  } on_console(s, run.id);

  driver::Connection* console_conn = open_console_for(s, run, console, statements);
  if (!console_conn) return;

  const Driver dialect = core.driver();
  // The script's history lines are written together, and all of them before
  // the run is seen to end.
  HistoryBatch history(*core.history);
  // A statement's history line waits for the next statement to go out and
  // is written while the server runs that one, not between the two.
  struct Unrecorded {
    driver::RunReport report;
    bool secret_possible = false;
  };
  std::optional<Unrecorded> unrecorded;
  const auto record_unrecorded = [&] {
    if (!unrecorded) return;
    detail::record_statement(core, std::move(unrecorded->report), "editor", &history,
                             unrecorded->secret_possible);
    unrecorded.reset();
  };
  // While the server works, the next statement's facts are read too.
  size_t at = 0;
  std::optional<std::pair<size_t, sql::StatementFacts>> read_ahead;
  RunOptions driver_options = driver_run_options(options);
  driver_options.meanwhile = [&] {
    record_unrecorded();
    if (at + 1 < statements.size()) {
      read_ahead.emplace(at + 1, sql::statement_facts(statements[at + 1], dialect));
    }
  };
  // Read again only when they changed: the saved connection may change
  // meanwhile, and so may the session's database.
  LiveSettings settings;
  uint64_t settings_seen = 0;
  bool settings_read = false;
  std::string in_database;
  uint64_t database_seen = 0;

  for (size_t i = 0; i < statements.size(); ++i) {
    at = i;
    const std::string_view written = statements[i];
    if (run.stop_requested()) break;
    if (const uint64_t now = core.settings_version(); !settings_read || now != settings_seen) {
      settings = core.settings();
      settings_seen = now;
      settings_read = true;
    }
    const bool production = settings.environment == Environment::Production;
    follow_read_only_setting(s, *console_conn, dialect, settings.read_only);
    if (sql::is_shell_client_command(written, dialect)) {
      OutcomePtr skipped = new_finished_outcome(std::string(written), std::nullopt);
      set_outcome_message(*skipped, sql::shell_command_skipped(written));
      push_outcome(run, std::move(skipped));
      continue;
    }
    // Read once; every step below takes what it needs from these facts.
    const sql::StatementFacts facts = read_ahead && read_ahead->first == i
                                          ? std::move(read_ahead->second)
                                          : sql::statement_facts(written, dialect);
    read_ahead.reset();
    const bool rewrite = facts.server_rewrite;
    const std::string for_server = rewrite ? sql::mysql_text_for_server(written) : std::string();
    const std::string_view statement = rewrite ? std::string_view(for_server) : written;
    const sql::StatementClass& cls = facts.cls;

    if (settings.read_only && !cls.read_only_ok) {
      std::string text = sql::read_only_refusal(cls, statement);
      push_outcome(run, new_finished_outcome(std::string(statement), text));
      if (recorded) {
        record_unrecorded();
        s.database_if_changed(in_database, database_seen);
        detail::record_statement(core,
                                 driver::RunReport{in_database, std::string(written), 0ns,
                                                   std::nullopt, std::nullopt, std::move(text)},
                                 "editor", &history, facts.may_hold_secret);
      }
      if (options.stop_on_error) break;
      continue;
    }

    // Read from the class already made: asks only with safe mode or on
    // Production.
    if (!options.confirmed) {
      if (auto warning =
              sql::risk_warning_of_class(cls, statement, settings.safe_mode, production, dialect)) {
        set_run_note(run, *warning + "\n\n" + std::string(statement));
        break;
      }
    }

    const bool is_use = cls.category == sql::StatementCategory::Control && cls.kind == "USE";

    std::optional<std::string> capped;
    if (options.row_cap && *options.row_cap != 0) {
      capped = sql::apply_row_limit(statement, *options.row_cap, dialect);
    }
    const std::string_view text = capped ? std::string_view(*capped) : statement;

    if (dialect != Driver::Postgres) s.database_if_changed(in_database, database_seen);
    const size_t first_outcome = outcome_count(run);
    const bool in_transaction = console_conn->in_transaction();
    driver::StatementRun ran = console_conn->run(run, driver_options, text, cls);
    // Unless the driver found the moment for it.
    record_unrecorded();
    if (ran.report && recorded) {
      // The entry names the database the session was in, not the saved one.
      if (dialect != Driver::Postgres) ran.report->database = in_database;
      // The user's text, not the one the cap was written into; the error
      // is about the user's text too.
      // Written over the driver's copy, whose room it takes again.
      ran.report->statement.assign(written);
      detail::keep_rows_of_result_sets(*ran.report, run, first_outcome);
      if (capped && ran.report->error) {
        ran.report->error =
            sql::error_without_row_limit(*ran.report->error, *capped, *options.row_cap, dialect);
      }
      unrecorded.emplace(Unrecorded{std::move(*ran.report), facts.may_hold_secret});
    }
    if (!ran.error && is_use && dialect != Driver::Postgres) {
      // Known at once, so that the next statement's entry names it.
      if (auto db = console_conn->current_database())
        SessionAccess::set_database(s, std::move(*db));
    }
    if (!ran.error) continue;
    if ((ran.error->kind == DbErrorKind::Other || is_server_closed_error(ran.error->text)) &&
        !console_conn->alive()) {
      if (in_transaction) {
        if (OutcomePtr last = last_outcome(run)) {
          if (auto e = outcome_error(*last)) {
            result_set_finish(*last, *e + std::string(kTransactionLost));
          }
        }
      }
      s.drop_console(console);
      console_conn = nullptr;
      break;
    }
    if (options.stop_on_error) break;
  }

  record_unrecorded();
  history.flush();
  finish_run(run);
}

void pooled_statement_task(const SessionCorePtr& core_ptr, const std::string& statement,
                           const RunStatePtr& run, const std::string& database) {
  const SessionCore& core = *core_ptr;
  // SQL Server finds the login's database itself when none is given.
  const std::string db =
      core.driver() == Driver::SqlServer ? database : detail::read_database(core, database);
  core.pool().run_pooled(*run, statement, db, [&core, &run](const driver::RunReport& report) {
    driver::RunReport kept = report;
    detail::keep_rows_of_result_sets(kept, *run, 0);
    detail::record_statement(core, std::move(kept), "editor");
  });
}

RunStatePtr spawn_table_page_load(const SessionCorePtr& core, const TableRef& table,
                                  const TablePageSpec& request) {
  std::string sql = table_page_sql(request, core->driver(), table);
  RunStatePtr run = new_run_state();
  db_runtime().spawn_blocking([core, sql = std::move(sql), run, database = table.database] {
    pooled_statement_task(core, sql, run, database);
  });
  return run;
}

}  // namespace quarn::core::session
