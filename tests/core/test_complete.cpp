/*
 * Runs the building blocks of SQL completion on literal inputs, without a database: splitting text
 * into tokens, reading the context at a caret, looking names up in a schema snapshot, and scoring
 * and quoting single names. Tokenizing, context reading and the keyword check behind quoting
 * depend on a completion dialect held outside their arguments, so a test sets it with
 * CompletionDialectScope and keeps the scope alive through the call. Three lookups work as
 * generators: they take the next item off a view passed by reference, and an empty optional ends
 * the loop.
 */
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/complete/candidates.h"

using namespace quarn::core::complete;
using Strings = std::vector<std::string>;

namespace {

// Collects what extend_matching_candidates yields one at a time. The call moves rest past the
// entries it has dealt with, so the loop ends with the empty optional after the last one. A pair
// holds the full label and the name to show without its schema.
std::vector<std::pair<std::string, std::string>> all_candidates(
    const Strings& list, bool prefixed, std::string_view q, std::string_view schema,
    quarn::core::Driver dialect = quarn::core::Driver::SqlServer) {
  std::vector<std::pair<std::string, std::string>> out;
  std::span<const std::string> rest(list);
  while (auto p = extend_matching_candidates(dialect, rest, prefixed, q, schema)) {
    out.emplace_back(p->first, p->second);
  }
  return out;
}

// q is the qualifier to complete and schema the current one. With prefixed set, the part before
// the dot is compared with q, letter case ignored: DBO takes dbo.Orders and leaves sales.Items.
TEST(ExtendMatchingCandidates, Cases) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // The dots of .x and x. have no name on one side, so both count as unprefixed, like plain, and
  // keep the dot in the name shown.
  const Strings prefixed = {"dbo.Orders", "sales.Items", ".x", "x.", "plain"};
  EXPECT_EQ(all_candidates(prefixed, true, "DBO", "other"), (Pairs{{"dbo.Orders", "Orders"}}));
  // In the current schema, candidates without a usable prefix show as they are.
  EXPECT_EQ(all_candidates(prefixed, true, "dbo", "DBO"),
            (Pairs{{"dbo.Orders", "Orders"}, {".x", ".x"}, {"x.", "x."}, {"plain", "plain"}}));
  // Without prefixes the whole list belongs to the current schema: it is offered in full when q
  // names that schema in any letter case, and not at all otherwise.
  EXPECT_EQ(all_candidates({"a", "b"}, false, "main", "MAIN"), (Pairs{{"a", "a"}, {"b", "b"}}));
  EXPECT_EQ(all_candidates({"a", "b"}, false, "main", "other"), Pairs{});
}

// Labels are read by their parts: a quoted name's dots are its own.
TEST(ExtendMatchingCandidates, LabelsWithDots) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  using quarn::core::Driver;
  // The first two entries differ just in their quotes: the first is a table called my.t in the
  // current schema, the second the table t of schema my. Qualifier my has to find the second and
  // public the first.
  const Strings pg = {"\"my.t\"", "my.t", "sales.\"Order Items\"", "\"Odd.S\".\"T x\"", "t"};
  EXPECT_EQ(all_candidates(pg, true, "my", "public", Driver::Postgres), (Pairs{{"my.t", "t"}}));
  EXPECT_EQ(all_candidates(pg, true, "public", "public", Driver::Postgres),
            (Pairs{{"\"my.t\"", "my.t"}, {"t", "t"}}));
  EXPECT_EQ(all_candidates(pg, true, "sales", "public", Driver::Postgres),
            (Pairs{{"sales.\"Order Items\"", "Order Items"}}));
  // The qualifier arrives without quotes, so Odd.S is compared with the unquoted schema part as a
  // whole. Odd alone, the text up to the first dot, matches nothing.
  EXPECT_EQ(all_candidates(pg, true, "Odd.S", "public", Driver::Postgres),
            (Pairs{{"\"Odd.S\".\"T x\"", "T x"}}));
  EXPECT_EQ(all_candidates(pg, true, "Odd", "public", Driver::Postgres), Pairs{});
  // Inside brackets ]] stands for one ], so the name to show is the decoded a]b while the label
  // stays as written.
  const Strings ms = {"[my.t]", "my.t", "sales.[a]]b]"};
  EXPECT_EQ(all_candidates(ms, true, "dbo", "dbo"), (Pairs{{"[my.t]", "my.t"}}));
  EXPECT_EQ(all_candidates(ms, true, "SALES", "dbo"), (Pairs{{"sales.[a]]b]", "a]b"}}));
}

}  // namespace

