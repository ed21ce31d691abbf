#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>

#include "core/history.h"
#include "support/test_support.h"

using namespace quarn::core;
using quarn::test::TempDataDir;
using quarn::test::TempDir;

namespace {

HistoryEntry entry(std::string sql, std::string connection_id = "c1") {
  HistoryEntry e;
  e.at = "2024-05-01 14:03:22";
  e.connection_id = std::move(connection_id);
  e.connection = "Local";
  e.database = "shop";
  e.sql = std::move(sql);
  e.ms = 12.5;
  e.rows = 3;
  e.origin = "editor";
  return e;
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

void write_file(const std::filesystem::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

}  // namespace

TEST(History, LineFormInKeyOrder) {
  HistoryEntry ok = entry("select 1");
  EXPECT_EQ(history_line(ok),
            "{\"at\":\"2024-05-01 14:03:22\",\"connection_id\":\"c1\",\"connection\":\"Local\","
            "\"database\":\"shop\",\"sql\":\"select 1\",\"ms\":12.5,\"rows\":3,\"affected\":null,"
            "\"error\":null,\"origin\":\"editor\"}\n");
  HistoryEntry failed = entry("selec 1");
  failed.rows.reset();
  failed.affected = 0;
  failed.error = "1064 (42000): bad";
  failed.ms = 0.0417;
  failed.origin = "grid";
  EXPECT_EQ(history_line(failed),
            "{\"at\":\"2024-05-01 14:03:22\",\"connection_id\":\"c1\",\"connection\":\"Local\","
            "\"database\":\"shop\",\"sql\":\"selec 1\",\"ms\":0.0417,\"rows\":null,\"affected\":0,"
            "\"error\":\"1064 (42000): bad\",\"origin\":\"grid\"}\n");
  // A line feed, a quotation mark and a tab stay on one line.
  HistoryEntry odd = entry("select 'a\"b'\n\tfrom t\x01");
  std::string line = history_line(odd);
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
  EXPECT_NE(line.find("\"sql\":\"select 'a\\\"b'\\n\\tfrom t\\u0001\""), std::string::npos) << line;
  EXPECT_EQ(parse_history_line(line), odd);
  // A duration that is not finite is written null and read back as NaN.
  HistoryEntry inf = entry("x");
  inf.ms = INFINITY;
  std::string inf_line = history_line(inf);
  EXPECT_NE(inf_line.find("\"ms\":null"), std::string::npos);
  auto back = parse_history_line(inf_line);
  ASSERT_TRUE(back);
  EXPECT_TRUE(std::isnan(back->ms));
}

TEST(History, LineIsTheRecordsJsonForm) {
  std::vector<HistoryEntry> entries;
  entries.push_back(entry("select 1"));
  HistoryEntry odd = entry("insert into \"t\" values ('é', '\\', '\x7f\x1f')\r\n");
  odd.connection = "Prod \"eu\" ✓";
  odd.database.clear();
  odd.error = "bad byte \xff here";
  odd.rows.reset();
  odd.affected = UINT64_MAX;
  odd.ms = 1e-7;
  entries.push_back(odd);
  for (double ms : {0.0, 240.0, 0.1, 123456789.125, -0.0, double(NAN), -double(INFINITY)}) {
    HistoryEntry e = entry("x");
    e.ms = ms;
    e.rows = 0;
    entries.push_back(e);
  }
  // Plain texts with an error, and one escape in the last text only.
  HistoryEntry failed_plainly = entry("select nothing");
  failed_plainly.error = "Table 'shop.t' doesn't exist";
  entries.push_back(failed_plainly);
  HistoryEntry late_escape = entry("select 2");
  late_escape.origin = "tab\t2";
  entries.push_back(late_escape);
  std::string appended = "before\n";
  for (const HistoryEntry& e : entries) {
    EXPECT_EQ(history_line(e), quarn::core::json::to_line(e)) << e.sql;
    history_line_append(appended, e);
  }
  // Appended lines follow what the string held, one after another.
  std::string expected = "before\n";
  for (const HistoryEntry& e : entries) expected += quarn::core::json::to_line(e);
  EXPECT_EQ(appended, expected);
}

// One byte that needs an escape, in any of the line's texts, at any place of
// a text of any length, sends the line down the escaping road.
TEST(History, AnEscapeAnywhereIsWritten) {
  std::string HistoryEntry::*texts[] = {&HistoryEntry::at,         &HistoryEntry::connection_id,
                                        &HistoryEntry::connection, &HistoryEntry::database,
                                        &HistoryEntry::sql,        &HistoryEntry::origin};
  const char specials[] = {'"', '\\', '\x01', '\x1f', '\xc3'};
  for (size_t n : {1, 3, 7, 8, 9, 15, 16, 17, 24, 31, 33, 40}) {
    for (size_t at = 0; at < n; ++at) {
      for (char special : specials) {
        std::string text(n, 'q');
        text[at] = special;
        for (auto field : texts) {
          HistoryEntry e = entry("select 1");
          e.*field = text;
          ASSERT_EQ(history_line(e), quarn::core::json::to_line(e)) << n << " " << at;
        }
        HistoryEntry e = entry("select 1");
        e.error = text;
        ASSERT_EQ(history_line(e), quarn::core::json::to_line(e)) << n << " " << at;
      }
    }
  }
}

TEST(History, ReadingRules) {
  const std::string good =
      "{\"origin\":\"editor\",\"sql\":\"s\",\"at\":\"a\",\"connection_id\":\"i\","
      "\"connection\":\"c\",\"database\":\"d\",\"ms\":7,\"extra\":[1,{\"x\":2}]}";
  auto e = parse_history_line(good);
  ASSERT_TRUE(e);  // any key order, unknown keys ignored, integer ms, absent optionals
  EXPECT_EQ(e->ms, 7.0);
  EXPECT_EQ(e->rows, std::nullopt);
  EXPECT_EQ(e->error, std::nullopt);
  auto arr = parse_history_line("[\"a\",\"i\",\"c\",\"d\",\"s\",1.5,2,null,\"boom\",\"grid\"]");
  ASSERT_TRUE(arr);
  EXPECT_EQ(arr->rows, 2u);
  EXPECT_EQ(arr->error, "boom");
  EXPECT_EQ(arr->origin, "grid");

  const std::string base =
      "\"at\":\"a\",\"connection_id\":\"i\",\"connection\":\"c\",\"database\":\"d\","
      "\"sql\":\"s\",\"ms\":1,\"origin\":\"editor\"";
  for (const std::string& bad : std::vector<std::string>{
           "{" + base + ",\"sql\":\"again\"}",  // a key twice
           "{\"connection_id\":\"i\",\"connection\":\"c\",\"database\":\"d\",\"sql\":\"s\","
           "\"ms\":1,\"origin\":\"editor\"}",  // "at" missing
           "{" + base + ",\"rows\":-1}",       // rows must be a non-negative integer
           "{" + base + ",\"rows\":1.5}",
           "{" + base + "} trailing",
           "{" + base + ",\"sql\":\"\xFF\"}",
           "not json",
       }) {
    EXPECT_EQ(parse_history_line(bad), std::nullopt) << bad;
  }
  EXPECT_TRUE(parse_history_line("{" + base + "}  \t"));
}

TEST(History, AppendsKeepTheFileAndTheNewest5000) {
  TempDataDir data;
  auto store = load_history();
  ASSERT_TRUE(history_writes_file(*store));
  for (int i = 0; i < 5001; ++i) history_append(*store, entry("select " + std::to_string(i)));
  EXPECT_EQ(store->changes.load(), 5001u);
  {
    const auto kept = history_entries(*store);
    ASSERT_EQ(kept.size(), 5000u);
    EXPECT_EQ(kept.front().sql, "select 1");
    EXPECT_EQ(kept.back().sql, "select 5000");
  }
  auto lines = lines_of(read_file(data.data_dir() / "history.jsonl"));
  ASSERT_EQ(lines.size(), 5001u);
  EXPECT_EQ(parse_history_line(lines[0])->sql, "select 0");

  // Loaded again: the newest 5000 of the file, oldest first.
  auto again = load_history();
  ASSERT_EQ(history_entries(*again).size(), 5000u);
  EXPECT_EQ(history_entries(*again).front().sql, "select 1");
  EXPECT_EQ(again->changes.load(), 0u);
}

// However many were appended, the store keeps the newest 5000 in order, and
// a search reads them newest first, also once new entries took the places of
// old ones many times over.
TEST(History, TheKeptEntriesAreTheNewestInOrderWhateverTheCount) {
  for (int n : {0, 1, 4999, 5000, 5001, 7500, 12345}) {
    SCOPED_TRACE(n);
    HistoryStore store;
    for (int i = 0; i < n; ++i) history_append(store, entry("select " + std::to_string(i)));
    const auto kept = history_entries(store);
    const int first = std::max(0, n - 5000);
    ASSERT_EQ(kept.size(), static_cast<size_t>(n - first));
    for (int i = first; i < n; ++i) {
      ASSERT_EQ(kept[static_cast<size_t>(i - first)].sql, "select " + std::to_string(i));
    }
    std::vector<std::string> newest;
    for (int i = n - 1; i >= std::max(first, n - 3); --i) {
      newest.push_back("select " + std::to_string(i));
    }
    std::vector<std::string> found;
    for (const auto& e : history_search(store, std::nullopt, "", 3)) found.push_back(e.sql);
    EXPECT_EQ(found, newest);
    // "select 1" itself and "select 1..." among the kept ones only.
    size_t ones = 0;
    for (int i = first; i < n; ++i) ones += std::to_string(i).starts_with('1') ? 1 : 0;
    EXPECT_EQ(history_search(store, std::nullopt, "select 1", 100000).size(), ones);
  }
}

// Entries of every size, some larger than many short ones together, some
// with an error, read back whole and in order while new ones take the old
// ones' places many times over.
TEST(History, KeptTextsOfEverySizeReadBackWhole) {
  HistoryStore store;
  auto sql_of = [](int i) {
    const size_t n =
        i % 997 == 0 ? 40000 + static_cast<size_t>(i % 3) : static_cast<size_t>(i % 90);
    return "select " + std::to_string(i) + std::string(n, static_cast<char>('a' + i % 26));
  };
  auto error_of = [](int i) -> std::optional<std::string> {
    if (i % 11 != 0) return std::nullopt;
    return "error " + std::to_string(i) + std::string(static_cast<size_t>(i % 300), 'e');
  };
  const int n = 17000;
  for (int i = 0; i < n; ++i) {
    HistoryEntry e = entry(sql_of(i));
    e.at = "2024-05-01 14:03:" + std::to_string(10 + i % 50);
    e.error = error_of(i);
    history_append(store, std::move(e));
  }
  const auto kept = history_entries(store);
  ASSERT_EQ(kept.size(), kHistoryKept);
  for (size_t k = 0; k < kept.size(); ++k) {
    const int i = n - static_cast<int>(kHistoryKept) + static_cast<int>(k);
    ASSERT_EQ(kept[k].sql, sql_of(i)) << i;
    ASSERT_EQ(kept[k].error, error_of(i)) << i;
    ASSERT_EQ(kept[k].at, "2024-05-01 14:03:" + std::to_string(10 + i % 50)) << i;
  }
}

// One entry written over for each statement, as a run's batch does, gives
// the lines and the kept entries that an entry made afresh for each gives:
// nothing of one statement is left in the next one's.
TEST(History, AReusedEntryGivesWhatFreshEntriesGive) {
  ConnectionConfig a, b;
  a.id = "8d2c6f0e-1b7a-4c3e-9f51-0a2b3c4d5e6f";
  a.name = "quarn@127.0.0.1:3306 with a long name";
  b.id = "b";
  b.name = "B";
  struct Statement {
    const ConnectionConfig* connection;
    std::string database, sql;
    std::optional<uint64_t> rows, affected;
    std::optional<std::string> error;
  };
  const std::vector<Statement> statements = {
      {&a, "shop", "SELECT 1", 1, 0, std::nullopt},
      {&a, "shop", "INSERT INTO t VALUES (1, 'a rather longer text than the last one')",
       std::nullopt, 1, std::nullopt},
      {&a, "", "SELECT nope", std::nullopt, std::nullopt, "Unknown column 'nope'"},
      {&a, "shop", "SELECT 2", 1, 0, std::nullopt},
      {&b, "other_database_name", "SET PASSWORD = 'pw'", std::nullopt, 0, "bad ÿ byte"},
      {&b, "x", "", 0, 0, std::nullopt},
  };
  TempDataDir fresh_dir;
  auto fresh = load_history();
  for (const Statement& s : statements) {
    history_append(
        *fresh, history_entry_new(*s.connection, s.database, s.sql, std::chrono::microseconds(1500),
                                  s.rows, s.affected, s.error, "editor"));
  }
  const std::string fresh_lines = read_file(fresh_dir.data_dir() / "history.jsonl");
  TempDataDir reused_dir;
  auto reused = load_history();
  {
    HistoryBatch batch(*reused);
    for (const Statement& s : statements) {
      history_entry_fill(batch.entry(), *s.connection, s.database, s.sql,
                         std::chrono::microseconds(1500), s.rows, s.affected, s.error, "editor");
      history_append_entry(*reused, batch.entry(), &batch);
    }
  }
  const std::string reused_lines = read_file(reused_dir.data_dir() / "history.jsonl");
  // The entries' times may lie a second apart: compared without them.
  const std::regex at("\"at\":\"[^\"]*\"");
  EXPECT_EQ(std::regex_replace(reused_lines, at, ""), std::regex_replace(fresh_lines, at, ""));
  ASSERT_EQ(lines_of(reused_lines).size(), statements.size());
  auto without_time = [](std::vector<HistoryEntry> v) {
    for (auto& e : v) e.at.clear();
    return v;
  };
  EXPECT_EQ(without_time(history_entries(*reused)), without_time(history_entries(*fresh)));
  EXPECT_EQ(history_entries(*reused)[4].sql, "SET PASSWORD = '***'");
}

// A batch's entries reach memory at once and its lines the file together:
// once 64 KB have gathered, at flush, and at its end; a line appended
// without the batch meanwhile is written at once.
TEST(History, ABatchWritesItsLinesTogether) {
  TempDataDir data;
  auto store = load_history();
  const auto file = data.data_dir() / "history.jsonl";
  const auto started = std::chrono::steady_clock::now();
  {
    HistoryBatch batch(*store);
    for (int i = 0; i < 3; ++i)
      history_append(*store, entry("select " + std::to_string(i)), &batch);
    EXPECT_EQ(history_entries(*store).size(), 3u);
    EXPECT_EQ(store->changes.load(), 3u);
    history_append(*store, entry("alone"));
    // Within 100 ms of the batch's start nothing of it is written yet.
    if (std::chrono::steady_clock::now() - started < std::chrono::milliseconds(90)) {
      const auto written = lines_of(read_file(file));
      ASSERT_EQ(written.size(), 1u);
      EXPECT_EQ(parse_history_line(written[0])->sql, "alone");
    }
    batch.flush();
    auto lines = lines_of(read_file(file));
    ASSERT_EQ(lines.size(), 4u);
    std::vector<std::string> sql;
    for (const auto& l : lines) sql.push_back(parse_history_line(l)->sql);
    std::sort(sql.begin(), sql.end());
    EXPECT_EQ(sql, (std::vector<std::string>{"alone", "select 0", "select 1", "select 2"}));

    // Long statements: the batch writes once it holds 64 KB.
    const std::string wide(20000, 'x');
    for (int i = 0; i < 4; ++i) history_append(*store, entry("select '" + wide + "'"), &batch);
    EXPECT_GE(lines_of(read_file(file)).size(), 7u);
    history_append(*store, entry("select 'end'"), &batch);
  }
  const auto lines = lines_of(read_file(file));
  ASSERT_EQ(lines.size(), 9u) << "the rest at the batch's end";
  EXPECT_EQ(parse_history_line(lines.back())->sql, "select 'end'");

  // A store without a file keeps the batch's entries in memory only.
  const auto none = std::make_shared<HistoryStore>();
  {
    HistoryBatch batch(*none);
    history_append(*none, entry("select 9"), &batch);
  }
  EXPECT_EQ(history_entries(*none).size(), 1u);
}

TEST(History, OneBadLineIsSkippedAlone) {
  TempDir dir;
  auto path = dir.path() / "history.jsonl";
  std::string good1 = history_line(entry("first"));
  std::string good2 = history_line(entry("second"));
  good2.insert(good2.size() - 1, "\r");  // CRLF
  write_file(path, good1 + "{\"broken\":\n" + "{\"at\":\"\xC3\x28\"}\n" +
                       std::string("\xFF\xFE garbage\n") + "\n" + good2 +
                       history_line(entry("third")));
  auto store = load_history_file(path);
  const auto kept = history_entries(*store);
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[0].sql, "first");
  EXPECT_EQ(kept[1].sql, "second");
  EXPECT_EQ(kept[2].sql, "third");
  // The file is open for appending behind the old lines.
  history_append(*store, entry("fourth"));
  auto lines = lines_of(read_file(path));
  EXPECT_EQ(parse_history_line(lines.back())->sql, "fourth");
}

TEST(History, OnlyTheLast5000LinesCount) {
  TempDir dir;
  auto path = dir.path() / "history.jsonl";
  std::string text;
  for (int i = 0; i < 5200; ++i) {
    text += (i == 5100) ? std::string("garbage\n") : history_line(entry(std::to_string(i)));
  }
  write_file(path, text);
  auto store = load_history_file(path);
  const auto kept = history_entries(*store);
  ASSERT_EQ(kept.size(), 4999u);  // the bad line counts toward the 5000
  EXPECT_EQ(kept.front().sql, "200");
  EXPECT_EQ(kept.back().sql, "5199");
}

// The start reads the file's end backwards until it holds the last 5000
// lines: the same lines as reading it all, over block boundaries, whatever
// ends the file.
TEST(History, TheLast5000LinesAreFoundFromTheEnd) {
  enum class End { Feed, CrLf, CutLine, BlankLine };
  struct Case {
    int lines;
    End end;
  };
  const std::vector<Case> cases = {
      {4999, End::Feed},    {5000, End::Feed},      {5001, End::Feed},      {7000, End::Feed},
      {5000, End::CrLf},    {7000, End::CrLf},      {4999, End::CutLine},   {5000, End::CutLine},
      {7000, End::CutLine}, {5000, End::BlankLine}, {7000, End::BlankLine},
  };
  TempDir dir;
  auto path = dir.path() / "history.jsonl";
  for (const Case& c : cases) {
    std::string text;
    // Lines of 300 to 400 bytes: 7000 of them span more than one block read.
    for (int i = 0; i < c.lines; ++i) {
      std::string line =
          history_line(entry(std::to_string(i) + " " + std::string(300 + i % 97, 'x')));
      if (c.end == End::CrLf) line.insert(line.size() - 1, "\r");
      text += line;
    }
    if (c.end == End::CutLine) text += "{\"at\":\"2024-05-01 14:";
    if (c.end == End::BlankLine) text += "\n";
    write_file(path, text);
    const auto kept = history_entries(*load_history_file(path));
    // The cut or blank last line counts toward the 5000.
    const int extra = c.end == End::CutLine || c.end == End::BlankLine ? 1 : 0;
    const int want = std::min(c.lines, 5000 - extra);
    const std::string what =
        std::to_string(c.lines) + " lines, end " + std::to_string(static_cast<int>(c.end));
    ASSERT_EQ(kept.size(), static_cast<size_t>(want)) << what;
    EXPECT_EQ(kept.front().sql.substr(0, kept.front().sql.find(' ')),
              std::to_string(c.lines - want))
        << what;
    EXPECT_EQ(kept.back().sql.substr(0, kept.back().sql.find(' ')), std::to_string(c.lines - 1))
        << what;
  }
}

// The file is read backwards in blocks of 1 MiB, and the last block read
// is kept for the tail: here the line feed before the last 5000 lines is
// that block's last byte, so the tail is all in the blocks after it.
TEST(History, ATailStartingRightAfterABlockReadsBackWhole) {
  TempDir dir;
  auto path = dir.path() / "history.jsonl";
  constexpr size_t kBlock = size_t{1} << 20;
  const auto line_of = [](int i, size_t pad) {
    return history_line(entry(std::to_string(i) + " " + std::string(pad, 'x')));
  };
  // Lines 100 to 5099 with 40 bytes of text each, then as many bytes more
  // on the last lines (at most 300 each) as make them exactly one block.
  std::vector<size_t> pads(5000, 40);
  size_t size = 0;
  for (int i = 0; i < 5000; ++i) size += line_of(100 + i, pads[i]).size();
  ASSERT_LT(size, kBlock);
  for (size_t i = pads.size(); size < kBlock; --i) {
    const size_t more = std::min<size_t>(300, kBlock - size);
    pads[i - 1] += more;
    size += more;
  }
  std::string text;
  for (int i = 0; i < 100; ++i) text += line_of(i, 40);
  const size_t head = text.size();
  for (int i = 0; i < 5000; ++i) text += line_of(100 + i, pads[i]);
  ASSERT_EQ(text.size() - head, kBlock);
  write_file(path, text);
  const auto kept = history_entries(*load_history_file(path));
  ASSERT_EQ(kept.size(), 5000u);
  for (int i = 0; i < 5000; ++i) {
    ASSERT_EQ(kept[i].sql, std::to_string(100 + i) + " " + std::string(pads[i], 'x')) << i;
  }
}

TEST(History, MissingFolderKeepsMemoryOnly) {
  TempDir dir;
  auto store = load_history_file(dir.path() / "no" / "such" / "history.jsonl");
  EXPECT_FALSE(history_writes_file(*store));
  history_append(*store, entry("kept"));
  EXPECT_EQ(history_search(*store, std::nullopt, "", 10).size(), 1u);
}

TEST(History, Search) {
  HistoryStore store;
  history_append(store, entry("select 1", "a"));
  history_append(store, entry("UPDATE t SET x = 1", "a"));
  history_append(store, entry("Select name FROM t", "b"));
  history_append(store, entry("SELECT \xC3\x89T\xC3\x89", "b"));
  auto sqls = [](const std::vector<HistoryEntry>& v) {
    std::vector<std::string> out;
    for (const auto& e : v) out.push_back(e.sql);
    return out;
  };
  EXPECT_EQ(
      sqls(history_search(store, std::nullopt, "SELECT", 10)),
      (std::vector<std::string>{"SELECT \xC3\x89T\xC3\x89", "Select name FROM t", "select 1"}));
  EXPECT_EQ(sqls(history_search(store, std::string_view("a"), "select", 10)),
            (std::vector<std::string>{"select 1"}));
  EXPECT_EQ(sqls(history_search(store, std::nullopt, "", 2)),
            (std::vector<std::string>{"SELECT \xC3\x89T\xC3\x89", "Select name FROM t"}));
  EXPECT_EQ(sqls(history_search(store, std::nullopt, "\xC3\xA9t\xC3\xA9", 10)),
            (std::vector<std::string>{"SELECT \xC3\x89T\xC3\x89"}));
  EXPECT_TRUE(history_search(store, std::string_view("zzz"), "", 10).empty());
}

TEST(History, EntryNew) {
  ConnectionConfig c;
  c.id = "id-1";
  c.name = "Prod";
  auto e = history_entry_new(c, "db", "select 1",
                             std::chrono::milliseconds(1500) + std::chrono::microseconds(250), 5,
                             std::nullopt, std::nullopt, "editor");
  EXPECT_EQ(e.connection_id, "id-1");
  EXPECT_EQ(e.connection, "Prod");
  EXPECT_DOUBLE_EQ(e.ms, 1500.25);
  EXPECT_TRUE(std::regex_match(e.at, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"))) << e.at;
  EXPECT_EQ(e.rows, 5u);
  EXPECT_EQ(e.origin, "editor");
}

// The "ms" figure is the JSON writer's shortest text of the entry's double,
// whichever road writes it: durations as entries make them, and figures no
// whole number of nanoseconds gives.
TEST(History, MsFigureIsTheShortestText) {
  auto text = [](double ms) {
    char out[json::kFloatTextRoom];
    return std::string(out, history_ms_to(out, ms));
  };
  auto general = [](double ms) {
    char out[json::kFloatTextRoom];
    return std::string(out, json::format_f64_to(out, ms));
  };
  auto of_ns = [](int64_t ns) {
    ConnectionConfig c;
    return history_entry_new(c, "", "", std::chrono::nanoseconds(ns), std::nullopt, std::nullopt,
                             std::nullopt, "editor")
        .ms;
  };
  const struct {
    double ms;
    const char* want;
  } table[] = {
      {0, "0.0"},
      {1e-6, "1e-6"},
      {9e-6, "9e-6"},
      {1e-5, "0.00001"},
      {0.156873, "0.156873"},
      {1.0, "1.0"},
      {1500.25, "1500.25"},
      {999999.999999, "999999.999999"},
      {99999999.999999, "99999999.999999"},
      {1e8, "100000000.0"},
      {123456789012.345678, "123456789012.34567"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1.0 / 3.0, "0.3333333333333333"},
      {2.5e-7, "2.5e-7"},
      {1e16, "1e+16"},
      {-0.5, "-0.5"},
      {std::nan(""), "null"},
  };
  for (const auto& c : table) {
    EXPECT_EQ(text(c.ms), c.want) << c.want;
    EXPECT_EQ(text(c.ms), general(c.ms)) << c.want;
  }
  // Every scale of nanoseconds, with digits of every kind in every place.
  uint64_t x = 88172645463325252ull;
  for (int i = 0; i < 200000; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    const int64_t ns = static_cast<int64_t>(x % (uint64_t{1} << (i % 50 + 4)));
    ASSERT_EQ(text(of_ns(ns)), general(of_ns(ns))) << ns;
    const double exact = static_cast<double>(ns) / 1e6;
    ASSERT_EQ(text(exact), general(exact)) << ns;
  }
  // Any double of the range the short roads take, and its neighbours, at
  // every scale: not only those a duration gives.
  for (int i = 0; i < 200000; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    const double scale = std::pow(10.0, static_cast<double>(i % 15) - 6);
    const double v = static_cast<double>(x >> 11) / static_cast<double>(uint64_t{1} << 53) * scale;
    for (double d : {v, std::nextafter(v, 0.0), std::nextafter(v, 1e9), std::round(v)}) {
      ASSERT_EQ(text(d), general(d)) << std::hexfloat << d;
    }
  }
  for (double edge : {1e-5, std::nextafter(1e-5, 0.0), std::nextafter(1e8, 0.0), 1e8, 0.5, 7.0}) {
    EXPECT_EQ(text(edge), general(edge)) << std::hexfloat << edge;
  }
}

// Sets TZ for the test's life and restores it after.
class Zone {
 public:
  explicit Zone(const char* tz) {
    if (const char* v = std::getenv("TZ")) saved_ = v;
    set(tz);
  }
  ~Zone() {
    if (saved_) {
      set(saved_->c_str());
    } else {
      unsetenv("TZ");
      tzset();
    }
  }
  static void set(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

TEST(History, LocalTimeAcrossZoneChanges) {
  Zone zone("Europe/Berlin");
  // Summer time starts at 01:00 UTC and ends at 01:00 UTC (2026-03-29 and
  // 2026-10-25): second by second, each asked twice.
  const std::time_t spring = 1774746000, autumn = 1792890000;
  const std::vector<std::pair<std::time_t, std::string>> cases = {
      {spring - 1, "2026-03-29 01:59:59"}, {spring, "2026-03-29 03:00:00"},
      {spring + 1, "2026-03-29 03:00:01"}, {autumn - 1, "2026-10-25 02:59:59"},
      {autumn, "2026-10-25 02:00:00"},     {autumn + 1, "2026-10-25 02:00:01"},
  };
  for (const auto& [when, text] : cases) {
    EXPECT_EQ(history_local_time(when), text) << when;
    EXPECT_EQ(history_local_time(when), text) << when;
  }
  // A zone set within the same second is followed at once.
  EXPECT_EQ(history_local_time(spring), "2026-03-29 03:00:00");
  Zone::set("UTC");
  EXPECT_EQ(history_local_time(spring), "2026-03-29 01:00:00");
  Zone::set("America/New_York");
  EXPECT_EQ(history_local_time(spring), "2026-03-28 21:00:00");
  // Entries made now carry the zone's time of now.
  const std::time_t before = std::time(nullptr);
  const HistoryEntry e =
      history_entry_new(ConnectionConfig{}, "db", "select 1", std::chrono::milliseconds(1), 1, 0,
                        std::nullopt, "editor");
  const std::time_t after = std::time(nullptr);
  EXPECT_TRUE(e.at == history_local_time(before) || e.at == history_local_time(after)) << e.at;
}

TEST(History, PasswordsAreNeverKept) {
  TempDataDir data;
  auto store = load_history();
  HistoryEntry e = entry("ALTER USER 'app'@'%' IDENTIFIED BY 'Sup3r-Secret!'");
  e.error = "1064 (42000): near 'Sup3r-Secret!'' at line 1";
  history_append(*store, e);
  std::string file = read_file(data.data_dir() / "history.jsonl");
  EXPECT_EQ(file.find("Sup3r"), std::string::npos) << file;
  EXPECT_NE(file.find("IDENTIFIED BY '***'"), std::string::npos) << file;
  const auto kept = history_entries(*store);
  EXPECT_EQ(kept.back().sql, "ALTER USER 'app'@'%' IDENTIFIED BY '***'");
  EXPECT_EQ(kept.back().error, "1064 (42000): near '***'' at line 1");

  // An older file that still holds a secret is scrubbed on loading.
  TempDir dir;
  write_file(dir.path() / "history.jsonl",
             history_line(entry("CREATE ROLE r WITH LOGIN PASSWORD 'old-secret'")));
  auto loaded = load_history_file(dir.path() / "history.jsonl");
  EXPECT_EQ(history_entries(*loaded).front().sql, "CREATE ROLE r WITH LOGIN PASSWORD '***'");
}

TEST(ScrubSecrets, Table) {
  struct Case {
    std::string sql, scrubbed;
  };
  const std::vector<Case> cases = {
      {"ALTER USER 'bob'@'%' IDENTIFIED BY 'p@ss'", "ALTER USER 'bob'@'%' IDENTIFIED BY '***'"},
      {"create user bob identified by \"p\"", "create user bob identified by '***'"},
      {"CREATE USER a IDENTIFIED BY 'x', b IDENTIFIED BY 'y'",
       "CREATE USER a IDENTIFIED BY '***', b IDENTIFIED BY '***'"},
      {"ALTER USER u IDENTIFIED WITH caching_sha2_password BY 'new' REPLACE 'old'",
       "ALTER USER u IDENTIFIED WITH caching_sha2_password BY '***' REPLACE '***'"},
      {"CREATE USER u IDENTIFIED WITH mysql_native_password AS '*2470C0C06DEE42FD'",
       "CREATE USER u IDENTIFIED WITH mysql_native_password AS '***'"},
      {"CREATE USER u IDENTIFIED BY PASSWORD '*2470C0C0'",
       "CREATE USER u IDENTIFIED BY PASSWORD '***'"},
      {"CREATE USER u IDENTIFIED VIA ed25519 USING PASSWORD('s3')",
       "CREATE USER u IDENTIFIED VIA ed25519 USING PASSWORD('***')"},
      {"GRANT ALL ON *.* TO u@localhost IDENTIFIED BY 'x'",
       "GRANT ALL ON *.* TO u@localhost IDENTIFIED BY '***'"},
      {"SET PASSWORD FOR 'bob'@'localhost' = PASSWORD('x')",
       "SET PASSWORD FOR 'bob'@'localhost' = PASSWORD('***')"},
      {"SET PASSWORD = 'x'", "SET PASSWORD = '***'"},
      {"ALTER ROLE app WITH ENCRYPTED PASSWORD 'x' VALID UNTIL '2030-01-01'",
       "ALTER ROLE app WITH ENCRYPTED PASSWORD '***' VALID UNTIL '2030-01-01'"},
      {"ALTER ROLE app PASSWORD $pw$it's$pw$", "ALTER ROLE app PASSWORD '***'"},
      {"ALTER ROLE app PASSWORD E'a\\'b'", "ALTER ROLE app PASSWORD E'***'"},
      {"ALTER ROLE app PASSWORD NULL", "ALTER ROLE app PASSWORD NULL"},
      {"CREATE LOGIN app WITH PASSWORD = N'Str0ng!', CHECK_POLICY = OFF",
       "CREATE LOGIN app WITH PASSWORD = N'***', CHECK_POLICY = OFF"},
      {"ALTER LOGIN app WITH PASSWORD = 'n' OLD_PASSWORD = 'o'",
       "ALTER LOGIN app WITH PASSWORD = '***' OLD_PASSWORD = '***'"},
      {"CREATE LOGIN app WITH PASSWORD = 0x0200A1B2 HASHED",
       "CREATE LOGIN app WITH PASSWORD = '***' HASHED"},
      {"CREATE MASTER KEY ENCRYPTION BY PASSWORD = 'k'",
       "CREATE MASTER KEY ENCRYPTION BY PASSWORD = '***'"},
      {"CREATE CREDENTIAL c WITH IDENTITY = 'u', SECRET = 's'",
       "CREATE CREDENTIAL c WITH IDENTITY = 'u', SECRET = '***'"},
      {"CHANGE MASTER TO MASTER_USER='r', MASTER_PASSWORD='x'",
       "CHANGE MASTER TO MASTER_USER='r', MASTER_PASSWORD='***'"},
      {"CREATE USER MAPPING FOR u SERVER s OPTIONS (user 'r', password 'x')",
       "CREATE USER MAPPING FOR u SERVER s OPTIONS (user 'r', password '***')"},
      // A backslash read either way never uncovers the secret.
      {"ALTER USER u IDENTIFIED BY 'a\\' and more'", "ALTER USER u IDENTIFIED BY '***'"},
      {"ALTER USER u IDENTIFIED BY 'it''s'", "ALTER USER u IDENTIFIED BY '***'"},
      {"ALTER USER u IDENTIFIED BY 'unterminated", "ALTER USER u IDENTIFIED BY '***'"},
      {"ALTER USER u IDENTIFIED BY /* note */ 'x'", "ALTER USER u IDENTIFIED BY /* note */ '***'"},
      // Nothing else changes.
      {"select 'password', \"password\" from t -- identified by 'x'",
       "select 'password', \"password\" from t -- identified by 'x'"},
      {"INSERT INTO users (name, password) VALUES ('bob', 'h')",
       "INSERT INTO users (name, password) VALUES ('bob', 'h')"},
      {"SELECT * FROM t ORDER BY 'a'", "SELECT * FROM t ORDER BY 'a'"},
      {"ALTER USER u PASSWORD EXPIRE INTERVAL 90 DAY",
       "ALTER USER u PASSWORD EXPIRE INTERVAL 90 DAY"},
      {"ALTER USER u IDENTIFIED BY 'x'; SELECT 'y' AS z",
       "ALTER USER u IDENTIFIED BY '***'; SELECT 'y' AS z"},
  };
  for (const Case& c : cases) EXPECT_EQ(scrub_secrets(c.sql), c.scrubbed) << c.sql;
}

// A connection URL in a string literal loses its password and keeps the
// rest; only the named database schemes count, and a URL without a
// password, or outside a literal, stays as it is.
TEST(ScrubSecrets, ConnectionUrlsInLiterals) {
  struct Case {
    std::string sql, scrubbed;
  };
  const std::vector<Case> cases = {
      {"SELECT 'mysql://u:secret@h/db'", "SELECT 'mysql://u:***@h/db'"},
      {"SELECT 'postgres://u:secret@h:5432/db?sslmode=require'",
       "SELECT 'postgres://u:***@h:5432/db?sslmode=require'"},
      {"SELECT 'postgresql://u:secret@h/db'", "SELECT 'postgresql://u:***@h/db'"},
      {"SELECT 'sqlserver://sa:secret@h:1433'", "SELECT 'sqlserver://sa:***@h:1433'"},
      {"SELECT \"MySQL://u:secret@h\"", "SELECT \"MySQL://u:***@h\""},
      {"SELECT 'jdbc:mysql://u:secret@h/db'", "SELECT 'jdbc:mysql://u:***@h/db'"},
      // The authority's last '@' ends the password; a ':' in it stays inside.
      {"SELECT 'mysql://u:se@c:ret@h/db'", "SELECT 'mysql://u:***@h/db'"},
      {"SELECT 'mysql://u:it''s@h'", "SELECT 'mysql://u:***@h'"},
      {"SELECT 'mysql://u:a\\'b@h'", "SELECT 'mysql://u:***@h'"},
      {"SELECT 'mysql://:secret@h'", "SELECT 'mysql://:***@h'"},
      {"INSERT INTO c VALUES ('x', 'see mysql://u:p1@h and postgres://v:p2@k/db')",
       "INSERT INTO c VALUES ('x', 'see mysql://u:***@h and postgres://v:***@k/db')"},
      {"SELECT $$postgres://u:secret@h/db$$", "SELECT $$postgres://u:***@h/db$$"},
      {"SELECT dblink_connect('postgresql://u:secret@h/db')",
       "SELECT dblink_connect('postgresql://u:***@h/db')"},
      // A URL inside a statement that a literal quotes.
      {"EXECUTE 'SELECT ''mysql://u:secret@h'''", "EXECUTE 'SELECT ''mysql://u:***@h'''"},
      // A literal that is a password already goes whole.
      {"ALTER USER u IDENTIFIED BY 'mysql://u:secret@h'", "ALTER USER u IDENTIFIED BY '***'"},
      // Nothing else changes.
      {"SELECT 'mysql://u@h/db'", "SELECT 'mysql://u@h/db'"},
      {"SELECT 'mysql://h/db?user=a@b:c'", "SELECT 'mysql://h/db?user=a@b:c'"},
      {"SELECT 'https://u:secret@h/'", "SELECT 'https://u:secret@h/'"},
      {"SELECT 'mymysql://u:secret@h'", "SELECT 'mymysql://u:secret@h'"},
      {"SELECT 1 -- mysql://u:secret@h", "SELECT 1 -- mysql://u:secret@h"},
      {"SELECT 'mysql://u:@h'", "SELECT 'mysql://u:@h'"},
  };
  for (const Case& c : cases) EXPECT_EQ(scrub_secrets(c.sql), c.scrubbed) << c.sql;

  // The error that repeats the URL loses the password there too.
  HistoryEntry e = entry("SELECT dblink_connect('postgres://app:Hunter2x@db/x')");
  e.error = "ERROR (08001): could not connect: postgres://app:Hunter2x@db/x";
  scrub_history_entry(e);
  EXPECT_EQ(e.sql, "SELECT dblink_connect('postgres://app:***@db/x')");
  EXPECT_EQ(*e.error, "ERROR (08001): could not connect: postgres://app:***@db/x");
}

// Connection settings in a literal, as a keyword list or a URL's query, lose
// their password whole and keep the rest; so does the server's error that
// repeats them.
TEST(ScrubSecrets, ConnectionSettingsInLiterals) {
  struct Case {
    std::string sql, scrubbed;
  };
  const std::vector<Case> cases = {
      {"SELECT 'host=h user=u password=sekrit'", "SELECT 'host=h user=u password=***'"},
      {"SELECT 'host=h;user=u;password=sekrit;port=3306'",
       "SELECT 'host=h;user=u;password=***;port=3306'"},
      {"SELECT 'postgresql://h/db?user=u&password=sekrit'",
       "SELECT 'postgresql://h/db?user=u&password=***'"},
      {"SELECT 'postgresql://h/db?password=sekrit&sslmode=require'",
       "SELECT 'postgresql://h/db?password=***&sslmode=require'"},
      {"SELECT dblink_connect('dbname=x password=sekrit')",
       "SELECT dblink_connect('dbname=x password=***')"},
      {"SELECT dblink_connect('c1', 'dbname=x PASSWORD = sekrit host=h')",
       "SELECT dblink_connect('c1', 'dbname=x PASSWORD = *** host=h')"},
      // A quoted value goes whole, its quotes kept.
      {"SELECT dblink_connect('dbname=x password=''se cret'' host=h')",
       "SELECT dblink_connect('dbname=x password=''***'' host=h')"},
      {"SELECT 'password=sekrit'", "SELECT 'password=***'"},
      // Inside a statement that a literal quotes.
      {"EXECUTE 'SELECT dblink_connect(''dbname=x password=sekrit'')'",
       "EXECUTE 'SELECT dblink_connect(''dbname=x password=***'')'"},
      // Nothing else changes.
      {"SELECT 'old_password=x'", "SELECT 'old_password=x'"},
      {"SELECT 'password='", "SELECT 'password='"},
      {"SELECT 1 -- password=sekrit", "SELECT 1 -- password=sekrit"},
  };
  for (const Case& c : cases) EXPECT_EQ(scrub_secrets(c.sql), c.scrubbed) << c.sql;

  HistoryEntry e = entry("SELECT dblink_connect('dbname=x user=app password=Hunter2x')");
  e.error = "ERROR (08001): could not connect with \"dbname=x user=app password=Hunter2x\"";
  scrub_history_entry(e);
  EXPECT_EQ(e.sql, "SELECT dblink_connect('dbname=x user=app password=***')");
  EXPECT_EQ(*e.error, "ERROR (08001): could not connect with \"dbname=x user=app password=***\"");
}

// The server's error about a statement, as the messages keep it: the
// statement's secrets go where the error repeats them, and an error about a
// statement without one is left as it is.
TEST(ScrubSecrets, AnErrorLosesTheSecretsOfItsStatement) {
  struct Case {
    std::string sql, error, scrubbed;
  };
  const std::vector<Case> cases = {
      {"SELECT 'host=h user=u password=sekrit'::int",
       "invalid input syntax for type integer: \"host=h user=u password=sekrit\"",
       "invalid input syntax for type integer: \"host=h user=u password=***\""},
      {"SELECT 'postgresql://h/db?user=u&password=sekrit'::int",
       "invalid input syntax for type integer: \"postgresql://h/db?user=u&password=sekrit\"",
       "invalid input syntax for type integer: \"postgresql://h/db?user=u&password=***\""},
      {"CREATE USER u IDENTIFIED BY 'sekrit' x", "near 'sekrit' x' at line 1",
       "near '***' x' at line 1"},
      {"SELECT 'sekrit'::int", "invalid input syntax for type integer: \"sekrit\"",
       "invalid input syntax for type integer: \"sekrit\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scrub_error_of(c.sql, c.error), c.scrubbed) << c.sql;
  }
  EXPECT_EQ(scrub_error_of("SELECT 'password=sekrit'", std::nullopt), std::nullopt);
}

// The forms that hide a secret inside something else: executable comments,
// Unicode-escaped literals, statements quoted inside strings and bodies, and
// the procedures that take passwords by position.
TEST(ScrubSecrets, HiddenForms) {
  struct Case {
    std::string dialect, sql, scrubbed, secret;
  };
  const std::vector<Case> cases = {
      {"mysql", "/*!50700 ALTER USER u IDENTIFIED BY 'hunter22' */",
       "/*!50700 ALTER USER u IDENTIFIED BY '***' */", "hunter22"},
      {"mysql", "CREATE USER u /*!80000 IDENTIFIED BY 'hunter22' */",
       "CREATE USER u /*!80000 IDENTIFIED BY '***' */", "hunter22"},
      {"mariadb", "/*M!100000 CREATE USER u IDENTIFIED BY 'hunter22' */",
       "/*M!100000 CREATE USER u IDENTIFIED BY '***' */", "hunter22"},
      {"mysql", "PREPARE s FROM 'CREATE USER u IDENTIFIED BY \\'hunter22\\''",
       "PREPARE s FROM 'CREATE USER u IDENTIFIED BY ''***'''", "hunter22"},
      {"postgres", "ALTER ROLE r PASSWORD U&'hun\\0074er22'", "ALTER ROLE r PASSWORD U&'***'",
       "hun\\0074er22"},
      {"postgres", "alter role r password u&'hunter22' UESCAPE '!'",
       "alter role r password u&'***' UESCAPE '!'", "hunter22"},
      {"postgres", "DO $$ BEGIN EXECUTE 'ALTER ROLE r PASSWORD ''hunter22'''; END $$",
       "DO $$ BEGIN EXECUTE 'ALTER ROLE r PASSWORD ''***'''; END $$", "hunter22"},
      {"postgres", "DO $body$ BEGIN ALTER ROLE r PASSWORD 'hunter22'; END $body$",
       "DO $body$ BEGIN ALTER ROLE r PASSWORD '***'; END $body$", "hunter22"},
      {"postgres", "SELECT dblink_exec('CREATE ROLE x LOGIN PASSWORD ''hunter22''')",
       "SELECT dblink_exec('CREATE ROLE x LOGIN PASSWORD ''***''')", "hunter22"},
      {"mssql", "EXEC sp_addlogin 'app', 'hunter22', 'shop'",
       "EXEC sp_addlogin 'app', '***', 'shop'", "hunter22"},
      {"mssql", "EXEC sp_addlogin @loginame = 'app', @passwd = N'hunter22'",
       "EXEC sp_addlogin @loginame = 'app', @passwd = N'***'", "hunter22"},
      {"mssql", "EXEC [dbo].[sp_password] 'oldone12', 'hunter22', 'app'",
       "EXEC [dbo].[sp_password] '***', '***', 'app'", "hunter22"},
      {"mssql", "EXEC sp_password @old = NULL, @new = 'hunter22', @loginame = 'app'",
       "EXEC sp_password @old = NULL, @new = '***', @loginame = 'app'", "hunter22"},
      {"mssql",
       "EXEC sp_addlinkedsrvlogin @rmtsrvname = 'S', @useself = 'false', @rmtuser = 'r', "
       "@rmtpassword = 'hunter22'",
       "EXEC sp_addlinkedsrvlogin @rmtsrvname = 'S', @useself = 'false', @rmtuser = 'r', "
       "@rmtpassword = '***'",
       "hunter22"},
      {"mssql", "EXEC sp_addlinkedsrvlogin 'S', 'false', NULL, 'r', 'hunter22'",
       "EXEC sp_addlinkedsrvlogin 'S', 'false', NULL, 'r', '***'", "hunter22"},
      {"mssql", "EXEC sp_adduser @password = 'hunter22'", "EXEC sp_adduser @password = '***'",
       "hunter22"},
      {"mssql", "EXECUTE('CREATE LOGIN a WITH PASSWORD = ''hunter22''')",
       "EXECUTE('CREATE LOGIN a WITH PASSWORD = ''***''')", "hunter22"},
  };
  TempDir dir;
  auto path = dir.path() / "history.jsonl";
  {
    auto store = load_history_file(path);
    for (const Case& c : cases) {
      EXPECT_EQ(scrub_secrets(c.sql), c.scrubbed) << c.dialect << ": " << c.sql;
      HistoryEntry e = entry(c.sql);
      e.error = "You have an error near '" + c.sql.substr(c.sql.size() / 3) + "' at line 1";
      history_append(*store, e);
    }
  }
  std::string text = read_file(path);
  for (const Case& c : cases) EXPECT_EQ(text.find(c.secret), std::string::npos) << c.sql;
  for (const auto& e : history_entries(*load_history_file(path))) {
    EXPECT_EQ(e.error->find("hunter22"), std::string::npos) << *e.error;
  }
}

// The error beside the statement loses the secret however the server's echo
// repeats it: whole, short, or cut after its first characters.
TEST(ScrubSecrets, ErrorTextLosesTheSecret) {
  const std::string long_secret(120, 'k');
  struct Case {
    std::string sql, error, secret;
  };
  const std::vector<Case> cases = {
      {"ALTER USER u IDENTIFIED BY 'abc' x", "near 'abc' x' at line 1", "abc"},
      {"ALTER USER u IDENTIFIED BY 'abc' x", "syntax error at 'IDENTIFIED BY 'abc''", "abc"},
      // An echo cut at 80 characters ends inside the secret.
      {"ALTER USER u IDENTIFIED BY '" + long_secret + "' x",
       "near 'IDENTIFIED BY '" + long_secret.substr(0, 64) + "' at line 1", long_secret},
      {"ALTER USER u IDENTIFIED BY 'Zq9" + long_secret + "' x",
       "near 'Zq9" + long_secret.substr(0, 70) + "' at line 1", "Zq9" + long_secret},
      {"ALTER USER u IDENTIFIED BY 'Zq9" + long_secret + "' x",
       "... BY 'Zq9" + long_secret.substr(0, 30), "Zq9" + long_secret},
  };
  for (const Case& c : cases) {
    HistoryEntry e = entry(c.sql);
    e.error = c.error;
    scrub_history_entry(e);
    EXPECT_EQ(e.sql.find(c.secret), std::string::npos);
    // Not even the echo's first three characters of the secret remain.
    EXPECT_EQ(e.error->find(c.secret.substr(0, 3)), std::string::npos) << *e.error;
    EXPECT_NE(e.error->find("***"), std::string::npos) << *e.error;
  }
  // A short secret leaves the words that merely hold its letters alone.
  HistoryEntry e = entry("ALTER USER u IDENTIFIED BY 'ab' x");
  e.error = "near 'ab' x': table absent";
  scrub_history_entry(e);
  EXPECT_EQ(*e.error, "near '***' x': table absent");
}

// A line cut by a crash stays alone: the next entry starts its own line, and
// an existing file is made the owner's alone.
TEST(History, CutLastLineAndFileMode) {
  TempDir dir;
  auto path = dir.path() / "history.jsonl";
  std::string good = history_line(entry("first"));
  write_file(path, good + "{\"at\":\"2024-05-01 14:");
  std::filesystem::permissions(path, std::filesystem::perms(0644));
  {
    auto store = load_history_file(path);
    history_append(*store, entry("second"));
  }
  auto perms = std::filesystem::status(path).permissions();
  EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms(0600));
  auto entries = history_entries(*load_history_file(path));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].sql, "first");
  EXPECT_EQ(entries[1].sql, "second");
}

// A FIFO in place of the history neither hangs the start nor takes entries.
TEST(History, FifoInPlaceOfTheFile) {
  TempDir dir;
  auto path = dir.path() / "history.jsonl";
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  auto store = load_history_file(path);
  EXPECT_FALSE(history_writes_file(*store));
  history_append(*store, entry("kept in memory"));
  EXPECT_EQ(history_entries(*store).size(), 1u);
}

namespace {

// Written from the kept texts, the dump's lines are the copies' own, in
// the same order.
TEST(History, TheDumpHoldsTheKeptEntriesInOrder) {
  quarn::core::HistoryStore store;
  quarn::core::ConnectionConfig c;
  c.id = "id";
  c.name = "name";
  for (int i = 0; i < 3; ++i) {
    quarn::core::history_append(
        store, quarn::core::history_entry_new(c, "db", "SELECT " + std::to_string(i),
                                              std::chrono::milliseconds(1), 1, 0, {}, "editor"));
  }
  // A statement with a secret is scrubbed unless the caller read it clean.
  quarn::core::history_append(
      store, quarn::core::history_entry_new(c, "db", "ALTER USER u PASSWORD 'pw'",
                                            std::chrono::milliseconds(1), {}, 0, {}, "editor"));
  std::string lines;
  quarn::core::history_lines_append(store, lines, "", "\n");
  std::string copies;
  for (const auto& e : quarn::core::history_entries(store)) copies += quarn::core::history_line(e);
  EXPECT_EQ(lines, copies);
  const auto entries = quarn::core::history_entries(store);
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[2].sql, "SELECT 2");
  EXPECT_EQ(entries[3].sql, "ALTER USER u PASSWORD '***'");
  EXPECT_LT(lines.find("SELECT 2"), lines.find("ALTER USER u PASSWORD '***'"));
  EXPECT_EQ(lines.find("'pw'"), std::string::npos);
}

// The dump written from the kept texts is, line for line, what the entry's
// own writer gives, whichever text needs an escape and however the entries'
// sources alternate.
TEST(History, LinesFromTheKeptTextsAreTheEntriesLines) {
  quarn::core::HistoryStore store;
  quarn::core::ConnectionConfig plain, quoted;
  plain.id = "id-1";
  plain.name = "Local";
  quoted.id = "id-2";
  quoted.name = "Say \"hi\"\tthere";
  struct Case {
    const quarn::core::ConnectionConfig* config;
    std::string database, sql;
    std::optional<uint64_t> rows, affected;
    std::optional<std::string> error;
    std::string origin;
  };
  const std::vector<Case> cases = {
      {&plain, "db", "SELECT 1", 1, 0, std::nullopt, "editor"},
      {&plain, "db", "SELECT 'a\\b'", 1, 0, std::nullopt, "editor"},
      {&plain, "db", "SELECT \"x\"\nFROM t", std::nullopt, std::nullopt, "bad\x01 thing", "grid"},
      {&quoted, "db", "SELECT 2", 1, 0, std::nullopt, "editor"},
      {&quoted, "d\"b", "SELECT 3", 1, 0, "plain error", "editor"},
      {&plain, "db", "UPDATE t SET a = 1", std::nullopt, 7, std::nullopt, "editor"},
      {&plain, "db", "", 0, 0, "", "editor"},
      {&plain, "db", "SELECT 'caf\xc3\xa9'", 1, 0, std::nullopt, "editor"},
  };
  for (const Case& c : cases) {
    quarn::core::history_append(
        store, quarn::core::history_entry_new(*c.config, c.database, c.sql,
                                              std::chrono::microseconds(1234), c.rows, c.affected,
                                              c.error, c.origin));
  }
  std::string expected;
  for (const quarn::core::HistoryEntry& e : quarn::core::history_entries(store)) {
    std::string line = quarn::core::history_line(e);
    line.pop_back();
    expected += "<" + line + ">\n";
  }
  std::string got = "kept";
  quarn::core::history_lines_append(store, got, "<", ">\n");
  EXPECT_EQ(got, "kept" + expected);
  EXPECT_EQ(std::count(got.begin(), got.end(), '\n'), static_cast<long>(cases.size()));
}

}  // namespace

TEST(ScrubSecrets, MayHoldSecretFindsEachWordAtEveryPlace) {
  const std::vector<std::string> words = {"password", "PASSWD",      "mysql://",    "Identified",
                                          "sEcReT",   "sp_addlogin", "postgres://", "sqlserver://"};
  for (const std::string& w : words) {
    for (size_t before = 0; before <= 17; ++before) {
      for (size_t after : {0, 1, 7, 9}) {
        // Letters that start other words stand around it, and plain filler.
        const std::string text = std::string(before, before % 2 ? 'x' : 'P') + w +
                                 std::string(after, after % 2 ? 'm' : '1');
        EXPECT_TRUE(may_hold_secret(text)) << text;
      }
    }
  }
  for (size_t n = 0; n <= 20; ++n) {
    EXPECT_FALSE(may_hold_secret(std::string(n, 'x'))) << n;
    EXPECT_FALSE(may_hold_secret(std::string(n, 's'))) << n;
  }
  for (const char* near : {"passw0rd", "identifie", "mysql:/", "secre", "sqlserver:/", "PASSW"}) {
    EXPECT_FALSE(may_hold_secret(std::string("INSERT INTO t VALUES ('") + near + "')")) << near;
  }
}
