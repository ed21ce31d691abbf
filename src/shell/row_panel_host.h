// The row inspector beside the tabs: the cursor row of the active grid,
// field by field, and the chosen field's value to copy, set to NULL or
// replace. Its edits are staged in the grid; it runs no SQL. It keeps which
// grid and cell it was filled from, so an edit lands where it was read, and
// it follows the active grid: another tab, result or cell fills it anew.
#pragma once

#include <QObject>
#include <QPointer>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/result.h"
#include "src/view_api/rules.h"

class QWidget;

namespace quarn::kit {
class CodeEditor;
}

namespace quarn::grid {
class DataGrid;
}

namespace quarn::app {

class InspectorPanel;
class Workspace;

class RowPanelHost : public QObject {
  Q_OBJECT
 public:
  explicit RowPanelHost(Workspace& workspace);

  // The panel goes into `container`, which has no layout yet, once it is
  // first drawn.
  void build(QWidget* container);
  // Draws the active grid's cursor row, filling the editor first when the
  // grid, its result or the cell is another than the one it holds.
  void render();
  // Fills the editor from the active grid's cursor cell.
  void sync();
  void pick_column(size_t column);
  // Stages the editor's text, or NULL, into the cell it was filled from;
  // when that cell can't be reached the panel says why.
  bool apply_value(bool as_null);
  // Opens the cell in the grid's long-value editor (its viewer on a result
  // that can't be edited).
  void open_value();
  // The cell's whole value, also when the editor holds only its start.
  void copy_value();
  // The grid shown changed: the next fill starts afresh.
  void forget_grid() {
    grid_ = 0;
    filled_ = false;
  }

  kit::CodeEditor* editor();
  // Null until build gave the container.
  InspectorPanel* panel();
  uint64_t key() const { return key_; }
  // The editor holds only the value's start: the bytes shown, the size.
  const std::optional<std::pair<uint64_t, uint64_t>>& cut() const { return cut_; }
  const std::string& message() const { return message_; }

 private:
  struct Wanted {
    uint64_t row = 0;
    size_t column = 0;
  };
  // The cell the editor should hold for the grid: its cursor row and the
  // chosen field.
  std::optional<Wanted> wanted(const grid::DataGrid* g) const;
  kit::CodeEditor* make_editor();
  bool holds(const grid::DataGrid* g) const;
  // Why the cell the editor was filled from can't take a value now; empty
  // when it can.
  std::string miss(grid::DataGrid* g, bool as_null) const;
  void say(std::string why);

  Workspace& ws_;
  kit::CodeEditor* editor_ = nullptr;
  InspectorPanel* panel_ = nullptr;
  QPointer<QWidget> container_;
  uint64_t grid_ = 0;
  std::optional<size_t> column_;
  uint64_t key_ = 0;
  // The cell the inspector was filled from, kept apart from the key so a
  // wide grid can't alias another column.
  std::optional<InspectorSource> cell_;
  // The grid and result it was filled from: a grid closed, or a result run
  // again, is told apart from the one read.
  QPointer<grid::DataGrid> source_grid_;
  std::weak_ptr<core::Outcome> source_outcome_;
  bool filled_ = false;
  std::optional<std::pair<uint64_t, uint64_t>> cut_;
  std::string message_;
};

}  // namespace quarn::app
