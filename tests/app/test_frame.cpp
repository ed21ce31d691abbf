// The window's frame in a workspace of this process: the status bar's texts,
// the tab strips' marks and the questions before staged edits are lost.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontDatabase>
#include <QTest>
#include <cmath>
#include <limits>

#include "core/platform/platform.h"
#include "src/kit/element.h"
#include "src/kit/menu.h"
#include "src/kit/theme.h"
#include "src/shell/frame_text.h"
#include "src/shell/frame_widgets.h"
#include "src/shell/main_window.h"
#include "src/shell/workspace.h"
#include "src/theme/apply.h"
#include "src/theme/kit_map.h"
#include "src/theme/ui.h"
#include "src/theme/ui_file.h"
#include "support/test_support.h"

namespace {

using quarn::app_render::format_float_compact;
using quarn::app_render::selection_summary_text;
using quarn::grid::SelectionStats;

TEST(FormatFloatCompact, WholeValuesGroupedOthersWithTwoDecimals) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {10, "10"},
      {-1234, "-1,234"},
      {-0.0, "0"},
      {999999999999999.0, "999,999,999,999,999"},
      {1e15, "1,000,000,000,000,000.00"},
      {2.5, "2.50"},
      {1234.5, "1,234.50"},
      {0.25, "0.25"},
      {-0.25, "-0.25"},
      {-1234567.891, "-1,234,567.89"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_float_compact(c.value), c.text) << c.value;
  // Digits beyond 64 bits are kept as they are.
  const std::string huge = format_float_compact(1e300);
  EXPECT_EQ(huge.size(), 304u);
  EXPECT_EQ(huge.substr(0, 2), "10");
  EXPECT_EQ(huge.find(','), std::string::npos);
}

TEST(SelectionSummary, RowsColumnsAndTheSumsOfAtLeastTwoNumbers) {
  SelectionStats four{true, 10, 2.5, 1, 4, 4, 2, 2};
  EXPECT_EQ(selection_summary_text(four),
            "2 rows × 2 cols  ·  Σ 10  ·  avg 2.50  ·  min 1  ·  max 4");
  SelectionStats one{true, 7, 7, 7, 7, 1, 1, 1};
  EXPECT_EQ(selection_summary_text(one), "1 row × 1 col");
  SelectionStats text_only{false, 0, 0, 0, 0, 0, 1204, 2};
  EXPECT_EQ(selection_summary_text(text_only), "1,204 rows × 2 cols");
  SelectionStats halves{true, 1.5, 0.75, 0.25, 1.25, 2, 2, 1};
  EXPECT_EQ(selection_summary_text(halves),
            "2 rows × 1 col  ·  Σ 1.50  ·  avg 0.75  ·  min 0.25  ·  max 1.25");
}

TEST(StatusTexts, MemoryZoomAndEnvironment) {
  using namespace quarn::app_render;
  EXPECT_EQ(memory_figure_text(0, 1023), "results 0 B · RSS 1023 B");
  EXPECT_EQ(memory_figure_text(1024, 102400), "results 1.0 KB · RSS 100 KB");
  EXPECT_EQ(memory_figure_text(149504, 2ull << 30), "results 146 KB · RSS 2.0 GB");
  const struct {
    float zoom;
    int percent;
  } zooms[] = {{1.0f, 100}, {1.1f, 110}, {1.2f, 120}, {0.9f, 90}, {1.25f, 125}, {2.5f, 250}};
  for (const auto& z : zooms) EXPECT_EQ(zoom_percent(z.zoom), z.percent) << z.zoom;
  EXPECT_EQ(zoom_percent(std::numeric_limits<float>::quiet_NaN()), 0);
  EXPECT_EQ(zoom_percent(std::numeric_limits<float>::infinity()), std::numeric_limits<int>::max());
  EXPECT_EQ(environment_label(quarn::core::Environment::Local), "");
  EXPECT_EQ(environment_label(quarn::core::Environment::Development), "DEV");
  EXPECT_EQ(environment_label(quarn::core::Environment::Staging), "STAGING");
  EXPECT_EQ(environment_label(quarn::core::Environment::Production), "PRODUCTION");
  // The process is resident somewhere between a megabyte and a terabyte.
  const auto memory = quarn::core::platform::process_memory();
  ASSERT_TRUE(memory);
  const uint64_t rss = memory->resident_bytes;
  EXPECT_GT(rss, 1u << 20);
  EXPECT_LT(rss, 1ull << 40);
}

