// The modal layer as a person uses it: the real program in an Xvfb window
// on a database of its own on the PostgreSQL test server, driven with
// xdotool, read back through the widget tree, the server's statement log
// (log_statement = 'all' on that database), the history and benchmark files
// and standard error; screenshots in both themes go to the artefacts.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <nlohmann/json.hpp>
#include <string>

#include "core/url.h"
#include "xvfb_app.h"

namespace {

using quarn_test::env_or_empty;

// A throwaway database on the test server, its statements logged; made and
// dropped through the server's own socket as its superuser.
class ModalDatabase {
 public:
  ModalDatabase() {
    const std::string url = env_or_empty("QUARN_TEST_PG_URL");
    const std::string dir = env_or_empty("QUARN_TEST_SERVERS_DIR");
    auto parsed = quarn::core::parse_connection_url(url);
    if (url.empty() || dir.empty() || !parsed) return;
    socket_ = QString::fromStdString(dir + "/pg");
    port_ = QString::number(parsed->config.port);
    log_ = socket_ + "/server.log";
    name_ = QString("modal_%1").arg(QCoreApplication::applicationPid());
    const QString user = QString::fromStdString(parsed->config.user);
    if (!psql("postgres", "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)") ||
        !psql("postgres", "CREATE DATABASE " + name_ + " OWNER " + user) ||
        !psql("postgres", "ALTER DATABASE " + name_ + " SET log_statement = 'all'") ||
        !psql(name_, "SET ROLE " + user +
                         "; CREATE TABLE big (n int);"
                         " INSERT INTO big SELECT generate_series(1, 300000);"
                         " CREATE TABLE orders (id int PRIMARY KEY, total int);"
                         " INSERT INTO orders VALUES (1, 10), (2, 20), (3, 30);"
                         " ANALYZE big; ANALYZE orders;")) {
      return;
    }
    // The same login, on this database.
    const QString base = QString::fromStdString(url);
    const auto at = base.lastIndexOf('/');
    url_ = base.left(at + 1) + name_;
    ok_ = true;
  }
  ~ModalDatabase() {
    if (!name_.isEmpty()) psql("postgres", "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
  }
  bool ok() const { return ok_; }
  const QString& url() const { return url_; }
  const QString& name() const { return name_; }
  const QString& log() const { return log_; }
  // The first column of a query's rows, one per line.
  QString query(const QString& sql) const {
    QString out;
    psql(name_, sql, &out);
    return out.trimmed();
  }
  qint64 log_size() const { return QFileInfo(log_).size(); }

 private:
  bool psql(const QString& db, const QString& sql, QString* out = nullptr) const {
    QProcess p;
    p.start("psql", {"-h", socket_, "-p", port_, "-U", "postgres", "-d", db, "-v",
                     "ON_ERROR_STOP=1", "-qAtc", sql});
    if (!p.waitForFinished(60000)) return false;
    if (out != nullptr) *out = QString::fromUtf8(p.readAllStandardOutput());
    return p.exitCode() == 0;
  }
  QString socket_, port_, log_, name_, url_;
  bool ok_ = false;
};

class ModalXvfb : public quarn_test::XvfbApp {
 protected:
  void SetUp() override {
    XvfbApp::SetUp();
    ASSERT_TRUE(db.ok()) << "the PostgreSQL test server is not reachable as its superuser";
  }
  // This database's entries in the server's log from `from` on.
  QString log_since(qint64 from) const {
    return quarn_test::database_log_since(db.log(), from, db.name());
  }
  QStringList env(const QString& theme, const QString& sql, bool production = false) const {
    QStringList e = {"QUARN_DEV_URL=" + db.url(), "QUARN_DEV_NAME=Modal",
                     "QUARN_DEV_THEME=" + theme,  "SHOT_THEME=" + theme,
                     "LOG=" + db.log(),           "DB=" + db.name()};
    if (!sql.isEmpty()) e << "QUARN_DEV_SQL=" + sql;
    if (production) e << "QUARN_DEV_ENV=production";
    return e;
  }
  ModalDatabase db;
};

// Helpers of these scripts: a widget's shown text, waiting for a widget to
// go away.
const char* kHelpers = R"SH(
text_of() { widget "$1" | cut -f7; }
gone() { for i in $(seq 1 100); do [ -z "$(widget "$1")" ] && return 0; sleep 0.1; done; return 1; }
count() { grep -c -F -- "$2" "$1" 2>/dev/null || echo 0; }
atleast() { for i in $(seq 1 300); do [ "$(count "$1" "$2")" -ge "$3" ] && return 0; sleep 0.1; done; return 1; }
)SH";

// The parameters prompt: rows in order, a raw switch per row, values reach
// the server quoted unless raw; the next prompt remembers them; Escape
// runs nothing.
TEST_F(ModalXvfb, QueryParametersReachTheServerQuotedUnlessRaw) {
  for (const QString theme : {"dark", "light"}) {
    SCOPED_TRACE(theme.toStdString());
    const qint64 from = db.log_size();
    const QString script = QString::fromUtf8(kHelpers) + R"SH(
start
win 'Quarn — Modal' || { kill $pid; exit 90; }
wait_widget m-param-0 || { kill $pid; exit 91; }
[ "$(text_of param-name-0)" = ":id" ] && [ "$(text_of param-name-1)" = ":name" ] || { kill $pid; exit 92; }
[ -n "$(widget raw-0)" ] && [ -n "$(widget raw-1)" ] || { kill $pid; exit 92; }
[ "$(widgets && grep '^@focus' "$P/widgets" | cut -f2)" = "m-param-0" ] || { kill $pid; exit 92; }
xdotool type --delay 40 '7'
click_widget raw-0
for i in $(seq 1 50); do [ "$(text_of raw-0)" = "on" ] && break; sleep 0.1; done
[ "$(text_of raw-0)" = "on" ] || { kill $pid; exit 93; }
click_widget m-param-1
xdotool type --delay 40 "O'Brien"
shot "modal-params-xvfb-$SHOT_THEME"
xdotool key Return
gone m-param-0 || { kill $pid; exit 94; }
atleast "$LOG" "SELECT 7 AS a, 'O''Brien' AS b, 7 AS c" 1 || { kill $pid; exit 95; }
sleep 0.5
xdotool key ctrl+Return
wait_widget m-param-0 || { kill $pid; exit 96; }
[ "$(text_of m-param-0)" = "7" ] && [ "$(text_of m-param-1)" = "O'Brien" ] || { kill $pid; exit 97; }
[ "$(text_of raw-0)" = "on" ] && [ "$(text_of raw-1)" = "off" ] || { kill $pid; exit 97; }
xdotool key Escape
gone m-param-0 || { kill $pid; exit 98; }
sleep 0.5
xdotool key ctrl+Return
wait_widget m-param-0 || { kill $pid; exit 99; }
xdotool key Return
atleast "$LOG" "SELECT 7 AS a, 'O''Brien' AS b, 7 AS c" 2 || { kill $pid; exit 100; }
quit
)SH";
    ASSERT_EQ(run(script, env(theme, "SELECT :id AS a, :name AS b, :id AS c")), 0) << why();
    // Two runs reached the server, the prompt left with Escape none.
    const QString log = log_since(from);
    EXPECT_EQ(log.count("SELECT 7 AS a, 'O''Brien' AS b, 7 AS c"), 2) << log.toStdString();
    EXPECT_FALSE(log.contains(":id")) << log.toStdString();
    const QString history = read(data_dir() + "/history.jsonl");
    EXPECT_EQ(history.count(R"(SELECT 7 AS a, 'O''Brien' AS b, 7 AS c)"), 2)
        << history.toStdString();
    QFile::remove(data_dir() + "/history.jsonl");
  }
}

