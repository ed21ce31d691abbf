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
#include "src/theme/colour.h"

namespace quarn::grid {

using theme::PaletteToken;

float round_px(float v) { return std::round(v); }

namespace {

uint64_t digits(uint64_t n) {
  uint64_t d = 1;
  while (n >= 10) {
    n /= 10;
    ++d;
  }
  return d;
}

float measure_char_width(const QString& family, float size) {
  QFont f(family);
  f.setPixelSize(std::max(1, static_cast<int>(size)));
  const double w = QFontMetricsF(f).horizontalAdvance(QLatin1Char('m'));
  return w > 0 ? static_cast<float>(w) : 7.2f;
}

struct Painter {
  QPainter& p;
  const GridPaintState& s;

  QColor color(PaletteToken t) const { return theme::to_qcolor(s.palette[t]); }
  QColor color(PaletteToken t, float alpha) const {
    return theme::to_qcolor(s.palette[t].with_alpha(alpha));
  }
  // The font and pen last set, so that a run of cells sets them once.
  mutable const QFont* font = nullptr;
  mutable std::optional<QFontMetricsF> metrics;
  mutable QColor pen;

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
    const double baseline = r.y() + (r.height() + metrics->ascent() - metrics->descent()) / 2;
    double x = r.x();
    if (right) x = r.right() - metrics->horizontalAdvance(t);
    p.drawText(QPointF(x, baseline), t);
  }
};

QFont make_font(const QString& family, float pixel_size, int weight = QFont::Normal,
                bool italic = false) {
  QFont f = family.isEmpty() ? QApplication::font() : QFont(family);
  f.setPixelSize(std::max(1, static_cast<int>(std::lround(pixel_size))));
  f.setWeight(static_cast<QFont::Weight>(weight));
  f.setItalic(italic);
  return f;
}

}  // namespace

void layout_for(const GridPaintState& s, const QRectF& bounds, GridLayout& layout) {
  const float z = s.zoom;
  const float F = round_px(12 * z);
  layout.row_height = round_px(26 * z);
  layout.header_height = round_px(30 * z);
  layout.char_width = measure_char_width(s.mono_font, F);
  const size_t n = s.outcome ? s.outcome->columns.size() : 0;
  layout.column_edges.assign(n + 1, 0.0f);
  for (size_t c = 0; c < n; ++c) {
    const float w = c < s.column_widths.size() ? s.column_widths[c] : 100.0f;
    layout.column_edges[c + 1] = layout.column_edges[c] + round_px(w * z);
  }
  const uint64_t total = s.shown_rows + (s.edit ? s.edit->inserted_rows.size() : 0);
  const uint64_t d = std::max<uint64_t>(digits(std::max<uint64_t>(total, 1)), 2);
  layout.gutter_width =
      round_px(std::max(static_cast<float>(d) * layout.char_width * 0.8333333f + 20, 40 * z));
  layout.origin_x = static_cast<float>(bounds.x());
  layout.origin_y = static_cast<float>(bounds.y());
  layout.width = static_cast<float>(bounds.width());
  layout.height = static_cast<float>(bounds.height());
}

