/*
 * Draws the log of a query run as a scrolling list: a header line per statement, with a message or
 * a boxed error below it where there is one. The log holds the content and RowTops holds where
 * each row starts, so painting, scrolling and hit tests look at the rows in view instead of the
 * whole run. When the log grows, refresh finds the first row whose layout is out of date and
 * relayout rebuilds the positions from there, along with the scroll range and the line for
 * statements not run. Row heights are measured in one place and drawn in another, so the pixel
 * sums of both must agree.
 */
#include "src/query/messages.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <algorithm>

#include "core/errors.h"
#include "core/history.h"
#include "core/sql/limit.h"
#include "core/text.h"
#include "src/kit/icons.h"
#include "src/query/query_logic.h"
#include "src/theme/fonts.h"
#include "src/theme/ui.h"
#include "src/view_api/keys.h"

namespace quarn::query {

using theme::PaletteToken;

namespace {

// Grey stands in while no theme is installed, so painting does not depend on the theme being set
// up first.
QColor token(PaletteToken t) {
  return theme::ui_installed() ? theme::ui_global().qcolor(t) : QColor(Qt::gray);
}

QFont mono_font(double px) { return theme::mono_font(px); }

QFont ui_font(double px) {
  QFont f;
  // Pixel sizes are whole numbers here, so the fraction is dropped: 12.5 gives 12.
  f.setPixelSize(static_cast<int>(px));
  return f;
}

constexpr int kHeader = 30;  // padding 8 + line + padding 8
constexpr int kLine = 18;

// The line below the rows that tells how many statements were not run.
class NotRunLine : public QWidget {
 public:
  explicit NotRunLine(QWidget* parent) : QWidget(parent) {
    setObjectName("messages-not-run");
    // Clicks and moves over this line go through to the viewport beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const QFont font = ui_font(12);
    p.setFont(font);
    p.setPen(token(PaletteToken::TextDim));
    const QRect box = rect().adjusted(12, 0, -12, 0);
    // The accessible name is also the text drawn, so place_not_run sets both at once.
    p.drawText(box, Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetrics(font).elidedText(accessibleName(), Qt::ElideRight, box.width()));
  }
};

}  // namespace

// paintEvent splits this hint at the dot with its two spaces on each side, so the separator must
// be the same in both places.
std::string messages_empty_hint() {
  return "Run a statement with " + keys::keystroke_label("cmd-enter") + "  ·  all with " +
         keys::keystroke_label("shift-cmd-enter");
}

// Drops the given row and those after it. The entries that stay remain right, because each sum in
// tall_ depends on earlier rows only.
void RowTops::cut(size_t row) {
  if (row >= rows_) return;
  rows_ = row;
  tall_.erase(tall_from(row), tall_.end());
}

// Rows with text get an entry in tall_, with their extra height and the sum of the extras before
// them. Rows are added in order, which keeps tall_ sorted for the binary search in tall_from.
void RowTops::push(bool text, int extra) {
  if (text) {
    const int before = tall_.empty() ? 0 : tall_.back().before + tall_.back().extra;
    tall_.push_back({rows_, extra, before});
  }
  ++rows_;
}

std::vector<RowTops::Tall>::const_iterator RowTops::tall_from(size_t row) const {
  return std::lower_bound(tall_.begin(), tall_.end(), row,
                          [](const Tall& t, size_t r) { return t.row < r; });
}

// Each row counts at the base height, plus the extras of the tall rows before it. With a base of
// 31 and one row, row 1, that is 22 taller, the tops of rows 0 to 3 are 0, 31, 84 and 115. Passing
// the row count gives the height of all the rows.
int RowTops::top(size_t i) const {
  const auto it = tall_from(i);
  const int added = it == tall_.begin() ? 0 : std::prev(it)->before + std::prev(it)->extra;
  return static_cast<int>(i) * base_ + added;
}

bool RowTops::text(size_t i) const {
  const auto it = tall_from(i);
  return it != tall_.end() && it->row == i;
}

// With tops 0, 31 and 84, a y of 83 gives row 1. A y above the first row gives 0 and one below the
// last row gives the last, so a caller must still check that the point lies in the row.
size_t RowTops::row_at(int y) const {
  // The first row that starts below y, less one.
  size_t lo = 0;
  size_t hi = rows_;
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (top(mid) <= y) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo == 0 ? 0 : lo - 1;
}

// The base height of a row is its header plus the one-pixel divider at its bottom.
MessagesPane::MessagesPane(QWidget* parent) : QAbstractScrollArea(parent), tops_(kHeader + 1) {
  setObjectName("messages");
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  viewport()->setAutoFillBackground(false);
  // Without tracking, moves arrive only while a button is held, and the cursor would not change
  // over the link.
  viewport()->setMouseTracking(true);
  not_run_ = new NotRunLine(viewport());
  not_run_->hide();
}

// The pane keeps the bare pointer and does not own the log, which must stay alive while it is set;
// null shows the empty hint. The old positions are cleared first because they describe the rows of
// another log.
void MessagesPane::set_log(const RunLog* log) {
  log_ = log;
  tops_.clear();
  relayout(0);
  viewport()->update();
}

size_t MessagesPane::row_count() const { return log_ ? log_->size() : 0; }

// Needs a log and an index below row_count(), as neither is checked here.
MessageRow MessagesPane::row(size_t i) const { return log_->row(i); }

// Must match what paintEvent draws. The width taken off is the box's margins and its 8 px of
// padding on each side. An error 36 px tall with a fix link adds 4 + 36 + 16 + 2 + 4 + 26 = 88,
// for a row of 119.
int MessagesPane::row_height(size_t i) const {
  int h = kHeader + 1;
  if (auto e = log_->error(i)) {
    const QFontMetrics fm(mono_font(12));
    const int width = std::max(80, viewport()->width() - 12 - 12 - 22 - 16);
    const QRect box =
        fm.boundingRect(QRect(0, 0, width, 100000), Qt::TextWrapAnywhere | Qt::TextExpandTabs,
                        QString::fromStdString(*e));
    h += 4 + box.height() + 16 + 2 + 4 + (error_offers_fix(*e) ? 26 : 0);
  } else if (!log_->message(i).empty()) {
    h += 4 + kLine;
  }
  return h;
}

void MessagesPane::relayout(size_t from) {
  const size_t n = row_count();
  // Rows before this one keep their stored heights, so the start must not lie past what is already
  // laid out.
  from = std::min({from, n, tops_.size()});
  tops_.cut(from);
  for (size_t i = from; i < n; ++i) {
    // A row without a message or an error is a header only.
    const bool has = log_->has_text(i);
    // Only rows with text are measured, which spares the plain ones the font work.
    tops_.push(has, has ? row_height(i) - (kHeader + 1) : 0);
  }
  shown_not_run_ = log_ && n > 0 ? log_->not_run() : 0;
  const int y = tops_.top(n) + (shown_not_run_ > 0 ? kHeader : 0);
  // Narrowing the range can move the scroll value, which calls scrollContentsBy and so
  // place_not_run; the tops and the count must already be new by then.
  verticalScrollBar()->setRange(0, std::max(0, y - viewport()->height()));
  verticalScrollBar()->setPageStep(viewport()->height());
  verticalScrollBar()->setSingleStep(kHeader);
  // Called again because a new layout can move the line without any scrolling.
  place_not_run();
}

void MessagesPane::place_not_run() {
  if (shown_not_run_ == 0) {
    not_run_->hide();
    return;
  }
  const QString text = QString::fromStdString(not_run_text(shown_not_run_));
  if (not_run_->accessibleName() != text) {
    not_run_->setAccessibleName(text);
    not_run_->update();
  }
  // The line is a child widget in viewport coordinates, so the scroll value is taken off by hand.
  const int top = tops_.top(tops_.size()) - verticalScrollBar()->value();
  not_run_->setGeometry(0, top, viewport()->width(), kHeader);
  not_run_->show();
}

void MessagesPane::scrollContentsBy(int, int) {
  place_not_run();
  viewport()->update();
}

void MessagesPane::refresh() {
  const size_t n = row_count();
  const size_t known = tops_.size();
  // Rows only change height when a message or an error arrives; only the
  // rows still running can, and they are the last ones: look from the end
  // back to the first finished row that was already counted.
  size_t from = std::min(known, n);
  for (size_t i = from; i-- > 0;) {
    if (log_->has_text(i) != tops_.text(i)) from = i;
    // The last two counted rows are looked at even when finished. With 10 known rows, the scan can
    // stop at row 7 at the earliest.
    if (log_->finished(i) && i + 2 < known) break;
  }
  const size_t not_run = n > 0 ? log_->not_run() : 0;
  if (from < n || known != n || not_run != shown_not_run_) relayout(from);
  viewport()->update();
}

// An empty rectangle means that the row has no link, and it contains no point, so callers can test
// it directly.
QRect MessagesPane::fix_link_rect(size_t i) const {
  if (i >= row_count() || !laid_out()) return {};
  if (!log_->has_error(i)) return {};
  if (auto e = log_->error(i); !e || !error_offers_fix(*e)) return {};
  // This is the y of the row's divider. For a row ending at 200 it is 199, and the link covers 173
  // to 196, around the text that paintEvent draws at 174 to 193. The two must be changed together.
  const int bottom = tops_.top(i + 1) - verticalScrollBar()->value() - 1;
  const QFontMetrics fm(ui_font(12));
  // The link sits 26 px high above the row's bottom line, after its icon.
  return QRect(12 + 22, bottom - 4 - 26 + 6 - 2, 18 + fm.horizontalAdvance("Ask AI to fix"), 24);
}

size_t MessagesPane::row_in_view(int y) const {
  return tops_.size() == 0 ? 0 : tops_.row_at(verticalScrollBar()->value() + y);
}

void MessagesPane::mousePressEvent(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  // Only the row under the pointer can hold the link it is on.
  const size_t i = row_in_view(at.y());
  if (fix_link_rect(i).contains(at)) {
    // The link's rectangle is empty without a log or for a row past its end, so log_ and i are
    // valid here.
    emit ask_fix(log_->statement(i), log_->error(i).value_or(""));
    return;
  }
  QAbstractScrollArea::mousePressEvent(event);
}

void MessagesPane::mouseMoveEvent(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  const bool over = fix_link_rect(row_in_view(at.y())).contains(at);
  viewport()->setCursor(over ? Qt::PointingHandCursor : Qt::ArrowCursor);
  QAbstractScrollArea::mouseMoveEvent(event);
}

void MessagesPane::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  // Errors wrap at the pane's width, so a new width can change row heights.
  relayout();
}

