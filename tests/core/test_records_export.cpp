/*
 * Checks the export preferences as JSON text and as two files on disk. The record tests read and
 * write strings; the ExportFiles tests place files in a temporary data folder and then load.
 * load_export_prefs takes the SQL options from "sql-export.json", while save_export_prefs writes
 * them both there and inside "export.json". Neither call reports an error: what can't be read
 * becomes defaults.
 */
#include <gtest/gtest.h>

#include "core/export.h"
#include "core/records/export_prefs.h"
#include "core/store.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
namespace json = quarn::core::json;
namespace core = quarn::core;
using core::CsvOptions;
using core::ExportPrefs;
using core::SqlOptions;
using quarn::test::read_file;
using quarn::test::TempDataDir;
using quarn::test::write_file;

namespace {

const char* kDefaultPrefs = R"({
  "format": "csv",
  "header": true,
  "csv": {
    "delimiter": null,
    "quote": "\"",
    "line_ending": "lf",
    "bom": false,
    "null_text": ""
  },
  "tsv": {
    "delimiter": null,
    "quote": "\"",
    "line_ending": "lf",
    "bom": false,
    "null_text": ""
  },
  "sql": {
    "mode": "insert",
    "include_database": false,
    "include_auto_increment": true,
    "structure": false,
    "batch": 500
  }
})";

TEST(ExportRecords, DefaultsAndTheirWrittenForm) {
  auto r = json::from_text<ExportPrefs>("{}");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, ExportPrefs{});
  EXPECT_EQ(json::to_document(ExportPrefs{}), kDefaultPrefs);
  // An absent delimiter is a state of its own, written as null, whereas the quote has to be a
  // character: null and "" both fail for it below.
  EXPECT_FALSE(r->csv.delimiter);
  EXPECT_EQ(r->csv.quote, U'"');
  EXPECT_EQ(r->sql.batch, 500u);
  EXPECT_TRUE(r->sql.include_auto_increment);
}

// An enum reads from its lower-case name or from an object with that name as its one key and null
// as the value. Delimiter and quote hold one code point each, so the two-byte "é" fits and ";;"
// doesn't.
TEST(ExportRecords, ReadRules) {
  struct Good {
    const char* doc;
    std::function<bool(const ExportPrefs&)> check;
  } good[] = {
      {R"({"format": "tsv"})",
       [](const ExportPrefs& p) {
         ExportPrefs e;
         e.format = core::ExportFormat::Tsv;
         return p == e;
       }},
      {R"({"csv": {"delimiter": null}})", [](const ExportPrefs& p) { return p == ExportPrefs{}; }},
      {R"({"csv": {"delimiter": ";"}})",
       [](const ExportPrefs& p) { return p.csv.delimiter == U';' && p.csv.quote == U'"'; }},
      {R"({"tsv": {"delimiter": "\t", "quote": "é"}})",
       [](const ExportPrefs& p) { return p.tsv.delimiter == U'\t' && p.tsv.quote == U'é'; }},
      {R"({"sql": {"batch": 0}})", [](const ExportPrefs& p) { return p.sql.batch == 0; }},
      {R"({"sql": {"mode": {"upsert": null}}})",
       [](const ExportPrefs& p) { return p.sql.mode == core::InsertMode::Upsert; }},
      {R"({"format": "jsonlines", "future_option": [1, {"x": 2}]})",
       [](const ExportPrefs& p) { return p.format == core::ExportFormat::JsonLines; }},
      {R"(["delete", false])",
       [](const ExportPrefs& p) { return p.format == core::ExportFormat::Delete && !p.header; }},
      {R"({"csv": ["|", "'", "crlf", true, "NULL"]})",
       [](const ExportPrefs& p) {
         return p.csv == CsvOptions{U'|', U'\'', core::LineEnding::Crlf, true, "NULL"};
       }},
  };
  for (const auto& g : good) {
    auto r = json::from_text<ExportPrefs>(g.doc);
    ASSERT_TRUE(r) << g.doc << ": " << r.error().text();
    EXPECT_TRUE(g.check(*r)) << g.doc;
  }
  // The batch is judged as an integer by its spelling: 1e3 fails even though it equals 1000.
  const char* bad[] = {
      R"({"format": "CSV"})",
      R"({"csv": {"delimiter": ";;"}})",
      R"({"csv": {"delimiter": ""}})",
      R"({"csv": {"quote": ""}})",
      R"({"csv": {"quote": null}})",
      R"({"csv": {"line_ending": "CRLF"}})",
      R"({"sql": {"batch": -1}})",
      R"({"sql": {"batch": 2.5}})",
      R"({"sql": {"batch": 1e3}})",
      R"({"sql": {"mode": "merge"}})",
      R"({"header": true, "header": false})",
      R"({"header": "yes"})",
      R"(["csv", true, {}, {}, {}, 1])",
      R"({} {})",
  };
  for (const char* b : bad) EXPECT_FALSE(json::from_text<ExportPrefs>(b)) << b;
}

