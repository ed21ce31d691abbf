// The view that shows one result set, an Outcome, as a table of cells. It
// reads the outcome in place under its read lock and keeps no copy of the
// cells. Owners configure it through the setters and listen to grid_event.
#pragma once

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"
#include "core/sql/row_change.h"
#include "src/grid/grid_types.h"
#include "src/grid/value_kinds.h"
#include "src/kit/ui_task.h"
#include "src/view_api/view_host.h"

namespace quarn::core::session {
class Session;
using SessionPtr = std::shared_ptr<Session>;
}  // namespace quarn::core::session

namespace quarn::grid {

// What the grid is for: a statement's result, a table's rows (sorted by the
// server), or a read-only list whose edit key activates a row.
enum class GridMode : uint8_t { Query = 0, Table = 1, List = 2 };

struct SortKey {
  std::string column;
  bool ascending = true;
  bool operator==(const SortKey&) const = default;
};

// The foreign key a column refers to: referenced schema or database, table
// and first referenced column.
struct ColumnLink {
  std::string schema;
  std::string table;
  std::string column;
  bool operator==(const ColumnLink&) const = default;
};

// A column of a list handed to set_rows.
struct ColumnSpec {
  std::string name;
  core::ColumnKind kind = core::ColumnKind::Text;
};

// One request of the grid to its owner. Only the fields of its kind are set.
struct GridEvent {
  enum class Kind : uint8_t {
    CursorChanged,
    SortRequested,
    FollowLink,
    ShowReferencingRows,
    FilterByValue,
    EditsChanged,
    ViewValue,
    RowActivated,
    Notice,
    OpenExportDialog,
    OpenQuery,
  };
  Kind kind = Kind::CursorChanged;
  std::vector<SortKey> sort_keys;    // SortRequested
  std::optional<ColumnLink> link;    // FollowLink
  std::string column;                // ShowReferencingRows, FilterByValue, ViewValue
  std::string op;                    // FilterByValue: "=", "<>" or "IS NULL"
  std::optional<std::string> value;  // FollowLink, ShowReferencingRows, FilterByValue, ViewValue
  uint64_t row = 0;                  // RowActivated (display row)
  std::string text;                  // Notice, OpenQuery
  std::shared_ptr<const view_api::ExportSource> export_source;  // OpenExportDialog
  int width = 0;                                                // OpenExportDialog
};

// The longest start of `text` of at most `max_bytes` bytes that ends on a
// character's boundary.
std::string_view utf8_head(std::string_view text, size_t max_bytes);

// The header tooltip of a column: name and type, nullability, key, extra and
// default, joined by " · ".
std::string column_summary(const ColumnEditor& editor, const std::string& name);

class DataGrid : public QAbstractScrollArea {
  Q_OBJECT
 public:
  explicit DataGrid(GridMode mode, QWidget* parent = nullptr);
  ~DataGrid() override;

  GridMode mode() const { return mode_; }

  // Shows `outcome` and follows it while rows arrive. A result with the same
  // column names as the one before keeps the widths and the cursor column.
  void attach_outcome(core::OutcomePtr outcome);
  const core::OutcomePtr& outcome() const { return outcome_; }
  // Shows a list made by the program (finished at once); a refresh with the
  // same number of columns keeps the selection and the scroll position.
  void set_rows(const std::vector<ColumnSpec>& specs,
                const std::vector<std::vector<std::optional<std::string>>>& rows);
  void set_placeholder(QString text);
  const QString& placeholder() const { return placeholder_; }

  // Editing, as the owner allows it: `key_columns` identify a row. Turning
  // editing off drops the pending edits.
  void set_editable(bool editable, std::vector<size_t> key_columns = {});
  bool editable() const { return editable_; }
  const std::optional<EditState>& edit_state() const { return edit_; }
  void set_read_only_reason(std::optional<std::string> reason);
  const std::optional<std::string>& read_only_reason() const { return read_only_reason_; }
  // The table that edits and SQL copies refer to: (database, table).
  void set_source_table(std::optional<std::pair<std::string, std::string>> table);
  const std::optional<std::pair<std::string, std::string>>& source_table() const {
    return source_table_;
  }
  void set_origin_table(std::string table);
  const std::string& origin_table() const { return origin_table_; }
  void set_session(core::session::SessionPtr session);
  const core::session::SessionPtr& session() const { return session_; }
  // Editing descriptions per column, given by the owner from the catalog.
  void set_column_meta(std::vector<ColumnEditor> meta);
  // The catalog descriptions, then editing on (with keys) or off (without).
  void set_edit_form(std::vector<ColumnEditor> meta, std::optional<std::vector<size_t>> keys);
  void set_column_links(std::vector<std::optional<ColumnLink>> links);
  const std::vector<std::optional<ColumnLink>>& column_links() const { return column_links_; }
  void set_keep_scroll(bool keep) { keep_scroll_ = keep; }
  void set_sort_keys(std::vector<SortKey> keys);
  const std::vector<SortKey>& sort_keys() const { return sort_keys_; }
  // The column's editing description: the owner's, else the result's.
  ColumnEditor column_editor_at(size_t column) const;

