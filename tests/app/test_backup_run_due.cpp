// The headless runner as the operating system's timer starts it: a fresh
// HOME per case, local time in Europe/Berlin, the MariaDB test server and
// the MySQL Shell stand-in.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using quarn::test::read_file;
using quarn::test::write_file;

// Launches the QUARN_BIN program with --backup-run-due as a child process and judges it by its
// exit code, its output and the files it leaves under a temporary config folder. A test writes
// schedules.json where it needs one, runs the program through start and finish, then reads back
// the schedule's "last" entry, the history and the log. The child processes share one environment
// held by the fixture, so a change to it has to come before the process that should see it. The
// live fixture adds a database of its own and a saved connection, for runs that really dump.
struct Outcome {
  int code = -1;
  QString out;
  QString err;
};

// Breaks the time down in UTC, so the trailing Z holds whatever time zone the test process has.
// The result is 20 characters plus the terminator, within the 32 of the buffer.
std::string utc_text(std::chrono::system_clock::time_point t) {
  const std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

class RunDue : public ::testing::Test {
 protected:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("QUARN_BIN")) GTEST_FAIL() << "QUARN_BIN is not set";
    ASSERT_TRUE(dir.isValid());
    base = fs::path(dir.path().toStdString());
    fs::create_directories(base / "home");
    // A copy: the edits below reach the child processes only, and the test process keeps its own
    // environment.
    env = QProcessEnvironment::systemEnvironment();
    // Values inherited from the developer's session would point the runner at other schedules or
    // another history. Without the display variables the runner also has to manage with no screen.
    for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "QUARN_SCHEDULES",
                          "QUARN_BACKUP_HISTORY", "XDG_DOCUMENTS_DIR", "QUARN_MYSQLSH_SCENARIO"}) {
      env.remove(v);
    }
    env.insert("HOME", QString::fromStdString((base / "home").string()));
    // data() relies on this value: the program's files are looked for in the Quarn-rs folder below
    // it.
    env.insert("XDG_CONFIG_HOME", QString::fromStdString((base / "config").string()));
    env.insert("TZ", "Europe/Berlin");
    env.insert("QUARN_MYSQLSH", qEnvironmentVariable("QUARN_FIXTURES") + "/mysqlsh/mysqlsh");
  }

  fs::path data() const { return base / "config" / "Quarn-rs"; }
  fs::path log_file() const { return data() / "backup-logs" / "scheduler.log"; }

  // Returns without waiting, so two runners can overlap. The caller owns the process and must hand
  // it to finish(), which deletes it.
  QProcess* start(const QStringList& args = {"--backup-run-due"}) {
    auto* p = new QProcess;
    p->setProcessEnvironment(env);
    p->start(qEnvironmentVariable("QUARN_BIN"), args);
    return p;
  }
  static Outcome finish(QProcess* p) {
    Outcome r;
    if (!p->waitForStarted(30000) || !p->waitForFinished(180000)) {
      p->kill();
      p->waitForFinished();
    }
    // A killed or crashed process becomes -1, which can't be taken for the 0 or 1 the tests
    // expect.
    r.code = p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -1;
    r.out = QString::fromUtf8(p->readAllStandardOutput());
    r.err = QString::fromUtf8(p->readAllStandardError());
    delete p;
    return r;
  }
  Outcome run_due() { return finish(start()); }

  // Runs the helper program in the runner's environment, so both work on the same config folder.
  // Only the last line of its output is parsed; no output gives a null value, on which contains()
  // is false.
  json probe(const std::vector<std::string>& args) {
    QProcess p;
    p.setProcessEnvironment(env);
    QStringList a;
    for (const auto& s : args) a << QString::fromStdString(s);
    p.start(qEnvironmentVariable("QUARN_PROBE"), a);
    EXPECT_TRUE(p.waitForFinished(60000));
    // Without the trim, the closing newline would make the last piece of the split empty.
    const QString out = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    const QString last = out.split('\n').last();
    return last.isEmpty() ? json() : json::parse(last.toStdString());
  }

  // A daily 02:00 schedule whose last slot is due: anchored two days back.
  json schedule(const std::string& name, const std::string& connection_id,
                const std::string& connection_name, json scope) {
    // In 48 hours at least one 02:00 Berlin time passes at whatever hour the test runs, even over
    // the spring clock change, when one 02:00 doesn't exist.
    const std::string anchor = utc_text(std::chrono::system_clock::now() - std::chrono::hours(48));
    return json{{"id", "8c1d0a52-4f7e-4c1b-9d7a-1f2e3d4c5b6a"},
                {"name", name},
                {"connection_id", connection_id},
                {"connection_name", connection_name},
                {"scope", scope},
                {"folder", (base / "dumps").string()},
                {"repeat", {{"kind", "daily"}, {"time", "02:00:00"}}},
                {"catch_up_hours", 200},
                {"anchor", anchor},
                {"created_at", anchor}};
  }
  // Takes a JSON array, and creates the data folder, which tests that put other files there depend
  // on.
  void write_schedules(const json& list) {
    fs::create_directories(data());
    write_file(data() / "schedules.json", json{{"schedules", list}}.dump(2));
  }
  json read_schedules() { return json::parse(read_file(data() / "schedules.json")); }
  // Makes the first schedule due again, as two days passing would.
  void make_due_again() {
    json doc = read_schedules();
    // Only the anchor moves; "last" and the other fields stay as the runner wrote them.
    doc["schedules"][0]["anchor"] =
        utc_text(std::chrono::system_clock::now() - std::chrono::hours(48));
    write_file(data() / "schedules.json", doc.dump(2));
  }

  QTemporaryDir dir;
  fs::path base;
  QProcessEnvironment env;
};

