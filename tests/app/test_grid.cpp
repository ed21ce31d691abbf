// The data grid over fixture outcomes: its record and staged edits, client
// and server sorting, search, rows arriving from another thread, the
// keyboard through the key dispatcher, and pointer presses.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QTest>
#include <QVBoxLayout>
#include <atomic>
#include <thread>

#include "src/grid/data_grid.h"
#include "src/grid/grid_paint.h"
#include "src/theme/ui.h"
#include "src/theme/ui_file.h"
#include "src/view_api/keys.h"

namespace {

using namespace quarn;
using namespace quarn::grid;
using Cells = std::vector<std::optional<std::string>>;

// The source name is set equal to the shown name, so the row changes expected further down can use
// the same names. The type name defaults to TEXT even for an Integer kind, and the length is left
// alone; a test that depends on either must set it, as the TINYINT flag column does.
core::ResultColumn col(std::string name, core::ColumnKind kind, std::string type = "TEXT") {
  core::ResultColumn c;
  c.name = std::move(name);
  c.org_name = c.name;
  c.kind = kind;
  c.type_name = std::move(type);
  return c;
}

// A finished outcome of these columns and rows (row-major cells).
core::OutcomePtr fixture(std::vector<core::ResultColumn> cols, const std::vector<Cells>& rows,
                         bool finish = true) {
  // Taken before cols is moved into the outcome, because the moved-from vector can no longer be
  // relied on for its size.
  const size_t n = cols.size();
  auto o = core::new_outcome_with_columns("SELECT", std::move(cols));
  // The batch knows only its column count and is filled cell by cell with no mark between rows. A
  // row with more or fewer than n cells would therefore shift the cells that follow it into the
  // wrong columns.
  core::CellBatch batch(n);
  for (const auto& r : rows) {
    // A missing optional goes in as NULL and an empty string stays an empty string. The
    // staged-edit tests count a change from one to the other, so the two must not be merged here.
    for (const auto& c : r)
      batch.push_optional(c ? std::optional<std::string_view>(*c) : std::nullopt);
  }
  core::append_outcome_rows(*o, batch);
  // Ending the outcome is what lets a grid stop following it. The filler-thread test builds its
  // outcome without this helper precisely because it needs one that is still open when it is
  // attached.
  if (finish) core::outcome_end(*o, core::OutcomeState::Done);
  return o;
}

// Runs the event loop until `done` holds (or 20 s pass, which fails the caller's check).
template <class F>
bool wait_until(F done) {
  // Sort and search results reach the grid through the event loop, so a plain sleep would not
  // bring them in. The condition is tested before the clock: one that already holds returns true
  // without any event being run, and one still false after 20 s returns false.
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > 20000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QTest::qWait(2);
  }
  return true;
}

// Reads through the grid by display row, not by loaded row. The result therefore reflects the
// sort, the search filter, staged values and inserted rows at the end, and it is shorter than the
// loaded data while a search hides rows.
std::vector<std::optional<std::string>> column_in_display_order(const DataGrid& g, size_t c) {
  std::vector<std::optional<std::string>> out;
  for (uint64_t r = 0; r < g.display_row_count(); ++r) out.push_back(g.cell_value_at(r, c));
  return out;
}

// Fixture for the grid tests. Tests that need geometry, focus or pointer input take a shown grid
// from host(); those that check data alone build a DataGrid directly and never show it. Events
// arrive only after record() has been called for that grid, and count() looks at whatever has
// gathered since events was last cleared.
class Grid : public testing::Test {
 protected:
  void SetUp() override {
    // The UI settings are global and outlive a test, so they are installed afresh before each one,
    // with the font given by name.
    theme::install_ui(theme::startup_ui(
        {}, nullptr, [] { return true; }, "DejaVu Sans Mono"));
    // Actions and bindings are kept outside any widget, so those of the test before are cleared
    // first and the standard bindings are then added to empty tables. Clearing after bind_keys
    // would leave the keyboard tests with no keys.
    keys::clear_app_actions();
    keys::clear_bindings();
    keys::bind_keys();
    keys::install_key_dispatcher();
  }
  // A shown grid in a window of its own, painted once so that its geometry
  // is known.
  std::unique_ptr<QWidget> host(DataGrid*& grid, GridMode mode, int w = 800, int h = 400) {
    // The window owns the grid through Qt's parent link, and the caller owns the window. The
    // pointer handed back in grid is valid only while the returned unique_ptr lives, which is why
    // tests hold it in a variable they otherwise do not read.
    auto window = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(window.get());
    // Without margins the grid fills the window, so w and h are the grid's own size. Tests count
    // on this when they compute positions, such as x 795 for the scrollbar of an 800 px wide grid.
    layout->setContentsMargins(0, 0, 0, 0);
    grid = new DataGrid(mode, window.get());
    layout->addWidget(grid);
    window->resize(w, h);
    window->show();
    // The window is activated before the grid asks for focus, since Qt hands over the keyboard
    // focus at once only inside the active window.
    QApplication::setActiveWindow(window.get());
    grid->setFocus();
    // Pending show and layout events run first, so the repaint works out the geometry at the final
    // size. A test that attaches rows or changes widths afterwards has to repaint again before it
    // reads layout().
    QCoreApplication::processEvents();
    grid->repaint();
    return window;
  }
  // Events in order of arrival. Grids recorded in the same test share this list, so a test that
  // counts one step clears it just before that step.
  std::vector<GridEvent> events;
  void record(DataGrid& g) {
    // The grid is also the context object, so the connection ends with it. The lambda holds the
    // fixture, which outlives the grids because those are local to the test body.
    QObject::connect(&g, &DataGrid::grid_event, &g,
                     [this](const GridEvent& e) { events.push_back(e); });
  }
  size_t count(GridEvent::Kind k) const {
    return static_cast<size_t>(std::count_if(events.begin(), events.end(),
                                             [k](const GridEvent& e) { return e.kind == k; }));
  }
};

// ---------------------------------------------------------------------------
// Sorting and searching.

TEST_F(Grid, ClientSortCyclesAndSearchFiltersInTheBackground) {
  // This grid is never shown: sorting, searching and reading cells need no geometry, just a
  // running event loop.
  DataGrid g(GridMode::Query);
  g.attach_outcome(
      fixture({col("n", core::ColumnKind::Integer, "INT"), col("t", core::ColumnKind::Text)},
              {{"10", "xabcx"}, {"9", "B"}, {std::nullopt, "a"}, {"abc", std::nullopt}}));
  struct Case {
    const char* what;
    size_t column;
    Cells expected;  // column 0 in display order after the click
  } cases[] = {
      {"ascending: NULL and unparsable first, in load order", 0, {std::nullopt, "abc", "9", "10"}},
      {"descending: reversed, NULL and unparsable last", 0, {"10", "9", std::nullopt, "abc"}},
      {"a third click: load order", 0, {"10", "9", std::nullopt, "abc"}},
      {"text column ascending: NULL first, bytes ('B' before 'a')",
       1,
       {"abc", "9", std::nullopt, "10"}},
  };
  // The clicks add up from case to case, so their order matters: three on column 0, then one on
  // column 1. In the last case the texts xabcx, B, a and NULL sort to NULL, B, a, xabcx, which in
  // column 0 reads abc, 9, NULL, 10.
  bool third = false;
  for (const auto& c : cases) {
    g.toggle_sort(c.column, false);
    ASSERT_TRUE(wait_until([&] { return !g.sort_pending(); })) << c.what;
    // The descending result 10, 9, NULL, abc happens to equal the load order, because NULL and abc
    // keep their loaded order at the end. The cell values cannot show that the sort is gone, so
    // the third click also checks that no display order and no sort remain.
    if (std::string(c.what).rfind("a third", 0) == 0) {
      third = true;
      EXPECT_FALSE(g.display_order()) << c.what;
      EXPECT_FALSE(g.sort());
    }
    EXPECT_EQ(column_in_display_order(g, 0), c.expected) << c.what;
  }
  // The branch above is picked by the start of the case's description. Should that text be
  // reworded, the extra checks would be skipped silently; this line makes the test fail instead.
  EXPECT_TRUE(third);

  // Search: A-Z without regard to case; NULL never matches "null".
  struct Search {
    const char* text;
    std::vector<std::optional<std::string>> rows;  // column 1 of the matches
  } searches[] = {
      {"ABC", {"abc"}}, {"null", {}}, {"XABCX", {"xabcx"}}, {"b", {"xabcx", "B", std::nullopt}}};
  // The last case left the grid sorted by the text column. Dropping that sort makes the matches
  // come out in load order, which the expected lists assume.
  g.sort_by_column(0, SortDirection::None);
  // A row matches when any of its cells does. For "b" these are the rows with xabcx and B, and the
  // row whose text is NULL but whose n is abc; the row NULL, a is left out.
  for (const auto& s : searches) {
    g.set_search_text(s.text);
    ASSERT_TRUE(wait_until([&] { return !g.search_pending(); })) << s.text;
    std::vector<std::optional<std::string>> got;
    for (uint64_t r = 0; r < g.display_row_count(); ++r) got.push_back(g.cell_value_at(r, 1));
    // "ABC" matches the row whose n is 'abc' and the row holding 'xabcx'.
    if (std::string(s.text) == "ABC") {
      EXPECT_EQ(got, (std::vector<std::optional<std::string>>{"xabcx", std::nullopt})) << s.text;
    } else {
      EXPECT_EQ(got, s.rows) << s.text;
    }
  }
  // No wait follows: an empty search text takes effect within the call, so the filter is gone and
  // all four rows are back on the next line.
  g.set_search_text("");
  EXPECT_FALSE(g.display_order());
  EXPECT_EQ(g.display_row_count(), 4u);
}

