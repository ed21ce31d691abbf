/*
 * Draws the palette's overlay and keeps its rows in step with the workspace's PaletteState.
 * Typing, Enter and clicks are handed to the workspace; show_matches() and show_selection() then
 * read the state back into the list. PaletteList creates widgets only for the rows around the
 * visible part and replaces them on each scroll, resize or update, so a row holds no lasting
 * state. Rows are addressed by their position among the matches, which palette_rows() maps to an
 * entry of the state.
 */
#include "src/shell/palette.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>

#include "core/text.h"
#include "src/kit/theme.h"
#include "src/shell/workspace.h"
#include "src/theme/tokens.h"
#include "src/theme/ui.h"
#include "src/view_api/keys.h"
#include "src/view_api/widgets.h"

namespace quarn::app {

using theme::PaletteToken;

namespace {

// Looked up at each call. Colours read while painting follow a theme change; those written into a
// style sheet keep the value they had when it was built.
QColor token(PaletteToken t) { return theme::ui_global().qcolor(t); }

// The window's style sheet colours every label; these carry their own.
void style_label(QLabel* label, PaletteToken color, double px, const QString& extra = {}) {
  label->setFont(kit::ui_font(px));
  label->setStyleSheet(
      QString("QLabel { color: %1; %2 }").arg(token(color).name(QColor::HexArgb), extra));
}

// A label that elides its text at the right instead of growing.
class ElidedLabel : public QWidget {
 public:
  // The Ignored policy makes the layout disregard the text's width and give the label whatever
  // space is left, so a long name is cut instead of pushing the detail or key hint out of the row.
  // The font is set before the height, which is measured from it.
  ElidedLabel(QString text, double px, PaletteToken color, QWidget* parent)
      : QWidget(parent), text_(std::move(text)), color_(color) {
    setFont(kit::ui_font(px));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setFixedHeight(fontMetrics().height());
  }
  QSize sizeHint() const override { return {fontMetrics().horizontalAdvance(text_), height()}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setPen(token(color_));
    p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter,
               fontMetrics().elidedText(text_, Qt::ElideRight, width()));
  }

 private:
  QString text_;
  PaletteToken color_;
};

}  // namespace

const char* palette_mode_name(PaletteMode mode) {
  switch (mode) {
    case PaletteMode::Search:
      return "Everything";
    case PaletteMode::Tables:
      return "Tables";
    case PaletteMode::Databases:
      return "Databases";
  }
  return "";
}

std::string palette_count_text(PaletteMode mode, size_t results) {
  return std::string(palette_mode_name(mode)) + " · " + std::to_string(results) + " " +
         std::string(core::count_noun(results, "result", "results"));
}

// The count is clamped before the cast to int. No results still give the height of one row, and
// anything above kPaletteVisibleRows scrolls instead of growing the list.
int palette_list_height(size_t results) {
  return kPaletteRowHeight * static_cast<int>(std::clamp<size_t>(results, 1, kPaletteVisibleRows));
}

// ---- Rows ------------------------------------------------------------------

PaletteRowView::PaletteRowView(const PaletteRow& row, size_t position, bool selected,
                               std::function<void(size_t)> on_click, QWidget* parent)
    : QWidget(parent), position_(position), selected_(selected), on_click_(std::move(on_click)) {
  setObjectName(QString("pi%1").arg(position));
  setCursor(Qt::PointingHandCursor);
  setFixedHeight(kPaletteRowHeight);
  auto* h = new QHBoxLayout(this);
  h->setContentsMargins(12, 0, 12, 0);
  h->setSpacing(10);
  h->setAlignment(Qt::AlignVCenter);
  // A connection's row keeps its database kind's colour until selected.
  const widgets::Tint icon = selected       ? widgets::Tint(PaletteToken::Accent)
                             : row.icon_rgb ? widgets::Tint(theme::rgb_to_hsla(*row.icon_rgb))
                                            : widgets::Tint(PaletteToken::TextMuted);
  const QString asset = "icons/" + QString::fromStdString(row.icon) + ".svg";
  auto* mark = widgets::sized_icon(asset, 14, icon, this);
  mark->setObjectName(objectName() + "-icon");
  // The row's children let mouse events through, so a press on the icon, a text or the chip
  // reaches the row itself.
  mark->setAttribute(Qt::WA_TransparentForMouseEvents);
  h->addWidget(mark);
  const QString label = QString::fromStdString(row.label);
  const QString detail = QString::fromStdString(row.detail);
  h->addWidget(new ElidedLabel(label, 13, PaletteToken::Text, this), 1);
  auto* d = new QLabel(detail, this);
  style_label(d, PaletteToken::TextDim, 11.5);
  d->setAttribute(Qt::WA_TransparentForMouseEvents);
  h->addWidget(d);
  QString hint;
  if (row.shortcut && !row.shortcut->empty()) {
    hint = QString::fromStdString(keys::keystroke_label(*row.shortcut));
    auto* chip = widgets::key_hint(hint, this);
    chip->setObjectName(objectName() + "-key");
    chip->setAttribute(Qt::WA_TransparentForMouseEvents);
    h->addWidget(chip);
    has_hint_ = true;
  }
  // What the row says, for the widget tree.
  setAccessibleName(label + " · " + detail + (hint.isEmpty() ? QString() : " · " + hint));
}

