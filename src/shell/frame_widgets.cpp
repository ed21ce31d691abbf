/*
 * Draws and drives the small widgets of the window's frame: rail buttons, status bar bits, tab and
 * connection chips, the scrolling row that holds chips, the caption bar and the zoom notice. Most
 * colours are functions called while painting, so a repaint picks up the palette in force at that
 * moment. A chip takes its whole state through set_look and reports clicks by signals that carry
 * its index; it changes nothing else itself. ScrollRow asks its items for a natural and a least
 * width, shares out the room in relayout and moves the content in place. CaptionBar moves the
 * window, and its double click goes through toggle_maximized.
 */
#include "src/shell/frame_widgets.h"

#include <QApplication>
#include <QEnterEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QVariantAnimation>
#include <QWheelEvent>
#include <QWindow>
#include <algorithm>

#include "core/records/connection.h"
#include "src/kit/controls.h"
#include "src/kit/icons.h"
#include "src/kit/theme.h"
#include "src/theme/tokens.h"
#include "src/theme/ui.h"
#include "src/view_api/keys.h"
#include "src/view_api/widgets.h"

namespace quarn::app_render {

using theme::PaletteToken;

namespace {

// Looks the colour up at each call; tok wraps that lookup so that a widget can keep it and call it
// while painting.
QColor token(PaletteToken t) { return theme::ui_global().qcolor(t); }
ColorFn tok(PaletteToken t) {
  return [t] { return token(t); };
}

// `top` painted over the opaque `bottom`; `bottom` alone when `top` is unset.
QColor over(const QColor& top, const QColor& bottom) {
  if (!top.isValid()) return bottom;
  const double a = top.alphaF();
  // Plain alpha blending per channel: a top value of 1.0 at alpha 0.16 over 0.5 gives 0.16 + 0.42
  // = 0.58. The result is opaque, so it can serve as the bottom of another call.
  auto mix = [a](double t, double b) { return static_cast<float>(t * a + b * (1 - a)); };
  return QColor::fromRgbF(mix(top.redF(), bottom.redF()), mix(top.greenF(), bottom.greenF()),
                          mix(top.blueF(), bottom.blueF()));
}

}  // namespace

// Switches between three states: normal, maximized by the window system, and filling the screen by
// geometry alone. The last is marked by the "quarn-restore" property, which holds the geometry to
// go back to. It is tested first, because isMaximized() is false in that state.
void toggle_maximized(QWidget* top) {
  const QVariant restore = top->property("quarn-restore");
  if (restore.isValid()) {
    top->setProperty("quarn-restore", QVariant());
    top->setGeometry(restore.toRect());
    return;
  }
  if (top->isMaximized()) {
    top->showNormal();
    return;
  }
  // Taken before showMaximized, which may change the geometry; the timer compares with it and may
  // store it.
  const QRect normal = top->geometry();
  top->showMaximized();
  // Qt records the state at once; whether the window was really made to
  // cover the screen shows in its geometry.
  QPointer<QWidget> weak = top;
  // With `top` as its context the timer does not fire once the window is gone. The half second
  // gives the window system time to apply the new size.
  QTimer::singleShot(500, top, [weak, normal] {
    if (!weak || !weak->isMaximized() || weak->screen() == nullptr) return;
    const QRect area = weak->screen()->availableGeometry();
    // Another size means that the window did grow, so there is nothing to make up for.
    if (weak->geometry().size() != normal.size()) return;
    // The maximized flag goes first, so that the window counts as a normal one filling the screen
    // and the next toggle finds the property instead of calling showNormal.
    weak->setWindowState(weak->windowState() & ~Qt::WindowMaximized);
    weak->setProperty("quarn-restore", normal);
    weak->setGeometry(area);
  });
}

QFont interface_font(double px, int weight) {
  QFont f = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  // Pixel sizes are whole numbers of at least 1, so fractions round half up: 12.5 becomes 13 and
  // 10.5 becomes 11.
  f.setPixelSize(std::max(1, static_cast<int>(std::lround(px))));
  f.setWeight(static_cast<QFont::Weight>(weight));
  return f;
}

// --- Rail -------------------------------------------------------------------

RailButton::RailButton(const QString& id, QString icon, const QString& tooltip, QWidget* parent)
    : SelfDrawn(parent), icon_(std::move(icon)) {
  setObjectName(id);
  setFixedSize(48, 36);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::NoFocus);
  setToolTip(tooltip);
  setAccessibleName(tooltip);
  setCheckable(true);
  // Colour and size are those paintEvent uses for an inactive button; set_active asks for the
  // active colour when it is first needed.
  kit::read_icon_ahead(icon_, token(PaletteToken::TextDim), 18);
}

// The checked state is kept in step with active_, but paintEvent goes by active_ alone.
void RailButton::set_active(bool active) {
  if (active_ == active) return;
  active_ = active;
  setChecked(active);
  if (active_) kit::read_icon_ahead(icon_, token(PaletteToken::Text), 18);
  update();
}

void RailButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The 36 px box is centred in the 48 px button, which leaves 6 px on its left for the active
  // mark.
  const QRectF box(6, 0, 36, 36);
  if (hovered_ || active_) {
    // Hover wins over active for the fill; the accent bar and the brighter icon still tell an
    // active button apart.
    p.setPen(Qt::NoPen);
    p.setBrush(token(hovered_ ? PaletteToken::BgHover : PaletteToken::BgActive));
    p.drawRoundedRect(box, 8, 8);
  }
  kit::paint_icon(p, icon_, token(active_ ? PaletteToken::Text : PaletteToken::TextDim),
                  QRectF(box.x() + 9, 9, 18, 18));
  if (active_) {
    p.setPen(Qt::NoPen);
    p.setBrush(token(PaletteToken::Accent));
    // Starts at x = 0, the button's left edge, and spans the same 18 px of height as the icon.
    p.drawRoundedRect(QRectF(box.x() - 6, 9, 3, 18), 2, 2);
  }
}

void RailButton::enterEvent(QEnterEvent*) {
  hovered_ = true;
  update();
}

void RailButton::leaveEvent(QEvent*) {
  hovered_ = false;
  update();
}

// --- Small bits -------------------------------------------------------------

namespace {

// A thin upright divider that passes mouse events through to what lies under it.
class Segment : public kit::SelfDrawn<QWidget> {
 public:
  Segment(ColorFn color, QWidget* parent) : SelfDrawn(parent), color_(std::move(color)) {
    setObjectName("status-segment");
    setFixedSize(1, 12);
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), color_());
  }

 private:
  ColorFn color_;
};

}  // namespace

// Hands the divider out as a plain QWidget, since its class is private here; the Qt parent owns
// it.
QWidget* status_bar_segment(ColorFn color, QWidget* parent) {
  return new Segment(std::move(color), parent);
}

TextBit::TextBit(const QString& id, double px, ColorFn color, QWidget* parent)
    : SelfDrawn(parent), color_(std::move(color)) {
  if (!id.isEmpty()) setObjectName(id);
  setFont(interface_font(px));
  // The text takes no mouse events, so a click or hover on it reaches the chip or bar around it.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

// Weight changes the width of the text, so the layout is told; an unchanged weight returns early
// and causes no new layout.
void TextBit::set_weight(int weight) {
  QFont f = font();
  if (f.weight() == weight) return;
  f.setWeight(static_cast<QFont::Weight>(weight));
  setFont(f);
  updateGeometry();
}

QSize TextBit::sizeHint() const {
  const QFontMetrics m(font());
  // The extra pixel is also counted in least_text_width, so the two widths can be compared and
  // subtracted directly.
  return {m.horizontalAdvance(text()) + 1, m.height()};
}

// No least width: a layout may squeeze the text as far as it needs, and paintEvent then shortens
// it.
QSize TextBit::minimumSizeHint() const { return {0, QFontMetrics(font()).height()}; }

// Runs the same elision as paintEvent, so it is true just when the drawn text is cut. It depends
// on the current width, which is why the chips ask again after each resize of their text.
bool TextBit::elided() const {
  return QFontMetrics(font()).elidedText(text(), Qt::ElideRight, width()) != text();
}

// The width for the first `chars` UTF-16 units and an ellipsis, or for the whole text when that is
// narrower. A text longer than `chars` needs `chars` to be at least 1, because head.back() reads a
// character.
int least_text_width(const QFontMetrics& metrics, const QString& text, int chars) {
  const int whole = metrics.horizontalAdvance(text) + 1;
  if (text.size() <= chars) return whole;
  // Whole characters only: a surrogate pair or a combining mark stays together.
  QString head = text.left(chars);
  // With a limit of 9 and an emoji in units 9 and 10, the cut leaves half of the emoji; dropping
  // that half leaves 8 units.
  if (head.back().isHighSurrogate()) head.chop(1);
  const QChar ellipsis(0x2026);
  // A text one character over the limit can be narrower than its cut form with the ellipsis, hence
  // the minimum.
  return std::min(whole, metrics.horizontalAdvance(head + ellipsis) + 1);
}

void TextBit::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setFont(font());
  p.setPen(color_());
  const QString shown = QFontMetrics(font()).elidedText(text(), Qt::ElideRight, width());
  p.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft, shown);
}

IconBit::IconBit(QString icon, double px, ColorFn color, QWidget* parent)
    : SelfDrawn(parent), icon_(std::move(icon)), px_(px), color_(std::move(color)) {
  // The widget takes whole pixels while px_ keeps the exact size for drawing: an icon of 12.5 gets
  // a 13 px square.
  const int s = static_cast<int>(std::ceil(px));
  setFixedSize(s, s);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  // Calls color_ during construction, so the function passed in must already be usable then.
  kit::read_icon_ahead(icon_, color_(), px_);
}

void IconBit::set_icon(QString icon) {
  // set_look of a chip hands the icon over on each call; an unchanged one costs no repaint.
  if (icon_ == icon) return;
  icon_ = std::move(icon);
  update();
}

void IconBit::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  kit::paint_icon(p, icon_, color_(), QRectF(0, 0, px_, px_));
}

DotBit::DotBit(double diameter, ColorFn color, QWidget* parent)
    : SelfDrawn(parent), color_(std::move(color)) {
  const int s = static_cast<int>(std::ceil(diameter));
  setFixedSize(s, s);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void DotBit::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(color_());
  // Fills the widget, so a fractional diameter is drawn rounded up to whole pixels.
  p.drawEllipse(QRectF(rect()));
}

