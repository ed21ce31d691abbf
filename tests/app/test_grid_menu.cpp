// The grid's context menus, copies in the export formats, quick filters and
// counts, and the export launch, on fixture outcomes; the count query and the
// SQL copy with structure against the real servers.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QTest>
#include <QVBoxLayout>
#include <functional>

#include "core/export.h"
#include "core/session/session.h"
#include "core/url.h"
#include "src/dialogs/export_dialog.h"
#include "src/grid/data_grid.h"
#include "src/grid/export_pickers.h"
#include "src/grid/grid_copy.h"
#include "src/grid/grid_menu.h"
#include "src/grid/quick_filter.h"
#include "src/kit/element.h"
#include "src/kit/overlay.h"
#include "src/theme/ui.h"
#include "src/theme/ui_file.h"
#include "src/view_api/keys.h"
#include "support/test_support.h"

namespace {

using namespace quarn;
using namespace quarn::grid;
using core::ExportFormat;
using Cells = std::vector<std::optional<std::string>>;

// Makes a column whose underlying name equals its shown name. Tests that need an alias change
// org_name afterwards.
core::ResultColumn col(std::string name, core::ColumnKind kind, std::string type = "TEXT") {
  core::ResultColumn c;
  c.name = std::move(name);
  // Copied from c.name, because the parameter `name` has been moved from by now.
  c.org_name = c.name;
  c.kind = kind;
  c.type_name = std::move(type);
  return c;
}

// Builds a finished result without a server. The cells go into the batch as one flat run, row
// after row, so each row must hold exactly as many cells as there are columns; nullopt stands for
// NULL.
core::OutcomePtr fixture(std::vector<core::ResultColumn> cols, const std::vector<Cells>& rows) {
  // Taken before `cols` is moved away in the next statement; afterwards its size could no longer
  // be relied on.
  const size_t n = cols.size();
  auto o = core::new_outcome_with_columns("SELECT", std::move(cols));
  core::CellBatch batch(n);
  for (const auto& r : rows) {
    for (const auto& c : r)
      batch.push_optional(c ? std::optional<std::string_view>(*c) : std::nullopt);
  }
  core::append_outcome_rows(*o, batch);
  // Marks the result as complete. The failed-copy test ends its outcome with result_set_finish and
  // an error text instead.
  core::outcome_end(*o, core::OutcomeState::Done);
  return o;
}

// Keeps the event loop turning while it waits, since a worker's result reaches the grid on this
// thread. Gives up after 60 s and returns false, so callers wrap it in ASSERT_TRUE.
template <class F>
bool wait_until(F done) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > 60000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QTest::qWait(2);
  }
  return true;
}

// Goes through QString, so bytes that aren't UTF-8 can't be seen here. The byte-for-byte test
// reads the MIME data instead.
std::string clip() { return QApplication::clipboard()->text().toStdString(); }

// Tests ask for menu entries and trigger them directly, then judge the outcome by the clipboard
// and by the events the grid emitted. Mouse and key events are used where the selection, the
// header or a shortcut is itself under test.
class GridMenu : public testing::Test {
 protected:
  void SetUp() override {
    theme::install_ui(theme::startup_ui(
        {}, nullptr, [] { return true; }, "DejaVu Sans Mono"));
    // Actions and bindings are global to the process, so those of an earlier test are dropped
    // before the keys are bound again.
    keys::clear_app_actions();
    keys::clear_bindings();
    keys::bind_keys();
    keys::install_key_dispatcher();
    // A known text on the clipboard lets a test tell "nothing was copied" from "something empty
    // was copied".
    QApplication::clipboard()->setText(QStringLiteral("before"));
  }
  // The returned window owns the grid, so the caller must hold on to it for as long as it uses
  // `grid`. That is why tests keep `w` even where they don't mention it again.
  std::unique_ptr<QWidget> host(DataGrid*& grid, GridMode mode, int w = 800, int h = 400) {
    auto window = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    grid = new DataGrid(mode, window.get());
    layout->addWidget(grid);
    window->resize(w, h);
    window->show();
    // Activation and focus are set by hand so that key events such as Ctrl+C find the grid as the
    // focused widget.
    QApplication::setActiveWindow(window.get());
    grid->setFocus();
    QCoreApplication::processEvents();
    grid->repaint();
    // Connected last, so events from showing and focusing the grid aren't in the list when a test
    // begins.
    record(*grid);
    return window;
  }
  // The middle of a cell in viewport coordinates. If column c runs from 100 to 180, x is the
  // gutter plus 140; row 2 lies 2.5 row heights below the header. No scroll offset is added, so
  // the grid has to stand at its top left and the cell has to be in view.
  QPoint cell(const DataGrid& g, uint64_t r, size_t c) {
    const GridLayout& L = g.layout();
    return QPoint(
        static_cast<int>(L.gutter_width + (L.column_edges[c] + L.column_edges[c + 1]) / 2),
        static_cast<int>(L.header_height + L.row_height * (static_cast<float>(r) + 0.5f)));
  }
  // Grows over the whole test. Tests clear it before the action they look at, so that events[0]
  // and the size speak of that action alone.
  std::vector<GridEvent> events;
  // The grid is also the context object, so the connection ends with it. The lambda writes into
  // the fixture, which outlives the grids made in a test body.
  void record(DataGrid& g) {
    QObject::connect(&g, &DataGrid::grid_event, &g,
                     [this](const GridEvent& e) { events.push_back(e); });
  }
  // Keeps just the texts meant for the user, so that other grid events don't disturb comparisons
  // of messages.
  std::vector<std::string> notices() const {
    std::vector<std::string> out;
    for (const auto& e : events)
      if (e.kind == GridEvent::Kind::Notice) out.push_back(e.text);
    return out;
  }
  // A member, so it is in place before SetUp and stays until the test body is over, including the
  // tests that save export preferences.
  test::TempDataDir data;
};

// The rows of a menu as "label", "label [off]", "label\thint", "---" and
// "> submenu".
std::vector<std::string> rows_of(const std::vector<kit::MenuEntry>& m) {
  std::vector<std::string> out;
  for (const auto& e : m) {
    // Submenus give one row and aren't opened; a test that wants their rows calls this again on
    // `submenu`.
    switch (e.kind) {
      case kit::MenuEntry::Kind::Separator:
        out.push_back("---");
        break;
      case kit::MenuEntry::Kind::Submenu:
        out.push_back("> " + e.label.toStdString());
        break;
      case kit::MenuEntry::Kind::Item: {
        // Shortcut first, then the off mark, for example "Set NULL\tCtrl+BACKSPACE [off]".
        // Expected rows must keep that order.
        std::string s = e.label.toStdString();
        if (!e.shortcut.isEmpty()) s += "\t" + e.shortcut.toStdString();
        if (e.disabled) s += " [off]";
        out.push_back(s);
        break;
      }
    }
  }
  return out;
}

// Searches depth first and returns the first match, or nullptr. The label is compared before the
// kind, so a submenu such as "Copy As" can be found itself. The pointer leads into `m`, which has
// to outlive it.
const kit::MenuEntry* find_entry(const std::vector<kit::MenuEntry>& m, const std::string& label) {
  for (const auto& e : m) {
    if (e.label.toStdString() == label) return &e;
    if (e.kind == kit::MenuEntry::Kind::Submenu)
      if (auto* s = find_entry(e.submenu, label)) return s;
  }
  return nullptr;
}

