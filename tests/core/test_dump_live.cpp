// The one-file SQL dump against the real servers: what it writes is replayed
// by the servers' own clients into empty databases and must give back the
// same schema and the same rows; over its source it changes nothing; paging
// reads rows by key; a stop or a failure leaves no file in place of the old
// one.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/dump/dump.h"
#include "core/history.h"
#include "core/runtime.h"
#include "core/session/session.h"
#include "core/url.h"
#include "support/test_support.h"

namespace {

using namespace quarn::core;
using quarn::test::read_file;
using quarn::test::TempDir;
using quarn::test::write_file;

// What one shell command left behind. A caller reads status first and uses err as the message of a
// failed check.
struct Ran {
  // Stays -1 when popen fails, and is -1 again when the shell ended by a signal, so 0 means a
  // normal exit with success and nothing else.
  int status = -1;
  std::string out;
  std::string err;
};

// Hands the command to the shell through popen, which gives back only one stream: stdout comes
// through the pipe and stderr goes by way of a file in scratch. The redirection is added at the
// end, so it belongs to the last command of the line. The scratch path goes in unquoted and must
// hold no spaces or shell characters.
Ran sh(const std::string& command, const std::filesystem::path& scratch) {
  const std::filesystem::path err = scratch / "stderr.txt";
  Ran r;
  FILE* p = popen((command + " 2>" + err.string()).c_str(), "r");
  if (p == nullptr) return r;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  // The loop above has read to end of file first; closing while the child still had output to
  // write would cut it off. The value is a wait status, not an exit code, so it is taken apart on
  // the next line.
  const int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  // The next call overwrites the same stderr.txt, so its text is copied into the result now.
  r.err = read_file(err);
  return r;
}

// Process id plus a random number below 100000, such as 4121_90210, so that runs sharing a server
// don't meet in one database name. Digits and an underscore need no quotes in SQL or in the shell.
std::string suffix() {
  std::random_device rd;
  return std::to_string(getpid()) + "_" + std::to_string(rd() % 100000);
}

// Quotes a word for the shell, not for SQL. Nothing inside is escaped, so s must hold no single
// quote; statements that do hold one go through a file instead, by way of sql() or query().
std::string quoted(const std::string& s) { return "'" + s + "'"; }

// A server's databases for one case, made by its own client and dropped at
// the end.
class Server {
 public:
  // Parses the URL once and builds the option string shared by the command lines below. A URL that
  // doesn't parse returns early and leaves ok_ false with conn_ empty, which a test can check
  // before it creates anything.
  Server(const std::string& url, const std::filesystem::path& scratch) : scratch_(scratch) {
    auto parsed = parse_connection_url(url);
    if (!parsed) return;
    config_ = parsed->config;
    password_ = parsed->password;
    const auto& c = config_;
    if (c.driver == Driver::Postgres) {
      // psql and pg_dump read the password from the environment, which the children of popen
      // inherit. It is set for the whole process, and the 1 replaces a value that was there
      // before.
      setenv("PGPASSWORD", password_.c_str(), 1);
      setenv("PGSSLMODE", "prefer", 1);
      conn_ = "-h " + c.host + " -p " + std::to_string(c.port) + " -U " + c.user + " ";
    } else {
      // The password has to follow -p with no space, or the client would take it for the database
      // name. Without --protocol=tcp a host of localhost would go to the local socket and ignore
      // the port; utf8mb4 lets the four-byte emoji of the fixture through.
      conn_ = "-h " + c.host + " -P " + std::to_string(c.port) + " -u " + c.user + " -p" +
              password_ + " --protocol=tcp --default-character-set=utf8mb4 ";
    }
    ok_ = true;
  }
  // Runs on a failed ASSERT too, since that only returns from the test body. The drops still write
  // into scratch_, so the directory must outlive this object: the tests declare their TempDir
  // before their Server.
  ~Server() {
    for (const auto& d : made_) drop(d);
  }
  bool ok() const { return ok_; }
  bool pg() const { return config_.driver == Driver::Postgres; }
  const ConnectionConfig& config() const { return config_; }
  const std::string& password() const { return password_; }

  // Makes an empty database and returns its name even when that failed; the failure is recorded
  // without ending the test. The name goes into SQL unquoted, so the stem should be lower case, as
  // PostgreSQL folds it.
  std::string create(const std::string& stem) {
    const std::string name = "quarn_dump_" + stem + "_" + suffix();
    // Noted before the statement runs, so a create that fails halfway is still cleaned up; drop()
    // uses IF EXISTS and doesn't mind a name that was not made.
    made_.push_back(name);
    Ran r = pg() ? sh(psql(config_.database) + "-c " + quoted("CREATE DATABASE " + name), scratch_)
                 : sh(client("") + "-e " + quoted("CREATE DATABASE " + name), scratch_);
    EXPECT_EQ(r.status, 0) << r.err;
    return name;
  }
  // Connects to the configured database, or to none on MariaDB, because PostgreSQL can't drop the
  // database a session is in. WITH (FORCE) ends sessions still open there, as when a test returned
  // before closing its own. The result is ignored.
  void drop(const std::string& name) {
    if (pg()) {
      sh(psql(config_.database) + "-c " +
             quoted("DROP DATABASE IF EXISTS " + name + " WITH (FORCE)"),
         scratch_);
    } else {
      sh(client("") + "-e " + quoted("DROP DATABASE IF EXISTS " + name), scratch_);
    }
  }
  // ON_ERROR_STOP makes psql end a script at its first error with a non-zero status; by default it
  // would go on and return 0, and the status checks of the tests would prove nothing. -X keeps a
  // personal psqlrc from changing the output.
  std::string psql(const std::string& db) const {
    return "psql -X -q -v ON_ERROR_STOP=1 " + conn_ + "-d " + db + " ";
  }
  // An empty db gives a command line with no database, which create() and drop() need. The client
  // stops at the first error of a script by itself, so it needs no counterpart of ON_ERROR_STOP.
  std::string client(const std::string& db) const { return "mariadb " + conn_ + db + " "; }
  // Runs a script file on `db` with the server's own client.
  Ran replay(const std::string& db, const std::filesystem::path& file,
             const std::string& extra = "") const {
    // extra is put directly before the next option or the redirection, so a caller that passes one
    // must end it with a space.
    if (pg()) return sh(psql(db) + extra + "-f " + file.string(), scratch_);
    return sh(client(db) + extra + "< " + file.string(), scratch_);
  }
  // Goes through a file so that quotes, backslashes and dollar signs in the SQL reach the server's
  // client without the shell touching them. Each call overwrites fixture.sql.
  Ran sql(const std::string& db, const std::string& text) const {
    const auto file = scratch_ / "fixture.sql";
    write_file(file, text);
    return replay(db, file);
  }
  // Like sql(), but with bare output to compare as text: no headers and no alignment. psql puts |
  // between columns, the MariaDB client a tab; a row of 1 and ok comes out of psql as 1|ok and a
  // newline.
  Ran query(const std::string& db, const std::string& text) const {
    const auto file = scratch_ / "query.sql";
    write_file(file, text);
    if (pg()) return sh(psql(db) + "-At -f " + file.string(), scratch_);
    return sh(client(db) + "-N -B < " + file.string(), scratch_);
  }
  // The schema as the server's own dump tool writes it, less what differs
  // between any two runs.
  std::string schema(const std::string& db) const {
    // Triggers are left out because the dump under test doesn't carry them, and a copy would
    // otherwise differ from its source. Comments are skipped as they name the database and the
    // time of the run.
    Ran r = pg() ? sh("pg_dump " + conn_ + "--schema-only -d " + db, scratch_)
                 : sh("mariadb-dump " + conn_ + "--no-data --skip-triggers --skip-comments " + db,
                      scratch_);
    EXPECT_EQ(r.status, 0) << r.err;
    static const std::regex restrict_line(R"(^\\(un)?restrict .*$)", std::regex::multiline);
    return std::regex_replace(r.out, restrict_line, "");
  }
  // Each table's content in a form that compares rows, not their order on
  // disk.
  std::string content(const std::string& db, const std::vector<std::string>& tables) const {
    // Builds one line per table, name and digest, to compare two databases with a single string
    // check. The names go into the SQL as they are, so one that needs quotes must come with them.
    std::string out;
    for (const auto& t : tables) {
      // The whole row is cast to text and the rows are sorted by that text before hashing, so
      // order doesn't count but duplicates do: the loose table with its 'dup' row once instead of
      // twice gives another hash. An empty table gives NULL, printed as an empty line.
      Ran r = pg() ? query(db, "SELECT md5(string_agg(x::text, E'\\n' ORDER BY x::text)) FROM " +
                                   t + " x")
                   : query(db, "CHECKSUM TABLE " + t);
      EXPECT_EQ(r.status, 0) << r.err;
      std::string line = r.out;
      // CHECKSUM TABLE answers with database.table, a tab and the number. The database part
      // differs between source and copy, so only what follows the tab is kept.
      if (!pg()) line = line.substr(line.find('\t') + 1);
      out += t + ": " + line;
    }
    return out;
  }

