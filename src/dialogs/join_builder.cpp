/*
 * Lets the user build a SELECT that joins up to four tables, and shows the SQL, a diagram and
 * optional row counts while it is edited. A control changes the plan in `model_` and then asks for
 * `render()`, which rebuilds the left column and the top piece from the model and refreshes the
 * SQL. Reading the tables and counting run off the UI thread and come back through `loaded()` and
 * `apply_join_counts()`. Counts are kept under the text of their statement, so a late answer can't
 * land on a changed plan. Insert and Run close the builder before they hand over the SQL.
 */
#include "src/dialogs/join_builder.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QFontMetricsF>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <chrono>

#include "core/complete/schema.h"
#include "core/dialect.h"
#include "core/runtime.h"
#include "src/dialogs/join_diagram.h"
#include "src/kit/controls.h"
#include "src/kit/editor.h"
#include "src/kit/icons.h"
#include "src/kit/overlay.h"
#include "src/kit/spinner.h"
#include "src/theme/ui.h"
#include "src/view_api/keys.h"
#include "src/view_api/widgets.h"

namespace quarn::join_builder {

namespace session = core::session;
using core::JoinKind;
using core::MatchCountState;
using theme::PaletteToken;
using widgets::Element;
using widgets::Tint;

namespace {

// Measured by `CountTask::check()` from the start of the statement, so the time it takes to open
// the session does not count. The tooltip of "Count rows" names the same 8 seconds as plain text
// and has to change with this value.
constexpr auto kCountLimit = std::chrono::seconds(8);

// Reads the theme at each call, so painting code should call this while it paints and not keep the
// colour, or a theme change would leave it stale. `alpha_scale` multiplies the alpha the token
// already has: a token at 0.5 with a scale of 0.6 comes out at 0.3. Keep it between 0 and 1.
QColor token(PaletteToken t, float alpha_scale = 1) {
  QColor c = theme::ui_global().qcolor(t);
  c.setAlphaF(c.alphaF() * alpha_scale);
  return c;
}

// Passes the length along because a `string_view` need not end in a null byte.
QString qs(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// A label whose colour follows the theme.
class Text : public QLabel {
 public:
  // Pixel sizes are whole numbers in `QFont`, so a fractional `px` is rounded half up: 12.5 gives
  // 13 and 11.5 gives 12.
  Text(const QString& text, double px, PaletteToken colour, int weight = 400,
       QWidget* parent = nullptr)
      : QLabel(text, parent), colour_(colour) {
    QFont f = font();
    f.setPixelSize(static_cast<int>(px + 0.5));
    f.setWeight(static_cast<QFont::Weight>(weight));
    setFont(f);
  }
  // The `Ignored` policy makes the layout disregard the width of the text, so the label can shrink
  // and `paintEvent` has something to shorten. Without it a long text would hold its row at full
  // width.
  void set_elide(bool on) {
    elide_ = on;
    setMinimumWidth(on ? 0 : minimumWidth());
    if (on) setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  }

 protected:
  void paintEvent(QPaintEvent* e) override {
    const QColor want = token(colour_);
    // `setPalette` asks for another repaint, so it is called only when the theme's colour differs
    // from the one set. Setting it on each paint would keep the label repainting.
    if (palette().color(QPalette::WindowText) != want) {
      QPalette p = palette();
      p.setColor(QPalette::WindowText, want);
      setPalette(p);
    }
    if (!elide_) {
      QLabel::paintEvent(e);
      return;
    }
    // The elided text is drawn here as one line, left-aligned and centred vertically. This branch
    // doesn't look at the label's own alignment, margins or word wrap.
    QPainter p(this);
    p.setPen(want);
    p.setFont(font());
    const QString shown = QFontMetricsF(font()).elidedText(text(), Qt::ElideRight, width());
    p.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft, shown);
  }

 private:
  PaletteToken colour_;
  bool elide_ = false;
};

// A box with a background, a border and rounded corners.
class Box : public QWidget {
 public:
  explicit Box(QWidget* parent = nullptr) : QWidget(parent) {}
  // `border` has two uses: with no side flag set it outlines the whole box, and with one or more
  // set it colours just those lines. A side flag without `border` draws nothing.
  std::optional<PaletteToken> background;
  std::optional<PaletteToken> border;
  float background_alpha = 1;
  double radius = 0;
  // Which sides carry a 1 px line (the border token).
  bool top_line = false, bottom_line = false, right_line = false;
  // Called on a left press that no child has accepted, and before the base handler runs on this
  // same box. The callback must therefore not delete the box at once; `join_card` defers its
  // redraw for that reason.
  std::function<void()> on_press;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel inwards on each side puts the 1 px pen in the middle of a pixel row, so the
    // outline is sharp and isn't cut off at the edge of the widget.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (background || (border && !top_line && !bottom_line && !right_line)) {
      p.setBrush(background ? QBrush(token(*background, background_alpha)) : Qt::NoBrush);
      if (border && !top_line && !bottom_line && !right_line) {
        p.setPen(QPen(token(*border), 1));
      } else {
        p.setPen(Qt::NoPen);
      }
      p.drawRoundedRect(r, radius, radius);
    }
    if (border && (top_line || bottom_line || right_line)) {
      // Antialiasing goes off for the side lines, which run on whole pixel coordinates and would
      // otherwise smear over two rows.
      p.setRenderHint(QPainter::Antialiasing, false);
      p.setPen(QPen(token(*border), 1));
      if (top_line) p.drawLine(0, 0, width(), 0);
      if (bottom_line) p.drawLine(0, height() - 1, width(), height() - 1);
      if (right_line) p.drawLine(width() - 1, 0, width() - 1, height());
    }
  }
  void mousePressEvent(QMouseEvent* e) override {
    if (on_press && e->button() == Qt::LeftButton) on_press();
    QWidget::mousePressEvent(e);
  }
};

// The layout installs itself on `w` and belongs to it, so `w` must not have a layout yet. The
// returned pointer is for adding children. `column` works the same way.
QHBoxLayout* row(QWidget* w, int gap, QMargins m = {}) {
  auto* l = new QHBoxLayout(w);
  l->setSpacing(gap);
  l->setContentsMargins(m);
  return l;
}

QVBoxLayout* column(QWidget* w, int gap, QMargins m = {}) {
  auto* l = new QVBoxLayout(w);
  l->setSpacing(gap);
  l->setContentsMargins(m);
  return l;
}

Element* step_badge(const QString& letter) {
  kit::ElementStyle s;
  s.interactive = false;
  s.width = 20;
  s.height = 20;
  s.radius = 10;
  s.background = [] { return token(PaletteToken::BgActive); };
  s.text_color = [] { return token(PaletteToken::TextMuted); };
  s.text_px = 11;
  s.weight = 600;
  return new Element(QString(), s, QString(), letter, true);
}

// The trigger of a pick field: the current text in an outlined box.
Element* pick_trigger(const QString& id, const QString& text, int width) {
  kit::ElementStyle s;
  s.width = width;
  s.height = 36;
  s.radius = 6;
  s.padding_x = 10;
  s.center = false;
  s.border = [] { return token(PaletteToken::Border); };
  s.background = [] { return token(PaletteToken::BgInput); };
  s.hover_background = [] { return token(PaletteToken::BgHover); };
  s.text_color = [] { return token(PaletteToken::Text); };
  s.text_px = 12.5;
  s.gap = 6;
  auto* e = new Element(id, s, QString(), text, true);
  e->setFixedWidth(width);
  return e;
}

}  // namespace

// ---------------------------------------------------------------------------
// The pick list: one popup over the builder's one search input.

class PickRow : public QAbstractButton {
 public:
  // The heights must agree with `kRow` and `kDivider` in `PickPopup`, which places the rows by
  // arithmetic: 30 px for a row, and 8 px more on top for the one that carries the divider, 38 in
  // all.
  PickRow(const PickItem& item, bool divider, QWidget* parent)
      : QAbstractButton(parent), item_(item), divider_(divider) {
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(divider ? 38 : 30);
    setText(qs(item.label));
  }

