// The thin layer over the operating system: folders, credentials, durable
// file replacement, file locks, child processes, disk and memory figures and
// keeping the machine awake. Linux forms live in platform_linux.cpp, Windows
// forms in platform_win.cpp; the line buffering of child output, which both
// share, in child_lines.cpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace quarn::core::platform {

// ---- Folders ---------------------------------------------------------------

// The user's roaming application-data folder: $XDG_CONFIG_HOME when set and
// not empty, else $HOME/.config (Windows: the RoamingAppData known folder).
// None when neither resolves. Nothing is created here.
std::optional<std::filesystem::path> roaming_app_data();

// ---- Credential store ------------------------------------------------------

// Entries are keyed by service and account. Calls are synchronous and run on
// the calling thread. Failures are not reported beyond the return value, and
// secrets are never written to files or logs by this layer.

// The secret, or none when the entry is absent or cannot be read.
std::optional<std::string> credential_read(std::string_view service, std::string_view account);
// Creates or replaces the entry. On failure `why`, when given, gets the
// store's reason.
bool credential_write(std::string_view service, std::string_view account, std::string_view secret,
                      std::string* why = nullptr);
// Removes the entry; an absent entry counts as success.
bool credential_delete(std::string_view service, std::string_view account);
// None when a credential store answers, else why none does. The system is
// asked once; every write since tells the answer anew.
std::optional<std::string> credential_store_problem();

// Routes the three calls above to a process-wide in-memory map (emptied on
// install) until uninstalled. For tests; nested installs are not counted.
void install_memory_credential_store();
void uninstall_memory_credential_store();

namespace detail {
// The operating system's store, implemented per platform.
std::optional<std::string> system_credential_read(const std::string& service,
                                                  const std::string& account);
bool system_credential_write(const std::string& service, const std::string& account,
                             std::string_view secret, std::string* why);
bool system_credential_delete(const std::string& service, const std::string& account);
// None when the store answers a lookup, else its reason.
std::optional<std::string> system_credential_problem();
}  // namespace detail

// Installs the in-memory store for its lifetime and lets tests look inside.
class MemoryCredentialStore {
 public:
  MemoryCredentialStore();
  ~MemoryCredentialStore();
  MemoryCredentialStore(const MemoryCredentialStore&) = delete;
  MemoryCredentialStore& operator=(const MemoryCredentialStore&) = delete;

  std::size_t size() const;
  bool contains(std::string_view service, std::string_view account) const;
  // Number of credential_read calls since install.
  std::size_t read_count() const;
  // While failing, reads give none and writes and deletes return false,
  // like an unreachable system store.
  void set_failing(bool failing);
};

// ---- Files -----------------------------------------------------------------

// Errors carry the operating system's code, so ec.message() is its text.

// Creates or truncates `path` and writes all of `data`; with `flush` the data
// is forced to disk before the file is closed.
std::error_code write_file(const std::filesystem::path& path, std::string_view data, bool flush);
// Forces the content of an existing file to disk.
std::error_code fsync_file(const std::filesystem::path& path);
// Renames `from` over `to`, replacing an existing `to`.
std::error_code rename_replace(const std::filesystem::path& from, const std::filesystem::path& to);
// Makes `dir` (with its missing parents) and leaves it the owner's alone
// (0700): one that was there with wider rights is narrowed. A link in its
// place, or a folder of another owner, is left as it is.
std::error_code make_private_folder(const std::filesystem::path& dir);
// Narrows a regular file of the owner's to 0600; never through a link.
void make_private_file(const std::filesystem::path& path);

// Durable replacement through `temp`: create or truncate `temp`, write all,
// flush to disk, rename over `target`. On any failure `temp` is removed and
// `target` keeps its previous content. The file is the owner's alone.
std::error_code write_file_flushed(const std::filesystem::path& target,
                                   const std::filesystem::path& temp, std::string_view data);

// Creates `temp` afresh (a leftover file or link of that name is removed
// first; the new one is made exclusively, never through a symbolic link,
// readable by the owner only, or with the permissions the user's umask
// gives when `owner_only` is false), writes all of `data`, flushes it to
// disk. On failure `temp` is removed.
std::error_code write_file_exclusive(const std::filesystem::path& temp, std::string_view data,
                                     bool owner_only = true);
