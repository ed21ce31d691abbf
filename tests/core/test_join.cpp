#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/join.h"

using namespace quarn::core;

namespace {

struct Col {
  std::string name;
  std::string key;
};

JoinSuggestion suggestion(std::string other, std::vector<std::pair<std::string, std::string>> pairs,
                          SuggestionSource source) {
  return JoinSuggestion{"orders", std::move(other), std::move(pairs), "", source};
}

TEST(TableHasFkPair, Cases) {
  const std::vector<JoinSuggestion> list = {
      suggestion("customers", {{"customer_id", "id"}}, SuggestionSource::OwnForeignKey),
      suggestion("items", {{"id", "order_id"}, {"x", "y"}}, SuggestionSource::OtherForeignKey),
  };
  EXPECT_TRUE(table_has_fk_pair(list, "customers", "CUSTOMER_ID", "ID"));
  EXPECT_TRUE(table_has_fk_pair(list, "customers", "customer_id", ""));
  EXPECT_FALSE(table_has_fk_pair(list, "customers", "customer_id", "code"));
  EXPECT_FALSE(table_has_fk_pair(list, "Customers", "customer_id", "id"));  // table exactly
  EXPECT_TRUE(table_has_fk_pair(list, "items", "X", "y"));
  EXPECT_FALSE(table_has_fk_pair(list, "items", "customer_id", ""));
  EXPECT_FALSE(table_has_fk_pair({}, "items", "x", ""));
}

TEST(FindJoinColumnMatch, ByKind) {
  EXPECT_EQ(find_join_column_match(suggestion("customers", {{"customer_id", "id"}, {"a", "b"}},
                                              SuggestionSource::OwnForeignKey)),
            "FK customer_id, a \u2192 customers");
  EXPECT_EQ(find_join_column_match(
                suggestion("items", {{"id", "order_id"}}, SuggestionSource::OtherForeignKey)),
            "FK items.order_id \u2192 orders");
  EXPECT_EQ(find_join_column_match(
                suggestion("x", {{"id", "id2"}, {"code", "c"}}, SuggestionSource::NameMatch)),
            "name match id, code");
}

std::vector<std::pair<std::string, std::string>> all_matching(const std::vector<Col>& a,
                                                              const std::vector<Col>& b) {
  std::vector<std::pair<std::string, std::string>> out;
  std::span<const Col> rest(a);
  while (auto p = next_matching_column(rest, std::span<const Col>(b))) {
    out.emplace_back(p->first, p->second);
  }
  EXPECT_TRUE(rest.empty());
  return out;
}

TEST(NextMatchingColumn, Cases) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(all_matching({{"id", "PRI"}}, {{"ID", "PRI"}}), Pairs{});
  EXPECT_EQ(all_matching({{"customer_id", ""}}, {{"Customer_ID", ""}}),
            (Pairs{{"customer_id", "Customer_ID"}}));
  EXPECT_EQ(all_matching({{"status", ""}}, {{"status", "MUL"}}), Pairs{});
  EXPECT_EQ(all_matching({{"status", "MUL"}}, {{"status", "UNI"}}), (Pairs{{"status", "status"}}));
  EXPECT_EQ(all_matching({{"uid", ""}}, {{"uid", ""}}), Pairs{});
  // Only the first partner of a name counts.
  EXPECT_EQ(all_matching({{"status", "MUL"}}, {{"STATUS", ""}, {"status", "MUL"}}), Pairs{});
  EXPECT_EQ(all_matching({{"id", ""}, {"code", "PRI"}, {"grid", ""}, {"x_id", ""}},
                         {{"grid", ""}, {"code", "UNI"}, {"x_id", ""}}),
            (Pairs{{"code", "code"}, {"grid", "grid"}}));
}

TEST(FkColumnStem, Cases) {
  EXPECT_EQ(fk_column_stem("customer_id"), "customer");
  EXPECT_EQ(fk_column_stem("CustomerId"), "customer");
  EXPECT_EQ(fk_column_stem("order__id"), "order");
  EXPECT_EQ(fk_column_stem("grid"), "gr");
  EXPECT_EQ(fk_column_stem("uid"), std::nullopt);
  EXPECT_EQ(fk_column_stem("x_id"), std::nullopt);
  EXPECT_EQ(fk_column_stem("id"), std::nullopt);
  EXPECT_EQ(fk_column_stem("name"), std::nullopt);
}

}  // namespace