// An icon that turns once every 800 ms for as long as it is shown. The animation holds only the
// angle; each change asks for a repaint, and paintEvent reads the current value.
Spinner::Spinner(double px, ColorFn color, QWidget* parent)
    : QWidget(parent), color_(std::move(color)), turn_(new QVariantAnimation(this)) {
  setObjectName("spinner");
  const int s = static_cast<int>(std::ceil(px));
  setFixedSize(s, s);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  turn_->setStartValue(0.0);
  turn_->setEndValue(360.0);
  turn_->setDuration(800);
  turn_->setEasingCurve(QEasingCurve::InOutQuad);
  turn_->setLoopCount(-1);
  connect(turn_, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

void Spinner::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The origin moves to the centre for the turn and back again, since rotate works around the
  // origin.
  p.translate(width() / 2.0, height() / 2.0);
  p.rotate(turn_->currentValue().toDouble());
  p.translate(-width() / 2.0, -height() / 2.0);
  kit::paint_icon(p, "icons/loader.svg", color_(), QRectF(rect()));
}

// The animation runs between show and hide, so a hidden spinner, as in a tab that is not busy,
// causes no repaints.
void Spinner::showEvent(QShowEvent*) { turn_->start(); }
void Spinner::hideEvent(QHideEvent*) { turn_->stop(); }

CloseBox::CloseBox(const QString& id, ColorFn hover, QWidget* parent)
    : QAbstractButton(parent), hover_(std::move(hover)), cross_(tok(PaletteToken::TextDim)) {
  setObjectName(id);
  setFixedSize(18, 18);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::NoFocus);
  setAccessibleName("×");
}

// With `dot` set the box shows a dot in the warning colour and `cross` goes unused. The box stays
// a button either way, and the accessible name follows the shown sign.
void CloseBox::set_look(bool dot, ColorFn cross) {
  dot_ = dot;
  cross_ = std::move(cross);
  setAccessibleName(dot ? "•" : "×");
  update();
}

void CloseBox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (hovered_) {
    p.setPen(Qt::NoPen);
    p.setBrush(hover_());
    p.drawRoundedRect(QRectF(rect()), 4, 4);
  }
  if (dot_) {
    p.setPen(Qt::NoPen);
    p.setBrush(token(PaletteToken::Warning));
    // Both signs are centred in the 18 px box: 5.5 + 7 + 5.5 for the dot, 3.5 + 11 + 3.5 for the
    // cross.
    p.drawEllipse(QRectF(5.5, 5.5, 7, 7));
  } else {
    kit::paint_icon(p, "icons/x.svg", cross_(), QRectF(3.5, 3.5, 11, 11));
  }
}

void CloseBox::enterEvent(QEnterEvent*) {
  hovered_ = true;
  update();
}

void CloseBox::leaveEvent(QEvent*) {
  hovered_ = false;
  update();
}

// --- Rows that scroll ------------------------------------------------------

namespace {

// Shared by the arrows, view_width and place, which must agree on how much room the arrows take
// from the row.
constexpr int kArrowWidth = 22;

kit::Element* row_arrow(const QString& id, const char* icon, QWidget* parent) {
  auto* b = widgets::icon_button(id, icon, parent);
  b->style().width = kArrowWidth;
  b->style().height = 28;
  b->style().icon_px = 14;
  b->setFixedSize(kArrowWidth, 28);
  b->setFocusPolicy(Qt::NoFocus);
  // Starts hidden; place shows both arrows once the items no longer fit.
  b->hide();
  return b;
}

// The width a plain widget asks for, as a layout would give it.
int hinted_width(const QWidget* w) {
  return std::clamp(w->sizeHint().width(), w->minimumWidth(), w->maximumWidth());
}

// Items that implement FitsWidth can give up width. For others the natural and the least width are
// the same, so fit never shrinks them.
int natural_of(const QWidget* w) {
  if (const auto* f = dynamic_cast<const FitsWidth*>(w)) return f->natural_width();
  return hinted_width(w);
}

int least_of(const QWidget* w) {
  if (const auto* f = dynamic_cast<const FitsWidth*>(w)) {
    // Keeps least at or below natural, which fit relies on. A tab with wide fixed parts could
    // otherwise report a least width above its capped natural one.
    return std::min(f->least_width(), f->natural_width());
  }
  return hinted_width(w);
}

}  // namespace

ScrollRow::ScrollRow(const QString& id, const QString& content_id, int gap, int trailing_pad,
                     QWidget* parent)
    : QWidget(parent),
      view_(new QWidget(this)),
      content_(new QWidget(view_)),
      left_(row_arrow(id + "-left", "icons/chevron-left.svg", this)),
      right_(row_arrow(id + "-right", "icons/chevron-right.svg", this)),
      gap_(gap),
      pad_(trailing_pad) {
  // Three nested widgets make the scrolling: the row holds the arrows and view_, view_ clips, and
  // content_ slides inside it by a negative x. Item positions are in content_'s coordinates.
  setObjectName(id);
  view_->setObjectName(id + "-view");
  content_->setObjectName(content_id);
  kit::set_tooltip(left_, "Scroll left");
  kit::set_tooltip(right_, "Scroll right");
  connect(left_, &QAbstractButton::clicked, this, [this] { step(-1); });
  connect(right_, &QAbstractButton::clicked, this, [this] { step(1); });
}