// The same with the content given in pieces, so that it never needs to be
// whole in memory: `fill` is handed a writer of one piece, which returns
// false once a write failed; `fill` returns false when it stops (a failed
// write, or its own reason: then operation_canceled). Without `flush` the
// caller forces it to disk later (fsync_file), before it is renamed.
using PieceWriter = std::function<bool(std::string_view)>;
std::error_code write_file_exclusive_in_pieces(const std::filesystem::path& temp,
                                               const std::function<bool(const PieceWriter&)>& fill,
                                               bool owner_only = true, bool flush = true);

// How a bounded read of a document ended.
enum class ReadOutcome { ok, missing, not_regular, too_large, failed };

struct RegularFileRead {
  ReadOutcome outcome = ReadOutcome::failed;
  std::string data;        // the whole content when ok
  std::uint64_t size = 0;  // the file's size when too_large
  std::error_code ec;      // the system's error when failed
};

// Reads a whole regular file of at most `limit` bytes. The check is made on
// the opened file, and the open never waits, so a FIFO, device, socket or
// folder in place of the file is refused at once, and a file that grows past
// the limit while it is read is refused too.
RegularFileRead read_regular_file(const std::filesystem::path& path, std::uint64_t limit);

// What tells one version of a file from the next: its last-write time, its
// size and its identity on the volume. A replacement by rename is another
// file, so two saves within one tick of the clock still differ.
struct FileStamp {
  std::int64_t write_time = 0;  // in the system's own units
  std::uint64_t size = 0;
  std::uint64_t volume = 0;
  std::uint64_t file = 0;
  bool operator==(const FileStamp&) const = default;
};

// The stamp of the file at `path`, or none when it cannot be read.
std::optional<FileStamp> file_stamp(const std::filesystem::path& path);

// Whether a process with this id runs (a process of another user counts).
bool process_alive(std::uint32_t pid);

// ---- Byte-range file locks -------------------------------------------------

// An exclusive lock on a byte range of a file (length 0: to the end of the file
// and beyond). The lock belongs to this open of the file, not to the process:
// a second open of the same file, in this process or another, is refused while
// it is held. Released on destruction or unlock().
class FileLock {
 public:
  FileLock() = default;
  ~FileLock();
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Opens (creating when missing) and locks without waiting. When another
  // holder has the range, the result holds nothing and `ec` is
  // std::errc::resource_unavailable_try_again (see is_busy); other failures
  // give the system's error.
  static FileLock try_lock_exclusive(const std::filesystem::path& path, std::error_code& ec,
                                     std::uint64_t offset = 0, std::uint64_t length = 0);
  // Same, but waits until the range is free.
  static FileLock lock_exclusive(const std::filesystem::path& path, std::error_code& ec,
                                 std::uint64_t offset = 0, std::uint64_t length = 0);
  // True for the error of a lock refused because another holder has it.
  static bool is_busy(const std::error_code& ec);
  // Whether another holder has the range now, asked without taking it (a
  // missing file is not held), so the question never makes a holder's
  // attempt fail.
  static bool held_elsewhere(const std::filesystem::path& path, std::error_code& ec,
                             std::uint64_t offset = 0, std::uint64_t length = 0);

  bool held() const { return handle_ != kNoHandle; }
  explicit operator bool() const { return held(); }
  const std::filesystem::path& path() const { return path_; }
  void unlock();

 private:
  static FileLock acquire(const std::filesystem::path& path, std::error_code& ec,
                          std::uint64_t offset, std::uint64_t length, bool wait);
  static constexpr std::intptr_t kNoHandle = -1;
  std::intptr_t handle_ = kNoHandle;  // fd on Linux, HANDLE on Windows
  std::uint64_t offset_ = 0;
  std::uint64_t length_ = 0;
  std::filesystem::path path_;
};

// ---- Child processes -------------------------------------------------------

enum class Stdio { pipe, null, inherit };

struct ChildOptions {
  // A path, or a bare name looked up on this process's PATH.
  std::string program;
  // Arguments after the program name.
  std::vector<std::string> args;
  // Added to the inherited environment, replacing variables of the same name.
  std::vector<std::pair<std::string, std::string>> env;
  std::optional<std::filesystem::path> working_dir;
  Stdio stdin_mode = Stdio::pipe;
  Stdio stdout_mode = Stdio::pipe;
  Stdio stderr_mode = Stdio::pipe;
};

struct ExitStatus {
  int code = -1;   // exit code; -1 when ended by a signal
  int signal = 0;  // the signal that ended it (Linux), else 0
  bool success() const { return signal == 0 && code == 0; }
};

