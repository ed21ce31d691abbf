/*
 * Checks text typed into a cell against the column's kind and offers JSON helpers for errors,
 * reformatting and comparison. parse_cell_input is the centre: it picks a check by editor kind and
 * returns either the text to store or a ParseFailure with a message. takes_empty_string runs that
 * same check on an empty text before it looks at the type name. The JSON helpers parse their text
 * first and then work on the value tree. Only UnknownSetMembers keeps state between calls, as it
 * walks its text once.
 */
#include "src/grid/typed_parse.h"

#include <algorithm>
#include <cstdint>

#include "core/json.h"
#include "core/text.h"

namespace quarn::grid {

namespace {

// The code points with Unicode's White_Space property, so trimming also removes no-break (U+00A0)
// and ideographic (U+3000) spaces. The zero-width space U+200B is not among them and stays.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The code point that starts at `i` and its length; a broken sequence reads
// as one byte that is not white space.
std::pair<char32_t, size_t> decode_at(std::string_view s, size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  // The leading one bits of the first byte give the length; 0 marks a continuation byte or an
  // invalid lead. The caller must pass an `i` inside the text.
  size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  // The length is at least 1 even for broken input, so a caller stepping by it moves forward.
  if (n == 0 || i + n > s.size()) return {0xFFFD, 1};
  if (n == 1) return {b, 1};
  // The mask keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07 for
  // four. E2 80 83 gives 2, then 0x80, then 0x2003.
  char32_t cp = b & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return {0xFFFD, 1};
    cp = (cp << 6) | (c & 0x3F);
  }
  return {cp, n};
}

// Returns a view into the caller's text, which must outlive it.
std::string_view trim_white(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    const auto [cp, n] = decode_at(s, start);
    if (!is_white_space(cp)) break;
    start += n;
  }
  s.remove_prefix(start);
  // From the end: step back over continuation bytes to a lead byte.
  while (!s.empty()) {
    size_t i = s.size() - 1;
    while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80 && s.size() - i < 4) --i;
    const auto [cp, n] = decode_at(s, i);
    // The sequence must end exactly at the end of the text. A blank followed by a stray
    // continuation byte decodes to one byte, falls short of the end and stops the trimming, so
    // broken bytes are kept.
    if (i + n != s.size() || !is_white_space(cp)) break;
    s.remove_suffix(n);
  }
  return s;
}

// True for an empty span too, so callers that need a digit test for emptiness themselves.
bool all_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Checks the form only: a number too large for its column still passes.
bool is_integer(std::string_view s) {
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  return !s.empty() && all_digits(s);
}

// Accepts "5.", ".5" and "1.5e-3", and refuses ".", "1e" and "1.2.3"; the last fails because the
// fraction "2.3" still holds a point. Magnitude is not checked.
bool is_decimal(std::string_view s) {
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  std::string_view mantissa = s;
  // Lets a number without an exponent pass the same check as one with it, while "1e" replaces the
  // default with an empty span and fails.
  std::string_view exponent = "0";
  const size_t e = s.find_first_of("eE");
  if (e != std::string_view::npos) {
    mantissa = s.substr(0, e);
    exponent = s.substr(e + 1);
  }
  if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) exponent.remove_prefix(1);
  if (exponent.empty() || !all_digits(exponent)) return false;
  const size_t dot = mantissa.find('.');
  const std::string_view whole = mantissa.substr(0, dot);
  const std::string_view fraction =
      dot == std::string_view::npos ? std::string_view() : mantissa.substr(dot + 1);
  if (!all_digits(whole) || !all_digits(fraction)) return false;
  return !whole.empty() || !fraction.empty();
}

std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (const auto& s : items) {
    if (!out.empty()) out += sep;
    out += s;
  }
  return out;
}

