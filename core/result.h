// Result sets and runs: the columnar Outcome that a statement run fills while
// the grid reads it, the RunState that groups the outcomes of one run, and the
// small fully read TextRows of catalog reads with their cell readers.
#pragma once

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/table_ref.h"

namespace quarn::core {

using Clock = std::chrono::steady_clock;

// Copies a text of a few bytes inline, without a call: most cells and
// most texts of a history line are that short.
[[gnu::always_inline]] inline void copy_short_text(char* to, const char* from, size_t n) {
  if (n > 16 && n <= 32) {
    std::memcpy(to, from, 16);
    std::memcpy(to + n - 16, from + n - 16, 16);
  } else if (n >= 8 && n <= 16) {
    std::memcpy(to, from, 8);
    std::memcpy(to + n - 8, from + n - 8, 8);
  } else if (n >= 4 && n < 8) {
    std::memcpy(to, from, 4);
    std::memcpy(to + n - 4, from + n - 4, 4);
  } else if (n > 0 && n < 4) {
    to[0] = from[0];
    to[n / 2] = from[n / 2];
    to[n - 1] = from[n - 1];
  } else if (n > 32) {
    std::memcpy(to, from, n);
  }
}

// Storage for over-aligned elements (ColumnStore, its chunks) taken from
// plain malloc and aligned by hand: the aligned operator new goes through
// memalign, which costs several times a malloc and leaves split-off pieces
// behind, and a script makes such a vector for every result set.
template <class T>
struct LineAllocator {
  using value_type = T;
  LineAllocator() = default;
  template <class U>
  LineAllocator(const LineAllocator<U>&) noexcept {}
  T* allocate(size_t n) {
    static_assert(alignof(T) <= 256);
    if (n > (SIZE_MAX - alignof(T) - sizeof(void*)) / sizeof(T)) throw std::bad_array_new_length();
    void* raw = std::malloc(n * sizeof(T) + alignof(T) + sizeof(void*));
    if (raw == nullptr) throw std::bad_alloc();
    // The block's own address is kept just below the aligned start.
    const uintptr_t at = (reinterpret_cast<uintptr_t>(raw) + sizeof(void*) + alignof(T) - 1) &
                         ~(uintptr_t{alignof(T)} - 1);
    std::memcpy(reinterpret_cast<void*>(at - sizeof(void*)), &raw, sizeof(void*));
    return reinterpret_cast<T*>(at);
  }
  void deallocate(T* p, size_t) noexcept {
    void* raw;
    std::memcpy(&raw, reinterpret_cast<char*>(p) - sizeof(void*), sizeof(void*));
    std::free(raw);
  }
  template <class U>
  bool operator==(const LineAllocator<U>&) const noexcept {
    return true;
  }
};

// Whole microseconds from `since` to now, at least 1, so that 0 always means
// "not set".
uint64_t elapsed_us_since(Clock::time_point since);
// The same up to `now`, read by the caller.
uint64_t elapsed_us_between(Clock::time_point since, Clock::time_point now);

// ---------------------------------------------------------------------------
// Columns.

// The value class of a result column; the numbers are fixed (stored and
// compared by readers), the first three are the numeric ones.
enum class ColumnKind : uint8_t {
  Integer = 0,
  Float = 1,
  Decimal = 2,
  Text = 3,
  Json = 4,
  Date = 5,
  Time = 6,
  DateTime = 7,
  Binary = 8,
  Bit = 9,
  Enum = 10,
  Spatial = 11,
};

constexpr bool column_kind_is_numeric(ColumnKind k) { return static_cast<uint8_t>(k) < 3; }
// Binary and Spatial cells read as "0x..." when they are not valid UTF-8.
constexpr bool column_kind_is_binary(ColumnKind k) {
  return k == ColumnKind::Binary || k == ColumnKind::Spatial;
}

// Where a column comes from: the table's database (`schema`, as MySQL calls
// it), its schema (`org_schema`, SQL Server and PostgreSQL) and its name
// (`org_table`), each as the server spells it; all empty for a computed one.
struct ResultColumn {
  std::string name;
  std::string table;
  std::string org_table;
  std::string org_name;
  std::string schema;
  std::string org_schema;
  std::string type_name = "TEXT";
  uint32_t length = 0;
  bool nullable = true;
  bool primary_key = false;
  bool unique = false;
  bool auto_increment = false;
  ColumnKind kind = ColumnKind::Text;

  bool operator==(const ResultColumn&) const = default;
};

// The table a column is read from, its parts as the server gave them.
inline TableRef origin_table(const ResultColumn& c) {
  return TableRef{c.schema, c.org_schema, c.org_table};
}

// ---------------------------------------------------------------------------
// Cell storage.

// A widest-cell count never exceeds this, so one huge value cannot dominate.
inline constexpr uint32_t kWidestCap = 400;

// The cells of one column. The texts of non-NULL cells lie end to end in
// chunks of 4096 rows, each chunk an allocation of its own that gives back
// its spare room when full. The ends of the rows are 16-bit offsets from the
// start of their group of 64 rows (beside a 32-bit start per group, from its
// chunk's first text), kept by the chunk, so that no list grows with the whole
// column and none is copied as it grows; a chunk whose group outgrows 16 bits
// keeps 64-bit ends instead. A group's NULL word (a bit per row) lies beside
// its start, so that a cell's NULL bit, start and end come from one place. A
// result of short cells holds little beyond its texts, and a cell is found
// with as few dependent loads as in one flat buffer.
//
// Cells are written through a cursor kept in the store itself (where the
// next text and the next end go, and how far the texts may grow before the
// chunk must grow or widen its ends), so that a cell touches the store's
// first cache line and the bytes it writes, with one compare. Chunks that a
// streaming reader gives back are kept for the next ones, a few at most, so
// that a result streamed through reuses the same memory.
class alignas(64) ColumnStore {
 public:
  static constexpr unsigned kChunkShift = 12;
  static constexpr uint64_t kChunkRows = uint64_t{1} << kChunkShift;
  // Given-back chunks kept for reuse: at most this many, of at most this
  // many bytes in all (texts and ends), so that they add little to a peak.
  static constexpr size_t kSpareChunks = 8;
  static constexpr uint64_t kSpareBytes = 512 * 1024;

  ColumnStore() = default;
  // A copy's buffers are as large as their contents: its held bytes are
  // counted afresh.
  ColumnStore(const ColumnStore& o);
  ColumnStore(ColumnStore&& o) noexcept { take(o); }
  ColumnStore& operator=(const ColumnStore& o);
  ColumnStore& operator=(ColumnStore&& o) noexcept {
    if (this != &o) {
      ColumnStore gone(std::move(*this));
      take(o);
    }
    return *this;
  }
  ~ColumnStore() = default;

