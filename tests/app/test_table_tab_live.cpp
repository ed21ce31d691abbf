// The table tab against the test servers, offscreen, with the events it
// sends its window recorded: filter rows from the grid, removing rows,
// rows referencing a value, Back, the page size, and a refresh whose
// "Reloaded" comes only after the reloads succeed.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <functional>

#include "src/grid/data_grid.h"
#include "src/kit/element.h"
#include "src/kit/theme.h"
#include "src/table/table_tab.h"
#include "src/theme/kit_map.h"
#include "src/theme/ui.h"
#include "src/theme/ui_file.h"
#include "support/program_theme.h"
#include "test_schema_menu_support.h"

namespace {

using quarn::grid::GridEvent;
using quarn::table::SubTab;
using quarn::table::TableTab;
using quarn::view_api::TabEvent;
using quarn_test::ScratchDatabase;
namespace session = quarn::core::session;

// Stands in for the window: it stores what the tab posts and acts on none of it, so a request to
// open or close a tab can be examined without any tab opening or closing.
class RecordingHost : public quarn::view_api::ViewHost {
 public:
  void post(TabEvent event) override { events.push_back(std::move(event)); }
  // Returns copies in the order of posting, so a result stays valid when events is cleared or
  // grows afterwards.
  std::vector<TabEvent> of(TabEvent::Kind kind) const {
    std::vector<TabEvent> out;
    for (const auto& e : events) {
      if (e.kind == kind) out.push_back(e);
    }
    return out;
  }
  // Compares the whole text, and among Notify events alone: a modal with the same words doesn't
  // count.
  bool notified(const std::string& text) const {
    for (const auto& e : of(TabEvent::Kind::Notify)) {
      if (e.text == text) return true;
    }
    return false;
  }
  // Collects over the whole test. A check that something was not posted needs a clear() first if
  // an earlier step could have posted it.
  std::vector<TabEvent> events;
};

// The tabs are locals of the test bodies, so they are destroyed before TearDown closes their
// sessions and before the host they point to goes away.
class TableTabLive : public testing::Test {
 protected:
  void SetUp() override { quarn::test::install_program_theme(); }
  // Connects with the scratch database's URL, while the tab gets its database name separately, so
  // a test can name one that doesn't exist and still have a working connection. A failed
  // connection is reported and gives null, which callers must check; EXPECT is used because ASSERT
  // can't stand in a function that returns a value. from is the id of the tab this one was opened
  // from.
  std::unique_ptr<TableTab> open(ScratchDatabase& db, const std::string& database,
                                 const std::string& table,
                                 std::pair<uint32_t, uint32_t> from = {0, 0},
                                 bool read_only = false) {
    auto u = db.url();
    auto c = session::connect_and_read_server_info(u.config, u.password);
    EXPECT_TRUE(c) << (c ? "" : c.error().text);
    if (!c) return nullptr;
    // Kept so that TearDown can close the session, whatever the test does with the tab.
    cores_.push_back(*c);
    // Set before the tab is built, so the tab meets the restriction from its first load.
    if (read_only) (*c)->set_settings({quarn::core::Environment::Local, true, false});
    quarn::view_api::ViewContext context;
    context.session = *c;
    context.host = &host;
    return std::make_unique<TableTab>(context, database, table, std::nullopt, false, from,
                                      std::nullopt);
  }
  // The end of loading is not enough: the grid must hold an outcome and the key columns must be
  // known. qWaitFor runs the event loop meanwhile, and gives false if this takes over 20 s.
  static bool loaded(TableTab& t) {
    return QTest::qWaitFor(
        [&] { return !t.loading() && t.data_grid()->outcome() && t.key_columns(); }, 20000);
  }
  void TearDown() override {
    for (auto& c : cores_) session::close_session(*c);
  }
  RecordingHost host;
  std::vector<session::SessionCorePtr> cores_;
};

TEST_F(TableTabLive, FilterRowsFromTheGridAndTheirRemoval) {
  ScratchDatabase db("QUARN_TEST_MYSQL_URL");
  ASSERT_FALSE(db.name().empty());
  db.run("CREATE TABLE t (id INT PRIMARY KEY, c VARCHAR(10))");
  db.run("INSERT INTO t VALUES (1, 'a'), (2, NULL), (3, 'c')");
  auto tab = open(db, db.name(), "t");
  ASSERT_TRUE(tab && loaded(*tab));
  // Filter by this value: "=", "<>" and "IS NULL" give operators 0, 1, 15.
  for (const auto& [op, index] :
       std::vector<std::pair<std::string, uint8_t>>{{"=", 0}, {"<>", 1}, {"IS NULL", 15}}) {
    // Emitting the grid's signal by hand exercises the tab's handling of it without a menu or a
    // mouse.
    GridEvent e;
    e.kind = GridEvent::Kind::FilterByValue;
    e.op = op;
    e.column = "c";
    // IS NULL compares with nothing, so it carries no value.
    e.value = op == "IS NULL" ? std::nullopt : std::optional<std::string>("a");
    emit tab->data_grid()->grid_event(e);
    // Each reload must end before the next event, and before the new last row is examined.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !tab->loading(); }, 20000));
    EXPECT_EQ(tab->filters().back().op, index) << op;
    EXPECT_EQ(tab->filters().back().column, "c");
  }
  EXPECT_TRUE(tab->show_filters());
  // The rows pile up, joined by AND in the order they were added. No record can meet all three
  // conditions: the text is what counts here, not the result.
  EXPECT_EQ(tab->filter_where(), "`c` = 'a' AND `c` <> 'a' AND `c` IS NULL");
  // Removing the first of three keeps the other two in order and reloads.
  tab->remove_filter_row(0);
  // Fatal, since the lines below index into the list.
  ASSERT_EQ(tab->filters().size(), 2u);
  EXPECT_EQ(tab->filters()[0].op, 1);
  EXPECT_EQ(tab->filters()[1].op, 15);
  EXPECT_EQ(tab->filter_where(), "`c` <> 'a' AND `c` IS NULL");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !tab->loading(); }, 20000));
  // A disabled row adds nothing; the page size keeps a known count.
  tab->toggle_filter_enabled(0);
  tab->toggle_filter_enabled(1);
  // With both remaining rows off there is no condition at all: nullopt, not an empty text.
  EXPECT_EQ(tab->filter_where(), std::nullopt);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !tab->loading(); }, 20000));
  tab->start_row_count();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !tab->counting(); }, 20000));
  // No filter is active, so the count covers all three inserted rows.
  EXPECT_EQ(tab->total_rows(), 3u);
  tab->set_page_size(1000);
  EXPECT_EQ(tab->page_size(), 1000u);
  EXPECT_EQ(tab->offset(), 0u);
  // Checked with no wait or new count after the size changed, so the total must have been kept.
  EXPECT_EQ(tab->total_rows(), 3u);
}

