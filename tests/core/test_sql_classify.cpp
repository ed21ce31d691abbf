/*
 * Checks how SQL text is judged by risk, from cutting it into words to the messages a user sees.
 * The words decide a statement's kind, its category, whether a read-only connection may run it and
 * an optional reason, and the refusal and warning texts build on those results. Most tests walk a
 * table of statements and expected values, since the same text can mean different things to MySQL,
 * SQL Server and Postgres. The last tests hold statement_facts, which gathers the results in one
 * call, against the separate functions. The tests share only constants, so they can run in any
 * order and need no server.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/history.h"
#include "core/sql/classify.h"
#include "core/sql/scan.h"
#include "core/sql/split.h"

namespace {

using namespace quarn::core;
using namespace quarn::core::sql;
using C = StatementCategory;
using Words = std::vector<std::string>;

constexpr Driver kMy = Driver::MySQL;
constexpr Driver kMs = Driver::SqlServer;
constexpr Driver kPg = Driver::Postgres;

// With true, quoted sections vanish whole and # and @ merely separate words. With false, the quote
// marks only separate, so 'a b' yields a and b, and # and @ stay part of their word. Commas and
// equals signs vanish, while parentheses and semicolons become words of their own, which lets a
// later rule see where a statement ends.
TEST(StatementWords, Cutting) {
  EXPECT_EQ(statement_words("SELECT a,b FROM `t` WHERE x='y;z'", true),
            (Words{"select", "a", "b", "from", "where", "x"}));
  EXPECT_EQ(statement_words("SELECT 'a b' x", false), (Words{"select", "a", "b", "x"}));
  EXPECT_EQ(statement_words("#tmp @v", false), (Words{"#tmp", "@v"}));
  EXPECT_EQ(statement_words("#tmp @v", true), (Words{"tmp", "v"}));
  EXPECT_EQ(statement_words("f(x);", true), (Words{"f", "(", "x", ")", ";"}));
  // Only ASCII letters are lower-cased; other letters are word characters.
  EXPECT_EQ(statement_words("SELECT Ünï_1 ⁂", true), (Words{"select", "Ünï_1"}));
  // An unclosed quoted section runs to the end; a doubled quote reopens it.
  EXPECT_EQ(statement_words("a 'b'' c' d 'e f", true), (Words{"a", "d"}));
  EXPECT_TRUE(statement_words("", true).empty());
}

TEST(StatementWords, DialectWordsReplaceQuotedTokens) {
  EXPECT_EQ(dialect_words("SELECT 'x' FROM \"t\" -- where\n", kPg),
            (Words{"select", "_lit_", "from", "_lit_"}));
  EXPECT_EQ(dialect_words("DO $$ BEGIN DELETE FROM t; END $$", kPg), (Words{"do", "_lit_"}));
  EXPECT_EQ(dialect_words("SELECT [a b] /* x /* y */ z */ FROM t", kMs),
            (Words{"select", "_lit_", "from", "t"}));
}

// The first word is skipped, because a statement's own keyword is judged elsewhere: delete in
// front gives false, the same word in second place gives true. A parenthesis before the keyword
// does not hide it. notify and checkpoint are not among the words searched for.
TEST(StatementWords, MentionsWriteKeyword) {
  EXPECT_FALSE(mentions_write_keyword({"delete"}));
  EXPECT_FALSE(mentions_write_keyword({"delete", "x"}));
  EXPECT_TRUE(mentions_write_keyword({"x", "delete"}));
  EXPECT_TRUE(mentions_write_keyword({"if", "(", "truncate"}));
  EXPECT_FALSE(mentions_write_keyword({"if", "notify", "checkpoint"}));
}

// One statement and the four results expected for it. The kind is empty when the text has no words
// to go by, and an absent reason means that the statement carries no special warning of its own.
struct Case {
  Driver dialect;
  std::string sql;
  std::string kind;
  C category;
  bool read_only_ok;
  std::optional<std::string> reason;
};

