/*
 * Paints a table diagram from a CanvasSnapshot: background, group boxes, relationship lines,
 * cards, notes, then overlays such as the line label, the relate drag and the minimap. Each paint
 * builds a Frame with the painter, snapshot, zoom and cull rectangle, finds the line routes, and
 * works out the emphasis before lines or cards are drawn, because both read it. Later passes cover
 * earlier ones, so their order is the stacking order. While cards are dragged and the snapshot
 * supplies layers, the parts that stay put come from images keyed by a digest, and the moving
 * parts are painted over them. ErdCanvas holds the current snapshot and hands it to this painting
 * code.
 */
#include "src/erd/canvas.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include "core/text.h"
#include "src/erd/geometry.h"
#include "src/kit/icons.h"
#include "src/theme/fonts.h"

namespace quarn::erd {

namespace {

using theme::Hsla;
using theme::PaletteToken;

// Alpha factor for cards outside the focus set. Several literal alphas below already contain it,
// such as 0.7 * 0.28 = 0.196 for the header rule and 0.13 * 0.28 = 0.0364 for a row's mark tint,
// so a change here has to be carried over to them.
constexpr float kDim = 0.28f;
// From this zoom up, rows carry text. Below it they shrink to bars, the card foot is left out, and
// hovering a card shows its name beside the pointer instead.
constexpr float kNameTipZoom = 0.42f;
// Independent of the palette, so a plain primary key looks the same in light and dark.
const Hsla kKeyColor{0.11988f, 0.76682f, 0.56275f, 1};

QColor qc(const Hsla& c) { return theme::to_qcolor(c); }
// Multiplies the alpha instead of setting it, so a colour that is already translucent keeps its
// proportion: 0.6 times 0.15 gives 0.09.
Hsla times_alpha(Hsla c, float f) { return c.with_alpha(c.a * f); }

// Packs the card into the high 32 bits and the column into the low 32, so card 2, column 5 gives
// 0x200000005. Keys stay distinct as long as both indexes are below 2^32. The column is its index
// in the table, not its position among the listed rows.
uint64_t column_key(size_t card, size_t column) {
  return (static_cast<uint64_t>(card) << 32) | static_cast<uint64_t>(column);
}

// What the painting helpers share during one pass. It refers to the painter and snapshot without
// owning them, so it must not outlive either. The methods are const yet change the painter's pen,
// brush and font. Instances are filled by position, here and where the kept images are painted, so
// a new or moved field means editing each of those lists.
struct Frame {
  QPainter& p;
  const CanvasSnapshot& s;
  QRectF bounds;
  float z;
  bool dark;
  // In diagram units, not pixels: the area worth painting, with a margin around it.
  // paint_erd_canvas narrows it when just a part is damaged.
  ErdRect cull;
  QString ui_family;
  QString mono_family;
  // Per card while a drag moves cards: 1 moved, 2 lying over a moved card
  // (painted with the moved ones, so that the cards keep their order), 0
  // staying put.
  const std::vector<uint8_t>* moving = nullptr;

  // True for states 1 and 2, whereas lines_move holds for state 1 alone. A card that merely lies
  // over a dragged one is repainted with it but stays where it is, so its lines can remain in the
  // kept image.
  bool card_moving(size_t i) const { return moving && i < moving->size() && (*moving)[i] != 0; }
  bool lines_move(size_t i) const { return moving && i < moving->size() && (*moving)[i] == 1; }

