// The schema tree's rows built from object lists of each dialect (groups,
// sections, filtering, toggled keys, labels, tooltips), and the sidebar in a
// workspace: header clicks, selection, a list of 20,000 objects drawing only
// the rows in view, the spinner, and the database picker's drop-down.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>

#include "core/text.h"
#include "src/kit/overlay.h"
#include "src/shell/db_picker.h"
#include "src/shell/main_window.h"
#include "src/shell/schema_tree.h"
#include "src/shell/schema_tree_view.h"
#include "src/shell/workspace.h"
#include "src/view_api/open_tabs.h"
#include "support/test_support.h"

namespace {

namespace core = quarn::core;
namespace session = quarn::core::session;
using core::Driver;
using quarn::app::DatabaseInfo;
using quarn::app::ObjectRow;
using quarn::app::OpenConnection;
using quarn::app::SchemaHeader;
using quarn::app::SchemaTreeView;
using quarn::app::SectionHeader;
using quarn::app::TreeEntries;
using session::ObjectKind;

// The schema is not joined to the name here: a caller wanting a qualified name writes it out, as
// in table("hr.staff", "hr"). Fields without a parameter keep their defaults, so a test that needs
// sizes or an engine sets them on the returned value.
session::TableInfo table(std::string name, std::string schema, uint64_t rows = 0,
                         ObjectKind kind = ObjectKind::Table) {
  session::TableInfo t;
  t.name = std::move(name);
  t.schema = std::move(schema);
  t.rows = rows;
  t.kind = kind;
  return t;
}

// public: two tables, a view, a function and a trigger; sales: tables
// only; hr: one table.
session::SchemaObjects postgres_objects() {
  // Other tests count on this order and these positions. hr.staff comes first, so hr is the first
  // group although public is the default schema, and tables[3] is orders, which the cache test
  // edits in place. The names are all different, which lets a test key a map by name.
  session::SchemaObjects o;
  o.database = "shop";
  o.tables = {table("hr.staff", "hr"),
              table("customers", "public", 999),
              table("order_totals", "public", 0, ObjectKind::View),
              table("orders", "public", 12345),
              table("sales.regions", "sales", 7),
              table("sales.targets", "sales", 0)};
  o.routines = {{"order_sum", "public", "integer", ObjectKind::Function}};
  o.triggers = {{"orders_audit", "public", "orders", "AFTER", "INSERT"}};
  return o;
}

// One line per entry: "S key label total [collapsed] [default]",
// "G key title count [collapsed] [indented]", "O name label kind depth".
std::vector<std::string> describe(const TreeEntries& list) {
  // Flags are written only when set, so comparing whole lines also proves that a header is not
  // collapsed, not default or not indented.
  std::vector<std::string> out;
  for (const auto& e : list.entries) {
    if (const auto* s = std::get_if<SchemaHeader>(&e)) {
      out.push_back("S " + s->key + " " + s->label + " " + std::to_string(s->total) +
                    (s->collapsed ? " collapsed" : "") + (s->is_default ? " default" : ""));
    } else if (const auto* g = std::get_if<SectionHeader>(&e)) {
      out.push_back("G " + g->key + " " + g->title + " " + std::to_string(g->count) +
                    (g->collapsed ? " collapsed" : "") + (g->indented ? " indented" : ""));
    } else if (const auto* r = std::get_if<ObjectRow>(&e)) {
      out.push_back("O " + std::string(r->name) + " " + std::string(r->label) + " " +
                    std::to_string(static_cast<int>(r->kind)) + " " + std::to_string(r->depth));
    }
  }
  return out;
}

std::vector<std::string> build(Driver d, const session::SchemaObjects& o, std::string filter,
                               std::vector<std::string> keys = {}) {
  // The list returned by build_tree_entries lives until the end of this full expression, so
  // describe() must have copied everything into its own strings by then. Holding on to entries
  // instead of strings would need the list kept as well.
  return describe(*quarn::app::build_tree_entries(d, o, filter, keys));
}

// The total on a schema line counts matching objects of all kinds, not only tables. Unfiltered,
// public has 2 tables + 1 view + 1 function + 1 trigger = 5; with "ORD" customers drops out and
// the total is 4.
TEST(SchemaTreeEntries, PostgresGroupsBySchemaInOrderOfFirstAppearance) {
  struct Case {
    const char* what;
    std::string filter;
    std::vector<std::string> keys;
    std::vector<std::string> want;
  };
  // Keys name what was toggled: "schema:hr" is a group, "public/tables" a section inside one. A
  // closed group hides its section headers too but keeps its total, while a closed section hides
  // only its objects. "sales/views" names a section that has no entries, and the expected rows
  // show that such a key changes nothing.
  const std::vector<Case> cases = {
      {"everything",
       "",
       {},
       {"S schema:hr hr 1", "G hr/tables Tables 1 indented", "O hr.staff staff 0 2",
        "S schema:public public 5 default", "G public/tables Tables 2 indented",
        "O customers customers 0 2", "O orders orders 0 2", "G public/views Views 1 indented",
        "O order_totals order_totals 1 2", "G public/funcs Functions 1 indented",
        "O order_sum order_sum 3 2", "G public/triggers Triggers 1 indented",
        "O orders_audit orders_audit 4 2", "S schema:sales sales 2",
        "G sales/tables Tables 2 indented", "O sales.regions regions 0 2",
        "O sales.targets targets 0 2"}},
      {"an upper-case filter is lowered; schemas without a match go",
       "ORD",
       {},
       {"S schema:public public 4 default", "G public/tables Tables 1 indented",
        "O orders orders 0 2", "G public/views Views 1 indented", "O order_totals order_totals 1 2",
        "G public/funcs Functions 1 indented", "O order_sum order_sum 3 2",
        "G public/triggers Triggers 1 indented", "O orders_audit orders_audit 4 2"}},
      {"the filter reads the full name, schema included",
       "sales.",
       {},
       {"S schema:sales sales 2", "G sales/tables Tables 2 indented", "O sales.regions regions 0 2",
        "O sales.targets targets 0 2"}},
      {"toggled keys close a group and a section",
       "",
       {"schema:hr", "public/tables", "sales/views"},
       {"S schema:hr hr 1 collapsed", "S schema:public public 5 default",
        "G public/tables Tables 2 collapsed indented", "G public/views Views 1 indented",
        "O order_totals order_totals 1 2", "G public/funcs Functions 1 indented",
        "O order_sum order_sum 3 2", "G public/triggers Triggers 1 indented",
        "O orders_audit orders_audit 4 2", "S schema:sales sales 2",
        "G sales/tables Tables 2 indented", "O sales.regions regions 0 2",
        "O sales.targets targets 0 2"}},
      {"while filtering every header is open",
       "staff",
       {"schema:hr", "hr/tables"},
       {"S schema:hr hr 1", "G hr/tables Tables 1 indented", "O hr.staff staff 0 2"}},
      {"no match at all", "zzz", {}, {}},
  };
  // The case's description is attached to the failure, since all cases share this one assertion.
  for (const auto& c : cases) {
    EXPECT_EQ(build(Driver::Postgres, postgres_objects(), c.filter, c.keys), c.want) << c.what;
  }
}

TEST(SchemaTreeEntries, MysqlHasOneGroupAndShowsEverySectionAlsoEmpty) {
  // The tables carry the schema "shop", yet the expected rows have no "S" line, section keys have
  // no schema prefix, and objects sit at depth 1 instead of 2.
  session::SchemaObjects o;
  o.tables = {table("orders", "shop", 3), table("v_orders", "shop", 0, ObjectKind::View)};
  o.routines = {{"restock", "shop", "", ObjectKind::Procedure}};
  o.events = {{"nightly", "ENABLED"}};
  EXPECT_EQ(
      build(Driver::MySQL, o, ""),
      (std::vector<std::string>{
          "G tables Tables 1", "O orders orders 0 1", "G views Views 1", "O v_orders v_orders 1 1",
          "G procs Procedures 1", "O restock restock 2 1", "G funcs Functions 0",
          "G triggers Triggers 0", "G events Events 1", "O nightly nightly 5 1"}));
  // With the event gone, the next expectation has six headers that all read 0. The key "tables" is
  // passed along with a filter to show that it has no effect while the filter is set.
  o.events.clear();
  EXPECT_EQ(build(Driver::MySQL, o, "zzz", {"tables"}),
            (std::vector<std::string>{"G tables Tables 0", "G views Views 0",
                                      "G procs Procedures 0", "G funcs Functions 0",
                                      "G triggers Triggers 0", "G events Events 0"}));
  // A toggled key closes its section once the filter is cleared again.
  EXPECT_EQ(build(Driver::MySQL, o, "", {"tables", "views"})[0], "G tables Tables 1 collapsed");
}

TEST(SchemaTreeEntries, SqlServerDefaultSchemaAndNoEventsSection) {
  session::SchemaObjects o;
  // "loose" has an empty schema and appears nowhere in the expected rows: each of the two groups
  // has a total of 1, and no group is made for a nameless schema.
  o.tables = {table("orders", "dbo", 5), table("sales.orders", "sales", 2), table("loose", "", 1)};
  o.events = {{"never", "ENABLED"}};  // only MySQL shows events
  EXPECT_EQ(
      build(Driver::SqlServer, o, ""),
      (std::vector<std::string>{"S schema:dbo dbo 1 default", "G dbo/tables Tables 1 indented",
                                "O orders orders 0 2", "S schema:sales sales 1",
                                "G sales/tables Tables 1 indented", "O sales.orders orders 0 2"}));
  // Only triggers: no group, nothing shown.
  session::SchemaObjects triggers_only;
  // The trigger belongs to dbo, the default schema, and still does not bring up a group by itself.
  // In postgres_objects() the trigger is listed because public has other objects as well.
  triggers_only.triggers = {{"t", "dbo", "orders", "AFTER", "UPDATE"}};
  EXPECT_TRUE(build(Driver::SqlServer, triggers_only, "").empty());
  // PostgreSQL's default is public, not dbo.
  EXPECT_EQ(build(Driver::Postgres, o, "")[0], "S schema:dbo dbo 1");
}

// The label is cut only when text remains on both sides of the first dot. "a.b.c" becomes "b.c",
// but ".x" and "x." stay whole, because a cut would leave an empty schema or an empty label. The
// name itself is kept complete in each case.
TEST(SchemaTreeEntries, LabelsShowThePartAfterTheFirstDotUnderAGroup) {
  struct Case {
    const char* name;
    const char* label;
  } cases[] = {
      {"sales.orders", "orders"}, {"a.b.c", "b.c"}, {".x", ".x"}, {"x.", "x."}, {"plain", "plain"}};
  for (const auto& c : cases) {
    session::SchemaObjects o;
    o.tables = {table(c.name, "s")};
    const auto rows = build(Driver::Postgres, o, "");
    // One table gives exactly a schema header, a section header and the object, so the object is
    // rows[2]. The ASSERT stops the test before that index could run past the end.
    ASSERT_EQ(rows.size(), 3u) << c.name;
    EXPECT_EQ(rows[2], std::string("O ") + c.name + " " + c.label + " 0 2");
  }
  // MySQL shows names whole.
  session::SchemaObjects m;
  // Only the Tables header stands before the object here, hence index 1 and not 2.
  m.tables = {table("a.b", "shop")};
  EXPECT_EQ(build(Driver::MySQL, m, "")[1], "O a.b a.b 0 1");
}

TEST(SchemaTreeTexts, TableTooltips) {
  struct Case {
    session::TableInfo t;
    const char* want;
  };
  // The three numbers are the row count, the data bytes and the index bytes, in that order. All
  // share one type, so the compiler will not notice a swap.
  auto with = [](uint64_t rows, uint64_t data, uint64_t index, std::string engine,
                 std::string collation, std::string comment) {
    session::TableInfo t = table("orders", "shop", rows);
    t.data_length = data;
    t.index_length = index;
    t.engine = std::move(engine);
    t.collation = std::move(collation);
    t.comment = std::move(comment);
    return t;
  };
  // Sizes use steps of 1024: 1572864 / 1024 / 1024 = 1.5 MB and 524288 / 1024 = 512 KB. The cases
  // also fix what happens to empty parts: without an engine the collation stands alone with no
  // separator, an empty comment adds no line, and one row is written in the singular.
  const Case cases[] = {
      {with(12400, 1572864, 524288, "InnoDB", "utf8mb4_general_ci", ""),
       "orders\n~12,400 rows · 1.5 MB data · 512 KB index\nInnoDB · utf8mb4_general_ci"},
      {with(0, 0, 0, "", "", ""), "orders\n~0 rows · 0 B data · 0 B index"},
      {with(5, 10, 20, "", "Latin1_General_CI_AS", ""),
       "orders\n~5 rows · 10 B data · 20 B index\nLatin1_General_CI_AS"},
      {with(5, 10, 20, "", "", "who ordered what"),
       "orders\n~5 rows · 10 B data · 20 B index\nwho ordered what"},
      {with(1, 2048, 0, "Aria", "latin1_swedish_ci", "log"),
       "orders\n~1 row · 2.0 KB data · 0 B index\nAria · latin1_swedish_ci\nlog"},
  };
  for (const auto& c : cases) EXPECT_EQ(quarn::app::table_tooltip(c.t), c.want);
}

TEST(SchemaTreeTexts, RowTooltipsAndSecondaryTextsByKind) {
  // The list has to stay alive in a variable, because the text functions below take both a row and
  // the list's own source and look the details up there.
  const auto list = quarn::app::build_tree_entries(Driver::Postgres, postgres_objects(), "", {});
  std::map<std::string, std::pair<std::string, std::string>> got;
  for (const auto& e : list->entries) {
    if (const auto* r = std::get_if<ObjectRow>(&e)) {
      got[std::string(r->name)] = {quarn::app::object_secondary(*list->source, *r),
                                   quarn::app::object_tooltip(*list->source, *r)};
    }
  }
  using P = std::pair<std::string, std::string>;
  // The secondary text depends on the kind. Tables show a shortened row count, 12345 becoming
  // 12.3K while 999 stays as it is; a view shows nothing, a function its return type, and a
  // trigger its timing and event.
  EXPECT_EQ(got["orders"].first, "12.3K");
  EXPECT_EQ(got["customers"].first, "999");
  EXPECT_EQ(got["sales.targets"].first, "0");
  EXPECT_EQ(got["order_totals"], (P{"", "View order_totals"}));
  EXPECT_EQ(got["order_sum"], (P{"integer", "order_sum"}));
  EXPECT_EQ(got["orders_audit"], (P{"AFTER INSERT", "on orders"}));
  session::SchemaObjects m;
  m.events = {{"nightly", "DISABLED"}};
  const auto events = quarn::app::build_tree_entries(Driver::MySQL, m, "", {});
  // Events is the last section for MySQL, so its only object is the last entry. std::get throws if
  // that entry is a header instead, which fails the test.
  const auto& ev = std::get<ObjectRow>(events->entries.back());
  EXPECT_EQ(quarn::app::object_secondary(*events->source, ev), "DISABLED");
  EXPECT_EQ(quarn::app::object_tooltip(*events->source, ev), "nightly");
  // The two booleans are the collapsed and the default flag, in this order; only the second one
  // changes the tooltip.
  EXPECT_EQ(quarn::app::schema_tooltip(SchemaHeader{"schema:public", "public", 3, false, true}),
            "Schema public (default)");
  EXPECT_EQ(quarn::app::schema_tooltip(SchemaHeader{"schema:sales", "sales", 3, false, false}),
            "Schema sales");
}

// The cache prepares an object list once, and again as soon as any of it
// changes, also with the same number of objects.
TEST(SchemaTreeCache, PreparesOncePerObjectListAndNoticesEveryChange) {
  // sources_made() counts how often the cache prepared an object list. It is the only way here to
  // tell a reused list from an equal one that was built again.
  quarn::app::TreeCache cache;
  std::optional<session::SchemaObjects> objects = postgres_objects();
  // The handle is kept to the end of the test. The next call must return the very same list, not
  // just an equal one, and the last check reads from it after the cache has replaced its source
  // twice for entries() and once for filtered().
  const auto first = cache.entries(Driver::Postgres, objects, "", {});
  EXPECT_EQ(cache.entries(Driver::Postgres, objects, "", {}), first);
  // Five filter changes, as if typed and deleted again, rebuild the rows but not the prepared
  // source, so the counter stays at 1.
  for (const char* f : {"o", "or", "ord", "or", ""})
    (void)cache.entries(Driver::Postgres, objects, f, {});
  EXPECT_EQ(cache.sources_made(), 1u);
  // An edit in place leaves the number of tables at 6, so a comparison by size alone would miss
  // it.
  objects->tables[3].name = "orders_2024";
  const auto renamed = cache.entries(Driver::Postgres, objects, "", {});
  EXPECT_EQ(cache.sources_made(), 2u);
  // Index 6 is the fourth object row's place: header hr, its section, staff, header public, its
  // section, customers, then orders. The rename does not move it.
  EXPECT_EQ(describe(*renamed)[6], "O orders_2024 orders_2024 0 2");
  // Here only a row count changes, no name. It still has to give a new source, because the rows
  // show that number.
  objects->tables[3].rows = 1;
  const auto counted = cache.entries(Driver::Postgres, objects, "", {});
  EXPECT_EQ(cache.sources_made(), 3u);
  // Typing reuses the prepared list, unless it is plainly another one.
  (void)cache.filtered(Driver::Postgres, objects, "ord", {});
  EXPECT_EQ(cache.sources_made(), 3u);
  // The seventh table changes the length of the list, and that is enough for filtered() to prepare
  // it again, taking the counter from 3 to 4. The in-place edits above were checked with entries()
  // only.
  objects->tables.push_back(table("orderly", "public", 2));
  EXPECT_EQ(
      describe(*cache.filtered(Driver::Postgres, objects, "orderly", {})),
      (std::vector<std::string>{"S schema:public public 1 default",
                                "G public/tables Tables 1 indented", "O orderly orderly 0 2"}));
  EXPECT_EQ(cache.sources_made(), 4u);
  // Without an object list both calls still return a list that can be dereferenced; it just has no
  // entries.
  EXPECT_TRUE(cache.filtered(Driver::Postgres, std::nullopt, "", {})->entries.empty());
  EXPECT_TRUE(cache.entries(Driver::Postgres, std::nullopt, "", {})->entries.empty());
  // The rows of an older list stay readable after the cache moved on.
  EXPECT_EQ(std::get<ObjectRow>(first->entries[6]).name, "orders");
}

TEST(DatabasePickerRows, SizesCurrentAndSystemFlags) {
  // The fifth value is the size in bytes and the last one the system flag. 1610612736 is 1.5 times
  // 1024 cubed, and 7,500,000 / 1048576 is about 7.15, shown as 7.2 MB. The rows come back in the
  // order given, and the current one is found by name.
  const std::vector<DatabaseInfo> dbs = {{"shop", "", "", 0, 0, false},
                                         {"big", "", "", 0, 1610612736, false},
                                         {"template0", "", "", 0, 7'500'000, true}};
  const auto rows = quarn::app::database_picker_rows(dbs, "big");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].size, "0 B");
  EXPECT_EQ(rows[1].size, "1.5 GB");
  EXPECT_EQ(rows[2].size, "7.2 MB");
  EXPECT_FALSE(rows[0].current);
  EXPECT_TRUE(rows[1].current);
  EXPECT_TRUE(rows[2].system);
  EXPECT_FALSE(rows[1].system);
}