 protected:
  // `paintEvent` draws the highlight from `underMouse()`, so entering and leaving have to ask for
  // a repaint.
  void enterEvent(QEnterEvent*) override { update(); }
  void leaveEvent(QEvent*) override { update(); }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The row proper is the lower 30 px. In a divider row it starts at 8, which keeps the line and
    // its gap out of the hover highlight, though a click there still picks the row.
    QRectF r(0, divider_ ? 8 : 0, width(), 30);
    if (divider_) {
      p.setPen(QPen(token(PaletteToken::Border), 1));
      p.drawLine(QPointF(0, 3.5), QPointF(width(), 3.5));
    }
    if (underMouse()) {
      p.setPen(Qt::NoPen);
      p.setBrush(token(PaletteToken::BgHover));
      p.drawRoundedRect(r, 5, 5);
    }
    const QString icon = item_.related ? "icons/link-2.svg" : "icons/table.svg";
    kit::paint_icon(p, icon, token(item_.related ? PaletteToken::Accent : PaletteToken::TextDim),
                    QRectF(8, r.top() + 8.5, 13, 13));
    QFont f = font();
    f.setPixelSize(11);
    const QFontMetricsF small(f);
    // The detail is laid out first, from the right edge, and the label gets what is left. In a row
    // 280 px wide with a detail of 60 px, `right` goes from 272 to 204; the label starts at 29 and
    // is elided to 175 px.
    double right = width() - 8;
    if (!item_.detail.empty()) {
      const QString d = small.elidedText(qs(item_.detail), Qt::ElideRight, 200);
      const double dw = small.horizontalAdvance(d);
      p.setFont(f);
      p.setPen(token(item_.related ? PaletteToken::Accent : PaletteToken::TextDim));
      p.drawText(QRectF(right - dw, r.top(), dw + 1, 30), Qt::AlignVCenter | Qt::AlignLeft, d);
      right -= dw + 8;
    }
    f.setPixelSize(12);
    p.setFont(f);
    p.setPen(token(PaletteToken::Text));
    const double lx = 8 + 13 + 8;
    const QString l = QFontMetricsF(f).elidedText(text(), Qt::ElideRight, right - lx);
    p.drawText(QRectF(lx, r.top(), right - lx, 30), Qt::AlignVCenter | Qt::AlignLeft, l);
  }

 private:
  PickItem item_;
  bool divider_;
};

// Only the rows in view are made, so a key typed over thousands of tables
// costs about what it costs over a few.
class PickPopup : public QWidget {
 public:
  // Takes the search input over from the builder, which makes it once. The popup is reused for
  // tables and columns alike, and `show_for` swaps its contents. Typing refills the list, while
  // scrolling just places the rows again.
  PickPopup(kit::TextInput* search, QWidget* parent)
      : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint), search_(search) {
    setObjectName("pick-popover");
    auto* l = column(this, 6, {6, 6, 6, 6});
    search_->setParent(this);
    search_->setObjectName("jb-search");
    search_->setFixedHeight(30);
    l->addWidget(search_);
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName("pick-list");
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    content_ = new QWidget;
    scroll_->setWidget(content_);
    none_ = new Text("No match", 12, PaletteToken::TextDim, 400, content_);
    none_->setContentsMargins(8, 6, 8, 6);
    l->addWidget(scroll_);
    QObject::connect(search_, &QLineEdit::textChanged, this, [this] { fill(); });
    QObject::connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this,
                     [this] { place_rows(); });
  }

  // Replaces the items, the callback and the placeholder of the last use, then opens 4 px below
  // the trigger. The trigger has to be laid out already, since its global position and height
  // decide where the popup goes.
  void show_for(QWidget* trigger, int width, const QString& placeholder,
                std::vector<PickItem> items, std::function<void(const std::string&)> on_pick) {
    items_ = std::move(items);
    labels_.clear();
    labels_.reserve(items_.size());
    for (const PickItem& it : items_) labels_.push_back(it.label);
    on_pick_ = std::move(on_pick);
    search_->setPlaceholderText(placeholder);
    {
      // Clearing would call `fill()` through `textChanged`, before the new width is set. The
      // explicit `fill()` below is needed anyway, because clearing an input that is already empty
      // emits nothing.
      const QSignalBlocker block(search_);
      search_->clear();
    }
    // The 12 px are the left and right margins of the popup's layout. A trigger 160 px wide gets
    // the minimum list of 280 px, so a popup of 292 px.
    setFixedWidth(std::max(width, 280) + 12);
    fill();
    move(trigger->mapToGlobal(QPoint(0, trigger->height() + 4)));
    show();
    // `fill()` placed rows before the popup was shown, when the viewport may not have had its
    // final width. This second pass gives them the real one.
    place_rows();
    search_->setFocus(Qt::PopupFocusReason);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), token(PaletteToken::BgElevated));
    p.setPen(QPen(token(PaletteToken::BorderStrong), 1));
    p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
  }

 private:
  static constexpr int kRow = 30;
  static constexpr int kDivider = 8;

  void fill() {
    const std::string query = search_->text().toStdString();
    // The result holds indexes into `items_`, in the order to show. `labels_` must therefore stay
    // parallel to `items_`, as `show_for` builds it.
    order_ = core::pick_list_order(labels_, query);
    divider_at_.reset();
    // The divider separates the related items at the front from the rest, which makes sense just
    // for the unfiltered list. A query of spaces counts as empty. With items 0 and 1 related and
    // item 2 not, the divider goes on item 2. If the first item is unrelated, or all are related,
    // there is no divider.
    if (core::trim_unicode(query).empty()) {
      bool any_related = false;
      for (size_t i = 0; i < items_.size(); ++i) {
        if (items_[i].related) {
          any_related = true;
        } else {
          if (any_related) divider_at_ = i;
          break;
        }
      }
    }
    // The content gets the height of the full list though few rows exist, so that the scroll bar
    // has the right range. Twelve items with a divider need 12 * 30 + 8 = 368 px, and the visible
    // part is capped at 320. An empty list keeps 28 px for "No match".
    int height = static_cast<int>(order_.size()) * kRow;
    if (divider_at_) height += kDivider;
    if (order_.empty()) height = 28;
    none_->setVisible(order_.empty());
    content_->setMinimumHeight(height);
    scroll_->setFixedHeight(std::min(height + 2, 320));
    // This reaches `place_rows()` through `valueChanged` only if the list was scrolled, so
    // `fill()` also calls it directly at the end.
    scroll_->verticalScrollBar()->setValue(0);
    adjustSize();
    place_rows();
  }

  void place_rows() {
    // Never called from a row's own click: the rows can go at once.
    qDeleteAll(rows_);
    rows_.clear();
    if (order_.empty()) return;
    const int top = scroll_->verticalScrollBar()->value();
    // The viewport can still be small before the popup's first layout. Counting at least 320 px,
    // the tallest the list gets, makes sure enough rows exist.
    const int bottom = top + std::max(scroll_->viewport()->height(), 320);
    const int w = scroll_->viewport()->width();
    // The first row in view, found without walking the rows above it.
    size_t first = static_cast<size_t>(std::max(0, top - kDivider) / kRow);
    // Taking `kDivider` off before the division errs towards one row too many. With the divider on
    // row 2, that row spans 60 to 98. Scrolled to 95, (95 - 8) / 30 gives row 2, which still
    // shows; 95 / 30 would start at row 3 and leave a gap of 3 px.
    first = std::min(first, order_.size());
    for (size_t n = first; n < order_.size(); ++n) {
      const size_t i = order_[n];
      // `divider_at_` is an index into `items_`, so it is compared with `i`; the line below
      // compares the position `n`. Both work because the divider exists just with an empty query,
      // when the two orders are the same. Without a divider neither is true.
      const bool divider = divider_at_ == i;
      const bool below = divider_at_ && n > divider_index();
      const int y = static_cast<int>(n) * kRow + (below ? kDivider : 0);
      if (y > bottom) break;
      auto* r = new PickRow(items_[i], divider, content_);
      r->setObjectName(widgets::element_id("pick", i));
      r->setGeometry(0, y, w, r->height());
      r->show();
      // The click handler has its own copy of the value, and copies the callback before it hides
      // the popup. A callback that opens the popup again would replace `items_` and `on_pick_`
      // while it is still running.
      const std::string value = items_[i].value;
      QObject::connect(r, &QAbstractButton::clicked, this, [this, value] {
        auto pick = on_pick_;
        hide();
        if (pick) pick(value);
      });
      rows_.push_back(r);
    }
  }

  // The position in the shown list of the entry that carries the divider
  // (with an empty query the list is in the items' order).
  size_t divider_index() const { return divider_at_ ? *divider_at_ : order_.size(); }

  kit::TextInput* search_;
  QScrollArea* scroll_;
  QWidget* content_;
  QLabel* none_;
  std::vector<PickItem> items_;
  std::vector<std::string> labels_;
  // Indexes into `items_` in the order shown. `rows_` holds widgets for just the part near the
  // view, so a position in `rows_` is not a position here.
  std::vector<size_t> order_;
  std::optional<size_t> divider_at_;
  std::vector<QWidget*> rows_;
  std::function<void(const std::string&)> on_pick_;
};

