// The diagram model and drawing over seeded schemas of 100 and 1,000 tables
// (5 to 30 columns, about 1.5 keys a table), side by side in one run:
// - auto_layout, route_relationship_lines and to_svg: the time per table at
//   1,000 at most 1.5 times that at 100; 1,000 tables laid out in 250 ms;
// - a 1440 x 900 frame at zoom 1 over 1,000 tables at most 1.3 times the
//   same frame over 100, and under 8 ms; fitted (bars), at most 1.3 times
//   the time per drawn card;
// - the PNG of the fitted 1,000-table diagram: resident memory grows by at
//   most 1.3 times its pixel bytes plus the SVG text.
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/erd/graph.h"
#include "core/erd/layout.h"
#include "core/platform/platform.h"
#include "src/erd/canvas.h"
#include "src/erd/export_file.h"
#include "src/erd/svg.h"
#include "src/theme/tokens.h"
#include "verdict.h"

using namespace quarn;
using Clock = std::chrono::steady_clock;

namespace {

// One diagram as parallel arrays: entry i of cards, sizes and rects belongs to table i of the
// graph, and an edge is a pair of such indices. seed() fills all but rects, which stay empty until
// lay_out in main has run; routing, SVG and painting all read them.
struct Diagram {
  std::shared_ptr<erd::ErdGraph> graph;
  std::shared_ptr<std::vector<erd::ErdCard>> cards;
  std::vector<core::erd::ErdSize> sizes;
  std::vector<core::erd::LayoutEdge> edges;
  std::vector<erd::ErdRect> rects;
};

// The same n and salt give the same schema on every run, because the generator is seeded from them
// alone and its raw output is reduced with %. n must not be 1: one key would be drawn and % (n -
// 1) would divide by zero.
Diagram seed(size_t n, unsigned salt, const theme::Palette& palette) {
  std::mt19937 rng(static_cast<unsigned>(n) * 7919u + salt);
  std::vector<core::erd::ErdTable> tables(n);
  for (size_t i = 0; i < n; ++i) {
    tables[i].name = "table_" + std::to_string(i);
    const size_t cols = 5 + rng() % 26;
    for (size_t c = 0; c < cols; ++c) {
      core::erd::ErdColumn col;
      col.name = c == 0 ? "id" : "column_" + std::to_string(c);
      col.type_text = c % 3 == 0 ? "int" : "varchar(" + std::to_string(16 + c) + ")";
      col.primary_key = c == 0;
      col.nullable = c % 4 == 1;
      tables[i].columns.push_back(col);
    }
  }
  std::vector<core::session::ForeignKeyInfo> keys;
  for (size_t k = 0; k < n * 3 / 2; ++k) {
    // The child is one of 1 to n - 1 and the parent one of 0 to child - 1, so every key points to
    // an earlier table and the graph has neither cycles nor self references. Two keys may still
    // join the same pair.
    const size_t child = 1 + rng() % (n - 1);
    const size_t parent = rng() % child;
    core::session::ForeignKeyInfo fk;
    fk.name = "fk_" + std::to_string(k);
    fk.table = tables[child].name;
    // Cycles through column_1 to column_4, so k = 6 gives column_3. The smallest table has five
    // columns, id and these four, so the column exists in every table.
    fk.columns = {"column_" + std::to_string(1 + k % 4)};
    fk.ref_table = tables[parent].name;
    fk.ref_columns = {"id"};
    keys.push_back(fk);
  }
  Diagram d;
  // The tables are moved into the graph here, so the loops below read them from d.graph.
  d.graph = std::make_shared<erd::ErdGraph>(
      core::erd::erd_graph_relations("bench", std::move(tables), keys));
  d.cards = std::make_shared<std::vector<erd::ErdCard>>();
  for (const auto& t : d.graph->tables) {
    erd::ErdCard c;
    // Every column index is listed, so the card leaves none out and its height below can be taken
    // from the full column count.
    for (size_t k = 0; k < t.columns.size(); ++k) c.columns.push_back(k);
    c.header_color = palette[theme::PaletteToken::Accent];
    c.type_x = 130;
    d.cards->push_back(c);
    // The height grows by 22 for each column: 5 columns give 144, 30 give 694.
    d.sizes.push_back({240, 34 + 22 * static_cast<float>(t.columns.size())});
  }
  for (const auto& r : d.graph->relations) d.edges.emplace_back(r.from, r.to);
  return d;
}

template <class F>
double best_ms(int runs, F f) {
  // The fastest run is kept, since other work on the machine can only add time to a run.
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = Clock::now();
    f();
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  return best;
}

// The highest resident size so far if `peak` is set, otherwise the present one; zero when the
// figures can't be read.
double rss_bytes(bool peak) {
  const auto m = core::platform::process_memory();
  if (!m) return 0;
  return static_cast<double>(peak ? m->peak_resident_bytes : m->resident_bytes);
}

std::string svg_of(const Diagram& d, const theme::Palette& palette) {
  static const std::vector<core::ErdGroup> groups;
  static const std::vector<core::ErdNote> notes;
  static const erd::StagedStatus marks;
  static const erd::ShownFlags shown;
  static const erd::ErdScope scope;
  return erd::to_svg(erd::SvgInput{*d.graph, d.rects, groups, notes, *d.cards, marks, shown, scope,
                                   palette, "DejaVu Sans Mono"});
}

// The graph and cards are shared by pointer but the rects are copied, so take the snapshot after
// lay_out: a later layout would not show in it.
erd::CanvasSnapshot snapshot(const Diagram& d, const theme::Palette& palette, float zoom,
                             core::erd::ErdPoint pan) {
  erd::CanvasSnapshot s;
  s.graph = d.graph;
  s.layouts = d.cards;
  s.shown = std::make_shared<erd::ShownFlags>();
  s.marks = std::make_shared<erd::StagedStatus>();
  s.rects = d.rects;
  s.palette = palette;
  s.mono_font = "DejaVu Sans Mono";
  s.zoom = zoom;
  s.pan = pan;
  return s;
}

// The zoom and pan that fit every card into 1440 x 900, and how many cards
// that frame draws.
std::pair<float, core::erd::ErdPoint> fitted(const Diagram& d) {
  // The limits start far outside the diagram, so the first card replaces all four. There must be
  // at least one card.
  float l = 1e30f, t = 1e30f, r = -1e30f, b = -1e30f;
  for (const auto& x : d.rects) {
    l = std::min(l, x.x);
    t = std::min(t, x.y);
    r = std::max(r, x.right());
    b = std::max(b, x.bottom());
  }
  // The smaller ratio lets both sides fit: 7200 x 3000 gives min(0.2, 0.3) = 0.2. The pan is the
  // top left corner, so spare room falls to the right or below.
  const float z = std::min(1440 / (r - l), 900 / (b - t));
  return {z, core::erd::ErdPoint{l, t}};
}

// The painter is made and ended inside the timed part, so finishing the drawing counts too. The
// snapshot is built by the caller and doesn't count.
double frame_ms(const erd::CanvasSnapshot& s, QImage& target, int frames) {
  return best_ms(frames, [&] {
    QPainter p(&target);
    erd::paint_erd_canvas(p, QRectF(0, 0, 1440, 900), s);
  });
}

}  // namespace