// Writes a value tree recursively, keeping members in their stored order. `depth` is the nesting
// level of `v` and matters only when `pretty` is set, since newline does nothing otherwise.
void write_json(std::string& out, const core::json::Value& v, bool pretty, int depth) {
  using K = core::json::Value::Kind;
  const auto newline = [&](int d) {
    if (!pretty) return;
    out += '\n';
    out.append(static_cast<size_t>(d) * 2, ' ');
  };
  switch (v.kind) {
    case K::Null:
      out += "null";
      return;
    case K::Bool:
      out += v.boolean ? "true" : "false";
      return;
    case K::UInt:
      out += std::to_string(v.uint);
      return;
    case K::Int:
      out += std::to_string(v.sint);
      return;
    case K::Float:
      out += core::json::format_f64(v.number);
      return;
    case K::String:
      core::json::append_escaped(out, v.string);
      return;
    case K::Array:
      out += '[';
      for (size_t i = 0; i < v.items.size(); ++i) {
        if (i) out += ',';
        newline(depth + 1);
        write_json(out, v.items[i], pretty, depth + 1);
      }
      // The closing bracket goes back to the array's own indentation; an empty array skips the
      // break and stays [] in both layouts.
      if (!v.items.empty()) newline(depth);
      out += ']';
      return;
    case K::Object:
      out += '{';
      for (size_t i = 0; i < v.members.size(); ++i) {
        if (i) out += ',';
        newline(depth + 1);
        core::json::append_escaped(out, v.members[i].first);
        out += pretty ? ": " : ":";
        write_json(out, v.members[i].second, pretty, depth + 1);
      }
      if (!v.members.empty()) newline(depth);
      out += '}';
      return;
  }
}

