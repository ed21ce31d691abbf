#include "src/query/messages.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>

#include "core/sql/limit.h"
#include "core/text.h"
#include "src/kit/icons.h"
#include "src/query/query_logic.h"
#include "src/theme/ui.h"
#include "src/view_api/keys.h"

namespace quarn::query {

using theme::PaletteToken;

namespace {

QColor token(PaletteToken t) {
  return theme::ui_installed() ? theme::ui_global().qcolor(t) : QColor(Qt::gray);
}

QFont mono_font(double px) {
  QFont f;
  if (theme::ui_installed() && theme::ui_global().mono_font) {
    f.setFamily(QString::fromStdString(*theme::ui_global().mono_font));
  } else {
    f.setFamily("monospace");
  }
  f.setPixelSize(static_cast<int>(px));
  return f;
}

QFont ui_font(double px) {
  QFont f;
  f.setPixelSize(static_cast<int>(px));
  return f;
}

constexpr int kHeader = 30;  // padding 8 + line + padding 8
constexpr int kLine = 18;

}  // namespace

std::string written_statement(const core::Outcome& o, const SentTexts* sent) {
  if (sent) {
    if (auto it = sent->written.find(o.sql); it != sent->written.end()) return it->second;
  }
  return o.sql;
}

std::optional<std::string> written_error(const core::Outcome& o, const SentTexts* sent) {
  auto error = core::outcome_error(o);
  if (error && sent && sent->row_cap && sent->written.contains(o.sql)) {
    error = core::sql::error_without_row_limit(*error, o.sql, *sent->row_cap, sent->dialect);
  }
  return error;
}

MessageRow message_row(const core::Outcome& o, size_t index, const SentTexts* sent) {
  MessageRow r;
  const auto error = written_error(o, sent);
  const core::OutcomeState state = o.current_state();
  if (error) {
    r.icon = "icons/circle-x.svg";
  } else if (state == core::OutcomeState::Running) {
    r.icon = "icons/loader-circle.svg";
  } else if (state == core::OutcomeState::Stopped) {
    r.icon = "icons/circle-alert.svg";
  } else {
    r.icon = "icons/circle-check.svg";
  }
  r.number = "#" + std::to_string(index + 1);
  r.statement = one_line_statement(written_statement(o, sent));
  // A statement stopped before it gave a result has no count to show: the
  // server never said how many rows it changed.
  if (!error && !(o.columns.empty() && state == core::OutcomeState::Stopped)) {
    r.count = o.columns.empty()
                  ? core::format_thousands(o.affected.load(std::memory_order_acquire)) + " affected"
                  : core::count_text(core::outcome_row_count(o), "row", "rows");
  }
  const uint64_t total = o.total_us.load(std::memory_order_acquire);
  r.duration = duration_text(total != 0 ? total : core::elapsed_us_since(o.started));
  if (!error) r.message = core::outcome_message_text(o);
  if (error) r.error = *error;
  return r;
}

std::string messages_empty_hint() {
  return "Run a statement with " + keys::keystroke_label("cmd-enter") + "  ·  all with " +
         keys::keystroke_label("shift-cmd-enter");
}

MessagesPane::MessagesPane(QWidget* parent) : QAbstractScrollArea(parent) {
  setObjectName("messages");
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  viewport()->setAutoFillBackground(false);
  viewport()->setMouseTracking(true);
}

void MessagesPane::set_outcomes(const std::vector<core::OutcomePtr>* outcomes,
                                std::shared_ptr<const SentTexts> sent) {
  outcomes_ = outcomes;
  sent_ = std::move(sent);
  tops_.clear();
  had_text_.clear();
  relayout(0);
  viewport()->update();
}

size_t MessagesPane::row_count() const { return outcomes_ ? outcomes_->size() : 0; }

MessageRow MessagesPane::row(size_t i) const {
  return message_row(*(*outcomes_)[i], i, sent_.get());
}

int MessagesPane::row_height(size_t i) const {
  const core::Outcome& o = *(*outcomes_)[i];
  int h = kHeader + 1;
  if (auto e = written_error(o, sent_.get())) {
    const QFontMetrics fm(mono_font(12));
    const int width = std::max(80, viewport()->width() - 12 - 12 - 22 - 16);
    const QRect box =
        fm.boundingRect(QRect(0, 0, width, 100000), Qt::TextWrapAnywhere | Qt::TextExpandTabs,
                        QString::fromStdString(*e));
    h += 4 + box.height() + 16 + 2 + 4 + 26;
  } else if (!core::outcome_message_text(o).empty()) {
    h += 4 + kLine;
  }
  return h;
}

void MessagesPane::relayout(size_t from) {
  const size_t n = row_count();
  if (from > had_text_.size() || tops_.empty()) from = 0;
  from = std::min(from, n);
  tops_.resize(n + 1, 0);
  had_text_.resize(n, 0);
  int y = from == 0 ? 0 : tops_[from];
  for (size_t i = from; i < n; ++i) {
    tops_[i] = y;
    const core::Outcome& o = *(*outcomes_)[i];
    had_text_[i] = (core::outcome_error(o) || !core::outcome_message_text(o).empty()) ? 1 : 0;
    y += row_height(i);
  }
  tops_[n] = y;
  verticalScrollBar()->setRange(0, std::max(0, y - viewport()->height()));
  verticalScrollBar()->setPageStep(viewport()->height());
  verticalScrollBar()->setSingleStep(kHeader);
}

void MessagesPane::refresh() {
  const size_t n = row_count();
  const size_t known = had_text_.size();
  // Rows only change height when a message or an error arrives; only the
  // rows still running can, and they are the last ones: look from the end
  // back to the first finished row that was already counted.
  size_t from = std::min(known, n);
  for (size_t i = from; i-- > 0;) {
    const core::Outcome& o = *(*outcomes_)[i];
    const bool has = core::outcome_error(o) || !core::outcome_message_text(o).empty();
    if (has != (had_text_[i] != 0)) from = i;
    if (o.finished() && i + 2 < known) break;
  }
  if (from < n || tops_.size() != n + 1) relayout(from);
  viewport()->update();
}

QRect MessagesPane::fix_link_rect(size_t i) const {
  if (i >= row_count() || tops_.size() != row_count() + 1) return {};
  if (!core::outcome_error(*(*outcomes_)[i])) return {};
  const int bottom = tops_[i + 1] - verticalScrollBar()->value() - 1;
  const QFontMetrics fm(ui_font(12));
  // The link sits 26 px high above the row's bottom line, after its icon.
  return QRect(12 + 22, bottom - 4 - 26 + 6 - 2, 18 + fm.horizontalAdvance("Ask AI to fix"), 24);
}

void MessagesPane::mousePressEvent(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  for (size_t i = 0; i < row_count(); ++i) {
    if (fix_link_rect(i).contains(at)) {
      const core::Outcome& o = *(*outcomes_)[i];
      emit ask_fix(written_statement(o, sent_.get()), written_error(o, sent_.get()).value_or(""));
      return;
    }
  }
  QAbstractScrollArea::mousePressEvent(event);
}

void MessagesPane::mouseMoveEvent(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  bool over = false;
  for (size_t i = 0; i < row_count() && !over; ++i) over = fix_link_rect(i).contains(at);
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
  if (tops_.size() != n + 1) relayout();
  // Where the first "Ask AI to fix" in view is, for tools that read the
  // widget tree ("fix:<x>,<y>" of its middle in the pane).
  const int scroll = verticalScrollBar()->value();
  // The first row on screen.
  auto it = std::upper_bound(tops_.begin(), tops_.end() - 1, scroll);
  size_t i = it == tops_.begin() ? 0 : static_cast<size_t>(it - tops_.begin()) - 1;
  // A row's link lies inside the row: only the rows on screen are looked at,
  // so a frame costs the same however many statements ran.
  QString fix_at;
  for (size_t k = i; k < n && fix_at.isEmpty() && tops_[k] - scroll <= view.height(); ++k) {
    const QRect r = fix_link_rect(k);
    if (!r.isEmpty() && r.intersects(view)) {
      const QPoint c = viewport()->mapTo(this, r.center());
      fix_at = QString("fix:%1,%2").arg(c.x()).arg(c.y());
    }
  }
  if (accessibleName() != fix_at) setAccessibleName(fix_at);
  for (; i < n; ++i) {
    const int top = tops_[i] - scroll;
    if (top > view.height()) break;
    const MessageRow r = row(i);
    const int h = tops_[i + 1] - tops_[i];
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
      const QRect box(12 + 22, y + 4, view.width() - 12 - 12 - 22, h - kHeader - 1 - 4 - 4 - 26);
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
      p.setFont(ui_font(12));
      p.setPen(token(PaletteToken::Accent));
      kit::paint_icon(p, "icons/sparkles.svg", token(PaletteToken::Accent),
                      QRectF(12 + 22, box.bottom() + 9, 13, 13));
      p.drawText(QRect(12 + 22 + 18, box.bottom() + 6, 400, 20), Qt::AlignLeft | Qt::AlignVCenter,
                 QStringLiteral("Ask AI to fix"));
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
