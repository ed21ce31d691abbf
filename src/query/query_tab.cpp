/*
 * Builds the query tab and connects its editor, results and side panels to the run controller and
 * the workspace. Run requests take a snapshot of the editor, ask about staged grid edits and go to
 * the controller, which answers through the listener methods (run_starting, result_added,
 * followed, run_done and others). Those update result_views_, whose entries share their index with
 * result_tabs(); a grid is made when its result is first shown. Messages for the workspace leave
 * as TabEvents through emit_event. Catalog reads, commits and text copies run on the database
 * runtime and come back through kit::deliver_to, while callbacks handed to other objects hold a
 * QPointer, since the tab may be gone when they run.
 */
#include "src/query/query_tab.h"

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QTextDocument>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <set>

#include "core/ddl/table_def.h"
#include "core/export/text_table.h"
#include "core/join.h"
#include "core/platform/platform.h"
#include "core/runtime.h"
#include "core/saved.h"
#include "core/sql/caret.h"
#include "core/sql/classify.h"
#include "core/sql/format.h"
#include "core/sql/params.h"
#include "core/sql/quote.h"
#include "core/sql/split.h"
#include "core/sql/statements.h"
#include "core/text.h"
#include "src/grid/data_grid.h"
#include "src/grid/grid_copy.h"
#include "src/grid/toolbar_bar.h"
#include "src/kit/controls.h"
#include "src/kit/editor.h"
#include "src/kit/element.h"
#include "src/kit/icons.h"
#include "src/kit/spinner.h"
#include "src/kit/theme.h"
#include "src/query/ai_link.h"
#include "src/query/completion.h"
#include "src/query/messages.h"
#include "src/query/statement_highlight.h"
#include "src/query/tab_look.h"
#include "src/query/text_view.h"
#include "src/saved/library_state.h"
#include "src/saved/save_dialog.h"
#include "src/theme/ui.h"
#include "src/view_api/keys.h"
#include "src/view_api/open_tabs.h"
#include "src/view_api/rules.h"
#include "src/view_api/widgets.h"

namespace quarn::query {

namespace session = core::session;
namespace sql = core::sql;
using tab_look::label_of;
using tab_look::token;
using theme::PaletteToken;

// The session is handed to controller_ first and moved into connection_ later, and row_cap and
// row_limit read controller_. Members are initialised in the order the class declares them, not in
// the order of this list, so controller_ must stay declared before the other three.
QueryTab::QueryTab(view_api::ViewContext context, std::string database,
                   std::vector<std::string> database_names, const std::string& sql, uint64_t cap,
                   QWidget* parent)
    : QWidget(parent),
      controller_(std::make_unique<QueryController>(context.session, std::move(database), this,
                                                    static_cast<QueryController::Listener*>(this))),
      row_cap(controller_->row_cap),
      row_limit(controller_->row_limit),
      host_(context.host),
      connection_(std::move(context.session)),
      database_names_(std::move(database_names)) {
  setObjectName("query-tab");
  keys::set_key_context(this, keys::kQueryTab);
  row_cap = cap;
  setAutoFillBackground(true);

  auto* root = new QVBoxLayout(this);
  root_ = root;
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);

  auto* toolbar = new QWidget(this);
  toolbar->setObjectName("toolbar");
  toolbar->setFixedHeight(36);
  // The tab may be narrower than the whole row: it must not make the
  // window wider, the labels give way instead (fit_toolbar).
  toolbar->setMinimumWidth(0);
  toolbar->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  auto* bar = new QHBoxLayout(toolbar);
  bar->setContentsMargins(8, 0, 8, 0);
  bar->setSpacing(2);
  toolbar_ = toolbar;
  toolbar_row_ = bar;
  build_toolbar(bar);
  toolbar->installEventFilter(this);
  root->addWidget(toolbar);

  split_ = new QSplitter(Qt::Vertical, this);
  split_->setObjectName("split");
  split_->setHandleWidth(5);
  split_->setChildrenCollapsible(false);
  editor_ = new kit::CodeEditor("query-editor", split_);
  editor_->set_sql(true);
  editor_->setMinimumHeight(60);
  // The byte length is passed along, so the text isn't cut at a zero byte.
  editor_->setText(QString::fromUtf8(sql.data(), static_cast<qsizetype>(sql.size())));
  // The hint is a child of the viewport and lies over the text area. It lets the mouse through, so
  // a click on it still reaches the editor and sets the caret.
  editor_hint_ = new QLabel(
      QString("SELECT …   (%1 runs the statement at the cursor)").arg(label_of("cmd-enter")),
      editor_->viewport());
  editor_hint_->setObjectName("editor-hint");
  editor_hint_->setAttribute(Qt::WA_TransparentForMouseEvents);
  editor_hint_->setStyleSheet(
      QString("color: %1; background: transparent;").arg(token(PaletteToken::TextDim).name()));
  editor_hint_->setVisible(sql.empty());
  place_editor_hint();
  highlight_ = new StatementHighlight(editor_, connection_->driver());
  auto* results = new QWidget(split_);
  results->setObjectName("results");
  build_results(results);
  // The order fixes the indices: 0 is the editor and 1 the results. The stretch factors and the
  // size limits below rely on it.
  split_->addWidget(editor_);
  split_->addWidget(results);
  split_->setStretchFactor(0, 4);
  split_->setStretchFactor(1, 6);
  // The editor keeps between 12 % and 85 % of the body's height.
  connect(split_, &QSplitter::splitterMoved, this, [this] {
    // With sizes 950 and 50 the share is 0.95, clamp_split gives 0.85, and the sizes become 850
    // and 150. A share within the bounds comes back unchanged, which is why the exact comparison
    // of doubles works as the "nothing to do" test.
    const QList<int> sizes = split_->sizes();
    const int total = sizes.value(0) + sizes.value(1);
    // Without any height there is no share to compute, and the division below would be by zero.
    if (total <= 0) return;
    const double share = static_cast<double>(sizes.value(0)) / total;
    const double kept = clamp_split(share);
    if (kept == share) return;
    const int editor = static_cast<int>(kept * total);
    split_->setSizes({editor, total - editor});
  });
  // The editor and results, with the library panel beside them when open.
  query_body_ = new QWidget(this);
  query_body_->setObjectName("query-body");
  auto* body_row = new QHBoxLayout(query_body_);
  body_row->setContentsMargins(0, 0, 0, 0);
  body_row->setSpacing(0);
  // The splitter was created as a child of the tab, because the body that holds it and the library
  // panel is made only now.
  split_->setParent(query_body_);
  body_row->addWidget(split_, 1);
  root->addWidget(query_body_, 1);
  connect(saved::LibraryNotifier::instance(), &saved::LibraryNotifier::changed, this,
          [this] { mount_library(); });
  // The first mount waits for the event loop, so it runs after the constructor has finished. With
  // the tab as context object, the timer is dropped if the tab is destroyed before it fires.
  QTimer::singleShot(0, this, [this] { mount_library(); });
  // Development hook: the save dialog of the first query tab, as Ctrl+Shift+S.
  static bool dev_save_done = false;
  if (const char* dev = std::getenv("QUARN_DEV_SAVE"); dev != nullptr && !dev_save_done) {
    dev_save_done = true;
    QTimer::singleShot(800, this, [this] { open_save_dialog(); });
  }

  // Typing changes nothing the workspace shows: no `changed` per key (it
  // re-renders the strips and side panels).
  connect(editor_, &QsciScintilla::cursorPositionChanged, this, [this] { ++snapshot_changes_; });
  // Both handlers count the change instead: snapshot_revision() adds snapshot_changes_, so a
  // caller comparing revisions still notices typing and caret moves. One key may count twice,
  // which does no harm as just a difference matters.
  connect(editor_, &QsciScintilla::textChanged, this, [this] {
    ++snapshot_changes_;
    editor_hint_->setVisible(editor_->length() == 0);
    // The hint must be visible first, because place_editor_hint returns at once for a hidden one.
    if (editor_hint_->isVisible()) place_editor_hint();
  });

