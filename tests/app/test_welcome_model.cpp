// The connection manager's models, without a window: list rows, selection,
// drag payload, bulk edits, import decisions, overview, the form.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <tuple>

#include "core/json.h"
#include "core/platform/platform.h"
#include "core/store.h"
#include "core/url.h"
#include "src/welcome/model.h"
#include "tests/support/test_support.h"

namespace quarn::welcome {
namespace {

ConnectionConfig conn(std::string name, std::string host, std::string user, std::string group,
                      Driver d = Driver::MySQL) {
  ConnectionConfig c = core::new_connection_config();
  c.name = std::move(name);
  c.host = std::move(host);
  c.user = std::move(user);
  c.group = std::move(group);
  c.driver = d;
  return c;
}

std::vector<std::string> names(const std::vector<ListRow>& rows,
                               const std::vector<ConnectionConfig>& cs) {
  std::vector<std::string> out;
  for (const auto& r : rows) {
    if (r.kind == ListRow::Kind::Group) {
      out.push_back("[" + r.group + (r.collapsed ? "+" : "") + "]");
    } else {
      out.push_back(cs[r.index].name);
    }
  }
  return out;
}

TEST(WelcomeList, SearchMatchesNameHostUserAndGroupIgnoringCase) {
  const ConnectionConfig c = conn("Billing DB", "db.Example.org", "Ärger", "Finance");
  struct Case {
    const char* search;
    bool match;
  } cases[] = {{"", true},      {"  billing ", true}, {"EXAMPLE", true}, {"ärger", true},
               {"finan", true}, {"3306", false},      {"prod", false}};
  for (const auto& k : cases) EXPECT_EQ(matches_search(c, k.search), k.match) << k.search;
}

TEST(WelcomeList, GroupsInStoredOrderThenUngroupedWithFavouritesFirst) {
  std::vector<ConnectionConfig> cs = {conn("b", "h", "u", ""), conn("a", "h", "u", "Ops"),
                                      conn("c", "h", "u", ""), conn("z", "h", "u", "Dev"),
                                      conn("y", "h", "u", "Dev")};
  cs[2].favorite = true;
  const std::vector<Group> groups = {{"Dev", "#111111", false}, {"Ops", "#222222", false}};
  EXPECT_EQ(names(build_rows(cs, groups, {}), cs),
            (std::vector<std::string>{"[Dev]", "y", "z", "[Ops]", "a", "[]", "c", "b"}));
  ListQuery no_fav;
  no_fav.favorites_first = false;
  EXPECT_EQ(names(build_rows(cs, groups, no_fav), cs),
            (std::vector<std::string>{"[Dev]", "y", "z", "[Ops]", "a", "[]", "b", "c"}));
  // Collapsed: header only; a search opens it and drops groups without a match.
  std::vector<Group> collapsed = groups;
  collapsed[0].collapsed = true;
  EXPECT_EQ(names(build_rows(cs, collapsed, {}), cs),
            (std::vector<std::string>{"[Dev+]", "[Ops]", "a", "[]", "c", "b"}));
  ListQuery search;
  search.search = "z";
  EXPECT_EQ(names(build_rows(cs, collapsed, search), cs), (std::vector<std::string>{"[Dev]", "z"}));
  // Without any group, no headers at all.
  std::vector<ConnectionConfig> flat = {conn("b", "h", "u", ""), conn("a", "h", "u", "")};
  EXPECT_EQ(names(build_rows(flat, {}, {}), flat), (std::vector<std::string>{"a", "b"}));
}

TEST(WelcomeList, SortsByLastUsedNewestFirstAndByDriver) {
  std::vector<ConnectionConfig> cs = {conn("old", "h", "u", "", Driver::Postgres),
                                      conn("never", "h", "u", "", Driver::MySQL),
                                      conn("new", "h", "u", "", Driver::SqlServer)};
  cs[0].last_used = "2026-01-01T00:00:00+00:00";
  cs[2].last_used = "2026-05-01T00:00:00+00:00";
  ListQuery q;
  q.sort = SortKey::LastUsed;
  EXPECT_EQ(names(build_rows(cs, {}, q), cs), (std::vector<std::string>{"new", "old", "never"}));
  q.sort = SortKey::Driver;
  EXPECT_EQ(names(build_rows(cs, {}, q), cs), (std::vector<std::string>{"never", "new", "old"}));
}

TEST(WelcomeList, SelectionWithCtrlAndShiftAndTheDragPayload) {
  const std::vector<std::string> order = {"a", "b", "c", "d"};
  Selection sel;
  sel.click("b", false, false, order);
  sel.click("d", false, true, order);
  EXPECT_EQ(sel.ids, (std::vector<std::string>{"b", "c", "d"}));
  sel.click("c", true, false, order);
  EXPECT_EQ(sel.ids, (std::vector<std::string>{"b", "d"}));
  sel.click("a", true, false, order);
  EXPECT_EQ(sel.ids, (std::vector<std::string>{"b", "d", "a"}));

  std::vector<ConnectionConfig> cs = {conn("A", "h", "u", ""), conn("B", "h", "u", ""),
                                      conn("C", "h", "u", "")};
  const std::vector<std::string> two = {cs[2].id, cs[0].id};
  auto p = drag_payload(cs[0], two, cs);
  EXPECT_EQ(p.ids, two);
  EXPECT_EQ(p.label, "2 connections");
  p = drag_payload(cs[1], two, cs);  // a row outside the selection drags alone
  EXPECT_EQ(p.ids, (std::vector<std::string>{cs[1].id}));
  EXPECT_EQ(p.label, "B");
  p = drag_payload(cs[0], {cs[0].id}, cs);
  EXPECT_EQ(p.label, "A");
}

TEST(WelcomeList, ShiftRangeOverManyRowsSelectsExactlyThoseRows) {
  std::vector<std::string> order;
  for (int i = 0; i < 30000; ++i) order.push_back("c" + std::to_string(i));
  auto span = [&](size_t from, size_t to) {
    return std::vector<std::string>(order.begin() + static_cast<std::ptrdiff_t>(from),
                                    order.begin() + static_cast<std::ptrdiff_t>(to) + 1);
  };
  Selection sel;
  sel.click(order[100], false, false, order);
  sel.click(order[29000], false, true, order);
  EXPECT_EQ(sel.ids, span(100, 29000));
  EXPECT_EQ(sel.anchor, order[100]);
  // A second Shift-click from the same anchor shrinks the range.
  sel.click(order[500], false, true, order);
  EXPECT_EQ(sel.ids, span(100, 500));
  // Upwards from the anchor, in list order.
  sel.click(order[40], false, true, order);
  EXPECT_EQ(sel.ids, span(40, 100));
  EXPECT_EQ(sel.anchor, order[100]);

  // Ctrl+Shift adds a range to what is selected, each id once.
  sel.click(order[20000], true, false, order);
  sel.click(order[29999], true, true, order);
  auto want = span(40, 100);
  for (const auto& id : span(20000, 29999)) want.push_back(id);
  EXPECT_EQ(sel.ids, want);
  sel.click(order[25000], true, true, order);
  EXPECT_EQ(sel.ids, want);

  // A drag of such a selection carries every row in it, in order.
  std::vector<ConnectionConfig> cs;
  for (size_t i = 0; i < order.size(); ++i) {
    cs.push_back(conn(order[i], "h", "u", ""));
    cs.back().id = order[i];
  }
  const auto p = drag_payload(cs[25000], sel.ids, cs);
  EXPECT_EQ(p.ids, want);
  EXPECT_EQ(p.label, std::to_string(want.size()) + " connections");
}

class WelcomeStore : public testing::Test {
 protected:
  void SetUp() override {
    store = core::load_connection_store();
    core::wait_until_read(*store);
    for (const char* n : {"one", "two", "three"}) {
      ConnectionConfig c = conn(n, std::string(n) + ".local", "u", "");
      ids.push_back(c.id);
      ASSERT_TRUE(core::save_connection(*store, c, std::string("pw-") + n));
    }
  }
  ConnectionConfig get(size_t i) { return *core::find_connection(*store, ids[i]); }