  const Hsla& pal(PaletteToken t) const { return s.palette[t]; }
  // The pan is the diagram point shown at the top left of the bounds. With pan 100, zoom 2 and
  // bounds starting at 0, x = 150 lands on pixel 100.
  QPointF map(float x, float y) const {
    return QPointF((x - s.pan.x) * z + bounds.x(), (y - s.pan.y) * z + bounds.y());
  }
  QRectF map(const ErdRect& r) const {
    const QPointF o = map(r.x, r.y);
    return QRectF(o.x(), o.y(), r.w * z, r.h * z);
  }
  // Both rectangles are in diagram units. The comparisons are strict, so rectangles that merely
  // share an edge count as apart.
  bool visible(const ErdRect& r) const {
    return r.x < cull.right() && r.right() > cull.x && r.y < cull.bottom() && r.bottom() > cull.y;
  }
  // Qt wants a positive whole pixel size, hence the rounding and the floor of 1. Text therefore
  // grows in steps while boxes scale smoothly: 13 * 0.5 = 6.5 becomes 7. Measuring goes through
  // this same function, so widths match what is drawn.
  QFont font(float px, int weight, bool mono = false) const {
    QFont f = mono ? theme::mono_font(mono_family) : QFont(ui_family);
    f.setPixelSize(std::max(1, static_cast<int>(std::lround(px))));
    f.setWeight(static_cast<QFont::Weight>(weight));
    return f;
  }
  // One line of text from x, centred in a line of height `line` at `top`.
  void text(const QString& t, float x, float top, float line, float px, int weight,
            const Hsla& color, bool mono = false, float clip_right = -1) const {
    p.setFont(font(px, weight, mono));
    p.setPen(qc(color));
    // Without a limit from the caller the room runs far past the right edge of the canvas, so the
    // text is not cut at this rectangle. A limit at or left of x leaves no room and nothing is
    // drawn.
    const float right = clip_right >= 0 ? clip_right : bounds.right() + 4000;
    if (right <= x) return;
    p.drawText(QRectF(x, top, right - x, line),
               Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, t);
  }
  float text_width(const QString& t, float px, int weight, bool mono = false) const {
    return static_cast<float>(QFontMetricsF(font(px, weight, mono)).horizontalAdvance(t));
  }
  // The pixmap is asked for in the opaque colour, and the alpha is applied through the painter's
  // opacity, so dimmed and full icons request the same pixmap. The old opacity is put back because
  // later drawing shares the painter.
  void icon(const char* asset, const Hsla& color, const QRectF& box) const {
    if (box.width() < 1) return;
    const QPixmap pm =
        kit::icon_pixmap(QString::fromLatin1(asset), qc(color.with_alpha(1)), box.width(),
                         p.device() ? p.device()->devicePixelRatioF() : 1);
    const double old = p.opacity();
    p.setOpacity(old * color.a);
    p.drawPixmap(box, pm, QRectF(pm.rect()));
    p.setOpacity(old);
  }
  // Leaves the painter with no pen and no brush. Code that strokes afterwards has to set its own
  // pen.
  void fill_rounded(const QRectF& r, float radius, const Hsla& fill) const {
    p.setPen(Qt::NoPen);
    p.setBrush(qc(fill));
    p.drawRoundedRect(r, radius, radius);
    p.setBrush(Qt::NoBrush);
  }
  void outline_rounded(const QRectF& r, float radius, float width, const Hsla& color,
                       bool dashed = false) const {
    QPen pen(qc(color), width);
    // Qt measures dash patterns in pen widths, so dividing by the width gives dashes of 4 pixels
    // and gaps of 3 at any thickness.
    if (dashed) pen.setDashPattern({4.0 / width, 3.0 / width});
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // A stroke is centred on its path. Moving the path in by half the width keeps the whole border
    // inside r, and the radius shrinks by the same amount so the curve still follows the corner.
    const float h = width / 2;
    p.drawRoundedRect(r.adjusted(h, h, -h, -h), std::max(0.0f, radius - h),
                      std::max(0.0f, radius - h));
  }
  void shadow(const QRectF& r, float radius, float dy, float blur, float alpha) const {
    // A few widening rounded rectangles stand in for a blurred shadow.
    constexpr int kSteps = 4;
    // Widest first, each with a quarter of the alpha, so the layers add up towards the card and
    // fade outwards. A blur of 16 grows the rectangles by 8, 6, 4 and 2.
    for (int i = kSteps; i >= 1; --i) {
      const float grow = blur * static_cast<float>(i) / kSteps / 2;
      fill_rounded(r.translated(0, dy).adjusted(-grow, -grow, grow, grow), radius + grow,
                   Hsla{0, 0, 0, alpha / kSteps});
    }
  }
};

// Filled by line_emphasis before anything is drawn, then read by the line, card and overlay
// passes. A default one, with no label and no emphasis, serves when there is no graph.
struct LineOutcome {
  // Keys made by column_key; rows found here get the accent tint.
  std::unordered_set<uint64_t> emphasised_columns;
  // The text and its centre, already in painter coordinates.
  std::optional<std::pair<QString, QPointF>> label;
  Hsla label_color;
  std::vector<uint8_t> emph;  // per relationship
};

// Which cards, and lines, one pass paints: all, those a drag leaves where
// they are, or those it moves.
enum class Part : uint8_t { All, Still, Moving };

// Turns the hovered row, a position among the listed columns, into the column's index in the
// table. If a card lists columns {0, 3, 4}, row 1 means column 3. An index beyond the layouts or
// the list gives no column.
std::optional<size_t> hovered_column(const CanvasSnapshot& s) {
  if (s.hover.kind != HoverKind::ColumnRow && s.hover.kind != HoverKind::RelateFromRow) {
    return std::nullopt;
  }
  if (!s.layouts || s.hover.index >= s.layouts->size()) return std::nullopt;
  const auto& listed = (*s.layouts)[s.hover.index].columns;
  if (s.hover.row >= listed.size()) return std::nullopt;
  return listed[s.hover.row];
}

// StagedMark::None falls through to the text colour, which is no mark colour, so callers test for
// None before they draw with the result.
Hsla mark_color(const Frame& f, StagedMark m) {
  switch (m) {
    case StagedMark::New:
      return f.pal(PaletteToken::Success);
    case StagedMark::Changed:
      return f.pal(PaletteToken::Warning);
    case StagedMark::Dropped:
      return f.pal(PaletteToken::Danger);
    default:
      return f.pal(PaletteToken::Text);
  }
}

// The routes a snapshot without its own were given last, kept for the
// next frame of the same diagram: routing every line is far dearer than a
// frame. Everything a route reads is compared, so an edit re-routes.
struct RouteMemo {
  // Weak pointers keep the memo from holding a closed diagram in memory. Once the graph is gone,
  // lock() yields null, which does not match a live graph, so the routes are worked out again.
  std::weak_ptr<const ErdGraph> graph;
  std::weak_ptr<const std::vector<ErdCard>> layouts;
  // Compared by value besides the pointers, so a change of ends or listed columns within the same
  // object is noticed too.
  std::vector<std::pair<size_t, size_t>> ends;
  std::vector<std::vector<size_t>> listed;
  ShownFlags shown;
  std::vector<ErdRect> rects;
  RouteList routes;
};

std::vector<std::pair<size_t, size_t>> relation_ends(const ErdGraph& g) {
  std::vector<std::pair<size_t, size_t>> out;
  out.reserve(g.relations.size());
  for (const auto& r : g.relations) out.emplace_back(r.from, r.to);
  return out;
}

// Makes one comparable list per card: its listed column indexes, then the hidden count, then 1 or
// 0 for a cut list. Columns {0, 2} with 3 hidden and cut give {0, 2, 3, 1}.
std::vector<std::vector<size_t>> listed_columns(const std::vector<ErdCard>& cards) {
  std::vector<std::vector<size_t>> out;
  out.reserve(cards.size());
  for (const auto& c : cards) {
    out.push_back(c.columns);
    out.back().push_back(c.hidden);
    out.back().push_back(c.cut ? 1 : 0);
  }
  return out;
}

// Returns a reference to one of three lists: the snapshot's own routes, the memo, or `own`. The
// caller must keep both the snapshot and `own` alive while using it. The snapshot's routes are
// taken only if they hold one entry per relationship, because routes are looked up by relationship
// index.
const RouteList& frame_routes(const CanvasSnapshot& s, RouteList& own) {
  if (s.routes && s.routes->size() == s.graph->relations.size()) return *s.routes;
  static const ShownFlags kAllShown;
  const ShownFlags& shown = s.shown ? *s.shown : kAllShown;
  // One memo a painting thread.
  thread_local RouteMemo memo;
  auto ends = relation_ends(*s.graph);
  auto listed = listed_columns(*s.layouts);
  if (memo.graph.lock() == s.graph && memo.layouts.lock() == s.layouts && memo.ends == ends &&
      memo.listed == listed && memo.shown == shown && memo.rects == s.rects) {
    return memo.routes;
  }
  // The result goes to the caller through `own`, and the memo takes a copy, so the list in use
  // does not depend on the memo being overwritten later.
  own = route_relationship_lines(*s.graph, *s.layouts, s.rects, shown);
  memo = RouteMemo{s.graph, s.layouts, std::move(ends), std::move(listed), shown, s.rects, own};
  return own;
}

// The emphasis of every line, the columns it lights up and the label of
// the hovered or selected one.
LineOutcome line_emphasis(const Frame& f, const RouteList& routes) {
  LineOutcome out;
  const auto& s = f.s;
  const auto& g = *s.graph;
  const std::optional<size_t> hcol = hovered_column(s);
  const size_t n = g.relations.size();
  std::vector<uint8_t>& emph = out.emph;
  emph.assign(n, 0);
  for (size_t i = 0; i < n; ++i) {
    const auto& r = g.relations[i];
    // Strong means that the line itself is hovered or selected, or that the hovered column is one
    // of its ends. A strong line also lights up its columns. Weak emphasis, below, comes from a
    // selected or hovered card at either end and affects the line alone.
    bool strong = (s.hover.kind == HoverKind::Relationship && s.hover.index == i) ||
                  (s.selected_relation && *s.selected_relation == i);
    if (!strong && hcol && r.from < g.tables.size() && r.to < g.tables.size()) {
      const size_t card = s.hover.index;
      if (r.from == card && *hcol < g.tables[card].columns.size()) {
        const auto& name = g.tables[card].columns[*hcol].name;
        strong = std::find(r.columns.begin(), r.columns.end(), name) != r.columns.end();
      }
      // The second end is checked separately, so a relationship from a table to itself is also
      // found from the referenced column.
      if (!strong && r.to == card && *hcol < g.tables[card].columns.size()) {
        const auto& name = g.tables[card].columns[*hcol].name;
        strong = std::find(r.ref_columns.begin(), r.ref_columns.end(), name) != r.ref_columns.end();
      }
    }
    bool weak = s.selection.count(r.from) || s.selection.count(r.to) ||
                (s.hover.on_card() && (r.from == s.hover.index || r.to == s.hover.index));
    emph[i] = strong || weak;
    if (strong) {
      // Resolves column names to table indexes, ignoring ASCII case and taking the first match. A
      // name the table does not have lights nothing.
      auto add = [&](size_t card, const std::vector<std::string>& names) {
        if (card >= g.tables.size()) return;
        for (const auto& name : names) {
          const auto& cols = g.tables[card].columns;
          for (size_t k = 0; k < cols.size(); ++k) {
            if (core::ascii_eq_ignore_case(cols[k].name, name)) {
              out.emphasised_columns.insert(column_key(card, k));
              break;
            }
          }
        }
      };
      add(r.from, r.columns);
      add(r.to, r.ref_columns);
    }
  }
  // A hovered line wins over the selected one, so at most one label is shown.
  const std::optional<size_t> labelled = s.hover.kind == HoverKind::Relationship
                                             ? std::optional<size_t>(s.hover.index)
                                             : s.selected_relation;
  if (labelled && *labelled < n && *labelled < routes.size() && routes[*labelled]) {
    const auto& rel = g.relations[*labelled];
    const auto& pts = routes[*labelled]->points;
    QString label = rel.name.empty() ? QStringLiteral("(new)") : QString::fromStdString(rel.name);
    label += QString::fromUtf8(" \xC2\xB7 ") + (rel.one_to_one ? "1 : 1" : "N : 1");
    // An empty delete rule and "restrict" are left out of the label. A named many-to-one line with
    // a cascade rule reads "name · N : 1 · ON DELETE cascade".
    if (!rel.on_delete.empty() && !core::ascii_eq_ignore_case(rel.on_delete, "restrict")) {
      label += QString::fromUtf8(" \xC2\xB7 ON DELETE ") + QString::fromStdString(rel.on_delete);
    }
    // On the middle piece of the line.
    const size_t mid = pts.size() / 2;
    // With four points mid is 2, so the label sits halfway between points 1 and 2. It is mapped
    // here, so the overlay can use the position as it stands.
    out.label = std::make_pair(
        label, (f.map(pts[mid - 1].x, pts[mid - 1].y) + f.map(pts[mid].x, pts[mid].y)) / 2);
    static const StagedStatus kNoMarks;
    const StagedMark mark =
        relation_mark(s.marks ? *s.marks : kNoMarks, g.tables[rel.from].name, rel.name);
    out.label_color = mark == StagedMark::None ? f.pal(PaletteToken::Accent) : mark_color(f, mark);
  }
  return out;
}

// Paints the lines that belong to `part`. Still and Moving together cover the same lines as All,
// without overlap, which lets a drag combine a kept image with fresh painting.
void paint_lines(const Frame& f, const RouteList& routes, const LineOutcome& lines, Part part) {
  const auto& s = f.s;
  const auto& g = *s.graph;
  static const StagedStatus kNoMarks;
  const StagedStatus& marks = s.marks ? *s.marks : kNoMarks;
  const size_t n = g.relations.size();
  const std::vector<uint8_t>& emph = lines.emph;
  std::vector<size_t> order;
  order.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    if (part != Part::All) {
      const auto& r = g.relations[i];
      // One dragged end is enough to change the route, so such a line belongs to the moving part
      // even if its other card stays.
      const bool moves = f.lines_move(r.from) || f.lines_move(r.to);
      if (moves != (part == Part::Moving)) continue;
    }
    order.push_back(i);
  }
  // Emphasised lines go last and end up on top. The sort is stable, so lines of equal emphasis
  // keep the order of the graph and do not swap places between frames.
  std::stable_sort(order.begin(), order.end(),
                   [&emph](size_t a, size_t b) { return emph[a] < emph[b]; });

