#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <latch>
#include <set>
#include <thread>

#include "core/runtime.h"

using namespace quarn::core;
using namespace std::chrono_literals;

namespace {

// Generous bound for things that must happen; only a hang trips it.
constexpr auto kPatience = 60s;

std::string thread_comm(int tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

std::string this_thread_name() {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

std::vector<int> process_threads() {
  std::vector<int> tids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    tids.push_back(std::stoi(entry.path().filename().string()));
  }
  return tids;
}

// A gate that work blocks on until the test opens it.
class Gate {
 public:
  void open() {
    {
      std::lock_guard lock(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }
  bool pass() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kPatience, [&] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Counts arrivals; lets a test wait until n have arrived.
class Arrivals {
 public:
  void arrive() {
    {
      std::lock_guard lock(mu_);
      ++count_;
    }
    cv_.notify_all();
  }
  bool wait_for_count(int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kPatience, [&] { return count_ >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int count_ = 0;
};

}  // namespace

TEST(RuntimeDb, EveryThreadIsNamedQuarnDb) {
  Runtime& rt = db_runtime();
  // Bring up a blocking thread too, and ask each kind of thread itself.
  auto from_blocking = rt.spawn_blocking([] { return this_thread_name(); });
  auto from_worker = rt.spawn([] { return this_thread_name(); });
  EXPECT_EQ(from_blocking.get(), "quarn-db");
  EXPECT_EQ(from_worker.get(), "quarn-db");

  std::vector<int> tids = rt.thread_ids();
  EXPECT_GE(tids.size(), 4u + 1u + 1u);  // workers, timer, a blocking thread
  for (int tid : tids) EXPECT_EQ(thread_comm(tid), "quarn-db") << "thread " << tid;

  // Nothing else in this process started threads, so every thread but the
  // main one belongs to the runtime.
  int main_tid = ::gettid();
  for (int tid : process_threads()) {
    if (tid != main_tid) {
      EXPECT_EQ(thread_comm(tid), "quarn-db") << "thread " << tid;
    }
  }
}

TEST(RuntimeDb, HasExactlyFourWorkers) {
  Runtime& rt = db_runtime();
  EXPECT_EQ(rt.worker_count(), 4u);
  // Four tasks that wait for each other can only finish if four run at once.
  std::latch all_in(4);
  std::vector<Task<void>> tasks;
  for (int i = 0; i < 4; ++i) tasks.push_back(rt.spawn([&] { all_in.arrive_and_wait(); }));
  for (auto& t : tasks) ASSERT_TRUE(t.wait_for(kPatience));
  // Workers plus the timer thread plus the live blocking threads.
  auto blocking = rt.spawn_blocking([] {});
  blocking.get();
  EXPECT_EQ(rt.thread_ids().size(), 4u + 1u + rt.blocking_thread_count());
}

TEST(RuntimeDb, ConcurrentFirstUseBuildsOneRuntime) {
  constexpr int kCallers = 16;
  std::latch start(kCallers);
  std::vector<Runtime*> seen(kCallers);
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i) {
    callers.emplace_back([&, i] {
      start.arrive_and_wait();
      seen[i] = &db_runtime();
    });
  }
  for (auto& t : callers) t.join();
  for (Runtime* rt : seen) EXPECT_EQ(rt, seen[0]);
  EXPECT_EQ(seen[0]->thread_ids().size(), 4u + 1u + seen[0]->blocking_thread_count());
}

TEST(RuntimeDb, BuildFailureEndsTheProcessWithAMessage) {
  Runtime::Options bad;
  bad.workers = 0;
  EXPECT_EXIT(build_runtime_or_exit(bad), testing::ExitedWithCode(EXIT_FAILURE),
              "Failed building the asynchronous runtime: a runtime needs at least one worker");
}

TEST(RuntimeTask, ResultsAndErrorsPropagate) {
  Runtime rt;
  auto value = rt.spawn([] { return 42; });
  auto text = rt.spawn_blocking([](const TaskContext&) { return std::string("rows"); });
  auto owned = rt.spawn_blocking([] { return std::make_unique<int>(7); });
  auto failing = rt.spawn([]() -> int { throw std::runtime_error("Access denied"); });
  auto failing_void = rt.spawn_blocking([] { throw std::logic_error("bad state"); });
  auto odd = rt.spawn([] { throw 5; });

  EXPECT_EQ(value.get(), 42);
  EXPECT_EQ(text.get(), "rows");
  EXPECT_EQ(*owned.take(), 7);

  EXPECT_THROW(failing.get(), std::runtime_error);
  EXPECT_EQ(failing.error_message(), "Access denied");
  EXPECT_THROW(failing.try_get(), std::runtime_error);
  EXPECT_THROW(failing_void.get(), std::logic_error);
  EXPECT_EQ(failing_void.error_message(), "bad state");
  odd.wait();
  EXPECT_EQ(odd.error_message(), "Unknown error");

  EXPECT_TRUE(value.finished());
  EXPECT_EQ(value.error(), nullptr);
  EXPECT_EQ(value.error_message(), "");
  ASSERT_NE(value.try_get(), nullptr);
  EXPECT_EQ(*value.try_get(), 42);
}

TEST(RuntimeTask, TryGetIsEmptyWhileRunning) {
  Runtime rt;
  Gate gate;
  auto running = rt.spawn([&] { return gate.pass(); });
  auto running_void = rt.spawn([&] { gate.pass(); });
  EXPECT_EQ(running.try_get(), nullptr);
  EXPECT_FALSE(running.finished());
  EXPECT_FALSE(running_void.try_get());
  EXPECT_FALSE(running.wait_for(1ms));
  gate.open();
  EXPECT_TRUE(running.get());
  running_void.get();
  EXPECT_TRUE(running_void.try_get());
}

TEST(RuntimeTask, CapturesAreReleasedBeforeTheTaskCountsAsFinished) {
  Runtime rt;
  auto resource = std::make_shared<int>(1);
  auto task = rt.spawn([held = resource] { return *held; });
  task.get();
  EXPECT_EQ(resource.use_count(), 1);
}

TEST(RuntimeBlockingPool, LongBlockingJobsDoNotStarveWorkers) {
  Runtime& rt = db_runtime();
  Gate gate;
  Arrivals started;
  std::vector<Task<void>> blockers;
  for (int i = 0; i < 8; ++i) {
    blockers.push_back(rt.spawn_blocking([&] {
      started.arrive();
      gate.pass();
    }));
  }
  ASSERT_TRUE(started.wait_for_count(8));
  auto quick = rt.spawn([] { return 1; });
  EXPECT_TRUE(quick.wait_for(kPatience));
  for (auto& b : blockers) EXPECT_FALSE(b.finished());
  gate.open();
  for (auto& b : blockers) b.get();
}

TEST(RuntimeBlockingPool, GrowsToRunManyJobsAtOnce) {
  Runtime rt;
  constexpr int kJobs = 40;
  std::latch all_in(kJobs);
  std::vector<Task<void>> jobs;
  for (int i = 0; i < kJobs; ++i)
    jobs.push_back(rt.spawn_blocking([&] { all_in.arrive_and_wait(); }));
  for (auto& j : jobs) ASSERT_TRUE(j.wait_for(kPatience));
  EXPECT_GE(rt.blocking_thread_count(), static_cast<std::size_t>(kJobs));
}

TEST(RuntimeBlockingPool, StaysWithinItsCap) {
  Runtime::Options options;
  options.max_blocking_threads = 2;
  Runtime rt(options);
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  std::vector<Task<void>> jobs;
  for (int i = 0; i < 10; ++i) {
    jobs.push_back(rt.spawn_blocking([&] {
      int now = ++running;
      int seen = most.load();
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      std::this_thread::sleep_for(5ms);
      --running;
    }));
  }
  for (auto& j : jobs) j.get();
  EXPECT_LE(most.load(), 2);
  EXPECT_LE(rt.blocking_thread_count(), 2u);
}

TEST(RuntimeBlockingPool, IdleThreadsEnd) {
  Runtime::Options options;
  options.blocking_idle_timeout = 20ms;
  Runtime rt(options);
  std::latch all_in(3);
  std::vector<Task<void>> jobs;
  for (int i = 0; i < 3; ++i) jobs.push_back(rt.spawn_blocking([&] { all_in.arrive_and_wait(); }));
  for (auto& j : jobs) j.get();
  auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (rt.blocking_thread_count() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(rt.blocking_thread_count(), 0u);
  EXPECT_EQ(rt.thread_ids().size(), 4u + 1u);
  // And the pool comes back when needed.
  EXPECT_EQ(rt.spawn_blocking([] { return 3; }).get(), 3);
}

// Threads of this process that did not exist before `before` was taken: a
// thread is listed from the moment it is created, named or not.
size_t threads_since(const std::set<int>& before) {
  size_t n = 0;
  for (int tid : process_threads()) n += before.count(tid) == 0 ? 1 : 0;
  return n;
}

TEST(RuntimeLazy, ThreadsStartWithTheWorkThatNeedsThem) {
  Runtime::Options options;
  options.blocking_idle_timeout = kPatience;
  const auto all = process_threads();
  const std::set<int> before(all.begin(), all.end());
  Runtime rt(options);
  EXPECT_EQ(threads_since(before), 0u);
  EXPECT_EQ(rt.worker_count(), 4u);
  rt.spawn_blocking([] {}).get();
  EXPECT_EQ(threads_since(before), 1u);  // a blocking thread, no worker, no timer
  EXPECT_EQ(rt.spawn([] { return 2; }).get(), 2);
  EXPECT_EQ(threads_since(before), 1u + 4u);
  // Once idle, the blocking thread watches the timer: no thread of its own.
  ASSERT_TRUE(rt.wait_idle(kPatience));
  EXPECT_EQ(rt.spawn_after(1ms, [] { return 3; }).get(), 3);
  EXPECT_EQ(threads_since(before), 1u + 4u);
  EXPECT_EQ(rt.thread_ids().size(), 1u + 4u + 1u);
}

// The one idle blocking thread watching a timer takes blocking work: the
// timer must still come on time, so the timer thread starts then.
TEST(RuntimeTimers, FireOnTimeWhileEveryBlockingThreadIsBusy) {
  Runtime::Options options;
  options.blocking_idle_timeout = kPatience;
  Runtime rt(options);
  rt.spawn_blocking([] {}).get();
  ASSERT_TRUE(rt.wait_idle(kPatience));  // its thread is idle, watching
  auto timer = rt.spawn_after(30ms, [] { return 7; });
  Gate gate;
  auto busy = rt.spawn_blocking([&] { return gate.pass(); });
  EXPECT_TRUE(timer.wait_for(kPatience));
  EXPECT_FALSE(busy.finished());
  gate.open();
  EXPECT_TRUE(busy.get());
  EXPECT_EQ(timer.get(), 7);
  EXPECT_EQ(rt.blocking_thread_count(), 1u);
}

// An aborted timer is gone at once: blocking work taken afterwards starts no
// thread to watch it.
TEST(RuntimeTimers, AnAbortedTimerKeepsNoThreadWatching) {
  Runtime::Options options;
  options.blocking_idle_timeout = kPatience;
  const auto all = process_threads();
  const std::set<int> before(all.begin(), all.end());
  Runtime rt(options);
  rt.warm_blocking();  // the starting thread watches the timer
  auto timer = rt.spawn_after(1h, [] {});
  timer.abort();
  EXPECT_THROW(timer.get(), TaskAborted);
  Arrivals in;
  Gate gate;
  auto busy = rt.spawn_blocking([&] {
    in.arrive();
    return gate.pass();
  });
  ASSERT_TRUE(in.wait_for_count(1));
  EXPECT_EQ(threads_since(before), 1u);
  // Now nobody idle can watch one: its own thread.
  auto pending = rt.spawn_after(1h, [] {});
  EXPECT_EQ(threads_since(before), 2u);
  gate.open();
  EXPECT_TRUE(busy.get());
  pending.abort();
}

// The last idle blocking thread outlives its idle time while it watches a
// timer, and the timer still fires.
TEST(RuntimeTimers, TheWatchingBlockingThreadStaysUntilTheTimerFires) {
  Runtime::Options options;
  options.blocking_idle_timeout = 5ms;
  const auto all = process_threads();
  const std::set<int> before(all.begin(), all.end());
  Runtime rt(options);
  rt.warm_blocking();  // the starting thread watches the timer
  const auto start = std::chrono::steady_clock::now();
  auto timer = rt.spawn_after(100ms, [&] { return std::chrono::steady_clock::now() - start; });
  ASSERT_TRUE(timer.wait_for(kPatience));
  EXPECT_GE(timer.get(), 100ms);
  EXPECT_LE(threads_since(before), 1u + 4u);  // the workers, no timer thread
}

TEST(RuntimeLazy, ATimerFirstStartsTheWorkersWhenDue) {
  const auto all = process_threads();
  const std::set<int> before(all.begin(), all.end());
  Runtime rt;
  auto later = rt.spawn_after(1ms, [] { return this_thread_name(); });
  EXPECT_EQ(later.get(), "quarn-db");
  EXPECT_EQ(threads_since(before), 1u + 4u);
}

TEST(RuntimeBlockingPool, AWarmedThreadTakesTheNextBlockingWork) {
  Runtime::Options options;
  options.blocking_idle_timeout = kPatience;
  Runtime rt(options);
  rt.warm_blocking();
  rt.warm_blocking();  // one that is starting or idle is enough
  EXPECT_EQ(rt.blocking_thread_count(), 1u);
  EXPECT_EQ(rt.spawn_blocking([] { return this_thread_name(); }).get(), "quarn-db");
  EXPECT_EQ(rt.blocking_thread_count(), 1u);
  // Work that runs at once still gets a thread each.
  std::latch all_in(2);
  auto a = rt.spawn_blocking([&] { all_in.arrive_and_wait(); });
  auto b = rt.spawn_blocking([&] { all_in.arrive_and_wait(); });
  ASSERT_TRUE(a.wait_for(kPatience));
  ASSERT_TRUE(b.wait_for(kPatience));
  EXPECT_GE(rt.blocking_thread_count(), 2u);
}

TEST(RuntimeAbort, LongWorkSeesTheFlag) {
  Runtime rt;
  Arrivals started;
  auto task = rt.spawn_blocking([&](const TaskContext& ctx) {
    started.arrive();
    int rounds = 0;
    while (!ctx.aborted()) {
      ++rounds;
      std::this_thread::yield();
    }
    return rounds >= 0;
  });
  ASSERT_TRUE(started.wait_for_count(1));
  EXPECT_FALSE(task.aborted());
  task.abort();
  EXPECT_TRUE(task.aborted());
  EXPECT_TRUE(task.get());
}

TEST(RuntimeAbort, SleepWakesEarly) {
  Runtime rt;
  Arrivals started;
  auto task = rt.spawn_blocking([&](const TaskContext& ctx) {
    started.arrive();
    return ctx.sleep_for(std::chrono::hours(1));
  });
  ASSERT_TRUE(started.wait_for_count(1));
  task.abort();
  EXPECT_FALSE(task.get());
}

TEST(RuntimeAbort, ThrowIfAbortedEndsWithTaskAborted) {
  Runtime rt;
  Arrivals started;
  auto task = rt.spawn([&](const TaskContext& ctx) {
    started.arrive();
    while (true) {
      ctx.throw_if_aborted();
      std::this_thread::yield();
    }
  });
  ASSERT_TRUE(started.wait_for_count(1));
  task.abort();
  EXPECT_THROW(task.get(), TaskAborted);
}

TEST(RuntimeAbort, QueuedTaskFinishesAtOnceAndNeverRuns) {
  Runtime::Options options;
  options.workers = 1;
  Runtime rt(options);
  Gate gate;
  auto busy = rt.spawn([&] { gate.pass(); });
  std::atomic<bool> ran{false};
  auto queued = rt.spawn([&] { ran = true; });
  queued.abort();
  EXPECT_TRUE(queued.finished());
  EXPECT_THROW(queued.get(), TaskAborted);
  gate.open();
  busy.get();
  rt.spawn([] {}).get();  // the worker has moved past the queued task
  EXPECT_FALSE(ran.load());
}

TEST(RuntimeTimers, RunAfterTheirDelayInDeadlineOrder) {
  Runtime::Options options;
  options.workers = 1;
  Runtime rt(options);
  std::mutex mu;
  std::vector<int> order;
  auto record = [&](int n) {
    return [&, n] {
      std::lock_guard lock(mu);
      order.push_back(n);
    };
  };
  auto start = std::chrono::steady_clock::now();
  auto late = rt.spawn_after(150ms, record(3));
  auto early = rt.spawn_after(50ms, record(1));
  auto middle = rt.spawn_after(100ms, [&] {
    record(2)();
    return std::chrono::steady_clock::now() - start;
  });
  late.get();
  early.get();
  EXPECT_GE(middle.get(), 100ms);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(RuntimeTimers, AbortedTimerNeverRuns) {
  Runtime rt;
  std::atomic<bool> ran{false};
  auto timer = rt.spawn_after(20ms, [&] { ran = true; });
  timer.abort();
  EXPECT_THROW(timer.get(), TaskAborted);
  // A later timer on the same runtime has fired, so the aborted one is past due.
  rt.spawn_after(40ms, [] {}).get();
  EXPECT_FALSE(ran.load());
}

TEST(RuntimeShutdown, DestructionFailsWorkThatNeverStarted) {
  Task<int> pending;
  {
    Runtime rt;
    pending = rt.spawn_after(std::chrono::hours(1), [] { return 1; });
  }
  EXPECT_TRUE(pending.finished());
  EXPECT_THROW(pending.get(), TaskAborted);
}

TEST(RuntimeOnDone, RunsOnceOnTheRuntimeThreadThatFinished) {
  Runtime rt;
  Gate gate;
  auto task = rt.spawn_blocking([&] {
    gate.pass();
    return 1;
  });
  std::atomic<int> calls{0};
  std::string thread;
  Arrivals done;
  task.on_done([&] {
    thread = this_thread_name();
    ++calls;
    done.arrive();
  });
  gate.open();
  ASSERT_TRUE(done.wait_for_count(1));
  task.get();
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(thread, "quarn-db");
}

TEST(RuntimeOnDone, RunsAtOnceWhenAlreadyFinished) {
  Runtime rt;
  auto task = rt.spawn([] {});
  task.get();
  std::thread::id where;
  task.on_done([&] { where = std::this_thread::get_id(); });
  EXPECT_EQ(where, std::this_thread::get_id());
}

// The process waits for running and queued work before it exits; a timer
// that is not due yet does not count, a job that goes on does.
TEST(RuntimeIdle, WaitsForRunningAndQueuedWorkButNotForTimers) {
  Runtime rt;
  EXPECT_TRUE(rt.wait_idle(1s));
  std::atomic<int> finished{0};
  for (int i = 0; i < 6; ++i) {
    (void)rt.spawn_blocking([&finished] {
      std::this_thread::sleep_for(50ms);
      finished.fetch_add(1);
    });
  }
  (void)rt.spawn([&finished] { finished.fetch_add(1); });
  EXPECT_TRUE(rt.wait_idle(30s));
  EXPECT_EQ(finished.load(), 7);

  auto later = rt.spawn_after(1h, [] {});
  EXPECT_TRUE(rt.wait_idle(1s));

  std::latch release(1);
  auto held = rt.spawn_blocking([&release] { release.wait(); });
  EXPECT_FALSE(rt.wait_idle(100ms));
  release.count_down();
  EXPECT_TRUE(rt.wait_idle(30s));
  later.abort();
}

// At exit a read for the window is not waited for, other work is; once the
// read ends, the runtime is idle again.
TEST(RuntimeIdle, ExitDoesNotWaitForReadsButForOtherWork) {
  Runtime rt;
  EXPECT_EQ(rt.wait_settled(1s), Runtime::Settled::Idle);

  std::latch read_started(1);
  std::latch release_read(1);
  auto read = rt.spawn_blocking_read([&](const TaskContext&) {
    read_started.count_down();
    release_read.wait();
    return 7;
  });
  read_started.wait();
  EXPECT_EQ(rt.wait_settled(kPatience), Runtime::Settled::OnlyReads);
  EXPECT_FALSE(rt.wait_idle(50ms));

  std::latch release_write(1);
  auto write = rt.spawn_blocking([&release_write] { release_write.wait(); });
  EXPECT_EQ(rt.wait_settled(100ms), Runtime::Settled::Busy);
  release_write.count_down();
  EXPECT_EQ(rt.wait_settled(kPatience), Runtime::Settled::OnlyReads);

  release_read.count_down();
  EXPECT_TRUE(rt.wait_idle(kPatience));
  EXPECT_EQ(rt.wait_settled(1s), Runtime::Settled::Idle);
  EXPECT_TRUE(read.wait_for(kPatience));
  EXPECT_EQ(read.get(), 7);
  // A read's failure still reaches whoever waits for it.
  auto failing = rt.spawn_blocking_read([]() -> int { throw std::runtime_error("gone"); });
  EXPECT_TRUE(failing.wait_for(kPatience));
  EXPECT_THROW(failing.get(), std::runtime_error);
  EXPECT_TRUE(rt.wait_idle(kPatience));
}