// ---------------------------------------------------------------------------
// The sidebar in a workspace, on an entry without a server.

class Sidebar : public testing::Test {
 protected:
  // The window has to be exposed before a test runs, because the tests check isVisible(), force
  // repaints and send mouse clicks at pixel positions.
  void SetUp() override {
    window = quarn::app::run_app(std::chrono::steady_clock::now());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    w = window->workspace();
  }
  void TearDown() override {
    while (!w->connections().empty()) w->disconnect(0);
    // w and tree point into the window and dangle after this line, so the connections are closed
    // before it. That loop takes index 0 each time because the remaining entries move up.
    window.reset();
    quarn::saved::reset_open_tabs_store();
  }
  // Adds a connection that exists only as data, makes it active and draws it. The returned
  // reference points at the workspace's own entry, so a test can change its state and call
  // render() to see the effect. Each test opens a single entry and keeps the reference until it
  // ends.
  OpenConnection& open(Driver driver, std::optional<session::SchemaObjects> objects,
                       std::string database = "shop") {
    OpenConnection e;
    e.config.driver = driver;
    e.config.name = "Fake";
    e.config.id = "fake-id";
    e.database = std::move(database);
    // The 2048 bytes of shop are what the sidebar shows as "2.0 KB". The two templates carry the
    // system flag, which puts them behind the separator in the picker.
    e.databases = {{"shop", "", "", 0, 2048, false},
                   {"archive", "", "", 0, 0, false},
                   {"template0", "", "", 0, 7'500'000, true},
                   {"template1", "", "", 0, 7'500'000, true}};
    e.objects = std::move(objects);
    w->set_active(w->add_connection(std::move(e)));
    w->set_show_welcome(false);
    w->render();
    // Looked up only after render(). The check below is an EXPECT because a fatal ASSERT cannot be
    // used in a function that returns a value.
    tree = w->findChild<SchemaTreeView*>("tree");
    EXPECT_NE(tree, nullptr);
    return w->connections()[*w->active()];
  }
  // The rows in view as the probe reads them, without the count.
  QStringList shown() const {
    // The text has the form "n=<rows>|<row>|<row>...". The first part is the total for the whole
    // tree, while the others are just the rows on screen. "n=0" alone therefore gives an empty
    // list.
    QStringList rows = tree->accessibleName().split('|');
    rows.removeFirst();
    return rows;
  }
  // The colon is part of the match, so "obj-t2" does not find "obj-t20". The result is a position
  // among the rows in view, not in the whole tree, and the first match wins when two rows share an
  // id.
  int index_of(const QString& id) const {
    const QStringList rows = shown();
    for (int i = 0; i < rows.size(); ++i) {
      if (rows[i].startsWith(id + ":")) return i;
    }
    return -1;
  }
  void click_row(const QString& id, Qt::MouseButton button = Qt::LeftButton, bool twice = false) {
    const int i = index_of(id);
    ASSERT_GE(i, 0) << id.toStdString() << " in " << tree->accessibleName().toStdString();
    // Aims at the middle of the row: with rows 26 pixels high, position 3 gives y = 3 * 26 + 13 =
    // 91. This works after scrolling too, since the index already counts from the first row in
    // view.
    const QPoint at(40, i * SchemaTreeView::kRowHeight + 13);
    if (twice) {
      QTest::mouseDClick(tree->viewport(), button, {}, at);
    } else {
      QTest::mouseClick(tree->viewport(), button, {}, at);
    }
  }
  // The search starts at the workspace and needs both the type and the object name to match;
  // otherwise the result is null.
  template <class T>
  T* child(const char* name) const {
    return w->findChild<T*>(name);
  }