// ---------------------------------------------------------------------------
// Scores, quoting and offers of single names.

#include "core/complete/context.h"
#include "core/complete/engine.h"
#include "core/complete/joins.h"
#include "core/complete/keywords.h"
#include "core/complete/match.h"
#include "core/complete/schema.h"
#include "core/complete/tokens.h"

namespace {

using quarn::core::Driver;

// The expected scores are a base for the kind of match less a penalty. A prefix gives 1000 less
// the characters not yet typed (user_id with user: 1000 - 3), the start of a later word 700 less
// the name's length (customer_orders: 700 - 15), a place inside a word 500 less the length
// (reorder: 500 - 7), and scattered letters 300 less the characters skipped between them (user_id
// with ui: 300 - 4). An exact match gives 1200.
TEST(CompletionMatchScore, Table) {
  struct Case {
    std::string name, typed;
    bool matched;
    int32_t score;
  };
  // The typed text has to be in lower case already: users matches Users, but C does not match
  // Customers. The prefix penalty stops at 200, so 300 x's score 800 and not 1000 - 299. Empty
  // typed text matches with score 0, even against an empty name.
  const std::vector<Case> cases = {
      {"Users", "users", true, 1200},
      {"user_id", "user", true, 997},
      {"customer_orders", "ord", true, 685},
      {"order lines", "lin", true, 689},
      {"a.b", "b", true, 697},
      {"reorder", "ord", true, 493},
      {"sales_2024", "24", true, 490},
      {"user_id", "ui", true, 296},
      {"order_items", "oi", true, 295},
      {"customers", "cs", true, 299},
      {std::string(300, 'x'), "x", true, 800},
      {"abc", "abcd", false, 0},
      {"Customers", "C", false, 0},
      {"anything", "", true, 0},
      {"", "", true, 0},
      {"", "a", false, 0},
      // Letters beyond ASCII keep their case and count as one character each.
      {"\xc3\x89t\xc3\xa9", "\xc3\x89\xc3\xa9", true, 299},
  };
  for (const Case& c : cases) {
    const MatchResult r = completion_match_score(c.name, c.typed);
    EXPECT_EQ(r.matched, c.matched) << c.name << " / " << c.typed;
    // The score of a miss is not part of what is checked, just its flag.
    if (c.matched) {
      EXPECT_EQ(r.score, c.score) << c.name << " / " << c.typed;
    }
  }
  // Names longer than the bases go negative.
  EXPECT_EQ(completion_match_score("x_" + std::string(800, 'a'), "aa").score, 700 - 802);
}

// The typed text is matched against the label and not against the quoted insert text, and the base
// is added to the match score: 10 + 1000 - 3 for ord in orders. A miss leaves the list as it was.
TEST(PushScoredCandidate, AddsOnlyMatches) {
  std::vector<CompletionCandidate> list;
  push_scored_candidate(list, "orders", "`orders`", 2, "d", 10, "ord");
  push_scored_candidate(list, "users", "users", 2, "", 10, "ord");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0], (CompletionCandidate{"orders", "`orders`", "d", 10 + 997, 2}));
}

// A condition that already stands in the text before the caret is not offered again, whatever is
// typed. Once it is absent, the label's 13 characters give 1000 - 12 for the typed b, on top of
// the base of 5.
TEST(MatchCompletionCandidate, SkipsWhatIsWritten) {
  std::vector<CompletionCandidate> list;
  const std::string label = "b.a_id = a.id";
  for (const char* typed : {"", "b", "x"}) {
    match_completion_candidate("on b.a_id = a.id and ", typed, label, "fk", 5, list);
  }
  EXPECT_TRUE(list.empty());
  match_completion_candidate("on ", "b", label, "fk", 5, list);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0], (CompletionCandidate{label, label, "fk", 5 + 988, 0}));
}

