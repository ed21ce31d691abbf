// The messages pane of a query tab: one row per statement of the run, with
// its status, number, the statement on one line, its rows or affected rows,
// its time, and its message or error. Painted; only the rows on screen are
// drawn, so a run of many statements costs what the visible rows cost.
#pragma once

#include <QAbstractScrollArea>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/records/connection.h"
#include "core/result.h"
#include "core/sql/statement_list.h"
#include "src/query/run_log.h"

namespace quarn::query {

// The hint of an empty run.
std::string messages_empty_hint();

// Where the pane's rows start. Most rows are a header only, of one height:
// only the rows that show a message or an error are kept, with what they
// add to it, so the rows of a long script cost nothing each.
class RowTops {
 public:
  explicit RowTops(int base) : base_(base) {}
  void clear() { cut(0); }
  // Forgets the rows from `row` on.
  void cut(size_t row);
  // Lays out the next row: the base height, and `extra` more when it shows
  // text (`text` even when that adds nothing).
  void push(bool text, int extra);
  size_t size() const { return rows_; }
  // The top of row `i` (of the end, at size()).
  int top(size_t i) const;
  int height(size_t i) const { return top(i + 1) - top(i); }
  bool text(size_t i) const;
  // The row `y` falls in (the last one below the end); size() must be > 0.
  size_t row_at(int y) const;

 private:
  struct Tall {
    size_t row;
    int extra;
    int before;  // what the tall rows before this one add
  };
  // The first tall row at or past `row`.
  std::vector<Tall>::const_iterator tall_from(size_t row) const;
  int base_;
  size_t rows_ = 0;
  std::vector<Tall> tall_;
};

class MessagesPane : public QAbstractScrollArea {
  Q_OBJECT
 public:
  explicit MessagesPane(QWidget* parent = nullptr);
  // The rows shown, in statement order; the log only grows during a run.
  void set_log(const RunLog* log);
  // Called when outcomes changed: new rows, counts or errors.
  void refresh();
  size_t row_count() const;
  MessageRow row(size_t i) const;
  // The "Ask AI to fix" link of row `i` in viewport coordinates; empty when
  // the row has no error or is not laid out.
  QRect fix_link_rect(size_t i) const;

 signals:
  // "Ask AI to fix" beside a failed statement: its SQL and its error.
  void ask_fix(const std::string& sql, const std::string& error);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  // Puts the line that tells what was not run below the last row.
  void place_not_run();
  int row_height(size_t i) const;
  // Recomputes the rows from `from` on (all of them by default).
  void relayout(size_t from = 0);
  // The row at height `y` of the viewport (0: the first row on screen), and
  // whether the layout covers every row.
  size_t row_in_view(int y) const;
  bool laid_out() const { return tops_.size() == row_count(); }

  const RunLog* log_ = nullptr;
  RowTops tops_;
  // Laid out below the rows when the run left statements unrun; a widget of
  // its own, so that what it says can be read as well as seen.
  QWidget* not_run_ = nullptr;
  size_t shown_not_run_ = 0;
};

}  // namespace quarn::query
