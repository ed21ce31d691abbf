#include <gtest/gtest.h>

#include "core/records/tabs.h"

namespace core = quarn::core;
using core::TabsFile;
using core::TabSnapshot;

namespace {

TEST(TabsFile, WritesTheStoredFormExactly) {
  TabsFile f;
  f.tabs.push_back(TabSnapshot{"Query 1", "select 'é'\n\t\x01", 13, "shop", std::nullopt});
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

TEST(TabsFile, ReadsWithoutCheckingTheVersionAndWithoutTabs) {
  auto no_tabs = core::parse_tabs_file(R"({"version": 7})");
  ASSERT_TRUE(no_tabs);
  EXPECT_TRUE(no_tabs->tabs.empty());
  EXPECT_FALSE(core::parse_tabs_file(R"({"version": 1, "tabs": [ {"title": )"));
  EXPECT_FALSE(core::parse_tabs_file(R"({"tabs": [{"cursor": -1}]})"));
}

TEST(TabsFile, FileNamesAndKeys) {
  const std::vector<std::pair<std::string, std::string>> names = {
      {"Prod/ü db", "Prod___db.json"},
      {"0f8fad5b-d9cb-469f-a165-70867728950e", "0f8fad5b-d9cb-469f-a165-70867728950e.json"},
      {"", ".json"},
      {"a_b.c", "a_b_c.json"},
      {"日本", "__.json"},
  };
  for (const auto& [key, name] : names) EXPECT_EQ(core::tabs_file_name(key), name) << key;
  EXPECT_EQ(core::tabs_store_key("id-1", nullptr), "id-1");
  EXPECT_EQ(core::tabs_store_key("id-1", ""), "id-1");
  EXPECT_EQ(core::tabs_store_key("id-1", "acc1"), "acc1");
  EXPECT_EQ(core::tabs_store_key("id-1", "\xff"), "id-1");
}

TEST(TabsFile, RestoredCaretsAreClampedAndKeptOffCharacterMiddles) {
  EXPECT_EQ(core::clamp_tab_cursor("SELECT 11", 999), 9u);
  EXPECT_EQ(core::clamp_tab_cursor("SELECT 11", 3), 3u);
  EXPECT_EQ(core::clamp_tab_cursor("é", 2), 2u);
  EXPECT_EQ(core::clamp_tab_cursor("é", 1), std::nullopt);
  EXPECT_EQ(core::clamp_tab_cursor("", 5), 0u);
}

}  // namespace
