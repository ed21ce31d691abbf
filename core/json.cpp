/*
 * Reads JSON text into values, writes values as JSON text, and converts dates and times to and
 * from text. Reader moves one cursor, pos_, over the text: next() looks at the coming value, a
 * read method consumes it, and begin_object() or begin_array() opens a frame that next_key() or
 * next_element() closes when it returns false. Errors travel as a thrown ReadError, which
 * parse_value() turns into a returned one. Writer keeps its own stack of open containers, places
 * commas and line breaks as values arrive, and can hand finished output to a sink.
 */
#include "core/json.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>
#include <functional>
#include <limits>

namespace quarn::core::json {

std::string Error::text() const {
  if (line == 0) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

const Error& further_of(const Error& a, const Error& b) {
  // An error without a position stopped nowhere in particular.
  return std::pair(b.line, b.column) > std::pair(a.line, a.column) ? b : a;
}

// The result is a view into the caller's text. Positions reported by a Reader built on it count
// from the byte after the mark.
std::string_view without_utf8_bom(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  return text;
}

// Any kind but the three numeric ones gives 0, so a caller that must tell a real zero from a
// string has to look at kind first. Integers above 2^53 may be rounded.
double Value::as_double() const {
  switch (kind) {
    case Kind::UInt:
      return static_cast<double>(uint);
    case Kind::Int:
      return static_cast<double>(sint);
    case Kind::Float:
      return number;
    default:
      return 0;
  }
}

// Scans to the end and returns the last match, so a repeated key resolves to its later value, the
// same rule read_value() applies. The pointer goes into members and is void once that vector
// reallocates.
const Value* Value::find(std::string_view key) const {
  const Value* found = nullptr;
  for (const auto& [k, v] : members) {
    if (k == key) found = &v;
  }
  return found;
}

// ---------------------------------------------------------------------------
// UTF-8

namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when it is not valid.
size_t utf8_sequence(std::string_view s, size_t i, char32_t* cp = nullptr) {
  // Goes through unsigned char because char may be signed, which would break the comparisons with
  // 0x80 and the shifts below.
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) {
    if (cp) *cp = c;
    return 1;
  }
  size_t n;
  char32_t v;
  // The smallest code point that needs n bytes. A smaller result means an overlong form: C0 80
  // decodes to 0, which is below 0x80, and is refused.
  char32_t min;
  if ((c & 0xE0) == 0xC0) {
    n = 2, v = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3, v = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4, v = c & 0x07, min = 0x10000;
  } else {
    // A continuation byte (80 to BF) or a byte from F8 up cannot start a sequence.
    return 0;
  }
  // Checked before the loop so that a sequence cut off by the end of the text is never read past
  // it.
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    v = (v << 6) | (b(i + k) & 0x3F);
  }
  // Surrogates are refused even when the bits are well laid out: ED A0 80 decodes to 0xD800.
  if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
  if (cp) *cp = v;
  return n;
}

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Picks the shortest form for the code point and does not check it: the caller must pass neither a
// surrogate nor a value above 0x10FFFF. For example 0xE9 becomes C3 A9.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Returns the offset of the first byte of the bad sequence, or nothing when the whole text is
// valid, as an empty one is.
std::optional<size_t> first_invalid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    // Cells and documents are mostly ASCII: eight bytes at a time.
    if (i + 8 <= s.size()) {
      uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      // No high bit set means eight ASCII bytes. Since i always stands at the start of a sequence
      // here, the jump cannot land inside one.
      if ((w & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    size_t n = utf8_sequence(s, i);
    if (n == 0) return i;
    i += n;
  }
  return std::nullopt;
}

bool valid_utf8(std::string_view s) { return !first_invalid_utf8(s); }

// ---------------------------------------------------------------------------
// Reader

Reader::Reader(std::string_view text, bool check_utf8) : text_(text), check_utf8_(check_utf8) {}

void Reader::skip_ws() {
  while (pos_ < text_.size() && is_ws(text_[pos_])) ++pos_;
}

void Reader::fail(std::string message) const { fail_at(pos_, std::move(message)); }

void Reader::fail_at(size_t offset, std::string message) const {
  Error e;
  e.message = std::move(message);
  // An offset past the end is reported as the end, and the loop below stays inside the text.
  if (offset > text_.size()) offset = text_.size();
  size_t line = 1;
  size_t line_start = 0;
  for (size_t i = 0; i < offset; ++i) {
    if (text_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  e.line = line;
  e.column = offset - line_start + 1;
  throw ReadError(std::move(e));
}

// Consumes white space but not the value, so it may be called repeatedly, and afterwards pos_ is
// the value's first byte. It judges by that byte alone: "nul" counts as Null here and is refused
// only when the literal is matched.
Reader::Next Reader::next() {
  skip_ws();
  if (pos_ >= text_.size()) return Next::End;
  switch (text_[pos_]) {
    case 'n':
      return Next::Null;
    case 't':
    case 'f':
      return Next::Bool;
    case '"':
      return Next::String;
    case '[':
      return Next::Array;
    case '{':
      return Next::Object;
    default:
      if (text_[pos_] == '-' || is_digit(text_[pos_])) return Next::Number;
      return Next::Invalid;
  }
}

// Called after the last value; without it, text such as "1 2" would pass as the number 1.
void Reader::expect_end() {
  skip_ws();
  if (pos_ < text_.size()) fail("trailing characters");
}

// Checked before the bracket is consumed and the frame is pushed, so at most kMaxDepth containers
// are open at once and the error points at the bracket that is one too many. This also bounds the
// recursion of read_value().
void Reader::enter() {
  if (static_cast<int>(frames_.size()) >= kMaxDepth) fail("recursion limit exceeded");
}

namespace {
bool match_literal(std::string_view text, size_t pos, std::string_view lit) {
  // Near the end substr gives a shorter piece, which compares unequal, so no length check is
  // needed. What follows the literal is not looked at: in "nullx" the x is left for the next read
  // to refuse.
  return text.substr(pos, lit.size()) == lit;
}
}  // namespace

// Checks the JSON number grammar and returns the token as a view of the text, without converting
// it. pos_ moves only once the token is complete; until then i does the walking.
std::string_view Reader::number_token() {
  size_t start = pos_;
  size_t i = pos_;
  auto n = text_.size();
  if (i < n && text_[i] == '-') ++i;
  if (i >= n) fail_at(i, "EOF while parsing a value");
  // A leading zero stands alone: from "01" the token is "0", and the 1 stays behind for the next
  // step to refuse.
  if (text_[i] == '0') {
    ++i;
  } else if (is_digit(text_[i])) {
    while (i < n && is_digit(text_[i])) ++i;
  } else {
    fail_at(i, "invalid number");
  }
  if (i < n && text_[i] == '.') {
    ++i;
    // JSON wants at least one digit after the point, so "1." fails here.
    if (i >= n || !is_digit(text_[i])) fail_at(i, "invalid number");
    while (i < n && is_digit(text_[i])) ++i;
  }
  if (i < n && (text_[i] == 'e' || text_[i] == 'E')) {
    ++i;
    if (i < n && (text_[i] == '+' || text_[i] == '-')) ++i;
    if (i >= n || !is_digit(text_[i])) fail_at(i, "invalid number");
    while (i < n && is_digit(text_[i])) ++i;
  }
  pos_ = i;
  return text_.substr(start, i - start);
}

// Expects pos_ on the opening quote and leaves it after the closing one. Plain stretches are
// appended whole, and only escapes are handled byte by byte.
std::string Reader::parse_string_token() {
  // at '"'
  ++pos_;
  std::string out;
  const size_t n = text_.size();
  while (true) {
    size_t run = pos_;
    while (pos_ < n) {
      unsigned char c = static_cast<unsigned char>(text_[pos_]);
      // Stops only at ASCII bytes, so a valid multi-byte sequence is never split between two
      // chunks and each chunk can be checked for UTF-8 by itself.
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++pos_;
    }
    std::string_view chunk = text_.substr(run, pos_ - run);
    if (check_utf8_) {
      size_t i = 0;
      while (i < chunk.size()) {
        size_t len = utf8_sequence(chunk, i);
        // run + i turns the offset within the chunk into one within the text, so the error points
        // at the bad byte.
        if (len == 0) fail_at(run + i, "invalid unicode code point");
        i += len;
      }
    }
    out.append(chunk);
    if (pos_ >= n) fail("EOF while parsing a string");
    char c = text_[pos_];
    if (c == '"') {
      ++pos_;
      return out;
    }
    // Of the three bytes that end a run, the quote is handled above; what is neither quote nor
    // backslash must be a raw control character.
    if (c != '\\') fail("control character (\\u0000-\\u001F) found while parsing a string");
    ++pos_;
    if (pos_ >= n) fail("EOF while parsing a string");
    char e = text_[pos_++];
    switch (e) {
      case '"':
        out.push_back('"');
        break;
      case '\\':
        out.push_back('\\');
        break;
      case '/':
        out.push_back('/');
        break;
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'u': {
        // Reads four hex digits at pos_ and steps past them; upper and lower case may mix.
        auto hex4 = [&]() -> char32_t {
          if (pos_ + 4 > n) fail_at(n, "EOF while parsing a string");
          char32_t v = 0;
          for (int k = 0; k < 4; ++k) {
            char h = text_[pos_ + k];
            v <<= 4;
            if (h >= '0' && h <= '9') {
              v |= static_cast<char32_t>(h - '0');
            } else if (h >= 'a' && h <= 'f') {
              v |= static_cast<char32_t>(h - 'a' + 10);
            } else if (h >= 'A' && h <= 'F') {
              v |= static_cast<char32_t>(h - 'A' + 10);
            } else {
              fail_at(pos_ + k, "invalid escape");
            }
          }
          pos_ += 4;
          return v;
        };
        char32_t cp = hex4();
        // A code point above 0xFFFF comes as a leading escape (D800 to DBFF) followed at once by a
        // trailing one (DC00 to DFFF). Either half alone is an error, which keeps surrogates away
        // from append_utf8().
        if (cp >= 0xDC00 && cp <= 0xDFFF) fail("lone trailing surrogate in hex escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (pos_ + 2 > n || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
            fail("lone leading surrogate in hex escape");
          }
          pos_ += 2;
          char32_t lo = hex4();
          if (lo < 0xDC00 || lo > 0xDFFF) fail("lone leading surrogate in hex escape");
          cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        }
        append_utf8(out, cp);
        break;
      }
      default:
        // pos_ has already passed the escape letter, so step back to point at it.
        fail_at(pos_ - 1, "invalid escape");
    }
  }
}

// Names the coming value for an error message and puts pos_ back where it was. Strings and numbers
// are really parsed to be quoted, so a malformed one throws its own syntax error instead of being
// described.
std::string Reader::describe_next() {
  size_t save = pos_;
  std::string d;
  switch (next()) {
    case Next::Null:
      d = "null";
      break;
    case Next::Bool:
      d = text_[pos_] == 't' ? "boolean `true`" : "boolean `false`";
      break;
    case Next::String: {
      std::string s;
      try {
        s = parse_string_token();
      } catch (const ReadError&) {
        pos_ = save;
        throw;
      }
      d = "string \"" + s + "\"";
      break;
    }
    case Next::Number: {
      auto tok = number_token();
      // A point or an exponent makes a number floating point, whatever its value: 1e3 is not an
      // integer here. integer_token() and read_value() use the same test.
      bool fl = tok.find_first_of(".eE") != std::string_view::npos;
      d = (fl ? "floating point `" : "integer `") + std::string(tok) + "`";
      break;
    }
    case Next::Array:
      d = "sequence";
      break;
    case Next::Object:
      d = "map";
      break;
    case Next::End:
      pos_ = save;
      fail("EOF while parsing a value");
    case Next::Invalid:
      fail("expected value");
  }
  pos_ = save;
  return d;
}

// Always throws. The position is taken after white space, so the error points at the value itself.
// If the text ends or is malformed there, describe_next() throws first and that error wins.
void Reader::invalid_type(std::string_view expected) {
  skip_ws();
  size_t at = pos_;
  std::string found = describe_next();
  fail_at(at, "invalid type: " + found + ", expected " + std::string(expected));
}

void Reader::read_null() {
  skip_ws();
  if (next() != Next::Null) invalid_type("null");
  if (!match_literal(text_, pos_, "null")) fail("expected ident");
  pos_ += 4;
}

// next() goes only by the first letter, so "tru" reaches the final fail() and is reported as a
// broken literal, not as a wrong type.
bool Reader::read_bool() {
  auto k = next();
  if (k != Next::Bool) invalid_type("a boolean");
  if (match_literal(text_, pos_, "true")) {
    pos_ += 4;
    return true;
  }
  if (match_literal(text_, pos_, "false")) {
    pos_ += 5;
    return false;
  }
  fail("expected ident");
}

std::string Reader::read_string() {
  if (next() != Next::String) invalid_type("a string");
  return parse_string_token();
}

namespace {
template <class N>
bool parse_whole(std::string_view tok, N& v) {
  // from_chars stops quietly at the first byte it cannot use, so success also requires that the
  // whole token was consumed.
  auto [p, ec] = std::from_chars(tok.data(), tok.data() + tok.size(), v);
  return ec == std::errc() && p == tok.data() + tok.size();
}
}  // namespace

// Shared start of the integer reads. number_token() moves pos_, so the start of the number goes
// out through at, letting callers report a range error there.
std::string_view Reader::integer_token(std::string_view expected, size_t& at) {
  if (next() != Next::Number) invalid_type(expected);
  at = pos_;
  auto tok = number_token();
  if (tok.find_first_of(".eE") != std::string_view::npos) {
    fail_at(at, "invalid type: floating point `" + std::string(tok) + "`, expected " +
                    std::string(expected));
  }
  return tok;
}

uint64_t Reader::read_unsigned(uint64_t max, std::string_view expected) {
  size_t at = 0;
  auto tok = integer_token(expected, at);
  uint64_t v = 0;
  // The sign is tested on its own, so "-0" is refused too. A number too large for 64 bits fails in
  // parse_whole() and gives the same message as one above max.
  if (tok[0] == '-' || !parse_whole(tok, v) || v > max) {
    fail_at(at,
            "invalid value: integer `" + std::string(tok) + "`, expected " + std::string(expected));
  }
  return v;
}

int64_t Reader::read_signed(int64_t min, int64_t max, std::string_view expected) {
  size_t at = 0;
  auto tok = integer_token(expected, at);
  int64_t v = 0;
  if (!parse_whole(tok, v) || v < min || v > max) {
    fail_at(at,
            "invalid value: integer `" + std::string(tok) + "`, expected " + std::string(expected));
  }
  return v;
}

namespace {

// A well-formed JSON number beyond the float's range: its nearest value is
// the largest finite one (for a magnitude of 1 or more) or zero, with the
// number's sign.
template <class F>
F nearest_beyond_range(std::string_view tok) {
  bool negative = !tok.empty() && tok[0] == '-';
  size_t i = negative ? 1 : 0;
  // The decimal exponent of the first significant digit.
  long long lead = 0;
  bool found = false;
  long long int_digits = 0;
  for (; i < tok.size() && tok[i] >= '0' && tok[i] <= '9'; ++i) {
    // Leading zeros do not count; digits are counted from the first one that is not zero.
    if (found) {
      ++int_digits;
    } else if (tok[i] != '0') {
      found = true;
      int_digits = 1;
    }
  }
  if (found) lead = int_digits - 1;
  if (i < tok.size() && tok[i] == '.') {
    for (++i; i < tok.size() && tok[i] >= '0' && tok[i] <= '9'; ++i) {
      if (!found) {
        // Each fraction digit up to and including the first nonzero one lowers the exponent by
        // one, so 0.05 ends at -2.
        --lead;
        if (tok[i] != '0') found = true;
      }
    }
  }
  if (i < tok.size() && (tok[i] == 'e' || tok[i] == 'E')) {
    ++i;
    bool exp_negative = i < tok.size() && tok[i] == '-';
    if (i < tok.size() && (tok[i] == '-' || tok[i] == '+')) ++i;
    long long exp = 0;
    for (; i < tok.size() && tok[i] >= '0' && tok[i] <= '9'; ++i) {
      // Further digits are dropped once exp reaches a billion, so it stays below ten billion and
      // cannot overflow however long the exponent is. The result is far out of range either way.
      if (exp < 1'000'000'000) exp = exp * 10 + (tok[i] - '0');
    }
    lead += exp_negative ? -exp : exp;
  }
  // Without a significant digit the number is zero, whatever its exponent says.
  F magnitude = found && lead >= 0 ? std::numeric_limits<F>::max() : F(0);
  return negative ? -magnitude : magnitude;
}

template <class F>
bool parse_nearest(std::string_view tok, F& v) {
  auto [p, ec] = std::from_chars(tok.data(), tok.data() + tok.size(), v);
  // A token that was not consumed whole is a failure even if its start was out of range.
  if (p != tok.data() + tok.size()) return false;
  if (ec == std::errc::result_out_of_range) {
    v = nearest_beyond_range<F>(tok);
    return true;
  }
  return ec == std::errc();
}

}  // namespace

// Any JSON number, taken as the nearest value of the float's width.
template <class F>
F Reader::read_float(std::string_view expected) {
  if (next() != Next::Number) invalid_type(expected);
  size_t at = pos_;
  auto tok = number_token();
  F v = 0;
  if (!parse_nearest(tok, v)) fail_at(at, "number out of range");
  return v;
}

double Reader::read_f64() { return read_float<double>("f64"); }
float Reader::read_f32() { return read_float<float>("f32"); }

char32_t Reader::read_char() {
  if (next() != Next::String) invalid_type("a character");
  size_t at = pos_;
  std::string s = parse_string_token();
  char32_t cp = 0;
  // The one sequence must span the whole string: a two-byte character passes, while "ab" gives 1
  // against a size of 2. The empty check comes first because utf8_sequence() reads the byte at
  // index 0.
  if (s.empty() || utf8_sequence(s, 0, &cp) != s.size()) {
    fail_at(at, "invalid value: string \"" + s + "\", expected a character");
  }
  return cp;
}

// After this the caller loops on next_key() and reads one value for each key, until it returns
// false and the frame is closed.
void Reader::begin_object(std::string_view expected) {
  if (next() != Next::Object) invalid_type(expected);
  enter();
  ++pos_;
  frames_.push_back({true, true});
  depth_ = static_cast<int>(frames_.size());
}

// Steps to the next member or element of the innermost container. On true, pos_ is at its first
// byte; on false, the closing bracket is consumed and the frame popped. It must not be called with
// no container open.
bool Reader::next_member(char close, std::string_view what) {
  Frame& f = frames_.back();
  skip_ws();
  if (pos_ >= text_.size()) fail("EOF while parsing " + std::string(what));
  char c = text_[pos_];
  // A close directly after a comma is refused below; here it follows a
  // value, or opens the container.
  if (c == close) {
    ++pos_;
    // f refers to the frame removed here and must not be used after this.
    frames_.pop_back();
    depth_ = static_cast<int>(frames_.size());
    return false;
  }
  // A first member takes no comma, so in "[,1]" the comma is left in place and refused when the
  // element is read.
  if (!f.first) {
    if (c != ',') fail(std::string("expected `,` or `") + close + "`");
    ++pos_;
    skip_ws();
    if (pos_ >= text_.size()) fail("EOF while parsing " + std::string(what));
    if (text_[pos_] == close) fail("trailing comma");
  }
  f.first = false;
  return true;
}

// Leaves pos_ after the colon. The caller must consume the value before the next call, or the
// comma check will meet the value instead.
bool Reader::next_key(std::string& key) {
  if (!next_member('}', "an object")) return false;
  if (text_[pos_] != '"') fail("key must be a string");
  key = parse_string_token();
  skip_ws();
  if (pos_ >= text_.size()) fail("EOF while parsing an object");
  if (text_[pos_] != ':') fail("expected `:`");
  ++pos_;
  return true;
}

void Reader::begin_array(std::string_view expected) {
  if (next() != Next::Array) invalid_type(expected);
  enter();
  ++pos_;
  frames_.push_back({false, true});
  depth_ = static_cast<int>(frames_.size());
}

bool Reader::next_element() { return next_member(']', "a list"); }

namespace {

// What elements_ahead looks for outside strings.
enum : unsigned char { kPlain, kQuote, kOpen, kClose, kComma, kSpace };

constexpr std::array<unsigned char, 256> kAheadClass = [] {
  std::array<unsigned char, 256> t{};
  t['"'] = kQuote;
  t['['] = t['{'] = kOpen;
  t[']'] = t['}'] = kClose;
  t[','] = kComma;
  t[' '] = t['\t'] = t['\n'] = t['\r'] = kSpace;
  return t;
}();

}  // namespace

// Meant to be called right after begin_array(), when pos_ is just past the bracket; it moves
// nothing. For "1, [2,3], 4]" it finds two commas at its own level and returns 3, and for "]" it
// returns 0. Nothing is validated, so on malformed text the count is an estimate only, for
// instance to reserve room.
size_t Reader::elements_ahead() const {
  // Commas outside strings at this array's own level, and one more when
  // anything but white space comes before its closing bracket.
  const char* p = text_.data() + pos_;
  const char* const end = text_.data() + text_.size();
  size_t commas = 0;
  int depth = 0;
  bool any = false;
  while (p < end) {
    switch (kAheadClass[static_cast<unsigned char>(*p)]) {
      case kSpace:
        ++p;
        continue;
      case kQuote:
        ++p;
        for (;;) {
          // memchr jumps to the next quote, and the backslashes right before it tell whether it
          // closes the string: an even number escape each other, an odd number leaves one that
          // escapes the quote.
          const void* q = std::memchr(p, '"', static_cast<size_t>(end - p));
          if (q == nullptr) return commas + 1;
          const char* close = static_cast<const char*>(q);
          size_t slashes = 0;
          for (const char* b = close; b > p && b[-1] == '\\'; --b) ++slashes;
          p = close + 1;
          if (slashes % 2 == 0) break;
        }
        any = true;
        continue;
      case kOpen:
        ++depth;
        break;
      case kClose:
        // This bracket closes the array itself, not one nested in it.
        if (depth == 0) return any ? commas + 1 : 0;
        --depth;
        break;
      case kComma:
        if (depth == 0) ++commas;
        break;
      default:
        break;
    }
    any = true;
    ++p;
  }
  return any ? commas + 1 : 0;
}

void Reader::seek(size_t offset, int depth) {
  pos_ = offset;
  (void)depth;
  depth_ = static_cast<int>(frames_.size());
}

// Checks the same grammar as read_value() but builds nothing. Its own stack stands in for frames_,
// so kMaxDepth does not apply. In {"a":[1,2]} the object is pushed, the key consumed, the array
// pushed, 1 and 2 skipped, and each closing bracket pops one entry until the stack is empty.
void Reader::skip_value() {
  // Iterative, so that a skipped value may nest to any depth.
  std::vector<bool> stack;  // true: object
  auto scalar_or_open = [&]() -> bool {
    // Returns true when a container was opened and is not empty.
    switch (next()) {
      case Next::End:
        fail("EOF while parsing a value");
      case Next::Invalid:
        fail("expected value");
      case Next::Null:
        if (!match_literal(text_, pos_, "null")) fail("expected ident");
        pos_ += 4;
        return false;
      case Next::Bool:
        if (match_literal(text_, pos_, "true")) {
          pos_ += 4;
        } else if (match_literal(text_, pos_, "false")) {
          pos_ += 5;
        } else {
          fail("expected ident");
        }
        return false;
      case Next::Number:
        number_token();
        return false;
      case Next::String:
        parse_string_token();
        return false;
      case Next::Array:
        ++pos_;
        skip_ws();
        // Empty containers are finished here, since the main loop expects a value, or a key and a
        // value, after an opening.
        if (pos_ < text_.size() && text_[pos_] == ']') {
          ++pos_;
          return false;
        }
        stack.push_back(false);
        return true;
      case Next::Object:
        ++pos_;
        skip_ws();
        if (pos_ < text_.size() && text_[pos_] == '}') {
          ++pos_;
          return false;
        }
        stack.push_back(true);
        return true;
    }
    return false;
  };
  // Consumes a key and its colon, leaving pos_ where the member's value starts.
  auto member_key = [&]() {
    skip_ws();
    if (pos_ >= text_.size()) fail("EOF while parsing an object");
    if (text_[pos_] != '"') fail("key must be a string");
    parse_string_token();
    skip_ws();
    if (pos_ >= text_.size()) fail("EOF while parsing an object");
    if (text_[pos_] != ':') fail("expected `:`");
    ++pos_;
  };
  bool need_value = true;
  while (true) {
    if (need_value) {
      if (scalar_or_open()) {
        if (stack.back()) member_key();
        continue;  // the first value of the opened container
      }
      need_value = false;
    }
    // The value just completed was the outermost one. After a closing bracket the loop comes back
    // here with need_value still false, since the closed container is itself a finished value of
    // its parent.
    if (stack.empty()) return;
    skip_ws();
    bool obj = stack.back();
    if (pos_ >= text_.size())
      fail(obj ? "EOF while parsing an object" : "EOF while parsing a list");
    char c = text_[pos_];
    if (c == (obj ? '}' : ']')) {
      ++pos_;
      stack.pop_back();
      continue;
    }
    if (c != ',') fail(obj ? "expected `,` or `}`" : "expected `,` or `]`");
    ++pos_;
    skip_ws();
    // At the end of the text no error is raised here; the key or value expected next reports it.
    if (pos_ < text_.size() && text_[pos_] == (obj ? '}' : ']')) fail("trailing comma");
    if (obj) member_key();
    need_value = true;
  }
}

namespace {

// Where each key of an object being read stands among its members, so that a
// repeated key is found in expected constant time and an object of many keys
// reads in linear time. Objects of a few keys, the usual kind, are scanned
// instead: at most kScan earlier members, and nothing allocated.
class MemberIndex {
 public:
  using Members = std::vector<std::pair<std::string, Value>>;

  // The member read earlier under this key, or null; the key's hash is kept
  // for the add() that follows a miss.
  Value* find(Members& members, std::string_view key) {
    if (slots_.empty()) {
      for (auto& [k, v] : members) {
        if (k == key) return &v;
      }
      return nullptr;
    }
    hash_ = hash(key);
    const size_t mask = slots_.size() - 1;
    // Linear probing: walk from the key's home slot to the first empty one. It ends because at
    // least half the slots are empty. Comparing the stored hash first spares most string
    // comparisons.
    for (size_t i = hash_ & mask; slots_[i].at != 0; i = (i + 1) & mask) {
      auto& [k, v] = members[slots_[i].at - 1];
      if (slots_[i].hash == hash_ && k == key) return &v;
    }
    return nullptr;
  }

  // Indexes the member just appended after find() missed its key.
  void add(const Members& members) {
    if (slots_.empty()) {
      if (members.size() <= kScan) return;
      // Reached at the ninth member: 32 slots are made and the members so far, the new one
      // included, are placed. They were only scanned until now, so their hashes are worked out
      // here.
      slots_.resize(4 * kScan);
      for (size_t i = 0; i < members.size(); ++i) {
        place({static_cast<uint32_t>(i + 1), hash(members[i].first)});
      }
      return;
    }
    // At most half full, so probe runs stay short.
    if (2 * members.size() > slots_.size()) {
      std::vector<Slot> old(2 * slots_.size());
      old.swap(slots_);
      for (const Slot& s : old) {
        if (s.at != 0) place(s);
      }
    }
    place({static_cast<uint32_t>(members.size()), hash_});
  }

 private:
  static constexpr size_t kScan = 8;
  // Small slots keep a large index in cache. A position fits 32 bits: no
  // text that fits in memory holds four billion members, each of which
  // takes over a hundred bytes once read.
  struct Slot {
    uint32_t at = 0;  // the member's position plus one; 0 is empty
    uint32_t hash = 0;
  };
  static uint32_t hash(std::string_view key) {
    return static_cast<uint32_t>(std::hash<std::string_view>{}(key));
  }
  // The caller must know the key is absent and a slot is free; neither is checked here.
  void place(Slot s) {
    const size_t mask = slots_.size() - 1;
    size_t i = s.hash & mask;
    while (slots_[i].at != 0) i = (i + 1) & mask;
    slots_[i] = s;
  }
  // The power of two lets hash & mask stand in for a division; 32 times any number of doublings
  // keeps it.
  std::vector<Slot> slots_;  // a power of two in size once built
  uint32_t hash_ = 0;
};

}  // namespace

// Recurses for nested containers, to a depth that enter() limits. Numbers keep the narrowest kind
// that fits: 5 becomes UInt, -5 becomes Int, and 5.0 becomes Float.
Value Reader::read_value() {
  Value v;
  switch (next()) {
    case Next::End:
      fail("EOF while parsing a value");
    case Next::Invalid:
      fail("expected value");
    case Next::Null:
      read_null();
      break;
    case Next::Bool:
      v.kind = Value::Kind::Bool;
      v.boolean = read_bool();
      break;
    case Next::String:
      v.kind = Value::Kind::String;
      v.string = parse_string_token();
      break;
    case Next::Number: {
      size_t at = pos_;
      auto tok = number_token();
      bool fl = tok.find_first_of(".eE") != std::string_view::npos;
      const char* b = tok.data();
      const char* e = tok.data() + tok.size();
      // An integer too large for 64 bits drops through to Float: 18446744073709551615 is still a
      // UInt, while one more is read as the nearest double.
      if (!fl && tok[0] != '-' && std::from_chars(b, e, v.uint).ec == std::errc()) {
        v.kind = Value::Kind::UInt;
      } else if (!fl && tok[0] == '-' && std::from_chars(b, e, v.sint).ec == std::errc()) {
        v.kind = Value::Kind::Int;
      } else {
        v.kind = Value::Kind::Float;
        if (!parse_nearest(tok, v.number)) fail_at(at, "number out of range");
      }
      break;
    }
    case Next::Array:
      v.kind = Value::Kind::Array;
      begin_array("a sequence");
      while (next_element()) v.items.push_back(read_value());
      break;
    case Next::Object: {
      v.kind = Value::Kind::Object;
      begin_object("a map");
      // A repeated key keeps its first place and takes the later value.
      MemberIndex index;
      std::string k;
      while (next_key(k)) {
        Value member = read_value();
        if (Value* earlier = index.find(v.members, k)) {
          *earlier = std::move(member);
        } else {
          // k is moved from here, which is fine because next_key() assigns it anew before it is
          // used again.
          v.members.emplace_back(std::move(k), std::move(member));
          index.add(v.members);
        }
      }
      break;
    }
  }
  return v;
}

// The boundary where exceptions become results: any ReadError thrown below is returned as a
// Failure. The text must hold exactly one value, with nothing but white space around it.
Expected<Value, Error> parse_value(std::string_view text, bool check_utf8) {
  try {
    Reader r(text, check_utf8);
    Value v = r.read_value();
    r.expect_end();
    return v;
  } catch (const ReadError& e) {
    return Failure<Error>{e.error};
  }
}

// Accepts a variant as "Name" or as {"Name": null}. index is the position in info.spellings, the
// first one if a spelling occurs twice, and is left alone when nothing matches, since fail_at()
// throws.
void read_enum_index(Reader& r, const EnumInfo& info, size_t& index) {
  auto match = [&](size_t at, const std::string& s) {
    for (size_t i = 0; i < info.spellings.size(); ++i) {
      if (info.spellings[i] == s) {
        index = i;
        return;
      }
    }
    r.fail_at(at, detail::unknown_variant_message(s, info.spellings));
  };
  auto k = r.next();
  if (k == Reader::Next::String) {
    size_t at = r.offset();
    match(at, r.read_string());
    return;
  }
  if (k == Reader::Next::Object) {
    r.begin_object(info.name);
    std::string key;
    // An empty object names no variant.
    if (!r.next_key(key)) r.fail("invalid type: map, expected " + std::string(info.name));
    size_t at = r.offset();
    match(at, key);
    if (!r.next_is_null()) r.invalid_type("unit variant");
    r.read_null();
    // Also consumes the closing brace. A second key means the object is not a single variant.
    if (r.next_key(key)) r.fail("invalid type: map, expected " + std::string(info.name));
    return;
  }
  r.invalid_type(info.name);
}

std::string length_message(size_t found, std::string_view name, size_t fields) {
  return "invalid length " + std::to_string(found) + ", expected " + std::string(name) + " with " +
         std::to_string(fields) + (fields == 1 ? " element" : " elements");
}

namespace detail {
std::string unknown_variant_message(std::string_view found,
                                    const std::vector<std::string_view>& tags) {
  std::string m = "unknown variant `";
  m.append(found);
  m += "`, expected ";
  // With one tag the text reads "expected `a`"; with two it reads "expected one of `a`, `b`".
  if (tags.size() != 1) m += "one of ";
  for (size_t i = 0; i < tags.size(); ++i) {
    if (i) m += ", ";
    m += '`';
    m.append(tags[i]);
    m += '`';
  }
  return m;
}
}  // namespace detail

// ---------------------------------------------------------------------------
// Writer

namespace {

// The length of the text's first run of bytes that go out as they are.
size_t plain_run(std::string_view s) {
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  const char* p = s.data();
  const size_t n = s.size();
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t v;
    std::memcpy(&v, p + i, 8);
    const uint64_t quote = v ^ (kOnes * '"'), slash = v ^ (kOnes * '\\');
    // Each term sets the high bit of a lane: v - 0x20 borrows for a byte below 0x20, the XORs turn
    // a quote or backslash into zero so that subtracting one borrows, and v itself marks bytes
    // from 0x80 up. A borrow can mark the lane above a true hit falsely, but with no true hit
    // there is no mark at all.
    const uint64_t hit =
        (((v - kOnes * 0x20) & ~v) | ((quote - kOnes) & ~quote) | ((slash - kOnes) & ~slash) | v) &
        kHigh;
    if (hit != 0) return i;
  }
  for (; i < n; ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) return i;
  }
  return n;
}

}  // namespace

namespace {

#if defined(__SSE2__) || defined(_M_X64)
// The bytes that need an escape, marked: below 0x20 or from 0x80 on (both
// below 0x20 as signed bytes), a quote and a backslash.
inline __m128i special_bytes(__m128i v) {
  const __m128i low = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));
  const __m128i quote = _mm_cmpeq_epi8(v, _mm_set1_epi8('"'));
  const __m128i slash = _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'));
  return _mm_or_si128(low, _mm_or_si128(quote, slash));
}