  // Declared before the window so that it is destroyed after it: members go in reverse order, and
  // the data directory has to outlast the program's window.
  quarn::test::TempDataDir data;
  std::unique_ptr<quarn::MainWindow> window;
  // Not owned; both pointers refer to objects inside the window. SetUp() fills w, but tree stays
  // null until open() has run, so shown() and click_row() need open() first.
  quarn::app::Workspace* w = nullptr;
  SchemaTreeView* tree = nullptr;
};

TEST_F(Sidebar, HeaderClicksToggleTheirKeyAndAnObjectClickSelectsIt) {
  // The ids of headers contain their row position, so they shift. public is s3 while hr is open
  // (header, section, one table before it) and s1 once hr is closed.
  OpenConnection& c = open(Driver::Postgres, postgres_objects());
  EXPECT_EQ(shown().value(0), "s0:hr:1");
  EXPECT_EQ(shown().value(3), "s3:public:5:default");
  click_row("s0");
  EXPECT_EQ(c.tree_keys, std::vector<std::string>{"schema:hr"});
  EXPECT_EQ(shown().value(0), "s0:hr:1:collapsed");
  EXPECT_EQ(shown().value(1), "s1:public:5:default");
  // A collapsed header clicked again opens; the key set is back to empty.
  click_row("s0");
  EXPECT_TRUE(c.tree_keys.empty());
  // Three clicks close, open and close the section. The id stays g4 throughout because nothing
  // above it changes.
  click_row("g4");  // public/tables
  click_row("g4");
  click_row("g4");
  EXPECT_EQ(c.tree_keys, std::vector<std::string>{"public/tables"});
  EXPECT_EQ(shown().value(4), "g4:Tables:2:collapsed");

  // The view is still on screen, since only the Tables section of public is closed. The empty
  // field between the two colons in the expected row is the view's empty secondary text.
  click_row("obj-order_totals");
  EXPECT_EQ(c.tree_selection, "order_totals");
  EXPECT_TRUE(shown().contains("obj-order_totals:order_totals::selected"));
  EXPECT_EQ(tree->accessibleName().count(":selected"), 1);
  // The secondary button neither selects nor toggles.
  click_row("obj-orders_audit", Qt::RightButton);
  click_row("s3", Qt::RightButton);
  EXPECT_EQ(c.tree_selection, "order_totals");
  EXPECT_EQ(c.tree_keys, std::vector<std::string>{"public/tables"});
}

