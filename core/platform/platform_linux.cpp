/*
 * Implements the platform layer on Linux system calls, /proc and a Secret Service library loaded
 * at run time; on Windows it compiles to nothing. The file writers share the retrying write and
 * flush helpers and turn errno into a std::error_code before another call can change it. A child
 * process lives in a heap-allocated Impl: spawn() fills it with the parent's pipe ends, fill()
 * moves bytes from a pipe into that stream's line buffer, and communicate() drives all three pipes
 * from one poll loop. wait(), try_wait(), kill() and Impl's destructor share one mutex, so that no
 * signal goes to a pid already reaped. KeepAwake is built on the same child process class and
 * holds its inhibitor for as long as that child runs.
 */
#ifndef _WIN32

#include <dlfcn.h>
#include <fcntl.h>
#include <libsecret/secret.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "core/platform/child_lines.h"
#include "core/platform/platform.h"

extern char** environ;

namespace quarn::core::platform {

namespace {

// Reads errno as it is now, so it has to come straight after the failed call. That is why the
// error paths below take it before they close the descriptor.
std::error_code last_error() { return {errno, std::system_category()}; }

}  // namespace

// ---- Folders ---------------------------------------------------------------

std::optional<std::filesystem::path> roaming_app_data() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg != '\0') {
    return std::filesystem::path(xdg);
  }
  // An empty variable counts as unset, here and above. With HOME=/home/u and no XDG_CONFIG_HOME
  // the result is /home/u/.config; whether the folder exists is not checked.
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return std::filesystem::path(home) / ".config";
  }
  return std::nullopt;
}

// ---- Credential store ------------------------------------------------------

