#include "core/erd/names.h"

namespace quarn::core::erd {

namespace {

bool ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

std::string needs_quoting(std::string_view name) {
  bool bare = !name.empty();
  for (char c : name) {
    if (!ascii_alnum(c) && c != '-' && c != '_') {
      bare = false;
      break;
    }
  }
  if (bare) return std::string(name);
  std::string out = "\"";
  for (char c : name) out.push_back(c == '"' ? '\'' : c);
  return out + "\"";
}

std::string escape_double_quotes(std::string_view name) {
  bool bare = !name.empty();
  for (char c : name) {
    if (!ascii_alnum(c) && c != '_') {
      bare = false;
      break;
    }
  }
  if (bare) return std::string(name);
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

}  // namespace quarn::core::erd
