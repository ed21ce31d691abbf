// The export dialog as a person uses it: the real program in an Xvfb window
// on a database of its own on the PostgreSQL test server, opened for a
// whole table (QUARN_DEV_EXPORT_TABLE) or from a query's grid
// (QUARN_DEV_GRID export / sqlcopy), driven with xdotool and read back
// through the widget tree, the clipboard and the files it writes;
// screenshots in both themes go to the artefacts.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <string>
#include <tuple>

#include "core/url.h"
#include "screen_pixels.h"
#include "xvfb_app.h"

namespace {

using quarn_test::env_or_empty;

class ExportDatabase {
 public:
  ExportDatabase() {
    url_ = env_or_empty("QUARN_TEST_PG_URL");
    auto parsed = quarn::core::parse_connection_url(url_);
    if (url_.empty() || !parsed) return;
    name_ = QString("exportx_%1").arg(QCoreApplication::applicationPid());
    base_ = QString::fromStdString(url_);
    base_ = base_.left(base_.lastIndexOf('/') + 1);
    maint_ = base_ + QString::fromStdString(parsed->config.database);
    if (!psql(maint_, "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)") ||
        !psql(maint_, "CREATE DATABASE " + name_) ||
        !psql(url(),
              "CREATE SCHEMA sales;"
              " CREATE TABLE sales.big (id int PRIMARY KEY, name text, note text);"
              " INSERT INTO sales.big SELECT g, 'name ' || g, CASE WHEN g % 3 = 0 THEN NULL"
              "   ELSE 'a,b \"q\"' END FROM generate_series(1, 100000) g;"
              " CREATE TABLE orders (status text, note text);"
              " INSERT INTO orders VALUES ('open', 'x'), ('open', 'x'), ('done', 'y');"
              " CREATE TABLE keyed (id int PRIMARY KEY, status text);"
              " INSERT INTO keyed SELECT g, 'new' FROM generate_series(1, 10) g;"
              " CREATE TABLE sales.items (id int PRIMARY KEY, name text);"
              " INSERT INTO sales.items SELECT g, 'sales ' || g FROM generate_series(1, 5) g;"
              " CREATE TABLE items (id int PRIMARY KEY, name varchar(40));"
              " INSERT INTO items SELECT g, 'public ' || g FROM generate_series(1, 5) g;"
              " CREATE TABLE ins (n int);"
              " CREATE TABLE audit (at int);"
              " CREATE FUNCTION audited() RETURNS int LANGUAGE sql"
              "   AS $$ INSERT INTO audit VALUES (1) RETURNING at $$;")) {
      return;
    }
    // Every statement of this database in the server's log, set as the
    // server's superuser through its socket.
    const std::string dir = env_or_empty("QUARN_TEST_SERVERS_DIR");
    if (dir.empty()) return;
    log_ = QString::fromStdString(dir) + "/pg/server.log";
    QProcess p;
    p.start("psql",
            {"-h", QString::fromStdString(dir) + "/pg", "-p", QString::number(parsed->config.port),
             "-U", "postgres", "-d", "postgres", "-v", "ON_ERROR_STOP=1", "-qAtc",
             "ALTER DATABASE " + name_ + " SET log_statement = 'all'"});
    if (!p.waitForFinished(60000) || p.exitCode() != 0) return;
    ok_ = true;
  }
  ~ExportDatabase() {
    if (!name_.isEmpty()) psql(maint_, "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
  }
  bool ok() const { return ok_; }
  QString url() const { return base_ + name_; }
  qint64 log_size() const { return QFileInfo(log_).size(); }
  QString log_since(qint64 from) const { return quarn_test::database_log_since(log_, from, name_); }
  bool psql(const QString& url, const QString& sql) const {
    QProcess p;
    p.start("psql", {"-X", "-q", "-v", "ON_ERROR_STOP=1", url, "-c", sql});
    return p.waitForFinished(120000) && p.exitCode() == 0;
  }
  QString query(const QString& sql) const {
    QProcess p;
    p.start("psql", {"-X", "-q", "-At", "-F,", url(), "-c", sql});
    p.waitForFinished(120000);
    return QString::fromUtf8(p.readAllStandardOutput());
  }
  QString run_file(const QString& file) const {
    QProcess p;
    p.start("psql", {"-X", "-q", "-v", "ON_ERROR_STOP=1", url(), "-f", file});
    p.waitForFinished(120000);
    return QString::fromUtf8(p.readAllStandardError());
  }

 private:
  std::string url_;
  QString base_, name_, maint_, log_;
  bool ok_ = false;
};

class ExportDialogXvfb : public quarn_test::XvfbApp {
 protected:
  void SetUp() override {
    XvfbApp::SetUp();
    ASSERT_TRUE(db.ok()) << "the PostgreSQL test server is not reachable";
    QDir().mkpath(dir_.filePath("home"));
  }
  QStringList env(const QString& theme, QStringList more) const {
    QStringList out = {"QUARN_DEV_URL=" + db.url(), "QUARN_DEV_NAME=Export",
                       "QUARN_DEV_THEME=" + theme, "SHOT_THEME=" + theme,
                       "HOME=" + dir_.filePath("home")};
    return out + more;
  }
  // The widget tree's export lines, for a failing script.
  std::string tree() const {
    QString out;
    for (const QString& l : read("widgets.txt").split('\n')) {
      if (l.startsWith("sc-") || l.startsWith("export-") || l.startsWith("job-") ||
          l.startsWith("ex-") || l.startsWith("kit-toast"))
        out += l + "\n";
    }
    return out.toStdString();
  }
  ExportDatabase db;
};

const char* kHelpers = R"SH(
text_of() { widget "$1" | cut -f7; }
fail() { widgets; cp "$P/widgets" "$T/widgets.txt"; shot "export-failure-$1"; kill $pid; exit $1; }
until_text() { for i in $(seq 1 600); do case "$(text_of "$1")" in $2) return 0;; esac; sleep 0.1; done; return 1; }
save_as() {
  click_widget ex-save
  wait_widget fileNameEdit || return 1
  click_widget fileNameEdit
  xdotool key ctrl+a
  xdotool type --delay 15 "$1"
  sleep 0.3
  xdotool key Return
  sleep 0.5
  # The prompt's own overwrite question: "Yes".
  [ -n "$(widget export-file-dialog)" ] && { xdotool key alt+y; sleep 0.5; }
  [ -n "$(widget export-file-dialog)" ] && xdotool key Return
  return 0
}
)SH";