// ---------------------------------------------------------------------------
// A kind tile.

class KindTile : public QAbstractButton {
 public:
  // `selected` is fixed for the life of the tile. A change of kind shows because `kind_tiles()`
  // makes new tiles on each redraw.
  KindTile(JoinKind kind, bool selected, QWidget* parent)
      : QAbstractButton(parent), kind_(kind), selected_(selected) {
    setCursor(Qt::PointingHandCursor);
    // As tall as what it holds, which a taller interface font makes more
    // than the usual 100 px.
    setMinimumHeight(100);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* l = column(this, 3, {6, 8, 6, 6});
    l->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    auto* d = new JoinDiagram(kind, 64, 38, std::nullopt, std::nullopt, this);
    l->addWidget(d, 0, Qt::AlignHCenter);
    auto* label = new Text(qs(core::join_kind_short_label(kind)), 11.5,
                           selected ? PaletteToken::Text : PaletteToken::TextMuted, 600, this);
    label->setAlignment(Qt::AlignHCenter);
    label->setContentsMargins(0, 2, 0, 0);
    l->addWidget(label);
    auto* caption =
        new Text(qs(core::join_kind_caption(kind)), 10.5, PaletteToken::TextDim, 400, this);
    caption->setAlignment(Qt::AlignHCenter);
    caption->setWordWrap(true);
    l->addWidget(caption);
    // The diagram and the two texts cover most of the tile. Letting the mouse through them makes
    // the whole tile act as one button, for clicks and for the hover highlight.
    for (QWidget* w :
         {static_cast<QWidget*>(d), static_cast<QWidget*>(label), static_cast<QWidget*>(caption)}) {
      w->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
  }

 protected:
  void enterEvent(QEnterEvent*) override { update(); }
  void leaveEvent(QEvent*) override { update(); }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (selected_) {
      p.setBrush(token(PaletteToken::Accent, 0.08f));
      p.setPen(QPen(token(PaletteToken::Accent), 1));
    } else {
      p.setBrush(underMouse() ? QBrush(token(PaletteToken::BgHover)) : Qt::NoBrush);
      p.setPen(QPen(token(PaletteToken::Border), 1));
    }
    p.drawRoundedRect(r, 8, 8);
  }

 private:
  JoinKind kind_;
  bool selected_;
};

// ---------------------------------------------------------------------------
// The count task: opens a session of its own, runs the one count statement,
// stops it after 8 s. It outlives the builder (a closed builder drops the
// result), so a slow count is still stopped on the server.

class CountTask : public QObject {
 public:
  // Works in stages: open a session on a worker, start the statement when the session is
  // delivered, then poll the run from a timer. Each stage can end in `finish()`, which deletes the
  // object. The parent is the application, not the builder, and the builder is held weakly.
  CountTask(std::string statement, session::SessionCorePtr core, std::string database,
            QPointer<JoinBuilder> builder)
      : QObject(QCoreApplication::instance()),
        statement_(std::move(statement)),
        builder_(std::move(builder)) {
    auto opened = core::db_runtime().spawn_blocking(
        [core = std::move(core),
         database = std::move(database)]() -> core::Expected<session::SessionPtr, std::string> {
          auto s = session::open_session(core, database);
          if (!s) return core::Failure<std::string>{s.error().text};
          return *s;
        });
    open_task_ = kit::deliver_to(this, opened, [this](const auto& done) {
      // There are two kinds of failure. `done.error()` means the worker task itself did not
      // complete; an empty `got` means it completed but could not open the session, and carries
      // the reason.
      if (done.error()) {
        finish(failed("The count task ended before it had a session"));
        return;
      }
      const auto& got = done.get();
      if (!got) {
        finish(failed(got.error()));
        return;
      }
      session_ = *got;
      core::RunOptions options;
      options.fetch_limit = 10;
      options.stop_on_error = true;
      run_ = session::spawn_session_run(session_, {statement_}, options);
      // The clock starts with the statement, after the session has been opened.
      start_ = std::chrono::steady_clock::now();
      timer_.setInterval(40);
      QObject::connect(&timer_, &QTimer::timeout, this, [this] { check(); });
      timer_.start();
    });
  }

 private:
  static MatchCountState failed(std::string message) {
    MatchCountState s;
    s.status = MatchCountState::Status::Failed;
    s.message = std::move(message);
    return s;
  }

  void check() {
    // A finished run is looked at before the time limit, so an answer that arrives between two
    // ticks around the 8 s is still used. The limit is noticed at a tick, so up to about 40 ms
    // late.
    if (run_->is_done()) {
      finish(read());
      return;
    }
    if (std::chrono::steady_clock::now() - start_ > kCountLimit) {
      (void)session::stop_session_run(session_);
      // Once the stopped statement has ended, its connection is closed
      // rather than kept in the pool: nothing of the count stays behind.
      (void)core::db_runtime().spawn_blocking([s = session_] {
        // Taking the console lock may have to wait for the stopped statement, which is why this
        // runs on a worker. The captured `s` keeps the session alive meanwhile, since `finish()`
        // lets go of `session_` right away.
        auto guard = s->lock_console();
        s->drop_console(guard);
      });
      finish(failed(std::string(core::kCountStopped)));
    }
  }

  MatchCountState read() const {
    if (auto error = core::first_outcome_error(*run_)) return failed(*error);
    const auto outcomes = core::outcomes_snapshot(*run_);
    if (outcomes.empty()) return failed("No result");
    core::OutcomePtr pick = outcomes.back();
    // Searches from the back for an outcome with columns, since one without can't hold the counts.
    // If the run gave a result set and then an outcome without columns, the result set is picked.
    // If none has columns, the last outcome stays the pick.
    for (auto it = outcomes.rbegin(); it != outcomes.rend(); ++it) {
      if (!(*it)->columns.empty()) {
        pick = *it;
        break;
      }
    }
    return core::match_count_from_outcome(*pick);
  }

  // The one way out of the task. Stopping the timer first keeps `check()` from running again on a
  // run that is about to be released. A failed opening comes through here too, before the timer
  // was ever started.
  void finish(MatchCountState state) {
    timer_.stop();
    if (builder_) builder_->apply_join_counts(statement_, std::move(state));
    run_.reset();
    session_.reset();
    // `finish()` is called from the task's own timer slot or delivery callback, so deleting at
    // once would destroy the object under its caller.
    deleteLater();
  }

  std::string statement_;
  QPointer<JoinBuilder> builder_;
  kit::UiTask open_task_;
  session::SessionPtr session_;
  core::RunStatePtr run_;
  QTimer timer_;
  std::chrono::steady_clock::time_point start_;
};

// ---------------------------------------------------------------------------
// The builder.