// The marks of a text, 16 bytes at a time; the last 16 overlap the ones
// before, and a shorter text is read as two overlapping halves (or bytes)
// padded with a plain letter, never past its end.
inline __m128i special_in(const char* p, size_t n) {
  auto load8 = [](const char* at) {
    uint64_t v;
    std::memcpy(&v, at, 8);
    return v;
  };
  auto load4 = [](const char* at) {
    uint32_t v;
    std::memcpy(&v, at, 4);
    return uint64_t{v};
  };
  constexpr uint64_t kPlain = 0x0101010101010101ull * 'a';
  if (n >= 16) {
    __m128i found = _mm_setzero_si128();
    for (size_t i = 0; i + 16 <= n; i += 16) {
      found = _mm_or_si128(found,
                           special_bytes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i))));
    }
    // Covers the tail after the last full block. For 20 bytes the loop reads 0 to 15 and this
    // reads 4 to 19; reading some bytes twice does no harm, as marks are only ORed.
    return _mm_or_si128(
        found, special_bytes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 16))));
  }
  uint64_t lo = kPlain, hi = kPlain;
  if (n >= 8) {
    lo = load8(p);
    hi = load8(p + n - 8);
  } else if (n >= 4) {
    lo = load4(p) | (load4(p + n - 4) << 32);
  } else if (n > 0) {
    // For one to three bytes the first, middle and last cover them all: n = 2 reads the positions
    // 0, 1 and 1. The other lanes keep the padding letter.
    lo = (kPlain & ~uint64_t{0xFFFFFF}) | uint64_t{static_cast<unsigned char>(p[0])} |
         (uint64_t{static_cast<unsigned char>(p[n / 2])} << 8) |
         (uint64_t{static_cast<unsigned char>(p[n - 1])} << 16);
  }
  return special_bytes(_mm_set_epi64x(static_cast<int64_t>(hi), static_cast<int64_t>(lo)));
}
#else
// Word at a time; the last word overlaps the one before, and a short text
// is padded with a plain letter. High bits mark the bytes found.
inline uint64_t special_in(const char* p, size_t n) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  auto special = [](uint64_t v) {
    const uint64_t quote = v ^ (kOnes * '"'), slash = v ^ (kOnes * '\\');
    return ((v - kOnes * 0x20) & ~v) | ((quote - kOnes) & ~quote) | ((slash - kOnes) & ~slash) | v;
  };
  uint64_t v;
  if (n < 8) {
    v = kOnes * 'a';
    // Overwrites only the first n bytes, so the rest remain the padding letter and raise no mark.
    if (n > 0) std::memcpy(&v, p, n);
    return special(v);
  }
  uint64_t found = 0;
  for (size_t i = 0; i + 8 <= n; i += 8) {
    std::memcpy(&v, p + i, 8);
    found |= special(v);
  }
  std::memcpy(&v, p + n - 8, 8);
  return found | special(v);
}
#endif

}  // namespace

