/*
 * Checks the library of saved queries as a record, as a sort order and as a store over one file.
 * The record tests turn text into a SavedFile and back. The SavedLibrary tests load a store with
 * load_saved_file and change it through saved_write_cycle, which runs a callback on the library
 * and then writes the file; saved_reload_if_changed brings in edits made outside. Two counters run
 * side by side: the version stored in the document and the revision held by the store.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "core/records/saved_query.h"
#include "core/records/time_text.h"
#include "core/saved.h"
#include "core/tracked_file.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
namespace json = quarn::core::json;
namespace core = quarn::core;
using core::SavedBundle;
using core::SavedFile;
using core::SavedQuery;
using quarn::test::is_uuid_v4;
using quarn::test::read_file;
using quarn::test::TempDataDir;
using quarn::test::write_file;

namespace {

// Tests the shape alone: "2025-03-01T09:15:42+01:00" passes, while a fraction of a second or a "Z"
// in place of the offset fails. Month 99 would pass. The static regex is compiled once.
bool is_whole_second_stamp(const std::string& s) {
  static const std::regex re(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d$)");
  return std::regex_match(s, re);
}

TEST(SavedRecords, QueryWithOnlySqlTakesTheDefaultsOfANewQuery) {
  const char* doc = R"({"queries": [{"sql": "select 1"}]})";
  auto a = core::saved_library_from_json(doc);
  // The same text is read twice to show that a missing id is made anew at each reading, so it
  // lasts only once the library has been saved.
  auto b = core::saved_library_from_json(doc);
  ASSERT_TRUE(a) << a.error().text();
  ASSERT_TRUE(b);
  const SavedQuery& q = a->queries.at(0);
  EXPECT_TRUE(is_uuid_v4(q.id)) << q.id;
  EXPECT_NE(q.id, b->queries.at(0).id);
  EXPECT_EQ(q.sql, "select 1");
  EXPECT_TRUE(q.name.empty() && q.folder.empty() && q.description.empty() && q.tags.empty());
  EXPECT_FALSE(q.connection_id || q.connection_name || q.database || q.last_run);
  EXPECT_EQ(q.run_count, 0u);
  EXPECT_FALSE(q.favorite);
  EXPECT_TRUE(is_whole_second_stamp(q.created)) << q.created;
  EXPECT_EQ(q.created, q.updated);
  EXPECT_EQ(a->version, 0u);
  EXPECT_TRUE(a->folders.empty());
}

// Only what a stored query lacks is made for it: what it has is kept, and
// an absent `updated` is the same instant as a made `created` only when
// both are made.
TEST(SavedRecords, OnlyAbsentIdsAndTimesAreMade) {
  const std::string old = "2020-01-02T03:04:05+00:00";
  struct Case {
    const char* doc;
    bool id_kept, created_kept, updated_kept;
  } cases[] = {
      {R"({"id": "q-1", "created": "2020-01-02T03:04:05+00:00", "updated": "2020-01-02T03:04:05+00:00", "sql": ""})",
       true, true, true},
      {R"({"created": "2020-01-02T03:04:05+00:00", "sql": ""})", false, true, false},
      {R"({"id": "q-1", "updated": "2020-01-02T03:04:05+00:00"})", true, false, true},
      {R"(["q-1", "n", "", "", null, null, null, "", [], "2020-01-02T03:04:05+00:00"])", true, true,
       false},
  };
  for (const auto& c : cases) {
    // The query is listed twice so that made ids can be compared within one document. Twins with
    // the stored id "q-1" also read without complaint: ids aren't checked for being unique here.
    const std::string doc = std::string(R"({"queries": [)") + c.doc + "," + c.doc + "]}";
    auto read = core::saved_library_from_json(doc);
    ASSERT_TRUE(read) << c.doc << ": " << read.error().text();
    const SavedQuery& q = read->queries.at(0);
    const SavedQuery& twin = read->queries.at(1);
    EXPECT_EQ(q.id == "q-1", c.id_kept) << c.doc;
    if (!c.id_kept) {
      EXPECT_TRUE(is_uuid_v4(q.id)) << c.doc;
      EXPECT_NE(q.id, twin.id) << c.doc;
    }
    EXPECT_EQ(q.created == old, c.created_kept) << c.doc;
    // The second case keeps its 2020 created but gets a new updated; the old time is not copied
    // over. The array form ends at created, its tenth field, so updated is made there too.
    EXPECT_EQ(q.updated == old, c.updated_kept) << c.doc;
    EXPECT_TRUE(is_whole_second_stamp(q.created) && is_whole_second_stamp(q.updated)) << c.doc;
  }
}

TEST(SavedRecords, WrittenFormHasEveryKeyInOrder) {
  SavedFile f;
  f.version = 1;
  SavedQuery q;
  q.id = "11111111-2222-4333-8444-555555555555";
  q.name = "Daily \"totals\"";
  q.sql = "select *\n\tfrom t";
  q.folder = "Reports/Monthly";
  q.connection_id = "c1";
  q.tags = {"a", "b"};
  q.created = "2025-03-01T09:15:42+01:00";
  q.updated = q.created;
  // 2^64 - 1, the largest 64-bit count. A detour through double would round it to 2^64, so it has
  // to be read and written as an integer.
  q.run_count = 18446744073709551615ull;
  q.favorite = true;
  f.queries.push_back(q);
  f.folders = {"Empty"};
  const char* expected = R"({
  "version": 1,
  "queries": [
    {
      "id": "11111111-2222-4333-8444-555555555555",
      "name": "Daily \"totals\"",
      "sql": "select *\n\tfrom t",
      "folder": "Reports/Monthly",
      "connection_id": "c1",
      "connection_name": null,
      "database": null,
      "description": "",
      "tags": [
        "a",
        "b"
      ],
      "created": "2025-03-01T09:15:42+01:00",
      "updated": "2025-03-01T09:15:42+01:00",
      "last_run": null,
      "run_count": 18446744073709551615,
      "favorite": true
    }
  ],
  "folders": [
    "Empty"
  ]
})";
  EXPECT_EQ(core::saved_library_to_json(f), expected);
  auto back = core::saved_library_from_json(expected);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, f);
  EXPECT_EQ(core::saved_library_to_json(SavedFile{}),
            "{\n  \"version\": 0,\n  \"queries\": [],\n  \"folders\": []\n}");
}

// Keys match by exact case, so "Name" is an unknown key and is skipped, as is "more" with its
// nested content. The array form may stop early, and whitespace may follow the document, but not
// other text.
TEST(SavedRecords, ReadRules) {
  struct Good {
    const char* doc;
    std::function<bool(const SavedFile&)> check;
  } good[] = {
      {"{}", [](const SavedFile& f) { return f == SavedFile{}; }},
      {R"({"queries": []})", [](const SavedFile& f) { return f.queries.empty(); }},
      {R"({"version": 7})", [](const SavedFile& f) { return f.version == 7; }},
      {R"([1, [], ["x"]])",
       [](const SavedFile& f) {
         return f.version == 1 && f.folders == std::vector<std::string>{"x"};
       }},
      {R"([3])", [](const SavedFile& f) { return f.version == 3 && f.queries.empty(); }},
      {R"({"queries": [{"connection_id": null}, {}]})",
       [](const SavedFile& f) {
         return !f.queries[0].connection_id && !f.queries[1].connection_id;
       }},
      {R"({"queries": [{"Name": "x", "more": {"deep": [[[]]]}}], "future": true})",
       [](const SavedFile& f) { return f.queries[0].name.empty(); }},
      {"{\"version\": 1} \n\r\t", [](const SavedFile& f) { return f.version == 1; }},
  };
  for (const auto& g : good) {
    auto r = core::saved_library_from_json(g.doc);
    ASSERT_TRUE(r) << g.doc << ": " << r.error().text();
    EXPECT_TRUE(g.check(*r)) << g.doc;
  }
  // 4294967296 is 2^32, one more than a 32-bit version can hold; it fails instead of wrapping to
  // 0.
  const char* bad[] = {
      R"({"queries": [{"run_count": -1}]})",
      R"({"queries": [{"run_count": 1.5}]})",
      R"({"queries": [{"favorite": null}]})",
      R"({"queries": [{"name": null}]})",
      R"({"queries": [{"tags": null}]})",
      R"({"queries": [{}, {"sql": 1}]})",
      R"({"version": 4294967296})",
      R"({"version": "1"})",
      R"({"version": 1, "version": 1})",
      R"([1, [], [], 4])",
      R"({} x)",
      R"("library")",
  };
  for (const char* b : bad) EXPECT_FALSE(core::saved_library_from_json(b)) << b;
  auto wrong = core::saved_library_from_json("true");
  EXPECT_NE(wrong.error().message.find("struct SavedFile"), std::string::npos);
  auto bundle = json::from_text<SavedBundle>("3");
  ASSERT_FALSE(bundle);
  EXPECT_NE(bundle.error().message.find("struct SavedBundle"), std::string::npos);
}

TEST(SavedRecords, SharedPiecesReadAndWriteTheBundleParts) {
  json::Writer w;
  w.begin_object();
  SavedQuery q;
  q.id = "q";
  // This piece writes a key with its value, so the caller has to open and close the object around
  // it.
  core::serialize_entry_saved_queries(w, {q});
  w.end_object();
  auto back = json::from_text<SavedBundle>(w.str());
  ASSERT_TRUE(back) << back.error().text();
  ASSERT_EQ(back->queries.size(), 1u);
  EXPECT_EQ(back->queries[0], q);

  json::Reader r(R"([["a", "b"], 7])");
  // The readers consume just the element the caller has moved to, hence begin_array and a
  // next_element before each call.
  r.begin_array("test");
  ASSERT_TRUE(r.next_element());
  EXPECT_EQ(core::deserialize_string_list(r), (std::vector<std::string>{"a", "b"}));
  ASSERT_TRUE(r.next_element());
  EXPECT_EQ(core::json_read_version(r), 7u);
}

TEST(SavedRecords, LibraryOrder) {
  auto make = [](std::string folder, std::string name) {
    SavedQuery q;
    q.folder = std::move(folder);
    q.name = std::move(name);
    q.id = q.folder + "/" + q.name;
    return q;
  };
  std::vector<SavedQuery> qs = {make("a/x", "z"),     make("B", "n"),     make("", "top"),
                                make("B", "beta"),    make("B", "Alpha"), make("Work", "same"),
                                make("work", "same"), make("Éte", "x"),   make("éta", "y")};
  // Folder decides before name, both without regard to case: "a/x" comes before "B", though 'B'
  // has the lower byte value. Case is ignored beyond ASCII too, as "éta" precedes "Éte" by its
  // last letter. "Work" was added before "work", and the stable sort keeps that order should the
  // two compare equal.
  std::stable_sort(qs.begin(), qs.end(), core::compare_saved_queries);
  std::vector<std::string> ids;
  for (const auto& q : qs) ids.push_back(q.id);
  std::vector<std::string> expected = {"/top",      "a/x/z",     "B/Alpha", "B/beta", "B/n",
                                       "Work/same", "work/same", "éta/y",   "Éte/x"};
  EXPECT_EQ(ids, expected);
}

// ---------------------------------------------------------------------------
// The library store

class SavedLibrary : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(data.data_dir()); }
  fs::path file() const { return data.data_dir() / "saved_queries.json"; }
  std::vector<fs::path> kept_aside() const {
    return quarn::test::list_dir(data.data_dir(), "saved_queries.json.bad-");
  }
  // Adds one query through a full write cycle. The callback returns an empty Status, which means
  // success and lets the write go ahead; FailedChangeWritesNothing shows the other outcome.
  static core::Status append(core::SavedStore& s, const std::string& name) {
    return core::saved_write_cycle(s, [&](SavedFile& f) {
      SavedQuery q = core::new_saved_query();
      q.name = name;
      f.queries.push_back(q);
      return core::Status{};
    });
  }

  TempDataDir data;
};

TEST_F(SavedLibrary, MissingFileStartsEmptyAndTheFirstWriteHasVersionOne) {
  auto s = core::load_saved_file(file());
  EXPECT_EQ(s->document, SavedFile{});
  // The revision starts at 1 even without a file and rises to 2 with the write, while the
  // document's version goes from 0 to 1.
  EXPECT_EQ(core::saved_revision(*s), 1u);
  ASSERT_TRUE(append(*s, "one"));
  EXPECT_EQ(core::saved_revision(*s), 2u);
  auto back = core::saved_library_from_json(read_file(file()));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->version, 1u);
  EXPECT_EQ(back->queries.size(), 1u);
  // The store's own write is not taken for an outside change.
  core::saved_reload_if_changed(*s);
  EXPECT_EQ(core::saved_revision(*s), 2u);
}

TEST_F(SavedLibrary, MalformedFileStartsEmptyAndIsKeptAsideBeforeTheFirstWrite) {
  const std::string broken = R"({"queries": [{"run_count": -1}]})";
  write_file(file(), broken);
  auto s = core::load_saved_file(file());
  EXPECT_TRUE(s->document.queries.empty());
  EXPECT_TRUE(core::tracked_document_notice(file()));
  // Loading copies nothing; the broken text is set aside by the first write. By the second write
  // the file is the store's own, so the count stays at 1.
  EXPECT_TRUE(kept_aside().empty());
  ASSERT_TRUE(append(*s, "new"));
  auto aside = kept_aside();
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(read_file(aside[0]), broken);
  ASSERT_TRUE(append(*s, "again"));
  EXPECT_EQ(kept_aside().size(), 1u);
}

TEST_F(SavedLibrary, UnreadableFileIsNeverReplaced) {
  fs::create_directory(file());
  write_file(file() / "precious", "data");
  auto s = core::load_saved_file(file());
  auto st = append(*s, "x");
  ASSERT_FALSE(st);
  // rfind with position 0 matches at the start alone, so this is a prefix test that leaves the
  // reason after the path open.
  EXPECT_EQ(st.error().rfind("Couldn't save " + file().string(), 0), 0u) << st.error();
  EXPECT_EQ(read_file(file() / "precious"), "data");
  // A failed write leaves the query out of memory too, so the store doesn't show what was never
  // written.
  EXPECT_TRUE(s->document.queries.empty());
}

TEST_F(SavedLibrary, OutsideChangesAreReloadedAndBrokenOnesIgnored) {
  auto s = core::load_saved_file(file());
  ASSERT_TRUE(append(*s, "mine"));
  SavedFile outside = s->document;
  outside.queries[0].name = "theirs";
  // A different modification time, whatever the clock's granularity.
  write_file(file(), core::saved_library_to_json(outside));
  fs::last_write_time(file(), fs::last_write_time(file()) + std::chrono::seconds(5));
  core::saved_reload_if_changed(*s);
  EXPECT_EQ(s->document.queries.at(0).name, "theirs");
  // 1 from the load, 2 from the write, 3 from the reload.
  EXPECT_EQ(core::saved_revision(*s), 3u);

  write_file(file(), "{ broken");
  fs::last_write_time(file(), fs::last_write_time(file()) + std::chrono::seconds(10));
  core::saved_reload_if_changed(*s);
  // Text that doesn't parse leaves the last good library in place and the revision unmoved.
  EXPECT_EQ(s->document.queries.at(0).name, "theirs");
  EXPECT_EQ(core::saved_revision(*s), 3u);
  // The broken outside version is kept aside before the next write.
  ASSERT_TRUE(append(*s, "more"));
  ASSERT_EQ(kept_aside().size(), 1u);
  EXPECT_EQ(read_file(kept_aside()[0]), "{ broken");
  EXPECT_EQ(s->document.queries.size(), 2u);
}

TEST_F(SavedLibrary, FailedChangeWritesNothing) {
  auto s = core::load_saved_file(file());
  auto st = core::saved_write_cycle(*s, [](SavedFile& f) {
    // The callback changes its file before it fails, and the last check finds no such folder: a
    // failed change doesn't reach the store's document.
    f.folders.push_back("x");
    return core::Status{core::fail("Saved query not found.")};
  });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "Saved query not found.");
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_TRUE(s->document.folders.empty());
}

TEST_F(SavedLibrary, ProcessWideStoreIsShared) {
  auto a = core::saved_queries_path();
  auto b = core::saved_queries_path();
  // Both calls return the same store object, so a change made through one holder is seen by the
  // other.
  EXPECT_EQ(a.get(), b.get());
  EXPECT_EQ(a->path, file());
}

TEST(SavedClock, NowIsLocalWithWholeSecondsAndANumericOffset) {
  EXPECT_TRUE(is_whole_second_stamp(core::now_rfc3339())) << core::now_rfc3339();
}

}  // namespace
