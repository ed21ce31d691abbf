// The query tab's decisions without a window: confirmations, plans,
// editability, the key check, line comments, the recent list and the footer.
#include <gtest/gtest.h>

#include <random>

#include "core/result.h"
#include "core/sql/classify.h"
#include "src/query/messages.h"
#include "src/query/query_logic.h"

namespace {

using namespace quarn::query;
namespace core = quarn::core;
using core::Driver;

core::ConnectionConfig config(Driver d, core::Environment env, bool safe, bool read_only) {
  core::ConnectionConfig c;
  c.driver = d;
  c.environment = env;
  c.safe_mode = safe;
  c.read_only = read_only;
  return c;
}

TEST(QueryRiskConfirmation, TitlesLabelsAndEmphasisByConnection) {
  const auto prod = config(Driver::MySQL, core::Environment::Production, false, false);
  const std::string del = "DELETE FROM t";
  const auto warning = core::sql::risk_warning_for_dialect(del, false, true, Driver::MySQL);
  ASSERT_TRUE(warning);

  auto one = risk_confirmation({"SELECT 1", del}, prod);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->title, *warning + "?");
  EXPECT_EQ(one->confirm_label, "Run on Production");
  EXPECT_TRUE(one->emphasis);
  EXPECT_EQ(one->body, "-- " + *warning + "\nDELETE FROM t");

  auto two = risk_confirmation({"DELETE FROM t", "  UPDATE t SET a = 1  "}, prod);
  ASSERT_TRUE(two);
  EXPECT_EQ(two->title, "Run 2 statements that change data on Production?");
  EXPECT_NE(two->body.find(";\n\n-- "), std::string::npos) << two->body;
  EXPECT_TRUE(two->body.ends_with("\nUPDATE t SET a = 1")) << two->body;

  const auto safe = config(Driver::Postgres, core::Environment::Local, true, false);
  auto s = risk_confirmation({"UPDATE t SET a = 1 WHERE id = 2"}, safe);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->confirm_label, "Run");
  auto many = risk_confirmation({"DELETE FROM a", "DELETE FROM b"}, safe);
  ASSERT_TRUE(many);
  EXPECT_EQ(many->title, "Run 2 statements that change data?");

  // A read-only connection never asks: the run refuses the writes itself.
  EXPECT_FALSE(
      risk_confirmation({del}, config(Driver::MySQL, core::Environment::Production, true, true)));
  EXPECT_FALSE(risk_confirmation({"SELECT 1"}, prod));
  EXPECT_FALSE(risk_confirmation(
      {del}, config(Driver::MySQL, core::Environment::Development, false, false)));
}

// A statement whose first word names no kind (a typo) is asked about as
// written, quoted as the read-only refusal quotes it.
TEST(QueryRiskConfirmation, AnUnknownStatementIsQuotedAsWritten) {
  const auto safe = config(Driver::Postgres, core::Environment::Local, true, false);
  auto q = risk_confirmation({"SELEC oops"}, safe);
  ASSERT_TRUE(q);
  EXPECT_EQ(q->title, "“SELEC oops” may change data or schema.");
  EXPECT_EQ(q->body, "-- “SELEC oops” may change data or schema.\nSELEC oops");
  EXPECT_EQ(q->confirm_label, "Run");
}

// The question about a long script counts every warned statement but shows
// only the first ten, then how many more; statements that ask nothing are
// neither counted nor shown.
TEST(QueryRiskConfirmation, ALongScriptShowsItsFirstStatementsAndCountsTheRest) {
  struct Case {
    size_t writes;
    std::string title;
    size_t shown;
    std::string tail;  // the body's end
  };
  const std::vector<Case> cases = {
      {2, "Run 2 statements that change data on Production?", 2, "\nINSERT INTO t VALUES (1)"},
      {10, "Run 10 statements that change data on Production?", 10, "\nINSERT INTO t VALUES (9)"},
      {11, "Run 11 statements that change data on Production?", 10, ";\n\n… and 1 more statement"},
      {20000, "Run 20000 statements that change data on Production?", 10,
       ";\n\n… and 19,990 more statements"},
  };
  for (Driver d : {Driver::MySQL, Driver::Postgres, Driver::SqlServer}) {
    const auto prod = config(d, core::Environment::Production, false, false);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.writes) + " writes, dialect " + std::to_string(int(d)));
      Batch batch;
      for (size_t i = 0; i < c.writes; ++i) {
        batch.push_back("SELECT " + std::to_string(i));
        batch.push_back("  INSERT INTO t VALUES (" + std::to_string(i) + ")\n");
      }
      auto q = risk_confirmation(batch, prod);
      ASSERT_TRUE(q);
      EXPECT_EQ(q->title, c.title);
      EXPECT_TRUE(q->body.ends_with(c.tail)) << q->body.substr(q->body.size() - 80);
      size_t blocks = 0;
      for (size_t at = q->body.find("-- "); at != std::string::npos;
           at = q->body.find("-- ", at + 1)) {
        ++blocks;
      }
      EXPECT_EQ(blocks, c.shown);
      EXPECT_TRUE(
          q->body.starts_with("-- INSERT on a Production connection\n"
                              "INSERT INTO t VALUES (0);\n\n"))
          << q->body.substr(0, 80);
      EXPECT_EQ(q->body.find("SELECT"), std::string::npos);
      EXPECT_LT(q->body.size(), 1000u);
    }
  }
}

// The emphasis follows every warned statement, also those past the ones
// shown: a DELETE without WHERE at the end of a long safe-mode script still
// marks the question as dangerous.
TEST(QueryRiskConfirmation, AReasonPastTheShownStatementsStillEmphasises) {
  for (Driver d : {Driver::MySQL, Driver::Postgres}) {
    const auto safe = config(d, core::Environment::Local, true, false);
    Batch batch(std::vector<std::string>(50, "INSERT INTO t VALUES (1)"));
    auto plain = risk_confirmation(batch, safe);
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->emphasis);
    batch.push_back("DELETE FROM t");
    auto marked = risk_confirmation(batch, safe);
    ASSERT_TRUE(marked);
    EXPECT_TRUE(marked->emphasis);
    EXPECT_EQ(marked->title, "Run 51 statements that change data?");
    const auto warning = core::sql::risk_warning_for_dialect("DELETE FROM t", true, false, d);
    ASSERT_TRUE(warning);
    EXPECT_TRUE(marked->body.starts_with("-- " + *warning + "\nDELETE FROM t;\n\n-- "))
        << marked->body.substr(0, 120);
    EXPECT_TRUE(marked->body.ends_with("… and 41 more statements"));
  }
}

