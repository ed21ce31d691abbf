#include "core/sql/params.h"

#include <algorithm>
#include <functional>
#include <unordered_map>

#include "core/sql/scan.h"

namespace quarn::core::sql {

namespace {

bool is_name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_name_byte(char c) { return is_name_start(c) || (c >= '0' && c <= '9'); }

// Calls `found(colon, name)` for each placeholder of a masked text.
void each_placeholder(std::string_view m,
                      const std::function<void(std::size_t, std::string_view)>& found) {
  std::size_t i = 0;
  while (i < m.size()) {
    if (m[i] == ':' && i + 1 < m.size() && is_name_start(m[i + 1]) && (i == 0 || m[i - 1] != ':')) {
      std::size_t e = i + 1;
      while (e < m.size() && is_name_byte(m[e])) ++e;
      found(i, m.substr(i + 1, e - i - 1));
      i = e;  // may be another ':' that starts the next one, as in :a:b
      continue;
    }
    ++i;
  }
}

}  // namespace

std::vector<std::string> parameter_names(std::string_view masked) {
  std::vector<std::string> names;
  each_placeholder(masked, [&](std::size_t, std::string_view name) {
    if (std::find(names.begin(), names.end(), name) == names.end()) names.emplace_back(name);
  });
  return names;
}

std::vector<std::string> query_parameters(std::string_view statement, Driver dialect) {
  return parameter_names(mask_sql(statement, dialect));
}

std::string substitute_parameters(std::string_view statement,
                                  const std::vector<std::pair<std::string, std::string>>& values,
                                  Driver dialect) {
  if (values.empty()) return std::string(statement);
  std::unordered_map<std::string_view, std::string_view> by_name;
  for (const auto& [name, value] : values) by_name.emplace(name, value);  // first pair wins
  const std::string mask = mask_sql(statement, dialect);
  std::string out;
  out.reserve(statement.size());
  std::size_t copied = 0;
  each_placeholder(mask, [&](std::size_t colon, std::string_view name) {
    const auto it = by_name.find(name);
    if (it == by_name.end()) return;
    out.append(statement.substr(copied, colon - copied));
    out.append(it->second);
    copied = colon + 1 + name.size();
  });
  out.append(statement.substr(copied));
  return out;
}

}  // namespace quarn::core::sql
