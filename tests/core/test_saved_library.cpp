// The saved-queries library on real files: queries, folders, bundles, the
// export names, the one-line preview and the panel state's file form.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <future>

#include "core/platform/platform.h"
#include "core/records/time_text.h"
#include "core/result.h"
#include "core/saved.h"
#include "core/store.h"
#include "core/tracked_file.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
namespace core = quarn::core;
using core::SavedFile;
using core::SavedQuery;
using quarn::test::read_file;
using quarn::test::TempDataDir;
using quarn::test::write_file;

namespace {

// Each test gets a directory of its own and a store loaded from a library path inside it. Tests
// compare two views: what the store answers through the core calls, and what the file holds when
// on_disk parses it afresh. A check on the store alone would not show that a change was written.
class Library : public ::testing::Test {
 protected:
  // The directory has to exist before anything is saved. The library file does not exist yet, so
  // the store starts from an absent file and a test's first change creates it.
  void SetUp() override {
    fs::create_directories(data.data_dir());
    store = core::load_saved_file(file());
  }
  fs::path file() const { return data.data_dir() / "saved_queries.json"; }

  // Returns the record as stored, not the one passed in, because saved_add_query may change it: a
  // blank name becomes the first line of the SQL, for example. Without a connection the query
  // belongs to every connection's scope. The check is an EXPECT because the ASSERT macros need a
  // function that returns void.
  SavedQuery add(const std::string& name, const std::string& folder,
                 const std::string& sql = "select 1",
                 std::optional<std::string> conn = std::nullopt) {
    SavedQuery q = core::new_saved_query_record(name, sql, folder);
    q.connection_id = conn;
    auto stored = core::saved_add_query(*store, q);
    EXPECT_TRUE(stored) << stored.error();
    return *stored;
  }
  // Parses the file's bytes anew and so goes round the store's memory. Text that does not parse
  // fails the test and gives an empty library, so the caller's own size checks fail too instead of
  // reading through an empty result.
  SavedFile on_disk() const {
    auto f = core::saved_library_from_json(read_file(file()));
    EXPECT_TRUE(f);
    return f ? *f : SavedFile{};
  }
  // Gives the folders in library order, which for the queries added here is the order of adding;
  // the tests compare whole vectors and depend on that.
  std::vector<std::string> folders_of_queries() {
    std::vector<std::string> out;
    for (const auto& q : core::saved_all_queries(*store)) out.push_back(q.folder);
    return out;
  }
  fs::file_time_type mtime() const { return fs::last_write_time(file()); }
  // A time the file system is sure to show as a change.
  void touch_later() { fs::last_write_time(file(), mtime() + std::chrono::seconds(5)); }

  // Declared before the store so that it is destroyed after it: members go in reverse order, and
  // the directory outlives this member's hold on the store.
  TempDataDir data;
  std::shared_ptr<core::SavedStore> store;
};

// A path is split at slashes, each part is trimmed and empty parts are dropped: " / a /b// " gives
// the parts "a" and "b". Trimming takes Unicode spaces too, here the no-break space and the
// ideographic space. Letter case is kept.
TEST(SavedFolders, PathRules) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{" / a /b// ", "a/b"},
               {"Reports / /Monthly/", "Reports/Monthly"},
               {" / / ", ""},
               {"", ""},
               {"\u00a0x\u3000/ y", "x/y"},
               {"Case/Stays", "Case/Stays"}};
  for (const auto& c : cases) EXPECT_EQ(core::normalize_folder_path(c.in), c.out) << c.in;

  // A folder is in its own subtree, and a longer path only when a slash follows the prefix, so
  // "ReportsOld" is not under "Reports". The comparison minds letter case. The empty path contains
  // nothing here, though saved_count_in_folder takes it as the whole library.
  EXPECT_TRUE(core::folder_in_subtree("Reports/x", "Reports"));
  EXPECT_TRUE(core::folder_in_subtree("Reports", "Reports"));
  EXPECT_FALSE(core::folder_in_subtree("ReportsOld", "Reports"));
  EXPECT_FALSE(core::folder_in_subtree("reports/x", "Reports"));
  EXPECT_FALSE(core::folder_in_subtree("anything", ""));

  // Only a path inside the "from" subtree changes: "ab/c" is not under "a" and stays. With an
  // empty target the joining slash goes too, so "A/B/C" becomes "C" and not "/C". The target is
  // normalised, but a path outside the subtree comes back exactly as given, odd spaces included.
  struct Rebase {
    const char* path;
    const char* from;
    const char* to;
    const char* out;
  } rebases[] = {{"A/B/C", "A/B", "X", "X/C"},    {"A/B/C", "A/B", "", "C"},
                 {"A/B", "A/B", "X", "X"},        {"A/B", "A/B", "", ""},
                 {"ab/c", "a", "x", "ab/c"},      {" odd / path", "z", "x", " odd / path"},
                 {"A/B", "A", " X / Y ", "X/Y/B"}};
  for (const auto& r : rebases) {
    EXPECT_EQ(core::rebase_folder_path(r.path, r.from, r.to), r.out) << r.path << " " << r.from;
  }
}

TEST_F(Library, AddNamesTrimsTagsAndKeepsTheFirstCreation) {
  // A blank name is replaced by the first line of the SQL that is not blank, trimmed and cut to 40
  // characters; with no such line it is "Untitled query". A given name is only trimmed.
  struct Case {
    const char* name;
    std::string sql;
    std::string stored;
  } cases[] = {
      {"   ", "\n  \n  select 1 from dual  \r\nselect 2", "select 1 from dual"},
      {"", " \t\n ", "Untitled query"},
      {"", std::string(50, 'x'), std::string(40, 'x')},
      {"", std::string(45, 'y') + "\u00e9", std::string(40, 'y')},
      {"  Named  ", "select 3", "Named"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(add(c.name, "", c.sql).name, c.stored) << c.sql;
  }

  // Tags are trimmed and empty ones dropped, but repeats stay: " a ", "", "b", "a" is stored as
  // "a", "b", "a".
  SavedQuery q = core::new_saved_query_record("T", "select 1", "");
  q.tags = {" a ", "", "b", "a"};
  auto first = core::saved_add_query(*store, q);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->tags, (std::vector<std::string>{"a", "b", "a"}));

  // The copy keeps the id of q, so adding it replaces that record in place. SQL and run count come
  // from the new record, while its 1999 creation time is ignored in favour of the stored one.
  SavedQuery second = q;
  second.created = "1999-01-01T00:00:00+00:00";
  second.sql = "select 2";
  second.run_count = 7;
  ASSERT_TRUE(core::saved_add_query(*store, second));
  auto all = on_disk().queries;
  // Five queries from the cases plus the one added twice under a single id make six, with that one
  // last at index 5.
  ASSERT_EQ(all.size(), 6u);
  EXPECT_EQ(all[5].id, q.id);
  EXPECT_EQ(all[5].created, q.created);
  EXPECT_EQ(all[5].sql, "select 2");
  EXPECT_EQ(all[5].run_count, 7u);
  EXPECT_EQ(on_disk().version, 1u);
}

TEST_F(Library, RenameFavouriteRunDuplicateDelete) {
  SavedQuery r = add("Report", "F");
  // The file's bytes are kept so that the refused rename can be shown to have written nothing, not
  // merely to have returned an error.
  const std::string before = read_file(file());
  auto st = core::saved_rename_query(*store, r.id, "   ");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "A saved query needs a name.");
  EXPECT_EQ(read_file(file()), before);
  st = core::saved_rename_query(*store, "nope", "x");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "Saved query not found.");

  // Marking a favourite and recording runs leave the "updated" time as it was; two runs give a
  // count of 2 and set the last run.
  ASSERT_TRUE(core::saved_set_favorite(*store, r.id, true));
  ASSERT_TRUE(core::saved_record_run(*store, r.id));
  ASSERT_TRUE(core::saved_record_run(*store, r.id));
  auto back = core::saved_query_by_id(*store, r.id);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->favorite);
  EXPECT_EQ(back->run_count, 2u);
  EXPECT_TRUE(back->last_run);
  EXPECT_EQ(back->updated, r.updated);

  // A copy gets a new id and starts without runs or the favourite mark. Its name is the original's
  // plus " copy", then " copy 2" and so on for the first one not taken.
  auto c1 = core::saved_duplicate_query(*store, r.id);
  auto c2 = core::saved_duplicate_query(*store, r.id);
  ASSERT_TRUE(c1 && c2);
  EXPECT_EQ(c1->name, "Report copy");
  EXPECT_EQ(c2->name, "Report copy 2");
  EXPECT_NE(c1->id, r.id);
  EXPECT_EQ(c1->run_count, 0u);
  EXPECT_FALSE(c1->favorite);
  EXPECT_FALSE(c1->last_run);
  // A name taken in another letter case counts as taken.
  ASSERT_TRUE(core::saved_rename_query(*store, c2->id, "  report COPY 2 "));
  EXPECT_EQ(core::saved_query_by_id(*store, c2->id)->name, "report COPY 2");
  // The rename left "report COPY 2" in the folder, trimmed but with its new letter case. "Report
  // copy" and "Report copy 2" are thus both taken, and the third copy gets number 3.
  auto c3 = core::saved_duplicate_query(*store, r.id);
  ASSERT_TRUE(c3);
  EXPECT_EQ(c3->name, "Report copy 3");
  // Another folder's name does not count.
  add("Other copy", "G");
  SavedQuery o = add("Other", "F");
  EXPECT_EQ(core::saved_duplicate_query(*store, o.id)->name, "Other copy");

  EXPECT_FALSE(core::saved_duplicate_query(*store, "nope"));
  // Unknown ids succeed and still write.
  const auto t = mtime();
  // This sets the file's time to exactly t plus five seconds. The delete of an unknown id then
  // replaces that with the time of its own write, so a time differing from t plus five shows that
  // the file was written.
  touch_later();
  ASSERT_TRUE(core::saved_delete_query(*store, "nope"));
  EXPECT_NE(mtime(), t + std::chrono::seconds(5));
  ASSERT_TRUE(core::saved_delete_query(*store, r.id));
  EXPECT_FALSE(core::saved_query_by_id(*store, r.id));
}

