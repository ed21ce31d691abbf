// The command palette overlay on the offscreen platform: rows built for the
// visible range only, the selection's fill and icon colour, key hints, the
// arrows with wrap-around and scrolling, "No matches", the count, and the
// pointer: a row's click runs that row, a press outside closes.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>

#include "src/kit/element.h"
#include "src/shell/main_window.h"
#include "src/shell/palette.h"
#include "src/shell/workspace.h"
#include "src/theme/tokens.h"
#include "src/theme/ui.h"
#include "src/view_api/open_tabs.h"
#include "support/test_support.h"

namespace {

using namespace quarn::app;
using quarn::theme::PaletteToken;

// Looks the colour up in the global theme at call time, so the expectations hold for whichever
// theme is active and no RGB value is fixed in the tests.
QColor token(PaletteToken t) { return quarn::theme::ui_global().qcolor(t); }

TEST(PaletteListHeight, RowsOfThirtyFourAtMostTwelveAtLeastOne) {
  // The height is 34 per row with the row count held between 1 and 12: 5 rows give 170, 12 and 13
  // both give 408, and 0 still gives one row's height.
  const struct {
    size_t n;
    int height;
  } cases[] = {{0, 34}, {1, 34}, {5, 170}, {12, 408}, {13, 408}, {400, 408}};
  for (const auto& c : cases) EXPECT_EQ(palette_list_height(c.n), c.height) << c.n;
  EXPECT_EQ(palette_count_text(PaletteMode::Search, 14), "Everything · 14 results");
  EXPECT_EQ(palette_count_text(PaletteMode::Tables, 0), "Tables · 0 results");
  EXPECT_EQ(palette_count_text(PaletteMode::Databases, 1), "Databases · 1 result");
}

// Starts each test with a real main window whose palette is already open in Search mode. The
// workspace pointer is borrowed from the window, so it must not be used once the window is reset.
class PaletteOverlayTest : public testing::Test {
 protected:
  void SetUp() override {
    window = run_app(std::chrono::steady_clock::now());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    w = window->workspace();
    w->open_command_palette(PaletteMode::Search);
    ASSERT_NE(w->palette_overlay(), nullptr);
    // Runs the event loop for a moment so that pending layout and paint work is done before a test
    // reads geometry or looks for rows.
    QTest::qWait(20);
  }
  void TearDown() override {
    // Several tests end with the palette already closed by Escape or a click, so it is closed here
    // only while its state exists.
    if (w->palette_state()) w->close_palette();
    window.reset();
    quarn::saved::reset_open_tabs_store();
  }
  // The accessors ask for the overlay on each call, because a test may close and reopen the
  // palette in between. They don't check for null, so the palette must be open.
  QLineEdit* input() { return w->palette_overlay()->input(); }
  PaletteList* list() { return w->palette_overlay()->list(); }
  QLabel* label(const char* name) { return w->palette_overlay()->findChild<QLabel*>(name); }
  // The row widgets that exist now (being replaced ones excluded).
  std::vector<PaletteRowView*> rows() {
    std::vector<PaletteRowView*> out;
    for (auto* r : list()->findChildren<PaletteRowView*>()) {
      // isVisibleTo asks about the row's own visibility up to the list, so a hidden row that is
      // still a child drops out whatever the state of the window.
      if (r->isVisibleTo(list())) out.push_back(r);
    }
    return out;
  }
  // The number in the object name is the index among the shown results, not the place on screen.
  // Null means that this result has no widget now, which the scrolling test uses as its proof.
  PaletteRowView* row(size_t i) {
    for (auto* r : rows()) {
      if (r->objectName() == QString("pi%1").arg(i)) return r;
    }
    return nullptr;
  }
  // Matches the start of the accessible name, and only among built rows: a result that is scrolled
  // out of view is not found even though it is in the palette's state.
  PaletteRowView* row_named(const QString& label) {
    for (auto* r : rows()) {
      if (r->accessibleName().startsWith(label)) return r;
    }
    return nullptr;
  }
  void type(const QString& text) {
    input()->clear();
    // Real key events go through the line edit, so the filter runs as it does for a user, once per
    // character; the wait then lets the rows be rebuilt.
    QTest::keyClicks(input(), text);
    QTest::qWait(10);
  }

