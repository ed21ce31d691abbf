/*
 * Pins the results of the join helpers as exact values, from picking join columns to the finished
 * SQL text and its notes. The first tests feed hand-made columns and suggestions to the matching
 * functions. The SQL tests edit one small plan and compare whole statements per dialect. The later
 * tests build a schema in memory, derive suggestions and aliases from it, and load it into the
 * builder model, whose plan ends in the same SQL. Table positions are shared by all of this: 0 is
 * the base table and n is joins[n - 1].
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/join.h"

using namespace quarn::core;

namespace {

// Smallest column type that next_matching_column accepts. That function is handed spans of this
// local type, so it is generic over the column type and finds the name and the key by these member
// names.
struct Col {
  std::string name;
  std::string key;
};

// Fixes the asking table to "orders" and leaves the constraint name empty. In each pair the first
// column belongs to orders and the second to the other table.
JoinSuggestion suggestion(std::string other, std::vector<std::pair<std::string, std::string>> pairs,
                          SuggestionSource source) {
  return JoinSuggestion{"orders", std::move(other), std::move(pairs), "", source};
}

TEST(TableHasFkPair, Cases) {
  const std::vector<JoinSuggestion> list = {
      suggestion("customers", {{"customer_id", "id"}}, SuggestionSource::OwnForeignKey),
      suggestion("items", {{"id", "order_id"}, {"x", "y"}}, SuggestionSource::OtherForeignKey),
  };
  EXPECT_TRUE(table_has_fk_pair(list, "customers", "CUSTOMER_ID", "ID"));
  // An empty partner column matches any partner, so customer_id alone is enough here, while the
  // next check names a wrong partner and fails.
  EXPECT_TRUE(table_has_fk_pair(list, "customers", "customer_id", ""));
  EXPECT_FALSE(table_has_fk_pair(list, "customers", "customer_id", "code"));
  EXPECT_FALSE(table_has_fk_pair(list, "Customers", "customer_id", "id"));  // table exactly
  // The second pair of a suggestion is searched as well, and column names compare without regard
  // to case.
  EXPECT_TRUE(table_has_fk_pair(list, "items", "X", "y"));
  // Table and column must meet in the same suggestion: customer_id exists in the list, but under
  // customers and not under items.
  EXPECT_FALSE(table_has_fk_pair(list, "items", "customer_id", ""));
  EXPECT_FALSE(table_has_fk_pair({}, "items", "x", ""));
}

TEST(FindJoinColumnMatch, ByKind) {
  // For a key of the table itself the text lists its own columns and points at the other table.
  // Both pairs add a column, but the partner columns id and b are not shown.
  EXPECT_EQ(find_join_column_match(suggestion("customers", {{"customer_id", "id"}, {"a", "b"}},
                                              SuggestionSource::OwnForeignKey)),
            "FK customer_id, a \u2192 customers");
  // Here the key belongs to the other table, so the text turns round: items.order_id is the
  // referencing column and orders the target.
  EXPECT_EQ(find_join_column_match(
                suggestion("items", {{"id", "order_id"}}, SuggestionSource::OtherForeignKey)),
            "FK items.order_id \u2192 orders");
  EXPECT_EQ(find_join_column_match(
                suggestion("x", {{"id", "id2"}, {"code", "c"}}, SuggestionSource::NameMatch)),
            "name match id, code");
}

// Collects what repeated calls of next_matching_column yield, in the order of the columns in a.
std::vector<std::pair<std::string, std::string>> all_matching(const std::vector<Col>& a,
                                                              const std::vector<Col>& b) {
  std::vector<std::pair<std::string, std::string>> out;
  std::span<const Col> rest(a);
  // Each call takes rest by reference and moves it past the columns it has looked at. Without that
  // progress the loop would find the same pair again and not end.
  while (auto p = next_matching_column(rest, std::span<const Col>(b))) {
    out.emplace_back(p->first, p->second);
  }
  // Columns without a partner must be consumed too, so nothing is left once the search gives up.
  // EXPECT is needed here because the ASSERT macros return without a value, which does not compile
  // in a function that returns a vector.
  EXPECT_TRUE(rest.empty());
  return out;
}

TEST(NextMatchingColumn, Cases) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // A plain id is no match even with a primary key on both sides. Nearly every table has one, and
  // pairing them would join unrelated rows.
  EXPECT_EQ(all_matching({{"id", "PRI"}}, {{"ID", "PRI"}}), Pairs{});
  // A name that ends in id with a long enough stem matches without any key, and each side keeps
  // its own spelling in the result.
  EXPECT_EQ(all_matching({{"customer_id", ""}}, {{"Customer_ID", ""}}),
            (Pairs{{"customer_id", "Customer_ID"}}));
  // Other names need a key on both sides. One MUL against an empty key is not enough, while MUL
  // against UNI in the next check is.
  EXPECT_EQ(all_matching({{"status", ""}}, {{"status", "MUL"}}), Pairs{});
  EXPECT_EQ(all_matching({{"status", "MUL"}}, {{"status", "UNI"}}), (Pairs{{"status", "status"}}));
  // Taking id off uid leaves one letter, which is too short to count as a reference, so without
  // keys there is no match.
  EXPECT_EQ(all_matching({{"uid", ""}}, {{"uid", ""}}), Pairs{});
  // Only the first partner of a name counts.
  EXPECT_EQ(all_matching({{"status", "MUL"}}, {{"STATUS", ""}, {"status", "MUL"}}), Pairs{});
  // Four columns, two results: id is excluded, code has a key on both sides, grid passes with the
  // stem "gr", and x_id fails because its stem is the single letter x.
  EXPECT_EQ(all_matching({{"id", ""}, {"code", "PRI"}, {"grid", ""}, {"x_id", ""}},
                         {{"grid", ""}, {"code", "UNI"}, {"x_id", ""}}),
            (Pairs{{"code", "code"}, {"grid", "grid"}}));
}

// The stem is the lower-cased name without its final id and the underscores before it, and it
// needs at least two characters. So order__id gives "order" and grid gives "gr", while uid, x_id
// and id leave one character or none and give nullopt.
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

}  // namespace

// ---------------------------------------------------------------------------
// Join SQL.

namespace {

using quarn::core::Driver;
using quarn::core::complete::SchemaColumn;
using quarn::core::complete::SchemaForeignKey;
using quarn::core::complete::SchemaModel;
using Strings = std::vector<std::string>;

// Base plan that the SQL tests edit. The condition reads as column of the earlier table, column of
// the joined table, position of the earlier table, so {"customer_id", "id", 0} becomes c.id =
// o.customer_id.
JoinSpec orders_left_customers() {
  JoinSpec s;
  s.limit = 100;
  s.base_table = "orders";
  s.base_alias = "o";
  s.joins.push_back(JoinTable{"customers", "c", {{"customer_id", "id", 0}}, JoinKind::Left});
  return s;
}

// The row limit is the one difference between the dialects here: SQL Server puts TOP (100) after
// SELECT, the other two end with LIMIT 100. Comparing whole JoinQuery values also checks that no
// notes appear.
TEST(BuildJoinQuery, TheExampleInEachDialect) {
  const JoinSpec s = orders_left_customers();
  const std::string lim =
      "SELECT o.*, c.*\nFROM orders o\nLEFT JOIN customers c ON c.id = o.customer_id\nLIMIT 100;";
  EXPECT_EQ(build_join_query(s, Driver::MySQL), (JoinQuery{lim, {}}));
  EXPECT_EQ(build_join_query(s, Driver::Postgres), (JoinQuery{lim, {}}));
  EXPECT_EQ(build_join_query(s, Driver::SqlServer),
            (JoinQuery{"SELECT TOP (100) o.*, c.*\nFROM orders o\nLEFT JOIN customers c ON c.id = "
                       "o.customer_id;",
                       {}}));
}

TEST(BuildJoinQuery, Table) {
  struct Case {
    std::string what;
    Driver dialect;
    JoinSpec plan;
    std::string sql;
    Strings notes;
  };
  // Applies one edit to a fresh copy of the base plan, so the cases can't affect each other. The
  // edit runs at once, which is why some lambdas may capture items by reference.
  auto with = [](std::function<void(JoinSpec&)> f) {
    JoinSpec s = orders_left_customers();
    f(s);
    return s;
  };
  const JoinTable items{"items", "i", {{"id", "order_id", 0}}, JoinKind::Inner};
  const std::vector<Case> cases = {
      {"no joins",
       Driver::MySQL,
       with([](JoinSpec& s) {
         s.joins.clear();
         // An unset limit leaves the clause out. A limit of 0 is a different case and still writes
         // TOP (0) or LIMIT 0, as the next two entries show.
         s.limit.reset();
       }),
       "SELECT o.*\nFROM orders o;",
       {}},
      {"limit 0 top",
       Driver::SqlServer,
       with([](JoinSpec& s) { s.limit = 0; }),
       "SELECT TOP (0) o.*, c.*\nFROM orders o\nLEFT JOIN customers c ON c.id = o.customer_id;",
       {}},
      {"limit 0",
       Driver::Postgres,
       with([](JoinSpec& s) { s.limit = 0; }),
       "SELECT o.*, c.*\nFROM orders o\nLEFT JOIN customers c ON c.id = o.customer_id\nLIMIT 0;",
       {}},
      {"capital on postgres",
       Driver::Postgres,
       with([](JoinSpec& s) {
         // Postgres folds unquoted names to lower case, so a bare Orders would look for a table
         // called orders. The capital alone forces quotes here, but not on MySQL in the next case.
         s.base_table = "Orders";
         s.limit.reset();
       }),
       "SELECT o.*, c.*\nFROM \"Orders\" o\nLEFT JOIN customers c ON c.id = o.customer_id;",
       {}},
      {"capital bare elsewhere",
       Driver::MySQL,
       with([](JoinSpec& s) {
         s.base_table = "Orders";
         s.limit.reset();
       }),
       "SELECT o.*, c.*\nFROM Orders o\nLEFT JOIN customers c ON c.id = o.customer_id;",
       {}},
      {"reserved and odd names",
       Driver::MySQL,
       with([](JoinSpec& s) {
         s.base_table = "order";
         s.joins[0].table = "user";
         s.joins[0].conditions[0] = {"desc", "key", 0};
         // The select list follows the order of the picks and not that of the tables. Quotes are
         // expected for a reserved word, a hyphen, a leading digit, a dollar sign and a space,
         // while the plain name ok stays bare.
         s.columns = {{0, "rows"}, {1, "a-b"}, {1, "9x"}, {0, "a$"}, {0, "x y"}, {1, "ok"}};
         s.limit.reset();
       }),
       "SELECT o.`rows`, c.`a-b`, c.`9x`, o.`a$`, o.`x y`, c.ok\nFROM `order` o\nLEFT JOIN "
       "`user` c ON c.`key` = o.`desc`;",
       {}},
      {"schema on sql server",
       Driver::SqlServer,
       with([](JoinSpec& s) {
         s.base_table = "sales.order";
         // On SQL Server the first dot separates the schema and the rest is one name, so this
         // becomes dbo.[Customers.x] and not three parts. Each part is quoted only if it needs it.
         s.joins[0].table = "dbo.Customers.x";
         s.limit.reset();
       }),
       "SELECT o.*, c.*\nFROM sales.[order] o\nLEFT JOIN dbo.[Customers.x] c ON c.id = "
       "o.customer_id;",
       {}},
      {"schema one name on mysql",
       Driver::MySQL,
       with([](JoinSpec& s) {
         // On MySQL the dot does not split the name. It counts as a character that needs quoting,
         // so the whole text goes into one pair of backticks.
         s.base_table = "sales.orders";
         s.limit.reset();
       }),
       "SELECT o.*, c.*\nFROM `sales.orders` o\nLEFT JOIN customers c ON c.id = o.customer_id;",
       {}},
      {"cross with conditions",
       Driver::MySQL,
       with([](JoinSpec& s) {
         // A cross join ignores the condition still stored in the plan: no ON clause is written
         // and no note is added.
         s.joins[0].kind = JoinKind::Cross;
         s.limit.reset();
       }),
       "SELECT o.*, c.*\nFROM orders o\nCROSS JOIN customers c;",
       {}},
      {"no condition",
       Driver::Postgres,
       with([](JoinSpec& s) {
         // The ON clause has to stay for a LEFT JOIN, so an empty list is written as a condition
         // that is true for all rows: TRUE on Postgres, 1 = 1 on MySQL. The note warns about the
         // size of the result.
         s.joins[0].conditions.clear();
         s.limit.reset();
       }),
       "SELECT o.*, c.*\nFROM orders o\nLEFT JOIN customers c ON TRUE;",
       {"No ON condition for customers: every pair of rows matches (like a CROSS JOIN)."}},
      {"only later conditions",
       Driver::MySQL,
       with([](JoinSpec& s) {
         // The first join is position 1 itself, so a condition may refer to position 0 alone, and
         // both 1 and 5 are skipped. That leaves ON 1 = 1 and no key for a WHERE. No note is
         // expected, as the list is not empty.
         s.joins[0].conditions = {{"a", "b", 1}, {"c", "d", 5}};
         s.joins[0].kind = JoinKind::LeftAnti;
         s.limit.reset();
       }),
       "SELECT o.*\nFROM orders o\nLEFT JOIN customers c ON 1 = 1;",
       {}},
      {"two conditions",
       Driver::MySQL,
       with([](JoinSpec& s) {
         s.joins[0].conditions.push_back({"region", "region", 0});
         s.limit.reset();
       }),
       "SELECT o.*, c.*\nFROM orders o\nLEFT JOIN customers c ON c.id = o.customer_id\n  AND "
       "c.region = o.region;",
       {}},
      {"left anti",
       Driver::MySQL,
       with([](JoinSpec& s) {
         // Unmatched left rows have NULL in all columns of c, so c.* drops out of the select list
         // and the WHERE tests c.id, the joined column of the first condition.
         s.joins[0].kind = JoinKind::LeftAnti;
         s.limit.reset();
       }),
       "SELECT o.*\nFROM orders o\nLEFT JOIN customers c ON c.id = o.customer_id\nWHERE c.id IS "
       "NULL;",
       {}},
      {"right anti",
       Driver::Postgres,
       with([&](JoinSpec& s) {
         // With items put in front, customers moves from position 1 to position 2, and its
         // conditions may now refer to both o and i.
         s.joins.insert(s.joins.begin(), items);
         s.joins[1].kind = JoinKind::RightAnti;
         // Both earlier tables are named by conditions, so o.* and i.* go and c.* stays. The WHERE
         // tests just the earlier column of the first condition, o.customer_id.
         s.joins[1].conditions = {{"customer_id", "id", 0}, {"cust", "id", 1}};
         s.limit.reset();
       }),
       "SELECT c.*\nFROM orders o\nINNER JOIN items i ON i.order_id = o.id\nRIGHT JOIN customers "
       "c ON c.id = o.customer_id\n  AND c.id = i.cust\nWHERE o.customer_id IS NULL;",
       {}},
      {"everything removed",
       Driver::MySQL,
       with([](JoinSpec& s) {
         // A condition on its own position still counts for the select list.
         s.joins[0].kind = JoinKind::RightAnti;
         // Positions 0 and 1 are now both named, which removes o.* and c.*, and the empty list
         // falls back to a bare *. The ON clause still leaves this second condition out.
         s.joins[0].conditions.push_back({"a", "b", 1});
         s.limit.reset();
       }),
       "SELECT *\nFROM orders o\nRIGHT JOIN customers c ON c.id = o.customer_id\nWHERE "
       "o.customer_id IS NULL;",
       {}},
      {"right anti without condition",
       Driver::MySQL,
       with([](JoinSpec& s) {
         s.joins[0].kind = JoinKind::RightAnti;
         // Without conditions the base table still drops out of the select list, but there is no
         // key to compare with NULL, so the WHERE clause is missing.
         s.joins[0].conditions.clear();
         s.limit.reset();
       }),
       "SELECT c.*\nFROM orders o\nRIGHT JOIN customers c ON 1 = 1;",
       {"No ON condition for customers: every pair of rows matches (like a CROSS JOIN)."}},
      {"picks past the joins skipped",
       Driver::MySQL,
       with([](JoinSpec& s) {
         // The plan has positions 0 and 1 only, so both picks are skipped. The result is SELECT *
         // and not the o.*, c.* that a plan without picks gets.
         s.columns = {{2, std::nullopt}, {5, "a"}};
         s.limit.reset();
       }),
       "SELECT *\nFROM orders o\nLEFT JOIN customers c ON c.id = o.customer_id;",
       {}},
      {"full anti postgres",
       Driver::Postgres,
       with([](JoinSpec& s) {
         // Rows without a partner can come from either side, so both tables stay in the select
         // list and the WHERE accepts a NULL key on either one.
         s.joins[0].kind = JoinKind::FullAnti;
         s.limit.reset();
       }),
       "SELECT o.*, c.*\nFROM orders o\nFULL OUTER JOIN customers c ON c.id = "
       "o.customer_id\nWHERE (o.customer_id IS NULL OR c.id IS NULL);",
       {}},
      {"full outer mysql",
       Driver::MySQL,
       with([](JoinSpec& s) { s.joins[0].kind = JoinKind::FullOuter; }),
       "SELECT o.*, c.*\nFROM orders o\nLEFT JOIN customers c ON c.id = o.customer_id\nUNION "
       "ALL\nSELECT o.*, c.*\nFROM orders o\nRIGHT JOIN customers c ON c.id = "
       "o.customer_id\nWHERE o.customer_id IS NULL\nLIMIT 100;",
       {"MySQL has no FULL OUTER JOIN: written as LEFT JOIN (all left rows) UNION ALL RIGHT JOIN "
        "\u2026 WHERE <left key> IS NULL (the right rows with no match)."}},
      {"full anti mysql",
       Driver::MySQL,
       with([](JoinSpec& s) {
         // The first half yields left rows without a partner and the second half right rows
         // without one. No row falls into both, so UNION ALL repeats nothing, while a plain UNION
         // would also merge rows that are equal by chance.
         s.joins[0].kind = JoinKind::FullAnti;
         s.limit.reset();
       }),
       "SELECT o.*, c.*\nFROM orders o\nLEFT JOIN customers c ON c.id = o.customer_id\nWHERE c.id "
       "IS NULL\nUNION ALL\nSELECT o.*, c.*\nFROM orders o\nRIGHT JOIN customers c ON c.id = "
       "o.customer_id\nWHERE o.customer_id IS NULL;",
       {"MySQL has no FULL OUTER JOIN: written as LEFT JOIN \u2026 WHERE <right key> IS NULL "
        "UNION ALL RIGHT JOIN \u2026 WHERE <left key> IS NULL."}},
      {"two full joins mysql",
       Driver::MySQL,
       with([&](JoinSpec& s) {
         s.joins[0].kind = JoinKind::FullOuter;
         s.joins.push_back(items);
         // Only the first full join is split into two halves. This one becomes a LEFT JOIN in both
         // of them, and its note comes before the general one. The edit touches the copy in the
         // plan, so items stays an inner join for the next case.
         s.joins.back().kind = JoinKind::FullOuter;
         s.limit.reset();
       }),
       "SELECT o.*, c.*, i.*\nFROM orders o\nLEFT JOIN customers c ON c.id = o.customer_id\nLEFT "
       "JOIN items i ON i.order_id = o.id\nUNION ALL\nSELECT o.*, c.*, i.*\nFROM orders o\nRIGHT "
       "JOIN customers c ON c.id = o.customer_id\nLEFT JOIN items i ON i.order_id = o.id\nWHERE "
       "o.customer_id IS NULL;",
       {"MySQL can emulate only one FULL join per query: the join to items was written as a LEFT "
        "join.",
        "MySQL has no FULL OUTER JOIN: written as LEFT JOIN (all left rows) UNION ALL RIGHT JOIN "
        "\u2026 WHERE <left key> IS NULL (the right rows with no match)."}},
      {"two full joins sql server",
       Driver::SqlServer,
       with([&](JoinSpec& s) {
         // SQL Server has FULL OUTER JOIN, so both joins are written as they are, with no union
         // and no notes.
         s.joins[0].kind = JoinKind::FullOuter;
         s.joins.push_back(items);
         s.joins.back().kind = JoinKind::FullOuter;
         s.limit.reset();
       }),
       "SELECT o.*, c.*, i.*\nFROM orders o\nFULL OUTER JOIN customers c ON c.id = "
       "o.customer_id\nFULL OUTER JOIN items i ON i.order_id = o.id;",
       {}},
  };
  // The case name is printed with a mismatch, since the loop reports the same source line for each
  // entry.
  for (const Case& c : cases) {
    const JoinQuery q = build_join_query(c.plan, c.dialect);
    EXPECT_EQ(q.sql, c.sql) << c.what;
    EXPECT_EQ(q.notes, c.notes) << c.what;
  }
}

// Reserved words are found in any case, and the list depends on the dialect: search_path is
// reserved for Postgres but not for MySQL.
TEST(QuoteJoinIdent, ReservedWordsAndShapes) {
  for (const char* w : {"order", "User", "DESC", "key", "rows", "search_path", "BY", "as"}) {
    EXPECT_TRUE(is_join_reserved_word(Driver::Postgres, w)) << w;
  }
  EXPECT_FALSE(is_join_reserved_word(Driver::MySQL, "search_path"));
  EXPECT_FALSE(is_join_reserved_word(Driver::MySQL, "orders"));
  // The closing quote character is doubled inside the name. Otherwise the name would end at that
  // character and the rest would be read as SQL.
  EXPECT_EQ(quote_join_ident(Driver::SqlServer, "a]b"), "[a]]b]");
  EXPECT_EQ(quote_join_ident(Driver::Postgres, "a\"b"), "\"a\"\"b\"");
  EXPECT_EQ(quote_join_ident(Driver::MySQL, ""), "``");
  // Nothing stands before the dot, so there is no schema to split off and the whole text is quoted
  // as one name. In s.T the parts are handled one by one, and only T needs quotes.
  EXPECT_EQ(quote_join_table(Driver::Postgres, ".x"), "\".x\"");
  EXPECT_EQ(quote_join_table(Driver::Postgres, "s.T"), "s.\"T\"");
}

TEST(JoinPairsCondition, AndMatchCounts) {
  const std::vector<ColumnPair> pairs = {{"customer_id", "id"}, {"order", "x"}};
  EXPECT_EQ(join_pairs_condition(Driver::MySQL, "o", "c", pairs),
            "c.id = o.customer_id AND c.x = o.`order`");
  // No pairs give an empty string and not a condition that is always true.
  EXPECT_EQ(join_pairs_condition(Driver::MySQL, "o", "c", {}), "");
  // The span covers the first pair alone, so the order column does not appear. The statement
  // returns one row with three counts. The middle one counts joined rows and not distinct orders:
  // an order with three matching partners adds three.
  EXPECT_EQ(join_match_counts_sql(Driver::Postgres, "orders", "Customers", {pairs.data(), 1}),
            "SELECT (SELECT COUNT(*) FROM orders l WHERE NOT EXISTS (SELECT 1 FROM \"Customers\" r "
            "WHERE r.id = l.customer_id)) AS a_only, (SELECT COUNT(*) FROM orders l INNER JOIN "
            "\"Customers\" r ON r.id = l.customer_id) AS matched, (SELECT COUNT(*) FROM "
            "\"Customers\" r WHERE NOT EXISTS (SELECT 1 FROM orders l WHERE r.id = "
            "l.customer_id)) AS b_only");
}

// ---------------------------------------------------------------------------
// Kind texts.

TEST(JoinKindTexts, CaptionsAndExplanations) {
  EXPECT_EQ(join_kind_summary(JoinKind::Inner, "orders", "customers"),
            "Orders that have matching customers, side by side");
  EXPECT_EQ(join_kind_summary(JoinKind::RightAnti, "orders", "customers"),
            "Customers with no orders");
  EXPECT_EQ(join_kind_summary(JoinKind::Left, "orders", "customers"),
            "All orders, with their customers if they have any");
  EXPECT_EQ(join_kind_summary(JoinKind::FullAnti, "orders", "customers"),
            "Orders with no customers, and customers with no orders");
  // The schema prefix is dropped and underscores turn into spaces, so sales.order_items reads as
  // "order items".
  EXPECT_EQ(join_kind_summary(JoinKind::Cross, "a", "sales.order_items"),
            "Every combination of a and order items");
  EXPECT_EQ(join_kind_description(JoinKind::Inner, "orders", "customers"),
            "Keeps a row only when an order row and a customer row match on the ON condition. Rows "
            "without a partner on the other side are left out.");
  // The article follows the first letter of the singular word: an order, an user, an item, but a
  // customer.
  EXPECT_EQ(join_kind_description(JoinKind::Inner, "users", "items"),
            "Keeps a row only when an user row and an item row match on the ON condition. Rows "
            "without a partner on the other side are left out.");
  // A name without any words falls back to "rows", whose singular is "row", and this gives the
  // doubled "row row".
  EXPECT_EQ(join_kind_description(JoinKind::LeftAnti, "sales.order_items", "__"),
            "Finds the order item rows that have no matching row row: a LEFT JOIN, then keep only "
            "the rows where the row side stayed empty.");
  EXPECT_EQ(join_kind_description(JoinKind::Cross, "x", "y"),
            "No condition: every x row is combined with every y row, so the result has rows(A) "
            "\u00d7 rows(B) rows. Use with care on big tables.");
}

TEST(JoinKindTexts, WordRules) {
  // A new word starts where a capital follows a lower-case letter or a digit: Order2Go splits
  // before Go. Capitals in a row stay together, so XMLData is one word. The last entry needs
  // lower-casing by UTF-8 character and not by byte.
  const std::vector<std::pair<std::string, std::string>> humanized = {
      {"OrderItems", "order items"},
      {"OrderID", "order id"},
      {"XMLData", "xmldata"},
      {"sales.order_items", "order items"},
      {"__--", "rows"},
      {"  a   b ", "a b"},
      {"Order2Go", "order2 go"},
      {"\xc3\x89tatCivil", "\xc3\xa9tat civil"},
  };
  for (const auto& [in, out] : humanized) EXPECT_EQ(humanize_table_name(in), out) << in;
  // The results follow from the ending alone, not from a dictionary: ies becomes y even in series,
  // a final ss stays, and a single final s is cut even from status and news. A word can end up
  // empty, as "s" does.
  const std::vector<std::pair<std::string, std::string>> singular = {
      {"categories", "category"},
      {"addresses", "address"},
      {"boxes", "box"},
      {"orders", "order"},
      {"status", "statu"},
      {"address", "address"},
      {"class", "class"},
      {"series", "sery"},
      {"news", "new"},
      {"s", ""},
      {"Buses", "buse"},
      {"taxses", "taxs"},
      {"ies", "y"},
      {"x", "x"},
  };
  for (const auto& [in, out] : singular) EXPECT_EQ(singular_word(in), out) << in;
  EXPECT_EQ(singular_table_phrase("order_items"), "order item");
  EXPECT_EQ(singular_table_phrase("__"), "row");
  EXPECT_EQ(capitalize_first("order"), "Order");
  EXPECT_EQ(capitalize_first("9 lives"), "9 lives");
  // The first character is two bytes long here and must change as a whole, while the last letter,
  // which is the same, stays lower case.
  EXPECT_EQ(capitalize_first("\xc3\xa9t\xc3\xa9"), "\xc3\x89t\xc3\xa9");
  EXPECT_EQ(capitalize_first("\xc3\x9f"), "SS");  // one letter, two upper-case ones
  EXPECT_EQ(capitalize_first(""), "");
}

// ---------------------------------------------------------------------------
// Suggestions and aliases.

void add_table(SchemaModel& m, const std::string& name,
               const std::vector<std::pair<std::string, std::string>>& cols) {
  // The order of the calls becomes the order of m.tables, which the builder tests rely on when a
  // default table is picked. The second string of each pair is the column's key mark.
  m.tables.push_back(name);
  for (const auto& [c, key] : cols) m.columns[name].push_back(SchemaColumn{c, "int", key});
}

void add_fk(SchemaModel& m, const std::string& name, const std::string& table, const Strings& cols,
            const std::string& ref, const Strings& ref_cols, const std::string& schema = "shop") {
  // The schema goes before the referenced table in the struct but comes last in this helper, so
  // that it can default to "shop", the database name of the schemas that use foreign keys here.
  m.foreign_keys.push_back(SchemaForeignKey{name, table, cols, schema, ref, ref_cols, "", ""});
}

// With keys set to false the same tables carry no declared relation, so any suggestion has to come
// from the column names.
SchemaModel shop(bool keys) {
  SchemaModel m;
  m.database = "shop";
  add_table(m, "orders", {{"id", "PRI"}, {"customer_id", "MUL"}, {"status", ""}});
  add_table(m, "customers", {{"id", "PRI"}, {"name", ""}, {"status", ""}});
  if (keys) add_fk(m, "fk_oc", "orders", {"customer_id"}, "customers", {"id"});
  return m;
}

TEST(JoinSuggestions, DeclaredKeysBothWays) {
  const SchemaModel m = shop(true);
  EXPECT_EQ(join_suggestions(m, "orders"),
            (std::vector<JoinSuggestion>{{"orders",
                                          "customers",
                                          {{"customer_id", "id"}},
                                          "fk_oc",
                                          SuggestionSource::OwnForeignKey}}));
  // The same key seen from the referenced side: the pair is swapped so that the first column still
  // belongs to the table asked about, and the source changes to OtherForeignKey.
  EXPECT_EQ(join_suggestions(m, "customers"),
            (std::vector<JoinSuggestion>{{"customers",
                                          "orders",
                                          {{"id", "customer_id"}},
                                          "fk_oc",
                                          SuggestionSource::OtherForeignKey}}));
}

TEST(JoinSuggestions, InferredFromNames) {
  const SchemaModel m = shop(false);
  // The stem of customer_id is "customer", which equals the singular of customers, and its key
  // column id becomes the partner. The status column exists in both tables but leads to no
  // suggestion.
  EXPECT_EQ(
      join_suggestions(m, "orders"),
      (std::vector<JoinSuggestion>{
          {"orders", "customers", {{"customer_id", "id"}}, "", SuggestionSource::NameMatch}}));
  EXPECT_EQ(
      join_suggestions(m, "customers"),
      (std::vector<JoinSuggestion>{
          {"customers", "orders", {{"id", "customer_id"}}, "", SuggestionSource::NameMatch}}));
}

TEST(JoinSuggestions, KeysKeyColumnsAndSchemas) {
  SchemaModel m;
  m.database = "shop";
  add_table(m, "customers", {{"id", "PRI"}});
  // customer_id points to customers by name but is the primary key here, and no suggestion is
  // expected from either side.
  add_table(m, "customer_details", {{"customer_id", "PRI"}, {"note", ""}});
  // A composite key and no id: no key column.
  add_table(m, "pairs", {{"a", "PRI"}, {"b", "PRI"}});
  // pair_id finds the table pairs but no single key column to join to. OrderItemID has the stem
  // "orderitem", which fits OrderItems.
  add_table(m, "links", {{"id", "PRI"}, {"pair_id", ""}, {"OrderItemID", ""}});
  // No column is marked PRI, so the one named ID serves as the key column, whatever its case.
  add_table(m, "OrderItems", {{"ID", ""}, {"x", ""}});
  add_table(m, "self", {{"id", "PRI"}, {"parent_id", ""}});
  // A key from a table to itself is seen from both ends at once, yet it must be listed once, as
  // the table's own key.
  add_fk(m, "fk_self", "self", {"parent_id"}, "self", {"id"});
  // The next three keys test the filter: a key into another schema is skipped, so is one with
  // column lists of different length, and SHOP still counts as shop because case is ignored.
  add_fk(m, "fk_other_db", "links", {"pair_id"}, "pairs", {"a"}, "elsewhere");
  add_fk(m, "fk_bad", "links", {"pair_id"}, "pairs", {"a", "b"});
  add_fk(m, "fk_case", "links", {"id"}, "customers", {"id"}, "SHOP");
  EXPECT_TRUE(join_suggestions(m, "customer_details").empty());
  EXPECT_EQ(
      join_suggestions(m, "customers"),
      (std::vector<JoinSuggestion>{
          {"customers", "links", {{"id", "id"}}, "fk_case", SuggestionSource::OtherForeignKey}}));
  EXPECT_TRUE(join_suggestions(m, "pairs").empty());
  EXPECT_EQ(
      join_suggestions(m, "links"),
      (std::vector<JoinSuggestion>{
          {"links", "customers", {{"id", "id"}}, "fk_case", SuggestionSource::OwnForeignKey},
          {"links", "OrderItems", {{"OrderItemID", "ID"}}, "", SuggestionSource::NameMatch}}));
  EXPECT_EQ(
      join_suggestions(m, "self"),
      (std::vector<JoinSuggestion>{
          {"self", "self", {{"parent_id", "id"}}, "fk_self", SuggestionSource::OwnForeignKey}}));
  EXPECT_EQ(single_key_column(m, "OrderItems"), "ID");
  EXPECT_EQ(single_key_column(m, "pairs"), std::nullopt);
  // Two singular forms are kept, with and without underscores, so that both order_item_id and
  // OrderItemId can find the table.
  EXPECT_EQ(table_name_forms("order_items"),
            (std::pair<std::string, std::string>{"order_item", "orderitem"}));
  EXPECT_EQ(table_name_forms("Customers"),
            (std::pair<std::string, std::string>{"customer", "customer"}));
}

TEST(JoinSuggestions, ADeclaredKeyCoversTheNameMatch) {
  SchemaModel m = shop(true);
  // The name customer_id would lead to the same pair as the declared key, so the list must hold it
  // once, with the declared key winning.
  const auto list = join_suggestions(m, "orders");
  EXPECT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].source, SuggestionSource::OwnForeignKey);
}

TEST(SameNameColumnPairs, Rules) {
  SchemaModel m = shop(false);
  // The shared columns are id, which is excluded, and status, which has no key on either side, so
  // nothing is left.
  EXPECT_EQ(same_name_column_pairs(m, "orders", "customers"), std::vector<ColumnPair>{});
  add_table(m, "invoices", {{"ID", "PRI"}, {"Customer_ID", ""}, {"status", "MUL"}});
  // Index 2 is status in the column order set by shop(). Giving it a key on this side completes
  // the pair with the MUL in invoices.
  m.columns["orders"][2].key = "MUL";
  EXPECT_EQ(same_name_column_pairs(m, "orders", "invoices"),
            (std::vector<ColumnPair>{{"customer_id", "Customer_ID"}, {"status", "status"}}));
}

TEST(UniqueJoinAlias, Table) {
  struct Case {
    std::string table;
    Strings in_use;
    std::string want;
  };
  // The alias is made of the first letters of the words, with the schema left out. A clash adds a
  // number from 2 up, and used aliases compare without case, so {"C", "c2"} gives c3. The initials
  // "as" are a reserved word and become as2. Names without letters give t.
  const std::vector<Case> cases = {
      {"orders", {}, "o"},
      {"order_items", {}, "oi"},
      {"OrderItems", {}, "oi"},
      {"customers", {"c"}, "c2"},
      {"customers", {"C", "c2"}, "c3"},
      {"account_settings", {}, "as2"},
      {"_", {}, "t"},
      {"2024_99", {}, "t"},
      {"sales.order_items", {}, "oi"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(unique_join_alias(Driver::MySQL, c.table, c.in_use), c.want) << c.table;
  }
  EXPECT_EQ(name_words("order_items"), (Strings{"order", "items"}));
  EXPECT_EQ(name_words("OrderItems"), (Strings{"order", "items"}));
  // The literal is split because a hex escape takes in all hex digits that follow, and the e of
  // "eX" would be read as one of them.
  EXPECT_EQ(name_words("x.Stra\xc3\x9f"
                       "eX"),
            (Strings{"stra\xc3\x9f"
                     "e",
                     "x"}));
}

TEST(AddJoinTable, ConditionsFromTheNearestTable) {
  SchemaModel m = shop(true);
  JoinSpec s;
  s.base_table = "orders";
  s.base_alias = "o";
  // The schema is passed with each call and not kept in the plan, so tables added to m later are
  // seen by the next call.
  add_join_table(s, &m, "customers", JoinKind::Inner, Driver::MySQL);
  ASSERT_EQ(s.joins.size(), 1u);
  EXPECT_EQ(s.joins[0], (JoinTable{"customers", "c", {{"customer_id", "id", 0}}, JoinKind::Inner}));
  // The search asks the last joined table first.
  add_table(m, "notes", {{"id", "PRI"}, {"customer_id", ""}});
  add_join_table(s, &m, "notes", JoinKind::Left, Driver::MySQL);
  // Position 1 is customers, the nearest table that has a relation to notes.
  EXPECT_EQ(s.joins[1], (JoinTable{"notes", "n", {{"id", "customer_id", 1}}, JoinKind::Left}));
  // Without suggestions the first same-named column of the base table.
  add_table(m, "tags", {{"tid", "PRI"}, {"status", "MUL"}, {"note", "MUL"}});
  // tags offers no reference by name, as the stem of tid is one letter. Only with a key on both
  // sides does status match, and the status of customers has none, so the condition points to
  // position 0.
  m.columns["orders"][2].key = "MUL";
  add_join_table(s, &m, "tags", JoinKind::Inner, Driver::MySQL);
  EXPECT_EQ(s.joins[2].conditions, (std::vector<JoinCondition>{{"status", "status", 0}}));
  // Without a schema the table is still added, with no conditions. The alias avoids the c already
  // in use.
  add_join_table(s, nullptr, "customers", JoinKind::Inner, Driver::MySQL);
  EXPECT_EQ(s.joins[3], (JoinTable{"customers", "c2", {}, JoinKind::Inner}));
  EXPECT_EQ(join_alias_list(s), (Strings{"o", "c", "n", "t", "c2"}));
}

// ---------------------------------------------------------------------------
// The builder's model.

std::shared_ptr<const SchemaModel> builder_catalog() {
  // audit comes first but has no relations, so a test can tell "first table" from "first table
  // with a key". The link from items to orders exists by column name only.
  auto m = std::make_shared<SchemaModel>();
  m->database = "shop";
  add_table(*m, "audit", {{"id", "PRI"}});
  add_table(*m, "orders", {{"id", "PRI"}, {"customer_id", "MUL"}});
  add_table(*m, "customers", {{"id", "PRI"}, {"name", ""}});
  add_table(*m, "items", {{"id", "PRI"}, {"order_id", ""}, {"qty", ""}});
  add_fk(*m, "fk_oc", "orders", {"customer_id"}, "customers", {"id"});
  return m;
}

TEST(JoinBuilder, LoadsTheFirstTableWithAKeyAndItsPartner) {
  JoinBuilderModel b;
  // The limit is set before loading and must survive it, while the join pushed next is leftover
  // state that loading has to replace.
  b.plan.limit = 50;
  b.plan.joins.push_back({"x", "x", {}, JoinKind::Cross});
  const auto follow = join_builder_loaded(b, JoinCatalog{builder_catalog(), {}, {}});
  EXPECT_EQ(follow, JoinBuilderFollowUp{});
  EXPECT_EQ(b.plan.base_table, "orders");
  EXPECT_EQ(b.plan.base_alias, "o");
  EXPECT_EQ(b.plan.limit, 50u);
  ASSERT_EQ(b.plan.joins.size(), 1u);
  EXPECT_EQ(b.plan.joins[0],
            (JoinTable{"customers", "c", {{"customer_id", "id", 0}}, JoinKind::Inner}));
  EXPECT_EQ(b.selected_join, 0u);
  EXPECT_EQ(join_builder_emit_sql(b),
            "SELECT o.*, c.*\nFROM orders o\nINNER JOIN customers c ON c.id = o.customer_id\nLIMIT "
            "50;");
  // The model was given no driver, and its SQL is expected to equal the MySQL form.
  EXPECT_EQ(selected_join_count_sql(b),
            join_match_counts_sql(Driver::MySQL, "orders", "customers",
                                  std::vector<ColumnPair>{{"customer_id", "id"}}));
}

TEST(JoinBuilder, WishedTablesInAnotherCase) {
  JoinBuilderModel b;
  // The two names are the wished base table and the wished partner. They are found without regard
  // to case, and the plan takes the catalog's spelling. items and audit share no relation, so the
  // join has no conditions.
  join_builder_loaded(b, JoinCatalog{builder_catalog(), "ITEMS", "Audit"});
  EXPECT_EQ(b.plan.base_table, "items");
  ASSERT_EQ(b.plan.joins.size(), 1u);
  EXPECT_EQ(b.plan.joins[0].table, "audit");
  EXPECT_TRUE(b.plan.joins[0].conditions.empty());
}

TEST(JoinBuilder, NoKeysNoSecondTableAndFailures) {
  auto m = std::make_shared<SchemaModel>();
  add_table(*m, "a", {{"x", ""}});
  add_table(*m, "b", {{"y", ""}});
  JoinBuilderModel b;
  // With no keys and no matching names the first table becomes the base, and no partner is
  // guessed.
  join_builder_loaded(b, JoinCatalog{m, {}, {}});
  EXPECT_EQ(b.plan.base_table, "a");
  EXPECT_TRUE(b.plan.joins.empty());
  EXPECT_EQ(selected_join_pairs(b), std::nullopt);

  JoinBuilderModel f;
  // A failed load must still use up the waiting automation. No join is added, as there is no
  // schema, but the follow-up is returned and carries its last value, 1.
  f.pending = JoinAutomation{"orders", JoinKind::Left, true, true, 1};
  const auto follow = join_builder_loaded(f, quarn::core::Failure{std::string("denied")});
  EXPECT_EQ(f.load_error, "denied");
  EXPECT_EQ(f.schema, nullptr);
  EXPECT_TRUE(f.plan.joins.empty());
  EXPECT_EQ(follow, (JoinBuilderFollowUp{true, 1}));
  EXPECT_FALSE(f.pending);
  EXPECT_EQ(join_builder_emit_sql(f), std::nullopt);
  EXPECT_TRUE(next_table_choices(f, 1).empty());
}

TEST(JoinBuilder, AutomationAfterTheCatalog) {
  JoinBuilderModel b;
  // The automation runs after the default plan is built, so items becomes the second join, next to
  // customers, and ends up selected.
  b.pending = JoinAutomation{"items", JoinKind::LeftAnti, true, false, std::nullopt};
  join_builder_loaded(b, JoinCatalog{builder_catalog(), {}, {}});
  ASSERT_EQ(b.plan.joins.size(), 2u);
  EXPECT_EQ(b.plan.joins[1],
            (JoinTable{"items", "i", {{"id", "order_id", 0}}, JoinKind::LeftAnti}));
  EXPECT_EQ(b.selected_join, 1u);
  EXPECT_EQ(b.column_mode, ColumnMode::Choose);
  // Each of the two visible tables gives the first column that is not its primary key. items gives
  // none, because a left anti join does not show its columns.
  EXPECT_EQ(b.picked_columns,
            (std::vector<std::pair<size_t, std::string>>{{0, "customer_id"}, {1, "name"}}));
  EXPECT_EQ(join_builder_spec(b).sql,
            "SELECT o.customer_id, c.name\nFROM orders o\nINNER JOIN customers c ON c.id = "
            "o.customer_id\nLEFT JOIN items i ON i.order_id = o.id\nWHERE i.order_id IS NULL;");
}

TEST(JoinBuilder, ChoicesAddingAndKinds) {
  JoinBuilderModel b;
  join_builder_loaded(b, JoinCatalog{builder_catalog(), "customers", "audit"});
  const auto choices = next_table_choices(b, 1);
  // Suggested tables come first with the join condition as their hint, the others follow with
  // their column count. orders is not repeated, while customers and audit are offered although the
  // plan already holds them.
  const std::vector<TableChoice> want = {
      {"orders", "orders", "c.id = customer_id", true},
      {"audit", "audit", "1 col", false},
      {"customers", "customers", "2 cols", false},
      {"items", "items", "3 cols", false},
  };
  EXPECT_EQ(choices, want);
  // Without a name: the first suggestion of the last table not in use.
  join_builder_add_table(b, std::nullopt);
  // audit is the last table but has no suggestions, so the search goes on to customers, which
  // leads to orders.
  EXPECT_EQ(b.plan.joins.back().table, "orders");
  EXPECT_EQ(b.selected_join, 1u);
  join_builder_add_table(b, std::nullopt);
  EXPECT_EQ(b.plan.joins.back().table, "items");
  // orders is now at position 2. Its first suggestion, customers, is already in use, so items is
  // taken by name match.
  EXPECT_EQ(b.plan.joins.back().conditions, (std::vector<JoinCondition>{{"id", "order_id", 2}}));
  ASSERT_EQ(b.plan.joins.size(), 3u);
  // All four tables are in the plan by now. Neither naming one that is in use nor asking for a
  // suggestion may add a fourth join.
  join_builder_add_table(b, "audit");
  join_builder_add_table(b, std::nullopt);
  EXPECT_EQ(b.plan.joins.size(), 3u);

  // An index past the end moves the selection but changes no join, and reading the selected pairs
  // then has to give nullopt.
  set_join_kind(b, 7, JoinKind::Cross);
  EXPECT_EQ(b.selected_join, 7u);
  EXPECT_EQ(selected_join_pairs(b), std::nullopt);
  set_join_kind(b, 2, JoinKind::Cross);
  EXPECT_EQ(b.plan.joins[2].kind, JoinKind::Cross);
  // A cross join has no condition to match on, so there is nothing to count.
  EXPECT_EQ(selected_join_count_sql(b), std::nullopt);
  // The second store under the same key replaces the first entry, so one entry with the later
  // numbers remains.
  store_match_count(b, "q", MatchCountState{});
  store_match_count(b, "q", MatchCountState{MatchCountState::Status::Counted, 1, 2, 3, ""});
  EXPECT_EQ(b.match_counts.size(), 1u);
  EXPECT_EQ(b.match_counts["q"].matched, 2u);
}

TEST(JoinBuilder, PairsAgainstTheFirstConditionsTable) {
  JoinBuilderModel b;
  join_builder_loaded(b, JoinCatalog{builder_catalog(), {}, {}});
  // The conditions point to two different tables, orders at 0 and customers at 1. The first one
  // decides the left table, and the pair with qty is left out since it belongs to the other.
  b.plan.joins.push_back(
      {"items", "i", {{"id", "order_id", 0}, {"id", "qty", 1}}, JoinKind::Inner});
  b.selected_join = 1;
  EXPECT_EQ(selected_join_pairs(b), (SelectedJoinPairs{"orders", "items", {{"id", "order_id"}}}));
  // The count query compares exactly two tables, so a join that depends on a third gets none.
  EXPECT_EQ(selected_join_count_sql(b), std::nullopt);
  b.plan.joins[1].conditions.clear();
  // With no condition to name a table, the left side falls back to the one just before, which is
  // customers.
  EXPECT_EQ(selected_join_pairs(b), (SelectedJoinPairs{"customers", "items", {}}));
  // The position counts from the base table, so 2 is items. A position outside the plan gives an
  // empty list.
  EXPECT_EQ(join_table_columns(b, 2), (Strings{"id", "order_id", "qty"}));
  EXPECT_TRUE(join_table_columns(b, 9).empty());
}

}  // namespace