TEST_F(Sidebar, TheSelectionIsMatchedByNameWhateverTheKind) {
  session::SchemaObjects o;
  // A table and a trigger share one name. The click lands on the table, which comes first, and
  // both rows are then marked because the entry stores just the name.
  o.tables = {table("audit", "shop", 4)};
  o.triggers = {{"audit", "shop", "orders", "BEFORE", "UPDATE"}};
  OpenConnection& c = open(Driver::MySQL, o);
  click_row("obj-audit");
  EXPECT_EQ(c.tree_selection, "audit");
  EXPECT_EQ(tree->accessibleName().count(":selected"), 2) << tree->accessibleName().toStdString();
}

TEST_F(Sidebar, TypingIntoTheFilterKeepsOnlyMatchingNames) {
  OpenConnection& c = open(Driver::Postgres, postgres_objects());
  // The key is written straight into the entry, so the tree needs a render() to take it up. It
  // closes public, which the filter must override and which must be closed again after the filter
  // is cleared.
  c.tree_keys = {"schema:public"};
  w->render();
  auto* filter = child<QLineEdit>("schema-filter");
  ASSERT_NE(filter, nullptr);
  QTest::keyClicks(filter, "ORD");
  EXPECT_EQ(shown(), (QStringList{"s0:public:4:default", "g1:Tables:1", "obj-orders:orders:12.3K",
                                  "g3:Views:1", "obj-order_totals:order_totals:", "g5:Functions:1",
                                  "obj-order_sum:order_sum:integer", "g7:Triggers:1",
                                  "obj-orders_audit:orders_audit:AFTER INSERT"}));
  // A filter that keeps nothing says so in place of the rows.
  QTest::keyClicks(filter, "zz");
  EXPECT_EQ(shown(), (QStringList{"empty:No objects match “ORDzz”"}));
  EXPECT_EQ(tree->empty_text(), "No objects match “ORDzz”");
  // Clearing brings the stored state back: public is collapsed at row 3, so sales follows directly
  // at row 4.
  filter->clear();
  EXPECT_EQ(tree->empty_text(), "");
  EXPECT_EQ(shown().value(3), "s3:public:5:collapsed:default");
  EXPECT_EQ(shown().value(4), "s4:sales:2");
}

