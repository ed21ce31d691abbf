/*
 * Follows each index column through its rename to the name it will have after the edit and stops
 * at the first one found among the altered columns.
 */
#include "core/ddl/mssql.h"

namespace quarn::core {

bool index_uses_any_column(const std::set<std::string, std::less<>>& altered,
                           const std::map<std::string, std::string, std::less<>>& renames,
                           std::span<const std::string> names) {
  for (const std::string& name : names) {
    // A column missing from the map keeps its own name. With the rename qty to amount, an index on
    // qty is looked up as amount, so the altered set must hold the names after the rename. An
    // empty list of names gives false.
    const auto renamed = renames.find(name);
    const std::string& effective = renamed == renames.end() ? name : renamed->second;
    if (altered.contains(effective)) return true;
  }
  return false;
}

}  // namespace quarn::core
