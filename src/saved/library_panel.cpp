/*
 * Shows a query tab's side panel with the statements run and the library of saved queries, and
 * carries out what is chosen there. The open flag, segment, scopes and width are one state shared
 * by the panels: a control stores it, and LibraryNotifier has the other panels follow. The history
 * list is filled directly, while the saved list is built by a worker as a SavedView and then
 * handed to show_saved. Edits go through save_change or change_library to the store, and a timer
 * compares change counters to redraw what moved. Menus, prompts and tasks hold the panel through a
 * QPointer, since it may be deleted before they finish.
 */
#include "src/saved/library_panel.h"

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>

#include "core/history.h"
#include "core/json.h"
#include "core/platform/platform.h"
#include "core/runtime.h"
#include "core/text.h"
#include "core/tracked_file.h"
#include "src/kit/controls.h"
#include "src/kit/icons.h"
#include "src/kit/menu.h"
#include "src/kit/overlay.h"
#include "src/kit/save_prompt.h"
#include "src/kit/theme.h"
#include "src/kit/ui_task.h"
#include "src/saved/library_change.h"
#include "src/saved/library_parts.h"
#include "src/saved/library_state.h"
#include "src/saved/library_tabs.h"
#include "src/saved/save_dialog.h"
#include "src/theme/tokens.h"
#include "src/theme/ui.h"
#include "src/view_api/keys.h"
#include "src/view_api/open_tabs.h"
#include "src/view_api/text_prompt.h"
#include "src/view_api/widgets.h"

namespace quarn::saved {

using theme::PaletteToken;
using namespace parts;

namespace {

// The panel of each tab, keyed by the tab's address. The QPointer turns null when Qt deletes the
// panel, so an entry can outlast its widget: find_library_panel treats a null one as absent, and
// library_panel_for_tab sweeps them out.
std::map<const view_api::TabView*, QPointer<LibraryPanel>>& library_panels() {
  static std::map<const view_api::TabView*, QPointer<LibraryPanel>> panels;
  return panels;
}

// The one opener for new tabs, shared by all panels. It is empty until set_current_workspace fills
// it, which is why update_workspace tests it before the call.
OpenInNewTab& workspace_slot() {
  static OpenInNewTab opener;
  return opener;
}

// The message under the "Delete Folder…" choice and its three buttons.
class DeleteFolder : public QWidget {
 public:
  DeleteFolder(std::string path, size_t count, QPointer<LibraryPanel> panel)
      : path_(std::move(path)), panel_(std::move(panel)) {
    setObjectName("delete-folder");
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(17, 15, 17, 14);
    v->setSpacing(14);
    auto* title = text_label("Delete folder", 14, PaletteToken::Text, this);
    title->setFont(kit::ui_font(14, 600));
    title->setObjectName("df-title");
    v->addWidget(title);
    auto* message =
        text_label(q("\u201c" + path_ + "\u201d holds " + std::to_string(count) + " saved quer" +
                     (count == 1 ? "y" : "ies") + ". What should happen to them?"),
                   13, PaletteToken::Text, this);
    message->setObjectName("df-message");
    message->setWordWrap(true);
    message->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    v->addWidget(message);
    auto* row = new QWidget(this);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(8);
    h->addStretch(1);
    // The button names the folder one level up: for "Reports/Monthly" it reads "Move to Reports".
    // A path without a slash has no parent and reads "Move to the top level".
    const size_t slash = path_.rfind('/');
    const std::string parent =
        slash == std::string::npos || slash == 0 ? "the top level" : path_.substr(0, slash);
    auto* cancel = widgets::text_button("df-cancel", "Cancel", row);
    auto* keep = widgets::primary_button("df-keep", q("Move to " + parent), PaletteToken::Accent,
                                         theme::Hsla{0, 0, 1, 1}, row);
    auto* all = widgets::primary_button("df-all", "Delete All", PaletteToken::Danger,
                                        theme::Hsla{0, 0, 1, 1}, row);
    for (auto* b : {cancel, keep, all}) {
      b->style().height = 36;
      b->updateGeometry();
      h->addWidget(b);
    }
    v->addWidget(row);
    connect(cancel, &QAbstractButton::clicked, this, [this] { close_dialog(); });
    connect(keep, &QAbstractButton::clicked, this, [this] { act(false); });
    connect(all, &QAbstractButton::clicked, this, [this] { act(true); });
  }

 private:
  // Asks for the change and closes without waiting for its outcome. The flag decides what becomes
  // of the queries inside: false is the "Move to" button, true is "Delete All".
  void act(bool with_queries) {
    save_change(panel_, [path = path_, with_queries](core::SavedStore& s) {
      return core::saved_delete_folder(s, path, with_queries);
    });
    close_dialog();
  }
  // Runs inside the click of one of the dialog's own buttons, so the dialog is hidden now and
  // deleted from the event loop; deleting it here would destroy the button while it is still
  // emitting.
  void close_dialog() {
    hide();
    deleteLater();
  }
  std::string path_;
  QPointer<LibraryPanel> panel_;
};

}  // namespace

// ---------------------------------------------------------------------------

LibraryNotifier* LibraryNotifier::instance() {
  // Made on first use and not deleted, so panels can connect to it and emit through it at any time
  // in the life of the program.
  static auto* n = new LibraryNotifier;
  return n;
}

// Tells whether a statement of the history belongs to a tab, for the "This tab" scope. Only `text`
// is normalised here; the registry's statements and run texts are compared as they stand, so they
// have to be stored in the normalised form to match. A tab that is not in the registry has run
// nothing.
bool tab_ran_statement(const view_api::TabView* tab, std::string_view text) {
  const std::string t = normalise_statement(text);
  for (const auto& e : open_tabs_registry()) {
    if (e.tab_id != tab) continue;
    for (const auto& s : e.statements) {
      if (s == t) return true;
    }
    for (const auto& s : e.run_texts) {
      if (s == t) return true;
    }
    return false;
  }
  return false;
}

void set_current_workspace(OpenInNewTab opener) { workspace_slot() = std::move(opener); }

void update_workspace(const std::string& sql, const std::optional<std::string>& id, bool run) {
  if (workspace_slot()) workspace_slot()(sql, id, run);
}

// Gives the statement lines of its own at the caret: after "SELECT 1" with the caret at 8, "SELECT
// 2" becomes a line feed, "SELECT 2;" and a line feed. At the start of the text or of a line no
// leading line feed is added. A caret past the end counts as the end.
std::string text_to_insert(const std::string& text, size_t caret, const std::string& sql) {
  const size_t c = std::min(caret, text.size());
  std::string out;
  if (c > 0 && text[c - 1] != '\n') out.push_back('\n');
  out += sql;
  if (sql.empty() || sql.back() != ';') out.push_back(';');
  out.push_back('\n');
  return out;
}

// The first of the two variables that is set, not empty and valid UTF-8 wins; the current
// directory is the last resort.
std::string save_prompt_start_folder() {
  for (const char* var : {"HOME", "USERPROFILE"}) {
    const char* v = std::getenv(var);
    if (v != nullptr && *v != '\0' && core::json::valid_utf8(v)) return v;
  }
  return ".";
}

LibraryPanel* find_library_panel(const view_api::TabView* tab) {
  auto it = library_panels().find(tab);
  if (it == library_panels().end() || it->second.isNull()) return nullptr;
  return it->second.data();
}

// A panel that already exists is returned as it is: `link` and `parent` matter only when one is
// made.
LibraryPanel* library_panel_for_tab(const LibraryTabLink& link, QWidget* parent) {
  if (auto* p = find_library_panel(link.tab_id)) return p;
  auto* panel = new LibraryPanel(link, parent);
  std::erase_if(library_panels(), [](const auto& e) { return e.second.isNull(); });
  library_panels()[link.tab_id] = panel;
  return panel;
}

// Flips the shared open flag and stores it first, because whatever reacts to the change reads the
// stored state. Opening then makes or finds this tab's panel, renders it, announces the change and
// puts the caret in the search field last. Closing only stores and announces; nothing is hidden
// here.
void toggle_library_panel(const LibraryTabLink& link, QWidget* parent) {
  LibraryState state = load_library_panel_state();
  const bool was_open = state.open;
  state.open = !was_open;
  if (auto told = store_library_panel_state(state); told && link.host) link.host->notify(*told);
  // Told once, when the panel first opens on a damaged state file.
  static bool trouble_told = false;
  if (!was_open && !trouble_told && link.host) {
    if (auto trouble = library_panel_state_trouble()) {
      trouble_told = true;
      // A zero-width space after each slash gives the message places to wrap inside a long path.
      link.host->notify(
          QString::fromStdString(*trouble).replace('/', QStringLiteral("/\u200b")).toStdString());
    }
  }
  if (!was_open) {
    LibraryPanel* panel = library_panel_for_tab(link, parent);
    panel->render();
    emit LibraryNotifier::instance()->changed();
    panel->focus_search();
    return;
  }
  emit LibraryNotifier::instance()->changed();
}

// ---------------------------------------------------------------------------

// A library of this many queries gives back the memory of the copy of it
// that a view let go of.
constexpr size_t kGiveBackQueries = 20000;

// What the Saved list shows, made off the UI thread: the rows point into the
// index's copy of the library, which the view holds.
struct SavedView {
  std::shared_ptr<const core::SavedIndex> index;
  std::vector<core::SavedTreeRow> rows;
  std::vector<std::string> folders;
  // The search this view was made for. The field may hold newer text by the time the view is
  // shown, and the message for an empty list has to name the one that found nothing.
  std::string search;
  // True only when there is neither a query nor a folder. It separates an empty library from one
  // that merely has nothing for this connection.
  bool library_empty = false;
};

namespace {

// Runs on a worker, so it takes the store and copies of the panel's choices and touches no widget.
// The index is put into the view before the rows are made, because the rows point into it.
std::shared_ptr<const SavedView> make_saved_view(
    core::SavedStore& store, const std::optional<std::string>& connection,
    const std::string& search, const std::set<std::string, std::less<>>& collapsed) {
  auto view = std::make_shared<SavedView>();
  view->index = core::saved_index(store);
  view->search = search;
  const core::SavedIndex& index = *view->index;
  std::optional<std::string_view> filter;
  if (connection) filter = *connection;
  const std::vector<const core::SavedQuery*> visible =
      core::saved_index_search(index, filter, search);
  // A search gives a flat list of the matches, with no folder rows and without regard to collapsed
  // folders, so a match cannot hide in a closed one. Without a search the rows form the tree.
  if (!search.empty()) {
    view->rows.reserve(visible.size());
    for (const core::SavedQuery* q : visible) {
      core::SavedTreeRow& r = view->rows.emplace_back();
      r.query = q;
      r.flat = true;
    }
  } else {
    core::saved_index_tree_rows(index, filter, collapsed, visible, view->rows);
  }
  view->folders = core::saved_index_folders(index);
  view->library_empty = index.file.queries.empty() && view->folders.empty();
  return view;
}

}  // namespace

// The order matters: the search fields are made before the pages, which take them into their
// layouts, and render comes last because it sets the segment buttons, the pages and both sets of
// scope buttons, which all have to exist by then.
LibraryPanel::LibraryPanel(LibraryTabLink link, QWidget* parent)
    : QWidget(parent), link_(std::move(link)), library_(core::saved_queries_path()) {
  setObjectName("library-panel");
  setAutoFillBackground(false);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  auto* root = new QHBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);
  handle_ = new QWidget(this);
  handle_->setObjectName("lib-resize");
  handle_->setFixedWidth(5);
  handle_->setCursor(Qt::SizeHorCursor);
  handle_->installEventFilter(this);
  root->addWidget(handle_);
  auto* column = new QWidget(this);
  column->setObjectName("lib-column");
  auto* v = new QVBoxLayout(column);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  root->addWidget(column, 1);

