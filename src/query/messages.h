// The messages pane of a query tab: one row per statement of the run, with
// its status, number, the statement on one line, its rows or affected rows,
// its time, and its message or error. Painted; only the rows on screen are
// drawn, so a run of many statements costs what the visible rows cost.
#pragma once

#include <QAbstractScrollArea>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/records/connection.h"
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
// What a run sent in place of statements as the user wrote them (the row
// cap written into a plain SELECT, MySQL's comments made plain to the
// server): the rows show the user's statement, and its error as about it.
struct SentTexts {
  std::optional<uint64_t> row_cap;
  core::Driver dialect = core::Driver::MySQL;
  std::unordered_map<std::string, std::string> written;  // the text sent -> as written
};
MessageRow message_row(const core::Outcome& outcome, size_t index, const SentTexts* sent = nullptr);
// The outcome's statement and error as the user wrote the statement.
std::string written_statement(const core::Outcome& outcome, const SentTexts* sent);
std::optional<std::string> written_error(const core::Outcome& outcome, const SentTexts* sent);

// The hint of an empty run.
std::string messages_empty_hint();

class MessagesPane : public QAbstractScrollArea {
  Q_OBJECT
 public:
  explicit MessagesPane(QWidget* parent = nullptr);
  // The outcomes shown, in statement order; the list only grows during a run.
  void set_outcomes(const std::vector<core::OutcomePtr>* outcomes,
                    std::shared_ptr<const SentTexts> sent = nullptr);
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
  std::shared_ptr<const SentTexts> sent_;
  std::vector<int> tops_;          // top of each row, then the total height
  std::vector<uint8_t> had_text_;  // whether a row's height counted a message or an error
};

}  // namespace quarn::query
