#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "core/export/markup_text.h"
#include "core/export/support.h"
#include "core/export/writer.h"
#include "export_test_support.h"
#include "support/test_support.h"

using namespace quarn::core;
using namespace quarn::core::export_;
using quarn::testing::Cells;
using quarn::testing::column;
using quarn::testing::FailingSink;
using quarn::testing::outcome_of;

namespace {

ExportRequest request(ExportFormat format) {
  ExportRequest r;
  r.format = format;
  return r;
}

std::string written(const Outcome& o, const ExportRequest& r) {
  StringSink sink;
  auto result = export_write(o, r, sink, [](uint64_t) { return true; });
  EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().message);
  return sink.take();
}

OutcomePtr sample() {
  return outcome_of({column("id", ColumnKind::Integer), column("name"), column("n")},
                    {"1", "a,\"b", std::nullopt});
}

}  // namespace

TEST(ExportWriter, TextFormatsOfOneRow) {
  auto o = sample();
  struct Case {
    ExportFormat format;
    std::string want;
  };
  const Case cases[] = {
      {ExportFormat::Csv, "id,name,n\n1,\"a,\"\"b\",\n"},
      {ExportFormat::Tsv, "id\tname\tn\n1\t\"a,\"\"b\"\t\n"},
      {ExportFormat::Markdown, "| id | name | n |\n| --- | --- | --- |\n| 1 | a,\"b | NULL |\n"},
      {ExportFormat::Html,
       "<table>\n  <thead>\n    <tr><th>id</th><th>name</th><th>n</th></tr>\n  </thead>\n  "
       "<tbody>\n    <tr><td class=\"num\">1</td><td>a,&quot;b</td><td "
       "class=\"null\">NULL</td></tr>\n  </tbody>\n</table>\n"},
      {ExportFormat::Json, "[\n  {\"id\":1,\"name\":\"a,\\\"b\",\"n\":null}\n]\n"},
      {ExportFormat::JsonLines, "{\"id\":1,\"name\":\"a,\\\"b\",\"n\":null}\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(written(*o, request(c.format)), c.want) << static_cast<int>(c.format);
  }
}

TEST(ExportWriter, EmptyResultsWriteOnlyTheirFrame) {
  auto o = outcome_of({column("a")}, {});
  struct Case {
    ExportFormat format;
    std::string want;
  };
  const Case cases[] = {
      {ExportFormat::Csv, "a\n"},
      {ExportFormat::Json, "[\n]\n"},
      {ExportFormat::JsonLines, ""},
      {ExportFormat::Markdown, "| a |\n| --- |\n"},
      {ExportFormat::Html,
       "<table>\n  <thead>\n    <tr><th>a</th></tr>\n  </thead>\n  <tbody>\n  "
       "</tbody>\n</table>\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(written(*o, request(c.format)), c.want) << static_cast<int>(c.format);
  }
}

TEST(ExportWriter, DelimitedOptions) {
  auto o = outcome_of({column("a"), column("b")},
                      {"x\ty", "  ", std::nullopt, "p\rq", "say \"hi\"", "line\nbreak"});
  struct Case {
    ExportFormat format;
    CsvOptions csv;
    bool header;
    std::string want;
  };
  CsvOptions crlf_bom;
  crlf_bom.line_ending = LineEnding::Crlf;
  crlf_bom.bom = true;
  CsvOptions semicolon_null;
  semicolon_null.delimiter = U';';
  semicolon_null.null_text = "N;A";
  const CsvOptions plain;
  CsvOptions multibyte;
  multibyte.delimiter = U'¦';
  multibyte.quote = U'«';
  const Case cases[] = {
      // A tab in a TSV field is quoted; spaces alone are not.
      {ExportFormat::Tsv, plain, true,
       "a\tb\n\"x\ty\"\t  \n\t\"p\rq\"\n\"say \"\"hi\"\"\"\t\"line\nbreak\"\n"},
      {ExportFormat::Csv, crlf_bom, false,
       "\xEF\xBB\xBFx\ty,  \r\n,\"p\rq\"\r\n\"say \"\"hi\"\"\",\"line\nbreak\"\r\n"},
      // A NULL text holding the delimiter is written unquoted.
      {ExportFormat::Csv, semicolon_null, false,
       "x\ty;  \nN;A;\"p\rq\"\n\"say \"\"hi\"\"\";\"line\nbreak\"\n"},
      // Multi-byte delimiter and quote.
      {ExportFormat::Csv, multibyte, true, "a¦b\nx\ty¦  \n¦«p\rq«\nsay \"hi\"¦«line\nbreak«\n"},
  };
  for (const Case& c : cases) {
    ExportRequest r = request(c.format);
    r.csv = c.csv;
    r.header = c.header;
    EXPECT_EQ(written(*o, r), c.want) << (&c - cases);
  }
  EXPECT_EQ(csv_field("x«y", U'¦', U'«'), "«x««y«");
  EXPECT_EQ(csv_field("x¦y", U'¦', U'«'), "«x¦y«");
  EXPECT_EQ(csv_field("", U',', U'"'), "");
  // The byte-order mark and CRLF belong to the delimited formats only.
  ExportRequest json = request(ExportFormat::JsonLines);
  json.csv = crlf_bom;
  EXPECT_EQ(written(*outcome_of({column("a")}, {"1"}), json), "{\"a\":\"1\"}\n");
}

// Plain cells are written as stored, others take the careful road: a byte
// that needs quotes (or a character that is not ASCII) anywhere in cells of
// every length around the eight bytes looked at together, the last piece
// read overlapping.
TEST(ExportWriter, EveryPlaceOfAQuotingByteInCellsOfEveryLength) {
  struct Mark {
    std::string text;      // put into the cell
    bool quoted;           // whether the cell is then quoted
    std::string in_field;  // how the mark reads inside the field
  };
  // Delimiter ';' and quote '\'': the comma and the double quote are plain
  // bytes there, the semicolon and the single quote are not.
  const Mark marks[] = {
      {";", true, ";"},    {"'", true, "''"}, {"\n", true, "\n"},
      {"\r", true, "\r"},  {",", false, ","}, {"\"", false, "\""},
      {"\t", false, "\t"}, {"é", false, "é"}, {"\xFF", false, "\uFFFD"},
  };
  CsvOptions csv;
  csv.delimiter = U';';
  csv.quote = U'\'';
  for (const Mark& m : marks) {
    for (size_t length = 1; length <= 25; ++length) {
      Cells cells;
      std::string want = "a\n";
      for (size_t at = 0; at < length; ++at) {
        const std::string before(at, 'x'), after(length - at - 1, 'y');
        cells.push_back(before + m.text + after);
        const std::string field = before + m.in_field + after;
        want += m.quoted ? "'" + field + "'\n" : field + "\n";
      }
      auto o = outcome_of({column("a")}, cells);
      ExportRequest r = request(ExportFormat::Csv);
      r.csv = csv;
      EXPECT_EQ(written(*o, r), want) << "mark " << (&m - marks) << ", length " << length;
    }
  }
  // Cells without any such byte, long and short, and the NULL beside them.
  auto plain = outcome_of({column("a"), column("b")},
                          {"", std::nullopt, "0123456789abcdefXYZ", "12345678", "1234567", "z"});
  EXPECT_EQ(written(*plain, request(ExportFormat::Csv)),
            "a,b\n\"\",\n0123456789abcdefXYZ,12345678\n1234567,z\n");
}

TEST(ExportWriter, JsonValues) {
  auto o =
      outcome_of({column("i", ColumnKind::Integer), column("f", ColumnKind::Float),
                  column("d", ColumnKind::Decimal), column("j", ColumnKind::Json),
                  column("bad", ColumnKind::Json), column("t"), column("i", ColumnKind::Integer)},
                 {"007", "1.50", "1.50", "{ \"k\" : [1, 2.50, \"a b\"] }", "{oops", "x",
                  "18446744073709551615", "-12", "1e400", "2", "null", "[]", std::nullopt, "9"});
  ExportRequest r = request(ExportFormat::JsonLines);
  // A repeated name keeps its first place and the later value; a huge float
  // stays a string rather than turning into null; unsigned 64-bit integers
  // stay exact.
  EXPECT_EQ(written(*o, r),
            "{\"i\":18446744073709551615,\"f\":1.5,\"d\":\"1.50\",\"j\":{\"k\":[1,2.50,\"a b\"]},"
            "\"bad\":\"{oops\",\"t\":\"x\"}\n"
            "{\"i\":9,\"f\":\"1e400\",\"d\":\"2\",\"j\":null,\"bad\":[],\"t\":null}\n");
}

TEST(ExportWriter, MarkdownAndHtmlEscapes) {
  auto o = outcome_of({column("<a>")}, {"x|y\nz\r", "a&b<c>\"d'"});
  EXPECT_EQ(written(*o, request(ExportFormat::Markdown)),
            "| <a> |\n| --- |\n| x\\|y z\r |\n| a&b<c>\"d' |\n");
  // Header cells are escaped as body cells are: a "|" in a name keeps the
  // table's columns.
  auto named = outcome_of({column("x|y"), column("two\nlines")}, {"1", "2"});
  EXPECT_EQ(written(*named, request(ExportFormat::Markdown)),
            "| x\\|y | two lines |\n| --- | --- |\n| 1 | 2 |\n");
  EXPECT_EQ(markup_text("a&b<c>\"d'&amp;"), "a&amp;b&lt;c&gt;&quot;d'&amp;amp;");
}

TEST(ExportWriter, RowsAndColumnsChooseWhatIsWritten) {
  auto o = outcome_of({column("a"), column("b"), column("c")}, {"1", "2", "3", "4", "5", "6"});
  ExportRequest r = request(ExportFormat::Csv);
  r.rows = std::vector<uint32_t>{1, 0, 1, 7};
  r.columns = std::vector<size_t>{2, 0};
  EXPECT_EQ(written(*o, r), "c,a\n6,4\n3,1\n6,4\n,\n");
  r.columns = std::vector<size_t>{3};
  StringSink sink;
  auto result = export_write(*o, r, sink, {});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "Column 4 is not in the result, which has 3 columns");
  EXPECT_EQ(sink.text(), "");
}

// The result's own rows are written a run at a time, chosen rows one by
// one: both give the same bytes for every kind of cell, whatever the
// options, across runs and chunks, with columns reordered or repeated.
TEST(ExportWriter, RunsOfRowsWriteWhatRowByRowWrites) {
  const std::optional<std::string> kinds_of_cell[] = {
      "plain", std::nullopt, "",         "NULL",       "a,b",      "a;b",
      "a\tb",  "say \"hi\"", "it's",     "line\nfeed", "cr\rhere", "é",
      "§",     "bad\xFF",    "12345678", "1234567",    "x"};
  const size_t n_kinds = std::size(kinds_of_cell);
  constexpr size_t kRows = 2600;  // past a chunk of the walk and many runs
  Cells cells;
  for (size_t r = 0; r < kRows; ++r) {
    for (size_t c = 0; c < 4; ++c)
      cells.push_back(kinds_of_cell[(r * 7 + c * 3 + r / 5) % n_kinds]);
  }
  auto o = outcome_of(
      {column("t"), column("n", ColumnKind::Integer), column("b", ColumnKind::Binary), column("u")},
      cells);
  std::vector<uint32_t> every_row(kRows);
  for (size_t r = 0; r < kRows; ++r) every_row[r] = static_cast<uint32_t>(r);
  struct Options {
    ExportFormat format;
    std::optional<char32_t> delimiter;
    char32_t quote;
    std::string null_text;
    bool crlf;
  };
  const Options options[] = {
      {ExportFormat::Csv, std::nullopt, U'"', "", false},
      {ExportFormat::Csv, U';', U'\'', "NULL", true},
      {ExportFormat::Csv, U'§', U'"', "", false},
      {ExportFormat::Tsv, std::nullopt, U'"', "\\N", false},
  };
  for (const Options& opt : options) {
    for (const std::optional<std::vector<size_t>>& columns :
         {std::optional<std::vector<size_t>>{}, std::optional(std::vector<size_t>{3, 0, 3, 2})}) {
      ExportRequest r = request(opt.format);
      r.csv.delimiter = opt.delimiter;
      r.csv.quote = opt.quote;
      r.csv.null_text = opt.null_text;
      r.csv.line_ending = opt.crlf ? LineEnding::Crlf : LineEnding::Lf;
      r.columns = columns;
      const std::string runs = written(*o, r);
      r.rows = every_row;
      const std::string one_by_one = written(*o, r);
      EXPECT_EQ(runs, one_by_one) << "options " << (&opt - options) << ", columns "
                                  << (columns ? "chosen" : "all");
      // Each row is a line of its own but for the fields that hold a break.
      EXPECT_GT(runs.size(), kRows * 4);
    }
  }
}

TEST(ExportWriter, BytesAreWrittenAsHexNeverAsReplacementText) {
  ResultColumn bytea = column("p", ColumnKind::Binary);
  bytea.type_name = "bytea";
  auto o = outcome_of({column("b", ColumnKind::Binary), column("g", ColumnKind::Spatial), bytea},
                      {std::string("\x00\xFF\x80\xC3\x28", 5),
                       std::string("\x00\x00\x00\x00\x01", 5), "\\x00ff80c328"});
  // A bytea cell is the server's text already, and stays so.
  EXPECT_EQ(written(*o, request(ExportFormat::Csv)),
            "b,g,p\n0x00FF80C328,0x0000000001,\\x00ff80c328\n");
  EXPECT_EQ(written(*o, request(ExportFormat::JsonLines)),
            "{\"b\":\"0x00FF80C328\",\"g\":\"0x0000000001\",\"p\":\"\\\\x00ff80c328\"}\n");
  // Invalid bytes in a text column are read with U+FFFD, as text.
  auto text = outcome_of({column("t")}, {"a\xFF"});
  EXPECT_EQ(written(*text, request(ExportFormat::Csv)), "t\na\uFFFD\n");
}

// A BIT cell holds its unsigned number as text, as the driver stores it; every
// format writes that number, never the hex of its digits.
TEST(ExportWriter, BitCellsAreTheirNumbersInEveryFormat) {
  auto o = outcome_of({column("bits", ColumnKind::Bit)}, {"2730", "0", std::nullopt});
  struct Case {
    ExportFormat format;
    std::string want;
  };
  const Case cases[] = {
      {ExportFormat::Csv, "bits\n2730\n0\n\n"},
      {ExportFormat::Tsv, "bits\n2730\n0\n\n"},
      {ExportFormat::JsonLines, "{\"bits\":\"2730\"}\n{\"bits\":\"0\"}\n{\"bits\":null}\n"},
      {ExportFormat::Markdown, "| bits |\n| --- |\n| 2730 |\n| 0 |\n| NULL |\n"},
      {ExportFormat::Html,
       "<table>\n  <thead>\n    <tr><th>bits</th></tr>\n  </thead>\n  <tbody>\n"
       "    <tr><td>2730</td></tr>\n    <tr><td>0</td></tr>\n"
       "    <tr><td class=\"null\">NULL</td></tr>\n  </tbody>\n</table>\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(written(*o, request(c.format)), c.want) << static_cast<int>(c.format);
  }
}

// With NULL written as an empty field, an empty string is a quoted one; a
// text that reads as another NULL text is quoted as well. TSV is left alone.
TEST(ExportWriter, ATextThatReadsAsTheNullTextIsQuoted) {
  auto o = outcome_of({column("id", ColumnKind::Integer), column("v")},
                      {"1", std::nullopt, "2", "", "3", "NULL", "4", "\"\""});
  CsvOptions word;
  word.null_text = "NULL";
  CsvOptions quoted;
  quoted.null_text = "\"\"";
  const CsvOptions plain;
  struct Case {
    ExportFormat format;
    CsvOptions csv;
    std::string want;
  };
  const Case cases[] = {
      {ExportFormat::Csv, plain, "id,v\n1,\n2,\"\"\n3,NULL\n4,\"\"\"\"\"\"\n"},
      {ExportFormat::Csv, word, "id,v\n1,NULL\n2,\n3,\"NULL\"\n4,\"\"\"\"\"\"\n"},
      // A NULL text that needs quotes itself is written as it is; the text
      // equal to it is quoted, its quotes doubled.
      {ExportFormat::Csv, quoted, "id,v\n1,\"\"\n2,\n3,NULL\n4,\"\"\"\"\"\"\n"},
      {ExportFormat::Tsv, plain, "id\tv\n1\t\n2\t\n3\tNULL\n4\t\"\"\"\"\"\"\n"},
  };
  for (const Case& c : cases) {
    ExportRequest r = request(c.format);
    r.csv = c.csv;
    EXPECT_EQ(written(*o, r), c.want) << (&c - cases);
  }
}

TEST(ExportWriter, PostgresByteaForms) {
  ResultColumn bytea = column("p", ColumnKind::Binary);
  bytea.type_name = "bytea";
  struct Case {
    std::string stored;
    std::string bytes;
  };
  const Case cases[] = {
      {"\\x", ""},
      {"\\x00FF", std::string("\x00\xFF", 2)},
      {"a\\\\b\\000\\377", std::string("a\\b\x00\xFF", 5)},
      // Not a form the server writes: kept as it is.
      {"\\xZZ", "\\xZZ"},
  };
  for (const Case& c : cases) EXPECT_EQ(binary_cell_bytes(bytea, c.stored), c.bytes) << c.stored;
  EXPECT_EQ(binary_cell_bytes(column("b", ColumnKind::Binary), "\\x00"), "\\x00");
}

TEST(ExportWriter, StopWritesTheClosingAfterTheChunk) {
  Cells cells;
  for (int i = 0; i < 5000; ++i) cells.push_back(std::to_string(i));
  auto o = outcome_of({column("n", ColumnKind::Integer)}, cells);
  StringSink sink;
  std::vector<uint64_t> calls;
  auto r = export_write(*o, request(ExportFormat::Json), sink, [&](uint64_t done) {
    calls.push_back(done);
    return false;
  });
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, 2048u);
  EXPECT_EQ(calls, std::vector<uint64_t>{2048});
  // The last row written gets no comma, so the stopped file still reads.
  const std::string& out = sink.text();
  EXPECT_TRUE(out.ends_with("},\n  {\"n\":2047}\n]\n")) << out.substr(out.size() - 30);
}

TEST(ExportWriter, ProgressAfterEveryChunk) {
  Cells cells;
  for (int i = 0; i < 4100; ++i) cells.push_back("x");
  auto o = outcome_of({column("a")}, cells);
  StringSink sink;
  std::vector<uint64_t> calls;
  auto r = export_write(*o, request(ExportFormat::Csv), sink, [&](uint64_t done) {
    calls.push_back(done);
    return true;
  });
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(calls, (std::vector<uint64_t>{2048, 4096, 4100}));
}

TEST(ExportWriter, SinkFailureReturnsTheRowsWrittenAndNoClosing) {
  Cells cells;
  for (int i = 0; i < 10; ++i) cells.push_back("r" + std::to_string(i));
  auto o = outcome_of({column("a")}, cells);
  // "[\n" then rows of 12 bytes ("  {"a":"r0"},\n").
  FailingSink sink(2 + 3 * 14);
  bool called = false;
  auto r = export_write(*o, request(ExportFormat::Json), sink, [&](uint64_t) {
    called = true;
    return true;
  });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rows, 3u);
  EXPECT_EQ(r.error().message, "No space left on device");
  EXPECT_FALSE(called);
  EXPECT_EQ(sink.out.find("]"), std::string::npos);
}

