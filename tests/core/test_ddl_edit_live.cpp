// The designer's edits turned into statements, applied to the test MariaDB
// and PostgreSQL servers and read back from their catalogs: the statements
// are exactly what the preview shows, the server ends as edited with its
// rows kept, and a run that stops part way leaves a change set of only what
// is left.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "core/ddl/dialect.h"
#include "core/ddl/edit.h"
#include "core/history.h"
#include "core/session/ddl_read.h"
#include "core/session/session.h"
#include "core/sql/quote.h"
#include "core/url.h"
#include "session_test_support.h"
#include "support/test_support.h"

using namespace quarn::core;
using namespace quarn::core::session;
using Strings = std::vector<std::string>;
using FK = ddl::FieldKey::Kind;

namespace {

using quarn::test::unique_name;

// Takes a table through a whole edit on a live server: load it, edit a copy of its definition,
// diff the copy against what was loaded, run the statements on the loaded session, then load again
// and compare. The two fixtures below add a scratch database or schema and register its removal in
// `drops`. `connect` has to succeed before anything else, since `core` carries the pool that the
// plain SQL helpers and the table loads work through. After a good run the reloaded table must
// give an empty change set when compared with itself.
class EditLive : public quarn::test::SessionTest {
 protected:
  // A failed ASSERT in here returns from this helper only, not from the SetUp that called it.
  // `core` then stays null, and callers have to test it before going on.
  void connect(const char* env) {
    const char* url = std::getenv(env);
    // An unset variable gives a null pointer and an empty one gives "", and both fail the test
    // rather than skip it. The null check has to come first because `*url` reads through the
    // pointer.
    ASSERT_TRUE(url && *url) << env << " is not set";
    auto parsed = parse_connection_url(url);
    ASSERT_TRUE(parsed) << parsed.error();
    config = parsed->config;
    auto made =
        connect_and_read_server_info(config, parsed->password, std::make_shared<HistoryStore>());
    ASSERT_TRUE(made) << made.error().text;
    core = *made;
    flavor = ddl::parse_server_flavor(core->server_version);
  }
  void TearDown() override {
    // The drops go first because `exec` borrows from the core's pool, which must still be open.
    // With no core nothing was created, so there is nothing to drop.
    if (core) {
      for (const auto& d : drops) exec(drop_db, d);
    }
    // Sessions end and the caller is released before the core they were opened on is closed.
    end_sessions();
    caller.reset();
    if (core) close_session(*core);
  }
  // Runs one statement on a pooled connection. Two calls may get different connections, so setup
  // SQL can't rely on session state such as temporary tables or an open transaction. A failure is
  // recorded and ends this helper, but the calling test runs on.
  void exec(const std::string& db, const std::string& sql) {
    auto conn = core->pool().borrow(db);
    ASSERT_TRUE(conn) << conn.error().text;
    auto done = (*conn)->execute(sql);
    ASSERT_TRUE(done) << sql << ": " << done.error().text;
  }
  // Gives one cell of the first row as text. No rows and a failed query both come back as an empty
  // string, so the expected values in the tests are non-empty.
  std::string cell(const std::string& db, const std::string& sql, size_t column = 0) {
    auto rows = session_conn_for_database(*core, db, sql);
    EXPECT_TRUE(rows) << sql << ": " << (rows ? "" : rows.error().text);
    if (!rows || rows->rows.empty()) return {};
    return text_rows_cell_string(*rows, 0, column);
  }
  // The designer's load: a session of its own and the table, if any.
  LoadedTable load(const std::string& db, const std::string& table) {
    // The calling session is opened once, by the first load, in that load's database. Later loads
    // pass the same one along with their own database name.
    if (!caller) {
      auto s = open(core, db);
      EXPECT_TRUE(s) << s.error().text;
      caller = *s;
    }
    auto loaded = load_table_definition(caller, db, table);
    EXPECT_TRUE(loaded) << loaded.error();
    // The session is copied into the list before the result is moved out below, so TearDown can
    // end it later. Every load adds one: four labels in the dotted-name check make 4 + 4 * 6 = 28
    // loads.
    if (loaded) sessions.push_back(loaded->session);
    // A table that doesn't exist is not a failed load: the result has a session and the server's
    // choices, but no table. Callers that need the table assert `structure.table` before they
    // dereference it.
    return loaded ? std::move(*loaded) : LoadedTable{};
  }
  const ddl::DdlDialect& dialect() const { return *ddl::ddl_dialect(config.driver); }
  ddl::ChangeSet changes(const LoadedTable& l, const ddl::TableDef& edited) {
    // A null loaded table makes the change set a CREATE; otherwise it holds the ALTERs that lead
    // from the loaded table to the edited one.
    return ddl::compute_change_set(dialect(), l.structure.table ? &*l.structure.table : nullptr,
                                   edited, l.structure.choices, nullptr);
  }
  // Finds a column by its present name, so a renamed column is no longer found under the old one.
  // Ids outlive a rename, which is why tests that edit a column twice take the id first. An
  // unknown name fails the test and gives 0.
  static uint32_t id_of(const ddl::TableDef& t, const std::string& name) {
    for (const auto& c : t.columns) {
      if (c.name == name) return c.id;
    }
    ADD_FAILURE() << "no column " << name;
    return 0;
  }

