// The rows of a table tab's Foreign keys grid, read from a database's
// catalog one key at a time.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/session/catalog.h"

namespace quarn::erd {

// Where the walk over a catalog's foreign keys stands.
struct TableFkCursor {
  const std::vector<core::session::ForeignKeyInfo>* keys = nullptr;
  size_t next = 0;
};

// One row: name, columns, referenced table, referenced columns, on update,
// on delete; and the key it was made from.
struct TableFkRow {
  std::array<std::string, 6> cells;
  const core::session::ForeignKeyInfo* key = nullptr;
};

// The next key whose own table is `table` (byte for byte), as a row; none at
// the end. The referenced table is bare when its schema is empty or is
// `database`, else "schema.table".
std::optional<TableFkRow> table_fk_row_next(TableFkCursor& cursor, std::string_view table,
                                            std::string_view database);

}  // namespace quarn::erd
