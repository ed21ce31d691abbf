#include "core/result.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <new>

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
  return elapsed_us_between(since, Clock::now());
}

uint64_t elapsed_us_between(Clock::time_point since, Clock::time_point now) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now - since).count();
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
  return unicode_case_lower(valid);
}

// ---------------------------------------------------------------------------
// Cell storage.

void ColumnStore::Bytes::set_capacity(size_t n) {
  if (n == 0) {
    release();
    return;
  }
  if (p_ == nullptr && n <= kInline) {
    p_ = inline_;
  } else if (is_inline()) {
    if (n > kInline) {
      auto* q = static_cast<char*>(std::malloc(n));
      if (q == nullptr) throw std::bad_alloc();
      std::memcpy(q, inline_, std::min(cap_, n));
      p_ = q;
    }
  } else {
    void* q = std::realloc(p_, n);
    if (q == nullptr) throw std::bad_alloc();
    p_ = static_cast<char*>(q);
  }
  cap_ = n;
}

void ColumnStore::Ends::set_room(size_t n) {
  if (n <= kInline) {
    if (!is_inline()) {
      if (size_ > 0) std::memcpy(inline_, p_, size_ * sizeof(uint16_t));
      std::free(p_);
      p_ = inline_;
    }
    cap_ = kInline;
    return;
  }
  if (n > SIZE_MAX / sizeof(uint16_t)) throw std::bad_array_new_length();
  if (is_inline()) {
    auto* q = static_cast<uint16_t*>(std::malloc(n * sizeof(uint16_t)));
    if (q == nullptr) throw std::bad_alloc();
    std::memcpy(q, inline_, size_ * sizeof(uint16_t));
    p_ = q;
  } else {
    void* q = std::realloc(p_, n * sizeof(uint16_t));
    if (q == nullptr) throw std::bad_alloc();
    p_ = static_cast<uint16_t*>(q);
  }
  cap_ = n;
}

ColumnStore::Bytes ColumnStore::Bytes::copy(size_t used) const {
  Bytes b;
  if (used == 0 || p_ == nullptr) return b;
  b.set_capacity(used);
  std::memcpy(b.p_, p_, used);
  return b;
}

ColumnStore::ColumnStore(const ColumnStore& o) {
  rows_ = o.rows_;
  widest_ = o.widest_;
  released_chunks_ = o.released_chunks_;
  chunks_.reserve(o.chunks_.size());
  for (const Chunk& from : o.chunks_) {
    Chunk& c = chunks_.emplace_back();
    c.used = from.data.data() == nullptr ? 0 : o.used(from);
    c.data = from.data.copy(c.used);
    c.ends = from.ends;
    c.wide = from.wide;
    c.first_byte = from.first_byte;
    c.wide_ends = from.wide_ends;
  }
  for (size_t i = 0; i + 1 < chunks_.size(); ++i) closed_held_ += chunk_held(chunks_[i]);
  if (!chunks_.empty()) put_ = chunks_.back().data.data() + chunks_.back().used;
  aim();
}

ColumnStore& ColumnStore::operator=(const ColumnStore& o) {
  if (this != &o) *this = ColumnStore(o);
  return *this;
}

void ColumnStore::take(ColumnStore& o) noexcept {
  const char* const texts = o.chunks_.empty() ? nullptr : o.chunks_.back().data.data();
  const uint16_t* const ends = o.chunks_.empty() ? nullptr : o.chunks_.back().ends.data();
  put_ = std::exchange(o.put_, nullptr);
  room_ = std::exchange(o.room_, 0);
  end_at_ = std::exchange(o.end_at_, nullptr);
  group_text_ = std::exchange(o.group_text_, nullptr);
  rows_ = std::exchange(o.rows_, 0);
  widest_ = std::exchange(o.widest_, 0);
  chunks_ = std::move(o.chunks_);
  o.chunks_.clear();
  // Texts and ends that lie in the last chunk itself moved with it: so does
  // the cursor into them.
  if (ends != nullptr && chunks_.back().ends.data() != ends && room_ != 0) {
    end_at_ += chunks_.back().ends.data() - ends;
  }

  if (texts != nullptr && chunks_.back().data.data() != texts) {
    const ptrdiff_t by = chunks_.back().data.data() - texts;
    put_ += by;
    // Without room the cursor's group is found again before a write.
    if (room_ != 0) {
      group_text_ += by;
      room_ = static_cast<uintptr_t>(static_cast<intptr_t>(room_) + by);
    }
  }
  released_chunks_ = std::exchange(o.released_chunks_, 0);
  closed_held_ = std::exchange(o.closed_held_, 0);
  spares_ = std::move(o.spares_);
  o.spares_.clear();
  spare_bytes_ = std::exchange(o.spare_bytes_, 0);
}

