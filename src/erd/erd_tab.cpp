/*
 * Builds and drives the database diagram tab: a toolbar, a stacked body (loading line, error line,
 * canvas) and widgets floating over the canvas. Input from the canvas widget, the toolbar and the
 * menus changes the shared ErdTabState, after which changed() queues a render() that brings the
 * widgets in line with it and asks for a repaint. The state calls back through its sink pointer,
 * which is this tab, to open editors, show notices or post events. Schema loading, line routing
 * and file export run on the runtime's worker threads and hand their results back to the tab.
 * Rebuilt widgets are guarded by signature strings, so a render that changes nothing they show
 * leaves them in place.
 */
#include "src/erd/erd_tab.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QStackedLayout>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "core/erd.h"
#include "core/erd/text.h"
#include "core/json.h"
#include "core/runtime.h"
#include "core/text.h"
#include "core/tracked_file.h"
#include "src/erd/canvas.h"
#include "src/erd/export_file.h"
#include "src/erd/geometry.h"
#include "src/erd/svg.h"
#include "src/kit/controls.h"
#include "src/kit/icons.h"
#include "src/kit/menu.h"
#include "src/kit/save_prompt.h"
#include "src/kit/theme.h"
#include "src/theme/fonts.h"
#include "src/theme/ui.h"
#include "src/view_api/widgets.h"

namespace quarn::erd {

using theme::PaletteToken;
using Clock = std::chrono::steady_clock;

namespace {

// Tests for presence and not for a particular value, so QUARN_DEV_ERD=0 turns the developer lines
// on just as 1 does. A value that is not valid UTF-8 counts as unset.
bool dev_set(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && core::json::valid_utf8(v);
}

// Reads the palette at the moment of the call. A stored result keeps the old theme's colour, which
// is why the style callbacks below call this inside their lambdas.
QColor tok(PaletteToken t) { return theme::ui_global().qcolor(t); }
// HexArgb keeps the alpha channel, as #AARRGGBB, a form that Qt style sheets accept; the default
// name() would drop it.
QString css(PaletteToken t) { return tok(t).name(QColor::HexArgb); }
QString qs(const std::string& s) { return QString::fromStdString(s); }

// A label that paints nothing but its text, in a palette colour.
QLabel* text_label(const QString& text, double px, PaletteToken color, QWidget* parent) {
  // Fractional sizes are rounded because setPixelSize takes whole pixels: 12.5 becomes 13. The
  // colour is written into the style sheet here, so a label that outlives a theme change needs its
  // sheet set again, as render_overlays() does for the status texts.
  auto* l = new QLabel(text, parent);
  QFont f = l->font();
  f.setPixelSize(static_cast<int>(std::lround(px)));
  l->setFont(f);
  l->setStyleSheet(QString("color: %1; background: transparent;").arg(css(color)));
  return l;
}

// A one pixel wide rule. Its colour is fixed when it is made, so it follows the theme only by
// being built anew.
QWidget* vline(int h, QWidget* parent) {
  auto* w = new QWidget(parent);
  w->setFixedSize(1, h);
  w->setStyleSheet(QString("background: %1;").arg(css(PaletteToken::Border)));
  return w;
}

}  // namespace

// ----------------------------------------------------------------- canvas

class ErdCanvasView : public QWidget {
 public:
  // The canvas holds no diagram state of its own; its handlers translate Qt events into calls on
  // the tab.
  ErdCanvasView(ErdTab* tab, QWidget* parent) : QWidget(parent), tab_(tab) {
    setObjectName("erd-canvas");
    // Tells Qt not to erase the widget before painting, so paint_canvas() has to cover the damaged
    // area itself, even when there is no diagram to draw yet.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Without tracking, Qt sends move events only while a button is down, and hover highlights and
    // cursor shapes would not follow the pointer.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    grabGesture(Qt::PinchGesture);
  }

 protected:
  void paintEvent(QPaintEvent* e) override {
    QPainter p(this);
    tab_->paint_canvas(p, QRectF(rect()), QRectF(e->rect()));
  }
  void resizeEvent(QResizeEvent*) override { tab_->canvas_resized(size()); }
  void mousePressEvent(QMouseEvent* e) override {
    tab_->canvas_press(e->position(), e->button(), 1, e->modifiers());
  }
  // Qt reports a double-click as press, release, double-click, release. The tab therefore sees a
  // press with 1 click first and then this one with 2, so the single-click action has already run.
  void mouseDoubleClickEvent(QMouseEvent* e) override {
    tab_->canvas_press(e->position(), e->button(), 2, e->modifiers());
  }
  // The held flag covers the two buttons that can start a drag. Moving with just the right button
  // down counts as plain hovering.
  void mouseMoveEvent(QMouseEvent* e) override {
    tab_->canvas_move(e->position(),
                      (e->buttons() & (Qt::LeftButton | Qt::MiddleButton)) != Qt::NoButton);
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    // A right button's release is dropped, since its press opens the context menu and starts no
    // drag.
    if (e->button() == Qt::LeftButton || e->button() == Qt::MiddleButton) tab_->canvas_release();
  }
  void leaveEvent(QEvent*) override { tab_->canvas_leave(); }
  void wheelEvent(QWheelEvent* e) override {
    // Pixel deltas are passed on as they are. Otherwise the angle is scaled, with 120 units to a
    // notch: 120 gives 3 and 60 from a finer wheel gives 1.5. The flag goes along so that the
    // state knows which unit it was given.
    const bool pixels = !e->pixelDelta().isNull();
    // A notch without a pixel delta is three lines.
    const QPointF delta = pixels ? QPointF(e->pixelDelta()) : QPointF(e->angleDelta()) / 120.0 * 3;
    tab_->canvas_wheel(delta, pixels, e->position(), e->modifiers());
    // An accepted wheel event does not travel on to the parent widgets, which might scroll as
    // well.
    e->accept();
  }
  bool event(QEvent* e) override {
    if (e->type() == QEvent::ToolTip) {
      auto* help = static_cast<QHelpEvent*>(e);
      const QString tip = QString::fromStdString(tab_->canvas_tip(help->pos()));
      // An empty text means there is nothing to explain at this point, so a tip left from the
      // previous spot is taken down. Both branches count as handled, which keeps QWidget's own
      // tooltip code out.
      if (tip.isEmpty()) {
        QToolTip::hideText();
        e->ignore();
      } else {
        QToolTip::showText(help->globalPos(), tip, this);
      }
      return true;
    }
    if (e->type() == QEvent::NativeGesture) {
      auto* g = static_cast<QNativeGestureEvent*>(e);
      // For a zoom gesture value() is the change in scale since the last event, not the total
      // scale. Other native gestures fall through to QWidget.
      if (g->gestureType() == Qt::ZoomNativeGesture) {
        tab_->canvas_pinch(g->value(), g->position());
        return true;
      }
    }
    return QWidget::event(e);
  }
  void keyPressEvent(QKeyEvent* e) override {
    KeyPress k;
    const int key = e->key();
    // Letters come from the key code and not from text(), because with Ctrl held the text is a
    // control character. Qt's letter codes are contiguous and ignore Shift, so Shift+L arrives as
    // "l" with the shift flag set.
    if (key >= Qt::Key_A && key <= Qt::Key_Z) {
      k.key = std::string(1, static_cast<char>('a' + (key - Qt::Key_A)));
    } else if (key == Qt::Key_Space) {
      k.key = "space";
    } else if (key == Qt::Key_Delete) {
      k.key = "delete";
    } else if (key == Qt::Key_Backspace) {
      k.key = "backspace";
    } else if (key == Qt::Key_Escape) {
      k.key = "escape";
    } else {
      // Digits and signs such as "+" are taken as the characters typed, so they follow the
      // keyboard layout. A key that produces no text, such as an arrow, gives an empty name.
      k.key = e->text().toStdString();
    }
    k.ctrl = e->modifiers() & Qt::ControlModifier;
    k.alt = e->modifiers() & Qt::AltModifier;
    k.shift = e->modifiers() & Qt::ShiftModifier;
    // A held space bar counts as one press. Other keys may repeat.
    if (e->isAutoRepeat() && k.key == "space") return;
    tab_->canvas_key(k);
  }
  void keyReleaseEvent(QKeyEvent* e) override {
    // Some platforms send auto-repeat as pairs of release and press. Letting such a release
    // through would report the space bar as up while it is still held down.
    if (e->isAutoRepeat()) return;
    if (e->key() == Qt::Key_Space) tab_->canvas_key_up("space");
  }

