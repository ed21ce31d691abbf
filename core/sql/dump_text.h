// The fixed pieces of a one-file SQL dump: the header with the dialect's
// session settings, the DROP line before each object, and the dump writer's
// own two failures.
#pragma once

#include <string>
#include <string_view>
#include <system_error>

#include "core/records/connection.h"

namespace quarn::core::sql {

// A failure of the dump writer that is not the server's.
struct DumpError {
  enum class Kind { Cancelled, Write };
  Kind kind = Kind::Write;
  std::string message;

  bool operator==(const DumpError&) const = default;
};

// "-- Quarn SQL dump", database, contents and the local creation time, then
// the dialect's session settings and an empty line.
std::string dump_header(Driver dialect, std::string_view database, std::string_view contents);

// One DROP ... IF EXISTS line, ending in a line feed. The name may carry a
// schema prefix (SQL Server, PostgreSQL). Never CASCADE: replaying a dump must
// not silently take other tables' views and foreign keys with it.
std::string drop_object_sql(Driver dialect, std::string_view name, bool is_view);

// "Couldn't write the dump file: " and the system error's text.
DumpError dump_write_error(std::error_code error);

// "Dump cancelled".
DumpError dump_cancelled_error();

}  // namespace quarn::core::sql
