// The diagram tab's own work over seeded schemas of 100 and 1,000 tables,
// side by side in one run (medians of rounds that alternate the sides):
// - measure_and_place and hit_test: the time per table at 1,000 at most 1.5
//   times that at 100 (the relationship routes are kept per layout);
// - a card drag over 1,000 tables, from the pointer move to the painted
//   1440 x 900 frame, under 16 ms.
#include <QApplication>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "erd_measure.h"
#include "src/erd/canvas.h"
#include "src/erd/tab_logic.h"
#include "src/theme/tokens.h"
#include "verdict.h"

using namespace quarn;
using Clock = std::chrono::steady_clock;

namespace {

// Generates repeatable schemas, loads them into tab states and times placement, hit tests and the
// frames of a card drag. Ten small schemas hold as many tables together as the big one, so both
// sides place 1,000 tables. The order in main matters: a tab is loaded, measured and stepped by
// one frame before probe points are derived from its cards, pan and zoom. The drag comes last
// because it reuses the big tab and overwrites its zoom and pan.
core::session::SchemaInfoPtr seed(size_t n, unsigned salt) {
  // The same size and salt give the same schema on each run. The salt also enters the table names,
  // so the ten small schemas share none.
  std::mt19937 rng(static_cast<unsigned>(n) * 7919u + salt);
  auto s = std::make_shared<core::session::SchemaInfo>();
  s->database = "bench";
  for (size_t i = 0; i < n; ++i) {
    const std::string name = "table_" + std::to_string(i) + "_" + std::to_string(salt);
    s->tables.push_back(name);
    auto& cols = s->columns[name];
    // Gives 5 to 30 columns. The minimum of 5 guarantees column_1 to column_4, which the foreign
    // keys below pick from.
    const size_t count = 5 + rng() % 26;
    for (size_t c = 0; c < count; ++c) {
      core::session::ColumnInfo col;
      col.name = c == 0 ? "id" : "column_" + std::to_string(c);
      col.column_type = c % 3 == 0 ? "int" : "varchar(" + std::to_string(16 + c) + ")";
      col.key = c == 0 ? "PRI" : c % 5 == 1 ? "MUL" : "";
      col.nullable = c % 4 == 1;
      cols.push_back(col);
    }
  }
  // Makes 1.5 keys per table: 150 for 100 tables, 1,500 for 1,000. The parent's index is always
  // below the child's, so no key refers to its own table or closes a cycle, though a pair may be
  // linked twice. Needs n of at least 2, or the modulus would be zero.
  for (size_t k = 0; k < n * 3 / 2; ++k) {
    const size_t child = 1 + rng() % (n - 1);
    const size_t parent = rng() % child;
    core::session::ForeignKeyInfo fk;
    fk.name = "fk_" + std::to_string(k);
    fk.table = s->tables[child];
    fk.columns = {"column_" + std::to_string(1 + k % 4)};
    fk.ref_table = s->tables[parent];
    fk.ref_columns = {"id"};
    s->foreign_keys.push_back(fk);
  }
  return s;
}

using Measurer = bench::ErdMeasurer;

// Returns a loaded tab that is not yet measured; callers run measure_and_place themselves so they
// can time it. The number from begin_load is passed back to load_finished, and the canvas has the
// size of the frame painted later.
std::unique_ptr<erd::ErdTabState> loaded(const core::session::SchemaInfoPtr& schema) {
  auto s = std::make_unique<erd::ErdTabState>();
  s->database = "bench";
  const uint64_t n = s->begin_load();
  s->load_finished(n, schema, {}, 0);
  s->canvas = QRectF(0, 0, 1440, 900);
  return s;
}

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Needs at least one sample; with 7 rounds it returns the fourth smallest.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Points spread over the diagram's cards and the space between them.
std::vector<QPointF> probe_points(const erd::ErdTabState& s, size_t count, unsigned salt) {
  std::mt19937 rng(salt);
  std::vector<QPointF> out;
  for (size_t i = 0; i < count; ++i) {
    // Requires a placed tab, since an empty card list would make the modulus zero.
    const auto& r = s.card_rects[rng() % s.card_rects.size()];
    // Offsets run from -100 to 299 across and -50 to 249 down from the card's corner, so a point
    // can fall left of or above its card.
    const float wx = r.x + static_cast<float>(rng() % 400) - 100;
    const float wy = r.y + static_cast<float>(rng() % 300) - 50;
    // Converts diagram to canvas coordinates: x 500 with pan 300 and zoom 0.5 becomes 100. The
    // points hold only while pan and zoom stay as they are.
    out.emplace_back((wx - s.pan.x) * s.zoom, (wy - s.pan.y) * s.zoom);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  // The final 0 keeps a platform already set in the environment. This must precede QApplication,
  // which chooses its platform when constructed.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  bench::Verdicts v;
  std::vector<core::session::SchemaInfoPtr> smalls;
  for (unsigned i = 0; i < 10; ++i) smalls.push_back(seed(100, i));
  const auto big = seed(1000, 0);

  // Measurement and placement, with a cold text cache each round.
  std::vector<double> place_small, place_big;
  for (int round = 0; round < 7; ++round) {
    for (int side = 0; side < 2; ++side) {
      // Even rounds run the small side first and odd rounds the big side, so drift during the run
      // does not favour one.
      const bool small_first = round % 2 == 0;
      const bool small = (side == 0) == small_first;
      if (small) {
        std::vector<std::unique_ptr<erd::ErdTabState>> tabs;
        // Loading stays outside the timed span, and each round gets fresh tabs so no earlier
        // placement is reused.
        for (const auto& s : smalls) tabs.push_back(loaded(s));
        Measurer m;
        const auto t0 = Clock::now();
        // std::ref hands the same measurer to all ten tabs, so they share one text cache just as
        // the big schema's tables do.
        for (auto& t : tabs) t->measure_and_place(std::ref(m));
        place_small.push_back(ms_since(t0));
      } else {
        auto tab = loaded(big);
        Measurer m;
        const auto t0 = Clock::now();
        tab->measure_and_place(std::ref(m));
        place_big.push_back(ms_since(t0));
      }
    }
  }
  const double ps = median(place_small), pb = median(place_big);
  std::printf("measure_and_place: %.2f ms (10 x 100), %.2f ms (1000)\n", ps, pb);
  // No division by table count is needed, as both totals cover 1,000 tables.
  v.at_most("measure_and_place time per table at 1000 / at 100", pb / ps, 1.5);

  // Hit tests at the diagram's own zoom after a fit.
  std::vector<std::unique_ptr<erd::ErdTabState>> tabs;
  for (const auto& s : smalls) tabs.push_back(loaded(s));
  auto big_tab = loaded(big);
  Measurer m;
  for (auto& t : tabs) {
    t->measure_and_place(std::ref(m));
    // Must run before the probe points are made, because they are computed from the tab's pan and
    // zoom.
    t->frame_step(Clock::now());
  }
  big_tab->measure_and_place(std::ref(m));
  big_tab->frame_step(Clock::now());
  constexpr size_t kHits = 2000;
  std::vector<std::vector<QPointF>> small_points;
  for (size_t i = 0; i < tabs.size(); ++i)
    small_points.push_back(probe_points(*tabs[i], kHits / 10, 7 + i));
  const auto big_points = probe_points(*big_tab, kHits, 99);
  size_t sink = 0;
  std::vector<double> hit_small, hit_big;
  for (int round = 0; round < 7; ++round) {
    for (int side = 0; side < 2; ++side) {
      const bool small = (side == 0) == (round % 2 == 0);
      const auto t0 = Clock::now();
      if (small) {
        for (size_t i = 0; i < tabs.size(); ++i) {
          for (const QPointF& p : small_points[i])
            sink += static_cast<size_t>(tabs[i]->hit_test(p.x(), p.y()).kind);
        }
        hit_small.push_back(ms_since(t0));
      } else {
        for (const QPointF& p : big_points)
          sink += static_cast<size_t>(big_tab->hit_test(p.x(), p.y()).kind);
        hit_big.push_back(ms_since(t0));
      }
    }
  }
  // Both sides test 2,000 points; per table the sides divide by 100 and 1,000.
  const double hs = median(hit_small) / 100, hb = median(hit_big) / 1000;
  std::printf("hit_test: %.3f ms per 2000 points over 10 x 100, %.3f ms over 1000 (%zu)\n",
              median(hit_small), median(hit_big), sink % 2);
  // Equal point counts mean the big side may take up to 15 times the small side's total: 15 ms
  // against 1 ms gives 0.015 / 0.01 = 1.5.
  v.at_most("hit_test time per table at 1000 / at 100", hb / hs, 1.5);

  // A card drag at zoom 1 over 1,000 tables (a card from the middle of the
  // list): the move, the tab's snapshot (minimap included), the paint with
  // the images the tab keeps while cards are dragged.
  erd::ErdTabState& s = *big_tab;
  s.zoom = 1;
  const auto& r0 = s.card_rects[s.card_rects.size() / 2];
  // Puts the card's corner at (300, 200) on the canvas, so the press below lands at (320, 210).
  s.pan = {r0.x - 300, r0.y - 200};
  QImage target(1440, 900, QImage::Format_ARGB32_Premultiplied);
  const theme::Palette palette =
      theme::build_palette(theme::BUILTIN_THEMES[theme::kDefaultDarkTheme]);
  auto paint_ms = std::make_shared<double>(0);
  auto bounds = std::make_shared<QRectF>();
  // Shared by the snapshots of all frames; a new object per frame would lose the images kept
  // between them.
  auto layers = std::make_shared<erd::CanvasLayers>();
  const QPointF start((r0.x + 20 - s.pan.x) * s.zoom, (r0.y + 10 - s.pan.y) * s.zoom);
  s.mouse_down(start, false, 1, false);
  std::vector<double> frames, moves;
  for (int i = 1; i <= 60; ++i) {
    const auto t0 = Clock::now();
    // Each position is an offset from the press, not from the previous move. The last is (560,
    // 330), still inside the canvas.
    s.drag_move(start + QPointF(4 * i, 2 * i));
    moves.push_back(ms_since(t0));
    auto snap = erd::make_canvas_snapshot(s);
    snap->palette = palette;
    snap->mono_font = "DejaVu Sans Mono";
    snap->paint_ms = paint_ms;
    snap->canvas_bounds = bounds;
    snap->layers = layers;
    QPainter p(&target);
    erd::paint_erd_canvas(p, QRectF(0, 0, 1440, 900), *snap);
    // Ends the painter before the clock is read, so finishing the paint counts towards the frame.
    p.end();
    frames.push_back(ms_since(t0));
  }
  s.release();
  const double drag = median(frames);
  // The move is a median of 60, while the paint is the single value left after the last frame.
  std::printf("of which the move: %.2f ms, the paint: %.2f ms\n", median(moves), *paint_ms);
  std::printf("card drag over 1000 tables: %.2f ms per painted frame (median of 60)\n", drag);
  v.under("card drag over 1000 tables, move to painted frame", drag, 16);
  return v.status();
}
