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

QColor token(PaletteToken t) {
  return theme::ui_installed() ? theme::ui_global().qcolor(t) : QColor(Qt::gray);
}

QFont mono_font(double px) { return theme::mono_font(px); }

QFont ui_font(double px) {
  QFont f;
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
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const QFont font = ui_font(12);
    p.setFont(font);
    p.setPen(token(PaletteToken::TextDim));
    const QRect box = rect().adjusted(12, 0, -12, 0);
    p.drawText(box, Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetrics(font).elidedText(accessibleName(), Qt::ElideRight, box.width()));
  }
};

}  // namespace

namespace {

std::string written_text(const std::string& sql, const SentTexts* sent) {
  if (sent) {
    if (auto it = sent->written.find(sql); it != sent->written.end()) return it->second;
  }
  return sql;
}

std::optional<std::string> error_as_written(std::optional<std::string> error,
                                            const std::string& sql, const SentTexts* sent) {
  if (error && sent && sent->row_cap && sent->written.contains(sql)) {
    error = core::sql::error_without_row_limit(*error, sql, *sent->row_cap, sent->dialect);
  }
  return error;
}

const char* status_icon(bool error, core::OutcomeState state) {
  if (error) return "icons/circle-x.svg";
  if (state == core::OutcomeState::Running) return "icons/loader-circle.svg";
  if (state == core::OutcomeState::Stopped) return "icons/circle-alert.svg";
  return "icons/circle-check.svg";
}

// A statement stopped before it gave a result has no count to show: the
// server never said how many rows it changed.
std::string count_text(bool columns, core::OutcomeState state, uint64_t count) {
  if (!columns && state == core::OutcomeState::Stopped) return {};
  return columns ? core::count_text(count, "row", "rows")
                 : core::format_thousands(count) + " affected";
}

}  // namespace

std::string written_statement(const core::Outcome& o, const SentTexts* sent) {
  return written_text(o.sql, sent);
}

std::optional<std::string> written_error(const core::Outcome& o, const SentTexts* sent) {
  // A password the statement gave, echoed by the server, is never shown.
  return error_as_written(core::scrub_error_of(o.sql, core::outcome_error(o)), o.sql, sent);
}

MessageRow message_row(const core::Outcome& o, size_t index, const SentTexts* sent) {
  MessageRow r;
  const auto error = written_error(o, sent);
  const core::OutcomeState state = o.current_state();
  r.icon = status_icon(error.has_value(), state);
  r.number = "#" + std::to_string(index + 1);
  // Shown without its passwords, as the history keeps it; the statement
  // the log holds stays as it ran, for a run again.
  r.statement = one_line_statement(core::scrub_secrets(written_statement(o, sent)));
  if (!error) {
    const bool columns = !o.columns.empty();
    r.count = count_text(columns, state,
                         columns ? core::outcome_row_count(o)
                                 : o.affected.load(std::memory_order_acquire));
  }
  const uint64_t total = o.total_us.load(std::memory_order_acquire);
  r.duration = duration_text(total != 0 ? total : core::elapsed_us_since(o.started));
  if (!error) r.message = core::outcome_message_text(o);
  if (error) r.error = *error;
  return r;
}

std::string not_run_text(size_t n) {
  return core::count_text(n, "statement", "statements") +
         (n == 1 ? " was not run" : " were not run");
}

void RunLog::clear() {
  reached_ = 0;
  done_ = false;
  batch_.reset();
  sent_.reset();
  batch_at_ = 0;
  settled_.clear();
  live_.clear();
  own_texts_.clear();
  big_counts_.clear();
  notes_.clear();
}

void RunLog::start(std::shared_ptr<const core::sql::StatementList> batch,
                   std::shared_ptr<const SentTexts> sent) {
  clear();
  batch_ = std::move(batch);
  sent_ = std::move(sent);
}

void RunLog::add(core::OutcomePtr outcome) { live_.push_back(std::move(outcome)); }

const core::OutcomePtr& RunLog::live(size_t i) const {
  static const core::OutcomePtr none;
  if (i < settled_.size() || i >= size()) return none;
  return live_[i - settled_.size()];
}