// Must equal the id that schedule() writes: the tests look for it in output, log and history, and
// lock by it.
const char* kId = "8c1d0a52-4f7e-4c1b-9d7a-1f2e3d4c5b6a";

TEST_F(RunDue, NothingDueSaysSoAndWritesNoLog) {
  const Outcome r = run_due();
  EXPECT_EQ(r.code, 0) << r.err.toStdString();
  EXPECT_EQ(r.out, "No scheduled backups are due.\n");
  EXPECT_FALSE(fs::exists(log_file()));
}

TEST_F(RunDue, ADeletedConnectionFailsTheRunAndRecordsIt) {
  // No connection is saved in this fresh config folder, so the "shop-db" in the messages can only
  // come from the schedule's own copy of the name.
  write_schedules(json::array({schedule("Nightly", "gone-id", "shop-db", {{"kind", "instance"}})}));
  Outcome r = run_due();
  EXPECT_EQ(r.code, 1) << r.err.toStdString();
  EXPECT_EQ(r.out.toStdString(),
            "Running \u201CNightly\u201D\u2026\n"
            "Scheduled backup \u201CNightly\u201D failed: The connection \u201Cshop-db\u201D no "
            "longer exists.\n");
  const std::string log = read_file(log_file());
  // The searched text starts with a space and may sit anywhere in the log, so what precedes it on
  // its line is left unchecked.
  EXPECT_NE(log.find(std::string(" start \u201CNightly\u201D (") + kId + ")\n"), std::string::npos)
      << log;
  EXPECT_NE(
      log.find(" Scheduled backup \u201CNightly\u201D failed: The connection \u201Cshop-db\u201D "
               "no longer exists.\n"),
      std::string::npos)
      << log;
  const json last = read_schedules()["schedules"][0]["last"];
  EXPECT_EQ(last["status"], "failed");
  EXPECT_EQ(last["by"], "background");
  EXPECT_EQ(last["message"], "The connection \u201Cshop-db\u201D no longer exists.");
  const json history = json::parse(read_file(data() / "backup-history.json"));
  ASSERT_EQ(history["runs"].size(), 1u);
  // The schedule points to its history entry by record_id. The history marks a background run in
  // the message text, the schedule in "by".
  EXPECT_EQ(history["runs"][0]["id"], last["record_id"]);
  EXPECT_EQ(history["runs"][0]["message"],
            "The connection \u201Cshop-db\u201D no longer exists. (background run)");
  // Claimed once: at once again, nothing is due.
  r = run_due();
  // A failed run uses up its slot too: the failure is neither retried nor reported a second time.
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "No scheduled backups are due.\n");
}