  // A copy of the path, not of the directory: sh() creates its files there until the last drop.
  std::filesystem::path scratch_;
  ConnectionConfig config_;
  std::string password_;
  // Ends in a space in both branches, so the command builders append the next option directly.
  std::string conn_;
  // Names to drop at the end, whether or not their CREATE DATABASE succeeded.
  std::vector<std::string> made_;
  bool ok_ = false;
};

// Opens a session with the URL's settings but with safe mode and read-only off and the environment
// set to local, whatever the URL says. A failure is recorded and gives nullptr. History is passed
// on as it comes; one test reads its store back, the others pass null.
session::SessionCorePtr connect(const Server& s, std::shared_ptr<HistoryStore> history) {
  ConnectionConfig c = s.config();
  c.safe_mode = false;
  c.read_only = false;
  c.environment = Environment::Local;
  auto core = session::connect_and_read_server_info(c, s.password(), std::move(history));
  // The streamed part of a gtest check is evaluated only when the check fails, so error() isn't
  // asked for on a session that opened.
  EXPECT_TRUE(core) << core.error().text;
  return core ? *core : nullptr;
}

// Without a table list the optional is empty and the whole database is dumped. Names in the list
// are plain ones, Feelings rather than "Feelings" in quotes, unlike those given to content(). At
// 1000 rows a page, the 2503 customers of the shop fixtures can't fit in two pages.
Expected<dump::DumpSummary, DbError> dump_to(const session::SessionCorePtr& core,
                                             const std::string& db,
                                             const std::filesystem::path& path,
                                             std::optional<std::vector<std::string>> tables = {},
                                             uint64_t page_rows = 1000) {
  dump::SqlDumpOptions o;
  o.page_rows = page_rows;
  return dump::write_sql_dump(core, db, path, std::move(tables), o,
                              std::make_shared<dump::DumpProgress>());
}

// Each table holds a case of its own: customers has 3 hand-written rows of awkward values and 2500
// more to cross page ends; in items only the pair (sku, size) is unique, as 50 sku values share
// 2500 rows; orders has an identity and a generated column, which a plain INSERT may not fill;
// loose has no key, a duplicate and a row of NULLs. a_top reads z_base but sorts before it, so
// creating views by name would fail.
const char* kPostgresShop = R"sql(
CREATE SCHEMA sales;
CREATE TABLE customers (id serial PRIMARY KEY, name text NOT NULL, born date, seen timestamp,
  paid timestamptz, big numeric(40,5), ratio float8, note text);
CREATE TABLE items (sku text, size int, label text, PRIMARY KEY (sku, size));
CREATE TABLE orders (id int GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  customer_id int REFERENCES customers(id), sku text, size int, qty int,
  total int GENERATED ALWAYS AS (qty * 10) STORED, FOREIGN KEY (sku, size) REFERENCES items(sku, size));
CREATE TABLE loose (x int, y text);
CREATE TABLE blobs (k bytea PRIMARY KEY, v bytea);
CREATE TABLE sales.ledger (id bigserial PRIMARY KEY, amount numeric);
CREATE INDEX customers_name ON customers (name);
COMMENT ON TABLE customers IS 'who''s who';
INSERT INTO customers (name, born, seen, paid, big, ratio, note) VALUES
  ('O''Brien \ "q"', '2024-02-29', '2024-01-02 03:04:05.123456', '2024-01-02 03:04:05+05', 12345678901234567890123456789012345.12345, 0.1, E'tab\tline\nend'),
  (E'uni \u00e9\u4e2d \U0001F600', NULL, NULL, NULL, -0.00001, 1e300, NULL),
  ('nothing', '0001-01-01', '1999-12-31 23:59:59', now(), NULL, 'NaN', '');
INSERT INTO customers (name) SELECT 'c' || g FROM generate_series(1, 2500) g;
INSERT INTO items SELECT 'k' || (g % 50), g, 'item ' || g FROM generate_series(1, 2500) g;
INSERT INTO orders (customer_id, sku, size, qty) VALUES (1, 'k1', 1, 2), (2, 'k2', 2, NULL), (1, 'k3', 3, 7);
INSERT INTO loose VALUES (1, 'dup'), (1, 'dup'), (NULL, NULL);
INSERT INTO blobs VALUES ('\x00ff80c328', '\x00ff80c328'), ('\x', NULL), ('\x01', '\x5c27');
INSERT INTO sales.ledger (amount) VALUES (1.5), (99999999999999999999.99);
CREATE VIEW z_base AS SELECT id, name FROM customers;
CREATE VIEW a_top AS SELECT id FROM z_base WHERE id < 10;
)sql";

