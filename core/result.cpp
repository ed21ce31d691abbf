#include "core/result.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <new>
#include <cstring>

#include "core/json.h"
#include "core/text.h"

#ifndef _WIN32
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#endif

namespace quarn::core {

namespace {

std::atomic<uint64_t> g_outcome_ids{0};
std::atomic<uint64_t> g_run_ids{0};

std::string hex_text(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(2 + bytes.size() * 2);
  out += "0x";
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

char fold_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Whether the cell holds the needle (lower case, not empty) with the cell's
// A-Z folded. Places where the needle could start are found eight bytes at a
// time by its first byte in either case, and only those are compared.
bool holds_folded(std::string_view cell, std::string_view needle) {
  if (cell.size() < needle.size()) return false;
  const char* p = cell.data();
  const size_t starts = cell.size() - needle.size() + 1;
  const char lo = needle[0];
  const char up = (lo >= 'a' && lo <= 'z') ? static_cast<char>(lo - 32) : lo;
  auto at = [&](size_t i) {
    if (p[i] != lo && p[i] != up) return false;
    for (size_t k = 1; k < needle.size(); ++k) {
      if (fold_ascii(p[i + k]) != needle[k]) return false;
    }
    return true;
  };
  size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
    const uint64_t want_lo = kOnes * static_cast<unsigned char>(lo);
    const uint64_t want_up = kOnes * static_cast<unsigned char>(up);
    for (; i + 8 <= starts; i += 8) {
      uint64_t w;
      std::memcpy(&w, p + i, 8);
      uint64_t a = w ^ want_lo, b = w ^ want_up;
      // A set top bit marks a zero byte, or now and then a byte beside one:
      // `at` checks each mark.
      uint64_t marks = (((a - kOnes) & ~a) | ((b - kOnes) & ~b)) & kHigh;
      while (marks != 0) {
        if (at(i + static_cast<size_t>(std::countr_zero(marks)) / 8)) return true;
        marks &= marks - 1;
      }
    }
  }
  for (; i < starts; ++i) {
    if (at(i)) return true;
  }
  return false;
}

}  // namespace

uint64_t elapsed_us_since(Clock::time_point since) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - since).count();
  uint64_t us = ns > 0 ? static_cast<uint64_t>(ns) / 1000 : 0;
  return us == 0 ? 1 : us;
}

// ---------------------------------------------------------------------------
// Text helpers.

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 8);
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  size_t n = s.size(), i = 0;
  while (i < n) {
    size_t start = i;
    UChar32 c;
    // U8_NEXT skips one maximal subpart of an ill-formed sequence, the same
    // unit of replacement as the usual lossy decoders.
    U8_NEXT(p, i, n, c);
    if (c < 0) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(s.data() + start, i - start);
    }
  }
  return out;
}