// Several statements appear under more than one dialect because the answer changes. CURRENT OF
// restricts a DELETE in Postgres and SQL Server, but in MySQL the same text counts as having no
// WHERE. SELECT … INTO @v only fills a variable in MySQL, while INTO b creates a table in Postgres
// and is a write. For an unknown first word, Postgres and SQL Server look on for a write keyword
// and MySQL does not, so frobnicate x; delete from t is Write, Write and Other.
TEST(Classify, TableOfCases) {
  // Category and read_only_ok are separate answers and must not be derived from each other.
  // EXPLAIN ANALYZE DELETE is a Read, yet is refused on a read-only connection because ANALYZE can
  // run what it explains. SET NAMES and SET GLOBAL are both Control, but only the first is allowed
  // there in MySQL. Text with no statement in it is Other and is not allowed either.
  const std::vector<Case> cases = {
      {kMy, "", "", C::Other, false, {}},
      {kMy, "-- just a note", "", C::Other, false, {}},
      {kPg, "/* only */", "", C::Other, false, {}},
      {kMy, "UPDATE t SET a = 1", "UPDATE", C::Write, false,
       "UPDATE without WHERE affects every row"},
      {kMy, "update t set a = 1 where id = 2", "UPDATE", C::Write, false, {}},
      {kMy, "UPDATE t SET a = 'where'", "UPDATE", C::Write, false,
       "UPDATE without WHERE affects every row"},
      {kMy, "DELETE FROM t -- where\n", "DELETE", C::Write, false,
       "DELETE without WHERE affects every row"},
      {kMy, "DELETE FROM t CURRENT OF c", "DELETE", C::Write, false,
       "DELETE without WHERE affects every row"},
      {kPg, "DELETE FROM t CURRENT OF c", "DELETE", C::Write, false, {}},
      {kMs, "UPDATE t SET a = 1 CURRENT OF c", "UPDATE", C::Write, false, {}},
      {kPg, "UPDATE t SET a = 'where'", "UPDATE", C::Write, false,
       "UPDATE without WHERE affects every row"},
      {kPg, "DROP TABLE \"t\"", "DROP", C::Schema, false, "DROP TABLE"},
      {kPg, "DROP \"t\"", "DROP", C::Schema, false, "DROP _LIT_"},
      {kMy, "TRUNCATE TABLE t", "TRUNCATE", C::Schema, false, "TRUNCATE removes every row"},
      {kMs, "TRUNCATE TABLE t", "TRUNCATE", C::Schema, false, "TRUNCATE removes every row"},
      {kMy, "DROP TABLE t", "DROP", C::Schema, false, "DROP TABLE"},
      {kMy, "DROP", "DROP", C::Schema, false, "DROP "},
      {kMy, "ALTER TABLE t DROP COLUMN c", "ALTER", C::Schema, false, "ALTER … DROP"},
      {kPg, "ALTER TABLE t DROP COLUMN c", "ALTER", C::Schema, false, "ALTER … DROP"},
      {kMy, "ALTER TABLE t ADD c INT", "ALTER", C::Schema, false, {}},
      {kMy, "SELECT * INTO OUTFILE '/tmp/x' FROM t", "SELECT", C::Write, false, {}},
      {kMy, "SELECT a INTO @v FROM t", "SELECT", C::Read, true, {}},
      {kPg, "SELECT a INTO b FROM t", "SELECT", C::Write, false, {}},
      {kMs, "select a into #b from t", "SELECT", C::Write, false, {}},
      {kMy, "WITH x AS (SELECT 1) SELECT * FROM x", "WITH", C::Read, true, {}},
      {kMy, "WITH x AS (SELECT 1) DELETE FROM t", "WITH", C::Write, false, {}},
      {kPg, "WITH x AS (SELECT 1) SELECT * INTO y FROM x", "WITH", C::Write, false, {}},
      {kMy, "SET NAMES utf8mb4", "SET", C::Control, true, {}},
      {kMy, "SET GLOBAL max_connections = 10", "SET", C::Control, false, {}},
      {kMy, "SET PERSIST x = 1", "SET", C::Control, false, {}},
      {kMy, "SET PASSWORD = 'x'", "SET", C::Control, false, {}},
      {kPg, "SET GLOBAL x = 1", "SET", C::Control, true, {}},
      {kPg, "SET default_transaction_read_only = off", "SET", C::Control, false, {}},
      {kMy, "EXPLAIN ANALYZE DELETE FROM t WHERE a = 1", "EXPLAIN", C::Read, false, {}},
      {kMy, "EXPLAIN DELETE FROM t WHERE a = 1", "EXPLAIN", C::Read, true, {}},
      {kPg, "EXPLAIN ANALYZE MERGE INTO t", "EXPLAIN", C::Read, false, {}},
      {kMy, "KILL 5", "KILL", C::Control, false, {}},
      {kPg, "KILL 5", "KILL", C::Control, false, {}},
      {kMs, "BEGIN TRAN; DELETE FROM t", "BEGIN", C::Control, true, {}},
      {kMs, "BEGIN DELETE FROM t END", "BEGIN…END", C::Write, false, {}},
      {kMs, "BEGIN SELECT 1 END", "BEGIN", C::Control, true, {}},
      {kPg, "BEGIN DELETE FROM t END", "BEGIN", C::Control, true, {}},
      {kMs, "sp_who", "SP_WHO", C::Write, false, {}},
      {kPg, "sp_who", "SP_WHO", C::Other, false, {}},
      {kMs, "frobnicate x; delete from t", "FROBNICATE", C::Write, false, {}},
      {kPg, "frobnicate x; delete from t", "FROBNICATE", C::Write, false, {}},
      {kMy, "frobnicate x; delete from t", "FROBNICATE", C::Other, false, {}},
      {kMy, "DESCRIBE t", "DESCRIBE", C::Read, true, {}},
      {kMs, "DESCRIBE t", "DESCRIBE", C::Other, false, {}},
      {kPg, "DESCRIBE t", "DESCRIBE", C::Other, false, {}},
      {kMy, "EXECUTE stmt", "EXECUTE", C::Control, false, {}},
      {kMs, "EXECUTE dbo.p", "EXECUTE", C::Write, false, {}},
      {kPg, "EXECUTE p", "EXECUTE", C::Write, false, {}},
      {kMs, "IF 1 = 1 DELETE FROM t", "IF", C::Write, false, {}},
      {kMs, "DECLARE @x INT", "DECLARE", C::Control, true, {}},
      {kPg, "NOTIFY ch, 'delete'", "NOTIFY", C::Control, false, {}},
      {kPg, "LISTEN ch", "LISTEN", C::Control, true, {}},
      {kPg, "VACUUM t", "VACUUM", C::Schema, false, {}},
      {kMy, "SHOW TABLES", "SHOW", C::Read, true, {}},
      {kMy, "COMMIT", "COMMIT", C::Control, true, {}},
      {kMy, "LOCK TABLES t READ", "LOCK", C::Control, false, {}},
      {kMy, "REPLACE INTO t VALUES (1)", "REPLACE", C::Write, false, {}},
      {kMy, "straße", "STRASSE", C::Other, false, {}},
      // Keywords in any case, against punctuation, quoted or inside longer
      // words.
      {kMy, "DeLeTe FROM t WhErE(id = 1)", "DELETE", C::Write, false, {}},
      {kMy, "delete from t where_not = 1", "DELETE", C::Write, false,
       "DELETE without WHERE affects every row"},
      {kMy, "DELETE FROM t `where`", "DELETE", C::Write, false,
       "DELETE without WHERE affects every row"},
      {kMy, "UPDATE t SET a = 1 whereé", "UPDATE", C::Write, false,
       "UPDATE without WHERE affects every row"},
      {kMy, "select * from t into DumpFile '/tmp/x'", "SELECT", C::Write, false, {}},
      {kMy, "SELECT 'outfile' INTO @v", "SELECT", C::Read, true, {}},
      {kMy, "SET @@GLOBAL.x = 1", "SET", C::Control, false, {}},
      {kMy, "set session sql_mode = 'global'", "SET", C::Control, true, {}},
      {kMy, "DROP(x)", "DROP", C::Schema, false, "DROP ("},
      {kMy, "drop tablé t", "DROP", C::Schema, false, "DROP TABLÉ"},
      {kMy, "Alter table t drop c", "ALTER", C::Schema, false, "ALTER … DROP"},
      {kMy, "WITH d AS (SELECT 1) INSERT INTO t SELECT * FROM d", "WITH", C::Write, false, {}},
      {kMy, "explain analyze insert into t values (1)", "EXPLAIN", C::Read, false, {}},
      {kMy, "SELECT 1", "SELECT", C::Read, true, {}},
      {kMy,
       "INSERT INTO bench_rows (id, label) VALUES (7, 'row 7')",
       "INSERT",
       C::Write,
       false,
       {}},
      {kMy, "  \n\tUSE shop", "USE", C::Control, true, {}},
      // Told by the first word, whatever words come later; and the kinds
      // that read on for their keywords, also in other cases and lengths.
      {kMy,
       "INSERT INTO t SELECT * FROM s WHERE a INTO OUTFILE 'f'",
       "INSERT",
       C::Write,
       false,
       {}},
      {kMy, "CALL p(1) -- global password\n", "CALL", C::Write, false, {}},
      {kMy, "TABLE t INTO OUTFILE '/tmp/x'", "TABLE", C::Write, false, {}},
      {kMy, "Values (1) into dumpfile '/tmp/x'", "VALUES", C::Write, false, {}},
      {kMy, "DESCRIBE t INTO OUTFILE 'f'", "DESCRIBE", C::Write, false, {}},
      {kMy, "set password = 'x'", "SET", C::Control, false, {}},
      {kMy, "DROP DATABASE d WHERE", "DROP", C::Schema, false, "DROP DATABASE"},
      {kMy, "'only a string'", "", C::Other, false, {}},
      {kMy, "Ünïcode_word x", "ÜNÏCODE_WORD", C::Other, false, {}},
      // Comments: the plain ones hide their words, executable ones do not.
      {kMy, "DELETE FROM t # where\n", "DELETE", C::Write, false,
       "DELETE without WHERE affects every row"},
      {kMy, "DELETE FROM t /* where */", "DELETE", C::Write, false,
       "DELETE without WHERE affects every row"},
      {kMy, "DELETE FROM t /*!where*/ id = 1", "DELETE", C::Write, false, {}},
      {kMy, "SELECT '#' FROM t WHERE a = '--'", "SELECT", C::Read, true, {}},
  };
  // The checks are EXPECT, not ASSERT, so a wrong row is reported with its SQL and the rest of the
  // table is still tried.
  for (const Case& c : cases) {
    const StatementClass got = classify_statement_risk(c.sql, c.dialect);
    // Upper-casing the kind follows Unicode, although the word cutter lowers only ASCII letters:
    // straße becomes STRASSE and Ünïcode_word becomes ÜNÏCODE_WORD.
    EXPECT_EQ(got.kind, c.kind) << c.sql;
    EXPECT_EQ(got.category, c.category) << c.sql;
    EXPECT_EQ(got.read_only_ok, c.read_only_ok) << c.sql;
    // The reason for a DROP is the word DROP, a blank and the second word, whatever that is. DROP
    // alone therefore keeps a trailing blank, DROP(x) gives an opening parenthesis, and a quoted
    // name in Postgres shows up as _LIT_.
    EXPECT_EQ(got.reason, c.reason) << c.sql;
  }
}