TEST_F(Sidebar, AnEmptyDatabaseSaysSoWhereItsRowsWouldBe) {
  // An object list that is present but empty means the database was read and has nothing in it.
  // std::nullopt would mean that no list has been read yet, which shows no such message.
  open(Driver::Postgres, session::SchemaObjects{});
  w->render();
  EXPECT_EQ(shown(), (QStringList{"empty:No objects in this database"}));
}

TEST_F(Sidebar, ALargeListDrawsOnlyTheRowsInViewAndKeepsTheSelectionWhenScrolled) {
  session::SchemaObjects o;
  // The 20,000 tables plus the six section headers shown for MySQL make the 20,006 rows expected
  // below.
  for (int i = 0; i < 20000; ++i) o.tables.push_back(table("t" + std::to_string(i), "shop", 10));
  OpenConnection& c = open(Driver::MySQL, o);
  ASSERT_TRUE(tree->isVisible());
  EXPECT_TRUE(tree->accessibleName().startsWith("n=20006|"));
  // repaint() paints at once, where update() would only schedule it, so painted_rows() describes
  // this very paint.
  tree->viewport()->repaint();
  // The extra row allows for one cut off at the lower edge: a viewport 530 pixels high gives 530 /
  // 26 + 1 = 21.
  const size_t in_view = static_cast<size_t>(tree->viewport()->height() / 26 + 1);
  EXPECT_GT(tree->painted_rows(), 5u);
  EXPECT_LE(tree->painted_rows(), in_view);
  click_row("obj-t2");
  ASSERT_EQ(c.tree_selection, "t2");
  // The scroll bar counts in rows, not pixels. Row 0 is the Tables header, so row 15000 is t14999,
  // one less than the scroll value.
  tree->verticalScrollBar()->setValue(15000);
  tree->viewport()->repaint();
  EXPECT_LE(tree->painted_rows(), in_view);
  EXPECT_EQ(tree->first_row(), 15000u);
  // The selected row has only left the view; the entry still holds "t2", and scrolling back marks
  // it again.
  EXPECT_FALSE(tree->accessibleName().contains(":selected"));
  EXPECT_TRUE(shown().value(0).startsWith("obj-t14999:")) << shown().value(0).toStdString();
  tree->verticalScrollBar()->setValue(0);
  EXPECT_TRUE(shown().contains("obj-t2:t2:10:selected"));
}

