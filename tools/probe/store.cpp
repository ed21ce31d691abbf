// The data folder and the connection store in it: list, save, export,
// import, delete, and the stored passwords' lengths.
#include "core/store.h"

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "emit.h"
#include "probe.h"

namespace quarn::probe {

namespace {

void report_notice(core::ConnectionStore& store) {
  core::wait_until_read(store);
  if (store.file.notice()) emit_notice(*store.file.notice());
}

}  // namespace

int cmd_data_dir(const Args&) {
  emit_data_dir(core::app_data_dir());
  return 0;
}

int cmd_list(const Args&) {
  auto store = core::load_connection_store();
  report_notice(*store);
  for (const auto& c : core::list_connections(*store)) emit_connection(c);
  return 0;
}

// Saves a new connection parsed from a URL, with its password.
int cmd_save_url(const Args& a) {
  if (a.empty() || a.size() > 2) return emit_error("usage: save-url URL [NAME]");
  auto url = parse_url_arg(a[0]);
  if (!url) return 1;
  if (a.size() == 2) url->config.name = a[1];
  auto store = core::load_connection_store();
  report_notice(*store);
  std::optional<std::string> pw;
  if (!url->password.empty()) pw = url->password;
  std::string password_problem;
  auto st = core::save_connection(*store, url->config, pw, &password_problem);
  if (!st) return emit_error(st.error());
  if (!password_problem.empty()) emit_notice(password_problem);
  emit_saved(url->config.id);
  return 0;
}

// Keeps one saved connection to the server of a URL, for scripts that set
// up servers of their own: the connection ID (else the one of that driver
// named NAME) is pointed at the URL's server, user and database, keeping
// the user's other settings; without one a new connection is saved. A
// password is never stored here, so the URL must not carry one.
int cmd_keep_connection(const Args& a) {
  if (a.size() < 3 || a.size() > 4) {
    return emit_error("usage: keep-connection URL NAME ENVIRONMENT [ID]");
  }
  auto url = parse_url_arg(a[0]);
  if (!url) return 1;
  if (!url->password.empty()) return emit_error("The URL must not hold a password.");
  std::optional<core::Environment> env;
  for (auto e : {core::Environment::Local, core::Environment::Development,
                 core::Environment::Staging, core::Environment::Production}) {
    if (core::environment_spelling(e) == a[2]) env = e;
  }
  if (!env) return emit_error("Unknown environment " + a[2]);
  const std::string wanted_id = a.size() == 4 ? a[3] : "";
  auto store = core::load_connection_store();
  report_notice(*store);
  const auto& to = url->config;
  std::optional<core::ConnectionConfig> found;
  if (!wanted_id.empty()) found = core::find_connection(*store, wanted_id);
  if (!found) {
    for (const auto& c : core::list_connections(*store)) {
      if (c.name == a[1] && c.driver == to.driver) {
        found = c;
        break;
      }
    }
  }
  if (found) {
    const std::string id = found->id;
    const bool same = found->driver == to.driver && found->host == to.host &&
                      found->port == to.port && found->user == to.user &&
                      found->database == to.database;
    // An unchanged connection is not written again.
    if (!same) {
      auto st = core::update_connections(*store, [&](std::vector<core::ConnectionConfig>& cs) {
        for (auto& c : cs) {
          if (c.id != id) continue;
          c.driver = to.driver;
          c.host = to.host;
          c.port = to.port;
          c.user = to.user;
          c.database = to.database;
        }
      });
      if (!st) return emit_error(st.error());
    }
    emit_saved(id);
    emit_count("added", 0);
    return 0;
  }
  core::ConnectionConfig c = to;
  c.name = a[1];
  c.environment = *env;
  // The password prompt starts with saving switched off.
  c.save_password = false;
  auto st = core::save_connection(*store, c);
  if (!st) return emit_error(st.error());
  emit_saved(c.id);
  emit_count("added", 1);
  return 0;
}

int cmd_export(const Args& a) {
  auto store = core::load_connection_store();
  auto text = core::export_connections_json(*store, a);
  if (!text) return emit_error(text.error());
  emit_document(*text);
  return 0;
}

int cmd_import(const Args& a) {
  if (a.size() != 1) return emit_error("usage: import FILE");
  std::ifstream f(a[0], std::ios::binary);
  if (!f) return emit_error("Couldn't read " + a[0]);
  std::stringstream ss;
  ss << f.rdbuf();
  auto store = core::load_connection_store();
  auto n = core::import_connections(*store, ss.str());
  if (!n) return emit_error(n.error());
  emit_count("imported", *n);
  return 0;
}

int cmd_delete(const Args& a) {
  if (a.empty()) return emit_error("usage: delete ID...");
  auto store = core::load_connection_store();
  // Counts what went, not what was asked for: an unknown id removes nothing.
  const size_t before = core::list_connections(*store).size();
  auto st = core::delete_connection(*store, a);
  if (!st) return emit_error(st.error());
  emit_count("deleted", before - core::list_connections(*store).size());
  return 0;
}

int cmd_password_length(const Args& a) {
  if (a.size() != 1) return emit_error("usage: password-length ID");
  auto store = core::load_connection_store();
  auto pw = core::load_connection_password(*store, a[0]);
  emit_password_length(pw ? std::optional<size_t>(pw->size()) : std::nullopt);
  return 0;
}

}  // namespace quarn::probe
