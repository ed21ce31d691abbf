// The process-wide database runtime: a fixed set of worker threads for short
// work, a growing pool for blocking work (client library calls, file I/O) and
// a timer thread, all named "quarn-db". Work is spawned as a Task<T>, a handle
// to a shared state that holds the result or the error.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace quarn::core {

// Initialises the TLS stack once per process; the process entry calls it at
// start and the runtime before it is built. Later calls do nothing.
void install_tls_crypto_provider();

// The error of a task that was aborted before it started, or whose work
// gave up through TaskContext::throw_if_aborted.
class TaskAborted : public std::runtime_error {
 public:
  TaskAborted() : std::runtime_error("The task was aborted") {}
};

namespace detail {

class TaskStateBase {
 public:
  virtual ~TaskStateBase() = default;

  bool finished() const { return finished_.load(std::memory_order_acquire); }
  bool aborted() const { return aborted_.load(std::memory_order_acquire); }
  // Sets the abort flag and wakes sleeps; a task that has not started yet
  // finishes at once with TaskAborted and its work never runs.
  void abort();
  void wait() const;
  bool wait_until(std::chrono::steady_clock::time_point deadline) const;
  void on_done(std::function<void()> fn);
  // Null while running or after success.
  std::exception_ptr error() const;
  bool sleep_for(std::chrono::steady_clock::duration d) const;

  // For the runtime: claims the task for running; false when it was already
  // finished by an abort.
  bool begin();
  // Finishes a task that has not started with `error`.
  void fail_unstarted(std::exception_ptr error);
  void set_error(std::exception_ptr error) { error_ = std::move(error); }
  // Publishes the result and runs the completion callbacks.
  void complete();

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::atomic<bool> finished_{false};
  std::atomic<bool> aborted_{false};
  std::atomic<bool> claimed_{false};
  std::exception_ptr error_;
  std::vector<std::function<void()>> callbacks_;
};

template <class T>
class TaskState : public TaskStateBase {
 public:
  std::optional<T> value;
};

template <>
class TaskState<void> : public TaskStateBase {};

// A unit of work queued on a runtime.
class Job {
 public:
  virtual ~Job() = default;
  virtual void run() = 0;
  // The runtime could not run it (shutting down, no thread).
  virtual void fail(std::exception_ptr error) = 0;
  // `fn` runs once it has finished: run, failed, or aborted before it ran.
  virtual void on_finished(std::function<void()> fn) = 0;
};

std::string exception_message(const std::exception_ptr& error);

}  // namespace detail

// What a running task sees of its own state.
class TaskContext {
 public:
  explicit TaskContext(const detail::TaskStateBase* state) : state_(state) {}
  bool aborted() const { return state_->aborted(); }
  void throw_if_aborted() const {
    if (aborted()) throw TaskAborted();
  }
  // Sleeps on the calling thread, waking early on abort; false when aborted.
  // It holds its thread: on a worker prefer Runtime::spawn_after.
  bool sleep_for(std::chrono::steady_clock::duration d) const { return state_->sleep_for(d); }

 private:
  const detail::TaskStateBase* state_;
};

template <class T>
class TaskCommon {
 public:
  bool valid() const { return state_ != nullptr; }
  bool finished() const { return state_->finished(); }
  bool aborted() const { return state_->aborted(); }
  // Asks the work to stop; work checks the flag through its TaskContext.
  void abort() const { state_->abort(); }
  void wait() const { state_->wait(); }
  // True when the task finished within `timeout`.
  template <class Rep, class Period>
  bool wait_for(std::chrono::duration<Rep, Period> timeout) const {
    return state_->wait_until(
        std::chrono::steady_clock::now() +
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout));
  }
  // `fn` runs once when the task finishes, on the thread that finished it (a
  // runtime thread, or the thread that aborted a task not yet started), or
  // at once on this thread when it has already finished. Exceptions from it
  // are swallowed.
  void on_done(std::function<void()> fn) const { state_->on_done(std::move(fn)); }
  // The error once finished with one, else null.
  std::exception_ptr error() const { return state_->error(); }
  // The error's text (what() of a std::exception), empty without an error.
  std::string error_message() const { return detail::exception_message(error()); }

 protected:
  TaskCommon() = default;
  explicit TaskCommon(std::shared_ptr<detail::TaskState<T>> state) : state_(std::move(state)) {}
  void rethrow_if_failed() const {
    if (auto e = state_->error()) std::rethrow_exception(e);
  }
  std::shared_ptr<detail::TaskState<T>> state_;
};