QColor PaletteRowView::current_background() const {
  if (selected_) return token(PaletteToken::BgActive);
  if (hovered_) return token(PaletteToken::BgHover);
  return Qt::transparent;
}

QColor PaletteRowView::icon_color() const {
  const auto* mark = findChild<widgets::Element*>(objectName() + "-icon");
  return mark != nullptr && mark->style().icon_color ? mark->style().icon_color() : QColor();
}

void PaletteRowView::paintEvent(QPaintEvent*) {
  const QColor bg = current_background();
  if (bg.alpha() == 0) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(bg);
  p.drawRoundedRect(QRectF(rect()), 6, 6);
}

void PaletteRowView::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  update();
  QWidget::enterEvent(event);
}

void PaletteRowView::leaveEvent(QEvent* event) {
  hovered_ = false;
  update();
  QWidget::leaveEvent(event);
}

void PaletteRowView::mousePressEvent(QMouseEvent* event) {
  pressed_ = event->button() == Qt::LeftButton;
  event->accept();
}

// A click needs the left button pressed and released on the same row, so dragging off cancels it.
// The callback comes last because it can rebuild the list, which retires this row.
void PaletteRowView::mouseReleaseEvent(QMouseEvent* event) {
  const bool click =
      pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
  pressed_ = false;
  event->accept();
  if (click && on_click_) on_click_(position_);
}

// Builds the rows for positions first up to but not including last, cut to the matches there are.
// A position is an index into shown, whose entry is the index into rows: with shown = {4, 7},
// position 1 shows rows[7].
std::vector<PaletteRowView*> palette_rows(Workspace& workspace, size_t first, size_t last,
                                          QWidget* parent) {
  std::vector<PaletteRowView*> out;
  if (!workspace.palette_state()) return out;
  const PaletteState& state = *workspace.palette_state();
  QPointer<Workspace> ws = &workspace;
  for (size_t i = first; i < last && i < state.shown.size(); ++i) {
    out.push_back(new PaletteRowView(
        state.rows[state.shown[i]], i, i == state.selected,
        [ws](size_t position) {
          // The state is looked up again at click time, since the workspace or the open palette
          // may have gone since the row was built. The clicked row is selected first because
          // run_palette_selection() takes no position.
          if (!ws || !ws->palette_state()) return;
          ws->palette_host().select(position);
          ws->run_palette_selection();
        },
        parent));
  }
  return out;
}

// ---- The list ----------------------------------------------------------------

PaletteList::PaletteList(Builder builder, QWidget* parent)
    : QAbstractScrollArea(parent), builder_(std::move(builder)) {
  setObjectName("palette-list");
  setFrameShape(QFrame::NoFrame);
  setFocusPolicy(Qt::NoFocus);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  viewport()->setAutoFillBackground(false);
  verticalScrollBar()->setSingleStep(kPaletteRowHeight);
}

void PaletteList::set_rows(size_t count, size_t selected) {
  // Comes first, because the height change below can trigger resizeEvent(), which rebuilds from
  // count_.
  count_ = count;
  setFixedHeight(palette_list_height(count));
  const int total = kPaletteRowHeight * static_cast<int>(count);
  verticalScrollBar()->setPageStep(viewport()->height());
  // The range is what does not fit. If rows were 30 px high with 10 visible, 12 matches would give
  // 360 - 300 = 60; with no matches, 0 - 30 is raised to 0.
  verticalScrollBar()->setRange(0, std::max(0, total - palette_list_height(count)));
  if (count > 0) scroll_to(std::min(selected, count - 1));
  // Needed even after scroll_to(): if the scroll value did not change, the old rows would still be
  // standing.
  rebuild();
}