// The same shape as the PostgreSQL shop with MariaDB's own hard cases: a timestamp, which depends
// on the session time zone, beside a datetime, which doesn't; bit and enum columns; control
// characters in text; and binary(16), which pads a shorter value with zero bytes. seq_1_to_2500 is
// a table the Sequence engine makes up on the fly. DELIMITER keeps the client from splitting the
// procedure at its inner semicolon.
const char* kMariadbShop = R"sql(
CREATE TABLE customers (id int AUTO_INCREMENT PRIMARY KEY, name text NOT NULL, born date,
  seen timestamp NULL, at datetime(6), big decimal(40,5), ratio double, bits bit(8), e enum('x','y'),
  note text);
CREATE TABLE items (sku varchar(20), size int, label text, PRIMARY KEY (sku, size));
CREATE TABLE orders (id int AUTO_INCREMENT PRIMARY KEY, customer_id int, sku varchar(20), size int,
  qty int, total int AS (qty * 10) VIRTUAL, FOREIGN KEY (customer_id) REFERENCES customers(id),
  FOREIGN KEY (sku, size) REFERENCES items(sku, size));
CREATE TABLE loose (x int, y text);
CREATE TABLE blobs (k binary(16) PRIMARY KEY, v blob);
INSERT INTO customers (name, born, seen, at, big, ratio, bits, e, note) VALUES
  ('O''Brien \\ "q"', '2024-02-29', '2024-01-02 03:04:05', '2024-01-01 00:00:00.123456',
   12345678901234567890123456789012345.12345, 0.1, b'10100101', 'y', 'tab\tline\nend'),
  ('uni \xc3\xa9 中 😀', NULL, NULL, NULL, -0.00001, 1e300, NULL, NULL, NULL),
  (CONCAT('nul', CHAR(0), 'x\r\Z'), '1000-01-01', '2038-01-19 03:14:07', '9999-12-31 23:59:59', NULL, -1.5, b'0', 'x', '');
INSERT INTO customers (name) SELECT CONCAT('c', seq) FROM seq_1_to_2500;
INSERT INTO items SELECT CONCAT('k', seq % 50), seq, CONCAT('item ', seq) FROM seq_1_to_2500;
INSERT INTO orders (customer_id, sku, size, qty) VALUES (1, 'k1', 1, 2), (2, 'k2', 2, NULL), (1, 'k3', 3, 7);
INSERT INTO loose VALUES (1, 'dup'), (1, 'dup'), (NULL, NULL);
INSERT INTO blobs VALUES (UNHEX('00FF80C328'), UNHEX('00FF80C328')), (UNHEX('01'), 'one'), (UNHEX(''), NULL);
CREATE VIEW z_base AS SELECT id, name FROM customers;
CREATE VIEW a_top AS SELECT id FROM z_base WHERE id < 10;
DELIMITER //
CREATE PROCEDURE touch_loose() BEGIN UPDATE loose SET y = y; END//
CREATE TRIGGER loose_in BEFORE INSERT ON loose FOR EACH ROW SET NEW.y = CONCAT(NEW.y, '')//
DELIMITER ;
)sql";

// The parameter is the name of the environment variable that holds a server's URL, not the URL
// itself, so the same body runs once per server.
class DumpLive : public ::testing::TestWithParam<const char*> {};

// Written from one database, replayed into an empty one by the server's own
// client (MySQL in another time zone): the same schema and the same rows;
// replayed over its source, nothing changes.
TEST_P(DumpLive, RestoresToTheSameSchemaAndRows) {
  const char* env = GetParam();
  QUARN_REQUIRE_SERVER_URL(url, env);
  TempDir dir;
  Server server(url, dir.path());
  ASSERT_TRUE(server.ok());
  const bool pg = server.pg();
  // The copy stays empty until the dump is replayed into it.
  const std::string src = server.create("src"), copy = server.create("copy");
  Ran built = server.sql(src, pg ? kPostgresShop : kMariadbShop);
  ASSERT_EQ(built.status, 0) << built.err;
  const std::vector<std::string> tables =
      pg ? std::vector<std::string>{"blobs", "customers", "items",
                                    "loose", "orders",    "sales.ledger"}
         : std::vector<std::string>{"blobs", "customers", "items", "loose", "orders"};

  // A connection on another database dumps this one.
  auto history = std::make_shared<HistoryStore>();
  auto core = connect(server, history);
  ASSERT_NE(core, nullptr);
  const auto file = dir.path() / "shop.sql";
  auto summary = dump_to(core, src, file);
  ASSERT_TRUE(summary) << summary.error().text;
  EXPECT_EQ(summary->tables, tables.size());
  EXPECT_EQ(summary->views, 2u);
  // customers 3 + 2500, items 2500, then 3 each for orders, loose and blobs: 5012 rows, and 5014
  // on PostgreSQL with the two of sales.ledger.
  EXPECT_EQ(summary->rows, 2503u + 2500u + 3u + 3u + 3u + (pg ? 2u : 0u));
  // The dump is written under this second name beside the target; after a success only the
  // finished file may be left.
  EXPECT_FALSE(std::filesystem::exists(file.string() + ".partial"));
  const std::string text = read_file(file);
  // The reported size must be that of the finished file, header and last line included.
  EXPECT_EQ(summary->bytes, text.size());
  // The header is compared exactly up to its Created line; on PostgreSQL the Contents line reads 6
  // tables, 2 views, on MariaDB 5 tables, 2 views.
  EXPECT_EQ(text.substr(0, text.find("-- Created: ")),
            "-- Quarn SQL dump\n-- Database: " + src +
                "\n-- Contents: " + std::to_string(tables.size()) + " tables, 2 views\n");
  EXPECT_TRUE(text.ends_with("\n-- Dump completed\n")) << text.substr(text.size() - 200);
  // The views read relations of their own database by bare name.
  EXPECT_EQ(text.find(pg ? "\"" + src + "\"." : "`" + src + "`."), std::string::npos);
  // Routines and triggers aren't part of the dump, which is why schema() leaves them out of what
  // it compares as well.
  EXPECT_EQ(text.find("touch_loose"), std::string::npos);
  EXPECT_EQ(text.find("loose_in"), std::string::npos);

  // The dump's own reads (its session settings and its pages of every
  // table) are not the user's statements: the history holds none of them.
  const char q = pg ? '"' : '`';
  // Searches for the quoted form, since a bare word such as items could turn up inside other text.
  const auto ident = [&](const std::string& n) { return std::string(1, q) + n + q; };
  const auto entries = history_entries(*history);
  for (const auto& e : entries) {
    SCOPED_TRACE(e.sql);
    for (const std::string& t : tables) {
      EXPECT_EQ(e.sql.find(ident(t)), std::string::npos);
    }
    EXPECT_FALSE(e.sql.starts_with("SET ")) << e.sql;
  }
  // The loop above has already named any offending statement; this catches the rest. entries[0] is
  // read only when the check fails, and then there is at least one entry.
  EXPECT_TRUE(entries.empty()) << entries.size() << " entries, the first: " << entries[0].sql;

  // The other time zone is set before the script runs, so the dump must carry its own. If it
  // didn't, a timestamp written as 03:04:05 in UTC would be read as +05:00 and stored as 22:04:05
  // of the day before.
  Ran restored = server.replay(copy, file, pg ? "" : "--init-command=\"SET time_zone='+05:00'\" ");
  ASSERT_EQ(restored.status, 0) << restored.err;
  // Taken before the dump is replayed over the source, so the later check of the source compares
  // it with its own earlier state.
  const std::string want_schema = server.schema(src);
  EXPECT_EQ(server.schema(copy), want_schema);
  const std::string want_rows = server.content(src, tables);
  EXPECT_EQ(server.content(copy, tables), want_rows);
  // Over its source, the dump leaves it as it was.
  Ran again = server.replay(src, file);
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(server.schema(src), want_schema);
  EXPECT_EQ(server.content(src, tables), want_rows);

  // The copy's counters go on from where the source's are.
  for (const auto& db : {src, copy}) {
    // Inserts without an id. On PostgreSQL, a serial left at its start would hand out 1, which is
    // taken, and the insert would fail on the primary key.
    Ran added = server.query(db, "INSERT INTO customers (name) VALUES ('after')");
    EXPECT_EQ(added.status, 0) << added.err;
  }
  const std::string last = "SELECT max(id) FROM customers";
  // The two databases are compared with each other, not with 2504: InnoDB may reserve ids in bulk
  // for INSERT ... SELECT and leave a gap after the last row.
  EXPECT_EQ(server.query(copy, last).out, server.query(src, last).out);
  // Shows that the inserts really added a row past the 2503 there were.
  EXPECT_NE(server.query(copy, last).out, "2503\n");
  session::close_session(*core);
}

