// Where the export writers put their bytes, and how they report a failure.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/expected.h"

namespace quarn::core::export_ {

// Takes a whole byte string or fails with a sentence. Writers never flush
// or close a sink; the caller does.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual Status write(std::string_view bytes) = 0;
};

// A growable memory buffer; it never fails.
class StringSink final : public ByteSink {
 public:
  explicit StringSink(size_t reserve = 0) { out_.reserve(reserve); }
  Status write(std::string_view bytes) override {
    out_.append(bytes);
    return {};
  }
  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

// An export file. A regular file is written under a temporary name beside
// the target and takes the target's name only at commit(), so that a failed
// or abandoned export leaves no half file and keeps what was there; a
// device or pipe (/dev/null, a FIFO) is written directly. Writes go through a
// buffer of 1 MiB; a regular file's bytes start for the disk while it is
// written, so that commit() waits for the last few megabytes only.
class FileSink final : public ByteSink {
 public:
  // Opens the file; fails with a sentence naming it.
  static Expected<std::unique_ptr<FileSink>> open(const std::filesystem::path& target);
  ~FileSink() override;  // without commit(): the temporary file is removed
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;

  Status write(std::string_view bytes) override;
  // Flushes, closes and puts the file in place; the first error of any
  // write is returned here too.
  Status commit();

 private:
  FileSink(std::filesystem::path target, std::filesystem::path temp, std::FILE* file);
  Status failure(int err);
  // Hands the buffer to the file.
  Status drain();
  Status put(std::string_view bytes);
  void start_writeback();

  std::filesystem::path target_;
  std::filesystem::path temp_;  // empty when written directly
  std::FILE* file_;
  std::string buffer_;
  uint64_t handed_ = 0;        // bytes given to the file
  uint64_t written_back_ = 0;  // of those, the bytes already sent on to the disk
  std::string error_;          // the first failure; later writes repeat it
  bool committed_ = false;
};

// A writer that failed part way: the rows it had written before the failure
// and why it stopped, so that no caller mistakes it for a success.
struct ExportError {
  uint64_t rows = 0;
  std::string message;
};

// The rows processed, or the failure.
using ExportResult = Expected<uint64_t, ExportError>;

inline Failure<ExportError> export_failure(uint64_t rows, std::string message) {
  return {ExportError{rows, std::move(message)}};
}

}  // namespace quarn::core::export_
