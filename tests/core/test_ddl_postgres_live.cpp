// The PostgreSQL writer against the test server: the statements run and
// leave the table as the definition says, read back from the catalog.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "core/ddl/dialect.h"
#include "core/ddl/postgres_ddl.h"
#include "core/ddl/table_def.h"
#include "core/driver/driver.h"
#include "core/sql/quote.h"
#include "core/url.h"
#include "support/test_support.h"

using namespace quarn::core;
using namespace quarn::core::ddl;
using Strings = std::vector<std::string>;

namespace {

// The process id and a random number below 1000000 keep the names of two runs on one server apart,
// so neither finds or drops the other's objects.
std::string unique_name(const char* stem) {
  std::random_device rd;
  return std::string("quarn_ddl_") + stem + "_" + std::to_string(getpid()) + "_" +
         std::to_string(rd() % 1000000);
}

std::string lit(const std::string& s) { return sql::sql_literal(Driver::Postgres, s); }

// Each test gets one connection and a schema of its own. Tests put their tables in that schema, so
// a single DROP SCHEMA ... CASCADE clears them whatever state a failed test leaves.
class PgDdlLive : public ::testing::Test {
 protected:
  // An ASSERT that fails here ends SetUp early. GoogleTest then skips the test body but still
  // calls TearDown, with conn_ and pool_ possibly still null. The schema is created last, because
  // exec needs conn_.
  void SetUp() override {
    QUARN_REQUIRE_SERVER_URL(url, "QUARN_TEST_PG_URL");
    auto parsed = parse_connection_url(url);
    ASSERT_TRUE(parsed.ok());
    auto first = driver::connect(parsed->config, parsed->password);
    ASSERT_TRUE(first.ok()) << first.error().text;
    pool_ = first->pool;
    flavor_ = parse_server_flavor(first->server_version);
    auto opened = pool_->open("");
    ASSERT_TRUE(opened.ok()) << opened.error().text;
    conn_ = std::move(*opened);
    schema_ = unique_name("s");
    exec("CREATE SCHEMA " + postgres_quote_ident(schema_));
  }

  // Tables in extra_ live outside schema_, so the schema drop doesn't reach them. They go first,
  // and CASCADE removes the foreign keys that still point at them. Their errors are ignored, while
  // a failed schema drop fails the test. The connection is given up before its pool closes.
  void TearDown() override {
    if (conn_) {
      for (const std::string& s : extra_) run("DROP TABLE IF EXISTS " + s + " CASCADE");
      EXPECT_EQ(run("DROP SCHEMA IF EXISTS " + postgres_quote_ident(schema_) + " CASCADE"), "");
      conn_.reset();
    }
    if (pool_) pool_->close();
  }

  // Runs a text of statements separated by ";" and a line feed, one by one:
  // the driver runs one statement per call.
  std::string run(const std::string& sql) {
    // Stops at the first statement that fails and returns its error text; the ones after it aren't
    // sent. An empty result means that all of them ran, which is what callers compare with "".
    for (const std::string& one : statements(sql)) {
      auto done = conn_->execute(one);
      if (!done) return done.error().text;
    }
    return {};
  }

  // Cuts only at ";" followed by a line feed outside single quotes: "a;\nb" gives "a" and "b". A
  // ";" at the very end stays in its statement, and a ";" inside a quoted default or comment
  // doesn't cut.
  static Strings statements(const std::string& text) {
    Strings out;
    std::string current;
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      // A doubled quote flips the flag twice and so leaves it as it was: in 'it''s' it goes on,
      // off, on, and then off at the closing quote.
      if (c == '\'') quoted = !quoted;
      if (!quoted && c == ';' && i + 1 < text.size() && text[i + 1] == '\n') {
        out.push_back(current);
        current.clear();
        // Steps onto the line feed; the loop's own ++i then moves past it, so the next statement
        // starts without it.
        ++i;
        continue;
      }
      current.push_back(c);
    }
    // The last statement has no separator after it, so it's added here. An empty text gives one
    // empty statement, and so does what follows a final ";" and line feed.
    out.push_back(current);
    return out;
  }
  // A failed ASSERT returns from this helper only, not from the test that called it: the test goes
  // on with the failure recorded. Code that must stop at once uses ASSERT_EQ on run() itself.
  void exec(const std::string& sql) { ASSERT_EQ(run(sql), "") << sql; }

