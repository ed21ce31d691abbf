#include "core/join.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <unordered_set>

#include "core/complete/chars.h"
#include "core/complete/keywords.h"
#include "core/result.h"
#include "core/sql/quote.h"

namespace quarn::core {

using complete::is_ascii_alnum;
using complete::is_ascii_digit;
using complete::is_ascii_letter;
using complete::SchemaColumn;
using complete::SchemaModel;

// ---------------------------------------------------------------------------
// Join SQL.

namespace {

// clang-format off
constexpr std::string_view kJoinWords[] = {
    "order", "group", "by", "key", "keys", "index", "table", "user", "desc", "asc", "limit",
    "offset", "range", "rows", "row", "column", "check", "default", "references", "primary",
    "foreign", "unique", "full", "left", "right", "inner", "outer", "cross", "natural", "join",
    "on", "using", "case", "when", "then", "else", "end", "to", "of", "all", "any", "some"};
// clang-format on

// Every single word of the dialect's keyword entries and the join words,
// lower-cased.
struct ReservedSet {
  std::unordered_set<std::string> words;
  explicit ReservedSet(Driver d) {
    for (std::string_view w : kJoinWords) words.insert(std::string(w));
    for (std::string_view entry : complete::dialect_keywords(d)) {
      size_t at = 0;
      while (at <= entry.size()) {
        size_t sp = entry.find(' ', at);
        if (sp == std::string_view::npos) sp = entry.size();
        if (sp > at) words.insert(ascii_lower(entry.substr(at, sp - at)));
        at = sp + 1;
      }
    }
  }
};

std::string_view kind_keyword(JoinKind k) {
  switch (k) {
    case JoinKind::Inner:
      return "INNER JOIN";
    case JoinKind::Left:
    case JoinKind::LeftAnti:
      return "LEFT JOIN";
    case JoinKind::Right:
    case JoinKind::RightAnti:
      return "RIGHT JOIN";
    case JoinKind::FullOuter:
    case JoinKind::FullAnti:
      return "FULL OUTER JOIN";
    case JoinKind::Cross:
      return "CROSS JOIN";
  }
  return "INNER JOIN";
}

const std::string& alias_at(const JoinSpec& plan, size_t position) {
  return position == 0 ? plan.base_alias : plan.joins[position - 1].alias;
}

std::string column_ref(Driver d, std::string_view alias, std::string_view column) {
  std::string out(alias);
  out += '.';
  out += quote_join_ident(d, column);
  return out;
}

std::string select_list(const JoinSpec& plan, Driver d) {
  std::string out;
  auto add = [&](std::string piece) {
    if (!out.empty()) out += ", ";
    out += piece;
  };
  if (!plan.columns.empty()) {
    for (const ColumnPick& p : plan.columns) {
      if (p.table > plan.joins.size()) continue;
      if (p.column) {
        add(column_ref(d, alias_at(plan, p.table), *p.column));
      } else {
        add(alias_at(plan, p.table) + ".*");
      }
    }
  } else {
    std::vector<bool> excluded(plan.joins.size() + 1, false);
    for (size_t k = 1; k <= plan.joins.size(); ++k) {
      const JoinTable& j = plan.joins[k - 1];
      if (j.kind == JoinKind::LeftAnti) excluded[k] = true;
      if (j.kind == JoinKind::RightAnti) {
        if (j.conditions.empty()) excluded[0] = true;
        for (const JoinCondition& c : j.conditions) {
          if (c.left_table < excluded.size()) excluded[c.left_table] = true;
        }
      }
    }
    for (size_t k = 0; k <= plan.joins.size(); ++k) {
      if (!excluded[k]) add(alias_at(plan, k) + ".*");
    }
  }
  return out.empty() ? "*" : out;
}

}  // namespace

bool is_join_reserved_word(Driver dialect, std::string_view word) {
  static const ReservedSet mysql(Driver::MySQL);
  static const ReservedSet mssql(Driver::SqlServer);
  static const ReservedSet postgres(Driver::Postgres);
  const ReservedSet& set = dialect == Driver::MySQL       ? mysql
                           : dialect == Driver::SqlServer ? mssql
                                                          : postgres;
  return set.words.count(ascii_lower(word)) != 0;
}

std::string quote_join_ident(Driver dialect, std::string_view name) {
  bool bare = !name.empty() && !is_ascii_digit(static_cast<unsigned char>(name[0]));
  for (size_t i = 0; bare && i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (!is_ascii_alnum(c) && c != '_') bare = false;
    if (dialect == Driver::Postgres && c >= 'A' && c <= 'Z') bare = false;
  }
  if (bare && is_join_reserved_word(dialect, name)) bare = false;
  return bare ? std::string(name) : sql::quote_ident_dialect(dialect, name);
}

std::string quote_join_table(Driver dialect, std::string_view name) {
  if (dialect != Driver::MySQL) {
    const size_t dot = name.find('.');
    if (dot != std::string_view::npos && dot != 0 && dot + 1 != name.size()) {
      return quote_join_ident(dialect, name.substr(0, dot)) + "." +
             quote_join_ident(dialect, name.substr(dot + 1));
    }
  }
  return quote_join_ident(dialect, name);
}

std::string join_select_sql(const JoinSpec& plan, Driver dialect, std::span<const JoinKind> kinds,
                            std::string_view top, std::string_view list) {
  std::string out = "SELECT ";
  out += top;
  out += list;
  out += "\nFROM ";
  out += quote_join_table(dialect, plan.base_table);
  out += ' ';
  out += plan.base_alias;
  std::vector<std::string> where;
  for (size_t k = 1; k <= plan.joins.size(); ++k) {
    const JoinTable& j = plan.joins[k - 1];
    const JoinKind kind = k - 1 < kinds.size() ? kinds[k - 1] : j.kind;
    out += '\n';
    out += kind_keyword(kind);
    out += ' ';
    out += quote_join_table(dialect, j.table);
    out += ' ';
    out += j.alias;
    if (kind == JoinKind::Cross) continue;
    std::vector<const JoinCondition*> used;
    for (const JoinCondition& c : j.conditions) {
      if (c.left_table < k) used.push_back(&c);
    }
    if (used.empty()) {
      out += dialect == Driver::Postgres ? " ON TRUE" : " ON 1 = 1";
    } else {
      out += " ON ";
      for (size_t i = 0; i < used.size(); ++i) {
        if (i > 0) out += "\n  AND ";
        out += column_ref(dialect, j.alias, used[i]->right_column);
        out += " = ";
        out += column_ref(dialect, alias_at(plan, used[i]->left_table), used[i]->left_column);
      }
    }
    if (used.empty()) continue;
    const std::string right_key = column_ref(dialect, j.alias, used[0]->right_column);
    const std::string left_key =
        column_ref(dialect, alias_at(plan, used[0]->left_table), used[0]->left_column);
    if (kind == JoinKind::LeftAnti) where.push_back(right_key + " IS NULL");
    if (kind == JoinKind::RightAnti) where.push_back(left_key + " IS NULL");
    if (kind == JoinKind::FullAnti) {
      where.push_back("(" + left_key + " IS NULL OR " + right_key + " IS NULL)");
    }
  }
  if (!where.empty()) {
    out += "\nWHERE ";
    for (size_t i = 0; i < where.size(); ++i) {
      if (i > 0) out += "\n  AND ";
      out += where[i];
    }
  }
  return out;
}

JoinQuery build_join_query(const JoinSpec& plan, Driver dialect) {
  JoinQuery q;
  const std::string list = select_list(plan, dialect);
  std::vector<JoinKind> kinds;
  kinds.reserve(plan.joins.size());
  for (const JoinTable& j : plan.joins) kinds.push_back(j.kind);

  std::optional<size_t> emulated;
  if (dialect == Driver::MySQL) {
    for (size_t i = 0; i < kinds.size(); ++i) {
      if (kinds[i] != JoinKind::FullOuter && kinds[i] != JoinKind::FullAnti) continue;
      if (!emulated) {
        emulated = i;
        continue;
      }
      kinds[i] = kinds[i] == JoinKind::FullOuter ? JoinKind::Left : JoinKind::LeftAnti;
      q.notes.push_back("MySQL can emulate only one FULL join per query: the join to " +
                        plan.joins[i].table + " was written as a LEFT join.");
    }
  }
  for (const JoinTable& j : plan.joins) {
    if (j.kind != JoinKind::Cross && j.conditions.empty()) {
      q.notes.push_back("No ON condition for " + j.table +
                        ": every pair of rows matches (like a CROSS JOIN).");
    }
  }
  std::string top, tail;
  if (plan.limit) {
    if (dialect == Driver::SqlServer) {
      top = "TOP (" + std::to_string(*plan.limit) + ") ";
    } else {
      tail = "\nLIMIT " + std::to_string(*plan.limit);
    }
  }
  if (!emulated) {
    q.sql = join_select_sql(plan, dialect, kinds, top, list) + tail + ";";
    return q;
  }
  const size_t p = *emulated;
  const bool full_outer = kinds[p] == JoinKind::FullOuter;
  std::vector<JoinKind> left = kinds, right = kinds;
  left[p] = full_outer ? JoinKind::Left : JoinKind::LeftAnti;
  right[p] = JoinKind::RightAnti;
  q.notes.push_back(full_outer
                        ? "MySQL has no FULL OUTER JOIN: written as LEFT JOIN (all left rows) "
                          "UNION ALL RIGHT JOIN \u2026 WHERE <left key> IS NULL (the right rows "
                          "with no match)."
                        : "MySQL has no FULL OUTER JOIN: written as LEFT JOIN \u2026 WHERE <right "
                          "key> IS NULL UNION ALL RIGHT JOIN \u2026 WHERE <left key> IS NULL.");
  q.sql = join_select_sql(plan, dialect, left, top, list) + "\nUNION ALL\n" +
          join_select_sql(plan, dialect, right, top, list) + tail + ";";
  return q;
}

std::string join_pairs_condition(Driver dialect, std::string_view first_alias,
                                 std::string_view second_alias, std::span<const ColumnPair> pairs) {
  std::string out;
  for (const auto& [first, second] : pairs) {
    if (!out.empty()) out += " AND ";
    out += column_ref(dialect, second_alias, second);
    out += " = ";
    out += column_ref(dialect, first_alias, first);
  }
  return out;
}

std::string join_match_counts_sql(Driver dialect, std::string_view table_a,
                                  std::string_view table_b, std::span<const ColumnPair> pairs) {
  const std::string ta = quote_join_table(dialect, table_a);
  const std::string tb = quote_join_table(dialect, table_b);
  const std::string cond = join_pairs_condition(dialect, "l", "r", pairs);
  return "SELECT (SELECT COUNT(*) FROM " + ta + " l WHERE NOT EXISTS (SELECT 1 FROM " + tb +
         " r WHERE " + cond + ")) AS a_only, (SELECT COUNT(*) FROM " + ta + " l INNER JOIN " + tb +
         " r ON " + cond + ") AS matched, (SELECT COUNT(*) FROM " + tb +
         " r WHERE NOT EXISTS (SELECT 1 FROM " + ta + " l WHERE " + cond + ")) AS b_only";
}

// ---------------------------------------------------------------------------
// Words of names.

namespace {

std::string_view last_part(std::string_view name) {
  const size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? name : name.substr(dot + 1);
}

bool is_upper(UChar32 c) { return c < 0x80 ? (c >= 'A' && c <= 'Z') : (c > 0 && u_isupper(c)); }
bool is_lower(UChar32 c) { return c < 0x80 ? (c >= 'a' && c <= 'z') : (c > 0 && u_islower(c)); }
bool is_digit(UChar32 c) { return c < 0x80 ? is_ascii_digit(c) : (c > 0 && u_isdigit(c)); }

template <class Fn>
void for_each_char(std::string_view s, Fn fn) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const int32_t n = static_cast<int32_t>(s.size());
  int32_t i = 0;
  while (i < n) {
    const int32_t at = i;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    fn(c, s.substr(static_cast<size_t>(at), static_cast<size_t>(i - at)));
  }
}

bool ends_with(std::string_view s, std::string_view t) {
  return s.size() >= t.size() && s.substr(s.size() - t.size()) == t;
}

}  // namespace