// Every statement with a risk reason is listed, however far down the script
// it stands, ahead of the plain writes that fill the rest of the room; the
// count after them tells what is not shown.
TEST(QueryRiskConfirmation, EveryStatementWithAReasonIsShownFirst) {
  struct Case {
    std::string name;
    Batch batch;
    std::vector<std::string> shown;  // the statements listed, in order
    std::string tail;
  };
  auto updates = [](int from, int to) {
    std::vector<std::string> v;
    for (int i = from; i <= to; ++i) {
      v.push_back("UPDATE tt SET a = " + std::to_string(i) + " WHERE id = " + std::to_string(i));
    }
    return v;
  };
  auto cat = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  std::vector<std::string> drops;
  for (int i = 0; i < 150; ++i) drops.push_back("DROP TABLE t" + std::to_string(i));
  const std::vector<Case> cases = {
      {"a drop after eleven updates", Batch(cat(updates(1, 11), {"DROP TABLE tt"})),
       cat({"DROP TABLE tt"}, updates(1, 9)), "… and 2 more statements"},
      {"two drops spread through the script",
       Batch(cat(cat(cat(updates(1, 5), {"DROP TABLE a"}), updates(6, 30)), {"DELETE FROM b"})),
       cat({"DROP TABLE a", "DELETE FROM b"}, updates(1, 8)), "… and 22 more statements"},
      {"a drop among few updates", Batch(cat(updates(1, 3), {"TRUNCATE TABLE tt"})),
       cat({"TRUNCATE TABLE tt"}, updates(1, 3)), "\nUPDATE tt SET a = 3 WHERE id = 3"},
      {"more drops than the usual room",
       Batch(cat(updates(1, 20), {drops.begin(), drops.begin() + 12})),
       {drops.begin(), drops.begin() + 12},
       "… and 20 more statements"},
      {"a flood of drops",
       Batch(drops),
       {drops.begin(), drops.begin() + 100},
       "… and 50 more statements"},
  };
  for (Driver d : {Driver::MySQL, Driver::Postgres}) {
    const auto safe = config(d, core::Environment::Local, true, false);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + ", dialect " + std::to_string(int(d)));
      auto q = risk_confirmation(c.batch, safe);
      ASSERT_TRUE(q);
      EXPECT_TRUE(q->emphasis);
      EXPECT_EQ(q->title,
                "Run " + std::to_string(c.batch.size()) + " statements that change data?");
      std::vector<std::string> listed;
      for (size_t at = q->body.find("-- "); at != std::string::npos;
           at = q->body.find("-- ", at + 1)) {
        const size_t start = q->body.find('\n', at) + 1;
        const size_t end = q->body.find(";\n\n", start);
        listed.push_back(q->body.substr(start, end == std::string::npos ? end : end - start));
      }
      EXPECT_EQ(listed, c.shown);
      EXPECT_TRUE(q->body.ends_with(c.tail)) << q->body.substr(q->body.size() - 80);
    }
  }
}

// A statement of megabytes is shown by its start, cut between characters.
TEST(QueryRiskConfirmation, AHugeStatementIsShownByItsStart) {
  const auto safe = config(Driver::Postgres, core::Environment::Local, true, false);
  struct Case {
    std::string statement;
    bool cut;
  };
  // Byte 2000 falls inside an 'é' (two bytes each), so the cut steps back.
  std::string values = "INSERT INTO t VALUES ('";
  for (int i = 0; i < 500000; ++i) values += "é";
  values += "')";
  std::string odd = "INSERT INTO t VALUES ('x";  // here it falls between two
  for (int i = 0; i < 500000; ++i) odd += "é";
  odd += "')";
  const std::string fits = "INSERT INTO t VALUES ('" + std::string(1970, 'a') + "')";
  const std::vector<Case> cases = {{values, true}, {odd, true}, {fits, false}};
  for (const Case& c : cases) {
    auto q = risk_confirmation({c.statement}, safe);
    ASSERT_TRUE(q);
    const std::string head = "-- INSERT changes data or schema\n";
    ASSERT_TRUE(q->body.starts_with(head));
    const std::string shown = q->body.substr(head.size());
    if (!c.cut) {
      EXPECT_EQ(shown, c.statement);
      continue;
    }
    EXPECT_LE(shown.size(), 2000u + std::string("…").size());
    EXPECT_GE(shown.size(), 1990u);
    ASSERT_TRUE(shown.ends_with("…"));
    const std::string kept = shown.substr(0, shown.size() - std::string("…").size());
    EXPECT_TRUE(c.statement.starts_with(kept));
    // Whole characters only: the next byte of the statement starts one.
    EXPECT_NE(static_cast<unsigned char>(c.statement[kept.size()]) & 0xC0, 0x80);
  }
}

TEST(QueryRunNote, SplitsWarningAndStatementAndRunsFromIt) {
  const Batch batch = {"SELECT 1", "DELETE FROM t", "SELECT 2"};
  NoteConfirm n = note_confirmation("Deletes every row\n\nDELETE FROM t", batch);
  EXPECT_EQ(n.text.title, "Deletes every row");
  EXPECT_EQ(n.text.body, "DELETE FROM t");
  EXPECT_EQ(n.text.confirm_label, "Run Anyway");
  EXPECT_TRUE(n.text.emphasis);
  EXPECT_EQ(n.remaining, (Batch{"DELETE FROM t", "SELECT 2"}));
  NoteConfirm lost = note_confirmation("W\n\nDROP TABLE x", batch);
  EXPECT_EQ(lost.remaining, batch);
  NoteConfirm bare = note_confirmation("only a warning", batch);
  EXPECT_EQ(bare.text.title, "only a warning");
  EXPECT_EQ(bare.text.body, "");
}

core::OutcomePtr outcome_of(std::string sql, std::vector<core::ResultColumn> columns,
                            const std::vector<std::vector<const char*>>& rows) {
  auto o = core::new_outcome_with_columns(std::move(sql), std::move(columns));
  core::CellBatch batch(o->columns.size());
  for (const auto& r : rows) {
    for (const char* cell : r) {
      if (cell == nullptr) {
        batch.push_null();
      } else {
        batch.push(cell);
      }
    }
  }
  core::append_outcome_rows(*o, batch);
  core::outcome_end(*o, core::OutcomeState::Done);
  return o;
}

