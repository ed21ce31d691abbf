// The diagram tab of one database: a toolbar (find, filter, detail, view and
// focus controls, export, designer), the canvas with its gestures and keys,
// and the overlays above it (status pill, find results, inline editor,
// context menu). The rules live in ErdTabState; this is the widget around it.
#pragma once

#include <QFontMetricsF>
#include <QPointer>
#include <QWidget>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/session/ddl_read.h"
#include "core/session/session.h"
#include "src/erd/canvas.h"
#include "src/erd/tab_logic.h"
#include "src/kit/menu.h"
#include "src/kit/ui_task.h"
#include "src/view_api/tab_view.h"

class QLineEdit;
class QMenu;
class QAction;
class QHBoxLayout;
class QVBoxLayout;
class QLabel;
class QStackedLayout;
class QTimer;
class QAbstractButton;

namespace quarn::erd {

struct ErdSettings {
  uint8_t detail = 0;  // 0 all columns, 1 keys, 2 names
  float zoom = 1.0f;
  bool fit_on_first_layout = true;
  std::optional<std::string> export_path;
  uint8_t depth = 1;
  // The schema browser's object list of the database: rows and view flag.
  std::map<std::string, std::pair<uint64_t, bool>> table_info;
};

class ErdTab;
class ErdCanvasView;

// An entry of the export menu that runs `action` on the tab while it exists.
QAction* add_export_menu_item(QMenu* menu, QPointer<ErdTab> tab, const QString& label,
                              std::function<void(ErdTab&)> action);

class ErdTab : public QWidget, public view_api::TabView, private ErdSink {
  Q_OBJECT
 public:
  ErdTab(view_api::ViewContext context, std::string database, std::optional<std::string> focus,
         ErdSettings settings, QWidget* parent = nullptr);
  ~ErdTab() override;

  const std::string& database() const { return state_.database; }
  const std::optional<std::string>& focused_table() const { return state_.focus; }
  const ErdSettings& settings() const { return settings_; }
  void focus_table(std::string table);
  const ErdTabState& state() const { return state_; }

  // The export menu's four entries, and what they run.
  void build_export_menu(QMenu* menu);
  void export_diagram(bool png, std::optional<std::string> target);
  void copy_diagram_text(bool mermaid);

  QWidget* widget() override { return this; }
  view_api::TabLook look() const override;
  view_api::RailSlot rail_slot() const override { return view_api::RailSlot::Diagram; }
  std::optional<std::string> tab_database() const override { return state_.database; }
  bool takes(const view_api::TabRequest& request) const override {
    return request.type == view_api::TabRequest::Type::Diagram &&
           request.database == state_.database;
  }
  void take(const view_api::TabRequest& request) override;
  bool take_focus() override;
  std::string activity() const override;
  size_t staged_change_count() const override;

  // --- designer mode ---
  void designer_button_click();
  void toggle_designer_mode();
  void request_staged_apply(bool enabled);
  // Refused while an apply runs.
  void start_staged_apply(std::vector<std::string> statements);
  void copy_review_sql(const std::string& text);

  // --- the canvas widget's events ---
  void canvas_resized(QSizeF size);
  void canvas_press(QPointF p, Qt::MouseButton button, int clicks, Qt::KeyboardModifiers mods);
  void canvas_move(QPointF p, bool button_held);
  void canvas_release();
  void canvas_leave();
  std::string canvas_tip(QPoint p) const;
  void canvas_wheel(QPointF delta, bool pixels, QPointF p, Qt::KeyboardModifiers mods);
  void canvas_pinch(double delta, QPointF p);
  void canvas_key(const KeyPress& key);
  void canvas_key_up(const std::string& key);
  // Paints the canvas; only what meets `damage` is drawn again.
  void paint_canvas(QPainter& painter, const QRectF& bounds, const QRectF& damage);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // ErdSink
  void notify(const std::string& text) override;
  void open_table(const std::string& table, bool structure) override;
  void inspector_refresh() override;
  void copy_text(const std::string& text) override;
  void open_editor(const InlineTarget& target, const std::string& text,
                   const std::string& placeholder) override;
  void close_editor() override;
  void focus_canvas() override;
  void focus_find() override;
  void start_table_load(const std::string& table) override;
  void confirm(std::string title, std::string message, std::string ok_label,
               std::function<void()> on_ok) override;
  void designer_changed() override;
  void editor_refused(const std::string& sentence) override;

