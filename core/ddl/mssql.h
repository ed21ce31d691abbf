// SQL Server checks of the table designers' ALTER statements.
#pragma once

#include <map>
#include <set>
#include <span>
#include <string>

namespace quarn::core {

// True when one of the index's column names, after its rename (if any), is
// among the altered columns; the index must then be dropped and created
// again around the change. Names compare exactly.
bool index_uses_any_column(const std::set<std::string, std::less<>>& altered,
                           const std::map<std::string, std::string, std::less<>>& renames,
                           std::span<const std::string> names);

}  // namespace quarn::core