  quarn::test::TempDataDir data;
  std::unique_ptr<quarn::MainWindow> window;
  Workspace* w = nullptr;
};

TEST_F(PaletteOverlayTest, OnlyTheVisibleRowsAreBuilt) {
  const size_t n = w->palette_state()->shown.size();
  // The limit on built rows proves something only when there are clearly more results than the
  // twelve that fit.
  ASSERT_GT(n, 20u);
  EXPECT_EQ(label("palette-count")->text(),
            QString::fromStdString("Everything · " + std::to_string(n) + " results"));
  EXPECT_EQ(list()->height(), 408);
  // A height of 408 holds 12 rows of 34; the thirteenth allows for one that is partly in view.
  EXPECT_LE(rows().size(), 13u);
  EXPECT_EQ(list()->built_range().first, 0u);
  EXPECT_FALSE(label("palette-empty")->isVisible());
  auto* panel = w->palette_overlay()->panel();
  EXPECT_EQ(panel->width(), 640);
  EXPECT_LE(panel->height(), 520);
  EXPECT_EQ(panel->y(), 90);
  EXPECT_EQ(panel->x(), (w->width() - 640) / 2);
  EXPECT_EQ(w->palette_overlay()->geometry(), w->rect());
  // The layer dims the window around the panel by a quarter.
  const QPoint corner(4, w->height() - 4);
  // The same pixel is taken with the palette open and again after it closes. Black at a quarter
  // leaves 0.75 of each channel, so 200 becomes 150, and the margin of 3 absorbs rounding.
  const QColor dimmed = w->grab().toImage().pixelColor(corner);
  w->close_palette();
  QTest::qWait(10);
  const QColor plain = w->grab().toImage().pixelColor(corner);
  EXPECT_NEAR(dimmed.red(), plain.red() * 0.75, 3);
  EXPECT_NEAR(dimmed.blue(), plain.blue() * 0.75, 3);
}

TEST_F(PaletteOverlayTest, SelectionFillIconAndKeyHints) {
  PaletteRowView* first = row(0);
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->selected());
  EXPECT_EQ(first->current_background(), token(PaletteToken::BgActive));
  EXPECT_EQ(first->icon_color(), token(PaletteToken::Accent));
  PaletteRowView* second = row(1);
  ASSERT_NE(second, nullptr);
  // An unselected row has a fully transparent fill, so the alpha is what counts and not the RGB
  // values.
  EXPECT_EQ(second->current_background().alpha(), 0);
  EXPECT_EQ(second->icon_color(), token(PaletteToken::TextMuted));
  // "cmd-t" reads Ctrl+T in its chip; a row without a shortcut has none.
  PaletteRowView* new_query = row_named("New Query");
  ASSERT_NE(new_query, nullptr);
  ASSERT_TRUE(new_query->has_key_hint());
  // The chip is named after its row, as in "pi0-key", so the name is derived from whichever index
  // the row has.
  auto* chip = new_query->findChild<quarn::kit::Element*>(new_query->objectName() + "-key");
  ASSERT_NE(chip, nullptr);
  EXPECT_EQ(chip->label(), "Ctrl+T");
  PaletteRowView* erd = row_named("ER Diagram");
  ASSERT_NE(erd, nullptr);
  EXPECT_FALSE(erd->has_key_hint());
  EXPECT_EQ(erd->findChild<quarn::kit::Element*>(erd->objectName() + "-key"), nullptr);
  // The arrows move the fill and the accent.
  QTest::keyClick(input(), Qt::Key_Down);
  EXPECT_EQ(w->palette_state()->selected, 1u);
  // Rows are looked up afresh after the key press, since the earlier pointers may belong to
  // widgets that were replaced.
  ASSERT_NE(row(1), nullptr);
  EXPECT_EQ(row(1)->current_background(), token(PaletteToken::BgActive));
  EXPECT_EQ(row(1)->icon_color(), token(PaletteToken::Accent));
  EXPECT_FALSE(row(0)->selected());
  EXPECT_EQ(row(0)->icon_color(), token(PaletteToken::TextMuted));
}

TEST_F(PaletteOverlayTest, ArrowsWrapAndScrollTheSelectionIntoView) {
  const size_t n = w->palette_state()->shown.size();
  QScrollBar* bar = list()->verticalScrollBar();
  QTest::keyClick(input(), Qt::Key_Up);  // from the first to the last
  EXPECT_EQ(w->palette_state()->selected, n - 1);
  PaletteRowView* last = row(n - 1);
  ASSERT_NE(last, nullptr);
  // A row's y is relative to the viewport, so these two checks mean that the last row is wholly in
  // view.
  EXPECT_GE(last->y(), 0);
  EXPECT_LE(last->y() + last->height(), list()->viewport()->height());
  EXPECT_GT(bar->value(), 0);
  EXPECT_EQ(row(0), nullptr) << "scrolled out rows are not kept";
  QTest::keyClick(input(), Qt::Key_Down);  // from the last back to the first
  EXPECT_EQ(w->palette_state()->selected, 0u);
  EXPECT_EQ(bar->value(), 0);
  ASSERT_NE(row(0), nullptr);
  // Thirteen downs scroll the fourteenth row into view.
  for (int i = 0; i < 13; ++i) QTest::keyClick(input(), Qt::Key_Down);
  ASSERT_NE(row(13), nullptr);
  // The list scrolls only as far as needed: row 13 ends at 14 * 34 = 476, which is 68 past the 408
  // in view, so its bottom edge meets the viewport's.
  EXPECT_EQ(row(13)->y() + row(13)->height(), list()->viewport()->height());
}

