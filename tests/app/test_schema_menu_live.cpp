// The schema object menus against the real test servers, on the offscreen
// platform: each check chooses the entry in the menu that pops up, as a
// right click on the tree would, and reads back the toasts, the clipboard
// and the tabs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QTest>

#include "src/backup/backup_view.h"
#include "src/dialogs/dump_dialog.h"
#include "src/dialogs/export_dialog.h"
#include "src/dialogs/join_builder.h"
#include "src/erd/erd_tab.h"
#include "src/kit/editor.h"
#include "src/kit/menu.h"
#include "src/kit/overlay.h"
#include "src/query/query_tab.h"
#include "src/shell/main_window.h"
#include "src/shell/schema_menu.h"
#include "src/shell/workspace.h"
#include "src/table/table_tab.h"
#include "src/view_api/open_tabs.h"
#include "support/test_support.h"
#include "test_schema_menu_support.h"

namespace {

namespace core = quarn::core;
using core::session::ObjectKind;
using namespace quarn::app;
using quarn_test::ScratchDatabase;

// A window connected to a scratch database, plus helpers that choose menu entries and find what
// they opened. Each test makes its database as a local variable, so the database is dropped at the
// end of the test body, before TearDown closes the window's connections.
class SchemaMenuLive : public testing::Test {
 protected:
  void SetUp() override {
    window = run_app(std::chrono::steady_clock::now());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    w = window->workspace();
  }
  void TearDown() override {
    // A query tab may still be connecting when the test body ends. Each one is waited for until it
    // has a session or an error, so none is closed halfway. The error counts as settled because
    // the database is already dropped by now and a late connection can fail.
    for (auto& c : w->connections()) {
      for (auto& t : c.tabs) {
        auto* tab = qobject_cast<quarn::query::QueryTab*>(t.view.data());
        if (tab == nullptr) continue;
        ASSERT_TRUE(
            QTest::qWaitFor([tab] { return tab->session() || tab->session_error(); }, 20000));
      }
    }
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          // A listing of objects may also be under way: the test of every entry ends right after a
          // Refresh. With no connection at all none_of is true and the wait ends at once.
          return std::none_of(w->connections().begin(), w->connections().end(),
                              [](const OpenConnection& c) { return c.objects_loading; });
        },
        20000));
    while (!w->connections().empty()) w->disconnect(0);
    // Reached only with every connection closed. The order is the same as for a window without a
    // server: window first, then the store of open tabs.
    window.reset();
    quarn::saved::reset_open_tabs_store();
  }
  // Connects the window to the scratch database and returns once its objects are listed, so tables
  // made before this call are in the tree. The assertions end only this helper, not the test that
  // called it.
  void open(const core::ParsedUrl& url) {
    auto config = url.config;
    config.name = "menu";
    w->connect(config, url.password);
    // Waits for exactly one connection, so this may be called once per test. The next line
    // dereferences the active connection and relies on this wait having succeeded.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->connections().size() == 1; }, 20000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w->active_connection()->objects_loading; }, 20000));
  }
  // Right-clicks the object as the tree would and chooses `label`; the
  // labels the menu offered.
  QStringList choose(const std::string& name, ObjectKind kind, const QString& label) {
    // The menu opens for whatever name is given, whether or not the tree lists it. The check of a
    // vanished object depends on that.
    show_object_menu(*w, name, kind, QPoint(60, 60));
    auto* menu =
        w->findChild<quarn::kit::PopupMenu*>("context-menu-obj-" + QString::fromStdString(name));
    // A fatal assertion isn't possible in a function that returns a value, so failures are
    // recorded and the null cases handled by hand.
    EXPECT_NE(menu, nullptr);
    QStringList offered;
    if (menu == nullptr) return offered;
    QAction* chosen = nullptr;
    for (QAction* a : menu->actions()) {
      // Separators are left out, so the size of the result is the number of entries: 12 for a
      // MySQL table, 11 for a PostgreSQL one.
      if (a->isSeparator()) continue;
      offered << a->text();
      if (a->text() == label) chosen = a;
    }
    EXPECT_NE(chosen, nullptr) << label.toStdString();
    // The menu is closed before the action runs, so whatever the action opens doesn't appear
    // beneath a popup. The action belongs to the menu and is used after this, so hiding must not
    // delete the menu at once.
    menu->hide();
    if (chosen != nullptr) chosen->trigger();
    return offered;
  }
  // The same for the database menu of the picker.
  void choose_database(const std::string& name, const QString& label) {
    show_database_menu(*w, name, QPoint(60, 60));
    auto* menu = w->findChild<quarn::kit::PopupMenu*>("context-menu-db-picker-wrap");
    // This helper returns nothing, so it can use fatal assertions. They leave the helper only, and
    // the test goes on with its own checks.
    ASSERT_NE(menu, nullptr);
    QAction* chosen = nullptr;
    for (QAction* a : menu->actions()) {
      if (a->text() == label) chosen = a;
    }
    ASSERT_NE(chosen, nullptr) << label.toStdString();
    menu->hide();
    chosen->trigger();
  }
  // The open dialog as a T, or null when no dialog is open or it is of another type. The content
  // of the layer may be the view itself or a wrapper around it, so both are tried.
  template <class T>
  T* modal_view() {
    QWidget* content = w->modal_layer()->is_open() ? w->modal_layer()->content() : nullptr;
    if (content == nullptr) return nullptr;
    if (auto* v = qobject_cast<T*>(content)) return v;
    return content->findChild<T*>();
  }
  // The view of the active tab as a T. Null covers both no active tab and a tab of another type,
  // so callers assert on the result before using it.
  template <class T>
  T* active_view() {
    const TabEntry* t = w->active_tab_entry();
    return t != nullptr ? qobject_cast<T*>(t->view.data()) : nullptr;
  }
  // Waits for a toast that starts with `prefix`; its whole text.
  QString toast(const QString& prefix) {
    // Stays empty when the wait times out, which is how callers see a failure; the result of the
    // wait itself is dropped. A toast already on screen matches too, so a prefix used twice in a
    // test needs clear_toasts() in between.
    QString found;
    (void)QTest::qWaitFor(
        [&] {
          for (auto* t : window->findChildren<quarn::kit::Toast*>()) {
            if (t->text().startsWith(prefix)) found = t->text();
          }
          return !found.isEmpty();
        },
        30000);
    return found;
  }
  void clear_toasts() {
    // Deleted at once rather than later, so a count of toasts taken afterwards sees none of the
    // old ones. findChildren returns a list of its own, which the deletions don't disturb.
    for (auto* t : window->findChildren<quarn::kit::Toast*>()) delete t;
  }
  quarn::query::QueryTab* active_query_tab() {
    const TabEntry* t = w->active_tab_entry();
    return t != nullptr ? qobject_cast<quarn::query::QueryTab*>(t->view.data()) : nullptr;
  }
  quarn::table::TableTab* active_table_tab() {
    const TabEntry* t = w->active_tab_entry();
    return t != nullptr ? qobject_cast<quarn::table::TableTab*>(t->view.data()) : nullptr;
  }

  // Comes before the window so that it is destroyed after it.
  quarn::test::TempDataDir data;
  std::unique_ptr<quarn::MainWindow> window;
  Workspace* w = nullptr;
};