  history_search_ = new kit::TextInput("history-search", "Search history", this);
  saved_search_ = new kit::TextInput("saved-search", "Search name, SQL, folder, tags", this);
  for (auto* in : {history_search_, saved_search_}) {
    in->setFixedHeight(30);
    in->setFont(kit::ui_font(12.5));
    search_icons_.push_back(in->addAction(
        QIcon(kit::icon_pixmap("icons/search.svg", colour(PaletteToken::TextDim), 13)),
        QLineEdit::LeadingPosition));
  }
  // Typing filters the list it belongs to; the inputs themselves stay where
  // they are, with their focus and caret.
  connect(history_search_, &QLineEdit::textChanged, this, [this] { refresh_history(); });
  connect(saved_search_, &QLineEdit::textChanged, this, [this] { refresh_saved(); });
  header_ = new QWidget(column);
  v->addWidget(header_);
  build_header();
  pages_ = new QStackedWidget(column);
  pages_->setObjectName("lib-body");
  v->addWidget(pages_, 1);
  build_history_page();
  build_saved_page();

  width_write_ = new QTimer(this);
  width_write_->setSingleShot(true);
  width_write_->setInterval(100);
  connect(width_write_, &QTimer::timeout, this, [this] {
    // A release of the handle writes the width itself and clears the flag, so nothing is written
    // twice. What is written is the state in memory at this moment, not the one from when the
    // timer was started.
    if (!width_dirty_) return;
    width_dirty_ = false;
    (void)store_library_panel_state(load_library_panel_state());
  });

  refresh_ = new QTimer(this);
  refresh_->setInterval(400);
  connect(refresh_, &QTimer::timeout, this, [this] { refresh_tick(); });
  refresh_->start();
  connect(kit::ThemeNotifier::instance(), &kit::ThemeNotifier::changed, this, [this] {
    // What was made once takes the new colours; the rows are made anew.
    for (QAction* icon : search_icons_) {
      icon->setIcon(QIcon(kit::icon_pixmap("icons/search.svg", colour(PaletteToken::TextDim), 13)));
    }
    for (QScrollArea* list : {history_list_, saved_list_}) paint_list(list);
    for (QWidget* hint : findChildren<QWidget*>("lib-hint")) paint_hint(hint);
    render();
  });
  // One state for every tab: a choice made in another tab's panel shows here.
  connect(LibraryNotifier::instance(), &LibraryNotifier::changed, this, [this] { follow_state(); });
  // The tab's resize events arrive through eventFilter, which fits the panel's width to the room
  // left.
  if (parent) parent->installEventFilter(this);
  render();
}

LibraryPanel::~LibraryPanel() = default;

void LibraryPanel::notify(const std::string& text) {
  if (link_.host) link_.host->notify(text);
}

// Looks for changes twice. check_changes runs at once for what this process changed, and again
// when the worker has looked at the file, for what another process changed. A reload still under
// way is not joined by a second one, so a slow disk does not pile up tasks.
void LibraryPanel::refresh_tick() {
  if (!load_library_panel_state().open) return;
  // The file is looked at, and read again when another process changed it,
  // off the UI thread: a large library takes a while to read.
  if (!reload_task_.pending()) {
    // The worker holds the store itself, so the store stays alive even if the panel is deleted
    // during the reload.
    std::shared_ptr<core::SavedStore> store = library_;
    reload_task_ = kit::deliver_to(
        this, core::db_runtime().spawn_blocking([store] { core::saved_reload_if_changed(*store); }),
        [this](core::Task<void>&) { check_changes(); });
  }
  check_changes();
}

// Compares the history counter and the library revision with those last seen, so a tick with
// nothing new costs two reads and no rows.
void LibraryPanel::check_changes() {
  if (!load_library_panel_state().open) return;
  const uint64_t history = core::query_history()->changes.load();
  const uint64_t revision = core::saved_revision(*library_);
  if (history == seen_history_count && revision == seen_library_version) return;
  const bool history_moved = history != seen_history_count;
  const bool library_moved = revision != seen_library_version;
  // Noted before the visibility test: a hidden panel remembers the change in stale_ alone, and
  // showEvent then renders once, however many changes came in between.
  seen_history_count = history;
  seen_library_version = revision;
  if (!isVisible()) {
    stale_ = true;
    return;
  }
  // Page 0 is the history and page 1 the saved queries. A change to the page behind needs no work
  // now, because render fills a page again whenever its segment is chosen.
  if (history_moved && pages_->currentIndex() == 0) refresh_history();
  if (library_moved && pages_->currentIndex() == 1) refresh_saved();
}

void LibraryPanel::focus_search() {
  if (load_library_panel_state().seg == "saved") {
    saved_search_->setFocus();
  } else {
    history_search_->setFocus();
  }
}

// Called on every panel for each change of the shared state, including each mouse move of a width
// drag. When the segment and the scopes are the ones already shown, only the width is fitted;
// making the rows anew for each move would make the drag stutter.
void LibraryPanel::follow_state() {
  const LibraryState state = load_library_panel_state();
  if (shown_ && shown_->seg == state.seg && shown_->scope == state.scope &&
      shown_->saved_all == state.saved_all) {
    fit_width();
    return;
  }
  if (!isVisible()) {
    stale_ = true;
    return;
  }
  render();
}

void LibraryPanel::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (stale_) render();
}

// A width above zero takes the place of the stored one in fit_width; zero goes back to the stored
// width.
void LibraryPanel::set_wanted_width(int width) {
  wanted_width_ = width;
  fit_width();
}