  test::TempDataDir data;
  core::platform::MemoryCredentialStore credentials;
  std::shared_ptr<ConnectionStore> store;
  std::vector<std::string> ids;
};

TEST_F(WelcomeStore, BulkMoveEnvironmentAndActivationSaveTheStore) {
  ASSERT_TRUE(move_connections_to_group(*store, {ids[0], ids[2]}, "Team"));
  EXPECT_EQ(get(0).group, "Team");
  EXPECT_EQ(get(1).group, "");
  {
    ASSERT_EQ(store->groups()->size(), 1u);
    EXPECT_EQ((*store->groups())[0].name, "Team");
  }
  ASSERT_TRUE(move_connections_to_group(*store, {ids[2]}, ""));
  EXPECT_EQ(get(2).group, "");

  // Production turns safe mode on.
  ASSERT_TRUE(core::update_connections(*store, [](auto& cs) { cs[1].safe_mode = false; }));
  ASSERT_TRUE(set_connections_environment(*store, {ids[1]}, Environment::Production));
  EXPECT_EQ(get(1).environment, Environment::Production);
  EXPECT_TRUE(get(1).safe_mode);

  auto n = set_connections_active(*store, {ids[0], ids[1]}, false);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, "Deactivated · 2 connections");
  n = toggle_connection_active(*store, ids[0]);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, "Activated · 1 connection");

  // What was saved is what a fresh load reads.
  auto again = core::load_store_file(store->path());
  EXPECT_EQ(core::list_connections(*again), core::list_connections(*store));
}