// The whole table: opened on "All rows", saved whole and with a limit.
TEST_F(ExportDialogXvfb, TableExportSavesEveryRowAgain) {
  for (const QString theme : {"dark", "light"}) {
    SCOPED_TRACE(theme.toStdString());
    QFile::remove(dir_.filePath("all.csv"));
    QFile::remove(dir_.filePath("lim.csv"));
    const qint64 log_from = db.log_size();
    const QString script = QString::fromUtf8(kHelpers) + R"SH(
start
win 'Quarn — Export' || fail 90
wait_widget export-dialog || fail 91
until_text export-summary 'all rows (query re-run)*' || fail 92
text_of export-summary > "$T/summary"
text_of export-subtitle > "$T/subtitle"
[ "$(text_of sc-whole)" = "on" ] || fail 93
sleep 0.5
shot "export-dialog-xvfb-$SHOT_THEME"
save_as "$T/all.csv" || fail 94
until_text job-status 'Saved *' || { text_of job-status > "$T/job"; fail 95; }
text_of job-status > "$T/job"
shot "export-saved-xvfb-$SHOT_THEME"
click_widget ex-limit
xdotool type --delay 15 "1,000"
sleep 0.3
save_as "$T/lim.csv" || fail 96
until_text job-status 'Saved 1,000 rows*' || { text_of job-status > "$T/job2"; fail 97; }
echo before | xclip -selection clipboard
click_widget ex-copy
sleep 1.5
xclip -o -selection clipboard > "$T/copied.csv"
widgets; grep "^kit-toast	" "$P/widgets" | cut -f7 | tail -1 > "$T/toast"
quit
)SH";
    ASSERT_EQ(run(script, env(theme, {"QUARN_DEV_EXPORT_TABLE=sales.big"})), 0)
        << why() << tree() << read("job").toStdString() << read("job2").toStdString();
    EXPECT_EQ(read("summary").trimmed(),
              "all rows (query re-run) · 3 columns · previewing the first 200");
    EXPECT_EQ(read("subtitle").trimmed(), "sales.big");
    EXPECT_TRUE(QRegularExpression("^Saved 100,000 rows · [0-9.]+ [KM]?B · [0-9.]+ m?s → " +
                                   QRegularExpression::escape(dir_.filePath("all.csv")) + "$")
                    .match(read("job").trimmed())
                    .hasMatch())
        << read("job").toStdString();
    // The rows are the server's own, as its client writes them.
    QString all = read("all.csv");
    ASSERT_TRUE(all.startsWith("id,name,note\n"));
    all = all.mid(QString("id,name,note\n").size());
    QStringList mine = all.split('\n', Qt::SkipEmptyParts);
    QStringList theirs =
        db.query(
              "SELECT id, name, CASE WHEN note IS NULL THEN '' ELSE '\"a,b \"\"q\"\"\"' END "
              "FROM sales.big")
            .split('\n', Qt::SkipEmptyParts);
    mine.sort();
    theirs.sort();
    EXPECT_EQ(mine.size(), 100000);
    EXPECT_EQ(mine, theirs);
    EXPECT_EQ(read("lim.csv").count('\n'), 1001);
    // Copy under "All rows" takes the rows the grid loaded, and says so.
    EXPECT_EQ(read("copied.csv").count('\n'), 201);
    EXPECT_TRUE(read("copied.csv").startsWith("id,name,note\n1,name 1,\"a,b \"\"q\"\"\"\n"));
    EXPECT_TRUE(read("toast").startsWith("Copied CSV · 200 rows · "))
        << read("toast").toStdString();
    EXPECT_TRUE(read("toast").trimmed().endsWith(" · loaded rows only"))
        << read("toast").toStdString();
    EXPECT_FALSE(QFile::exists(dir_.filePath("all.csv.partial")));
    // The server ran the table again inside a read-only transaction, once
    // whole and once with the limit, each ended by a rollback (the rows of a
    // delimited file read through COPY).
    const QString log = db.log_since(log_from);
    const QRegularExpression rerun(
        "statement: BEGIN READ ONLY\n(?:.*\n)*?.*: (?:COPY \\()?SELECT \\* FROM [^\n]*big\"?"
        "(\n\tLIMIT 1000)?\n"
        "(?:.*\n)*?.*statement: ROLLBACK");
    QStringList limits;
    for (auto it = rerun.globalMatch(log); it.hasNext();) limits << it.next().captured(1);
    EXPECT_EQ(limits, QStringList({"", "\n\tLIMIT 1000"})) << log.right(4000).toStdString();
  }
}