  uint64_t row_count() const { return rows_; }
  bool is_null(uint64_t row) const {
    if (row >= rows_) return true;
    return row_is_null(group_at(chunks_[row >> kChunkShift], row), row);
  }
  // The stored bytes of a row; empty for NULL and for rows that don't exist.
  std::string_view bytes(uint64_t row) const {
    if (row >= rows_) return {};
    const Chunk& c = chunks_[row >> kChunkShift];
    return view(c, group_at(c, row), row);
  }
  // None for NULL and for rows that don't exist.
  std::optional<std::string_view> cell(uint64_t row) const {
    if (row >= rows_) return std::nullopt;
    const Chunk& c = chunks_[row >> kChunkShift];
    const uint16_t* g = group_at(c, row);
    if (row_is_null(g, row)) return std::nullopt;
    return view(c, g, row);
  }
  void push(std::string_view bytes) {
    // Inside an open group of a chunk with short ends and room left for the
    // text: the common case, one compare and no call.
    const size_t n = bytes.size();
    if (reinterpret_cast<uintptr_t>(put_) + n < room_) [[likely]] {
      put_text(bytes);
      return;
    }
    push_slow(bytes);
  }
  void push_null() {
    if (room_ != 0) [[likely]] {
      put_null();
      return;
    }
    push_null_slow();
  }
  // Appends `rows` cells given as texts end to end (`bytes`), the end of
  // each and a NULL bit per cell (bit i mod 64 of word i div 64): the texts
  // of each group of 64 rows copied at once.
  void append(const char* bytes, const uint64_t* ends, const uint64_t* nulls, size_t rows);
  // Bytes reserved by the column: every buffer at its capacity, the chunk
  // list and the chunks kept for reuse included. Chunks before the last no
  // longer change, so only the last is measured.
  uint64_t held_bytes() const;
  // Gives back the texts of whole chunks before `row` (the last chunk
  // stays); their cells must not be read again. For a reader that streams a
  // result once and lets go of what it has written; a few of them are kept
  // for the chunks still to come.
  void release_before(uint64_t row);
  // Gives back the spare room of a column that lies in its first chunk, for
  // a result that takes no more rows (more may still come: the room is made
  // again). A script keeps many small results.
  void fit();

  // Largest cell length seen, each length counted as at most kWidestCap.
  uint32_t widest() const { return widest_; }
  // The length of all texts up to and including this row's (a NULL repeats
  // the previous end); 0 for rows that don't exist.
  uint64_t end_offset(uint64_t row) const;
  // The NULL bitmap: row r is NULL when bit r mod 64 of word r div 64 is set;
  // row r with r mod 64 = 0 opens a new word.
  uint64_t null_word_count() const { return (rows_ + 63) / 64; }
  uint64_t null_word(uint64_t word) const;

 private:
  // A chunk's texts, grown with realloc (often in place). How much of it is
  // used is the end of the chunk's last row (the store's cursor for the
  // last chunk), not kept here. The first few bytes lie in the object
  // itself, which a column of one short cell or two never leaves; a moved
  // one takes them along (the store moves its cursor with them).
  class Bytes {
   public:
    static constexpr size_t kInline = 16;
    Bytes() = default;
    ~Bytes() { release(); }
    Bytes(const Bytes&) = delete;
    Bytes(Bytes&& o) noexcept { take(o); }
    Bytes& operator=(const Bytes&) = delete;
    Bytes& operator=(Bytes&& o) noexcept {
      if (this != &o) {
        release();
        take(o);
      }
      return *this;
    }
    char* data() { return p_; }
    const char* data() const { return p_; }
    size_t capacity() const { return cap_; }
    // Changes the capacity, keeping the first min(n, capacity) bytes.
    void set_capacity(size_t n);
    // A copy of the first `used` bytes, its capacity as large as they are.
    Bytes copy(size_t used) const;

   private:
    bool is_inline() const { return p_ == inline_; }
    void release() {
      if (!is_inline()) std::free(p_);
      p_ = nullptr;
      cap_ = 0;
    }
    // Into this one, empty.
    void take(Bytes& o) {
      if (o.is_inline()) {
        std::memcpy(inline_, o.inline_, kInline);
        p_ = inline_;
      } else {
        p_ = o.p_;
      }
      cap_ = o.cap_;
      o.p_ = nullptr;
      o.cap_ = 0;
    }
    char* p_ = nullptr;
    size_t cap_ = 0;
    char inline_[kInline];
  };
  // A chunk's ends (see Chunk). The first few entries lie in the object
  // itself, which the first group of a column of a row or two never leaves;
  // a moved one takes them along (the store moves its cursor with them).
  class Ends {
   public:
    static constexpr size_t kInline = 16;
    Ends() = default;
    ~Ends() { release(); }
    // A copy's room is as large as its entries.
    Ends(const Ends& o) { copy_from(o); }
    Ends& operator=(const Ends& o) {
      if (this != &o) {
        release();
        copy_from(o);
      }
      return *this;
    }
    Ends(Ends&& o) noexcept { take(o); }
    Ends& operator=(Ends&& o) noexcept {
      if (this != &o) {
        release();
        take(o);
      }
      return *this;
    }
    uint16_t* data() { return p_; }
    const uint16_t* data() const { return p_; }
    size_t size() const { return size_; }
    size_t capacity() const { return cap_; }
    uint16_t& operator[](size_t i) { return p_[i]; }
    const uint16_t& operator[](size_t i) const { return p_[i]; }
    void reserve(size_t n) {
      if (n > cap_) set_room(n);
    }
    // New entries are 0.
    void resize(size_t n) {
      reserve(n);
      if (n > size_) std::memset(p_ + size_, 0, (n - size_) * sizeof(uint16_t));
      size_ = n;
    }
    void shrink_to_fit() {
      if (cap_ > size_) set_room(size_);
    }