TEST_F(Library, SearchScopesAndOrder) {
  add("beta", "a/x", "select 1", "c1");
  add("Alpha", "a/x", "select * from t JOIN u", std::nullopt);
  add("gamma", "B", "select 3", "c2");
  SavedQuery tagged = core::new_saved_query_record("tagged", "select 4", "");
  tagged.tags = {"Finance"};
  tagged.description = "monthly numbers";
  ASSERT_TRUE(core::saved_add_query(*store, tagged));

  auto names = [](const std::vector<SavedQuery>& qs) {
    std::vector<std::string> out;
    for (const auto& q : qs) out.push_back(q.name);
    return out;
  };
  using V = std::vector<std::string>;
  // The scope "c1" takes in the queries of c1 and those bound to no connection, so only "gamma" of
  // c2 is left out. The order is by folder, then name, both without regard to case: "tagged" at
  // the top level first, then "Alpha" and "beta" in "a/x".
  EXPECT_EQ(names(core::saved_search_queries(*store, std::string_view("c1"), "")),
            (V{"tagged", "Alpha", "beta"}));
  EXPECT_EQ(names(core::saved_search_queries(*store, std::nullopt, "")),
            (V{"tagged", "Alpha", "beta", "gamma"}));
  // These searches find their text in turn in the SQL, a tag, the description and the folder, each
  // regardless of letter case.
  EXPECT_EQ(names(core::saved_search_queries(*store, std::nullopt, "JOIN")), (V{"Alpha"}));
  EXPECT_EQ(names(core::saved_search_queries(*store, std::nullopt, "finance")), (V{"tagged"}));
  EXPECT_EQ(names(core::saved_search_queries(*store, std::nullopt, "MONTHLY")), (V{"tagged"}));
  EXPECT_EQ(names(core::saved_search_queries(*store, std::nullopt, "a/x")), (V{"Alpha", "beta"}));
  // The text is not trimmed.
  EXPECT_TRUE(core::saved_search_queries(*store, std::nullopt, " beta").empty());
}

TEST_F(Library, MoveQueriesCountsOnlyRealMoves) {
  SavedQuery a = add("a", "X");
  SavedQuery b = add("b", "Y");
  auto n = core::saved_move_queries(*store, {a.id, b.id, "ghost"}, " X / ");
  ASSERT_TRUE(n);
  // Three ids give a count of 1: the first query is already in "X", the second really moves, and
  // "ghost" matches no query and is passed over. The target " X / " was normalised to "X" before
  // the comparison.
  EXPECT_EQ(*n, 1u);
  EXPECT_EQ(folders_of_queries(), (std::vector<std::string>{"X", "X"}));
  EXPECT_EQ(*core::saved_move_queries(*store, {}, "X"), 0u);
  EXPECT_EQ(*core::saved_move_queries(*store, {a.id}, ""), 1u);
  // Queries alone give a folder its place in the library; neither adding nor moving them enters
  // the folder in the file's list, which holds the folders made explicitly.
  EXPECT_TRUE(on_disk().folders.empty());
}

TEST_F(Library, CreateMoveAndDeleteFolders) {
  // The normalised path is returned, also when the folder is there already, and then no second
  // entry is made. Creating "Reports/2024" does not enter its parent "Reports", so the later call
  // appends that after it, in order of creation.
  EXPECT_EQ(*core::saved_create_folder(*store, "Reports / 2024 /"), "Reports/2024");
  EXPECT_EQ(*core::saved_create_folder(*store, "Reports/2024"), "Reports/2024");
  EXPECT_EQ(*core::saved_create_folder(*store, "Reports"), "Reports");
  EXPECT_EQ(on_disk().folders, (std::vector<std::string>{"Reports/2024", "Reports"}));
  auto empty = core::saved_create_folder(*store, " / / ");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "Folder name is empty.");

  // Moving a folder onto itself succeeds as a move that changes nothing; only a target strictly
  // below the folder is refused, since the folder would then be its own ancestor.
  EXPECT_TRUE(core::saved_move_folder(*store, "Reports", "Reports"));
  auto inside = core::saved_move_folder(*store, "Reports", "Reports/B");
  ASSERT_FALSE(inside);
  EXPECT_EQ(inside.error(), "A folder can't be moved inside itself.");
  EXPECT_EQ(core::saved_move_folder(*store, "", "X").error(), "Folder name is empty.");
  EXPECT_EQ(core::saved_delete_folder(*store, " / ", false).error(),
            "The top level can't be deleted.");
}

TEST_F(Library, MoveFolderRebasesQueriesAndTheList) {
  // The folder list is set directly in one write cycle so that its entries and their order are
  // known. The change function returns a default Status, which means success and lets the cycle
  // write.
  ASSERT_TRUE(core::saved_write_cycle(*store, [](SavedFile& f) {
    f.folders = {"A", "A/B", "Z"};
    return core::Status{};
  }));
  add("q1", "A");
  add("q2", "A/B");
  add("q3", "AB");
  ASSERT_TRUE(core::saved_move_folder(*store, "A", "X/Y"));
  // "A" becomes "X/Y" and its child follows to "X/Y/B", in the queries and in the folder list
  // alike. "AB" only shares the first letter and stays, as does "Z" in the list.
  EXPECT_EQ(folders_of_queries(), (std::vector<std::string>{"X/Y", "X/Y/B", "AB"}));
  EXPECT_EQ(on_disk().folders, (std::vector<std::string>{"X/Y", "X/Y/B", "Z"}));
  // Onto an existing folder: merged, no duplicates.
  ASSERT_TRUE(core::saved_move_folder(*store, "Z", "X/Y"));
  EXPECT_EQ(on_disk().folders, (std::vector<std::string>{"X/Y", "X/Y/B"}));
  ASSERT_TRUE(core::saved_move_folder(*store, "A", "AB/C"));  // not inside itself
}

TEST_F(Library, DeleteFolderWithAndWithoutItsQueries) {
  // Both modes run from the same start, the file of the first pass being reused for the second.
  for (bool with_queries : {false, true}) {
    SCOPED_TRACE(with_queries);
    store = core::load_saved_file(file());
    // Clears what the previous pass left and sets the folder list again; without this the second
    // pass would count the first pass's queries as well.
    ASSERT_TRUE(core::saved_write_cycle(*store, [](SavedFile& f) {
      f.queries.clear();
      f.folders = {"A", "A/B", "A/B/C"};
      return core::Status{};
    }));
    add("q1", "A/B");
    add("q2", "A/B/C");
    add("q3", "A/BC");
    auto n = core::saved_delete_folder(*store, "A/B", with_queries);
    ASSERT_TRUE(n);
    // The count is the queries affected, the same in both modes: those in "A/B" and "A/B/C",
    // whether deleted or moved. "A/BC" is a sibling that merely begins with the same letters.
    EXPECT_EQ(*n, 2u);
    if (with_queries) {
      EXPECT_EQ(folders_of_queries(), (std::vector<std::string>{"A/BC"}));
      EXPECT_EQ(on_disk().folders, (std::vector<std::string>{"A"}));
    } else {
      // Without its queries, deleting "A/B" lifts its contents one level: "A/B" becomes "A" and
      // "A/B/C" becomes "A/C". The list loses one entry and has the other rebased.
      EXPECT_EQ(folders_of_queries(), (std::vector<std::string>{"A", "A/C", "A/BC"}));
      EXPECT_EQ(on_disk().folders, (std::vector<std::string>{"A", "A/C"}));
    }
  }
  // A top-level folder's subfolders move to the top.
  add("q4", "B/C");
  ASSERT_TRUE(core::saved_delete_folder(*store, "B", false));
  // "B" has no parent, so "B/C" becomes plain "C". That query was added last and is therefore the
  // last one here.
  EXPECT_EQ(folders_of_queries().back(), "C");
  EXPECT_EQ(*core::saved_delete_folder(*store, "Nothing", false), 0u);
}

