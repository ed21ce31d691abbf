// The run of one claimed schedule: the stops before any job, and whole runs
// against the MariaDB test server with the MySQL Shell stand-in.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "core/backup/backup_history.h"
#include "core/backup/schedule.h"
#include "core/backup/schedule_run.h"
#include "core/platform/platform.h"
#include "core/runtime.h"
#include "core/store.h"
#include "core/url.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using namespace quarn::core;
using namespace std::chrono;
using quarn::test::read_file;
using quarn::test::TempDataDir;
using quarn::test::write_file;

namespace {

class ScheduleRun : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("QUARN_SCHEDULES");
    unsetenv("QUARN_BACKUP_HISTORY");
    unsetenv("QUARN_MYSQLSH_SCENARIO");
    // QUARN_FIXTURES has to be set, as its value goes straight into a std::string, which can't be
    // built from a null pointer.
    setenv("QUARN_MYSQLSH",
           (std::string(std::getenv("QUARN_FIXTURES")) + "/mysqlsh/mysqlsh").c_str(), 1);
    setenv("QUARN_MYSQLSH_RECORD", (data.base() / "shell-calls").c_str(), 1);
    fs::create_directories(data.data_dir());
    store = std::make_shared<ConnectionStore>(data.data_dir() / "connections.json");
    // Polls ten times as often as the 500 ms that TearDown sets, so that the tests don't spend
    // their time waiting for a job to be noticed. The setting outlives the fixture and has to be
    // put back.
    set_schedule_job_poll(milliseconds{50});
  }
  void TearDown() override {
    set_schedule_job_poll(milliseconds{500});
    unsetenv("QUARN_MYSQLSH_RECORD");
    unsetenv("QUARN_MYSQLSH_SCENARIO");
  }
  ConnectionConfig add(ConnectionConfig c) {
    // The list is copied, extended and set again as a whole. The connection is returned so that
    // the caller has the id its schedule needs.
    auto all = *store->connections();
    all.push_back(c);
    store->set_connections(std::move(all));
    return c;
  }
  // Saves the schedule and claims it by hand, as run-now does.
  ClaimedSchedule claim(const Schedule& s) {
    EXPECT_TRUE(save_schedule(s));
    auto r = claim_due_schedule(s.id, schedule_now(), RunSource::Manual, true);
    EXPECT_TRUE(r.claimed) << r.error;
    // The claim holds the schedule's lock, so it is moved out to the caller, and the lock lasts as
    // long as that object or the run that takes it over.
    return std::move(*r.claimed);
  }
  // The schedule has to exist, since the result is dereferenced unchecked. After a delete, use
  // find_schedule itself.
  Schedule stored(const std::string& id) { return *find_schedule(id); }

  TempDataDir data;
  platform::MemoryCredentialStore credentials;
  std::shared_ptr<ConnectionStore> store;
};

