// `scripts/run --sample` as a new user runs it: a fresh home, the sample
// servers started and filled, the two saved connections, the program opened
// on the PostgreSQL one in a real window; a second run that reuses it all,
// the stop, and a start again on a port that another program took.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "xvfb_app.h"

namespace {

namespace fs = std::filesystem;
using quarn::test::run_probe;

class SampleRun : public quarn_test::XvfbApp {
 protected:
  void SetUp() override {
    XvfbApp::SetUp();
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("QUARN_BIN"));
    // The build the program comes from: scripts/run starts it without building.
    QDir build = QFileInfo(qEnvironmentVariable("QUARN_BIN")).dir();
    ASSERT_TRUE(build.cdUp());
    build_ = build.absolutePath();
    ASSERT_TRUE(QFileInfo(build_ + "/tools/quarn-probe").isExecutable()) << build_.toStdString();
    QDir().mkpath(dir_.filePath("home"));
    // The probe reads the same data folder as the program.
    qputenv("XDG_CONFIG_HOME", dir_.filePath("config").toUtf8());
  }

  void TearDown() override {
    // The servers never outlive the test, whatever it found.
    QString out;
    sample_servers({"stop"}, &out);
    const QString root = state().value("root");
    if (!root.isEmpty()) {
      for (int pid : processes_naming(root)) ::kill(pid, SIGKILL);
      if (root.startsWith("/tmp/quarn-sample.")) QDir(root).removeRecursively();
    }
  }

  QStringList user_env() const {
    return {"HOME=" + dir_.filePath("home"), "XDG_CACHE_HOME=" + dir_.filePath("cache"),
            "QUARN_RUN_PREBUILT=" + build_, "SRC=" + QString(QUARN_SOURCE_DIR),
            // No credential store: the sample keeps no password there anyway.
            "DBUS_SESSION_BUS_ADDRESS=unix:path=" + dir_.filePath("no-bus")};
  }

  QString state_dir() const { return dir_.filePath("cache/Quarn-rs/sample-servers"); }

  QMap<QString, QString> state() const {
    QMap<QString, QString> out;
    for (const QString& line : read(state_dir() + "/state.env").split('\n', Qt::SkipEmptyParts)) {
      const auto at = line.indexOf('=');
      if (at > 0) out[line.left(at)] = line.mid(at + 1);
    }
    return out;
  }

  // A script of the repository without a display; its exit code.
  int script(const QString& name, const QStringList& args, QString* out) {
    QProcess p;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.remove("DISPLAY");
    e.remove("WAYLAND_DISPLAY");
    e.insert("XDG_CONFIG_HOME", dir_.filePath("config"));
    for (const QString& kv : user_env()) {
      const auto at = kv.indexOf('=');
      e.insert(kv.left(at), kv.mid(at + 1));
    }
    p.setProcessEnvironment(e);
    p.start(QString(QUARN_SOURCE_DIR) + "/scripts/" + name, args);
    if (!p.waitForStarted(30000) || !p.waitForFinished(240000)) {
      p.kill();
      p.waitForFinished();
      return -1;
    }
    *out = QString::fromUtf8(p.readAllStandardOutput()) + "\n--- stderr ---\n" +
           QString::fromUtf8(p.readAllStandardError());
    return p.exitCode();
  }
  int sample_servers(const QStringList& args, QString* out) {
    return script("sample-servers", args, out);
  }

