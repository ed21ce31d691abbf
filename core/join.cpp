/*
 * Turns a join plan (a base table plus a list of joined tables) into SELECT text for three SQL
 * dialects, and holds the logic of the builder that edits such a plan. A table's position is
 * shared by all of it: 0 is the base table and k is joins[k - 1], and conditions, picked columns
 * and aliases refer to tables by that number. Suggestions drawn from foreign keys and column names
 * fill in the ON conditions when a table is added or changed. The builder functions change a
 * JoinBuilderModel in place, and build_join_query turns its plan into SQL and notes. The rest
 * supplies texts, match counts, diagram shapes and the exchange of SQL with an editor.
 */
#include "core/join.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <set>
#include <unordered_set>

#include "core/complete/chars.h"
#include "core/complete/keywords.h"
#include "core/complete/match.h"
#include "core/result.h"
#include "core/sql/caret.h"
#include "core/sql/quote.h"
#include "core/text.h"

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
  // Looked up with a lower-cased word, so each insert must be lower case: kJoinWords is written
  // that way, and the dialect's entries pass through ascii_lower.
  std::unordered_set<std::string> words;
  explicit ReservedSet(Driver d) {
    for (std::string_view w : kJoinWords) words.insert(std::string(w));
    for (std::string_view entry : complete::dialect_keywords(d)) {
      size_t at = 0;
      // An entry of several words is split at its spaces, so "GROUP BY" gives "group" and "by". At
      // the last word sp becomes entry.size(), which puts `at` one past it and ends the loop;
      // doubled spaces give empty pieces, which are skipped.
      while (at <= entry.size()) {
        size_t sp = entry.find(' ', at);
        if (sp == std::string_view::npos) sp = entry.size();
        if (sp > at) words.insert(ascii_lower(entry.substr(at, sp - at)));
        at = sp + 1;
      }
    }
  }
};

// An anti join has no keyword of its own: it is written as the matching outer join, and
// join_select_sql adds the IS NULL test in WHERE that makes it anti.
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

// The position must be at most plan.joins.size(); nothing is checked here, so callers test numbers
// that come from picks or conditions first.
const std::string& alias_at(const JoinSpec& plan, size_t position) {
  return position == 0 ? plan.base_alias : plan.joins[position - 1].alias;
}

// Only the column is quoted. The alias is written as it stands, which works because
// unique_join_alias makes aliases of ASCII letters and digits that are not reserved words.
std::string column_ref(Driver d, std::string_view alias, std::string_view column) {
  std::string out(alias);
  out += '.';
  out += quote_join_ident(d, column);
  return out;
}

