// The JSON forms of stored documents and line logs.
//
// Stored documents need exact written forms (declared key order, two-space
// layout, shortest float digits, no final line feed) and a strict reader
// (no BOM, no trailing commas, repeated record keys refused, 64-bit integers
// exact, a nesting limit of 127 for built values). General-purpose libraries
// give neither, so the writer and the pull reader live here, together with a
// small record framework: a record lists its fields once and gets both its
// written form and its reader from that list.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/expected.h"

namespace quarn::core::json {

// One read error for a whole document: the message and where reading stopped
// (1-based line and column; 0 when the error has no position).
struct Error {
  std::string message;
  size_t line = 0;
  size_t column = 0;
  // "message at line L column C", or the message alone without a position.
  std::string text() const;
};

// Of two read errors of the same text, the one that stopped further into it
// (the first on a tie).
const Error& further_of(const Error& a, const Error& b);

// The text without a leading UTF-8 byte-order mark. Stored documents never
// have one; a file from another program may.
std::string_view without_utf8_bom(std::string_view text);

class ReadError : public std::runtime_error {
 public:
  explicit ReadError(Error e) : std::runtime_error(e.text()), error(std::move(e)) {}
  Error error;
};

// The generic value of a parsed text.
struct Value {
  enum class Kind { Null, Bool, UInt, Int, Float, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  uint64_t uint = 0;   // Kind::UInt
  int64_t sint = 0;    // Kind::Int (negative integers)
  double number = 0;   // Kind::Float
  std::string string;  // Kind::String
  std::vector<Value> items;
  // Object members in written order; a repeated key keeps its later value.
  std::vector<std::pair<std::string, Value>> members;

  bool is_null() const { return kind == Kind::Null; }
  bool is_number() const { return kind == Kind::UInt || kind == Kind::Int || kind == Kind::Float; }
  double as_double() const;
  const Value* find(std::string_view key) const;
};

// A pull reader over one in-memory text. Every failure throws ReadError with
// the position of the token that broke the rule; the record readers below
// catch it at the document boundary.
class Reader {
 public:
  // check_utf8: reading bytes of a file, whose strings must be valid UTF-8.
  explicit Reader(std::string_view text, bool check_utf8 = true);

  enum class Next { End, Null, Bool, Number, String, Array, Object, Invalid };
  Next next();  // the kind of the next token, after white space

  [[noreturn]] void fail(std::string message) const;  // at the current position
  [[noreturn]] void fail_at(size_t offset, std::string message) const;
  // Fails with "invalid type: <what comes next>, expected <expected>".
  [[noreturn]] void invalid_type(std::string_view expected);
  // Only white space may follow; else "trailing characters".
  void expect_end();

  bool next_is_null() { return next() == Next::Null; }
  void read_null();
  bool read_bool();
  std::string read_string();
  // Integers without sign, fraction or exponent; `expected` names the width
  // in messages ("u16").
  uint64_t read_unsigned(uint64_t max, std::string_view expected);
  int64_t read_signed(int64_t min, int64_t max, std::string_view expected);
  double read_f64();
  float read_f32();
  char32_t read_char();

  // Containers. begin_* consume the opening bracket (counting one nesting
  // level); next_key / next_element return false after consuming the closing
  // one.
  void begin_object(std::string_view expected);
  bool next_key(std::string& key);
  void begin_array(std::string_view expected);
  bool next_element();
  // After begin_array: how many elements the array's text holds, counted
  // without reading them (a hint for the room to make; text that is not
  // well formed may give any count up to its length).
  size_t elements_ahead() const;

  void skip_value();   // any well-formed value, at any depth
  Value read_value();  // a generic value, within the nesting limit

  size_t offset() const { return pos_; }
  // Rewinds to an offset taken with offset(), restoring the nesting depth.
  void seek(size_t offset, int depth);
  int depth() const { return depth_; }

  static constexpr int kMaxDepth = 127;