// One instance per server; each string reaches the test through GetParam.
INSTANTIATE_TEST_SUITE_P(Servers, DumpLive,
                         ::testing::Values("QUARN_TEST_PG_URL", "QUARN_TEST_MYSQL_URL"));

// Types that use one another listed before what they use (by name), names
// that need quotes, a domain check the source never validated over a row
// that fails it, a domain whose default draws from a sequence, free
// sequences used and unused (one in a schema "Public", apart from public),
// an owned serial, and a range reached only through its multirange.
const char* kPostgresTypes = R"sql(
CREATE SCHEMA "Odd""Schema";
CREATE TYPE mood AS ENUM ('sad', 'ok', 'it''s fine', 'hap$made$py', 'back\slash');
ALTER TYPE mood ADD VALUE 'meh' BEFORE 'ok';
CREATE TYPE "Odd""Schema"."Colour" AS ENUM ('red', 'Green');
CREATE TYPE unused_kind AS ENUM ('x');
CREATE DOMAIN positive AS int DEFAULT 1 NOT NULL CONSTRAINT "Positive" CHECK (VALUE > 0);
CREATE DOMAIN b_small AS positive CHECK (VALUE < 1000);
CREATE DOMAIN d_not_sad AS mood CHECK (VALUE <> 'sad');
CREATE DOMAIN code AS text COLLATE "C" DEFAULT 'AB' CHECK (VALUE ~ '^[A-Z]+$');
CREATE TYPE c_span AS RANGE (SUBTYPE = b_small);
CREATE TYPE a_pair AS (m mood, "Weight" b_small, tags "Odd""Schema"."Colour"[], s c_span,
  label text COLLATE "C");
CREATE TYPE floatrange AS RANGE (SUBTYPE = float8, SUBTYPE_DIFF = float8mi);
CREATE DOMAIN a_pairs AS a_pair[];
CREATE DOMAIN late AS int;
CREATE SEQUENCE s1 START 100;
SELECT nextval('s1'), nextval('s1');
CREATE SEQUENCE "Odd""Schema"."Seq'1" AS smallint INCREMENT 5 START 7 MINVALUE 2 MAXVALUE 1000 CYCLE;
CREATE SEQUENCE ticket_no START 500;
CREATE DOMAIN ticket AS bigint DEFAULT nextval('ticket_no');
CREATE SCHEMA "Public";
CREATE SEQUENCE "Public".n START 40;
CREATE TYPE e_hours AS RANGE (SUBTYPE = int);
CREATE TABLE "Feelings" (id serial PRIMARY KEY, m mood NOT NULL, ms mood[],
  c "Odd""Schema"."Colour", p a_pair, ps a_pairs, q b_small, code code, n d_not_sad, r c_span,
  f floatrange, t int DEFAULT nextval('ticket_no'), l late, u int DEFAULT nextval('"Public".n'),
  h e_hours_multirange);
CREATE TABLE "Odd""Schema".notes (id int PRIMARY KEY, m mood, k "Odd""Schema"."Colour");
INSERT INTO "Feelings" (m, ms, c, p, ps, q, code, n, r, f, l) VALUES
  ('it''s fine', '{sad,meh}', 'Green', ROW('ok', 5, '{red,Green}', '[1,4)', 'x')::a_pair,
   ARRAY[ROW('sad', 1, NULL, NULL, NULL)::a_pair], 7, 'XY', 'ok', '[2,9)', '[0.5,1.5)', 3),
  ('hap$made$py', NULL, NULL, NULL, NULL, 999, DEFAULT, 'meh', 'empty', NULL, NULL),
  ('back\slash', '{}', 'red', NULL, '{}', 1, 'Q', NULL, NULL, '(,)', 4);
ALTER DOMAIN late ADD CONSTRAINT late_even CHECK (VALUE % 2 = 0) NOT VALID;
INSERT INTO "Odd""Schema".notes VALUES (1, 'sad', 'red'), (2, 'meh', NULL);
UPDATE "Feelings" SET h = '{[1,3), [5,8)}' WHERE id = 1;
)sql";