TEST_F(SchemaMenuLive, PostgresCountsCopiesOpensAndQueries) {
  ScratchDatabase db("QUARN_TEST_PG_URL");
  // The name stays empty when the server couldn't be reached. Stopping here matters because run()
  // dereferences the connection.
  ASSERT_FALSE(db.name().empty());
  db.run("CREATE TABLE orders (id integer PRIMARY KEY)");
  db.run("INSERT INTO orders SELECT generate_series(1, 1234567)");
  // Gives the server row statistics, so an estimate is available and the count has something to be
  // told apart from.
  db.run("ANALYZE orders");
  db.run("CREATE VIEW recent AS SELECT id FROM orders WHERE id > 1000");
  db.run("CREATE TABLE gone (id integer)");
  db.run("CREATE SCHEMA sales");
  // A second orders in another schema: the plain label has to mean the one in the default schema,
  // and the label with a schema this one.
  db.run("CREATE TABLE sales.orders (id integer, total numeric)");
  db.run(
      "CREATE FUNCTION sales.touch() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN RETURN NEW; "
      "END$$");
  db.run(
      "CREATE TRIGGER stamp BEFORE INSERT ON sales.orders FOR EACH ROW EXECUTE FUNCTION "
      "sales.touch()");
  open(db.url());

  // The estimate is not the count: the count is exact.
  EXPECT_EQ(choose("orders", ObjectKind::Table, "Count Rows (exact)").size(), 11);
  EXPECT_EQ(toast("orders:"), "orders: 1,234,567 rows");

  // A table dropped after the tree listed it.
  db.run("DROP TABLE gone");
  // The tree still lists the table, so the entry can be chosen and the failure comes from the
  // server, whose message names the table.
  choose("gone", ObjectKind::Table, "Count Rows (exact)");
  const QString failed = toast("Count failed: ");
  EXPECT_TRUE(failed.contains("gone")) << failed.toStdString();

  // Copy CREATE of the view.
  QApplication::clipboard()->setText("before");
  EXPECT_EQ(choose("recent", ObjectKind::View, "Copy CREATE").size(), 8);
  EXPECT_EQ(toast("CREATE statement"), "CREATE statement copied");
  const QString copied = QApplication::clipboard()->text();
  EXPECT_TRUE(copied.startsWith("CREATE")) << copied.toStdString();
  EXPECT_TRUE(copied.contains("orders")) << copied.toStdString();

  // Copy CREATE of an object the server no longer has: nothing copied, and
  // the toast says why.
  clear_toasts();
  // Earlier toasts are gone and the clipboard holds a known text, so what is found below can come
  // only from this one failed copy.
  QApplication::clipboard()->setText("kept");
  choose("vanished", ObjectKind::View, "Copy CREATE");
  const QString copy_failed = toast("Copy CREATE failed: ");
  EXPECT_TRUE(copy_failed.contains("vanished")) << copy_failed.toStdString();
  EXPECT_EQ(QApplication::clipboard()->text(), "kept");
  // Exactly one toast: the failure isn't accompanied by a report of success.
  EXPECT_TRUE(window->findChildren<quarn::kit::Toast*>().size() == 1);

  // The trigger's definition opens in a new query tab.
  const size_t tabs_before = w->active_connection()->tabs.size();
  EXPECT_EQ(choose("sales.stamp", ObjectKind::Trigger, "Open Definition").size(), 5);
  // The definition is read from the server before its tab opens, so the tab is waited for. New
  // Query Here needs no such wait, as its statement is made from the label alone.
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return w->active_connection()->tabs.size() == tabs_before + 1; }));
  auto* def = active_query_tab();
  ASSERT_NE(def, nullptr);
  const QString text = def->editor()->text();
  EXPECT_TRUE(text.startsWith("CREATE TRIGGER stamp BEFORE INSERT ON sales.orders"))
      << text.toStdString();

  // A definition that can't be read opens nothing and says so.
  w->open_table("sales.missing", ObjectKind::Function, false);
  const QString def_failed = toast("Couldn't read the definition of sales.missing: ");
  EXPECT_FALSE(def_failed.isEmpty());
  // Checked after the toast has arrived, when the outcome is known. Any earlier, an unchanged
  // number of tabs would prove nothing.
  EXPECT_EQ(w->active_connection()->tabs.size(), tabs_before + 1);

  // New Query Here on a table of another schema: both parts quoted.
  choose("sales.orders", ObjectKind::Table, "New Query Here");
  auto* query = active_query_tab();
  ASSERT_NE(query, nullptr);
  EXPECT_EQ(query->editor()->text().toStdString(),
            "SELECT *\nFROM \"sales\".\"orders\"\nLIMIT 100;");
  EXPECT_EQ(w->active_connection()->tabs.size(), tabs_before + 2);
  // On a trigger: an empty editor.
  choose("sales.stamp", ObjectKind::Trigger, "New Query Here");
  ASSERT_NE(active_query_tab(), nullptr);
  // The tab before this one holds a SELECT, so an empty text also shows that a new tab was opened
  // and made active.
  EXPECT_EQ(active_query_tab()->editor()->text(), "");
}

