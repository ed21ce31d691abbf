// The pieces the library panel is built of: its rows, the scrolling list
// that makes only the rows in sight, labels and menu entries. Internal to
// src/saved.
#pragma once

#include <QCoreApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QFrame>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.h"
#include "src/kit/controls.h"
#include "src/kit/icons.h"
#include "src/kit/menu.h"
#include "src/kit/theme.h"
#include "src/saved/library_change.h"
#include "src/saved/library_panel.h"
#include "src/theme/tokens.h"
#include "src/theme/ui.h"

namespace quarn::saved::parts {

using theme::PaletteToken;

// An entry of the panel's context menus: its action runs only while the panel
// lives.
kit::MenuEntry panel_entry(QPointer<LibraryPanel> panel, const QString& label,
                           std::function<void(LibraryPanel*)> act);

kit::MenuEntry menu_separator();

void popup_panel_menu(LibraryPanel* panel, const char* name,
                      const std::vector<kit::MenuEntry>& entries, QPoint at);

// Makes `change` to the library off the UI thread; then, while the panel
// lives, a failure is told, a success goes to `done` (panel, outcome), and
// the lists follow the library.
template <class F, class Done = std::nullptr_t>
void save_change(QPointer<LibraryPanel> panel, F change, Done done = nullptr) {
  change_library(panel.data(), std::move(change),
                 [panel, done = std::move(done)](const auto& outcome) mutable {
                   if (!panel) return;
                   if (!outcome) {
                     panel->notify(outcome.error());
                   } else if constexpr (!std::is_same_v<Done, std::nullptr_t>) {
                     done(panel.data(), outcome);
                   }
                   panel->render();
                 });
}

using RenameOutcome = core::Expected<std::pair<std::string, std::string>, std::string>;

inline constexpr const char* kDragFormat = "application/x-quarn-saved-query";

QColor colour(PaletteToken t);
QString css(PaletteToken t);
QString q(const std::string& s);

// A token only this process knows: a drop must come from here.
const QByteArray& process_token();

std::optional<std::string> dragged_id(const QMimeData* data, const QObject* source);

QLabel* text_label(const QString& text, double px, PaletteToken token, QWidget* parent,
                   bool mono = false);

// A tinted box with `text` in it; a long path may break after any "/" so
// that the narrow panel never clips it.
QWidget* damaged_notice(const std::string& text, const QString& name, QWidget* parent);

std::string first_code_points(const std::string& s, size_t n);

std::string normalise_statement(std::string_view s);

// A clickable row of a list: clicks with their count, the context menu,
// hover, and optionally a drag or drops of a saved query.
class Row : public QFrame {
 public:
  Row(const QString& id, QWidget* parent) : QFrame(parent) {
    setObjectName(id);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setAutoFillBackground(false);
  }
  std::function<void(int clicks)> on_click;
  std::function<void(QPoint global)> on_menu;
  std::function<void(const std::string& id)> on_drop;
  // Set on a query row: the payload of its drag.
  std::optional<std::pair<std::string, std::string>> drag;  // id, name
  bool current = false;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    QColor bg;
    if (drop_hover_) {
      bg = colour(PaletteToken::Accent);
      bg.setAlphaF(0.18);
    } else if (current) {
      bg = colour(PaletteToken::BgActive);
    } else if (underMouse()) {
      bg = colour(PaletteToken::BgHover);
    }
    if (bg.isValid()) p.fillRect(rect().adjusted(4, 0, -4, 0), bg);
  }
  void enterEvent(QEnterEvent*) override { update(); }
  void leaveEvent(QEvent*) override { update(); }
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton) press_ = e->pos();
    if (e->button() == Qt::RightButton && on_menu) on_menu(e->globalPosition().toPoint());
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    if (!drag || !press_ || (e->pos() - *press_).manhattanLength() < 6) return;
    press_.reset();
    auto* d = new QDrag(this);
    auto* data = new QMimeData;
    data->setData(kDragFormat, process_token() + "\n" + QByteArray::fromStdString(drag->first));
    d->setMimeData(data);
    d->setPixmap(drag_preview(q(drag->second)));
    d->exec(Qt::MoveAction);
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && press_ && on_click) {
      press_.reset();
      // A double click's second press comes through mouseDoubleClickEvent.
      on_click(1);
    }
  }
  void mouseDoubleClickEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && on_click) on_click(2);
  }
  void dragEnterEvent(QDragEnterEvent* e) override {
    if (on_drop && dragged_id(e->mimeData(), e->source())) {
      drop_hover_ = true;
      update();
      e->acceptProposedAction();
    }
  }
  void dragLeaveEvent(QDragLeaveEvent*) override {
    drop_hover_ = false;
    update();
  }
  void dropEvent(QDropEvent* e) override {
    drop_hover_ = false;
    update();
    if (auto id = dragged_id(e->mimeData(), e->source()); id && on_drop) {
      e->acceptProposedAction();
      // After the drag's own loop has ended.
      QTimer::singleShot(0, this, [this, id = *id] {
        if (on_drop) on_drop(id);
      });
    }
  }

 private:
  static QPixmap drag_preview(const QString& name) {
    QFont f = kit::ui_font(12);
    const int w = QFontMetrics(f).horizontalAdvance(name) + 20 + 13 + 6;
    QPixmap pm(w, 26);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(colour(PaletteToken::Accent));
    p.setBrush(colour(PaletteToken::BgElevated));
    p.drawRoundedRect(QRectF(0.5, 0.5, w - 1, 25), 6, 6);
    kit::paint_icon(p, "icons/file-code.svg", colour(PaletteToken::Accent),
                    QRectF(10, 6.5, 13, 13));
    p.setPen(colour(PaletteToken::Text));
    p.setFont(f);
    p.drawText(QRectF(29, 0, w - 29, 26), Qt::AlignVCenter, name);
    return pm;
  }

  std::optional<QPoint> press_;
  bool drop_hover_ = false;
};

