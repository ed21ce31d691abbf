/*
 * Checks the diagram record as JSON text, its storage as one file for a connection and database,
 * and the lookup of a column by name. The record tests stay in memory: to_document writes,
 * from_text reads, and tables pair a document with the result it must give. The store tests that
 * touch the disk create a TempDataDir first, because diagram_path answers below that folder.
 * Loading reports no error: a missing, broken or unreadable file gives the default diagram, and a
 * save tells of failure.
 */
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/erd.h"
#include "core/records/diagram.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
namespace json = quarn::core::json;
namespace core = quarn::core;
using core::ErdSaved;
using core::find_column_index;
using quarn::test::read_file;
using quarn::test::TempDataDir;
using quarn::test::write_file;

namespace {

// The first 16 hex digits of the SHA-256 of `text`.
std::string hex16(const std::string& text) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), d);
  std::string out;
  for (int i = 0; i < 8; ++i) {
    out += "0123456789abcdef"[d[i] >> 4];
    out += "0123456789abcdef"[d[i] & 15];
  }
  return out;
}

TEST(DiagramRecords, EmptyDiagramWrittenWithAllKeys) {
  // The comparison is exact, so it also fixes the layout: two spaces of indent, empty containers
  // on one line and no newline at the end. An unset view is written as null.
  EXPECT_EQ(json::to_document(ErdSaved{}),
            "{\n"
            "  \"positions\": {},\n"
            "  \"colors\": {},\n"
            "  \"groups\": [],\n"
            "  \"notes\": [],\n"
            "  \"detail\": \"\",\n"
            "  \"view\": null,\n"
            "  \"manual\": false\n"
            "}");
}

TEST(DiagramRecords, WrittenFormInByteOrderWithFloatForms) {
  ErdSaved d;
  // The keys are given out of order. By byte value 'O' (0x4F) precedes 'o' (0x6F), and '_' (0x5F)
  // precedes 's' (0x73), hence "Orders", "order_items", "orders". Whole values keep a ".0", 1e13f
  // takes an exponent, and 0.1f must not show its widened digits 0.10000000149.
  d.positions = {{"orders", {0.1f, 240.0f}}, {"Orders", {-3.5f, 1e13f}}, {"order_items", {0, 0}}};
  d.colors = {{"orders", "#FF0000"}};
  d.groups = {{"Sales", "#00FF00", {"orders", "order_items"}}};
  d.notes = {{"Look\there", 10, 20.5f, 160, "#FFFF00"}};
  d.detail = "keys";
  d.view = std::array<float, 3>{10, -20, 1.5f};
  d.manual = true;
  const char* expected = R"({
  "positions": {
    "Orders": [
      -3.5,
      1e+13
    ],
    "order_items": [
      0.0,
      0.0
    ],
    "orders": [
      0.1,
      240.0
    ]
  },
  "colors": {
    "orders": "#FF0000"
  },
  "groups": [
    {
      "name": "Sales",
      "color": "#00FF00",
      "tables": [
        "orders",
        "order_items"
      ]
    }
  ],
  "notes": [
    {
      "text": "Look\there",
      "x": 10.0,
      "y": 20.5,
      "w": 160.0,
      "color": "#FFFF00"
    }
  ],
  "detail": "keys",
  "view": [
    10.0,
    -20.0,
    1.5
  ],
  "manual": true
})";
  EXPECT_EQ(json::to_document(d), expected);
  auto back = json::from_text<ErdSaved>(expected);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, d);  // a stored tenth reads back as the same 32-bit value
}

