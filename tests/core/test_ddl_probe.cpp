// The probe's ddl commands: definitions read from files, and the flavour,
// CREATE, ALTER and check records printed for them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

using quarn::test::run_probe;
using quarn::test::TempDir;
using quarn::test::write_file;
using Texts = std::vector<std::string>;

TEST(ProbeDdl, FlavourTexts) {
  struct Case {
    const char* text;
    const char* label;
  };
  // MariaDB can put "5.5.5-" before its real version, so the label must come from the 10.6.12
  // after it. An empty text falls back to MySQL 8.0.0.
  const Case cases[] = {
      {"5.5.5-10.6.12-MariaDB-log", "MariaDB 10.6.12"},
      {"8.0.36", "MySQL 8.0.36"},
      {"", "MySQL 8.0.0"},
      {"10.11.6-MariaDB-0+deb12u1", "MariaDB 10.11.6"},
  };
  for (const Case& c : cases) {
    const auto r = run_probe({"ddl", "flavor", c.text});
    ASSERT_EQ(r.status, 0);
    ASSERT_EQ(r.lines.size(), 1u);
    EXPECT_EQ(r.lines[0]["label"], c.label) << c.text;
  }
}

const char* kLoaded = R"J({"schema": "shop", "name": "items",
  "columns": [{"name": "id", "type": "int", "nullable": false, "auto_increment": true},
              {"name": "name", "type": "varchar(50)"},
              {"name": "price", "type": "decimal(10,2)"}],
  "indexes": [{"name": "PRIMARY", "kind": "primary", "parts": ["id"]},
              {"name": "idx_name", "parts": ["name"]}]})J";

// Each difference from kLoaded leads to one clause: "price" is missing and is dropped, "title" was
// "name" and is changed, and "stock" has no loaded_name and is added.
const char* kEdited = R"J({"schema": "shop", "name": "items", "loaded_name": "items",
  "columns": [{"name": "id", "loaded_name": "id", "type": "int", "nullable": false,
               "auto_increment": true},
              {"name": "title", "loaded_name": "name", "type": "varchar(100)"},
              {"name": "stock", "type": "int", "nullable": false, "default": {"literal": "0"}}],
  "indexes": [{"name": "PRIMARY", "loaded_name": "PRIMARY", "kind": "primary", "parts": ["id"]},
              {"name": "idx_name", "loaded_name": "idx_name", "parts": ["title"]}]})J";

TEST(ProbeDdl, AlterCreateAndCheckFromFiles) {
  TempDir dir;
  const auto loaded = dir.path() / "loaded.json";
  const auto edited = dir.path() / "edited.json";
  write_file(loaded, kLoaded);
  write_file(edited, kEdited);

  auto r = run_probe({"ddl", "alter", loaded.string(), edited.string(), "--server", "8.0.36"});
  ASSERT_EQ(r.status, 0);
  ASSERT_EQ(r.lines.size(), 1u);
  // All changes share one ALTER TABLE. idx_name now lists "title" where it listed "name", but that
  // is the same column renamed, so no index clause appears.
  EXPECT_EQ(r.lines[0]["statements"].get<Texts>(),
            Texts{"ALTER TABLE `shop`.`items`\n  DROP COLUMN `price`,\n  CHANGE COLUMN `name` "
                  "`title` VARCHAR(100) NULL,\n  ADD COLUMN `stock` INT NOT NULL DEFAULT 0"});

  // Without --server the MySQL dialect is used, as the backticks and AUTO_INCREMENT below show.
  r = run_probe({"ddl", "create", loaded.string()});
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.lines.at(0)["sql"],
            "CREATE TABLE `shop`.`items` (\n  `id` INT NOT NULL AUTO_INCREMENT,\n  `name` "
            "VARCHAR(50) NULL,\n  `price` DECIMAL(10,2) NULL,\n  PRIMARY KEY (`id`),\n  KEY "
            "`idx_name` (`name`)\n)");

  // The written form reads back as the same definition.
  r = run_probe({"ddl", "read", edited.string()});
  ASSERT_EQ(r.status, 0);
  const auto again = dir.path() / "again.json";
  write_file(again, r.lines.at(0).dump());
  EXPECT_EQ(run_probe({"ddl", "read", again.string()}).lines.at(0), r.lines.at(0));

  // A schema change is reported, not dropped from the statements unseen.
  const auto moved = dir.path() / "moved.json";
  nlohmann::json m = nlohmann::json::parse(kEdited);
  // Only the schema differs from kEdited, so the one error counted below can only come from the
  // move.
  m["schema"] = "other";
  write_file(moved, m.dump());
  r = run_probe(
      {"ddl", "check", moved.string(), "--loaded", loaded.string(), "--server", "10.11.6-MariaDB"});
  // The status is 0 although an error is found: check reports problems in its records, and the
  // last record holds the totals.
  ASSERT_EQ(r.status, 0);
  ASSERT_EQ(r.lines.size(), 2u);
  EXPECT_EQ(r.lines[0]["message"],
            "The table can't move to another database here: keep it in `shop`");
  EXPECT_EQ(r.lines[0]["target"], "table");
  EXPECT_EQ(r.lines[1]["errors"], 1);
}