uint64_t ColumnStore::chunk_held(const Chunk& c) {
  return c.data.capacity() + 2 * c.ends.capacity() + 8 * c.wide_ends.capacity();
}

// Makes the next row's chunk (every 4096 rows; the full one gives back its
// spare room first) and its group (every 64), unless they are there.
ColumnStore::Chunk& ColumnStore::open_row(bool whole_group) {
  if (chunks_.size() <= (rows_ >> kChunkShift)) {
    size_t expect = 0;
    uint64_t first = 0;
    if (!chunks_.empty()) {
      Chunk& full = chunks_.back();
      const uint64_t n = used(full);
      full.used = n;
      // A chunk of a result that a reader streams through is given back
      // soon: it keeps its room, to be reused as it is.
      if (released_chunks_ == 0 && full.data.capacity() - n > n / 16) {
        full.data.set_capacity(n);
      }
      first = full.first_byte + n;
      closed_held_ += chunk_held(full);
      // Rows of one result tend to look alike: room for what the last chunk
      // held, and a little more.
      expect = n + n / 32;
    }
    const bool later = !chunks_.empty();
    Chunk& c = chunks_.emplace_back();
    c.first_byte = first;
    if (!spares_.empty()) {
      Spare& s = spares_.back();
      spare_bytes_ -= s.data.capacity() + 2 * s.ends.capacity();
      c.data = std::move(s.data);
      c.ends = std::move(s.ends);
      spares_.pop_back();
    }
    if (c.data.capacity() < expect) {
      // A reused chunk's old texts are not copied over to its larger room.
      c.data.set_capacity(0);
      c.data.set_capacity(expect);
    }
    // A chunk after the first fills up as a rule: its groups are all made
    // at once (a reused chunk's are there already), each group's head
    // written as it opens.
    if (later && c.ends.size() != kChunkEntries) c.ends.resize(kChunkEntries);
    put_ = c.data.data();
  }
  Chunk& c = chunks_.back();
  const size_t g = group_of(rows_);
  // A group short of its whole room sends each row down the slow road
  // (aim), which comes here.
  const size_t want = !whole_group && rows_ < kFirstRows ? kEndsAt + kFirstRows : g + kGroupEntries;
  if (c.ends.size() < want) {
    if (c.ends.capacity() < want) {
      c.ends.reserve(std::min(std::max(c.ends.capacity() * 2, want), kChunkEntries));
    }
    c.ends.resize(want);
  }
  // A group opens at its first row: no NULL yet, its start where the texts
  // are now, the 0 before its first end.
  if (rows_ % 64 == 0) {
    const auto start = c.wide ? 0u : static_cast<uint32_t>(used(c));
    uint16_t* head = c.ends.data() + g;
    std::memset(head, 0, kEndsAt * sizeof(uint16_t));
    head[kStartAt] = static_cast<uint16_t>(start & 0xFFFF);
    head[kStartAt + 1] = static_cast<uint16_t>(start >> 16);
  }
  return c;
}

