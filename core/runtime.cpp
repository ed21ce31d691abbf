#include "core/runtime.h"

#include <openssl/ssl.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <set>
#include <thread>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <pthread.h>
#include <unistd.h>
#endif

#include "core/platform/client_libs.h"

namespace quarn::core {

void install_tls_crypto_provider() {
  // The program loads the TLS stack with the first client library and sets
  // it up then, before that library runs; a start loads none of it.
  if (platform::client_libraries_deferred()) return;
  static std::once_flag once;
  std::call_once(once, [] {
    // No clean-up at exit: runtime threads live until the process ends and
    // may still be inside the TLS stack (a cancel request, a closing
    // connection) while exit handlers run.
    OPENSSL_init_ssl(
        OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_NO_ATEXIT,
        nullptr);
  });
}

// ---- Task state ------------------------------------------------------------

namespace detail {

void TaskStateBase::abort() {
  {
    // Under the lock so that a sleeper between its check and its wait
    // cannot miss the wake-up.
    std::lock_guard lock(mu_);
    aborted_.store(true, std::memory_order_release);
  }
  cv_.notify_all();
  fail_unstarted(std::make_exception_ptr(TaskAborted()));
}

void TaskStateBase::wait() const {
  if (finished()) return;
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return finished(); });
}

bool TaskStateBase::wait_until(std::chrono::steady_clock::time_point deadline) const {
  if (finished()) return true;
  std::unique_lock lock(mu_);
  return cv_.wait_until(lock, deadline, [&] { return finished(); });
}

void TaskStateBase::on_done(std::function<void()> fn) {
  if (!fn) return;
  {
    std::lock_guard lock(mu_);
    if (!finished()) {
      callbacks_.push_back(std::move(fn));
      return;
    }
  }
  try {
    fn();
  } catch (...) {
  }
}

std::exception_ptr TaskStateBase::error() const {
  if (!finished()) return nullptr;
  return error_;
}

bool TaskStateBase::sleep_for(std::chrono::steady_clock::duration d) const {
  std::unique_lock lock(mu_);
  return !cv_.wait_for(lock, d, [&] { return aborted(); });
}

bool TaskStateBase::begin() {
  bool expected = false;
  return claimed_.compare_exchange_strong(expected, true, std::memory_order_acq_rel);
}

void TaskStateBase::fail_unstarted(std::exception_ptr error) {
  if (!begin()) return;
  error_ = std::move(error);
  complete();
}

void TaskStateBase::complete() {
  std::vector<std::function<void()>> callbacks;
  {
    std::lock_guard lock(mu_);
    finished_.store(true, std::memory_order_release);
    callbacks.swap(callbacks_);
  }
  cv_.notify_all();
  for (auto& fn : callbacks) {
    try {
      fn();
    } catch (...) {
    }
  }
}

std::string exception_message(const std::exception_ptr& error) {
  if (!error) return {};
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown error";
  }
}

}  // namespace detail

// ---- Runtime ---------------------------------------------------------------

namespace {

using Clock = std::chrono::steady_clock;
using JobPtr = std::unique_ptr<detail::Job>;

int current_thread_id() {
#ifdef _WIN32
  return static_cast<int>(::GetCurrentThreadId());
#else
  return static_cast<int>(::gettid());
#endif
}

void name_this_thread(const std::string& name) {
#ifdef _WIN32
  // Looked up at run time: older systems and SDKs lack it.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  auto set_description = reinterpret_cast<SetDescription>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (set_description != nullptr) {
    std::wstring wide(name.begin(), name.end());
    set_description(::GetCurrentThread(), wide.c_str());
  }
#else
  // The kernel keeps at most 15 bytes.
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
#endif
}

void run_job(JobPtr& job) {
  job->run();
  job.reset();
}

}  // namespace

struct Runtime::Impl {
  explicit Impl(Options o) : options(std::move(o)) {}