using kit::drop_widget;

// The list's canvas: as tall as all its rows, which the list places itself.
class Canvas : public QWidget {
 public:
  using QWidget::QWidget;
  int total = 0;
  QSize sizeHint() const override { return {0, total}; }
  QSize minimumSizeHint() const override { return {0, total}; }
};

// A scrolling list that makes widgets only for the rows in and near its view,
// so that a library of any size costs a screenful of rows. It takes drops of
// a saved query outside the rows when `on_drop` is set: the top level.
class RowList : public QScrollArea {
 public:
  using Maker = std::function<QWidget*(size_t at, QWidget* canvas)>;

  RowList(const QString& name, QWidget* parent) : QScrollArea(parent) {
    setObjectName(name);
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    canvas_ = new Canvas(this);
    setWidget(canvas_);
    canvas_->installEventFilter(this);
    viewport()->installEventFilter(this);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { sync(); });
  }

  QWidget* canvas() const { return canvas_; }
  size_t size() const { return tops_.empty() ? 0 : tops_.size() - 1; }

  // Takes new rows: their heights and the maker of a row's widget; `empty`,
  // when given, stands alone in the view instead. The old row widgets go.
  void set_rows(std::vector<int> heights, Maker make, QWidget* empty = nullptr) {
    for (auto& [i, w] : made_) drop_widget(w.data());
    made_.clear();
    drop_widget(empty_.data());
    empty_ = empty;
    make_ = std::move(make);
    tops_.assign(heights.size() + 1, 0);
    for (size_t i = 0; i < heights.size(); ++i) tops_[i + 1] = tops_[i] + heights[i];
    canvas_->total = tops_.back() + pad_top + pad_bottom;
    canvas_->setMinimumHeight(canvas_->total);
    canvas_->updateGeometry();
    if (empty_) {
      empty_->setParent(canvas_);
      place_empty();
      empty_->show();
    }
    sync();
  }

  int pad_top = 0;
  int pad_bottom = 0;
  std::function<void(const std::string& id)> on_drop;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Resize) {
      if (watched == canvas_) {
        for (auto& [i, w] : made_) {
          if (!w.isNull()) w->resize(canvas_->width(), w->height());
        }
      }
      place_empty();
      sync();
    }
    return QScrollArea::eventFilter(watched, event);
  }
  void dragEnterEvent(QDragEnterEvent* e) override {
    if (on_drop && dragged_id(e->mimeData(), e->source())) e->acceptProposedAction();
  }
  void dragMoveEvent(QDragMoveEvent* e) override {
    if (on_drop && dragged_id(e->mimeData(), e->source())) e->acceptProposedAction();
  }
  void dropEvent(QDropEvent* e) override {
    if (auto id = dragged_id(e->mimeData(), e->source()); id && on_drop) {
      e->acceptProposedAction();
      // After the drag's own loop has ended.
      QTimer::singleShot(0, this, [this, id = *id] {
        if (on_drop) on_drop(id);
      });
    }
  }

 private:
  void place_empty() {
    if (empty_) empty_->setGeometry(0, 0, canvas_->width(), std::max(viewport()->height(), 1));
  }

  void sync() {
    if (size() == 0 || !make_) return;
    // Before the panel is shown its height is not known: a screenful.
    int span = viewport()->height();
    if (!isVisible()) span = std::max(span, 1080);
    const int top = verticalScrollBar()->value() - pad_top;
    // Half a view above and below stays made, so that a short scroll shows
    // rows at once.
    const int from_y = std::max(0, top - span / 2);
    const int to_y = top + span + span / 2;
    const auto first_it = std::upper_bound(tops_.begin(), tops_.end() - 1, from_y);
    const auto first = static_cast<size_t>(
        std::max<std::ptrdiff_t>(0, std::distance(tops_.begin(), first_it) - 1));
    const auto last = static_cast<size_t>(
        std::distance(tops_.begin(), std::lower_bound(tops_.begin(), tops_.end() - 1, to_y)));
    for (auto it = made_.begin(); it != made_.end();) {
      if (it->first < first || it->first >= last || it->second.isNull()) {
        drop_widget(it->second.data());
        it = made_.erase(it);
      } else {
        ++it;
      }
    }
    for (size_t i = first; i < last && i < size(); ++i) {
      if (made_.count(i) != 0) continue;
      QWidget* w = make_(i, canvas_);
      w->setGeometry(0, pad_top + tops_[i], canvas_->width(), tops_[i + 1] - tops_[i]);
      w->show();
      made_[i] = w;
    }
  }

  Canvas* canvas_ = nullptr;
  Maker make_;
  std::vector<int> tops_;
  std::map<size_t, QPointer<QWidget>> made_;
  QPointer<QWidget> empty_;
};