  const float z = f.z;
  // Widths follow the zoom within limits: at zoom 0.4 the product is 0.5 and is raised to 0.7, at
  // zoom 2 it is 2.5 and is held at 1.8.
  const float normal_w = std::clamp(1.25f * z, 0.7f, 1.8f);
  const float emph_w = std::clamp(2.1f * z, 1.3f, 3.0f);
  const float radius = std::clamp(z, 0.4f, 1.4f) * 9;
  const Hsla neutral = f.dark ? f.pal(PaletteToken::TextMuted).with_alpha(0.55f)
                              : f.pal(PaletteToken::TextDim).with_alpha(0.6f);
  for (size_t i : order) {
    if (i >= routes.size() || !routes[i]) continue;
    const auto& pts = routes[i]->points;
    float l = pts[0].x, t = pts[0].y, r = l, b = t;
    for (const auto& p : pts) {
      l = std::min(l, p.x);
      t = std::min(t, p.y);
      r = std::max(r, p.x);
      b = std::max(b, p.y);
    }
    // The box around the points is tested in diagram units. The added 1 gives a perfectly flat or
    // upright line some extent.
    if (!f.visible(ErdRect{l, t, r - l + 1, b - t + 1})) continue;
    const auto& rel = g.relations[i];
    const StagedMark mark = relation_mark(marks, g.tables[rel.from].name, rel.name);
    // With a focus set, a line stays bright only if both its cards belong to it. The fading is
    // applied to lines without emphasis, so an emphasised one keeps its full colour.
    const bool dimmed = s.focus && !(s.focus->count(rel.from) && s.focus->count(rel.to));
    Hsla color;
    float width;
    if (emph[i]) {
      width = emph_w;
      color = mark == StagedMark::None ? f.pal(PaletteToken::Accent) : mark_color(f, mark);
    } else {
      width = normal_w;
      color = mark == StagedMark::None ? neutral : mark_color(f, mark);
      if (dimmed) color = times_alpha(color, 0.15f);
    }
    QPainterPath path;
    // Corners are rounded in pixels, so the points are mapped first and the radius is already
    // scaled.
    std::vector<QPointF> sp(pts.size());
    for (size_t k = 0; k < pts.size(); ++k) sp[k] = f.map(pts[k].x, pts[k].y);
    path.moveTo(sp[0]);
    for (size_t k = 1; k + 1 < sp.size(); ++k) {
      const QPointF a = sp[k - 1], p = sp[k], nx = sp[k + 1];
      const double din = std::hypot(p.x() - a.x(), p.y() - a.y());
      const double dout = std::hypot(nx.x() - p.x(), nx.y() - p.y());
      // A corner may use at most half of each neighbouring piece, so two arcs on one piece cannot
      // overlap. With a radius of 9 and pieces of 10 and 40 it gets min(9, 5, 20) = 5. Under half
      // a pixel the corner stays sharp, which also avoids dividing by zero when two points
      // coincide.
      const double rr = std::min({static_cast<double>(radius), din / 2, dout / 2});
      if (rr < 0.5) {
        path.lineTo(p);
      } else {
        path.lineTo(p + (a - p) * (rr / din));
        path.quadTo(p, p + (nx - p) * (rr / dout));
      }
    }
    path.lineTo(sp.back());
    QPen pen(qc(color), width);
    // Again in pen widths: 5 pixels drawn and 4 left open, whatever the line's width.
    if (mark == StagedMark::Dropped) pen.setDashPattern({5.0 / width, 4.0 / width});
    f.p.setPen(pen);
    f.p.setBrush(Qt::NoBrush);
    f.p.drawPath(path);
    // Below this zoom the end markers are left out. The route runs from the referencing card to
    // the referenced one, so the child marker goes on its first point and the parent marker on its
    // last. The sign tells the marker which side of the card it is on.
    if (z >= 0.2f) {
      const QColor fill = qc(f.pal(PaletteToken::BgApp));
      draw_end_marker(f.p, sp[0].x(), sp[0].y(), routes[i]->start_on_right ? 1 : -1,
                      child_marker(rel), z, width, qc(color), fill);
      draw_end_marker(f.p, sp.back().x(), sp.back().y(), routes[i]->end_on_right ? 1 : -1,
                      parent_marker(rel), z, width, qc(color), fill);
    }
  }
}

// One card being painted: where it is and what marks it.
struct CardPaint {
  size_t i;
  const core::erd::ErdTable& t;
  const ErdCard& lay;
  const StagedStatus& marks;
  QRectF r;
  bool dim;
  bool selected;
  bool hovered;
  StagedMark tmark;
  Hsla mcolor;
  // For whatever has to fade with the card. Some tints below use ready-made dimmed alphas instead,
  // and those must not pass through here as well.
  Hsla dimmed(Hsla c) const { return times_alpha(c, dim ? kDim : 1); }
};

// The card's shadow, body, tinted header, icon, name and badge.
void paint_card_head(const Frame& f, const CardPaint& c) {
  const float z = f.z;
  const QRectF& r = c.r;
  const float x = r.x(), y = r.y(), w = r.width();
  const bool marked = c.tmark != StagedMark::None;
  // Dimmed cards and small zooms get no shadow, which spares four extra rounded rectangles per
  // card.
  if (z > 0.3f && !c.dim) {
    const float alpha = f.dark ? 0.35f : c.selected ? 0.16f : 0.08f;
    f.shadow(r, 8 * z, 2 * z, (c.selected ? 16 : 8) * z, alpha);
  }
  const float bw = c.selected || marked ? 1.6f : 1.0f;
  // The first state that holds decides the border: selection, then a staged mark, then hover. A
  // marked card that is selected thus shows the accent border, while its mark still shows in the
  // badge or name.
  Hsla border = c.selected  ? f.pal(PaletteToken::Accent)
                : marked    ? c.mcolor
                : c.hovered ? f.pal(PaletteToken::BorderStrong)
                            : f.pal(PaletteToken::BorderStrong).with_alpha(f.dark ? 1.0f : 0.9f);
  f.fill_rounded(r, 8 * z, c.dimmed(f.pal(PaletteToken::BgElevated)));
  // A dashed border sets a new table apart from the other marks, even when selection has taken
  // over the border colour.
  f.outline_rounded(r, 8 * z, bw, c.dimmed(border), c.tmark == StagedMark::New);

  // Header tint with rounded top corners, and the strip along its top.
  const QRectF band(x + bw, y + bw, w - 2 * bw, kHeader * z - bw);
  // The radius inside the border is the card's radius less the border width, so both curves run
  // parallel. It stops at 0 when the zoom makes the border thicker than the radius.
  const float cr = std::max(8 * z - bw, 0.0f);
  QPainterPath head;
  head.moveTo(band.left(), band.bottom());
  head.lineTo(band.left(), band.top() + cr);
  head.quadTo(band.left(), band.top(), band.left() + cr, band.top());
  head.lineTo(band.right() - cr, band.top());
  head.quadTo(band.right(), band.top(), band.right(), band.top() + cr);
  head.lineTo(band.right(), band.bottom());
  head.closeSubpath();
  f.p.setPen(Qt::NoPen);
  f.p.fillPath(head, qc(c.dimmed(c.lay.header_color.with_alpha(f.dark ? 0.2f : 0.13f))));
  // Fills the same outline in the full header colour, clipped to its top 1.5 to 4 pixels, so the
  // strip follows the rounded corners. Without the restore the clip would cut off the rest of the
  // card.
  f.p.save();
  f.p.setClipRect(QRectF(band.left(), band.top(), band.width(), std::clamp(3 * z, 1.5f, 4.0f)),
                  Qt::IntersectClip);
  f.p.fillPath(head, qc(c.dimmed(c.lay.header_color)));
  f.p.restore();
  f.p.fillRect(QRectF(x + bw, y + kHeader * z, w - 2 * bw, 1),
               qc(f.pal(PaletteToken::Border).with_alpha(c.dim ? 0.196f : 0.7f)));
  // A header less than 9 pixels high has no room for an icon or a name, so only the shapes above
  // are painted.
  if (kHeader * z < 9) return;

  if (c.lay.is_view) {
    f.icon("icons/eye.svg", c.dimmed(f.pal(PaletteToken::SqlKeyword)),
           QRectF(x + 10 * z, y + 11 * z, 14 * z, 14 * z));
  } else {
    f.icon("icons/table.svg", c.dimmed(c.lay.header_color),
           QRectF(x + 10 * z, y + 11 * z, 14 * z, 14 * z));
  }
  const float name_px = std::clamp(13 * z, 6.0f, 16.0f);
  const QString name = QString::fromStdString(c.t.name);
  f.text(name, x + 31 * z, y, kHeader * z, name_px, 600,
         c.dimmed(c.tmark == StagedMark::Dropped ? f.pal(PaletteToken::Danger)
                                                 : f.pal(PaletteToken::Text)),
         false, x + w - 10 * z);
  // The pill for a new or changed table takes the place of the layout's own badge. A dropped table
  // gets no pill: its name turns to the danger colour and its own badge may still show.
  if (c.tmark == StagedMark::New || c.tmark == StagedMark::Changed) {
    const QString badge = c.tmark == StagedMark::New ? "NEW" : "CHANGED";
    const float tw = f.text_width(badge, 9.5f * z, 600);
    // Set back 10 from the right edge, with 5 of padding on each side. At zoom 1 a 30 wide text
    // makes a pill of 40, starting 50 left of the card's edge.
    const QRectF pill(x + w - 10 * z - (tw + 10 * z), y + 10 * z, tw + 10 * z, 16 * z);
    f.fill_rounded(pill, 4 * z, c.mcolor.with_alpha(0.16f));
    f.text(badge, pill.left() + 5 * z, pill.top(), 16 * z, 9.5f * z, 600, c.mcolor);
  } else if (z >= kNameTipZoom && !c.lay.badge.empty()) {
    const QString note = QString::fromStdString(c.lay.badge);
    const float nw = f.text_width(note, 10.5f * z, 400, true);
    const float name_end = x + 31 * z + f.text_width(name, name_px, 600);
    const float left = x + w - 10 * z - nw;
    // The note is painted only if it leaves a gap of 8 after the name, measured at the name's full
    // width, so a long name pushes it out.
    if (left > name_end + 8 * z) {
      f.text(note, left, y, kHeader * z, 10.5f * z, 400, c.dimmed(f.pal(PaletteToken::TextDim)),
             true);
    }
  }
}

// The key, link, diamond, hash or dot of a column.
std::pair<const char*, Hsla> column_icon(const Frame& f, const core::erd::ErdColumn& col) {
  // The first match wins, so the order is the priority: a column that is both unique and indexed
  // shows the diamond, and a primary key shows the key whatever else it is.
  if (col.primary_key && col.foreign_key) {
    return {"icons/key-round.svg", f.pal(PaletteToken::SqlFunction)};
  }
  if (col.primary_key) return {"icons/key-round.svg", kKeyColor};
  if (col.foreign_key) return {"icons/link.svg", f.pal(PaletteToken::Accent)};
  if (col.unique) return {"icons/diamond.svg", f.pal(PaletteToken::SqlKeyword)};
  if (col.indexed) return {"icons/hash.svg", f.pal(PaletteToken::TextMuted)};
  return {"icons/dot.svg", f.pal(PaletteToken::TextDim)};
}

// A column's icon, name and type, at zoom kNameTipZoom and above.
void paint_column_texts(const Frame& f, const CardPaint& c, const core::erd::ErdColumn& col,
                        float top, StagedMark cmark) {
  const float z = f.z;
  const float x = c.r.x(), w = c.r.width();
  const auto [icon, ic] = column_icon(f, col);
  f.icon(icon, c.dimmed(ic), QRectF(x + 10 * z, top + 5 * z, 12 * z, 12 * z));
  const float type_left = x + c.lay.type_x * z;
  const int name_weight = col.primary_key ? 600 : 400;
  QString cname = QString::fromStdString(col.name);
  // The name runs from behind the icon to 6 short of the type column, whose left edge the layout
  // fixes for the whole card. A longer name is elided to this room.
  const float name_room = type_left - 6 * z - (x + 30 * z);
  if (name_room > 0 && f.text_width(cname, 12 * z, name_weight) > name_room) {
    cname = QFontMetricsF(f.font(12 * z, name_weight)).elidedText(cname, Qt::ElideRight, name_room);
  }
  f.text(cname, x + 30 * z, top, kRow * z, 12 * z, name_weight,
         c.dimmed(cmark == StagedMark::Dropped ? f.pal(PaletteToken::Danger)
                                               : f.pal(PaletteToken::Text)),
         false, type_left - 6 * z);
  if (cmark == StagedMark::Dropped) {
    // Measured after eliding, so the strike-through is as long as the name that is shown, and at
    // least one pixel thick.
    const float nw = std::min(f.text_width(cname, 12 * z, name_weight), type_left - (x + 30 * z));
    if (nw > 0) {
      f.p.fillRect(QRectF(x + 30 * z, top + 11 * z, nw, std::max(z, 1.0f)),
                   qc(f.pal(PaletteToken::Danger)));
    }
  }
  // Counted in whole code points, so the cut cannot split a surrogate pair. A type of 26
  // characters stays whole, while one of 27 becomes its first 24 and an ellipsis.
  QList<uint> chars = QString::fromStdString(col.type_text).toLower().toUcs4();
  QString type = QString::fromUcs4(reinterpret_cast<const char32_t*>(chars.constData()),
                                   chars.size() > 26 ? 24 : chars.size());
  if (chars.size() > 26) type += QChar(0x2026);
  float end = x + w - 10 * z;
  if (col.nullable) {
    f.text("?", x + w - 16.5f * z, top, kRow * z, 11 * z, 400,
           f.pal(PaletteToken::TextDim).with_alpha(c.dim ? 0.21f : 0.75f), true);
    // Moves the right edge of the type so that it clears the question mark of a nullable column.
    end -= 8 * z;
  }
  // A type too long for its room ends in "…" rather than being cut mid-word;
  // the column's tooltip gives it whole.
  float tw = f.text_width(type, 11 * z, 400, true);
  if (end - type_left < tw) {
    type = QFontMetricsF(f.font(11 * z, 400, true))
               .elidedText(type, Qt::ElideRight, std::max(end - type_left, 0.0f));
    tw = f.text_width(type, 11 * z, 400, true);
  }
  // Right-aligned, but never starting left of the type column, where it would run into the name.
  const float start = std::max(end - tw, type_left);
  f.text(type, start, top, kRow * z, 11 * z, 400,
         c.dimmed(cmark == StagedMark::Changed ? f.pal(PaletteToken::Warning)
                                               : f.pal(PaletteToken::TextDim)),
         true, end + 1);
}

// Listed column `pi`: its tints, its texts or bar, and the relate handle.
void paint_column_row(const Frame& f, const CardPaint& c, const LineOutcome& lines,
                      std::optional<size_t> hcol, size_t pi) {
  const auto& s = f.s;
  const float z = f.z;
  // pi is the position among the listed rows and decides the height on the card. k is the index in
  // the table and selects the name, mark and emphasis. Confusing them goes unnoticed until a card
  // hides a column.
  const size_t k = c.lay.columns[pi];
  const float x = c.r.x(), w = c.r.width();
  const float top = c.r.y() + (kHeader + kRow * static_cast<float>(pi)) * z;
  // Rows of a tall card that lie above or below the canvas are skipped here, since the card itself
  // was only tested as a whole.
  if (top > f.bounds.bottom() || top + kRow * z < f.bounds.top()) return;
  const auto& col = c.t.columns[k];
  const StagedMark cmark = column_mark(c.marks, c.t.name, col.name);
  const QRectF row(x + 1, top, w - 2, kRow * z);
  // The mark's tint goes down first, so the translucent accent tint of an emphasised column mixes
  // with it instead of hiding it.
  if (cmark != StagedMark::None) {
    const Hsla mc = mark_color(f, cmark);
    f.p.fillRect(row, qc(mc.with_alpha(c.dim ? 0.0364f : 0.13f)));
    f.p.fillRect(QRectF(x + 1, top, std::max(2.5f * z, 1.5f), kRow * z), qc(c.dimmed(mc)));
  }
  // Emphasis takes precedence over the plain hover tint, so a hovered column whose line lights up
  // gets the accent.
  if (lines.emphasised_columns.count(column_key(c.i, k))) {
    f.p.fillRect(row, qc(f.pal(PaletteToken::Accent).with_alpha(c.dim ? 0.0448f : 0.16f)));
  } else if (c.hovered && hcol && *hcol == k) {
    f.p.fillRect(row, qc(c.dimmed(f.pal(PaletteToken::BgHover))));
  }
  if (z >= kNameTipZoom) {
    paint_column_texts(f, c, col, top, cmark);
  } else {
    // The bar hints at the name's length: 6 units per byte, up to 55 % of the card's width. A 10
    // byte name gives 60 units, or 18 pixels at zoom 0.3.
    const float len = std::min(0.55f * s.rects[c.i].w, 6.0f * static_cast<float>(col.name.size()));
    const Hsla bar = col.primary_key   ? kKeyColor
                     : col.foreign_key ? f.pal(PaletteToken::Accent)
                                       : f.pal(PaletteToken::TextDim);
    f.fill_rounded(
        QRectF(x + 10 * z, top + 7.7f * z, std::max(z * len, 1.0f), std::max(6.6f * z, 1.0f)),
        2 * z, bar.with_alpha(c.dim ? 0.126f : 0.45f));
  }
  // The relate handle is centred on the card's right edge. While the designer is on, each row of
  // the hovered card that is not dropped shows one, and the one under the pointer is filled with
  // the accent.
  if (s.designer && c.hovered && cmark != StagedMark::Dropped) {
    const float rr = std::max(4.5f * z, 3.0f);
    const QRectF dot(x + w - rr, top + 11 * z - rr, 2 * rr, 2 * rr);
    const bool active = s.hover.kind == HoverKind::RelateFromRow && s.hover.row == pi;
    f.fill_rounded(dot, rr, active ? f.pal(PaletteToken::Accent) : f.pal(PaletteToken::BgElevated));
    f.outline_rounded(dot, rr, 1.5f, f.pal(PaletteToken::Accent));
  }
}

// Under the rows: the hidden count and the "Add column" row.
void paint_card_foot(const Frame& f, const CardPaint& c) {
  const auto& s = f.s;
  const float z = f.z;
  const float x = c.r.x(), w = c.r.width();
  if (z < kNameTipZoom) return;
  // Runs down the foot from the end of the listed rows. The "Add column" row sits one row lower
  // when a hidden count precedes it.
  float e = c.r.y() + (kHeader + kRow * static_cast<float>(c.lay.columns.size())) * z;
  if (c.lay.hidden > 0) {
    if (s.hover.kind == HoverKind::MoreRow && s.hover.index == c.i) {
      f.p.fillRect(QRectF(x + 1, e, w - 2, kRow * z), qc(f.pal(PaletteToken::BgHover)));
    }
    const QString count = QString::number(c.lay.hidden);
    // A cut list offers its remainder in the accent colour, as "+3 more". Columns hidden for
    // another reason are merely counted, as "3 other columns".
    f.text(c.lay.cut ? "+" + count + " more" : count + " other columns", x + 30 * z, e, kRow * z,
           11 * z, 400,
           c.dimmed(c.lay.cut ? f.pal(PaletteToken::Accent) : f.pal(PaletteToken::TextDim)));
    e += kRow * z;
  }
  // A table staged for dropping gets no row for adding a column.
  if (c.lay.show_add_column && c.tmark != StagedMark::Dropped) {
    const bool over = s.hover.kind == HoverKind::AddColumnRow && s.hover.index == c.i;
    if (over) {
      f.p.fillRect(QRectF(x + 1, e, w - 2, kRow * z),
                   qc(f.pal(PaletteToken::Success).with_alpha(0.12f)));
    }
    f.icon("icons/plus.svg", c.dimmed(f.pal(PaletteToken::Success)),
           QRectF(x + 10 * z, e + 5 * z, 12 * z, 12 * z));
    f.text("Add column", x + 30 * z, e, kRow * z, 11.5f * z, 400,
           c.dimmed(over ? f.pal(PaletteToken::Success) : f.pal(PaletteToken::TextDim)));
  }
}

void paint_cards(const Frame& f, const LineOutcome& lines, Part part) {
  const auto& s = f.s;
  const auto& g = *s.graph;
  const auto& layouts = *s.layouts;
  static const StagedStatus kNoMarks;
  const StagedStatus& marks = s.marks ? *s.marks : kNoMarks;
  // The three lists are indexed alike but may differ in length, so painting stops at the shortest.
  const size_t cards = std::min({g.tables.size(), s.rects.size(), layouts.size()});
  const std::optional<size_t> hcol = hovered_column(s);
  static const ShownFlags kAllShown;
  const ShownFlags& shown = s.shown ? *s.shown : kAllShown;
  for (size_t i = 0; i < cards; ++i) {
    if (!card_shown(shown, i) || !f.visible(s.rects[i])) continue;
    // Uses card_moving, so the cards lying over a dragged one are left out of the kept image and
    // painted in the moving pass, in index order with the dragged ones.
    if (part != Part::All && f.card_moving(i) != (part == Part::Moving)) continue;
    const auto& t = g.tables[i];
    const StagedMark tmark = table_mark(marks, t.name);
    const CardPaint c{i,
                      t,
                      layouts[i],
                      marks,
                      f.map(s.rects[i]),
                      s.focus && !s.focus->count(i),
                      s.selection.count(i) > 0,
                      s.hover.on_card() && s.hover.index == i,
                      tmark,
                      mark_color(f, tmark)};
    paint_card_head(f, c);
    for (size_t pi = 0; pi < c.lay.columns.size(); ++pi) {
      // A listed index the table no longer reaches is skipped, but pi still counts on, so the rows
      // below keep their places.
      if (c.lay.columns[pi] < t.columns.size()) paint_column_row(f, c, lines, hcol, pi);
    }
    paint_card_foot(f, c);
  }
}

// Notes are in none of the kept images. They are painted afresh in each frame, after the cards,
// and so lie above them.
void paint_notes(const Frame& f) {
  const float z = f.z;
  for (size_t i = 0; i < f.s.notes.size(); ++i) {
    const auto& note = f.s.notes[i];
    // Narrower notes are widened to 120, and the same width is used for wrapping the text. The
    // height comes from wrap_note_text.
    const float width = std::max(note.w, 120.0f);
    const ErdRect nr{note.x, note.y, width, wrap_note_text(note)};
    if (!f.visible(nr)) continue;
    const Hsla c = theme::parse_hex_color(note.color);
    const QRectF r = f.map(nr);
    f.shadow(r, 4 * z, 2 * z, 8 * z, 0.18f);
    // Only the hue is taken over as it is. Lightness is fixed at 0.22 in a dark palette, with half
    // the saturation, and at 0.9 in a light one, so the palette's text colour contrasts with any
    // note colour.
    f.fill_rounded(r, 4 * z, Hsla{c.h, f.dark ? c.s / 2 : c.s, f.dark ? 0.22f : 0.9f, 1});
    f.outline_rounded(r, 4 * z, 1, c.with_alpha(0.6f));
    // The note being edited shows just its box, so its stored text is not painted there. At a
    // quarter zoom or less the text is left out as well.
    if (z <= 0.25f || (f.s.editing_note && *f.s.editing_note == i)) continue;
    const bool empty = note.text.empty();
    const QString body = empty ? QString::fromUtf8("Double-click to write\xE2\x80\xA6")
                               : QString::fromStdString(note.text);
    const QFont font = f.font(12.5f * z, 400);
    f.p.setPen(qc(f.pal(empty ? PaletteToken::TextDim : PaletteToken::Text)));
    const float wrap = (width - 20) * z;
    float line_y = r.top() + 10 * z;
    const QFontMetricsF fm(font);
    f.p.save();
    f.p.setClipRect(r, Qt::IntersectClip);
    // QTextLayout lays out one paragraph at a time, so the text is split at line breaks and line_y
    // carries the height from one paragraph to the next.
    for (const QString& para : body.split('\n')) {
      QTextLayout layout(para, font);
      layout.beginLayout();
      float ly = 0;
      while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(wrap);
        // Lines are spaced 18 units apart whatever the font's own height, and the glyphs are
        // centred in that space.
        line.setPosition(QPointF(0, ly + (18 * z - fm.height()) / 2));
        ly += 18 * z;
      }
      layout.endLayout();
      layout.draw(&f.p, QPointF(r.left() + 10 * z, line_y));
      // Each paragraph takes at least one line, so blank lines in the text keep their height.
      line_y += std::max(ly, 18 * z);
    }
    f.p.restore();
  }
}