TEST_F(SchemaMenuLive, OpenDataAndStructureShareOneTab) {
  ScratchDatabase db("QUARN_TEST_PG_URL");
  ASSERT_FALSE(db.name().empty());
  db.run("CREATE TABLE orders (id integer)");
  // Quoted because PostgreSQL folds unquoted names to lower case, which would make this the same
  // name as the table above.
  db.run("CREATE TABLE \"Orders\" (id integer)");
  open(db.url());
  // Reads the number afresh on each call. It goes from base to base + 1 for the linked tab, + 2
  // for Open Structure, + 3 for a query tab and + 4 for "Orders"; the other steps must leave it
  // alone.
  const auto tabs = [&] { return w->active_connection()->tabs.size(); };
  const size_t base = tabs();

  // A tab with a back link (one opened from another table) is never reused.
  w->open_table_tab(db.name(), "orders", std::nullopt, {1, 2});
  ASSERT_EQ(tabs(), base + 1);
  auto* linked = active_table_tab();
  ASSERT_NE(linked, nullptr);
  ASSERT_TRUE(linked->has_opened_from());

  choose("orders", ObjectKind::Table, "Open Structure");
  ASSERT_EQ(tabs(), base + 2);
  auto* t = active_table_tab();
  ASSERT_NE(t, nullptr);
  // The linked tab shows the same table, yet Open Structure made a second one, and the linked tab
  // stays on Data further down.
  EXPECT_NE(t, linked);
  EXPECT_EQ(t->table(), "orders");
  EXPECT_EQ(t->database(), db.name());
  EXPECT_EQ(t->sub_tab(), quarn::table::SubTab::Structure);
  EXPECT_EQ(linked->sub_tab(), quarn::table::SubTab::Data);

  // Open Data on it again focuses the same tab and keeps its Structure.
  w->open_query_tab("");
  // The empty query tab opened just before takes the focus away, so finding t active afterwards
  // shows that this entry brought it back.
  choose("orders", ObjectKind::Table, "Open Data");
  EXPECT_EQ(tabs(), base + 3);
  EXPECT_EQ(active_table_tab(), t);
  EXPECT_EQ(t->sub_tab(), quarn::table::SubTab::Structure);

  // Another letter case is another table: its own tab, on Data.
  w->open_table("Orders", ObjectKind::Table, false);
  EXPECT_EQ(tabs(), base + 4);
  ASSERT_NE(active_table_tab(), nullptr);
  EXPECT_NE(active_table_tab(), t);
  EXPECT_EQ(active_table_tab()->sub_tab(), quarn::table::SubTab::Data);

  // Open Structure on a table with a tab focuses it and switches it.
  t->select_sub_tab(quarn::table::SubTab::Data);
  // At this point t is on Data and the "Orders" tab is active, so both the focus and the inner tab
  // have to change.
  choose("orders", ObjectKind::Table, "Open Structure");
  EXPECT_EQ(tabs(), base + 4);
  EXPECT_EQ(active_table_tab(), t);
  EXPECT_EQ(t->sub_tab(), quarn::table::SubTab::Structure);
}