// Draws one issue about a single column and one about the whole row, and checks that the first
// names its column.
TEST(ProbeDdl, ChecksNameTheElement) {
  TempDir dir;
  const auto file = dir.path() / "wide.json";
  write_file(file, R"J({"name": "t", "charset": "utf8mb4", "columns": [
      {"name": "a", "type": "varchar(10000)", "nullable": false},
      {"name": "b", "type": "varchar(10000)", "nullable": false},
      {"name": "c", "type": "varchar(10000)", "nullable": false},
      {"name": "n", "type": "int", "default": {"literal": "x"}}]})J");
  const auto r = run_probe({"ddl", "check", file.string(), "--server", "10.11.6-MariaDB"});
  ASSERT_EQ(r.status, 0);
  ASSERT_EQ(r.lines.size(), 3u);
  EXPECT_EQ(r.lines[0]["message"], "'x' isn't an integer");
  EXPECT_EQ(r.lines[0]["element"], "n");
  EXPECT_EQ(r.lines[0]["field"], 7);
  // The size adds up as follows: each VARCHAR(10000) takes 10000 * 4 bytes in utf8mb4 plus 2 for
  // its length, so three take 120006; the INT adds 4, and the null flag of the one nullable column
  // adds 1, which gives 120011.
  EXPECT_EQ(r.lines[1]["message"],
            "Row size too large: 120011 bytes, the limit is 65,535 (TEXT/BLOB count as ~12). "
            "Shorten VARCHAR columns or use TEXT");
}

// A definition that can't be read must give status 1 and a single record whose error names the
// file and the place in it.
TEST(ProbeDdl, BadFilesAreSentences) {
  TempDir dir;
  struct Case {
    std::string body;
    std::string error;
  };
  // Each error is only the part after the file's path, so it begins with the space or colon that
  // follows the path. Columns and indexes are counted from 1 in these messages.
  const std::vector<Case> cases = {
      {"{", " is not JSON"},
      {"[]", ": the definition must be a JSON object"},
      {R"J({"columns": [{"name": "a", "type": 5}]})J", ": column 1: \"type\" must be a text"},
      {R"J({"indexes": [{"kind": "clustered"}]})J",
       ": index 1: \"kind\" is primary, unique, index, fulltext or spatial"},
      {R"J({"columns": [{"name": "a", "default": 3}]})J",
       ": column 1: \"default\" is \"null\", \"current_timestamp\", {\"literal\": text} or "
       "{\"expression\": text}"},
      {R"J({"auto_increment": -1})J",
       ": the table: \"auto_increment\" must be a whole number of 0 or more"},
  };
  for (const Case& c : cases) {
    // The same file is overwritten for each case, so the path in the expected message stays the
    // same.
    const auto file = dir.path() / "bad.json";
    write_file(file, c.body);
    const auto r = run_probe({"ddl", "create", file.string()});
    EXPECT_EQ(r.status, 1);
    // Must be an ASSERT, since the next line indexes the first record.
    ASSERT_EQ(r.lines.size(), 1u);
    EXPECT_EQ(r.lines[0]["error"], file.string() + c.error) << c.body;
  }
  // A file that can't be opened has a message of another form, with the path at the end, so it's
  // checked outside the table.
  EXPECT_EQ(
      run_probe({"ddl", "create", (dir.path() / "missing.json").string()}).lines.at(0)["error"],
      "cannot read " + (dir.path() / "missing.json").string());
  // An unknown command after "ddl" fails with the same status as a bad file.
  EXPECT_EQ(run_probe({"ddl", "nonsense"}).status, 1);
}

}  // namespace