std::string unicode_lower(std::string_view text) {
  std::string valid = json::valid_utf8(text) ? std::string(text) : utf8_lossy(text);
  bool ascii = std::all_of(valid.begin(), valid.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) {
    for (char& c : valid) c = fold_ascii(c);
    return valid;
  }
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(valid);
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

// ---------------------------------------------------------------------------
// Cell storage.

namespace {

// Grows a column-wide list by a quarter once it is large, so its spare room
// stays small beside the texts.
template <class V>
void grow_for(V& v, size_t extra) {
  size_t need = v.size() + extra;
  if (need <= v.capacity()) return;
  size_t cap = v.capacity();
  v.reserve(std::max(need, cap < 1024 ? std::max<size_t>(cap * 2, 1) : cap + cap / 4));
}

}  // namespace

void ColumnStore::Bytes::set_capacity(size_t n) {
  if (n == 0) {
    std::free(p_);
    p_ = nullptr;
  } else {
    void* q = std::realloc(p_, n);
    if (q == nullptr) throw std::bad_alloc();
    p_ = static_cast<char*>(q);
  }
  cap_ = n;
}

void ColumnStore::Bytes::copy_from(const Bytes& o) {
  if (o.n_ == 0) return;
  set_capacity(o.n_);
  std::memcpy(p_, o.p_, o.n_);
  n_ = o.n_;
}

ColumnStore::ColumnStore(const ColumnStore& o)
    : chunks_(o.chunks_), rows_(o.rows_), group_base_(o.group_base_), widest_(o.widest_) {
  for (size_t i = 0; i + 1 < chunks_.size(); ++i) closed_held_ += chunk_held(chunks_[i]);
}

ColumnStore& ColumnStore::operator=(const ColumnStore& o) {
  if (this != &o) *this = ColumnStore(o);
  return *this;
}

uint64_t ColumnStore::chunk_held(const Chunk& c) {
  return c.data.capacity() + 2 * c.ends.capacity() + 8 * c.wide_ends.capacity();
}

// Opens the next row: a new chunk every 4096 rows (the full one gives back
// its spare room first), a group (its NULL word and start) every 64.
ColumnStore::Chunk& ColumnStore::open_row() {
  if (rows_ % kChunkRows == 0) {
    size_t expect = 0;
    uint64_t first = 0;
    if (!chunks_.empty()) {
      Chunk& full = chunks_.back();
      if (full.data.capacity() - full.data.size() > full.data.size() / 16) {
        full.data.shrink_to_fit();
      }
      first = full.first_byte + full.data.size();
      closed_held_ += chunk_held(full);
      // Rows of one result tend to look alike: room for what the last chunk
      // held, and a little more.
      expect = full.data.size() + full.data.size() / 32;
    }
    const bool later = !chunks_.empty();
    chunks_.emplace_back();
    chunks_.back().first_byte = first;
    chunks_.back().data.reserve(expect);
    // A chunk after the first fills up as a rule: its ends get their whole
    // room at once.
    if (later) chunks_.back().ends.reserve(kChunkRows / 64 * kGroupEntries);
  }
  Chunk& c = chunks_.back();
  if (rows_ % 64 == 0) {
    if (c.ends.size() + kGroupEntries > c.ends.capacity()) {
      c.ends.reserve(std::min<size_t>(std::max<size_t>(c.ends.capacity() * 2, kGroupEntries),
                                      kChunkRows / 64 * kGroupEntries));
    }
    auto start = c.wide ? 0u : static_cast<uint32_t>(c.data.size());
    group_base_ = start;
    c.ends.insert(c.ends.end(), kStartAt, 0);  // no NULL yet
    c.ends.push_back(static_cast<uint16_t>(start & 0xFFFF));
    c.ends.push_back(static_cast<uint16_t>(start >> 16));
    c.ends.push_back(0);  // unused
    c.ends.push_back(0);  // the first row's start
  }
  return c;
}

void ColumnStore::close_row(Chunk& c) {
  if (!c.wide) {
    uint64_t rel = c.data.size() - group_start(c, group_of(rows_));
    if (rel <= 0xFFFF && c.data.size() <= 0xFFFFFFFFu) {
      c.ends.push_back(static_cast<uint16_t>(rel));
      ++rows_;
      return;
    }
    // Too long for 16-bit ends: this chunk keeps 64-bit ends from now on.
    uint64_t first_row = rows_ & ~(kChunkRows - 1);
    c.wide_ends.reserve(rows_ - first_row + 1);
    for (uint64_t r = first_row; r < rows_; ++r) c.wide_ends.push_back(local_end(c, r));
    c.wide = true;
  }
  c.ends.push_back(0);
  c.wide_ends.push_back(c.data.size());
  ++rows_;
}

uint64_t ColumnStore::local_end(const Chunk& c, uint64_t row) const {
  if (c.wide) return c.wide_ends[static_cast<size_t>(row & (kChunkRows - 1))];
  size_t g = group_of(row);
  return uint64_t{group_start(c, g)} + c.ends[g + kEndsAt + row % 64];
}

void ColumnStore::push_slow(std::string_view b) {
  Chunk& c = open_row();
  if (!b.empty()) {
    size_t need = c.data.size() + b.size();
    if (need > c.data.capacity()) {
      size_t cap = c.data.capacity();
      c.data.reserve(std::max(need, cap < 64 ? 64 : cap + cap / 2));
    }
    c.data.put(b);
  }
  widest_ =
      std::max<uint32_t>(widest_, static_cast<uint32_t>(std::min<size_t>(b.size(), kWidestCap)));
  close_row(c);
}

void ColumnStore::push_null_slow() {
  Chunk& c = open_row();
  set_null_bit(c.ends.data() + group_of(rows_), rows_);
  close_row(c);
}

void ColumnStore::append(const char* bytes, const uint64_t* ends, const uint64_t* nulls,
                         size_t rows) {
  size_t i = 0;
  uint64_t from = 0;  // where row i's text starts in `bytes`
  while (i < rows) {
    // The rest of the current group of 64 rows, which lies in one chunk.
    const unsigned at = static_cast<unsigned>(rows_ % 64);
    const size_t take = std::min<size_t>(rows - i, 64 - at);
    const uint64_t to = ends[i + take - 1];
    const uint64_t run = to - from;
    // Whether the run's ends fit 16 bits from their group's start.
    bool fits = run <= 0xFFFF;
    if (rows_ % kChunkRows != 0) {
      const Chunk& last = chunks_.back();
      const uint64_t start = at == 0 ? last.data.size() : group_start(last, group_of(rows_));
      fits = !last.wide && last.data.size() + run - start <= 0xFFFF &&
             last.data.size() + run <= 0xFFFFFFFFu;
    }
    if (!fits) {
      for (size_t k = 0; k < take; ++k, ++i) {
        if (((nulls[i / 64] >> (i % 64)) & 1u) != 0) {
          push_null();
        } else {
          push(std::string_view(bytes + from, ends[i] - from));
        }
        from = ends[i];
      }
      continue;
    }
    Chunk& c = open_row();
    const size_t g = group_of(rows_);
    if (run > 0) {
      const size_t need = c.data.size() + run;
      if (need > c.data.capacity()) {
        const size_t cap = c.data.capacity();
        c.data.reserve(std::max(need, cap < 64 ? 64 : cap + cap / 2));
      }
      c.data.put(std::string_view(bytes + from, to - from));
    }
    // The group's room was reserved when it opened.
    const uint64_t base = c.data.size() - run - group_start(c, g);
    uint32_t widest = widest_;
    uint64_t prev = from;
    for (size_t k = 0; k < take; ++k) {
      const uint64_t end = ends[i + k];
      c.ends.push_back(static_cast<uint16_t>(base + (end - from)));
      widest = std::max<uint32_t>(
          widest, static_cast<uint32_t>(std::min<uint64_t>(end - prev, kWidestCap)));
      prev = end;
    }
    widest_ = widest;
    // This run's NULL bits, moved to where the group's word holds them.
    const unsigned shift = static_cast<unsigned>(i % 64);
    uint64_t bits = nulls[i / 64] >> shift;
    if (shift != 0 && shift + take > 64) bits |= nulls[i / 64 + 1] << (64 - shift);
    if (take < 64) bits &= (uint64_t{1} << take) - 1;
    or_null_bits(c.ends.data() + g, bits << at);
    rows_ += take;
    i += take;
    from = to;
  }
}

uint64_t ColumnStore::held_bytes() const {
  uint64_t total = chunks_.capacity() * sizeof(Chunk) + closed_held_;
  if (!chunks_.empty()) total += chunk_held(chunks_.back());
  return total;
}

uint64_t ColumnStore::null_word(uint64_t word) const {
  if (word >= null_word_count()) return 0;
  const Chunk& c = chunks_[static_cast<size_t>(word >> (kChunkShift - 6))];
  const size_t g = static_cast<size_t>(word & ((kChunkRows / 64) - 1)) * kGroupEntries;
  if (g + kStartAt > c.ends.size()) return 0;  // let go of
  uint64_t w;
  std::memcpy(&w, c.ends.data() + g, 8);
  return w;
}

uint64_t ColumnStore::end_offset(uint64_t row) const {
  if (row >= rows_) return 0;
  const Chunk& c = chunks_[row >> kChunkShift];
  return c.first_byte + local_end(c, row);
}

CellText detail::non_ascii_cell_text(std::string_view bytes) {
  if (json::valid_utf8(bytes)) return CellText(bytes);
  return CellText(utf8_lossy(bytes));
}

CellText detail::non_ascii_cell_text(std::string_view bytes, ColumnKind kind) {
  if (json::valid_utf8(bytes)) return CellText(bytes);
  if (column_kind_is_binary(kind)) return CellText(hex_text(bytes));
  return CellText(utf8_lossy(bytes));
}

CellBatch::CellBatch(size_t column_count, size_t reserve_rows)
    : column_count_(column_count), columns_(std::max<size_t>(column_count, 1)) {
  for (Column& c : columns_) {
    c.ends.reserve(reserve_rows);
    c.nulls.reserve(reserve_rows / 64 + 1);
    c.bytes.reserve(reserve_rows * 8);
  }
}

void CellBatch::clear() {
  for (Column& c : columns_) {
    c.bytes.clear();
    c.ends.clear();
    c.nulls.clear();
  }
  next_ = 0;
  cells_ = 0;
}

std::optional<std::string_view> CellBatch::cell(size_t i) const {
  if (i >= cells_) return std::nullopt;
  const Column& c = columns_[i % columns_.size()];
  const size_t row = i / columns_.size();
  if (((c.nulls[row / 64] >> (row % 64)) & 1u) != 0) return std::nullopt;
  const size_t start = row == 0 ? 0 : c.ends[row - 1];
  return std::string_view(c.bytes).substr(start, c.ends[row] - start);
}

// ---------------------------------------------------------------------------
// Outcome.

Outcome::Outcome(std::string s, std::vector<ResultColumn> cols, Clock::time_point start)
    : sql(std::move(s)),
      columns(std::move(cols)),
      started(start),
      id(g_outcome_ids.fetch_add(1, std::memory_order_relaxed) + 1),
      stores_(columns.size()) {}

void Outcome::publish_rows() {
  uint64_t held = 0;
  for (const auto& s : stores_) held += s.held_bytes();
  held_.store(held, std::memory_order_relaxed);
  shown_rows_.store(rows_, std::memory_order_release);
}

void Outcome::wake_for_rows() {
  if (run_waker_) run_waker_->call_for_rows();
}

OutcomePtr new_outcome_with_columns(std::string sql, std::vector<ResultColumn> columns,
                                    Clock::time_point started) {
  return std::make_shared<Outcome>(std::move(sql), std::move(columns), started);
}

OutcomePtr new_finished_outcome(std::string sql, std::optional<std::string> error,
                                Clock::time_point started) {
  auto o = std::make_shared<Outcome>(std::move(sql), std::vector<ResultColumn>{}, started);
  if (error) {
    result_set_finish(*o, std::move(*error));
  } else {
    outcome_end(*o, OutcomeState::Done);
  }
  return o;
}

void result_set_finish(Outcome& o, std::string error) {
  {
    std::unique_lock lock(o.error_lock_);
    o.error_ = std::move(error);
  }
  uint64_t zero = 0;
  o.first_row_us.compare_exchange_strong(zero, elapsed_us_since(o.started),
                                         std::memory_order_relaxed);
  o.total_us.store(elapsed_us_since(o.started), std::memory_order_relaxed);
  o.state.store(OutcomeState::Failed, std::memory_order_release);
  o.bump();
}

bool outcome_end(Outcome& o, OutcomeState final_state) {
  if (o.current_state() != OutcomeState::Running) return false;
  uint64_t zero = 0;
  o.first_row_us.compare_exchange_strong(zero, elapsed_us_since(o.started),
                                         std::memory_order_relaxed);
  o.total_us.store(elapsed_us_since(o.started), std::memory_order_relaxed);
  o.state.store(final_state, std::memory_order_release);
  o.bump();
  return true;
}

bool outcome_stop(Outcome& o) {
  if (o.current_state() != OutcomeState::Running) return false;
  set_outcome_message(o, "Stopped");
  return outcome_end(o, OutcomeState::Stopped);
}

void append_outcome_rows(Outcome& o, CellBatch& batch) {
  if (batch.empty()) return;
  if (o.first_row_us.load(std::memory_order_relaxed) == 0) {
    o.first_row_us.store(elapsed_us_since(o.started), std::memory_order_relaxed);
  }
  size_t ncols = o.columns.size();
  size_t n = batch.column_count() == ncols ? batch.row_count() : 0;
  bool first = false;
  if (n > 0) {
    std::unique_lock lock(o.store_lock_);
    for (size_t c = 0; c < ncols; ++c) {
      const CellBatch::Column& col = batch.column(c);
      o.stores_[c].append(col.bytes.data(), col.ends.data(), col.nulls.data(), n);
    }
    first = o.rows_ == 0;
    o.rows_ += n;
    o.publish_rows();
  }
  batch.clear();
  o.bump();
  if (first) o.wake_for_rows();
  hold_back_for_stream(o);
}

uint64_t outcome_row_count(const Outcome& o) {
  return o.shown_rows_.load(std::memory_order_acquire);
}

std::optional<std::string> outcome_error(const Outcome& o) {
  std::shared_lock lock(o.error_lock_);
  return o.error_;
}

std::string outcome_message_text(const Outcome& o) {
  std::shared_lock lock(o.message_lock_);
  return o.message_;
}

void set_outcome_message(Outcome& o, std::string message) {
  std::unique_lock lock(o.message_lock_);
  o.message_ = std::move(message);
}

void ColumnStore::release_before(uint64_t row) {
  if (chunks_.size() < 2) return;
  const size_t whole = static_cast<size_t>(std::min<uint64_t>(row, rows_) >> kChunkShift);
  // The last chunk is where the next rows go and what a new chunk's start
  // is counted from: it stays.
  // The ends go too: about two bytes a row, they would otherwise grow with
  // every row streamed through.
  // From the first chunk still held: a reader that lets go as it streams
  // calls this for every few chunks.
  size_t i = released_chunks_;
  for (; i < whole && i + 1 < chunks_.size(); ++i) {
    closed_held_ -= chunk_held(chunks_[i]);
    Bytes().swap(chunks_[i].data);
    std::vector<uint16_t>().swap(chunks_[i].ends);
    std::vector<uint64_t>().swap(chunks_[i].wide_ends);
  }
  released_chunks_ = std::max(released_chunks_, i);
}

void release_outcome_rows_before(Outcome& o, uint64_t row) {
  {
    std::unique_lock lock(o.store_lock_);
    row = std::min(row, o.rows_);
    if (row > o.released_rows_) {
      // Measured before the chunks go: row - 1 lies in a chunk still held.
      uint64_t bytes = 0;
      for (const auto& s : o.stores_) bytes += s.end_offset(row - 1);
      o.released_rows_ = row;
      o.released_bytes_ = bytes;
    }
    for (auto& s : o.stores_) s.release_before(row);
    o.publish_rows();
  }
  if (o.stream_window_.load(std::memory_order_acquire) != 0) {
    std::lock_guard wake(o.stream_mutex_);
    o.stream_moved_.notify_all();
  }
}

void set_outcome_stream_window(Outcome& o, uint64_t bytes) {
  std::lock_guard wake(o.stream_mutex_);
  o.stream_window_.store(bytes, std::memory_order_release);
  o.stream_moved_.notify_all();
}

void hold_back_for_stream(Outcome& o) {
  if (o.stream_window_.load(std::memory_order_acquire) == 0) return;
  // Never fewer rows than this ahead of the reader: it writes a row only once
  // the next one is there, so holding back a row or two would stall both.
  constexpr uint64_t kAheadRows = 2 * RowBatcher::kFlushRows;
  bool woke = false;
  std::unique_lock wait(o.stream_mutex_);
  for (;;) {
    const uint64_t window = o.stream_window_.load(std::memory_order_acquire);
    if (window == 0) return;
    {
      std::shared_lock lock(o.store_lock_);
      if (o.rows_ <= o.released_rows_ + kAheadRows) return;
      uint64_t bytes = 0;
      for (const auto& s : o.stores_) bytes += s.end_offset(o.rows_ - 1);
      const uint64_t cells = (o.rows_ - o.released_rows_) * o.stores_.size();
      if (bytes - o.released_bytes_ + 2 * cells <= window) return;
    }
    // The reader need not look at its own pace: it is told once the
    // statement waits for it (outside the wait's lock, which a release
    // takes), and its release wakes the statement.
    if (!woke && o.run_waker_) {
      woke = true;
      wait.unlock();
      o.run_waker_->call();
      wait.lock();
      continue;
    }
    // The timeout only guards the wait.
    o.stream_moved_.wait_for(wait, std::chrono::milliseconds(100));
  }
}

uint64_t outcome_held_bytes(const Outcome& o) { return o.held_.load(std::memory_order_acquire); }

std::vector<uint32_t> result_rows_matching(const Outcome& o, std::string_view needle_in,
                                           const std::vector<uint32_t>* candidates) {
  std::string needle = unicode_lower(needle_in);
  std::shared_lock lock(o.store_lock_);
  auto matches = [&](uint64_t row) {
    for (const auto& store : o.stores_) {
      auto cell = store.cell(row);
      if (cell && (needle.empty() || holds_folded(*cell, needle))) return true;
    }
    return false;
  };
  std::vector<uint32_t> out;
  if (candidates != nullptr) {
    for (uint32_t r : *candidates) {
      if (r < o.rows_ && matches(r)) out.push_back(r);
    }
  } else {
    for (uint64_t r = 0; r < o.rows_; ++r) {
      if (matches(r)) out.push_back(static_cast<uint32_t>(r));
    }
  }
  return out;
}

RowBatcher::RowBatcher(OutcomePtr outcome)
    : outcome_(std::move(outcome)), columns_(outcome_->columns.size()), timer_(Clock::now()) {}

RowBatcher::~RowBatcher() {
  // A row left unfinished is not shown: its cells stay past the row count.
  if (in_row_) close_row(false);
  if (stored_ > shown_ && !outcome_->finished()) flush();
  // Cells written past the last hand-over still count as held.
  if (!locked_) {
    outcome_->store_lock_.lock();
    locked_ = true;
  }
  outcome_->publish_rows();
  pause();
}

// The stores hold the rows written so far, the row count only those shown:
// a reader goes by the count, never by a store's own number of rows. Rows
// that arrive back to back share one hold of the lock (up to kLockRows):
// a lock per row costs more than the row's cells.
void RowBatcher::open_row() {
  if (!locked_) {
    outcome_->store_lock_.lock();
    locked_ = true;
  }
  in_row_ = true;
  next_ = 0;
}

void RowBatcher::close_row(bool whole) {
  for (; next_ < columns_; ++next_) outcome_->stores_[next_].push_null();
  if (whole) ++stored_;
  in_row_ = false;
  if (++locked_rows_ >= kLockRows) pause();
}

void RowBatcher::cells(const char* const* values, const unsigned long* lengths, size_t n) {
  if (columns_ == 0) return;
  if (!in_row_) open_row();
  const size_t take = std::min(n, columns_ - next_);
  ColumnStore* s = outcome_->stores_.data() + next_;
  for (size_t i = 0; i < take; ++i) {
    if (values[i] == nullptr) {
      s[i].push_null();
    } else {
      s[i].push(std::string_view(values[i], lengths[i]));
    }
  }
  next_ += take;
}

void RowBatcher::pause() {
  if (!locked_ || in_row_) return;
  locked_ = false;
  locked_rows_ = 0;
  outcome_->store_lock_.unlock();
}

bool RowBatcher::flush_if_due() {
  waited_ = false;
  if (pending_ >= kFlushRows || Clock::now() - timer_ >= kFlushInterval) {
    flush();
    return true;
  }
  return false;
}

void RowBatcher::flush() {
  if (stored_ > shown_) {
    const bool first = !handed_over_;
    handed_over_ = true;
    Outcome& o = *outcome_;
    if (o.first_row_us.load(std::memory_order_relaxed) == 0) {
      o.first_row_us.store(elapsed_us_since(o.started), std::memory_order_relaxed);
    }
    if (locked_) {
      o.rows_ = stored_;  // the lock is held already
      o.publish_rows();
    } else {
      std::unique_lock lock(o.store_lock_);
      o.rows_ = stored_;
      o.publish_rows();
    }
    shown_ = stored_;
    // Readers come for the new rows now.
    pause();
    o.bump();
    if (first) o.wake_for_rows();
    if (!in_row_) hold_back_for_stream(o);
  }
  // What follows a flush may take the lock itself (the end of the outcome).
  pause();
  pending_ = 0;
  timer_ = Clock::now();
}

// ---------------------------------------------------------------------------
// RunState.

StopNotifier::~StopNotifier() {
#ifndef _WIN32
  if (fd_ >= 0) ::close(fd_);
#endif
}

void StopNotifier::notify_all() {
  {
    std::lock_guard lock(m_);
    if (notified_) return;
    notified_ = true;
#ifndef _WIN32
    if (fd_ >= 0) {
      uint64_t one = 1;
      ssize_t w = ::write(fd_, &one, sizeof one);
      (void)w;
    }
#endif
  }
  cv_.notify_all();
}

bool StopNotifier::notified() const {
  std::lock_guard lock(m_);
  return notified_;
}

bool StopNotifier::wait_for(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(m_);
  return cv_.wait_for(lock, timeout, [this] { return notified_; });
}

int StopNotifier::fd() const {
  std::lock_guard lock(m_);
#ifndef _WIN32
  if (fd_ < 0) {
    // Created on first use: most runs are never waited on through a descriptor.
    fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd_ >= 0 && notified_) {
      uint64_t one = 1;
      ssize_t w = ::write(fd_, &one, sizeof one);
      (void)w;
    }
  }
#endif
  return fd_;
}