  const Options options;
  mutable std::mutex mu;
  bool stopping = false;
  std::set<int> tids;

  // Workers.
  std::condition_variable work_cv;
  std::deque<JobPtr> work;
  std::vector<std::thread> workers;

  // Timers.
  std::condition_variable timer_cv;
  std::multimap<Clock::time_point, JobPtr> timers;
  std::thread timer_thread;

  // Blocking pool.
  std::condition_variable blocking_cv;
  std::deque<JobPtr> blocking;
  std::map<std::size_t, std::thread> blocking_threads;
  std::vector<std::thread> exited;  // ended on their own, still to be joined
  std::size_t blocking_idle = 0;
  // Started and not yet waiting for work: idle as soon as they run.
  std::size_t blocking_starting = 0;
  std::size_t next_blocking_id = 0;

  // Workers and the timer thread that have named themselves.
  std::size_t fixed_started = 0;
  std::condition_variable started_cv;
  // The workers were started (or tried).
  bool workers_up = false;

  // The workers and the timer thread start when first needed: a process
  // that only connects and runs a statement needs neither, and each thread
  // costs its start and its end. Under `mu`; they throw when a thread cannot
  // be started (those started stay).
  void start_workers_locked() {
    if (workers_up || stopping) return;
    workers_up = true;
    while (workers.size() < options.workers) workers.emplace_back([this] { worker_loop(); });
  }
  void start_timer_locked() {
    if (timer_thread.joinable() || stopping) return;
    timer_thread = std::thread([this] { timer_loop(); });
  }
  void start_fixed_locked() {
    start_workers_locked();
    start_timer_locked();
  }

  // Without the timer thread, an idle blocking thread (or one starting)
  // wakes for the timers.
  bool timers_watched_locked() const {
    return timer_thread.joinable() || blocking_idle + blocking_starting > 0;
  }

  // Hands the timers that are due to the workers. Under `mu`, which it lets
  // go to fail a timer no worker could take.
  void dispatch_due_locked(std::unique_lock<std::mutex>& lock) {
    std::vector<JobPtr> unrunnable;
    std::exception_ptr start_error;
    const Clock::time_point now = Clock::now();
    while (!timers.empty() && timers.begin()->first <= now) {
      JobPtr job = std::move(timers.begin()->second);
      timers.erase(timers.begin());
      try {
        start_workers_locked();
      } catch (...) {
        start_error = std::current_exception();
      }
      if (workers.empty()) {
        // No worker would ever take it.
        unrunnable.push_back(std::move(job));
        continue;
      }
      work.push_back(std::move(job));
      work_cv.notify_one();
    }
    if (unrunnable.empty()) return;
    lock.unlock();
    auto error = start_error ? start_error : std::make_exception_ptr(TaskAborted());
    for (auto& job : unrunnable) job->fail(error);
    unrunnable.clear();
    lock.lock();
  }

  // An aborted timer leaves the queue at once, so that it keeps no thread
  // watching for it.
  void forget_timer(Clock::time_point due, const detail::Job* job) {
    JobPtr gone;
    {
      std::lock_guard lock(mu);
      auto [from, to] = timers.equal_range(due);
      for (auto it = from; it != to; ++it) {
        if (it->second.get() == job) {
          gone = std::move(it->second);
          timers.erase(it);
          break;
        }
      }
    }
  }

  // Jobs taken by a worker or blocking thread and not yet finished.
  std::size_t running = 0;
  // Of those, jobs inside spawn_blocking_read's work.
  std::size_t reading = 0;
  std::condition_variable idle_cv;

  void run_counted(JobPtr& job, std::unique_lock<std::mutex>& lock) {
    ++running;
    lock.unlock();
    run_job(job);
    job.reset();
    lock.lock();
    if (--running == reading) idle_cv.notify_all();
  }