TEST_F(Library, TreeChildrenAndCounts) {
  add("1", "b/c", "s", "c1");
  add("2", "A", "s", "c2");
  add("3", "bc", "s");
  add("4", "b/c/d", "s");
  using V = std::vector<std::string>;
  // The tree includes parents that no query sits in and nobody created: "b" is there only because
  // of "b/c". Children follow the parent, and "bc" comes after them because the slash sorts before
  // the letters.
  EXPECT_EQ(core::saved_library_tree(*store), (V{"A", "b", "b/c", "b/c/d", "bc"}));
  ASSERT_TRUE(core::saved_create_folder(*store, "B"));
  // "B" and "b" are two folders, ordered next to each other since the order ignores case first,
  // and the children of "b" do not become children of "B".
  EXPECT_EQ(core::saved_library_tree(*store), (V{"A", "B", "b", "b/c", "b/c/d", "bc"}));
  EXPECT_EQ(core::saved_child_folders(*store, ""), (V{"A", "B", "b", "bc"}));
  EXPECT_EQ(core::saved_child_folders(*store, "b"), (V{"b/c"}));
  // Counts cover the whole subtree and follow the scope. Under "b" are queries 1 (of c1) and 4 (no
  // connection): two without a scope, one for c2. At the top level the scope c1 gives queries 1, 3
  // and 4.
  EXPECT_EQ(core::saved_count_in_folder(*store, "b", std::nullopt), 2u);
  EXPECT_EQ(core::saved_count_in_folder(*store, "b", std::string_view("c2")), 1u);
  EXPECT_EQ(core::saved_count_in_folder(*store, "A", std::string_view("c1")), 0u);
  EXPECT_EQ(core::saved_count_in_folder(*store, "", std::string_view("c1")), 3u);
  // " " sorts before "/": a folder is not always followed by its children.
  add("5", "Reports B");
  add("6", "Reports/May");
  V tree = core::saved_library_tree(*store);
  auto at = [&](const std::string& p) {
    return std::find(tree.begin(), tree.end(), p) - tree.begin();
  };
  EXPECT_LT(at("Reports B"), at("Reports/May"));
}

// The data holds one folder used only by another connection, one with nothing in it, a favourite
// whose name would sort last, and two names that differ only in case, so each rule about rows
// shows in the expected lists.
TEST_F(Library, TreeRowsFollowScopeCollapseAndOrder) {
  add("other's", "Theirs", "s", "c2");
  add("deep1", "Top/Sub", "s", "c1");
  add("deep2", "Top/Sub", "s");
  SavedQuery fav = core::new_saved_query_record("zeta", "s", "Top");
  fav.favorite = true;
  ASSERT_TRUE(core::saved_add_query(*store, fav));
  add("Alpha", "Top", "s");
  add("alpha", "Top", "s");
  add("root", "", "s");
  ASSERT_TRUE(core::saved_create_folder(*store, "Empty"));

  // Turns the rows into text: two spaces for each level, folders in brackets with their count, and
  // " +" after the count of a collapsed one. The rows become strings while the search result they
  // were built from still exists.
  auto render = [&](std::optional<std::string_view> conn,
                    const std::set<std::string, std::less<>>& collapsed) {
    std::vector<core::SavedTreeRow> rows;
    auto visible = core::saved_search_queries(*store, conn, "");
    core::build_saved_tree_rows(*store, conn, collapsed, "", 0, visible, rows);
    std::vector<std::string> out;
    for (const auto& r : rows) {
      out.push_back(std::string(r.depth * 2, ' ') +
                    (r.is_folder ? "[" + r.path + " " + std::to_string(r.count) +
                                       (r.expanded ? "" : " +") + "]"
                                 : r.query->name));
    }
    return out;
  };
  using V = std::vector<std::string>;
  // In scope c1 "Theirs" is left out, as its one query belongs to c2, while "Empty" stays because
  // it holds nothing at all. "Top" counts 5: two in "Top/Sub" and three of its own. The favourite
  // "zeta" comes before "Alpha" and "alpha", which are equal when lowered and keep the order of
  // adding.
  EXPECT_EQ(render(std::string_view("c1"), {}),
            (V{"[Empty 0]", "[Top 5]", "  [Top/Sub 2]", "    deep1", "    deep2", "  zeta",
               "  Alpha", "  alpha", "root"}));
  // With no scope "Theirs" appears. The collapsed "Top" still shows its full count of 5, but
  // neither its subfolder nor its queries get rows.
  EXPECT_EQ(render(std::nullopt, {"Top"}),
            (V{"[Empty 0]", "[Theirs 1]", "  other's", "[Top 5 +]", "root"}));
}

// The tree rows and the search order against their plain definitions, on a
// library whose names mix letter cases, letters outside ASCII (the Kelvin
// sign lowers to an ASCII "k", the dotted capital I to two code points),
// bad UTF-8, ASCII prefixes of longer names, folders that differ only in
// case, unnormalised folders of queries and one folder of many queries.
TEST_F(Library, TreeRowsAndSearchOrderFollowLoweredNames) {
  const std::vector<std::string> names = {
      "alpha",
      "Alpha",
      "ALPHA",
      "alph",
      "alpha2",
      "\u212Aelvin",
      "kelvin",
      "Kelvin",
      "\u0130stanbul",
      "istanbul",
      "i",
      "I",
      "\xC3\x89t\xC3\xA9",
      "\xC3\xA9t\xC3\xA9",
      "ete",
      "\xCE\xA3\xCE\xA3",
      "\xCF\x83",
      "ab\xFF",
      "ab",
      "abc",
      "Zed",
      "zed",
      "_under",
      "123",
      "",
  };
  const std::vector<std::string> folders = {
      "",   "Team",  "team", "Team/A", "team/a", "Team/A/Deep", "\xC3\x9Cn/\xCE\xA9",
      "a/", "/lead", "Big"};
  SavedFile doc;
  doc.folders = {"Empty/Sub", " Team / Spaced ", "team"};
  // The steps 7 and 3 share no factor with the 25 names and 10 folders, so the walk reaches all of
  // them in mixed order. "Big" gets the 100 multiples of four and also every i ending in 3, which
  // makes 140 queries.
  for (size_t i = 0; i < 400; ++i) {
    SavedQuery q = core::new_saved_query_record("x", "select 1", "");
    // The name is set after the record is made and the query is not passed through
    // saved_add_query, which would replace the empty name by one drawn from the SQL.
    q.name = names[(i * 7) % names.size()];
    // A quarter of the queries in "Big", so its group is long.
    q.folder = i % 4 == 0 ? "Big" : folders[(i * 3) % folders.size()];
    q.favorite = i % 11 == 0;
    // A third of the queries are bound to a connection: i = 1 goes to c0, i = 4 to c1. In scope c0
    // the 66 queries of c1 drop out, leaving 334 of 400.
    if (i % 3 == 1) q.connection_id = i % 2 ? "c0" : "c1";
    doc.queries.push_back(std::move(q));
  }
  // Set straight in memory, so odd names and folders reach the search as they are. Nothing is
  // written; no library file exists in this test.
  store->document = doc;

  for (std::optional<std::string_view> conn :
       {std::optional<std::string_view>("c0"), std::optional<std::string_view>()}) {
    SCOPED_TRACE(conn ? "c0" : "all");
    auto visible = core::saved_search_queries(*store, conn, "");
    // Search: stably by lowered folder, then lowered name.
    std::vector<const SavedQuery*> expected;
    // The expected list points into doc.queries, which is not changed after this, so the pointers
    // hold. A query without a connection is in every scope.
    for (const auto& q : doc.queries) {
      if (!conn || !q.connection_id || *q.connection_id == *conn) expected.push_back(&q);
    }
    // The sort must be stable: "alpha", "Alpha" and "ALPHA" lower to the same text, and among such
    // equals the library's order decides. An unstable sort could put them in another order and
    // fail the comparison by position.
    std::stable_sort(
        expected.begin(), expected.end(), [](const SavedQuery* a, const SavedQuery* b) {
          return std::pair(core::unicode_lower(a->folder), core::unicode_lower(a->name)) <
                 std::pair(core::unicode_lower(b->folder), core::unicode_lower(b->name));
        });
    ASSERT_EQ(visible.size(), expected.size());
    for (size_t i = 0; i < visible.size(); ++i) EXPECT_EQ(visible[i], *expected[i]) << i;

    // Collapsing "Team/A" hides its own queries and those of "Team/A/Deep", 80 in all. "team/a"
    // stays open, since the set holds exact paths.
    const std::set<std::string, std::less<>> collapsed = {"Team/A"};
    std::vector<core::SavedTreeRow> rows;
    core::build_saved_tree_rows(*store, conn, collapsed, "", 0, visible, rows);
    // Rows: each subfolder in tree order with its subtree's count (left out
    // when it holds only other connections' queries), its contents unless
    // collapsed, then the folder's queries, favourites first, then by name.
    const auto tree = core::saved_library_tree(*store);
    std::vector<std::string> want;
    // A lambda cannot call itself by name, so it is handed itself as the first argument. The
    // return type is written out because the body calls it before it could be deduced.
    auto level = [&](auto& self, const std::string& at, size_t d) -> void {
      for (const auto& p : tree) {
        if (core::parent_folder_path(p) != at) continue;
        // Here "n" counts the subtree's queries in scope and "all" counts every one. A folder with
        // n = 0 and all = 0 is truly empty and is listed with 0; one with n = 0 and all = 3 holds
        // only other connections' queries and is skipped.
        size_t n = 0, all = 0;
        for (const auto& q : doc.queries) {
          if (!core::folder_in_subtree(q.folder, p)) continue;
          ++all;
          n += !conn || !q.connection_id || *q.connection_id == *conn;
        }
        if (n == 0 && all != 0) continue;
        want.push_back(std::string(d * 2, ' ') + "[" + p + " " + std::to_string(n) + "]");
        if (!collapsed.count(p)) self(self, p, d + 1);
      }
      std::vector<const SavedQuery*> here;
      for (const auto& q : visible) {
        // The folder is compared as stored, not normalised, so a query belongs at a level only if
        // its folder is spelled exactly like that level's path.
        if (q.folder == at) here.push_back(&q);
      }
      std::stable_sort(here.begin(), here.end(), [](const SavedQuery* a, const SavedQuery* b) {
        if (a->favorite != b->favorite) return a->favorite;
        return core::unicode_lower(a->name) < core::unicode_lower(b->name);
      });
      // Ids are listed instead of names: many queries share a name, and two of them in the wrong
      // order would go unnoticed.
      for (const SavedQuery* q : here) want.push_back(std::string(d * 2, ' ') + q->id);
    };
    level(level, "", 0);
    std::vector<std::string> got;
    for (const auto& r : rows) {
      got.push_back(
          std::string(r.depth * 2, ' ') +
          (r.is_folder ? "[" + r.path + " " + std::to_string(r.count) + "]" : r.query->id));
    }
    EXPECT_EQ(got, want);
    // Guards against two short lists agreeing by accident, for instance when a scope or a
    // collapsed folder hides far more than intended.
    EXPECT_GT(got.size(), 250u);
  }
}