RunState::RunState()
    : started(Clock::now()), id(g_run_ids.fetch_add(1, std::memory_order_relaxed) + 1) {}

RunStatePtr new_run_state() { return std::make_shared<RunState>(); }

void push_outcome(RunState& run, OutcomePtr outcome) {
  const bool result_set = !outcome->columns.empty();
  if (result_set) outcome->run_waker_ = run.waker_;
  {
    std::unique_lock lock(run.outcomes_lock_);
    run.outcomes_.push_back(std::move(outcome));
  }
  run.bump();
  if (result_set) {
    detail::RunWaker& w = *run.waker_;
    std::lock_guard lock(w.lock);
    if (!w.woke_for_result_set && w.wake) {
      w.woke_for_result_set = true;
      w.wake();
    }
  }
}

std::vector<OutcomePtr> outcomes_snapshot(const RunState& run) {
  std::shared_lock lock(run.outcomes_lock_);
  return run.outcomes_;
}

size_t outcome_count(const RunState& run) {
  std::shared_lock lock(run.outcomes_lock_);
  return run.outcomes_.size();
}

OutcomePtr last_outcome(const RunState& run) {
  std::shared_lock lock(run.outcomes_lock_);
  return run.outcomes_.empty() ? nullptr : run.outcomes_.back();
}