std::vector<std::string> name_words(std::string_view name) {
  std::vector<std::string> words;
  std::string cur;
  UChar32 prev = -1;
  auto flush = [&]() {
    if (!cur.empty()) words.push_back(unicode_lower(cur));
    cur.clear();
  };
  for_each_char(last_part(name), [&](UChar32 c, std::string_view bytes) {
    if (!complete::is_unicode_alnum(c)) {
      flush();
      prev = -1;
      return;
    }
    if (is_upper(c) && (is_lower(prev) || is_digit(prev))) flush();
    cur.append(bytes);
    prev = c;
  });
  flush();
  return words;
}

std::string humanize_table_name(std::string_view name) {
  std::string spaced;
  UChar32 prev = -1;
  for_each_char(last_part(name), [&](UChar32 c, std::string_view bytes) {
    if (c == '_' || c == '-') {
      spaced += ' ';
    } else {
      if (is_upper(c) && (is_lower(prev) || is_digit(prev))) spaced += ' ';
      spaced.append(bytes);
    }
    prev = c;
  });
  const std::string lowered = unicode_lower(spaced);
  std::string out;
  std::string_view rest = lowered;
  while (!rest.empty()) {
    rest = trim_unicode_start(rest);
    if (rest.empty()) break;
    // The next piece ends at Unicode white space.
    size_t end = 0;
    const auto* p = reinterpret_cast<const uint8_t*>(rest.data());
    const int32_t n = static_cast<int32_t>(rest.size());
    int32_t i = 0;
    while (i < n) {
      const int32_t at = i;
      UChar32 c;
      U8_NEXT(p, i, n, c);
      if (is_unicode_space(c)) {
        i = at;
        break;
      }
    }
    end = static_cast<size_t>(i);
    if (!out.empty()) out += ' ';
    out.append(rest.substr(0, end));
    rest = rest.substr(end);
  }
  return out.empty() ? "rows" : out;
}