   private:
    bool is_inline() const { return p_ == inline_; }
    // Room for n entries, n at least size_.
    void set_room(size_t n);
    void release() {
      if (!is_inline()) std::free(p_);
      p_ = nullptr;
      size_ = 0;
      cap_ = 0;
    }
    void copy_from(const Ends& o) {
      if (o.size_ == 0) return;
      set_room(o.size_);
      std::memcpy(p_, o.p_, o.size_ * sizeof(uint16_t));
      size_ = o.size_;
    }
    // Into this one, empty.
    void take(Ends& o) {
      if (o.is_inline()) {
        std::memcpy(inline_, o.inline_, o.size_ * sizeof(uint16_t));
        p_ = inline_;
      } else {
        p_ = o.p_;
      }
      size_ = o.size_;
      cap_ = o.cap_;
      o.p_ = nullptr;
      o.size_ = 0;
      o.cap_ = 0;
    }
    uint16_t* p_ = nullptr;
    size_t size_ = 0;
    size_t cap_ = 0;
    uint16_t inline_[kInline];
  };
  // What a cell's read needs (the texts, the ends, the kind of ends) lies in
  // the first cache line, and a chunk is found with a shift.
  struct alignas(64) Chunk {
    // The kind of ends first: behind the two buffers it would start the
    // chunk's second cache line, which every read would then touch too.
    bool wide = false;
    Bytes data;
    // Per group of 64 rows: its NULL word as four 16-bit entries, its start
    // as two 16-bit halves, an unused entry, a 0, then the end of each row
    // from that start; so a row's start is the entry before its end. A
    // group's entries are all there from its first row on. Rows of a wide
    // chunk keep their places here unused (their NULL bits not).
    Ends ends;
    uint64_t first_byte = 0;          // texts of the chunks before this one
    uint64_t used = 0;                // the texts' length, once the chunk is full
    std::vector<uint64_t> wide_ends;  // wide: end of each row from the chunk's start
  };
  // The chunks, the first of them in the store itself: a column of a small
  // result (most results of a script) takes no list of its own. A moved
  // chunk takes the texts and ends it holds in itself along: the cursor is
  // pointed at a new chunk right after the list grows, and a moved store
  // moves it (take).
  class ChunkList {
   public:
    ChunkList() = default;
    ChunkList(const ChunkList&) = delete;
    ChunkList& operator=(const ChunkList&) = delete;
    ChunkList(ChunkList&& o) noexcept { take(o); }
    ChunkList& operator=(ChunkList&& o) noexcept {
      if (this != &o) {
        reset();
        take(o);
      }
      return *this;
    }
    ~ChunkList() { reset(); }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    Chunk& operator[](size_t i) { return data_[i]; }
    const Chunk& operator[](size_t i) const { return data_[i]; }
    Chunk& back() { return data_[size_ - 1]; }
    const Chunk& back() const { return data_[size_ - 1]; }
    const Chunk* begin() const { return data_; }
    const Chunk* end() const { return data_ + size_; }
    // Chunks' room taken from the heap: none while there is one chunk.
    size_t heap_capacity() const { return data_ == own() ? 0 : cap_; }
    void reserve(size_t n) {
      if (n > cap_) grow(n);
    }
    Chunk& emplace_back() {
      if (size_ == cap_) grow(std::max<size_t>(2 * cap_, 4));
      return *::new (static_cast<void*>(data_ + size_++)) Chunk();
    }
    void clear() {
      for (size_t i = 0; i < size_; ++i) data_[i].~Chunk();
      size_ = 0;
    }

   private:
    Chunk* own() { return std::launder(reinterpret_cast<Chunk*>(inline_)); }
    const Chunk* own() const { return std::launder(reinterpret_cast<const Chunk*>(inline_)); }
    void grow(size_t n) {
      Chunk* to = LineAllocator<Chunk>().allocate(n);
      for (size_t i = 0; i < size_; ++i) {
        ::new (static_cast<void*>(to + i)) Chunk(std::move(data_[i]));
        data_[i].~Chunk();
      }
      if (data_ != own()) LineAllocator<Chunk>().deallocate(data_, cap_);
      data_ = to;
      cap_ = n;
    }
    void reset() {
      clear();
      if (data_ != own()) LineAllocator<Chunk>().deallocate(data_, cap_);
      data_ = own();
      cap_ = 1;
    }
    // Into this list, empty and in place.
    void take(ChunkList& o) {
      if (o.data_ == o.own()) {
        if (o.size_ == 1) {
          ::new (static_cast<void*>(own())) Chunk(std::move(o.data_[0]));
          o.data_[0].~Chunk();
        }
      } else {
        data_ = std::exchange(o.data_, o.own());
        cap_ = std::exchange(o.cap_, 1);
      }
      size_ = std::exchange(o.size_, 0);
    }

    alignas(Chunk) unsigned char inline_[sizeof(Chunk)];
    Chunk* data_ = std::launder(reinterpret_cast<Chunk*>(inline_));
    size_t size_ = 0;
    size_t cap_ = 1;
  };
  // A group takes 144 bytes, so every NULL word lies on 8 bytes.
  static constexpr size_t kGroupEntries = 72;
  static constexpr size_t kStartAt = 4;  // the group's start, after the NULL word
  static constexpr size_t kEndsAt = 8;   // row 0's end; the 0 before it is its start
  static constexpr size_t kChunkEntries = kChunkRows / 64 * kGroupEntries;
  // The rows whose ends a column's first group holds before it takes a
  // whole group's room.
  static constexpr size_t kFirstRows = 8;
  static_assert(Ends::kInline == kEndsAt + kFirstRows);
  // Where a row's group begins in its chunk's ends.
  static size_t group_of(uint64_t row) {
    return static_cast<size_t>((row & (kChunkRows - 1)) / 64) * kGroupEntries;
  }
  static const uint16_t* group_at(const Chunk& c, uint64_t row) {
    return c.ends.data() + group_of(row);
  }
  static uint32_t group_start(const Chunk& c, size_t g) {
    return uint32_t{c.ends[g + kStartAt]} | (uint32_t{c.ends[g + kStartAt + 1]} << 16);
  }
  static bool row_is_null(const uint16_t* g, uint64_t row) {
    uint64_t word;
    std::memcpy(&word, g, 8);
    return ((word >> (row % 64)) & 1u) != 0;
  }
  static void or_null_bits(uint16_t* g, uint64_t bits) {
    uint64_t word;
    std::memcpy(&word, g, 8);
    word |= bits;
    std::memcpy(g, &word, 8);
  }
  static void set_null_bit(uint16_t* g, uint64_t row) {
    or_null_bits(g, uint64_t{1} << (row % 64));
  }
  // The row's text; `g` is its group.
  static std::string_view view(const Chunk& c, const uint16_t* g, uint64_t row) {
    uint64_t start, end;
    if (!c.wide) [[likely]] {
      // The group's start and the row's two ends, each pair in one load.
      uint32_t base, pair;
      std::memcpy(&base, g + kStartAt, 4);
      std::memcpy(&pair, g + kEndsAt - 1 + row % 64, 4);
      if constexpr (std::endian::native == std::endian::big) {
        base = (base >> 16) | (base << 16);
        pair = (pair >> 16) | (pair << 16);
      }
      start = base + (pair & 0xFFFF);
      end = base + (pair >> 16);
    } else {
      size_t i = static_cast<size_t>(row & (kChunkRows - 1));
      end = c.wide_ends[i];
      start = i == 0 ? 0 : c.wide_ends[i - 1];
    }
    return std::string_view(c.data.data() + start, end - start);
  }
  // The fast road's writes (room_ said they fit); a full group sends the
  // next row down the slow road, which opens the next one. The cursor is
  // read before the text is written, which could alias it, and written
  // back after.
  void put_text(std::string_view b) {
    const size_t n = b.size();
    char* const to = put_;
    uint16_t* const end = end_at_;
    const char* const group = group_text_;
    const uint64_t row = rows_ + 1;
    const uint32_t widest = widest_;
    // The lines a few cells ahead are asked for now: a result streamed
    // through writes ten or twenty such runs at once, more than the
    // processor follows by itself, and a write that misses holds up the
    // writes after it.
    __builtin_prefetch(to + 320, 1);
    __builtin_prefetch(end + 72, 1);
    copy_short_text(to, b.data(), n);
    put_ = to + n;
    end_at_ = end + 1;
    rows_ = row;
    const auto w = static_cast<uint32_t>(std::min<size_t>(n, kWidestCap));
    widest_ = w > widest ? w : widest;
    if ((row & 63) == 0) room_ = 0;
    *end = static_cast<uint16_t>(to + n - group);
  }
  void put_null() {
    uint16_t* const end = end_at_;
    const uint64_t row = rows_;
    const auto at = static_cast<uint16_t>(put_ - group_text_);
    set_null_bit(end - kEndsAt - row % 64, row);
    end_at_ = end + 1;
    rows_ = row + 1;
    if (((row + 1) & 63) == 0) room_ = 0;
    *end = at;
  }
  static uint64_t chunk_held(const Chunk& c);
  // The texts' length of a chunk: the cursor's for the last one.
  uint64_t used(const Chunk& c) const {
    return &c == &chunks_.back() ? static_cast<uint64_t>(put_ - c.data.data()) : c.used;
  }
  uint64_t local_end(const Chunk& c, uint64_t row) const;
  // Makes the chunk and the group of the next row; the last chunk. The
  // first group of a column holds the ends of its first few rows at first
  // (most results of a script have a row or two), unless `whole_group`.
  Chunk& open_row(bool whole_group = false);
  // Points the cursor at the next row (room_ 0 when it must take the slow
  // road: a chunk or group still to open, wide ends); `opened` after
  // open_row made the row's group.
  void aim(bool opened = false);
  // Makes room for `n` more bytes of text in the last chunk.
  void grow_texts(Chunk& c, size_t n);
  // Writes the row's end once its text (if any) is at the cursor.
  void close_row(Chunk& c);
  void push_slow(std::string_view bytes);
  void push_null_slow();
  void take(ColumnStore& o) noexcept;