// Adds the item without laying out; relayout gives it a place. The item is not reparented, and its
// geometry is later set in content coordinates, so it has to be a child of content_.
void ScrollRow::insert(int at, QWidget* item) {
  // Called for its clean-up alone: deleted items must be gone before `at` is counted. Hidden items
  // do stay in the list and count.
  live_items();
  at = std::clamp(at, 0, static_cast<int>(items_.size()));
  items_.insert(items_.begin() + at, item);
  item->show();
}

void ScrollRow::set_current(QWidget* item) {
  // Naming the same item again must not turn following back on, or a row scrolled by hand would
  // jump back at the next relayout.
  if (item == current_.data()) return;
  current_ = item;
  follow_current_ = item != nullptr;
}

// Returns the visible items in order. widths_ and xs_ are indexed by this list, not by items_,
// which also keeps the hidden ones.
std::vector<QWidget*> ScrollRow::live_items() {
  // Items deleted by their owner leave the row.
  std::erase_if(items_, [](const QPointer<QWidget>& p) { return p.isNull(); });
  std::vector<QWidget*> out;
  for (const auto& p : items_) {
    if (!p->isHidden()) out.push_back(p.data());
  }
  return out;
}

// Chooses each item's width and x. One cap applies to all: an item gets its natural width up to
// the cap, but no less than its least width. With room for 300 and no gaps or pad, naturals of
// 200, 100 and 80 and leasts of 60 give a cap of 120, so only the first shrinks.
void ScrollRow::fit(const std::vector<QWidget*>& items) {
  std::vector<int> natural;
  std::vector<int> least;
  int want = pad_;
  int need = pad_;
  int widest = 0;
  for (QWidget* w : items) {
    natural.push_back(natural_of(w));
    least.push_back(least_of(w));
    want += natural.back();
    need += least.back();
    widest = std::max(widest, natural.back());
  }
  // The empty case is apart because size() - 1 would wrap around for an unsigned 0.
  const int gaps = items.empty() ? 0 : gap_ * static_cast<int>(items.size() - 1);
  want += gaps;
  need += gaps;
  const int room = width();
  auto capped = [&](int cap) {
    int total = pad_ + gaps;
    for (size_t i = 0; i < items.size(); ++i)
      total += std::max(least[i], std::min(natural[i], cap));
    return total;
  };
  int cap = widest;
  if (want > room) {
    // The widest give up width first: the largest cap that fits.
    int lo = 0;
    int hi = widest;
    while (lo < hi) {
      // Rounds up, because with hi = lo + 1 a middle rounded down would equal lo and the loop
      // would never end. The search works because the total never falls as the cap grows.
      const int mid = (lo + hi + 1) / 2;
      if (capped(mid) <= room) {
        lo = mid;
      } else {
        hi = mid - 1;
      }
    }
    // When not even the least widths fit, lo stays 0 and each item gets its least width; the row
    // then scrolls.
    cap = lo;
  }
  overflows_ = need > room;
  widths_.clear();
  xs_.clear();
  int x = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    widths_.push_back(std::max(least[i], std::min(natural[i], cap)));
    xs_.push_back(x);
    x += widths_.back() + gap_;
  }
  content_width_ = capped(cap);
}

// Depends on overflows_, so fit has to run first. Both arrows take their room together, even when
// only one of them can be used.
int ScrollRow::view_width() const {
  return std::max(0, overflows_ ? width() - 2 * kArrowWidth : width());
}

// The full pass after items or sizes change: measure, place the items, bring the current one into
// view, then apply the offset. place comes last because it clamps the offset that ensure_visible
// may have set.
void ScrollRow::relayout() {
  const std::vector<QWidget*> items = live_items();
  fit(items);
  for (size_t i = 0; i < items.size(); ++i) {
    QWidget* w = items[i];
    // An item with an expanding vertical policy, such as TabChip, fills the row; others keep their
    // height and are centred, so a 30 px chip in a 38 px row sits at y = 4.
    const bool tall = w->sizePolicy().verticalPolicy() & QSizePolicy::ExpandFlag;
    const int hint = std::clamp(w->sizeHint().height(), w->minimumHeight(), w->maximumHeight());
    const int h = tall ? height() : std::min(height(), hint);
    w->setGeometry(xs_[i], (height() - h) / 2, widths_[i], h);
  }
  // Until the row is scrolled by hand, the current item stays in view as
  // the items' widths and the row's change.
  if (follow_current_ && current_) ensure_visible(current_);
  place();
}

// Applies offset_ using the measures of the last fit. Scrolling calls this alone, since it changes
// no widths.
void ScrollRow::place() {
  const int vw = view_width();
  const int x0 = overflows_ ? kArrowWidth : 0;
  view_->setGeometry(x0, 0, vw, height());
  // Scrolled, the row ends at its last item: its trailing pad is for the
  // free caption beside a row that fits.
  const int end = overflows_ ? content_width_ - pad_ : content_width_;
  // Callers may leave offset_ outside its range. For a row of 300 with content 500 and pad 20, the
  // view is 256 and the end 480, so the offset stays within 0 and 224.
  offset_ = std::clamp(offset_, 0, std::max(0, end - vw));
  content_->setGeometry(-offset_, 0, std::max(content_width_, vw), height());
  left_->setVisible(overflows_);
  right_->setVisible(overflows_);
  if (overflows_) {
    left_->move(0, (height() - left_->height()) / 2);
    right_->move(width() - kArrowWidth, (height() - right_->height()) / 2);
  }
  // An arrow with nothing more on its side is dimmed and does nothing.
  const bool more_left = offset_ > 0;
  const bool more_right = offset_ < end - vw;
  for (auto [arrow, more] : {std::pair{left_, more_left}, std::pair{right_, more_right}}) {
    // Styles and repaints an arrow only when its state changes, as this runs on each wheel event.
    if (arrow->isEnabled() == more) continue;
    arrow->setEnabled(more);
    arrow->style().opacity = more ? 1.0 : 0.35;
    arrow->update();
  }
}

