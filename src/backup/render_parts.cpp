// The small builders of the backup view's widget tree.
#include "src/backup/render_parts.h"

#include <QFileDialog>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

#include "src/kit/icons.h"
#include "src/kit/spinner.h"
#include "src/kit/theme.h"

namespace quarn::backup::parts {

using widgets::Tint;
QString qs(const std::string& s) { return QString::fromStdString(s); }

// A repeated element's id: its short name and position, as "hist0".
QString rid(const char* name, uint64_t index) { return QString(name) + QString::number(index); }

QColor tok(PaletteToken t) {
  return theme::ui_installed() ? theme::ui_global().qcolor(t) : QColor(Qt::gray);
}
QColor tok(PaletteToken t, double alpha) {
  QColor c = tok(t);
  c.setAlphaF(static_cast<float>(alpha));
  return c;
}
// Looks the colour up at each call, so whatever paints with it follows a change of theme at its
// next paint. label() below takes its colour once, when it is built.
kit::ColorFn fn(PaletteToken t) {
  return [t] { return tok(t); };
}

void Box::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Half a pixel inwards puts the 1 px border on pixel centres, so it is drawn sharp and is not
  // cut off at the widget's edge.
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  p.setPen(border_ ? QPen(border_(), 1) : Qt::NoPen);
  p.setBrush(bg_ ? QBrush(bg_()) : Qt::NoBrush);
  p.drawRoundedRect(r, radius_, radius_);
}

namespace {

// One line of text that never wraps and ends in "…" when it does not fit;
// its text() stays whole.
class Line : public QLabel {
 public:
  using QLabel::QLabel;
  // A minimum width of 0 lets a layout squeeze the line below its text's width; paintEvent then
  // shortens what is shown.
  QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }
  QSize sizeHint() const override { return QLabel::sizeHint(); }

 protected:
  // Paints in place of QLabel, so the colour comes from the palette's WindowText, which label()
  // sets. The text is shortened anew for the current width at every paint.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setPen(palette().color(QPalette::WindowText));
    p.setFont(font());
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, width());
    p.drawText(rect(), static_cast<int>(alignment()) | Qt::TextSingleLine, shown);
  }
};

}  // namespace

QLabel* label(QWidget* parent, const QString& text, double px, PaletteToken color, int weight,
              bool wrap, bool mono) {
  QLabel* l = wrap ? new QLabel(text, parent) : new Line(text, parent);
  l->setFont(mono ? kit::mono_font(px) : kit::ui_font(px, weight));
  l->setWordWrap(wrap);
  // Without this QLabel would guess the format, and a table name or message with tags in it could
  // be shown as rich text.
  l->setTextFormat(Qt::PlainText);
  l->setStyleSheet(QString("color: %1; background: transparent;").arg(tok(color).name()));
  // The colour is set a second time because Line reads the palette, while a wrapping label is
  // painted by QLabel with the style sheet.
  QPalette pal = l->palette();
  pal.setColor(QPalette::WindowText, tok(color));
  l->setPalette(pal);
  // Ignored makes the layout disregard the text's width, so a long line cannot widen its row.
  // Callers that want the natural width, such as section_header for its title, set another policy
  // afterwards.
  if (!wrap) l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  return l;
}

QLabel* hint(QWidget* parent, const QString& text) {
  return label(parent, text, 12, T::TextDim, 400, true);
}

QWidget* row(QWidget* parent, int gap, Qt::Alignment align) {
  auto* w = new QWidget(parent);
  auto* l = new QHBoxLayout(w);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(gap);
  if (align) l->setAlignment(align);
  return w;
}
QWidget* column(QWidget* parent, int gap) {
  auto* w = new QWidget(parent);
  auto* l = new QVBoxLayout(w);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(gap);
  return w;
}

void fade(QWidget* w, double opacity) {
  // A widget has one graphics effect and owns it, so a second call replaces and deletes the first.
  auto* e = new QGraphicsOpacityEffect(w);
  e->setOpacity(opacity);
  w->setGraphicsEffect(e);
}

Box* card(QWidget* parent, int gap, int padding) {
  auto* b = new Box(parent, fn(T::BgPanel), fn(T::Border), 10);
  auto* l = new QVBoxLayout(b);
  l->setContentsMargins(padding, padding, padding, padding);
  l->setSpacing(gap);
  return b;
}