TEST_F(Sidebar, TheSpinnerShowsWhileTheFirstListLoadsAndTheCaptionWhileAnyDoes) {
  // No list and no read running: the caption is the normal one and the spinner is hidden, so the
  // spinner depends on the loading flag and not merely on the missing list.
  OpenConnection& c = open(Driver::Postgres, std::nullopt);
  auto* caption = child<QLabel>("tree-caption");
  auto* spinner = child<QWidget>("tree-spinner");
  ASSERT_NE(caption, nullptr);
  ASSERT_NE(spinner, nullptr);
  EXPECT_EQ(caption->text(), "OBJECTS");
  EXPECT_FALSE(spinner->isVisible());
  EXPECT_EQ(child<QLabel>("tree-size")->text(), "2.0 KB");
  // Loading without a list swaps the tree for the spinner. Once a list is present, the same flag
  // changes only the caption.
  c.objects_loading = true;
  w->render();
  EXPECT_EQ(caption->text(), "Loading…");
  EXPECT_TRUE(spinner->isVisible());
  EXPECT_FALSE(tree->isVisible());
  // A re-read keeps the previous entries in view.
  c.objects = postgres_objects();
  w->render();
  EXPECT_EQ(caption->text(), "Loading…");
  EXPECT_FALSE(spinner->isVisible());
  EXPECT_TRUE(tree->isVisible());
  c.objects_loading = false;
  w->render();
  EXPECT_EQ(caption->text(), "OBJECTS");
}

