// The editor that lies over one cell while it is edited in place: a one-line
// input, the error under it, and by the column's kind a "Now" row, the enum
// pick list or the set check boxes with "Apply".
#pragma once

#include <QLineEdit>
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "src/grid/value_kinds.h"

class QLabel;
class QVBoxLayout;

namespace quarn::grid {

class DataGrid;

// The input of an in-place editor: it takes its own keys (caret, deletion,
// Enter) ahead of the grid's bindings; see CellEditors.
class EditorLine : public QLineEdit {
  Q_OBJECT
 public:
  using QLineEdit::QLineEdit;
  void take_key(QKeyEvent* event) { QLineEdit::keyPressEvent(event); }
  std::function<void()> on_focus_lost;

 protected:
  void focusOutEvent(QFocusEvent* event) override;
};

// The enum list's entries for the typed text: members that pass the filter,
// in order; the NULL entry is the caller's.
std::vector<std::string> enum_pick_members(const std::vector<std::string>& options,
                                           const std::string& typed);
// The set text of the checked members, joined by ",".
std::string set_text_of(const std::vector<std::string>& options, const std::vector<bool>& checked);
// Member j is checked when it equals one of the pieces of `value` split on ",".
std::vector<bool> set_checks_of(const std::vector<std::string>& options,
                                const std::optional<std::string>& value);

class InlineEditor : public QWidget {
  Q_OBJECT
 public:
  InlineEditor(DataGrid* grid, uint64_t row, size_t col, ColumnEditor column,
               const std::optional<std::string>& value, const std::string& text);

  uint64_t row() const { return row_; }
  size_t col() const { return col_; }
  const ColumnEditor& column() const { return column_; }
  EditorLine* input() const { return input_; }
  std::string text() const;
  void set_text(const std::string& text);  // clears the error
  void set_error(std::optional<std::string> error);
  const std::optional<std::string>& error() const { return error_; }
  const std::vector<bool>& set_checked() const { return set_checked_; }
  // Follows the cell after a scroll or a change of widths.
  void place();
  void toggle_set_member(size_t index);
  // The current list entries of an enum column (members, then "NULL").
  std::vector<std::string> shown_enum_entries() const;

  // Enter, a pick and "Apply" are handled by the owner.
  std::function<void()> on_enter;
  std::function<void(std::optional<std::string>)> on_pick;
  std::function<void()> on_apply;

 protected:
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void restyle();
  void rebuild_enum_list();
  void rebuild_set_list();

  QPointer<DataGrid> grid_;
  uint64_t row_;
  size_t col_;
  ColumnEditor column_;
  std::optional<std::string> error_;
  std::vector<bool> set_checked_;
  EditorLine* input_ = nullptr;
  QWidget* box_ = nullptr;
  QLabel* error_label_ = nullptr;
  QWidget* panel_ = nullptr;
  QVBoxLayout* list_layout_ = nullptr;
};

}  // namespace quarn::grid
