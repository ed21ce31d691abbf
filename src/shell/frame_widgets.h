// The painted pieces of the window's frame: rail buttons, status-bar bits,
// the spinner, the tabs of the two strips, the caption bar and the
// text-size notice. Each reads its colours when it paints, so a theme
// change or the production colouring shows on the next paint.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QLabel>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "src/kit/self_drawn.h"

class QVariantAnimation;

namespace quarn::kit {
class Element;
}

namespace quarn::app_render {

using ColorFn = std::function<QColor()>;

// Maximises the window, or restores it. Where no window manager takes the
// request, the window covers the screen's free area itself.
void toggle_maximized(QWidget* window);

// The interface font: the platform's default UI family at a pixel size.
QFont interface_font(double px, int weight = 400);

// A 48-wide slot of the rail holding a 36 × 36 button; when active, a bar
// 6 px left of the button marks it.
class RailButton : public kit::SelfDrawn<QAbstractButton> {
  Q_OBJECT
 public:
  RailButton(const QString& id, QString icon, const QString& tooltip, QWidget* parent = nullptr);
  // Shown as checked while active, so that assistive tools read it too; a
  // click never checks it by itself.
  void set_active(bool active);
  bool active() const { return active_; }
  bool hovered() const { return hovered_; }
  QSize sizeHint() const override { return {48, 36}; }

 protected:
  void nextCheckState() override {}
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  QString icon_;
  bool active_ = false;
  bool hovered_ = false;
};

// The divider between status-bar groups: 1 × 12 in one colour.
QWidget* status_bar_segment(ColorFn color, QWidget* parent = nullptr);

// A text in a colour read at paint time, elided to its width.
class TextBit : public kit::SelfDrawn<QLabel> {
  Q_OBJECT
 public:
  TextBit(const QString& id, double px, ColorFn color, QWidget* parent = nullptr);
  void set_weight(int weight);
  void set_color(ColorFn color) { color_ = std::move(color); }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  // Whether the text is drawn shortened at the present width.
  bool elided() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ColorFn color_;
};

// An icon at a fixed size in a colour read at paint time.
class IconBit : public kit::SelfDrawn<QWidget> {
  Q_OBJECT
 public:
  IconBit(QString icon, double px, ColorFn color, QWidget* parent = nullptr);
  void set_icon(QString icon);
  void set_color(ColorFn color) { color_ = std::move(color); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString icon_;
  double px_;
  ColorFn color_;
};

// A filled circle.
class DotBit : public kit::SelfDrawn<QWidget> {
  Q_OBJECT
 public:
  DotBit(double diameter, ColorFn color, QWidget* parent = nullptr);
  void set_color(ColorFn color) { color_ = std::move(color); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ColorFn color_;
};

// The loader icon turning once every 800 ms while shown.
class Spinner : public QWidget {
  Q_OBJECT
 public:
  Spinner(double px, ColorFn color, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  ColorFn color_;
  QVariantAnimation* turn_;
};

// The close box of a tab: a cross, or in its place a dot for unsaved work.
class CloseBox : public QAbstractButton {
  Q_OBJECT
 public:
  CloseBox(const QString& id, ColorFn hover, QWidget* parent = nullptr);
  void set_look(bool dot, ColorFn cross);
  QSize sizeHint() const override { return {18, 18}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  ColorFn hover_;
  ColorFn cross_;
  bool dot_ = false;
  bool hovered_ = false;
};

// An item of a ScrollRow that gives up width down to a least one before the
// row scrolls.
class FitsWidth {
 public:
  virtual ~FitsWidth() = default;
  virtual int natural_width() const = 0;
  virtual int least_width() const = 0;
};

// The least width of a shortened text: its first `chars` characters and
// the ellipsis, or the whole text when that is shorter.
int least_text_width(const QFontMetrics& metrics, const QString& text, int chars);

// A row of items, left-aligned, that shrink together (the widest first)
// toward their least widths when the row is short, and past that scroll
// sideways: arrows at the row's ends then show that there is more, each
// bringing the next hidden item into view; the wheel scrolls too. The
// current item is scrolled into view whenever it changes. Items that do not
// fit a FitsWidth keep their size hint.
class ScrollRow : public QWidget {
  Q_OBJECT
 public:
  // The arrows are "<id>-left" and "<id>-right", the clip "<id>-view";
  // the moving row is `content_id`.
  ScrollRow(const QString& id, const QString& content_id, int gap, int trailing_pad,
            QWidget* parent = nullptr);
  // The parent of the items.
  QWidget* content() const { return content_; }
  // Places `item` (a child of content()) at position `at` of the row.
  void insert(int at, QWidget* item);
  // Brings `item` into view at the next layout when it differs from the
  // last one given (nullptr: none), and keeps it there until the row is
  // scrolled by hand.
  void set_current(QWidget* item);
  // Sizes and places the items again, after they changed.
  void relayout();
  // Scrolls so that the next hidden item on that side (-1 left, 1 right)
  // shows whole.
  void step(int direction);
  bool overflows() const { return overflows_; }
  int offset() const { return offset_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  std::vector<QWidget*> live_items();
  void fit(const std::vector<QWidget*>& items);
  void place();
  void ensure_visible(QWidget* item);
  int view_width() const;
  QWidget* view_;
  QWidget* content_;
  kit::Element* left_;
  kit::Element* right_;
  int gap_;
  int pad_;
  std::vector<QPointer<QWidget>> items_;
  std::vector<int> widths_;
  std::vector<int> xs_;
  int content_width_ = 0;
  int offset_ = 0;
  bool overflows_ = false;
  QPointer<QWidget> current_;
  bool follow_current_ = false;
};

// One tab of the query tab strip.
class TabChip : public QWidget, public FitsWidth {
  Q_OBJECT
 public:
  struct Look {
    QString title;
    QString icon;
    ColorFn tint;
    bool active = false;
    bool busy = false;
    bool unsaved = false;
  };
  TabChip(size_t index, QWidget* parent = nullptr);
  void set_look(Look look);
  const Look& look() const { return look_; }
  // At most 220; at least the icon, the close box and about nine
  // characters of the title.
  int natural_width() const override;
  int least_width() const override;