  completion_databases_ = std::make_shared<std::vector<std::string>>(database_names_);
  completion_ = std::make_unique<SqlCompletion>(connection_, controller_->database_cell(),
                                                completion_databases_);
  popup_ = new CompletionPopup(this);
  connect(popup_, &QListWidget::itemClicked, this, [this] { accept_completion(); });
  // Scintilla sends this for typed characters, not for text set by the program, so loading or
  // formatting a script doesn't open the completion list.
  connect(editor_, &QsciScintillaBase::SCN_CHARADDED, this, [this](int) { on_char_added(); });
  // Two filters are needed: keys and focus changes arrive at the editor, while resizes of the text
  // area arrive at its viewport.
  editor_->installEventFilter(this);
  editor_->viewport()->installEventFilter(this);

  const char* mode = std::getenv("QUARN_DEV_RESULT_MODE");
  // Any other value, or no variable, leaves the tab in grid mode.
  text_mode_ = mode != nullptr && std::string_view(mode) == "text";

  keys::on_action(this, Action::RunAll, [this] { run_all(); });
  keys::on_action(this, Action::RunStatement, [this] { run_statement_at_cursor(); });
  keys::on_action(this, Action::StopQuery, [this] { stop_tab_run(); });
  keys::on_action(this, Action::Explain, [this] { explain_at_cursor(); });
  keys::on_action(this, Action::FormatSql, [this] { format_editor_sql(); });
  keys::on_action(this, Action::ToggleComment, [this] { toggle_line_comments(); });
  // The dialog and the two panels open from the event loop, after the handling of the shortcut has
  // returned.
  keys::on_action(this, Action::SaveQuery,
                  [this] { QTimer::singleShot(0, this, [this] { open_save_dialog(); }); });
  keys::on_action(this, Action::ToggleLibrary,
                  [this] { QTimer::singleShot(0, this, [this] { toggle_library(); }); });
  keys::on_action(this, Action::ToggleAi,
                  [this] { QTimer::singleShot(0, this, [this] { toggle_ai_panel(); }); });
  keys::on_action(this, Action::Find, [this] { find_input_->setFocus(); });
  keys::on_action(this, Action::CommitEdits, [this] { commit_grid_edits(); });
  connect(kit::ThemeNotifier::instance(), &kit::ThemeNotifier::changed, this, &QueryTab::restyle);
  render();
  // This comes last because session_opened and the other listener calls render into the widgets
  // built above.
  controller_->open_session();
}

QueryTab::~QueryTab() {
  // The stored tabs keep this tab's text for the writes after it.
  saved::keep_open_tab_text(this);
  // The grids go with the tab; their outcomes are shared and outlive them,
  // and the controller lets go of its run as it goes.
}

core::ConnectionConfig QueryTab::config() const { return connection_->current_config(); }

void QueryTab::set_title(QString title) {
  title_ = std::move(title);
  ++snapshot_changes_;
  emit_changed();
}

std::string QueryTab::sql() const { return editor_bytes(); }

// Scintilla positions count bytes, not characters: in UTF-8 a caret behind "é" at the start of the
// text is at 2. They can therefore index the string that sql() returns.
size_t QueryTab::cursor_bytes() const {
  return static_cast<size_t>(editor_->SendScintilla(QsciScintillaBase::SCI_GETCURRENTPOS));
}

// Moving the caret this way also drops the selection and scrolls the caret into view.
void QueryTab::set_cursor_bytes(size_t offset) {
  editor_->SendScintilla(QsciScintillaBase::SCI_GOTOPOS, static_cast<unsigned long>(offset));
}