  // A failed query records a failure and gives no rows, so callers check the size before they
  // index. A null cell becomes the text "NULL" and can't be told from a cell that holds that word.
  std::vector<Strings> rows(const std::string& sql) {
    auto r = conn_->query_rows(sql);
    EXPECT_TRUE(r.ok()) << sql << ": " << (r ? "" : r.error().text);
    std::vector<Strings> out;
    if (!r) return out;
    for (const auto& row : r->rows) {
      Strings line;
      for (const auto& cell : row) line.push_back(cell ? *cell : "NULL");
      out.push_back(line);
    }
    return out;
  }

  // What the catalog says of schema.table, the schema's name left out.
  Strings describe(const std::string& schema, const std::string& table) {
    // Quoted twice on purpose: the inner double quotes are for the identifier rules that the
    // ::regclass cast applies to its text, the outer single quotes make that text an SQL literal,
    // as in '"s"."t"'::regclass.
    const std::string rel = lit(postgres_quote_ident(schema) + "." + postgres_quote_ident(table));
    Strings out;
    // Turns each row into one line, the kind first and the cells after " | ", so that two tables
    // compare as plain lists of text and a mismatch prints readably.
    const auto add = [&](const char* kind, const std::string& sql) {
      for (const Strings& r : rows(sql)) {
        std::string line = kind;
        for (const std::string& c : r) line += " | " + c;
        // Tables in two schemas can only compare equal once the schema's name is gone from every
        // cell. The loop ends because each pass removes one occurrence and the "S" put in its
        // place can't form the name again.
        for (size_t at; (at = line.find(schema)) != std::string::npos;)
          line.replace(at, schema.size(), "S");
        out.push_back(line);
      }
    };
    add("table", "SELECT obj_description(" + rel + "::regclass, 'pg_class')");
    // System columns have numbers below 1, and a dropped column keeps its pg_attribute row, so
    // both are filtered out. The number itself isn't selected: gaps left by DROP COLUMN don't
    // count as a difference, but the order of the columns does. The collation shows only where it
    // differs from the type's own.
    add("column",
        "SELECT a.attname, format_type(a.atttypid, a.atttypmod), a.attnotnull::text, "
        "pg_get_expr(d.adbin, d.adrelid), a.attidentity::text, a.attgenerated::text, "
        "CASE WHEN a.attcollation <> t.typcollation THEN co.collname END, "
        "col_description(a.attrelid, a.attnum) FROM pg_attribute a JOIN pg_type t ON t.oid = "
        "a.atttypid LEFT JOIN pg_attrdef d ON d.adrelid = a.attrelid AND d.adnum = a.attnum "
        "LEFT JOIN pg_collation co ON co.oid = a.attcollation WHERE a.attrelid = " +
            rel + "::regclass AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum");
    // The index definition names its table, so that part is replaced: "CREATE INDEX ix_3 ON s.t
    // USING btree (c1)" becomes "CREATE INDEX ix_3 ON T USING btree (c1)". Sorting by name makes
    // the order in which the indexes were created irrelevant.
    add("index",
        "SELECT i.relname, regexp_replace(pg_get_indexdef(x.indexrelid), ' ON [^ ]+ ', ' ON T '), "
        "obj_description(i.oid, 'pg_class') FROM pg_index x JOIN pg_class i ON i.oid = "
        "x.indexrelid WHERE x.indrelid = " +
            rel + "::regclass ORDER BY i.relname");
    // Constraint names are part of the comparison, including those the server makes up itself. The
    // definition text carries a foreign key's columns, target and actions.
    add("constraint",
        "SELECT conname, contype::text, pg_get_constraintdef(oid) FROM pg_constraint WHERE "
        "conrelid = " +
            rel + "::regclass ORDER BY conname");
    return out;
  }

  // Gives the dotted form that TableDef::name takes, without quotes. The writer splits it at the
  // dot, which is why the catalog queries look for the schema and the table as two quoted names.
  std::string in_schema(const std::string& table) const { return schema_ + "." + table; }