core::ResultColumn col(std::string name, std::string table = "", std::string org = "",
                       std::string db = "shop") {
  core::ResultColumn c;
  c.name = std::move(name);
  c.org_table = std::move(table);
  c.org_name = org.empty() && !c.org_table.empty() ? c.name : std::move(org);
  c.schema = std::move(db);
  return c;
}

// One row per plan line: every row's first cell belongs to the plan.
TEST(QueryPlanOutput, TheViewShowsEveryRowOfThePlan) {
  auto o =
      outcome_of("EXPLAIN SELECT g FROM generate_series(1,10) g WHERE g > 5", {col("QUERY PLAN")},
                 {{"Function Scan on generate_series g  (cost=0.00..0.12 rows=3 width=4)"},
                  {"  Filter: (g > 5)"}});
  EXPECT_EQ(plan_text(*o),
            "Function Scan on generate_series g  (cost=0.00..0.12 rows=3 width=4)\n"
            "  Filter: (g > 5)");
  EXPECT_EQ(plan_lines("a\tb\r\nc"), (std::vector<std::string>{"a    b", "c"}));
}

TEST(QueryEditability, DecidedFromTheColumnsAndTheFromClause) {
  using K = EditDecision::Kind;
  struct Case {
    const char* sql;
    std::vector<core::ResultColumn> cols;
    K kind;
    const char* note;
  } cases[] = {
      {"SELECT id, name FROM t", {col("id", "t"), col("name", "t")}, K::NeedsKeyCheck, ""},
      {"SELECT id, name FROM `t` WHERE id > 1 ORDER BY 1",
       {col("id", "t"), col("name", "t")},
       K::NeedsKeyCheck,
       ""},
      {"SELECT a.x, b.y FROM b JOIN a ON a.id = b.id",
       {col("x", "b"), col("y", "a")},
       K::NotEditable,
       "it joins several tables (a, b)"},
      // A self-join: one source table, read twice.
      {"SELECT x.id, x.name FROM t x JOIN t y ON y.id = x.parent",
       {col("id", "t"), col("name", "t")},
       K::NotEditable,
       "it reads t more than once"},
      {"SELECT x.id, x.name FROM t x, t y",
       {col("id", "t"), col("name", "t")},
       K::NotEditable,
       "it reads t more than once"},
      {"SELECT id, id AS again FROM t",
       {col("id", "t"), col("again", "t", "id")},
       K::NotEditable,
       "the column id appears twice"},
      {"SELECT id, COUNT(*) AS n FROM t GROUP BY id",
       {col("id", "t"), col("n")},
       K::NotEditable,
       "it uses expressions (n)"},
      {"SELECT id FROM (SELECT id FROM t) s",
       {col("id", "t")},
       K::NotEditable,
       "it doesn't read t directly"},
      {"SELECT id, (SELECT 1 FROM u JOIN v) FROM t WHERE id IN (SELECT id FROM t)",
       {col("id", "t")},
       K::NeedsKeyCheck,
       ""},
  };
  for (const auto& c : cases) {
    auto o = outcome_of(c.sql, c.cols, {});
    const EditDecision d = decide_editability(*o, false, false, false);
    EXPECT_EQ(d.kind, c.kind) << c.sql;
    EXPECT_EQ(d.note, c.note) << c.sql;
  }
  auto single = outcome_of("SELECT id FROM t", {col("id", "t")}, {});
  const EditDecision ro = decide_editability(*single, false, false, true);
  EXPECT_EQ(ro.kind, K::ReadOnlyConnection);
  EXPECT_EQ(ro.note, "read-only connection");
  EXPECT_EQ(ro.database, "shop");
  EXPECT_EQ(ro.table, "t");
  EXPECT_EQ(decide_editability(*single, true, false, false).kind, K::NotEditable);
  EXPECT_EQ(decide_editability(*single, false, true, false).kind, K::NotEditable);
}

// On PostgreSQL a result's table is its schema and name apart: a dot in a
// name, or a schema in upper case, names that table and no other.
TEST(QueryEditability, TablesAreToldApartByTheirParts) {
  using K = EditDecision::Kind;
  auto pg = [](std::string name, std::string schema, std::string table) {
    core::ResultColumn c = col(std::move(name), std::move(table));
    c.org_schema = std::move(schema);
    return c;
  };
  auto decide = [](std::vector<core::ResultColumn> cols) {
    auto o = outcome_of("SELECT id, v FROM x", std::move(cols), {});
    return decide_editability(*o, false, false, false, core::Driver::Postgres);
  };
  const EditDecision dotted = decide({pg("id", "public", "my.t"), pg("v", "public", "my.t")});
  EXPECT_EQ(dotted.kind, K::NeedsKeyCheck);
  EXPECT_EQ(dotted.table, "\"my.t\"");
  EXPECT_EQ(dotted.source, (core::TableRef{"shop", "public", "my.t"}));
  const EditDecision other = decide({pg("id", "my", "t"), pg("v", "my", "t")});
  EXPECT_EQ(other.table, "my.t");
  EXPECT_EQ(other.source, (core::TableRef{"shop", "my", "t"}));
  const EditDecision upper = decide({pg("id", "Public", "orders"), pg("v", "Public", "orders")});
  EXPECT_EQ(upper.kind, K::NeedsKeyCheck);
  EXPECT_EQ(upper.table, "\"Public\".orders");
  const EditDecision both = decide({pg("id", "my", "t"), pg("v", "public", "my.t")});
  EXPECT_EQ(both.kind, K::NotEditable);
  EXPECT_EQ(both.note, "it joins several tables (my.t, \"my.t\")");
  const EditDecision schemas = decide({pg("id", "a", "t"), pg("v", "b", "t")});
  EXPECT_EQ(schemas.note, "it joins several tables (a.t, b.t)");
}

quarn::core::session::ColumnInfo table_col(std::string name) {
  quarn::core::session::ColumnInfo c;
  c.name = std::move(name);
  c.column_type = "text";
  return c;
}