// While an edit is staged every action that would load another page says
// so and changes nothing: the commit meets the rows it was staged on.
TEST_F(TableTabLive, StagedEditsRefuseEveryPageLoad) {
  ScratchDatabase db("QUARN_TEST_PG_URL");
  ASSERT_FALSE(db.name().empty());
  db.run("CREATE TABLE t (id INT PRIMARY KEY, c TEXT)");
  // With 300 rows to a page, 700 rows make three pages, so next and last have somewhere to go and
  // a refusal differs from having no further page.
  db.run("INSERT INTO t SELECT g, 'v' || g FROM generate_series(1, 700) g");
  auto tab = open(db, db.name(), "t");
  ASSERT_TRUE(tab && loaded(*tab));
  ASSERT_TRUE(tab->data_grid()->editable());
  // This row gives the apply, enable box and remove row actions something to work on. It is
  // switched off so that it doesn't narrow the page.
  tab->add_filter_row(std::string("c"), 0, "");
  tab->toggle_filter_enabled(0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !tab->loading(); }, 20000));
  ASSERT_TRUE(tab->data_grid()->stage_cell(0, 1, std::string("changed")));
  ASSERT_EQ(tab->staged_change_count(), 1u);
  const auto where = tab->filter_where();
  // Each action has a name for the failure message, as all of them go through the same checks in
  // the loop.
  const std::vector<std::pair<const char*, std::function<void()>>> actions = {
      {"next", [&] { tab->next_page(); }},
      {"last", [&] { tab->last_page(); }},
      {"page size", [&] { tab->set_page_size(100); }},
      {"reload button", [&] { tab->reload_rows_button(); }},
      {"refresh", [&] { tab->reload_table_tab(); }},
      {"apply", [&] { tab->apply_filters(); }},
      {"enable box", [&] { tab->toggle_filter_enabled(0); }},
      {"remove row", [&] { tab->remove_filter_row(0); }},
      {"sort",
       [&] {
         GridEvent e;
         e.kind = GridEvent::Kind::SortRequested;
         e.sort_keys = {{"c", false}};
         emit tab->data_grid()->grid_event(e);
       }},
      {"filter by value", [&] {
         GridEvent e;
         e.kind = GridEvent::Kind::FilterByValue;
         e.op = "=";
         e.column = "c";
         e.value = "v1";
         emit tab->data_grid()->grid_event(e);
       }}};
  for (const auto& [name, act] : actions) {
    // Without this the notice from one action would satisfy the check of the next.
    host.events.clear();
    act();
    EXPECT_TRUE(host.notified("Commit or discard the staged changes first")) << name;
    // Checked right after the call with no wait: the refusal must come before a load begins.
    EXPECT_FALSE(tab->loading()) << name;
    EXPECT_EQ(tab->offset(), 0u) << name;
    EXPECT_EQ(tab->page_size(), 300u) << name;
    // Filter by value would make this two and remove row would make it none.
    EXPECT_EQ(tab->filters().size(), 1u) << name;
    // The enable box action would turn this on if it were let through.
    EXPECT_FALSE(tab->filters()[0].enabled) << name;
    EXPECT_EQ(tab->filter_where(), where) << name;
  }
  // The staged edit itself must outlive all the refusals.
  EXPECT_EQ(tab->staged_change_count(), 1u);
  // Discarding frees the page again.
  tab->discard_edits();
  host.events.clear();
  tab->next_page();
  EXPECT_FALSE(host.notified("Commit or discard the staged changes first"));
  // One page of 300 on from offset 0.
  EXPECT_EQ(tab->offset(), 300u);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !tab->loading(); }, 20000));
}

