// The parts of FileLock that are the same on every system; acquiring, asking
// and unlocking live in each system's platform file.
#include <utility>

#include "core/platform/platform.h"

namespace quarn::core::platform {

FileLock FileLock::try_lock_exclusive(const std::filesystem::path& path, std::error_code& ec,
                                      std::uint64_t offset, std::uint64_t length) {
  return acquire(path, ec, offset, length, false);
}

FileLock FileLock::lock_exclusive(const std::filesystem::path& path, std::error_code& ec,
                                  std::uint64_t offset, std::uint64_t length) {
  return acquire(path, ec, offset, length, true);
}

// The comparison is with a portable condition, not an exact code, so it matches both the generic
// code acquire() sets and a system EAGAIN.
bool FileLock::is_busy(const std::error_code& ec) {
  return ec == std::errc::resource_unavailable_try_again;
}

FileLock::~FileLock() { unlock(); }

// The source is left with kNoHandle, so its destructor's unlock() does nothing and the lock has
// one owner.
FileLock::FileLock(FileLock&& other) noexcept
    : handle_(std::exchange(other.handle_, kNoHandle)),
      offset_(other.offset_),
      length_(other.length_),
      path_(std::move(other.path_)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  // Without this check a self-move would release the lock it is meant to keep.
  if (this != &other) {
    // The lock held so far goes first; overwriting handle_ would leave it open with no owner.
    unlock();
    handle_ = std::exchange(other.handle_, kNoHandle);
    offset_ = other.offset_;
    length_ = other.length_;
    path_ = std::move(other.path_);
  }
  return *this;
}

}  // namespace quarn::core::platform
