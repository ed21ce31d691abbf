/*
 * Decides what the inspector's editor is given, what a field row shows and what an edit stages.
 * The JSON rules rest on Reader, a recursive descent parser that builds the pretty text and the
 * comparison form in one pass. read_container() runs it and drops anything but a valid object or
 * array; pretty_json_container() then takes the first output and same_json_container() compares
 * the second. Apply needs both: the editor holds the pretty text, and the comparison tells a mere
 * change of layout from a real edit.
 */
#include "src/shell/row_panel_rules.h"

#include "core/export/support.h"
#include "core/json.h"
#include "core/result.h"
#include "core/text.h"

namespace quarn::app {

namespace {

// Bounds the recursion of value(), object() and array(), so deep input can't exhaust the stack.
// The outermost container has depth 0, so 256 nested arrays pass and a 257th is refused.
constexpr int kMaxDepth = 256;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A strict reader of one JSON text that writes two things as it reads: the
// pretty layout (scalars copied byte for byte) and a canonical form for
// comparing values (strings decoded, length-prefixed).
class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}

  // Reads the whole text; false when it is not one JSON value.
  bool read() {
    skip_ws();
    if (!value(0)) return false;
    skip_ws();
    // Anything left after the value fails the text, as in "{} x".
    return i_ == s_.size();
  }
  bool container() const { return container_; }
  std::string& pretty() { return pretty_; }
  const std::string& canonical() const { return canon_; }

 private:
  void skip_ws() {
    while (i_ < s_.size() &&
           (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) {
      ++i_;
    }
  }
  void newline(int depth) {
    pretty_.push_back('\n');
    pretty_.append(static_cast<size_t>(depth) * 2, ' ');
  }
  // substr() clamps at the end of the text, so a shortened "tru" just compares unequal. Letters
  // after the word, as in "truex", are caught by the caller, which expects a separator or the end.
  bool literal(std::string_view word) {
    if (s_.substr(i_, word.size()) != word) return false;
    pretty_.append(word);
    canon_.append(word);
    i_ += word.size();
    return true;
  }

  bool value(int depth) {
    if (i_ >= s_.size()) return false;
    // Only the outermost value sets this, so a scalar reads well and is still turned away by
    // read_container().
    if (depth == 0) container_ = s_[i_] == '{' || s_[i_] == '[';
    switch (s_[i_]) {
      case '{':
        return object(depth);
      case '[':
        return array(depth);
      case '"':
        return string();
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      default:
        return number();
    }
  }

  // Enters on the brace. For {"a":[1,2]} the canonical form is {s1:a:[n1;,n2;]}, while the pretty
  // text puts the member and both numbers on lines of their own, indented by two and four spaces.
  // On failure both outputs are left half written, so they count only when read() returned true.
  bool object(int depth) {
    if (depth >= kMaxDepth) return false;
    ++i_;
    pretty_.push_back('{');
    canon_.push_back('{');
    skip_ws();
    // An empty object stays "{}" on one line; the loop below would break the line first.
    if (i_ < s_.size() && s_[i_] == '}') {
      ++i_;
      pretty_.push_back('}');
      canon_.push_back('}');
      return true;
    }
    for (bool first = true;; first = false) {
      if (!first) {
        pretty_.push_back(',');
        canon_.push_back(',');
      }
      newline(depth + 1);
      skip_ws();
      // string() skips its first character unseen, so the quote must be checked before the call.
      // This also refuses a trailing comma, where a brace stands in place of a name.
      if (i_ >= s_.size() || s_[i_] != '"' || !string()) return false;
      skip_ws();
      if (i_ >= s_.size() || s_[i_] != ':') return false;
      ++i_;
      pretty_.append(": ");
      canon_.push_back(':');
      skip_ws();
      if (!value(depth + 1)) return false;
      skip_ws();
      if (i_ >= s_.size()) return false;
      if (s_[i_] == ',') {
        ++i_;
        continue;
      }
      if (s_[i_] != '}') return false;
      ++i_;
      newline(depth);
      pretty_.push_back('}');
      canon_.push_back('}');
      return true;
    }
  }

  bool array(int depth) {
    if (depth >= kMaxDepth) return false;
    ++i_;
    pretty_.push_back('[');
    canon_.push_back('[');
    skip_ws();
    if (i_ < s_.size() && s_[i_] == ']') {
      ++i_;
      pretty_.push_back(']');
      canon_.push_back(']');
      return true;
    }
    for (bool first = true;; first = false) {
      if (!first) {
        pretty_.push_back(',');
        canon_.push_back(',');
      }
      newline(depth + 1);
      skip_ws();
      // After a trailing comma the closing bracket falls through to number(), which finds no digit
      // and fails.
      if (!value(depth + 1)) return false;
      skip_ws();
      if (i_ >= s_.size()) return false;
      if (s_[i_] == ',') {
        ++i_;
        continue;
      }
      if (s_[i_] != ']') return false;
      ++i_;
      newline(depth);
      pretty_.push_back(']');
      canon_.push_back(']');
      return true;
    }
  }

  // Leaves i_ alone, so string() can look ahead for a second surrogate and still back out.
  bool hex4(size_t at, uint32_t& out) const {
    if (at + 4 > s_.size()) return false;
    out = 0;
    for (size_t k = 0; k < 4; ++k) {
      const int h = hex_value(s_[at + k]);
      if (h < 0) return false;
      out = out * 16 + static_cast<uint32_t>(h);
    }
    return true;
  }

  bool string() {
    const size_t start = i_;
    ++i_;
    std::string decoded;
    while (true) {
      if (i_ >= s_.size()) return false;
      const char c = s_[i_];
      if (c == '"') break;
      // JSON wants control characters escaped; a raw line break or tab inside a string fails the
      // text.
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        decoded.push_back(c);
        ++i_;
        continue;
      }
      if (i_ + 1 >= s_.size()) return false;
      const char e = s_[i_ + 1];
      i_ += 2;
      switch (e) {
        case '"':
        case '\\':
        case '/':
          decoded.push_back(e);
          break;
        case 'b':
          decoded.push_back('\b');
          break;
        case 'f':
          decoded.push_back('\f');
          break;
        case 'n':
          decoded.push_back('\n');
          break;
        case 'r':
          decoded.push_back('\r');
          break;
        case 't':
          decoded.push_back('\t');
          break;
        case 'u': {
          uint32_t cp = 0;
          if (!hex4(i_, cp)) return false;
          i_ += 4;
          uint32_t low = 0;
          if (cp >= 0xD800 && cp < 0xDC00 && i_ + 1 < s_.size() && s_[i_] == '\\' &&
              s_[i_ + 1] == 'u' && hex4(i_ + 2, low) && low >= 0xDC00 && low < 0xE000) {
            i_ += 6;
            core::json::append_utf8(decoded, 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00));
          } else if (cp >= 0xD800 && cp < 0xE000) {
            // A lone surrogate has no UTF-8 form: kept as a marker that no
            // valid UTF-8 text contains.
            decoded.push_back(static_cast<char>(0xFF));
            // Both bytes are kept so that different lone surrogates compare unequal.
            decoded.push_back(static_cast<char>(cp >> 8));
            decoded.push_back(static_cast<char>(cp & 0xFF));
          } else {
            core::json::append_utf8(decoded, static_cast<char32_t>(cp));
          }
          break;
        }
        default:
          return false;
      }
    }
    ++i_;
    pretty_.append(s_.substr(start, i_ - start));
    canon_.push_back('s');
    canon_.append(std::to_string(decoded.size()));
    canon_.push_back(':');
    canon_.append(decoded);
    return true;
  }

  bool digits() {
    const size_t from = i_;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    return i_ > from;
  }

  bool number() {
    const size_t start = i_;
    if (s_[i_] == '-') ++i_;
    if (i_ >= s_.size()) return false;
    // A leading zero ends the integer part, so in "01" the 1 is left over and the caller refuses
    // it.
    if (s_[i_] == '0') {
      ++i_;
    } else if (!digits()) {
      return false;
    }
    if (i_ < s_.size() && s_[i_] == '.') {
      ++i_;
      if (!digits()) return false;
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (!digits()) return false;
    }
    // Numbers are compared as written: 1.0 and 1 differ, and no digits are lost to a conversion.
    const std::string_view lexeme = s_.substr(start, i_ - start);
    pretty_.append(lexeme);
    canon_.push_back('n');
    canon_.append(lexeme);
    canon_.push_back(';');
    return true;
  }

  std::string_view s_;
  size_t i_ = 0;
  bool container_ = false;
  std::string pretty_;
  std::string canon_;
};