// Changes offset_ alone; place must follow to show it. It works on the positions of the last fit,
// and does nothing while their number differs from that of the visible items.
void ScrollRow::ensure_visible(QWidget* item) {
  const std::vector<QWidget*> items = live_items();
  const auto it = std::find(items.begin(), items.end(), item);
  if (it == items.end() || xs_.size() != items.size()) return;
  const size_t i = static_cast<size_t>(it - items.begin());
  const int vw = view_width();
  // The fixed pieces right after it (the + button) come along when they fit.
  int end = xs_[i] + widths_[i];
  // Stops at the next item that can shrink, which is another chip, or when the group would no
  // longer fit in the view.
  for (size_t j = i + 1; j < items.size() && dynamic_cast<FitsWidth*>(items[j]) == nullptr; ++j) {
    if (xs_[j] + widths_[j] - xs_[i] > vw) break;
    end = xs_[j] + widths_[j];
  }
  if (xs_[i] < offset_) {
    offset_ = xs_[i];
  } else if (end > offset_ + vw) {
    offset_ = end - vw;
  }
}

// Scrolls by whole items. With four items of 100, no gaps and a view of 250, a step right from 0
// finds the third, which ends at 300, and moves to 50; a step left then finds the first and
// returns to 0.
void ScrollRow::step(int direction) {
  follow_current_ = false;
  const int vw = view_width();
  if (direction < 0) {
    // The last item that starts left of the view shows from its start.
    for (size_t i = xs_.size(); i-- > 0;) {
      if (xs_[i] < offset_) {
        offset_ = xs_[i];
        break;
      }
    }
  } else {
    // The first item that ends right of the view shows to its end.
    for (size_t i = 0; i < xs_.size(); ++i) {
      if (xs_[i] + widths_[i] > offset_ + vw) {
        offset_ = xs_[i] + widths_[i] - vw;
        break;
      }
    }
  }
  place();
}

// Asks for all natural widths, without arrows: given this much, the row neither shrinks nor
// scrolls.
QSize ScrollRow::sizeHint() const {
  int w = pad_;
  int h = 0;
  int n = 0;
  for (const auto& p : items_) {
    if (p.isNull() || p->isHidden()) continue;
    w += natural_of(p) + (n++ > 0 ? gap_ : 0);
    h = std::max(h, p->sizeHint().height());
  }
  return {w, h};
}

// Room for both arrows and 40 px of view between them; the row can be narrowed far below its
// items.
QSize ScrollRow::minimumSizeHint() const { return {2 * kArrowWidth + 40, 0}; }

void ScrollRow::resizeEvent(QResizeEvent*) { relayout(); }

void ScrollRow::wheelEvent(QWheelEvent* event) {
  // A sideways delta counts only when there is no vertical one. One pixel per unit of delta, so a
  // common wheel notch of 120 scrolls 120 px.
  const int d = event->angleDelta().y() != 0 ? event->angleDelta().y() : event->angleDelta().x();
  follow_current_ = false;
  offset_ -= d;
  place();
  event->accept();
}

// --- Query tab strip --------------------------------------------------------

TabChip::TabChip(size_t index, QWidget* parent)
    : QWidget(parent),
      index_(index),
      icon_(new IconBit("icons/file-code.svg", 13, tok(PaletteToken::SqlFunction), this)),
      spinner_(new Spinner(14, tok(PaletteToken::Accent), this)),
      title_(new TextBit(QString(), 12.5, tok(PaletteToken::TextMuted), this)),
      close_(new CloseBox(widgets::element_id("tab-x", index), tok(PaletteToken::BgActive), this)) {
  // The object names carry the index, and so do the signals; a chip keeps its index for life.
  setObjectName(widgets::element_id("tab", index));
  spinner_->setObjectName(widgets::element_id("tab-busy", index));
  title_->setObjectName(widgets::element_id("tab-title", index));
  title_->installEventFilter(this);
  setCursor(Qt::PointingHandCursor);
  setMaximumWidth(220);
  // The expanding height is what makes ScrollRow::relayout stretch the tab over the whole strip.
  setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Expanding);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 0, 6, 0);
  row->setSpacing(7);
  row->addWidget(icon_);
  row->addWidget(spinner_);
  row->addWidget(title_, 1);
  row->addWidget(close_);
  spinner_->hide();
  // The button takes the left press itself, so closing a tab does not also select it.
  connect(close_, &QAbstractButton::clicked, this, [this] { emit close_requested(index_); });
}