// Moves only as far as needed to bring the row fully into view. With 30 px rows, a 300 px view and
// the bar at 0, position 3 is already visible, while position 10 (top 300, bottom 330) moves the
// bar to 30.
void PaletteList::scroll_to(size_t position) {
  QScrollBar* bar = verticalScrollBar();
  const int top = kPaletteRowHeight * static_cast<int>(position);
  const int view = palette_list_height(count_);
  if (top < bar->value()) {
    bar->setValue(top);
  } else if (top + kPaletteRowHeight > bar->value() + view) {
    bar->setValue(top + kPaletteRowHeight - view);
  }
}

void PaletteList::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  rebuild();
}

void PaletteList::scrollContentsBy(int, int) { rebuild(); }

void PaletteList::rebuild() {
  // Uses deleteLater() because a rebuild can start inside a row's own mouse release. Such a row
  // stays alive until control returns to the event loop, so it is hidden at once.
  for (auto& r : rows_) {
    if (r) {
      r->hide();
      r->deleteLater();
    }
  }
  rows_.clear();
  const int offset = verticalScrollBar()->value();
  const auto first = static_cast<size_t>(offset / kPaletteRowHeight);
  // The + 1 covers a row cut off at the bottom. With 30 px rows, offset 45 and a 300 px viewport,
  // first is 45 / 30 = 1 and last is 345 / 30 + 1 = 12, so rows 1 to 11 are built, the first
  // starting at y = 30 - 45 = -15.
  const size_t last = std::min(
      count_, static_cast<size_t>((offset + viewport()->height()) / kPaletteRowHeight + 1));
  built_ = {first, std::max(first, last)};
  if (first >= last || !builder_) return;
  const int w = viewport()->width();
  size_t i = first;
  // The builder has to return the rows in order starting at first, because each one's place comes
  // from counting. Widgets added to a viewport that is already visible stay hidden until show().
  for (PaletteRowView* row : builder_(first, last, viewport())) {
    row->setGeometry(0, kPaletteRowHeight * static_cast<int>(i) - offset, w, kPaletteRowHeight);
    row->show();
    rows_.emplace_back(row);
    ++i;
  }
}

// ---- The overlay -------------------------------------------------------------

