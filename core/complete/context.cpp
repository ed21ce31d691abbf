/*
 * Turns the editor text and a caret into what completion works from. The statement around the
 * caret is cut out first, a scan of it turns away a caret in a literal or comment, and the word is
 * found by walking back from the caret, the qualifier by reading back from the word. Tokens of the
 * whole statement give the tables and CTE names, those before the word the nearest keyword. Two
 * kinds of offset are in use, into the editor text and into the statement, and they differ by
 * statement_start.
 */
#include "core/complete/context.h"

#include "core/complete/chars.h"
#include "core/complete/keywords.h"
#include "core/complete/match.h"
#include "core/sql/caret.h"
#include "core/sql/quote.h"
#include "core/sql/statements.h"
#include "core/text.h"

namespace quarn::core::complete {

namespace {

// Bytes from 0x80 up count, so the walk back from the caret takes in a whole UTF-8 name; the two
// classes below are ASCII only.
bool is_word_byte(unsigned char c) {
  return is_ascii_alnum(c) || c == '_' || c == '$' || c >= 0x80;
}
bool is_qualifier_byte(unsigned char c) { return is_ascii_alnum(c) || c == '_' || c == '$'; }
bool is_word_end_byte(unsigned char c) { return is_ascii_alnum(c) || c == '_'; }

// Whether the statement text up to the caret ends inside a string literal or
// a comment (a quoted identifier being typed does not count).
bool inside_literal_or_comment(std::string_view s, Driver d) {
  enum State { Plain, Single, Double, Line, Block, Backtick, Bracket } st = Plain;
  const bool mysql = d == Driver::MySQL;
  const size_t n = s.size();
  for (size_t i = 0; i < n; ++i) {
    const char c = s[i];
    switch (st) {
      case Plain:
        if (c == '"') {
          st = Double;
        } else if (c == '\'') {
          st = Single;
        } else if (c == '-' && i + 1 < n && s[i + 1] == '-') {
          st = Line;
        } else if (c == '/' && i + 1 < n && s[i + 1] == '*') {
          st = Block;
          ++i;
        } else if (c == '#' && mysql) {
          st = Line;
        } else if (c == '`' && mysql) {
          st = Backtick;
        } else if (c == '[' && d == Driver::SqlServer) {
          st = Bracket;
        }
        break;
      case Single:
      case Double:
        // On MySQL a backslash takes the next byte with it, so 'a\'b is still open. A doubled
        // quote needs no case of its own: in 'it''s the second quote closes the literal and the
        // third opens it again.
        if (mysql && c == '\\') {
          ++i;
        } else if (c == (st == Single ? '\'' : '"')) {
          st = Plain;
        }
        break;
      case Backtick:
        if (c == '`') st = Plain;
        break;
      case Bracket:
        if (c == ']') st = Plain;
        break;
      case Line:
        if (c == '\n') st = Plain;
        break;
      case Block:
        if (c == '*' && i + 1 < n && s[i + 1] == '/') {
          st = Plain;
          ++i;
        }
        break;
    }
  }
  // Double quotes hold a string on MySQL only; elsewhere they hold an identifier, which can be
  // completed, as can one in backticks or brackets.
  return st == Single || st == Line || st == Block || (st == Double && mysql);
}

// One name written right before the "." at offset dot of the statement:
// its text (quotes left out), where it starts and whether it is quoted.
struct QualifierPart {
  std::string text;
  size_t start = 0;
  bool quoted = false;
};
std::optional<QualifierPart> part_before(std::string_view s, size_t dot, Driver d) {
  if (dot == 0) return std::nullopt;
  const char before = s[dot - 1];
  auto quoted = [&](char open) -> std::optional<QualifierPart> {
    if (dot < 2) return std::nullopt;
    // The search starts left of the closing quote, which would otherwise match itself. For "ab".
    // the dot is at 4, the search starts at 2 and finds the opening quote at 0, and the text is
    // the two bytes from 1.
    const size_t at = s.rfind(open, dot - 2);
    if (at == std::string_view::npos) return std::nullopt;
    return QualifierPart{std::string(s.substr(at + 1, dot - 1 - at - 1)), at, true};
  };
  if (before == ']') {
    if (d != Driver::SqlServer) return std::nullopt;
    return quoted('[');
  }
  if (before == '`') return quoted('`');
  if (before == '"' && d != Driver::MySQL) return quoted('"');
  size_t i = dot;
  while (i > 0 && is_qualifier_byte(static_cast<unsigned char>(s[i - 1]))) --i;
  if (i == dot) return std::nullopt;
  return QualifierPart{std::string(s.substr(i, dot - i)), i, false};
}

// The qualifier written before "." at word offset w of the statement, and
// the schema written before it, if any.
void read_qualifier(std::string_view s, size_t w, Driver d, CompletionContext& cx) {
  // With w at 1 the dot would be the statement's first byte, with no name before it.
  if (w <= 1 || s[w - 1] != '.') return;
  auto last = part_before(s, w - 1, d);
  if (!last) return;
  cx.qualifier = std::move(last->text);
  cx.qualifier_quoted = last->quoted;
  // For a quoted name, start is the offset of the opening quote, so the byte before it is where
  // the schema's dot would stand.
  if (last->start == 0 || s[last->start - 1] != '.') return;
  if (auto schema = part_before(s, last->start - 1, d))
    cx.qualifier_schema = std::move(schema->text);
}

// The label a one-part table name of the statement reads as: a quoted name
// as the catalog's label writes it (on PostgreSQL "my.t" is not my.t).
std::string one_part_label(const CompletionToken& t, Driver d) {
  if (t.kind != TokenKind::Quoted || d == Driver::MySQL) return t.text;
  return sql::label_ident(d, t.text);
}

bool word_is(const CompletionToken& t, std::string_view w) {
  return t.is_word() && ascii_eq_ignore_case(t.text, w);
}

// The tables of the statement, in the order found.
std::vector<TableRef> statement_tables(const std::vector<CompletionToken>& toks, Driver d) {
  std::vector<TableRef> out;
  const size_t n = toks.size();
  // An index past the end counts as punctuation, so the reads below stop there without a bound
  // check of their own.
  auto punct = [&](size_t i) { return i >= n || toks[i].kind == TokenKind::Punct; };
  auto read_ref = [&](size_t t) {
    if (punct(t)) return;
    if (toks[t].is_word() && is_context_keyword(toks[t].text)) return;
    std::string name = one_part_label(toks[t], d);
    size_t last = t;
    if (t + 2 < n && toks[t + 1].is_punct('.') && !punct(t + 2)) {
      if (d == Driver::MySQL) {
        name = toks[t + 2].text;
      } else {
        name = sql::table_label(d, toks[t].text, toks[t + 2].text);
      }
      last = t + 2;
      // SQL Server also takes three parts. The first, the database, is left out of the label:
      // db.dbo.t gets the label of dbo and t.
      if (d == Driver::SqlServer && t + 4 < n && toks[t + 3].is_punct('.') && !punct(t + 4)) {
        name = sql::table_label(d, toks[t + 2].text, toks[t + 4].text);
        last = t + 4;
      }
    }
    TableRef ref{std::move(name), std::nullopt, toks[t].start};
    size_t a = last + 1;
    if (a < n && word_is(toks[a], "as")) ++a;
    // An unquoted word is the alias only if it is no keyword, or the clause after the table would
    // be read as one. A quoted word is taken as it stands.
    if (!punct(a)) {
      const CompletionToken& at = toks[a];
      if (at.kind == TokenKind::Quoted) {
        ref.alias = at.text;
      } else if (!is_context_keyword(at.text) && !is_dialect_keyword(d, at.text)) {
        ref.alias = at.text;
      }
    }
    out.push_back(std::move(ref));
  };
  // True from FROM or UPDATE up to the next join or clause word; only then does a comma bring
  // another table. In FROM a, b WHERE x IN (1, 2) the first comma adds b and the second adds
  // nothing.
  bool list = false;
  for (size_t i = 0; i < n; ++i) {
    const CompletionToken& t = toks[i];
    if (t.is_word()) {
      const std::string w = ascii_lower(t.text);
      if (w == "from" || w == "update") {
        list = true;
        read_ref(i + 1);
      } else if (w == "join" || w == "into" || w == "straight_join") {
        // INTO ends a list too, or the comma in INTO t (a, b) would add b as a table.
        list = false;
        read_ref(i + 1);
      } else if (w == "on" || w == "set" || w == "left" || w == "where" || w == "group" ||
                 w == "order" || w == "limit" || w == "union" || w == "right" || w == "inner" ||
                 w == "cross" || w == "having") {
        list = false;
      }
    } else if (t.is_punct(',') && list) {
      read_ref(i + 1);
    }
  }
  return out;
}

}  // namespace

std::optional<CompletionContext> completion_context(std::string_view text, size_t caret) {
  CompletionContext cx;
  const Driver d = completion_dialect();
  cx.dialect = d;
  const size_t c = std::min(caret, text.size());
  if (auto st = sql::statement_at_cursor(text, c, d)) {
    // The range is widened to hold the caret, so that s0 <= c <= statement_end. The lengths below
    // are unsigned differences that rely on it.
    cx.statement_start = std::min(st->start, c);
    cx.statement_end = std::min(text.size(), std::max(st->end, c));
  } else {
    cx.statement_start = 0;
    cx.statement_end = text.size();
  }
  const size_t s0 = cx.statement_start;
  const std::string_view stmt = text.substr(s0, cx.statement_end - s0);
  if (inside_literal_or_comment(text.substr(s0, c - s0), d)) return std::nullopt;

  // The walk never goes before the statement. If it ends on a UTF-8 continuation byte, as in
  // malformed text, w moves on to the next character's start.
  size_t w = c;
  while (w > s0 && is_word_byte(static_cast<unsigned char>(text[w - 1]))) --w;
  while (w < c && (static_cast<unsigned char>(text[w]) & 0xC0) == 0x80) ++w;
  cx.word_start = w;
  cx.typed = ascii_lower(text.substr(w, c - w));
  // The rest of the word after the caret is replaced too: with the caret after "us" in "users",
  // the range runs on over "ers".
  size_t r = c;
  if (c < text.size()) {
    while (r < text.size() && is_word_end_byte(static_cast<unsigned char>(text[r]))) ++r;
  }
  cx.replace_end = r;

  const size_t wo = w - s0;
  read_qualifier(stmt, wo, d, cx);
  completion_tokens_cut(stmt, wo, cx.statement_tokens, cx.tokens_before);

  cx.tables = statement_tables(cx.statement_tokens, d);
  // In FROM us the word being typed reads as a table itself; it must not count among the tables
  // that offers are built from.
  std::erase_if(cx.tables, [&](const TableRef& t) { return t.offset == wo; });
  cx.reference_names.reserve(cx.tables.size() * 2);
  for (const TableRef& t : cx.tables) {
    cx.reference_names.push_back(t.alias ? *t.alias : t.name);
    cx.reference_names.push_back(t.name);
  }

  const auto& toks = cx.statement_tokens;
  // A name followed by AS and an opening parenthesis is taken as a CTE, like t in WITH t AS
  // (SELECT 1).
  for (size_t i = 0; i + 2 < toks.size(); ++i) {
    if (toks[i].kind == TokenKind::Punct) continue;
    if (!word_is(toks[i + 1], "as") || !toks[i + 2].is_punct('(')) continue;
    if (is_dialect_keyword(d, toks[i].text)) continue;
    cx.cte_names.push_back(toks[i].text);
  }

  for (size_t i = cx.tokens_before.size(); i-- > 0;) {
    const CompletionToken& t = cx.tokens_before[i];
    if (!t.is_word()) continue;
    if (is_context_keyword(t.text) || is_dialect_keyword(d, t.text)) {
      cx.previous_keyword = ascii_lower(t.text);
      break;
    }
  }
  // Unlike previous_keyword, the last token can be a name or punctuation. Comparing the two tells
  // whether the keyword stands directly before the word.
  if (!cx.tokens_before.empty()) cx.last_token = cx.tokens_before.size() - 1;
  return cx;
}

}  // namespace quarn::core::complete
