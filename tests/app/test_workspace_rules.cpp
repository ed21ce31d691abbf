// The workspace's small rules as tables: modal inputs, the inspector's key
// and target, JSON display, selection sets, palette sizes and ranking, text
// size steps, the development hooks' values and Refresh's read check.
#include <gtest/gtest.h>

#include <limits>

#include "core/backup/shell.h"
#include "src/backup/source.h"
#include "src/shell/table_text.h"
#include "src/shell/workspace.h"
#include "src/view_api/rules.h"

namespace {

using namespace quarn::app;
namespace core = quarn::core;

// Commas and underscores are dropped wherever a count has them, blanks are trimmed at the ends
// only (" 42 " is 42, "1 000" is refused), and a leading plus is allowed. Blank text falls back to
// 1000000, while a lone sign is refused. The last two cases sit on the edge of uint64_t: its
// largest value passes, and one more gives none instead of wrapping round.
TEST(WorkspaceRules, BenchmarkRowsText) {
  // Text that is no count is refused (none), never silently a million rows.
  const struct {
    const char* text;
    std::optional<uint64_t> rows;
  } cases[] = {
      {"2,000_000", 2000000},
      {"250_000", 250000},
      {"1,000,000", 1000000},
      {"+1000000", 1000000},
      {"", 1000000},
      {"  ", 1000000},
      {" 42 ", 42},
      {"+5", 5},
      {"abc", std::nullopt},
      {"2k", std::nullopt},
      {"12a", std::nullopt},
      {"-3", std::nullopt},
      {"-5", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"1 000", std::nullopt},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(bench_rows_from_text(c.text), c.rows) << c.text;
}

// A newline ends a line rather than starting another, so "a\n" is one line and not two. Blank
// lines in the middle are kept, and the result has at least one entry even for empty text.
TEST(WorkspaceRules, MessageLines) {
  using V = std::vector<std::string>;
  EXPECT_EQ(message_lines("a\nb\nc"), (V{"a", "b", "c"}));
  EXPECT_EQ(message_lines("a\n"), (V{"a"}));
  EXPECT_EQ(message_lines("a\r\nb\n"), (V{"a", "b"}));
  // The last carriage return has no newline after it and is still dropped, so "b\r" comes out as
  // "b".
  EXPECT_EQ(message_lines("a\r\n\r\nb\r"), (V{"a", "", "b"}));
  EXPECT_EQ(message_lines("\n"), (V{""}));
  EXPECT_EQ(message_lines("a\n\nb"), (V{"a", "", "b"}));
  EXPECT_EQ(message_lines(""), (V{""}));
}

TEST(WorkspaceRules, BenchmarkResultsTexts) {
  core::BenchResult r;
  r.at = "2026-12-27 01:02:03";
  r.table = "shop.orders";
  r.rows = 1234567;
  // A single column makes the summary say "1 col", next to the plural "rows".
  r.cols = 1;
  r.first_row_ms = 41.6;
  r.fetch_ms = 1234.5;  // an exact half goes to the even neighbour
  r.scroll_fps_avg = 59.95;
  r.frame_p50_ms = 8.333;
  r.frame_p95_ms = 16.675;
  r.dropped_frames = 3;
  // Another exact half, but here the even neighbour lies above: 211.5 shows as 212, whereas 1234.5
  // goes down to 1234.
  r.rss_mb = 211.5;
  EXPECT_EQ(bench_summary(r),
            "shop.orders · 1,234,567 rows × 1 col · app qt · 2026-12-27 01:02:03");
  // The vectors are compared element by element, so the order of the tiles is checked as well as
  // their texts.
  const std::vector<std::pair<std::string, std::string>> want = {
      {"First row", "42 ms"},   {"Fetch", "1234 ms"},      {"Scroll FPS", "60.0"},
      {"Frame p50", "8.33 ms"}, {"Frame p95", "16.68 ms"}, {"Dropped", "3"},
      {"RSS", "212 MB"},
  };
  EXPECT_EQ(bench_tiles(r), want);
}

// Blanks at the ends are cut and those inside stay. A title with nothing left gives no value
// rather than an empty string, so a caller can tell it from a real title.
TEST(WorkspaceRules, RenameTitle) {
  EXPECT_EQ(renamed_title("  x  "), "x");
  EXPECT_EQ(renamed_title("Orders by day"), "Orders by day");
  EXPECT_EQ(renamed_title("    "), std::nullopt);
  EXPECT_EQ(renamed_title(""), std::nullopt);
}

TEST(WorkspaceRules, InspectorKeyAndTarget) {
  // The key is row * 10000 + column: 12 * 10000 + 3 = 120003.
  EXPECT_EQ(inspector_key(12, 3), 120003u);
  // The source holds the grid's id, the row and the column. The calls below pass the id of the
  // grid now shown and its column count, so column 3 needs a count of at least 4.
  const InspectorSource filled{7, 12, 3};
  // The cell it was filled from, on that grid, while the grid has it.
  EXPECT_EQ(inspector_apply_cell(filled, 7, 5), std::make_pair(uint64_t{12}, size_t{3}));
  // A grid that no longer has the column, another grid, nothing filled.
  EXPECT_EQ(inspector_apply_cell(filled, 7, 3), std::nullopt);
  EXPECT_EQ(inspector_apply_cell(filled, 8, 5), std::nullopt);
  EXPECT_EQ(inspector_apply_cell(std::nullopt, 7, 5), std::nullopt);
  // Column 10000 would alias the next row in the key; the source keeps both.
  EXPECT_EQ(inspector_apply_cell(InspectorSource{7, 1, 10000}, 7, 10001),
            std::make_pair(uint64_t{1}, size_t{10000}));
}

// Text that does not parse comes back unchanged, so there is no failure result to handle. The
// second argument is true for the inspector's display, where only containers are laid out over
// several lines.
TEST(WorkspaceRules, JsonShownPretty) {
  EXPECT_EQ(pretty_json_or_text(R"({"a":1})", false), "{\n  \"a\": 1\n}");
  EXPECT_EQ(pretty_json_or_text("{not json", false), "{not json");
  EXPECT_EQ(pretty_json_or_text("[1,2]", true), "[\n  1,\n  2\n]");
  // The inspector leaves numbers and strings as they are.
  EXPECT_EQ(pretty_json_or_text("42", true), "42");
  EXPECT_EQ(pretty_json_or_text("\"s\"", true), "\"s\"");
  // Members keep their order.
  EXPECT_EQ(pretty_json_or_text(R"({"b":1,"a":2})", true), "{\n  \"b\": 1,\n  \"a\": 2\n}");
}

TEST(WorkspaceRules, SelectionSets) {
  GridSelection s;
  s.active = true;
  // A CellRect is first row, last row, first column, last column, both ends included: rows 2 to 4
  // of column 5.
  s.ranges = {CellRect{2, 4, 5, 5}};
  s.anchor_row = 6;
  s.cursor_row = 3;
  s.anchor_col = 2;
  s.cursor_col = 1;
  // The stored range gives rows 2 to 4 and the live one, from anchor to cursor, gives 3 to 6. Rows
  // 3 and 4 lie in both and are listed once, in ascending order.
  EXPECT_EQ(selected_rows(s), (std::vector<uint64_t>{2, 3, 4, 5, 6}));
  // Columns 3 and 4 lie between the two ranges but in neither, so they are left out.
  EXPECT_EQ(selected_columns(s), (std::vector<uint64_t>{1, 2, 5}));
  // The live range comes last, with its ends put in order although the cursor lies above and to
  // the left of the anchor.
  EXPECT_EQ(selection_ranges(s).back(), (CellRect{3, 6, 1, 2}));
  GridSelection one;
  one.active = true;
  one.anchor_row = 9;
  one.cursor_row = 7;
  EXPECT_EQ(selected_rows(one), (std::vector<uint64_t>{7, 8, 9}));
  // An inactive selection is empty even though its anchor and cursor still hold positions.
  one.active = false;
  EXPECT_TRUE(selection_ranges(one).empty());
  EXPECT_TRUE(selected_rows(one).empty());
  EXPECT_TRUE(selected_columns(one).empty());
}

// Units step by 1024. Plain bytes have no decimal, and 100 KB drops the one that 1.5 KB has. TB is
// the largest unit, so 3000 TB is not carried over into a further one.
TEST(WorkspaceRules, DatabaseSizeText) {
  const struct {
    uint64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0 B"},         {1023, "1023 B"},       {1024, "1.0 KB"},           {1536, "1.5 KB"},
      {102400, "100 KB"}, {5ull << 40, "5.0 TB"}, {3000ull << 40, "3000 TB"}, {1048576, "1.0 MB"},
  };
  for (const auto& c : cases) EXPECT_EQ(database_size_text(c.bytes), c.text) << c.bytes;
}

// A step is 0.1, and the result is held between 0.6 and 2.5.
TEST(WorkspaceRules, TextSizeSteps) {
  EXPECT_FLOAT_EQ(zoom_after(1.0f, 1), 1.1f);
  EXPECT_FLOAT_EQ(zoom_after(2.5f, 1), 2.5f);
  EXPECT_FLOAT_EQ(zoom_after(0.6f, -1), 0.6f);
  // No step at all still rounds to a whole tenth: 1.25 becomes 1.3.
  EXPECT_FLOAT_EQ(zoom_after(1.25f, 0), 1.3f);
}

// The arguments are the width at the start of the drag, the pointer's x then, and its x now. The
// last case moves by 136 - 100 = 36, so 264 becomes 300. The first would reach 1264 and stops at
// 480; the second would fall below zero and stops at 200.
TEST(WorkspaceRules, SidebarDragStaysWithinItsBounds) {
  EXPECT_FLOAT_EQ(sidebar_width_after(264, 100, 1100), 480);
  EXPECT_FLOAT_EQ(sidebar_width_after(264, 1000, 0), 200);
  EXPECT_FLOAT_EQ(sidebar_width_after(264, 100, 136), 300);
}

TEST(WorkspaceRules, DevHookValues) {
  EXPECT_EQ(dev_signed("-3"), -3);
  EXPECT_EQ(dev_signed("+2"), 2);
  EXPECT_EQ(dev_signed("0"), 0);
  EXPECT_EQ(dev_signed("1.5"), std::nullopt);
  // One past the largest int32_t is refused, not wrapped or clamped; the smallest value below
  // still fits.
  EXPECT_EQ(dev_signed("2147483648"), std::nullopt);
  EXPECT_EQ(dev_signed("-2147483648"), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(dev_unsigned("+7"), 7u);
  // Unlike the list entries below, a number is not trimmed: a blank on either side refuses it.
  for (const char* bad : {"1e6", "-1", " 5", "5 ", ""})
    EXPECT_EQ(dev_unsigned(bad), std::nullopt) << bad;
  // Each entry is trimmed, but empty ones stay, so positions in the list keep their meaning. Empty
  // text is therefore one empty entry and not an empty list.
  EXPECT_EQ(dev_list(" a , b,,c "), (std::vector<std::string>{"a", "b", "", "c"}));
  EXPECT_EQ(dev_list(" a , b,,c ,"), (std::vector<std::string>{"a", "b", "", "c", ""}));
  EXPECT_EQ(dev_list(""), (std::vector<std::string>{""}));
  const DottedName two = dev_dotted("a.b.c");
  EXPECT_EQ(two.database, "a");
  EXPECT_EQ(two.table, "b.c");
  EXPECT_EQ(dev_dotted("orders").database, std::nullopt);
}

// A table typed as "database.table": the database is cut at the first dot
// unless quoted; the rest is the table's label, read back to its parts; a
// table's text for a person reads back to the same table.
TEST(WorkspaceRules, TableTypedAsText) {
  using core::Driver;
  using core::TableRef;
  const struct {
    Driver dialect;
    const char* text;
    // Database, schema, table. "cur" is the database passed in as the current one, used when the
    // text names none. MySQL leaves the schema empty; the other two fill in "public" or "dbo".
    TableRef table;
  } cases[] = {
      {Driver::MySQL, "orders", {"cur", "", "orders"}},
      {Driver::MySQL, "shop.orders", {"shop", "", "orders"}},
      {Driver::MySQL, "a.b.c", {"a", "", "b.c"}},
      {Driver::MySQL, "`my.db`.t", {"my.db", "", "t"}},
      {Driver::MySQL, "`my.db`.`x``y.z`", {"my.db", "", "x`y.z"}},
      {Driver::MySQL, "`my.t`", {"cur", "", "my.t"}},
      {Driver::Postgres, "orders", {"cur", "public", "orders"}},
      {Driver::Postgres, "\"my.t\"", {"cur", "public", "my.t"}},
      {Driver::Postgres, "shop.\"my.t\"", {"shop", "public", "my.t"}},
      {Driver::Postgres, "shop.my.t", {"shop", "my", "t"}},
      {Driver::Postgres, "shop.\"Public\".\"a \"\"b\"", {"shop", "Public", "a \"b"}},
      {Driver::Postgres, "\"a.b\".\"x.y\"", {"a.b", "public", "x.y"}},
      {Driver::SqlServer, "appdb.[s.t].[x]]y]", {"appdb", "s.t", "x]y"}},
      {Driver::SqlServer, "items", {"cur", "dbo", "items"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(table_of_typed_text(c.dialect, c.text, "cur"), c.table) << c.text;
    const std::string text = typed_text_of_table(c.dialect, c.table);
    // Reading back with another current database proves that the written text names its database
    // itself: a bare "orders" would come back as a table of "other".
    EXPECT_EQ(table_of_typed_text(c.dialect, text, "other"), c.table) << text;
  }
  // The default schema is left out, and the quotes keep "my.t" from being read as schema "my" and
  // table "t".
  EXPECT_EQ(typed_text_of_table(Driver::Postgres, {"shop", "public", "my.t"}), "shop.\"my.t\"");
  // With no schema level in MySQL, everything after the first dot is the table, so "b.c" needs no
  // quotes.
  EXPECT_EQ(typed_text_of_table(Driver::MySQL, {"a", "", "b.c"}), "a.b.c");
  // Backticks that belong to the name are doubled inside the quoting pair. Written bare, `t` would
  // be read back as the table t.
  EXPECT_EQ(typed_text_of_table(Driver::MySQL, {"my.db", "", "`t`"}), "`my.db`.```t```");
  EXPECT_EQ(typed_text_of_table(Driver::SqlServer, {"a.b", "dbo", "t"}), "[a.b].t");
}

// Case is ignored, and a hyphen, an underscore or a blank between words count as the same.
// "exclusive" is a second name for the full anti join.
TEST(WorkspaceRules, JoinKindNames) {
  EXPECT_EQ(join_kind_by_name("FULL-OUTER"), JoinKind::FullOuter);
  EXPECT_EQ(join_kind_by_name("full_outer"), JoinKind::FullOuter);
  EXPECT_EQ(join_kind_by_name("Left Anti"), JoinKind::LeftAnti);
  EXPECT_EQ(join_kind_by_name("exclusive"), JoinKind::FullAnti);
  EXPECT_EQ(join_kind_by_name("cross"), JoinKind::Cross);
  // Not in the table.
  EXPECT_EQ(join_kind_by_name("left outer"), std::nullopt);
}

// Finite values are clamped to 0.04 to 2.5, so "10" gives 2.5. Not-a-number and the infinities are
// refused instead, although common number parsers accept those words.
TEST(WorkspaceRules, DiagramZoomFromTheEnvironment) {
  EXPECT_FLOAT_EQ(*dev_erd_zoom("10"), 2.5f);
  EXPECT_FLOAT_EQ(*dev_erd_zoom("0"), 0.04f);
  EXPECT_FLOAT_EQ(*dev_erd_zoom("0.5"), 0.5f);
  for (const char* bad : {"abc", "", "nan", "NaN", "inf", "-infinity", " 1", "1x"}) {
    EXPECT_EQ(dev_erd_zoom(bad), std::nullopt) << bad;
  }
}

// One statement that is not a read spoils the whole list. EXPLAIN alone only plans, but EXPLAIN
// ANALYZE runs its statement, and INTO OUTFILE makes a SELECT write a file. An empty list counts
// as no read, which a plain "all of" test would get wrong.
TEST(WorkspaceRules, RefreshRunsOnlyReadsWithoutAsking) {
  const struct {
    std::vector<std::string> statements;
    core::Driver driver;
    bool read;
  } cases[] = {
      {{"SELECT 4242"}, core::Driver::Postgres, true},
      {{"SELECT 1", "SHOW TABLES"}, core::Driver::MySQL, true},
      {{"SELECT 1", "DELETE FROM t"}, core::Driver::MySQL, false},
      {{"DELETE FROM t"}, core::Driver::Postgres, false},
      {{"EXPLAIN SELECT 1"}, core::Driver::Postgres, true},
      {{"EXPLAIN ANALYZE DELETE FROM t"}, core::Driver::Postgres, false},
      {{"EXPLAIN ANALYZE DELETE FROM t"}, core::Driver::MySQL, false},
      {{"SELECT * INTO OUTFILE '/tmp/x' FROM t"}, core::Driver::MySQL, false},
      {{}, core::Driver::MySQL, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(all_statements_read(c.statements, c.driver), c.read)
        << (c.statements.empty() ? "" : c.statements.back());
  }
}

PaletteRow row(std::string label, PaletteTarget::Kind kind) {
  PaletteRow r;
  r.label = std::move(label);
  r.target.kind = kind;
  return r;
}

// The scores fall in tiers: the whole label, its start, the start of a later word, the inside of a
// word, then letters scattered in order. The 11 and 7 taken off are the lengths of the labels, so
// a shorter label wins within its tier.
TEST(WorkspaceRules, PaletteRanking) {
  using K = PaletteTarget::Kind;
  EXPECT_EQ(palette_match_score("orders", "orders"), 1200);
  EXPECT_EQ(palette_match_score("orders_2024", "orders"), 995);
  EXPECT_EQ(palette_match_score("shop_orders", "ord"), 700 - 11);
  EXPECT_EQ(palette_match_score("reorder", "ord"), 500 - 7);
  EXPECT_EQ(palette_match_score("o_r_d", "ord"), 298);
  EXPECT_EQ(palette_match_score("abc", "x"), std::nullopt);
  // Equal labels score 1200 each, so the kind alone decides: 1230 for the command, 1220 for the
  // table, 1200 for the database and 1000 for the history entry.
  const std::vector<PaletteRow> rows = {row("sales", K::Database), row("sales", K::History),
                                        row("sales", K::Command), row("sales", K::Table)};
  // Commands +30, tables +20, databases 0, history −200.
  EXPECT_EQ(palette_shown(rows, "sales"), (std::vector<size_t>{2, 3, 0, 1}));
  // No text: the build order.
  EXPECT_EQ(palette_shown(rows, ""), (std::vector<size_t>{0, 1, 2, 3}));
  // More rows than the cap, to show that the list is cut at 400 even when nothing is typed.
  std::vector<PaletteRow> many(450, row("x", K::Database));
  EXPECT_EQ(palette_shown(many, "").size(), 400u);
}

// The version is the word after "Ver". Output without one gives an empty string, not an optional.
TEST(WorkspaceRules, MysqlShellVersionWord) {
  EXPECT_EQ(quarn::core::version_from_output("mysqlsh   Ver 8.0.36 for Linux on x86_64"), "8.0.36");
  EXPECT_EQ(quarn::core::version_from_output("something else"), "");
}

}  // namespace

namespace {

// The sources are tried in order: held, stored, typed. The flag after the held password says
// whether that session belongs to the chosen connection; when false, the held one is skipped. The
// last flag says that the connection was saved with its password.
TEST(WorkspaceRules, BackupPasswordSources) {
  using quarn::backup::backup_password;
  using quarn::backup::PasswordSources;
  const struct {
    PasswordSources s;
    // None means that a password is still needed, while an empty string is a password ready for
    // use.
    std::optional<std::string> password;
  } cases[] = {
      // The view's own session's password comes first, only for its connection.
      {{"held", true, "stored", "typed", true}, "held"},
      {{"held", false, "stored", "typed", true}, "stored"},
      {{std::nullopt, true, std::nullopt, "typed", true}, "typed"},
      // Saved with its password but none stored, nothing typed: empty.
      {{std::nullopt, false, std::nullopt, "", true}, ""},
      // The same without saving: not ready.
      {{std::nullopt, false, std::nullopt, "", false}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(backup_password(c.s), c.password);
}

}  // namespace