  driver::PoolPtr pool_;
  driver::ConnectionPtr conn_;
  ServerFlavor flavor_;
  std::string schema_;
  // Complete table names, already quoted, because TearDown pastes them into DROP TABLE as they
  // are.
  Strings extra_;
};

// The id identifies the column through later edits: rename_column and remove_column are given the
// id, not the name.
ColumnDef col(std::string name, std::string type_text, bool nullable = true) {
  ColumnDef c;
  c.id = next_object_id();
  c.name = std::move(name);
  c.type = postgres_parse_type(type_text);
  c.nullable = nullable;
  return c;
}

// Makes a definition look as if it had been read from the server. ALTER pairs elements by
// loaded_name: a differing name means a rename, and an element without a loaded_name is new. The
// argument is a copy, so the caller's definition keeps its state.
TableDef as_loaded(TableDef t) {
  t.loaded_name = t.name;
  for (ColumnDef& c : t.columns) c.loaded_name = c.name;
  for (IndexDef& i : t.indexes) i.loaded_name = i.name;
  for (ForeignKeyDef& f : t.foreign_keys) f.loaded_name = f.name;
  return t;
}

// The expected major version is fixed at 15, so this test fails on a server of another major
// version even where the writer would work.
TEST_F(PgDdlLive, FlavourOfTheServer) {
  EXPECT_EQ(flavor_.kind, FlavorKind::Postgres);
  EXPECT_EQ(flavor_.major, 15u);
  // The full version() text ends with the compiler's version.
  const auto v = rows("SELECT version(), current_setting('server_version_num')");
  ASSERT_EQ(v.size(), 1u);
  const ServerFlavor full = parse_server_flavor(v[0][0]);
  EXPECT_EQ(full.major, 15u) << v[0][0];
  // The two sources must give the same flavour: for a 15.4 server the text says "PostgreSQL 15.4
  // ..." and the number is 150004.
  EXPECT_EQ(full, postgres_flavor_from_version_num(v[0][1])) << v[0][0] << " / " << v[0][1];
}

TEST_F(PgDdlLive, TheNewTableTemplateRuns) {
  TableDef t = postgres_new_table("quarn_test", ServerChoices{});
  t.name = in_schema("new_table");
  exec(postgres_create_table_sql(t, flavor_));
  const auto r = rows(
      "SELECT attname, attidentity::text, attnotnull::text FROM pg_attribute "
      "WHERE attrelid = " +
      lit(postgres_quote_ident(schema_) + ".\"new_table\"") +
      "::regclass AND attnum > 0 ORDER BY attnum");
  // "d" is the catalog's mark for GENERATED BY DEFAULT AS IDENTITY; an empty text means no
  // identity.
  EXPECT_EQ(r, (std::vector<Strings>{
                   {"id", "d", "true"}, {"name", "", "false"}, {"created_at", "", "true"}}));
}

TEST_F(PgDdlLive, ThePartsAlterExampleRuns) {
  TableDef source;
  source.name = in_schema("orders");
  source.columns = {col("id", "integer", false), col("qty", "integer")};
  source.indexes.push_back(new_index_def("", IndexKind::Primary, {"id"}));
  source.indexes.push_back(new_index_def("orders_qty_idx", IndexKind::Index, {"qty"}));
  exec(postgres_create_table_sql(source, flavor_));
  const TableDef loaded = as_loaded(source);
  TableDef edited = loaded;
  // Renames by id. The index on qty isn't edited separately here, and the statement count below
  // shows that the rename alone causes no index statement.
  rename_column(edited, edited.columns[1].id, "quantity");
  edited.columns[1].type = postgres_parse_type("bigint");
  edited.columns[1].nullable = false;
  edited.columns.push_back(col("note", "text"));
  const Strings alter = postgres_alter_sql(loaded, edited, flavor_);
  // PostgreSQL doesn't let RENAME COLUMN share an ALTER TABLE with other actions, so the rename is
  // one statement, and the type, NOT NULL and new column together are the second.
  ASSERT_EQ(alter.size(), 2u);
  for (const std::string& s : alter) exec(s);
  EXPECT_EQ(rows("SELECT column_name, data_type, is_nullable FROM information_schema.columns "
                 "WHERE table_schema = " +
                 lit(schema_) + " AND table_name = 'orders' ORDER BY ordinal_position"),
            (std::vector<Strings>{
                {"id", "integer", "NO"}, {"quantity", "bigint", "NO"}, {"note", "text", "YES"}}));
  // Finds the indexed column through its number in indkey. The server keeps numbers rather than
  // names there, so the existing index follows the rename without being rebuilt.
  EXPECT_EQ(rows("SELECT a.attname FROM pg_index x JOIN pg_class i ON i.oid = x.indexrelid "
                 "JOIN pg_attribute a ON a.attrelid = x.indrelid AND a.attnum = ANY(x.indkey) "
                 "WHERE i.relname = 'orders_qty_idx' AND i.relnamespace = " +
                 lit(schema_) + "::regnamespace"),
            std::vector<Strings>{{"quantity"}});
}

