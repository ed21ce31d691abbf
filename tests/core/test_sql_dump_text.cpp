/*
 * Checks the pieces of text that a dump is put together from: the header, the DROP line for each
 * object, and the error messages. Expected text stands in tables, one row per dialect or name, and
 * is compared byte for byte; only the creation time is matched by a pattern. No server and no file
 * is needed.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "core/sql/dump_text.h"

namespace {

using namespace quarn::core;
using namespace quarn::core::sql;

constexpr Driver kMy = Driver::MySQL;
constexpr Driver kMs = Driver::SqlServer;
constexpr Driver kPg = Driver::Postgres;

// `block` is the end of the header, the part that depends on the dialect.
struct HeaderCase {
  Driver dialect;
  std::string block;
};

TEST(DumpHeader, FirstBlockAndDialectBlock) {
  // The MySQL settings are saved to @OLD_ variables in the same SET that changes them, so the
  // order inside each line matters: the old value has to be read first.
  const std::vector<HeaderCase> cases = {
      {kMy,
       "SET NAMES utf8mb4;\n"
       "SET @OLD_FOREIGN_KEY_CHECKS = @@FOREIGN_KEY_CHECKS, FOREIGN_KEY_CHECKS = 0;\n"
       "SET @OLD_UNIQUE_CHECKS = @@UNIQUE_CHECKS, UNIQUE_CHECKS = 0;\n"
       "SET @OLD_SQL_MODE = @@SQL_MODE, SQL_MODE = 'NO_AUTO_VALUE_ON_ZERO';\n\n"},
      {kMs, "SET NOCOUNT ON;\n\n"},
      {kPg, "SET client_encoding = 'UTF8';\nSET standard_conforming_strings = on;\n\n"},
  };
  const std::regex first_block(
      "-- Quarn SQL dump\n-- Database: shop\n-- Contents: 3 tables\n"
      "-- Created: \\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\n\n");
  for (const HeaderCase& c : cases) {
    const std::string header = dump_header(c.dialect, "shop", "3 tables");
    // The sizes are unsigned, so a header shorter than its block would make the subtraction below
    // wrap round.
    ASSERT_GT(header.size(), c.block.size());
    const std::string head = header.substr(0, header.size() - c.block.size());
    // regex_match has to cover the whole of `head`, so an extra line before the dialect's block
    // fails here.
    EXPECT_TRUE(std::regex_match(head, first_block)) << head;
    EXPECT_EQ(header.substr(head.size()), c.block);
  }
  // These check the table itself against an accidental edit: \"SET NOCOUNT ON;\" is 15 characters
  // and two line ends make 17.
  EXPECT_EQ(cases[0].block.size(), 225u);
  EXPECT_EQ(cases[1].block.size(), 17u);
  EXPECT_EQ(cases[2].block.size(), 69u);
}

struct DropCase {
  Driver dialect;
  std::string name;
  bool view;
  std::string line;
};

TEST(DropObjectSql, Lines) {
  // PostgreSQL and SQL Server names are split at the dot into schema and object, each quoted by
  // itself, while MySQL keeps a.b as one name. A closing bracket inside a SQL Server name is
  // doubled, so o]x becomes [o]]x].
  const std::vector<DropCase> cases = {
      // No CASCADE: a replay must fail loudly rather than drop dependent
      // views and foreign keys of tables outside the dump.
      {kPg, "sales.orders", false, "DROP TABLE IF EXISTS \"sales\".\"orders\";\n"},
      {kPg, "sales.orders", true, "DROP VIEW IF EXISTS \"sales\".\"orders\";\n"},
      {kMy, "a.b", false, "DROP TABLE IF EXISTS `a.b`;\n"},
      {kMy, "v", true, "DROP VIEW IF EXISTS `v`;\n"},
      {kMs, "orders", false, "DROP TABLE IF EXISTS [orders];\n"},
      {kMs, "sales.o]x", false, "DROP TABLE IF EXISTS [sales].[o]]x];\n"},
  };
  for (const DropCase& c : cases) {
    EXPECT_EQ(drop_object_sql(c.dialect, c.name, c.view), c.line);
  }
}

TEST(DumpErrors, Messages) {
  // The system's wording differs between platforms, so the expected message takes it from the same
  // error code.
  const DumpError write = dump_write_error(std::make_error_code(std::errc::no_space_on_device));
  EXPECT_EQ(write.kind, DumpError::Kind::Write);
  EXPECT_EQ(write.message, "Couldn't write the dump file: " +
                               std::make_error_code(std::errc::no_space_on_device).message());
  EXPECT_EQ(dump_cancelled_error(), (DumpError{DumpError::Kind::Cancelled, "Dump cancelled"}));
}

}  // namespace
