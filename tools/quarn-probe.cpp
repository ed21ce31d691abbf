// quarn-probe: drives the core from a shell for tests, benchmarks and
// reviews. Not installed, not part of the product. Every result is one JSON
// object per line on standard output; the exit status is 0 on success.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/driver/mssql_connection.h"
#include "core/driver/mysql_connection.h"
#include "core/driver/mysql_pool.h"
#include "core/driver/mysql_run.h"
#include "core/driver/postgres_connection.h"
#include "core/driver/postgres_pool.h"
#include "core/history.h"
#include "core/json.h"
#include "core/records/connection.h"
#include "core/result.h"
#include "core/session/session.h"
#include "core/sql/classify.h"
#include "core/sql/limit.h"
#include "core/store.h"
#include "core/text.h"
#include "core/url.h"

namespace core = quarn::core;
namespace json = quarn::core::json;

namespace {

using Args = std::vector<std::string>;

// Every JSON line of the probe goes through here. The body writes only keys and their values; the
// braces around them are written here, so a body must not open or close the outer object.
void emit(const std::function<void(json::Writer&)>& body) {
  json::Writer w(false);
  w.begin_object();
  body(w);
  w.end_object();
  std::cout << w.str() << "\n";
}

// Returns the exit status as well as printing, so that a command can end with "return error(...)".
// The message goes to standard output as a JSON line, like any result.
int error(const std::string& message) {
  emit([&](json::Writer& w) {
    w.key("error");
    w.string(message);
  });
  return 1;
}

// Writes one value, the record as its codec spells it, so the caller has to write the key first.
void write_connection(json::Writer& w, const core::ConnectionConfig& c) {
  json::Codec<core::ConnectionConfig>::write(w, c);
}

int cmd_parse_url(const Args& a) {
  if (a.size() != 1) return error("usage: parse-url URL");
  auto parsed = core::parse_connection_url(a[0]);
  if (!parsed) return error(parsed.error());
  emit([&](json::Writer& w) {
    w.key("config");
    write_connection(w, parsed->config);
    // The length shows that a password was found in the URL without printing it.
    w.key("password_length");
    w.unsigned_int(parsed->password.size());
  });
  return 0;
}

int cmd_data_dir(const Args&) {
  auto dir = core::app_data_dir();
  emit([&](json::Writer& w) {
    w.key("data_dir");
    w.string(dir.string());
  });
  return 0;
}

// Printed as a line of its own, ahead of the command's result. The return value is always 0 and
// the callers ignore it: a notice doesn't make the command fail.
int report_notice(const core::ConnectionStore& store) {
  if (store.file.notice()) {
    emit([&](json::Writer& w) {
      w.key("notice");
      w.string(*store.file.notice());
    });
  }
  return 0;
}

int cmd_list(const Args&) {
  auto store = core::load_connection_store();
  report_notice(*store);
  // One line per connection, so an empty store prints no connection line and still succeeds.
  for (const auto& c : core::list_connections(*store)) {
    emit([&](json::Writer& w) {
      w.key("connection");
      write_connection(w, c);
    });
  }
  return 0;
}

// Saves a new connection parsed from a URL, with its password.
int cmd_save_url(const Args& a) {
  if (a.empty() || a.size() > 2) return error("usage: save-url URL [NAME]");
  auto parsed = core::parse_connection_url(a[0]);
  if (!parsed) return error(parsed.error());
  // Replaces the name the parsed record came with; without NAME that one is kept.
  if (a.size() == 2) parsed->config.name = a[1];
  auto store = core::load_connection_store();
  report_notice(*store);
  // Left unset when the URL has no password, so that save_connection can tell "none given" from a
  // password.
  std::optional<std::string> pw;
  if (!parsed->password.empty()) pw = parsed->password;
  auto st = core::save_connection(*store, parsed->config, pw);
  if (!st) return error(st.error());
  emit([&](json::Writer& w) {
    w.key("saved");
    // The id comes from the parsed record that was handed to save_connection.
    w.string(parsed->config.id);
  });
  return 0;
}

int cmd_export(const Args& a) {
  auto store = core::load_connection_store();
  // The words are the selection as they stand; with no words the list is empty, which selects all
  // connections.
  auto text = core::export_connections_json(*store, a);
  if (!text) return error(text.error());
  // The document is written as the store made it, without the object emit would put around it, so
  // the output can be saved and given to import.
  std::cout << *text << "\n";
  return 0;
}

int cmd_import(const Args& a) {
  if (a.size() != 1) return error("usage: import FILE");
  std::ifstream f(a[0], std::ios::binary);
  // Checked before the store is loaded, so a wrong path is reported without touching the store.
  if (!f) return error("Couldn't read " + a[0]);
  std::stringstream ss;
  ss << f.rdbuf();
  auto store = core::load_connection_store();
  auto n = core::import_connections(*store, ss.str());
  if (!n) return error(n.error());
  emit([&](json::Writer& w) {
    w.key("imported");
    w.unsigned_int(*n);
  });
  return 0;
}

int cmd_delete(const Args& a) {
  if (a.empty()) return error("usage: delete ID...");
  auto store = core::load_connection_store();
  auto st = core::delete_connection(*store, a);
  if (!st) return error(st.error());
  emit([&](json::Writer& w) {
    w.key("deleted");
    w.unsigned_int(a.size());
  });
  return 0;
}

int cmd_password_length(const Args& a) {
  if (a.size() != 1) return error("usage: password-length ID");
  auto store = core::load_connection_store();
  auto pw = core::load_connection_password(*store, a[0]);
  emit([&](json::Writer& w) {
    w.key("password_length");
    // null says that no password could be loaded for the ID; a number is the length of the one
    // that was.
    if (pw) {
      w.unsigned_int(pw->size());
    } else {
      w.null();
    }
  });
  return 0;
}

// ---------------------------------------------------------------------------
// connect and run: shared argument handling and output, one branch per driver.

struct RunArgs {
  // Unset is different from 0: without --cap the run gets no cap from the probe.
  std::optional<uint64_t> cap;
  std::optional<uint64_t> fetch_limit;
  // session_run copies this and the next two fields over what the URL parse set, so these defaults
  // apply whenever the option is absent.
  bool read_only = false;
  bool safe_mode = false;
  core::Environment environment = core::Environment::Local;
  bool confirmed = false;
  bool stop_on_error = false;
  // Unset lets the run end by itself. Zero is a real value and asks for a stop at once.
  std::optional<std::chrono::milliseconds> stop_after;
  std::optional<std::string> database;
  // One statement per word of the command line, in the order given; a word is not split any
  // further.
  std::vector<std::string> statements;
};

constexpr const char* kRunUsage =
    "usage: run URL [--cap N] [--fetch-limit N] [--read-only] [--safe-mode] [--environment "
    "local|development|staging|production] [--confirmed] [--stop-on-error] [--stop-after SECONDS] "
    "[--database NAME] SQL...";

// The whole text has to be used up: "12" gives 12, while "12x" stops after two of three characters
// and gives nothing. A leading minus is refused because stoull would wrap it to a huge number.
// Text without a number, or one too large, throws and also gives nothing.
std::optional<uint64_t> parse_count(const std::string& text) {
  try {
    size_t used = 0;
    uint64_t v = std::stoull(text, &used);
    if (used != text.size() || text.empty() || text[0] == '-') return std::nullopt;
    return v;
  } catch (...) {
    return std::nullopt;
  }
}

// URL [options] SQL...
std::optional<std::string> parse_run_args(const Args& a, RunArgs& out) {
  // Starts after the URL, which cmd_run parses itself. Callers must make sure that a[0] exists.
  for (size_t i = 1; i < a.size(); ++i) {
    const std::string& arg = a[i];
    // Takes the next word and moves i onto it, so that the loop doesn't read a value again as an
    // option or statement. Null at the end of the list, so each use has to test it.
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
    } else if (arg == "--environment") {
      const std::string* v = value();
      // Stays false both for an unknown word and for a missing value, so one message serves both.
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
      // stod throws on text that isn't a number, and the throw below sends refused values to the
      // same handler, so all bad input gets one message.
      try {
        size_t used = 0;
        double secs = v ? std::stod(*v, &used) : -1;
        // Written as !(secs >= 0) so that NaN is refused too, as it fails every comparison. "2s"
        // is refused because only one of its two characters is used. The upper limit of a day
        // keeps the conversion below well within range.
        if (!v || used != v->size() || !(secs >= 0) || secs > 86400) throw 0;
        // Fractions count down to the millisecond: "1.5" becomes 1500.
        out.stop_after = std::chrono::milliseconds(static_cast<int64_t>(secs * 1000));
      } catch (...) {
        return std::string("--stop-after needs a number of seconds");
      }
    } else if (arg == "--database") {
      const std::string* v = value();
      if (!v) return std::string("--database needs a name");
      out.database = *v;
    } else {
      // Any word that isn't a known option is a statement, a misspelt option included. Options may
      // stand before, between or after the statements.
      out.statements.push_back(arg);
    }
  }
  if (out.statements.empty()) return std::string(kRunUsage);
  return std::nullopt;
}