 private:
  // Not owned. make_body() passes the tab itself, and the view lives in that tab's widget tree.
  ErdTab* tab_;
};

// The connection belongs to the menu, not to the tab, so the tab is held through a QPointer: an
// action triggered after the tab is gone does nothing.
QAction* add_export_menu_item(QMenu* menu, QPointer<ErdTab> tab, const QString& label,
                              std::function<void(ErdTab&)> action) {
  QAction* a = menu->addAction(label);
  QObject::connect(a, &QAction::triggered, menu, [tab, action = std::move(action)] {
    if (tab) action(*tab);
  });
  return a;
}

// -------------------------------------------------------------- the tab

ErdTab::ErdTab(view_api::ViewContext context, std::string database,
               std::optional<std::string> focus, ErdSettings settings, QWidget* parent)
    : QWidget(parent),
      host_(context.host),
      session_(std::move(context.session)),
      settings_(std::move(settings)) {
  setObjectName("erd-tab");
  setWindowTitle(qs("Diagram: " + database));
  setAutoFillBackground(true);
  // Read through the member, because context.session was moved from in the initialiser list. A tab
  // without a session uses an empty key.
  connection_key_ = session_ ? session_->config.id : std::string();

  ErdTabState& s = state_;
  // From here on the state can call back into this tab, until the destructor clears the pointer.
  s.sink = this;
  // A large diagram's routes take long enough to hold up the window: they
  // are worked out on a thread of their own from the diagram as it stands,
  // and the window keeps answering meanwhile.
  s.route_elsewhere = [this](const ErdTabState::RouteRequest& request) {
    // The request is captured by copy, so the worker reads that copy and does not touch state_,
    // which the window's thread goes on changing.
    auto task = core::db_runtime().spawn_blocking_read([request] {
      return route_relationship_lines(*request.graph, *request.cards, request.rects,
                                      *request.visible);
    });
    // Holding a single handle means that a later request replaces the earlier one. A failed task
    // clears route_in_flight, since otherwise the state would go on taking a request as under way.
    // On success the request goes back with the routes, to show which positions they were worked
    // out for.
    route_task_ = kit::deliver_to(this, task, [this, request](const auto& done) {
      if (done.error()) {
        state_.route_in_flight.reset();
        return;
      }
      RouteList routed = done.get();
      state_.routes_arrived(request, std::move(routed));
      changed();
    });
  };
  // The parameter is moved from here, after its use in the window title. Code below has to read
  // s.database.
  s.database = std::move(database);
  s.dev_lines = dev_set("QUARN_DEV_ERD");
  // Needs both connection_key_ and s.database to be set, as together they name the saved diagram.
  s.saved = core::load_diagram(connection_key_, s.database);
  s.table_info = settings_.table_info;
  s.detail = settings_.detail;
  // Only the pan is taken from the saved view; the zoom comes from the settings and is clamped to
  // the permitted range.
  if (s.saved.view) {
    s.pan = {(*s.saved.view)[0], (*s.saved.view)[1]};
  }
  s.zoom = std::clamp(settings_.zoom, kMinZoom, kMaxZoom);
  // A table named at opening is selected, focused and marked to be brought into view once that can
  // be done.
  if (focus) {
    s.selection = {*focus};
    s.focus = focus;
    s.pending_reveal = focus;
  }
  // An opening focus wins over the first fit: with both, the view would have two places to go.
  s.pending_fit = settings_.fit_on_first_layout && !focus;
  s.pending_export = settings_.export_path;
  // Any depth but 2 is read as 1, so a stored 0 or 3 becomes 1 hop.
  s.hop_depth = settings_.depth == 2 ? 2 : 1;
  const std::string key = connection_key_, db = s.database;
  const std::filesystem::path path = core::diagram_path(key, db);
  // Captures copies of the key, the name and the path instead of the tab, so saving does not
  // depend on the tab's members. An empty optional means success; otherwise it holds the message
  // to show.
  s.save = [key, db, path](const core::ErdSaved& saved) -> std::optional<std::string> {
    auto st = core::save_diagram(key, db, saved);
    if (st) return std::nullopt;
    return "Couldn't save " + path.string() + ": " + st.error();
  };

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);
  root->addWidget(make_toolbar_row());
  root->addWidget(make_body(), 1);

  animation_timer_ = new QTimer(this);
  // 16 ms is about 60 frames a second. The timer is left stopped here: render() starts and stops
  // it according to whether an animation is still running.
  animation_timer_->setInterval(16);
  connect(animation_timer_, &QTimer::timeout, this, [this] { render(); });

  // These facts are copied once from the session. The read-only, safe mode and production flags
  // can change while the tab is open, so render() reads them afresh.
  if (session_) {
    s.connection.driver = session_->config.driver;
    s.connection.server_version = session_->server_version;
    s.connection.port = session_->config.port;
  }
  // Comes after the toolbar and body are built, because render() uses their widgets without
  // checking for null.
  spawn_load(false);
  render();
  if (auto notice = core::tracked_document_trouble(path, "The diagram's layout",
                                                   "the tables are laid out anew")) {
    // The toast wraps only between words: a long file name may break after
    // "/", "__" and before ".bad-".
    QString text = qs(*notice);
    // U+200B has no width, so the name looks the same while the line breaker gains places to split
    // it.
    text.replace('/', QStringLiteral("/\u200b"))
        .replace(QStringLiteral("__"), QStringLiteral("__\u200b"))
        .replace(QStringLiteral(".bad-"), QStringLiteral("\u200b.bad-"));
    notify(text.toStdString());
  }
}

// The members are destroyed after this body has run, so clearing the sink keeps the state from
// calling into a tab that is already half gone.
ErdTab::~ErdTab() { state_.sink = nullptr; }

// The toolbar: the find and filter inputs, then the row rebuilt as the
// state changes.
QWidget* ErdTab::make_toolbar_row() {
  toolbar_ = new QWidget(this);
  toolbar_->setObjectName("erd-toolbar");
  toolbar_->setFixedHeight(44);
  toolbar_row_ = new QHBoxLayout(toolbar_);
  toolbar_row_->setContentsMargins(10, 0, 10, 0);
  toolbar_row_->setSpacing(6);
  find_input_ = new kit::TextInput("erd-find", "Find table", toolbar_);
  find_input_->addAction(
      QIcon(kit::icon_pixmap("icons/search.svg", tok(PaletteToken::TextMuted), 14)),
      QLineEdit::LeadingPosition);
  find_input_->setMinimumWidth(80);
  find_input_->setMaximumWidth(170);
  find_input_->setFixedHeight(30);
  filter_input_ = new kit::TextInput("erd-filter", "Filter (order*)", toolbar_);
  filter_input_->addAction(
      QIcon(kit::icon_pixmap("icons/list-filter.svg", tok(PaletteToken::TextMuted), 14)),
      QLineEdit::LeadingPosition);
  filter_input_->setMinimumWidth(80);
  filter_input_->setMaximumWidth(150);
  filter_input_->setFixedHeight(30);
  find_input_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  filter_input_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  toolbar_row_->addWidget(find_input_);
  toolbar_row_->addWidget(filter_input_);
  // Holds the part of the row that build_toolbar() throws away and refills. The two inputs stay
  // outside it, so their text, cursor and focus survive a rebuild.
  toolbar_dynamic_ = new QWidget(toolbar_);
  toolbar_dynamic_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  toolbar_row_->addWidget(toolbar_dynamic_, 1);
  // The filter lets Escape act from inside the inputs, see eventFilter().
  find_input_->installEventFilter(this);
  filter_input_->installEventFilter(this);
  // textEdited fires for the user's typing and not for clear() or setText(), so emptying the field
  // from code does not start another search.
  connect(find_input_, &QLineEdit::textEdited, this, [this](const QString& t) {
    state_.set_find(t.toStdString());
    changed();
  });
  connect(find_input_, &QLineEdit::returnPressed, this, [this] {
    // A true result asks for the field to be emptied. Because of textEdited above, that does not
    // reach set_find().
    if (state_.find_enter()) find_input_->clear();
    changed();
  });
  // Unlike the find field, this one listens to textChanged, so a change made from code also
  // reaches the state.
  connect(filter_input_, &QLineEdit::textChanged, this, [this](const QString& t) {
    state_.set_filter(t.toStdString());
    changed();
  });
  return toolbar_;
}

// The loading line, the error line and the canvas with its status pill.
QWidget* ErdTab::make_body() {
  auto* body = new QWidget(this);
  // Shows one of the three views at a time; render() chooses which.
  body_ = new QStackedLayout(body);
  loading_view_ = new QWidget(body);
  auto* lv = new QHBoxLayout(loading_view_);
  lv->setAlignment(Qt::AlignCenter);
  lv->setSpacing(10);
  auto* spinner = new QLabel(loading_view_);
  spinner->setPixmap(kit::icon_pixmap("icons/loader-circle.svg", tok(PaletteToken::TextDim), 16));
  lv->addWidget(spinner);
  loading_text_ = text_label(qs("Reading the schema of " + state_.database + "\u2026"), 13,
                             PaletteToken::TextDim, loading_view_);
  loading_text_->setObjectName("erd-loading");
  lv->addWidget(loading_text_);
  error_view_ = new QWidget(body);
  auto* ev = new QHBoxLayout(error_view_);
  ev->setAlignment(Qt::AlignCenter);
  ev->setSpacing(8);
  auto* warn = new QLabel(error_view_);
  warn->setPixmap(kit::icon_pixmap("icons/triangle-alert.svg", tok(PaletteToken::Danger), 22));
  ev->addWidget(warn);
  error_text_ = text_label(QString(), 13, PaletteToken::TextMuted, error_view_);
  error_text_->setObjectName("erd-error");
  ev->addWidget(error_text_);
  canvas_row_ = new QWidget(body);
  auto* canvas_row = new QHBoxLayout(canvas_row_);
  canvas_row->setContentsMargins(0, 0, 0, 0);
  canvas_row->setSpacing(0);
  canvas_ = new ErdCanvasView(this, canvas_row_);
  canvas_row->addWidget(canvas_, 1);
  canvas_area_ = canvas_;
  body_->addWidget(loading_view_);
  body_->addWidget(error_view_);
  body_->addWidget(canvas_row_);

  // A child of the canvas outside any layout, so place_status_pill() has to position it by hand.
  // The canvas must therefore exist first.
  status_pill_ = new QWidget(canvas_);
  status_pill_->setObjectName("erd-status");
  status_pill_->setAttribute(Qt::WA_StyledBackground);
  auto* sp = new QHBoxLayout(status_pill_);
  sp->setContentsMargins(10, 0, 10, 0);
  sp->setSpacing(10);
  status_text_ = text_label(QString(), 11, PaletteToken::TextDim, status_pill_);
  status_text_->setObjectName("erd-status-text");
  status_hint_ =
      text_label(QString::fromUtf8(
                     "Drag to pan \u00B7 Ctrl-scroll / pinch to zoom \u00B7 double-click to focus"),
                 11, PaletteToken::TextDim, status_pill_);
  sp->addWidget(status_text_);
  status_rule_ = vline(12, status_pill_);
  sp->addWidget(status_rule_);
  sp->addWidget(status_hint_);
  status_pill_->setFixedHeight(24);
  // Presses and moves over the pill reach the canvas beneath, so a drag can start or pass there.
  status_pill_->setAttribute(Qt::WA_TransparentForMouseEvents);

  return body;
}