// False means the text can stand between quotes just as it is. True is only a hint: it is also
// given for bytes from 0x80 up, which append_escaped() copies unchanged when they are well-formed
// UTF-8.
bool needs_escape(std::string_view s) { return any_needs_escape(&s, 1); }

// ORs the marks of all the texts and tests once at the end, without an early exit. With count 0
// the answer is false.
bool any_needs_escape(const std::string_view* texts, size_t count) {
#if defined(__SSE2__) || defined(_M_X64)
  __m128i found = _mm_setzero_si128();
  for (size_t k = 0; k < count; ++k) {
    found = _mm_or_si128(found, special_in(texts[k].data(), texts[k].size()));
  }
  return _mm_movemask_epi8(found) != 0;
#else
  uint64_t found = 0;
  for (size_t k = 0; k < count; ++k) found |= special_in(texts[k].data(), texts[k].size());
  return (found & 0x8080808080808080ull) != 0;
#endif
}

namespace {

// The escaped form of the text without its quotes, handed to `emit`
// (bool(const char*, size_t): false stops it) in runs of at most 4 KB, or
// the text's plain head at once; false once `emit` stopped it.
template <class Emit>
bool escape_body(std::string_view s, Emit&& emit) {
  static const char* hex = "0123456789abcdef";
  // The plain head goes out as it is: most texts need no escape at all.
  const size_t head = plain_run(s);
  // The head is passed straight from the text, without going through the buffer, so this one run
  // can be longer than 4 KB.
  if (head > 0 && !emit(s.data(), head)) return false;
  if (head == s.size()) return true;
  // The rest goes eight bytes at a time through a small buffer that is
  // handed on when full: a hand-over per run or escape costs more than the
  // copying itself.
  char buf[4096];
  size_t used = 0;
  const char* p = s.data();
  const size_t n = s.size();
  auto plain = [](unsigned char c) { return c >= 0x20 && c != '"' && c != '\\' && c < 0x80; };
  // Writes the escaped form of the byte (or UTF-8 sequence) at i, at most
  // six bytes, and steps past it.
  auto escape = [&](size_t& i) {
    const auto c = static_cast<unsigned char>(p[i]);
    char* w = buf + used;
    if (c >= 0x80) {
      // Only well-formed UTF-8 is written as it is; each byte of an
      // ill-formed sequence becomes the escaped replacement character, so
      // the document stays valid and reads back.
      const size_t seq = utf8_sequence(s, i);
      if (seq == 0) {
        std::memcpy(w, "\\ufffd", 6);
        used += 6;
        ++i;
      } else {
        std::memcpy(w, p + i, seq);
        used += seq;
        i += seq;
      }
      return;
    }
    char short_form = 0;
    switch (c) {
      case '"':
        short_form = '"';
        break;
      case '\\':
        short_form = '\\';
        break;
      case '\b':
        short_form = 'b';
        break;
      case '\t':
        short_form = 't';
        break;
      case '\n':
        short_form = 'n';
        break;
      case '\f':
        short_form = 'f';
        break;
      case '\r':
        short_form = 'r';
        break;
      default:
        break;
    }
    w[0] = '\\';
    if (short_form != 0) {
      w[1] = short_form;
      used += 2;
    } else {
      std::memcpy(w + 1, "u00", 3);
      w[4] = hex[c >> 4];
      w[5] = hex[c & 0xF];
      used += 6;
    }
    ++i;
  };
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  size_t i = head;
  while (i + 8 <= n) {
    // One round adds at most seven plain bytes and a six-byte escape, 13 in all, and the copy
    // below writes eight bytes at once, so 16 free bytes are enough.
    if (used + 16 > sizeof buf) {
      if (!emit(buf, used)) return false;
      used = 0;
    }
    uint64_t v;
    std::memcpy(&v, p + i, 8);
    const uint64_t quote = v ^ (kOnes * '"'), slash = v ^ (kOnes * '\\');
    // A high bit in a lane: a control byte, a quote, a backslash or a byte
    // of 0x80 or more.
    const uint64_t hit =
        (((v - kOnes * 0x20) & ~v) | ((quote - kOnes) & ~quote) | ((slash - kOnes) & ~slash) | v) &
        kHigh;
    // Copies the word before looking at hit; if there is one, used grows only by the plain bytes
    // and the escape overwrites the rest.
    std::memcpy(buf + used, p + i, 8);
    if (hit == 0) {
      used += 8;
      i += 8;
      continue;
    }
    // The plain bytes before the first special one are copied already.
    // (Lanes above a true hit may show false ones, never below it.)
    size_t k = 0;
    if constexpr (std::endian::native == std::endian::little) {
      // In little-endian order the lowest marked lane is the first special byte in the text. The
      // other branch looks byte by byte, and it ends within the word because a nonzero hit means a
      // special byte is there.
      k = static_cast<size_t>(std::countr_zero(hit)) / 8;
    } else {
      while (plain(static_cast<unsigned char>(p[i + k]))) ++k;
    }
    used += k;
    i += k;
    escape(i);
  }
  // The last bytes, fewer than eight, go one at a time, as a word read would pass the end of the
  // text.
  while (i < n) {
    if (used + 6 > sizeof buf) {
      if (!emit(buf, used)) return false;
      used = 0;
    }
    if (plain(static_cast<unsigned char>(p[i]))) {
      buf[used++] = p[i++];
    } else {
      escape(i);
    }
  }
  return used == 0 || emit(buf, used);
}

}  // namespace

