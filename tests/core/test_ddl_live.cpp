// The MySQL writer and checks against the test MariaDB: the statements run,
// leave the table as the definition says, and the checks refuse what the
// server refuses.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/ddl/dialect.h"
#include "core/ddl/mysql.h"
#include "core/ddl/table_def.h"
#include "core/driver/driver.h"
#include "core/sql/quote.h"
#include "core/url.h"
#include "support/test_support.h"

using namespace quarn::core;
using namespace quarn::core::ddl;
using Strings = std::vector<std::string>;
using quarn::core::sql::quote_mysql_ident;

namespace {

// The process id and a random number below 1,000,000 keep test runs that share a server out of
// each other's databases.
std::string unique_name(const char* stem) {
  std::random_device rd;
  return std::string("quarn_ddl_") + stem + "_" + std::to_string(getpid()) + "_" +
         std::to_string(rd() % 1000000);
}

// The quotes keep SQL NULL apart from the text NULL: a missing value gives NULL, a cell holding
// those four letters gives 'NULL'. Expected values in the tests are written in this form, quotes
// included.
std::string str(const std::optional<std::string>& v) { return v ? "'" + *v + "'" : "NULL"; }

// Gives each test a database of its own. conn_ is opened on that database, so statements with
// unqualified table names land in it, while the information_schema queries have to name db_
// themselves.
class DdlLive : public ::testing::Test {
 protected:
  void SetUp() override {
    QUARN_REQUIRE_SERVER_URL(url, "QUARN_TEST_MYSQL_URL");
    auto parsed = parse_connection_url(url);
    ASSERT_TRUE(parsed.ok());
    auto first = driver::connect(parsed->config, parsed->password);
    ASSERT_TRUE(first.ok()) << first.error().text;
    pool_ = first->pool;
    version_ = first->server_version;
    flavor_ = parse_server_flavor(version_);
    db_ = unique_name("db");
    // The database is created over a borrowed connection with no database chosen, because conn_
    // can be opened on db_ only once it exists.
    auto conn = pool_->borrow("");
    ASSERT_TRUE(conn.ok()) << conn.error().text;
    ASSERT_TRUE((*conn)->execute("CREATE DATABASE " + quote_mysql_ident(db_)).ok());
    auto opened = pool_->open(db_);
    ASSERT_TRUE(opened.ok()) << opened.error().text;
    conn_ = std::move(*opened);
  }

  void TearDown() override {
    // googletest calls TearDown even when SetUp stopped early, so conn_ and pool_ may still be
    // null here. The database is dropped while the connection is open, and the connection is given
    // up before the pool is closed.
    if (conn_) {
      EXPECT_TRUE(conn_->execute("DROP DATABASE IF EXISTS " + quote_mysql_ident(db_)).ok());
      conn_.reset();
    }
    if (pool_) pool_->close();
  }

  // The server's error text, or "" when the statement ran.
  std::string run(const std::string& sql) {
    auto done = conn_->execute(sql);
    return done ? std::string() : done.error().text;
  }
  // A failed ASSERT leaves exec, not the test that called it: the test goes on with the failure
  // recorded. The random test asks HasFailure() after its rounds for this reason.
  void exec(const std::string& sql) { ASSERT_EQ(run(sql), "") << sql; }

  // Every cell passes through str, so results carry quotes. A failing query records a failure and
  // gives an empty list, the same value as a query without rows.
  std::vector<Strings> rows(const std::string& sql) {
    auto r = conn_->query_rows(sql);
    EXPECT_TRUE(r.ok()) << sql << ": " << (r ? "" : r.error().text);
    std::vector<Strings> out;
    if (!r) return out;
    for (const auto& row : r->rows) {
      Strings line;
      for (const auto& cell : row) line.push_back(str(cell));
      out.push_back(line);
    }
    return out;
  }

  std::string lit(const std::string& s) { return sql::sql_string_literal(s); }

  // What information_schema says of a table, its name left out, as lines.
  Strings describe(const std::string& table) { return describe(db_, table); }
  // Two tables are alike when their lines are equal, whatever database they are in: neither the
  // schema nor the table's own name is in the output, and a foreign key shows the referenced table
  // without its schema. Constraint names are in it, so those must agree as well.
  Strings describe(const std::string& db, const std::string& table) {
    Strings out;
    const std::string where =
        " WHERE TABLE_SCHEMA = " + lit(db) + " AND TABLE_NAME = " + lit(table);
    // The AUTO_INCREMENT counter is part of the line, so tables with the same columns but
    // different counters do not compare equal.
    for (const auto& r : rows("SELECT ENGINE, TABLE_COLLATION, TABLE_COMMENT, CREATE_OPTIONS, "
                              "AUTO_INCREMENT FROM information_schema.TABLES" +
                              where)) {
      out.push_back("table " + join(r));
    }
    // Sorting by position makes column order part of the comparison: a column moved to the wrong
    // place shows up as a difference.
    for (const auto& r :
         rows("SELECT COLUMN_NAME, COLUMN_TYPE, IS_NULLABLE, COLUMN_DEFAULT, EXTRA, "
              "CHARACTER_SET_NAME, COLLATION_NAME, COLUMN_COMMENT, IS_GENERATED, "
              "GENERATION_EXPRESSION FROM information_schema.COLUMNS" +
              where + " ORDER BY ORDINAL_POSITION")) {
      out.push_back("column " + join(r));
    }
    // Sorting by name leaves out the order in which indexes were added, which an ALTER may change
    // without harm. The order of the parts within an index still counts.
    for (const auto& r :
         rows("SELECT INDEX_NAME, SEQ_IN_INDEX, COLUMN_NAME, SUB_PART, NON_UNIQUE, "
              "INDEX_TYPE, INDEX_COMMENT, IGNORED FROM information_schema.STATISTICS" +
              where + " ORDER BY INDEX_NAME, SEQ_IN_INDEX")) {
      out.push_back("index " + join(r));
    }
    // One row comes back per column of a foreign key. The join also matches TABLE_NAME, so that
    // key columns are taken from the table that owns the constraint.
    for (const auto& r : rows("SELECT rc.CONSTRAINT_NAME, rc.UPDATE_RULE, rc.DELETE_RULE, "
                              "rc.REFERENCED_TABLE_NAME, k.COLUMN_NAME, k.REFERENCED_COLUMN_NAME "
                              "FROM information_schema.REFERENTIAL_CONSTRAINTS rc JOIN "
                              "information_schema.KEY_COLUMN_USAGE k ON k.CONSTRAINT_SCHEMA = "
                              "rc.CONSTRAINT_SCHEMA AND k.CONSTRAINT_NAME = rc.CONSTRAINT_NAME AND "
                              "k.TABLE_NAME = rc.TABLE_NAME WHERE rc.CONSTRAINT_SCHEMA = " +
                              lit(db) + " AND rc.TABLE_NAME = " + lit(table) +
                              " ORDER BY rc.CONSTRAINT_NAME, k.ORDINAL_POSITION")) {
      out.push_back("fk " + join(r));
    }
    return out;
  }