namespace {

// singular_word of a word already in lower case, in place.
void singular_in_place(std::string& w) {
  const size_t n = w.size();
  if (n >= 3) {
    if (ends_with(w, "ies")) {
      w.replace(n - 3, 3, "y");
      return;
    }
    if (n > 3 && ends_with(w, "sses")) {
      w.resize(n - 2);
      return;
    }
    if (n > 3 && ends_with(w, "ses") && (w[n - 4] == 's' || w[n - 4] == 'x')) {
      w.resize(n - 2);
      return;
    }
    if (ends_with(w, "xes")) {
      w.resize(n - 2);
      return;
    }
  }
  if (!ends_with(w, "s") || ends_with(w, "ss")) return;
  w.pop_back();
}

}  // namespace

std::string singular_word(std::string_view word) {
  std::string w = ascii_lower(word);
  singular_in_place(w);
  return w;
}

std::string singular_table_phrase(std::string_view name) {
  const std::string h = humanize_table_name(name);
  const size_t sp = h.rfind(' ');
  if (sp == std::string::npos) return singular_word(h);
  return h.substr(0, sp) + " " + singular_word(std::string_view(h).substr(sp + 1));
}

std::string capitalize_first(std::string_view text) {
  if (text.empty()) return {};
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t n = static_cast<int32_t>(text.size());
  int32_t i = 0;
  UChar32 c;
  U8_NEXT(p, i, n, c);
  if (c < 0) return std::string(text);
  if (c < 0x80) {
    std::string out(text);
    if (c >= 'a' && c <= 'z') out[0] = static_cast<char>(c - 'a' + 'A');
    return out;
  }
  icu::UnicodeString u(c);
  u.toUpper(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  out.append(text.substr(static_cast<size_t>(i)));
  return out;
}

// ---------------------------------------------------------------------------
// Join kind texts.

std::string join_kind_summary(JoinKind kind, std::string_view table_a, std::string_view table_b) {
  const std::string a = humanize_table_name(table_a);
  const std::string b = humanize_table_name(table_b);
  switch (kind) {
    case JoinKind::Inner:
      return capitalize_first(a) + " that have matching " + b + ", side by side";
    case JoinKind::Left:
      return "All " + a + ", with their " + b + " if they have any";
    case JoinKind::Right:
      return "All " + b + ", with their " + a + " if they have any";
    case JoinKind::FullOuter:
      return "All " + a + " and all " + b + ", side by side where they match";
    case JoinKind::LeftAnti:
      return capitalize_first(a) + " with no " + b;
    case JoinKind::RightAnti:
      return capitalize_first(b) + " with no " + a;
    case JoinKind::FullAnti:
      return capitalize_first(a) + " with no " + b + ", and " + b + " with no " + a;
    case JoinKind::Cross:
      break;
  }
  return "Every combination of " + a + " and " + b;
}

namespace {
std::string_view article(std::string_view phrase) {
  if (!phrase.empty() && std::string_view("aeiou").find(phrase[0]) != std::string_view::npos) {
    return "an";
  }
  return "a";
}
}  // namespace

std::string join_kind_description(JoinKind kind, std::string_view table_a,
                                  std::string_view table_b) {
  const std::string a = singular_table_phrase(table_a);
  const std::string b = singular_table_phrase(table_b);
  switch (kind) {
    case JoinKind::Inner:
      return "Keeps a row only when " + std::string(article(a)) + " " + a + " row and " +
             std::string(article(b)) + " " + b +
             " row match on the ON condition. Rows without a partner on the other side are left "
             "out.";
    case JoinKind::Left:
      return "Keeps every " + a + " row. When matching " + b +
             " rows exist they appear next to it; when none do, the " + b +
             " columns are empty (NULL).";
    case JoinKind::Right:
      return "Keeps every " + b + " row. When matching " + a +
             " rows exist they appear next to it; when none do, the " + a +
             " columns are empty (NULL).";
    case JoinKind::FullOuter:
      return "Keeps every row from both tables. Matching " + a + " and " + b +
             " rows are paired; the rest appear once with NULLs on the side that has no match.";
    case JoinKind::LeftAnti:
      return "Finds the " + a + " rows that have no matching " + b +
             " row: a LEFT JOIN, then keep only the rows where the " + b + " side stayed empty.";
    case JoinKind::RightAnti:
      return "Finds the " + b + " rows that have no matching " + a +
             " row: a RIGHT JOIN, then keep only the rows where the " + a + " side stayed empty.";
    case JoinKind::FullAnti:
      return "The opposite of an inner join: " + a + " rows with no " + b + ", plus " + b +
             " rows with no " + a + ". Matched pairs are left out.";
    case JoinKind::Cross:
      break;
  }
  return "No condition: every " + a + " row is combined with every " + b +
         " row, so the result has rows(A) \u00d7 rows(B) rows. Use with care on big tables.";
}

// ---------------------------------------------------------------------------
// Suggestions.

std::optional<std::string> fk_column_stem(std::string_view column) {
  std::string s = ascii_lower(column);
  if (s.size() < 2 || s.compare(s.size() - 2, 2, "id") != 0) return std::nullopt;
  s.resize(s.size() - 2);
  while (!s.empty() && s.back() == '_') s.pop_back();
  if (s.size() < 2) return std::nullopt;
  return s;
}

std::optional<std::string> single_key_column(const SchemaModel& model, std::string_view table) {
  const auto cols = complete::schema_table_columns(model, table);
  const SchemaColumn* pri = nullptr;
  size_t pris = 0;
  for (const SchemaColumn& c : cols) {
    if (c.key == "PRI") {
      pri = &c;
      ++pris;
    }
  }
  if (pris == 1) return pri->name;
  for (const SchemaColumn& c : cols) {
    if (ascii_eq_ignore_case(c.name, "id")) return c.name;
  }
  return std::nullopt;
}

namespace {

// table_name_forms of an ASCII name into buffers the caller reuses; false
// (buffers unspecified) for a name with other bytes.
bool ascii_name_forms(std::string_view name, std::string& under, std::string& joined) {
  under.clear();
  joined.clear();
  bool in_word = false;
  char prev = 0;
  for (char ch : last_part(name)) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x80) return false;
    if (!is_ascii_alnum(c)) {
      in_word = false;
      prev = 0;
      continue;
    }
    const bool upper = c >= 'A' && c <= 'Z';
    if (upper && ((prev >= 'a' && prev <= 'z') || is_ascii_digit(prev))) in_word = false;
    if (!in_word && !joined.empty()) under += '_';
    in_word = true;
    const char l = upper ? static_cast<char>(c - 'A' + 'a') : ch;
    under += l;
    joined += l;
    prev = ch;
  }
  singular_in_place(under);
  singular_in_place(joined);
  return true;
}

}  // namespace

