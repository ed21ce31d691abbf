// Export preferences: "export.json" (the export dialog's choices) and
// "sql-export.json" (the SQL statement options, shared with the grid's copy
// as SQL). Both are written in place; failures are dropped.
#pragma once

#include "core/records/export_prefs.h"

namespace quarn::core {

// "export.json", or the defaults when it is missing, unreadable or does not
// read; its `sql` always comes from load_sql_export_prefs().
ExportPrefs load_export_prefs();
// Writes "export.json", then "sql-export.json" from `prefs.sql`.
void save_export_prefs(const ExportPrefs& prefs);

// "sql-export.json", or the SqlOptions defaults.
SqlOptions load_sql_export_prefs();
void save_sql_export_prefs(const SqlOptions& options);

}  // namespace quarn::core