  static std::string join(const Strings& r) {
    std::string s;
    // An empty s means that no cell has been added yet. This works because str never gives an
    // empty cell; even an empty string arrives as two quotes. For example, 'a' and NULL become
    // "'a' | NULL".
    for (const std::string& c : r) s += (s.empty() ? "" : " | ") + c;
    return s;
  }

  // The definition as a catalog read gives it: every loaded name set.
  static TableDef as_loaded(TableDef t) {
    // t is a copy, so the caller's definition is left alone, and object ids stay the same in both.
    // A later edit changes name but not loaded_name, and so a renamed object still carries the
    // name that the server knows.
    t.loaded_name = t.name;
    for (ColumnDef& c : t.columns) c.loaded_name = c.name;
    for (IndexDef& i : t.indexes) i.loaded_name = i.name;
    for (ForeignKeyDef& f : t.foreign_keys) f.loaded_name = f.name;
    return t;
  }

  driver::PoolPtr pool_;
  driver::ConnectionPtr conn_;
  std::string version_;
  ServerFlavor flavor_;
  std::string db_;
};

// The type goes through the parser, so lower-case text such as "varchar(50)" becomes a type name
// and a length that tests can edit separately. Names come out in upper case, which is why the
// generator compares with "TIMESTAMP" or "DATE". The fresh id is what rename_column and
// remove_column take.
ColumnDef col(std::string name, std::string type_text, bool nullable = true) {
  ColumnDef c;
  c.id = next_object_id();
  c.name = std::move(name);
  c.type = mysql_parse_type(type_text);
  c.nullable = nullable;
  return c;
}

TEST_F(DdlLive, FlavourOfTheServer) {
  // Later expectations rely on this server's spelling, such as int(11) for INT and IGNORED for a
  // hidden index. A different server fails here with a clear message first.
  EXPECT_EQ(flavor_.kind, FlavorKind::MariaDb) << version_;
  EXPECT_EQ(flavor_.major, 10u);
  EXPECT_EQ(flavor_.minor, 11u);
  EXPECT_TRUE(server_label(flavor_).starts_with("MariaDB 10.11.")) << server_label(flavor_);
  EXPECT_EQ(rows("SELECT VERSION()")[0][0], "'" + version_ + "'");
}

TEST_F(DdlLive, ThePartsAlterExampleRuns) {
  TableDef t;
  t.schema = db_;
  t.name = "items";
  ColumnDef id = col("id", "int", false);
  id.auto_increment = true;
  t.columns = {id, col("name", "varchar(50)"), col("price", "decimal(10,2)")};
  t.indexes = {new_index_def("", IndexKind::Primary, {"id"}),
               new_index_def("idx_name", IndexKind::Index, {"name"})};
  exec(mysql_create_table_sql(t, flavor_));
  const TableDef loaded = as_loaded(t);
  TableDef edited = loaded;
  // The rename and the new length are two edits of one column, and they must come out as one
  // CHANGE COLUMN clause. The statement has no clause for idx_name: the server carries the index
  // over to the new column name, which the STATISTICS query below confirms.
  rename_column(edited, edited.columns[1].id, "title");
  edited.columns[1].type.length = 100;
  remove_column(edited, edited.columns[2].id);
  ColumnDef stock = col("stock", "int", false);
  stock.default_ = ColumnDefault::literal("0");
  // Added at the end after price is gone, stock directly follows title, and its ADD COLUMN clause
  // needs no position.
  edited.columns.push_back(stock);
  const Strings alter = mysql_alter_sql(loaded, edited, flavor_);
  ASSERT_EQ(alter, Strings{"ALTER TABLE " + quote_mysql_ident(db_) +
                           ".`items`\n"
                           "  DROP COLUMN `price`,\n"
                           "  CHANGE COLUMN `name` `title` VARCHAR(100) NULL,\n"
                           "  ADD COLUMN `stock` INT NOT NULL DEFAULT 0"});
  exec(alter[0]);
  EXPECT_EQ(rows("SELECT INDEX_NAME, COLUMN_NAME FROM information_schema.STATISTICS WHERE "
                 "TABLE_SCHEMA = " +
                 lit(db_) +
                 " AND TABLE_NAME = 'items' AND INDEX_NAME = "
                 "'idx_name'"),
            (std::vector<Strings>{{"'idx_name'", "'title'"}}));
  // The two kinds of NULL differ here. id is NOT NULL without a default, and MariaDB reports SQL
  // NULL; title is nullable without one, and MariaDB reports the text NULL, which str puts in
  // quotes.
  EXPECT_EQ(rows("SELECT COLUMN_NAME, COLUMN_TYPE, IS_NULLABLE, COLUMN_DEFAULT FROM "
                 "information_schema.COLUMNS WHERE TABLE_SCHEMA = " +
                 lit(db_) + " AND TABLE_NAME = 'items' ORDER BY ORDINAL_POSITION"),
            (std::vector<Strings>{{"'id'", "'int(11)'", "'NO'", "NULL"},
                                  {"'title'", "'varchar(100)'", "'YES'", "'NULL'"},
                                  {"'stock'", "'int(11)'", "'NO'", "'0'"}}));
  // The checks get the loaded table too, so the edited definition is judged as a change to an
  // existing table. There is no schema model in this call, hence the nullptr.
  EXPECT_EQ(mysql_validate(edited, ValidateContext{ServerChoices{}, nullptr, &loaded}).size(), 0u);
}

TEST_F(DdlLive, TheNewTableTemplateRuns) {
  ServerChoices choices;
  for (const auto& r : rows("SELECT ENGINE, SUPPORT FROM information_schema.ENGINES")) {
    // Takes off the quotes that str put around the cells: 'InnoDB' has 8 characters, and substr(1,
    // 6) gives InnoDB.
    choices.engines.push_back(
        {r[0].substr(1, r[0].size() - 2), r[1].substr(1, r[1].size() - 2), ""});
  }
  const TableDef t = mysql_new_table(db_, choices);
  EXPECT_EQ(t.engine, "InnoDB");
  const std::string sql = mysql_create_table_sql(t, flavor_);
  EXPECT_EQ(sql, "CREATE TABLE " + quote_mysql_ident(db_) +
                     ".`new_table` (\n"
                     "  `id` BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,\n"
                     "  `name` VARCHAR(255) NULL,\n"
                     "  `created_at` TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,\n"
                     "  `updated_at` TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE "
                     "CURRENT_TIMESTAMP,\n"
                     "  PRIMARY KEY (`id`)\n"
                     ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4");
  exec(sql);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = " +
                 lit(db_) + " AND TABLE_NAME = 'new_table'")[0][0],
            "'4'");
}