// PostgreSQL refuses identity on a column that is nullable or still has a default. The edit leaves
// nullable set, so the writer has to add SET NOT NULL itself and drop the default 4 before it adds
// the identity.
TEST_F(PgDdlLive, IdentityAddedToANullableColumn) {
  TableDef source;
  source.name = in_schema("t");
  source.columns = {col("c", "integer")};
  source.columns[0].default_ = ColumnDefault::literal("4");
  exec(postgres_create_table_sql(source, flavor_));
  const TableDef loaded = as_loaded(source);
  TableDef edited = loaded;
  edited.columns[0].auto_increment = true;
  edited.columns[0].default_ = ColumnDefault::none();
  ServerChoices choices;
  choices.flavor = flavor_;
  EXPECT_TRUE(postgres_validate(edited, {choices, nullptr, &loaded}).empty());
  for (const std::string& s : postgres_alter_sql(loaded, edited, flavor_)) exec(s);
  // The column ends up NOT NULL although the definition says nullable. atthasdef is false because
  // the old default is gone and identity isn't stored as a default.
  EXPECT_EQ(rows("SELECT attidentity::text, attnotnull::text, atthasdef::text FROM pg_attribute "
                 "WHERE attrelid = " +
                 lit(postgres_quote_ident(schema_) + ".\"t\"") + "::regclass AND attname = 'c'"),
            (std::vector<Strings>{{"d", "true", "false"}}));
  // Shows that the identity really supplies a value: without one, c would be null and the NOT NULL
  // column would reject the row.
  exec("INSERT INTO " + postgres_quote_ident(schema_) + ".\"t\" DEFAULT VALUES");
}

// Follows each type through the server's own spelling: "varchar(20)" comes back as "character
// varying(20)" and must be written as VARCHAR(20). timestamp(6) loses its precision because 6 is
// the server's default.
TEST_F(PgDdlLive, TypesReadBackFromTheServer) {
  struct Case {
    const char* declared;
    const char* written;
  };
  const Case cases[] = {
      {"varchar(20)", "VARCHAR(20)"},
      {"numeric(12,4)", "NUMERIC(12,4)"},
      {"timestamptz(3)", "TIMESTAMPTZ(3)"},
      {"integer[]", "INTEGER[]"},
      {"timestamp(6)", "TIMESTAMP"},
      {"character(4)", "CHAR(4)"},
      {"double precision", "DOUBLE PRECISION"},
      {"time(0) with time zone", "TIMETZ(0)"},
      {"varchar(30)[]", "VARCHAR(30)[]"},
      {"boolean", "BOOLEAN"},
  };
  std::string create = "CREATE TABLE " + postgres_quote_ident(schema_) + ".\"types\" (";
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Columns are named c0, c1 and so on in the order of the cases, so row i of the query, sorted
    // by attnum, belongs to cases[i].
    create += (i ? ", c" : "c") + std::to_string(i) + " " + cases[i].declared;
  }
  exec(create + ")");
  const auto r =
      rows("SELECT format_type(atttypid, atttypmod) FROM pg_attribute WHERE attrelid = " +
           lit(postgres_quote_ident(schema_) + ".\"types\"") +
           "::regclass AND attnum > 0 ORDER BY attnum");
  // Must be an ASSERT: the loop below indexes cases by the row number.
  ASSERT_EQ(r.size(), std::size(cases));
  for (size_t i = 0; i < r.size(); ++i) {
    EXPECT_EQ(postgres_type_sql(postgres_parse_type(r[i][0])), cases[i].written) << r[i][0];
  }
}