// Quotes are added when the name is a keyword in any letter case, starts with a digit, or holds a
// space, a quote character or a letter beyond ASCII. The closing quote is doubled inside the name.
// An empty name stays empty and gets no quotes.
TEST(QuoteIdentIfNeeded, PerDialect) {
  struct Case {
    Driver dialect;
    std::string name, want;
  };
  const std::vector<Case> cases = {
      {Driver::MySQL, "orders", "orders"},
      {Driver::MySQL, "select", "`select`"},
      {Driver::MySQL, "Date", "`Date`"},
      {Driver::MySQL, "order", "order"},
      {Driver::MySQL, "2fa", "`2fa`"},
      {Driver::MySQL, "first name", "`first name`"},
      {Driver::MySQL, "a`b", "`a``b`"},
      {Driver::MySQL, "", ""},
      {Driver::SqlServer, "date", "date"},
      {Driver::SqlServer, "table", "[table]"},
      {Driver::SqlServer, "a]b", "[a]]b]"},
      {Driver::Postgres, "text", "\"text\""},
      {Driver::Postgres, "uuid", "\"uuid\""},
      {Driver::Postgres, "user", "user"},
      {Driver::Postgres, "caf\xc3\xa9", "\"caf\xc3\xa9\""},
  };
  for (const Case& c : cases) {
    CompletionDialectScope scope(c.dialect);
    EXPECT_EQ(quote_ident_if_needed(c.dialect, c.name), c.want) << c.name;
  }
  // The keyword list is the completion dialect's, the quotes the argument's.
  CompletionDialectScope scope(Driver::Postgres);
  EXPECT_EQ(quote_ident_if_needed(Driver::MySQL, "text"), "`text`");
}

// The first argument says whether labels carry a schema. If they do, the two parts are quoted
// separately: in sales.2024 the second part alone gets quotes, because it starts with a digit.
TEST(QuoteDottedParts, SplitAtTheFirstInnerDot) {
  CompletionDialectScope scope(Driver::Postgres);
  const Driver pg = Driver::Postgres;
  EXPECT_EQ(quote_dotted_parts(true, pg, "public.Order"), "public.Order");
  EXPECT_EQ(quote_dotted_parts(true, pg, "sales.2024"), "sales.\"2024\"");
  // A dot at either end does not split, as one side would be empty, so the whole text is quoted as
  // one name.
  EXPECT_EQ(quote_dotted_parts(true, pg, ".x"), "\".x\"");
  EXPECT_EQ(quote_dotted_parts(true, pg, "x."), "\"x.\"");
  // The second dot stays inside the table name, which needs quotes because of it.
  EXPECT_EQ(quote_dotted_parts(true, pg, "a.b.c"), "a.\"b.c\"");
  // A label's quoted part is one name: it is not quoted a second time.
  EXPECT_EQ(quote_dotted_parts(true, pg, "\"my.t\""), "\"my.t\"");
  EXPECT_EQ(quote_dotted_parts(true, pg, "my.\"a b\""), "my.\"a b\"");
  // Without schema prefixes the dot belongs to the name.
  EXPECT_EQ(quote_dotted_parts(false, pg, "a.b"), "\"a.b\"");
}

// The dialect is state that outlives a call, and the scope puts back what it found when it ends.
// The last line sets MySQL so that the SqlServer chosen here does not remain set after the test.
TEST(CompletionDialectScope, RestoresThePreviousDialect) {
  set_completion_dialect(Driver::SqlServer);
  {
    CompletionDialectScope scope(Driver::Postgres);
    EXPECT_EQ(completion_dialect(), Driver::Postgres);
  }
  EXPECT_EQ(completion_dialect(), Driver::SqlServer);
  set_completion_dialect(Driver::MySQL);
}