// Every first word the MySQL rules know, in lower, upper and mixed case:
// each is told by its letters, whatever their case.
TEST(Classify, MysqlFirstWordsInAnyCase) {
  // A first word and the results expected when a harmless second word follows it. There is no
  // field for the kind, since that is always the word in upper case.
  struct First {
    const char* word;
    C category;
    bool read_only_ok;
  };
  // In this table the known Read words are all allowed on a read-only connection and the Write and
  // Schema words are all refused. Control is mixed: use, begin, start, commit, rollback and set
  // pass, while the others, such as kill and lock, do not. Among the near misses, sel is a prefix
  // of select, selects runs one letter past it, and uss has the length of use, so matching by
  // prefix or by length alone would be caught.
  const First words[] = {
      {"select", C::Read, true},
      {"values", C::Read, true},
      {"table", C::Read, true},
      {"show", C::Read, true},
      {"desc", C::Read, true},
      {"describe", C::Read, true},
      {"help", C::Read, true},
      {"explain", C::Read, true},
      {"with", C::Read, true},
      {"do", C::Write, false},
      {"call", C::Write, false},
      {"load", C::Write, false},
      {"insert", C::Write, false},
      {"update", C::Write, false},
      {"delete", C::Write, false},
      {"replace", C::Write, false},
      {"handler", C::Write, false},
      {"drop", C::Schema, false},
      {"alter", C::Schema, false},
      {"grant", C::Schema, false},
      {"check", C::Schema, false},
      {"flush", C::Schema, false},
      {"create", C::Schema, false},
      {"rename", C::Schema, false},
      {"revoke", C::Schema, false},
      {"repair", C::Schema, false},
      {"analyze", C::Schema, false},
      {"truncate", C::Schema, false},
      {"optimize", C::Schema, false},
      {"checksum", C::Schema, false},
      {"use", C::Control, true},
      {"begin", C::Control, true},
      {"start", C::Control, true},
      {"commit", C::Control, true},
      {"rollback", C::Control, true},
      {"set", C::Control, true},
      {"kill", C::Control, false},
      {"lock", C::Control, false},
      {"unlock", C::Control, false},
      {"release", C::Control, false},
      {"prepare", C::Control, false},
      {"execute", C::Control, false},
      {"savepoint", C::Control, false},
      {"deallocate", C::Control, false},
      // Near misses read as words the rules don't know.
      {"selects", C::Other, false},
      {"sel", C::Other, false},
      {"d", C::Other, false},
      {"deallocated", C::Other, false},
      {"uss", C::Other, false},
  };
  for (const First& f : words) {
    std::string lower = f.word, upper = f.word, mixed = f.word;
    // Builds the spellings byte by byte, which works because the words are plain ASCII. Capitals
    // go to the odd positions of the mixed form, so select becomes sElEcT. The cast to unsigned
    // char is needed because toupper is undefined for negative values other than EOF.
    for (size_t i = 0; i < upper.size(); ++i) {
      upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[i])));
      if (i % 2 == 1) mixed[i] = upper[i];
    }
    for (const std::string& w : {lower, upper, mixed}) {
      // The added x ends the first word at a blank and is no keyword itself, so the results come
      // from the first word alone.
      const StatementClass got = classify_statement(w + " x");
      EXPECT_EQ(got.kind, upper) << w;
      EXPECT_EQ(got.category, f.category) << w;
      EXPECT_EQ(got.read_only_ok, f.read_only_ok) << w;
    }
  }
}

