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
// Whether a failure is offered to the assistant: a connection the server
// ended is no fault of the statement's.
bool error_offers_fix(std::string_view error);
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

// The statements of a run as the messages show them, in statement order. An
// outcome is held only while it may still change; once settled, what its row
// shows is kept in twelve bytes, its statement text as a place in the run's
// batch when it is the batch's own text: a script of many statements holds
// its outcomes' rows, not its outcomes.
class RunLog {
 public:
  void clear();
  // The statements the run was started with (shared, not copied), and the
  // texts it sent in place of some.
  void start(std::shared_ptr<const core::sql::StatementList> batch,
             std::shared_ptr<const SentTexts> sent);
  const SentTexts* sent() const { return sent_.get(); }

  void add(core::OutcomePtr outcome);
  size_t size() const { return settled_.size() + live_.size(); }
  bool empty() const { return size() == 0; }
  // Rows before this are settled; the outcome of row `settled_count()` is the
  // first one still held.
  size_t settled_count() const { return settled_.size(); }
  // The outcome of row i while it is held; null once settled.
  const core::OutcomePtr& live(size_t i) const;
  // Keeps what the first held row shows and lets its outcome go. Only for a
  // finished outcome whose texts no longer change.
  void settle_first();

  MessageRow row(size_t i) const;
  bool finished(size_t i) const;
  bool has_error(size_t i) const;
  // Whether the row shows a message or an error below its header.
  bool has_text(size_t i) const;
  std::optional<std::string> error(size_t i) const;  // as about the written statement
  std::string message(size_t i) const;
  std::string statement(size_t i) const;  // as the user wrote it

  // The run is done: every row is in.
  void set_done() { done_ = true; }
  // The statements of the batch the run never came to, once it is done and
  // ended at a failed or stopped statement; 0 otherwise.
  size_t not_run() const;

 private:
  // Times past 2^40 us (twelve days) are shown as that.
  struct Settled {
    // Affected rows, or rows with columns; kBigCount: in big_counts_.
    uint32_t count = 0;
    uint32_t us_low = 0;
    uint8_t us_high = 0;
    uint8_t flags = 0;  // the state, then the bits below
    // The row's number less its statement's place in the batch; kOwnText:
    // the text is in own_texts_.
    uint16_t lag = 0;
    uint64_t total_us() const { return (uint64_t{us_high} << 32) | us_low; }
    core::OutcomeState state() const { return static_cast<core::OutcomeState>(flags & 3); }
    bool columns() const { return (flags & kColumns) != 0; }
    bool error() const { return (flags & kError) != 0; }
    bool message() const { return (flags & kMessage) != 0; }
  };
  static_assert(sizeof(Settled) == 12);
  static constexpr uint32_t kBigCount = UINT32_MAX;
  static constexpr uint8_t kColumns = 4;
  static constexpr uint8_t kError = 8;
  static constexpr uint8_t kMessage = 16;
  static constexpr uint16_t kOwnText = UINT16_MAX;
  struct Texts {
    std::string message;
    std::optional<std::string> error;  // the error as the server gave it
  };
  std::string sent_text(size_t row) const;
  void note_reached(std::string_view written);
  bool names_whole_batch(std::string_view text) const;

  std::shared_ptr<const core::sql::StatementList> batch_;
  std::shared_ptr<const SentTexts> sent_;
  size_t batch_at_ = 0;  // the batch statement the latest settled row was
  std::deque<Settled> settled_;
  std::deque<core::OutcomePtr> live_;
  // Statements not in the batch (texts sent for others, several statements
  // of one), by row.
  std::map<size_t, std::string> own_texts_;
  std::map<size_t, uint64_t> big_counts_;
  uint64_t count_of(size_t row) const;
  std::map<size_t, Texts> notes_;  // rows with a message or an error
  // The batch's statements the settled rows came to: a row is the next
  // statement, or another result set of the one before.
  size_t reached_ = 0;
  bool done_ = false;
};

// "3 statements were not run", "1 statement was not run".
std::string not_run_text(size_t n);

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