TEST(ExportWriter, FollowsAGrowingResultAndHoldsBackItsLastRow) {
  auto o = new_outcome_with_columns("SELECT", {column("a")});
  std::atomic<int> phase{0};
  std::vector<std::string> seen;
  StringSink sink;
  std::thread run([&] {
    auto add = [&](std::string v) {
      CellBatch b(1);
      b.push(v);
      append_outcome_rows(*o, b);
    };
    add("1");
    add("2");
    // Waits until the writer has written the first row and is waiting.
    while (phase.load() == 0) std::this_thread::yield();
    add("3");
    outcome_end(*o, OutcomeState::Done);
  });
  auto r = export_write(*o, request(ExportFormat::Json), sink, [&](uint64_t done) {
    if (done >= 1 && phase.load() == 0) {
      seen.push_back(sink.text());
      phase = 1;
    }
    return true;
  });
  run.join();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, 3u);
  // The first report came with row 1 only: row 2 was the last stored one.
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), "[\n  {\"a\":\"1\"}");
  EXPECT_EQ(sink.text(), "[\n  {\"a\":\"1\"},\n  {\"a\":\"2\"},\n  {\"a\":\"3\"}\n]\n");
}

// What a run tells its follower, with a follow wait that ends only when
// told: its timeout is ignored, so a writer that missed a word would sit
// out the long guard and say so.
class Told {
 public:
  void tell() {
    {
      std::lock_guard lock(m_);
      ++moves_;
    }
    cv_.notify_all();
  }
  ExportFollowWait wait() {
    std::lock_guard lock(m_);
    return [this, seen = moves_](std::chrono::milliseconds) mutable {
      std::unique_lock lock(m_);
      ++waits_;
      if (!cv_.wait_for(lock, std::chrono::seconds(30), [&] { return moves_ != seen; })) {
        missed_ = true;
      }
      seen = moves_;
    };
  }
  bool missed() const {
    std::lock_guard lock(m_);
    return missed_;
  }
  int waits() const {
    std::lock_guard lock(m_);
    return waits_;
  }

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  uint64_t moves_ = 0;
  bool missed_ = false;
  int waits_ = 0;
};