  // The cursor, first: what a cell's write reads and writes.
  char* put_ = nullptr;               // where the next text goes (the last chunk's used end)
  uintptr_t room_ = 0;                // put_ + n < room_: a text of n bytes fits; 0: slow road
  uint16_t* end_at_ = nullptr;        // the next row's end entry
  const char* group_text_ = nullptr;  // the texts' start of the next row's group
  uint64_t rows_ = 0;
  uint32_t widest_ = 0;

  ChunkList chunks_;
  size_t released_chunks_ = 0;  // chunks before this one were given back
  uint64_t closed_held_ = 0;    // chunk_held of every chunk but the last
  // Given-back chunks' buffers kept for the next chunks (bounded above),
  // and their bytes.
  struct Spare {
    Bytes data;
    Ends ends;
  };
  std::vector<Spare> spares_;
  uint64_t spare_bytes_ = 0;
};

namespace detail {

// True when no byte has its top bit set: most cells, told apart from the rest
// with a few word loads and no per-byte loop.
inline bool all_ascii(std::string_view s) {
  constexpr uint64_t kHigh8 = 0x8080808080808080ull;
  const char* p = s.data();
  size_t n = s.size();
  if (n >= 8) {
    uint64_t acc = 0, w;
    for (size_t i = 0; i + 8 <= n; i += 8) {
      std::memcpy(&w, p + i, 8);
      acc |= w;
    }
    std::memcpy(&w, p + n - 8, 8);  // the tail, overlapping
    return ((acc | w) & kHigh8) == 0;
  }
  if (n >= 4) {
    uint32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + n - 4, 4);
    return ((a | b) & 0x80808080u) == 0;
  }
  if (n == 0) return true;
  return ((static_cast<unsigned char>(p[0]) | static_cast<unsigned char>(p[n / 2]) |
           static_cast<unsigned char>(p[n - 1])) &
          0x80u) == 0;
}

}  // namespace detail

// A bare column batch: rows carried without an Outcome (export, dump).
using ColumnBatch = std::vector<ColumnStore, LineAllocator<ColumnStore>>;

// A cell's text: borrowed from the store when its bytes are valid UTF-8, an
// owned repaired copy otherwise.
class CellText {
 public:
  explicit CellText(std::string_view borrowed) : borrowed_(borrowed) {}
  explicit CellText(std::string owned) : owned_(std::move(owned)), is_owned_(true) {}
  std::string_view view() const { return is_owned_ ? std::string_view(owned_) : borrowed_; }
  operator std::string_view() const { return view(); }
  std::string str() const { return std::string(view()); }
  bool borrowed() const { return !is_owned_; }
  bool operator==(std::string_view s) const { return view() == s; }

 private:
  std::string_view borrowed_;
  std::string owned_;
  bool is_owned_ = false;
};

namespace detail {
// The readers' slow roads, for cells that aren't plain ASCII.
CellText non_ascii_cell_text(std::string_view bytes);
CellText non_ascii_cell_text(std::string_view bytes, ColumnKind kind);
}  // namespace detail

// The display text of a cell's bytes for a column of `kind`, borrowed when it
// can be: Binary and Spatial bytes that aren't valid UTF-8 as "0x" and
// upper-case hex digits, other invalid UTF-8 with U+FFFD replacements.
inline CellText cell_display_text(std::string_view bytes, ColumnKind kind) {
  if (detail::all_ascii(bytes)) return CellText(bytes);
  return detail::non_ascii_cell_text(bytes, kind);
}

// None when the column or row doesn't exist or the cell is NULL; otherwise the
// bytes as UTF-8, invalid sequences replaced by U+FFFD.
inline std::optional<CellText> batch_cell_text(const ColumnBatch& batch, uint64_t row,
                                               size_t column) {
  if (column >= batch.size()) return std::nullopt;
  auto c = batch[column].cell(row);
  if (!c) return std::nullopt;
  if (detail::all_ascii(*c)) return CellText(*c);
  return detail::non_ascii_cell_text(*c);
}

// The display text of a stored cell for a column of `kind`: Binary and Spatial
// bytes that aren't valid UTF-8 as "0x" and upper-case hex digits.
inline std::optional<std::string> store_cell_text(const ColumnStore& store, ColumnKind kind,
                                                  uint64_t row) {
  auto c = store.cell(row);
  if (!c) return std::nullopt;
  if (detail::all_ascii(*c)) return std::string(*c);
  return detail::non_ascii_cell_text(*c, kind).str();
}

