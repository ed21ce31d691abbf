// The widget tree of the backup view, built from its state at each redraw.
#include <QAbstractButton>
#include <QDesktopServices>
#include <QFileDialog>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QUrl>
#include <QVBoxLayout>
#include <cmath>
#include <functional>
#include <map>

#include "core/backup/backup_history.h"
#include "core/backup/names.h"
#include "core/backup/run.h"
#include "core/backup/verify.h"
#include "core/text.h"
#include "core/tracked_file.h"
#include "src/backup/backup_view.h"
#include "src/backup/folder_start.h"
#include "src/backup/rows_in_sight.h"
#include "src/backup/schedules_tab.h"
#include "src/backup/source.h"
#include "src/kit/controls.h"
#include "src/kit/element.h"
#include "src/kit/icons.h"
#include "src/kit/menu.h"
#include "src/kit/spinner.h"
#include "src/kit/theme.h"
#include "src/theme/ui.h"
#include "src/view_api/widgets.h"

namespace quarn::backup {

namespace fs = std::filesystem;
using core::PreflightItem;
using core::PreflightStatus;
using theme::PaletteToken;
using T = PaletteToken;
using widgets::Tint;

namespace {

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
kit::ColorFn fn(PaletteToken t) {
  return [t] { return tok(t); };
}

// A box with a background, a border and rounded corners.
class Box : public QWidget {
 public:
  Box(QWidget* parent, std::function<QColor()> bg, std::function<QColor()> border, double radius)
      : QWidget(parent), bg_(std::move(bg)), border_(std::move(border)), radius_(radius) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(border_ ? QPen(border_(), 1) : Qt::NoPen);
    p.setBrush(bg_ ? QBrush(bg_()) : Qt::NoBrush);
    p.drawRoundedRect(r, radius_, radius_);
  }

 private:
  std::function<QColor()> bg_, border_;
  double radius_;
};

// One line of text that never wraps and ends in "…" when it does not fit;
// its text() stays whole.
class Line : public QLabel {
 public:
  using QLabel::QLabel;
  QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }
  QSize sizeHint() const override { return QLabel::sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setPen(palette().color(QPalette::WindowText));
    p.setFont(font());
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, width());
    p.drawText(rect(), static_cast<int>(alignment()) | Qt::TextSingleLine, shown);
  }
};

QLabel* label(QWidget* parent, const QString& text, double px, PaletteToken color, int weight = 400,
              bool wrap = false, bool mono = false) {
  QLabel* l = wrap ? new QLabel(text, parent) : new Line(text, parent);
  l->setFont(mono ? kit::mono_font(px) : kit::ui_font(px, weight));
  l->setWordWrap(wrap);
  l->setTextFormat(Qt::PlainText);
  l->setStyleSheet(QString("color: %1; background: transparent;").arg(tok(color).name()));
  QPalette pal = l->palette();
  pal.setColor(QPalette::WindowText, tok(color));
  l->setPalette(pal);
  if (!wrap) l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  return l;
}

QLabel* hint(QWidget* parent, const QString& text) {
  return label(parent, text, 12, T::TextDim, 400, true);
}

QWidget* row(QWidget* parent, int gap, Qt::Alignment align = Qt::AlignVCenter) {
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
QBoxLayout* lay(QWidget* w) { return static_cast<QBoxLayout*>(w->layout()); }
void add(QWidget* box, QWidget* child, int stretch = 0) { lay(box)->addWidget(child, stretch); }

void fade(QWidget* w, double opacity) {
  auto* e = new QGraphicsOpacityEffect(w);
  e->setOpacity(opacity);
  w->setGraphicsEffect(e);
}

Box* card(QWidget* parent, int gap = 14, int padding = 18) {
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

// A check box row: a 16 px box, then the label.
// A 16 px check box: filled with the accent and a tick when checked.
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

class CheckRow : public QAbstractButton {
 public:
  CheckRow(const QString& id, const QString& text, bool checked, bool enabled, QWidget* parent)
      : QAbstractButton(parent), text_(text) {
    setObjectName(id);
    setCheckable(true);
    setChecked(checked);
    setEnabled(enabled);
    setAccessibleName(text);
    setFixedHeight(26);
    setFont(kit::ui_font(12.5));
    setAttribute(Qt::WA_Hover);
    if (enabled) setCursor(Qt::PointingHandCursor);
    if (!enabled) fade(this, 0.55);
  }
  QSize sizeHint() const override {
    return {4 + 16 + 8 + fontMetrics().horizontalAdvance(text_) + 4, 26};
  }
  // The click flips the state in the view; the box shows the state as drawn.
  void nextCheckState() override {}

 protected:
  void paintEvent(QPaintEvent*) override {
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

 private:
  QString text_;
};

CheckRow* checkbox(QWidget* parent, const QString& id, const QString& text, bool checked,
                   bool enabled) {
  return new CheckRow(id, text, checked, enabled, parent);
}

// A clickable row or card that holds other widgets; they let the mouse
// through to it.
class ClickBox : public QAbstractButton {
 public:
  ClickBox(QWidget* parent, const QString& id, std::function<QColor()> bg,
           std::function<QColor()> hover, std::function<QColor()> border, double radius,
           bool interactive = true)
      : QAbstractButton(parent),
        bg_(std::move(bg)),
        hover_(std::move(hover)),
        border_(std::move(border)),
        radius_(radius) {
    setObjectName(id);
    setAttribute(Qt::WA_Hover);
    if (interactive) setCursor(Qt::PointingHandCursor);
  }
  QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(0, 0); }
  QSize minimumSizeHint() const override {
    return layout() ? layout()->minimumSize() : QSize(0, 0);
  }
  // Children let clicks through to the box.
  void seal() {
    for (QWidget* c : findChildren<QWidget*>()) c->setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    std::function<QColor()> bg = underMouse() && hover_ ? hover_ : bg_;
    p.setPen(border_ ? QPen(border_(), 1) : Qt::NoPen);
    p.setBrush(bg ? QBrush(bg()) : Qt::NoBrush);
    if (bg || border_) p.drawRoundedRect(r, radius_, radius_);
  }

 private:
  std::function<QColor()> bg_, hover_, border_;
  double radius_;
};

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

QWidget* spinner(QWidget* parent, double px = 14) {
  return new kit::Spinner(px, fn(T::Accent), parent);
}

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
  e->setEnabled(enabled);
  return e;
}

QWidget* field_row(QWidget* parent, const QString& text, QWidget* control) {
  auto* r = row(parent, 12);
  r->setMinimumHeight(30);
  auto* l = label(r, text, 12.5, T::TextMuted);
  l->setFixedWidth(110);
  l->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  add(r, l);
  control->setParent(r);
  add(r, control, 1);
  return r;
}

// The option check boxes sit in their field row itself, after the label.
struct ChecksRow {
  std::vector<QWidget*> items;
};
ChecksRow checks_row(QWidget*, std::vector<QWidget*> items) { return {std::move(items)}; }

QWidget* field_row(QWidget* parent, const QString& text, ChecksRow checks) {
  auto* r = row(parent, 14);
  r->setMinimumHeight(30);
  auto* l = label(r, text, 12.5, T::TextMuted);
  l->setFixedWidth(110);
  l->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  add(r, l);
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
  QObject::connect(o, &QAbstractButton::clicked, c, [click = std::move(click)] { click(); });
  return o;
}

template <class W, class F>
void on_click(W* w, QObject* ctx, F f) {
  QObject::connect(w, &QAbstractButton::clicked, ctx, [f = std::move(f)] { f(); });
}

// The view's editor of one option set (dump or restore options).
template <class Opts>
using OptionsEdit = void (BackupView::*)(const std::function<void(Opts&)>&, bool);

template <class V>
struct Choice {
  QString id;
  QString text;
  V value;
};

// One segment per value of an option field; a press stores its value.
template <class Opts, class V>
widgets::SegmentedControl* choice_segments(QWidget* parent, BackupView* view,
                                           OptionsEdit<Opts> edit, V Opts::*field, V current,
                                           const std::vector<Choice<V>>& choices, bool recheck) {
  auto* c = segments(parent);
  for (const auto& ch : choices) {
    const V value = ch.value;
    option(c, ch.id, ch.text, current == value, [view, edit, field, value, recheck] {
      (view->*edit)([field, value](Opts& o) { o.*field = value; }, recheck);
    });
  }
  return c;
}

// A check box over a boolean option field; a disabled one takes no press.
template <class Opts>
QWidget* option_toggle(BackupView* view, OptionsEdit<Opts> edit, const char* id,
                       const QString& text, bool shown, bool enabled, bool Opts::*field) {
  auto* b = checkbox(nullptr, id, text, shown, enabled);
  if (enabled) {
    on_click(b, b, [view, edit, field] {
      (view->*edit)([field](Opts& o) { o.*field = !(o.*field); }, true);
    });
  }
  return b;
}

PaletteToken state_colour(core::JobStatus s) {
  switch (s) {
    case core::JobStatus::Running:
      return T::Accent;
    case core::JobStatus::Completed:
      return T::Success;
    case core::JobStatus::Failed:
      return T::Danger;
    default:
      return T::Warning;
  }
}

std::string state_pill(core::JobStatus s) {
  switch (s) {
    case core::JobStatus::Running:
      return "Running";
    case core::JobStatus::Completed:
      return "Succeeded";
    case core::JobStatus::Failed:
      return "Failed";
    case core::JobStatus::Stopped:
      return "Stopped";
    case core::JobStatus::Interrupted:
      return "Interrupted";
  }
  return "";
}

uint64_t rate_u64(double r) {
  if (!(r > 0)) return 0;
  if (r >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<uint64_t>(r);
}

bool path_exists(const std::string& p) {
  std::error_code ec;
  return !p.empty() && fs::exists(fs::path(p), ec);
}

// The log's newest lines, painted: only the lines in sight are drawn.
class LogBox : public QWidget {
 public:
  LogBox(QWidget* parent, std::vector<core::JobLogLine> lines)
      : QWidget(parent), lines_(std::move(lines)) {
    setObjectName("log-lines");
    setFont(kit::mono_font(11.5));
    line_h_ = QFontMetrics(font()).height() + 2;
    setFixedHeight(static_cast<int>(lines_.size()) * line_h_ + 16);
    QStringList all;
    for (const auto& l : lines_) all << qs(l.text);
    setAccessibleName(all.join("\n"));
  }
  // The scroll box takes its height from here.
  QSize sizeHint() const override { return {300, minimumHeight()}; }

 protected:
  void paintEvent(QPaintEvent* e) override {
    QPainter p(this);
    p.setFont(font());
    const int first = std::max(0, (e->rect().top() - 8) / line_h_);
    const int last =
        std::min(static_cast<int>(lines_.size()), (e->rect().bottom() - 8) / line_h_ + 1);
    for (int i = first; i < last; ++i) {
      const auto& l = lines_[static_cast<size_t>(i)];
      const int y = 8 + i * line_h_;
      p.setPen(tok(T::TextDim));
      p.drawText(QRect(8, y, 52, line_h_), Qt::AlignLeft | Qt::AlignVCenter,
                 qs(log_time_text(l.at)));
      p.setPen(l.level == 0 ? tok(T::TextMuted) : l.level == 1 ? tok(T::Warning) : tok(T::Danger));
      const QString t = fontMetrics().elidedText(qs(l.text), Qt::ElideRight, width() - 76);
      p.drawText(QRect(68, y, width() - 76, line_h_), Qt::AlignLeft | Qt::AlignVCenter, t);
    }
  }

 private:
  std::vector<core::JobLogLine> lines_;
  int line_h_ = 16;
};

// The result table: at most 1000 rows, painted.
class ChecksBox : public QWidget {
 public:
  ChecksBox(QWidget* parent, std::vector<core::TableCheck> rows, bool restore)
      : QWidget(parent), rows_(std::move(rows)), restore_(restore) {
    setObjectName("checks-rows");
    if (rows_.size() > 1000) rows_.resize(1000);
    setFixedHeight(26 + static_cast<int>(rows_.size()) * 28);
  }
  QSize sizeHint() const override { return {300, minimumHeight()}; }

 protected:
  void paintEvent(QPaintEvent* e) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const int w = width();
    auto right_cells = [&](int y, int h, const QString& a, QColor ca, const QString& b, QColor cb) {
      int x = w - 10;
      if (restore_) {
        p.setPen(cb);
        p.drawText(QRect(x - 96, y, 96, h), Qt::AlignRight | Qt::AlignVCenter, b);
        x -= 106;
      }
      p.setPen(ca);
      p.drawText(QRect(x - 96, y, 96, h), Qt::AlignRight | Qt::AlignVCenter, a);
      return x - 106;
    };
    p.setFont(kit::ui_font(10.5, 600));
    right_cells(0, 26, restore_ ? "Dump" : "Rows", tok(T::TextDim), "Restored", tok(T::TextDim));
    p.setPen(tok(T::TextDim));
    p.drawText(QRect(34, 0, w, 26), Qt::AlignLeft | Qt::AlignVCenter, "Table");
    p.fillRect(QRect(0, 25, w, 1), tok(T::Border));
    const int first = std::max(0, (e->rect().top() - 26) / 28);
    const int last = std::min(static_cast<int>(rows_.size()), (e->rect().bottom() - 26) / 28 + 1);
    for (int i = first; i < last; ++i) {
      const auto& r = rows_[static_cast<size_t>(i)];
      const int y = 26 + i * 28;
      const QRectF mark(10, y + 7, 14, 14);
      if (restore_) {
        kit::paint_icon(p, r.matches ? "icons/circle-check.svg" : "icons/circle-x.svg",
                        r.matches ? tok(T::Success) : tok(T::Danger), mark);
      } else {
        kit::paint_icon(p, "icons/table.svg", tok(T::TextDim), mark);
      }
      p.setFont(kit::ui_font(12));
      const int name_end = right_cells(
          y, 28, r.expected_rows ? qs(core::format_thousands(*r.expected_rows)) : "?",
          tok(T::TextMuted), r.actual_rows ? qs(core::format_thousands(*r.actual_rows)) : "—",
          r.matches ? tok(T::TextMuted) : tok(T::Danger));
      p.setPen(tok(T::TextDim));
      const QString schema = fontMetrics().elidedText(qs(r.schema), Qt::ElideRight, 240);
      const int sw = fontMetrics().horizontalAdvance(schema);
      p.drawText(QRect(34, y, sw, 28), Qt::AlignVCenter, schema);
      p.drawText(QRect(34 + sw + 6, y, 10, 28), Qt::AlignVCenter, "·");
      p.setPen(tok(T::Text));
      p.setFont(kit::ui_font(12.5));
      const int tx = 34 + sw + 18;
      p.drawText(QRect(tx, y, std::max(0, name_end - tx), 28), Qt::AlignVCenter,
                 fontMetrics().elidedText(qs(r.table), Qt::ElideRight, std::max(0, name_end - tx)));
      p.fillRect(QRect(0, y + 27, w, 1), tok(T::GridLine));
    }
  }

 private:
  std::vector<core::TableCheck> rows_;
  bool restore_;
};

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
  a->setFixedHeight(std::min(max_height, inner->sizeHint().height() + 2));
  return a;
}