TEST(ExportWriter, AFollowerWokenByItsRunGetsEveryRowHoweverTheResultEnds) {
  enum class End { Done, Failed, Stopped };
  for (End end : {End::Done, End::Failed, End::Stopped}) {
    auto o = new_outcome_with_columns("SELECT", {column("a")});
    Told told;
    StringSink sink;
    std::thread run([&] {
      // Rows come in three goes, each told, then the end is told.
      int n = 0;
      for (int go = 0; go < 3; ++go) {
        CellBatch b(1);
        for (int i = 0; i < 1000; ++i) b.push(std::to_string(++n));
        append_outcome_rows(*o, b);
        told.tell();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      if (end == End::Failed) {
        result_set_finish(*o, "Subquery returns more than 1 row");
      } else {
        outcome_end(*o, end == End::Done ? OutcomeState::Done : OutcomeState::Stopped);
      }
      told.tell();
    });
    auto r = export_write(
        *o, request(ExportFormat::Csv), sink, [](uint64_t) { return true; }, told.wait());
    run.join();
    // It caught up with the rows and waited for the run's word.
    EXPECT_GT(told.waits(), 0) << static_cast<int>(end);
    EXPECT_FALSE(told.missed()) << static_cast<int>(end);
    std::string want = "a\n";
    for (int i = 1; i <= 3000; ++i) want += std::to_string(i) + "\n";
    EXPECT_EQ(sink.text(), want) << static_cast<int>(end);
    if (end == End::Failed) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().rows, 3000u);
      EXPECT_NE(r.error().message.find("more than 1 row"), std::string::npos);
    } else {
      ASSERT_TRUE(r.ok()) << r.error().message;
      EXPECT_EQ(*r, 3000u);
    }
  }
}