namespace {

// Built once and kept for the life of the process, so the pointer stays valid. Each call that
// passes it must name the same two attributes, "service" and "account", in its argument list.
const SecretSchema* credential_schema() {
  static const SecretSchema schema = [] {
    // Zeroed first: the attribute list ends at the first entry without a name, which here is the
    // third.
    SecretSchema s{};
    // With SECRET_SCHEMA_NONE the schema name is part of the match, so entries stored under one
    // name are not found under another.
    s.name = "quarn.Credential";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

// The Secret Service library and what it pulls in (GIO, GObject, mount and
// SELinux helpers) are loaded at the first use of the credential store, not
// at every start: most starts never ask it anything.
struct SecretLibrary {
  // The pointer types must agree with the library's own declarations, since dlsym checks nothing.
  // They may be called only while `problem` is empty.
  SecretValue* (*lookup)(const SecretSchema*, GCancellable*, GError**, ...) = nullptr;
  gboolean (*store)(const SecretSchema*, const gchar*, const gchar*, SecretValue*, GCancellable*,
                    GError**, ...) = nullptr;
  gboolean (*clear)(const SecretSchema*, GCancellable*, GError**, ...) = nullptr;
  SecretValue* (*value_new)(const gchar*, gssize, const gchar*) = nullptr;
  const gchar* (*value_get)(SecretValue*, gsize*) = nullptr;
  void (*value_unref)(gpointer) = nullptr;
  void (*error_free)(GError*) = nullptr;
  std::string problem;  // why it could not be loaded; empty when it was
};

// Keeps the name of the first symbol that is missing and leaves it alone on later misses, so one
// `problem` can serve a whole row of lookups.
template <typename F>
bool find_symbol(void* handle, const char* name, F& out, std::string& problem) {
  out = reinterpret_cast<F>(::dlsym(handle, name));
  if (out == nullptr && problem.empty()) problem = std::string("it has no ") + name;
  return out != nullptr;
}

// The static is set up once, on the first call from any thread. A failed load is remembered too:
// later calls give the same problem and do not try again.
const SecretLibrary& secret_library() {
  static const SecretLibrary lib = [] {
    SecretLibrary l;
    constexpr const char* kName = "libsecret-1.so.0";
    // Never unloaded: GLib's types cannot be.
    void* handle = ::dlopen(kName, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      // Read into a variable once, because dlerror() clears its message when called; a second call
      // would give null.
      const char* why = ::dlerror();
      l.problem = std::string("the Secret Service library ") + kName + " couldn't be loaded" +
                  (why != nullptr ? std::string(": ") + why : std::string());
      return l;
    }
    std::string missing;
    find_symbol(handle, "secret_password_lookup_binary_sync", l.lookup, missing);
    find_symbol(handle, "secret_password_store_binary_sync", l.store, missing);
    find_symbol(handle, "secret_password_clear_sync", l.clear, missing);
    find_symbol(handle, "secret_value_new", l.value_new, missing);
    find_symbol(handle, "secret_value_get", l.value_get, missing);
    find_symbol(handle, "secret_value_unref", l.value_unref, missing);
    // GLib's own, reached through the library's dependencies.
    find_symbol(handle, "g_error_free", l.error_free, missing);
    // Checked after all the lookups: a library that lacks even one of the functions is refused as
    // a whole, so the callers need to test `problem` and not each pointer.
    if (!missing.empty()) {
      l.problem = std::string("the Secret Service library ") + kName + " is unusable: " + missing;
    }
    return l;
  }();
  return lib;
}

}  // namespace

namespace detail {

// An unloadable library, an error from the service and an absent entry all give none; the
// difference is not passed on.
std::optional<std::string> system_credential_read(const std::string& service,
                                                  const std::string& account) {
  const SecretLibrary& lib = secret_library();
  if (!lib.problem.empty()) return std::nullopt;
  GError* error = nullptr;
  SecretValue* value = lib.lookup(credential_schema(), nullptr, &error, "service", service.c_str(),
                                  "account", account.c_str(), nullptr);
  if (error != nullptr) {
    lib.error_free(error);
    if (value != nullptr) lib.value_unref(value);
    return std::nullopt;
  }
  if (value == nullptr) return std::nullopt;
  gsize length = 0;
  // The bytes belong to `value`, so they are copied before it is released. The copy goes by
  // length, so a secret with a zero byte in it comes back whole.
  const gchar* bytes = lib.value_get(value, &length);
  std::string secret(bytes, length);
  lib.value_unref(value);
  return secret;
}

bool system_credential_write(const std::string& service, const std::string& account,
                             std::string_view secret, std::string* why) {
  const SecretLibrary& lib = secret_library();
  if (!lib.problem.empty()) {
    if (why != nullptr) *why = lib.problem;
    return false;
  }
  // The label is what a keyring program shows. Lookups go by the two attributes, so its wording
  // does not affect finding the entry.
  const std::string label = "Quarn: " + service + " " + account;
  SecretValue* value =
      lib.value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
  GError* error = nullptr;
  gboolean ok =
      lib.store(credential_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr,
                &error, "service", service.c_str(), "account", account.c_str(), nullptr);
  // The store call is synchronous and has finished with the value, so releasing it here covers
  // both the error path and the normal one.
  lib.value_unref(value);
  if (error != nullptr) {
    if (why != nullptr) *why = error->message;
    lib.error_free(error);
    return false;
  }
  // False without an error leaves `why` untouched; credential_write then puts in a sentence of its
  // own.
  return ok != FALSE;
}

std::optional<std::string> system_credential_problem() {
  const SecretLibrary& lib = secret_library();
  if (!lib.problem.empty()) return lib.problem;
  // A lookup that matches nothing: it reaches the service, and no prompt
  // comes, since there is no item to unlock.
  GError* error = nullptr;
  SecretValue* value = lib.lookup(credential_schema(), nullptr, &error, "service", "quarn.probe",
                                  "account", "", nullptr);
  if (value != nullptr) lib.value_unref(value);
  if (error == nullptr) return std::nullopt;
  // The message is owned by the error, so it is copied before the error is freed.
  std::string why = error->message;
  lib.error_free(error);
  return why;
}

bool system_credential_delete(const std::string& service, const std::string& account) {
  const SecretLibrary& lib = secret_library();
  if (!lib.problem.empty()) return false;
  GError* error = nullptr;
  // False both for "nothing to remove" and for errors; only the error tells
  // them apart.
  lib.clear(credential_schema(), nullptr, &error, "service", service.c_str(), "account",
            account.c_str(), nullptr);
  if (error != nullptr) {
    lib.error_free(error);
    return false;
  }
  return true;
}

}  // namespace detail

// ---- Files -----------------------------------------------------------------

namespace {

// Writes all bytes, retrying short writes and interruptions.
bool write_all(int fd, std::string_view data) {
  // One write may take less than it was given: of 10 bytes it may take 4, then `p` moves on by 4
  // and `left` is 6 for the next round. Empty data makes no call and succeeds. On false, errno is
  // still that of the failed write.
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

// Repeats only after an interruption; any other failure returns at once with errno left for the
// caller.
bool fsync_retry(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

}  // namespace

std::error_code write_file(const std::filesystem::path& path, std::string_view data, bool flush) {
  // An existing file loses its content here, before anything is written, so a failure later leaves
  // it partly written. Where the old content must survive, write_file_flushed goes through a
  // second file.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return last_error();
  if (!write_all(fd, data) || (flush && !fsync_retry(fd))) {
    std::error_code ec = last_error();
    ::close(fd);
    return ec;
  }
  // Some file systems report a failed write only at close, so its result counts as well.
  if (::close(fd) != 0) return last_error();
  return {};
}

// A read-only descriptor is enough: fsync works on the file, so it also covers data written
// earlier through another descriptor, such as by write_file_exclusive_in_pieces without `flush`.
std::error_code fsync_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return last_error();
  if (!fsync_retry(fd)) {
    std::error_code ec = last_error();
    ::close(fd);
    return ec;
  }
  ::close(fd);
  return {};
}

// The name `to` changes over in one step, so a reader sees the old file or the new one. Both paths
// must be on the same file system; otherwise the rename fails with the system's error.
std::error_code rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
  return {};
}

namespace {

// An open file of the owner's made 0600 (one made earlier keeps its mode
// through O_TRUNC, and a fresh one gets what the umask leaves).
void narrow_open_file(int fd) {
  struct stat st {};
  // Works on the open descriptor, so the file checked is the file changed. Mode 0644 has 044 in
  // common with 077 and becomes 0600; a file with no group or other rights is left as it is. A
  // failure is ignored.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
      (st.st_mode & 077) != 0) {
    (void)::fchmod(fd, 0600);
  }
}

}  // namespace

std::error_code make_private_folder(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  struct stat st {};
  // lstat does not follow a link, so a link in the folder's place shows up as a link and fails the
  // test below. The error of the creation comes back only when nothing is there at all.
  if (::lstat(dir.c_str(), &st) != 0) return ec ? ec : last_error();
  // The mask covers group and other rights and the set-id and sticky bits. 0755 leaves 055 and is
  // narrowed; 0700 leaves 0 and makes no call.
  if (S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 07077) != 0) {
    if (::chmod(dir.c_str(), 0700) != 0) return last_error();
  }
  return {};
}

