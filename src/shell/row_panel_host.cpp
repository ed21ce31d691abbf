#include "src/shell/row_panel_host.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QVBoxLayout>

#include "src/grid/data_grid.h"
#include "src/kit/editor.h"
#include "src/shell/row_panel.h"
#include "src/shell/row_panel_rules.h"
#include "src/shell/workspace.h"

namespace quarn::app {

RowPanelHost::RowPanelHost(Workspace& workspace) : QObject(&workspace), ws_(workspace) {
  editor_ = new kit::CodeEditor("inspector-editor", &workspace);
  editor_->setMarginWidth(0, 0);
}

void RowPanelHost::build(QWidget* container) {
  auto* iv = new QVBoxLayout(container);
  iv->setContentsMargins(0, 0, 0, 0);
  iv->setSpacing(0);
  panel_ = new InspectorPanel(editor_, container);
  panel_->on_pick = [this](size_t field) { pick_column(field); };
  panel_->on_copy = [this] { QGuiApplication::clipboard()->setText(editor_->text()); };
  panel_->on_null = [this] { apply_value(true); };
  panel_->on_apply = [this] { apply_value(false); };
  iv->addWidget(panel_);
}

void RowPanelHost::render() {
  if (panel_ == nullptr) return;
  InspectorView view;
  const grid::DataGrid* g = ws_.active_grid();
  const auto values = g != nullptr ? g->cursor_row_values() : std::nullopt;
  if (values) {
    view.row = values->row;
    for (const auto& [name, type, value] : values->cells) {
      view.fields.push_back(InspectorField{name, type, value});
    }
    view.selected = inspector_selected_field(column_, view.fields.size(), g->cursor()->second);
    view.editable = g->editable();
  }
  panel_->render(view);
}

void RowPanelHost::sync() {
  grid::DataGrid* g = ws_.active_grid();
  if (g == nullptr) return;
  const auto values = g->cursor_row_values();
  if (!values) return;
  const size_t column =
      inspector_selected_field(column_, values->cells.size(), g->cursor()->second);
  grid_ = reinterpret_cast<uintptr_t>(g);
  key_ = app::inspector_key(values->row, column);
  cell_ = InspectorSource{grid_, values->row, column};
  const std::string text = column < values->cells.size()
                               ? inspector_editor_text(std::get<2>(values->cells[column]))
                               : std::string();
  const QString next = QString::fromStdString(text);
  if (editor_->text() != next) editor_->setText(next);
  editor_->setReadOnly(!g->editable());
}

void RowPanelHost::pick_column(size_t column) {
  column_ = column;
  sync();
  ws_.render();
}

bool RowPanelHost::apply_value(bool as_null) {
  grid::DataGrid* g = ws_.active_grid();
  bool staged = false;
  // Only the cell the inspector was filled from, on the grid it came from,
  // and only while that grid still has the column.
  if (g != nullptr && g->editable()) {
    if (const auto cell =
            inspector_apply_cell(cell_, reinterpret_cast<uintptr_t>(g), g->column_count())) {
      const auto [row, column] = *cell;
      if (as_null) {
        staged = g->stage_cell(row, column, std::nullopt);
      } else if (auto value = inspector_apply_value(editor_->text().toStdString(),
                                                    g->cell_value_at(row, column),
                                                    g->loaded_cell_value(row, column))) {
        staged = g->stage_cell(row, column, std::move(*value));
      }
    }
  }
  ws_.render();
  return staged;
}

}  // namespace quarn::app
