// The export writer against the real servers through the probe's export
// command: the exact texts of the formats, and INSERT, UPDATE and DELETE
// exports loaded back into the servers (batches, upserts loaded twice,
// binary values byte for byte, statements that touch one row only).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/sql/split.h"
#include "core/url.h"
#include "session_test_support.h"
#include "support/test_support.h"

namespace {

using Json = nlohmann::json;
using quarn::test::read_file;
using quarn::test::run_probe;
using quarn::test::TempDir;
using quarn::test::unique_name;

struct Exported {
  int status = -1;
  std::string text;   // the file, "" when none was written
  std::string error;  // the probe's error line
  bool file = false;
};

Exported export_to(const std::string& url, const std::string& sql, const std::string& format,
                   std::vector<std::string> options = {}) {
  TempDir dir;
  auto path = dir.path() / "out";
  std::vector<std::string> args{"export", url, sql, format};
  for (auto& o : options) args.push_back(o);
  args.push_back(path.string());
  auto ran = run_probe(args);
  Exported e;
  e.status = ran.status;
  for (const auto& l : ran.lines) {
    if (l.contains("error")) e.error = l["error"].get<std::string>();
  }
  e.file = std::filesystem::exists(path);
  e.text = read_file(path);
  // Nothing but the file is left beside it.
  size_t entries = 0;
  for (auto it = std::filesystem::directory_iterator(dir.path());
       it != std::filesystem::directory_iterator(); ++it) {
    ++entries;
  }
  EXPECT_EQ(entries, e.file ? 1u : 0u);
  return e;
}

// Runs the statements on the server in one run; the failures.
std::vector<std::string> run_all(const std::string& url, const std::vector<std::string>& sql) {
  std::vector<std::string> args{"run", url, "--confirmed"};
  for (const auto& s : sql) args.push_back(s);
  auto ran = run_probe(args);
  std::vector<std::string> failures;
  for (const auto& l : ran.lines) {
    if (l.contains("error") && !l["error"].is_null()) failures.push_back(l.dump());
  }
  if (ran.status != 0 && failures.empty())
    failures.push_back("status " + std::to_string(ran.status));
  return failures;
}

// Loads an export file statement by statement.
std::vector<std::string> load(const std::string& url, const std::string& script) {
  auto parsed = quarn::core::parse_connection_url(url);
  std::vector<std::string> statements;
  for (const auto& s : quarn::core::sql::script_statements(script, parsed->config.driver)) {
    statements.push_back(s.sql);
  }
  if (statements.empty()) return {"no statements in the export"};
  return run_all(url, statements);
}

// The rows of one query, each cell a text or null.
Json query(const std::string& url, const std::string& sql) {
  auto ran = run_probe({"run", url, sql});
  for (const auto& l : ran.lines) {
    if (l.contains("rows")) return l["rows"];
  }
  ADD_FAILURE() << "no rows for " << sql;
  return Json::array();
}

struct Dropper {
  std::string url;
  std::vector<std::string> tables;
  ~Dropper() {
    for (const auto& t : tables) run_all(url, {"DROP TABLE IF EXISTS " + t});
  }
};

const std::string kTextSql = "SELECT 1 AS id, 'a,\"b' AS name, NULL::text AS n";

TEST(ExportLive, PostgresTextFormats) {
  QUARN_REQUIRE_SERVER_URL(url, "QUARN_TEST_PG_URL");
  struct Case {
    std::string format;
    std::string want;
  };
  const Case cases[] = {
      {"csv", "id,name,n\n1,\"a,\"\"b\",\n"},
      {"markdown", "| id | name | n |\n| --- | --- | --- |\n| 1 | a,\"b | NULL |\n"},
      {"html",
       "<table>\n  <thead>\n    <tr><th>id</th><th>name</th><th>n</th></tr>\n  </thead>\n  "
       "<tbody>\n    <tr><td class=\"num\">1</td><td>a,&quot;b</td><td "
       "class=\"null\">NULL</td></tr>\n  </tbody>\n</table>\n"},
  };
  for (const Case& c : cases) {
    Exported e = export_to(url, kTextSql, c.format);
    EXPECT_EQ(e.status, 0) << e.error;
    EXPECT_EQ(e.text, c.want) << c.format;
  }
  Exported json = export_to(url,
                            "SELECT 1 AS id, '{\"k\":1}'::jsonb AS j, 1.50::numeric AS d, '007' AS "
                            "t, NULL::int AS n",
                            "json");
  EXPECT_EQ(json.text,
            "[\n  {\"id\":1,\"j\":{\"k\":1},\"d\":\"1.50\",\"t\":\"007\",\"n\":null}\n]\n");
}

TEST(ExportLive, MysqlTextTableAndCsv) {
  QUARN_REQUIRE_SERVER_URL(url, "QUARN_TEST_MYSQL_URL");
  Exported table =
      export_to(url, "SELECT 1 AS id, 'alice' AS name UNION ALL SELECT 2, NULL", "table");
  EXPECT_EQ(table.status, 0) << table.error;
  EXPECT_EQ(table.text,
            "+----+-------+\n| id | name  |\n+----+-------+\n|  1 | alice |\n|  2 | NULL  |\n"
            "+----+-------+\n2 rows in set\n");
  Exported csv = export_to(url, "SELECT 1 AS id, 'a,\"b' AS name, NULL AS n", "csv");
  EXPECT_EQ(csv.text, "id,name,n\n1,\"a,\"\"b\",\n");
}

TEST(ExportLive, PostgresWorkbookReadsInOpenpyxl) {
  QUARN_REQUIRE_SERVER_URL(url, "QUARN_TEST_PG_URL");
  TempDir dir;
  auto path = dir.path() / "w.xlsx";
  auto ran = run_probe({"export", url, "SELECT g AS n, 'a&b' AS s FROM generate_series(1,3) g",
                        "xlsx", path.string()});
  ASSERT_EQ(ran.status, 0);
  auto sh = [](const std::string& cmd) {
    std::string out;
    FILE* p = popen((cmd + " 2>/dev/null").c_str(), "r");
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int st = pclose(p);
    return std::make_pair(WIFEXITED(st) ? WEXITSTATUS(st) : -1, out);
  };
  auto [t, tested] = sh("unzip -t '" + path.string() + "'");
  EXPECT_EQ(t, 0) << tested;
  auto [l, listed] = sh("unzip -Z1 '" + path.string() + "'");
  EXPECT_EQ(listed,
            "[Content_Types].xml\n_rels/.rels\nxl/workbook.xml\nxl/_rels/workbook.xml.rels\n"
            "xl/styles.xml\nxl/worksheets/sheet1.xml\n");
  auto [p, read] = sh(
      "/usr/bin/python3 -c \"import openpyxl,sys; ws=openpyxl.load_workbook(sys.argv[1])['Export'];"
      " print(repr(ws['A1'].value), repr(ws['A2'].value), repr(ws['B2'].value), ws.freeze_panes, "
      "ws.auto_filter.ref)\" '" +
      path.string() + "'");
  EXPECT_EQ(p, 0);
  EXPECT_EQ(read, "'n' 1 'a&b' A2 A1:B1\n");
}

TEST(ExportLive, MysqlInsertBatchesLoadIntoACopy) {
  QUARN_REQUIRE_SERVER_URL(url, "QUARN_TEST_MYSQL_URL");
  const std::string src = unique_name("src"), copy = unique_name("copy");
  Dropper drop{url, {src, copy}};
  for (const std::string& t : {src, copy}) {
    ASSERT_EQ(
        run_all(url, {"CREATE TABLE " + t +
                      " (id INT PRIMARY KEY, v VARCHAR(40), b VARBINARY(8), d DECIMAL(8,2))"}),
        std::vector<std::string>{});
  }
  ASSERT_EQ(run_all(url, {"INSERT INTO " + src +
                          " SELECT seq, IF(seq % 7 = 0, NULL, CONCAT('it''s \\\\ ', seq)), "
                          "UNHEX(LPAD(HEX(seq), 4, '0')), seq / 4 FROM seq_1_to_1201"}),
            std::vector<std::string>{});
  Exported e = export_to(url, "SELECT * FROM " + src + " ORDER BY id", "insert", {"table=" + copy});
  ASSERT_EQ(e.status, 0) << e.error;
  std::vector<size_t> batch;
  size_t rows = 0;
  for (size_t at = 0; at < e.text.size();) {
    size_t end = e.text.find('\n', at);
    std::string_view line(e.text.data() + at, end - at);
    if (line.starts_with("INSERT INTO")) {
      if (rows) batch.push_back(rows);
      rows = 0;
    } else {
      ++rows;
    }
    at = end + 1;
  }
  batch.push_back(rows);
  EXPECT_EQ(batch, (std::vector<size_t>{500, 500, 201}));
  ASSERT_EQ(load(url, e.text), std::vector<std::string>{});
  const std::string same = "SELECT COUNT(*) FROM " + src + " s JOIN " + copy +
                           " c ON c.id = s.id AND c.v <=> s.v AND c.b = s.b AND c.d = s.d";
  EXPECT_EQ(query(url, same), Json::array({Json::array({"1201"})}));
}

TEST(ExportLive, UpsertsLoadTwice) {
  for (const char* env : {"QUARN_TEST_MYSQL_URL", "QUARN_TEST_PG_URL"}) {
    QUARN_REQUIRE_SERVER_URL(url, env);
    const bool pg = std::string(env) == "QUARN_TEST_PG_URL";
    const std::string t = unique_name("upsert");
    Dropper drop{url, {t}};
    ASSERT_EQ(run_all(url, {"CREATE TABLE " + t + " (id INT PRIMARY KEY, name VARCHAR(20))",
                            "INSERT INTO " + t + " VALUES (1, 'a'), (2, 'b')"}),
              std::vector<std::string>{});
    std::vector<std::string> options{"table=" + t, "mode=upsert", "keys=id"};
    Exported e =
        export_to(url, "SELECT id, CONCAT(name, '!') AS name FROM " + t, "insert", options);
    ASSERT_EQ(e.status, 0) << e.error;
    for (int i = 0; i < 2; ++i) EXPECT_EQ(load(url, e.text), std::vector<std::string>{}) << env;
    EXPECT_EQ(query(url, "SELECT id, name FROM " + t + " ORDER BY id"),
              Json::parse(R"([["1","a!"],["2","b!"]])"))
        << env;
    // The other modes load twice as well.
    for (const char* mode : {"insert_ignore", "replace"}) {
      Exported m = export_to(url, "SELECT id, name FROM " + t, "insert",
                             {"table=" + t, std::string("mode=") + mode, "keys=id"});
      for (int i = 0; i < 2; ++i) EXPECT_EQ(load(url, m.text), std::vector<std::string>{}) << mode;
    }
    (void)pg;
  }
}

TEST(ExportLive, BinaryValuesComeBackByteForByte) {
  {
    QUARN_REQUIRE_SERVER_URL(url, "QUARN_TEST_MYSQL_URL");
    const std::string t = unique_name("bin");
    Dropper drop{url, {t}};
    ASSERT_EQ(run_all(url, {"CREATE TABLE " + t + " (b VARBINARY(16), bits BIT(12), g GEOMETRY)"}),
              std::vector<std::string>{});
    Exported e = export_to(url,
                           "SELECT UNHEX('00FF80C328') AS b, b'101000000101' AS bits, "
                           "ST_GeomFromText('POINT(1 2)') AS g",
                           "insert", {"table=" + t});
    ASSERT_EQ(e.status, 0) << e.error;
    EXPECT_NE(e.text.find("X'00FF80C328'"), std::string::npos) << e.text;
    ASSERT_EQ(load(url, e.text), std::vector<std::string>{});
    EXPECT_EQ(query(url, "SELECT HEX(b), bits + 0, ST_AsText(g) FROM " + t),
              Json::parse(R"j([["00FF80C328","2565","POINT(1 2)"]])j"));
    Exported csv = export_to(url, "SELECT UNHEX('00FF80C328') AS b", "csv");
    EXPECT_EQ(csv.text, "b\n0x00FF80C328\n");
  }
  {
    QUARN_REQUIRE_SERVER_URL(url, "QUARN_TEST_PG_URL");
    const std::string t = unique_name("bin");
    Dropper drop{url, {t}};
    ASSERT_EQ(run_all(url, {"CREATE TABLE " + t + " (b bytea)"}), std::vector<std::string>{});
    Exported e = export_to(url, "SELECT '\\x00ff80c328'::bytea AS b", "insert", {"table=" + t});
    ASSERT_EQ(e.status, 0) << e.error;
    EXPECT_NE(e.text.find("'\\x00FF80C328'::bytea"), std::string::npos) << e.text;
    ASSERT_EQ(load(url, e.text), std::vector<std::string>{});
    EXPECT_EQ(query(url, "SELECT encode(b, 'hex') FROM " + t), Json::parse(R"([["00ff80c328"]])"));
  }
}

TEST(ExportLive, UpdateAndDeleteTouchOneRowOnEveryServer) {
  for (const char* env : {"QUARN_TEST_MYSQL_URL", "QUARN_TEST_PG_URL"}) {
    QUARN_REQUIRE_SERVER_URL(url, env);
    const std::string t = unique_name("one");
    Dropper drop{url, {t}};
    // Two equal rows and no key: a statement for one must leave the other.
    ASSERT_EQ(run_all(url, {"CREATE TABLE " + t + " (k INT, v VARCHAR(10))",
                            "INSERT INTO " + t + " VALUES (1, 'x'), (1, 'x'), (2, 'y')"}),
              std::vector<std::string>{});
    const std::string one = "SELECT k, v FROM " + t + " WHERE k = 1 LIMIT 1";
    Exported refused = export_to(url, one, "delete", {"table=" + t});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.error.find("without key columns"), std::string::npos) << refused.error;
    EXPECT_FALSE(refused.file);

    Exported del = export_to(url, one, "delete", {"table=" + t, "match-all=1"});
    ASSERT_EQ(del.status, 0) << del.error;
    ASSERT_EQ(load(url, del.text), std::vector<std::string>{}) << del.text;
    EXPECT_EQ(query(url, "SELECT COUNT(*) FROM " + t), Json::parse(R"([["2"]])")) << env;

    // Chosen keys that more rows share: still one row per statement.
    ASSERT_EQ(run_all(url, {"INSERT INTO " + t + " VALUES (1, 'x')"}), std::vector<std::string>{});
    Exported upd = export_to(url, "SELECT k, 'z' AS v FROM " + t + " WHERE k = 1 LIMIT 1", "update",
                             {"table=" + t, "keys=k"});
    ASSERT_EQ(upd.status, 0) << upd.error;
    ASSERT_EQ(load(url, upd.text), std::vector<std::string>{}) << upd.text;
    EXPECT_EQ(query(url, "SELECT v, COUNT(*) FROM " + t + " WHERE k = 1 GROUP BY v ORDER BY v"),
              Json::parse(R"([["x","1"],["z","1"]])"))
        << env;
  }
}

TEST(ExportLive, AFailingStatementIsNotAnExport) {
  QUARN_REQUIRE_SERVER_URL(url, "QUARN_TEST_PG_URL");
  // Rows arrive, then the statement fails part way.
  Exported e = export_to(url, "SELECT 1 / (3 - g) FROM generate_series(1, 5) g", "csv");
  EXPECT_EQ(e.status, 1);
  EXPECT_NE(e.error.find("division by zero"), std::string::npos) << e.error;
  EXPECT_FALSE(e.file);
}

}  // namespace
