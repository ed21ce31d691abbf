/*
 * Turns connection settings, groups and the store that holds them into descriptions the JSON layer
 * reads and writes by, and supplies the starting values of a new connection. Each description is a
 * function-local static, built on the first call and returned by reference for the rest of the
 * process. Ids come from one generator, reached by two routes: directly when a new connection is
 * made, and through a hook on the "id" field when a stored connection lacks one. The enum
 * spellings appear twice, in the switch functions and in the tables for JSON, and the two must
 * agree.
 */
#include "core/records/connection.h"

#include <cstdio>
#include <cstdlib>

#include "core/platform/platform.h"

namespace quarn::core {

// The switch has no default, so the return after it covers a value outside the enumerators, such
// as one cast from an integer. It then gives the same driver a default ConnectionConfig has. The
// views point at string literals and stay valid for the whole run.
std::string_view driver_spelling(Driver d) {
  switch (d) {
    case Driver::MySQL:
      return "mysql";
    case Driver::SqlServer:
      return "mssql";
    case Driver::Postgres:
      return "postgres";
  }
  return "mysql";
}

std::string_view environment_spelling(Environment e) {
  switch (e) {
    case Environment::Local:
      return "local";
    case Environment::Development:
      return "development";
    case Environment::Staging:
      return "staging";
    case Environment::Production:
      return "production";
  }
  return "local";
}

std::string_view ssl_mode_spelling(SslMode m) {
  switch (m) {
    case SslMode::Disable:
      return "disable";
    case SslMode::Prefer:
      return "prefer";
    case SslMode::Require:
      return "require";
    case SslMode::VerifyFull:
      return "verify-full";
  }
  // The fallback here is the default of ConnectionConfig::ssl_mode, not the first enumerator as in
  // the two functions above.
  return "prefer";
}

// The table carries no enumerator values, so position alone ties a spelling to its enumerator:
// "mssql" at index 1 is Driver::SqlServer. Reordering either list without the other would change
// what stored files mean.
const json::EnumInfo& enum_info(Driver*) {
  static const json::EnumInfo info{"enum Driver", {"mysql", "mssql", "postgres"}};
  return info;
}

const json::EnumInfo& enum_info(Environment*) {
  static const json::EnumInfo info{"enum Environment",
                                   {"local", "development", "staging", "production"}};
  return info;
}

const json::EnumInfo& enum_info(SslMode*) {
  static const json::EnumInfo info{"enum SslMode", {"disable", "prefer", "require", "verify-full"}};
  return info;
}

namespace {

// A stored record has its id: a new one is drawn only for a record without
// one, not for every record read and then overwritten.
json::Field<ConnectionConfig> id_field() {
  json::Field<ConnectionConfig> f = json::field("id", &ConnectionConfig::id);
  // The hook replaces the empty id that the record's factory leaves.
  f.absent = [](ConnectionConfig& c) { c.id = new_uuid_v4(); };
  return f;
}

}  // namespace

const json::RecordDesc<ConnectionConfig>& record_desc(ConnectionConfig*) {
  using C = ConnectionConfig;
  using json::field;
  // The keys are the stored names, so renaming a member must leave its key alone. The closing
  // lambda supplies the starting record from the in-class defaults; its id is empty, which is why
  // it does not call new_connection_config() and draw random bytes for each record.
  static const json::RecordDesc<C> desc{"struct ConnectionConfig",
                                        {
                                            id_field(),
                                            field("name", &C::name),
                                            field("driver", &C::driver),
                                            field("host", &C::host),
                                            field("port", &C::port),
                                            field("user", &C::user),
                                            field("database", &C::database),
                                            field("color", &C::color),
                                            field("environment", &C::environment),
                                            field("read_only", &C::read_only),
                                            field("tls", &C::tls),
                                            field("instance", &C::instance),
                                            field("trust_cert", &C::trust_cert),
                                            field("ssl_mode", &C::ssl_mode),
                                            field("save_password", &C::save_password),
                                            field("group", &C::group),
                                            field("auto_limit", &C::auto_limit),
                                            field("safe_mode", &C::safe_mode),
                                            field("active", &C::active),
                                            field("favorite", &C::favorite),
                                            field("notes", &C::notes),
                                            field("last_used", &C::last_used),
                                        },
                                        [] { return C{}; }};
  return desc;
}

const json::RecordDesc<Group>& record_desc(Group*) {
  using json::field;
  static const json::RecordDesc<Group> desc{"struct Group",
                                            {
                                                field("name", &Group::name),
                                                field("color", &Group::color),
                                                field("collapsed", &Group::collapsed),
                                            }};
  return desc;
}

const json::RecordDesc<StoreFile>& record_desc(StoreFile*) {
  using json::field;
  static const json::RecordDesc<StoreFile> desc{"struct StoreFile",
                                                {
                                                    field("connections", &StoreFile::connections),
                                                    field("groups", &StoreFile::groups),
                                                }};
  return desc;
}

std::string new_uuid_v4() {
  // The system's source: an identifier needs no seeded generator, and the
  // crypto library's takes millions of instructions to set up in a process
  // that may not need it at all.
  unsigned char b[16];
  // Carrying on after a failure would format uninitialized bytes as an id, so the process ends
  // here.
  if (!platform::random_bytes(b, sizeof b)) {
    std::fputs("[quarn] couldn't retrieve random bytes for a UUID\n", stderr);
    std::abort();
  }
  // The high half of byte 6 becomes the version digit 4 and the low half stays random: 0xA7
  // becomes 0x47.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  // The top two bits of byte 8 become 10, the UUID variant, so the digit there is 8, 9, a or b:
  // 0xFF becomes 0xBF.
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    // Hyphens go before bytes 4, 6, 8 and 10, which at two digits a byte gives the 8-4-4-4-12
    // grouping.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(hex[b[i] >> 4]);
    out.push_back(hex[b[i] & 0x0F]);
  }
  return out;
}

ConnectionConfig new_connection_config() {
  ConnectionConfig c;
  c.id = new_uuid_v4();
  return c;
}

// The MySQL port must stay equal to the in-class default of ConnectionConfig::port, as a new
// connection starts with that driver.
uint16_t default_port(Driver d) {
  switch (d) {
    case Driver::MySQL:
      return 3306;
    case Driver::SqlServer:
      return 1433;
    case Driver::Postgres:
      return 5432;
  }
  return 3306;
}

std::string_view default_user(Driver d) {
  switch (d) {
    case Driver::MySQL:
      return "root";
    case Driver::SqlServer:
      return "sa";
    case Driver::Postgres:
      return "postgres";
  }
  return "root";
}

}  // namespace quarn::core