TEST_F(ScheduleRun, StopsBeforeAnyJobSayWhy) {
  ConnectionConfig pg = new_connection_config();
  pg.name = "pg";
  pg.driver = Driver::Postgres;
  add(pg);
  ConnectionConfig nopw = new_connection_config();
  nopw.name = "nopw";
  nopw.save_password = false;
  add(nopw);
  ConnectionConfig paused = new_connection_config();
  paused.name = "paused";
  paused.active = false;
  add(paused);
  // A connection that is gone can't supply its name, so the first message quotes the name stored
  // in the schedule, shop-db. The others quote the connection's own name, although the schedule
  // says shop-db there too.
  struct Case {
    std::string connection_id;
    std::string message;
  } cases[] = {
      {"gone", "The connection \u201Cshop-db\u201D no longer exists."},
      {pg.id,
       "\u201Cpg\u201D isn't a MySQL connection: scheduled backups run through MySQL Shell."},
      {nopw.id,
       "\u201Cnopw\u201D has no saved password. Turn on \u201CSave password\u201D so scheduled "
       "backups can sign in."},
      {paused.id, "\u201Cpaused\u201D is inactive: its scheduled backups are paused."},
  };
  for (const auto& c : cases) {
    Schedule s = new_schedule();
    s.name = "Nightly";
    s.connection_id = c.connection_id;
    s.connection_name = "shop-db";
    s.folder = data.base() / "dumps";
    auto out = run_claimed_schedule(claim(s), store);
    EXPECT_EQ(out.status, RunStatus::Failed);
    EXPECT_EQ(out.message, c.message);
    EXPECT_FALSE(out.path);
    const Schedule back = stored(s.id);
    ASSERT_TRUE(back.last);
    EXPECT_EQ(back.last->status, RunStatus::Failed);
    EXPECT_EQ(back.last->by, "manual");
    EXPECT_EQ(back.last->message, c.message);
    // The record id ties the schedule's last run to its row in the history, so a run that stopped
    // before any job can still be looked up there.
    ASSERT_TRUE(back.last->record_id);
    bool found = false;
    for (const auto& r : load_backup_history().runs) {
      if (r.id == *back.last->record_id) {
        found = true;
        // The history row adds how the run was started; the schedule's own message does not, as it
        // has the "by" field for that.
        EXPECT_EQ(r.message, c.message + " (manual run)");
      }
    }
    EXPECT_TRUE(found);
    // Released at the end.
    EXPECT_TRUE(try_lock_schedule(s.id));
  }
  // Nothing was ever connected to.
  EXPECT_EQ(read_file(data.base() / "shell-calls"), "");
}

class ScheduleRunLive : public ScheduleRun {
 protected:
  void SetUp() override {
    // The base goes first: add() below needs the store that it creates.
    ScheduleRun::SetUp();
    QUARN_REQUIRE_SERVER_URL(url, "QUARN_TEST_MYSQL_URL");
    // One database per test process: the cases run side by side.
    shop = "schedrun_shop_" + std::to_string(::getpid());
    // Drops a database left by an earlier process that had the same id, then makes one small table
    // with two rows, enough for a dump to hold data.
    ASSERT_EQ(
        quarn::test::run_sql(url, {"DROP DATABASE IF EXISTS " + shop, "CREATE DATABASE " + shop,
                                   "CREATE TABLE " + shop + ".t (id INT PRIMARY KEY)",
                                   "INSERT INTO " + shop + ".t VALUES (1), (2)"}),
        "");
    auto parsed = parse_connection_url(url);
    ASSERT_TRUE(parsed);
    parsed->config.name = "shop-db";
    // The saved connection names no database of its own; what to back up comes from the schedule's
    // scope.
    parsed->config.database.clear();
    connection = add(parsed->config);
    // The password is kept beside the configuration, under the connection's id. Without it the run
    // would have nothing to sign in with.
    store->passwords[connection.id] = parsed->password;
  }
  Schedule once() {
    Schedule s = new_schedule();
    s.name = "Once";
    s.connection_id = connection.id;
    s.connection_name = connection.name;
    s.scope = scope::Schemas{{shop}};
    s.folder = data.base() / "dumps";
    // The single run is set to the present moment. claim() forces it anyway, so the test doesn't
    // depend on the slot being due.
    s.repeat = repeat::Once{json::LocalDateTime::now()};
    return s;
  }
  void TearDown() override {
    // shop is still empty when SetUp ended before naming it, and then there is nothing to drop.
    // The base clean-up runs in either case.
    if (!shop.empty()) {
      if (const char* url = std::getenv("QUARN_TEST_MYSQL_URL")) {
        quarn::test::run_sql(url, {"DROP DATABASE IF EXISTS " + shop});
      }
    }
    ScheduleRun::TearDown();
  }
  ConnectionConfig connection;
  std::string shop;
};

