// Short statements written per dialect for the views: a table's label, a
// row-fetching SELECT and the statements that show a plan.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/records/connection.h"

namespace quarn::core::ddl {
struct ServerFlavor;  // core/ddl/table_def.h
}  // namespace quarn::core::ddl

namespace quarn::core::sql {

// table_ref_label of the parts: the name alone on MySQL and in the default
// schema (dbo in any case, exactly public), else schema.name; a part is
// quoted where the server would read it as another name unquoted.
std::string table_label(Driver dialect, std::string_view schema, std::string_view table);

// A row-fetching SELECT; names come already quoted. `extra` (may be empty)
// stands on its own line; the limit is always written.
std::string select_rows_sql(Driver dialect, std::string_view columns, std::string_view table,
                            std::string_view extra, uint64_t limit);

// The statements that show the plan of `statement`, run in order on one
// connection. On the MySQL family the tree form is asked for only where the
// server has it (MySQL 8.0.16 and later); MariaDB and older MySQL get plain
// EXPLAIN alone.
std::vector<std::string> explain_sql(Driver dialect, const ddl::ServerFlavor& flavor,
                                     std::string_view statement);

}  // namespace quarn::core::sql