TEST_F(DdlLive, MovingTheLastColumnFirstIsOneClause) {
  TableDef t;
  t.schema = db_;
  t.name = "five";
  for (int i = 1; i <= 5; ++i) t.columns.push_back(col("c" + std::to_string(i), "int"));
  exec(mysql_create_table_sql(t, flavor_));
  const TableDef loaded = as_loaded(t);
  TableDef edited = loaded;
  // Rotating by 4 turns c1 c2 c3 c4 c5 into c5 c1 c2 c3 c4. The other four keep their order among
  // themselves, so moving c5 alone is enough; a writer that compared positions one by one would
  // emit five clauses.
  std::rotate(edited.columns.begin(), edited.columns.begin() + 4, edited.columns.end());
  const Strings alter = mysql_alter_sql(loaded, edited, flavor_);
  ASSERT_EQ(alter, Strings{"ALTER TABLE " + quote_mysql_ident(db_) +
                           ".`five`\n  MODIFY COLUMN `c5` INT NULL FIRST"});
  exec(alter[0]);
  std::string order;
  for (const auto& r :
       rows("SELECT COLUMN_NAME FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = " + lit(db_) +
            " AND TABLE_NAME = 'five' ORDER BY ORDINAL_POSITION")) {
    order += r[0];
  }
  EXPECT_EQ(order, "'c5''c1''c2''c3''c4'");
}

TEST_F(DdlLive, ChecksRefuseWhatTheServerRefuses) {
  ServerChoices choices;
  choices.flavor = flavor_;
  choices.default_charset = "utf8mb4";
  TableDef wide;
  wide.schema = db_;
  wide.name = "wide";
  wide.charset = "utf8mb4";
  wide.engine = "InnoDB";
  for (const char* n : {"a", "b", "c"}) wide.columns.push_back(col(n, "varchar(10000)", false));
  // The columns name no character set, so the table's utf8mb4 counts, at 4 bytes a character. Each
  // column takes 10000 x 4 bytes plus 2 for the length, 40002 in all, and three of them make
  // 120006.
  const auto issues = mysql_validate(wide, ValidateContext{choices});
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0].message,
            "Row size too large: 120006 bytes, the limit is 65,535 (TEXT/BLOB count as ~12). "
            "Shorten VARCHAR columns or use TEXT");
  // The same definition goes to the server, which has to refuse it as well. Each limit in this
  // test is tried from both sides, so that the checks are neither laxer nor stricter than the
  // server.
  EXPECT_NE(run(mysql_create_table_sql(wide, flavor_)), "");
  for (ColumnDef& c : wide.columns) c.type.length = 5000;  // 3 x 20002 bytes fit
  EXPECT_TRUE(mysql_validate(wide, ValidateContext{choices}).empty());
  EXPECT_EQ(run(mysql_create_table_sql(wide, flavor_)), "");

  TableDef keyed;
  keyed.schema = db_;
  keyed.name = "keyed";
  keyed.engine = "InnoDB";
  keyed.charset = "utf8mb4";
  keyed.columns = {col("k", "varchar(1000)", false)};
  keyed.indexes = {new_index_def("", IndexKind::Primary, {"k"})};
  // 1000 characters at 4 bytes make 4000. The 2 length bytes of the row size are not counted for a
  // key.
  const auto key_issues = mysql_validate(keyed, ValidateContext{choices});
  ASSERT_EQ(key_issues.size(), 1u);
  EXPECT_EQ(key_issues[0].message,
            "Key is 4000 bytes; InnoDB allows at most 3072. Use prefix lengths");
  EXPECT_EQ(key_issues[0].target, IssueTarget::index(keyed.indexes[0].id));
  EXPECT_NE(run(mysql_create_table_sql(keyed, flavor_)), "");
  // 768 x 4 is exactly 3072, so this also shows that the limit itself is still allowed.
  keyed.columns[0].type.length = 768;  // 3072 bytes
  EXPECT_TRUE(mysql_validate(keyed, ValidateContext{choices}).empty());
  EXPECT_EQ(run(mysql_create_table_sql(keyed, flavor_)), "");

  // A plain key that long is taken, but cut to a prefix the definition
  // doesn't have: the check's error stands for it too.
  TableDef cut = keyed;
  cut.name = "cut";
  cut.columns[0].type.length = 1000;
  cut.indexes = {new_index_def("ix_k", IndexKind::Index, {"k"})};
  ASSERT_EQ(mysql_validate(cut, ValidateContext{choices}).size(), 1u);
  exec(mysql_create_table_sql(cut, flavor_));
  // SUB_PART is counted in characters: the server has kept 768 of the 1000, which is 3072 bytes. A
  // primary key of this length was refused above, whereas a plain index is created with the
  // shorter prefix.
  EXPECT_EQ(rows("SELECT SUB_PART FROM information_schema.STATISTICS WHERE TABLE_SCHEMA = " +
                 lit(db_) + " AND TABLE_NAME = 'cut'"),
            (std::vector<Strings>{{"'768'"}}));

  // The older row formats refuse a key part of more than 767 bytes.
  TableDef compact = keyed;
  compact.name = "compact";
  compact.row_format = "COMPACT";
  // 200 x 4 is 800 bytes, over the 767 that COMPACT allows. At 4 bytes a character 191 is the
  // longest that fits, since 192 would take 768.
  compact.columns[0].type.length = 200;
  compact.indexes = {new_index_def("ix_k", IndexKind::Index, {"k"})};
  ASSERT_EQ(mysql_validate(compact, ValidateContext{choices}).size(), 1u);
  EXPECT_NE(run(mysql_create_table_sql(compact, flavor_)), "");
  compact.columns[0].type.length = 191;  // 764 bytes
  EXPECT_TRUE(mysql_validate(compact, ValidateContext{choices}).empty());
  EXPECT_EQ(run(mysql_create_table_sql(compact, flavor_)), "");

  // A generated column is written as MariaDB's grammar takes it.
  TableDef gen;
  gen.schema = db_;
  gen.name = "gen";
  gen.columns = {col("a", "int"), col("g", "int"), col("s", "int")};
  gen.columns[1].generated = GeneratedColumn{"`a` * 2", false};
  gen.columns[2].generated = GeneratedColumn{"`a` + 1", true};
  EXPECT_TRUE(mysql_validate(gen, ValidateContext{choices}).empty());
  EXPECT_EQ(run(mysql_create_table_sql(gen, flavor_)), "");
  // MariaDB's grammar takes no NOT NULL on a generated column, so the checks have to report it
  // before a statement is written.
  gen.columns[2].nullable = false;
  EXPECT_EQ(mysql_validate(gen, ValidateContext{choices}).size(), 1u);
}