class Frame : public testing::Test {
 protected:
  void SetUp() override {
    quarn::kit::init_kit();
    quarn::theme::install_ui(quarn::theme::startup_ui(
        {}, "dark", [] { return true; }, "Mono"));
    quarn::theme::sync_component_theme();
    window = std::make_unique<quarn::MainWindow>();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    w = window->workspace();
  }
  template <class T = QWidget>
  T* child(const char* name) {
    return w->findChild<T*>(name);
  }
  quarn::test::TempDataDir data;
  std::unique_ptr<quarn::MainWindow> window;
  quarn::app::Workspace* w = nullptr;
};

// No connection: the caption bar, the rail without its sidebar opener, the
// connection manager, "Not connected" and no inspector toggle.
TEST_F(Frame, WithoutAConnection) {
  EXPECT_TRUE(window->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_EQ(child("caption-bar")->height(), 38);
  EXPECT_EQ(child("status-bar")->height(), 24);
  EXPECT_EQ(child("rail")->width(), 48);
  EXPECT_FALSE(child("rail-open-sidebar")->isVisible());
  EXPECT_TRUE(child("rail-explorer")->isVisible());
  EXPECT_TRUE(child("search-btn")->isVisible());
  EXPECT_TRUE(child("conn-plus")->isVisible());
  for (auto* t : w->findChildren<QWidget*>("toggle-inspector")) EXPECT_FALSE(t->isVisible());
  EXPECT_TRUE(child<QLabel>("status-not-connected")->isVisible());
  // The connection's and the zoom's parts are not shown; they are made when
  // first needed.
  for (const char* part : {"status-production", "status-connection", "status-zoom"}) {
    QWidget* p = child(part);
    EXPECT_TRUE(p == nullptr || !p->isVisible()) << part;
  }
  EXPECT_EQ(child<QLabel>("status-memory-text")->text().left(12), "results 0 B ");
  EXPECT_FALSE(child("sidebar")->isVisible());
  EXPECT_FALSE(child("inspector")->isVisible());
  // The tab column is made with the first connection that shows it.
  const QWidget* body = child("workspace-body");
  EXPECT_TRUE(body == nullptr || !body->isVisible());
  // The interface font is the platform's own UI family.
  const QString family = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
  EXPECT_EQ(w->font().family(), family);
  EXPECT_EQ(child("status-not-connected")->font().family(), family);
  EXPECT_EQ(child("status-not-connected")->font().pixelSize(), 12);
  // The menu bar lives in the caption bar.
  EXPECT_TRUE(child("caption-bar")->isAncestorOf(window->app_menu_bar()));
}

// A zoom shows its indicator between the stretch and the memory figure, as
// a part of the bar made when it is first needed; back at 100 % it hides.
TEST_F(Frame, TheZoomIndicatorIsMadeWhereItBelongsWhenFirstShown) {
  quarn::theme::set_zoom(1.2f);
  w->render();
  QApplication::processEvents();
  QWidget* zoom = child("status-zoom");
  ASSERT_NE(zoom, nullptr);
  EXPECT_TRUE(zoom->isVisible());
  EXPECT_EQ(child<QLabel>("status-zoom-text")->text(), "120%");
  const int x = zoom->mapTo(child("status-bar"), QPoint(0, 0)).x();
  EXPECT_GT(x, child("status-not-connected")->mapTo(child("status-bar"), QPoint(0, 0)).x());
  EXPECT_LT(x, child("status-memory")->mapTo(child("status-bar"), QPoint(0, 0)).x());
  EXPECT_FALSE(child("status-production")->isVisible());
  EXPECT_FALSE(child("status-connection")->isVisible());
  EXPECT_TRUE(child("status-not-connected")->isVisible());
  quarn::theme::set_zoom(1.0f);
  w->render();
  EXPECT_FALSE(zoom->isVisible());
}

// Rail buttons: the active fill and marker follow the flags.
TEST_F(Frame, RailButtonsFollowTheFlags) {
  auto* hud = child<quarn::app_render::RailButton>("rail-hud");
  ASSERT_NE(hud, nullptr);
  EXPECT_FALSE(hud->active());
  w->toggle_perf_hud();
  EXPECT_TRUE(hud->active());
  w->toggle_perf_hud();
  EXPECT_FALSE(hud->active());
  EXPECT_EQ(hud->toolTip(), "Perf HUD  Ctrl+Alt+P");
  EXPECT_EQ(child("rail-search")->toolTip(), "Search  Ctrl+K");
  EXPECT_EQ(child("rail-settings")->toolTip(), "Settings  Ctrl+,");
}

}  // namespace