// The dialect is an argument here, so no scope is needed. The sizes pin the lists: adding or
// removing a word means changing the number too. Lookups ignore letter case and compare whole
// words, so selectx and join2 are not found.
TEST(DialectLists, CountsAndLookups) {
  EXPECT_EQ(dialect_keywords(Driver::MySQL).size(), 99u);
  EXPECT_EQ(dialect_keywords(Driver::SqlServer).size(), 151u);
  EXPECT_EQ(dialect_keywords(Driver::Postgres).size(), 152u);
  EXPECT_EQ(dialect_functions(Driver::MySQL).size(), 49u);
  EXPECT_EQ(dialect_functions(Driver::SqlServer).size(), 67u);
  EXPECT_EQ(dialect_functions(Driver::Postgres).size(), 59u);
  EXPECT_EQ(context_keywords().size(), 40u);
  EXPECT_TRUE(is_dialect_keyword(Driver::MySQL, "Select"));
  EXPECT_FALSE(is_dialect_keyword(Driver::MySQL, "order"));  // only "ORDER BY"
  EXPECT_FALSE(is_dialect_keyword(Driver::Postgres, "search_path"));
  EXPECT_TRUE(is_dialect_keyword(Driver::SqlServer, "go"));
  EXPECT_FALSE(is_dialect_keyword(Driver::SqlServer, "selectx"));
  EXPECT_TRUE(is_context_keyword("STRAIGHT_JOIN"));
  EXPECT_FALSE(is_context_keyword("join2"));
}

// ---------------------------------------------------------------------------
// Tokens.

std::string show(const std::vector<CompletionToken>& toks) {
  // The expected strings below use this form: a word as it is, a quoted name in angle brackets
  // without its quotes, punctuation in single quotes, then @ and the byte offset of the token. A
  // quoted name starts at its opening quote.
  std::string out;
  for (const CompletionToken& t : toks) {
    if (!out.empty()) out += ' ';
    switch (t.kind) {
      case TokenKind::Word:
        out += t.text;
        break;
      case TokenKind::Quoted:
        out += "<" + t.text + ">";
        break;
      case TokenKind::Punct:
        out += std::string("'") + t.ch + "'";
        break;
    }
    out += "@" + std::to_string(t.start);
  }
  return out;
}

TEST(CompletionTokens, Table) {
  struct Case {
    Driver dialect;
    std::string text, want;
  };
  // The dialect decides what opens a name or a comment. Double quotes hold a name for Postgres and
  // a string for MySQL, so the second case has no Order Items. Brackets quote for SQL Server and
  // are punctuation for MySQL. A # starts a comment for MySQL, belongs to the word for SQL Server
  // and is punctuation for Postgres. The @@ROWCOUNT case reads as the word @ at 0 and the word
  // @ROWCOUNT at 1.
  const std::vector<Case> cases = {
      {Driver::Postgres, "select \"Order Items\".id from x",
       "select@0 <Order Items>@7 '.'@20 id@21 from@24 x@29"},
      {Driver::MySQL, "select \"Order Items\".id from x", "select@0 '.'@20 id@21 from@24 x@29"},
      {Driver::SqlServer, "[dbo].[t]", "<dbo>@0 '.'@5 <t>@6"},
      {Driver::MySQL, "[dbo].[t]", "'['@0 dbo@1 ']'@4 '.'@5 '['@6 t@7 ']'@8"},
      {Driver::SqlServer, "select #tmp", "select@0 #tmp@7"},
      {Driver::MySQL, "select #tmp", "select@0"},
      {Driver::Postgres, "select #tmp", "select@0 '#'@7 tmp@8"},
      {Driver::SqlServer, "@@ROWCOUNT", "@@0 @ROWCOUNT@1"},
      {Driver::MySQL, "a 'unclosed", "a@0"},
      {Driver::MySQL, "a /* open", "a@0"},
      {Driver::MySQL, "a `open", "a@0 <open>@2"},
      {Driver::MySQL, "'it''s' x", "x@8"},
      {Driver::Postgres, "'a\\'b' x", "x@7"},
      {Driver::MySQL, "a.b-c--x", "a@0 '.'@1 b@2 '-'@3 c@4"},
      {Driver::MySQL, "a\vb", "a@0 '\v'@1 b@2"},
      {Driver::MySQL, "/*/ x */ y /**/ z", "y@9 z@16"},
      {Driver::MySQL, "a -- c\nb # d\ne", "a@0 b@7 e@13"},
      {Driver::MySQL, "", ""},
      {Driver::MySQL, "$1 _x 12", "$1@0 _x@3 12@6"},
  };
  for (const Case& c : cases) {
    CompletionDialectScope scope(c.dialect);
    EXPECT_EQ(show(completion_tokens(c.text)), c.want) << c.text;
  }
}

