/*
 * Turns the outcomes of a run into message rows, read from the outcome while it is held and from a
 * compact record once it is settled. start() resets the log and takes the batch, add() queues
 * outcomes, and settle_first() moves the front one from live_ to settled_, so row numbers run
 * through settled_ first and then on into live_. What does not fit a record goes to maps keyed by
 * row number. Texts are stored as sent and turned back into the user's wording on reading, so held
 * and settled rows go through the same helpers.
 */
#include "src/query/run_log.h"

#include <algorithm>

#include "core/errors.h"
#include "core/history.h"
#include "core/sql/limit.h"
#include "core/text.h"
#include "src/query/query_logic.h"

namespace quarn::query {

namespace {

std::string written_text(const std::string& sql, const SentTexts* sent) {
  if (sent) {
    if (auto it = sent->written.find(sql); it != sent->written.end()) return it->second;
  }
  return sql;
}

std::optional<std::string> error_as_written(std::optional<std::string> error,
                                            const std::string& sql, const SentTexts* sent) {
  // Reworded only when a row cap was set and this very text stands in the sent texts; other errors
  // pass through unchanged.
  if (error && sent && sent->row_cap && sent->written.contains(sql)) {
    error = core::sql::error_without_row_limit(*error, sql, *sent->row_cap, sent->dialect);
  }
  return error;
}

// An error wins over the state, so a stopped outcome with an error gets the error icon.
const char* status_icon(bool error, core::OutcomeState state) {
  if (error) return "icons/circle-x.svg";
  if (state == core::OutcomeState::Running) return "icons/loader-circle.svg";
  if (state == core::OutcomeState::Stopped) return "icons/circle-alert.svg";
  return "icons/circle-check.svg";
}

// A statement stopped before it gave a result has no count to show: the
// server never said how many rows it changed.
std::string count_text(bool columns, core::OutcomeState state, uint64_t count) {
  if (!columns && state == core::OutcomeState::Stopped) return {};
  return columns ? core::count_text(count, "row", "rows")
                 : core::format_thousands(count) + " affected";
}

}  // namespace

std::string written_statement(const core::Outcome& o, const SentTexts* sent) {
  return written_text(o.sql, sent);
}

std::optional<std::string> written_error(const core::Outcome& o, const SentTexts* sent) {
  // A password the statement gave, echoed by the server, is never shown.
  return error_as_written(core::scrub_error_of(o.sql, core::outcome_error(o)), o.sql, sent);
}

MessageRow message_row(const core::Outcome& o, size_t index, const SentTexts* sent) {
  MessageRow r;
  const auto error = written_error(o, sent);
  // Read once, so the icon and the count are chosen from the same state even if the outcome moves
  // on meanwhile.
  const core::OutcomeState state = o.current_state();
  r.icon = status_icon(error.has_value(), state);
  r.number = "#" + std::to_string(index + 1);
  // Shown without its passwords, as the history keeps it; the statement
  // the log holds stays as it ran, for a run again.
  r.statement = one_line_statement(core::scrub_secrets(written_statement(o, sent)));
  if (!error) {
    const bool columns = !o.columns.empty();
    r.count = count_text(
        columns, state,
        columns ? core::outcome_row_count(o) : o.affected.load(std::memory_order_acquire));
  }
  // A total of 0 counts as not recorded yet: the time since the start is shown instead and grows
  // with each call.
  const uint64_t total = o.total_us.load(std::memory_order_acquire);
  r.duration = duration_text(total != 0 ? total : core::elapsed_us_since(o.started));
  if (!error) r.message = core::outcome_message_text(o);
  if (error) r.error = *error;
  return r;
}

std::string not_run_text(size_t n) {
  return core::count_text(n, "statement", "statements") +
         (n == 1 ? " was not run" : " were not run");
}

void RunLog::clear() {
  reached_ = 0;
  done_ = false;
  batch_.reset();
  sent_.reset();
  batch_at_ = 0;
  settled_.clear();
  live_.clear();
  own_texts_.clear();
  big_counts_.clear();
  notes_.clear();
}

void RunLog::start(std::shared_ptr<const core::sql::StatementList> batch,
                   std::shared_ptr<const SentTexts> sent) {
  // Has to come before the assignments, since clear() drops the batch and the sent texts too.
  clear();
  batch_ = std::move(batch);
  sent_ = std::move(sent);
}

void RunLog::add(core::OutcomePtr outcome) { live_.push_back(std::move(outcome)); }

// With 3 rows settled and 2 held, row 4 is live_[1], while rows 2 and 5 give the shared null. The
// reference for the first held row points into the deque and does not outlast settle_first().
const core::OutcomePtr& RunLog::live(size_t i) const {
  static const core::OutcomePtr none;
  if (i < settled_.size() || i >= size()) return none;
  return live_[i - settled_.size()];
}

void RunLog::settle_first() {
  if (live_.empty()) return;
  const core::OutcomePtr o = std::move(live_.front());
  live_.pop_front();
  Settled s;
  const bool columns = !o->columns.empty();
  const uint64_t count =
      columns ? core::outcome_row_count(*o) : o->affected.load(std::memory_order_acquire);
  // Cut to 40 bits, as the record has 32 low and 8 high ones and a longer time would wrap to a
  // short one. 5,000,000,000 us is kept as high 1, low 705,032,704.
  const uint64_t us =
      std::min(o->total_us.load(std::memory_order_acquire), (uint64_t{1} << 40) - 1);
  s.us_low = static_cast<uint32_t>(us);
  s.us_high = static_cast<uint8_t>(us >> 32);
  Texts texts{core::outcome_message_text(*o),
              core::scrub_error_of(o->sql, core::outcome_error(*o))};
  // The state takes the two low bits and the other flags start at 4, so a row with columns and a
  // message holds 4 + 16 plus its state.
  s.flags = static_cast<uint8_t>(static_cast<uint8_t>(o->current_state()) & 3);
  if (columns) s.flags |= kColumns;
  if (texts.error) s.flags |= kError;
  if (!texts.message.empty()) s.flags |= kMessage;
  // Outcomes come in statement order: the statement is the batch's one the
  // last row was (several result sets of one) or the next.
  const auto in_batch = [&](size_t k) {
    return batch_ && k < batch_->size() && (*batch_)[k] == o->sql;
  };
  const size_t row = settled_.size();
  // The marker value itself goes to the map as well, so a stored kBigCount always means "look
  // there".
  if (count >= kBigCount) {
    s.count = kBigCount;
    big_counts_.emplace(row, count);
  } else {
    s.count = static_cast<uint32_t>(count);
  }
  const size_t next = settled_.empty() ? 0 : batch_at_ + 1;
  size_t at = SIZE_MAX;
  // The current place is tried before the next. Of two equal statements in a row the second may
  // thus be found at the first one's place, which reads back as the same text.
  if (!settled_.empty() && in_batch(batch_at_)) {
    at = batch_at_;
  } else if (in_batch(next)) {
    at = batch_at_ = next;
  }
  // The place moves up by at most one per row, so row - at never goes below zero. If the first of
  // two statements gives two result sets, rows 0, 1 and 2 have places 0, 0, 1 and lags 0, 1, 1.
  if (at != SIZE_MAX && row - at < kOwnText) {
    s.lag = static_cast<uint16_t>(row - at);
  } else {
    s.lag = kOwnText;
    own_texts_.emplace(row, o->sql);
  }
  if (s.error() || s.message()) notes_.emplace(row, std::move(texts));
  settled_.push_back(s);
  // Must follow the push: note_reached() knows the first settled row by a size of 1.
  note_reached(written_text(o->sql, sent_.get()));
}

bool RunLog::names_whole_batch(std::string_view text) const {
  // A run that could not start says so once, of the whole batch, its
  // statements joined with ";\n".
  size_t bytes = 0;
  for (size_t k = 0; k < batch_->size(); ++k) bytes += (*batch_)[k].size() + (k > 0 ? 2 : 0);
  // Equal sizes also keep every offset below within the text, where substr would otherwise throw.
  // "select 1" and "select 2" join to 8 + 2 + 8 = 18 bytes.
  if (bytes != text.size()) return false;
  size_t at = 0;
  for (size_t k = 0; k < batch_->size(); ++k) {
    if (k > 0) {
      if (text.substr(at, 2) != ";\n") return false;
      at += 2;
    }
    const std::string_view st = (*batch_)[k];
    if (text.substr(at, st.size()) != st) return false;
    at += st.size();
  }
  return true;
}

void RunLog::note_reached(std::string_view written) {
  if (!batch_) return;
  const size_t n = batch_->size();
  // The next statement is tried before the last one, so in a batch of two equal statements the
  // second row counts as the second statement, not as another result set.
  if (reached_ < n && (*batch_)[reached_] == written) {
    ++reached_;
  } else if (reached_ > 0 && (*batch_)[reached_ - 1] == written) {
    // Another result set of the same statement.
  } else if (settled_.size() == 1 && n > 1 && names_whole_batch(written)) {
    reached_ = n;
  } else if (reached_ < n) {
    // A text of its own (sent in place of the user's): the next statement.
    ++reached_;
  }
}

size_t RunLog::not_run() const {
  if (!done_ || !batch_ || settled_.empty() || !live_.empty()) return 0;
  const Settled& last = settled_.back();
  if (!last.error() && last.state() != core::OutcomeState::Stopped) return 0;
  // In a batch of 5 whose third statement failed, reached_ is 3 and 2 are left. An error given for
  // the whole batch sets reached_ to its size, which leaves 0.
  return batch_->size() - std::min(reached_, batch_->size());
}

uint64_t RunLog::count_of(size_t row) const {
  const uint32_t c = settled_[row].count;
  if (c != kBigCount) return c;
  const auto it = big_counts_.find(row);
  return it != big_counts_.end() ? it->second : c;
}

std::string RunLog::sent_text(size_t row) const {
  const Settled& s = settled_[row];
  if (s.lag == kOwnText) {
    const auto it = own_texts_.find(row);
    return it != own_texts_.end() ? it->second : std::string();
  }
  // Undoes the lag: row 2 with lag 1 is the batch's statement 1.
  const size_t at = row - s.lag;
  return batch_ && at < batch_->size() ? std::string((*batch_)[at]) : std::string();
}

MessageRow RunLog::row(size_t i) const {
  // Needs i below size(), since the outcome is dereferenced without a null check.
  if (i >= settled_.size()) return message_row(*live(i), i, sent_.get());
  const Settled& s = settled_[i];
  MessageRow r;
  const auto err = error(i);
  r.icon = status_icon(err.has_value(), s.state());
  r.number = "#" + std::to_string(i + 1);
  // The stored text still holds its passwords, so they are taken out here at each reading.
  r.statement = one_line_statement(core::scrub_secrets(statement(i)));
  if (!err) r.count = count_text(s.columns(), s.state(), count_of(i));
  r.duration = duration_text(s.total_us());
  if (err) {
    r.error = *err;
  } else {
    r.message = message(i);
  }
  return r;
}

bool RunLog::finished(size_t i) const {
  if (i < settled_.size()) return true;
  const auto& o = live(i);
  return o && o->finished();
}

bool error_offers_fix(std::string_view error) { return !core::is_server_closed_error(error); }

bool RunLog::has_error(size_t i) const {
  if (i < settled_.size()) return settled_[i].error();
  const auto& o = live(i);
  return o && core::outcome_error(*o).has_value();
}

bool RunLog::has_text(size_t i) const {
  if (i < settled_.size()) return settled_[i].error() || settled_[i].message();
  const auto& o = live(i);
  return o && (core::outcome_error(*o) || !core::outcome_message_text(*o).empty());
}

std::optional<std::string> RunLog::error(size_t i) const {
  if (i >= settled_.size()) {
    const auto& o = live(i);
    return o ? written_error(*o, sent_.get()) : std::nullopt;
  }
  if (!settled_[i].error()) return std::nullopt;
  const auto it = notes_.find(i);
  if (it == notes_.end()) return std::nullopt;
  // Looked up by the text sent, not by statement(), because the sent texts are keyed that way.
  return error_as_written(it->second.error, sent_text(i), sent_.get());
}

std::string RunLog::message(size_t i) const {
  if (i >= settled_.size()) {
    const auto& o = live(i);
    return o ? core::outcome_message_text(*o) : "";
  }
  const auto it = notes_.find(i);
  return it == notes_.end() ? "" : it->second.message;
}

// Passwords are still in the result; whoever shows it has to scrub it, as row() does.
std::string RunLog::statement(size_t i) const {
  if (i >= settled_.size()) {
    const auto& o = live(i);
    return o ? written_statement(*o, sent_.get()) : "";
  }
  return written_text(sent_text(i), sent_.get());
}

}  // namespace quarn::query
