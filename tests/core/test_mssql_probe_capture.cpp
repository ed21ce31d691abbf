// The probe's SQL Server output against the TDS test server, with the batches
// the server received after each command, compared byte for byte with
// tests/fixtures/probe_capture/mssql.txt (see support/probe_capture.h).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/probe_capture.h"
#include "tds_server.h"

namespace {

namespace tds = quarn::test::tds;
using quarn::test::capture::Transcript;
using tds::col;
using tds::Value;
using Commands = std::vector<std::vector<std::string>>;
using Cells = std::vector<std::optional<std::string>>;

// One result set of text columns.
struct TextSet {
  size_t columns;
  std::vector<Cells> rows;
};

// Result sets of text cells, one after the other, as one answer.
tds::Response text_sets(const std::vector<TextSet>& sets) {
  tds::Response r;
  for (size_t s = 0; s < sets.size(); ++s) {
    r.columns(std::vector<tds::Column>(sets[s].columns, col("", tds::type::NVarChar, 512)));
    for (const auto& cells : sets[s].rows) {
      std::vector<Value> row;
      for (const auto& c : cells) row.push_back(c ? Value::str(*c) : Value::null());
      r.row(row);
    }
    if (s + 1 < sets.size()) {
      r.done_more(sets[s].rows.size(), true);
    } else {
      r.done(0x10, sets[s].rows.size());
    }
  }
  return r;
}

bool starts_with(const std::string& text, std::string_view prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// A server with the answers the commands below need: the session's own
// questions, a table of items, two result sets, an error, a wait, and the
// catalog batches.
void answer(tds::Server& s) {
  tds::Response version;
  version.columns({col("", tds::type::NVarChar, 128), col("", tds::type::NVarChar, 256),
                   col("", tds::type::IntN, 2), col("", tds::type::IntN, 4)});
  version.row({Value::str("16.0.1000.6"), Value::str("Developer Edition"), Value::integer(51),
               Value::integer(3)});
  version.done(0x10, 1);
  s.on(
      "SELECT CAST(SERVERPROPERTY('ProductVersion') AS nvarchar(64)), "
      "CAST(SERVERPROPERTY('Edition') AS nvarchar(128)), @@SPID, "
      "CAST(SERVERPROPERTY('EngineEdition') AS int)",
      version);

  tds::Response items;
  items.columns({col("id", tds::type::IntN, 4), col("name", tds::type::NVarChar, 100),
                 col("price", tds::type::MoneyN, 8), col("in_stock", tds::type::BitN, 1),
                 col("weight", tds::type::FltN, 8), col("ratio", tds::type::DecimalN, 9, 10, 3),
                 col("added", tds::type::DateTime2N, 0, 0, 3),
                 col("code", tds::type::BigVarBinary, 8)});
  items.row({Value::integer(1), Value::str("one"), Value::integer(12345), Value::integer(1),
             Value::real_number(1.5), Value::integer(1250),
             Value::date_time(tds::days_since_0001(2024, 2, 3), 14706789),
             Value::bytes("\x01\xff")});
  items.row({Value::integer(2), Value::null(), Value::null(), Value::integer(0), Value::null(),
             Value::null(), Value::null(), Value::null()});
  items.done(0x10, 2);
  s.on("SELECT * FROM items", items);
  s.on("SELECT TOP (1) * FROM items", items);

  tds::Response two;
  two.columns({col("a", tds::type::IntN, 4)});
  two.row({Value::integer(1)});
  two.done_more(1, true);
  two.columns({col("b", tds::type::NVarChar, 20)});
  two.row({Value::str("two")});
  two.done(0x10, 1);
  s.on("SELECT 1 AS a; SELECT 'two' AS b", two);

  tds::Response insert;
  insert.done(0x10, 2).rowcount(2);
  s.on("INSERT INTO items (id) VALUES (3), (4)", insert);

  tds::Response missing;
  missing.error(208, 16, 1, "Invalid object name 'missing'.").done(0x02, 0);
  s.on("SELECT * FROM missing", missing);

  tds::Response wait;
  wait.pause(60000).done(0, 0);
  s.on("WAITFOR DELAY '00:01:00'", wait);

  tds::Response killed;
  killed.done(0, 0);
  s.on("KILL 53", killed);

  s.fallback([](const std::string& sql) -> std::optional<tds::Response> {
    if (sql == "SELECT DB_NAME(), @@SPID") return text_sets({{2, {{"appdb", "52"}}}});
    if (starts_with(sql, "SELECT s.name, o.name, o.type, COALESCE(r.rows_")) {
      return text_sets(
          {{11,
            {{"dbo", "items", "U ", "2", "8192", "16384", "4", "2024-01-02 03:04:05",
              "2024-01-03 03:04:05", "what we sell", "Latin1_General_CI_AS"},
             {"sales", "v_items", "V ", "0", "0", "0", "0", "2024-01-02 03:04:05",
              "2024-01-02 03:04:05", "", "Latin1_General_CI_AS"}}},
           {3, {{"dbo", "touch", "P "}, {"dbo", "add_one", "FN"}, {"dbo", "of", "IF"}}},
           {6, {{"dbo", "items_audit", "dbo", "items", "AFTER", "INSERT,UPDATE"}}},
           {1, {{"dbo"}, {"sales"}}}});
    }
    if (starts_with(sql, "SELECT s.name, t.name, c.name, TYPE_NAME(c.user_type_id)")) {
      return text_sets(
          {{15,
            {{"dbo", "items", "id", "int", "4", "10", "0", "0", "1", "0", "", "", "PRI", "", "0"},
             {"dbo", "items", "name", "nvarchar", "200", "0", "0", "1", "0", "0", "",
              "Latin1_General_CI_AS", "UNI", "what it is called", "0"},
             {"dbo", "items", "price", "money", "8", "19", "4", "1", "0", "0", "((0))", "", "", "",
              "1"},
             {"dbo", "lines", "item_id", "int", "4", "10", "0", "0", "0", "0", "", "", "MUL", "",
              "0"}}},
           {9,
            {{"fk_lines_items", "dbo", "lines", "item_id", "dbo", "items", "id", "NO_ACTION",
              "CASCADE"}}}});
    }
    if (starts_with(sql, "SELECT i.name, i.is_unique, i.is_primary_key")) {
      return text_sets(
          {{9,
            {{"PK_items", "1", "1", "id", "CLUSTERED", "0", "0", "", "2"},
             {"IX_items_name", "1", "0", "name", "NONCLUSTERED", "0", "1", "", "2"}}}});
    }
    // The table reader behind a table's definition.
    if (starts_with(sql, "SELECT c.name, TYPE_NAME(c.user_type_id), c.max_length")) {
      return text_sets(
          {{13,
            {{"id", "int", "4", "10", "0", "0", "1", "", "", "", "0", "", "Latin1_General_CI_AS"},
             {"name", "nvarchar", "200", "0", "0", "1", "0", "", "Latin1_General_CI_AS", "", "0",
              "what it is called", "Latin1_General_CI_AS"},
             {"price", "money", "8", "19", "4", "1", "0", "((0))", "", "", "0", "",
              "Latin1_General_CI_AS"}}}});
    }
    if (starts_with(sql, "SELECT i.name, i.is_primary_key, i.is_unique, c.name")) {
      return text_sets({{7,
                         {{"PK_items", "1", "1", "id", "0", "0", "CLUSTERED"},
                          {"IX_items_name", "0", "1", "name", "0", "0", "NONCLUSTERED"}}}});
    }
    if (starts_with(sql, "SELECT fk.name, pc.name, rs.name, rt.name")) return text_sets({{7, {}}});
    if (starts_with(sql, "SELECT COALESCE(CAST(ep.value AS nvarchar(4000)), '') FROM")) {
      return text_sets({{1, {{"what we sell"}}}});
    }
    if (starts_with(sql, "SELECT OBJECT_DEFINITION(")) {
      if (sql.find("v_items") != std::string::npos) {
        return text_sets({{1, {{"CREATE VIEW sales.v_items AS SELECT id FROM dbo.items"}}}});
      }
      return text_sets({{1, {{std::nullopt}}}});
    }
    return std::nullopt;
  });
}

TEST(ProbeCapture, SqlServer) {
  tds::Server s;
  answer(s);
  Transcript t("mssql");
  const std::string port = std::to_string(s.port());
  t.define("{url}", "mssql://sa:Secret%231@127.0.0.1:" + port + "/appdb");
  t.define("{bad_password_url}", "mssql://sa:wrong@127.0.0.1:" + port + "/appdb");
  t.define("{no_database_url}", "mssql://sa:Secret%231@127.0.0.1:" + port);
  t.mask("127.0.0.1:" + port, "{server}");
  t.mask("\"port\":" + port, "\"port\":{port}");

  const Commands commands{
      {"parse-url", "{url}"},
      {"connect", "{url}"},
      {"connect", "{bad_password_url}"},
      {"connect", "{no_database_url}"},
      {"run", "{url}", "SELECT * FROM items"},
      {"run", "{url}", "SELECT 1 AS a; SELECT 'two' AS b",
       "INSERT INTO items (id) VALUES (3), (4)"},
      {"run", "{url}", "SELECT * FROM missing", "SELECT 1"},
      {"run", "{url}", "--stop-on-error", "SELECT * FROM missing", "SELECT 1"},
      {"run", "{url}", "--cap", "1", "SELECT * FROM items"},
      {"run", "{url}", "--fetch-limit", "1", "SELECT * FROM items"},
      {"run", "{url}", "--read-only", "INSERT INTO items (id) VALUES (3), (4)", "SELECT 1"},
      {"run", "{url}", "--safe-mode", "DELETE FROM items"},
      {"run", "{url}", "--environment", "production", "DELETE FROM items"},
      {"run", "{url}", "--environment", "production", "--confirmed",
       "INSERT INTO items (id) VALUES (3), (4)"},
      {"run", "{url}", "USE [otherdb]", "SELECT DB_NAME()"},
      {"run", "{url}", "USE [nowhere]", "SELECT DB_NAME()"},
      {"run", "{url}", "--database", "otherdb", "SELECT DB_NAME()"},
      {"run", "{url}", "--stop-after", "1.5", "WAITFOR DELAY '00:01:00'", "SELECT 1"},
      {"run", "{bad_password_url}", "SELECT 1"},
      {"objects", "{url}"},
      {"columns", "{url}", "appdb"},
      {"indexes", "{url}", "appdb", "items"},
      {"definition", "{url}", "appdb", "sales.v_items", "view"},
      {"definition", "{url}", "appdb", "dbo.gone", "procedure"},
      {"definition", "{url}", "appdb", "items", "table"},
      {"definition", "{url}", "appdb", "x", "event"},
      {"kill", "{url}", "53"},
      {"kill", "{url}", "53", "--whole"},
  };
  size_t seen_batches = 0;
  size_t seen_logins = 0;
  for (const auto& c : commands) {
    t.run(c);
    // What reached the server, in the order it arrived.
    auto logins = s.logins();
    for (; seen_logins < logins.size(); ++seen_logins) {
      const auto& l = logins[seen_logins];
      t.note("login: user " + l.user + ", app " + l.app + ", database " + l.database +
             ", TDS version " + std::to_string(l.tds_version));
    }
    auto batches = s.batches();
    for (; seen_batches < batches.size(); ++seen_batches) t.note("batch: " + batches[seen_batches]);
  }
  t.check();
}

}  // namespace
