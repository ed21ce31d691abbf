// The manager's left column: the saved connections in their groups, the
// search and sort above them, and the bar of bulk edits shown while two or
// more are selected. Clicks, drags onto groups and the list's keys end here.
#pragma once

#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <string>
#include <vector>

#include "src/welcome/model.h"

class QKeyEvent;
class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace quarn::kit {
class TextInput;
}

namespace quarn::welcome {

class Welcome;

// What a dragged connection row shows under the pointer: its label ("3
// connections", or the connection's name).
class DragPreview {
 public:
  explicit DragPreview(QString label);
  QPixmap pixmap() const;
  const QString label;
};
// The card that follows the pointer: the plug icon and the whole label.
QPixmap drag_preview_render(const DragPreview& preview);

class ListPanel : public QWidget {
 public:
  ListPanel(Welcome& owner, QWidget* parent);

  const Selection& selection() const { return selection_; }
  void clear_selection() { selection_.clear(); }
  // Selects only `id` and puts the keyboard there; an empty id selects none.
  void select_only(const std::string& id);
  const ListQuery& query() const { return query_; }
  // The rows, then the bulk bar, from the manager's connections and groups.
  void render();
  // The arrows, Enter and Delete while the manager or the search field has
  // the focus; false for any other key, which the manager passes on.
  bool key_pressed(QKeyEvent* e);

 private:
  friend class ConnectionRow;
  friend class GroupRow;

  void build_header(QVBoxLayout* into);
  void build_search(QVBoxLayout* into);
  // Made when a selection of two or more first needs it, above the list.
  void build_bulk_bar();
  void build_list(QVBoxLayout* into);
  void render_rows();
  // One row's widget, added to the list at `at` (-1: at the end).
  void add_row(const ListRow& row, int at);
  // The rows left for after the list's first paint (see render_rows).
  void add_later_rows();
  void render_bulk();
  bool eventFilter(QObject* watched, QEvent* event) override;
  // `at`: the event's time in milliseconds (a second plain click on the same
  // row soon after the first opens it).
  void row_clicked(const std::string& id, Qt::KeyboardModifiers mods, quint64 at);
  void move_to_group(const std::vector<std::string>& ids, const std::string& group);
  void set_collapsed(const std::string& group, bool collapsed);
  void show_row_menu(const std::string& id, const QPoint& at);
  // What a drag that starts on the row of `c` carries.
  DragPayload drag_payload_for(const ConnectionConfig& c) const;

  Welcome& owner_;
  std::vector<std::string> order_;  // ids in the order shown
  // The rows as built: their keys and widgets, reused while they stay.
  std::vector<std::string> row_keys_;
  std::vector<QPointer<QWidget>> row_widgets_;
  ListQuery query_;
  Selection selection_;
  std::string current_;  // keyboard cursor
  std::string last_click_id_;
  std::string pressed_id_;  // the connection whose row took the last press
  quint64 last_click_at_ = 0;

  // Until the list first paints only the rows that can be in view are made;
  // the others wait here, a spacer of their height holding their place.
  std::vector<ListRow> later_rows_;
  int later_at_ = -1;       // the spacer's index in the list's layout
  size_t group_index_ = 0;  // the next group row's number
  bool list_painted_ = false;
  unsigned rows_built_ = 0;  // counts builds, so that a stale completion does nothing

  kit::TextInput* search_ = nullptr;
  QWidget* bulk_bar_ = nullptr;
  QLabel* bulk_label_ = nullptr;
  kit::TextInput* bulk_group_ = nullptr;
  QWidget* list_box_ = nullptr;
  QScrollArea* list_scroll_ = nullptr;
};

}  // namespace quarn::welcome