// A statement that fails part way: the old file stays, the sentence is the
// server's.
TEST_F(ExportDialogXvfb, AFailingRerunKeepsTheOldFile) {
  {
    QFile f(dir_.filePath("f.csv"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("old\n");
  }
  const QString script = QString::fromUtf8(kHelpers) + R"SH(
start
win 'Quarn — Export' || fail 90
wait_widget export-dialog || fail 91
click_widget sc-whole
sleep 0.5
[ "$(text_of sc-whole)" = "on" ] || fail 92
save_as "$T/f.csv" || fail 93
until_text job-status 'Export failed: *' || { text_of job-status > "$T/job"; fail 94; }
text_of job-status > "$T/job"
shot "export-failed-xvfb-dark"
quit
)SH";
  ASSERT_EQ(run(script, env("dark", {"QUARN_DEV_SQL=SELECT g, 1/(g-60000) FROM "
                                     "generate_series(1,100000) g",
                                     "QUARN_DEV_GRID=export"})),
            0)
      << why() << tree() << read("job").toStdString();
  EXPECT_TRUE(read("job").contains("division by zero")) << read("job").toStdString();
  EXPECT_EQ(read("f.csv"), "old\n");
  EXPECT_FALSE(QFile::exists(dir_.filePath("f.csv.partial")));
}

// A statement that writes is never run again; one that reads through a
// function that writes is offered "All rows", and the server's read-only
// transaction refuses the write.
TEST_F(ExportDialogXvfb, WritesAreNotRunAgain) {
  // The write is confirmed first, as the editor asks.
  const QString offered = QString::fromUtf8(kHelpers) + R"SH(
start
win 'Quarn — Export' || fail 90
wait_widget m-ok || fail 89
click_widget m-ok
wait_widget export-dialog || fail 91
widgets; cp "$P/widgets" "$T/widgets.txt"
quit
)SH";
  ASSERT_EQ(run(offered, env("dark", {"QUARN_DEV_SQL=INSERT INTO ins VALUES (1), (2) RETURNING *",
                                      "QUARN_DEV_GRID=confirm,export"})),
            0)
      << why() << tree();
  EXPECT_TRUE(read("widgets.txt").contains("\nsc-all\t")) << tree();
  EXPECT_FALSE(read("widgets.txt").contains("\nsc-whole\t")) << tree();
  EXPECT_EQ(db.query("SELECT COUNT(*) FROM ins"), "2\n");

  QFile::remove(dir_.filePath("audit.csv"));
  const QString refused = QString::fromUtf8(kHelpers) + R"SH(
start
win 'Quarn — Export' || fail 90
wait_widget export-dialog || fail 91
click_widget sc-whole
sleep 0.5
[ "$(text_of sc-whole)" = "on" ] || fail 92
save_as "$T/audit.csv" || fail 93
until_text job-status 'Export failed: *' || { text_of job-status > "$T/job"; fail 94; }
text_of job-status > "$T/job"
quit
)SH";
  ASSERT_EQ(run(refused, env("dark", {"QUARN_DEV_SQL=SELECT audited()", "QUARN_DEV_GRID=export"})),
            0)
      << why() << tree() << read("job").toStdString();
  EXPECT_TRUE(read("job").startsWith("Export failed: ")) << read("job").toStdString();
  EXPECT_TRUE(read("job").contains("cannot execute INSERT in a read-only transaction"))
      << read("job").toStdString();
  // Only the grid's own run wrote its row.
  EXPECT_EQ(db.query("SELECT COUNT(*) FROM audit"), "1\n");
  EXPECT_FALSE(QFile::exists(dir_.filePath("audit.csv")));
  EXPECT_FALSE(QFile::exists(dir_.filePath("audit.csv.partial")));
}