TEST(ExportWriter, StopIsTakenWhileWaitingForRows) {
  // The run never sends a row: a stop still ends the export.
  auto o = new_outcome_with_columns("SELECT", {column("a")});
  StringSink sink;
  auto r = export_write(*o, request(ExportFormat::Json), sink, [](uint64_t) { return false; });
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, 0u);
  EXPECT_EQ(sink.text(), "[\n]\n");
}

TEST(ExportWriter, AFailedResultIsNotASuccess) {
  auto o = outcome_of({column("a")}, {"1", "2"}, false);
  result_set_finish(*o, "Lost connection to server during query");
  StringSink sink;
  auto r = export_write(*o, request(ExportFormat::Csv), sink, {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rows, 2u);
  EXPECT_NE(r.error().message.find("Lost connection to server during query"), std::string::npos);
  EXPECT_EQ(sink.text(), "a\n1\n2\n");
}

TEST(ExportWriter, ExportToString) {
  auto o = sample();
  EXPECT_EQ(export_to_string(*o, request(ExportFormat::Csv)), "id,name,n\n1,\"a,\"\"b\",\n");
  EXPECT_EQ(export_to_string(*o, request(ExportFormat::Xlsx)), "");
  auto refused = export_to_text(*o, request(ExportFormat::Delete));
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("without key columns"), std::string::npos);
}

