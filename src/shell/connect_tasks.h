// The work of opening a connection, listing its databases, loading its
// objects and testing a connection's settings. Everything here blocks its
// thread: it runs on the runtime's blocking pool, never on the UI thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "core/errors.h"
#include "core/expected.h"
#include "core/records/connection.h"
#include "core/session/catalog.h"
#include "core/session/session.h"

namespace quarn::app {

// One database of a server.
struct DatabaseInfo {
  std::string name;
  std::string charset;
  std::string collation;
  uint64_t tables = 0;
  uint64_t bytes = 0;
  bool system = false;

  bool operator==(const DatabaseInfo&) const = default;
};

// The catalog statement of each dialect.
std::string_view list_databases_sql(core::Driver driver);
// One row of that statement as a database.
DatabaseInfo database_from_row(core::Driver driver,
                               const std::vector<std::optional<std::string>>& row);
// The server's databases in the statement's order; any failure gives an
// empty list.
std::vector<DatabaseInfo> list_databases(const core::session::SessionCore& core);

// Non-system databases first, each group in the server's order.
void sort_databases_system_last(std::vector<DatabaseInfo>& databases);
// The configured database, else the first non-system one, else empty.
std::string choose_current_database(const std::string& configured,
                                    const std::vector<DatabaseInfo>& sorted);

struct ConnectOpened {
  core::session::SessionCorePtr core;
  std::vector<DatabaseInfo> databases;
};
using ConnectOutcome = core::Expected<ConnectOpened, core::DbError>;

ConnectOutcome open_connection_task(core::ConnectionConfig config, std::string password);

using ObjectsOutcome = core::Expected<core::session::SchemaObjects, core::DbError>;
ObjectsOutcome load_objects_task(const std::string& database,
                                 const core::session::SessionCorePtr& core);

}  // namespace quarn::app