QWidget* icon(QWidget* parent, const QString& name, double px, PaletteToken color) {
  return widgets::sized_icon("icons/" + name + ".svg", px, Tint(color), parent);
}

QWidget* notice(QWidget* parent, PaletteToken color, const QString& icon_name,
                const QString& message) {
  // The tints are functions that hold the token by value, 9 percent for the fill and 30 percent
  // for the border. The layout must stay a QHBoxLayout: job_notice casts to that type to append
  // its Resume button.
  auto* b = new Box(
      parent, [color] { return tok(color, 0.09); }, [color] { return tok(color, 0.3); }, 7);
  b->setObjectName("notice");
  auto* l = new QHBoxLayout(b);
  l->setContentsMargins(12, 9, 12, 9);
  l->setSpacing(8);
  l->setAlignment(Qt::AlignTop);
  auto* ic = icon(b, icon_name, 14, color);
  l->addWidget(ic, 0, Qt::AlignTop);
  auto* m = label(b, message, 12.5, T::Text, 400, true);
  m->setObjectName("notice-text");
  l->addWidget(m, 1);
  return b;
}

// Leaves the painter's pen and brush changed, so a caller sets its own before it draws on, as
// CheckRow::paintEvent does for its text.
void paint_check_box(QPainter& p, const QRectF& box, bool checked, const QBrush& unchecked) {
  const QRectF edge = box.adjusted(0.5, 0.5, -0.5, -0.5);
  if (checked) {
    p.setPen(QPen(tok(T::Accent), 1));
    p.setBrush(tok(T::Accent));
    p.drawRoundedRect(edge, 4, 4);
    kit::paint_icon(p, "icons/check.svg", Qt::white, box.adjusted(2, 2, -2, -2));
  } else {
    p.setPen(QPen(tok(T::BorderStrong), 1));
    p.setBrush(unchecked);
    p.drawRoundedRect(edge, 4, 4);
  }
}

CheckRow::CheckRow(const QString& id, const QString& text, bool checked, bool enabled,
                   QWidget* parent)
    : QAbstractButton(parent), text_(text) {
  setObjectName(id);
  setCheckable(true);
  // Set before anyone can have connected to the new button, so building a checked row runs no
  // toggle handler.
  setChecked(checked);
  setEnabled(enabled);
  setAccessibleName(text);
  setFixedHeight(26);
  setFont(kit::ui_font(12.5));
  setAttribute(Qt::WA_Hover);
  if (enabled) setCursor(Qt::PointingHandCursor);
  if (!enabled) fade(this, 0.55);
}

QSize CheckRow::sizeHint() const {
  // Left margin 4, box 16, gap 8, text, right margin 4: a text of 100 px asks for 132. The first
  // three add up to 28, where paintEvent starts the text, so they change together.
  return {4 + 16 + 8 + fontMetrics().horizontalAdvance(text_) + 4, 26};
}

void CheckRow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (isEnabled() && underMouse()) {
    p.setPen(Qt::NoPen);
    p.setBrush(tok(T::BgHover));
    p.drawRoundedRect(QRectF(rect()), 5, 5);
  }
  paint_check_box(p, QRectF(4, (height() - 16) / 2.0, 16, 16), isChecked(), tok(T::BgInput));
  p.setPen(isEnabled() ? tok(T::Text) : tok(T::TextDim));
  p.setFont(font());
  p.drawText(QRectF(28, 0, width() - 28, height()), Qt::AlignVCenter | Qt::TextSingleLine, text_);
}

CheckRow* checkbox(QWidget* parent, const QString& id, const QString& text, bool checked,
                   bool enabled) {
  return new CheckRow(id, text, checked, enabled, parent);
}

ClickBox::ClickBox(QWidget* parent, const QString& id, std::function<QColor()> bg,
                   std::function<QColor()> hover, std::function<QColor()> border, double radius,
                   bool interactive)
    : QAbstractButton(parent),
      bg_(std::move(bg)),
      hover_(std::move(hover)),
      border_(std::move(border)),
      radius_(radius) {
  setObjectName(id);
  setAttribute(Qt::WA_Hover);
  // `interactive` decides the cursor and nothing else; the button still emits clicks without it.
  if (interactive) setCursor(Qt::PointingHandCursor);
}