TEST_F(DdlLive, VersionGatedClausesRun) {
  // The exact statement expected below holds only on a server with all three abilities, so the
  // test stops here if one is absent.
  ASSERT_TRUE(mysql_can_rename_column(flavor_));
  ASSERT_TRUE(mysql_can_rename_index(flavor_));
  ASSERT_TRUE(mysql_can_alter_index_visibility(flavor_));
  TableDef t;
  t.schema = db_;
  t.name = "gated";
  t.columns = {col("a", "int"), col("b", "int")};
  t.indexes = {new_index_def("ix_a", IndexKind::Index, {"a"}),
               new_index_def("ix_b", IndexKind::Index, {"b"})};
  exec(mysql_create_table_sql(t, flavor_));
  const TableDef loaded = as_loaded(t);
  TableDef edited = loaded;
  // Only the name changes, so the clause is RENAME COLUMN. In ThePartsAlterExampleRuns the type
  // changed along with the name, and that took CHANGE COLUMN with the whole definition.
  rename_column(edited, edited.columns[0].id, "a2");
  edited.indexes[0].name = "ix_a2";
  edited.indexes[1].visible = false;
  const Strings alter = mysql_alter_sql(loaded, edited, flavor_);
  ASSERT_EQ(alter, Strings{"ALTER TABLE " + quote_mysql_ident(db_) +
                           ".`gated`\n  RENAME COLUMN `a` TO `a2`,\n  RENAME INDEX `ix_a` TO "
                           "`ix_a2`,\n  ALTER INDEX `ix_b` IGNORED"});
  exec(alter[0]);
  std::map<std::string, std::string> ignored;
  auto shown = conn_->query_rows("SHOW INDEX FROM `gated`");
  ASSERT_TRUE(shown.ok());
  const auto& cols = shown->columns;
  // The columns of SHOW INDEX are found by name, not by a fixed position. A name that is not there
  // gives cols.size(), so the check on ign has to come before r[ign] is read.
  const size_t key = std::find(cols.begin(), cols.end(), "Key_name") - cols.begin();
  const size_t column = std::find(cols.begin(), cols.end(), "Column_name") - cols.begin();
  const size_t ign = std::find(cols.begin(), cols.end(), "Ignored") - cols.begin();
  ASSERT_LT(ign, cols.size());
  for (const auto& r : shown->rows)
    ignored[r[key].value_or("") + "." + r[column].value_or("")] = r[ign].value_or("");
  // The keys are index.column. "ix_a2.a2" shows both renames at once: the index has its new name
  // and follows the renamed column.
  EXPECT_EQ(ignored, (std::map<std::string, std::string>{{"ix_a2.a2", "NO"}, {"ix_b.b", "YES"}}));

  // And back: NOT IGNORED.
  const Strings back = mysql_alter_sql(as_loaded(edited), as_loaded(t), flavor_);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_NE(back[0].find("ALTER INDEX `ix_b` NOT IGNORED"), std::string::npos) << back[0];
  exec(back[0]);
  // LIKE makes a second table with the same structure, and describe leaves the table name out, so
  // the two lists have to be equal.
  EXPECT_EQ(describe("gated"), [&] {
    exec("CREATE TABLE `gated_again` LIKE `gated`");
    return describe("gated_again");
  }());
}

