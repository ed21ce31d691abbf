/*
 * Tests whether a name can stand bare and, if not, copies it byte by byte into double quotes, so
 * UTF-8 text passes through unchanged.
 */
#include "core/erd/names.h"

namespace quarn::core::erd {

namespace {

// Compares fixed ranges, so the locale plays no part and bytes outside ASCII do not count.
bool ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool all_of_bare(std::string_view name, bool hyphen) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!ascii_alnum(c) && c != '_' && !(hyphen && c == '-')) return false;
  }
  return true;
}

}  // namespace

std::string mermaid_name(std::string_view name) {
  if (all_of_bare(name, true)) return std::string(name);
  std::string out = "\"";
  // The name a"b comes out as "a'b" here.
  for (char c : name) {
    if (c == '"') {
      out.push_back('\'');
    } else if (c == '\\') {
      out.push_back('_');
    } else {
      out.push_back(c);
    }
  }
  return out + "\"";
}

std::string dbml_name(std::string_view name) {
  if (all_of_bare(name, false)) return std::string(name);
  std::string out = "\"";
  for (char c : name) {
    // The backslash goes in ahead of the character itself, so a"b becomes "a\"b".
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

}  // namespace quarn::core::erd
