// The row inspector beside the tabs: the current row of the active grid.
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/result.h"
#include "src/app.h"
#include "src/grid/data_grid.h"
#include "src/kit/editor.h"

namespace quarn::app {

// Ties the side panel to one cell of the active grid. sync_inspector fills the editor and records
// grid, row and column in inspector_cell; apply_inspector_value stages the editor's text if
// inspector_apply_cell accepts that record for the grid active by then. The panel and its editor
// must exist before they are laid out here.
void Workspace::build_inspector_content() {
  auto* iv = new QVBoxLayout(inspector_);
  iv->setContentsMargins(8, 8, 8, 8);
  auto* ititle = new QLabel("Row inspector", inspector_);
  ititle->setObjectName("inspector-title");
  inspector_editor_->setParent(inspector_);
  inspector_editor_->show();
  auto* ibuttons = new QHBoxLayout;
  auto* apply = new QPushButton("Apply", inspector_);
  apply->setObjectName("inspector-apply");
  auto* as_null = new QPushButton("NULL", inspector_);
  as_null->setObjectName("inspector-null");
  QObject::connect(apply, &QPushButton::clicked, this, [this] { apply_inspector_value(false); });
  QObject::connect(as_null, &QPushButton::clicked, this, [this] { apply_inspector_value(true); });
  ibuttons->addWidget(apply);
  ibuttons->addWidget(as_null);
  iv->addWidget(ititle);
  iv->addWidget(inspector_editor_, 1);
  iv->addLayout(ibuttons);
}

void Workspace::render_inspector() {}

// Without a grid, an outcome, a cursor or a row under it, the method returns early and leaves the
// editor and the recorded cell as they were.
void Workspace::sync_inspector() {
  grid::DataGrid* g = active_grid();
  if (g == nullptr || !g->outcome()) return;
  const auto cur = g->cursor();
  if (!cur) return;
  size_t columns = 0;
  {
    // The inner block releases the read lock before the grid is asked for the cell's value below.
    core::OutcomeReadLock lock(*g->outcome());
    columns = lock.columns().size();
    if (cur->first >= lock.rows()) return;
  }
  // A picked column wins while the result has it: with 5 columns a pick of 3 holds, but a pick of
  // 7 gives way to the cursor's column.
  const size_t column =
      inspector_column && *inspector_column < columns ? *inspector_column : cur->second;
  inspector_grid = reinterpret_cast<uintptr_t>(g);
  inspector_key = app::inspector_key(cur->first, column);
  inspector_cell = InspectorSource{inspector_grid, cur->first, column};
  std::string text;
  if (column < columns) text = g->cell_value_at(cur->first, column).value_or("");
  text = pretty_json_or_text(text, true);
  const QString next = QString::fromStdString(text);
  // A sync that finds the same text leaves the editor's content alone.
  if (inspector_editor_->text() != next) inspector_editor_->setText(next);
  inspector_editor_->setReadOnly(!g->editable());
}

void Workspace::pick_inspector_column(size_t column) {
  inspector_column = column;
  sync_inspector();
  render();
}

bool Workspace::apply_inspector_value(bool as_null) {
  grid::DataGrid* g = active_grid();
  bool staged = false;
  // Only the cell the inspector was filled from, on the grid it came from,
  // and only while that grid still has the column.
  if (g != nullptr && g->editable() && g->outcome()) {
    size_t columns = 0;
    {
      core::OutcomeReadLock lock(*g->outcome());
      columns = lock.columns().size();
    }
    if (const auto cell =
            inspector_apply_cell(inspector_cell, reinterpret_cast<uintptr_t>(g), columns)) {
      std::optional<std::string> value;
      // NULL is staged as nullopt, while an emptied editor stages an empty string.
      if (!as_null) value = inspector_editor_->text().toStdString();
      staged = g->stage_cell(cell->first, cell->second, std::move(value));
    }
  }
  render();
  return staged;
}

}  // namespace quarn::app