const char* kind_name(core::ColumnKind k) {
  // Indexed by the enumerator's value, so the order must follow core::ColumnKind: value 2 is read
  // as "decimal".
  static const char* names[] = {"integer", "float",    "decimal", "text", "json", "date",
                                "time",    "datetime", "binary",  "bit",  "enum", "spatial"};
  auto i = static_cast<size_t>(k);
  // A value past the end of the list is named "text" instead of reading outside the array.
  return i < sizeof names / sizeof names[0] ? names[i] : "text";
}

// No default case, so that the compiler can warn when a state is added; the return after the
// switch is for values outside the enumeration.
const char* state_name(core::OutcomeState s) {
  switch (s) {
    case core::OutcomeState::Running:
      return "running";
    case core::OutcomeState::Done:
      return "done";
    case core::OutcomeState::Stopped:
      return "stopped";
    case core::OutcomeState::Failed:
      return "failed";
  }
  return "running";
}

// Only prints; unlike error it gives no status, so callers return 1 themselves.
void emit_db_error(const core::DbError& e) {
  emit([&](json::Writer& w) {
    w.key("error");
    w.string(e.text);
    w.key("kind");
    // The kind is printed as its number, so reordering the enumerators changes the output that
    // scripts read.
    w.unsigned_int(static_cast<uint64_t>(e.kind));
  });
}