// On a production connection the write asks with the danger strip and
// "Run on Production"; Escape, a click on the dimmed area and Cancel leave
// the row where it is, and a right click does not close the question.
TEST_F(ModalXvfb, ProductionDeleteIsAskedAndCancelledThreeWays) {
  for (const QString theme : {"dark", "light"}) {
    SCOPED_TRACE(theme.toStdString());
    const qint64 from = db.log_size();
    const QString script = QString::fromUtf8(kHelpers) + R"SH(
start
win 'Quarn — Modal' || { kill $pid; exit 90; }
ask() { wait_widget m-ok || return 1; [ "$(text_of m-ok)" = "Run on Production" ] && [ -n "$(widget m-danger-icon)" ]; }
backdrop() {
  line=$(widget modal-layer); x=$(echo "$line" | cut -f2); y=$(echo "$line" | cut -f3)
  xdotool mousemove $((x + 15)) $((y + 15)) click "$1"
}
ask || { kill $pid; exit 91; }
shot "modal-production-xvfb-$SHOT_THEME"
xdotool key Escape
gone m-ok || { kill $pid; exit 92; }
sleep 0.5
xdotool key ctrl+Return
ask || { kill $pid; exit 93; }
backdrop 3
sleep 0.5
[ -n "$(widget m-ok)" ] || { kill $pid; exit 94; }
backdrop 1
gone m-ok || { kill $pid; exit 95; }
sleep 0.5
xdotool key ctrl+Return
ask || { kill $pid; exit 96; }
click_widget m-cancel
gone m-ok || { kill $pid; exit 97; }
quit
)SH";
    ASSERT_EQ(run(script, env(theme, "DELETE FROM orders WHERE id = 1", true)), 0) << why();
    EXPECT_EQ(db.query("SELECT count(*) FROM orders WHERE id = 1"), "1");
    EXPECT_FALSE(log_since(from).contains("DELETE FROM orders")) << log_since(from).toStdString();
  }
}