void RunLog::settle_first() {
  if (live_.empty()) return;
  const core::OutcomePtr o = std::move(live_.front());
  live_.pop_front();
  Settled s;
  const bool columns = !o->columns.empty();
  const uint64_t count =
      columns ? core::outcome_row_count(*o) : o->affected.load(std::memory_order_acquire);
  const uint64_t us = std::min(o->total_us.load(std::memory_order_acquire), (uint64_t{1} << 40) - 1);
  s.us_low = static_cast<uint32_t>(us);
  s.us_high = static_cast<uint8_t>(us >> 32);
  Texts texts{core::outcome_message_text(*o),
              core::scrub_error_of(o->sql, core::outcome_error(*o))};
  s.flags = static_cast<uint8_t>(static_cast<uint8_t>(o->current_state()) & 3);
  if (columns) s.flags |= kColumns;
  if (texts.error) s.flags |= kError;
  if (!texts.message.empty()) s.flags |= kMessage;
  // Outcomes come in statement order: the statement is the batch's one the
  // last row was (several result sets of one) or the next.
  const auto in_batch = [&](size_t k) {
    return batch_ && k < batch_->size() && (*batch_)[k] == o->sql;
  };
  const size_t row = settled_.size();
  if (count >= kBigCount) {
    s.count = kBigCount;
    big_counts_.emplace(row, count);
  } else {
    s.count = static_cast<uint32_t>(count);
  }
  const size_t next = settled_.empty() ? 0 : batch_at_ + 1;
  size_t at = SIZE_MAX;
  if (!settled_.empty() && in_batch(batch_at_)) {
    at = batch_at_;
  } else if (in_batch(next)) {
    at = batch_at_ = next;
  }
  if (at != SIZE_MAX && row - at < kOwnText) {
    s.lag = static_cast<uint16_t>(row - at);
  } else {
    s.lag = kOwnText;
    own_texts_.emplace(row, o->sql);
  }
  if (s.error() || s.message()) notes_.emplace(row, std::move(texts));
  settled_.push_back(s);
  note_reached(written_text(o->sql, sent_.get()));
}

bool RunLog::names_whole_batch(std::string_view text) const {
  // A run that could not start says so once, of the whole batch, its
  // statements joined with ";\n".
  size_t bytes = 0;
  for (size_t k = 0; k < batch_->size(); ++k) bytes += (*batch_)[k].size() + (k > 0 ? 2 : 0);
  if (bytes != text.size()) return false;
  size_t at = 0;
  for (size_t k = 0; k < batch_->size(); ++k) {
    if (k > 0) {
      if (text.substr(at, 2) != ";\n") return false;
      at += 2;
    }
    const std::string_view st = (*batch_)[k];
    if (text.substr(at, st.size()) != st) return false;
    at += st.size();
  }
  return true;
}

void RunLog::note_reached(std::string_view written) {
  if (!batch_) return;
  const size_t n = batch_->size();
  if (reached_ < n && (*batch_)[reached_] == written) {
    ++reached_;
  } else if (reached_ > 0 && (*batch_)[reached_ - 1] == written) {
    // Another result set of the same statement.
  } else if (settled_.size() == 1 && n > 1 && names_whole_batch(written)) {
    reached_ = n;
  } else if (reached_ < n) {
    // A text of its own (sent in place of the user's): the next statement.
    ++reached_;
  }
}

size_t RunLog::not_run() const {
  if (!done_ || !batch_ || settled_.empty() || !live_.empty()) return 0;
  const Settled& last = settled_.back();
  if (!last.error() && last.state() != core::OutcomeState::Stopped) return 0;
  return batch_->size() - std::min(reached_, batch_->size());
}

uint64_t RunLog::count_of(size_t row) const {
  const uint32_t c = settled_[row].count;
  if (c != kBigCount) return c;
  const auto it = big_counts_.find(row);
  return it != big_counts_.end() ? it->second : c;
}

std::string RunLog::sent_text(size_t row) const {
  const Settled& s = settled_[row];
  if (s.lag == kOwnText) {
    const auto it = own_texts_.find(row);
    return it != own_texts_.end() ? it->second : std::string();
  }
  const size_t at = row - s.lag;
  return batch_ && at < batch_->size() ? std::string((*batch_)[at]) : std::string();
}

MessageRow RunLog::row(size_t i) const {
  if (i >= settled_.size()) return message_row(*live(i), i, sent_.get());
  const Settled& s = settled_[i];
  MessageRow r;
  const auto err = error(i);
  r.icon = status_icon(err.has_value(), s.state());
  r.number = "#" + std::to_string(i + 1);
  r.statement = one_line_statement(core::scrub_secrets(statement(i)));
  if (!err) r.count = count_text(s.columns(), s.state(), count_of(i));
  r.duration = duration_text(s.total_us());
  if (err) {
    r.error = *err;
  } else {
    r.message = message(i);
  }
  return r;
}

bool RunLog::finished(size_t i) const {
  if (i < settled_.size()) return true;
  const auto& o = live(i);
  return o && o->finished();
}

bool error_offers_fix(std::string_view error) { return !core::is_server_closed_error(error); }

bool RunLog::has_error(size_t i) const {
  if (i < settled_.size()) return settled_[i].error();
  const auto& o = live(i);
  return o && core::outcome_error(*o).has_value();
}