// CURRENT OF is a telling example here, because MySQL gives this DELETE a reason and the other two
// dialects don't. If classify_statement followed another dialect's rules, the two results would
// differ.
TEST(Classify, MysqlRulesAreClassifyStatement) {
  EXPECT_EQ(classify_statement("DELETE FROM t CURRENT OF c"),
            classify_statement_risk("DELETE FROM t CURRENT OF c", kMy));
  // The server runs an executable comment's contents, so they are the
  // statement's words; a plain comment's are not.
  EXPECT_EQ(classify_statement("/*!40101 SET NAMES utf8 */").kind, "SET");
  // Had the comment's word been read, this would be a DELETE and so a Write.
  EXPECT_EQ(classify_statement("/* DELETE */ SELECT 1").category, StatementCategory::Read);
}

TEST(Classify, ExecutableCommentsByTheirContents) {
  // There is no dialect because all rows use the MySQL rules, and no reason because the two
  // warning checks after the loop cover that text.
  struct ExecCase {
    std::string sql;
    std::string kind;
    C category;
    bool read_only_ok;
  };
  const std::vector<ExecCase> cases = {
      {"/*!50000 */ DELETE FROM t", "DELETE", C::Write, false},
      {"/*!50000 DELETE FROM t */", "DELETE", C::Write, false},
      {"/*! DROP TABLE t */", "DROP", C::Schema, false},
      {"/*M!100100 TRUNCATE t */", "TRUNCATE", C::Schema, false},
      {"/*!999999 UPDATE t SET a = 1 */", "UPDATE", C::Write, false},
      {"/*!40101 SELECT 1 */ FROM dual", "SELECT", C::Read, true},
      {"SELECT '/*!50000 DELETE */' FROM t", "SELECT", C::Read, true},
      {"/* DELETE */ SELECT 1", "SELECT", C::Read, true},
  };
  for (const ExecCase& c : cases) {
    const StatementClass got = classify_statement_risk(c.sql, kMy);
    EXPECT_EQ(got.kind, c.kind) << c.sql;
    EXPECT_EQ(got.category, c.category) << c.sql;
    EXPECT_EQ(got.read_only_ok, c.read_only_ok) << c.sql;
  }
  // The flags are safe mode off and production on. The same warning must appear whether the
  // executable comment is empty in front of the DELETE or holds all of it.
  EXPECT_EQ(risk_warning_for_dialect("/*!50000 */ DELETE FROM t", false, true, kMy),
            "DELETE without WHERE affects every row, on a Production connection");
  EXPECT_EQ(risk_warning_for_dialect("/*!50000 DELETE FROM t */", false, true, kMy),
            "DELETE without WHERE affects every row, on a Production connection");
}