// Picked columns are written in the order they were picked. Without picks each table gives
// "alias.*", except those whose side an anti join leaves all NULL. The kinds are read from the
// plan itself, not from the kinds build_join_query rewrites.
std::string select_list(const JoinSpec& plan, Driver d) {
  std::string out;
  auto add = [&](std::string piece) {
    if (!out.empty()) out += ", ";
    out += piece;
  };
  if (!plan.columns.empty()) {
    for (const ColumnPick& p : plan.columns) {
      // A pick whose position lies past the plan's tables is dropped, since alias_at would index
      // beyond the joins.
      if (p.table > plan.joins.size()) continue;
      if (p.column) {
        add(column_ref(d, alias_at(plan, p.table), *p.column));
      } else {
        add(alias_at(plan, p.table) + ".*");
      }
    }
  } else {
    // One flag per position, the base table included. For a base `a` with a right anti join to `b`
    // on a column of `a`, excluded[0] is set and the list is just "b.*".
    std::vector<bool> excluded(plan.joins.size() + 1, false);
    for (size_t k = 1; k <= plan.joins.size(); ++k) {
      const JoinTable& j = plan.joins[k - 1];
      if (j.kind == JoinKind::LeftAnti) excluded[k] = true;
      if (j.kind == JoinKind::RightAnti) {
        // Without conditions no left table is named, so the base table stands for the left side.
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
  // Nothing may be left, when all picks were dropped or all tables excluded; "*" keeps the SELECT
  // valid.
  return out.empty() ? "*" : out;
}

}  // namespace

// The first call builds the sets for all three dialects; later calls only look words up. As
// function-local statics they are initialised once even when threads call at the same time. A
// dialect other than MySQL and SQL Server uses the Postgres set.
bool is_join_reserved_word(Driver dialect, std::string_view word) {
  static const ReservedSet mysql(Driver::MySQL);
  static const ReservedSet mssql(Driver::SqlServer);
  static const ReservedSet postgres(Driver::Postgres);
  const ReservedSet& set = dialect == Driver::MySQL       ? mysql
                           : dialect == Driver::SqlServer ? mssql
                                                          : postgres;
  return set.words.count(ascii_lower(word)) != 0;
}

// A name stays bare only when it is not empty, does not start with a digit, holds nothing but
// ASCII letters, digits and "_", and is not reserved. So "2fa", "order" and "first name" are
// quoted.
std::string quote_join_ident(Driver dialect, std::string_view name) {
  bool bare = !name.empty() && !is_ascii_digit(static_cast<unsigned char>(name[0]));
  for (size_t i = 0; bare && i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (!is_ascii_alnum(c) && c != '_') bare = false;
    // Postgres folds unquoted names to lower case, so a bare "UserId" would look for "userid"; a
    // capital therefore forces quotes there.
    if (dialect == Driver::Postgres && c >= 'A' && c <= 'Z') bare = false;
  }
  if (bare && is_join_reserved_word(dialect, name)) bare = false;
  return bare ? std::string(name) : sql::quote_ident_dialect(dialect, name);
}

// Outside MySQL the name is split at its first dot and both parts are quoted on their own, so
// "dbo.order" keeps its dot outside the quotes. A dot at either end does not split, and "a.b.c"
// becomes "a" and "b.c". For MySQL the dot is taken as part of the name.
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

// Writes one SELECT without limit tail or semicolon, so build_join_query can put two of them
// around UNION ALL. `kinds` overrides the plan's kinds by index, and a join past its end keeps its
// own kind. `top` goes right after SELECT and must bring its own trailing space.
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
      // An ON clause can refer only to tables already joined, so a condition naming this join's
      // own position or a later one is left out.
      if (c.left_table < k) used.push_back(&c);
    }
    if (used.empty()) {
      // INNER and outer joins are written with an ON clause here, so an always-true one stands in
      // when no condition is usable. Postgres requires a boolean and does not take the number
      // comparison's place lightly in style, hence TRUE; the others get 1 = 1.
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
    // The IS NULL tests below need a key column, which comes from the first used condition.
    if (used.empty()) continue;
    const std::string right_key = column_ref(dialect, j.alias, used[0]->right_column);
    const std::string left_key =
        column_ref(dialect, alias_at(plan, used[0]->left_table), used[0]->left_column);
    // The ON equality is never true for NULL, so a matched row has values in both keys and a NULL
    // key means its side found no partner. The first condition is enough, because a match needs
    // all of them to hold.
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

// Works out the kinds, the notes and the limit, then writes one SELECT, or two joined by UNION ALL
// when MySQL has to imitate a FULL join.
JoinQuery build_join_query(const JoinSpec& plan, Driver dialect) {
  JoinQuery q;
  // Made once from the untouched plan, so both halves of an emulated FULL join select the same
  // columns in the same order, as UNION ALL needs.
  const std::string list = select_list(plan, dialect);
  std::vector<JoinKind> kinds;
  kinds.reserve(plan.joins.size());
  for (const JoinTable& j : plan.joins) kinds.push_back(j.kind);

  std::optional<size_t> emulated;
  if (dialect == Driver::MySQL) {
    // The first FULL join is left for the UNION ALL below and any later one becomes its left form
    // with a note. Kinds {Inner, FullOuter, FullOuter} give emulated = 1 and kinds {Inner,
    // FullOuter, Left}.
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
  // A row limit goes to the front as TOP for SQL Server and to the end as LIMIT for the others.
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
  // Two copies that differ only at p. For {Inner, FullOuter} the first half runs {Inner, Left} and
  // the second {Inner, RightAnti}, which adds just the right rows with no match, so matched pairs
  // do not appear twice.
  std::vector<JoinKind> left = kinds, right = kinds;
  left[p] = full_outer ? JoinKind::Left : JoinKind::LeftAnti;
  right[p] = JoinKind::RightAnti;
  q.notes.push_back(full_outer
                        ? "MySQL has no FULL OUTER JOIN: written as LEFT JOIN (all left rows) "
                          "UNION ALL RIGHT JOIN \u2026 WHERE <left key> IS NULL (the right rows "
                          "with no match)."
                        : "MySQL has no FULL OUTER JOIN: written as LEFT JOIN \u2026 WHERE <right "
                          "key> IS NULL UNION ALL RIGHT JOIN \u2026 WHERE <left key> IS NULL.");
  // The emulation happens only for MySQL, where `top` is empty and the limit is in `tail`. Placed
  // after the last SELECT, LIMIT applies to the whole union, not to its second half.
  q.sql = join_select_sql(plan, dialect, left, top, list) + "\nUNION ALL\n" +
          join_select_sql(plan, dialect, right, top, list) + tail + ";";
  return q;
}

// Each pair is {column of the first alias, column of the second}, and the second is written first:
// the pair {id, user_id} with aliases "l" and "r" gives "r.user_id = l.id" when neither needs
// quotes. No pairs give an empty text.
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

// One row of three counts, in the order match_count_from_outcome reads them by column number.
// `matched` counts pairs: a left row with three partners adds three. At least one pair is needed,
// since an empty condition would leave WHERE and ON with nothing after them;
// selected_join_count_sql checks that before it calls.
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

// Splits at the last dot, unlike quote_join_table, so any number of qualifiers falls away: "a.b.c"
// gives "c".
std::string_view last_part(std::string_view name) {
  const size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? name : name.substr(dot + 1);
}

// ASCII is settled by range tests without calling ICU. The start marker -1 and the negative value
// U8_NEXT gives for ill-formed bytes also land in that first branch, where the range tests reject
// them.
bool is_upper(UChar32 c) { return c < 0x80 ? (c >= 'A' && c <= 'Z') : (c > 0 && u_isupper(c)); }
bool is_lower(UChar32 c) { return c < 0x80 ? (c >= 'a' && c <= 'z') : (c > 0 && u_islower(c)); }
bool is_digit(UChar32 c) { return c < 0x80 ? is_ascii_digit(c) : (c > 0 && u_isdigit(c)); }

// Calls `fn` with each code point and the bytes it was read from. Ill-formed UTF-8 arrives as a
// negative code point, still with its bytes, so a caller that copies the bytes loses nothing.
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

// Splits the name's last part where a character is neither letter nor digit, and before a capital
// that follows a lower-case letter or a digit. "dbo.OrderItems2Go" gives "order", "items2", "go".
// A run of capitals is not split, so "HTTPServer" gives one word, "httpserver". Words are never
// empty, which unique_join_alias relies on when it reads w[0].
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
      // Forgets the character before the separator, so the next word starts afresh.
      prev = -1;
      return;
    }
    // Tested on the original letters; lower-casing waits until the word is flushed, because it
    // would erase the boundary.
    if (is_upper(c) && (is_lower(prev) || is_digit(prev))) flush();
    cur.append(bytes);
    prev = c;
  });
  flush();
  return words;
}

// The name as plain words for a sentence: "OrderItems" and "order__items" both give "order items".
// Unlike name_words, only "_" and "-" become spaces; other signs stay in the text.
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
  // Lower-casing comes after the spaces are put in, as the capitals mark where they go.
  const std::string lowered = unicode_lower(spaced);
  std::string out;
  std::string_view rest = lowered;
  // Copies the pieces between white space with one space between them, which removes leading,
  // trailing and doubled spaces.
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
        // U8_NEXT has already moved past the white space, so `i` goes back to where it began and
        // the piece ends before it.
        i = at;
        break;
      }
    }
    end = static_cast<size_t>(i);
    if (!out.empty()) out += ' ';
    out.append(rest.substr(0, end));
    rest = rest.substr(end);
  }
  // A name that leaves no text, such as "__", still has to fit into a sentence.
  return out.empty() ? "rows" : out;
}

namespace {

// singular_word of a word already in lower case, in place.
void singular_in_place(std::string& w) {
  // The special endings are tried before the plain "s", and the first that fits ends the work:
  // "categories" gives "category", "classes" gives "class", "boxes" gives "box". "houses" fits
  // none of them and loses only its "s", giving "house".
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
  // A word ending in "ss", such as "address", counts as singular already.
  if (!ends_with(w, "s") || ends_with(w, "ss")) return;
  w.pop_back();
}

}  // namespace

std::string singular_word(std::string_view word) {
  std::string w = ascii_lower(word);
  singular_in_place(w);
  return w;
}