std::pair<std::string, std::string> table_name_forms(std::string_view name) {
  const std::vector<std::string> words = name_words(name);
  std::string under, joined;
  for (const std::string& w : words) {
    if (!under.empty()) under += '_';
    under += w;
    joined += w;
  }
  return {singular_word(under), singular_word(joined)};
}

bool table_has_fk_pair(std::span<const JoinSuggestion> suggestions, std::string_view table,
                       std::string_view first, std::string_view second) {
  for (const JoinSuggestion& s : suggestions) {
    if (s.other_table != table) continue;
    for (const auto& [x, y] : s.pairs) {
      if (ascii_eq_ignore_case(x, first) && (second.empty() || ascii_eq_ignore_case(y, second))) {
        return true;
      }
    }
  }
  return false;
}

namespace {

// The stem of a column and the stem without "_", in buffers reused from
// column to column.
struct Stem {
  std::string stem;
  std::string bare;
};

bool stem_of(std::string_view column, Stem& out) {
  size_t n = column.size();
  if (n < 4 || (column[n - 1] | 0x20) != 'd' || (column[n - 2] | 0x20) != 'i') return false;
  n -= 2;
  while (n > 0 && column[n - 1] == '_') --n;
  if (n < 2) return false;
  out.stem.clear();
  out.bare.clear();
  for (size_t i = 0; i < n; ++i) {
    const char c = column[i];
    const char l = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    out.stem += l;
    if (l != '_') out.bare += l;
  }
  return true;
}

bool stem_names(const Stem& s, const std::pair<std::string, std::string>& forms) {
  return s.stem == forms.first || s.bare == forms.second;
}

// False only when the table's forms cannot equal the stem, told from the
// first character: what singular_word changes of a first character is only
// "ies" becoming "y".
bool may_name(const Stem& s, std::string_view table) {
  for (char ch : last_part(table)) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x80) return true;
    if (!is_ascii_alnum(c)) continue;
    const char l = static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
    const char k = s.bare.empty() ? 0 : s.bare[0];
    return l == k || (k == 'y' && l == 'i');
  }
  return false;  // no word at all: empty forms
}

