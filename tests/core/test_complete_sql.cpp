// The offers of complete_sql on small catalogs made here.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/complete/engine.h"
#include "core/complete/joins.h"
#include "core/complete/schema.h"
#include "core/join.h"

using namespace quarn::core::complete;
using quarn::core::Driver;
using Strings = std::vector<std::string>;

namespace quarn::core::complete {
// GoogleTest looks for PrintTo in the namespace of the printed type, so both overloads have to
// stay in quarn::core::complete; in the unnamed namespace below they would not be found. The cast
// to int makes the kind come out as a number, because a one-byte integer would go to the stream as
// a character.
void PrintTo(const CompletionCandidate& c, std::ostream* os) {
  *os << "{" << c.label << " | " << c.insert_text << " | " << c.detail << " | " << c.score
      << " | kind " << int(c.kind) << "}";
}
// Serves the comparison of whole JoinCompletion lists in the join test, where a mismatch prints
// the fields instead of raw bytes.
void PrintTo(const JoinCompletion& j, std::ostream* os) {
  *os << "{" << j.table << " " << j.alias << " ON " << j.condition << " | " << j.score << " | "
      << j.detail << "}";
}
}  // namespace quarn::core::complete

namespace {

// A column as the tests write it, with the key marker in the catalog's own form: "PRI", "UNI",
// "MUL" or empty.
struct Col {
  std::string name, type, key;
};

// Keeps the two halves of the catalog in step: the label joins the ordered table list and is also
// the key of its columns. A label with a schema, such as "sales.orders", is stored whole. A second
// call with the same label would list the table twice and append to its columns, so callers pass a
// label once.
void add_table(SchemaModel& m, const std::string& label, const std::vector<Col>& cols) {
  m.tables.push_back(label);
  // Indexing creates the entry even when cols is empty, so a table without columns is still known
  // to both parts.
  auto& out = m.columns[label];
  for (const Col& c : cols) out.push_back(SchemaColumn{c.name, c.type, c.key});
}

// Adds a key of one column on each side, named after its origin: orders and user_id give
// "fk_orders_user_id". The referenced schema is copied from m.database, so the database has to be
// set before this call.
void add_fk(SchemaModel& m, const std::string& table, const std::string& column,
            const std::string& ref_table, const std::string& ref_column) {
  m.foreign_keys.push_back(SchemaForeignKey{
      "fk_" + table + "_" + column, table, {column}, m.database, ref_table, {ref_column}, "", ""});
}

// users and orders, orders.user_id referencing users.id.
SchemaModelPtr shop() {
  // Each call builds a new catalog, so a test can't disturb the next one. The database name comes
  // first because add_fk reads it.
  auto m = std::make_shared<SchemaModel>();
  m->database = "shop";
  add_table(*m, "orders",
            {{"id", "int", "PRI"}, {"user_id", "int", "MUL"}, {"total", "decimal", ""}});
  // The columns order and select are SQL words on purpose: they show which names the engine puts
  // in quotes. Their place in the list matters too, since the scores after a qualifier depend on
  // it.
  add_table(*m, "users",
            {{"id", "int", "PRI"},
             {"name", "varchar(80)", ""},
             {"email", "varchar(200)", "UNI"},
             {"created_at", "datetime", ""},
             {"status", "varchar(10)", ""},
             {"order", "int", ""},
             {"select", "int", ""}});
  add_fk(*m, "orders", "user_id", "users", "id");
  return m;
}

// "shop" is also the database of the shop() catalog, while "test" has no tables in it.
const Strings kDatabases = {"shop", "test"};

// Completes with the caret behind the last byte. The default catalog is built anew on each call,
// and an explicit nullptr stands for having no catalog.
CompletionResult at_end(Driver d, const std::string& text, const SchemaModelPtr& m = shop(),
                        const Strings& dbs = kDatabases) {
  // The scope object has to outlive the call below, as it sets the dialect that complete_sql works
  // in.
  CompletionDialectScope scope(d);
  return complete_sql(text, text.size(), m, dbs);
}

// The caret is a byte offset that the tests count by hand: in "SELECT u. FROM users u" offset 9 is
// right behind the dot.
CompletionResult at(Driver d, const std::string& text, size_t caret,
                    const SchemaModelPtr& m = shop()) {
  CompletionDialectScope scope(d);
  return complete_sql(text, caret, m, kDatabases);
}

// Reduces the offers to their kinds, in order, so that one comparison checks both how many there
// are and what they are.
std::vector<uint8_t> kinds_of(const CompletionResult& r) {
  std::vector<uint8_t> out;
  for (const auto& c : r.candidates) out.push_back(c.kind);
  return out;
}

// The numbers are compared directly with the kind field of the candidates, so they have to match
// the codes the engine writes.
constexpr uint8_t kSnippet = 0, kColumn = 1, kTable = 2, kQualifier = 3, kDatabase = 4,
                  kFunction = 5, kKeyword = 6;

// The open quote puts the caret inside a literal. The replace range is then 0 to 0, not the caret
// position 11, so a caller can't read a caret out of an empty result.
TEST(CompleteSql, NothingInsideAString) {
  const auto r = at_end(Driver::MySQL, "SELECT 'abc");
  EXPECT_TRUE(r.candidates.empty());
  EXPECT_EQ(r.replace_start, 0u);
  EXPECT_EQ(r.replace_end, 0u);
}

TEST(CompleteSql, TablePositionOffersTablesAndDatabasesOnly) {
  const auto r = at_end(Driver::MySQL, "SELECT * FROM ");
  const std::vector<CompletionCandidate> want = {
      {"users", "users", "", 200, kTable},  // equal scores: the shorter label first
      {"orders", "orders", "", 200, kTable},
      {"shop", "shop.", "database", 0, kDatabase},
      {"test", "test.", "database", 0, kDatabase},
  };
  // Comparing the whole list also proves that no keyword, function or column slips in. The
  // databases insert a trailing dot, so that a table name can follow at once.
  EXPECT_EQ(r.candidates, want);
  EXPECT_EQ(r.replace_start, 14u);
  EXPECT_EQ(r.replace_end, 14u);
  // After a comma of the FROM list too; a lone complete word gives nothing.
  EXPECT_EQ(at_end(Driver::MySQL, "SELECT * FROM orders o, ").candidates.size(), 4u);
  // The database list is empty here, which leaves users as the one match, and that is already
  // typed in full.
  EXPECT_TRUE(at_end(Driver::MySQL, "SELECT * FROM users", shop(), {}).candidates.empty());
}

// The key of orders points at users, so orders comes up twice: first as a whole join with alias
// and condition (1600), then as a plain related table (600). A table without a relation stays at
// 200. The inserted text has no JOIN, because the user has typed it.
TEST(CompleteSql, JoinSnippetsAndRelatedTables) {
  const auto r = at_end(Driver::MySQL, "SELECT * FROM users u JOIN ");
  ASSERT_FALSE(r.candidates.empty());
  EXPECT_EQ(r.candidates[0],
            (CompletionCandidate{"orders o ON o.user_id = u.id", "orders o ON o.user_id = u.id",
                                 "FK orders.user_id \u2192 users", 1600, kSnippet}));
  EXPECT_EQ(r.candidates[1], (CompletionCandidate{"orders", "orders", "related", 600, kTable}));
  EXPECT_EQ(r.candidates[2], (CompletionCandidate{"users", "users", "", 200, kTable}));
  // NATURAL and CROSS joins take no ON condition, so the snippet has to go and the related table
  // moves up to first place with its score unchanged.
  for (const char* kw : {"NATURAL", "CROSS"}) {
    const auto n = at_end(Driver::MySQL, std::string("SELECT * FROM users u ") + kw + " JOIN ");
    ASSERT_FALSE(n.candidates.empty()) << kw;
    EXPECT_EQ(n.candidates[0], (CompletionCandidate{"orders", "orders", "related", 600, kTable}));
  }
}

// With the word JOIN still unfinished, the snippet brings the keyword along and replaces what was
// typed.
TEST(CompleteSql, TypingJoinOffersWholeJoins) {
  const auto r = at_end(Driver::MySQL, "SELECT * FROM users u jo");
  ASSERT_GE(r.candidates.size(), 2u);
  EXPECT_EQ(
      r.candidates[0],
      (CompletionCandidate{"JOIN orders o ON o.user_id = u.id", "JOIN orders o ON o.user_id = u.id",
                           "FK orders.user_id \u2192 users", 2200, kSnippet}));
  // Then the keywords that begin with jo, below every snippet.
  EXPECT_EQ(r.candidates[1].label, "JOIN");
  EXPECT_EQ(r.candidates[1].kind, kKeyword);
  // "SELECT * FROM " is 14 bytes, "users " 6 and "u " 2, so the typed jo starts at 22 and is
  // overwritten by the snippet.
  EXPECT_EQ(r.replace_start, 22u);
}

TEST(CompleteSql, ColumnsAfterAQualifier) {
  const std::string text = "SELECT u. FROM users u";
  const auto r = at(Driver::MySQL, text, 9);
  // The first four catalog columns (id, name, email, created_at) score 100 and the last three 99,
  // so catalog order counts only roughly.
  std::vector<int32_t> scores;
  for (const auto& c : r.candidates) scores.push_back(c.score);
  EXPECT_EQ(scores, (std::vector<int32_t>{100, 100, 100, 100, 99, 99, 99}));
  Strings inserts;
  // placeholder
  for (const auto& c : r.candidates) inserts.push_back(c.insert_text);
  // Equal scores go by label length, then bytes.
  EXPECT_EQ(inserts, (Strings{"id", "name", "email", "created_at", "order", "`select`", "status"}));
  EXPECT_EQ(r.candidates[0].detail, "int");
  // Seven columns and nothing else: a qualifier rules out functions and keywords.
  EXPECT_EQ(kinds_of(r), std::vector<uint8_t>(7, kColumn));
}

// The caret stands between the two spaces, in front of a FROM that is read all the same. Both
// tables have an id, so each column has to insert its alias. The ten columns in the total below
// are seven of users and three of orders.
TEST(CompleteSql, ColumnsOfTwoTablesCarryTheirQualifier) {
  const std::string text = "SELECT  FROM users u, orders o";
  const auto r = at(Driver::MySQL, text, 7);
  // Searches by inserted text, because the label "id" occurs once for each table. The pointer
  // leads into r.candidates and is null when nothing matches.
  auto find = [&](const std::string& insert) -> const CompletionCandidate* {
    for (const auto& c : r.candidates) {
      if (c.insert_text == insert) return &c;
    }
    return nullptr;
  };
  // The ASSERT has to come before the dereference: it ends the test when the offer is missing,
  // where the next line would read through a null pointer.
  ASSERT_TRUE(find("u.id"));
  EXPECT_EQ(*find("u.id"), (CompletionCandidate{"id", "u.id", "u \u00b7 int", 300, kColumn}));
  ASSERT_TRUE(find("o.user_id"));
  ASSERT_TRUE(find("u.`select`"));
  ASSERT_TRUE(find("u"));
  // An alias is an offer of its own, with its table as detail, and ranks below the columns: 150
  // against 300.
  EXPECT_EQ(*find("u"), (CompletionCandidate{"u", "u", "users", 150, kQualifier}));
  EXPECT_EQ(*find("o"), (CompletionCandidate{"o", "o", "orders", 150, kQualifier}));
  // Functions and keywords follow.
  EXPECT_TRUE(find("COUNT(*)"));
  // 10 columns, 2 qualifiers, 49 functions and 99 keywords.
  EXPECT_EQ(r.candidates.size(), 160u);
}

// With a single table a column name can't be ambiguous, so id inserts as "id" and no qualifier is
// offered.
TEST(CompleteSql, OneTableGivesBareColumnsWithoutQualifier) {
  const auto r = at(Driver::MySQL, "SELECT  FROM users", 7);
  ASSERT_GE(r.candidates.size(), 7u);
  EXPECT_EQ(r.candidates[0], (CompletionCandidate{"id", "id", "int", 300, kColumn}));
  for (const auto& c : r.candidates) EXPECT_NE(c.kind, kQualifier);
  bool functions = false, keywords = false;
  for (const auto& c : r.candidates) {
    functions |= c.kind == kFunction;
    keywords |= c.kind == kKeyword;
  }
  EXPECT_TRUE(functions);
  EXPECT_TRUE(keywords);
  // This text has no FROM at all, so the function offers don't depend on a table.
  const auto sum = at_end(Driver::MySQL, "SELECT SU");
  bool found = false;
  for (const auto& c : sum.candidates) {
    if (c.kind == kFunction && c.label == "SUM") {
      found = true;
      EXPECT_EQ(c.insert_text, "SUM()");
      EXPECT_EQ(c.detail, "aggregate");
    }
  }
  // Without this check the loop would also pass if SUM were never offered.
  EXPECT_TRUE(found);
}

// With no table to go by, the typed prefix is matched against the columns of the catalog, and the
// detail names the table, since the column itself carries no qualifier.
TEST(CompleteSql, WithoutFromEveryCatalogColumnOfThePrefix) {
  const auto r = at_end(Driver::MySQL, "SELECT us");
  ASSERT_FALSE(r.candidates.empty());
  EXPECT_EQ(r.candidates[0],
            (CompletionCandidate{"user_id", "user_id", "orders \u00b7 int", 995, kColumn}));
}

// The part before a dot can be a schema, the default schema public, or a database. Tables in the
// catalog carry their schema in the label, and a label without one counts as public in Postgres.
TEST(CompleteSql, SchemasAndDatabasesAsQualifiers) {
  auto m = std::make_shared<SchemaModel>();
  m->database = "app";
  add_table(*m, "items", {{"id", "integer", "PRI"}});
  add_table(*m, "sales.orders", {{"id", "integer", "PRI"}});
  add_table(*m, "sales.Order Lines", {{"id", "integer", "PRI"}});
  const auto pg = at_end(Driver::Postgres, "SELECT * FROM sales.", m);
  Strings labels, inserts;
  for (const auto& c : pg.candidates) {
    labels.push_back(c.label);
    inserts.push_back(c.insert_text);
  }
  // The schema is cut from the label, as it is already typed. "orders" (6 letters) comes before
  // "Order Lines" (11), and the latter needs quotes for its space and capitals.
  EXPECT_EQ(labels, (Strings{"orders", "Order Lines"}));
  EXPECT_EQ(inserts, (Strings{"orders", "\"Order Lines\""}));
  const auto pub = at_end(Driver::Postgres, "SELECT * FROM public.", m);
  ASSERT_EQ(pub.candidates.size(), 1u);
  EXPECT_EQ(pub.candidates[0].label, "items");

  // In MySQL the qualifier may be a database, and this works in the select list too.
  const auto my = at_end(Driver::MySQL, "SELECT shop.");
  Strings tables;
  for (const auto& c : my.candidates) tables.push_back(c.label);
  EXPECT_EQ(tables, (Strings{"users", "orders"}));
  EXPECT_TRUE(at_end(Driver::MySQL, "SELECT nowhere.").candidates.empty());
  // Without a catalog the alias u still resolves to users, but there are no columns to offer.
  EXPECT_TRUE(at(Driver::MySQL, "SELECT u. FROM users u", 9, nullptr).candidates.empty());
}

TEST(CompleteSql, ACteBeatsTheSameCatalogTable) {
  const auto r = at_end(Driver::MySQL, "WITH users AS (SELECT 1) SELECT * FROM ");
  Strings seen;
  // Collects each offer that inserts users, with its origin and score. A second entry would mean
  // that the catalog table, hidden by the CTE in SQL, is offered next to it.
  for (const auto& c : r.candidates) {
    if (c.insert_text == "users") seen.push_back(c.detail + ":" + std::to_string(c.score));
  }
  EXPECT_EQ(seen, Strings{"CTE:300"});
}

TEST(CompleteSql, OnConditionsNotYetWritten) {
  // Two ways to relate b to a: a_id through a foreign key, and code merely through the equal name.
  auto m = std::make_shared<SchemaModel>();
  m->database = "d";
  add_table(*m, "a", {{"id", "int", "PRI"}, {"code", "int", "UNI"}});
  add_table(*m, "b", {{"id", "int", "PRI"}, {"a_id", "int", ""}, {"code", "int", "MUL"}});
  add_fk(*m, "b", "a_id", "a", "id");
  // The declared key ranks above the equal name, 2000 against 1500.
  const auto r = at_end(Driver::MySQL, "SELECT * FROM a JOIN b ON ", m);
  ASSERT_GE(r.candidates.size(), 2u);
  EXPECT_EQ(r.candidates[0], (CompletionCandidate{"b.a_id = a.id", "b.a_id = a.id",
                                                  "FK b.a_id \u2192 a", 2000, kSnippet}));
  EXPECT_EQ(r.candidates[1], (CompletionCandidate{"b.code = a.code", "b.code = a.code", "same name",
                                                  1500, kSnippet}));
  // The condition already written drops out, so the next best moves up to first place.
  const auto again = at_end(Driver::MySQL, "SELECT * FROM a JOIN b ON b.a_id = a.id AND ", m);
  ASSERT_FALSE(again.candidates.empty());
  EXPECT_EQ(again.candidates[0].label, "b.code = a.code");

  // Each further left table ranks 40 lower, at most 200.
  auto chain = std::make_shared<SchemaModel>();
  chain->database = "d";
  std::string sql = "SELECT * FROM ";
  for (int i = 0; i < 8; ++i) {
    const std::string t = "t" + std::to_string(i);
    add_table(*chain, t, {{"id", "int", "PRI"}, {"k", "int", "MUL"}});
    // The filler 1 = 1 completes each ON clause without naming a column, so none of the conditions
    // on k counts as written.
    sql += i == 0 ? t : " JOIN " + t + " ON 1 = 1";
  }
  add_table(*chain, "z", {{"id", "int", "PRI"}, {"k", "int", "MUL"}});
  sql += " JOIN z ON ";
  const auto ranked = at_end(Driver::MySQL, sql, chain);
  std::vector<int32_t> scores;
  // Snippets alone are of interest; the other offers for this position would blur the list. With
  // eight left tables the deductions are 0, 40, 80, 120, 160 and then 200 three times, which gives
  // 1500 down to 1300.
  for (const auto& c : ranked.candidates) {
    if (c.kind == kSnippet) scores.push_back(c.score);
  }
  EXPECT_EQ(scores, (std::vector<int32_t>{1500, 1460, 1420, 1380, 1340, 1300, 1300, 1300}));
}

TEST(CompleteSql, AtMostTwoHundredOffers) {
  auto m = std::make_shared<SchemaModel>();
  m->database = "d";
  // Adding 1000 gives all names the same length. With t0 to t299 the shorter labels would come
  // first; here bytes alone decide, so the cut after 200 falls exactly behind t1199.
  for (int i = 0; i < 300; ++i) add_table(*m, "t" + std::to_string(1000 + i), {});
  const auto r = at_end(Driver::MySQL, "SELECT * FROM t1", m);
  ASSERT_EQ(r.candidates.size(), 200u);
  EXPECT_EQ(r.candidates[0].label, "t1000");
  EXPECT_EQ(r.candidates[199].label, "t1199");
}

// A null catalog takes away tables and columns, not the language itself. The same word comes
// twice, as a function with parentheses (945) and as a keyword (895), and the two are told apart
// by kind.
TEST(CompleteSql, WithoutACatalogKeywordsAndFunctions) {
  const auto r = at_end(Driver::Postgres, "SELECT coa", nullptr);
  ASSERT_FALSE(r.candidates.empty());
  EXPECT_EQ(r.candidates[0],
            (CompletionCandidate{"coalesce", "coalesce()", "null", 945, kFunction}));
  EXPECT_EQ(r.candidates[1], (CompletionCandidate{"COALESCE", "COALESCE", "", 895, kKeyword}));
}

// A column name holding a dot is one identifier: it is quoted whole, never
// split as if it were schema and name.
TEST(CompleteSql, DottedColumnNamesAreQuotedWhole) {
  auto m = std::make_shared<SchemaModel>();
  m->database = "d";
  add_table(*m, "t", {{"a.b", "text", ""}});
  const auto r = at(Driver::Postgres, "SELECT  FROM t", 7, m);
  ASSERT_FALSE(r.candidates.empty());
  // Quoted in two pieces, "a"."b" would mean column b of a table a.
  EXPECT_EQ(r.candidates[0].insert_text, "\"a.b\"");
}

// ---------------------------------------------------------------------------
// Join offers.

TEST(SuggestJoinCompletions, OrderPenaltiesAndTablesInScope) {
  // A chain of two keys: order_items points at orders, and orders at customers.
  auto m = std::make_shared<SchemaModel>();
  m->database = "d";
  add_table(*m, "customers", {{"id", "int", "PRI"}});
  add_table(*m, "orders", {{"id", "int", "PRI"}, {"customer_id", "int", "MUL"}});
  add_table(*m, "order_items", {{"id", "int", "PRI"}, {"order_id", "int", "MUL"}});
  add_fk(*m, "orders", "customer_id", "customers", "id");
  add_fk(*m, "order_items", "order_id", "orders", "id");
  CompletionDialectScope scope(Driver::MySQL);
  const std::vector<TableRef> tables = {{"orders", "o", 14}, {"customers", "c", 30}};
  // Aliases and table names both count as taken, so the new aliases become o2 and c2, while oi is
  // still free.
  const Strings in_use = {"o", "orders", "c", "customers"};
  const auto got = suggest_join_completions(*m, tables, in_use);
  // Tables already in scope may be joined again, but fall below zero: -100 and -160 against 540
  // for order_items. The list isn't sorted by score, so the expected order is the one in which
  // joins are returned. The detail names the table of the key column when that table is the one
  // being joined.
  const std::vector<JoinCompletion> want = {
      {"orders", "o2", "o2.customer_id = c.id", -100, "FK orders.customer_id \u2192 customers"},
      {"customers", "c2", "c2.id = o.customer_id", -160, "FK customer_id \u2192 customers"},
      {"order_items", "oi", "oi.order_id = o.id", 540, "FK order_items.order_id \u2192 orders"},
  };
  EXPECT_EQ(got, want);
  // With no table on the left there is nothing to join to.
  EXPECT_TRUE(suggest_join_completions(*m, {}, {}).empty());
}

// The name index answers as the walk over the whole catalog does.
TEST(SchemaNameIndex, SameAnswersAsTheWalk) {
  // The fixed seed makes a failing round come back on the next run, so the round number in the
  // message is enough to find it.
  std::mt19937 rng(7);
  // Chosen to strain name matching: singular and plural pairs, differing case, camel case beside
  // underscores, a two-byte letter, a schema prefix, and "ies" and "s", which are nothing but a
  // plural ending.
  const Strings stems = {"order",     "orders",     "Order",    "OrderItem",   "order_item",
                         "category",  "categories", "box",      "boxes",       "address",
                         "addresses", "ies",        "s",        "caf\xc3\xa9", "sales.order",
                         "user",      "Users",      "xml_data", "XMLData"};
  // Several spellings of an id ending, plus none at all and one that isn't an id.
  const Strings suffixes = {"_id", "ID", "Id", "id", "__id", "_ID", "", "_key"};
  for (int round = 0; round < 20; ++round) {
    SchemaModel m;
    m.database = "d";
    const int tables = 4 + static_cast<int>(rng() % 8);
    for (int t = 0; t < tables; ++t) {
      std::string name = stems[rng() % stems.size()];
      if (rng() % 3 == 0) name += std::to_string(t);
      // A name drawn twice is skipped, as add_table would list it a second time; a round may
      // therefore have fewer tables than drawn.
      if (m.columns.count(name) != 0) continue;
      std::vector<Col> cols;
      if (rng() % 4 != 0) cols.push_back({rng() % 2 ? "id" : "ID", "int", rng() % 3 ? "PRI" : ""});
      const int n = static_cast<int>(rng() % 5);
      for (int c = 0; c < n; ++c) {
        const std::string col = stems[rng() % stems.size()] + suffixes[rng() % suffixes.size()];
        cols.push_back({col, "int", rng() % 4 == 0 ? "PRI" : ""});
      }
      add_table(m, name, cols);
    }
    // At most three keys. Both draws may hit the same table, which gives a self-reference.
    for (int k = 0; k < 3 && m.tables.size() > 1; ++k) {
      const std::string& a = m.tables[rng() % m.tables.size()];
      const std::string& b = m.tables[rng() % m.tables.size()];
      const auto ca = m.columns[a];
      const auto cb = m.columns[b];
      // A table without columns has nothing to pick from, and a remainder by size zero is
      // undefined.
      if (ca.empty() || cb.empty()) continue;
      add_fk(m, a, ca[rng() % ca.size()].name, b, cb[rng() % cb.size()].name);
    }
    // The index is built on a copy, after the last table and key, so m stays without one and takes
    // the slow way.
    SchemaModel indexed = m;
    index_schema_names(indexed);
    // If the index were missing, both sides would walk the catalog and the comparisons would prove
    // nothing.
    ASSERT_TRUE(indexed.index);
    for (const std::string& t : m.tables) {
      ASSERT_EQ(quarn::core::join_suggestions(indexed, t), quarn::core::join_suggestions(m, t))
          << "round " << round << " table " << t;
    }
    const auto plain = std::make_shared<const SchemaModel>(m);
    const auto fast = std::make_shared<const SchemaModel>(indexed);
    // Short prefixes that hit many names, one in capitals, and "caf", which stops right before the
    // two-byte letter.
    for (const char* typed : {"o", "or", "ca", "us", "x", "i", "caf", "ORD", "s"}) {
      const std::string text = std::string("SELECT ") + typed;
      ASSERT_EQ(at_end(Driver::MySQL, text, fast), at_end(Driver::MySQL, text, plain)) << text;
    }
    for (const std::string& t : m.tables) {
      // The backquotes keep names such as order or sales.order whole as one identifier.
      const std::string text = "SELECT * FROM `" + t + "` x JOIN ";
      ASSERT_EQ(at_end(Driver::MySQL, text, fast), at_end(Driver::MySQL, text, plain)) << text;
    }
  }
}

}  // namespace
