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
  for (const Case& c : std::vector<Case>{
           {"orders", "orders", "orders"},
           {"order-items", "order-items", "\"order-items\""},
           {"order items", "\"order items\"", "\"order items\""},
           {"a\"b", "\"a'b\"", "\"a\\\"b\""},
           {"", "\"\"", "\"\""},
           {"t\\1", "\"t\\1\"", "\"t\\1\""},
       }) {
    EXPECT_EQ(needs_quoting(c.in), c.mermaid) << c.in;
    EXPECT_EQ(escape_double_quotes(c.in), c.dbml) << c.in;
  }
}

TEST(ErdNames, DbmlReferenceEnds) {
  struct Table {
    std::string name;
  };
  std::vector<Table> tables{{"users"}, {"orders"}};
  std::vector<std::string> two{"a", "b"};
  std::vector<std::string> one{"user id"};
  EXPECT_EQ(erd_quoted_name(tables, 1, two), "orders.(a, b)");
  EXPECT_EQ(erd_quoted_name(tables, 0, one), "users.\"user id\"");
  EXPECT_EQ(erd_quoted_name(tables, 0, std::span<const std::string>()), "users.()");
}

}  // namespace