void MessagesPane::paintEvent(QPaintEvent*) {
  QPainter p(viewport());
  const QRect view = viewport()->rect();
  p.fillRect(view, token(PaletteToken::BgApp));
  const size_t n = row_count();
  if (n == 0) {
    const QRectF icon(view.center().x() - 14, view.center().y() - 26, 28, 28);
    kit::paint_icon(p, "icons/terminal.svg", token(PaletteToken::BorderStrong), icon);
    const QFont font = ui_font(12.5);
    p.setFont(font);
    p.setPen(token(PaletteToken::TextDim));
    // A pane narrower than the hint shows it on two lines, at the dot,
    // each cut at its end where even that is too wide: a centred line
    // wider than the pane loses both its ends.
    const QFontMetrics fm(font);
    const int room = std::max(0, view.width() - 24);
    const QString hint = QString::fromStdString(messages_empty_hint());
    QStringList lines = {hint};
    if (fm.horizontalAdvance(hint) > room) lines = hint.split(QStringLiteral("  ·  "));
    int y = view.center().y() + 8;
    for (const QString& line : lines) {
      p.drawText(QRect(view.left() + 12, y, room, 20), Qt::AlignCenter,
                 fm.elidedText(line, Qt::ElideRight, room));
      y += 20;
    }
    return;
  }
  // The positions read below come from tops_, so they are brought up to date first.
  if (!laid_out()) relayout();
  // Where the first "Ask AI to fix" in view is, for tools that read the
  // widget tree ("fix:<x>,<y>" of its middle in the pane).
  const int scroll = verticalScrollBar()->value();
  size_t i = row_in_view(0);
  // A row's link lies inside the row: only the rows on screen are looked at,
  // so a frame costs the same however many statements ran.
  QString fix_at;
  for (size_t k = i; k < n && fix_at.isEmpty() && tops_.top(k) - scroll <= view.height(); ++k) {
    const QRect r = fix_link_rect(k);
    if (!r.isEmpty() && r.intersects(view)) {
      const QPoint c = viewport()->mapTo(this, r.center());
      fix_at = QString("fix:%1,%2").arg(c.x()).arg(c.y());
    }
  }
  // Set only on a change, since each call tells accessibility clients of a new name.
  if (accessibleName() != fix_at) setAccessibleName(fix_at);
  for (; i < n; ++i) {
    const int top = tops_.top(i) - scroll;
    if (top > view.height()) break;
    const MessageRow r = row(i);
    const int h = tops_.height(i);
    // The icon's path stands for the row's status; a path not listed here is drawn in the success
    // colour.
    const QColor status = r.icon == "icons/circle-x.svg"        ? token(PaletteToken::Danger)
                          : r.icon == "icons/loader-circle.svg" ? token(PaletteToken::Accent)
                          : r.icon == "icons/circle-alert.svg"  ? token(PaletteToken::Warning)
                                                                : token(PaletteToken::Success);
    int x = 12;
    const int line_y = top + 8;
    kit::paint_icon(p, QString::fromStdString(r.icon), status, QRectF(x, line_y + 1, 14, 14));
    x += 14 + 8;
    p.setFont(ui_font(11));
    p.setPen(token(PaletteToken::TextDim));
    const QString number = QString::fromStdString(r.number);
    p.drawText(QRect(x, line_y, 200, 16), Qt::AlignLeft | Qt::AlignVCenter, number);
    x += QFontMetrics(ui_font(11)).horizontalAdvance(number) + 8;
    // Right side: count and duration.
    p.setFont(ui_font(11.5));
    const QFontMetrics small(ui_font(11.5));
    const QString duration = QString::fromStdString(r.duration);
    const QString count = QString::fromStdString(r.count);
    // The right side is laid out from the edge inwards, and the statement gets what is left. In a
    // 600 px view with a 40 px duration and a 60 px count, right goes from 588 to 540 to 472.
    int right = view.width() - 12;
    const int dw = small.horizontalAdvance(duration);
    p.drawText(QRect(right - dw, line_y, dw, 16), Qt::AlignRight | Qt::AlignVCenter, duration);
    right -= dw + 8;
    if (!count.isEmpty()) {
      const int cw = small.horizontalAdvance(count);
      p.setPen(token(PaletteToken::TextMuted));
      p.drawText(QRect(right - cw, line_y, cw, 16), Qt::AlignRight | Qt::AlignVCenter, count);
      right -= cw + 8;
    }
    p.setFont(mono_font(12));
    p.setPen(token(PaletteToken::Text));
    const QFontMetrics mono(mono_font(12));
    p.drawText(QRect(x, line_y, std::max(0, right - x), 16), Qt::AlignLeft | Qt::AlignVCenter,
               mono.elidedText(QString::fromStdString(r.statement), Qt::ElideRight,
                               std::max(0, right - x)));
    int y = top + kHeader;
    if (!r.error.empty()) {
      const bool fix = error_offers_fix(r.error);
      // The box height is worked back from the row's height: a row of 119 with a link leaves 54,
      // which is 36 of text and the 18 of padding and slack from row_height.
      const QRect box(12 + 22, y + 4, view.width() - 12 - 12 - 22,
                      h - kHeader - 1 - 4 - 4 - (fix ? 26 : 0));
      QColor fill = token(PaletteToken::Danger);
      fill.setAlphaF(0.1);
      QColor border = token(PaletteToken::Danger);
      border.setAlphaF(0.35);
      QPainterPath path;
      path.addRoundedRect(QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
      p.fillPath(path, fill);
      p.setPen(border);
      p.drawPath(path);
      p.setPen(token(PaletteToken::Danger));
      p.setFont(mono_font(12));
      // The font and wrap flags must be those row_height measured with, or the text would not fit
      // its box.
      p.drawText(box.adjusted(8, 8, -8, -8), Qt::TextWrapAnywhere | Qt::TextExpandTabs,
                 QString::fromStdString(r.error));
      if (fix) {
        p.setFont(ui_font(12));
        p.setPen(token(PaletteToken::Accent));
        kit::paint_icon(p, "icons/sparkles.svg", token(PaletteToken::Accent),
                        QRectF(12 + 22, box.bottom() + 9, 13, 13));
        p.drawText(QRect(12 + 22 + 18, box.bottom() + 6, 400, 20), Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("Ask AI to fix"));
      }
    } else if (!r.message.empty()) {
      p.setFont(ui_font(11.5));
      p.setPen(token(PaletteToken::TextDim));
      // Cut to one line, because row_height reserves a single kLine for a message.
      p.drawText(QRect(12 + 22, y + 2, view.width() - 12 - 22 - 12, kLine),
                 Qt::AlignLeft | Qt::AlignVCenter,
                 small.elidedText(QString::fromStdString(r.message), Qt::ElideRight,
                                  view.width() - 12 - 22 - 12));
    }
    // The divider takes the last pixel of the row, the one added to kHeader in the base height.
    p.fillRect(QRect(0, top + h - 1, view.width(), 1), token(PaletteToken::Border));
  }
}

}  // namespace quarn::query