// Only the last word is made singular: "orders_items" gives "orders item".
std::string singular_table_phrase(std::string_view name) {
  const std::string h = humanize_table_name(name);
  const size_t sp = h.rfind(' ');
  if (sp == std::string::npos) return singular_word(h);
  return h.substr(0, sp) + " " + singular_word(std::string_view(h).substr(sp + 1));
}

// Raises the first character alone. Text that starts with ill-formed UTF-8 is returned unchanged.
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
  // The upper-case form can take a different number of bytes than the original, so the text is put
  // together from two parts instead of being changed in place.
  std::string out = unicode_case_upper(text.substr(0, static_cast<size_t>(i)));
  out.append(text.substr(static_cast<size_t>(i)));
  return out;
}

// ---------------------------------------------------------------------------
// Join kind texts.

std::string join_kind_summary(JoinKind kind, std::string_view table_a, std::string_view table_b) {
  // The names come in lower case from humanize_table_name, so capitalize_first is used just where
  // a name opens the sentence.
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
      // Cross leaves the switch, so its sentence also answers for a value outside the enum.
      break;
  }
  return "Every combination of " + a + " and " + b;
}

namespace {
// Goes by the first letter in lower case, which is how singular_table_phrase gives its phrases; an
// empty phrase gets "a".
std::string_view article(std::string_view phrase) {
  if (!phrase.empty() && std::string_view("aeiou").find(phrase[0]) != std::string_view::npos) {
    return "an";
  }
  return "a";
}
}  // namespace

// Speaks of single rows, hence the singular phrases here where join_kind_summary uses the names as
// they are.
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
  // "Customer_ID" gives "customer" and "userid" gives "user"; "id" and "a_id" give nothing, as
  // fewer than two characters are left. The ending alone decides, so "paid" gives "pa": a stem is
  // a candidate to compare with table names, not proof of a reference.
  std::string s = ascii_lower(column);
  if (s.size() < 2 || s.compare(s.size() - 2, 2, "id") != 0) return std::nullopt;
  s.resize(s.size() - 2);
  while (!s.empty() && s.back() == '_') s.pop_back();
  if (s.size() < 2) return std::nullopt;
  return s;
}

// The one column marked as primary key. With several marked, or none, a column called "id" in any
// case is taken, and otherwise there is no answer; a key made of order_id and line_no gives
// nothing unless the table also has an "id".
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
  // Must give the same result as table_name_forms, since join_suggestions uses either one
  // depending on the name's bytes. "OrderItems" gives "order_item" and "orderitem".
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
    // `prev` keeps the original letter, not the lowered one, or a run of capitals would be split
    // at each letter.
    if (upper && ((prev >= 'a' && prev <= 'z') || is_ascii_digit(prev))) in_word = false;
    // The underscore is written when a word starts and not when one ends, so none is left at
    // either end of the form.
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

// The two spellings a referring column may use for the table: for "dbo.OrderItems" the pair is
// {"order_item", "orderitem"}, which fits the stems of both "order_item_id" and "orderitemid".
// Singular is applied to the joined text, so only its ending changes.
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

// Looks through whatever suggestions it is given, name matches as well as foreign keys. An empty
// `second` accepts any partner column. Table names must be equal to the letter, while columns are
// compared without regard to ASCII case.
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