JoinBuilder::JoinBuilder(core::session::SessionCorePtr session, std::string database,
                         std::optional<std::string> first, std::optional<std::string> second,
                         std::optional<JoinSeed> seed, SqlTarget on_sql, QWidget* parent)
    : QWidget(parent),
      session_(std::move(session)),
      database_(std::move(database)),
      first_(std::move(first)),
      second_(std::move(second)),
      on_sql_(std::move(on_sql)) {
  setObjectName("join-builder");
  setFocusPolicy(Qt::StrongFocus);
  keys::set_key_context(this, "JoinBuilder");
  // Without a session the builder still comes up, with MySQL as the dialect, but no tables are
  // read.
  model_.dialect = session_ ? session_->driver() : core::Driver::MySQL;
  model_.plan.limit = 100;
  model_.plan.base_table = first_.value_or("");
  model_.plan.base_alias = core::unique_join_alias(model_.dialect, model_.plan.base_table, {});
  // There are no tables to apply the seed to yet, so its wishes wait in `model_.pending` and are
  // passed to `join_builder_loaded` with the rest of the model. `seed->kind` is cast unchecked, so
  // it has to be a `JoinKind` value; the menus here go through 0 to 7.
  if (seed) {
    core::JoinAutomation a;
    a.table = seed->add_table;
    if (seed->kind) a.kind = static_cast<JoinKind>(*seed->kind);
    a.pick_columns = seed->show_columns;
    a.count = seed->show_counts;
    if (seed->insert) a.insert_mode = *seed->insert ? 1 : 0;
    model_.pending = a;
    open_first_picker_ = seed->pick_columns;
  }

  table_search_ = new kit::TextInput("jb-search", "Search tables", this);
  limit_input_ = new kit::TextInput("jb-limit-input", "no limit", this);
  // The text matches `model_.plan.limit` above. It is set before the signal is connected because
  // the handler calls `render()`, which needs `left_`, the editor and the note row, and those are
  // built further down.
  limit_input_->setText("100");
  connect(limit_input_, &QLineEdit::textChanged, this, [this](const QString& text) {
    model_.plan.limit = core::parse_join_limit(text.toStdString());
    render();
  });
  popup_ = new PickPopup(table_search_, this);
  popup_->hide();

  auto* root = column(this, 0);
  root->addWidget(build_header());
  auto* body = new QWidget(this);
  auto* bl = row(body, 0);
  bl->addWidget(build_left(body));
  bl->addWidget(build_right(body), 1);
  root->addWidget(body, 1);

  // Comes after the header, left and right parts, since it fills widgets they create. At this
  // point there is no schema, so the left column shows the reading line until `loaded()` redraws
  // it.
  render();
  if (session_) read_catalog();
}

// The title and the database it joins in.
QWidget* JoinBuilder::build_header() {
  auto* header = new Box(this);
  header->border = PaletteToken::Border;
  header->bottom_line = true;
  header->setFixedHeight(48);
  auto* hl = row(header, 10, {16, 0, 16, 0});
  hl->addWidget(widgets::sized_icon("icons/combine.svg", 16, PaletteToken::Accent, header));
  hl->addWidget(new Text("Join Builder", 14, PaletteToken::Text, 600, header));
  auto* subtitle =
      new Text(qs(database_ + " \u00b7 learn and build joins: pick tables, choose what to keep"),
               12, PaletteToken::TextDim, 400, header);
  subtitle->setObjectName("jb-subtitle");
  subtitle->set_elide(true);
  hl->addWidget(subtitle, 1);
  return header;
}

// The scrolled column the plan's pieces are drawn in.
QWidget* JoinBuilder::build_left(QWidget* body) {
  left_ = new QScrollArea(body);
  left_->setObjectName("jb-left");
  left_->setFixedWidth(440);
  left_->setFrameShape(QFrame::NoFrame);
  left_->setWidgetResizable(true);
  left_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* left_frame = new Box(body);
  left_frame->border = PaletteToken::Border;
  left_frame->right_line = true;
  // One pixel wider than the scroll area. The right margin of 1 leaves that pixel free, so the
  // scroll area doesn't cover the line the frame draws there.
  left_frame->setFixedWidth(441);
  row(left_frame, 0, {0, 0, 1, 0})->addWidget(left_);
  return left_frame;
}

// The SQL bar, the note, the statement and the footer.
QWidget* JoinBuilder::build_right(QWidget* body) {
  auto* right = new QWidget(body);
  auto* rl = column(right, 0);
  // Kept so that `render()` can insert the details and the kind tiles at index 0, above the SQL
  // bar.
  right_top_ = rl;
  auto* sql_bar = new Box(right);
  sql_bar->border = PaletteToken::Border;
  sql_bar->top_line = true;
  sql_bar->setFixedHeight(30);
  auto* sbl = row(sql_bar, 8, {16, 0, 16, 0});
  sbl->addWidget(widgets::section_label("SQL", sql_bar));
  const std::string_view dialect = core::dialect(model_.dialect).label;
  sbl->addWidget(
      widgets::pill(QString::fromUtf8(dialect.data(), static_cast<qsizetype>(dialect.size())),
                    PaletteToken::TextMuted, sql_bar));
  sbl->addStretch(1);
  rl->addWidget(sql_bar);

  note_row_ = new QWidget(right);
  note_row_->setObjectName("jb-note");
  auto* nl = row(note_row_, 5, {16, 2, 16, 4});
  nl->addWidget(widgets::sized_icon("icons/info.svg", 12, PaletteToken::Warning, note_row_));
  note_text_ = new Text(QString(), 11.5, PaletteToken::Warning, 400, note_row_);
  static_cast<Text*>(note_text_)->set_elide(true);
  nl->addWidget(note_text_, 1);
  note_row_->hide();
  rl->addWidget(note_row_);

  auto* editor_box = new Box(right);
  editor_box->background = PaletteToken::BgInput;
  editor_box->border = PaletteToken::Border;
  editor_box->radius = 6;
  sql_editor_ = new kit::CodeEditor("jb-sql", editor_box);
  sql_editor_->set_sql(true);
  sql_editor_->setReadOnly(true);
  // The 1 px margins keep the editor off the box's border, which would otherwise be painted over.
  row(editor_box, 0, {1, 1, 1, 1})->addWidget(sql_editor_);
  auto* editor_wrap = new QWidget(right);
  row(editor_wrap, 0, {12, 0, 12, 10})->addWidget(editor_box);
  rl->addWidget(editor_wrap, 1);

  rl->addWidget(build_footer(right));
  return right;
}

// What runs when, and Close, Copy, Insert into Editor and Run.
QWidget* JoinBuilder::build_footer(QWidget* right) {
  auto* footer = new Box(right);
  footer->border = PaletteToken::Border;
  footer->top_line = true;
  auto* fl = row(footer, 8, {16, 10, 16, 10});
  auto* foot_note = new Text("Nothing runs until you press Run \u00b7 the SQL is a plain SELECT",
                             11.5, PaletteToken::TextDim, 400, footer);
  foot_note->set_elide(true);
  // Shortened in a narrow window: the whole note on hover.
  foot_note->setToolTip(foot_note->text());
  fl->addWidget(foot_note, 1);
  auto* close = widgets::text_button("jb-close", "Close", footer);
  auto* copy = widgets::text_button("jb-copy", "Copy", footer);
  auto* insert = widgets::text_button("jb-insert", "Insert into Editor", footer);
  insert->setToolTip("Insert at the cursor as its own statement");
  auto* run =
      widgets::primary_button("jb-run", "Run", PaletteToken::Accent, PaletteToken::BgApp, footer);
  run->setToolTip("Insert into the editor and run it");
  for (Element* b : {close, copy, insert, run}) fl->addWidget(b);
  // `sync_preview()` casts these three back to `Element` to dim them, so they have to stay
  // Elements. Dimmed buttons still take clicks; their handlers do nothing while there is no SQL.
  copy_ = copy;
  insert_ = insert;
  run_ = run;
  QPointer<JoinBuilder> self(this);
  connect(close, &QAbstractButton::clicked, this, [self] {
    if (self) self->close_builder();
  });
  connect(copy, &QAbstractButton::clicked, this, [self] {
    if (self) self->on_copy_sql();
  });
  connect(insert, &QAbstractButton::clicked, this, [self] {
    if (self) self->on_insert_sql();
  });
  connect(run, &QAbstractButton::clicked, this, [self] {
    if (self) self->on_run_sql();
  });
  return footer;
}

