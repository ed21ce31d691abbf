// The messages pane of a query tab: one row per statement of the run, with
// its status, number, the statement on one line, its rows or affected rows,
// its time, and its message or error. Painted; only the rows on screen are
// drawn, so a run of many statements costs what the visible rows cost.
#pragma once

#include <QAbstractScrollArea>
#include <string>
#include <vector>

#include "core/result.h"

namespace quarn::query {

// What one row shows, read from its outcome now.
struct MessageRow {
  std::string icon;  // "icons/circle-x.svg", ...
  std::string number;
  std::string statement;
  std::string count;  // empty for an error
  std::string duration;
  std::string message;
  std::string error;
};
MessageRow message_row(const core::Outcome& outcome, size_t index);

// The hint of an empty run.
std::string messages_empty_hint();

class MessagesPane : public QAbstractScrollArea {
  Q_OBJECT
 public:
  explicit MessagesPane(QWidget* parent = nullptr);
  // The outcomes shown, in statement order; the list only grows during a run.
  void set_outcomes(const std::vector<core::OutcomePtr>* outcomes);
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

 private:
  int row_height(size_t i) const;
  // Recomputes the rows from `from` on (all of them by default).
  void relayout(size_t from = 0);

  const std::vector<core::OutcomePtr>* outcomes_ = nullptr;
  std::vector<int> tops_;          // top of each row, then the total height
  std::vector<uint8_t> had_text_;  // whether a row's height counted a message or an error
};

}  // namespace quarn::query