// Gives the stem fk_column_stem would give, without making new strings for each column.
// "Order_Item_ID" gives stem "order_item" and bare "orderitem".
bool stem_of(std::string_view column, Stem& out) {
  size_t n = column.size();
  // Four is the shortest length that can pass: two characters of stem and "id". Setting the bit
  // 0x20 turns an ASCII capital into its small letter, so "ID", "Id" and "id" all fit.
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

// One fitting form is enough: the stem "orderitem" differs from "order_item" but its bare form
// equals "orderitem".
bool stem_names(const Stem& s, const std::pair<std::string, std::string>& forms) {
  return s.stem == forms.first || s.bare == forms.second;
}

// False only when the table's forms cannot equal the stem, told from the
// first character: what singular_word changes of a first character is only
// "ies" becoming "y".
bool may_name(const Stem& s, std::string_view table) {
  for (char ch : last_part(table)) {
    const auto c = static_cast<unsigned char>(ch);
    // Lower-casing beyond ASCII is left to table_name_forms, so the table stays a candidate here.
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

// The arrow runs from the referring side to the one referred to. For orders.customer_id, seen from
// orders the text is "FK customer_id → customers", and seen from customers it is "FK
// orders.customer_id → customers".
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

// Gathers suggestions in three steps: declared foreign keys in either direction, then this table's
// columns that name another table, then other tables' columns that name this one. The order
// matters twice: later steps look in `out` to avoid repeating a link, and callers that take the
// first fit thereby prefer a declared key. In each pair the first column belongs to `table` and
// the second to the other table.
std::vector<JoinSuggestion> join_suggestions(const SchemaModel& model, std::string_view table) {
  std::vector<JoinSuggestion> out;
  for (const complete::SchemaForeignKey& fk : model.foreign_keys) {
    if (!fk.schema.empty() && !ascii_eq_ignore_case(fk.schema, model.database)) continue;
    // The loops below index both lists with one counter, so lists of different lengths are
    // skipped.
    if (fk.columns.empty() || fk.columns.size() != fk.referenced_columns.size()) continue;
    // Tested before the referenced side, so a key that points back to its own table is listed
    // once, as its own key.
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
        // Swapped compared with the branch above, to keep the column of `table` first.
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
    // The empty second name asks for any link of this column to `t`, so a declared key to some
    // other column of `t` also rules out the guess.
    if (table_has_fk_pair(out, t, c.name, "")) return;
    // The guess can only point at a single key column; a table without one is not suggested.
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
    // The table's own key identifies its rows and is not read as a reference, even when its name
    // has a stem.
    if (own_key && c.name == *own_key) continue;
    if (index != nullptr) {
      // The tables whose forms the stem names, in catalog order.
      std::vector<uint32_t> named;
      const auto a = index->tables_by_form.find(stem->stem);
      const auto b = index->tables_by_bare_form.find(stem->bare);
      // Both arms of the conditionals below are const vectors that exist already, so `x` and `y`
      // refer to them and nothing is copied.
      static const std::vector<uint32_t> kNone;
      const auto& x = a == index->tables_by_form.end() ? kNone : a->second;
      const auto& y = b == index->tables_by_bare_form.end() ? kNone : b->second;
      // set_union needs both lists sorted and gives a table found under both forms only once. The
      // numbers are places in model.tables, so ascending order is catalog order, the same as the
      // scan below gives.
      std::set_union(x.begin(), x.end(), y.begin(), y.end(), std::back_inserter(named));
      for (uint32_t p : named) {
        const std::string& t = model.tables[p];
        if (t != table) reference_to(c, t);
      }
      continue;
    }
    for (const std::string& t : model.tables) {
      // may_name looks at the first letter or digit, which spares most comparisons of whole forms.
      if (t == table || !may_name(*stem, t)) continue;
      // On false the buffers hold nothing usable, so the other branch makes the forms anew with
      // table_name_forms.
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
  // From here the roles turn round: these are the forms of `table` itself, compared with the stems
  // of other tables' columns. This point is reached only with a key, since there must be a column
  // for the others to refer to.
  forms = table_name_forms(table);
  // For `customers` with key "id", the column orders.customer_id gives the pair {id, customer_id}.
  // `their_key` has two levels: the outer one says whether the key was looked up, the inner one
  // whether the table has a single key.
  auto referenced_by = [&](const std::string& t, const SchemaColumn& c,
                           std::optional<std::optional<std::string>>& their_key) {
    if (table_has_fk_pair(out, t, *own_key, c.name)) return;
    if (!their_key) their_key = single_key_column(model, t);
    // The other table's own key is not read as a reference to this one.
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
      // The key is kept only while places of the same table follow each other, and is looked up
      // again when the table changes.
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
      // `stem` points at stem_buf, so this stem_of call renews what stem_names reads right after
      // it.
      if (!stem_of(c.name, stem_buf) || !stem_names(*stem, forms)) continue;
      referenced_by(t, c, their_key);
    }
  }
  return out;
}

std::vector<ColumnPair> same_name_column_pairs(const SchemaModel& model, std::string_view table_a,
                                               std::string_view table_b) {
  std::vector<ColumnPair> out;
  // Not const, unlike `b`: next_matching_column moves it on past the columns already looked at,
  // which is what ends the loop.
  std::span<const SchemaColumn> a = complete::schema_table_columns(model, table_a);
  const std::span<const SchemaColumn> b = complete::schema_table_columns(model, table_b);
  while (auto p = next_matching_column(a, b)) out.emplace_back(p->first, p->second);
  return out;
}

// The initials of the name's words: "order_items" gives "oi". When "oi" is in use the next tries
// are "oi2", "oi3" and so on. "order_numbers" gives "on", which is reserved, and so becomes "on2".
std::string unique_join_alias(Driver dialect, std::string_view table,
                              std::span<const std::string> in_use) {
  std::string base;
  for (const std::string& w : name_words(table)) {
    // Words that start with a digit or a letter outside ASCII add nothing, as the alias is written
    // without quotes; "t" serves when no initial is left.
    if (is_ascii_letter(static_cast<unsigned char>(w[0]))) base += w[0];
  }
  if (base.empty()) base = "t";
  auto free = [&](const std::string& a) {
    for (const std::string& u : in_use) {
      // Aliases that differ only in case are taken as the same.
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

// The index in the list is the table's position: base first, then the joins in order.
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

// Adds a join at the end with a fresh alias and, given a model, the conditions the schema
// suggests. A null model or no suggestion leaves it without conditions, which build_join_query
// reports in a note.
void add_join_table(JoinSpec& plan, const SchemaModel* model, std::string_view table, JoinKind kind,
                    Driver dialect) {
  JoinTable j;
  j.table = std::string(table);
  j.alias = unique_join_alias(dialect, table, join_alias_list(plan));
  j.kind = kind;
  if (model != nullptr) {
    bool found = false;
    // Goes from the newest table back to the base, so with two joins it tries positions 2, 1, 0
    // and links to the closest table that fits. The decrement follows the comparison, so position
    // 0 is still visited and the counter is not used after it wraps.
    for (size_t pos = plan.joins.size() + 1; pos-- > 0 && !found;) {
      for (const JoinSuggestion& s : join_suggestions(*model, table_at(plan, pos))) {
        if (s.other_table != table) continue;
        for (const auto& [first, second] : s.pairs) {
          // All pairs of the suggestion are taken, so a foreign key over several columns is joined
          // on all of them.
          j.conditions.push_back(JoinCondition{first, second, pos});
        }
        found = true;
        break;
      }
    }
    if (!found) {
      // The last resort looks at the base table alone, and takes just the first pair of equal
      // names.
      const auto pairs = same_name_column_pairs(*model, plan.base_table, table);
      if (!pairs.empty()) j.conditions.push_back(JoinCondition{pairs[0].first, pairs[0].second, 0});
    }
  }
  plan.joins.push_back(std::move(j));
}

namespace join_detail {

// An "id" is refused outright, so the ids of two tables are not equated for sharing a name.
// Otherwise the name must have a stem, as "customer_id" does, or both sides must carry a key mark;
// "email" with no key marks is refused.
bool columns_pair(std::string_view a_name, std::string_view a_key, std::string_view b_key) {
  if (ascii_eq_ignore_case(a_name, "id")) return false;
  return fk_column_stem(a_name).has_value() || (!a_key.empty() && !b_key.empty());
}

}  // namespace join_detail

// ---------------------------------------------------------------------------
// The join builder's model.

namespace {

// Finds a table whatever its ASCII case and returns the catalog's spelling, because the
// suggestions compare table names to the letter. Of names that differ only in case, the first
// wins.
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
  // Takes the result of reading the catalog and sets up a starting plan. A failed read stores the
  // error and leaves the plan alone; a read without a schema changes nothing. A pending automation
  // is carried out in each of these cases.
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
      // Without a usable wish, the first table with a foreign key of its own is chosen, since it
      // has something to join to. After that comes the first table of the catalog, and with no
      // tables the name stays empty.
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
        // A table that refers to itself is passed over, so the starting join shows two different
        // tables.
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
  // Taken out of the model before it runs, so a later load does not repeat it.
  const JoinAutomation a = std::move(*model.pending);
  model.pending.reset();
  // The table goes first: adding it selects the new join, and the kind is then set on the selected
  // one.
  if (a.table) join_builder_add_table(model, *a.table);
  if (a.kind) set_join_kind(model, model.selected_join, *a.kind);
  if (a.pick_columns) {
    model.column_mode = ColumnMode::Choose;
    // Columns are picked from at most the first two tables, and from each the second column, if it
    // has one.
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

// Empty before a schema is loaded or for a position past the plan, so callers need no check of
// their own.
std::vector<std::string> join_table_columns(const JoinBuilderModel& model, size_t position) {
  std::vector<std::string> out;
  if (!model.schema || position > model.plan.joins.size()) return out;
  for (const SchemaColumn& c :
       complete::schema_table_columns(*model.schema, table_at(model.plan, position))) {
    out.push_back(c.name);
  }
  return out;
}

// The selected join reduced to two tables: its own and the left table of its first condition.
// Conditions on other left tables are left out, which selected_join_count_sql notices by comparing
// the counts.
std::optional<SelectedJoinPairs> selected_join_pairs(const JoinBuilderModel& model) {
  const size_t j = model.selected_join;
  if (j >= model.plan.joins.size()) return std::nullopt;
  const JoinTable& join = model.plan.joins[j];
  // Join j stands at position j + 1, so without conditions `j` is the position of the table just
  // before it.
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
  // The count query knows two tables only. When some condition refers to a third one the counts
  // would be of a different join, so no query is given; a cross join has nothing to match.
  if (j.kind == JoinKind::Cross || pairs->pairs.size() != j.conditions.size()) return std::nullopt;
  return join_match_counts_sql(model.dialect, pairs->left_table, pairs->right_table, pairs->pairs);
}

// Linked tables come first, gathered from the first `n` positions with the newest first, then the
// rest of the catalog with column counts. A table linked in several ways is listed once, with the
// first link found. Tables already in the plan are offered too.
std::vector<TableChoice> next_table_choices(const JoinBuilderModel& model, size_t n) {
  std::vector<TableChoice> out;
  if (!model.schema) return out;
  const SchemaModel& m = *model.schema;
  std::unordered_set<std::string> listed;
  // At most the base and all joins; a larger `n` would index past the plan.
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

// Adds an inner join and selects it, up to three joins, that is four tables. A table given by name
// is added even if the plan has it already, which allows a self-join. Without a name the first
// linked table not yet in use is taken, then any unused one; when all are in use nothing happens.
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

// The selection moves even when the index names no join, as with 0 in a plan without joins;
// selected_join_pairs checks it before use.
void set_join_kind(JoinBuilderModel& model, size_t index, JoinKind kind) {
  if (index < model.plan.joins.size()) model.plan.joins[index].kind = kind;
  model.selected_join = index;
}

void store_match_count(JoinBuilderModel& model, std::string query, MatchCountState state) {
  // Keyed by the query's text, so a count belongs to the exact SQL it was made for and a changed
  // join does not pick up an older figure. The same query's state is overwritten.
  model.match_counts[std::move(query)] = std::move(state);
}

JoinQuery join_builder_spec(const JoinBuilderModel& model) {
  // An empty result tells join_builder_emit_sql that there is nothing to hand over.
  if (model.plan.base_table.empty()) return {};
  JoinSpec plan = model.plan;
  // Works on a copy, so the model keeps its picks and its plan apart. With no column picked the
  // list is empty and select_list falls back to "alias.*".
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

// ---------------------------------------------------------------------------
// The builder's edit operations.

void join_builder_remove_table(JoinBuilderModel& model, size_t i) {
  auto& joins = model.plan.joins;
  if (i >= joins.size()) return;
  joins.erase(joins.begin() + static_cast<std::ptrdiff_t>(i));
  // Join i stood at position i + 1. Everything that refers to that position goes, and higher
  // positions move down by one: after joins[0] is removed, a condition on position 2 refers to 1.
  const size_t gone = i + 1;
  for (JoinTable& j : joins) {
    // Erasing comes before the renumbering; the other way round, references to the next table
    // would have moved onto `gone` and be erased with it.
    std::erase_if(j.conditions, [gone](const JoinCondition& c) { return c.left_table == gone; });
    for (JoinCondition& c : j.conditions) {
      if (c.left_table > gone) --c.left_table;
    }
  }
  auto& picked = model.picked_columns;
  std::erase_if(picked, [gone](const auto& p) { return p.first == gone; });
  for (auto& p : picked) {
    if (p.first > gone) --p.first;
  }
  // Keeps the selection on an existing join, or at 0 when none is left.
  model.selected_join = std::min(model.selected_join, joins.empty() ? 0 : joins.size() - 1);
}

// Taking the last pair away leaves a join without conditions, which is still written, with an
// always-true ON.
void join_builder_remove_pair(JoinBuilderModel& model, size_t i, size_t j) {
  if (i >= model.plan.joins.size()) return;
  auto& c = model.plan.joins[i].conditions;
  if (j < c.size()) c.erase(c.begin() + static_cast<std::ptrdiff_t>(j));
}

void join_builder_add_pair(JoinBuilderModel& model, size_t i) {
  if (i >= model.plan.joins.size()) return;
  JoinTable& join = model.plan.joins[i];
  // A further pair continues with the left table of the last one; the first pair uses the table
  // just before the join, whose position is `i`.
  const size_t left = join.conditions.empty() ? i : join.conditions.back().left_table;
  const auto lc = join_table_columns(model, left);
  const auto rc = join_table_columns(model, i + 1);
  // The first column of each table is only a starting value for the user to change; a table with
  // no known columns gives an empty name.
  join.conditions.push_back(JoinCondition{lc.empty() ? std::string() : lc.front(),
                                          rc.empty() ? std::string() : rc.front(), left});
  model.selected_join = i;
}

// Digits with at most one leading "+": "+5" gives 5, while "", "+", "-5" and "1 0" give nothing.
std::optional<uint64_t> parse_unsigned_decimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t n = 0;
  for (char ch : text) {
    if (!is_ascii_digit(static_cast<unsigned char>(ch))) return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(ch - '0');
    // Tests before multiplying, as unsigned overflow would wrap unnoticed. With n =
    // 1844674407370955161 the digit 5 still fits, giving UINT64_MAX, and the digit 6 is refused.
    if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

// `value` is "position:column", such as "1:customer_id". It is split at the first colon, so a
// colon within the column name is kept. All checks come before the two writes, so a refused value
// leaves the condition as it was.
void join_builder_pick_left_column(JoinBuilderModel& model, size_t i, size_t j,
                                   std::string_view value) {
  const size_t colon = value.find(':');
  if (colon == std::string_view::npos) return;
  const auto slot = parse_unsigned_decimal(value.substr(0, colon));
  if (!slot || i >= model.plan.joins.size()) return;
  auto& c = model.plan.joins[i].conditions;
  if (j >= c.size()) return;
  c[j].left_table = static_cast<size_t>(*slot);
  c[j].left_column = std::string(value.substr(colon + 1));
}

void join_builder_pick_right_column(JoinBuilderModel& model, size_t i, size_t j,
                                    std::string_view value) {
  if (i >= model.plan.joins.size()) return;
  auto& c = model.plan.joins[i].conditions;
  if (j < c.size()) c[j].right_column = std::string(value);
}

// The new name is stored first because rederive_join reads the table from the plan. Without a
// schema the name changes but alias and conditions stay.
void join_builder_pick_join_table(JoinBuilderModel& model, size_t i, std::string_view table) {
  if (i >= model.plan.joins.size()) return;
  model.plan.joins[i].table = std::string(table);
  rederive_join(model, i);
  model.selected_join = i;
}

void join_builder_pick_base_table(JoinBuilderModel& model, std::string_view table) {
  model.plan.base_table = std::string(table);
  // The old base alias is not among those taken, so it can be used again.
  std::vector<std::string> taken;
  for (const JoinTable& j : model.plan.joins) taken.push_back(j.alias);
  model.plan.base_alias = unique_join_alias(model.dialect, table, taken);
  std::erase_if(model.picked_columns, [](const auto& p) { return p.first == 0; });
  // Runs from left to right, after the base has its new alias: each join is derived against the
  // joins before it, which are already renewed. With a schema this also drops the picks of each
  // joined table.
  for (size_t i = 0; i < model.plan.joins.size(); ++i) rederive_join(model, i);
}

// The picks keep the order in which they were made, which is the order of the SELECT list.
// Switching a column off and on again moves it to the end.
void join_builder_toggle_column(JoinBuilderModel& model, size_t position, std::string_view column) {
  auto& picked = model.picked_columns;
  auto it = std::find_if(picked.begin(), picked.end(),
                         [&](const auto& p) { return p.first == position && p.second == column; });
  if (it != picked.end()) {
    picked.erase(it);
  } else {
    picked.emplace_back(position, std::string(column));
  }
}

// Derives join i anew from its table and kind: fresh conditions and a fresh alias. The join keeps
// its place, so positions elsewhere stay valid.
void rederive_join(JoinBuilderModel& model, size_t i) {
  if (!model.schema || i >= model.plan.joins.size()) return;
  // A plan that ends before join i, so that add_join_table can link only to earlier tables; an ON
  // clause may not name later ones.
  JoinSpec temp;
  temp.base_table = model.plan.base_table;
  temp.base_alias = model.plan.base_alias;
  temp.joins.assign(model.plan.joins.begin(),
                    model.plan.joins.begin() + static_cast<std::ptrdiff_t>(i));
  const JoinTable& old = model.plan.joins[i];
  add_join_table(temp, model.schema.get(), old.table, old.kind, model.dialect);
  JoinTable fresh = std::move(temp.joins.back());
  // The alias is chosen again because the shortened plan did not know the aliases of later joins.
  std::vector<std::string> taken{model.plan.base_alias};
  for (size_t k = 0; k < model.plan.joins.size(); ++k) {
    if (k != i) taken.push_back(model.plan.joins[k].alias);
  }
  fresh.alias = unique_join_alias(model.dialect, fresh.table, taken);
  model.plan.joins[i] = std::move(fresh);
  const size_t slot = i + 1;
  const auto cols = join_table_columns(model, slot);
  for (size_t k = i + 1; k < model.plan.joins.size(); ++k) {
    std::erase_if(model.plan.joins[k].conditions, [&](const JoinCondition& c) {
      // A later join keeps its condition on this table when the new table also has that column,
      // and loses it otherwise, since the SQL would name a column that is not there.
      return c.left_table == slot && !contains(cols, c.left_column);
    });
  }
  std::erase_if(model.picked_columns, [slot](const auto& p) { return p.first == slot; });
}

// Commas and underscores are dropped wherever they stand, so "1,000" and "1_000" both give 1000.
// Empty, non-numeric and zero all mean no limit.
std::optional<uint64_t> parse_join_limit(std::string_view text) {
  std::string kept;
  for (char ch : trim_unicode(text)) {
    if (ch != ',' && ch != '_') kept += ch;
  }
  const auto n = parse_unsigned_decimal(kept);
  if (!n || *n == 0) return std::nullopt;
  return n;
}

// A NULL cell gives nothing, which is different from a count of 0.
std::optional<uint64_t> count_cell_u64(const std::optional<std::string>& cell) {
  if (!cell) return std::nullopt;
  return parse_unsigned_decimal(trim_unicode(*cell));
}

MatchCountState match_count_from_outcome(const Outcome& outcome) {
  MatchCountState out;
  // Starts out as the failure, so each early return below reports it; success builds a new state.
  out.status = MatchCountState::Status::Failed;
  out.message = std::string(kCountNoNumbers);
  if (outcome.columns.size() < 3) return out;
  // Held while the three cells are read, so they come from one state of the outcome.
  const OutcomeReadLock lock(outcome);
  const auto a = count_cell_u64(lock.cell_text(0, 0));
  const auto m = count_cell_u64(lock.cell_text(0, 1));
  const auto b = count_cell_u64(lock.cell_text(0, 2));
  if (!a || !m || !b) return out;
  return MatchCountState{MatchCountState::Status::Counted, *a, *m, *b, {}};
}

// Position 0 is "A" and 3 is "D", the last one join_builder_add_table can reach.
std::string join_slot_letter(size_t position) {
  return std::string(1, static_cast<char>('A' + position));
}

// The checked form of alias_at: a position past the plan gives an empty text.
std::string join_alias_at(const JoinSpec& plan, size_t position) {
  if (position > plan.joins.size()) return {};
  return alias_at(plan, position);
}

namespace {
struct KindTexts {
  std::string_view name, short_label, caption;
};
// Found by the numeric value of the kind, so the rows must stand in the order of the enum's
// values.
constexpr KindTexts kKindTexts[] = {
    {"Inner join", "INNER", "Only rows that match on both sides"},
    {"Left join", "LEFT", "All of A, plus matching B rows"},
    {"Right join", "RIGHT", "All of B, plus matching A rows"},
    {"Full outer join", "FULL OUTER", "Everything from both, matched where possible"},
    {"Left anti join", "LEFT ANTI", "Rows in A with no match in B"},
    {"Right anti join", "RIGHT ANTI", "Rows in B with no match in A"},
    {"Full anti join", "FULL ANTI", "Only the rows without a partner"},
    {"Cross join", "CROSS", "Every A paired with every B"},
};
// The mask keeps the index within the eight rows; a ninth row would need a different bound.
const KindTexts& kind_texts(JoinKind k) { return kKindTexts[static_cast<size_t>(k) & 7]; }
}  // namespace

std::string_view join_kind_name(JoinKind kind) { return kind_texts(kind).name; }
std::string_view join_kind_short_label(JoinKind kind) { return kind_texts(kind).short_label; }
std::string_view join_kind_caption(JoinKind kind) { return kind_texts(kind).caption; }
std::string_view join_kind_keyword(JoinKind kind) { return kind_keyword(kind); }

std::string_view join_short_name(std::string_view name) { return last_part(name); }

// The middle figure counts pairs, not rows: a row with two partners is in it twice, so the three
// figures need not add up to the size of either table.
std::string join_counts_sentence(const MatchCountState& c, std::string_view left_short,
                                 std::string_view right_short) {
  return format_thousands(c.a_only) + " " + std::string(left_short) + " without a match \u00b7 " +
         format_thousands(c.matched) + " matched pairs \u00b7 " + format_thousands(c.b_only) + " " +
         std::string(right_short) + " without a match";
}

// ---------------------------------------------------------------------------
// Pick lists.

std::vector<size_t> pick_list_order(std::span<const std::string> labels, std::string_view query) {
  // Returns indexes into `labels`, not the labels themselves. An empty query keeps the given
  // order.
  const std::string q = ascii_lower(trim_unicode(query));
  std::vector<std::pair<size_t, int32_t>> hits;
  for (size_t i = 0; i < labels.size(); ++i) {
    const auto m = complete::completion_match_score(labels[i], q);
    if (m.matched) hits.emplace_back(i, m.score);
  }
  if (!q.empty() && hits.size() > 1) {
    // Best score first; being stable, the sort leaves labels of equal score in their given order.
    std::stable_sort(hits.begin(), hits.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
  }
  std::vector<size_t> out;
  out.reserve(hits.size());
  for (const auto& h : hits) out.push_back(h.first);
  return out;
}

// ---------------------------------------------------------------------------
// The join-kind diagram.

bool join_kind_keeps(JoinKind kind, DiagramRegion region) {
  // The regions of two overlapping circles whose rows appear in the result. It settles which
  // labels join_diagram_geometry marks as kept.
  switch (kind) {
    case JoinKind::Inner:
      return region == DiagramRegion::Both;
    case JoinKind::Left:
      return region != DiagramRegion::RightOnly;
    case JoinKind::Right:
      return region != DiagramRegion::LeftOnly;
    case JoinKind::FullOuter:
    case JoinKind::Cross:
      return true;
    case JoinKind::LeftAnti:
      return region == DiagramRegion::LeftOnly;
    case JoinKind::RightAnti:
      return region == DiagramRegion::RightOnly;
    case JoinKind::FullAnti:
      return region != DiagramRegion::Both;
  }
  return false;
}

JoinDiagramGeometry join_diagram_geometry(JoinKind kind, float w, float h, bool named,
                                          bool counts) {
  JoinDiagramGeometry g;
  // Two equal circles placed evenly about the middle of the area, with centres `d` apart and `t`
  // the half of it. For h = 100 that is r = 44, d = 46.2 and t = 23.1.
  g.r = 0.44f * h;
  g.d = 1.05f * g.r;
  g.t = g.d / 2;
  g.a = {w / 2 - g.t, h / 2};
  g.b = {w / 2 + g.t, h / 2};
  // The angle at centre `a` between the line to `b` and a point where the circles cross, so
  // cos(alpha) = t / r: about 1.018 radians (58 degrees) for the proportions above. The floor at 0
  // keeps rounding from giving sqrt a negative number.
  g.alpha = std::atan2(std::sqrt(std::max(g.r * g.r - g.t * g.t, 0.0f)), g.t);
  const float s = named ? 12.0f : 10.0f;
  g.font = s;
  // `x` is the middle of the label, while the stored value is its left edge; `y` is likewise
  // turned into the top.
  auto label = [&](float x, float y, float width, bool kept) {
    g.labels.push_back(DiagramLabel{x - width / 2, y - 0.75f * s, width, s, kept});
  };
  // A cross join has no regions, so it gets two name labels and none for counts.
  if (kind == JoinKind::Cross) {
    const float y = named ? 10.0f : 6.0f;
    label(0.22f * w, y, 0.4f * w, true);
    label(0.78f * w, y, 0.4f * w, true);
    return g;
  }
  const bool left = join_kind_keeps(kind, DiagramRegion::LeftOnly);
  const bool both = join_kind_keeps(kind, DiagramRegion::Both);
  const bool right = join_kind_keeps(kind, DiagramRegion::RightOnly);
  const float lx = w / 2 - g.t - 0.45f * g.r;
  const float rx = w / 2 + g.t + 0.45f * g.r;
  // With counts the name moves up to make room below: at font size 10 it stands 7 above the middle
  // and the count 8 below it.
  const float ny = counts ? h / 2 - 0.7f * s : h / 2;
  const float bw = std::max(g.r, 20.0f);
  label(lx, ny, bw, left);
  label(rx, ny, bw, right);
  // The labels are in a fixed order: left name, right name, then the left, middle and right
  // counts. The overlap has a label only when counts are shown.
  if (counts) {
    label(lx, h / 2 + 0.8f * s, bw, left);
    label(w / 2, h / 2, 0.8f * g.r, both);
    label(rx, h / 2 + 0.8f * s, bw, right);
  }
  return g;
}

namespace {
constexpr float kPi = 3.14159265358979f;

void append_arc(std::vector<DiagramPoint>& out, DiagramPoint c, float r, float from, float sweep) {
  // About 48 steps per half turn and at least 4, so short arcs stay round. A sweep of 2.036 gives
  // 32 steps and 33 points, as both ends are included. A negative sweep runs the other way.
  const int n = std::max(static_cast<int>(std::ceil(std::fabs(sweep) / kPi * 48.0f)), 4);
  for (int i = 0; i <= n; ++i) {
    const float th = from + static_cast<float>(i) * sweep / static_cast<float>(n);
    out.push_back({c.x + r * std::cos(th), c.y + r * std::sin(th)});
  }
}
}  // namespace

// Each region is two arcs that meet where the circles cross, at the angles alpha and -alpha seen
// from `a`, and kPi - alpha and kPi + alpha seen from `b`. The second arc starts at the crossing
// where the first one ends, so start angles and signs of the sweeps belong together; changing one
// alone makes the outline cross itself.
std::vector<DiagramPoint> join_region_polygon(const JoinDiagramGeometry& g, DiagramRegion region) {
  std::vector<DiagramPoint> out;
  const float a = g.alpha;
  switch (region) {
    case DiagramRegion::LeftOnly:
      append_arc(out, g.a, g.r, a, 2 * kPi - 2 * a);
      // Runs backwards along the edge of `b` that lies inside `a`, which cuts the overlap out of
      // the left circle.
      append_arc(out, g.b, g.r, kPi + a, -2 * a);
      break;
    case DiagramRegion::Both:
      append_arc(out, g.a, g.r, -a, 2 * a);
      append_arc(out, g.b, g.r, kPi - a, 2 * a);
      break;
    case DiagramRegion::RightOnly:
      append_arc(out, g.b, g.r, kPi - a, -(2 * kPi - 2 * a));
      append_arc(out, g.a, g.r, -a, 2 * a);
      break;
  }
  return out;
}

std::vector<DiagramPoint> diagram_circle(DiagramPoint c, float radius) {
  std::vector<DiagramPoint> out;
  // 96 steps and one more point, which repeats the first so the outline is closed.
  out.reserve(97);
  for (int i = 0; i <= 96; ++i) {
    const float th = static_cast<float>(i) * 2 * kPi / 96;
    out.push_back({c.x + radius * std::cos(th), c.y + radius * std::sin(th)});
  }
  return out;
}

// ---------------------------------------------------------------------------
// The hand-over between the builder and a query editor.

std::optional<std::string> table_after_keyword(std::span<const std::string> tokens,
                                               std::string_view keyword) {
  // Gives the table name in the token after the first `keyword`, without quotes or punctuation.
  // `at` starts as the number of tokens, so a keyword that is absent and one that is the last
  // token fail the same test below.
  size_t at = tokens.size();
  for (size_t i = 0; i < tokens.size(); ++i) {
    // The length test fits "from" and "join", the words join_seeds_at_caret asks for; a keyword of
    // any other length is not found.
    if (tokens[i].size() == 4 && ascii_eq_ignore_case(tokens[i], keyword)) {
      at = i;
      break;
    }
  }
  if (at + 1 >= tokens.size()) return std::nullopt;
  std::string_view raw = tokens[at + 1];
  // A subquery: trimming would take its "(" away.
  if (!raw.empty() && raw.front() == '(') return std::nullopt;
  constexpr std::string_view kTrim = "\"(),;[]`";
  while (!raw.empty() && kTrim.find(raw.front()) != std::string_view::npos) raw.remove_prefix(1);
  while (!raw.empty() && kTrim.find(raw.back()) != std::string_view::npos) raw.remove_suffix(1);
  std::string out(raw);
  // Trimming took the outer quotes, and what is left between quoted parts becomes a dot:
  // "[dbo].[Users]," is trimmed to "dbo].[Users" and ends as "dbo.Users". The search goes on just
  // after the dot put in.
  auto replace_all = [&out](std::string_view from) {
    for (size_t p = out.find(from); p != std::string::npos; p = out.find(from, p + 1)) {
      out.replace(p, from.size(), ".");
    }
  };
  replace_all("`.`");
  replace_all("].[");
  replace_all("\".\"");
  if (out.empty() || out.front() == '(') return std::nullopt;
  return out;
}

namespace {
std::vector<std::string> split_at_unicode_space(std::string_view text) {
  std::vector<std::string> out;
  std::string cur;
  int32_t i = 0;
  const auto n = static_cast<int32_t>(text.size());
  while (i < n) {
    const int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(text.data(), i, n, c);
    // Ill-formed bytes have a negative code and stay in the current piece rather than end it.
    if (c >= 0 && is_unicode_space(c)) {
      if (!cur.empty()) out.push_back(std::move(cur));
      // A moved-from string has no certain content, so it is emptied before the next piece.
      cur.clear();
    } else {
      cur.append(text.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}
}  // namespace

// The first table after FROM and the first after JOIN in the statement at the caret, each empty
// when not found; both are empty when there is no statement. They are names as typed, which
// join_builder_loaded looks up in the catalog.
JoinSeedTables join_seeds_at_caret(std::string_view text, size_t caret, Driver dialect) {
  const auto st = sql::statement_at_cursor(text, caret, dialect);
  if (!st) return {};
  const auto tokens = split_at_unicode_space(st->sql);
  return {table_after_keyword(tokens, "from"), table_after_keyword(tokens, "join")};
}

// Works out where to insert `sql` as a statement of its own and the exact text to insert. With
// "SELECT 1", a caret at 3 and "SELECT 2" the place is 8 and the block is ";\n\nSELECT 2;\n",
// where \n is a line feed.
SqlBlockInsertion sql_block_insertion(std::string_view text, size_t caret, std::string_view sql) {
  SqlBlockInsertion out;
  size_t o = std::min(caret, text.size());
  const size_t nl = text.find('\n', o);
  const std::string_view rest = text.substr(o, nl == std::string_view::npos ? nl : nl - o);
  // With text after the caret on its line, the place moves to the end of the line, so that line is
  // not cut in two. Otherwise the caret's place is kept.
  if (!trim_unicode(rest).empty()) o = nl == std::string_view::npos ? text.size() : nl;
  out.at = o;
  const std::string_view before = trim_unicode_end(text.substr(0, o));
  if (!before.empty()) {
    // Ends the statement before, if it has no semicolon yet, so the two are not read as one.
    if (before.back() != ';') out.block = ";";
    // Adds just the line feeds that are lacking for one blank line in between: none, one or two.
    const bool blank_line = o > 1 && text[o - 1] == '\n' && text[o - 2] == '\n';
    if (!blank_line) out.block += (o > 0 && text[o - 1] == '\n') ? "\n" : "\n\n";
  }
  std::string_view body = trim_unicode_end(sql);
  while (!body.empty() && body.back() == ';') body.remove_suffix(1);
  // `sql` is kept without semicolons at its end, while the block gets exactly one however many
  // came in.
  out.sql = std::string(body);
  out.block += out.sql;
  out.block += ";\n";
  return out;
}

}  // namespace quarn::core
