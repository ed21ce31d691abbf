/*
 * Exports small and large results as xlsx workbooks and checks the bytes at several depths. Rows
 * go through export_write into a string or a file. The archive is then taken apart by a small zip
 * reader built here on zlib, which hands back the inflated entries so that the sheet XML can be
 * compared literally. Other tests give the same kind of file to unzip and to Python's openpyxl,
 * which must be installed, to show that independent readers accept it and see the same values. The
 * tests share no mutable state; the sheet is always looked up as the sixth entry, so the order of
 * the entries matters throughout.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <string_view>

#include "core/export/markup_text.h"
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
using quarn::testing::run_command;

namespace {

struct Entry {
  std::string name;
  std::string bytes;  // inflated
  uint32_t crc;
};

// Reads a little-endian number of up to four bytes, starting from the highest one: the bytes 50 4B
// 05 06 give 0x06054B50. The cast to unsigned char keeps a byte of 0x80 or more from being
// sign-extended over the bits already gathered. There is no bounds check, so the caller must keep
// at + bytes within the string.
uint32_t le(const std::string& s, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

// Inflates a single deflate stream whose compressed length is already known from the central
// directory.
std::string inflate_raw(std::string_view in) {
  z_stream z{};
  // Negative window bits mean raw deflate, without zlib's header and trailer, which is how zip
  // stores its data. zlib therefore verifies no checksum here; entries_of compares the CRC itself.
  EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
  std::string out;
  char buf[65536];
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  int r = Z_OK;
  // Z_OK means there is more to do, so the loop goes on with a fresh output buffer. Input cut
  // short ends it with an error code instead of looping forever, and the check for Z_STREAM_END
  // then reports it.
  while (r == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    r = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
  }
  EXPECT_EQ(r, Z_STREAM_END);
  EXPECT_EQ(z.avail_in, 0u);  // the stream ends where the entry does
  inflateEnd(&z);
  return out;
}

// The entries of an archive as its central directory lists them, each
// checked against its local header and its data descriptor, and inflated.
std::vector<Entry> entries_of(const std::string& zip) {
  // The checks here are EXPECT and not ASSERT because a fatal gtest assertion returns without a
  // value, which a function returning a vector can't do.
  std::vector<Entry> out;
  // 22 bytes is the end record without an archive comment. A shorter string has to leave here,
  // since the unsigned subtraction below would wrap around.
  if (zip.size() < 22) {
    ADD_FAILURE() << "no archive";
    return out;
  }
  const size_t end = zip.size() - 22;
  EXPECT_EQ(le(zip, end, 4), 0x06054B50u);
  const uint32_t count = le(zip, end + 10, 2);
  size_t at = le(zip, end + 16, 4);
  // The central directory must reach exactly to the end record: its offset plus its size is where
  // that record starts.
  EXPECT_EQ(at + le(zip, end + 12, 4), end);
  size_t next_local = 0;
  for (uint32_t i = 0; i < count; ++i) {
    EXPECT_EQ(le(zip, at, 4), 0x02014B50u);
    EXPECT_EQ(le(zip, at + 8, 2), 0x0008u);   // sizes in a data descriptor
    EXPECT_EQ(le(zip, at + 10, 2), 8u);       // deflated
    EXPECT_EQ(le(zip, at + 14, 2), 0x0021u);  // 1 January 1980
    // Offsets within the directory's fixed 46-byte header; the name follows it. Sizes and offsets
    // are plain 32-bit fields, so this reader doesn't handle zip64 archives.
    const uint32_t crc = le(zip, at + 16, 4), packed = le(zip, at + 20, 4),
                   size = le(zip, at + 24, 4), name_len = le(zip, at + 28, 2),
                   extra_len = le(zip, at + 30, 2), local = le(zip, at + 42, 4);
    EXPECT_EQ(extra_len, 0u);
    const std::string name = zip.substr(at + 46, name_len);
    at += 46 + name_len + extra_len;
    // Entries follow one another with nothing between them.
    EXPECT_EQ(local, next_local) << name;
    EXPECT_EQ(le(zip, local, 4), 0x04034B50u);
    EXPECT_EQ(le(zip, local + 6, 2), 0x0008u);
    EXPECT_EQ(le(zip, local + 8, 2), 8u);
    EXPECT_EQ(le(zip, local + 14, 4), 0u);  // checksum and sizes come after the data
    EXPECT_EQ(zip.substr(local + 30, le(zip, local + 26, 2)), name);
    // The local header has 30 fixed bytes, then its own name and extra field, whose lengths are
    // read from the local header and not from the directory.
    const size_t data = local + 30 + le(zip, local + 26, 2) + le(zip, local + 28, 2);
    std::string bytes = inflate_raw(std::string_view(zip).substr(data, packed));
    EXPECT_EQ(bytes.size(), size) << name;
    EXPECT_EQ(
        crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())),
        crc)
        << name;
    // The descriptor sits right behind the packed data: signature, checksum, packed size and full
    // size, four bytes each. That makes 16 bytes, after which the next local header must begin.
    const size_t descriptor = data + packed;
    EXPECT_EQ(le(zip, descriptor, 4), 0x08074B50u);
    EXPECT_EQ(le(zip, descriptor + 4, 4), crc);
    EXPECT_EQ(le(zip, descriptor + 8, 4), packed);
    EXPECT_EQ(le(zip, descriptor + 12, 4), size);
    next_local = descriptor + 16;
    out.push_back({name, std::move(bytes), crc});
  }
  // After the last entry the expected position must be the start of the central directory, so no
  // stray bytes lie between them.
  EXPECT_EQ(next_local, le(zip, end + 16, 4));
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

// The start of the sheet XML, up to the point where the header option begins to make a difference:
// with a header the frozen pane follows, without one the columns do.
const std::string kSheetHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<worksheet "
    "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";

}  // namespace

// Column numbers count from zero. One letter covers 0 to 25 and two letters the next 26 * 26 =
// 676, so 701 is "ZZ" and 702 starts three letters. The last text checked ends in a lone 0xEF,
// which must be kept although the two bytes that could make it a forbidden character are absent.
TEST(ExportXlsx, ColumnLettersAndXmlText) {
  struct Case {
    uint64_t i;
    std::string letters;
  };
  for (Case c : {Case{0, "A"}, Case{25, "Z"}, Case{26, "AA"}, Case{701, "ZZ"}, Case{702, "AAA"}}) {
    EXPECT_EQ(column_letters(c.i), c.letters);
  }
  // The length of 18 is given because the text holds a NUL, which would otherwise end it early.
  // NUL, form feed, U+FFFE and U+FFFF can't appear in XML 1.0 and are dropped; tab, line feed and
  // carriage return stay.
  EXPECT_EQ(markup_text(std::string("a\"&<>\x00\x0c\t\n\r b\xEF\xBF\xBE\xEF\xBF\xBF", 18),
                        MarkupText::XmlChars),
            "a&quot;&amp;&lt;&gt;\t\n\r b");
  // Other characters of the same lead byte stay, the byte-order mark too.
  EXPECT_EQ(markup_text("\xEF\xBC\x81<\xEF\xBB\xBF\xEF", MarkupText::XmlChars),
            "\xEF\xBC\x81&lt;\xEF\xBB\xBF\xEF");
}

TEST(ExportXlsx, SixDeflatedEntriesInOrderWithTheirChecksums) {
  auto o = outcome_of({column("n", ColumnKind::Integer), column("s")}, {"1", "a&b"});
  std::string zip = workbook(*o);
  auto entries = entries_of(zip);
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels",
                                             "xl/workbook.xml", "xl/_rels/workbook.xml.rels",
                                             "xl/styles.xml", "xl/worksheets/sheet1.xml"}));
  // Fatal, because the lines below index the entries up to the sixth.
  ASSERT_EQ(entries.size(), 6u);
  std::vector<size_t> sizes;
  for (size_t i = 0; i < 5; ++i) sizes.push_back(entries[i].bytes.size());
  // The byte lengths stand in for the full text of the five parts before the sheet. A deliberate
  // change to one of those parts has to update its number here.
  EXPECT_EQ(sizes, (std::vector<size_t>{680, 296, 284, 424, 732}));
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
  auto [out, status] = run_command("unzip -t '" + path.string() + "'");
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("No errors detected"), std::string::npos) << out;
}

// Fifteen digits stay a number, while sixteen digits and 1e999 are written as text, as a double
// couldn't be relied on to keep them. In the text column even "12" is text: the column's kind
// decides, not the look of the cell. NULL leaves its cell out, so C2 is absent, whereas the empty
// string gets a cell with empty text. Data starts at row 2 even without a header, and the
// 50-character name gets a width of 40.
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
  // A result without columns still has to give a well-formed sheet: an empty header row, and a
  // filter over A1:A1 instead of a range with no column.
  auto none = outcome_of({}, {});
  EXPECT_TRUE(entries_of(workbook(*none))[5].bytes.ends_with(
      "<cols></cols><sheetData><row r=\"1\"></row></sheetData><autoFilter "
      "ref=\"A1:A1\"/></worksheet>"));
}

TEST(ExportXlsx, ALargeSheetIsDeflatedInBlocksAndReadsBack) {
  // A sheet of many deflate blocks, the threads' work joined into one stream.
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
  // The file appears under its name only on commit, so this has to come before anything reads the
  // path.
  ASSERT_TRUE((*sink)->commit().ok());
  const auto entries = entries_of(quarn::test::read_file(path));
  ASSERT_EQ(entries.size(), 6u);
  // More than 8 MiB of XML, so that the sheet can't pass as one small piece of work. The
  // repetitive rows must also pack to under a quarter of that.
  EXPECT_GT(entries[5].bytes.size(), 8u << 20);
  EXPECT_LT(std::filesystem::file_size(path), entries[5].bytes.size() / 4);
  auto [out, status] = run_command("unzip -t '" + path.string() + "'");
  EXPECT_EQ(status, 0) << out;
  // With -W error a Python warning becomes an exception and a nonzero exit status, and 2>&1 brings
  // its text into the failure message. The count printed is 120001: the 120000 rows and the
  // header.
  auto [read, py] = run_command(
      "/usr/bin/python3 -W error -c \"import openpyxl,sys; "
      "ws=openpyxl.load_workbook(sys.argv[1], read_only=True)['Export']; "
      "r=list(ws.iter_rows(values_only=True)); "
      "print(len(r), r[-1][0], r[-1][1])\" '" +
      path.string() + "' 2>&1");
  EXPECT_EQ(py, 0) << read;
  EXPECT_EQ(read, "120001 119999 row text that makes the sheet long enough 119999\n");
}

// Every kind of cell reads back in the spreadsheet reader as its value:
// numbers as numbers, any other text (markup characters, dates, long text,
// numbers too long to keep exactly) as the same text, NULL as an empty
// cell; and the reader has nothing to warn about.
TEST(ExportXlsx, CellKindsReadBackInOpenpyxlWithoutWarnings) {
  // One case becomes one column with a single cell, so the index printed on a mismatch is the
  // index of the case.
  struct Case {
    ColumnKind kind;
    std::optional<std::string> cell;
    std::string read;  // repr() of the value openpyxl gives
  };
  const std::string long_text(40000, 'L');
  const Case cases[] = {
      {ColumnKind::Integer, "42", "42"},
      {ColumnKind::Integer, "-7", "-7"},
      {ColumnKind::Decimal, "3.25", "3.25"},
      {ColumnKind::Float, "1.5e10", "15000000000.0"},
      {ColumnKind::Decimal, "12345678901234567890", "'12345678901234567890'"},
      {ColumnKind::Text, "007", "'007'"},
      {ColumnKind::Text, "<b>&amp; \"q\" 'a' </b>", "'<b>&amp; \"q\" \\'a\\' </b>'"},
      {ColumnKind::Text, "  padded  ", "'  padded  '"},
      {ColumnKind::Text, "caf\xC3\xA9 \xE2\x82\xAC", "'caf\xC3\xA9 \xE2\x82\xAC'"},
      {ColumnKind::Date, "2024-02-29", "'2024-02-29'"},
      {ColumnKind::DateTime, "2024-02-29 23:59:58.5", "'2024-02-29 23:59:58.5'"},
      {ColumnKind::Text, std::nullopt, "None"},
      {ColumnKind::Integer, std::nullopt, "None"},
      {ColumnKind::Text, long_text, "'L' * 40000"},
  };
  std::vector<ResultColumn> cols;
  Cells cells;
  // Builds a Python list literal from the expected values, such as [42, -7, 3.25]. Each one must
  // therefore be a valid Python expression, which also lets the long text be written as 'L' *
  // 40000.
  std::string want = "[";
  for (size_t i = 0; i < std::size(cases); ++i) {
    cols.push_back(column("c" + std::to_string(i), cases[i].kind));
    cells.push_back(cases[i].cell);
    want += (i ? ", " : "") + cases[i].read;
  }
  want += "]";
  auto o = outcome_of(cols, cells);
  TempDir dir;
  auto path = dir.path() / "kinds.xlsx";
  quarn::test::write_file(path, workbook(*o));
  auto [tested, unzip] = run_command("unzip -t '" + path.string() + "'");
  EXPECT_EQ(unzip, 0) << tested;
  // The reader's expectation is built by Python itself, so that each value
  // is compared as a value; any warning fails the run.
  const std::string script = path.parent_path() / "read.py";
  // The row read is padded with None in case trailing empty cells are missing from it. Types are
  // compared as well as values because Python holds 42 == 42.0 to be true, which would hide an
  // integer read as a float.
  quarn::test::write_file(script,
                          "import openpyxl, sys\n"
                          "ws = openpyxl.load_workbook(sys.argv[1])['Export']\n"
                          "rows = [[c.value for c in r] for r in ws.iter_rows()]\n"
                          "want = " +
                              want +
                              "\n"
                              "print(len(rows), rows[0][:2])\n"
                              "got = rows[1] + [None] * (len(want) - len(rows[1]))\n"
                              "for i, (g, w) in enumerate(zip(got, want)):\n"
                              "    if g != w or type(g) != type(w): print(i, repr(g), repr(w))\n");
  auto [read, py] =
      run_command("/usr/bin/python3 -W error '" + script + "' '" + path.string() + "' 2>&1");
  EXPECT_EQ(py, 0) << read;
  // Each mismatch prints a line of its own, so this exact output also means that no value
  // differed.
  EXPECT_EQ(read, "2 ['c0', 'c1']\n");
}

// The frozen pane at A2 keeps the header row in view, and the filter covers only the header cells,
// A1:B1. The last number is the header plus three rows.
TEST(ExportXlsx, OpenpyxlReadsTheSheet) {
  auto o = outcome_of({column("n", ColumnKind::Integer), column("s")},
                      {"1", "a&b", "2", "a&b", "3", "a&b"});
  TempDir dir;
  auto path = dir.path() / "w.xlsx";
  quarn::test::write_file(path, workbook(*o));
  auto [out, status] = run_command(
      "/usr/bin/python3 -c \"import openpyxl,sys; wb=openpyxl.load_workbook(sys.argv[1]); "
      "ws=wb['Export']; print(wb.sheetnames, ws['A1'].value, ws['A2'].value, ws['B2'].value, "
      "ws.freeze_panes, ws.auto_filter.ref, ws.max_row)\" '" +
      path.string() + "'");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, "['Export'] n 1 a&b A2 A1:B1 4\n");
}

// Carriage returns come back exactly as they were written, in cells and in
// the header.
TEST(ExportXlsx, CarriageReturnsAndEscapeLikeTextReadBackExact) {
  // An XML parser turns a literal carriage return, alone or before a line feed, into a line feed,
  // so a sheet holding the raw character would fail here. The cases cover it before a line feed,
  // after one, alone and at the end of a cell.
  auto o =
      outcome_of({column("a\rb"), column("s")}, {"1", "one\r\ntwo", "2", "\r", "3", "a\n\rb\r"});
  TempDir dir;
  auto path = dir.path() / "cr.xlsx";
  quarn::test::write_file(path, workbook(*o));
  // Printing the repr shows carriage returns as visible escapes, so \r and \n can't be confused in
  // the compared output.
  auto [out, status] = run_command(
      "/usr/bin/python3 -c \"import openpyxl,sys; ws=openpyxl.load_workbook(sys.argv[1])"
      "['Export']; print(repr([[c.value for c in r] for r in ws.iter_rows()]))\" '" +
      path.string() + "'");
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out, "[['a\\rb', 's'], ['1', 'one\\r\\ntwo'], ['2', '\\r'], ['3', 'a\\n\\rb\\r']]\n");
}
