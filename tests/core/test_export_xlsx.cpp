#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "core/export/writer.h"
#include "core/export/xlsx.h"
#include "export_test_support.h"
#include "support/test_support.h"

using namespace quarn::core;
using namespace quarn::core::export_;
using quarn::test::TempDir;
using quarn::testing::Cells;
using quarn::testing::column;
using quarn::testing::outcome_of;

namespace {

// The command's standard output and its exit status.
std::pair<std::string, int> run(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return {"", -1};
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int status = pclose(p);
  return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

struct Entry {
  std::string name;
  std::string bytes;
  uint32_t crc;
};

uint32_t le(const std::string& s, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

// The entries of a stored archive, read from its local headers.
std::vector<Entry> entries_of(const std::string& zip) {
  std::vector<Entry> out;
  size_t at = 0;
  while (at + 30 <= zip.size() && le(zip, at, 4) == 0x04034B50) {
    uint32_t size = le(zip, at + 18, 4);
    uint32_t name_len = le(zip, at + 26, 2);
    EXPECT_EQ(le(zip, at + 8, 2), 0u);        // stored
    EXPECT_EQ(le(zip, at + 12, 2), 0x0021u);  // 1 January 1980
    EXPECT_EQ(le(zip, at + 28, 2), 0u);       // no extra field
    out.push_back(
        {zip.substr(at + 30, name_len), zip.substr(at + 30 + name_len, size), le(zip, at + 14, 4)});
    at += 30 + name_len + size;
  }
  return out;
}

std::string workbook(const Outcome& o, bool header = true) {
  ExportRequest r;
  r.format = ExportFormat::Xlsx;
  r.header = header;
  StringSink sink;
  auto result = export_write(o, r, sink, {});
  EXPECT_TRUE(result.ok());
  return sink.take();
}

const std::string kSheetHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<worksheet "
    "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";

}  // namespace

TEST(ExportXlsx, ColumnLettersAndXmlText) {
  struct Case {
    uint64_t i;
    std::string letters;
  };
  for (Case c : {Case{0, "A"}, Case{25, "Z"}, Case{26, "AA"}, Case{701, "ZZ"}, Case{702, "AAA"}}) {
    EXPECT_EQ(column_letters(c.i), c.letters);
  }
  EXPECT_EQ(xml_escape_text(std::string("a\"&<>\x00\x0c\t\n\r b\xEF\xBF\xBE\xEF\xBF\xBF", 18)),
            "a&quot;&amp;&lt;&gt;\t\n\r b");
}

TEST(ExportXlsx, SixStoredEntriesInOrderWithTheirChecksums) {
  auto o = outcome_of({column("n", ColumnKind::Integer), column("s")}, {"1", "a&b"});
  std::string zip = workbook(*o);
  auto entries = entries_of(zip);
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels",
                                             "xl/workbook.xml", "xl/_rels/workbook.xml.rels",
                                             "xl/styles.xml", "xl/worksheets/sheet1.xml"}));
  ASSERT_EQ(entries.size(), 6u);
  std::vector<size_t> sizes;
  for (size_t i = 0; i < 5; ++i) sizes.push_back(entries[i].bytes.size());
  EXPECT_EQ(sizes, (std::vector<size_t>{680, 296, 284, 424, 648}));
  EXPECT_EQ(entries[5].bytes,
            kSheetHead +
                "<sheetViews><sheetView workbookViewId=\"0\"><pane ySplit=\"1\" topLeftCell=\"A2\" "
                "activePane=\"bottomLeft\" state=\"frozen\"/></sheetView></sheetViews><cols><col "
                "min=\"1\" max=\"1\" width=\"10\" customWidth=\"1\"/><col min=\"2\" max=\"2\" "
                "width=\"10\" customWidth=\"1\"/></cols><sheetData><row r=\"1\"><c r=\"A1\" "
                "s=\"1\" t=\"inlineStr\"><is><t>n</t></is></c><c r=\"B1\" s=\"1\" "
                "t=\"inlineStr\"><is><t>s</t></is></c></row><row r=\"2\"><c "
                "r=\"A2\"><v>1</v></c><c r=\"B2\" t=\"inlineStr\"><is><t "
                "xml:space=\"preserve\">a&amp;b</t></is></c></row></sheetData><autoFilter "
                "ref=\"A1:B1\"/></worksheet>");
  // The archive's own reader agrees on every checksum.
  TempDir dir;
  auto path = dir.path() / "w.xlsx";
  quarn::test::write_file(path, zip);
  auto [out, status] = run("unzip -t '" + path.string() + "'");
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("No errors detected"), std::string::npos) << out;
}