 private:
  struct Frame {
    bool object;
    bool first;
  };
  void skip_ws();
  void enter();
  // Past the separator before the open container's next member; false after
  // consuming its `close`. `what` names the container in the messages.
  bool next_member(char close, std::string_view what);
  std::string parse_string_token();
  std::string_view number_token();
  // An integer token (no fraction or exponent) and where it starts.
  std::string_view integer_token(std::string_view expected, size_t& at);
  template <class F>
  F read_float(std::string_view expected);
  std::string describe_next();

  std::string_view text_;
  bool check_utf8_;
  size_t pos_ = 0;
  int depth_ = 0;
  std::vector<Frame> frames_;
};

// The writer of both layouts: pretty documents (two-space indent, no final
// line feed) and compact lines.
class Writer {
 public:
  explicit Writer(bool pretty = true) : pretty_(pretty) {}
  // Writes into `buffer`, emptied first: its room is kept, so a caller that
  // writes a large document again and again can hand back the last one.
  Writer(bool pretty, std::string buffer) : pretty_(pretty), out_(std::move(buffer)) {
    out_.clear();
  }

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view k);

  void null();
  void boolean(bool b);
  void unsigned_int(uint64_t v);
  void signed_int(int64_t v);
  void f64(double v);
  void f32(float v);
  void string(std::string_view s);

  // Hands the text written so far to `sink` whenever it holds `piece`
  // bytes (between values), so that a large document is never whole in
  // memory; what remains is left for take(). False from `sink` sticks.
  void drain_into(std::function<bool(std::string_view)> sink, size_t piece) {
    sink_ = std::move(sink);
    piece_ = piece;
  }
  bool drained() const { return drained_; }