std::vector<OutcomePtr> outcomes_since(const RunState& run, size_t first) {
  std::shared_lock lock(run.outcomes_lock_);
  if (first >= run.outcomes_.size()) return {};
  return std::vector<OutcomePtr>(run.outcomes_.begin() + static_cast<ptrdiff_t>(first),
                                 run.outcomes_.end());
}

void set_run_waker(RunState& run, std::function<void()> waker, bool first_rows_once) {
  std::function<void()> old;
  std::lock_guard lock(run.waker_->lock);
  old.swap(run.waker_->wake);  // dropped after the lock, below
  run.waker_->wake = std::move(waker);
  run.waker_->first_rows_once = first_rows_once;
}

std::optional<std::string> first_outcome_error(const RunState& run) {
  std::shared_lock lock(run.outcomes_lock_);
  for (const auto& o : run.outcomes_) {
    if (auto e = outcome_error(*o)) return e;
  }
  return std::nullopt;
}

std::optional<std::string> run_note(const RunState& run) {
  std::shared_lock lock(run.note_lock_);
  return run.note_;
}

void set_run_note(RunState& run, std::optional<std::string> note) {
  std::unique_lock lock(run.note_lock_);
  run.note_ = std::move(note);
}

void finish_run(RunState& run) {
  {
    std::lock_guard lock(run.end_mutex);
    run.elapsed_us.store(elapsed_us_since(run.started), std::memory_order_relaxed);
    run.done.store(true, std::memory_order_release);
    run.bump();
  }
  run.waker_->call();
}

