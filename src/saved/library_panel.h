// The library side panel of a query tab: a History segment with the
// statements run before and a Saved segment with the folder tree of saved
// queries, their menus, drag and drop, bundles, and the resize handle. One
// panel per query tab, made on first use; what it does to its tab goes
// through the tab's link.
#pragma once

#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/saved.h"
#include "src/kit/ui_task.h"
#include "src/view_api/view_host.h"

class QAction;
class QLabel;
class QScrollArea;
class QStackedWidget;
class QTimer;

namespace quarn::kit {
class Element;
class TextInput;
}  // namespace quarn::kit

namespace quarn::view_api {
class TabView;
}

namespace quarn::saved {

struct SavedView;

// What the panel may do to its query tab.
struct LibraryTabLink {
  const view_api::TabView* tab_id = nullptr;
  QPointer<QWidget> tab;
  view_api::ViewHost* host = nullptr;
  std::string connection_id;
  std::string connection_name;
  std::function<std::string()> text;
  // The caret as a byte offset of the text.
  std::function<size_t()> caret;
  // Inserts at the caret as one edit, the selection kept; focuses the editor.
  std::function<void(const std::string&)> insert_at_caret;
  // Replaces the whole text; focuses the editor.
  std::function<void(const std::string&)> replace_text;
  std::function<void(const std::string&)> set_title;
  std::function<std::string()> database;
  // Moves the tab to a database (a task that ends with the tab).
  std::function<void(const std::string&)> apply_database;
  // Runs one statement through the tab's run path.
  std::function<void(const std::string&)> run;
};

class LibraryPanel : public QWidget {
  Q_OBJECT
 public:
  LibraryPanel(LibraryTabLink link, QWidget* parent = nullptr);
  ~LibraryPanel() override;

  const LibraryTabLink& link() const { return link_; }
  kit::TextInput* history_search() const { return history_search_; }

  // Brings the lists in line with the library, the history and the state.
  void render();
  // Gives the focus to the search input of the shown segment.
  void focus_search();
  // The width the tab asks for. The panel takes it when the tab has room for
  // it beside the editor, and narrows (to 240 at least) when it has not.
  void set_wanted_width(int width);

  std::set<std::string, std::less<>> collapsed_folders;
  std::optional<std::string> selected_id;
  uint64_t seen_history_count = 0;
  uint64_t seen_library_version = 0;

  // The actions of the rows and menus.
  void insert_text_into_query_editor(const std::string& text);
  void update_query_tab_entity(const std::string& text);
  void open_saved_query(const std::string& id);
  void move_saved_query_to_folder(const std::string& id, const std::string& folder);
  void export_saved_bundle(std::optional<std::vector<std::string>> ids,
                           const std::string& suggested_name);
  void import_saved_bundle(const std::string& path);
  void add_to_favourites(const std::string& sql);
  void delete_folder(const std::string& path);
  // Tells `text` in the window's notice.
  void notify(const std::string& text);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  // The editor beside the panel keeps at least this much of the tab.
  static constexpr int kEditorLeastWidth = 360;

  void build_header();
  void build_history_page();
  void build_saved_page();
  void refresh_history();
  // Asks for the Saved rows, made off the UI thread; show_saved takes them.
  void refresh_saved();
  void show_saved(std::shared_ptr<const SavedView> view);
  QWidget* make_saved_row(const std::shared_ptr<const SavedView>& view, size_t i,
                          const std::optional<std::string>& bound, QWidget* canvas);
  void folder_menu(const std::string& path, QPoint at);
  void query_menu(const core::SavedQuery& copy, const std::vector<std::string>& folders, QPoint at);
  void refresh_tick();
  void check_changes();
  // Shows the state another tab's panel changed.
  void follow_state();
  void fit_width();

  LibraryTabLink link_;
  std::shared_ptr<core::SavedStore> library_;
  kit::TextInput* history_search_ = nullptr;
  kit::TextInput* saved_search_ = nullptr;
  QWidget* header_ = nullptr;
  QStackedWidget* pages_ = nullptr;
  kit::Element* history_option_ = nullptr;
  kit::Element* saved_option_ = nullptr;
  kit::Element* scope_options_[3] = {};
  kit::Element* saved_scope_options_[2] = {};
  std::vector<QAction*> search_icons_;
  QScrollArea* history_list_ = nullptr;
  QScrollArea* saved_list_ = nullptr;
  QWidget* handle_ = nullptr;
  QTimer* refresh_ = nullptr;
  QTimer* width_write_ = nullptr;
  // The drag of the resize handle.
  std::optional<std::pair<float, double>> drag_start_;
  bool width_dirty_ = false;
  // The state the panel shows, and whether it missed a change while hidden.
  std::optional<core::LibraryState> shown_;
  bool stale_ = false;
  int wanted_width_ = 0;
  std::shared_ptr<const SavedView> saved_view_;
  kit::UiTask saved_task_;
  kit::UiTask reload_task_;
  // An import under way: how far it came, with its Stop.
  QWidget* import_strip_ = nullptr;
  QLabel* import_text_ = nullptr;
  kit::Element* import_stop_ = nullptr;
  QTimer* import_tick_ = nullptr;
  std::shared_ptr<core::SavedImportProgress> import_progress_;
  void show_import_progress();
};

// The tab's panel, made on first use; panels of tabs that are gone are
// released when another one is made.
LibraryPanel* library_panel_for_tab(const LibraryTabLink& link, QWidget* parent);
// The tab's panel when it has one.
LibraryPanel* find_library_panel(const view_api::TabView* tab);

// Opens or closes the panel in every query tab: stores the flipped "open",
// makes the tab's panel when opening and focuses its search, and tells every
// tab to show or hide its panel.
void toggle_library_panel(const LibraryTabLink& link, QWidget* parent);

// Told when the panel's open flag or width changed; each query tab follows.
class LibraryNotifier : public QObject {
  Q_OBJECT
 public:
  static LibraryNotifier* instance();
 signals:
  void changed();
};

// Whether the tab ran exactly this statement (ends trimmed, trailing ";"
// dropped), as written or with the row cap the run added.
bool tab_ran_statement(const view_api::TabView* tab, std::string_view text);

// The workspace's opener of a new query tab with a saved query's text (or a
// history entry's, with no id), run when asked. Set by the window.
using OpenInNewTab =
    std::function<void(const std::string& sql, const std::optional<std::string>& id, bool run)>;
void set_current_workspace(OpenInNewTab opener);
void update_workspace(const std::string& sql, const std::optional<std::string>& id, bool run);

// The text `insert_text_into_query_editor` puts at the caret of `text`.
std::string text_to_insert(const std::string& text, size_t caret, const std::string& sql);

// Where a save prompt starts: HOME, else USERPROFILE, else ".".
std::string save_prompt_start_folder();

}  // namespace quarn::saved