namespace {

// The caption's theme button switches between the pair's dark and light
// themes and shows the icon of the other one.
TEST_F(Frame, ThemeToggleSwitchesDarkAndLight) {
  const auto shown_theme_button = [&]() -> quarn::kit::Element* {
    for (auto* b : w->findChildren<quarn::kit::Element*>("theme")) {
      if (b->isVisible()) return b;
    }
    return nullptr;
  };
  w->render();
  ASSERT_TRUE(quarn::theme::ui_global().is_dark);
  ASSERT_NE(shown_theme_button(), nullptr);
  EXPECT_EQ(shown_theme_button()->icon_asset(), "icons/sun.svg");
  QTest::mouseClick(shown_theme_button(), Qt::LeftButton);
  EXPECT_FALSE(quarn::theme::ui_global().is_dark);
  ASSERT_NE(shown_theme_button(), nullptr);
  EXPECT_EQ(shown_theme_button()->icon_asset(), "icons/moon.svg");
  QTest::mouseClick(shown_theme_button(), Qt::LeftButton);
  EXPECT_TRUE(quarn::theme::ui_global().is_dark);
}

}  // namespace

namespace {

using quarn::app_render::ScrollRow;

// An item of a row with the widths it asks for.
class Sized : public QWidget, public quarn::app_render::FitsWidth {
 public:
  Sized(int natural, int least, QWidget* parent) : QWidget(parent), n_(natural), l_(least) {
    setFixedHeight(20);
  }
  int natural_width() const override { return n_; }
  int least_width() const override { return l_; }