// Rows handed from a driver to an Outcome: cells pushed in row-major order,
// kept column by column, each column's texts end to end, so that a row costs
// no allocation and the hand-over copies each column's run of texts at once.
class CellBatch {
 public:
  // One column's cells: texts end to end, the end of each, a NULL bit per
  // row (bit r mod 64 of word r div 64).
  struct Column {
    std::string bytes;
    std::vector<uint64_t> ends;
    std::vector<uint64_t> nulls;
  };

  explicit CellBatch(size_t column_count = 0, size_t reserve_rows = 0);
  size_t column_count() const { return column_count_; }
  size_t cell_count() const { return cells_; }
  size_t row_count() const { return column_count_ == 0 ? 0 : cells_ / column_count_; }
  bool empty() const { return cells_ == 0; }
  void push(std::string_view bytes) {
    Column& c = next_column();
    c.bytes.append(bytes);
    c.ends.push_back(c.bytes.size());
  }
  void push_null() {
    Column& c = next_column();
    c.nulls.back() |= uint64_t{1} << (c.ends.size() % 64);
    c.ends.push_back(c.bytes.size());
  }
  void push_optional(const std::optional<std::string_view>& cell) {
    if (cell) {
      push(*cell);
    } else {
      push_null();
    }
  }
  void clear();
  // Cell i (row-major); none for NULL.
  std::optional<std::string_view> cell(size_t i) const;
  // Column c's cells (a batch without columns keeps its cells in column 0).
  const Column& column(size_t c) const { return columns_[c]; }

 private:
  // The column of the next cell, with a NULL word ready for its row.
  Column& next_column() {
    Column& c = columns_[next_];
    if (++next_ == columns_.size()) next_ = 0;
    ++cells_;
    if (c.ends.size() % 64 == 0) c.nulls.push_back(0);
    return c;
  }

  size_t column_count_;
  std::vector<Column> columns_;
  size_t next_ = 0;
  size_t cells_ = 0;
};

// ---------------------------------------------------------------------------
// Outcome.

struct RunState;

namespace detail {
// A run's waker (set_run_waker), shared with the run's outcomes so that the
// first rows of each result set wake it as they are handed over.
struct RunWaker {
  std::mutex lock;
  std::function<void()> wake;        // guarded by lock
  bool woke_for_result_set = false;  // guarded by lock
  // Only the first result set's first rows wake (RunOptions::
  // first_rows_wake_once); woke_for_rows says they did. Guarded by lock.
  bool first_rows_once = false;
  bool woke_for_rows = false;
  // Set once a result set's start (rows_quiet: its rows) will wake no more:
  // the statements after it take no lock for them.
  std::atomic<bool> result_sets_quiet{false};
  std::atomic<bool> rows_quiet{false};
  void call() {
    std::lock_guard hold(lock);
    if (wake) wake();
  }
  void call_for_rows() {
    if (rows_quiet.load(std::memory_order_acquire)) return;
    std::lock_guard hold(lock);
    if (first_rows_once && std::exchange(woke_for_rows, true)) return;
    if (first_rows_once) rows_quiet.store(true, std::memory_order_release);
    if (wake) wake();
  }
};
}  // namespace detail

enum class OutcomeState : uint8_t { Running = 0, Done = 1, Stopped = 2, Failed = 3 };

// The result of one result set of a statement. One writer (the run task),
// any number of readers. The stores and the row count are guarded together
// by one lock, so a reader under the read lock (OutcomeReadLock) sees whole
// rows only; the row count and the held bytes are also published without
// the lock (outcome_row_count, outcome_held_bytes), for readers that need
// no cell. The error and the message have a lock of their own and are read
// through the functions below. The atomics are written before `version`
// moves (release); pollers read `version` with acquire and re-read only when
// it moved.
struct Outcome {
  Outcome(std::string sql, std::vector<ResultColumn> columns,
          Clock::time_point started = Clock::now());
  Outcome(const Outcome&) = delete;
  Outcome& operator=(const Outcome&) = delete;
  ~Outcome();

 private:
  struct CopyKey {
    explicit CopyKey() = default;
  };

 public:
  // copy_finished_outcome's, whose key no one else can make.
  Outcome(CopyKey, const Outcome& o);

  const std::string sql;
  // Fixed from the start but for the origin fields, which set_outcome_origins
  // may fill once, under the store lock, while the outcome runs.
  std::vector<ResultColumn> columns;
  const Clock::time_point started;
  const uint64_t id;

  std::atomic<uint64_t> version{0};
  std::atomic<uint64_t> affected{0};
  std::atomic<uint64_t> first_row_us{0};
  std::atomic<uint64_t> total_us{0};
  std::atomic<uint64_t> last_insert_id{0};
  std::atomic<OutcomeState> state{OutcomeState::Running};
  std::atomic<bool> truncated{false};
  // The columns' origins (org_table, org_schema, org_name, schema,
  // primary_key) come after the rows (set_outcome_origins); until then a
  // reader that looks at them does so under an OutcomeReadLock.
  std::atomic<bool> origins_pending{false};

  // Publishes every change made before it.
  void bump() { version.fetch_add(1, std::memory_order_acq_rel); }
  uint64_t current_version() const { return version.load(std::memory_order_acquire); }
  OutcomeState current_state() const { return state.load(std::memory_order_acquire); }
  bool finished() const { return current_state() != OutcomeState::Running; }

 private:
  friend class OutcomeReadLock;
  friend class RowBatcher;
  friend std::shared_ptr<Outcome> copy_finished_outcome(const Outcome& o);
  friend void result_set_finish(Outcome& o, std::string error);
  friend bool outcome_end(Outcome& o, OutcomeState final_state);
  friend bool outcome_end_at(Outcome& o, OutcomeState final_state, Clock::time_point ended);
  friend void set_outcome_origins(Outcome& o, const std::vector<ResultColumn>& origins);
  friend void append_outcome_rows(Outcome& o, CellBatch& batch);
  friend void push_outcome(RunState& run, std::shared_ptr<Outcome> outcome);
  friend uint64_t outcome_row_count(const Outcome& o);
  friend std::optional<std::string> outcome_error(const Outcome& o);
  friend std::string outcome_message_text(const Outcome& o);
  friend void set_outcome_message(Outcome& o, std::string message);
  friend uint64_t outcome_held_bytes(const Outcome& o);
  friend void release_outcome_rows_before(Outcome& o, uint64_t row);
  friend void set_outcome_stream_window(Outcome& o, uint64_t bytes);
  friend void hold_back_for_stream(Outcome& o);
  friend std::vector<uint32_t> result_rows_matching(const Outcome& o, std::string_view needle,
                                                    const std::vector<uint32_t>* candidates);