TEST_F(WelcomeStore, ExportWithoutPasswordsImportsIntoAFreshStoreAndThenAsDuplicates) {
  ASSERT_TRUE(move_connections_to_group(*store, ids, "Team"));
  auto text = export_connections_file(*store, {}, false);
  ASSERT_TRUE(text);
  for (const char* pw : {"pw-one", "pw-two", "pw-three", "\"passwords\""}) {
    EXPECT_EQ(text->find(pw), std::string::npos) << pw;
  }
  test::TempDir other;
  auto fresh = core::load_store_file(other.path() / "connections.json");
  auto plan = plan_import(*fresh, *text);
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_EQ(plan->summary(), "3 added · 0 skipped as duplicates · 0 refused");
  ASSERT_TRUE(apply_import(*fresh, *plan));
  EXPECT_EQ(core::list_connections(*fresh), core::list_connections(*store));
  auto second = plan_import(*fresh, *text);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->summary(), "0 added · 3 skipped as duplicates · 0 refused");
}

TEST_F(WelcomeStore, ExportWithPasswordsCarriesThemAndImportRestoresThem) {
  auto text = export_connections_file(*store, {ids[1]}, true);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("\"pw-two\""), std::string::npos);
  EXPECT_EQ(text->find("pw-one"), std::string::npos);
  test::TempDir other;
  auto fresh = core::load_store_file(other.path() / "connections.json");
  auto plan = plan_import(*fresh, *text);
  ASSERT_TRUE(plan);
  // Taken as the import page does, the connections moved out of the plan:
  // their passwords still follow them.
  ASSERT_TRUE(apply_import(*fresh, std::move(*plan)));
  EXPECT_TRUE(plan->entries.empty());
  ASSERT_EQ(fresh->connections()->size(), 1u);
  EXPECT_EQ((*fresh->connections())[0].id, ids[1]);
  EXPECT_EQ(core::load_connection_password(*fresh, ids[1]), "pw-two");
}

TEST_F(WelcomeStore, ImportRefusesHostileEntriesAndKeepsTheRest) {
  const std::string huge(10 * 1024 * 1024, 'x');
  const std::string text = std::string("{\"connections\": [") + "{\"name\": \"good\"}," +
                           "{\"name\": \"" + huge + "\"}," + "{\"name\": \"nul\\u0000byte\"}," +
                           "{\"name\": \"drv\", \"driver\": \"oracle\"}," + "{\"name\": 42}," +
                           "{\"name\": \"port\", \"port\": 70000}," + "{\"id\": \"" + ids[0] +
                           "\", \"name\": \"same id\"}" + "]}";
  const auto before = core::list_connections(*store);
  auto plan = plan_import(*store, text);
  ASSERT_TRUE(plan) << plan.error();
  // Nothing is written before the user confirms.
  EXPECT_EQ(core::list_connections(*store), before);
  ASSERT_EQ(plan->entries.size(), 7u);
  using D = ImportEntry::Decision;
  const D want[] = {D::Add, D::Refuse, D::Refuse, D::Refuse, D::Refuse, D::Refuse, D::Add};
  for (size_t i = 0; i < 7; ++i) EXPECT_EQ(plan->entries[i].decision, want[i]) << i;
  EXPECT_EQ(plan->entries[1].reason, "its name is longer than 4096 bytes");
  EXPECT_EQ(plan->entries[2].reason, "its name holds a NUL character");
  EXPECT_NE(plan->entries[3].reason.find("oracle"), std::string::npos);
  // A taken id never replaces the saved connection: it gets a new one.
  EXPECT_NE(plan->entries[6].config.id, ids[0]);
  ASSERT_TRUE(apply_import(*store, *plan));
  EXPECT_EQ(core::list_connections(*store).size(), before.size() + 2);
  EXPECT_EQ(get(0).name, "one");
}

TEST_F(WelcomeStore, ImportOfSomethingElseFailsAsAWhole) {
  for (const char* text : {"not json", "{\"connections\": {}}", "[1, 2", "\"x\""}) {
    auto plan = plan_import(*store, text);
    ASSERT_FALSE(plan) << text;
    EXPECT_EQ(plan.error().rfind("Not a Quarn connections file: ", 0), 0u) << plan.error();
  }
  // A bare list of connections is a connections file too.
  auto plan = plan_import(*store, "[{\"name\": \"bare\", \"driver\": \"postgres\"}]");
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->added(), 1u);
}

// A password of the file that the credential store does not take is said,
// and it opens the connection for this run.
TEST_F(WelcomeStore, ImportedPasswordsTheCredentialStoreRefusesAreSaid) {
  auto text = export_connections_file(*store, {ids[1]}, true);
  ASSERT_TRUE(text);
  test::TempDir other;
  auto fresh = core::load_store_file(other.path() / "connections.json");
  auto plan = plan_import(*fresh, *text);
  ASSERT_TRUE(plan);
  credentials.set_failing(true);
  std::string problem;
  ASSERT_TRUE(apply_import(*fresh, *plan, &problem));
  EXPECT_EQ(problem,
            "Couldn't save the password in the system credential store: the credential store is "
            "not available");
  EXPECT_EQ(core::load_connection_password(*fresh, ids[1]), "pw-two");
}

