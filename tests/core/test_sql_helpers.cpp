/*
 * Pins the exact text, order and values that the quarn::core helpers give when they label tables,
 * build SELECT and EXPLAIN statements, blank comments, compare column definitions, suggest joins
 * and read server versions. Many tests are tables of inputs and results run through one loop.
 * Helpers that hand out one item per call are drained by small local functions, which call them on
 * a shrinking view until nothing comes back. The two live tests at the end chain the pieces: they
 * read a server's version, parse it into a flavour and run the statements explain_sql picks for
 * it.
 */
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <mysql.h>

#include <algorithm>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/ddl/mod.h"
#include "core/join.h"
#include "core/text.h"
#include "core/url.h"
#include "support/test_support.h"

using namespace quarn::core;
using Strings = std::vector<std::string>;

namespace {

// The schema is left out for MySQL, for an empty schema, and for the dialect's default one, dbo or
// public, in any letter case. The "publi" row guards against a prefix compare: it is not "public",
// so the label stays "publi.x".
TEST(TableLabel, Cases) {
  struct Case {
    Driver d;
    const char* schema;
    const char* table;
    const char* label;
  };
  const Case cases[] = {
      {Driver::MySQL, "sales", "orders", "orders"},
      {Driver::SqlServer, "DBO", "orders", "orders"},
      {Driver::SqlServer, "sales", "orders", "sales.orders"},
      {Driver::Postgres, "Public", "orders", "orders"},
      {Driver::Postgres, "sales", "orders", "sales.orders"},
      {Driver::Postgres, "", "orders", "orders"},
      {Driver::SqlServer, "", "orders", "orders"},
      {Driver::Postgres, "publi", "x", "publi.x"},
  };
  for (const auto& c : cases) EXPECT_EQ(table_label(c.d, c.schema, c.table), c.label);
}

// SQL Server takes the cap as TOP ahead of the column list, the other two as a last LIMIT line.
// Columns, table and tail go in as given: "[t]" keeps its brackets even for MySQL, so quoting must
// be done before the call. An empty tail leaves no blank line behind.
TEST(SelectRowsSql, Dialects) {
  EXPECT_EQ(select_rows_sql(Driver::SqlServer, "*", "[t]", "", 100),
            "SELECT TOP (100) *\nFROM [t];");
  EXPECT_EQ(select_rows_sql(Driver::MySQL, "*", "[t]", "", 100), "SELECT *\nFROM [t]\nLIMIT 100;");
  EXPECT_EQ(
      select_rows_sql(Driver::Postgres, "\"a\", COUNT(*) AS \"n\"", "\"t\"",
                      "GROUP BY \"a\"\nORDER BY 2 DESC", 1000),
      "SELECT \"a\", COUNT(*) AS \"n\"\nFROM \"t\"\nGROUP BY \"a\"\nORDER BY 2 DESC\nLIMIT 1000;");
  // A cap of zero is written out as TOP (0) and does not mean "no cap".
  EXPECT_EQ(select_rows_sql(Driver::SqlServer, "*", "[t]", "WHERE x = 1", 0),
            "SELECT TOP (0) *\nFROM [t]\nWHERE x = 1;");
}

TEST(ExplainSql, PicksTheMysqlFormByFlavourAndVersion) {
  const std::string q = "SELECT 1";
  // The order is part of the result: the tree form comes first, the plain table form second.
  const Strings tree_and_table = {"EXPLAIN FORMAT=TREE SELECT 1", "EXPLAIN SELECT 1"};
  const Strings plain = {"EXPLAIN SELECT 1"};
  EXPECT_EQ(explain_sql(Driver::MySQL, parse_server_flavor("8.0.36"), q), tree_and_table);
  // 8.0.16 is the first version that gets the tree form, so this row and the 8.0.15 one hold the
  // two sides of the boundary.
  EXPECT_EQ(explain_sql(Driver::MySQL, parse_server_flavor("8.0.16"), q), tree_and_table);
  EXPECT_EQ(explain_sql(Driver::MySQL, parse_server_flavor("9.1.0"), q), tree_and_table);
  EXPECT_EQ(explain_sql(Driver::MySQL, parse_server_flavor("8.0.15"), q), plain);
  EXPECT_EQ(explain_sql(Driver::MySQL, parse_server_flavor("5.7.44-log"), q), plain);
  // MariaDB has no tree form whatever its version number.
  EXPECT_EQ(explain_sql(Driver::MySQL, parse_server_flavor("10.11.6-MariaDB-0+deb12u1"), q), plain);
  // MariaDB may put "5.5.5-" in front of its real version. The kind has to come from the MariaDB
  // mark, and that kind alone rules out the tree form.
  EXPECT_EQ(explain_sql(Driver::MySQL, parse_server_flavor("5.5.5-11.4.2-MariaDB"), q), plain);
}

TEST(ExplainSql, OtherDialects) {
  // A default-constructed flavour is enough here, since neither expectation depends on a parsed
  // version.
  const ServerFlavor any;
  // SHOWPLAN_TEXT is a session setting, so the three statements must run in this order on one
  // connection. While it is ON the server returns the plan instead of running the query; without
  // the closing OFF, later queries on that connection would return plans too.
  EXPECT_EQ(explain_sql(Driver::SqlServer, any, "SELECT 1"),
            (Strings{"SET SHOWPLAN_TEXT ON", "SELECT 1", "SET SHOWPLAN_TEXT OFF"}));
  EXPECT_EQ(explain_sql(Driver::Postgres, any, "SELECT 1"), Strings{"EXPLAIN SELECT 1"});
}

// Text inside comments and quotes turns into spaces while newlines and closing marks stay, so an
// offset found in the result is valid in the input. In 'it\'s :x' :y the escaped quote does not
// end the string, and :y starts at byte 11 before and after. Of a comment opener just the first
// character survives. An unclosed comment or quote is blanked to the end of the text.
TEST(RemoveComments, BlanksCommentsAndQuotedTextKeepingPositions) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"a -- :x\nb", "a -    \nb"},
      {"a /* :x */ b", "a /     */ b"},
      {"'a:b' \"c\" `d`", "'   ' \" \" ` `"},
      {"'it\\'s :x' :y", "'        ' :y"},
      {"`a\\` :y", "`  ` :y"},  // no backslash escapes in backticks
      {"'caf\u00e9 :x'", "'   \u00e9   '"},
      {"/* open", "/      "},
      {"'open", "'    "},
  };
  for (const auto& c : cases) {
    const std::string out = remove_comments(c.in);
    EXPECT_EQ(out, c.out) << c.in;
    // Sizes are compared in bytes: the two-byte é inside quotes is left as it is, because one
    // space in its place would shift what follows.
    EXPECT_EQ(out.size(), std::string_view(c.in).size());
  }
  // Not valid UTF-8: unchanged.
  const std::string bad = "'\xff :x'";
  // The byte 0xff cannot occur in UTF-8. Such input comes back whole, so the quoted :x is still
  // there and a caller cannot count on it being blanked.
  EXPECT_EQ(remove_comments(bad), bad);
}