// Places cards as (position - world_origin) * scale + offset, so offset is the painter point where
// world_origin lands. Cells are at least 1.5 pixels each way, or small cards would vanish at small
// scales.
void paint_minimap_cells(const Frame& f, Part part) {
  const auto& s = f.s;
  const MinimapView& m = *s.minimap;
  const size_t n = std::min({s.graph->tables.size(), s.rects.size(), s.layouts->size()});
  static const ShownFlags kAllShown;
  const ShownFlags& shown = s.shown ? *s.shown : kAllShown;
  for (size_t i = 0; i < n; ++i) {
    if (!card_shown(shown, i)) continue;
    if (part != Part::All && f.card_moving(i) != (part == Part::Moving)) continue;
    const ErdRect& r = s.rects[i];
    const QRectF mr((r.x - m.world_origin.x) * m.scale + m.offset.x(),
                    (r.y - m.world_origin.y) * m.scale + m.offset.y(),
                    std::max(r.w * m.scale, 1.5f), std::max(r.h * m.scale, 1.5f));
    const float alpha = s.focus && !s.focus->count(i) ? 0.18f : 0.75f;
    f.fill_rounded(mr, 1, (*s.layouts)[i].header_color.with_alpha(alpha));
  }
}

// A 64-bit digest of what the reused images show.
struct Digest {
  uint64_t h = 1469598103934665603ull;
  void bytes(const void* data, size_t n) {
    const auto* c = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < n; ++i) {
      h ^= c[i];
      h *= 1099511628211ull;
    }
  }
  template <class T>
  void add(const T& v) {
    // The raw bytes are hashed. For a type that owns memory that would mean its pointers and not
    // its contents, so such types are refused.
    static_assert(std::is_trivially_copyable_v<T>);
    bytes(&v, sizeof v);
  }
  // Order-free, for hashed sets.
  void add_set(const std::unordered_set<size_t>& set) {
    // A hashed set has no fixed iteration order, so the values are summed, which gives the same
    // result in any order. Each is scrambled first, or {1, 4} and {2, 3} would add up alike.
    uint64_t sum = 0;
    for (size_t v : set) {
      uint64_t x = v + 0x9E3779B97F4A7C15ull;
      x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
      x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
      sum += x ^ (x >> 31);
    }
    add(sum);
    add(set.size());
  }
  void add_still_rects(const Frame& f) {
    const auto& rects = f.s.rects;
    for (size_t i = 0; i < rects.size(); ++i) {
      // The rectangles of dragged cards are left out. They change with each move of the pointer,
      // and including them would rebuild the images in each frame. Cards in state 2 are included,
      // since the lines attached to them are part of the kept image.
      if (!f.lines_move(i)) add(rects[i]);
    }
  }
  void add_common(const Frame& f) {
    const auto& s = f.s;
    add(s.palette.colors);
    // Graph, layouts and shown flags enter by address, not by content, so a replaced object
    // changes the key.
    add(s.graph.get());
    add(s.layouts.get());
    add(s.shown.get());
    // Tells an absent focus set, where nothing is dimmed, from an empty one, where everything is.
    add(s.focus.has_value());
    if (s.focus) add_set(*s.focus);
    add(f.moving ? f.moving->size() : 0);
    for (size_t i = 0; f.moving && i < f.moving->size(); ++i) {
      // Packs the card and its state into one number: card 3 in state 2 gives 14. A card that
      // starts or stops lying over a dragged one changes the key, because it has to enter or leave
      // the kept image.
      if ((*f.moving)[i]) add(i * 4 + (*f.moving)[i]);
    }
    add_still_rects(f);
  }
};