// Editing a comment never changes an expression default on the server.
TEST_F(DdlLive, ACommentEditKeepsAnExpressionDefault) {
  TableDef t;
  t.schema = db_;
  t.name = "due";
  ColumnDef due = col("due", "datetime");
  due.default_ = ColumnDefault::expression("NOW() + INTERVAL 1 DAY");
  t.columns = {due};
  exec(mysql_create_table_sql(t, flavor_));
  // The server stores an expression in its own spelling, so the text is read back before the edit
  // and compared with what it reports afterwards, not with the text written above.
  const auto before = rows(
      "SELECT COLUMN_DEFAULT FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = " + lit(db_) +
      " AND TABLE_NAME = 'due'");
  const TableDef loaded = as_loaded(t);
  TableDef edited = loaded;
  // In MySQL's ALTER a column's comment is changed by restating the whole column, and a default
  // left out of that is lost. This is why a comment edit can touch the default at all.
  edited.columns[0].comment = "when it is due";
  const Strings alter = mysql_alter_sql(loaded, edited, flavor_);
  ASSERT_EQ(alter.size(), 1u);
  exec(alter[0]);
  EXPECT_EQ(rows("SELECT COLUMN_DEFAULT, COLUMN_COMMENT FROM information_schema.COLUMNS WHERE "
                 "TABLE_SCHEMA = " +
                 lit(db_) + " AND TABLE_NAME = 'due'"),
            (std::vector<Strings>{{before[0][0], "'when it is due'"}}));
  // Guards the comparison above: it would also pass if the default had never reached the server
  // and both reads gave the same empty answer.
  EXPECT_NE(before[0][0].find("interval"), std::string::npos) << before[0][0];
}

// ---------------------------------------------------------------------------
// Random definitions: CREATE runs, and ALTER from one to another leaves the
// table as CREATE of the target makes it.

class Generator {
 public:
  // All choices come from this one engine, so a seed repeats its definitions as long as the calls
  // stay in the same order. Adding or removing a draw anywhere changes everything that follows for
  // that seed. The standard leaves the distribution's algorithm open, so another standard library
  // may give other definitions.
  explicit Generator(uint32_t seed) : rng_(seed) {}

  // Gives 0 to n - 1. n must not be 0, because n - 1 would wrap around to the largest size_t;
  // callers make sure that there is something to choose from.
  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
  bool chance(int percent) { return static_cast<int>(pick(100)) < percent; }

  ColumnDef column(const std::string& name) {
    static const char* kTypes[] = {"int",
                                   "bigint unsigned",
                                   "smallint",
                                   "tinyint(1)",
                                   "decimal(10,2)",
                                   "decimal(6)",
                                   "double",
                                   "float",
                                   "varchar(40)",
                                   "varchar(200)",
                                   "char(8)",
                                   "text",
                                   "mediumtext",
                                   "date",
                                   "datetime",
                                   "datetime(3)",
                                   "timestamp(6)",
                                   "time(2)",
                                   "year",
                                   "enum('a','b','c')",
                                   "set('x','y')",
                                   "bit(5)",
                                   "varbinary(30)",
                                   "blob",
                                   "binary(4)",
                                   "int zerofill",
                                   "mediumint",
                                   "tinytext",
                                   "decimal(30,10) unsigned"};
    ColumnDef c = col(name, kTypes[pick(std::size(kTypes))], chance(60));
    const TypeGroup g = mysql_type_group(c.type.name);
    const bool timestamp = c.type.name == "TIMESTAMP" || c.type.name == "DATETIME";
    // Rolls 0 to 2 give no default and 3 gives NULL if the column allows it. Up to 6 a TIMESTAMP
    // or DATETIME gets the current time; other types get a literal up to 7. The rest use an
    // expression for whole numbers, decimals and dates, and a literal otherwise. So a roll of 5
    // means CURRENT_TIMESTAMP for DATETIME but a literal for INT.
    const int roll = static_cast<int>(pick(10));
    if (roll < 3) {
      c.default_ = ColumnDefault::none();
      if (c.type.name == "TIMESTAMP" && !c.nullable)
        c.default_ = ColumnDefault::current_timestamp();
    } else if (roll < 4 && c.nullable) {
      c.default_ = ColumnDefault::null();
    } else if (timestamp && roll < 7) {
      c.default_ = ColumnDefault::current_timestamp();
      c.on_update_current_timestamp = chance(50);
    } else if (roll < 8) {
      c.default_ = literal_for(c);
    } else if (g == TypeGroup::Integer || g == TypeGroup::FixedPoint) {
      c.default_ = ColumnDefault::expression("1 + 2");
    } else if (c.type.name == "DATE") {
      c.default_ = ColumnDefault::expression("curdate() + interval 1 day");
    } else {
      c.default_ = literal_for(c);
    }
    // Whichever branch ran, a NOT NULL TIMESTAMP leaves here with a default, so the server has no
    // reason to supply one of its own that the definition does not show.
    if (c.type.name == "TIMESTAMP" && !c.nullable && c.default_.kind == ColumnDefault::Kind::None) {
      c.default_ = ColumnDefault::current_timestamp();
    }
    // The second text has both kinds of quotes and a backslash, the characters that go wrong first
    // when a string is escaped badly.
    if (chance(30)) c.comment = chance(50) ? "note" : "it's \"quoted\" \\ here";
    // Only character types take a character set. With latin1 the collation is sometimes left
    // empty, so the server's default for that set is covered too.
    if ((g == TypeGroup::String || g == TypeGroup::Text || g == TypeGroup::EnumSet) && chance(30)) {
      if (chance(50)) {
        c.charset = "latin1";
        c.collation = chance(50) ? "latin1_bin" : "";
      } else {
        c.charset = "utf8mb4";
        c.collation = "utf8mb4_unicode_ci";
      }
    }
    // MariaDB refuses an invisible column that is NOT NULL and has no default, since an INSERT
    // that does not name it could not fill it.
    if (chance(5)) c.invisible = c.nullable || c.default_.kind != ColumnDefault::Kind::None;
    return c;
  }

  // The text has to be valid for each type that the generator can draw: b'101' fits bit(5), "b"
  // and "x,y" are members of the enum and the set, and "it's" fits char(8). A new entry in kTypes
  // needs a value here that fits it.
  ColumnDefault literal_for(const ColumnDef& c) {
    const std::string& n = c.type.name;
    const TypeGroup g = mysql_type_group(n);
    switch (g) {
      case TypeGroup::Integer:
        // A length of 1 marks tinyint(1), which gets 1; the other integer types get 7.
        return ColumnDefault::literal(c.type.length == 1u ? "1" : "7");
      case TypeGroup::FixedPoint:
        return ColumnDefault::literal("1.50");
      case TypeGroup::FloatingPoint:
        return ColumnDefault::literal("-2.5");
      case TypeGroup::Bit:
        return ColumnDefault::literal("b'101'");
      case TypeGroup::String:
        return ColumnDefault::literal(chance(50) ? "it's" : "");
      case TypeGroup::Text:
        return ColumnDefault::literal("long 'text'");
      case TypeGroup::Binary:
        return ColumnDefault::literal("ab");
      case TypeGroup::Blob:
        return ColumnDefault::literal("bytes");
      case TypeGroup::EnumSet:
        return ColumnDefault::literal(n == "ENUM" ? "b" : "x,y");
      case TypeGroup::DateTime:
        if (n == "DATE") return ColumnDefault::literal("2020-02-29");
        if (n == "TIME") return ColumnDefault::literal("12:34:56.78");
        if (n == "YEAR") return ColumnDefault::literal("2024");
        return ColumnDefault::literal("2001-02-03 04:05:06");
      default:
        return ColumnDefault::none();
    }
  }