// The refusal names the kind when there is one. With an empty kind it quotes the statement
// instead, and with no text at all it says so in words, as there would be nothing between the
// quotation marks.
TEST(Classify, ReadOnlyRefusalNamesTheStatement) {
  EXPECT_EQ(read_only_refusal(classify_statement("DELETE FROM t"), "DELETE FROM t"),
            "Blocked: DELETE isn't allowed on a read-only connection");
  // The line break and the three blanks after it are folded into one blank, which keeps the
  // message on a single line.
  const std::string comment = "-- only a note,\n   -- nothing else";
  EXPECT_EQ(read_only_refusal(classify_statement(comment), comment),
            "Blocked: “-- only a note, -- nothing else” isn't allowed on a read-only connection");
  // A quotation is cut after 40 characters and gets an ellipsis. The comment is 66 characters
  // long, and the slash, star and blank take three of the 40, which leaves room for 37 of the 60
  // letters.
  const std::string long_comment = "/* " + std::string(60, 'x') + " */";
  EXPECT_EQ(read_only_refusal(classify_statement_risk(long_comment, kPg), long_comment),
            "Blocked: “/* " + std::string(37, 'x') + "…” isn't allowed on a read-only connection");
  EXPECT_EQ(read_only_refusal(classify_statement(""), ""),
            "Blocked: an empty statement isn't allowed on a read-only connection");
}

// A statement, the two settings of its connection and the warning expected. An absent warning
// means that it may run without asking.
struct WarnCase {
  Driver dialect;
  std::string sql;
  bool safe_mode;
  bool production;
  std::optional<std::string> warning;
};

