// The probe's table-page command against PostgreSQL: the page query the
// table tab builds, its rows and the exact count of its filter.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/test_support.h"

namespace {

// The probe's output is checked at three points: the SQL text it reports, the count under the
// filter, and the rows of one page. The test needs a live server and fails, not skips, when the
// variable is unset.
TEST(ProbeTablePageLive, PageAndCountFollowTheFilters) {
  const char* url = std::getenv("QUARN_TEST_PG_URL");
  ASSERT_NE(url, nullptr) << "QUARN_TEST_PG_URL is not set";
  // The process id in the name keeps test runs going on at the same time on one server apart.
  const std::string table = "quarn_probe_page_" + std::to_string(getpid());
  quarn::test::run_sql(url, {"DROP TABLE IF EXISTS " + table,
                             "CREATE TABLE " + table + " (id INT PRIMARY KEY, c TEXT)",
                             "INSERT INTO " + table +
                                 " SELECT g, CASE WHEN g % 3 = 0 THEN 'x_' || g ELSE 'y' END "
                                 "FROM generate_series(1, 1000) g"});
  const auto r = quarn::test::run_probe({"table-page", url, "", table, "--filter", "c",
                                         "starts with", "x_", "--where", "id > 500", "--limit",
                                         "100", "--offset", "100", "--count"});
  ASSERT_EQ(r.status, 0);
  ASSERT_EQ(r.lines.size(), 1u);
  const auto& line = r.lines[0];
  EXPECT_EQ(line["sql"], "SELECT * FROM \"public\".\"" + table +
                             "\" WHERE \"c\"::text LIKE 'x\\_%' ESCAPE '\\' AND (id > 500) "
                             "LIMIT 100 OFFSET 100");
  // Multiples of 3 above 500 run from 501 to 999, which is 167 rows. The count ignores the page,
  // while skipping 100 of them leaves 67 for a limit of 100.
  EXPECT_EQ(line["count"], 167);
  EXPECT_EQ(line["rows"], 67);
  const auto bad = quarn::test::run_probe({"table-page", url, "", table, "--where", "nope("});
  EXPECT_EQ(bad.status, 1);
  quarn::test::run_sql(url, {"DROP TABLE " + table});
}

}  // namespace