void make_private_file(const std::filesystem::path& path) {
  // O_NOFOLLOW makes the open fail on a link, and O_NONBLOCK keeps a FIFO in place of the file
  // from holding up the caller.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  narrow_open_file(fd);
  ::close(fd);
}

std::error_code write_file_flushed(const std::filesystem::path& target,
                                   const std::filesystem::path& temp, std::string_view data) {
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return last_error();
  // The mode given to open() applies only when the file is created; a leftover `temp` would keep
  // its wider rights and carry them to `target` with the rename.
  narrow_open_file(fd);
  std::error_code ec;
  // The steps stop at the first failure, so errno belongs to the step that failed. The flush must
  // come before the rename: otherwise a crash could leave `target` naming a file whose content
  // never reached the disk.
  if (!write_all(fd, data) || !fsync_retry(fd) || ::rename(temp.c_str(), target.c_str()) != 0) {
    ec = last_error();
  }
  // The handle is closed only after the rename.
  if (::close(fd) != 0 && !ec) ec = last_error();
  if (ec) ::unlink(temp.c_str());
  return ec;
}

std::error_code write_file_exclusive(const std::filesystem::path& temp, std::string_view data,
                                     bool owner_only) {
  // The whole content goes through as a single piece, and `flush` keeps its default of true.
  return write_file_exclusive_in_pieces(
      temp, [data](const PieceWriter& write) { return write(data); }, owner_only);
}

std::error_code write_file_exclusive_in_pieces(const std::filesystem::path& temp,
                                               const std::function<bool(const PieceWriter&)>& fill,
                                               bool owner_only, bool flush) {
  // A leftover of a writer that died (or a planted link) goes first; the
  // caller holds whatever keeps live writers of this name apart.
  if (::unlink(temp.c_str()) != 0 && errno != ENOENT) return last_error();
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  owner_only ? 0600 : 0666);
  if (fd < 0) return last_error();
  std::error_code ec;
  // The error is taken where the write failed: `fill` may call anything
  // after it.
  const PieceWriter write = [fd, &ec](std::string_view piece) {
    // After the first failure no further piece is written, so the first error is the one returned
    // and no later piece lands behind a gap.
    if (ec) return false;
    if (!write_all(fd, piece)) ec = last_error();
    return !ec;
  };
  // A `fill` that stops without a write error is a cancellation. The opposite case is covered too:
  // if `fill` returns true although a write failed, `ec` is already set and the result is still an
  // error.
  if (!fill(write) && !ec) ec = std::make_error_code(std::errc::operation_canceled);
  if (!ec && flush && !fsync_retry(fd)) ec = last_error();
  // Closed on every path, but its error counts only when nothing failed earlier. The removal below
  // then also covers a failed flush or close.
  if (::close(fd) != 0 && !ec) ec = last_error();
  if (ec) ::unlink(temp.c_str());
  return ec;
}