// The index a large library is searched through gives, for every search and
// scope, the queries and tree rows the store's own search gives; it is kept
// while the library stays as it was and made anew after a change.
TEST_F(Library, TheIndexGivesWhatTheStoreGives) {
  const std::vector<std::string> names = {"alpha",  "ALPHA",         "\u212Aelvin",
                                          "kelvin", "\u0130stanbul", "\xC3\x89t\xC3\xA9",
                                          "ab",     "Zed",           ""};
  const std::vector<std::string> folders = {"", "Team", "team/a", "\xC3\x9Cn/\xCE\xA9", "Big"};
  SavedFile doc;
  doc.folders = {"Empty/Sub"};
  for (size_t i = 0; i < 120; ++i) {
    SavedQuery q = core::new_saved_query_record("x", "", "");
    q.name = names[(i * 7) % names.size()];
    // The short SQL serves the search for "b", a zero byte and "cd". The query at i = 15 is named
    // "ab" and has SQL starting with "cd", so an index that joined the two fields by a zero byte
    // and searched across the join would find it wrongly.
    q.sql = i % 5 == 0 ? "cd from orders" : "SELECT " + std::to_string(i) + " FROM Customers";
    q.folder = folders[(i * 3) % folders.size()];
    q.description = i % 4 == 0 ? "Monthly numbers" : "";
    // The second tag is written as two literals because a hex escape takes in all hex digits that
    // follow: the "b" and "e" of the word would be read as part of the escape.
    if (i % 6 == 0)
      q.tags = {"Finance",
                "\xC3\x9C"
                "bersicht"};
    q.favorite = i % 11 == 0;
    if (i % 3 == 1) q.connection_id = i % 2 ? "c0" : "c1";
    doc.queries.push_back(std::move(q));
  }
  store->document = doc;
  // The index holds a library of its own in its "file" member, and its search gives pointers,
  // which is why the results below are dereferenced to compare them with the store's copies.
  const auto index = core::saved_index(*store);
  ASSERT_EQ(index->file.queries.size(), doc.queries.size());
  // A text that runs from one field into the next matches neither.
  const std::vector<std::string> texts = {"",
                                          "ALPHA",
                                          "kelvin",
                                          "\u212A",
                                          "\xC3\xA9",
                                          "customers",
                                          "team/a",
                                          "finance",
                                          "\xC3\xBC"
                                          "bersicht",
                                          "monthly numbers",
                                          "7 from",
                                          std::string("b\0cd", 4),
                                          "nothing like it"};
  for (std::optional<std::string_view> conn :
       {std::optional<std::string_view>("c0"), std::optional<std::string_view>()}) {
    for (const std::string& text : texts) {
      SCOPED_TRACE((conn ? "c0 " : "all ") + text);
      const auto want = core::saved_search_queries(*store, conn, text);
      const auto got = core::saved_index_search(*index, conn, text);
      ASSERT_EQ(got.size(), want.size());
      for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(*got[i], want[i]) << i;
      // The rows are compared for the empty text alone, where the search gives the whole scope.
      // The results of the two searches were just found equal, so a difference in rows comes from
      // the building of the rows.
      if (!text.empty()) continue;
      const std::set<std::string, std::less<>> collapsed = {"team/a"};
      std::vector<core::SavedTreeRow> want_rows, got_rows;
      core::build_saved_tree_rows(*store, conn, collapsed, "", 0, want, want_rows);
      core::saved_index_tree_rows(*index, conn, collapsed, got, got_rows);
      ASSERT_EQ(got_rows.size(), want_rows.size());
      for (size_t i = 0; i < got_rows.size(); ++i) {
        EXPECT_EQ(got_rows[i].is_folder, want_rows[i].is_folder) << i;
        EXPECT_EQ(got_rows[i].path, want_rows[i].path) << i;
        EXPECT_EQ(got_rows[i].count, want_rows[i].count) << i;
        EXPECT_EQ(got_rows[i].depth, want_rows[i].depth) << i;
        if (!got_rows[i].is_folder) {
          EXPECT_EQ(got_rows[i].query->id, want_rows[i].query->id) << i;
        }
      }
    }
  }
  EXPECT_EQ(core::saved_index_folders(*index), core::saved_library_tree(*store));
  // Compares the pointers: asking again without a change gives the very same index, not an equal
  // one built anew.
  EXPECT_EQ(core::saved_index(*store), index);
  // The change makes the next request build another index. The old one is still held by this test,
  // so the two pointers can be compared and cannot share an address.
  add("fresh", "Team", "select 'fresh'");
  const auto again = core::saved_index(*store);
  EXPECT_NE(again, index);
  EXPECT_EQ(again->file.queries.size(), doc.queries.size() + 1);
  EXPECT_EQ(core::saved_index_search(*again, std::nullopt, "fresh").size(), 1u);
}

// A library too large to read at once is read on a thread of its own: a
// reader that comes meanwhile waits for it and never sees it empty.
TEST_F(Library, ALargeLibraryReadAfterTheStoreIsMadeIsNeverSeenEmpty) {
  SavedFile doc;
  doc.version = 1;
  for (int i = 0; i < 20000; ++i) {
    doc.queries.push_back(core::new_saved_query_record(
        "Query " + std::to_string(i), "select * from orders where id = " + std::to_string(i),
        "Folder " + std::to_string(i % 10)));
  }
  write_file(file(), core::saved_library_to_json(doc));
  // Makes sure the file is over 1 MiB, so that the case tested is that of a large library; a small
  // file would take the other path, checked at the end.
  ASSERT_GT(fs::file_size(file()), 1u << 20);
  // The outcome depends on how the reading thread and this one happen to run, so it is tried three
  // times. The first call after loading comes at once, and it must give all 20000 queries.
  for (int round = 0; round < 3; ++round) {
    auto large = core::load_saved_file_in_background(file());
    EXPECT_EQ(core::saved_all_queries(*large).size(), doc.queries.size());
    EXPECT_TRUE(large->loaded.load());
    EXPECT_EQ(core::saved_index(*large)->file.queries.size(), doc.queries.size());
  }
  // A small one is read at once.
  write_file(file(), R"({"version": 1, "queries": [{"name": "A", "sql": "select 1"}]})");
  auto small = core::load_saved_file_in_background(file());
  // The flag and the document are looked at directly, with no core read before them that could
  // have waited for a load.
  EXPECT_TRUE(small->loaded.load());
  EXPECT_EQ(small->document.queries.size(), 1u);
}

