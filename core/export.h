// Export preferences: "export.json" (the export dialog's choices) and
// "sql-export.json" (the SQL statement options, shared with the grid's copy
// as SQL). Both are written in place; failures are dropped.
#pragma once

#include "core/expected.h"
#include "core/records/export_prefs.h"

namespace quarn::core {

// "export.json", or the defaults when it is missing, unreadable or does not
// read (then told once, and a bad file is kept aside before it is next
// saved); its `sql` always comes from load_sql_export_prefs().
ExportPrefs load_export_prefs();
// Writes "export.json", then "sql-export.json" from `prefs.sql`, each
// replaced whole; the first failure is returned.
Status save_export_prefs(const ExportPrefs& prefs);

// "sql-export.json", or the SqlOptions defaults.
SqlOptions load_sql_export_prefs();
Status save_sql_export_prefs(const SqlOptions& options);

}  // namespace quarn::core
