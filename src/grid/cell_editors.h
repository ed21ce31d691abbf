// Connects the in-place and long-value editors to one DataGrid through its
// editor hooks: opening, committing by the column's typed rules, Escape,
// and the keys the editors keep for themselves.
#pragma once

#include <QObject>
#include <QPointer>
#include <optional>
#include <string>

#include "core/result.h"
#include "src/grid/inline_editor.h"
#include "src/grid/value_editor.h"

namespace quarn::grid {

class DataGrid;

class CellEditors : public QObject {
  Q_OBJECT
 public:
  explicit CellEditors(DataGrid* grid);
  ~CellEditors() override;

  InlineEditor* inline_editor() const { return inline_; }
  ValueEditor* value_editor() const { return value_; }

  // Ends the inline editor: false when its text did not parse (it stays
  // open with the sentence under it).
  bool commit();
  // Closes the inline editor without storing; true when one was open.
  bool cancel();
  void open_inline(uint64_t row, size_t col, std::optional<std::string> initial);
  void open_value(uint64_t row, size_t col);
  void close_value();
  void apply_value();
  void set_value_null();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void drop_inline();
  void watch_keys();

  QPointer<DataGrid> grid_;
  QPointer<InlineEditor> inline_;
  QPointer<ValueEditor> value_;
  core::OutcomePtr seen_outcome_;
};

// The editors of `grid`, owned by it.
CellEditors* attach_cell_editors(DataGrid* grid);

}  // namespace quarn::grid
