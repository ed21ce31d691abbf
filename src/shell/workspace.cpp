/*
 * Runs the window's main widget and the program's start. Handlers for keys, menus and the palette
 * change a flag or the active connection and then call render(), which brings the menus, title,
 * strips, side panels and overlays in line with that state. eventFilter() sees the events of
 * watched widgets first and keeps the palette's keys, the double click that renames a tab and the
 * drag of the sidebar's edge. run_app() sets up the kit, the theme and the key bindings before it
 * makes the window.
 */
#include "src/shell/workspace.h"

#include <QDesktopServices>
#include <QFileSystemWatcher>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QUrl>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "core/json.h"
#include "core/store.h"
#include "core/url.h"
#include "src/backup/scheduler.h"
#include "src/kit/editor.h"
#include "src/kit/icons.h"
#include "src/kit/overlay.h"
#include "src/kit/theme.h"
#include "src/saved/library_panel.h"
#include "src/shell/frame_widgets.h"
#include "src/shell/main_window.h"
#include "src/shell/menus.h"
#include "src/theme/apply.h"
#include "src/theme/desktop_scheme.h"
#include "src/theme/fonts.h"
#include "src/theme/kit_map.h"
#include "src/theme/tokens.h"
#include "src/theme/ui.h"
#include "src/theme/ui_file.h"
#include "src/view_api/keys.h"
#include "src/view_api/open_tabs.h"
#include "src/welcome/welcome.h"

