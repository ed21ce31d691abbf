// The table tab's pure rules: its status and paging texts, the last page,
// the key positions, where foreign keys lead, and the Foreign keys rows.
#include <gtest/gtest.h>

#include <QString>

#include "src/erd/table_fk_rows.h"
#include "src/table/table_logic.h"

namespace {

using namespace quarn::table;
using quarn::core::session::ForeignKeyInfo;
using quarn::core::session::TableInfo;

TEST(TableLogic, StatusTextNamesEngineRowsAndSize) {
  EXPECT_EQ(table_status_text("shop", std::nullopt), "shop");
  EXPECT_EQ(table_status_text("", std::nullopt), "");
  TableInfo t;
  t.engine = "InnoDB";
  t.rows = 12345;
  t.data_length = 12288;
  t.index_length = 4096;
  // The size is data plus index in units of 1024: 12288 + 4096 = 16384 bytes, or 16.0 KB.
  EXPECT_EQ(table_status_text("shop", t), "shop · InnoDB · ~12.3K rows · 16.0 KB");
  t.engine.clear();
  t.rows = 9999;
  t.data_length = 1023;
  t.index_length = 0;
  // An empty engine drops its separator as well. 9,999 rows and 1023 bytes are the last values
  // written out in full; one row more reads 10.0K.
  EXPECT_EQ(table_status_text("shop", t), "shop · ~9,999 rows · 1023 B");
  t.rows = 10000;
  t.data_length = 102400;
  EXPECT_EQ(table_status_text("shop", t), "shop · ~10.0K rows · 100 KB");
}

// A narrow toolbar drops whole parts, the database first, so that the
// engine and the row estimate stay whole; one unit per character.
TEST(TableLogic, StatusGivesWayByWholeParts) {
  TableInfo t;
  t.engine = "InnoDB";
  t.rows = 12345;
  t.data_length = 12288;
  t.index_length = 4096;
  const auto full = table_status_parts("shop", t);
  TableInfo keyless = t;
  keyless.engine.clear();
  const auto no_engine = table_status_parts("shop", keyless);
  const auto bare = table_status_parts("shop", std::nullopt);
  // Counts UTF-16 units, so the middle dot is 1 wide; the std::string's own size would count its
  // two UTF-8 bytes.
  auto chars = [](const std::string& s) {
    return static_cast<double>(QString::fromStdString(s).size());
  };
  struct Case {
    const std::vector<std::string>* parts;
    double room;
    std::string shown;
  };
  // The full text is 37 wide, 30 without the database and 20 without the size too, so each limit
  // is tried at the exact fit and one below. The engine and the row estimate are never dropped:
  // they stay at a room of 5, as a lone database name does at 2.
  const Case cases[] = {
      {&full, 100, "shop · InnoDB · ~12.3K rows · 16.0 KB"},
      {&full, 37, "shop · InnoDB · ~12.3K rows · 16.0 KB"},
      {&full, 36, "InnoDB · ~12.3K rows · 16.0 KB"},
      {&full, 30, "InnoDB · ~12.3K rows · 16.0 KB"},
      {&full, 29, "InnoDB · ~12.3K rows"},
      {&full, 5, "InnoDB · ~12.3K rows"},
      {&no_engine, 28, "shop · ~12.3K rows · 16.0 KB"},
      {&no_engine, 27, "~12.3K rows · 16.0 KB"},
      {&no_engine, 20, "~12.3K rows"},
      {&bare, 2, "shop"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fitted_table_status(*c.parts, chars, c.room), c.shown) << c.room;
  }
  EXPECT_EQ(fitted_table_status(full, chars, 1000), table_status_text("shop", t));
}

TEST(TableLogic, PagingTexts) {
  EXPECT_EQ(page_range_text(0, 300), "Rows 1\u2013300");
  // The offset counts from 0 and the text from 1: 12300 with 45 rows runs from 12,301 to 12,345.
  EXPECT_EQ(page_range_text(12300, 45), "Rows 12,301\u201312,345");
  EXPECT_EQ(page_range_text(300, 0), "No rows");
  // A known total wins over the other two arguments. Without one the estimate is shown with a
  // tilde, unless the flag is set, which gives a question mark.
  EXPECT_EQ(page_total_text(std::nullopt, false, 12345), "~12.3K");
  EXPECT_EQ(page_total_text(std::nullopt, true, 12345), "?");
  EXPECT_EQ(page_total_text(1204, true, 12345), "1,204");
  EXPECT_EQ(page_total_text(std::nullopt, false, 0), "~0");
}

TEST(TableLogic, LastAndPreviousPage) {
  struct Case {
    uint64_t total, size, offset;
  };
  // A total that fills its last page exactly must not lead to an empty one: 300 rows stay at
  // offset 0, and 301 move to 300. An empty table gives 0.
  for (const Case& c : {Case{0, 300, 0}, Case{300, 300, 0}, Case{301, 300, 300},
                        Case{12345, 300, 12300}, Case{1000, 100, 900}}) {
    EXPECT_EQ(last_page_offset(c.total, c.size), c.offset) << c.total << "/" << c.size;
  }
  EXPECT_EQ(previous_page_offset(0, 300), 0u);
  // The offsets are unsigned, so going back 300 from 200 has to stop at 0 instead of wrapping
  // round.
  EXPECT_EQ(previous_page_offset(200, 300), 0u);
  EXPECT_EQ(previous_page_offset(600, 300), 300u);
  EXPECT_EQ(last_page_total(std::nullopt, true, 50), std::nullopt);
  EXPECT_EQ(last_page_total(std::nullopt, false, 50), 50u);
  EXPECT_EQ(last_page_total(7, true, 50), 7u);
}

TEST(TableLogic, KeyPositionsRunFromTheFirstKeyFound) {
  const std::vector<std::string> result = {"a", "id", "b", "code"};
  EXPECT_EQ(key_positions({"id"}, result), (std::vector<size_t>{1}));
  // Positions follow the order of the keys, not of the result columns.
  EXPECT_EQ(key_positions({"code", "id"}, result), (std::vector<size_t>{3, 1}));
  EXPECT_EQ(key_positions({"gone", "id", "code"}, result), (std::vector<size_t>{1, 3}));
  // Missing names are skipped only before the first key found. After it the first gap ends the
  // list, so "code" is left out here although the result has it.
  EXPECT_EQ(key_positions({"id", "gone", "code"}, result), (std::vector<size_t>{1}));
  EXPECT_TRUE(key_positions({}, result).empty());
  EXPECT_TRUE(key_positions({"x"}, result).empty());
}

TEST(TableLogic, NamesAndOperators) {
  EXPECT_EQ(sub_tab_by_name("structure"), SubTab::Structure);
  EXPECT_EQ(sub_tab_by_name("indexes"), SubTab::Indexes);
  EXPECT_EQ(sub_tab_by_name("fks"), SubTab::ForeignKeys);
  EXPECT_EQ(sub_tab_by_name("ddl"), SubTab::Ddl);
  // Names are matched with their case, and this unmatched one falls back to the data view.
  EXPECT_EQ(sub_tab_by_name("Structure"), SubTab::Data);
  EXPECT_EQ(filter_op_of("IS NULL"), 15);
  EXPECT_EQ(filter_op_of("<>"), 1);
  EXPECT_EQ(filter_op_of("="), 0);
  EXPECT_EQ(commit_failed_title(true), "Commit failed — the transaction was rolled back");
  EXPECT_EQ(commit_failed_title(false), "Commit failed — the statements before it stayed applied");
}

ForeignKeyInfo fk(std::string name, std::string table, std::string schema, std::string ref) {
  ForeignKeyInfo k;
  k.name = std::move(name);
  k.table = std::move(table);
  k.columns = {"a", "b"};
  k.ref_schema = std::move(schema);
  k.ref_table = std::move(ref);
  k.ref_columns = {"x", "y"};
  k.on_update = "CASCADE";
  k.on_delete = "RESTRICT";
  return k;
}

// Of the five keys three remain: f2 differs in the case of its table's name, and f4 belongs to
// items and merely points at orders. The referenced table gets a schema prefix only when that
// schema is set and differs from the current one.
TEST(TableFkRows, KeepTheTablesOwnKeysAndNameOtherSchemas) {
  const std::vector<ForeignKeyInfo> keys = {
      fk("f1", "orders", "shop", "customers"), fk("f2", "Orders", "shop", "x"),
      fk("f3", "orders", "sales", "a.b"), fk("f4", "items", "shop", "orders"),
      fk("f5", "orders", "", "plain")};
  // The cursor points at the list and keeps its place in it, so the list must outlive the loop; an
  // empty result ends it.
  quarn::erd::TableFkCursor cursor{&keys, 0};
  std::vector<std::array<std::string, 6>> rows;
  std::vector<std::string> names;
  while (auto r = quarn::erd::table_fk_row_next(cursor, "orders", "shop")) {
    rows.push_back(r->cells);
    names.push_back(r->key->name);
  }
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0],
            (std::array<std::string, 6>{"f1", "a, b", "customers", "x, y", "CASCADE", "RESTRICT"}));
  EXPECT_EQ(rows[1][2], "sales.a.b");
  EXPECT_EQ(rows[2][2], "plain");
  EXPECT_EQ(names, (std::vector<std::string>{"f1", "f3", "f5"}));
  // The key's own record leads to its table, whatever dots the label has.
  EXPECT_EQ(fk_target(keys[2], "shop"), std::make_pair(std::string("sales"), std::string("a.b")));
  // A key without a schema of its own leads to the schema passed in.
  EXPECT_EQ(fk_target(keys[4], "shop"), std::make_pair(std::string("shop"), std::string("plain")));
}

}  // namespace