  // Stages a new value (none is NULL) for a loaded cell, as ending an edit
  // does; a value equal to the loaded one removes the change.
  bool stage_cell(uint64_t display_row, size_t column, std::optional<std::string> value);
  // Changed rows + inserted rows + deleted rows.
  size_t pending_change_count() const;
  // The staged edits as row changes of the source table, in commit order.
  std::vector<core::sql::RowChange> pending_row_changes() const;
  // After a successful commit.
  void clear_edits();
  // A row of DEFAULT cells after the others, with the cursor on it.
  void insert_row();
  void set_selection_null();
  // Every selected cell as the empty string; refused, with a notice, when a
  // selected column has no such value.
  void set_selection_empty();
  // The first selected column whose values include no empty string.
  std::optional<size_t> column_without_empty_string() const;
  void set_selection_default();
  // New rows copying the selected loaded rows (their current values); an
  // auto-increment or integer primary key is left to the server.
  void duplicate_selected_rows();
  // The cells of the listed display rows that are loaded rows (inserted ones
  // are skipped), each a copy of its current value, or the server's default
  // where `skip` is set.
  std::vector<std::vector<CellEdit>> edited_row_values(const std::vector<uint64_t>& display_rows,
                                                       const std::vector<bool>& skip) const;
  // A loaded row marked for deletion.
  bool row_is_deleted(uint64_t display_row) const;
  // Marks, unmarks or removes the selected rows.
  void delete_selected_rows();
  // Editing of the cursor cell: toggles a boolean, else hands the start to
  // the inline editor hook (none set: nothing opens).
  void edit_cursor_cell(std::optional<std::string> initial_text = std::nullopt);
  void show_read_only_reason();
  // The development edit hook: "edited value" into row 2, column 3 (or the
  // last); unless `update_only`, also row 4 marked deleted and a new row.
  void apply_dev_edit(bool update_only);
  using EditorHook =
      std::function<void(uint64_t row, size_t column, std::optional<std::string> initial_text)>;
  void set_inline_editor_hook(EditorHook hook) { inline_editor_hook_ = std::move(hook); }
  void set_value_editor_hook(EditorHook hook) { value_editor_hook_ = std::move(hook); }
  // Ends an open inline editor, storing its text: false when the text did not
  // parse and the editor stays open. Asked before the cursor moves, by Tab
  // (which moves only on true) and by a scroll of the wheel.
  void set_commit_editor_hook(std::function<bool()> hook) { commit_editor_hook_ = std::move(hook); }
  // Closes an open inline editor without storing; true when one was open.
  void set_cancel_editor_hook(std::function<bool()> hook) { cancel_editor_hook_ = std::move(hook); }

  // The cursor cell (display row, column), when there is one.
  std::optional<std::pair<uint64_t, size_t>> cursor() const;
  const GridSelection& selection() const { return selection_; }
  // The value of a display cell through the pending edits.
  std::optional<std::string> cell_value_at(uint64_t display_row, size_t column) const;
  // The value a display cell was loaded with, before any staged edit; none
  // for NULL and for an inserted row.
  std::optional<std::string> loaded_cell_value(uint64_t display_row, size_t column) const;
  // Outcome rows in display order, when a sort or search set one.
  std::shared_ptr<const std::vector<uint32_t>> display_order() const;
  // Loaded (or matching) rows plus inserted rows.
  uint64_t display_row_count() const;
  // Loaded rows in display order, without the inserted ones.
  uint64_t shown_rows() const;
  size_t column_count() const;
  // The column names, then the first rows' cells (NULL for none), a line
  // each with the cells split by tabs: what a painted grid shows, for the
  // checks of a shown window.
  Q_INVOKABLE QString sight_text() const;
  // A cell's value cut to at most `max_bytes` bytes at a character's start,
  // with the whole value's size in bytes: read in place, so a long value is
  // never copied whole. None for NULL or a cell that isn't there.
  struct CellHead {
    std::string text;
    uint64_t size = 0;
    bool whole = true;
  };
  std::optional<CellHead> cell_head_at(uint64_t display_row, size_t column, size_t max_bytes) const;
  struct RowValues {
    uint64_t row = 0;
    std::vector<std::tuple<std::string, std::string, std::optional<std::string>>> cells;
  };
  std::optional<RowValues> cursor_row_values() const;
  std::optional<SelectionStats> compute_selection_stats() const;
  const std::optional<SelectionStats>& selection_stats() const { return selection_stats_; }

  // Cursor and selection.
  void move_cursor(int64_t d_row, int64_t d_col, bool extend);
  void scroll_to_cell(uint64_t row, size_t col, bool extend, bool add);
  void select_all();
  void select_column(size_t col);
  // Anchor and cursor as given, clamped; the development selection hook.
  void select_range(uint64_t row1, size_t col1, uint64_t row2, size_t col2);
  // No cursor and nothing selected; the scroll position stays.
  void clear_selection();
  // The selection as tab-separated text (NULL as "NULL"), tabs and line
  // feeds inside cells as spaces; a single cell without headers as its exact
  // text.
  QString selection_text(bool with_headers) const;
  void copy_selection(bool with_headers);
  void copy_cursor_value();
  void discard_edits();

