// What the messages of a run show, kept row by row as its outcomes come and
// settle: no widget, so a run's bookkeeping is read without a window.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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

}  // namespace quarn::query
