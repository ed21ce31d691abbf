// The tab of one table or view: a page of its rows in an editable grid with
// column filters, a raw WHERE text, server-side sorting, paging and an exact
// count on demand; staged edits previewed and committed in one transaction;
// and its structure, indexes, foreign keys and definition.
//
// Every load runs on the database runtime; results come back through UI
// tasks and the 16 ms poll of the page load, and are dropped once the tab is
// gone. The tab reaches the window only through its host.
#pragma once

#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"
#include "core/session/catalog.h"
#include "core/session/session.h"
#include "src/kit/ui_task.h"
#include "src/table/table_logic.h"
#include "src/view_api/tab_view.h"

class QLabel;
class QStackedWidget;
class QVBoxLayout;
class QHBoxLayout;

namespace quarn::kit {
class CodeEditor;
class DropdownButton;
class Element;
class Spinner;
class TextInput;
}  // namespace quarn::kit

namespace quarn::grid {
class DataGrid;
class ToolbarBar;
struct GridEvent;
}  // namespace quarn::grid

namespace quarn::designer {
class Designer;
}

namespace quarn::table {

// One row of the filter bar; its value input lives as long as the row.
struct FilterRow {
  std::string column;
  QPointer<kit::TextInput> input;
  bool enabled = true;
  uint8_t op = 0;
};

class TableTab : public QWidget, public view_api::TabView {
  Q_OBJECT
 public:
  TableTab(view_api::ViewContext context, std::string database, std::string table,
           std::optional<core::session::TableInfo> summary, bool is_view,
           std::pair<uint32_t, uint32_t> opened_from, std::optional<view_api::TableFilter> filter,
           QWidget* parent = nullptr);
  ~TableTab() override;

  const std::string& database() const { return database_; }
  const std::string& table() const { return table_; }
  std::pair<uint32_t, uint32_t> opened_from() const { return opened_from_; }
  bool has_opened_from() const { return opened_from_.first != 0; }
  bool is_view() const { return is_view_; }
  const std::optional<core::session::TableInfo>& summary() const { return summary_; }

  SubTab sub_tab() const { return sub_tab_; }
  bool show_filters() const { return show_filters_; }
  const std::vector<FilterRow>& filters() const { return filters_; }
  uint64_t offset() const { return offset_; }
  uint64_t page_size() const { return page_size_; }
  std::optional<uint64_t> total_rows() const { return total_rows_; }
  bool counting() const { return counting_; }
  bool committing() const { return committing_; }
  bool loading() const;
  const std::optional<std::string>& filter_where() const { return filter_where_; }
  const std::optional<std::vector<std::string>>& key_columns() const { return key_columns_; }
  const std::string& ddl() const { return ddl_; }
  grid::DataGrid* data_grid() const { return grid_; }
  grid::DataGrid* foreign_keys_grid() const { return fk_grid_; }

  // TabView.
  QWidget* widget() override { return this; }
  view_api::TabLook look() const override;
  std::optional<std::string> tab_database() const override { return database_; }
  size_t staged_change_count() const override;
  uint64_t held_bytes() const override;
  uint64_t held_rows() const override;
  std::string activity() const override;
  bool take_focus() override;
  bool refresh_view() override;
  bool commit_staged() override;
  void closing() override;
  std::pair<uint32_t, uint32_t> view_id() const override { return id_; }
  bool takes(const view_api::TabRequest& request) const override;
  void take(const view_api::TabRequest& request) override;
  bool dev_step(std::string_view command, std::string_view argument) override;

  // The actions of the toolbar, the filter bar, the paging bar and the
  // pending-changes bar; those that would load another page refuse while
  // edits are staged.
  void select_sub_tab(SubTab view);
  void reload_table_tab();
  void reload_rows_button();
  void first_page();
  void previous_page();
  void next_page();
  void last_page();
  void start_row_count();
  void set_page_size(uint64_t n);
  void toggle_filters();
  void find();
  void add_filter_row(std::optional<std::string> column, uint8_t op, const std::string& value);
  void toggle_filter_enabled(size_t i);
  void remove_filter_row(size_t i);
  void apply_filters();
  void set_filter_column(size_t i, std::string name);
  void set_filter_operator(size_t i, uint8_t op);
  void enable_editing();
  void preview_staged_sql();
  void discard_edits();
  void request_commit();
  void copy_ddl();
  void go_back();
  void insert_row();

