/*
 * Judges an SQL statement by its words, without parsing it, and builds the warnings and refusals
 * shown for it. MySQL text has its comments unwrapped or stripped, is cut by for_each_word into a
 * MysqlWords and judged by mysql_class. SQL Server and PostgreSQL text goes through
 * read_dialect_words into a DialectWords and on to dialect_class. Both end in a StatementClass,
 * whose category, reason and kind warning_of turns into a sentence. The functions share constant
 * tables only, so no call depends on an earlier one.
 */
#include "core/sql/classify.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <type_traits>

#include "core/history.h"
#include "core/sql/scan.h"
#include "core/text.h"

namespace quarn::core::sql {

namespace {

using Words = std::vector<std::string>;

bool is_word_char(UChar32 c, bool skip_quotes) {
  // U8_NEXT gives a negative value for ill-formed UTF-8; such bytes end a word.
  if (c < 0) return false;
  if (c < 0x80) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')
      return true;
    // With quotes skipped '#' and '@' cut words; without, they belong to them, so names such as
    // #temp and @x stay whole.
    return !skip_quotes && (c == '#' || c == '@');
  }
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const int8_t type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// Letters, digits and '_' among the ASCII characters.
constexpr std::array<bool, 128> kAsciiWordChar = [] {
  std::array<bool, 128> t{};
  for (int c = 0; c < 128; ++c) {
    t[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  }
  return t;
}();

// Calls `word` with each word of statement_words as it stands in the text
// (not lower-cased): a word's characters always lie side by side. A `word`
// that returns a bool ends the reading by returning false.
template <class F>
void for_each_word(std::string_view text, bool skip_quotes, F&& each) {
  // Stays true for a callback that returns nothing, so that one gets every word.
  bool more = true;
  auto word = [&](std::string_view w) {
    if constexpr (std::is_same_v<decltype(each(w)), bool>) {
      more = each(w);
    } else {
      each(w);
    }
  };
  const char* s = text.data();
  const int32_t n = static_cast<int32_t>(text.size());
  int32_t i = 0;
  int32_t begin = -1;  // of the word being read
  while (i < n && more) {
    const int32_t start = i;
    const auto b = static_cast<unsigned char>(s[i]);
    UChar32 c;
    if (b < 0x80) {
      c = b;
      ++i;
    } else {
      U8_NEXT(s, i, n, c);
    }
    if (skip_quotes && (c == '\'' || c == '"' || c == '`')) {
      if (begin >= 0) word(text.substr(begin, start - begin));
      begin = -1;
      if (!more) return;
      // A doubled quote, as in 'it''s', closes here and opens again at once, so the literal still
      // gives no word. A quote that is never closed takes the rest of the text with it.
      const std::size_t close = text.find(static_cast<char>(c), static_cast<std::size_t>(i));
      i = close == std::string_view::npos ? n : static_cast<int32_t>(close) + 1;
      continue;
    }
    // An ill-formed sequence reads as a negative c, which is no word character.
    if (static_cast<uint32_t>(c) < 0x80
            ? kAsciiWordChar[static_cast<size_t>(c)] || (!skip_quotes && (c == '#' || c == '@'))
            : is_word_char(c, skip_quotes)) {
      if (begin < 0) begin = start;
      // The rest of a run of ASCII word characters at once.
      while (i < n) {
        const auto next = static_cast<unsigned char>(s[i]);
        if (next >= 0x80 ||
            !(kAsciiWordChar[next] || (!skip_quotes && (next == '#' || next == '@'))))
          break;
        ++i;
      }
      // begin stays set, so a word that goes on with a non-ASCII letter is continued by the next
      // turn of the outer loop and handed over in one piece.
      continue;
    }
    if (begin >= 0) word(text.substr(begin, start - begin));
    begin = -1;
    // These three are words of their own: "count(*)" gives "count", "(" and ")", while the star is
    // dropped.
    if (more && (c == ';' || c == '(' || c == ')')) word(text.substr(start, 1));
  }
  // A word that runs up to the end of the text has no character after it to close it in the loop.
  if (more && begin >= 0) word(text.substr(begin, n - begin));
}

// Equal texts, compared inline: the lists hold short words, most of another
// length, and every statement is looked up in several.
bool same_word(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

template <class List>
bool in_list(std::string_view word, const List& list) {
  for (std::string_view w : list) {
    if (same_word(word, w)) return true;
  }
  return false;
}

// Lets a caller write the list in braces, from which in_list could not deduce its List type.
bool is_one_of(std::string_view word, std::initializer_list<std::string_view> list) {
  return in_list(word, list);
}

// DialectWords::add looks up only words of four to eight bytes here. A keyword of another length
// would be found by mentions_write_keyword but not there, and the two would disagree.
constexpr std::array<std::string_view, 15> kWriteKeywords = {
    "drop",   "exec",   "deny",   "call",   "copy",   "merge",   "alter",   "grant",
    "insert", "update", "delete", "create", "revoke", "execute", "truncate"};

// Given for text that is blank or holds nothing but comments and signs. Later steps tell this case
// by the empty kind.
StatementClass no_words() { return StatementClass{}; }

// MySQL runs the contents of an executable comment ("/*!", "/*!50000",
// MariaDB's "/*M!"), so they are read as the statement's own words: the
// opener with its version number and the closing "*/" become spaces.
std::string unwrap_executable_comments(std::string_view t) {
  std::string out;
  out.reserve(t.size());
  std::size_t p = 0;
  while (p < t.size()) {
    const sql::SpecialSpan span = sql::scan_special_at(t, p, sql::kMySqlScanFlags);
    if (span.kind == sql::SpecialSpan::Kind::Plain) {
      out.push_back(t[p]);
      ++p;
      continue;
    }
    const std::string_view token = t.substr(p, span.end - p);
    std::size_t open = 0;
    if (span.kind == sql::SpecialSpan::Kind::Comment) {
      if (token.starts_with("/*!")) open = 3;
      if (token.starts_with("/*M!")) open = 4;
    }
    if (open == 0) {
      out.append(token);
    } else {
      std::size_t digits = 0;
      while (open + digits < token.size() && digits < 6 && token[open + digits] >= '0' &&
             token[open + digits] <= '9') {
        ++digits;
      }
      std::size_t body_end = token.size();
      if (token.size() >= open + digits + 2 && token.ends_with("*/")) body_end -= 2;
      out.push_back(' ');
      out.append(token.substr(open + digits, body_end - open - digits));
      out.push_back(' ');
    }
    p = span.end;
  }
  return out;
}

// The first characters of a statement in quotes, white space runs read as
// one space; "an empty statement" when there are none.
std::string quoted_start(std::string_view statement) {
  std::string head;
  bool space = false;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < statement.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(statement[i]);
    if (sql::is_sql_space(static_cast<char>(c)) || c == '\v') {
      // White space is only noted here and written once another character follows, so leading and
      // trailing runs vanish: "  SELECT \n 1 " becomes “SELECT 1”.
      space = !head.empty();
      continue;
    }
    // UTF-8 continuation bytes are not counted, so the limit is in characters and the cut never
    // falls inside one.
    if ((c & 0xC0) != 0x80) {
      chars += space ? 2 : 1;
      // A pending space counts as a character too. Exactly 40 characters are shown whole; the 41st
      // is replaced by the ellipsis.
      if (chars > 40) {
        head += "…";
        break;
      }
      if (space) head.push_back(' ');
      space = false;
    }
    head.push_back(static_cast<char>(c));
  }
  if (head.empty()) return "an empty statement";
  return "“" + head + "”";
}

// How a statement is named in a sentence: its kind, or, when it has no words
// to name it by, its first characters in quotes.
std::string statement_name(const StatementClass& cls, std::string_view statement) {
  if (!cls.kind.empty()) return cls.kind;
  return quoted_start(statement);
}

// What the MySQL rules read of a statement's words: the first two, and which
// of the keywords they look for appear anywhere.
constexpr uint32_t kWhere = 1u << 0;
constexpr uint32_t kInto = 1u << 1;
constexpr uint32_t kOutfile = 1u << 2;
constexpr uint32_t kDumpfile = 1u << 3;
constexpr uint32_t kAnalyze = 1u << 4;
constexpr uint32_t kUpdate = 1u << 5;
constexpr uint32_t kDelete = 1u << 6;
constexpr uint32_t kInsert = 1u << 7;
constexpr uint32_t kGlobal = 1u << 8;
constexpr uint32_t kPersist = 1u << 9;
constexpr uint32_t kPassword = 1u << 10;
constexpr uint32_t kDrop = 1u << 11;

// The first words the MySQL rules tell apart.
enum class MysqlFirst : uint8_t {
  // Any first word that mysql_first does not list. It must stay at index 0, where kMysqlFirstUpper
  // has its empty entry.
  Other,
  Select,
  Values,
  Table,
  Show,
  Desc,
  Describe,
  Help,
  Explain,
  With,
  Do,
  Call,
  Load,
  Insert,
  Update,
  Delete,
  Replace,
  Handler,
  Drop,
  Alter,
  Grant,
  Check,
  Flush,
  Create,
  Rename,
  Revoke,
  Repair,
  Analyze,
  Truncate,
  Optimize,
  Checksum,
  Use,
  Begin,
  Start,
  Commit,
  Rollback,
  Set,
  Kill,
  Lock,
  Unlock,
  Release,
  Prepare,
  Execute,
  Savepoint,
  // Must stay last, as the length check of kMysqlFirstUpper counts up to it.
  Deallocate
};

// The first word of each kind upper-cased, as the kind's ASCII letters are
// (Other: none), in the order of MysqlFirst.
constexpr std::string_view kMysqlFirstUpper[] = {
    "",        "SELECT",  "VALUES",  "TABLE",     "SHOW",      "DESC",     "DESCRIBE", "HELP",
    "EXPLAIN", "WITH",    "DO",      "CALL",      "LOAD",      "INSERT",   "UPDATE",   "DELETE",
    "REPLACE", "HANDLER", "DROP",    "ALTER",     "GRANT",     "CHECK",    "FLUSH",    "CREATE",
    "RENAME",  "REVOKE",  "REPAIR",  "ANALYZE",   "TRUNCATE",  "OPTIMIZE", "CHECKSUM", "USE",
    "BEGIN",   "START",   "COMMIT",  "ROLLBACK",  "SET",       "KILL",     "LOCK",     "UNLOCK",
    "RELEASE", "PREPARE", "EXECUTE", "SAVEPOINT", "DEALLOCATE"};
// This proves the length only. mysql_class uses the enum value as index, so the order must be kept
// by hand: two swapped entries would still compile and name statements wrongly.
static_assert(std::size(kMysqlFirstUpper) == static_cast<size_t>(MysqlFirst::Deallocate) + 1);

// The views point into the text given to mysql_words, which must outlive this struct.
struct MysqlWords {
  // Words read, not words present: reading stops early for most kinds, so "TRUNCATE t" leaves 1
  // here.
  size_t count = 0;
  // As they stand in the text (not lower-cased).
  std::string_view first;
  std::string_view second;
  MysqlFirst kind = MysqlFirst::Other;
  uint32_t keywords = 0;
};

// Touches only A to Z and ignores the locale, so the bytes of a UTF-8 character pass through
// unchanged.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The word equals the lower-case ASCII keyword once its ASCII letters are
// lower-cased.
bool is_keyword(std::string_view word, std::string_view keyword) {
  if (word.size() != keyword.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (ascii_lower(word[i]) != keyword[i]) return false;
  }
  return true;
}

// The length picks the few candidates first, so most words are turned down without comparing a
// letter. A new keyword must go under the case of its own length.
uint32_t keyword_bit(std::string_view w) {
  switch (w.size()) {
    case 4:
      if (is_keyword(w, "into")) return kInto;
      if (is_keyword(w, "drop")) return kDrop;
      return 0;
    case 5:
      return is_keyword(w, "where") ? kWhere : 0;
    case 6:
      if (is_keyword(w, "update")) return kUpdate;
      if (is_keyword(w, "delete")) return kDelete;
      if (is_keyword(w, "insert")) return kInsert;
      if (is_keyword(w, "global")) return kGlobal;
      return 0;
    case 7:
      if (is_keyword(w, "outfile")) return kOutfile;
      if (is_keyword(w, "analyze")) return kAnalyze;
      if (is_keyword(w, "persist")) return kPersist;
      return 0;
    case 8:
      if (is_keyword(w, "dumpfile")) return kDumpfile;
      if (is_keyword(w, "password")) return kPassword;
      return 0;
    default:
      return 0;
  }
}

struct FirstWord {
  std::string_view word;
  MysqlFirst kind;
};

// The first word's kind, its ASCII letters read in lower case in a buffer of
// its own (no keyword is longer than ten bytes); told apart by length first:
// every statement of a script comes here.
MysqlFirst mysql_first(std::string_view w) {
  using F = MysqlFirst;
  // From "do" to "deallocate". This also keeps the copy below within low, and leaves ten as the
  // one length that reaches the default case.
  if (w.size() < 2 || w.size() > 10) return F::Other;
  char low[10];
  for (std::size_t i = 0; i < w.size(); ++i) low[i] = ascii_lower(w[i]);
  const std::string_view l(low, w.size());
  auto pick = [&l](std::initializer_list<FirstWord> list) {
    for (const FirstWord& f : list) {
      // The first letter is compared before the call, which rules out most of the list cheaply.
      if (f.word[0] == l[0] && same_word(l, f.word)) return f.kind;
    }
    return F::Other;
  };
  switch (w.size()) {
    case 2:
      return pick({{"do", F::Do}});
    case 3:
      return pick({{"set", F::Set}, {"use", F::Use}});
    case 4:
      return pick({{"show", F::Show},
                   {"desc", F::Desc},
                   {"help", F::Help},
                   {"with", F::With},
                   {"call", F::Call},
                   {"load", F::Load},
                   {"drop", F::Drop},
                   {"kill", F::Kill},
                   {"lock", F::Lock}});
    case 5:
      return pick({{"table", F::Table},
                   {"alter", F::Alter},
                   {"grant", F::Grant},
                   {"check", F::Check},
                   {"flush", F::Flush},
                   {"begin", F::Begin},
                   {"start", F::Start}});
    case 6:
      return pick({{"select", F::Select},
                   {"values", F::Values},
                   {"insert", F::Insert},
                   {"update", F::Update},
                   {"delete", F::Delete},
                   {"create", F::Create},
                   {"rename", F::Rename},
                   {"revoke", F::Revoke},
                   {"repair", F::Repair},
                   {"commit", F::Commit},
                   {"unlock", F::Unlock}});
    case 7:
      return pick({{"explain", F::Explain},
                   {"replace", F::Replace},
                   {"handler", F::Handler},
                   {"analyze", F::Analyze},
                   {"release", F::Release},
                   {"prepare", F::Prepare},
                   {"execute", F::Execute}});
    case 8:
      return pick({{"describe", F::Describe},
                   {"truncate", F::Truncate},
                   {"optimize", F::Optimize},
                   {"checksum", F::Checksum},
                   {"rollback", F::Rollback}});
    case 9:
      return pick({{"savepoint", F::Savepoint}});
    default:
      return pick({{"deallocate", F::Deallocate}});
  }
}

// How many words mysql_class reads of a statement of this first word: most
// kinds are told by their first word alone (DROP by its second too); the
// rest look for keywords anywhere. 0: all of them.
size_t mysql_words_needed(MysqlFirst first) {
  using F = MysqlFirst;
  // A kind whose rule in mysql_class calls holds must be in the group that returns 0. Otherwise
  // reading stops before the keyword and the rule sees it as absent: an UPDATE would seem to have
  // no WHERE.
  switch (first) {
    case F::Drop:
      // The second word is wanted for the reason, as in "DROP TABLE".
      return 2;
    case F::Set:
    case F::Show:
    case F::Desc:
    case F::Help:
    case F::With:
    case F::Table:
    case F::Alter:
    case F::Select:
    case F::Values:
    case F::Update:
    case F::Delete:
    case F::Explain:
    case F::Describe:
      return 0;
    default:
      return 1;
  }
}

// keyword_bit of a first word of this kind.
uint32_t first_word_bit(MysqlFirst kind, std::string_view w) {
  using F = MysqlFirst;
  switch (kind) {
    case F::Drop:
      return kDrop;
    case F::Update:
      return kUpdate;
    case F::Delete:
      return kDelete;
    case F::Insert:
      return kInsert;
    case F::Analyze:
      return kAnalyze;
    case F::Other:
      // An unlisted first word can still be a keyword with a bit, such as INTO or WHERE.
      return keyword_bit(w);
    default:
      return 0;
  }
}

MysqlWords mysql_words(std::string_view text) {
  MysqlWords out;
  size_t needed = 0;
  // Quotes are skipped, so neither a literal nor a quoted name can pass for a keyword: in "DELETE
  // FROM t WHERE a = 'drop'" only the DELETE and WHERE bits are set.
  for_each_word(text, true, [&](std::string_view w) {
    if (out.count == 0) {
      out.first = w;
      out.kind = mysql_first(w);
      needed = mysql_words_needed(out.kind);
    }
    if (out.count == 1) out.second = w;
    // The first word's bit follows from its kind, mostly none.
    out.keywords |= out.count == 0 ? first_word_bit(out.kind, w) : keyword_bit(w);
    ++out.count;
    // For DROP needed is 2: after the first word 1 < 2 reads on, after the second 2 < 2 is false
    // and the reading ends.
    return needed == 0 || out.count < needed;
  });
  return out;
}

// The word upper-cased into `out`: ASCII in place, other text in full Unicode.
void upper_into(std::string& out, std::string_view word) {
  for (char c : word) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      // One non-ASCII byte sends the whole word to the Unicode conversion, which may change its
      // length; the loop below writes byte for byte and could not.
      out = unicode_case_upper(word);
      return;
    }
  }
  out.resize(word.size());
  for (std::size_t i = 0; i < word.size(); ++i) {
    const char c = word[i];
    out[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
}

// Works in two passes over the first word: the first switch finds the reason a statement is risky,
// the second its category and whether a read-only connection may run it. A branch that sets no
// read_only_ok leaves StatementClass's own default.
StatementClass mysql_class(const MysqlWords& words) {
  if (words.count == 0) return no_words();
  using C = StatementCategory;
  using F = MysqlFirst;
  StatementClass out;
  // True when at least one of the given bits is set; a rule that needs two keywords together calls
  // it twice.
  auto holds = [&](uint32_t keywords) { return (words.keywords & keywords) != 0; };
  // A kind told by its first word is that word in ASCII: its upper case is known.
  if (words.kind != F::Other) {
    out.kind = kMysqlFirstUpper[static_cast<size_t>(words.kind)];
  } else {
    upper_into(out.kind, words.first);
  }
  switch (words.kind) {
    case F::Update:
    case F::Delete:
      // "DELETE FROM t" gets "DELETE without WHERE affects every row"; with a WHERE the statement
      // is still a write but has no reason.
      if (!holds(kWhere)) out.reason = out.kind + " without WHERE affects every row";
      break;
    case F::Truncate:
      out.reason = "TRUNCATE removes every row";
      break;
    case F::Drop: {
      std::string second;
      if (words.count > 1) upper_into(second, words.second);
      out.reason = "DROP " + second;
      break;
    }
    case F::Alter:
      // "ALTER TABLE t DROP COLUMN a" lands here, while an ALTER that only adds has no reason.
      if (holds(kDrop)) out.reason = "ALTER … DROP";
      break;
    default:
      break;
  }
  switch (words.kind) {
    case F::Select:
    case F::Values:
    case F::Table:
    case F::Show:
    case F::Desc:
    case F::Describe:
    case F::Help:
    case F::Explain: {
      // Both words are needed: SELECT … INTO OUTFILE writes a file on the server, while SELECT …
      // INTO @v only fills a variable and stays a read.
      const bool to_file = holds(kInto) && holds(kOutfile | kDumpfile);
      out.category = to_file ? C::Write : C::Read;
      out.read_only_ok = out.category == C::Read;
      // EXPLAIN ANALYZE really runs the statement it explains, so one over a write is kept off
      // read-only connections. The category stays Read.
      if (words.kind == F::Explain && holds(kAnalyze) && holds(kUpdate | kDelete | kInsert)) {
        out.read_only_ok = false;
      }
      break;
    }
    case F::With:
      // The verb that counts comes after the common table expressions, so it is looked for
      // anywhere: "WITH c AS (SELECT 1) DELETE FROM t" is a write.
      out.category = holds(kUpdate | kDelete | kInsert) ? C::Write : C::Read;
      out.read_only_ok = out.category == C::Read;
      break;
    case F::Do:
    case F::Call:
    case F::Load:
    case F::Insert:
    case F::Update:
    case F::Delete:
    case F::Replace:
    case F::Handler:
      // CALL and DO belong here because their words do not tell what the routine they run will
      // change.
      out.category = C::Write;
      break;
    case F::Drop:
    case F::Alter:
    case F::Grant:
    case F::Check:
    case F::Flush:
    case F::Create:
    case F::Rename:
    case F::Revoke:
    case F::Repair:
    case F::Analyze:
    case F::Truncate:
    case F::Optimize:
    case F::Checksum:
      out.category = C::Schema;
      break;
    case F::Use:
    case F::Begin:
    case F::Start:
    case F::Commit:
    case F::Rollback:
      out.category = C::Control;
      out.read_only_ok = true;
      break;
    case F::Set:
      out.category = C::Control;
      // GLOBAL, PERSIST and PASSWORD reach beyond the session. "SET @@GLOBAL.x = 1" is caught as
      // well, since '@' and '.' cut words here and leave GLOBAL alone.
      out.read_only_ok = !holds(kGlobal | kPersist | kPassword);
      break;
    case F::Kill:
    case F::Lock:
    case F::Unlock:
    case F::Release:
    case F::Prepare:
    case F::Execute:
    case F::Savepoint:
    case F::Deallocate:
      out.category = C::Control;
      break;
    case F::Other:
      // An unknown word is not taken for harmless: warning_of asks about this category as it does
      // for a write.
      out.category = C::Other;
      break;
  }
  return out;
}

// What the SQL Server and PostgreSQL rules read of a statement's words
// (dialect_words): the first two, how many, which of the keywords they look
// for appear anywhere, and whether a write keyword comes after the first.
constexpr uint32_t kDCurrent = 1u << 12;
// Numbered on from kDrop, bit 11, because a dialect mask also holds the lower bits of the MySQL
// list, such as kWhere and kInto. A new MySQL bit must not take one of these three.
constexpr uint32_t kDMerge = 1u << 13;
constexpr uint32_t kDReadOnlySetting = 1u << 14;  // (default_)transaction_read_only

// Owns its two words, unlike MysqlWords: read_dialect_words passes views of a buffer that it
// overwrites with the next word.
struct DialectWords {
  size_t count = 0;
  std::string first;   // lower-cased
  std::string second;  // lower-cased
  uint32_t keywords = 0;
  bool writes_later = false;  // mentions_write_keyword

  bool holds(uint32_t bits) const { return (keywords & bits) != 0; }
  // One word as statement_words gives it (ASCII letters lower-cased).
  void add(std::string_view w);
};

// Compares exactly, so the word must come in lower case.
uint32_t dialect_keyword_bit(std::string_view w) {
  switch (w.size()) {
    case 4:
      if (w == "into") return kInto;
      if (w == "drop") return kDrop;
      return 0;
    case 5:
      if (w == "where") return kWhere;
      if (w == "merge") return kDMerge;
      return 0;
    case 6:
      if (w == "update") return kUpdate;
      if (w == "delete") return kDelete;
      if (w == "insert") return kInsert;
      return 0;
    case 7:
      if (w == "current") return kDCurrent;
      if (w == "analyze") return kAnalyze;
      return 0;
    case 8:
      return w == "password" ? kPassword : 0;
    case 21:
      // Turning this PostgreSQL setting off would lift the read-only state, so a SET that names it
      // needs a bit of its own.
      return w == "transaction_read_only" ? kDReadOnlySetting : 0;
    case 29:
      return w == "default_transaction_read_only" ? kDReadOnlySetting : 0;
    default:
      return 0;
  }
}

void DialectWords::add(std::string_view w) {
  if (count == 0) first = w;
  if (count == 1) second = w;
  // No write keyword is shorter than four or longer than eight bytes.
  if (w.size() >= 4 && w.size() <= 8) {
    // The first word is left out: "delete from t" alone has no later write, while "if 1 = 1 delete
    // from t" has one.
    if (count > 0 && !writes_later && in_list(w, kWriteKeywords)) writes_later = true;
    keywords |= dialect_keyword_bit(w);
  } else if (w.size() > 20) {
    // Only the two read-only settings, 21 and 29 bytes long, are looked for among the long words;
    // those of 9 to 20 bytes have no bit.
    keywords |= dialect_keyword_bit(w);
  }
  ++count;
}

DialectWords dialect_words_of(const Words& words) {
  DialectWords out;
  for (const std::string& w : words) out.add(w);
  return out;
}

// Judges by the lower-cased first word, with the SQL Server block check ahead of the general chain
// because it can return early. Order matters there: the first branch that lists the word wins.
StatementClass dialect_class(const DialectWords& words, Driver dialect) {
  if (words.count == 0) return no_words();
  using C = StatementCategory;
  StatementClass out;
  const std::string& first = words.first;
  upper_into(out.kind, first);
  if (first == "update" || first == "delete") {
    const bool limited = words.holds(kWhere | kDCurrent);
    if (!limited) out.reason = out.kind + " without WHERE affects every row";
  } else if (first == "truncate") {
    out.reason = "TRUNCATE removes every row";
  } else if (first == "drop") {
    std::string second;
    if (words.count > 1) upper_into(second, words.second);
    out.reason = "DROP " + second;
  } else if (first == "alter" && words.holds(kDrop)) {
    out.reason = "ALTER … DROP";
  }
  const bool writes_later = words.writes_later;

  if (dialect == Driver::SqlServer && first == "begin") {
    // BEGIN opens either a transaction or a block. "BEGIN TRAN" falls through to Control below;
    // "BEGIN UPDATE t SET a = 1 END" is a write, named as a block.
    const bool transaction =
        words.count > 1 && is_one_of(words.second, {"tran", "transaction", "distributed"});
    if (!transaction && writes_later) {
      out.kind = "BEGIN…END";
      out.category = C::Write;
      out.read_only_ok = false;
      return out;
    }
  }

  if (first == "select") {
    // SELECT … INTO t creates a table in both dialects, so INTO alone is enough here, unlike in
    // MySQL.
    out.category = words.holds(kInto) ? C::Write : C::Read;
    out.read_only_ok = out.category == C::Read;
  } else if (is_one_of(first, {"values", "table", "show"})) {
    out.category = C::Read;
    out.read_only_ok = true;
  } else if (first == "explain") {
    out.category = C::Read;
    // Without ANALYZE the statement is only planned, so "EXPLAIN DELETE FROM t" may run on a
    // read-only connection and "EXPLAIN ANALYZE DELETE FROM t" may not.
    out.read_only_ok =
        !(words.holds(kAnalyze) && words.holds(kUpdate | kDelete | kInsert | kDMerge));
  } else if (first == "with") {
    // INTO counts besides the write verbs, for "WITH c AS (…) SELECT * INTO t FROM c".
    out.category = words.holds(kUpdate | kDelete | kInsert | kDMerge | kInto) ? C::Write : C::Read;
    out.read_only_ok = out.category == C::Read;
  } else if (is_one_of(first, {"do", "call", "exec", "execute", "copy", "bulk", "load", "merge",
                               "insert", "update", "delete"})) {
    out.category = C::Write;
  } else if (is_one_of(first, {"drop",    "deny",    "dbcc",     "alter",    "grant",
                               "create",  "revoke",  "vacuum",   "backup",   "import",
                               "rename",  "comment", "reindex",  "cluster",  "analyze",
                               "refresh", "restore", "truncate", "security", "reassign"})) {
    out.category = C::Schema;
  } else if (is_one_of(first, {"use", "end", "begin", "start", "abort", "print", "reset", "fetch",
                               "close", "move", "commit", "listen", "rollback", "unlisten",
                               "release", "discard", "savepoint"})) {
    out.category = C::Control;
    out.read_only_ok = true;
  } else if (first == "set") {
    out.category = C::Control;
    out.read_only_ok = !words.holds(kPassword | kDReadOnlySetting);
  } else if (is_one_of(first, {"if", "while", "declare"})) {
    // These words wrap other statements, so what follows decides: "DECLARE @n int" is Control,
    // "WHILE 1 = 1 DELETE FROM t" is a write.
    out.category = writes_later ? C::Write : C::Control;
    out.read_only_ok = out.category == C::Control;
  } else if (is_one_of(first, {"kill", "lock", "save", "throw", "notify", "waitfor", "prepare",
                               "raiserror", "deallocate", "checkpoint"})) {
    out.category = C::Control;
  } else if (dialect == Driver::SqlServer &&
             (first.starts_with("sp_") || first.starts_with("xp_"))) {
    // SQL Server runs a procedure named at the start of a batch without EXEC, so the name itself
    // stands as the first word and is treated like EXEC.
    out.category = C::Write;
  } else {
    // An unknown first word with a write keyword after it counts as a write; without one it stays
    // Other.
    out.category = writes_later ? C::Write : C::Other;
  }
  return out;
}

std::string lowered(std::string_view w) {
  std::string out(w);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// The words dialect_words gives, read straight off the text: a comment
// separates words as the space that stripping leaves, and a quoted token is
// the word "_lit_" of its own; the plain text between them is cut into words
// as statement_words cuts it.
DialectWords read_dialect_words(std::string_view text, Driver dialect) {
  // Every dialect but SQL Server is scanned by the PostgreSQL rules; MySQL callers take another
  // path.
  const ScanFlags flags = dialect == Driver::SqlServer ? kSqlServerScanFlags : kPostgresScanFlags;
  DialectWords out;
  char word[32];  // a word's lower-cased bytes; longer words are lowered whole
  // for_each_word without quotes skipped, ASCII read by table.
  auto plain = [&](std::size_t from, std::size_t to) {
    const char* s = text.data();
    // The end of the plain stretch, not of the text, so a word can't run on into the comment or
    // quoted token behind it.
    const auto n = static_cast<int32_t>(to);
    auto i = static_cast<int32_t>(from);
    int32_t begin = -1;
    auto flush = [&](int32_t end) {
      const auto len = static_cast<std::size_t>(end - begin);
      // The longest keyword looked for has 29 bytes and fits the buffer; a longer word costs a
      // string of its own but is still counted.
      if (len <= sizeof word) {
        for (std::size_t k = 0; k < len; ++k) word[k] = ascii_lower(s[begin + k]);
        out.add(std::string_view(word, len));
      } else {
        out.add(lowered(text.substr(static_cast<std::size_t>(begin), len)));
      }
      begin = -1;
    };
    while (i < n) {
      const int32_t start = i;
      const auto b = static_cast<unsigned char>(s[i]);
      bool word_char;
      if (b < 0x80) {
        ++i;
        word_char = kAsciiWordChar[b] || b == '#' || b == '@';
        if (!word_char) {
          if (begin >= 0) flush(start);
          if (b == ';' || b == '(' || b == ')') out.add(std::string_view(s + start, 1));
          continue;
        }
      } else {
        UChar32 c;
        U8_NEXT(s, i, n, c);
        word_char = is_word_char(c, false);
        if (!word_char) {
          if (begin >= 0) flush(start);
          continue;
        }
      }
      if (begin < 0) begin = start;
    }
    if (begin >= 0) flush(n);
  };
  std::size_t run = 0;
  std::size_t p = 0;
  while (p < text.size()) {
    // A cheap test on one byte that spares the full scan for most of the text.
    if (!may_open_special(text[p])) {
      ++p;
      continue;
    }
    const SpecialSpan span = scan_special_at(text, p, flags);
    if (span.kind == SpecialSpan::Kind::Plain) {
      // The byte opened nothing after all, such as a minus sign on its own, so it stays in the
      // current run and is cut with it.
      ++p;
      continue;
    }
    // The text before the token goes out first, which keeps the words in order: "a = 'drop'" gives
    // "a" and then "_lit_", and the literal's own word is never seen.
    plain(run, p);
    if (span.kind == SpecialSpan::Kind::Quoted) out.add("_lit_");
    // Moves on by at least one byte, so even an empty span can't hold the loop in place.
    p = std::max(span.end, p + 1);
    run = p;
  }
  plain(run, text.size());
  return out;
}

std::optional<std::string> warning_of(const StatementClass& cls, std::string_view statement,
                                      bool mysql_rules, bool safe_mode, bool production) {
  using C = StatementCategory;
  // Of the Control statements only two kinds ask: KILL in any dialect, and under the MySQL rules a
  // SET that read-only connections refuse, such as SET GLOBAL.
  const bool control_risk = cls.category == C::Control && !cls.read_only_ok &&
                            (cls.kind == "KILL" || (mysql_rules && cls.kind == "SET"));
  // A statement the tables do not know (SHUTDOWN, PURGE BINARY LOGS, INSTALL
  // PLUGIN, ...) may change anything: it asks like a write.
  const bool unknown = cls.category == C::Other && !cls.kind.empty();
  if (cls.category != C::Write && cls.category != C::Schema && !control_risk && !unknown) {
    return std::nullopt;
  }
  // Tested before safe mode, so with both on the sentence names the Production connection: "DROP
  // TABLE, on a Production connection", or "INSERT on a Production connection" when there is no
  // reason.
  if (production) {
    if (cls.reason) return *cls.reason + ", on a Production connection";
    return cls.kind + " on a Production connection";
  }
  if (safe_mode) {
    if (cls.reason) return *cls.reason;
    // A word the tables don't know names no kind of statement (a typo reads
    // as one): the statement is shown as written.
    if (unknown) return quoted_start(statement) + " may change data or schema.";
    return cls.kind + " changes data or schema";
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string> statement_words(std::string_view text, bool skip_quotes) {
  Words words;
  // Each view is copied before it is lowered, so the result does not depend on the text. Only A to
  // Z change.
  for_each_word(text, skip_quotes, [&](std::string_view w) {
    std::string& out = words.emplace_back(w);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
  });
  return words;
}

std::vector<std::string> dialect_words(std::string_view text, Driver dialect) {
  const sql::ScanFlags flags =
      dialect == Driver::SqlServer ? sql::kSqlServerScanFlags : sql::kPostgresScanFlags;
  // With the comments gone first, a span found below that isn't plain is a quoted token and
  // becomes "_lit_".
  const std::string stripped = sql::strip_sql_comments(text, flags);
  std::string flat;
  flat.reserve(stripped.size());
  std::size_t copied = 0;
  std::size_t p = 0;
  while (p < stripped.size()) {
    const sql::SpecialSpan span = sql::scan_special_at(stripped, p, flags);
    if (span.kind == sql::SpecialSpan::Kind::Plain) {
      ++p;
      continue;
    }
    flat.append(stripped, copied, p - copied);
    flat += " _lit_ ";
    p = std::max(span.end, p + 1);
    copied = p;
  }
  flat.append(stripped, copied, std::string::npos);
  return statement_words(flat, false);
}

// Gives for a finished list what DialectWords::add keeps in writes_later, the first word left out
// in both.
bool mentions_write_keyword(const std::vector<std::string>& words) {
  if (words.size() < 2) return false;
  for (std::size_t i = 1; i < words.size(); ++i) {
    if (in_list(words[i], kWriteKeywords)) return true;
  }
  return false;
}

namespace {

// classify_statement, told whether the text holds "--".
StatementClass classify_mysql(std::string_view text, bool dashes) {
  // Without a comment opener both passes below leave the text as it is.
  const bool comments = dashes || text.find('#') != std::string_view::npos ||
                        text.find("/*") != std::string_view::npos;
  // The common case: no copy is made, and the words are views of the caller's text.
  if (!comments) return mysql_class(mysql_words(text));
  const std::string unwrapped = unwrap_executable_comments(text);
  // The stripped text is a temporary that lives to the end of this expression, long enough for
  // mysql_class to read the views into it. Keeping the MysqlWords in a variable would leave them
  // dangling.
  return mysql_class(mysql_words(sql::strip_sql_comments(unwrapped, sql::kMySqlScanFlags)));
}

}  // namespace

StatementClass classify_statement(std::string_view text) {
  // A "--" inside a string literal counts too; it only leads to the slower path.
  return classify_mysql(text, text.find("--") != std::string_view::npos);
}

// Only words the sentence; the caller has to look at cls.read_only_ok itself. An INSERT gives
// "Blocked: INSERT isn't allowed on a read-only connection".
std::string read_only_refusal(const StatementClass& cls, std::string_view statement) {
  return "Blocked: " + statement_name(cls, statement) + " isn't allowed on a read-only connection";
}

StatementClass classify_statement_risk(std::string_view text, Driver dialect) {
  if (dialect == Driver::MySQL) return classify_statement(text);
  return dialect_class(read_dialect_words(text, dialect), dialect);
}

// For a caller that already holds the word list. The words must be lower-cased as dialect_words
// returns them, since the rules compare exactly.
StatementClass classify_dialect_words(const std::vector<std::string>& words, Driver dialect) {
  return dialect_class(dialect_words_of(words), dialect);
}

StatementFacts statement_facts(std::string_view text, Driver dialect) {
  StatementFacts out;
  out.may_hold_secret = may_hold_secret(text);
  if (dialect == Driver::MySQL) {
    // Text with "--" is judged in the form mysql_text_for_server gives it. Other text goes
    // straight to classify_mysql, told that it holds no dashes, which saves a second search.
    out.server_rewrite = text.find("--") != std::string_view::npos;
    out.cls = out.server_rewrite ? classify_statement(mysql_text_for_server(text))
                                 : classify_mysql(text, false);
    return out;
  }
  out.cls = dialect_class(read_dialect_words(text, dialect), dialect);
  return out;
}

// Judges by the MySQL rules whatever the connection; risk_warning_for_dialect takes the driver
// into account.
std::optional<std::string> risk_warning_text(std::string_view text, bool safe_mode,
                                             bool production) {
  return warning_of(classify_statement(text), text, true, safe_mode, production);
}

std::optional<std::string> risk_warning_for_dialect(std::string_view text, bool safe_mode,
                                                    bool production, Driver dialect) {
  // With both switches off no warning can come out, so the statement isn't even classified.
  if (!safe_mode && !production) return std::nullopt;
  return risk_warning_of_class(classify_statement_risk(text, dialect), text, safe_mode, production,
                               dialect);
}

// For a caller that has the class already. The text must be the statement it was made from,
// because a warning may quote its start.
std::optional<std::string> risk_warning_of_class(const StatementClass& cls, std::string_view text,
                                                 bool safe_mode, bool production, Driver dialect) {
  if (!safe_mode && !production) return std::nullopt;
  return warning_of(cls, text, dialect == Driver::MySQL, safe_mode, production);
}

std::optional<std::string> confirm_write_text(uint64_t updates, uint64_t inserts, uint64_t deletes,
                                              bool safe_mode, bool production) {
  if (!safe_mode && !production) return std::nullopt;
  // Without a change there is nothing to confirm, and the sentence below would have no parts.
  if (updates == 0 && inserts == 0 && deletes == 0) return std::nullopt;
  std::string parts;
  auto part = [&](std::string_view verb, uint64_t n) {
    if (n == 0) return;
    if (!parts.empty()) parts += ", ";
    parts += verb;
    parts += std::to_string(n);
    parts += n == 1 ? " row" : " rows";
  };
  part("update ", updates);
  part("insert ", inserts);
  part("delete ", deletes);
  // Two updates and one insert on Production give "This will update 2 rows, insert 1 row on a
  // Production connection."; counts of zero are left out.
  return "This will " + parts + (production ? " on a Production connection." : ".");
}

}  // namespace quarn::core::sql
