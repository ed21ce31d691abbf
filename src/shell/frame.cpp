// The window's frame: the caption bar with the open connections, the rail,
// the sidebar's and the inspector's containers with the drag handle, the
// query tab strip, the status bar and the text-size notice. Every render
// brings the pieces in line with the workspace; the tabs of both strips are
// kept and restyled, so a click's second half still finds its widget.
#include "src/shell/frame.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <map>

#include "core/dialect.h"
#include "core/result.h"
#include "core/text.h"
#include "src/grid/data_grid.h"
#include "src/kit/controls.h"
#include "src/kit/overlay.h"
#include "src/shell/frame_text.h"
#include "src/shell/frame_widgets.h"
#include "src/shell/workspace.h"
#include "src/theme/apply.h"
#include "src/theme/tokens.h"
#include "src/theme/ui.h"
#include "src/view_api/keys.h"
#include "src/view_api/widgets.h"
#include "src/welcome/welcome.h"

namespace quarn::app {

using app_render::ColorFn;
using theme::PaletteToken;

namespace {

// Reads the theme at the moment of the call, so a colour taken through here is right for that
// moment and must not be stored across a theme change.
QColor token(PaletteToken t) { return theme::ui_global().qcolor(t); }
// Hands out a question rather than an answer: the widget that keeps this closure asks again when
// it paints. Toggling the theme therefore needs a repaint and no rebuilding of widgets.
ColorFn tok(PaletteToken t) {
  return [t] { return token(t); };
}
QString label(std::string_view keystroke) {
  return QString::fromStdString(keys::keystroke_label(keystroke));
}

// A widget whose look is one callback, used for the flat panels of the frame. The callback runs
// inside the paint event with a painter already open on the widget, so whatever it captures by
// pointer has to live as long as the widget does.
class Painted : public kit::SelfDrawn<QWidget> {
 public:
  Painted(const QString& id, std::function<void(QPainter&, QWidget*)> paint, QWidget* parent)
      : SelfDrawn(parent), paint_(std::move(paint)) {
    setObjectName(id);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    paint_(p, this);
  }

 private:
  std::function<void(QPainter&, QWidget*)> paint_;
};

}  // namespace

// The pieces the frame keeps between renders.
struct FrameParts {
  QWidget* menu_holder = nullptr;
  app_render::SearchButton* search = nullptr;
  // Each toggle is a pair of buttons of one id, one per icon; one is shown.
  kit::Element* hide_inspector = nullptr;
  kit::Element* show_inspector = nullptr;
  kit::Element* theme_sun = nullptr;
  kit::Element* theme_moon = nullptr;
  // Chip i stands for connection i. render_strips evens out the count before it restyles the
  // chips, and it indexes this vector with the connection's index.
  std::vector<app_render::ConnectionChip*> conn_chips;
  QWidget* conn_plus = nullptr;
  // Chip i stands for tab i of the active connection. The chips are shared by the connections:
  // switching to another one restyles them for its tabs.
  std::vector<app_render::TabChip*> tab_chips;
  QWidget* tab_plus = nullptr;
  QLabel* empty_hint = nullptr;
  QWidget* tab_area = nullptr;
  QWidget* rail = nullptr;
  // Keyed by the ids that build_rail passes in. render_rail looks them up with operator[], which
  // would add a null entry for an unknown key, so an id must be spelled alike in both methods.
  std::map<std::string, app_render::RailButton*> rail_buttons;
  // The status bar draws with its own colours: on a production connection
  // the panel takes the production colour and the texts turn white.
  bool production = false;
  QWidget* status = nullptr;
  // From here to zoom_text, the fields other than not_connected and the memory ones stay null
  // until build_status_parts has run.
  QWidget* prod_marker = nullptr;
  app_render::DotBit* conn_dot = nullptr;
  QWidget* conn_driver = nullptr;
  // What the driver icon was last made for: -1 before the first time, -2 for a production
  // connection, which gets no icon, otherwise the driver's enum value. render_status_bar compares
  // against it to avoid remaking the icon on each render.
  int conn_driver_kind = -1;
  // Doubles as the sign that build_status_parts has run: render_status_bar tests it for null.
  app_render::TextBit* conn_name = nullptr;
  QWidget* conn_divider = nullptr;
  QWidget* db_group = nullptr;
  app_render::TextBit* db_name = nullptr;
  QWidget* sel_divider = nullptr;
  app_render::TextBit* selection = nullptr;
  app_render::TextBit* not_connected = nullptr;
  QWidget* activity = nullptr;
  app_render::TextBit* activity_text = nullptr;
  QWidget* zoom_divider = nullptr;
  QWidget* zoom = nullptr;
  app_render::TextBit* zoom_text = nullptr;
  QWidget* memory_divider = nullptr;
  app_render::TextBit* memory = nullptr;
  // Written by ZoomIndicator and read by the colour closure of zoom_text, which is how the text
  // brightens under the pointer.
  bool zoom_hovered = false;

  QColor status_qcolor(PaletteToken t) const {
    const theme::Ui& ui = theme::ui_global();
    if (production) {
      const theme::Hsla white{0, 0, 1, 1};
      switch (t) {
        // The panel and its border line get the same colour, so the line along the top vanishes
        // into the bar on a production connection.
        case PaletteToken::BgPanel:
        case PaletteToken::Border:
          return ui.qcolor(PaletteToken::EnvProduction);
        case PaletteToken::Text:
        case PaletteToken::Accent:
          return theme::to_qcolor(white);
        case PaletteToken::TextMuted:
          return theme::to_qcolor(white.with_alpha(0.9f));
        case PaletteToken::TextDim:
          return theme::to_qcolor(white.with_alpha(0.75f));
        case PaletteToken::BorderStrong:
          return theme::to_qcolor(white.with_alpha(0.4f));
        // Tokens without a production colour drop out of the switch and take the theme's colour
        // below.
        default:
          break;
      }
    }
    return ui.qcolor(t);
  }
  // The closure holds `this` and reads `production` when it is called. Setting the flag and
  // repainting recolours the bar, but the FrameParts object must stay at its address for as long
  // as a status widget can paint; that is why it lives behind a shared pointer.
  ColorFn status_color(PaletteToken t) {
    return [this, t] { return status_qcolor(t); };
  }
};

namespace {

// The zoom indicator of the status bar: a click resets the text size.
class ZoomIndicator : public QWidget {
 public:
  ZoomIndicator(FrameParts* parts, std::function<void()> on_click, QWidget* parent)
      : QWidget(parent), parts_(parts), on_click_(std::move(on_click)) {
    setObjectName("status-zoom");
    setCursor(Qt::PointingHandCursor);
    setToolTip("Code text size · click to reset  " + label("cmd-0"));
  }

