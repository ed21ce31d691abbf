/*
 * Paints the whole data grid from a GridPaintState and fills the GridLayout the caller passes in.
 * paint_data_grid computes the layout first, since PaintContext derives the visible rows and
 * columns from it, and then runs the passes back to front: the body under one clip, then header,
 * gutter, note and scrollbars over it. Text goes through Painter, which remembers the font and pen
 * it last set on the QPainter. Rows have two numberings: display rows, where inserted rows follow
 * the loaded ones, and outcome rows, which key the staged edits and the column stores.
 */
#include "src/grid/grid_paint.h"

#include <QApplication>
#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "core/perf.h"
#include "src/grid/cell_text.h"
#include "src/grid/value_kinds.h"
#include "src/theme/colour.h"
#include "src/theme/fonts.h"

namespace quarn::grid {

using theme::PaletteToken;

// Halves go away from zero: 12 at zoom 1.125 is 13.5 and becomes 14.
float round_px(float v) { return std::round(v); }

namespace {

// Counts decimal digits by repeated division: 120 goes to 12, then 1, giving 3. Zero counts as one
// digit.
uint64_t digits(uint64_t n) {
  uint64_t d = 1;
  while (n >= 10) {
    n /= 10;
    ++d;
  }
  return d;
}

// The advance of one "m" stands for every character, which holds for a monospaced font. The
// fallback keeps the result above zero, because paint_cells divides by it.
float measure_char_width(const QString& family, float size) {
  QFont f = theme::mono_font(family);
  f.setPixelSize(std::max(1, static_cast<int>(size)));
  const double w = QFontMetricsF(f).horizontalAdvance(QLatin1Char('m'));
  return w > 0 ? static_cast<float>(w) : 7.2f;
}

// Handed around as const, so the cached font, metrics and pen are mutable. The cache compares
// fonts by address: a font passed to text must not be altered, or replaced by another at the same
// address, while it is the cached one.
struct Painter {
  QPainter& p;
  const GridPaintState& s;

  QColor color(PaletteToken t) const { return theme::to_qcolor(s.palette[t]); }
  QColor color(PaletteToken t, float alpha) const {
    return theme::to_qcolor(s.palette[t].with_alpha(alpha));
  }
  // The font and pen last set, so that a run of cells sets them once.
  mutable const QFont* font = nullptr;
  // Optional because QFontMetricsF has no default constructor; use() fills it whenever it sets a
  // font, so text() can read it after calling use().
  mutable std::optional<QFontMetricsF> metrics;
  mutable QColor pen;