void append_escaped(std::string& out, std::string_view s) {
  // Room for the text as it is; escapes are rare in stored documents. The
  // room grows geometrically: a line of many short texts must not move at
  // each one.
  if (const size_t need = out.size() + s.size() + 2; need > out.capacity()) {
    // Reserving only the exact need on each call could move the string every time; doubling keeps
    // the total copying linear.
    out.reserve(std::max(need, 2 * out.capacity()));
  }
  out.push_back('"');
  escape_body(s, [&out](const char* p, size_t n) {
    out.append(p, n);
    return true;
  });
  out.push_back('"');
}

// Appends the quoted text to out and calls flush with the whole of out, earlier content included,
// whenever it has reached piece bytes. With piece 4 and an empty out, abcdef flushes "abc with its
// opening quote and leaves def with its closing quote in out. That remainder is the caller's to
// flush. False means flush refused, and out then still holds the refused piece.
bool append_escaped_in_pieces(std::string& out, std::string_view s, size_t piece,
                              const std::function<bool(std::string_view)>& flush) {
  // A piece of 0 would leave room for no byte and the loop in put would never advance.
  piece = std::max<size_t>(piece, 1);
  auto put = [&](const char* p, size_t n) {
    while (n > 0) {
      if (out.size() >= piece) {
        if (!flush(out)) return false;
        out.clear();
      }
      const size_t k = std::min(n, piece - out.size());
      out.append(p, k);
      p += k;
      n -= k;
    }
    return true;
  };
  return put("\"", 1) && escape_body(s, put) && put("\"", 1);
}

