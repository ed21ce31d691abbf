// quarn-probe's connect and run against the TDS test server.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "tds_server.h"

namespace tds = quarn::test::tds;
using quarn::test::run_probe;

namespace {

std::string url(const tds::Server& s, const std::string& password = "Secret%231") {
  return "mssql://sa:" + password + "@127.0.0.1:" + std::to_string(s.port()) + "/appdb";
}

TEST(MssqlProbe, Connect) {
  tds::Server s;
  auto out = run_probe({"connect", url(s)}).lines;
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0]["connected"], true);
  EXPECT_EQ(out[0]["driver"], "mssql");
  EXPECT_EQ(out[0]["database"], "appdb");
  ASSERT_EQ(s.logins().size(), 1u);
  EXPECT_EQ(s.logins()[0].app, "Quarn");

  auto bad = run_probe({"connect", url(s, "wrong")}).lines;
  ASSERT_EQ(bad.size(), 1u);
  EXPECT_EQ(bad[0]["error"],
            "Login failed: wrong user name or password. (Login failed for user 'sa'.)");
  EXPECT_EQ(bad[0]["kind"], 0);
}

// What a session asks when it opens: the server's version, then the
// console's database and session id.
void answer_session_bring_up(tds::Server& s) {
  tds::Response version;
  version.columns({tds::col("", tds::type::NVarChar, 128), tds::col("", tds::type::NVarChar, 256),
                   tds::col("", tds::type::IntN, 2), tds::col("", tds::type::IntN, 4)});
  version.row({tds::Value::str("16.0.1000.6"), tds::Value::str("Developer Edition"),
               tds::Value::integer(51), tds::Value::integer(3)});
  version.done(0x10, 1);
  s.on(
      "SELECT CAST(SERVERPROPERTY('ProductVersion') AS nvarchar(64)), "
      "CAST(SERVERPROPERTY('Edition') AS nvarchar(128)), @@SPID, "
      "CAST(SERVERPROPERTY('EngineEdition') AS int)",
      version);
  tds::Response console;
  console.columns({tds::col("", tds::type::NVarChar, 256), tds::col("", tds::type::IntN, 2)});
  console.row({tds::Value::str("appdb"), tds::Value::integer(52)});
  console.done(0x10, 1);
  s.on("SELECT DB_NAME(), @@SPID", console);
}

TEST(MssqlProbe, RunPrintsOutcomesAndHistory) {
  tds::Server s;
  answer_session_bring_up(s);
  tds::Response r;
  r.columns({tds::col("id", tds::type::IntN, 4), tds::col("price", tds::type::MoneyN, 8)});
  r.row({tds::Value::integer(1), tds::Value::integer(9223372036854775807LL)});
  r.row({tds::Value::integer(2), tds::Value::null()});
  r.done(0x10, 2);
  s.on("SELECT id, price FROM t", r);
  tds::Response ins;
  ins.done(0x10, 2).rowcount(2);
  s.on("INSERT INTO t VALUES (3, 1), (4, 2)", ins);

  auto out =
      run_probe({"run", url(s), "SELECT id, price FROM t", "INSERT INTO t VALUES (3, 1), (4, 2)"})
          .lines;
  ASSERT_EQ(out.size(), 5u);  // two outcomes, two history lines, the run
  const auto& sel = out[0];
  EXPECT_EQ(sel["state"], "done");
  EXPECT_EQ(sel["columns"][0]["type"], "INT");
  EXPECT_EQ(sel["columns"][1]["type"], "MONEY");
  EXPECT_EQ(sel["columns"][1]["kind"], "decimal");
  EXPECT_EQ(sel["rows"], nlohmann::json::parse(R"([["1","922337203685477.5807"],["2",null]])"));
  EXPECT_EQ(out[1]["affected"], 2);
  EXPECT_TRUE(out[1]["columns"].empty());
  EXPECT_EQ(out[2]["history"]["rows"], 2);
  EXPECT_EQ(out[3]["history"]["affected"], 2);
  EXPECT_EQ(out[3]["history"]["origin"], "editor");
  EXPECT_EQ(out[4]["run"]["done"], true);
  EXPECT_EQ(s.count_batches("SELECT @@ROWCOUNT"), 1u);

  auto blocked =
      run_probe({"run", url(s), "--read-only", "INSERT INTO t VALUES (3, 1), (4, 2)"}).lines;
  ASSERT_GE(blocked.size(), 1u);
  EXPECT_EQ(blocked[0]["error"], "Blocked: INSERT isn't allowed on a read-only connection");
}

}  // namespace
