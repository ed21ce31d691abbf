// The identity of a table (or view, routine): its parts as the server spells
// them. Text such as "schema.table" is made from it for a person to read; the
// parts are never found again by cutting such a text at a dot.
#pragma once

#include <string>

namespace quarn::core {

struct TableRef {
  std::string database;  // MySQL and SQL Server: the database; PostgreSQL: the one connected to
  std::string schema;    // SQL Server, PostgreSQL (empty: dbo, public); empty on MySQL
  std::string name;

  bool operator==(const TableRef&) const = default;
};

}  // namespace quarn::core