TEST_F(ScheduleRunLive, OnceIsDisabledAfterASuccessOnly) {
  write_file(data.base() / "fail.json", R"({"steps": [{"err": "ERROR: boom"}, {"exit": 1}]})");
  setenv("QUARN_MYSQLSH_SCENARIO", (data.base() / "fail.json").c_str(), 1);
  Schedule s = once();
  auto out = run_claimed_schedule(claim(s), store);
  EXPECT_EQ(out.status, RunStatus::Failed) << out.message.value_or("");
  // A failed single run stays enabled, so it can be tried again; turning it off here would lose
  // the backup.
  EXPECT_TRUE(stored(s.id).enabled);
  EXPECT_EQ(stored(s.id).last->status, RunStatus::Failed);

  unsetenv("QUARN_MYSQLSH_SCENARIO");
  // The schedule is read back first, so that claim() saves its present state and not the copy from
  // before the failed run.
  out = run_claimed_schedule(claim(stored(s.id)), store);
  ASSERT_EQ(out.status, RunStatus::Succeeded) << out.message.value_or("");
  ASSERT_TRUE(out.path);
  EXPECT_TRUE(fs::exists(fs::path(*out.path) / "@.json"));
  EXPECT_TRUE(out.bytes);
  const Schedule back = stored(s.id);
  EXPECT_FALSE(back.enabled);
  EXPECT_EQ(back.last->status, RunStatus::Succeeded);
  EXPECT_EQ(back.last->path, out.path);
  // The claim stamps the last run and the anchor with the same instant, and finishing the run
  // changes neither.
  EXPECT_EQ(back.last->at, back.anchor);
  bool labelled = false;
  for (const auto& r : load_backup_history().runs) {
    if (r.id == back.last->record_id) {
      // The title carries the schedule's name and the way it was started, and schedule_id links
      // the row back to the schedule.
      labelled = r.title == "Scheduled: Once (manual run)" && r.schedule_id == s.id;
    }
  }
  EXPECT_TRUE(labelled);
  EXPECT_FALSE(is_schedule_running(s.id));
}

TEST_F(ScheduleRunLive, ABlockingPreflightItemStopsTheRun) {
  // The scenario is left alone and the program's path leads nowhere, so the run has to stop at
  // preflight, before a job starts.
  setenv("QUARN_MYSQLSH", (data.base() / "no-such-shell").c_str(), 1);
  Schedule s = once();
  auto out = run_claimed_schedule(claim(s), store);
  EXPECT_EQ(out.status, RunStatus::Failed);
  ASSERT_TRUE(out.message);
  // rfind with position 0 matches at the start alone. The text after the dash is left open,
  // because it depends on the preflight item's own detail.
  EXPECT_EQ(out.message->rfind("Preflight: MySQL Shell missing \u2014 ", 0), 0u) << *out.message;
  EXPECT_TRUE(stored(s.id).enabled);
}

TEST_F(ScheduleRunLive, AScheduleDeletedWhileItRunsStillReports) {
  // Two seconds of sleep keep the job alive long enough for the test to see it running and delete
  // its schedule.
  write_file(data.base() / "slow.json", R"({"steps": [{"sleep": 2}, {"script": true}]})");
  setenv("QUARN_MYSQLSH_SCENARIO", (data.base() / "slow.json").c_str(), 1);
  Schedule s = once();
  auto claimed = claim(s);
  // The run blocks, so it goes to another thread. The shared_ptr keeps the lambda copyable
  // whatever the claim itself allows, and since the claim is moved out of it, the lambda is good
  // for one call.
  auto task =
      db_runtime().spawn_blocking([c = std::make_shared<ClaimedSchedule>(std::move(claimed)),
                                   this] { return run_claimed_schedule(std::move(*c), store); });
  // Waits up to 200 times 20 ms, four seconds, for the job to be registered. Deleting any sooner
  // would test a schedule that is merely claimed, not one that runs.
  for (int i = 0; i < 200 && !is_schedule_running(s.id); ++i)
    std::this_thread::sleep_for(milliseconds{20});
  EXPECT_TRUE(is_schedule_running(s.id));
  ASSERT_TRUE(delete_schedule(s.id));
  const auto out = task.get();
  EXPECT_EQ(out.status, RunStatus::Succeeded) << out.message.value_or("");
  // The name comes from the copy inside the claim, as the stored schedule is gone by now.
  EXPECT_EQ(out.schedule_name, "Once");
  // Finishing the run must not write the deleted schedule back.
  EXPECT_FALSE(find_schedule(s.id));
}

}  // namespace
