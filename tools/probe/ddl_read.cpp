// structure and ddl-run: a table's structure loaded with the server's
// choices, written back as CREATE, and the ALTER from a copy that CREATE
// made back to the read (empty when the CREATE keeps everything); statement
// lists run until their first failure.
#include "core/session/ddl_read.h"

#include <unistd.h>

#include <nlohmann/json.hpp>
#include <random>

#include "core/ddl/dialect.h"
#include "core/ddl/mssql_postgres_check.h"
#include "core/sql/quote.h"
#include "emit.h"
#include "probe.h"

namespace quarn::probe {

namespace {

using Json = nlohmann::ordered_json;

// A session of the URL's connection, its console in the database.
core::session::SessionPtr probe_session(const core::session::SessionCorePtr& c,
                                        const std::string& database) {
  // A failed open prints its error here and comes back as nullptr, so callers only close what they
  // hold and return 1.
  auto s = core::session::open_session(c, database);
  if (!s) {
    emit_db_error(s.error());
    return nullptr;
  }
  return *s;
}

// Takes the caller's pointer by reference and empties it, so a second call on the same pointer
// does nothing. The console is dropped under its lock, and the inner scope lets that lock go
// before the reset, which may release the last hold on the session.
void end_session(core::session::SessionPtr& s) {
  if (!s) return;
  {
    auto guard = s->lock_console();
    s->drop_console(guard);
  }
  s.reset();
}

// The table made again from its CREATE in a scratch schema (a scratch
// database on MySQL), read back there and dropped: the statements that take
// that copy to the read definition. A CREATE that keeps everything gives
// none.
core::Expected<std::vector<std::string>, std::string> round_trip(
    const core::session::SessionPtr& caller, const std::string& database,
    const core::ddl::DdlDialect& dialect, const core::ddl::TableDef& read,
    const core::ddl::ServerFlavor& flavor) {
  namespace session = core::session;
  const core::Driver driver = caller->driver();
  const bool mysql = driver == core::Driver::MySQL;
  std::random_device rd;
  // Process id plus a random number from 0 to 999999, so process 4242 drawing 17 gives
  // quarn_probe_4242_17. Probes running at the same time are thereby unlikely to meet on one name.
  const std::string scratch =
      "quarn_probe_" + std::to_string(::getpid()) + "_" + std::to_string(rd() % 1000000);
  const std::string quoted = core::sql::quote_ident_dialect(driver, scratch);
  const std::string own(mysql ? read.name : core::ddl::table_part(driver, read.name));

  // Only this copy is renamed; `read` stays untouched because it is the target of the final
  // comparison.
  core::ddl::TableDef copy = read;
  copy.loaded_name.reset();
  if (mysql) {
    copy.schema = scratch;
    // A key to a table of the database keeps pointing there.
    for (auto& fk : copy.foreign_keys) {
      if (fk.ref_schema.empty()) fk.ref_schema = database;
    }
  } else {
    // Outside MySQL the schema travels inside the name, so the scratch schema goes in front of the
    // bare table part.
    copy.name = scratch + "." + own;
  }
  auto run = [&](std::vector<std::string> statements) -> core::Expected<void, std::string> {
    const session::DdlRunResult r = session::run_ddl_statements(caller, std::move(statements));
    if (r.error) return core::Failure{*r.error};
    return {};
  };
  // If this fails nothing was made, so returning at once leaves nothing to drop. From here on,
  // failures are kept and reported only after the drop.
  if (auto made = run({(mysql ? "CREATE DATABASE " : "CREATE SCHEMA ") + quoted}); !made) {
    return core::Failure{made.error()};
  }
  const auto created = run({dialect.create_table_sql(copy, flavor)});
  // Stays empty when the CREATE failed, so `created` has to be tested before anything dereferences
  // it.
  std::optional<core::Expected<session::LoadedTable, std::string>> fresh;
  if (created) {
    fresh = mysql ? session::load_table_definition(caller, scratch, own)
                  : session::load_table_definition(caller, database, copy.name);
    // The load brings a session of its own. It is ended here, while the definition beside it in
    // `fresh` is still used below.
    if (*fresh) end_session((*fresh)->session);
  }
  std::vector<std::string> drop;
  if (mysql) {
    drop = {"DROP DATABASE " + quoted};
  } else {
    // DROP SCHEMA refuses a schema that still holds a table, so the table goes first; IF EXISTS
    // covers a CREATE TABLE that failed. On MySQL, dropping the database takes its tables along.
    drop = {"DROP TABLE IF EXISTS " + quoted + "." + core::sql::quote_ident_dialect(driver, own),
            "DROP SCHEMA " + quoted};
  }
  const auto dropped = run(std::move(drop));
  // The earliest failure wins: the CREATE's error, then the read's, then the drop's.
  if (!created) return core::Failure{created.error()};
  if (!*fresh) return core::Failure{fresh->error()};
  if (!dropped) return core::Failure{dropped.error()};
  if (!(*fresh)->structure.table) return core::Failure{std::string("The copy was not found")};

  core::ddl::TableDef back = *(*fresh)->structure.table;
  // The copy gets the read table's identity back, otherwise the scratch name would itself count as
  // a difference and appear in the ALTER.
  back.schema = read.schema;
  back.name = read.name;
  back.loaded_name = read.loaded_name;
  for (auto& fk : back.foreign_keys) {
    // Reverses the filling in done before the CREATE, so a key into the same database has an empty
    // ref_schema again.
    if (mysql && fk.ref_schema == database) fk.ref_schema.clear();
  }
  return dialect.alter_sql(back, read, flavor);
}

}  // namespace

int cmd_structure(const Args& a) {
  if (a.size() != 2 && a.size() != 3) return emit_error("usage: structure URL DATABASE [TABLE]");
  auto url = probe_url(a[0]);
  if (!url) return 1;
  auto c = probe_core(url->config, url->password);
  if (!c) return 1;
  auto caller = probe_session(c, a[1]);
  // The error is already printed, but the core was opened and still has to be closed.
  if (!caller) {
    core::session::close_session(*c);
    return 1;
  }
  std::optional<std::string> table;
  if (a.size() == 3) table = a[2];
  auto loaded = core::session::load_table_definition(caller, a[1], table);
  int status = 0;
  if (!loaded) {
    status = emit_error(loaded.error());
  } else {
    const core::ddl::ServerChoices& ch = loaded->structure.choices;
    Json out;
    out["flavor"] = core::ddl::server_label(ch.flavor);
    out["charsets"] = ch.charsets.size();
    out["collations"] = ch.collations.size();
    out["engines"] = ch.engines.size();
    out["default_charset"] = ch.default_charset;
    out["default_collation"] = ch.default_collation;
    out["default_engine"] = ch.default_engine;
    out["missing"] = loaded->structure.missing;
    out["schema_tables"] = loaded->schema ? Json(loaded->schema->columns.size()) : Json(nullptr);
    const core::ddl::DdlDialect* dialect = core::ddl::ddl_dialect(c->driver());
    if (loaded->structure.table && dialect) {
      const core::ddl::TableDef& t = *loaded->structure.table;
      out["columns"] = t.columns.size();
      out["indexes"] = t.indexes.size();
      out["foreign_keys"] = t.foreign_keys.size();
      out["create"] = dialect->create_table_sql(t, ch.flavor);
      auto back = round_trip(caller, a[1], *dialect, t, ch.flavor);
      // A failed round trip leaves the exit status at 0: self_alter is null and round_trip_error
      // holds the reason. An empty array, by contrast, means that the CREATE kept everything.
      out["self_alter"] = back ? Json(*back) : Json(nullptr);
      if (!back) out["round_trip_error"] = back.error();
    } else {
      out["create"] = nullptr;
    }
    emit_ddl(out);
    end_session(loaded->session);
  }
  end_session(caller);
  core::session::close_session(*c);
  return status;
}

int cmd_ddl_run(const Args& a) {
  if (a.size() < 2) return emit_error("usage: ddl-run URL DATABASE [SQL...]");
  auto url = probe_url(a[0]);
  if (!url) return 1;
  auto c = probe_core(url->config, url->password);
  if (!c) return 1;
  auto s = probe_session(c, a[1]);
  if (!s) {
    core::session::close_session(*c);
    return 1;
  }
  const core::session::DdlRunResult r =
      core::session::run_ddl_statements(s, std::vector<std::string>(a.begin() + 2, a.end()));
  Json out;
  out["count"] = r.count;
  out["error"] = r.error ? Json(*r.error) : Json(nullptr);
  out["rolled_back"] = r.rolled_back;
  emit_ddl(out);
  end_session(s);
  core::session::close_session(*c);
  return r.error ? 1 : 0;
}

}  // namespace quarn::probe