// Meant for an outcome whose run is over: the columns are read without a lock and the counters one
// by one, which gives a consistent line only when nothing changes them any more.
void emit_outcome(size_t index, const core::Outcome& o) {
  emit([&](json::Writer& w) {
    w.key("outcome");
    w.unsigned_int(index);
    w.key("sql");
    w.string(o.sql);
    w.key("state");
    w.string(state_name(o.current_state()));
    w.key("columns");
    w.begin_array();
    for (const auto& c : o.columns) {
      w.begin_object();
      w.key("name");
      w.string(c.name);
      w.key("type");
      w.string(c.type_name);
      w.key("kind");
      w.string(kind_name(c.kind));
      w.key("length");
      w.unsigned_int(c.length);
      w.key("nullable");
      w.boolean(c.nullable);
      w.key("primary_key");
      w.boolean(c.primary_key);
      w.key("unique");
      w.boolean(c.unique);
      w.key("auto_increment");
      w.boolean(c.auto_increment);
      w.key("table");
      w.string(c.table);
      w.key("org_table");
      w.string(c.org_table);
      w.key("org_name");
      w.string(c.org_name);
      w.key("schema");
      w.string(c.schema);
      w.end_object();
    }
    w.end_array();
    w.key("rows");
    w.begin_array();
    {
      // Held for the rows alone. The inner block ends it before outcome_row_count and the message
      // and error calls below turn to the outcome again.
      core::OutcomeReadLock lock(o);
      for (uint64_t r = 0; r < lock.rows(); ++r) {
        w.begin_array();
        // Goes by the outcome's columns, so that each row array lines up with the "columns" array
        // above.
        for (size_t c = 0; c < o.columns.size(); ++c) {
          auto cell = lock.cell_text(r, c);
          // A cell without text is printed as null, which keeps it apart from an empty string.
          if (cell) {
            w.string(*cell);
          } else {
            w.null();
          }
        }
        w.end_array();
      }
    }
    w.end_array();
    w.key("row_count");
    w.unsigned_int(core::outcome_row_count(o));
    w.key("affected");
    w.unsigned_int(o.affected.load());
    w.key("last_insert_id");
    w.unsigned_int(o.last_insert_id.load());
    w.key("message");
    w.string(core::outcome_message_text(o));
    w.key("error");
    // Always present as a key, null when the outcome has no error, so a reader need not test for
    // it.
    if (auto e = core::outcome_error(o)) {
      w.string(*e);
    } else {
      w.null();
    }
    w.key("truncated");
    w.boolean(o.truncated.load());
    w.key("first_row_us");
    w.unsigned_int(o.first_row_us.load());
    w.key("total_us");
    w.unsigned_int(o.total_us.load());
  });
}

// Prints the history lines first and the run's line last, so the run's line also marks the end of
// the output. extra can add keys to the run's own object.
void emit_run_end(const core::RunState& run, const core::HistoryStore& history,
                  const std::function<void(json::Writer&)>& extra = {}) {
  const std::vector<core::HistoryEntry> entries = core::history_entries(history);
  for (const auto& e : entries) {
    emit([&](json::Writer& w) {
      w.key("history");
      json::Codec<core::HistoryEntry>::write(w, e);
    });
  }
  emit([&](json::Writer& w) {
    w.key("run");
    w.begin_object();
    w.key("id");
    w.unsigned_int(run.id);
    w.key("done");
    w.boolean(run.is_done());
    w.key("elapsed_us");
    w.unsigned_int(run.elapsed_us.load());
    // Called inside the "run" object, before it is closed. The test is needed because the default
    // is an empty function, and calling that would throw.
    if (extra) extra(w);
    w.end_object();
  });
}

