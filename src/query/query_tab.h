// The SQL editor tab of an open connection: the toolbar, the editor, runs of
// the statement at the caret, the selection or the whole text, the result
// tabs with their grids, plans and the messages of a run, the footer, and the
// commit of a result grid's staged edits. Its session, the runs and what they
// leave are its controller's (query_controller.h); the tab draws them.
//
// The tab talks to the window through its host; the confirmations and
// prompts it needs are modal requests that the window shows, whose
// continuations hold only a weak handle of the tab.
#pragma once

#include <QAction>
#include <QFont>
#include <QLabel>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/result.h"
#include "core/session/session.h"
#include "src/ai/panel.h"
#include "src/kit/ui_task.h"
#include "src/query/messages.h"
#include "src/query/query_controller.h"
#include "src/query/query_logic.h"
#include "src/saved/library_panel.h"
#include "src/view_api/open_tabs.h"
#include "src/view_api/query_view.h"
#include "src/view_api/tab_view.h"

class QScrollArea;
class QSplitter;
class QStackedWidget;
class QHBoxLayout;
class QVBoxLayout;
class QPlainTextEdit;

namespace quarn::kit {
class CodeEditor;
class DropdownButton;
class Element;
class TextInput;
}  // namespace quarn::kit

namespace quarn::grid {
class DataGrid;
class ToolbarBar;
struct GridEvent;
}  // namespace quarn::grid

namespace quarn::query {

class MessagesPane;
class CompletionPopup;
class SqlCompletion;
class StatementHighlight;
class TextResultView;

// The widgets of one result, made when it is first shown.
struct ResultViews {
  // Made when the result is first shown (or its grid is asked for): a
  // script with thousands of results does not build thousands of grids.
  QPointer<grid::DataGrid> grid;
  // Its own text view (made when first shown in text mode), so each result
  // keeps its selection and scroll.
  QPointer<TextResultView> text_view;
};

class QueryTab : public QWidget, public view_api::QueryTabView, private QueryController::Listener {
  Q_OBJECT
 public:
  QueryTab(view_api::ViewContext context, std::string database,
           std::vector<std::string> database_names, const std::string& sql, uint64_t row_cap,
           QWidget* parent = nullptr);
  ~QueryTab() override;

  QString title() const { return title_; }
  void set_title(QString title) override;

  kit::CodeEditor* editor() const { return editor_; }
  std::string sql() const;
  // The caret as a byte offset of the editor's UTF-8 text.
  size_t cursor_bytes() const;
  void set_cursor_bytes(size_t offset) override;
  // Replaces the editor's whole text.
  void set_sql(const std::string& sql);

  std::string database() const { return controller_->database(); }
  // The tab's own session; null until it has opened.
  core::session::SessionPtr session() const { return controller_->session(); }
  const std::optional<std::string>& session_error() const { return controller_->session_error(); }
  // The connection's config with its settings as saved now.
  core::ConnectionConfig config() const;

  // The runs, their results and the session, without the widgets.
 private:
  std::unique_ptr<QueryController> controller_;

 public:
  uint64_t& row_cap;
  std::optional<uint64_t>& row_limit;  // the fetch limit of every run
  void set_row_cap(uint64_t cap);
  void set_run_limits(uint64_t cap, std::optional<uint64_t> fetch_limit) override {
    row_limit = fetch_limit;
    set_row_cap(cap);
  }

  void set_text_mode(bool on) override;

  // The editor commands.
  void run_all() override;
  void run_statement_at_cursor();
  void explain_at_cursor();
  void stop_tab_run();
  void format_editor_sql();
  void toggle_line_comments();
  // Runs a batch through the gates: blanks dropped, busy ignored,
  // parameters prompted, risky statements confirmed.
  void prepare_and_run(Batch batch) { controller_->prepare_and_run(std::move(batch)); }
  // Runs one statement through the same gates (the library's "Run", the
  // join builder's generated SQL).
  void run_text(const std::string& text);
  // Puts a statement into the editor as a block of its own at the caret (or
  // the end of its line), and runs it when asked.
  void insert_sql_block(const std::string& sql, bool run) override;
  // Refresh of the workspace: runs the last batch again.
  void refresh();