// A request that names no table leaves the present focus as it is.
void ErdTab::take(const view_api::TabRequest& request) {
  if (request.focus) focus_table(*request.focus);
}

void ErdTab::focus_table(std::string table) {
  state_.focus_table(std::move(table));
  changed();
}

// Keyboard focus goes to the canvas and not to the find field, so that the diagram's single-key
// shortcuts work at once.
bool ErdTab::take_focus() {
  canvas_->setFocus();
  return true;
}

std::string ErdTab::activity() const { return state_.loading ? "Loading\u2026" : std::string(); }

view_api::TabLook ErdTab::look() const {
  return {"Diagram \u00B7 " + qs(state_.database), "icons/network.svg", PaletteToken::SqlKeyword,
          state_.loading};
}

// Starts a load and returns at once. The serial travels with the load: if a refresh begins before
// load 1 ends, the late answer still carries the number of load 1, and load_finished() can tell it
// from the newer one.
void ErdTab::spawn_load(bool refresh) {
  const uint64_t serial = state_.begin_load();
  if (!session_) return;
  const auto started = Clock::now();
  // The task gets its own copies of the session handle and database name. The capture called core
  // does not hide the namespace, since a name in front of :: is looked up among namespaces and
  // types, not variables.
  auto task =
      core::db_runtime().spawn_blocking_read([core = session_, db = state_.database, refresh] {
        return core::session::load_table_columns_and_keys(*core, db, refresh);
      });
  // Handles of finished loads are dropped before a new one is added, so repeated refreshes do not
  // make the list grow. Pending loads stay.
  std::erase_if(loads_, [](const kit::UiTask& t) { return !t.pending(); });
  loads_.push_back(kit::deliver_to(this, task, [this, serial, started](const auto& done) {
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    // There are two ways to fail: the task itself broke down, or it ran and returned an error from
    // the database. Both end in load_finished() with no schema and a message.
    if (done.error()) {
      state_.load_finished(serial, nullptr, done.error_message(), ms);
    } else if (!done.get()) {
      state_.load_finished(serial, nullptr, done.get().error().text, ms);
    } else {
      const bool applied = state_.load_finished(serial, *done.get(), {}, ms);
      // A toggle is used, so it runs only when the result was applied and the designer is still
      // off; a refresh would otherwise switch it off again. The variable has to be exactly "1".
      if (applied && !state_.design) {
        const char* v = std::getenv("QUARN_DEV_ERD_DESIGN");
        if (v != nullptr && std::string_view(v) == "1") toggle_designer_mode();
      }
    }
    // look() and activity() both depend on state_.loading, so the host has to be told as well as
    // this tab.
    host_->changed();
    changed();
  }));
}

// ------------------------------------------------------------- rendering

void ErdTab::changed() {
  // Several changes within one event end in a single render. The flag is cleared before render()
  // runs, so a change made during the render queues another one and is not lost. With the tab as
  // context, the timer does not fire after the tab is destroyed.
  if (render_queued_) return;
  render_queued_ = true;
  QTimer::singleShot(0, this, [this] {
    render_queued_ = false;
    render();
  });
}

// Returns the width of a text in pixels at zoom 1, kept per pair of text and style. It must use
// the fonts the canvas paints with, or names would not fit the cards sized from it.
float ErdTab::measure(const std::string& text, TextStyle style) {
  const auto key = std::make_pair(text, static_cast<uint8_t>(style));
  if (auto it = text_width_cache_.find(key); it != text_width_cache_.end()) return it->second;
  // The metrics of a style are made once, as the widths are kept: a large
  // diagram measures thousands of names.
  auto& metrics = text_metrics_[static_cast<size_t>(style) % text_metrics_.size()];
  if (!metrics) {
    QFont f = style == TextStyle::Small ? theme::mono_font() : QFont(QApplication::font().family());
    // TableName is 13 px and semi-bold, KeyColumn 12 px and semi-bold, Small 11 px in the
    // monospaced font; the other styles are 12 px at normal weight.
    f.setPixelSize(style == TextStyle::TableName ? 13 : style == TextStyle::Small ? 11 : 12);
    f.setWeight(style == TextStyle::KeyColumn || style == TextStyle::TableName ? QFont::DemiBold
                                                                               : QFont::Normal);
    metrics.emplace(f);
  }
  const float w = static_cast<float>(metrics->horizontalAdvance(qs(text)));
  text_width_cache_[key] = w;
  return w;
}

// Brings the widgets in line with the state, in a fixed order: live connection flags, pending
// work, the animation step, the visible page, the overlays and at last the canvas repaint. The
// flags come first because the toolbar's signature includes read-only.
void ErdTab::render() {
  ErdTabState& s = state_;
  if (session_) {
    const core::session::LiveSettings live = session_->settings();
    s.connection.read_only = live.read_only;
    s.connection.safe_mode = live.safe_mode;
    s.connection.production = live.environment == core::Environment::Production;
  }
  // Waits until there is a card for each table, as the popover needs a placed diagram. The request
  // is copied and cleared before it is used, so it opens once.
  if (s.pending_relationship && s.cards->size() == s.graph->tables.size()) {
    const auto r = *s.pending_relationship;
    s.pending_relationship.reset();
    s.open_relationship_popover(r.from_table, r.from_column, r.to_table, r.to_column);
  }
  // Card sizes depend on font metrics, which belong to this widget, so the state borrows measure()
  // for the placement.
  if (s.layout_pending && s.schema) {
    s.measure_and_place([this](const std::string& t, TextStyle st) { return measure(t, st); });
  }
  // Advances a running animation and tells whether another frame is needed. While it is, the timer
  // calls render() again; when it ends, the timer stops and an idle tab costs nothing.
  const bool animating = s.frame_step(Clock::now());
  if (animating) {
    if (!animation_timer_->isActive()) animation_timer_->start();
  } else {
    animation_timer_->stop();
  }
  // An export asked for by the settings waits for a sized canvas, placed cards and a view at rest.
  // The path is cleared first, so that later renders do not export again.
  if (s.pending_export && s.canvas.width() > 0 && !s.cards->empty() && !s.view_animation) {
    const std::string path = *s.pending_export;
    s.pending_export.reset();
    // The ending decides the format: "a.PNG" gives a PNG, while "a.svg" or a name without an
    // ending gives SVG. The length test comes first because size() - 4 would wrap around on a
    // shorter path.
    const bool png =
        path.size() >= 4 &&
        core::ascii_eq_ignore_case(std::string_view(path).substr(path.size() - 4), ".png");
    export_diagram(png, path);
  }
  // An error takes the page even if an earlier schema is still held.
  if (s.load_error) {
    error_text_->setText(qs(*s.load_error));
    body_->setCurrentWidget(error_view_);
  } else if (!s.schema) {
    body_->setCurrentWidget(loading_view_);
  } else {
    body_->setCurrentWidget(canvas_row_);
  }
  render_toolbar();
  render_overlays();
  render_review_panel();
  render_popover();
  update_cursor();
  canvas_->update();
}

// Gathers what one paint needs: the state's part from make_canvas_snapshot() and the parts kept by
// the tab. The paint time goes in as a pointer, so paint_canvas() can read the new value from
// *paint_ms_ once the painting is done.
std::shared_ptr<const CanvasSnapshot> ErdTab::canvas_snapshot() const {
  auto snap = make_canvas_snapshot(state_);
  snap->mono_font = *theme::ui_global().mono_font;
  snap->canvas_bounds = painted_bounds_;
  snap->paint_ms = paint_ms_;
  snap->palette = theme::ui_global().palette;
  snap->layers = layers_;
  return snap;
}

void ErdTab::paint_canvas(QPainter& painter, const QRectF& bounds, const QRectF& damage) {
  // After a new graph arrives and before its cards are placed, the two lists differ in length, for
  // instance 12 tables and 0 cards, and could not be matched by index. Plain background is painted
  // instead, which the opaque widget needs anyway.
  if (state_.cards->size() != state_.graph->tables.size()) {
    painter.fillRect(bounds, tok(PaletteToken::BgApp));
    return;
  }
  paint_erd_canvas(painter, bounds, *canvas_snapshot(), damage);
  // The pill shows the paint that just ended; the paint under the pill
  // alone, which its own new text asks for, does not change it again.
  const QString status = qs(state_.status_text(*paint_ms_));
  if (status_full_ != status && !status_pill_->geometry().contains(damage.toAlignedRect())) {
    // Put off until the paint is over, because moving or resizing a child widget inside a paint
    // event would ask for new paints in the middle of it.
    QTimer::singleShot(0, this, [this] { place_status_pill(); });
  }
}

void ErdTab::place_status_pill() {
  // The pill keeps clear of the minimap and of the canvas's right edge: the
  // hint goes first, then the counts are cut with an ellipsis.
  const QString status = qs(state_.status_text(*paint_ms_));
  status_full_ = status;
  const bool minimap = state_.minimap_transform().has_value();
  // The pill starts 12 px from the left and keeps free either the minimap's 214 px and a gap of 8,
  // or 12 px. A canvas 1000 wide leaves 1000 - 12 - 222 = 766 with the minimap and 976 without.
  const int room = canvas_->width() - 12 - (minimap ? 214 + 8 : 12);
  auto* layout = status_pill_->layout();
  const QMargins m = layout->contentsMargins();
  const QFontMetrics fm(status_text_->font());
  const int text_w = fm.horizontalAdvance(status) + 2;
  // Showing the hint costs its own width, two layout gaps and the 1 px rule, which is why hint and
  // rule appear and vanish together.
  const int hint_w = status_hint_->sizeHint().width() + layout->spacing() * 2 + 1;
  // With room 476, margins of 20, a text of 200 and a hint part of 401, the sum of 621 is too
  // much: the hint is hidden. The text then has 456 to itself and stays whole.
  const bool hint = m.left() + m.right() + text_w + hint_w <= room;
  status_hint_->setVisible(hint);
  status_rule_->setVisible(hint);
  const int text_room = std::max(0, room - m.left() - m.right());
  status_text_->setText(text_w <= text_room ? status
                                            : fm.elidedText(status, Qt::ElideRight, text_room));
  status_text_->setMaximumWidth(std::max(0, text_room));
  status_pill_->adjustSize();
  status_pill_->move(12, canvas_->height() - 10 - status_pill_->height());
  status_pill_->raise();
  // The pill lies under the other overlays: it is placed again after each
  // paint, and a menu opened over it stays on top.
  for (QWidget* over : {hits_, editor_box_, popover_, menu_}) {
    if (over != nullptr) over->raise();
  }
}

