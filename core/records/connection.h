// The saved connections and their groups ("connections.json"), their JSON
// forms and the defaults of a new connection.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace quarn::core {

// The kind of server; also the SQL dialect of everything written for it.
enum class Driver { MySQL, SqlServer, Postgres };
enum class Environment { Local, Development, Staging, Production };
enum class SslMode { Disable, Prefer, Require, VerifyFull };

std::string_view driver_spelling(Driver d);            // "mysql", "mssql", "postgres"
std::string_view environment_spelling(Environment e);  // "local" ...
std::string_view ssl_mode_spelling(SslMode m);         // "disable" ...

struct ConnectionConfig {
  std::string id;
  std::string name = "Local MySQL";
  Driver driver = Driver::MySQL;
  std::string host = "127.0.0.1";
  uint16_t port = 3306;
  std::string user = "root";
  std::string database;
  std::string color = "#3B82F6";
  Environment environment = Environment::Local;
  bool read_only = false;
  bool tls = false;
  std::string instance;
  bool trust_cert = true;
  SslMode ssl_mode = SslMode::Prefer;
  bool save_password = true;
  std::string group;
  uint64_t auto_limit = 1000;
  bool safe_mode = true;
  bool active = true;
  bool favorite = false;
  std::string notes;
  std::optional<std::string> last_used;

  bool operator==(const ConnectionConfig&) const = default;
};

struct Group {
  std::string name;
  std::string color = "#64748B";
  bool collapsed = false;

  bool operator==(const Group&) const = default;
};

struct StoreFile {
  std::vector<ConnectionConfig> connections;
  std::vector<Group> groups;
};

// JSON forms (found by the JSON codecs through argument-dependent lookup).
const json::EnumInfo& enum_info(Driver*);
const json::EnumInfo& enum_info(Environment*);
const json::EnumInfo& enum_info(SslMode*);
const json::RecordDesc<ConnectionConfig>& record_desc(ConnectionConfig*);
const json::RecordDesc<Group>& record_desc(Group*);
const json::RecordDesc<StoreFile>& record_desc(StoreFile*);

// A random version-4 UUID: 36 characters, lowercase hex, 8-4-4-4-12.
// A failing random source ends the process.
std::string new_uuid_v4();

// A new connection with a fresh id and the defaults above.
ConnectionConfig new_connection_config();

// The port and the user a new connection of the dialect starts with: 3306
// and "root", 1433 and "sa", 5432 and "postgres".
uint16_t default_port(Driver d);
std::string_view default_user(Driver d);

}  // namespace quarn::core