TEST_F(SchemaMenuLive, MariadbCountsCopiesAndOffersBackups) {
  ScratchDatabase db("QUARN_TEST_MYSQL_URL");
  ASSERT_FALSE(db.name().empty());
  db.run("CREATE TABLE orders (id INT PRIMARY KEY, note VARCHAR(20)) ENGINE=InnoDB");
  // seq_1_to_1234 is a virtual table of MariaDB's Sequence engine that yields 1 to 1234, so this
  // test needs MariaDB and not just any MySQL server.
  db.run("INSERT INTO orders (id) SELECT seq FROM seq_1_to_1234");
  db.run("CREATE TABLE gone (id INT)");
  db.run("CREATE TABLE `odd.name` (id INT)");
  open(db.url());

  const QStringList offered = choose("orders", ObjectKind::Table, "Count Rows (exact)");
  EXPECT_EQ(offered.size(), 12);
  EXPECT_TRUE(offered.contains("Back Up Table…"));
  EXPECT_EQ(toast("orders:"), "orders: 1,234 rows");

  db.run("DROP TABLE gone");
  choose("gone", ObjectKind::Table, "Count Rows (exact)");
  const QString failed = toast("Count failed: ");
  EXPECT_TRUE(failed.contains("gone")) << failed.toStdString();

  // The server's own CREATE TABLE.
  QApplication::clipboard()->setText("before");
  choose("orders", ObjectKind::Table, "Copy CREATE");
  EXPECT_EQ(toast("CREATE statement"), "CREATE statement copied");
  // SHOW CREATE TABLE returns the table's name in column 0 and the statement in column 1. The text
  // is read over the side connection and must equal the copied one to the last character.
  const std::string server_text = db.cell("SHOW CREATE TABLE orders", 1);
  ASSERT_FALSE(server_text.empty());
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), server_text);

  // A name with a dot is one name on MySQL.
  choose("odd.name", ObjectKind::Table, "New Query Here");
  auto* query = active_query_tab();
  ASSERT_NE(query, nullptr);
  EXPECT_EQ(query->editor()->text().toStdString(), "SELECT *\nFROM `odd.name`\nLIMIT 100;");
  choose("odd.name", ObjectKind::Table, "Count Rows (exact)");
  // An empty table still reports a count. Had the label been split at its dot, the query would
  // have looked for a table name in a database odd and failed.
  EXPECT_EQ(toast("odd.name:"), "odd.name: 0 rows");
}

}  // namespace