  // Sorting, searching and widths.
  void toggle_sort(size_t column, bool add);
  void sort_by_column(size_t column, SortDirection direction);
  const std::optional<std::pair<size_t, bool>>& sort() const { return sort_; }
  void set_search_text(std::string text);
  const std::string& search_text() const { return search_text_; }
  bool search_pending() const { return search_task_.pending(); }
  bool sort_pending() const;
  void fit_column_width(size_t column);
  void grow_column_widths();
  const std::vector<float>& column_widths() const { return column_widths_; }
  const std::vector<bool>& manual_widths() const { return manual_widths_; }
  void set_column_width(size_t column, float width);
  // Width 0, fixed by hand, so widening leaves it hidden.
  void hide_column(size_t column);
  // Hidden columns back at 120 px and automatic, then widened.
  void show_all_columns();
  // The column whose header was right-pressed last, for the context menu.
  std::optional<size_t> header_menu_column() const { return header_menu_column_; }
  void clear_header_menu_column() { header_menu_column_.reset(); }

  // Geometry and scrolling.
  const GridLayout& layout() const { return layout_; }
  HitTarget hit_test(float x, float y) const;
  std::pair<float, float> max_scroll() const;
  void set_scroll(float x, float y);
  void clamp_scroll();
  float scroll_x() const { return scroll_x_; }
  float scroll_y() const { return scroll_y_; }
  int page_rows() const;
  bool following() const { return follow_timer_.isActive(); }
  // How often the follow tick saw the outcome move and redrew.
  uint64_t follow_redraws() const { return follow_redraws_; }

 signals:
  void grid_event(const quarn::grid::GridEvent& event);
  // After every completed paint of the cells.
  void painted();

 protected:
  bool viewportEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  // A double-click is a press of its own kind: the scroll area would drop it.
  void mouseDoubleClickEvent(QMouseEvent* event) override { mousePressEvent(event); }
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void scrollContentsBy(int, int) override {}

 private:
  struct RowRef {
    bool inserted = false;
    uint64_t index = 0;  // outcome row or inserted row
  };
  std::optional<RowRef> map_row(uint64_t display_row) const;
  void emit_event(GridEvent::Kind kind);
  void emit_event(GridEvent event);
  void refresh_selection_stats();
  void redraw();
  void update_layout();
  void start_follow_task();
  void follow_tick();
  void apply_search();
  void start_sort(size_t column, bool ascending);
  void reset_selection();
  void set_cell_value(uint64_t display_row, size_t column, std::optional<std::string> value);
  void grid_drag_move(float x, float y);
  // The parts of a press: on a cell, on a scroll bar.
  void press_cell(const HitTarget& hit, float x, bool left, bool dbl, bool shift, bool ctrl);
  void press_scrollbar(bool vertical, float x, float y);
  // A double-click on a read-only cell copies its value and says why it
  // can't be edited.
  void copy_read_only_cell(uint64_t row, size_t column);
  void bind_actions();
  void escape();
  float zoom() const;
  float visible_w() const;
  float visible_h() const;

  GridMode mode_;
  core::OutcomePtr outcome_;
  QString placeholder_ = QStringLiteral("No results");
  bool editable_ = false;
  std::optional<EditState> edit_;
  std::optional<std::string> read_only_reason_;
  std::optional<std::chrono::steady_clock::time_point> reason_shown_at_;
  std::vector<ColumnEditor> column_meta_;
  std::vector<std::optional<ColumnLink>> column_links_;
  std::optional<std::pair<std::string, std::string>> source_table_;
  std::string origin_table_;
  core::session::SessionPtr session_;
  std::vector<SortKey> sort_keys_;
  std::optional<std::pair<size_t, bool>> sort_;  // column, ascending
  std::shared_ptr<const std::vector<uint32_t>> sort_order_;
  std::shared_ptr<const std::vector<uint32_t>> filter_order_;
  std::string search_text_;
  kit::UiTask search_task_;
  std::vector<kit::UiTask> sort_tasks_;
  QTimer follow_timer_;
  std::optional<uint64_t> seen_version_;
  uint64_t follow_redraws_ = 0;
  std::vector<float> column_widths_;
  std::vector<bool> manual_widths_;
  GridSelection selection_;
  GridLayout layout_;
  std::optional<SelectionStats> selection_stats_;
  float scroll_x_ = 0;
  float scroll_y_ = 0;
  bool keep_scroll_ = false;
  std::optional<std::pair<uint64_t, size_t>> hover_link_;
  std::optional<size_t> hover_header_;
  std::optional<size_t> header_tooltip_;
  QTimer hover_timer_;
  std::optional<size_t> header_menu_column_;
  std::optional<GridDrag> drag_;
  EditorHook inline_editor_hook_;
  EditorHook value_editor_hook_;
  std::function<bool()> commit_editor_hook_;
  std::function<bool()> cancel_editor_hook_;
  bool commit_editor() { return commit_editor_hook_ ? commit_editor_hook_() : true; }
};

}  // namespace quarn::grid