 protected:
  // The colour of the text belongs to a child widget, which does not repaint just because this one
  // does, so the children are updated one by one.
  void enterEvent(QEnterEvent*) override {
    parts_->zoom_hovered = true;
    update();
    for (auto* c : findChildren<QWidget*>()) c->update();
  }
  void leaveEvent(QEvent*) override {
    parts_->zoom_hovered = false;
    for (auto* c : findChildren<QWidget*>()) c->update();
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    // The release also arrives here when the pointer has been dragged off after the press. The
    // rectangle test lets the user back out of a click that way.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
      on_click_();
    }
  }
  // QWidget's own handler ignores a press, which would pass it on to the status bar. Accepting it
  // ends it here.
  void mousePressEvent(QMouseEvent* event) override { event->accept(); }

 private:
  FrameParts* parts_;
  std::function<void()> on_click_;
};

// Installs the layout on `w`, which must not have one yet. Margins start at zero; callers that
// need some set them on the returned layout.
QHBoxLayout* flex_row(QWidget* w, int gap) {
  auto* row = new QHBoxLayout(w);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(gap);
  row->setAlignment(Qt::AlignVCenter);
  return row;
}

constexpr double kStatusTextPx = 11.5;

app_render::TextBit* status_text(FrameParts& f, const char* id, QWidget* parent, PaletteToken t) {
  return new app_render::TextBit(id, kStatusTextPx, f.status_color(t), parent);
}

// A group of the status bar that lets clicks through.
QWidget* status_group(QWidget* status, const char* id, int gap) {
  auto* g = new QWidget(status);
  g->setObjectName(id);
  // The attribute covers the children too, so a click on an icon or text of the group lands on
  // what lies beneath. The zoom indicator is clickable and for that reason is not made by this
  // function.
  g->setAttribute(Qt::WA_TransparentForMouseEvents);
  flex_row(g, gap);
  return g;
}

}  // namespace

// The workspace is the QObject parent and deletes the frame. The frame is also the context of its
// signal connections, which end with it.
Frame::Frame(Workspace& workspace) : QObject(&workspace), ws_(workspace) {}