  // The saved-queries library: the save dialog (Ctrl+Shift+S), the side
  // panel (Ctrl+Y), and the tab's title after a save.
  void open_save_dialog();
  void toggle_library();
  // The assistant panel above the editor (Ctrl+J); made the first time it is
  // shown and kept while the tab lives, so hiding it keeps its reply.
  void toggle_ai_panel();
  void ask_ai_to_fix(const std::string& sql, const std::string& error);
  bool ai_panel_open() const;
  void apply_saved_title(const std::string& name) override;

  // Asks the session to use `database`; the tab's database changes once the
  // switch is done.
  void switch_database(std::string database, std::function<void(bool ok)> on_done = {}) {
    controller_->switch_database(std::move(database), std::move(on_done));
  }
  // Brings the tab to `database` (a saved query's, a restored tab's): a task
  // of at most 25 checks, 250 ms apart, ending with the tab.
  void apply_tab_database(const std::string& database) override {
    controller_->apply_tab_database(database);
  }
  // True when the tab already works in `database`, else starts the switch.
  bool ensure_tab_database(const std::string& database) {
    return controller_->ensure_tab_database(database);
  }

  core::RunStatePtr current_run() const { return controller_->current_run(); }
  bool busy() const { return controller_->busy(); }
  // Whether the tab still follows its run (outcomes not all taken over).
  bool following() const { return controller_->following(); }
  const Batch& last_batch() const { return controller_->last_batch(); }
  const std::vector<std::string>& recent_statements() const {
    return controller_->recent_statements();
  }

  // What the run has shown so far: a row per outcome.
  const RunLog& run_log() const { return controller_->run_log(); }
  const std::vector<std::unique_ptr<ResultTab>>& result_tabs() const {
    return controller_->result_tabs();
  }
  // The shown result tab; at or past the end: the messages.
  size_t active_result() const { return active_result_; }
  void set_active_result(size_t index);
  // The grid of the shown result; null when the messages are shown.
  grid::DataGrid* active_grid() const;
  // The grid of result `index`, made now when it has none yet.
  grid::DataGrid* result_grid(size_t index);

  // Texts as shown now, for the workspace's status and for checks.
  QString footer_text() const;
  QString pill_text() const;
  QString result_tab_button_label(size_t index) const;
  QString plan_view_text() const;
  MessagesPane* messages() const { return messages_; }
  // The text view of the shown result; null until it was shown in text mode.
  TextResultView* text_view() const;

  // Staged grid edits not yet committed, over every result grid.
  size_t staged_edit_count() const;
  void set_staged_edit_count(size_t n) { staged_edits_ = n; }

  // The commit of the shown grid's staged edits (Ctrl+S).
  void commit_grid_edits();
  // The same commit for given changes of a result tab's table; what the grid
  // path ends in.
  void commit_changes(size_t result_index, std::vector<core::sql::RowChange> changes);
  bool committing() const { return committing_; }

  // Copies the shown result as a text table (in the background when large).
  void copy_result_text();

  void focus_editor();

  // The join builder seeded with the tables of the statement at the caret;
  // its SQL comes back into this tab.
  Q_INVOKABLE void open_join_builder_from_editor();

  // The tab as the window sees it.
  QWidget* widget() override { return this; }
  view_api::TabLook look() const override;
  std::optional<std::string> tab_database() const override { return database(); }
  size_t staged_change_count() const override { return staged_edit_count(); }
  uint64_t held_bytes() const override;
  uint64_t held_rows() const override;
  std::string activity() const override;
  bool take_focus() override {
    focus_editor();
    return true;
  }
  bool refresh_view() override;
  bool commit_staged() override;
  void follow_database(const std::string& database) override { switch_database(database); }
  void closing() override;
  bool insert_sql(const std::string& sql) override;
  bool renamable() const override { return true; }
  void rename(const QString& title) override { set_title(title); }
  bool dev_step(std::string_view command, std::string_view argument) override;
  std::optional<core::TabSnapshot> snapshot() const override;
  std::optional<std::string_view> lend_sql() const override;
  std::optional<core::TabSnapshot> snapshot_without_sql() const override;
  uint64_t snapshot_revision() const override;

