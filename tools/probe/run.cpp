// run: statements on a session as a query tab runs them, with the run
// options, then the outcomes, the history, the note and the database.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/history.h"
#include "core/records/connection.h"
#include "core/result.h"
#include "core/runtime.h"
#include "core/session/session.h"
#include "core/sql/split.h"
#include "core/sql/statement_list.h"
#include "emit.h"
#include "probe.h"

namespace quarn::probe {

namespace {

struct RunArgs {
  std::optional<uint64_t> cap;
  std::optional<uint64_t> fetch_limit;
  bool read_only = false;
  bool safe_mode = false;
  core::Environment environment = core::Environment::Local;
  bool confirmed = false;
  bool stop_on_error = false;
  bool count = false;
  std::optional<std::chrono::milliseconds> stop_after;
  std::optional<std::string> database;
  std::optional<std::string> file;  // a script split as Run All splits it
  std::vector<std::string> statements;
};

constexpr const char* kRunUsage =
    "usage: run URL [--cap N] [--fetch-limit N] [--read-only] [--safe-mode] [--environment "
    "local|development|staging|production] [--confirmed] [--stop-on-error] [--stop-after SECONDS] "
    "[--database NAME] [--count] (SQL... | --file SCRIPT)";

// URL [options] SQL...: the options and statements after the URL; why not,
// when they don't make a run.
std::optional<std::string> parse_run_args(const Args& a, RunArgs& out) {
  for (size_t i = 1; i < a.size(); ++i) {
    const std::string& arg = a[i];
    auto value = [&]() -> const std::string* { return i + 1 < a.size() ? &a[++i] : nullptr; };
    if (arg == "--cap" || arg == "--fetch-limit") {
      const std::string* v = value();
      auto n = v ? parse_count(*v) : std::nullopt;
      if (!n) return arg + " needs a number";
      (arg == "--cap" ? out.cap : out.fetch_limit) = n;
    } else if (arg == "--read-only") {
      out.read_only = true;
    } else if (arg == "--safe-mode") {
      out.safe_mode = true;
    } else if (arg == "--confirmed") {
      out.confirmed = true;
    } else if (arg == "--stop-on-error") {
      out.stop_on_error = true;
    } else if (arg == "--count") {
      out.count = true;
    } else if (arg == "--environment") {
      const std::string* v = value();
      bool known = false;
      for (auto e : {core::Environment::Local, core::Environment::Development,
                     core::Environment::Staging, core::Environment::Production}) {
        if (v && *v == core::environment_spelling(e)) {
          out.environment = e;
          known = true;
        }
      }
      if (!known)
        return std::string("--environment needs local, development, staging or production");
    } else if (arg == "--stop-after") {
      const std::string* v = value();
      try {
        size_t used = 0;
        double secs = v ? std::stod(*v, &used) : -1;
        if (!v || used != v->size() || !(secs >= 0) || secs > 86400) throw 0;
        out.stop_after = std::chrono::milliseconds(static_cast<int64_t>(secs * 1000));
      } catch (...) {
        return std::string("--stop-after needs a number of seconds");
      }
    } else if (arg == "--file") {
      const std::string* v = value();
      if (!v) return std::string("--file needs a path");
      out.file = *v;
    } else if (arg == "--database") {
      const std::string* v = value();
      if (!v) return std::string("--database needs a name");
      out.database = *v;
    } else {
      out.statements.push_back(arg);
    }
  }
  if (out.statements.empty() == !out.file) return std::string(kRunUsage);
  return std::nullopt;
}

// One session, its console connection, one run; optionally stopped after a
// while.
int session_run(core::ParsedUrl url, RunArgs args) {
  std::shared_ptr<const core::sql::StatementList> statements;
  if (args.file) {
    std::ifstream in(*args.file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in) return emit_error("could not read " + *args.file);
    // Split as ranges, the statements moved together within the script's
    // own text, as Run All hands a script over.
    std::string script = std::move(text).str();
    const auto ranges = core::sql::statement_ranges(script, url.config.driver);
    statements = std::make_shared<const core::sql::StatementList>(std::move(script), ranges);
  } else {
    statements = std::make_shared<const core::sql::StatementList>(args.statements);
  }
  url.config.read_only = args.read_only;
  url.config.safe_mode = args.safe_mode;
  url.config.environment = args.environment;
  auto history = std::make_shared<core::HistoryStore>();
  auto session_core = probe_core(url.config, url.password, history);
  if (!session_core) return 1;
  auto session = core::session::open_session(session_core, args.database);
  if (session) {
    // Connected now, on the connection the core keeps idle: a database that
    // can't be had is said as the session's failure, not as a run's.
    std::optional<core::DbError> failed;
    {
      auto guard = (*session)->lock_console();
      if (auto conn = (*session)->console(guard); !conn) failed = conn.error();
    }
    if (failed) session = core::Failure{std::move(*failed)};
  }
  if (!session) {
    emit_db_error(session.error());
    core::session::close_session(*session_core);
    return 1;
  }
  core::RunOptions options;
  options.row_cap = args.cap;
  // The cap also bounds what is read, unless a fetch limit of its own is given.
  options.fetch_limit = args.fetch_limit ? args.fetch_limit : args.cap;
  options.confirmed = args.confirmed;
  options.stop_on_error = args.stop_on_error;
  // Woken for the first result set, its first rows, a statement waiting at
  // the stream window and the end, so that none waits for the next look.
  // Later result sets' first rows are left to the next look (at most a
  // millisecond while an outcome runs).
  options.first_rows_wake_once = true;
  struct Wake {
    std::mutex m;
    std::condition_variable cv;
    bool woken = false;
  };
  auto wake = std::make_shared<Wake>();
  auto run = core::session::spawn_session_run(*session, std::move(statements), options, [wake] {
    {
      std::lock_guard lock(wake->m);
      wake->woken = true;
    }
    wake->cv.notify_one();
  });
  core::Task<void> cancel;
  // A stop sent once, when --stop-after's time has passed.
  bool stop_sent = !args.stop_after;
  const core::Clock::time_point until =
      core::Clock::now() + args.stop_after.value_or(std::chrono::milliseconds(0));
  int status = 0;
  // Each outcome's line starts when the outcome does and ends when it
  // ended, in order; its rows are written while they arrive.
  std::vector<core::OutcomePtr> outcomes;
  size_t written = 0;
  std::optional<OutcomeWriter> writing;
  std::vector<core::OutcomePtr> written_out;  // given back to the run after each look
  for (;;) {
    const bool done = run->is_done();
    // Taken once: the run holds none of the outcomes already written.
    for (core::OutcomePtr& o : core::take_outcomes_since(*run, outcomes.size())) {
      outcomes.push_back(std::move(o));
    }
    // A result set that streams is looked at as often as its writer asks:
    // the run wakes the probe only for its first result set and its end, and
    // the statement waits at the writer's window for rows to be taken.
    std::chrono::microseconds look = std::chrono::milliseconds(5);
    while (written < outcomes.size()) {
      core::Outcome& o = *outcomes[written];
      if (!writing) {
        writing.emplace(written, o, args.count ? OutcomeRows::Count : OutcomeRows::Print);
      }
      writing->take_rows();
      if (!done && !o.finished()) {
        if (writing->streaming()) look = writing->next_look();
        break;
      }
      writing->finish();
      writing.reset();
      // Only a failed outcome has an error.
      if (o.current_state() == core::OutcomeState::Failed) status = 1;
      written_out.push_back(std::move(outcomes[written]));
      ++written;
    }
    core::give_back_outcomes(*run, written_out);
    // What this look wrote goes out before the wait.
    flush_outcome_lines();
    if (done) break;
    if (!stop_sent && core::Clock::now() >= until) {
      stop_sent = true;
      cancel = core::session::stop_session_run(*session);
    }
    std::unique_lock lock(wake->m);
    wake->cv.wait_for(lock, look, [&] { return wake->woken; });
    wake->woken = false;
  }
  RunEnd end;
  end.note = core::run_note(*run);
  end.stopped = run->stop_requested();
  end.database = (*session)->database();
  // The history's lines in the form emit gives them, written in one go; then
  // the run's own line.
  {
    std::string lines;
    // About a line's room for each statement the history keeps, at once.
    lines.reserve(std::min(written, core::kHistoryKept) * 256);
    // Written from the kept texts: the run's entries are not copied again.
    core::history_lines_append(*history, lines, "{\"history\":", "}\n");
    out(lines);
  }
  emit_run_end(*run, core::HistoryStore{}, end);
  // Nothing of the session may outlive main.
  if (cancel.valid()) cancel.wait();
  {
    auto guard = (*session)->lock_console();
    (*session)->drop_console(guard);
  }
  session->reset();
  core::session::close_session(*session_core);
  return end.note ? 1 : status;
}

}  // namespace

int cmd_run(const Args& a) {
  if (a.empty()) return emit_error(kRunUsage);
  RunArgs args;
  if (auto problem = parse_run_args(a, args)) return emit_error(*problem);
  auto url = parse_url_arg(a[0]);
  if (!url) return 1;
  return session_run(std::move(*url), std::move(args));
}

}  // namespace quarn::probe