void QueryTab::set_sql(const std::string& text) {
  editor_->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

// The panel keeps these callbacks and may call them late. Once the tab is destroyed the getters
// give empty values or 0, and the others do nothing.
saved::LibraryTabLink QueryTab::library_link() {
  saved::LibraryTabLink link;
  link.tab_id = this;
  link.tab = this;
  link.host = host_;
  const core::ConnectionConfig c = config();
  link.connection_id = c.id;
  link.connection_name = c.name;
  QPointer<QueryTab> weak(this);
  link.text = [weak] { return weak ? weak->sql() : std::string(); };
  link.caret = [weak] { return weak ? weak->cursor_bytes() : size_t{0}; };
  link.insert_at_caret = [weak](const std::string& text) {
    if (!weak) return;
    auto* ed = weak->editor_;
    const auto at = ed->SendScintilla(QsciScintillaBase::SCI_GETCURRENTPOS);
    // Read before the insertion. Without a selection the caret is moved behind the new text (at
    // 10, five bytes inserted, it goes to 15). With one it is left alone, because SCI_GOTOPOS
    // would drop the selection.
    const bool selection = ed->hasSelectedText();
    ed->SendScintilla(QsciScintillaBase::SCI_INSERTTEXT, at, text.c_str());
    if (!selection) {
      ed->SendScintilla(QsciScintillaBase::SCI_GOTOPOS,
                        static_cast<unsigned long>(at) + text.size());
    }
    ed->setFocus();
  };
  link.replace_text = [weak](const std::string& text) {
    if (!weak) return;
    weak->set_sql(text);
    weak->editor_->setFocus();
  };
  link.set_title = [weak](const std::string& name) {
    if (weak) weak->apply_saved_title(name);
  };
  link.database = [weak] { return weak ? weak->database() : std::string(); };
  link.apply_database = [weak](const std::string& db) {
    if (weak) weak->apply_tab_database(db);
  };
  link.run = [weak](const std::string& text) {
    if (weak) weak->run_text(text);
  };
  return link;
}

// Brings this tab in line with the stored panel state, and can be called any number of times: at
// the start, after a toggle and whenever the notifier reports a change. The panel is created at
// the first opening and afterwards just hidden and shown, so it keeps its contents.
void QueryTab::mount_library() {
  const saved::LibraryState state = saved::load_library_panel_state();
  saved::LibraryPanel* panel = saved::find_library_panel(this);
  if (!state.open) {
    if (panel) panel->hide();
    return;
  }
  if (!panel) {
    panel = saved::library_panel_for_tab(library_link(), query_body_);
    query_body_->layout()->addWidget(panel);
  }
  panel->set_wanted_width(saved::shown_library_width(state.width));
  panel->show();
}

void QueryTab::toggle_library() {
  saved::LibraryTabLink link = library_link();
  saved::toggle_library_panel(link, query_body_);
  // The toggle can leave a panel that is a child of the body but has no place in its layout; it
  // would then lie over the editor instead of beside it. mount_library afterwards applies the
  // width and the visibility.
  if (auto* panel = saved::find_library_panel(this);
      panel && panel->parentWidget() == query_body_ && query_body_->layout()->indexOf(panel) < 0) {
    query_body_->layout()->addWidget(panel);
  }
  mount_library();
}

// ---------------------------------------------------------------------------
// The assistant panel.

ai::AiPanel* QueryTab::new_ai_panel() {
  // A tab has one panel, made at first use and then kept. It comes back hidden when new, so
  // callers show it themselves.
  if (ai_panel_) return ai_panel_;
  ai::AiTabLink link;
  QPointer<QueryTab> weak(this);
  link.tab = this;
  link.host = host_;
  link.editor = [weak]() -> kit::CodeEditor* { return weak ? weak->editor_ : nullptr; };
  link.database = [weak] { return weak ? weak->database() : std::string(); };
  link.session = [weak] { return weak ? weak->session() : nullptr; };
  link.toggle = [weak] {
    if (!weak) return;
    // The panel itself asks for this, so it is hidden after its own handler has returned rather
    // than in the middle of it. The tab is checked again, since it may have gone by then.
    QTimer::singleShot(0, weak, [weak] {
      if (weak) weak->toggle_ai_panel();
    });
  };
  // Connects the panel to require_editor_sql through a link that lives for this one call. The
  // outcome is either a call of `ask` with the statement found, or error_text, which is read back
  // from the link below and shown in the panel.
  link.require_sql = [weak](std::string_view kind) {
    if (!weak || !weak->ai_panel_) return;
    QPointer<ai::AiPanel> panel = weak->ai_panel_;
    AiPanelLink l;
    l.editor = [weak]() -> kit::CodeEditor* { return weak ? weak->editor_ : nullptr; };
    l.ask = [panel](const AiRequest& r) {
      if (!panel) return;
      panel->ask(r.kind == AiRequestKind::Explain ? core::ai::AiRequest::explain(r.sql)
                                                  : core::ai::AiRequest::optimize(r.sql, r.plan));
    };
    require_editor_sql(l, kind);
    if (l.error_text && panel) panel->show_error(*l.error_text);
  };
  ai_panel_ = new ai::AiPanel(std::move(link), this);
  ai_panel_->hide();
  // Index 0 is the toolbar and the query body follows, so the panel sits between them.
  root_->insertWidget(1, ai_panel_);
  return ai_panel_;
}

// isHidden and not isVisible: the panel of a tab in the background isn't visible on screen but
// still counts as open.
bool QueryTab::ai_panel_open() const { return ai_panel_ && !ai_panel_->isHidden(); }

// Closing cancels the running request and gives the keyboard back to the editor. Opening loads the
// schema ahead, so that it can be there when the first question is asked.
void QueryTab::toggle_ai_panel() {
  if (ai_panel_open()) {
    ai_panel_->cancel_request();
    ai_panel_->hide();
    focus_editor();
    return;
  }
  ai::AiPanel* panel = new_ai_panel();
  panel->show();
  panel->prefetch_schema();
  panel->focus_prompt();
}

void QueryTab::ask_ai_to_fix(const std::string& sql, const std::string& error) {
  ai::AiPanel* panel = new_ai_panel();
  panel->show();
  panel->ask(core::ai::AiRequest::fix(sql, error));
}

void QueryTab::ai_dev_autopilot() {
  // An existing panel means that this has run, or that the user opened the panel first; in both
  // cases nothing is asked automatically.
  if (ai_panel_) return;
  ai::AiPanel* panel = new_ai_panel();
  panel->show();
  const char* v = std::getenv("QUARN_DEV_AI");
  if (v == nullptr) return;
  const std::string value(v);
  const QString decoded = QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
  // Invalid bytes decode to replacement characters, so the text encoded again differs from the
  // variable.
  if (decoded.toUtf8().toStdString() != value) return;  // not valid UTF-8
  panel->prefetch_schema();
  // A value of one byte, such as "1", just opens the panel. A longer one is taken as the prompt
  // and asked at once.
  if (value.size() >= 2) {
    panel->prompt()->setText(QString::fromStdString(value));
    panel->ask_from_input();
  }
}

void QueryTab::open_save_dialog() {
  const std::string text = sql();
  // Trimming is used for this test alone: a text with content is handed to the dialog with its
  // white space intact.
  if (core::trim_unicode(text).empty()) {
    host_->notify(saved::kNothingToSave);
    return;
  }
  const core::ConnectionConfig c = config();
  saved::SaveTarget target;
  target.tab_id = this;
  target.tab = this;
  QPointer<QueryTab> weak(this);
  target.apply_saved_title = [weak](const std::string& name) {
    if (weak) weak->apply_saved_title(name);
  };
  saved::save_dialog_new(*host_, text, {c.id, c.name, database(), title_.toStdString(), c.driver},
                         std::move(target), std::nullopt);
}

void QueryTab::apply_saved_title(const std::string& name) {
  set_title(QString::fromStdString(name));
}

namespace {

// The text around the caret that completion reads, without a copy: all of
// it when small; in a large script the lines within 64 KiB before and 16 KiB
// after the caret (the statement being typed lies in them), since reading
// 5 MB on every key costs more than a frame.
struct CompletionWindow {
  // Points into the editor's own buffer. It holds until the text changes, so a window is made anew
  // for each use and never stored.
  std::string_view text;
  size_t offset = 0;  // of text[0] in the editor
  // offset + caret is the caret's position in the editor. The completion ranges are moved back by
  // the same offset.
  size_t caret = 0;   // in text
};

// For a script of 5,000,000 bytes with the caret at 1,000,000, the window first spans 934,464 to
// 1,016,384 and is then fitted to whole lines. At 256 KiB or less it is the entire text.
CompletionWindow completion_window(kit::CodeEditor* editor, size_t caret) {
  constexpr size_t kWhole = 256 * 1024;
  constexpr size_t kBefore = 64 * 1024;
  constexpr size_t kAfter = 16 * 1024;
  const auto length = static_cast<size_t>(editor->SendScintilla(QsciScintillaBase::SCI_GETLENGTH));
  // Keeps `caret - from` and the pointer range below within the document.
  caret = std::min(caret, length);
  size_t from = 0;
  size_t to = length;
  if (length > kWhole) {
    // Tested before subtracting: the positions are unsigned, and a caret near the start would wrap
    // around to a huge number.
    from = caret > kBefore ? caret - kBefore : 0;
    to = std::min(length, caret + kAfter);
    // Whole lines: from a line's start, to a line's end.
    auto line_of = [editor](size_t at) {
      return editor->SendScintilla(QsciScintillaBase::SCI_LINEFROMPOSITION,
                                   static_cast<unsigned long>(at));
    };
    if (from > 0) {
      // Skips the line cut in half and starts at the next one. If the caret's own line is longer
      // than 64 KiB, that next start lies behind the caret; `from` then falls back to the caret
      // and from there to the start of its line, so the window grows to hold the whole line up to
      // the caret.
      from = static_cast<size_t>(editor->SendScintilla(
          QsciScintillaBase::SCI_POSITIONFROMLINE, static_cast<unsigned long>(line_of(from) + 1)));
      from = std::min(from, caret);
      from = static_cast<size_t>(editor->SendScintilla(QsciScintillaBase::SCI_POSITIONFROMLINE,
                                                       static_cast<unsigned long>(line_of(from))));
    }
    if (to < length) {
      // The end is moved on to the end of its line, not back, so the window can reach further than
      // 16 KiB after the caret when that line is long.
      to = static_cast<size_t>(editor->SendScintilla(QsciScintillaBase::SCI_GETLINEENDPOSITION,
                                                     static_cast<unsigned long>(line_of(to))));
    }
  }
  const char* p = reinterpret_cast<const char*>(
      editor->SendScintilla(QsciScintillaBase::SCI_GETRANGEPOINTER,
                            static_cast<unsigned long>(from), static_cast<long>(to - from)));
  // An empty window: completion then sees no text and a caret at 0.
  if (p == nullptr) return {};
  return {std::string_view(p, to - from), from, caret - from};
}

}  // namespace

void QueryTab::on_char_added() {
  const bool selected = editor_->SendScintilla(QsciScintillaBase::SCI_GETSELECTIONEND) >
                        editor_->SendScintilla(QsciScintillaBase::SCI_GETSELECTIONSTART);
  const CompletionWindow w = completion_window(editor_, cursor_bytes());
  // A selection or a character that triggers nothing closes a list left open by the key before.
  if (selected || !is_completion_trigger(w.text, w.caret)) {
    popup_->hide();
    return;
  }
  // The list is shown right away from what is known so far. If the catalog has to be read first,
  // ensure_catalog's delivery makes the list again while it is still open.
  ensure_catalog();
  show_completion();
}

void QueryTab::show_completion() {
  const size_t caret = cursor_bytes();
  const CompletionWindow w = completion_window(editor_, caret);
  auto items = completion_->completions(w.text, w.caret);
  if (items.empty()) {
    popup_->hide();
    return;
  }
  // The ranges come back relative to the window, but accept_completion replaces text by positions
  // in the editor. With a window starting at 934,500, a range from 40 to 43 becomes 934,540 to
  // 934,543.
  for (CompletionItem& item : items) {
    item.edit_start += w.offset;
    item.edit_end += w.offset;
  }
  const auto pos = static_cast<long>(caret);
  const int x =
      static_cast<int>(editor_->SendScintilla(QsciScintillaBase::SCI_POINTXFROMPOSITION, 0UL, pos));
  const int y =
      static_cast<int>(editor_->SendScintilla(QsciScintillaBase::SCI_POINTYFROMPOSITION, 0UL, pos));
  const long line = editor_->SendScintilla(QsciScintillaBase::SCI_LINEFROMPOSITION,
                                           static_cast<unsigned long>(pos));
  const int h = static_cast<int>(
      editor_->SendScintilla(QsciScintillaBase::SCI_TEXTHEIGHT, static_cast<unsigned long>(line)));
  // The caret's point is in viewport coordinates and the popup is a child of the tab, hence the
  // mapping. Adding the line height puts the list below the line being typed.
  popup_->show_items(items, editor_->viewport()->mapTo(this, QPoint(x, y + h)));
}

void QueryTab::accept_completion() {
  const CompletionItem* item = popup_->current();
  if (item == nullptr) {
    popup_->hide();
    return;
  }
  // `item` points into the popup's list. The copy stays usable whatever hiding does to that list.
  const CompletionItem chosen = *item;
  popup_->hide();
  // The range is checked against the text as it is now: it may have
  // changed since the list was made.
  const auto size = static_cast<size_t>(editor_->SendScintilla(QsciScintillaBase::SCI_GETLENGTH));
  if (chosen.edit_start > chosen.edit_end || chosen.edit_end > size) return;
  // Replaces through Scintilla's target range, which needs no selection. In "SELECT * FROM cu" the
  // range is 14 to 16; with "customers" (9 bytes) put there, the caret ends at 14 + 9 = 23.
  editor_->SendScintilla(QsciScintillaBase::SCI_SETTARGETSTART,
                         static_cast<unsigned long>(chosen.edit_start));
  editor_->SendScintilla(QsciScintillaBase::SCI_SETTARGETEND,
                         static_cast<unsigned long>(chosen.edit_end));
  editor_->SendScintilla(QsciScintillaBase::SCI_REPLACETARGET,
                         static_cast<unsigned long>(chosen.new_text.size()),
                         chosen.new_text.c_str());
  editor_->SendScintilla(QsciScintillaBase::SCI_GOTOPOS,
                         static_cast<unsigned long>(chosen.edit_start + chosen.new_text.size()));
}

// Starts a background read of the current database's tables unless there is no database, it is
// cached, a read is under way or an earlier one failed. It never waits, so it can be called on
// each typed character.
void QueryTab::ensure_catalog() {
  const std::string db = database();
  if (db.empty() || catalog_failed_.contains(db) || session::schema_cache_get(*connection_, db)) {
    return;
  }
  // Read again once a schema change made the session forget it.
  if (auto it = catalog_tasks_.find(db); it != catalog_tasks_.end() && it->second.pending()) return;
  // A failed read is not retried on every key. Only completion reads it:
  // quitting does not wait for a slow server.
  auto task = core::db_runtime().spawn_blocking_read([core = connection_, db] {
    // The worker thread gets its own copies of the session pointer and the database name and
    // returns just whether the read worked; it touches no member of the tab.
    return static_cast<bool>(session::load_table_columns_and_keys(*core, db, false));
  });
  catalog_tasks_[db] = kit::deliver_to(this, task, [this, db](const auto& done) {
    if (done.error() || !done.get()) {
      catalog_failed_.insert(db);
      return;
    }
    // The user may have closed the list or switched the database during the read. A closed list
    // isn't opened again, as that would surprise someone who has moved on.
    if (popup_->isVisible() && database() == db) show_completion();
  });
}

// One filter serves the toolbar, the result strip, the editor and its viewport. The resize and
// focus cases do their work and let the event pass on; true is returned just for the keys that
// steer an open completion list.
bool QueryTab::eventFilter(QObject* watched, QEvent* event) {
  if (watched == toolbar_ && event->type() == QEvent::Resize) fit_toolbar();
  if (strip_scroll_ != nullptr && watched == strip_scroll_->viewport() &&
      event->type() == QEvent::Resize) {
    place_tab_buttons();
  }
  if (watched == editor_ && event->type() == QEvent::FocusOut) popup_->hide();
  if (watched == editor_->viewport() && event->type() == QEvent::Resize &&
      !editor_hint_->isHidden()) {
    place_editor_hint();
  }
  // From here on the event belongs to the editor and the list is open, so without a list the keys
  // below keep their usual meaning in the editor.
  if (watched != editor_ || !popup_->isVisible()) return QWidget::eventFilter(watched, event);
  const bool key = event->type() == QEvent::KeyPress;
  if (!key && event->type() != QEvent::ShortcutOverride) {
    return QWidget::eventFilter(watched, event);
  }
  auto* k = static_cast<QKeyEvent*>(event);
  // The keypad modifier is ignored so that Enter on the number pad accepts an entry too. With
  // Ctrl, Shift or Alt held the key isn't the list's.
  const bool plain = (k->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
  const int code = k->key();
  const bool ours =
      plain && (code == Qt::Key_Up || code == Qt::Key_Down || code == Qt::Key_Tab ||
                code == Qt::Key_Return || code == Qt::Key_Enter || code == Qt::Key_Escape);
  if (!ours) {
    // Moving, deleting or a shortcut ends the list; typed text renews it.
    const QString t = k->text();
    // A printable key leaves the list open, because on_char_added follows it and renews or closes
    // the list. Backspace has a text as well, but not a printable one, so it closes the list. A
    // modifier pressed alone keeps it open, as when Shift begins a capital letter.
    const bool typed =
        !t.isEmpty() && t[0].isPrint() &&
        !(k->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
    const bool modifier = code == Qt::Key_Shift || code == Qt::Key_Control || code == Qt::Key_Alt ||
                          code == Qt::Key_Meta;
    if (key && !typed && !modifier) popup_->hide();
    return QWidget::eventFilter(watched, event);
  }
  // Taken before the window's shortcuts see them.
  event->accept();
  // Qt sends ShortcutOverride before KeyPress for the same key. The first is accepted, which keeps
  // shortcuts from firing, and the action waits for the second; otherwise one press of Down would
  // move two entries.
  if (!key) return true;
  if (code == Qt::Key_Up) popup_->move_selection(-1);
  if (code == Qt::Key_Down) popup_->move_selection(1);
  if (code == Qt::Key_Escape) popup_->hide();
  if (code == Qt::Key_Tab || code == Qt::Key_Return || code == Qt::Key_Enter) accept_completion();
  return true;
}

void QueryTab::focus_editor() { editor_->setFocus(); }

void QueryTab::set_row_cap(uint64_t cap) {
  row_cap = cap;
  render_toolbar();
}

void QueryTab::set_text_mode(bool on) {
  text_mode_ = on;
  render();
}

void QueryTab::stop_tab_run() {
  controller_->stop();
  render();
}

// ---------------------------------------------------------------------------
// What the controller tells.

void QueryTab::state_changed() {
  emit_changed();
  render();
}

void QueryTab::session_opened() {
  // The check for the panel keeps a session that opens again from starting the prompt a second
  // time.
  if (std::getenv("QUARN_DEV_AI") != nullptr && !ai_panel_) {
    QTimer::singleShot(0, this, [this] { ai_dev_autopilot(); });
  }
  emit_changed();
  render();
}

// Drops the widgets of the previous results, and with them any edits staged in their grids, which
// is why the run methods go through ask_before_discarding first. deleteLater is used because the
// run may have been started from a signal of one of these grids.
void QueryTab::run_starting() {
  popup_->hide();
  for (auto& v : result_views_) {
    if (v.grid) v.grid->deleteLater();
    if (v.text_view) v.text_view->deleteLater();
  }
  result_views_.clear();
  active_result_ = 0;
}

void QueryTab::run_started() {
  messages_->set_log(&run_log());
  emit_changed();
  render();
}

void QueryTab::result_added(size_t index) {
  // active_grid and result_grid check an index against result_tabs() alone and then use it on
  // result_views_, so this list has to grow before anything asks for the new result's grid.
  result_views_.resize(index + 1);
  if (index == 0) {
    active_result_ = 0;
    // The first result gets its grid at once. The grids of later ones are made by
    // set_active_result, so a script with many results doesn't build a grid for each.
    result_grid(0);
  }
}

// When `moved` is set, everything is drawn again. Without it, while the run goes on, just the
// footer and the toolbar are, which keeps the frequent calls cheap. A text view on screen is
// refreshed in each case.
void QueryTab::followed(bool moved, bool done) {
  if (moved) {
    // A run that ends without any result has nothing for an older index to point at.
    if (done && result_tabs().empty()) active_result_ = 0;
    messages_->refresh();
    render();
  } else if (!done) {
    render_footer();
    render_toolbar();
  }
  if (TextResultView* view = text_view(); view && body_->currentWidget() == view) view->refresh();
}

namespace {

// The label of the table a result's first column was read from; none for a
// column of no table (SELECT 1), which Copy as SQL and exports would
// otherwise name as an empty quoted table.
std::string origin_label(core::Driver driver, const core::ResultColumn& column) {
  core::TableRef table = core::origin_table(column);
  if (table.name.empty()) return {};
  return sql::table_ref_label(driver, table);
}

}  // namespace

void QueryTab::result_finished(size_t index) {
  // A grid made while the rows came may have had no origins yet.
  const ResultTab& rt = *result_tabs()[index];
  if (grid::DataGrid* g = result_views_[index].grid; g && !rt.outcome->columns.empty()) {
    g->set_origin_table(origin_label(connection_->driver(), rt.outcome->columns[0]));
  }
}

// This and the other per-result callbacks update a grid that exists already. For a result without
// one they can do nothing: result_grid reads the same fields of the ResultTab when it makes the
// grid.
void QueryTab::source_found(size_t index) {
  const ResultTab& rt = *result_tabs()[index];
  if (grid::DataGrid* g = result_views_[index].grid; g && rt.source_table) {
    g->set_source_table(*rt.source_table);
  }
}

void QueryTab::edit_checked(size_t index) {
  const ResultTab& rt = *result_tabs()[index];
  if (grid::DataGrid* g = result_views_[index].grid) {
    g->set_read_only_reason(edit_notice(rt.edit_state, rt.edit_note));
  }
}

void QueryTab::keys_checked(size_t index) {
  const ResultTab& rt = *result_tabs()[index];
  if (grid::DataGrid* g = result_views_[index].grid) {
    if (rt.edit_state == EditState::Editable && rt.key_columns) {
      // The editors and key columns are set before the read-only reason is replaced, so the grid
      // isn't opened for editing without knowing its keys. result_grid keeps the same order.
      g->set_edit_form(rt.column_editors, *rt.key_columns);
    }
    g->set_read_only_reason(edit_notice(rt.edit_state, rt.edit_note));
  }
  // The footer describes the active result, so a check that finishes for another tab doesn't touch
  // it.
  if (index == active_result_) render_footer();
}

void QueryTab::texts_written() { messages_->refresh(); }

void QueryTab::schema_changed(const std::string& database) { host_->schema_changed(database); }

void QueryTab::run_done() {
  emit_changed();
  emit_inspector_refresh();
  render();
}

// ---------------------------------------------------------------------------
// Events to the workspace.

void QueryTab::emit_event(TabEvent event) {
  // The kind is read before the event is moved into the host's queue. A change is told twice: as a
  // Qt signal to those connected and as an event to the workspace.
  if (event.kind == TabEvent::Kind::Changed) emit changed();
  host_->post(std::move(event));
}

void QueryTab::emit_changed() { emit_event(TabEvent{}); }

void QueryTab::emit_inspector_refresh() {
  TabEvent e;
  e.kind = TabEvent::Kind::InspectorRefresh;
  emit_event(std::move(e));
}

void QueryTab::emit_modal(std::shared_ptr<ModalRequest> request) {
  TabEvent e;
  e.kind = TabEvent::Kind::Modal;
  // The content is moved out of the shared request. The caller must not use the request again
  // after this call.
  e.modal = std::move(*request);
  emit_event(std::move(e));
}

void QueryTab::notify(std::string text) {
  TabEvent e;
  e.kind = TabEvent::Kind::Notify;
  e.text = std::move(text);
  emit_event(std::move(e));
}

void QueryTab::export_all(grid::DataGrid* g,
                          std::shared_ptr<const view_api::ExportSource> from_grid) {
  // The toolbar's button can be pressed without an active grid, and a grid may have no outcome
  // attached yet.
  if (g == nullptr || !g->outcome()) return;
  // The grid's own description (selection, order, keys, table, session), or
  // the loaded rows for the toolbar's button.
  auto source =
      from_grid
          ? std::move(from_grid)
          : std::make_shared<const view_api::ExportSource>(grid::export_source(*g, false, false));
  auto req = std::make_shared<ModalRequest>();
  req->kind = ModalKind::ExportAll;
  req->export_source = std::move(source);
  emit_modal(std::move(req));
}

// ---------------------------------------------------------------------------
// The tab as the window sees it.

view_api::TabLook QueryTab::look() const {
  view_api::TabLook l;
  l.title = title();
  l.icon = "icons/file-code.svg";
  l.tint = theme::PaletteToken::SqlFunction;
  l.busy = busy();
  return l;
}

uint64_t QueryTab::held_bytes() const {
  uint64_t n = 0;
  for (const auto& rt : result_tabs()) {
    if (rt->outcome) n += core::outcome_held_bytes(*rt->outcome);
  }
  return n;
}

uint64_t QueryTab::held_rows() const {
  uint64_t n = 0;
  for (const auto& rt : result_tabs()) {
    if (rt && rt->outcome) n += core::outcome_row_count(*rt->outcome);
  }
  return n;
}

// Looks at the last result alone: while it is being filled its row count is shown. Before the
// first result, or between two, a busy tab just says that it is running.
std::string QueryTab::activity() const {
  if (!result_tabs().empty() && result_tabs().back()->outcome &&
      !result_tabs().back()->outcome->finished()) {
    const uint64_t rows = core::outcome_row_count(*result_tabs().back()->outcome);
    return "Fetching… " + core::format_count_compact(rows) + " " +
           std::string(core::count_noun(rows, "row", "rows"));
  }
  return busy() ? "Running…" : "";
}

// Returns true on every path, also when it refuses or merely asks. With no run, or one still
// going, there is nothing to do.
bool QueryTab::refresh_view() {
  const core::RunStatePtr run = current_run();
  if (!run || !run->is_done()) return true;
  if (staged_edit_count() > 0) {
    notify("Commit or discard the staged changes first");
    return true;
  }
  // The recorded statements of the last run; before the tab records them,
  // those that left a result. A run that refused a statement counts as one
  // that may write.
  std::vector<std::string> statements;
  // This list serves to decide and to fill the question. The run itself is started by refresh(),
  // which takes last_batch().
  if (auto recorded = saved::last_run_statements(this)) {
    statements = std::move(*recorded);
  } else {
    const RunLog& log = run_log();
    for (size_t i = 0; i < log.size(); ++i) statements.push_back(log.statement(i));
  }
  if (statements.empty()) return true;
  // The refused statement left no result, so a list taken from the run log can consist of reads
  // alone although the batch held a write.
  const bool refused_before = core::run_note(*run).has_value();
  QPointer<QueryTab> weak = this;
  // The tab's own re-run; where the run itself asks about writes (safe
  // mode, production), that is the one question.
  auto again = [weak] {
    if (weak && weak->session()) weak->refresh();
  };
  const core::ConnectionConfig now = config();
  // Two ways to go on without asking here: either the run will ask its own question, so a second
  // one would be a repeat, or the statements are all reads and no statement was refused before.
  if (risk_confirmation(statements, now) ||
      (!refused_before && app::all_statements_read(statements, now.driver))) {
    again();
    return true;
  }
  // Anything else that may write asks first, as a run would.
  std::string message = "Refresh runs these statements again:\n";
  for (const auto& st : statements) message += "\n" + st;
  emit_modal(std::make_shared<ModalRequest>(
      ModalRequest::confirm("Run again?", message, "Run Anyway", again, true)));
  return true;
}

bool QueryTab::insert_sql(const std::string& sql) {
  editor_->insert(QString::fromStdString(sql));
  return true;
}

void QueryTab::insert_sql_block(const std::string& text, bool run) {
  const core::SqlBlockInsertion ins = core::sql_block_insertion(sql(), cursor_bytes(), text);
  // Moving the caret first also drops any selection, so the replacement below inserts the block
  // and doesn't overwrite selected text.
  set_cursor_bytes(ins.at);
  editor_->SendScintilla(QsciScintillaBase::SCI_REPLACESEL, 0UL, ins.block.c_str());
  focus_editor();
  // Runs the new statement alone, not the rest of the editor. If run_text refuses because the tab
  // is busy, the block stays in the editor.
  if (run) run_text(ins.sql);
}

void QueryTab::open_join_builder_from_editor() {
  const core::JoinSeedTables seed =
      core::join_seeds_at_caret(sql(), cursor_bytes(), connection_->driver());
  QPointer<QueryTab> weak(this);
  TabEvent e;
  e.kind = TabEvent::Kind::OpenJoinBuilder;
  e.join_seed = {seed.base, seed.joined};
  e.database = database();
  // The join builder sends its statement back here whenever the user is done, possibly after this
  // tab was closed.
  e.sql_target = [weak](std::string text, bool run) {
    if (weak) weak->insert_sql_block(text, run);
  };
  emit_event(std::move(e));
}

bool QueryTab::commit_staged() {
  commit_grid_edits();
  return true;
}

void QueryTab::closing() {
  stop_tab_run();
  if (ai_panel_) ai_panel_->cancel_request();
  saved::forget_open_tab(this);
}

bool QueryTab::dev_step(std::string_view command, std::string_view argument) {
  if (command == "text") {
    set_text_mode(true);
    update();
    return true;
  }
  if (command == "sql") {
    editor_->setText(QString::fromUtf8(argument.data(), static_cast<qsizetype>(argument.size())));
    run_all();
    return true;
  }
  return false;
}

uint64_t QueryTab::snapshot_revision() const {
  const std::string db = database();
  // The database can change without any editor signal, so the change is noticed here, when the
  // revision is asked for. With a revision part of 2 and 40 counted changes the result is 42;
  // after a switch of database it is 43.
  if (db != snapshot_database_) {
    snapshot_database_ = db;
    ++snapshot_revision_;
  }
  // Both counters only grow, so their sum changes with either.
  return snapshot_revision_ + snapshot_changes_;
}

std::optional<core::TabSnapshot> QueryTab::snapshot() const {
  // snapshot_without_sql returns a value on every path, so it is dereferenced without a test.
  auto snap = snapshot_without_sql();
  snap->sql = sql();
  return snap;
}

std::optional<core::TabSnapshot> QueryTab::snapshot_without_sql() const {
  core::TabSnapshot snap;
  snap.title = title().toStdString();
  snap.cursor = cursor_bytes();
  snap.database = database();
  return snap;
}

// Lends the text without a copy, for callers that take the rest from snapshot_without_sql. The
// view points into the editor's buffer and must be used before the text changes.
std::optional<std::string_view> QueryTab::lend_sql() const {
  const auto length = editor_->SendScintilla(QsciScintillaBase::SCI_GETLENGTH);
  // An empty editor is a valid empty text. nullopt is kept for the case where the editor gives no
  // pointer, so a caller can tell the two apart.
  if (length <= 0) return std::string_view();
  // The range pointer moves the editor's gap out of the range (never
  // allocating), so the text is one run of bytes.
  const char* text = reinterpret_cast<const char*>(editor_->SendScintilla(
      QsciScintillaBase::SCI_GETRANGEPOINTER, static_cast<unsigned long>(0), length));
  if (text == nullptr) return std::nullopt;
  return std::string_view(text, static_cast<size_t>(length));
}

// ---------------------------------------------------------------------------
// The editor.

std::string QueryTab::editor_bytes() const {
  // The explicit length keeps zero bytes inside the text. The copy is made at once, as the pointer
  // doesn't outlast a change of the document.
  const auto length = static_cast<size_t>(editor_->SendScintilla(QsciScintillaBase::SCI_GETLENGTH));
  const char* text = reinterpret_cast<const char*>(
      editor_->SendScintilla(QsciScintillaBase::SCI_GETCHARACTERPOINTER));
  return text != nullptr ? std::string(text, length) : std::string();
}

QueryTab::Snapshot QueryTab::editor_text() const {
  Snapshot s;
  s.text = editor_bytes();
  const auto a =
      static_cast<size_t>(editor_->SendScintilla(QsciScintillaBase::SCI_GETSELECTIONSTART));
  const auto b =
      static_cast<size_t>(editor_->SendScintilla(QsciScintillaBase::SCI_GETSELECTIONEND));
  // The limits guarantee that substr below and the callers' own cuts stay within the text; substr
  // throws when its start lies past the end.
  s.sel_start = std::min(a, s.text.size());
  s.sel_end = std::min(b, s.text.size());
  s.caret = std::min(cursor_bytes(), s.text.size());
  // `selection` stays unset when nothing is selected. Callers test it to choose between the
  // selection and the whole text, or the statement at the caret.
  if (s.sel_end > s.sel_start) s.selection = s.text.substr(s.sel_start, s.sel_end - s.sel_start);
  return s;
}

void QueryTab::set_editor_text_and_caret(const std::string& text, size_t caret) {
  set_sql(text);
  set_cursor_bytes(std::min(caret, text.size()));
}

void QueryTab::format_editor_sql() {
  const Snapshot s = editor_text();
  const core::Driver d = connection_->driver();
  if (!s.selection) {
    // Without a selection the whole text is replaced and the caret goes to its end, since its old
    // offset means nothing in the new layout.
    const std::string formatted = sql::format_sql(s.text, d);
    set_editor_text_and_caret(formatted, formatted.size());
  } else {
    const std::string formatted = sql::format_sql(*s.selection, d);
    // Text before and after the selection stays as it is. For a selection from 10 to 20 that
    // formats to 14 bytes, the caret ends at 10 + 14 = 24.
    std::string text = s.text.substr(0, s.sel_start) + formatted + s.text.substr(s.sel_end);
    set_editor_text_and_caret(text, s.sel_start + formatted.size());
  }
  // The formatted lines are short: the sideways scroll of the long line
  // before would leave them cut off on the left.
  editor_->SendScintilla(QsciScintillaBase::SCI_SCROLLCARET);
  editor_->SendScintilla(QsciScintillaBase::SCI_SETXOFFSET, 0UL);
}

void QueryTab::place_editor_hint() {
  // A hidden hint keeps its text: it is placed again when it shows.
  if (editor_hint_->isHidden()) return;
  // The first line's text start, right of the gutter and the caret.
  const long x = editor_->SendScintilla(QsciScintillaBase::SCI_POINTXFROMPOSITION, 0UL, 0L);
  const long y = editor_->SendScintilla(QsciScintillaBase::SCI_POINTYFROMPOSITION, 0UL, 0L);
  const long line_h = editor_->SendScintilla(QsciScintillaBase::SCI_TEXTHEIGHT, 0UL);
  const long caret_w = editor_->SendScintilla(QsciScintillaBase::SCI_GETCARETWIDTH);
  // Within the editor's width: cut at its end where the editor is narrower.
  if (!editor_hint_->property("hint").isValid()) {
    // The full text is kept in a property the first time. The label itself holds the shortened
    // text afterwards, and eliding that again would never bring the missing end back when the
    // editor grows wider.
    editor_hint_->setProperty("hint", editor_hint_->text());
  }
  const int left = static_cast<int>(x + caret_w + 1);
  // With a viewport of 300 and the text starting at 50, the hint gets 300 - 50 - 8 = 242 pixels.
  // In a very narrow editor the limit keeps the width from going negative.
  const int room = std::max(0, editor_->viewport()->width() - left - 8);
  editor_hint_->setText(editor_hint_->fontMetrics().elidedText(
      editor_hint_->property("hint").toString(), Qt::ElideRight, room));
  editor_hint_->adjustSize();
  editor_hint_->move(left, static_cast<int>(y + (line_h - editor_hint_->height()) / 2));
}

// Icons and style sheets have the colours of the old theme drawn or written into them, so a change
// of theme has to make them again. The hint is placed anew since the text metrics may differ.
void QueryTab::restyle() {
  footer_loader_->setPixmap(kit::icon_pixmap("icons/loader.svg", token(PaletteToken::Accent), 13));
  find_icon_->setIcon(kit::icon("icons/search.svg", token(PaletteToken::TextDim), 13));
  plan_->setFont(result_mono_font());
  // A hint, not text: the dim colour the theme gives placeholders.
  editor_hint_->setStyleSheet(
      QString("color: %1; background: transparent;").arg(token(PaletteToken::TextDim).name()));
  place_editor_hint();
  render_footer();
}

void QueryTab::toggle_line_comments() {
  const Snapshot s = editor_text();
  const size_t from = s.selection ? s.sel_start : s.caret;
  const size_t to = s.selection ? s.sel_end : s.caret;
  // The namespace is needed: inside the class the plain name means this method, which hides the
  // free function.
  const EditorEdit e = query::toggle_line_comments(s.text, from, to, s.caret);
  // When there is nothing to toggle, as on blank lines, the text isn't set again, which would lose
  // the selection for no gain.
  if (e.text == s.text) return;
  set_editor_text_and_caret(e.text, e.caret);
}

// ---------------------------------------------------------------------------
// Runs.

void QueryTab::run_statement_at_cursor() {
  // The run's shortcut never reaches the editor, whose keys end the list.
  popup_->hide();
  if (busy() || controller_->preparing()) return;
  // On a yes the same method runs again from its start. The edits are discarded by then, so it
  // isn't stopped here a second time, and it takes a fresh snapshot of the editor.
  if (ask_before_discarding([this] { run_statement_at_cursor(); })) return;
  auto s = std::make_shared<const Snapshot>(editor_text());
  const core::Driver d = connection_->driver();
  controller_->run_from_editor(
      [s, d] {
        Batch batch;
        if (!s->selection) {
          // With the caret at no statement the batch stays empty.
          if (auto st = sql::statement_at_cursor(s->text, s->caret, d)) batch.push_back(st->sql);
        } else {
          for (auto& st : sql::script_statements(*s->selection, d)) {
            batch.push_back(std::move(st.sql));
          }
        }
        return batch;
      },
      s->text.size());
}

void QueryTab::run_all() {
  popup_->hide();
  if (busy() || controller_->preparing()) return;
  if (ask_before_discarding([this] { run_all(); })) return;
  // Not const, unlike in run_statement_at_cursor: the function below moves the text out of the
  // snapshot, so it can be called just once.
  auto s = std::make_shared<Snapshot>(editor_text());
  const core::Driver d = connection_->driver();
  // Read now, because the text is gone from the snapshot after the function has run.
  const size_t bytes = s->selection ? s->selection->size() : s->text.size();
  controller_->run_from_editor(
      [s, d] {
        // The text the statements are split from becomes the batch's own:
        // split as ranges, nothing is copied.
        std::string text = s->selection ? std::move(*s->selection) : std::move(s->text);
        s->selection.reset();
        s->text = {};
        // The ranges are computed from the text before it is moved into the batch and describe the
        // same bytes there, so the text must not be altered between the two lines.
        const sql::StatementRanges ranges = sql::statement_ranges(text, d);
        return Batch(std::move(text), ranges);
      },
      bytes);
}

void QueryTab::explain_at_cursor() {
  const Snapshot s = editor_text();
  const core::Driver d = connection_->driver();
  std::string candidate;
  if (s.selection) {
    // A selection is explained only when it is one statement: a plan request
    // for a script would run every statement after the first.
    auto parts = sql::script_statements(*s.selection, d);
    if (parts.size() != 1) {
      // A blank selection is passed over without a message. "SELECT 1; SELECT 2" gives the notice
      // that the selection holds 2.
      if (!bare_statement(*s.selection).empty()) {
        notify("Explain needs exactly one statement; the selection holds " +
               std::to_string(parts.size()) + ".");
      }
      return;
    }
    candidate = parts[0].sql;
  } else if (auto st = sql::statement_at_cursor(s.text, s.caret, d)) {
    candidate = st->sql;
  }
  // "SELECT 1;" becomes "SELECT 1", so that no semicolon ends up inside the statement built around
  // it.
  const std::string statement = bare_statement(candidate);
  if (statement.empty() || busy()) return;
  if (ask_before_discarding([this] { explain_at_cursor(); })) return;
  // The form of a plan request depends on the server and its version, not just on the driver.
  const core::ddl::ServerFlavor flavor =
      core::ddl::parse_server_flavor(connection_->server_version);
  controller_->start_run(sql::explain_sql(d, flavor, statement), false, true);
}

void QueryTab::run_text(const std::string& text) {
  if (busy()) return;
  // The text is captured by value, as the answer comes after this call has returned.
  if (ask_before_discarding([this, text] { run_text(text); })) return;
  prepare_and_run(Batch{text});
}

// Returns true when the caller must stop: a question was posted, and `again` is called if the user
// agrees. It doesn't wait for the answer. False means that nothing is staged and the run can go on
// at once.
bool QueryTab::ask_before_discarding(std::function<void()> again) {
  const size_t staged = staged_edit_count();
  if (staged == 0) return false;
  QPointer<QueryTab> weak(this);
  emit_modal(std::make_shared<ModalRequest>(ModalRequest::discard_staged(
      staged, "Running discards them.", "Discard and Run", [weak, again = std::move(again)] {
        if (!weak) return;
        // Discarding has to come first. Otherwise `again` would find the edits still staged and
        // ask the same question once more.
        weak->discard_staged_edits();
        again();
      })));
  return true;
}

void QueryTab::discard_staged_edits() {
  for (auto& v : result_views_) {
    if (v.grid) v.grid->clear_edits();
  }
  // Clears the second part that staged_edit_count adds up, so the count is 0 after this call, as
  // ask_before_discarding needs.
  staged_edits_ = 0;
  emit_changed();
  render();
}

void QueryTab::refresh() {
  if (busy() || last_batch().empty()) return;
  if (staged_edit_count() > 0) {
    notify("Commit or discard the staged changes first");
    return;
  }
  // The run gets its own copy, so last_batch() isn't emptied by the moves below.
  Batch batch = last_batch();
  // A batch of plan requests goes straight to start_run, as explain_at_cursor does. Anything else
  // takes the way of a normal run, with its preparation.
  if (refresh_runs_as_plan(batch)) {
    controller_->start_run(std::move(batch), false, true);
  } else {
    prepare_and_run(std::move(batch));
  }
}

// ---------------------------------------------------------------------------
// Following the run.

void QueryTab::on_grid_event(grid::DataGrid* g, const grid::GridEvent& e) {
  using K = grid::GridEvent::Kind;
  // Kinds without a case here are ignored on purpose by the default branch, so a new grid event
  // has no effect in this tab until it is added.
  switch (e.kind) {
    case K::CursorChanged:
      emit_inspector_refresh();
      break;
    case K::EditsChanged:
      emit_changed();
      render();
      break;
    case K::ViewValue: {
      auto req = std::make_shared<ModalRequest>();
      req->kind = ModalKind::ValueViewer;
      req->title = e.column;
      // A cell without a value opens as an empty text.
      req->text = e.value.value_or("");
      req->pretty_json = true;
      emit_modal(std::move(req));
      break;
    }
    case K::Notice:
      notify(e.text);
      break;
    case K::OpenExportDialog: {
      export_all(g, e.export_source);
      break;
    }
    case K::OpenQuery:
      host_->open_query(e.text);
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------------------
// Session and database.

void QueryTab::set_active_result(size_t index) {
  // The index is set without a check. An index past the results makes result_grid and active_grid
  // return null, and nothing is shown as a grid.
  active_result_ = index;
  result_grid(index);
  emit_inspector_refresh();
  render();
}

// Null also for a valid result whose grid hasn't been made yet, or was deleted. Callers must test
// for it.
grid::DataGrid* QueryTab::active_grid() const {
  if (active_result_ >= result_tabs().size()) return nullptr;
  return result_views_[active_result_].grid.data();
}

// Returns the result's grid, making it at the first request with all that is known about the
// result by then. What is found out later arrives through source_found, edit_checked and
// keys_checked. The result needs at least one column, as the first one is read for the origin.
grid::DataGrid* QueryTab::result_grid(size_t index) {
  if (index >= result_tabs().size()) return nullptr;
  const ResultTab& rt = *result_tabs()[index];
  if (ResultViews& v = result_views_[index]; v.grid) return v.grid.data();
  const core::OutcomePtr& o = rt.outcome;
  auto* g = new grid::DataGrid(grid::GridMode::Query, body_);
  {
    // A running result may still be given its columns' origins.
    core::OutcomeReadLock lock(*o);
    g->set_origin_table(origin_label(connection_->driver(), o->columns[0]));
  }
  g->attach_outcome(o);
  g->set_session(session());
  connect(g, &grid::DataGrid::grid_event, this,
          [this, g](const grid::GridEvent& e) { on_grid_event(g, e); });
  body_->addWidget(g);
  result_views_[index].grid = g;
  // What the editability check decided before the grid was made.
  if (rt.source_table) g->set_source_table(*rt.source_table);
  if (rt.key_columns) g->set_edit_form(rt.column_editors, *rt.key_columns);
  g->set_read_only_reason(edit_notice(rt.edit_state, rt.edit_note));
  return g;
}

size_t QueryTab::staged_edit_count() const {
  size_t n = staged_edits_;
  // Counts the edits of every result, not just the active one, since a new run drops all the grids
  // together.
  for (const auto& v : result_views_) {
    if (v.grid) n += v.grid->pending_change_count();
  }
  return n;
}

QString QueryTab::result_tab_button_label(size_t index) const {
  if (index >= result_tabs().size()) return {};
  return QString::fromStdString(
      result_tab_label(index, result_tabs().size(), result_tabs()[index]->is_plan));
}

QString QueryTab::plan_view_text() const { return plan_->toPlainText(); }

QString QueryTab::footer_text() const { return footer_status_->text(); }

QString QueryTab::pill_text() const {
  // isVisible is also false while the tab itself isn't on screen, and the text is empty then too.
  return footer_pill_->isVisible() ? footer_pill_->text() : QString();
}

// ---------------------------------------------------------------------------
// Commit.

void QueryTab::commit_grid_edits() {
  if (active_result_ >= result_tabs().size()) return;
  grid::DataGrid* g = active_grid();
  if (g == nullptr) return;
  // Takes the changes of the active result alone.
  commit_changes(active_result_, g->pending_row_changes());
}

void QueryTab::commit_changes(size_t index, std::vector<sql::RowChange> changes) {
  // One commit at a time: a second request while one is running is dropped, and the edits stay
  // staged in the grid.
  if (index >= result_tabs().size() || committing_) return;
  const ResultTab& rt = *result_tabs()[index];
  if (rt.edit_state != EditState::Editable || changes.empty()) return;
  // The statements name the table the result's columns were read from, by
  // its parts: never a text cut again, which could name another table.
  core::TableRef table = core::origin_table(rt.outcome->columns[0]);
  CommitCounts counts;
  for (const auto& c : changes) {
    switch (c.kind) {
      case sql::RowChange::Kind::Update:
        ++counts.updates;
        break;
      case sql::RowChange::Kind::Insert:
        ++counts.inserts;
        break;
      case sql::RowChange::Kind::Delete:
        ++counts.deletes;
        break;
    }
  }
  const core::ConnectionConfig cfg = config();
  const bool production = cfg.environment == core::Environment::Production;
  auto text = sql::confirm_write_text(counts.updates, counts.inserts, counts.deletes, cfg.safe_mode,
                                      production);
  std::string warning;
  // A single change has nothing before it that could stay applied, so the warning starts at two.
  if (!rt.engine_without_transactions.empty() && changes.size() > 1) {
    // The server can't take back what a failing commit already applied:
    // say so before, whatever the connection's settings.
    if (!text) {
      // No question was due for this connection, so the text is asked for again as if safe mode
      // were on. A MyISAM table with three changes thus gets a confirmation even where safe mode
      // is off.
      text = sql::confirm_write_text(counts.updates, counts.inserts, counts.deletes, true, false);
    }
    warning = "The table uses " + rt.engine_without_transactions +
              ", which has no transactions: if a statement fails, the ones before it stay applied.";
  }
  // No text means that neither the connection's settings nor the storage engine call for a
  // question, and the commit starts directly.
  if (!text) {
    start_commit(index, std::move(changes), std::move(table));
    return;
  }
  auto req = std::make_shared<ModalRequest>();
  req->kind = ModalKind::Confirm;
  req->title = *text;
  // The title is one line: a warning goes in the body, above the statements.
  std::string statements = sql::row_changes_sql(connection_->driver(), table, changes);
  if (warning.empty()) {
    req->message = std::move(statements);
  } else {
    req->message = std::move(warning);
    req->sql = std::move(statements);
  }
  req->ok_label = production ? "Commit on Production" : "Commit";
  req->danger = production || counts.deletes > 0;
  QPointer<QueryTab> weak(this);
  // mutable, because the changes are moved out when the user confirms. The handler is therefore
  // good for one call.
  req->on_ok = [weak, index, changes = std::move(changes), table]() mutable {
    if (weak) weak->start_commit(index, std::move(changes), table);
  };
  emit_modal(std::move(req));
}

void QueryTab::start_commit(size_t index, std::vector<sql::RowChange> changes,
                            core::TableRef table) {
  // Tested again although commit_changes did so: with a confirmation in between, another commit
  // may have started or a new run may have replaced the results.
  if (committing_ || index >= result_tabs().size()) return;
  // Set before the task starts and cleared as the first step of its delivery, so a failed commit
  // can be tried again.
  committing_ = true;
  // The grid may be deleted while the server works, so it is held weakly and tested before its
  // edits are cleared. `undoable` is read now for the same reason: the result it comes from may be
  // gone later.
  QPointer<grid::DataGrid> g = result_views_[index].grid;
  const bool undoable = result_tabs()[index]->engine_without_transactions.empty();
  auto task = core::db_runtime().spawn_blocking(
      [core = connection_, table = std::move(table), changes = std::move(changes)] {
        return session::apply_changes_in_transaction(*core, table, changes);
      });
  commit_task_ = kit::deliver_to(this, task, [this, g, undoable](const auto& done) {
    committing_ = false;
    auto message = [this](std::string title, std::string text) {
      auto req = std::make_shared<ModalRequest>();
      req->kind = ModalKind::Error;
      req->title = std::move(title);
      req->message = std::move(text);
      emit_modal(std::move(req));
    };
    // Three endings: the task itself failed, the server refused a change, or `r` holds the number
    // of affected rows. The edits are cleared in the last case alone.
    if (done.error()) {
      message("Commit failed", done.error_message());
    } else if (const auto& r = done.get(); !r) {
      // Nothing was applied: the edits stay staged, to be fixed or discarded.
      message(undoable ? "Commit failed — the transaction was rolled back"
                       : "Commit failed — the statements before it stayed applied",
              r.error().text);
    } else {
      if (g) g->clear_edits();
      notify("Committed · " + std::to_string(*r) + " " +
             std::string(core::count_noun(*r, "row", "rows")) + " affected");
      // Runs the reads of the last batch again so that the results show what was committed.
      // Statements of other kinds are left out, as they would take effect a second time: of
      // "UPDATE t …; SELECT …" just the SELECT runs.
      Batch reads;
      for (std::string_view s : last_batch()) {
        if (sql::classify_statement_risk(s, connection_->driver()).category ==
            sql::StatementCategory::Read) {
          reads.push_back(s);
        }
      }
      // Without any reads the present results stay on screen, with their edits cleared.
      if (!reads.empty()) controller_->start_run(std::move(reads), false, false);
    }
    render();
  });
  render();
}

void QueryTab::copy_result_text() {
  if (active_result_ >= result_tabs().size()) return;
  const ResultTab& rt = *result_tabs()[active_result_];
  const ResultViews& v = result_views_[active_result_];
  // The order shown in the grid, sorted or filtered. Null, as for a result without a grid, leaves
  // `rows` unset, and the writer isn't given an order.
  RowOrder order = v.grid ? v.grid->display_order() : nullptr;
  const core::Clock::time_point started = core::Clock::now();
  // The task holds its own references to the outcome and the order, so a new run may replace the
  // result meanwhile. The span below is just a view of that order.
  auto task = core::db_runtime().spawn([o = rt.outcome, order] {
    core::export_::StringSink sink(64 * 1024);
    std::optional<std::span<const uint32_t>> rows;
    if (order) rows = std::span<const uint32_t>(order->data(), order->size());
    const auto written = core::export_::write_result_text_table(*o, rows, sink);
    std::string text = sink.take();
    const uint64_t n = written ? *written : 0;
    return std::make_pair(n, std::move(text));
  });
  copy_task_ = kit::deliver_to(this, task, [this, started](const auto& done) {
    if (done.error()) return;
    const auto& [rows, text] = done.get();
    const QString copied = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    // The clipboard belongs to the UI thread, so the worker builds the text and it is set here. If
    // the task failed, the clipboard keeps what it had.
    QApplication::clipboard()->setText(copied);
    // The size is that of the UTF-8 text in bytes, and the time runs from the request until the
    // text is on the clipboard.
    notify("Copied " + core::count_text(rows, "row", "rows") + " as text · " +
           core::format_size(text.size()) + " · " + duration_text(core::elapsed_us_since(started)));
  });
}

}  // namespace quarn::query