  // An index over one or two of the columns that can take one.
  std::optional<IndexDef> index(const TableDef& t, const std::string& name) {
    std::vector<const ColumnDef*> usable;
    for (const ColumnDef& c : t.columns) {
      // id already has the primary key, and generated columns are left out. The pointers stay
      // valid because t is not changed while the index is built.
      if (c.name != "id" && !c.generated) usable.push_back(&c);
    }
    if (usable.empty()) return std::nullopt;
    if (chance(10)) {
      // A FULLTEXT key over one text column.
      for (const ColumnDef* c : usable) {
        // When none of the columns holds text, the loop ends without a result and an ordinary
        // index is built instead.
        const TypeGroup g = mysql_type_group(c->type.name);
        if (g == TypeGroup::String || g == TypeGroup::Text) {
          return new_index_def(name, IndexKind::Fulltext, {c->name});
        }
      }
    }
    IndexDef ix = new_index_def(name, chance(30) ? IndexKind::Unique : IndexKind::Index, {});
    // One part is asked for when there is one usable column, otherwise one or two. A column drawn
    // twice is skipped, as an index can't name it twice, so a request for two may end with one
    // part. It never ends with none, because the first draw is always added.
    const size_t parts = 1 + pick(std::min<size_t>(2, usable.size()));
    for (size_t i = 0; i < parts; ++i) {
      const ColumnDef* c = usable[pick(usable.size())];
      if (std::any_of(ix.parts.begin(), ix.parts.end(),
                      [&](const IndexPart& p) { return p.column == c->name; })) {
        continue;
      }
      IndexPart p{c->name, "", std::nullopt, chance(20)};
      const TypeGroup g = mysql_type_group(c->type.name);
      // TEXT and BLOB columns can't be indexed without a prefix length. For CHAR and VARCHAR it is
      // optional, so both forms occur.
      if (g == TypeGroup::Text || g == TypeGroup::Blob || (g == TypeGroup::String && chance(30))) {
        p.length = 5;
      }
      ix.parts.push_back(p);
    }
    if (chance(20)) ix.comment = "ix 'c'";
    if (chance(15)) ix.visible = false;
    if (chance(10)) ix.using_ = "BTREE";
    return ix;
  }

  TableDef table(const std::string& schema, const std::string& name) {
    TableDef t;
    t.schema = schema;
    t.name = name;
    t.engine = "InnoDB";
    // id starts out as the first column and its primary key as the first index. The edits below
    // keep the index at position 0, but the column may be moved.
    ColumnDef id = col("id", chance(50) ? "int" : "bigint unsigned", false);
    id.auto_increment = true;
    t.columns.push_back(id);
    const size_t n = 1 + pick(7);
    // One counter numbers columns, indexes and foreign keys alike and never starts again, so
    // generated names do not collide within a table or between rounds.
    for (size_t i = 0; i < n; ++i) t.columns.push_back(column("c" + std::to_string(next_++)));
    if (chance(40)) {
      ColumnDef pid = col("pid", "int");
      t.columns.push_back(pid);
      // pid is an INT like parent.id, since the types of a foreign key have to agree. It is
      // nullable, which SET NULL among the actions requires.
      ForeignKeyDef fk =
          new_foreign_key("fk_" + std::to_string(next_++), {"pid"}, "parent", {"id"});
      static const char* kActions[] = {"RESTRICT", "CASCADE", "SET NULL", "NO ACTION", ""};
      fk.on_delete = kActions[pick(std::size(kActions))];
      fk.on_update = kActions[pick(std::size(kActions))];
      t.foreign_keys.push_back(fk);
    }
    if (chance(25)) {
      // The generated column reads b by name. The other generated names all end in a number, so
      // none can clash with it.
      t.columns.push_back(col("b", "int"));
      ColumnDef g = col("g" + std::to_string(next_++), "int");
      g.generated = GeneratedColumn{"`b` * 2", chance(50)};
      t.columns.push_back(g);
    }
    t.indexes.push_back(new_index_def("", IndexKind::Primary, {"id"}));
    // The foreign key's own index, so that the server makes none of its own.
    if (!t.foreign_keys.empty())
      t.indexes.push_back(new_index_def("ix_pid", IndexKind::Index, {"pid"}));
    const size_t k = pick(3);
    for (size_t i = 0; i < k; ++i) {
      if (auto ix = index(t, "ix_" + std::to_string(next_++))) t.indexes.push_back(*ix);
    }
    options(t);
    return t;
  }

  // Each option is drawn separately and left as it was when its chance fails. On a new table that
  // means unset; in an edit it means that the loaded value stays.
  void options(TableDef& t) {
    if (chance(30)) t.comment = chance(50) ? "" : "table's comment";
    static const char* kFormats[] = {"", "DYNAMIC", "COMPACT", "REDUNDANT"};
    if (chance(30)) t.row_format = kFormats[pick(std::size(kFormats))];
    if (chance(20)) {
      t.charset = chance(50) ? "latin1" : "utf8mb4";
      t.collation = t.charset == "latin1" ? "latin1_swedish_ci" : "utf8mb4_general_ci";
    }
    if (chance(15)) t.auto_increment = 1 + pick(1000);
  }