// "Copy as SQL" from the grid: a keyless DELETE is refused until every
// column matches; the script then deletes one of two identical rows.
TEST_F(ExportDialogXvfb, CopyAsSqlDeleteWithoutAKey) {
  for (const QString theme : {"dark", "light"}) {
    SCOPED_TRACE(theme.toStdString());
    ASSERT_TRUE(db.psql(db.url(),
                        "DELETE FROM orders; INSERT INTO orders VALUES ('open', 'x'),"
                        " ('open', 'x'), ('done', 'y')"));
    const QString script = QString::fromUtf8(kHelpers) + R"SH(
start
win 'Quarn — Export' || fail 90
wait_widget export-dialog || fail 91
[ "$(text_of export-title)" = "Copy as SQL" ] || fail 92
sleep 0.5
shot "export-copy-as-sql-xvfb-$SHOT_THEME"
click_widget st-5
sleep 0.5
text_of ex-matched > "$T/matched"
echo before | xclip -selection clipboard
click_widget ex-copy
sleep 0.8
xclip -o -selection clipboard > "$T/refused-clip"
click_widget sw-match
sleep 0.5
text_of ex-matched > "$T/matched2"
click_widget ex-limit
xdotool type --delay 15 "1"
sleep 0.4
click_widget ex-copy
sleep 1
xclip -o -selection clipboard > "$T/delete.sql"
quit
)SH";
    ASSERT_EQ(run(script, env(theme, {"QUARN_DEV_SQL=SELECT status FROM orders",
                                      "QUARN_DEV_GRID=sqlcopy"})),
              0)
        << why() << tree();
    EXPECT_TRUE(read("matched").startsWith("No key identifies a row"))
        << read("matched").toStdString();
    EXPECT_EQ(read("refused-clip").trimmed(), "before");
    EXPECT_EQ(read("matched2").trimmed(), "Rows are matched by status.");
    const QString sql = read("delete.sql");
    EXPECT_TRUE(sql.contains("DELETE FROM")) << sql.toStdString();
    EXPECT_EQ(db.run_file(dir_.filePath("delete.sql")), "");
    EXPECT_EQ(db.query("SELECT status, COUNT(*) FROM orders GROUP BY status ORDER BY status"),
              "done,1\nopen,1\n");
  }
}