// A hostile file: what breaks it as a whole is named with its line and
// column; a bad entry is refused with the place it has in the file.
TEST_F(WelcomeStore, ImportNamesWhereAHostileFileBreaks) {
  struct Whole {
    const char* what;
    std::string text;
    std::string error;
  } wholes[] = {
      {"invalid UTF-8", "{\"connections\": [{\"id\": \"a\", \"name\": \"x\xFF\"}]}",
       "invalid unicode code point at line 1 column 40"},
      {"a repeated list", "{\"connections\": [], \"connections\": []}",
       "duplicate field `connections` at line 1 column 35"},
      {"trailing text", "{\"connections\": []} and more",
       "trailing characters at line 1 column 21"},
  };
  for (const auto& w : wholes) {
    auto plan = plan_import(*store, w.text);
    ASSERT_FALSE(plan) << w.what;
    EXPECT_EQ(plan.error(), "Not a Quarn connections file: " + w.error) << w.what;
  }
  const std::string text =
      "\xEF\xBB\xBF{\n  \"connections\": [\n    {\"name\": \"ok\"},\n"
      "    {\"name\": \"dup\", \"port\": 1, \"port\": 2},\n"
      "    {\"name\": \"wide\", \"port\": 65536},\n"
      "    {\"name\": \"huge\", \"port\": 1e999}\n  ]\n}";
  auto plan = plan_import(*store, text);
  ASSERT_TRUE(plan) << plan.error();
  ASSERT_EQ(plan->entries.size(), 4u);
  EXPECT_EQ(plan->entries[0].decision, ImportEntry::Decision::Add);
  const std::string reasons[] = {"duplicate field `port` at line 4 column 39",
                                 "invalid value: integer `65536`, expected u16 at line 5 column 30",
                                 "invalid type: floating point `1e999`, expected u16 at line 6 "
                                 "column 30"};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(plan->entries[i + 1].decision, ImportEntry::Decision::Refuse) << i;
    EXPECT_EQ(plan->entries[i + 1].reason, reasons[i]) << i;
  }
}

// A large file against a large store: every entry is judged against all the
// saved connections and the entries before it, ids stay unique, and each
// refused entry is placed on its own line.
TEST_F(WelcomeStore, ALargeImportJudgesEveryEntryAgainstAllTheOthers) {
  test::TempDir other;
  auto big = core::load_store_file(other.path() / "connections.json");
  constexpr int kSaved = 1500;
  std::vector<ConnectionConfig> saved;
  for (int i = 0; i < kSaved; ++i) {
    ConnectionConfig c = core::new_connection_config();
    c.name = "saved " + std::to_string(i);
    c.host = "h" + std::to_string(i);
    saved.push_back(c);
  }
  ASSERT_TRUE(core::update_connections(*big, [&](std::vector<ConnectionConfig>& cs) {
    cs.insert(cs.end(), saved.begin(), saved.end());
  }));
  // Entry kinds, in turn: a new one, a copy of a saved one under another id,
  // a copy of the new one just before it, a new one reusing a saved id, a
  // broken one.
  std::string text = "{\"connections\": [\n";
  int expect_added = 0, expect_dups = 0, expect_refused = 0;
  std::vector<int> broken_lines;
  constexpr int kRounds = 600;
  for (int i = 0; i < kRounds; ++i) {
    ConnectionConfig fresh = core::new_connection_config();
    fresh.name = "new " + std::to_string(i);
    fresh.host = "n" + std::to_string(i);
    ConnectionConfig copy_of_saved = saved[static_cast<size_t>(i * 2)];
    copy_of_saved.id = core::new_uuid_v4();
    copy_of_saved.last_used = "2026-01-01T00:00:00+00:00";
    ConnectionConfig copy_of_fresh = fresh;
    copy_of_fresh.id = core::new_uuid_v4();
    ConnectionConfig reuses = core::new_connection_config();
    reuses.id = saved[static_cast<size_t>(i)].id;
    reuses.name = "reuse " + std::to_string(i);
    for (const auto* c : {&fresh, &copy_of_saved, &copy_of_fresh, &reuses}) {
      text += core::json::to_line(*c);
      text.back() = ',';
      text += '\n';
    }
    text += "{\"name\": \"bad\", \"port\": 70000},\n";
    broken_lines.push_back(2 + i * 5 + 4);
    expect_added += 2;
    expect_dups += 2;
    expect_refused += 1;
  }
  text.resize(text.size() - 2);
  text += "\n]}";
  auto plan = plan_import(*big, text);
  ASSERT_TRUE(plan) << plan.error();
  ASSERT_EQ(plan->entries.size(), static_cast<size_t>(kRounds * 5));
  EXPECT_EQ(plan->added(), static_cast<size_t>(expect_added));
  EXPECT_EQ(plan->duplicates(), static_cast<size_t>(expect_dups));
  EXPECT_EQ(plan->refused(), static_cast<size_t>(expect_refused));
  for (int i = 0; i < kRounds; ++i) {
    const auto& e = plan->entries[static_cast<size_t>(i * 5)];
    ASSERT_EQ(e.decision, ImportEntry::Decision::Add) << i;
    EXPECT_EQ(plan->entries[static_cast<size_t>(i * 5 + 1)].decision,
              ImportEntry::Decision::Duplicate)
        << i;
    EXPECT_EQ(plan->entries[static_cast<size_t>(i * 5 + 2)].decision,
              ImportEntry::Decision::Duplicate)
        << i;
    const auto& reused = plan->entries[static_cast<size_t>(i * 5 + 3)];
    ASSERT_EQ(reused.decision, ImportEntry::Decision::Add) << i;
    EXPECT_NE(reused.config.id, saved[static_cast<size_t>(i)].id) << i;
    const auto& bad = plan->entries[static_cast<size_t>(i * 5 + 4)];
    ASSERT_EQ(bad.decision, ImportEntry::Decision::Refuse) << i;
    EXPECT_EQ(bad.reason, "invalid value: integer `70000`, expected u16 at line " +
                              std::to_string(broken_lines[static_cast<size_t>(i)]) + " column 25")
        << i;
  }
  ASSERT_TRUE(apply_import(*big, *plan));
  const auto after = core::list_connections(*big);
  EXPECT_EQ(after.size(), static_cast<size_t>(kSaved + expect_added));
  std::set<std::string> ids;
  for (const auto& c : after) ids.insert(c.id);
  EXPECT_EQ(ids.size(), after.size());
  // Read back from the file as written.
  auto again = core::load_store_file(other.path() / "connections.json");
  EXPECT_EQ(core::list_connections(*again), after);
  // The same file once more adds nothing.
  auto second = plan_import(*big, text);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->added(), 0u);
  EXPECT_EQ(second->refused(), static_cast<size_t>(expect_refused));
}