// Written as SQL identifiers with their quotes, doubled inside the name, because content() puts
// them into its SELECT as they are. Unquoted, Feelings would fold to feelings and not be found.
const std::vector<std::string> kTypedTables = {"\"Feelings\"", "\"Odd\"\"Schema\".notes"};

// Every sequence's last value and whether it was called, as one text.
const char* kSequenceValues = R"sql(
SELECT 's1', last_value, is_called FROM s1
UNION ALL SELECT 'seq1', last_value, is_called FROM "Odd""Schema"."Seq'1"
UNION ALL SELECT 'ticket_no', last_value, is_called FROM ticket_no
UNION ALL SELECT 'n', last_value, is_called FROM "Public".n
UNION ALL SELECT 'serial', last_value, is_called FROM "Feelings_id_seq";
)sql";

// Each column's type, domain and array element included.
const char* kColumnTypes = R"sql(
SELECT c.relname, a.attname, format_type(a.atttypid, a.atttypmod), a.attnotnull
FROM pg_attribute a JOIN pg_class c ON c.oid = a.attrelid
WHERE c.relname IN ('Feelings', 'notes') AND a.attnum > 0 ORDER BY 1, 2;
)sql";

// Written from a database of types, domains and sequences, replayed into an
// empty one (with and without its DROP lines) and then over its source: the
// same schema, rows, column types and sequence values each time.
TEST(DumpLivePostgresTypes, WholeDatabaseReplaysWithItsTypesAndSequences) {
  QUARN_REQUIRE_SERVER_URL(url, "QUARN_TEST_PG_URL");
  TempDir dir;
  Server server(url, dir.path());
  const std::string src = server.create("types");
  Ran built = server.sql(src, kPostgresTypes);
  ASSERT_EQ(built.status, 0) << built.err;
  // The expected state is read once, before any dump or replay, and serves for the copies and for
  // the source itself.
  const std::string want_schema = server.schema(src);
  const std::string want_rows = server.content(src, kTypedTables);
  const Ran want_values = server.query(src, kSequenceValues);
  ASSERT_EQ(want_values.status, 0) << want_values.err;
  // Fixes the fixture's own numbers, so that a wrong start can't pass by being equal on both
  // sides. s1 starts at 100 and was called twice: 101. The one starting at 7 was never called: 7,
  // f. ticket_no and n start at 500 and 40 and served three rows of defaults: 502 and 42.
  ASSERT_EQ(want_values.out, "s1|101|t\nseq1|7|f\nticket_no|502|t\nn|42|t\nserial|3|t\n");
  const std::string want_types = server.query(src, kColumnTypes).out;
  auto core = connect(server, nullptr);

  // One way to write the dump, and whether it may be replayed over its source too.
  struct Case {
    const char* name;
    std::vector<dump::SqlDumpOptions> files;  // replayed in this order
    bool over_source;
  };
  // with_drop keeps the default options. Without DROP lines the CREATE TABLE of a table that is
  // already there would fail, so the plain case is replayed only into an empty database.
  dump::SqlDumpOptions with_drop, plain;
  plain.drop = false;
  const std::vector<Case> cases = {
      {"with DROP lines", {with_drop}, true},
      {"without DROP lines", {plain}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string copy = server.create("types_copy");
    // Lives outside the loop because the last file written is used again for the replay over the
    // source.
    std::filesystem::path file;
    for (size_t i = 0; i < c.files.size(); ++i) {
      file = dir.path() / ("types_" + std::to_string(i) + ".sql");
      auto summary = dump::write_sql_dump(core, src, file, std::nullopt, c.files[i],
                                          std::make_shared<dump::DumpProgress>());
      ASSERT_TRUE(summary) << summary.error().text;
      EXPECT_EQ(summary->tables, 2u);
      const std::string text = read_file(file);
      // Types aren't dropped even when tables are: something the dump doesn't hold, such as a
      // routine, may depend on them.
      EXPECT_EQ(text.find("DROP TYPE"), std::string::npos);
      if (c.files.size() == 1) {
        // What the tables use comes before the first of them; the free
        // sequences are written once.
        const size_t first_table = text.find("\n-- Table ");
        // Must hold for the checks below to mean anything: against npos, the largest value, any
        // text that is found would count as coming first.
        ASSERT_NE(first_table, std::string::npos);
        for (const char* made :
             {"public.mood", "\"Odd\"\"Schema\".\"Colour\"", "public.unused_kind", "public.a_pairs",
              "CREATE SEQUENCE IF NOT EXISTS public.s1 ", "\"Odd\"\"Schema\".\"Seq'1\" AS smallint",
              "setval('public.s1', 101, true)",
              "setval('\"Odd\"\"Schema\".\"Seq''1\"', 7, false)"}) {
          // A text that is missing gives npos, which is not below first_table, so this one check
          // fails both for absent and for late.
          EXPECT_LT(text.find(made), first_table) << made;
        }
        for (const char* once : {"CREATE SEQUENCE IF NOT EXISTS public.ticket_no ",
                                 "setval('public.ticket_no', 502, true)"}) {
          // ticket_no is reached twice, from the default of the domain ticket and from that of
          // column t, yet it must be made and set once. The second search starts one past the
          // first hit.
          const size_t at = text.find(once);
          EXPECT_LT(at, first_table) << once;
          EXPECT_EQ(text.find(once, at + 1), std::string::npos) << once;
        }
      }
      Ran restored = server.replay(copy, file);
      ASSERT_EQ(restored.status, 0) << restored.err;
    }
    EXPECT_EQ(server.schema(copy), want_schema);
    EXPECT_EQ(server.content(copy, kTypedTables), want_rows);
    // Compared before the nextval and the INSERT below, which move the copy's sequences on. s1,
    // called and at 101, then gives 102; the other, at 7 and not called, gives 7 itself and not
    // 12.
    EXPECT_EQ(server.query(copy, kSequenceValues).out, want_values.out);
    EXPECT_EQ(server.query(copy, kColumnTypes).out, want_types);
    // The copy's sequences go on where the source's are.
    EXPECT_EQ(
        server.query(copy, "SELECT nextval('s1'), nextval('\"Odd\"\"Schema\".\"Seq''1\"')").out,
        "102|7\n");
    // The check that was never validated still guards new rows.
    Ran odd = server.query(copy, "INSERT INTO \"Feelings\" (m, q, l) VALUES ('ok', 1, 5)");
    // 5 is odd and is refused, though the restored rows hold a 3. So the check has to come in
    // after the rows and as NOT VALID: made earlier it would refuse that row, made valid it would
    // fail over it.
    EXPECT_NE(odd.status, 0);
    // The name shows that this check stopped the row and not another; 'ok' and 1 satisfy the other
    // two columns' types.
    EXPECT_NE(odd.err.find("late_even"), std::string::npos) << odd.err;

    // The source still has its tables and types, so this replay meets existing objects at each
    // step and must end where it began.
    if (c.over_source) {
      Ran again = server.replay(src, file);
      ASSERT_EQ(again.status, 0) << again.err;
      EXPECT_EQ(server.schema(src), want_schema);
      EXPECT_EQ(server.content(src, kTypedTables), want_rows);
      EXPECT_EQ(server.query(src, kSequenceValues).out, want_values.out);
    }
  }

  // Rows only: the free sequences' values, and nothing made.
  dump::SqlDumpOptions data;
  // With structure off the file is for a database that already has its schema, so it may hold
  // values but no statement that creates or alters.
  data.structure = false;
  const auto file = dir.path() / "data.sql";
  auto summary = dump::write_sql_dump(core, src, file, std::nullopt, data,
                                      std::make_shared<dump::DumpProgress>());
  ASSERT_TRUE(summary) << summary.error().text;
  const std::string text = read_file(file);
  // The search is case-sensitive and includes the space, so the header's Created line doesn't
  // match.
  EXPECT_EQ(text.find("CREATE "), std::string::npos);
  EXPECT_EQ(text.find("ALTER "), std::string::npos);
  EXPECT_NE(text.find("setval('public.s1', 101, true)"), std::string::npos);
  EXPECT_NE(text.find("setval('\"Odd\"\"Schema\".\"Seq''1\"', 7, false)"), std::string::npos);
  session::close_session(*core);
}

// One table carries the types it uses and what those use in turn, and no
// other; replayed into an empty database, into it again and over its
// source, where other tables use the same types.
TEST(DumpLivePostgresTypes, ChosenTableCarriesTheTypesItUses) {
  QUARN_REQUIRE_SERVER_URL(url, "QUARN_TEST_PG_URL");
  TempDir dir;
  Server server(url, dir.path());
  const std::string src = server.create("typed_one"), copy = server.create("typed_one_copy");
  Ran built = server.sql(src, kPostgresTypes);
  ASSERT_EQ(built.status, 0) << built.err;
  auto core = connect(server, nullptr);
  const auto file = dir.path() / "feelings.sql";
  // The plain name, without SQL quotes.
  auto summary = dump_to(core, src, file, std::vector<std::string>{"Feelings"});
  ASSERT_TRUE(summary) << summary.error().text;
  const std::string text = read_file(file);
  // Three things Feelings doesn't reach: an enum no column uses, a sequence no default draws from,
  // and the other table.
  EXPECT_EQ(text.find("unused_kind"), std::string::npos);
  EXPECT_EQ(text.find("public.s1"), std::string::npos);
  EXPECT_EQ(text.find("notes"), std::string::npos);

  // Counts enums, domains, ranges and composites. A table's row type is a composite as well, so
  // Feelings is left out by name; multiranges have a letter of their own and don't show up.
  const std::string types =
      "SELECT n.nspname, t.typname, t.typtype FROM pg_type t JOIN pg_namespace n ON n.oid = "
      "t.typnamespace WHERE n.nspname NOT IN ('pg_catalog', 'information_schema', 'pg_toast') "
      "AND t.typtype IN ('e', 'd', 'r', 'c') AND t.typname NOT IN ('Feelings') ORDER BY 1, 2";
  const std::string want_rows = server.content(src, {"\"Feelings\""});
  const std::string want_notes = server.content(src, {"\"Odd\"\"Schema\".notes"});
  // Column order is part of this check, by attnum. kColumnTypes would not do here, as it also
  // lists notes, which the copy doesn't have.
  const std::string feelings_types =
      "SELECT attname, format_type(atttypid, atttypmod), attnotnull FROM pg_attribute WHERE "
      "attrelid = '\"Feelings\"'::regclass AND attnum > 0 ORDER BY attnum";
  const std::string want_types = server.query(src, feelings_types).out;
  // Three situations in turn: an empty database, one that already holds this dump, and the source,
  // where notes still uses mood and Colour and PostgreSQL would refuse to drop them.
  for (const auto& db : {copy, copy, src}) {
    Ran replayed = server.replay(db, file);
    ASSERT_EQ(replayed.status, 0) << db << ": " << replayed.err;
    EXPECT_EQ(server.content(db, {"\"Feelings\""}), want_rows) << db;
    EXPECT_EQ(server.query(db, feelings_types).out, want_types) << db;
  }
  // What the columns lead to, directly or in steps: positive comes through b_small, c_span through
  // a_pair, e_hours only through its multirange. The domain ticket is missing, since column t is a
  // plain int that draws from the sequence itself.
  EXPECT_EQ(server.query(copy, types).out,
            "Odd\"Schema|Colour|e\n"
            "public|a_pair|c\npublic|a_pairs|d\npublic|b_small|d\npublic|c_span|r\n"
            "public|code|d\npublic|d_not_sad|d\npublic|e_hours|r\npublic|floatrange|r\n"
            "public|late|d\n"
            "public|mood|e\npublic|positive|d\n");
  // The sequence a default draws from, in a schema of its own, as it was.
  EXPECT_EQ(server.query(copy, "SELECT last_value, is_called FROM \"Public\".n").out, "42|t\n");
  // The other table of the source, which uses the same types, is untouched.
  EXPECT_EQ(server.content(src, {"\"Odd\"\"Schema\".notes"}), want_notes);
  session::close_session(*core);
}

// Over a database where a routine takes one of its types, a whole dump
// keeps the type and the routine, and still replaces its tables.
TEST(DumpLivePostgresTypes, ReplayOverTypesARoutineUsesKeepsThem) {
  QUARN_REQUIRE_SERVER_URL(url, "QUARN_TEST_PG_URL");
  TempDir dir;
  Server server(url, dir.path());
  const std::string src = server.create("typed_fn");
  // The routine both takes and returns the type, so a DROP TYPE without CASCADE would be refused
  // and would end the replay.
  Ran built = server.sql(src,
                         "CREATE TYPE mood AS ENUM ('sad', 'ok');"
                         "CREATE FUNCTION cheer(m mood) RETURNS mood LANGUAGE sql AS 'SELECT "
                         "''ok''::mood';"
                         "CREATE TABLE t (id int PRIMARY KEY, m mood);"
                         "INSERT INTO t VALUES (1, 'sad');");
  ASSERT_EQ(built.status, 0) << built.err;
  auto core = connect(server, nullptr);
  const auto file = dir.path() / "fn.sql";
  auto summary = dump_to(core, src, file);
  ASSERT_TRUE(summary) << summary.error().text;
  // Added after the dump was written: the row must be gone after the replay, which shows that the
  // table was replaced and not just left alone.
  ASSERT_EQ(server.query(src, "INSERT INTO t VALUES (2, 'ok')").status, 0);
  Ran replayed = server.replay(src, file);
  ASSERT_EQ(replayed.status, 0) << replayed.err;
  // Only row 1 is back. It stores 'sad', so the ok can only come from cheer(), which shows that
  // the function still works with the type.
  EXPECT_EQ(server.query(src, "SELECT id, cheer(m) FROM t ORDER BY id").out, "1|ok\n");
  session::close_session(*core);
}

// Tables whose foreign keys reference each other, comments on a schema, a
// view, a materialized view, a view's column, an index and constraints: the
// whole dump replays
// into an empty database, over that copy and over its source, and a dump of
// the two tables alone over the source, each time giving the source's
// schema and rows.
TEST(DumpLivePostgres, ForeignKeyCyclesAndCommentsReplayOverACopy) {
  QUARN_REQUIRE_SERVER_URL(url, "QUARN_TEST_PG_URL");
  TempDir dir;
  Server server(url, dir.path());
  ASSERT_TRUE(server.ok());
  const std::string src = server.create("cycle"), copy = server.create("cycle_copy");
  // The two tables can't both name the other when created, so people gets its key by ALTER once
  // sales.teams exists. The rows go the same way: people without a team, then the team, then the
  // UPDATE that closes the circle. A dump has the same order to solve.
  Ran built = server.sql(src, R"sql(
CREATE SCHEMA sales;
COMMENT ON SCHEMA sales IS 'the shop''s';
COMMENT ON SCHEMA public IS 'ours';
CREATE TABLE people (id int PRIMARY KEY, name text, team_id int);
CREATE TABLE sales.teams (id int PRIMARY KEY, lead_id int REFERENCES people (id));
ALTER TABLE people ADD CONSTRAINT people_team FOREIGN KEY (team_id) REFERENCES sales.teams (id);
INSERT INTO people VALUES (1, 'ann', NULL), (2, 'bo', NULL);
INSERT INTO sales.teams VALUES (10, 1);
UPDATE people SET team_id = 10;
CREATE VIEW leads AS SELECT p.name FROM people p JOIN sales.teams t ON t.lead_id = p.id;
COMMENT ON VIEW leads IS 'who leads';
COMMENT ON COLUMN leads.name IS 'the lead''s name';
CREATE MATERIALIZED VIEW sales.sizes AS SELECT team_id, count(*) AS n FROM people GROUP BY 1;
COMMENT ON MATERIALIZED VIEW sales.sizes IS 'team sizes';
CREATE INDEX people_name ON people (name);
COMMENT ON INDEX people_name IS 'by name';
COMMENT ON CONSTRAINT people_team ON people IS 'the team''s';
COMMENT ON CONSTRAINT people_pkey ON people IS 'key';
)sql");
  ASSERT_EQ(built.status, 0) << built.err;
  const std::vector<std::string> tables = {"people", "sales.teams"};
  const std::string want_schema = server.schema(src);
  // Makes sure pg_dump reports these comments at all. If it left one out, the source and a copy
  // without it would compare equal, and the schema checks below would miss the loss.
  for (const char* kept :
       {"COMMENT ON SCHEMA sales IS 'the shop''s';", "COMMENT ON SCHEMA public IS 'ours';",
        "COMMENT ON VIEW public.leads IS 'who leads';",
        "COMMENT ON COLUMN public.leads.name IS 'the lead''s name';",
        "COMMENT ON MATERIALIZED VIEW sales.sizes IS 'team sizes';",
        "COMMENT ON INDEX public.people_name IS 'by name';",
        "COMMENT ON CONSTRAINT people_team ON public.people IS 'the team''s';",
        "COMMENT ON CONSTRAINT people_pkey ON public.people IS 'key';"}) {
    EXPECT_NE(want_schema.find(kept), std::string::npos) << kept;
  }
  const std::string want_rows = server.content(src, tables);
  auto core = connect(server, nullptr);
  ASSERT_NE(core, nullptr);

  const auto whole = dir.path() / "whole.sql";
  auto summary = dump_to(core, src, whole);
  ASSERT_TRUE(summary) << summary.error().text;
  const std::string text = read_file(whole);
  // CASCADE would also take away objects that the dump doesn't hold and can't bring back.
  EXPECT_EQ(text.find("CASCADE"), std::string::npos);
  // Both tables must stand in one DROP: each is referenced by the other's foreign key, so dropping
  // either alone would be refused.
  EXPECT_NE(text.find("DROP TABLE IF EXISTS \"people\", \"sales\".\"teams\";\n"), std::string::npos)
      << text;
  // First into the empty copy, then over that result, where the cycle and the views already exist,
  // and last over the source.
  for (const std::string& db : {copy, copy, src}) {
    SCOPED_TRACE(db);
    Ran replayed = server.replay(db, whole);
    ASSERT_EQ(replayed.status, 0) << replayed.err;
    EXPECT_EQ(server.schema(db), want_schema);
    EXPECT_EQ(server.content(db, tables), want_rows);
  }

  const auto two = dir.path() / "two.sql";
  summary = dump_to(core, src, two, tables);
  ASSERT_TRUE(summary) << summary.error().text;
  // The views read the tables: they go first, by hand, and come back the
  // same way.
  ASSERT_EQ(server.query(src, "DROP VIEW leads; DROP MATERIALIZED VIEW sales.sizes").status, 0);
  // Taken after the views are gone, because the dump of two tables doesn't make them; want_schema,
  // which has them, could no longer match.
  const std::string without_views = server.schema(src);
  Ran replayed = server.replay(src, two);
  ASSERT_EQ(replayed.status, 0) << replayed.err;
  EXPECT_EQ(server.schema(src), without_views);
  EXPECT_EQ(server.content(src, tables), want_rows);
  session::close_session(*core);
}

// One table replayed over a database where a view reads it: PostgreSQL
// refuses its DROP, and the replay stops there.
TEST(DumpLiveErrors, PostgresTableAViewReadsStopsAtItsDrop) {
  QUARN_REQUIRE_SERVER_URL(url, "QUARN_TEST_PG_URL");
  TempDir dir;
  Server server(url, dir.path());
  const std::string src = server.create("one");
  // The view depends on t, and a dump of t alone doesn't hold the view, so it has nothing that
  // would take the view out of the way first.
  ASSERT_EQ(server
                .sql(src,
                     "CREATE TABLE t (id int PRIMARY KEY); INSERT INTO t VALUES (1);"
                     "CREATE VIEW v AS SELECT id FROM t;")
                .status,
            0);
  auto core = connect(server, nullptr);
  const auto file = dir.path() / "t.sql";
  auto summary = dump_to(core, src, file, std::vector<std::string>{"t"});
  ASSERT_TRUE(summary) << summary.error().text;
  const std::string text = read_file(file);
  // 21 characters are the 13 of the label and its space, plus table t and the newline: a single
  // table is named instead of counted.
  EXPECT_EQ(text.substr(text.find("-- Contents: "), 21), "-- Contents: table t\n");
  Ran replayed = server.replay(src, file);
  EXPECT_NE(replayed.status, 0);
  // PostgreSQL's own wording, so this expects a server that answers in English.
  EXPECT_NE(replayed.err.find("other objects depend on it"), std::string::npos) << replayed.err;
  // The view still finds its one row: the script ended at the refused DROP, before anything after
  // it could run.
  EXPECT_EQ(server.query(src, "SELECT count(*) FROM v").out, "1\n");
  session::close_session(*core);
}

// A dump that can't be written or can't be finished leaves no file, keeps
// the file it would have replaced, and says why in one sentence.
TEST(DumpLiveErrors, FailuresLeaveNoFileAndKeepTheOldOne) {
  QUARN_REQUIRE_SERVER_URL(url, "QUARN_TEST_PG_URL");
  TempDir dir;
  Server server(url, dir.path());
  const std::string src = server.create("err");
  // 20000 rows of 200 characters make about 4 MB, far above the file size limit used at the end of
  // this test.
  ASSERT_EQ(server
                .sql(src,
                     "CREATE TABLE t (id int PRIMARY KEY, v text);"
                     "INSERT INTO t SELECT g, repeat('x', 200) FROM generate_series(1, 20000) g;")
                .status,
            0);
  auto core = connect(server, nullptr);

  auto missing = dump_to(core, src, dir.path() / "no-such-folder" / "x.sql");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "Couldn't write the dump file: No such file or directory");
  // The missing folder must not be made on the way to the error.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "no-such-folder"));

  const auto file = dir.path() / "kept.sql";
  write_file(file, "previous dump\n");
  // One table exists and one doesn't, so the error has to name the missing one, and the file
  // already at that path must not be touched.
  auto gone = dump_to(core, src, file, std::vector<std::string>{"t", "no_such_table"});
  ASSERT_FALSE(gone);
  EXPECT_NE(gone.error().text.find("no_such_table"), std::string::npos) << gone.error().text;
  EXPECT_EQ(read_file(file), "previous dump\n");
  EXPECT_FALSE(std::filesystem::exists(file.string() + ".partial"));
  // The rest of the test dumps from another process with its own connection.
  session::close_session(*core);

  // A full disk, as a file size limit stands in for it.
  auto probe = quarn::test::probe_program();
  // The limit has to apply to a separate program; set in this process it would hit the test's own
  // files too.
  ASSERT_TRUE(probe);
  // ulimit -f 64 allows at most 64 KiB. A write past it normally kills the process by SIGXFSZ;
  // ignoring the signal, which exec carries over, makes the write fail with File too large
  // instead, so the program can report it and clean up. The URL is in single quotes inside the
  // double-quoted script.
  Ran full = sh("sh -c \"trap '' XFSZ; ulimit -f 64; exec " + *probe + " dump '" + url + "' " +
                    src + " " + file.string() + "\"",
                dir.path());
  EXPECT_EQ(full.status, 1);
  EXPECT_NE(full.out.find("\"error\":\"Couldn't write the dump file: File too large\""),
            std::string::npos)
      << full.out << full.err;
  // The failed write hit the partial file, so the earlier dump is still whole and the partial one
  // is removed.
  EXPECT_EQ(read_file(file), "previous dump\n");
  EXPECT_FALSE(std::filesystem::exists(file.string() + ".partial"));
}