namespace {

// Lays out the shortest digits of a float: fixed notation when the decimal
// exponent lies in [lo, hi], exponent notation otherwise.
template <class F>
char* format_float_to(char* out, F v, int lo, int hi) {
  // JSON has no form for infinity or NaN, so they are written as null.
  if (!std::isfinite(v)) {
    std::memcpy(out, "null", 4);
    return out + 4;
  }
  // Laid out in place: a line of history holds one of these per statement.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view s(buf, static_cast<size_t>(res.ptr - buf));
  bool neg = false;
  if (!s.empty() && s[0] == '-') {
    neg = true;
    s.remove_prefix(1);
  }
  size_t epos = s.find('e');
  char digits[40];
  size_t n = 0;
  for (char c : s.substr(0, epos)) {
    if (c != '.' && n < sizeof digits) digits[n++] = c;
  }
  int exp = 0;
  // from_chars accepts a minus sign but not a plus, so a plus is skipped first.
  std::from_chars(s.data() + epos + 1 + (s[epos + 1] == '+' ? 1 : 0), s.data() + s.size(), exp);
  while (n > 1 && digits[n - 1] == '0') --n;
  // kFloatTextRoom: the widest fixed form of the widest range asked for, with room.
  size_t w = 0;
  auto put = [&](char c) { out[w++] = c; };
  auto put_digits = [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) out[w++] = digits[i];
  };
  if (neg) put('-');
  const int count = static_cast<int>(n);
  if (exp >= lo && exp <= hi) {
    if (exp >= 0) {
      // Some digits fall after the point: 1234.5 has the digits 12345 and exponent 3, so four go
      // before it.
      if (count > exp + 1) {
        put_digits(0, static_cast<size_t>(exp + 1));
        put('.');
        put_digits(static_cast<size_t>(exp + 1), n);
      } else {
        put_digits(0, n);
        // Fills up to the units place and adds ".0": the digits 15 with exponent 2 become 150.0.
        // The point makes read_value() take the number back as a Float rather than an integer.
        for (int i = 0; i < exp + 1 - count; ++i) put('0');
        put('.');
        put('0');
      }
    } else {
      put('0');
      put('.');
      // 0.00015 has exponent -4, so three zeros come between the point and the digits 15.
      for (int i = 0; i < -exp - 1; ++i) put('0');
      put_digits(0, n);
    }
  } else {
    put(digits[0]);
    if (n > 1) {
      put('.');
      put_digits(1, n);
    }
    put('e');
    put(exp < 0 ? '-' : '+');
    // The exponent gets no padding, so 1e16 as a double is written 1e+16 and 1.5e-7 as 1.5e-7.
    w = static_cast<size_t>(std::to_chars(out + w, out + kFloatTextRoom, exp < 0 ? -exp : exp).ptr -
                            out);
  }
  return out + w;
}