// A statement whose first word names no kind is asked about as written,
// and Escape sends nothing.
TEST_F(ModalXvfb, AnUnknownStatementIsAskedAboutAsWritten) {
  for (const QString theme : {"dark", "light"}) {
    SCOPED_TRACE(theme.toStdString());
    const qint64 from = db.log_size();
    const QString script = QString::fromUtf8(kHelpers) + R"SH(
start
win 'Quarn — Modal' || { kill $pid; exit 90; }
wait_widget m-ok || { kill $pid; exit 91; }
[ "$(text_of m-title)" = "“SELEC oops” may change data or schema." ] || { kill $pid; exit 92; }
[ "$(text_of m-ok)" = "Run" ] || { kill $pid; exit 93; }
shot "modal-unknown-xvfb-$SHOT_THEME"
xdotool key Escape
gone m-ok || { kill $pid; exit 94; }
quit
)SH";
    ASSERT_EQ(run(script, env(theme, "SELEC oops")), 0) << why();
    EXPECT_FALSE(log_since(from).contains("SELEC oops")) << log_since(from).toStdString();
  }
}

// A double click on the query tab renames it: spaces around the new name go,
// a name of spaces only keeps the old title. Ctrl+, shows the settings.
TEST_F(ModalXvfb, RenameByDoubleClickAndSettings) {
  for (const QString theme : {"dark", "light"}) {
    SCOPED_TRACE(theme.toStdString());
    const QString script = QString::fromUtf8(kHelpers) + R"SH(
start
win 'Quarn — Modal' || { kill $pid; exit 90; }
wait_widget tab-0 || { kill $pid; exit 91; }
line=$(widget tab-0); x=$(echo "$line" | cut -f2); y=$(echo "$line" | cut -f3)
w=$(echo "$line" | cut -f4); h=$(echo "$line" | cut -f5)
xdotool mousemove $((x + w / 2)) $((y + h / 2)) click --repeat 2 --delay 80 1
wait_widget m-rename || { kill $pid; exit 92; }
[ "$(text_of m-rename)" = "Query 1" ] || { kill $pid; exit 93; }
xdotool key ctrl+a
xdotool type --delay 40 '  Daily orders  '
shot "modal-rename-xvfb-$SHOT_THEME"
xdotool key Return
gone m-rename || { kill $pid; exit 94; }
for i in $(seq 1 50); do [ "$(text_of tab-0)" = "Daily orders" ] && break; sleep 0.1; done
[ "$(text_of tab-0)" = "Daily orders" ] || { kill $pid; exit 95; }
line=$(widget tab-0); x=$(echo "$line" | cut -f2); y=$(echo "$line" | cut -f3)
w=$(echo "$line" | cut -f4); h=$(echo "$line" | cut -f5)
xdotool mousemove $((x + w / 2)) $((y + h / 2)) click --repeat 2 --delay 80 1
wait_widget m-rename || { kill $pid; exit 96; }
xdotool key ctrl+a
xdotool type --delay 40 '   '
xdotool key Return
gone m-rename || { kill $pid; exit 97; }
[ "$(text_of tab-0)" = "Daily orders" ] || { kill $pid; exit 98; }
xdotool key ctrl+comma
wait_widget settings-view || { kill $pid; exit 99; }
[ "$(text_of m-title)" = "Settings" ] && [ "$(text_of m-cancel)" = "Close" ] || { kill $pid; exit 100; }
shot "modal-settings-xvfb-$SHOT_THEME"
xdotool key Escape
gone settings-view || { kill $pid; exit 101; }
quit
)SH";
    ASSERT_EQ(run(script, env(theme, "")), 0) << why();
  }
}

