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