// A one-line label that ends in "…" when its text is wider than its box;
// its text stays whole for whoever reads it.
class ElidedLabel : public QLabel {
 public:
  ElidedLabel(const QString& text, double px, PaletteToken token, QWidget* parent, bool mono)
      : QLabel(parent), token_(token) {
    setTextFormat(Qt::PlainText);
    setFont(mono ? kit::mono_font(px) : kit::ui_font(px));
    setText(text);
    setMinimumWidth(0);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setFont(font());
    p.setPen(colour(token_));
    const QRect box = contentsRect();
    p.drawText(box, Qt::AlignLeft | Qt::AlignVCenter,
               fontMetrics().elidedText(text(), Qt::ElideRight, box.width()));
  }

 private:
  PaletteToken token_;
};

// A label as wide as its text, never squeezed by a stretching neighbour.
QLabel* fitted_label(const QString& text, double px, PaletteToken token, QWidget* parent);

// A list and its rows paint the panel's colour themselves: a list that
// left it to the panel showed what an earlier segment had drawn there.
// The options of a segmented control share its width, each label centred.
void grow_options(QWidget* control);

void fill_panel_background(QScrollArea* list, QWidget* inner);

// The heights of the list rows, from the fonts they are drawn in.
struct RowMetrics {
  int query = 40;
  int history_first = 16;
  int preview[4] = {0, 16, 32, 48};
};

const RowMetrics& row_metrics();

// A segmented option's look for `selected`, on the option that is there.
void set_option_selected(kit::Element* option, bool selected);
void paint_hint(QWidget* hint);
QWidget* library_hint(const QString& text);
// The colours a list took from the theme when it was made.
void paint_list(QScrollArea* list);
// The box a list shows when it has no rows: an icon and a sentence.
QWidget* empty_box(const char* icon, const std::string& text, QWidget* notice = nullptr);

}  // namespace quarn::saved::parts