TEST_F(RunDue, ALockFolderThatCannotBeUsedIsAnErrorOfTheRun) {
  write_schedules(json::array({schedule("Nightly", "gone-id", "shop-db", {{"kind", "instance"}})}));
  // A plain file takes the folder's place, so no lock file can be opened below it. write_schedules
  // has to come first, as it creates the parent folder.
  write_file(data() / "schedule-locks", "not a folder");
  const Outcome r = run_due();
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.out.startsWith(QString(kId) + ": Couldn't open ")) << r.out.toStdString();
  EXPECT_NE(read_file(log_file()).find(std::string(kId) + ": Couldn't open "), std::string::npos);
}

class RunDueLive : public RunDue {
 protected:
  void SetUp() override {
    RunDue::SetUp();
    const char* u = std::getenv("QUARN_TEST_MYSQL_URL");
    if (u == nullptr || *u == '\0') {
      if (std::getenv("QUARN_REQUIRE_SERVERS")) GTEST_FAIL() << "QUARN_TEST_MYSQL_URL is not set";
      GTEST_SKIP() << "QUARN_TEST_MYSQL_URL is not set";
    }
    url = u;
    // ctest runs these tests side by side on one server: each needs a database of its own.
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Keeps the name within MySQL's limit of 64 characters: "rundue_" and 40 more make 47. The min
    // matters because resize would pad a shorter name with null characters. Tests whose names
    // agree in the first 40 characters would share a database.
    name.resize(std::min<std::size_t>(name.size(), 40));
    db = "rundue_";
    for (const char c : name) db += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The drop clears what an interrupted earlier run may have left under the same name.
    ASSERT_EQ(quarn::test::run_sql(url, {"DROP DATABASE IF EXISTS " + db, "CREATE DATABASE " + db,
                                         "CREATE TABLE " + db + ".t (id INT PRIMARY KEY)",
                                         "INSERT INTO " + db + ".t VALUES (1), (2), (3)"}),
              "");
    const json saved = probe({"save-url", url, "shop-db"});
    ASSERT_TRUE(saved.contains("saved")) << saved.dump();
    connection_id = saved["saved"];
  }
  std::vector<fs::path> dumps() const {
    std::vector<fs::path> out;
    // Throws when the folder doesn't exist, so call this only after a run has created it.
    for (const auto& e : fs::directory_iterator(base / "dumps")) {
      if (fs::exists(e.path() / "@.json") && !e.path().string().ends_with(".partial")) {
        out.push_back(e.path());
      }
    }
    return out;
  }

  void TearDown() override {
    // TearDown also runs after a skipped SetUp; db is then still empty and there is nothing to
    // drop.
    if (!db.empty()) quarn::test::run_sql(url, {"DROP DATABASE IF EXISTS " + db});
    RunDue::TearDown();
  }

  std::string url;
  std::string db;
  std::string connection_id;
};