// A handle to spawned work. Copies share the state; dropping every handle
// does not stop the work.
template <class T>
class Task : public TaskCommon<T> {
 public:
  Task() = default;
  explicit Task(std::shared_ptr<detail::TaskState<T>> state) : TaskCommon<T>(std::move(state)) {}
  // Waits, then returns the value or throws the task's error.
  const T& get() const {
    this->wait();
    this->rethrow_if_failed();
    return *this->state_->value;
  }
  // Null while running; the value once finished; throws the task's error.
  const T* try_get() const {
    if (!this->finished()) return nullptr;
    this->rethrow_if_failed();
    return &*this->state_->value;
  }
  // Waits, then moves the value out (for move-only results); once.
  T take() {
    this->wait();
    this->rethrow_if_failed();
    return std::move(*this->state_->value);
  }
};

template <>
class Task<void> : public TaskCommon<void> {
 public:
  Task() = default;
  explicit Task(std::shared_ptr<detail::TaskState<void>> state)
      : TaskCommon<void>(std::move(state)) {}
  void get() const {
    wait();
    rethrow_if_failed();
  }
  // False while running; true once finished; throws the task's error.
  bool try_get() const {
    if (!finished()) return false;
    rethrow_if_failed();
    return true;
  }
};

namespace detail {

template <class F, bool = std::is_invocable_v<F&, const TaskContext&>>
struct TaskResult {
  using type = std::invoke_result_t<F&, const TaskContext&>;
};
template <class F>
struct TaskResult<F, false> {
  using type = std::invoke_result_t<F&>;
};

template <class F, class T>
class TaskJob final : public Job {
 public:
  TaskJob(F fn, std::shared_ptr<TaskState<T>> state)
      : fn_(std::move(fn)), state_(std::move(state)) {}

  void run() override {
    if (!state_->begin()) return;
    try {
      TaskContext context(state_.get());
      if constexpr (std::is_void_v<T>) {
        call(context);
      } else {
        state_->value.emplace(call(context));
      }
    } catch (...) {
      state_->set_error(std::current_exception());
    }
    // What the work captured is released before anyone sees it finished.
    fn_.reset();
    state_->complete();
  }

  void fail(std::exception_ptr error) override { state_->fail_unstarted(std::move(error)); }
  void on_finished(std::function<void()> fn) override { state_->on_done(std::move(fn)); }

 private:
  decltype(auto) call(const TaskContext& context) {
    if constexpr (std::is_invocable_v<F&, const TaskContext&>) {
      return (*fn_)(context);
    } else {
      return (*fn_)();
    }
  }

  std::optional<F> fn_;
  std::shared_ptr<TaskState<T>> state_;
};

}  // namespace detail

class Runtime {
 public:
  struct Options {
    std::size_t workers = 4;
    std::size_t max_blocking_threads = 512;
    // A blocking thread without work for this long ends.
    std::chrono::milliseconds blocking_idle_timeout{10000};
    std::string thread_name = "quarn-db";
  };

  // Throws when the options are unusable. The workers start with the first
  // work for them, the timer thread with the first timer that no idle
  // blocking thread can watch (or the first thread_ids); a thread that
  // cannot be started fails that work.
  Runtime();
  explicit Runtime(Options options);
  // Lets running work finish, fails queued work with TaskAborted, joins.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // `fn` is nullary or takes `const TaskContext&`. Work on a worker should
  // not block, nor wait for other worker tasks: there are only four.
  template <class F>
  auto spawn(F&& fn) {
    return submit(std::forward<F>(fn),
                  [this](std::unique_ptr<detail::Job> job) { submit_worker(std::move(job)); });
  }
  // For work that blocks its thread; the pool grows as needed.
  template <class F>
  auto spawn_blocking(F&& fn) {
    return submit(std::forward<F>(fn),
                  [this](std::unique_ptr<detail::Job> job) { submit_blocking(std::move(job)); });
  }
  // Runs `fn` on a worker once `delay` has passed. An idle blocking thread
  // watches the timers while there is one; the timer thread starts only when
  // none is free to. Aborting before then finishes the task at once, `fn`
  // never runs and the timer is gone.
  template <class F>
  auto spawn_after(std::chrono::steady_clock::duration delay, F&& fn) {
    auto due = std::chrono::steady_clock::now() + delay;
    return submit(std::forward<F>(fn), [this, due](std::unique_ptr<detail::Job> job) {
      submit_timer(due, std::move(job));
    });
  }