bool same_value(const core::json::Value& a, const core::json::Value& b) {
  using K = core::json::Value::Kind;
  if (a.is_number() && b.is_number()) {
    // Integers of the same kind compare exactly, as doubles would merge 9007199254740992 and
    // 9007199254740993. Mixed kinds fall through to doubles, which makes 1 equal 1.0.
    if (a.kind == b.kind && a.kind == K::UInt) return a.uint == b.uint;
    if (a.kind == b.kind && a.kind == K::Int) return a.sint == b.sint;
    return a.as_double() == b.as_double();
  }
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case K::Null:
      return true;
    case K::Bool:
      return a.boolean == b.boolean;
    case K::String:
      return a.string == b.string;
    case K::Array:
      if (a.items.size() != b.items.size()) return false;
      for (size_t i = 0; i < a.items.size(); ++i) {
        if (!same_value(a.items[i], b.items[i])) return false;
      }
      return true;
    case K::Object: {
      if (a.members.size() != b.members.size()) return false;
      // Members are looked up by key, so their order does not matter.
      for (const auto& [key, value] : a.members) {
        const core::json::Value* other = b.find(key);
        if (!other || !same_value(value, *other)) return false;
      }
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

// The limit of two characters keeps the sum tiny. Both "5" and "05" pass; a caller that insists on
// two digits checks the size first.
bool parse_small_int(std::string_view text, unsigned max) {
  if (text.empty() || text.size() > 2 || !all_digits(text)) return false;
  unsigned v = 0;
  for (char c : text) v = v * 10 + static_cast<unsigned>(c - '0');
  return v <= max;
}

// Takes H:MM or H:MM:SS with an optional leading minus and fraction. "12:30:05.25" splits into the
// fields 12, 30, 05 and the fraction 25.
bool parse_time_text(std::string_view text, unsigned max_hours) {
  if (!text.empty() && text[0] == '-') text.remove_prefix(1);
  std::string_view main = text;
  std::string_view fraction = "0";
  const size_t dot = text.find('.');
  if (dot != std::string_view::npos) {
    main = text.substr(0, dot);
    fraction = text.substr(dot + 1);
  }
  std::vector<std::string_view> fields;
  size_t start = 0;
  while (true) {
    const size_t colon = main.find(':', start);
    // For the last field `colon` is npos, and substr cuts the oversized count down to the rest of
    // the text.
    fields.push_back(main.substr(start, colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  if (fields.size() != 2 && fields.size() != 3) return false;
  const std::string_view hours = fields[0];
  if (hours.empty() || !all_digits(hours)) return false;
  uint64_t h = 0;
  for (char c : hours) {
    h = h * 10 + static_cast<uint64_t>(c - '0');
    // Checked after each digit, so `h` stays small enough for the next multiplication however long
    // the text is.
    if (h > UINT32_MAX) return false;
  }
  if (h > max_hours) return false;
  // Hours may have any number of digits, minutes and seconds exactly two: "1:05" passes, "1:5"
  // does not.
  if (fields[1].size() != 2 || !parse_small_int(fields[1], 59)) return false;
  if (fields.size() == 3 && (fields[2].size() != 2 || !parse_small_int(fields[2], 59))) {
    return false;
  }
  // A trailing point, as in "12:30.", leaves the fraction empty and fails here.
  return !fraction.empty() && fraction.size() <= 6 && all_digits(fraction);
}

// Resumes at pos_ and returns the next piece that is not an option, or nullopt at the end. With
// options a and b, "a,x,,b,y" yields x, then y; the empty piece is skipped. done_ is set before
// the last piece is returned, so the call after it ends.
std::optional<std::string_view> UnknownSetMembers::next() {
  while (!done_) {
    const size_t comma = text_.find(',', pos_);
    const std::string_view piece = text_.substr(pos_, comma - pos_);
    if (comma == std::string_view::npos) {
      done_ = true;
    } else {
      pos_ = comma + 1;
    }
    if (piece.empty()) continue;
    if (options_.empty() || std::find(options_.begin(), options_.end(), piece) == options_.end()) {
      return piece;
    }
  }
  return std::nullopt;
}

std::optional<std::string_view> next_unknown_set_member(UnknownSetMembers& it) { return it.next(); }

// Numbers, dates, times and years are checked and returned trimmed. Text, Enum, Set and Json
// return the text as typed, because white space may belong to the value.
ParsedCell parse_cell_input(const ColumnEditor& column, std::string_view text) {
  const std::string_view t = trim_white(text);
  const auto fail = [](std::string m) { return ParsedCell(ParseFailure{std::move(m)}); };
  switch (column.kind) {
    case EditorKind::Text:
      return std::string(text);
    case EditorKind::Integer:
      return is_integer(t) ? ParsedCell(std::string(t)) : fail("Whole number expected");
    case EditorKind::Decimal:
      return is_decimal(t) ? ParsedCell(std::string(t)) : fail("Number expected");
    case EditorKind::Enum:
      // Without known options there is nothing to check against, so any text passes. The
      // comparison is exact, in case and in blanks.
      if (column.options.empty() ||
          std::find(column.options.begin(), column.options.end(), text) != column.options.end()) {
        return std::string(text);
      }
      return fail("Not one of: " + join(column.options, ", "));
    case EditorKind::Set: {
      // Must come before the walk, which reports every non-empty member as unknown when there are
      // no options.
      if (column.options.empty()) return std::string(text);
      UnknownSetMembers it(text, column.options);
      std::vector<std::string> unknown;
      while (auto piece = next_unknown_set_member(it)) unknown.emplace_back(*piece);
      if (unknown.empty()) return std::string(text);
      return fail("Unknown member: " + join(unknown, ", "));
    }
    case EditorKind::Boolean: {
      const std::string lower = core::ascii_lower(t);
      if (lower == "1" || lower == "true" || lower == "yes" || lower == "on") return "1";
      if (lower == "0" || lower == "false" || lower == "no" || lower == "off") return "0";
      return fail("Use 1 or 0");
    }
    case EditorKind::Date:
      return core::parse_ymd_date(t) ? ParsedCell(std::string(t))
                                     : fail("Date expected: YYYY-MM-DD");
    case EditorKind::DateTime: {
      const auto bad = [&] { return fail("Date/time expected: YYYY-MM-DD HH:MM:SS"); };
      // Either separator is accepted and a blank is written back: "2024-05-01T10:30" becomes
      // "2024-05-01 10:30". A date alone is returned unchanged.
      const size_t sep = t.find_first_of("T ");
      const std::string_view date = t.substr(0, sep);
      if (!core::parse_ymd_date(date)) return bad();
      if (sep == std::string_view::npos) return std::string(t);
      const std::string_view time = t.substr(sep + 1);
      // The text is already trimmed, so only a trailing T leads here, and it is dropped.
      if (time.empty()) return std::string(date);
      if (!parse_time_text(time, 23)) return bad();
      return std::string(date) + " " + std::string(time);
    }
    case EditorKind::Time:
      // Hours run to 838, the bound of MySQL's TIME, which can hold spans longer than a day; the
      // time of day in a DateTime stops at 23.
      return parse_time_text(t, 838) ? ParsedCell(std::string(t)) : fail("Time expected: HH:MM:SS");
    case EditorKind::Year:
      return t.size() == 4 && all_digits(t) ? ParsedCell(std::string(t))
                                            : fail("Year expected: YYYY");
    case EditorKind::Json: {
      auto v = core::json::parse_value(text, false);
      if (!v) return fail("Invalid JSON: " + v.error().text());
      // Parsing only validates; the typed layout is what gets stored.
      return std::string(text);
    }
  }
  return std::string(text);
}

bool takes_empty_string(const ColumnEditor& column) {
  if (std::holds_alternative<ParseFailure>(parse_cell_input(column, ""))) return false;
  // The Text editor accepts any input, so for that kind the type name has to decide. Without a
  // type name the answer is yes.
  if (column.kind != EditorKind::Text || column.type_text.empty()) return true;
  std::string name = core::ascii_lower(column.type_text);
  // "VARCHAR(20)" becomes "varchar". In "char (3)" the cut leaves a trailing blank, which the next
  // loop removes so that the exact lookup below can match.
  name = name.substr(0, name.find('('));
  while (!name.empty() && name.back() == ' ') name.pop_back();
  // The character and binary types of the three servers.
  static constexpr std::string_view kStrings[] = {
      "char",       "varchar",           "nchar",    "nvarchar", "text",      "tinytext",
      "mediumtext", "longtext",          "ntext",    "binary",   "varbinary", "tinyblob",
      "blob",       "mediumblob",        "longblob", "image",    "set",       "bpchar",
      "character",  "character varying", "name",     "citext",   "bytea",     "national character",
      "sysname"};
  return std::find(std::begin(kStrings), std::end(kStrings), name) != std::end(kStrings);
}

// nullopt means the text parses.
std::optional<std::string> json_error_sentence(std::string_view text) {
  auto v = core::json::parse_value(text, false);
  if (v) return std::nullopt;
  const auto& e = v.error();
  return "Invalid JSON — line " + std::to_string(e.line) + ", column " + std::to_string(e.column) +
         ": " + e.message;
}

// Writes from the parsed tree, so the white space between the input's tokens is lost. Text that
// does not parse gives nullopt rather than a partial result.
std::optional<std::string> reformat_json(std::string_view text, bool pretty) {
  auto v = core::json::parse_value(text, false);
  if (!v) return std::nullopt;
  std::string out;
  write_json(out, *v, pretty, 0);
  return out;
}

// Compares values, not spelling: {"a":1,"b":2} equals {"b":2,"a":1.0}. If either text does not
// parse the answer is false, even for two identical texts.
bool json_equal(std::string_view a, std::string_view b) {
  auto va = core::json::parse_value(a, false);
  auto vb = core::json::parse_value(b, false);
  return va && vb && same_value(*va, *vb);
}

}  // namespace quarn::grid