// Has to cover what the still passes read. If background, lines or cards come to depend on another
// snapshot field, it belongs here too, or a drag goes on showing the old image.
uint64_t layers_key(const Frame& f, qreal dpr) {
  const auto& s = f.s;
  Digest d;
  d.add_common(f);
  d.add(f.bounds);
  d.add(dpr);
  d.add(s.pan);
  d.add(s.zoom);
  d.add(s.marks.get());
  d.add(s.hover.kind);
  d.add(s.hover.index);
  d.add(s.hover.row);
  d.add(s.selected_relation.has_value());
  d.add(s.selected_relation.value_or(0));
  d.add(s.designer);
  d.add_set(s.selection);
  // QString owns its characters, so they are hashed from its buffer and not through add.
  d.bytes(f.ui_family.constData(), static_cast<size_t>(f.ui_family.size()) * sizeof(QChar));
  d.bytes(f.mono_family.constData(), static_cast<size_t>(f.mono_family.size()) * sizeof(QChar));
  return d.h;
}

// Pan, zoom and hover are absent on purpose: the cells do not use them, and the rectangle of the
// visible part is painted afresh on top of the image.
uint64_t minimap_key(const Frame& f) {
  const MinimapView& m = *f.s.minimap;
  Digest d;
  d.add_common(f);
  d.add(m.rect);
  d.add(m.world_origin);
  d.add(m.scale);
  d.add(m.offset);
  return d.h;
}

