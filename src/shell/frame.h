// The window's frame: the caption bar with the open connections, the rail,
// the containers of the sidebar and the inspector with the drag handle, the
// query tab strip, the status bar and the text-size notice. It draws what
// the workspace holds; its widgets are its own.
#pragma once

#include <QObject>
#include <cstddef>
#include <memory>

#include "src/shell/perf_overlay.h"

class QHBoxLayout;
class QLabel;
class QStackedWidget;
class QWidget;

namespace quarn::app_render {
class ScrollRow;
}

namespace quarn::app {

class Workspace;
struct FrameParts;
struct OpenConnection;

class Frame : public QObject {
  Q_OBJECT
 public:
  explicit Frame(Workspace& workspace);

  // Builds every piece into the workspace, which has no layout yet.
  void build();
  // The caption bar, the rail, the tab strip and the status bar.
  void render_strips();
  void render_rail();
  void render_tab_strip();
  // The chip of tab i of `c`, the active connection.
  void render_tab_chip(const OpenConnection& c, size_t i);
  void render_status_bar();
  void render_zoom_notice();
  // The status bar's "results … · RSS …", read again (rate-limited).
  void render_memory_figure();
  // Places the side panels; their contents draw themselves.
  void render_side_panels();
  // Places the application menu bar at the caption's left.
  void set_app_menu_bar(QWidget* bar);
  // Where that bar goes; a bar made there is not styled a second time when
  // it is placed.
  QWidget* app_menu_holder() const;

  // The tabs' views, in the tab column that it makes when first asked.
  QStackedWidget* stack() {
    build_body();
    return stack_;
  }
  QWidget* sidebar() const { return sidebar_; }
  QWidget* sidebar_edge() const { return sidebar_edge_; }

 private:
  // The status bar's parts that a connection, a selection, an activity or a
  // zoom shows, made hidden when first needed: the first frame has none.
  void build_status_parts();
  // The steps of build, top to bottom.
  QWidget* build_caption_bar();
  // The search field, the inspector and theme toggles and the window's own
  // buttons, right of the connection row.
  void add_caption_controls(QHBoxLayout* bar);
  QWidget* build_rail();
  // The sidebar with its handle, the connection manager and the inspector.
  void build_main_row(QHBoxLayout* row);
  QWidget* build_status_bar();
  void build_body();
  Workspace& ws_;
  std::shared_ptr<FrameParts> frame_;
  QWidget* body_ = nullptr;
  QWidget* connection_strip_ = nullptr;
  app_render::ScrollRow* conn_row_ = nullptr;
  QWidget* tab_strip_ = nullptr;
  app_render::ScrollRow* tab_row_ = nullptr;
  QStackedWidget* stack_ = nullptr;
  QWidget* sidebar_ = nullptr;
  QWidget* sidebar_edge_ = nullptr;
  QWidget* inspector_ = nullptr;
  QLabel* zoom_toast_ = nullptr;
  QWidget* main_column_ = nullptr;
  QHBoxLayout* main_row_ = nullptr;
  // The status bar's own, so that its redraws never hold back the overlay's.
  RssReader status_rss_;
};

}  // namespace quarn::app