std::string pair_side(const JoinSuggestion& s, bool first) {
  std::string out;
  for (const auto& [x, y] : s.pairs) {
    if (!out.empty()) out.append(", ");
    out.append(first ? x : y);
  }
  return out;
}

}  // namespace

std::string find_join_column_match(const JoinSuggestion& s) {
  switch (s.source) {
    case SuggestionSource::OwnForeignKey:
      return "FK " + pair_side(s, true) + " \u2192 " + s.other_table;
    case SuggestionSource::OtherForeignKey:
      return "FK " + s.other_table + "." + pair_side(s, false) + " \u2192 " + s.table;
    case SuggestionSource::NameMatch:
      break;
  }
  return "name match " + pair_side(s, true);
}

std::vector<JoinSuggestion> join_suggestions(const SchemaModel& model, std::string_view table) {
  std::vector<JoinSuggestion> out;
  for (const complete::SchemaForeignKey& fk : model.foreign_keys) {
    if (!fk.schema.empty() && !ascii_eq_ignore_case(fk.schema, model.database)) continue;
    if (fk.columns.empty() || fk.columns.size() != fk.referenced_columns.size()) continue;
    if (fk.table == table) {
      JoinSuggestion s{
          std::string(table), fk.referenced_table, {}, fk.name, SuggestionSource::OwnForeignKey};
      for (size_t i = 0; i < fk.columns.size(); ++i) {
        s.pairs.emplace_back(fk.columns[i], fk.referenced_columns[i]);
      }
      out.push_back(std::move(s));
    } else if (fk.referenced_table == table) {
      JoinSuggestion s{
          std::string(table), fk.table, {}, fk.name, SuggestionSource::OtherForeignKey};
      for (size_t i = 0; i < fk.columns.size(); ++i) {
        s.pairs.emplace_back(fk.referenced_columns[i], fk.columns[i]);
      }
      out.push_back(std::move(s));
    }
  }

  const auto own = complete::schema_table_columns(model, table);
  const std::optional<std::string> own_key = single_key_column(model, table);
  const complete::SchemaNameIndex* index = model.index.get();
  using Place = complete::SchemaNameIndex::Place;

  // Columns of the table that look like references to another table.
  auto reference_to = [&](const SchemaColumn& c, const std::string& t) {
    if (table_has_fk_pair(out, t, c.name, "")) return;
    const auto kt = single_key_column(model, t);
    if (!kt || table_has_fk_pair(out, t, c.name, *kt)) return;
    out.push_back(
        JoinSuggestion{std::string(table), t, {{c.name, *kt}}, "", SuggestionSource::NameMatch});
  };
  std::pair<std::string, std::string> forms;  // reused for every table
  Stem stem_buf;
  const Stem* stem = &stem_buf;
  for (const SchemaColumn& c : own) {
    if (!stem_of(c.name, stem_buf)) continue;
    if (own_key && c.name == *own_key) continue;
    if (index != nullptr) {
      // The tables whose forms the stem names, in catalog order.
      std::vector<uint32_t> named;
      const auto a = index->tables_by_form.find(stem->stem);
      const auto b = index->tables_by_bare_form.find(stem->bare);
      static const std::vector<uint32_t> kNone;
      const auto& x = a == index->tables_by_form.end() ? kNone : a->second;
      const auto& y = b == index->tables_by_bare_form.end() ? kNone : b->second;
      std::set_union(x.begin(), x.end(), y.begin(), y.end(), std::back_inserter(named));
      for (uint32_t p : named) {
        const std::string& t = model.tables[p];
        if (t != table) reference_to(c, t);
      }
      continue;
    }
    for (const std::string& t : model.tables) {
      if (t == table || !may_name(*stem, t)) continue;
      if (ascii_name_forms(t, forms.first, forms.second)) {
        if (!stem_names(*stem, forms)) continue;
      } else if (!stem_names(*stem, table_name_forms(t))) {
        continue;
      }
      reference_to(c, t);
    }
  }

  // Columns of other tables that look like references to this one.
  if (!own_key) return out;
  forms = table_name_forms(table);
  auto referenced_by = [&](const std::string& t, const SchemaColumn& c,
                           std::optional<std::optional<std::string>>& their_key) {
    if (table_has_fk_pair(out, t, *own_key, c.name)) return;
    if (!their_key) their_key = single_key_column(model, t);
    if (*their_key && c.name == **their_key) return;
    out.push_back(JoinSuggestion{
        std::string(table), t, {{*own_key, c.name}}, "", SuggestionSource::NameMatch});
  };
  if (index != nullptr) {
    std::vector<Place> places;
    const auto a = index->columns_by_stem.find(forms.first);
    const auto b = index->columns_by_bare_stem.find(forms.second);
    static const std::vector<Place> kNone;
    const auto& x = a == index->columns_by_stem.end() ? kNone : a->second;
    const auto& y = b == index->columns_by_bare_stem.end() ? kNone : b->second;
    std::set_union(x.begin(), x.end(), y.begin(), y.end(), std::back_inserter(places));
    std::optional<uint32_t> last;
    std::optional<std::optional<std::string>> their_key;  // of the table at `last`
    for (const auto& [tp, cp] : places) {
      const std::string& t = model.tables[tp];
      if (t == table) continue;
      if (last != tp) their_key.reset();
      last = tp;
      referenced_by(t, complete::schema_table_columns(model, t)[cp], their_key);
    }
    return out;
  }
  for (const std::string& t : model.tables) {
    if (t == table) continue;
    std::optional<std::optional<std::string>> their_key;  // read once, when needed
    for (const SchemaColumn& c : complete::schema_table_columns(model, t)) {
      if (!stem_of(c.name, stem_buf) || !stem_names(*stem, forms)) continue;
      referenced_by(t, c, their_key);
    }
  }
  return out;
}