int main(int argc, char** argv) {
  // The final 0 keeps a platform that is already set. This has to come before QApplication, which
  // picks its platform when constructed.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  const theme::Palette palette =
      theme::build_palette(theme::BUILTIN_THEMES[theme::kDefaultDarkTheme]);
  bench::Verdicts v;
  // Ten different schemas of 100 against one of 1,000, so that both sides
  // lay out 1,000 tables a round and neither is one input the processor
  // has learnt by heart.
  std::vector<Diagram> smalls;
  for (unsigned i = 0; i < 10; ++i) smalls.push_back(seed(100, i, palette));
  Diagram big = seed(1000, 0, palette);
  // Refills the rects in table order. The timed calls below are also what lays out the diagrams
  // for the rest of main, so they can't be moved after the routing or dropped.
  auto lay_out = [](Diagram& d) {
    const auto pos = core::erd::auto_layout(d.sizes, d.edges, core::erd::kWholeDiagramSpacing);
    d.rects.clear();
    for (size_t i = 0; i < pos.size(); ++i) {
      d.rects.push_back({pos[i].x, pos[i].y, d.sizes[i].w, d.sizes[i].h});
    }
  };
  const double layout_small = best_ms(20, [&] {
    for (Diagram& d : smalls) lay_out(d);
  });
  const double layout_big = best_ms(20, [&] { lay_out(big); });
  std::printf("auto_layout: %.3f ms (10 x 100), %.3f ms (1000)\n", layout_small, layout_big);
  // Both sides cover 1,000 tables, so the plain ratio of the totals is already the ratio per
  // table: 140 ms against 100 ms gives 1.4.
  v.at_most("auto_layout time per table at 1000 / at 100", layout_big / layout_small, 1.5);
  v.under("auto_layout of 1000 tables", layout_big, 250);

  const erd::ShownFlags all;
  const double route_small = best_ms(20, [&] {
    for (const Diagram& d : smalls) erd::route_relationship_lines(*d.graph, *d.cards, d.rects, all);
  });
  const double route_big =
      best_ms(20, [&] { erd::route_relationship_lines(*big.graph, *big.cards, big.rects, all); });
  v.at_most("route_relationship_lines time per table at 1000 / at 100", route_big / route_small,
            1.5);

  // Kept from the timed runs for the memory budget at the end.
  size_t svg_bytes = 0;
  const double svg_small = best_ms(10, [&] {
    for (const Diagram& d : smalls) svg_of(d, palette);
  });
  const double svg_big = best_ms(10, [&] { svg_bytes = svg_of(big, palette).size(); });
  v.at_most("to_svg time per table at 1000 / at 100", svg_big / svg_small, 1.5);

  const Diagram& small = smalls[0];
  QImage target(1440, 900, QImage::Format_ARGB32_Premultiplied);
  // At zoom 1 both snapshots show the same 1440 x 900 piece of the plane, so a frame that costs
  // more over 1,000 tables is paying for cards out of view.
  const auto at_one_small = snapshot(small, palette, 1, {0, 0});
  const auto at_one_big = snapshot(big, palette, 1, {0, 0});
  // The result is dropped: these frames warm up what the first painting has to set up, such as
  // glyphs, so that the small side doesn't bear it.
  frame_ms(at_one_small, target, 3);
  const double frame_small = frame_ms(at_one_small, target, 30);
  const double frame_big = frame_ms(at_one_big, target, 30);
  std::printf("frame at zoom 1: %.3f ms (100), %.3f ms (1000)\n", frame_small, frame_big);
  v.at_most("frame at zoom 1 over 1000 / over 100", frame_big / frame_small, 1.3);
  v.under("frame at zoom 1 over 1000 tables", frame_big, 8);

  const auto [zs, ps] = fitted(small);
  const auto [zb, pb] = fitted(big);
  const double fit_small = frame_ms(snapshot(small, palette, zs, ps), target, 20);
  const double fit_big = frame_ms(snapshot(big, palette, zb, pb), target, 10);
  std::printf("fitted frame: %.3f ms (100 at zoom %.3f), %.3f ms (1000 at zoom %.3f)\n", fit_small,
              zs, fit_big, zb);
  // Here every card is in view, so each time is divided by its own card count: 30 ms over 1,000
  // and 2.5 ms over 100 give 0.03 / 0.025 = 1.2.
  v.at_most("fitted frame time per drawn card at 1000 / at 100",
            (fit_big / 1000) / (fit_small / 100), 1.3);

  // The PNG of the fitted big diagram, against its pixels and its text.
  std::string svg = svg_of(big, palette);
  QTemporaryDir dir;
  // Both figures must be read before the file is written, and after the SVG text exists, so that
  // the text itself is not counted as growth.
  const double before = rss_bytes(true);
  const double rss_before = rss_bytes(false);
  const auto st = erd::write_diagram_file(svg, (dir.path() + "/big.png").toStdString(), true);
  if (!st) std::printf("png failed: %s\n", st.error().c_str());
  // The peak never falls, so only what rises above the earlier peak counts: from 300 MB to 420 MB
  // is 120 MB. The outer max keeps the result from going below zero.
  const double grown = std::max(rss_bytes(true) - std::max(before, rss_before), 0.0);
  float l = 1e30f, t = 1e30f, r = -1e30f, b = -1e30f;
  for (const auto& x : big.rects) {
    l = std::min(l, x.x);
    t = std::min(t, x.y);
    r = std::max(r, x.right());
    b = std::max(b, x.bottom());
  }
  const QSize px = erd::png_size(r - l + 96, b - t + 96);
  // Four bytes a pixel, so 4000 x 3000 gives 48,000,000 bytes before the text. Starting with 4.0
  // makes the whole product a double, which can't overflow as an int could.
  const double budget = 4.0 * px.width() * px.height() + static_cast<double>(svg_bytes);
  std::printf("png %dx%d: peak grew %.1f MB for %.1f MB of pixels and text\n", px.width(),
              px.height(), grown / 1048576.0, budget / 1048576.0);
  v.at_most("PNG memory growth / (pixel bytes + SVG text)", grown / budget, 1.3);
  return v.status();
}