// Stopped while one SELECT streams a large keyless table: "Dump cancelled",
// no file, and the statement is gone from the server.
TEST(DumpLiveErrors, StopCancelsTheRunningSelect) {
  QUARN_REQUIRE_SERVER_URL(url, "QUARN_TEST_PG_URL");
  TempDir dir;
  Server server(url, dir.path());
  const std::string src = server.create("stop");
  // No key to page by, so the rows come through one long SELECT, and two million of them keep it
  // running well past the pause before the stop.
  ASSERT_EQ(server
                .sql(src,
                     "CREATE TABLE big (n int, t text);"
                     "INSERT INTO big SELECT g, 'row ' || g FROM generate_series(1, 2000000) g;")
                .status,
            0);
  auto core = connect(server, nullptr);
  const auto file = dir.path() / "big.sql";
  // Shared between this thread and the dump: the test sets stop, and the dump looks at it while it
  // works.
  auto progress = std::make_shared<dump::DumpProgress>();
  // The dump blocks, so it runs on the runtime's thread while this one plays the user. The lambda
  // borrows the locals by reference, so they must outlive the task.
  auto task = db_runtime().spawn_blocking(
      [&] { return dump::write_sql_dump(core, src, file, std::nullopt, {}, progress); });
  // Time for the SELECT to begin, so that the stop meets a running statement and not a dump that
  // has yet to start.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto stopped_at = std::chrono::steady_clock::now();
  progress->stop.store(true);
  // A wait with a bound: a dump that ignored the stop fails the test here instead of hanging it.
  ASSERT_TRUE(task.wait_for(quarn::test::kStopBound));
  quarn::test::report_stop("the dump", std::chrono::steady_clock::now() - stopped_at);
  const auto& result = task.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, "Dump cancelled");
  // No dump was at this path before, so neither the target nor its partial file may exist now.
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_FALSE(std::filesystem::exists(file.string() + ".partial"));
  std::string active;
  // The server may need a moment to give up the statement after the client has returned, so it is
  // asked up to 100 times, 100 ms apart, about ten seconds in all. The counting query doesn't
  // count itself, as its own text begins with SELECT count.
  for (int i = 0; i < 100; ++i) {
    active = server
                 .query(src,
                        "SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND "
                        "query LIKE 'SELECT * FROM \"big\"%'")
                 .out;
    if (active == "0\n") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // Fails as well when the query gave no output, since active is then empty and not 0.
  EXPECT_EQ(active, "0\n");
  session::close_session(*core);
}

}  // namespace