std::vector<ColumnPair> same_name_column_pairs(const SchemaModel& model, std::string_view table_a,
                                               std::string_view table_b) {
  std::vector<ColumnPair> out;
  std::span<const SchemaColumn> a = complete::schema_table_columns(model, table_a);
  const std::span<const SchemaColumn> b = complete::schema_table_columns(model, table_b);
  while (auto p = next_matching_column(a, b)) out.emplace_back(p->first, p->second);
  return out;
}

std::string unique_join_alias(Driver dialect, std::string_view table,
                              std::span<const std::string> in_use) {
  std::string base;
  for (const std::string& w : name_words(table)) {
    if (is_ascii_letter(static_cast<unsigned char>(w[0]))) base += w[0];
  }
  if (base.empty()) base = "t";
  auto free = [&](const std::string& a) {
    for (const std::string& u : in_use) {
      if (ascii_eq_ignore_case(u, a)) return false;
    }
    return !is_join_reserved_word(dialect, a);
  };
  if (free(base)) return base;
  for (uint64_t n = 2;; ++n) {
    std::string candidate = base + std::to_string(n);
    if (free(candidate)) return candidate;
  }
}

std::vector<std::string> join_alias_list(const JoinSpec& plan) {
  std::vector<std::string> out;
  out.reserve(plan.joins.size() + 1);
  out.push_back(plan.base_alias);
  for (const JoinTable& j : plan.joins) out.push_back(j.alias);
  return out;
}

