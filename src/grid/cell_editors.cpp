/*
 * Runs the two editors that can lie over a cell of one grid, a short in-place input and a larger
 * value editor. The grid calls in through its hooks, and a finished text goes back through
 * stage_cell. An in-place text is parsed by its column's rules first and stays open with an error
 * if it fails. Each paint of the grid moves the open editors along or, if the result has changed,
 * closes them. An application-wide event filter decides which key presses stay with the focused
 * editor and which travel on to the grid.
 */
#include "src/grid/cell_editors.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>

#include "src/grid/data_grid.h"
#include "src/grid/inline_editor.h"
#include "src/grid/typed_parse.h"
#include "src/grid/value_editor.h"
#include "src/view_api/keys.h"

namespace quarn::grid {

namespace {

// Keys that leave the in-place input for the grid: moving to another cell,
// Escape, and the grid's own Ctrl shortcuts other than text editing.
bool key_for_grid(const QKeyEvent& e) {
  const int k = e.key();
  const auto mods = e.modifiers();
  const bool ctrl = mods & (Qt::ControlModifier | Qt::MetaModifier);
  switch (k) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Escape:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
      return true;
    default:
      break;
  }
  // Without Ctrl the remaining keys stay in the input, Enter, Left and Right among them. With Ctrl
  // the text-editing keys below stay, and the rest, such as Ctrl+S, go to the grid.
  if (!ctrl) return false;
  switch (k) {
    case Qt::Key_A:
    case Qt::Key_C:
    case Qt::Key_V:
    case Qt::Key_X:
    case Qt::Key_Z:
    case Qt::Key_Y:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Delete:
    case Qt::Key_Home:
    case Qt::Key_End:
      return false;
    default:
      return true;
  }
}

}  // namespace

CellEditors::CellEditors(DataGrid* grid) : QObject(grid), grid_(grid) {
  grid->set_inline_editor_hook(
      [this](uint64_t row, size_t col, std::optional<std::string> initial) {
        open_inline(row, col, std::move(initial));
      });
  grid->set_value_editor_hook(
      [this](uint64_t row, size_t col, std::optional<std::string>) { open_value(row, col); });
  grid->set_commit_editor_hook([this] { return commit(); });
  grid->set_cancel_editor_hook([this] { return cancel(); });
  // Taken before the first paint, so that the result already attached does not count as a new one.
  seen_outcome_ = grid->outcome();
  connect(grid, &DataGrid::painted, this, [this] {
    if (!grid_) return;
    if (grid_->outcome() != seen_outcome_) {
      // A new result closes both editors; their texts are dropped.
      seen_outcome_ = grid_->outcome();
      // Dropped, not committed: the editor's row and column were meant for the old result.
      drop_inline();
      close_value();
      return;
    }
    if (inline_) inline_->place();
    if (value_) value_->place();
  });
}

// The grid owns its editors and goes with them; its hooks need no reset.
CellEditors::~CellEditors() { qApp->removeEventFilter(this); }

void CellEditors::watch_keys() {
  // Installed again on every opening, so that it sees presses before the
  // application's key dispatcher (the last filter installed runs first).
  qApp->removeEventFilter(this);
  qApp->installEventFilter(this);
}

void CellEditors::open_inline(uint64_t row, size_t col, std::optional<std::string> initial) {
  if (!grid_ || value_) return;
  // Closes an earlier input without storing its text.
  drop_inline();
  const auto value = grid_->cell_value_at(row, col);
  // A missing initial text becomes an empty one; the cell's own value goes along separately, so
  // NULL and an empty string stay apart.
  auto* ed =
      new InlineEditor(grid_, row, col, grid_->column_editor_at(col), value, initial.value_or(""));
  inline_ = ed;
  ed->on_enter = [this] {
    // A text that does not parse keeps the focus in the input, and the cursor does not move down.
    if (!grid_ || !commit()) return;
    grid_->setFocus(Qt::OtherFocusReason);
    grid_->move_cursor(1, 0, false);
  };
  ed->on_pick = [this](std::optional<std::string> v) {
    if (!grid_ || !inline_) return;
    // Row and column are read first, since drop_inline clears inline_.
    const uint64_t r = inline_->row();
    const size_t c = inline_->col();
    drop_inline();
    grid_->stage_cell(r, c, std::move(v));
  };
  ed->on_apply = [this] {
    if (grid_ && commit()) grid_->setFocus(Qt::OtherFocusReason);
  };
  // The result is ignored here: a text that fails to parse leaves the editor open with its error.
  ed->input()->on_focus_lost = [this] { commit(); };
  watch_keys();
}

