// The table structure designer: the Structure sub-tab of a table tab. It
// loads the table's definition on a session of its own (or starts a new
// table when there is none), edits columns, indexes, foreign keys and
// options, shows the checks and the statements after every edit, and
// applies them, asking first where the connection wants it, stopping at the
// first failure and reloading the table.
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/ddl/dialect.h"
#include "core/ddl/edit.h"
#include "core/ddl/table_def.h"
#include "core/expected.h"
#include "core/records/connection.h"
#include "core/session/ddl_read.h"
#include "core/session/session.h"
#include "src/kit/ui_task.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class QHBoxLayout;
class QStackedLayout;
class QFrame;
class QScrollArea;

namespace quarn::kit {
class CodeEditor;
}

namespace quarn::designer {

enum class DesignerTab { Columns, Indexes, ForeignKeys, Options };

struct DesignerStatus {
  enum class Kind { Idle, Confirm, Applying, Success, Error };
  Kind kind = Kind::Idle;
  std::string text;

  bool operator==(const DesignerStatus&) const = default;
};

// What a designer is made for. Without a caller session nothing is loaded
// until load_finished is called (tests).
struct DesignerSetup {
  core::session::SessionPtr caller;
  core::ConnectionConfig connection;
  std::string server_version;
  std::string database;
  std::string table;
  // The development hooks steer this designer when its load ends.
  bool dev_driven = false;
  // Called once an apply has run at least one statement on the server.
  std::function<void()> schema_changed;
};

// The default modes a column's row offers, in this order: "None", "NULL"
// (a nullable column), "Value", "CURRENT_TIMESTAMP" and "Expression", each
// where the column's type and the server take it. The column's own mode is
// kept in the list.
std::vector<std::string> default_modes(const core::ddl::DdlDialect& dialect,
                                       const core::ddl::ServerFlavor& flavor,
                                       const core::ddl::ColumnDef& column);

// Whether an index of that kind takes expression parts on that server
// (functional key parts: MySQL 8.0.13 and later, UNIQUE and INDEX).
bool offers_expression_parts(const core::ddl::ServerFlavor& flavor, core::ddl::IndexKind kind);

// MySQL and MariaDB: unsigned numbers, prefix lengths, invisible indexes.
bool mysql_family(const core::ddl::ServerFlavor& flavor);

class FieldCell;

class Designer : public QWidget {
  Q_OBJECT
 public:
  using LoadResult = core::Expected<core::session::LoadedTable, std::string>;

  explicit Designer(DesignerSetup setup, QWidget* parent = nullptr);
  ~Designer() override;

  // State.
  const core::ddl::TableDef& edited() const { return edited_; }
  const std::optional<core::ddl::TableDef>& loaded() const { return loaded_; }
  const DesignerStatus& status() const { return status_; }
  const std::vector<std::string>& statements() const { return statements_; }
  const std::vector<core::ddl::DdlIssue>& issues() const { return issues_; }
  bool loading() const { return loading_; }
  DesignerTab tab() const { return tab_; }
  const core::ddl::DdlDialect& dialect() const { return *dialect_; }
  const core::ddl::ServerChoices& choices() const { return choices_; }
  const core::session::SessionPtr& session() const { return session_; }

  // The load's end: its result, or the runtime's description of a task that
  // ended without one.
  void load_finished(const LoadResult* result, const std::string& task_failure = {});

  // Operations of the controls; each that changes the definition ends in
  // recompute_changes.
  void recompute_changes();
  void add_designer_column();
  void add_designer_index(core::ddl::IndexKind kind);
  void add_designer_foreign_key();
  void edit(const std::function<void(core::ddl::TableDef&)>& change, bool rebuild = true);
  void set_tab(DesignerTab tab);
  void select_column(uint32_t id);
  void toggle_index_selection(uint32_t id);
  void toggle_fk_selection(uint32_t id);
  void set_column_type(uint32_t id, const std::string& type_name);
  void set_default_mode(uint32_t id, const std::string& mode);
  void restore_dropped_column(const std::string& name);
  void discard();
  void designer_apply();
  void start_apply();
  void close_status();
  void toggle_sql();

  // The cached input of a field, made on first use.
  QLineEdit* field_input(const core::ddl::FieldKey& key, const QString& placeholder = {});
  // As if the user typed the whole text into the field's input.
  void type_into(const core::ddl::FieldKey& key, const QString& text);

  // The text the preview shows and Copy copies.
  std::string preview_text() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  struct ApplyResult {
    core::session::DdlRunResult run;
    std::optional<LoadResult> reload;
    size_t count = 0;
  };

  void start_load();
  void apply_finished(const ApplyResult& result, bool was_new, size_t count,
                      const core::ddl::TableDef& before);
  void apply_task_lost(const std::string& why);
  void run_dev_hooks();
  void clear_inputs();
  core::ddl::TableDef new_table() const;
  bool production() const;
  bool read_only() const;
  bool safe_mode() const;