  // The processes whose command line names `text`, this one aside.
  static std::vector<int> processes_naming(const QString& text) {
    std::vector<int> out;
    const std::string needle = text.toStdString();
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      const int pid = std::stoi(name);
      if (pid == ::getpid()) continue;
      std::string cmdline = quarn::test::read_file(entry.path() / "cmdline");
      for (char& c : cmdline) {
        if (c == '\0') c = ' ';
      }
      if (cmdline.find(needle) != std::string::npos) out.push_back(pid);
    }
    return out;
  }

  // A socket listening on 127.0.0.1:port, as another program would hold
  // it; -1 when the port could not be had.
  static int hold_port(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  struct Saved {
    std::string id, name, driver, environment;
    int port = 0;
    bool save_password = true;
  };
  static std::vector<Saved> saved_connections() {
    std::vector<Saved> out;
    for (const auto& line : run_probe({"list-connections"}).lines) {
      if (!line.contains("connection")) continue;
      const auto& c = line["connection"];
      out.push_back({c["id"], c["name"], c["driver"], c["environment"], c["port"].get<int>(),
                     c["save_password"].get<bool>()});
    }
    return out;
  }

  // The first cell of the statement's result on a sample server, or the error.
  std::string cell(const std::string& url, const std::string& sql) {
    const auto r = run_probe({"run", url, sql});
    for (const auto& line : r.lines) {
      if (!line.contains("outcome")) continue;
      if (!line["error"].is_null()) return "error: " + line["error"].dump();
      if (line["rows"].empty()) return "no rows";
      const auto& v = line["rows"][0][0];
      return v.is_string() ? v.get<std::string>() : v.dump();
    }
    return "no outcome";
  }

  std::string url(const char* scheme, int port) {
    return std::string(scheme) + "://sample:" + password_ + "@127.0.0.1:" + std::to_string(port) +
           "/shop";
  }

  QString build_;
  std::string password_;
};

// The window the user sees after `scripts/run --sample`, twice: the sidebar
// lists the sample's tables, the tabs are kept under the saved connection.
const char* const kTwoRuns = R"SH(
sample() {
  "$SRC/scripts/run" --sample 2>"$T/err" & pid=$!
  # The first run makes and fills both servers before the window opens.
  for i in $(seq 1 1800); do
    xdotool search --onlyvisible --name 'Quarn — Sample PostgreSQL' >/dev/null 2>&1 && break
    kill -0 $pid 2>/dev/null || exit 13
    sleep 0.1
  done
  win 'Quarn — Sample PostgreSQL' || { kill $pid; exit 10; }
  for i in $(seq 1 300); do widget tree | grep -q page_views && break; sleep 0.1; done
  widget tree | grep -q page_views || { kill $pid; exit 11; }
  shot "sample-run-$1"
  # The other theme, for the second look.
  if [ "$1" = 2 ]; then click_widget theme && sleep 1 && shot "sample-run-other-theme"; fi
  quit
  [ "$(cat "$T/status")" = 0 ] || exit 12
  root=$(sed -n 's/^root=//p' "$XDG_CACHE_HOME/Quarn-rs/sample-servers/state.env")
  { head -n 1 "$root/pg/data/postmaster.pid"; cat "$root/mysql/mariadbd.pid"; } > "$T/pids$1"
  cp "$XDG_CACHE_HOME/Quarn-rs/sample-servers/state.env" "$T/state$1"
}
sample 1
sample 2
)SH";

