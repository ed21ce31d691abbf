// The diagram designer's staged model: edits, staging and loads, the plan's
// groups per dialect, the checks, the cards and marks, and the popover's
// proposals.
#include <gtest/gtest.h>

#include <memory>

#include "core/ddl/dialect.h"
#include "core/erd/design.h"
#include "core/json.h"

namespace quarn::core::erd {
namespace {

using ddl::ColumnDef;
using ddl::IndexKind;
using ddl::TableDef;

// A definition as the server would hand it back: every part carries its
// name as its loaded name.
TableDef as_loaded(TableDef t) {
  // The parameter is a copy, so the caller's definition stays as it was. Later renames change the
  // name alone, and the loaded name still ties the part to what the server has.
  t.loaded_name = t.name;
  for (auto& c : t.columns) c.loaded_name = c.name;
  for (auto& i : t.indexes) i.loaded_name = i.name;
  for (auto& f : t.foreign_keys) f.loaded_name = f.name;
  return t;
}

ColumnDef col(const ddl::DdlDialect& d, const std::string& name, const std::string& type,
              bool nullable = false) {
  // Starting from the dialect's own new column fills the fields a test doesn't care about.
  ColumnDef c = d.new_column(name);
  c.type = d.parse_type(type);
  c.nullable = nullable;
  // Whatever default the dialect proposes is cleared, so no DEFAULT clause gets into the expected
  // plans.
  c.default_ = {};
  return c;
}

// authors(id PK, name), posts(id PK, author_id, title, FK author_id).
TableDef authors(const ddl::DdlDialect& d, const std::string& db) {
  TableDef t;
  t.schema = db;
  t.name = "authors";
  // The capital in Email matters: tests rename it by case alone and look it up in lower case.
  t.columns = {col(d, "id", "int"), col(d, "Email", "varchar(100)", true)};
  t.indexes = {ddl::new_index_def("PRIMARY", IndexKind::Primary, {"id"})};
  return as_loaded(t);
}

// The definition has an index that already leads with author_id, and a key named fk_posts_author.
// Tests rely on both: one expects no second index on that column, others drop the key by its name.
TableDef posts(const ddl::DdlDialect& d, const std::string& db) {
  TableDef t;
  t.schema = db;
  t.name = "posts";
  t.columns = {col(d, "id", "int"), col(d, "author_id", "int", true),
               col(d, "title", "varchar(50)", true)};
  t.indexes = {ddl::new_index_def("PRIMARY", IndexKind::Primary, {"id"}),
               ddl::new_index_def("idx_posts_author_id", IndexKind::Index, {"author_id"})};
  auto fk = ddl::new_foreign_key("fk_posts_author", {"author_id"}, "authors", {"id"});
  t.foreign_keys = {fk};
  return as_loaded(t);
}

// Builds a column as the schema reader reports it, for graphs and checks that start from the
// server's schema and not from a staged definition.
session::ColumnInfo info(std::string name, std::string type, bool nullable, std::string key) {
  session::ColumnInfo c;
  c.name = std::move(name);
  c.column_type = type;
  // "int(11)" gives "int". Without a parenthesis find returns npos, and substr then takes the
  // whole type.
  c.data_type = type.substr(0, type.find('('));
  c.nullable = nullable;
  c.key = std::move(key);
  return c;
}

// Only MySQL and Postgres are asked for here; another driver would get the MariaDB version text
// too.
ErdDesign design_for(Driver driver) {
  return new_erd_design(driver, driver == Driver::Postgres ? "PostgreSQL 15.5" : "10.11.6-MariaDB");
}

// Both sides start equal, so the table counts as unchanged until a test alters the edited side.
// The map key is the loaded name, which a rename leaves alone; tables not yet on the server use
// keys that start with a plus sign.
void stage_loaded(ErdDesign& d, const TableDef& t) { d.staged[t.name] = StagedTable{t, t}; }

// Gives the index of the first statement that contains the text, or the plan's size if none does.
// A missing statement therefore looks like one that comes last, so an order check needs a second
// check that the later position is below the size.
size_t position_of(const std::vector<PlannedStatement>& plan, const std::string& needle) {
  for (size_t i = 0; i < plan.size(); ++i) {
    if (plan[i].statement.find(needle) != std::string::npos) return i;
  }
  return plan.size();
}

TEST(ErdDesignPlan, EmptyModelHasNoStatements) {
  ErdDesign d = design_for(Driver::MySQL);
  EXPECT_TRUE(build_staged_plan(d).empty());
  EXPECT_FALSE(has_staged_changes(d));
}

TEST(ErdDesignPlan, MysqlNewTableKeysComeAfterEveryCreate) {
  ErdDesign d = design_for(Driver::MySQL);
  TableDef t = d.dialect->new_table("shop", {});
  t.name = "comments";
  // The dialect may propose several starting columns; only the first is kept, so the table's shape
  // is known.
  t.columns.resize(1);
  t.columns.push_back(col(*d.dialect, "post_id", "int", true));
  auto fk = ddl::new_foreign_key("fk_comments_post", {"post_id"}, "posts", {"id"});
  t.foreign_keys.push_back(fk);
  // No loaded definition means the server doesn't have the table, which is what makes the plan
  // create it.
  d.staged["+1"] = StagedTable{t, std::nullopt};
  // An existing table with a new relationship is altered after the CREATE.
  TableDef p = posts(*d.dialect, "shop");
  stage_loaded(d, p);
  // The edit makers return a function that is run on a definition and its dialect, the same form
  // the staging queue holds. The two empty options and two false flags ask for the plain key on a
  // column that already exists.
  apply_relationship_edit({"posts", "author_id", "authors", "id", "fk_posts_author_2", "CASCADE",
                           "CASCADE", "int", std::nullopt, std::nullopt, false, false})(
      d.staged["posts"].edited, *d.dialect);
  const auto plan = build_staged_plan(d);
  ASSERT_GE(plan.size(), 3u);
  // A reverse search limited to position 0 succeeds only when the text starts with the words.
  EXPECT_EQ(plan[0].statement.rfind("CREATE TABLE", 0), 0u) << plan[0].statement;
  // With the key kept out of CREATE TABLE, new tables can refer to each other in whatever order
  // they are created.
  EXPECT_EQ(plan[0].statement.find("FOREIGN KEY"), std::string::npos);
  const size_t create = position_of(plan, "CREATE TABLE");
  const size_t new_key = position_of(plan, "fk_comments_post");
  const size_t alter_key = position_of(plan, "fk_posts_author_2");
  EXPECT_LT(create, new_key);
  EXPECT_LT(create, alter_key);
  // These bounds prove that both key statements exist; the order checks above would also pass if
  // they were missing.
  EXPECT_LT(new_key, plan.size());
  EXPECT_LT(alter_key, plan.size());
  EXPECT_EQ(plan[new_key].table, "comments");
}

TEST(ErdDesignPlan, MysqlRelationshipDropRunsBeforeColumnDrop) {
  ErdDesign d = design_for(Driver::MySQL);
  stage_loaded(d, posts(*d.dialect, "shop"));
  TableDef& e = d.staged["posts"].edited;
  drop_foreign_key_edit("fk_posts_author")(e, *d.dialect);
  // The column is called title, so this also shows that a drop finds its column without regard to
  // case.
  drop_column_edit("TITLE")(e, *d.dialect);
  const auto plan = build_staged_plan(d);
  const size_t fk = position_of(plan, "DROP FOREIGN KEY");
  const size_t column = position_of(plan, "DROP COLUMN");
  ASSERT_LT(fk, plan.size());
  ASSERT_LT(column, plan.size());
  // Position 0 means that nothing, not even another change to the same table, runs before the key
  // is dropped. A column that a key still uses could otherwise refuse to go.
  EXPECT_EQ(fk, 0u);
  EXPECT_LT(fk, column);
  for (const auto& p : plan) EXPECT_EQ(p.table, "posts");
}

TEST(ErdDesignPlan, PostgresOneLineStatementsByTheirOperation) {
  ErdDesign d = design_for(Driver::Postgres);
  stage_loaded(d, posts(*d.dialect, "qa"));
  TableDef& e = d.staged["posts"].edited;
  drop_foreign_key_edit("fk_posts_author")(e, *d.dialect);
  add_column_edit("note")(e, *d.dialect);
  // The new key takes the same column as the dropped one, under another name, so the plan must
  // hold both a drop and an add.
  auto fk = ddl::new_foreign_key("fk_posts_author_2", {"author_id"}, "authors", {"id"});
  fk.on_delete = "CASCADE";
  e.foreign_keys.push_back(fk);
  // A new table sorts first by its key; its CREATE runs before the key add.
  TableDef t = d.dialect->new_table("qa", {});
  t.name = "zeta";
  t.columns.resize(1);
  d.staged["+1"] = StagedTable{t, std::nullopt};
  const auto plan = build_staged_plan(d);
  ASSERT_GE(plan.size(), 4u);
  // Dropped keys come first, so that no old constraint stands in the way of the changes after
  // them.
  EXPECT_NE(plan.front().statement.find("DROP CONSTRAINT \"fk_posts_author\""), std::string::npos)
      << plan.front().statement;
  // Added keys come last, since they may point to tables and columns that earlier statements
  // create.
  EXPECT_NE(plan.back().statement.find("ADD CONSTRAINT \"fk_posts_author_2\""), std::string::npos)
      << plan.back().statement;
  EXPECT_LT(position_of(plan, "CREATE TABLE"), position_of(plan, "ADD COLUMN"));
  // The key add holds the last place, so the column add must come before it; a missing column add
  // would fail here as well.
  EXPECT_LT(position_of(plan, "ADD COLUMN"), plan.size() - 1);
}

TEST(ErdDesignPlan, RenamedTableItemsCarryTheNewName) {
  ErdDesign d = design_for(Driver::MySQL);
  stage_loaded(d, authors(*d.dialect, "shop"));
  rename_table_edit("writers")(d.staged["authors"].edited, *d.dialect);
  const auto plan = build_staged_plan(d);
  ASSERT_FALSE(plan.empty());
  // The map key is still "authors", yet each planned item reports "writers", including the one
  // that does the rename.
  for (const auto& p : plan) EXPECT_EQ(p.table, "writers");
}

TEST(ErdDesignPlan, ReviewTextJoinsStatementsWithBlankLines) {
  // Statements arrive without a terminator. Each one gets a semicolon, the last too, but no blank
  // line follows the last.
  EXPECT_EQ(review_sql_text({"s1", "s2", "s3"}), "s1;\n\ns2;\n\ns3;");
  EXPECT_EQ(review_sql_text({}), "");
}

TEST(ErdDesignEdits, RenameLeavesTheRenamedColumnOutOfTheDuplicateTest) {
  ErdDesign d = design_for(Driver::MySQL);
  TableDef t = authors(*d.dialect, "shop");
  // The new name comes first and the old one second. The two differ only in case, so a duplicate
  // test that counted the column itself would refuse this rename.
  run_rename_staged_column(t, "ID", "id");
  EXPECT_EQ(t.columns[0].name, "ID");
  // Index parts refer to columns by name, so the rename has to reach them or the primary key would
  // point at nothing.
  EXPECT_EQ(t.indexes[0].parts[0].column, "ID");
  // The last argument is the column left out of the test. Email is another column and matches
  // "email" despite the capital, so the name is taken.
  EXPECT_TRUE(column_name_taken(t, "email", "ID"));
  // The name belongs to Email, so the rename is refused and the definition stays as it was.
  run_rename_staged_column(t, "email", "ID");
  EXPECT_EQ(t.columns[0].name, "ID");
}

TEST(ErdDesignEdits, TypeChangeClearsAutoIncrementOffIntegers) {
  ErdDesign d = design_for(Driver::MySQL);
  TableDef t = d.dialect->new_table("shop", {});
  // The rest of the test depends on this: a new table's first column counts up by itself.
  ASSERT_TRUE(t.columns[0].auto_increment);
  set_staged_column_type("bigint", "id")(t, *d.dialect);
  EXPECT_TRUE(t.columns[0].auto_increment);
  // Text can't count up, so the flag must go with the type, while the change to bigint above keeps
  // it.
  set_staged_column_type("varchar(20)", "id")(t, *d.dialect);
  EXPECT_FALSE(t.columns[0].auto_increment);
}

TEST(ErdDesignEdits, PrimaryKeyMovesToOneColumnFirst) {
  ErdDesign d = design_for(Driver::MySQL);
  TableDef t = posts(*d.dialect, "shop");
  // A key over two columns replaces the fixture's, with author_id in second place.
  t.indexes[0] = ddl::new_index_def("PRIMARY", IndexKind::Primary, {"id", "author_id"});
  set_staged_primary_key("author_id")(t, *d.dialect);
  ASSERT_EQ(t.indexes[0].kind, IndexKind::Primary);
  // The chosen column becomes the whole key; id is taken out of it and not just moved behind.
  EXPECT_EQ(ddl::index_plain_columns(t.indexes[0]), std::vector<std::string>{"author_id"});
  // The fixture makes author_id nullable, but a primary key column can't hold NULL, so the edit
  // must change that too.
  EXPECT_FALSE(t.columns[1].nullable);
}

// Covers the column a relationship creates for itself. In the last case only the update action
// sets NULL, and that is enough to need a nullable column.
TEST(ErdDesignEdits, RelationshipNullabilityAndIndex) {
  ErdDesign d = design_for(Driver::MySQL);
  struct Case {
    std::string on_delete, on_update;
    bool nullable;
  } cases[] = {
      {"RESTRICT", "CASCADE", false}, {"CASCADE", "CASCADE", true}, {"restrict", "set null", true}};
  for (const Case& c : cases) {
    TableDef t = authors(*d.dialect, "shop");
    // The ninth field names a column to create, so authors grows from two columns to three. The
    // last flag asks for an index. Parent and child are the same table, which is allowed.
    RelationshipEdit e{"authors",    "boss_id", "authors",
                       "id",         "fk_x",    c.on_delete,
                       c.on_update,  "int",     std::string("boss_id"),
                       std::nullopt, false,     true};
    apply_relationship_edit(e)(t, *d.dialect);
    ASSERT_EQ(t.columns.size(), 3u);
    EXPECT_EQ(t.columns[2].nullable, c.nullable) << c.on_delete << " " << c.on_update;
    EXPECT_EQ(t.indexes.back().name, "idx_authors_boss_id");
    // The action is kept as it was written, so "restrict" stays in lower case.
    EXPECT_EQ(t.foreign_keys.back().on_delete, c.on_delete);
  }
  // A column that already leads an index gets no second one.
  TableDef p = posts(*d.dialect, "shop");
  const size_t before = p.indexes.size();
  // The last flag asks for an index again, but idx_posts_author_id already starts with author_id
  // and serves the key.
  apply_relationship_edit({"posts", "author_id", "authors", "id", "fk_y", "SET NULL", "CASCADE",
                           "int", std::nullopt, std::nullopt, false, true})(p, *d.dialect);
  EXPECT_EQ(p.indexes.size(), before);
}

TEST(ErdDesignStaging, TwoEditsOfAnUnstagedTableShareOneLoad) {
  ErdDesign d = design_for(Driver::MySQL);
  // The first edit of a table that isn't staged only records it as loading and tells the caller to
  // start the load. Edits made meanwhile wait in the queue, so the server is asked once.
  EXPECT_EQ(stage_table_edit(&d, "posts", add_column_edit("a")), StageResult::StartLoad);
  EXPECT_EQ(stage_table_edit(&d, "posts", add_column_edit("b")), StageResult::Queued);
  // Without a design the edit is turned away, and nothing is recorded for it.
  EXPECT_EQ(stage_table_edit(nullptr, "posts", add_column_edit("c")), StageResult::NoModel);
  EXPECT_EQ(d.loading.size(), 1u);
  TableLoadOutcome loaded;
  loaded.kind = TableLoadOutcome::Kind::Loaded;
  loaded.table = posts(*d.dialect, "shop");
  // No message means success. The queued edits have now run on the loaded definition in the order
  // they were made: three columns plus a and b make five.
  EXPECT_FALSE(finish_staged_table_load(d, "posts", std::move(loaded)));
  EXPECT_TRUE(d.loading.empty());
  EXPECT_TRUE(d.queued.empty());
  const StagedTable* st = find_staged_table(d, "posts");
  ASSERT_NE(st, nullptr);
  ASSERT_EQ(st->edited.columns.size(), 5u);
  EXPECT_EQ(st->edited.columns[3].name, "a");
  EXPECT_EQ(st->edited.columns[4].name, "b");
  // A staged table takes the next edit at once.
  EXPECT_EQ(stage_table_edit(&d, "posts", add_column_edit("c")), StageResult::Ran);
}

TEST(ErdDesignStaging, FailedLoadsDropTheirEdits) {
  ErdDesign d = design_for(Driver::MySQL);
  stage_table_edit(&d, "gone", add_column_edit("a"));
  TableLoadOutcome missing;
  missing.kind = TableLoadOutcome::Kind::NotFound;
  EXPECT_EQ(finish_staged_table_load(d, "gone", missing), "Table gone wasn't found");
  stage_table_edit(&d, "t", add_column_edit("a"));
  // The kind stays at its default here, which reports the error text and not a missing table.
  TableLoadOutcome error;
  error.error = "boom";
  EXPECT_EQ(finish_staged_table_load(d, "t", error), "Couldn't load t: boom");
  EXPECT_TRUE(d.staged.empty());
  EXPECT_TRUE(d.loading.empty());
  // The failed load has left the loading list, so a new edit starts another load. If the entry had
  // stayed, the edit would wait for an answer that never comes.
  EXPECT_EQ(stage_table_edit(&d, "gone", add_column_edit("a")), StageResult::StartLoad);
}

TEST(ErdDesignStaging, EditsThatCancelOutLeaveNothingStaged) {
  ErdDesign d = design_for(Driver::MySQL);
  stage_loaded(d, authors(*d.dialect, "shop"));
  rename_staged_column("mail", "Email")(d.staged["authors"].edited, *d.dialect);
  // The result tells whether a table was removed. With the column called mail, the edited side
  // still differs from the loaded one.
  EXPECT_FALSE(prune_unchanged_staged_tables(d));
  rename_staged_column("Email", "mail")(d.staged["authors"].edited, *d.dialect);
  // Renaming back makes both sides equal again, so the entry goes, although two edits were made.
  EXPECT_TRUE(prune_unchanged_staged_tables(d));
  EXPECT_TRUE(d.staged.empty());
}

TEST(ErdDesignMarks, CardRowsAndMarks) {
  ErdDesign d = design_for(Driver::MySQL);
  TableDef t = authors(*d.dialect, "shop");
  t.columns.push_back(col(*d.dialect, "a", "int", true));
  t.columns.push_back(col(*d.dialect, "b", "int", true));
  t.indexes.push_back(ddl::new_index_def("uq_ab", IndexKind::Unique, {"a", "b"}));
  t.indexes.push_back(ddl::new_index_def("uq_b", IndexKind::Unique, {"b"}));
  // The columns and indexes added above have no loaded names yet; without this second pass they
  // would not look like parts the server already has.
  t = as_loaded(t);
  StagedTable st{t, t};
  run_rename_staged_column(st.edited, "email", "Email");
  drop_column_edit("a")(st.edited, *d.dialect);
  StagedMarks marks;
  const ErdTable card = build_staged_table_card(d, st, marks);
  // Marks are 1 for new, 2 for changed and 3 for dropped. A change to a column also marks its
  // table as changed.
  EXPECT_EQ(marks.tables.at("authors"), 2);
  // The mark is filed under the new name, and a rename by case alone counts as a change.
  EXPECT_EQ(marks.columns.at({"authors", "email"}), 2);
  EXPECT_EQ(marks.columns.at({"authors", "a"}), 3);
  // An unchanged column has no entry at all, so readers must test for the key before they use
  // at().
  EXPECT_EQ(marks.columns.count({"authors", "id"}), 0u);
  ASSERT_EQ(card.columns.size(), 4u);  // id, email, b, then the dropped a
  EXPECT_EQ(card.columns.back().name, "a");
  EXPECT_TRUE(card.columns[0].primary_key);
  EXPECT_TRUE(card.columns[2].unique);       // alone in uq_b
  EXPECT_FALSE(card.columns.back().unique);  // a and b together mark neither
  EXPECT_EQ(card.columns[1].type_text, "varchar(100)");
}

TEST(ErdDesignMarks, NewTableAndRelationships) {
  ErdDesign d = design_for(Driver::MySQL);
  auto schema = std::make_shared<session::SchemaInfo>();
  schema->database = "shop";
  schema->tables = {"authors", "posts"};
  schema->columns["authors"] = {info("id", "int(11)", false, "PRI")};
  schema->columns["posts"] = {info("id", "int(11)", false, "PRI"),
                              info("author_id", "int(11)", true, "MUL")};
  schema->foreign_keys = {
      {"fk_posts_author", "posts", {"author_id"}, "", "authors", {"id"}, "RESTRICT", "RESTRICT"}};
  stage_loaded(d, posts(*d.dialect, "shop"));
  // The key is dropped only in the staged copy; the schema read from the server still lists it.
  drop_foreign_key_edit("fk_posts_author")(d.staged["posts"].edited, *d.dialect);
  // The helper returns two tables, and the second is left out so that the graph gains exactly one.
  auto [nt, _] = demo_tables(d, "shop");
  d.staged["+1"] = StagedTable{nt, std::nullopt};
  auto [graph, marks] = build_staged_graph(*schema, &d);
  EXPECT_EQ(marks.tables.at("erd_demo_authors"), 1);
  EXPECT_EQ(marks.relations.at({"posts", "fk_posts_author"}), 3);
  // The two tables from the schema come first and the new one follows, which is why it is found at
  // index 2.
  ASSERT_EQ(graph.tables.size(), 3u);
  EXPECT_EQ(graph.tables[2].name, "erd_demo_authors");
  ASSERT_EQ(graph.relations.size(), 1u);  // the dropped key is still drawn
  // Without a design the graph shows the server's schema alone and carries no marks.
  auto [plain, none] = build_staged_graph(*schema, nullptr);
  EXPECT_TRUE(none.tables.empty());
  EXPECT_EQ(plain.relations.size(), 1u);
}

TEST(ErdDesignChecks, StagedTablesAreCheckedAgainstTheOverlay) {
  ErdDesign d = design_for(Driver::MySQL);
  auto schema = std::make_shared<session::SchemaInfo>();
  schema->database = "shop";
  schema->tables = {"authors"};
  schema->columns["authors"] = {info("id", "int(11)", false, "PRI")};
  const SchemaNameIndex index = index_schema_names(schema);
  // Only staged tables are checked, so an empty design gives no findings whatever the schema
  // holds.
  EXPECT_TRUE(check_staged_design(d, index).empty());
  auto [a, p] = demo_tables(d, "shop");
  d.staged["+demo1"] = StagedTable{a, std::nullopt};
  d.staged["+demo2"] = StagedTable{p, std::nullopt};
  // A warning value of 1 is a warning and 0 an error. The second table refers to the first, which
  // exists only as a staged table, so the check must look there as well as in the schema.
  for (const auto& c : check_staged_design(d, index)) EXPECT_EQ(c.warning, 1) << c.message;
  // Without the referenced table the key is an error.
  d.staged.erase("+demo1");
  const auto checks = check_staged_design(d, index);
  ASSERT_FALSE(checks.empty());
  EXPECT_EQ(checks[0].table, "erd_demo_posts");
  EXPECT_EQ(checks[0].warning, 0);
}

TEST(ErdDesignPopover, ConstraintNamesFitTheDialectsLimit) {
  // The full name would be "fk_", 64 letters and "_id", 70 characters in all, which is over the
  // limit of MySQL (64) and of PostgreSQL (63).
  const std::string table(64, 't');
  std::unordered_set<std::string> none;
  const std::string mysql = default_constraint_name(Driver::MySQL, table, "id", none);
  EXPECT_EQ(mysql.size(), 64u);
  std::unordered_set<std::string> taken{mysql};
  const std::string second = default_constraint_name(Driver::MySQL, table, "id", taken);
  EXPECT_EQ(second.size(), 64u);
  // The suffix has to fit within the limit too, so the base is cut to 62 characters before "_2" is
  // added.
  EXPECT_EQ(second.substr(62), "_2");
  EXPECT_EQ(default_constraint_name(Driver::Postgres, table, "id", none).size(), 63u);
  // Bytes on PostgreSQL: a cut never splits a character.
  std::string accents;
  for (int i = 0; i < 10; ++i) accents += "\xC3\xA9";
  const std::string wide =
      default_constraint_name(Driver::Postgres, std::string(41, 'x') + accents, "id", none);
  // "fk_" and 41 letters take 44 bytes. Nine accented letters of two bytes bring that to 62, and a
  // tenth would end at 64, past the limit of 63, so the cut falls back to 62.
  EXPECT_EQ(wide.size(), 62u);
  EXPECT_TRUE(json::valid_utf8(wide)) << wide;
  // SQL Server allows 128 characters, so all 70 stay.
  EXPECT_EQ(default_constraint_name(Driver::SqlServer, table, "id", none).size(), 70u);
  std::unordered_set<std::string> upper{"fk_posts_author_id"};
  EXPECT_EQ(default_constraint_name(Driver::MySQL, "posts", "author_id", upper),
            "fk_posts_author_id_2");
}

TEST(ErdDesignPopover, SingularsAndTypeWarnings) {
  EXPECT_EQ(singular_table_name("categories"), "category");
  EXPECT_EQ(singular_table_name("addresses"), "address");
  EXPECT_EQ(singular_table_name("class"), "class");
  // The rule goes by the ending, not the meaning: a single final s is dropped even from a word
  // that isn't a plural, while a double s is kept.
  EXPECT_EQ(singular_table_name("news"), "new");
  // Nothing is left of a lone s, so code that builds a name from the result has to expect an empty
  // string.
  EXPECT_EQ(singular_table_name("s"), "");
  const ddl::DdlDialect& d = *ddl::ddl_dialect(Driver::MySQL);
  EXPECT_EQ(relationship_type_warning(d, "int", "int unsigned"),
            "int \u2192 int unsigned: integer key columns need the same size and sign");
  EXPECT_TRUE(relationship_type_warning(d, "int", "bigint"));
  // Text columns in a key may differ in length, so there is no warning, unlike decimals with
  // another precision below.
  EXPECT_FALSE(relationship_type_warning(d, "varchar(20)", "varchar(190)"));
  EXPECT_TRUE(relationship_type_warning(d, "decimal(10,2)", "decimal(12,2)"));
  // A type that can't be read gives a warning; it doesn't count as a match.
  EXPECT_TRUE(relationship_type_warning(d, "nonsense", "int"));
}

TEST(ErdDesignPopover, DemoLinkProposal) {
  ErdDesign d = design_for(Driver::MySQL);
  ErdGraph g;
  g.tables = {
      {"erd_demo_authors", {{"id", "int unsigned", false, true}}},
      {"erd_demo_posts",
       {{"id", "bigint", false, true}, {"author_id", "int", true, false, true, false, true}}}};
  g.index = {{"erd_demo_authors", 0}, {"erd_demo_posts", 1}};
  ErdRelation r;
  // The name the proposal would choose is already taken by this relation, which forces the "_2"
  // expected below.
  r.name = "fk_erd_demo_posts_author_id";
  g.relations = {r};
  // The text is matched without regard to case. The result holds the card's index and, if a column
  // was found, that column's index.
  const auto ref = resolve_column_ref(g, "erd_demo_posts.AUTHOR_ID");
  ASSERT_TRUE(ref);
  EXPECT_EQ(ref->second, 1u);
  const auto target = resolve_column_ref(g, "erd_demo_authors.id");
  auto open = open_relationship_popover(d, g, ref->first, *ref->second, target->first,
                                        target->second, std::nullopt);
  ASSERT_TRUE(open.popover);
  const auto& p = *open.popover;
  EXPECT_EQ(p.name, "fk_erd_demo_posts_author_id_2");
  // author_id is nullable, so setting it to NULL when the parent row goes can work.
  EXPECT_EQ(p.on_delete, "SET NULL");
  EXPECT_EQ(p.on_update, "CASCADE");
  EXPECT_FALSE(p.create_index);
  // int and int unsigned differ in sign, so the server would refuse the key as it stands.
  ASSERT_TRUE(p.warning);
  EXPECT_NE(p.warning->find("integer key columns need the same size and sign"), std::string::npos);
  EXPECT_TRUE(p.apply_fix);
  // The warning alone doesn't block the relationship.
  EXPECT_TRUE(relationship_addable(p));
  // A card without a single-column key refuses a drop onto the card.
  g.tables[0].columns[0].primary_key = false;
  // No target column means the drop landed on the card itself, so its primary key has to supply
  // the column. There is none now, so a message comes back in place of a popover.
  auto refused = open_relationship_popover(d, g, 1, 1, 0, std::nullopt, std::nullopt);
  EXPECT_FALSE(refused.popover);
  EXPECT_EQ(refused.toast,
            "erd_demo_authors needs a single-column primary key to be referenced; "
            "drop onto a column instead");
}

// The names a proposal makes come from the cards' own names, not from
// their labels with schema and quotes.
TEST(ErdDesignPopover, ProposedNamesUseTheTablesOwnName) {
  ErdDesign d = design_for(Driver::Postgres);
  ErdGraph g;
  g.dialect = Driver::Postgres;
  g.tables = {{"sales.orders", {{"id", "integer", false, true}}},
              {"\"my.t\"", {{"id", "integer", false, true}, {"note", "text", true}}}};
  g.index = {{"sales.orders", 0}, {"\"my.t\"", 1}};
  // The drag starts at the primary key of orders and ends on the other card. That card becomes the
  // child and gets a new column, named from the singular of orders plus "_id".
  auto open = open_relationship_popover(d, g, 0, 0, 1, std::nullopt, std::nullopt);
  ASSERT_TRUE(open.popover) << open.toast.value_or("");
  EXPECT_EQ(open.popover->child_table, "\"my.t\"");
  EXPECT_EQ(open.popover->child_column, "order_id");
  EXPECT_EQ(open.popover->parent_table, "sales.orders");
  // Quotes and schema are gone from the name, but the dot stays because it is part of the table's
  // own name.
  EXPECT_EQ(open.popover->name, "fk_my.t_order_id");
}

TEST(ErdDesignTexts, OutcomesAndConfirmations) {
  // The first number counts the statements that ran, so the one that failed is the next. With none
  // applied there is nothing to report as changed.
  EXPECT_EQ(apply_failure_message(0, 3, "E", false), "Statement 1 failed, nothing was changed: E");
  EXPECT_EQ(apply_failure_message(2, 5, "E", false),
            "Statements 1\u20132 of 5 were applied; statement 3 failed: E\n\nThe diagram was "
            "refreshed from the server.");
  // The session's report ends with the statements; the sentence stays off their lines.
  EXPECT_EQ(apply_failure_message(1, 2, "E\n\nFailed:\n2. ALTER TABLE `t` ADD x INT", false),
            "Statements 1\u20131 of 2 were applied; statement 2 failed: E\n\nFailed:\n2. ALTER "
            "TABLE `t` ADD x INT\n\nThe diagram was refreshed from the server.");
  // With the flag set the message says nothing was changed, although one statement had run before
  // the failure.
  EXPECT_EQ(apply_failure_message(1, 3, "E", true), "Statement 2 failed, nothing was changed: E");
  // A missing value is written without quotes, so it can't be confused with the text "none".
  EXPECT_EQ(confirmation_text(std::nullopt), "none");
  // Quotes and backslashes are escaped and the newline becomes a backslash and an n, so the result
  // stays on one line.
  EXPECT_EQ(confirmation_text(std::string("a \"b\"\\\n")), "\"a \\\"b\\\"\\\\\\n\"");
  EXPECT_EQ(drop_foreign_key_preview(Driver::MySQL, "t", "c"),
            "ALTER TABLE `t` DROP FOREIGN KEY `c`");
  EXPECT_EQ(drop_foreign_key_preview(Driver::Postgres, "t", "c"),
            "ALTER TABLE \"t\" DROP CONSTRAINT \"c\"");
  // A card's name is a label: its parts are quoted one by one, dots and all.
  struct Case {
    Driver driver;
    std::string card, fk, column;
  };
  // The same label is read by each dialect's rules: my.t is schema and table on PostgreSQL but a
  // single name on MySQL. Quotes or brackets keep an inner dot from splitting a name.
  const std::vector<Case> cases = {
      {Driver::Postgres, "\"my.t\"", "ALTER TABLE \"my.t\" DROP CONSTRAINT \"c\"",
       "ALTER TABLE \"my.t\" DROP COLUMN \"x\""},
      {Driver::Postgres, "my.t", "ALTER TABLE \"my\".\"t\" DROP CONSTRAINT \"c\"",
       "ALTER TABLE \"my\".\"t\" DROP COLUMN \"x\""},
      {Driver::SqlServer, "sales.[a.b]", "ALTER TABLE [sales].[a.b] DROP CONSTRAINT [c]",
       "ALTER TABLE [sales].[a.b] DROP COLUMN [x]"},
      {Driver::MySQL, "my.t", "ALTER TABLE `my.t` DROP FOREIGN KEY `c`",
       "ALTER TABLE `my.t` DROP COLUMN `x`"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(drop_foreign_key_preview(c.driver, c.card, "c"), c.fk) << c.card;
    EXPECT_EQ(drop_column_preview(c.driver, c.card, "x"), c.column) << c.card;
  }
}

}  // namespace
}  // namespace quarn::core::erd