// The tables, columns and keys of the database, read off the UI thread.
void JoinBuilder::read_catalog() {
  // The worker gets copies of the session pointer and the database name and doesn't touch the
  // widget. The names are indexed before the model is handed over, so the UI thread receives it
  // complete.
  auto task = core::db_runtime().spawn_blocking(
      [core = session_, db = database_]() -> core::Expected<core::JoinCatalog, std::string> {
        auto info = session::load_table_columns_and_keys(*core, db, false);
        if (!info) return core::Failure<std::string>{info.error().text};
        auto m = std::make_shared<core::complete::SchemaModel>(
            core::complete::schema_model_from(**info));
        core::complete::index_schema_names(*m);
        return core::JoinCatalog{m, {}, {}};
      });
  load_task_ = kit::deliver_to(this, task, [this](const auto& done) {
    if (done.error()) {
      loaded(core::Failure<std::string>{"the read of the tables ended unexpectedly"});
      return;
    }
    auto got = done.get();
    if (got) {
      // Set in the callback because `first_` and `second_` are members of the widget, which the
      // worker leaves alone.
      got->first_table = first_;
      got->second_table = second_;
    }
    loaded(std::move(got));
  });
}

JoinBuilder::~JoinBuilder() = default;

QSize JoinBuilder::sizeHint() const { return {1120, 720}; }

QWidget* JoinBuilder::focus_target() const { return const_cast<JoinBuilder*>(this); }

QString JoinBuilder::preview_text() const { return sql_editor_->text(); }

// Runs once the tables are read or the read has failed. The order matters: the model takes the
// result, `render()` then creates the fields, and just after that can a picker open on one of
// them.
void JoinBuilder::loaded(core::Expected<core::JoinCatalog, std::string> read) {
  const core::JoinBuilderFollowUp follow = core::join_builder_loaded(model_, std::move(read));
  render();
  if (open_first_picker_ && !model_.plan.joins.empty()) {
    // Waiting for the event loop lets the new panel be laid out first, since the popup is placed
    // by the trigger's global position. The field is looked up by name at that moment, because
    // another redraw may have replaced it. Slot 1 is the table of join 0, hence the two numbers.
    QTimer::singleShot(0, this, [this] {
      if (auto* t = findChild<QWidget*>("jb-t0-btn")) {
        open_pick_list(t, "Search tables", table_items(1), [this](const std::string& v) {
          core::join_builder_pick_join_table(model_, 0, v);
        });
      }
    });
  }
  // The count goes first because `emit_sql()` closes the builder. The count task survives that, as
  // it doesn't belong to the builder. An `emit_mode` of 1 means insert and run.
  if (follow.count) spawn_join_session_task();
  if (follow.emit_mode) emit_sql(*follow.emit_mode == 1);
}

void JoinBuilder::on_copy_sql() {
  const auto sql = core::join_builder_emit_sql(model_);
  if (!sql) return;
  QApplication::clipboard()->setText(QString::fromStdString(*sql));
  kit::show_toast(window(), "Join SQL copied");
}

void JoinBuilder::on_insert_sql() { emit_sql(false); }
void JoinBuilder::on_run_sql() { emit_sql(true); }

// Shared by Insert and Run, which differ in the flag passed on. With no SQL to give, it returns
// and the builder stays open.
void JoinBuilder::emit_sql(bool run) {
  auto sql = core::join_builder_emit_sql(model_);
  if (!sql) return;
  // Closing may delete the builder, so the target is copied and the SQL is held in a local before
  // that. Nothing after `close_builder()` may touch a member.
  SqlTarget target = on_sql_;
  close_builder();
  if (target) target(std::move(*sql), run);
}

// The popup is a window of its own, so it is hidden first. The close itself is left to whoever
// handles `MenuCancel` up the widget tree.
void JoinBuilder::close_builder() {
  popup_->hide();
  keys::dispatch(Action::MenuCancel, this);
}

// Starts a count for the selected join, unless the same statement has been counted or is being
// counted. A failed count may be tried again. Returns quietly when the plan has no count
// statement, for instance with no join selected.
void JoinBuilder::spawn_join_session_task() {
  const auto statement = core::selected_join_count_sql(model_);
  if (!statement) return;
  const auto it = model_.match_counts.find(*statement);
  if (it != model_.match_counts.end() && it->second.status != MatchCountState::Status::Failed) {
    return;
  }
  // Stored before the task starts, so the redraw below shows the count as under way and another
  // click finds the entry and returns.
  core::store_match_count(model_, *statement, MatchCountState{});
  std::fprintf(stderr, "[join] count: %s\n", statement->c_str());
  // No pointer is kept: the task belongs to the application and deletes itself when it finishes.
  // It gets the builder as a `QPointer`, which turns null if the builder goes first.
  new CountTask(*statement, session_, database_, QPointer<JoinBuilder>(this));
  render();
}

// The answer is stored under the statement it was counted for, not under the current plan. If the
// plan has changed meanwhile, the answer stays in the model and shows again when the plan gives
// the same statement.
void JoinBuilder::apply_join_counts(const std::string& statement, MatchCountState state) {
  core::store_match_count(model_, statement, std::move(state));
  render();
}

// Slots count tables, with the base as 0, while joins are counted from 0 without the base. The
// table of join `a` is therefore slot `a + 1`, and callers have to pass the slot.
std::vector<PickItem> JoinBuilder::table_items(size_t slot) const {
  std::vector<PickItem> out;
  for (auto& c : core::next_table_choices(model_, slot)) {
    out.push_back(PickItem{c.value, c.label, c.detail, c.suggested});
  }
  return out;
}

// Every pick field goes through here, so an `on_pick` callback just changes the model and leaves
// the redraw to this function.
void JoinBuilder::open_pick_list(QWidget* trigger, const QString& placeholder,
                                 std::vector<PickItem> items,
                                 std::function<void(const std::string&)> on_pick) {
  QPointer<JoinBuilder> self(this);
  popup_->show_for(trigger, trigger->width(), placeholder, std::move(items),
                   [self, on_pick = std::move(on_pick)](const std::string& v) {
                     if (!self) return;
                     on_pick(v);
                     // The trigger that was clicked goes with this redraw.
                     QTimer::singleShot(0, self, [self] {
                       if (self) self->render();
                     });
                   });
}

// The items are captured when the field is built, not when it is clicked. They stay current
// because each change of the plan redraws the panel and so builds new fields.
QWidget* JoinBuilder::pick_field(const QString& id, const QString& text, int width,
                                 const QString& placeholder, std::vector<PickItem> items,
                                 std::function<void(const std::string&)> on_pick) {
  auto* trigger = pick_trigger(id + "-btn", text, width);
  QPointer<JoinBuilder> self(this);
  connect(trigger, &QAbstractButton::clicked, this,
          [self, trigger, placeholder, items = std::move(items), on_pick = std::move(on_pick)] {
            if (self) self->open_pick_list(trigger, placeholder, items, on_pick);
          });
  return trigger;
}

// Redraws later, after the click that asked for it has been handled: the
// redraw replaces the widget that was clicked.
#define JB_LATER(body)                \
  [=] {                               \
    if (!self) return;                \
    JoinBuilder* b = self.data();     \
    body;                             \
    QTimer::singleShot(0, b, [self] { \
      if (self) self->render();       \
    });                               \
  }

