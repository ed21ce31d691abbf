// COPY text lines written as the delimited-text writer writes the same cells
// from a result: escapes undone, NULL told from the empty text, fields quoted
// by the writer's own rules, a line of another width refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/export/copy_text.h"

namespace {

using namespace quarn::core;
using export_::CopyTextWriter;
using export_::ExportRequest;

std::vector<ResultColumn> columns(size_t n) {
  std::vector<ResultColumn> cols(n);
  for (size_t i = 0; i < n; ++i) cols[i].name = "c" + std::to_string(i);
  return cols;
}

TEST(CopyText, LinesBecomeTheWritersFields) {
  struct Case {
    std::string line;
    std::string csv;  // default CSV options
    std::string tsv;
  } cases[] = {
      {"a\tb\n", "a,b\n", "a\tb\n"},
      {"\\N\t\n", ",\"\"\n", "\t\n"},
      {"\\\\N\tx", "\\N,x\n", "\\N\tx\n"},
      {"two\\nlines\tcr\\r", "\"two\nlines\",\"cr\r\"\n", "\"two\nlines\"\t\"cr\r\"\n"},
      {"tab\\there\tq\"", "tab\there,\"q\"\"\"\n", "\"tab\there\"\t\"q\"\"\"\n"},
      {"a,b\t\\b\\f\\v\\\\", "\"a,b\",\b\f\v\\\n", "a,b\t\b\f\v\\\n"},
      // The server escapes every backslash; one before another byte stands
      // for that byte.
      {"\\\\.\t\\\\x00ff", "\\.,\\x00ff\n", "\\.\t\\x00ff\n"},
      {"\\.\t\\q", ".,q\n", ".\tq\n"},
      {"\xC3\xA9\t\xFF", "\xC3\xA9,\xEF\xBF\xBD\n", "\xC3\xA9\t\xEF\xBF\xBD\n"},
  };
  ExportRequest csv;
  ExportRequest tsv;
  tsv.format = ExportFormat::Tsv;
  auto c = CopyTextWriter::make(columns(2), csv);
  auto t = CopyTextWriter::make(columns(2), tsv);
  ASSERT_TRUE(c && t);
  EXPECT_EQ(c->opening(), "c0,c1\n");
  EXPECT_EQ(t->opening(), "c0\tc1\n");
  for (const auto& k : cases) {
    std::string out;
    ASSERT_TRUE(c->append_row(k.line, out)) << k.line;
    EXPECT_EQ(out, k.csv) << k.line;
    out.clear();
    ASSERT_TRUE(t->append_row(k.line, out)) << k.line;
    EXPECT_EQ(out, k.tsv) << k.line;
  }
  // Another width leaves the output as it was.
  for (const char* bad : {"a\n", "a\tb\tc\n", ""}) {
    std::string out = "kept";
    EXPECT_FALSE(c->append_row(bad, out)) << bad;
    EXPECT_EQ(out, "kept");
  }
}

TEST(CopyText, OnlyWhatTheWriterWritesAsStored) {
  ExportRequest csv;
  EXPECT_TRUE(CopyTextWriter::make(columns(3), csv));
  EXPECT_FALSE(CopyTextWriter::make({}, csv));
  ExportRequest picked = csv;
  picked.columns = std::vector<size_t>{1, 0};
  EXPECT_FALSE(CopyTextWriter::make(columns(2), picked));
  picked.columns = std::vector<size_t>{0, 1};
  EXPECT_TRUE(CopyTextWriter::make(columns(2), picked));
  ExportRequest rows = csv;
  rows.rows = std::vector<uint32_t>{0};
  EXPECT_FALSE(CopyTextWriter::make(columns(2), rows));
  ExportRequest json = csv;
  json.format = ExportFormat::Json;
  EXPECT_FALSE(CopyTextWriter::make(columns(2), json));
  auto bytes = columns(2);
  bytes[1].kind = ColumnKind::Binary;
  bytes[1].type_name = "bytea";
  EXPECT_TRUE(CopyTextWriter::make(bytes, csv));
  bytes[1].type_name = "geometry";
  EXPECT_FALSE(CopyTextWriter::make(bytes, csv));
}

}  // namespace