// The benchmark form starts with the largest table; "250_000" runs a tab
// "Benchmark", "bench.jsonl" gains one line with its keys in order, standard
// error has the line, and the results show the count and seven tiles.
TEST_F(ModalXvfb, BenchmarkFromTheFormToTheResults) {
  const QString script = QString::fromUtf8(kHelpers) + R"SH(
start
win 'Quarn — Modal' || { kill $pid; exit 90; }
# The form takes the table from the catalog, once it is loaded.
for i in $(seq 1 30); do
  xdotool key ctrl+k; sleep 0.3
  xdotool type --delay 20 'Run Benchmark'; sleep 0.3
  xdotool key Return
  wait_widget m-bench-table || { kill $pid; exit 91; }
  [ -n "$(text_of m-bench-table)" ] && break
  xdotool key Escape; sleep 0.5
done
[ "$(text_of m-bench-table)" = "$DB.big" ] || { kill $pid; exit 92; }
[ "$(text_of m-bench-rows)" = "1000000" ] || { kill $pid; exit 92; }
click_widget m-bench-rows
xdotool key ctrl+a
xdotool type --delay 40 'abc'
click_widget m-ok
wait_widget bench-error || { kill $pid; exit 93; }
shot "modal-bench-refused-xvfb-$SHOT_THEME"
click_widget m-bench-rows
xdotool key ctrl+a
xdotool type --delay 40 '250_000'
shot "modal-bench-form-xvfb-$SHOT_THEME"
click_widget m-ok
gone m-bench-table || { kill $pid; exit 94; }
widgets; grep "^tab-[0-9]" "$P/widgets" | grep -q "Benchmark" || { kill $pid; exit 95; }
atleast "$LOG" 'LIMIT 250000' 1 || { kill $pid; exit 96; }
for i in $(seq 1 1800); do [ -s "$XDG_CONFIG_HOME/Quarn-rs/bench.jsonl" ] && break; sleep 0.1; done
wait_widget bench-summary || { kill $pid; exit 97; }
sleep 0.3
shot "modal-bench-results-xvfb-$SHOT_THEME"
widgets; cut -f1 "$P/widgets" | grep -c -x 'stat-tile' > "$T/tiles"
text_of bench-summary > "$T/summary"
quit
)SH";
  ASSERT_EQ(run(script, env("dark", "")), 0) << why();
  EXPECT_EQ(read("tiles").trimmed(), "7");
  EXPECT_TRUE(read("summary").contains("250,000 rows × 1 col")) << read("summary").toStdString();
  const QStringList lines = read(data_dir() + "/bench.jsonl").split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 1);
  const auto record = nlohmann::ordered_json::parse(lines[0].toStdString());
  std::vector<std::string> keys;
  for (const auto& [k, v] : record.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"app", "at", "table", "rows", "cols", "first_row_ms",
                                            "fetch_ms", "scroll_fps_avg", "frame_p50_ms",
                                            "frame_p95_ms", "dropped_frames", "rss_mb"}));
  EXPECT_EQ(record["rows"], 250000);
  EXPECT_EQ(record["cols"], 1);
  EXPECT_TRUE(err().contains("[quarn] bench: {")) << why();
}

}  // namespace
