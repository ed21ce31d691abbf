// The small builders the backup view's widget tree is made of: labels,
// rows, cards, check boxes, option segments. Internal to src/backup.
#pragma once

#include <QAbstractButton>
#include <QBoxLayout>
#include <QColor>
#include <QLabel>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "src/backup/backup_view.h"
#include "src/kit/element.h"
#include "src/theme/ui.h"
#include "src/view_api/widgets.h"

class QScrollArea;
class QHBoxLayout;
class QPainter;

namespace quarn::backup::parts {

using theme::PaletteToken;
using T = PaletteToken;

QString qs(const std::string& s);

// A repeated element's id: its short name and position, as "hist0".
QString rid(const char* name, uint64_t index);

QColor tok(PaletteToken t);
QColor tok(PaletteToken t, double alpha);
kit::ColorFn fn(PaletteToken t);

// A box with a background, a border and rounded corners.
class Box : public QWidget {
 public:
  Box(QWidget* parent, std::function<QColor()> bg, std::function<QColor()> border, double radius)
      : QWidget(parent), bg_(std::move(bg)), border_(std::move(border)), radius_(radius) {}

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  std::function<QColor()> bg_, border_;
  double radius_;
};

QLabel* label(QWidget* parent, const QString& text, double px, PaletteToken color, int weight = 400,
              bool wrap = false, bool mono = false);
QLabel* hint(QWidget* parent, const QString& text);
QWidget* row(QWidget* parent, int gap, Qt::Alignment align = Qt::AlignVCenter);
QWidget* column(QWidget* parent, int gap);
inline QBoxLayout* lay(QWidget* w) { return static_cast<QBoxLayout*>(w->layout()); }
inline void add(QWidget* box, QWidget* child, int stretch = 0) {
  lay(box)->addWidget(child, stretch);
}
void fade(QWidget* w, double opacity);
Box* card(QWidget* parent, int gap = 14, int padding = 18);
QWidget* icon(QWidget* parent, const QString& name, double px, PaletteToken color);
QWidget* notice(QWidget* parent, PaletteToken color, const QString& icon_name,
                const QString& message);

// A 16 px check box: filled with the accent and a tick when checked.
void paint_check_box(QPainter& p, const QRectF& box, bool checked, const QBrush& unchecked);

// A check box row: a 16 px box, then the label.
class CheckRow : public QAbstractButton {
 public:
  CheckRow(const QString& id, const QString& text, bool checked, bool enabled, QWidget* parent);
  QSize sizeHint() const override;
  // The click flips the state in the view; the box shows the state as drawn.
  void nextCheckState() override {}

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString text_;
};

CheckRow* checkbox(QWidget* parent, const QString& id, const QString& text, bool checked,
                   bool enabled);

// A clickable row or card that holds other widgets; they let the mouse
// through to it.
class ClickBox : public QAbstractButton {
 public:
  ClickBox(QWidget* parent, const QString& id, std::function<QColor()> bg,
           std::function<QColor()> hover, std::function<QColor()> border, double radius,
           bool interactive = true);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  // Children let clicks through to the box.
  void seal();

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  std::function<QColor()> bg_, hover_, border_;
  double radius_;
};

QHBoxLayout* hbox(QWidget* w, int l, int t, int r, int b, int gap);
ClickBox* section_header(QWidget* parent, const QString& id, const QString& title,
                         const QString& summary, bool expanded);
QWidget* spinner(QWidget* parent, double px = 14);
QWidget* check_line(QWidget* parent, const QString& id, const QString& message, bool checking);
QWidget* step_header(QWidget* parent, int number, const QString& title, bool done);
kit::Element* primary_start(QWidget* parent, const QString& id, const QString& text,
                            const QString& icon_name, bool enabled, PaletteToken colour);
QWidget* field_row(QWidget* parent, const QString& text, QWidget* control);

// The option check boxes sit in their field row itself, after the label.
struct ChecksRow {
  std::vector<QWidget*> items;
};
inline ChecksRow checks_row(QWidget*, std::vector<QWidget*> items) { return {std::move(items)}; }
QWidget* field_row(QWidget* parent, const QString& text, ChecksRow checks);

widgets::SegmentedControl* segments(QWidget* parent);
kit::Element* option(widgets::SegmentedControl* c, const QString& id, const QString& text,
                     bool selected, std::function<void()> click);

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

// A bordered box of `inner` that scrolls past `max_height`.
QScrollArea* scroll_box(QWidget* parent, const QString& id, QWidget* inner, int max_height);

// A folder chooser (the program's own dialog, so tests can drive it),
// opened in `start`, that hands the chosen folder to `chosen` while the
// view lives.
void open_folder_dialog(BackupView* view, const QString& title, const QString& name,
                        const QString& accept, const QString& start,
                        std::function<void(BackupView*, const std::string&)> chosen);

}  // namespace quarn::backup::parts