  // Tables whose names hold dots, quotes, spaces and capitals, beside the
  // tables a cut at a dot would find: each label is loaded, altered (a
  // rename, a new column with its index, a comment) and read back as
  // itself; the others keep their columns. `quoted` is each label's table
  // as the statements must name it.
  void edits_each_dotted_table_as_itself(const std::string& db, const Strings& labels,
                                         const Strings& quoted) {
    std::map<std::string, std::string> columns_before;
    // The baseline is read before any edit. It starts as "id,v" for each label and is replaced as
    // that label is altered, so later rounds compare with the latest state.
    for (const std::string& label : labels) columns_before[label] = column_list(db, label);
    for (size_t i = 0; i < labels.size(); ++i) {
      const std::string& label = labels[i];
      SCOPED_TRACE(label);
      LoadedTable l = load(db, label);
      ASSERT_TRUE(l.structure.table);
      ddl::TableDef e = *l.structure.table;
      EXPECT_EQ(column_list(e), columns_before[label]);
      // The checks see the name as itself: nothing to report, nothing to run.
      const ddl::ChangeSet none = changes(l, e);
      // The message is streamed only when the check fails, so `issues[0]` is read only when there
      // is an issue.
      EXPECT_TRUE(none.issues.empty()) << none.issues[0].message;
      EXPECT_TRUE(none.statements.empty()) << ddl::preview_sql_text(none.statements);
      ddl::apply_field_text(e, ddl::FieldKey::of(FK::ColumnName, id_of(e, "v")), "v_renamed");
      uint32_t next = 1;
      const uint32_t added = ddl::add_new_column(dialect(), e, next, std::nullopt);
      // Type names are the dialect's own and an unknown one is refused, hence a spelling for each
      // server.
      ASSERT_TRUE(ddl::set_column_type(dialect(), e, added,
                                       config.driver == Driver::Postgres ? "INTEGER" : "INT"));
      // The index takes its name from the table's own name and the column, as in
      // `ix_my.t_column_1`. The callers look for that name in the server's catalog afterwards.
      ddl::add_new_index(dialect(), e, ddl::IndexKind::Index, added);
      ddl::apply_field_text(e, ddl::FieldKey::table(FK::TableComment), "changed");
      const ddl::ChangeSet set = changes(l, e);
      ASSERT_EQ(ddl::error_count(set.issues), 0u) << set.issues[0].message;
      ASSERT_FALSE(set.statements.empty());
      for (const std::string& s : set.statements) {
        // PostgreSQL sets comments and creates plain indexes with statements of their own, so only
        // those that start with these 12 characters have the table name at offset 12.
        if (s.rfind("ALTER TABLE ", 0) == 0) {
          EXPECT_EQ(s.substr(12, quoted[i].size()), quoted[i]) << s;
          // The name must end here. With `my` expected, a statement on a table called my`x would
          // begin with the same text, as its quoted form is `my``x`, but the next character is a
          // backtick and not a space. The size test keeps the index in range, and the cast is
          // there because isspace is undefined for negative values.
          EXPECT_TRUE(s.size() > 12 + quoted[i].size() &&
                      std::isspace(static_cast<unsigned char>(s[12 + quoted[i].size()])))
              << s;
        }
      }
      const DdlRunResult ran = run_ddl_statements(l.session, set.statements);
      ASSERT_FALSE(ran.error) << *ran.error << "\n" << ddl::preview_sql_text(set.statements);
      LoadedTable again = load(db, label);
      ASSERT_TRUE(again.structure.table);
      // This compares the reloaded table with itself, so it shows that reading a table back
      // invents no changes. That the edit arrived is shown by the comment and column checks that
      // follow.
      EXPECT_TRUE(changes(again, *again.structure.table).statements.empty());
      EXPECT_EQ(again.structure.table->comment, "changed");
      // The added column kept its generated name, so it is looked up by id. It went in without an
      // open column to follow and therefore stands last.
      const std::string want = "id,v_renamed," + ddl::find_column(e, added)->name;
      EXPECT_EQ(column_list(*again.structure.table), want);
      columns_before[label] = want;
      for (const std::string& other : labels) {
        // The list includes the label just altered, so that one is loaded once more too and
        // compared with its new columns.
        EXPECT_EQ(column_list(db, other), columns_before[other]) << "after " << label;
      }
    }
  }
  static std::string column_list(const ddl::TableDef& t) {
    std::string out;
    for (const auto& c : t.columns) out += (out.empty() ? "" : ",") + c.name;
    return out;
  }
  // An absent table gives "missing" rather than an empty string, so it can't pass for a table
  // without columns.
  std::string column_list(const std::string& db, const std::string& label) {
    LoadedTable l = load(db, label);
    return l.structure.table ? column_list(*l.structure.table) : std::string("missing");
  }

