// A table a person names by text, in the benchmark form or a development
// setting: "database.table". The text is read as a person writes it, with
// the dialect's quotes around a part that holds a dot; a table known by its
// parts is never written as such text to be read back.
#pragma once

#include <string>
#include <string_view>

#include "core/records/connection.h"
#include "core/table_ref.h"

namespace quarn::app {

// The database part is a part in the dialect's quotes followed by '.', else
// the text before the first '.'; without one the table is in `current`. The
// rest names the table as the sidebar labels it (table_ref_label); on MySQL
// a rest that is one quoted part is that name unquoted.
core::TableRef table_of_typed_text(core::Driver dialect, std::string_view text,
                                   std::string_view current);

// The table for a person to read and type again: its database, '.', its
// label; the database in quotes when it holds a dot, a part in quotes where
// it starts with one.
std::string typed_text_of_table(core::Driver dialect, const core::TableRef& table);

}  // namespace quarn::app