// A keyed result as UPDATE changes exactly the rows exported; Copy of ten
// CSV rows says so and puts that CSV on the clipboard.
TEST_F(ExportDialogXvfb, KeyedUpdateAndCsvCopy) {
  const QString script = QString::fromUtf8(kHelpers) + R"SH(
start
win 'Quarn — Export' || fail 90
wait_widget export-dialog || fail 91
click_widget fmt-8
sleep 0.5
text_of ex-matched > "$T/matched"
click_widget ex-limit
xdotool type --delay 15 "3"
sleep 0.4
save_as "$T/update.sql" || fail 92
until_text job-status 'Saved 3 rows*' || fail 93
click_widget fmt-0
sleep 0.3
click_widget ex-limit
xdotool key ctrl+a BackSpace
sleep 0.3
xdotool key Return
sleep 1
xclip -o -selection clipboard > "$T/copied.csv"
widgets; grep "^kit-toast	" "$P/widgets" | cut -f7 > "$T/toast"
quit
)SH";
  ASSERT_EQ(run(script, env("dark", {"QUARN_DEV_SQL=SELECT id, status FROM keyed ORDER BY id",
                                     "QUARN_DEV_GRID=export"})),
            0)
      << why() << tree();
  EXPECT_EQ(read("matched").trimmed(), "Rows are matched by id.");
  QString update = read("update.sql");
  update.replace("'new'", "'changed'");
  QFile f(dir_.filePath("update2.sql"));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(update.toUtf8());
  f.close();
  ASSERT_TRUE(db.psql(db.url(), "UPDATE keyed SET status = 'seen'"));
  EXPECT_EQ(db.run_file(dir_.filePath("update2.sql")), "");
  EXPECT_EQ(db.query("SELECT string_agg(id::text, ' ' ORDER BY id) FROM keyed WHERE status = "
                     "'changed'"),
            "1 2 3\n");
  QString csv = "id,status\n";
  for (int i = 1; i <= 10; ++i) csv += QString::number(i) + ",new\n";
  EXPECT_EQ(read("copied.csv"), csv);
  EXPECT_TRUE(read("toast").startsWith("Copied CSV · 10 rows · ")) << read("toast").toStdString();
}

constexpr const char* kResetItems =
    "DELETE FROM sales.items; DELETE FROM items;"
    " INSERT INTO sales.items SELECT g, 'sales ' || g FROM generate_series(1, 5) g;"
    " INSERT INTO items SELECT g, 'public ' || g FROM generate_series(1, 5) g;";

// A table's rows as psql shows them, a line per row.
QString items_of(const ExportDatabase& db, const QString& table) {
  return db.query("SELECT id || ':' || name FROM " + table + " ORDER BY id");
}

QString numbered(const QString& word, int n) {
  QString out;
  for (int i = 1; i <= n; ++i)
    out += QString::number(i) + ":" + word + " " + QString::number(i) + "\n";
  return out;
}

bool write_file(const QString& path, const QString& text) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  return f.write(text.toUtf8()) >= 0;
}

// A table outside public, with a table of the same name in public: its SQL
// export names its own schema, with and without "Include database name",
// and psql running the statements changes only that table.
TEST_F(ExportDialogXvfb, ATableOfAnotherSchemaIsWrittenUnderItsSchema) {
  for (const QString theme : {"dark", "light"}) {
    SCOPED_TRACE(theme.toStdString());
    ASSERT_TRUE(db.psql(db.url(), kResetItems));
    // The option is remembered: the first pass starts with it off and turns
    // it on, the second starts with it on and turns it off.
    const QString want_db = theme == "dark" ? "off" : "on";
    // The whole table's statements are saved by the export job; the last
    // kind is also copied, which closes the dialog.
    const QString script = QString::fromUtf8(kHelpers) + R"SH(
start
win 'Quarn — Export' || fail 90
wait_widget export-dialog || fail 91
until_text export-summary 'all rows (query re-run)*' || fail 92
click_widget fmt-8
sleep 0.5
text_of ex-table > "$T/table"
text_of sw-db > "$T/db-before"
[ "$(text_of sw-db)" = "$WANT_DB" ] || fail 93
shot "export-schema-update-xvfb-$SHOT_THEME"
save_as "$T/update.sql" || fail 94
until_text job-status 'Saved 5 rows*update.sql' || { text_of job-status > "$T/job"; fail 95; }
click_widget sw-db
sleep 0.5
click_widget fmt-9
sleep 0.5
save_as "$T/delete.sql" || fail 96
until_text job-status 'Saved 5 rows*delete.sql' || { text_of job-status > "$T/job"; fail 97; }
click_widget fmt-7
sleep 0.5
[ "$(text_of sw-ddl)" = "off" ] && click_widget sw-ddl
sleep 0.5
save_as "$T/create.sql" || fail 98
until_text job-status 'Saved 5 rows*create.sql' || { text_of job-status > "$T/job"; fail 99; }
click_widget sw-ddl
sleep 0.5
echo before | xclip -selection clipboard
click_widget ex-copy
sleep 1
xclip -o -selection clipboard > "$T/insert.sql"
quit
)SH";
    ASSERT_EQ(run(script, env(theme, {"QUARN_DEV_EXPORT_TABLE=sales.items", "WANT_DB=" + want_db})),
              0)
        << why() << tree() << read("db-before").toStdString() << read("job").toStdString();
    EXPECT_EQ(read("table").trimmed().toStdString(), "sales.items");
    const QString update = read("update.sql");
    const QString del = read("delete.sql");
    const QString insert = read("insert.sql");
    for (const QString& sql : {update, del, insert}) {
      EXPECT_TRUE(sql.contains("\"sales\".\"items\"")) << sql.toStdString();
      EXPECT_FALSE(sql.contains("public")) << sql.toStdString();
    }
    // The CREATE TABLE is the one of the table exported.
    const QString create = read("create.sql");
    EXPECT_TRUE(create.startsWith("CREATE TABLE \"sales\".\"items\" (\n")) << create.toStdString();
    EXPECT_TRUE(create.contains("\"name\" TEXT,")) << create.toStdString();
    EXPECT_TRUE(create.contains("INSERT INTO \"sales\".\"items\"")) << create.toStdString();
    EXPECT_TRUE(update.startsWith(
        "UPDATE \"sales\".\"items\" SET \"name\" = 'sales 1' WHERE \"id\" = 1;\n"))
        << update.toStdString();
    // Run by psql, whose search path finds public first.
    QString changed = update;
    changed.replace("'sales ", "'changed ");
    ASSERT_TRUE(write_file(dir_.filePath("changed.sql"), changed));
    EXPECT_EQ(db.run_file(dir_.filePath("changed.sql")).toStdString(), "");
    EXPECT_EQ(items_of(db, "sales.items").toStdString(), numbered("changed", 5).toStdString());
    EXPECT_EQ(items_of(db, "public.items").toStdString(), numbered("public", 5).toStdString());
    EXPECT_EQ(db.run_file(dir_.filePath("delete.sql")).toStdString(), "");
    EXPECT_EQ(items_of(db, "sales.items").toStdString(), "");
    EXPECT_EQ(items_of(db, "public.items").toStdString(), numbered("public", 5).toStdString());
    EXPECT_EQ(db.run_file(dir_.filePath("insert.sql")).toStdString(), "");
    EXPECT_EQ(items_of(db, "sales.items").toStdString(), numbered("sales", 5).toStdString());
    EXPECT_EQ(items_of(db, "public.items").toStdString(), numbered("public", 5).toStdString());
  }
}