TEST_F(Library, OutsideWritesAreSeenAndOwnWritesAreNotReread) {
  add("mine", "");
  // The revision goes up when the store takes in a change. Reading after the store's own write
  // must leave it alone, or each save would cost another parse of the file.
  const uint64_t rev = core::saved_revision(*store);
  EXPECT_EQ(core::saved_all_queries(*store).size(), 1u);
  EXPECT_EQ(core::saved_revision(*store), rev);
  SavedFile outside = on_disk();
  outside.queries.push_back(core::new_saved_query_record("Ext", "select 9", ""));
  write_file(file(), core::saved_library_to_json(outside));
  // The outside write may fall within the same clock tick as the store's own; moving the time five
  // seconds on makes the change show.
  touch_later();
  auto all = core::saved_all_queries(*store);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1].name, "Ext");
  // One outside write means one reload, and the reload keeps the file's order, so the query added
  // outside comes second.
  EXPECT_EQ(core::saved_revision(*store), rev + 1);
}

// A save reads the file again only when someone else wrote it since: then
// the other change is kept and this one applied over it. Another instance's
// save within the same tick of the file system's clock, with the same size,
// still counts as a change: it replaced the file.
TEST_F(Library, ASaveKeepsWhatAnotherInstanceSavedAndRereadsOnlyThen) {
  SavedQuery mine = add("mine", "");
  SavedQuery shared = add("xx", "");
  uint64_t rev = core::saved_revision(*store);
  ASSERT_TRUE(core::saved_set_favorite(*store, mine.id, true));
  EXPECT_EQ(core::saved_revision(*store), rev + 1) << "the store's own write was read again";

  // "yy" is as long as "xx", so the other instance's file has the same size; with its time set
  // back as well, neither size nor time gives the change away. "zzz" covers the ordinary case of a
  // file that is longer and later.
  struct Case {
    const char* theirs;
    bool same_time;
  } cases[] = {{"yy", true}, {"zzz", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.theirs);
    const auto seen = mtime();
    const auto size = fs::file_size(file());
    // A second store loaded from the same path plays the other instance. It exists only for this
    // statement, and the first store is told nothing of its change.
    ASSERT_TRUE(core::saved_rename_query(*core::load_saved_file(file()), shared.id, c.theirs));
    if (c.same_time) {
      // The rest of this case rests on the equal size; if the two files differed in length, the
      // test would pass for the wrong reason.
      ASSERT_EQ(fs::file_size(file()), size);
      fs::last_write_time(file(), seen);
    } else {
      touch_later();
    }
    rev = core::saved_revision(*store);
    ASSERT_TRUE(core::saved_rename_query(*store, mine.id, std::string("mine ") + c.theirs));
    // One for the reload, one for the write.
    EXPECT_EQ(core::saved_revision(*store), rev + 2);
    const auto disk = on_disk().queries;
    ASSERT_EQ(disk.size(), 2u);
    // Both changes are in the file: this store's rename of the first query, with the favourite
    // mark from before, and the other instance's rename of the second.
    EXPECT_EQ(disk[0].name, std::string("mine ") + c.theirs);
    EXPECT_TRUE(disk[0].favorite);
    EXPECT_EQ(disk[1].name, c.theirs);
    EXPECT_EQ(core::saved_all_queries(*store).at(1).name, c.theirs);
  }
}

// A run is recorded beside the library, not by rewriting it: every read
// (this store's, a new one's, another instance's) counts it, a line cut
// short by a crash is skipped, the next full write takes the runs in and
// removes the records, and records read again after that write count
// nothing twice.
TEST_F(Library, RunsAreRecordedBesideTheLibraryAndTakenInByTheNextWrite) {
  SavedQuery q = add("Daily", "F");
  SavedQuery other = add("Other", "F");
  const fs::path runs = core::saved_runs_path(file());
  EXPECT_EQ(runs, data.data_dir() / "saved_queries.runs.jsonl");
  // The bytes, the file stamp and the revision are all taken before the runs. Bytes alone would
  // not show a file rewritten with the same content, which the stamp does.
  const std::string before = read_file(file());
  const auto stamp = core::platform::file_stamp(file());
  const uint64_t rev = core::saved_revision(*store);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(core::saved_record_run(*store, q.id));
  EXPECT_EQ(read_file(file()), before);
  EXPECT_EQ(core::platform::file_stamp(file()), stamp);
  // Each recorded run raises the revision by one although the library file is untouched, so
  // whoever watches the revision learns of the new counts.
  EXPECT_EQ(core::saved_revision(*store), rev + 3);
  auto mine = core::saved_query_by_id(*store, q.id);
  ASSERT_TRUE(mine && mine->last_run);
  EXPECT_EQ(mine->run_count, 3u);
  EXPECT_EQ(mine->updated, q.updated);
  // An unknown id records nothing.
  ASSERT_TRUE(core::saved_record_run(*store, "nope"));
  EXPECT_EQ(read_file(file()), before);

  // Another instance reads the runs, and its own run is seen here.
  auto theirs = core::load_saved_file(file());
  EXPECT_EQ(core::saved_query_by_id(*theirs, q.id)->run_count, 3u);
  ASSERT_TRUE(core::saved_record_run(*theirs, q.id));
  EXPECT_EQ(core::saved_query_by_id(*store, q.id)->run_count, 4u);

  // A crash in the middle of a record leaves half a line: skipped, and the
  // next record starts a line of its own.
  {
    // The added text has neither a closing brace nor a line end, like a write broken off. Its
    // count of 40 makes it plain if it were read: the expected number afterwards is 4.
    std::string text = read_file(runs);
    write_file(runs, text + R"({"id":")" + q.id + R"(","run_count":40)");
  }
  EXPECT_EQ(core::saved_query_by_id(*core::load_saved_file(file()), q.id)->run_count, 4u);
  ASSERT_TRUE(core::saved_record_run(*store, q.id));
  // If the new record were appended to the broken line, both would be unreadable and the count
  // would stay at 4; 5 shows that it began on a new line.
  EXPECT_EQ(core::saved_query_by_id(*core::load_saved_file(file()), q.id)->run_count, 5u);
  // Kept so that the same records can be put back after they have been taken in, as if the removal
  // had not happened.
  const std::string records = read_file(runs);

  // A full write takes the runs in and removes the records.
  ASSERT_TRUE(core::saved_set_favorite(*store, other.id, true));
  EXPECT_FALSE(fs::exists(runs));
  const SavedFile disk = on_disk();
  ASSERT_EQ(disk.queries.size(), 2u);
  // The file now carries the count itself: three runs by this store, one by the other and one
  // after the broken line. The time of the last run went in with it.
  EXPECT_EQ(disk.queries[0].run_count, 5u);
  EXPECT_EQ(disk.queries[0].last_run, core::saved_query_by_id(*store, q.id)->last_run);
  EXPECT_EQ(disk.queries[1].run_count, 0u);
  EXPECT_EQ(core::saved_query_by_id(*store, q.id)->run_count, 5u);

  // The records left behind by a crash right after that write count
  // nothing twice; a record of a deleted query is ignored.
  write_file(runs, records);
  // Reading the old records over a library that already contains them has to leave 5; adding them
  // once more would give too many.
  EXPECT_EQ(core::saved_query_by_id(*core::load_saved_file(file()), q.id)->run_count, 5u);
  ASSERT_TRUE(core::saved_delete_query(*store, q.id));
  write_file(runs, records);
  auto fresh = core::load_saved_file(file());
  EXPECT_FALSE(core::saved_query_by_id(*fresh, q.id));
  EXPECT_EQ(core::saved_query_by_id(*fresh, other.id)->run_count, 0u);
}