// A read-only connection edits nothing, says so in the pill, and shows no
// notice for a table without key.
TEST_F(TableTabLive, AReadOnlyConnectionEditsNothing) {
  ScratchDatabase db("QUARN_TEST_MYSQL_URL");
  ASSERT_FALSE(db.name().empty());
  // The table has no key, so the notice has a cause to appear, and its absence further down means
  // something.
  db.run("CREATE TABLE loose (a INT)");
  db.run("INSERT INTO loose VALUES (1)");
  auto tab = open(db, db.name(), "loose", {0, 0}, true);
  ASSERT_TRUE(tab && loaded(*tab));
  // isVisible() is false for a child of a window that isn't shown: without this the pill check
  // would fail and the notice check would pass for the wrong reason.
  tab->show();
  QApplication::processEvents();
  EXPECT_FALSE(tab->data_grid()->editable());
  EXPECT_EQ(tab->data_grid()->read_only_reason(), "Read-only connection — editing is off");
  auto* pill = tab->findChild<quarn::kit::Element*>("readonly-pill");
  ASSERT_NE(pill, nullptr);
  EXPECT_TRUE(pill->isVisible());
  EXPECT_EQ(pill->label(), "Read-only connection");
  auto* notice = tab->findChild<QWidget*>("keyless-notice");
  ASSERT_NE(notice, nullptr);
  EXPECT_FALSE(notice->isVisible());
  // An explicit request for editing must not override the connection's setting.
  tab->enable_editing();
  EXPECT_FALSE(tab->data_grid()->editable());
}