TEST_F(RunDueLive, RetentionKeepsTheNewestTwoDumps) {
  json s =
      schedule("Daily shop", connection_id, "shop-db", {{"kind", "schemas"}, {"schemas", {db}}});
  s["keep_last"] = 2;
  write_schedules(json::array({s}));
  // It holds @.json like a finished dump, so only the .partial ending tells it apart. The second
  // folder looks finished but lies outside the schedule's folder; retention must leave both alone.
  fs::create_directories(base / "dumps" / "unfinished.partial");
  write_file(base / "dumps" / "unfinished.partial" / "@.json", "{}");
  fs::create_directories(base / "elsewhere" / "old");
  write_file(base / "elsewhere" / "old" / "@.json", "{}");

  const QRegularExpression finished(
      "^Running \u201CDaily shop\u201D\u2026\nScheduled backup \u201CDaily shop\u201D finished, "
      "[0-9.]+ (B|KB|MB)(; removed 1 old dump)?\\.\n$");
  std::vector<QString> outs;
  for (int i = 0; i < 3; ++i) {
    // Each run claims its slot, so without this the second pass would find nothing due.
    if (i > 0) make_due_again();
    const Outcome r = run_due();
    ASSERT_EQ(r.code, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(finished.match(r.out).hasMatch()) << r.out.toStdString();
    outs.push_back(r.out);
  }
  EXPECT_FALSE(outs[1].contains("removed"));
  // With keep_last 2 the dumps number 1, then 2, then 3 less the 1 removed, so only the third run
  // reports a removal.
  EXPECT_TRUE(outs[2].contains("; removed 1 old dump.")) << outs[2].toStdString();
  EXPECT_EQ(dumps().size(), 2u);
  EXPECT_TRUE(fs::exists(base / "dumps" / "unfinished.partial"));
  EXPECT_TRUE(fs::exists(base / "elsewhere" / "old"));

  const json history = json::parse(read_file(data() / "backup-history.json"));
  int removed = 0;
  for (const auto& run : history["runs"]) {
    EXPECT_EQ(run["schedule_id"], kId);
    EXPECT_EQ(run["title"], "Scheduled: Daily shop (background run)");
    // Retention keeps the removed dump's history entry: its message changes and its path is
    // emptied, but it still counts as succeeded.
    if (run["message"] == "Removed by retention (keep last 2).") {
      ++removed;
      EXPECT_EQ(run["path"], "");
      EXPECT_EQ(run["status"], "succeeded");
    }
  }
  EXPECT_EQ(removed, 1);
  const json last = read_schedules()["schedules"][0]["last"];
  EXPECT_EQ(last["status"], "succeeded");
  EXPECT_EQ(last["by"], "background");
  EXPECT_TRUE(fs::exists(last["path"].get<std::string>()));
}

TEST_F(RunDueLive, OneScheduleRunsOnceWhateverRunsBeside) {
  json s = schedule("Stalled", connection_id, "shop-db", {{"kind", "schemas"}, {"schemas", {db}}});
  write_schedules(json::array({s}));
  // Held elsewhere: skipped without changing the exit status.
  QProcess holder;
  holder.setProcessEnvironment(env);
  holder.start(qEnvironmentVariable("QUARN_PROBE"), {"schedule", "lock", kId, "--hold", "8"});
  // Waiting for the helper's answer makes sure the lock is taken before the runner starts.
  ASSERT_TRUE(holder.waitForReadyRead(30000));
  ASSERT_TRUE(QString::fromUtf8(holder.readAllStandardOutput()).contains("\"locked\":true"));
  Outcome r = run_due();
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out.toStdString(), std::string(kId) + ": already running or no longer due\n");
  holder.waitForFinished(30000);
  EXPECT_EQ(probe({"schedule", "lock", kId})["locked"], true);  // free again

  // Two runners at once while the stand-in stalls 5 s: one run.
  write_file(base / "scenario.json", R"({"steps": [{"sleep": 5}, {"script": true}]})");
  // Set only now, so the processes above ran without the stall.
  env.insert("QUARN_MYSQLSH_SCENARIO", QString::fromStdString((base / "scenario.json").string()));
  // Both are started before either is waited for; the 5 s stall keeps the winner busy while the
  // other looks.
  QProcess* a = start();
  QProcess* b = start();
  const Outcome ra = finish(a);
  const Outcome rb = finish(b);
  EXPECT_EQ(ra.code, 0) << ra.out.toStdString() << ra.err.toStdString();
  EXPECT_EQ(rb.code, 0) << rb.out.toStdString() << rb.err.toStdString();
  const QString both = ra.out + rb.out;
  EXPECT_EQ(both.count("Running \u201CStalled\u201D"), 1) << both.toStdString();
  EXPECT_EQ(both.count("finished"), 1) << both.toStdString();
  // Either process may win. The loser's answer depends on when it looked: the schedule was still
  // listed as due but locked or claimed, or no longer due at all.
  const Outcome& other = ra.out.contains("Running") ? rb : ra;
  EXPECT_TRUE(other.out == "No scheduled backups are due.\n" ||
              other.out == QString(kId) + ": already running or no longer due\n")
      << other.out.toStdString();
  EXPECT_EQ(probe({"schedule", "lock", kId})["locked"], true);
  // One dump for the whole test: the skipped run at the top left none either.
  EXPECT_EQ(dumps().size(), 1u);
}

}  // namespace