QSize ClickBox::sizeHint() const { return layout() ? layout()->sizeHint() : QSize(0, 0); }
QSize ClickBox::minimumSizeHint() const { return layout() ? layout()->minimumSize() : QSize(0, 0); }

void ClickBox::seal() {
  // Sends mouse events on the children to the box itself, so a click anywhere in it counts as a
  // click on the button. findChildren sees the descendants present at this moment, so call it
  // after the content is in place.
  for (QWidget* c : findChildren<QWidget*>()) c->setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ClickBox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  std::function<QColor()> bg = underMouse() && hover_ ? hover_ : bg_;
  p.setPen(border_ ? QPen(border_(), 1) : Qt::NoPen);
  p.setBrush(bg ? QBrush(bg()) : Qt::NoBrush);
  if (bg || border_) p.drawRoundedRect(r, radius_, radius_);
}

QHBoxLayout* hbox(QWidget* w, int l, int t, int r, int b, int gap) {
  auto* h = new QHBoxLayout(w);
  h->setContentsMargins(l, t, r, b);
  h->setSpacing(gap);
  return h;
}

ClickBox* section_header(QWidget* parent, const QString& id, const QString& title,
                         const QString& summary, bool expanded) {
  auto* b = new ClickBox(parent, id, nullptr, fn(T::BgHover), nullptr, 6);
  b->setFixedHeight(30);
  auto* h = hbox(b, 6, 0, 6, 0, 8);
  // The chevron shows the state passed in; a click does not turn it. The caller keeps the flag and
  // passes its new value when it builds the header again.
  h->addWidget(icon(b, expanded ? "chevron-down" : "chevron-right", 14, T::TextMuted));
  auto* t = label(b, title, 12.5, T::Text, 500);
  t->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  t->setObjectName(id + "-title");
  h->addWidget(t);
  auto* s = label(b, summary, 12, T::TextDim);
  s->setObjectName(id + "-summary");
  h->addWidget(s, 1);
  return b;
}

QWidget* spinner(QWidget* parent, double px) { return new kit::Spinner(px, fn(T::Accent), parent); }

// `message` is used once checking is over. Both forms share the ids and the height of 30, so
// changing from one to the other does not move the rows below.
QWidget* check_line(QWidget* parent, const QString& id, const QString& message, bool checking) {
  auto* r = row(parent, 8);
  r->setObjectName(id);
  r->setFixedHeight(30);
  if (checking) {
    add(r, spinner(r));
    auto* l = label(r, "Checking…", 12.5, T::TextMuted);
    l->setObjectName(id + "-text");
    add(r, l, 1);
  } else {
    add(r, icon(r, "circle-check", 15, T::Success));
    auto* l = label(r, message, 12.5, T::Success);
    l->setObjectName(id + "-text");
    add(r, l, 1);
  }
  return r;
}

QWidget* step_header(QWidget* parent, int number, const QString& title, bool done) {
  auto* r = row(parent, 10);
  auto* badge = new Box(
      r, [done] { return done ? tok(T::Accent) : tok(T::Accent, 0.14); }, nullptr, 11);
  badge->setFixedSize(22, 22);
  auto* bl = hbox(badge, 0, 0, 0, 0, 0);
  if (done) {
    bl->addWidget(widgets::sized_icon("icons/check.svg", 12, Tint(theme::Hsla{0, 0, 1, 1}), badge),
                  0, Qt::AlignCenter);
  } else {
    auto* n = label(badge, QString::number(number), 11.5, T::Accent, 600);
    n->setAlignment(Qt::AlignCenter);
    bl->addWidget(n);
  }
  add(r, badge);
  auto* t = label(r, title, 14, T::Text, 600);
  add(r, t, 1);
  return r;
}

kit::Element* primary_start(QWidget* parent, const QString& id, const QString& text,
                            const QString& icon_name, bool enabled, PaletteToken colour) {
  kit::ElementStyle s;
  s.height = 36;
  s.padding_x = 20;
  s.radius = 7;
  s.gap = 8;
  s.text_px = 13.5;
  s.weight = 600;
  s.icon_px = 15;
  s.text_color = [] { return QColor(Qt::white); };
  s.icon_color = [] { return QColor(Qt::white); };
  if (enabled) {
    // Deepened as far as the white label needs.
    s.background = [colour] { return kit::fill_under(tok(colour), Qt::white); };
    s.hover_opacity = 0.9;
    s.pressed_opacity = 0.8;
  } else {
    s.background = fn(T::BorderStrong);
    s.opacity = 0.55;
    s.interactive = false;
  }
  auto* e = new kit::Element(id, s, "icons/" + icon_name + ".svg", text, true, parent);
  // The style above sets how a disabled button looks; this is what stops Qt from delivering
  // clicks. Both follow `enabled` and have to agree.
  e->setEnabled(enabled);
  return e;
}