  // With the store lock held for writing, after a change of the rows:
  // publishes the row count (release, after the rows are in place) and the
  // held bytes.
  void publish_rows();
  // The first rows of this result set were handed over: wakes the run.
  void wake_for_rows();
  // As it ends: the columns give back the room they will not fill.
  void fit_stores();
  // Its end: the times, the fitted columns, then the state, published.
  void end_as(OutcomeState final_state, Clock::time_point ended = Clock::now());

  mutable std::shared_mutex store_lock_;
  ColumnBatch stores_;  // guarded by store_lock_
  // The writer fitted the stores already (RowBatcher::finish).
  std::atomic<bool> fitted_{false};
  uint64_t rows_ = 0;                    // guarded by store_lock_
  std::atomic<uint64_t> shown_rows_{0};  // rows_, published by publish_rows
  std::atomic<uint64_t> held_{0};        // the stores' held bytes, likewise
  // Set by push_outcome on the thread that then hands the rows over.
  std::shared_ptr<detail::RunWaker> run_waker_;

  // The error and the message share one lock: each is written once or
  // twice a statement and read by a follower now and then. The error is
  // rare and lies out of line.
  mutable std::mutex text_lock_;
  std::unique_ptr<std::string> error_;  // guarded by text_lock_
  std::string message_;                 // guarded by text_lock_

  // A reader streaming the rows once: how far it has let go of them.
  uint64_t released_rows_ = 0;              // guarded by store_lock_
  uint64_t released_bytes_ = 0;             // texts before released_rows_; guarded by store_lock_
  std::atomic<uint64_t> stream_window_{0};  // see set_outcome_stream_window
  // What the producer waits on at the window, made by the first
  // set_outcome_stream_window: most outcomes are never streamed, and a
  // script keeps every one of them.
  struct StreamWait {
    std::mutex mutex;
    std::condition_variable moved;
  };
  StreamWait& stream_wait();
  std::atomic<StreamWait*> stream_wait_{nullptr};
};

using OutcomePtr = std::shared_ptr<Outcome>;

// Reading many cells under one read lock (the grid, exports): holds the
// store lock for reading for its lifetime.
class OutcomeReadLock {
 public:
  explicit OutcomeReadLock(const Outcome& o) : o_(&o), lock_(o.store_lock_) {}
  uint64_t rows() const { return o_->rows_; }
  const ColumnBatch& stores() const { return o_->stores_; }
  const std::vector<ResultColumn>& columns() const { return o_->columns; }
  std::optional<std::string> cell_text(uint64_t row, size_t column) const {
    if (column >= o_->stores_.size() || column >= o_->columns.size() || row >= o_->rows_) {
      return std::nullopt;
    }
    return store_cell_text(o_->stores_[column], o_->columns[column].kind, row);
  }
  // The same text without a copy when the bytes can be shown as they are;
  // valid while the lock is held.
  std::optional<CellText> cell_view(uint64_t row, size_t column) const {
    if (column >= o_->stores_.size() || column >= o_->columns.size() || row >= o_->rows_) {
      return std::nullopt;
    }
    auto c = o_->stores_[column].cell(row);
    if (!c) return std::nullopt;
    return cell_display_text(*c, o_->columns[column].kind);
  }

 private:
  const Outcome* o_;
  std::shared_lock<std::shared_mutex> lock_;
};

// `started` is when the server was given the statement: its time counts
// from there, not from the first answer, so that the server's own work is in
// it. A later result set of the same statement starts where the one before
// it ended.
OutcomePtr new_outcome_with_columns(std::string sql, std::vector<ResultColumn> columns,
                                    Clock::time_point started = Clock::now());
// Finished at once, without columns: Failed with the error, else Done.
OutcomePtr new_finished_outcome(std::string sql, std::optional<std::string> error,
                                Clock::time_point started = Clock::now());
// A finished outcome's copy, made on the caller's thread: the same id, text,
// columns, times, state, texts and rows, its columns' buffers as large as
// their contents. None while it runs, or once a reader let go of some of its
// rows.
OutcomePtr copy_finished_outcome(const Outcome& o);
// Stores the error (replacing an earlier one), sets the times and Failed.
void result_set_finish(Outcome& o, std::string error);
// Ends a still Running outcome in `final_state` (Done or Stopped): sets
// first_row_us when unset and total_us, then the state, then bumps the
// version. Does nothing (and returns false) when it already ended. Write
// `affected`, `last_insert_id` and the message before calling it.
bool outcome_end(Outcome& o, OutcomeState final_state);
// The same with the times taken at `ended`: for a result set whose rows
// ended before its columns' origins were known.
bool outcome_end_at(Outcome& o, OutcomeState final_state, Clock::time_point ended);
// Gives a running outcome its columns' origins, the fields that
// origins_pending names, taken from `origins` column by column, under the
// store lock; clears origins_pending and bumps the version.
void set_outcome_origins(Outcome& o, const std::vector<ResultColumn>& origins);
// Ends a still Running outcome as Stopped with the message "Stopped".
bool outcome_stop(Outcome& o);
// Appends the batch's whole rows (trailing cells that form no whole row are
// dropped) and leaves the batch empty. An empty batch changes nothing.
void append_outcome_rows(Outcome& o, CellBatch& batch);

inline std::optional<std::string> outcome_cell_text(const Outcome& o, uint64_t row, size_t column) {
  return OutcomeReadLock(o).cell_text(row, column);
}
// The rows handed over so far, read without the store lock.
uint64_t outcome_row_count(const Outcome& o);
std::optional<std::string> outcome_error(const Outcome& o);
std::string outcome_message_text(const Outcome& o);
void set_outcome_message(Outcome& o, std::string message);
// Memory the result holds: the reserved bytes of every column's buffers, as
// of the last hand-over of rows (read without the store lock).
uint64_t outcome_held_bytes(const Outcome& o);
// Lets go of the cell texts of rows before `row` (whole chunks only), for a
// reader that read them once and needs them no more; nobody may read those
// rows afterwards.
void release_outcome_rows_before(Outcome& o, uint64_t row);
// For a reader that streams the result once and lets go of the rows behind
// it (release_outcome_rows_before): the driver holds back once the rows not
// let go of hold more than about `bytes` (texts and two bytes a cell) and
// more than a few batches, so that a writer slower than the network keeps
// the memory flat. 0 lifts the bound, and the reader must lift it whenever it
// stops following the rows (done, stopped or failed).
void set_outcome_stream_window(Outcome& o, uint64_t bytes);
// Called by the producer between rows (no store lock held): waits while the
// bound above is passed, waking the run's follower once as the wait begins.
void hold_back_for_stream(Outcome& o);
// Rows with a non-NULL cell that contains the needle (lower-cased in full
// Unicode; cells compared with A-Z folded), in candidate order.
std::vector<uint32_t> result_rows_matching(const Outcome& o, std::string_view needle,
                                           const std::vector<uint32_t>* candidates = nullptr);

