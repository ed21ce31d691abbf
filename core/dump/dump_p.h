// What the dump writer reads of a PostgreSQL catalog beyond the session's
// reads: table definitions complete enough to replay (sequences, identity,
// generated columns, constraints, indexes, comments) and the dependencies
// that order views and tables. Internal to core/dump.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "core/expected.h"
#include "core/session/session.h"

namespace quarn::core::dump::detail {

struct PgTable {
  std::vector<std::string> before;      // sequences its defaults draw from
  std::string create;                   // CREATE TABLE and its indexes, foreign keys left out
  std::vector<std::string> after;       // sequence ownership, comments
  std::vector<std::string> after_rows;  // sequence values as the source has them
  std::vector<std::string> foreign_keys;
  bool identity_always = false;  // INSERTs need OVERRIDING SYSTEM VALUE
};

Expected<PgTable, DbError> read_postgres_table(const session::SessionCore& core,
                                               const std::string& database,
                                               const std::string& label);

// name -> what it needs: views on the relations they read, tables on the
// tables their foreign keys reference. Labels as the listing gives them.
Expected<std::vector<std::pair<std::string, std::string>>, DbError> postgres_dependencies(
    const session::SessionCore& core, const std::string& database);

}  // namespace quarn::core::dump::detail