namespace {

// Goes through the entries that open something else and checks that each opener received the right
// database and table. It runs on MySQL because the backup and restore entries are offered only
// there.
TEST_F(SchemaMenuLive, EveryEntryReachesItsOpener) {
  ScratchDatabase db("QUARN_TEST_MYSQL_URL");
  ASSERT_FALSE(db.name().empty());
  db.run("CREATE TABLE orders (id INT PRIMARY KEY)");
  db.run("INSERT INTO orders VALUES (1), (2)");
  open(db.url());
  const std::string name = db.name();

  choose("orders", ObjectKind::Table, "Show in Diagram");
  auto* erd = active_view<quarn::erd::ErdTab>();
  ASSERT_NE(erd, nullptr);
  EXPECT_EQ(erd->database(), name);
  EXPECT_EQ(erd->focused_table(), std::optional<std::string>("orders"));

  choose("orders", ObjectKind::Table, "Join with…");
  auto* join = modal_view<quarn::join_builder::JoinBuilder>();
  ASSERT_NE(join, nullptr);
  EXPECT_EQ(join->first_table(), std::optional<std::string>("orders"));
  // Each dialog is closed before the next entry is chosen, so modal_view() can't return one left
  // from an earlier step. The dump dialog is looked up twice, once with a table and once without.
  w->close_modal();

  choose("orders", ObjectKind::Table, "Dump to SQL File…");
  auto* dump = modal_view<quarn::dump_dialog::DumpDialog>();
  ASSERT_NE(dump, nullptr);
  EXPECT_EQ(dump->database(), name);
  EXPECT_EQ(dump->table(), std::optional<std::string>("orders"));
  w->close_modal();

  choose("orders", ObjectKind::Table, "Export Data…");
  // Unlike the dialogs before it, this one may not be there when the entry returns, so it is
  // waited for.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return modal_view<quarn::grid::export_dialog::ExportDialog>() != nullptr; }, 20000));
  w->close_modal();

  choose("orders", ObjectKind::Table, "Back Up Table…");
  auto* backup = active_view<quarn::backup::BackupView>();
  ASSERT_NE(backup, nullptr);
  // Tab 0 is the backup side of the view and tab 1 the restore side.
  EXPECT_EQ(backup->tab(), 0);
  EXPECT_EQ(backup->source_database(), name);
  EXPECT_EQ(backup->source_table(), std::optional<std::string>("orders"));

  // The database menu: restore side, then back up the whole database.
  choose_database(name, "Restore into This Database…");
  // The same view is reused rather than a second one opened, so the pointer stays good for the
  // checks that follow.
  EXPECT_EQ(active_view<quarn::backup::BackupView>(), backup);
  EXPECT_EQ(backup->tab(), 1);
  choose_database(name, "Back Up Database…");
  EXPECT_EQ(backup->tab(), 0);
  EXPECT_EQ(backup->source_database(), name);
  // The table chosen earlier must be cleared; if it stayed, a backup of the whole database would
  // cover orders alone.
  EXPECT_EQ(backup->source_table(), std::nullopt);

  choose_database(name, "Dump to SQL File…");
  dump = modal_view<quarn::dump_dialog::DumpDialog>();
  ASSERT_NE(dump, nullptr);
  EXPECT_EQ(dump->database(), name);
  EXPECT_EQ(dump->table(), std::nullopt);
  w->close_modal();

  choose_database(name, "Show Diagram");
  // The diagram tab opened for the table is focused again instead of a second one being made for
  // the same database.
  EXPECT_EQ(active_view<quarn::erd::ErdTab>(), erd);

  const size_t tabs = w->active_connection()->tabs.size();
  choose_database(name, "New Query");
  ASSERT_NE(active_query_tab(), nullptr);
  EXPECT_EQ(active_query_tab()->editor()->text(), "");
  EXPECT_EQ(w->active_connection()->tabs.size(), tabs + 1);

  choose_database(name, "Switch Database…");
  ASSERT_TRUE(w->palette_state().has_value());
  EXPECT_EQ(w->palette_state()->mode, PaletteMode::Databases);
  w->close_palette();

  // Refresh reads the tree's objects again.
  choose_database(name, "Refresh");
  // The flag is set before the entry returns, so it is read without a wait. The listing then has
  // to finish, or the second Refresh below would find the flag still set by this one.
  EXPECT_TRUE(w->active_connection()->objects_loading);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !w->active_connection()->objects_loading; }, 20000));
  choose("orders", ObjectKind::Table, "Refresh");
  // The listing is left running when the body ends, and TearDown waits for it before
  // disconnecting.
  EXPECT_TRUE(w->active_connection()->objects_loading);
}

}  // namespace
