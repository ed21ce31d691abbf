// The shape of the automatic layout and the Fit of the diagram tab over
// seeded schemas of 100, 1,000 and 3,000 tables (5 to 30 columns, about 1.5
// keys a table, as the other diagram benchmarks seed them), and over a chain
// of 1,000 tables each referring to the one before (one layer per table):
// - the laid-out diagram at most 3 times as wide as tall, and as tall as wide;
// - after Fit in a 1440 x 900 canvas, the whole diagram in view;
// - Fit from 250 % at 1,000 tables: the call, the animation's last step and
//   the painted frame at the fitted view, under 100 ms (median of 7);
// - in the chain, whose layers wrap into bands, every relationship line
//   clear of every card but its own two (the seeded schemas' share, whose
//   random keys cross the diagram whatever the layout, is printed).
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
#include "src/erd/geometry.h"
#include "src/erd/tab_logic.h"
#include "src/theme/tokens.h"
#include "verdict.h"

using namespace quarn;
using Clock = std::chrono::steady_clock;

namespace {

core::session::SchemaInfoPtr seed(size_t n, unsigned salt, bool chain) {
  std::mt19937 rng(static_cast<unsigned>(n) * 7919u + salt);
  auto s = std::make_shared<core::session::SchemaInfo>();
  s->database = "bench";
  for (size_t i = 0; i < n; ++i) {
    const std::string name = "table_" + std::to_string(i) + "_" + std::to_string(salt);
    s->tables.push_back(name);
    auto& cols = s->columns[name];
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
  const size_t keys = chain ? n - 1 : n * 3 / 2;
  for (size_t k = 0; k < keys; ++k) {
    const size_t child = chain ? k + 1 : 1 + rng() % (n - 1);
    const size_t parent = chain ? k : rng() % child;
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

std::unique_ptr<erd::ErdTabState> placed(const core::session::SchemaInfoPtr& schema) {
  auto s = std::make_unique<erd::ErdTabState>();
  s->database = "bench";
  const uint64_t n = s->begin_load();
  s->load_finished(n, schema, {}, 0);
  s->canvas = QRectF(0, 0, 1440, 900);
  Measurer m;
  s->measure_and_place(std::ref(m));
  s->frame_step(Clock::now());
  return s;
}

erd::ErdRect bounds(const erd::ErdTabState& s) {
  erd::ErdRect b = s.card_rects.front();
  for (const auto& r : s.card_rects) {
    const float x0 = std::min(b.x, r.x), y0 = std::min(b.y, r.y);
    const float x1 = std::max(b.right(), r.right()), y1 = std::max(b.bottom(), r.bottom());
    b = erd::ErdRect{x0, y0, x1 - x0, y1 - y0};
  }
  return b;
}

// The share of the diagram's area that the canvas shows at the tab's view.
double shown_share(const erd::ErdTabState& s) {
  const erd::ErdRect b = bounds(s);
  const float vx0 = s.pan.x, vy0 = s.pan.y;
  const float vx1 = vx0 + static_cast<float>(s.canvas.width()) / s.zoom;
  const float vy1 = vy0 + static_cast<float>(s.canvas.height()) / s.zoom;
  const float w = std::max(0.0f, std::min(vx1, b.right()) - std::max(vx0, b.x));
  const float h = std::max(0.0f, std::min(vy1, b.bottom()) - std::max(vy0, b.y));
  return static_cast<double>(w * h) / static_cast<double>(b.w * b.h);
}

// Relationship lines clear of every card but their own two, and all of them.
std::pair<size_t, size_t> clear_routes(const erd::ErdTabState& s) {
  const auto& routes = s.current_routes();
  size_t clear = 0, all = 0;
  for (size_t i = 0; i < routes.size(); ++i) {
    if (!routes[i]) continue;
    ++all;
    const auto& rel = s.graph->relations[i];
    bool crosses = false;
    for (size_t c = 0; c < s.card_rects.size() && !crosses; ++c) {
      if (c == rel.from || c == rel.to) continue;
      crosses = erd::route_crosses(*routes[i], s.card_rects[c], 0);
    }
    clear += crosses ? 0 : 1;
  }
  return {clear, all};
}

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  bench::Verdicts v;
  const theme::Palette palette =
      theme::build_palette(theme::BUILTIN_THEMES[theme::kDefaultDarkTheme]);

  struct Shape {
    const char* what;
    size_t n;
    bool chain;
  };
  std::unique_ptr<erd::ErdTabState> thousand;
  for (const Shape& shape :
       {Shape{"100 tables", 100, false}, Shape{"1000 tables", 1000, false},
        Shape{"3000 tables", 3000, false}, Shape{"a chain of 1000 tables", 1000, true}}) {
    auto s = placed(seed(shape.n, 0, shape.chain));
    const erd::ErdRect b = bounds(*s);
    const double aspect = std::max(b.w / b.h, b.h / b.w);
    s->fit_to_view();
    s->frame_step(Clock::now() + std::chrono::seconds(1));
    const auto [clear, all] = clear_routes(*s);
    std::printf("%s: %.0f x %.0f, fitted at zoom %.4f showing %.3f of it; %zu of %zu lines clear\n",
                shape.what, b.w, b.h, s->zoom, shown_share(*s), clear, all);
    v.at_most(std::string("layout of ") + shape.what + ", longer side / shorter side", aspect, 3.0);
    v.at_least(std::string("share of the diagram in view after Fit, ") + shape.what,
               shown_share(*s), 0.999);
    // The chain's lines between bands must find their way round the cards;
    // random keys cross the diagram whatever the layout, and are shown.
    if (shape.chain) {
      v.at_least(std::string("share of relationship lines clear of other cards, ") + shape.what,
                 all == 0 ? 1.0 : static_cast<double>(clear) / static_cast<double>(all), 1.0);
    }
    if (shape.n == 1000 && !shape.chain) thousand = std::move(s);
  }

  // Fit from 250 % over 1,000 tables: the call, the last step of its
  // animation and the frame painted there.
  erd::ErdTabState& s = *thousand;
  QImage target(1440, 900, QImage::Format_ARGB32_Premultiplied);
  auto paint_ms = std::make_shared<double>(0);
  auto canvas_bounds = std::make_shared<QRectF>();
  auto layers = std::make_shared<erd::CanvasLayers>();
  std::vector<double> fits;
  for (int i = 0; i < 7; ++i) {
    const auto& r0 = s.card_rects[(i * 131) % s.card_rects.size()];
    s.zoom = 2.5f;
    s.pan = {r0.x, r0.y};
    s.view_animation.reset();
    const auto t0 = Clock::now();
    s.fit_to_view();
    s.frame_step(Clock::now() + std::chrono::seconds(1));
    auto snap = erd::make_canvas_snapshot(s);
    snap->palette = palette;
    snap->mono_font = "DejaVu Sans Mono";
    snap->paint_ms = paint_ms;
    snap->canvas_bounds = canvas_bounds;
    snap->layers = layers;
    QPainter p(&target);
    erd::paint_erd_canvas(p, QRectF(0, 0, 1440, 900), *snap);
    p.end();
    fits.push_back(ms_since(t0));
  }
  std::sort(fits.begin(), fits.end());
  std::printf("Fit from 250 %% over 1000 tables: %.1f ms (median of 7, %.1f-%.1f)\n", fits[3],
              fits.front(), fits.back());
  v.under("Fit from 250 % over 1000 tables, call to painted frame", fits[3], 100);
  return v.status();
}