RegularFileRead read_regular_file(const std::filesystem::path& path, std::uint64_t limit) {
  RegularFileRead r;
  // Non-blocking, so that opening a FIFO without a writer returns at once.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  // The outcome starts as `failed`, so the last branch has only to add the error. A socket, for
  // one, cannot be opened this way and gives ENXIO, which counts as not a regular file.
  if (fd < 0) {
    if (errno == ENOENT) {
      r.outcome = ReadOutcome::missing;
    } else if (errno == ENXIO || errno == ENODEV || errno == EISDIR) {
      r.outcome = ReadOutcome::not_regular;
    } else {
      r.ec = last_error();
    }
    return r;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    r.ec = last_error();
    ::close(fd);
    return r;
  }
  if (!S_ISREG(st.st_mode)) {
    r.outcome = ReadOutcome::not_regular;
    ::close(fd);
    return r;
  }
  auto size = static_cast<std::uint64_t>(st.st_size);
  // A file of exactly `limit` bytes is accepted. The check comes before the reserve, so memory set
  // aside never exceeds the limit.
  if (size > limit) {
    r.outcome = ReadOutcome::too_large;
    r.size = size;
    ::close(fd);
    return r;
  }
  r.data.reserve(static_cast<std::size_t>(size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      r.ec = last_error();
      r.data.clear();
      ::close(fd);
      return r;
    }
    if (n == 0) break;
    // The size from fstat may be out of date by now. With a limit of 100000, a first read of 65536
    // bytes and a second of 40000 make 105536, and the file is refused. The size reported is then
    // what had been read so far, not the file's full length.
    if (r.data.size() + static_cast<std::size_t>(n) > limit) {
      r.outcome = ReadOutcome::too_large;
      r.size = r.data.size() + static_cast<std::size_t>(n);
      r.data.clear();
      ::close(fd);
      return r;
    }
    r.data.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  r.outcome = ReadOutcome::ok;
  return r;
}

std::optional<FileStamp> file_stamp(const std::filesystem::path& path) {
  // stat follows links, so the stamp is that of the file a link points to.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  FileStamp s;
  // Nanoseconds since the epoch: 2 s and 5 ns give 2000000005.
  s.write_time = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  s.size = static_cast<std::uint64_t>(st.st_size);
  s.volume = static_cast<std::uint64_t>(st.st_dev);
  s.file = static_cast<std::uint64_t>(st.st_ino);
  return s;
}

bool process_alive(std::uint32_t pid) {
  // For kill(), pid 0 means the caller's own process group, which would look like a running
  // process.
  if (pid == 0) return false;
  // Signal 0 sends nothing and only checks. EPERM means the process exists but belongs to someone
  // else; one that has ended but is not yet reaped still counts as alive.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// ---- Byte-range file locks -------------------------------------------------

namespace {

// The range counts from the start of the file, so the descriptor's position does not matter. A
// length of 0 reaches to the end of the file, however far it grows.
struct flock lock_range(short type, std::uint64_t offset, std::uint64_t length) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = static_cast<off_t>(length);
  fl.l_pid = 0;  // required for open-file-description locks
  return fl;
}

}  // namespace

FileLock FileLock::acquire(const std::filesystem::path& path, std::error_code& ec,
                           std::uint64_t offset, std::uint64_t length, bool wait) {
  ec.clear();
  FileLock lock;
  // Close-on-exec matters: a child inheriting the description would keep
  // the lock alive after we release it.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    ec = last_error();
    return lock;
  }
  // A lock file is the program's own, whoever made it first.
  narrow_open_file(fd);
  struct flock fl = lock_range(F_WRLCK, offset, length);
  int rc;
  do {
    // Open-file-description locks belong to this open and not to the process, so a second open in
    // the same process conflicts as well. A signal that interrupts the call, waiting or not, leads
    // to another try.
    rc = ::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    // Either code may mean that another holder has the range; both become the one code that
    // is_busy() recognises.
    if (errno == EAGAIN || errno == EACCES) {
      ec = std::make_error_code(std::errc::resource_unavailable_try_again);
    } else {
      ec = last_error();
    }
    ::close(fd);
    return lock;
  }
  // Filled in only once the lock is held, so every earlier return gives an object that holds
  // nothing. unlock() needs the same offset and length to release the same range.
  lock.handle_ = fd;
  lock.offset_ = offset;
  lock.length_ = length;
  lock.path_ = path;
  return lock;
}

bool FileLock::held_elsewhere(const std::filesystem::path& path, std::error_code& ec,
                              std::uint64_t offset, std::uint64_t length) {
  ec.clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A missing file is an answer, not an error: nobody holds it, and `ec` stays clear.
    if (errno != ENOENT) ec = last_error();
    return false;
  }
  struct flock fl = lock_range(F_WRLCK, offset, length);
  int rc;
  do {
    rc = ::fcntl(fd, F_OFD_GETLK, &fl);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) ec = last_error();
  ::close(fd);
  // The query overwrites `fl`: the type becomes F_UNLCK when the range is free, else it describes
  // a lock in the way. This open holds no lock itself, so one held elsewhere in this process is
  // reported too.
  return rc == 0 && fl.l_type != F_UNLCK;
}

void FileLock::unlock() {
  if (handle_ == kNoHandle) return;
  int fd = static_cast<int>(handle_);
  // Unlocked explicitly before the close: if a forked process still shares this open, closing our
  // descriptor alone would leave the lock in place.
  struct flock fl = lock_range(F_UNLCK, offset_, length_);
  ::fcntl(fd, F_OFD_SETLK, &fl);
  ::close(fd);
  // Marks the object empty, so a second unlock() or the destructor does nothing.
  handle_ = kNoHandle;
}

// ---- Child processes -------------------------------------------------------