// The header click sorts numbers exactly: ids past 2^53, unsigned values
// near 2^64 and decimals past a double's digits, with NaN among the cells
// that hold no number.
TEST_F(Grid, AHeaderClickSortsBigNumbersExactly) {
  DataGrid g(GridMode::Query);
  // Compared as doubles, 9007199254740993 (2^53 + 1) rounds to 2^53 and ties with the id below it,
  // 2^64 - 1 ties with 2^64 - 2, and 0.30000000000000001 ties with 0.3. In each pair the larger
  // value is loaded first, so a tie left in load order would show up as a wrong ascending result.
  g.attach_outcome(fixture({col("id", core::ColumnKind::Integer, "BIGINT"),
                            col("u", core::ColumnKind::Integer, "BIGINT UNSIGNED"),
                            col("d", core::ColumnKind::Decimal, "NUMERIC")},
                           {{"9007199254740993", "18446744073709551615", "0.30000000000000001"},
                            {"9007199254740992", "18446744073709551614", "NaN"},
                            {"9007199254740994", "9223372036854775808", "0.3"},
                            {std::nullopt, std::nullopt, "0.30000000000000002"}}));
  struct Case {
    size_t column;
    Cells ascending;
  } cases[] = {
      {0, {std::nullopt, "9007199254740992", "9007199254740993", "9007199254740994"}},
      {1, {std::nullopt, "9223372036854775808", "18446744073709551614", "18446744073709551615"}},
      {2, {"NaN", "0.3", "0.30000000000000001", "0.30000000000000002"}},
  };
  for (const auto& c : cases) {
    g.toggle_sort(c.column, false);
    ASSERT_TRUE(wait_until([&] { return !g.sort_pending(); })) << c.column;
    EXPECT_EQ(column_in_display_order(g, c.column), c.ascending) << c.column;
    g.toggle_sort(c.column, false);
    ASSERT_TRUE(wait_until([&] { return !g.sort_pending(); })) << c.column;
    Cells descending = c.ascending;
    // A plain reversal is right here because each column has exactly one cell without a number.
    // With two, as in the test before, they would keep their load order in both directions and the
    // reversed list would not match.
    std::reverse(descending.begin(), descending.end());
    EXPECT_EQ(column_in_display_order(g, c.column), descending) << c.column;
    // Drops the descending sort, so the next column starts from load order.
    g.sort_by_column(c.column, SortDirection::None);
  }
}
// Of the indexes 0 to 49999, 16667 give "ab", 16667 give "a" and 16666 give "zz". A search for "a"
// would thus show 33334 rows and one for "ab" 16667, so the row count tells which search was
// delivered.
TEST_F(Grid, TypingTwoLettersDeliversOnlyTheSecondSearch) {
  DataGrid g(GridMode::Query);
  std::vector<Cells> rows;
  for (int i = 0; i < 50000; ++i) rows.push_back({i % 3 == 0 ? "ab" : i % 3 == 1 ? "a" : "zz"});
  g.attach_outcome(fixture({col("t", core::ColumnKind::Text)}, rows));
  std::vector<uint64_t> delivered;
  QObject::connect(&g, &DataGrid::grid_event, &g, [&](const GridEvent& e) {
    // A cursor event that arrives while a display order is in place counts as one delivered
    // search. The row count is noted at that moment, because a later delivery would replace it.
    if (e.kind == GridEvent::Kind::CursorChanged && g.display_order()) {
      delivered.push_back(g.display_row_count());
    }
  });
  g.set_search_text("a");
  // The second text is set before the event loop runs again, so no result of the first search can
  // have been delivered in between. From here on that result is stale and has to be dropped.
  g.set_search_text("ab");
  ASSERT_TRUE(wait_until([&] { return !g.search_pending(); }));
  // Give a stale delivery the chance to arrive.
  QTest::qWait(50);
  QCoreApplication::processEvents();
  // One delivery, not two: the final row count alone would also be right if the result for "a" had
  // flashed up first.
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0], 16667u);
  EXPECT_EQ(g.search_text(), "ab");
}

TEST_F(Grid, ASortWhileSearchingShowsTheMatchesInTheNewOrder) {
  DataGrid g(GridMode::Query);
  g.attach_outcome(
      fixture({col("n", core::ColumnKind::Integer)}, {{"3"}, {"13"}, {"2"}, {"31"}, {"1"}}));
  // The match is by substring on the number's text, so of 3, 13, 2, 31 and 1 it keeps 3, 13 and
  // 31.
  g.set_search_text("3");
  ASSERT_TRUE(wait_until([&] { return !g.search_pending(); }));
  EXPECT_EQ(column_in_display_order(g, 0), (Cells{"3", "13", "31"}));
  // Both clicks come without a wait, so the ascending sort is overtaken by the descending one. Its
  // result must not replace the later one, and 2 and 1 must stay hidden.
  g.toggle_sort(0, false);
  g.toggle_sort(0, false);  // descending
  // Both flags are awaited because the rows shown depend on the sort and on the search together.
  ASSERT_TRUE(wait_until([&] { return !g.sort_pending() && !g.search_pending(); }));
  EXPECT_EQ(column_in_display_order(g, 0), (Cells{"31", "13", "3"}));
}

TEST_F(Grid, TableModeShiftClicksBuildServerSortKeys) {
  DataGrid* g = nullptr;
  auto w = host(g, GridMode::Table);
  record(*g);
  g->attach_outcome(fixture({col("a", core::ColumnKind::Integer), col("b", core::ColumnKind::Text)},
                            {{"1", "x"}}));
  g->repaint();
  // Edges are measured from the end of the gutter, and there is one more of them than columns: two
  // columns give three edges, with column c lying between E[c] and E[c + 1].
  const auto& E = g->layout().column_edges;
  ASSERT_EQ(E.size(), 3u);
  auto header_of = [&](size_t c) {
    // The middle of the header is far enough from both edges to count as a header press; close to
    // an edge the press would start a resize instead of a sort.
    return QPoint(static_cast<int>(g->layout().gutter_width + (E[c] + E[c + 1]) / 2),
                  static_cast<int>(g->layout().header_height / 2));
  };
  using K = std::vector<SortKey>;
  struct Step {
    size_t column;
    bool shift;
    K keys;
  } steps[] = {
      {0, true, {{"a", true}}},
      {1, true, {{"a", true}, {"b", true}}},
      {0, true, {{"a", false}, {"b", true}}},
      {0, true, {{"b", true}}},
      {1, false, {{"b", false}}},
      {0, false, {{"a", true}}},
  };
  size_t n = 0;
  // Each step starts from the keys the one before left. With Shift an unused column is added
  // ascending, an ascending one turns descending in its place, and a descending one is removed,
  // leaving b alone. A plain click then flips b, since it is the sole key, and a plain click on a
  // replaces it with a ascending.
  for (const auto& s : steps) {
    events.clear();
    QTest::mouseClick(g->viewport(), Qt::LeftButton, s.shift ? Qt::ShiftModifier : Qt::NoModifier,
                      header_of(s.column));
    ++n;
    // Exactly one request per click, so a server would not be asked to run the same query twice.
    ASSERT_EQ(count(GridEvent::Kind::SortRequested), 1u) << "step " << n;
    const auto it = std::find_if(events.begin(), events.end(), [](const GridEvent& e) {
      return e.kind == GridEvent::Kind::SortRequested;
    });
    EXPECT_EQ(it->sort_keys, s.keys) << "step " << n;
    EXPECT_EQ(g->sort_keys(), s.keys) << "step " << n;
  }
  // The server sorts: the grid keeps load order.
  EXPECT_FALSE(g->display_order());
}