// ---------------------------------------------------------------------------
// Random definitions: CREATE runs, and ALTER from one to another leaves the
// table as CREATE of the target makes it.

class Generator {
 public:
  // All random choices come from this one engine, so the same seed gives the same definitions with
  // the same standard library. Adding or reordering a call to pick changes everything generated
  // after it.
  explicit Generator(uint32_t seed) : rng_(seed) {}

  // Gives 0 to n - 1. n must be at least 1, since 0 - 1 wraps round to the largest size_t.
  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
  bool chance(int percent) { return static_cast<int>(pick(100)) < percent; }

  // Types in families whose members cast to each other.
  static const std::vector<std::vector<const char*>>& families() {
    // An edit stays within the family, so a family of one member keeps its type and only the other
    // attributes of the column change.
    static const std::vector<std::vector<const char*>> kFamilies = {
        {"smallint", "integer", "bigint", "numeric(10,2)", "numeric", "real", "double precision"},
        {"varchar(40)", "char(8)", "text", "varchar"},
        {"timestamp", "timestamp(3)", "timestamptz", "timestamptz(0)"},
        {"date"},
        {"time(2)", "time"},
        {"boolean"},
        {"uuid"},
        {"jsonb"},
        {"bytea"},
        {"integer[]"},
        {"interval"},
    };
    return kFamilies;
  }

  // Without a family one is drawn at random; edit passes the column's present family so that the
  // new type can be cast from the old one.
  ColumnDef column(const std::string& name, std::optional<size_t> family = std::nullopt) {
    const auto& f = families()[family.value_or(pick(families().size()))];
    ColumnDef c = col(name, f[pick(f.size())], chance(60));
    const TypeGroup g = group(c);
    // One roll of 0 to 9 decides the default. For an integer, 0 to 2 give none, 3 gives NULL, 4
    // and 5 the expression, and 6 to 9 a literal. INTERVAL is kept from the current timestamp
    // because it holds a duration, not a point in time.
    const int roll = static_cast<int>(pick(10));
    if (roll < 3) {
      c.default_ = ColumnDefault::none();
    } else if (roll < 4) {
      c.default_ = ColumnDefault::null();
    } else if (g == TypeGroup::DateTime && c.type.name != "INTERVAL" && roll < 7) {
      c.default_ = ColumnDefault::current_timestamp();
    } else if (g == TypeGroup::Integer && roll < 6) {
      c.default_ = ColumnDefault::expression("1 + 2");
    } else {
      c.default_ = literal_for(c);
    }
    // The second text holds a single quote, double quotes and a backslash, so a mistake in quoting
    // breaks the statement or shows up in the catalog.
    if (chance(30)) c.comment = chance(50) ? "note" : "it's \"quoted\" \\ here";
    // Only text types accept a collation, and "C" exists on every PostgreSQL server.
    if ((g == TypeGroup::String || g == TypeGroup::Text) && chance(30)) c.collation = "C";
    return c;
  }

  // A name without type information counts as Other, the group where literal_for chooses by the
  // type's name instead.
  static TypeGroup group(const ColumnDef& c) {
    const TypeInfo* info = postgres_type_info(c.type.name);
    return info ? info->group : TypeGroup::Other;
  }