// The driver side of a statement run: stores the rows of one result set
// straight into the Outcome's columns, each cell copied once, and shows them
// to readers (the row count and a version bump) in batches of 2048 rows or
// every 40 ms; the first batch goes over as soon as the driver has no further
// row in hand. A row is written under the store's lock, taken at its first
// cell and let go at its end, so a reader never waits for the network. The
// clock is read every 64 rows, and at the first row after the driver had to
// wait for the server (waited()): rows that pour in don't pay for it, and a
// row that comes late is handed over with no delay.
class RowBatcher {
 public:
  static constexpr size_t kFlushRows = 2048;
  static constexpr std::chrono::milliseconds kFlushInterval{40};
  static constexpr uint64_t kClockRows = 64;
  static constexpr unsigned kLockRows = 64;

  explicit RowBatcher(OutcomePtr outcome);
  ~RowBatcher();  // hands over what is left
  RowBatcher(const RowBatcher&) = delete;
  RowBatcher& operator=(const RowBatcher&) = delete;

  void cell(std::string_view bytes) {
    if (ColumnStore* s = next_store()) s->push(bytes);
  }
  void null_cell() {
    if (ColumnStore* s = next_store()) s->push_null();
  }
  // `n` cells at once, as a client library hands a row over: texts with
  // their lengths, a null pointer for NULL. The same as cell() or
  // null_cell() for each, without looking up the column for every cell.
  void cells(const char* const* values, const unsigned long* lengths, size_t n);
  void optional_cell(const std::optional<std::string_view>& c) {
    if (c) {
      cell(*c);
    } else {
      null_cell();
    }
  }
  // The driver waits (or waited) for the server before the next row; readers
  // get the lock meanwhile.
  void waited() {
    waited_ = true;
    pause();
  }
  // Lets go of the store lock between rows, before anything that may take a
  // while (a wait, a call to the server). Rows come back to it by themselves.
  void pause();
  // After a row's cells: counts it and flushes when the batch is due.
  // Returns true when it flushed.
  bool end_row() {
    if (in_row_) close_row(true);
    ++rows_;
    ++pending_;
    if (pending_ < kFlushRows && !waited_ && pending_ % kClockRows != 0) return false;
    return flush_if_due();
  }
  void flush();
  // After the result set's last row: the columns give back the room they
  // will not fill (as the outcome's end would) under the hold of the last
  // rows, then what is left goes over (flush).
  void finish();
  // True until rows were handed over.
  bool first_pending() const { return !handed_over_; }
  // The driver is about to wait for more rows: the first rows go over now,
  // so that they show without waiting for a whole batch.
  void idle() {
    pause();
    if (!handed_over_ && stored_ > shown_) flush();
  }
  uint64_t rows_counted() const { return rows_; }
  const OutcomePtr& outcome() const { return outcome_; }

 private:
  bool flush_if_due();
  ColumnStore* next_store() {
    if (columns_ == 0) return nullptr;
    if (!in_row_) open_row();
    if (next_ == columns_) return nullptr;  // more cells than columns
    return &outcome_->stores_[next_++];
  }
  // A row's start and end, inline: the lock is taken once for a run of
  // rows, and a row that is short of cells is rare.
  void open_row() {
    if (!locked_) lock_store();
    in_row_ = true;
    next_ = 0;
  }
  void lock_store();
  // Fills a short row with NULLs, counts it when `whole` and lets go of the
  // lock after a run of rows.
  void close_row(bool whole) {
    if (next_ < columns_) fill_row();
    if (whole) ++stored_;
    in_row_ = false;
    if (++locked_rows_ >= kLockRows) pause();
  }
  void fill_row();

  OutcomePtr outcome_;
  size_t columns_ = 0;
  size_t next_ = 0;  // the column of the next cell
  bool in_row_ = false;
  Clock::time_point timer_;
  uint64_t rows_ = 0;
  uint64_t stored_ = 0;   // whole rows in the stores
  uint64_t shown_ = 0;    // of those, the rows readers see
  uint64_t pending_ = 0;  // rows since the last hand-over
  bool waited_ = false;
  bool handed_over_ = false;
  bool locked_ = false;       // the store lock is held, between rows too
  unsigned locked_rows_ = 0;  // rows written under this hold
};

// ---------------------------------------------------------------------------
// RunState.

// Woken once, for good: every later wait returns at once. Waiters that poll a
// socket wait on fd() (readable once notified) beside their socket.
class StopNotifier {
 public:
  StopNotifier() = default;
  ~StopNotifier();
  StopNotifier(const StopNotifier&) = delete;
  StopNotifier& operator=(const StopNotifier&) = delete;

  void notify_all();
  bool notified() const;
  // True when notified within the timeout.
  bool wait_for(std::chrono::milliseconds timeout) const;
  // A descriptor that becomes readable when notified (and stays so); -1 when
  // the system refused one.
  int fd() const;

 private:
  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  bool notified_ = false;
  mutable std::atomic<int> fd_{-1};  // written under m_, once
};

struct RunState {
  RunState();
  RunState(const RunState&) = delete;
  RunState& operator=(const RunState&) = delete;

  const Clock::time_point started;
  const uint64_t id;

  StopNotifier stop_notifier;

  std::atomic<uint64_t> version{0};
  std::atomic<uint64_t> elapsed_us{0};
  std::atomic<bool> done{false};
  std::atomic<bool> stop{false};

  // Orders the end of the run against a stop, so a stop never lands after done.
  std::mutex end_mutex;

  void bump() { version.fetch_add(1, std::memory_order_acq_rel); }
  uint64_t current_version() const { return version.load(std::memory_order_acquire); }
  bool is_done() const { return done.load(std::memory_order_acquire); }
  bool stop_requested() const { return stop.load(std::memory_order_acquire); }

 private:
  friend void push_outcome(RunState& run, std::shared_ptr<Outcome> outcome);
  friend std::vector<std::shared_ptr<Outcome>> outcomes_snapshot(const RunState& run);
  friend size_t outcome_count(const RunState& run);
  friend std::shared_ptr<Outcome> last_outcome(const RunState& run);
  friend std::vector<std::shared_ptr<Outcome>> outcomes_since(const RunState& run, size_t first);
  friend std::vector<std::shared_ptr<Outcome>> take_outcomes_since(RunState& run, size_t first);
  friend void give_back_outcomes(RunState& run, std::vector<std::shared_ptr<Outcome>>& done);
  friend void set_run_waker(RunState& run, std::function<void()> waker, bool first_rows_once);
  friend void finish_run(RunState& run);
  friend std::optional<std::string> first_outcome_error(const RunState& run);
  friend std::optional<std::string> run_note(const RunState& run);
  friend void set_run_note(RunState& run, std::optional<std::string> note);