// ---------------------------------------------------------------------------
// Record and staged edits.

TEST_F(Grid, StagedEditsThroughCellValuesAndRowChanges) {
  DataGrid g(GridMode::Table);
  record(g);
  auto o = fixture({col("id", core::ColumnKind::Integer), col("name", core::ColumnKind::Text)},
                   {{"1", "a"}, {"2", "b"}, {"3", std::nullopt}});
  g.attach_outcome(o);
  EXPECT_FALSE(g.stage_cell(0, 1, "x")) << "not editable";
  // Column 0 is the key: it alone identifies a row in the changes built below, as in id = 3 for
  // the third row.
  g.set_editable(true, {0});
  EXPECT_EQ(g.pending_change_count(), 0u);

  // Three stages of one cell's life follow: changed, counted, and set back to its loaded value.
  // Edits are held as differences from the loaded data, so the last step has to remove the entry
  // and not store an equal value.
  ASSERT_TRUE(g.stage_cell(0, 1, "changed"));
  EXPECT_EQ(g.cell_value_at(0, 1), "changed");
  EXPECT_EQ(g.pending_change_count(), 1u);
  // The loaded value again removes the change, and the row with it.
  ASSERT_TRUE(g.stage_cell(0, 1, "a"));
  EXPECT_EQ(g.pending_change_count(), 0u);
  EXPECT_TRUE(g.edit_state()->changes.empty());
  // NULL to NULL is no change either.
  ASSERT_TRUE(g.stage_cell(2, 1, std::nullopt));
  EXPECT_EQ(g.pending_change_count(), 0u);
  // This cell was loaded as NULL, so an empty string is a real change. Together with the NULL
  // staged over "b" in the next statement it makes two pending rows.
  ASSERT_TRUE(g.stage_cell(2, 1, ""));
  EXPECT_EQ(g.cell_value_at(2, 1), "");
  ASSERT_TRUE(g.stage_cell(1, 1, std::nullopt));
  EXPECT_EQ(g.cell_value_at(1, 1), std::nullopt);
  EXPECT_EQ(g.pending_change_count(), 2u);
  EXPECT_FALSE(g.stage_cell(9, 1, "x")) << "no such row";

  // A changed row that is also deleted counts once.
  g.select_range(1, 0, 1, 0);
  // Row 1 already carries a staged NULL, so marking it deleted leaves the count at two: row 2
  // changed, row 1 deleted.
  g.delete_selected_rows();
  EXPECT_EQ(g.pending_change_count(), 2u);
  // The new row goes after the three loaded ones, at display row 3, and the cursor moves to its
  // first cell so that it can be filled in.
  g.insert_row();
  EXPECT_EQ(g.display_row_count(), 4u);
  EXPECT_EQ(g.cursor(), (std::pair<uint64_t, size_t>{3, 0}));
  EXPECT_EQ(g.cell_value_at(3, 0), std::nullopt);  // DEFAULT
  ASSERT_TRUE(g.stage_cell(3, 1, "new"));
  EXPECT_EQ(g.pending_change_count(), 3u);

  using core::sql::ColumnValue;
  using core::sql::RowChange;
  // The list runs updates, deletions, insertions. Row 1's staged NULL is absent because the row is
  // deleted, and the inserted row names just the column that was staged, so its id is left to the
  // server's default.
  const std::vector<RowChange> expected = {
      RowChange::update({{"id", "3"}}, {{"name", ""}}),
      RowChange::remove({{"id", "2"}}),
      RowChange::insert({{"name", "new"}}),
  };
  EXPECT_EQ(g.pending_row_changes(), expected);

  // Deleting an inserted row removes it; deleting a deleted row restores it.
  g.select_range(1, 0, 3, 0);
  // The selection covers three kinds of row at once: row 1 is marked deleted and gets restored,
  // row 2 becomes deleted, and row 3, the inserted one, disappears. Three rows remain, so the
  // cursor moves from row 3 up to row 2.
  g.delete_selected_rows();
  EXPECT_EQ(g.display_row_count(), 3u);
  EXPECT_EQ(g.edit_state()->deleted_rows, (std::set<uint64_t>{2}));
  EXPECT_TRUE(g.edit_state()->inserted_rows.empty());
  EXPECT_EQ(g.cursor(), (std::pair<uint64_t, size_t>{2, 0}));

  events.clear();
  // Dropping all edits sends a single event however many rows were affected, and the grid stays
  // editable. The edit state itself goes away only when editing is switched off below.
  g.clear_edits();
  EXPECT_EQ(g.pending_change_count(), 0u);
  EXPECT_EQ(count(GridEvent::Kind::EditsChanged), 1u);
  g.set_editable(false);
  EXPECT_FALSE(g.edit_state());
}

TEST_F(Grid, WithoutAKeyEveryLoadedValueIdentifiesTheRow) {
  DataGrid g(GridMode::Query);
  g.attach_outcome(fixture({col("a", core::ColumnKind::Integer), col("b", core::ColumnKind::Text)},
                           {{"1", std::nullopt}}));
  // No key columns are given, so the row is identified by both of its columns as they were loaded:
  // a = 1, not the staged 2, and b as NULL.
  g.set_editable(true);
  ASSERT_TRUE(g.stage_cell(0, 0, "2"));
  using core::sql::RowChange;
  EXPECT_EQ(
      g.pending_row_changes(),
      (std::vector<RowChange>{RowChange::update({{"a", "1"}, {"b", std::nullopt}}, {{"a", "2"}})}));
}

TEST_F(Grid, AnInsertedRowFollowsTheSearchMatches) {
  DataGrid g(GridMode::Query);
  g.attach_outcome(fixture({col("t", core::ColumnKind::Text)}, {{"x"}, {"y"}, {"x"}}));
  g.set_editable(true);
  g.set_search_text("x");
  ASSERT_TRUE(wait_until([&] { return !g.search_pending(); }));
  // Two of the three rows match, so the inserted row is display row 2. Row numbers passed to the
  // grid are display rows: the loaded row with index 2 is at that moment shown as row 1.
  g.insert_row();
  EXPECT_EQ(g.display_row_count(), 3u);
  EXPECT_EQ(g.cursor(), (std::pair<uint64_t, size_t>{2, 0}));
  // The value z does not match the search, yet the row stays visible; an inserted row is not
  // filtered out.
  ASSERT_TRUE(g.stage_cell(2, 0, "z"));
  EXPECT_EQ(column_in_display_order(g, 0), (Cells{"x", "x", "z"}));
}