// "Copy as SQL" of a query's result names the schema of the table it was
// read from, public's too: psql's replay under a search path that finds the
// other table first still changes only that one.
TEST_F(ExportDialogXvfb, CopyAsSqlOfAResultFollowsItsSourceSchema) {
  ASSERT_TRUE(db.psql(db.url(), kResetItems));
  // One copy per opening: Copy closes the dialog.
  const std::tuple<QString, QString, QString, QString> runs[] = {
      {"dark", "items", "st-3", "upsert.sql"}, {"light", "sales.items", "st-5", "delete.sql"}};
  for (const auto& [theme, table, choice, file] : runs) {
    SCOPED_TRACE(file.toStdString());
    const QString script = QString::fromUtf8(kHelpers) + R"SH(
start
win 'Quarn — Export' || fail 90
wait_widget export-dialog || fail 91
[ "$(text_of export-title)" = "Copy as SQL" ] || fail 92
click_widget "$CHOICE"
sleep 0.5
text_of ex-table > "$T/table"
shot "export-schema-copy-as-sql-xvfb-$SHOT_THEME"
echo before | xclip -selection clipboard
click_widget ex-copy
sleep 1
xclip -o -selection clipboard > "$T/$FILE"
quit
)SH";
    ASSERT_EQ(
        run(script, env(theme, {"QUARN_DEV_SQL=SELECT id, name FROM " + table + " ORDER BY id",
                                "QUARN_DEV_GRID=sqlcopy", "CHOICE=" + choice, "FILE=" + file})),
        0)
        << why() << tree();
    EXPECT_EQ(read("table").trimmed().toStdString(), table.toStdString());
  }
  QString upsert = read("upsert.sql");
  EXPECT_TRUE(upsert.startsWith("INSERT INTO \"public\".\"items\" (\"id\", \"name\") VALUES\n"))
      << upsert.toStdString();
  EXPECT_TRUE(read("delete.sql").startsWith("DELETE FROM \"sales\".\"items\" WHERE \"id\" = 1;\n"))
      << read("delete.sql").toStdString();
  upsert.replace("'public ", "'upserted ");
  ASSERT_TRUE(
      write_file(dir_.filePath("upsert2.sql"), "SET search_path = sales, public;\n" + upsert));
  EXPECT_EQ(db.run_file(dir_.filePath("upsert2.sql")).toStdString(), "");
  EXPECT_EQ(items_of(db, "public.items").toStdString(), numbered("upserted", 5).toStdString());
  EXPECT_EQ(items_of(db, "sales.items").toStdString(), numbered("sales", 5).toStdString());
  EXPECT_EQ(db.run_file(dir_.filePath("delete.sql")).toStdString(), "");
  EXPECT_EQ(items_of(db, "sales.items").toStdString(), "");
  EXPECT_EQ(items_of(db, "public.items").toStdString(), numbered("upserted", 5).toStdString());
}