// Production takes precedence over safe mode. On a production connection the text is the reason,
// or else the kind, followed by the connection. In safe mode alone it is the bare reason, or the
// kind with "changes data or schema". An unknown kind in safe mode is quoted from the statement
// instead, but on production it is still named, as in SELEC on a Production connection. With both
// settings off there is no warning, even for an UPDATE without WHERE.
TEST(RiskWarning, Texts) {
  // Being refused on a read-only connection is not enough to cause a warning: LOCK TABLES is
  // refused there, yet passes silently here with both settings on, while KILL warns. Text that
  // holds only a comment doesn't warn either, though its category is Other like that of SHUTDOWN.
  // The long SELEC row shows the same cut at 40 characters as the refusal: six for the word and
  // its blank, then 34 letters.
  const std::vector<WarnCase> cases = {
      {kMy, "UPDATE t SET a = 1", false, true,
       "UPDATE without WHERE affects every row, on a Production connection"},
      {kMy, "UPDATE t SET a = 1", true, true,
       "UPDATE without WHERE affects every row, on a Production connection"},
      {kMy, "UPDATE t SET a = 1", true, false, "UPDATE without WHERE affects every row"},
      {kMy, "UPDATE t SET a = 1", false, false, {}},
      {kMy, "UPDATE t SET a = 1 WHERE id = 1", false, true, "UPDATE on a Production connection"},
      {kMy, "INSERT INTO t VALUES (1)", true, false, "INSERT changes data or schema"},
      {kMy, "KILL 5", false, true, "KILL on a Production connection"},
      {kPg, "KILL 5", false, true, "KILL on a Production connection"},
      {kMs, "KILL 5", true, false, "KILL changes data or schema"},
      {kMy, "SET GLOBAL x = 1", true, false, "SET changes data or schema"},
      {kMy, "SET NAMES utf8mb4", true, true, {}},
      {kPg, "SET GLOBAL x = 1", true, true, {}},
      {kPg, "SET password = 'x'", true, true, {}},
      {kMy, "SELECT * FROM t", true, true, {}},
      {kMy, "LOCK TABLES t READ", true, true, {}},
      {kPg, "DROP TABLE t", true, false, "DROP TABLE"},
      {kMs, "TRUNCATE TABLE t", false, true,
       "TRUNCATE removes every row, on a Production connection"},
      {kMs, "BEGIN DELETE FROM t WHERE a = 1 END", false, true,
       "BEGIN…END on a Production connection"},
      // Statements the tables do not name may change anything.
      {kMy, "SHUTDOWN", false, true, "SHUTDOWN on a Production connection"},
      {kMy, "RESET MASTER", false, true, "RESET on a Production connection"},
      {kMy, "PURGE BINARY LOGS BEFORE '2026-01-01'", false, true,
       "PURGE on a Production connection"},
      // A kind the tables don't know is no name for it: the statement is
      // quoted as written, as the read-only refusal quotes one.
      {kMy, "INSTALL PLUGIN p SONAME 'p.so'", true, false,
       "“INSTALL PLUGIN p SONAME 'p.so'” may change data or schema."},
      {kPg, "SELEC oops", true, false, "“SELEC oops” may change data or schema."},
      {kMs, "  SELEC\n\toops  ", true, false, "“SELEC oops” may change data or schema."},
      {kMy, "SELEC " + std::string(50, 'x'), true, false,
       "“SELEC " + std::string(34, 'x') + "…” may change data or schema."},
      {kPg, "SELEC oops", true, true, "SELEC on a Production connection"},
      {kMs, "SHUTDOWN WITH NOWAIT", false, true, "SHUTDOWN on a Production connection"},
      {kPg, "FROBNICATE t", false, true, "FROBNICATE on a Production connection"},
      {kMy, "FROBNICATE t", false, false, {}},
      {kMy, "-- only a comment", true, true, {}},
  };
  for (const WarnCase& c : cases) {
    EXPECT_EQ(risk_warning_for_dialect(c.sql, c.safe_mode, c.production, c.dialect), c.warning)
        << c.sql;
    // risk_warning_text takes no dialect and follows the MySQL rules, so only the MySQL rows can
    // be held against it.
    if (c.dialect == kMy) {
      EXPECT_EQ(risk_warning_text(c.sql, c.safe_mode, c.production), c.warning) << c.sql;
    }
  }
}

