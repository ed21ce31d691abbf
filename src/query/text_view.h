// The text result view: the shown result as a monospace text table (rules,
// header, one line per row, the count line), painted line by line so that a
// result of any size costs only the lines on screen. Mouse selection, select
// all and copy of exactly the selection.
#pragma once

#include <QAbstractScrollArea>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/export/text_table.h"
#include "core/result.h"
#include "src/kit/ui_task.h"

namespace quarn::query {

// A point of the table: line (0 is the top rule) and character column.
struct TextPoint {
  uint64_t line = 0;
  uint64_t column = 0;
  auto operator<=>(const TextPoint&) const = default;
};
struct TextSelection {
  TextPoint anchor;
  TextPoint head;
  // Start and end in reading order.
  std::pair<TextPoint, TextPoint> normalised() const;
};

// The rows of the table in the order shown: a grid's order, or the outcome's.
using RowOrder = std::shared_ptr<const std::vector<uint32_t>>;

// Line `i` of the table over `shown` rows (`text_result_line`).
std::string text_result_line(const core::export_::TextTableLayout& layout,
                             const core::Outcome& outcome, const RowOrder& order, uint64_t shown,
                             uint64_t i);
// The selected text: each line of the range, the first cut from the start
// column, the last to the end column, joined with line feeds.
std::string selection_text(const core::export_::TextTableLayout& layout,
                           const core::Outcome& outcome, const RowOrder& order, uint64_t shown,
                           const TextSelection& selection);

// Selections over more rows than this are copied off the UI thread.
inline constexpr uint64_t kCopyOnUiThreadRows = 20'000;

// The monospace font of the interface at text size 12, zoomed.
QFont result_mono_font();

class TextResultView : public QAbstractScrollArea {
  Q_OBJECT
 public:
  explicit TextResultView(QWidget* parent = nullptr);
  // Shows `outcome`; the same outcome again keeps the selection and scroll.
  void set_result(core::OutcomePtr outcome, RowOrder order);
  // Re-reads the row count (rows still arriving).
  void refresh();
  uint64_t line_count() const { return lines_; }
  std::string line(uint64_t i) const;
  const std::optional<TextSelection>& selection() const { return selection_; }
  void set_selection(std::optional<TextSelection> s);
  void select_all();
  // Copies the selection to the clipboard; `done` is told the copied text
  // (after the background work for a large one).
  void copy_selection();

 signals:
  void copied(const QString& text);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  TextPoint point_at(const QPoint& pos) const;
  void update_scroll_range();
  QFont font() const;

  core::OutcomePtr outcome_;
  RowOrder order_;
  std::optional<core::export_::TextTableLayout> layout_;
  uint64_t layout_rows_ = 0;
  uint64_t shown_ = 0;
  uint64_t lines_ = 0;
  std::optional<TextSelection> selection_;
  bool dragging_ = false;
  double cw_ = 7.2;
  int lh_ = 18;
  kit::UiTask copy_task_;
};

}  // namespace quarn::query