template <class F>
std::string format_float(F v, int lo, int hi) {
  char out[kFloatTextRoom];
  return std::string(out, format_float_to(out, v, lo, hi));
}

}  // namespace

std::string format_f64(double v) { return format_float(v, -5, 15); }
std::string format_f32(float v) { return format_float(v, -6, 12); }
char* format_f64_to(char* out, double v) { return format_float_to(out, v, -5, 15); }

void Writer::newline_indent(size_t level) {
  out_.push_back('\n');
  out_.append(level * 2, ' ');
}

// Must run before the bytes of each value. It first hands over collected output, then writes the
// comma and line break the value's place calls for.
void Writer::before_value() {
  if (sink_ && out_.size() >= piece_) {
    // The sink is called first so that it still gets each piece after an earlier failure, while
    // drained_ stays false once it has been false. Output written after the last such check
    // remains in out_.
    drained_ = sink_(out_) && drained_;
    out_.clear();
  }
  // The key already wrote the separator and counted the member, so its value follows directly.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (stack_.empty()) return;
  Frame& f = stack_.back();
  if (f.count > 0) out_.push_back(',');
  if (pretty_) newline_indent(stack_.size());
  ++f.count;
}

void Writer::begin_object() {
  before_value();
  out_.push_back('{');
  stack_.push_back({true, 0});
}