  const std::string& str() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();
  void newline_indent(size_t level);
  struct Frame {
    bool object;
    size_t count;
  };
  bool pretty_;
  bool after_key_ = false;
  std::vector<Frame> stack_;
  std::string out_;
  std::function<bool(std::string_view)> sink_;
  size_t piece_ = 0;
  bool drained_ = true;
};

// Number and string forms, shared with writers of other texts.
std::string format_f64(double v);  // "0.1", "240.0", "1e-6"; non-finite: "null"
// The same written at `out` (room for kFloatTextRoom bytes); returns its end.
inline constexpr size_t kFloatTextRoom = 400;
char* format_f64_to(char* out, double v);
std::string format_f32(float v);
void append_escaped(std::string& out, std::string_view s);  // with the quotes
// append_escaped for a text that may be large (an editor's whole buffer):
// `out` is handed to `flush` and emptied whenever it holds `piece` bytes, so
// that the escaped text never stands whole in memory; false once `flush`
// returned false. The bytes given are those append_escaped appends.
bool append_escaped_in_pieces(std::string& out, std::string_view s, size_t piece,
                              const std::function<bool(std::string_view)>& flush);
// Whether the text has a byte that append_escaped must look at: a control
// byte, a quote, a backslash or a byte of 0x80 or more. When it has none,
// append_escaped writes the text as it is, in quotes.
bool needs_escape(std::string_view s);
// Whether any of the texts does: a line's several short texts are read
// together, at the cost of about one.
bool any_needs_escape(const std::string_view* texts, size_t count);
bool valid_utf8(std::string_view s);
// Where the text stops being UTF-8 (the first byte of the sequence that can't
// be decoded: a stray or missing continuation byte, an overlong form, a
// surrogate or a code point past U+10FFFF); none when all of it is.
std::optional<size_t> first_invalid_utf8(std::string_view s);
void append_utf8(std::string& out, char32_t cp);  // one code point as UTF-8

// ---------------------------------------------------------------------------
// Date and time texts.

// A point in time; written as local date and time with the local offset.
struct OffsetDateTime {
  std::chrono::sys_time<std::chrono::nanoseconds> instant{};
  bool operator==(const OffsetDateTime&) const = default;
  static OffsetDateTime now();
};
// A calendar date and wall-clock time without offset.
struct LocalDateTime {
  std::chrono::local_time<std::chrono::nanoseconds> time{};
  bool operator==(const LocalDateTime&) const = default;
  auto operator<=>(const LocalDateTime&) const = default;
  static LocalDateTime now();  // current local date and time
};
// A time of day, from midnight.
struct TimeOfDay {
  std::chrono::nanoseconds since_midnight{};
  bool operator==(const TimeOfDay&) const = default;
};

std::string format_offset_date_time(const OffsetDateTime& t);
std::string format_local_date_time(const LocalDateTime& t);
std::string format_time_of_day(const TimeOfDay& t);
std::optional<OffsetDateTime> parse_offset_date_time(std::string_view s);
std::optional<LocalDateTime> parse_local_date_time(std::string_view s);
std::optional<TimeOfDay> parse_time_of_day(std::string_view s);
// The fraction of a second as ".ddd", ".dddddd" or ".ddddddddd", the fewest
// digits that show it exactly; empty for zero.
std::string format_fraction(uint32_t nanos);
// The UTC offset of the local zone at an instant, in seconds east of UTC.
long local_utc_offset(std::chrono::sys_seconds at);

// ---------------------------------------------------------------------------
// Enumerations: an enum type E declares
//   const EnumInfo& enum_info(E*);
// found by argument-dependent lookup, with the spellings in declared order
// (the enumerators must be 0, 1, 2 ...).
struct EnumInfo {
  std::string_view name;  // "enum Driver"
  std::vector<std::string_view> spellings;
};

// Records: a record type R declares
//   const RecordDesc<R>& record_desc(R*);
// with its fields in declared order.
template <class R>
struct Field {
  std::string_view key;
  std::function<void(Reader&, R&)> read;
  std::function<void(Writer&, const R&)> write;
  bool has_default = true;  // an absent key keeps the fresh record's value
  // Gives an absent key its value when the fresh record leaves it to be made
  // only when needed (a new id, say).
  std::function<void(R&)> absent = {};
};

template <class R>
struct RecordDesc {
  std::string_view name;  // "struct ConnectionConfig"
  std::vector<Field<R>> fields;
  // The fresh record whose values absent keys take.
  std::function<R()> make = [] { return R{}; };
  // The spelling of this record as a variant of a tagged record ("daily").
  std::string_view tag = {};
};

template <class T, class Enable = void>
struct Codec;

template <class T>
concept HasRecordDesc = requires(T* p) {
  record_desc(p);
};
template <class T>
concept HasEnumInfo = std::is_enum_v<T> && requires(T* p) {
  enum_info(p);
};

void read_enum_index(Reader& r, const EnumInfo& info, size_t& index);

// "invalid length 3, expected struct X with 2 elements" (or "1 element").
std::string length_message(size_t found, std::string_view name, size_t fields);

template <>
struct Codec<std::string> {
  static void write(Writer& w, const std::string& v) { w.string(v); }
  static void read(Reader& r, std::string& v) { v = r.read_string(); }
};
template <>
struct Codec<bool> {
  static void write(Writer& w, bool v) { w.boolean(v); }
  static void read(Reader& r, bool& v) { v = r.read_bool(); }
};
template <class T>
struct Codec<T, std::enable_if_t<std::is_integral_v<T> && std::is_unsigned_v<T> &&
                                 !std::is_same_v<T, bool> && !std::is_same_v<T, char32_t>>> {
  static void write(Writer& w, T v) { w.unsigned_int(v); }
  static void read(Reader& r, T& v) {
    static constexpr std::string_view names[] = {"u8", "u16", "u32", "u64"};
    constexpr size_t i = sizeof(T) == 1 ? 0 : sizeof(T) == 2 ? 1 : sizeof(T) == 4 ? 2 : 3;
    v = static_cast<T>(
        r.read_unsigned(static_cast<uint64_t>(std::numeric_limits<T>::max()), names[i]));
  }
};
template <class T>
struct Codec<T, std::enable_if_t<std::is_integral_v<T> && std::is_signed_v<T>>> {
  static void write(Writer& w, T v) { w.signed_int(v); }
  static void read(Reader& r, T& v) {
    constexpr std::string_view name = sizeof(T) == 4 ? "i32" : sizeof(T) == 8 ? "i64" : "integer";
    v = static_cast<T>(
        r.read_signed(std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), name));
  }
};
template <>
struct Codec<double> {
  static void write(Writer& w, double v) { w.f64(v); }
  static void read(Reader& r, double& v) { v = r.read_f64(); }
};
template <>
struct Codec<float> {
  static void write(Writer& w, float v) { w.f32(v); }
  static void read(Reader& r, float& v) { v = r.read_f32(); }
};
template <>
struct Codec<char32_t> {
  static void write(Writer& w, char32_t v);
  static void read(Reader& r, char32_t& v) { v = r.read_char(); }
};
template <>
struct Codec<OffsetDateTime> {
  static void write(Writer& w, const OffsetDateTime& v) { w.string(format_offset_date_time(v)); }
  static void read(Reader& r, OffsetDateTime& v);
};
template <>
struct Codec<LocalDateTime> {
  static void write(Writer& w, const LocalDateTime& v) { w.string(format_local_date_time(v)); }
  static void read(Reader& r, LocalDateTime& v);
};
template <>
struct Codec<TimeOfDay> {
  static void write(Writer& w, const TimeOfDay& v) { w.string(format_time_of_day(v)); }
  static void read(Reader& r, TimeOfDay& v);
};
template <class T>
struct Codec<std::optional<T>> {
  static void write(Writer& w, const std::optional<T>& v) {
    if (v) {
      Codec<T>::write(w, *v);
    } else {
      w.null();
    }
  }
  static void read(Reader& r, std::optional<T>& v) {
    if (r.next_is_null()) {
      r.read_null();
      v.reset();
    } else {
      T t{};
      Codec<T>::read(r, t);
      v = std::move(t);
    }
  }
};
template <class T>
struct Codec<std::vector<T>> {
  static void write(Writer& w, const std::vector<T>& v) {
    w.begin_array();
    for (const auto& e : v) Codec<T>::write(w, e);
    w.end_array();
  }
  static void read(Reader& r, std::vector<T>& v) {
    v.clear();
    r.begin_array("a sequence");
    // Large elements (records) are given their room at once: grown by
    // doubling, a long list moves every element again and again, and each
    // step takes memory freshly from the system.
    if constexpr (sizeof(T) >= 128) v.reserve(r.elements_ahead());
    while (r.next_element()) {
      T t{};
      Codec<T>::read(r, t);
      v.push_back(std::move(t));
    }
  }
};
// Maps are written in byte order of their keys; a repeated key keeps the
// later value. Keys read back in that order each go straight to the end of
// the map, so a stored map of many keys reads in linear time.
template <class T>
struct Codec<std::map<std::string, T>> {
  static void write(Writer& w, const std::map<std::string, T>& m) {
    w.begin_object();
    for (const auto& [k, v] : m) {
      w.key(k);
      Codec<T>::write(w, v);
    }
    w.end_object();
  }
  static void read(Reader& r, std::map<std::string, T>& m) {
    m.clear();
    r.begin_object("a map");
    std::string k;
    while (r.next_key(k)) {
      T t{};
      Codec<T>::read(r, t);
      m.insert_or_assign(m.end(), std::move(k), std::move(t));
    }
  }
};
template <class T, size_t N>
struct Codec<std::array<T, N>> {
  static void write(Writer& w, const std::array<T, N>& a) {
    w.begin_array();
    for (const auto& e : a) Codec<T>::write(w, e);
    w.end_array();
  }
  static void read(Reader& r, std::array<T, N>& a) {
    size_t start = r.offset();
    r.begin_array("an array of fixed length");
    size_t n = 0;
    while (r.next_element()) {
      if (n == N)
        r.fail_at(start, "invalid length, expected an array of length " + std::to_string(N));
      Codec<T>::read(r, a[n++]);
    }
    if (n != N) {
      r.fail("invalid length " + std::to_string(n) + ", expected an array of length " +
             std::to_string(N));
    }
  }
};
template <class E>
struct Codec<E, std::enable_if_t<HasEnumInfo<E>>> {
  static void write(Writer& w, E v) {
    w.string(enum_info(static_cast<E*>(nullptr)).spellings.at(static_cast<size_t>(v)));
  }
  static void read(Reader& r, E& v) {
    size_t i = 0;
    read_enum_index(r, enum_info(static_cast<E*>(nullptr)), i);
    v = static_cast<E>(i);
  }
};

