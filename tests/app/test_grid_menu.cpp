// The grid's context menus, copies in the export formats, quick filters and
// counts, and the export launch, on fixture outcomes; the count query and the
// SQL copy with structure against the real servers.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QTest>
#include <QVBoxLayout>

#include "core/export.h"
#include "core/session/session.h"
#include "core/url.h"
#include "src/export_dialog.h"
#include "src/grid/data_grid.h"
#include "src/grid/grid_copy.h"
#include "src/grid/grid_menu.h"
#include "src/grid/quick_filter.h"
#include "src/keys.h"
#include "src/kit/overlay.h"
#include "src/theme/ui.h"
#include "src/theme/ui_file.h"
#include "support/test_support.h"

namespace {

using namespace quarn;
using namespace quarn::grid;
using core::ExportFormat;
using Cells = std::vector<std::optional<std::string>>;

core::ResultColumn col(std::string name, core::ColumnKind kind, std::string type = "TEXT") {
  core::ResultColumn c;
  c.name = std::move(name);
  c.org_name = c.name;
  c.kind = kind;
  c.type_name = std::move(type);
  return c;
}

core::OutcomePtr fixture(std::vector<core::ResultColumn> cols, const std::vector<Cells>& rows) {
  const size_t n = cols.size();
  auto o = core::new_outcome_with_columns("SELECT", std::move(cols));
  core::CellBatch batch(n);
  for (const auto& r : rows) {
    for (const auto& c : r)
      batch.push_optional(c ? std::optional<std::string_view>(*c) : std::nullopt);
  }
  core::append_outcome_rows(*o, batch);
  core::outcome_end(*o, core::OutcomeState::Done);
  return o;
}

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

std::string clip() { return QApplication::clipboard()->text().toStdString(); }

class GridMenu : public testing::Test {
 protected:
  void SetUp() override {
    theme::install_ui(theme::startup_ui(
        {}, nullptr, [] { return true; }, "DejaVu Sans Mono"));
    keys::clear_app_actions();
    keys::clear_bindings();
    keys::bind_keys();
    keys::install_key_dispatcher();
    QApplication::clipboard()->setText(QStringLiteral("before"));
  }
  std::unique_ptr<QWidget> host(DataGrid*& grid, GridMode mode, int w = 800, int h = 400) {
    auto window = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    grid = new DataGrid(mode, window.get());
    layout->addWidget(grid);
    window->resize(w, h);
    window->show();
    QApplication::setActiveWindow(window.get());
    grid->setFocus();
    QCoreApplication::processEvents();
    grid->repaint();
    record(*grid);
    return window;
  }
  QPoint cell(const DataGrid& g, uint64_t r, size_t c) {
    const GridLayout& L = g.layout();
    return QPoint(
        static_cast<int>(L.gutter_width + (L.column_edges[c] + L.column_edges[c + 1]) / 2),
        static_cast<int>(L.header_height + L.row_height * (static_cast<float>(r) + 0.5f)));
  }
  std::vector<GridEvent> events;
  void record(DataGrid& g) {
    QObject::connect(&g, &DataGrid::grid_event, &g,
                     [this](const GridEvent& e) { events.push_back(e); });
  }
  std::vector<std::string> notices() const {
    std::vector<std::string> out;
    for (const auto& e : events)
      if (e.kind == GridEvent::Kind::Notice) out.push_back(e.text);
    return out;
  }
  test::TempDataDir data;
};

// The rows of a menu as "label", "label [off]", "label\thint", "---" and
// "> submenu".
std::vector<std::string> rows_of(const std::vector<kit::MenuEntry>& m) {
  std::vector<std::string> out;
  for (const auto& e : m) {
    switch (e.kind) {
      case kit::MenuEntry::Kind::Separator:
        out.push_back("---");
        break;
      case kit::MenuEntry::Kind::Submenu:
        out.push_back("> " + e.label.toStdString());
        break;
      case kit::MenuEntry::Kind::Item: {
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

const kit::MenuEntry* find_entry(const std::vector<kit::MenuEntry>& m, const std::string& label) {
  for (const auto& e : m) {
    if (e.label.toStdString() == label) return &e;
    if (e.kind == kit::MenuEntry::Kind::Submenu)
      if (auto* s = find_entry(e.submenu, label)) return s;
  }
  return nullptr;
}

void choose(DataGrid& g, const std::string& label) {
  const auto m = grid_menu_entries(g);
  const auto* e = find_entry(m, label);
  ASSERT_NE(e, nullptr) << label;
  ASSERT_FALSE(e->disabled) << label;
  e->on_trigger();
}

// ---------------------------------------------------------------------------
// Toast texts.

TEST(CopyToast, CountsFormatsAndSizesAtTheUnitEdges) {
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
      {5, ExportFormat::Insert, 1048575, "Copied 5 INSERT statements · 1024 KB · options: Copy as SQL…"},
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
  QTest::mouseClick(vp, Qt::LeftButton, Qt::ControlModifier, cell(*g, 2, 1));
  choose(*g, "Copy");
  EXPECT_EQ(clip(), "v00\tv01\n\tv21");
  choose(*g, "Copy with Column Names");
  EXPECT_EQ(clip(), "a\tb\nv00\tv01\n\tv21");

  g->select_range(1, 0, 1, 1);
  choose(*g, "Copy");
  EXPECT_EQ(clip(), "v 10\tNULL");
  EXPECT_TRUE(notices().empty());
}

TEST_F(GridMenu, CopyColumnValuesCopiesEveryRowWithASingleCellSelected) {
  DataGrid* g = nullptr;
  auto w = host(g, GridMode::Query);
  std::vector<Cells> rows;
  for (int i = 0; i < 1000; ++i)
    rows.push_back({std::to_string(i), i == 7 ? std::nullopt : std::optional<std::string>("x\ty")});
  g->attach_outcome(fixture({col("n", core::ColumnKind::Integer), col("t", core::ColumnKind::Text)},
                            rows));
  g->select_range(5, 1, 5, 1);
  choose(*g, "Copy Column Values");
  const std::string text = clip();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 999);
  EXPECT_EQ(text.substr(0, 15), "x\ty\nx\ty\nx\ty\nx\ty");  // values as they are
  EXPECT_NE(text.find("\nNULL\n"), std::string::npos);
  EXPECT_EQ(notices(), (std::vector<std::string>{"Copied 1,000 values"}));

  // Two selected rows copy those rows only; the plural stays.
  events.clear();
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
  g->attach_outcome(fixture({id, col("name", core::ColumnKind::Text), col("note", core::ColumnKind::Text)},
                            {{"1", "a,b", "x"}, {"2", std::nullopt, "y"}, {"3", "c", "z"}}));
  g->set_source_table(std::make_pair(std::string("shop"), std::string("orders")));
  g->set_editable(true, {0});
  g->repaint();
  // Rows 0 and 2, columns 0–1 (a second rectangle).
  g->select_range(0, 0, 0, 1);
  QTest::mouseClick(g->viewport(), Qt::LeftButton, Qt::ControlModifier, cell(*g, 2, 1));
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
       "DELETE FROM `orders` WHERE `id` = 1 LIMIT 1;\nDELETE FROM `orders` WHERE `id` = 3 LIMIT 1;\n",
       "Copied 2 DELETE statements · 90 B · options: Copy as SQL…"},
  };
  for (const auto& c : cases) {
    events.clear();
    choose(*g, c.label);
    EXPECT_EQ(clip(), c.text) << c.label;
    EXPECT_EQ(notices(), (std::vector<std::string>{c.toast})) << c.label;
  }
}

}  // namespace