  ConnectionConfig config;
  // Null until `connect` succeeds; SetUp and TearDown both decide by it.
  SessionCorePtr core;
  SessionPtr caller;
  ddl::ServerFlavor flavor;
  // The database the drops run in. It stays empty for MariaDB, where the scratch database itself
  // is dropped, and is the configured one for PostgreSQL.
  std::string drop_db;
  // Run by TearDown in the order they were added.
  Strings drops;
};

class MariaEdit : public EditLive {
 protected:
  void SetUp() override {
    connect("QUARN_TEST_MYSQL_URL");
    if (!core) return;
    db = unique_name("qa");
    // The connection names no database because this one doesn't exist yet.
    exec("", "CREATE DATABASE " + sql::quote_mysql_ident(db));
    // Registered even when the CREATE failed, as `exec` returns here either way; IF EXISTS makes
    // the drop harmless then.
    drops.push_back("DROP DATABASE IF EXISTS " + sql::quote_mysql_ident(db));
  }
  std::string db;
};

// MariaDB names with dots, backticks, spaces and capitals.
TEST_F(MariaEdit, DottedNamesAreDesignedAsThemselves) {
  for (const char* t : {"`my.t`", "`my`", "`t`", "`A``b.C d`"}) {
    exec(db, std::string("CREATE TABLE ") + t + " (id int PRIMARY KEY, v text)");
    exec(db, std::string("INSERT INTO ") + t + " VALUES (1, 'x')");
  }
  const std::string q = sql::quote_mysql_ident(db) + ".";
  // A MySQL label is the bare table name, dots and all. The last one holds a single backtick,
  // which SQL has to double.
  edits_each_dotted_table_as_itself(db, {"my.t", "my", "t", "A`b.C d"},
                                    {q + "`my.t`", q + "`my`", q + "`t`", q + "`A``b.C d`"});
  // An underscore in LIKE matches any character, so both are escaped. The statistics view has a
  // row for each column of an index, and this index has one column, hence 1.
  EXPECT_EQ(cell(db, "SELECT count(*) FROM information_schema.statistics WHERE table_schema = '" +
                         db + "' AND table_name = 'my.t' AND index_name LIKE 'ix\\_my.t\\_%'"),
            "1");
}

// Delete, restore and delete again; rename with a new length; add a column
// after another with its index and foreign key: exactly these statements,
// and the server agrees once they ran.
TEST_F(MariaEdit, TheItemsEditRunsAsPreviewedAndReadsBackUnchanged) {
  exec(db, "CREATE TABLE makers (id INT PRIMARY KEY)");
  exec(db,
       "CREATE TABLE items (id INT AUTO_INCREMENT PRIMARY KEY, name VARCHAR(50), price "
       "DECIMAL(10,2), legacy TEXT)");
  exec(db, "INSERT INTO makers VALUES (1)");
  exec(db, "INSERT INTO items (name, price, legacy) VALUES ('a', 1.50, 'old')");
  LoadedTable l = load(db, "items");
  ASSERT_TRUE(l.structure.table);
  ddl::TableDef e = *l.structure.table;
  // `e` is a copy and this is a reference, so edits to `e` leave the loaded side of the comparison
  // as the server gave it.
  const ddl::TableDef& loaded = *l.structure.table;
  ddl::remove_column(e, id_of(e, "legacy"));
  ASSERT_EQ(ddl::dropped_columns(&loaded, e).size(), 1u);
  EXPECT_EQ(dialect().type_sql(ddl::dropped_columns(&loaded, e)[0]->type), "TEXT");
  ASSERT_TRUE(ddl::restore_dropped_column(&loaded, e, "legacy"));
  // The restored column is back in its old place with its old definition, so the round trip leaves
  // nothing to run.
  EXPECT_TRUE(changes(l, e).statements.empty());
  ddl::remove_column(e, id_of(e, "legacy"));
  const uint32_t name = id_of(e, "name");
  ddl::apply_field_text(e, ddl::FieldKey::of(FK::ColumnName, name), "title");
  ddl::apply_field_text(e, ddl::FieldKey::of(FK::ColumnLength, name), "100");
  uint32_t next = 1;
  // With `legacy` gone, `price` is the last column, so a column placed after it is simply appended
  // and the expected ADD COLUMN needs no AFTER.
  const uint32_t added = ddl::add_new_column(dialect(), e, next, id_of(e, "price"));
  // The rename has to come before the index and the foreign key are added, because both build
  // their names from the column's name at that moment.
  ddl::apply_field_text(e, ddl::FieldKey::of(FK::ColumnName, added), "maker_id");
  ASSERT_TRUE(ddl::set_column_type(dialect(), e, added, "INT"));
  ddl::add_new_index(dialect(), e, ddl::IndexKind::Index, added);
  const uint32_t fk = ddl::add_new_foreign_key(dialect(), e, added);
  ddl::SchemaModel catalog;
  // The column marked PRI is the one `choose_ref_table` picks for the first pair, which gives the
  // expected REFERENCES `makers` (`id`).
  catalog.columns["makers"] = {ddl::SchemaColumn{"id", "int(11)", "PRI", false}};
  ddl::choose_ref_table(e, fk, "makers", &catalog);
  const ddl::ChangeSet set = changes(l, e);
  EXPECT_EQ(ddl::error_count(set.issues), 0u);
  // The foreign key stands in a second ALTER, after the one that adds its column and key.
  EXPECT_EQ(ddl::preview_sql_text(set.statements),
            "ALTER TABLE `" + db +
                "`.`items`\n"
                "  DROP COLUMN `legacy`,\n"
                "  CHANGE COLUMN `name` `title` VARCHAR(100) NULL DEFAULT NULL,\n"
                "  ADD COLUMN `maker_id` INT NULL,\n"
                "  ADD KEY `ix_items_maker_id` (`maker_id`);\n\n"
                "ALTER TABLE `" +
                db +
                "`.`items`\n"
                "  ADD CONSTRAINT `fk_items_maker_id` FOREIGN KEY (`maker_id`) REFERENCES "
                "`makers` (`id`) ON DELETE RESTRICT ON UPDATE RESTRICT;");
  const DdlRunResult ran = run_ddl_statements(l.session, set.statements);
  ASSERT_FALSE(ran.error) << *ran.error;
  EXPECT_EQ(ran.count, 2u);
  LoadedTable again = load(db, "items");
  ASSERT_TRUE(again.structure.table);
  EXPECT_TRUE(changes(again, *again.structure.table).statements.empty());
  // SHOW CREATE TABLE returns the table name in column 0 and the statement in column 1. The server
  // spells types its own way, such as int(11) for INT, so the checks look for fragments in its
  // spelling.
  const std::string create = cell(db, "SHOW CREATE TABLE items", 1);
  EXPECT_NE(create.find("`title` varchar(100) DEFAULT NULL"), std::string::npos) << create;
  EXPECT_NE(create.find("`maker_id` int(11) DEFAULT NULL"), std::string::npos) << create;
  EXPECT_NE(create.find("CONSTRAINT `fk_items_maker_id` FOREIGN KEY (`maker_id`) REFERENCES "
                        "`makers` (`id`)"),
            std::string::npos)
      << create;
  EXPECT_EQ(create.find("legacy"), std::string::npos) << create;
  // The renamed column still has its value, so it was changed in place and not dropped and added
  // again.
  EXPECT_EQ(cell(db, "SELECT title FROM items"), "a");
}

// MariaDB's DDL commits itself: when the second ALTER fails, the first
// stays, and the change set built from the reloaded table holds only the
// rest, with no DROP of the renamed column.
TEST_F(MariaEdit, APartialApplyLeavesOnlyWhatIsLeft) {
  exec(db, "CREATE TABLE parent (id INT PRIMARY KEY, other INT)");
  exec(db, "CREATE TABLE child (id INT PRIMARY KEY, code VARCHAR(10), pid INT)");
  exec(db, "INSERT INTO child VALUES (1, 'x', 1)");
  LoadedTable l = load(db, "child");
  ASSERT_TRUE(l.structure.table);
  ddl::TableDef e = *l.structure.table;
  ddl::apply_field_text(e, ddl::FieldKey::of(FK::ColumnName, id_of(e, "code")), "sku");
  // A key to a parent column that has no index: the server refuses it.
  const uint32_t fk = ddl::add_new_foreign_key(dialect(), e, id_of(e, "pid"));
  ddl::find_foreign_key(e, fk)->ref_table = "parent";
  ddl::find_foreign_key(e, fk)->ref_columns = {"other"};
  const ddl::ChangeSet set = changes(l, e);
  // The rename comes first and the foreign key second, so the refusal strikes after the rename has
  // taken effect.
  ASSERT_EQ(set.statements.size(), 2u) << ddl::preview_sql_text(set.statements);
  const DdlRunResult ran = run_ddl_statements(l.session, set.statements);
  ASSERT_TRUE(ran.error);
  // The count covers the statements that succeeded before the failure.
  EXPECT_EQ(ran.count, 1u);
  EXPECT_FALSE(ran.rolled_back);
  LoadedTable again = load(db, "child");
  ASSERT_TRUE(again.structure.table);
  // This must run before the next diff. The renamed column still carries the loaded name `code`,
  // which the server no longer has; pairing it with `sku` is what keeps the rename from turning
  // into a drop and an add.
  EXPECT_TRUE(ddl::adopt_applied_names(e, *l.structure.table, *again.structure.table).empty());
  const ddl::ChangeSet rest = changes(again, e);
  ASSERT_EQ(rest.statements.size(), 1u) << ddl::preview_sql_text(rest.statements);
  EXPECT_NE(rest.statements[0].find("ADD CONSTRAINT"), std::string::npos);
  EXPECT_EQ(rest.statements[0].find("DROP"), std::string::npos) << rest.statements[0];
  EXPECT_EQ(cell(db, "SELECT sku FROM child"), "x");
}

// Values typed back from their own text keep an empty value, a quote and a
// backslash; the column's type and rows survive a comment change.
TEST_F(MariaEdit, EnumValuesSurviveTheirTextAndAPrimaryKeyOnANullableColumnApplies) {
  // The backslash is escaped twice, once for C++ and once for SQL: four in this source are two in
  // the statement and one in the stored value, C:\dir.
  exec(db,
       "CREATE TABLE e (id INT PRIMARY KEY, k ENUM('','a','it''s','C:\\\\dir'), v VARCHAR(10) "
       "NULL DEFAULT NULL)");
  exec(db, "INSERT INTO e VALUES (1, 'C:\\\\dir', 'y'), (2, '', 'z')");
  // Changing a column's comment restates its whole definition in MariaDB, so a value lost or
  // misquoted on the way would show up as a different COLUMN_TYPE.
  const std::string before =
      cell(db, "SELECT COLUMN_TYPE FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = " +
                   sql::sql_string_literal(db) + " AND TABLE_NAME = 'e' AND COLUMN_NAME = 'k'");
  LoadedTable l = load(db, "e");
  ASSERT_TRUE(l.structure.table);
  ddl::TableDef e = *l.structure.table;
  const uint32_t k = id_of(e, "k");
  ASSERT_EQ(ddl::find_column(e, k)->type.values, (Strings{"", "a", "it's", "C:\\dir"}));
  const ddl::FieldKey values = ddl::FieldKey::of(FK::ColumnValues, k);
  // The empty value forces the quoted form, '', 'a', 'it''s', 'C:\dir', in which quotes are
  // doubled and backslashes stay single.
  const std::string text = ddl::field_text(e, values);
  // A space typed and taken out again.
  ddl::apply_field_text(e, values, text + " ");
  ddl::apply_field_text(e, values, text);
  EXPECT_EQ(ddl::find_column(e, k)->type.values, (Strings{"", "a", "it's", "C:\\dir"}));
  ddl::apply_field_text(e, ddl::FieldKey::of(FK::ColumnComment, k), "kinds");
  // The key's column was NULL DEFAULT NULL; the key needs neither.
  e.indexes.clear();
  // Adding the column to the key also makes it NOT NULL and clears its NULL default. The two rows
  // hold 'y' and 'z', so the new key on (v, id) has neither nulls nor duplicates to stumble over.
  ddl::add_to_primary_key(e, id_of(e, "v"));
  ddl::add_to_primary_key(e, id_of(e, "id"));
  const ddl::ChangeSet set = changes(l, e);
  EXPECT_EQ(ddl::error_count(set.issues), 0u) << set.issues[0].message;
  const DdlRunResult ran = run_ddl_statements(l.session, set.statements);
  ASSERT_FALSE(ran.error) << *ran.error << "\n" << ddl::preview_sql_text(set.statements);
  EXPECT_EQ(
      cell(db, "SELECT COLUMN_TYPE FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = " +
                   sql::sql_string_literal(db) + " AND TABLE_NAME = 'e' AND COLUMN_NAME = 'k'"),
      before);
  EXPECT_EQ(cell(db, "SELECT k FROM e WHERE id = 1"), "C:\\dir");
  EXPECT_EQ(cell(db, "SELECT COUNT(*) FROM e WHERE k = ''"), "1");
  LoadedTable again = load(db, "e");
  ASSERT_TRUE(again.structure.table);
  EXPECT_TRUE(changes(again, *again.structure.table).statements.empty());
  EXPECT_EQ(ddl::find_column(*again.structure.table, id_of(*again.structure.table, "k"))->comment,
            "kinds");
}

class PgEdit : public EditLive {
 protected:
  void SetUp() override {
    connect("QUARN_TEST_PG_URL");
    if (!core) return;
    // A PostgreSQL connection belongs to one database, so the schema has to be dropped from the
    // one it was created in.
    drop_db = config.database;
    schema = unique_name("qa");
    // The schema name is written unquoted here, while the generated statements are expected to
    // quote it. PostgreSQL folds unquoted names to lower case, so the two agree only for a plain
    // lower-case name.
    exec(config.database, "CREATE SCHEMA " + schema);
    drops.push_back("DROP SCHEMA IF EXISTS " + schema + " CASCADE");
  }
  std::string schema;
};

// A missing table starts from the template and is created; renames, a type
// change, a drop and a new key on an existing table run as three statements
// and keep the rows.
TEST_F(PgEdit, CreateAndAlterReadBackAsEdited) {
  LoadedTable fresh = load(config.database, schema + ".inventory");
  EXPECT_FALSE(fresh.structure.table);
  ddl::TableDef t = dialect().new_table(config.database, fresh.structure.choices);
  // The name is a label with the schema in front. New index names use only the part after it,
  // hence `uq_inventory_sku` below.
  t.name = schema + ".inventory";
  uint32_t next = 1;
  const uint32_t sku = ddl::add_new_column(dialect(), t, next, std::nullopt);
  ddl::apply_field_text(t, ddl::FieldKey::of(FK::ColumnName, sku), "sku");
  ASSERT_TRUE(ddl::set_column_type(dialect(), t, sku, "VARCHAR"));
  ddl::apply_field_text(t, ddl::FieldKey::of(FK::ColumnLength, sku), "32");
  ddl::find_column(t, sku)->nullable = false;
  ddl::add_new_index(dialect(), t, ddl::IndexKind::Unique, sku);
  const ddl::ChangeSet create = changes(fresh, t);
  // The table and its unique key arrive together in one statement.
  ASSERT_EQ(create.statements.size(), 1u);
  ASSERT_EQ(ddl::error_count(create.issues), 0u) << create.issues[0].message;
  const DdlRunResult made = run_ddl_statements(fresh.session, create.statements);
  ASSERT_FALSE(made.error) << *made.error << "\n" << create.statements[0];
  LoadedTable created = load(config.database, schema + ".inventory");
  ASSERT_TRUE(created.structure.table);
  EXPECT_TRUE(changes(created, *created.structure.table).statements.empty());
  EXPECT_EQ(cell(config.database, "SELECT indexname FROM pg_indexes WHERE schemaname = '" + schema +
                                      "' AND indexname = 'uq_inventory_sku'"),
            "uq_inventory_sku");

  exec(config.database, "CREATE TABLE " + schema + ".suppliers (id integer PRIMARY KEY)");
  exec(config.database, "CREATE TABLE " + schema +
                            ".parts (id integer PRIMARY KEY, code text, qty integer, note text)");
  exec(config.database, "INSERT INTO " + schema + ".suppliers VALUES (1)");
  exec(config.database, "INSERT INTO " + schema + ".parts VALUES (1, 'p1', 7, 'n')");
  LoadedTable l = load(config.database, schema + ".parts");
  ASSERT_TRUE(l.structure.table);
  ddl::TableDef e = *l.structure.table;
  ddl::apply_field_text(e, ddl::FieldKey::of(FK::ColumnName, id_of(e, "code")), "sku");
  ASSERT_TRUE(ddl::set_column_type(dialect(), e, id_of(e, "qty"), "BIGINT"));
  ddl::remove_column(e, id_of(e, "note"));
  // The counter runs on from the first table. The generated name is replaced on the next line, so
  // its number doesn't matter.
  const uint32_t sup = ddl::add_new_column(dialect(), e, next, std::nullopt);
  ddl::apply_field_text(e, ddl::FieldKey::of(FK::ColumnName, sup), "supplier_id");
  ASSERT_TRUE(ddl::set_column_type(dialect(), e, sup, "INTEGER"));
  const uint32_t fk = ddl::add_new_foreign_key(dialect(), e, sup);
  ddl::find_foreign_key(e, fk)->ref_table = schema + ".suppliers";
  ddl::find_foreign_key(e, fk)->ref_columns = {"id"};
  ddl::find_foreign_key(e, fk)->on_delete = "CASCADE";
  const ddl::ChangeSet set = changes(l, e);
  ASSERT_EQ(ddl::error_count(set.issues), 0u) << set.issues[0].message;
  EXPECT_EQ(set.statements.size(), 3u) << ddl::preview_sql_text(set.statements);
  const DdlRunResult ran = run_ddl_statements(l.session, set.statements);
  ASSERT_FALSE(ran.error) << *ran.error << "\n" << ddl::preview_sql_text(set.statements);
  LoadedTable again = load(config.database, schema + ".parts");
  ASSERT_TRUE(again.structure.table);
  EXPECT_TRUE(changes(again, *again.structure.table).statements.empty());
  // The existing row came through the rename and the type change. Its new `supplier_id` is null,
  // which a foreign key accepts without a matching supplier.
  EXPECT_EQ(cell(config.database, "SELECT sku || ':' || qty FROM " + schema + ".parts"), "p1:7");
  EXPECT_EQ(cell(config.database,
                 "SELECT data_type FROM information_schema.columns WHERE table_schema = '" +
                     schema + "' AND table_name = 'parts' AND column_name = 'qty'"),
            "bigint");
  // In pg_constraint the type 'f' is a foreign key, and the delete action 'c' is CASCADE.
  EXPECT_EQ(cell(config.database, "SELECT confdeltype FROM pg_constraint WHERE conrelid = '" +
                                      schema + ".parts'::regclass AND contype = 'f'"),
            "c");
}

// Labels holding dots and quotes, in public and in another schema.
TEST_F(PgEdit, DottedNamesAreDesignedAsThemselves) {
  const std::string& db = config.database;
  const std::string odd = schema + "_Odd.S";
  exec(db, "CREATE SCHEMA \"" + odd + "\"");
  drops.push_back("DROP SCHEMA IF EXISTS \"" + odd + "\" CASCADE");
  // This table lives in public, so dropping the test's schemas would leave it behind.
  drops.push_back("DROP TABLE IF EXISTS public.\"" + schema + ".t\"");
  // These are the tables as SQL creates them. The labels and the quoted names passed below keep
  // the same order, since they are matched by position. The public table's label has no schema,
  // yet its statements must name "public".
  const Strings made = {schema + ".t", "public.\"" + schema + ".t\"", schema + ".\"A b.C\"",
                        "\"" + odd + "\".\"" + schema + ".t\""};
  for (const std::string& t : made) {
    exec(db, "CREATE TABLE " + t + " (id integer PRIMARY KEY, v text)");
    exec(db, std::string("INSERT INTO ") + t + " VALUES (1, 'x')");
  }
  edits_each_dotted_table_as_itself(
      db,
      {schema + ".t", "\"" + schema + ".t\"", schema + ".\"A b.C\"",
       "\"" + odd + "\".\"" + schema + ".t\""},
      {"\"" + schema + "\".\"t\"", "\"public\".\"" + schema + ".t\"",
       "\"" + schema + "\".\"A b.C\"", "\"" + odd + "\".\"" + schema + ".t\""});
  // The index took the table's own name.
  EXPECT_EQ(cell(db,
                 "SELECT count(*) FROM pg_indexes WHERE schemaname = 'public' AND "
                 "indexname LIKE 'ix\\_" +
                     schema + ".t\\_%'"),
            "1");
  // The tables kept their own names, so the spellings they were created with still find them, now
  // with the renamed column and its row.
  for (const std::string& t : made) EXPECT_EQ(cell(db, "SELECT v_renamed FROM " + t), "x") << t;
}

// PostgreSQL runs the list in one transaction: a failing second statement
// undoes the first, and the change set stays as it was.
TEST_F(PgEdit, AFailureUndoesTheWholeList) {
  exec(config.database, "CREATE TABLE " + schema + ".dups (id integer PRIMARY KEY, code text)");
  // Both rows hold the same code, so the rename succeeds and the unique index after it fails.
  exec(config.database, "INSERT INTO " + schema + ".dups VALUES (1, 'x'), (2, 'x')");
  LoadedTable l = load(config.database, schema + ".dups");
  ASSERT_TRUE(l.structure.table);
  ddl::TableDef e = *l.structure.table;
  const uint32_t code = id_of(e, "code");
  ddl::apply_field_text(e, ddl::FieldKey::of(FK::ColumnName, code), "sku");
  // The id taken before the rename still finds the column, and the index is built on its new name.
  ddl::add_new_index(dialect(), e, ddl::IndexKind::Unique, code);
  const ddl::ChangeSet set = changes(l, e);
  ASSERT_EQ(set.statements.size(), 2u) << ddl::preview_sql_text(set.statements);
  const DdlRunResult ran = run_ddl_statements(l.session, set.statements);
  ASSERT_TRUE(ran.error);
  // The count stays 1 although that statement was undone; `rolled_back` is what tells that nothing
  // of it remains.
  EXPECT_EQ(ran.count, 1u);
  EXPECT_TRUE(ran.rolled_back);
  LoadedTable again = load(config.database, schema + ".dups");
  ASSERT_TRUE(again.structure.table);
  // The server still has `code`, so the edited column keeps that loaded name and the next diff
  // gives the same two statements again.
  EXPECT_TRUE(ddl::adopt_applied_names(e, *l.structure.table, *again.structure.table).empty());
  EXPECT_EQ(changes(again, e).statements, set.statements);
  EXPECT_EQ(cell(config.database,
                 "SELECT column_name FROM information_schema.columns WHERE table_schema = '" +
                     schema + "' AND table_name = 'dups' AND column_name = 'code'"),
            "code");
}

}  // namespace