TEST(ExportXlsx, CellsWidthsAndNoHeader) {
  std::string name50(50, 'w');
  auto o = outcome_of({column("num", ColumnKind::Decimal), column(name50), column("t")},
                      {"123456789012345", "  x\x01y  ", std::nullopt, "1234567890123456", "", "12",
                       "1e999", "x", "007"});
  std::string sheet = entries_of(workbook(*o, false))[5].bytes;
  EXPECT_EQ(sheet,
            kSheetHead +
                "<cols><col min=\"1\" max=\"1\" width=\"10\" customWidth=\"1\"/><col "
                "min=\"2\" max=\"2\" width=\"40\" customWidth=\"1\"/><col min=\"3\" "
                "max=\"3\" width=\"10\" customWidth=\"1\"/></cols><sheetData>"
                "<row r=\"2\"><c r=\"A2\"><v>123456789012345</v></c><c r=\"B2\" "
                "t=\"inlineStr\"><is><t xml:space=\"preserve\">  xy  </t></is></c></row>"
                "<row r=\"3\"><c r=\"A3\" t=\"inlineStr\"><is><t "
                "xml:space=\"preserve\">1234567890123456</t></is></c><c r=\"B3\" "
                "t=\"inlineStr\"><is><t xml:space=\"preserve\"></t></is></c><c r=\"C3\" "
                "t=\"inlineStr\"><is><t xml:space=\"preserve\">12</t></is></c></row>"
                "<row r=\"4\"><c r=\"A4\" t=\"inlineStr\"><is><t "
                "xml:space=\"preserve\">1e999</t></is></c><c r=\"B4\" t=\"inlineStr\"><is><t "
                "xml:space=\"preserve\">x</t></is></c><c r=\"C4\" t=\"inlineStr\"><is><t "
                "xml:space=\"preserve\">007</t></is></c></row></sheetData></worksheet>");
  auto none = outcome_of({}, {});
  EXPECT_TRUE(entries_of(workbook(*none))[5].bytes.ends_with(
      "<cols></cols><sheetData><row r=\"1\"></row></sheetData><autoFilter "
      "ref=\"A1:A1\"/></worksheet>"));
}

TEST(ExportXlsx, ALargeSheetIsSpooledAndReadsBack) {
  // Enough rows for the sheet to leave memory for the temporary file.
  Cells cells;
  const int rows = 120000;
  for (int i = 0; i < rows; ++i) {
    cells.push_back(std::to_string(i));
    cells.push_back("row text that makes the sheet long enough " + std::to_string(i));
  }
  auto o = outcome_of({column("n", ColumnKind::Integer), column("s")}, cells);
  TempDir dir;
  auto path = dir.path() / "big.xlsx";
  auto sink = FileSink::open(path);
  ASSERT_TRUE(sink.ok());
  ExportRequest r;
  r.format = ExportFormat::Xlsx;
  auto result = export_write(*o, r, **sink, {});
  ASSERT_TRUE(result.ok());
  ASSERT_TRUE((*sink)->commit().ok());
  EXPECT_GT(std::filesystem::file_size(path), 8u << 20);
  auto [out, status] = run("unzip -t '" + path.string() + "'");
  EXPECT_EQ(status, 0) << out;
  auto [read, py] =
      run("/usr/bin/python3 -c \"import openpyxl,sys; ws=openpyxl.load_workbook(sys.argv[1], "
          "read_only=True)['Export']; r=list(ws.iter_rows(values_only=True)); "
          "print(len(r), r[-1][0], r[-1][1])\" '" +
          path.string() + "'");
  EXPECT_EQ(py, 0);
  EXPECT_EQ(read, "120001 119999 row text that makes the sheet long enough 119999\n");
}

TEST(ExportXlsx, OpenpyxlReadsTheSheet) {
  auto o = outcome_of({column("n", ColumnKind::Integer), column("s")},
                      {"1", "a&b", "2", "a&b", "3", "a&b"});
  TempDir dir;
  auto path = dir.path() / "w.xlsx";
  quarn::test::write_file(path, workbook(*o));
  auto [out, status] =
      run("/usr/bin/python3 -c \"import openpyxl,sys; wb=openpyxl.load_workbook(sys.argv[1]); "
          "ws=wb['Export']; print(wb.sheetnames, ws['A1'].value, ws['A2'].value, ws['B2'].value, "
          "ws.freeze_panes, ws.auto_filter.ref, ws.max_row)\" '" +
          path.string() + "'");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, "['Export'] n 1 a&b A2 A1:B1 4\n");
}

// Carriage returns come back exactly as they were written, in cells and in
// the header.
TEST(ExportXlsx, CarriageReturnsAndEscapeLikeTextReadBackExact) {
  auto o =
      outcome_of({column("a\rb"), column("s")}, {"1", "one\r\ntwo", "2", "\r", "3", "a\n\rb\r"});
  TempDir dir;
  auto path = dir.path() / "cr.xlsx";
  quarn::test::write_file(path, workbook(*o));
  auto [out, status] =
      run("/usr/bin/python3 -c \"import openpyxl,sys; ws=openpyxl.load_workbook(sys.argv[1])"
          "['Export']; print(repr([[c.value for c in r] for r in ws.iter_rows()]))\" '" +
          path.string() + "'");
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out, "[['a\\rb', 's'], ['1', 'one\\r\\ntwo'], ['2', '\\r'], ['3', 'a\\n\\rb\\r']]\n");
}