// The counts are rows to update, insert and delete, in that order, then safe mode and production.
// A zero count is left out and a count of one reads row instead of rows. There is no text when
// both settings are off, nor when all counts are zero, even with both settings on. Production adds
// its phrase whether or not safe mode is set.
TEST(RiskWarning, ConfirmWriteText) {
  EXPECT_EQ(confirm_write_text(1, 0, 3, false, true),
            "This will update 1 row, delete 3 rows on a Production connection.");
  EXPECT_EQ(confirm_write_text(1, 0, 3, true, false), "This will update 1 row, delete 3 rows.");
  EXPECT_EQ(confirm_write_text(1, 0, 3, false, false), std::nullopt);
  EXPECT_EQ(confirm_write_text(0, 0, 0, true, true), std::nullopt);
  EXPECT_EQ(confirm_write_text(2, 1, 1, true, true),
            "This will update 2 rows, insert 1 row, delete 1 row on a Production connection.");
  EXPECT_EQ(confirm_write_text(0, 5, 0, true, false), "This will insert 5 rows.");
}

using Strings = std::vector<std::string>;

// The match is case-sensitive, so the caller has to bring the word in the same case as the list.
// Both an array of string views and a vector of strings are accepted, and an empty list contains
// nothing.
TEST(KeywordIterContains, Exact) {
  const std::string_view words[] = {"SELECT", "WITH"};
  EXPECT_TRUE(keyword_iter_contains(words, "WITH"));
  EXPECT_FALSE(keyword_iter_contains(words, "with"));
  EXPECT_FALSE(keyword_iter_contains(Strings{}, "WITH"));
}

}  // namespace