namespace {

// The fields' room beside the rest of the row: toolbar width less the
// margins, the two gaps and what the rest of the row needs at least.
int field_room(QWidget* toolbar, QWidget* rest) {
  // May come out negative when the rest of the row alone is wider than the toolbar;
  // render_toolbar() clamps the result. A toolbar of 900 with a need of 600 leaves 900 - 600 - 20
  // - 12 = 268.
  int need = 0;
  if (QLayout* l = rest->layout()) {
    // The row may have been filled a moment ago, so its layout is brought up to date before its
    // minimum is read. Setting that as the widget's minimum keeps the row from being squeezed
    // below it.
    l->activate();
    need = l->minimumSize().width();
    rest->setMinimumWidth(need);
  }
  return toolbar->width() - need - 20 - 12;
}

}  // namespace

// Lists what the row's look depends on, apart from width, overflow level and zoom, which are
// handled separately. A new control that depends on other state needs that state added here, or
// the row keeps showing the old value. Detail 0, no focus, 1 hop, a wide canvas, the dark theme
// and no designer give "0||1||d|"; with the designer on and 3 statements staged it is
// "0||1||d|D3".
std::string ErdTab::toolbar_signature() const {
  const ErdTabState& s = state_;
  const double W = s.canvas.width();
  // A width of 0 means the canvas has no size yet and counts as wide. build_toolbar() repeats this
  // test, and the two have to stay alike, or the signature would not match the row that is built.
  const bool wide = W <= 0 || W >= (s.design ? 1320 : 1000);
  const bool focused = s.focus && core::erd::table_index_by_name(*s.graph, *s.focus);
  const bool tight = !wide && (focused || s.design);
  return std::to_string(s.detail) + "|" + (focused ? *s.focus : "") + "|" +
         std::to_string(s.hop_depth) + "|" + (tight ? "t" : "") + "|" +
         (theme::ui_global().is_dark ? "d" : "l") + "|" +
         (s.design ? "D" + std::to_string(s.staged_statement_count()) : "") +
         (s.connection.read_only ? "r" : "");
}

void ErdTab::render_toolbar() {
  // The fields keep their widths while the row has room and give way down
  // to 80 when it has not; when even that leaves too little, the view
  // controls, then the detail levels, then the focus controls move into
  // the "More" menu and at last the designer buttons lose their labels, so
  // that nothing at the row's right end is cut off.
  const int width = toolbar_->width();
  const std::string sig = toolbar_signature();
  const std::string fit = sig + "|" + std::to_string(width);
  int room = 0;
  // The search for a fitting level starts over from 0 just when the content or the width changed.
  // Otherwise the level found last time is reused, so that an ordinary render does not rebuild the
  // buttons.
  if (fit != toolbar_fit_) {
    toolbar_fit_ = fit;
    for (int level = 0;; ++level) {
      build_toolbar(sig, level);
      room = field_room(toolbar_, toolbar_dynamic_);
      // 160 is twice the 80 px minimum of a field. With a width of 700, a row needing 620 leaves
      // 48, so level 1 is tried; if that needs 480, it leaves 188 and the search stops. Level 4 is
      // accepted even when it does not fit.
      if (width <= 0 || room >= 160 || level >= 4) break;
    }
  } else {
    build_toolbar(sig, toolbar_overflow_);
    room = field_room(toolbar_, toolbar_dynamic_);
  }
  // Shares the room in the ratio of the largest widths, 170 to 150. A room of 188 gives 99 and 89;
  // a room of 400 gives the full 170 and 150; below 160 the 80 px minimum takes over.
  const int find_w = std::clamp(room * 170 / 320, 80, 170);
  find_input_->setFixedWidth(find_w);
  filter_input_->setFixedWidth(std::clamp(room - find_w, 80, 150));
}