 private:
  void build();
  void build_toolbar();
  void build_data_view();
  void build_paging_bar();
  void render();
  void render_toolbar();
  void render_data_view();
  void render_paging_bar();
  void rebuild_filter_bar();
  void rebuild_sub_tabs();

  bool refuse_while_staged();
  void reset_page_and_reload();
  void reload_rows_with_filters();
  void poll_rows();
  void note_total_from_page();
  // `tell_reload`: a reload of metadata already shown is told by a toast.
  void spawn_table_metadata_load(bool tell_reload = true);
  void apply_table_metadata(const struct TableMetadata& m);
  // The designer changed the table's structure (or created it).
  void structure_applied();
  void apply_column_links();
  void table_edit_notice();
  void commit_staged_edits();
  void on_table_grid_event(const grid::GridEvent& e);
  void open_referenced_table(uint64_t row);
  void show_structure_designer();
  bool filtered() const { return filter_where_.has_value(); }
  uint64_t rows_on_page() const;
  kit::TextInput* new_value_input(const std::string& value);

  view_api::ViewHost* host_;
  core::session::SessionCorePtr core_;
  core::session::SessionPtr session_;  // for the grid and the designer
  std::string database_;
  std::string table_;  // label
  core::TableRef ref_;
  std::optional<core::session::TableInfo> summary_;
  bool is_view_ = false;
  std::pair<uint32_t, uint32_t> opened_from_;
  std::pair<uint32_t, uint32_t> id_;

  SubTab sub_tab_ = SubTab::Data;
  std::vector<FilterRow> filters_;
  bool show_filters_ = false;
  std::vector<core::SortKey> sort_;
  uint64_t page_size_ = 300;
  uint64_t offset_ = 0;
  std::optional<uint64_t> total_rows_;
  bool counting_ = false;
  std::optional<std::string> filter_where_;
  core::RunStatePtr rows_run_;
  bool rows_attached_ = false;
  std::optional<std::vector<std::string>> key_columns_;
  core::session::SchemaInfoPtr schema_;
  // The table isn't on the server (yet): a tab opened on a table to be
  // created in its designer. Its rows are loaded once it is.
  bool table_missing_ = false;
  // A metadata load has ended, well or not.
  bool metadata_known_ = false;
  // A page load's failure that waits for the metadata to tell whether the
  // table exists at all.
  std::optional<std::string> held_rows_error_;
  std::vector<core::session::ForeignKeyInfo> fk_rows_;
  std::string ddl_;
  bool allow_keyless_edit_ = false;
  bool committing_ = false;
  bool dev_edit_pending_ = false;
  bool dev_commit_pending_ = false;

  QTimer rows_timer_;
  kit::UiTask metadata_task_;
  kit::UiTask schema_task_;
  kit::UiTask count_task_;
  kit::UiTask commit_task_;

  // Widgets.
  QWidget* toolbar_ = nullptr;
  QHBoxLayout* toolbar_row_ = nullptr;
  kit::Element* back_ = nullptr;
  QWidget* back_divider_ = nullptr;
  QWidget* sub_tabs_ = nullptr;
  kit::Element* filters_button_ = nullptr;
  kit::Element* add_row_button_ = nullptr;
  kit::Element* reload_button_ = nullptr;
  kit::Element* copy_ddl_button_ = nullptr;
  kit::Element* pill_ = nullptr;
  QLabel* status_ = nullptr;
  QStackedWidget* body_ = nullptr;
  QWidget* data_view_ = nullptr;
  QWidget* filter_bar_ = nullptr;
  QVBoxLayout* filter_rows_ = nullptr;
  kit::TextInput* where_input_ = nullptr;
  QWidget* notice_ = nullptr;
  grid::DataGrid* grid_ = nullptr;
  grid::ToolbarBar* edit_bar_ = nullptr;
  kit::Element* commit_button_ = nullptr;
  QWidget* paging_ = nullptr;
  QLabel* range_ = nullptr;
  QLabel* total_ = nullptr;
  kit::Element* count_link_ = nullptr;
  kit::Spinner* loader_ = nullptr;
  QLabel* elapsed_ = nullptr;
  kit::DropdownButton* page_size_button_ = nullptr;
  grid::DataGrid* columns_grid_ = nullptr;
  grid::DataGrid* indexes_grid_ = nullptr;
  grid::DataGrid* fk_grid_ = nullptr;
  kit::CodeEditor* ddl_editor_ = nullptr;
  QWidget* structure_page_ = nullptr;
  designer::Designer* designer_ = nullptr;
  bool dev_designer_ = false;
};

}  // namespace quarn::table