void Writer::end_object() {
  // A container must be open, and the count is read before its frame goes. The indent is taken
  // after the pop, which lines the brace up with the line that opened it; an empty object stays {}
  // even when pretty.
  size_t count = stack_.back().count;
  stack_.pop_back();
  if (pretty_ && count > 0) newline_indent(stack_.size());
  out_.push_back('}');
}

void Writer::begin_array() {
  before_value();
  out_.push_back('[');
  stack_.push_back({false, 0});
}

void Writer::end_array() {
  size_t count = stack_.back().count;
  stack_.pop_back();
  if (pretty_ && count > 0) newline_indent(stack_.size());
  out_.push_back(']');
}

// Only valid inside an object, and exactly one value or container must follow, since after_key_
// suppresses the separator of whatever comes next.
void Writer::key(std::string_view k) {
  Frame& f = stack_.back();
  if (f.count > 0) out_.push_back(',');
  if (pretty_) newline_indent(stack_.size());
  ++f.count;
  append_escaped(out_, k);
  out_ += pretty_ ? ": " : ":";
  after_key_ = true;
}

void Writer::null() {
  before_value();
  out_ += "null";
}
void Writer::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
}
void Writer::unsigned_int(uint64_t v) {
  before_value();
  out_ += std::to_string(v);
}
void Writer::signed_int(int64_t v) {
  before_value();
  out_ += std::to_string(v);
}
void Writer::f64(double v) {
  before_value();
  out_ += format_f64(v);
}
void Writer::f32(float v) {
  before_value();
  out_ += format_f32(v);
}
void Writer::string(std::string_view s) {
  before_value();
  append_escaped(out_, s);
}

void Codec<char32_t>::write(Writer& w, char32_t v) {
  std::string s;
  append_utf8(s, v);
  w.string(s);
}

// ---------------------------------------------------------------------------
// Date and time texts

using namespace std::chrono;

// Seconds east of UTC in the machine's time zone at that instant, so summer time is taken into
// account. Falls back to 0, that is UTC, when the conversion fails.
long local_utc_offset(sys_seconds at) {
  time_t t = static_cast<time_t>(at.time_since_epoch().count());
  struct tm tm {};
  if (localtime_r(&t, &tm) == nullptr) return 0;
  return tm.tm_gmtoff;
}

// Uses the shortest of three, six or nine digits that loses nothing: 500000000 gives .500, 250000
// gives .000250 and 1500 gives .000001500. Zero gives no fraction at all.
std::string format_fraction(uint32_t nanos) {
  if (nanos == 0) return {};
  char buf[16];
  if (nanos % 1000000 == 0) {
    std::snprintf(buf, sizeof buf, ".%03u", nanos / 1000000);
  } else if (nanos % 1000 == 0) {
    std::snprintf(buf, sizeof buf, ".%06u", nanos / 1000);
  } else {
    std::snprintf(buf, sizeof buf, ".%09u", nanos);
  }
  return buf;
}