template <class R>
void write_record(Writer& w, const R& rec, const RecordDesc<R>& desc) {
  w.begin_object();
  for (const auto& f : desc.fields) {
    w.key(f.key);
    f.write(w, rec);
  }
  w.end_object();
}

// Reads the fields of an object or array into `rec`, which already holds the
// values that absent keys take. `skip_key` names a key that belongs to the
// enclosing tagged record ("kind").
template <class R>
void read_record_into(Reader& r, R& rec, const RecordDesc<R>& desc,
                      std::string_view skip_key = {}) {
  auto n = r.next();
  if (n == Reader::Next::Array) {
    r.begin_array(desc.name);
    size_t i = 0;
    while (r.next_element()) {
      if (i >= desc.fields.size()) r.fail(length_message(i + 1, desc.name, desc.fields.size()));
      desc.fields[i].read(r, rec);
      ++i;
    }
    for (; i < desc.fields.size(); ++i) {
      if (!desc.fields[i].has_default) r.fail(length_message(i, desc.name, desc.fields.size()));
      if (desc.fields[i].absent) desc.fields[i].absent(rec);
    }
    return;
  }
  if (n != Reader::Next::Object) r.invalid_type(desc.name);
  r.begin_object(desc.name);
  std::vector<bool> seen(desc.fields.size(), false);
  bool seen_skip = false;
  std::string key;
  while (r.next_key(key)) {
    size_t i = 0;
    while (i < desc.fields.size() && desc.fields[i].key != key) ++i;
    if (i == desc.fields.size()) {
      if (!skip_key.empty() && key == skip_key) {
        if (seen_skip) r.fail("duplicate field `" + key + "`");
        seen_skip = true;
      }
      r.skip_value();
      continue;
    }
    if (seen[i]) r.fail("duplicate field `" + key + "`");
    seen[i] = true;
    desc.fields[i].read(r, rec);
  }
  for (size_t i = 0; i < desc.fields.size(); ++i) {
    if (!seen[i] && !desc.fields[i].has_default) {
      r.fail("missing field `" + std::string(desc.fields[i].key) + "`");
    }
    if (!seen[i] && desc.fields[i].absent) desc.fields[i].absent(rec);
  }
}

