// The view that shows one result set, an Outcome, as a table of cells. It
// reads the outcome in place under its read lock and keeps no copy of the
// cells. Owners configure it through the setters and listen to grid_event.
#pragma once

#include <QAbstractScrollArea>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"
#include "core/sql/row_change.h"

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
};

// The foreign key a column refers to: referenced schema or database, table
// and first referenced column.
struct ColumnLink {
  std::string schema;
  std::string table;
  std::string column;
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
  QPointer<QWidget> dialog;          // OpenExportDialog
  int width = 0;                     // OpenExportDialog
};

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
  void set_placeholder(QString text);

  // Editing, as the owner allows it: `key_columns` identify a row. Turning
  // editing off drops the pending edits.
  void set_editable(bool editable, std::vector<size_t> key_columns = {});
  bool editable() const { return editable_; }
  void set_read_only_reason(std::optional<std::string> reason);
  // The table that edits and SQL copies refer to: (database, table).
  void set_source_table(std::optional<std::pair<std::string, std::string>> table);
  void set_origin_table(std::string table);
  void set_session(core::session::SessionPtr session);

  // Stages a new value (none is NULL) for a loaded cell, as ending an edit
  // does; a value equal to the loaded one removes the change.
  bool stage_cell(uint64_t display_row, size_t column, std::optional<std::string> value);
  // Changed rows + inserted rows + deleted rows.
  size_t pending_change_count() const;
  // The staged edits as row changes of the source table, in commit order.
  std::vector<core::sql::RowChange> pending_row_changes() const;
  // After a successful commit.
  void clear_edits();

  // The cursor cell (display row, column), when there is one.
  std::optional<std::pair<uint64_t, size_t>> cursor() const;
  // The value of a display cell through the pending edits.
  std::optional<std::string> cell_value_at(uint64_t display_row, size_t column) const;
  // Outcome rows in display order, when a sort or search set one.
  std::shared_ptr<const std::vector<uint32_t>> display_order() const;

 signals:
  void grid_event(const quarn::grid::GridEvent& event);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  GridMode mode_;
  core::OutcomePtr outcome_;
  QString placeholder_ = QStringLiteral("No results");
  bool editable_ = false;
};

}  // namespace quarn::grid