namespace {

std::string format_civil(local_time<nanoseconds> t, bool with_date) {
  // floor rather than a cast, so that times before 1970 fall on the earlier day and the time of
  // day is never negative.
  auto day = floor<days>(t);
  year_month_day ymd{day};
  hh_mm_ss<nanoseconds> hms{t - day};
  char buf[64];
  std::string out;
  if (with_date) {
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
    out += buf;
  }
  std::snprintf(buf, sizeof buf, "%02ld:%02ld:%02ld", static_cast<long>(hms.hours().count()),
                static_cast<long>(hms.minutes().count()), static_cast<long>(hms.seconds().count()));
  out += buf;
  out += format_fraction(static_cast<uint32_t>(hms.subseconds().count()));
  return out;
}

// A small cursor for the date and time grammars.
struct Cursor {
  std::string_view s;
  size_t i = 0;
  // Reads exactly n digits. On failure neither i nor out changes, so the caller may try something
  // else at the same place.
  bool digits(size_t n, int& out) {
    if (i + n > s.size()) return false;
    int v = 0;
    for (size_t k = 0; k < n; ++k) {
      char c = s[i + k];
      if (!is_digit(c)) return false;
      v = v * 10 + (c - '0');
    }
    i += n;
    out = v;
    return true;
  }
  bool lit(char c) {
    if (i < s.size() && s[i] == c) {
      ++i;
      return true;
    }
    return false;
  }
  bool done() const { return i == s.size(); }
  void ws() {
    while (i < s.size() && is_ws(s[i])) ++i;
  }
  // Only white space up to the end.
  bool rest_blank() {
    ws();
    return done();
  }
};

bool parse_date(Cursor& c, year_month_day& out) {
  int y, m, d;
  if (!c.digits(4, y) || !c.lit('-') || !c.digits(2, m) || !c.lit('-') || !c.digits(2, d)) {
    return false;
  }
  out = year_month_day{year{y}, month{static_cast<unsigned>(m)}, day{static_cast<unsigned>(d)}};
  // The pattern alone would let 2023-02-29 through; ok() checks the date against the calendar. out
  // may hold an invalid date when this returns false.
  return out.ok();
}

// hours:minutes[:seconds[.fraction]]; seconds required when need_seconds.
// White space may stand between the parts.
bool parse_time(Cursor& c, nanoseconds& out, bool need_seconds) {
  int h, m, s = 0;
  if (!c.digits(2, h)) return false;
  c.ws();
  if (!c.lit(':')) return false;
  c.ws();
  if (!c.digits(2, m)) return false;
  bool have_seconds = false;
  // Kept so that white space after the minutes can be given back if no seconds follow; the caller
  // decides what may come there.
  size_t before = c.i;
  c.ws();
  if (c.lit(':')) {
    c.ws();
    if (!c.digits(2, s)) return false;
    have_seconds = true;
  } else {
    c.i = before;
  }
  if (need_seconds && !have_seconds) return false;
  // A leap second written as 60 is refused.
  if (h > 23 || m > 59 || s > 59) return false;
  int64_t nanos = 0;
  if (have_seconds && c.lit('.')) {
    size_t start = c.i;
    int64_t scale = 100000000;
    while (c.i < c.s.size() && is_digit(c.s[c.i])) {
      // The first digit counts 100,000,000 nanoseconds, so .5 gives 500,000,000. After nine digits
      // scale is 0 and further digits are accepted but dropped, not rounded.
      if (scale > 0) nanos += (c.s[c.i] - '0') * scale;
      scale /= 10;
      ++c.i;
    }
    if (c.i == start) return false;
  }
  out = hours{h} + minutes{m} + seconds{s} + nanoseconds{nanos};
  return true;
}

}  // namespace

OffsetDateTime OffsetDateTime::now() { return {time_point_cast<nanoseconds>(system_clock::now())}; }

LocalDateTime LocalDateTime::now() {
  auto inst = time_point_cast<nanoseconds>(system_clock::now());
  // The offset is looked up for this very instant and added, so the stored time is what a wall
  // clock shows here.
  long off = local_utc_offset(floor<seconds>(inst));
  return {local_time<nanoseconds>{inst.time_since_epoch() + seconds{off}}};
}

// Only the instant is stored, so the text carries the local zone's offset and not the one the
// value may have been parsed with. An offset of 19800 seconds is written +05:30, and 0 is written
// Z.
std::string format_offset_date_time(const OffsetDateTime& t) {
  long off = local_utc_offset(floor<seconds>(t.instant));
  local_time<nanoseconds> lt{t.instant.time_since_epoch() + seconds{off}};
  std::string out = format_civil(lt, true);
  if (off == 0) {
    out += 'Z';
  } else {
    long a = off < 0 ? -off : off;
    char buf[40];
    std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", off < 0 ? '-' : '+', a / 3600, (a / 60) % 60);
    out += buf;
  }
  return out;
}

std::string format_local_date_time(const LocalDateTime& t) { return format_civil(t.time, true); }

std::string format_time_of_day(const TimeOfDay& t) {
  // Counts from day zero of the clock; the date part is left out, so the day does not matter.
  return format_civil(local_time<nanoseconds>{t.since_midnight}, false);
}

// Needs a date, a T, t or space, a time with seconds, and an offset given as Z, UTC, +02, +0200 or
// +02:00. White space may stand before the offset and at the end.
std::optional<OffsetDateTime> parse_offset_date_time(std::string_view s) {
  Cursor c{s};
  year_month_day ymd;
  if (!parse_date(c, ymd)) return std::nullopt;
  if (!(c.lit('T') || c.lit('t') || c.lit(' '))) return std::nullopt;
  nanoseconds tod;
  if (!parse_time(c, tod, true)) return std::nullopt;
  while (c.i < s.size() && is_ws(s[c.i])) ++c.i;
  long off = 0;
  if (c.lit('Z') || c.lit('z')) {
    off = 0;
  } else if (c.i + 3 <= s.size() && (s[c.i] == 'U' || s[c.i] == 'u') &&
             (s[c.i + 1] == 'T' || s[c.i + 1] == 't') && (s[c.i + 2] == 'C' || s[c.i + 2] == 'c')) {
    c.i += 3;
  } else if (c.i < s.size() && (s[c.i] == '+' || s[c.i] == '-')) {
    bool neg = s[c.i] == '-';
    ++c.i;
    int oh, om = 0;
    if (!c.digits(2, oh)) return std::nullopt;
    if (c.lit(':')) {
      if (!c.digits(2, om)) return std::nullopt;
    } else if (c.i < s.size() && is_digit(s[c.i])) {
      if (!c.digits(2, om)) return std::nullopt;
    }
    if (oh > 23 || om > 59) return std::nullopt;
    off = (oh * 3600L + om * 60L) * (neg ? -1 : 1);
  } else {
    return std::nullopt;
  }
  if (!c.rest_blank()) return std::nullopt;
  auto local = sys_days{ymd}.time_since_epoch() + tod;
  // The offset is what local time is ahead of UTC, so it is subtracted: 12:00:00+02:00 is the
  // instant 10:00:00 UTC.
  return OffsetDateTime{sys_time<nanoseconds>{local - seconds{off}}};
}

// Only a capital T separates date and time here, with white space allowed around it. A trailing
// offset or Z is refused by the check for a blank rest.
std::optional<LocalDateTime> parse_local_date_time(std::string_view s) {
  Cursor c{s};
  year_month_day ymd;
  if (!parse_date(c, ymd)) return std::nullopt;
  c.ws();
  if (!c.lit('T')) return std::nullopt;
  c.ws();
  nanoseconds tod;
  if (!parse_time(c, tod, true)) return std::nullopt;
  if (!c.rest_blank()) return std::nullopt;
  return LocalDateTime{local_time<nanoseconds>{local_days{ymd}.time_since_epoch() + tod}};
}

// Seconds may be left out: 12:30 reads as 12:30:00.
std::optional<TimeOfDay> parse_time_of_day(std::string_view s) {
  Cursor c{s};
  nanoseconds tod;
  if (!parse_time(c, tod, false)) return std::nullopt;
  if (!c.rest_blank()) return std::nullopt;
  return TimeOfDay{tod};
}

void Codec<OffsetDateTime>::read(Reader& r, OffsetDateTime& v) {
  // Called for its side effect of skipping white space, so that offset() gives the opening quote
  // and a bad value is reported there. The other two date and time reads do the same.
  r.next();
  size_t at = r.offset();
  std::string s = r.read_string();
  auto t = parse_offset_date_time(s);
  if (!t)
    r.fail_at(at, "invalid value: string \"" + s + "\", expected a date and time with offset");
  v = *t;
}

void Codec<LocalDateTime>::read(Reader& r, LocalDateTime& v) {
  r.next();
  size_t at = r.offset();
  std::string s = r.read_string();
  auto t = parse_local_date_time(s);
  if (!t) r.fail_at(at, "invalid value: string \"" + s + "\", expected a date and time");
  v = *t;
}

void Codec<TimeOfDay>::read(Reader& r, TimeOfDay& v) {
  r.next();
  size_t at = r.offset();
  std::string s = r.read_string();
  auto t = parse_time_of_day(s);
  if (!t) r.fail_at(at, "invalid value: string \"" + s + "\", expected a time of day");
  v = *t;
}

}  // namespace quarn::core::json