// Runs once, before the first render. Each build_* method stores its widgets in frame_ or in a
// member, and the render methods then work on those. The tab column and most of the status bar are
// left out here and made when first needed.
void Frame::build() {
  // Has to come first: the builders called below dereference frame_ straight away.
  frame_ = std::make_shared<FrameParts>();
  ws_.setFont(app_render::interface_font(13));
  auto* column = new QVBoxLayout(&ws_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(build_caption_bar());
  // The main row: rail, sidebar and its handle, body, inspector.
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  row->addWidget(build_rail());
  build_main_row(row);
  // The stretch of 1 gives the main row the height that the two bars leave, since they are added
  // with none.
  column->addLayout(row, 1);
  column->addWidget(build_status_bar());
}

QWidget* Frame::build_caption_bar() {
  FrameParts& f = *frame_;
  // The caption bar with the connection tabs.
  connection_strip_ = new app_render::CaptionBar(&ws_);
  // Toasts stay clear of the caption's controls.
  kit::stack_toasts_below(connection_strip_);
  auto* bar = new QHBoxLayout(connection_strip_);
  bar->setContentsMargins(8, 0, 0, 0);
  bar->setSpacing(6);
  f.menu_holder = new QWidget(connection_strip_);
  f.menu_holder->setObjectName("menu-holder");
  auto* holder = new QHBoxLayout(f.menu_holder);
  holder->setContentsMargins(0, 0, 6, 0);
  // A hidden widget takes no room in a layout, so the caption starts with the connection row until
  // set_app_menu_bar supplies a bar.
  f.menu_holder->hide();
  bar->addWidget(f.menu_holder);
  // The connection row takes the caption's free width, its free part on
  // the right. It stretches, so the layout counts only its least width
  // against the menus' natural one: the menus keep their room first and
  // the connection tabs shrink, then scroll.
  conn_row_ = new app_render::ScrollRow("conn-row", "conn-row-items", 4, 10, connection_strip_);
  f.conn_plus = widgets::icon_button("conn-plus", "icons/plus.svg", conn_row_->content());
  kit::set_tooltip(f.conn_plus, "Connections");
  QObject::connect(static_cast<QAbstractButton*>(f.conn_plus), &QAbstractButton::clicked, this,
                   [this] {
                     // The flag is set before the two renders because render_strips reads it to
                     // choose between the manager and the tab column.
                     ws_.set_show_welcome(true);
                     ws_.welcome()->render();
                     ws_.render();
                   });
  // The plus starts at position 0, and render_strips inserts chip i at position i, which pushes it
  // along. With two chips they sit at 0 and 1 and the plus at 2; a third chip goes in at 2 and the
  // plus moves to 3.
  conn_row_->insert(0, f.conn_plus);
  bar->addWidget(conn_row_, 1);
  add_caption_controls(bar);
  return connection_strip_;
}

void Frame::add_caption_controls(QHBoxLayout* bar) {
  FrameParts& f = *frame_;
  f.search = new app_render::SearchButton(connection_strip_);
  QObject::connect(f.search, &QAbstractButton::clicked, this,
                   [this] { ws_.open_command_palette(PaletteMode::Search); });
  bar->addWidget(f.search);
  // Makes both halves of the pair with the same click handler, which flips the current state.
  // Which half can be seen is decided in render_strips, so the handler ends with a render.
  for (const bool shown : {true, false}) {
    auto* b = widgets::icon_button(
        "toggle-inspector", shown ? "icons/panel-right-close.svg" : "icons/panel-right-open.svg",
        connection_strip_);
    kit::set_tooltip(b, QString(shown ? "Hide" : "Show") + " inspector  " + label("alt-cmd-i"));
    QObject::connect(b, &QAbstractButton::clicked, this, [this] {
      ws_.set_show_inspector(!ws_.show_inspector());
      ws_.render();
    });
    bar->addWidget(b);
    (shown ? f.hide_inspector : f.show_inspector) = b;
  }
  for (const bool dark : {true, false}) {
    auto* b =
        widgets::icon_button("theme", dark ? "icons/sun.svg" : "icons/moon.svg", connection_strip_);
    kit::set_tooltip(b, "Toggle theme");
    QObject::connect(b, &QAbstractButton::clicked, this, [this] {
      // Dark goes to light (mode 1), light to dark (mode 0).
      theme::apply_theme_mode(theme::ui_global().is_dark ? 1 : 0, true);
      // Swaps the sun for the moon or back, through render_strips.
      ws_.render();
    });
    bar->addWidget(b);
    (dark ? f.theme_sun : f.theme_moon) = b;
  }
  // The window's own controls: the window has no system caption.
  auto window_button = [&](const char* id, const char* icon, const QString& tip) {
    auto* b = widgets::icon_button(id, icon, connection_strip_);
    b->style().width = 40;
    b->style().height = 38;
    b->style().radius = 0;
    // The layout goes by the widget's own size, so it is fixed to the same 40 by 38 as the style
    // above.
    b->setFixedSize(40, 38);
    kit::set_tooltip(b, tip);
    bar->addWidget(b);
    return b;
  };
  QObject::connect(window_button("window-minimize", "icons/minus.svg", "Minimize"),
                   &QAbstractButton::clicked, this, [this] { ws_.window()->showMinimized(); });
  QObject::connect(window_button("window-maximize", "icons/square.svg", "Maximize"),
                   &QAbstractButton::clicked, this,
                   [this] { app_render::toggle_maximized(ws_.window()); });
  auto* close = window_button("window-close", "icons/x.svg", "Close");
  // A fixed red rather than a theme token, so the close button looks the same under the pointer in
  // dark and light.
  close->style().hover_background = [] { return QColor(0xE8, 0x11, 0x23); };
  // close() sends the window a close event, which its handler may refuse; the button does not
  // force the end.
  QObject::connect(close, &QAbstractButton::clicked, this, [this] { ws_.window()->close(); });
}

QWidget* Frame::build_rail() {
  FrameParts& f = *frame_;
  f.rail = new Painted(
      "rail",
      [](QPainter& p, QWidget* w) {
        p.fillRect(w->rect(), token(PaletteToken::BgPanel));
        p.fillRect(QRect(w->width() - 1, 0, 1, w->height()), token(PaletteToken::Border));
      },
      &ws_);
  f.rail->setFixedWidth(48);
  auto* rail = new QVBoxLayout(f.rail);
  rail->setContentsMargins(0, 8, 0, 8);
  rail->setSpacing(4);
  // Adds a button below the ones made so far, so the order of the calls is the order on the rail,
  // and files it under its id for render_rail.
  auto rail_button = [&](const std::string& id, const char* icon, const QString& tip,
                         std::function<void()> click) {
    auto* b = new app_render::RailButton(QString::fromStdString(id), icon, tip, f.rail);
    QObject::connect(b, &QAbstractButton::clicked, this, std::move(click));
    f.rail_buttons[id] = b;
    rail->addWidget(b);
  };
  rail_button("rail-open-sidebar", "icons/panel-left-open.svg", "Show sidebar  " + label("cmd-b"),
              [this] { ws_.toggle_sidebar(); });
  rail_button("rail-explorer", "icons/database.svg", "Explorer", [this] {
    // Flips the sidebar's setting whether or not a connection is open. Without one the sidebar
    // stays hidden, because render_side_panels also asks for a connection; the setting takes
    // effect once there is one.
    ws_.set_show_sidebar(!ws_.show_sidebar());
    // With a connection open the click also leaves the manager. Without one there is nothing to go
    // to, so the manager stays.
    if (ws_.has_active_connection()) ws_.set_show_welcome(false);
    ws_.render();
  });
  rail_button("rail-search", "icons/search.svg", "Search  " + label("cmd-k"),
              [this] { ws_.open_command_palette(PaletteMode::Search); });
  rail_button("rail-diagram", "icons/network.svg", "ER diagram of this database", [this] {
    const OpenConnection* c = ws_.active_connection();
    ws_.open_erd_tab(c != nullptr ? c->database : std::string(), std::nullopt);
  });
  rail_button("rail-backup", "icons/hard-drive.svg", "Backups & Restore",
              [this] { ws_.open_backup_view(0); });
  rail_button("rail-server", "icons/server.svg", "Server: processes & dashboard",
              [this] { ws_.open_server_tab(); });
  // Takes the free height, which keeps the two buttons added after it at the bottom of the rail.
  rail->addStretch(1);
  rail_button("rail-hud", "icons/gauge.svg", "Perf HUD  " + label("alt-cmd-p"),
              [this] { ws_.toggle_perf_hud(); });
  rail_button("rail-settings", "icons/settings.svg", "Settings  " + label("cmd-,"),
              [this] { ws_.open_settings(); });
  return f.rail;
}

void Frame::build_main_row(QHBoxLayout* row) {
  // The container paints the panel and its right edge; its content lies inside.
  sidebar_ = new Painted(
      "sidebar",
      [](QPainter& p, QWidget* w) {
        p.fillRect(w->rect(), token(PaletteToken::BgPanel));
        p.fillRect(QRect(w->width() - 1, 0, 1, w->height()), token(PaletteToken::Border));
      },
      &ws_);
  // Only the starting width: render_side_panels sets it again from the workspace on each render,
  // which is how a changed width reaches the panel.
  sidebar_->setFixedWidth(static_cast<int>(ws_.sidebar_width()));
  // Stays hidden until render_side_panels finds an active connection and the manager out of the
  // way.
  sidebar_->hide();
  row->addWidget(sidebar_);
  // The handle straddles the sidebar's right edge.
  sidebar_edge_ = new QWidget(&ws_);
  sidebar_edge_->setObjectName("sidebar-drag");
  sidebar_edge_->setFixedWidth(4);
  sidebar_edge_->setCursor(Qt::SizeHorCursor);
  // The handle is a plain widget without behaviour of its own. The filter shows its mouse events
  // to the workspace first, which owns the sidebar's width.
  sidebar_edge_->installEventFilter(&ws_);
  row->addWidget(sidebar_edge_);

  welcome::Welcome* manager = ws_.make_welcome();
  QObject::connect(manager, &welcome::Welcome::connect_requested, this,
                   [this](const welcome::ConnectRequest& r) { ws_.connect(r.config, r.password); });
  manager->installEventFilter(&ws_);
  // The manager and the tab column both have stretch 1 in this row, but render_strips shows just
  // one of them, so the one shown gets the free width.
  row->addWidget(manager, 1);

  // The tab column is made with the first connection that shows it.
  main_row_ = row;

  inspector_ = new QWidget(&ws_);
  inspector_->setObjectName("inspector");
  inspector_->setFixedWidth(300);
  ws_.row_panel().build(inspector_);
  row->addWidget(inspector_);
}

// Makes the parts that are needed even without a connection: the "Not connected" text on the left
// and the memory figure on the right. build_status_parts later inserts the rest around them, using
// not_connected and memory_divider as anchors, so both must stay direct items of this layout.
QWidget* Frame::build_status_bar() {
  FrameParts& f = *frame_;
  f.status = new Painted(
      "status-bar",
      [parts = frame_.get()](QPainter& p, QWidget* w) {
        // Reads the production flag through `parts` at paint time, so render_status_bar need only
        // change the flag and call update().
        p.fillRect(w->rect(), parts->status_qcolor(PaletteToken::BgPanel));
        p.fillRect(QRect(0, 0, w->width(), 1), parts->status_qcolor(PaletteToken::Border));
      },
      &ws_);
  f.status->setFixedHeight(24);
  auto* sb = flex_row(f.status, 10);
  // The 1 px at the top keeps the contents off the line painted there.
  sb->setContentsMargins(10, 1, 10, 0);
  f.not_connected = status_text(f, "status-not-connected", f.status, PaletteToken::Text);
  f.not_connected->setText("Not connected");
  sb->addWidget(f.not_connected);
  // Splits the bar: items before the stretch keep left, items after it keep right.
  sb->addStretch(1);
  f.memory_divider =
      app_render::status_bar_segment(f.status_color(PaletteToken::BorderStrong), f.status);
  sb->addWidget(f.memory_divider);
  auto* mem = status_group(f.status, "status-memory", 5);
  mem->layout()->addWidget(new app_render::IconBit("icons/memory-stick.svg", 11,
                                                   f.status_color(PaletteToken::TextDim), mem));
  f.memory = status_text(f, "status-memory-text", mem, PaletteToken::TextMuted);
  mem->layout()->addWidget(f.memory);
  sb->addWidget(mem);
  // The figure moves without anything else in the bar changing.
  auto* memory_tick = new QTimer(this);
  memory_tick->setInterval(500);
  connect(memory_tick, &QTimer::timeout, this, [this] {
    // Skips the sum over the open tabs while the bar or one of its ancestors is hidden.
    if (frame_->status->isVisible()) render_memory_figure();
  });
  memory_tick->start();
  return f.status;
}

// Called from render_strips whenever the column should show, so it must do nothing the second
// time; body_ tells whether it has run. It needs main_row_ and inspector_ from build_main_row.
void Frame::build_body() {
  if (body_ != nullptr || !frame_) return;
  FrameParts& f = *frame_;
  // The tab column: the strip over the tab area.
  body_ = new QWidget(&ws_);
  body_->installEventFilter(&ws_);
  body_->setObjectName("workspace-body");
  main_column_ = body_;
  auto* tabs = new QVBoxLayout(body_);
  tabs->setContentsMargins(0, 0, 0, 0);
  tabs->setSpacing(0);
  tab_strip_ = new Painted(
      "tabstrip",
      [](QPainter& p, QWidget* w) {
        p.fillRect(w->rect(), token(PaletteToken::BgPanel));
        p.fillRect(QRect(0, w->height() - 1, w->width(), 1), token(PaletteToken::Border));
      },
      body_);
  tab_strip_->setFixedHeight(34);
  auto* strip = new QHBoxLayout(tab_strip_);
  // Leaves the strip's lowest pixel free for the border line painted above.
  strip->setContentsMargins(0, 0, 0, 1);
  // Tabs shrink to a readable least width, then the row scrolls.
  tab_row_ = new app_render::ScrollRow("tabstrip-scroll", "tabstrip-row", 0, 0, tab_strip_);
  // The scroll row is made with no padding or spacing, so the plus gets its 4 px on either side
  // from a wrapper, and the wrapper is what goes into the row.
  auto* plus_wrap = new QWidget(tab_row_->content());
  auto* plus_row = flex_row(plus_wrap, 0);
  plus_row->setContentsMargins(4, 0, 4, 0);
  f.tab_plus = widgets::icon_button("tab-plus", "icons/plus.svg", plus_wrap);
  kit::set_tooltip(f.tab_plus, "New query  " + label("cmd-t"));
  QObject::connect(static_cast<QAbstractButton*>(f.tab_plus), &QAbstractButton::clicked, this,
                   [this] { ws_.open_query_tab(""); });
  plus_row->addWidget(f.tab_plus);
  // As in the connection row, the chips are inserted in front of it and the plus stays last.
  tab_row_->insert(0, plus_wrap);
  strip->addWidget(tab_row_);
  tabs->addWidget(tab_strip_);
  f.tab_area = new QWidget(body_);
  f.tab_area->setObjectName("tab-area");
  auto* area = new QVBoxLayout(f.tab_area);
  area->setContentsMargins(0, 0, 0, 0);
  stack_ = new QStackedWidget(f.tab_area);
  stack_->setObjectName("tab-stack");
  area->addWidget(stack_, 1);
  f.empty_hint = new app_render::TextBit("tab-empty", 12.5, tok(PaletteToken::TextDim), f.tab_area);
  f.empty_hint->setText(label("cmd-t") + " new query");
  f.empty_hint->setAlignment(Qt::AlignCenter);
  // Shares the area with the stack. render_tab_strip shows at most one of the two, so neither
  // takes room from the other.
  area->addWidget(f.empty_hint, 1, Qt::AlignCenter);
  tabs->addWidget(f.tab_area, 1);
  // Finds the place by the inspector instead of by a number. As build leaves the row it holds rail
  // 0, sidebar 1, handle 2, manager 3 and inspector 4, so the column goes in at 4 and the
  // inspector moves to 5.
  main_row_->insertWidget(main_row_->indexOf(inspector_), body_, 1);
  // render_strips decides on the next line whether it shows, once its caller's test has passed.
  body_->hide();
}

QWidget* Frame::app_menu_holder() const { return frame_ ? frame_->menu_holder : nullptr; }

void Frame::set_app_menu_bar(QWidget* bar) {
  if (!frame_ || bar == nullptr) return;
  // Changing the parent hides a widget in Qt, so it is skipped for a bar that is already in the
  // holder.
  if (bar->parentWidget() != frame_->menu_holder) bar->setParent(frame_->menu_holder);
  frame_->menu_holder->layout()->addWidget(bar);
  frame_->menu_holder->show();
}

// Brings the caption, the rail, the tab strip and the status bar in line with the workspace, and
// may be called at any time: before build it returns at once. It makes the tab column on the way,
// so the parts that depend on it come after that step.
void Frame::render_strips() {
  if (!frame_) return;
  FrameParts& f = *frame_;
  // The tab column needs an active connection and the manager closed. In the other cases the
  // manager fills the space.
  const bool show_body = !ws_.show_welcome() && ws_.has_active_connection();
  kit::set_shown(ws_.welcome(), !show_body);
  if (show_body) build_body();
  if (body_ != nullptr) body_->setVisible(show_body);

  // The connection tabs.
  while (f.conn_chips.size() > ws_.connections().size()) {
    // Chips are taken off the end whichever connection was closed, because they are restyled by
    // index below. With A, B and C open and A closed, the third chip goes and the first two become
    // B and C.
    delete f.conn_chips.back();
    f.conn_chips.pop_back();
  }
  while (f.conn_chips.size() < ws_.connections().size()) {
    const size_t i = f.conn_chips.size();
    auto* chip = new app_render::ConnectionChip(i, conn_row_->content());
    QObject::connect(chip, &app_render::ConnectionChip::selected, this, [this](size_t n) {
      // The chip reports the index it was made with, while the list may have become shorter since,
      // so it is checked before use.
      if (n >= ws_.connections().size()) return;
      ws_.set_active(n);
      ws_.set_show_welcome(false);
      // The inspector must let go of the previous connection's grid before the render below fills
      // it again.
      ws_.row_panel().forget_grid();
      ws_.sync_server_tabs_active();
      ws_.render();
    });
    QObject::connect(chip, &app_render::ConnectionChip::close_requested, this,
                     [this](size_t n) { ws_.disconnect(n); });
    conn_row_->insert(static_cast<int>(i), chip);
    f.conn_chips.push_back(chip);
  }
  QWidget* active_chip = nullptr;
  for (size_t i = 0; i < ws_.connections().size(); ++i) {
    const core::ConnectionConfig& cfg = ws_.connections()[i].config;
    app_render::ConnectionChip::Look look;
    look.name = QString::fromStdString(cfg.name);
    look.dot = theme::to_qcolor(theme::parse_hex_color(cfg.color));
    look.driver = static_cast<int>(cfg.driver);
    look.env_label = QString::fromStdString(app_render::environment_label(cfg.environment));
    const PaletteToken env =
        cfg.environment == core::Environment::Development ? PaletteToken::EnvDevelopment
        : cfg.environment == core::Environment::Staging   ? PaletteToken::EnvStaging
                                                          : PaletteToken::EnvProduction;
    look.env_color = tok(env);
    look.production = cfg.environment == core::Environment::Production;
    look.read_only = cfg.read_only;
    // While the manager is shown no connection counts as active, so active_chip stays null and the
    // row has no current item.
    look.active = !ws_.show_welcome() && ws_.active() && *ws_.active() == i;
    if (look.active) active_chip = f.conn_chips[i];
    f.conn_chips[i]->set_look(std::move(look));
  }
  conn_row_->set_current(active_chip);
  // Comes after the looks are set, since names and badges change how wide the chips are.
  conn_row_->relayout();
  // Both halves are hidden while the manager is shown, as there is no inspector to toggle then.
  f.hide_inspector->setVisible(show_body && ws_.show_inspector());
  f.show_inspector->setVisible(show_body && !ws_.show_inspector());
  f.theme_sun->setVisible(theme::ui_global().is_dark);
  f.theme_moon->setVisible(!theme::ui_global().is_dark);

  render_rail();
  // The strip's widgets exist only after build_body, which a run that never opens a connection
  // does not reach.
  if (body_ != nullptr) render_tab_strip();
  render_status_bar();
}

void Frame::render_rail() {
  FrameParts& f = *frame_;
  const OpenConnection* c = ws_.active_connection();
  // active_tab may lie past the end, for example 0 with no tabs open, so it is checked against the
  // size before it is used as an index.
  const TabEntry* t =
      c != nullptr && c->active_tab < c->tabs.size() ? &c->tabs[c->active_tab] : nullptr;
  const view_api::TabView* shown = t != nullptr ? t->tab_view() : nullptr;
  auto active_kind = [shown](view_api::RailSlot k) {
    return shown != nullptr && shown->rail_slot() == k;
  };
  // This button appears only when there is a sidebar to bring back: a connection is open and the
  // sidebar is switched off.
  f.rail_buttons["rail-open-sidebar"]->setVisible(c != nullptr && !ws_.show_sidebar());
  f.rail_buttons["rail-explorer"]->set_active(ws_.show_sidebar() && c != nullptr);
  f.rail_buttons["rail-diagram"]->set_active(active_kind(view_api::RailSlot::Diagram));
  f.rail_buttons["rail-backup"]->set_active(active_kind(view_api::RailSlot::Backup));
  const QString backup_tip = c != nullptr && !core::dialect(c->config.driver).backs_up
                                 ? "Backups & Restore: MySQL only for now"
                                 : "Backups & Restore";
  // The tip depends on the active connection's driver, so tooltip and accessible name are set
  // together on each render; otherwise a screen reader would keep the text of the previous
  // connection.
  f.rail_buttons["rail-backup"]->setToolTip(backup_tip);
  f.rail_buttons["rail-backup"]->setAccessibleName(backup_tip);
  f.rail_buttons["rail-server"]->set_active(active_kind(view_api::RailSlot::Server));
  f.rail_buttons["rail-hud"]->set_active(ws_.show_perf_hud());
}

void Frame::render_tab_strip() {
  FrameParts& f = *frame_;
  OpenConnection* c = ws_.active_connection();
  // Zero without a connection, which lets the loops below remove the chips left from the last one.
  const size_t n = c != nullptr ? c->tabs.size() : 0;
  // Going from a connection with five tabs to one with two deletes the last three chips; the first
  // two are restyled further down.
  while (f.tab_chips.size() > n) {
    delete f.tab_chips.back();
    f.tab_chips.pop_back();
  }
  while (f.tab_chips.size() < n) {
    const size_t i = f.tab_chips.size();
    auto* chip = new app_render::TabChip(i, tab_row_->content());
    // select_tab counts from one and close_tab from zero: the first chip sends k = 0, which
    // becomes select_tab(1) but close_tab(0).
    QObject::connect(chip, &app_render::TabChip::selected, this,
                     [this](size_t k) { ws_.select_tab(k + 1); });
    QObject::connect(chip, &app_render::TabChip::close_requested, this,
                     [this](size_t k) { ws_.close_tab(k); });
    QObject::connect(chip, &app_render::TabChip::rename_requested, this, [this](size_t k) {
      // Looked up at the click and not captured, because the chip outlives the connection it was
      // made under and may by now stand for a tab of another.
      OpenConnection* cc = ws_.active_connection();
      if (cc == nullptr || k >= cc->tabs.size()) return;
      const view_api::TabView* tab = cc->tabs[k].tab_view();
      if (tab == nullptr || !tab->renamable()) return;
      ModalRequest r;
      r.kind = ModalKind::RenameTab;
      // The request names the tab by its view, not by k, so tabs opened or closed while the dialog
      // is up do not shift it to a neighbour.
      r.view = cc->tabs[k].view;
      ws_.open_modal(std::move(r));
    });
    tab_row_->insert(static_cast<int>(i), chip);
    f.tab_chips.push_back(chip);
  }
  for (size_t i = 0; i < n; ++i) render_tab_chip(*c, i);
  // Must follow the loops above, which guarantee a chip for each index below n.
  tab_row_->set_current(c != nullptr && c->active_tab < n ? f.tab_chips[c->active_tab] : nullptr);
  tab_row_->relayout();
  // True only when the active index is in range and that tab still has a view; a connection with
  // no tabs gets the hint instead.
  const bool has_tab =
      c != nullptr && c->active_tab < c->tabs.size() && c->tabs[c->active_tab].view;
  stack_->setVisible(has_tab);
  f.empty_hint->setVisible(c != nullptr && !has_tab);
  // The view has to be a page of the stack already: setCurrentWidget does not add it.
  if (has_tab) stack_->setCurrentWidget(c->tabs[c->active_tab].view);
}

void Frame::render_tab_chip(const OpenConnection& c, size_t i) {
  FrameParts& f = *frame_;
  // Checks both lists, so a call made before render_tab_strip has evened them out does nothing for
  // the tab that lacks a chip.
  if (i >= f.tab_chips.size() || i >= c.tabs.size()) return;
  const TabEntry& t = c.tabs[i];
  app_render::TabChip::Look look;
  look.active = i == c.active_tab;
  // A tab without a view keeps the default look, apart from whether it is active.
  if (const view_api::TabView* tab = t.tab_view()) {
    const view_api::TabLook l = tab->look();
    look.title = l.title;
    look.icon = l.icon;
    look.tint = tok(l.tint);
    look.busy = l.busy;
    // Staged grid edits mark a tab: closing it would lose them.
    look.unsaved = tab->staged_change_count() > 0;
  }
  // A new title changes the tab's width, and so the row's.
  const bool retitled = f.tab_chips[i]->look().title != look.title;
  // The titles had to be compared before this line: set_look replaces the old one, and `look` may
  // not be read once it has been moved from.
  f.tab_chips[i]->set_look(std::move(look));
  if (retitled) tab_row_->relayout();
}

// Runs once, from render_status_bar, the first time there is a connection or a changed text size
// to show. The parts are created hidden and empty; that method fills them in directly afterwards.
void Frame::build_status_parts() {
  FrameParts& f = *frame_;
  auto* sb = static_cast<QBoxLayout*>(f.status->layout());
  // In the order of the bar: the production marker, "Not connected" (made
  // with the bar), the connection, its database, the selection; after the
  // stretch the activity and the zoom, then the memory figure's divider.
  f.prod_marker = status_group(f.status, "status-production", 5);
  f.prod_marker->layout()->addWidget(new app_render::IconBit(
      "icons/triangle-alert.svg", 11, f.status_color(PaletteToken::Text), f.prod_marker));
  auto* prod_text = status_text(f, "status-production-text", f.prod_marker, PaletteToken::Text);
  prod_text->set_weight(700);
  prod_text->setText("PRODUCTION");
  f.prod_marker->layout()->addWidget(prod_text);
  sb->insertWidget(sb->indexOf(f.not_connected), f.prod_marker);
  // Looked up after the marker went in, because that moved "Not connected" from 0 to 1. `at` is
  // then 2, and the connection, its divider, the database, the selection's divider and the
  // selection take 2 to 6, with the stretch at 7.
  int at = sb->indexOf(f.not_connected) + 1;
  auto* conn = status_group(f.status, "status-connection", 6);
  // The colour is a placeholder; render_status_bar sets the connection's own before the group is
  // shown.
  f.conn_dot = new app_render::DotBit(
      7, [] { return QColor(); }, conn);
  conn->layout()->addWidget(f.conn_dot);
  // The group itself is not kept in FrameParts. render_status_bar reaches it as this text's
  // parent, so the text must stay its direct child.
  f.conn_name = status_text(f, "status-connection-name", conn, PaletteToken::Text);
  conn->layout()->addWidget(f.conn_name);
  sb->insertWidget(at++, conn);
  f.conn_divider =
      app_render::status_bar_segment(f.status_color(PaletteToken::BorderStrong), f.status);
  sb->insertWidget(at++, f.conn_divider);
  f.db_group = status_group(f.status, "status-database", 5);
  f.db_group->layout()->addWidget(new app_render::IconBit(
      "icons/database.svg", 11, f.status_color(PaletteToken::TextDim), f.db_group));
  f.db_name = status_text(f, "status-database-name", f.db_group, PaletteToken::TextMuted);
  f.db_group->layout()->addWidget(f.db_name);
  sb->insertWidget(at++, f.db_group);
  f.sel_divider =
      app_render::status_bar_segment(f.status_color(PaletteToken::BorderStrong), f.status);
  sb->insertWidget(at++, f.sel_divider);
  f.selection = status_text(f, "status-selection", f.status, PaletteToken::Text);
  sb->insertWidget(at++, f.selection);

  // Counted afresh for the right half: after the insertions above the divider is at 8, so
  // activity, zoom divider and zoom take 8, 9 and 10 and the memory divider ends up at 11.
  at = sb->indexOf(f.memory_divider);
  f.activity = status_group(f.status, "status-activity", 6);
  f.activity->layout()->addWidget(
      new app_render::Spinner(12, f.status_color(PaletteToken::Accent), f.activity));
  f.activity_text = status_text(f, "status-activity-text", f.activity, PaletteToken::TextMuted);
  f.activity->layout()->addWidget(f.activity_text);
  sb->insertWidget(at++, f.activity);
  f.zoom_divider =
      app_render::status_bar_segment(f.status_color(PaletteToken::BorderStrong), f.status);
  sb->insertWidget(at++, f.zoom_divider);
  f.zoom = new ZoomIndicator(
      frame_.get(), [this] { ws_.run_palette_command(PaletteCommand::ZoomReset); }, f.status);
  auto* zr = flex_row(f.zoom, 4);
  FrameParts* parts = frame_.get();
  zr->addWidget(new app_render::IconBit("icons/a-large-small.svg", 11,
                                        f.status_color(PaletteToken::TextDim), f.zoom));
  // Built directly instead of through status_text, because its colour depends on zoom_hovered as
  // well as on the production flag.
  f.zoom_text = new app_render::TextBit(
      "status-zoom-text", kStatusTextPx,
      [parts] {
        return parts->status_qcolor(parts->zoom_hovered ? PaletteToken::Text
                                                        : PaletteToken::TextMuted);
      },
      f.zoom);
  zr->addWidget(f.zoom_text);
  sb->insertWidget(at++, f.zoom);
  // Hidden until render_status_bar shows what it needs.
  for (QWidget* w : {f.prod_marker, conn, f.conn_divider, f.db_group, f.sel_divider,
                     static_cast<QWidget*>(f.selection), f.activity, f.zoom_divider, f.zoom}) {
    // Without this the bar would show empty groups and stray dividers for whatever the current
    // state does not use.
    w->hide();
  }
}

void Frame::render_status_bar() {
  FrameParts& f = *frame_;
  const theme::Ui& ui = theme::ui_global();
  OpenConnection* c = ws_.active_connection();
  const bool production =
      !ws_.show_welcome() && c != nullptr && c->config.environment == core::Environment::Production;
  // Has to be set before the repaints at the end, since the colour closures of the bar read it.
  f.production = production;
  f.status->setProperty("production", production);
  f.not_connected->setVisible(c == nullptr);
  // A tolerance, because zoom is a float: 1.1 counts as zoomed, 1.005 does not.
  const bool zoomed = std::fabs(ui.zoom - 1.0f) > 0.01f;
  if (f.conn_name == nullptr && (c != nullptr || zoomed)) build_status_parts();
  // Still nothing but the first parts: no connection has been shown and the text size is normal.
  // The fields used further down are null here, so this path must return.
  if (f.conn_name == nullptr) {
    render_memory_figure();
    for (auto* w : f.status->findChildren<QWidget*>()) w->updateGeometry();
    f.status->update();
    for (auto* w : f.status->findChildren<QWidget*>()) w->update();
    return;
  }
  f.prod_marker->setVisible(production);
  // The parent is the group that holds the dot, the driver icon and the name, so they show and
  // hide together.
  f.conn_name->parentWidget()->setVisible(c != nullptr);
  f.conn_divider->setVisible(c != nullptr);
  f.db_group->setVisible(c != nullptr);
  std::string selection;
  if (c != nullptr) {
    f.conn_dot->setVisible(!production);
    const QColor dot = theme::to_qcolor(theme::parse_hex_color(c->config.color));
    // Captures the colour by value, so painting does not depend on the connection still being
    // open.
    f.conn_dot->set_color([dot] { return dot; });
    const int kind = production ? -2 : static_cast<int>(c->config.driver);
    // The icon is remade only when the kind changes. Moving between two ordinary connections of
    // one driver keeps it; moving to a production connection gives -2, deletes it and leaves none.
    if (kind != f.conn_driver_kind) {
      delete f.conn_driver;
      f.conn_driver = nullptr;
      if (!production) {
        f.conn_driver = widgets::driver_icon(c->config.driver, 12, f.conn_name->parentWidget());
        // Position 1 lies between the dot at 0 and the name. The cast holds because status_group
        // gives the group a QHBoxLayout.
        static_cast<QHBoxLayout*>(f.conn_name->parentWidget()->layout())
            ->insertWidget(1, f.conn_driver);
      }
      f.conn_driver_kind = kind;
    }
    f.conn_name->setText(QString::fromStdString(c->config.name));
    // Starts with the connection's database; a tab that reports one of its own overrides it, so
    // the bar names the database the shown tab works on.
    std::string database = c->database;
    const TabEntry* t = c->active_tab < c->tabs.size() ? &c->tabs[c->active_tab] : nullptr;
    const view_api::TabView* tab = t != nullptr ? t->tab_view() : nullptr;
    if (tab != nullptr) {
      if (auto db = tab->tab_database()) database = std::move(*db);
      // Tabs without a grid leave `selection` empty, and an empty text hides both the selection
      // and its divider below.
      if (grid::DataGrid* g = ws_.active_grid_of_tab(*t)) {
        if (const auto& stats = g->selection_stats()) {
          selection = app_render::selection_summary_text(*stats);
        }
      }
    }
    f.db_name->setText(database.empty() ? QString("—") : QString::fromStdString(database));
    // What the active tab is busy with.
    const std::string activity = tab != nullptr ? tab->activity() : std::string();
    f.activity_text->setText(QString::fromStdString(activity));
    f.activity->setVisible(!activity.empty());
  } else {
    f.activity->setVisible(false);
  }
  f.selection->setText(QString::fromStdString(selection));
  f.sel_divider->setVisible(!selection.empty());
  f.selection->setVisible(!selection.empty());
  f.zoom_divider->setVisible(zoomed);
  f.zoom->setVisible(zoomed);
  f.zoom_text->setText(QString("%1%").arg(app_render::zoom_percent(ui.zoom)));
  render_memory_figure();
  // The colours come from closures, so Qt cannot tell that they changed, and the texts may have
  // new widths. Each child is therefore measured again and repainted, not just the ones that were
  // set.
  for (auto* w : f.status->findChildren<QWidget*>()) w->updateGeometry();
  f.status->update();
  for (auto* w : f.status->findChildren<QWidget*>()) w->update();
}

// Adds up what the tabs of all open connections hold, not just those of the active one, and shows
// it with the process's own figure from status_rss_. Both the timer and render_status_bar call it.
void Frame::render_memory_figure() {
  uint64_t held = 0;
  for (const OpenConnection& oc : ws_.connections()) {
    for (const TabEntry& t : oc.tabs) {
      if (const view_api::TabView* tab = t.tab_view()) held += tab->held_bytes();
    }
  }
  const QString text = QString::fromStdString(
      app_render::memory_figure_text(held, status_rss_.bytes(std::chrono::steady_clock::now())));
  // The timer comes by twice a second, and mostly identical text would otherwise cause a new
  // layout and repaint each time.
  if (frame_->memory->text() == text) return;
  frame_->memory->setText(text);
  frame_->memory->updateGeometry();
  frame_->memory->update();
}

void Frame::render_zoom_notice() {
  if (!ws_.zoom_toast_at()) {
    if (zoom_toast_ != nullptr) zoom_toast_->hide();
    return;
  }
  // Made when first shown: most runs never zoom.
  if (zoom_toast_ == nullptr) zoom_toast_ = new app_render::ZoomNotice(&ws_);
  auto* notice = static_cast<app_render::ZoomNotice*>(zoom_toast_);
  // Comes before the move, which works out the position from the notice's current width and
  // height.
  notice->set_percent(app_render::zoom_percent(theme::ui_global().zoom));
  // Centred, 64 px above the window's bottom edge.
  notice->move((ws_.width() - notice->width()) / 2, ws_.height() - 64 - notice->height() + 12);
  notice->show();
  // Puts it above its siblings, including the tab column, which may have been made after it.
  notice->raise();
}

void Frame::render_side_panels() {
  if (sidebar_ == nullptr) return;
  // Its content is made before it first shows, with the first connection.
  if (ws_.has_active_connection()) ws_.sidebar_view().build(sidebar_);
  // The user's settings for the sidebar and the inspector are left alone while the manager is
  // open; they are only combined with this, so the panels return as they were.
  const bool shown = !ws_.show_welcome() && ws_.has_active_connection();
  sidebar_->setVisible(ws_.show_sidebar() && shown);
  sidebar_edge_->setVisible(ws_.show_sidebar() && shown);
  sidebar_->setFixedWidth(static_cast<int>(ws_.sidebar_width()));
  inspector_->setVisible(ws_.show_inspector() && shown);
  // Without a connection the panels are hidden and the sidebar may have no content yet, so there
  // is nothing to render. With one they are rendered even behind the manager and are up to date
  // when it closes.
  if (!ws_.has_active_connection()) return;
  ws_.sidebar_view().render();
  ws_.row_panel().render();
}

}  // namespace quarn::app
