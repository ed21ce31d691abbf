// The performance overlay on the offscreen platform: its figures and their
// colours, the rows held by open results, the memory read at most twice a
// second, and the panel in the window's corner.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>
#include <chrono>

#include "core/perf.h"
#include "core/result.h"
#include "src/grid/data_grid.h"
#include "src/shell/main_window.h"
#include "src/shell/perf_overlay.h"
#include "src/shell/workspace.h"
#include "src/table/table_tab.h"
#include "src/theme/tokens.h"
#include "src/theme/ui.h"
#include "src/view_api/open_tabs.h"
#include "support/test_support.h"

namespace {

namespace core = quarn::core;
using namespace quarn::app;
using namespace std::chrono_literals;
using C = MetricColor;

// Sets the four figures that the overlay's lines are tested with; other fields keep their
// defaults.
core::FrameSummary summary(double fps, double p50, double p95, uint64_t dropped) {
  core::FrameSummary s;
  s.fps = fps;
  s.p50 = p50;
  s.p95 = p95;
  s.dropped = dropped;
  return s;
}

TEST(PerfOverlayLines, FiguresAndColours) {
  // The cases sit on the formatting edges: 1023 stays in bytes while 1024 becomes "1.0 KB", and
  // 102400 loses its decimal as "100 KB". In the second case the 60 ms median turns the rate into
  // a grey "idle", though 16.6 would otherwise be in the danger band.
  const struct {
    core::FrameSummary stats;
    uint64_t rss;
    uint64_t rows;
    std::vector<MetricLine> lines;
  } cases[] = {
      // An empty ring.
      {summary(0, 0, 0, 0),
       1023,
       0,
       {{"FPS", "0", C::Danger},
        {"p50", "0.00 ms", C::White},
        {"p95", "0.00 ms", C::White},
        {"dropped", "0", C::White},
        {"RSS", "1023 B", C::White},
        {"rows", "0", C::White}}},
      // A median above 50 ms reads idle.
      {summary(16.6, 60, 70, 3),
       1024,
       1000,
       {{"FPS", "idle", C::Grey},
        {"p50", "60.00 ms", C::White},
        {"p95", "70.00 ms", C::White},
        {"dropped", "3", C::Warning},
        {"RSS", "1.0 KB", C::White},
        {"rows", "1,000", C::White}}},
      {summary(59.6, 16.7, 18.25, 0),
       102400,
       1234567,
       {{"FPS", "60", C::Success},
        {"p50", "16.70 ms", C::White},
        {"p95", "18.25 ms", C::White},
        {"dropped", "0", C::White},
        {"RSS", "100 KB", C::White},
        {"rows", "1,234,567", C::White}}},
  };
  for (const auto& c : cases) {
    // Whole vectors are compared, so the order and the labels of the lines are fixed as well as
    // their values.
    EXPECT_EQ(perf_overlay_lines(c.stats, c.rss, c.rows), c.lines) << c.stats.fps;
  }
  // The frame-rate bands.
  const struct {
    // Each band includes its lower bound: 55 is still Success and 30 still Warning. The median of
    // 20 ms keeps the idle rule out of the way.
    double fps;
    C color;
  } bands[] = {{55, C::Success}, {54.9, C::Warning}, {30, C::Warning}, {29.9, C::Danger}};
  for (const auto& b : bands) {
    EXPECT_EQ(perf_overlay_lines(summary(b.fps, 20, 20, 0), 0, 0)[0].color, b.color) << b.fps;
  }
  // NaN fails every comparison with a bound, so it has to end in the lowest band.
  EXPECT_EQ(perf_overlay_lines(summary(std::nan(""), 20, 20, 0), 0, 0)[0].color, C::Danger);
  // 178.5 is 70 % of 255, and equal red and blue keep the grey neutral.
  EXPECT_NEAR(metric_qcolor(C::Grey).red(), 178.5, 1);
  EXPECT_EQ(metric_qcolor(C::Grey).red(), metric_qcolor(C::Grey).blue());
}

TEST(RssReader, ReadsTheSystemAtMostTwiceASecond) {
  RssReader r;
  // The reader is handed its time, so the test steps through half a second without sleeping.
  const auto t = std::chrono::steady_clock::now();
  const uint64_t first = r.bytes(t);
  EXPECT_GT(first, 0u);
  for (auto d : {1ms, 100ms, 499ms}) EXPECT_EQ(r.bytes(t + d), first);
  // Equal values alone would not prove caching, since memory use can stay the same; the read
  // counter does.
  EXPECT_EQ(r.reads(), 1u);
  (void)r.bytes(t + 500ms);
  // The limit is inclusive: 499 ms still gave the kept figure, and exactly 500 ms reads again.
  EXPECT_EQ(r.reads(), 2u);
}

// Builds a finished one-column result in memory, with no server involved, for a grid to hold.
core::OutcomePtr outcome_of(uint64_t rows) {
  core::ResultColumn col;
  col.name = "n";
  col.kind = core::ColumnKind::Integer;
  auto o = core::new_outcome_with_columns("SELECT n", {col});
  core::CellBatch batch(1, 4096);
  for (uint64_t r = 0; r < rows; ++r) {
    batch.push(std::to_string(r));
    // Full batches are handed over during the loop, which relies on the append leaving the batch
    // empty for the next rows.
    if (batch.row_count() >= 4096) core::append_outcome_rows(*o, batch);
  }
  // Takes the rows that did not fill a batch; for the 1000 and 234 used below this is the only
  // append that happens.
  core::append_outcome_rows(*o, batch);
  core::outcome_end(*o, core::OutcomeState::Done);
  return o;
}

class PerfOverlayWindow : public testing::Test {
 protected:
  void SetUp() override {
    window = run_app(std::chrono::steady_clock::now());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    w = window->workspace();
  }
  void TearDown() override {
    window.reset();
    quarn::saved::reset_open_tabs_store();
  }
  // Declared before the window, so it is constructed first and destroyed last, and the directory
  // exists for as long as the window does.
  quarn::test::TempDataDir data;
  std::unique_ptr<quarn::MainWindow> window;
  Workspace* w = nullptr;
};

// Grids of table tabs on two connections hold rows; the overlay counts them
// all and places itself in the corner.
TEST_F(PerfOverlayWindow, ShowsTheRowsHeldAndSitsInTheCorner) {
  // The two results add up to 1234, which shows that connections are summed and also makes the
  // panel write a thousands separator.
  for (uint64_t rows : {1000u, 234u}) {
    OpenConnection entry;
    entry.config.name = "c" + std::to_string(rows);
    const size_t index = w->add_connection(std::move(entry));
    auto* tab =
        new quarn::table::TableTab({}, "db", "t", std::nullopt, false, {0, 0}, std::nullopt);
    // The tab is the grid's parent, so deleting the tab deletes the grid too.
    auto* grid = new quarn::grid::DataGrid(quarn::grid::GridMode::Query, tab);
    grid->attach_outcome(outcome_of(rows));
    w->connections()[index].tabs.push_back(TabEntry{tab, tab});
  }
  EXPECT_EQ(rows_held(*w), 1234u);
  w->run_palette_command(quarn::app::PaletteCommand::TogglePerfHud);
  ASSERT_TRUE(w->show_perf_hud());
  auto* panel = w->findChild<QWidget*>("perf-hud");
  ASSERT_NE(panel, nullptr);
  EXPECT_TRUE(panel->isVisible());
  EXPECT_EQ(panel->findChild<QLabel*>("perf-title")->text(), "PERF");
  EXPECT_EQ(panel->findChild<QLabel*>("perf-rows")->text(), "1,234");
  EXPECT_FALSE(panel->findChild<QLabel*>("perf-bench")->isVisible());
  // The RSS figure is the process's, as a size text.
  const QString rss = panel->findChild<QLabel*>("perf-RSS")->text();
  EXPECT_TRUE(rss.endsWith(" MB") || rss.endsWith(" GB")) << rss.toStdString();
  const QRect g = panel->geometry();
  // QRect::right() is x + width - 1, so the extra 1 is taken off to get the true gap of 14;
  // bottom() works the same way for the 36.
  EXPECT_EQ(w->width() - g.right() - 1, 14);
  EXPECT_EQ(w->height() - g.bottom() - 1, 36);
  // It stays in the corner when the window grows.
  window->resize(window->width() + 100, window->height() + 50);
  // Lets the resize events arrive, as the panel can move only once they are handled.
  QTest::qWait(50);
  EXPECT_EQ(w->width() - panel->geometry().right() - 1, 14);
  EXPECT_EQ(w->height() - panel->geometry().bottom() - 1, 36);
  // The tabs were made without a parent, so they are deleted by hand, and the lists are cleared so
  // that no entry for a deleted tab remains when the window is torn down.
  for (auto& c : w->connections()) {
    for (auto& t : c.tabs) delete t.view.data();
    c.tabs.clear();
  }
}

}  // namespace