void TabChip::set_look(Look look) {
  look_ = std::move(look);
  setAccessibleName(look_.title);
  if (title_->text() != look_.title) {
    title_->setText(look_.title);
    title_->updateGeometry();
  }
  title_->set_color(tok(look_.active ? PaletteToken::Text : PaletteToken::TextMuted));
  icon_->set_icon(look_.icon);
  icon_->set_color(look_.tint);
  // Icon and spinner take turns in one place; the layout skips the hidden one.
  icon_->setVisible(!look_.busy);
  spinner_->setVisible(look_.busy);
  close_->set_look(look_.unsaved,
                   tok(look_.active ? PaletteToken::TextMuted : PaletteToken::TextDim));
  setProperty("active", look_.active);
  // Right for the width of this moment; if the row then resizes the title, eventFilter sets it
  // again.
  setToolTip(title_->elided() ? look_.title : QString());
  update();
}

int TabChip::natural_width() const {
  return std::min(maximumWidth(), layout()->sizeHint().width());
}

int TabChip::least_width() const {
  // All but the title: with icon and close box shown this is 12 + 13 + 7 + 7 + 18 + 6 = 63 px, and
  // 64 with the spinner.
  const int chrome = layout()->sizeHint().width() - title_->sizeHint().width();
  return chrome + least_text_width(QFontMetrics(title_->font()), look_.title, 9);
}

bool TabChip::eventFilter(QObject* watched, QEvent* event) {
  // A shortened title shows whole in the tooltip.
  if (watched == title_ && event->type() == QEvent::Resize) {
    setToolTip(title_->elided() ? look_.title : QString());
  }
  // The filter only watches; the resize still goes on to the title.
  return QWidget::eventFilter(watched, event);
}

void TabChip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (look_.active) {
    p.fillRect(rect(), token(PaletteToken::BgApp));
  } else if (hovered_) {
    p.fillRect(rect(), token(PaletteToken::BgHover));
  }
  p.fillRect(QRect(width() - 1, 0, 1, height()), token(PaletteToken::Border));
  // Drawn after the right border, so the accent line runs over the full width.
  if (look_.active) p.fillRect(QRect(0, 0, width(), 2), token(PaletteToken::Accent));
}

// Acts on the press, not the release. Every button is accepted, so the press goes no further up.
void TabChip::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::MiddleButton) {
    emit close_requested(index_);
  } else if (event->button() == Qt::LeftButton) {
    emit selected(index_);
  }
  event->accept();
}

// Qt delivers the second press of a quick pair as a double click instead of a press, so selecting
// and closing are repeated here. Selection comes before the rename request.
void TabChip::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    emit selected(index_);
    emit rename_requested(index_);
  } else if (event->button() == Qt::MiddleButton) {
    emit close_requested(index_);
  }
  event->accept();
}

void TabChip::enterEvent(QEnterEvent*) {
  hovered_ = true;
  update();
}

void TabChip::leaveEvent(QEvent*) {
  hovered_ = false;
  update();
}

// --- Connection bar ---------------------------------------------------------

ConnectionChip::ConnectionChip(size_t index, QWidget* parent)
    : QWidget(parent),
      index_(index),
      dot_(new DotBit(
          8, [] { return QColor(); }, this)),
      name_(new TextBit(QString(), 12.5, tok(PaletteToken::TextMuted), this)),
      lock_(new IconBit("icons/lock.svg", 11, tok(PaletteToken::TextDim), this)),
      close_(new CloseBox(widgets::element_id("conn-x", index), tok(PaletteToken::BgHover), this)) {
  setObjectName(widgets::element_id("conn-tab", index));
  name_->setObjectName(widgets::element_id("conn-name", index));
  name_->installEventFilter(this);
  setCursor(Qt::PointingHandCursor);
  setFixedHeight(30);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(10, 0, 4, 0);
  row->setSpacing(7);
  row->addWidget(dot_);
  row->addWidget(name_);
  row->addWidget(lock_);
  row->addWidget(close_);
  connect(close_, &QAbstractButton::clicked, this, [this] { emit close_requested(index_); });
}

// Safe to call repeatedly: the driver icon and the pill are made anew only when their value
// differs from the one last shown.
void ConnectionChip::set_look(Look look) {
  look_ = std::move(look);
  setAccessibleName(look_.name);
  auto* row = static_cast<QHBoxLayout*>(layout());
  // A fixed colour, unlike the token functions: it stays as it is until the next set_look.
  const QColor dot = look_.dot;
  dot_->set_color([dot] { return dot; });
  if (shown_driver_ != look_.driver) {
    // Deleting the old icon also takes it out of the layout, so the new one goes in at 1, right
    // after the dot.
    delete driver_;
    driver_ = widgets::driver_icon(static_cast<core::Driver>(look_.driver), 13, this);
    driver_->setAttribute(Qt::WA_TransparentForMouseEvents);
    driver_->setFixedSize(driver_->sizeHint());
    row->insertWidget(1, driver_);
    shown_driver_ = look_.driver;
  }
  if (name_->text() != look_.name) {
    name_->setText(look_.name);
    name_->updateGeometry();
  }
  name_->set_weight(look_.active ? 500 : 400);
  // Past 180 px a name is shortened; a crowded bar shortens it further, as
  // far as its least width (the row of chips decides).
  name_->setMaximumWidth(180);
  name_->set_color(tok(look_.active ? PaletteToken::Text : PaletteToken::TextMuted));
  if (shown_pill_ != look_.env_label) {
    delete pill_;
    pill_ = nullptr;
    if (!look_.env_label.isEmpty()) {
      pill_ = widgets::pill(look_.env_label, widgets::Tint(theme::Hsla{}), this);
      // The pill follows the environment's token.
      const ColorFn env = look_.env_color;
      auto* e = static_cast<kit::Element*>(pill_);
      // The pill is a child of this chip, so it does not outlive the captured `this`. The text
      // colour is worked out when asked for, as it depends on hover and activity.
      e->style().text_color = [this] { return pill_text(); };
      e->style().background = [env] {
        QColor b = env();
        // pill_text assumes the same 0.16 for its contrast; the two have to change together.
        b.setAlphaF(b.alphaF() * 0.16f);
        return b;
      };
      pill_->setAttribute(Qt::WA_TransparentForMouseEvents);
      pill_->setObjectName(widgets::element_id("conn-env", index_));
      // Only the name gives up width in a crowded bar.
      pill_->setFixedSize(pill_->sizeHint());
      // Found through the name, whose index moves by one when there is a driver icon.
      row->insertWidget(row->indexOf(name_) + 1, pill_);
    }
    shown_pill_ = look_.env_label;
  }
  lock_->setVisible(look_.read_only);
  setToolTip(name_->elided() ? look_.name : QString());
  update();
}