TEST_F(TableTabLive, RowsReferencingAValueOpenAtMostFourTabs) {
  ScratchDatabase db("QUARN_TEST_MYSQL_URL");
  ASSERT_FALSE(db.name().empty());
  db.run("CREATE TABLE parent (id INT PRIMARY KEY, name VARCHAR(10)) ENGINE=InnoDB");
  // Six referencing tables, two more than the four tabs expected below.
  for (int i = 1; i <= 6; ++i) {
    db.run("CREATE TABLE c" + std::to_string(i) +
           " (id INT PRIMARY KEY, pid INT, FOREIGN KEY (pid) REFERENCES parent (id)) "
           "ENGINE=InnoDB");
  }
  db.run("INSERT INTO parent VALUES (7, 'x')");
  // {9, 1} is a made-up id of an opening tab; it comes back when go_back is called.
  auto tab = open(db, db.name(), "parent", {9, 1});
  ASSERT_TRUE(tab && loaded(*tab));
  // loaded() doesn't wait for the foreign keys grid, so its outcome is awaited here before asking
  // which tables refer to the row.
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return tab->foreign_keys_grid()->outcome() != nullptr; }, 20000));
  GridEvent e;
  e.kind = GridEvent::Kind::ShowReferencingRows;
  e.column = "id";
  e.value = "7";
  emit tab->data_grid()->grid_event(e);
  const auto opened = host.of(TabEvent::Kind::OpenTable);
  ASSERT_EQ(opened.size(), 4u);
  // Each tab is to show the child rows whose pid is 7: the filter names the child's column, not
  // the parent's id. view_ref holds this tab's own id, which ties the opened tab to it.
  for (const auto& o : opened) {
    EXPECT_EQ(o.database, db.name());
    ASSERT_TRUE(o.filter);
    EXPECT_EQ(o.filter->column, "pid");
    EXPECT_EQ(o.filter->value, "7");
    EXPECT_EQ(o.view_ref, tab->view_id());
  }
  // The same event with another column; nothing refers to name, so a notice is due.
  e.column = "name";
  emit tab->data_grid()->grid_event(e);
  EXPECT_TRUE(host.notified("No foreign keys reference parent.name"));
  // Back names the tab this one was opened from.
  tab->go_back();
  const auto closed = host.of(TabEvent::Kind::CloseTab);
  ASSERT_EQ(closed.size(), 1u);
  // The host doesn't have to know such a tab: the tab passes on the id it was given.
  EXPECT_EQ(closed[0].view_ref, std::make_pair(uint32_t{9}, uint32_t{1}));
}

TEST_F(TableTabLive, ReloadedOnlyAfterTheReloadsSucceed) {
  ScratchDatabase db("QUARN_TEST_PG_URL");
  ASSERT_FALSE(db.name().empty());
  db.run("CREATE TABLE t (id INT PRIMARY KEY)");
  auto tab = open(db, db.name(), "t");
  ASSERT_TRUE(tab && loaded(*tab));
  tab->select_sub_tab(SubTab::Structure);
  EXPECT_TRUE(host.of(TabEvent::Kind::InspectorRefresh).size() >= 1);
  tab->reload_table_tab();
  // This stands before the wait lets the event loop run, so a notice found here would have come
  // ahead of the results.
  EXPECT_FALSE(host.notified("Reloaded t"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return host.notified("Reloaded t"); }, 20000));
  // A database that is not there: the message, and no "Reloaded".
  host.events.clear();
  // The missing database is given the same table name, t, so its notice would read "Reloaded t"
  // too; the clear() above keeps the earlier one from counting.
  auto gone = open(db, "quarn_no_such_database", "t");
  ASSERT_TRUE(gone);
  // Two messages come from opening, for the metadata and the rows. loaded() can't be used, as
  // there will be no key columns to wait for.
  ASSERT_TRUE(QTest::qWaitFor([&] { return host.of(TabEvent::Kind::Modal).size() >= 2; }, 20000));
  gone->select_sub_tab(SubTab::Structure);
  gone->reload_table_tab();
  // The third comes from the refresh on the Structure view, which tries the metadata again: hence
  // two metadata titles and one for rows below.
  ASSERT_TRUE(QTest::qWaitFor([&] { return host.of(TabEvent::Kind::Modal).size() >= 3; }, 20000));
  std::vector<std::string> titles;
  for (const auto& m : host.of(TabEvent::Kind::Modal)) titles.push_back(m.modal->title);
  EXPECT_EQ(std::count(titles.begin(), titles.end(), "Couldn't load table metadata"), 2);
  EXPECT_EQ(std::count(titles.begin(), titles.end(), "Couldn't load rows"), 1);
  // Leaves time for a late notice before its absence is checked.
  QTest::qWait(300);
  EXPECT_FALSE(host.notified("Reloaded t"));
}

}  // namespace