 signals:
  void selected(size_t index);
  void close_requested(size_t index);
  void rename_requested(size_t index);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  size_t index_;
  Look look_;
  bool hovered_ = false;
  IconBit* icon_;
  Spinner* spinner_;
  TextBit* title_;
  CloseBox* close_;
};

// One tab of the connection bar.
class ConnectionChip : public QWidget, public FitsWidth {
  Q_OBJECT
 public:
  struct Look {
    QString name;
    QColor dot;
    int driver = 0;
    QString env_label;
    ColorFn env_color;
    bool production = false;
    bool read_only = false;
    bool active = false;
  };
  ConnectionChip(size_t index, QWidget* parent = nullptr);
  void set_look(Look look);
  const Look& look() const { return look_; }
  // The name takes up to 180; at least about nine of its characters show.
  int natural_width() const override;
  int least_width() const override;

 signals:
  void selected(size_t index);
  void close_requested(size_t index);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The fill as painted now; unset where the caption shows through.
  QColor fill() const;
  // The environment badge's text colour on the present fill.
  QColor pill_text() const;
  size_t index_;
  Look look_;
  bool hovered_ = false;
  DotBit* dot_;
  QWidget* driver_ = nullptr;
  TextBit* name_;
  QWidget* pill_ = nullptr;
  IconBit* lock_;
  CloseBox* close_;
  int shown_driver_ = -1;
  QString shown_pill_;
};

// The search field of the caption bar: a button that looks like an input.
class SearchButton : public kit::SelfDrawn<QAbstractButton> {
  Q_OBJECT
 public:
  explicit SearchButton(QWidget* parent = nullptr);
  QSize sizeHint() const override { return {240, 30}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  bool hovered_ = false;
};

// The window's caption: its free area moves the window, a double click
// maximises or restores it.
class CaptionBar : public kit::SelfDrawn<QWidget> {
  Q_OBJECT
 public:
  explicit CaptionBar(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  // Without a window manager that moves windows, the bar moves it itself.
  std::optional<QPoint> manual_move_;
};

// The "Text size" notice: a pill with the icon, the words and the percentage.
class ZoomNotice : public QLabel {
  Q_OBJECT
 public:
  explicit ZoomNotice(QWidget* parent = nullptr);
  void set_percent(int percent);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int percent_ = 100;
};

}  // namespace quarn::app_render