namespace {
const std::string& table_at(const JoinSpec& plan, size_t position) {
  return position == 0 ? plan.base_table : plan.joins[position - 1].table;
}
}  // namespace

void add_join_table(JoinSpec& plan, const SchemaModel* model, std::string_view table, JoinKind kind,
                    Driver dialect) {
  JoinTable j;
  j.table = std::string(table);
  j.alias = unique_join_alias(dialect, table, join_alias_list(plan));
  j.kind = kind;
  if (model != nullptr) {
    bool found = false;
    for (size_t pos = plan.joins.size() + 1; pos-- > 0 && !found;) {
      for (const JoinSuggestion& s : join_suggestions(*model, table_at(plan, pos))) {
        if (s.other_table != table) continue;
        for (const auto& [first, second] : s.pairs) {
          j.conditions.push_back(JoinCondition{first, second, pos});
        }
        found = true;
        break;
      }
    }
    if (!found) {
      const auto pairs = same_name_column_pairs(*model, plan.base_table, table);
      if (!pairs.empty()) j.conditions.push_back(JoinCondition{pairs[0].first, pairs[0].second, 0});
    }
  }
  plan.joins.push_back(std::move(j));
}

namespace join_detail {

bool columns_pair(std::string_view a_name, std::string_view a_key, std::string_view b_key) {
  if (ascii_eq_ignore_case(a_name, "id")) return false;
  return fk_column_stem(a_name).has_value() || (!a_key.empty() && !b_key.empty());
}

}  // namespace join_detail

// ---------------------------------------------------------------------------
// The join builder's model.