TEST_F(PaletteOverlayTest, NoMatchesAndOneMatch) {
  type("zzzz");
  EXPECT_TRUE(w->palette_state()->shown.empty());
  EXPECT_TRUE(label("palette-empty")->isVisible());
  EXPECT_EQ(label("palette-empty")->text(), "No matches");
  EXPECT_EQ(label("palette-count")->text(), "Everything · 0 results");
  EXPECT_EQ(list()->height(), 34);
  EXPECT_TRUE(rows().empty());
  // With nothing shown there is no last row to wrap to, and size - 1 would underflow, so both
  // arrows must leave the selection at 0.
  QTest::keyClick(input(), Qt::Key_Down);
  QTest::keyClick(input(), Qt::Key_Up);
  EXPECT_EQ(w->palette_state()->selected, 0u);
  type("Reset Text Size");
  ASSERT_EQ(w->palette_state()->shown.size(), 1u);
  EXPECT_FALSE(label("palette-empty")->isVisible());
  // With a single result, wrapping in either direction comes back to the same row.
  QTest::keyClick(input(), Qt::Key_Down);
  EXPECT_EQ(w->palette_state()->selected, 0u);
  QTest::keyClick(input(), Qt::Key_Up);
  EXPECT_EQ(w->palette_state()->selected, 0u);
  // Escape closes and drops the state.
  QTest::keyClick(input(), Qt::Key_Escape);
  EXPECT_FALSE(w->palette_state().has_value());
  QTest::qWait(10);
  // The state is gone at once, but the widget is looked for only after the event loop has run,
  // which gives a deferred deletion time to happen.
  EXPECT_EQ(w->findChild<PaletteOverlay*>(), nullptr);
}

TEST_F(PaletteOverlayTest, AClickRunsThatRowNotTheSelectedOne) {
  type("Toggle");
  ASSERT_GE(w->palette_state()->shown.size(), 3u);
  PaletteRowView* selected = row(0);
  ASSERT_NE(selected, nullptr);
  PaletteRowView* target = row_named("Toggle Inspector");
  ASSERT_NE(target, nullptr);
  // If the target were selected, a click that wrongly ran the selection would pass unnoticed.
  ASSERT_FALSE(target->selected());
  // The switches are recorded before the click, so the test can show that the inspector alone
  // flipped.
  const bool dark = quarn::theme::ui_global().is_dark;
  const bool inspector = w->show_inspector();
  const bool sidebar = w->show_sidebar();
  const bool hud = w->show_perf_hud();
  QTest::mouseClick(target, Qt::LeftButton, {}, target->rect().center());
  EXPECT_EQ(w->show_inspector(), !inspector);
  EXPECT_EQ(quarn::theme::ui_global().is_dark, dark);
  EXPECT_EQ(w->show_sidebar(), sidebar);
  EXPECT_EQ(w->show_perf_hud(), hud);
  EXPECT_FALSE(w->palette_state().has_value());
}

TEST_F(PaletteOverlayTest, APressOutsideThePanelClosesInsideItDoesNot) {
  auto* layer = w->palette_overlay();
  auto* panel = layer->panel();
  // The header and the footer are inside.
  QTest::mouseClick(panel, Qt::LeftButton, {}, QPoint(panel->width() - 4, 4));
  QTest::mouseClick(panel, Qt::LeftButton, {}, QPoint(4, panel->height() - 4));
  EXPECT_TRUE(w->palette_state().has_value());
  QTest::mouseClick(layer, Qt::LeftButton, {}, QPoint(10, layer->height() - 10));
  EXPECT_FALSE(w->palette_state().has_value());
}

// The modes name themselves in the footer and in the search box.
TEST_F(PaletteOverlayTest, TheModeShowsInThePlaceholderAndTheCount) {
  const struct {
    PaletteMode mode;
    const char* placeholder;
    const char* name;
  } cases[] = {
      {PaletteMode::Search, "Search tables, databases, connections, history and actions…",
       "Everything"},
      {PaletteMode::Tables, "Open table…", "Tables"},
      {PaletteMode::Databases, "Switch database…", "Databases"},
  };
  for (const auto& c : cases) {
    // The fixture or the previous case left a palette open, so it is closed first and each mode
    // gets its own opening.
    w->close_palette();
    w->open_command_palette(c.mode);
    ASSERT_NE(w->palette_overlay(), nullptr);
    EXPECT_EQ(input()->placeholderText(), c.placeholder);
    // The expected text has the plural fixed, so it fits any number of results except exactly one.
    EXPECT_EQ(label("palette-count")->text(),
              QString("%1 · %2 results").arg(c.name).arg(w->palette_state()->shown.size()));
    // Keyboard focus can be demanded only of an active window, and the platform may not have
    // activated this one.
    EXPECT_TRUE(input()->hasFocus() || !window->isActiveWindow());
  }
}

}  // namespace
