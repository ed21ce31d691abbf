// The schema tree's menus without a server: which entries each kind of
// object and a database offer, where the separators fall, the statement of
// "New Query Here" per dialect, and entries chosen after the workspace is
// gone.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QFontMetricsF>
#include <QTest>

#include "src/kit/overlay.h"
#include "src/kit/theme.h"
#include "src/shell/main_window.h"
#include "src/shell/schema_menu.h"
#include "src/shell/workspace.h"
#include "src/view_api/open_tabs.h"
#include "support/test_support.h"

namespace {

namespace core = quarn::core;
using core::session::ObjectKind;
using namespace quarn::app;
using Entry = quarn::kit::MenuEntry;

// The labels of a menu, "-" for a separator.
std::vector<std::string> labels(const std::vector<Entry>& entries) {
  // A separator's own label is never read, so one comparison against a list of strings checks the
  // wording, the order and the place of the separators together.
  std::vector<std::string> out;
  for (const Entry& e : entries) {
    out.push_back(e.kind == Entry::Kind::Separator ? "-" : e.label.toStdString());
  }
  return out;
}

using L = std::vector<std::string>;

// Each case builds the menu for one kind and dialect and compares it whole, so an extra, missing
// or moved entry fails. The entries are built with a null workspace, and none of them is chosen
// here.
TEST(SchemaMenu, ObjectMenuEntriesByKindAndDialect) {
  // Twelve items and three separators, the longest of the object menus. The other table list is
  // derived from this one, so a wording change here carries over to both.
  const L table_mysql{"Open Data",
                      "Open Structure",
                      "Show in Diagram",
                      "Join with…",
                      "New Query Here",
                      "-",
                      "Export Data…",
                      "Dump to SQL File…",
                      "Back Up Table…",
                      "-",
                      "Copy Name",
                      "Copy CREATE",
                      "Count Rows (exact)",
                      "-",
                      "Refresh"};
  L table_other = table_mysql;
  // The text searched for must match the literal above exactly: a miss would hand end() to erase,
  // which is undefined. Twelve items become eleven, and the group keeps its Export and Dump
  // entries, so no separator goes with it.
  table_other.erase(std::find(table_other.begin(), table_other.end(), "Back Up Table…"));
  // Eight items in either dialect: a view has no export, dump, backup or row count, so the whole
  // middle group and its separator are absent.
  const L view{"Open Data", "Open Structure", "Show in Diagram", "Join with…", "New Query Here",
               "-",         "Copy Name",      "Copy CREATE",     "-",          "Refresh"};
  const L definition{"Open Definition", "New Query Here", "-", "Copy Name", "Copy CREATE", "-",
                     "Refresh"};
  struct Case {
    ObjectKind kind;
    bool mysql;
    L want;
    // Entries of kind Item alone, without separators. labels() shows any kind that isn't a
    // separator by its text, so this count is what notices an entry of some other kind.
    size_t items;
  };
  const Case cases[] = {
      {ObjectKind::Table, true, table_mysql, 12},
      {ObjectKind::Table, false, table_other, 11},
      {ObjectKind::View, true, view, 8},
      {ObjectKind::View, false, view, 8},
      {ObjectKind::Procedure, false, definition, 5},
      {ObjectKind::Function, true, definition, 5},
      {ObjectKind::Trigger, false, definition, 5},
      {ObjectKind::Event, true, definition, 5},
  };
  for (const Case& c : cases) {
    const auto entries = table_context_menu("orders", c.kind, nullptr, c.mysql);
    EXPECT_EQ(labels(entries), c.want) << int(c.kind) << " mysql=" << c.mysql;
    const size_t items = std::count_if(entries.begin(), entries.end(),
                                       [](const Entry& e) { return e.kind == Entry::Kind::Item; });
    EXPECT_EQ(items, c.items) << int(c.kind) << " mysql=" << c.mysql;
    for (const Entry& e : entries) {
      // Plain entries: no shortcut, never disabled, never checked.
      EXPECT_TRUE(e.shortcut.isEmpty());
      EXPECT_FALSE(e.disabled);
      EXPECT_FALSE(e.checked);
    }
  }
}

// With a name, MySQL gets eight items and the others six, as backup and restore are left out. With
// no name only Refresh remains, and no separator stands before it.
TEST(SchemaMenu, DatabaseMenuEntries) {
  struct Case {
    std::string name;
    bool mysql;
    L want;
  };
  const Case cases[] = {
      {"shop",
       true,
       {"New Query", "Show Diagram", "-", "Dump to SQL File…", "Back Up Database…",
        "Restore into This Database…", "-", "Copy Name", "Switch Database…", "Refresh"}},
      {"shop",
       false,
       {"New Query", "Show Diagram", "-", "Dump to SQL File…", "-", "Copy Name", "Switch Database…",
        "Refresh"}},
      {"", true, {"Refresh"}},
      {"", false, {"Refresh"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(labels(database_context_menu(c.name, nullptr, c.mysql)), c.want)
        << "'" << c.name << "' mysql=" << c.mysql;
  }
}

TEST(SchemaMenu, SeparatorsNeverLeadOrRepeat) {
  std::vector<Entry> entries;
  // On an empty list the call adds nothing, so a menu whose first group is absent doesn't open
  // with a line.
  add_menu_separator(entries);
  EXPECT_TRUE(entries.empty());
  entries.push_back(table_menu_item(nullptr, "A", nullptr));
  add_menu_separator(entries);
  // The last entry is already a separator, so this second call changes nothing. One separator does
  // stay at the end of the list: whoever builds a menu has to add an entry after it.
  add_menu_separator(entries);
  EXPECT_EQ(labels(entries), (L{"A", "-"}));
}

// The label from the tree is split into schema and name, each part quoted for the dialect, and the
// row limit put where the dialect wants it: TOP before the star on SQL Server, LIMIT at the end
// elsewhere. Kinds that hold no rows give an empty statement.
TEST(SchemaMenu, NewQueryHereStatement) {
  struct Case {
    core::Driver dialect;
    std::string name;
    ObjectKind kind;
    std::string want;
  };
  // A closing quote character inside a name is doubled: a"b.c on PostgreSQL splits at the dot into
  // a"b and c and becomes "a""b"."c", while x]y on SQL Server becomes [x]]y]. MySQL labels aren't
  // split, so a.b stays one name in backticks.
  const Case cases[] = {
      {core::Driver::Postgres, "sales.orders", ObjectKind::Table,
       "SELECT *\nFROM \"sales\".\"orders\"\nLIMIT 100;"},
      {core::Driver::Postgres, "orders", ObjectKind::View, "SELECT *\nFROM \"orders\"\nLIMIT 100;"},
      {core::Driver::Postgres, "a\"b.c", ObjectKind::Table,
       "SELECT *\nFROM \"a\"\"b\".\"c\"\nLIMIT 100;"},
      {core::Driver::SqlServer, "dbo.Orders", ObjectKind::Table,
       "SELECT TOP (100) *\nFROM [dbo].[Orders];"},
      {core::Driver::SqlServer, "x]y", ObjectKind::View, "SELECT TOP (100) *\nFROM [x]]y];"},
      // A name whose dot is first or last is quoted whole.
      {core::Driver::SqlServer, ".Orders", ObjectKind::Table,
       "SELECT TOP (100) *\nFROM [.Orders];"},
      // A label's quoted part is one name, dots and all.
      {core::Driver::Postgres, "\"x.y\"", ObjectKind::Table, "SELECT *\nFROM \"x.y\"\nLIMIT 100;"},
      {core::Driver::Postgres, "\"Public\".orders", ObjectKind::Table,
       "SELECT *\nFROM \"Public\".\"orders\"\nLIMIT 100;"},
      {core::Driver::Postgres, "my.\"a.b\"", ObjectKind::Table,
       "SELECT *\nFROM \"my\".\"a.b\"\nLIMIT 100;"},
      {core::Driver::SqlServer, "[my.t]", ObjectKind::Table, "SELECT TOP (100) *\nFROM [my.t];"},
      {core::Driver::MySQL, "a.b", ObjectKind::Table, "SELECT *\nFROM `a.b`\nLIMIT 100;"},
      {core::Driver::MySQL, "we`ird", ObjectKind::Table, "SELECT *\nFROM `we``ird`\nLIMIT 100;"},
      {core::Driver::MySQL, "p", ObjectKind::Procedure, ""},
      {core::Driver::Postgres, "sales.trg", ObjectKind::Trigger, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(new_query_here_sql(c.dialect, c.name, c.kind), c.want) << c.name;
  }
}

// Starts the whole application window with no connection open, for the checks that need a live
// workspace.
class SchemaMenuWorkspace : public testing::Test {
 protected:
  void SetUp() override {
    window = run_app(std::chrono::steady_clock::now());
    // A failed assertion in SetUp skips the test body, so no test runs with w still null. TearDown
    // runs even then.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    w = window->workspace();
  }
  void TearDown() override {
    // The window goes before the store of open tabs is reset, so no window is left using the
    // store, and the next test starts from an empty one. From here on w dangles.
    window.reset();
    quarn::saved::reset_open_tabs_store();
  }
  // Declared before the window because members are destroyed in reverse order: the data directory
  // exists before run_app and outlasts the window even when TearDown didn't release it.
  quarn::test::TempDataDir data;
  std::unique_ptr<quarn::MainWindow> window;
  Workspace* w = nullptr;
};

TEST_F(SchemaMenuWorkspace, TheMenuPopsUpUnderItsRowsIdAndGoesWhenClosed) {
  // The window settles first: its activation would close an open popup.
  ASSERT_TRUE(QTest::qWaitFor([&] { return w->first_frame_logged(); }));
  QTest::qWait(50);
  show_object_menu(*w, "orders", ObjectKind::Table, QPoint(40, 40));
  // The menu is found by its object name, a fixed prefix followed by the label of the row, so this
  // lookup also checks the id.
  auto* first = w->findChild<quarn::kit::PopupMenu*>("context-menu-obj-orders");
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->isVisible());
  // Without a connection: no backup entry.
  QStringList texts;
  for (QAction* a : first->actions()) {
    if (!a->isSeparator()) texts << a->text();
  }
  EXPECT_EQ(texts.size(), 11) << texts.join(", ").toStdString();
  first->hide();
  QTest::qWait(0);
  // Processing events alone doesn't run every deferred delete, notably one posted outside an event
  // loop, so they are flushed by hand. Without this the lookup below could still find the hidden
  // menu.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(w->findChild<quarn::kit::PopupMenu*>("context-menu-obj-orders"), nullptr);
  // An empty name stands for no database chosen. The id of this menu is the same for any database,
  // unlike that of an object's menu.
  show_database_menu(*w, "", QPoint(40, 40));
  auto* db = w->findChild<quarn::kit::PopupMenu*>("context-menu-db-picker-wrap");
  ASSERT_NE(db, nullptr);
  ASSERT_EQ(db->actions().size(), 1);
  EXPECT_EQ(db->actions()[0]->text(), "Refresh");
  db->hide();
}

TEST_F(SchemaMenuWorkspace, CopyNameWritesTheNameOnly) {
  // A known text goes in first, so that whatever the system clipboard held earlier can't make the
  // check pass.
  QApplication::clipboard()->setText("before");
  // The label is copied as it stands, schema and dot included and without quotes. The entry is
  // triggered directly, with no popup involved.
  for (const auto& e : table_context_menu("sales.orders", ObjectKind::Table, w, false)) {
    if (e.label == "Copy Name") e.on_trigger();
  }
  EXPECT_EQ(QApplication::clipboard()->text(), "sales.orders");
  for (const auto& e : database_context_menu("shop", w, false)) {
    if (e.label == "Copy Name") e.on_trigger();
  }
  EXPECT_EQ(QApplication::clipboard()->text(), "shop");
}

TEST_F(SchemaMenuWorkspace, ReportsThatArriveTogetherStackWholeInTheCorner) {
  // A count and a copy reported one after the other: each toast keeps its
  // place under the last and is wide enough for its whole text.
  quarn::kit::show_toast(window.get(), "orders: 1,234,567 rows");
  quarn::kit::show_toast(window.get(), "CREATE statement copied");
  quarn::kit::show_toast(window.get(), "Count failed: relation \"public.gone\" does not exist");
  const auto shown = window->findChildren<quarn::kit::Toast*>();
  ASSERT_EQ(shown.size(), 3);
  std::vector<QRect> boxes;
  for (auto* t : shown) {
    const QRect r = t->geometry();
    EXPECT_EQ(r.size(), t->sizeHint()) << t->text().toStdString();
    // QRect::right() is x + width - 1, hence the + 1. In a window 1000 wide the box has to end at
    // 988.
    EXPECT_EQ(r.right() + 1, window->width() - 12) << t->text().toStdString();
    const QFontMetricsF fm(quarn::kit::ui_font(quarn::kit::text_px()));
    // The text, measured in the interface font, must fit in what remains of the box after 32
    // pixels are taken off, so a toast that cuts its text short fails.
    EXPECT_GE(r.width() - 32, fm.horizontalAdvance(t->text())) << t->text().toStdString();
    boxes.push_back(r);
  }
  for (size_t i = 0; i < boxes.size(); ++i) {
    // Compares each pair once: 0-1, 0-2 and 1-2 for three toasts. They share a right edge, so they
    // can only stay apart by standing at different heights.
    for (size_t j = i + 1; j < boxes.size(); ++j) EXPECT_FALSE(boxes[i].intersects(boxes[j]));
  }
}

TEST(SchemaMenuGone, AnEntryChosenAfterTheWorkspaceIsGoneDoesNothing) {
  quarn::test::TempDataDir data;
  // Held outside the inner scope so that the entries, with their callbacks, outlive the window
  // they were built for.
  std::vector<Entry> object;
  std::vector<Entry> database;
  {
    auto window = run_app(std::chrono::steady_clock::now());
    object = table_context_menu("orders", ObjectKind::Table, window->workspace(), true);
    database = database_context_menu("shop", window->workspace(), true);
    // Released by hand rather than at the end of the scope, because the store is reset only once
    // the window is gone.
    window.reset();
    quarn::saved::reset_open_tabs_store();
  }
  QApplication::clipboard()->setText("kept");
  for (const auto* list : {&object, &database}) {
    for (const Entry& e : *list) {
      // An entry may have no callback, as a separator needs none, and is passed over. The others
      // run against a destroyed workspace, so each must notice that before touching it.
      if (e.on_trigger) e.on_trigger();
    }
  }
  // Copy Name would have left "orders" or "shop" here, so an unchanged text shows that the copy
  // entries did nothing.
  EXPECT_EQ(QApplication::clipboard()->text(), "kept");
}

}  // namespace