// Narrows the panel when the tab is too small for the wanted width. With 400 wanted in a tab of
// 1000 whose other parts need 700, it gets 300. If they need 900, the 100 left is raised to 240. A
// wanted width under 240 is its own lower limit, so 200 stays 200.
void LibraryPanel::fit_width() {
  const int wanted =
      wanted_width_ > 0 ? wanted_width_ : shown_library_width(load_library_panel_state().width);
  int width = wanted;
  if (QWidget* tab = parentWidget(); tab != nullptr && tab->layout() != nullptr) {
    // What the tab's other parts need stays theirs: the panel takes the rest,
    // down to its least width.
    int others = 0;
    QLayout* row = tab->layout();
    for (int i = 0; i < row->count(); ++i) {
      QWidget* w = row->itemAt(i)->widget();
      if (w == nullptr || w == this || w->isHidden()) continue;
      // Each visible neighbour counts with the largest of its size hint, its minimum width and the
      // editor's least width, so even a part that asks for nothing keeps some room.
      others += std::max({w->minimumSizeHint().width(), w->minimumWidth(), kEditorLeastWidth});
    }
    if (tab->width() > 0) width = std::min(wanted, tab->width() - others);
  }
  width = std::max(width, std::min(wanted, 240));
  // Setting a fixed width makes Qt lay the tab out again, and this method also runs on the tab's
  // resizes, so an unchanged width is left alone.
  if (minimumWidth() != width || maximumWidth() != width) QWidget::setFixedWidth(width);
}

// Serves two watched objects: the parent tab, of which only the resize matters and which still
// gets its event, and the drag handle, whose press, move and release are used up here.
bool LibraryPanel::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && watched != handle_) {
    if (event->type() == QEvent::Resize) fit_width();
    return QWidget::eventFilter(watched, event);
  }
  if (watched != handle_) return QWidget::eventFilter(watched, event);
  auto* me = dynamic_cast<QMouseEvent*>(event);
  if (me == nullptr) return false;
  if (event->type() == QEvent::MouseButtonPress && me->button() == Qt::LeftButton) {
    // From the width as drawn, which the tab may have narrowed.
    drag_start_ = {static_cast<float>(width()), me->globalPosition().x()};
    return true;
  }
  if (event->type() == QEvent::MouseMove && drag_start_) {
    LibraryState state = load_library_panel_state();
    // Each step is worked out from the width and position at the press, not from the step before,
    // so rounding and limits do not add up over the drag.
    state.width =
        resize_library_panel(drag_start_->first, drag_start_->second, me->globalPosition().x());
    // Kept in memory at once; written at most ten times a second.
    set_library_panel_state(state);
    width_dirty_ = true;
    // A running timer is not started again: doing so at each move would put the write off until
    // the pointer rests.
    if (!width_write_->isActive()) width_write_->start();
    emit LibraryNotifier::instance()->changed();
    return true;
  }
  if (event->type() == QEvent::MouseButtonRelease && drag_start_) {
    drag_start_.reset();
    // The release writes at once, so a write still waiting is dropped. This is also where a failed
    // write is told; the timed ones during the drag ignore their result.
    width_write_->stop();
    width_dirty_ = false;
    if (auto told = store_library_panel_state(load_library_panel_state())) notify(*told);
    return true;
  }
  return false;
}

void LibraryPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), colour(PaletteToken::BgPanel));
  p.fillRect(QRect(0, 0, 1, height()), colour(PaletteToken::Border));
}

void LibraryPanel::build_header() {
  auto* h = new QHBoxLayout(header_);
  h->setContentsMargins(8, 8, 8, 8);
  h->setSpacing(6);
  auto* control = widgets::segmented_control(header_);
  history_option_ = widgets::segmented_option("lib-h", "History", true, 30, control);
  saved_option_ = widgets::segmented_option("lib-s", "Saved", false, 30, control);
  control->add_option(history_option_);
  control->add_option(saved_option_);
  grow_options(control);
  control->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  h->addWidget(control, 1);
  // Builds the click handler for one segment. Only the pointer is captured, which is enough
  // because both callers pass string literals.
  auto pick = [this](const char* seg) {
    return [this, seg] {
      LibraryState s = load_library_panel_state();
      s.seg = seg;
      if (auto told = store_library_panel_state(s)) notify(*told);
      // Left to the event loop so that the button has finished its click before render changes its
      // state and the lists. With the panel as context, the call is dropped if the panel is
      // deleted first. The state was stored before, so the panels that hear `changed` read the new
      // segment.
      QTimer::singleShot(0, this, [this] {
        render();
        focus_search();
        // Every other query tab shows the same segment.
        emit LibraryNotifier::instance()->changed();
      });
    };
  };
  connect(history_option_, &QAbstractButton::clicked, this, pick("history"));
  connect(saved_option_, &QAbstractButton::clicked, this, pick("saved"));
  auto* close = widgets::icon_button("lib-close", "icons/x.svg", header_);
  close->setFixedSize(30, 30);
  kit::set_tooltip(close, "Close  " + q(keys::keystroke_label("cmd-y")));
  // Closing is put off in the same way, since whoever hears of it may hide or delete the panel
  // that holds this button.
  connect(close, &QAbstractButton::clicked, this, [this] {
    QTimer::singleShot(0, this, [this] {
      if (link_.tab) toggle_library_panel(link_, parentWidget());
    });
  });
  h->addWidget(close);
}

// Brings the whole panel in line with the shared state: buttons, page, list and width. Only the
// list of the chosen segment is filled; the other is filled when its turn comes.
void LibraryPanel::render() {
  update();
  stale_ = false;
  const LibraryState state = load_library_panel_state();
  // Kept for follow_state, which compares it with the stored state to tell a new choice from a
  // mere change of width.
  shown_ = state;
  const bool saved = state.seg == "saved";
  set_option_selected(history_option_, !saved);
  set_option_selected(saved_option_, saved);
  // The values stand in the order of scope_options_, which build_history_page fills from an array
  // in the same order; the two have to change together.
  const char* values[] = {"tab", "conn", "all"};
  for (int i = 0; i < 3; ++i) set_option_selected(scope_options_[i], state.scope == values[i]);
  set_option_selected(saved_scope_options_[0], !state.saved_all);
  set_option_selected(saved_scope_options_[1], state.saved_all);
  pages_->setCurrentIndex(saved ? 1 : 0);
  // The counters are read before the lists are made. A change that arrives in between then differs
  // from the noted value and is picked up by the next tick; read afterwards, it would be missed.
  seen_history_count = core::query_history()->changes.load();
  seen_library_version = core::saved_revision(*library_);
  if (saved) {
    refresh_saved();
  } else {
    refresh_history();
  }
  fit_width();
}

void LibraryPanel::build_history_page() {
  auto* page = new QWidget;
  page->setObjectName("lib-segment-history");
  auto* into = new QVBoxLayout(page);
  into->setContentsMargins(0, 0, 0, 0);
  into->setSpacing(0);
  auto* head = new QWidget(page);
  auto* hv = new QVBoxLayout(head);
  hv->setContentsMargins(8, 0, 8, 8);
  hv->setSpacing(6);
  auto* control = widgets::segmented_control(head);
  const std::pair<const char*, const char*> scopes[] = {
      {"hs-tab", "This tab"}, {"hs-conn", "Connection"}, {"hs-all", "All"}};
  const char* values[] = {"tab", "conn", "all"};
  for (int i = 0; i < 3; ++i) {
    auto* o = widgets::segmented_option(scopes[i].first, scopes[i].second, false, 30, control);
    scope_options_[i] = o;
    control->add_option(o);
    o->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    const std::string value = values[i];
    connect(o, &QAbstractButton::clicked, this, [this, value] {
      LibraryState s = load_library_panel_state();
      s.scope = value;
      if (auto told = store_library_panel_state(s)) notify(*told);
      QTimer::singleShot(0, this, [this] {
        render();
        emit LibraryNotifier::instance()->changed();
      });
    });
  }
  control->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  hv->addWidget(control);
  // The field made in the constructor moves into this page's layout. render does not make it
  // again, so typed text and caret survive each refresh of the list below.
  history_search_->setParent(head);
  hv->addWidget(history_search_);
  into->addWidget(head);

  auto* list = new RowList("lib-history", page);
  list->canvas()->setObjectName("lib-history-rows");
  paint_list(list);
  history_list_ = list;
  into->addWidget(list, 1);
  into->addWidget(library_hint(
      "Click inserts at cursor \u00b7 double-click replaces \u00b7 right-click for more"));
  pages_->addWidget(page);
}