  // Needed after setting a pen on the QPainter directly and after its restore(), which brings back
  // an older font and pen. Without it, use() would take the remembered ones as still set and the
  // next text would come out wrong. The metrics can stay, since a null font makes use() rebuild
  // them.
  void forget() const {
    font = nullptr;
    pen = QColor();
  }
  void fill(const QRectF& r, const QColor& c) const { p.fillRect(r, c); }
  void use(const QFont& f, const QColor& c) const {
    if (font != &f) {
      p.setFont(f);
      font = &f;
      metrics.emplace(f);
    }
    // After forget() the remembered pen is an invalid colour, which differs from any valid one, so
    // the pen is set again.
    if (pen != c) {
      p.setPen(c);
      pen = c;
    }
  }
  // One line centred vertically in `r`; left and right alignment take the
  // quick path of a baseline origin, anything else the layout engine.
  void text(const QRectF& r, int align, const QString& t, const QFont& f, const QColor& c) const {
    use(f, c);
    const bool left = (align & Qt::AlignLeft) != 0, right = (align & Qt::AlignRight) != 0;
    if ((align & Qt::AlignVCenter) == 0 || (!left && !right)) {
      p.drawText(r, align | Qt::TextSingleLine, t);
      return;
    }
    // With a height of 26, ascent 12 and descent 4 the baseline lies 17 below the top: the glyphs
    // span 5 to 21, centred on 13.
    const double baseline = r.y() + (r.height() + metrics->ascent() - metrics->descent()) / 2;
    double x = r.x();
    // Text wider than the rectangle starts to the left of it; this path does not clip, so the
    // caller's clip has to.
    if (right) x = r.right() - metrics->horizontalAdvance(t);
    p.drawText(QPointF(x, baseline), t);
  }
};

// An empty family means the application's font. The pixel size is kept at 1 or more, because Qt
// does not accept zero or less.
QFont make_font(const QString& family, float pixel_size, int weight = QFont::Normal,
                bool italic = false) {
  QFont f = family.isEmpty() ? QApplication::font() : QFont(family);
  f.setPixelSize(std::max(1, static_cast<int>(std::lround(pixel_size))));
  f.setWeight(static_cast<QFont::Weight>(weight));
  f.setItalic(italic);
  return f;
}

QFont make_mono_font(const QString& family, float pixel_size, bool italic = false) {
  QFont f = theme::mono_font(family, pixel_size);
  f.setItalic(italic);
  return f;
}

}  // namespace

// Works without a result too: there are then no columns and column_edges is the single value 0, so
// PaintContext can take its size minus one.
void layout_for(const GridPaintState& s, const QRectF& bounds, GridLayout& layout) {
  const float z = s.zoom;
  const float F = round_px(12 * z);
  layout.row_height = round_px(26 * z);
  layout.header_height = round_px(30 * z);
  layout.char_width = measure_char_width(s.mono_font, F);
  const size_t n = s.outcome ? s.outcome->columns.size() : 0;
  layout.column_edges.assign(n + 1, 0.0f);
  for (size_t c = 0; c < n; ++c) {
    // A column with no stored width gets 100. Each scaled width is rounded by itself, so edges
    // fall on whole pixels: widths 100 and 50 at zoom 1 give edges 0, 100 and 150. A width of 0
    // gives two equal edges.
    const float w = c < s.column_widths.size() ? s.column_widths[c] : 100.0f;
    layout.column_edges[c + 1] = layout.column_edges[c] + round_px(w * z);
  }
  const uint64_t total = s.shown_rows + (s.edit ? s.edit->inserted_rows.size() : 0);
  // Room for at least two digits, so the gutter does not change between 9 and 10 rows. The factor
  // 0.8333333 is 10/12, the row numbers' font size over the one char_width was measured at. For
  // 1500 rows at zoom 1 and a width of 7.2, four digits take 24, and adding 20 gives 44, above the
  // minimum of 40.
  const uint64_t d = std::max<uint64_t>(digits(std::max<uint64_t>(total, 1)), 2);
  layout.gutter_width =
      round_px(std::max(static_cast<float>(d) * layout.char_width * 0.8333333f + 20, 40 * z));
  layout.origin_x = static_cast<float>(bounds.x());
  layout.origin_y = static_cast<float>(bounds.y());
  layout.width = static_cast<float>(bounds.width());
  layout.height = static_cast<float>(bounds.height());
}

namespace {

// What the passes of one paint share, worked out once: the geometry of the
// body, the visible rows and columns, the fonts and the colours.
struct PaintContext {
  // Members are initialised in the order of their declaration, whatever the order here, and later
  // ones use earlier ones: r0 and r1 need R, T and VH, and the colours need P. Keep that order
  // when adding a member. The painter, the area and the layout's edges are held by reference and
  // must outlive the context.
  PaintContext(const Painter& painter, const QRectF& area, const GridLayout& layout)
      : P(painter),
        qp(painter.p),
        s(painter.s),
        bounds(area),
        z(s.zoom),
        R(layout.row_height),
        H(layout.header_height),
        G(layout.gutter_width),
        E(layout.column_edges),
        n(E.size() - 1),
        char_width(layout.char_width > 0 ? layout.char_width : 7.2f),
        cell_font(make_mono_font(s.mono_font, round_px(12 * z))),
        italic_font(make_mono_font(s.mono_font, round_px(12 * z), true)),
        small_font(make_mono_font(s.mono_font, round_px(10 * z))),
        ui_small(make_font(QString(), round_px(10 * z))),
        header_font(make_font(QString(), 12 * z, QFont::DemiBold)),
        T(s.shown_rows + (s.edit ? s.edit->inserted_rows.size() : 0)),
        BL(static_cast<float>(bounds.x()) + G),
        BT(static_cast<float>(bounds.y()) + H),
        VW(std::max(static_cast<float>(bounds.width()) - G - 10, 0.0f)),
        VH(std::max(static_cast<float>(bounds.height()) - H - 10, 0.0f)),
        r0(static_cast<uint64_t>(std::max(0.0f, std::floor(s.scroll_y / R)))),
        r1(std::min<uint64_t>(
            T, static_cast<uint64_t>(std::max(0.0f, std::ceil((s.scroll_y + VH) / R))))),
        sx(round_px(s.scroll_x)),
        sy(round_px(s.scroll_y)),
        ranges(selection_ranges(s.selection)) {
    // The first column whose right edge is past the scroll. With edges 0, 100, 150, 300, a scroll
    // of 120 and a body width of 30, c0 is 1, and the loop below stops at edge 150 with c1 at 2,
    // so column 1 alone is visible.
    for (size_t c = 0; c < n; ++c) {
      if (E[c + 1] > s.scroll_x) {
        c0 = c;
        break;
      }
    }
    // The first column starting at or beyond the body's right edge; when there is none, c1 stays n
    // and the last column is included.
    for (size_t c = 0; c < n; ++c) {
      if (E[c] >= s.scroll_x + VW) {
        c1 = c;
        break;
      }
    }
  }