namespace {

// A form row begun with its label in the labels' column.
QWidget* labelled_row(QWidget* parent, const QString& text, int gap) {
  auto* r = row(parent, gap);
  r->setMinimumHeight(30);
  auto* l = label(r, text, 12.5, T::TextMuted);
  // One width for the labels lines up the controls of successive rows at the same x.
  l->setFixedWidth(110);
  l->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  add(r, l);
  return r;
}

}  // namespace

QWidget* field_row(QWidget* parent, const QString& text, QWidget* control) {
  auto* r = labelled_row(parent, text, 12);
  control->setParent(r);
  add(r, control, 1);
  return r;
}

QWidget* field_row(QWidget* parent, const QString& text, ChecksRow checks) {
  auto* r = labelled_row(parent, text, 14);
  // Takes 2 px from this row's spacing of 14, so the first box stands 12 px from the label like
  // the control in the other overload.
  lay(r)->addSpacing(-2);
  for (QWidget* w : checks.items) {
    w->setParent(r);
    add(r, w);
  }
  lay(r)->addStretch(1);
  return r;
}

widgets::SegmentedControl* segments(QWidget* parent) {
  auto* c = widgets::segmented_control(parent);
  c->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  return c;
}

kit::Element* option(widgets::SegmentedControl* c, const QString& id, const QString& text,
                     bool selected, std::function<void()> click) {
  auto* o = widgets::segmented_option(id, text, selected, 36, c);
  c->add_option(o);
  // The control is the context object, so the connection ends with it. `click` must hold a
  // function, since calling an empty one throws.
  QObject::connect(o, &QAbstractButton::clicked, c, [click = std::move(click)] { click(); });
  return o;
}

QScrollArea* scroll_box(QWidget* parent, const QString& id, QWidget* inner, int max_height) {
  auto* a = new QScrollArea(parent);
  a->setObjectName(id);
  a->setWidgetResizable(true);
  a->setFrameShape(QFrame::NoFrame);
  a->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  a->setStyleSheet(QString("QScrollArea#%1 { background: %2; border: 1px solid %3; "
                           "border-radius: 7px; } QScrollArea#%1 > QWidget > QWidget { "
                           "background: transparent; }")
                       .arg(id, tok(T::BgInput).name(), tok(T::Border).name()));
  a->setWidget(inner);
  // `inner` now belongs to the area. Its size hint has to be its real height, which is why LogBox
  // and ChecksBox override sizeHint; 2 px are the border. A table of 3 rows is 110 high and gets
  // 112 with a limit of 264, while one of 20 rows is held to 264 and scrolls.
  a->setFixedHeight(std::min(max_height, inner->sizeHint().height() + 2));
  return a;
}

void open_folder_dialog(BackupView* view, const QString& title, const QString& name,
                        const QString& accept, const QString& start,
                        std::function<void(BackupView*, const std::string&)> chosen) {
  auto* d = new QFileDialog(view, title, start);
  d->setObjectName(name);
  d->setFileMode(QFileDialog::Directory);
  d->setOption(QFileDialog::ShowDirsOnly, true);
  d->setOption(QFileDialog::DontUseNativeDialog, true);
  d->setLabelText(QFileDialog::Accept, accept);
  // open() returns at once, so no code here could delete the dialog; it frees itself when closed.
  d->setAttribute(Qt::WA_DeleteOnClose);
  QPointer<BackupView> guard(view);
  QObject::connect(d, &QFileDialog::filesSelected, view,
                   [guard, chosen = std::move(chosen)](const QStringList& paths) {
                     // The dialog can be cancelled, in which case filesSelected is not emitted and
                     // `chosen` does not run. The guard is null once the view is gone.
                     if (guard && !paths.isEmpty()) chosen(guard, paths.front().toStdString());
                   });
  d->open();
}

}  // namespace quarn::backup::parts