void ColumnStore::aim(bool opened) {
  room_ = 0;
  // A group's first row opens it (open_row).
  if (!opened && rows_ % 64 == 0) return;
  if (chunks_.size() <= (rows_ >> kChunkShift)) return;
  Chunk& c = chunks_.back();
  const size_t g = group_of(rows_);
  if (c.wide || c.ends.size() < g + kGroupEntries) return;
  if (c.data.data() == nullptr) {
    // Room for the cursor to point at, for NULLs and empty texts too.
    c.data.set_capacity(16);
    put_ = c.data.data();
  }
  const uint64_t n = used(c);
  const uint32_t start = group_start(c, g);
  group_text_ = c.data.data() + start;
  end_at_ = c.ends.data() + g + kEndsAt + rows_ % 64;
  uint64_t room = c.data.capacity() - n;
  room = std::min<uint64_t>(room, 0xFFFF - (n - start));
  room = std::min<uint64_t>(room, 0xFFFFFFFFu - n);
  room_ = reinterpret_cast<uintptr_t>(put_) + static_cast<uintptr_t>(room) + 1;
}

void ColumnStore::grow_texts(Chunk& c, size_t n) {
  const uint64_t have = used(c);
  const uint64_t need = have + n;
  const size_t cap = c.data.capacity();
  if (need <= cap) return;
  // A first chunk starts small: most results of a script hold a cell or two.
  c.data.set_capacity(std::max<size_t>(need, cap < 16 ? 16 : cap + cap / 2));
  put_ = c.data.data() + have;
}

void ColumnStore::close_row(Chunk& c) {
  const uint64_t n = used(c);
  if (!c.wide) {
    const size_t g = group_of(rows_);
    const uint64_t rel = n - group_start(c, g);
    if (rel <= 0xFFFF && n <= 0xFFFFFFFFu) {
      c.ends[g + kEndsAt + rows_ % 64] = static_cast<uint16_t>(rel);
      ++rows_;
      return;
    }
    // Too long for 16-bit ends: this chunk keeps 64-bit ends from now on.
    const uint64_t first_row = rows_ & ~(kChunkRows - 1);
    c.wide_ends.reserve(rows_ - first_row + 1);
    for (uint64_t r = first_row; r < rows_; ++r) c.wide_ends.push_back(local_end(c, r));
    c.wide = true;
  }
  c.wide_ends.push_back(n);
  ++rows_;
}

uint64_t ColumnStore::local_end(const Chunk& c, uint64_t row) const {
  if (c.wide) return c.wide_ends[static_cast<size_t>(row & (kChunkRows - 1))];
  size_t g = group_of(row);
  return uint64_t{group_start(c, g)} + c.ends[g + kEndsAt + row % 64];
}

void ColumnStore::push_slow(std::string_view b) {
  Chunk& c = open_row();
  grow_texts(c, b.size());
  aim(true);
  if (reinterpret_cast<uintptr_t>(put_) + b.size() < room_) {
    put_text(b);
    return;
  }
  // Wide ends, or a text that takes the group past 16-bit ends.
  if (!b.empty()) {
    std::memcpy(put_, b.data(), b.size());
    put_ += b.size();
  }
  widest_ =
      std::max<uint32_t>(widest_, static_cast<uint32_t>(std::min<size_t>(b.size(), kWidestCap)));
  close_row(c);
  aim();
}

