/*
 * Reformats SQL by cutting it into tokens and writing them out with new white space; keywords are
 * upper-cased and other tokens keep their spelling. On MySQL format_sql first looks for DELIMITER
 * lines: with them format_around_delimiters copies routine bodies and formats the stretches under
 * ';', otherwise the whole text goes to format_plain. There one pass over the Tokenizer's result
 * chooses spaces and line breaks from the current token, the end of the output so far, the
 * parenthesis depth and the previous token. No grammar is checked, so incomplete statements are
 * formatted too.
 */
#include "core/sql/format.h"

#include <algorithm>
#include <initializer_list>
#include <unordered_set>
#include <vector>

#include "core/complete/keywords.h"
#include "core/sql/scan.h"
#include "core/sql/split.h"

namespace quarn::core::sql {

namespace {

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Bytes of non-ASCII UTF-8 characters. Counting them as word bytes keeps a name such as "größe" in
// one token.
bool is_high(char c) { return static_cast<unsigned char>(c) >= 0x80; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool one_of(std::string_view w, std::initializer_list<std::string_view> list) {
  return std::find(list.begin(), list.end(), w) != list.end();
}

// Bytes that make up operators. Adjacent ones stay one token, because the
// servers read a run of them as one operator (<=>, ->>, @>, &&, +=, ...) and
// a space inside the run would change what the statement means.
bool is_operator_byte(char c, Driver dialect) {
  switch (c) {
    case '<':
    case '>':
    case '=':
    case '!':
    case '~':
    case '^':
    case '&':
    case '|':
    case '?':
    case '%':
    case '+':
    case '-':
    case '*':
    case '/':
    case '@':
      return true;
    case '#':
      return dialect != Driver::MySQL;  // a comment in MySQL
    default:
      return false;
  }
}

// The tokens are views into the text, which has to outlive them. White space between tokens is
// dropped; inside literals and comments it stays.
class Tokenizer {
 public:
  Tokenizer(std::string_view t, Driver d) : t_(t), d_(d), flags_(scan_flags(d)) {}

  std::vector<std::string_view> tokens() {
    std::vector<std::string_view> out;
    std::size_t p = 0;
    while (p < t_.size()) {
      if (is_sql_space(t_[p])) {
        ++p;
        continue;
      }
      const std::size_t e = token_end(p);
      out.push_back(t_.substr(p, e - p));
      p = e;
    }
    return out;
  }

 private:
  // '.' and '$' may continue a word but not start one: a.b is one token, and $1 needs its own case
  // in token_end.
  bool word_start(char c) const {
    return is_letter(c) || is_digit(c) || c == '_' || is_high(c) ||
           (c == '@' && d_ != Driver::Postgres) || (c == '#' && d_ == Driver::SqlServer);
  }
  bool word_byte(char c) const {
    // MySQL names may hold '$' too; splitting them would break the name. In
    // PostgreSQL '@' and '#' are operators (@>, #>>), never part of a name.
    return is_letter(c) || is_digit(c) || c == '.' || c == '_' || is_high(c) || c == '$' ||
           ((c == '@' || c == '#') && d_ == Driver::SqlServer) || (c == '@' && d_ == Driver::MySQL);
  }
  bool at(std::size_t i, char c) const { return i < t_.size() && t_[i] == c; }
  bool comment_at(std::size_t i) const {
    return (at(i, '-') && at(i + 1, '-')) || (at(i, '/') && at(i + 1, '*')) ||
           (at(i, '#') && d_ == Driver::MySQL);
  }

  // Extends a quoted name over its dotted parts, quoted or not: after `db` the loop takes .`t` and
  // then .id, so `db`.`t`.id is one token and no space can get in. A dot at the end of the text is
  // included.
  std::size_t quoted_with_dots(std::size_t end) const {
    while (at(end, '.')) {
      const std::size_t q = end + 1;
      if (q < t_.size()) {
        const SpecialSpan next = scan_special_at(t_, q, flags_);
        if (next.kind == SpecialSpan::Kind::Quoted) {
          end = next.end;
          continue;
        }
      }
      end = q;
      while (end < t_.size() &&
             (is_letter(t_[end]) || is_digit(t_[end]) || t_[end] == '_' || t_[end] == '*')) {
        ++end;
      }
    }
    return end;
  }

  std::size_t word_end(std::size_t p) const {
    std::size_t i = p + 1;
    while (i < t_.size()) {
      if (word_byte(t_[i])) {
        ++i;
        continue;
      }
      // 1e-5: the sign belongs to the number's exponent.
      if ((t_[i] == '+' || t_[i] == '-') && i + 1 < t_.size() && is_digit(t_[i + 1]) &&
          (t_[i - 1] == 'e' || t_[i - 1] == 'E') && is_digit(t_[p])) {
        // The part before the e must be digits and dots. In 1.5e-3 it is 1.5, so the sign stays
        // inside the number; in 0x1e-5 it is 0x1, so the token ends at 0x1e and the minus is an
        // operator.
        const std::string_view mantissa = t_.substr(p, i - 1 - p);
        if (std::all_of(mantissa.begin(), mantissa.end(),
                        [](char c) { return is_digit(c) || c == '.'; })) {
          i += 2;
          continue;
        }
      }
      break;
    }
    return i;
  }

  // The order of the cases matters: comments are tested before operators because '-', '/' and '#'
  // can be operator bytes too. An unclosed block comment runs to the end of the text, and a byte
  // that fits no case is a token by itself, so the scan moves on.
  std::size_t token_end(std::size_t p) const {
    const char c = t_[p];
    const SpecialSpan span = scan_special_at(t_, p, flags_);
    if (span.kind == SpecialSpan::Kind::Quoted) return quoted_with_dots(span.end);
    if ((c == '-' && at(p + 1, '-')) || (c == '#' && d_ == Driver::MySQL)) {
      const std::size_t nl = t_.find('\n', p);
      return nl == std::string_view::npos ? t_.size() : nl;
    }
    if (c == '/' && at(p + 1, '*')) {
      const std::size_t close = t_.find("*/", p + 2);
      return close == std::string_view::npos ? t_.size() : close + 2;
    }
    if (c == ':') {
      if (at(p + 1, ':')) return p + 2;  // a cast
      if (p + 1 < t_.size() && (is_letter(t_[p + 1]) || t_[p + 1] == '_') &&
          (p == 0 || t_[p - 1] != ':')) {
        std::size_t i = p + 1;  // a :name parameter
        while (i < t_.size() && (is_letter(t_[i]) || is_digit(t_[i]) || t_[i] == '_')) ++i;
        return i;
      }
      // Keeps := whole, as in @n := 1; any other lone ':' stands by itself.
      if (p + 1 < t_.size() && one_of(t_.substr(p + 1, 1), {"<", "=", ">", "|"})) return p + 2;
      return p + 1;
    }
    if (c == '$' && p + 1 < t_.size() && is_digit(t_[p + 1])) return word_end(p);  // $1
    // Where '@' and '#' start names (@var, @@ROWCOUNT, #temp) they are
    // operators only when an operator byte follows.
    const bool operator_start = (c == '@' || c == '#') && d_ != Driver::Postgres
                                    ? p + 1 < t_.size() && t_[p + 1] != c &&
                                          is_operator_byte(t_[p + 1], d_) && !comment_at(p + 1)
                                    : is_operator_byte(c, d_);
    if (operator_start) {
      std::size_t i = p + 1;
      while (i < t_.size() && is_operator_byte(t_[i], d_) && !comment_at(i)) ++i;
      return i;
    }
    if (word_start(c)) {
      const std::size_t e = word_end(p);
      // E'...', N'...', X'...', B'...': the prefix belongs to the literal.
      if (e == p + 1 && one_of(std::string(1, lower(c)), {"e", "n", "x", "b"}) && at(e, '\'')) {
        return scan_special_at(t_, e, flags_).end;
      }
      // U&'...' and U&"...": the Unicode-escape string and name.
      if (e == p + 1 && lower(c) == 'u' && at(e, '&') && (at(e + 1, '\'') || at(e + 1, '"'))) {
        return scan_special_at(t_, e + 1, flags_).end;
      }
      return e;
    }
    return p + 1;
  }

  std::string_view t_;
  Driver d_;
  ScanFlags flags_;
};

// Word pairs that format_plain merges into one token, whatever white space stood between them.
// "partition by" is not among the clause words below, so it causes no line break.
const std::initializer_list<std::string_view> kCombined = {
    "group by",   "order by",   "union all",   "left join",   "right join",
    "inner join", "cross join", "insert into", "delete from", "partition by"};

const std::initializer_list<std::string_view> kClauseWords = {
    "on",         "or",         "set",        "and",         "from",       "join",
    "with",       "where",      "limit",      "union",       "select",     "having",
    "values",     "update",     "group by",   "order by",    "union all",  "left join",
    "right join", "inner join", "cross join", "insert into", "delete from"};

// After these words an opening parenthesis takes a space, as in IN (1, 2); after other plain words
// it follows directly, as in count(*).
const std::initializer_list<std::string_view> kCallExceptions = {
    "in", "as", "or", "on", "and", "not", "from", "join", "where", "values", "exists", "select"};

// ASCII letters and digits, letters of other scripts, '.' and '_'.
bool is_plain_word(std::string_view w) {
  return !w.empty() && std::all_of(w.begin(), w.end(), [](char c) {
    return is_letter(c) || is_digit(c) || is_high(c) || c == '.' || c == '_';
  });
}

// The three sets are built once, on the first call, and indexed by the number of the Driver value,
// so their order has to match that enumeration. The entries are lower-cased because format_plain
// looks words up that way.
const std::unordered_set<std::string>& keyword_set(Driver d) {
  static const auto build = [](Driver dialect) {
    std::unordered_set<std::string> set;
    for (std::string_view k : dialect_keywords(dialect)) set.insert(ascii_lower(k));
    return set;
  };
  static const std::unordered_set<std::string> sets[3] = {
      build(Driver::MySQL), build(Driver::SqlServer), build(Driver::Postgres)};
  return sets[static_cast<int>(d)];
}

bool ends_with(const std::string& s, std::string_view tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

namespace {

std::string format_plain(std::string_view text, Driver dialect);

// A MySQL script with DELIMITER lines: the lines and the statements written
// under another delimiter than ';' (routine bodies) stay byte for byte; what
// stands under ';' between them is formatted.
std::string format_around_delimiters(std::string_view text,
                                     const std::vector<DelimiterLine>& lines) {
  std::string out;
  std::size_t pos = 0;
  std::string delimiter = ";";
  bool formatted_last = false;
  // Handles the text from pos up to end under the delimiter in force, so the loop has to call it
  // before moving pos or taking the new delimiter.
  auto segment = [&](std::size_t end) {
    const std::string_view seg = text.substr(pos, end - pos);
    formatted_last = delimiter == ";";
    if (!formatted_last) {
      out.append(seg);
      return;
    }
    const std::string f = format_plain(seg, Driver::MySQL);
    if (!f.empty()) {
      out += f;
      out += '\n';
    }
  };
  for (const DelimiterLine& d : lines) {
    segment(d.start);
    out.append(text.substr(d.start, d.end - d.start));
    if (d.end < text.size()) out += '\n';
    pos = std::min(d.end + 1, text.size());
    delimiter = d.delimiter;
  }
  segment(text.size());
  // Removes the line feed added after a formatted last stretch; a copied last stretch keeps its
  // own ending.
  if (formatted_last && !out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace

std::string format_sql(std::string_view text, Driver dialect) {
  if (dialect == Driver::MySQL) {
    const std::vector<DelimiterLine> lines = mysql_delimiter_lines(text);
    if (!lines.empty()) return format_around_delimiters(text, lines);
  }
  return format_plain(text, dialect);
}

namespace {

// For example, "select a,b from t where x between 1 and 5 and y=2" becomes the lines "SELECT a,
// b", "FROM t", "WHERE x BETWEEN 1 AND 5" and "AND y = 2", the last one indented by two spaces.
std::string format_plain(std::string_view text, Driver dialect) {
  const std::vector<std::string_view> toks = Tokenizer(text, dialect).tokens();
  const auto& keywords = keyword_set(dialect);
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  // Signed, since an unmatched ')' takes it below zero; the indent is then empty.
  long depth = 0;
  std::string prev;
  bool between = false;  // the BETWEEN marker stands in for the previous token

  for (std::size_t k = 0; k < toks.size(); ++k) {
    std::string low = ascii_lower(toks[k]);
    std::string written(toks[k]);
    bool phrase = false;
    if (k + 1 < toks.size()) {
      std::string pair = low + " " + ascii_lower(toks[k + 1]);
      if (one_of(pair, kCombined)) {
        written = std::string(toks[k]) + " " + std::string(toks[k + 1]);
        low = std::move(pair);
        phrase = true;
        ++k;
      }
    }
    if ((low == "left" || low == "right" || low == "inner") && k + 2 < toks.size() &&
        ascii_lower(toks[k + 1]) == "outer" && ascii_lower(toks[k + 2]) == "join") {
      low += " outer join";
      phrase = true;
      k += 2;
    }

    if (keywords.count(low) != 0 || (phrase && low.find(" join") != std::string::npos) ||
        low == "outer") {
      written = ascii_upper(low);
    }
    const std::string indent(depth > 0 ? static_cast<std::size_t>(depth) * 2 : 0, ' ');
    const bool line_comment = low.starts_with("--") || (dialect == Driver::MySQL && low[0] == '#');
    // The first AND after BETWEEN belongs to the range and stays on its line. It also clears the
    // flag, so the next AND starts a new line again.
    const bool between_and = between && low == "and";
    const bool glued = ends_with(out, "::");  // a cast takes the type name directly

    if (line_comment) {
      out += ' ';
      out += written;
      // Without this line feed the next token would become part of the comment.
      out += '\n';
      out += indent;
    } else if (low == "(") {
      const bool direct = between || (is_plain_word(prev) && !one_of(prev, kCallExceptions));
      if (!out.empty() && out.back() != '\n' && out.back() != ' ' && out.back() != '(' && !glued &&
          !direct) {
        out += ' ';
      }
      out += '(';
      ++depth;
    } else if (low == ")") {
      --depth;
      out += ')';
    } else if (low == "," || low == "." || low == "::") {
      out += low;
    } else if (low == ";") {
      out += ";\n\n";
    } else if (!out.empty() && !between_and && one_of(low, kClauseWords)) {
      while (!out.empty() && out.back() == ' ') out.pop_back();
      // No break after '(', so a subquery opens as "(SELECT", and none where a comment has just
      // ended the line. The trailing spaces had to go first, or the comment's indent would hide
      // its line feed.
      if (!out.empty() && out.back() != '\n' && out.back() != '(') {
        out += '\n';
        out += indent;
        if (low == "on" || low == "or" || low == "and") out += "  ";
      }
      out += written;
    } else {
      // The space also keeps separate operators apart: "a - -1" must not come out with "--", which
      // would start a comment.
      if (!out.empty() && out.back() != '\n' && out.back() != ' ' && out.back() != '(' &&
          out.back() != '.' && !glued) {
        out += ' ';
      }
      out += written;
    }

    if (low == "between") {
      between = true;
    } else if (between_and) {
      between = false;
      prev = low;
    } else if (!between) {
      prev = low;
    }
  }

  // Trims the blank line written after a final ';' and the space put before a comment that opens
  // the text.
  std::size_t b = 0;
  std::size_t e = out.size();
  while (b < e && (is_sql_space(out[b]) || out[b] == '\v')) ++b;
  while (e > b && (is_sql_space(out[e - 1]) || out[e - 1] == '\v')) --e;
  return out.substr(b, e - b);
}

}  // namespace

}  // namespace quarn::core::sql
