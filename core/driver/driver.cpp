#include "core/driver/driver.h"

#include "core/driver/mssql_pool.h"
#include "core/driver/mysql_pool.h"
#include "core/driver/postgres_pool.h"

namespace quarn::core::driver {

Expected<FirstContact, DbError> connect(const ConnectionConfig& config, std::string password) {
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