// A library written a piece at a time is the same text the whole document
// gives, far past the size of one piece.
TEST_F(Library, ALargeWriteIsTheDocumentsOwnText) {
  ASSERT_TRUE(core::saved_write_cycle(*store, [](SavedFile& f) -> core::Status {
    // The SQL alone is over 400 characters in each of 6000 queries, about 2.4 million, which is
    // past the 2 MiB checked below. The quote and the line break in it need escaping, so escapes
    // are spread throughout the text.
    for (int i = 0; i < 6000; ++i) {
      f.queries.push_back(core::new_saved_query_record(
          "Q" + std::to_string(i), "select '" + std::string(400, 'x') + "\"\n'", "A/B"));
    }
    f.folders.push_back("Empty");
    return {};
  }));
  const std::string text = read_file(file());
  ASSERT_GT(text.size(), 2u << 20);
  auto parsed = core::saved_library_from_json(text);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->queries.size(), 6000u);
  // Parsing and writing again must give the same bytes, so the text made in pieces has no gap or
  // repeat at a seam.
  EXPECT_EQ(core::saved_library_to_json(*parsed), text);
  EXPECT_EQ(parsed->queries, core::saved_all_queries(*store));
}

// A reader never waits for a save: while a change is being made it gets the
// library as it was, and the change once the save is done.
TEST_F(Library, ReadersGoOnWhileASaveIsMade) {
  add("before", "");
  // Two signals fix the order: "entered" says the change function is running, and "read" lets it
  // go on. Without them the reader might come before or after the save and prove nothing.
  std::promise<void> entered, read;
  auto saving = std::async(std::launch::async, [&] {
    return core::saved_write_cycle(*store, [&](SavedFile& f) {
      entered.set_value();
      read.get_future().wait();
      f.queries.push_back(core::new_saved_query_record("during", "select 2", ""));
      return core::Status{};
    });
  });
  entered.get_future().wait();
  // The reader runs on a thread of its own so that one blocked by the save shows as a timeout
  // after 60 seconds and does not hang the test.
  auto reader = std::async(std::launch::async, [&] { return core::saved_all_queries(*store); });
  const bool answered = reader.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  // Has to come before the assertion. A failed ASSERT returns from the test, and the futures made
  // by std::async wait for their threads when destroyed; the save would still be waiting for this
  // signal.
  read.set_value();
  ASSERT_TRUE(answered) << "a reader waited for the save";
  // The reader saw the one query from before the change; the one pushed during the save appears
  // only after saving.get() has returned.
  EXPECT_EQ(reader.get().size(), 1u);
  ASSERT_TRUE(saving.get());
  EXPECT_EQ(core::saved_all_queries(*store).size(), 2u);
}

// Changes queued off the calling thread are made in the order asked, each on
// the library its predecessors left.
TEST_F(Library, QueuedChangesAreMadeInOrder) {
  SavedQuery q = add("Q", "");
  std::vector<quarn::core::Task<core::Status>> tasks;
  for (int i = 0; i < 40; ++i) {
    // The id and number are captured by value because the change runs later, when the loop has
    // moved on.
    tasks.push_back(core::saved_change_in_order(store, [id = q.id, i](core::SavedStore& s) {
      return core::saved_rename_query(s, id, "Q" + std::to_string(i));
    }));
  }
  // A read queued last runs after the forty renames, so it must see the last name, "Q39". Waiting
  // for its result therefore also waits for them.
  auto last = core::saved_change_in_order(
      store, [id = q.id](core::SavedStore& s) { return core::saved_query_by_id(s, id); });
  auto named = last.get();
  ASSERT_TRUE(named);
  EXPECT_EQ(named->name, "Q39");
  for (auto& t : tasks) EXPECT_TRUE(t.get());
  EXPECT_EQ(on_disk().queries.at(0).name, "Q39");
}

TEST_F(Library, BundlesExportAndImport) {
  SavedQuery a = add("Report", "F", "select 1");
  add("Other", "G", "select 2");
  ASSERT_TRUE(core::saved_create_folder(*store, "Empty"));

  // An empty list of ids exports nothing, not even the folder "Empty", whereas no list at all
  // stands for the whole library.
  EXPECT_EQ(core::saved_bundle_to_json(*store, std::vector<std::string>{}),
            "{\n  \"version\": 1,\n  \"queries\": [],\n  \"folders\": []\n}");
  const std::string all = core::saved_bundle_to_json(*store, std::nullopt);
  EXPECT_EQ(all, core::saved_bundle_to_json(*store, std::nullopt));
  // The same id given twice puts the query into the bundle once.
  const std::string one = core::saved_bundle_to_json(*store, std::vector<std::string>{a.id, a.id});
  EXPECT_EQ(core::saved_library_from_json(one)->queries.size(), 1u);

  // The library's own export: everything is a duplicate.
  auto n = core::saved_import_bundle(*store, all);
  ASSERT_TRUE(n) << n.error();
  EXPECT_EQ(*n, 0u);

  // The cases build on one another, as each is imported into the library the one before left.
  // "Report 2" from the first is why the next, "report" in the same folder, becomes "report 3":
  // names clash regardless of case.
  struct Case {
    const char* what;
    std::string bundle;
    size_t imported;
    std::string last_name;
  } cases[] = {
      {"same id, other SQL",
       R"({"queries":[{"id":")" + a.id + R"(","name":"Report","sql":"select 99","folder":"F"}]})",
       1, "Report 2"},
      {"case-only clash", R"({"queries":[{"name":"report","sql":"x","folder":" F "}]})", 1,
       "report 3"},
      {"empty id", R"({"queries":[{"id":"","name":"E","sql":"e"}]})", 1, "E"},
      {"twice in one bundle", R"({"queries":[{"name":"T","sql":"t"},{"name":"T","sql":"t"}]})", 1,
       "T"},
      {"same name, other SQL", R"({"queries":[{"name":"N","sql":"1"},{"name":"N","sql":"2"}]})", 2,
       "N 2"},
      {"nothing", "{}", 0, ""},
      {"version 7", R"({"version":7,"queries":[{"name":"V","sql":"v"}]})", 1, "V"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t before = core::saved_all_queries(*store).size();
    auto got = core::saved_import_bundle(*store, c.bundle);
    ASSERT_TRUE(got) << got.error();
    // A query counts as a duplicate when name, folder and SQL are already there. An id that is
    // taken does not make it one: with other SQL the query goes in as a new record.
    EXPECT_EQ(*got, c.imported);
    auto qs = core::saved_all_queries(*store);
    EXPECT_EQ(qs.size(), before + c.imported);
    if (c.imported) {
      EXPECT_EQ(qs.back().name, c.last_name);
      // A query whose bundle entry had an empty id, or none, must have been given one.
      EXPECT_FALSE(qs.back().id.empty());
    }
  }
  // Ids are unique afterwards.
  auto qs = core::saved_all_queries(*store);
  // A set drops repeats, so equal sizes mean that no two queries share an id, including the one
  // imported with an id already in use.
  std::set<std::string> ids;
  for (const auto& q : qs) ids.insert(q.id);
  EXPECT_EQ(ids.size(), qs.size());

  ASSERT_TRUE(core::saved_import_bundle(*store, R"({"folders":["A / B", "", "A/B", "Empty"]})"));
  auto folders = on_disk().folders;
  // Both "A / B" and "A/B" stand for one folder, the empty entry is dropped, and "Empty" was there
  // before, so the import adds a single entry at the end.
  EXPECT_EQ(std::count(folders.begin(), folders.end(), "A/B"), 1);
  EXPECT_EQ(folders.back(), "A/B");
}

TEST_F(Library, MalformedBundlesChangeNothing) {
  add("kept", "");
  const std::string before = read_file(file());
  // In turn: text that is not JSON, a key of the wrong type, a negative version, a key given
  // twice, and text after the end of the object.
  for (const char* bad : {"hello", R"({"queries": 3})", R"({"version": -1})",
                          R"({"queries": [], "queries": []})", "{} x"}) {
    SCOPED_TRACE(bad);
    auto got = core::saved_import_bundle(*store, bad);
    ASSERT_FALSE(got);
    // A search from the end limited to position 0 matches only at the start, so this tests for the
    // prefix. The size check after it asks for a reason behind that prefix.
    EXPECT_EQ(got.error().rfind("Not a saved-queries file: ", 0), 0u) << got.error();
    EXPECT_GT(got.error().size(), std::string("Not a saved-queries file: ").size());
    EXPECT_EQ(read_file(file()), before);
  }
}

TEST_F(Library, BundleFilesThatAreNotBundlesSaySoAndChangeNothing) {
  add("kept", "");
  const std::string before = read_file(file());
  const fs::path dir = data.data_dir();
  // The offset in a read error counts bytes from 0. In the Latin-1 text the opening up to the
  // value's quote takes 23 bytes and "caf" takes 23 to 25, so the bad byte is at 26. The UTF-16
  // text is built with an explicit length because a plain literal would end at its first zero
  // byte.
  struct Case {
    std::string name;
    std::string bytes;
    std::string error_start;
  } cases[] = {
      // Another program's JSON: no bundle key at all.
      {"connections.json", R"({"version_of_app": 1, "connections": [{"name": "x"}]})",
       "Not a saved-queries file: "},
      {"latin1.json", "{\"queries\": [{\"name\": \"caf\xe9\"}]}",
       "Couldn't read " + (dir / "latin1.json").string() +
           ": not UTF-8 text (byte 0xE9 at offset 26"},
      {"utf16.json", std::string("\xff\xfe{\0}\0", 6),
       "Couldn't read " + (dir / "utf16.json").string() +
           ": not UTF-8 text (byte 0xFF at offset 0"},
      {"missing.json", "", "Couldn't read " + (dir / "absent.json").string() + ": "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path path = dir / c.name;
    // This case points at a file that is not written, so the read itself fails.
    if (c.name == "missing.json") {
      path = dir / "absent.json";
    } else {
      write_file(path, c.bytes);
    }
    auto got = core::saved_import_bundle_file(*store, path.string());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().rfind(c.error_start, 0), 0u) << got.error();
    EXPECT_GT(got.error().size(), c.error_start.size()) << got.error();
    EXPECT_EQ(read_file(file()), before);
  }
  // An empty object is still an empty bundle, and a real one still imports.
  write_file(dir / "empty.json", "{}");
  // An object without any key passes as a bundle of nothing, unlike the first case above, where
  // there are keys but none that a bundle has.
  auto empty = core::saved_import_bundle_file(*store, (dir / "empty.json").string());
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(*empty, 0u);
  write_file(dir / "one.json",
             R"({"version": 1, "queries": [{"name": "café", "sql": "SELECT 1"}]})");
  auto one = core::saved_import_bundle_file(*store, (dir / "one.json").string());
  ASSERT_TRUE(one) << one.error();
  EXPECT_EQ(*one, 1u);
}

// A library past what it can read back would be lost at the next start: an
// import that would take it there is refused before anything changes, and a
// bundle file past the limit is refused before it is read.
TEST_F(Library, ImportsPastTheLibraryLimitAreRefusedBeforeAnythingChanges) {
  // The limit belongs to this file's path and is set to 16384 bytes, so a few dozen queries are
  // enough to pass it.
  core::set_tracked_document_limit(file(), 16 * 1024);
  add("kept", "F");
  const std::string before = read_file(file());
  // Each query has 400 characters of SQL. Forty come to 16000, and the names, ids and keys of the
  // stored form take that past 16384; five stay far below.
  auto bundle_of = [](int n) {
    std::string b = R"({"queries":[)";
    for (int i = 0; i < n; ++i) {
      if (i) b += ",";
      b += R"({"name":"Q)" + std::to_string(i) + R"(","sql":")" + std::string(400, 's') + "\"}";
    }
    return b + "]}";
  };
  const std::string limit_text = "more than the 16.0 KB a saved-queries file can hold";
  auto n = core::saved_import_bundle(*store, bundle_of(40));
  ASSERT_FALSE(n);
  EXPECT_EQ(
      n.error().rfind("Couldn't save " + file().string() + ": the saved queries would take ", 0),
      0u)
      << n.error();
  EXPECT_NE(n.error().find(limit_text + "; nothing was changed"), std::string::npos) << n.error();
  EXPECT_EQ(read_file(file()), before);
  EXPECT_EQ(core::saved_all_queries(*store).size(), 1u);

  // The file form: refused on its size, whatever it holds.
  const fs::path big = data.data_dir() / "big.quarn-queries.json";
  // The file is 20480 spaces, which is not JSON. Getting the message about size and not one about
  // the format shows that the size was checked first.
  write_file(big, std::string(20 * 1024, ' '));
  auto from_file = core::saved_import_bundle_file(*store, big.string());
  ASSERT_FALSE(from_file);
  EXPECT_EQ(from_file.error(), "Couldn't import " + big.string() + ": the file takes 20.0 KB, " +
                                   limit_text + "; nothing was changed");
  EXPECT_EQ(read_file(file()), before);

  // What fits goes in, and the library reads back whole.
  auto fits = core::saved_import_bundle(*store, bundle_of(5));
  ASSERT_TRUE(fits) << fits.error();
  EXPECT_EQ(*fits, 5u);
  EXPECT_EQ(on_disk().queries.size(), 6u);
  // Puts the usual limit back, as the setting is not held by the store.
  core::set_tracked_document_limit(file(), core::kDocumentLimit);
}