template <class R>
struct Codec<R, std::enable_if_t<HasRecordDesc<R>>> {
  static void write(Writer& w, const R& v) {
    write_record(w, v, record_desc(static_cast<R*>(nullptr)));
  }
  static void read(Reader& r, R& v) {
    const auto& desc = record_desc(static_cast<R*>(nullptr));
    v = desc.make();
    read_record_into(r, v, desc);
  }
};

// A field of a record, read and written by the codec of its type.
template <class R, class T>
Field<R> field(std::string_view key, T R::*member, bool has_default = true) {
  return Field<R>{key, [member](Reader& r, R& rec) { Codec<T>::read(r, rec.*member); },
                  [member](Writer& w, const R& rec) { Codec<T>::write(w, rec.*member); },
                  has_default};
}

// Tagged records: std::variant<Ts...> where every Ts has a record_desc with
// its `tag`. Written as an object whose first key is "kind".
template <class... Ts>
void write_tagged(Writer& w, const std::variant<Ts...>& v) {
  std::visit(
      [&w](const auto& alt) {
        using A = std::decay_t<decltype(alt)>;
        const auto& desc = record_desc(static_cast<A*>(nullptr));
        w.begin_object();
        w.key("kind");
        w.string(desc.tag);
        for (const auto& f : desc.fields) {
          w.key(f.key);
          f.write(w, alt);
        }
        w.end_object();
      },
      v);
}

