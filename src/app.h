// The workspace, the root view of the main window, and the start-up that
// builds the theme, the key bindings, the menus and the window.
#pragma once

#include <QPointer>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "core/perf.h"
#include "src/kit/overlay.h"

namespace quarn {
class MainWindow;
}

namespace quarn::app {

class Workspace : public QWidget {
  Q_OBJECT
 public:
  explicit Workspace(QWidget* parent = nullptr);

  bool show_welcome = true;
  bool show_sidebar = true;
  bool show_inspector = true;
  bool show_perf_hud = false;
  // The open connections come with the connection issues; until then none.
  size_t connection_count = 0;
  std::optional<size_t> active;
  std::optional<std::chrono::steady_clock::time_point> zoom_toast_at;
  uint64_t inspector_grid = 0;
  std::chrono::steady_clock::time_point created_at;

  bool first_frame_logged() const { return first_frame_logged_; }
  kit::ModalLayer* modal_layer() const { return modal_layer_; }
  // Whether an open connection is active.
  bool has_active_connection() const { return active && *active < connection_count; }

  // Runs a numbered workspace command of the command palette.
  void run_palette_command(int id);
  // Brings the window in line with the state: the menus follow the flags.
  void render();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void select_tab(size_t n);
  void sync_menus();
  void install_listeners();

  kit::ModalLayer* modal_layer_;
  bool first_frame_logged_ = false;
};

Workspace* workspace_new(QWidget* parent);

// The frame-timing global, installed empty at start-up.
core::FrameClock& frame_clock();

// The start-up callback: theme, bindings, menus, then the main window, shown.
// Writes the window-opened line measured from `started_at`.
std::unique_ptr<MainWindow> run_app(std::chrono::steady_clock::time_point started_at);

}  // namespace quarn::app