// ---- MySQL -------------------------------------------------------------------

int mysql_connect(const core::ParsedUrl& url) {
  // Started before the pool is made, so "ms" takes in both creating the pool and getting a
  // connection with its current database.
  auto started = core::Clock::now();
  auto pool = core::driver::MysqlPool::create(url.config, url.password);
  if (!pool) {
    emit_db_error(pool.error());
    return 1;
  }
  auto current = core::driver::mysql_current_database(**pool, std::nullopt);
  if (!current) {
    emit_db_error(current.error());
    return 1;
  }
  // Taken before the cipher and the version are asked for, so those don't count as connecting
  // time.
  auto ms = std::chrono::duration<double, std::milli>(core::Clock::now() - started).count();
  auto cipher = core::driver::mysql_tls_cipher(current->conn);
  emit([&](json::Writer& w) {
    w.key("connected");
    w.boolean(true);
    w.key("driver");
    w.string("mysql");
    w.key("server_version");
    w.string(core::driver::mysql_server_version(current->conn));
    w.key("connection_id");
    w.unsigned_int(current->connection_id);
    w.key("database");
    w.string(current->database);
    w.key("tls_cipher");
    // null when no cipher is reported for the connection.
    if (cipher) {
      w.string(*cipher);
    } else {
      w.null();
    }
    w.key("ms");
    w.f64(ms);
  });
  // The connection is let go before the pool it came from is closed.
  current->conn.release();
  (*pool)->close();
  return 0;
}

// ---- PostgreSQL ----------------------------------------------------------------

std::string postgres_database(const core::ParsedUrl& url) {
  // PostgreSQL always connects to some database; "postgres" is the one a server has by default.
  return url.config.database.empty() ? std::string("postgres") : url.config.database;
}

// Makes a pool, connects to the chosen database and asks for the version; the first step that
// fails prints its error and ends the command with 1.
int postgres_connect_cmd(const core::ParsedUrl& url) {
  auto started = core::Clock::now();
  auto pool = core::driver::postgres_pool_new(url.config, url.password);
  if (!pool) {
    emit_db_error(pool.error());
    return 1;
  }
  auto conn = core::driver::postgres_connect(**pool, postgres_database(url));
  if (!conn) {
    emit_db_error(conn.error());
    return 1;
  }
  // The version comes from a query, so here a successful connect also means that a statement could
  // be run.
  auto version = core::driver::postgres_simple_query(*conn, "SHOW server_version");
  if (!version) {
    emit_db_error(version.error());
    return 1;
  }
  std::string text = core::driver::postgres_scalar_text(*version).value_or("");
  // Keeps the first word only: "16.2 (Debian)" becomes "16.2". Without a blank, find_first_of
  // gives npos and substr takes the whole text.
  std::string first = text.substr(0, text.find_first_of(" \t\n"));
  // Includes the version query, as that ran before this point.
  auto ms = std::chrono::duration<double, std::milli>(core::Clock::now() - started).count();
  emit([&](json::Writer& w) {
    w.key("connected");
    w.boolean(true);
    w.key("driver");
    w.string("postgres");
    w.key("server_version");
    // An empty version stays empty instead of becoming a bare "PostgreSQL ".
    w.string(first.empty() ? std::string() : "PostgreSQL " + first);
    w.key("backend_pid");
    w.unsigned_int(conn->backend_pid);
    w.key("database");
    w.string(conn->database);
    w.key("tls");
    w.boolean(conn->encrypted());
    w.key("ms");
    w.f64(ms);
  });
  core::driver::postgres_pool_close(**pool);
  return 0;
}

// ---- SQL Server ----------------------------------------------------------------

int mssql_connect_cmd(const core::ParsedUrl& url) {
  // Connects with a single client and no pool, so nothing is closed by hand: the client ends with
  // this function.
  auto started = core::Clock::now();
  auto settings = core::driver::mssql_client_config(url.config, url.password, url.config.database);
  auto client = core::driver::mssql_connect(settings);
  if (!client) {
    emit_db_error(client.error());
    return 1;
  }
  auto ms = std::chrono::duration<double, std::milli>(core::Clock::now() - started).count();
  emit([&](json::Writer& w) {
    w.key("connected");
    w.boolean(true);
    w.key("driver");
    w.string("mssql");
    w.key("database");
    // The name comes from the client, not from the URL, so it shows where the login really landed.
    w.string(client->current_database());
    w.key("ms");
    w.f64(ms);
  });
  return 0;
}

// ---- Sessions ------------------------------------------------------------------