// A failed re-read leaves the previous rows in place, the caption returns
// to "OBJECTS" and the failure is shown.
TEST_F(Sidebar, AFailedReReadKeepsTheRowsAndSaysWhy) {
  OpenConnection& c = open(Driver::Postgres, postgres_objects());
  const QString before = tree->accessibleName();
  c.objects_loading = true;
  w->render();
  ASSERT_EQ(child<QLabel>("tree-caption")->text(), "Loading…");
  // Hands the entry a failed result directly, addressed by its serial, with no server involved. No
  // render() follows, so the call itself has to refresh the caption.
  w->store_loaded_objects(c.serial, quarn::app::ObjectsOutcome(core::Failure<core::DbError>{
                                        core::DbError::connect("Lost connection to server")}));
  EXPECT_EQ(child<QLabel>("tree-caption")->text(), "OBJECTS");
  // Comparing the whole text covers the row count, the order, the collapsed headers and the
  // selection in one go.
  EXPECT_EQ(tree->accessibleName(), before);
  EXPECT_FALSE(child<QWidget>("tree-spinner")->isVisible());
  bool told = false;
  // Toasts are searched from the window, not the workspace, and all of them are looked at, since
  // others may be showing.
  for (auto* t : window->findChildren<quarn::kit::Toast*>()) {
    told = told || t->text() == "Couldn't load objects: Lost connection to server";
  }
  EXPECT_TRUE(told);
}