QWidget* JoinBuilder::tables_section() {
  auto* w = new QWidget;
  auto* l = column(w, 8);
  l->addWidget(widgets::section_label("Tables", w));
  auto* base = new QWidget(w);
  auto* br = row(base, 8);
  br->addWidget(step_badge("A"));
  const QString base_text =
      model_.plan.base_table.empty() ? QString("Choose a table") : qs(model_.plan.base_table);
  br->addWidget(
      pick_field("jb-base", base_text, 230, "Search tables", table_items(0),
                 [this](const std::string& v) { core::join_builder_pick_base_table(model_, v); }));
  br->addWidget(widgets::pill(qs(model_.plan.base_alias), PaletteToken::TextMuted, base));
  br->addStretch(1);
  br->addWidget(new Text("FROM", 11, PaletteToken::TextDim, 400, base));
  l->addWidget(base);
  for (size_t a = 0; a < model_.plan.joins.size(); ++a) l->addWidget(join_card(a));
  // The base table and three joins make four tables, the limit the tooltip names. Without a base
  // table there is nothing to join to, so the button is left out.
  if (!model_.plan.base_table.empty() && model_.plan.joins.size() < 3) {
    auto* add = widgets::icon_text_button("jb-add-table", "icons/plus.svg", "Add table",
                                          PaletteToken::Accent, w);
    add->setToolTip("Join another table (up to 4), each with its own join kind");
    // `JB_LATER` expects a `self` in scope. It runs its body at once, with `b` as the builder, and
    // defers just the redraw. Its `[=]` copies the locals the body names, such as `a` or `name`,
    // so they outlive this function.
    QPointer<JoinBuilder> self(this);
    connect(add, &QAbstractButton::clicked, this,
            JB_LATER(core::join_builder_add_table(b->model_, std::nullopt)));
    auto* ar = new QWidget(w);
    auto* al = row(ar, 4);
    al->addWidget(add);
    al->addStretch(1);
    l->addWidget(ar);
  }
  return w;
}

// Draws join `a`, which must be a valid index into `plan.joins`. Handlers keep the index and not a
// reference, because the vector may change; the card is rebuilt after each change, which renews
// the indexes.
QWidget* JoinBuilder::join_card(size_t a) {
  const core::JoinTable j = model_.plan.joins[a];
  QPointer<JoinBuilder> self(this);
  auto* card = new Box;
  card->setObjectName(widgets::element_id("jb-step", a));
  const bool focused = a == model_.selected_join;
  card->border = focused ? PaletteToken::BorderStrong : PaletteToken::Border;
  if (focused) card->background = PaletteToken::BgHover;
  card->radius = 8;
  // A press on a free part of the card selects the join that the details and the tiles describe.
  // Buttons on the card take their own presses, so using them does not select it. Pressing the
  // selected card returns early and saves a redraw.
  card->on_press = [self, a] {
    if (!self || self->model_.selected_join == a) return;
    self->model_.selected_join = a;
    QTimer::singleShot(0, self, [self] {
      if (self) self->render();
    });
  };
  auto* l = column(card, 6, {6, 6, 6, 6});
  auto* head = new QWidget(card);
  auto* hl = row(head, 8);
  hl->addWidget(step_badge(qs(core::join_slot_letter(a + 1))));
  auto* kind = new kit::DropdownButton(widgets::element_id("jb-kind", a),
                                       qs(core::join_kind_short_label(j.kind)), head);
  kind->setFixedSize(118, 36);
  kind->setToolTip(qs(core::join_kind_caption(j.kind)));
  // `current` is the kind at the time the card was drawn. That is good enough for the check mark,
  // since a change of kind redraws the card.
  kind->set_menu_builder([self, a, current = j.kind] {
    std::vector<kit::MenuEntry> entries;
    for (uint8_t k = 0; k < 8; ++k) {
      kit::MenuEntry e;
      e.label = qs(core::join_kind_name(static_cast<JoinKind>(k)));
      e.checked = static_cast<JoinKind>(k) == current;
      e.on_trigger = [self, a, k] {
        if (!self) return;
        core::set_join_kind(self->model_, a, static_cast<JoinKind>(k));
        QTimer::singleShot(0, self, [self] {
          if (self) self->render();
        });
      };
      entries.push_back(std::move(e));
    }
    return entries;
  });
  hl->addWidget(kind);
  hl->addWidget(pick_field(
      QString("jb-t%1").arg(a), qs(j.table), 160, "Search tables", table_items(a + 1),
      [this, a](const std::string& v) { core::join_builder_pick_join_table(model_, a, v); }));
  hl->addWidget(widgets::pill(qs(j.alias), PaletteToken::TextMuted, head));
  hl->addStretch(1);
  auto* rm = widgets::icon_button(widgets::element_id("jb-rm", a), "icons/x.svg", head);
  rm->setToolTip("Remove this table");
  connect(rm, &QAbstractButton::clicked, this,
          JB_LATER(core::join_builder_remove_table(b->model_, a)));
  hl->addWidget(rm);
  l->addWidget(head);

  // A cross join pairs every row with every row and has no ON clause, so its card shows no
  // conditions and no button to add one.
  if (j.kind != JoinKind::Cross) {
    std::vector<PickItem> left_items, right_items;
    // The left side of a condition may use any table that comes before this one: the base and the
    // joins up to `a - 1`. For the third table, where `a` is 1, that is slots 0 and 1.
    for (size_t s = 0; s <= a; ++s) {
      const std::string alias = core::join_alias_at(model_.plan, s);
      const std::string table = s == 0 ? model_.plan.base_table : model_.plan.joins[s - 1].table;
      for (const std::string& c : core::join_table_columns(model_, s)) {
        // The value carries the slot in front of the column name because two tables can share a
        // name. "1:id" is `id` of the first joined table and "0:id" that of the base. The right
        // side belongs to this join's table alone, so its value is the bare column name.
        left_items.push_back({std::to_string(s) + ":" + c, alias + "." + c, table, false});
      }
    }
    for (const std::string& c : core::join_table_columns(model_, a + 1)) {
      right_items.push_back({c, j.alias + "." + c, "", false});
    }
    for (size_t i = 0; i < j.conditions.size(); ++i) {
      // The first condition is introduced by ON and the others by AND, so all of them have to hold
      // for a match.
      const core::JoinCondition& c = j.conditions[i];
      auto* pr = new QWidget(card);
      auto* pl = row(pr, 6, {28, 0, 0, 0});
      auto* conj = new Text(i == 0 ? "ON" : "AND", 11, PaletteToken::TextDim, 600, pr);
      conj->setFixedWidth(30);
      pl->addWidget(conj);
      pl->addWidget(
          pick_field(QString("jb-l%1-%2").arg(a).arg(i),
                     qs(core::join_alias_at(model_.plan, c.left_table) + "." + c.left_column), 130,
                     "Search columns", left_items, [this, a, i](const std::string& v) {
                       core::join_builder_pick_left_column(model_, a, i, v);
                     }));
      pl->addWidget(new Text("=", 13, PaletteToken::TextMuted, 400, pr));
      pl->addWidget(pick_field(QString("jb-r%1-%2").arg(a).arg(i),
                               qs(j.alias + "." + c.right_column), 130, "Search columns",
                               right_items, [this, a, i](const std::string& v) {
                                 core::join_builder_pick_right_column(model_, a, i, v);
                               }));
      auto* rmc = widgets::icon_button(QString("jb-rmc%1-%2").arg(a).arg(i), "icons/x.svg", pr);
      rmc->setToolTip("Remove this condition");
      connect(rmc, &QAbstractButton::clicked, this,
              JB_LATER(core::join_builder_remove_pair(b->model_, a, i)));
      pl->addWidget(rmc);
      pl->addStretch(1);
      l->addWidget(pr);
    }
    auto* ar = new QWidget(card);
    auto* al = row(ar, 6, {28, 0, 0, 0});
    auto* add = widgets::icon_text_button(widgets::element_id("jb-addc", a), "icons/plus.svg",
                                          j.conditions.empty() ? "Condition" : "And",
                                          PaletteToken::Accent, ar);
    add->setToolTip("Add a column pair the rows must match on");
    connect(add, &QAbstractButton::clicked, this,
            JB_LATER(core::join_builder_add_pair(b->model_, a)));
    al->addWidget(add);
    al->addStretch(1);
    l->addWidget(ar);
  }
  return card;
}