  // Each value must be valid for all types that reach its branch: "it's" fits char(8), and
  // 12:34:56.78 fits time(2). The empty text is a default in its own right, not the absence of
  // one.
  ColumnDefault literal_for(const ColumnDef& c) {
    const std::string& n = c.type.name;
    switch (group(c)) {
      case TypeGroup::Integer:
        return ColumnDefault::literal("7");
      case TypeGroup::FixedPoint:
        return ColumnDefault::literal("1.50");
      case TypeGroup::FloatingPoint:
        return ColumnDefault::literal("-2.5");
      case TypeGroup::Bit:
        return ColumnDefault::literal(chance(50) ? "t" : "false");
      case TypeGroup::String:
      case TypeGroup::Text:
        return ColumnDefault::literal(chance(50) ? "it's" : "");
      case TypeGroup::Blob:
        return ColumnDefault::literal("bytes");
      case TypeGroup::Json:
        return ColumnDefault::literal("{\"a\": 1}");
      case TypeGroup::DateTime:
        if (n == "DATE") return ColumnDefault::literal("2020-02-29");
        if (n == "TIME") return ColumnDefault::literal("12:34:56.78");
        if (n == "INTERVAL") return ColumnDefault::literal("1 day");
        return ColumnDefault::literal("2001-02-03 04:05:06");
      default:
        if (n == "UUID") return ColumnDefault::literal("a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11");
        if (n == "INTEGER[]") return ColumnDefault::literal("{1,2}");
        return ColumnDefault::none();
    }
  }

  // Returns nothing if no column qualifies, which also keeps pick from being called with 0. The id
  // column is left to the primary key.
  std::optional<IndexDef> index(const TableDef& t, const std::string& name) {
    std::vector<const ColumnDef*> usable;
    for (const ColumnDef& c : t.columns) {
      const std::string& n = c.type.name;
      if (c.name != "id" && n != "JSONB" && n != "INTEGER[]" && n != "BYTEA") usable.push_back(&c);
    }
    if (usable.empty()) return std::nullopt;
    IndexDef ix = new_index_def(name, chance(30) ? IndexKind::Unique : IndexKind::Index, {});
    // Asks for one or two columns. A column drawn twice is skipped, so two draws can give one
    // part, but the first draw always adds one and the index is never empty.
    const size_t parts = 1 + pick(std::min<size_t>(2, usable.size()));
    for (size_t i = 0; i < parts; ++i) {
      const ColumnDef* c = usable[pick(usable.size())];
      if (std::any_of(ix.parts.begin(), ix.parts.end(),
                      [&](const IndexPart& p) { return p.column == c->name; })) {
        continue;
      }
      ix.parts.push_back(IndexPart{c->name, "", std::nullopt, chance(20)});
    }
    if (chance(20)) ix.comment = "ix 'c'";
    // btree is the server's default method, so naming it must give the same index as leaving it
    // out.
    if (chance(10)) ix.using_ = "btree";
    return ix;
  }

  TableDef table(const std::string& name, const std::string& parent) {
    TableDef t;
    t.name = name;
    ColumnDef id = col("id", chance(50) ? "integer" : "bigint", false);
    id.auto_increment = chance(60);
    t.columns.push_back(id);
    const size_t n = 1 + pick(6);
    for (size_t i = 0; i < n; ++i) t.columns.push_back(column("c" + std::to_string(next_++)));
    if (chance(40)) {
      // The type matches the parent's integer id, and the column is nullable, which ON DELETE SET
      // NULL needs in order to work.
      t.columns.push_back(col("pid", "integer"));
      ForeignKeyDef fk = new_foreign_key("fk_" + std::to_string(next_++), {"pid"}, parent, {"id"});
      static const char* kActions[] = {"RESTRICT", "CASCADE", "SET NULL", "NO ACTION", ""};
      fk.on_delete = kActions[pick(std::size(kActions))];
      fk.on_update = kActions[pick(std::size(kActions))];
      t.foreign_keys.push_back(fk);
    }
    if (chance(25)) {
      t.columns.push_back(col("b", "integer"));
      ColumnDef g = col("g" + std::to_string(next_++), "integer");
      // The expression refers to b by name, which is why fixed() keeps b from being renamed,
      // removed or retyped.
      g.generated = GeneratedColumn{"b * 2", true};
      t.columns.push_back(g);
    }
    // The primary key is always the first index; edit counts on that when it chooses an index to
    // erase. Indexes are added after all columns, so they can also cover pid, b and the generated
    // column.
    t.indexes.push_back(new_index_def("", IndexKind::Primary, {"id"}));
    const size_t k = pick(3);
    for (size_t i = 0; i < k; ++i) {
      if (auto ix = index(t, "ix_" + std::to_string(next_++))) t.indexes.push_back(*ix);
    }
    if (chance(30)) t.comment = chance(50) ? "" : "table's comment";
    return t;
  }

