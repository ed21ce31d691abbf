// The row inspector beside the tabs: the cursor row of the active grid,
// field by field, and the chosen field's value to copy, set to NULL or
// replace. Its edits are staged in the grid; it runs no SQL.
#include <QClipboard>
#include <QGuiApplication>
#include <QVBoxLayout>

#include "src/grid/data_grid.h"
#include "src/kit/editor.h"
#include "src/shell/row_panel.h"
#include "src/shell/row_panel_rules.h"
#include "src/shell/workspace.h"

namespace quarn::app {

void Workspace::build_inspector_content() {
  auto* iv = new QVBoxLayout(inspector_);
  iv->setContentsMargins(0, 0, 0, 0);
  iv->setSpacing(0);
  inspector_panel_ = new InspectorPanel(inspector_editor_, inspector_);
  inspector_panel_->on_pick = [this](size_t field) { pick_inspector_column(field); };
  inspector_panel_->on_copy = [this] {
    QGuiApplication::clipboard()->setText(inspector_editor_->text());
  };
  inspector_panel_->on_null = [this] { apply_inspector_value(true); };
  inspector_panel_->on_apply = [this] { apply_inspector_value(false); };
  iv->addWidget(inspector_panel_);
}

void Workspace::render_inspector() {
  if (inspector_panel_ == nullptr) return;
  InspectorView view;
  const grid::DataGrid* g = active_grid();
  const auto values = g != nullptr ? g->cursor_row_values() : std::nullopt;
  if (values) {
    view.row = values->row;
    for (const auto& [name, type, value] : values->cells) {
      view.fields.push_back(InspectorField{name, type, value});
    }
    view.selected =
        inspector_selected_field(inspector_column_, view.fields.size(), g->cursor()->second);
    view.editable = g->editable();
  }
  inspector_panel_->render(view);
}

void Workspace::sync_inspector() {
  grid::DataGrid* g = active_grid();
  if (g == nullptr) return;
  const auto values = g->cursor_row_values();
  if (!values) return;
  const size_t column =
      inspector_selected_field(inspector_column_, values->cells.size(), g->cursor()->second);
  inspector_grid_ = reinterpret_cast<uintptr_t>(g);
  inspector_key_ = app::inspector_key(values->row, column);
  inspector_cell_ = InspectorSource{inspector_grid_, values->row, column};
  const std::string text = column < values->cells.size()
                               ? inspector_editor_text(std::get<2>(values->cells[column]))
                               : std::string();
  const QString next = QString::fromStdString(text);
  if (inspector_editor_->text() != next) inspector_editor_->setText(next);
  inspector_editor_->setReadOnly(!g->editable());
}

void Workspace::pick_inspector_column(size_t column) {
  inspector_column_ = column;
  sync_inspector();
  render();
}

bool Workspace::apply_inspector_value(bool as_null) {
  grid::DataGrid* g = active_grid();
  bool staged = false;
  // Only the cell the inspector was filled from, on the grid it came from,
  // and only while that grid still has the column.
  if (g != nullptr && g->editable()) {
    if (const auto cell = inspector_apply_cell(inspector_cell_, reinterpret_cast<uintptr_t>(g),
                                               g->column_count())) {
      const auto [row, column] = *cell;
      if (as_null) {
        staged = g->stage_cell(row, column, std::nullopt);
      } else if (auto value = inspector_apply_value(inspector_editor_->text().toStdString(),
                                                    g->cell_value_at(row, column),
                                                    g->loaded_cell_value(row, column))) {
        staged = g->stage_cell(row, column, std::move(*value));
      }
    }
  }
  render();
  return staged;
}

}  // namespace quarn::app
