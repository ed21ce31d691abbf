/*
 * Keeps the row inspector in step with the active grid and turns its buttons into edits of that
 * grid. render() makes the panel on first use, asks holds() whether the editor still matches the
 * grid, result and cell, calls sync() if it does not, and then draws the fields. sync() records
 * where the text came from in cell_, source_grid_ and source_outcome_. apply_value(), open_value()
 * and copy_value() compare that record with the grid active at the click, so a value read from one
 * cell is not staged into another.
 */
#include "src/shell/row_panel_host.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QVBoxLayout>

#include "src/grid/data_grid.h"
#include "src/grid/value_editor.h"
#include "src/kit/editor.h"
#include "src/shell/row_panel.h"
#include "src/shell/row_panel_rules.h"
#include "src/shell/workspace.h"
#include "src/view_api/keys.h"

namespace quarn::app {

RowPanelHost::RowPanelHost(Workspace& workspace) : QObject(&workspace), ws_(workspace) {}

void RowPanelHost::build(QWidget* container) { container_ = container; }

// Made on first use: the window opens without a connection, so without
// the panel.
kit::CodeEditor* RowPanelHost::make_editor() {
  if (editor_ == nullptr) {
    editor_ = new kit::CodeEditor("inspector-editor", &ws_);
    editor_->setMarginWidth(0, 0);
  }
  return editor_;
}

kit::CodeEditor* RowPanelHost::editor() {
  // The panel takes the editor in as it is made.
  panel();
  return make_editor();
}

InspectorPanel* RowPanelHost::panel() {
  if (panel_ != nullptr || container_ == nullptr) return panel_;
  auto* iv = new QVBoxLayout(container_);
  iv->setContentsMargins(0, 0, 0, 0);
  iv->setSpacing(0);
  // Uses make_editor() and not editor(): panel_ is still null here, so editor() would call panel()
  // again without end.
  panel_ = new InspectorPanel(make_editor(), container_);
  panel_->on_pick = [this](size_t field) { pick_column(field); };
  panel_->on_copy = [this] { copy_value(); };
  panel_->on_null = [this] { apply_value(true); };
  panel_->on_apply = [this] { apply_value(false); };
  panel_->on_open_value = [this] { open_value(); };
  iv->addWidget(panel_);
  // The layout would show it only on the next turn of the event loop.
  if (container_->isVisible()) panel_->show();
  return panel_;
}

// The row follows the cursor, the column the picked field while the result has it. With column_ 3
// and the cursor in column 1, a five-column result gives 3 and a two-column one gives 1. Empty
// without a grid, result or cursor, or when the cursor's row lies past the displayed rows.
std::optional<RowPanelHost::Wanted> RowPanelHost::wanted(const grid::DataGrid* g) const {
  if (g == nullptr || !g->outcome()) return std::nullopt;
  const auto cursor = g->cursor();
  if (!cursor || cursor->first >= g->display_row_count()) return std::nullopt;
  return Wanted{cursor->first,
                inspector_selected_field(column_, g->column_count(), cursor->second)};
}

bool RowPanelHost::holds(const grid::DataGrid* g) const {
  if (!filled_ || source_grid_.data() != g) return false;
  const auto w = wanted(g);
  // Having nothing to show counts as held once sync() has recorded it, so an empty panel is not
  // filled again at each draw.
  if (!w) return !cell_;
  return cell_ && cell_->row == w->row && cell_->column == w->column &&
         source_outcome_.lock() == g->outcome();
}

void RowPanelHost::render() {
  if (panel() == nullptr) return;
  grid::DataGrid* g = ws_.active_grid();
  // Filling only on a change leaves half-typed text alone when the same cell is drawn again.
  if (!holds(g)) sync();
  InspectorView view;
  if (const auto w = wanted(g)) {
    view.row = w->row;
    const auto& columns = g->outcome()->columns;
    view.fields.reserve(columns.size());
    for (size_t c = 0; c < columns.size(); ++c) {
      // Asks for at most 512 bytes of each field, so long values are not read whole just to draw
      // the list. A missing head is passed on as NULL.
      auto head = g->cell_head_at(w->row, c, kInspectorPreviewBytes);
      view.fields.push_back(
          InspectorField{columns[c].name, columns[c].type_name,
                         head ? std::optional<std::string>(std::move(head->text)) : std::nullopt});
    }
    view.selected = w->column;
    view.editable = g->editable();
    view.cut = cut_;
    view.message = message_;
  }
  panel_->render(view);
}

void RowPanelHost::sync() {
  grid::DataGrid* g = ws_.active_grid();
  // Must come before the source fields are overwritten, because holds() compares against them. A
  // refill of the same cell keeps the message, any other drops it.
  const bool same = holds(g);
  const auto w = wanted(g);
  filled_ = true;
  source_grid_ = g;
  source_outcome_ = g != nullptr ? g->outcome() : nullptr;
  if (!same) message_.clear();
  if (!w) {
    cell_.reset();
    cut_.reset();
    return;
  }
  grid_ = reinterpret_cast<uintptr_t>(g);
  key_ = app::inspector_key(w->row, w->column);
  cell_ = InspectorSource{grid_, w->row, w->column};
  // Only the start of a long value is read, and only that reaches the
  // editor.
  const auto head = g->cell_head_at(w->row, w->column, kInspectorEditorLimit);
  std::string text;
  cut_.reset();
  if (head && !head->whole) {
    // A cut value is loaded raw, since the start of a JSON container would not parse. For a value
    // of 100,000 bytes, cut_ holds the bytes read and 100,000.
    cut_ = std::make_pair(uint64_t{head->text.size()}, head->size);
    text = head->text;
  } else {
    text = inspector_editor_text(head ? std::optional<std::string>(head->text) : std::nullopt);
  }
  const QString next = QString::fromStdString(text);
  // Text typed but not applied differs from next and is replaced here.
  if (editor()->text() != next) editor_->setText(next);
  editor_->setReadOnly(!g->editable() || cut_);
}

void RowPanelHost::pick_column(size_t column) {
  // The pick outlasts the cell: on another row the same field stays chosen.
  column_ = column;
  sync();
  ws_.render();
}

std::string RowPanelHost::miss(grid::DataGrid* g, bool as_null) const {
  if (!cell_) return "Select a cell first";
  // g may be null. A live source_grid_ never equals null, so this returns before the checks below
  // dereference g.
  if (!source_grid_ || g != source_grid_.data()) return "That cell is no longer shown";
  if (source_outcome_.lock() != g->outcome()) return "The result was run again";
  if (!g->editable()) return "This result can't be edited";
  if (!inspector_apply_cell(cell_, reinterpret_cast<uintptr_t>(g), g->column_count())) {
    return "That column is no longer in the result";
  }
  if (cell_->row >= g->display_row_count()) return "That row is no longer in the result";
  if (g->row_is_deleted(cell_->row)) return "That row is marked for deletion";
  // Staging the editor's text would lose the rest of a cut value. NULL replaces the value whole,
  // so it is let through.
  if (!as_null && cut_) return "Too long to edit here";
  return {};
}

void RowPanelHost::say(std::string why) {
  // Drawn after the panel followed the grid, which drops an older sentence.
  ws_.render();
  message_ = std::move(why);
  render();
}

// True only when the grid took a value. Text equal to what the cell shows also gives false, but
// without a message.
bool RowPanelHost::apply_value(bool as_null) {
  grid::DataGrid* g = ws_.active_grid();
  if (std::string why = miss(g, as_null); !why.empty()) {
    say(std::move(why));
    return false;
  }
  message_.clear();
  // Only the cell the inspector was filled from, on the grid it came from.
  const uint64_t row = cell_->row;
  const size_t column = cell_->column;
  bool staged = false;
  if (as_null) {
    staged = g->stage_cell(row, column, std::nullopt);
    // A value shown in part is gone now: the editor shows the NULL.
    if (staged && cut_) sync();
  } else if (auto value = inspector_apply_value(editor()->text().toStdString(),
                                                g->cell_value_at(row, column),
                                                g->loaded_cell_value(row, column))) {
    staged = g->stage_cell(row, column, std::move(*value));
  }
  ws_.render();
  return staged;
}

void RowPanelHost::open_value() {
  grid::DataGrid* g = ws_.active_grid();
  // Looser than miss(): a read-only result or a row marked for deletion still opens, in the
  // viewer.
  if (!cell_ || !source_grid_ || g != source_grid_.data() ||
      source_outcome_.lock() != g->outcome() || cell_->row >= g->display_row_count() ||
      cell_->column >= g->column_count()) {
    say("That cell is no longer shown");
    return;
  }
  const uint64_t row = cell_->row;
  const size_t column = cell_->column;
  if (g->editable() && !g->row_is_deleted(row)) {
    // The grid's own editor, on its cursor cell: the picked field may be
    // another than the cursor's.
    if (g->cursor() != std::make_pair(row, column)) g->scroll_to_cell(row, column, false, false);
    keys::dispatch(Action::GridEditLong, g);
  } else {
    grid::ValueEditor::open_viewer(g, row, column);
  }
}

void RowPanelHost::copy_value() {
  grid::DataGrid* g = ws_.active_grid();
  // A cut value is read whole from the grid. Otherwise the editor's text is copied, so JSON comes
  // out in its pretty layout and unapplied typing is included.
  if (cut_ && cell_ && g != nullptr && g == source_grid_.data() &&
      source_outcome_.lock() == g->outcome()) {
    const auto value = g->cell_value_at(cell_->row, cell_->column);
    QGuiApplication::clipboard()->setText(QString::fromStdString(value.value_or("")));
    return;
  }
  QGuiApplication::clipboard()->setText(editor()->text());
}

}  // namespace quarn::app