namespace {

struct StreamPipe {
  int fd = -1;
  detail::ChildLines lines;
};

// Blocks SIGPIPE on this thread while writing to a pipe whose reader may be
// gone, and swallows a SIGPIPE raised by our own write.
class SigpipeGuard {
 public:
  // Notes whether a SIGPIPE was already waiting before it blocks the signal, so that the
  // destructor can tell an earlier one from its own.
  SigpipeGuard() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &set_, &old_);
  }
  ~SigpipeGuard() {
    // Our own SIGPIPE is taken off the queue before the old mask returns; the other way round it
    // would be delivered and, by default, end the process. The zero timeout means this never
    // waits. A signal pending before the guard is left for whoever expects it.
    if (raised_ && !was_pending_) {
      struct timespec zero {};
      while (sigtimedwait(&set_, nullptr, &zero) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  // To be called after a write failed with EPIPE; without it the destructor leaves the pending
  // signal in place.
  void raised() { raised_ = true; }

 private:
  sigset_t set_;
  sigset_t old_;
  bool was_pending_ = false;
  bool raised_ = false;
};

// Exit code 3 gives code 3 and signal 0; an end by SIGKILL gives code -1 and signal 9. A status of
// neither kind keeps the defaults, which do not count as success.
ExitStatus decode_status(int st) {
  ExitStatus s;
  if (WIFEXITED(st)) {
    s.code = WEXITSTATUS(st);
  } else if (WIFSIGNALED(st)) {
    s.signal = WTERMSIG(st);
  }
  return s;
}

// Resets the caller's variable, so a second call does nothing. Closing the old number again could
// hit an unrelated file that has since been given it.
void close_fd(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

}  // namespace

// Kept on the heap so that moving a ChildProcess moves a pointer: the mutex cannot be moved, and
// the line buffers keep their addresses.
struct ChildProcess::Impl {
  pid_t pid = -1;
  int in = -1;
  StreamPipe out;
  StreamPipe err;
  // Guards `reaped` and `status`, and keeps a signal and the reaping apart. Once `reaped` is true
  // the system may give the pid to another process, so it must not be signalled any more.
  std::mutex wait_mu;
  bool reaped = false;
  ExitStatus status;

  StreamPipe& stream(ChildStream s) { return s == ChildStream::out ? out : err; }

  ~Impl() {
    close_fd(in);
    close_fd(out.fd);
    close_fd(err.fd);
    std::lock_guard lock(wait_mu);
    // Until it is reaped, the pid still belongs to our child even if that has ended, so the
    // signals cannot reach a stranger. The negative pid addresses the whole group, whose id equals
    // the pid because of how spawn() starts it.
    if (pid > 0 && !reaped) {
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      int st = 0;
      while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
      }
      reaped = true;
    }
  }
};

// Defaulted here because Impl is incomplete in the header, and destroying the pointer needs the
// full type. Assigning over a running child destroys its Impl and so kills and reaps it.
ChildProcess::ChildProcess() = default;
ChildProcess::~ChildProcess() = default;
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&&) noexcept = default;

