/*
 * Parses a typed column type with the driver's dialect and returns the first objection as a
 * message, or nothing if it has none.
 */
#include "core/erd/type_check.h"

#include "core/ddl/dialect.h"
#include "core/text.h"

namespace quarn::core::erd {

std::optional<std::string> check_type_text(Driver driver, std::string_view text) {
  const std::string_view typed = trim_unicode(text);
  // Blank text draws no message.
  if (typed.empty()) return std::nullopt;
  const ddl::DdlDialect* dialect = ddl::ddl_dialect(driver);
  const ddl::TypeSpec parsed = dialect->parse_type(typed);
  const ddl::TypeInfo* info = dialect->type_info(parsed.name);
  if (info == nullptr) return "Unknown type " + parsed.name;
  const std::string name(info->name);
  const std::string lower = ascii_lower(name);
  const ddl::TypeArgs& args = info->args;
  if (args.kind == ddl::TypeArgs::Kind::Length) {
    // A maximum of zero switches this demand off.
    if (args.required && !parsed.length && args.max > 0) {
      return name + " needs a length, e.g. " + lower + "(255)";
    }
    // With a maximum of 100, length 100 passes and 101 is refused.
    if (parsed.length && *parsed.length > args.max) {
      return name + " length is at most " + std::to_string(args.max);
    }
    return std::nullopt;
  }
  if (args.kind == ddl::TypeArgs::Kind::Values && parsed.values.empty()) {
    return name + " needs values, e.g. " + lower + "('a','b')";
  }
  // Types of other kinds pass once their name is known.
  return std::nullopt;
}

}  // namespace quarn::core::erd
