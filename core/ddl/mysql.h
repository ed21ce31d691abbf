// MySQL clauses and checks of the table designers' ALTER statements.
#pragma once

#include <span>
#include <string>

#include "core/ddl/mod.h"

namespace quarn::core {

// True when some index starts with exactly these columns as plain parts
// (ASCII case ignored), as a foreign key on them needs; with no columns,
// true when any index exists.
bool index_covers_columns(std::span<const std::string> columns, std::span<const IndexDef> indexes);

// "DROP PRIMARY KEY" for the primary key, else "DROP INDEX `name`".
std::string drop_key_clause(const IndexDef& index);

}  // namespace quarn::core