  void start_metadata_load();
  void run_dev_hooks();
  void dev_auto_apply();
  void erd_apply_finished(const core::session::DdlRunResult* result, const std::string& failure,
                          const std::vector<std::string>& statements);
  void render_review_panel();
  QWidget* review_header(QWidget* panel, size_t statements);
  QWidget* review_footer(QWidget* panel, const std::string& sql);
  void render_popover();
  void dismiss_popover();
  void add_popover_rules(QVBoxLayout* col, QWidget* box, const core::erd::RelationshipPopover& p);
  QWidget* popover_check_row(QWidget* box, const char* id, const std::string& text, bool on,
                             bool fix);
  QWidget* popover_warning(QWidget* box, const core::erd::RelationshipPopover& p);
  QHBoxLayout* popover_buttons(QWidget* box, const core::erd::RelationshipPopover& p);
  void place_popover();

  void spawn_load(bool refresh);
  // Queues one render of the tab; repeated changes before it share it.
  void changed();
  void render();
  void render_toolbar();
  std::string toolbar_signature() const;
  // The row's controls; `overflow` 1 to 3 moves the view controls, then the
  // detail levels, then the focus controls into the "More" menu; 4 also
  // leaves the designer buttons their icons only.
  QWidget* make_toolbar_row();
  QWidget* make_body();
  void build_toolbar(const std::string& signature, int overflow);
  QAbstractButton* toolbar_icon(const char* id, const char* icon, const QString& tip,
                                std::function<void()> click, QWidget* into);
  QWidget* toolbar_detail(QWidget* parent);
  QWidget* toolbar_view(QWidget* parent, const char* zoom_text);
  QWidget* toolbar_focus(QWidget* parent);
  QWidget* toolbar_review(QWidget* parent, bool tight, bool short_labels);
  QWidget* toolbar_designer(QWidget* parent, bool tight);
  std::vector<kit::MenuEntry> overflow_entries();
  void place_status_pill();
  void render_overlays();
  void render_menu();
  void render_hits();
  void place_editor();
  // The type editor's check message and suggestion rows under its input;
  // the height they take.
  int render_type_help(int width);
  void update_cursor();
  void commit_editor();
  float measure(const std::string& text, TextStyle style);
  std::shared_ptr<const CanvasSnapshot> canvas_snapshot() const;

  view_api::ViewHost* host_;
  core::session::SessionCorePtr session_;
  ErdSettings settings_;
  std::string connection_key_;
  ErdTabState state_;
  std::map<std::pair<std::string, uint8_t>, float> text_width_cache_;
  std::array<std::optional<QFontMetricsF>, 4> text_metrics_;  // by text style
  std::vector<kit::UiTask> loads_;
  kit::UiTask route_task_;  // the routes of a large diagram, worked out off the UI thread
  std::vector<kit::UiTask> exports_;
  // The designer's loads and applies: never cancelled while the tab lives.
  std::vector<kit::UiTask> designer_tasks_;
  QWidget* canvas_row_ = nullptr;
  QWidget* canvas_area_ = nullptr;  // the canvas, as a plain widget
  QWidget* review_panel_ = nullptr;
  std::string review_signature_;
  QWidget* popover_ = nullptr;
  QLineEdit* popover_name_ = nullptr;
  std::string popover_signature_;
  int popover_want_ = 0;  // the popover's height with all its rows
  std::shared_ptr<QRectF> painted_bounds_ = std::make_shared<QRectF>();
  std::shared_ptr<double> paint_ms_ = std::make_shared<double>(0);
  std::shared_ptr<CanvasLayers> layers_ = std::make_shared<CanvasLayers>();
  bool render_queued_ = false;
  bool notice_shown_ = false;
  std::string toolbar_signature_;
  std::string toolbar_fit_;  // what the row was last fitted to
  int toolbar_overflow_ = 0;
  std::string status_style_;
  std::string menu_signature_;
  std::string hits_signature_;
  QAbstractButton* zoom_pct_ = nullptr;

  QWidget* toolbar_ = nullptr;
  QHBoxLayout* toolbar_row_ = nullptr;
  QLineEdit* find_input_ = nullptr;
  QLineEdit* filter_input_ = nullptr;
  QWidget* toolbar_dynamic_ = nullptr;
  QStackedLayout* body_ = nullptr;
  QWidget* loading_view_ = nullptr;
  QLabel* loading_text_ = nullptr;
  QWidget* error_view_ = nullptr;
  QLabel* error_text_ = nullptr;
  ErdCanvasView* canvas_ = nullptr;
  QWidget* status_pill_ = nullptr;
  QLabel* status_text_ = nullptr;
  QLabel* status_hint_ = nullptr;
  QWidget* status_rule_ = nullptr;
  QString status_full_;  // the counts the pill was last given, before any cut
  QWidget* hits_ = nullptr;
  QWidget* menu_ = nullptr;
  QWidget* editor_box_ = nullptr;
  QLineEdit* editor_ = nullptr;
  QWidget* type_help_ = nullptr;
  std::string type_help_signature_;
  QTimer* animation_timer_ = nullptr;
};

}  // namespace quarn::erd
