// The buffer behind a child process's output stream: bytes come in from the
// platform's fill, lines and the rest go out to the caller. Shared by the
// Linux and Windows forms, which differ only in how bytes are read.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quarn::core::platform::detail {

class ChildLines {
 public:
  // Adds bytes read from the stream.
  void append(std::string_view bytes);
  // The stream has ended: the last unterminated text becomes a line.
  void set_end() { end_ = true; }
  bool at_end() const { return end_; }

  // A complete line without its line feed (and a carriage return before it);
  // at the end the last unterminated text. None when no line is complete.
  std::optional<std::string> take_line();
  // Everything buffered and not yet taken, as it came.
  std::string take_all();

 private:
  std::string data_;
  std::size_t start_ = 0;  // taken prefix of data_
  bool end_ = false;
};

}  // namespace quarn::core::platform::detail