TEST(ExportSupport, StripTrailingLimit) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"SELECT * FROM t LIMIT 10;", "SELECT * FROM t"},
      {"SELECT * FROM t limit 10, 20", "SELECT * FROM t"},
      {"SELECT * FROM t\nLIMIT 10 OFFSET 20 ;;", "SELECT * FROM t"},
      {"SELECT * FROM t LIMIT 10 OFFSET 20;;", "SELECT * FROM t"},
      {"SELECT * FROM t LIMIT ALL", "SELECT * FROM t LIMIT ALL"},
      {"SELECT * FROM (SELECT 1 LIMIT 1) x", "SELECT * FROM (SELECT 1 LIMIT 1) x"},
      {"LIMIT 5", ""},
      {"SELECT 'no limit'", "SELECT 'no limit'"},
      {"SELECT 'x limit 5'", "SELECT 'x limit 5'"},
      {"SELECT 1 nolimit 5", "SELECT 1 nolimit 5"},
      {"SELECT 1 LIMIT(5)", "SELECT 1 LIMIT(5)"},
      {"SELECT 1 ; ;", "SELECT 1 ;"},
  };
  for (const Case& c : cases) EXPECT_EQ(strip_trailing_limit(c.in), c.out) << c.in;
}

TEST(ExportFiles, AFileTakesItsNameOnlyWhenComplete) {
  quarn::test::TempDir dir;
  auto target = dir.path() / "out.csv";
  quarn::test::write_file(target, "old");
  auto o = outcome_of({column("a")}, {"1", "2"});
  {
    // Abandoned: the old file stays and nothing is left beside it.
    auto sink = FileSink::open(target);
    ASSERT_TRUE(sink.ok()) << sink.error();
    ASSERT_TRUE(export_write(*o, request(ExportFormat::Csv), **sink, {}).ok());
    EXPECT_EQ(quarn::test::read_file(target), "old");
  }
  EXPECT_EQ(quarn::test::list_dir(dir.path()).size(), 1u);
  auto sink = FileSink::open(target);
  ASSERT_TRUE(sink.ok());
  ASSERT_TRUE(export_write(*o, request(ExportFormat::Csv), **sink, {}).ok());
  ASSERT_TRUE((*sink)->commit().ok());
  EXPECT_EQ(quarn::test::read_file(target), "a\n1\n2\n");
  EXPECT_EQ(quarn::test::list_dir(dir.path()).size(), 1u);
  auto folder = FileSink::open(dir.path());
  ASSERT_FALSE(folder.ok());
  EXPECT_NE(folder.error().find("it is a folder"), std::string::npos);
}