bool request_run_stop(RunState& run) {
  {
    std::lock_guard lock(run.end_mutex);
    if (run.done.load(std::memory_order_acquire)) return false;
    run.stop.store(true, std::memory_order_release);
  }
  // The flag is set before the wake, so a woken statement run finds it.
  run.stop_notifier.notify_all();
  return true;
}

// ---------------------------------------------------------------------------
// Catalog result rows.

std::optional<double> parse_standard_f64(std::string_view s) {
  if (s.empty()) return std::nullopt;
  bool negative = false;
  std::string_view body = s;
  if (body[0] == '+' || body[0] == '-') {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (body.empty()) return std::nullopt;
  auto iequals = [](std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return fold_ascii(x) == y; });
  };
  if (iequals(body, "inf") || iequals(body, "infinity")) {
    return negative ? -HUGE_VAL : HUGE_VAL;
  }
  if (iequals(body, "nan")) return std::nan("");
  // digits [. digits] [e [sign] digits], at least one mantissa digit.
  size_t i = 0, digits = 0;
  while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != body.size()) return std::nullopt;
  double v = 0;
  auto r = std::from_chars(body.data(), body.data() + body.size(), v);
  if (r.ec == std::errc::result_out_of_range) {
    // Overflow reads as infinity and underflow as zero, as a correctly
    // rounding parser gives them.
    bool big = false;
    size_t e = body.find_first_of("eE");
    if (e == std::string_view::npos || body[e + 1] != '-') big = true;
    v = big ? HUGE_VAL : 0.0;
  } else if (r.ec != std::errc() || r.ptr != body.data() + body.size()) {
    return std::nullopt;
  }
  return negative ? -v : v;
}

