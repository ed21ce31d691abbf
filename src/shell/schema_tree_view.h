// The "tree" list of the sidebar: a uniform list of 26 px rows painted from a
// shared entry list, only the rows in view; and the spinner shown while the
// first object list loads.
#pragma once

#include <QAbstractScrollArea>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "src/shell/schema_tree.h"

namespace quarn::app {

class SchemaTreeView : public QAbstractScrollArea {
  Q_OBJECT
 public:
  static constexpr int kRowHeight = 26;

  explicit SchemaTreeView(QWidget* parent = nullptr);

  // The list to draw and the connection's selected object name.
  void set_entries(TreeEntriesPtr entries, std::optional<std::string> selected);
  const TreeEntriesPtr& entries() const { return entries_; }
  size_t row_count() const { return entries_ ? entries_->entries.size() : 0; }
  // The index of the first row in view; the list scrolls by whole rows.
  size_t first_row() const;
  // The rows the last paint drew.
  size_t painted_rows() const { return painted_rows_; }
  // The rows in view as the widget probe reads them.
  QString shown_rows_text() const;
  // What a loaded list without rows says in their place; empty otherwise.
  QString empty_text() const;

  // A header's key was clicked.
  std::function<void(const std::string& key)> on_toggle;
  // An object row was pressed; `open` for a second press of a double click.
  std::function<void(const std::string& name, core::session::ObjectKind kind, bool open)> on_press;
  // The secondary button on an object row.
  std::function<void(const std::string& name, core::session::ObjectKind kind, QPoint global)>
      on_menu;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  bool viewportEvent(QEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  std::optional<size_t> row_at(int y) const;
  void press(QMouseEvent* event, bool twice);
  void sync_scroll_range();
  void refresh_probe_text();
  void set_hovered(std::optional<size_t> row);
  void rehover();

  TreeEntriesPtr entries_;
  std::optional<std::string> selected_;
  std::optional<size_t> hovered_;
  size_t painted_rows_ = 0;
};

// A loader icon turning once per 0.8 s while shown.
class TreeSpinner : public QWidget {
  Q_OBJECT
 public:
  explicit TreeSpinner(QWidget* parent = nullptr);
  QSize sizeHint() const override { return {40, 40}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QTimer timer_;
};

}  // namespace quarn::app
