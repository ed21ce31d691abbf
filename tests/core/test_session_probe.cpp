// quarn-probe's session commands against both test servers: runs with their
// options, notes and stops, and the catalog, definition and kill commands.
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

using Json = nlohmann::json;

// Builds a name from the stem, the process id and a random number below 1,000,000, for example
// quarn_sp_t_4321_87. Test processes sharing one server therefore get separate tables and
// databases, and one left behind by an earlier run is unlikely to clash.
std::string unique_name(const char* stem) {
  std::random_device rd;
  return std::string("quarn_sp_") + stem + "_" + std::to_string(getpid()) + "_" +
         std::to_string(rd() % 1000000);
}

std::vector<Json> probe(const std::vector<std::string>& args) {
  return quarn::test::run_probe(args).lines;
}

// Keeps, in order, the lines that have the key, even when its value is null. It separates the
// outcome lines, one for each statement that got a result, from the closing run line.
std::vector<Json> with_key(const std::vector<Json>& lines, const char* key) {
  std::vector<Json> out;
  for (const auto& l : lines) {
    if (l.contains(key)) out.push_back(l);
  }
  return out;
}

TEST(SessionProbe, MysqlRunsWithTheirOptions) {
  QUARN_REQUIRE_SERVER_URL(url, "QUARN_TEST_MYSQL_URL");
  const std::string t = unique_name("t");
  auto made = probe({"run", url, "CREATE TABLE " + t + " (id INT PRIMARY KEY)",
                     "INSERT INTO " + t + " VALUES (1), (2)"});
  ASSERT_FALSE(made.empty());
  ASSERT_TRUE(made.back()["run"]["done"].get<bool>()) << made.back().dump();

  // The refused DELETE counts as an error, so --stop-on-error ends the run there: three statements
  // give two outcomes, and SELECT 1 has none.
  auto ro = probe({"run", url, "--read-only", "--stop-on-error", "SELECT * FROM " + t,
                   "DELETE FROM " + t, "SELECT 1"});
  auto outs = with_key(ro, "outcome");
  ASSERT_EQ(outs.size(), 2u);
  EXPECT_EQ(outs[1]["error"], "Blocked: DELETE isn't allowed on a read-only connection");

  // Without --confirmed nothing is run: there is no outcome, the note ends with the statement in
  // question, and the count afterwards still finds both rows.
  auto prod = probe({"run", url, "--environment", "production", "DELETE FROM " + t});
  EXPECT_TRUE(with_key(prod, "outcome").empty());
  const std::string note = prod.back()["run"]["note"];
  EXPECT_TRUE(note.ends_with("\n\nDELETE FROM " + t)) << note;
  auto count = probe({"run", url, "SELECT COUNT(*) FROM " + t});
  EXPECT_EQ(count[0]["rows"][0][0], "2");

  auto confirmed = probe({"run", url, "--environment", "production", "--confirmed",
                          "DELETE FROM " + t + " WHERE id = 1"});
  EXPECT_TRUE(confirmed.back()["run"]["note"].is_null());
  EXPECT_EQ(with_key(confirmed, "outcome")[0]["affected"], 1);

  // The stop cuts the first statement short and the second never starts, hence one outcome. The
  // limit of 10,000,000 microseconds is 10 seconds, well under the 30 the sleep would take but
  // generous to a slow server.
  auto stopped = probe({"run", url, "--stop-after", "0.3", "SELECT SLEEP(30)", "SELECT 2"});
  EXPECT_EQ(with_key(stopped, "outcome").size(), 1u);
  EXPECT_EQ(stopped.back()["run"]["stopped"], true);
  EXPECT_LT(stopped.back()["run"]["elapsed_us"].get<uint64_t>(), 10'000'000u);

  const std::string shop = unique_name("shop");
  auto used = probe({"run", url, "CREATE DATABASE " + shop, "USE " + shop, "SELECT 1"});
  EXPECT_EQ(used.back()["run"]["database"], shop);
  probe({"run", url, "DROP DATABASE " + shop});

  // The table was created without a database name, so the URL has to select quarn_test for these
  // lookups to find it.
  auto idx = probe({"indexes", url, "quarn_test", t});
  ASSERT_FALSE(idx.empty());
  EXPECT_EQ(idx[0]["index"], "PRIMARY");
  EXPECT_EQ(idx.back()["row_key"], Json::parse(R"(["id"])"));
  auto def = probe({"definition", url, "quarn_test", t, "table"});
  ASSERT_EQ(def.size(), 1u);
  // Searching backwards from position 0 can match only at the start, so this is a prefix check.
  EXPECT_EQ(def[0]["definition"].get<std::string>().rfind("CREATE TABLE", 0), 0u);
  auto cols = probe({"columns", url});
  bool seen = false;
  for (const auto& l : with_key(cols, "table")) seen = seen || l["table"] == t;
  EXPECT_TRUE(seen);
  auto objects = probe({"objects", url});
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_FALSE(objects[0]["tables"].empty());
  auto kill = probe({"kill", url, "4000000000"});
  ASSERT_EQ(kill.size(), 1u);
  EXPECT_NE(kill[0]["error"].get<std::string>().find("Unknown thread id"), std::string::npos);

  probe({"run", url, "--confirmed", "DROP TABLE " + t});
}

TEST(SessionProbe, PostgresUseFailsAndStopEnds) {
  QUARN_REQUIRE_SERVER_URL(url, "QUARN_TEST_PG_URL");
  // Without --stop-on-error the failed USE does not end the run. The second statement then asks
  // the server for its database, which the run line must agree with.
  auto used = probe({"run", url, "USE shop", "SELECT current_database()"});
  auto outs = with_key(used, "outcome");
  ASSERT_EQ(outs.size(), 2u);
  EXPECT_FALSE(outs[0]["error"].is_null());
  EXPECT_EQ(used.back()["run"]["database"], outs[1]["rows"][0][0]);

  auto stopped = probe({"run", url, "--stop-after", "0.3", "SELECT pg_sleep(30)"});
  EXPECT_EQ(stopped.back()["run"]["stopped"], true);
  EXPECT_LT(stopped.back()["run"]["elapsed_us"].get<uint64_t>(), 10'000'000u);

  auto ev = probe({"definition", url, "", "x", "event"});
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0]["error"], "PostgreSQL has no events");
  auto kill = probe({"kill", url, "999999"});
  ASSERT_EQ(kill.size(), 1u);
  EXPECT_NE(kill[0]["error"].get<std::string>().find("could not be signalled"), std::string::npos);
  auto bad = probe({"definition", url, "", "x", "sequence"});
  ASSERT_EQ(bad.size(), 1u);
  EXPECT_NE(bad[0]["error"].get<std::string>().find("usage"), std::string::npos);
}

}  // namespace