// A session core for the URL, with a history of its own (nothing is written
// to the data folder); null after printing the error.
core::session::SessionCorePtr probe_core(core::ConnectionConfig config, const std::string& password,
                                std::shared_ptr<core::HistoryStore> history = nullptr) {
  // Commands that don't print a history pass none and get one that is dropped with the core.
  if (!history) history = std::make_shared<core::HistoryStore>();
  // The history is moved into the core, so a caller that wants to read it later must keep a shared
  // pointer of its own, as session_run does.
  auto made = core::session::connect_and_read_server_info(std::move(config), password, std::move(history));
  if (!made) {
    emit_db_error(made.error());
    // The error has been printed by now; callers only return 1.
    return nullptr;
  }
  return *made;
}

std::optional<core::ParsedUrl> probe_url(const std::string& text) {
  auto parsed = core::parse_connection_url(text);
  if (!parsed) {
    // Called for its printing; the status it returns isn't needed, as the empty result tells the
    // caller to stop.
    error(parsed.error());
    return std::nullopt;
  }
  parsed->config.safe_mode = false;
  return std::move(*parsed);
}

// The statements as a query tab runs them: one session, its console
// connection, one run; optionally stopped after a while.
int session_run(core::ParsedUrl url, const RunArgs& args) {
  // These three come from the options alone and replace what the parsed URL holds, so without
  // --safe-mode the run has safe mode off.
  url.config.read_only = args.read_only;
  url.config.safe_mode = args.safe_mode;
  url.config.environment = args.environment;
  // Kept here as well as in the core, because emit_run_end reads the entries after the run.
  auto history = std::make_shared<core::HistoryStore>();
  auto session_core = probe_core(url.config, url.password, history);
  if (!session_core) return 1;
  auto session = core::session::open_session(session_core, args.database);
  if (!session) {
    emit_db_error(session.error());
    // The core is already connected when opening the session fails, so it has to be closed on this
    // way out too.
    core::session::close_session(*session_core);
    return 1;
  }
  core::RunOptions options;
  // With "--cap 100" alone both limits become 100; adding "--fetch-limit 500" leaves this at 100
  // and sets the other to 500.
  options.row_cap = args.cap;
  // The cap also bounds what is read, unless a fetch limit of its own is given.
  options.fetch_limit = args.fetch_limit ? args.fetch_limit : args.cap;
  options.confirmed = args.confirmed;
  options.stop_on_error = args.stop_on_error;
  // Returns while the statements are still running, so everything below has to wait for is_done
  // before it reads results.
  auto run = core::session::spawn_session_run(*session, args.statements, options);
  // Declared out here because the task has to be waited for at the end. It stays invalid when no
  // stop was asked for.
  core::Task<void> cancel;
  if (args.stop_after) {
    auto until = core::Clock::now() + *args.stop_after;
    // Looks every five milliseconds, so a run that ends early doesn't keep the probe waiting for
    // the full time.
    while (!run->is_done() && core::Clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    cancel = core::session::stop_session_run(*session);
  }
  while (!run->is_done()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  int status = 0;
  // Taken after the run is done, so the list and the outcomes in it are complete.
  auto outcomes = core::outcomes_snapshot(*run);
  for (size_t i = 0; i < outcomes.size(); ++i) {
    emit_outcome(i, *outcomes[i]);
    // One failed statement is enough for status 1, but the remaining outcomes are still printed.
    if (core::outcome_error(*outcomes[i])) status = 1;
  }
  auto note = core::run_note(*run);
  emit_run_end(*run, *history, [&](json::Writer& w) {
    w.key("note");
    if (note) {
      w.string(*note);
    } else {
      w.null();
    }
    w.key("stopped");
    w.boolean(run->stop_requested());
    w.key("database");
    // Read from the session after the run, so a statement that changed the database can show here;
    // it has to come before the session is let go below.
    w.string((*session)->database());
  });
  // Nothing of the session may outlive main.
  if (cancel.valid()) cancel.wait();
  {
    // drop_console takes the guard as its argument, so the console lock must be held while the
    // connection is dropped. The block releases it before the session goes.
    auto guard = (*session)->lock_console();
    (*session)->drop_console(guard);
  }
  // Gives up this function's hold on the session before the core under it is closed.
  session->reset();
  core::session::close_session(*session_core);
  // A note on the run counts as a failure even when no outcome has an error.
  return note ? 1 : status;
}

// Writes one whole object, for use as an element of the "tables" array that cmd_objects has open.
void write_table_info(json::Writer& w, const core::session::TableInfo& t) {
  w.begin_object();
  w.key("name");
  w.string(t.name);
  w.key("schema");
  w.string(t.schema);
  w.key("kind");
  w.string(core::session::object_kind_keyword(t.kind));
  w.key("engine");
  w.string(t.engine);
  w.key("collation");
  w.string(t.collation);
  w.key("comment");
  w.string(t.comment);
  w.key("created");
  w.string(t.created);
  w.key("updated");
  w.string(t.updated);
  w.key("rows");
  w.unsigned_int(t.rows);
  w.key("data_length");
  w.unsigned_int(t.data_length);
  w.key("index_length");
  w.unsigned_int(t.index_length);
  w.key("auto_increment");
  w.unsigned_int(t.auto_increment);
  w.end_object();
}

// Writes the array only, so a key must come first; an empty list gives an empty array, not null.
void write_strings(json::Writer& w, const std::vector<std::string>& list) {
  w.begin_array();
  for (const auto& s : list) w.string(s);
  w.end_array();
}

// objects URL [DATABASE]
int cmd_objects(const Args& a) {
  if (a.empty() || a.size() > 2) return error("usage: objects URL [DATABASE]");
  auto url = probe_url(a[0]);
  if (!url) return 1;
  auto c = probe_core(url->config, url->password);
  if (!c) return 1;
  // DATABASE on the command line wins over the one in the URL.
  auto objects = core::session::list_schema_objects(*c, a.size() > 1 ? a[1] : url->config.database);
  // Closed before the result is looked at, so that success and failure both leave nothing open.
  // The result is a value of its own and is printed afterwards.
  core::session::close_session(*c);
  if (!objects) {
    emit_db_error(objects.error());
    return 1;
  }
  // The whole catalog goes into one line, each group in an array that is empty when there is
  // nothing of its kind.
  emit([&](json::Writer& w) {
    w.key("database");
    w.string(objects->database);
    w.key("schemas");
    write_strings(w, objects->schemas);
    w.key("tables");
    w.begin_array();
    for (const auto& t : objects->tables) write_table_info(w, t);
    w.end_array();
    w.key("routines");
    w.begin_array();
    for (const auto& r : objects->routines) {
      w.begin_object();
      w.key("name");
      w.string(r.name);
      w.key("schema");
      w.string(r.schema);
      w.key("kind");
      w.string(core::session::object_kind_keyword(r.kind));
      w.key("returns");
      w.string(r.returns);
      w.end_object();
    }
    w.end_array();
    w.key("triggers");
    w.begin_array();
    for (const auto& t : objects->triggers) {
      w.begin_object();
      w.key("name");
      w.string(t.name);
      w.key("schema");
      w.string(t.schema);
      w.key("table");
      w.string(t.table);
      w.key("timing");
      w.string(t.timing);
      w.key("event");
      w.string(t.event);
      w.end_object();
    }
    w.end_array();
    w.key("events");
    w.begin_array();
    for (const auto& e : objects->events) {
      w.begin_object();
      w.key("name");
      w.string(e.name);
      w.key("status");
      w.string(e.status);
      w.end_object();
    }
    w.end_array();
  });
  return 0;
}

// columns URL [DATABASE]: one line per table, then one per foreign key.
int cmd_columns(const Args& a) {
  if (a.empty() || a.size() > 2) return error("usage: columns URL [DATABASE]");
  auto url = probe_url(a[0]);
  if (!url) return 1;
  auto c = probe_core(url->config, url->password);
  if (!c) return 1;
  auto schema =
      core::session::load_table_columns_and_keys(*c, a.size() > 1 ? a[1] : url->config.database, false);
  core::session::close_session(*c);
  if (!schema) {
    emit_db_error(schema.error());
    return 1;
  }
  // Two steps to the data: out of the result, then through the pointer it holds. schema must stay
  // alive while s is used.
  const core::session::SchemaInfo& s = **schema;
  for (const auto& label : s.tables) {
    emit([&](json::Writer& w) {
      w.key("table");
      w.string(label);
      w.key("columns");
      w.begin_array();
      // The lookup is dereferenced without a test, which relies on each label in s.tables having
      // its columns in the same schema.
      for (const auto& col : *s.table_columns(label)) {
        w.begin_object();
        w.key("name");
        w.string(col.name);
        w.key("column_type");
        w.string(col.column_type);
        w.key("data_type");
        w.string(col.data_type);
        w.key("nullable");
        w.boolean(col.nullable);
        w.key("key");
        w.string(col.key);
        w.key("default");
        // null means the column has no default, which is not the same as a default of empty text.
        if (col.default_) {
          w.string(*col.default_);
        } else {
          w.null();
        }
        w.key("extra");
        w.string(col.extra);
        w.key("comment");
        w.string(col.comment);
        w.key("charset");
        w.string(col.charset);
        w.key("collation");
        w.string(col.collation);
        w.end_object();
      }
      w.end_array();
    });
  }
  // The foreign keys follow as lines of their own, each naming its table, so a reader matches them
  // up by that name.
  for (const auto& fk : s.foreign_keys) {
    emit([&](json::Writer& w) {
      w.key("foreign_key");
      w.string(fk.name);
      w.key("table");
      w.string(fk.table);
      w.key("columns");
      write_strings(w, fk.columns);
      w.key("ref_schema");
      w.string(fk.ref_schema);
      w.key("ref_table");
      w.string(fk.ref_table);
      w.key("ref_columns");
      write_strings(w, fk.ref_columns);
      w.key("on_update");
      w.string(fk.on_update);
      w.key("on_delete");
      w.string(fk.on_delete);
    });
  }
  // Comes last, with the number of table lines, so a script can tell that it has read them all.
  emit([&](json::Writer& w) {
    w.key("database");
    w.string(s.database);
    w.key("tables");
    w.unsigned_int(s.tables.size());
  });
  return 0;
}

// indexes URL DATABASE TABLE: one line per index, then the row key.
int cmd_indexes(const Args& a) {
  if (a.size() != 3) return error("usage: indexes URL DATABASE TABLE");
  auto url = probe_url(a[0]);
  if (!url) return 1;
  auto c = probe_core(url->config, url->password);
  if (!c) return 1;
  auto indexes = core::session::load_table_indexes(*c, a[1], a[2]);
  // The row key is asked for only when the indexes were read. Otherwise the same error is carried
  // over without a second query, and the core can be closed once for both.
  auto key =
      indexes
          ? core::session::load_table_structure(*c, a[1], a[2])
          : core::Expected<std::vector<std::string>, core::DbError>(core::Failure{indexes.error()});
  core::session::close_session(*c);
  if (!indexes) {
    emit_db_error(indexes.error());
    return 1;
  }
  for (const auto& i : *indexes) {
    emit([&](json::Writer& w) {
      w.key("index");
      w.string(i.name);
      w.key("columns");
      write_strings(w, i.columns);
      w.key("index_type");
      w.string(i.index_type);
      w.key("comment");
      w.string(i.comment);
      w.key("cardinality");
      w.unsigned_int(i.cardinality);
      w.key("unique");
      w.boolean(i.unique);
      w.key("primary");
      w.boolean(i.primary);
      w.key("visible");
      w.boolean(i.visible);
    });
  }
  // The index lines are already out at this point: a failing row key adds an error line after them
  // and turns the status to 1.
  if (!key) {
    emit_db_error(key.error());
    return 1;
  }
  emit([&](json::Writer& w) {
    w.key("row_key");
    write_strings(w, *key);
  });
  return 0;
}

// Accepts the same words that cmd_objects prints as "kind", in any letter case, so its output can
// be passed on to cmd_definition. Nothing for any other word.
std::optional<core::session::ObjectKind> object_kind_of(std::string_view word) {
  for (core::session::ObjectKind k :
       {core::session::ObjectKind::Table, core::session::ObjectKind::View, core::session::ObjectKind::Procedure,
        core::session::ObjectKind::Function, core::session::ObjectKind::Trigger, core::session::ObjectKind::Event}) {
    if (core::ascii_eq_ignore_case(word, core::session::object_kind_keyword(k))) return k;
  }
  return std::nullopt;
}

// definition URL DATABASE NAME KIND
int cmd_definition(const Args& a) {
  const char* usage =
      "usage: definition URL DATABASE NAME table|view|procedure|function|trigger|event";
  if (a.size() != 4) return error(usage);
  auto kind = object_kind_of(a[3]);
  // Refused before the URL is parsed, so a wrong kind costs no connection.
  if (!kind) return error(usage);
  auto url = probe_url(a[0]);
  if (!url) return 1;
  auto c = probe_core(url->config, url->password);
  if (!c) return 1;
  auto text = core::session::object_definition(*c, a[1], a[2], *kind);
  core::session::close_session(*c);
  if (!text) {
    emit_db_error(text.error());
    return 1;
  }
  emit([&](json::Writer& w) {
    w.key("definition");
    w.string(*text);
  });
  return 0;
}

// kill URL ID [--whole]
int cmd_kill(const Args& a) {
  const char* usage = "usage: kill URL ID [--whole]";
  // Refuses any third word but --whole; the line that sets whole relies on this and looks only at
  // the word count.
  if (a.size() < 2 || a.size() > 3 || (a.size() == 3 && a[2] != "--whole")) return error(usage);
  uint64_t id = 0;
  try {
    size_t used = 0;
    id = std::stoull(a[1], &used);
    // The whole word must be a number that fits 32 bits, so the cast further down loses nothing:
    // 4294967295 passes, 4294967296 does not. "-1" wraps to the largest 64-bit value and is
    // refused by the same limit.
    if (used != a[1].size() || id > UINT32_MAX) return error(usage);
  } catch (...) {
    return error(usage);
  }
  const bool whole = a.size() == 3;
  auto url = probe_url(a[0]);
  if (!url) return 1;
  auto c = probe_core(url->config, url->password);
  if (!c) return 1;
  auto done = core::session::kill_server_session(*c, static_cast<uint32_t>(id), whole);
  core::session::close_session(*c);
  if (!done) {
    emit_db_error(done.error());
    return 1;
  }
  emit([&](json::Writer& w) {
    w.key("killed");
    // Repeats the ID that was asked for; the line is printed only when the server call succeeded.
    w.unsigned_int(id);
    w.key("whole");
    w.boolean(whole);
  });
  return 0;
}

// ---- dispatch ------------------------------------------------------------------

int cmd_connect(const Args& a) {
  if (a.size() != 1) return error("usage: connect URL");
  auto parsed = core::parse_connection_url(a[0]);
  if (!parsed) return error(parsed.error());
  // The driver was settled by the URL parse. Each branch prints its own fields, so readers should
  // go by "driver" before looking for keys such as "connection_id" or "backend_pid".
  switch (parsed->config.driver) {
    case core::Driver::MySQL:
      return mysql_connect(*parsed);
    case core::Driver::Postgres:
      return postgres_connect_cmd(*parsed);
    case core::Driver::SqlServer:
      return mssql_connect_cmd(*parsed);
    default:
      return error("connect is not available for this driver yet");
  }
}

int cmd_run(const Args& a) {
  if (a.empty()) return error(kRunUsage);
  RunArgs args;
  // Options are checked before the URL, and both before anything connects.
  if (auto problem = parse_run_args(a, args)) return error(*problem);
  // Parsed directly rather than through probe_url, as session_run sets safe mode from the options
  // anyway.
  auto parsed = core::parse_connection_url(a[0]);
  if (!parsed) return error(parsed.error());
  return session_run(std::move(*parsed), args);
}

struct Command {
  // Printed right after the command's name in the usage list, so the text begins with the
  // arguments.
  const char* help;
  // A plain function pointer: each command takes the words after its name and returns the exit
  // status.
  int (*run)(const Args&);
};

// The table is built on the first call and lives until the program ends, so references and
// iterators into it stay valid. Being a map, it lists the commands in alphabetical order in the
// usage text.
const std::map<std::string, Command>& commands() {
  static const std::map<std::string, Command> cmds{
      {"parse-url", {"URL: the connection record and the password's length", cmd_parse_url}},
      {"data-dir", {"the data folder (created when missing)", cmd_data_dir}},
      {"list-connections", {"the saved connections", cmd_list}},
      {"save-url", {"URL [NAME]: save a new connection with its password", cmd_save_url}},
      {"export",
       {"[ID...]: the connections document of the selection (all when empty)", cmd_export}},
      {"import", {"FILE: merge a connections file into the store", cmd_import}},
      {"delete", {"ID...: delete connections and their stored passwords", cmd_delete}},
      {"password-length",
       {"ID: the length of the connection's password, or null", cmd_password_length}},
      {"connect", {"URL: connect and print the server, the connection id and TLS", cmd_connect}},
      {"run",
       {"URL [--cap N] [--fetch-limit N] [--read-only] [--safe-mode] [--environment ENV] "
        "[--confirmed] [--stop-on-error] [--stop-after SECONDS] [--database NAME] SQL...: run "
        "statements on a session, print the outcomes, the history, the note and the database",
        cmd_run}},
      {"objects", {"URL [DATABASE]: tables, views, routines, triggers and events", cmd_objects}},
      {"columns", {"URL [DATABASE]: every table's columns and the foreign keys", cmd_columns}},
      {"indexes", {"URL DATABASE TABLE: the table's indexes and its row key", cmd_indexes}},
      {"definition", {"URL DATABASE NAME KIND: the object's definition text", cmd_definition}},
      {"kill", {"URL ID [--whole]: stop a server session's statement, or the session", cmd_kill}},
  };
  return cmds;
}

}  // namespace

int main(int argc, char** argv) {
  // Without a command the help goes to standard error with status 2, which keeps standard output
  // to results. An unknown command is reported as a JSON error with status 1 instead.
  if (argc < 2) {
    std::fprintf(stderr, "usage: quarn-probe COMMAND [ARGS]\n");
    for (const auto& [name, c] : commands())
      std::fprintf(stderr, "  %s %s\n", name.c_str(), c.help);
    return 2;
  }
  auto it = commands().find(argv[1]);
  if (it == commands().end()) return error(std::string("unknown command ") + argv[1]);
  // With a command and nothing after it, argc is 2 and both ends are the same, so the list is
  // empty; each command checks its own word count.
  Args args(argv + 2, argv + argc);
  return it->second.run(args);
}