// What the dialog draws, read from the screen in both themes: the Rows
// options hold their whole label and count, the text inputs their bottom
// edge, the Excel preview's header names stand apart as cells, and the save
// prompt follows the theme with its Date Modified column whole.
TEST_F(ExportDialogXvfb, ControlsAreDrawnWhole) {
  const QString rows =
      "QUARN_DEV_SQL=SELECT g AS id, g % 50 AS customer_id, 'open' AS status, g * 1.5 AS total"
      " FROM generate_series(1, 1000) g";
  const char* shots = R"SH(
start
win 'Quarn — Export' || fail 90
wait_widget export-dialog || fail 91
until_text export-summary '1,000 rows*' || fail 92
sleep 0.5
"$QUARN_X11_SHOT" "$T/$MODE.png"
shot "export-controls-$MODE-$SHOT_THEME"
widgets; cp "$P/widgets" "$T/$MODE.txt"
if [ "$MODE" = export ]; then
  click_widget fmt-2
  until_text export-summary '*Excel workbook*' || fail 93
  sleep 0.5
  "$QUARN_X11_SHOT" "$T/excel.png"
  shot "export-excel-preview-$SHOT_THEME"
  widgets; cp "$P/widgets" "$T/excel.txt"
  click_widget ex-save
  wait_widget treeView || fail 94
  sleep 1
  "$QUARN_X11_SHOT" "$T/prompt.png"
  shot "export-save-prompt-$SHOT_THEME"
  widgets; cp "$P/widgets" "$T/prompt.txt"
  xdotool key Escape
  sleep 0.5
fi
quit
)SH";
  for (const QString theme : {"dark", "light"}) {
    SCOPED_TRACE(theme.toStdString());
    for (const QString mode : {"sqlcopy", "export"}) {
      SCOPED_TRACE(mode.toStdString());
      QDir().mkpath(dir_.filePath("home/Documents"));
      QFile old(dir_.filePath("home/Documents/older.xlsx"));
      ASSERT_TRUE(old.open(QIODevice::WriteOnly));
      old.close();
      ASSERT_EQ(run(QString::fromUtf8(kHelpers) + shots,
                    env(theme, {rows, "QUARN_DEV_GRID=" + mode, "MODE=" + mode})),
                0)
          << why() << tree();
      const QImage shot(dir_.filePath(mode + ".png"));
      ASSERT_FALSE(shot.isNull());
      const auto boxes = dump(mode + ".txt");
      auto box_of = [&](const QMap<QString, quarn_test::DumpedWidget>& in, const QString& name) {
        EXPECT_TRUE(in.contains(name)) << name.toStdString();
        const auto w = in.value(name);
        return QRect(w.x, w.y, w.w, w.h);
      };
      // Each option's text keeps clear of its edges: a cut one runs into both.
      for (const QString id : {"sc-sel", "sc-all", "sc-whole"}) {
        const QRect b = box_of(boxes, id);
        const QRect band(b.x() + 1, b.center().y() - 5, b.width() - 2, 11);
        const auto [first, last] = quarn_test::ink_extent(quarn_test::ink_columns(shot, band));
        EXPECT_GE(first, 2) << id.toStdString() << " " << boxes.value(id).text.toStdString();
        EXPECT_LE(last, band.width() - 3) << id.toStdString();
      }
      // An input's bottom edge is drawn like its top one.
      for (const QString id : {"ex-limit", "ex-table"}) {
        if (!boxes.contains(id)) continue;
        const QRect b = box_of(boxes, id);
        const int x = b.right() - 12;
        const QRgb top = shot.pixel(x, b.top()) & 0xffffff;
        const QRgb inside = shot.pixel(x, b.center().y()) & 0xffffff;
        EXPECT_GT(quarn_test::colour_distance(top, inside), 20) << id.toStdString();
        bool bottom = false;
        for (int y = b.bottom() - 1; y <= b.bottom(); ++y) {
          bottom = bottom || quarn_test::colour_distance(shot.pixel(x, y) & 0xffffff, top) < 24;
        }
        EXPECT_TRUE(bottom) << id.toStdString() << " lost its bottom edge";
      }
      EXPECT_TRUE(boxes.contains("ex-limit"));
      if (mode != "export") continue;

      // The preview's first line: four header names, apart.
      const QImage excel(dir_.filePath("excel.png"));
      const QRect p = box_of(dump("excel.txt"), "export-preview");
      const QRect line(p.x() + 2, p.y() + 5, p.width() - 20, 12);
      EXPECT_EQ(quarn_test::ink_runs(quarn_test::ink_columns(excel, line), 8), 4);

      // The prompt: the theme's background, its header's text readable,
      // and Date Modified ending short of the list's edge.
      const QImage prompt(dir_.filePath("prompt.png"));
      const auto pb = dump("prompt.txt");
      const QRect dialog = box_of(pb, "export-file-dialog");
      const double lum = quarn_test::relative_luminance(quarn_test::common_colour(prompt, dialog));
      if (theme == "light") {
        EXPECT_GT(lum, 0.6);
      } else {
        EXPECT_LT(lum, 0.1);
      }
      const QRect list = box_of(pb, "treeView");
      const QRect head(list.x() + 1, list.y() + 3, list.width() - 2, 18);
      EXPECT_GE(quarn_test::text_contrast(prompt, head), 4.5);
      const auto [first, last] = quarn_test::ink_extent(quarn_test::ink_columns(prompt, head));
      EXPECT_GE(first, 0);
      EXPECT_LT(last, head.width() - 6) << "the header's last text runs into the list's edge";
    }
  }
}

}  // namespace

