#include "core/sql/split.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>

#include "core/sql/classify.h"
#include "core/text.h"

namespace quarn::core::sql {

namespace {

constexpr std::size_t npos = std::string::npos;

// Words are compared against short keywords only; a longer run is kept cut to
// this many bytes, which no keyword matches, so no rule rereads a huge word.
constexpr std::size_t kWordCap = 24;

// The byte classes the splitter reads at every byte, looked up in a table.
constexpr uint8_t kLetterBit = 1, kIdentBit = 2;
constexpr std::array<uint8_t, 256> kByteClass = [] {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool ident = letter || (c >= '0' && c <= '9') || c == '_';
    t[static_cast<size_t>(c)] =
        static_cast<uint8_t>((letter ? kLetterBit : 0) | (ident ? kIdentBit : 0));
  }
  return t;
}();
// Each byte with its ASCII letters lower-cased.
constexpr std::array<char, 256> kLowerByte = [] {
  std::array<char, 256> t{};
  for (int c = 0; c < 256; ++c) {
    t[static_cast<size_t>(c)] = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return t;
}();

bool is_letter(char c) { return (kByteClass[static_cast<unsigned char>(c)] & kLetterBit) != 0; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident(char c) { return (kByteClass[static_cast<unsigned char>(c)] & kIdentBit) != 0; }
char lower(char c) { return kLowerByte[static_cast<unsigned char>(c)]; }

bool one_of(std::string_view w, std::initializer_list<std::string_view> list) {
  return std::find(list.begin(), list.end(), w) != list.end();
}

template <std::size_t N>
bool in_array(std::string_view w, const std::array<std::string_view, N>& list) {
  return std::find(list.begin(), list.end(), w) != list.end();
}

// The longest prefix of ASCII letters, lower-cased (cut at kWordCap).
std::string first_word(std::string_view t) {
  std::string w;
  for (std::size_t i = 0; i < t.size() && is_letter(t[i]) && w.size() < kWordCap; ++i) {
    w.push_back(lower(t[i]));
  }
  return w;
}

// Words at the end of a statement after which it cannot be complete, for
// the blank-line rule: words that need what follows (UNION, AS, FROM, AND,
// ...). Words that also end whole statements (ALL in SHOW ALL, BEGIN, ON in
// SET x = ON, VALUE as an alias) are left out; ALL after a set operator is
// told apart by the word before it (TopWords::set_operator_open).
constexpr std::array<std::string_view, 45> kNeedsMoreWords = {
    "union",     "intersect", "except", "minus",  "as",        "and",     "or",
    "not",       "in",        "by",     "from",   "where",     "join",    "inner",
    "left",      "right",     "full",   "outer",  "cross",     "natural", "straight_join",
    "lateral",   "set",       "values", "then",   "else",      "when",    "case",
    "select",    "distinct",  "into",   "with",   "exists",    "like",    "between",
    "is",        "having",    "limit",  "offset", "returning", "using",   "over",
    "recursive", "escape",    "window"};

// A last character after which the statement needs more: a comma, an open
// parenthesis or an operator.
bool needs_more_after(char c) {
  switch (c) {
    case ',':
    case '(':
    case '=':
    case '<':
    case '>':
    case '+':
    case '-':
    case '/':
    case '|':
    case '&':
    case '^':
    case '~':
    case '.':
      return true;
    default:
      return false;
  }
}

// Names after WITH that are options, not the name of a common table
// expression, although AS may follow them (WITH ORDINALITY AS t, WITH
// SCHEMABINDING AS, WITH EXECUTE AS OWNER).
constexpr std::array<std::string_view, 8> kWithOptionWords = {
    "ordinality", "schemabinding", "encryption", "view_metadata",
    "execute",    "recompile",     "inline",     "returns"};

bool is_uspace_at(const uint8_t* s, int64_t& i, int64_t len) {
  if (s[i] < 0x80) return is_unicode_space(s[i++]);
  UChar32 c;
  U8_NEXT(s, i, len, c);
  return is_unicode_space(c);
}

// A line whose first word is one of statement_start_words, where WITH counts
// only when a query's common table expressions follow it.
bool is_start_line(std::string_view line) {
  const std::string w = first_word(line);
  return in_array(w, statement_start_words) && (w != "with" || with_opens_query(line));
}

// The words of a statement at parenthesis depth 0, as far as the rules need
// them: the first two and which of a few main-part words appeared.
class TopWords {
 public:
  void paren(int d) { depth_ += d; }
  void word(std::string_view w) {
    w = w.substr(0, kWordCap);
    // The last two words are kept in place: a script feeds every word here.
    before_last_ = last_;
    last_.set(w);
    counted(w);
  }
  // The same for a word as it stands in the text, lower-cased here.
  void raw_word(std::string_view raw) {
    before_last_ = last_;
    last_.size = std::min(raw.size(), kWordCap);
    for (std::size_t k = 0; k < last_.size; ++k) last_.bytes[k] = lower(raw[k]);
    counted(last_.view());
  }
  // Whether the statement so far has what its first word needs.
  bool complete() const {
    const std::string_view w = first_[0].view();
    if (w == "with") return main_;
    if (w == "insert" || w == "replace") return source_;
    if (w == "update") return set_ || first_[1].view() == "statistics";
    return true;
  }
  // The last words, at any depth, are UNION ALL, INTERSECT ALL or EXCEPT
  // ALL: the query after the operator is still to come.
  bool set_operator_open() const {
    return last_.view() == "all" && one_of(before_last_.view(), {"union", "intersect", "except"});
  }
  // As new, without writing over the words' bytes: each statement starts here.
  void clear() {
    last_.size = before_last_.size = first_[0].size = first_[1].size = 0;
    depth_ = 0;
    count_ = 0;
    main_ = source_ = set_ = false;
  }

 private:
  // A word at the statement's own level counts towards its main part.
  void counted(std::string_view w) {
    if (depth_ != 0) return;
    if (count_ < 2) first_[count_].set(w);
    ++count_;
    // The words looked for are three to seven letters long.
    if (w.size() < 3 || w.size() > 7) return;
    if (one_of(w, {"select", "insert", "update", "delete", "merge", "values", "table"}))
      main_ = true;
    if (one_of(w, {"values", "value", "select", "set", "default", "table", "exec", "execute"})) {
      source_ = true;
    }
    if (w == "set") set_ = true;
  }
  struct Word {
    char bytes[kWordCap];
    std::size_t size = 0;
    void set(std::string_view w) {
      size = w.size();
      // Words are short: copied without a call.
      for (std::size_t k = 0; k < size; ++k) bytes[k] = w[k];
    }
    std::string_view view() const { return {bytes, size}; }
  };
  Word last_, before_last_;
  long depth_ = 0;
  std::size_t count_ = 0;
  Word first_[2];
  bool main_ = false, source_ = false, set_ = false;
};

// Feeds a text's words and parentheses outside quotes and comments to `top`,
// as the splitters' passes read them: MySQL words are letters, digits and
// '_'; elsewhere '$' belongs to words too. A word starts at a letter or '_'
// that no letter, digit, '_', '#', '.' or at sign precedes.
void read_top_words(std::string_view t, const ScanFlags& flags, TopWords& top) {
  const bool mysql = flags == kMySqlScanFlags;
  std::size_t p = 0;
  std::size_t word = npos;
  auto flush = [&](std::size_t at) {
    if (word != npos) top.word(ascii_lower(t.substr(word, std::min(at - word, kWordCap))));
    word = npos;
  };
  while (p < t.size()) {
    const char c = t[p];
    if (mysql && c == '-' && p + 1 < t.size() && t[p + 1] == '-' && mysql_line_start(t, p)) {
      flush(p);
      const std::size_t nl = t.find('\n', p);
      p = nl == npos ? t.size() : nl;
      continue;
    }
    const SpecialSpan span = scan_special_at(t, p, flags);
    if (span.kind != SpecialSpan::Kind::Plain) {
      flush(p);
      p = span.end;
      continue;
    }
    const bool word_byte = is_ident(c) || (!mysql && c == '$');
    if (word != npos && word_byte) {
      ++p;
      continue;
    }
    flush(p);
    if ((is_letter(c) || c == '_') && (p == 0 || !(is_ident(t[p - 1]) || t[p - 1] == '#' ||
                                                   t[p - 1] == '.' || t[p - 1] == '@'))) {
      word = p;
    } else if (c == '(') {
      top.paren(1);
    } else if (c == ')') {
      top.paren(-1);
    }
    ++p;
  }
  flush(p);
}

// The trimmed stripped text's end says whether more must follow.
bool ending_needs_more(char last, std::string_view last_word) {
  if (needs_more_after(last)) return true;
  return is_ident(last) && in_array(last_word, kNeedsMoreWords);
}

// Facts of the current statement so far that the line-break rules read. They
// are extended as the splitter moves on and start again at each new
// statement, so every byte of the script is read a bounded number of times.
class StatementSoFar {
 public:
  StatementSoFar(std::string_view script, const ScanFlags& flags)
      : script_(script), flags_(flags) {}

  void reset(std::size_t s) {
    s_ = s;
    strip_to_ = s;
    clean_ = true;
    clear_stripped_facts();
    raw_to_ = s;
    create_ = kind_ = begin_ = false;
    header_ = HeaderWords{};
    top_.clear();
  }

  // For the string forms: the words of the whole text at once.
  void read_all_top_words() { read_top_words(script_.substr(s_), flags_, top_); }

  // The text of script[s, l) with comments removed and trimmed: is it empty?
  bool stripped_empty(std::size_t l) {
    extend_stripped(l);
    return first_ == npos;
  }

  // line_starts_statement with script[s, l) as the previous text.
  bool line_starts(std::size_t l, std::string_view line, std::size_t indent);

  // looks_like_routine_body of script[s, l).
  bool routine_body(std::size_t l);

  // mssql_routine_header of script[s, l).
  bool mssql_header(std::size_t l) {
    header_.feed(script_.substr(s_, l - s_));
    return header_.header();
  }

  // The splitter's pass reports the words and parentheses of the statement
  // outside quotes and comments; those at depth 0 decide whether a WITH,
  // INSERT or UPDATE has its main part yet.
  void paren(int d) { top_.paren(d); }
  void word(std::string_view w) { top_.word(w); }
  void raw_word(std::string_view w) { top_.raw_word(w); }

  // statement_can_end of script[s, l).
  bool can_end(std::size_t l);

 private:
  // The first words of a SQL Server statement as dialect_words reads them,
  // collected only until they decide mssql_routine_header.
  class HeaderWords {
   public:
    void feed(std::string_view v);
    bool header() const;

   private:
    bool decided() const;
    void end_word() {
      if (!cur_.empty()) words_.push_back(std::move(cur_));
      cur_.clear();
    }
    std::size_t pos_ = 0;
    std::vector<std::string> words_;
    std::string cur_;
  };

  void clear_stripped_facts() {
    buf_.clear();
    base_ = 0;
    first_ = npos;
    first_word_.clear();
    last_ = 0;
    last_end_ = 0;
    last_word_.clear();
    trigger_ = procedure_ = function_ = event_ = false;
    view_ = npos;
  }
  void extend_stripped(std::size_t l);
  void update_stripped_facts(std::size_t old);
  bool raw_contains(std::string_view pat, bool& found, std::size_t l);

  std::string_view script_;
  ScanFlags flags_;
  std::size_t s_ = 0;

  // The stripped, ASCII-lower-cased text of script[s, strip_to_) is read once
  // as it grows; only its last bytes are kept (from offset base_ of it), and
  // what the rules need of the rest is kept as facts. Offsets below are
  // offsets in the whole stripped text.
  static constexpr std::size_t kTail = 32;  // > longest word or pattern looked at
  std::size_t strip_to_ = 0;
  bool clean_ = true;
  std::string buf_;
  std::size_t base_ = 0;
  std::size_t first_ = npos;  // first byte of the trimmed text
  std::string first_word_;
  char last_ = 0;  // its last character when ASCII, else 0
  std::size_t last_end_ = 0;
  std::string last_word_;  // the word that ends with last_, lower-cased
  bool trigger_ = false, procedure_ = false, function_ = false, event_ = false;
  std::size_t view_ = npos;  // first " view " at or after first_

  // Raw text: substring tests of looks_like_routine_body.
  std::size_t raw_to_ = 0;
  bool create_ = false, kind_ = false, begin_ = false;

  HeaderWords header_;
  TopWords top_;
};

void StatementSoFar::extend_stripped(std::size_t l) {
  if (l <= strip_to_) return;
  const std::string_view v = script_.substr(s_, l - s_);
  std::size_t from = strip_to_ - s_;
  if (!clean_) {
    // The last walk did not end where it can be resumed: walk again.
    clear_stripped_facts();
    from = 0;
  }
  const std::size_t old = buf_.size();
  clean_ = strip_sql_comments_append(v, from, flags_, buf_);
  strip_to_ = l;
  for (std::size_t i = old; i < buf_.size(); ++i) buf_[i] = lower(buf_[i]);
  update_stripped_facts(old);
  if (buf_.size() > 2 * kTail) {
    const std::size_t drop = buf_.size() - kTail;
    buf_.erase(0, drop);
    base_ += drop;
  }
}

void StatementSoFar::update_stripped_facts(std::size_t old) {
  const auto* s = reinterpret_cast<const uint8_t*>(buf_.data());
  const auto len = static_cast<int64_t>(buf_.size());
  if (first_ == npos) {
    int64_t i = static_cast<int64_t>(old);
    while (i < len) {
      const int64_t at = i;
      if (!is_uspace_at(s, i, len)) {
        first_ = base_ + static_cast<std::size_t>(at);
        first_word_ = first_word(std::string_view(buf_).substr(static_cast<std::size_t>(at)));
        break;
      }
    }
  }
  // The new part was appended at a character boundary, so reading it
  // backwards never runs into older text mid-character.
  int64_t i = len;
  while (i > static_cast<int64_t>(old)) {
    const int64_t end = i;
    int64_t j = i - 1;
    for (int k = 0; k < 3 && j > static_cast<int64_t>(old) && (s[j] & 0xC0) == 0x80; ++k) --j;
    int64_t next = j;
    UChar32 c;
    U8_NEXT(s, next, len, c);
    if (next != end) {  // not one well-formed character: the last byte alone
      j = end - 1;
      c = -1;
    }
    i = j;
    if (!is_unicode_space(c)) {
      last_end_ = base_ + static_cast<std::size_t>(end);
      last_ = end - j == 1 && s[j] < 0x80 ? static_cast<char>(s[j]) : 0;
      last_word_.clear();
      if (is_ident(last_)) {
        // Never below the first byte; the kept tail covers any word short
        // enough to be a continuation word.
        const std::size_t floor = first_ > base_ ? first_ - base_ : 0;
        auto w = static_cast<std::size_t>(end);
        while (w > floor && is_ident(buf_[w - 1]) &&
               static_cast<std::size_t>(end) - w <= kWordCap) {
          --w;
        }
        last_word_ = buf_.substr(w, static_cast<std::size_t>(end) - w);
      }
      break;
    }
  }
  const std::string_view b(buf_);
  auto seek = [&](std::string_view pat, bool& found) {
    if (found) return;
    const std::size_t from = old >= pat.size() - 1 ? old - (pat.size() - 1) : 0;
    found = b.find(pat, from) != npos;
  };
  seek("trigger", trigger_);
  seek("procedure", procedure_);
  seek("function", function_);
  seek("event", event_);
  if (view_ == npos && first_ != npos) {
    const std::size_t first = first_ > base_ ? first_ - base_ : 0;
    const std::size_t pos = b.find(" view ", std::max(first, old >= 5 ? old - 5 : std::size_t{0}));
    if (pos != npos) view_ = base_ + pos;
  }
}

bool StatementSoFar::line_starts(std::size_t l, std::string_view line, std::size_t indent) {
  // The cheap tests on the line come first; most lines fail them.
  if (indent != 0) return false;
  const std::string lw = first_word(line);
  if (!one_of(lw, {"use",    "drop",   "show",    "desc",    "call",    "with",     "exec",
                   "alter",  "grant",  "merge",   "select",  "insert",  "update",   "delete",
                   "create", "revoke", "replace", "explain", "execute", "truncate", "describe"})) {
    return false;
  }
  if (lw == "with" && !with_opens_query(line)) return false;
  extend_stripped(l);
  if (first_ == npos) return false;
  const std::string& pw = first_word_;
  if (one_of(pw, {"if", "with", "else", "desc", "alter", "while", "begin", "declare", "explain",
                  "describe", "delimiter"})) {
    return false;
  }
  if (lw == "select" && one_of(pw, {"replace", "insert", "create"})) return false;
  if (pw == "create") {
    const bool view = view_ != npos && view_ + 6 <= last_end_;
    if (trigger_ || procedure_ || function_ || view || event_) return false;
  }
  const bool ident = is_ident(last_);
  if (!ident && !one_of(std::string_view(&last_, 1), {"\"", "'", ")", "]", "`"})) return false;
  if (last_ == ')' && lw == "select") return false;
  if (ident && in_array(last_word_, continuation_words)) return false;
  return top_.complete();
}

bool StatementSoFar::can_end(std::size_t l) {
  extend_stripped(l);
  if (first_ == npos) return true;
  if (ending_needs_more(last_, last_word_)) return false;
  if (last_word_ == "all" && top_.set_operator_open()) return false;
  return top_.complete();
}

bool StatementSoFar::raw_contains(std::string_view pat, bool& found, std::size_t l) {
  if (found) return true;
  std::size_t i = raw_to_ >= s_ + pat.size() - 1 ? raw_to_ - (pat.size() - 1) : s_;
  for (; i + pat.size() <= l; ++i) {
    std::size_t k = 0;
    while (k < pat.size() && lower(script_[i + k]) == pat[k]) ++k;
    if (k == pat.size()) return found = true;
  }
  return false;
}

bool StatementSoFar::routine_body(std::size_t l) {
  if (l > raw_to_) {
    raw_contains("create", create_, l);
    if (!kind_) {
      bool any = false;
      for (std::string_view k : {"procedure", "function", "trigger", "event"}) {
        bool f = false;
        if (raw_contains(k, f, l)) any = true;
      }
      kind_ = any;
    }
    raw_contains("begin", begin_, l);
    raw_to_ = l;
  }
  return create_ && kind_ && begin_;
}

bool is_header_word_char(UChar32 c) {
  if (c < 0x80) return is_ident(static_cast<char>(c)) || c == '#' || c == '@';
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const int8_t type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

void StatementSoFar::HeaderWords::feed(std::string_view v) {
  const auto* s = reinterpret_cast<const uint8_t*>(v.data());
  const auto len = static_cast<int64_t>(v.size());
  while (pos_ < v.size() && !decided()) {
    const SpecialSpan span = scan_special_at(v, pos_, kSqlServerScanFlags);
    if (span.kind != SpecialSpan::Kind::Plain) {
      end_word();
      if (span.kind == SpecialSpan::Kind::Quoted) words_.emplace_back("_lit_");
      pos_ = std::max(span.end, pos_ + 1);
      continue;
    }
    auto i = static_cast<int64_t>(pos_);
    UChar32 c;
    U8_NEXT(s, i, len, c);
    if (c >= 0 && is_header_word_char(c)) {
      if (cur_.size() < kWordCap) {
        if (c < 0x80) {
          cur_.push_back(lower(static_cast<char>(c)));
        } else {
          cur_.append(v.substr(pos_, static_cast<std::size_t>(i) - pos_));
        }
      }
    } else {
      end_word();
      if (c == ';' || c == '(' || c == ')') words_.emplace_back(1, static_cast<char>(c));
    }
    pos_ = static_cast<std::size_t>(i);
  }
}

// Once these words are complete, later text cannot change the answer.
bool StatementSoFar::HeaderWords::decided() const {
  if (words_.size() >= 4) return true;
  if (!words_.empty() && words_[0] != "create" && words_[0] != "alter") return true;
  return words_.size() >= 2 && words_[1] != "or";
}

bool StatementSoFar::HeaderWords::header() const {
  std::vector<std::string_view> w(words_.begin(), words_.end());
  if (!cur_.empty() && w.size() < 4) w.push_back(cur_);
  if (w.size() < 2 || (w[0] != "create" && w[0] != "alter")) return false;
  std::string_view kind = w[1];
  if (kind == "or") {
    if (w.size() < 4) return false;
    kind = w[3];
  }
  return one_of(kind, {"proc", "procedure", "function", "trigger", "view"});
}

// The line before the one that starts at `line` holds only spaces, tabs and
// carriage returns.
bool previous_line_blank(std::string_view t, std::size_t line) {
  if (line < 2 || t[line - 1] != '\n') return false;
  std::size_t i = line - 1;
  while (i > 0) {
    const char c = t[i - 1];
    if (c == '\n') return true;
    if (c != ' ' && c != '\t' && c != '\r') return false;
    --i;
  }
  return false;
}

std::size_t count_indent(std::string_view t, std::size_t i) {
  std::size_t n = 0;
  while (i + n < t.size() && (t[i + n] == ' ' || t[i + n] == '\t')) ++n;
  return n;
}

bool ascii_iprefix(std::string_view t, std::string_view lower_prefix) {
  if (t.size() < lower_prefix.size()) return false;
  for (std::size_t k = 0; k < lower_prefix.size(); ++k) {
    if (lower(t[k]) != lower_prefix[k]) return false;
  }
  return true;
}

// Position just after a string or backtick token opened at i, or npos when it
// never closes.
std::size_t mysql_token_end(std::string_view t, std::size_t i) {
  const char q = t[i];
  std::size_t j = i + 1;
  while (j < t.size()) {
    const char c = t[j];
    if (c == '\\' && q != '`') {
      j += 2;
      continue;
    }
    if (c == q) {
      if (j + 1 < t.size() && t[j + 1] == q) {
        j += 2;
        continue;
      }
      return j + 1;
    }
    ++j;
  }
  return npos;
}

// Unicode white space split, for the words of a GO line.
std::vector<std::string_view> split_uspace(std::string_view t) {
  std::vector<std::string_view> out;
  const auto* s = reinterpret_cast<const uint8_t*>(t.data());
  const auto len = static_cast<int64_t>(t.size());
  int64_t i = 0;
  int64_t word = -1;
  while (i < len) {
    const int64_t at = i;
    if (is_uspace_at(s, i, len)) {
      if (word >= 0) out.push_back(t.substr(word, at - word));
      word = -1;
    } else if (word < 0) {
      word = at;
    }
  }
  if (word >= 0) out.push_back(t.substr(word));
  return out;
}

// A SQL Server batch separator: GO, optionally with a count, and nothing else
// but a trailing "--" comment.
bool is_go_line(std::string_view line) {
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (const std::size_t dash = line.find("--"); dash != npos) line = line.substr(0, dash);
  const std::vector<std::string_view> words = split_uspace(line);
  if (words.empty() || words.size() > 2) return false;
  if (words[0].size() != 2 || lower(words[0][0]) != 'g' || lower(words[0][1]) != 'o') {
    return false;
  }
  if (words.size() == 2) {
    return std::all_of(words[1].begin(), words[1].end(), [](char c) { return is_digit(c); });
  }
  return true;
}

// Whether strip_sql_comments of the text holds anything but white space,
// found without building the stripped copy: the first byte outside comments
// that is not white space decides (a quote or "/*!" is text).
bool has_text_besides_comments(std::string_view t, const ScanFlags& flags) {
  const auto* s = reinterpret_cast<const uint8_t*>(t.data());
  const auto len = static_cast<int64_t>(t.size());
  const bool mysql = flags == kMySqlScanFlags;
  int64_t i = 0;
  while (i < len) {
    const auto p = static_cast<std::size_t>(i);
    const char c = t[p];
    if (mysql) {
      if (c == '#' || (c == '-' && p + 1 < t.size() && t[p + 1] == '-' &&
                       (p + 2 >= t.size() || is_sql_space(t[p + 2]) || mysql_line_start(t, p)))) {
        const std::size_t nl = t.find('\n', p);
        if (nl == npos) return false;
        i = static_cast<int64_t>(nl);
        continue;
      }
      if (c == '/' && p + 1 < t.size() && t[p + 1] == '*') {
        if (p + 2 < t.size() && t[p + 2] == '!') return true;
        const std::size_t close = t.find("*/", p + 2);
        if (close == npos) return false;
        i = static_cast<int64_t>(close + 2);
        continue;
      }
    } else {
      const SpecialSpan span = scan_special_at(t, p, flags);
      if (span.kind == SpecialSpan::Kind::Comment) {
        i = static_cast<int64_t>(span.end);
        continue;
      }
      if (span.kind == SpecialSpan::Kind::Quoted) return true;
    }
    if (!is_uspace_at(s, i, len)) return true;
  }
  return false;
}

constexpr std::array<std::string_view, 17> kSqlServerStartWords = {
    "if",    "go",    "exec",   "dbcc",    "bulk",    "deny",    "save",    "merge",    "print",
    "while", "throw", "backup", "execute", "declare", "restore", "waitfor", "raiserror"};
constexpr std::array<std::string_view, 18> kPostgresStartWords = {
    "copy",    "move",    "reset",   "merge",   "abort",    "fetch",
    "close",   "vacuum",  "listen",  "notify",  "import",   "reindex",
    "cluster", "comment", "discard", "refresh", "security", "reassign"};

// push_statement's rule, appending only the range.
void push_range(std::string_view script, StatementRanges& out, std::size_t start, std::size_t end,
                const ScanFlags& flags) {
  end = std::min(end, script.size());
  while (start < end && is_sql_space(script[start])) ++start;
  while (end > start && is_sql_space(script[end - 1])) --end;
  if (start >= end) return;
  // A letter or digit begins no comment: the statement has text (most do).
  const auto lead = static_cast<unsigned char>(script[start]);
  const bool text_first =
      (lead >= 'a' && lead <= 'z') || (lead >= 'A' && lead <= 'Z') || (lead >= '0' && lead <= '9');
  if (!text_first && !has_text_besides_comments(script.substr(start, end - start), flags)) return;
  out.push_back({start, end});
}

StatementRanges split_dialect(std::string_view t, Driver dialect) {
  const ScanFlags flags = scan_flags(dialect);
  const bool mssql = dialect == Driver::SqlServer;
  StatementRanges out;
  StatementSoFar cur(t, flags);
  cur.reset(0);
  std::size_t s = 0;
  std::size_t i = 0;
  long paren = 0;
  long block = 0;
  bool line_start = true;
  auto begin_at = [&](std::size_t at) {
    s = at;
    cur.reset(at);
  };
  while (i < t.size()) {
    if (line_start) {
      const std::size_t indent = count_indent(t, i);
      const std::size_t content = i + indent;
      // A GO line starts with g, or with white space that the trim removes.
      const unsigned char lead = content < t.size() ? t[content] : 0;
      if (mssql && (lead == 'g' || lead == 'G' || lead >= 0x80 || lead == '\v' || lead == '\f' ||
                    lead == '\r')) {
        std::size_t eol = t.find('\n', content);
        if (eol == npos) eol = t.size();
        if (is_go_line(t.substr(content, eol - content))) {
          push_range(t, out, s, i, flags);
          begin_at(eol);
          i = eol;
          paren = block = 0;
          line_start = false;
          continue;
        }
      }
      if (dialect == Driver::Postgres && content < t.size() && t[content] == '\\') {
        // A command of the PostgreSQL shell client runs on its own line.
        std::size_t eol = t.find('\n', content);
        if (eol == npos) eol = t.size();
        push_range(t, out, s, i, flags);
        push_range(t, out, content, eol, flags);
        begin_at(eol);
        i = eol;
        paren = block = 0;
        line_start = false;
        continue;
      }
      bool blank_rule = false;
      if (s < i && paren == 0 && block == 0 && previous_line_blank(t, i)) {
        const std::string w = first_word(t.substr(content));
        const bool start_word =
            is_start_line(t.substr(content)) ||
            (mssql ? in_array(w, kSqlServerStartWords) : in_array(w, kPostgresStartWords));
        if (start_word) {
          blank_rule = true;
          if (!cur.stripped_empty(i) && !(mssql && cur.mssql_header(i)) && cur.can_end(i)) {
            push_range(t, out, s, i, flags);
            begin_at(i);
          }
        }
      }
      if (!blank_rule && s < i && paren == 0 && block == 0) {
        if (!(mssql && cur.mssql_header(i)) && cur.line_starts(i, t.substr(content), indent)) {
          push_range(t, out, s, i, flags);
          begin_at(i);
        }
      }
      if (indent != 0) {
        i = content;
        line_start = false;
        continue;
      }
    }
    const char c = t[i];
    if (may_open_special(c)) {
      const SpecialSpan span = scan_special_at(t, i, flags);
      if (span.kind != SpecialSpan::Kind::Plain) {
        line_start = t[span.end - 1] == '\n';
        i = span.end;
        continue;
      }
    }
    line_start = false;
    if (c == '(') {
      ++paren;
      cur.paren(1);
    } else if (c == ')') {
      --paren;
      cur.paren(-1);
    } else if (c == '\n') {
      line_start = true;
    } else if (c == ';') {
      if (paren < 1 && block < 1 && !(mssql && cur.mssql_header(i))) {
        push_range(t, out, s, i, flags);
        begin_at(i + 1);
        paren = block = 0;
      }
    } else if (is_letter(c) || c == '_') {
      const bool word_start =
          i == 0 || !(is_ident(t[i - 1]) || t[i - 1] == '#' || t[i - 1] == '.' || t[i - 1] == '@');
      if (word_start) {
        std::size_t j = i;
        std::string w;
        while (j < t.size() && (is_ident(t[j]) || t[j] == '$')) {
          if (w.size() < kWordCap) w.push_back(lower(t[j]));
          ++j;
        }
        cur.word(w);
        if (w == "end") {
          if (block >= 1) --block;
        } else if (w == "case") {
          ++block;
        } else if (w == "begin") {
          std::size_t k = j;
          while (k < t.size() && is_sql_space(t[k])) ++k;
          std::string next;
          while (k < t.size() && is_ident(t[k])) {
            if (next.size() < kWordCap) next.push_back(lower(t[k]));
            ++k;
          }
          if (mssql) {
            if (!one_of(next, {"tran", "transaction", "distributed", "dialog", "conversation"})) {
              ++block;
            }
          } else if (next == "atomic") {
            ++block;
          }
        }
        i = j;
        continue;
      }
    }
    ++i;
  }
  push_range(t, out, s, t.size(), flags);
  return out;
}

}  // namespace

void push_statement(std::string_view script, std::vector<ScriptStatement>& out, std::size_t start,
                    std::size_t end, const ScanFlags& flags) {
  end = std::min(end, script.size());
  while (start < end && is_sql_space(script[start])) ++start;
  while (end > start && is_sql_space(script[end - 1])) --end;
  if (start >= end) return;
  const std::string_view range = script.substr(start, end - start);
  if (!has_text_besides_comments(range, flags)) return;
  out.push_back(ScriptStatement{std::string(range), start, end});
}

bool line_starts_statement(std::string_view previous, std::string_view line, std::size_t indent,
                           const ScanFlags& flags) {
  StatementSoFar prev(previous, flags);
  prev.reset(0);
  prev.read_all_top_words();
  return prev.line_starts(previous.size(), line, indent);
}

bool statement_can_end(std::string_view previous, const ScanFlags& flags) {
  StatementSoFar prev(previous, flags);
  prev.reset(0);
  prev.read_all_top_words();
  return prev.can_end(previous.size());
}

bool with_opens_query(std::string_view line) {
  // Looks no further than a few lines ahead: a column list longer than this
  // is read as no query, which keeps the statement together.
  line = line.substr(0, std::min<std::size_t>(line.size(), 4096));
  std::size_t p = 0;
  auto skip_space = [&] {
    while (p < line.size() && is_sql_space(line[p])) ++p;
  };
  auto word_here = [&] {
    std::string w;
    while (p < line.size() &&
           (is_ident(line[p]) || line[p] == '$' || static_cast<unsigned char>(line[p]) >= 0x80)) {
      if (w.size() < kWordCap) w.push_back(lower(line[p]));
      ++p;
    }
    return w;
  };
  if (word_here() != "with") return false;
  skip_space();
  std::size_t mark = p;
  if (word_here() == "recursive") {
    skip_space();
  } else {
    p = mark;
  }
  // The name: a plain or a quoted identifier.
  if (p >= line.size()) return false;
  const char q = line[p];
  if (q == '"' || q == '`' || q == '[') {
    const char close = q == '[' ? ']' : q;
    const std::size_t e = line.find(close, p + 1);
    if (e == npos) return false;
    p = e + 1;
  } else {
    mark = p;
    const std::string name = word_here();
    if (name.empty() || is_digit(line[mark]) || in_array(name, kWithOptionWords)) return false;
  }
  skip_space();
  if (p < line.size() && line[p] == '(') {
    long depth = 0;
    for (; p < line.size(); ++p) {
      if (line[p] == '(') ++depth;
      if (line[p] == ')' && --depth == 0) break;
    }
    if (p >= line.size()) return false;
    ++p;
    skip_space();
  }
  return word_here() == "as";
}

bool looks_like_routine_body(std::string_view text) {
  const std::string l = ascii_lower(text);
  const std::string_view v(l);
  if (v.find("create") == npos || v.find("begin") == npos) return false;
  return v.find("procedure") != npos || v.find("function") != npos || v.find("trigger") != npos ||
         v.find("event") != npos;
}

bool mssql_routine_header(std::string_view statement) {
  const std::vector<std::string> w = dialect_words(statement, Driver::SqlServer);
  if (w.size() < 2 || (w[0] != "create" && w[0] != "alter")) return false;
  std::string_view kind = w[1];
  if (kind == "or") {
    if (w.size() < 4) return false;
    kind = w[3];
  }
  return one_of(kind, {"proc", "procedure", "function", "trigger", "view"});
}

namespace {

// Bytes after which the MySQL splitter's state at the next ';' is the same
// whatever they are: ASCII other than quotes, comment openers, brackets, the
// delimiter and line ends.
constexpr std::array<bool, 256> kPlainStatementByte = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x7f; ++c) t[c] = true;
  t['\t'] = true;
  for (char c : std::string_view("'\"`#-/()*;\\")) t[static_cast<unsigned char>(c)] = false;
  return t;
}();

bool is_plain_statement_byte(char c) { return kPlainStatementByte[static_cast<unsigned char>(c)]; }

StatementRanges split_mysql(std::string_view t, std::vector<DelimiterLine>* lines) {
  const ScanFlags& flags = kMySqlScanFlags;
  StatementRanges out;
  StatementSoFar cur(t, flags);
  cur.reset(0);
  std::string delimiter = ";";
  std::size_t s = 0;
  std::size_t i = 0;
  long depth = 0;
  bool line_start = true;
  std::size_t word = npos;   // start of the word being read
  std::size_t blank_to = 0;  // the statement's text before this is white space
  auto begin_at = [&](std::size_t at) {
    s = at;
    word = npos;
    blank_to = at;
    cur.reset(at);
  };
  auto end_word = [&](std::size_t at) {
    // Lower-cased where it is kept: every word of a script comes here.
    if (word != npos) cur.raw_word(t.substr(word, at - word));
    word = npos;
  };
  while (i < t.size()) {
    if (line_start) {
      const std::size_t indent = count_indent(t, i);
      const std::size_t content = i + indent;
      if (t.size() - content >= 10 && ascii_iprefix(t.substr(content), "delimiter ")) {
        push_range(t, out, s, i, flags);
        std::size_t eol = t.find('\n', content);
        if (eol == npos) eol = t.size();
        const std::string_view arg = trim_unicode(t.substr(content + 10, eol - content - 10));
        if (!arg.empty()) delimiter = std::string(arg);
        if (lines != nullptr) lines->push_back(DelimiterLine{i, eol, delimiter});
        begin_at(eol);
        i = eol;
        continue;
      }
      const bool plain_delimiter = delimiter == ";";
      // After a statement's end only white space may have come so far: no
      // rule below splits there (the text before the line is empty). The
      // white space is read once, however many lines it takes.
      std::size_t before = std::max(s, blank_to);
      while (before < i && is_sql_space(t[before])) ++before;
      blank_to = before;
      const bool something_before = before < i;
      bool blank_rule = false;
      if (something_before && depth == 0 && previous_line_blank(t, i)) {
        if (plain_delimiter && is_start_line(t.substr(content))) {
          blank_rule = true;
          if (!cur.stripped_empty(i) && !cur.routine_body(i) && cur.can_end(i)) {
            push_range(t, out, s, i, flags);
            begin_at(i);
          }
        }
      }
      if (!blank_rule && something_before && depth == 0 && plain_delimiter &&
          cur.line_starts(i, t.substr(content), indent)) {
        push_range(t, out, s, i, flags);
        begin_at(i);
      }
      // A line that ends its statement before any quote, comment, bracket or
      // line end (most lines of a script): what the loop would learn of its
      // words is dropped at the ';', so it goes straight there.
      if (plain_delimiter) {
        std::size_t j = i;
        while (j < t.size() && is_plain_statement_byte(t[j])) ++j;
        if (j < t.size() && t[j] == ';') {
          i = j;
          word = npos;
          line_start = false;
        }
      }
    }
    if (t[i] == delimiter[0] && t.compare(i, delimiter.size(), delimiter) == 0) {
      push_range(t, out, s, i, flags);
      depth = 0;
      line_start = false;
      i += delimiter.size();
      begin_at(i);
      continue;
    }
    const char c = t[i];
    line_start = false;
    if (word != npos && is_ident(c)) {
      ++i;
      // The rest of the word at once, where no delimiter can start inside it.
      if (!is_ident(delimiter[0])) {
        while (i < t.size() && is_ident(t[i])) ++i;
      }
      continue;
    }
    end_word(i);
    if (c == '\'' || c == '"' || c == '`') {
      const std::size_t e = mysql_token_end(t, i);
      if (e == npos) break;
      i = e;
    } else if (c == '(') {
      ++depth;
      cur.paren(1);
      ++i;
    } else if (c == ')') {
      --depth;
      cur.paren(-1);
      ++i;
    } else if (c == '#' || (c == '-' && i + 1 < t.size() && t[i + 1] == '-' &&
                            (i + 2 >= t.size() || is_sql_space(t[i + 2]) ||
                             mysql_line_start(t.substr(s, i + 1 - s), i - s)))) {
      const std::size_t nl = t.find('\n', i);
      if (nl == npos) break;
      i = nl + 1;
      line_start = true;
    } else if (c == '/' && i + 1 < t.size() && t[i + 1] == '*') {
      const std::size_t close = t.find("*/", i + 2);
      if (close == npos) break;
      i = close + 2;
    } else if (c == '\n') {
      line_start = true;
      ++i;
    } else {
      if ((is_letter(c) || c == '_') && (i == 0 || !(is_ident(t[i - 1]) || t[i - 1] == '#' ||
                                                     t[i - 1] == '.' || t[i - 1] == '@'))) {
        word = i;
      }
      ++i;
    }
  }
  push_range(t, out, s, t.size(), flags);
  return out;
}

std::vector<ScriptStatement> statements_of(std::string_view script, const StatementRanges& ranges) {
  std::vector<ScriptStatement> out;
  out.reserve(ranges.size());
  for (std::size_t k = 0; k < ranges.size(); ++k) {
    const StatementRanges::Range r = ranges[k];
    out.push_back(
        ScriptStatement{std::string(script.substr(r.start, r.end - r.start)), r.start, r.end});
  }
  return out;
}

}  // namespace

void StatementRanges::push_back(Range r) {
  if ((size_ & kMask) == 0) {
    // Written before read: the block is not cleared first.
    blocks_.push_back(Block{r.start, std::make_unique_for_overwrite<Entry[]>(kBlock)});
  }
  Block& b = blocks_.back();
  const std::size_t from = r.start - b.base, length = r.end - r.start;
  if (r.start >= b.base && from < kFar && length < kFar) [[likely]] {
    b.entries[size_ & kMask] = Entry{static_cast<uint32_t>(from), static_cast<uint32_t>(length)};
  } else {
    b.entries[size_ & kMask] = Entry{0, kFar};
    far_.emplace_back(size_, r);
  }
  ++size_;
}

StatementRanges::Range StatementRanges::far(std::size_t i) const {
  const auto it = std::lower_bound(far_.begin(), far_.end(), i,
                                   [](const auto& e, std::size_t k) { return e.first < k; });
  return it->second;
}

StatementRanges statement_ranges(std::string_view script, Driver dialect) {
  if (dialect == Driver::MySQL) return split_mysql(script, nullptr);
  return split_dialect(script, dialect);
}

std::vector<ScriptStatement> split_script_ranges(std::string_view t) {
  return statements_of(t, split_mysql(t, nullptr));
}

std::vector<DelimiterLine> mysql_delimiter_lines(std::string_view script) {
  std::vector<DelimiterLine> lines;
  split_mysql(script, &lines);
  return lines;
}

bool is_shell_client_command(std::string_view statement, Driver dialect) {
  return dialect == Driver::Postgres && statement.starts_with('\\');
}

std::string shell_command_skipped(std::string_view statement) {
  return "Skipped " + std::string(statement) +
         ": a command of the PostgreSQL shell client, not SQL; it was not sent to the server";
}

std::vector<ScriptStatement> script_statements(std::string_view script, Driver dialect) {
  return statements_of(script, statement_ranges(script, dialect));
}

}  // namespace quarn::core::sql
