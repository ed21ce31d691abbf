// The diagram graph, its layout and its DBML and Mermaid texts from schemas
// read by the session from the test PostgreSQL and MariaDB servers; the texts
// are read back by those languages' own parsers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/driver/driver.h"
#include "core/erd/design.h"
#include "core/erd/graph.h"
#include "core/erd/layout.h"
#include "core/erd/text.h"
#include "core/history.h"
#include "core/session/session.h"
#include "core/url.h"
#include "support/test_support.h"

using namespace quarn::core;
using namespace quarn::core::erd;
namespace fs = std::filesystem;

namespace {

// The folder holding @dbml/core, mermaid and jsdom.
std::string node_modules() {
  // An unset variable and an empty one are treated alike, and both fall through to the default
  // below.
  if (const char* v = std::getenv("QUARN_NODE_MODULES"); v != nullptr && *v != '\0') return v;
  // The default lies two folders above the fixtures, so QUARN_FIXTURES has to be set when this
  // line runs. With QUARN_FIXTURES at /a/b/c it is /a/b/c/../../node_modules, which is
  // /a/node_modules.
  return (fs::path(std::getenv("QUARN_FIXTURES")) / ".." / ".." / "node_modules").string();
}

// Empty when the parser of `kind` ("dbml", "mermaid") reads the text; else
// its complaint. "dbml-keys" gives the keys the DBML parser read, as JSON.
std::string parse_back(const std::string& kind, const std::string& text, bool want_output = false) {
  // Writes the text to a file in a temporary folder and runs the script parse_back.mjs on it with
  // node. `kind` serves both as the file's extension and as the script's mode. An empty result
  // means success unless want_output is set, in which case a successful run returns what the
  // script printed.
  quarn::test::TempDir dir;
  const fs::path file = dir.path() / ("text." + kind);
  quarn::test::write_file(file, text);
  const std::string script =
      (fs::path(std::getenv("QUARN_FIXTURES")) / "erd" / "parse_back.mjs").string();
  // popen reads only standard output, so 2>&1 is what brings a complaint written to standard error
  // into the result. The single quotes keep paths with spaces in one piece for the shell.
  const std::string cmd =
      "node '" + script + "' '" + node_modules() + "' " + kind + " '" + file.string() + "' 2>&1";
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return "node could not be started";
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // Reading to the end of the output comes before pclose, which closes the pipe and waits for
  // node; closing earlier could cut off a script that is still writing. The status is 0 only when
  // the command exited with 0.
  const int status = pclose(p);
  if (status == 0) return want_output ? out : "";
  // A parser that fails without printing must not return an empty string, because callers read
  // that as success.
  return out.empty() ? "the parser failed" : out;
}

// Gives each test a database of its own on the server named by the parameter, filled with a small
// shop, and the graph read back from it. SetUp connects, creates, fills and loads in that order;
// TearDown drops what was created. Tests may therefore add tables of their own, as
// DottedNamesAreTheirOwnCards does, without disturbing the others.
class ErdLive : public ::testing::TestWithParam<Driver> {
 protected:
  void SetUp() override {
    const bool pg = GetParam() == Driver::Postgres;
    if (pg) {
      connect_to("QUARN_TEST_PG_URL");
    } else {
      connect_to("QUARN_TEST_MYSQL_URL");
    }
    // An assertion or early return inside connect_to leaves only that function, so SetUp has to
    // look at core to learn whether there is a session to go on with.
    if (!core) return;
    ASSERT_TRUE(fs::exists(fs::path(node_modules()) / "@dbml" / "core"))
        << "the DBML and Mermaid parsers are missing from " << node_modules()
        << ": run scripts/setup";
    // The process id and a random number below 100000 keep the names of parallel runs and of
    // successive tests apart, giving for example quarn_erd_4242_137. The names hold only
    // lower-case letters, digits and underscores, so the statements can use them unquoted.
    std::random_device rd;
    const std::string tag = std::to_string(getpid()) + "_" + std::to_string(rd() % 100000);
    db = "quarn_erd_" + tag;
    crm = "quarn_crm_" + tag;
    admin("CREATE DATABASE " + db);
    // From here TearDown drops the database, even when a later assertion ends SetUp early, since
    // googletest runs TearDown in that case too.
    made_db = true;
    std::vector<std::string> sql;
    if (pg) {
      // Parents come before the tables that reference them, as the statements run one by one. The
      // set covers a key to the same table, a two-column key, a key that is also the primary key,
      // a second schema, and names holding a backslash, a quote, a space, a hyphen, an accented
      // letter or a reserved word.
      sql = {"CREATE TABLE customers (id int PRIMARY KEY, email varchar(200) UNIQUE)",
             "CREATE TABLE orders (id int PRIMARY KEY, customer_id int NOT NULL REFERENCES "
             "customers ON DELETE CASCADE, parent_id int REFERENCES orders(id))",
             "CREATE TABLE order_items (order_id int NOT NULL REFERENCES orders, line int, "
             "\"order id\" numeric(10,2), PRIMARY KEY (order_id, line))",
             "CREATE TABLE profiles (customer_id int PRIMARY KEY REFERENCES customers)",
             "CREATE TABLE shipments (id int PRIMARY KEY, order_id int, line int, FOREIGN KEY "
             "(order_id, line) REFERENCES order_items (order_id, line))",
             "CREATE SCHEMA sales",
             "CREATE TABLE sales.regions (id int PRIMARY KEY, customer_id int REFERENCES "
             "customers)",
             "CREATE TABLE \"a\\\" (id int PRIMARY KEY)",
             "CREATE TABLE \"q\"\"x\" (id int PRIMARY KEY, \"a\\\" int REFERENCES \"a\\\")",
             "CREATE TABLE \"order items\" (\"é id\" int PRIMARY KEY, note text)",
             "CREATE TABLE \"order-items\" (\"select\" int, \"from\" text REFERENCES "
             "\"order items\" (note) )"};
      // The last key needs a unique parent column.
      sql.insert(sql.end() - 1, "ALTER TABLE \"order items\" ADD UNIQUE (note)");
    } else {
      // MariaDB lets a foreign key point into another database, so this branch needs a second one,
      // and it must exist before orders references its accounts table. PostgreSQL has no such
      // keys, and there crm stays unmade.
      admin("CREATE DATABASE " + crm);
      made_crm = true;
      sql = {"CREATE TABLE " + crm + ".accounts (id int PRIMARY KEY)",
             "CREATE TABLE customers (id int PRIMARY KEY, email varchar(200) UNIQUE)",
             "CREATE TABLE orders (id int PRIMARY KEY, customer_id int NOT NULL, parent_id int, "
             "account_id int, CONSTRAINT orders_customer_id_fkey FOREIGN KEY (customer_id) "
             "REFERENCES customers (id) ON DELETE CASCADE, FOREIGN KEY (parent_id) REFERENCES "
             "orders (id), FOREIGN KEY (account_id) REFERENCES " +
                 crm + ".accounts (id))",
             "CREATE TABLE order_items (order_id int NOT NULL, line int, `order id` "
             "numeric(10,2), PRIMARY KEY (order_id, line), FOREIGN KEY (order_id) REFERENCES "
             "orders (id))",
             "CREATE TABLE profiles (customer_id int PRIMARY KEY, FOREIGN KEY (customer_id) "
             "REFERENCES customers (id))",
             "CREATE TABLE shipments (id int PRIMARY KEY, order_id int, line int, FOREIGN KEY "
             "(order_id, line) REFERENCES order_items (order_id, line))"};
    }
    auto c = core->pool().open(db);
    ASSERT_TRUE(c) << c.error().text;
    for (const std::string& s : sql) {
      auto r = (*c)->execute(s);
      ASSERT_TRUE(r) << s << ": " << r.error().text;
    }
    c->reset();
    auto info = session::load_table_columns_and_keys(*core, db, true);
    ASSERT_TRUE(info) << info.error().text;
    // The graph comes from what the server reports about the tables, so the tests below cover the
    // reading of columns and keys as well as the drawing.
    graph = erd_graph_tables(**info);
  }
  // Sets core as its last step, after the URL parsed and the session connected. A non-null core
  // therefore means a usable session, and on failure it stays null.
  void connect_to(const char* env) {
    QUARN_REQUIRE_SERVER_URL(url, env);
    auto parsed = parse_connection_url(url);
    ASSERT_TRUE(parsed) << parsed.error();
    auto made = session::connect_and_read_server_info(parsed->config, parsed->password,
                                                      std::make_shared<HistoryStore>());
    ASSERT_TRUE(made) << made.error().text;
    core = *made;
  }
  void TearDown() override {
    if (!core) return;
    const bool pg = GetParam() == Driver::Postgres;
    // PostgreSQL refuses to drop a database that still has connections; WITH (FORCE) ends them
    // first. The drops also have to come before close_session, because admin takes its connection
    // from the session's pool.
    if (made_db) admin("DROP DATABASE " + db + (pg ? " WITH (FORCE)" : ""));
    // This follows the drop of db: orders in db references accounts in crm, and the server would
    // refuse to drop a parent table that is still referenced.
    if (made_crm) admin("DROP DATABASE " + crm);
    session::close_session(*core);
  }
  // Opens with an empty database name because the statements sent here create or drop the test
  // databases themselves. A failed assertion marks the test as failed but returns from this method
  // only, so the caller runs on.
  void admin(const std::string& sql) {
    auto c = core->pool().open("");
    ASSERT_TRUE(c) << c.error().text;
    auto r = (*c)->execute(sql);
    ASSERT_TRUE(r) << sql << ": " << r.error().text;
  }
  // Finds the first key from child to parent by card name, or nullptr when there is none. A second
  // key between the same two tables would go unseen. The pointer leads into graph.relations and
  // holds only while that vector is unchanged.
  const ErdRelation* relation(const std::string& child, const std::string& parent) const {
    for (const auto& r : graph.relations) {
      if (graph.tables[r.from].name == child && graph.tables[r.to].name == parent) return &r;
    }
    return nullptr;
  }