// Names follow the library's rule however many of one name a bundle holds:
// the lowest free number, past those the library already uses.
TEST_F(Library, ImportNamesManyOfOneNameLikeOneAtATime) {
  add("R", "F", "select 0");
  add("r 3", "F", "select 3");
  add("R", "G", "select 0");
  std::string b = R"({"queries":[)";
  for (int i = 1; i <= 4; ++i) {
    if (i > 1) b += ",";
    // The imported queries get SQL from "select 11" to "select 14", and the name has spaces round
    // it that must go before names are compared.
    b += R"({"name":" R ","folder":"F","sql":"select )" + std::to_string(10 + i) + "\"}";
  }
  // One already there, exactly: skipped.
  b += R"(,{"name":"R","folder":"G","sql":"select 0"}]})";
  auto n = core::saved_import_bundle(*store, b);
  ASSERT_TRUE(n) << n.error();
  EXPECT_EQ(*n, 4u);
  std::vector<std::string> names;
  for (const auto& q : core::saved_all_queries(*store)) {
    // Picks out the imported queries: the SQL of the ones added before begins with "select 0" or
    // "select 3".
    if (q.sql.starts_with("select 1")) names.push_back(q.name);
  }
  // "R" is taken, so numbering starts at 2. "r 3" takes 3 despite its letter case, which leaves 4,
  // 5 and 6 for the others. The "R" in folder "G" plays no part, as names are compared within a
  // folder.
  EXPECT_EQ(names, (std::vector<std::string>{"R 2", "R 4", "R 5", "R 6"}));
}

// An import stopped changes nothing; one let run tells how far it came.
TEST_F(Library, ImportStoppedChangesNothingAndProgressCountsTheBundle) {
  add("kept", "");
  const std::string before = read_file(file());
  const std::string bundle =
      R"({"queries":[{"name":"a","sql":"1"},{"name":"b","sql":"2"},{"name":"c","sql":"3"}]})";
  core::SavedImportProgress stopped;
  // Set before the import begins, so the outcome does not depend on timing: the import finds the
  // request and leaves both the file and the store as they were.
  stopped.stop = true;
  auto n = core::saved_import_bundle(*store, bundle, &stopped);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error(), core::kSavedImportStopped);
  EXPECT_EQ(read_file(file()), before);
  EXPECT_EQ(core::saved_all_queries(*store).size(), 1u);

  core::SavedImportProgress progress;
  auto done = core::saved_import_bundle(*store, bundle, &progress);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(*done, 3u);
  EXPECT_EQ(progress.queries.load(), 3u);
  EXPECT_EQ(progress.merged.load(), 3u);
  // The step stays at the last one reached, so after a finished import it still reads Writing.
  EXPECT_EQ(progress.step.load(), core::SavedImportProgress::Step::Writing);
  EXPECT_EQ(on_disk().queries.size(), 4u);
}