// Every format's options stay inside the options column, in both forms of
// the dialog at their own widths: a control wider than its room beside the
// label widens the whole panel, and the column then cuts every row at its
// right edge ("NDJSO", "All ro", "UPSE").
TEST_F(ExportDialogXvfb, EveryFormatsOptionsFitTheColumn) {
  const QString rows =
      "QUARN_DEV_SQL=SELECT g AS id, 'open' AS status FROM generate_series(1, 30) g";
  const char* script = R"SH(
start
win 'Quarn — Export' || fail 90
wait_widget export-dialog || fail 91
until_text export-summary '30 rows*' || fail 92
if [ "$MODE" = export ]; then picks="fmt-0 fmt-1 fmt-2 fmt-3 fmt-4 fmt-5 fmt-6 fmt-7 fmt-8 fmt-9"
else picks="st-0 st-1 st-2 st-3 st-4 st-5"; fi
for id in $picks; do
  click_widget $id || fail 93
  until_text $id on || fail 94
  sleep 0.4
  widgets; cp "$P/widgets" "$T/$id.txt"
  case $id in fmt-7|st-3) sleep 1; shot "export-options-$id-$SHOT_THEME";; esac
done
quit
)SH";
  for (const QString theme : {"dark", "light"}) {
    SCOPED_TRACE(theme.toStdString());
    for (const QString mode : {"export", "sqlcopy"}) {
      SCOPED_TRACE(mode.toStdString());
      ASSERT_EQ(run(QString::fromUtf8(kHelpers) + script,
                    env(theme, {rows, "QUARN_DEV_GRID=" + mode, "MODE=" + mode})),
                0)
          << why() << tree();
      const int picks = mode == "export" ? 10 : 6;
      for (int i = 0; i < picks; ++i) {
        const QString id = QString(mode == "export" ? "fmt-%1" : "st-%1").arg(i);
        SCOPED_TRACE(id.toStdString());
        const auto boxes = dump(id + ".txt");
        ASSERT_TRUE(boxes.contains("export-options") && boxes.contains("export-options-panel"));
        const auto area = boxes.value("export-options");
        EXPECT_LE(boxes.value("export-options-panel").w, area.w)
            << "the options panel is wider than its column";
        int seen = 0;
        for (auto it = boxes.begin(); it != boxes.end(); ++it) {
          static const QRegularExpression option("^(fmt|st|sc|im|bt|dl|qt|le|sw)-");
          if (!option.match(it.key()).hasMatch() || it->w == 0) continue;
          ++seen;
          EXPECT_LE(it->x + it->w, area.x + area.w) << it.key().toStdString() << " runs past";
        }
        EXPECT_GT(seen, 4);
      }
    }
  }
}