PaletteOverlay::PaletteOverlay(Workspace* workspace, PaletteMode mode)
    : QWidget(workspace), workspace_(workspace) {
  setObjectName("palette-layer");
  keys::set_key_context(this, keys::kOverlay);
  setGeometry(workspace->rect());
  workspace->installEventFilter(this);

  panel_ = new QWidget(this);
  panel_->setObjectName("palette");
  panel_->setAttribute(Qt::WA_StyledBackground);
  // The #palette selector limits the rule to the panel; a bare rule would give the child widgets
  // the border too.
  panel_->setStyleSheet(QString("#palette { background: %1; border: 1px solid %2;"
                                " border-radius: 10px; }")
                            .arg(token(PaletteToken::BgElevated).name(QColor::HexArgb),
                                 token(PaletteToken::BorderStrong).name(QColor::HexArgb)));
  panel_->setFixedWidth(640);
  panel_->setMaximumHeight(520);
  panel_->installEventFilter(this);
  auto* column = new QVBoxLayout(panel_);
  column->setContentsMargins(1, 1, 1, 1);
  column->setSpacing(0);
  column->setSizeConstraint(QLayout::SetFixedSize);

  const QString line = token(PaletteToken::Border).name(QColor::HexArgb);
  auto* header = new QWidget(panel_);
  header->setObjectName("palette-header");
  header->setAttribute(Qt::WA_StyledBackground);
  header->setStyleSheet(
      QString("#palette-header { border: none; border-bottom: 1px solid %1; }").arg(line));
  auto* hh = new QHBoxLayout(header);
  hh->setContentsMargins(12, 8, 12, 8);
  hh->setSpacing(8);
  hh->addWidget(widgets::sized_icon("icons/search.svg", 15, PaletteToken::TextDim, header));
  static const char* const kPlaceholders[] = {
      "Search tables, databases, connections, history and actions…", "Open table…",
      "Switch database…"};
  input_ = new QLineEdit(header);
  input_->setObjectName("palette-input");
  // Indexed by the mode's numeric value, so the texts have to stay in the order of the PaletteMode
  // enumerators.
  input_->setPlaceholderText(kPlaceholders[static_cast<int>(mode)]);
  input_->setFont(kit::ui_font(14));
  // The text colour comes from the palette: one in the sheet would make the
  // placeholder from it at half strength.
  input_->setStyleSheet("QLineEdit { background: transparent; border: none; padding: 4px 0; }");
  QPalette ip = input_->palette();
  ip.setColor(QPalette::Text, token(PaletteToken::Text));
  ip.setColor(QPalette::PlaceholderText, token(PaletteToken::TextDim));
  input_->setPalette(ip);
  hh->addWidget(input_, 1);
  column->addWidget(header);

  auto* area = new QWidget(panel_);
  auto* av = new QVBoxLayout(area);
  av->setContentsMargins(6, 6, 6, 6);
  av->setSpacing(0);
  list_ = new PaletteList(
      [workspace](size_t first, size_t last, QWidget* parent) {
        return palette_rows(*workspace, first, last, parent);
      },
      area);
  // The panel's 640 px less the 1 px column margin and the 6 px area margin on both sides, which
  // leaves 626. The layout's SetFixedSize constraint sizes the panel from its contents, so this
  // width is what brings the panel to 640.
  list_->setFixedWidth(640 - 2 - 12);
  av->addWidget(list_);
  column->addWidget(area);

  empty_ = new QLabel("No matches", panel_);
  empty_->setObjectName("palette-empty");
  empty_->setAlignment(Qt::AlignCenter);
  style_label(empty_, PaletteToken::TextDim, 12.5, "padding: 16px 0;");
  column->addWidget(empty_);

  auto* footer = new QWidget(panel_);
  footer->setObjectName("palette-footer");
  footer->setAttribute(Qt::WA_StyledBackground);
  footer->setStyleSheet(
      QString("#palette-footer { border: none; border-top: 1px solid %1; }").arg(line));
  auto* fh = new QHBoxLayout(footer);
  fh->setContentsMargins(12, 6, 12, 6);
  fh->setSpacing(12);
  for (const auto& [key, word] : {std::pair{"↑↓", "navigate"}, {"↩", "open"}, {"esc", "close"}}) {
    auto* group = new QHBoxLayout;
    group->setSpacing(4);
    group->addWidget(widgets::key_hint(key, footer));
    auto* w = new QLabel(word, footer);
    style_label(w, PaletteToken::TextDim, 11);
    group->addWidget(w);
    fh->addLayout(group);
  }
  fh->addStretch(1);
  count_ = new QLabel(footer);
  count_->setObjectName("palette-count");
  style_label(count_, PaletteToken::TextDim, 11);
  fh->addWidget(count_);
  column->addWidget(footer);

  QObject::connect(input_, &QLineEdit::textChanged, workspace,
                   [workspace] { workspace->filter_palette(); });
  QObject::connect(input_, &QLineEdit::returnPressed, workspace,
                   [workspace] { workspace->run_palette_selection(); });
  // Escape and the arrows reach the workspace's filter first.
  input_->installEventFilter(workspace);
}

// For a change of the matches. The list's height follows their number, so the panel is resized
// before it is centred; in a layer 1200 px wide it lands at (1200 - 640) / 2 = 280. The fixed top
// of 90 lets it grow downwards only.
void PaletteOverlay::show_matches() {
  if (!workspace_->palette_state()) return;
  const PaletteState& s = *workspace_->palette_state();
  list_->set_rows(s.shown.size(), s.selected);
  empty_->setVisible(s.shown.empty());
  count_->setText(QString::fromStdString(palette_count_text(s.mode, s.shown.size())));
  panel_->adjustSize();
  panel_->move((width() - panel_->width()) / 2, 90);
}

// Rows take their selected flag when they are built, so moving the highlight means building them
// again. The count and the panel's size depend only on the matches and are left alone.
void PaletteOverlay::show_selection() {
  if (!workspace_->palette_state()) return;
  const PaletteState& s = *workspace_->palette_state();
  list_->scroll_to(s.selected);
  list_->set_rows(s.shown.size(), s.selected);
}

void PaletteOverlay::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), QColor(0, 0, 0, 64));
}

void PaletteOverlay::mousePressEvent(QMouseEvent* event) {
  event->accept();
  // Only presses outside the panel reach the layer.
  if (event->button() == Qt::LeftButton) workspace_->close_palette();
}

// A press that the panel and its children leave unhandled would climb to this overlay, whose
// mousePressEvent() closes the palette; swallowing it at the panel keeps the palette open. A
// workspace resize is only observed and passed on.
bool PaletteOverlay::eventFilter(QObject* watched, QEvent* event) {
  if (watched == workspace_ && event->type() == QEvent::Resize) {
    setGeometry(workspace_->rect());
    panel_->move((width() - panel_->width()) / 2, 90);
  }
  // A press inside the panel stops there.
  if (watched == panel_ && event->type() == QEvent::MouseButtonPress) return true;
  return QWidget::eventFilter(watched, event);
}

}  // namespace quarn::app
