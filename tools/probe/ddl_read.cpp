// structure and ddl-run: a table's structure loaded with the server's
// choices, written back as CREATE and as the (empty) ALTER against itself,
// and statement lists run until their first failure.
#include "core/session/ddl_read.h"

#include <nlohmann/json.hpp>

#include "core/ddl/dialect.h"
#include "emit.h"
#include "probe.h"

namespace quarn::probe {

namespace {

using Json = nlohmann::ordered_json;

// A session of the URL's connection, its console in the database.
core::session::SessionPtr probe_session(const core::session::SessionCorePtr& c,
                                        const std::string& database) {
  auto s = core::session::open_session(c, database);
  if (!s) {
    emit_db_error(s.error());
    return nullptr;
  }
  return *s;
}

void end_session(core::session::SessionPtr& s) {
  if (!s) return;
  {
    auto guard = s->lock_console();
    s->drop_console(guard);
  }
  s.reset();
}

}  // namespace

int cmd_structure(const Args& a) {
  if (a.size() != 2 && a.size() != 3) return emit_error("usage: structure URL DATABASE [TABLE]");
  auto url = probe_url(a[0]);
  if (!url) return 1;
  auto c = probe_core(url->config, url->password);
  if (!c) return 1;
  auto caller = probe_session(c, a[1]);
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
      out["self_alter"] = dialect->alter_sql(t, t, ch.flavor);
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
  emit_ddl(out);
  end_session(s);
  core::session::close_session(*c);
  return r.error ? 1 : 0;
}

}  // namespace quarn::probe