// A record reads from an object or, by field order, from an array. Absent fields of the diagram
// itself take defaults, so "[]" equals "{}". Notes and groups are stricter: a note without "w" or
// a group without "tables" fails. Unknown keys are skipped.
TEST(DiagramRecords, ReadRules) {
  struct Good {
    const char* doc;
    std::function<bool(const ErdSaved&)> check;
  } good[] = {
      {"{}", [](const ErdSaved& d) { return d == ErdSaved{}; }},
      {"[]", [](const ErdSaved& d) { return d == ErdSaved{}; }},
      {R"({"detail": "keys"})",
       [](const ErdSaved& d) {
         ErdSaved e;
         e.detail = "keys";
         return d == e;
       }},
      {R"({"positions": {"t": [1, 2], "t": [3, 4]}})",
       [](const ErdSaved& d) {
         // A repeated key inside a map is no error and the last one wins, here {3, 4}. A repeated
         // field of a record fails, as the two "manual" keys below show.
         return d.positions.size() == 1 && d.positions.at("t") == std::array<float, 2>{3, 4};
       }},
      {R"({"view": [10, -20, 1.5]})",
       [](const ErdSaved& d) {
         return d.view == std::array<float, 3>{10, -20, 1.5f};
       }},
      {R"({"view": null, "extra": {"a": 1}})", [](const ErdSaved& d) { return !d.view; }},
      {R"({"positions": {"t": [1e2, 2.5e-1]}})",
       [](const ErdSaved& d) {
         return d.positions.at("t") == std::array<float, 2>{100, 0.25f};
       }},
      {R"({"notes": [{"text": "n", "x": 1, "y": 2, "w": 3, "color": "c", "z": 9}]})",
       [](const ErdSaved& d) { return d.notes.size() == 1 && d.notes[0].w == 3; }},
      {R"({"notes": [["n", 1, 2, 3, "c"]], "groups": [["g", "c", []]]})",
       [](const ErdSaved& d) { return d.notes.size() == 1 && d.groups.size() == 1; }},
  };
  for (const auto& g : good) {
    auto r = json::from_text<ErdSaved>(g.doc);
    ASSERT_TRUE(r) << g.doc << ": " << r.error().text();
    EXPECT_TRUE(g.check(*r)) << g.doc;
  }
  // One misfit fails the whole document. The view needs exactly three numbers, and the array form
  // may not run past the seven fields: the next-to-last entry has an eighth element.
  const char* bad[] = {
      R"({"view": [10, -20]})",
      R"({"view": [1, 2, 3, 4]})",
      R"({"view": "none"})",
      R"({"notes": [{"text": "n", "x": 1, "y": 2, "color": "c"}]})",
      R"({"groups": [{"name": "g", "color": "c"}]})",
      R"({"notes": [["n", 1, 2, 3]]})",
      R"({"groups": [["g", "c", [], 1]]})",
      R"({"positions": {"t": {"x": 1, "y": 2}}})",
      R"({"positions": {"t": [1, null]}})",
      R"({"positions": {"t": [1]}})",
      R"({"colors": {"t": 1}})",
      R"({"detail": null})",
      R"({"manual": 1})",
      R"({"manual": true, "manual": false})",
      R"([{}, {}, [], [], "", null, false, 1])",
      R"({} x)",
  };
  for (const char* b : bad) EXPECT_FALSE(json::from_text<ErdSaved>(b)) << b;
}

TEST(DiagramRecords, NumbersThatAreNotFiniteNeverReachTheDocument) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  ErdSaved d;
  // One coordinate that is not finite drops the whole entry, so "good" alone survives. The notes
  // below lose "lost" for its x and "wide" for its width.
  d.positions = {{"bad_x", {nan, 1}}, {"bad_y", {1, -inf}}, {"good", {1, 2}}};
  d.notes = {{"lost", inf, 0, 100, "#fff"}, {"kept", 1, 2, 3, "#000"}, {"wide", 1, 2, nan, "#000"}};
  // A view with a number that is not finite is reset to null. Otherwise the third number, the
  // zoom, is clamped: 0 and -2 rise to kErdMinZoom, 40 falls to kErdMaxZoom and 1 stays. The 5 and
  // 6 pass unchanged.
  struct ViewCase {
    std::optional<std::array<float, 3>> view;
    std::optional<std::array<float, 3>> written;
  } views[] = {
      {std::array<float, 3>{nan, 0, 1}, std::nullopt},
      {std::array<float, 3>{0, 0, inf}, std::nullopt},
      {std::array<float, 3>{5, 6, 0}, std::array<float, 3>{5, 6, core::kErdMinZoom}},
      {std::array<float, 3>{5, 6, -2}, std::array<float, 3>{5, 6, core::kErdMinZoom}},
      {std::array<float, 3>{5, 6, 40}, std::array<float, 3>{5, 6, core::kErdMaxZoom}},
      {std::array<float, 3>{5, 6, 1}, std::array<float, 3>{5, 6, 1}},
  };
  for (const auto& v : views) {
    d.view = v.view;
    std::string text = json::to_document(d);
    size_t nulls = 0;
    // Counting the word would expose a NaN written as null inside a position or note. No name or
    // text in the record contains it, so the view accounts for the count.
    for (size_t at = text.find("null"); at != std::string::npos; at = text.find("null", at + 1)) {
      ++nulls;
    }
    EXPECT_EQ(nulls, v.written ? 0u : 1u) << text;  // only a reset view is null
    auto back = json::from_text<ErdSaved>(text);
    ASSERT_TRUE(back) << back.error().text() << "\n" << text;
    EXPECT_EQ(back->positions.size(), 1u);
    EXPECT_EQ(back->positions.count("good"), 1u);
    ASSERT_EQ(back->notes.size(), 1u);
    EXPECT_EQ(back->notes[0].text, "kept");
    EXPECT_EQ(back->view, v.written);
  }
}

// ---------------------------------------------------------------------------
// The diagram store