// One row of the database and table pickers, painted: the check box, the
// name, an engine badge, the detail and the size.
class PickerRow : public QAbstractButton {
 public:
  PickerRow(QWidget* parent, const QString& id, bool checked, QString name, QString detail,
            QString size, QString badge)
      : QAbstractButton(parent),
        name_(std::move(name)),
        detail_(std::move(detail)),
        size_(std::move(size)),
        badge_(std::move(badge)) {
    setObjectName(id);
    setCheckable(true);
    setChecked(checked);
    setAccessibleName(name_);
    setFixedHeight(30);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }
  void nextCheckState() override {}
  QSize sizeHint() const override { return {300, 30}; }
  QSize minimumSizeHint() const override { return {200, 30}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (underMouse()) {
      p.fillRect(rect(), tok(T::BgHover));
    } else if (isChecked()) {
      p.fillRect(rect(), tok(T::Accent, 0.08));
    }
    paint_check_box(p, QRectF(10, 7, 16, 16), isChecked(), Qt::NoBrush);
    int right = width() - 10;
    const QFont size_font = kit::ui_font(12), detail_font = kit::ui_font(11.5),
                name_font = kit::ui_font(12.5);
    p.setFont(size_font);
    p.setPen(tok(T::TextMuted));
    p.drawText(QRect(right - 70, 0, 70, height()), Qt::AlignRight | Qt::AlignVCenter, size_);
    right -= 80;
    p.setFont(detail_font);
    const int dw = QFontMetrics(detail_font).horizontalAdvance(detail_);
    p.setPen(tok(T::TextDim));
    p.drawText(QRect(right - dw, 0, dw, height()), Qt::AlignRight | Qt::AlignVCenter, detail_);
    right -= dw + 10;
    if (!badge_.isEmpty()) {
      const QFont bf = kit::ui_font(10, 600);
      const int bw = QFontMetrics(bf).horizontalAdvance(badge_) + 10;
      const QRectF b(right - bw, 7, bw, 16);
      p.setPen(Qt::NoPen);
      p.setBrush(tok(T::Warning, 0.16));
      p.drawRoundedRect(b, 4, 4);
      p.setFont(bf);
      p.setPen(tok(T::Warning));
      p.drawText(b, Qt::AlignCenter, badge_);
      right -= bw + 10;
    }
    p.setFont(name_font);
    p.setPen(tok(T::Text));
    const int left = 36;
    p.drawText(
        QRect(left, 0, std::max(0, right - left), height()), Qt::AlignLeft | Qt::AlignVCenter,
        QFontMetrics(name_font).elidedText(name_, Qt::ElideRight, std::max(0, right - left)));
  }

 private:
  QString name_, detail_, size_, badge_;
};

// The parent of the dump folder opened last, for the next "Open folder…".
fs::path& last_dump_folder() {
  static fs::path folder;
  return folder;
}

// A folder chooser (the program's own dialog, so tests can drive it),
// opened in `start`, that hands the chosen folder to `chosen` while the
// view lives.
void open_folder_dialog(BackupView* view, const QString& title, const QString& name,
                        const QString& accept, const QString& start,
                        std::function<void(BackupView*, const std::string&)> chosen) {
  auto* d = new QFileDialog(view, title, start);
  d->setObjectName(name);
  d->setFileMode(QFileDialog::Directory);
  d->setOption(QFileDialog::ShowDirsOnly, true);
  d->setOption(QFileDialog::DontUseNativeDialog, true);
  d->setLabelText(QFileDialog::Accept, accept);
  d->setAttribute(Qt::WA_DeleteOnClose);
  QPointer<BackupView> guard(view);
  QObject::connect(d, &QFileDialog::filesSelected, view,
                   [guard, chosen = std::move(chosen)](const QStringList& paths) {
                     if (guard && !paths.isEmpty()) chosen(guard, paths.front().toStdString());
                   });
  d->open();
}

}  // namespace
}  // namespace quarn::backup