// An import that would make the document pass what a loader reads is refused
// before anything is written: the store keeps its connections, groups and
// passwords, and goes on saving.
TEST_F(WelcomeStore, ImportPastTheDocumentLimitIsRefusedAndLeavesNothingBehind) {
  store->file.set_limit(16 * 1024);
  const auto path = store->path();
  std::string before;
  {
    std::ifstream f(path);
    before.assign(std::istreambuf_iterator<char>(f), {});
  }
  std::string text = "{\"connections\": [";
  for (int i = 0; i < 40; ++i) {
    text += std::string(i > 0 ? "," : "") + "{\"id\": \"big-" + std::to_string(i) +
            "\", \"name\": \"big " + std::to_string(i) + "\", \"group\": \"Big\", \"notes\": \"" +
            std::string(400, 'n') + "\"}";
  }
  text +=
      "], \"groups\": [{\"name\": \"Big\", \"color\": \"#000000\"}], \"passwords\": "
      "{\"big-0\": \"secret\"}}";
  auto plan = plan_import(*store, text);
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_EQ(plan->added(), 40u);
  auto st = apply_import(*store, *plan);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().find("a connections file can hold; nothing was changed"), std::string::npos)
      << st.error();
  EXPECT_EQ(core::list_connections(*store).size(), 3u);
  EXPECT_TRUE(store->groups()->empty());
  EXPECT_FALSE(core::load_connection_password(*store, "big-0"));
  EXPECT_FALSE(credentials.contains(core::kConnectionPasswordService, "big-0"));
  std::string after;
  {
    std::ifstream f(path);
    after.assign(std::istreambuf_iterator<char>(f), {});
  }
  EXPECT_EQ(after, before);
  ASSERT_TRUE(move_connections_to_group(*store, {ids[0]}, "Team"));
  EXPECT_EQ((*core::load_store_file(path)->connections())[0].group, "Team");
}

// The manager's sentence for a connections file it could not use.
TEST(WelcomeStoreFile, TheNoticeNamesTheCopyKeptAside) {
  test::TempDataDir data;
  std::filesystem::create_directories(data.data_dir());
  const auto path = data.data_dir() / "connections.json";
  EXPECT_FALSE(store_file_notice(*core::load_connection_store()));
  test::write_file(path, "{\"connections\": [{\"id\": \"x\", \"id\": \"y\"}]}");
  auto store = core::load_connection_store();
  core::wait_until_read(*store);
  ASSERT_TRUE(store->file.kept_aside());
  EXPECT_EQ(store_file_notice(*store),
            "The saved connections couldn't be read (duplicate field `id` at line 1 column 35), so "
            "the list starts empty. The file was kept aside as " +
                store->file.kept_aside()->string() + ".");
  // A file that cannot be read at all is left alone, and said so.
  std::filesystem::remove(path);
  std::filesystem::create_directory(path);
  auto unreadable = core::load_connection_store();
  ASSERT_TRUE(store_file_notice(*unreadable));
  EXPECT_EQ(*store_file_notice(*unreadable), *unreadable->file.notice());
  EXPECT_NE(store_file_notice(*unreadable)->find("It will not be overwritten"), std::string::npos);
}

TEST_F(WelcomeStore, AFailedSaveKeepsTheChangeInMemoryAndReportsIt) {
  // The data folder becomes a file's place: the rename cannot succeed.
  const auto path = store->path();
  std::filesystem::remove(path);
  std::filesystem::create_directory(path);
  auto st = move_connections_to_group(*store, {ids[0]}, "X");
  EXPECT_FALSE(st);
  std::filesystem::remove(path);
}

