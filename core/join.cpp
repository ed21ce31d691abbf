#include "core/join.h"

#include "core/text.h"

namespace quarn::core {

std::optional<std::string> fk_column_stem(std::string_view column) {
  std::string s = ascii_lower(column);
  if (s.size() < 2 || s.compare(s.size() - 2, 2, "id") != 0) return std::nullopt;
  s.resize(s.size() - 2);
  while (!s.empty() && s.back() == '_') s.pop_back();
  if (s.size() < 2) return std::nullopt;
  return s;
}

}  // namespace quarn::core