 private:
  int n_;
  int l_;
};

class Row : public Frame {
 protected:
  // A shown row `width` wide holding items of these natural and least
  // widths (a least of -1: a plain widget that keeps its size hint).
  ScrollRow* make(int width, const std::vector<std::pair<int, int>>& items, int gap = 0,
                  int pad = 0) {
    host = std::make_unique<QWidget>();
    auto* row = new ScrollRow("row", "row-items", gap, pad, host.get());
    for (const auto& [n, l] : items) {
      QWidget* w = nullptr;
      if (l < 0) {
        w = new QWidget(row->content());
        w->setFixedSize(n, 20);
      } else {
        w = new Sized(n, l, row->content());
      }
      row->insert(static_cast<int>(placed.size()), w);
      placed.push_back(w);
    }
    row->setGeometry(0, 0, width, 34);
    host->resize(width, 34);
    host->show();
    row->relayout();
    return row;
  }
  std::vector<int> widths() const {
    std::vector<int> out;
    for (QWidget* w : placed) out.push_back(w->width());
    return out;
  }
  // The item's box in the row's clip.
  QRect in_view(ScrollRow* row, int i) const {
    QWidget* view = row->findChild<QWidget*>("row-view");
    return QRect(placed[i]->mapTo(view, QPoint(0, 0)), placed[i]->size());
  }
  bool shows_whole(ScrollRow* row, int i) const {
    return row->findChild<QWidget*>("row-view")->rect().contains(in_view(row, i));
  }
  std::unique_ptr<QWidget> host;
  std::vector<QWidget*> placed;
};

// The widest items give up width first, down to their least widths; only
// then does the row scroll, and an item that does not fit a width keeps
// its own.
TEST_F(Row, ItemsShrinkWidestFirstThenTheRowScrolls) {
  const struct {
    int width;
    std::vector<std::pair<int, int>> items;
    int gap;
    int pad;
    std::vector<int> widths;
    bool overflows;
  } cases[] = {
      {400, {{200, 80}, {100, 80}, {60, 60}}, 0, 0, {200, 100, 60}, false},
      {300, {{200, 80}, {100, 80}, {60, 60}}, 0, 0, {140, 100, 60}, false},
      {260, {{200, 80}, {100, 80}, {60, 60}}, 0, 0, {100, 100, 60}, false},
      {219, {{200, 80}, {100, 80}, {60, 60}}, 0, 0, {80, 80, 60}, true},
      // Gaps and the trailing pad count; a plain widget keeps its width.
      {300, {{200, 80}, {200, 80}, {30, -1}}, 4, 10, {126, 126, 30}, false},
      {200, {{200, 80}, {200, 80}, {30, -1}}, 4, 10, {80, 80, 30}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    placed.clear();
    ScrollRow* row = make(c.width, c.items, c.gap, c.pad);
    EXPECT_EQ(widths(), c.widths);
    EXPECT_EQ(row->overflows(), c.overflows);
    EXPECT_EQ(row->findChild<QWidget*>("row-left")->isVisible(), c.overflows);
    EXPECT_EQ(row->findChild<QWidget*>("row-right")->isVisible(), c.overflows);
    // Side by side, the gap apart.
    for (size_t i = 1; i < placed.size(); ++i) {
      EXPECT_EQ(placed[i]->x(), placed[i - 1]->x() + placed[i - 1]->width() + c.gap) << i;
    }
  }
}

// The current item comes into view when it changes and stays there as the
// row is laid out again, until the arrows scroll it by hand; each arrow
// brings the next hidden item into view whole and dims at its end.
TEST_F(Row, TheCurrentItemComesIntoViewAndTheArrowsStepItemByItem) {
  ScrollRow* row = make(250, {{100, 100}, {100, 100}, {100, 100}, {100, 100}, {100, 100}});
  ASSERT_TRUE(row->overflows());
  auto* left = row->findChild<QWidget*>("row-left");
  auto* right = row->findChild<QWidget*>("row-right");
  EXPECT_TRUE(shows_whole(row, 0));
  EXPECT_FALSE(left->isEnabled());
  EXPECT_TRUE(right->isEnabled());
  row->set_current(placed[4]);
  row->relayout();
  EXPECT_TRUE(shows_whole(row, 4));
  EXPECT_FALSE(right->isEnabled());
  EXPECT_TRUE(left->isEnabled());
  // A hand scroll is kept through later layouts.
  QTest::mouseClick(left, Qt::LeftButton);
  EXPECT_TRUE(shows_whole(row, 2));
  EXPECT_FALSE(shows_whole(row, 4));
  row->relayout();
  EXPECT_TRUE(shows_whole(row, 2));
  QTest::mouseClick(left, Qt::LeftButton);
  QTest::mouseClick(left, Qt::LeftButton);
  EXPECT_TRUE(shows_whole(row, 0));
  EXPECT_EQ(row->offset(), 0);
  EXPECT_FALSE(left->isEnabled());
  QTest::mouseClick(right, Qt::LeftButton);
  EXPECT_TRUE(shows_whole(row, 2));
  EXPECT_EQ(in_view(row, 2).right(), row->findChild<QWidget*>("row-view")->rect().right());
  // A new current item is brought back; a deleted one leaves the row.
  row->set_current(placed[0]);
  row->relayout();
  EXPECT_EQ(row->offset(), 0);
  delete placed[1];
  delete placed[2];
  delete placed[3];
  placed.erase(placed.begin() + 1, placed.begin() + 4);
  row->relayout();
  EXPECT_FALSE(row->overflows());
  EXPECT_EQ(placed[1]->x(), 100);
}

// A tab's title and a connection's name show whole up to their caps; a
// narrower chip keeps about nine characters and tells the whole text in its
// tooltip.
TEST_F(Frame, ChipsShortenTheirTextsAndTellThemInTooltips) {
  auto host = std::make_unique<QWidget>();
  auto* tab = new quarn::app_render::TabChip(0, host.get());
  auto* conn = new quarn::app_render::ConnectionChip(0, host.get());
  host->resize(800, 40);
  host->show();
  const QString long_title = "Monthly revenue by region and product line";
  quarn::app_render::TabChip::Look tl;
  tl.title = "Query 1";
  tl.tint = [] { return QColor(Qt::blue); };
  tab->set_look(tl);
  EXPECT_EQ(tab->least_width(), tab->natural_width()) << "a short title is never shortened";
  tl.title = long_title;
  tab->set_look(tl);
  EXPECT_EQ(tab->natural_width(), 220);
  EXPECT_LT(tab->least_width(), tab->natural_width());
  quarn::app_render::ConnectionChip::Look cl;
  cl.name = "Sample PostgreSQL analytics warehouse 01";
  cl.env_label = "DEV";
  cl.env_color = [] { return QColor(Qt::green); };
  conn->set_look(cl);
  EXPECT_LT(conn->least_width(), conn->natural_width());
  for (QWidget* chip : {static_cast<QWidget*>(tab), static_cast<QWidget*>(conn)}) {
    const bool is_tab = chip == tab;
    const int least = is_tab ? tab->least_width() : conn->least_width();
    const int natural = is_tab ? tab->natural_width() : conn->natural_width();
    const QString whole = is_tab ? long_title : cl.name;
    auto* text = chip->findChild<QLabel*>(is_tab ? "tab-title-0" : "conn-name-0");
    ASSERT_NE(text, nullptr);
    chip->setGeometry(0, 0, least, 30);
    QApplication::processEvents();
    EXPECT_EQ(chip->toolTip(), whole);
    // About nine characters' room.
    const QFontMetrics m(text->font());
    EXPECT_GE(text->width() + 1, m.horizontalAdvance(whole.left(9)));
    EXPECT_LT(text->width(), m.horizontalAdvance(whole.left(12)));
    // At its natural width the text is still shortened at its cap.
    chip->setGeometry(0, 0, natural, 30);
    QApplication::processEvents();
    EXPECT_EQ(chip->toolTip(), whole);
  }
  // A short name shows whole and has no tooltip.
  cl.name = "Billing";
  conn->set_look(cl);
  EXPECT_EQ(conn->least_width(), conn->natural_width());
  conn->setGeometry(0, 0, conn->natural_width(), 30);
  QApplication::processEvents();
  EXPECT_TRUE(conn->toolTip().isEmpty());
}

}  // namespace

namespace {

// At the default width the menus take their whole width; at the window's
// least width the caption still fits in it, its pieces side by side.
TEST_F(Frame, TheCaptionFitsFromTheDefaultToTheLeastWidth) {
  QWidget* menus = window->app_menu_bar();
  ASSERT_NE(menus, nullptr);
  EXPECT_GE(menus->width(), menus->sizeHint().width());
  for (const int width : {quarn::kWindowWidth, quarn::kWindowMinWidth}) {
    SCOPED_TRACE(width);
    window->resize(width, quarn::kWindowMinHeight);
    QApplication::processEvents();
    EXPECT_EQ(window->width(), width);
    QWidget* caption = child("caption-bar");
    auto box = [&](const char* name) {
      QWidget* w = child(name);
      return QRect(w->mapTo(caption, QPoint(0, 0)), w->size());
    };
    EXPECT_LE(box("menu-holder").right(), box("conn-row").left());
    EXPECT_LT(box("conn-row").right(), box("search-btn").left());
    EXPECT_EQ(box("search-btn").width(), 240);
    EXPECT_EQ(box("window-close").right(), caption->width() - 1);
  }
}

}  // namespace