TEST(QueryKeyCheck, KeysNamedByTheServerOrTheDriver) {
  const std::vector<quarn::core::session::ColumnInfo> table = {table_col("id"), table_col("tenant"),
                                                               table_col("name")};
  const std::vector<core::ResultColumn> result = {col("id", "t"), col("name", "t")};

  auto ok = apply_key_check("t", &table, {"id"}, result);
  EXPECT_TRUE(ok.editable);
  EXPECT_EQ(ok.note, "t");
  EXPECT_EQ(ok.key_columns, (std::vector<size_t>{0}));

  // A key on a prefix of the column names the bare column as the row key.
  auto prefix = apply_key_check("t", &table, {"name(10)"}, result);
  EXPECT_TRUE(prefix.editable) << prefix.note;
  EXPECT_EQ(prefix.key_columns, (std::vector<size_t>{1}));

  auto missing = apply_key_check("t", &table, {"id", "tenant"}, result);
  EXPECT_FALSE(missing.editable);
  EXPECT_EQ(missing.note, "select the key column id, tenant to edit");

  auto upper = apply_key_check("t", &table, {"ID"}, result);
  EXPECT_FALSE(upper.editable);

  EXPECT_EQ(apply_key_check("v", nullptr, {"id"}, result).note, "v is a view, not a base table");
  EXPECT_EQ(apply_key_check("t", &table, {}, result).note, "t has no primary or unique key");

  std::vector<core::ResultColumn> marked = result;
  marked[0].primary_key = true;
  auto from_driver = apply_key_check("t", &table, {}, marked);
  EXPECT_TRUE(from_driver.editable);
  EXPECT_EQ(from_driver.key_columns, (std::vector<size_t>{0}));
}