TEST_F(SampleRun, StartsFillsSavesOpensReusesAndStops) {
  ASSERT_EQ(run(kTwoRuns, user_env()), 0) << why();

  // The second run reused the servers and the connections as they were.
  EXPECT_EQ(read("pids1"), read("pids2"));
  EXPECT_EQ(read("state1"), read("state2"));
  const auto st = state();
  const int pg_port = st.value("pg_port").toInt();
  const int my_port = st.value("mysql_port").toInt();
  ASSERT_GT(pg_port, 0);
  ASSERT_GT(my_port, 0);

  // The password lives in the state folder only, readable by its owner alone.
  const QString pw_file = state_dir() + "/password";
  EXPECT_EQ(fs::status(pw_file.toStdString()).permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
  password_ = read(pw_file).trimmed().toStdString();
  ASSERT_GE(password_.size(), 16u);
  for (const auto& entry :
       fs::recursive_directory_iterator(dir_.filePath("config").toStdString())) {
    if (!entry.is_regular_file()) continue;
    EXPECT_EQ(quarn::test::read_file(entry.path()).find(password_), std::string::npos)
        << entry.path();
  }
  EXPECT_TRUE(read(state_dir() + "/README").contains("scripts/run --sample"));

  // Two connections, written by the program's store, without a password.
  const auto saved = saved_connections();
  ASSERT_EQ(saved.size(), 2u);
  std::map<std::string, Saved> by_name;
  for (const auto& s : saved) by_name[s.name] = s;
  ASSERT_EQ(by_name.count("Sample PostgreSQL"), 1u);
  ASSERT_EQ(by_name.count("Sample MariaDB"), 1u);
  const Saved pg = by_name["Sample PostgreSQL"];
  const Saved my = by_name["Sample MariaDB"];
  EXPECT_EQ(pg.driver, "postgres");
  EXPECT_EQ(my.driver, "mysql");
  for (const Saved& s : {pg, my}) {
    EXPECT_EQ(s.environment, "development") << s.name;
    EXPECT_FALSE(s.save_password) << s.name;
    const auto len = run_probe({"password-length", s.id});
    ASSERT_FALSE(len.lines.empty());
    EXPECT_TRUE(len.lines[0]["password_length"].is_null()) << len.lines[0].dump();
  }
  EXPECT_EQ(pg.id, st.value("pg_connection").toStdString());
  EXPECT_EQ(my.id, st.value("mysql_connection").toStdString());
  EXPECT_EQ(pg.port, pg_port);
  EXPECT_EQ(my.port, my_port);
  // The program opened the saved PostgreSQL connection: its tabs are kept under its id.
  EXPECT_TRUE(QFile::exists(data_dir() + "/tabs/" + QString::fromStdString(pg.id) + ".json"));

  // Both servers answer the saved connections with the same sample rows.
  struct Case {
    std::string sql, want;
  };
  const std::vector<Case> both = {
      {"SELECT COUNT(*) FROM customers", "1000"},
      {"SELECT COUNT(*) FROM products", "200"},
      {"SELECT COUNT(*) FROM orders", "5000"},
      {"SELECT COUNT(*) FROM order_items", "12500"},
      {"SELECT COUNT(*) FROM page_views", "100000"},
      {"SELECT COUNT(*) FROM audit_log", "302"},
      {"SELECT COUNT(*) FROM customer_totals", "1000"},
      {"SELECT SUM(total) FROM orders", "4144450.00"},
      {"SELECT COUNT(*) FROM customers WHERE city IS NULL", "111"},
      {"SELECT COUNT(*) FROM customers WHERE preferences IS NULL", "250"},
      {"SELECT COUNT(*) FROM information_schema.table_constraints "
       "WHERE constraint_type = 'FOREIGN KEY'",
       "4"},
      {"SELECT COUNT(*) FROM information_schema.table_constraints WHERE table_name = 'audit_log' "
       "AND constraint_type IN ('PRIMARY KEY', 'UNIQUE')",
       "0"},
  };
  const std::string pg_url = url("postgres", pg.port);
  const std::string my_url = url("mysql", my.port);
  for (const auto& c : both) {
    EXPECT_EQ(cell(pg_url, c.sql), c.want) << "PostgreSQL: " << c.sql;
    EXPECT_EQ(cell(my_url, c.sql), c.want) << "MariaDB: " << c.sql;
  }
  EXPECT_EQ(cell(pg_url, "SELECT preferences->>'language' FROM customers WHERE id = 3"), "ja");
  EXPECT_EQ(
      cell(my_url, "SELECT JSON_VALUE(preferences, '$.language') FROM customers WHERE id = 3"),
      "ja");
  EXPECT_EQ(cell(pg_url, "SELECT COUNT(*) FROM pg_indexes WHERE schemaname = 'public'"), "13");

  // The sample user may make what a restore of the sample makes, and nothing else.
  for (const char* db : {"shop_restored_20261231", "shop__tmp_0123abcd", "shop__old_20261231"}) {
    const std::string name = std::string("`") + db + "`";
    EXPECT_EQ(cell(my_url, "CREATE DATABASE " + name), "no rows") << db;
    EXPECT_EQ(cell(my_url, "CREATE TABLE " + name + ".t (id INT)"), "no rows") << db;
    EXPECT_EQ(cell(my_url, "DROP DATABASE " + name), "no rows") << db;
  }
  for (const char* db : {"shopping", "shop_restoredx", "other"}) {
    const std::string refused = cell(my_url, std::string("CREATE DATABASE `") + db + "`");
    EXPECT_NE(refused.find("Access denied"), std::string::npos) << db << ": " << refused;
  }

  // A row of the user's own, to see that the data outlives a stop.
  EXPECT_EQ(cell(pg_url,
                 "INSERT INTO audit_log (logged_at, actor, action) VALUES "
                 "(now(), 'me', 'kept') RETURNING action"),
            "kept");

  // The stop leaves no server behind and the connections as they are.
  QString out;
  ASSERT_EQ(script("run", {"--sample-stop"}, &out), 0) << out.toStdString();
  const QString root = st.value("root");
  ASSERT_FALSE(root.isEmpty());
  EXPECT_TRUE(processes_naming(root).empty()) << root.toStdString();
  EXPECT_EQ(saved_connections().size(), 2u);

  // Started again while another program holds the PostgreSQL port: the next
  // free port is taken, the saved connection follows it, nothing is added.
  const int holder = hold_port(pg_port);
  ASSERT_GE(holder, 0);
  const int started = sample_servers({"start", build_ + "/tools/quarn-probe"}, &out);
  ::close(holder);
  ASSERT_EQ(started, 0) << out.toStdString();
  const int moved = state().value("pg_port").toInt();
  EXPECT_NE(moved, pg_port);
  EXPECT_GT(moved, 0);
  // Another checkout's sample may have taken the MariaDB port meanwhile.
  const int my_moved = state().value("mysql_port").toInt();
  const auto again = saved_connections();
  ASSERT_EQ(again.size(), 2u);
  for (const auto& s : again) {
    EXPECT_EQ(s.port, s.id == pg.id ? moved : my_moved) << s.name;
  }
  EXPECT_EQ(cell(url("postgres", moved), "SELECT COUNT(*) FROM audit_log WHERE action = 'kept'"),
            "1");
  EXPECT_EQ(cell(url("mysql", my_moved), "SELECT COUNT(*) FROM page_views"), "100000");

  ASSERT_EQ(script("run", {"--sample-stop"}, &out), 0) << out.toStdString();
  EXPECT_TRUE(processes_naming(root).empty()) << root.toStdString();
}

// The first hour after `scripts/run --sample`: the window is on the saved
// PostgreSQL connection itself, the manager knows it is open, and each
// connection keeps its own tabs however often the program starts.
const char* const kFirstHour = R"SH(
keep() { widgets && cp "$P/widgets" "$T/$1"; }
state="$XDG_CACHE_HOME/Quarn-rs/sample-servers"
open_sample() {
  "$SRC/scripts/run" --sample 2>"$T/err" & pid=$!
  for i in $(seq 1 1800); do
    xdotool search --onlyvisible --name 'Quarn — Sample PostgreSQL' >/dev/null 2>&1 && break
    kill -0 $pid 2>/dev/null || exit 13
    sleep 0.1
  done
  win 'Quarn — Sample PostgreSQL' || { kill $pid; exit 10; }
  wait_widget query-editor || { kill $pid; exit 11; }
}
open_sample
pg=$(sed -n 's/^pg_connection=//p' "$state/state.env")
my=$(sed -n 's/^mysql_connection=//p' "$state/state.env")
click_widget query-editor
xdotool type --delay 10 "SELECT 'only-pg' AS mark"
has "$TABS/$pg.json" only-pg || { kill $pid; exit 20; }
# The manager, over the open connection.
click_widget conn-plus
wait_widget ov-connected-0 || { keep w-fail; kill $pid; exit 21; }
keep w-overview
shot sample-first-hour-overview
# Sample MariaDB from the list, as a person opens it: its password at the prompt.
line=$(grep -P "^conn-\d+\t" "$P/widgets" | grep -F 'Sample MariaDB' | head -1)
[ -n "$line" ] || { kill $pid; exit 22; }
x=$(echo "$line" | cut -f2); y=$(echo "$line" | cut -f3)
xdotool mousemove $((x + 40)) $((y + 10)) click --repeat 2 1
wait_widget pw-input || { keep w-fail; kill $pid; exit 23; }
click_widget pw-input
xdotool type --delay 10 "$(cat "$state/password")"
xdotool key Return
wait_widget conn-tab-1 || { keep w-fail; kill $pid; exit 24; }
for i in $(seq 1 100); do [ -e "$TABS/$my.json" ] && break; sleep 0.1; done
sleep 1
click_widget query-editor
xdotool key ctrl+a
xdotool type --delay 10 "SELECT 'only-my' AS mark"
has "$TABS/$my.json" only-my || { keep w-fail; kill $pid; exit 25; }
quit
[ "$(cat "$T/status")" = 0 ] || exit 26
cp "$TABS/$pg.json" "$T/pg1.json"
ls "$TABS" > "$T/tabs1"
# Started again: the same tabs come back, no more.
open_sample
sleep 1.5
quit
[ "$(cat "$T/status")" = 0 ] || exit 27
cp "$TABS/$pg.json" "$T/pg2.json"
ls "$TABS" > "$T/tabs2"
)SH";