  const Painter& P;
  QPainter& qp;
  const GridPaintState& s;
  const QRectF& bounds;
  const float z;
  const float R;                // row height
  const float H;                // header height
  const float G;                // gutter width
  const std::vector<float>& E;  // column edges
  const size_t n;               // columns
  const float char_width;
  const QFont cell_font, italic_font, small_font, ui_small, header_font;
  const uint64_t T;  // display rows, the inserted ones included
  // The body: left, top, width and height.
  const float BL, BT, VW, VH;
  // Visible rows [r0, r1) and columns [c0, c1).
  const uint64_t r0, r1;
  // Starting both at n means an empty range when no column reaches into view.
  size_t c0 = n, c1 = n;
  const float sx, sy;  // the scroll, whole pixels
  const std::vector<CellRange> ranges;
  // Colours of more than one pass or of every row or cell.
  const QColor text = P.color(PaletteToken::Text);
  const QColor dim = P.color(PaletteToken::TextDim);
  const QColor accent = P.color(PaletteToken::Accent);
  const QColor danger = P.color(PaletteToken::Danger);
  const QColor warning = P.color(PaletteToken::Warning);
  const QColor border = P.color(PaletteToken::Border);
  const QColor border_strong = P.color(PaletteToken::BorderStrong);
  const QColor grid_header = P.color(PaletteToken::GridHeader);