  // The target: the loaded table edited at random.
  TableDef edit(const TableDef& loaded) {
    // The copy keeps ids and loaded names, so the result counts as a changed version of the loaded
    // table. One to four edits are tried; one whose condition does not hold uses up its round
    // without effect.
    TableDef t = loaded;
    t.name = loaded.name;
    for (size_t round = 0, n = 1 + pick(4); round < n; ++round) {
      const size_t what = pick(9);
      // At least two columns remain, and the other branches rely on this: with one column left,
      // pick(t.columns.size() - 1) would be called with 0.
      if (what == 0 && t.columns.size() > 2) {
        // Position 0 is passed over, but a swap or an insertion in an earlier round may have moved
        // id away from it. This is why fixed is asked as well.
        const size_t i = 1 + pick(t.columns.size() - 1);
        if (fixed(t.columns[i])) continue;
        remove_column(t, t.columns[i].id);
      } else if (what == 1) {
        const size_t i = 1 + pick(t.columns.size() - 1);
        if (!fixed(t.columns[i]) && !t.columns[i].generated) {
          rename_column(t, t.columns[i].id, "r" + std::to_string(next_++));
        }
      } else if (what == 2) {
        const size_t i = 1 + pick(t.columns.size() - 1);
        if (!fixed(t.columns[i]) && !t.columns[i].generated) {
          ColumnDef fresh = column(t.columns[i].name);
          // column() gives the new definition a fresh id and no loaded name. Putting the old ones
          // back makes this a change to the existing column, not the removal of one column and the
          // addition of another.
          fresh.id = t.columns[i].id;
          fresh.loaded_name = t.columns[i].loaded_name;
          t.columns[i] = fresh;
        }
      } else if (what == 3) {
        ColumnDef fresh = column("n" + std::to_string(next_++));
        // Every position from 0 to the end is possible, so a new column can also land in front of
        // id.
        t.columns.insert(t.columns.begin() + static_cast<ptrdiff_t>(pick(t.columns.size() + 1)),
                         fresh);
      } else if (what == 4 && t.columns.size() > 1) {
        const size_t a = pick(t.columns.size());
        const size_t b = pick(t.columns.size());
        // a and b may be equal, in which case the order stays as it is.
        std::swap(t.columns[a], t.columns[b]);
      } else if (what == 5 && t.indexes.size() > 1) {
        // Starts after the primary key, which is always at position 0.
        t.indexes.erase(t.indexes.begin() + 1 + static_cast<ptrdiff_t>(pick(t.indexes.size() - 1)));
      } else if (what == 6) {
        if (auto ix = index(t, "ix_" + std::to_string(next_++))) t.indexes.push_back(*ix);
        if (t.indexes.size() > 1 && chance(50)) {
          // This may pick an index added just now or one that was loaded, but never the primary
          // key at position 0.
          IndexDef& some = t.indexes[1 + pick(t.indexes.size() - 1)];
          if (chance(50))
            some.name = "renamed_" + std::to_string(next_++);
          else
            some.visible = !some.visible;
        }
      } else if (what == 7) {
        options(t);
        // Compared with the loaded table, not with the previous round, because the ALTER is
        // written against the loaded table.
        if (t.charset != loaded.charset || t.collation != loaded.collation) {
          t.convert_charset = chance(60);
          // The server widens a TEXT column that CONVERT TO converts (TEXT to
          // MEDIUMTEXT and on): the definition can't say that, so the round
          // trip converts no text columns.
          for (const ColumnDef& c : t.columns) {
            if (mysql_type_group(c.type.name) == TypeGroup::Text && c.charset.empty()) {
              t.convert_charset = false;
            }
          }
          // Without the conversion the existing columns keep the loaded
          // table's character set: say so in the target.
          if (!t.convert_charset) {
            for (ColumnDef& c : t.columns) {
              const TypeGroup g = mysql_type_group(c.type.name);
              // A column without a loaded name is new and takes the table's new character set, so
              // it is left alone. An existing one is given the old set by name; if the loaded
              // table names none, that is utf8mb4, the default the test also gives the checks.
              if (c.loaded_name && c.charset.empty() && c.collation.empty() &&
                  (g == TypeGroup::String || g == TypeGroup::Text || g == TypeGroup::EnumSet)) {
                c.charset = loaded.charset.empty() ? "utf8mb4" : loaded.charset;
                c.collation = loaded.collation.empty() ? "utf8mb4_general_ci" : loaded.collation;
              }
            }
          }
        }
      } else if (what == 8 && !t.foreign_keys.empty()) {
        if (chance(50)) {
          t.foreign_keys.clear();
        } else {
          t.foreign_keys[0].on_delete = "CASCADE";
          t.foreign_keys[0].name = "fk_" + std::to_string(next_++);
        }
      }
    }
    if (chance(10)) t.name = loaded.name + "_renamed";
    // Whole-table option edits the statements can't express stay as loaded.
    if (loaded.auto_increment && !t.auto_increment) t.auto_increment = loaded.auto_increment;
    if (t.charset.empty() && !loaded.charset.empty()) {
      t.charset = loaded.charset;
      t.collation = loaded.collation;
    }
    return t;
  }

 private:
  // The key column and the referencing column keep their definitions.
  static bool fixed(const ColumnDef& c) {
    // b is here because a generated column's expression names it, and id and pid because of the
    // foreign key. Comparing by name is enough, since a column that is fixed is never renamed.
    return c.name == "id" || c.name == "pid" || c.name == "b";
  }

  std::mt19937 rng_;
  uint32_t next_ = 0;
};

// Warnings do not count: a definition that only draws warnings is still sent to the server and has
// to run.
bool has_errors(const std::vector<DdlIssue>& issues) {
  return std::any_of(issues.begin(), issues.end(), [](const DdlIssue& i) { return !i.warning; });
}

