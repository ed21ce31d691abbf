// What the dump writer reads of a PostgreSQL catalog beyond the session's
// reads: table definitions complete enough to replay (sequences, identity,
// generated columns, constraints, indexes, comments), the types, domains and
// free sequences the tables need before them, and the dependencies that
// order views and tables. Internal to core/dump.
#pragma once

#include <string>
#include <string_view>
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
  bool identity_always = false;      // INSERTs need OVERRIDING SYSTEM VALUE
  std::vector<std::string> schemas;  // where its sequences live, as the catalog names them
};

// `free_sequences`: also the sequences no column owns that its defaults
// draw from (off when the dump writes those once, before every table).
Expected<PgTable, DbError> read_postgres_table(const session::SessionCore& core,
                                               const std::string& database,
                                               const std::string& label, bool free_sequences);

// User-defined types (enums, composites, ranges) and domains, and the
// sequences that no column owns: what the tables need made before them.
struct PgTypes {
  std::vector<std::string> schemas;     // where they live, as the catalog names them
  std::vector<std::string> creates;     // CREATE TYPE / CREATE DOMAIN, what each uses first
  std::vector<std::string> after_rows;  // domain checks the source never validated
  std::vector<std::string> unchecked;   // those checks dropped from a domain kept from before
  std::vector<std::string> sequences;   // CREATE SEQUENCE of the free sequences
  std::vector<std::string> values;      // their values as the source has them
};

// `tables`: the types those tables' columns use, and what those types use in
// turn, and no sequences; none: every type and free sequence of the
// database.
Expected<PgTypes, DbError> read_postgres_types(const session::SessionCore& core,
                                               const std::string& database,
                                               const std::vector<std::string>* tables);

// A statement that makes an object, run so that an object of that name which
// already exists is kept and the script goes on.
std::string unless_exists(std::string_view statement);

// name -> what it needs: views on the relations they read, tables on the
// tables their foreign keys reference. Labels as the listing gives them.
Expected<std::vector<std::pair<std::string, std::string>>, DbError> postgres_dependencies(
    const session::SessionCore& core, const std::string& database);

// COMMENT ON statements of a view (or materialized view) and its columns.
Expected<std::string, DbError> postgres_view_comments(const session::SessionCore& core,
                                                      const std::string& database,
                                                      const std::string& label, bool materialized);

// COMMENT ON SCHEMA statements of those schemas that have a comment; the
// one public carries from the server's own setup is left out.
Expected<std::string, DbError> postgres_schema_comments(const session::SessionCore& core,
                                                        const std::string& database,
                                                        const std::vector<std::string>& schemas);

}  // namespace quarn::core::dump::detail