void ErdTab::build_toolbar(const std::string& signature, int overflow) {
  const ErdTabState& s = state_;
  const double W = s.canvas.width();
  const bool wide = W <= 0 || W >= (s.design ? 1320 : 1000);
  const bool focused = s.focus && core::erd::table_index_by_name(*s.graph, *s.focus);
  const bool tight = !wide && (focused || s.design);
  char zoom_text[16];
  std::snprintf(zoom_text, sizeof zoom_text, "%.0f%%", s.zoom * 100);
  const std::string sig = signature + "|" + std::to_string(overflow);
  // The zoom is left out of the signature because it changes with each wheel step. When nothing
  // else differs, just the percent label is updated, if it is on the row at all.
  if (sig == toolbar_signature_) {
    if (zoom_pct_ && zoom_pct_->text() != zoom_text) {
      static_cast<kit::Element*>(zoom_pct_)->set_label(zoom_text);
    }
    return;
  }
  toolbar_signature_ = sig;
  toolbar_overflow_ = overflow;
  // The button it points to is about to be deleted. toolbar_view() sets it again, unless the view
  // controls go into the menu.
  zoom_pct_ = nullptr;
  const bool view_in_menu = overflow >= 1, detail_in_menu = overflow >= 2,
             focus_in_menu = focused && overflow >= 3, short_labels = overflow >= 4;
  toolbar_->setStyleSheet(QString("#erd-toolbar { background: %1; border-bottom: 1px solid %2; }")
                              .arg(css(PaletteToken::BgPanel), css(PaletteToken::Border)));

  // A widget can have one layout, so the old one has to go before the new row is created. Deleting
  // a layout does not delete its widgets, which is why they are removed separately below.
  delete toolbar_dynamic_->layout();
  for (QWidget* w :
       toolbar_dynamic_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    // Deleted later and not at once, as one of them may still be handling an event. They are
    // hidden so that old and new buttons do not show together in the meantime.
    w->hide();
    w->deleteLater();
  }
  auto* row = new QHBoxLayout(toolbar_dynamic_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  QWidget* parent = toolbar_dynamic_;

  if (!detail_in_menu) {
    if (!tight) row->addWidget(widgets::toolbar_divider(parent));
    row->addWidget(toolbar_detail(parent));
  }
  // No divider when there is nothing left for it to separate. At overflow 2 without a focus, both
  // detail and view are in the menu and it is left out; at overflow 3 the same holds with a focus.
  if (!tight && !(detail_in_menu && view_in_menu && (!focused || focus_in_menu))) {
    row->addWidget(widgets::toolbar_divider(parent));
  }
  if (!view_in_menu) row->addWidget(toolbar_view(parent, zoom_text));
  if (focused && !focus_in_menu) {
    // If the view controls are in the menu, the divider above already stands in front of the focus
    // group, and a second would sit right beside it.
    if (!tight && !view_in_menu) row->addWidget(widgets::toolbar_divider(parent));
    row->addWidget(toolbar_focus(parent));
  }
  // The stretch pushes what follows to the right end of the row.
  row->addStretch(1);

  if (overflow > 0) {
    auto* more = widgets::icon_button("erd-more", "icons/ellipsis.svg", parent);
    more->setToolTip("More");
    // The entries are made at the click, not when the row is built, so the ticks and the zoom
    // percentage are current.
    connect(more, &QAbstractButton::clicked, this, [this, more] {
      auto* menu = new kit::PopupMenu(this);
      menu->setObjectName("erd-more-menu");
      menu->setAttribute(Qt::WA_DeleteOnClose);
      menu->add_entries(overflow_entries());
      menu->popup(more->mapToGlobal(QPoint(0, more->height() + 4)));
    });
    row->addWidget(more);
  }

  auto* exp = widgets::icon_text_button("erd-export", "icons/share-2.svg", tight ? "" : "Export",
                                        PaletteToken::TextMuted, parent);
  exp->setToolTip("Export the diagram");
  connect(exp, &QAbstractButton::clicked, this, [this, exp] {
    auto* menu = new kit::PopupMenu(this);
    menu->setObjectName("erd-export-menu");
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setMinimumWidth(210);
    build_export_menu(menu);
    menu->popup(exp->mapToGlobal(QPoint(0, exp->height() + 4)));
  });
  row->addWidget(exp);
  if (!tight) row->addWidget(widgets::toolbar_divider(parent));
  if (s.design) {
    auto* add =
        widgets::icon_text_button("erd-add-table", "icons/square-plus.svg",
                                  short_labels ? "" : "Table", PaletteToken::Success, parent);
    add->setToolTip("New table (or double-click the canvas)");
    connect(add, &QAbstractButton::clicked, this, [this] {
      const ErdTabState& st = state_;
      // Turns a point on the screen into diagram coordinates: pan plus screen distance divided by
      // zoom. With pan 50, width 1000 and zoom 0.5 it is 50 + (500 - 100) / 0.5 = 850. The 100 and
      // 60 px set the table's corner up and left of the centre.
      const float x = st.pan.x + static_cast<float>(st.canvas.width() / 2 - 100) / st.zoom;
      const float y = st.pan.y + static_cast<float>(st.canvas.height() / 2 - 60) / st.zoom;
      state_.stage_new_table(x, y);
      changed();
    });
    row->addWidget(add);
    row->addWidget(toolbar_review(parent, tight, short_labels));
  }
  row->addWidget(toolbar_designer(parent, tight));
  // Shown now, so that the fields' widths count them.
  for (int i = 0; i < row->count(); ++i) {
    // Widgets added to a parent that is already visible start hidden, and layouts leave hidden
    // widgets out of their minimum size. The stretch has no widget and gives null here.
    if (QWidget* w = row->itemAt(i)->widget()) w->show();
  }
}

QAbstractButton* ErdTab::toolbar_icon(const char* id, const char* icon, const QString& tip,
                                      std::function<void()> click, QWidget* into) {
  auto* b = widgets::icon_button(id, QString("icons/%1.svg").arg(icon), into);
  b->setToolTip(tip);
  connect(b, &QAbstractButton::clicked, this, [click = std::move(click)] { click(); });
  return b;
}

// "All", "Keys", "Names".
QWidget* ErdTab::toolbar_detail(QWidget* parent) {
  const char* ids[3] = {"erd-d-all", "erd-d-keys", "erd-d-names"};
  const char* labels[3] = {"All", "Keys", "Names"};
  auto* detail = widgets::segmented_control(parent);
  for (uint8_t v = 0; v < 3; ++v) {
    auto* o = widgets::segmented_option(ids[v], labels[v], state_.detail == v, 30, detail);
    // The loop value is captured by copy, so each button keeps its own level. Another level
    // changes which rows the cards show, and with that their size, so the placement has to run
    // again.
    connect(o, &QAbstractButton::clicked, this, [this, v] {
      state_.detail = v;
      state_.layout_pending = true;
      changed();
    });
    detail->add_option(o);
  }
  return detail;
}

// Auto layout, zoom out, the zoom in percent, zoom in, fit.
QWidget* ErdTab::toolbar_view(QWidget* parent, const char* zoom_text) {
  auto* view = widgets::segmented_control(parent);
  view->add_option(toolbar_icon(
      "erd-layout", "wand-sparkles", "Auto layout  L",
      [this] {
        // The button only sets flags; the work is done by the queued render. Switching the detail
        // level sets just the first of the three, so it does not ask for a fresh arrangement or a
        // fit.
        state_.layout_pending = state_.relayout_requested = state_.pending_fit = true;
        changed();
      },
      view));
  view->add_option(vline(14, view));
  view->add_option(toolbar_icon(
      "erd-zoom-out", "zoom-out", QString::fromUtf8("Zoom out  \u2212"),
      [this] {
        // 0.8 and the 1.25 of zooming in are reciprocals, so one step out and one step in lead
        // back to the same zoom unless a limit cuts in.
        state_.zoom_by(0.8f);
        changed();
      },
      view));
  kit::ElementStyle st;
  st.width = 44;
  st.height = 24;
  st.radius = 5;
  st.text_px = 12;
  st.text_color = [] { return tok(PaletteToken::TextMuted); };
  st.hover_background = [] { return tok(PaletteToken::BgHover); };
  auto* pct = new kit::Element("erd-zoom-pct", st, QString(), zoom_text, true, view);
  // Remembered so that build_toolbar() can change the label without rebuilding the row.
  zoom_pct_ = pct;
  pct->setToolTip("Reset to 100 %  0");
  pct->setCursor(Qt::PointingHandCursor);
  connect(pct, &QAbstractButton::clicked, this, [this] {
    // zoom_by() multiplies, so the factor that leads back to 100 % is the inverse: at 0.5 it is 2.
    state_.zoom_by(1 / state_.zoom);
    changed();
  });
  view->add_option(pct);
  view->add_option(toolbar_icon(
      "erd-zoom-in", "zoom-in", "Zoom in  +",
      [this] {
        state_.zoom_by(1.25f);
        changed();
      },
      view));
  view->add_option(toolbar_icon(
      "erd-fit", "maximize", "Zoom to fit  F",
      [this] {
        state_.fit_to_view();
        changed();
      },
      view));
  return view;
}

// The focused table's name, its hop depths and the way out of focus.
QWidget* ErdTab::toolbar_focus(QWidget* parent) {
  // Must be called with a focus set, because *s.focus is read unchecked; build_toolbar() makes
  // sure of that.
  const ErdTabState& s = state_;
  auto* group = widgets::segmented_control(parent);
  auto* chip = new QWidget(group);
  chip->setObjectName("erd-focus-chip");
  chip->setFixedHeight(24);
  auto* cl = new QHBoxLayout(chip);
  cl->setContentsMargins(6, 0, 6, 0);
  cl->setSpacing(6);
  cl->addWidget(widgets::sized_icon("icons/focus.svg", 14, PaletteToken::Accent, chip));
  auto* name = text_label(QString(), 12, PaletteToken::Text, chip);
  name->setObjectName("erd-focus-name");
  const QFontMetrics fm(name->font());
  // A long name is cut at 120 px, so that it cannot push the rest of the row aside. The width is
  // then taken from the shortened text.
  name->setText(fm.elidedText(qs(*s.focus), Qt::ElideRight, 120));
  name->setFixedWidth(std::min(120, fm.horizontalAdvance(name->text()) + 2));
  cl->addWidget(name);
  group->add_option(chip);
  for (uint8_t d = 1; d <= 2; ++d) {
    auto* o = widgets::segmented_option(widgets::element_id("erd-depth", d),
                                        d == 1 ? "1 hop" : "2 hops", s.hop_depth == d, 30, group);
    connect(o, &QAbstractButton::clicked, this, [this, d] {
      state_.hop_depth = d;
      // Focusing the same table again makes the state apply the new depth; setting hop_depth alone
      // changes just the number.
      if (state_.focus) state_.focus_table(state_.focus);
      changed();
    });
    group->add_option(o);
  }
  group->add_option(toolbar_icon(
      "erd-focus-x", "x", "Leave focus  Esc",
      [this] {
        state_.focus_table(std::nullopt);
        changed();
      },
      group));
  return group;
}

// "Review & Apply", filled in the accent while statements are staged.
QWidget* ErdTab::toolbar_review(QWidget* parent, bool tight, bool short_labels) {
  // With 3 statements staged the label is "Review & Apply (3)", "Review (3)" on a tight row or "3"
  // with short labels. With none staged the short form has no text at all, and the tooltip set
  // below then carries the name.
  const size_t staged_n = state_.staged_statement_count();
  const QString review_label =
      short_labels    ? (staged_n == 0 ? QString() : QString::number(staged_n))
      : staged_n == 0 ? QString(tight ? "Review" : "Review & Apply")
                      : QString(tight ? "Review (%1)" : "Review & Apply (%1)").arg(staged_n);
  auto* review = widgets::icon_text_button("erd-review", "icons/list-checks.svg", review_label,
                                           staged_n == 0 ? widgets::Tint(PaletteToken::TextMuted)
                                                         : widgets::Tint(theme::Hsla{0, 0, 1, 1}),
                                           parent);
  if (staged_n > 0) {
    // Deepened as far as the white label needs.
    review->style().background = [] {
      return kit::fill_under(tok(PaletteToken::Accent), Qt::white);
    };
    // Hovered and pressed it deepens further, never takes the pale hover
    // fill of the plain buttons under its white label.
    review->style().hover_background = [] {
      return kit::fill_under(tok(PaletteToken::Accent), Qt::white).darker(115);
    };
    review->style().pressed_background = [] {
      return kit::fill_under(tok(PaletteToken::Accent), Qt::white).darker(130);
    };
    review->style().border = [] { return tok(PaletteToken::Accent); };
    review->style().text_color = [] { return QColor(Qt::white); };
    review->style().weight = 500;
  }
  if (short_labels) review->setToolTip("Review & Apply");
  connect(review, &QAbstractButton::clicked, this, [this] {
    // Opens or closes the panel. Without a design there is none to toggle, so the click changes
    // nothing.
    if (state_.design) state_.design->review_open = !state_.design->review_open;
    changed();
  });
  return review;
}

QWidget* ErdTab::toolbar_designer(QWidget* parent, bool tight) {
  const bool designing = state_.design.has_value();
  auto* designer = widgets::icon_text_button(
      "erd-designer", "icons/pencil-ruler.svg", tight ? "" : "Designer",
      designing ? widgets::Tint(PaletteToken::Success) : widgets::Tint(PaletteToken::TextMuted),
      parent);
  // The button is dimmed but not disabled, so the tooltip can explain the reason and a click still
  // reaches designer_button_click().
  if (state_.connection.read_only) {
    designer->style().opacity = 0.45;
    designer->setCursor(Qt::ForbiddenCursor);
    designer->setToolTip("Designer mode is off: this connection is read-only");
  } else if (designing) {
    designer->style().background = [] {
      QColor c = tok(PaletteToken::Success);
      c.setAlphaF(0.14f);
      return c;
    };
    designer->style().border = [] {
      QColor c = tok(PaletteToken::Success);
      c.setAlphaF(0.5f);
      return c;
    };
    designer->setToolTip("Leave designer mode");
  } else {
    designer->setToolTip("Designer mode: add tables, edit columns, draw relationships");
  }
  connect(designer, &QAbstractButton::clicked, this, [this] {
    designer_button_click();
    changed();
  });
  return designer;
}

// Lists what the last build took off the row, by the same levels as build_toolbar(): 1 the view
// controls, 2 the detail levels, 3 the focus group. Level 4 adds nothing here, as it just shortens
// labels. A change to those thresholds has to be made in both places.
std::vector<kit::MenuEntry> ErdTab::overflow_entries() {
  const ErdTabState& s = state_;
  std::vector<kit::MenuEntry> out;
  auto item = [&out](const char* name, QString label, QString key, bool checked,
                     std::function<void()> run) {
    kit::MenuEntry e;
    e.name = name;
    e.label = std::move(label);
    e.shortcut = std::move(key);
    e.checked = checked;
    e.on_trigger = std::move(run);
    out.push_back(std::move(e));
  };
  auto separator = [&out] {
    // With nothing before it, a separator would be the menu's first line, so it is left out.
    if (out.empty()) return;
    kit::MenuEntry e;
    e.kind = kit::MenuEntry::Kind::Separator;
    out.push_back(std::move(e));
  };
  QPointer<ErdTab> self(this);
  // Wraps an action so that it checks for the tab when it is triggered and does nothing if the tab
  // has gone.
  auto on_tab = [self](std::function<void(ErdTab&)> f) {
    return [self, f = std::move(f)] {
      if (self) f(*self);
    };
  };
  const bool focused = s.focus && core::erd::table_index_by_name(*s.graph, *s.focus);
  if (focused && toolbar_overflow_ >= 3) {
    kit::MenuEntry head;
    // The heading has no action and is disabled, so it serves as a title for the lines below.
    head.label = qs("Focus: " + *s.focus);
    head.disabled = true;
    out.push_back(head);
    for (uint8_t d = 1; d <= 2; ++d) {
      item(d == 1 ? "erd-more-depth-1" : "erd-more-depth-2", d == 1 ? "1 hop" : "2 hops",
           d == 1 ? "1" : "2", s.hop_depth == d, on_tab([d](ErdTab& t) {
             t.state_.hop_depth = d;
             if (t.state_.focus) t.state_.focus_table(t.state_.focus);
             t.changed();
           }));
    }
    item("erd-more-focus-x", "Leave focus", "Esc", false, on_tab([](ErdTab& t) {
           t.state_.focus_table(std::nullopt);
           t.changed();
         }));
  }
  if (toolbar_overflow_ >= 2) {
    separator();
    const char* names[3] = {"erd-more-all", "erd-more-keys", "erd-more-names"};
    const char* labels[3] = {"All columns", "Key columns", "Names only"};
    for (uint8_t v = 0; v < 3; ++v) {
      item(names[v], labels[v], QString(), s.detail == v, on_tab([v](ErdTab& t) {
             t.state_.detail = v;
             t.state_.layout_pending = true;
             t.changed();
           }));
    }
  }
  if (toolbar_overflow_ >= 1) {
    separator();
    auto zoom = [&](const char* name, QString label, QString key, float factor) {
      item(name, std::move(label), std::move(key), false, on_tab([factor](ErdTab& t) {
             // A factor of 0 stands for the reset to 100 %. The inverse is worked out when the
             // entry is triggered, so it uses the zoom of that moment.
             t.state_.zoom_by(factor > 0 ? factor : 1 / t.state_.zoom);
             t.changed();
           }));
    };
    item("erd-more-layout", "Auto layout", "L", false, on_tab([](ErdTab& t) {
           t.state_.layout_pending = t.state_.relayout_requested = t.state_.pending_fit = true;
           t.changed();
         }));
    zoom("erd-more-zoom-in", "Zoom in", "+", 1.25f);
    zoom("erd-more-zoom-out", "Zoom out", QString::fromUtf8("\u2212"), 0.8f);
    char pct[48];
    // %% prints one percent sign, so at zoom 1.5 the entry reads "Reset to 100 % (now 150%)".
    std::snprintf(pct, sizeof pct, "Reset to 100 %% (now %.0f%%)", s.zoom * 100);
    zoom("erd-more-zoom-pct", pct, "0", 0);
    item("erd-more-fit", "Zoom to fit", "F", false, on_tab([](ErdTab& t) {
           t.state_.fit_to_view();
           t.changed();
         }));
  }
  return out;
}

// Leaving the target empty makes export_diagram() ask for a file name, unlike the export started
// from the settings.
void ErdTab::build_export_menu(QMenu* menu) {
  QPointer<ErdTab> self(this);
  add_export_menu_item(menu, self, QString::fromUtf8("PNG Image\u2026"),
                       [](ErdTab& t) { t.export_diagram(true, std::nullopt); });
  add_export_menu_item(menu, self, QString::fromUtf8("SVG Vector\u2026"),
                       [](ErdTab& t) { t.export_diagram(false, std::nullopt); });
  const auto actions = menu->actions();
  if (!actions.isEmpty() && !actions.back()->isSeparator()) menu->addSeparator();
  add_export_menu_item(menu, self, "Copy as Mermaid", [](ErdTab& t) { t.copy_diagram_text(true); });
  add_export_menu_item(menu, self, "Copy as DBML", [](ErdTab& t) { t.copy_diagram_text(false); });
}

void ErdTab::render_overlays() {
  QColor pill = tok(PaletteToken::BgPanel);
  pill.setAlphaF(0.85f);
  // Styles are set again only when the theme changed: a drag renders on
  // every pointer move.
  const QString pill_style =
      QString("#erd-status { background: %1; border: 1px solid %2; border-radius: 6px; }")
          .arg(pill.name(QColor::HexArgb), css(PaletteToken::Border));
  if (status_style_ != pill_style.toStdString()) {
    status_style_ = pill_style.toStdString();
    status_pill_->setStyleSheet(pill_style);
    const QString text_style =
        QString("color: %1; background: transparent;").arg(css(PaletteToken::TextDim));
    status_hint_->setStyleSheet(text_style);
    status_text_->setStyleSheet(text_style);
  }
  // Follows the style sheets, because it measures the labels they apply to. It also raises the
  // other overlays, so the pill ends up below them.
  place_status_pill();
  render_hits();
  place_editor();
  render_menu();
}

void ErdTab::render_hits() {
  const ErdTabState& s = state_;
  // The chosen index comes first, then the hits: "1,4,7,9" means that tables 4, 7 and 9 match and
  // the second is highlighted.
  std::string sig = std::to_string(s.search_hit_index);
  for (size_t h : s.search_hits) sig += "," + std::to_string(h);
  // The second condition checks that the list exists exactly when there are hits, so an equal
  // signature alone cannot leave it missing or left over.
  if (sig == hits_signature_ && (hits_ != nullptr) == !s.search_hits.empty()) return;
  hits_signature_ = sig;
  // Can be deleted at once, because a click on a row goes through changed(), which renders after
  // the row's own event has ended.
  delete hits_;
  hits_ = nullptr;
  if (s.search_hits.empty()) return;
  hits_ = new QWidget(canvas_);
  hits_->setObjectName("erd-search-hits");
  hits_->setAttribute(Qt::WA_StyledBackground);
  hits_->setStyleSheet(
      QString("#erd-search-hits { background: %1; border: 1px solid %2; border-radius: 8px; }")
          .arg(css(PaletteToken::BgElevated), css(PaletteToken::BorderStrong)));
  auto* col = new QVBoxLayout(hits_);
  col->setContentsMargins(0, 4, 0, 4);
  col->setSpacing(0);
  for (size_t i = 0; i < s.search_hits.size(); ++i) {
    const size_t t = s.search_hits[i];
    const auto& table = s.graph->tables[t];
    kit::ElementStyle st;
    st.height = 28;
    st.padding_x = 10;
    st.gap = 8;
    st.text_px = 12.5;
    st.center = false;
    st.text_color = [] { return tok(PaletteToken::Text); };
    st.hover_background = [] { return tok(PaletteToken::BgHover); };
    if (i == s.search_hit_index) st.background = [] { return tok(PaletteToken::BgActive); };
    auto* r = new QWidget(hits_);
    r->setObjectName(widgets::element_id("erd-hit", i));
    auto* rl = new QHBoxLayout(r);
    rl->setContentsMargins(10, 0, 10, 0);
    rl->setSpacing(8);
    // Before the placement there may be fewer cards than tables. The colour is then worked out
    // from the table's name instead of read past the end.
    const theme::Hsla color =
        t < s.cards->size() ? (*s.cards)[t].header_color : default_card_color(table.name);
    rl->addWidget(widgets::color_dot(color, 8, r));
    rl->addWidget(text_label(qs(table.name), 12.5, PaletteToken::Text, r), 1);
    rl->addWidget(text_label(qs(std::to_string(table.columns.size()) + " " +
                                std::string(core::count_noun(table.columns.size(), "col", "cols"))),
                             11, PaletteToken::TextDim, r));
    r->setFixedHeight(28);
    r->setCursor(Qt::PointingHandCursor);
    r->setAttribute(Qt::WA_StyledBackground);
    if (i == s.search_hit_index) {
      r->setStyleSheet(
          QString("#%1 { background: %2; }").arg(r->objectName(), css(PaletteToken::BgHover)));
    }
    // The rows are plain widgets without a click signal. eventFilter() catches the press and reads
    // the table's name from the property set below.
    r->installEventFilter(this);
    r->setProperty("erd_hit_table", qs(table.name));
    col->addWidget(r);
  }
  hits_->setFixedWidth(280);
  hits_->adjustSize();
  hits_->move(10, 4);
  hits_->show();
  hits_->raise();
}

void ErdTab::render_menu() {
  const ErdTabState& s = state_;
  std::string sig;
  if (s.context_menu) {
    sig = std::to_string(s.context_menu->at.x()) + "," + std::to_string(s.context_menu->at.y());
    for (const auto& e : s.context_menu->entries) sig += "|" + e.label;
    // The canvas size is part of the signature because the position is clamped to it: a resize
    // while the menu is open builds it again in the right place.
    sig += "|" + std::to_string(canvas_->width()) + "x" + std::to_string(canvas_->height());
  }
  if (sig == menu_signature_) return;
  menu_signature_ = sig;
  delete menu_;
  menu_ = nullptr;
  if (!s.context_menu || s.context_menu->entries.empty()) return;
  const auto& entries = s.context_menu->entries;
  menu_ = new QWidget(canvas_);
  menu_->setObjectName("erd-menu");
  menu_->setAttribute(Qt::WA_StyledBackground);
  menu_->setStyleSheet(
      QString("#erd-menu { background: %1; border: 1px solid %2; border-radius: 8px; }")
          .arg(css(PaletteToken::BgElevated), css(PaletteToken::BorderStrong)));
  auto* col = new QVBoxLayout(menu_);
  col->setContentsMargins(4, 4, 4, 4);
  col->setSpacing(0);
  for (size_t i = 0; i < entries.size(); ++i) {
    const CanvasMenuEntry& e = entries[i];
    // An entry without an action is a separator. It takes 9 px in all: 4 above, 1 for the line and
    // 4 below.
    if (!e.action) {
      auto* line = new QWidget(menu_);
      line->setFixedHeight(1);
      line->setStyleSheet(QString("background: %1;").arg(css(PaletteToken::Border)));
      col->addSpacing(4);
      col->addWidget(line);
      col->addSpacing(4);
      continue;
    }
    const PaletteToken color = e.danger ? PaletteToken::Danger : PaletteToken::Text;
    // Copied because the entries belong to state_.context_menu, which a press on the canvas can
    // clear while these buttons still exist.
    const CanvasAction action = *e.action;
    if (e.swatches) {
      auto* r = new QWidget(menu_);
      r->setFixedHeight(28);
      auto* rl = new QHBoxLayout(r);
      rl->setContentsMargins(10, 0, 10, 0);
      rl->setSpacing(6);
      rl->addWidget(widgets::sized_icon(qs("icons/" + e.icon + ".svg"), 14, color, r));
      rl->addWidget(text_label(qs(e.label), 12.5, color, r));
      for (size_t k = 0; k < e.swatches->size(); ++k) {
        const std::string c = (*e.swatches)[k];
        kit::ElementStyle st;
        st.width = st.height = 16;
        st.radius = 8;
        const QColor fill = theme::to_qcolor(theme::parse_hex_color(c));
        st.background = [fill] { return fill; };
        st.hover_background = [fill] { return fill.lighter(120); };
        // Combines entry and swatch into one number, so that names stay distinct while an entry
        // has fewer than 100 swatches: swatch 3 of entry 2 is 203.
        auto* sw = new kit::Element(widgets::element_id("erd-sw", k + 100 * i), st, QString(),
                                    QString(), false, r);
        sw->setCursor(Qt::PointingHandCursor);
        connect(sw, &QAbstractButton::clicked, this, [this, action, c] {
          state_.apply_action(action, c);
          changed();
        });
        rl->addWidget(sw);
      }
      kit::ElementStyle st;
      st.width = st.height = 16;
      st.radius = 8;
      st.icon_px = 10;
      st.border = [] { return tok(PaletteToken::BorderStrong); };
      st.icon_color = [] { return tok(PaletteToken::TextDim); };
      auto* reset = new kit::Element(widgets::element_id("erd-sw-reset", i), st,
                                     "icons/rotate-ccw.svg", QString(), false, r);
      reset->setCursor(Qt::PointingHandCursor);
      connect(reset, &QAbstractButton::clicked, this, [this, action] {
        // The same action without a colour takes the chosen colour back.
        state_.apply_action(action, std::nullopt);
        changed();
      });
      rl->addWidget(reset);
      rl->addStretch(1);
      col->addWidget(r);
      continue;
    }
    kit::ElementStyle st;
    st.height = 28;
    st.padding_x = 10;
    st.gap = 8;
    st.radius = 5;
    st.text_px = 12.5;
    st.icon_px = 14;
    st.center = false;
    st.text_color = [color] { return tok(color); };
    st.icon_color = [color] { return tok(color); };
    st.hover_background = [] { return tok(PaletteToken::BgHover); };
    auto* row = new kit::Element(widgets::element_id("erd-mi", i), st,
                                 qs("icons/" + e.icon + ".svg"), qs(e.label), true, menu_);
    row->setCursor(Qt::PointingHandCursor);
    connect(row, &QAbstractButton::clicked, this, [this, action] {
      state_.apply_action(action, std::nullopt);
      changed();
    });
    col->addWidget(row);
  }
  menu_->setMinimumWidth(220);
  menu_->adjustSize();
  const double W = canvas_->width(), H = canvas_->height();
  const double n = static_cast<double>(entries.size());
  // Keeps the menu inside the canvas. On a canvas 800 wide a click at 700 is moved to 560. With 5
  // entries and a height of 600, a click at 550 is moved to 600 - 140 - 12 = 448. Separators count
  // as full rows, which errs upwards. On a very small canvas the lower bound of 4 wins and the
  // menu may run over the far edge.
  const double left = std::max(std::min(s.context_menu->at.x(), W - 240), 4.0);
  const double top = std::max(std::min(s.context_menu->at.y(), H - 28 * n - 12), 4.0);
  menu_->move(static_cast<int>(left), static_cast<int>(top));
  menu_->show();
  menu_->raise();
}

// Runs with each render while an inline edit is open, so the input follows its target through pan
// and zoom. Positions are zoom * (diagram - pan). The text keeps its size at any zoom, so widths
// have a lower limit and the input may stand out beyond a small card.
void ErdTab::place_editor() {
  const ErdTabState& s = state_;
  if (!s.inline_input || !editor_box_) return;
  const float z = s.zoom;
  const auto& t = *s.inline_input;
  double left = 0, top = 0, width = 0, height = 0;
  bool found = false;
  if (t.kind == InlineKind::NoteText && t.index < s.saved.notes.size()) {
    const auto& n = s.saved.notes[t.index];
    left = z * (n.x - s.pan.x);
    top = z * (n.y - s.pan.y);
    width = std::max(z * n.w, 200.f);
    height = 30;
    found = true;
  } else if (t.kind == InlineKind::TableName || t.kind == InlineKind::ColumnName ||
             t.kind == InlineKind::ColumnType) {
    // Over the edited card: its header, or the shown row of the column.
    const auto k = core::erd::table_index_by_name(*s.graph, t.table);
    // The rectangles and cards can lag behind the graph, so the index is checked against both.
    if (k && *k < s.card_rects.size() && *k < s.cards->size()) {
      const ErdRect& r = s.card_rects[*k];
      const ErdCard& card = (*s.cards)[*k];
      const float x = r.x - s.pan.x, y = r.y - s.pan.y;
      if (t.kind == InlineKind::TableName) {
        left = z * x + 6;
        // Centres the 28 px input in the 34 px header. At zoom 1 it starts 3 px below the top; at
        // 0.5 the header is 17 px high and the input starts 5.5 px above it.
        top = z * y + (34 * z - 28) / 2;
        width = std::max(z * r.w - 12, 180.f);
        height = 28;
        found = true;
      } else {
        const auto& cols = s.graph->tables[*k].columns;
        for (size_t i = 0; i < card.columns.size() && !found; ++i) {
          // card.columns lists the columns shown, by their index in the table, so the row number
          // is i and not that index: with columns 0 and 5 shown, column 5 stands in row 1.
          if (card.columns[i] >= cols.size() ||
              !core::ascii_eq_ignore_case(cols[card.columns[i]].name, t.column)) {
            continue;
          }
          // Rows are 22 px high under the header. For row 2 at zoom 1 the top is y + 34 + 44 - 2 =
          // y + 76, as the 26 px input is 2 px taller than the row on either side.
          top = z * (y + 34 + 22 * static_cast<float>(i)) + (22 * z - 26) / 2;
          height = 26;
          if (t.kind == InlineKind::ColumnName) {
            left = z * x + 22 * z;
            // Reaches from 22 to 4 px before the type column. The type input below starts 8 px
            // before that column and ends 4 px from the card's right edge.
            width = std::max(z * (card.type_x - 26), 150.f);
          } else {
            left = z * x + z * (card.type_x - 8);
            width = std::max(z * (r.w - card.type_x + 4), 150.f);
          }
          found = true;
        }
      }
    }
  } else if (t.kind == InlineKind::GroupName && t.index < s.saved.groups.size()) {
    if (auto r = group_rect(s.saved.groups[t.index].tables, *s.graph, s.card_rects)) {
      left = z * (r->x - s.pan.x);
      top = z * (r->y - 26 - s.pan.y) - 2;
      width = 220;
      height = 28;
      found = true;
    }
  }
  // If the target is not on view, for example a column hidden by the detail level, the box is
  // hidden but not closed, so the typed text returns together with the target.
  editor_box_->setVisible(found);
  if (!found) return;
  if (editor_) editor_->setFixedSize(static_cast<int>(width), static_cast<int>(height));
  // The type suggestions take more room than a narrow input: their
  // descriptions are read beside the names.
  const int help_width = std::max(static_cast<int>(width),
                                  std::min(300, canvas_->width() - static_cast<int>(left) - 4));
  // Returns the height of the suggestions under the input, and 0 when there are none; the box then
  // takes the input's own width. An input of 150 at left 100 on a canvas of 1000 gives them 300,
  // but at left 900 just 150.
  const int help = render_type_help(help_width);
  editor_box_->setGeometry(static_cast<int>(left), static_cast<int>(top),
                           help > 0 ? help_width : static_cast<int>(width),
                           static_cast<int>(height) + help);
  editor_box_->raise();
}

void ErdTab::update_cursor() {
  const ErdTabState& s = state_;
  Qt::CursorShape c = Qt::ArrowCursor;
  // The order matters: panning wins over drawing a relationship, and both win over the pointing
  // hand for whatever lies under the pointer.
  if (s.space_pan || s.drag.kind == DragKind::Pan) {
    c = Qt::OpenHandCursor;
  } else if (s.drag.kind == DragKind::Relate || s.hover.kind == HitKind::ColumnHandle) {
    c = Qt::CrossCursor;
  } else if (s.hover.kind != HitKind::Nothing) {
    c = Qt::PointingHandCursor;
  }
  if (canvas_->cursor().shape() != c) canvas_->setCursor(c);
}

// ------------------------------------------------------------- the sink

void ErdTab::notify(const std::string& text) { host_->notify(text); }

void ErdTab::open_table(const std::string& table, bool structure) {
  view_api::TabEvent e;
  e.kind = view_api::TabEvent::Kind::OpenTable;
  e.database = state_.database;
  e.table = table;
  e.structure = structure;
  host_->post(std::move(e));
}

void ErdTab::inspector_refresh() { host_->inspector_changed(); }

void ErdTab::copy_text(const std::string& text) { QGuiApplication::clipboard()->setText(qs(text)); }

void ErdTab::open_editor(const InlineTarget& target, const std::string& text,
                         const std::string& placeholder) {
  // At most one inline editor is open, so an earlier one is closed before the members are
  // overwritten.
  close_editor();
  editor_box_ = new QWidget(canvas_);
  editor_box_->setObjectName("erd-inline");
  auto* l = new QVBoxLayout(editor_box_);
  l->setContentsMargins(0, 0, 0, 0);
  editor_ = new kit::TextInput("erd-inline-input", qs(placeholder), editor_box_);
  // Set before textChanged is connected, so the starting text does not count as typing.
  editor_->setText(qs(text));
  l->addWidget(editor_);
  editor_->installEventFilter(this);
  connect(editor_, &QLineEdit::returnPressed, this, [this] { commit_editor(); });
  // The type's check and suggestions follow what is typed.
  if (target.kind == InlineKind::ColumnType) {
    connect(editor_, &QLineEdit::textChanged, this, [this] { changed(); });
  }
  editor_box_->show();
  // Takes the position from state_.inline_input and not from the target parameter, so without that
  // field set the box stays where it is.
  place_editor();
  editor_->setFocus();
  editor_->selectAll();
  changed();
}

void ErdTab::commit_editor() {
  // Enter, a lost focus and a press on the canvas all lead here, at times for the same edit. Once
  // the editor or its target is gone, the further calls do nothing.
  if (!editor_ || !state_.inline_input) return;
  // Copied out first, because committing may close the editor through close_editor() and clear
  // editor_.
  const std::string text = editor_->text().toStdString();
  state_.commit_inline_edit(text);
  changed();
}

void ErdTab::close_editor() {
  if (!editor_box_) return;
  QWidget* box = editor_box_;
  // The members are cleared before the box is hidden. Hiding takes the focus from the input, and
  // eventFilter() would otherwise see its focus-out as that of the current editor and queue a
  // commit.
  editor_box_ = nullptr;
  editor_ = nullptr;
  type_help_ = nullptr;
  type_help_signature_.clear();
  box->hide();
  // Deleted later, because this can run from the input's own returnPressed signal.
  box->deleteLater();
}

void ErdTab::focus_canvas() { canvas_->setFocus(); }

void ErdTab::focus_find() {
  find_input_->setFocus();
  // With the old text selected, typing replaces it.
  find_input_->selectAll();
}

bool ErdTab::eventFilter(QObject* watched, QEvent* event) {
  // Escape is swallowed here, so the input does not handle it a second time. The false handed to
  // key_down() says that the canvas does not have the focus.
  if (event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape &&
      (watched == find_input_ || watched == filter_input_ || watched == editor_)) {
    // Escape works from the tab's inputs as on the canvas.
    state_.key_down(KeyPress{"escape"}, false);
    changed();
    return true;
  }
  if (watched == editor_ && event->type() == QEvent::FocusOut) {
    // Deferred: the editor may be replaced inside the focus change.
    QTimer::singleShot(0, this, [this, box = QPointer<QWidget>(editor_box_)] {
      // Commits only if the box that lost the focus is still the current one and its input has not
      // got the focus back. Without the comparison, the end of a name edit could commit the column
      // editor opened right after it.
      if (box && box == editor_box_ && editor_ && !editor_->hasFocus()) commit_editor();
    });
  }
  if (event->type() == QEvent::MouseButtonPress) {
    auto* w = qobject_cast<QWidget*>(watched);
    // Only rows of the search list carry this property, so presses on other watched widgets go on
    // as usual.
    if (w && w->property("erd_hit_table").isValid()) {
      state_.search_hit_click(w->property("erd_hit_table").toString().toStdString());
      find_input_->clear();
      changed();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

// ---------------------------------------------------------- canvas input

void ErdTab::canvas_resized(QSizeF size) {
  // The stored size is what the toolbar's wide test and the fitting of the view work from, so it
  // has to follow the widget.
  state_.canvas = QRectF(QPointF(0, 0), size);
  state_.routes_dirty = true;
  changed();
}

void ErdTab::canvas_press(QPointF p, Qt::MouseButton button, int clicks,
                          Qt::KeyboardModifiers mods) {
  if (button == Qt::RightButton) {
    state_.open_context_menu(p);
    changed();
    return;
  }
  if (button != Qt::LeftButton && button != Qt::MiddleButton) return;
  state_.context_menu.reset();
  // Comes before the focus change and the press. Taking the focus alone would commit through the
  // deferred focus-out, after mouse_down() had already acted on the old state.
  commit_editor();
  canvas_->setFocus();
  state_.mouse_down(p, button == Qt::MiddleButton, clicks, mods & Qt::ShiftModifier);
  changed();
}

void ErdTab::canvas_move(QPointF p, bool button_held) {
  if (button_held && state_.drag.kind != DragKind::Idle) {
    state_.drag_move(p);
    // A drag bypasses the queued render: it renders and repaints at once, so the picture keeps up
    // with the pointer instead of waiting for the event queue.
    render();
    canvas_->repaint();
    return;
  }
  // The state is still dragging although no button is held, so the release went elsewhere, for
  // instance to another window. The drag is ended here, or it would stick to the pointer.
  if (!button_held && state_.drag.kind != DragKind::Idle) {
    canvas_release();
    return;
  }
  // Plain hovering skips the full render: if the thing under the pointer changed, the cursor and
  // the canvas are refreshed and the other widgets are left alone.
  if (state_.hover_move(p)) {
    update_cursor();
    canvas_->update();
  }
}

// Also called from canvas_move() when a release was missed, so it does not rely on a button event.
void ErdTab::canvas_release() {
  state_.release();
  // The images a drag kept are not needed until the next drag.
  layers_ = std::make_shared<CanvasLayers>();
  changed();
}

std::string ErdTab::canvas_tip(QPoint p) const { return state_.column_tip(p.x(), p.y()); }

void ErdTab::canvas_leave() {
  state_.hover_end();
  update_cursor();
  canvas_->update();
}

void ErdTab::canvas_wheel(QPointF delta, bool pixels, QPointF p, Qt::KeyboardModifiers mods) {
  state_.wheel(delta.x(), delta.y(), pixels, p, mods & Qt::ControlModifier);
  changed();
}

void ErdTab::canvas_pinch(double delta, QPointF p) {
  state_.pinch(delta, p);
  changed();
}

void ErdTab::canvas_key(const KeyPress& key) {
  // Passes on whether the canvas has the focus, so the state can tell a shortcut from a key meant
  // for something else.
  state_.key_down(key, canvas_->hasFocus());
  changed();
}

void ErdTab::canvas_key_up(const std::string& key) {
  state_.key_up(key);
  changed();
}

// ------------------------------------------------------ export and copy

void ErdTab::copy_diagram_text(bool mermaid) {
  // Uses the same scope as the file export, so text and image cover the same tables.
  const ErdScope scope = state_.export_scope();
  const std::string text = mermaid ? core::erd::to_mermaid(*state_.graph, scope)
                                   : core::erd::to_dbml(*state_.graph, scope);
  QGuiApplication::clipboard()->setText(qs(text));
  host_->notify(std::string("Copied as ") + (mermaid ? "Mermaid" : "DBML"));
}

void ErdTab::export_diagram(bool png, std::optional<std::string> target) {
  const ErdTabState& s = state_;
  const ErdScope scope = s.export_scope();
  const std::string mono = *theme::ui_global().mono_font;
  const SvgInput in{*s.graph,      s.card_rects, s.saved.groups,
                    s.saved.notes, *s.cards,     *s.staged_status,
                    *s.visible,    scope,        theme::ui_global().palette,
                    mono};
  // The whole drawing is made here, on the window's thread, before a file name is asked for. The
  // file thus shows the diagram as it was when the export began, even if it is changed while the
  // prompt is open. The shared pointer spares copies of the text in the closures.
  auto svg = std::make_shared<std::string>(to_svg(in));
  const bool dev = s.dev_lines;
  QPointer<ErdTab> self(this);
  // Used both for a path given in advance and for one chosen in the prompt. PNG files are made
  // from the same SVG text, on a worker thread.
  auto write = [self, svg, png, dev](std::string path) {
    auto task = core::db_runtime().spawn_blocking([svg, path, png, dev] {
      auto st = write_diagram_file(*svg, path, png);
      if (dev) {
        std::fprintf(stderr, "[erd] export %s \u2192 %s\n", path.c_str(),
                     st ? "ok" : st.error().c_str());
      }
      // An empty string stands for success, which the delivery below relies on.
      return st ? std::string() : st.error();
    });
    // By now the file is being written. If the tab is gone, only the notice is left out.
    if (!self) return;
    std::erase_if(self->exports_, [](const kit::UiTask& t) { return !t.pending(); });
    self->exports_.push_back(kit::deliver_to(self.data(), task, [self, path](const auto& done) {
      if (!self) return;
      // Either the task broke down, or it ran and returned the reason why writing failed.
      const std::string failure = done.error() ? done.error_message() : done.get();
      self->host_->notify(failure.empty() ? "Saved " + path : "Export failed: " + failure);
    }));
  };
  if (target) {
    write(*target);
    return;
  }
  const std::string name = safe_file_stem(s.database) + "-diagram." + (png ? "png" : "svg");
  auto* prompt = kit::save_prompt(
      window(), "erd-save", png ? "Export PNG" : "Export SVG", qs(default_export_dir().string()),
      qs(name), png ? "PNG image (*.png)" : "SVG image (*.svg)", png ? "png" : "svg");
  // Shared by the three handlers below. The prompt is destroyed after a normal answer too, and the
  // flag keeps that from being reported as a failure.
  auto answered = std::make_shared<bool>(false);
  connect(prompt, &QFileDialog::fileSelected, this, [write, answered](const QString& path) {
    *answered = true;
    write(path.toStdString());
  });
  // Cancelling is an answer as well, so it ends without a notice.
  connect(prompt, &QDialog::rejected, this, [answered] { *answered = true; });
  connect(prompt, &QObject::destroyed, this, [self, answered] {
    // A prompt that went away without an answer writes nothing.
    if (!*answered && self) self->host_->notify("Export failed: the save prompt closed");
  });
  // Returns at once and does not wait for the user, so whatever the handlers need has to be
  // captured by copy.
  prompt->open();
}

}  // namespace quarn::erd
