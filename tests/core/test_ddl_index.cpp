/*
 * Checks the index helpers of the DDL code on definitions built in memory, so no server is needed.
 * index_on wraps a list of parts made by col (plain column) or expr (expression) into an index
 * with a fresh object id. The cases then fix how renames are followed, which leading columns count
 * as covered, how a drop clause is quoted and how ids are handed out.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ddl/mysql.h"
#include "core/ddl/table_def.h"
#include "core/ddl/util.h"

using namespace quarn::core::ddl;
using Strings = std::vector<std::string>;

namespace {

IndexDef index_on(std::vector<IndexPart> parts, IndexKind kind = IndexKind::Index,
                  std::string name = "ix") {
  IndexDef ix;
  ix.id = next_object_id();
  ix.name = std::move(name);
  ix.kind = kind;
  ix.parts = std::move(parts);
  return ix;
}

IndexPart col(std::string name) { return IndexPart{std::move(name), "", std::nullopt, false}; }
IndexPart expr(std::string e, std::string name = "") {
  return IndexPart{std::move(name), std::move(e), std::nullopt, false};
}

TEST(UsesChangedColumn, RenamesAreFollowed) {
  const std::map<std::string, std::string, std::less<>> renames = {{"old", "new"}};
  const Strings names = {"old"};
  // The listed name is mapped through renames before the lookup: "old" becomes "new", so it
  // matches a change to "new" and no longer one to "old".
  EXPECT_TRUE(uses_changed_column({"new"}, renames, names));
  EXPECT_FALSE(uses_changed_column({"old"}, renames, names));
  EXPECT_FALSE(uses_changed_column({"New"}, renames, names));  // exact
  EXPECT_TRUE(uses_changed_column({"b"}, {}, Strings{"a", "b"}));
  EXPECT_FALSE(uses_changed_column({"c"}, {}, Strings{"a", "b"}));
  EXPECT_FALSE(uses_changed_column({"a"}, {}, Strings{}));
}

TEST(IndexCoversColumns, Cases) {
  const std::vector<IndexDef> abc = {index_on({col("a"), col("B"), col("c")})};
  EXPECT_TRUE(index_covers_columns(Strings{"A", "b"}, abc));
  EXPECT_TRUE(index_covers_columns(Strings{"a", "b", "c"}, abc));
  EXPECT_FALSE(index_covers_columns(Strings{"a", "b", "c", "d"}, abc));
  EXPECT_FALSE(index_covers_columns(Strings{"b"}, abc));  // leading columns only
  // Both columns are there, but in the other order, and the order counts.
  EXPECT_FALSE(
      index_covers_columns(Strings{"A", "b"}, std::vector{index_on({col("b"), col("a")})}));
  // Names are compared whole: "a" does not cover "ab".
  EXPECT_FALSE(index_covers_columns(Strings{"ab"}, std::vector{index_on({col("a")})}));
  // An expression part never covers, whatever it names.
  EXPECT_FALSE(index_covers_columns(Strings{"a"}, std::vector{index_on({expr("lower(a)", "a")})}));
  // A blank expression is a plain column part.
  EXPECT_TRUE(index_covers_columns(Strings{"a"}, std::vector{index_on({expr("  \t", "a")})}));
  // An expression after the covered columns does not matter.
  EXPECT_TRUE(index_covers_columns(Strings{"a"}, std::vector{index_on({col("a"), expr("x+1")})}));
  // The first index that qualifies wins; the others are examined in order.
  const std::vector<IndexDef> two = {index_on({col("x")}), index_on({col("a"), col("b")})};
  EXPECT_TRUE(index_covers_columns(Strings{"a", "b"}, two));
}

TEST(IndexCoversColumns, NoColumns) {
  // With no columns asked for, even an index without parts qualifies, but there must be an index
  // to qualify.
  EXPECT_TRUE(index_covers_columns(Strings{}, std::vector{index_on({})}));
  EXPECT_FALSE(index_covers_columns(Strings{}, std::vector<IndexDef>{}));
  EXPECT_FALSE(index_covers_columns(Strings{"a"}, std::vector<IndexDef>{}));
}

TEST(DropKeyClause, Cases) {
  EXPECT_EQ(drop_key_clause(index_on({col("id")}, IndexKind::Primary, "pk_users")),
            "DROP PRIMARY KEY");
  EXPECT_EQ(drop_key_clause(index_on({col("a")}, IndexKind::Unique, "uq_a")), "DROP INDEX `uq_a`");
  // A backtick inside a name is doubled, or it would end the quoted identifier early.
  EXPECT_EQ(drop_key_clause(index_on({}, IndexKind::Index, "we`ird")), "DROP INDEX `we``ird`");
  EXPECT_EQ(drop_key_clause(index_on({}, IndexKind::Fulltext, "")), "DROP INDEX ``");
}

TEST(NextObjectId, StrictlyIncreasing) {
  const uint32_t a = next_object_id();
  const uint32_t b = next_object_id();
  EXPECT_GE(a, 1u);
  // Ids come from one shared counter, so this holds only while nothing else takes an id between
  // the two calls.
  EXPECT_EQ(b, a + 1);
}

}  // namespace
