#include "core/export/sink.h"

#ifdef _WIN32
#include <io.h>
#include <process.h>
#define getpid _getpid
#define fsync _commit
#define fileno _fileno
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "core/platform/platform.h"

namespace fs = std::filesystem;

namespace quarn::core::export_ {

namespace {

constexpr size_t kBufferBytes = size_t{1} << 20;
// How much a regular file gathers before it is sent on to the disk: the
// final flush then has little left to wait for.
constexpr uint64_t kWritebackBytes = uint64_t{2} << 20;

std::string os_error(int err) { return std::generic_category().message(err); }

}  // namespace

FileSink::FileSink(fs::path target, fs::path temp, std::FILE* file)
    : target_(std::move(target)), temp_(std::move(temp)), file_(file) {
  // The buffer is ours: a write of a row is an append, without the stream's
  // lock, and the file sees whole buffers only.
  std::setvbuf(file_, nullptr, _IONBF, 0);
  buffer_.reserve(kBufferBytes);
}

Expected<std::unique_ptr<FileSink>> FileSink::open(const fs::path& target) {
  std::error_code ec;
  fs::file_status st = fs::status(target, ec);
  const bool direct = !ec && fs::exists(st) && !fs::is_regular_file(st);
  if (fs::is_directory(st)) return fail("Couldn't write " + target.string() + ": it is a folder");
  if (direct) {
    std::FILE* f = std::fopen(target.c_str(), "wb");
    if (!f) return fail("Couldn't open " + target.string() + ": " + os_error(errno));
    return std::unique_ptr<FileSink>(new FileSink(target, {}, f));
  }
  // A name of our own beside the target, made exclusively so that nothing
  // planted there is followed or overwritten.
  // The plain "<name>.partial" first, so that a half file is easy to tell;
  // numbered names when that one is taken.
  static std::atomic<uint64_t> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path temp = target;
    temp += attempt == 0 ? std::string(".partial")
                         : ".partial-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    std::FILE* f = std::fopen(temp.c_str(), "wbx");
    if (f) return std::unique_ptr<FileSink>(new FileSink(target, temp, f));
    if (errno != EEXIST) {
      return fail("Couldn't create " + target.string() + ": " + os_error(errno));
    }
  }
  return fail("Couldn't create " + target.string() + ": no free temporary name beside it");
}

FileSink::~FileSink() {
  if (file_) std::fclose(file_);
  if (!committed_ && !temp_.empty()) {
    std::error_code ignored;
    fs::remove(temp_, ignored);
  }
}

Status FileSink::failure(int err) {
  if (error_.empty()) error_ = "Couldn't write " + target_.string() + ": " + os_error(err);
  return fail(error_);
}

Status FileSink::write(std::string_view bytes) {
  if (!error_.empty()) return fail(error_);
  if (!file_) return fail("Couldn't write " + target_.string() + ": the file is closed");
  if (bytes.empty()) return {};
  if (buffer_.size() + bytes.size() > kBufferBytes) {
    if (auto st = drain(); !st) return st;
    if (bytes.size() >= kBufferBytes) return put(bytes);
  }
  buffer_.append(bytes);
  return {};
}

Status FileSink::drain() {
  if (buffer_.empty()) return {};
  auto st = put(buffer_);
  buffer_.clear();
  return st;
}

Status FileSink::put(std::string_view bytes) {
  errno = 0;
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
    return failure(errno ? errno : EIO);
  }
  handed_ += bytes.size();
  start_writeback();
  return {};
}

void FileSink::start_writeback() {
#ifdef __linux__
  // Only for the file of our own: a device or pipe has no pages to send.
  if (temp_.empty() || handed_ - written_back_ < kWritebackBytes) return;
  // Starts the write of these pages without waiting for it; a failure here
  // comes back from the flush at commit(), which waits for every page.
  (void)::sync_file_range(fileno(file_), static_cast<off_t>(written_back_),
                          static_cast<off_t>(handed_ - written_back_), SYNC_FILE_RANGE_WRITE);
  written_back_ = handed_;
#endif
}

Status FileSink::commit() {
  if (!file_) {
    if (!error_.empty()) return fail(error_);
    return fail("Couldn't write " + target_.string() + ": the file is closed");
  }
  // A failed drain keeps its sentence in error_, told below.
  const bool drained = drain().ok();
  errno = 0;
  bool flushed = drained && std::fflush(file_) == 0;
  int err = errno;
  if (flushed && !temp_.empty() && fsync(fileno(file_)) != 0) {
    flushed = false;
    err = errno;
  }
  bool closed = std::fclose(file_) == 0;
  if (!closed && flushed) err = errno;
  file_ = nullptr;
  if (!error_.empty()) return fail(error_);
  if (!flushed || !closed) return failure(err ? err : EIO);
  if (temp_.empty()) {
    committed_ = true;
    return {};
  }
  if (auto ec = platform::rename_replace(temp_, target_)) {
    return fail("Couldn't put " + target_.string() + " in place: " + ec.message());
  }
  committed_ = true;
  return {};
}

}  // namespace quarn::core::export_