enum class ChildStream { out, err };

namespace detail {
class ChildLines;
}

// A child process without a console window, started in its own process group
// so that kill() also ends what it started. Standard input, output and error
// may each be used from a different thread; wait and kill may be called from
// any thread. Destroying a child that has not been waited for kills and reaps
// it.
class ChildProcess {
 public:
  ChildProcess();
  ~ChildProcess();
  ChildProcess(ChildProcess&&) noexcept;
  ChildProcess& operator=(ChildProcess&&) noexcept;

  // Starts the program; on failure (program missing, bad folder) the result
  // is not valid() and `ec` says why.
  static ChildProcess spawn(const ChildOptions& options, std::error_code& ec);

  bool valid() const;
  int pid() const;

  // Writes all of `data` to standard input (blocking). A child that has closed
  // its input gives std::errc::broken_pipe; the process never gets SIGPIPE.
  std::error_code write_stdin(std::string_view data);
  void close_stdin();

  // For callers that poll: the descriptor of the stream, -1 when it is not a
  // pipe or has been closed (Linux).
  int stdin_fd() const;
  int fd(ChildStream stream) const;
  // Reads once into the stream's buffer; blocks only when nothing is
  // available (after poll reports the descriptor readable it returns at
  // once). False at end of stream or on an error.
  bool fill(ChildStream stream);
  // A complete buffered line without its line feed (and a carriage return
  // before it); at end of stream the last unterminated text. None when no
  // complete line is buffered.
  std::optional<std::string> take_line(ChildStream stream);
  // Blocking: the next line, or none at end of stream.
  std::optional<std::string> read_line(ChildStream stream);
  // Blocking: everything up to end of stream (buffered text included).
  std::string read_all(ChildStream stream);

  struct Output {
    std::string out;
    std::string err;
    ExitStatus status;
  };
  // Writes `input`, closes standard input, reads output and error together
  // until both end, and waits for the exit.
  Output communicate(std::string_view input = {});

  // Blocks until the child ends.
  ExitStatus wait();
  // The status when the child has ended, else none.
  std::optional<ExitStatus> try_wait();
  // Ends the child and its process group at once. False when it has already
  // been reaped or the signal could not be sent.
  bool kill();

 private:
  // The stream's buffer, null without a child. Per platform, like fill().
  detail::ChildLines* buffer(ChildStream stream);

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Shows the file selected in the desktop's file manager, without waiting
// (Linux: the file manager's ShowItems call over the session bus, else
// xdg-open of its folder; Windows: explorer /select). Failures are ignored.
void show_in_folder(const std::filesystem::path& file);

// ---- Disk, memory, process -------------------------------------------------

// Bytes available to this user on the file system holding `folder`.
std::optional<std::uint64_t> free_disk_space(const std::filesystem::path& folder);

struct ProcessMemory {
  std::uint64_t resident_bytes = 0;       // VmRSS
  std::uint64_t peak_resident_bytes = 0;  // VmHWM
};
std::optional<ProcessMemory> process_memory();

// Hands the allocator's free memory back to the system: after a large
// buffer is freed, the holes it leaves in the heap are otherwise kept
// resident until allocations small enough to fit them come.
void release_free_memory();

std::uint32_t current_process_id();

// Fills `out` with `size` bytes from the system's random source (Linux
// getrandom, Windows RtlGenRandom); false when it could not. Nothing to set
// up first, unlike a cryptographic library's generator.
bool random_bytes(void* out, std::size_t size);

// When the kernel started this process, on the steady clock: what a timing
// "since start" counts from, library loading and static set-up included.
// Linux knows it to a tick (10 ms); none when the system does not say.
std::optional<std::chrono::steady_clock::time_point> process_started_at();

// ---- Keep-awake ------------------------------------------------------------

// Keeps the system from sleeping while the object lives. Linux: a logind
// inhibitor held by a `systemd-inhibit` child; where there is none, nothing
// happens and standard error is told once per process. Windows: the
// system-required execution state of the constructing thread, so construct
// and destroy the object on the same thread.
class KeepAwake {
 public:
  explicit KeepAwake(std::string_view why);
  ~KeepAwake();
  KeepAwake(const KeepAwake&) = delete;
  KeepAwake& operator=(const KeepAwake&) = delete;

  bool active() const { return active_; }

 private:
  bool active_ = false;
  ChildProcess inhibitor_;
};

}  // namespace quarn::core::platform
