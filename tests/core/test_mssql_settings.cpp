// Settings the SQL Server client library would silently change are refused
// before any login is sent.
#include <gtest/gtest.h>

#include "core/driver/mssql_connection.h"
#include "core/driver/mssql_run.h"
#include "core/platform/platform.h"
#include "core/records/connection.h"
#include "support/test_support.h"
#include "tds_server.h"

using namespace quarn::core;
using namespace quarn::core::driver;
namespace tds = quarn::test::tds;

namespace {

MssqlClientConfig settings(uint16_t port) {
  ConnectionConfig c = new_connection_config();
  c.driver = Driver::SqlServer;
  c.host = "127.0.0.1";
  c.port = port;
  c.user = "sa";
  return mssql_client_config(c, "Secret#1", std::nullopt);
}

}  // namespace

TEST(MssqlSettings, NulAndOverlongNamesAreRefusedBeforeTheLogin) {
  tds::Server server;
  const std::string nul_text =
      "contains a NUL character, which can't be sent to the server. Remove it and try again.";
  struct Case {
    std::string name;
    void (*apply)(MssqlClientConfig&);
    std::string sentence;
  };
  const std::vector<Case> cases = {
      {"user", [](MssqlClientConfig& s) { s.user = std::string("sa\0x", 4); },
       "The user name " + nul_text},
      {"password", [](MssqlClientConfig& s) { s.password = std::string("Secret#1\0", 9); },
       "The password " + nul_text},
      {"database", [](MssqlClientConfig& s) { s.database = std::string("app\0db", 6); },
       "The database name " + nul_text},
      {"long database", [](MssqlClientConfig& s) { s.database = std::string(129, 'd'); },
       "The database name is 129 characters long; SQL Server allows at most 128."},
      // Counted in UTF-16 units: 65 characters outside the BMP are 130.
      {"long database, wide characters",
       [](MssqlClientConfig& s) {
         s.database.emplace();
         for (int i = 0; i < 65; ++i) *s.database += "\xF0\x9F\x98\x80";
       },
       "The database name is 130 characters long; SQL Server allows at most 128."},
  };
  for (const Case& c : cases) {
    MssqlClientConfig s = settings(server.port());
    c.apply(s);
    auto r = mssql_connect(s);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error(), DbError::connect(c.sentence)) << c.name;
  }
  EXPECT_TRUE(server.logins().empty());
  // 128 characters are sent as they are (the test server knows no such
  // database, and says so, instead of landing in master).
  MssqlClientConfig s = settings(server.port());
  s.database = std::string(128, 'd');
  auto r = mssql_connect(s);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().text.find(std::string(128, 'd')), std::string::npos) << r.error().text;
}

// A message longer than an error token can carry arrives cut, whole
// characters only, never garbled, and the connection stays in step.
TEST(MssqlSettings, LongServerMessagesArriveCutNotGarbled) {
  tds::Server server;
  std::string message;
  while (message.size() < 200000) message += "Long message \xC3\xA9\xF0\x9F\x98\x80 ";
  tds::Response r;
  r.error(50000, 16, 1, message, 1).done(0x02, 0);
  server.on("SELECT long_error", r);
  auto c = mssql_connect(settings(server.port()));
  ASSERT_TRUE(c.ok()) << c.error().text;
  auto rows = mssql_query_rows(*c, "SELECT long_error");
  ASSERT_FALSE(rows.ok());
  const std::string& text = rows.error().text;
  const std::string head = "Msg 50000, Level 16, State 1, Line 1: ";
  ASSERT_EQ(text.rfind(head, 0), 0u) << text.substr(0, 200);
  std::string got = text.substr(head.size());
  EXPECT_GT(got.size(), 30000u);
  EXPECT_EQ(message.rfind(got, 0), 0u) << "not a prefix of the message";
  auto again = mssql_query_rows(*c, "SELECT 1");
  ASSERT_TRUE(again.ok()) << again.error().text;
}

// The private configuration folders of processes that died are removed when
// the client library first starts; those of live processes stay.
TEST(MssqlSettings, FoldersOfDeadProcessesGoAtTheFirstConnect) {
  namespace fs = std::filesystem;
  quarn::core::platform::ChildOptions opt;
  opt.program = "true";
  std::error_code ec;
  auto child = quarn::core::platform::ChildProcess::spawn(opt, ec);
  ASSERT_TRUE(child.valid()) << ec.message();
  int dead = child.pid();
  child.wait();
  fs::path base = fs::temp_directory_path();
  fs::path gone = base / ("quarn-tds-" + std::to_string(dead) + "-test01");
  fs::path kept = base / "quarn-tds-1-test01";  // init always runs
  fs::create_directories(gone);
  quarn::test::write_file(gone / "freetds.conf", "[x]\n");
  fs::create_directories(kept);
  tds::Server server;
  auto c = mssql_connect(settings(server.port()));
  ASSERT_TRUE(c.ok()) << c.error().text;
  EXPECT_FALSE(fs::exists(gone));
  EXPECT_TRUE(fs::exists(kept));
  fs::remove_all(kept);
}