namespace {

std::optional<std::string> catalog_name(const SchemaModel& m, std::string_view wished) {
  for (const std::string& t : m.tables) {
    if (ascii_eq_ignore_case(t, wished)) return t;
  }
  return std::nullopt;
}

std::vector<std::string> tables_in_use(const JoinSpec& plan) {
  std::vector<std::string> out;
  out.push_back(plan.base_table);
  for (const JoinTable& j : plan.joins) out.push_back(j.table);
  return out;
}

bool contains(const std::vector<std::string>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

}  // namespace

JoinBuilderFollowUp join_builder_loaded(JoinBuilderModel& model,
                                        Expected<JoinCatalog, std::string> read) {
  if (!read) {
    model.load_error = read.error();
  } else if (read->schema) {
    const SchemaModel& m = *read->schema;
    std::string first;
    std::optional<std::string> wished;
    if (read->first_table) wished = catalog_name(m, *read->first_table);
    if (wished) {
      first = *wished;
    } else {
      for (const std::string& t : m.tables) {
        const auto list = join_suggestions(m, t);
        if (std::any_of(list.begin(), list.end(), [](const JoinSuggestion& s) {
              return s.source == SuggestionSource::OwnForeignKey;
            })) {
          first = t;
          break;
        }
      }
      if (first.empty() && !m.tables.empty()) first = m.tables.front();
    }
    model.plan.base_table = first;
    model.plan.base_alias = unique_join_alias(model.dialect, first, {});
    model.plan.joins.clear();
    model.plan.columns.clear();
    std::optional<std::string> second;
    if (read->second_table) second = catalog_name(m, *read->second_table);
    if (!second) {
      for (const JoinSuggestion& s : join_suggestions(m, first)) {
        if (s.other_table != first) {
          second = s.other_table;
          break;
        }
      }
    }
    if (second) add_join_table(model.plan, &m, *second, JoinKind::Inner, model.dialect);
    model.schema = read->schema;
    model.selected_join = 0;
  }

  JoinBuilderFollowUp follow;
  if (!model.pending) return follow;
  const JoinAutomation a = std::move(*model.pending);
  model.pending.reset();
  if (a.table) join_builder_add_table(model, *a.table);
  if (a.kind) set_join_kind(model, model.selected_join, *a.kind);
  if (a.pick_columns) {
    model.column_mode = ColumnMode::Choose;
    const size_t last = model.plan.joins.empty() ? 0 : 1;
    for (size_t pos = 0; pos <= last; ++pos) {
      const auto cols = join_table_columns(model, pos);
      if (cols.size() > 1) model.picked_columns.emplace_back(pos, cols[1]);
    }
  }
  follow.count = a.count;
  follow.emit_mode = a.insert_mode;
  return follow;
}

std::vector<std::string> join_table_columns(const JoinBuilderModel& model, size_t position) {
  std::vector<std::string> out;
  if (!model.schema || position > model.plan.joins.size()) return out;
  for (const SchemaColumn& c :
       complete::schema_table_columns(*model.schema, table_at(model.plan, position))) {
    out.push_back(c.name);
  }
  return out;
}

std::optional<SelectedJoinPairs> selected_join_pairs(const JoinBuilderModel& model) {
  const size_t j = model.selected_join;
  if (j >= model.plan.joins.size()) return std::nullopt;
  const JoinTable& join = model.plan.joins[j];
  const size_t left = join.conditions.empty() ? j : join.conditions.front().left_table;
  if (left > model.plan.joins.size()) return std::nullopt;  // names no table of the plan
  SelectedJoinPairs out{table_at(model.plan, left), join.table, {}};
  for (const JoinCondition& c : join.conditions) {
    if (c.left_table == left) out.pairs.emplace_back(c.left_column, c.right_column);
  }
  return out;
}

std::optional<std::string> selected_join_count_sql(const JoinBuilderModel& model) {
  const auto pairs = selected_join_pairs(model);
  if (!pairs || pairs->pairs.empty()) return std::nullopt;
  const JoinTable& j = model.plan.joins[model.selected_join];
  if (j.kind == JoinKind::Cross || pairs->pairs.size() != j.conditions.size()) return std::nullopt;
  return join_match_counts_sql(model.dialect, pairs->left_table, pairs->right_table, pairs->pairs);
}

std::vector<TableChoice> next_table_choices(const JoinBuilderModel& model, size_t n) {
  std::vector<TableChoice> out;
  if (!model.schema) return out;
  const SchemaModel& m = *model.schema;
  std::unordered_set<std::string> listed;
  n = std::min(n, model.plan.joins.size() + 1);
  for (size_t pos = n; pos-- > 0;) {
    const std::string& alias = alias_at(model.plan, pos);
    for (const JoinSuggestion& s : join_suggestions(m, table_at(model.plan, pos))) {
      if (listed.count(s.other_table) != 0) continue;
      std::string detail;
      for (const auto& [l, r] : s.pairs) {
        if (!detail.empty()) detail += ", ";
        detail += alias + "." + l + " = " + r;
      }
      if (s.source == SuggestionSource::NameMatch) detail += " (name match)";
      listed.insert(s.other_table);
      out.push_back(TableChoice{s.other_table, s.other_table, std::move(detail), true});
    }
  }
  for (const std::string& t : m.tables) {
    if (listed.count(t) != 0) continue;
    const size_t cols = complete::schema_table_columns(m, t).size();
    listed.insert(t);
    out.push_back(TableChoice{t, t, std::to_string(cols) + " col" + (cols == 1 ? "" : "s"), false});
  }
  return out;
}

void join_builder_add_table(JoinBuilderModel& model, std::optional<std::string> table) {
  if (model.plan.joins.size() > 2 || !model.schema) return;
  const SchemaModel& m = *model.schema;
  const std::vector<std::string> in_use = tables_in_use(model.plan);
  if (!table) {
    for (size_t pos = model.plan.joins.size() + 1; pos-- > 0 && !table;) {
      for (const JoinSuggestion& s : join_suggestions(m, table_at(model.plan, pos))) {
        if (!contains(in_use, s.other_table)) {
          table = s.other_table;
          break;
        }
      }
    }
    if (!table) {
      for (const std::string& t : m.tables) {
        if (!contains(in_use, t)) {
          table = t;
          break;
        }
      }
    }
    if (!table) return;
  }
  add_join_table(model.plan, &m, *table, JoinKind::Inner, model.dialect);
  model.selected_join = model.plan.joins.size() - 1;
}

void set_join_kind(JoinBuilderModel& model, size_t index, JoinKind kind) {
  if (index < model.plan.joins.size()) model.plan.joins[index].kind = kind;
  model.selected_join = index;
}

void store_match_count(JoinBuilderModel& model, std::string query, MatchCountState state) {
  model.match_counts[std::move(query)] = std::move(state);
}

JoinQuery join_builder_spec(const JoinBuilderModel& model) {
  if (model.plan.base_table.empty()) return {};
  JoinSpec plan = model.plan;
  if (model.column_mode == ColumnMode::Choose) {
    plan.columns.clear();
    for (const auto& [pos, name] : model.picked_columns) plan.columns.push_back({pos, name});
  }
  return build_join_query(plan, model.dialect);
}

std::optional<std::string> join_builder_emit_sql(const JoinBuilderModel& model) {
  JoinQuery q = join_builder_spec(model);
  if (q.sql.empty()) return std::nullopt;
  return std::move(q.sql);
}

}  // namespace quarn::core
