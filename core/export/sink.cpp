#include "core/export/sink.h"

#ifdef _WIN32
#include <io.h>
#include <process.h>
#define getpid _getpid
#define fsync _commit
#define fileno _fileno
#else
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

std::string os_error(int err) { return std::generic_category().message(err); }

}  // namespace

FileSink::FileSink(fs::path target, fs::path temp, std::FILE* file)
    : target_(std::move(target)), temp_(std::move(temp)), file_(file) {
  std::setvbuf(file_, nullptr, _IOFBF, kBufferBytes);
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
                         : ".partial-" + std::to_string(getpid()) + "-" +
                               std::to_string(counter++);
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
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
    return failure(errno ? errno : EIO);
  }
  return {};
}

Status FileSink::commit() {
  if (!file_) {
    if (!error_.empty()) return fail(error_);
    return fail("Couldn't write " + target_.string() + ": the file is closed");
  }
  errno = 0;
  bool flushed = std::fflush(file_) == 0;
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
