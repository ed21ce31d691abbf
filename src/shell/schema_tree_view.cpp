/*
 * Draws the flat list of tree entries in a scroll area and turns mouse input into callbacks,
 * without a widget per row. All rows have the same height and the scroll bar counts rows, not
 * pixels, so painting, hit testing and tooltips all work from first_row and kRowHeight.
 * set_entries brings in a new list; it and each scroll then recompute the hovered row, refresh the
 * accessible name and repaint. Clicks change nothing here: they go to the on_toggle, on_press and
 * on_menu handlers, whose owner answers with a new list. A small spinner widget that animates only
 * while shown is here too.
 */
#include "src/shell/schema_tree_view.h"

#include <QCursor>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QToolTip>
#include <chrono>

#include "src/kit/icons.h"
#include "src/kit/theme.h"
#include "src/theme/ui.h"

namespace quarn::app {

namespace {

using core::session::ObjectKind;
using theme::PaletteToken;

QColor color(PaletteToken t) { return theme::ui_global().qcolor(t); }

struct KindMark {
  const char* icon;
  PaletteToken color;
};

// Picks the icon and the palette colour of an object kind. The colour is returned as a token and
// resolved when painting; the last return serves values outside the listed kinds.
KindMark kind_mark(ObjectKind kind) {
  switch (kind) {
    case ObjectKind::Table:
      return {"icons/table.svg", PaletteToken::Accent};
    case ObjectKind::View:
      return {"icons/eye.svg", PaletteToken::SqlKeyword};
    case ObjectKind::Procedure:
      return {"icons/square-terminal.svg", PaletteToken::SqlNumber};
    case ObjectKind::Function:
      return {"icons/square-function.svg", PaletteToken::SqlFunction};
    case ObjectKind::Trigger:
      return {"icons/zap.svg", PaletteToken::Warning};
    case ObjectKind::Event:
      return {"icons/clock.svg", PaletteToken::Success};
  }
  return {"icons/table.svg", PaletteToken::Accent};
}

// Passes the length explicitly, because a string_view need not end in a null character.
QString q(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

void draw_icon(QPainter& p, const QString& asset, const QColor& c, double x, double y, double px) {
  p.drawPixmap(QPointF(x, y), kit::icon_pixmap(asset, c, px, p.device()->devicePixelRatioF()));
}

// Draws `text` from `x` up to `right`, cut with an ellipsis when too long;
// returns nothing.
void draw_text(QPainter& p, const QString& text, const QFont& font, const QColor& c, double x,
               double right, const QRectF& row, Qt::Alignment align = Qt::AlignLeft) {
  if (right <= x) return;
  p.setFont(font);
  p.setPen(c);
  const QString shown = QFontMetricsF(font).elidedText(text, Qt::ElideRight, right - x);
  p.drawText(QRectF(x, row.top(), right - x, row.height()), align | Qt::AlignVCenter, shown);
}

double text_width(const QFont& font, const QString& text) {
  return QFontMetricsF(font).horizontalAdvance(text);
}

}  // namespace

// Sets up scrolling by whole rows and takes no keyboard focus.
SchemaTreeView::SchemaTreeView(QWidget* parent) : QAbstractScrollArea(parent) {
  setObjectName("tree");
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // Without tracking, move events would arrive only while a button is held, and rows would not
  // light up under the pointer.
  viewport()->setMouseTracking(true);
  viewport()->setAutoFillBackground(false);
  verticalScrollBar()->setSingleStep(1);
  setFocusPolicy(Qt::NoFocus);
}

void SchemaTreeView::set_entries(TreeEntriesPtr entries, std::optional<std::string> selected) {
  // Compared before the moves below overwrite the old values. The lists are compared by pointer,
  // which is enough because TreeCache hands back the same list when nothing changed.
  const bool same = entries == entries_ && selected == selected_;
  entries_ = std::move(entries);
  selected_ = std::move(selected);
  if (same) return;
  // Runs after the new list is in place, since the range depends on its length, and before
  // rehover, since a shorter range can move the first row.
  sync_scroll_range();
  rehover();
  refresh_probe_text();
  viewport()->update();
}

size_t SchemaTreeView::first_row() const {
  return static_cast<size_t>(std::max(0, verticalScrollBar()->value()));
}

// The range ends where the last full page starts: with 25 entries and room for 10 whole rows it is
// 0 to 15. When everything fits, the range is 0 to 0. At least one row counts as visible, so a
// very low viewport still has a page step.
void SchemaTreeView::sync_scroll_range() {
  const int visible = std::max(1, viewport()->height() / kRowHeight);
  const int count = static_cast<int>(row_count());
  QScrollBar* bar = verticalScrollBar();
  bar->setPageStep(visible);
  bar->setRange(0, std::max(0, count - visible));
}

std::optional<size_t> SchemaTreeView::row_at(int y) const {
  // Must come before the division, which rounds towards zero and would turn a small negative y
  // into the first row.
  if (y < 0) return std::nullopt;
  const size_t i = first_row() + static_cast<size_t>(y / kRowHeight);
  if (i >= row_count()) return std::nullopt;
  return i;
}

// Describes the visible part of the list as one line joined by "|": the entry count, the empty
// text if there is one, then each row as its id, text and number or detail, plus its states. A
// closed section of five tables at position 0 reads "g0:Tables:5:collapsed".
QString SchemaTreeView::shown_rows_text() const {
  QStringList parts;
  parts << QString("n=%1").arg(row_count());
  if (!entries_) return parts.join('|');
  const TreeSource* src = entries_->source.get();
  const size_t first = first_row();
  // The height is divided rounding up, so a row cut off at the bottom is included, as it is when
  // painting.
  const size_t end =
      std::min(row_count(), first + static_cast<size_t>(std::max(
                                        0, (viewport()->height() + kRowHeight - 1) / kRowHeight)));
  if (const QString empty = empty_text(); !empty.isEmpty()) parts << "empty:" + empty;
  for (size_t i = first; i < end; ++i) {
    const TreeEntry& e = entries_->entries[i];
    QString row = q(entry_id(e, i)) + ':';
    if (const auto* s = std::get_if<SchemaHeader>(&e)) {
      row += q(s->label) + ':' + QString::number(s->total);
      if (s->collapsed) row += ":collapsed";
      if (s->is_default) row += ":default";
    } else if (const auto* g = std::get_if<SectionHeader>(&e)) {
      row += q(g->title) + ':' + QString::number(g->count);
      if (g->collapsed) row += ":collapsed";
    } else if (const auto* r = std::get_if<ObjectRow>(&e)) {
      row += q(r->label) + ':' + q(object_secondary(*src, *r));
      if (selected_ && *selected_ == r->name) row += ":selected";
    }
    parts << row;
  }
  return parts.join('|');
}

// Gives a text only for a source that produced no entries. Without a source it stays empty, so a
// missing object list is not reported as an empty database.
QString SchemaTreeView::empty_text() const {
  if (!entries_ || !entries_->source || !entries_->entries.empty()) return QString();
  if (entries_->filter.empty()) return "No objects in this database";
  return QString("No objects match “%1”").arg(q(entries_->filter));
}

// Must follow each change of the list, the selection, the scroll position or the size, or the
// accessible name would describe rows no longer shown.
void SchemaTreeView::refresh_probe_text() { setAccessibleName(shown_rows_text()); }

// Paints from the first visible row until one would start below the viewport, so the cost depends
// on the height and not on the length of the list. In each row the right-hand text is measured
// first, and the name is cut to the space left of it.
void SchemaTreeView::paintEvent(QPaintEvent*) {
  QPainter p(viewport());
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  // Reset before the early returns, so it reads 0 when no rows are painted.
  painted_rows_ = 0;
  if (!entries_) return;
  const TreeSource* src = entries_->source.get();
  const double w = viewport()->width();
  const size_t first = first_row();
  const QFont schema_font = kit::ui_font(12, 600);
  const QFont section_font = kit::ui_font(11.5, 600);
  const QFont object_font = kit::ui_font(12.5);
  const QFont small_font = kit::ui_font(11);
  const QColor dim = color(PaletteToken::TextDim);
  if (const QString empty = empty_text(); !empty.isEmpty()) {
    p.setFont(kit::ui_font(12));
    p.setPen(color(PaletteToken::TextMuted));
    p.drawText(QRectF(12, 12, w - 24, viewport()->height() - 24),
               Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, empty);
    return;
  }
  for (size_t i = first; i < row_count(); ++i) {
    const double y = static_cast<double>(i - first) * kRowHeight;
    if (y >= viewport()->height()) break;
    ++painted_rows_;
    const QRectF row(0, y, w, kRowHeight);
    const TreeEntry& e = entries_->entries[i];
    const bool hovered = hovered_ == i;
    const double icon_y = y + (kRowHeight - 13) / 2.0;
    const double chevron_y = y + (kRowHeight - 12) / 2.0;
    if (const auto* s = std::get_if<SchemaHeader>(&e)) {
      if (hovered) p.fillRect(row, color(PaletteToken::BgHover));
      double x = 8;
      draw_icon(p, s->collapsed ? "icons/chevron-right.svg" : "icons/chevron-down.svg", dim, x,
                chevron_y, 12);
      x += 12 + 5;
      draw_icon(p, "icons/layers.svg",
                color(s->is_default ? PaletteToken::Accent : PaletteToken::TextMuted), x, icon_y,
                13);
      x += 13 + 5;
      const QString count = QString::number(s->total);
      const double right = w - 8 - text_width(small_font, count);
      draw_text(p, count, small_font, dim, right, w - 8, row);
      draw_text(p, q(s->label), schema_font, color(PaletteToken::Text), x, right - 5, row);
    } else if (const auto* g = std::get_if<SectionHeader>(&e)) {
      if (hovered) p.fillRect(row, color(PaletteToken::BgHover));
      // The chevron starts at 8, or at 22 inside a schema group; 12 for the icon and 4 of gap put
      // the title at 24 or 38.
      double x = 8 + (g->indented ? 14 : 0);
      draw_icon(p, g->collapsed ? "icons/chevron-right.svg" : "icons/chevron-down.svg", dim, x,
                chevron_y, 12);
      x += 12 + 4;
      const QString count = QString::number(g->count);
      const double right = w - 8 - text_width(small_font, count);
      draw_text(p, count, small_font, dim, right, w - 8, row);
      draw_text(p, q(g->title), section_font, color(PaletteToken::TextMuted), x, right - 4, row);
    } else if (const auto* r = std::get_if<ObjectRow>(&e)) {
      // Compares the full name, not the label, which may be only part of it. The selection colour
      // wins over the hover colour.
      if (selected_ && *selected_ == r->name) {
        p.fillRect(row, color(PaletteToken::BgActive));
      } else if (hovered) {
        p.fillRect(row, color(PaletteToken::BgHover));
      }
      // Depth 1 puts the icon at 22 and depth 2 at 36; the name follows 20 further on, after a 13
      // wide icon and a gap of 7.
      double x = 8 + 14.0 * r->depth;
      const KindMark mark = kind_mark(r->kind);
      draw_icon(p, mark.icon, color(mark.color), x, icon_y, 13);
      x += 13 + 7;
      const QString detail = q(object_secondary(*src, *r));
      double right = w - 10;
      // Without a detail the name may run up to the right margin; otherwise it ends 7 before the
      // detail.
      if (!detail.isEmpty()) {
        const double dw = text_width(small_font, detail);
        draw_text(p, detail, small_font, dim, right - dw, right, row);
        right -= dw + 7;
      }
      draw_text(p, q(r->label), object_font, color(PaletteToken::Text), x, right, row);
    }
  }
}

// A new height changes how many rows fit, so the scroll range is computed again before the visible
// rows are described.
void SchemaTreeView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  sync_scroll_range();
  refresh_probe_text();
}

// Replaces the base class's handling: nothing is shifted by pixels. The rows are found from the
// new scroll value and the viewport is repainted whole.
void SchemaTreeView::scrollContentsBy(int, int) {
  rehover();
  refresh_probe_text();
  viewport()->update();
}

// Shared by both press events. The left button toggles a header or presses an object, the right
// one opens the menu of an object only, and a handler that isn't set is skipped. `twice` matters
// just for objects; on a header both presses of a double click toggle, so it ends as it began.
void SchemaTreeView::press(QMouseEvent* event, bool twice) {
  const auto at = row_at(static_cast<int>(event->position().y()));
  if (!at || !entries_) return;
  // The handlers redraw the sidebar, which replaces the list; this one stays
  // alive until they return.
  const TreeEntriesPtr keep = entries_;
  const TreeEntry& e = keep->entries[*at];
  if (event->button() == Qt::LeftButton) {
    if (const auto* s = std::get_if<SchemaHeader>(&e)) {
      if (on_toggle) on_toggle(s->key);
    } else if (const auto* g = std::get_if<SectionHeader>(&e)) {
      if (on_toggle) on_toggle(g->key);
    } else if (const auto* r = std::get_if<ObjectRow>(&e)) {
      // The name is copied into a string of its own, because the row holds only a view into the
      // list's source.
      if (on_press) on_press(std::string(r->name), r->kind, twice);
    }
  } else if (event->button() == Qt::RightButton) {
    if (const auto* r = std::get_if<ObjectRow>(&e)) {
      if (on_menu) on_menu(std::string(r->name), r->kind, event->globalPosition().toPoint());
    }
  }
}

void SchemaTreeView::mousePressEvent(QMouseEvent* event) { press(event, false); }

// The second press of a double click is a press whose click count is 2.
void SchemaTreeView::mouseDoubleClickEvent(QMouseEvent* event) { press(event, true); }

void SchemaTreeView::set_hovered(std::optional<size_t> row) {
  // Moves within one row end here, without a repaint. The value is a position, not an object, so
  // callers that change the rows must request their own repaint even if the position stays the
  // same.
  if (row == hovered_) return;
  hovered_ = row;
  viewport()->setCursor(row ? Qt::PointingHandCursor : Qt::ArrowCursor);
  viewport()->update();
}

// The row under the pointer after the rows moved beneath it.
void SchemaTreeView::rehover() {
  const QPoint at = viewport()->mapFromGlobal(QCursor::pos());
  // Asks for the real pointer position, since no mouse event comes when rows move under a resting
  // pointer. Outside the viewport no row is hovered.
  set_hovered(viewport()->underMouse() && viewport()->rect().contains(at) ? row_at(at.y())
                                                                          : std::nullopt);
}

void SchemaTreeView::mouseMoveEvent(QMouseEvent* event) {
  set_hovered(row_at(static_cast<int>(event->position().y())));
}

void SchemaTreeView::leaveEvent(QEvent* event) {
  set_hovered(std::nullopt);
  QAbstractScrollArea::leaveEvent(event);
}

// Handles tooltips for the whole viewport, since rows are not widgets. The text is looked up at
// the moment of the request: schema headers and objects have one, section headers don't.
bool SchemaTreeView::viewportEvent(QEvent* event) {
  if (event->type() == QEvent::Leave) set_hovered(std::nullopt);
  if (event->type() == QEvent::ToolTip && entries_) {
    auto* help = static_cast<QHelpEvent*>(event);
    const auto at = row_at(help->pos().y());
    QString text;
    if (at) {
      const TreeEntry& e = entries_->entries[*at];
      if (const auto* s = std::get_if<SchemaHeader>(&e)) text = q(schema_tooltip(*s));
      if (const auto* r = std::get_if<ObjectRow>(&e)) {
        text = q(object_tooltip(*entries_->source, *r));
      }
    }
    // Also covers a pointer below the last row, where no text was set; the other branch can
    // therefore use the row position without another check.
    if (text.isEmpty()) {
      QToolTip::hideText();
    } else {
      // The row's rectangle keeps the tip while the pointer stays on it.
      const QRect rect(0, static_cast<int>((*at - first_row()) * kRowHeight), viewport()->width(),
                       kRowHeight);
      QToolTip::showText(help->globalPos(), text, viewport(), rect);
    }
    return true;
  }
  return QAbstractScrollArea::viewportEvent(event);
}

// The timer only asks for repaints, about every 16 ms; the angle comes from the clock in
// paintEvent.
TreeSpinner::TreeSpinner(QWidget* parent) : QWidget(parent) {
  setObjectName("tree-spinner");
  setFixedHeight(40);
  timer_.setInterval(16);
  connect(&timer_, &QTimer::timeout, this, [this] { update(); });
}

void TreeSpinner::paintEvent(QPaintEvent*) {
  using namespace std::chrono;
  // Taking the angle from a steady clock keeps the speed even when ticks are late or dropped: 200
  // ms into a turn is always 90 degrees.
  const auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  // One turn per 0.8 s.
  const double turn = static_cast<double>(ms % 800) / 800.0 * 360.0;
  QPainter p(this);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  const QPointF centre(width() / 2.0, 20 + 10);
  // The origin moves to the icon's centre before the rotation, and the 20 wide icon is drawn from
  // -10, so it turns in place. The centre at 30 puts it in the lower half of the 40 high widget.
  p.translate(centre);
  p.rotate(turn);
  p.drawPixmap(QPointF(-10, -10), kit::icon_pixmap("icons/loader.svg", color(PaletteToken::Accent),
                                                   20, devicePixelRatioF()));
}

void TreeSpinner::showEvent(QShowEvent* event) {
  // Started on show and stopped on hide, so a hidden spinner causes no repaints.
  timer_.start();
  QWidget::showEvent(event);
}

void TreeSpinner::hideEvent(QHideEvent* event) {
  timer_.stop();
  QWidget::hideEvent(event);
}

}  // namespace quarn::app
