/*
 * Checks how tabs holding SQL text turn into JSON and back, and how their file names, store keys
 * and caret positions are derived. The stored form is spelled out by hand once; after that the
 * text built by tabs_file_text serves as the reference for the streaming writer, so a change of
 * format shows in the first test. Streamed pieces go to a callback that gathers them in a string,
 * and the tests share no state.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/records/tabs.h"

namespace core = quarn::core;
using core::kTabsFilePiece;
using core::TabsFile;
using core::TabSnapshot;

namespace {

TEST(TabsFile, WritesTheStoredFormExactly) {
  TabsFile f;
  f.tabs.push_back(TabSnapshot{"Query 1", "select 'é'\n\t\x01", 13, "shop", std::nullopt});
  // An absent saved id is written as null, as in the tab above, while a present one is a quoted
  // string.
  f.tabs.push_back(TabSnapshot{"Mine", "", 0, "", std::string("q-1")});
  EXPECT_EQ(core::tabs_file_text(f),
            "{\n"
            "  \"version\": 1,\n"
            "  \"tabs\": [\n"
            "    {\n"
            "      \"title\": \"Query 1\",\n"
            "      \"sql\": \"select 'é'\\n\\t\\u0001\",\n"
            "      \"cursor\": 13,\n"
            "      \"database\": \"shop\",\n"
            "      \"saved_id\": null\n"
            "    },\n"
            "    {\n"
            "      \"title\": \"Mine\",\n"
            "      \"sql\": \"\",\n"
            "      \"cursor\": 0,\n"
            "      \"database\": \"\",\n"
            "      \"saved_id\": \"q-1\"\n"
            "    }\n"
            "  ]\n"
            "}");
  EXPECT_EQ(core::tabs_file_text(TabsFile{}), "{\n  \"version\": 1,\n  \"tabs\": []\n}");
  auto back = core::parse_tabs_file(core::tabs_file_text(f));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, f);
}

// The streamed text the autosave writes is the built one, byte for byte,
// and comes in bounded pieces.
TEST(TabsFile, StreamedTextIsTheBuiltOne) {
  std::string large;
  for (int i = 0; large.size() < 300 * 1024; ++i) {
    large += "INSERT INTO t VALUES (" + std::to_string(i) + ", 'é \"q\" \\', '\t');\n";
  }
  // The euro sign's three bytes bring this text to exactly kTabsFilePiece bytes. Then comes the
  // start of a four-byte character, broken by 0xFF, which UTF-8 never contains. Long runs, whole
  // characters and broken ones thus meet near the size of a piece.
  const std::string bad_utf8 = std::string(kTabsFilePiece - 3, 'a') + "\xE2\x82\xAC\xF0\x9F\xFF";
  struct Case {
    const char* name;
    TabsFile file;
  };
  const std::vector<Case> cases = {
      {"no tabs", TabsFile{}},
      {"one plain", TabsFile{1, {TabSnapshot{"Query 1", "SELECT 1", 8, "shop", std::nullopt}}}},
      {"escapes and non-ASCII",
       TabsFile{1,
                {TabSnapshot{"Q \"1\" \\ é", "select 'é'\n\t\x01\x1f\r\b\f\"\\日本😀", 13,
                             "db \"x\"", std::string("id \"7\"")}}}},
      {"ill-formed UTF-8", TabsFile{1, {TabSnapshot{"\xFF", "\xC0\xAF\xED\xA0\x80", 0, "", {}}}}},
      {"empty and blank texts",
       TabsFile{1, {TabSnapshot{"", "", 0, "", {}}, TabSnapshot{"Blank", " \n\t ", 2, "", {}}}}},
      {"several with saved ids",
       TabsFile{1,
                {TabSnapshot{"A", "SELECT 'a'", 1, "a", std::string("q-1")},
                 TabSnapshot{"B", large, large.size(), "b", std::nullopt},
                 TabSnapshot{"C", bad_utf8, 99, "", std::string("")}}}},
      {"another version", TabsFile{7, {TabSnapshot{"V", "SELECT 7", 0, "", {}}}}},
  };
  for (const auto& c : cases) {
    std::vector<core::TabSnapshotRef> refs;
    for (const auto& t : c.file.tabs) refs.push_back(core::snapshot_ref(t));
    std::string streamed;
    size_t largest = 0;
    // The refs hold tabs only, so the version is passed beside them; the case with version 7 shows
    // that it reaches the text.
    ASSERT_TRUE(core::write_tabs_file(
        refs,
        [&](std::string_view piece) {
          streamed.append(piece);
          largest = std::max(largest, piece.size());
          return true;
        },
        c.file.version))
        << c.name;
    // Comparing inside EXPECT_TRUE keeps a failure from printing both texts, one of which passes
    // 300 KB.
    EXPECT_TRUE(streamed == core::tabs_file_text(c.file)) << c.name;
    EXPECT_LE(largest, core::kTabsFilePiece) << c.name;
  }
  // A writer that refuses stops the document at its first piece.
  int calls = 0;
  // Index 5 is "several with saved ids" and its tab 1 holds the large text, so there is plenty
  // left to write after a refusal. Reordering the cases changes what this picks.
  std::vector<core::TabSnapshotRef> refs{core::snapshot_ref(cases[5].file.tabs[1])};
  // The comma counts the call before refusing, so a writer that went on regardless would leave
  // more than 1 in calls.
  EXPECT_FALSE(core::write_tabs_file(refs, [&](std::string_view) { return ++calls, false; }));
  EXPECT_EQ(calls, 1);
}

TEST(TabsFile, ReadsWithoutCheckingTheVersionAndWithoutTabs) {
  auto no_tabs = core::parse_tabs_file(R"({"version": 7})");
  ASSERT_TRUE(no_tabs);
  EXPECT_TRUE(no_tabs->tabs.empty());
  // Text cut off inside a tab fails the whole parse instead of giving the tabs read so far.
  EXPECT_FALSE(core::parse_tabs_file(R"({"version": 1, "tabs": [ {"title": )"));
  EXPECT_FALSE(core::parse_tabs_file(R"({"tabs": [{"cursor": -1}]})"));
}

TEST(TabsFile, FileNamesAndKeys) {
  // Replacement goes by character, not by byte: "/", "ü" and the space become three underscores,
  // and the six bytes of "日本" become two. A dot is replaced as well, while hyphens and digits
  // stay.
  const std::vector<std::pair<std::string, std::string>> names = {
      {"Prod/ü db", "Prod___db.json"},
      {"0f8fad5b-d9cb-469f-a165-70867728950e", "0f8fad5b-d9cb-469f-a165-70867728950e.json"},
      {"", ".json"},
      {"a_b.c", "a_b_c.json"},
      {"日本", "__.json"},
  };
  for (const auto& [key, name] : names) EXPECT_EQ(core::tabs_file_name(key), name) << key;
  // A key of any length makes a name a file system takes; two long keys
  // with the same start make two names, and a stem at the limit stays.
  const std::string at_limit(core::kTabsFileStemLimit, 'a');
  EXPECT_EQ(core::tabs_file_name(at_limit), at_limit + ".json");
  const std::string long_a = std::string(5000, 'x') + "a";
  const std::string long_b = std::string(5000, 'x') + "b";
  const std::string name_a = core::tabs_file_name(long_a);
  EXPECT_LE(name_a.size(), 200u);
  // A search with rfind from position 0 can match only at the start, so this tests a prefix: half
  // the stem limit of the key, then a hyphen. What follows must depend on the rest of the key,
  // since long_a and long_b differ only in their last byte.
  EXPECT_EQ(name_a.rfind(std::string(core::kTabsFileStemLimit / 2, 'x') + "-", 0), 0u) << name_a;
  EXPECT_NE(name_a, core::tabs_file_name(long_b));
  EXPECT_EQ(name_a, core::tabs_file_name(long_a));
  // 0xE6 opens a three-byte character, so a run of it is ill-formed throughout; the name must stay
  // bounded here too.
  EXPECT_LE(core::tabs_file_name(std::string(3000, '\xe6')).size(), 200u);
  EXPECT_EQ(core::tabs_store_key("id-1", nullptr), "id-1");
  // The second argument replaces the id only if it is non-null, non-empty and valid UTF-8; "\xff"
  // below falls back to the id for the last reason.
  EXPECT_EQ(core::tabs_store_key("id-1", ""), "id-1");
  EXPECT_EQ(core::tabs_store_key("id-1", "acc1"), "acc1");
  EXPECT_EQ(core::tabs_store_key("id-1", "\xff"), "id-1");
}

TEST(TabsFile, RestoredCaretsAreClampedAndKeptOffCharacterMiddles) {
  EXPECT_EQ(core::clamp_tab_cursor("SELECT 11", 999), 9u);
  EXPECT_EQ(core::clamp_tab_cursor("SELECT 11", 3), 3u);
  EXPECT_EQ(core::clamp_tab_cursor("é", 2), 2u);
  // "é" takes two bytes, so offset 1 lies inside it and gives no caret at all, while offset 2 is
  // the end and is kept. An offset past the end is pulled back to it, as 999 becomes 9 above.
  EXPECT_EQ(core::clamp_tab_cursor("é", 1), std::nullopt);
  EXPECT_EQ(core::clamp_tab_cursor("", 5), 0u);
}

}  // namespace