// Painted last, above cards and notes, and never kept. Labels and tips use fixed pixel sizes, so
// they stay readable at any zoom.
void paint_overlays(const Frame& f, const LineOutcome& lines) {
  const auto& s = f.s;
  const float z = f.z;
  if (lines.label) {
    const auto& [label, anchor] = *lines.label;
    const float tw = f.text_width(label, 11.5f, 400);
    const QRectF pill(anchor.x() - (tw + 16) / 2, anchor.y() - 12, tw + 16, 24);
    f.fill_rounded(pill, 12, f.pal(PaletteToken::BgElevated));
    f.outline_rounded(pill, 12, 1, lines.label_color);
    f.text(label, pill.left() + 8, pill.top(), 24, 11.5f, 400, f.pal(PaletteToken::Text));
  }
  if (s.relate && s.graph) {
    const RelateDrag& d = *s.relate;
    // The free end follows the pointer until there is a target card, then snaps to that card's
    // edge, at header height or at the middle of the target row.
    ErdPoint end = d.pointer;
    if (d.target != RelateDrag::Target::None && d.target_card < s.rects.size()) {
      const ErdRect& tr = s.rects[d.target_card];
      float ey = tr.y + 17;
      if (d.target == RelateDrag::Target::Column && s.layouts &&
          d.target_card < s.layouts->size()) {
        const auto& listed = (*s.layouts)[d.target_card].columns;
        // Finds the row in which the target column is listed. A column the card does not list
        // leaves 0, the first row.
        size_t p = 0;
        for (size_t k = 0; k < listed.size(); ++k) {
          if (listed[k] == d.target_column) {
            p = k;
            break;
          }
        }
        ey = tr.y + kHeader + kRow * static_cast<float>(p) + 11;
      }
      // Snaps to the left edge if the drag began left of the target's middle, otherwise to the
      // right. A column on the source card itself takes the left edge, so the curve does not
      // collapse onto the handle it started from.
      const bool left = d.start.x <= tr.x + tr.w / 2 ||
                        (d.target == RelateDrag::Target::Column && d.target_card == d.source_card);
      end = ErdPoint{left ? tr.x : tr.right(), ey};
    }
    const QPointF a = f.map(d.start.x, d.start.y), b = f.map(end.x, end.y);
    // Half the horizontal distance, but at least 20 pixels, so the curve still leaves the card
    // sideways when both ends are nearly above each other. A distance of 10 gives 20, and one of
    // 200 gives 100.
    const double k = std::max(std::fabs(b.x() - a.x()), 40.0) / 2;
    QPainterPath path(a);
    if (a.x() <= b.x()) {
      path.cubicTo(QPointF(a.x() + k, a.y()), QPointF(b.x() - k, b.y()), b);
    } else {
      // When the end lies to the left, both control points go to the right and the curve bows out
      // instead of crossing itself.
      path.cubicTo(QPointF(a.x() + k, a.y()), QPointF(b.x() + k, b.y()), b);
    }
    const bool none = d.target == RelateDrag::Target::None;
    const Hsla c = none ? f.pal(PaletteToken::Accent) : f.pal(PaletteToken::Success);
    QPen pen(qc(c), 2);
    pen.setDashPattern({3, 2});
    f.p.setPen(pen);
    f.p.setBrush(Qt::NoBrush);
    f.p.drawPath(path);
    const QRectF dot(b.x() - 5, b.y() - 5, 10, 10);
    f.p.setPen(QPen(qc(c), 1.5));
    f.p.setBrush(qc(none ? f.pal(PaletteToken::BgElevated) : c));
    f.p.drawEllipse(dot);
    f.p.setBrush(Qt::NoBrush);
    if (!none && d.target_card < s.rects.size()) {
      const QRectF tr = f.map(s.rects[d.target_card]);
      f.outline_rounded(tr.adjusted(-3, -3, 3, 3), 8 * z + 3, 2, c);
      if (d.target == RelateDrag::Target::Column && s.layouts &&
          d.target_card < s.layouts->size()) {
        const auto& listed = (*s.layouts)[d.target_card].columns;
        size_t p = 0;
        for (size_t k2 = 0; k2 < listed.size(); ++k2) {
          if (listed[k2] == d.target_column) p = k2;
        }
        f.p.fillRect(QRectF(tr.x() + 1, tr.y() + (kHeader + kRow * static_cast<float>(p)) * z,
                            tr.width() - 2, kRow * z),
                     qc(c.with_alpha(0.18f)));
      }
    }
  }
  if (s.marquee) {
    const QRectF m = f.map(*s.marquee);
    f.fill_rounded(m, 3, f.pal(PaletteToken::Accent).with_alpha(0.08f));
    f.outline_rounded(m, 3, 1, f.pal(PaletteToken::Accent).with_alpha(0.7f));
  }
  // Stands in for the card's own texts, which are small or missing at this zoom. The pointer is
  // already in painter coordinates, so the tip is not scaled.
  if (z < kNameTipZoom && s.hover.on_card() && s.pointer && s.graph &&
      s.hover.index < s.graph->tables.size()) {
    const QString name = QString::fromStdString(s.graph->tables[s.hover.index].name);
    const float tw = f.text_width(name, 12.5f, 600);
    const QRectF pill(s.pointer->x() + 14, s.pointer->y() - 30, tw + 18, 24);
    f.fill_rounded(pill, 6, f.pal(PaletteToken::BgElevated));
    if (s.layouts && s.hover.index < s.layouts->size()) {
      f.outline_rounded(pill, 6, 1, (*s.layouts)[s.hover.index].header_color);
    }
    f.text(name, pill.left() + 9, pill.top(), 24, 12.5f, 600, f.pal(PaletteToken::Text));
  }
  if (s.minimap && s.graph && s.layouts) {
    const MinimapView& m = *s.minimap;
    f.shadow(m.rect, 8, 2, 10, 0.2f);
    f.fill_rounded(m.rect, 8, f.pal(PaletteToken::BgPanel));
    f.outline_rounded(m.rect, 8, 1, f.pal(PaletteToken::BorderStrong));
    f.p.save();
    QPainterPath clip;
    clip.addRoundedRect(m.rect, 8, 8);
    f.p.setClipPath(clip, Qt::IntersectClip);
    // The image is used only while cards move. Otherwise the cells are painted directly and the
    // last image is left as it is.
    if (f.moving && s.layers) {
      CanvasLayers& layers = *s.layers;
      const uint64_t key = minimap_key(f);
      const qreal dpr = f.p.device() ? f.p.device()->devicePixelRatioF() : 1;
      // The image is made in device pixels, so it stays sharp on scaled screens. The size and
      // ratio are checked besides the key because the ratio is not part of minimap_key.
      const QSize size = (m.rect.size() * dpr).toSize();
      if (layers.minimap_key != key || layers.minimap.size() != size ||
          layers.minimap.devicePixelRatioF() != dpr) {
        layers.minimap = QImage(size, QImage::Format_ARGB32_Premultiplied);
        layers.minimap.setDevicePixelRatio(dpr);
        layers.minimap.fill(Qt::transparent);
        QPainter lp(&layers.minimap);
        lp.setRenderHint(QPainter::Antialiasing);
        // The cells are computed in the canvas's coordinates, so the image's painter is shifted
        // until the minimap's corner falls on the image's origin.
        lp.translate(-m.rect.topLeft());
        paint_minimap_cells(
            Frame{lp, f.s, f.bounds, f.z, f.dark, f.cull, f.ui_family, f.mono_family, f.moving},
            Part::Still);
        layers.minimap_key = key;
        ++layers.builds;
      }
      f.p.drawImage(m.rect.topLeft(), layers.minimap);
      paint_minimap_cells(f, Part::Moving);
    } else {
      paint_minimap_cells(f, Part::All);
    }
    // The canvas size divided by the zoom is the visible part in diagram units, which the
    // minimap's scale then shrinks. A canvas 1000 wide at zoom 2 shows 500 units, or 50 pixels at
    // scale 0.1.
    const QRectF view((s.pan.x - m.world_origin.x) * m.scale + m.offset.x(),
                      (s.pan.y - m.world_origin.y) * m.scale + m.offset.y(),
                      f.bounds.width() / z * m.scale, f.bounds.height() / z * m.scale);
    f.fill_rounded(view, 3, f.pal(PaletteToken::Accent).with_alpha(0.1f));
    f.outline_rounded(view, 3, 1.5f, f.pal(PaletteToken::Accent));
    f.p.restore();
  }
}