  void enter_thread(bool fixed) {
    name_this_thread(options.thread_name);
    {
      std::lock_guard lock(mu);
      tids.insert(current_thread_id());
      if (fixed) ++fixed_started;
    }
    started_cv.notify_all();
  }

  void leave_thread_locked() { tids.erase(current_thread_id()); }

  void worker_loop() {
    enter_thread(true);
    std::unique_lock lock(mu);
    for (;;) {
      work_cv.wait(lock, [&] { return stopping || !work.empty(); });
      if (stopping) break;
      JobPtr job = std::move(work.front());
      work.pop_front();
      run_counted(job, lock);
    }
    leave_thread_locked();
  }

  void timer_loop() {
    enter_thread(true);
    std::unique_lock lock(mu);
    while (!stopping) {
      dispatch_due_locked(lock);
      if (stopping) break;
      if (timers.empty()) {
        timer_cv.wait(lock);
        continue;
      }
      // A copy: the entry may be gone when the wait returns.
      const Clock::time_point due = timers.begin()->first;
      timer_cv.wait_until(lock, due);
    }
    leave_thread_locked();
  }

  void blocking_loop(std::size_t id) {
    enter_thread(false);
    std::unique_lock lock(mu);
    --blocking_starting;
    for (;;) {
      ++blocking_idle;
      const Clock::time_point idle_end = Clock::now() + options.blocking_idle_timeout;
      bool ended = false;
      while (!stopping && blocking.empty()) {
        if (!timer_thread.joinable() && !timers.empty()) {
          dispatch_due_locked(lock);
          if (stopping || !blocking.empty()) break;
        }
        const bool watching = !timer_thread.joinable() && !timers.empty();
        const Clock::time_point now = Clock::now();
        // The last idle thread stays while it is the one watching the timers.
        const bool last_watcher = watching && blocking_idle == 1 && blocking_starting == 0;
        if (now >= idle_end && !last_watcher) {
          ended = true;
          break;
        }
        Clock::time_point wake = idle_end;
        if (watching) {
          const Clock::time_point due = timers.begin()->first;
          if (due < wake || now >= idle_end) wake = due;
        }
        blocking_cv.wait_until(lock, wake);
      }
      --blocking_idle;
      if (stopping) break;
      if (ended) {
        // Another idle thread waits for the timers in its place.
        if (!timers.empty() && !timer_thread.joinable()) blocking_cv.notify_one();
        // Idle too long: hand our own handle over for joining and end.
        auto it = blocking_threads.find(id);
        if (it != blocking_threads.end()) {
          exited.push_back(std::move(it->second));
          blocking_threads.erase(it);
        }
        leave_thread_locked();
        return;
      }
      JobPtr job = std::move(blocking.front());
      blocking.pop_front();
      if (!timers.empty() && !timer_thread.joinable()) {
        if (blocking_idle + blocking_starting > 0) {
          // This one may have been the idle thread that woke for them.
          blocking_cv.notify_one();
        } else {
          try {
            start_timer_locked();
          } catch (...) {
            // The timers wait for the next idle thread.
          }
        }
      }
      run_counted(job, lock);
    }
    leave_thread_locked();
  }

  // Joins threads that ended on their own; call without the lock.
  void reap_exited() {
    std::vector<std::thread> done;
    {
      std::lock_guard lock(mu);
      done.swap(exited);
    }
    for (auto& t : done) t.join();
  }

  void shutdown() {
    std::deque<JobPtr> dropped;
    {
      std::lock_guard lock(mu);
      stopping = true;
      for (auto& job : work) dropped.push_back(std::move(job));
      for (auto& job : blocking) dropped.push_back(std::move(job));
      for (auto& [due, job] : timers) dropped.push_back(std::move(job));
      work.clear();
      blocking.clear();
      timers.clear();
    }
    work_cv.notify_all();
    timer_cv.notify_all();
    blocking_cv.notify_all();
    auto aborted = std::make_exception_ptr(TaskAborted());
    for (auto& job : dropped) job->fail(aborted);
    dropped.clear();
    for (auto& t : workers) {
      if (t.joinable()) t.join();
    }
    if (timer_thread.joinable()) timer_thread.join();
    std::map<std::size_t, std::thread> pool;
    {
      std::lock_guard lock(mu);
      pool.swap(blocking_threads);
    }
    for (auto& [id, t] : pool) t.join();
    reap_exited();
  }
};

