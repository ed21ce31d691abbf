// The grid painted over a real PostgreSQL result, in a dark and a light
// theme: the pictures are kept as test artefacts and checked at the pixels
// that show NULL, the empty text, the JSON badge, right-aligned numbers, the
// selection band and the gutter.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QVBoxLayout>
#include <cstdlib>

#include "core/session/session.h"
#include "core/url.h"
#include "src/grid/data_grid.h"
#include "src/grid/grid_paint.h"
#include "src/theme/colour.h"
#include "src/theme/ui.h"
#include "src/theme/ui_file.h"

namespace {

using namespace quarn;
using namespace quarn::grid;
using theme::PaletteToken;

// The last outcome of the statements, run in one session of the server of
// `env`.
core::OutcomePtr run_on(const char* env, const std::vector<std::string>& statements) {
  const char* url_text = std::getenv(env);
  EXPECT_NE(url_text, nullptr) << env << " is not set";
  // EXPECT only records the failure and goes on, and ASSERT cannot be used in a function that
  // returns a value. So each step returns null by hand, and the caller's ASSERT_TRUE on the result
  // ends the test.
  if (url_text == nullptr) return nullptr;
  auto url = core::parse_connection_url(url_text);
  EXPECT_TRUE(url);
  if (!url) return nullptr;
  auto c = core::session::connect_and_read_server_info(url->config, url->password);
  EXPECT_TRUE(c) << c.error();
  if (!c) return nullptr;
  auto session = core::session::open_session(*c);
  EXPECT_TRUE(session) << session.error();
  if (!session) return nullptr;
  core::RunOptions options;
  options.confirmed = true;
  // All statements go into one run of one session, so a temporary table made by the first is still
  // there for the last SELECT.
  auto run = core::session::spawn_session_run(*session, statements, options);
  while (!run->is_done()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Taken once the run is done and before the session is given up; the outcomes are then painted
  // with no server behind them.
  auto outcomes = core::outcomes_snapshot(*run);
  EXPECT_EQ(core::first_outcome_error(*run), std::nullopt);
  session->reset();
  core::session::close_session(**c);
  return outcomes.empty() ? nullptr : outcomes.back();
}

core::OutcomePtr run_on_postgres(const std::string& sql) {
  return run_on("QUARN_TEST_PG_URL", {sql});
}

// Whether some pixel of `r` is within `tol` of `want` on every channel.
bool has_colour(const QImage& img, const QRect& r, const QColor& want, int tol = 24) {
  // QRect's right() and bottom() are the last pixels inside the rectangle, hence the <= in both
  // loops. A single matching pixel is enough, so a positive check says that the colour occurs, not
  // that it fills the rectangle.
  for (int y = r.top(); y <= r.bottom(); ++y) {
    for (int x = r.left(); x <= r.right(); ++x) {
      const QColor c = img.pixelColor(x, y);
      if (std::abs(c.red() - want.red()) <= tol && std::abs(c.green() - want.green()) <= tol &&
          std::abs(c.blue() - want.blue()) <= tol) {
        return true;
      }
    }
  }
  return false;
}

// The x of the leftmost and rightmost pixels of `r` that differ from `bg`.
std::pair<int, int> ink_span(const QImage& img, const QRect& r, const QColor& bg) {
  // Both start just outside the rectangle, so without any ink lo ends up greater than hi: for x
  // from 10 to 19 the result is {20, 9}. Callers can tell "no ink" by lo > hi.
  int lo = r.right() + 1, hi = r.left() - 1;
  for (int y = r.top(); y <= r.bottom(); ++y) {
    for (int x = r.left(); x <= r.right(); ++x) {
      const QColor c = img.pixelColor(x, y);
      // The three channel differences are added up and must exceed 60, which leaves out faint
      // smoothing at the edges of letters: 20 on each channel makes exactly 60 and is not ink.
      if (std::abs(c.red() - bg.red()) + std::abs(c.green() - bg.green()) +
              std::abs(c.blue() - bg.blue()) >
          60) {
        lo = std::min(lo, x);
        hi = std::max(hi, x);
      }
    }
  }
  return {lo, hi};
}

QColor blend(const QColor& over, float alpha, const QColor& under) {
  auto mix = [&](int a, int b) {
    return static_cast<int>(std::lround(a * alpha + b * (1 - alpha)));
  };
  return QColor(mix(over.red(), under.red()), mix(over.green(), under.green()),
                mix(over.blue(), under.blue()));
}

TEST(GridPaint, APostgresResultInADarkAndALightTheme) {
  // One row with one case in each column: a number, NULL, the empty text and JSON. The checks
  // below address them as cells 0 to 3.
  auto o =
      run_on_postgres("SELECT 1 AS id, NULL::text AS n, ''::text AS e, '{\"a\":1}'::json AS j");
  ASSERT_TRUE(o);
  ASSERT_EQ(core::outcome_row_count(*o), 1u);
  ASSERT_EQ(o->columns[3].kind, core::ColumnKind::Json);

  QString dir = qEnvironmentVariable("QUARN_ARTEFACTS");
  if (dir.isEmpty()) dir = QDir::tempPath() + "/quarn-artefacts";
  dir += "/grid";
  QDir().mkpath(dir);

  for (bool dark : {true, false}) {
    theme::UiSettings settings;
    settings.mode = dark ? "dark" : "light";
    // The theme is global, so it is installed before the window is made, and `ui` is read only
    // after that. The setting and the callback agree on dark or light, so the desktop's own theme
    // has no say.
    theme::install_ui(theme::startup_ui(
        settings, nullptr, [dark] { return dark; }, "DejaVu Sans Mono"));
    ASSERT_EQ(theme::ui_global().is_dark, dark);
    const auto& ui = theme::ui_global();
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* g = new DataGrid(GridMode::Query, &window);
    layout->addWidget(g);
    window.resize(640, 200);
    window.show();
    QApplication::setActiveWindow(&window);
    g->setFocus();
    g->attach_outcome(o);
    // A band over the first two columns, the cursor on n.
    g->select_range(0, 0, 0, 1);
    // Lets the pending show, resize and layout events run before the picture is taken.
    QCoreApplication::processEvents();
    const QImage img = g->viewport()->grab().toImage();
    const QString file = dir + (dark ? "/grid-dark.png" : "/grid-light.png");
    ASSERT_TRUE(img.save(file)) << file.toStdString();

    // Read after the grab, so the edges are those of the painted grid. The rectangles built from
    // it are used as image pixels directly, which holds at a device pixel ratio of 1.
    const GridLayout& L = g->layout();
    // The inside of a cell in the one row, a little smaller than the cell so that the lines and
    // neighbours around it do not count. With a gutter of 40 and edges at 0 and 100, cell(0)
    // covers x from 41 to 137. The column edges count from the end of the gutter, not from the
    // window's left.
    auto cell = [&](size_t c) {
      return QRect(static_cast<int>(L.gutter_width + L.column_edges[c]) + 1,
                   static_cast<int>(L.header_height) + 2,
                   static_cast<int>(L.column_edges[c + 1] - L.column_edges[c]) - 3,
                   static_cast<int>(L.row_height) - 4);
    };
    const QColor bg = ui.qcolor(PaletteToken::BgApp);
    // The selection token is translucent, while the picture holds the mixed colour, so the
    // expected value has to be mixed the same way.
    const QColor sel =
        blend(ui.qcolor(PaletteToken::Selection), ui.color(PaletteToken::Selection).a, bg);
    const char* name = dark ? "dark" : "light";
    // The gutter.
    EXPECT_TRUE(has_colour(img, QRect(2, static_cast<int>(L.header_height) + 30, 6, 20),
                           ui.qcolor(PaletteToken::BgPanel), 2))
        << name;
    // The band under id and n, and the plain background under e.
    EXPECT_TRUE(has_colour(img, cell(0), sel, 3)) << name;
    // The closer tolerance keeps the plain background from passing for the band where the two
    // colours are near each other.
    EXPECT_FALSE(has_colour(img, cell(2), sel, 1)) << name;
    // NULL in its token's colour; '' dimmed.
    EXPECT_TRUE(has_colour(img, cell(1), ui.qcolor(PaletteToken::CellNull), 40)) << name;
    // Text needs a wide tolerance: letters are smoothed, and thin strokes may have no pixel in the
    // pure colour.
    EXPECT_TRUE(has_colour(img, cell(2), ui.qcolor(PaletteToken::TextDim), 40)) << name;
    // The number sits at the right of its cell.
    const QRect id = cell(0);
    // The cell lies in the band, so ink is what differs from the band's colour, not from the plain
    // background. Four pixels at the top and bottom are left out to keep the borders from counting
    // as ink.
    const auto [lo, hi] = ink_span(img, id.adjusted(0, 4, 0, -4), sel);
    // Even the leftmost ink is past the middle, so the whole number is on the right and not just
    // its end; the next check wants its last pixel within 12 of the cell's right side.
    EXPECT_GT(lo, id.center().x()) << name;
    EXPECT_GE(hi, id.right() - 12) << name;
    EXPECT_TRUE(has_colour(img, id, ui.qcolor(PaletteToken::CellNumber), 40)) << name;
    // The JSON badge at the left of its cell.
    const QRect j = cell(3);
    // Column j is outside the selected range, so the badge's 18 % tint is mixed with the plain
    // background.
    const QColor badge = blend(ui.qcolor(PaletteToken::SqlFunction), 0.18f, bg);
    EXPECT_TRUE(has_colour(img, QRect(j.left() + 8, j.top(), 16, j.height()), badge, 4)) << name;
    EXPECT_TRUE(has_colour(img, QRect(j.left() + 8, j.top(), 18, j.height()),
                           ui.qcolor(PaletteToken::SqlFunction), 50))
        << name;
  }
}

TEST(GridPaint, StagedEditsZebraRowsAndSortMarks) {
  QString dir = qEnvironmentVariable("QUARN_ARTEFACTS");
  if (dir.isEmpty()) dir = QDir::tempPath() + "/quarn-artefacts";
  dir += "/grid";
  QDir().mkpath(dir);
  // This result is built in memory, so the test needs no server, and both passes of the theme loop
  // paint the same outcome.
  std::vector<core::ResultColumn> cols(3);
  const char* names[] = {"id", "name", "active"};
  for (size_t i = 0; i < 3; ++i) {
    cols[i].name = names[i];
    cols[i].org_name = names[i];
    cols[i].type_name = i == 1 ? "VARCHAR" : "INT";
    cols[i].kind = i == 1 ? core::ColumnKind::Text : core::ColumnKind::Integer;
  }
  cols[0].primary_key = true;
  auto o = core::new_outcome_with_columns("SELECT", cols);
  // The batch is three cells wide and filled row by row, so the loop has to push exactly three
  // values each time, in column order.
  core::CellBatch batch(3);
  for (int r = 0; r < 8; ++r) {
    batch.push(std::to_string(r + 1));
    // Row 2 holds a line break, so the painting also meets a value that does not fit on one line.
    batch.push(r == 2 ? std::string("a long name that\nspans lines") : "name " + std::to_string(r));
    batch.push(r % 2 ? "1" : "0");
  }
  core::append_outcome_rows(*o, batch);
  core::outcome_end(*o, core::OutcomeState::Done);

  for (bool dark : {true, false}) {
    theme::UiSettings settings;
    settings.mode = dark ? "dark" : "light";
    theme::install_ui(theme::startup_ui(
        settings, nullptr, [dark] { return dark; }, "DejaVu Sans Mono"));
    const auto& ui = theme::ui_global();
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* g = new DataGrid(GridMode::Table, &window);
    layout->addWidget(g);
    window.resize(560, 330);
    window.show();
    g->attach_outcome(o);
    g->set_sort_keys({{"name", true}, {"id", false}});
    // Only this copy is changed, to get the editor for a TINYINT of length 1; the outcome's own
    // column stays INT.
    core::ResultColumn flag = cols[2];
    flag.type_name = "TINYINT";
    flag.length = 1;
    g->set_column_meta({ColumnEditor{}, ColumnEditor{}, editor_kind_for_type(flag)});
    g->set_editable(true, {0});
    g->stage_cell(1, 1, "renamed");
    // The deletion works on the selection, so row 3 has to be selected first.
    g->select_range(3, 0, 3, 0);
    g->delete_selected_rows();
    g->insert_row();
    // The result has rows 0 to 7, so the row just inserted is number 8.
    g->stage_cell(8, 1, "added");
    // Moves the selection to rows 5 and 6, away from rows 1, 3, 7 and 8, whose colours are checked
    // below without the band over them.
    g->select_range(5, 1, 6, 2);
    QCoreApplication::processEvents();
    const QImage img = g->viewport()->grab().toImage();
    const QString file = dir + (dark ? "/grid-edits-dark.png" : "/grid-edits-light.png");
    ASSERT_TRUE(img.save(file)) << file.toStdString();
    const GridLayout& L = g->layout();
    // A strip ten pixels wide, 60 to the right of the column's start. Rows are counted from below
    // the header: with a header of 28 and rows of 24, row 3 starts at 28 + 72 = 100 and its strip
    // at 102.
    auto band = [&](uint64_t r, size_t c) {
      return QRect(static_cast<int>(L.gutter_width + L.column_edges[c]) + 60,
                   static_cast<int>(L.header_height + L.row_height * static_cast<float>(r)) + 2, 10,
                   static_cast<int>(L.row_height) - 4);
    };
    const QColor bg = ui.qcolor(PaletteToken::BgApp);
    auto token = [&](PaletteToken t) { return blend(ui.qcolor(t), ui.color(t).a, bg); };
    const char* name = dark ? "dark" : "light";
    // Row 1 is odd, so the zebra tint lies under the mark of the changed cell. Two mixes are
    // needed: zebra over the background, then the mark over that.
    EXPECT_TRUE(
        has_colour(img, band(1, 1),
                   blend(ui.qcolor(PaletteToken::EditModified),
                         ui.color(PaletteToken::EditModified).a, token(PaletteToken::GridZebra)),
                   3))
        << name << ": the changed cell";
    // Row 3 is odd as well, but the expected colour has no zebra in it: the tint of a deleted row
    // lies on the plain background.
    EXPECT_TRUE(has_colour(img, band(3, 0), token(PaletteToken::EditDeleted), 3)) << name;
    EXPECT_TRUE(has_colour(img, band(8, 0), token(PaletteToken::EditInserted), 3)) << name;
    EXPECT_TRUE(has_colour(img, band(7, 0), token(PaletteToken::GridZebra), 2))
        << name << ": odd row";
    // The gutter marks: "+" for the new row, "−" for the deleted one.
    const int gw = static_cast<int>(L.gutter_width);
    auto gutter = [&](uint64_t r) {
      return QRect(2, static_cast<int>(L.header_height + L.row_height * static_cast<float>(r)) + 2,
                   gw - 4, static_cast<int>(L.row_height) - 4);
    };
    // The marks are thin strokes and smoothed, so few pixels come near the pure colour; the
    // tolerance is wider than for the tints.
    EXPECT_TRUE(has_colour(img, gutter(8), ui.qcolor(PaletteToken::Success), 80)) << name;
    EXPECT_TRUE(has_colour(img, gutter(3), ui.qcolor(PaletteToken::Danger), 80)) << name;
    // The sort marks in the accent colour over both sorted headers.
    const QRect head(static_cast<int>(L.gutter_width), 0, static_cast<int>(L.column_edges[2]),
                     static_cast<int>(L.header_height));
    // Edge 2 is where the second column ends, so the rectangle spans the headers of id and name
    // and leaves out the unsorted third.
    EXPECT_TRUE(has_colour(img, head, ui.qcolor(PaletteToken::Accent), 40)) << name;
  }
}

// The program itself, run again with the profile switch: the child paints
// a grid 480 times and the parent reads what it wrote to standard error.
TEST(GridPaint, TheProfileReportsEvery240PaintsOnlyWhenSwitchedOn) {
  // The child runs this same test; the variable sends it into this branch, so it paints and does
  // not start children of its own.
  if (qEnvironmentVariableIsSet("QUARN_GRID_PAINT_CHILD")) {
    theme::install_ui(theme::startup_ui(
        {}, nullptr, [] { return true; }, "DejaVu Sans Mono"));
    DataGrid g(GridMode::Query);
    g.resize(400, 300);
    std::vector<core::ResultColumn> cols(1);
    cols[0].name = "a";
    auto o = core::new_outcome_with_columns("SELECT", cols);
    core::outcome_end(*o, core::OutcomeState::Done);
    g.attach_outcome(o);
    QImage target(400, 300, QImage::Format_ARGB32_Premultiplied);
    // Each render() paints at once, where update() could merge several requests into one paint. So
    // 480 rounds are 480 paints, enough for two reports of 240.
    for (int i = 0; i < 480; ++i) {
      QPainter p(&target);
      g.viewport()->render(&p);
    }
    // Returning here ends the child's only test as passed, which is the exit code 0 the parent
    // asks for.
    return;
  }
  const QRegularExpression line(
      "^\\[quarn\\] grid paint mean [0-9]+\\.[0-9]{2} ms, max [0-9]+\\.[0-9]{2} ms$");
  // "0" and "yes" show that the switch is the exact value "1", not just that the variable is set.
  for (const char* value : {"1", "0", "yes"}) {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QUARN_GRID_PAINT_CHILD", "1");
    env.insert("QUARN_DEV_PROFILE", value);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    child.setProcessEnvironment(env);
    // This very test program, narrowed by the filter to this one test.
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_filter=GridPaint.TheProfileReportsEvery240PaintsOnlyWhenSwitchedOn"});
    ASSERT_TRUE(child.waitForFinished(120000));
    ASSERT_EQ(child.exitCode(), 0);
    int reports = 0;
    for (const QString& l : QString::fromUtf8(child.readAllStandardError()).split('\n')) {
      // Other lines may reach standard error too; only those with this start are counted and held
      // to the full pattern.
      if (l.startsWith("[quarn] grid paint")) {
        EXPECT_TRUE(line.match(l).hasMatch()) << l.toStdString();
        ++reports;
      }
    }
    // 480 paints at one report per 240 make 2.
    EXPECT_EQ(reports, std::string(value) == "1" ? 2 : 0) << "QUARN_DEV_PROFILE=" << value;
  }
}

}  // namespace

// An editable grid's boolean cells show the server's truth as a filled or
// an empty box: PostgreSQL's true and false, MariaDB's BOOLEAN and BIT(1).
TEST(GridPaint, BooleanCheckBoxesShowTheServersTruth) {
  struct Case {
    const char* env;
    std::vector<std::string> statements;
  } cases[] = {
      {"QUARN_TEST_PG_URL", {"SELECT * FROM (VALUES (true, false), (false, true)) AS v(a, b)"}},
      {"QUARN_TEST_MYSQL_URL",
       {"CREATE TEMPORARY TABLE paint_bools (a BOOLEAN, b BOOLEAN, c BIT(1), d BIT(1))",
        "INSERT INTO paint_bools VALUES (1, 0, b'1', b'0'), (0, 1, b'0', b'1')",
        "SELECT a, b, c, d FROM paint_bools"}},
  };
  theme::UiSettings settings;
  settings.mode = "light";
  theme::install_ui(theme::startup_ui(
      settings, nullptr, [] { return false; }, "DejaVu Sans Mono"));
  // One theme serves all cases, so the accent is read once, after the install.
  const QColor accent = theme::ui_global().qcolor(PaletteToken::Accent);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env);
    auto o = run_on(c.env, c.statements);
    ASSERT_TRUE(o);
    ASSERT_EQ(core::outcome_row_count(*o), 2u);
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* g = new DataGrid(GridMode::Query, &window);
    layout->addWidget(g);
    window.resize(640, 200);
    window.show();
    g->attach_outcome(o);
    g->set_editable(true, {});
    for (size_t col = 0; col < o->columns.size(); ++col) {
      // The boxes checked below belong to boolean editors. No column metadata is set here, so the
      // kind has to come from the types the server's result reports, BIT(1) included.
      ASSERT_EQ(g->column_editor_at(col).kind, EditorKind::Boolean) << col;
    }
    QCoreApplication::processEvents();
    g->repaint();
    const QImage img = g->viewport()->grab().toImage();
    QString dir = qEnvironmentVariable("QUARN_ARTEFACTS");
    if (dir.isEmpty()) dir = QDir::tempPath() + "/quarn-artefacts";
    QDir().mkpath(dir + "/grid");
    EXPECT_TRUE(img.save(dir + "/grid/booleans-" + QString::fromUtf8(c.env).toLower() + ".png"));
    const GridLayout& L = g->layout();
    // The side of the box in pixels, which has to match what the grid paints, as the box's place
    // is worked out from it: centred in the row, so with a row height of 24 it starts 5.5 below
    // the row's top, cut to a whole pixel after the header is added.
    const int B = 13;
    for (uint64_t row = 0; row < 2; ++row) {
      for (size_t col = 0; col < o->columns.size(); ++col) {
        // Both servers' rows follow one pattern: row 0 starts with true, row 1 with false, and the
        // values alternate. Row 1, column 1 has the sum 2 and is true.
        const bool truth = (row + col) % 2 == 0;  // true false / false true
        const int x = static_cast<int>(L.gutter_width + L.column_edges[col]) + 8;
        const int y = static_cast<int>(L.header_height + static_cast<float>(row) * L.row_height +
                                       (L.row_height - B) / 2);
        // Two pixels are left off on every side, so the box's outline cannot pass for a filling:
        // of 13 pixels the inner 9 are searched. An empty box must show no accent there at all.
        EXPECT_EQ(has_colour(img, QRect(x + 2, y + 2, B - 4, B - 4), accent, 16), truth)
            << "row " << row << " column " << col << " holds "
            << core::outcome_cell_text(*o, row, col).value_or("NULL");
        // The text after the box is not cut at the column's edge.
        const int right = static_cast<int>(L.gutter_width + L.column_edges[col + 1]);
        // Taken close to the column's right edge and just above the box's top, away from the text,
        // so it gives the background that this row was really painted with.
        const QColor bg = img.pixelColor(right - 3, y - 2);
        // The strip runs from two pixels after the box to right - 3, the last pixel it includes.
        // The text must end before right - 4, so clear pixels remain at the edge; text cut off
        // there would reach into them.
        const auto [lo, hi] = ink_span(img, QRect(x + B + 2, y, right - 2 - (x + B + 2), B), bg);
        EXPECT_LT(hi, right - 4) << "row " << row << " column " << col;
        // Without any text hi would lie left of the strip and pass the check above, so this one
        // makes sure there was ink to measure.
        EXPECT_LE(lo, hi) << "row " << row << " column " << col;
      }
    }
  }
}