namespace {

// A history entry's preview: up to three of its non-blank lines, and "…"
// when it has four or more; `shown` is how many lines it shows.
std::string history_preview(const std::string& sql, size_t& shown) {
  std::vector<std::string> lines;
  size_t kept = 0;
  size_t start = 0;
  // The last line needs no line feed: lf then becomes the size and start goes one past it, which
  // ends the loop. After a closing line feed one empty line is read and skipped as blank.
  while (start <= sql.size()) {
    size_t lf = sql.find('\n', start);
    if (lf == std::string::npos) lf = sql.size();
    std::string line = sql.substr(start, lf - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    line = std::string(core::trim_unicode_end(line));
    if (!core::trim_unicode(line).empty()) {
      // Counting goes on after three lines are kept, to learn whether more were left out. For the
      // lines a, blank, b, c, d it reaches 4 while a, b and c are kept, so the preview is those
      // three with the ellipsis and `shown` is 3.
      ++kept;
      if (lines.size() < 3) lines.push_back(first_code_points(line, 200));
    }
    start = lf + 1;
  }
  std::string preview;
  for (const auto& l : lines) preview += (preview.empty() ? "" : "\n") + l;
  if (kept >= 4) preview += " \u2026";
  shown = lines.size();
  return preview;
}

// A history entry's highlighted preview: a line wider than the row ends
// in "…" rather than being clipped; the row's tooltip holds the whole.
class SqlPreviewLabel : public QLabel {
 public:
  SqlPreviewLabel(const std::string& preview, QWidget* parent)
      : QLabel(parent), lines_(QString::fromStdString(preview).split('\n')) {
    setTextFormat(Qt::RichText);
    setFont(kit::mono_font(11.5));
    setStyleSheet("color: " + css(PaletteToken::Text) + "; background: transparent;");
    setMinimumWidth(0);
    // The label's own width hint is ignored, so a long statement cannot widen the row or the
    // panel; the row sets the width and shorten follows it.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // Puts the lines in uncut until the first resize brings the real width.
    shorten(std::numeric_limits<int>::max());
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    shorten(contentsRect().width());
  }

 private:
  // The mono font gives every character one advance.
  void shorten(int width) {
    const int advance = std::max(1, fontMetrics().horizontalAdvance(QChar('M')));
    // How many characters fit, never less than one. At 100 pixels and an advance of 7 that is 14:
    // a line of 20 shows its first 13 and the ellipsis, a line of 14 stays whole.
    const qsizetype fit = std::max<qsizetype>(1, width / advance);
    QStringList shown;
    for (const QString& line : lines_) {
      shown << (line.size() > fit ? line.left(fit - 1) + QChar(0x2026) : line);
    }
    const QString text = widgets::highlighted_sql(shown.join('\n').toStdString(), false);
    // This runs from resizeEvent, and setting the text asks for a new layout, so the same text is
    // not set again.
    if (text != this->text()) setText(text);
  }

  QStringList lines_;
};

// One row of the History list: its facts, its preview and its menu. `day`
// is today's date: an entry of today shows only its time.
QWidget* history_row(QPointer<LibraryPanel> weak, const core::HistoryEntry& e,
                     const std::string& preview, size_t i, const std::string& day, bool all,
                     QWidget* canvas) {
  auto* row = new Row(widgets::element_id("h", i), canvas);
  auto* rv = new QVBoxLayout(row);
  rv->setContentsMargins(10, 6, 10, 6);
  rv->setSpacing(3);
  auto* first = new QWidget(row);
  // The labels let the mouse through, so clicks and the tooltip reach the row below them.
  first->setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* fh = new QHBoxLayout(first);
  fh->setContentsMargins(0, 0, 0, 0);
  fh->setSpacing(6);
  if (e.error) {
    auto* error_pill = widgets::pill("ERROR", PaletteToken::Danger, first);
    error_pill->setObjectName("h-error");
    fh->addWidget(error_pill);
  }
  std::string time_label;
  // The slices below need 16 characters, so a shorter time is shown as it stands. Counted from 0,
  // the characters 11 to 15 are the hours and minutes; for another day the slice starts at 5 and
  // takes in the month and day too.
  if (e.at.size() < 16) {
    time_label = e.at;
  } else if (e.at.rfind(day, 0) == 0) {
    time_label = e.at.substr(11, 5);
  } else {
    time_label = e.at.substr(5, 11);
  }
  std::vector<std::string> facts = {time_label};
  // A negative or undefined duration becomes 0 before the cast to an unsigned number. 1234.5 ms is
  // 1,234,500 microseconds, which is passed on as 1 second and 234,500,000 nanoseconds.
  const double ms = e.ms > 0 ? e.ms : 0;
  const auto micros = static_cast<uint64_t>(ms * 1000.0);
  facts.push_back(
      core::format_duration_ms(micros / 1000000, static_cast<uint32_t>(micros % 1000000) * 1000));
  // The row count goes before the affected count, and an affected count of zero is left out. A
  // failed statement shows neither, only its pill and, in the tooltip, its message.
  if (!e.error && e.rows) {
    facts.push_back(core::format_count_compact(*e.rows) + " " +
                    std::string(core::count_noun(*e.rows, "row", "rows")));
  } else if (!e.error && e.affected && *e.affected != 0) {
    facts.push_back(std::to_string(*e.affected) + " affected");
  }
  if (all) facts.push_back(e.connection);
  if (!e.database.empty()) facts.push_back(e.database);
  std::string joined;
  for (const auto& f : facts) joined += (joined.empty() ? "" : " \u00b7 ") + f;
  fh->addWidget(new ElidedLabel(q(joined), 10.5, PaletteToken::TextDim, first, false), 1);
  rv->addWidget(first);
  auto* sql = new SqlPreviewLabel(preview, row);
  sql->setObjectName("h-sql");
  sql->setAttribute(Qt::WA_TransparentForMouseEvents);
  rv->addWidget(sql, 1, Qt::AlignTop);
  std::string tip = first_code_points(e.sql, 800);
  if (e.error) tip += "\n\nError: " + *e.error;
  // Plain text: a tooltip that starts like markup is not read as markup.
  row->setToolTip(QString("<p style='white-space:pre-wrap'>%1</p>").arg(q(tip).toHtmlEscaped()));
  row->setAccessibleName(q(tip));
  row->setStyleSheet("QFrame#" + row->objectName() + " { border-bottom: 1px solid " +
                     css(PaletteToken::Border) + "; }");
  // The handlers and the menu entries keep their own copy of the statement, so an open menu still
  // has it after the list was filled anew.
  const std::string text = e.sql;
  row->on_click = [weak, text](int clicks) {
    if (!weak) return;
    if (clicks <= 1) {
      weak->insert_text_into_query_editor(text);
    } else {
      weak->update_query_tab_entity(text);
    }
  };
  row->on_menu = [weak, text](QPoint at) {
    if (!weak) return;
    auto item = [weak](const QString& label, std::function<void(LibraryPanel*)> act) {
      return panel_entry(weak, label, std::move(act));
    };
    const kit::MenuEntry sep = menu_separator();
    popup_panel_menu(
        weak, "context-menu-history",
        {
            item("Insert at Cursor",
                 [text](LibraryPanel* p) { p->insert_text_into_query_editor(text); }),
            item("Replace Editor", [text](LibraryPanel* p) { p->update_query_tab_entity(text); }),
            item("Run",
                 [text](LibraryPanel* p) {
                   // Tested when the entry is chosen, not when the menu opens.
                   if (p->link().tab && p->link().run) p->link().run(text);
                 }),
            item("Open in New Tab",
                 [text](LibraryPanel*) { update_workspace(text, std::nullopt, false); }),
            sep,
            item("Save to Folder…",
                 [text](LibraryPanel* p) {
                   const auto& l = p->link();
                   if (!l.host) return;
                   save_dialog_new(*l.host, text,
                                   {l.connection_id, l.connection_name,
                                    l.tab && l.database ? l.database() : std::string(), ""},
                                   std::nullopt, std::nullopt);
                 }),
            item("Add to Favourites", [text](LibraryPanel* p) { p->add_to_favourites(text); }),
            item("Copy SQL",
                 [text](LibraryPanel* p) {
                   QApplication::clipboard()->setText(q(text));
                   p->notify("SQL copied");
                 }),
        },
        at);
  };
  return row;
}

}  // namespace

void LibraryPanel::refresh_history() {
  const LibraryState state = load_library_panel_state();
  const std::string search(core::trim_unicode(history_search_->text().toStdString()));
  std::optional<std::string_view> filter;
  // "This tab" is narrowed to the connection here as well; its own test comes further down, on
  // what the search returned.
  if (state.scope != "all") filter = link_.connection_id;
  auto found = core::history_search(*core::query_history(), filter, search, 1000);
  std::erase_if(found, [](const core::HistoryEntry& e) { return e.origin != "editor"; });
  if (state.scope == "tab") {
    std::erase_if(found, [this](const core::HistoryEntry& e) {
      return !tab_ran_statement(link_.tab_id, e.sql);
    });
  }
  // The cut to 300 comes after the filters, so it counts entries that can be shown. Made before
  // them, statements from other origins or tabs would use up places and could leave the list
  // short.
  if (found.size() > 300) found.resize(300);
  auto entries = std::make_shared<const std::vector<core::HistoryEntry>>(std::move(found));

  auto* list = static_cast<RowList*>(history_list_);
  if (entries->empty()) {
    std::string empty;
    if (!search.empty()) {
      empty = "Nothing in history matches \u201c" + search + "\u201d";
    } else if (state.scope == "tab") {
      empty =
          "Nothing run in this tab yet. Every statement you run is recorded here automatically.";
    } else {
      empty = "No history yet. Every statement you run is recorded here automatically.";
    }
    list->set_rows({}, nullptr, empty_box("icons/clock.svg", empty));
    return;
  }
  // Each entry's preview, up to three non-blank lines, made once: the row's
  // height follows from it.
  auto previews = std::make_shared<std::vector<std::string>>();
  std::vector<int> heights;
  previews->reserve(entries->size());
  heights.reserve(entries->size());
  const RowMetrics& m = row_metrics();
  for (const core::HistoryEntry& e : *entries) {
    size_t shown = 0;
    previews->push_back(history_preview(e.sql, shown));
    // Adds up the layout in history_row: margin 6, the line of facts, spacing 3, the preview,
    // margin 6 and the 1 pixel border. A change there has to be made here too. A statement of
    // blank lines has a preview of none and gets the height of one.
    heights.push_back(6 + m.history_first + 3 + m.preview[std::max<size_t>(1, shown)] + 6 + 1);
  }
  char today[16] = {0};
  {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    std::strftime(today, sizeof today, "%Y-%m-%d", &tm);
  }
  const std::string day = today;
  const bool all = state.scope == "all";
  QPointer<LibraryPanel> weak(this);
  // The builder shares the entries and previews, so it can make any row after this method has
  // returned. The list gets every height now and a widget per row only through the builder.
  list->set_rows(std::move(heights),
                 [weak, entries, previews, day, all](size_t i, QWidget* canvas) -> QWidget* {
                   return history_row(weak, (*entries)[i], (*previews)[i], i, day, all, canvas);
                 });
}

void LibraryPanel::build_saved_page() {
  QPointer<LibraryPanel> weak(this);
  auto* page = new QWidget;
  page->setObjectName("lib-segment-saved");
  auto* into = new QVBoxLayout(page);
  into->setContentsMargins(0, 0, 0, 0);
  into->setSpacing(0);
  auto* head = new QWidget(page);
  auto* hv = new QVBoxLayout(head);
  hv->setContentsMargins(8, 0, 8, 8);
  hv->setSpacing(6);
  auto* top = new QWidget(head);
  auto* th = new QHBoxLayout(top);
  th->setContentsMargins(0, 0, 0, 0);
  th->setSpacing(4);
  auto* control = widgets::segmented_control(top);
  auto* this_conn = widgets::segmented_option("ss-this", "This connection", true, 30, control);
  auto* all = widgets::segmented_option("ss-all", "All", false, 30, control);
  // Index 0 is this connection and index 1 is all; render sets the two by these positions.
  saved_scope_options_[0] = this_conn;
  saved_scope_options_[1] = all;
  control->add_option(this_conn);
  control->add_option(all);
  grow_options(control);
  control->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  for (auto [b, value] : {std::pair{this_conn, false}, std::pair{all, true}}) {
    connect(b, &QAbstractButton::clicked, this, [this, value = value] {
      LibraryState s = load_library_panel_state();
      s.saved_all = value;
      if (auto told = store_library_panel_state(s)) notify(*told);
      QTimer::singleShot(0, this, [this] {
        render();
        emit LibraryNotifier::instance()->changed();
      });
    });
  }
  th->addWidget(control, 1);
  auto* new_folder = widgets::icon_button("ss-newfolder", "icons/folder-plus.svg", top);
  new_folder->setFixedSize(30, 30);
  kit::set_tooltip(new_folder, "New folder");
  connect(new_folder, &QAbstractButton::clicked, this, [weak] {
    if (!weak || !weak->link().host) return;
    view_api::open_text_prompt(
        *weak->link().host, "New folder", "Name (use / to nest, e.g. Reports/Monthly)", "",
        "Create", [weak](const std::string& text) -> std::optional<std::string> {
          // Returning a text refuses the name and gives the reason, returning nothing accepts it.
          // The test comes before the change is asked for, so a refused name does not reach the
          // store.
          if (auto why = core::saved_folder_refusal(text)) return why;
          save_change(weak,
                      [text](core::SavedStore& s) { return core::saved_create_folder(s, text); });
          return std::nullopt;
        });
  });
  th->addWidget(new_folder);
  auto* more = new kit::DropdownButton("ss-more", "", top);
  more->set_icon("icons/ellipsis.svg");
  more->setFixedSize(30, 30);
  more->set_menu_builder([weak] {
    std::vector<kit::MenuEntry> entries;
    kit::MenuEntry import_entry;
    import_entry.label = "Import…";
    import_entry.on_trigger = [weak] {
      if (!weak) return;
      auto* d = new QFileDialog(weak->window(), "Import", q(save_prompt_start_folder()));
      d->setObjectName("import-prompt");
      d->setOption(QFileDialog::DontUseNativeDialog);
      d->setFileMode(QFileDialog::ExistingFile);
      d->setLabelText(QFileDialog::Accept, "Import");
      // open returns at once and the dialog stays up on its own, so it has to delete itself when
      // it closes.
      d->setAttribute(Qt::WA_DeleteOnClose);
      d->setWindowModality(Qt::WindowModal);
      QObject::connect(d, &QFileDialog::fileSelected, weak, [weak](const QString& path) {
        if (weak) weak->import_saved_bundle(path.toStdString());
      });
      d->open();
    };
    kit::MenuEntry export_all;
    export_all.label = "Export All…";
    export_all.on_trigger = [weak] {
      if (weak) weak->export_saved_bundle(std::nullopt, "quarn-saved-queries.json");
    };
    entries.push_back(import_entry);
    entries.push_back(export_all);
    return entries;
  });
  th->addWidget(more);
  hv->addWidget(top);
  saved_search_->setParent(head);
  hv->addWidget(saved_search_);
  into->addWidget(head);

  // How far an import came, and its Stop; shown while one runs.
  import_strip_ = new QWidget(page);
  import_strip_->setObjectName("ss-import");
  auto* ih = new QHBoxLayout(import_strip_);
  ih->setContentsMargins(10, 6, 8, 6);
  ih->setSpacing(8);
  import_text_ = text_label("", 11.5, PaletteToken::TextMuted, import_strip_);
  import_text_->setObjectName("ss-import-text");
  import_text_->setWordWrap(true);
  ih->addWidget(import_text_, 1);
  import_stop_ = widgets::text_button("ss-import-stop", "Stop", import_strip_);
  connect(import_stop_, &QAbstractButton::clicked, this, [this] {
    if (!import_progress_) return;
    // Only raises a flag that the running import reads. The strip stays until the import reports
    // back, and the button stays disabled until the next import enables it.
    import_progress_->stop = true;
    import_text_->setText("Stopping the import\u2026");
    import_stop_->setEnabled(false);
  });
  ih->addWidget(import_stop_, 0, Qt::AlignVCenter);
  import_strip_->hide();
  into->addWidget(import_strip_);
  import_tick_ = new QTimer(this);
  // The worker does not signal its progress; the panel reads the shared counters ten times a
  // second, and only while an import runs.
  import_tick_->setInterval(100);
  connect(import_tick_, &QTimer::timeout, this, [this] { show_import_progress(); });

  auto* list = new RowList("lib-saved", page);
  list->setAcceptDrops(true);
  list->pad_top = 4;
  list->pad_bottom = 4;
  paint_list(list);
  // A drop on the list itself, outside a folder row, moves the query to the top level, which is
  // the empty path. Folder rows have a drop handler of their own.
  list->on_drop = [weak](const std::string& id) {
    if (weak) weak->move_saved_query_to_folder(id, "");
  };
  saved_list_ = list;
  into->addWidget(list, 1);
  into->addWidget(library_hint(
      "Click opens here \u00b7 right-click for more \u00b7 drag onto a folder to move"));
  pages_->addWidget(page);
}

void LibraryPanel::refresh_saved() {
  auto* list = static_cast<RowList*>(saved_list_);
  // The loading message is for a panel that has shown nothing yet. Later on, the old rows stay
  // until the new view is there, so the list does not flash at each letter typed.
  if (!library_->loaded.load() && !saved_view_) {
    list->set_rows({}, nullptr, empty_box("icons/bookmark.svg", "Loading saved queries\u2026"));
  }
  const LibraryState state = load_library_panel_state();
  std::optional<std::string> connection;
  if (!state.saved_all) connection = link_.connection_id;
  std::string search(core::trim_unicode(saved_search_->text().toStdString()));
  // Made off the UI thread; a newer request drops the answer of an older one.
  auto task = core::db_runtime().spawn_blocking(
      [store = library_, connection, search, collapsed = collapsed_folders] {
        // The lambda has its own copies of the connection, the search and the collapsed folders,
        // because the panel can change them while the worker reads.
        return make_saved_view(*store, connection, search, collapsed);
      });
  saved_task_ = kit::deliver_to(this, std::move(task),
                                [this](core::Task<std::shared_ptr<const SavedView>>& done) {
                                  if (auto view = done.get()) show_saved(std::move(view));
                                });
}

// Takes over a view and fills the list from it. It is also called with the view already shown,
// after a click on a saved query, to draw the new highlight.
void LibraryPanel::show_saved(std::shared_ptr<const SavedView> view) {
  // The view shown so far may hold the last copy of an older library, which
  // takes a while to free: a worker frees it once the list has let go of it.
  struct FreeOffUi {
    std::shared_ptr<const SavedView> old;
    // The view being shown next. When it is the same as the old one there is nothing to free.
    const SavedView* kept = nullptr;
    ~FreeOffUi() {
      // Runs when show_saved returns, after set_rows has replaced the builder that held the old
      // view. A use count of 1 means this is the last holder; otherwise the other holder frees it.
      if (old && old.get() != kept && old.use_count() == 1) {
        (void)core::db_runtime().spawn_blocking([old = std::move(old)]() mutable {
          // A large library's copy leaves room the heap keeps unless it is
          // given back.
          const bool large = old->index && old->index.use_count() == 1 &&
                             old->index->file.queries.size() >= kGiveBackQueries;
          // Size and ownership are looked at before this line because afterwards the index can no
          // longer be asked.
          old.reset();
          if (large) core::platform::release_free_memory();
        });
      }
    }
  } free_off_ui{std::move(saved_view_), view.get()};
  saved_view_ = std::move(view);
  auto* list = static_cast<RowList*>(saved_list_);
  const SavedView& v = *saved_view_;
  // The message goes from the narrowest cause to the widest: a search without a match, then a
  // library with nothing in it, and last a library whose queries belong to other connections.
  if (v.rows.empty()) {
    std::string empty;
    QWidget* notice = nullptr;
    if (!v.search.empty()) {
      empty = "No saved query matches \u201c" + v.search + "\u201d";
    } else if (v.library_empty) {
      empty = "No saved queries yet. Press " + keys::keystroke_label("shift-cmd-s") +
              " (or Save\u2026 in the toolbar) to save this tab's SQL with a name and folder.";
      // A damaged library shows empty: say why, and where the old file went.
      if (auto trouble = core::tracked_document_trouble(library_->path, "The saved queries",
                                                        "the library starts empty")) {
        notice = damaged_notice(*trouble, "lib-damaged", nullptr);
      }
    } else {
      empty = "Nothing saved for this connection. Switch to All to see every saved query.";
    }
    list->set_rows({}, nullptr, empty_box("icons/bookmark.svg", empty, notice));
    return;
  }
  std::vector<int> heights;
  heights.reserve(v.rows.size());
  const int query_height = row_metrics().query;
  for (const auto& r : v.rows) heights.push_back(r.is_folder ? 26 : query_height);
  QPointer<LibraryPanel> weak(this);
  // Looked up once for the whole list rather than for each row.
  const std::optional<std::string> bound = saved_query_of_tab(link_.tab_id);
  // The builder holds the view, which keeps the index alive that its rows point into. A builder
  // called after the panel is gone still has to return a widget, so it gives an empty one.
  list->set_rows(std::move(heights), [weak, view = saved_view_, bound](size_t i, QWidget* canvas) {
    return weak ? weak->make_saved_row(view, i, bound, canvas) : new QWidget(canvas);
  });
}

// Makes the widget for one row of the view, a folder or a query. The handlers copy the path or the
// id out of the view instead of keeping a reference into it, because a newer view can replace it
// while the row or its menu is still in use.
QWidget* LibraryPanel::make_saved_row(const std::shared_ptr<const SavedView>& view, size_t i,
                                      const std::optional<std::string>& bound, QWidget* canvas) {
  QPointer<LibraryPanel> weak(this);
  const core::SavedTreeRow& r = view->rows[i];
  if (r.is_folder) {
    auto* row = new Row(widgets::element_id("sf", i), canvas);
    row->setAcceptDrops(true);
    auto* h = new QHBoxLayout(row);
    // 14 pixels for each level: a folder at depth 2 starts at 8 + 28 + 4 = 40.
    h->setContentsMargins(8 + 14 * static_cast<int>(r.depth) + 4, 0, 14, 0);
    h->setSpacing(5);
    h->addWidget(
        widgets::sized_icon(r.expanded ? "icons/chevron-down.svg" : "icons/chevron-right.svg", 12,
                            PaletteToken::TextDim, row));
    h->addWidget(widgets::sized_icon(r.expanded ? "icons/folder-open.svg" : "icons/folder.svg", 14,
                                     PaletteToken::Accent, row));
    const size_t slash = r.path.rfind('/');
    auto* name = new ElidedLabel(q(slash == std::string::npos ? r.path : r.path.substr(slash + 1)),
                                 12.5, PaletteToken::Text, row, false);
    name->setObjectName("sf-name");
    h->addWidget(name, 1);
    auto* count = fitted_label(QString::number(r.count), 11, PaletteToken::TextDim, row);
    count->setObjectName("sf-count");
    h->addWidget(count);
    // Has to come after the last child is added, since only the children found now are made to let
    // the mouse through to the row.
    for (auto* c : row->findChildren<QWidget*>()) c->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->setProperty("folder_path", q(r.path));
    const std::string path = r.path;
    row->on_click = [weak, path](int) {
      if (!weak) return;
      // erase returns how many it removed: 1 means the folder was collapsed and is now open, 0
      // means it was open and is put into the set.
      if (!weak->collapsed_folders.erase(path)) weak->collapsed_folders.insert(path);
      // The refresh waits for the event loop, because it replaces the rows, this one among them,
      // while its own click handler is still running.
      QTimer::singleShot(0, weak, [weak] {
        if (weak) weak->refresh_saved();
      });
    };
    row->on_drop = [weak, path](const std::string& id) {
      if (weak) weak->move_saved_query_to_folder(id, path);
    };
    row->on_menu = [weak, path](QPoint at) {
      if (weak) weak->folder_menu(path, at);
    };
    return row;
  }
  const core::SavedQuery& query = *r.query;
  auto* row = new Row(widgets::element_id("sq", i), canvas);
  // Marked when it was the last one clicked in this panel or when it is the saved query the tab is
  // bound to, so two rows can be marked at once.
  row->current = selected_id == query.id || bound == query.id;
  row->drag = std::pair{query.id, query.name};
  auto* v = new QVBoxLayout(row);
  // The 25 is a folder's margin of 8 plus its chevron of 12 and the spacing of 5, so a query's
  // icon stands under the icon of a folder at the same depth.
  v->setContentsMargins(25 + 14 * static_cast<int>(r.depth) + 4, 4, 14, 4);
  v->setSpacing(1);
  auto* first = new QWidget(row);
  auto* fh = new QHBoxLayout(first);
  fh->setContentsMargins(0, 0, 0, 0);
  fh->setSpacing(6);
  fh->addWidget(
      query.favorite
          ? widgets::sized_icon("icons/star-fill.svg", 13, PaletteToken::Warning, first)
          : widgets::sized_icon("icons/file-code.svg", 13, PaletteToken::TextMuted, first));
  auto* name = new ElidedLabel(q(query.name), 12.5, PaletteToken::Text, first, false);
  name->setObjectName("sq-name");
  fh->addWidget(name, 1);
  if (query.connection_id) {
    if (*query.connection_id == link_.connection_id) {
      fh->addWidget(widgets::pill("this conn", PaletteToken::Accent, first));
    } else {
      fh->addWidget(
          widgets::pill(q(query.connection_name.value_or("other")), PaletteToken::TextDim, first));
    }
  }
  v->addWidget(first);
  std::string subtitle = core::first_sql_line(query);
  // Search results have no folder rows above them, so the subtitle names the folder instead.
  if (r.flat && !query.folder.empty()) subtitle = query.folder + " \u00b7 " + subtitle;
  auto* sub = new ElidedLabel(q(core::one_line_preview(subtitle, 120)), 10.5, PaletteToken::TextDim,
                              row, true);
  sub->setContentsMargins(19, 0, 0, 0);
  v->addWidget(sub);
  for (auto* c : row->findChildren<QWidget*>()) c->setAttribute(Qt::WA_TransparentForMouseEvents);
  std::string tip = query.description.empty() ? query.sql : query.description + "\n\n" + query.sql;
  tip = first_code_points(tip, 800);
  row->setToolTip(QString("<p style='white-space:pre-wrap'>%1</p>").arg(q(tip).toHtmlEscaped()));
  row->setAccessibleName(q(tip));
  const std::string id = query.id;
  row->on_click = [weak, id](int) {
    if (!weak) return;
    weak->selected_id = id;
    weak->open_saved_query(id);
    // The rows in view show the new highlight; the list stays as it is.
    QTimer::singleShot(0, weak, [weak] {
      if (weak && weak->saved_view_) weak->show_saved(weak->saved_view_);
    });
  };
  // The folders of the view shown when the menu opens: a row that held its
  // own view would keep an older library alive until the row is deleted, and
  // then free it on the UI thread.
  row->on_menu = [weak, copy = query](QPoint at) {
    if (weak && weak->saved_view_) weak->query_menu(copy, weak->saved_view_->folders, at);
  };
  return row;
}

void LibraryPanel::folder_menu(const std::string& path, QPoint at) {
  QPointer<LibraryPanel> weak(this);
  auto item = [weak](const QString& label, std::function<void(LibraryPanel*)> act) {
    return panel_entry(weak, label, std::move(act));
  };
  const kit::MenuEntry sep = menu_separator();
  popup_panel_menu(
      this, "context-menu-folder",
      {
          item("New Subfolder…",
               [path](LibraryPanel* p) {
                 // A collapsed folder would hide the subfolder about to be made in it.
                 p->collapsed_folders.erase(path);
                 QPointer<LibraryPanel> w(p);
                 view_api::open_text_prompt(
                     *p->link().host, "New folder in " + path, "Name (use / to nest)", "", "Create",
                     [w, path](const std::string& text) -> std::optional<std::string> {
                       // The typed name is relative to the folder: "Monthly" under "Reports" is
                       // tested and created as "Reports/Monthly".
                       const std::string at = path + "/" + text;
                       if (auto why = core::saved_folder_refusal(at)) return why;
                       save_change(w, [at](core::SavedStore& s) {
                         return core::saved_create_folder(s, at);
                       });
                       return std::nullopt;
                     });
               }),
          item("Rename…",
               [path](LibraryPanel* p) {
                 const size_t slash = path.rfind('/');
                 const std::string parent = slash == std::string::npos ? "" : path.substr(0, slash);
                 const std::string leaf =
                     slash == std::string::npos ? path : path.substr(slash + 1);
                 QPointer<LibraryPanel> w(p);
                 view_api::open_text_prompt(
                     *p->link().host, "Rename folder", "Name (use / to nest)", leaf, "Rename",
                     [w, path, parent](const std::string& text) -> std::optional<std::string> {
                       // The prompt shows the last part of the path only, and what is typed is put
                       // back under the same parent: renaming "Reports/Old" to "New" gives
                       // "Reports/New", and typing "A/B" puts it one level deeper. At the top
                       // level the typed text is the whole path.
                       const std::string to = parent.empty() ? text : parent + "/" + text;
                       if (auto why = core::saved_folder_refusal(to, path)) return why;
                       save_change(w, [path, to](core::SavedStore& s) {
                         return core::saved_move_folder(s, path, to);
                       });
                       return std::nullopt;
                     });
               }),
          item("Export Folder…",
               [path](LibraryPanel* p) {
                 const size_t slash = path.rfind('/');
                 const std::string leaf =
                     slash == std::string::npos ? path : path.substr(slash + 1);
                 p->export_saved_bundle(
                     core::saved_ids_in_folder(*core::saved_queries_path(), path),
                     core::saved_export_file_name(leaf, ".quarn-queries.json"));
               }),
          sep,
          item("Delete Folder…", [path](LibraryPanel* p) { p->delete_folder(path); }),
      },
      at);
}

// `copy` is the query as it was when its row was made. Entries that change the library pass on
// only its id and the new value, so they do not write old fields back over a newer record.
void LibraryPanel::query_menu(const core::SavedQuery& copy, const std::vector<std::string>& folders,
                              QPoint at) {
  QPointer<LibraryPanel> weak(this);
  auto item = [weak](const QString& label, std::function<void(LibraryPanel*)> act) {
    return panel_entry(weak, label, std::move(act));
  };
  const kit::MenuEntry sep = menu_separator();
  kit::MenuEntry move;
  move.kind = kit::MenuEntry::Kind::Submenu;
  move.label = "Move to";
  move.max_height = 360;
  {
    kit::MenuEntry top =
        item("Top level", [copy](LibraryPanel* p) { p->move_saved_query_to_folder(copy.id, ""); });
    top.checked = copy.folder.empty();
    move.submenu.push_back(top);
    for (const auto& f : folders) {
      // The depth is the number of slashes, and each adds three spaces: "A/B/C" is listed as six
      // spaces and "C".
      const auto depth = static_cast<int>(std::count(f.begin(), f.end(), '/'));
      const size_t slash = f.rfind('/');
      kit::MenuEntry e =
          item(QString(depth * 3, ' ') + q(slash == std::string::npos ? f : f.substr(slash + 1)),
               [copy, f](LibraryPanel* p) { p->move_saved_query_to_folder(copy.id, f); });
      e.checked = f == copy.folder;
      move.submenu.push_back(e);
    }
    move.submenu.push_back(sep);
    move.submenu.push_back(item("New Folder…", [copy](LibraryPanel* p) {
      QPointer<LibraryPanel> w(p);
      view_api::open_text_prompt(*p->link().host, "Move to new folder", "Folder (use / to nest)",
                                 "", "Move",
                                 [w, copy](const std::string& text) -> std::optional<std::string> {
                                   save_change(w, [id = copy.id, text](core::SavedStore& s) {
                                     return core::saved_move_queries(s, {id}, text);
                                   });
                                   return std::nullopt;
                                 });
    }));
  }
  popup_panel_menu(
      this, "context-menu-query",
      {
          item("Open in This Tab", [copy](LibraryPanel* p) { p->open_saved_query(copy.id); }),
          item("Open in New Tab",
               [copy](LibraryPanel*) { update_workspace(copy.sql, copy.id, false); }),
          item("Run in New Tab",
               [copy](LibraryPanel*) { update_workspace(copy.sql, copy.id, true); }),
          sep,
          item("Rename…",
               [copy](LibraryPanel* p) {
                 QPointer<LibraryPanel> w(p);
                 view_api::open_text_prompt(
                     *p->link().host, "Rename saved query", "Name", copy.name, "Rename",
                     [w, copy](const std::string& text) -> std::optional<std::string> {
                       save_change(
                           w,
                           [id = copy.id, text](core::SavedStore& s) -> RenameOutcome {
                             // The name it had and has, as the file holds them,
                             // for the tabs that show it.
                             const auto before = core::saved_query_by_id(s, id);
                             // Runs on the worker. A refused rename returns its reason here; the
                             // handler below gets the two names only when the rename was made and
                             // the query was found both before and after.
                             if (auto done = core::saved_rename_query(s, id, text); !done) {
                               return core::fail(done.error());
                             }
                             const auto after = core::saved_query_by_id(s, id);
                             if (!before || !after) return core::fail("Saved query not found.");
                             return std::pair{before->name, after->name};
                           },
                           [id = copy.id](LibraryPanel*, const RenameOutcome& names) {
                             follow_saved_query_rename(id, names->first, names->second);
                           });
                       return std::nullopt;
                     });
               }),
          item("Duplicate",
               [copy](LibraryPanel* p) {
                 save_change(
                     p,
                     [id = copy.id](core::SavedStore& s) {
                       return core::saved_duplicate_query(s, id);
                     },
                     [](LibraryPanel* panel, const auto& made) { panel->selected_id = made->id; });
               }),
          move,
          item(copy.favorite ? "Remove from Favourites" : "Add to Favourites",
               [copy](LibraryPanel* p) {
                 // Sends the wanted value, the opposite of what the menu showed, rather than
                 // "switch over". If the star was changed elsewhere meanwhile, the result is still
                 // what the entry promised.
                 save_change(p, [id = copy.id, on = !copy.favorite](core::SavedStore& s) {
                   return core::saved_set_favorite(s, id, on);
                 });
               }),
          item("Copy SQL",
               [copy](LibraryPanel* p) {
                 QApplication::clipboard()->setText(q(copy.sql));
                 p->notify("SQL copied");
               }),
          item("Export…",
               [copy](LibraryPanel* p) {
                 p->export_saved_bundle(
                     std::vector<std::string>{copy.id},
                     core::saved_export_file_name(copy.name, ".quarn-queries.json"));
               }),
          sep,
          item("Delete…",
               [copy](LibraryPanel* p) {
                 // Read anew, because the question should show the present name. A query that has
                 // been deleted since the menu opened needs no question.
                 auto now = core::saved_query_by_id(*core::saved_queries_path(), copy.id);
                 if (!now || !p->link().host) return;
                 QPointer<LibraryPanel> w(p);
                 const std::string id = copy.id;
                 p->link().host->request_modal(view_api::ModalRequest::confirm(
                     "Delete \u201c" + now->name + "\u201d?",
                     "The saved query is removed. Tabs that have it open keep their SQL.", "Delete",
                     [w, id] {
                       save_change(w, [id](core::SavedStore& s) {
                         return core::saved_delete_query(s, id);
                       });
                     },
                     true));
               }),
      },
      at);
}

// Adds a statement to the tab's editor without replacing anything. A link without a caret function
// means the end of the text, and text_to_insert decides on the line feeds around it.
void LibraryPanel::insert_text_into_query_editor(const std::string& text) {
  if (!link_.tab || !link_.insert_at_caret) return;
  const std::string t = link_.text ? link_.text() : std::string();
  const size_t caret = link_.caret ? link_.caret() : t.size();
  link_.insert_at_caret(text_to_insert(t, caret, text));
}

void LibraryPanel::update_query_tab_entity(const std::string& text) {
  if (!link_.tab || !link_.replace_text) return;
  link_.replace_text(text);
}

// Opens here only where no unsaved SQL would be lost: the editor is blank, already holds this
// query, or still holds the saved query it is bound to unchanged. Blanks at both ends are ignored
// in the comparison. With "SELECT 1" typed but saved nowhere, a query "SELECT 2" goes to a new tab
// and the user is told why.
void LibraryPanel::open_saved_query(const std::string& id) {
  if (!link_.tab) return;
  auto query = core::saved_query_by_id(*library_, id);
  if (!query) return;
  const std::string current = link_.text ? link_.text() : std::string();
  const std::string_view now = core::trim_unicode(current);
  bool here = now.empty() || now == core::trim_unicode(query->sql);
  if (!here) {
    if (auto bound = saved_query_of_tab(link_.tab_id)) {
      // The bound query may have been deleted from the library; the text then counts as unsaved.
      if (auto held = core::saved_query_by_id(*library_, *bound)) {
        here = now == core::trim_unicode(held->sql);
      }
    }
  }
  if (here) {
    auto again = core::saved_query_by_id(*library_, id);
    if (!again) return;
    set_tab_saved_id(link_.tab_id, again->id);
    if (link_.replace_text) link_.replace_text(again->sql);
    if (link_.set_title) link_.set_title(again->name);
    // The tab keeps its database when the saved query names none.
    if (again->database && !again->database->empty() && link_.apply_database) {
      link_.apply_database(*again->database);
    }
    return;
  }
  update_workspace(query->sql, query->id, false);
  notify("Opened \u201c" + query->name + "\u201d in a new tab (this tab has unsaved SQL)");
}

void LibraryPanel::move_saved_query_to_folder(const std::string& id, const std::string& folder) {
  // Opens the target folder so the moved query can be seen. The path is normalised first, since a
  // typed one may be spelled differently from the one in the set.
  if (!folder.empty()) collapsed_folders.erase(core::normalize_folder_path(folder));
  save_change(this, [id, folder](core::SavedStore& s) {
    return core::saved_move_queries(s, {id}, folder);
  });
}

void LibraryPanel::export_saved_bundle(std::optional<std::vector<std::string>> ids,
                                       const std::string& suggested_name) {
  // The library as it is now, whatever happens while the prompt is open.
  const std::string text = core::saved_bundle_to_json(*library_, ids);
  auto* d = kit::save_prompt(window(), "export-prompt", "Export", q(save_prompt_start_folder()),
                             q(suggested_name), "Saved queries (*.json)", "json");
  QPointer<QWidget> win = window();
  view_api::ViewHost* host = link_.host;
  QPointer<LibraryPanel> weak(this);
  // The dialog is the context here, not the panel, so a file chosen after the panel is gone is
  // still written as long as the window lives. The text was captured when the prompt opened.
  QObject::connect(d, &QFileDialog::fileSelected, d, [weak, win, host, text](const QString& path) {
    if (!win) return;
    std::ofstream out(path.toStdString(), std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    // Tested after close, because the last bytes are written out there and a full disk may show
    // only then.
    std::string told = out ? "Exported to " + path.toStdString()
                           : "Export failed: " + std::string(std::strerror(errno));
    // `host` is a plain pointer, so it is used only while the panel that supplied it lives.
    // Otherwise the outcome appears as a toast on the window.
    if (weak && host) {
      host->notify(told);
    } else {
      kit::show_toast(win, q(told));
    }
  });
  d->open();
}

void LibraryPanel::show_import_progress() {
  // After Stop the text must stay at "Stopping", even though the worker may still move its
  // counters for a moment.
  if (!import_progress_ || import_progress_->stop.load()) return;
  using Step = core::SavedImportProgress::Step;
  const size_t total = import_progress_->queries.load(std::memory_order_relaxed);
  const size_t merged = import_progress_->merged.load(std::memory_order_relaxed);
  switch (import_progress_->step.load()) {
    case Step::Reading:
      import_text_->setText("Reading the file\u2026");
      break;
    case Step::Merging:
      // Names the query being worked on, so one more than those merged: 4 merged of 10 reads
      // "query 5 of 10". The cap keeps it from reading 11 of 10 when all are merged.
      import_text_->setText("Importing query " + QString::number(std::min(merged + 1, total)) +
                            " of " + QString::number(total) + "\u2026");
      break;
    case Step::Writing:
      import_text_->setText("Saving the library\u2026");
      break;
  }
}

void LibraryPanel::import_saved_bundle(const std::string& path) {
  // One import at a time: its Stop is the panel's.
  if (import_progress_) {
    notify("An import is already under way");
    return;
  }
  auto progress = std::make_shared<core::SavedImportProgress>();
  // A set pointer is the sign that an import runs: it turns away a second one, gives Stop its flag
  // and feeds the strip. The worker's lambda shares it, so the raw pointer passed to the import
  // stays valid even if the panel is deleted.
  import_progress_ = progress;
  import_stop_->setEnabled(true);
  show_import_progress();
  import_strip_->show();
  import_tick_->start();
  // Quitting stops it, whatever became of the panel: nothing is written,
  // and the program does not stay on behind its window to finish it.
  QPointer<QObject> quit_watch = new QObject(QCoreApplication::instance());
  connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, quit_watch,
          [progress] { progress->stop = true; });
  QPointer<LibraryPanel> weak(this);
  // Called directly rather than through save_change, because a failed import also has to put the
  // strip away and free the panel for the next one.
  change_library(
      this,
      [path, progress](core::SavedStore& s) {
        return core::saved_import_bundle_file(s, path, progress.get());
      },
      [weak, quit_watch](const auto& n) {
        // Deleting the watcher ends its connection to aboutToQuit. It is held by a QPointer
        // because the application is its parent and may have deleted it already.
        delete quit_watch.data();
        if (!weak) return;
        weak->import_tick_->stop();
        weak->import_strip_->hide();
        // From here a new import may start.
        weak->import_progress_.reset();
        if (!n) {
          weak->notify(n.error());
        } else {
          weak->notify("Imported " + std::to_string(*n) +
                       (*n == 1 ? " saved query" : " saved queries"));
        }
        weak->render();
      });
}

// Makes a record named after the first 40 characters or so of the statement's one-line preview and
// stores it in the "Favourites" folder with its star set.
void LibraryPanel::add_to_favourites(const std::string& sql) {
  core::SavedQuery record =
      core::new_saved_query_record(core::one_line_preview(sql, 40), sql, "Favourites");
  record.favorite = true;
  save_change(
      this,
      [record](core::SavedStore& s) mutable {
        {
          // The free name is picked inside the change, not when the entry is chosen. Changes run
          // one after another, so two quick additions of the same statement see each other and get
          // different names. The block ends the shared lock before the record is added, which has
          // to alter the same document.
          std::shared_lock lock(s.document_mutex);
          record.name = core::unique_saved_query_name(s.document.queries, record.name, "Favourites",
                                                      std::nullopt);
        }
        return core::saved_add_query(s, std::move(record));
      },
      [](LibraryPanel* p, const auto& stored) {
        // Tells the name as stored, which may differ from the preview when that name was taken.
        p->notify("Added \u201c" + stored->name + "\u201d to Favourites");
      });
}

// An empty folder goes without a question. The flag is false even so: a query that arrives after
// the count is kept, not deleted with the folder. Otherwise the dialog asks what should happen to
// the queries, with the count taken here.
void LibraryPanel::delete_folder(const std::string& path) {
  const size_t n = core::saved_count_in_folder(*library_, path, std::nullopt);
  if (n == 0) {
    save_change(this,
                [path](core::SavedStore& s) { return core::saved_delete_folder(s, path, false); });
    return;
  }
  if (!link_.host) return;
  auto* view = new DeleteFolder(path, n, this);
  link_.host->request_modal(view_api::ModalRequest::hosted(view, view, 460));
}

}  // namespace quarn::saved
