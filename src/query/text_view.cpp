/*
 * Turns a result into the lines of a text table, paints the ones on screen, and maps the mouse to
 * a selection that can be copied. The table is not stored: line_under_lock makes a line from its
 * index, for painting and for copying alike, so both see the same text. set_result and refresh
 * settle the outcome, the row order, the column layout and the line count, and the scroll range,
 * hit testing and painting build on those. Columns count UTF-8 characters, not bytes, and a column
 * past the end of a line is allowed and cut where it is used.
 */
#include "src/query/text_view.h"

#include <QApplication>
#include <QClipboard>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <cmath>

#include "core/runtime.h"
#include "core/text.h"
#include "src/theme/fonts.h"
#include "src/theme/ui.h"
#include "src/view_api/keys.h"

namespace quarn::query {

namespace ex = core::export_;
using theme::PaletteToken;

// Points compare by line first and then by column, so a drag upwards comes out in reading order:
// anchor {5, 2} and head {3, 7} give {3, 7} to {5, 2}.
std::pair<TextPoint, TextPoint> TextSelection::normalised() const {
  return anchor <= head ? std::make_pair(anchor, head) : std::make_pair(head, anchor);
}

namespace {

std::string count_line(uint64_t n) {
  return core::format_thousands(n) + (n == 1 ? " row in set" : " rows in set");
}

// Maps a shown position to a row of the outcome: with the order {4, 0, 2}, position 1 is row 0.
// Without an order, or past its end, the position itself is the row. The result is held to the
// last row unless the outcome has none.
uint64_t row_of(const RowOrder& order, uint64_t shown_index, uint64_t rows) {
  uint64_t r = shown_index;
  if (order && shown_index < order->size()) r = (*order)[shown_index];
  if (rows > 0 && r >= rows) r = rows - 1;
  return r;
}

// The caller holds the read lock, so a loop over many lines takes it once. For two rows the lines
// are 0 rule, 1 header, 2 rule, 3 and 4 rows, 5 rule, 6 the count; this is where the "+ 5" in
// refresh comes from.
std::string line_under_lock(const ex::TextTableLayout& layout, const core::OutcomeReadLock& lock,
                            const RowOrder& order, uint64_t shown, uint64_t i) {
  if (i == 0 || i == 2 || i == shown + 3) return ex::text_table_rule(layout);
  if (i == 1) return ex::text_table_header_line(layout);
  if (i == shown + 4) return count_line(shown);
  return ex::text_table_row_line(layout, lock, row_of(order, i - 3, lock.rows()));
}

// The characters [from, to) of a UTF-8 line.
std::string char_range(const std::string& line, uint64_t from, uint64_t to) {
  // Both cuts start at the end of the line: a `from` past the end gives an empty string, a `to`
  // past it gives the rest.
  size_t begin = line.size();
  size_t end = line.size();
  uint64_t c = 0;
  for (size_t i = 0; i <= line.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character and are not counted, so a cut never splits
    // one. In "éa" the character 1 starts at byte 2. The loop runs one step past the last byte so
    // that a `to` equal to the character count is found too.
    if (i < line.size() && (static_cast<unsigned char>(line[i]) & 0xC0) == 0x80) continue;
    if (c == from && begin == line.size()) begin = i;
    if (c == to) {
      end = i;
      break;
    }
    ++c;
  }
  if (begin > end) return {};
  return line.substr(begin, end - begin);
}

uint64_t char_count(const std::string& s) {
  uint64_t n = 0;
  for (unsigned char ch : s) n += (ch & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

}  // namespace

std::string text_result_line(const ex::TextTableLayout& layout, const core::Outcome& outcome,
                             const RowOrder& order, uint64_t shown, uint64_t i) {
  core::OutcomeReadLock lock(outcome);
  return line_under_lock(layout, lock, order, shown, i);
}

std::string selection_text(const ex::TextTableLayout& layout, const core::Outcome& outcome,
                           const RowOrder& order, uint64_t shown, const TextSelection& selection) {
  const auto [start, end] = selection.normalised();
  const uint64_t last_line = shown + 4;
  std::string out;
  core::OutcomeReadLock lock(outcome);
  for (uint64_t i = start.line; i <= std::min(end.line, last_line); ++i) {
    const std::string line = line_under_lock(layout, lock, order, shown, i);
    const uint64_t from = i == start.line ? start.column : 0;
    const uint64_t to =
        i == end.line ? std::min<uint64_t>(end.column, char_count(line)) : char_count(line);
    if (i != start.line) out += '\n';
    // A selection may lie wholly right of the text. On a line of 10 characters, columns 15 to 20
    // give from 15 and to 10; raising `to` to 15 makes the piece empty.
    out += char_range(line, from, std::max(from, to));
  }
  return out;
}

TextResultView::TextResultView(QWidget* parent) : QAbstractScrollArea(parent) {
  setObjectName("text-result");
  setFrameShape(QFrame::NoFrame);
  setFocusPolicy(Qt::StrongFocus);
  viewport()->setCursor(Qt::IBeamCursor);
  keys::set_key_context(this, keys::kTextResult);
  keys::on_action(this, Action::TextCopy, [this] { copy_selection(); });
  keys::on_action(this, Action::TextSelectAll, [this] { select_all(); });
}

QFont TextResultView::font() const { return result_mono_font(); }

QFont result_mono_font() {
  const float zoom = theme::ui_installed() ? theme::ui_global().zoom : 1.0f;
  return theme::mono_font(12 * zoom);
}

// A new outcome drops the layout, the selection and the scroll position, which belong to the old
// table. The order is replaced in both cases, so a kept selection stays at its lines even when
// other rows now stand there.
void TextResultView::set_result(core::OutcomePtr outcome, RowOrder order) {
  if (outcome != outcome_) {
    outcome_ = std::move(outcome);
    layout_.reset();
    layout_rows_ = 0;
    selection_.reset();
    horizontalScrollBar()->setValue(0);
    verticalScrollBar()->setValue(0);
  }
  order_ = std::move(order);
  refresh();
}

void TextResultView::refresh() {
  if (!outcome_) {
    lines_ = 0;
    viewport()->update();
    return;
  }
  const uint64_t rows = core::outcome_row_count(*outcome_);
  // The layout is made again while rows arrive, until it was made from at least 1000: one made at
  // 300 rows is redone at 800 and at 1500, then kept, so the columns stop shifting.
  if (!layout_ || (layout_rows_ < 1000 && layout_rows_ < rows)) {
    layout_ = ex::text_table_layout(*outcome_, 1000);
    layout_rows_ = rows;
  }
  shown_ = order_ ? order_->size() : rows;
  lines_ = shown_ + 5;
  update_scroll_range();
  viewport()->update();
}

std::string TextResultView::line(uint64_t i) const {
  if (!outcome_ || !layout_ || i >= lines_) return {};
  return text_result_line(*layout_, *outcome_, order_, shown_, i);
}

void TextResultView::set_selection(std::optional<TextSelection> s) {
  selection_ = s;
  viewport()->update();
}

void TextResultView::select_all() {
  // INT64_MAX stands for the end of the line, whatever its length; selection_text and paintEvent
  // cut it to the characters there are.
  set_selection(TextSelection{{0, 0}, {lines_ == 0 ? 0 : lines_ - 1, INT64_MAX}});
}

void TextResultView::copy_selection() {
  // A click alone selects nothing: it leaves the clipboard as it was.
  if (!selection_ || !outcome_ || !layout_ || selection_->anchor == selection_->head) return;
  const auto [start, end] = selection_->normalised();
  const uint64_t rows = end.line - start.line + 1;
  if (rows <= kCopyOnUiThreadRows) {
    const QString text =
        QString::fromStdString(selection_text(*layout_, *outcome_, order_, shown_, *selection_));
    QApplication::clipboard()->setText(text);
    emit copied(text);
    return;
  }
  // Large: the same selection, built on the runtime.
  auto task =
      core::db_runtime().spawn([o = outcome_, l = *layout_, order = order_, n = shown_,
                                s = *selection_] { return selection_text(l, *o, order, n, s); });
  // The task works on what its lambda captured, not on the view's members. A failed one leaves the
  // clipboard alone and emits nothing.
  copy_task_ = kit::deliver_to(this, task, [this](const auto& done) {
    if (done.error()) return;
    const QString text = QString::fromStdString(done.get());
    QApplication::clipboard()->setText(text);
    emit copied(text);
  });
}

void TextResultView::update_scroll_range() {
  const QFontMetricsF fm(font());
  // The width must not be zero: point_at and paintEvent divide by it.
  cw_ = fm.horizontalAdvance('m') > 0 ? fm.horizontalAdvance('m') : 7.2;
  const float zoom = theme::ui_installed() ? theme::ui_global().zoom : 1.0f;
  lh_ = static_cast<int>(std::lround(18 * zoom));
  const uint64_t width_chars = layout_ ? char_count(ex::text_table_rule(*layout_)) : 0;
  // The 24 is the 12 pixel margin on both sides, and the 16 below is 8 above and 8 under the text.
  // point_at and paintEvent use the same 12 and 8.
  const int max_x = std::max(0, static_cast<int>(cw_ * width_chars) + 24 - viewport()->width());
  const int64_t total_h = static_cast<int64_t>(lh_) * static_cast<int64_t>(lines_) + 16;
  const int max_y =
      static_cast<int>(std::clamp<int64_t>(total_h - viewport()->height(), 0, INT32_MAX));
  horizontalScrollBar()->setRange(0, max_x);
  verticalScrollBar()->setRange(0, max_y);
  verticalScrollBar()->setSingleStep(lh_);
  verticalScrollBar()->setPageStep(viewport()->height());
}

void TextResultView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  update_scroll_range();
}

TextPoint TextResultView::point_at(const QPoint& pos) const {
  const double x = (horizontalScrollBar()->value() + pos.x() - 12) / cw_;
  const double y = (verticalScrollBar()->value() + pos.y() - 8) / static_cast<double>(lh_);
  TextPoint p;
  p.column = static_cast<uint64_t>(std::max(0.0, std::round(x)));
  const int64_t line = static_cast<int64_t>(std::floor(y));
  p.line = static_cast<uint64_t>(
      std::clamp<int64_t>(line, 0, lines_ == 0 ? 0 : static_cast<int64_t>(lines_) - 1));
  return p;
}

void TextResultView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  setFocus();
  const TextPoint p = point_at(event->pos());
  TextPoint anchor = p;
  if ((event->modifiers() & Qt::ShiftModifier) && selection_) anchor = selection_->anchor;
  selection_ = TextSelection{anchor, p};
  dragging_ = true;
  viewport()->update();
}

void TextResultView::mouseDoubleClickEvent(QMouseEvent* event) {
  const TextPoint p = point_at(event->pos());
  selection_ = TextSelection{{p.line, 0}, {p.line, INT64_MAX}};
  // Moving on with the button still down must not cut the whole-line selection back to the
  // pointer.
  dragging_ = false;
  viewport()->update();
}

void TextResultView::mouseMoveEvent(QMouseEvent* event) {
  if (!dragging_) return;
  if (!(event->buttons() & Qt::LeftButton)) {
    dragging_ = false;
    return;
  }
  if (selection_) selection_->head = point_at(event->pos());
  if (event->pos().y() < 8) {
    verticalScrollBar()->setValue(verticalScrollBar()->value() - lh_);
  } else if (event->pos().y() > viewport()->height() - 8) {
    verticalScrollBar()->setValue(verticalScrollBar()->value() + lh_);
  }
  viewport()->update();
}

void TextResultView::mouseReleaseEvent(QMouseEvent*) { dragging_ = false; }

void TextResultView::paintEvent(QPaintEvent*) {
  QPainter p(viewport());
  auto color = [](PaletteToken t) {
    return theme::ui_installed() ? theme::ui_global().qcolor(t) : QColor(Qt::gray);
  };
  const QRect view = viewport()->rect();
  p.fillRect(view, color(PaletteToken::BgApp));
  if (!outcome_ || !layout_) return;
  p.setFont(font());
  const int sx = horizontalScrollBar()->value();
  const int sy = verticalScrollBar()->value();
  const uint64_t first = static_cast<uint64_t>(std::max(sy - 8, 0) / lh_);
  const uint64_t end = std::min<uint64_t>(
      lines_, static_cast<uint64_t>(std::ceil((sy + view.height()) / double(lh_))) + 1);
  const uint64_t first_col = static_cast<uint64_t>(sx / cw_);
  const uint64_t visible_cols = static_cast<uint64_t>(std::ceil(view.width() / cw_)) + 2;
  const double x0 = 12 - sx;
  const double y0 = 8 - sy;
  std::optional<std::pair<TextPoint, TextPoint>> sel;
  if (selection_) sel = selection_->normalised();
  core::OutcomeReadLock lock(*outcome_);
  for (uint64_t i = first; i < end; ++i) {
    const std::string line = line_under_lock(*layout_, lock, order_, shown_, i);
    const double top = y0 + static_cast<double>(i) * lh_;
    if (sel && sel->first.line <= i && i <= sel->second.line) {
      const uint64_t c = char_count(line);
      const uint64_t from = i == sel->first.line ? std::min(c, sel->first.column) : 0;
      // A line selected past its end gets one cell more, which stands for the line feed that a
      // copy contains there.
      const uint64_t to = i == sel->second.line ? std::min(c, sel->second.column) : c + 1;
      if (from < to) {
        p.fillRect(QRectF(x0 + from * cw_, top, (to - from) * cw_, lh_),
                   color(PaletteToken::Selection));
      }
    }
    PaletteToken t = PaletteToken::Text;
    // These indexes repeat the line order of line_under_lock and must change with it.
    if (i == 0 || i == 2 || i == shown_ + 3) t = PaletteToken::TextDim;
    if (i == 1) t = PaletteToken::SqlKeyword;
    if (i == shown_ + 4) t = PaletteToken::TextMuted;
    p.setPen(color(t));
    const QString part =
        QString::fromStdString(char_range(line, first_col, first_col + visible_cols));
    p.drawText(QRectF(x0 + first_col * cw_, top, visible_cols * cw_ + cw_, lh_),
               Qt::AlignLeft | Qt::AlignVCenter, part);
  }
}

}  // namespace quarn::query