void paint_data_grid(QPainter& qp, const QRectF& bounds, const GridPaintState& s,
                     GridLayout& layout) {
  const auto started = std::chrono::steady_clock::now();
  Painter P{qp, s, nullptr, std::nullopt, QColor()};
  const float z = s.zoom;
  const float S = round_px(10 * z);
  const float Fz = round_px(12 * z);
  layout_for(s, bounds, layout);
  const float R = layout.row_height;
  const float H = layout.header_height;
  const float G = layout.gutter_width;
  const std::vector<float>& E = layout.column_edges;
  const size_t n = E.size() - 1;
  const QString& mono = s.mono_font;
  const QFont cell_font = make_font(mono, Fz);
  const QFont italic_font = make_font(mono, Fz, QFont::Normal, true);
  const QFont small_font = make_font(mono, S);
  const QFont ui_small = make_font(QString(), S);

  P.fill(bounds, P.color(PaletteToken::BgApp));
  if (!s.outcome) {
    const QFont f = make_font(QString(), 13 * z);
    P.text(QRectF(bounds.x(), bounds.y() + bounds.height() / 2 - 10, bounds.width(), 20),
           Qt::AlignHCenter | Qt::AlignVCenter, s.placeholder, f, P.color(PaletteToken::TextDim));
  } else {
    const uint64_t inserted = s.edit ? s.edit->inserted_rows.size() : 0;
    const uint64_t T = s.shown_rows + inserted;
    const float BL = static_cast<float>(bounds.x()) + G;
    const float BT = static_cast<float>(bounds.y()) + H;
    const float VW = std::max(static_cast<float>(bounds.width()) - G - 10, 0.0f);
    const float VH = std::max(static_cast<float>(bounds.height()) - H - 10, 0.0f);
    const uint64_t r0 = static_cast<uint64_t>(std::max(0.0f, std::floor(s.scroll_y / R)));
    const uint64_t r1 = std::min<uint64_t>(
        T, static_cast<uint64_t>(std::max(0.0f, std::ceil((s.scroll_y + VH) / R))));
    size_t c0 = n, c1 = n;
    for (size_t c = 0; c < n; ++c) {
      if (E[c + 1] > s.scroll_x) {
        c0 = c;
        break;
      }
    }
    for (size_t c = 0; c < n; ++c) {
      if (E[c] >= s.scroll_x + VW) {
        c1 = c;
        break;
      }
    }
    const float sy = round_px(s.scroll_y);
    const float sx = round_px(s.scroll_x);
    auto y_of = [&](uint64_t r) { return BT + static_cast<float>(r) * R - sy; };
    auto x_of = [&](size_t c) { return BL + E[c] - sx; };
    auto w_of = [&](size_t c) { return E[c + 1] - E[c]; };
    auto outcome_row = [&](uint64_t r) -> uint64_t {
      return s.row_order ? (*s.row_order)[static_cast<size_t>(r)] : r;
    };
    const auto ranges = selection_ranges(s.selection);
    const QRectF body(BL, BT, VW, VH);

    // Body bands, staged marks and the selection.
    qp.save();
    qp.setClipRect(body);
    for (uint64_t r = r0; r < r1; ++r) {
      const QRectF band(BL, y_of(r), VW, R);
      if (r >= s.shown_rows) {
        P.fill(band, P.color(PaletteToken::EditInserted));
        continue;
      }
      const uint64_t o = outcome_row(r);
      if (s.edit && s.edit->deleted_rows.count(o)) {
        P.fill(band, P.color(PaletteToken::EditDeleted));
      } else if (r % 2 == 1) {
        P.fill(band, P.color(PaletteToken::GridZebra));
      }
      if (s.edit) {
        auto it = s.edit->changes.find(o);
        if (it != s.edit->changes.end()) {
          for (const auto& [c, v] : it->second) {
            if (c >= c0 && c < c1) {
              P.fill(QRectF(x_of(c), y_of(r), w_of(c), R), P.color(PaletteToken::EditModified));
            }
          }
        }
      }
    }
    const QColor sel =
        s.focused ? P.color(PaletteToken::Selection) : P.color(PaletteToken::Selection, 0.6f);
    for (const auto& rg : ranges) {
      const uint64_t ra = std::max(rg.row_start, r0);
      const uint64_t rb = std::min(rg.row_end + 1, r1);
      const size_t ca = std::max(rg.col_start, c0);
      const size_t cb = std::min(rg.col_end + 1, c1);
      if (ra >= rb || ca >= cb) continue;
      P.fill(QRectF(x_of(ca), y_of(ra), E[cb] - E[ca], static_cast<float>(rb - ra) * R), sel);
    }

    // Grid lines.
    const QColor line = P.color(PaletteToken::GridLine);
    const float bottom = std::min(y_of(T), BT + VH);
    for (size_t c = c0; c <= std::min(n, c1); ++c) {
      if (c == c0 && c0 != n) continue;
      P.fill(QRectF(round_px(x_of(c)) - 1, BT, 1, bottom - BT), line);
    }
    const float line_w = std::min(x_of(std::min(n, c1)) - BL, VW);
    for (uint64_t r = r0; r <= std::min(r1, T); ++r) {
      P.fill(QRectF(BL, round_px(y_of(r)) - 1, line_w, 1), line);
    }

    // Cells, under one read lock.
    {
      core::OutcomeReadLock lock(*s.outcome);
      const auto& stores = lock.stores();
      const auto& columns = lock.columns();
      const float cw = layout.char_width > 0 ? layout.char_width : 7.2f;
      const QColor c_text = P.color(PaletteToken::Text);
      const QColor c_dim = P.color(PaletteToken::TextDim);
      const QColor c_null = P.color(PaletteToken::CellNull);
      const QColor c_num = P.color(PaletteToken::CellNumber);
      const QColor c_danger = P.color(PaletteToken::Danger);
      const QColor c_func = P.color(PaletteToken::SqlFunction);
      const QColor c_accent = P.color(PaletteToken::Accent);
      for (size_t c = c0; c < c1; ++c) {
        const core::ColumnKind kind = columns[c].kind;
        const bool json = kind == core::ColumnKind::Json;
        const bool numeric = core::column_kind_is_numeric(kind);
        const bool link = c < s.link_columns.size() && s.link_columns[c];
        const bool boolean = c < s.bool_columns.size() && s.bool_columns[c];
        const float e = (json ? 20 * z : 0) + (link ? 16 : 0);
        const double m_raw = std::floor(std::max(w_of(c) - 16 - e, cw) / cw);
        const size_t m = static_cast<size_t>(std::clamp(m_raw, 1.0, 400.0));
        const float x = x_of(c);
        const float w = w_of(c);
        const float left = std::max(x, BL);
        const float right = std::min(x + w - 1, BL + VW);
        if (right <= left) continue;
        qp.save();
        qp.setClipRect(QRectF(left, BT, right - left, VH), Qt::IntersectClip);
        for (uint64_t r = r0; r < r1; ++r) {
          if (s.editing_cell && s.editing_cell->first == r && s.editing_cell->second == c) continue;
          enum { Null, Default, Text } what = Null;
          std::string owned;
          std::string_view bytes;
          bool deleted = false;
          if (r >= s.shown_rows) {
            const auto& row = s.edit->inserted_rows[static_cast<size_t>(r - s.shown_rows)];
            if (c < row.size()) {
              if (row[c].kind == CellEdit::Kind::Default) what = Default;
              if (row[c].kind == CellEdit::Kind::Text) {
                what = Text;
                bytes = row[c].text;
              }
            }
          } else {
            const uint64_t o = outcome_row(r);
            bool staged = false;
            if (s.edit) {
              deleted = s.edit->deleted_rows.count(o) > 0;
              auto it = s.edit->changes.find(o);
              if (it != s.edit->changes.end()) {
                auto jt = it->second.find(c);
                if (jt != it->second.end()) {
                  staged = true;
                  if (jt->second) {
                    what = Text;
                    bytes = *jt->second;
                  }
                }
              }
            }
            if (!staged && c < stores.size()) {
              if (auto cell = stores[c].cell(o)) {
                what = Text;
                bytes = *cell;
              }
            }
          }
          const float y = y_of(r);
          float tx = x + 8;
          QString shown;
          const QFont* font = &cell_font;
          QColor col = c_text;
          bool right_align = false;
          if (what == Null) {
            shown = QStringLiteral("NULL");
            font = &italic_font;
            col = c_null;
          } else if (what == Default) {
            shown = QStringLiteral("DEFAULT");
            font = &italic_font;
            col = c_dim;
          } else if (bytes.empty()) {
            shown = QStringLiteral("''");
            col = c_dim;
          } else {
            owned = cell_display_text(bytes, kind, m);
            shown = QString::fromUtf8(owned.data(), static_cast<qsizetype>(owned.size()));
            if (numeric) {
              col = c_num;
              right_align = true;
            }
          }
          if (json && what == Text) {
            const float bw = round_px(18 * z), bh = round_px(14 * z);
            const QRectF badge(x + 8, y + (R - bh) / 2, bw, bh);
            QPainterPath path;
            path.addRoundedRect(badge, 3, 3);
            qp.fillPath(path, P.color(PaletteToken::SqlFunction, 0.18f));
            P.text(QRectF(badge.x(), y, bw, R), Qt::AlignHCenter | Qt::AlignVCenter,
                   QStringLiteral("{}"), small_font, c_func);
            tx = x + 8 + bw + 6;
          }
          if (boolean && what == Text) {
            const float B = round_px(13 * z);
            const QRectF box(x + 8, y + (R - B) / 2, B, B);
            const bool off = shown == QStringLiteral("0") || shown == QStringLiteral("''");
            QPainterPath path;
            path.addRoundedRect(box, 3, 3);
            if (off) {
              qp.setPen(QPen(P.color(PaletteToken::BorderStrong), 1));
              P.forget();
              qp.setBrush(Qt::NoBrush);
              qp.drawPath(path);
            } else {
              qp.fillPath(path, c_accent);
              P.text(box, Qt::AlignCenter, QStringLiteral("\u2713"), ui_small, Qt::white);
            }
            tx += B + 6;
          }
          const int valign = Qt::AlignVCenter;
          if (right_align) {
            P.text(QRectF(tx, y, std::max(0.0f, x + w - 8 - e - tx), R), Qt::AlignRight | valign,
                   shown, *font, col);
          } else {
            P.text(QRectF(tx, y, std::max(0.0f, x + w - tx), R), Qt::AlignLeft | valign, shown,
                   *font, col);
          }
          if (deleted) {
            P.fill(QRectF(x + 8, y + R / 2, std::max(0.0f, w - 16), 1), c_danger);
          }
          if (link && what == Text) {
            const QFontMetricsF fm(cell_font);
            const float mw = static_cast<float>(fm.horizontalAdvance(QStringLiteral("\u2192")));
            const float mx = x + w - 8 - mw + 2;
            const bool hovered =
                s.hover_link && s.hover_link->first == r && s.hover_link->second == c;
            if (hovered) {
              QPainterPath path;
              path.addRoundedRect(QRectF(mx - 3, y + 4, mw + 6, R - 8), 4, 4);
              qp.fillPath(path, P.color(PaletteToken::Accent, 0.15f));
            }
            P.text(QRectF(mx, y, mw + 4, R), Qt::AlignLeft | valign, QStringLiteral("\u2192"),
                   cell_font, hovered ? c_accent : c_dim);
          }
        }
        qp.restore();
        P.forget();
      }
    }

    // Cursor.
    if (s.selection.has_cursor) {
      const uint64_t r = s.selection.cursor_row;
      const size_t c = s.selection.cursor_col;
      if (r >= r0 && r < r1 && c >= c0 && c < c1) {
        QPen pen(s.focused ? P.color(PaletteToken::SelectionBorder)
                           : P.color(PaletteToken::BorderStrong),
                 1.5);
        qp.setPen(pen);
        P.forget();
        qp.setBrush(Qt::NoBrush);
        qp.drawRect(QRectF(x_of(c) - 1, y_of(r) - 1, w_of(c) + 1, R + 1));
      }
    }
    qp.restore();
    P.forget();

    // Header.
    P.fill(QRectF(bounds.x(), bounds.y(), bounds.width(), H), P.color(PaletteToken::GridHeader));
    qp.save();
    qp.setClipRect(QRectF(BL, bounds.y(), bounds.right() - BL, H));
    const QFont header_font = make_font(QString(), 12 * z, QFont::DemiBold);
    const auto& columns = s.outcome->columns;
    for (size_t c = c0; c < c1; ++c) {
      const float x = x_of(c), w = w_of(c);
      bool spanned = false;
      for (const auto& rg : ranges) spanned |= c >= rg.col_start && c <= rg.col_end;
      if (spanned) {
        P.fill(QRectF(x, bounds.y(), w, H), P.color(PaletteToken::Selection, 0.35f));
      }
      qp.save();
      qp.setClipRect(QRectF(x, bounds.y(), std::max(0.0f, w - 1), H), Qt::IntersectClip);
      float L = x + w - 8;
      const QFontMetricsF sm(small_font);
      for (size_t k = 0; k < s.sort_marks.size(); ++k) {
        if (s.sort_marks[k].column != c) continue;
        QString mark =
            s.sort_marks[k].ascending ? QStringLiteral("\u25B2") : QStringLiteral("\u25BC");
        if (s.sort_marks.size() > 1) mark += QString::number(k + 1);
        const float mw = static_cast<float>(sm.horizontalAdvance(mark));
        P.text(QRectF(L - mw, bounds.y(), mw + 1, H), Qt::AlignLeft | Qt::AlignVCenter, mark,
               small_font, P.color(PaletteToken::Accent));
        L -= mw + 4;
        break;
      }
      const QString type = QString::fromStdString(columns[c].type_name);
      if (!type.isEmpty()) {
        const float tw = static_cast<float>(sm.horizontalAdvance(type));
        if (w > tw + 40) {
          P.text(QRectF(L - tw, bounds.y(), tw + 1, H), Qt::AlignLeft | Qt::AlignVCenter, type,
                 small_font, P.color(PaletteToken::TextDim));
        }
      }
      P.text(QRectF(x + 8, bounds.y(), 4000, H), Qt::AlignLeft | Qt::AlignVCenter,
             QString::fromStdString(columns[c].name), header_font,
             columns[c].primary_key ? P.color(PaletteToken::Warning) : P.color(PaletteToken::Text));
      qp.restore();
      P.forget();
      P.fill(QRectF(x + w - 1, bounds.y() + 6, 1, H - 12), P.color(PaletteToken::Border));
    }
    qp.restore();
    P.forget();
    P.fill(QRectF(bounds.x(), BT - 1, bounds.width(), 1), P.color(PaletteToken::BorderStrong));

    // Gutter.
    P.fill(QRectF(bounds.x(), BT, G, bounds.height() - H), P.color(PaletteToken::BgPanel));
    qp.save();
    qp.setClipRect(QRectF(bounds.x(), BT, G, bounds.height() - H));
    for (uint64_t r = r0; r < r1; ++r) {
      bool spanned = false;
      for (const auto& rg : ranges) spanned |= r >= rg.row_start && r <= rg.row_end;
      if (spanned) {
        P.fill(QRectF(bounds.x(), y_of(r), G, R), P.color(PaletteToken::Selection, 0.5f));
      }
      QString label;
      QColor col;
      if (r >= s.shown_rows) {
        label = QStringLiteral("+");
        col = P.color(PaletteToken::Success);
      } else {
        const uint64_t o = outcome_row(r);
        if (s.edit && s.edit->deleted_rows.count(o)) {
          label = QStringLiteral("\u2212");
          col = P.color(PaletteToken::Danger);
        } else {
          label = QString::number(r + 1);
          col = s.edit && s.edit->changes.count(o) ? P.color(PaletteToken::Warning)
                : spanned                          ? P.color(PaletteToken::Text)
                                                   : P.color(PaletteToken::TextDim);
        }
      }
      P.text(QRectF(bounds.x(), y_of(r), BL - 8 - bounds.x(), R), Qt::AlignRight | Qt::AlignVCenter,
             label, small_font, col);
    }
    qp.restore();
    P.forget();
    P.fill(QRectF(BL - 1, bounds.y(), 1, bounds.height()), P.color(PaletteToken::Border));
    P.fill(QRectF(bounds.x(), bounds.y(), G - 1, H - 1), P.color(PaletteToken::GridHeader));

    // Empty result.
    if (T == 0 && s.outcome->finished()) {
      P.text(QRectF(BL + 16, BT + 12, 4000, 20), Qt::AlignLeft | Qt::AlignVCenter,
             n == 0 ? QStringLiteral("No rows") : QStringLiteral("0 rows"),
             make_font(QString(), 12 * z), P.color(PaletteToken::TextDim));
    }

    // Scrollbar thumbs.
    const QColor thumb = P.color(PaletteToken::TextDim, s.dragging ? 0.75f : 0.45f);
    qp.setPen(Qt::NoPen);
    P.forget();
    qp.setBrush(thumb);
    const float C = static_cast<float>(T) * R;
    if (C > VH) {
      float t = VH, o = 0;
      if (VH > 0) {
        t = std::min(VH, std::max(VH * VH / C, 28.0f));
        o = s.scroll_y / (C - VH) * (VH - t);
      }
      qp.drawRoundedRect(
          QRectF(bounds.x() + bounds.width() - 10 + 2, BT + o + 2, 6, std::max(0.0f, t - 4)), 3, 3);
    }
    const float W = E[n];
    if (W > VW) {
      float t = VW, o = 0;
      if (VW > 0) {
        t = std::min(VW, std::max(VW * VW / W, 28.0f));
        o = s.scroll_x / (W - VW) * (VW - t);
      }
      qp.drawRoundedRect(
          QRectF(BL + o + 2, bounds.y() + bounds.height() - 10 + 2, std::max(0.0f, t - 4), 6), 3,
          3);
    }
  }

  if (dev_profile_enabled()) {
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
            .count();
    if (auto line = record_paint(paint_stats(), ms)) {
      std::fputs(line->c_str(), stderr);
      std::fflush(stderr);
    }
  }
}

// The one process-wide switch, shared with the frame bookkeeping.
bool dev_profile_enabled() { return core::dev_profile_enabled(); }

PaintStats& paint_stats() {
  thread_local PaintStats stats;
  return stats;
}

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