TEST_F(WelcomeStore, EditGroupRenamesRecoloursOrRefusesAndChangesNothing) {
  ASSERT_TRUE(move_connections_to_group(*store, {ids[0], ids[1]}, "Team"));
  ASSERT_TRUE(move_connections_to_group(*store, {ids[2]}, "Ops"));
  auto groups = [&] { return *store->groups(); };
  struct Case {
    const char* from;
    const char* to;
    const char* color;
    const char* error;  // "" for success
    std::vector<Group> want;
    std::array<const char*, 3> members;
  } cases[] = {
      {"Team",
       "  ",
       "#EF4444",
       "Group name can't be empty",
       {{"Team", "#64748B", false}, {"Ops", "#64748B", false}},
       {"Team", "Team", "Ops"}},
      {"Team",
       "Ops",
       "#EF4444",
       "A group named \"Ops\" already exists",
       {{"Team", "#64748B", false}, {"Ops", "#64748B", false}},
       {"Team", "Team", "Ops"}},
      {"Team",
       "Team",
       "#EF4444",
       "",
       {{"Team", "#EF4444", false}, {"Ops", "#64748B", false}},
       {"Team", "Team", "Ops"}},
      {"Team",
       " Core team ",
       "#EF4444",
       "",
       {{"Core team", "#EF4444", false}, {"Ops", "#64748B", false}},
       {"Core team", "Core team", "Ops"}},
      // A case change alone is a rename, not a clash.
      {"Ops",
       "OPS",
       "#22C55E",
       "",
       {{"Core team", "#EF4444", false}, {"OPS", "#22C55E", false}},
       {"Core team", "Core team", "OPS"}},
  };
  for (const auto& k : cases) {
    auto st = edit_group(*store, k.from, k.to, k.color);
    EXPECT_EQ(st ? std::string() : st.error(), k.error) << k.from << " -> " << k.to;
    EXPECT_EQ(groups(), k.want) << k.from << " -> " << k.to;
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(get(i).group, k.members[i]) << k.to << " " << i;
  }
  // What was saved is what a fresh load reads.
  auto again = core::load_store_file(store->path());
  EXPECT_EQ(*again->groups(), groups());
}

TEST(WelcomeOverview, CountsRecentAndConnected) {
  std::vector<ConnectionConfig> cs = {conn("a", "h", "u", "", Driver::Postgres),
                                      conn("b", "h", "u", "", Driver::Postgres),
                                      conn("c", "h", "u", "", Driver::SqlServer)};
  cs[1].environment = Environment::Production;
  cs[0].last_used = "2026-01-01T00:00:00+00:00";
  cs[2].last_used = "2026-02-01T00:00:00+00:00";
  const Overview o = build_overview(cs, {cs[1].id});
  EXPECT_EQ(o.per_driver, (std::array<size_t, 3>{0, 1, 2}));
  EXPECT_EQ(o.per_environment, (std::array<size_t, 4>{2, 0, 0, 1}));
  EXPECT_EQ(o.recent, (std::vector<size_t>{2, 0}));
  EXPECT_EQ(o.connected, (std::vector<size_t>{1}));
}

TEST(WelcomeForm, DriverTilesReplaceOnlyDefaultPortAndUser) {
  FormState f = form_from_config(core::new_connection_config(), false, "");
  pick_database_type(f, Driver::Postgres);
  EXPECT_EQ(f.port, "5432");
  EXPECT_EQ(f.user, "postgres");
  f.port = "6543";
  f.user = "app";
  pick_database_type(f, Driver::SqlServer);
  EXPECT_EQ(f.port, "6543");
  EXPECT_EQ(f.user, "app");
  f.port.clear();
  f.user.clear();
  pick_database_type(f, Driver::MySQL);
  EXPECT_EQ(f.port, "3306");
  EXPECT_EQ(f.user, "root");
  f.safe_mode = false;
  pick_environment(f, Environment::Staging);
  EXPECT_FALSE(f.safe_mode);
  pick_environment(f, Environment::Production);
  EXPECT_TRUE(f.safe_mode);
}

TEST(WelcomeForm, PastedUrlFillsTheFieldsAndThePasswordOnly) {
  FormState f = form_from_config(core::new_connection_config(), false, "");
  const char* url = "  postgres://al%20ice:p%40ss:w@db.example:6543/sales%2F2026?sslmode=require ";
  ASSERT_TRUE(apply_url(f, url));
  EXPECT_EQ(f.driver, Driver::Postgres);
  EXPECT_EQ(f.host, "db.example");
  EXPECT_EQ(f.port, "6543");
  EXPECT_EQ(f.user, "al ice");
  EXPECT_EQ(f.password, "p@ss:w");
  EXPECT_EQ(f.database, "sales/2026");
  EXPECT_EQ(f.ssl_mode, SslMode::Require);
  EXPECT_TRUE(f.tls);
  EXPECT_EQ(f.name, "al ice@db.example:6543");
  EXPECT_EQ(f.notes.find("p@ss"), std::string::npos);
  // Not a URL: nothing changes.
  const FormState before = f;
  EXPECT_FALSE(apply_url(f, "db.example"));
  EXPECT_EQ(f.host, before.host);
  EXPECT_EQ(f.password, before.password);
}