namespace detail {
template <class V, size_t I = 0>
bool read_variant_by_tag(Reader& r, V& out, std::string_view tag, bool array_form) {
  if constexpr (I < std::variant_size_v<V>) {
    using A = std::variant_alternative_t<I, V>;
    const auto& desc = record_desc(static_cast<A*>(nullptr));
    if (desc.tag != tag) return read_variant_by_tag<V, I + 1>(r, out, tag, array_form);
    A alt = desc.make();
    if (array_form) {
      // The fields follow the spelling; lengths count the fields alone.
      size_t i = 0;
      while (r.next_element()) {
        if (i >= desc.fields.size()) r.fail(length_message(i + 1, desc.name, desc.fields.size()));
        desc.fields[i++].read(r, alt);
      }
      for (; i < desc.fields.size(); ++i) {
        if (!desc.fields[i].has_default) r.fail(length_message(i, desc.name, desc.fields.size()));
      }
    } else {
      read_record_into(r, alt, desc, "kind");
    }
    out = std::move(alt);
    return true;
  } else {
    (void)r, (void)out, (void)tag, (void)array_form;
    return false;
  }
}
template <class V, size_t I = 0>
void collect_tags(std::vector<std::string_view>& tags) {
  if constexpr (I < std::variant_size_v<V>) {
    using A = std::variant_alternative_t<I, V>;
    tags.push_back(record_desc(static_cast<A*>(nullptr)).tag);
    collect_tags<V, I + 1>(tags);
  }
}
std::string unknown_variant_message(std::string_view found,
                                    const std::vector<std::string_view>& tags);
}  // namespace detail

template <class... Ts>
void read_tagged(Reader& r, std::variant<Ts...>& out, std::string_view name) {
  using V = std::variant<Ts...>;
  std::vector<std::string_view> tags;
  detail::collect_tags<V>(tags);
  auto n = r.next();
  if (n == Reader::Next::Array) {
    r.begin_array(name);
    if (!r.next_element()) r.fail("invalid length 0, expected " + std::string(name));
    size_t at = r.offset();
    std::string tag = r.read_string();
    if (!detail::read_variant_by_tag(r, out, tag, true)) {
      r.fail_at(at, detail::unknown_variant_message(tag, tags));
    }
    return;
  }
  if (n != Reader::Next::Object) r.invalid_type(name);
  // "kind" may stand anywhere among the keys: find it first, then read the
  // object again as that variant.
  size_t start = r.offset();
  int depth = r.depth();
  r.begin_object(name);
  std::optional<std::string> tag;
  size_t tag_at = 0;
  std::string key;
  while (r.next_key(key)) {
    if (key == "kind") {
      if (tag) r.fail("duplicate field `kind`");
      tag_at = r.offset();
      tag = r.read_string();
    } else {
      r.skip_value();
    }
  }
  if (!tag) r.fail("missing field `kind`");
  r.seek(start, depth);
  if (!detail::read_variant_by_tag(r, out, *tag, false)) {
    r.fail_at(tag_at, detail::unknown_variant_message(*tag, tags));
  }
}

// ---------------------------------------------------------------------------
// Documents and lines.

// A pretty document without a final line feed.
template <class T>
std::string to_document(const T& v) {
  Writer w(true);
  Codec<T>::write(w, v);
  return w.take();
}

// The same, written into `buffer` (see Writer).
template <class T>
std::string to_document(const T& v, std::string buffer) {
  Writer w(true, std::move(buffer));
  Codec<T>::write(w, v);
  return w.take();
}

// One compact line, ended by a line feed.
template <class T>
std::string to_line(const T& v) {
  Writer w(false);
  Codec<T>::write(w, v);
  std::string s = w.take();
  s.push_back('\n');
  return s;
}

// Reads one whole value of type T; only white space may follow it.
template <class T>
Expected<T, Error> from_text(std::string_view text, bool check_utf8 = true) {
  try {
    Reader r(text, check_utf8);
    T v{};
    Codec<T>::read(r, v);
    r.expect_end();
    return v;
  } catch (const ReadError& e) {
    return Failure<Error>{e.error};
  }
}

// One generic value; only white space may follow.
Expected<Value, Error> parse_value(std::string_view text, bool check_utf8 = true);

}  // namespace quarn::core::json