TEST_F(DdlLive, RandomDefinitionsRoundTrip) {
  // A fixed seed; QUARN_DDL_SEED picks another one for a search by hand.
  uint32_t seed = 20261226;
  if (const char* s = std::getenv("QUARN_DDL_SEED"))
    seed = static_cast<uint32_t>(std::strtoul(s, nullptr, 10));
  // Printed on every run, so that a failure can be repeated by setting QUARN_DDL_SEED to this
  // number.
  std::printf("[ seed    ] %u\n", seed);
  Generator gen(seed);
  // The target is made in a second database: foreign-key names are unique
  // within a database.
  const std::string db2 = db_ + "_2";
  exec("CREATE DATABASE " + quote_mysql_ident(db2));
  exec("CREATE TABLE `parent` (`id` INT NOT NULL PRIMARY KEY) ENGINE=InnoDB");
  // Each database gets its own parent, because the foreign key names the table without a database
  // and so refers to the one beside the child.
  exec("CREATE TABLE " + quote_mysql_ident(db2) +
       ".`parent` (`id` INT NOT NULL PRIMARY KEY) ENGINE=InnoDB");
  ServerChoices choices;
  choices.flavor = flavor_;
  choices.default_charset = "utf8mb4";
  SchemaModel model;
  model.database = db_;
  // Describes the parent to the checks, with its type spelled as the server reports it. Without
  // the model they would have no columns to look up for the foreign key.
  model.columns["parent"] = {{"id", "int(11)", "PRI", false}};

  const int kRounds = 200;
  int created = 0;
  int altered = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TableDef source = gen.table(db_, "src");
    // A definition with errors is skipped and not counted. The totals at the end make sure that
    // this does not happen so often that the test proves little.
    if (has_errors(mysql_validate(source, ValidateContext{choices, &model}))) continue;
    const std::string create_source = mysql_create_table_sql(source, flavor_);
    ASSERT_EQ(run(create_source), "") << create_source;
    ++created;
    const TableDef loaded = as_loaded(source);
    TableDef target;
    bool valid = false;
    for (int attempt = 0; attempt < 20 && !valid; ++attempt) {
      // Every attempt starts again from the loaded table, so the faults of a rejected target do
      // not carry over. After 20 failures the round ends with only the CREATE tested.
      target = gen.edit(loaded);
      valid = !has_errors(mysql_validate(target, ValidateContext{choices, &model, &loaded}));
    }
    if (valid) {
      TableDef fresh = target;
      fresh.schema = db2;
      fresh.name = "dst";
      const std::string create_target = mysql_create_table_sql(fresh, flavor_);
      ASSERT_EQ(run(create_target), "") << create_target;
      ++created;
      const Strings alter = mysql_alter_sql(loaded, target, flavor_);
      std::string all;
      for (const std::string& s : alter) all += s + ";\n";
      // An edit may take several statements, run in the order given. The message shows them all,
      // because a late one can fail through what an earlier one did.
      for (const std::string& s : alter) ASSERT_EQ(run(s), "") << create_source << "\n" << all;
      ++altered;
      Strings want = describe(db2, "dst");
      // The target may have been renamed, so the altered table is looked up under the target's
      // name and not as src.
      Strings got = describe(target.name);
      // The auto-increment counter follows the option only where one is set.
      EXPECT_EQ(got, want) << rows("SHOW CREATE TABLE " + quote_mysql_ident(target.name))[0][1]
                           << "\n"
                           << create_source << "\n--\n"
                           << all << "--\n"
                           << create_target;
      // The table has the target's columns in the target's order.
      Strings names;
      // The comparison above sets two server tables against each other and would miss a mistake
      // that CREATE and ALTER share. This one goes back to the definition itself.
      for (const auto& r : rows("SELECT COLUMN_NAME FROM information_schema.COLUMNS WHERE "
                                "TABLE_SCHEMA = " +
                                lit(db_) + " AND TABLE_NAME = " + lit(target.name) +
                                " ORDER BY ORDINAL_POSITION")) {
        names.push_back(r[0].substr(1, r[0].size() - 2));
      }
      Strings target_names;
      for (const ColumnDef& c : target.columns) target_names.push_back(c.name);
      EXPECT_EQ(names, target_names);
      exec("DROP TABLE " + quote_mysql_ident(db2) + ".`dst`");
    }
    // The table has one of these two names, depending on whether the edit renamed it; IF EXISTS
    // lets the other be absent. parent stays for the next round.
    exec("DROP TABLE IF EXISTS `src`, `src_renamed`");
    if (HasFailure()) break;
  }
  exec("DROP DATABASE " + quote_mysql_ident(db2));
  std::printf("[ counts  ] %d definitions created, %d altered\n", created, altered);
  // A round creates at most two tables and alters one, so 200 rounds could reach 400 and 200.
  // Three quarters of each must be reached.
  EXPECT_GE(created, 300);
  EXPECT_GE(altered, 150);
}

}  // namespace

namespace {

// Renaming a table while another change copies it keeps its foreign keys.
TEST_F(DdlLive, ARenameWithAConversionKeepsTheForeignKeys) {
  exec("CREATE TABLE `p` (`id` INT NOT NULL PRIMARY KEY) ENGINE=InnoDB");
  TableDef t;
  t.schema = db_;
  t.name = "child";
  t.engine = "InnoDB";
  t.columns = {col("id", "int", false), col("note", "text"), col("pid", "int")};
  t.indexes = {new_index_def("", IndexKind::Primary, {"id"}),
               new_index_def("ix_pid", IndexKind::Index, {"pid"})};
  t.foreign_keys = {new_foreign_key("fk_child_p", {"pid"}, "p", {"id"})};
  exec(mysql_create_table_sql(t, flavor_));
  const TableDef loaded = as_loaded(t);
  TableDef edited = loaded;
  edited.name = "kid";
  edited.charset = "latin1";
  // Converting the character set makes the server rebuild the table, and this is combined with the
  // new name. The writer may use more than one statement for it, so all of them are run in order.
  edited.convert_charset = true;
  for (const std::string& s : mysql_alter_sql(loaded, edited, flavor_)) exec(s);
  // Exactly one row is expected: the constraint has kept its name and now belongs to kid, with
  // nothing left under child.
  EXPECT_EQ(
      rows("SELECT CONSTRAINT_NAME, TABLE_NAME FROM information_schema.REFERENTIAL_CONSTRAINTS "
           "WHERE CONSTRAINT_SCHEMA = " +
           lit(db_)),
      (std::vector<Strings>{{"'fk_child_p'", "'kid'"}}));
}

}  // namespace