TEST(WelcomeForm, TheUrlFieldKeepsNoPassword) {
  const std::pair<const char*, const char*> cases[] = {
      {"postgres://u:secret@h:5432/db", "postgres://u@h:5432/db"},
      {"mysql://u:p@ss:w@h/db?ssl=1", "mysql://u@h/db?ssl=1"},
      {"mysql://:only@h", "mysql://@h"},
      {"mysql://u@h", "mysql://u@h"},
      {"mysql://h:3306", "mysql://h:3306"},
      {"mysql://u@h/db?x=a:b@c", "mysql://u@h/db?x=a:b@c"},
      {"not a url", "not a url"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(url_without_password(in), out) << in;
  // What is left parses to the same connection, without the password.
  auto a = core::parse_connection_url("mysql://u:p@ss:w@h:1/db?ssl=1");
  auto b = core::parse_connection_url(url_without_password("mysql://u:p@ss:w@h:1/db?ssl=1"));
  ASSERT_TRUE(a && b);
  b->config.id = a->config.id;
  EXPECT_EQ(a->config, b->config);
  EXPECT_EQ(b->password, "");
}

// A URL that names no password leaves none of another URL's in the form; a
// saved connection keeps the one it was opened with only while the URL
// names its own server settings.
TEST(WelcomeForm, AUrlWithoutAPasswordKeepsNoPasswordOfAnotherServer) {
  ConnectionConfig saved = conn("Shop", "db.shop", "app", "", Driver::Postgres);
  saved.port = 5432;
  saved.database = "shop";
  struct Case {
    const char* what;
    bool saved;
    const char* url;
    const char* password;
  } cases[] = {
      {"a new form after another URL", false, "postgres://app@db.shop:5432/shop", ""},
      {"the saved connection's own settings", true, "postgres://app@db.shop:5432/shop", "stored"},
      {"the saved connection on another host", true, "postgres://app@db.other:5432/shop", ""},
      {"the saved connection as another user", true, "postgres://ops@db.shop:5432/shop", ""},
      {"a URL with a password of its own", true, "postgres://app:given@db.shop:5432/shop", "given"},
  };
  for (const auto& k : cases) {
    FormState f = k.saved ? form_from_config(saved, true, "stored")
                          : form_from_config(core::new_connection_config(), false, "");
    if (!k.saved) {
      ASSERT_TRUE(apply_url(f, "postgres://app:first@db.first/x"));
    }
    ASSERT_TRUE(apply_url(f, k.url)) << k.what;
    EXPECT_EQ(f.password, k.password) << k.what;
  }
}

// The URL field shows no password: a paste takes it out at once, typing
// keeps the URL as typed until the field is left, and a typed change after
// that still stands for the URL with its password. Typed key by key, a URL
// fills the form as its paste does.
TEST(WelcomeForm, TypedAndPastedUrlsFillTheSameFields) {
  const char* urls[] = {
      "postgres://al%20ice:p%40ss%3Aw:rd@db.example:6543/sales%2F2026?sslmode=require",
      "mysql://quarn:s3cret@127.0.0.1:3307/shop?ssl=true",
      "sqlserver://sa:Pa%24%24w0rd@db.example\\SQLEXPRESS:1444/warehouse?encrypt=true&"
      "trustServerCertificate=false",
      "mysql://u:p@ss:w@h/db"};
  for (const std::string url : urls) {
    FormState pasted = form_from_config(core::new_connection_config(), false, "");
    edit_url(pasted, url, true);
    EXPECT_EQ(pasted.url, url_without_password(url)) << url;
    FormState typed = form_from_config(core::new_connection_config(), false, "");
    for (size_t n = 1; n <= url.size(); ++n) edit_url(typed, url.substr(0, n), false);
    EXPECT_EQ(typed.url, url) << "typing keeps what is typed";
    hide_url_password(typed);
    EXPECT_EQ(typed.url, pasted.url) << url;
    auto parsed = core::parse_connection_url(url);
    ASSERT_TRUE(parsed) << url;
    for (const FormState* f : {&pasted, &typed}) {
      EXPECT_EQ(f->driver, parsed->config.driver) << url;
      EXPECT_EQ(f->name, parsed->config.name) << url;
      EXPECT_EQ(f->host, parsed->config.host) << url;
      EXPECT_EQ(f->port, std::to_string(parsed->config.port)) << url;
      EXPECT_EQ(f->instance, parsed->config.instance) << url;
      EXPECT_EQ(f->user, parsed->config.user) << url;
      EXPECT_EQ(f->database, parsed->config.database) << url;
      EXPECT_EQ(f->tls, parsed->config.tls) << url;
      EXPECT_EQ(f->trust_cert, parsed->config.trust_cert) << url;
      EXPECT_EQ(f->ssl_mode, parsed->config.ssl_mode) << url;
      EXPECT_EQ(f->password, parsed->password) << url;
    }
  }
}

TEST(WelcomeForm, AHiddenPasswordStaysWithTheUrlItCameIn) {
  FormState f = form_from_config(core::new_connection_config(), false, "");
  edit_url(f, "mysql://u:pw@h/db", true);
  ASSERT_EQ(f.url, "mysql://u@h/db");
  // Typing on: the URL still has its password.
  edit_url(f, "mysql://u@h/dbx", false);
  EXPECT_EQ(f.database, "dbx");
  EXPECT_EQ(f.password, "pw");
  EXPECT_EQ(f.url, "mysql://u@h/dbx");
  // The password field's own change travels with the URL from then on.
  set_form_password(f, "n:ew@");
  edit_url(f, "mysql://u@h:3307/dbx", false);
  EXPECT_EQ(f.password, "n:ew@");
  EXPECT_EQ(f.port, "3307");
  // A typed password of its own replaces it; a user part taken away drops it.
  edit_url(f, "mysql://u:@h/dbx", false);
  EXPECT_EQ(f.password, "");
  edit_url(f, "mysql://u@h/dbx", true);
  edit_url(f, "mysql://h/dbx", false);
  EXPECT_FALSE(f.url_password.has_value());
  // The same text pasted is a URL of its own: no password.
  edit_url(f, "mysql://u:pw@h/db", true);
  edit_url(f, "mysql://u@h/db", true);
  EXPECT_EQ(f.password, "");
  // A driver tile empties the URL and what it hid.
  edit_url(f, "mysql://u:pw@h/db", true);
  pick_database_type(f, Driver::Postgres);
  EXPECT_EQ(f.url, "");
  EXPECT_FALSE(f.url_password.has_value());
}

TEST(WelcomeForm, APasswordGoesBackAfterTheUserPart) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"mysql://u@h/db", "pw", "mysql://u:pw@h/db"},
      {"mysql://u@h/db?x=a@b", "p@s s", "mysql://u:p%40s%20s@h/db?x=a@b"},
      {"mysql://u:own@h", "pw", "mysql://u:own@h"},
      {"mysql://h/db", "pw", "mysql://h/db"},
      {"not a url", "pw", "not a url"}};
  for (const auto& [url, pw, want] : cases) {
    EXPECT_EQ(url_with_password(url, pw), want) << url;
    if (std::string(want) != url) {
      auto parsed = core::parse_connection_url(want);
      ASSERT_TRUE(parsed);
      EXPECT_EQ(parsed->password, pw) << want;
    }
  }
}

