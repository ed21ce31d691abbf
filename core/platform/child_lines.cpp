// Line reading of child processes, the same on every platform: only spawn,
// fill and wait are written per platform.

#include "core/platform/child_lines.h"

#include "core/platform/platform.h"

namespace quarn::core::platform {

namespace detail {

void ChildLines::append(std::string_view bytes) {
  // Drop the taken prefix once it is at least half the buffer, so a long
  // stream read line by line neither grows nor copies on every line.
  if (start_ > 0 && start_ * 2 >= data_.size()) {
    data_.erase(0, start_);
    start_ = 0;
  }
  data_.append(bytes);
}

std::optional<std::string> ChildLines::take_line() {
  std::size_t nl = data_.find('\n', start_);
  std::size_t end;
  if (nl != std::string::npos) {
    end = nl;
  } else if (end_ && start_ < data_.size()) {
    end = data_.size();
  } else {
    return std::nullopt;
  }
  std::size_t stop = end;
  if (stop > start_ && data_[stop - 1] == '\r') --stop;
  std::string line = data_.substr(start_, stop - start_);
  start_ = nl != std::string::npos ? nl + 1 : end;
  if (start_ == data_.size()) {
    data_.clear();
    start_ = 0;
  }
  return line;
}

std::string ChildLines::take_all() {
  std::string all = data_.substr(start_);
  data_.clear();
  start_ = 0;
  return all;
}

}  // namespace detail

std::optional<std::string> ChildProcess::take_line(ChildStream stream) {
  detail::ChildLines* lines = buffer(stream);
  if (lines == nullptr) return std::nullopt;
  return lines->take_line();
}

std::optional<std::string> ChildProcess::read_line(ChildStream stream) {
  for (;;) {
    if (auto line = take_line(stream)) return line;
    if (!fill(stream)) return take_line(stream);
  }
}

std::string ChildProcess::read_all(ChildStream stream) {
  detail::ChildLines* lines = buffer(stream);
  if (lines == nullptr) return {};
  while (fill(stream)) {
  }
  return lines->take_all();
}

}  // namespace quarn::core::platform
