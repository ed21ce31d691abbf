// The manager's left column: the saved connections in their groups, the
// search and sort above them, and the bar of bulk edits shown while two or
// more are selected. Clicks, drags onto groups and the list's keys end here.
#pragma once

#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "src/kit/self_drawn.h"
#include "src/welcome/model.h"

class QKeyEvent;
class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace quarn::kit {
class TextInput;
}

namespace quarn::welcome {

struct RowRaster;

// What the list asks of the manager that holds it: the lists it shows, the
// state of the connections, and the pages and edits its clicks lead to.
class ListHost {
 public:
  virtual ConnectionStore& store() const = 0;
  // The lists as the manager's last render read them.
  virtual const ConnectionStore::Connections& connection_list() const = 0;
  virtual const ConnectionStore::Groups& group_list() const = 0;
  // The store is still reading its document.
  virtual bool loading() const = 0;
  virtual bool connected(const std::string& id) const = 0;
  virtual bool connecting(const std::string& id) const = 0;
  virtual bool form_shown() const = 0;
  // The widget that takes the list's keys.
  virtual QWidget* key_widget() = 0;
  virtual void render() = 0;
  virtual void set_notice(std::string text, bool error) = 0;
  virtual void reload_form_if_shown(const std::vector<std::string>& ids) = 0;
  virtual void open_connection_form(const std::optional<ConnectionConfig>& saved) = 0;
  virtual void open_overview() = 0;
  virtual void open_import(const QString& path) = 0;
  virtual void choose_import_file() = 0;
  virtual void open_export() = 0;
  virtual void open_group_editor(const std::string& name) = 0;
  virtual void connect_or_ask_password(const ConnectionConfig& c) = 0;
  virtual void ask_delete(std::vector<std::string> ids) = 0;
  virtual void show_row_menu(const std::string& id, const QPoint& at) = 0;

 protected:
  ~ListHost() = default;
};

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

class ListPanel : public kit::SelfDrawn<QWidget> {
 public:
  ListPanel(ListHost& owner, QWidget* parent);

  const Selection& selection() const { return selection_; }
  void clear_selection() {
    selection_.clear();
    selected_stale_ = true;
  }
  // Selects only `id` and puts the keyboard there; an empty id selects none.
  void select_only(const std::string& id);
  const ListQuery& query() const { return query_; }
  // The rows, then the bulk bar, from the manager's connections and groups.
  void render();
  // Rows made off the UI thread for lists about to be shown: the render that
  // shows those lists under the same query takes them instead of building.
  void give_rows(RowIndex rows) { prebuilt_ = std::move(rows); }
  // The arrows, Enter and Delete while the manager or the search field has
  // the focus; false for any other key, which the manager passes on.
  bool key_pressed(QKeyEvent* e);
  // How many connection rows have copied the pixels drawn ahead for them.
  static int rows_copied_ahead() { return rows_copied_; }

 private:
  friend class ConnectionRow;
  friend class GroupRow;

  void build_header(QVBoxLayout* into);
  void build_search(QVBoxLayout* into);
  // Made when a selection of two or more first needs it, above the list.
  void build_bulk_bar();
  void build_list(QVBoxLayout* into);
  void render_rows();
  // The row widgets brought up to the selection and the connections' state.
  void update_rows();
  // One row's widget, placed at its height in the list.
  QWidget* make_row(size_t at);
  // Makes the rows in and near the view and drops those far from it.
  void sync_rows();
  // The width the rows will have once the window is laid out, read before,
  // with `span` the most the view can be high.
  int settled_row_width(int span) const;
  // The opaque colour the panel fills under the rows; invalid when it fills
  // none.
  QColor panel_colour() const;
  // Drops every row widget (the rows themselves changed).
  void drop_rows();
  // Whether `id` is selected: a large selection is looked up in a set made
  // once after each change of it, not walked for every row shown.
  bool is_selected(std::string_view id);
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

  ListHost& owner_;
  // The rows as last built, with the ids in the order shown, their tops (one
  // more: the list's height) and each named group's number; only the rows in
  // and near the view have a widget, reused while the rows stay the same.
  RowIndex index_;
  // Made elsewhere for the lists the next render will show.
  std::optional<RowIndex> prebuilt_;
  std::vector<int> row_tops_;
  std::vector<int> group_numbers_;
  std::map<size_t, QPointer<QWidget>> row_widgets_;
  // While rows of a hidden list are made: those of its first view are drawn
  // ahead on the pool's thread, at this width.
  std::vector<std::shared_ptr<RowRaster>>* drawn_ahead_ = nullptr;
  int ahead_width_ = 0;
  int ahead_span_ = 0;
  static inline int rows_copied_ = 0;
  // Whether the list has been painted once: until then a shown list makes
  // only the rows in view, and a hidden one draws its first view ahead.
  bool list_painted_ = false;
  QPointer<QWidget> empty_label_;
  ListQuery query_;
  Selection selection_;
  // The selected ids as a set, made again after selected_stale_ is set
  // (wherever selection_ changes).
  std::unordered_set<std::string_view> selected_;
  bool selected_stale_ = true;
  // The connections the selection was last checked against.
  std::weak_ptr<const std::vector<ConnectionConfig>> pruned_for_;
  std::string current_;  // keyboard cursor
  std::string last_click_id_;
  std::string pressed_id_;  // the connection whose row took the last press
  quint64 last_click_at_ = 0;

  kit::TextInput* search_ = nullptr;
  QWidget* bulk_bar_ = nullptr;
  QLabel* bulk_label_ = nullptr;
  kit::TextInput* bulk_group_ = nullptr;
  QWidget* list_box_ = nullptr;
  QScrollArea* list_scroll_ = nullptr;
};

}  // namespace quarn::welcome