int ConnectionChip::natural_width() const { return layout()->sizeHint().width(); }

int ConnectionChip::least_width() const {
  // The layout counts the name up to its maximum of 180 px, so the same limit applies before
  // subtracting. A name of 250 px counts as 180, and the rest is the chip's fixed part.
  const int name = std::min(name_->sizeHint().width(), name_->maximumWidth());
  const int chrome = layout()->sizeHint().width() - name;
  return chrome + std::min(name, least_text_width(QFontMetrics(name_->font()), look_.name, 9));
}

bool ConnectionChip::eventFilter(QObject* watched, QEvent* event) {
  // A shortened name shows whole in the tooltip.
  if (watched == name_ && event->type() == QEvent::Resize) {
    setToolTip(name_->elided() ? look_.name : QString());
  }
  return QWidget::eventFilter(watched, event);
}

// An invalid colour means no fill: paintEvent then sets no brush, and `over` leaves the panel's
// colour as it is. Hover shows only on an inactive chip.
QColor ConnectionChip::fill() const {
  QColor fill;
  if (look_.active && look_.production) {
    const QColor prod = token(PaletteToken::EnvProduction);
    fill = prod;
    fill.setAlphaF(prod.alphaF() * 0.14f);
  } else if (look_.active) {
    fill = token(PaletteToken::BgActive);
  } else if (hovered_) {
    fill = token(PaletteToken::BgHover);
  }
  return fill;
}

QColor ConnectionChip::pill_text() const {
  // The environment's colour, made to read on its tint over what lies
  // under the pill: the chip's fill on the caption's panel. A little above
  // the usual ratio, so that blending to the screen's 8 bits keeps it.
  const QColor env = look_.env_color ? look_.env_color() : token(PaletteToken::TextMuted);
  // Rebuilds the painted layers from below: panel, chip fill, then the pill's tint. The contrast
  // is taken against this opaque result, so a change to what is painted belongs here too.
  const QColor under = over(fill(), token(PaletteToken::BgPanel));
  QColor tint = env;
  tint.setAlphaF(env.alphaF() * 0.16f);
  return kit::fill_under(widgets::pill_ink(env), over(tint, under), 4.7);
}

void ConnectionChip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor fill = this->fill();
  QColor border(0, 0, 0, 0);
  if (look_.active && look_.production) {
    border = token(PaletteToken::EnvProduction);
    border.setAlphaF(border.alphaF() * 0.6f);
  }
  // Half a pixel inwards, so that the 1 px border falls on whole pixels and stays within the
  // widget.
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  p.setPen(border.alpha() > 0 ? QPen(border, 1) : Qt::NoPen);
  p.setBrush(fill.isValid() ? QBrush(fill) : Qt::NoBrush);
  p.drawRoundedRect(box, 6, 6);
}

void ConnectionChip::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) emit selected(index_);
  // Accepted for any button, so that a press on a chip does not reach a caption bar around it and
  // start moving the window.
  event->accept();
}

void ConnectionChip::enterEvent(QEnterEvent*) {
  hovered_ = true;
  update();
}

void ConnectionChip::leaveEvent(QEvent*) {
  hovered_ = false;
  update();
}

SearchButton::SearchButton(QWidget* parent) : SelfDrawn(parent) {
  setObjectName("search-btn");
  setFixedSize(240, 30);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::NoFocus);
  setAccessibleName("Search…");
  kit::read_icon_ahead("icons/search.svg", token(PaletteToken::TextDim), 13);
}

void SearchButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(token(hovered_ ? PaletteToken::BorderStrong : PaletteToken::Border), 1));
  p.setBrush(token(PaletteToken::BgInput));
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
  const QColor dim = token(PaletteToken::TextDim);
  kit::paint_icon(p, "icons/search.svg", dim, QRectF(8, (height() - 13) / 2.0, 13, 13));
  p.setFont(interface_font(12));
  p.setPen(dim);
  p.drawText(QRectF(27, 0, width() - 80, height()), Qt::AlignVCenter | Qt::AlignLeft, "Search…");
  // The key hint chip of "cmd-k".
  const QString hint = QString::fromStdString(keys::keystroke_label("cmd-k"));
  const QFont hf = interface_font(10.5);
  const double w = QFontMetricsF(hf).horizontalAdvance(hint) + 10;
  // Set from the right edge, so a longer key label grows to the left: for a width of 40 in the 240
  // px button it starts at 192.
  const QRectF chip(width() - 8 - w, (height() - 18) / 2.0, w, 18);
  p.setPen(QPen(token(PaletteToken::Border), 1));
  p.setBrush(token(PaletteToken::BgElevated));
  p.drawRoundedRect(chip.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
  p.setFont(hf);
  p.setPen(token(PaletteToken::TextMuted));
  p.drawText(chip, Qt::AlignCenter, hint);
}