namespace quarn::app {

using quarn::Action;
using theme::PaletteToken;

Workspace::Workspace(QWidget* parent)
    : QWidget(parent), created_at_(std::chrono::steady_clock::now()) {
  setObjectName("workspace");
  // The parts first: whatever is built next may already ask them.
  modal_host_ = new ModalHost(*this);
  palette_host_ = new PaletteHost(*this);
  row_panel_ = new RowPanelHost(*this);
  dev_hooks_ = new DevHooks(*this);
  perf_host_ = new PerfHost(*this);
  sidebar_view_ = new Sidebar(*this);
  frame_view_ = new Frame(*this);
  const char* inspector = std::getenv("QUARN_DEV_INSPECTOR");
  // The two switches have opposite defaults: the inspector shows unless the variable is exactly
  // "0", the HUD only when it is exactly "1".
  show_inspector_ = !(inspector != nullptr && std::string_view(inspector) == "0");
  const char* hud = std::getenv("QUARN_DEV_HUD");
  show_perf_hud_ = hud != nullptr && std::string_view(hud) == "1";
  setFocusPolicy(Qt::StrongFocus);
  setAutoFillBackground(false);
  // Its paint fills the whole of it: the window's own background under it
  // would be painted for nothing.
  setAttribute(Qt::WA_OpaquePaintEvent);
  keys::set_key_context(this, keys::kWorkspace);
  // The library panel opens saved queries in new tabs of this window.
  QPointer<Workspace> weak_self(this);
  // The callback is stored outside this object and can outlast it, so it holds a weak pointer and
  // does nothing once the workspace is gone. The notice below works the same way.
  saved::set_current_workspace(
      [weak_self](const std::string& sql, const std::optional<std::string>& id, bool run) {
        if (weak_self) weak_self->open_saved_query_in_new_tab(sql, id, run);
      });
  saved::set_open_tabs_notice([weak_self](const std::string& text) {
    if (weak_self) kit::show_toast(weak_self->window(), QString::fromStdString(text), 8000);
  });
  // Loaded before its users: the connection manager, the backup scheduler and the folder watch
  // below all take `store_`.
  store_ = core::load_connection_store();
  build_chrome();
  // The frame shows the state it starts in.
  render_strips();
  render_side_panels();
  install_listeners();
  new FrameWatcher(this, parent != nullptr ? parent->window() : this);
  // Before the window makes its menu bar: only the menus' contents.
  if (menus::menu_state()) menus::build_app_menu_bar();
  // Present with any value, even empty, it keeps the scheduler off.
  if (std::getenv("QUARN_NO_SCHEDULER") == nullptr) {
    backup::start_backup_scheduler(store_, parent != nullptr ? parent->window() : this);
  }
  render_perf_overlay();
  // The connection manager saves into the store's folder: an open
  // connection follows the save at once.
  auto* saves = new QFileSystemWatcher(this);
  saves->addPath(QString::fromStdString(store_->path().parent_path().string()));
  QObject::connect(saves, &QFileSystemWatcher::directoryChanged, this, [this] {
    // The signal names the folder, not the file, so it also comes for changes that don't matter
    // here. The window is redrawn only when follow_saved_settings() returns true.
    if (follow_saved_settings()) render();
  });
  dev_hooks_->start();
}

// Runs are stopped in the destructor's body, while the members and the child widgets still exist.
Workspace::~Workspace() { stop_every_run(); }

// Made on the first request and hidden; later calls return the same editor, which the workspace
// owns as its parent.
kit::CodeEditor* Workspace::value_editor() {
  if (value_editor_ == nullptr) {
    value_editor_ = new kit::CodeEditor("value-editor", this);
    value_editor_->set_sql(true);
    value_editor_->hide();
  }
  return value_editor_;
}

welcome::Welcome* Workspace::make_welcome() {
  // One instance for the life of the workspace. The ShowConnections and NewConnection handlers use
  // `welcome_` without a null check, so it has to be made before either can run.
  if (welcome_ == nullptr) welcome_ = new welcome::Welcome(store_, this);
  return welcome_;
}

Workspace* workspace_new(QWidget* parent) { return new Workspace(parent); }

void Workspace::install_listeners() {
  for (size_t n = 1; n <= 8; ++n) {
    // Relies on SelectTab1 to SelectTab8 being consecutive in the enum: n = 3 gives SelectTab1 +
    // 2. An action inserted between them would shift the keys.
    const auto a = static_cast<Action>(static_cast<size_t>(Action::SelectTab1) + n - 1);
    keys::on_action(this, a, [this, n] { select_tab(n); });
  }
  // The ninth selects the last tab, however many there are.
  keys::on_action(this, Action::SelectTab9, [this] {
    const OpenConnection* c = active_connection();
    // With no connection or no tabs this passes 0, which select_tab() takes as no tab.
    select_tab(c != nullptr && !c->tabs.empty() ? c->tabs.size() : 0);
  });
  keys::on_action(this, Action::NewQuery, [this] { open_query_tab(""); });
  keys::on_action(this, Action::CloseTab, [this] {
    if (OpenConnection* c = active_connection()) close_tab(c->active_tab);
  });
  keys::on_action(this, Action::ToggleSidebar, [this] { toggle_sidebar(); });
  keys::on_action(this, Action::ToggleInspector, [this] {
    show_inspector_ = !show_inspector_;
    render();
  });
  keys::on_action(this, Action::TogglePerfHud, [this] { toggle_perf_hud(); });
  keys::on_action(this, Action::OpenPalette, [this] { open_command_palette(PaletteMode::Search); });
  keys::on_action(this, Action::OpenTable, [this] { open_command_palette(PaletteMode::Tables); });
  keys::on_action(this, Action::SwitchDatabase,
                  [this] { open_command_palette(PaletteMode::Databases); });
  keys::on_action(this, Action::OpenSettings, [this] { open_settings(); });
  keys::on_action(this, Action::Refresh, [this] { refresh_active_tab(); });
  keys::on_action(this, Action::About, [this] { open_about(); });
  // The zoom keys go through the palette's command, so they share its step and its timed notice.
  keys::on_action(this, Action::ZoomIn, [this] { run_palette_command(PaletteCommand::ZoomIn); });
  keys::on_action(this, Action::ZoomOut, [this] { run_palette_command(PaletteCommand::ZoomOut); });
  keys::on_action(this, Action::ZoomReset,
                  [this] { run_palette_command(PaletteCommand::ZoomReset); });
  keys::on_action(this, Action::ShowConnections, [this] {
    show_welcome_ = true;
    welcome_->render();
    render();
  });
  // With the focus outside the tab (its own listener comes first inside).
  keys::on_action(this, Action::CommitEdits, [this] {
    const TabEntry* t = active_tab_entry();
    // Both the entry and its view may be missing; then the key does nothing.
    if (view_api::TabView* tab = t != nullptr ? t->tab_view() : nullptr) tab->commit_staged();
  });
  keys::on_action(this, Action::NewConnection, [this] {
    show_welcome_ = true;
    render();
    welcome_->open_connection_form(std::nullopt);
  });
  keys::on_action(this, Action::Minimize, [this] { window()->showMinimized(); });
  keys::on_action(this, Action::WindowZoom, [this] {
    QWidget* w = window();
    if (w->isMaximized()) {
      w->showNormal();
    } else {
      w->showMaximized();
    }
  });
  keys::on_action(this, Action::OpenWebsite,
                  [] { QDesktopServices::openUrl(QUrl(QString::fromUtf8(menus::kWebsite))); });
}

void Workspace::toggle_sidebar() {
  show_sidebar_ = !show_sidebar_;
  render();
}

void Workspace::toggle_perf_hud() {
  show_perf_hud_ = !show_perf_hud_;
  // The task is started only when the HUD is switched on, not when it is switched off.
  if (show_perf_hud_) spawn_workspace_task();
  render();
}

void Workspace::open_settings() {
  ModalRequest r;
  r.kind = ModalKind::Settings;
  open_modal(std::move(r));
}

void Workspace::select_tab(size_t n) {
  row_panel_->forget_grid();
  OpenConnection* c = active_connection();
  // `n` counts from 1. With three tabs, 3 selects index 2, while 0 or 4 leaves the active tab
  // alone and only redraws. The row panel's grid is forgotten in either case.
  if (c != nullptr && n >= 1 && n <= c->tabs.size()) {
    c->active_tab = n - 1;
    sync_server_tabs_active();
    render();
    if (view_api::TabView* tab = c->tabs[n - 1].tab_view()) tab->take_focus();
    return;
  }
  sync_server_tabs_active();
  render();
}

void Workspace::sync_menus() {
  const menus::MenuState now{show_sidebar_, show_inspector_, show_perf_hud_,
                             has_active_connection()};
  // Does nothing until a menu state exists. Comparing with the last snapshot makes this cheap
  // enough to call from each render and paint; the menu bar is rebuilt only when one of the four
  // values differs.
  if (menus::menu_state() && *menus::menu_state() != now) {
    menus::menu_state() = now;
    menus::build_app_menu_bar();
  }
}

void Workspace::render() {
  // Saved settings are taken in first, since they can change the connection that the title and
  // panels below read.
  follow_saved_settings();
  sync_menus();
  // The title names the active connection, whichever it is now.
  const OpenConnection* c = active_connection();
  window()->setWindowTitle(c != nullptr ? QString::fromStdString("Quarn — " + c->config.name)
                                        : QString("Quarn"));
  // These two run before the strips and panels are drawn, so that what they change shows in the
  // same pass.
  follow_active_tab_database();
  follow_active_tab_object();
  render_strips();
  render_side_panels();
  render_zoom_notice();
  render_perf_overlay();
  // Only schedules a repaint; Qt merges several requests into one paint event.
  update();
}

void Workspace::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The layer's geometry is set by hand to cover the whole workspace, so it has to follow each
  // resize. It is null until first asked for.
  if (modal_layer_ != nullptr) modal_layer_->setGeometry(rect());
}