// One pass gives both the whole list and the list of the text before a cut.
TEST(CompletionTokens, CutMatchesTheShorterText) {
  const std::vector<std::string> texts = {
      "SELECT a.b, \"c d\" FROM t -- x\nWHERE /* y */ z = 'q''r' AND [w] = `v`",
      "x#y #z\n@a @@b $c -- d",
      "a /* b */ c - - d --e\nf / * g",
      "'a\\'b' \"c\\\"d\" [e]]f] `g``h`",
      "SELECT \xc3\xa9t\xc3\xa9 FROM caf\xc3\xa9",
  };
  for (Driver d : {Driver::MySQL, Driver::SqlServer, Driver::Postgres}) {
    CompletionDialectScope scope(d);
    for (const std::string& text : texts) {
      const auto whole = completion_tokens(text);
      for (size_t cut = 0; cut <= text.size(); ++cut) {
        // A cut inside a UTF-8 character is passed over. Continuation bytes have 10 as their top
        // two bits, as the A9 of é (C3 A9) does. The end of the text counts as a boundary.
        if (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) continue;
        std::vector<CompletionToken> all, before;
        completion_tokens_cut(text, cut, all, before);
        // Plain completion_tokens is the measure for both lists: the first must not change with
        // the cut, and the second must equal a fresh run over the prefix.
        ASSERT_EQ(all, whole) << text;
        ASSERT_EQ(before, completion_tokens(text.substr(0, cut)))
            << "dialect " << static_cast<int>(d) << " cut " << cut << " of " << text;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Context.

std::string tables_of(const CompletionContext& cx) {
  std::string out;
  for (const TableRef& t : cx.tables) {
    if (!out.empty()) out += ", ";
    out += t.name;
    if (t.alias) out += " " + *t.alias;
  }
  return out;
}

// Reads the context with the caret after the last byte. The result is empty when the caret is in a
// string or a comment. The scope has to outlive the call, which takes the dialect from it.
std::optional<CompletionContext> context_at_end(Driver d, const std::string& text) {
  CompletionDialectScope scope(d);
  return completion_context(text, text.size());
}

// An open quoted name still allows completion, an open string does not, so "abc goes on for
// Postgres and SQL Server but not for MySQL. MySQL takes \' as an escaped quote, which leaves
// 'a\'b open; for Postgres the backslash is an ordinary character here and the literal closes
// before the b.
TEST(CompletionContext, LiteralsAndComments) {
  struct Case {
    Driver dialect;
    std::string text;
    bool goes_on;
  };
  const std::vector<Case> cases = {
      {Driver::MySQL, "SELECT 'abc", false},    {Driver::MySQL, "SELECT \"abc", false},
      {Driver::Postgres, "SELECT \"abc", true}, {Driver::SqlServer, "SELECT \"abc", true},
      {Driver::MySQL, "-- note", false},        {Driver::MySQL, "-- note\nSEL", true},
      {Driver::MySQL, "# note", false},         {Driver::Postgres, "SELECT 1 # x", true},
      {Driver::MySQL, "SELECT 1 - x", true},    {Driver::MySQL, "SELECT 1 --", false},
      {Driver::MySQL, "SELECT /*/ x", false},   {Driver::MySQL, "SELECT /* x */ y", true},
      {Driver::MySQL, "SELECT 'a\\'b", false},  {Driver::Postgres, "SELECT 'a\\'b", true},
      {Driver::MySQL, "SELECT `ab", true},      {Driver::SqlServer, "SELECT [ab", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(context_at_end(c.dialect, c.text).has_value(), c.goes_on) << c.text;
  }
}

TEST(CompletionContext, WordRangeAndQualifier) {
  CompletionDialectScope scope(Driver::MySQL);
  // The column name fills bytes 9 to 12. The part before the caret counts as typed, but
  // replace_end takes in the tail, so an accepted candidate overwrites "me" as well. The FROM
  // clause after the caret still supplies the table.
  const std::string text = "SELECT u.name FROM users u";
  const auto cx = completion_context(text, 11);  // between "na" and "me"
  ASSERT_TRUE(cx);
  EXPECT_EQ(cx->typed, "na");
  EXPECT_EQ(cx->qualifier, "u");
  EXPECT_EQ(cx->word_start, 9u);
  EXPECT_EQ(cx->replace_end, 13u);
  EXPECT_EQ(tables_of(*cx), "users u");

  struct Case {
    Driver dialect;
    std::string text;
    std::optional<std::string> qualifier;
    std::string typed;
  };
  // No qualifier and an empty one are different results: .col has none, while ``.x has the empty
  // name. In [sales].[ord the open bracket stands between the dot and the word, and no qualifier
  // is taken. The typed text is put in lower case for ASCII letters alone, as the match score
  // expects: X becomes x, but ÉTÉ becomes ÉtÉ.
  const std::vector<Case> cases = {
      {Driver::SqlServer, "SELECT [sales].ord", "sales", "ord"},
      {Driver::SqlServer, "SELECT [sales].[ord", std::nullopt, "ord"},
      {Driver::Postgres, "SELECT \"Sales\".ord", "Sales", "ord"},
      {Driver::Postgres, "SELECT public.\"my.t\".ord", "my.t", "ord"},
      {Driver::MySQL, "SELECT \"Sales\".ord", std::nullopt, "ord"},
      {Driver::MySQL, "SELECT `a b`.x", "a b", "x"},
      {Driver::MySQL, "SELECT ``.x", "", "x"},
      {Driver::MySQL, ".col", std::nullopt, "col"},
      {Driver::MySQL, "SELECT $v.X", "$v", "x"},
      {Driver::MySQL, "SELECT \xc3\x89T\xc3\x89", std::nullopt, "\xc3\x89t\xc3\x89"},
  };
  for (const Case& c : cases) {
    const auto got = context_at_end(c.dialect, c.text);
    ASSERT_TRUE(got) << c.text;
    EXPECT_EQ(got->qualifier, c.qualifier) << c.text;
    EXPECT_EQ(got->typed, c.typed) << c.text;
  }
  const auto e = context_at_end(Driver::MySQL, "SELECT \xc3\x89T\xc3\x89");
  // Letters of several bytes belong to the word, so it starts at byte 7, right after the space,
  // and not at the T.
  EXPECT_EQ(e->word_start, 7u);

  // The schema written before the qualifier, and whether it is quoted.
  struct Parts {
    Driver dialect;
    std::string text;
    std::optional<std::string> schema;
    bool quoted;
  };
  // The schema is the part next to the qualifier: db.[dbo].[my.t].o gives dbo and not db. The
  // quoted flag speaks of the qualifier, not of the schema, as the unquoted public before a quoted
  // "my.t" shows.
  const std::vector<Parts> parts = {
      {Driver::Postgres, "SELECT public.\"my.t\".o", "public", true},
      {Driver::Postgres, "SELECT \"my.t\".o", std::nullopt, true},
      {Driver::Postgres, "SELECT my.t.o", "my", false},
      {Driver::Postgres, "SELECT \"Odd.S\".\"T x\".o", "Odd.S", true},
      {Driver::SqlServer, "SELECT db.[dbo].[my.t].o", "dbo", true},
      {Driver::MySQL, "SELECT shop.`my.t`.o", "shop", true},
  };
  for (const Parts& p : parts) {
    const auto got = context_at_end(p.dialect, p.text);
    ASSERT_TRUE(got) << p.text;
    EXPECT_EQ(got->qualifier_schema, p.schema) << p.text;
    EXPECT_EQ(got->qualifier_quoted, p.quoted) << p.text;
  }
}

TEST(CompletionContext, TablesAliasesAndNames) {
  struct Case {
    Driver dialect;
    std::string text;
    std::string tables;
  };
  // A comma list goes on after FROM but not after JOIN, so d is missing from a, b JOIN c, d. A
  // keyword after a table is not its alias, which includes GO for SQL Server. The default schema
  // is left out, so public.users becomes users, while sales.orders keeps its own. The word at the
  // caret is still being typed, so FROM us names no table yet.
  const std::vector<Case> cases = {
      {Driver::MySQL, "SELECT * FROM users u JOIN orders AS o ON u.id = o.user_id ",
       "users u, orders o"},
      {Driver::MySQL, "SELECT * FROM users WHERE ", "users"},
      {Driver::SqlServer, "SELECT * FROM users GO ", "users"},
      {Driver::MySQL, "SELECT * FROM a, b JOIN c, d ", "a, b, c"},
      {Driver::MySQL, "SELECT * FROM shop.users ", "users"},
      {Driver::Postgres, "SELECT * FROM public.users ", "users"},
      {Driver::Postgres, "SELECT * FROM sales.orders s ", "sales.orders s"},
      {Driver::SqlServer, "SELECT * FROM shop.dbo.users ", "users"},
      // A name is the catalog's label of it: a quoted one stays quoted where
      // the label quotes it, so "my.t" is not the t of schema my.
      {Driver::SqlServer, "SELECT * FROM [my t] [x] ", "[my t] x"},
      {Driver::SqlServer, "SELECT * FROM [users] ", "users"},
      {Driver::Postgres, "SELECT * FROM \"my.t\" x ", "\"my.t\" x"},
      {Driver::Postgres, "SELECT * FROM public.\"my.t\" ", "\"my.t\""},
      {Driver::Postgres, "SELECT * FROM my.t ", "my.t"},
      {Driver::Postgres, "SELECT * FROM \"Odd.S\".\"T x\" ", "\"Odd.S\".\"T x\""},
      {Driver::Postgres, "SELECT * FROM \"orders\" ", "orders"},
      {Driver::MySQL, "SELECT * FROM `my.t` ", "my.t"},
      {Driver::MySQL, "SELECT * FROM us", ""},
      {Driver::MySQL, "UPDATE t SET a = 1 ", "t"},
      {Driver::MySQL, "INSERT INTO t (a) VALUES ", "t"},
  };
  for (const Case& c : cases) {
    const auto cx = context_at_end(c.dialect, c.text);
    ASSERT_TRUE(cx) << c.text;
    EXPECT_EQ(tables_of(*cx), c.tables) << c.text;
  }
  const auto cx = context_at_end(Driver::MySQL, cases[0].text);
  // A table's alias comes before its name, and tables keep the order of the text. The offset is
  // the byte where the name starts: 14 for "SELECT * FROM " and 13 for "users u JOIN " make 27.
  EXPECT_EQ(cx->reference_names, (Strings{"u", "users", "o", "orders"}));
  EXPECT_EQ(cx->tables[1].offset, 27u);
}

TEST(CompletionContext, CtesAndWhatComesLast) {
  auto cx = context_at_end(Driver::MySQL, "WITH recent AS (SELECT 1) SELECT * FROM recent r, ");
  ASSERT_TRUE(cx);
  EXPECT_EQ(cx->cte_names, Strings{"recent"});
  // A keyword after WITH is not taken as a CTE name.
  cx = context_at_end(Driver::MySQL, "WITH select AS (SELECT 1) SELECT ");
  EXPECT_TRUE(cx->cte_names.empty());

  struct Case {
    Driver dialect;
    std::string text, keyword, last;
  };
  // The previous keyword is found by looking back past names, numbers and punctuation, and is
  // given in lower case. last() is the token right before the word being typed, spelled as in the
  // text: in ORDER BY x that word is x, so last() is BY.
  const std::vector<Case> cases = {
      {Driver::MySQL, "SELECT * FROM t WHERE COUNT(x) > 1 AND ", "and", "AND"},
      {Driver::MySQL, "SELECT a, ", "select", ","},
      {Driver::MySQL, "", "", ""},
      {Driver::MySQL, "SELECT a FROM t ORDER BY x", "by", "BY"},
      {Driver::SqlServer, "SELECT TOP 5 ", "top", "5"},
  };
  for (const Case& c : cases) {
    const auto got = context_at_end(c.dialect, c.text);
    ASSERT_TRUE(got) << c.text;
    EXPECT_EQ(got->previous_keyword, c.keyword) << c.text;
    const CompletionToken* last = got->last();
    std::string shown;
    // Punctuation has its character in ch, not in text. For empty text last() is null, which
    // leaves shown empty.
    if (last) shown = last->kind == TokenKind::Punct ? std::string(1, last->ch) : last->text;
    EXPECT_EQ(shown, c.last) << c.text;
  }
}

TEST(CompletionContext, TheStatementUnderTheCaret) {
  CompletionDialectScope scope(Driver::MySQL);
  const std::string text = "SELECT 1 FROM a;\nSELECT * FROM b WHERE ";
  const auto cx = completion_context(text, text.size());
  ASSERT_TRUE(cx);
  // The semicolon is at 15 and the newline at 16, and the statement starts after both. Tables come
  // from the caret's own statement: b from the end of the text, a from caret 9.
  EXPECT_EQ(cx->statement_start, 17u);
  EXPECT_EQ(tables_of(*cx), "b");
  const auto first = completion_context(text, 9);
  EXPECT_EQ(tables_of(*first), "a");
  // A caret past the end counts as the end.
  EXPECT_EQ(completion_context(text, 999)->word_start, text.size());
}

}  // namespace

// ---------------------------------------------------------------------------
// Snapshot lookups.

namespace {

// Table names are compared byte for byte, so Orders does not find orders. A table listed without
// columns gives an empty result, just as an unknown name does.
TEST(SchemaLookups, ColumnsAndKeys) {
  SchemaModel m;
  m.database = "shop";
  m.tables = {"orders", "customers"};
  m.columns["orders"] = {{"id", "int", "PRI"}, {"customer_id", "int", "MUL"}};
  EXPECT_EQ(schema_table_columns(m, "orders").size(), 2u);
  EXPECT_TRUE(schema_table_columns(m, "Orders").empty());
  EXPECT_TRUE(schema_table_columns(m, "customers").empty());
  EXPECT_TRUE(foreign_keys_of_table(m, "customers").empty());
  m.foreign_keys = {
      {"a", "orders", {"customer_id"}, "shop", "customers", {"id"}, "CASCADE", "NO ACTION"},
      {"b", "orders", {"x"}, "SHOP", "customers", {"id"}, "", ""},
      {"c", "orders", {"y"}, "", "customers", {"id"}, "", ""},
      {"d", "orders", {"z"}, "other", "customers", {"id"}, "", ""},
      {"e", "orders", {"w"}, "shop", "Customers", {"id"}, "", ""},
  };
  // This lookup goes by the table a key refers to and wants both schema and name exact. SHOP, the
  // empty schema, other and Customers each rule out one key, which leaves a.
  const auto refs = foreign_keys_of_table(m, "customers");
  ASSERT_EQ(refs.size(), 1u);
  EXPECT_EQ(refs[0]->name, "a");

  // The rule is looser here: SHOP and an empty schema count as the model's own database, and the
  // spelling of the table does not matter, so d alone is passed over.
  std::span<const SchemaForeignKey> rest(m.foreign_keys);
  Strings names;
  while (auto r = own_schema_foreign_keys(rest, m.database)) names.push_back(r->name);
  EXPECT_EQ(names, (Strings{"a", "b", "c", "e"}));
  // The loop has used up rest, so it has to be set to the full list again. The relation it then
  // yields no longer carries the referenced schema.
  rest = m.foreign_keys;
  EXPECT_EQ(own_schema_foreign_keys(rest, m.database),
            (DiagramRelation{
                "a", "orders", {"customer_id"}, "customers", {"id"}, "CASCADE", "NO ACTION"}));
}

// Words come out in lower case, with digits and underscores kept. The single letters x and y and
// the e of e-mail are dropped, but é, which takes two bytes in UTF-8, stays.
TEST(SplitNext, Words) {
  struct Case {
    std::string text;
    Strings words;
  };
  // The literals with ß are written in two pieces because a hex escape takes in all hex digits
  // that follow it: \x9f directly before an e would be read as \x9fe.
  const std::vector<Case> cases = {
      {"Top 10 customers by e-mail", {"top", "10", "customers", "by", "mail"}},
      {"order_items Stra\xc3\x9f"
       "e",
       {"order_items",
        "stra\xc3\x9f"
        "e"}},
      {"x \xc3\xa9 y", {"\xc3\xa9"}},
      {"", {}},
      {"-- ;; !!", {}},
  };
  for (const Case& c : cases) {
    // rest is a view into the case's text that shrinks with each word taken, so the text has to
    // outlive the loop.
    std::string_view rest = c.text;
    Strings got;
    while (auto w = split_next(rest)) got.push_back(*w);
    EXPECT_EQ(got, c.words) << c.text;
  }
}

}  // namespace