TEST_F(SampleRun, FirstHourOpensTheSavedConnectionAndKeepsEachOnesTabs) {
  ASSERT_EQ(run(kFirstHour, user_env()), 0) << why();
  const auto st = state();
  const QString pg = st.value("pg_connection");
  const QString my = st.value("mysql_connection");
  ASSERT_FALSE(pg.isEmpty() || my.isEmpty());

  // The manager listed the open connection as connected and recently used.
  const QString overview = read("w-overview");
  EXPECT_TRUE(overview.contains(QRegularExpression("\nov-connected-0\t[^\n]*Sample PostgreSQL")))
      << overview.toStdString();
  EXPECT_TRUE(overview.contains(QRegularExpression("\nov-recent-0\t[^\n]*Sample PostgreSQL")))
      << overview.toStdString();
  // The store marked both connections used.
  for (const auto& line : run_probe({"list-connections"}).lines) {
    if (!line.contains("connection")) continue;
    EXPECT_FALSE(line["connection"]["last_used"].is_null()) << line.dump();
  }

  // Each connection's tabs under its own id, and nothing else.
  const QString pg_tabs = read("pg1.json");
  const QString my_tabs = read(data_dir() + "/tabs/" + my + ".json");
  EXPECT_TRUE(pg_tabs.contains("only-pg")) << pg_tabs.toStdString();
  EXPECT_FALSE(pg_tabs.contains("only-my")) << pg_tabs.toStdString();
  EXPECT_TRUE(my_tabs.contains("only-my")) << my_tabs.toStdString();
  EXPECT_FALSE(my_tabs.contains("only-pg")) << my_tabs.toStdString();
  QStringList files = read("tabs1").split('\n', Qt::SkipEmptyParts);
  QStringList want{pg + ".json", my + ".json"};
  files.sort();
  want.sort();
  EXPECT_EQ(files, want);
  EXPECT_EQ(read("tabs2"), read("tabs1"));
  // A second start opens the stored tabs and stores as many again.
  const auto tabs_in = [](const QString& text) {
    return nlohmann::json::parse(text.toStdString(), nullptr, false)["tabs"].size();
  };
  EXPECT_EQ(tabs_in(read("pg2.json")), tabs_in(pg_tabs));
}

}  // namespace
