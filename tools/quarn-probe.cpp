// quarn-probe: drives the core from a shell for tests, benchmarks and
// reviews. Not installed, not part of the product. Every result is one JSON
// object per line on standard output; the exit status is 0 on success.
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/records.h"
#include "core/store.h"
#include "core/url.h"

namespace core = quarn::core;
namespace json = quarn::core::json;

namespace {

using Args = std::vector<std::string>;

void emit(const std::function<void(json::Writer&)>& body) {
  json::Writer w(false);
  w.begin_object();
  body(w);
  w.end_object();
  std::cout << w.str() << "\n";
}

int error(const std::string& message) {
  emit([&](json::Writer& w) {
    w.key("error");
    w.string(message);
  });
  return 1;
}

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
  if (a.size() == 2) parsed->config.name = a[1];
  auto store = core::load_connection_store();
  report_notice(*store);
  std::optional<std::string> pw;
  if (!parsed->password.empty()) pw = parsed->password;
  auto st = core::save_connection(*store, parsed->config, pw);
  if (!st) return error(st.error());
  emit([&](json::Writer& w) {
    w.key("saved");
    w.string(parsed->config.id);
  });
  return 0;
}

int cmd_export(const Args& a) {
  auto store = core::load_connection_store();
  auto text = core::export_connections_json(*store, a);
  if (!text) return error(text.error());
  std::cout << *text << "\n";
  return 0;
}

int cmd_import(const Args& a) {
  if (a.size() != 1) return error("usage: import FILE");
  std::ifstream f(a[0], std::ios::binary);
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
    if (pw) {
      w.unsigned_int(pw->size());
    } else {
      w.null();
    }
  });
  return 0;
}

struct Command {
  const char* help;
  int (*run)(const Args&);
};

const std::map<std::string, Command>& commands() {
  static const std::map<std::string, Command> cmds{
      {"parse-url", {"URL: the connection record and the password's length", cmd_parse_url}},
      {"data-dir", {"the data folder (created when missing)", cmd_data_dir}},
      {"list-connections", {"the saved connections", cmd_list}},
      {"save-url", {"URL [NAME]: save a new connection with its password", cmd_save_url}},
      {"export", {"[ID...]: the connections document of the selection (all when empty)", cmd_export}},
      {"import", {"FILE: merge a connections file into the store", cmd_import}},
      {"delete", {"ID...: delete connections and their stored passwords", cmd_delete}},
      {"password-length", {"ID: the length of the connection's password, or null", cmd_password_length}},
  };
  return cmds;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: quarn-probe COMMAND [ARGS]\n");
    for (const auto& [name, c] : commands()) std::fprintf(stderr, "  %s %s\n", name.c_str(), c.help);
    return 2;
  }
  auto it = commands().find(argv[1]);
  if (it == commands().end()) return error(std::string("unknown command ") + argv[1]);
  Args args(argv + 2, argv + argc);
  return it->second.run(args);
}
