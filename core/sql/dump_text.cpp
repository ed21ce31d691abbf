/*
 * Builds the text that frames the data in a dump, and the two errors the dump writer reports
 * itself. The functions return plain values and keep no state; the clock, read for the header, is
 * their one outside input.
 */
#include "core/sql/dump_text.h"

#include <ctime>

#include "core/sql/quote.h"

namespace quarn::core::sql {

namespace {

std::string local_now_text() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // "2024-01-31 10:20:30" takes 19 characters and a terminator, so 32 bytes leave room.
  char buf[32];
  const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
  return std::string(buf, n);
}

}  // namespace

std::string dump_header(Driver dialect, std::string_view database, std::string_view contents) {
  std::string out = "-- Quarn SQL dump\n-- Database: ";
  out += database;
  out += "\n-- Contents: ";
  out += contents;
  out += "\n-- Created: ";
  out += local_now_text();
  out += "\n\n";
  switch (dialect) {
    case Driver::MySQL:
      // With foreign key checks off, a table may be loaded before the one it refers to.
      // NO_AUTO_VALUE_ON_ZERO keeps a 0 loaded into an AUTO_INCREMENT column from being replaced
      // by the next number.
      out +=
          "SET NAMES utf8mb4;\n"
          "SET @OLD_FOREIGN_KEY_CHECKS = @@FOREIGN_KEY_CHECKS, FOREIGN_KEY_CHECKS = 0;\n"
          "SET @OLD_UNIQUE_CHECKS = @@UNIQUE_CHECKS, UNIQUE_CHECKS = 0;\n"
          "SET @OLD_SQL_MODE = @@SQL_MODE, SQL_MODE = 'NO_AUTO_VALUE_ON_ZERO';\n"
          "\n";
      break;
    case Driver::SqlServer:
      out += "SET NOCOUNT ON;\n\n";
      break;
    case Driver::Postgres:
      // With standard_conforming_strings on, a backslash in a plain '...' literal is an ordinary
      // character.
      out +=
          "SET client_encoding = 'UTF8';\n"
          "SET standard_conforming_strings = on;\n"
          "\n";
      break;
  }
  return out;
}

std::string drop_object_sql(Driver dialect, std::string_view name, bool is_view) {
  std::string out = is_view ? "DROP VIEW IF EXISTS " : "DROP TABLE IF EXISTS ";
  out += quote_object_name(dialect, name);
  out += ";\n";
  return out;
}

DumpError dump_write_error(std::error_code error) {
  return DumpError{DumpError::Kind::Write, "Couldn't write the dump file: " + error.message()};
}

DumpError dump_cancelled_error() { return DumpError{DumpError::Kind::Cancelled, "Dump cancelled"}; }

}  // namespace quarn::core::sql