void paint_background(const Frame& f) {
  const auto& s = f.s;
  QPainter& painter = f.p;
  const float z = f.z;
  painter.fillRect(f.bounds, qc(f.pal(PaletteToken::BgApp)));

  // Dot grid, never denser than one dot per 16 px.
  float step = 24;
  while (step * z < 16) step *= 2;
  const float dot = std::max(std::clamp(z, 0.6f, 1.2f) * 1.6f, 1.0f);
  painter.setPen(Qt::NoPen);
  painter.setBrush(qc(f.pal(PaletteToken::Text).with_alpha(f.dark ? 0.07f : 0.1f)));
  const float vw = static_cast<float>(f.bounds.width()) / z,
              vh = static_cast<float>(f.bounds.height()) / z;
  // Only the dots of the part drawn again.
  const float x0 = std::max(s.pan.x, f.cull.x), y0 = std::max(s.pan.y, f.cull.y);
  const float x1 = std::min(s.pan.x + vw, f.cull.right()),
              y1 = std::min(s.pan.y + vh, f.cull.bottom());
  // Starting on a multiple of the step ties the dots to the diagram, so they move along when it is
  // panned: a left edge at 50 with step 24 starts at 48. At zoom 0.2 the step has doubled from 24
  // to 96, which puts the dots 19.2 pixels apart.
  for (float gx = std::floor(x0 / step) * step; gx < x1 + step; gx += step) {
    for (float gy = std::floor(y0 / step) * step; gy < y1 + step; gy += step) {
      const QPointF c = f.map(gx, gy);
      painter.drawEllipse(QRectF(c.x() - dot / 2, c.y() - dot / 2, dot, dot));
    }
  }
  painter.setBrush(Qt::NoBrush);
}