QWidget* JoinBuilder::columns_section() {
  QPointer<JoinBuilder> self(this);
  auto* w = new QWidget;
  auto* l = column(w, 8);
  l->addWidget(widgets::section_label("Columns", w));
  auto* r = new QWidget(w);
  auto* rl = row(r, 8);
  auto* seg = widgets::segmented_control(r);
  const bool choose = model_.column_mode == core::ColumnMode::Choose;
  auto* all = widgets::segmented_option("jb-cols-all", "All columns", !choose, 28, seg);
  auto* pick = widgets::segmented_option("jb-cols-pick", "Choose\u2026", choose, 28, seg);
  seg->add_option(all);
  seg->add_option(pick);
  connect(all, &QAbstractButton::clicked, this,
          JB_LATER(b->model_.column_mode = core::ColumnMode::All));
  connect(pick, &QAbstractButton::clicked, this,
          JB_LATER(b->model_.column_mode = core::ColumnMode::Choose));
  rl->addWidget(seg);
  rl->addStretch(1);
  rl->addWidget(new Text("Limit", 12, PaletteToken::TextMuted, 400, r));
  auto* limit_box = new QWidget(r);
  limit_box->setObjectName("jb-limit");
  limit_box->setToolTip("Rows to return (empty = no limit). SQL Server writes it as TOP (n)");
  limit_box->setFixedWidth(96);
  // The limit input is not made anew: adding it to this layout moves it into the new panel.
  // `render()` hid it and took it out of the old one, hence the `show()` that follows.
  row(limit_box, 0)->addWidget(limit_input_);
  limit_input_->show();
  rl->addWidget(limit_box);
  l->addWidget(r);
  if (choose) {
    for (size_t s = 0; s <= model_.plan.joins.size(); ++s) {
      auto* card = new QWidget(w);
      auto* cl = column(card, 4);
      auto* head = new QWidget(card);
      auto* hl = row(head, 6);
      hl->addWidget(
          widgets::pill(qs(core::join_alias_at(model_.plan, s)), PaletteToken::TextMuted, head));
      hl->addWidget(new Text(qs(s == 0 ? model_.plan.base_table : model_.plan.joins[s - 1].table),
                             11.5, PaletteToken::TextDim, 400, head));
      hl->addStretch(1);
      cl->addWidget(head);
      auto* chips = new QWidget(card);
      auto* lines = column(chips, 4);
      QHBoxLayout* line = nullptr;
      const auto cols = core::join_table_columns(model_, s);
      // A wrapping row: as many chips a line as fit the panel's width.
      double x = 0;
      for (size_t n = 0; n < cols.size(); ++n) {
        const std::string name = cols[n];
        // A pick is the pair of slot and column name, so ticking `id` in one table leaves an `id`
        // in another alone.
        const bool ticked =
            std::find(model_.picked_columns.begin(), model_.picked_columns.end(),
                      std::pair<size_t, std::string>(s, name)) != model_.picked_columns.end();
        kit::ElementStyle st;
        st.height = 26;
        st.padding_x = 8;
        st.radius = 13;
        st.text_px = 11.5;
        if (ticked) {
          st.background = [] { return token(PaletteToken::Accent, 0.18f); };
          st.border = [] { return token(PaletteToken::Accent, 0.6f); };
          st.text_color = [] { return token(PaletteToken::Text); };
        } else {
          st.border = [] { return token(PaletteToken::Border); };
          st.text_color = [] { return token(PaletteToken::TextMuted); };
          st.hover_background = [] { return token(PaletteToken::BgHover); };
        }
        auto* chip =
            new Element(QString("jb-c%1-%2").arg(s).arg(n), st, QString(), qs(name), true, chips);
        chip->setCursor(Qt::PointingHandCursor);
        connect(chip, &QAbstractButton::clicked, this,
                JB_LATER(core::join_builder_toggle_column(b->model_, s, name)));
        // Each chip counts with 4 px for the gap after it. With chips of 150 px the line grows to
        // 154 and 308; the third would reach 462, over 400, and starts a new line. A chip wider
        // than 400 gets a line to itself. The panel is 440 px wide with margins of 14, so 412 px
        // are there to use.
        const double cw = chip->sizeHint().width() + 4;
        if (line == nullptr || (x + cw > 400 && x > 0)) {
          if (line != nullptr) line->addStretch(1);
          line = new QHBoxLayout;
          line->setSpacing(4);
          lines->addLayout(line);
          x = 0;
        }
        line->addWidget(chip);
        x += cw;
      }
      if (line != nullptr) line->addStretch(1);
      cl->addWidget(chips);
      l->addWidget(card);
    }
  }
  return w;
}

// Shows one of three states: the read failed, it is still going on, or the tables are there. An
// error is looked at first because a failed read may leave no schema either, and would otherwise
// look like a read without end.
QWidget* JoinBuilder::left_content() {
  auto* w = new QWidget;
  auto* l = column(w, 18, {14, 14, 14, 14});
  if (model_.load_error) {
    auto* t = new Text("Couldn't read the tables: " + qs(*model_.load_error), 12.5,
                       PaletteToken::Danger, 400, w);
    t->setObjectName("jb-load-error");
    t->setWordWrap(true);
    t->setContentsMargins(16, 16, 16, 16);
    l->addWidget(t);
  } else if (!model_.schema) {
    auto* r = new QWidget(w);
    r->setObjectName("jb-reading");
    auto* rl = row(r, 8, {16, 16, 16, 16});
    rl->addWidget(new kit::Spinner(
        14, [] { return token(PaletteToken::TextMuted); }, r));
    rl->addWidget(
        new Text("Reading tables and foreign keys\u2026", 12.5, PaletteToken::TextMuted, 400, r));
    rl->addStretch(1);
    l->addWidget(r);
  } else {
    l->addWidget(tables_section());
    l->addWidget(columns_section());
  }
  l->addStretch(1);
  return w;
}