  session::SessionCorePtr core;
  std::string db, crm;
  // These record which databases TearDown has to drop, as SetUp can stop before creating either.
  bool made_db = false, made_crm = false;
  ErdGraph graph;
};

TEST_P(ErdLive, TheGraphOfTheShop) {
  const ErdRelation* profile = relation("profiles", "customers");
  ASSERT_NE(profile, nullptr);
  // profiles.customer_id is the table's whole primary key, so a customer has at most one profile.
  EXPECT_TRUE(profile->one_to_one);
  const ErdRelation* item = relation("order_items", "orders");
  ASSERT_NE(item, nullptr);
  // order_id is only half of the primary key (order_id, line), so one order can have many items
  // and the key is not one to one.
  EXPECT_FALSE(item->one_to_one);
  const ErdRelation* order = relation("orders", "customers");
  ASSERT_NE(order, nullptr);
  EXPECT_FALSE(order->nullable);
  EXPECT_FALSE(order->one_to_one);
  EXPECT_EQ(order->on_delete, "CASCADE");
  const ErdRelation* self = relation("orders", "orders");
  ASSERT_NE(self, nullptr);
  EXPECT_TRUE(self->nullable);
  const ErdRelation* composite = relation("shipments", "order_items");
  ASSERT_NE(composite, nullptr);
  EXPECT_EQ(composite->columns, (std::vector<std::string>{"order_id", "line"}));
  EXPECT_EQ(composite->ref_columns, (std::vector<std::string>{"order_id", "line"}));

  const auto& orders = graph.tables[*table_index_by_name(graph, "orders")];
  size_t into_orders = 0;
  // Despite its name, the counter adds up the keys whose child is orders. Those are customer_id to
  // customers and parent_id to orders itself, hence 2; on MariaDB account_id is a third key of the
  // table but leads to a table outside the graph.
  for (const auto& r : graph.relations) into_orders += graph.tables[r.from].name == "orders";
  // The key into the other database draws nothing.
  EXPECT_EQ(into_orders, 2u);
  if (GetParam() == Driver::MySQL) {
    for (const auto& c : orders.columns) {
      if (c.name == "account_id") {
        EXPECT_FALSE(c.foreign_key);
      }
    }
  } else {
    // A table of another schema is a card with its key.
    EXPECT_NE(relation("sales.regions", "customers"), nullptr);
  }

  // Laid out: every parent left of its children, no two cards overlapping.
  std::vector<ErdSize> sizes;
  for (const auto& t : graph.tables) {
    // Each card is 240 wide, and its height grows with its columns: customers has two, which gives
    // 34 + 22 * 2 = 78.
    sizes.push_back({240, 34 + 22 * static_cast<float>(t.columns.size())});
  }
  std::vector<LayoutEdge> edges;
  // An edge is written child first, parent second. The key from orders to itself goes in as well,
  // and the layout has to cope with it.
  for (const auto& r : graph.relations) edges.emplace_back(r.from, r.to);
  const auto pos = auto_layout(sizes, edges, kWholeDiagramSpacing);
  const size_t ci = *table_index_by_name(graph, "customers");
  EXPECT_LT(pos[ci].x, pos[*table_index_by_name(graph, "orders")].x);
  EXPECT_LT(pos[*table_index_by_name(graph, "orders")].x,
            pos[*table_index_by_name(graph, "order_items")].x);
  for (size_t a = 0; a < pos.size(); ++a) {
    for (size_t b = a + 1; b < pos.size(); ++b) {
      // Two cards are apart when, on either axis, one ends at or before the point where the other
      // begins. Cards that merely touch therefore pass.
      const bool apart = pos[a].x + sizes[a].w <= pos[b].x || pos[b].x + sizes[b].w <= pos[a].x ||
                         pos[a].y + sizes[a].h <= pos[b].y || pos[b].y + sizes[b].h <= pos[a].y;
      EXPECT_TRUE(apart) << graph.tables[a].name << " / " << graph.tables[b].name;
    }
  }
}

TEST_P(ErdLive, TextsReadBackWithTheirParsers) {
  const std::string dbml = to_dbml(graph, std::nullopt);
  const std::string mermaid = to_mermaid(graph, std::nullopt);
  EXPECT_EQ(parse_back("dbml", dbml), "") << dbml;
  EXPECT_EQ(parse_back("mermaid", mermaid), "") << mermaid;
  // The parser reads the two-column key of order_items as one key, and the
  // one-column keys as they are.
  const std::string keys = parse_back("dbml-keys", dbml, true);
  // Only the "dbml-keys" mode can show this: a text with two separate one-column keys might also
  // parse, but it would list order_id and line in two arrays instead of one.
  EXPECT_NE(keys.find("\"order_items\":[[\"order_id\",\"line\"]]"), std::string::npos) << keys;
  EXPECT_NE(keys.find("\"orders\":[[\"id\"]]"), std::string::npos) << keys;
  // The left end "||" means exactly one customer, because customer_id is NOT NULL, and "o{" means
  // any number of orders. In the profiles line below, the right end is "o|", at most one, since
  // that key is one to one.
  EXPECT_NE(mermaid.find("    customers ||--o{ orders : \"customer_id\"\n"), std::string::npos)
      << mermaid;
  EXPECT_NE(mermaid.find("    customers ||--o| profiles : \"customer_id\"\n"), std::string::npos)
      << mermaid;
  // The comma in numeric(10,2) becomes a hyphen and the space in the column name an underscore.
  // The type word differs because each server reports its own name for the same type.
  EXPECT_NE(mermaid.find(GetParam() == Driver::Postgres ? "        numeric(10-2) order_id\n"
                                                        : "        decimal(10-2) order_id\n"),
            std::string::npos)
      << mermaid;
  // One expectation serves both servers because the MariaDB script names its constraint
  // orders_customer_id_fkey, the name PostgreSQL gives an unnamed key on that column.
  EXPECT_NE(dbml.find("Ref orders_customer_id_fkey: orders.customer_id > customers.id "
                      "[delete: cascade]\n"),
            std::string::npos)
      << dbml;
  // Only the PostgreSQL script creates these names. DBML escapes a backslash or quote with a
  // backslash, while Mermaid swaps them for an underscore and an apostrophe. In the column "é id"
  // the accented letter and the space become one underscore each, giving __id.
  if (GetParam() == Driver::Postgres) {
    EXPECT_NE(dbml.find("Table \"a\\\\\" {\n"), std::string::npos) << dbml;
    EXPECT_NE(dbml.find("Table \"q\\\"x\" {\n"), std::string::npos) << dbml;
    EXPECT_NE(dbml.find("Table \"order-items\" {\n"), std::string::npos) << dbml;
    EXPECT_NE(mermaid.find("    \"a_\" {\n"), std::string::npos) << mermaid;
    EXPECT_NE(mermaid.find("    \"q'x\" {\n"), std::string::npos) << mermaid;
    EXPECT_NE(mermaid.find("    order-items {\n"), std::string::npos) << mermaid;
    EXPECT_NE(mermaid.find("    \"order items\" {\n"), std::string::npos) << mermaid;
    EXPECT_NE(mermaid.find("        integer __id PK\n"), std::string::npos) << mermaid;
  }

  // A focused scope leaves out the keys that lead outside it.
  const size_t ci = *table_index_by_name(graph, "customers");
  // Zero hops keep only customers itself. The keys of orders and profiles start outside that
  // scope, so no Ref line may remain, and the shortened text must still parse.
  const ErdScope scope = erd_tables_within_hops(graph, ci, 0);
  EXPECT_EQ(to_dbml(graph, scope).find("Ref "), std::string::npos);
  EXPECT_EQ(parse_back("dbml", to_dbml(graph, scope)), "");
}

TEST_P(ErdLive, TheProbeWritesTheDiagram) {
  const char* url =
      std::getenv(GetParam() == Driver::Postgres ? "QUARN_TEST_PG_URL" : "QUARN_TEST_MYSQL_URL");
  const auto text = quarn::test::run_probe({"erd", url, db, "mermaid"});
  ASSERT_EQ(text.status, 0);
  // The text mode prints a single JSON line holding the whole diagram, whereas the layout mode
  // prints one line per table, the first being the graph's first table.
  ASSERT_EQ(text.lines.size(), 1u);
  EXPECT_EQ(text.lines[0]["text"], to_mermaid(graph, std::nullopt));
  const auto layout = quarn::test::run_probe({"erd", url, db, "layout"});
  ASSERT_EQ(layout.status, 0);
  ASSERT_EQ(layout.lines.size(), graph.tables.size());
  EXPECT_EQ(layout.lines[0]["table"], graph.tables[0].name);
}

// Tables whose names hold dots, quotes, spaces and capitals, beside the
// tables those names would be if they were cut at a dot: each card keeps its
// own columns and keys, and a reference names the card it spells.
TEST_P(ErdLive, DottedNamesAreTheirOwnCards) {
  const bool pg = GetParam() == Driver::Postgres;
  std::vector<std::string> sql;
  if (pg) {
    sql = {"CREATE SCHEMA my",
           "CREATE TABLE my.t (id int PRIMARY KEY, in_schema int)",
           "CREATE TABLE \"my.t\" (id int PRIMARY KEY, in_public int, t_id int REFERENCES my.t)",
           "CREATE TABLE my (id int PRIMARY KEY, t int)",
           "CREATE SCHEMA \"Odd.S\"",
           "CREATE TABLE \"Odd.S\".\"T \"\"x\" (id int PRIMARY KEY, odd int REFERENCES \"my.t\")"};
  } else {
    sql = {"CREATE TABLE `my.t` (id int PRIMARY KEY, dotted int)",
           "CREATE TABLE my (id int PRIMARY KEY, t int)",
           "CREATE TABLE `A``b.C d` (id int PRIMARY KEY, ref int, FOREIGN KEY (ref) "
           "REFERENCES `my.t` (id))"};
  }
  {
    auto c = core->pool().open(db);
    ASSERT_TRUE(c) << c.error().text;
    for (const std::string& s : sql) {
      auto r = (*c)->execute(s);
      ASSERT_TRUE(r) << s << ": " << r.error().text;
    }
  }
  // The fixture's graph was read before these tables existed, so the columns and keys are loaded
  // again, and the checks below use g rather than graph.
  auto info = session::load_table_columns_and_keys(*core, db, true);
  ASSERT_TRUE(info) << info.error().text;
  const ErdGraph g = erd_graph_tables(**info);
  auto columns = [&](const std::string& card) {
    std::string out;
    // A missing card gives the words "no card" instead of an empty list, so a wrong label shows up
    // plainly in the failed comparison.
    const auto at = table_index_by_name(g, card);
    if (!at) return std::string("no card");
    for (const auto& c : g.tables[*at].columns) out += (out.empty() ? "" : ",") + c.name;
    return out;
  };
  auto keys_from = [&](const std::string& card) {
    std::string out;
    for (const auto& r : g.relations) {
      if (g.tables[r.from].name == card) out += (out.empty() ? "" : ",") + g.tables[r.to].name;
    }
    return out;
  };
  struct Card {
    std::string label, columns, parents;
  };
  std::vector<Card> cards;
  if (pg) {
    // On PostgreSQL the label my.t is table t of schema my, while the quoted "my.t" is the table
    // in public whose own name holds the dot. MariaDB has no schemas within a database, so its
    // labels are the bare names, even with dots, backticks and spaces.
    cards = {{"my.t", "id,in_schema", ""},
             {"\"my.t\"", "id,in_public,t_id", "my.t"},
             {"my", "id,t", ""},
             {"\"Odd.S\".\"T \"\"x\"", "id,odd", "\"my.t\""}};
  } else {
    cards = {{"my.t", "id,dotted", ""}, {"my", "id,t", ""}, {"A`b.C d", "id,ref", "my.t"}};
  }
  for (const Card& c : cards) {
    EXPECT_EQ(columns(c.label), c.columns) << c.label;
    EXPECT_EQ(keys_from(c.label), c.parents) << c.label;
  }

  // A reference: the longest card name before a dot, its column found there.
  struct Ref {
    std::string text, card;
    std::string column;  // empty: the reference names the card itself
  };
  std::vector<Ref> refs;
  if (pg) {
    // The quoted "T_ID" keeps its capitals and misses the column t_id, so only the card is found,
    // while the unquoted T_ID is matched as t_id. The text my.t means the card my.t, not column t
    // of card my, because the longer card name wins.
    refs = {{"\"my.t\".in_public", "\"my.t\"", "in_public"},
            {"\"my.t\".\"T_ID\"", "\"my.t\"", ""},
            {"\"my.t\".T_ID", "\"my.t\"", "t_id"},
            {"my.t.in_schema", "my.t", "in_schema"},
            {"my.t", "my.t", ""},
            {"my.id", "my", "id"},
            {"\"Odd.S\".\"T \"\"x\".odd", "\"Odd.S\".\"T \"\"x\"", "odd"},
            {"\"my.t\"", "\"my.t\"", ""}};
  } else {
    refs = {{"my.t.dotted", "my.t", "dotted"},
            {"my.t", "my.t", ""},
            {"my.id", "my", "id"},
            {"A`b.C d.REF", "A`b.C d", "ref"}};
  }
  for (const Ref& r : refs) {
    const auto got = resolve_column_ref(g, r.text);
    ASSERT_TRUE(got) << r.text;
    EXPECT_EQ(g.tables[got->first].name, r.card) << r.text;
    // A card without a column is a valid answer, so having no column must coincide with an empty
    // expectation before the column name is compared.
    ASSERT_EQ(got->second.has_value(), !r.column.empty()) << r.text;
    if (got->second) {
      EXPECT_EQ(g.tables[got->first].columns[*got->second].name, r.column) << r.text;
    }
  }
  EXPECT_FALSE(resolve_column_ref(g, pg ? "\"my\".x" : "nope.id").has_value());
}

// Shows that parse_back can fail at all; without this, the empty results expected elsewhere would
// prove little. The DBML text never closes its bracket, and the Mermaid label has a stray quote.
TEST(ErdParseBack, BrokenTextsAreRejected) {
  // This has to be checked first: with the parsers missing, parse_back would return a complaint
  // too, and both expectations would pass for the wrong reason.
  ASSERT_TRUE(fs::exists(fs::path(node_modules()) / "mermaid"))
      << "the DBML and Mermaid parsers are missing from " << node_modules()
      << ": run scripts/setup";
  EXPECT_NE(parse_back("dbml", "Table a {\n  id int [pk\n"), "");
  EXPECT_NE(parse_back("mermaid", "erDiagram\n    a ||--o{ b : x y \"\n"), "");
}

INSTANTIATE_TEST_SUITE_P(Servers, ErdLive, ::testing::Values(Driver::Postgres, Driver::MySQL),
                         [](const auto& info) {
                           // The name becomes the end of the test's name, so a run can be filtered
                           // by server. Driver::MySQL is shown as MariaDB, the server these tests
                           // connect to.
                           return info.param == Driver::Postgres ? "Postgres" : "MariaDB";
                         });

}  // namespace
