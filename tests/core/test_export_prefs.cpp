// The export preferences in the data folder, file by file: what reading
// makes of the two documents and what saving leaves in them.
#include <gtest/gtest.h>

#include "core/export.h"
#include "core/records/export_prefs.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
namespace core = quarn::core;
using core::ExportPrefs;
using core::SqlOptions;
using quarn::test::list_dir;
using quarn::test::read_file;
using quarn::test::TempDataDir;
using quarn::test::write_file;

namespace {

// Each test gets a folder of its own through TempDataDir, and the load and save calls take no
// path: they have to find the same folder that prefs() and sql() point into.
class ExportPrefsFiles : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(data.data_dir()); }
  fs::path prefs() const { return data.data_dir() / "export.json"; }
  fs::path sql() const { return data.data_dir() / "sql-export.json"; }
  TempDataDir data;
};

TEST_F(ExportPrefsFiles, WhatEachFileGives) {
  struct Case {
    const char* name;
    std::optional<std::string> prefs, sql;
    core::ExportFormat format;
    uint64_t batch;
    bool header;
  };
  // A document with a bad value counts for nothing as a whole: "pdf" as format also discards the
  // header of false beside it, so header is back at true. The other file is judged separately and
  // still gives its batch of 200. Unknown members are merely skipped, and their neighbours keep
  // their values.
  const Case cases[] = {
      {"neither file", std::nullopt, std::nullopt, core::ExportFormat::Csv, 500, true},
      {"unknown format", R"({"format": "pdf", "header": false})", R"({"batch": 200})",
       core::ExportFormat::Csv, 200, true},
      {"the SQL file wins", R"({"format": "json", "sql": {"batch": 100}})", R"({"batch": 200})",
       core::ExportFormat::Json, 200, true},
      {"only the SQL file", std::nullopt, R"({"batch": 7, "mode": "upsert"})",
       core::ExportFormat::Csv, 7, true},
      {"repeated member", R"({"header": false, "format": "tsv", "header": false})", std::nullopt,
       core::ExportFormat::Csv, 500, true},
      {"repeated member in the SQL file", R"({"header": false})", R"({"batch": 1, "batch": 2})",
       core::ExportFormat::Csv, 500, false},
      {"unknown members", R"({"zoom": 3, "header": false, "csv": {"colour": "red"}})",
       R"({"future": true, "batch": 9})", core::ExportFormat::Csv, 9, false},
  };
  for (const Case& c : cases) {
    // The cases share one folder, so a file left by the case before would be read where this one
    // means it to be absent. Removing a file that isn't there is no error.
    fs::remove(prefs());
    fs::remove(sql());
    if (c.prefs) write_file(prefs(), *c.prefs);
    if (c.sql) write_file(sql(), *c.sql);
    ExportPrefs p = core::load_export_prefs();
    EXPECT_EQ(p.format, c.format) << c.name;
    EXPECT_EQ(p.sql.batch, c.batch) << c.name;
    EXPECT_EQ(p.header, c.header) << c.name;
    // The SQL options come out the same whether they are read alone or along with the rest.
    EXPECT_EQ(p.sql, core::load_sql_export_prefs()) << c.name;
  }
}

TEST_F(ExportPrefsFiles, SavingWritesBothFilesWithoutUnknownMembers) {
  write_file(prefs(), R"({"zoom": 3, "tsv": {"quote": "'"}})");
  ExportPrefs p = core::load_export_prefs();
  EXPECT_EQ(p.tsv.quote, U'\'');
  p.tsv.quote = U'|';
  p.tsv.delimiter = U'\t';
  p.csv.delimiter = std::nullopt;
  core::save_export_prefs(p);
  std::string text = read_file(prefs());
  EXPECT_EQ(text.find("zoom"), std::string::npos);
  EXPECT_TRUE(text.ends_with("\n}")) << text;
  // A tab is written as an escape, and a delimiter without a value as null rather than being left
  // out.
  EXPECT_NE(text.find("\"tsv\": {\n    \"delimiter\": \"\\t\",\n    \"quote\": \"|\","),
            std::string::npos)
      << text;
  // The CSV set stays as it was.
  EXPECT_NE(text.find("\"csv\": {\n    \"delimiter\": null,\n    \"quote\": \"\\\"\","),
            std::string::npos)
      << text;
  EXPECT_EQ(read_file(sql()),
            "{\n  \"mode\": \"insert\",\n  \"include_database\": false,\n  "
            "\"include_auto_increment\": true,\n  \"structure\": false,\n  \"batch\": 500\n}");
  EXPECT_EQ(core::load_export_prefs(), p);
  SqlOptions only;
  only.batch = 42;
  // Saving the SQL options alone must leave the other file as it was, so the TSV quote set above
  // is still there.
  core::save_sql_export_prefs(only);
  EXPECT_EQ(core::load_export_prefs().sql.batch, 42u);
  EXPECT_EQ(core::load_export_prefs().tsv.quote, U'|');
}

TEST_F(ExportPrefsFiles, ABadFileIsKeptAsideBeforeItIsReplaced) {
  const std::string bad = R"({"header": true, "header": false})";
  write_file(prefs(), bad);
  EXPECT_EQ(core::load_export_prefs(), ExportPrefs{});
  core::save_export_prefs(ExportPrefs{});
  auto aside = list_dir(data.data_dir(), "export.json.bad");
  // Exactly one copy is kept, with the unreadable text byte for byte, though the defaults now
  // stand in its place.
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(read_file(aside[0]), bad);
}

}  // namespace