  // Starts a blocking thread now unless one is idle already, so that
  // blocking work that is about to come does not wait for a thread to be
  // started and scheduled. The thread ends as any idle one does.
  void warm_blocking();

  // Blocking work that only reads for the window (a catalog read, say): the
  // process's exit does not wait for it, since nobody is left to use it.
  template <class F>
  auto spawn_blocking_read(F&& fn) {
    return spawn_blocking(
        [this, fn = std::decay_t<F>(std::forward<F>(fn))](const TaskContext& context) mutable {
          ReadScope scope(*this);
          if constexpr (std::is_invocable_v<std::decay_t<F>&, const TaskContext&>) {
            return fn(context);
          } else {
            return fn();
          }
        });
  }

  // Waits until no job runs and none is queued (timers not counted), at most
  // `limit`; true when that came. The process calls it before it exits, so
  // that static objects are not destroyed under running work.
  bool wait_idle(std::chrono::milliseconds limit);

  enum class Settled { Idle, OnlyReads, Busy };
  // Waits, at most `limit`, until nothing runs or is queued but work spawned
  // with spawn_blocking_read, and says which came.
  Settled wait_settled(std::chrono::milliseconds limit);

  std::size_t worker_count() const;
  // Blocking threads alive now.
  std::size_t blocking_thread_count() const;
  // Kernel thread ids of every thread of this runtime alive now, the
  // workers and the timer thread always among them.
  std::vector<int> thread_ids() const;

 private:
  template <class F, class Submit>
  auto submit(F&& fn, Submit&& submit_job) {
    using Fn = std::decay_t<F>;
    using T = typename detail::TaskResult<Fn>::type;
    auto state = std::make_shared<detail::TaskState<T>>();
    submit_job(std::make_unique<detail::TaskJob<Fn, T>>(Fn(std::forward<F>(fn)), state));
    return Task<T>(std::move(state));
  }

  class ReadScope {
   public:
    explicit ReadScope(Runtime& runtime) : runtime_(runtime) { runtime_.count_read(+1); }
    ~ReadScope() { runtime_.count_read(-1); }
    ReadScope(const ReadScope&) = delete;
    ReadScope& operator=(const ReadScope&) = delete;

   private:
    Runtime& runtime_;
  };
  void count_read(int delta);

  void submit_worker(std::unique_ptr<detail::Job> job);
  void submit_blocking(std::unique_ptr<detail::Job> job);
  void submit_timer(std::chrono::steady_clock::time_point due, std::unique_ptr<detail::Job> job);

  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// Builds a runtime; a failure ends the process with a message on standard
// error that names the runtime and the error.
Runtime* build_runtime_or_exit(const Runtime::Options& options);

// The process-wide database runtime, built on first use (concurrent first
// callers share one) and never torn down.
Runtime& db_runtime();

// Held by a write of a document from when it is asked for until it is
// done (or dropped unrun): the process's exit waits for every one, with no
// limit, so that a change the user made is never lost to the exit.
class DocumentWriteHold {
 public:
  DocumentWriteHold();
  ~DocumentWriteHold();
  DocumentWriteHold(DocumentWriteHold&& other) noexcept
      : held_(std::exchange(other.held_, false)) {}
  DocumentWriteHold& operator=(DocumentWriteHold&&) = delete;
  DocumentWriteHold(const DocumentWriteHold&) = delete;
  DocumentWriteHold& operator=(const DocumentWriteHold&) = delete;

 private:
  bool held_ = true;
};

// Returns once no DocumentWriteHold is held.
void wait_for_document_writes();

}  // namespace quarn::core
