#include "core/driver/driver.h"

#include "core/driver/mssql_pool.h"
#include "core/driver/mysql_pool.h"
#include "core/driver/postgres_pool.h"
#include "core/platform/client_libs.h"

namespace quarn::core::driver {

std::optional<DbError> load_client_library(Driver driver) {
  using platform::ClientLibrary;
  const ClientLibrary library = driver == Driver::MySQL       ? ClientLibrary::Mysql
                                : driver == Driver::SqlServer ? ClientLibrary::Mssql
                                                              : ClientLibrary::Postgres;
  if (auto problem = platform::client_library_problem(library)) return DbError::connect(*problem);
  return std::nullopt;
}

Expected<FirstContact, DbError> connect(const ConnectionConfig& config, std::string password) {
  // The program loads a client library at its first use: one that cannot be
  // loaded is said here, before any of its functions is called.
  if (auto problem = load_client_library(config.driver)) return Failure{std::move(*problem)};
  switch (config.driver) {
    case Driver::MySQL:
      return mysql_first_contact(config, std::move(password));
    case Driver::SqlServer:
      return mssql_first_contact(config, std::move(password));
    case Driver::Postgres:
      return postgres_first_contact(config, std::move(password));
  }
  return Failure{DbError::other("Unknown server kind")};
}

}  // namespace quarn::core::driver