// Builds the menu afresh, so the entry reflects the selection at this moment. An entry that is
// missing or disabled fails the test and isn't triggered; the fatal check leaves just this helper,
// and the caller runs on.
void choose(DataGrid& g, const std::string& label) {
  const auto m = grid_menu_entries(g);
  const auto* e = find_entry(m, label);
  ASSERT_NE(e, nullptr) << label;
  ASSERT_FALSE(e->disabled) << label;
  // Runs the entry's action without opening a menu. `m` is still alive here, which the pointer `e`
  // depends on.
  e->on_trigger();
}

// ---------------------------------------------------------------------------
// Toast texts.

TEST(CopyToast, CountsFormatsAndSizesAtTheUnitEdges) {
  // Sizes step by 1024: 58061 / 1024 is 56.7 KB. From 100 on the decimal is dropped, so 156672
  // gives 153 KB. The unit is chosen before rounding, which is why 1048575 bytes read as 1024 KB
  // and one byte more as 1.0 MB. SQL formats speak of statements and add the pointer to the
  // options.
  struct Case {
    uint64_t rows;
    ExportFormat format;
    uint64_t bytes;
    const char* text;
  } cases[] = {
      {1234, ExportFormat::Csv, 58061, "Copied 1,234 rows as CSV · 56.7 KB"},
      {1, ExportFormat::Update, 212, "Copied 1 UPDATE statement · 212 B · options: Copy as SQL…"},
      {12000, ExportFormat::Json, 156672, "Copied 12,000 rows as JSON · 153 KB"},
      {1, ExportFormat::Csv, 1023, "Copied 1 row as CSV · 1023 B"},
      {2, ExportFormat::Csv, 1024, "Copied 2 rows as CSV · 1.0 KB"},
      {3, ExportFormat::Tsv, 102400, "Copied 3 rows as TSV · 100 KB"},
      {4, ExportFormat::Markdown, 1048576, "Copied 4 rows as Markdown · 1.0 MB"},
      {5, ExportFormat::Insert, 1048575,
       "Copied 5 INSERT statements · 1024 KB · options: Copy as SQL…"},
      {2, ExportFormat::Delete, 10, "Copied 2 DELETE statements · 10 B · options: Copy as SQL…"},
      {1, ExportFormat::Html, 0, "Copied 1 row as HTML · 0 B"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(copy_toast_text(c.rows, c.format, c.bytes), c.text) << c.text;
}

// ---------------------------------------------------------------------------
// Plain copies.

TEST_F(GridMenu, CopySelectionReplacesTabsAndLineFeedsAndWritesNull) {
  DataGrid* g = nullptr;
  auto w = host(g, GridMode::Query);
  g->attach_outcome(fixture({col("a", core::ColumnKind::Text), col("b", core::ColumnKind::Text)},
                            {{"v00", "v01"}, {"v\t10", std::nullopt}, {"v20", "v21"}}));
  g->repaint();
  auto* vp = g->viewport();
  // (row 0, columns 0–1) plus (row 2, column 1).
  QTest::mouseClick(vp, Qt::LeftButton, Qt::NoModifier, cell(*g, 0, 0));
  QTest::mouseClick(vp, Qt::LeftButton, Qt::ShiftModifier, cell(*g, 0, 1));
  // Leaves two rectangles with a gap between them. Row 1 has no selected cell and yields no line;
  // in row 2 column 0 isn't selected and yields an empty field, so that v21 stays under its
  // column: "\tv21".
  QTest::mouseClick(vp, Qt::LeftButton, Qt::ControlModifier, cell(*g, 2, 1));
  choose(*g, "Copy");
  EXPECT_EQ(clip(), "v00\tv01\n\tv21");
  choose(*g, "Copy with Column Names");
  EXPECT_EQ(clip(), "a\tb\nv00\tv01\n\tv21");

  // The tab inside "v\t10" would look like a column break in the copy, so it becomes a space, and
  // NULL is written as the word.
  g->select_range(1, 0, 1, 1);
  choose(*g, "Copy");
  EXPECT_EQ(clip(), "v 10\tNULL");
  EXPECT_TRUE(notices().empty());
}

// One cell is copied as its exact text; a copy of more cells, or with the
// column names, is a table whose cells stay on one line.
TEST_F(GridMenu, ACopyOfOneCellKeepsItsTabsAndLineFeeds) {
  DataGrid* g = nullptr;
  auto w = host(g, GridMode::Query);
  g->attach_outcome(fixture({col("a", core::ColumnKind::Text), col("b", core::ColumnKind::Text)},
                            {{"x\ty\nz\r\n", std::nullopt}}));
  g->repaint();
  // In a table, a tab and a line feed each become one space, but a carriage return stays:
  // "x\ty\nz\r\n" turns into "x y z\r ". Asking for the column name makes even a single cell a
  // table.
  struct Case {
    size_t last_col;
    const char* entry;
    std::string want;
  } cases[] = {
      {0, "Copy", "x\ty\nz\r\n"},
      {1, "Copy", "x y z\r \tNULL"},
      {0, "Copy with Column Names", "a\nx y z\r "},
  };
  for (const auto& c : cases) {
    g->select_range(0, 0, 0, c.last_col);
    choose(*g, c.entry);
    EXPECT_EQ(clip(), c.want) << c.entry << " " << c.last_col;
  }
  // The exact-text rule has nothing to keep for a NULL cell, so the word is copied here as well.
  g->select_range(0, 1, 0, 1);
  choose(*g, "Copy");
  EXPECT_EQ(clip(), "NULL");
  // The key does what the entry does.
  g->select_range(0, 0, 0, 0);
  // Travels through the key dispatcher and the bindings made in SetUp, not through the menu entry.
  QTest::keyClick(g, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(clip(), "x\ty\nz\r\n");
}

TEST_F(GridMenu, CopyColumnValuesCopiesEveryRowWithASingleCellSelected) {
  DataGrid* g = nullptr;
  auto w = host(g, GridMode::Query);
  std::vector<Cells> rows;
  // Row 7 is the one NULL, and the other values hold a tab but no line feed, so the line feeds
  // counted below are purely the separators: 1000 values give 999.
  for (int i = 0; i < 1000; ++i)
    rows.push_back({std::to_string(i), i == 7 ? std::nullopt : std::optional<std::string>("x\ty")});
  g->attach_outcome(
      fixture({col("n", core::ColumnKind::Integer), col("t", core::ColumnKind::Text)}, rows));
  // A selection of one cell stands for its whole column; two or more rows limit the copy to
  // themselves, as the second half shows.
  g->select_range(5, 1, 5, 1);
  choose(*g, "Copy Column Values");
  const std::string text = clip();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 999);
  EXPECT_EQ(text.substr(0, 15), "x\ty\nx\ty\nx\ty\nx\ty");  // values as they are
  EXPECT_NE(text.find("\nNULL\n"), std::string::npos);
  EXPECT_EQ(notices(), (std::vector<std::string>{"Copied 1,000 values"}));

  // Two selected rows copy those rows only; the plural stays.
  events.clear();
  // Starts at row 2 and ends at row 3, both included. The column holds the row numbers, so the
  // text names the copied rows.
  g->select_range(2, 0, 3, 0);
  choose(*g, "Copy Column Values");
  EXPECT_EQ(clip(), "2\n3");
  EXPECT_EQ(notices(), (std::vector<std::string>{"Copied 2 values"}));
}

// ---------------------------------------------------------------------------
// Copy As: the request the writers get, per format.

TEST_F(GridMenu, CopyAsWritesEachFormatForTheSelection) {
  DataGrid* g = nullptr;
  auto w = host(g, GridMode::Query);
  auto id = col("id", core::ColumnKind::Integer, "INT");
  id.primary_key = true;
  g->attach_outcome(
      fixture({id, col("name", core::ColumnKind::Text), col("note", core::ColumnKind::Text)},
              {{"1", "a,b", "x"}, {"2", std::nullopt, "y"}, {"3", "c", "z"}}));
  g->set_source_table(std::make_pair(std::string("shop"), std::string("orders")));
  // Names column 0 as the key, from which the UPDATE and DELETE texts below take their WHERE
  // clause.
  g->set_editable(true, {0});
  g->repaint();
  // Rows 0 and 2, columns 0–1 (a second rectangle).
  g->select_range(0, 0, 0, 1);
  // Just cell (2, 1) is added, yet the copies below contain "3,c" with the id. Copy As takes the
  // selected rows crossed with the selected columns, where the plain Copy would leave a gap.
  QTest::mouseClick(g->viewport(), Qt::LeftButton, Qt::ControlModifier, cell(*g, 2, 1));
  // The toast's size is that of the text: the CSV lines take 8 + 8 + 4 = 20 bytes. TSV comes to
  // 18, because a comma needs no quotes when the delimiter is a tab. SQL names the table without
  // its schema, `orders` rather than `shop`.`orders`.
  struct Case {
    const char* label;
    const char* text;
    const char* toast;
  } cases[] = {
      {"CSV", "id,name\n1,\"a,b\"\n3,c\n", "Copied 2 rows as CSV · 20 B"},
      {"TSV (for spreadsheets)", "id\tname\n1\ta,b\n3\tc\n", "Copied 2 rows as TSV · 18 B"},
      {"JSON", "[\n  {\"id\":1,\"name\":\"a,b\"},\n  {\"id\":3,\"name\":\"c\"}\n]\n",
       "Copied 2 rows as JSON · 51 B"},
      {"Markdown Table", "| id | name |\n| --- | --- |\n| 1 | a,b |\n| 3 | c |\n",
       "Copied 2 rows as Markdown · 50 B"},
      {"HTML Table",
       "<table>\n  <thead>\n    <tr><th>id</th><th>name</th></tr>\n  </thead>\n  <tbody>\n"
       "    <tr><td class=\"num\">1</td><td>a,b</td></tr>\n"
       "    <tr><td class=\"num\">3</td><td>c</td></tr>\n  </tbody>\n</table>\n",
       "Copied 2 rows as HTML · 191 B"},
      // SQL copies take every column, whatever is selected, and the grid's key.
      {"SQL INSERT",
       "INSERT INTO `orders` (`id`, `name`, `note`) VALUES\n  (1, 'a,b', 'x'),\n  (3, 'c', 'z');\n",
       "Copied 2 INSERT statements · 87 B · options: Copy as SQL…"},
      {"SQL UPDATE",
       "UPDATE `orders` SET `name` = 'a,b', `note` = 'x' WHERE `id` = 1 LIMIT 1;\n"
       "UPDATE `orders` SET `name` = 'c', `note` = 'z' WHERE `id` = 3 LIMIT 1;\n",
       "Copied 2 UPDATE statements · 144 B · options: Copy as SQL…"},
      {"SQL DELETE",
       "DELETE FROM `orders` WHERE `id` = 1 LIMIT 1;\nDELETE FROM `orders` WHERE `id` = 3 LIMIT "
       "1;\n",
       "Copied 2 DELETE statements · 90 B · options: Copy as SQL…"},
  };
  // The selection isn't renewed between rounds, so this also relies on a copy leaving it as it
  // was.
  for (const auto& c : cases) {
    events.clear();
    choose(*g, c.label);
    EXPECT_EQ(clip(), c.text) << c.label;
    EXPECT_EQ(notices(), (std::vector<std::string>{c.toast})) << c.label;
  }
}

// A copy the writer refuses, or whose text isn't UTF-8, leaves the clipboard
// as it was and says why; it never announces an empty copy.
TEST_F(GridMenu, FailedCopyLeavesTheClipboardAndSaysWhy) {
  DataGrid* g = nullptr;
  auto w = host(g, GridMode::Query);
  // No column is marked as a key and the grid isn't made editable, which leaves UPDATE and DELETE
  // without anything to put in their WHERE clause.
  auto good = fixture({col("k", core::ColumnKind::Text), col("v", core::ColumnKind::Text)},
                      {{"1", "ok"}, {"2", "b"}});
  // A result that failed after its first rows.
  auto failed = core::new_outcome_with_columns(
      "SELECT", {col("k", core::ColumnKind::Text), col("v", core::ColumnKind::Text)});
  {
    core::CellBatch batch(2);
    batch.push_optional(std::string_view("1"));
    batch.push_optional(std::string_view("a"));
    core::append_outcome_rows(*failed, batch);
    // The rows appended before stay in the outcome. A copy that looked just at the rows would
    // succeed with part of the result.
    core::result_set_finish(*failed, "connection lost");
  }
  // A column name is the one text the writer takes as the server sent it.
  auto bad_name = fixture({col("k", core::ColumnKind::Text), col("v\xFF", core::ColumnKind::Text)},
                          {{"1", "ok"}});
  struct Case {
    const char* what;
    core::OutcomePtr outcome;
    const char* label;
  } cases[] = {
      {"UPDATE without key columns", good, "SQL UPDATE"},
      {"DELETE without key columns", good, "SQL DELETE"},
      {"a result that failed", failed, "CSV"},
      {"a result that failed, as SQL", failed, "SQL INSERT"},
      {"a column name that isn't UTF-8", bad_name, "CSV"},
  };
  for (const auto& c : cases) {
    events.clear();
    // Set again in each round, so a clipboard changed by one case can't hide behind the next.
    QApplication::clipboard()->setText(QStringLiteral("before"));
    // The selection is made after the outcome is attached, because it has to refer to cells of the
    // new result.
    g->attach_outcome(c.outcome);
    g->select_range(0, 0, 0, 1);
    choose(*g, c.label);
    EXPECT_EQ(clip(), "before") << c.what;
    ASSERT_EQ(notices().size(), 1u) << c.what;
    // rfind with position 0 is a prefix test: it matches at the very start or not at all.
    EXPECT_EQ(notices()[0].rfind("Couldn't copy: ", 0), 0u) << c.what << ": " << notices()[0];
    // The prefix alone would tell the user nothing, so some reason has to follow it.
    EXPECT_GT(notices()[0].size(), std::string("Couldn't copy: ").size()) << c.what;
  }
  // Nothing selected: nothing happens and nothing is said.
  DataGrid empty(GridMode::Query);
  // There is neither a result nor a selection. The clipboard still holds the text set in the last
  // round of the loop.
  copy_selection_as(empty, ExportFormat::Csv);
  EXPECT_EQ(clip(), "before");
}

// Which copies need their text checked once written: only CSV and TSV are
// UTF-8 by the way the writer makes them, and only while the parts it takes
// as given (column names, NULL text, delimiter, quote) are.
TEST(GridCopyText, Utf8ByConstruction) {
  // The bad byte sits in a cell, and cells are repaired by the CSV and TSV writer, so it doesn't
  // spoil the answer. The accented column name is valid UTF-8 and doesn't either.
  auto plain =
      fixture({col("id", core::ColumnKind::Integer), col("n\xC3\xA4me", core::ColumnKind::Text)},
              {{"1", "bad \xFF"}});
  auto bad_name = fixture({col("n\xFF", core::ColumnKind::Text)}, {{"x"}});
  // The delimiter and the quote are code points, so they can be values that UTF-8 has no encoding
  // for: U+D800 is a surrogate, and 0x110000 lies one past the last code point, U+10FFFF. A lone
  // \xC3 is the first half of a two-byte character.
  struct Case {
    const char* what;
    core::OutcomePtr outcome;
    ExportFormat format;
    std::function<void(core::CsvOptions&)> options;
    bool by_construction;
  } cases[] = {
      {"TSV", plain, ExportFormat::Tsv, nullptr, true},
      {"CSV", plain, ExportFormat::Csv, nullptr, true},
      {"CSV with a NULL text and a delimiter of its own", plain, ExportFormat::Csv,
       [](core::CsvOptions& o) {
         o.null_text = "\xE2\x88\x85";
         o.delimiter = U'\u00A7';
       },
       true},
      {"JSON", plain, ExportFormat::Json, nullptr, false},
      {"INSERT", plain, ExportFormat::Insert, nullptr, false},
      {"a column name that isn't UTF-8", bad_name, ExportFormat::Tsv, nullptr, false},
      {"a NULL text that isn't UTF-8", plain, ExportFormat::Csv,
       [](core::CsvOptions& o) { o.null_text = "\xC3"; }, false},
      {"a surrogate as delimiter", plain, ExportFormat::Csv,
       [](core::CsvOptions& o) { o.delimiter = char32_t{0xD800}; }, false},
      {"a quote past the last character", plain, ExportFormat::Csv,
       [](core::CsvOptions& o) { o.quote = char32_t{0x110000}; }, false},
  };
  for (const auto& c : cases) {
    core::export_::ExportRequest r;
    r.format = c.format;
    // With the header on, the column names become part of the text, which is what the bad_name
    // case depends on.
    r.header = true;
    // Cases with nullptr hold an empty std::function; calling one would throw.
    if (c.options) c.options(r.csv);
    EXPECT_EQ(copy_text_is_utf8(*c.outcome, r), c.by_construction) << c.what;
    if (c.by_construction) {
      // What the writer makes of it is UTF-8 indeed, the bad cell included.
      EXPECT_FALSE(core::export_::export_to_string(*c.outcome, r).empty()) << c.what;
    }
  }
}

// A large copy is written on a worker: the call returns before the text is
// there, a toast tells of it, and a click on the toast cancels it.
TEST_F(GridMenu, LargeCopyRunsOffTheUiThreadAndCanBeCancelled) {
  DataGrid* g = nullptr;
  auto w = host(g, GridMode::Query);
  std::vector<Cells> rows;
  // 50,000 rows of 5 columns make 250,000 cells. The assertion below ties this number to the
  // limit, so that raising the limit fails here with a clear cause rather than in the checks of
  // the toast.
  for (int i = 0; i < 50000; ++i) rows.push_back({std::to_string(i), "a", "b", "c", "d"});
  std::vector<core::ResultColumn> cols;
  for (const char* n : {"n", "a", "b", "c", "d"}) cols.push_back(col(n, core::ColumnKind::Text));
  g->attach_outcome(fixture(cols, rows));
  g->select_all();
  ASSERT_GE(uint64_t{50000} * 5, kBackgroundCopyCells);

  copy_selection_as(*g, ExportFormat::Tsv);
  // The event loop hasn't run since the call, so a text found here would have been written before
  // the call returned.
  EXPECT_EQ(clip(), "before");  // not written on this thread
  auto toasts = w->findChildren<kit::Toast*>();
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_EQ(toasts[0]->text().toStdString(), "Copying 50,000 rows as TSV… · click to cancel");
  // Closing it cancels the copy: it has no time of its own to run out.
  EXPECT_FALSE(toasts[0]->timed());
  // The notice announces the end of the copy, so the clipboard is compared after it and not
  // before.
  ASSERT_TRUE(wait_until([&] { return !notices().empty(); }));
  core::export_::ExportRequest r;
  r.format = ExportFormat::Tsv;
  // Both paths must agree: the worker's text is compared with one written directly, on this
  // thread, from a request that sets nothing but the format.
  EXPECT_EQ(clip(), core::export_::export_to_string(*g->outcome(), r));
  EXPECT_EQ(notices()[0].rfind("Copied 50,000 rows as TSV · ", 0), 0u) << notices()[0];
  // The toast needn't be gone at the moment the notice arrives, hence a second wait.
  ASSERT_TRUE(wait_until([&] { return w->findChildren<kit::Toast*>().isEmpty(); }));

  // Cancelled by a click on its toast: the clipboard keeps what it had.
  events.clear();
  QApplication::clipboard()->setText(QStringLiteral("before"));
  // The clipboard was set back to "before" first; otherwise the text of the first copy would be
  // there and a late result would be harder to tell apart.
  copy_selection_as(*g, ExportFormat::Csv);
  toasts = w->findChildren<kit::Toast*>();
  ASSERT_EQ(toasts.size(), 1u);
  QTest::mouseClick(toasts[0], Qt::LeftButton);
  ASSERT_TRUE(wait_until([&] { return !notices().empty(); }));
  EXPECT_EQ(notices(), (std::vector<std::string>{"Copy cancelled"}));
  // Gives a worker that finished in spite of the click time to deliver, so that a late write to
  // the clipboard would be caught below.
  QTest::qWait(50);
  QCoreApplication::processEvents();
  EXPECT_EQ(clip(), "before");
}

// The clipboard holds exactly the bytes the writer writes, small copies and
// large ones alike: multi-byte characters of every length, also where the
// text is checked block by block, and a cell that isn't UTF-8 as the writer
// repairs it.
TEST_F(GridMenu, CopyPutsTheWritersBytesOnTheClipboard) {
  DataGrid* g = nullptr;
  auto w = host(g, GridMode::Query);
  // Characters of two, three and four bytes, then a tab, then a cell with two bytes that aren't
  // UTF-8 and have to come out repaired.
  const std::vector<std::string> texts = {"caf\xC3\xA9", "\xE6\x97\xA5\xE6\x9C\xAC",
                                          "\xF0\x9F\x98\x80 ok", "tab\there", "bad \xFF\xC3"};
  // Four columns make 12 cells for the small copies and 240,000 for the large ones.
  struct Case {
    int rows;
    ExportFormat format;
  } cases[] = {{3, ExportFormat::Tsv},
               {3, ExportFormat::Json},
               {60000, ExportFormat::Tsv},
               {60000, ExportFormat::Csv}};
  for (const auto& c : cases) {
    std::vector<Cells> rows;
    // The texts repeat after 5 rows and the padding after 7, so the same pairing comes back after
    // 35 rows, while the growing row number shifts the bytes as well.
    for (int i = 0; i < c.rows; ++i) {
      // Rows of varying length move the multi-byte characters across blocks.
      rows.push_back({std::to_string(i), texts[static_cast<size_t>(i) % texts.size()],
                      std::string(static_cast<size_t>(i % 7), 'x') + "\xC3\xB1", std::nullopt});
    }
    g->attach_outcome(fixture(
        {col("n", core::ColumnKind::Integer), col("t", core::ColumnKind::Text),
         col("\xC3\xA9t\xC3\xA9", core::ColumnKind::Text), col("z", core::ColumnKind::Text)},
        rows));
    g->select_all();
    events.clear();
    copy_selection_as(*g, c.format);
    // Fits both ways of copying: when the notice is already there, the wait returns at once.
    ASSERT_TRUE(wait_until([&] { return !notices().empty(); })) << c.rows;
    ASSERT_EQ(notices()[0].rfind("Copied ", 0), 0u) << notices()[0];
    // Built from the grid's present selection with default options, so the direct export below
    // covers the same cells as the copy did.
    const auto request = copy_request(*g, c.format, selected_rows_and_columns(*g), {});
    const std::string written = core::export_::export_to_string(*g->outcome(), request);
    ASSERT_FALSE(written.empty());
    // The stored bytes themselves are read, because the text() call would convert them to QString
    // and could cover up a difference.
    const QMimeData* mime = QApplication::clipboard()->mimeData();
    ASSERT_NE(mime, nullptr);
    const QByteArray held = mime->data(QStringLiteral("text/plain"));
    EXPECT_TRUE(held.toStdString() == written) << c.rows << " rows, " << held.size() << " bytes";
    EXPECT_EQ(clip(), written) << c.rows;
  }
}

// ---------------------------------------------------------------------------
// The menus.

TEST_F(GridMenu, HeaderMenuRowsHideShowAndCount) {
  DataGrid* g = nullptr;
  auto w = host(g, GridMode::Query);
  auto status = col("state", core::ColumnKind::Text, "VARCHAR(20)");
  // The shown name "state" and the underlying name "status" differ on purpose: labels must use the
  // first, the generated SQL the second.
  status.org_name = "status";
  g->attach_outcome(fixture({col("id", core::ColumnKind::Integer, "INT"), status},
                            {{"1", "shipped"}, {"2", "new"}}));
  g->repaint();
  // A right press on the header of column 1.
  const QPoint header(cell(*g, 0, 1).x(), static_cast<int>(g->layout().header_height / 2));
  // The press on the header is what selects the menu's column. Closing the popup afterwards leaves
  // that column set, so the entries can be read without a menu on the screen.
  QTest::mousePress(g->viewport(), Qt::RightButton, Qt::NoModifier, header);
  QTest::mouseRelease(g->viewport(), Qt::RightButton, Qt::NoModifier, header);
  for (auto* m : g->findChildren<QMenu*>()) m->close();
  ASSERT_EQ(g->header_menu_column(), std::optional<size_t>(1));
  // The first row is the column's summary and is taken from the menu itself; the check of its
  // prefix further down makes up for that.
  const std::vector<std::string> base = {rows_of(grid_menu_entries(*g))[0],
                                         "---",
                                         "Sort Ascending",
                                         "Sort Descending",
                                         "Clear Sort",
                                         "---",
                                         "Copy Column Name",
                                         "Copy Column Values",
                                         "Select Column",
                                         "---",
                                         "Resize to Fit",
                                         "Hide Column"};
  // A query result: no count entry, no separator after the last entry.
  EXPECT_EQ(rows_of(grid_menu_entries(*g)), base);
  EXPECT_EQ(rows_of(grid_menu_entries(*g))[0].rfind("state", 0), 0u);

  // Hiding gives the column the width 0 and ends the header menu, so header_menu_column() is empty
  // until the next press.
  choose(*g, "Hide Column");
  EXPECT_FALSE(g->header_menu_column());
  EXPECT_EQ(g->column_widths()[1], 0);
  // The old point belonged to the column that is now hidden. Five pixels past the gutter lies in
  // column 0.
  QTest::mousePress(g->viewport(), Qt::RightButton, Qt::NoModifier,
                    QPoint(static_cast<int>(g->layout().gutter_width + 5), header.y()));
  for (auto* m : g->findChildren<QMenu*>()) m->close();
  ASSERT_EQ(g->header_menu_column(), std::optional<size_t>(0));
  // The count entry needs a table to query, so it appears once the source table is known.
  g->set_source_table(std::make_pair(std::string("shop"), std::string("orders")));
  // The 12 base entries take the places 0 to 11. "Show All Columns" therefore stands at 12, being
  // offered while a column is hidden, then a separator and the count entry.
  auto with_show = rows_of(grid_menu_entries(*g));
  ASSERT_GE(with_show.size(), 15u);
  EXPECT_EQ(with_show[12], "Show All Columns");
  EXPECT_EQ(with_show[13], "---");
  EXPECT_EQ(with_show[14], "Count by id");
  // The column gets a width of at least 120 again, and the 0 doesn't remain as a width set by
  // hand.
  choose(*g, "Show All Columns");
  EXPECT_GE(g->column_widths()[1], 120);
  EXPECT_FALSE(g->manual_widths()[1]);

  // The count query uses the underlying name and says the alias.
  g->sort_by_column(1, SortDirection::None);
  QTest::mousePress(g->viewport(), Qt::RightButton, Qt::NoModifier, header);
  for (auto* m : g->findChildren<QMenu*>()) m->close();
  events.clear();
  choose(*g, "Count by state");
  ASSERT_EQ(events.size(), 1u);
  // The grid doesn't run the query itself; it hands the SQL text on in an event.
  EXPECT_EQ(events[0].kind, GridEvent::Kind::OpenQuery);
  EXPECT_EQ(events[0].text,
            "SELECT `status`, COUNT(*) AS `count`\nFROM `shop`.`orders`\nGROUP BY `status`\n"
            "ORDER BY `count` DESC\nLIMIT 1000;");

  // Copy Column Name, and a column beyond the result gives an empty menu.
  QTest::mousePress(g->viewport(), Qt::RightButton, Qt::NoModifier, header);
  for (auto* m : g->findChildren<QMenu*>()) m->close();
  choose(*g, "Copy Column Name");
  EXPECT_EQ(clip(), "state");
  // The press makes column 1 the menu's column. The result attached next has just column 0, so the
  // remembered column no longer exists when the entries are built.
  QTest::mousePress(g->viewport(), Qt::RightButton, Qt::NoModifier, header);
  for (auto* m : g->findChildren<QMenu*>()) m->close();
  g->attach_outcome(fixture({col("only", core::ColumnKind::Text)}, {{"x"}}));
  EXPECT_TRUE(grid_menu_entries(*g).empty());
}

TEST(CountBy, QuotesPerDialectAndSplitsSchemas) {
  auto c = col("status", core::ColumnKind::Text);
  // `table` holds a database and a name that may carry a schema before a dot. PostgreSQL leaves
  // the database out and falls back to "public"; SQL Server writes three parts, falls back to
  // "dbo" and limits with TOP instead of LIMIT. MySQL drops an empty database and doubles a
  // backtick inside a name.
  struct Case {
    core::Driver dialect;
    std::pair<std::string, std::string> table;
    const char* sql;
  } cases[] = {
      {core::Driver::Postgres,
       {"shop", "orders"},
       "SELECT \"status\", COUNT(*) AS \"count\"\nFROM \"public\".\"orders\"\nGROUP BY "
       "\"status\"\nORDER BY \"count\" DESC\nLIMIT 1000;"},
      {core::Driver::Postgres,
       {"", "sales.orders"},
       "SELECT \"status\", COUNT(*) AS \"count\"\nFROM \"sales\".\"orders\"\nGROUP BY "
       "\"status\"\nORDER BY \"count\" DESC\nLIMIT 1000;"},
      {core::Driver::SqlServer,
       {"shop", "orders"},
       "SELECT TOP (1000) [status], COUNT(*) AS [count]\nFROM [shop].[dbo].[orders]\nGROUP BY "
       "[status]\nORDER BY [count] DESC;"},
      {core::Driver::SqlServer,
       {"shop", "sales.orders"},
       "SELECT TOP (1000) [status], COUNT(*) AS [count]\nFROM [shop].[sales].[orders]\nGROUP BY "
       "[status]\nORDER BY [count] DESC;"},
      {core::Driver::MySQL,
       {"shop", "orders"},
       "SELECT `status`, COUNT(*) AS `count`\nFROM `shop`.`orders`\nGROUP BY `status`\nORDER BY "
       "`count` DESC\nLIMIT 1000;"},
      {core::Driver::MySQL,
       {"", "or`ders"},
       "SELECT `status`, COUNT(*) AS `count`\nFROM `or``ders`\nGROUP BY `status`\nORDER BY "
       "`count` DESC\nLIMIT 1000;"},
  };
  for (const auto& k : cases) EXPECT_EQ(count_by_sql(k.dialect, c, k.table), k.sql) << k.sql;
}

TEST_F(GridMenu, CellMenuRowsAndDisabledFlags) {
  DataGrid* g = nullptr;
  auto w = host(g, GridMode::Table);
  auto id = col("id", core::ColumnKind::Integer, "INT");
  id.primary_key = true;
  g->attach_outcome(fixture({id, col("name", core::ColumnKind::Text)},
                            {{"1", "a"}, {"2", "b"}, {"3", "c"}, {"4", "d"}}));
  g->repaint();
  // No cursor: everything but Copy As and its entries is off.
  for (const auto& e : grid_menu_entries(*g)) {
    // "Copy As" is a submenu and is passed over here; its rows are checked next.
    if (e.kind != kit::MenuEntry::Kind::Item) continue;
    EXPECT_TRUE(e.disabled) << e.label.toStdString();
  }
  // Kept in a variable because the pointer from find_entry leads into it.
  const auto menu = grid_menu_entries(*g);
  const auto* copy_as = find_entry(menu, "Copy As");
  ASSERT_NE(copy_as, nullptr);
  EXPECT_EQ(rows_of(copy_as->submenu),
            (std::vector<std::string>{"CSV", "TSV (for spreadsheets)", "JSON", "Markdown Table",
                                      "HTML Table", "---", "SQL INSERT", "SQL UPDATE", "SQL DELETE",
                                      "---", "SQL with Options…"}));

  // Read-only with the stock sentence: the cause alone.
  g->set_read_only_reason(std::string("This result can't be edited: no key — editing is off"));
  // Cell (1, 1) holds "b", which the filter and exclude labels repeat. Table mode is what brings
  // these filter entries into the menu.
  g->select_range(1, 1, 1, 1);
  EXPECT_EQ(rows_of(grid_menu_entries(*g)),
            (std::vector<std::string>{"Copy\tCtrl+C", "Copy with Column Names\tCtrl+Shift+C",
                                      "Copy Cell Value\tCtrl+Alt+C", "Copy Column Values",
                                      "> Copy As", "---", "Filter Rows Where name = b", "Exclude b",
                                      "Filter name IS NULL", "---", "Export Selected Row…",
                                      "Export All Rows…", "---", "Editing off — no key [off]"}));

  // Editable, three rows: the row word; Set NULL off on a column that isn't
  // nullable; Set DEFAULT only on an inserted row.
  std::vector<ColumnEditor> meta(2);
  // Column 0 refuses NULL and column 1 takes it, so the same entry is seen both off and on below.
  meta[0].nullable = false;
  meta[1].nullable = true;
  // Supplies the column rules together with the key. After this the grid counts as editable, and
  // the "Editing off" row must be gone although the reason was set before.
  g->set_edit_form(meta, std::vector<size_t>{0});
  g->select_range(0, 0, 2, 0);
  auto rows = rows_of(grid_menu_entries(*g));
  // Captures `rows` by reference, so it answers for the newest menu after `rows` is assigned
  // again.
  auto has = [&](const std::string& r) {
    return std::find(rows.begin(), rows.end(), r) != rows.end();
  };
  EXPECT_TRUE(has("Export Selected Rows…"));
  EXPECT_TRUE(has("Delete 3 Rows\tBACKSPACE")) << rows.back();
  EXPECT_TRUE(has("Duplicate 3 Rows"));
  EXPECT_TRUE(has("Set NULL\tCtrl+BACKSPACE [off]"));
  EXPECT_TRUE(has("Rows Referencing This"));
  EXPECT_FALSE(has("Set DEFAULT"));
  EXPECT_FALSE(has("Editing off — no key [off]"));
  g->select_range(0, 1, 0, 1);
  rows = rows_of(grid_menu_entries(*g));
  EXPECT_TRUE(has("Set NULL\tCtrl+BACKSPACE"));
  EXPECT_TRUE(has("Delete Row\tBACKSPACE"));
  EXPECT_TRUE(has("Export Selected Row…"));
  // No range is selected afterwards: the menu read next already belongs to the inserted row, as
  // "Set DEFAULT" shows.
  g->insert_row();
  rows = rows_of(grid_menu_entries(*g));
  EXPECT_TRUE(has("Set DEFAULT"));

  // A list grid never says why editing is off.
  DataGrid* l = nullptr;
  auto w2 = host(l, GridMode::List);
  // A list grid gets plain headings and rows instead of an outcome.
  l->set_rows({{"a", core::ColumnKind::Text}}, {{"x"}});
  l->set_read_only_reason(std::string("read only"));
  l->select_range(0, 0, 0, 0);
  for (const auto& r : rows_of(grid_menu_entries(*l)))
    EXPECT_EQ(r.find("Editing off"), std::string::npos);
}

// "Set Empty String" is offered only where the empty string is a value of
// every selected column, and refused with a notice elsewhere.
TEST_F(GridMenu, SetEmptyStringFollowsTheColumnsTypedChecks) {
  DataGrid* g = nullptr;
  auto w = host(g, GridMode::Table);
  auto id = col("id", core::ColumnKind::Integer, "INT");
  id.primary_key = true;
  auto name = col("name", core::ColumnKind::Text, "VARCHAR");
  name.length = 40;
  g->attach_outcome(fixture({id, name, col("born", core::ColumnKind::Date, "DATE"),
                             col("n", core::ColumnKind::Decimal, "DECIMAL")},
                            {{"1", "a", "2024-01-02", "1.5"}, {"2", "b", "2024-03-04", "2.5"}}));
  g->set_editable(true, {0});
  g->repaint();
  // Selects a range and tells whether the entry is missing, off or on, so that an entry that
  // vanished isn't mistaken for a disabled one.
  auto entry = [&](uint64_t r1, size_t c1, uint64_t r2, size_t c2) {
    g->select_range(r1, c1, r2, c2);
    const auto m = grid_menu_entries(*g);
    const auto* e = find_entry(m, "Set Empty String");
    return e == nullptr ? std::string("missing") : e->disabled ? "off" : "on";
  };
  EXPECT_EQ(entry(0, 1, 1, 1), "on");
  EXPECT_EQ(entry(0, 0, 0, 0), "off");
  EXPECT_EQ(entry(0, 2, 0, 2), "off");
  EXPECT_EQ(entry(0, 3, 0, 3), "off");
  // The range covers name, which takes the empty string, and born, which doesn't; one refusing
  // column turns the entry off.
  EXPECT_EQ(entry(0, 1, 0, 2), "off");

  g->select_range(0, 1, 1, 1);
  choose(*g, "Set Empty String");
  EXPECT_EQ(g->cell_value_at(0, 1), "");
  EXPECT_EQ(g->cell_value_at(1, 1), "");
  // Clears the two staged cells, so that the count of pending changes below can be expected to be
  // 0.
  g->discard_edits();

  // Asked for anyway, over a DATE column too: nothing is staged.
  events.clear();
  // The call goes past the disabled entry. It is all or nothing: the name cells in the range would
  // accept the value, but they stay as they were, and the notice names the column that refuses.
  g->select_range(0, 1, 1, 2);
  g->set_selection_empty();
  EXPECT_EQ(notices(), (std::vector<std::string>{"born takes no empty string"}));
  EXPECT_EQ(g->cell_value_at(0, 1), "a");
  EXPECT_EQ(g->pending_change_count(), 0u);
}

TEST(QuickEntries, OfferedByModeValueAndColumn) {
  // Labels are cut after 24 characters, here after the "x", and then get an ellipsis.
  const std::string long_name = "abcdefghijklmnopqrstuvwxyz0123";  // 30 characters
  // Filter entries belong to Table mode. A value earns the viewer with more than 80 characters or
  // with a line feed, and being editable changes its name to editor. JSON has to parse before it
  // is offered, except in a JSON column, where even the empty text counts. A link may have blanks
  // around it but none inside, and its scheme must be in lower case.
  struct Case {
    const char* what;
    GridMode mode;
    core::ColumnKind kind;
    bool pk;
    bool editable;
    std::optional<std::string> value;
    std::vector<std::string> labels;
  } cases[] = {
      {"table value",
       GridMode::Table,
       core::ColumnKind::Text,
       false,
       false,
       "shipped",
       {"Filter Rows Where status = shipped", "Exclude shipped", "Filter status IS NULL"}},
      {"table NULL",
       GridMode::Table,
       core::ColumnKind::Text,
       true,
       false,
       std::nullopt,
       {"Filter status IS NULL"}},
      {"query value", GridMode::Query, core::ColumnKind::Text, true, false, "x", {}},
      {"long label",
       GridMode::Table,
       core::ColumnKind::Text,
       false,
       false,
       long_name,
       {"Filter Rows Where status = abcdefghijklmnopqrstuvwx…", "Exclude abcdefghijklmnopqrstuvwx…",
        "Filter status IS NULL"}},
      {"key in a table",
       GridMode::Table,
       core::ColumnKind::Integer,
       true,
       false,
       "7",
       {"Filter Rows Where status = 7", "Exclude 7", "Filter status IS NULL",
        "Rows Referencing This"}},
      {"80 characters",
       GridMode::Query,
       core::ColumnKind::Text,
       false,
       false,
       std::string(80, 'a'),
       {}},
      {"81 characters, read-only",
       GridMode::Query,
       core::ColumnKind::Text,
       false,
       false,
       std::string(81, 'a'),
       {"Open in Value Viewer"}},
      {"81 characters, editable",
       GridMode::Query,
       core::ColumnKind::Text,
       false,
       true,
       std::string(81, 'a'),
       {"Open in Value Editor"}},
      {"a line feed",
       GridMode::Query,
       core::ColumnKind::Text,
       false,
       false,
       "a\nb",
       {"Open in Value Viewer"}},
      {"JSON text",
       GridMode::Query,
       core::ColumnKind::Text,
       false,
       false,
       "{\"a\": [1]}",
       {"View JSON…"}},
      {"broken JSON", GridMode::Query, core::ColumnKind::Text, false, false, "[1, 2", {}},
      {"empty JSON column",
       GridMode::Query,
       core::ColumnKind::Json,
       false,
       false,
       "",
       {"View JSON…"}},
      {"empty text", GridMode::Query, core::ColumnKind::Text, false, false, "", {}},
      {"address with spaces around",
       GridMode::Query,
       core::ColumnKind::Text,
       false,
       false,
       "  https://example.org/a?b=1 \t",
       {"Open Link"}},
      {"upper-case scheme",
       GridMode::Query,
       core::ColumnKind::Text,
       false,
       false,
       "HTTPS://example.org",
       {}},
      {"space inside",
       GridMode::Query,
       core::ColumnKind::Text,
       false,
       false,
       "https://example.org/a b",
       {}},
  };
  for (const auto& k : cases) {
    // The context is filled by hand, so the choice of entries is tested without a grid or a
    // window.
    CellContext c;
    c.has_cursor = true;
    c.column = col("status", k.kind);
    c.column->primary_key = k.pk;
    c.value = k.value;
    c.mode = k.mode;
    c.editable = k.editable;
    std::vector<std::string> labels;
    for (const auto& q : quick_entries(c)) labels.push_back(q.label);
    EXPECT_EQ(labels, k.labels) << k.what;
  }
  // The blanks and the tab around the address are stripped, so what gets opened is the bare
  // address.
  EXPECT_EQ(link_address("  https://example.org/a?b=1 \t"), "https://example.org/a?b=1");
  // The limit counts characters: these 24 letters take 48 bytes and stay whole, while a 25th is
  // replaced by the ellipsis.
  EXPECT_EQ(menu_value_label("äöüäöüäöüäöüäöüäöüäöüäöü"), "äöüäöüäöüäöüäöüäöüäöüäöü");
  EXPECT_EQ(menu_value_label("äöüäöüäöüäöüäöüäöüäöüäöüß"), "äöüäöüäöüäöüäöüäöüäöüäöü…");
}

TEST_F(GridMenu, QuickFiltersEmitTheWholeValue) {
  DataGrid* g = nullptr;
  auto w = host(g, GridMode::Table);
  // With 30 characters it is longer than a label shows. The events must carry the full text, or
  // the filter would search for the shortened one.
  const std::string long_name = "abcdefghijklmnopqrstuvwxyz0123";
  g->attach_outcome(
      fixture({col("status", core::ColumnKind::Text)}, {{long_name}, {std::nullopt}}));
  // The links go by column position; this one ties column 0 to customers.id.
  g->set_column_links({ColumnLink{"shop", "customers", "id"}});
  g->select_range(0, 0, 0, 0);
  struct Case {
    std::string label;
    GridEvent::Kind kind;
    std::string op;
  } cases[] = {
      {"Filter Rows Where status = abcdefghijklmnopqrstuvwx…", GridEvent::Kind::FilterByValue, "="},
      {"Exclude abcdefghijklmnopqrstuvwx…", GridEvent::Kind::FilterByValue, "<>"},
      {"Open Referenced Row in customers", GridEvent::Kind::FollowLink, ""},
  };
  for (const auto& c : cases) {
    events.clear();
    choose(*g, c.label);
    ASSERT_EQ(events.size(), 1u) << c.label;
    EXPECT_EQ(events[0].kind, c.kind) << c.label;
    EXPECT_EQ(events[0].op, c.op) << c.label;
    EXPECT_EQ(events[0].value, long_name) << c.label;
  }
  // `events` still holds the event of the last round, the one that follows the link.
  EXPECT_EQ(events[0].link, (ColumnLink{"shop", "customers", "id"}));
  // Row 1 is NULL. There is nothing to compare with, so the operator says it all and the value
  // stays empty.
  g->select_range(1, 0, 1, 0);
  events.clear();
  choose(*g, "Filter status IS NULL");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].column, "status");
  EXPECT_EQ(events[0].op, "IS NULL");
  EXPECT_EQ(events[0].value, std::string());
  // A NULL refers to no row, so the link entry is missing here although the column has a link.
  EXPECT_EQ(find_entry(grid_menu_entries(*g), "Open Referenced Row in customers"), nullptr);
}