// Explains the selected join, or shows a hint when `selected_join` is no valid index, as with no
// second table yet. `left` stays empty when the model can't name the left table.
QWidget* JoinBuilder::details_card() {
  const size_t f = model_.selected_join;
  if (f >= model_.plan.joins.size()) {
    auto* hint =
        new Text("Add a second table to see how they can be joined.", 12.5, PaletteToken::TextDim);
    hint->setObjectName("jb-hint");
    hint->setContentsMargins(14, 14, 14, 14);
    return hint;
  }
  const JoinKind kind = model_.plan.joins[f].kind;
  const auto pairs = core::selected_join_pairs(model_);
  const std::string left = pairs ? pairs->left_table : std::string();
  const std::string right = model_.plan.joins[f].table;
  const std::string left_short(core::join_short_name(left));
  const std::string right_short(core::join_short_name(right));
  const auto statement = core::selected_join_count_sql(model_);
  // Points into `match_counts`, so it holds just while this function leaves the map alone. The
  // lookup by statement is what makes old counts vanish when the plan changes and return when it
  // is changed back.
  const MatchCountState* state = nullptr;
  if (statement) {
    const auto it = model_.match_counts.find(*statement);
    if (it != model_.match_counts.end()) state = &it->second;
  }
  // Filled only for a finished count, in the order left only, matched, right only. While counting
  // or after a failure the diagram is drawn without numbers.
  std::optional<std::array<uint64_t, 3>> counts;
  if (state && state->status == MatchCountState::Status::Counted) {
    counts = std::array<uint64_t, 3>{state->a_only, state->matched, state->b_only};
  }
  auto* card = new QWidget;
  card->setObjectName("jb-details");
  auto* l = row(card, 16, {16, 12, 16, 12});
  auto* diagram = new JoinDiagram(kind, 280, 150, std::pair(left_short, right_short), counts, card);
  diagram->setObjectName("jb-diagram");
  l->addWidget(diagram, 0, Qt::AlignTop);
  auto* col = new QWidget(card);
  auto* cl = column(col, 6);
  auto* title = new QWidget(col);
  auto* tl = row(title, 8);
  auto* name = new Text(qs(core::join_kind_name(kind)), 16, PaletteToken::Text, 600, title);
  name->setObjectName("jb-kind-name");
  tl->addWidget(name);
  auto* pill = widgets::pill(qs(core::join_kind_keyword(kind)), PaletteToken::Accent, title);
  pill->setObjectName("jb-kind-pill");
  tl->addWidget(pill);
  tl->addStretch(1);
  cl->addWidget(title);
  auto* desc =
      new Text(qs(core::join_kind_description(kind, left, right)), 12.5, PaletteToken::TextMuted);
  desc->setObjectName("jb-description");
  desc->setWordWrap(true);
  cl->addWidget(desc);
  auto* sum = new QWidget(col);
  auto* sl = row(sum, 6);
  sl->addWidget(widgets::sized_icon("icons/lightbulb.svg", 13, PaletteToken::Accent, sum), 0,
                Qt::AlignTop);
  auto* summary = new Text("\u201c" + qs(core::join_kind_summary(kind, left, right)) + "\u201d",
                           12.5, PaletteToken::Text, 500, sum);
  summary->setObjectName("jb-summary");
  summary->setWordWrap(true);
  sl->addWidget(summary, 1);
  cl->addWidget(sum);
  if (statement) {
    auto* cr = new QWidget(col);
    auto* crl = row(cr, 8, {0, 4, 0, 0});
    auto* count = widgets::icon_text_button("jb-count", "icons/calculator.svg", "Count rows",
                                            PaletteToken::Accent, cr);
    count->setToolTip(
        "Count the rows in each region with read-only COUNT queries (stopped after 8 s)");
    const bool counting = state && state->status == MatchCountState::Status::Counting;
    // Dimmed but still clickable: a second click ends in `spawn_join_session_task()`, which finds
    // the running count and returns.
    if (counting) count->style().opacity = 0.5;
    QPointer<JoinBuilder> self(this);
    // The start is put off until the click has been handled, because it redraws and so replaces
    // this very button.
    connect(count, &QAbstractButton::clicked, this, [self] {
      if (self)
        QTimer::singleShot(0, self, [self] {
          if (self) self->spawn_join_session_task();
        });
    });
    crl->addWidget(count);
    if (counting) {
      auto* spin = new kit::Spinner(
          14, [] { return token(PaletteToken::Accent); }, cr);
      spin->setObjectName("jb-counting");
      crl->addWidget(spin);
    }
    // A count that is over shows a sentence with the numbers or, in red, the reason it failed.
    // Before the first count and during one, a stretch takes that place to keep the button on the
    // left.
    if (state && state->status != MatchCountState::Status::Counting) {
      const bool failed = state->status == MatchCountState::Status::Failed;
      auto* status =
          new Text(failed ? qs(state->message)
                          : qs(core::join_counts_sentence(*state, left_short, right_short)),
                   11.5, failed ? PaletteToken::Danger : PaletteToken::TextMuted, 400, cr);
      status->setObjectName("jb-count-status");
      status->setWordWrap(true);
      crl->addWidget(status, 1);
    } else {
      crl->addStretch(1);
    }
    cl->addWidget(cr);
  }
  cl->addStretch(1);
  l->addWidget(col, 1);
  return card;
}

// Offers the eight kinds for the selected join. Without one it returns an empty widget, so
// `render()` can add the result in either case.
QWidget* JoinBuilder::kind_tiles() {
  auto* w = new QWidget;
  const size_t f = model_.selected_join;
  if (f >= model_.plan.joins.size()) return w;
  auto* g = new QGridLayout(w);
  g->setSpacing(8);
  g->setContentsMargins(16, 0, 16, 12);
  const JoinKind current = model_.plan.joins[f].kind;
  const auto pairs = core::selected_join_pairs(model_);
  const std::string left = pairs ? pairs->left_table : std::string();
  const std::string right = model_.plan.joins[f].table;
  QPointer<JoinBuilder> self(this);
  for (uint8_t k = 0; k < 8; ++k) {
    const auto kind = static_cast<JoinKind>(k);
    auto* tile = new KindTile(kind, kind == current, w);
    tile->setObjectName(widgets::element_id("jb-tile", k));
    tile->setToolTip(qs(core::join_kind_summary(kind, left, right)));
    connect(tile, &QAbstractButton::clicked, this, JB_LATER({
              if (f < b->model_.plan.joins.size()) b->model_.plan.joins[f].kind = kind;
            }));
    // Two rows of four: kind 5 goes to row 5 / 4 = 1 and column 5 % 4 = 1.
    g->addWidget(tile, k / 4, k % 4);
  }
  return w;
}

// Brings the SQL, the note and the footer buttons in line with the model. These widgets live as
// long as the builder, so they are updated in place and not rebuilt.
void JoinBuilder::sync_preview() {
  const core::JoinQuery q = core::join_builder_spec(model_);
  // The editor is touched just when the SQL has changed, so a redraw for another reason, such as a
  // count coming in, leaves its selection and scroll position alone.
  if (q.sql != last_sql_) {
    last_sql_ = q.sql;
    sql_editor_->setReadOnly(false);
    sql_editor_->setText(q.sql.empty() ? QString("-- Pick the tables to join")
                                       : QString::fromStdString(q.sql));
    sql_editor_->setReadOnly(true);
  }
  // The row has space for one note, so the first is shown and the tooltip lists them all, one per
  // line.
  if (q.notes.empty()) {
    note_row_->hide();
  } else {
    QString tip;
    for (const auto& n : q.notes) tip += (tip.isEmpty() ? "" : "\n") + qs(n);
    note_row_->setToolTip(tip);
    note_text_->setText(qs(q.notes.front()));
    note_row_->show();
  }
  const bool empty = q.sql.empty();
  for (QWidget* b : {copy_, insert_, run_}) {
    static_cast<Element*>(b)->style().opacity = empty ? 0.5 : 1;
    b->update();
  }
}

// Rebuilds everything that depends on the model. Handlers of widgets inside the rebuilt parts
// should defer this call to the event loop. The limit input may call it directly, because it is
// moved to the new panel and not replaced.
void JoinBuilder::render() {
  // Moving and hiding widgets below can set off signals; a nested call returns here and does not
  // tear down a half-built panel.
  if (rendering_) return;
  rendering_ = true;
  sync_preview();
  // The limit input lives on; it only moves into the new panel.
  const bool limit_focus = limit_input_->hasFocus();
  const int limit_cursor = limit_input_->cursorPosition();
  // Its focus and cursor have been read by now, since hiding drops the focus. Taking the builder
  // as parent gets the input out of the old panel, which would otherwise delete it along with
  // itself.
  limit_input_->hide();
  limit_input_->setParent(this);
  const int scroll = left_->verticalScrollBar()->value();
  // `deleteLater` and not `delete`, because the redraw may have been started by a signal that is
  // still being handled.
  if (QWidget* old = left_->takeWidget()) old->deleteLater();
  left_->setWidget(left_content());
  // Keeps the user's place in the column. If the new content is shorter, the scroll bar limits the
  // value to its range.
  left_->verticalScrollBar()->setValue(scroll);
  // The input is visible just when the new panel has the columns section. In the reading and error
  // states it stays hidden under the builder and gets no focus.
  if (limit_focus && limit_input_->isVisible()) {
    limit_input_->setFocus(Qt::OtherFocusReason);
    limit_input_->setCursorPosition(limit_cursor);
  }
  if (top_piece_) {
    // Hidden at once, since the deletion waits for the event loop and the old piece would
    // otherwise show together with the new one until then.
    top_piece_->hide();
    top_piece_->deleteLater();
    top_piece_ = nullptr;
  }
  // Without a schema the right side starts with the SQL bar, so there is nothing to insert while
  // the tables are being read or after a failed read.
  if (model_.schema) {
    top_piece_ = new QWidget;
    top_piece_->setObjectName("jb-top");
    auto* tl = column(top_piece_, 0);
    tl->addWidget(details_card());
    tl->addWidget(kind_tiles());
    right_top_->insertWidget(0, top_piece_);
  }
  rendering_ = false;
}

#undef JB_LATER

}  // namespace quarn::join_builder
