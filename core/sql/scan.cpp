/*
 * Finds quoted tokens and comments in SQL text, and builds copies with comments removed or with
 * hidden parts blanked. scan_special_at classifies a single offset; a walker steps one byte over
 * Plain and jumps to the span's end otherwise, because an offset inside a string would be read as
 * if it stood outside. strip_general, mask_sql and mysql_text_for_server walk this way.
 * strip_mysql and mask_mysql have loops of their own, since their comment rules differ from the
 * MySQL flag set. No state is kept between calls; resuming a strip relies on the caller passing
 * the right offset.
 */
#include "core/sql/scan.h"

namespace quarn::core::sql {

namespace {

using Kind = SpecialSpan::Kind;

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_byte(char c) { return is_ascii_letter(c) || is_ascii_digit(c) || c == '_'; }

// A byte of a dollar-quote tag: ASCII letters, digits, '_' and every byte of a
// multi-byte character.
bool is_tag_byte(char c) { return is_ident_byte(c) || static_cast<unsigned char>(c) >= 0x80; }

// The end of a token opened by `quote` at p: a doubled quote stands for one,
// and with `escapes` a backslash takes the next byte along.
std::size_t quoted_end(std::string_view t, std::size_t p, char quote, bool escapes) {
  // Only bytes after the opener are read, so the opener may differ from `quote`, as with [ and ].
  // For 'a''b' the pair at offsets 2 and 3 is skipped and the result is 6.
  std::size_t i = p + 1;
  while (i < t.size()) {
    const char c = t[i];
    if (escapes && c == '\\') {
      // A backslash as the last byte moves i past the end; the loop then stops and the text size
      // is returned, so no caller gets an offset beyond the text.
      i += 2;
      continue;
    }
    if (c == quote) {
      if (i + 1 < t.size() && t[i + 1] == quote) {
        i += 2;
        continue;
      }
      return i + 1;
    }
    ++i;
  }
  return t.size();
}

std::size_t line_end(std::string_view t, std::size_t from) {
  const std::size_t nl = t.find('\n', from);
  // The line feed is not part of the comment, so it survives stripping and still starts a new line
  // for the walkers.
  return nl == std::string_view::npos ? t.size() : nl;
}

std::size_t block_comment_end(std::string_view t, std::size_t p, bool nested) {
  int depth = 1;
  std::size_t i = p + 2;
  while (i < t.size() && depth > 0) {
    if (t[i] == '*' && i + 1 < t.size() && t[i + 1] == '/') {
      --depth;
      i += 2;
    } else if (nested && t[i] == '/' && i + 1 < t.size() && t[i + 1] == '*') {
      ++depth;
      i += 2;
    } else {
      ++i;
    }
  }
  return i;
}

// A standalone E or e right before the quote at p (PostgreSQL escape strings).
bool escape_string_prefix(std::string_view t, std::size_t p) {
  if (p == 0) return false;
  const char e = t[p - 1];
  if (e != 'E' && e != 'e') return false;
  // The E must be a word of its own: in type'x' it is the tail of a name. The test for offset 0
  // comes first because t[p - 2] would lie before the text.
  return p - 1 == 0 || !is_ident_byte(t[p - 2]);
}

SpecialSpan dollar_quote_at(std::string_view t, std::size_t p) {
  const SpecialSpan plain{Kind::Plain, p + 1};
  if (p > 0) {
    const char before = t[p - 1];
    // A dollar sign inside a name such as a$b$ belongs to the name and opens nothing.
    if (is_ident_byte(before) || before == '$') return plain;
  }
  // $1 is a parameter; a tag cannot begin with a digit.
  if (p + 1 >= t.size() || is_ascii_digit(t[p + 1])) return plain;
  std::size_t i = p + 1;
  while (i < t.size() && is_tag_byte(t[i])) ++i;
  if (i >= t.size() || t[i] != '$') return plain;
  // The tag includes both dollar signs, so $a$ is closed only by $a$ and a $$ in between is body
  // text. For $$a$$ the closing tag is found at 3 and the span ends at 5.
  const std::string_view tag = t.substr(p, i - p + 1);
  const std::size_t close = t.find(tag, i + 1);
  if (close == std::string_view::npos) return {Kind::Quoted, t.size()};
  return {Kind::Quoted, close + tag.size()};
}

bool needs_space_ok(std::string_view t, std::size_t after) {
  // The end of the text counts as white space, so a trailing "--" is a comment.
  return after >= t.size() || is_sql_space(t[after]);
}

// To blank: ASCII bytes become spaces; bytes of multi-byte characters stay so
// the mask remains valid UTF-8 wherever the input was.
void blank(std::string& s, std::size_t from, std::size_t to) {
  // Line feeds in the range become spaces too: a mask keeps offsets but not line numbers.
  for (std::size_t i = from; i < to && i < s.size(); ++i) {
    if (static_cast<unsigned char>(s[i]) < 0x80) s[i] = ' ';
  }
}

// MySQL's comment removal, with executable comments ("/*!") kept as text.
// Appends the stripped form of text[from, size) to out; true when the walk
// ended on a plain line feed, the only end at which it can be resumed later.
bool strip_mysql(std::string_view t, std::size_t from, std::string& out) {
  std::size_t i = from;
  // Start of the text not yet appended. Quoted tokens just move i past them; text is copied in one
  // piece when a comment or the end is reached.
  std::size_t copied = from;
  bool clean_end = false;
  while (i < t.size()) {
    const char c = t[i];
    // Cleared at each step so that only the last one counts. After any other ending a token could
    // still be open or half read, such as the first dash of "--".
    clean_end = false;
    if (c == '\'' || c == '"') {
      i = quoted_end(t, i, c, true);
    } else if (c == '`') {
      // A doubled backtick needs no case here: it reads as two adjacent tokens with the same final
      // end.
      const std::size_t close = t.find('`', i + 1);
      i = close == std::string_view::npos ? t.size() : close + 1;
    } else if (c == '#' || (c == '-' && i + 1 < t.size() && t[i + 1] == '-' &&
                            (needs_space_ok(t, i + 2) || mysql_line_start(t, i)))) {
      out.append(t.substr(copied, i - copied));
      i = line_end(t, i);
      copied = i;
    } else if (c == '/' && i + 1 < t.size() && t[i + 1] == '*') {
      if (i + 2 < t.size() && t[i + 2] == '!') {
        // Executable comment: the server runs its contents, so it stays.
        const std::size_t close = t.find("*/", i + 2);
        // `copied` stays put, so the whole executable comment goes out with the surrounding text.
        i = close == std::string_view::npos ? t.size() : close + 2;
        continue;
      }
      out.append(t.substr(copied, i - copied));
      const std::size_t close = t.find("*/", i + 2);
      if (close == std::string_view::npos) {
        i = t.size();
        copied = i;
      } else {
        out.push_back(' ');
        i = close + 2;
        copied = i;
      }
    } else {
      clean_end = c == '\n';
      ++i;
    }
  }
  out.append(t.substr(copied));
  return clean_end;
}

bool strip_general(std::string_view t, std::size_t from, const ScanFlags& flags, std::string& out) {
  std::size_t p = from;
  std::size_t copied = from;
  bool clean_end = false;
  while (p < t.size()) {
    // Gets the whole text rather than a tail, because an E before a quote or a name before a
    // dollar sign may lie before `from`.
    const SpecialSpan span = scan_special_at(t, p, flags);
    clean_end = false;
    switch (span.kind) {
      case Kind::Plain:
        clean_end = t[p] == '\n';
        ++p;
        break;
      case Kind::Quoted:
        p = span.end;
        break;
      case Kind::Comment:
        out.append(t.substr(copied, p - copied));
        // Unlike strip_mysql, this puts a space for line comments as well.
        out.push_back(' ');
        p = span.end;
        copied = p;
        break;
    }
  }
  out.append(t.substr(copied));
  return clean_end;
}

}  // namespace

bool mysql_line_start(std::string_view t, std::size_t p) {
  while (p > 0 && (t[p - 1] == ' ' || t[p - 1] == '\t')) --p;
  return p == 0 || t[p - 1] == '\n';
}

std::string mysql_text_for_server(std::string_view t) {
  std::string out;
  bool changed = false;
  std::size_t copied = 0;
  std::size_t p = 0;
  while (p < t.size()) {
    const char c = t[p];
    // Must be tested before scan_special_at, which reads "--x" as Plain under the MySQL flags.
    // Dashes inside strings are not touched, since the walk jumps over quoted tokens.
    if (c == '-' && p + 2 < t.size() && t[p + 1] == '-' && !is_sql_space(t[p + 2]) &&
        mysql_line_start(t, p)) {
      // The server reads "--" as a comment only before white space.
      out.append(t.substr(copied, p + 2 - copied));
      out.push_back(' ');
      changed = true;
      copied = p + 2;
      // Skips the rest of the comment, so the quote in "--it's" opens no string; that line becomes
      // "-- it's".
      p = line_end(t, p);
      continue;
    }
    const SpecialSpan span = scan_special_at(t, p, kMySqlScanFlags);
    p = span.kind == Kind::Plain ? p + 1 : span.end;
  }
  if (!changed) return std::string(t);
  out.append(t.substr(copied));
  return out;
}

SpecialSpan scan_special_at(std::string_view t, std::size_t p, const ScanFlags& flags) {
  const SpecialSpan plain{Kind::Plain, p + 1};
  if (p >= t.size()) return {Kind::Plain, t.size()};
  const char b = t[p];
  const bool has_next = p + 1 < t.size();
  // A new opening byte must also be added to may_open_special, because split_dialect calls this
  // function only for bytes listed there.
  switch (b) {
    case '"':
      return {Kind::Quoted, quoted_end(t, p, '"', flags.backslash_escapes)};
    case '\'': {
      // Without backslash_escapes, a backslash escapes only in E'...' strings, and dollar_quotes
      // marks the dialect that has them. So 'a\' is complete, while E'a\'b' runs on to the last
      // quote.
      const bool escapes =
          flags.backslash_escapes || (flags.dollar_quotes && escape_string_prefix(t, p));
      return {Kind::Quoted, quoted_end(t, p, '\'', escapes)};
    }
    case '`':
      if (!flags.backtick_quotes) return plain;
      return {Kind::Quoted, quoted_end(t, p, '`', false)};
    case '[': {
      if (!flags.bracket_quotes) return plain;
      return {Kind::Quoted, quoted_end(t, p, ']', false)};
    }
    case '$':
      if (!flags.dollar_quotes) return plain;
      return dollar_quote_at(t, p);
    case '#':
      if (!flags.hash_comments) return plain;
      return {Kind::Comment, line_end(t, p)};
    case '-':
      if (!has_next || t[p + 1] != '-') return plain;
      // Keeps 5--3 an expression on MySQL. The line-start exception is not known here; walkers
      // that need it call mysql_line_start themselves.
      if (flags.dash_comment_needs_space && !needs_space_ok(t, p + 2)) return plain;
      return {Kind::Comment, line_end(t, p)};
    case '/':
      if (!has_next || t[p + 1] != '*') return plain;
      return {Kind::Comment, block_comment_end(t, p, flags.nested_block_comments)};
    default:
      return plain;
  }
}

bool strip_sql_comments_append(std::string_view text, std::size_t from, const ScanFlags& flags,
                               std::string& out) {
  if (flags == kMySqlScanFlags) return strip_mysql(text, from, out);
  return strip_general(text, from, flags, out);
}

std::string strip_sql_comments(std::string_view text, const ScanFlags& flags) {
  std::string out;
  // The result is never longer than the input, as a comment leaves at most one space.
  out.reserve(text.size());
  strip_sql_comments_append(text, 0, flags, out);
  return out;
}

std::string mask_mysql(std::string_view t) {
  std::string m(t);
  std::size_t i = 0;
  while (i < t.size()) {
    const char c = t[i];
    if (c == '\'' || c == '"') {
      // The quotes stay; a doubled quote closes and reopens, so both stay.
      std::size_t j = i + 1;
      while (j < t.size() && t[j] != c) {
        j += t[j] == '\\' ? 2 : 1;
      }
      // A backslash as the last byte leaves j one past the end.
      if (j > t.size()) j = t.size();
      blank(m, i + 1, j);
      i = j < t.size() ? j + 1 : j;
    } else if (c == '`') {
      std::size_t j = t.find('`', i + 1);
      if (j == std::string_view::npos) j = t.size();
      blank(m, i + 1, j);
      i = j < t.size() ? j + 1 : j;
    } else if (c == '#') {
      const std::size_t e = line_end(t, i);
      // The opening byte of a comment stays, unlike in mask_sql: "#a;b" becomes "#" and three
      // spaces.
      blank(m, i + 1, e);
      i = e;
    } else if (c == '-' && i + 1 < t.size() && t[i + 1] == '-') {
      const std::size_t e = line_end(t, i);
      blank(m, i + 1, e);
      i = e;
    } else if (c == '/' && i + 1 < t.size() && t[i + 1] == '*') {
      const std::size_t close = t.find("*/", i + 2);
      const std::size_t e = close == std::string_view::npos ? t.size() : close;
      blank(m, i + 1, e);
      i = close == std::string_view::npos ? t.size() : close + 2;
    } else {
      ++i;
    }
  }
  return m;
}

std::string mask_sql(std::string_view t, Driver dialect) {
  if (dialect == Driver::MySQL) return mask_mysql(t);
  const ScanFlags flags = scan_flags(dialect);
  std::string m(t);
  std::size_t p = 0;
  while (p < t.size()) {
    const SpecialSpan span = scan_special_at(t, p, flags);
    switch (span.kind) {
      case Kind::Plain:
        ++p;
        break;
      case Kind::Comment:
        blank(m, p, span.end);
        p = span.end;
        break;
      case Kind::Quoted:
        // Only the outermost bytes stay: $x$a;b$x$ becomes two dollar signs with seven spaces
        // between them, tag names included.
        if (span.end > p + 1) blank(m, p + 1, span.end - 1);
        p = span.end;
        break;
    }
  }
  return m;
}

}  // namespace quarn::core::sql