 signals:
  void changed();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Shows or hides the library panel as its stored state says.
  void mount_library();
  saved::LibraryTabLink library_link();
  ai::AiPanel* new_ai_panel();
  // QUARN_DEV_AI: the panel opens (and asks the value) once the session is open.
  void ai_dev_autopilot();
  ai::AiPanel* ai_panel_ = nullptr;
  QVBoxLayout* root_ = nullptr;
  QWidget* query_body_ = nullptr;
  // Raised by every edit, caret move and title change; the database is
  // compared when asked.
  uint64_t snapshot_changes_ = 1;
  mutable std::string snapshot_database_;
  mutable uint64_t snapshot_revision_ = 1;

  // Completion: opened by a typed character, answered from the cached
  // catalog, whose first read for a database starts here in the background.
  void on_char_added();
  void show_completion();
  void accept_completion();
  void ensure_catalog();
  void build_toolbar(QHBoxLayout* bar);
  // Drops button labels, least needed first, while the row is wider than
  // the tab: the chips and the running time keep their full text.
  void fit_toolbar();
  void build_results(QWidget* area);
  // The parts of the results area, top to bottom.
  void build_strip(QWidget* area);
  // The strip's right end: copy, grid or text, the matches and the search.
  void build_strip_tools();
  void build_results_body(QWidget* area);
  void build_edit_bar(QWidget* area);
  QWidget* build_footer(QWidget* area);
  // A new run drops the result grids: with staged edits in them it asks
  // first and, once they are discarded, calls `again`; false when nothing
  // is staged.
  bool ask_before_discarding(std::function<void()> again);
  void discard_staged_edits();

  // What the controller tells.
  void modal(std::shared_ptr<ModalRequest> request) override { emit_modal(std::move(request)); }
  void state_changed() override;
  void redraw() override { render(); }
  void session_opened() override;
  void run_starting() override;
  void run_started() override;
  void result_added(size_t index) override;
  void followed(bool moved, bool done) override;
  void result_finished(size_t index) override;
  void source_found(size_t index) override;
  void edit_checked(size_t index) override;
  void keys_checked(size_t index) override;
  void edits_checked() override { render_footer(); }
  void texts_written() override;
  void schema_changed(const std::string& database) override;
  void run_done() override;
  void on_grid_event(grid::DataGrid* grid, const grid::GridEvent& event);
  void start_commit(size_t result_index, std::vector<core::sql::RowChange> changes,
                    core::TableRef table);
  void emit_event(TabEvent event);
  void emit_changed();
  void emit_inspector_refresh();
  // Asks for the export dialog of every row of the grid, in the order shown.
  void export_all(grid::DataGrid* g,
                  std::shared_ptr<const view_api::ExportSource> from_grid = nullptr);
  void emit_modal(std::shared_ptr<ModalRequest> request);
  void notify(std::string text);
  void render();
  void render_toolbar();
  void render_strip();
  void render_body();
  void render_footer();
  // Gives the footer's note the room the count and the time leave.
  void fit_footer();
  // Sets again what holds the theme's colours or fonts of its time.
  void restyle();
  // The empty editor's hint, where the first line's text starts.
  void place_editor_hint();
  void render_edit_bar();
  // Hands the find text to the shown grid once its rows are all in.
  void sync_find();
  void follow_find();

  struct Snapshot {
    std::string text;
    std::optional<std::string> selection;
    size_t sel_start = 0;
    size_t sel_end = 0;
    size_t caret = 0;
  };
  Snapshot editor_text() const;
  // The editor's whole UTF-8 text, copied once from its buffer.
  std::string editor_bytes() const;
  void set_editor_text_and_caret(const std::string& text, size_t caret);