std::optional<Reader> read_container(std::string_view text) {
  // Must come first: string() copies bytes from 0x80 up unchecked, and its 0xFF marker is
  // unambiguous only in valid UTF-8.
  if (!core::json::valid_utf8(text)) return std::nullopt;
  Reader r(text);
  if (!r.read() || !r.container()) return std::nullopt;
  return r;
}

}  // namespace

std::optional<std::string> pretty_json_container(std::string_view text) {
  auto r = read_container(text);
  if (!r) return std::nullopt;
  return std::move(r->pretty());
}

// False whenever either text is no container, even for two identical scalars, so callers compare
// the bytes themselves where that matters.
bool same_json_container(std::string_view a, std::string_view b) {
  const auto ra = read_container(a);
  if (!ra) return false;
  const auto rb = read_container(b);
  return rb && ra->canonical() == rb->canonical();
}

std::string inspector_editor_text(const std::optional<std::string>& value) {
  if (!value) return {};
  if (auto pretty = pretty_json_container(*value)) return std::move(*pretty);
  return *value;
}

size_t inspector_selected_field(std::optional<size_t> picked, size_t field_count,
                                size_t cursor_column) {
  // A pick from a wider result is passed over here, not cleared.
  return picked && *picked < field_count ? *picked : cursor_column;
}

std::string inspector_row_label(uint64_t row_index) {
  return "row " + core::format_thousands(row_index + 1);
}

FieldPreview inspector_field_preview(const std::optional<std::string>& value) {
  if (!value) return {FieldPreview::Kind::Null, "NULL"};
  if (value->empty()) return {FieldPreview::Kind::Empty, "''"};
  // The kind is fixed to Text, so the preview does not depend on the column's type.
  return {FieldPreview::Kind::Text, core::export_::cell_display_text(
                                        *value, static_cast<uint8_t>(core::ColumnKind::Text), 80)};
}

std::string inspector_cut_note(uint64_t shown_bytes, uint64_t size) {
  return "Showing the first " + core::format_size(shown_bytes) + " of " + core::format_size(size);
}

std::optional<std::string> inspector_apply_value(std::string_view editor_text,
                                                 const std::optional<std::string>& shown,
                                                 const std::optional<std::string>& loaded) {
  if (shown && (*shown == editor_text || same_json_container(*shown, editor_text))) {
    return std::nullopt;
  }
  // With {"a":1} loaded and {"a":2} staged, typing the first value back in any layout returns the
  // loaded bytes. Plain text needs no such case, since equal text is returned as typed below.
  if (loaded && same_json_container(*loaded, editor_text)) return *loaded;
  return std::string(editor_text);
}

}  // namespace quarn::app