  // The target: the loaded table edited at random. Columns keep their
  // order (the server appends new ones).
  TableDef edit(const TableDef& loaded) {
    TableDef t = loaded;
    // Makes one to four attempts at an edit. An attempt that meets a fixed column or an unmet
    // condition changes nothing, so the target can equal the loaded table.
    for (size_t round = 0, n = 1 + pick(4); round < n; ++round) {
      const size_t what = pick(9);
      // Skips id at position 0. The removal below needs more than two columns, so at least two
      // remain and pick never gets 0.
      const size_t i = 1 + pick(t.columns.size() - 1);
      if (what == 0 && t.columns.size() > 2) {
        if (!fixed(t.columns[i])) remove_column(t, t.columns[i].id);
      } else if (what == 1) {
        if (!fixed(t.columns[i])) rename_column(t, t.columns[i].id, "r" + std::to_string(next_++));
      } else if (what == 2) {
        ColumnDef& c = t.columns[i];
        if (fixed(c) || c.generated) continue;
        // Another definition in the same family of types.
        size_t family = 0;
        // Finds the family by parsing each listed type and comparing: VARCHAR(40) matches in the
        // second family, so family becomes 1. Columns that get this far were made from this list,
        // so one matches.
        for (size_t f = 0; f < families().size(); ++f) {
          for (const char* name : families()[f]) {
            if (postgres_parse_type(name) == c.type) family = f;
          }
        }
        ColumnDef fresh = column(c.name, family);
        // The id and loaded_name tie the new definition to the existing column. Without
        // loaded_name it would count as a new column rather than a change of type.
        fresh.id = c.id;
        fresh.loaded_name = c.loaded_name;
        c = fresh;
      } else if (what == 3) {
        t.columns.push_back(column("n" + std::to_string(next_++)));
      } else if (what == 4) {
        // Identity on or off on an integer column.
        ColumnDef& c = t.columns[i];
        const std::string& n = c.type.name;
        if (fixed(c) || c.generated || (n != "INTEGER" && n != "BIGINT" && n != "SMALLINT")) {
          continue;
        }
        c.auto_increment = !c.auto_increment;
        // A column can't have both an identity and a default, so turning identity on clears the
        // default.
        if (c.auto_increment) c.default_ = ColumnDefault::none();
      } else if (what == 5 && t.indexes.size() > 1) {
        // Starts at 1 so that the primary key stays.
        t.indexes.erase(t.indexes.begin() + 1 + static_cast<ptrdiff_t>(pick(t.indexes.size() - 1)));
      } else if (what == 6) {
        if (auto ix = index(t, "ix_" + std::to_string(next_++))) t.indexes.push_back(*ix);
        if (t.indexes.size() > 1) {
          IndexDef& some = t.indexes[pick(t.indexes.size())];
          // The primary key can be drawn here, but then always takes the branch that sets the
          // comment, never the rename.
          if (chance(50) && some.kind != IndexKind::Primary)
            some.name = "renamed_" + std::to_string(next_++);
          else
            some.comment = chance(50) ? "" : "now commented";
        }
      } else if (what == 7) {
        t.comment = chance(50) ? "" : "new 'comment'";
      } else if (what == 8 && !t.foreign_keys.empty()) {
        if (chance(50)) {
          t.foreign_keys.clear();
        } else {
          // PostgreSQL can't change a foreign key's action in place, so the writer has to replace
          // the constraint, here under a new name as well.
          t.foreign_keys[0].on_delete = "CASCADE";
          t.foreign_keys[0].name = "fk_" + std::to_string(next_++);
        }
      }
    }
    return t;
  }

 private:
  // Columns that something else depends on: id carries the primary key, pid the foreign key, and b
  // the generated expression. Generated columns themselves are left alone too.
  static bool fixed(const ColumnDef& c) {
    return c.name == "id" || c.name == "pid" || c.name == "b" || c.generated.has_value();
  }