// ---------------------------------------------------------------------------
// The export launch.

TEST_F(GridMenu, ExportEntriesOpenTheDialogOnTheirScope) {
  DataGrid* g = nullptr;
  auto w = host(g, GridMode::Query);
  g->attach_outcome(fixture({col("a", core::ColumnKind::Text)}, {{"x"}, {"y"}, {"z"}}));
  g->set_origin_table("t");
  // The dialog the grid's owner opens from the last event's source.
  std::vector<std::unique_ptr<export_dialog::ExportDialog>> made;
  // Looks for the newest export event that carries a source and builds a new dialog from it at
  // each call. `made` owns the dialogs until the test ends, so the returned pointers stay valid.
  auto last_dialog = [&]() -> export_dialog::ExportDialog* {
    for (auto it = events.rbegin(); it != events.rend(); ++it) {
      if (it->kind != GridEvent::Kind::OpenExportDialog || !it->export_source) continue;
      made.push_back(std::unique_ptr<export_dialog::ExportDialog>(
          export_dialog::export_dialog_new(*it->export_source)));
      return made.back().get();
    }
    return nullptr;
  };
  // No cursor: the entries are off; the calls open on "Loaded".
  open_export_dialog(*g, false, true);
  ASSERT_NE(last_dialog(), nullptr);
  // Scope 1 stands for the loaded rows and 0 for the selected ones. The width asked for differs
  // too: 980 for the general dialog, 860 for the SQL one.
  EXPECT_EQ(last_dialog()->scope(), 1);
  EXPECT_EQ(events.back().width, 980);

  g->select_range(1, 0, 2, 0);
  choose(*g, "Export Selected Rows…");
  EXPECT_EQ(last_dialog()->scope(), 0);
  // Row numbers count from 0, so the second and third row appear as 1 and 2.
  EXPECT_EQ(last_dialog()->source().selected_rows, (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(last_dialog()->source().target, (std::pair<std::string, std::string>{"", "t"}));
  choose(*g, "Export All Rows…");
  EXPECT_EQ(last_dialog()->scope(), 1);
  EXPECT_FALSE(last_dialog()->source().sql_mode);

  // SQL with Options: "SQL INSERT" unless "SQL UPDATE" or "SQL DELETE" is stored.
  struct Case {
    // The stored format survives if it is UPDATE or DELETE; CSV and XLSX fall back to INSERT,
    // because this entry opens a dialog for SQL.
    ExportFormat stored;
    ExportFormat shown;
  } cases[] = {{ExportFormat::Csv, ExportFormat::Insert},
               {ExportFormat::Delete, ExportFormat::Delete},
               {ExportFormat::Update, ExportFormat::Update},
               {ExportFormat::Xlsx, ExportFormat::Insert}};
  for (const auto& c : cases) {
    core::ExportPrefs prefs;
    prefs.format = c.stored;
    // Saved before the entry is chosen, since the stored format is read when the dialog is asked
    // for.
    ASSERT_TRUE(core::save_export_prefs(prefs));
    choose(*g, "SQL with Options…");
    EXPECT_EQ(last_dialog()->format(), c.shown);
    EXPECT_EQ(events.back().width, 860);
    // Rows 1 and 2 are still selected from above, so the SQL dialog opens on the selection.
    EXPECT_EQ(last_dialog()->scope(), 0);
  }
  // The dialog previews the two selected rows.
  EXPECT_EQ(last_dialog()->summary().rfind("2 rows · 1 column · ", 0), 0u)
      << last_dialog()->summary();
}

// ---------------------------------------------------------------------------
// Export option pickers.

std::string picked(const std::vector<PickerChoice>& choices) {
  // Writes the choices as "id=label", parted by blanks, with a star after the selected one, so
  // that a whole picker compares as one line.
  std::string out;
  for (const auto& c : choices) {
    if (!out.empty()) out += " ";
    out += c.id.toStdString() + "=" + c.label.toStdString() + (c.selected ? "*" : "");
  }
  return out;
}

TEST(ExportPickers, ChoicesIdsAndSelection) {
  core::ExportPrefs prefs;
  // With no delimiter stored, the format decides which one is marked: the comma for CSV and Tab
  // for TSV. The choices themselves are the same for both.
  struct Case {
    const char* what;
    PickerRow row;
    ExportFormat format;
    const char* shown;
  } cases[] = {
      {"modes", PickerRow::InsertMode, ExportFormat::Insert,
       "im0=INSERT* im1=IGNORE im2=REPLACE im3=UPSERT"},
      {"quotes", PickerRow::Quote, ExportFormat::Csv, "qt0=\"* qt1='"},
      {"CSV, no delimiter stored", PickerRow::Delimiter, ExportFormat::Csv,
       "dl0=,* dl1=; dl2=Tab dl3=|"},
      {"TSV, no delimiter stored", PickerRow::Delimiter, ExportFormat::Tsv,
       "dl0=, dl1=; dl2=Tab* dl3=|"},
      {"batches", PickerRow::Batch, ExportFormat::Insert, "bt0=1 bt1=100 bt2=500* bt3=1000"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(picked(export_option_choices(c.row, prefs, c.format)), c.shown) << c.what;

  // ";" chosen while TSV is the format changes the TSV options only.
  auto tsv = apply_export_option(PickerRow::Delimiter, 1, prefs, ExportFormat::Tsv);
  EXPECT_EQ(tsv.tsv.delimiter, std::optional<char32_t>(U';'));
  // The function returns a changed copy and leaves `prefs` as it was, so the untouched half can be
  // compared with the original.
  EXPECT_EQ(tsv.csv, prefs.csv);
  EXPECT_EQ(picked(export_option_choices(PickerRow::Delimiter, tsv, ExportFormat::Csv)),
            "dl0=,* dl1=; dl2=Tab dl3=|");
  auto quoted = apply_export_option(PickerRow::Quote, 1, prefs, ExportFormat::Csv);
  EXPECT_EQ(quoted.csv.quote, U'\'');
  EXPECT_EQ(quoted.tsv, prefs.tsv);
  // The second argument is the position in the picker, counted from 0: 3 is "im3", UPSERT.
  auto upsert = apply_export_option(PickerRow::InsertMode, 3, prefs, ExportFormat::Csv);
  EXPECT_EQ(upsert.sql.mode, core::InsertMode::Upsert);
}

TEST_F(GridMenu, PickerButtonsHandTheChoiceOnAndTheNextCopyUsesIt) {
  core::ExportPrefs prefs;
  std::optional<core::ExportPrefs> changed;
  QWidget panel;
  // The buttons are made with `panel` as their parent, so the pointers in `row` are good for as
  // long as the panel lives.
  auto row = export_batch_option(
      prefs, ExportFormat::Insert, [&](const core::ExportPrefs& p) { changed = p; }, 28, &panel);
  ASSERT_EQ(row.size(), 4u);
  EXPECT_EQ(row[3]->objectName(), "bt3");
  EXPECT_EQ(row[3]->label(), "1000");
  row[3]->click();
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->sql.batch, 1000u);
  // The selected one clicked again still hands the choice on.
  changed.reset();
  // Position 2 is the default batch of 500, which is already selected.
  row[2]->click();
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->sql.batch, 500u);

  // The grid reads the SQL options on every copy.
  DataGrid* g = nullptr;
  auto w = host(g, GridMode::Query);
  g->attach_outcome(fixture({col("a", core::ColumnKind::Text)}, {{"x"}, {"y"}}));
  // With an empty database name the table is written as `t` alone.
  g->set_source_table(std::make_pair(std::string(), std::string("t")));
  g->select_range(0, 0, 1, 0);
  // Two rows fit into one batch of 500, hence one statement with two value lists. The copy is
  // small enough for the clipboard to be read right after the call.
  copy_selection_as(*g, ExportFormat::Insert);
  EXPECT_EQ(clip(), "INSERT INTO `t` (`a`) VALUES\n  ('x'),\n  ('y');\n");
  // Position 0 is a batch of 1, which turns the same two rows into two statements.
  core::ExportPrefs one = apply_export_option(PickerRow::Batch, 0, prefs, ExportFormat::Insert);
  // The grid isn't told of the change; the next copy has to pick the saved preferences up by
  // itself.
  ASSERT_TRUE(core::save_export_prefs(one));
  copy_selection_as(*g, ExportFormat::Insert);
  EXPECT_EQ(clip(), "INSERT INTO `t` (`a`) VALUES ('x');\nINSERT INTO `t` (`a`) VALUES ('y');\n");
}

}  // namespace