// Painted in each frame, also during a drag, so group boxes may change without the kept images
// being rebuilt. That is why the background and the lines are separate images: the groups go
// between them.
void paint_groups(const Frame& f) {
  const float z = f.z;
  for (const GroupBox& gb : f.s.group_boxes) {
    if (!f.visible(gb.rect)) continue;
    const QRectF r = f.map(gb.rect);
    f.fill_rounded(r, 14 * z, gb.color.with_alpha(0.07f));
    f.outline_rounded(r, 14 * z, 1, gb.color.with_alpha(0.35f), true);
    if (z > 0.15f) {
      // The name's size stays between 9 and 15 pixels, so it can be read when the boxes are small.
      // Its pill is sized from it and sits above the box.
      const float fs = std::clamp(13 * z, 9.0f, 15.0f);
      const QString name = QString::fromStdString(gb.name);
      const float tw = f.text_width(name, fs, 600);
      const QRectF pill(r.x(), r.y() - 1.9f * fs, tw + 18, 1.7f * fs);
      f.fill_rounded(pill, 0.85f * fs, gb.color.with_alpha(0.16f));
      f.text(name, pill.left() + 9, pill.top(), 1.7f * fs, fs, 600, gb.color);
    }
  }
}

// Paints the background, the lines and the cards a drag leaves in place
// into the reusable images when what they show changed.
void refresh_layers(const Frame& f, const ErdRect& whole, const RouteList& routes,
                    const LineOutcome& lines) {
  CanvasLayers& layers = *f.s.layers;
  const qreal dpr = f.p.device() ? f.p.device()->devicePixelRatioF() : 1;
  const uint64_t key = layers_key(f, dpr);
  const QSize size = (f.bounds.size() * dpr).toSize();
  // The usual way out during a drag: nothing but the dragged cards has changed, so the images are
  // used again as they are.
  if (layers.key == key && layers.under.size() == size) return;
  auto fresh = [&](QImage& image, bool opaque) {
    image = QImage(size, opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    // A new QImage holds undefined pixels. The opaque one is covered completely by
    // paint_background, while the others have to start out transparent, so that what lies beneath
    // shows through.
    if (!opaque) image.fill(Qt::transparent);
  };
  auto paint_into = [&](QImage& image, auto&& paint) {
    QPainter lp(&image);
    lp.setRenderHint(QPainter::Antialiasing);
    lp.translate(-f.bounds.topLeft());
    // Uses the cull rectangle of the whole canvas, not the frame's own. The present damage may be
    // a small part, but later frames draw from any part of these images.
    paint(Frame{lp, f.s, f.bounds, f.z, f.dark, whole, f.ui_family, f.mono_family, f.moving});
  };
  fresh(layers.under, true);
  paint_into(layers.under, [](const Frame& lf) { paint_background(lf); });
  fresh(layers.lines, false);
  paint_into(layers.lines, [&](const Frame& lf) { paint_lines(lf, routes, lines, Part::Still); });
  fresh(layers.cards, false);
  paint_into(layers.cards, [&](const Frame& lf) { paint_cards(lf, lines, Part::Still); });
  layers.key = key;
  ++layers.builds;
}

}  // namespace

void paint_erd_canvas(QPainter& painter, const QRectF& bounds, const CanvasSnapshot& s) {
  paint_erd_canvas(painter, bounds, s, bounds);
}

void paint_erd_canvas(QPainter& painter, const QRectF& bounds, const CanvasSnapshot& s,
                      const QRectF& damage) {
  const auto started = std::chrono::steady_clock::now();
  // Reports where the canvas was painted, if the snapshot has a place for it.
  if (s.canvas_bounds) *s.canvas_bounds = bounds;
  // A zoom of zero or less is taken as 1, because the code below divides by it.
  const float z = s.zoom > 0 ? s.zoom : 1;
  // A drag of cards paints the rest of the frame from the images it kept.
  std::vector<uint8_t> moving;
  const bool layered = s.layers && !s.moving.empty() && s.graph && s.layouts;
  if (layered) {
    moving.assign(s.graph->tables.size(), 0);
    for (size_t i : s.moving) {
      if (i < moving.size()) moving[i] = 1;
    }
    // A later card over a moved one (or over such a card) is painted with
    // them, above; shadows reach 12 beyond a card.
    std::vector<size_t> above;
    // One pass in painting order is enough. If card 0 is dragged, card 1 overlaps it and card 2
    // overlaps only card 1, then 1 is marked first and 2 is marked because of it. Cards before the
    // first dragged one stay in the kept image.
    const size_t n = std::min(moving.size(), s.rects.size());
    for (size_t i = 0; i < n; ++i) {
      if (moving[i] == 0) {
        const ErdRect& r = s.rects[i];
        for (size_t j : above) {
          const ErdRect& m = s.rects[j];
          if (r.x < m.right() + 12 && r.right() + 12 > m.x && r.y < m.bottom() + 12 &&
              r.bottom() + 12 > m.y) {
            moving[i] = 2;
            break;
          }
        }
      }
      if (moving[i] != 0) above.push_back(i);
    }
  }
  // The cull rectangle starts 40 pixels beyond the bounds on each side, turned into diagram units
  // by dividing by the zoom. The margin catches shadows, markers and border widths that reach
  // beyond their objects.
  Frame f{
      painter,
      s,
      bounds,
      z,
      palette_is_dark(s.palette),
      ErdRect{s.pan.x - 40 / z, s.pan.y - 40 / z, static_cast<float>(bounds.width()) / z + 80 / z,
              static_cast<float>(bounds.height()) / z + 80 / z},
      QApplication::font().family(),
      QString::fromStdString(s.mono_font),
      layered ? &moving : nullptr};
  // The kept images show the whole bounds; the rest is drawn only where it
  // meets the damage.
  const ErdRect whole = f.cull;
  const QRectF area = damage.intersected(bounds);
  if (area != bounds) {
    // The same margin around the damaged area alone, so objects that cannot touch it are skipped.
    f.cull = ErdRect{static_cast<float>(area.x() - bounds.x()) / z + s.pan.x - 40 / z,
                     static_cast<float>(area.y() - bounds.y()) / z + s.pan.y - 40 / z,
                     static_cast<float>(area.width()) / z + 80 / z,
                     static_cast<float>(area.height()) / z + 80 / z};
  }
  painter.save();
  // Keeps strokes within the area, since objects are painted whole once they pass the cull test.
  // The matching restore also hands the painter back with the caller's settings.
  painter.setClipRect(area, Qt::IntersectClip);
  painter.setRenderHint(QPainter::Antialiasing);

  LineOutcome lines;
  if (s.graph && s.layouts) {
    // Declared out here because frame_routes may return a reference to it.
    RouteList own;
    const RouteList& routes = frame_routes(s, own);
    lines = line_emphasis(f, routes);
    if (layered) {
      // Images and fresh painting alternate in the same order as the passes below, so a drag looks
      // like a full repaint. The emphasis has to be ready before this, as it is painted into the
      // images.
      refresh_layers(f, whole, routes, lines);
      const CanvasLayers& layers = *s.layers;
      painter.drawImage(bounds.topLeft(), layers.under);
      paint_groups(f);
      painter.drawImage(bounds.topLeft(), layers.lines);
      paint_lines(f, routes, lines, Part::Moving);
      painter.drawImage(bounds.topLeft(), layers.cards);
      paint_cards(f, lines, Part::Moving);
    } else {
      paint_background(f);
      paint_groups(f);
      paint_lines(f, routes, lines, Part::All);
      paint_cards(f, lines, Part::All);
    }
  } else {
    // Without a graph or layouts, notes and whatever overlays do not need them are still painted
    // on the background.
    paint_background(f);
    paint_groups(f);
  }
  paint_notes(f);
  paint_overlays(f, lines);
  painter.restore();

  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  // A running average in which a stored 0 means no measurement yet. After 10 ms, a frame of 20 ms
  // gives 0.85 * 10 + 0.15 * 20 = 11.5, so a single slow frame moves the figure little.
  if (s.paint_ms) *s.paint_ms = *s.paint_ms == 0 ? ms : 0.85 * *s.paint_ms + 0.15 * ms;
}

ErdCanvas::ErdCanvas(QWidget* parent) : QWidget(parent) {
  setObjectName("erd-canvas");
  // Tells Qt not to clear the widget first, which avoids flicker. In return the painting has to
  // cover the whole widget, as paint_background does.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

// Keeps a share in the snapshot, so it lives until the next one replaces it. update() merely
// schedules a repaint, so several snapshots in a row may lead to a single paint of the last.
void ErdCanvas::set_snapshot(std::shared_ptr<const CanvasSnapshot> snapshot) {
  snapshot_ = std::move(snapshot);
  update();
}

void ErdCanvas::paintEvent(QPaintEvent*) {
  if (!snapshot_) return;
  QPainter painter(this);
  paint_erd_canvas(painter, QRectF(rect()), *snapshot_);
}

}  // namespace quarn::erd