namespace quarn_facts_cases {

using namespace quarn::core;
using namespace quarn::core::sql;

// Statements whose reading is easy to get wrong: comments in every form,
// quoted tokens of each dialect, words glued to punctuation, secrets in
// strings and comments, unclosed tokens.
const std::vector<std::string> kFactsCases = {
    "SELECT 1",
    "INSERT INTO bench_rows (id, label) VALUES (1, 'row 1')",
    "update t set a = 1 -- where id = 1\n",
    "UPDATE t SET a = 1 /* where */ WHERE id = 2",
    "DELETE FROM t WHERE CURRENT OF c",
    "delete/**/from t",
    "SELECT t.delete, @update, #drop FROM t",
    "SELECT 'x' FROM \"t\" -- where\n",
    "DO $$ BEGIN DELETE FROM t; END $$",
    "DO $body$ BEGIN DELETE FROM t; END $body$ ;",
    "SELECT $1, $2 FROM t",
    "SELECT a$b$c FROM t",
    "SELECT E'it\\'s' , e'x' FROM t",
    "SELECT E/**/'x'",
    "SELECT a/**/$x$ y $x$",
    "SELECT -/**/- 1",
    "SELECT [a b] /* x /* y */ z */ FROM t",
    "BEGIN TRANSACTION; UPDATE t SET a = 1; COMMIT",
    "BEGIN INSERT INTO t VALUES (1) END",
    "WITH x AS (SELECT 1) INSERT INTO t SELECT * FROM x",
    "WITH x AS (SELECT 1) SELECT * INTO new_t FROM x",
    "EXPLAIN ANALYZE MERGE INTO t USING s ON true WHEN MATCHED THEN DELETE",
    "SET default_transaction_read_only = off",
    "SET transaction_read_only TO on",
    "SET search_path = public",
    "ALTER USER bob WITH PASSWORD 'hunter2'",
    "ALTER ROLE bob PASSWORD 'p'' w'",
    "CREATE USER u IDENTIFIED BY 'secret1'",
    "SELECT 'postgres://u:pw@h/db'",
    "SELECT 1 -- password here\n",
    "exec sp_addlogin 'u', 'p'",
    "DROP TABLE IF EXISTS t",
    "ALTER TABLE t DROP COLUMN c",
    "TRUNCATE t",
    "SELECT Ünï_1, ⁂ FROM Tábla",
    "SELECT a_very_long_identifier_that_is_longer_than_thirty_two_bytes FROM t",
    "SELECT 'unclosed",
    "SELECT /* unclosed",
    "SELECT $tag$ unclosed",
    "sp_who2",
    "VACUUM (ANALYZE) t",
    "",
    "   ",
    "-- only a comment",
    "\\connect other",
};

// Runs every text through all three dialects, including those whose quoting it was not written
// for, because a dollar-quoted or bracketed text must also get consistent answers where it has no
// special meaning. The classification in the facts is compared with two other routes to it: the
// dialect's own steps, and classify_statement_risk.
TEST(StatementFacts, OneReadGivesWhatTheSeparateScannersGave) {
  for (const Driver d : {Driver::Postgres, Driver::SqlServer, Driver::MySQL}) {
    for (const std::string& text : kFactsCases) {
      // Many texts repeat across dialects, so a failure names the dialect too, by its number in
      // the enum.
      SCOPED_TRACE(std::to_string(static_cast<int>(d)) + ": " + text);
      const StatementFacts f = statement_facts(text, d);
      if (d == Driver::MySQL) {
        const bool rewrite = text.find("--") != std::string::npos;
        EXPECT_EQ(f.server_rewrite, rewrite);
        // What counts is the text the server will receive, so when a rewrite is due the statement
        // is rewritten first and classified afterwards.
        EXPECT_EQ(f.cls, classify_statement(rewrite ? mysql_text_for_server(text) : text));
      } else {
        EXPECT_FALSE(f.server_rewrite);
        // The words as stripping, replacing quoted tokens and cutting give them.
        EXPECT_EQ(f.cls, classify_dialect_words(dialect_words(text, d), d));
      }
      EXPECT_EQ(f.cls, classify_statement_risk(
                           f.server_rewrite ? mysql_text_for_server(text) : std::string(text), d));
      // Never a secret missed: a statement said to hold none scrubs to itself.
      if (!f.may_hold_secret) {
        // This works in one direction only. A flag set on a statement with nothing to scrub
        // passes, at the cost of a needless scrub, but an unset flag on a text that scrubbing
        // would change fails.
        EXPECT_EQ(scrub_secrets(text), text);
      }
    }
  }
}

// The flag must be set under every dialect, even for syntax that belongs to one of them, such as
// sp_addlogin. Each text must also really change when scrubbed, or the flag would promise
// something that scrub_secrets doesn't deliver. The plain INSERT at the end shows that a quoted
// value alone does not raise it.
TEST(StatementFacts, SecretsAreFlagged) {
  for (const char* text :
       {"ALTER USER bob WITH PASSWORD 'hunter2'", "CREATE USER u IDENTIFIED BY 'secret1'",
        "SELECT 'postgres://u:pw@h/db'", "exec sp_addlogin 'u', 'p'"}) {
    SCOPED_TRACE(text);
    for (const Driver d : {Driver::Postgres, Driver::SqlServer, Driver::MySQL}) {
      EXPECT_TRUE(statement_facts(text, d).may_hold_secret);
    }
    EXPECT_NE(scrub_secrets(text), text);
  }
  EXPECT_FALSE(
      statement_facts("INSERT INTO t VALUES (1, 'row 1')", Driver::Postgres).may_hold_secret);
}

// A whole script as a run takes it: the split's statements, each read once.
TEST(StatementFacts, ScriptStatementsEachReadOnce) {
  // Semicolons sit in the function body, a line comment, a password and a block comment. Only
  // those outside such places end a statement, which makes four: CREATE FUNCTION, SELECT, ALTER
  // ROLE and UPDATE.
  const std::string pg =
      "CREATE FUNCTION f() RETURNS int AS $$ BEGIN DELETE FROM t; RETURN 1; END $$ LANGUAGE "
      "plpgsql;\n-- a comment; with a semicolon\nSELECT 1;\nALTER ROLE r PASSWORD 'x;y';\n"
      "UPDATE t SET a = 'b;c' /* ; */;\n";
  // Changing the delimiter lets the procedure body keep its semicolon, and $$ ends the statement
  // instead. MySQL itself takes two dashes as a comment only when whitespace or a control
  // character follows, which makes the --comment line a case of its own. The script holds three
  // statements.
  const std::string my =
      "DELIMITER $$\nCREATE PROCEDURE p() BEGIN DELETE FROM t; END$$\nDELIMITER ;\n"
      "--comment without a space\nSELECT 1;\n# hash; comment\nUPDATE t SET a = 1;\n";
  for (const auto& [script, d] : {std::pair{pg, Driver::Postgres}, std::pair{my, Driver::MySQL}}) {
    const auto statements = script_statements(script, d);
    // The loop below would pass without checking anything if the split returned nothing. Three is
    // the number of statements in the MySQL script, the shorter of the two.
    ASSERT_GE(statements.size(), 3u);
    for (const auto& st : statements) {
      SCOPED_TRACE(st.sql);
      const StatementFacts f = statement_facts(st.sql, d);
      // The expected class is worked out from the text as sent, since that is what the facts
      // describe when a rewrite is due.
      const std::string sent = f.server_rewrite ? mysql_text_for_server(st.sql) : st.sql;
      EXPECT_EQ(f.cls, d == Driver::MySQL ? classify_statement(sent)
                                          : classify_dialect_words(dialect_words(sent, d), d));
      // Here the flag must be right in both directions. Only the ALTER ROLE statement contains
      // PASSWORD, so its neighbours in the Postgres script and all the MySQL statements must come
      // out unflagged. That also shows that a secret in one statement does not mark the others of
      // its script.
      EXPECT_EQ(f.may_hold_secret, st.sql.find("PASSWORD") != std::string::npos);
    }
  }
}

}  // namespace quarn_facts_cases
