// The faint box behind the statement under the caret of a query editor: an
// overlay on the editor's text area that finds the statement only when the
// text or the caret moved, and not at all in texts over 2,000,000 bytes.
#pragma once

#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <optional>

#include "core/records/connection.h"

namespace quarn::kit {
class CodeEditor;
}

namespace quarn::query {

inline constexpr size_t kHighlightMaxBytes = 2'000'000;

class StatementHighlight : public QWidget {
  Q_OBJECT
 public:
  StatementHighlight(kit::CodeEditor* editor, core::Driver dialect);
  // The statement's first and last line as last computed; none when nothing
  // is marked.
  std::optional<std::pair<int, int>> marked_lines();
  // The box painted now, in the overlay's coordinates; empty when none.
  QRect box();
  uint64_t searches() const { return searches_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void compute();
  // Repaints the old and the new box when the box moved, from the event
  // loop.
  void refresh();
  void refresh_now();
  bool refresh_pending_ = false;

  kit::CodeEditor* editor_;
  QWidget* viewport_ = nullptr;  // the parent
  core::Driver dialect_;
  uint64_t revision_ = 1;
  uint64_t key_revision_ = 0;
  int64_t key_caret_ = -1;
  std::optional<std::pair<int, int>> lines_;
  uint64_t searches_ = 0;
  // Texts over this are searched at most once per kSearchGap.
  static constexpr size_t kSearchAnyTimeBytes = 256 * 1024;
  static constexpr std::chrono::milliseconds kSearchGap{150};
  std::chrono::steady_clock::time_point searched_;
  QTimer again_;
  QRect shown_;  // the box as last painted
};

}  // namespace quarn::query