void SearchButton::enterEvent(QEnterEvent*) {
  hovered_ = true;
  update();
}

void SearchButton::leaveEvent(QEvent*) {
  hovered_ = false;
  update();
}

CaptionBar::CaptionBar(QWidget* parent) : SelfDrawn(parent) {
  setObjectName("caption-bar");
  setFixedHeight(38);
}

void CaptionBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), token(PaletteToken::BgPanel));
  p.fillRect(QRect(0, height() - 1, width(), 1), token(PaletteToken::Border));
}

void CaptionBar::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  QWidget* top = window();
  QWindow* handle = top->windowHandle();
  // The window system moves the window where it can; when it refuses, the mouse handlers below do
  // it by hand.
  if (handle != nullptr && handle->startSystemMove()) {
    event->accept();
    return;
  }
  if (!top->isMaximized() && !top->isFullScreen()) {
    // The pointer's distance from the frame's corner. Pressed at (500, 110) with the frame at
    // (400, 100) it is (100, 10), so a pointer at (520, 140) puts the window at (420, 130).
    manual_move_ = event->globalPosition().toPoint() - top->frameGeometry().topLeft();
  }
  event->accept();
}

void CaptionBar::mouseMoveEvent(QMouseEvent* event) {
  if (manual_move_ && (event->buttons() & Qt::LeftButton)) {
    window()->move(event->globalPosition().toPoint() - *manual_move_);
  }
  event->accept();
}

void CaptionBar::mouseReleaseEvent(QMouseEvent* event) {
  manual_move_.reset();
  event->accept();
}

void CaptionBar::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  // Ends a move by hand first, so that the resized window does not follow a button still held
  // down.
  manual_move_.reset();
  toggle_maximized(window());
  event->accept();
}

ZoomNotice::ZoomNotice(QWidget* parent) : QLabel(parent) {
  setObjectName("zoom-toast");
  setAttribute(Qt::WA_TransparentForMouseEvents);
  set_percent(100);
}

void ZoomNotice::set_percent(int percent) {
  // Set before the resize, because sizeHint measures the text of percent_. paintEvent also draws
  // from percent_, not from the label's text.
  percent_ = percent;
  setText(QString("Text size %1%").arg(percent));
  resize(sizeHint());
  update();
}

QSize ZoomNotice::sizeHint() const {
  const QFontMetrics words(interface_font(12.5));
  const QFontMetrics figure(interface_font(12.5, 600));
  // Left to right: padding, icon, gap, words, gap, figure, padding. paintEvent steps x by the same
  // amounts, so both must change together.
  const int w = 14 + 14 + 8 + words.horizontalAdvance("Text size") + 8 +
                figure.horizontalAdvance(QString("%1%").arg(percent_)) + 14;
  // Room for the shadow around the 34-high pill.
  return {w + 16, 34 + 16};
}

void ZoomNotice::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Takes the 16 px added in sizeHint back off, with more below than above because the shadow
  // falls downwards.
  const QRectF pill = QRectF(rect()).adjusted(8, 4, -8, -12);
  // Two soft layers of black under the pill.
  for (int i = 6; i >= 1; --i) {
    QColor s(0, 0, 0, 8);
    p.setPen(Qt::NoPen);
    p.setBrush(s);
    // The widest layer, at i = 6, reaches 3 px out at the sides and 8 px below, inside the margins
    // of 8 and 12, so nothing is clipped. Layers overlap, so the shadow darkens towards the pill.
    p.drawRoundedRect(pill.adjusted(-i / 2.0, 2 + i / 2.0, i / 2.0, 2 + i), 8 + i, 8 + i);
  }
  p.setPen(QPen(token(PaletteToken::BorderStrong), 1));
  p.setBrush(token(PaletteToken::BgElevated));
  p.drawRoundedRect(pill.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
  double x = pill.x() + 14;
  kit::paint_icon(p, "icons/a-large-small.svg", token(PaletteToken::Accent),
                  QRectF(x, pill.center().y() - 7, 14, 14));
  x += 14 + 8;
  const QFont words = interface_font(12.5);
  p.setFont(words);
  p.setPen(token(PaletteToken::TextMuted));
  const double ww = QFontMetricsF(words).horizontalAdvance("Text size");
  p.drawText(QRectF(x, pill.y(), ww + 2, pill.height()), Qt::AlignVCenter | Qt::AlignLeft,
             "Text size");
  x += ww + 8;
  p.setFont(interface_font(12.5, 600));
  p.setPen(token(PaletteToken::Text));
  p.drawText(QRectF(x, pill.y(), pill.right() - x, pill.height()), Qt::AlignVCenter | Qt::AlignLeft,
             QString("%1%").arg(percent_));
}

}  // namespace quarn::app_render
