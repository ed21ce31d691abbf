// The command palette overlay: a dimmed layer over the window with the
// search box, the virtualised list "palette-list" of matching rows, "No
// matches", and the footer with the key hints and the result count.
#pragma once

#include <QAbstractScrollArea>
#include <QPointer>
#include <QWidget>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;

namespace quarn::app {

class Workspace;
struct PaletteRow;
enum class PaletteMode : uint8_t;

inline constexpr int kPaletteRowHeight = 34;
inline constexpr size_t kPaletteVisibleRows = 12;

// "Everything", "Tables", "Databases".
const char* palette_mode_name(PaletteMode mode);
// "Everything · 14 results".
std::string palette_count_text(PaletteMode mode, size_t results);
// The list's height for n matching rows: 34 a row, at most 12, at least one.
int palette_list_height(size_t results);

// One row of the list; its click runs `on_click` with its position.
class PaletteRowView : public QWidget {
  Q_OBJECT
 public:
  PaletteRowView(const PaletteRow& row, size_t position, bool selected,
                 std::function<void(size_t)> on_click, QWidget* parent);
  bool selected() const { return selected_; }
  size_t position() const { return position_; }
  QColor current_background() const;
  QColor icon_color() const;
  bool has_key_hint() const { return has_hint_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  size_t position_;
  bool selected_;
  bool hovered_ = false;
  bool pressed_ = false;
  bool has_hint_ = false;
  std::function<void(size_t)> on_click_;
};

// The rows of the positions [first, last) of the workspace's palette, for the
// list to place; a click makes the position the selected one and confirms it.
std::vector<PaletteRowView*> palette_rows(Workspace& workspace, size_t first, size_t last,
                                          QWidget* parent);

// Builds only the rows that the scroll position shows.
class PaletteList : public QAbstractScrollArea {
  Q_OBJECT
 public:
  using Builder = std::function<std::vector<PaletteRowView*>(size_t first, size_t last, QWidget*)>;
  PaletteList(Builder builder, QWidget* parent);
  // A new count or selection; the rows are built again.
  void set_rows(size_t count, size_t selected);
  // Scrolls so that `position` shows.
  void scroll_to(size_t position);
  size_t count() const { return count_; }
  // The positions [first, last) built now.
  std::pair<size_t, size_t> built_range() const { return built_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  void rebuild();
  Builder builder_;
  size_t count_ = 0;
  std::pair<size_t, size_t> built_{0, 0};
  std::vector<QPointer<PaletteRowView>> rows_;
};

// The layer "palette-layer" with the panel "palette"; it covers its parent.
class PaletteOverlay : public QWidget {
  Q_OBJECT
 public:
  PaletteOverlay(Workspace* workspace, PaletteMode mode);
  QLineEdit* input() const { return input_; }
  PaletteList* list() const { return list_; }
  QWidget* panel() const { return panel_; }
  // Brings the list, "No matches" and the count in line with the palette.
  void show_matches();
  void show_selection();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  Workspace* workspace_;
  QWidget* panel_;
  QLineEdit* input_;
  PaletteList* list_;
  QLabel* empty_;
  QLabel* count_;
};

}  // namespace quarn::app