kit::ModalLayer* Workspace::modal_layer() const {
  if (modal_layer_ == nullptr) {
    // Made on first use even though the method is const; the cast is needed because the layer
    // takes a non-const parent. Its size is set at once, as resizeEvent() only covers later
    // changes.
    modal_layer_ = new kit::ModalLayer(const_cast<Workspace*>(this));
    modal_layer_->setGeometry(rect());
  }
  return modal_layer_;
}

// Tests the pointer instead of calling modal_layer(), so that asking doesn't create the layer.
bool Workspace::modal_open() const { return modal_layer_ != nullptr && modal_layer_->is_open(); }

void Workspace::paintEvent(QPaintEvent* event) {
  // Every render keeps the menus' snapshot current; only a change rebuilds,
  // and not while painting.
  QTimer::singleShot(0, this, [this] { sync_menus(); });
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const theme::Ui& ui = theme::ui_global();
  p.fillRect(rect(), ui.qcolor(PaletteToken::BgApp));
  // Until the connection manager fills it, the empty workspace shows the
  // product's mark.
  if (!show_welcome_ && has_active_connection()) return;
  const double mark = 44;
  const QPointF centre(width() / 2.0, height() / 2.0 - 24);
  // In an 800 by 600 workspace the centre is (400, 276), the tile spans 378 to 422 across and 254
  // to 298 down, and the name starts at 312. The area tested below is then 320 to 480 by 254 to
  // 336.
  QRectF tile(centre.x() - mark / 2, centre.y() - mark / 2, mark, mark);
  const QRectF name(0, tile.bottom() + 14, width(), 24);
  // Under the connection manager, which paints its whole area, the mark is
  // not painted: its name's font and its icon would be read for nothing. The
  // name is centred under the tile, so a band of its width is enough.
  const QRect mark_area =
      tile.united(QRectF(centre.x() - 80, name.top(), 160, name.height())).toAlignedRect();
  if (!event->region().intersects(mark_area)) return;
  if (welcome_ != nullptr && welcome_->isVisible() &&
      QRect(welcome_->mapTo(this, QPoint(0, 0)), welcome_->size()).contains(mark_area)) {
    return;
  }
  p.setPen(Qt::NoPen);
  p.setBrush(ui.qcolor(PaletteToken::BgPanel));
  p.drawRoundedRect(tile, 10, 10);
  p.setPen(QPen(ui.qcolor(PaletteToken::Border), 1));
  p.setBrush(Qt::NoBrush);
  // A 1 px pen is centred on its path, so the half pixel inset puts the stroke on whole pixels
  // inside the tile.
  p.drawRoundedRect(tile.adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
  kit::paint_icon(p, "icons/database.svg", ui.qcolor(PaletteToken::Accent),
                  tile.adjusted(11, 11, -11, -11));
  p.setPen(ui.qcolor(PaletteToken::TextMuted));
  p.setFont(kit::ui_font(15, 600));
  p.drawText(name, Qt::AlignHCenter | Qt::AlignTop, "Quarn");
}

bool Workspace::eventFilter(QObject* watched, QEvent* event) {
  // The palette's keys: they stop there and work with any modifiers.
  if (palette_state() && palette_state()->input.data() == static_cast<QObject*>(watched) &&
      event->type() == QEvent::KeyPress) {
    // Only Escape and the up and down arrows are kept from the input; other keys go on to it, so
    // typing still works.
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Escape) {
      close_palette();
      return true;
    }
    if (key == Qt::Key_Down || key == Qt::Key_Up) {
      move_palette_selection(key == Qt::Key_Down ? 1 : -1);
      return true;
    }
  }
  if (event->type() == QEvent::MouseButtonDblClick) {
    // The property holds the widget of the tab to rename. On a watched object without it `named`
    // is null, and the double click goes on as usual.
    auto* named = qobject_cast<QWidget*>(watched->property("rename-tab").value<QObject*>());
    if (const view_api::TabView* tab = view_api::tab_view_of(named);
        tab != nullptr && tab->renamable()) {
      ModalRequest r;
      r.kind = ModalKind::RenameTab;
      r.view = named;
      open_modal(std::move(r));
      return true;
    }
  }
  // Dragging the sidebar's edge.
  if (watched == frame_view_->sidebar_edge() &&
      (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseMove ||
       event->type() == QEvent::MouseButtonRelease)) {
    const auto* m = static_cast<QMouseEvent*>(event);
    if (event->type() == QEvent::MouseButtonPress) {
      // Keeps the pointer's x and the width at the press. Positions are global because the edge
      // moves along with the width, which would shift local ones.
      sidebar_drag_ = std::make_pair(static_cast<float>(m->globalPosition().x()), sidebar_width_);
      return true;
    }
    if (event->type() == QEvent::MouseMove && sidebar_drag_) {
      if (m->buttons() & Qt::LeftButton) {
        // Worked out from the press, not from the previous move, so rounding doesn't add up during
        // a long drag.
        sidebar_width_ = sidebar_width_after(sidebar_drag_->second, sidebar_drag_->first,
                                             static_cast<float>(m->globalPosition().x()));
        render_side_panels();
      } else {
        // A move without the left button means the release never arrived here, so the drag ends
        // instead of following the pointer.
        sidebar_drag_.reset();
      }
      return true;
    }
    if (event->type() == QEvent::MouseButtonRelease) {
      sidebar_drag_.reset();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

core::FrameClock& frame_clock() {
  // Created on the first call and shared by all callers; run_app() assigns a fresh clock to it at
  // the start.
  static core::FrameClock clock;
  return clock;
}

std::unique_ptr<MainWindow> run_app(std::chrono::steady_clock::time_point started_at) {
  set_program_started_at(started_at);
  kit::init_kit();
  std::string mono = theme::choose_mono_font();
  const auto dir = core::app_data_dir();
  const theme::UiSettings stored = theme::load_ui_settings(dir);
  const char* dev_theme = std::getenv("QUARN_DEV_THEME");
  theme::install_ui(
      theme::startup_ui(stored, dev_theme, theme::system_appearance_is_dark, std::move(mono)));
  theme::sync_component_theme();
  frame_clock() = core::FrameClock{};

  // Old bindings and actions are cleared first, so that setting up again doesn't leave them
  // registered twice.
  keys::clear_bindings();
  keys::clear_app_actions();
  keys::bind_keys();
  // These three are bound in the query tab's context, not for the whole workspace.
  keys::bind_written("shift-cmd-s", Action::SaveQuery, keys::kQueryTab);
  keys::bind_written("cmd-y", Action::ToggleLibrary, keys::kQueryTab);
  keys::bind_written("cmd-j", Action::ToggleAi, keys::kQueryTab);
  menus::register_app_actions();
  keys::install_key_dispatcher();
  saved::start_open_tabs_autosave();

  auto window = std::make_unique<MainWindow>();
  window->place_on_screen();
  window->show();
  window->activateWindow();
  window->raise();
  std::fputs(timing_line("[quarn] window opened after ", started_at).c_str(), stderr);
  // Flushed at once, so the timing line doesn't wait in a buffer.
  std::fflush(stderr);
  // The caller owns the window and has to keep the pointer for as long as the window should stay
  // open.
  return window;
}

// The flag toggles below don't redraw by themselves: each case breaks out to the render() at the
// end. A new case that returned early would leave the window showing the old state.
void Workspace::run_palette_command(PaletteCommand command, uint64_t argument) {
  switch (command) {
    case PaletteCommand::SelectTheme:
      // Takes 0 to 11; a larger argument changes no theme.
      if (argument <= 11) theme::select_theme(argument);
      break;
    case PaletteCommand::NewQuery:
      open_query_tab("");
      break;
    case PaletteCommand::SwitchDatabase:
      open_command_palette(PaletteMode::Databases);
      break;
    case PaletteCommand::ToggleTheme:
      theme::apply_theme_mode(theme::ui_global().is_dark ? 1 : 0, false);
      break;
    case PaletteCommand::ToggleInspector:
      show_inspector_ = !show_inspector_;
      break;
    case PaletteCommand::TogglePerfHud:
      show_perf_hud_ = !show_perf_hud_;
      if (show_perf_hud_) spawn_workspace_task();
      break;
    case PaletteCommand::ToggleSidebar:
      show_sidebar_ = !show_sidebar_;
      break;
    case PaletteCommand::RunBenchmark:
      if (has_active_connection()) {
        ModalRequest r;
        r.kind = ModalKind::BenchmarkForm;
        open_modal(std::move(r));
      }
      break;
    case PaletteCommand::Disconnect:
      // `active_` may be dereferenced only after this check.
      if (has_active_connection()) disconnect(*active_);
      break;
    case PaletteCommand::NewConnection:
      show_welcome_ = true;
      render();
      welcome_->open_connection_form(std::nullopt);
      break;
    case PaletteCommand::ServerTab:
      open_server_tab();
      break;
    case PaletteCommand::Diagram:
      // Without a connection the database name is passed as empty.
      open_erd_tab(has_active_connection() ? active_connection()->database : "", std::nullopt);
      break;
    case PaletteCommand::JoinBuilder:
      open_join_builder(std::nullopt, std::nullopt, std::nullopt);
      break;
    case PaletteCommand::Settings: {
      ModalRequest r;
      r.kind = ModalKind::Settings;
      open_modal(std::move(r));
      break;
    }
    case PaletteCommand::Refresh:
      refresh_active_tab();
      break;
    case PaletteCommand::ZoomIn:
    case PaletteCommand::ZoomOut:
    case PaletteCommand::ZoomReset: {
      const float zoom = theme::ui_global().zoom;
      theme::set_zoom(command == PaletteCommand::ZoomReset
                          ? 1.0f
                          : zoom_after(zoom, command == PaletteCommand::ZoomIn ? 1 : -1));
      const auto at = std::chrono::steady_clock::now();
      // The time also identifies this zoom step. After steps at 0 and 1000 ms, the first timer
      // fires at 1400, finds a newer time and leaves the notice up; the second clears it at 2400.
      zoom_toast_at_ = at;
      QPointer<Workspace> self = this;
      QTimer::singleShot(1400, this, [self, at] {
        if (!self || self->zoom_toast_at_ != at) return;
        self->zoom_toast_at_.reset();
        self->render();
      });
      break;
    }
  }
  render();
}

}  // namespace quarn::app
