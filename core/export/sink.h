// Where the export writers put their bytes, and how they report a failure.
#pragma once

#include <cstdint>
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