  mutable std::shared_mutex outcomes_lock_;
  // The outcomes from let_go_ on; guarded by outcomes_lock_.
  std::vector<std::shared_ptr<Outcome>> outcomes_;
  // How many outcomes at the front were handed over by take_outcomes_since
  // and are no longer held; guarded by outcomes_lock_.
  size_t let_go_ = 0;
  // Outcomes a follower is done with (give_back_outcomes), from
  // given_back_next_ on, for the run's thread to let go of; and whether the
  // run let go of the last of them. Guarded by outcomes_lock_.
  std::vector<std::shared_ptr<Outcome>> given_back_;
  size_t given_back_next_ = 0;
  bool drained_ = false;

  mutable std::shared_mutex note_lock_;
  std::optional<std::string> note_;  // guarded by note_lock_

  const std::shared_ptr<detail::RunWaker> waker_ = std::make_shared<detail::RunWaker>();
};

using RunStatePtr = std::shared_ptr<RunState>;

// The options of one run, fixed by the view that starts it. A driver
// statement run stops reading a statement's rows at `row_cap`; the session's
// run task writes its `row_cap` into plain SELECTs instead and hands the
// drivers `fetch_limit` as their cap (core/session.h).
// A statement's rows read with COPY ... TO STDOUT rather than as a result:
// the server writes its lines at less cost than the rows take to read.
struct CopyRows {
  // Told the columns before any row; false reads the rows the usual way.
  std::function<bool(const std::vector<ResultColumn>&)> accept;
  // One row, a line of COPY's text format: fields split by tabs, special
  // bytes as backslash escapes, \N for NULL, a line feed at the end. False
  // stops the statement.
  std::function<bool(std::string_view)> row;
};

struct RunOptions {
  std::optional<uint64_t> row_cap;      // none: no cap
  std::optional<uint64_t> fetch_limit;  // none: every row is read
  bool confirmed = false;               // risky statements were confirmed already
  bool stop_on_error = false;           // the run ends at the first failed or refused statement
  // The waker hears of the first rows of the run's first result set with
  // rows only, not of each later one's: for a follower that finds later
  // result sets by its own looks, which a script of many short statements
  // would otherwise wake once per statement. The stream window's wait and
  // the end still wake it.
  bool first_rows_wake_once = false;
  // Called by a driver's statement run at most once, after the statement
  // went to the server and before its answer is waited for: what the caller
  // would otherwise do between two round trips (the statement before's
  // history line) is done while the server works. Set by the editor's run.
  std::function<void()> meanwhile;
  // Each result's column origins (Outcome::origins_pending) before its first
  // row, where the driver would give them after its rows: for a follower
  // that needs them to begin, such as an export that writes the source
  // table's name and key into its first lines.
  bool origins_first = false;
  // PostgreSQL, a statement that reads: its rows as the server's COPY spells
  // them, handed to `copy_rows` instead of stored, when every column's COPY
  // text is the text its cells would hold (see CopyRows).
  std::shared_ptr<const CopyRows> copy_rows;
};

RunStatePtr new_run_state();
void push_outcome(RunState& run, OutcomePtr outcome);
// A copy of the whole list; followers of a running run take outcomes_since.
std::vector<OutcomePtr> outcomes_snapshot(const RunState& run);
size_t outcome_count(const RunState& run);
// The latest outcome; null before the first.
OutcomePtr last_outcome(const RunState& run);
// The outcomes from index `first` on: what a follower that holds the first
// `first` of them is missing, without copying those.
std::vector<OutcomePtr> outcomes_since(const RunState& run, size_t first);
// The same for a follower that takes each outcome once and keeps what it
// needs of it itself: the run lets go of the outcomes handed over (all but
// its latest, which the statement run may still continue), so a long script
// holds no finished outcome. Afterwards outcomes_snapshot and
// first_outcome_error see only those still held.
std::vector<OutcomePtr> take_outcomes_since(RunState& run, size_t first);
// Hands outcomes taken with take_outcomes_since back to the run once the
// follower is done with them (`done` is left empty). The run's thread lets
// go of one or two of them at each outcome it adds, and of the rest at its
// end: their memory goes back to the thread that took it, as much as the
// next statement takes, so that its allocator has it at hand instead of
// in a list shared with the follower's thread. After the run's end they
// are let go of here.
void give_back_outcomes(RunState& run, std::vector<OutcomePtr>& done);
// Called on the run's thread when its first result set comes, when the
// first rows of each result set are handed over, when one waits at its
// stream window and when it ends, so that a follower need not wait for its
// next look. Set before the run starts; the call must not block. With
// `first_rows_once`, only the first result set with rows wakes for them
// (RunOptions::first_rows_wake_once).
void set_run_waker(RunState& run, std::function<void()> waker, bool first_rows_once = false);
std::optional<std::string> first_outcome_error(const RunState& run);
std::optional<std::string> run_note(const RunState& run);
void set_run_note(RunState& run, std::optional<std::string> note);
// The end of every run task: elapsed_us, then done, then the version.
void finish_run(RunState& run);
// Sets stop and wakes the notifier when the run isn't done; true when it did.
bool request_run_stop(RunState& run);

// ---------------------------------------------------------------------------
// Catalog result rows.

struct TextRows {
  std::vector<std::string> columns;
  std::vector<std::vector<std::optional<std::string>>> rows;
};

// The text read as a 64-bit float in the standard decimal syntax (sign,
// digits, fraction, exponent, or inf/infinity/nan in any case), truncated
// toward zero and clamped to the unsigned range; 0 when it doesn't parse, is
// negative or NaN. No trimming.
uint64_t u64_from_cell_text(std::string_view text);
// The same after trimming Unicode white space from both ends.
uint64_t u64_from_trimmed_cell_text(std::string_view text);
// The text as a 64-bit float in that syntax; none when it doesn't parse.
std::optional<double> parse_standard_f64(std::string_view text);

uint64_t text_rows_cell_u64(const TextRows& t, size_t row, size_t column);
std::string text_rows_cell_string(const TextRows& t, size_t row, size_t column);
// The cell of the first column whose name equals `name` ignoring ASCII case.
std::optional<std::string_view> text_rows_cell_by_name(const TextRows& t, size_t row,
                                                       std::string_view name);

// ---------------------------------------------------------------------------
// Text helpers shared by the readers.

// Invalid sequences replaced by U+FFFD, one per maximal invalid subpart.
std::string utf8_lossy(std::string_view bytes);
// Full Unicode lower-casing (ICU, root locale); invalid bytes repaired first.
std::string unicode_lower(std::string_view text);

}  // namespace quarn::core