// Each result column is edited as the table's column it reads: enum and set
// columns get their members, an alias is looked through, and a column the
// catalog lacks keeps the result's own type.
TEST(QueryKeyCheck, ResultColumnsAreEditedAsTheirTableColumns) {
  auto def = [](std::string name, std::string column_type, std::string data_type) {
    quarn::core::session::ColumnInfo c;
    c.name = std::move(name);
    c.column_type = std::move(column_type);
    c.data_type = std::move(data_type);
    return c;
  };
  const std::vector<quarn::core::session::ColumnInfo> table = {
      def("id", "int(11)", "int"), def("mood", "enum('calm','odd, or not')", "enum"),
      def("tags", "set('a','b')", "set"), def("j", "longtext", "longtext")};
  std::vector<core::ResultColumn> result = {col("id", "t"), col("mood", "t"), col("t2", "t"),
                                            col("j", "t"), col("extra", "t")};
  result[2].org_name = "tags";  // SELECT tags AS t2
  result[4].type_name = "BIGINT";
  result[4].kind = core::ColumnKind::Integer;
  using quarn::grid::EditorKind;
  const auto editors = result_column_editors(&table, result);
  ASSERT_EQ(editors.size(), result.size());
  EXPECT_EQ(editors[0].kind, EditorKind::Integer);
  EXPECT_EQ(editors[1].kind, EditorKind::Enum);
  EXPECT_EQ(editors[1].options, (std::vector<std::string>{"calm", "odd, or not"}));
  EXPECT_EQ(editors[1].type_text, "enum('calm','odd, or not')");
  EXPECT_EQ(editors[2].kind, EditorKind::Set);
  EXPECT_EQ(editors[2].options, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(editors[3].type_text, "longtext");
  EXPECT_EQ(editors[4].kind, EditorKind::Integer);
  EXPECT_EQ(editors[4].type_text, "bigint");
  // Without the table's columns every description is the result's own.
  EXPECT_EQ(result_column_editors(nullptr, result)[1].kind, EditorKind::Text);
}

TEST(QueryEditNotices, TextsByState) {
  using quarn::query::EditState;
  EXPECT_EQ(edit_notice(EditState::Checking, ""), "Checking whether this result can be edited…");
  EXPECT_EQ(edit_notice(EditState::ReadOnly, "read-only connection"),
            "Read-only connection — editing is off");
  EXPECT_EQ(edit_notice(EditState::ReadOnly, ""), "This result can't be edited");
  EXPECT_EQ(edit_notice(EditState::ReadOnly, "it uses expressions (n)"),
            "This result can't be edited: it uses expressions (n)");
  EXPECT_EQ(edit_notice(EditState::Editable, "t"), std::nullopt);
  EXPECT_EQ(edit_notice(EditState::Unchecked, ""), std::nullopt);
  EXPECT_EQ(edit_pill_text(EditState::Editable, "orders"), "editable · orders");
  EXPECT_EQ(edit_pill_text(EditState::ReadOnly, ""), "read-only result");
  EXPECT_EQ(edit_pill_text(EditState::ReadOnly, "x"), "read-only result · x");
  EXPECT_EQ(edit_pill_text(EditState::Checking, ""), std::nullopt);
}

TEST(QueryLineComments, TogglesWholeLines) {
  struct Case {
    const char* text;
    size_t from, to, caret;
    const char* want;
    size_t want_caret;
  } cases[] = {
      {"SELECT 1", 3, 3, 3, "-- SELECT 1", 6},
      {"SELECT 1\n-- SELECT 2", 0, 20, 20, "-- SELECT 1\n-- -- SELECT 2", 23},
      {"-- SELECT 1\n-- -- SELECT 2", 0, 26, 26, "SELECT 1\n-- SELECT 2", 20},
      {"-- SELECT 1\n-- -- SELECT 2", 0, 26, 14, "SELECT 1\n-- SELECT 2", 11},
      {"SELECT 1;\n\nSELECT 2;", 10, 10, 10, "SELECT 1;\n\nSELECT 2;", 10},
      {"  --x", 5, 5, 5, "  x", 3},
      {"", 0, 0, 0, "", 0},
  };
  for (const auto& c : cases) {
    const EditorEdit e = toggle_line_comments(c.text, c.from, c.to, c.caret);
    EXPECT_EQ(e.text, c.want) << c.text;
    EXPECT_EQ(e.caret, c.want_caret) << c.text;
  }
}

TEST(QueryRecentStatements, OncePerTextAndTheNewest500) {
  std::vector<std::string> recent;
  record_recent(recent, {"SELECT 1;", "  SELECT 1 ; ;", "", ";", "SELECT 2"});
  EXPECT_EQ(recent, (std::vector<std::string>{"SELECT 1", "SELECT 2"}));
  recent.clear();
  for (int i = 0; i < 501; ++i) record_recent(recent, {"SELECT " + std::to_string(i)});
  ASSERT_EQ(recent.size(), 500u);
  EXPECT_EQ(recent.front(), "SELECT 1");
  EXPECT_EQ(recent.back(), "SELECT 500");
}

// The list against the plain rule (each statement once, in the order first
// seen, the newest 500 kept) over batches of every size around the cap,
// with repeats inside a batch and of statements already held.
TEST(QueryRecentStatements, LargeBatchesKeepWhatThePlainRuleKeeps) {
  auto plain = [](std::vector<std::string> recent, const std::vector<std::string>& batch) {
    for (const std::string& s : batch) {
      std::string bare = bare_statement(s);
      if (bare.empty() || std::find(recent.begin(), recent.end(), bare) != recent.end()) continue;
      recent.push_back(std::move(bare));
    }
    if (recent.size() > 500) recent.erase(recent.begin(), recent.end() - 500);
    return recent;
  };
  std::mt19937 rng(7);
  for (size_t held : {0u, 3u, 499u, 500u}) {
    for (size_t size : {1u, 10u, 499u, 500u, 501u, 1200u}) {
      std::vector<std::string> recent;
      for (size_t i = 0; i < held; ++i) recent.push_back("SELECT " + std::to_string(i));
      std::vector<std::string> batch;
      for (size_t i = 0; i < size; ++i) {
        // Numbers below `held` are already listed; some come twice.
        batch.push_back("SELECT " + std::to_string(rng() % (held + size)) + (i % 3 ? ";" : " "));
      }
      std::vector<std::string> fast = recent;
      record_recent(fast, batch);
      EXPECT_EQ(fast, plain(recent, batch)) << held << " held, batch of " << size;
    }
  }
}

// A long batch reduced to its candidates records what the whole batch
// records, whatever the list held: statements already listed, repeats, and
// more distinct statements than the list keeps.
TEST(QueryRecentStatements, TheCandidatesOfABatchRecordWhatTheBatchRecords) {
  std::mt19937 rng(11);
  struct Case {
    size_t held;
    size_t size;
    size_t spread;  // distinct numbers the batch draws from
  };
  const std::vector<Case> cases = {{0, 0, 1},         {0, 5, 3},         {500, 2000, 2500},
                                   {500, 3000, 600},  {250, 4000, 4000}, {500, 20000, 30000},
                                   {499, 1001, 1500}, {0, 1000, 1000}};
  for (const Case& c : cases) {
    std::vector<std::string> recent;
    for (size_t i = 0; i < c.held; ++i) recent.push_back("SELECT " + std::to_string(i * 2));
    Batch batch;
    for (size_t i = 0; i < c.size; ++i) {
      batch.push_back(" SELECT " + std::to_string(rng() % c.spread) + (i % 2 ? ";" : ""));
    }
    const Batch candidates = recent_candidates(batch);
    EXPECT_LE(candidates.size(), 2 * kRecentMax);
    std::vector<std::string> whole = recent;
    record_recent(whole, batch);
    std::vector<std::string> reduced = recent;
    record_recent(reduced, candidates);
    EXPECT_EQ(reduced, whole) << c.held << " held, batch of " << c.size;
  }
}

TEST(QueryFooter, StatusTextOfAResult) {
  ResultStatus s;
  s.rows = 1000;
  s.shown_us = 12'000;
  s.first_row_us = 3'000;
  s.held_bytes = 98'714;
  s.capped = true;
  EXPECT_EQ(result_status_text(s), "1,000 rows · 12 ms (first row 3 ms) · 96.4 KB · capped");
  ResultStatus r;
  r.rows = 12000;
  r.running = true;
  r.shown_us = 1500;
  r.held_bytes = 512;
  r.stopped = true;
  EXPECT_EQ(result_status_text(r), "Fetching… 12,000 rows · 2 ms · 512 B · stopped");
}

TEST(QueryMessages, StatementOnOneLine) {
  EXPECT_EQ(one_line_statement("SELECT a,\n\n    b\r\n  FROM t"), "SELECT a, b FROM t");
  const std::string long_text(500, 'x');
  EXPECT_EQ(one_line_statement(long_text).size(), 160u);
  std::string wide;
  for (int i = 0; i < 200; ++i) wide += "é";
  EXPECT_EQ(one_line_statement(wide).size(), 320u);  // 160 characters of two bytes
}

TEST(QuerySmallPieces, ListsSetMembersAndTheSplit) {
  EXPECT_EQ(text_split("a, ,b", ','), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(text_split("", ',').empty());
  EXPECT_TRUE(text_split(" , ,, ", ',').empty());
  EXPECT_EQ(next_unknown_set_member("a,,b", {"a", "b"}), std::nullopt);
  EXPECT_EQ(next_unknown_set_member("a, b", {"a", "b"}), " b");
  EXPECT_EQ(next_unknown_set_member("", {"a"}), std::nullopt);
  EXPECT_EQ(clamp_split(0.01), 0.12);
  EXPECT_EQ(clamp_split(0.99), 0.85);
  EXPECT_EQ(clamp_split(0.4), 0.4);
}

TEST(QueryRefresh, PlansRunAgainAsPlans) {
  EXPECT_TRUE(refresh_runs_as_plan({"EXPLAIN FORMAT=TREE SELECT 1"}));
  EXPECT_FALSE(refresh_runs_as_plan({"explain select 1"}));
  EXPECT_TRUE(refresh_runs_as_plan({"SET SHOWPLAN_TEXT ON", "SELECT 1", "SET SHOWPLAN_TEXT OFF"}));
  EXPECT_FALSE(refresh_runs_as_plan({"SELECT 1"}));
  EXPECT_EQ(result_tab_label(0, 1, false), "Result");
  EXPECT_EQ(result_tab_label(1, 3, false), "Result 2");
  EXPECT_EQ(result_tab_label(0, 1, true), "Plan");
}

}  // namespace

#include <QApplication>
#include <QClipboard>
#include <QTest>
#include <functional>

#include "src/kit/editor.h"
#include "src/query/statement_highlight.h"

namespace {

TEST(QueryStatementHighlight, MarksTheStatementUnderTheCaretOnly) {
  quarn::kit::CodeEditor editor("e");
  editor.resize(600, 300);
  editor.setText("SELECT 1;\n\nSELECT a,\n  b\nFROM t;\n\nSELECT 3;");
  auto* mark = new StatementHighlight(&editor, Driver::Postgres);
  editor.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
  editor.setCursorPosition(3, 1);
  ASSERT_EQ(mark->marked_lines(), std::make_pair(2, 4));
  const QRect box = mark->box();
  ASSERT_FALSE(box.isEmpty());
  const int line_h = static_cast<int>(editor.SendScintilla(QsciScintillaBase::SCI_TEXTHEIGHT, 0UL));
  EXPECT_EQ(box.height(), 3 * line_h + 6);
  EXPECT_EQ(box.x() + box.width(), mark->width() - 14);
  // Moving within the statement searches nothing again; typing does.
  const uint64_t searches = mark->searches();
  editor.setCursorPosition(3, 1);
  (void)mark->marked_lines();
  EXPECT_EQ(mark->searches(), searches);
  editor.setSelection(3, 0, 3, 2);
  EXPECT_EQ(mark->marked_lines(), std::nullopt);
  EXPECT_TRUE(mark->box().isEmpty());
  editor.setSelection(0, 3, 0, 3);
  EXPECT_EQ(mark->marked_lines(), std::make_pair(0, 0));
  // Past two million bytes the highlight is off.
  editor.setText(QString(2'000'001, 'x'));
  editor.setCursorPosition(0, 1);
  EXPECT_EQ(mark->marked_lines(), std::nullopt);
}

// A line wider than the editor: the box reaches past its end wherever the
// view is scrolled sideways, so the box's edge never cuts through the text.
TEST(QueryStatementHighlight, TheBoxSpansTheWidestLineInView) {
  quarn::kit::CodeEditor editor("e");
  editor.resize(400, 300);
  const QString wide = "SELECT " + QString("column_number_1, ").repeated(30) + "x";
  editor.setText("SELECT 1;\n" + wide + "\nFROM t;\nSELECT 2;");
  auto* mark = new StatementHighlight(&editor, Driver::Postgres);
  editor.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
  editor.setCursorPosition(2, 1);
  ASSERT_EQ(mark->marked_lines(), std::make_pair(1, 2));
  const auto end_x = [&] {
    const long end = editor.SendScintilla(QsciScintillaBase::SCI_GETLINEENDPOSITION, 1UL);
    return static_cast<int>(
        editor.SendScintilla(QsciScintillaBase::SCI_POINTXFROMPOSITION, 0UL, end));
  };
  ASSERT_GT(end_x(), mark->width());
  for (int scrolled : {0, 300, 100000}) {
    editor.SendScintilla(QsciScintillaBase::SCI_SETXOFFSET, static_cast<unsigned long>(scrolled));
    const QRect box = mark->box();
    ASSERT_FALSE(box.isEmpty()) << scrolled;
    EXPECT_GE(box.x() + box.width(), end_x() + 7) << scrolled;
    EXPECT_GE(box.x() + box.width(), mark->width() - 14) << scrolled;
  }
  // A statement of short lines keeps the box 14 px inside the right edge.
  editor.SendScintilla(QsciScintillaBase::SCI_SETXOFFSET, 0UL);
  editor.setCursorPosition(3, 1);
  EXPECT_EQ(mark->box().x() + mark->box().width(), mark->width() - 14);
}

}  // namespace

namespace {

// The style of every byte of the editor, after styling it all.
std::vector<int> editor_styles(quarn::kit::CodeEditor& e, long from, long to) {
  e.SendScintilla(QsciScintillaBase::SCI_COLOURISE, 0UL, -1L);
  // A large text is styled a bounded piece per call: asked again until the
  // range is in.
  for (long done = e.SendScintilla(QsciScintillaBase::SCI_GETENDSTYLED); done < to;) {
    e.SendScintilla(QsciScintillaBase::SCI_COLOURISE, static_cast<unsigned long>(done), to);
    const long now = e.SendScintilla(QsciScintillaBase::SCI_GETENDSTYLED);
    if (now <= done) break;
    done = now;
  }
  std::vector<int> out;
  for (long i = from; i < to; ++i) {
    const auto style = static_cast<int>(
        e.SendScintilla(QsciScintillaBase::SCI_GETSTYLEAT, static_cast<unsigned long>(i)));
    // A long line's bytes take a style or its twin, which looks the same.
    out.push_back(style >= quarn::kit::SqlLexer::kTwinStyles
                      ? style - quarn::kit::SqlLexer::kTwinStyles
                      : style);
  }
  return out;
}

// The styles a fresh parse of the whole text gives the same bytes.
std::vector<int> fresh_styles(const QByteArray& text, uint32_t from, uint32_t to) {
  quarn::kit::SqlHighlighter h;
  std::vector<int> out(to - from, 0);
  const auto& keys = quarn::kit::syntax_keys();
  for (const auto& span : h.highlight(text, from, to)) {
    const int style =
        static_cast<int>(std::find(keys.begin(), keys.end(), span.key) - keys.begin()) + 1;
    for (uint32_t i = span.start; i < span.end; ++i) out[i - from] = style;
  }
  return out;
}

TEST(QueryEditorHighlight, EditsGiveTheStylesOfAFreshParse) {
  quarn::kit::CodeEditor editor("e");
  editor.set_sql(true);
  editor.resize(800, 400);
  editor.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
  editor.setText("SELECT id FROM t WHERE name = 'x';\n");
  (void)editor_styles(editor, 0, editor.length());
  // Typed, inserted and deleted text, as a person edits.
  editor.SendScintilla(QsciScintillaBase::SCI_INSERTTEXT, 7UL, "name, ");
  editor.SendScintilla(QsciScintillaBase::SCI_INSERTTEXT, -1L, "\nUPDATE t SET a = 'q' -- done\n");
  editor.SendScintilla(QsciScintillaBase::SCI_DELETERANGE, 0UL, 7L);
  editor.SendScintilla(QsciScintillaBase::SCI_INSERTTEXT, 0UL, "SELECT 12, ");
  const QByteArray text = editor.text().toUtf8();
  EXPECT_EQ(editor_styles(editor, 0, editor.length()),
            fresh_styles(text, 0, static_cast<uint32_t>(text.size())))
      << text.toStdString();
}

// A statement on one long line: each edit styles again what it changed,
// not the whole line, and the whole line is still styled as a fresh parse
// styles it, where an edit changes the styles after it (a quote opened) or
// before it (a name that becomes a call).
TEST(QueryEditorHighlight, EditsOnALongLineGiveTheStylesOfAFreshParse) {
  for (const size_t columns : {300, 2000}) {
    quarn::kit::CodeEditor editor("e");
    editor.set_sql(true);
    editor.resize(800, 400);
    editor.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
    std::string line = "SELECT ";
    for (size_t i = 1; i <= columns; ++i) {
      line += (i > 1 ? ", t.col_" : "t.col_") + std::to_string(i) + " AS a" + std::to_string(i);
    }
    line += " FROM wide t WHERE t.id > 10";
    editor.setText(QString::fromStdString(line));
    (void)editor_styles(editor, 0, editor.length());
    const long middle = static_cast<long>(line.find(", t.col_" + std::to_string(columns / 2)));
    struct Edit {
      const char* what;
      long at;  // -1: the end
      const char* insert;
      long erase;
    } edits[] = {
        {"a word typed at the end", -1, " AND t.flag", 0},
        {"a quote opened in the middle", middle, " 'x", 0},
        {"the quote closed", middle + 3, "'", 0},
        {"a name made a call", middle + 4, "(1)", 0},
        {"the call and the string erased", middle, "", 7},
        {"a key at the start", 7, "DISTINCT ", 0},
    };
    for (const Edit& e : edits) {
      const long at = e.at < 0 ? editor.length() : e.at;
      if (e.erase > 0) {
        editor.SendScintilla(QsciScintillaBase::SCI_DELETERANGE, static_cast<unsigned long>(at),
                             e.erase);
      } else {
        editor.SendScintilla(QsciScintillaBase::SCI_INSERTTEXT, static_cast<unsigned long>(at),
                             e.insert);
      }
      const QByteArray text = editor.text().toUtf8();
      ASSERT_LE(text.size(), quarn::kit::SqlLexer::kWholeTextBytes);
      EXPECT_EQ(editor_styles(editor, 0, editor.length()),
                fresh_styles(text, 0, static_cast<uint32_t>(text.size())))
          << columns << " columns, " << e.what;
    }
  }
}

TEST(QueryEditorHighlight, ALargeTextIsStyledLikeAFreshParseWhereItIsShown) {
  quarn::kit::CodeEditor editor("e");
  editor.set_sql(true);
  editor.resize(800, 400);
  editor.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
  std::string big;
  while (big.size() < 3 * quarn::kit::SqlLexer::kWholeTextBytes) {
    big += "SELECT a, 'text' FROM t WHERE b = 2; -- note\n";
  }
  editor.setText(QString::fromStdString(big));
  const long middle = static_cast<long>(big.size() / 2);
  const long at = middle - middle % 45;  // a line start
  editor.SendScintilla(QsciScintillaBase::SCI_INSERTTEXT, static_cast<unsigned long>(at),
                       "UPDATE u SET x = 'y';\n");
  const QByteArray text = editor.text().toUtf8();
  EXPECT_EQ(editor_styles(editor, at, at + 200),
            fresh_styles(text, static_cast<uint32_t>(at), static_cast<uint32_t>(at + 200)));
}

// A text that grows past the size parsed whole, is edited there, and comes
// back under it is styled as a fresh parse of what it holds then.
TEST(QueryEditorHighlight, ATextBackUnderTheWholeSizeIsStyledLikeAFreshParse) {
  const std::string small = "SELECT id, 'x' FROM t WHERE a = 1; -- c\nUPDATE t SET b = 2;\n";
  std::string filler;
  while (filler.size() < 2 * quarn::kit::SqlLexer::kWholeTextBytes) filler += "SELECT 'q', 3;\n";
  struct Case {
    const char* name;
    bool undo;  // the large insertion undone, else erased
  } cases[] = {{"erased", false}, {"undone", true}};
  for (const Case& c : cases) {
    quarn::kit::CodeEditor editor("e");
    editor.set_sql(true);
    editor.resize(800, 400);
    editor.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
    editor.setText(QString::fromStdString(small));
    (void)editor_styles(editor, 0, editor.length());
    const auto at = static_cast<unsigned long>(small.find("UPDATE"));
    editor.SendScintilla(QsciScintillaBase::SCI_INSERTTEXT, at, filler.c_str());
    (void)editor_styles(editor, 0, editor.length());
    // Edits while large: a string opened before the filler, a word in it.
    editor.SendScintilla(QsciScintillaBase::SCI_INSERTTEXT, 7UL, "'open ");
    editor.SendScintilla(QsciScintillaBase::SCI_INSERTTEXT, at + 6 + 100, "name, ");
    if (c.undo) {
      editor.SendScintilla(QsciScintillaBase::SCI_UNDO);
      editor.SendScintilla(QsciScintillaBase::SCI_UNDO);
      editor.SendScintilla(QsciScintillaBase::SCI_UNDO);
    } else {
      editor.SendScintilla(QsciScintillaBase::SCI_DELETERANGE, at + 6,
                           static_cast<long>(filler.size() + 6));
    }
    const QByteArray text = editor.text().toUtf8();
    ASSERT_LE(text.size(), quarn::kit::SqlLexer::kWholeTextBytes) << c.name;
    EXPECT_EQ(text.toStdString(), c.undo ? small : small.substr(0, 7) + "'open " + small.substr(7))
        << c.name;
    EXPECT_EQ(editor_styles(editor, 0, editor.length()),
              fresh_styles(text, 0, static_cast<uint32_t>(text.size())))
        << c.name;
    // And a key typed then is styled as a fresh parse styles it too.
    editor.SendScintilla(QsciScintillaBase::SCI_INSERTTEXT, 0UL, "-- ");
    const QByteArray typed = editor.text().toUtf8();
    EXPECT_EQ(editor_styles(editor, 0, editor.length()),
              fresh_styles(typed, 0, static_cast<uint32_t>(typed.size())))
        << c.name;
  }
}

// The lines shown at the end of megabytes come to be styled as a fresh parse
// styles them, though the editor styles such a text a piece at a time.
TEST(QueryEditorHighlight, TheShownEndOfAHugeTextComesToBeStyled) {
  quarn::kit::CodeEditor editor("e");
  editor.set_sql(true);
  editor.resize(800, 400);
  editor.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
  std::string big;
  while (big.size() < 12 * quarn::kit::SqlLexer::kStyleCallBytes) {
    big += "SELECT a, 'text' FROM t WHERE b = 2; -- note\n";
  }
  editor.setText(QString::fromStdString(big));
  editor.SendScintilla(QsciScintillaBase::SCI_DOCUMENTEND);
  const auto at = static_cast<uint32_t>(big.size() - 90);
  const std::vector<int> wanted = fresh_styles(QByteArray::fromStdString(big), at, at + 80);
  auto shown = [&] {
    std::vector<int> out;
    for (uint32_t i = at; i < at + 80; ++i) {
      out.push_back(static_cast<int>(
          editor.SendScintilla(QsciScintillaBase::SCI_GETSTYLEAT, static_cast<unsigned long>(i))));
    }
    return out;
  };
  QTRY_VERIFY_WITH_TIMEOUT(shown() == wanted, 30000);
}

// Small and large clipboard texts paste alike: over the selection, line ends
// made the editor's, the caret after them, and one undo takes them back.
TEST(QueryEditorPaste, SmallAndLargeTextsPasteAlike) {
  quarn::kit::CodeEditor editor("e");
  editor.set_sql(true);
  editor.resize(600, 300);
  editor.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
  editor.setFocus();
  // Lines enough for a text over the large paste's size.
  auto repeated = [](const std::string& line) {
    std::string out;
    for (qsizetype i = 0; i < quarn::kit::CodeEditor::kLargePasteBytes / 16; ++i) out += line;
    return out;
  };
  struct Case {
    const char* name;
    std::string clip, pasted;
  };
  const std::vector<Case> cases = {
      {"small", "SELECT 2;\nSELECT 3;", "SELECT 2;\nSELECT 3;"},
      {"small, CRLF", "SELECT 2;\r\nSELECT 3;", "SELECT 2;\nSELECT 3;"},
      {"large", repeated("INSERT INTO t VALUES (1);\n"), repeated("INSERT INTO t VALUES (1);\n")},
      {"large, CRLF and CR", repeated("SELECT 1;\r\nSELECT 2;\r"),
       repeated("SELECT 1;\nSELECT 2;\n")},
      {"large, not ASCII", repeated("SELECT 'caf\u00e9 \U0001F600 \u4e2d';\n"),
       repeated("SELECT 'caf\u00e9 \U0001F600 \u4e2d';\n")},
  };
  const std::string before = "-- keep\nSELECT 1;\n-- tail";
  for (const Case& c : cases) {
    editor.setText(QString::fromStdString(before));
    editor.SendScintilla(QsciScintillaBase::SCI_EMPTYUNDOBUFFER);
    // "SELECT 1;" selected.
    editor.SendScintilla(QsciScintillaBase::SCI_SETSEL, 8UL, 17L);
    QApplication::clipboard()->setText(QString::fromStdString(c.clip));
    QTest::keyClick(&editor, Qt::Key_V, Qt::ControlModifier);
    QApplication::processEvents();
    const std::string expected = "-- keep\n" + c.pasted + "\n-- tail";
    EXPECT_TRUE(editor.text().toStdString() == expected) << c.name;
    EXPECT_EQ(editor.SendScintilla(QsciScintillaBase::SCI_GETCURRENTPOS),
              static_cast<long>(8 + c.pasted.size()))
        << c.name;
    QTest::keyClick(&editor, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(editor.text().toStdString(), before) << c.name;
  }
}

// `textChanged` comes once per change and only when the change is in: its
// handlers (the empty-editor hint, the statement highlight) read the text.
TEST(QueryEditorChange, TextChangedComesOnceWithTheChangeIn) {
  quarn::kit::CodeEditor editor("e");
  editor.set_sql(true);
  editor.resize(600, 300);
  editor.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
  editor.setFocus();
  int count = 0;
  QString seen;
  QObject::connect(&editor, &QsciScintilla::textChanged, [&] {
    ++count;
    seen = editor.text();
  });
  struct Case {
    const char* name;
    std::function<void()> act;
    QString after;
  };
  const std::vector<Case> cases = {
      {"typed", [&] { QTest::keyClicks(&editor, "ab"); }, "SELECT 1;ab"},
      {"backspace", [&] { QTest::keyClick(&editor, Qt::Key_Backspace); }, "SELECT 1;a"},
      {"delete at the caret",
       [&] {
         editor.setCursorPosition(0, 0);
         QTest::keyClick(&editor, Qt::Key_Delete);
       },
       "ELECT 1;a"},
      {"undo", [&] { QTest::keyClick(&editor, Qt::Key_Z, Qt::ControlModifier); }, "SELECT 1;a"},
      {"inserted by a call",
       [&] { editor.SendScintilla(QsciScintillaBase::SCI_INSERTTEXT, 0UL, "-- x\n"); },
       "-- x\nSELECT 1;a"},
      {"cleared", [&] { editor.clear(); }, ""},
  };
  editor.setText("SELECT 1;");
  QApplication::processEvents();
  editor.setCursorPosition(0, 9);
  for (const Case& c : cases) {
    count = 0;
    seen = "unset";
    c.act();
    QApplication::processEvents();
    const int changes = c.name == std::string_view("typed") ? 2 : 1;
    EXPECT_EQ(count, changes) << c.name;
    EXPECT_EQ(seen, c.after) << c.name;
    EXPECT_EQ(editor.text(), c.after) << c.name;
  }
}

// The messages' row layout keeps only the rows with text: every top, height
// and row under a point is what a full table of tops says, after rows are
// added, cut and added again.
TEST(MessagesRowTops, AgreesWithATableOfEveryTop) {
  constexpr int kBase = 31;
  std::mt19937 random(7);
  RowTops tops(kBase);
  std::vector<int> heights;
  std::vector<bool> text;
  auto check = [&] {
    ASSERT_EQ(tops.size(), heights.size());
    int y = 0;
    for (size_t i = 0; i < heights.size(); ++i) {
      ASSERT_EQ(tops.top(i), y) << i;
      ASSERT_EQ(tops.height(i), heights[i]) << i;
      ASSERT_EQ(tops.text(i), text[i]) << i;
      // The first and last pixel of the row, and the one before it.
      ASSERT_EQ(tops.row_at(y), i);
      ASSERT_EQ(tops.row_at(y + heights[i] - 1), i);
      if (i > 0) {
        ASSERT_EQ(tops.row_at(y - 1), i - 1);
      }
      y += heights[i];
    }
    ASSERT_EQ(tops.top(heights.size()), y);
    if (!heights.empty()) {
      EXPECT_EQ(tops.row_at(-5), 0u);
      EXPECT_EQ(tops.row_at(y + 100), heights.size() - 1);
    }
  };
  struct Step {
    size_t cut_to;  // SIZE_MAX: no cut
    size_t add;
    int one_in;  // one row in this many shows text
  };
  const Step steps[] = {
      {SIZE_MAX, 0, 1},    {SIZE_MAX, 1, 1},
      {SIZE_MAX, 300, 7},  {250, 0, 1},
      {SIZE_MAX, 40, 2},   {0, 10, 1},
      {SIZE_MAX, 500, 50}, {509, 3, 1},
      {3, 0, 1},           {SIZE_MAX, 2000, 1000},
  };
  for (const Step& st : steps) {
    if (st.cut_to != SIZE_MAX) {
      tops.cut(st.cut_to);
      heights.resize(std::min(heights.size(), st.cut_to));
      text.resize(heights.size());
    }
    for (size_t k = 0; k < st.add; ++k) {
      const bool has = random() % static_cast<unsigned>(st.one_in) == 0;
      // A row with text may add nothing (an empty message line).
      const int extra = has ? static_cast<int>(random() % 3 == 0 ? 0 : 1 + random() % 90) : 0;
      tops.push(has, extra);
      heights.push_back(kBase + extra);
      text.push_back(has);
    }
    check();
  }
  tops.clear();
  heights.clear();
  text.clear();
  check();
}

}  // namespace