TEST(DiagramStore, FileSafeNames) {
  // In these cases ASCII letters, digits, '.', '_' and '-' pass through unchanged. The other
  // characters become one '_' each, counted by code point and not by byte: "日本" takes six bytes
  // but gives "__". A '~' and 16 hex digits then follow, without which "a b" and "a/b" would share
  // one file.
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"11111111-2222-4333-8444-555555555555", "11111111-2222-4333-8444-555555555555"},
      {"shop.v2_x-y", "shop.v2_x-y"},
      {"", ""},
      // A changed name carries the digest of the exact name.
      {"a b", "a_b~c8687a08aa5d6ed2"},
      {"a/b", "a_b~c14cddc033f64b9d"},
      {"Ünï", "_n_~216999f2898ef2f6"},
      {"日本", "__~cf2abf0c5be326cb"},
      {"x😀y", "x_y~d506f8eb09b320da"},
  };
  for (const auto& c : cases) EXPECT_EQ(core::file_safe_name(c.in), c.out) << c.in;
  EXPECT_NE(core::file_safe_name("a b"), core::file_safe_name("a/b"));

  std::string cyrillic;
  for (int i = 0; i < 64; ++i) cyrillic += "ж";
  const std::string safe = core::file_safe_name(cyrillic);
  // 64 two-byte letters give 64 underscores plus '~' and 16 digits, 81 in all. The name built
  // below is then 36 + 2 + 81 + 9 = 128 bytes, under the 255 that common file systems allow.
  EXPECT_EQ(safe.size(), 64u + 17u);
  EXPECT_LT(("11111111-2222-4333-8444-555555555555__" + safe + ".json.tmp").size(), 255u);
  const std::string long_name(300, ' ');
  EXPECT_EQ(core::file_safe_name(long_name).size(), 117u);
}

TEST(DiagramStore, SavedDiagramReadsBack) {
  TempDataDir data;
  fs::path path = core::diagram_path("conn id", "shop/db");
  EXPECT_EQ(path, data.data_dir() / "diagrams" /
                      ("conn_id~" + hex16("conn id") + "__shop_db~" + hex16("shop/db") + ".json"));
  EXPECT_TRUE(fs::is_directory(data.data_dir() / "diagrams"));
  EXPECT_EQ(core::load_diagram("conn id", "shop/db"), ErdSaved{});

  ErdSaved d;
  d.positions["orders"] = {12.5f, -3};
  d.view = std::array<float, 3>{0, 0, 0.5f};
  d.manual = true;
  ASSERT_TRUE(core::save_diagram("conn id", "shop/db", d));
  EXPECT_FALSE(fs::exists(path.string() + ".tmp"));
  EXPECT_EQ(read_file(path), json::to_document(d));
  EXPECT_EQ(core::load_diagram("conn id", "shop/db"), d);

  // The note lacks "w", so the record can't be read and the default comes back, not the part that
  // did parse.
  write_file(path, R"({"notes": [{"text": "no width", "x": 1, "y": 2, "color": "c"}]})");
  EXPECT_EQ(core::load_diagram("conn id", "shop/db"), ErdSaved{});
}

TEST(DiagramStore, FailedWriteIsReportedAndLeavesTheFile) {
  TempDataDir data;
  ErdSaved d;
  ASSERT_TRUE(core::save_diagram("c", "db", d));
  // A folder under the temporary name makes the write fail before the real file is replaced.
  fs::create_directories(data.data_dir() / "diagrams" / "c__db.json.tmp");
  d.manual = true;
  auto st = core::save_diagram("c", "db", d);
  ASSERT_FALSE(st);
  EXPECT_FALSE(st.error().empty());
  EXPECT_EQ(core::load_diagram("c", "db"), ErdSaved{});
}

TEST(DiagramStore, BrokenDiagramIsKeptAsideAndUnreadableOneNeverReplaced) {
  TempDataDir data;
  fs::path path = core::diagram_path("k", "db");
  const std::string broken = "{\"positions\": {\"a\": [1]}}";
  write_file(path, broken);
  EXPECT_EQ(core::load_diagram("k", "db"), ErdSaved{});
  ErdSaved d;
  d.manual = true;
  // A file that didn't parse is set aside byte for byte under a ".bad-" name, and then the save
  // goes ahead.
  ASSERT_TRUE(core::save_diagram("k", "db", d));
  auto aside = quarn::test::list_dir(path.parent_path(), "k__db.json.bad-");
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(read_file(aside[0]), broken);
  EXPECT_EQ(core::load_diagram("k", "db"), d);

  fs::path other = core::diagram_path("u", "db");
  fs::create_directories(other);  // exists, but can't be read as a file
  EXPECT_EQ(core::load_diagram("u", "db"), ErdSaved{});
  // Here the content was never read, so it can't be set aside and the save refuses, although the
  // load gave the same default as for a broken file.
  EXPECT_FALSE(core::save_diagram("u", "db", d));
  EXPECT_TRUE(fs::is_directory(other));
}

// ---------------------------------------------------------------------------
// Columns of a drawn table

struct Col {
  std::string name;
  std::string key;
};
// find_column_index accepts this local type, so it isn't tied to one table type; it finds the
// names through columns.
struct Card {
  std::vector<Col> columns;
};

TEST(FindColumnIndex, FirstMatchIgnoringAsciiCase) {
  const Card card{{{"id", ""}, {"Name", ""}, {"NAME", ""}}};
  // Both "Name" and "NAME" match, and the lower index wins. A match at 0 is still a value,
  // distinct from nullopt; "nam" shows that whole names are compared.
  EXPECT_EQ(find_column_index(card, "name"), 1u);
  EXPECT_EQ(find_column_index(card, "ID"), 0u);
  EXPECT_EQ(find_column_index(card, "nam"), std::nullopt);
  EXPECT_EQ(find_column_index(Card{}, "id"), std::nullopt);
}

}  // namespace