TEST_F(Sidebar, ThePickerListsTheDatabasesAndChoosingOneEmptiesTheTree) {
  OpenConnection& c = open(Driver::Postgres, postgres_objects());
  auto* picker = child<QAbstractButton>("db-picker");
  ASSERT_NE(picker, nullptr);
  EXPECT_EQ(picker->text(), "shop");
  EXPECT_EQ(picker->toolTip(), "Switch database  Ctrl+Shift+D");
  EXPECT_EQ(child<QAbstractButton>("collapse-sidebar")->toolTip(), "Hide sidebar  Ctrl+B");
  // The click returns while the menu is still open, so the test can inspect the items and then
  // click one.
  QTest::mouseClick(picker, Qt::LeftButton);
  auto* menu = qobject_cast<QMenu*>(picker->findChild<QMenu*>("db-picker-menu"));
  ASSERT_NE(menu, nullptr);
  // The dash is the separator between ordinary and system databases.
  EXPECT_EQ(menu->accessibleName(), "shop|archive|-|template0|template1");
  EXPECT_GE(menu->minimumWidth(), 240);
  auto* current = menu->findChild<quarn::app::DatabasePickerItem*>("dbi-shop");
  auto* system = menu->findChild<quarn::app::DatabasePickerItem*>("dbi-template1");
  ASSERT_NE(current, nullptr);
  ASSERT_NE(system, nullptr);
  EXPECT_EQ(current->accessibleName(), "shop · 2.0 KB · current");
  EXPECT_EQ(system->accessibleName(), "template1 · 7.2 MB · system");
  auto* archive = menu->findChild<quarn::app::DatabasePickerItem*>("dbi-archive");
  ASSERT_NE(archive, nullptr);
  // Choosing a database takes effect at once: the name changes and the old objects are dropped, so
  // rows of shop can't be shown under the name archive.
  QTest::mouseClick(archive, Qt::LeftButton);
  EXPECT_EQ(c.database, "archive");
  EXPECT_FALSE(c.objects.has_value());
  EXPECT_EQ(picker->text(), "archive");
  EXPECT_EQ(tree->accessibleName(), "n=0");
  EXPECT_FALSE(menu->isVisible());
}

TEST_F(Sidebar, WithNoDatabaseChosenThePickerAsksForOne) {
  // With an empty name no database counts as current, and there is no size to show, but the picker
  // still offers all four.
  open(Driver::Postgres, std::nullopt, "");
  EXPECT_EQ(child<QAbstractButton>("db-picker")->text(), "Select database");
  EXPECT_EQ(child<QLabel>("tree-caption")->text(), "OBJECTS");
  EXPECT_EQ(child<QLabel>("tree-size")->text(), "");
  QTest::mouseClick(child<QAbstractButton>("db-picker"), Qt::LeftButton);
  auto* menu = child<QAbstractButton>("db-picker")->findChild<QMenu*>("db-picker-menu");
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->findChildren<quarn::app::DatabasePickerItem*>().size(), 4);
  for (auto* item : menu->findChildren<quarn::app::DatabasePickerItem*>()) {
    EXPECT_FALSE(item->row().current) << item->row().name;
  }
  menu->close();
}

TEST_F(Sidebar, TheCollapseButtonHidesTheSidebar) {
  // The objects don't matter here, only that a connection is open and the sidebar is drawn.
  // Checking that it is visible first gives the later check its meaning.
  open(Driver::MySQL, postgres_objects());
  ASSERT_TRUE(w->sidebar()->isVisible());
  QTest::mouseClick(child<QAbstractButton>("collapse-sidebar"), Qt::LeftButton);
  EXPECT_FALSE(w->show_sidebar());
  EXPECT_FALSE(w->sidebar()->isVisible());
}

}  // namespace