void ColumnStore::push_null_slow() {
  Chunk& c = open_row();
  aim(true);
  if (room_ != 0) {
    put_null();
    return;
  }
  set_null_bit(c.ends.data() + group_of(rows_), rows_);
  close_row(c);
  aim();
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
    if (chunks_.size() > (rows_ >> kChunkShift)) {
      const Chunk& last = chunks_.back();
      const uint64_t n = used(last);
      const uint64_t start = at == 0 ? n : group_start(last, group_of(rows_));
      fits = !last.wide && n + run - start <= 0xFFFF && n + run <= 0xFFFFFFFFu;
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
    Chunk& c = open_row(true);
    const size_t g = group_of(rows_);
    if (run > 0) {
      grow_texts(c, run);
      std::memcpy(put_, bytes + from, run);
      put_ += run;
    }
    // The group's room was made when it opened.
    const uint64_t base = used(c) - run - group_start(c, g);
    uint16_t* e = c.ends.data() + g + kEndsAt + at;
    uint32_t widest = widest_;
    uint64_t prev = from;
    for (size_t k = 0; k < take; ++k) {
      const uint64_t end = ends[i + k];
      e[k] = static_cast<uint16_t>(base + (end - from));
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
    aim();
  }
}

uint64_t ColumnStore::held_bytes() const {
  uint64_t total = chunks_.heap_capacity() * sizeof(Chunk) + closed_held_ + spare_bytes_;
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

void ColumnStore::fit() {
  if (chunks_.size() != 1 || rows_ == 0 || released_chunks_ != 0) return;
  Chunk& c = chunks_.back();
  if (c.wide) return;
  // The texts keep a few bytes, so the cursor still points into them; the
  // ends keep the last group up to its last row, which is all a read takes.
  const uint64_t n = used(c);
  const size_t texts = static_cast<size_t>(std::max<uint64_t>(n, 8));
  const size_t entries = group_of(rows_ - 1) + kEndsAt + static_cast<size_t>((rows_ - 1) % 64) + 1;
  if (c.data.capacity() >= texts + 32) c.data.set_capacity(texts);
  if (c.ends.capacity() >= entries + 16) {
    c.ends.resize(entries);
    c.ends.shrink_to_fit();
  }
  put_ = c.data.data() + n;
  aim();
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

Outcome::~Outcome() { delete stream_wait_.load(std::memory_order_acquire); }

Outcome::Outcome(CopyKey, const Outcome& o)
    : sql(o.sql), columns(o.columns), started(o.started), id(o.id) {
  affected.store(o.affected.load(std::memory_order_acquire), std::memory_order_relaxed);
  first_row_us.store(o.first_row_us.load(std::memory_order_acquire), std::memory_order_relaxed);
  total_us.store(o.total_us.load(std::memory_order_acquire), std::memory_order_relaxed);
  last_insert_id.store(o.last_insert_id.load(std::memory_order_acquire), std::memory_order_relaxed);
  truncated.store(o.truncated.load(std::memory_order_acquire), std::memory_order_relaxed);
  {
    std::shared_lock lock(o.store_lock_);
    stores_ = o.stores_;
    rows_ = o.rows_;
  }
  fitted_.store(true, std::memory_order_relaxed);
  publish_rows();
  {
    std::lock_guard lock(o.text_lock_);
    if (o.error_) error_ = std::make_unique<std::string>(*o.error_);
    message_ = o.message_;
  }
  state.store(o.current_state(), std::memory_order_relaxed);
  version.store(o.current_version(), std::memory_order_release);
}

Outcome::StreamWait& Outcome::stream_wait() {
  StreamWait* w = stream_wait_.load(std::memory_order_acquire);
  if (w != nullptr) return *w;
  auto made = std::make_unique<StreamWait>();
  if (stream_wait_.compare_exchange_strong(w, made.get(), std::memory_order_acq_rel)) {
    return *made.release();
  }
  return *w;  // made by another thread meanwhile
}

void Outcome::publish_rows() {
  uint64_t held = 0;
  for (const auto& s : stores_) held += s.held_bytes();
  held_.store(held, std::memory_order_relaxed);
  shown_rows_.store(rows_, std::memory_order_release);
}

void Outcome::fit_stores() {
  // Only a column of one chunk has room to give back; without rows there is
  // none, and a large result's readers are not held up for it.
  const uint64_t rows = shown_rows_.load(std::memory_order_acquire);
  if (columns.empty() || rows == 0 || rows > ColumnStore::kChunkRows) return;
  if (fitted_.load(std::memory_order_relaxed)) return;
  std::unique_lock lock(store_lock_);
  for (auto& s : stores_) s.fit();
  publish_rows();
}

void Outcome::wake_for_rows() {
  if (run_waker_) run_waker_->call_for_rows();
}

OutcomePtr new_outcome_with_columns(std::string sql, std::vector<ResultColumn> columns,
                                    Clock::time_point started) {
  return std::make_shared<Outcome>(std::move(sql), std::move(columns), started);
}

OutcomePtr copy_finished_outcome(const Outcome& o) {
  if (!o.finished()) return nullptr;
  {
    std::shared_lock lock(o.store_lock_);
    if (o.released_rows_ != 0) return nullptr;
  }
  return std::make_shared<Outcome>(Outcome::CopyKey{}, o);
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

void Outcome::end_as(OutcomeState final_state, Clock::time_point ended) {
  // One reading of the clock for both: a result that ends without rows has
  // its first row when it ends.
  const uint64_t now_us = elapsed_us_between(started, ended);
  uint64_t zero = 0;
  first_row_us.compare_exchange_strong(zero, now_us, std::memory_order_relaxed);
  total_us.store(now_us, std::memory_order_relaxed);
  fit_stores();
  state.store(final_state, std::memory_order_release);
  bump();
}

void result_set_finish(Outcome& o, std::string error) {
  {
    std::lock_guard lock(o.text_lock_);
    o.error_ = std::make_unique<std::string>(std::move(error));
  }
  o.end_as(OutcomeState::Failed);
}

bool outcome_end(Outcome& o, OutcomeState final_state) {
  if (o.current_state() != OutcomeState::Running) return false;
  o.end_as(final_state);
  return true;
}

bool outcome_end_at(Outcome& o, OutcomeState final_state, Clock::time_point ended) {
  if (o.current_state() != OutcomeState::Running) return false;
  o.end_as(final_state, ended);
  return true;
}

void set_outcome_origins(Outcome& o, const std::vector<ResultColumn>& origins) {
  {
    std::unique_lock lock(o.store_lock_);
    // The column list is fixed from the start; only these fields of its
    // elements change, once, before the outcome ends.
    std::vector<ResultColumn>& columns = o.columns;
    for (size_t i = 0; i < columns.size() && i < origins.size(); ++i) {
      ResultColumn& c = columns[i];
      const ResultColumn& from = origins[i];
      c.org_table = from.org_table;
      c.org_schema = from.org_schema;
      c.org_name = from.org_name;
      c.schema = from.schema;
      c.primary_key = from.primary_key;
    }
  }
  o.origins_pending.store(false, std::memory_order_release);
  o.bump();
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
  std::lock_guard lock(o.text_lock_);
  if (!o.error_) return std::nullopt;
  return *o.error_;
}

std::string outcome_message_text(const Outcome& o) {
  std::lock_guard lock(o.text_lock_);
  return o.message_;
}

void set_outcome_message(Outcome& o, std::string message) {
  std::lock_guard lock(o.text_lock_);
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
  // A chunk about as large as the column's last full one is kept for the
  // chunks to come (a few, see kSpareChunks): memory given back to the
  // system comes back zeroed, a page fault at a time.
  const uint64_t typical = chunks_[chunks_.size() - 2].used;
  size_t i = released_chunks_;
  for (; i < whole && i + 1 < chunks_.size(); ++i) {
    Chunk& c = chunks_[i];
    closed_held_ -= chunk_held(c);
    const uint64_t bytes = c.data.capacity() + 2 * c.ends.capacity();
    if (c.data.data() != nullptr && spares_.size() < kSpareChunks &&
        spare_bytes_ + bytes <= kSpareBytes && c.data.capacity() <= 2 * typical + 64) {
      spares_.push_back(Spare{std::move(c.data), std::move(c.ends)});
      spare_bytes_ += bytes;
    }
    c.data = Bytes();
    c.ends = Ends();
    std::vector<uint64_t>().swap(c.wide_ends);
    c.used = 0;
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
    Outcome::StreamWait& w = o.stream_wait();
    std::lock_guard wake(w.mutex);
    w.moved.notify_all();
  }
}

void set_outcome_stream_window(Outcome& o, uint64_t bytes) {
  Outcome::StreamWait& w = o.stream_wait();
  std::lock_guard wake(w.mutex);
  o.stream_window_.store(bytes, std::memory_order_release);
  w.moved.notify_all();
}

void hold_back_for_stream(Outcome& o) {
  if (o.stream_window_.load(std::memory_order_acquire) == 0) return;
  // Never fewer rows than this ahead of the reader: it writes a row only once
  // the next one is there, so holding back a row or two would stall both.
  constexpr uint64_t kAheadRows = 2 * RowBatcher::kFlushRows;
  bool woke = false;
  Outcome::StreamWait& w = o.stream_wait();
  std::unique_lock wait(w.mutex);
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
    w.moved.wait_for(wait, std::chrono::milliseconds(100));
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
    // The result set's start serves as the last hand-over: no clock reading
    // for a result of a few rows.
    : outcome_(std::move(outcome)), columns_(outcome_->columns.size()), timer_(outcome_->started) {}

RowBatcher::~RowBatcher() {
  // Every row written went over with its held bytes, and the lock is free:
  // there is nothing left to show.
  if (!in_row_ && stored_ == shown_ && !locked_) return;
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
void RowBatcher::lock_store() {
  outcome_->store_lock_.lock();
  locked_ = true;
}

void RowBatcher::fill_row() {
  for (; next_ < columns_; ++next_) outcome_->stores_[next_].push_null();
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

void RowBatcher::finish() {
  Outcome& o = *outcome_;
  // With the lock still held for the last rows: the outcome's end then
  // takes no lock for it.
  if (locked_ && !in_row_ && stored_ > 0 && stored_ <= ColumnStore::kChunkRows) {
    for (auto& s : o.stores_) s.fit();
    o.fitted_.store(true, std::memory_order_relaxed);
    if (stored_ == shown_) o.publish_rows();
  }
  flush();
}

void RowBatcher::flush() {
  // One reading of the clock for the first row's time and the next interval.
  const Clock::time_point now = Clock::now();
  if (stored_ > shown_) {
    const bool first = !handed_over_;
    handed_over_ = true;
    Outcome& o = *outcome_;
    if (o.first_row_us.load(std::memory_order_relaxed) == 0) {
      o.first_row_us.store(elapsed_us_between(o.started, now), std::memory_order_relaxed);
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
  timer_ = now;
}

// ---------------------------------------------------------------------------
// RunState.

StopNotifier::~StopNotifier() {
#ifndef _WIN32
  if (const int fd = fd_.load(std::memory_order_relaxed); fd >= 0) ::close(fd);
#endif
}

void StopNotifier::notify_all() {
  {
    std::lock_guard lock(m_);
    if (notified_) return;
    notified_ = true;
#ifndef _WIN32
    if (const int fd = fd_.load(std::memory_order_relaxed); fd >= 0) {
      uint64_t one = 1;
      ssize_t w = ::write(fd, &one, sizeof one);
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
  // Made once and kept: a statement's every wait asks for it, without the lock.
  if (const int fd = fd_.load(std::memory_order_acquire); fd >= 0) return fd;
  std::lock_guard lock(m_);
#ifndef _WIN32
  if (fd_.load(std::memory_order_relaxed) < 0) {
    // Created on first use: most runs are never waited on through a descriptor.
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd >= 0 && notified_) {
      uint64_t one = 1;
      ssize_t w = ::write(fd, &one, sizeof one);
      (void)w;
    }
    fd_.store(fd, std::memory_order_release);
  }
#endif
  return fd_.load(std::memory_order_relaxed);
}

RunState::RunState()
    : started(Clock::now()), id(g_run_ids.fetch_add(1, std::memory_order_relaxed) + 1) {}

RunStatePtr new_run_state() { return std::make_shared<RunState>(); }

void push_outcome(RunState& run, OutcomePtr outcome) {
  const bool result_set = !outcome->columns.empty();
  if (result_set) outcome->run_waker_ = run.waker_;
  // One given back for each one pushed: what the new outcome took of the
  // thread's cached blocks the old one puts back, so the cache neither runs
  // dry nor spills over into the allocator's slower bins. Those still
  // waiting (a look that gave back many at once) go as the script goes on,
  // the rest when it ends.
  OutcomePtr drop;
  {
    std::unique_lock lock(run.outcomes_lock_);
    run.outcomes_.push_back(std::move(outcome));
    if (run.given_back_next_ != run.given_back_.size()) {
      drop = std::move(run.given_back_[run.given_back_next_++]);
    }
    if (run.given_back_next_ == run.given_back_.size() && run.given_back_next_ != 0) {
      run.given_back_.clear();  // keeps its room
      run.given_back_next_ = 0;
    }
  }
  run.bump();
  if (result_set && !run.waker_->result_sets_quiet.load(std::memory_order_acquire)) {
    detail::RunWaker& w = *run.waker_;
    std::lock_guard lock(w.lock);
    if (!w.woke_for_result_set && w.wake) {
      w.woke_for_result_set = true;
      w.result_sets_quiet.store(true, std::memory_order_release);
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
  return run.let_go_ + run.outcomes_.size();
}

OutcomePtr last_outcome(const RunState& run) {
  std::shared_lock lock(run.outcomes_lock_);
  return run.outcomes_.empty() ? nullptr : run.outcomes_.back();
}

std::vector<OutcomePtr> outcomes_since(const RunState& run, size_t first) {
  std::shared_lock lock(run.outcomes_lock_);
  // Outcomes handed over by take_outcomes_since are gone: the list starts
  // at the first one still held.
  const size_t from = first > run.let_go_ ? first - run.let_go_ : 0;
  if (from >= run.outcomes_.size()) return {};
  return std::vector<OutcomePtr>(run.outcomes_.begin() + static_cast<ptrdiff_t>(from),
                                 run.outcomes_.end());
}

std::vector<OutcomePtr> take_outcomes_since(RunState& run, size_t first) {
  std::unique_lock lock(run.outcomes_lock_);
  std::vector<OutcomePtr> out;
  const size_t from = first > run.let_go_ ? first - run.let_go_ : 0;
  if (from < run.outcomes_.size()) {
    out.assign(run.outcomes_.begin() + static_cast<ptrdiff_t>(from), run.outcomes_.end());
  }
  // Everything up to the end is the follower's now; the latest stays held.
  const size_t count = run.let_go_ + run.outcomes_.size();
  const size_t last = count == 0 ? 0 : count - 1;
  const size_t taken = std::min(last, std::max(first, run.let_go_) + out.size());
  if (taken > run.let_go_) {
    run.outcomes_.erase(run.outcomes_.begin(),
                        run.outcomes_.begin() + static_cast<ptrdiff_t>(taken - run.let_go_));
    run.let_go_ = taken;
  }
  return out;
}

void set_run_waker(RunState& run, std::function<void()> waker, bool first_rows_once) {
  std::function<void()> old;
  std::lock_guard lock(run.waker_->lock);
  old.swap(run.waker_->wake);  // dropped after the lock, below
  run.waker_->wake = std::move(waker);
  run.waker_->first_rows_once = first_rows_once;
  run.waker_->rows_quiet.store(first_rows_once && run.waker_->woke_for_rows,
                               std::memory_order_release);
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

void give_back_outcomes(RunState& run, std::vector<OutcomePtr>& done) {
  if (done.empty()) return;
  {
    std::unique_lock lock(run.outcomes_lock_);
    if (!run.drained_) {
      // Those the run let go of leave the list once they are half of it:
      // it may never be let go of to its end while the script runs.
      if (run.given_back_next_ != 0 && 2 * run.given_back_next_ >= run.given_back_.size()) {
        run.given_back_.erase(
            run.given_back_.begin(),
            run.given_back_.begin() + static_cast<ptrdiff_t>(run.given_back_next_));
        run.given_back_next_ = 0;
      }
      for (OutcomePtr& o : done) run.given_back_.push_back(std::move(o));
      done.clear();
      return;
    }
  }
  done.clear();
}

void finish_run(RunState& run) {
  std::vector<OutcomePtr> left;
  {
    std::unique_lock lock(run.outcomes_lock_);
    left.swap(run.given_back_);
    run.given_back_next_ = 0;
    run.drained_ = true;
  }
  left.clear();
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