  // One past the end is allowed here and in x_of: y_of(T) is the bottom of the last row, and
  // x_of(n) the right edge of the last column. w_of needs a real column.
  float y_of(uint64_t r) const { return BT + static_cast<float>(r) * R - sy; }
  float x_of(size_t c) const { return BL + E[c] - sx; }
  float w_of(size_t c) const { return E[c + 1] - E[c]; }
  // Takes a display row below shown_rows; inserted rows have no outcome row and must be dealt with
  // first. With a row order of 4, 0, 2, display row 0 shows outcome row 4.
  uint64_t outcome_row(uint64_t r) const {
    return s.row_order ? (*s.row_order)[static_cast<size_t>(r)] : r;
  }
  QRectF body() const { return QRectF(BL, BT, VW, VH); }
};

void paint_placeholder(const Painter& P, const QRectF& bounds) {
  const QFont f = make_font(QString(), 13 * P.s.zoom);
  P.text(QRectF(bounds.x(), bounds.y() + bounds.height() / 2 - 10, bounds.width(), 20),
         Qt::AlignHCenter | Qt::AlignVCenter, P.s.placeholder, f, P.color(PaletteToken::TextDim));
}

// Zebra stripes and the tints of staged rows and cells, row by row: far down,
// where float row edges round, neighbouring rows can overlap by a pixel, and
// a row's cell tints must go down before the next row's band.
void paint_row_bands(const PaintContext& c) {
  const auto& s = c.s;
  const QColor inserted = c.P.color(PaletteToken::EditInserted);
  const QColor deleted = c.P.color(PaletteToken::EditDeleted);
  const QColor zebra = c.P.color(PaletteToken::GridZebra);
  const QColor modified = c.P.color(PaletteToken::EditModified);
  for (uint64_t r = c.r0; r < c.r1; ++r) {
    const QRectF band(c.BL, c.y_of(r), c.VW, c.R);
    // Tested before outcome_row is called, which has no answer for an inserted row.
    if (r >= s.shown_rows) {
      c.P.fill(band, inserted);
      continue;
    }
    const uint64_t o = c.outcome_row(r);
    // The deleted tint takes the stripe's place. Stripes go by display row, so they still
    // alternate after sorting.
    if (s.edit && s.edit->deleted_rows.count(o)) {
      c.P.fill(band, deleted);
    } else if (r % 2 == 1) {
      c.P.fill(band, zebra);
    }
    if (s.edit) {
      auto it = s.edit->changes.find(o);
      if (it != s.edit->changes.end()) {
        for (const auto& [col, v] : it->second) {
          if (col >= c.c0 && col < c.c1) {
            c.P.fill(QRectF(c.x_of(col), c.y_of(r), c.w_of(col), c.R), modified);
          }
        }
      }
    }
  }
}

void paint_selection(const PaintContext& c) {
  const QColor sel =
      c.s.focused ? c.P.color(PaletteToken::Selection) : c.P.color(PaletteToken::Selection, 0.6f);
  for (const auto& rg : c.ranges) {
    // Selection ranges include their last row and column, the visible ranges do not, hence the +
    // 1. Rows 3 to 5 against visible rows 4 to 9 give ra 4 and rb 6: two rows are filled.
    const uint64_t ra = std::max(rg.row_start, c.r0);
    const uint64_t rb = std::min(rg.row_end + 1, c.r1);
    const size_t ca = std::max(rg.col_start, c.c0);
    const size_t cb = std::min(rg.col_end + 1, c.c1);
    if (ra >= rb || ca >= cb) continue;
    c.P.fill(QRectF(c.x_of(ca), c.y_of(ra), c.E[cb] - c.E[ca], static_cast<float>(rb - ra) * c.R),
             sel);
  }
}

void paint_grid_lines(const PaintContext& c) {
  const QColor line = c.P.color(PaletteToken::GridLine);
  // Vertical lines stop at the last row when the rows do not fill the body.
  const float bottom = std::min(c.y_of(c.T), c.BT + c.VH);
  for (size_t col = c.c0; col <= std::min(c.n, c.c1); ++col) {
    // Each line takes the last pixel of the column before it, so the first visible column's own
    // line would fall outside the view. The loop runs on to c1 to close the last visible column.
    // With no visible column, c0 equals n and the line at the right edge is still drawn.
    if (col == c.c0 && c.c0 != c.n) continue;
    c.P.fill(QRectF(round_px(c.x_of(col)) - 1, c.BT, 1, bottom - c.BT), line);
  }
  const float line_w = std::min(c.x_of(std::min(c.n, c.c1)) - c.BL, c.VW);
  for (uint64_t r = c.r0; r <= std::min(c.r1, c.T); ++r) {
    c.P.fill(QRectF(c.BL, round_px(c.y_of(r)) - 1, line_w, 1), line);
  }
}

// What one column's cells share.
struct CellColumn {
  size_t index;
  core::ColumnKind kind;
  bool json, numeric, link, boolean;
  float extra;  // room kept for the badge and the follow marker
  // An estimate from the width, between 1 and 400, that keeps long values from being converted in
  // full.
  size_t max_chars;
  float x, w;
  float arrow_w;  // the follow marker's advance; link columns only
};

// What a cell shows: NULL, DEFAULT or bytes (a staged value over the loaded one).
struct CellValue {
  enum Kind { Null, Default, Text } what = Null;
  // Borrowed from the staged edits or the column store, not owned; for the store, use it while the
  // read lock is held.
  std::string_view bytes;
  bool deleted = false;
};

// Call it with the read lock held, since the stores come from the lock. The result starts as NULL,
// which is what remains for a cell with no value in any source.
CellValue cell_value(const PaintContext& c, const core::ColumnBatch& stores, uint64_t r,
                     size_t col) {
  const auto& s = c.s;
  CellValue v;
  if (r >= s.shown_rows) {
    // The edit state is not checked here: display rows reach past shown_rows only through its
    // inserted rows. A row shorter than the columns yields NULL for the rest.
    const auto& row = s.edit->inserted_rows[static_cast<size_t>(r - s.shown_rows)];
    if (col < row.size()) {
      if (row[col].kind == CellEdit::Kind::Default) v.what = CellValue::Default;
      if (row[col].kind == CellEdit::Kind::Text) {
        v.what = CellValue::Text;
        v.bytes = row[col].text;
      }
    }
    return v;
  }
  const uint64_t o = c.outcome_row(r);
  bool staged = false;
  if (s.edit) {
    v.deleted = s.edit->deleted_rows.count(o) > 0;
    auto it = s.edit->changes.find(o);
    if (it != s.edit->changes.end()) {
      auto jt = it->second.find(col);
      if (jt != it->second.end()) {
        // Set even when the staged value is NULL; otherwise the loaded value would show through
        // the change.
        staged = true;
        if (jt->second) {
          v.what = CellValue::Text;
          v.bytes = *jt->second;
        }
      }
    }
  }
  if (!staged && col < stores.size()) {
    if (auto cell = stores[col].cell(o)) {
      v.what = CellValue::Text;
      v.bytes = *cell;
    }
  }
  return v;
}

// The colours of the cells pass.
struct CellColours {
  QColor null, number, function, badge, link_hover;
};

// The {} badge in front of a JSON value; returns where the text starts.
float paint_json_badge(const PaintContext& c, const CellColours& cc, float x, float y) {
  const float R = c.R;
  const float bw = round_px(18 * c.z), bh = round_px(14 * c.z);
  const QRectF badge(x + 8, y + (R - bh) / 2, bw, bh);
  QPainterPath path;
  path.addRoundedRect(badge, 3, 3);
  c.qp.fillPath(path, cc.badge);
  c.P.text(QRectF(badge.x(), y, bw, R), Qt::AlignHCenter | Qt::AlignVCenter, QStringLiteral("{}"),
           c.small_font, cc.function);
  // At zoom 1 the text starts 32 pixels into the cell: 8 of padding, 18 of badge and 6 of gap.
  return x + 8 + bw + 6;
}

// A boolean's check box; returns the room it takes from the text.
float paint_check_box(const PaintContext& c, float x, float y, bool off) {
  const float B = round_px(13 * c.z);
  const QRectF box(x + 8, y + (c.R - B) / 2, B, B);
  QPainterPath path;
  path.addRoundedRect(box, 3, 3);
  if (off) {
    c.qp.setPen(QPen(c.border_strong, 1));
    // The pen was just set past the cache.
    c.P.forget();
    c.qp.setBrush(Qt::NoBrush);
    c.qp.drawPath(path);
  } else {
    c.qp.fillPath(path, c.accent);
    c.P.text(box, Qt::AlignCenter, QStringLiteral("\u2713"), c.ui_small, Qt::white);
  }
  // Leaves out the 8 pixels of padding, which the caller's text position already has: 13 + 6 = 19
  // at zoom 1.
  return B + 6;
}

// The follow marker at the right of a link cell, on a chip under the pointer.
void paint_follow_marker(const PaintContext& c, const CellColumn& k, const CellColours& cc, float y,
                         bool hovered) {
  const float R = c.R;
  const float mw = k.arrow_w;
  // In a cell 100 wide with an 8-pixel arrow the marker starts at 86 and ends 6 pixels short of
  // the right edge.
  const float mx = k.x + k.w - 8 - mw + 2;
  if (hovered) {
    QPainterPath path;
    path.addRoundedRect(QRectF(mx - 3, y + 4, mw + 6, R - 8), 4, 4);
    c.qp.fillPath(path, cc.link_hover);
  }
  c.P.text(QRectF(mx, y, mw + 4, R), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("\u2192"),
           c.cell_font, hovered ? c.accent : c.dim);
}

// A cell as it is painted: what it shows, its display text cut to the
// column's width, taken from the result while the read lock is held, so
// that drawing the text (the slow part) does not keep the driver from
// appending rows.
struct ShownCell {
  CellValue::Kind what = CellValue::Null;
  bool empty = false;  // an empty text
  bool deleted = false;
  bool skip = false;  // under the inline editor
  std::string text;
};

// Draws from the copied cell alone and needs no lock. It expects paint_cells to have clipped to
// the column, as long left-aligned text runs past its box.
void paint_cell(const PaintContext& c, const CellColumn& k, const CellColours& cc, uint64_t r,
                const ShownCell& v) {
  const auto& P = c.P;
  const auto& s = c.s;
  const float R = c.R, x = k.x, w = k.w;
  const float y = c.y_of(r);
  float tx = x + 8;
  QString shown;
  const QFont* font = &c.cell_font;
  QColor col = c.text;
  bool right_align = false;
  if (v.what == CellValue::Null) {
    shown = QStringLiteral("NULL");
    font = &c.italic_font;
    col = cc.null;
  } else if (v.what == CellValue::Default) {
    shown = QStringLiteral("DEFAULT");
    font = &c.italic_font;
    col = c.dim;
  } else if (v.empty) {
    // Shown as two quotes so that an empty string can be told from NULL. Like NULL and DEFAULT, it
    // stays left-aligned in a numeric column.
    shown = QStringLiteral("''");
    col = c.dim;
  } else {
    shown = QString::fromUtf8(v.text.data(), static_cast<qsizetype>(v.text.size()));
    if (k.numeric) {
      col = cc.number;
      right_align = true;
    }
  }
  const bool text = v.what == CellValue::Text;
  if (k.json && text) tx = paint_json_badge(c, cc, x, y);
  if (k.boolean && text) {
    tx += paint_check_box(c, x, y, !boolean_text_is_true(v.text));
  }
  if (right_align) {
    // Numbers stop short of the padding and of the room in extra, so their last digits do not run
    // under the follow marker.
    P.text(QRectF(tx, y, std::max(0.0f, x + w - 8 - k.extra - tx), R),
           Qt::AlignRight | Qt::AlignVCenter, shown, *font, col);
  } else {
    P.text(QRectF(tx, y, std::max(0.0f, x + w - tx), R), Qt::AlignLeft | Qt::AlignVCenter, shown,
           *font, col);
  }
  if (v.deleted) {
    P.fill(QRectF(x + 8, y + R / 2, std::max(0.0f, w - 16), 1), c.danger);
  }
  if (k.link && text) {
    paint_follow_marker(
        c, k, cc, y, s.hover_link && s.hover_link->first == r && s.hover_link->second == k.index);
  }
}

// Column by column, each clipped to its own width. The visible cells' texts
// are taken under one read lock, which is let go before any is drawn.
void paint_cells(const PaintContext& c) {
  const auto& s = c.s;
  const auto& columns = s.outcome->columns;
  const float cw = c.char_width;
  const CellColours cc{c.P.color(PaletteToken::CellNull), c.P.color(PaletteToken::CellNumber),
                       c.P.color(PaletteToken::SqlFunction),
                       c.P.color(PaletteToken::SqlFunction, 0.18f),
                       c.P.color(PaletteToken::Accent, 0.15f)};
  std::vector<CellColumn> shown_columns;
  for (size_t col = c.c0; col < c.c1; ++col) {
    CellColumn k;
    k.index = col;
    k.kind = columns[col].kind;
    k.json = k.kind == core::ColumnKind::Json;
    k.numeric = core::column_kind_is_numeric(k.kind);
    k.link = col < s.link_columns.size() && s.link_columns[col];
    k.boolean = col < s.bool_columns.size() && s.bool_columns[col];
    k.extra = (k.json ? 20 * c.z : 0) + (k.link ? 16 : 0);
    // A column 100 wide with no extra and characters 7 wide has room for floor(84 / 7) = 12. The
    // inner max allows one character even in a column narrower than its padding.
    const double m_raw = std::floor(std::max(c.w_of(col) - 16 - k.extra, cw) / cw);
    k.max_chars = static_cast<size_t>(std::clamp(m_raw, 1.0, 400.0));
    k.x = c.x_of(col);
    k.w = c.w_of(col);
    const float left = std::max(k.x, c.BL);
    const float right = std::min(k.x + k.w - 1, c.BL + c.VW);
    // Drops hidden columns, columns one pixel wide and those outside the body, before any of their
    // cells are read.
    if (right <= left) continue;
    k.arrow_w = 0;
    shown_columns.push_back(k);
  }
  const uint64_t rows = c.r1 > c.r0 ? c.r1 - c.r0 : 0;
  // One flat list, column after column, with i advancing once per cell in both loops below. The
  // two must visit the same columns and rows in the same order, or texts land in the wrong cells.
  std::vector<ShownCell> cells(shown_columns.size() * static_cast<size_t>(rows));
  {
    core::OutcomeReadLock lock(*s.outcome);
    const auto& stores = lock.stores();
    size_t i = 0;
    for (const CellColumn& k : shown_columns) {
      for (uint64_t r = c.r0; r < c.r1; ++r, ++i) {
        ShownCell& out = cells[i];
        // The continue still advances i, so the skipped cell keeps its slot.
        if (s.editing_cell && s.editing_cell->first == r && s.editing_cell->second == k.index) {
          out.skip = true;
          continue;
        }
        const CellValue v = cell_value(c, stores, r, k.index);
        out.what = v.what;
        out.deleted = v.deleted;
        // Also true for NULL and DEFAULT, whose bytes are empty; paint_cell checks the kind first.
        out.empty = v.bytes.empty();
        if (v.what == CellValue::Text && !out.empty) {
          out.text = cell_display_text(v.bytes, k.kind, k.max_chars);
        }
      }
    }
  }
  size_t i = 0;
  for (CellColumn& k : shown_columns) {
    const float left = std::max(k.x, c.BL);
    const float right = std::min(k.x + k.w - 1, c.BL + c.VW);
    k.arrow_w = k.link ? static_cast<float>(
                             QFontMetricsF(c.cell_font).horizontalAdvance(QStringLiteral("\u2192")))
                       : 0;
    c.qp.save();
    // Intersecting keeps the body's clip in force. The right limit leaves the column's last pixel
    // to the grid line.
    c.qp.setClipRect(QRectF(left, c.BT, right - left, c.VH), Qt::IntersectClip);
    for (uint64_t r = c.r0; r < c.r1; ++r, ++i) {
      if (!cells[i].skip) paint_cell(c, k, cc, r, cells[i]);
    }
    c.qp.restore();
    c.P.forget();
  }
}

void paint_cursor(const PaintContext& c) {
  const auto& sel = c.s.selection;
  if (!sel.has_cursor) return;
  const uint64_t r = sel.cursor_row;
  const size_t col = sel.cursor_col;
  // The cursor is held in display rows. Outside the visible range nothing is drawn.
  if (r >= c.r0 && r < c.r1 && col >= c.c0 && col < c.c1) {
    QPen pen(c.s.focused ? c.P.color(PaletteToken::SelectionBorder) : c.border_strong, 1.5);
    c.qp.setPen(pen);
    c.P.forget();
    c.qp.setBrush(Qt::NoBrush);
    // Starts one pixel up and to the left, so the frame lies over the grid lines around the cell.
    c.qp.drawRect(QRectF(c.x_of(col) - 1, c.y_of(r) - 1, c.w_of(col) + 1, c.R + 1));
  }
}

// A column's name, type and sort mark, clipped to the column.
void paint_column_heading(const PaintContext& c, const QFontMetricsF& sm, const QColor& spanned_bg,
                          size_t col) {
  const auto& P = c.P;
  const auto& s = c.s;
  const auto& bounds = c.bounds;
  const float H = c.H;
  const auto& column = s.outcome->columns[col];
  const float x = c.x_of(col), w = c.w_of(col);
  bool spanned = false;
  for (const auto& rg : c.ranges) spanned |= col >= rg.col_start && col <= rg.col_end;
  if (spanned) {
    P.fill(QRectF(x, bounds.y(), w, H), spanned_bg);
  }
  c.qp.save();
  c.qp.setClipRect(QRectF(x, bounds.y(), std::max(0.0f, w - 1), H), Qt::IntersectClip);
  // The right edge of the room still free: the sort mark is placed first and moves it left, then
  // the type goes beside it.
  float L = x + w - 8;
  for (size_t k = 0; k < s.sort_marks.size(); ++k) {
    if (s.sort_marks[k].column != col) continue;
    QString mark = s.sort_marks[k].ascending ? QStringLiteral("\u25B2") : QStringLiteral("\u25BC");
    // With several sort keys the mark carries its place: a descending second key shows the down
    // triangle and 2.
    if (s.sort_marks.size() > 1) mark += QString::number(k + 1);
    const float mw = static_cast<float>(sm.horizontalAdvance(mark));
    P.text(QRectF(L - mw, bounds.y(), mw + 1, H), Qt::AlignLeft | Qt::AlignVCenter, mark,
           c.small_font, c.accent);
    L -= mw + 4;
    break;
  }
  const QString type = QString::fromStdString(column.type_name);
  if (!type.isEmpty()) {
    const float tw = static_cast<float>(sm.horizontalAdvance(type));
    // The type is dropped in a narrow column: one 50 pixels wide needs a column wider than 90.
    if (w > tw + 40) {
      P.text(QRectF(L - tw, bounds.y(), tw + 1, H), Qt::AlignLeft | Qt::AlignVCenter, type,
             c.small_font, c.dim);
    }
  }
  // Drawn after the type, so a long name covers it. The box is wider than any need, because the
  // clip does the cutting.
  P.text(QRectF(x + 8, bounds.y(), 4000, H), Qt::AlignLeft | Qt::AlignVCenter,
         QString::fromStdString(column.name), c.header_font,
         column.primary_key ? c.warning : c.text);
  c.qp.restore();
  P.forget();
  P.fill(QRectF(x + w - 1, bounds.y() + 6, 1, H - 12), c.border);
}

void paint_header(const PaintContext& c) {
  const auto& bounds = c.bounds;
  c.P.fill(QRectF(bounds.x(), bounds.y(), bounds.width(), c.H), c.grid_header);
  c.qp.save();
  // Starts at the gutter's right edge, so a column scrolled partly out of view does not paint into
  // the corner.
  c.qp.setClipRect(QRectF(c.BL, bounds.y(), bounds.right() - c.BL, c.H));
  const QFontMetricsF sm(c.small_font);
  const QColor spanned_bg = c.P.color(PaletteToken::Selection, 0.35f);
  for (size_t col = c.c0; col < c.c1; ++col) paint_column_heading(c, sm, spanned_bg, col);
  c.qp.restore();
  c.P.forget();
  c.P.fill(QRectF(bounds.x(), c.BT - 1, bounds.width(), 1), c.border_strong);
}

// Row numbers, or + and − for inserted and deleted rows; then the corner.
void paint_gutter(const PaintContext& c) {
  const auto& P = c.P;
  const auto& s = c.s;
  const auto& bounds = c.bounds;
  const float G = c.G, R = c.R, BL = c.BL, BT = c.BT;
  P.fill(QRectF(bounds.x(), BT, G, bounds.height() - c.H), P.color(PaletteToken::BgPanel));
  c.qp.save();
  // Keeps a row scrolled partly off the top from painting its number into the header.
  c.qp.setClipRect(QRectF(bounds.x(), BT, G, bounds.height() - c.H));
  const QColor spanned_bg = P.color(PaletteToken::Selection, 0.5f);
  const QColor success = P.color(PaletteToken::Success);
  for (uint64_t r = c.r0; r < c.r1; ++r) {
    bool spanned = false;
    for (const auto& rg : c.ranges) spanned |= r >= rg.row_start && r <= rg.row_end;
    if (spanned) {
      P.fill(QRectF(bounds.x(), c.y_of(r), G, R), spanned_bg);
    }
    QString label;
    QColor col;
    if (r >= s.shown_rows) {
      label = QStringLiteral("+");
      col = success;
    } else {
      const uint64_t o = c.outcome_row(r);
      if (s.edit && s.edit->deleted_rows.count(o)) {
        label = QStringLiteral("\u2212");
        col = c.danger;
      } else {
        // Counts display positions from 1, so the numbers stay in sequence whatever the row order.
        label = QString::number(r + 1);
        // A changed row keeps the warning colour even when it is selected.
        col = s.edit && s.edit->changes.count(o) ? c.warning : spanned ? c.text : c.dim;
      }
    }
    P.text(QRectF(bounds.x(), c.y_of(r), BL - 8 - bounds.x(), R), Qt::AlignRight | Qt::AlignVCenter,
           label, c.small_font, col);
  }
  c.qp.restore();
  P.forget();
  P.fill(QRectF(BL - 1, bounds.y(), 1, bounds.height()), c.border);
  P.fill(QRectF(bounds.x(), bounds.y(), G - 1, c.H - 1), c.grid_header);
}

void paint_empty_note(const PaintContext& c) {
  // Says nothing while the result is still unfinished, as rows may yet arrive. A result without
  // columns reads "No rows", one with columns "0 rows".
  if (c.T != 0 || !c.s.outcome->finished()) return;
  c.P.text(QRectF(c.BL + 16, c.BT + 12, 4000, 20), Qt::AlignLeft | Qt::AlignVCenter,
           c.n == 0 ? QStringLiteral("No rows") : QStringLiteral("0 rows"),
           make_font(QString(), 12 * c.z), c.dim);
}

void paint_scrollbars(const PaintContext& c) {
  const auto& s = c.s;
  const auto& bounds = c.bounds;
  const float VW = c.VW, VH = c.VH;
  const QColor thumb = c.P.color(PaletteToken::TextDim, s.dragging ? 0.75f : 0.45f);
  c.qp.setPen(Qt::NoPen);
  c.P.forget();
  c.qp.setBrush(thumb);
  const float C = static_cast<float>(c.T) * c.R;
  if (C > VH) {
    float t = VH, o = 0;
    if (VH > 0) {
      // The thumb's length is the visible share of the track, at least 28 but no longer than the
      // track. With a view of 200 over content of 1000 it is 40; a scroll of 400 out of 800 puts
      // it 80 down the 160 left. The outer test keeps C - VH above zero.
      t = std::min(VH, std::max(VH * VH / C, 28.0f));
      o = s.scroll_y / (C - VH) * (VH - t);
    }
    c.qp.drawRoundedRect(
        QRectF(bounds.x() + bounds.width() - 10 + 2, c.BT + o + 2, 6, std::max(0.0f, t - 4)), 3, 3);
  }
  // The last edge is the total width of the columns; the horizontal thumb follows the same sums.
  const float W = c.E[c.n];
  if (W > VW) {
    float t = VW, o = 0;
    if (VW > 0) {
      t = std::min(VW, std::max(VW * VW / W, 28.0f));
      o = s.scroll_x / (W - VW) * (VW - t);
    }
    c.qp.drawRoundedRect(
        QRectF(c.BL + o + 2, bounds.y() + bounds.height() - 10 + 2, std::max(0.0f, t - 4), 6), 3,
        3);
  }
}

void report_paint_time(std::chrono::steady_clock::time_point started) {
  if (!dev_profile_enabled()) return;
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  // A line comes back once per 240 paints; the other calls just add to the totals.
  if (auto line = record_paint(paint_stats(), ms)) {
    std::fputs(line->c_str(), stderr);
    std::fflush(stderr);
  }
}

}  // namespace

void paint_data_grid(QPainter& qp, const QRectF& bounds, const GridPaintState& s,
                     GridLayout& layout) {
  const auto started = std::chrono::steady_clock::now();
  const Painter P{qp, s, nullptr, std::nullopt, QColor()};
  layout_for(s, bounds, layout);
  P.fill(bounds, P.color(PaletteToken::BgApp));
  // The layout is already filled at this point, so the caller gets valid geometry even when just
  // the placeholder is drawn.
  if (!s.outcome) {
    paint_placeholder(P, bounds);
  } else {
    const PaintContext c(P, bounds, layout);
    // The body's passes share one clip.
    qp.save();
    qp.setClipRect(c.body());
    paint_row_bands(c);
    paint_selection(c);
    paint_grid_lines(c);
    paint_cells(c);
    paint_cursor(c);
    // Lifts the body's clip, which would cut off the header and gutter. These come after the body
    // and cover whatever it left at their edges.
    qp.restore();
    P.forget();
    paint_header(c);
    paint_gutter(c);
    paint_empty_note(c);
    paint_scrollbars(c);
  }
  report_paint_time(started);
}

// The one process-wide switch, shared with the frame bookkeeping.
bool dev_profile_enabled() { return core::dev_profile_enabled(); }

// One set of figures per thread, so no locking is needed.
PaintStats& paint_stats() {
  thread_local PaintStats stats;
  return stats;
}

// Adds one paint and, on the 240th, returns the report and starts afresh, maximum included. A
// total of 480 ms gives a mean of 2.00 ms.
std::optional<std::string> record_paint(PaintStats& stats, double ms) {
  stats.count += 1;
  stats.total_ms += ms;
  stats.max_ms = std::max(stats.max_ms, ms);
  if (stats.count < 240) return std::nullopt;
  char buf[96];
  std::snprintf(buf, sizeof buf, "[quarn] grid paint mean %.2f ms, max %.2f ms\n",
                stats.total_ms / 240.0, stats.max_ms);
  stats = PaintStats{};
  return std::string(buf);
}

}  // namespace quarn::grid
