// The export writer against the real servers through the probe's export
// command: the exact texts of the formats, and INSERT, UPDATE and DELETE
// exports loaded back into the servers (batches, upserts loaded twice,
// binary values byte for byte, statements that touch one row only). Round
// trips: every file format read back by its consumer (Python's readers,
// COPY, LOAD DATA) and every SQL form run again, against the source rows.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/sql/split.h"
#include "core/url.h"
#include "export_test_support.h"
#include "session_test_support.h"
#include "support/test_support.h"

namespace {

using Json = nlohmann::json;
using quarn::test::read_file;
using quarn::test::run_probe;
using quarn::test::TempDir;
using quarn::test::unique_name;
using quarn::testing::kExportReader;
using quarn::testing::shell;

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

// An export written to a file that outlives the probe's folder.
std::filesystem::path export_file(const TempDir& dir, const std::string& url,
                                  const std::string& sql, const std::string& format,
                                  std::vector<std::string> options = {}) {
  Exported e = export_to(url, sql, format, std::move(options));
  EXPECT_EQ(e.status, 0) << format << ": " << e.error;
  auto path = dir.path() / ("export." + format);
  std::ofstream(path, std::ios::binary) << e.text;
  return path;
}

// The data rows of an export file as its format's Python reader gives them.
Json read_back(const std::string& format, const std::filesystem::path& file) {
  TempDir dir;
  const auto script = dir.path() / "read.py";
  std::ofstream(script) << kExportReader;
  auto [status, out] =
      shell("/usr/bin/python3 '" + script.string() + "' " + format + " '" + file.string() + "'");
  EXPECT_EQ(status, 0) << format << ": " << out;
  if (status != 0 || !Json::accept(out)) return Json::array();
  return Json::parse(out);
}

// What a reader gave back against the source's rows (texts, or null): a
// text equal to the source's; a number equal in value to the source's text
// (JSON integers, workbook number cells); null for NULL, or "" where the
// format has no NULL of its own.
void expect_same_rows(Json got, Json want, bool null_is_empty, const std::string& what) {
  for (size_t r = 0; r < want.size() && r < got.size(); ++r) {
    for (size_t c = 0; c < want[r].size() && c < got[r].size(); ++c) {
      Json& w = want[r][c];
      Json& g = got[r][c];
      if (w.is_null() && null_is_empty) w = "";
      if (g.is_number() && w.is_string() && std::stod(w.get<std::string>()) == g.get<double>()) {
        g = w;
      }
    }
  }
  EXPECT_EQ(got, want) << what;
}

// Statements run through a client program from a file: psql for a
// PostgreSQL URL (its \copy reads a local file), the mariadb client with
// local files allowed for a MySQL one (LOAD DATA LOCAL INFILE).
void run_client(const std::string& url, const std::string& sql) {
  TempDir dir;
  const auto file = dir.path() / "client.sql";
  std::ofstream(file) << sql;
  auto parsed = quarn::core::parse_connection_url(url);
  ASSERT_TRUE(parsed);
  std::string command;
  if (parsed->config.driver == quarn::core::Driver::Postgres) {
    command = "psql '" + url + "' -X -q -v ON_ERROR_STOP=1 -f '" + file.string() + "'";
  } else {
    const auto& c = parsed->config;
    command = "mariadb --no-defaults --local-infile=1 -h '" + c.host + "' -P " +
              std::to_string(c.port) + " -u '" + c.user + "' -p'" + parsed->password + "' '" +
              c.database + "' < '" + file.string() + "'";
  }
  auto [status, out] = shell(command);
  EXPECT_EQ(status, 0) << out;
}

// A keyed table of awkward values and the query that shows its rows as
// texts (BIT as its number, MySQL bytes as "0x" and upper-case hex, bytea as
// the server's text, as the text formats write them).
struct Source {
  bool pg = false;
  std::string columns;  // the column definitions
  std::string rows;     // the VALUES list
  std::string select_list() const { return pg ? "id, t, e, b, d" : "id, t, e, bits, b, d"; }
  std::string shown(const std::string& table, const std::string& where = "") const {
    return "SELECT id, t, e, " +
           std::string(pg ? "b::text, d" : "CAST(bits AS UNSIGNED), CONCAT('0x', HEX(b)), d") +
           " FROM " + table + (where.empty() ? "" : " WHERE " + where) + " ORDER BY id";
  }
};

Source source_for(bool pg) {
  if (pg) {
    return {true, "(id int PRIMARY KEY, t text, e text, b bytea, d numeric(8,2))",
            R"(VALUES (1, 'plain', '', '\x00ff80', 1.50), (2, NULL, NULL, NULL, NULL),
            (3, E'a,"b"\t|<&>\nline\r\nend', 'NULL', '\x', -2.25),
            (4, ' lead and trail ', E'it''s \\ back', 'text', 0),
            (5, 'é ü — 😀', ' ', '\x0a', 99.99))"};
  }
  return {false,
          "(id INT PRIMARY KEY, t TEXT, e VARCHAR(20), bits BIT(12), b VARBINARY(8), "
          "d DECIMAL(8,2))",
          R"(VALUES (1, 'plain', '', 2730, X'00FF80', 1.50), (2, NULL, NULL, NULL, NULL, NULL),
          (3, 'a,"b"\t|<&>\nline\r\nend', 'NULL', 0, X'', -2.25),
          (4, ' lead and trail ', 'it''s \\ back', 4095, 'text', 0),
          (5, 'é ü — 😀', ' ', 1, X'0A', 99.99))"};
}

const char* const kServers[] = {"QUARN_TEST_MYSQL_URL", "QUARN_TEST_PG_URL"};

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
  // Booleans as JSON booleans.
  EXPECT_EQ(export_to(url, "SELECT true AS yes, false AS no, NULL::bool AS n", "jsonlines").text,
            "{\"yes\":true,\"no\":false,\"n\":null}\n");
  // A float's negative zero with its sign; bytea as the server's text.
  const std::string values =
      "SELECT '-0'::float4 AS z, '-0'::float8 AS z8, '\\x00010203fffe7f80'::bytea AS b";
  EXPECT_EQ(export_to(url, values, "jsonlines").text,
            "{\"z\":-0.0,\"z8\":-0.0,\"b\":\"\\\\x00010203fffe7f80\"}\n");
  EXPECT_EQ(export_to(url, values, "csv").text, "z,z8,b\n-0,-0,\\x00010203fffe7f80\n");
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

// Every file format, read back by the reader its users would take, gives
// the source's rows: NULL and the empty string apart wherever the format
// can tell them apart, BIT values as their numbers, bytes as their hex.
TEST(ExportLive, EveryFileFormatReadsBackAsTheSource) {
  for (const char* env : kServers) {
    QUARN_REQUIRE_SERVER_URL(url, env);
    const Source src = source_for(std::string(env) == "QUARN_TEST_PG_URL");
    const std::string t = unique_name("rt");
    Dropper drop{url, {t}};
    ASSERT_EQ(run_all(url, {"CREATE TABLE " + t + " " + src.columns,
                            "INSERT INTO " + t + " " + src.rows}),
              std::vector<std::string>{});
    const Json want = query(url, src.shown(t));
    ASSERT_EQ(want.size(), 5u);
    const std::string sql = "SELECT " + src.select_list() + " FROM " + t + " ORDER BY id";
    TempDir dir;
    struct Format {
      const char* name;
      bool null_is_empty;  // no NULL of its own
    };
    for (const Format f :
         {Format{"csv", true}, Format{"tsv", true}, Format{"json", false},
          Format{"jsonlines", false}, Format{"html", false}, Format{"xlsx", false}}) {
      expect_same_rows(read_back(f.name, export_file(dir, url, sql, f.name)), want, f.null_is_empty,
                       std::string(env) + " " + f.name);
    }
    if (!src.pg) {
      // The text table shows the numbers too.
      Exported table = export_to(url, "SELECT bits FROM " + t + " ORDER BY id", "table");
      EXPECT_EQ(table.text,
                "+------+\n| bits |\n+------+\n| 2730 |\n| NULL |\n| 0    |\n| 4095 |\n| 1    |\n"
                "+------+\n5 rows in set\n");
    }
  }
}

// CSV loaded by the servers' own readers keeps NULL and the empty string
// apart: COPY with its defaults (NULL is an unquoted empty field) and LOAD
// DATA with NULL written as the word NULL (a text "NULL" is then quoted).
TEST(ExportLive, CsvLoadsBackWithNullAndEmptyStringsApart) {
  {
    QUARN_REQUIRE_SERVER_URL(url, "QUARN_TEST_PG_URL");
    const Source src = source_for(true);
    const std::string t = unique_name("csvsrc"), copy = unique_name("csvcopy");
    Dropper drop{url, {t, copy}};
    ASSERT_EQ(
        run_all(url, {"CREATE TABLE " + t + " " + src.columns, "INSERT INTO " + t + " " + src.rows,
                      // Bytes come as the server's text, which bytea reads back.
                      "CREATE TABLE " + copy + " (id int, t text, e text, b bytea, d numeric)"}),
        std::vector<std::string>{});
    TempDir dir;
    auto file = export_file(dir, url, "SELECT id, t, e, b, d FROM " + t + " ORDER BY id", "csv");
    run_client(url,
               "\\copy " + copy + " FROM '" + file.string() + "' WITH (FORMAT csv, HEADER true)\n");
    EXPECT_EQ(query(url, "SELECT id, t, e, b, d FROM " + copy + " ORDER BY id"),
              query(url, src.shown(t)));
    EXPECT_EQ(query(url, "SELECT id FROM " + copy + " WHERE e = '' ORDER BY id"),
              Json::parse(R"([["1"]])"));
    EXPECT_EQ(query(url, "SELECT id FROM " + copy + " WHERE e IS NULL ORDER BY id"),
              Json::parse(R"([["2"]])"));
  }
  {
    QUARN_REQUIRE_SERVER_URL(url, "QUARN_TEST_MYSQL_URL");
    const Source src = source_for(false);
    const std::string t = unique_name("csvsrc"), copy = unique_name("csvcopy");
    Dropper drop{url, {t, copy}};
    ASSERT_EQ(
        run_all(url, {"CREATE TABLE " + t + " " + src.columns, "INSERT INTO " + t + " " + src.rows,
                      "CREATE TABLE " + copy + " " + src.columns}),
        std::vector<std::string>{});
    TempDir dir;
    auto file = export_file(dir, url, "SELECT " + src.select_list() + " FROM " + t + " ORDER BY id",
                            "csv", {"null=NULL"});
    run_client(url, "LOAD DATA LOCAL INFILE '" + file.string() + "' INTO TABLE " + copy +
                        " CHARACTER SET utf8mb4 FIELDS TERMINATED BY ',' OPTIONALLY ENCLOSED BY "
                        "'\"' ESCAPED BY '' LINES TERMINATED BY '\\n' IGNORE 1 LINES "
                        "(id, t, e, @bits, @b, d) SET bits = CAST(@bits AS UNSIGNED), "
                        "b = UNHEX(SUBSTRING(@b, 3));\n");
    EXPECT_EQ(query(url, src.shown(copy)), query(url, src.shown(t)));
    EXPECT_EQ(query(url, "SELECT id FROM " + copy + " WHERE e IS NULL ORDER BY id"),
              Json::parse(R"([["2"]])"));
  }
}

// Every SQL form, run again on the server, gives back the source: INSERT
// into an empty copy, the other INSERT modes over rows that are there or
// were changed, UPDATE of changed rows and DELETE by the key or by every
// column, with BIT and bytes among the values and the keys. On PostgreSQL
// the result's primary key does it all with the default options.
TEST(ExportLive, SqlExportsRunAgainGiveBackTheSource) {
  for (const char* env : kServers) {
    QUARN_REQUIRE_SERVER_URL(url, env);
    const Source src = source_for(std::string(env) == "QUARN_TEST_PG_URL");
    const std::string t = unique_name("sqlsrc"), copy = unique_name("sqlcopy");
    Dropper drop{url, {t, copy}};
    ASSERT_EQ(
        run_all(url, {"CREATE TABLE " + t + " " + src.columns, "INSERT INTO " + t + " " + src.rows,
                      "CREATE TABLE " + copy + " " + src.columns}),
        std::vector<std::string>{});
    const std::string all = "SELECT * FROM " + t + " ORDER BY id";
    const Json want = query(url, src.shown(t));
    auto check = [&](const std::string& step) {
      EXPECT_EQ(query(url, src.shown(copy)), want) << env << " " << step;
    };
    auto export_and_load = [&](const std::string& sql, const std::string& format,
                               std::vector<std::string> options) {
      options.push_back("table=" + copy);
      Exported e = export_to(url, sql, format, options);
      ASSERT_EQ(e.status, 0) << env << " " << format << ": " << e.error;
      EXPECT_EQ(load(url, e.text), std::vector<std::string>{}) << e.text;
    };
    const std::string changed =
        "UPDATE " + copy + " SET t = 'changed', e = NULL, b = " + (src.pg ? "'\\x01'" : "X'01'") +
        ", d = 7" + (src.pg ? "" : ", bits = 1") + " WHERE id IN (1, 3, 4)";

    export_and_load(all, "insert", {});
    check("insert");
    for (const char* mode : {"upsert", "replace", "insert_ignore"}) {
      std::vector<std::string> scramble{"DELETE FROM " + copy + " WHERE id = 5"};
      // An ignoring insert adds what is missing and leaves the rest.
      if (std::string(mode) != "insert_ignore") scramble.push_back(changed);
      ASSERT_EQ(run_all(url, scramble), std::vector<std::string>{});
      export_and_load(all, "insert", {std::string("mode=") + mode});
      check(mode);
    }
    ASSERT_EQ(run_all(url, {changed}), std::vector<std::string>{});
    export_and_load(all, "update", {});
    check("update");

    export_and_load("SELECT * FROM " + t + " WHERE id IN (2, 3)", "delete", {});
    EXPECT_EQ(query(url, src.shown(copy)), query(url, src.shown(t, "id NOT IN (2, 3)"))) << env;
    // No key in the result: the row is found by all its values, BIT and
    // bytes included.
    export_and_load("SELECT " + src.select_list().substr(4) + " FROM " + t + " WHERE id = 1",
                    "delete", {"match-all=1"});
    EXPECT_EQ(query(url, src.shown(copy)), query(url, src.shown(t, "id IN (4, 5)"))) << env;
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

// Chosen rows are positions in the whole result, also while its rows still
// arrive; every other export follows the rows as they come and gives them
// all, in order.
TEST(ExportLive, ChosenRowsAndStreamedRowsOfALongResult) {
  QUARN_REQUIRE_SERVER_URL(url, "QUARN_TEST_PG_URL");
  const std::string sql = "SELECT g AS n FROM generate_series(1, 300000) g";
  Exported chosen = export_to(url, sql, "csv", {"rows=299999,0,150000"});
  EXPECT_EQ(chosen.status, 0) << chosen.error;
  EXPECT_EQ(chosen.text, "n\n300000\n1\n150001\n");
  Exported all = export_to(url, sql, "csv", {"header=0"});
  EXPECT_EQ(all.status, 0) << all.error;
  std::string want;
  for (int i = 1; i <= 300000; ++i) want += std::to_string(i) + "\n";
  EXPECT_TRUE(all.text == want) << all.text.size() << " bytes";
}

}  // namespace