Runtime::Runtime() : Runtime(Options{}) {}

Runtime::Runtime(Options options) : impl_(std::make_shared<Impl>(std::move(options))) {
  if (impl_->options.workers == 0) {
    throw std::invalid_argument("a runtime needs at least one worker thread");
  }
  if (impl_->options.max_blocking_threads == 0) {
    throw std::invalid_argument("a runtime needs room for at least one blocking thread");
  }
  // The threads start with the first work for them (start_fixed_locked).
}

Runtime::~Runtime() { impl_->shutdown(); }

void Runtime::submit_worker(JobPtr job) {
  std::exception_ptr start_error;
  {
    std::lock_guard lock(impl_->mu);
    if (!impl_->stopping) {
      try {
        impl_->start_workers_locked();
      } catch (...) {
        start_error = std::current_exception();
      }
      // No worker would ever take it: failed instead of left to hang.
      if (!impl_->workers.empty()) impl_->work.push_back(std::move(job));
    }
  }
  if (job) {
    job->fail(start_error ? start_error : std::make_exception_ptr(TaskAborted()));
    return;
  }
  impl_->work_cv.notify_one();
}

void Runtime::submit_timer(Clock::time_point due, JobPtr job) {
  // Registered before anyone can abort it: the task is not handed out yet.
  job->on_finished([weak = std::weak_ptr<Impl>(impl_), due, raw = job.get()] {
    if (auto impl = weak.lock()) impl->forget_timer(due, raw);
  });
  std::exception_ptr start_error;
  bool earliest = false;
  {
    std::lock_guard lock(impl_->mu);
    if (!impl_->stopping) {
      earliest = impl_->timers.empty() || due < impl_->timers.begin()->first;
      if (!impl_->timers_watched_locked()) {
        try {
          impl_->start_timer_locked();
        } catch (...) {
          start_error = std::current_exception();
        }
      }
      if (impl_->timers_watched_locked()) impl_->timers.emplace(due, std::move(job));
    }
  }
  if (job) {
    job->fail(start_error ? start_error : std::make_exception_ptr(TaskAborted()));
    return;
  }
  // A later timer changes no wait.
  if (!earliest) return;
  impl_->timer_cv.notify_one();
  // One idle blocking thread wakes to wait for it instead.
  impl_->blocking_cv.notify_one();
}

void Runtime::submit_blocking(JobPtr job) {
  impl_->reap_exited();
  std::exception_ptr start_error;
  {
    std::lock_guard lock(impl_->mu);
    if (!impl_->stopping) {
      impl_->blocking.push_back(std::move(job));
      // Every queued job needs an idle thread; start one when none is free.
      if (impl_->blocking.size() > impl_->blocking_idle + impl_->blocking_starting &&
          impl_->blocking_threads.size() < impl_->options.max_blocking_threads) {
        std::size_t id = impl_->next_blocking_id++;
        try {
          // Created under the lock, so the thread finds its own entry.
          impl_->blocking_threads.emplace(
              id, std::thread([impl = impl_.get(), id] { impl->blocking_loop(id); }));
          ++impl_->blocking_starting;
        } catch (...) {
          start_error = std::current_exception();
          if (impl_->blocking_threads.empty()) {
            // No thread will ever take it: fail it instead of hanging.
            job = std::move(impl_->blocking.back());
            impl_->blocking.pop_back();
          }
        }
      }
    }
  }
  if (job) {
    job->fail(start_error ? start_error : std::make_exception_ptr(TaskAborted()));
    return;
  }
  impl_->blocking_cv.notify_one();
}