TEST_F(Grid, SelectionSummaryCountsOnlyNumericColumnsAndGivesUpOnHugeSelections) {
  DataGrid g(GridMode::Query);
  g.attach_outcome(fixture({col("n", core::ColumnKind::Integer), col("t", core::ColumnKind::Text)},
                           {{"1", "5"}, {"2", "6"}, {std::nullopt, "7"}, {"x", "8"}}));
  // In column n the NULL and the x are skipped, so the sum is 1 + 2 = 3 and the average 3 / 2 =
  // 1.5, not a quarter of the sum. The row and column counts still cover the whole selection, 4 by
  // 2.
  g.select_all();
  auto st = g.compute_selection_stats();
  ASSERT_TRUE(st);
  EXPECT_TRUE(st->has_numbers);
  EXPECT_EQ(st->numeric_count, 2u);
  EXPECT_DOUBLE_EQ(st->sum, 3);
  EXPECT_DOUBLE_EQ(st->avg, 1.5);
  EXPECT_EQ(st->rows, 4u);
  EXPECT_EQ(st->cols, 2u);
  g.select_range(0, 1, 3, 1);
  // The cells 5 to 8 would parse as numbers, but the column's kind decides, so a text column gives
  // no figures.
  EXPECT_FALSE(g.compute_selection_stats()->has_numbers) << "text column";

  DataGrid big(GridMode::Query);
  // Two numeric columns of 1,500,001 rows make 3,000,002 cells, which is past the limit, while one
  // column alone is under it and is counted in full. The stats object is returned either way;
  // giving up shows in has_numbers.
  std::vector<Cells> rows(1'500'001, Cells{"1", "2"});
  big.attach_outcome(
      fixture({col("a", core::ColumnKind::Integer), col("b", core::ColumnKind::Integer)}, rows));
  big.select_all();
  EXPECT_FALSE(big.compute_selection_stats()->has_numbers) << "3,000,002 numeric cells";
  big.select_column(0);
  EXPECT_EQ(big.compute_selection_stats()->numeric_count, 1'500'001u);
}

TEST_F(Grid, ARunWithTheSameColumnsKeepsWidthsAndTheCursorColumn) {
  DataGrid g(GridMode::Query);
  record(g);
  g.attach_outcome(fixture({col("a", core::ColumnKind::Text), col("b", core::ColumnKind::Text)},
                           {{"1", "2"}, {"3", "4"}, {"5", "6"}}));
  // Neither the width 333 nor the cursor column 1 is a value the grid would pick by itself, so
  // finding them after the second result shows that they were carried over.
  g.set_column_width(0, 333);
  g.select_range(2, 1, 2, 1);
  g.attach_outcome(
      fixture({col("a", core::ColumnKind::Text), col("b", core::ColumnKind::Text)}, {{"1", "2"}}));
  EXPECT_EQ(g.column_widths()[0], 333);
  // Row 2 does not exist in the new result of one row, so the cursor lands on row 0 and keeps
  // column 1.
  EXPECT_EQ(g.cursor(), (std::pair<uint64_t, size_t>{0, 1}));
  g.attach_outcome(fixture({col("c", core::ColumnKind::Text)}, {{"1"}}));
  // A different set of columns ends the carry-over: no cursor, and a width worked out anew as 7.6
  // + 24.8 + 30 = 62.4, since the header is wider than the cell.
  EXPECT_EQ(g.cursor(), std::nullopt);
  EXPECT_EQ(g.column_widths()[0], 7.6f + 4 * 6.2f + 30) << "the header of c TEXT";
}

TEST_F(Grid, AListRefreshKeepsTheSelectionAndScroll) {
  DataGrid* g = nullptr;
  auto w = host(g, GridMode::List, 600, 200);
  std::vector<std::vector<std::optional<std::string>>> rows;
  for (int i = 0; i < 100; ++i) rows.push_back({std::to_string(i), "u"});
  const std::vector<ColumnSpec> specs = {{"id", core::ColumnKind::Integer},
                                         {"user", core::ColumnKind::Text}};
  g->set_rows(specs, rows);
  g->repaint();
  g->select_range(40, 0, 42, 1);
  g->set_scroll(0, 500);
  // The position is read back instead of being taken as 500, so the later check compares what the
  // grid really showed before and after the refresh.
  const float y = g->scroll_y();
  // The same columns and rows are set again, as a list that refreshes itself would do. The anchor
  // is checked as well as the cursor, because keeping just the cursor would collapse the three
  // selected rows to one.
  g->set_rows(specs, rows);
  EXPECT_EQ(g->selection().anchor_row, 40u);
  EXPECT_EQ(g->selection().cursor_row, 42u);
  EXPECT_EQ(g->scroll_y(), y);
  EXPECT_FALSE(g->following());
}

// ---------------------------------------------------------------------------
// Rows arriving from another thread.