TEST(SavedExport, FileSafeNames) {
  // Characters that Windows forbids in file names become one underscore each, as do control
  // characters: the seven after "q" give seven. Dots and spaces at the end are cut. Device names
  // such as CON get an underscore in front, also with an extension, but "CONSOLE" is only a longer
  // word. If nothing is left, the name is "saved-query".
  struct Case {
    std::string name;
    std::string out;
  } cases[] = {
      {"a/b:c", "a_b_c.quarn-queries.json"},
      {"Monthly", "Monthly.quarn-queries.json"},
      {"q*?\"<>|\\", "q_______.quarn-queries.json"},
      {"tab\there", "tab_here.quarn-queries.json"},
      {"ends. . ", "ends.quarn-queries.json"},
      {"CON", "_CON.quarn-queries.json"},
      {"lpt1.txt", "_lpt1.txt.quarn-queries.json"},
      {"CONSOLE", "CONSOLE.quarn-queries.json"},
      {"", "saved-query.quarn-queries.json"},
      {" ..", "saved-query.quarn-queries.json"},
      {"Bericht \u00fcber", "Bericht \u00fcber.quarn-queries.json"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(core::saved_export_file_name(c.name, ".quarn-queries.json"), c.out) << c.name;
  }
}

TEST(SavedPreview, OneLine) {
  // The limit counts characters, not bytes: two of the three accented letters fit a limit of 2
  // though each takes two bytes. The ellipsis comes on top of the limit, so "abcdef" at 5 gives
  // five letters and the mark. Runs of white space, Unicode spaces included, become one space
  // before the cut, and those at the ends vanish.
  struct Case {
    std::string text;
    size_t max;
    std::string out;
  } cases[] = {
      {"select a\n\tfrom t", 120, "select a from t"},
      {"abcde", 5, "abcde"},
      {"abcdef", 5, "abcde\u2026"},
      {"ab cd", 3, "ab \u2026"},
      {"\u00e9\u00e9\u00e9", 2, "\u00e9\u00e9\u2026"},
      {" \n\t\u3000", 10, ""},
      {"", 10, ""},
      {"a\u00a0\u2028b", 10, "a b"},
  };
  for (const auto& c : cases) EXPECT_EQ(core::one_line_preview(c.text, c.max), c.out) << c.text;
}

TEST(SavedHighlight, Runs) {
  using K = core::SqlRun::Kind;
  // A run goes from its first position up to, but not including, its last: the quoted text with
  // the escaped quote is 0 to 7 and the comment after the space 8 to 15. A doubled quote ends one
  // string and starts the next, and an open string runs to the end. Digits in "x1" and keywords
  // inside "selected" or "from_date" do not count, while "1.2.3" is one number.
  struct Case {
    std::string text;
    std::vector<core::SqlRun> runs;
  } cases[] = {
      {"'it\\'s' -- note", {{0, 7, K::String}, {8, 15, K::Comment}}},
      {"#temp\nselect", {{0, 5, K::Comment}, {6, 12, K::Keyword}}},
      {"SELECT x1, 2.5 FROM t", {{0, 6, K::Keyword}, {11, 14, K::Number}, {15, 19, K::Keyword}}},
      {"'abc", {{0, 4, K::String}}},
      {"selected from_date 1.2.3", {{19, 24, K::Number}}},
      {"'a''b'", {{0, 3, K::String}, {3, 6, K::String}}},
      {"\u00e9 - + ()", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(core::sql_keyword_runs(c.text), c.runs) << c.text;
}

TEST(SavedPanelState, FileForm) {
  EXPECT_EQ(core::library_state_to_json({}),
            "{\n  \"open\": false,\n  \"seg\": \"history\",\n  \"width\": 320.0,\n"
            "  \"scope\": \"conn\",\n  \"saved_all\": false\n}");
  core::LibraryState odd;
  odd.width = 240.5f;
  EXPECT_NE(core::library_state_to_json(odd).find("\"width\": 240.5,"), std::string::npos);
  // JSON has no way to write infinity, so the width is written as null.
  odd.width = std::numeric_limits<float>::infinity();
  EXPECT_NE(core::library_state_to_json(odd).find("\"width\": null,"), std::string::npos);

  // Missing keys take their defaults and unknown ones are ignored, but a wrong type, a null or a
  // repeated key refuses the whole text. The array form fills the five fields by position: a short
  // one leaves defaults, while six values are too many. The width is not held to a range, so -25
  // comes through.
  struct Case {
    const char* text;
    std::optional<core::LibraryState> out;
  } cases[] = {
      {R"({"open":true,"zoom":3})", core::LibraryState{true, "history", 320.0f, "conn", false}},
      {R"({"width":100})", core::LibraryState{false, "history", 100.0f, "conn", false}},
      {R"({"width":-2.5e1})", core::LibraryState{false, "history", -25.0f, "conn", false}},
      {R"([true, "saved"])", core::LibraryState{true, "saved", 320.0f, "conn", false}},
      {R"({"open":"yes"})", std::nullopt},
      {R"({"seg":"a","seg":"b"})", std::nullopt},
      {R"({"open":null})", std::nullopt},
      {R"([true,"saved",1,"all",false,6])", std::nullopt},
      {R"({} x)", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(core::library_state_from_json(c.text), c.out) << c.text;
}

TEST(SavedClock, CreatedUnderUtcEndsWithAZeroOffset) {
  const char* old = std::getenv("TZ");
  // Copied because setenv may invalidate the text that getenv pointed to.
  std::string saved = old ? old : "";
  setenv("TZ", "UTC", 1);
  tzset();
  SavedQuery q = core::new_saved_query_record("n", "s", "");
  // The zone is put back before the checks, since a failed ASSERT would leave the function and let
  // the later tests in this process run under UTC. A variable that was unset is removed again,
  // because an empty one is not the same as none.
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
  // With fewer than six characters the subtraction below would wrap round to a huge position and
  // substr would throw.
  ASSERT_GE(q.created.size(), 6u);
  EXPECT_EQ(q.created.substr(q.created.size() - 6), "+00:00") << q.created;
  EXPECT_EQ(q.created, q.updated);
}

}  // namespace

namespace {

// The environment variable that carries the mode from the parent test to its child process.
constexpr const char* kChildMode = "QUARN_TEST_SAVE_AT_EXIT";

// Gives the library's text, not a store, so the parent can write it to a file directly and compare
// sizes.
std::string library_of(size_t n) {
  SavedFile doc;
  doc.version = 1;
  for (size_t i = 0; i < n; ++i) {
    doc.queries.push_back(core::new_saved_query_record(
        "Query " + std::to_string(i), "SELECT * FROM orders WHERE id = " + std::to_string(i),
        "Folder " + std::to_string(i % 50)));
  }
  return core::saved_library_to_json(doc);
}

}  // namespace

// Run by the test below in a process of its own: a change is queued on a
// large library, then the process leaves at once, as the program does once
// its window is gone; in "wait" mode after the writes it asked for.
TEST(SaveAtExit, DISABLED_Child) {
  // Without the variable the test was not started by its parent; it stops here, before it touches
  // any library.
  const char* mode = std::getenv(kChildMode);
  ASSERT_NE(mode, nullptr);
  // The value is used as the store on which the change is queued. The parent has set
  // XDG_CONFIG_HOME for this process, so it is the library in the parent's temporary directory.
  auto store = core::saved_queries_path();
  (void)core::saved_change_in_order(store, [](core::SavedStore& s) {
    return core::saved_add_query(s,
                                 core::new_saved_query_record("Queued at exit", "select 42", ""));
  });
  // The task returned by the queued change was dropped, so this call is the one thing that holds
  // the process until the write is done.
  if (std::string(mode) == "wait") core::wait_for_document_writes();
  // _Exit runs no destructors or exit handlers and need not flush streams, so output still
  // buffered is written out here. The exit code 0 is what the parent takes as success.
  std::fflush(nullptr);
  std::_Exit(0);
}

// A save queued just before the exit is in the file afterwards, however
// long the write of a large library takes; a process that leaves without
// waiting loses the change but never the file, which stays whole.
TEST(SaveAtExit, QueuedSaveReachesTheFileBeforeTheProcessEnds) {
  constexpr size_t kQueries = 100000;
  // Built once and used for both modes, since making 100000 records takes time; the size is there
  // so that the child's write is still under way, or not begun, when it leaves.
  const std::string before = library_of(kQueries);
  struct Case {
    const char* mode;
    bool saved;
  } cases[] = {{"wait", true}, {"leave", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    // A new directory for each mode, so a change saved in the first cannot be found in the second.
    TempDataDir data;
    const fs::path file = data.data_dir() / "saved_queries.json";
    fs::create_directories(file.parent_path());
    write_file(file, before);
    ASSERT_EQ(read_file(file).size(), before.size());
    core::platform::ChildOptions opt;
    // On Linux this link names the running program, so the child is the same test binary wherever
    // it was built.
    opt.program = fs::read_symlink("/proc/self/exe").string();
    // The child's test is disabled so that an ordinary run passes over it; the first option lifts
    // that, and the filter keeps the child to that one test, without which it would start this one
    // again.
    opt.args = {"--gtest_also_run_disabled_tests", "--gtest_filter=SaveAtExit.DISABLED_Child"};
    opt.env = {{"XDG_CONFIG_HOME", data.base().string()}, {kChildMode, c.mode}};
    opt.stdout_mode = core::platform::Stdio::null;
    std::error_code ec;
    auto child = core::platform::ChildProcess::spawn(opt, ec);
    ASSERT_TRUE(child.valid()) << ec.message();
    // Waiting for the child first matters: the file is read only after the process that may write
    // it has ended.
    ASSERT_TRUE(child.wait().success());
    auto after = core::saved_library_from_json(read_file(file));
    ASSERT_TRUE(after) << after.error().text();
    // Found by name, since the id of the queued query is made in the child and unknown here.
    const bool there = std::any_of(after->queries.begin(), after->queries.end(),
                                   [](const SavedQuery& q) { return q.name == "Queued at exit"; });
    // Leaving at once is all but sure to come before the write; what it may
    // not do is break the file.
    if (c.saved) {
      EXPECT_TRUE(there);
    }
    // The file has to be one of two whole libraries: the old one with 100000 queries or the new
    // one with 100001. A count that does not fit the presence of the queued query would mean that
    // others were lost.
    EXPECT_EQ(after->queries.size(), kQueries + (there ? 1 : 0));
  }
}
