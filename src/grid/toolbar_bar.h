// The pending-changes bar under a grid with staged edits: a pencil, "n
// change(s)" and the owner's buttons at its right end. The query tab's
// results and the table tab's Data view share it.
#pragma once

#include <QHBoxLayout>
#include <QLabel>
#include <QWidget>
#include <cstddef>

namespace quarn::grid {

class ToolbarBar : public QWidget {
  Q_OBJECT
 public:
  explicit ToolbarBar(QWidget* parent = nullptr);
  // "1 change", "2 changes".
  void set_count(size_t count);
  QString count_text() const { return count_->text(); }
  // Buttons go after the spacer, in the order added.
  void add_button(QWidget* button);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QHBoxLayout* row_;
  QLabel* count_;
};

ToolbarBar* toolbar_bar(size_t count, QWidget* parent = nullptr);

}  // namespace quarn::grid