  view_api::ViewHost* host_;
  core::session::SessionCorePtr connection_;
  std::vector<std::string> database_names_;
  QString title_;
  bool text_mode_ = false;

  kit::CodeEditor* editor_ = nullptr;
  QLabel* editor_hint_ = nullptr;
  StatementHighlight* highlight_ = nullptr;
  QSplitter* split_ = nullptr;

  // Toolbar.
  QWidget* toolbar_ = nullptr;
  QHBoxLayout* toolbar_row_ = nullptr;
  struct LabelledButton {
    kit::Element* button;
    QString label;
    int drop_level;  // the label goes from this fitting level on
    // The label's advance in the font it was last measured in.
    mutable std::optional<QFont> advance_font = {};
    mutable double advance = 0;
  };
  std::vector<LabelledButton> toolbar_labels_;
  int toolbar_level_ = 0;
  // What the toolbar, the mode switch and the footer's pill show now, so
  // that a look that changes none of it touches none of them.
  enum class Shown : uint8_t { NotYet, Off, On };
  Shown toolbar_running_ = Shown::NotYet;
  Shown shown_mode_ = Shown::NotYet;  // On: the text mode
  QString pill_icon_key_;
  kit::Element* stop_button_ = nullptr;
  kit::DropdownButton* limit_chip_ = nullptr;
  kit::DropdownButton* db_chip_ = nullptr;
  QWidget* running_ = nullptr;
  QLabel* running_text_ = nullptr;

  // Results area.
  QWidget* strip_ = nullptr;
  // The result buttons: their places are kept for every result, but only
  // those in or near the visible part of the strip exist as widgets, so a
  // script with thousands of results lays out and paints a few of them.
  QWidget* strip_tabs_box_ = nullptr;
  std::vector<int> tab_x_;  // left edge of button i; tab_x_[n] is the end
  std::map<size_t, kit::Element*> live_buttons_;
  void place_tab_buttons();
  kit::Element* make_tab_button(size_t index);
  QScrollArea* strip_scroll_ = nullptr;
  size_t shown_button_ = SIZE_MAX;  // the result button drawn as shown
  kit::Element* error_dot_ = nullptr;
  kit::Element* messages_button_ = nullptr;
  QWidget* strip_right_ = nullptr;
  kit::Element* copy_all_ = nullptr;
  kit::Element* mode_grid_ = nullptr;
  kit::Element* mode_text_ = nullptr;
  QWidget* matches_box_ = nullptr;
  kit::Element* matches_ = nullptr;
  kit::TextInput* find_input_ = nullptr;
  QAction* find_icon_ = nullptr;
  // Ticks while the shown grid sorts or searches, to show what it found.
  QTimer* find_poll_ = nullptr;
  QStackedWidget* body_ = nullptr;
  MessagesPane* messages_ = nullptr;
  QPlainTextEdit* plan_ = nullptr;
  grid::ToolbarBar* edit_bar_ = nullptr;
  kit::Element* commit_button_ = nullptr;
  QLabel* footer_loader_ = nullptr;
  QLabel* footer_status_ = nullptr;
  QLabel* footer_pill_ = nullptr;
  QLabel* footer_pill_icon_ = nullptr;
  kit::Element* export_button_ = nullptr;

  std::vector<ResultViews> result_views_;
  size_t active_result_ = 0;
  bool committing_ = false;
  size_t staged_edits_ = 0;

  kit::UiTask commit_task_;
  kit::UiTask copy_task_;

  std::shared_ptr<std::vector<std::string>> completion_databases_;
  std::unique_ptr<SqlCompletion> completion_;
  CompletionPopup* popup_ = nullptr;
  // The catalog reads started, by database; one that failed is not tried
  // again on every key.
  std::map<std::string, kit::UiTask> catalog_tasks_;
  std::set<std::string> catalog_failed_;
};

}  // namespace quarn::query
