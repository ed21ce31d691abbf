// The long-value editor: one cell's whole value in a panel over the grid,
// with Format and Minify for JSON, "Set NULL", "Cancel" and "Apply". A value
// longer than its limit shows its start, read-only, with its size; as a
// viewer it shows a value of a result that can't be edited.
#pragma once

#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "src/grid/value_kinds.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QKeyEvent;

namespace quarn::grid {

class DataGrid;

// The text of the long-value editor: it takes its own keys ahead of the
// grid's bindings; see CellEditors.
class EditorText;

// The most of a value the editor's text is given, in bytes. Laying out
// a long text takes time in proportion to it, on the UI thread.
inline constexpr size_t kValueEditorLimit = 256 * 1024;

class ValueEditor : public QWidget {
  Q_OBJECT
 public:
  ValueEditor(DataGrid* grid, uint64_t row, size_t col, std::string column_name,
              ColumnEditor column, std::optional<std::string> initial_value, bool viewer = false);

  // The viewer of a cell over `grid`, in place of one open before; it
  // closes itself on Escape, "Close", a click beside it or a new result.
  static ValueEditor* open_viewer(DataGrid* grid, uint64_t row, size_t col);

  uint64_t row() const { return row_; }
  size_t col() const { return col_; }
  const ColumnEditor& column() const { return column_; }
  QPlainTextEdit* editor() const;
  std::string text() const;
  void set_text(const std::string& text);
  const std::optional<std::string>& error() const { return error_; }
  const std::optional<std::string>& initial_value() const { return initial_value_; }
  bool viewer() const { return viewer_; }
  void set_error(std::optional<std::string> error);
  void format(bool pretty);
  void place();

  // The outcome of Apply: staged (with the value), nothing to stage, or an
  // error shown in the footer.
  struct Applied {
    bool ok = false;
    bool stage = false;
    std::optional<std::string> value;
  };
  Applied apply();

  std::function<void()> on_apply;
  std::function<void()> on_cancel;
  std::function<void()> on_set_null;

 protected:
  void mousePressEvent(QMouseEvent* event) override;

 private:
  QPointer<DataGrid> grid_;
  uint64_t row_;
  size_t col_;
  ColumnEditor column_;
  std::optional<std::string> initial_value_;
  bool viewer_ = false;
  bool cut_ = false;
  std::optional<std::string> error_;
  QWidget* panel_ = nullptr;
  EditorText* editor_ = nullptr;
  QLabel* message_ = nullptr;
};

// Hands a key to the editor's text itself.
void value_editor_take_key(QPlainTextEdit* editor, QKeyEvent* event);

}  // namespace quarn::grid