  // The view.
  void build_frame();
  void render();   // the whole view, the active tab rebuilt
  void refresh();  // what follows a keystroke: header, issues, status, preview, markers
  void refresh_header();
  void build_header_bar();
  void update_header_bar(size_t errors, size_t warnings, bool dimmed);
  void refresh_issues();
  QString issue_label(const core::ddl::DdlIssue& issue) const;
  void refresh_status();
  void refresh_preview();
  void refresh_markers();
  void refresh_confirm();
  void refresh_row_state(uint32_t column_id);
  QWidget* build_columns_tab();
  QWidget* build_column_row(size_t position, size_t count, const core::ddl::ColumnDef& column);
  QWidget* build_type_cell(const core::ddl::ColumnDef& column);
  QWidget* build_length_cell(const core::ddl::ColumnDef& column);
  QWidget* build_default_cell(const core::ddl::ColumnDef& column);
  QWidget* build_column_details(const core::ddl::ColumnDef& column);
  void add_charset_line(QVBoxLayout* v, const core::ddl::ColumnDef& column);
  void add_option_line(QVBoxLayout* v, const core::ddl::ColumnDef& column);
  QWidget* build_dropped_row(const core::ddl::ColumnDef& column);
  void place_column_slots();
  void refresh_details_issues();
  void fill_details_issues(QWidget* box, uint32_t column_id);
  QWidget* build_indexes_tab();
  QWidget* build_index_parts(const core::ddl::IndexDef& index);
  QWidget* build_index_part(const core::ddl::IndexDef& index, size_t n, bool ordered, bool prefixes,
                            const std::vector<QString>& columns);
  void drop_part_inputs(uint32_t index_id);
  void refresh_key_rows();
  void add_key_issues(QVBoxLayout* v, const core::ddl::IssueTarget& target, const char* prefix,
                      uint32_t id);
  QWidget* build_fk_tab();
  QWidget* build_fk_pairs(const core::ddl::ForeignKeyDef& fk);
  QWidget* build_options_tab();
  FieldCell* cell(const QString& id, QWidget* control, core::ddl::IssueTarget target,
                  core::ddl::IssueField field);
  QWidget* dropdown(const QString& id, const QString& current, const QString& placeholder,
                    int width, const std::vector<QString>& options,
                    std::function<void(std::string)> choose, const QString& empty_label = {},
                    const std::map<QString, QString>& labels = {});
  QWidget* checkbox(const QString& id, bool checked, bool enabled, std::function<void()> click);
  void take_back_inputs();
  void style_input(QLineEdit* input);

  const core::ddl::DdlDialect* dialect_;
  core::session::SessionPtr caller_;
  core::session::SessionPtr session_;
  core::ConnectionConfig connection_;
  std::string database_;
  std::string table_name_;
  bool dev_driven_ = false;
  std::function<void()> setup_schema_changed_;

  core::ddl::TableDef edited_;
  std::optional<core::ddl::TableDef> loaded_;
  DesignerStatus status_;
  core::ddl::ServerChoices choices_;
  std::vector<core::ddl::DdlIssue> issues_;
  std::vector<core::ddl::DdlIssue> pairing_issues_;  // from a partial apply
  std::vector<std::string> statements_;
  std::vector<std::string> confirm_statements_;  // what the confirmation shows
  std::optional<std::string> load_error_;
  std::optional<uint32_t> selected_column_, selected_index_, selected_fk_;
  std::shared_ptr<const core::ddl::SchemaModel> catalog_;
  uint32_t next_column_number_ = 1;
  bool loading_ = true;
  bool holding_render_ = false;
  bool preview_dirty_ = true;
  bool show_sql_ = true;
  DesignerTab tab_ = DesignerTab::Columns;
  std::map<core::ddl::FieldKey, QPointer<QLineEdit>> inputs_;

  kit::UiTask load_task_;
  kit::UiTask apply_task_;

  // Widgets.
  QStackedLayout* faces_ = nullptr;
  QLabel* failure_text_ = nullptr;
  QWidget* working_ = nullptr;
  QWidget* header_ = nullptr;
  QWidget* new_box_ = nullptr;
  QWidget* header_dyn_ = nullptr;
  // What the header bar last showed; a refresh that would show the same
  // leaves it as it is (a keystroke rarely changes it).
  std::string header_shown_;
  std::string header_counts_;
  QPointer<QHBoxLayout> header_bar_;
  QPointer<QWidget> header_anchor_;
  QPointer<QLabel> errors_pill_, warnings_pill_;
  QPointer<QPushButton> discard_button_, apply_button_;
  QPointer<FieldCell> name_cell_;
  QPointer<QLineEdit> name_cell_input_;
  QWidget* content_ = nullptr;
  QVBoxLayout* content_layout_ = nullptr;
  QWidget* tab_widget_ = nullptr;
  QWidget* issues_box_ = nullptr;
  QWidget* status_line_ = nullptr;
  QWidget* preview_ = nullptr;
  QLabel* preview_count_ = nullptr;
  kit::CodeEditor* sql_editor_ = nullptr;
  QWidget* confirm_ = nullptr;
  std::map<QString, QPointer<FieldCell>> cells_;
  std::map<uint32_t, QPointer<QWidget>> column_rows_;

  // The columns tab builds only the rows in sight (and a margin): a wide
  // table has thousands of cells, and a keystroke then touches few widgets.
  struct ColumnSlot {
    enum class Kind { Row, Details, Dropped };
    Kind kind = Kind::Row;
    uint32_t id = 0;
    const core::ddl::ColumnDef* dropped = nullptr;
    int top = 0;
    int height = 0;
    QPointer<QWidget> widget;
  };
  std::vector<ColumnSlot> column_slots_;
  std::vector<core::ddl::ColumnDef> dropped_shown_;
  QPointer<QWidget> columns_body_;
  QPointer<QScrollArea> columns_scroll_;
  int pending_scroll_ = -1;
  bool reveal_selected_ = false;
  // The open row's own issue lines, rebuilt when what they say changes.
  QPointer<QWidget> details_issues_;
  std::string details_issues_shown_;
  // The open index's or foreign key's issue lines, likewise.
  QPointer<QWidget> key_issues_;
  std::string key_issues_shown_;
  std::string issues_shown_;
  std::string status_shown_;
  // The issues the cells' markers last showed.
  std::vector<core::ddl::DdlIssue> markers_issues_;
  bool markers_valid_ = false;
  // The text the preview editor was last given.
  QString preview_shown_;
};

}  // namespace quarn::designer