  std::mt19937 rng_;
  // Shared by columns, indexes and foreign keys and never reset, so a generated name that ends in
  // a number isn't used twice in a run.
  uint32_t next_ = 0;
};

// Warnings don't count, so definitions that only draw warnings are still run against the server.
bool has_errors(const std::vector<DdlIssue>& issues) {
  return std::any_of(issues.begin(), issues.end(), [](const DdlIssue& i) { return !i.warning; });
}

TEST_F(PgDdlLive, RandomDefinitionsRoundTrip) {
  uint32_t seed = 20261226;
  // The seed is printed below; setting QUARN_DDL_SEED to that number replays the same run.
  if (const char* s = std::getenv("QUARN_DDL_SEED"))
    seed = static_cast<uint32_t>(std::strtoul(s, nullptr, 10));
  std::printf("[ seed    ] %u\n", seed);
  Generator gen(seed);
  // The target lives in a second schema under the same table name, so that
  // the names the server derives (t_pkey) agree.
  const std::string schema2 = schema_ + "_2";
  exec("CREATE SCHEMA " + postgres_quote_ident(schema2));
  extra_.push_back("");
  const std::string parent = unique_name("parent");
  // The parent is in public, outside both schemas, so the foreign keys of both tables point at the
  // same table and their definitions can agree.
  exec("CREATE TABLE public." + postgres_quote_ident(parent) + " (id integer PRIMARY KEY)");
  extra_.back() = "public." + postgres_quote_ident(parent);
  ServerChoices choices;
  choices.flavor = flavor_;

  const int kRounds = 150;
  int created = 0;
  int altered = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TableDef source = gen.table(schema_ + ".t", parent);
    if (has_errors(postgres_validate(source, ValidateContext{choices}))) continue;
    const std::string create_source = postgres_create_table_sql(source, flavor_);
    ASSERT_EQ(run(create_source), "") << create_source;
    ++created;
    const TableDef loaded = as_loaded(source);
    TableDef target;
    bool valid = false;
    // Each attempt starts again from the loaded table, not from the rejected target. After 20
    // failures the round only counts its CREATE and drops the table.
    for (int attempt = 0; attempt < 20 && !valid; ++attempt) {
      target = gen.edit(loaded);
      valid = !has_errors(postgres_validate(target, ValidateContext{choices, nullptr, &loaded}));
    }
    if (valid) {
      TableDef fresh = target;
      fresh.name = schema2 + ".t";
      const std::string create_target = postgres_create_table_sql(fresh, flavor_);
      ASSERT_EQ(run(create_target), "") << create_target;
      ++created;
      const Strings alter = postgres_alter_sql(loaded, target, flavor_);
      std::string all;
      // Collected only for the failure messages; the statements themselves run one by one below.
      for (const std::string& s : alter) all += s + ";\n";
      for (const std::string& s : alter) ASSERT_EQ(run(s), "") << create_source << "\n" << all;
      ++altered;
      // The server judges the result: the altered table in schema_ must read the same as the one
      // created directly from the target.
      Strings want = describe(schema2, "t");
      for (std::string& line : want) {
        for (size_t at; (at = line.find("S_2")) != std::string::npos;) line.replace(at, 3, "S");
      }
      EXPECT_EQ(describe(schema_, "t"), want) << create_source << "\n--\n"
                                              << all << "--\n"
                                              << create_target;
      exec("DROP TABLE " + postgres_quote_ident(schema2) + ".\"t\"");
    }
    exec("DROP TABLE " + postgres_quote_ident(schema_) + ".\"t\"");
    // exec and EXPECT_EQ record a failure without stopping, so this check ends the run at the
    // first bad round and keeps later ones from hiding it.
    if (HasFailure()) break;
  }
  exec("DROP SCHEMA " + postgres_quote_ident(schema2) + " CASCADE");
  std::printf("[ counts  ] %d definitions created, %d altered\n", created, altered);
  // A full round counts two CREATEs and one ALTER, so 150 rounds give at most 300 and 150. The
  // minimums catch a run in which validation turned down so many definitions that little was
  // tested.
  EXPECT_GE(created, 200);
  EXPECT_GE(altered, 100);
}

}  // namespace