TEST_F(Grid, FollowsRowsFromAFillerThreadUntilTheOutcomeFinishes) {
  DataGrid* g = nullptr;
  auto w = host(g, GridMode::Query);
  // This outcome is not ended, so the grid starts to follow it as soon as it is attached.
  auto o = core::new_outcome_with_columns(
      "SELECT", {col("id", core::ColumnKind::Integer), col("text", core::ColumnKind::Text)});
  g->attach_outcome(o);
  ASSERT_TRUE(g->following());
  // Nothing arrives: ticks that see the same counter redraw nothing.
  ASSERT_TRUE(wait_until([&] { return g->follow_redraws() >= 1; }));
  // The baseline is taken after the first redraw, so the redraw for the outcome's initial state is
  // not mistaken for one without cause.
  const uint64_t idle = g->follow_redraws();
  QTest::qWait(100);
  EXPECT_EQ(g->follow_redraws(), idle);

  std::atomic<int> batches_sent{0};
  std::atomic<bool> go{false};
  std::vector<float> widths_seen;
  // The filler touches the outcome and the atomics but not the grid, which belongs to the main
  // thread. It holds locals by reference, so it must be joined before they go; no ASSERT may stand
  // between here and the join, since its early return would destroy a running thread object and
  // end the program.
  std::thread filler([&] {
    while (!go.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // 50 batches of 2000 rows give ids 0 to 99999. The text length is 3b + 1, from 1 character in
    // the first batch to 148 in the last.
    for (int b = 0; b < 50; ++b) {
      core::CellBatch batch(2);
      for (int i = 0; i < 2000; ++i) {
        const int id = b * 2000 + i;
        batch.push(std::to_string(id));
        // Texts grow with the batches, far past the width limit at the end.
        batch.push(std::string(static_cast<size_t>(b * 3 + 1), 'w'));
      }
      core::append_outcome_rows(*o, batch);
      batches_sent.fetch_add(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    // This has to come after the last batch: the main loop below runs until the grid has seen the
    // outcome end.
    core::outcome_end(*o, core::OutcomeState::Done);
  });
  go = true;
  float last = 0;
  bool shrank = false;
  // The width is sampled after each round of events, so a column that grew and then narrowed again
  // is caught even when its final width is right.
  while (g->following()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const float now = g->column_widths()[1];
    shrank |= now < last;
    last = now;
  }
  filler.join();
  EXPECT_FALSE(shrank);
  EXPECT_EQ(g->column_widths()[1], 420.0f);
  EXPECT_EQ(core::outcome_row_count(*o), 100000u);
  // Redraws follow the counter: never more than the versions published.
  EXPECT_LE(g->follow_redraws(), idle + o->current_version());
  // The bound above would also hold for a grid that never redrew, so this checks that rows did
  // cause redraws.
  EXPECT_GT(g->follow_redraws(), idle);
  const uint64_t after = g->follow_redraws();
  QTest::qWait(60);
  EXPECT_EQ(g->follow_redraws(), after) << "the follow task stopped";
  // The gutter width depends on the digits of the row count, so the layout is brought up to date
  // for 100000 rows before it is read.
  g->repaint();
  EXPECT_EQ(g->display_row_count(), 100000u);
  // 6 digits in the gutter.
  EXPECT_EQ(g->layout().gutter_width,
            round_px(std::max(6 * g->layout().char_width * 0.8333333f + 20, 40.0f)));
}

// ---------------------------------------------------------------------------
// Keyboard through the key dispatcher.

TEST_F(Grid, TheGridBindingsMoveSelectAndEditThroughTheDispatcher) {
  DataGrid* g = nullptr;
  // Five rows of 26 px, the 30 px header and the 10 px scrollbar strip.
  auto w = host(g, GridMode::Table, 600, 26 * 5 + 30 + 10);  // five visible rows
  record(*g);
  std::vector<Cells> rows;
  for (int i = 0; i < 20; ++i) rows.push_back({std::to_string(i), "t" + std::to_string(i), "0"});
  g->attach_outcome(fixture({col("id", core::ColumnKind::Integer), col("t", core::ColumnKind::Text),
                             col("flag", core::ColumnKind::Integer, "TINYINT")},
                            rows));
  // A copy of the flag column with length 1, the form MySQL uses for booleans. Its editor kind
  // goes into the column meta, which is what lets Enter and F2 toggle the cell between 0 and 1
  // further down.
  core::ResultColumn flag = col("flag", core::ColumnKind::Integer, "TINYINT");
  flag.length = 1;
  ColumnEditor text_column;  // nullable: Ctrl+Backspace may set NULL
  text_column.nullable = true;
  g->set_column_meta(
      {editor_kind_for_type(rows.empty() ? flag : col("id", core::ColumnKind::Integer)),
       text_column, editor_kind_for_type(flag)});
  g->set_editable(true, {0});
  g->repaint();
  // One less than the five visible rows, so a page step keeps one row in view. The page cases
  // below rest on it: row 0 goes to 4, then the selection extends to 8.
  ASSERT_EQ(g->page_rows(), 4);
  // Cleared so that the copy checks cannot pass on text left by something else.
  QApplication::clipboard()->clear();

  using Sel = std::tuple<uint64_t, size_t, uint64_t, size_t>;  // anchor, cursor
  auto sel = [&] {
    const auto& s = g->selection();
    return Sel{s.anchor_row, s.anchor_col, s.cursor_row, s.cursor_col};
  };
  // One continuous walk: each case starts from the selection the one before left, so adding or
  // moving a case changes the expected values after it. The first Down ends on row 1 because a
  // missing cursor counts as the first cell. Escape at the end collapses to the cursor at 19, 2,
  // not to the anchor at 0, 0.
  struct Case {
    const char* action;
    Qt::Key key;
    Qt::KeyboardModifiers mods;
    Sel expected;
  } cases[] = {
      {"GridDown from no cursor", Qt::Key_Down, Qt::NoModifier, {1, 0, 1, 0}},
      {"GridRight", Qt::Key_Right, Qt::NoModifier, {1, 1, 1, 1}},
      {"GridLeft", Qt::Key_Left, Qt::NoModifier, {1, 0, 1, 0}},
      {"GridUp", Qt::Key_Up, Qt::NoModifier, {0, 0, 0, 0}},
      {"GridUp clamps", Qt::Key_Up, Qt::NoModifier, {0, 0, 0, 0}},
      {"GridSelDown", Qt::Key_Down, Qt::ShiftModifier, {0, 0, 1, 0}},
      {"GridSelRight", Qt::Key_Right, Qt::ShiftModifier, {0, 0, 1, 1}},
      {"GridSelLeft", Qt::Key_Left, Qt::ShiftModifier, {0, 0, 1, 0}},
      {"GridSelUp", Qt::Key_Up, Qt::ShiftModifier, {0, 0, 0, 0}},
      {"GridPageDown", Qt::Key_PageDown, Qt::NoModifier, {4, 0, 4, 0}},
      {"GridSelPageDown", Qt::Key_PageDown, Qt::ShiftModifier, {4, 0, 8, 0}},
      {"GridSelPageUp", Qt::Key_PageUp, Qt::ShiftModifier, {4, 0, 4, 0}},
      {"GridPageUp", Qt::Key_PageUp, Qt::NoModifier, {0, 0, 0, 0}},
      {"GridLastCol", Qt::Key_End, Qt::NoModifier, {0, 2, 0, 2}},
      {"GridFirstCol", Qt::Key_Home, Qt::NoModifier, {0, 0, 0, 0}},
      {"GridLastRow keeps the column", Qt::Key_Down, Qt::ControlModifier, {19, 0, 19, 0}},
      {"GridFirstRow", Qt::Key_Up, Qt::ControlModifier, {0, 0, 0, 0}},
      {"GridTab", Qt::Key_Tab, Qt::NoModifier, {0, 1, 0, 1}},
      {"GridShiftTab", Qt::Key_Backtab, Qt::ShiftModifier, {0, 0, 0, 0}},
      {"GridSelectAll", Qt::Key_A, Qt::ControlModifier, {0, 0, 19, 2}},
      {"GridEscape collapses", Qt::Key_Escape, Qt::NoModifier, {19, 2, 19, 2}},
  };
  for (const auto& c : cases) {
    QTest::keyClick(g, c.key, c.mods);
    EXPECT_EQ(sel(), c.expected) << c.action;
    if (std::string(c.action).rfind("GridLastRow", 0) == 0) {
      EXPECT_EQ(g->scroll_y(), g->max_scroll().second) << "the last row is scrolled into view";
    }
  }

  // Copies.
  g->select_range(0, 0, 1, 1);
  // The selection spans two rows by two columns with the cursor at 1, 1. The plain copy and the
  // one with headers take the whole range, while the value copy takes the cursor's cell alone, t1.
  QTest::keyClick(g, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text(), "0\tt0\n1\tt1") << "GridCopy";
  QTest::keyClick(g, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(QApplication::clipboard()->text(), "id\tt\n0\tt0\n1\tt1") << "GridCopyHeaders";
  QTest::keyClick(g, Qt::Key_C, Qt::ControlModifier | Qt::AltModifier);
  EXPECT_EQ(QApplication::clipboard()->text(), "t1") << "GridCopyValue";

  // Edits: Enter and F2 toggle a boolean cell, Ctrl+Backspace sets NULL,
  // Backspace and Delete mark rows.
  g->select_range(0, 2, 0, 2);
  // The cell goes from 0 to 1 and back to 0. That is its loaded value, so no change is left
  // pending.
  QTest::keyClick(g, Qt::Key_Return);
  EXPECT_EQ(g->cell_value_at(0, 2), "1") << "GridEdit (enter)";
  QTest::keyClick(g, Qt::Key_F2);
  EXPECT_EQ(g->cell_value_at(0, 2), "0") << "GridEdit (f2)";
  EXPECT_EQ(g->pending_change_count(), 0u);
  g->select_range(2, 1, 3, 1);
  // Cleared to count the events of the next key alone: two selected cells set to NULL send two
  // events.
  events.clear();
  QTest::keyClick(g, Qt::Key_Backspace, Qt::ControlModifier);
  EXPECT_EQ(g->cell_value_at(2, 1), std::nullopt) << "GridSetNull";
  EXPECT_EQ(g->cell_value_at(3, 1), std::nullopt);
  EXPECT_EQ(count(GridEvent::Kind::EditsChanged), 2u);
  QTest::keyClick(g, Qt::Key_Backspace);
  EXPECT_EQ(g->edit_state()->deleted_rows, (std::set<uint64_t>{2, 3})) << "GridDelete (backspace)";
  // Both keys run the same action, and the selection has not moved, so the second press restores
  // the two rows the first one marked.
  QTest::keyClick(g, Qt::Key_Delete);
  EXPECT_TRUE(g->edit_state()->deleted_rows.empty()) << "GridDelete (delete)";

  // Shift+Enter opens the long-value editor; typing starts an inline edit.
  std::optional<std::tuple<uint64_t, size_t, std::optional<std::string>>> value_editor,
      inline_editor;
  // The two hooks stand in for the editors and record where one would open and with which text:
  // the long-value editor gets the cell's current t5, the inline one gets the typed q, which
  // replaces the old text and is not added to it.
  g->set_value_editor_hook([&](uint64_t r, size_t c, std::optional<std::string> v) {
    value_editor = std::make_tuple(r, c, v);
  });
  g->set_inline_editor_hook([&](uint64_t r, size_t c, std::optional<std::string> v) {
    inline_editor = std::make_tuple(r, c, v);
  });
  g->select_range(5, 1, 5, 1);
  QTest::keyClick(g, Qt::Key_Return, Qt::ShiftModifier);
  EXPECT_EQ(value_editor, std::make_tuple(uint64_t{5}, size_t{1}, std::optional<std::string>("t5")))
      << "GridEditLong";
  QTest::keyClicks(g, "q");
  EXPECT_EQ(inline_editor,
            std::make_tuple(uint64_t{5}, size_t{1}, std::optional<std::string>("q")));
}

TEST_F(Grid, EscapeWithNothingToCollapseReachesTheViewAround) {
  // Built by hand instead of through host(), because the window around the grid needs a key
  // context and an action of its own to receive what the grid passes on.
  auto window = std::make_unique<QWidget>();
  auto* layout = new QVBoxLayout(window.get());
  auto* g = new DataGrid(GridMode::Query, window.get());
  layout->addWidget(g);
  int outer = 0;
  keys::set_key_context(window.get(), keys::kOverlay);
  // Counts the Escapes the grid leaves to its surroundings. The three presses give 1, 1 and 2: the
  // second is used up by collapsing the two selected rows.
  keys::on_action(window.get(), Action::MenuCancel, [&] { ++outer; });
  window->resize(400, 300);
  window->show();
  QApplication::setActiveWindow(window.get());
  g->setFocus();
  g->attach_outcome(fixture({col("a", core::ColumnKind::Text)}, {{"1"}, {"2"}}));
  QTest::keyClick(g, Qt::Key_Escape);
  EXPECT_EQ(outer, 1) << "no cursor";
  g->select_range(0, 0, 1, 0);
  QTest::keyClick(g, Qt::Key_Escape);
  EXPECT_EQ(outer, 1) << "collapsed";
  QTest::keyClick(g, Qt::Key_Escape);
  EXPECT_EQ(outer, 2) << "passed on";
}

TEST_F(Grid, ReadOnlyGridsExplainOnceAndListsActivateRows) {
  DataGrid* g = nullptr;
  auto w = host(g, GridMode::Query);
  record(*g);
  g->attach_outcome(fixture({col("a", core::ColumnKind::Text)}, {{"1"}, {"2"}}));
  g->set_read_only_reason("Read-only connection \u2014 editing is off");
  g->select_range(0, 0, 0, 0);
  // Enter and typing both try to edit, and together they may give one notice. It is also still the
  // last event after the typing, so the second attempt sent nothing further.
  QTest::keyClick(g, Qt::Key_Return);
  QTest::keyClicks(g, "x");
  ASSERT_EQ(count(GridEvent::Kind::Notice), 1u);
  EXPECT_EQ(events.back().text, "Read-only connection \u2014 editing is off");

  DataGrid* list = nullptr;
  auto w2 = host(list, GridMode::List);
  // The second grid records into the same list, which is not cleared; this works because the count
  // below looks at row activation alone.
  record(*list);
  list->attach_outcome(fixture({col("a", core::ColumnKind::Text)}, {{"1"}, {"2"}}));
  list->select_range(1, 0, 1, 0);
  QTest::keyClick(list, Qt::Key_Return);
  ASSERT_EQ(count(GridEvent::Kind::RowActivated), 1u);
  EXPECT_EQ(events.back().row, 1u);
}

// ---------------------------------------------------------------------------
// Pointer.

TEST_F(Grid, PressesSelectCellsRowsColumnsAndResize) {
  DataGrid* g = nullptr;
  auto w = host(g, GridMode::Query, 700, 400);
  std::vector<Cells> rows;
  for (int i = 0; i < 50; ++i) rows.push_back({std::to_string(i), "v", "w"});
  g->attach_outcome(fixture({col("a", core::ColumnKind::Integer), col("b", core::ColumnKind::Text),
                             col("c", core::ColumnKind::Text)},
                            rows));
  g->repaint();
  const GridLayout& L = g->layout();
  // Gives the middle of a cell. No scroll offset is taken into account, so it holds only while the
  // grid stands at its top left corner, as it does for the rows 0 to 9 used here.
  auto cell = [&](uint64_t r, size_t c) {
    return QPoint(
        static_cast<int>(L.gutter_width + (L.column_edges[c] + L.column_edges[c + 1]) / 2),
        static_cast<int>(L.header_height + L.row_height * (static_cast<float>(r) + 0.5f)));
  };
  auto* vp = g->viewport();
  QTest::mouseClick(vp, Qt::LeftButton, Qt::NoModifier, cell(2, 1));
  EXPECT_EQ(g->cursor(), (std::pair<uint64_t, size_t>{2, 1}));
  QTest::mouseClick(vp, Qt::LeftButton, Qt::ShiftModifier, cell(4, 2));
  // A range reads first row, last row, first column, last column. Shift extends from the anchor at
  // 2, 1 to the pressed cell at 4, 2; Ctrl then adds a range of its own and leaves this one in
  // place.
  EXPECT_EQ(selection_ranges(g->selection()), (std::vector<CellRange>{{2, 4, 1, 2}}));
  QTest::mouseClick(vp, Qt::LeftButton, Qt::ControlModifier, cell(9, 0));
  EXPECT_EQ(selection_ranges(g->selection()), (std::vector<CellRange>{{2, 4, 1, 2}, {9, 9, 0, 0}}));
  // Alt+click on a header selects the column.
  const QPoint header(cell(0, 1).x(), static_cast<int>(L.header_height / 2));
  QTest::mouseClick(vp, Qt::LeftButton, Qt::AltModifier, header);
  EXPECT_EQ(selection_ranges(g->selection()), (std::vector<CellRange>{{0, 49, 1, 1}}));
  // The Alt press must select without also sorting. The same header point sorts at the end of this
  // test, when it is pressed without a modifier.
  EXPECT_FALSE(g->sort());
  // The gutter selects whole rows.
  QTest::mouseClick(vp, Qt::LeftButton, Qt::NoModifier,
                    QPoint(static_cast<int>(L.gutter_width / 2), cell(3, 0).y()));
  EXPECT_EQ(selection_ranges(g->selection()), (std::vector<CellRange>{{3, 3, 0, 2}}));
  // A right press inside the selection keeps it.
  QTest::mouseClick(vp, Qt::RightButton, Qt::NoModifier, cell(3, 1));
  EXPECT_EQ(selection_ranges(g->selection()), (std::vector<CellRange>{{3, 3, 0, 2}}));
  // Dragging a column edge resizes at zoom 1: by the pointer distance, at least 40.
  const int edge_x = static_cast<int>(L.gutter_width + L.column_edges[1]);
  const int y = static_cast<int>(L.header_height / 2);
  const float before = g->column_widths()[0];
  QTest::mousePress(vp, Qt::LeftButton, Qt::NoModifier, QPoint(edge_x, y));
  // Built by hand so that it reports the left button as held, the way a move during a real drag
  // arrives. A move event has no changed button of its own, hence NoButton beside it.
  QMouseEvent move(QEvent::MouseMove, QPointF(edge_x + 30, y),
                   vp->mapToGlobal(QPointF(edge_x + 30, y)), Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
  QApplication::sendEvent(vp, &move);
  QTest::mouseRelease(vp, Qt::LeftButton, Qt::NoModifier, QPoint(edge_x + 30, y));
  EXPECT_EQ(g->column_widths()[0], before + 30);
  // A dragged width is marked as set by hand, apart from the widths the grid works out itself.
  EXPECT_TRUE(g->manual_widths()[0]);
  // A plain header click sorts.
  QTest::mouseClick(vp, Qt::LeftButton, Qt::NoModifier, header);
  EXPECT_EQ(g->sort(), (std::pair<size_t, bool>{1, true}));
  // Lets the background sort finish before the window and its grid are destroyed.
  ASSERT_TRUE(wait_until([&] { return !g->sort_pending(); }));
}

TEST_F(Grid, HitTestingAndScrollLimits) {
  DataGrid* g = nullptr;
  auto w = host(g, GridMode::Query, 800, 400);
  g->attach_outcome(fixture({col("a", core::ColumnKind::Text), col("b", core::ColumnKind::Text)},
                            {{"1", "2"}, {"3", "4"}}));
  // Fixed widths of 100 put the column edges at 0, 100 and 200 px after the gutter, so the points
  // below can be written as plain offsets: G + 150 is the middle of column 1, and y 30 + 26 + 5
  // lies in row 1.
  g->set_column_width(0, 100);
  g->set_column_width(1, 100);
  g->repaint();
  const GridLayout& L = g->layout();
  using K = HitTarget::Kind;
  const float G = L.gutter_width;
  struct Case {
    const char* what;
    float x, y;
    HitTarget expected;
  } cases[] = {
      {"header", G + 50, 10, {K::Header, 0, 0, false}},
      {"within 4 px of the first edge, even over the next header",
       G + 103,
       10,
       {K::ColumnEdge, 0, 0, false}},
      {"corner over the gutter", 5, 10, {K::Corner, 0, 0, false}},
      {"cell", G + 150, 30 + 26 + 5, {K::Cell, 1, 1, false}},
      {"gutter", 5, 30 + 5, {K::RowHeader, 0, 0, false}},
      {"below the last row", G + 50, 30 + 26 * 2 + 5, {K::Nothing, 0, 0, false}},
      {"right of the columns", G + 250, 40, {K::Nothing, 0, 0, false}},
      {"vertical scrollbar", 795, 100, {K::VerticalScrollbar, 0, 0, false}},
      {"horizontal scrollbar", 300, 395, {K::HorizontalScrollbar, 0, 0, false}},
      {"corner of the scrollbars", 795, 395, {K::Corner, 0, 0, false}},
      {"outside", 900, 10, {K::Nothing, 0, 0, false}},
  };
  for (const auto& c : cases) EXPECT_EQ(g->hit_test(c.x, c.y), c.expected) << c.what;
  // Nothing here can scroll, since two short rows and 200 px of columns fit into 800 by 400. The
  // scrollbar strips are nevertheless reported by the hit test above, so they do not depend on
  // there being something to scroll.
  EXPECT_EQ(g->max_scroll(), (std::pair<float, float>{0, 0}));
}

}  // namespace

namespace {

TEST_F(Grid, TheDevelopmentEditHookStagesAnUpdateADeleteAndAnInsert) {
  struct Case {
    // The hook needs enough rows: with 5 it stages nothing, with 6 it stages an update, a deletion
    // and an insertion, which makes three pending changes, or one when just the update is asked
    // for.
    int rows;
    size_t cols;
    bool update_only;
    size_t pending;
  } cases[] = {{5, 2, false, 0}, {6, 2, false, 3}, {6, 4, true, 1}};
  for (const auto& c : cases) {
    DataGrid g(GridMode::Table);
    std::vector<core::ResultColumn> cols;
    for (size_t i = 0; i < c.cols; ++i)
      cols.push_back(col("c" + std::to_string(i), core::ColumnKind::Text));
    std::vector<Cells> rows(static_cast<size_t>(c.rows), Cells(c.cols, "x"));
    g.attach_outcome(fixture(cols, rows));
    g.apply_dev_edit(false);
    EXPECT_EQ(g.pending_change_count(), 0u) << "not editable";
    g.set_editable(true, {0});
    g.apply_dev_edit(c.update_only);
    EXPECT_EQ(g.pending_change_count(), c.pending) << c.rows << " rows, " << c.cols << " columns";
    if (c.pending == 0) continue;
    // The edited cell is in row 1 and in the third column, or in the last one if there are fewer:
    // two columns give index 1, four give index 2.
    EXPECT_EQ(g.cell_value_at(1, std::min<size_t>(c.cols, 3) - 1), "edited value");
    if (!c.update_only) {
      EXPECT_EQ(g.edit_state()->deleted_rows, (std::set<uint64_t>{3}));
      // The row marked deleted is still displayed, so the inserted row follows the six loaded ones
      // at index 6.
      EXPECT_EQ(g.cell_value_at(6, 1), "new");
      EXPECT_EQ(g.cell_value_at(6, 0), std::nullopt);
    }
  }
}

}  // namespace

namespace {

TEST_F(Grid, WidthsGrowFromTheWidestCellAndFitToTheVisibleRows) {
  DataGrid* g = nullptr;
  auto w = host(g, GridMode::Query, 900, 300);
  // The type names are empty, so a header's width comes from the column name alone and the
  // expected values need no part for the type.
  g->attach_outcome(
      fixture({col("nulls", core::ColumnKind::Text, ""), col("long", core::ColumnKind::Text, ""),
               col("j", core::ColumnKind::Json, ""), col("same", core::ColumnKind::Text, "")},
              {{std::nullopt, std::string(200, 'x'), "1234567890", "1234567890"},
               {std::nullopt, "y", "{}", "{}"}}));
  const float text10 = 10 * 7.25f + 16 + 4;
  // Ten characters give 72.5 + 16 + 4 = 92.5, and the badge brings it to 112.5. The last column
  // holds the same texts without being JSON, so the difference between the two is the badge alone.
  EXPECT_EQ(g->column_widths()[2], text10 + 20) << "JSON: room for the badge";
  EXPECT_EQ(g->column_widths()[3], text10);
  EXPECT_EQ(g->column_widths()[1], 420) << "60 characters at most, then the limit";
  g->set_column_links({std::nullopt, std::nullopt, std::nullopt, ColumnLink{"db", "t", "id"}});
  g->grow_column_widths();
  EXPECT_EQ(g->column_widths()[3], text10 + 16) << "a link: room for the marker";
  g->repaint();
  struct Case {
    size_t column;
    float width;
  } cases[] = {
      {0, std::max(5 * 7.6f + 30, 60.0f)},  // all NULL: the header, at least 60
      {1, std::min(60 * 7.25f + 16 + 6, 420.0f)},
      {2, 10 * 7.25f + 16 + 6},
  };
  for (const auto& c : cases) {
    // Fitting can also narrow a column: the JSON one goes from 112.5 to 94.5, since this formula
    // has no badge part. For the first column the header wins with 5 * 7.6 + 30 = 68, and for the
    // second 457 is cut to 420.
    g->fit_column_width(c.column);
    EXPECT_EQ(g->column_widths()[c.column], c.width) << c.column;
    EXPECT_TRUE(g->manual_widths()[c.column]);
  }
}

TEST_F(Grid, WheelAndScrollbarPressesScroll) {
  DataGrid* g = nullptr;
  auto w = host(g, GridMode::Query, 600, 300);
  std::vector<Cells> rows;
  for (int i = 0; i < 1000; ++i) rows.push_back({std::to_string(i), std::string(50, 'w')});
  g->attach_outcome(
      fixture({col("a", core::ColumnKind::Integer), col("b", core::ColumnKind::Text)}, rows));
  // Wider than the 600 px window, so there is something to scroll sideways for the Shift case.
  g->set_column_width(1, 2000);
  g->repaint();
  auto* vp = g->viewport();
  const QPointF at(300, 150);
  auto wheel = [&](QPoint angle, Qt::KeyboardModifiers mods) {
    QWheelEvent e(at, vp->mapToGlobal(at), QPoint(), angle, Qt::NoButton, mods, Qt::NoScrollPhase,
                  false);
    QApplication::sendEvent(vp, &e);
    // An event that is not accepted goes on to the parent widgets in Qt, so this tells whether the
    // grid used the wheel or left it to the view around it.
    return e.isAccepted();
  };
  EXPECT_FALSE(wheel(QPoint(0, 120), Qt::NoModifier))
      << "already at the top: left to the views around";
  EXPECT_EQ(g->scroll_y(), 0);
  EXPECT_TRUE(wheel(QPoint(0, -120), Qt::NoModifier));
  EXPECT_EQ(g->scroll_y(), g->layout().row_height) << "one line is one row";
  EXPECT_TRUE(wheel(QPoint(0, -120), Qt::ShiftModifier));
  EXPECT_EQ(g->scroll_x(), g->layout().row_height) << "Shift turns the wheel sideways";
  EXPECT_EQ(g->scroll_y(), g->layout().row_height);

  // A press on the track far below the thumb centres the thumb there.
  g->set_scroll(0, 0);
  const GridLayout& L = g->layout();
  // The track runs between the header and the 10 px strip at the bottom. At a height of 300 that
  // is 260 px for 26000 px of rows; the proportional thumb would be 2.6 px, so its minimum of 28
  // applies.
  const float vh = L.height - L.header_height - 10;
  const float content = L.row_height * 1000;
  const float thumb = std::max(vh * vh / content, 28.0f);
  const float py = L.header_height + vh * 0.75f;
  QTest::mousePress(vp, Qt::LeftButton, Qt::NoModifier,
                    QPoint(static_cast<int>(L.width) - 5, static_cast<int>(py)));
  QTest::mouseRelease(vp, Qt::LeftButton, Qt::NoModifier,
                      QPoint(static_cast<int>(L.width) - 5, static_cast<int>(py)));
  // The press is at whole pixels, so the expected position uses the truncated y as well. With y =
  // 225 the thumb's top is at 225 - 30 - 14 = 181 of 232 px of travel, which gives 181 / 232 of
  // 25740, about 20082.
  const float expected =
      g->max_scroll().second *
      std::clamp((static_cast<float>(static_cast<int>(py)) - L.header_height - thumb * 0.5f) /
                     (vh - thumb),
                 0.0f, 1.0f);
  EXPECT_NEAR(g->scroll_y(), expected, 0.5f);
  // A press on the thumb itself does not move it.
  const float top = (vh - thumb) * g->scroll_y() / (content - vh);
  const float before = g->scroll_y();
  // The thumb's top comes from the same mapping turned round, and the press goes to its middle.
  // One pixel of travel is worth about 111 px of content, so the tolerance of 1 below would reveal
  // even the smallest move of the thumb.
  const int on_thumb = static_cast<int>(L.header_height + top + thumb / 2);
  QTest::mousePress(vp, Qt::LeftButton, Qt::NoModifier,
                    QPoint(static_cast<int>(L.width) - 5, on_thumb));
  QTest::mouseRelease(vp, Qt::LeftButton, Qt::NoModifier,
                      QPoint(static_cast<int>(L.width) - 5, on_thumb));
  EXPECT_NEAR(g->scroll_y(), before, 1.0f);
}

}  // namespace

namespace {

TEST_F(Grid, ASortOfTheResultBeforeIsNotShownOverTheNextOne) {
  DataGrid g(GridMode::Query);
  std::vector<Cells> rows;
  // Loaded in falling order and in large number, so that the sort has real work to do and its
  // result is likely to arrive after the next outcome is attached.
  for (int i = 0; i < 200000; ++i) rows.push_back({std::to_string(200000 - i)});
  g.attach_outcome(fixture({col("n", core::ColumnKind::Integer)}, rows));
  g.toggle_sort(0, false);
  // A re-run with the same columns but three rows, sorted the same way at once.
  g.attach_outcome(fixture({col("n", core::ColumnKind::Integer)}, {{"2"}, {"3"}, {"1"}}));
  // This click has to sort ascending, which shows that the new outcome did not take over the sort
  // asked for before; otherwise it would have been the second click and the order would be 3, 2,
  // 1.
  g.toggle_sort(0, false);
  ASSERT_TRUE(wait_until([&] { return !g.sort_pending(); }));
  ASSERT_TRUE(g.display_order());
  EXPECT_EQ(column_in_display_order(g, 0), (Cells{"1", "2", "3"}));
}

}  // namespace

namespace {

TEST_F(Grid, TheZoomScalesTheGeometryAndHalvesAResizeAtTwo) {
  // The zoom is global and is put back at the end of the test. The checks here are all EXPECTs,
  // because an ASSERT that failed would return before that line.
  theme::ui_global_mut().zoom = 2.0f;
  DataGrid* g = nullptr;
  auto w = host(g, GridMode::Query, 900, 500);
  g->attach_outcome(
      fixture({col("a", core::ColumnKind::Text), col("b", core::ColumnKind::Text)}, {{"1", "2"}}));
  g->set_column_width(0, 100);
  g->repaint();
  const GridLayout& L = g->layout();
  // At zoom 2 the 26 px row, the 30 px header and the 100 px column are drawn at double size. The
  // stored column width stays in unzoomed units.
  EXPECT_EQ(L.row_height, 52);
  EXPECT_EQ(L.header_height, 60);
  EXPECT_EQ(L.column_edges[1], 200);
  auto* vp = g->viewport();
  const int x = static_cast<int>(L.gutter_width + L.column_edges[1]);
  QTest::mousePress(vp, Qt::LeftButton, Qt::NoModifier, QPoint(x, 20));
  QMouseEvent move(QEvent::MouseMove, QPointF(x + 40, 20), vp->mapToGlobal(QPointF(x + 40, 20)),
                   Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(vp, &move);
  QTest::mouseRelease(vp, Qt::LeftButton, Qt::NoModifier, QPoint(x + 40, 20));
  // The pointer moved 40 px on screen, which is 20 in stored units: 100 + 20 = 120.
  EXPECT_EQ(g->column_widths()[0], 120);
  theme::ui_global_mut().zoom = 1.0f;
}

TEST_F(Grid, APressOnAFollowMarkerAsksToFollowTheLink) {
  DataGrid* g = nullptr;
  auto w = host(g, GridMode::Table, 700, 300);
  record(*g);
  g->attach_outcome(
      fixture({col("id", core::ColumnKind::Integer), col("owner", core::ColumnKind::Integer)},
              {{"1", "7"}, {"2", std::nullopt}}));
  g->set_column_links({std::nullopt, ColumnLink{"shop", "users", "id"}});
  g->repaint();
  const GridLayout& L = g->layout();
  // A point 8 px inside the right edge of the owner column, at mid-height of row r, which is where
  // a linked cell has its marker.
  auto marker = [&](uint64_t r) {
    return QPoint(
        static_cast<int>(L.gutter_width + L.column_edges[2]) - 8,
        static_cast<int>(L.header_height + L.row_height * (static_cast<float>(r) + 0.5f)));
  };
  EXPECT_TRUE(
      g->hit_test(static_cast<float>(marker(0).x()), static_cast<float>(marker(0).y())).on_link);
  QTest::mouseClick(g->viewport(), Qt::LeftButton, Qt::NoModifier, marker(0));
  ASSERT_EQ(count(GridEvent::Kind::FollowLink), 1u);
  const auto it = std::find_if(events.begin(), events.end(), [](const GridEvent& e) {
    return e.kind == GridEvent::Kind::FollowLink;
  });
  EXPECT_EQ(it->link, (ColumnLink{"shop", "users", "id"}));
  // The event carries the cell's value along with the link, so the receiver can look up id 7
  // without asking the grid again.
  EXPECT_EQ(it->value, "7");
  // A NULL cell has nothing to follow: a plain click.
  QTest::mouseClick(g->viewport(), Qt::LeftButton, Qt::NoModifier, marker(1));
  EXPECT_EQ(count(GridEvent::Kind::FollowLink), 1u);
  // The press on the NULL cell still moved the cursor there, so the row values read next belong to
  // row 1. A NULL is reported as such and is not left out of them.
  EXPECT_EQ(g->cursor(), (std::pair<uint64_t, size_t>{1, 1}));
  const auto values = g->cursor_row_values();
  ASSERT_TRUE(values);
  EXPECT_EQ(values->cells.size(), 2u);
  EXPECT_EQ(std::get<0>(values->cells[1]), "owner");
  EXPECT_EQ(std::get<2>(values->cells[1]), std::nullopt);
}

}  // namespace

namespace {

TEST_F(Grid, TabMovesOnlyWhenTheOpenEditorCouldStoreItsText) {
  DataGrid* g = nullptr;
  auto w = host(g, GridMode::Query);
  g->attach_outcome(fixture({col("a", core::ColumnKind::Text), col("b", core::ColumnKind::Text)},
                            {{"1", "2"}, {"3", "4"}}));
  bool parses = false;
  int cancels = 0;
  // The hook's answer decides whether Tab may move: false, for text that cannot be stored, keeps
  // the cursor in place. The variable is held by reference, so the test can change the answer
  // between two key presses.
  g->set_commit_editor_hook([&] { return parses; });
  // Answers true on its first call, as if an editor had been open and is now closed, and false
  // afterwards. The first Escape is therefore used up and the range stays; the second finds no
  // editor and collapses the range to the cursor at 1, 1.
  g->set_cancel_editor_hook([&] { return ++cancels == 1; });
  g->select_range(0, 0, 0, 0);
  QTest::keyClick(g, Qt::Key_Tab);
  EXPECT_EQ(g->cursor(), (std::pair<uint64_t, size_t>{0, 0})) << "the text did not parse";
  parses = true;
  QTest::keyClick(g, Qt::Key_Tab);
  EXPECT_EQ(g->cursor(), (std::pair<uint64_t, size_t>{0, 1}));
  // Escape closes the editor first, then collapses as usual.
  g->select_range(0, 0, 1, 1);
  QTest::keyClick(g, Qt::Key_Escape);
  EXPECT_EQ(cancels, 1);
  EXPECT_EQ(selection_ranges(g->selection()), (std::vector<CellRange>{{0, 1, 0, 1}}));
  QTest::keyClick(g, Qt::Key_Escape);
  EXPECT_EQ(selection_ranges(g->selection()), (std::vector<CellRange>{{1, 1, 1, 1}}));
}

}  // namespace
