// How diagram exports write table and column names.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "core/erd/names.h"

using namespace quarn::core::erd;

namespace {

TEST(ErdNames, MermaidAndDbmlNames) {
  struct Case {
    std::string in, mermaid, dbml;
  };
  // DBML quotes a hyphenated name and escapes quotes and backslashes, so the name survives
  // unchanged. Mermaid leaves the hyphen bare but replaces a quote with an apostrophe and a
  // backslash with an underscore. An empty name is written as a pair of quotes in both.
  for (const Case& c : std::vector<Case>{
           {"orders", "orders", "orders"},
           {"order-items", "order-items", "\"order-items\""},
           {"order items", "\"order items\"", "\"order items\""},
           {"a\"b", "\"a'b\"", "\"a\\\"b\""},
           {"", "\"\"", "\"\""},
           {"select", "select", "select"},
           {"café", "\"café\"", "\"café\""},
           {"t\\1", "\"t_1\"", "\"t\\\\1\""},
       }) {
    EXPECT_EQ(mermaid_name(c.in), c.mermaid) << c.in;
    EXPECT_EQ(dbml_name(c.in), c.dbml) << c.in;
  }
}

TEST(ErdNames, DbmlReferenceEnds) {
  // A bare name is enough here, as dbml_endpoint also accepts tables of this local type.
  struct Table {
    std::string name;
  };
  std::vector<Table> tables{{"users"}, {"orders"}};
  std::vector<std::string> two{"a", "b"};
  std::vector<std::string> one{"user id"};
  EXPECT_EQ(dbml_endpoint(tables, 1, two), "orders.(a, b)");
  EXPECT_EQ(dbml_endpoint(tables, 0, one), "users.\"user id\"");
  // Only a single column goes without parentheses.
  EXPECT_EQ(dbml_endpoint(tables, 0, std::span<const std::string>()), "users.()");
}

}  // namespace