// Small writes gather in the sink's buffer, a large one goes past it, and a
// file of many megabytes is sent on to the disk while it grows: the bytes
// read back exactly, in order, and only after commit.
TEST(ExportFiles, ABigFileReadsBackAsWritten) {
  quarn::test::TempDir dir;
  const auto target = dir.path() / "big.csv";
  std::string want;
  {
    auto sink = FileSink::open(target);
    ASSERT_TRUE(sink.ok()) << sink.error();
    std::string large(3 << 20, 'L');
    for (size_t i = 0; i < large.size(); i += 4096) large[i] = static_cast<char>('a' + i % 26);
    for (int i = 0; i < 400000; ++i) {
      std::string row = std::to_string(i) + ",some text\n";
      if (i == 1000 || i == 250000) row = large;
      ASSERT_TRUE((*sink)->write(row).ok());
      want += row;
    }
    EXPECT_FALSE(std::filesystem::exists(target));
    ASSERT_TRUE((*sink)->commit().ok());
  }
  const std::string got = quarn::test::read_file(target);
  ASSERT_EQ(got.size(), want.size());
  EXPECT_TRUE(got == want);
  EXPECT_EQ(quarn::test::list_dir(dir.path()).size(), 1u);
}

TEST(ExportFiles, AFullDiskIsAFailureWithTheRowsWritten) {
  // /dev/full takes the writes into the buffer and fails them when it is
  // written out: within the export once the buffer fills, else at commit.
  Cells cells;
  for (int i = 0; i < 200000; ++i) cells.push_back("a row of some length " + std::to_string(i));
  auto big = outcome_of({column("a")}, cells);
  auto sink = FileSink::open("/dev/full");
  ASSERT_TRUE(sink.ok()) << sink.error();
  auto r = export_write(*big, request(ExportFormat::Csv), **sink, {});
  ASSERT_FALSE(r.ok());
  EXPECT_LT(r.error().rows, 200000u);
  EXPECT_EQ(r.error().message, "Couldn't write /dev/full: No space left on device");
  EXPECT_FALSE((*sink)->commit().ok());

  auto small = outcome_of({column("a")}, {"1"});
  auto second = FileSink::open("/dev/full");
  ASSERT_TRUE(second.ok());
  ASSERT_TRUE(export_write(*small, request(ExportFormat::Csv), **second, {}).ok());
  auto st = (*second)->commit();
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "Couldn't write /dev/full: No space left on device");
}