// Makes the pipes, describes the child's descriptors and attributes, builds its environment and
// arguments, then starts it. The result gets its Impl only at the end, so each early return gives
// an invalid object and Impl's destructor closes the pipe ends made so far.
ChildProcess ChildProcess::spawn(const ChildOptions& options, std::error_code& ec) {
  ec.clear();
  ChildProcess child;
  if (options.program.empty()) {
    ec = std::make_error_code(std::errc::invalid_argument);
    return child;
  }
  auto impl = std::make_unique<Impl>();

  // Parent ends stay in impl; child ends are closed after the spawn.
  int child_ends[3] = {-1, -1, -1};
  auto close_child_ends = [&] {
    for (int& fd : child_ends) close_fd(fd);
  };
  const Stdio modes[3] = {options.stdin_mode, options.stdout_mode, options.stderr_mode};
  for (int i = 0; i < 3; ++i) {
    if (modes[i] != Stdio::pipe) continue;
    int p[2];
    // Close-on-exec on both ends keeps them out of other children. One that inherited the write
    // end of this child's input would keep it from ever seeing the end of that input.
    if (::pipe2(p, O_CLOEXEC) != 0) {
      ec = last_error();
      close_child_ends();
      return child;
    }
    // p[0] is the reading end and p[1] the writing end: the parent writes to standard input and
    // reads the other two, so the ends are shared out the other way round there.
    if (i == 0) {
      impl->in = p[1];
      child_ends[0] = p[0];
    } else {
      (i == 1 ? impl->out.fd : impl->err.fd) = p[0];
      child_ends[i] = p[1];
    }
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int i = 0; i < 3; ++i) {
    if (modes[i] == Stdio::pipe) {
      // The copy made by dup2 does not carry close-on-exec, so it survives the start of the
      // program while the original closes. `inherit` needs no action.
      posix_spawn_file_actions_adddup2(&actions, child_ends[i], i);
    } else if (modes[i] == Stdio::null) {
      posix_spawn_file_actions_addopen(&actions, i, "/dev/null", i == 0 ? O_RDONLY : O_WRONLY, 0);
    }
  }
  if (options.working_dir) {
    // Takes effect in the child before the program starts, so a relative program path with a slash
    // is looked up from the new folder. This process's own folder does not change.
    posix_spawn_file_actions_addchdir_np(&actions, options.working_dir->c_str());
  }

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t no_signals;
  sigemptyset(&no_signals);
  sigset_t all_signals;
  sigfillset(&all_signals);
  // Blocked and ignored signals pass through to a new program. Without these two settings a child
  // started by a thread that blocks SIGPIPE, say, would start with it blocked.
  posix_spawnattr_setsigmask(&attr, &no_signals);
  posix_spawnattr_setsigdefault(&attr, &all_signals);
  // Group 0 makes a new group with the child's own pid as its id; kill() and Impl's destructor
  // rely on that when they signal the negative pid.
  posix_spawnattr_setpgroup(&attr, 0);
  // The values set above have no effect unless their flags are named here.
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> env_strings;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    std::string_view name = entry.substr(0, entry.find('='));
    // An inherited variable is dropped when the options name it, so the child does not see it
    // twice. With LANG=C inherited and LANG=de in the options, only the second goes into the list.
    bool replaced = std::any_of(options.env.begin(), options.env.end(),
                                [&](const auto& kv) { return kv.first == name; });
    if (!replaced) env_strings.emplace_back(entry);
  }
  for (const auto& [name, value] : options.env) env_strings.push_back(name + "=" + value);
  std::vector<char*> envp;
  // The pointers are taken once all strings are in place: adding another could move the earlier
  // ones and leave the pointers dangling. The arguments below follow the same order.
  for (std::string& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::vector<std::string> arg_strings;
  // By convention the first argument is the program's own name, which is why `args` leaves it out.
  arg_strings.push_back(options.program);
  arg_strings.insert(arg_strings.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (std::string& s : arg_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  // With a slash the name is used as a path; a bare name is searched for on PATH.
  const bool has_slash = options.program.find('/') != std::string::npos;
  int rc = has_slash ? ::posix_spawn(&pid, options.program.c_str(), &actions, &attr, argv.data(),
                                     envp.data())
                     : ::posix_spawnp(&pid, options.program.c_str(), &actions, &attr, argv.data(),
                                      envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The parent's copies of the child's ends have to go, on success too: while one write end stays
  // open here, reading the child's output would never reach its end.
  close_child_ends();
  if (rc != 0) {
    // posix_spawn returns its error code and need not set errno, so last_error() is not used here.
    ec = std::error_code(rc, std::system_category());
    return child;  // impl's destructor closes the parent ends; no pid to reap
  }
  impl->pid = pid;
  child.impl_ = std::move(impl);
  return child;
}

bool ChildProcess::valid() const { return impl_ != nullptr; }
int ChildProcess::pid() const { return impl_ ? impl_->pid : -1; }

std::error_code ChildProcess::write_stdin(std::string_view data) {
  // No child, a standard input that is not a pipe and one already closed all give the same error.
  if (!impl_ || impl_->in < 0) return std::make_error_code(std::errc::bad_file_descriptor);
  SigpipeGuard guard;
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(impl_->in, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The guard must know of the SIGPIPE that came with this failure, or it would be delivered
      // when the old mask returns.
      if (errno == EPIPE) guard.raised();
      return last_error();
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

void ChildProcess::close_stdin() {
  if (impl_) close_fd(impl_->in);
}

int ChildProcess::stdin_fd() const { return impl_ ? impl_->in : -1; }

int ChildProcess::fd(ChildStream stream) const { return impl_ ? impl_->stream(stream).fd : -1; }

detail::ChildLines* ChildProcess::buffer(ChildStream stream) {
  return impl_ ? &impl_->stream(stream).lines : nullptr;
}

bool ChildProcess::fill(ChildStream stream) {
  if (!impl_) return false;
  StreamPipe& p = impl_->stream(stream);
  // At the end of a stream the descriptor stays open until the child object is destroyed; this
  // test keeps it from being read again.
  if (p.fd < 0 || p.lines.at_end()) return false;
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(p.fd, chunk, sizeof chunk);
    if (n > 0) {
      p.lines.append({chunk, static_cast<std::size_t>(n)});
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    // Nothing to read now, but the stream goes on: true with no new data, so a caller must not
    // take true to mean that bytes arrived.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    // The end of the stream and a read error are treated alike. Marking the end lets the buffer
    // hand out a last line that has no line feed.
    p.lines.set_end();
    return false;
  }
}

// Input and output must move in turns: if the whole input were written first, a child that fills
// its output pipe would stop reading, and both sides would wait for each other.
ChildProcess::Output ChildProcess::communicate(std::string_view input) {
  Output result;
  if (!impl_) return result;
  SigpipeGuard guard;
  std::size_t written = 0;
  if (impl_->in >= 0) {
    // With nothing to send, the input is closed at once so that the child sees its end. Otherwise
    // it is made non-blocking, so a write larger than the room in the pipe returns a part and the
    // loop can go on reading.
    if (input.empty()) {
      close_fd(impl_->in);
    } else {
      ::fcntl(impl_->in, F_SETFL, ::fcntl(impl_->in, F_GETFL) | O_NONBLOCK);
    }
  }
  for (;;) {
    struct pollfd fds[3];
    nfds_t count = 0;
    // Rebuilt each round, so a closed input or an ended stream drops out by itself. When nothing
    // is left to watch, the loop ends.
    if (impl_->in >= 0) fds[count++] = {impl_->in, POLLOUT, 0};
    for (ChildStream s : {ChildStream::out, ChildStream::err}) {
      StreamPipe& p = impl_->stream(s);
      if (p.fd >= 0 && !p.lines.at_end()) fds[count++] = {p.fd, POLLIN, 0};
    }
    if (count == 0) break;
    if (::poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (nfds_t i = 0; i < count; ++i) {
      // Any event counts, not just the one asked for: a hang-up without data also has to reach
      // fill(), which then marks the end.
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == impl_->in) {
        ssize_t n = ::write(impl_->in, input.data() + written, input.size() - written);
        if (n > 0) written += static_cast<std::size_t>(n);
        if (n < 0 && errno == EPIPE) guard.raised();
        // An interrupted or full pipe is tried again next round. Any other failure, such as a
        // child that closed its input, ends the writing, but its output is still collected and no
        // error is reported.
        if ((n < 0 && errno != EINTR && errno != EAGAIN) || written == input.size()) {
          close_fd(impl_->in);
        }
      } else {
        fill(fds[i].fd == impl_->out.fd ? ChildStream::out : ChildStream::err);
      }
    }
  }
  // By now the loop has put the output into the line buffers, and this takes it out. A stream that
  // was not a pipe has no descriptor and was never polled.
  result.out = read_all(ChildStream::out);
  result.err = read_all(ChildStream::err);
  result.status = wait();
  return result;
}

ExitStatus ChildProcess::wait() {
  if (!impl_) return {};
  {
    std::lock_guard lock(impl_->wait_mu);
    if (impl_->reaped) return impl_->status;
  }
  // Wait without reaping, so that kill() never signals a recycled pid.
  siginfo_t info{};
  // The mutex is not held here, so kill() can end the child while another thread waits for it.
  // WNOWAIT leaves the ended child unreaped, which keeps its pid reserved until the lock is taken
  // below.
  while (::waitid(P_PID, static_cast<id_t>(impl_->pid), &info, WEXITED | WNOWAIT) < 0 &&
         errno == EINTR) {
  }
  std::lock_guard lock(impl_->wait_mu);
  // Two threads may wait at once: the first to get the lock reaps, and the second finds `reaped`
  // set and returns the stored status.
  if (!impl_->reaped) {
    int st = 0;
    pid_t r;
    do {
      r = ::waitpid(impl_->pid, &st, 0);
    } while (r < 0 && errno == EINTR);
    impl_->reaped = true;
    // If the child could not be reaped, the status keeps its defaults, code -1, and is not a
    // success.
    impl_->status = r == impl_->pid ? decode_status(st) : ExitStatus{};
  }
  return impl_->status;
}

std::optional<ExitStatus> ChildProcess::try_wait() {
  if (!impl_) return std::nullopt;
  std::lock_guard lock(impl_->wait_mu);
  if (impl_->reaped) return impl_->status;
  int st = 0;
  pid_t r = ::waitpid(impl_->pid, &st, WNOHANG);
  // Zero means that the child still runs. An error is treated as an end with the default status,
  // so a caller that polls does not go on for ever.
  if (r == 0) return std::nullopt;
  impl_->reaped = true;
  impl_->status = r == impl_->pid ? decode_status(st) : ExitStatus{};
  return impl_->status;
}

bool ChildProcess::kill() {
  if (!impl_) return false;
  std::lock_guard lock(impl_->wait_mu);
  if (impl_->reaped) return false;
  // The group signal reaches what the child started as well; the second goes to the child itself.
  // One success is enough for true. The child is not reaped here: that is left to wait(),
  // try_wait() or the destructor.
  bool group = ::kill(-impl_->pid, SIGKILL) == 0;
  bool leader = ::kill(impl_->pid, SIGKILL) == 0;
  return group || leader;
}

// ---- Disk, memory, process -------------------------------------------------

std::optional<std::uint64_t> free_disk_space(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::space_info info = std::filesystem::space(folder, ec);
  // The library marks a figure it does not know with the largest value, which would otherwise read
  // as an enormous amount of free space.
  if (ec || info.available == static_cast<std::uintmax_t>(-1)) return std::nullopt;
  return static_cast<std::uint64_t>(info.available);
}

void release_free_memory() { malloc_trim(0); }

std::optional<ProcessMemory> process_memory() {
  std::ifstream in("/proc/self/status");
  if (!in) return std::nullopt;
  std::optional<std::uint64_t> rss, hwm;
  std::string line;
  // For "VmRSS:    1234 kB" the number parser skips the blanks after the colon, stops at the unit
  // and gives 1234 * 1024 = 1263616 bytes. An `end` that has not moved means there were no digits.
  auto parse_kb = [](const std::string& text) -> std::optional<std::uint64_t> {
    std::size_t colon = text.find(':');
    if (colon == std::string::npos) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    unsigned long long kb = std::strtoull(text.c_str() + colon + 1, &end, 10);
    if (errno != 0 || end == text.c_str() + colon + 1) return std::nullopt;
    return static_cast<std::uint64_t>(kb) * 1024;
  };
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) rss = parse_kb(line);
    if (line.rfind("VmHWM:", 0) == 0) hwm = parse_kb(line);
  }
  // Both figures or none: a half-filled result would show the other as 0 bytes.
  if (!rss || !hwm) return std::nullopt;
  return ProcessMemory{*rss, *hwm};
}

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

bool random_bytes(void* out, std::size_t size) {
  auto* at = static_cast<unsigned char*>(out);
  while (size > 0) {
    // The call may give fewer bytes than asked, so the loop moves on by what came. On false the
    // buffer may be partly filled and must not be used; a size of 0 succeeds without a call.
    const ssize_t got = ::getrandom(at, size, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    at += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

std::optional<std::chrono::steady_clock::time_point> process_started_at() {
  std::ifstream in("/proc/self/stat");
  std::string stat;
  if (!in || !std::getline(in, stat)) return std::nullopt;
  // The name in parentheses may hold spaces: the fields count from its end.
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  // Skips the parenthesis and the blank after it, so the first word read is field 3.
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  // The state is field 3 and the start time field 22.
  for (int i = 3; i < 22 && fields >> field; ++i) {
  }
  unsigned long long ticks = 0;
  const long hz = ::sysconf(_SC_CLK_TCK);
  // The start time counts from boot with time asleep included, and so does CLOCK_BOOTTIME; the
  // steady clock stops during sleep, so it cannot be compared with it directly.
  timespec boot{};
  if (!(fields >> ticks) || hz <= 0 || ::clock_gettime(CLOCK_BOOTTIME, &boot) != 0) {
    return std::nullopt;
  }
  const auto now = std::chrono::steady_clock::now();
  const auto since_boot =
      std::chrono::seconds(boot.tv_sec) + std::chrono::nanoseconds(boot.tv_nsec);
  // At 100 ticks a second, 12345 ticks are 123.45 s after boot. If the machine has been up for 130
  // s, the process is 6.55 s old and the result lies that far before `now`.
  const auto started = std::chrono::nanoseconds(static_cast<std::int64_t>(ticks) * 1000000000 / hz);
  if (started > since_boot) return std::nullopt;
  return now -
         std::chrono::duration_cast<std::chrono::steady_clock::duration>(since_boot - started);
}

// ---- Keep-awake ------------------------------------------------------------

namespace {

std::optional<std::string> find_systemd_inhibit() {
  // logind answers on the system bus only where systemd runs the machine.
  std::error_code ec;
  if (!std::filesystem::exists("/run/systemd/system", ec)) return std::nullopt;
  const char* bus = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  // Without an address in the environment, the system bus is expected at its usual socket; if that
  // is missing too, the program could not reach logind.
  if ((bus == nullptr || *bus == '\0') &&
      !std::filesystem::exists("/run/dbus/system_bus_socket", ec)) {
    return std::nullopt;
  }
  // The fixed folders come first, so PATH matters only when neither of them has the program.
  std::vector<std::filesystem::path> dirs = {"/usr/bin", "/bin"};
  if (const char* path = std::getenv("PATH")) {
    std::string_view rest(path);
    while (!rest.empty()) {
      std::size_t colon = rest.find(':');
      std::string_view dir = rest.substr(0, colon);
      // Empty parts are skipped, so "/a::/b" gives /a and /b; a shell would read the empty part as
      // the current folder.
      if (!dir.empty()) dirs.emplace_back(std::string(dir));
      rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    }
  }
  for (const auto& dir : dirs) {
    std::filesystem::path candidate = dir / "systemd-inhibit";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return std::nullopt;
}

void say_keep_awake_unavailable() {
  static std::once_flag once;
  std::call_once(
      once, [] { std::fputs("[quarn] keep-awake is not available on this system\n", stderr); });
}

}  // namespace

KeepAwake::KeepAwake(std::string_view why) {
  std::optional<std::string> program = find_systemd_inhibit();
  if (program) {
    ChildOptions options;
    options.program = *program;
    // systemd-inhibit holds its lock for as long as the command it runs, and `sleep infinity`
    // never ends by itself, so the lock lasts until the destructor kills it.
    options.args = {"--what=sleep:idle", "--who=Quarn", "--why=" + std::string(why),
                    "--mode=block",      "sleep",       "infinity"};
    options.stdin_mode = Stdio::null;
    options.stdout_mode = Stdio::null;
    options.stderr_mode = Stdio::null;
    std::error_code ec;
    inhibitor_ = ChildProcess::spawn(options, ec);
    // Tells that the helper was started, not that logind granted the lock; a helper that ends soon
    // afterwards does not change it.
    active_ = inhibitor_.valid();
  }
  if (!active_) say_keep_awake_unavailable();
}

KeepAwake::~KeepAwake() {
  if (active_) {
    // The kill goes to the whole group, so the `sleep` started by the helper ends with it, and the
    // wait leaves no unreaped process behind.
    inhibitor_.kill();
    inhibitor_.wait();
  }
}

}  // namespace quarn::core::platform

#endif  // _WIN32