uint64_t u64_from_cell_text(std::string_view text) {
  auto v = parse_standard_f64(text);
  if (!v || !(*v > 0)) return 0;  // not a number, NaN, negative, zero
  if (*v >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<uint64_t>(*v);
}

uint64_t u64_from_trimmed_cell_text(std::string_view text) {
  return u64_from_cell_text(trim_unicode(text));
}

namespace {
const std::optional<std::string>* text_rows_cell(const TextRows& t, size_t row, size_t column) {
  if (row >= t.rows.size() || column >= t.rows[row].size()) return nullptr;
  const auto& c = t.rows[row][column];
  return c ? &c : nullptr;
}
}  // namespace

uint64_t text_rows_cell_u64(const TextRows& t, size_t row, size_t column) {
  const auto* c = text_rows_cell(t, row, column);
  return c ? u64_from_trimmed_cell_text(**c) : 0;
}

std::string text_rows_cell_string(const TextRows& t, size_t row, size_t column) {
  const auto* c = text_rows_cell(t, row, column);
  return c ? **c : std::string();
}

std::optional<std::string_view> text_rows_cell_by_name(const TextRows& t, size_t row,
                                                       std::string_view name) {
  for (size_t i = 0; i < t.columns.size(); ++i) {
    const std::string& col = t.columns[i];
    if (col.size() == name.size() &&
        std::equal(col.begin(), col.end(), name.begin(),
                   [](char a, char b) { return fold_ascii(a) == fold_ascii(b); })) {
      const auto* c = text_rows_cell(t, row, i);
      if (!c) return std::nullopt;
      return std::string_view(**c);
    }
  }
  return std::nullopt;
}

}  // namespace quarn::core