namespace quarn::backup {

// ---- Frame -------------------------------------------------------------------

QWidget* Render::header() {
  auto* h = new Box(&v_, fn(T::BgPanel), nullptr, 0);
  h->setObjectName("backup-header");
  h->setFixedHeight(44);
  auto* l = hbox(h, 14, 0, 14, 0, 10);
  auto* strip = segments(h);
  strip->setObjectName("backup-tabs");
  struct Tab {
    const char* id;
    const char* text;
    bool running;
  };
  const Tab tabs[] = {{"t-b", "Back Up", job_running(s_.backup_job)},
                      {"t-r", "Restore", job_running(s_.restore_job)},
                      {"t-h", "History", false},
                      {"t-s", "Schedules", false}};
  BackupView* view = &v_;
  for (uint8_t i = 0; i < 4; ++i) {
    QString text = tabs[i].text;
    if (tabs[i].running) text += " •";
    option(strip, tabs[i].id, text, static_cast<uint8_t>(s_.tab) == i,
           [view, i] { view->set_backup_tab(i); });
  }
  l->addWidget(strip);
  l->addStretch(1);
  auto* status = row(h, 6);
  status->setObjectName("mysqlsh-status");
  switch (s_.mysqlsh.state) {
    case MysqlShellLookup::State::Looking:
      add(status, label(status, "Looking for MySQL Shell…", 11.5, T::TextDim));
      break;
    case MysqlShellLookup::State::NotFound:
      add(status, icon(status, "circle-x", 13, T::Danger));
      add(status, label(status, "MySQL Shell not found", 11.5, T::Danger));
      break;
    case MysqlShellLookup::State::Found:
      add(status, icon(status, "circle-check", 13, T::Success));
      add(status, label(status, "MySQL Shell " + qs(s_.mysqlsh.version), 11.5, T::TextDim));
      break;
  }
  for (auto* c : status->findChildren<QLabel*>()) {
    c->setObjectName("mysqlsh-text");
    c->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  }
  l->addWidget(status);
  // Its bottom line.
  auto* line = new QWidget(h);
  line->setFixedHeight(1);
  line->setAutoFillBackground(true);
  QPalette pal = line->palette();
  pal.setColor(QPalette::Window, tok(T::Border));
  line->setPalette(pal);
  auto* wrap = column(&v_, 0);
  wrap->setObjectName("backup-top");
  add(wrap, h);
  add(wrap, line);
  return wrap;
}

QWidget* Render::body() {
  auto* outer = new QWidget();
  outer->setObjectName("backup-page");
  outer->setAutoFillBackground(true);
  QPalette pal = outer->palette();
  pal.setColor(QPalette::Window, tok(T::BgApp));
  outer->setPalette(pal);
  auto* ol = new QHBoxLayout(outer);
  ol->setContentsMargins(0, 0, 0, 0);
  ol->addStretch(1);
  auto* col = column(outer, 14);
  col->setObjectName("backup-column");
  col->setMaximumWidth(760);
  lay(col)->setContentsMargins(20, 24, 20, 24);
  ol->addWidget(col, 1000);
  ol->addStretch(1);
  if (s_.mysqlsh.state == MysqlShellLookup::State::NotFound &&
      (s_.tab == BackupTab::BackUp || s_.tab == BackupTab::Restore)) {
    auto* n = notice(col, T::Danger, "circle-x", qs(s_.mysqlsh.message));
    n->setObjectName("mysqlsh-notice");
    add(col, n);
  }
  QWidget* tab = nullptr;
  switch (s_.tab) {
    case BackupTab::BackUp:
      tab = s_.backup_job ? job_panel(s_.backup_job) : backup_panel();
      break;
    case BackupTab::Restore:
      tab = s_.restore_job ? job_panel(s_.restore_job) : restore_tab();
      break;
    case BackupTab::History:
      tab = history_list();
      break;
    case BackupTab::Schedules:
      tab = schedules_frame();
      break;
  }
  tab->setParent(col);
  add(col, tab);
  lay(col)->addStretch(1);
  return outer;
}

// ---- Pickers -------------------------------------------------------------------

QWidget* Render::connection_chooser(const QString& id, const std::optional<std::string>& chosen,
                                    bool for_restore) {
  auto* r = row(nullptr, 8);
  auto found = v_.find_connection_by_id(chosen);
  auto* button =
      new kit::DropdownButton(id, found ? qs(found->name) : QString("Choose a connection"), r);
  button->setFixedHeight(30);
  button->setMinimumWidth(220);
  button->set_menu_max_height(420);
  QPointer<BackupView> view(&v_);
  button->set_menu_builder([view, chosen, for_restore]() {
    std::vector<kit::MenuEntry> out;
    if (!view) return out;
    std::optional<core::ConnectionConfig> own;
    if (view->session_) own = view->session_->config;
    for (const auto& c : backup_connection_choices(*view->store_, own)) {
      kit::MenuEntry e;
      e.label = qs(c.name + "  ·  " + c.user + "@" + c.host + ":" + std::to_string(c.port) +
                   (c.read_only ? "  · read-only" : ""));
      e.checked = chosen && *chosen == c.id;
      const std::string cid = c.id;
      e.on_trigger = [view, cid, for_restore] {
        if (view) view->choose_connection(cid, for_restore);
      };
      out.push_back(std::move(e));
    }
    return out;
  });
  add(r, button);
  if (found) {
    static const struct {
      const char* word;
      PaletteToken colour;
    } kEnv[] = {{"Local", T::EnvLocal},
                {"Dev", T::EnvDevelopment},
                {"Staging", T::EnvStaging},
                {"Production", T::EnvProduction}};
    const auto& e = kEnv[static_cast<int>(found->environment)];
    add(r, widgets::pill(e.word, Tint(e.colour), r));
    if (found->read_only) add(r, widgets::pill("READ-ONLY", Tint(T::Warning), r));
    auto* addr = label(r, qs(found->user + "@" + found->host + ":" + std::to_string(found->port)),
                       12, T::TextDim);
    addr->setObjectName(id + "-address");
    add(r, addr, 1);
  } else {
    lay(r)->addStretch(1);
  }
  return r;
}

QWidget* Render::password_field(const std::optional<std::string>& id, bool restore_side) {
  if (!password_field_shown(s_, id, id ? v_.password_facts(*id) : PasswordFacts{})) return nullptr;
  auto* r = row(nullptr, 10);
  r->setObjectName(restore_side ? "r-password-row" : "b-password-row");
  kit::TextInput* in = restore_side ? v_.target_password_ : v_.source_password_;
  in->setParent(r);
  in->setFixedWidth(260);
  in->show();
  add(r, in);
  auto* h = hint(r, "Password, kept in memory only");
  h->setObjectName(restore_side ? "r-password-hint" : "b-password-hint");
  add(r, h, 1);
  return r;
}

QWidget* Render::pickers() {
  if (s_.source_error) return notice(nullptr, T::Danger, "circle-x", qs(*s_.source_error));
  if (s_.databases_loading && s_.source_databases.empty()) {
    return check_line(nullptr, "b-loading", "", true);
  }
  BackupView* view = &v_;
  if (s_.scope_kind == 0) {
    uint64_t n = 0, bytes = 0;
    for (const auto& d : s_.source_databases) {
      if (d.system) continue;
      ++n;
      bytes += d.bytes;
    }
    auto* w = notice(nullptr, T::Accent, "server",
                     qs("All " + std::to_string(n) + " " +
                        std::string(core::count_noun(n, "database", "databases")) + " (" +
                        core::format_size(bytes) + "), with users, routines and events."));
    w->setObjectName("b-everything");
    return w;
  }
  auto* col = column(nullptr, 8);
  auto* top = row(col, 10);
  v_.filter_->setParent(top);
  v_.filter_->show();
  add(top, v_.filter_, 1);
  auto picker_row = [](QWidget* parent, const QString& id, bool checked, const QString& name,
                       const QString& detail, uint64_t bytes, QString badge) {
    return new PickerRow(parent, id, checked, name, detail, qs(core::format_size(bytes)), badge);
  };
  auto list_box = [](QWidget* parent, const QString& id, const std::vector<QWidget*>& rows) {
    auto* inner = column(nullptr, 0);
    for (QWidget* r : rows) {
      r->setParent(inner);
      add(inner, r);
    }
    lay(inner)->addStretch(1);
    return scroll_box(parent, id, inner, 264);
  };
  if (s_.scope_kind == 1) {
    const auto visible = visible_databases(s_);
    bool all = !visible.empty();
    for (const SchemaInfo* d : visible) all = all && s_.selected_databases.count(d->name);
    auto* sel = widgets::text_button("s-all", all ? "Clear" : "Select all", top);
    on_click(sel, sel, [view, all] { view->toggle_all_visible_databases(all); });
    add(top, sel);
    add(col, top);
    std::vector<QWidget*> rows;
    size_t i = 0;
    for (const SchemaInfo* d : visible) {
      auto* r = picker_row(nullptr, rid("sch", i++), s_.selected_databases.count(d->name) > 0,
                           qs(d->name),
                           qs(std::to_string(d->tables) + " " +
                              std::string(core::count_noun(d->tables, "table", "tables")) + " · ~" +
                              core::format_count_compact(d->rows) + " " +
                              std::string(core::count_noun(d->rows, "row", "rows"))),
                           d->bytes, QString());
      const std::string name = d->name;
      on_click(r, r, [view, name] { view->toggle_database(name); });
      rows.push_back(r);
    }
    add(col, list_box(col, "schema-list", rows));
    return col;
  }
  // Tables.
  auto* db = new kit::DropdownButton(
      "t-schema", s_.table_database ? qs(*s_.table_database) : QString("Choose a database"), top);
  db->setFixedHeight(30);
  db->setMinimumWidth(200);
  db->set_menu_max_height(400);
  QPointer<BackupView> guard(view);
  db->set_menu_builder([guard]() {
    std::vector<kit::MenuEntry> out;
    if (!guard) return out;
    for (const auto& d : guard->state().source_databases) {
      if (d.system) continue;
      kit::MenuEntry e;
      e.label = qs(d.name);
      e.checked = guard->state().table_database == d.name;
      const std::string name = d.name;
      e.on_trigger = [guard, name] {
        if (guard) guard->load_database_tables(name);
      };
      out.push_back(std::move(e));
    }
    return out;
  });
  lay(top)->insertWidget(0, db);
  if (s_.tables_loading) add(top, spinner(top));
  add(col, top);
  // Choosing the database again lists its tables again.
  if (s_.tables_error) {
    auto* failed = notice(col, T::Danger, "circle-x", qs(*s_.tables_error));
    failed->setObjectName("t-error");
    add(col, failed);
  }
  const auto visible = visible_tables(s_);
  if (!visible.empty()) {
    std::vector<QWidget*> rows;
    size_t i = 0;
    for (const TableInfo* t : visible) {
      QString badge;
      if (!t->engine.empty() && core::ascii_lower(t->engine) != "innodb") badge = qs(t->engine);
      auto* r =
          picker_row(nullptr, rid("tbl", i++), s_.selected_tables.count(t->name) > 0, qs(t->name),
                     qs("~" + core::format_count_compact(t->rows) + " " +
                        std::string(core::count_noun(t->rows, "row", "rows"))),
                     t->bytes, badge);
      const std::string name = t->name;
      on_click(r, r, [view, name] { view->toggle_table(name); });
      rows.push_back(r);
    }
    add(col, list_box(col, "table-list", rows));
  }
  return col;
}

std::vector<QWidget*> Render::problem_rows(const std::vector<PreflightItem>& items,
                                           bool allow_fix) {
  std::vector<QWidget*> out;
  BackupView* view = &v_;
  for (size_t i = 0; i < items.size(); ++i) {
    const auto& it = items[i];
    if (it.status != PreflightStatus::warning && it.status != PreflightStatus::blocking) continue;
    auto* r = row(nullptr, 10, {});
    r->setObjectName(rid("problem", i));
    lay(r)->setContentsMargins(0, 4, 0, 4);
    const bool blocking = it.status == PreflightStatus::blocking;
    auto* ic =
        icon(r, blocking ? "circle-x" : "triangle-alert", 14, blocking ? T::Danger : T::Warning);
    lay(r)->addWidget(ic, 0, Qt::AlignTop);
    auto* texts = column(r, 1);
    auto* title = label(texts, qs(it.title), 12.5, T::Text, 500, true);
    title->setObjectName(rid("problem-title", i));
    add(texts, title);
    if (!it.detail.empty()) {
      auto* detail = hint(texts, qs(it.detail));
      detail->setObjectName(rid("problem-detail", i));
      add(texts, detail);
    }
    add(r, texts, 1);
    if (allow_fix && it.fix != core::PreflightFix::none) {
      if (it.fix == core::PreflightFix::enable_local_infile && s_.local_infile_running) {
        add(r, spinner(r));
      } else {
        auto* b = widgets::text_button(rid("fix", i),
                                       qs(std::string(core::preflight_fix_label(it.fix))), r);
        const auto fix = it.fix;
        on_click(b, b, [view, fix] { view->apply_fix(fix); });
        add(r, b);
      }
    }
    out.push_back(r);
  }
  return out;
}

// ---- Back Up -------------------------------------------------------------------

bool Render::problem_column(QWidget* card, const QString& id,
                            const std::vector<QWidget*>& problems) {
  if (problems.empty()) return false;
  auto* pc = column(card, 4);
  pc->setObjectName(id);
  for (QWidget* w : problems) {
    w->setParent(pc);
    add(pc, w);
  }
  add(card, pc);
  return true;
}

void Render::override_box(QWidget* card, const QString& id, bool BackupViewState::*flag) {
  BackupView* view = &v_;
  auto* ovr =
      checkbox(card, id, "Override the blocking problems (not recommended)", s_.*flag, true);
  on_click(ovr, ovr, [view, flag] {
    view->s_.*flag = !(view->s_.*flag);
    view->changed();
  });
  add(card, ovr);
}

QWidget* Render::backup_panel() {
  BackupView* view = &v_;
  auto* col = column(nullptr, 14);
  col->setObjectName("b-panel");
  const auto summary = scope_summary(s_);

  // 1. What to back up.
  auto* c1 = card(col);
  add(c1, step_header(c1, 1, "What to back up", summary.has_value()));
  auto* r1 = row(c1, 10);
  QWidget* chooser = connection_chooser("b-conn", s_.source_connection_id, false);
  chooser->setParent(r1);
  add(r1, chooser, 1);
  auto* scope = segments(r1);
  scope->setObjectName("b-scope");
  const struct {
    const char* id;
    const char* text;
    uint8_t kind;
  } kScopes[] = {{"sc-s", "Databases", 1}, {"sc-t", "Tables", 2}, {"sc-i", "Everything", 0}};
  for (const auto& sc : kScopes) {
    const uint8_t k = sc.kind;
    option(scope, sc.id, sc.text, s_.scope_kind == k, [view, k] { view->choose_scope(k); });
  }
  add(r1, scope);
  add(c1, r1);
  if (QWidget* pw = password_field(s_.source_connection_id, false)) {
    pw->setParent(c1);
    add(c1, pw);
  }
  QWidget* p = pickers();
  p->setParent(c1);
  add(c1, p);
  add(col, c1);

  // 2. Where to save it.
  auto* c2 = card(col);
  add(c2, step_header(c2, 2, "Where to save it", true));
  auto* r2 = row(c2, 8);
  auto* folder = new Box(r2, fn(T::BgInput), fn(T::Border), 6);
  folder->setObjectName("b-folder");
  folder->setFixedHeight(30);
  auto* fl = hbox(folder, 10, 0, 10, 0, 8);
  fl->addWidget(icon(folder, "folder", 14, T::TextMuted));
  auto* path = label(folder, QString::fromStdString(s_.destination.string()), 12.5, T::Text, 400,
                     false, true);
  path->setObjectName("b-folder-path");
  fl->addWidget(path, 1);
  add(r2, folder, 1);
  auto* pick = widgets::text_button("b-pick", "Choose…", r2);
  on_click(pick, pick, [view] {
    open_folder_dialog(view, "Choose a folder", "b-pick-dialog", "Use Folder",
                       folder_dialog_start({view->state().destination}),
                       [](BackupView* v, const std::string& f) { v->apply_backup_folder(f); });
  });
  add(r2, pick);
  auto* reveal = widgets::icon_text_button("b-reveal", "icons/folder-open.svg", "Show",
                                           Tint(T::TextMuted), r2);
  on_click(reveal, reveal, [view] {
    const fs::path f = view->state().destination;
    std::error_code ec;
    if (f.is_absolute()) fs::create_directories(f, ec);
    view->reveal_path(f);
  });
  add(r2, reveal);
  add(c2, r2);
  auto* note = hint(c2, qs(folder_note(s_.source_preflight)));
  note->setObjectName("b-folder-note");
  add(c2, note);
  add(col, c2);

  // 3. Options.
  auto* opts = column(col, 6);
  auto* oh =
      section_header(opts, "b-opts", "Options",
                     qs(options_summary(s_.dump_options, v_.processors_)), s_.backup_options_open);
  on_click(oh, oh, [view] {
    view->s_.backup_options_open = !view->s_.backup_options_open;
    view->changed();
  });
  add(opts, oh);
  if (s_.backup_options_open) {
    const auto& o = s_.dump_options;
    auto* oc = card(opts, 8);
    // Segment ids number the choices: "thr0", "cmp1", "chk2"…
    auto numbered = [](const char* name, auto choices) {
      using V = decltype(choices.begin()->second);
      std::vector<Choice<V>> out;
      for (auto& [text, value] : choices) out.push_back({rid(name, out.size()), text, value});
      return out;
    };
    std::vector<std::pair<QString, uint32_t>> threads;
    for (uint32_t t : {0u, 2u, 4u, 8u, 16u, 32u}) {
      threads.push_back({t == 0 ? "Auto" : QString::number(t), t});
    }
    auto* thr =
        choice_segments(nullptr, view, &BackupView::edit_dump_options, &core::DumpOptions::threads,
                        o.threads, numbered("thr", threads), false);
    add(oc, field_row(oc, "Threads", thr));
    auto* cmp = choice_segments(nullptr, view, &BackupView::edit_dump_options,
                                &core::DumpOptions::compression, o.compression,
                                numbered("cmp",
                                         std::vector<std::pair<QString, core::DumpCompression>>{
                                             {"zstd", core::DumpCompression::Zstd},
                                             {"gzip", core::DumpCompression::Gzip},
                                             {"none", core::DumpCompression::None}}),
                                true);
    add(oc, field_row(oc, "Compression", cmp));
    auto* chk = choice_segments(
        nullptr, view, &BackupView::edit_dump_options, &core::DumpOptions::bytes_per_chunk,
        o.bytes_per_chunk,
        numbered("chk",
                 std::vector<std::pair<QString, std::string>>{
                     {"32 MB", "32M"}, {"64 MB", "64M"}, {"256 MB", "256M"}, {"Off", ""}}),
        false);
    add(oc, field_row(oc, "Chunk size", chk));
    auto* ct = choice_segments<core::DumpOptions, core::DumpContent>(
        nullptr, view, &BackupView::edit_dump_options, &core::DumpOptions::content, o.content,
        {{"ct-a", "Schema + data", core::DumpContent::All},
         {"ct-d", "Schema only", core::DumpContent::DdlOnly},
         {"ct-x", "Data only", core::DumpContent::DataOnly}},
        false);
    add(oc, field_row(oc, "Content", ct));
    auto toggle = [view](const char* id, const char* text, bool shown, bool enabled,
                         bool core::DumpOptions::*field) {
      return option_toggle<core::DumpOptions>(view, &BackupView::edit_dump_options, id, text, shown,
                                              enabled, field);
    };
    add(oc, field_row(oc, "Integrity",
                      checks_row(nullptr, {toggle("o-cons", "Consistent snapshot", o.consistent,
                                                  true, &core::DumpOptions::consistent),
                                           toggle("o-ck", "Checksums", o.checksum, true,
                                                  &core::DumpOptions::checksum),
                                           toggle("o-fv", "Decode every chunk", o.full_verify, true,
                                                  &core::DumpOptions::full_verify)})));
    const uint8_t k = s_.scope_kind;
    add(oc,
        field_row(
            oc, "Include",
            checks_row(
                nullptr,
                {toggle("o-users", "Users", o.users && k == 0, k == 0, &core::DumpOptions::users),
                 toggle("o-rt", "Routines", o.routines, k != 2, &core::DumpOptions::routines),
                 toggle("o-ev", "Events", o.events, k != 2, &core::DumpOptions::events),
                 toggle("o-tr", "Triggers", o.triggers, true, &core::DumpOptions::triggers)})));
    add(opts, oc);
  }
  add(col, opts);

  // 4. Back up.
  const auto blockers = backup_start_blockers(s_);
  auto* c3 = card(col);
  add(c3, step_header(c3, 3, "Back up", false));
  auto* r3 = row(c3, 16);
  auto* lines = column(r3, 4);
  auto* est =
      label(lines, qs(estimate_line(summary, s_.dump_options.compression)), 15, T::Text, 500);
  est->setObjectName("b-estimate");
  add(lines, est);
  auto* second = label(lines, qs(blockers.empty() ? backup_promise(s_.dump_options) : blockers[0]),
                       12, T::TextDim);
  second->setObjectName("b-reason");
  add(lines, second);
  add(r3, lines, 1);
  const bool sched_ok = s_.source_connection_id && selected_scope(s_);
  auto* sched = new ClickBox(r3, "b-sched", fn(T::BgElevated),
                             sched_ok ? fn(T::BgHover) : std::function<QColor()>(),
                             fn(T::BorderStrong), 7, sched_ok);
  sched->setFixedHeight(36);
  auto* sl = hbox(sched, 14, 0, 14, 0, 8);
  sl->addWidget(icon(sched, "calendar-clock", 15, T::TextMuted));
  auto* st = label(sched, "Schedule…", 13, T::Text);
  st->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  sl->addWidget(st);
  sched->seal();
  sched->setToolTip(
      "Run this backup on a schedule: once at a date and time, or hourly, daily, weekly or "
      "monthly");
  if (!sched_ok) fade(sched, 0.55);
  on_click(sched, sched, [view] { view->new_schedule_from_selection(); });
  add(r3, sched);
  auto* start =
      primary_start(r3, "b-start", "Back Up", "database-backup", blockers.empty(), T::Accent);
  if (blockers.empty()) on_click(start, start, [view] { view->start_backup_from_view(); });
  add(r3, start);
  add(c3, r3);
  std::vector<QWidget*> problems;
  if (s_.source_preflight) problems = problem_rows(*s_.source_preflight, false);
  if (!summary) {
    auto* h = hint(c3, "Pick what to back up.");
    h->setObjectName("b-status");
    add(c3, h);
  } else if (!problem_column(c3, "b-problems", problems)) {
    add(c3, check_line(c3, "b-ready",
                       "Ready. The dump is verified and sealed before it gets its final name.",
                       s_.source_check_running || !s_.source_preflight));
  }
  if (s_.source_preflight && blocking_count(*s_.source_preflight) > 0) {
    override_box(c3, "b-ovr", &BackupViewState::backup_override);
  }
  add(col, c3);
  return col;
}

// ---- Job panel -----------------------------------------------------------------

QWidget* Render::job_panel(const std::shared_ptr<core::BackupJob>& job) {
  BackupView* view = &v_;
  const core::JobSnapshot snap = core::job_status_snapshot(*job);
  const bool restore = job->is_restore;
  const bool finished = snap.status != core::JobStatus::Running;
  const PaletteToken colour = state_colour(snap.status);
  auto* c = card(nullptr, 18, 22);
  c->setObjectName("job-panel");

  // Header.
  auto* h = row(c, 12);
  if (!finished) {
    add(h, spinner(h, 22));
  } else {
    add(h, icon(h, snap.status == core::JobStatus::Completed ? "circle-check" : "circle-x", 22,
                colour));
  }
  auto* tc = column(h, 2);
  auto* title = label(tc, qs(job_title(*job, snap)), 15, T::Text, 600);
  title->setObjectName("j-title");
  add(tc, title);
  std::string sub = job->title;
  if (!finished) {
    sub = snap.phase;
    if (snap.threads) sub += " · " + std::to_string(*snap.threads) + " threads";
  }
  auto* subtitle = label(tc, qs(sub), 12, T::TextDim);
  subtitle->setObjectName("j-subtitle");
  add(tc, subtitle);
  add(h, tc, 1);
  if (finished) {
    auto* p = widgets::pill(qs(state_pill(snap.status)), Tint(colour), h);
    p->setObjectName("j-state");
    add(h, p);
  } else {
    auto* stop = widgets::text_button("stop", job->stop_requested ? "Stopping…" : "Stop", h);
    stop->style().text_color = fn(T::Danger);
    on_click(stop, stop, [view, restore] { view->stop_job(restore); });
    add(h, stop);
  }
  add(c, h);

  // Progress.
  const auto eta = core::job_eta(snap);
  if (!finished) {
    auto* pc = column(c, 8);
    auto* pr = row(pc, 10, Qt::AlignBottom);
    auto* pct = label(
        pr, snap.percent ? QString::number(std::nearbyint(*snap.percent)) + "%" : QString("—"), 40,
        T::Text, 700);
    pct->setObjectName("j-percent");
    pct->setFixedHeight(44);
    pct->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    add(pr, pct);
    auto* ph = label(pr, qs(snap.phase), 13, T::TextMuted);
    ph->setObjectName("j-phase");
    add(pr, ph, 1);
    auto* left = label(pr, eta ? qs("about " + core::format_duration_ms(*eta) + " left") : "", 12.5,
                       T::TextMuted);
    left->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    add(pr, left);
    add(pc, pr);
    const double fraction = std::clamp(snap.percent.value_or(0) / 100.0, 0.0, 1.0);
    auto* track = new Box(pc, fn(T::BgInput), nullptr, 4);
    track->setObjectName("j-bar");
    track->setFixedHeight(8);
    auto* tl = hbox(track, 0, 0, 0, 0, 0);
    auto* fill = new Box(track, fn(T::Accent), nullptr, 4);
    fill->setObjectName("j-fill");
    fill->setAccessibleName(QString::number(fraction, 'f', 3));
    tl->addWidget(fill, static_cast<int>(std::round(fraction * 1000)));
    tl->addStretch(1000 - static_cast<int>(std::round(fraction * 1000)));
    if (fraction <= 0) fill->hide();
    add(pc, track);
    add(c, pc);
  }

  // Stats.
  auto* stats = row(c, 16, Qt::AlignTop);
  auto cell = [&](const char* id, const QString& name, const QString& value) {
    auto* col = column(stats, 3);
    col->setMinimumWidth(100);
    add(col, widgets::section_label(name, col));
    auto* v = label(col, value, 15, T::Text, 600);
    v->setObjectName(id);
    add(col, v);
    add(stats, col, 1);
  };
  if (!finished) {
    QString speed = "—";
    if (snap.bytes_per_sec) {
      speed = qs(core::format_size(rate_u64(*snap.bytes_per_sec)) + "/s");
    } else if (snap.rows_per_sec) {
      speed = qs(core::format_count_compact(rate_u64(*snap.rows_per_sec)) + " rows/s");
    }
    cell("j-speed", "Speed", speed);
    cell("j-eta", "ETA", eta ? qs(core::format_duration_ms(*eta)) : "—");
  }
  const auto end = snap.finished_at.value_or(std::chrono::steady_clock::now());
  cell("j-elapsed", "Elapsed",
       qs(core::format_duration_ms(
           std::max(end - snap.started, std::chrono::steady_clock::duration{}))));
  if (!snap.checks.empty()) {
    uint64_t rows = 0;
    for (const auto& t : snap.checks) rows += t.actual_rows.value_or(t.expected_rows.value_or(0));
    cell("j-rows", "Rows", qs(core::format_count_compact(rows)));
  } else if (snap.rows_done) {
    cell("j-rows", "Rows",
         !finished && snap.rows_total ? qs(core::format_count_compact(*snap.rows_done) + " / " +
                                           core::format_count_compact(*snap.rows_total))
                                      : qs(core::format_count_compact(*snap.rows_done)));
  }
  if (!finished && snap.bytes_done && snap.bytes_total && *snap.bytes_done < *snap.bytes_total) {
    cell("j-data", "Data",
         qs(core::format_size(*snap.bytes_done) + " / " + core::format_size(*snap.bytes_total)));
  } else if (snap.bytes_total) {
    cell("j-data", "Data", qs(core::format_size(*snap.bytes_total)));
  } else if (snap.disk_bytes) {
    cell("j-data", "Data", qs(core::format_size(*snap.disk_bytes) + " written"));
  }
  add(c, stats);

  // Notice.
  if (snap.error && restore && core::says_resume(*snap.error) && job == s_.restore_job &&
      s_.progress_available) {
    // The saved progress of this very dump and target: resuming is a click away.
    auto* n = notice(c, T::Danger, "circle-x", qs(*snap.error));
    auto* resume = widgets::icon_text_button("j-resume", "icons/rotate-ccw.svg", "Resume",
                                             Tint(T::Accent), n);
    on_click(resume, resume, [view] { view->resume_restore(); });
    static_cast<QHBoxLayout*>(n->layout())->addWidget(resume, 0, Qt::AlignVCenter);
    add(c, n);
  } else if (snap.error) {
    add(c, notice(c, T::Danger, "circle-x", qs(core::without_resume_sentence(*snap.error))));
  } else if (finished && snap.note) {
    add(c, notice(c, snap.status == core::JobStatus::Completed ? T::Success : T::Warning,
                  "shield-check", qs(*snap.note)));
  }

  // Active tables.
  if (!finished && !snap.working.empty()) {
    auto* at = column(c, 2);
    add(at, widgets::section_label("Working on · " + QString::number(snap.working.size()), at));
    for (size_t i = 0; i < snap.working.size() && i < 8; ++i) {
      const auto& w = snap.working[i];
      auto* r = row(at, 10);
      r->setObjectName(rid("act", i));
      r->setFixedHeight(26);
      auto* stage = new QWidget(r);
      stage->setFixedWidth(46);
      auto* sl = hbox(stage, 0, 0, 0, 0, 0);
      sl->addWidget(widgets::pill(w.kind == 0   ? "DDL"
                                  : w.kind == 1 ? "DATA"
                                                : "INDEX",
                                  Tint(w.kind == 0   ? T::TextMuted
                                       : w.kind == 1 ? T::Accent
                                                     : T::SqlKeyword),
                                  stage));
      sl->addStretch(1);
      add(r, stage);
      auto* sch = label(r, qs(w.schema), 12, T::TextDim);
      sch->setMaximumWidth(220);
      sch->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
      add(r, sch);
      add(r, label(r, "·", 12, T::TextDim));
      add(r, label(r, qs(w.table), 12, T::Text, 400, false, true), 1);
      auto* chunk = label(r, w.chunk ? "chunk " + QString::number(*w.chunk) : "", 11.5, T::TextDim);
      chunk->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
      add(r, chunk);
      const auto now = std::chrono::steady_clock::now();
      auto* time =
          label(r,
                qs(core::format_duration_ms(now > w.since ? now - w.since
                                                          : std::chrono::steady_clock::duration{})),
                11.5, T::TextDim);
      time->setFixedWidth(64);
      time->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
      add(r, time);
      add(at, r);
    }
    add(c, at);
  }

  // Results.
  if (finished && !snap.checks.empty()) {
    size_t failures = 0;
    uint64_t row_total = 0;
    for (const auto& t : snap.checks) {
      failures += !t.matches;
      row_total += t.expected_rows.value_or(0);
    }
    const size_t total = snap.checks.size();
    std::string summary;
    if (!restore) {
      summary = std::to_string(total) + " " +
                std::string(core::count_noun(total, "table", "tables")) + " · " +
                core::count_text(row_total, "row", "rows") + " recorded";
    } else if (failures == 0) {
      summary = "✓ " + std::to_string(total) + " / " + std::to_string(total) +
                " tables match the dump · " + core::count_text(row_total, "row", "rows");
    } else {
      summary = std::to_string(failures) + " of " + std::to_string(total) +
                " tables differ from the dump";
    }
    const bool open = s_.job_checks_open || failures > 0;
    auto* rc = column(c, 6);
    auto* hh =
        section_header(rc, "checks-h", restore ? "Verification" : "Contents", qs(summary), open);
    if (failures > 0 || restore) {
      auto* p = widgets::pill(failures > 0 ? "FAILED" : "PASSED",
                              Tint(failures > 0 ? T::Danger : T::Success), hh);
      p->setObjectName("checks-pill");
      p->setAttribute(Qt::WA_TransparentForMouseEvents);
      static_cast<QHBoxLayout*>(hh->layout())->addWidget(p);
    }
    on_click(hh, hh, [view] {
      view->s_.job_checks_open = !view->s_.job_checks_open;
      view->changed();
    });
    add(rc, hh);
    if (open) add(rc, scroll_box(rc, "checks", new ChecksBox(nullptr, snap.checks, restore), 264));
    add(c, rc);
  }

  // Log.
  auto* lc = column(c, 6);
  auto* lh = section_header(lc, "log-h", "Log",
                            qs(std::to_string(snap.log.size()) + " " +
                               std::string(core::count_noun(snap.log.size(), "line", "lines"))),
                            s_.job_log_open);
  on_click(lh, lh, [view] {
    view->s_.job_log_open = !view->s_.job_log_open;
    view->changed();
  });
  add(lc, lh);
  if (s_.job_log_open) {
    std::vector<core::JobLogLine> newest(
        snap.log.size() > 400 ? snap.log.end() - 400 : snap.log.begin(), snap.log.end());
    add(lc, scroll_box(lc, "log", new LogBox(nullptr, std::move(newest)), 260));
  }
  add(c, lc);

  // Actions.
  if (finished) {
    auto* ar = row(c, 8);
    ar->setObjectName("j-actions");
    if (snap.log_path && path_exists(snap.log_path->string())) {
      auto* b = widgets::icon_text_button("j-log", "icons/file-text.svg", "Open log",
                                          Tint(T::TextMuted), ar);
      const QString p = qs(snap.log_path->string());
      on_click(b, b, [p] { QDesktopServices::openUrl(QUrl::fromLocalFile(p)); });
      add(ar, b);
    }
    if (snap.path && path_exists(snap.path->string())) {
      auto* b = widgets::icon_text_button("j-reveal", "icons/folder-open.svg", "Reveal folder",
                                          Tint(T::TextMuted), ar);
      const fs::path p = *snap.path;
      on_click(b, b, [view, p] { view->reveal_path(p); });
      add(ar, b);
    }
    lay(ar)->addStretch(1);
    if (!restore && snap.status == core::JobStatus::Completed) {
      auto* b = widgets::text_button("j-restore", "Restore this…", ar);
      on_click(b, b, [view] { view->restore_this_dump(); });
      add(ar, b);
    }
    if (restore && snap.status == core::JobStatus::Completed && !s_.restore_options.dry_run &&
        s_.last_restore_target) {
      auto* b = widgets::text_button("j-open", "Open restored database", ar);
      on_click(b, b, [view] { view->open_restored(); });
      add(ar, b);
    }
    auto* done = widgets::primary_button("j-done", restore ? "Done" : "New Backup", Tint(T::Accent),
                                         Tint(theme::Hsla{0, 0, 1, 1}), ar);
    on_click(done, done, [view, restore] { view->finish_job_view(restore); });
    add(ar, done);
    add(c, ar);
  }
  return c;
}

// ---- Restore -------------------------------------------------------------------

QWidget* Render::dump_card(std::optional<std::pair<size_t, std::string>> action,
                           const QString& title, const QString& subtitle,
                           std::optional<uint64_t> size, bool complete, bool sealed,
                           bool selected) {
  const QString id = rid("dump-card", action ? action->first + 1 : 0);
  auto* b = new ClickBox(
      nullptr, id,
      selected ? std::function<QColor()>([] { return tok(T::Accent, 0.08); }) : fn(T::BgElevated),
      !selected && action ? fn(T::BgHover) : std::function<QColor()>(),
      selected ? fn(T::Accent) : fn(T::Border), 8, action.has_value());
  b->setFixedHeight(58);
  b->setMinimumWidth(300);
  b->setAccessibleName(title);
  auto* h = hbox(b, 12, 0, 12, 0, 10);
  h->addWidget(icon(b, "archive", 18, selected ? T::Accent : T::TextMuted));
  auto* tc = column(b, 2);
  add(tc, label(tc, title, 13, T::Text, 500));
  add(tc, label(tc, subtitle, 11.5, T::TextDim));
  h->addWidget(tc, 1);
  auto* rc = column(b, 4);
  auto* p = !complete ? widgets::pill("INCOMPLETE", Tint(T::Danger), rc)
            : !sealed ? widgets::pill("UNSEALED", Tint(T::Warning), rc)
                      : widgets::pill("VERIFIED", Tint(T::Success), rc);
  p->setObjectName(id + "-pill");
  lay(rc)->addWidget(p, 0, Qt::AlignRight);
  auto* sz = label(rc, size ? qs(core::format_size(*size)) : "", 11.5, T::TextMuted);
  sz->setAlignment(Qt::AlignRight);
  add(rc, sz);
  h->addWidget(rc);
  b->seal();
  if (action) {
    BackupView* view = &v_;
    const std::string path = action->second;
    on_click(b, b, [view, path] { view->open_dump_folder(path); });
  }
  return b;
}

QWidget* Render::restore_tab() {
  BackupView* view = &v_;
  auto* col = column(nullptr, 14);
  col->setObjectName("r-panel");
  const auto readiness = v_.restore_readiness_for_view();
  const auto target = v_.find_connection_by_id(s_.target_connection_id);

  // Card 1.
  auto* c1 = card(col);
  auto* top = row(c1, 8);
  add(top, step_header(top, 1, "Choose a backup", s_.restore_dump.has_value()), 1);
  auto* pick = widgets::text_button("r-pick", "Open folder…", top);
  on_click(pick, pick, [view] {
    open_folder_dialog(view, "Open Dump", "r-pick-dialog", "Open Dump",
                       folder_dialog_start({last_dump_folder(), view->state().destination}),
                       [](BackupView* v, const std::string& f) {
                         last_dump_folder() = fs::path(f).parent_path();
                         v->open_dump_folder(f);
                       });
  });
  add(top, pick);
  add(c1, top);
  // Recent dumps, from the existence checks made at reload and on the tick.
  std::vector<size_t> kept;
  for (size_t i = 0; i < s_.history.size() && kept.size() < 6; ++i) {
    const auto& r = s_.history[i];
    if (r.kind == core::RunKind::Backup && r.status == core::RunStatus::Succeeded &&
        !r.path.empty() && s_.existing_paths.count(r.path)) {
      kept.push_back(i);
    }
  }
  auto same = [](const fs::path& a, const fs::path& b) {
    return a.lexically_normal().generic_string() == b.lexically_normal().generic_string() ||
           (a / "").lexically_normal() == (b / "").lexically_normal();
  };
  std::vector<QWidget*> cards;
  bool chosen_listed = false;
  if (s_.restore_dump) {
    for (size_t i : kept)
      chosen_listed = chosen_listed || same(s_.history[i].path, s_.restore_dump->path);
  }
  if (s_.restore_dump && !chosen_listed) {
    QString names;
    for (const auto& d : s_.restore_dump->databases)
      names += (names.isEmpty() ? "" : ", ") + qs(d.name);
    cards.push_back(dump_card(std::nullopt, names, qs(s_.restore_dump->path.filename().string()),
                              s_.restore_dump->size_bytes, s_.restore_dump->complete,
                              !s_.restore_dump->unsealed, true));
    if (kept.size() > 5) kept.resize(5);
  }
  for (size_t n = 0; n < kept.size(); ++n) {
    const auto& r = s_.history[kept[n]];
    // The chosen one shows what reading its folder found.
    const bool chosen = s_.restore_dump && same(r.path, s_.restore_dump->path);
    cards.push_back(
        dump_card(std::make_pair(n, r.path), qs(r.scope),
                  qs(r.connection_name + " · " + short_timestamp(r.started_at)), r.bytes,
                  !chosen || s_.restore_dump->complete,
                  chosen ? !s_.restore_dump->unsealed : !s_.unsealed_paths.count(r.path), chosen));
  }
  if (!cards.empty() || s_.dump_loading) {
    auto* grid = new QWidget(c1);
    auto* gl = new QGridLayout(grid);
    gl->setContentsMargins(0, 0, 0, 0);
    gl->setSpacing(10);
    for (size_t i = 0; i < cards.size(); ++i) {
      cards[i]->setParent(grid);
      gl->addWidget(cards[i], static_cast<int>(i / 2), static_cast<int>(i % 2));
    }
    add(c1, grid);
  } else {
    add(c1, hint(c1,
                 "No backups yet. Open a folder written by Quarn or MySQL Shell (it contains "
                 "@.json)."));
  }
  if (s_.dump_loading) add(c1, check_line(c1, "r-loading", "", true));
  if (s_.restore_error) {
    auto* n = notice(c1, T::Danger, "circle-x", qs(*s_.restore_error));
    n->setObjectName("r-error");
    add(c1, n);
  }
  if (s_.restore_dump) {
    const auto& d = *s_.restore_dump;
    auto* sr = row(c1, 8);
    add(sr, icon(sr, "info", 13, T::TextDim));
    auto* st = label(sr, qs(dump_summary_text(d)), 12, T::TextMuted);
    st->setObjectName("r-dump-summary");
    add(sr, st, 1);
    add(c1, sr);
    if (d.databases.size() >= 2) {
      auto* inc = row(c1, 14);
      for (size_t i = 0; i < d.databases.size(); ++i) {
        const auto& db = d.databases[i];
        uint64_t bytes = 0;
        bool known = true;
        for (const auto& t : db.table_list) {
          if (t.bytes) {
            bytes += *t.bytes;
          } else {
            known = false;
          }
        }
        const QString text = qs(db.name) + " (" + (known ? qs(core::format_size(bytes)) : "") + ")";
        auto* b = checkbox(inc, rid("inc", i), text, s_.restore_selection.count(db.name) > 0, true);
        const std::string name = db.name;
        on_click(b, b, [view, name] { view->toggle_restore_database(name); });
        add(inc, b);
      }
      lay(inc)->addStretch(1);
      add(c1, inc);
    }
  }
  add(col, c1);

  if (!s_.restore_dump) {
    for (int n : {2, 3}) {
      auto* ph = card(col);
      ph->setObjectName(rid("r-placeholder", static_cast<uint64_t>(n)));
      add(ph, step_header(ph, n, n == 2 ? "Choose a target" : "Restore", false));
      add(ph, hint(ph, "Choose a backup first."));
      fade(ph, 0.45);
      ph->setEnabled(false);
      add(col, ph);
    }
    return col;
  }
  const auto& d = *s_.restore_dump;

  // Card 2.
  auto* c2 = card(col);
  add(c2, step_header(c2, 2, "Choose a target", readiness && readiness->ready));
  QWidget* chooser = connection_chooser("r-conn", s_.target_connection_id, true);
  chooser->setParent(c2);
  add(c2, chooser);
  if (QWidget* pw = password_field(s_.target_connection_id, true)) {
    pw->setParent(c2);
    add(c2, pw);
  }
  auto* map = row(c2, 10);
  if (d.databases.size() == 1) {
    v_.rename_->setParent(map);
    v_.rename_->show();
    add(map, v_.rename_, 1);
  } else {
    add(map,
        label(map, "Restores under the original names (choose which above).", 12.5, T::TextMuted),
        1);
  }
  const Badge badge = target_badge(s_, readiness);
  if (!badge.text.empty()) {
    static const PaletteToken kColours[] = {T::TextDim, T::Danger, T::Accent, T::Warning,
                                            T::Success};
    auto* p = widgets::pill(qs(badge.text), Tint(kColours[badge.color]), map);
    p->setObjectName("r-badge");
    add(map, p);
  }
  add(c2, map);
  if (readiness && !readiness->existing.empty() && badge.text != "RESUME") {
    auto* er = row(c2, 10);
    QString names;
    for (const auto& e : readiness->existing)
      names += (names.isEmpty() ? "" : ", ") + ("`" + qs(e) + "`");
    auto* et = label(er, names + " already exists.", 12.5, T::Warning);
    et->setObjectName("r-existing");
    add(er, et, 1);
    auto* modes = choice_segments<core::RestoreOptions, core::RestoreMode>(
        er, view, &BackupView::edit_restore_options, &core::RestoreOptions::mode,
        s_.restore_options.mode,
        {{"m-f", "Keep it", core::RestoreMode::keep},
         {"m-m", "Merge", core::RestoreMode::merge},
         {"m-r", "Replace", core::RestoreMode::replace}},
        true);
    add(er, modes);
    add(c2, er);
    if (readiness->confirm_expected) {
      auto* cr = row(c2, 10);
      v_.confirm_database_->setParent(cr);
      v_.confirm_database_->setFixedWidth(300);
      v_.confirm_database_->show();
      add(cr, v_.confirm_database_);
      if (readiness->confirmed) {
        auto* ok = icon(cr, "circle-check", 15, T::Success);
        ok->setObjectName("r-confirmed");
        add(cr, ok);
        lay(cr)->addStretch(1);
      } else {
        auto* t =
            label(cr, "Type “" + qs(*readiness->confirm_expected) + "” to confirm", 12, T::TextDim);
        t->setObjectName("r-confirm-hint");
        add(cr, t, 1);
      }
      add(c2, cr);
    }
  }
  if (readiness && readiness->unlock_expected) {
    auto* lr = row(c2, 10);
    auto* li = icon(lr, readiness->unlocked ? "lock-open" : "lock", 15,
                    readiness->unlocked ? T::Warning : T::Danger);
    li->setObjectName(readiness->unlocked ? "r-lock-open" : "r-lock");
    add(lr, li);
    v_.confirm_connection_->setParent(lr);
    v_.confirm_connection_->setFixedWidth(300);
    v_.confirm_connection_->show();
    add(lr, v_.confirm_connection_);
    const char* reason = !target             ? "locked"
                         : target->read_only ? "read-only"
                                             : "a Production connection";
    auto* lt = label(lr,
                     readiness->unlocked ? QString("Unlocked for this restore")
                                         : "This target is " + QString(reason) + ". Type “" +
                                               qs(*readiness->unlock_expected) + "” to unlock.",
                     12, T::TextDim);
    lt->setObjectName("r-lock-text");
    add(lr, lt, 1);
    add(c2, lr);
  }
  if (readiness) {
    for (size_t i = 0; i < readiness->warnings.size(); ++i) {
      const std::string& w = readiness->warnings[i];
      const bool info = w.size() >= 8 && (w.ends_with("is safe.") || w.starts_with("Resuming"));
      PaletteToken colour = info ? T::Accent : T::Warning;
      if (!info && i == 0 && readiness->overwrites_source) colour = T::Danger;
      auto* n = notice(c2, colour, info ? "info" : "triangle-alert", qs(w));
      n->setObjectName(rid("r-warning", i));
      add(c2, n);
    }
    if (!d.complete || core::unsealed_needs_override(d.unsealed)) {
      auto* inc = checkbox(
          c2, "r-inc",
          !d.complete ? "Restore this incomplete dump anyway" : "Restore this unsealed dump anyway",
          s_.allow_incomplete, true);
      on_click(inc, inc, [view] {
        view->s_.allow_incomplete = !view->s_.allow_incomplete;
        view->changed();
      });
      add(c2, inc);
    }
  }
  add(col, c2);

  // Options.
  const auto& o = s_.restore_options;
  auto* opts = column(col, 6);
  auto* oh =
      section_header(opts, "r-opts", "Options", qs(restore_options_summary(o, d.has_checksums)),
                     s_.restore_options_open);
  on_click(oh, oh, [view] {
    view->s_.restore_options_open = !view->s_.restore_options_open;
    view->changed();
  });
  add(opts, oh);
  if (s_.restore_options_open) {
    auto* oc = card(opts, 8);
    auto toggle = [view](const char* id, const QString& text, bool shown, bool enabled,
                         bool core::RestoreOptions::*field) {
      return option_toggle<core::RestoreOptions>(view, &BackupView::edit_restore_options, id, text,
                                                 shown, enabled, field);
    };
    add(oc,
        field_row(
            oc, "Verify",
            checks_row(
                nullptr,
                {toggle("ro-ck",
                        d.has_checksums ? "Checksums while loading" : "Checksums (none in dump)",
                        o.checksum && d.has_checksums, d.has_checksums,
                        &core::RestoreOptions::checksum),
                 toggle("ro-rows", "Compare row counts", o.verify_row_counts, true,
                        &core::RestoreOptions::verify_row_counts),
                 toggle("ro-dry", "Dry run", o.dry_run, true, &core::RestoreOptions::dry_run)})));
    std::vector<Choice<uint32_t>> threads;
    for (uint32_t t : {0u, 2u, 4u, 8u, 16u}) {
      threads.push_back({rid("rthr", threads.size()), t == 0 ? "Auto" : QString::number(t), t});
    }
    auto* thr = choice_segments(nullptr, view, &BackupView::edit_restore_options,
                                &core::RestoreOptions::threads, o.threads, threads, false);
    add(oc, field_row(oc, "Threads", thr));
    auto* di = choice_segments<core::RestoreOptions, core::DeferTableIndexes>(
        nullptr, view, &BackupView::edit_restore_options,
        &core::RestoreOptions::defer_table_indexes, o.defer_table_indexes,
        {{"di-o", "Off", core::DeferTableIndexes::off},
         {"di-f", "Fulltext", core::DeferTableIndexes::fulltext},
         {"di-a", "All", core::DeferTableIndexes::all}},
        false);
    add(oc, field_row(oc, "Defer indexes", di));
    add(oc, field_row(oc, "Load",
                      checks_row(nullptr,
                                 {toggle("ro-bin", "Skip binary log", o.skip_binlog, true,
                                         &core::RestoreOptions::skip_binlog),
                                  toggle("ro-users", "Users & grants", o.load_users && d.has_users,
                                         d.has_users, &core::RestoreOptions::load_users),
                                  toggle("ro-ver", "Ignore version", o.ignore_version, true,
                                         &core::RestoreOptions::ignore_version),
                                  toggle("ro-an", "Analyze tables", o.analyze_tables, true,
                                         &core::RestoreOptions::analyze_tables)})));
    if (s_.progress_available) {
      add(oc, field_row(
                  oc, "Progress",
                  ChecksRow{{toggle("ro-reset", "Start over instead of resuming", o.reset_progress,
                                    true, &core::RestoreOptions::reset_progress)}}));
    }
    add(opts, oc);
  }
  add(col, opts);

  // Card 3.
  const bool resuming = s_.progress_available && !o.reset_progress;
  const bool ready = readiness && readiness->ready && !job_running(s_.restore_job);
  const StartLook look = restore_start_look(s_, readiness);
  auto* c3 = card(col);
  add(c3, step_header(c3, 3, "Restore", false));
  auto* r3 = row(c3, 16);
  auto* lines = column(r3, 4);
  auto* sum =
      label(lines, qs(restore_summary_line(s_, target ? target->name : "?")), 15, T::Text, 500);
  sum->setObjectName("r-summary");
  add(lines, sum);
  QString note_text;
  PaletteToken note_colour = T::Warning;
  if (ready) {
    note_text = "Nothing is written until you press the button.";
    note_colour = T::TextDim;
  } else if (!readiness) {
    note_text = "Pick a target connection";
  } else if (!readiness->blockers.empty()) {
    note_text = qs(readiness->blockers.front());
  }
  auto* note = label(lines, note_text, 12, note_colour);
  note->setObjectName("r-reason");
  add(lines, note);
  add(r3, lines, 1);
  auto* start =
      primary_start(r3, "r-start", qs(look.label), look.resume ? "rotate-ccw" : "archive-restore",
                    ready, look.danger ? T::Danger : T::Accent);
  if (ready) on_click(start, start, [view] { view->start_restore_from_view(); });
  add(r3, start);
  add(c3, r3);
  std::vector<QWidget*> problems;
  if (s_.target_check_error) {
    problems.push_back(notice(nullptr, T::Danger, "circle-x", qs(*s_.target_check_error)));
  }
  if (s_.target_preflight) {
    for (QWidget* w : problem_rows(s_.target_preflight->items, true)) problems.push_back(w);
  }
  if (!problem_column(c3, "r-problems", problems)) {
    const bool checking = s_.target_check_running ||
                          (!s_.target_preflight && v_.read_backup_form(s_.target_connection_id));
    add(c3, check_line(c3, "r-ready", qs(restore_ready_line(s_, resuming)), checking));
  }
  if (s_.target_preflight && blocking_count(s_.target_preflight->items) > 0) {
    override_box(c3, "r-ovr", &BackupViewState::restore_override);
  }
  add(col, c3);
  return col;
}

// ---- History and Schedules -----------------------------------------------------

QWidget* Render::history_list() {
  if (s_.history.empty()) {
    auto* c = card(nullptr);
    c->setObjectName("h-empty");
    lay(c)->setContentsMargins(18, 48, 18, 48);
    // A damaged history shows empty: say why, and where the old file went.
    if (auto trouble = core::tracked_document_trouble(
            core::backup_history_path(), "The backup history", "the list starts empty")) {
      auto* n = notice(c, T::Danger, "circle-x", qs(*trouble));
      n->setObjectName("h-damaged");
      n->findChild<QLabel*>("notice-text")->setObjectName("h-damaged-text");
      add(c, n);
      lay(c)->addSpacing(12);
    }
    lay(c)->addWidget(icon(c, "archive", 28, T::TextDim), 0, Qt::AlignHCenter);
    auto* h = hint(c, "No backups or restores yet.");
    h->setObjectName("h-empty-text");
    h->setAlignment(Qt::AlignHCenter);
    add(c, h);
    return c;
  }
  BackupView* view = &v_;
  // Rows are built as they come into sight, from the list as it is then: a
  // reload redraws the whole tab, so a stale index finds nothing.
  auto build = [view](size_t i, QWidget* parent) -> QWidget* {
    const auto& runs = view->s_.history;
    if (i >= runs.size()) return new QWidget(parent);
    const auto* exists = &view->s_.existing_paths;
    const core::RunRecord& r = runs[i];
    const PaletteToken colour = r.status == core::RunStatus::Running     ? T::Accent
                                : r.status == core::RunStatus::Succeeded ? T::Success
                                : r.status == core::RunStatus::Failed    ? T::Danger
                                                                         : T::Warning;
    auto* b = new Box(parent, fn(T::BgPanel), fn(T::Border), 9);
    b->setObjectName(rid("hist", i));
    auto* h = hbox(b, 14, 0, 14, 0, 12);
    auto* kind = new Box(
        b, [colour] { return tok(colour, 0.12); }, nullptr, 8);
    kind->setFixedSize(32, 32);
    auto* kl = hbox(kind, 0, 0, 0, 0, 0);
    kl->addWidget(
        icon(kind, r.kind == core::RunKind::Backup ? "database-backup" : "archive-restore", 16,
             colour),
        0, Qt::AlignCenter);
    h->addWidget(kind);
    auto* tc = column(b, 3);
    auto* first = row(tc, 8);
    auto* fl = label(first, qs(history_first_line(r)), 13, T::Text, 500);
    fl->setObjectName(rid("hist-title", i));
    add(first, fl, 1);
    auto* p = widgets::pill(qs(std::string(history_status_word(r.status))).toUpper(), Tint(colour),
                            first);
    p->setObjectName(rid("hist-status", i));
    add(first, p);
    add(tc, first);
    auto* second = label(tc, qs(history_second_line(r)), 11.5,
                         r.status == core::RunStatus::Failed ? T::Danger : T::TextDim);
    second->setObjectName(rid("hist-line", i));
    add(tc, second);
    h->addWidget(tc, 1);
    auto* actions = row(b, 2);
    const bool folder = exists->count(r.path) > 0;
    if (r.kind == core::RunKind::Backup && r.status == core::RunStatus::Succeeded && folder) {
      auto* rb = widgets::icon_text_button(rid("h-restore", i), "icons/archive-restore.svg",
                                           "Restore…", Tint(T::Accent), actions);
      const std::string path = r.path;
      on_click(rb, rb, [view, path] { view->restore_from_history(path); });
      add(actions, rb);
    }
    if (folder) {
      auto* rv = widgets::icon_button(rid("h-reveal", i), "icons/folder-open.svg", actions);
      const fs::path path = r.path;
      on_click(rv, rv, [view, path] { view->reveal_path(path); });
      add(actions, rv);
    }
    if (r.log_path && exists->count(*r.log_path)) {
      auto* lg = widgets::icon_button(rid("h-log", i), "icons/file-text.svg", actions);
      const QString path = qs(*r.log_path);
      on_click(lg, lg, [path] { QDesktopServices::openUrl(QUrl::fromLocalFile(path)); });
      add(actions, lg);
    }
    auto* fg = widgets::icon_button(rid("h-forget", i), "icons/x.svg", actions);
    const std::string id = r.id;
    on_click(fg, fg, [view, id] { view->forget_history_run(id); });
    add(actions, fg);
    h->addWidget(actions);
    return b;
  };
  auto* list = new RowsInSight(nullptr, v_.body_, build, s_.history.size(), 60, 8);
  list->setObjectName("history-list");
  return list;
}

QWidget* Render::schedules_frame() { return schedules_tab(v_); }

}  // namespace quarn::backup
