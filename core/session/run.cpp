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

// A script's statements run on the console one after the other, each
// statement's history line written while the server runs the next.
class ScriptRun {
 public:
  ScriptRun(Session& s, RunState& run, const sql::StatementList& statements,
            const RunOptions& options, ConsoleGuard& console, bool recorded,
            driver::Connection* console_conn)
      : s_(s),
        run_(run),
        statements_(statements),
        options_(options),
        console_(console),
        recorded_(recorded),
        core_(*s.core),
        dialect_(core_.driver()),
        console_conn_(console_conn),
        history_(*core_.history),
        driver_options_(driver_run_options(options)) {
    // While the server works, the next statement's facts are read too.
    driver_options_.meanwhile = [this] {
      record_unrecorded();
      if (at_ + 1 < statements_.size()) {
        read_ahead_.emplace(at_ + 1, sql::statement_facts(statements_[at_ + 1], dialect_));
      }
    };
  }
  ScriptRun(const ScriptRun&) = delete;
  ScriptRun& operator=(const ScriptRun&) = delete;

  void run() {
    for (size_t i = 0; i < statements_.size(); ++i) {
      at_ = i;
      if (run_.stop_requested()) break;
      if (step(i) == Next::Stop) break;
    }
    record_unrecorded();
    history_.flush();
  }

 private:
  enum class Next { Go, Stop };

  void record_unrecorded() {
    if (!unrecorded_) return;
    detail::record_statement(core_, std::move(unrecorded_->report), "editor", &history_,
                             unrecorded_->secret_possible);
    unrecorded_.reset();
  }

  // Read again only when they changed: the saved connection may change
  // meanwhile, and so may the session's database.
  void read_settings() {
    if (const uint64_t now = core_.settings_version(); !settings_read_ || now != settings_seen_) {
      settings_ = core_.settings();
      settings_seen_ = now;
      settings_read_ = true;
    }
  }

  Next step(size_t i) {
    const std::string_view written = statements_[i];
    read_settings();
    const bool production = settings_.environment == Environment::Production;
    follow_read_only_setting(s_, *console_conn_, dialect_, settings_.read_only);
    if (sql::is_shell_client_command(written, dialect_)) {
      OutcomePtr skipped = new_finished_outcome(std::string(written), std::nullopt);
      set_outcome_message(*skipped, sql::shell_command_skipped(written));
      push_outcome(run_, std::move(skipped));
      return Next::Go;
    }
    // Read once; every step below takes what it needs from these facts.
    const sql::StatementFacts facts = read_ahead_ && read_ahead_->first == i
                                          ? std::move(read_ahead_->second)
                                          : sql::statement_facts(written, dialect_);
    read_ahead_.reset();
    const bool rewrite = facts.server_rewrite;
    const std::string for_server = rewrite ? sql::mysql_text_for_server(written) : std::string();
    const std::string_view statement = rewrite ? std::string_view(for_server) : written;
    const sql::StatementClass& cls = facts.cls;

    if (settings_.read_only && !cls.read_only_ok) {
      refuse_read_only(written, statement, facts);
      return options_.stop_on_error ? Next::Stop : Next::Go;
    }

    // Read from the class already made: asks only with safe mode or on
    // Production.
    if (!options_.confirmed) {
      if (auto warning = sql::risk_warning_of_class(cls, statement, settings_.safe_mode, production,
                                                    dialect_)) {
        set_run_note(run_, *warning + "\n\n" + std::string(statement));
        return Next::Stop;
      }
    }
    return send(written, statement, facts);
  }

  // The statement refused by the connection's read-only setting, and its
  // history line.
  void refuse_read_only(std::string_view written, std::string_view statement,
                        const sql::StatementFacts& facts) {
    std::string text = sql::read_only_refusal(facts.cls, statement);
    push_outcome(run_, new_finished_outcome(std::string(statement), text));
    if (!recorded_) return;
    record_unrecorded();
    s_.database_if_changed(in_database_, database_seen_);
    detail::record_statement(core_,
                             driver::RunReport{in_database_, std::string(written), 0ns,
                                               std::nullopt, std::nullopt, std::move(text)},
                             "editor", &history_, facts.may_hold_secret);
  }