void Runtime::warm_blocking() {
  impl_->reap_exited();
  std::lock_guard lock(impl_->mu);
  if (impl_->stopping || impl_->blocking_idle + impl_->blocking_starting > impl_->blocking.size() ||
      impl_->blocking_threads.size() >= impl_->options.max_blocking_threads) {
    return;
  }
  const std::size_t id = impl_->next_blocking_id++;
  try {
    impl_->blocking_threads.emplace(
        id, std::thread([impl = impl_.get(), id] { impl->blocking_loop(id); }));
    ++impl_->blocking_starting;
  } catch (...) {
    // Only a head start: the work that comes starts its own, or fails.
  }
}

std::size_t Runtime::worker_count() const { return impl_->options.workers; }

bool Runtime::wait_idle(std::chrono::milliseconds limit) {
  std::unique_lock lock(impl_->mu);
  return impl_->idle_cv.wait_for(lock, limit, [&] {
    return impl_->running == 0 && impl_->work.empty() && impl_->blocking.empty();
  });
}

void Runtime::count_read(int delta) {
  {
    std::lock_guard lock(impl_->mu);
    impl_->reading += delta;
  }
  impl_->idle_cv.notify_all();
}

Runtime::Settled Runtime::wait_settled(std::chrono::milliseconds limit) {
  std::unique_lock lock(impl_->mu);
  const bool settled = impl_->idle_cv.wait_for(lock, limit, [&] {
    return impl_->running == impl_->reading && impl_->work.empty() && impl_->blocking.empty();
  });
  if (!settled) return Settled::Busy;
  return impl_->running == 0 ? Settled::Idle : Settled::OnlyReads;
}

std::size_t Runtime::blocking_thread_count() const {
  std::lock_guard lock(impl_->mu);
  return impl_->blocking_threads.size();
}

std::vector<int> Runtime::thread_ids() const {
  // Every worker and the timer thread, once each has its name: started now
  // when no work has started them yet.
  std::unique_lock lock(impl_->mu);
  impl_->start_fixed_locked();
  impl_->started_cv.wait(
      lock, [&] { return impl_->fixed_started == impl_->options.workers + 1 || impl_->stopping; });
  return {impl_->tids.begin(), impl_->tids.end()};
}

// ---- The process-wide runtime ----------------------------------------------

Runtime* build_runtime_or_exit(const Runtime::Options& options) {
  try {
    return new Runtime(options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[quarn] Failed building the asynchronous runtime: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "[quarn] Failed building the asynchronous runtime: unknown error\n");
  }
  std::fflush(stderr);
  std::_Exit(EXIT_FAILURE);
}

Runtime& db_runtime() {
  // Never deleted: work may still run while the process exits, and the
  // static pointer keeps it reachable for the leak checker.
  static Runtime* const runtime = [] {
    install_tls_crypto_provider();
    return build_runtime_or_exit(Runtime::Options{});
  }();
  return *runtime;
}

namespace {

struct DocumentWrites {
  std::mutex mutex;
  std::condition_variable done;
  size_t held = 0;
};

// Never destroyed: a hold may be let go while static objects are.
DocumentWrites& document_writes() {
  static auto* writes = new DocumentWrites;
  return *writes;
}

}  // namespace

DocumentWriteHold::DocumentWriteHold() {
  DocumentWrites& w = document_writes();
  std::lock_guard lock(w.mutex);
  ++w.held;
}

DocumentWriteHold::~DocumentWriteHold() {
  if (!held_) return;
  DocumentWrites& w = document_writes();
  std::lock_guard lock(w.mutex);
  if (--w.held == 0) w.done.notify_all();
}

void wait_for_document_writes() {
  DocumentWrites& w = document_writes();
  std::unique_lock lock(w.mutex);
  w.done.wait(lock, [&] { return w.held == 0; });
}

}  // namespace quarn::core