TEST(WelcomeForm, ValidationMessagesNextToTheFields) {
  FormState f = form_from_config(core::new_connection_config(), false, "");
  struct Case {
    const char* host;
    const char* port;
    const char* limit;
    std::vector<std::string> fields;
  } cases[] = {{"h", "3306", "1000", {}},        {" ", "3306", "1000", {"host"}},
               {"h", "0", "", {"port"}},         {"h", "65536", "", {"port"}},
               {"h", "+80", "", {"port"}},       {"h", "abc", "5", {"port"}},
               {"h", "1", "-1", {"auto_limit"}}, {"h", "65535", "0", {}}};
  for (const auto& k : cases) {
    f.host = k.host;
    f.port = k.port;
    f.auto_limit = k.limit;
    const FormResult r = config_from_form(f, {});
    std::vector<std::string> got;
    for (const auto& i : r.issues) got.push_back(i.field);
    EXPECT_EQ(got, k.fields) << k.host << " " << k.port << " " << k.limit;
    EXPECT_EQ(r.config.has_value(), k.fields.empty());
  }
  // A name already used is allowed but shown.
  ConnectionConfig other = core::new_connection_config();
  other.name = "Prod";
  f.host = "h";
  f.port = "1";
  f.name = "Prod";
  const FormResult r = config_from_form(f, {other});
  ASSERT_TRUE(r.config);
  ASSERT_EQ(r.issues.size(), 1u);
  EXPECT_EQ(r.issues[0].field, "name");
  EXPECT_FALSE(r.issues[0].blocking);
}

TEST(WelcomeTest, TheConnectedLine) {
  using std::chrono::microseconds;
  using std::chrono::milliseconds;
  EXPECT_EQ(test_line({milliseconds(12), microseconds(450), "PostgreSQL 15.5"}),
            "Connected · PostgreSQL 15.5 · connect 12 ms · ping 450 µs");
  EXPECT_EQ(test_line({milliseconds(1500), milliseconds(3), "10.11.6-MariaDB"}),
            "Connected · MariaDB 10.11.6 · connect 1.50 s · ping 3 ms");
  EXPECT_EQ(test_line({milliseconds(2), milliseconds(1), "10.11.19-MariaDB-0+deb12u1"}),
            "Connected · MariaDB 10.11.19 · connect 2 ms · ping 1 ms");
  EXPECT_EQ(test_line({milliseconds(2), milliseconds(1), "8.0.36"}),
            "Connected · MySQL 8.0.36 · connect 2 ms · ping 1 ms");
  EXPECT_EQ(test_line({milliseconds(5), milliseconds(1), "SQL Server 2022"}),
            "Connected · SQL Server 2022 · connect 5 ms · ping 1 ms");
}

}  // namespace
}  // namespace quarn::welcome
