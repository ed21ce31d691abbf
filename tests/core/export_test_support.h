// Outcomes built in memory for the export tests.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/export/sink.h"
#include "core/result.h"

namespace quarn::testing {

using Cells = std::vector<std::optional<std::string>>;

inline core::ResultColumn column(std::string name, core::ColumnKind kind = core::ColumnKind::Text) {
  core::ResultColumn c;
  c.name = std::move(name);
  c.kind = kind;
  return c;
}

// A finished outcome whose rows are given cell by cell in row-major order.
inline core::OutcomePtr outcome_of(std::vector<core::ResultColumn> columns, const Cells& cells,
                                   bool finish = true) {
  auto o = core::new_outcome_with_columns("SELECT", std::move(columns));
  core::CellBatch b(o->columns.size());
  for (const auto& c : cells) {
    if (c) {
      b.push(*c);
    } else {
      b.push_null();
    }
  }
  core::append_outcome_rows(*o, b);
  if (finish) core::outcome_end(*o, core::OutcomeState::Done);
  return o;
}

// Takes `fail_after` bytes, then fails every write, as a full disk does.
class FailingSink final : public core::export_::ByteSink {
 public:
  explicit FailingSink(size_t fail_after) : left_(fail_after) {}
  core::Status write(std::string_view bytes) override {
    if (bytes.size() > left_) {
      failed_ = true;
      return core::fail("No space left on device");
    }
    left_ -= bytes.size();
    out += bytes;
    return {};
  }
  std::string out;
  bool failed() const { return failed_; }

 private:
  size_t left_;
  bool failed_ = false;
};

}  // namespace quarn::testing