bool RunLog::has_text(size_t i) const {
  if (i < settled_.size()) return settled_[i].error() || settled_[i].message();
  const auto& o = live(i);
  return o && (core::outcome_error(*o) || !core::outcome_message_text(*o).empty());
}

std::optional<std::string> RunLog::error(size_t i) const {
  if (i >= settled_.size()) {
    const auto& o = live(i);
    return o ? written_error(*o, sent_.get()) : std::nullopt;
  }
  if (!settled_[i].error()) return std::nullopt;
  const auto it = notes_.find(i);
  if (it == notes_.end()) return std::nullopt;
  return error_as_written(it->second.error, sent_text(i), sent_.get());
}

std::string RunLog::message(size_t i) const {
  if (i >= settled_.size()) {
    const auto& o = live(i);
    return o ? core::outcome_message_text(*o) : "";
  }
  const auto it = notes_.find(i);
  return it == notes_.end() ? "" : it->second.message;
}

std::string RunLog::statement(size_t i) const {
  if (i >= settled_.size()) {
    const auto& o = live(i);
    return o ? written_statement(*o, sent_.get()) : "";
  }
  return written_text(sent_text(i), sent_.get());
}

std::string messages_empty_hint() {
  return "Run a statement with " + keys::keystroke_label("cmd-enter") + "  ·  all with " +
         keys::keystroke_label("shift-cmd-enter");
}

void RowTops::cut(size_t row) {
  if (row >= rows_) return;
  rows_ = row;
  tall_.erase(tall_from(row), tall_.end());
}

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

int RowTops::top(size_t i) const {
  const auto it = tall_from(i);
  const int added = it == tall_.begin() ? 0 : std::prev(it)->before + std::prev(it)->extra;
  return static_cast<int>(i) * base_ + added;
}

bool RowTops::text(size_t i) const {
  const auto it = tall_from(i);
  return it != tall_.end() && it->row == i;
}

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

MessagesPane::MessagesPane(QWidget* parent) : QAbstractScrollArea(parent), tops_(kHeader + 1) {
  setObjectName("messages");
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  viewport()->setAutoFillBackground(false);
  viewport()->setMouseTracking(true);
  not_run_ = new NotRunLine(viewport());
  not_run_->hide();
}

void MessagesPane::set_log(const RunLog* log) {
  log_ = log;
  tops_.clear();
  relayout(0);
  viewport()->update();
}

size_t MessagesPane::row_count() const { return log_ ? log_->size() : 0; }

MessageRow MessagesPane::row(size_t i) const { return log_->row(i); }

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
  from = std::min({from, n, tops_.size()});
  tops_.cut(from);
  for (size_t i = from; i < n; ++i) {
    // A row without a message or an error is a header only.
    const bool has = log_->has_text(i);
    tops_.push(has, has ? row_height(i) - (kHeader + 1) : 0);
  }
  shown_not_run_ = log_ && n > 0 ? log_->not_run() : 0;
  const int y = tops_.top(n) + (shown_not_run_ > 0 ? kHeader : 0);
  verticalScrollBar()->setRange(0, std::max(0, y - viewport()->height()));
  verticalScrollBar()->setPageStep(viewport()->height());
  verticalScrollBar()->setSingleStep(kHeader);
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
    if (log_->finished(i) && i + 2 < known) break;
  }
  const size_t not_run = n > 0 ? log_->not_run() : 0;
  if (from < n || known != n || not_run != shown_not_run_) relayout(from);
  viewport()->update();
}

QRect MessagesPane::fix_link_rect(size_t i) const {
  if (i >= row_count() || !laid_out()) return {};
  if (!log_->has_error(i)) return {};
  if (auto e = log_->error(i); !e || !error_offers_fix(*e)) return {};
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
    p.setFont(ui_font(12.5));
    p.setPen(token(PaletteToken::TextDim));
    p.drawText(QRect(view.left(), view.center().y() + 8, view.width(), 20), Qt::AlignCenter,
               QString::fromStdString(messages_empty_hint()));
    return;
  }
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
  if (accessibleName() != fix_at) setAccessibleName(fix_at);
  for (; i < n; ++i) {
    const int top = tops_.top(i) - scroll;
    if (top > view.height()) break;
    const MessageRow r = row(i);
    const int h = tops_.height(i);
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
      p.drawText(QRect(12 + 22, y + 2, view.width() - 12 - 22 - 12, kLine),
                 Qt::AlignLeft | Qt::AlignVCenter,
                 small.elidedText(QString::fromStdString(r.message), Qt::ElideRight,
                                  view.width() - 12 - 22 - 12));
    }
    p.fillRect(QRect(0, top + h - 1, view.width(), 1), token(PaletteToken::Border));
  }
}

}  // namespace quarn::query