  // The statement run on the console, its report kept for the history.
  Next send(std::string_view written, std::string_view statement,
            const sql::StatementFacts& facts) {
    const sql::StatementClass& cls = facts.cls;
    const bool is_use = cls.category == sql::StatementCategory::Control && cls.kind == "USE";

    std::optional<std::string> capped;
    if (options_.row_cap && *options_.row_cap != 0) {
      capped = sql::apply_row_limit(statement, *options_.row_cap, dialect_);
    }
    const std::string_view text = capped ? std::string_view(*capped) : statement;

    if (dialect_ != Driver::Postgres) s_.database_if_changed(in_database_, database_seen_);
    const size_t first_outcome = outcome_count(run_);
    const bool in_transaction = console_conn_->in_transaction();
    driver::StatementRun ran = console_conn_->run(run_, driver_options_, text, cls);
    // Unless the driver found the moment for it.
    record_unrecorded();
    if (ran.report && recorded_) {
      // The entry names the database the session was in, not the saved one.
      if (dialect_ != Driver::Postgres) ran.report->database = in_database_;
      // The user's text, not the one the cap was written into; the error
      // is about the user's text too.
      // Written over the driver's copy, whose room it takes again.
      ran.report->statement.assign(written);
      detail::keep_rows_of_result_sets(*ran.report, run_, first_outcome);
      if (capped && ran.report->error) {
        ran.report->error =
            sql::error_without_row_limit(*ran.report->error, *capped, *options_.row_cap, dialect_);
      }
      unrecorded_.emplace(Unrecorded{std::move(*ran.report), facts.may_hold_secret});
    }
    if (!ran.error && is_use && dialect_ != Driver::Postgres) {
      // Known at once, so that the next statement's entry names it.
      if (auto db = console_conn_->current_database())
        SessionAccess::set_database(s_, std::move(*db));
    }
    if (!ran.error) return Next::Go;
    return after_error(*ran.error, in_transaction);
  }

  // A console the failure left dead is dropped, and a transaction it held
  // is said to be lost.
  Next after_error(const DbError& error, bool in_transaction) {
    if ((error.kind == DbErrorKind::Other || is_server_closed_error(error.text)) &&
        !console_conn_->alive()) {
      if (in_transaction) {
        if (OutcomePtr last = last_outcome(run_)) {
          if (auto e = outcome_error(*last)) {
            result_set_finish(*last, *e + std::string(kTransactionLost));
          }
        }
      }
      s_.drop_console(console_);
      console_conn_ = nullptr;
      return Next::Stop;
    }
    return options_.stop_on_error ? Next::Stop : Next::Go;
  }

  Session& s_;
  RunState& run_;
  const sql::StatementList& statements_;
  const RunOptions& options_;
  ConsoleGuard& console_;
  const bool recorded_;
  const SessionCore& core_;
  const Driver dialect_;
  driver::Connection* console_conn_;
  // The script's history lines are written together, and all of them before
  // the run is seen to end.
  HistoryBatch history_;
  // A statement's history line waits for the next statement to go out and
  // is written while the server runs that one, not between the two.
  struct Unrecorded {
    driver::RunReport report;
    bool secret_possible = false;
  };
  std::optional<Unrecorded> unrecorded_;
  size_t at_ = 0;
  std::optional<std::pair<size_t, sql::StatementFacts>> read_ahead_;
  RunOptions driver_options_;
  LiveSettings settings_;
  uint64_t settings_seen_ = 0;
  bool settings_read_ = false;
  std::string in_database_;
  uint64_t database_seen_ = 0;
};

}  // namespace

void run_statements(const SessionPtr& session, const RunStatePtr& run_ptr,
                    const sql::StatementList& statements, const RunOptions& options,
                    ConsoleGuard& console, RunHistory history_kind) {
  console.wait();
  Session& s = *session;
  RunState& run = *run_ptr;
  struct OnConsole {
    Session& s;
    OnConsole(Session& session, uint64_t id) : s(session) { SessionAccess::set_console_run(s, id); }
    ~OnConsole() { SessionAccess::set_console_run(s, 0); }
  } on_console(s, run.id);

  driver::Connection* console_conn = open_console_for(s, run, console, statements);
  if (!console_conn) return;
  ScriptRun(s, run, statements, options, console, history_kind == RunHistory::Recorded,
            console_conn)
      .run();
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
