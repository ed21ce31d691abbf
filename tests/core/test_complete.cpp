#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/complete/candidates.h"

using namespace quarn::core::complete;
using Strings = std::vector<std::string>;

namespace {

std::vector<std::pair<std::string, std::string>> all_candidates(const Strings& list, bool prefixed,
                                                                std::string_view q,
                                                                std::string_view schema) {
  std::vector<std::pair<std::string, std::string>> out;
  std::span<const std::string> rest(list);
  while (auto p = extend_matching_candidates(rest, prefixed, q, schema)) {
    out.emplace_back(p->first, p->second);
  }
  return out;
}

TEST(ExtendMatchingCandidates, Cases) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  const Strings prefixed = {"dbo.Orders", "sales.Items", ".x", "x.", "plain"};
  EXPECT_EQ(all_candidates(prefixed, true, "DBO", "other"), (Pairs{{"dbo.Orders", "Orders"}}));
  // In the current schema, candidates without a usable prefix show as they are.
  EXPECT_EQ(all_candidates(prefixed, true, "dbo", "DBO"),
            (Pairs{{"dbo.Orders", "Orders"}, {".x", ".x"}, {"x.", "x."}, {"plain", "plain"}}));
  EXPECT_EQ(all_candidates({"a", "b"}, false, "main", "MAIN"), (Pairs{{"a", "a"}, {"b", "b"}}));
  EXPECT_EQ(all_candidates({"a", "b"}, false, "main", "other"), Pairs{});
}

}  // namespace