// Names come back in order of first use, without repeats, and case matters: Id and id are two
// parameters. Colons in quotes or comments, the :: cast and names that start with a digit do not
// count. A colon straight after a name starts the next one, so "a=:a:b" gives a and b.
TEST(SavedQueryParameters, Cases) {
  struct Case {
    const char* sql;
    Strings names;
  };
  const Case cases[] = {
      {"SELECT * FROM t WHERE a = :a AND b = :b AND c = :a", {"a", "b"}},
      {"SELECT ':x'", {}},
      {"SELECT \":x\"", {}},
      {"SELECT 1 -- :x\n, :y", {"y"}},
      {"SELECT /* :x */ :_y1", {"_y1"}},
      {"SELECT x::int", {}},
      {"SELECT :1", {}},
      {"SELECT :Id, :id", {"Id", "id"}},
      {"WHERE a=:a:b", {"a", "b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(saved_query_parameters(c.sql), c.names) << c.sql;
}

// A new key gets a fresh id, an empty ref_schema and RESTRICT for both actions. An empty name is
// accepted as it is.
TEST(NewForeignKey, FreshIdsAndRestrict) {
  const ForeignKeyDef a = new_foreign_key("fk_a", {"customer_id"}, "customers", {"id"});
  const ForeignKeyDef b = new_foreign_key("", {"x", "y"}, "t", {"a", "b"});
  // Holds only while nothing else draws an object id between the two calls above, so keep them
  // next to each other.
  EXPECT_EQ(b.id, a.id + 1);
  EXPECT_EQ(a.name, "fk_a");
  EXPECT_EQ(a.columns, Strings{"customer_id"});
  EXPECT_EQ(a.ref_table, "customers");
  EXPECT_EQ(a.ref_columns, Strings{"id"});
  EXPECT_EQ(a.ref_schema, "");
  EXPECT_EQ(a.on_delete, "RESTRICT");
  EXPECT_EQ(a.on_update, "RESTRICT");
  EXPECT_FALSE(a.loaded_name);
  EXPECT_GT(next_object_id(), b.id);
}

// Baseline of the ColumnDefEq tests. Fields not set here keep the ColumnDef defaults, and the
// tests lean on these: the column starts nullable, with no default, not generated and not
// auto-increment.
ColumnDef varchar_column() {
  ColumnDef c;
  c.id = 1;
  c.name = "title";
  c.type.name = "VARCHAR";
  c.type.length = 255;
  return c;
}

// A missing default and an explicit NULL default mean the same on a plain nullable column. The
// test then shows that the two differ as soon as the column is NOT NULL, auto-increment or
// generated.
TEST(ColumnDefEq, DefaultsAndNames) {
  const ColumnDef base = varchar_column();
  ColumnDef with_null = base;
  with_null.default_ = ColumnDefault::null();
  EXPECT_TRUE(column_def_eq(base, with_null));

  // The id, name and loaded_name play no part in the comparison, so a rename alone leaves the
  // definitions equal.
  ColumnDef renamed = base;
  renamed.name = "headline";
  renamed.id = 99;
  renamed.loaded_name = "title";
  EXPECT_TRUE(column_def_eq(base, renamed));

  ColumnDef not_null = base;
  not_null.nullable = false;
  // Both sides are NOT NULL here, so the explicit NULL default is the sole difference and must be
  // what makes them unequal. The auto-increment and generated pairs below are built the same way.
  ColumnDef not_null_with_null = not_null;
  not_null_with_null.default_ = ColumnDefault::null();
  EXPECT_FALSE(column_def_eq(not_null, not_null_with_null));

  ColumnDef ai = base;
  ai.auto_increment = true;
  ColumnDef ai_null = ai;
  ai_null.default_ = ColumnDefault::null();
  EXPECT_FALSE(column_def_eq(ai, ai_null));

  ColumnDef gen = base;
  gen.generated = GeneratedColumn{"UPPER(x)", false};
  ColumnDef gen_null = gen;
  gen_null.default_ = ColumnDefault::null();
  EXPECT_FALSE(column_def_eq(gen, gen_null));
}

// Applies one change at a time to a fresh copy of the baseline, so that a field dropped from
// column_def_eq shows up as its own failure.
TEST(ColumnDefEq, EachFieldCounts) {
  const ColumnDef base = varchar_column();
  using Change = void (*)(ColumnDef&);
  // Lambdas without captures convert to plain function pointers, which lets them share one array.
  // Unset and set values must differ as well: length 255 against none, and scale 0 against none. A
  // field newly added to the comparison needs an entry here.
  const Change changes[] = {
      [](ColumnDef& c) { c.type.unsigned_ = true; },
      [](ColumnDef& c) { c.type.zerofill = true; },
      [](ColumnDef& c) { c.type.name = "varchar"; },  // type names exactly
      [](ColumnDef& c) { c.type.length = 256; },
      [](ColumnDef& c) { c.type.length.reset(); },
      [](ColumnDef& c) { c.type.scale = 0; },
      [](ColumnDef& c) { c.type.values = {"a"}; },
      [](ColumnDef& c) { c.nullable = false; },
      [](ColumnDef& c) { c.default_ = ColumnDefault::literal("x"); },
      [](ColumnDef& c) { c.default_ = ColumnDefault::current_timestamp(); },
      [](ColumnDef& c) { c.auto_increment = true; },
      [](ColumnDef& c) { c.on_update_current_timestamp = true; },
      [](ColumnDef& c) { c.charset = "latin1"; },
      [](ColumnDef& c) { c.collation = "latin1_bin"; },
      [](ColumnDef& c) { c.comment = "Note"; },
      [](ColumnDef& c) {
        c.generated = GeneratedColumn{"1", false};
      },
      [](ColumnDef& c) { c.invisible = true; },
  };
  for (size_t i = 0; i < std::size(changes); ++i) {
    ColumnDef changed = base;
    changes[i](changed);
    // Both argument orders are tried, because a check made just when the left side has a value
    // would pass one way and fail the other. The number printed is the zero-based position in
    // changes.
    EXPECT_FALSE(column_def_eq(base, changed)) << "change " << i;
    EXPECT_FALSE(column_def_eq(changed, base)) << "change " << i;
  }
}

// Charset and collation compare without regard to case, while comments, default texts and
// generated expressions compare exactly.
TEST(ColumnDefEq, CaseRulesOfTexts) {
  ColumnDef a = varchar_column();
  a.charset = "UTF8MB4";
  a.collation = "UTF8MB4_BIN";
  a.comment = "Name";
  a.default_ = ColumnDefault::literal("Abc");
  ColumnDef b = a;
  b.charset = "utf8mb4";
  b.collation = "utf8mb4_bin";
  EXPECT_TRUE(column_def_eq(a, b));
  b.comment = "name";
  EXPECT_FALSE(column_def_eq(a, b));  // comments exactly
  // Starting again from a clears the changed comment; otherwise that difference would hide whether
  // the default is compared at all.
  b = a;
  b.default_ = ColumnDefault::literal("abc");
  EXPECT_FALSE(column_def_eq(a, b));
  b.default_ = ColumnDefault::expression("Abc");
  EXPECT_FALSE(column_def_eq(a, b));  // a literal is not an expression
  a.generated = GeneratedColumn{"a + 1", true};
  // This copy must follow the assignment to a.generated: the next line reaches through
  // b.generated, which has to hold a value by then.
  b = a;
  b.generated->stored = false;
  EXPECT_FALSE(column_def_eq(a, b));
  // Expressions are compared as text, so "a + 1" and "a+1" differ though they compute the same
  // value.
  b.generated = GeneratedColumn{"a+1", true};
  EXPECT_FALSE(column_def_eq(a, b));
  b.generated = GeneratedColumn{"a + 1", true};
  EXPECT_TRUE(column_def_eq(a, b));
}

// The type is local to this file, so the helpers that accept it must be templates that need no
// more than these member names. The key holds the index marks MySQL reports, such as PRI, UNI and
// MUL, or is empty.
struct Col {
  std::string name;
  std::string key;
};
struct Card {
  std::vector<Col> columns;
};

// Gives the position of the first column whose whole name matches. "name" finds "Name" at 1 and
// never gets to "NAME" at 2, and "nam" finds nothing.
TEST(FindColumnIndex, FirstMatchIgnoringAsciiCase) {
  const Card card{{{"id", ""}, {"Name", ""}, {"NAME", ""}}};
  EXPECT_EQ(find_column_index(card, "name"), 1u);
  EXPECT_EQ(find_column_index(card, "ID"), 0u);
  EXPECT_EQ(find_column_index(card, "nam"), std::nullopt);
  EXPECT_EQ(find_column_index(Card{}, "id"), std::nullopt);
}

// No case folding is done, so the word must already be in the list's case. Arrays of string_view
// and vectors of string both work, and an empty range contains nothing.
TEST(KeywordIterContains, Exact) {
  const std::string_view words[] = {"SELECT", "WITH"};
  EXPECT_TRUE(keyword_iter_contains(words, "WITH"));
  EXPECT_FALSE(keyword_iter_contains(words, "with"));
  EXPECT_FALSE(keyword_iter_contains(Strings{}, "WITH"));
}

// Builds a suggestion whose base table is always "orders". In each pair the first name is a column
// of orders and the second a column of the other table; swapping them would turn the expected
// texts around.
JoinSuggestion suggestion(std::string other, std::vector<std::pair<std::string, std::string>> pairs,
                          SuggestionSource source) {
  return JoinSuggestion{"orders", std::move(other), std::move(pairs), "", source};
}

// Table names must match exactly while column names ignore case. An empty last argument accepts
// any partner column, so customer_id with "" matches the pair customer_id and id.
TEST(TableHasFkPair, Cases) {
  const std::vector<JoinSuggestion> list = {
      suggestion("customers", {{"customer_id", "id"}}, SuggestionSource::OwnForeignKey),
      suggestion("items", {{"id", "order_id"}, {"x", "y"}}, SuggestionSource::OtherForeignKey),
  };
  EXPECT_TRUE(table_has_fk_pair(list, "customers", "CUSTOMER_ID", "ID"));
  EXPECT_TRUE(table_has_fk_pair(list, "customers", "customer_id", ""));
  EXPECT_FALSE(table_has_fk_pair(list, "customers", "customer_id", "code"));
  EXPECT_FALSE(table_has_fk_pair(list, "Customers", "customer_id", "id"));  // table exactly
  // The match is the second pair of the items entry, so the search has to look past the first
  // pair.
  EXPECT_TRUE(table_has_fk_pair(list, "items", "X", "y"));
  // customer_id occurs in the list, but under customers. A pair counts just for the table of its
  // own suggestion.
  EXPECT_FALSE(table_has_fk_pair(list, "items", "customer_id", ""));
  EXPECT_FALSE(table_has_fk_pair({}, "items", "x", ""));
}

// The arrow points from the table that holds the key to the one it refers to. A key of orders
// lists its own columns, and a key of the other table shows as items.order_id pointing at orders.
// A name match lists the first column of each pair, so id2 and c do not appear.
TEST(JoinSuggestionText, ByKind) {
  EXPECT_EQ(join_suggestion_text(suggestion("customers", {{"customer_id", "id"}, {"a", "b"}},
                                            SuggestionSource::OwnForeignKey)),
            "FK customer_id, a \u2192 customers");
  EXPECT_EQ(join_suggestion_text(
                suggestion("items", {{"id", "order_id"}}, SuggestionSource::OtherForeignKey)),
            "FK items.order_id \u2192 orders");
  EXPECT_EQ(join_suggestion_text(
                suggestion("x", {{"id", "id2"}, {"code", "c"}}, SuggestionSource::NameMatch)),
            "name match id, code");
}

// Collects the pairs next_matching_column finds. Each call moves rest past the columns it has
// dealt with; if it did not, the loop would never end.
std::vector<std::pair<std::string, std::string>> all_matching(const std::vector<Col>& a,
                                                              const std::vector<Col>& b) {
  std::vector<std::pair<std::string, std::string>> out;
  std::span<const Col> rest(a);
  while (auto p = next_matching_column(rest, std::span<const Col>(b))) {
    out.emplace_back(p->first, p->second);
  }
  // Columns without a partner must be skipped, not end the search. A span with something left here
  // means the search stopped early.
  EXPECT_TRUE(rest.empty());
  return out;
}

// Names match ignoring case, and each side keeps its own spelling. A name with a stem, such as
// customer_id, needs no index; status needs a key mark on both sides; a bare id is refused even
// when both are PRI.
TEST(NextMatchingColumn, Cases) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(all_matching({{"id", "PRI"}}, {{"ID", "PRI"}}), Pairs{});
  EXPECT_EQ(all_matching({{"customer_id", ""}}, {{"Customer_ID", ""}}),
            (Pairs{{"customer_id", "Customer_ID"}}));
  EXPECT_EQ(all_matching({{"status", ""}}, {{"status", "MUL"}}), Pairs{});
  EXPECT_EQ(all_matching({{"status", "MUL"}}, {{"status", "UNI"}}), (Pairs{{"status", "status"}}));
  EXPECT_EQ(all_matching({{"uid", ""}}, {{"uid", ""}}), Pairs{});
  // Only the first partner of a name counts.
  EXPECT_EQ(all_matching({{"status", "MUL"}}, {{"STATUS", ""}, {"status", "MUL"}}), Pairs{});
  // Here id has no partner and code passes by its PRI and UNI marks. Without keys, grid passes and
  // x_id fails, in line with fk_column_stem, which gives "gr" for the first and nothing for the
  // second.
  EXPECT_EQ(all_matching({{"id", ""}, {"code", "PRI"}, {"grid", ""}, {"x_id", ""}},
                         {{"grid", ""}, {"code", "UNI"}, {"x_id", ""}}),
            (Pairs{{"code", "code"}, {"grid", "grid"}}));
}

// Takes off a final "id" in any case and the underscores before it, and lowercases the rest. The
// stem needs two characters or more: "grid" leaves "gr", but "uid" and "x_id" leave one letter and
// give nothing.
TEST(FkColumnStem, Cases) {
  EXPECT_EQ(fk_column_stem("customer_id"), "customer");
  EXPECT_EQ(fk_column_stem("CustomerId"), "customer");
  EXPECT_EQ(fk_column_stem("order__id"), "order");
  EXPECT_EQ(fk_column_stem("grid"), "gr");
  EXPECT_EQ(fk_column_stem("uid"), std::nullopt);
  EXPECT_EQ(fk_column_stem("x_id"), std::nullopt);
  EXPECT_EQ(fk_column_stem("id"), std::nullopt);
  EXPECT_EQ(fk_column_stem("name"), std::nullopt);
}

// Drains extend_matching_candidates in the same way, keeping list order. The first string of a
// pair is the candidate as listed, the second its name without the schema.
std::vector<std::pair<std::string, std::string>> all_candidates(const Strings& list, bool prefixed,
                                                                std::string_view q,
                                                                std::string_view schema) {
  std::vector<std::pair<std::string, std::string>> out;
  std::span<const std::string> rest(list);
  while (auto p = extend_matching_candidates(rest, prefixed, q, schema)) {
    out.emplace_back(p->first, p->second);
  }
  return out;
}

TEST(ExtendMatchingCandidates, Cases) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  const Strings prefixed = {"dbo.Orders", "sales.Items", ".x", "x.", "plain"};
  // The typed "DBO" matches the prefix ignoring case. As "other" is the current schema, candidates
  // without a usable prefix stay out.
  EXPECT_EQ(all_candidates(prefixed, true, "DBO", "other"), (Pairs{{"dbo.Orders", "Orders"}}));
  // In the current schema, candidates without a usable prefix show as they are.
  EXPECT_EQ(all_candidates(prefixed, true, "dbo", "DBO"),
            (Pairs{{"dbo.Orders", "Orders"}, {".x", ".x"}, {"x.", "x."}, {"plain", "plain"}}));
  // Without prefixes nothing in a candidate tells its schema, so the list is taken whole or not at
  // all, depending on whether q names the current schema ignoring case.
  EXPECT_EQ(all_candidates({"a", "b"}, false, "main", "MAIN"), (Pairs{{"a", "a"}, {"b", "b"}}));
  EXPECT_EQ(all_candidates({"a", "b"}, false, "main", "other"), Pairs{});
}

// "orders" is mentioned outright and "Customers" through the word "customer", so both go ahead of
// items and are then ordered by name.
TEST(CompareContextTables, MentionedFirstThenByName) {
  const Strings words = {"count", "orders", "per", "customer"};
  Strings tables = {"items", "orders", "Customers"};
  // The comparison calls names that differ just in case equal, so a stable sort is what keeps such
  // names in their input order.
  std::stable_sort(tables.begin(), tables.end(), [&](const std::string& a, const std::string& b) {
    return compare_context_tables(words, a, b);
  });
  EXPECT_EQ(tables, (Strings{"Customers", "orders", "items"}));
  // A prefix of four bytes or more mentions; a shorter one does not.
  EXPECT_TRUE(compare_context_tables(Strings{"cust"}, "customers_archive", "alpha"));
  // Three bytes are too few to mention a table, so the names decide, and "alpha" comes before
  // "customers".
  EXPECT_FALSE(compare_context_tables(Strings{"cus"}, "customers", "alpha"));
  // The prefix test runs one way: the word has to begin the table name. A word longer than the
  // name mentions nothing.
  EXPECT_FALSE(compare_context_tables(Strings{"customers_x"}, "customers", "alpha"));
  // Equal keys: neither comes first.
  EXPECT_FALSE(compare_context_tables(words, "Items", "items"));
  EXPECT_FALSE(compare_context_tables(words, "items", "Items"));
  // A name that begins a longer one comes first.
  EXPECT_TRUE(compare_context_tables({}, "item", "items"));
}

// Collects the numbers from either splitter. The view is passed by value, so the calls use up a
// local copy and the caller's text stays as it was.
Strings version_parts(std::string_view text, char sep, bool trim) {
  Strings out;
  while (auto v = trim ? split_next_part(text, sep) : split_version_part(text, sep)) {
    out.push_back(std::to_string(*v));
  }
  return out;
}

// A part that is not a whole unsigned 32-bit number is skipped and the search goes on: 4294967296
// is one too large, so "4294967296.1" gives just 1. A leading plus is accepted, a minus or a space
// is not. In "..+.1. 2" the empty parts, the lone plus and " 2" all drop out, leaving 1.
TEST(SplitVersionPart, Cases) {
  struct Case {
    const char* text;
    Strings parts;
  };
  const Case cases[] = {
      {"8.0.36", {"8", "0", "36"}},
      {"10.11.6-MariaDB", {"10", "11"}},
      {"5.7", {"5", "7"}},
      {"+8.0", {"8", "0"}},
      {"-1.2", {"2"}},
      {"4294967296.1", {"1"}},
      {"4294967295", {"4294967295"}},
      {"..+.1. 2", {"1"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(version_parts(c.text, '.', false), c.parts) << c.text;
}

// Blanks around a part are removed before it is read, so "10, 2" gives 10 and 2. Without trimming,
// " 2" is no number and is passed over.
TEST(SplitNextPart, TrimsEachPart) {
  EXPECT_EQ(version_parts("10, 2", ',', true), (Strings{"10", "2"}));
  EXPECT_EQ(version_parts(" 7 ,x, +3 ,", ',', true), (Strings{"7", "3"}));
  EXPECT_EQ(version_parts("10, 2", ',', false), (Strings{"10"}));
}

// Text that names no product counts as MySQL. With no number to read, the MySQL and MariaDB kinds
// fall back to 8.0.0, the other two to zeros. For SQL Server the build in parentheses wins over
// the product year, so 2019 (15.0.2000.5) gives 15.0.2000.
TEST(ParseServerFlavor, Cases) {
  struct Case {
    const char* text;
    ServerFlavor flavor;
  };
  const Case cases[] = {
      {"8.0.36", {FlavorKind::MySql, 8, 0, 36}},
      {"8.0", {FlavorKind::MySql, 8, 0, 0}},
      {"", {FlavorKind::MySql, 8, 0, 0}},
      {"5.7.44-log", {FlavorKind::MySql, 5, 7, 44}},
      {"10.11.6-MariaDB-0+deb12u1", {FlavorKind::MariaDb, 10, 11, 6}},
      {"5.5.5-10.6.12-MariaDB-log", {FlavorKind::MariaDb, 10, 6, 12}},
      {"11.4.2-MariaDB", {FlavorKind::MariaDb, 11, 4, 2}},
      {"mariadb", {FlavorKind::MariaDb, 8, 0, 0}},
      {"SQL Server 2019 (15.0.2000.5)", {FlavorKind::SqlServer, 15, 0, 2000}},
      {"sql server", {FlavorKind::SqlServer, 0, 0, 0}},
      {"Azure SQL 12.0.2000.8", {FlavorKind::SqlServer, 12, 0, 2000}},
      {"Azure SQL", {FlavorKind::SqlServer, 0, 0, 0}},
      {"PostgreSQL 16.2", {FlavorKind::Postgres, 16, 2, 0}},
      {"PostgreSQL 16.2 (Debian 16.2-1.pgdg120+2)", {FlavorKind::Postgres, 16, 0, 0}},
      {"postgresql\t15.4", {FlavorKind::Postgres, 0, 0, 0}},  // a tab does not separate
  };
  for (const auto& c : cases) EXPECT_EQ(parse_server_flavor(c.text), c.flavor) << c.text;
}

// The chosen plan statements run on the real servers, and MariaDB refuses the
// tree form that MySQL 8 would get.
TEST(ExplainSqlLive, MariaDbRunsWhatItIsGiven) {
  QUARN_REQUIRE_SERVER_URL(url, "QUARN_TEST_MYSQL_URL");
  auto parsed = parse_connection_url(url);
  ASSERT_TRUE(parsed) << parsed.error();
  const ConnectionConfig& cfg = parsed->config;
  // A failing ASSERT returns from the test at once, so the handle needs an owner that closes it on
  // that path too.
  std::unique_ptr<MYSQL, decltype(&mysql_close)> db(mysql_init(nullptr), &mysql_close);
  // On failure the call returns null but leaves the handle open, which is why the reason can still
  // be read from db.
  ASSERT_NE(
      mysql_real_connect(db.get(), cfg.host.c_str(), cfg.user.c_str(), parsed->password.c_str(),
                         cfg.database.c_str(), cfg.port, nullptr, 0),
      nullptr)
      << mysql_error(db.get());
  ASSERT_EQ(mysql_query(db.get(), "SELECT VERSION()"), 0) << mysql_error(db.get());
  MYSQL_RES* res = mysql_store_result(db.get());
  ASSERT_NE(res, nullptr);
  // The row's memory belongs to the result, so the text is copied into a string before the result
  // is freed.
  const std::string version = mysql_fetch_row(res)[0];
  mysql_free_result(res);
  const ServerFlavor flavor = parse_server_flavor(version);
  // The URL has to lead to a MariaDB server; a MySQL one fails here.
  EXPECT_EQ(flavor.kind, FlavorKind::MariaDb) << version;

  const auto statements = explain_sql(Driver::MySQL, flavor, "SELECT 1 + 1");
  ASSERT_EQ(statements.size(), 1u);
  for (const std::string& s : statements) {
    ASSERT_EQ(mysql_query(db.get(), s.c_str()), 0) << s << ": " << mysql_error(db.get());
    // The result must be fetched before the next query goes out on this connection, or the client
    // reports commands out of sync.
    MYSQL_RES* r = mysql_store_result(db.get());
    ASSERT_NE(r, nullptr) << s;
    EXPECT_GE(mysql_num_rows(r), 1u);
    mysql_free_result(r);
  }
  // The refusal shows that the flavour matters: a MariaDB server given the tree form returns an
  // error instead of a plan.
  EXPECT_NE(mysql_query(db.get(), "EXPLAIN FORMAT=TREE SELECT 1 + 1"), 0);
}

TEST(ExplainSqlLive, PostgresRunsWhatItIsGiven) {
  QUARN_REQUIRE_SERVER_URL(url, "QUARN_TEST_PG_URL");
  auto parsed = parse_connection_url(url);
  ASSERT_TRUE(parsed) << parsed.error();
  const ConnectionConfig& cfg = parsed->config;
  // The values array below keeps bare pointers, so the port text needs a named string that lives
  // until the connection is made.
  const std::string port = std::to_string(cfg.port);
  // libpq reads the two arrays in parallel and stops at the null key, so their entries must stay
  // in the same order.
  const char* keys[] = {"host", "port", "user", "password", "dbname", nullptr};
  const char* values[] = {cfg.host.c_str(),         port.c_str(),         cfg.user.c_str(),
                          parsed->password.c_str(), cfg.database.c_str(), nullptr};
  // A failed attempt still returns an object that holds the error and must go to PQfinish. Success
  // therefore shows in PQstatus, not in the pointer.
  std::unique_ptr<PGconn, decltype(&PQfinish)> conn(PQconnectdbParams(keys, values, 0), &PQfinish);
  ASSERT_EQ(PQstatus(conn.get()), CONNECTION_OK) << PQerrorMessage(conn.get());
  // The server_version setting does not name the product, and parse_server_flavor takes a bare
  // number for MySQL. The prefix is what makes the kind come out as Postgres.
  const ServerFlavor flavor = parse_server_flavor(std::string("PostgreSQL ") +
                                                  PQparameterStatus(conn.get(), "server_version"));
  EXPECT_EQ(flavor.kind, FlavorKind::Postgres);
  EXPECT_GE(flavor.major, 10u);
  for (const std::string& s : explain_sql(Driver::Postgres, flavor, "SELECT 1 + 1")) {
    std::unique_ptr<PGresult, decltype(&PQclear)> r(PQexec(conn.get(), s.c_str()), &PQclear);
    // EXPLAIN returns its plan as rows, so the status to expect is TUPLES_OK and not COMMAND_OK.
    ASSERT_EQ(PQresultStatus(r.get()), PGRES_TUPLES_OK) << s << ": " << PQerrorMessage(conn.get());
    EXPECT_GE(PQntuples(r.get()), 1);
  }
}

}  // namespace