TEST(ExportRecords, TabDelimiterIsEscaped) {
  ExportPrefs p;
  p.tsv.delimiter = U'\t';
  EXPECT_NE(json::to_document(p).find("\"delimiter\": \"\\t\""), std::string::npos);
}

// Tests write straight into the data folder, so SetUp creates it; `data` is constructed before
// that and gives each test a folder of its own.
class ExportFiles : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(data.data_dir()); }
  fs::path prefs() const { return data.data_dir() / "export.json"; }
  fs::path sql() const { return data.data_dir() / "sql-export.json"; }
  TempDataDir data;
};

TEST_F(ExportFiles, OneBadValueBringsBackEveryDefault) {
  // Just the upper-case "CSV" is wrong, yet the valid header and delimiter are lost with it, since
  // the record reads as a whole or not at all.
  write_file(prefs(), R"({"format": "CSV", "header": false, "csv": {"delimiter": ";"}})");
  EXPECT_EQ(core::load_export_prefs(), ExportPrefs{});
  write_file(prefs(), R"({"header": false, "csv": {"delimiter": ";"}, "sql": {"batch": -1}})");
  EXPECT_EQ(core::load_export_prefs(), ExportPrefs{});
}

TEST_F(ExportFiles, SqlOptionsComeFromTheirOwnFile) {
  // The "replace" mode and the 7 never reach the result. Once the second file exists, its missing
  // batch takes the default 500, not the 7 from here.
  write_file(prefs(), R"({"format": "insert", "sql": {"mode": "replace", "batch": 7}})");
  ExportPrefs loaded = core::load_export_prefs();
  EXPECT_EQ(loaded.format, core::ExportFormat::Insert);
  EXPECT_EQ(loaded.sql, SqlOptions{});  // no "sql-export.json": its defaults
  write_file(sql(), R"({"mode": "insert_ignore", "structure": true})");
  loaded = core::load_export_prefs();
  EXPECT_EQ(loaded.sql.mode, core::InsertMode::InsertIgnore);
  EXPECT_TRUE(loaded.sql.structure);
  EXPECT_EQ(loaded.sql.batch, 500u);
  EXPECT_EQ(core::load_sql_export_prefs(), loaded.sql);
}

TEST_F(ExportFiles, SaveWritesBothFiles) {
  ExportPrefs p;
  p.format = core::ExportFormat::Markdown;
  p.sql.mode = core::InsertMode::Upsert;
  p.sql.include_database = true;
  core::save_export_prefs(p);
  // The first file holds the whole record, its "sql" part included; the second repeats that part
  // as a document of its own, which is the one read back.
  EXPECT_EQ(read_file(prefs()), json::to_document(p));
  EXPECT_EQ(read_file(sql()),
            "{\n"
            "  \"mode\": \"upsert\",\n"
            "  \"include_database\": true,\n"
            "  \"include_auto_increment\": true,\n"
            "  \"structure\": false,\n"
            "  \"batch\": 500\n"
            "}");
  EXPECT_EQ(core::load_export_prefs(), p);
}

TEST_F(ExportFiles, MissingFilesGiveDefaultsAndFailedSavesAreDropped) {
  EXPECT_EQ(core::load_export_prefs(), ExportPrefs{});
  // A folder at this path makes the first write fail; had it succeeded, the last check would see
  // header as false.
  fs::create_directory(prefs());  // can't be written in place
  ExportPrefs p;
  p.header = false;
  core::save_export_prefs(p);  // no throw, no report; the SQL file still gets written
  EXPECT_TRUE(fs::exists(sql()));
  EXPECT_EQ(core::load_export_prefs(), ExportPrefs{});
}

}  // namespace
