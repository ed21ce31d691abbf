// The row inspector beside the tabs: the cursor row of the active grid,
// field by field, and the chosen field's value to copy, set to NULL or
// replace. Its edits are staged in the grid; it runs no SQL. It keeps which
// grid and cell it was filled from, so an edit lands where it was read.
#pragma once

#include <QObject>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "src/view_api/rules.h"

class QWidget;

namespace quarn::kit {
class CodeEditor;
}

namespace quarn::app {

class InspectorPanel;
class Workspace;

class RowPanelHost : public QObject {
  Q_OBJECT
 public:
  explicit RowPanelHost(Workspace& workspace);

  // Builds the panel into `container`, which has no layout yet.
  void build(QWidget* container);
  // Draws the active grid's cursor row.
  void render();
  // Fills the editor from the active grid's cursor cell.
  void sync();
  void pick_column(size_t column);
  // Stages the editor's text, or NULL, into the cell it was filled from.
  bool apply_value(bool as_null);
  // The grid shown changed: the next fill starts afresh.
  void forget_grid() { grid_ = 0; }

  kit::CodeEditor* editor() const { return editor_; }
  uint64_t grid() const { return grid_; }
  std::optional<size_t> column() const { return column_; }
  uint64_t key() const { return key_; }
  const std::optional<InspectorSource>& cell() const { return cell_; }

 private:
  Workspace& ws_;
  kit::CodeEditor* editor_ = nullptr;
  InspectorPanel* panel_ = nullptr;
  uint64_t grid_ = 0;
  std::optional<size_t> column_;
  uint64_t key_ = 0;
  // The cell the inspector was filled from, kept apart from the key so a
  // wide grid can't alias another column.
  std::optional<InspectorSource> cell_;
};

}  // namespace quarn::app