void CellEditors::drop_inline() {
  if (!inline_) return;
  InlineEditor* ed = inline_;
  // Both the pointer and the focus callback are cleared before hide(), because hiding a focused
  // input takes its focus away and would run commit() on the closing editor. deleteLater() is
  // needed since the call may come from one of the editor's own callbacks.
  inline_ = nullptr;
  ed->input()->on_focus_lost = nullptr;
  const bool had_focus = ed->isAncestorOf(QApplication::focusWidget());
  ed->hide();
  ed->deleteLater();
  if (had_focus && grid_) grid_->setFocus(Qt::OtherFocusReason);
  if (grid_) grid_->viewport()->update();
}

// With no editor open there is nothing to refuse, so the answer is true.
bool CellEditors::commit() {
  if (!inline_ || !grid_) return true;
  const std::string text = inline_->text();
  const uint64_t row = inline_->row();
  const size_t col = inline_->col();
  const auto current = grid_->cell_value_at(row, col);
  // An unchanged text stages nothing. A NULL cell left empty also counts as unchanged, so opening
  // and leaving it does not turn NULL into an empty string.
  if (current ? text == *current : text.empty()) {
    drop_inline();
    return true;
  }
  const ColumnEditor column = inline_->column();
  auto parsed = parse_cell_input(column, text);
  if (auto* f = std::get_if<ParseFailure>(&parsed)) {
    std::string m = f->message;
    if (text.empty() && column.nullable) {
      m += " · " + keys::keystroke_label("cmd-backspace") + " sets NULL";
    }
    inline_->set_error(std::move(m));
    return false;
  }
  // Closed before staging, so that handlers of the grid's edit event find no in-place editor open.
  drop_inline();
  grid_->stage_cell(row, col, std::move(std::get<std::string>(parsed)));
  return true;
}

bool CellEditors::cancel() {
  if (!inline_) return false;
  drop_inline();
  return true;
}

void CellEditors::open_value(uint64_t row, size_t col) {
  if (!grid_ || !grid_->editable() || grid_->row_is_deleted(row)) return;
  // The value editor opens in any case: an in-place text that does not parse is given up.
  if (!commit()) drop_inline();
  close_value();
  std::string name;
  if (const auto& o = grid_->outcome(); o && col < o->columns.size()) name = o->columns[col].name;
  auto* ve = new ValueEditor(grid_, row, col, std::move(name), grid_->column_editor_at(col),
                             grid_->cell_value_at(row, col));
  value_ = ve;
  ve->on_apply = [this] { apply_value(); };
  ve->on_cancel = [this] { close_value(); };
  ve->on_set_null = [this] { set_value_null(); };
  watch_keys();
}

void CellEditors::close_value() {
  if (!value_) return;
  ValueEditor* ve = value_;
  value_ = nullptr;
  ve->hide();
  ve->deleteLater();
  if (grid_) grid_->setFocus(Qt::OtherFocusReason);
}

void CellEditors::apply_value() {
  if (!value_ || !grid_) return;
  // A result that is not ok keeps the editor open; one that is ok without stage closes it and
  // leaves the cell as it was.
  const auto a = value_->apply();
  if (!a.ok) return;
  const uint64_t row = value_->row();
  const size_t col = value_->col();
  close_value();
  if (a.stage) grid_->stage_cell(row, col, a.value);
}

void CellEditors::set_value_null() {
  if (!value_ || !grid_) return;
  if (!value_->column().nullable) {
    value_->set_error("This column is NOT NULL");
    return;
  }
  const uint64_t row = value_->row();
  const size_t col = value_->col();
  close_value();
  grid_->stage_cell(row, col, std::nullopt);
}

bool CellEditors::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return false;
  QWidget* focus = QApplication::focusWidget();
  // The filter sees each delivery of a press, also those to the window and to the parents of a
  // widget that ignored it. Only the delivery to the focused widget counts, so a key acts once.
  if (watched != focus || focus == nullptr) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  if (inline_ && focus == inline_->input()) {
    const bool ctrl = key->modifiers() & (Qt::ControlModifier | Qt::MetaModifier);
    if (ctrl && key->key() == Qt::Key_Backspace && grid_) {
      // NULL into the cell being edited: the typed text is dropped.
      drop_inline();
      // Covers the grid's whole selection, which may be more than the edited cell.
      grid_->set_selection_null();
      return true;
    }
    if (key_for_grid(*key)) return false;
    inline_->input()->take_key(key);
    key->accept();  // an ignored press (Enter) would travel on to the grid
    return true;
  }
  if (value_ && focus == value_->editor()) {
    const bool ctrl = key->modifiers() & (Qt::ControlModifier | Qt::MetaModifier);
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    // Escape and Ctrl+Enter go on to be handled outside the text; other presses, Tab too, are
    // given to the editor.
    if (key->key() == Qt::Key_Escape || (ctrl && enter)) return false;
    value_editor_take_key(value_->editor(), key);
    key->accept();  // an ignored press would travel on to the grid
    return true;
  }
  // The filter stays installed after an editor closes; with none focused, presses pass through
  // here untouched.
  return false;
}

CellEditors* attach_cell_editors(DataGrid* grid) { return new CellEditors(grid); }

}  // namespace quarn::grid
