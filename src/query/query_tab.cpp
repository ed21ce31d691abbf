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
using theme::PaletteToken;

std::map<std::string, ParamEntry>& remembered_parameters() {
  static std::map<std::string, ParamEntry> values;
  return values;
}

namespace {

QColor token(PaletteToken t) {
  return theme::ui_installed() ? theme::ui_global().qcolor(t) : QColor(Qt::gray);
}

// A footer text that ends in an ellipsis when the footer is narrower than
// it, instead of being cut mid-word; its text stays whole.
class FooterText : public QLabel {
 public:
  using QLabel::QLabel;
  QSize minimumSizeHint() const override {
    const int box = width() - contentsRect().width();
    return {box + fontMetrics().horizontalAdvance(QChar(0x2026)),
            QLabel::minimumSizeHint().height()};
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    const QRect r = contentsRect();
    if (fontMetrics().horizontalAdvance(text()) <= r.width()) {
      QLabel::paintEvent(event);
      return;
    }
    QPainter p(this);
    p.setPen(palette().color(foregroundRole()));
    p.setFont(font());
    p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter,
               fontMetrics().elidedText(text(), Qt::ElideRight, r.width()));
  }
};

kit::ColorFn token_fn(PaletteToken t) {
  return [t] { return token(t); };
}

// Calls `fit` after each resize of the widget it watches.
class OnResize : public QObject {
 public:
  OnResize(QWidget* watched, std::function<void()> fit) : QObject(watched), fit_(std::move(fit)) {
    watched->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Resize) fit_();
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void()> fit_;
};

QString label_of(const char* keystroke) {
  return QString::fromStdString(keys::keystroke_label(keystroke));
}

void set_tab_look(kit::ElementStyle& s, bool shown) {
  if (shown) {
    s.background = token_fn(PaletteToken::BgActive);
    s.hover_background = kit::ColorFn();
    s.text_color = token_fn(PaletteToken::Text);
    s.weight = 500;
  } else {
    s.background = kit::ColorFn();
    s.text_color = token_fn(PaletteToken::TextMuted);
    s.hover_background = token_fn(PaletteToken::BgHover);
    s.weight = 400;
  }
}

kit::Element* tab_button(const QString& id, const QString& label, bool shown, QWidget* parent) {
  kit::ElementStyle s;
  s.height = 30;
  s.padding_x = 10;
  s.gap = 6;
  s.radius = 6;
  s.text_px = 12;
  set_tab_look(s, shown);
  s.icon_px = 12;
  s.icon_color = token_fn(PaletteToken::Accent);
  auto* b = new kit::Element(id, s, QString(), label, true, parent);
  b->setCursor(Qt::PointingHandCursor);
  return b;
}

void restyle_tab(kit::Element* b, bool shown) {
  set_tab_look(b->style(), shown);
  b->updateGeometry();
  b->update();
}

}  // namespace

// The result buttons scroll sideways (the wheel) when they outgrow the strip,
// and never make the tab wider than the window.
class StripScroll : public QScrollArea {
 public:
  explicit StripScroll(QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    viewport()->setAutoFillBackground(false);
  }
  QSize sizeHint() const override { return {0, height()}; }
  QSize minimumSizeHint() const override { return {0, height()}; }

 protected:
  void wheelEvent(QWheelEvent* e) override {
    const QPoint d = e->angleDelta();
    const int by = d.x() != 0 ? d.x() : d.y();
    horizontalScrollBar()->setValue(horizontalScrollBar()->value() - by / 2);
    e->accept();
  }
};

namespace {

QString fmt_thousands(uint64_t n) { return QString::fromStdString(core::format_thousands(n)); }

}  // namespace

QueryTab::QueryTab(view_api::ViewContext context, std::string database,
                   std::vector<std::string> database_names, const std::string& sql, uint64_t cap,
                   QWidget* parent)
    : QWidget(parent),
      row_cap(cap),
      host_(context.host),
      connection_(std::move(context.session)),
      database_names_(std::move(database_names)) {
  setObjectName("query-tab");
  keys::set_key_context(this, keys::kQueryTab);
  database_->set(std::move(database));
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
  editor_->setText(QString::fromUtf8(sql.data(), static_cast<qsizetype>(sql.size())));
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
  split_->addWidget(editor_);
  split_->addWidget(results);
  split_->setStretchFactor(0, 4);
  split_->setStretchFactor(1, 6);
  // The editor keeps between 12 % and 85 % of the body's height.
  connect(split_, &QSplitter::splitterMoved, this, [this] {
    const QList<int> sizes = split_->sizes();
    const int total = sizes.value(0) + sizes.value(1);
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
  split_->setParent(query_body_);
  body_row->addWidget(split_, 1);
  root->addWidget(query_body_, 1);
  connect(saved::LibraryNotifier::instance(), &saved::LibraryNotifier::changed, this,
          [this] { mount_library(); });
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
  connect(editor_, &QsciScintilla::textChanged, this, [this] {
    ++snapshot_changes_;
    editor_hint_->setVisible(editor_->length() == 0);
    if (editor_hint_->isVisible()) place_editor_hint();
  });

  completion_databases_ = std::make_shared<std::vector<std::string>>(database_names_);
  completion_ = std::make_unique<SqlCompletion>(connection_, database_, completion_databases_);
  popup_ = new CompletionPopup(this);
  connect(popup_, &QListWidget::itemClicked, this, [this] { accept_completion(); });
  connect(editor_, &QsciScintillaBase::SCN_CHARADDED, this, [this](int) { on_char_added(); });
  editor_->installEventFilter(this);

  const char* mode = std::getenv("QUARN_DEV_RESULT_MODE");
  text_mode_ = mode != nullptr && std::string_view(mode) == "text";

  poll_ = new QTimer(this);
  poll_->setInterval(16);
  connect(poll_, &QTimer::timeout, this, &QueryTab::follow_run);

  keys::on_action(this, Action::RunAll, [this] { run_all(); });
  keys::on_action(this, Action::RunStatement, [this] { run_statement_at_cursor(); });
  keys::on_action(this, Action::StopQuery, [this] { stop_tab_run(); });
  keys::on_action(this, Action::Explain, [this] { explain_at_cursor(); });
  keys::on_action(this, Action::FormatSql, [this] { format_editor_sql(); });
  keys::on_action(this, Action::ToggleComment, [this] { toggle_line_comments(); });
  keys::on_action(this, Action::SaveQuery, [this] {
    QTimer::singleShot(0, this, [this] { open_save_dialog(); });
  });
  keys::on_action(this, Action::ToggleLibrary, [this] {
    QTimer::singleShot(0, this, [this] { toggle_library(); });
  });
  keys::on_action(this, Action::ToggleAi, [this] {
    QTimer::singleShot(0, this, [this] { toggle_ai_panel(); });
  });
  keys::on_action(this, Action::Find, [this] { find_input_->setFocus(); });
  keys::on_action(this, Action::CommitEdits, [this] { commit_grid_edits(); });
  connect(kit::ThemeNotifier::instance(), &kit::ThemeNotifier::changed, this, &QueryTab::restyle);
  render();
  open_own_session();
}

QueryTab::~QueryTab() {
  // The stored tabs keep this tab's text for the writes after it.
  saved::keep_open_tab_text(this);
  // The grids go with the tab; their outcomes are shared and outlive them.
  poll_->stop();
  // A run still going calls no one once this returns.
  if (run_) core::set_run_waker(*run_, {});
}

core::ConnectionConfig QueryTab::config() const { return connection_->current_config(); }

void QueryTab::set_title(QString title) {
  title_ = std::move(title);
  ++snapshot_changes_;
  emit_changed();
}

std::string QueryTab::sql() const { return editor_bytes(); }

size_t QueryTab::cursor_bytes() const {
  return static_cast<size_t>(editor_->SendScintilla(QsciScintillaBase::SCI_GETCURRENTPOS));
}

void QueryTab::set_cursor_bytes(size_t offset) {
  editor_->SendScintilla(QsciScintillaBase::SCI_GOTOPOS, static_cast<unsigned long>(offset));
}

void QueryTab::set_sql(const std::string& text) {
  editor_->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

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
  if (auto* panel = saved::find_library_panel(this); panel && panel->parentWidget() == query_body_ &&
                                                     query_body_->layout()->indexOf(panel) < 0) {
    query_body_->layout()->addWidget(panel);
  }
  mount_library();
}

// ---------------------------------------------------------------------------
// The assistant panel.

ai::AiPanel* QueryTab::new_ai_panel() {
  if (ai_panel_) return ai_panel_;
  ai::AiTabLink link;
  QPointer<QueryTab> weak(this);
  link.tab = this;
  link.host = host_;
  link.editor = [weak]() -> kit::CodeEditor* { return weak ? weak->editor_ : nullptr; };
  link.database = [weak] { return weak ? weak->database() : std::string(); };
  link.session = [weak] { return weak ? weak->session_ : nullptr; };
  link.toggle = [weak] {
    if (!weak) return;
    QTimer::singleShot(0, weak, [weak] {
      if (weak) weak->toggle_ai_panel();
    });
  };
  link.require_sql = [weak](std::string_view kind) {
    if (!weak || !weak->ai_panel_) return;
    QPointer<ai::AiPanel> panel = weak->ai_panel_;
    AiPanelLink l;
    l.tab = weak.data();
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
  root_->insertWidget(1, ai_panel_);
  return ai_panel_;
}

bool QueryTab::ai_panel_open() const { return ai_panel_ && !ai_panel_->isHidden(); }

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
  if (ai_panel_) return;
  ai::AiPanel* panel = new_ai_panel();
  panel->show();
  const char* v = std::getenv("QUARN_DEV_AI");
  if (v == nullptr) return;
  const std::string value(v);
  const QString decoded = QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
  if (decoded.toUtf8().toStdString() != value) return;  // not valid UTF-8
  panel->prefetch_schema();
  if (value.size() >= 2) {
    panel->prompt()->setText(QString::fromStdString(value));
    panel->ask_from_input();
  }
}

void QueryTab::open_save_dialog() {
  const std::string text = sql();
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

void QueryTab::set_database_names(std::vector<std::string> names) {
  database_names_ = std::move(names);
  *completion_databases_ = database_names_;
}

namespace {

// The text around the caret that completion reads, without a copy: all of
// it when small; in a large script the lines within 64 KiB before and 16 KiB
// after the caret (the statement being typed lies in them), since reading
// 5 MB on every key costs more than a frame.
struct CompletionWindow {
  std::string_view text;
  size_t offset = 0;  // of text[0] in the editor
  size_t caret = 0;   // in text
};

CompletionWindow completion_window(kit::CodeEditor* editor, size_t caret) {
  constexpr size_t kWhole = 256 * 1024;
  constexpr size_t kBefore = 64 * 1024;
  constexpr size_t kAfter = 16 * 1024;
  const auto length = static_cast<size_t>(editor->SendScintilla(QsciScintillaBase::SCI_GETLENGTH));
  caret = std::min(caret, length);
  size_t from = 0;
  size_t to = length;
  if (length > kWhole) {
    from = caret > kBefore ? caret - kBefore : 0;
    to = std::min(length, caret + kAfter);
    // Whole lines: from a line's start, to a line's end.
    auto line_of = [editor](size_t at) {
      return editor->SendScintilla(QsciScintillaBase::SCI_LINEFROMPOSITION,
                                   static_cast<unsigned long>(at));
    };
    if (from > 0) {
      from = static_cast<size_t>(editor->SendScintilla(
          QsciScintillaBase::SCI_POSITIONFROMLINE, static_cast<unsigned long>(line_of(from) + 1)));
      from = std::min(from, caret);
      from = static_cast<size_t>(editor->SendScintilla(QsciScintillaBase::SCI_POSITIONFROMLINE,
                                                       static_cast<unsigned long>(line_of(from))));
    }
    if (to < length) {
      to = static_cast<size_t>(editor->SendScintilla(QsciScintillaBase::SCI_GETLINEENDPOSITION,
                                                     static_cast<unsigned long>(line_of(to))));
    }
  }
  const char* p = reinterpret_cast<const char*>(
      editor->SendScintilla(QsciScintillaBase::SCI_GETRANGEPOINTER,
                            static_cast<unsigned long>(from), static_cast<long>(to - from)));
  if (p == nullptr) return {};
  return {std::string_view(p, to - from), from, caret - from};
}

}  // namespace

void QueryTab::on_char_added() {
  const bool selected = editor_->SendScintilla(QsciScintillaBase::SCI_GETSELECTIONEND) >
                        editor_->SendScintilla(QsciScintillaBase::SCI_GETSELECTIONSTART);
  const CompletionWindow w = completion_window(editor_, cursor_bytes());
  if (selected || !is_completion_trigger(w.text, w.caret)) {
    popup_->hide();
    return;
  }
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
  popup_->show_items(items, editor_->viewport()->mapTo(this, QPoint(x, y + h)));
}

void QueryTab::accept_completion() {
  const CompletionItem* item = popup_->current();
  if (item == nullptr) {
    popup_->hide();
    return;
  }
  const CompletionItem chosen = *item;
  popup_->hide();
  // The range is checked against the text as it is now: it may have
  // changed since the list was made.
  const auto size = static_cast<size_t>(editor_->SendScintilla(QsciScintillaBase::SCI_GETLENGTH));
  if (chosen.edit_start > chosen.edit_end || chosen.edit_end > size) return;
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
    return static_cast<bool>(session::load_table_columns_and_keys(*core, db, false));
  });
  catalog_tasks_[db] = kit::deliver_to(this, task, [this, db](const auto& done) {
    if (done.error() || !done.get()) {
      catalog_failed_.insert(db);
      return;
    }
    if (popup_->isVisible() && database() == db) show_completion();
  });
}

bool QueryTab::eventFilter(QObject* watched, QEvent* event) {
  if (watched == toolbar_ && event->type() == QEvent::Resize) fit_toolbar();
  if (strip_scroll_ != nullptr && watched == strip_scroll_->viewport() &&
      event->type() == QEvent::Resize) {
    place_tab_buttons();
  }
  if (watched == editor_ && event->type() == QEvent::FocusOut) popup_->hide();
  if (watched != editor_ || !popup_->isVisible()) return QWidget::eventFilter(watched, event);
  const bool key = event->type() == QEvent::KeyPress;
  if (!key && event->type() != QEvent::ShortcutOverride) {
    return QWidget::eventFilter(watched, event);
  }
  auto* k = static_cast<QKeyEvent*>(event);
  const bool plain = (k->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
  const int code = k->key();
  const bool ours =
      plain && (code == Qt::Key_Up || code == Qt::Key_Down || code == Qt::Key_Tab ||
                code == Qt::Key_Return || code == Qt::Key_Enter || code == Qt::Key_Escape);
  if (!ours) {
    // Moving, deleting or a shortcut ends the list; typed text renews it.
    const QString t = k->text();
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

// ---------------------------------------------------------------------------
// Events to the workspace.

void QueryTab::emit_event(TabEvent event) {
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
  if (g == nullptr || !g->outcome()) return;
  // The grid's own description (selection, order, keys, table, session), or
  // the loaded rows for the toolbar's button.
  auto source = from_grid ? std::move(from_grid)
                          : std::make_shared<const view_api::ExportSource>(
                                grid::export_source(*g, false, false));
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
  for (const auto& rt : result_tabs_) {
    if (rt->outcome) n += core::outcome_held_bytes(*rt->outcome);
  }
  return n;
}

uint64_t QueryTab::held_rows() const {
  uint64_t n = 0;
  for (const auto& rt : result_tabs_) {
    if (rt && rt->outcome) n += core::outcome_row_count(*rt->outcome);
  }
  return n;
}

std::string QueryTab::activity() const {
  if (!result_tabs_.empty() && result_tabs_.back()->outcome &&
      !result_tabs_.back()->outcome->finished()) {
    const uint64_t rows = core::outcome_row_count(*result_tabs_.back()->outcome);
    return "Fetching… " + core::format_count_compact(rows) + " " +
           std::string(core::count_noun(rows, "row", "rows"));
  }
  return busy() ? "Running…" : "";
}

bool QueryTab::refresh_view() {
  if (!run_ || !run_->is_done()) return true;
  if (staged_edit_count() > 0) {
    notify("Commit or discard the staged changes first");
    return true;
  }
  // The recorded statements of the last run; before the tab records them,
  // those that left a result. A run that refused a statement counts as one
  // that may write.
  std::vector<std::string> statements;
  if (auto recorded = saved::last_run_statements(this)) {
    statements = std::move(*recorded);
  } else {
    for (size_t i = 0; i < log_.size(); ++i) statements.push_back(log_.statement(i));
  }
  if (statements.empty()) return true;
  const bool refused_before = core::run_note(*run_).has_value();
  QPointer<QueryTab> weak = this;
  // The tab's own re-run; where the run itself asks about writes (safe
  // mode, production), that is the one question.
  auto again = [weak] {
    if (weak && weak->session()) weak->refresh();
  };
  const core::ConnectionConfig now = config();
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
  set_cursor_bytes(ins.at);
  editor_->SendScintilla(QsciScintillaBase::SCI_REPLACESEL, 0UL, ins.block.c_str());
  focus_editor();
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
  if (db != snapshot_database_) {
    snapshot_database_ = db;
    ++snapshot_revision_;
  }
  // Both counters only grow, so their sum changes with either.
  return snapshot_revision_ + snapshot_changes_;
}

std::optional<core::TabSnapshot> QueryTab::snapshot() const {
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

std::optional<std::string_view> QueryTab::lend_sql() const {
  const auto length = editor_->SendScintilla(QsciScintillaBase::SCI_GETLENGTH);
  if (length <= 0) return std::string_view();
  // The range pointer moves the editor's gap out of the range (never
  // allocating), so the text is one run of bytes.
  const char* text = reinterpret_cast<const char*>(editor_->SendScintilla(
      QsciScintillaBase::SCI_GETRANGEPOINTER, static_cast<unsigned long>(0), length));
  if (text == nullptr) return std::nullopt;
  return std::string_view(text, static_cast<size_t>(length));
}

// ---------------------------------------------------------------------------
// Layout.

void QueryTab::build_toolbar(QHBoxLayout* bar) {
  QWidget* parent = bar->parentWidget();
  auto add = [&](const char* id, const char* icon, PaletteToken colour, const char* label,
                 const QString& tip, const QString& key, std::function<void()> on_click,
                 int drop_level) {
    auto* b = widgets::icon_text_button(id, icon, label, colour, parent);
    toolbar_labels_.push_back({b, QString(label), drop_level});
    kit::set_tooltip(b, tip, key);
    if (on_click) {
      connect(b, &QAbstractButton::clicked, this, std::move(on_click));
    }
    bar->addWidget(b);
    return b;
  };
  add(
      "run", "icons/play.svg", PaletteToken::Success, "Run", "Run statement at cursor",
      label_of("cmd-enter"), [this] { run_statement_at_cursor(); }, 3);
  add(
      "run-all", "icons/fast-forward.svg", PaletteToken::Success, "All", "Run all statements",
      label_of("shift-cmd-enter"), [this] { run_all(); }, 3);
  stop_button_ = add(
      "stop", "icons/square.svg", PaletteToken::TextDim, "Stop", "Stop", label_of("cmd-."),
      [this] {
        if (session_) (void)session::stop_session_run(session_);
        render();
      },
      3);
  bar->addWidget(widgets::toolbar_divider(parent));
  add(
      "format", "icons/wand-sparkles.svg", PaletteToken::TextMuted, "Format", "Format SQL",
      label_of("shift-cmd-f"), [this] { format_editor_sql(); }, 2);
  add(
      "explain", "icons/info.svg", PaletteToken::TextMuted, "Explain", "EXPLAIN plan",
      label_of("cmd-e"), [this] { explain_at_cursor(); }, 2);
  add(
      "join-builder", "icons/combine.svg", PaletteToken::TextMuted, "Join",
      "Join Builder: build a join visually, with diagrams of every join kind", {},
      [this] { open_join_builder_from_editor(); }, 1);
  add(
      "save-query", "icons/bookmark.svg", PaletteToken::TextMuted, "Save…",
      "Save this query to the library", label_of("shift-cmd-s"),
      [this] { QTimer::singleShot(0, this, [this] { open_save_dialog(); }); }, 1);
  add(
      "library", "icons/clock.svg", PaletteToken::TextMuted, "History",
      "History and saved queries", label_of("cmd-y"),
      [this] { QTimer::singleShot(0, this, [this] { toggle_library(); }); }, 1);
  add(
      "ask-ai", "icons/sparkles.svg", PaletteToken::Accent, "Ask AI", "Ask AI", label_of("cmd-j"),
      [this] { QTimer::singleShot(0, this, [this] { toggle_ai_panel(); }); }, 1);
  bar->addWidget(widgets::toolbar_divider(parent));

  limit_chip_ = new kit::DropdownButton("limit", "Limit", parent);
  limit_chip_->setFixedHeight(30);
  QPointer<QueryTab> weak(this);
  limit_chip_->set_menu_builder([weak, this] {
    std::vector<kit::MenuEntry> entries;
    if (!weak) return entries;
    const uint64_t cap = row_cap;
    const std::pair<const char*, uint64_t> choices[] = {
        {"Off", 0}, {"100", 100}, {"1,000", 1000}, {"10,000", 10000}, {"100,000", 100000}};
    for (const auto& [label, value] : choices) {
      kit::MenuEntry e;
      e.label = label;
      e.checked = value == cap;
      e.on_trigger = [weak, value = value] {
        if (weak) weak->set_row_cap(value);
      };
      entries.push_back(std::move(e));
    }
    return entries;
  });
  bar->addWidget(limit_chip_);

  db_chip_ = new kit::DropdownButton("dbchip", "No database", parent);
  db_chip_->set_icon("icons/database.svg");
  db_chip_->setFixedHeight(30);
  db_chip_->set_menu_max_height(420);
  kit::set_tooltip(db_chip_, "Switch database", label_of("shift-cmd-d"));
  db_chip_->set_menu_builder([weak, this] {
    std::vector<kit::MenuEntry> entries;
    if (!weak) return entries;
    const std::string current = database();
    for (const std::string& name : database_names_) {
      kit::MenuEntry e;
      e.label = QString::fromStdString(name);
      e.checked = name == current;
      e.on_trigger = [weak, name] {
        if (weak) weak->switch_database(name);
      };
      entries.push_back(std::move(e));
    }
    return entries;
  });
  bar->addWidget(db_chip_);
  bar->addStretch(1);

  running_ = new QWidget(parent);
  running_->setObjectName("running");
  auto* run_row = new QHBoxLayout(running_);
  run_row->setContentsMargins(0, 0, 0, 0);
  run_row->setSpacing(6);
  auto* loader = new kit::Spinner(
      14, [] { return token(PaletteToken::Accent); }, running_);
  run_row->addWidget(loader);
  running_text_ = new QLabel(running_);
  running_text_->setObjectName("running-text");
  run_row->addWidget(running_text_);
  bar->addWidget(running_);
}

void QueryTab::build_results(QWidget* area) {
  auto* col = new QVBoxLayout(area);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);

  strip_ = new QWidget(area);
  strip_->setObjectName("result-strip");
  strip_->setFixedHeight(36);
  auto* strip = new QHBoxLayout(strip_);
  strip->setContentsMargins(6, 0, 6, 0);
  strip->setSpacing(2);
  strip_scroll_ = new StripScroll(strip_);
  strip_scroll_->setObjectName("result-tabs-scroll");
  strip_scroll_->setFixedHeight(36);
  auto* tabs = new QWidget(strip_scroll_);
  tabs->setObjectName("result-tabs");
  tabs->setAutoFillBackground(false);
  strip_tabs_box_ = tabs;
  tabs->setFixedHeight(36);
  // Its buttons keep their places from the left as it widens with each new
  // result: only the width it gains is painted, not every button it shows.
  tabs->setAttribute(Qt::WA_StaticContents);
  messages_button_ = tab_button("rtab-msg", "Messages", true, tabs);
  connect(messages_button_, &QAbstractButton::clicked, this,
          [this] { set_active_result(SIZE_MAX); });
  tab_x_ = {0};
  strip_scroll_->setWidgetResizable(false);
  strip_scroll_->setWidget(tabs);
  // It takes the free width; the buttons keep left, the rest scrolls.
  strip->addWidget(strip_scroll_, 1);
  connect(strip_scroll_->horizontalScrollBar(), &QScrollBar::valueChanged, this,
          [this] { place_tab_buttons(); });
  strip_scroll_->viewport()->installEventFilter(this);
  strip_right_ = new QWidget(strip_);
  auto* right = new QHBoxLayout(strip_right_);
  right->setContentsMargins(0, 0, 0, 0);
  right->setSpacing(2);
  copy_all_ = widgets::icon_text_button("copy-all", "icons/copy.svg", "Copy all",
                                        PaletteToken::TextMuted, strip_right_);
  copy_all_->setToolTip("Copy the whole result as a text table");
  connect(copy_all_, &QAbstractButton::clicked, this, [this] { copy_result_text(); });
  right->addWidget(copy_all_);
  auto* seg = widgets::segmented_control(strip_right_);
  mode_grid_ = widgets::segmented_option("mode-grid", "Grid", true, 30, seg);
  mode_text_ = widgets::segmented_option("mode-text", "Text", false, 30, seg);
  seg->add_option(mode_grid_);
  seg->add_option(mode_text_);
  connect(mode_grid_, &QAbstractButton::clicked, this, [this] { set_text_mode(false); });
  connect(mode_text_, &QAbstractButton::clicked, this, [this] {
    set_text_mode(true);
    if (TextResultView* view = text_view()) view->setFocus();
  });
  seg->setContentsMargins(0, 0, 6, 0);
  right->addWidget(seg);
  kit::ElementStyle ms;
  ms.text_px = 11.5;
  ms.interactive = false;
  ms.text_color = token_fn(PaletteToken::TextMuted);
  // 6 px to the search box: 4 here and the row's gap.
  matches_box_ = new QWidget(strip_right_);
  auto* mb = new QHBoxLayout(matches_box_);
  mb->setContentsMargins(0, 0, 4, 0);
  matches_ = new kit::Element("matches", ms, QString(), QString(), true, matches_box_);
  matches_->setAttribute(Qt::WA_TransparentForMouseEvents);
  mb->addWidget(matches_);
  matches_box_->hide();
  right->addWidget(matches_box_);
  find_input_ = new kit::TextInput("find-input", "Find in results", strip_right_);
  find_input_->setFixedSize(200, 30);
  find_icon_ = find_input_->addAction(
      kit::icon("icons/search.svg", token(PaletteToken::TextDim), 13), QLineEdit::LeadingPosition);
  connect(find_input_, &QLineEdit::textChanged, this, [this] {
    sync_find();
    render_strip();
    emit changed();
  });
  right->addWidget(find_input_);
  find_poll_ = new QTimer(this);
  find_poll_->setInterval(16);
  connect(find_poll_, &QTimer::timeout, this, &QueryTab::follow_find);
  strip->addWidget(strip_right_);
  col->addWidget(strip_);

  body_ = new QStackedWidget(area);
  body_->setObjectName("results-body");
  messages_ = new MessagesPane(body_);
  connect(messages_, &MessagesPane::ask_fix, this,
          [this](const std::string& sql, const std::string& error) {
            QTimer::singleShot(0, this, [this, sql, error] { ask_ai_to_fix(sql, error); });
          });
  messages_->set_log(&log_);
  body_->addWidget(messages_);
  plan_ = new QPlainTextEdit(body_);
  plan_->setObjectName("plan");
  plan_->setReadOnly(true);
  plan_->setLineWrapMode(QPlainTextEdit::NoWrap);
  plan_->setFont(result_mono_font());
  plan_->document()->setDocumentMargin(12);
  plan_->setFrameShape(QFrame::NoFrame);
  body_->addWidget(plan_);
  col->addWidget(body_, 1);

  edit_bar_ = grid::toolbar_bar(0, area);
  auto* preview = widgets::text_button("e-preview", "Preview SQL", edit_bar_);
  connect(preview, &QAbstractButton::clicked, this, [this] {
    grid::DataGrid* g = active_grid();
    if (g == nullptr || active_result_ >= result_tabs_.size()) return;
    const ResultTab& rt = *result_tabs_[active_result_];
    if (rt.edit_state != 2) return;
    auto req = std::make_shared<ModalRequest>();
    req->kind = ModalKind::TextView;
    req->title = "Preview SQL";
    req->text =
        sql::row_changes_sql(connection_->driver(), core::origin_table(rt.outcome->columns[0]),
                             g->pending_row_changes());
    emit_modal(std::move(req));
  });
  edit_bar_->add_button(preview);
  auto* discard = widgets::text_button("e-discard", "Discard", edit_bar_);
  connect(discard, &QAbstractButton::clicked, this, [this] {
    if (grid::DataGrid* g = active_grid()) g->clear_edits();
    render();
  });
  edit_bar_->add_button(discard);
  commit_button_ =
      widgets::primary_button("e-commit", "Commit  " + label_of("cmd-s"), PaletteToken::Accent,
                              theme::Hsla{0, 0, 1, 1}, edit_bar_);
  connect(commit_button_, &QAbstractButton::clicked, this, [this] { commit_grid_edits(); });
  edit_bar_->add_button(commit_button_);
  col->addWidget(edit_bar_);

  auto* footer = new QWidget(area);
  footer->setObjectName("results-footer");
  footer->setFixedHeight(36);
  auto* fr = new QHBoxLayout(footer);
  fr->setContentsMargins(10, 0, 10, 0);
  fr->setSpacing(6);
  footer_loader_ = new QLabel(footer);
  footer_loader_->setPixmap(kit::icon_pixmap("icons/loader.svg", token(PaletteToken::Accent), 13));
  fr->addWidget(footer_loader_);
  footer_status_ = new FooterText(footer);
  footer_status_->setObjectName("status");
  fr->addWidget(footer_status_);
  footer_pill_ = new FooterText(footer);
  footer_pill_->setObjectName("pill");
  footer_pill_icon_ = new QLabel(footer_pill_);
  footer_pill_icon_->setObjectName("pill-icon");
  fr->addWidget(footer_pill_);
  fr->addStretch(1);
  export_button_ = widgets::icon_text_button("export", "icons/share.svg", "Export",
                                             PaletteToken::Accent, footer);
  export_button_->setToolTip("Export or copy this result: CSV, Excel, JSON, SQL…");
  connect(export_button_, &QAbstractButton::clicked, this, [this] {
    grid::DataGrid* g = active_grid();
    if (g == nullptr) return;
    export_all(g);
  });
  fr->addWidget(export_button_);
  col->addWidget(footer);
  new OnResize(footer, [this] { fit_footer(); });
}

void QueryTab::fit_footer() {
  // The count and the time stay whole: the note beside them gives way
  // first, ending in an ellipsis, its whole text in its tooltip.
  QWidget* footer = footer_status_->parentWidget();
  auto* layout = footer->layout();
  const QMargins m = layout->contentsMargins();
  int room = footer->width() - m.left() - m.right();
  int shown = 0;
  for (QWidget* w :
       {static_cast<QWidget*>(footer_loader_), static_cast<QWidget*>(export_button_)}) {
    if (w->isVisibleTo(footer)) {
      room -= w->sizeHint().width();
      ++shown;
    }
  }
  room -= footer_status_->sizeHint().width();
  room -= layout->spacing() * (shown + 1);
  footer_pill_->setMaximumWidth(std::max(room, footer_pill_->minimumSizeHint().width()));
}

// ---------------------------------------------------------------------------
// The editor.

std::string QueryTab::editor_bytes() const {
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
  s.sel_start = std::min(a, s.text.size());
  s.sel_end = std::min(b, s.text.size());
  s.caret = std::min(cursor_bytes(), s.text.size());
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
    const std::string formatted = sql::format_sql(s.text, d);
    set_editor_text_and_caret(formatted, formatted.size());
  } else {
    const std::string formatted = sql::format_sql(*s.selection, d);
    std::string text = s.text.substr(0, s.sel_start) + formatted + s.text.substr(s.sel_end);
    set_editor_text_and_caret(text, s.sel_start + formatted.size());
  }
  // The formatted lines are short: the sideways scroll of the long line
  // before would leave them cut off on the left.
  editor_->SendScintilla(QsciScintillaBase::SCI_SCROLLCARET);
  editor_->SendScintilla(QsciScintillaBase::SCI_SETXOFFSET, 0UL);
}

void QueryTab::place_editor_hint() {
  // The first line's text start, right of the gutter and the caret.
  const long x = editor_->SendScintilla(QsciScintillaBase::SCI_POINTXFROMPOSITION, 0UL, 0L);
  const long y = editor_->SendScintilla(QsciScintillaBase::SCI_POINTYFROMPOSITION, 0UL, 0L);
  const long line_h = editor_->SendScintilla(QsciScintillaBase::SCI_TEXTHEIGHT, 0UL);
  const long caret_w = editor_->SendScintilla(QsciScintillaBase::SCI_GETCARETWIDTH);
  editor_hint_->adjustSize();
  editor_hint_->move(static_cast<int>(x + caret_w + 1),
                     static_cast<int>(y + (line_h - editor_hint_->height()) / 2));
}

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
  const EditorEdit e = query::toggle_line_comments(s.text, from, to, s.caret);
  if (e.text == s.text) return;
  set_editor_text_and_caret(e.text, e.caret);
}

// ---------------------------------------------------------------------------
// Runs.

void QueryTab::run_statement_at_cursor() {
  // The run's shortcut never reaches the editor, whose keys end the list.
  popup_->hide();
  if (busy() || prepare_task_.pending()) return;
  if (ask_before_discarding([this] { run_statement_at_cursor(); })) return;
  auto s = std::make_shared<const Snapshot>(editor_text());
  const core::Driver d = connection_->driver();
  run_from_editor(
      [s, d] {
        Batch batch;
        if (!s->selection) {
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
  if (busy() || prepare_task_.pending()) return;
  if (ask_before_discarding([this] { run_all(); })) return;
  auto s = std::make_shared<Snapshot>(editor_text());
  const core::Driver d = connection_->driver();
  const size_t bytes = s->selection ? s->selection->size() : s->text.size();
  run_from_editor(
      [s, d] {
        // The text the statements are split from becomes the batch's own:
        // split as ranges, nothing is copied.
        std::string text = s->selection ? std::move(*s->selection) : std::move(s->text);
        s->selection.reset();
        s->text = {};
        const sql::StatementRanges ranges = sql::statement_ranges(text, d);
        return Batch(std::move(text), ranges);
      },
      bytes);
}

void QueryTab::run_from_editor(std::function<Batch()> make, size_t bytes) {
  if (bytes <= kPrepareOnUiThreadBytes) {
    Prepared p = prepare_batch(make(), config());
    p.editor = true;
    run_prepared(std::move(p));
    return;
  }
  // A large script is split and looked at on the runtime: the window
  // answers keys meanwhile, and Stop drops it.
  auto task = core::db_runtime().spawn_blocking(
      [make = std::move(make), config = config()] { return prepare_batch(make(), config); });
  prepare_task_ = kit::deliver_to(this, task, [this](auto& done) {
    if (done.error()) return;
    Prepared p = done.take();
    p.editor = true;
    run_prepared(std::move(p));
  });
  render();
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
  const std::string statement = bare_statement(candidate);
  if (statement.empty() || busy()) return;
  if (ask_before_discarding([this] { explain_at_cursor(); })) return;
  const core::ddl::ServerFlavor flavor =
      core::ddl::parse_server_flavor(connection_->server_version);
  start_run(sql::explain_sql(d, flavor, statement), false, true);
}

QueryTab::Prepared QueryTab::prepare_batch(Batch batch, const core::ConnectionConfig& config) {
  Prepared p;
  p.batch = drop_blank_statements(std::move(batch));
  std::set<std::string> seen;
  for (std::string_view s : p.batch) {
    for (auto& n : sql::query_parameters(s, config.driver)) {
      if (seen.insert(n).second) p.names.push_back(n);
    }
  }
  if (p.names.empty()) p.risk = risk_confirmation(p.batch, config);
  return p;
}

void QueryTab::run_text(const std::string& text) {
  if (busy()) return;
  if (ask_before_discarding([this, text] { run_text(text); })) return;
  prepare_and_run(Batch{text});
}

bool QueryTab::ask_before_discarding(std::function<void()> again) {
  const size_t staged = staged_edit_count();
  if (staged == 0) return false;
  QPointer<QueryTab> weak(this);
  emit_modal(std::make_shared<ModalRequest>(ModalRequest::discard_staged(
      staged, "Running discards them.", "Discard and Run", [weak, again = std::move(again)] {
        if (!weak) return;
        weak->discard_staged_edits();
        again();
      })));
  return true;
}

void QueryTab::discard_staged_edits() {
  for (auto& rt : result_tabs_) {
    if (rt->grid) rt->grid->clear_edits();
  }
  staged_edits_ = 0;
  emit_changed();
  render();
}

void QueryTab::prepare_and_run(Batch batch) {
  if (busy()) return;
  run_prepared(prepare_batch(std::move(batch), config()));
}

void QueryTab::run_prepared(Prepared prepared) {
  Batch batch = std::move(prepared.batch);
  if (batch.empty() || busy()) return;
  const core::Driver d = connection_->driver();
  const std::vector<std::string>& names = prepared.names;
  if (names.empty()) {
    ask_or_run(std::move(batch), std::move(prepared.risk), prepared.editor);
    return;
  }
  auto req = std::make_shared<ModalRequest>();
  req->kind = ModalKind::QueryParams;
  req->title = "Query parameters";
  for (const std::string& n : names) {
    auto it = remembered_parameters().find(n);
    req->params.push_back(it != remembered_parameters().end() ? it->second
                                                              : ParamEntry{n, "", false});
  }
  QPointer<QueryTab> weak(this);
  req->on_run = [weak, batch, d, editor = prepared.editor](std::vector<ParamEntry> entries) {
    std::vector<std::pair<std::string, std::string>> values;
    for (const ParamEntry& e : entries) {
      remembered_parameters()[e.name] = e;
      values.emplace_back(e.name, e.raw ? e.value : sql::sql_literal(d, e.value));
    }
    Batch filled;
    for (std::string_view s : batch) filled.push_back(sql::substitute_parameters(s, values, d));
    if (weak) weak->confirm_risky_run(std::move(filled), editor);
  };
  emit_modal(std::move(req));
}

void QueryTab::confirm_risky_run(Batch batch, bool editor) {
  if (batch.text_bytes() <= kPrepareOnUiThreadBytes) {
    auto text = risk_confirmation(batch, config());
    ask_or_run(std::move(batch), std::move(text), editor);
    return;
  }
  // A large batch is looked at on the runtime, as a large script is.
  auto task =
      core::db_runtime().spawn_blocking([batch = std::move(batch), config = config()]() mutable {
        Prepared p;
        p.risk = risk_confirmation(batch, config);
        p.batch = std::move(batch);
        return p;
      });
  prepare_task_ = kit::deliver_to(this, task, [this, editor](auto& done) {
    if (done.error()) return;
    Prepared p = done.take();
    ask_or_run(std::move(p.batch), std::move(p.risk), editor);
  });
  render();
}

void QueryTab::ask_or_run(Batch batch, std::optional<ConfirmText> text, bool editor) {
  if (!text) {
    start_run(std::move(batch), false, false, editor);
    return;
  }
  auto req = std::make_shared<ModalRequest>();
  req->kind = ModalKind::Confirm;
  req->title = text->title;
  req->message = text->body;
  req->ok_label = text->confirm_label;
  req->danger = text->emphasis;
  QPointer<QueryTab> weak(this);
  // Held once, not copied with the request: a script may be large.
  auto held = std::make_shared<Batch>(std::move(batch));
  req->on_ok = [weak, held, editor] {
    if (weak) weak->start_run(std::move(*held), true, false, editor);
  };
  emit_modal(std::move(req));
}

namespace {

// The largest finished result the tab keeps as its own copy (see
// sync_result_tabs): most results of a script are a row or two.
constexpr uint64_t kCopiedResultBytes = 16 * 1024;
// A run of this many statements gives its memory back when it is done, and
// again once the run after it is (see sync_result_tabs).
constexpr size_t kGiveBackAfter = 1000;

// A run of the editor's text is a run of the saved query the tab has open,
// while the library still holds it; a library that can't be saved doesn't
// hold the run up. The record is written behind the library's other
// changes, off the UI thread: a large library takes a while to write.
void record_saved_run(const view_api::TabView* tab) {
  const auto id = saved::saved_query_of_tab(tab);
  if (!id) return;
  const auto library = core::saved_queries_path();
  if (!core::saved_query_by_id(*library, *id)) return;
  (void)core::saved_change_in_order(
      library, [id = *id](core::SavedStore& store) { return core::saved_record_run(store, id); });
}

}  // namespace

void QueryTab::start_run(Batch batch, bool confirmed, bool no_cap, bool editor) {
  if (!session_) {
    pending_ = Pending{std::move(batch), confirmed, no_cap, editor};
    return;
  }
  if (editor) record_saved_run(this);
  popup_->hide();
  const bool showplan = !batch.empty() && batch[0] == "SET SHOWPLAN_TEXT ON";
  core::RunOptions options;
  if (!no_cap && row_cap != 0) options.row_cap = row_cap;
  options.fetch_limit = row_limit;
  options.confirmed = confirmed || showplan;
  // Plan requests (Explain and its refresh) run to their end, so that SQL
  // Server's SHOWPLAN is always switched off again.
  options.stop_on_error = !(showplan || no_cap);

  settled_stamp_ = 0;
  has_errors_ = false;
  schema_generation_ = connection_->schema_generation();
  for (auto& rt : result_tabs_) {
    if (rt->grid) rt->grid->deleteLater();
    if (rt->text_view) rt->text_view->deleteLater();
  }
  result_tabs_.clear();
  active_result_ = 0;
  unchecked_from_ = 0;
  key_waiters_.clear();
  key_tasks_.clear();
  key_answers_.clear();
  // Held once: the run, the messages and the tab's record share it.
  const auto held = std::make_shared<const Batch>(std::move(batch));
  last_batch_ = held;
  auto sent = std::make_shared<SentTexts>();
  sent->row_cap = options.row_cap;
  sent->dialect = connection_->driver();
  // The texts as the server gets them, with the row cap, for the history's
  // "This tab", and for the messages to show each as it was written.
  const auto texts_as_sent = [](const Batch& statements, SentTexts& into) {
    std::vector<std::string> as_run;
    for (std::string_view st : statements) {
      std::string as_sent = session::statement_as_sent(st, into.row_cap, into.dialect);
      if (as_sent == st) continue;
      as_run.push_back(as_sent);
      into.written.emplace(std::move(as_sent), st);
    }
    // A text the user wrote as it was sent for another is the user's own.
    if (!into.written.empty()) {
      for (std::string_view st : statements) into.written.erase(std::string(st));
    }
    return as_run;
  };
  if (held->size() <= kRecentOnUiThread) {
    record_recent(recent_, *held);
    if (records_.empty()) {
      saved::record_tab_statements(this, held, texts_as_sent(*held, *sent));
    } else {
      // After the long run still being recorded.
      auto& r = *records_.emplace_back(std::make_unique<PendingRecord>());
      r.record = saved::tab_run_record(held, texts_as_sent(*held, *sent));
      r.made = true;
      record_made_runs();
    }
  } else {
    // Looking at every statement of a long batch would hold the window: the
    // recent list, the texts as sent and the tab's record are made on the
    // pool and land in one step each, in work bounded by what they keep.
    auto task = core::db_runtime().spawn_blocking([held] { return recent_candidates(*held); });
    recent_task_ = kit::deliver_to(this, task, [this](auto& done) {
      if (done.error()) return;
      record_recent(recent_, done.take());
    });
    struct Recorded {
      SentTexts texts;
      saved::TabRunRecord record;
    };
    auto recording = core::db_runtime().spawn_blocking(
        [held, texts = SentTexts{sent->row_cap, sent->dialect, {}}, texts_as_sent]() mutable {
          Recorded r;
          r.texts = std::move(texts);
          const auto as_run = texts_as_sent(*held, r.texts);
          r.record = saved::tab_run_record(held, as_run);
          return r;
        });
    auto& pending = *records_.emplace_back(std::make_unique<PendingRecord>());
    pending.task = kit::deliver_to(this, recording, [this, slot = &pending, sent](auto& done) {
      slot->made = true;
      if (done.error()) {
        record_made_runs();
        return;
      }
      Recorded r = done.take();
      slot->record = std::move(r.record);
      record_made_runs();
      // The messages may show this run's outcomes already (or a later run's,
      // which has texts of its own): they are drawn again with the texts
      // as written.
      sent->written = std::move(r.texts.written);
      messages_->refresh();
    });
  }
  note_asked_ = false;
  log_.start(held, sent);
  messages_->set_log(&log_);

  run_cap_ = options.row_cap;
  // The first result, its first rows and the end are taken at once, not at
  // the next tick; a later result set's first rows wait for the tick, as a
  // script of many short statements would otherwise cost the run a wake of
  // this thread for each. Wakes that come while one is still queued fold
  // into it.
  options.first_rows_wake_once = true;
  if (run_) core::set_run_waker(*run_, {});
  QPointer<QueryTab> weak(this);
  auto queued = std::make_shared<std::atomic<bool>>(false);
  auto waker = [weak, queued] {
    if (queued->exchange(true, std::memory_order_acq_rel)) return;
    QMetaObject::invokeMethod(
        qApp,
        [weak, queued] {
          // Taken back before the look, so that a wake folded into this one
          // is seen by it.
          queued->exchange(false, std::memory_order_acq_rel);
          if (weak) weak->wake_follow();
        },
        Qt::QueuedConnection);
  };
  run_ = session::spawn_session_run(session_, held, options, std::move(waker));
  seen_version_ = UINT64_MAX;
  poll_->start(16);
  emit_changed();
  render();
}

void QueryTab::record_made_runs() {
  while (!records_.empty() && records_.front()->made) {
    // A record that could not be made (its work failed) has no statements.
    if (const auto& st = records_.front()->record.statements; st && !st->empty()) {
      saved::record_tab_run(this, std::move(records_.front()->record));
    }
    records_.pop_front();
  }
}

void QueryTab::set_sql_and_run_all(const std::string& text) {
  set_sql(text);
  run_all();
}

void QueryTab::stop_tab_run() {
  pending_.reset();
  prepare_task_.cancel();
  if (session_) (void)session::stop_session_run(session_);
  render();
}

void QueryTab::refresh() {
  if (busy() || last_batch().empty()) return;
  if (staged_edit_count() > 0) {
    notify("Commit or discard the staged changes first");
    return;
  }
  Batch batch = last_batch();
  if (refresh_runs_as_plan(batch)) {
    start_run(std::move(batch), false, true);
  } else {
    prepare_and_run(std::move(batch));
  }
}

// ---------------------------------------------------------------------------
// Following the run.

bool QueryTab::following() const { return poll_->isActive(); }

const Batch& QueryTab::last_batch() const {
  static const Batch none;
  return last_batch_ ? *last_batch_ : none;
}

void QueryTab::follow_run() {
  if (!sync_result_tabs()) poll_->stop();
}

void QueryTab::wake_follow() {
  if (poll_->isActive()) follow_run();
}

bool QueryTab::sync_result_tabs() {
  if (!run_) return false;
  const bool done = run_->is_done();
  // A finished outcome is settled into its row once a later one came (its
  // statement's last texts are in by then) or the run is done.
  const auto settle = [this, done] {
    for (size_t i = log_.settled_count(); i < log_.size() && (i + 1 < log_.size() || done);
         i = log_.settled_count()) {
      const core::OutcomePtr& o = log_.live(i);
      if (!o->finished()) break;
      settled_stamp_ += o->current_version();
      if (core::outcome_error(*o)) has_errors_ = true;
      log_.settle_first();
    }
  };
  settle();
  uint64_t stamp = run_->current_version() + settled_stamp_;
  for (size_t i = log_.settled_count(); i < log_.size(); ++i) {
    stamp += log_.live(i)->current_version();
  }
  if (stamp != seen_version_) {
    seen_version_ = stamp;
    // Taken once: the run lets go of what it handed over. A small finished
    // result set that a later outcome follows is kept as a copy made here,
    // and the run's own goes back to it: the run's thread then makes its
    // next results in the memory it has just used, where keeping its own
    // would have it touch fresh pages for every statement of a long script.
    // (An outcome without columns is let go of once its row is settled.)
    std::vector<core::OutcomePtr> taken = core::take_outcomes_since(*run_, log_.size());
    std::vector<core::OutcomePtr> given_back;
    for (size_t k = 0; k < taken.size(); ++k) {
      core::OutcomePtr o = std::move(taken[k]);
      if (!done && k + 1 < taken.size() && !o->columns.empty() &&
          core::outcome_held_bytes(*o) <= kCopiedResultBytes) {
        if (core::OutcomePtr copy = core::copy_finished_outcome(*o)) {
          given_back.push_back(std::exchange(o, std::move(copy)));
        }
      }
      log_.add(o);
      if (o->columns.empty()) continue;
      auto rt = std::make_unique<ResultTab>();
      rt->outcome = o;
      rt->is_plan = is_plan_output(connection_->driver(), o->sql, o->columns[0].name);
      const bool first = result_tabs_.empty();
      result_tabs_.push_back(std::move(rt));
      if (first) {
        active_result_ = 0;
        result_grid(0);
      }
    }
    core::give_back_outcomes(*run_, given_back);
    if (done) {
      settle();
      log_.set_done();
    }
    if (result_tabs_.empty() && done) active_result_ = 0;
    if (auto note = core::run_note(*run_); note && !note_asked_) {
      note_asked_ = true;
      NoteConfirm n = note_confirmation(*note, last_batch());
      auto req = std::make_shared<ModalRequest>();
      req->kind = ModalKind::Confirm;
      req->title = n.text.title;
      req->message = n.text.body;
      req->ok_label = n.text.confirm_label;
      req->danger = true;
      QPointer<QueryTab> weak(this);
      req->on_ok = [weak, remaining = std::move(n.remaining)] {
        if (weak) weak->start_run(remaining, true, false);
      };
      emit_modal(std::move(req));
    }
    messages_->refresh();
    render();
  } else if (!done) {
    // Times move while nothing else does.
    render_footer();
    render_toolbar();
  }
  if (TextResultView* view = text_view(); view && body_->currentWidget() == view) view->refresh();
  check_editability();
  if (!done) return true;
  // A long run made and let go of an outcome, a history line and a message
  // row for each statement, on its thread and on this one; the heap keeps
  // that room unless it is told to give it back. Off this thread: the heap
  // is walked whole.
  if (log_.size() >= kGiveBackAfter || statements_before_ >= kGiveBackAfter) {
    (void)core::db_runtime().spawn_blocking([] { core::platform::release_free_memory(); });
  }
  statements_before_ = log_.size();
  if (session_) {
    const std::string now = session_->database();
    if (!now.empty() && now != database_->get()) database_->set(now);
  }
  // A CREATE, ALTER, DROP or RENAME ran: the session forgot its catalogs,
  // the window reads its lists again.
  if (const uint64_t g = connection_->schema_generation(); g != schema_generation_) {
    schema_generation_ = g;
    host_->schema_changed(database_->get());
  }
  emit_changed();
  emit_inspector_refresh();
  render();
  return false;
}

void QueryTab::check_editability() {
  while (unchecked_from_ < result_tabs_.size() && result_tabs_[unchecked_from_]->edit_state != 0) {
    ++unchecked_from_;
  }
  std::vector<size_t> changed;
  for (size_t i = unchecked_from_; i < result_tabs_.size(); ++i) {
    ResultTab& rt = *result_tabs_[i];
    if (rt.edit_state != 0 || !rt.outcome->finished()) continue;
    // A grid made while the rows came may have had no origins yet.
    if (rt.grid && !rt.outcome->columns.empty()) {
      rt.grid->set_origin_table(
          sql::table_ref_label(connection_->driver(), core::origin_table(rt.outcome->columns[0])));
    }
    const bool has_error = core::outcome_error(*rt.outcome).has_value();
    if (rt.is_plan || rt.outcome->columns.empty() || has_error) {
      rt.edit_state = 3;
      rt.edit_note.clear();
      continue;
    }
    const EditDecision d =
        decide_editability(*rt.outcome, rt.is_plan, has_error, connection_->settings().read_only,
                           connection_->driver());
    switch (d.kind) {
      case EditDecision::Kind::NotEditable:
        rt.edit_state = 3;
        rt.edit_note = d.note;
        break;
      case EditDecision::Kind::ReadOnlyConnection:
        rt.source_table = std::make_pair(d.database, d.table);
        if (rt.grid) rt.grid->set_source_table(*rt.source_table);
        rt.edit_state = 3;
        rt.edit_note = d.note;
        break;
      case EditDecision::Kind::NeedsKeyCheck:
        rt.source_table = std::make_pair(d.database, d.table);
        if (rt.grid) rt.grid->set_source_table(*rt.source_table);
        rt.edit_state = 1;
        start_key_check(i);
        break;
    }
    changed.push_back(i);
  }
  if (!changed.empty()) {
    // Only these notices moved; grids not made yet take theirs when made.
    for (size_t i : changed) {
      ResultTab& rt = *result_tabs_[i];
      if (rt.grid) rt.grid->set_read_only_reason(edit_notice(rt.edit_state, rt.edit_note));
    }
    render_footer();
  }
}

struct KeyAnswer {
  std::optional<std::string> error;
  std::string engine;
  std::vector<std::string> keys;
  core::session::SchemaInfoPtr schema;
};

void QueryTab::start_key_check(size_t index) {
  ResultTab& rt = *result_tabs_[index];
  const auto& c0 = rt.outcome->columns[0];
  const core::TableRef origin = core::origin_table(c0);
  const std::string db = origin.database;
  // The catalog knows a table by its label, made from the parts the result
  // names; one label names one table.
  const std::string table = sql::table_ref_label(connection_->driver(), origin);
  const auto key = std::make_pair(db, table);
  // The results of one table in a run share one check.
  if (auto it = key_answers_.find(key); it != key_answers_.end()) {
    apply_key_answer(index, it->second);
    return;
  }
  key_waiters_[key].push_back(index);
  if (key_tasks_.contains(key)) return;
  // It only decides whether the grid may be edited: quitting does not wait.
  auto task = core::db_runtime().spawn_blocking_read([core = connection_, db, table, origin] {
    auto a = std::make_shared<KeyAnswer>();
    // A table made after the catalog was cached is read from the server
    // first: its absence from the cache says nothing about what it is.
    auto schema = session::load_catalog_with_table(*core, origin);
    if (!schema) {
      a->error = schema.error().text;
      return std::shared_ptr<const KeyAnswer>(a);
    }
    if ((*schema)->table_columns(table) == nullptr) {
      // Views are in the catalog too: a name the server's catalog lacks is
      // one whose structure can't be read, not a view.
      a->error = table + " is not in the catalog";
      return std::shared_ptr<const KeyAnswer>(a);
    }
    a->schema = *schema;
    auto keys = session::load_table_structure(*core, origin);
    if (!keys) {
      a->error = keys.error().text;
      return std::shared_ptr<const KeyAnswer>(a);
    }
    a->keys = *keys;
    if (core->driver() == core::Driver::MySQL) {
      auto engine = session::session_conn_for_database(
          *core, db,
          "SELECT ENGINE FROM information_schema.TABLES WHERE TABLE_SCHEMA = " +
              sql::sql_literal(core::Driver::MySQL, db) +
              " AND TABLE_NAME = " + sql::sql_literal(core::Driver::MySQL, origin.name));
      if (engine && !engine->rows.empty() && !engine->rows[0].empty() && engine->rows[0][0]) {
        a->engine = *engine->rows[0][0];
      }
    }
    return std::shared_ptr<const KeyAnswer>(a);
  });
  // The handle lives as long as this run's map: a new run drops it.
  key_tasks_[key] = kit::deliver_to(this, task, [this, key](const auto& done) {
    std::shared_ptr<const KeyAnswer> answer;
    if (done.error()) {
      auto failed = std::make_shared<KeyAnswer>();
      failed->error = done.error_message();
      answer = failed;
    } else {
      answer = done.get();
    }
    key_answers_[key] = answer;
    std::vector<size_t> waiting;
    if (auto it = key_waiters_.find(key); it != key_waiters_.end()) {
      waiting = std::move(it->second);
      key_waiters_.erase(it);
    }
    for (size_t i : waiting) apply_key_answer(i, answer);
    render();
  });
}

void QueryTab::apply_key_answer(size_t index, const std::shared_ptr<const KeyAnswer>& answer) {
  if (index >= result_tabs_.size()) return;
  ResultTab& tab = *result_tabs_[index];
  if (tab.edit_state != 1) return;
  if (!answer || answer->error) {
    tab.edit_state = 3;
    tab.edit_note = "couldn't read the table's keys";
  } else {
    const std::string table =
        sql::table_ref_label(connection_->driver(), core::origin_table(tab.outcome->columns[0]));
    const KeyCheckResult r =
        apply_key_check(table, answer->schema ? answer->schema->table_columns(table) : nullptr,
                        answer->keys, tab.outcome->columns);
    tab.edit_state = r.editable ? 2 : 3;
    tab.edit_note = r.note;
    if (!engine_has_transactions(answer->engine)) {
      tab.engine_without_transactions = answer->engine;
    }
    if (r.editable) {
      tab.key_columns = r.key_columns;
      tab.column_editors = result_column_editors(
          answer->schema ? answer->schema->table_columns(table) : nullptr, tab.outcome->columns);
      if (tab.grid) tab.grid->set_edit_form(tab.column_editors, r.key_columns);
    }
  }
  if (tab.grid) tab.grid->set_read_only_reason(edit_notice(tab.edit_state, tab.edit_note));
  if (index == active_result_) render_footer();
}

void QueryTab::on_grid_event(grid::DataGrid* g, const grid::GridEvent& e) {
  using K = grid::GridEvent::Kind;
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

void QueryTab::open_own_session() {
  const std::string database = database_->get();
  auto task = core::db_runtime().spawn_blocking(
      [core = connection_, database]() { return session::open_session(core, database); });
  open_task_ = kit::deliver_to(this, task, [this](const auto& done) {
    std::optional<std::string> failure;
    if (done.error()) {
      failure = done.error_message();
    } else if (const auto& s = done.get(); s) {
      session_ = *s;
      session_error_.reset();
      const std::string now = session_->database();
      if (!now.empty()) database_->set(now);
    } else {
      failure = s.error().text;
    }
    if (failure) {
      session_error_ = failure;
      auto req = std::make_shared<ModalRequest>();
      req->kind = ModalKind::Error;
      req->title = "Couldn't open a console";
      req->message = *failure;
      emit_modal(std::move(req));
      return;
    }
    if (pending_) {
      Pending p = std::move(*pending_);
      pending_.reset();
      start_run(std::move(p.batch), p.confirmed, p.no_cap, p.editor);
    }
    if (std::getenv("QUARN_DEV_AI") != nullptr && !ai_panel_) {
      QTimer::singleShot(0, this, [this] { ai_dev_autopilot(); });
    }
    emit_changed();
    render();
  });
}

void QueryTab::apply_tab_database(const std::string& database) {
  // At once, then every 250 ms, at most 25 checks: one switch in flight at a
  // time, none before the session is open, and a refusal ends the task (it
  // was told once).
  struct Task {
    int checks = 0;
    bool in_flight = false;
    bool refused = false;
  };
  auto state = std::make_shared<Task>();
  auto* timer = new QTimer(this);
  timer->setInterval(250);
  QPointer<QueryTab> weak(this);
  auto check = [weak, state, timer, database] {
    if (!weak) return;
    if (state->refused || weak->database() == database || ++state->checks > 25) {
      timer->stop();
      timer->deleteLater();
      return;
    }
    if (!weak->session_ || state->in_flight) return;
    state->in_flight = true;
    weak->switch_database(database, [state](bool ok) {
      state->in_flight = false;
      if (!ok) state->refused = true;
    });
  };
  connect(timer, &QTimer::timeout, this, check);
  timer->start();
  check();
}

void QueryTab::switch_database(std::string database, std::function<void(bool)> on_done) {
  if (!session_) {
    // Before the session opened the cell decides where it opens; the open
    // already under way is redone on the new database.
    database_->set(std::move(database));
    open_own_session();
    return;
  }
  auto task = core::db_runtime().spawn_blocking(
      [s = session_, database]() { return session::switch_session_database(*s, database); });
  std::erase_if(switch_tasks_, [](const kit::UiTask& t) { return !t.pending(); });
  switch_tasks_.push_back(kit::deliver_to(this, task, [this, on_done](const auto& done) {
    bool ok = false;
    if (!done.error()) {
      if (const auto& r = done.get(); r) {
        database_->set(*r);
        ok = true;
      } else {
        auto req = std::make_shared<ModalRequest>();
        req->kind = ModalKind::Error;
        req->title = "Couldn't switch database";
        req->message = r.error().text;
        emit_modal(std::move(req));
      }
    }
    if (on_done) on_done(ok);
    emit_changed();
    render();
  }));
}

bool QueryTab::ensure_tab_database(const std::string& database) {
  if (database_->get() == database && session_) return true;
  if (session_) switch_database(database);
  return false;
}

// ---------------------------------------------------------------------------
// Results.

void QueryTab::set_active_result(size_t index) {
  active_result_ = index;
  result_grid(index);
  emit_inspector_refresh();
  render();
}

grid::DataGrid* QueryTab::active_grid() const {
  if (active_result_ >= result_tabs_.size()) return nullptr;
  return result_tabs_[active_result_]->grid.data();
}

grid::DataGrid* QueryTab::result_grid(size_t index) {
  if (index >= result_tabs_.size()) return nullptr;
  ResultTab& rt = *result_tabs_[index];
  if (rt.grid) return rt.grid.data();
  const core::OutcomePtr& o = rt.outcome;
  auto* g = new grid::DataGrid(grid::GridMode::Query, body_);
  {
    // A running result may still be given its columns' origins.
    core::OutcomeReadLock lock(*o);
    g->set_origin_table(
        sql::table_ref_label(connection_->driver(), core::origin_table(o->columns[0])));
  }
  g->attach_outcome(o);
  g->set_session(session_);
  connect(g, &grid::DataGrid::grid_event, this,
          [this, g](const grid::GridEvent& e) { on_grid_event(g, e); });
  body_->addWidget(g);
  rt.grid = g;
  // What the editability check decided before the grid was made.
  if (rt.source_table) g->set_source_table(*rt.source_table);
  if (rt.key_columns) g->set_edit_form(rt.column_editors, *rt.key_columns);
  g->set_read_only_reason(edit_notice(rt.edit_state, rt.edit_note));
  return g;
}

size_t QueryTab::staged_edit_count() const {
  size_t n = staged_edits_;
  for (const auto& rt : result_tabs_) {
    if (rt->grid) n += rt->grid->pending_change_count();
  }
  return n;
}

QString QueryTab::result_tab_button_label(size_t index) const {
  if (index >= result_tabs_.size()) return {};
  return QString::fromStdString(
      result_tab_label(index, result_tabs_.size(), result_tabs_[index]->is_plan));
}

QString QueryTab::plan_view_text() const { return plan_->toPlainText(); }

QString QueryTab::footer_text() const { return footer_status_->text(); }

QString QueryTab::pill_text() const {
  return footer_pill_->isVisible() ? footer_pill_->text() : QString();
}

// ---------------------------------------------------------------------------
// Commit.

void QueryTab::commit_grid_edits() {
  if (active_result_ >= result_tabs_.size()) return;
  grid::DataGrid* g = active_grid();
  if (g == nullptr) return;
  commit_changes(active_result_, g->pending_row_changes());
}

void QueryTab::commit_changes(size_t index, std::vector<sql::RowChange> changes) {
  if (index >= result_tabs_.size() || committing_) return;
  const ResultTab& rt = *result_tabs_[index];
  if (rt.edit_state != 2 || changes.empty()) return;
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
  if (!rt.engine_without_transactions.empty() && changes.size() > 1) {
    // The server can't take back what a failing commit already applied:
    // say so before, whatever the connection's settings.
    if (!text) {
      text = sql::confirm_write_text(counts.updates, counts.inserts, counts.deletes, true, false);
    }
    warning = "The table uses " + rt.engine_without_transactions +
              ", which has no transactions: if a statement fails, the ones before it stay applied.";
  }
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
  req->on_ok = [weak, index, changes = std::move(changes), table]() mutable {
    if (weak) weak->start_commit(index, std::move(changes), table);
  };
  emit_modal(std::move(req));
}

void QueryTab::start_commit(size_t index, std::vector<sql::RowChange> changes,
                            core::TableRef table) {
  if (committing_ || index >= result_tabs_.size()) return;
  committing_ = true;
  QPointer<grid::DataGrid> g = result_tabs_[index]->grid;
  const bool undoable = result_tabs_[index]->engine_without_transactions.empty();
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
      Batch reads;
      for (std::string_view s : last_batch()) {
        if (sql::classify_statement_risk(s, connection_->driver()).category ==
            sql::StatementCategory::Read) {
          reads.push_back(s);
        }
      }
      if (!reads.empty()) start_run(std::move(reads), false, false);
    }
    render();
  });
  render();
}

void QueryTab::copy_result_text() {
  if (active_result_ >= result_tabs_.size()) return;
  const ResultTab& rt = *result_tabs_[active_result_];
  RowOrder order = rt.grid ? rt.grid->display_order() : nullptr;
  const core::Clock::time_point started = core::Clock::now();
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
    QApplication::clipboard()->setText(copied);
    notify("Copied " + core::count_text(rows, "row", "rows") + " as text · " +
           core::format_size(text.size()) + " · " + duration_text(core::elapsed_us_since(started)));
  });
}

// ---------------------------------------------------------------------------
// Rendering.

void QueryTab::render() {
  render_toolbar();
  render_strip();
  render_body();
  render_edit_bar();
  render_footer();
}

void QueryTab::render_toolbar() {
  // A running script comes here at every look: only what changed is touched,
  // or each look lays out and paints the whole toolbar again.
  const bool running = busy();
  if (toolbar_running_ != static_cast<int>(running)) {
    toolbar_running_ = running;
    stop_button_->style().icon_color =
        token_fn(running ? PaletteToken::Danger : PaletteToken::TextDim);
    stop_button_->style().opacity = running ? 1.0 : 0.5;
    // Nothing to stop: inactive, not only faded.
    stop_button_->setEnabled(running);
    stop_button_->update();
  }
  const auto set_chip = [](kit::DropdownButton* chip, const QString& text) {
    if (chip->text() == text) return;
    chip->setText(text);
    chip->updateGeometry();
  };
  set_chip(limit_chip_, row_cap == 0 ? QString("Limit Off") : "Limit " + fmt_thousands(row_cap));
  const std::string db = database();
  set_chip(db_chip_, db.empty() ? QString("No database") : QString::fromStdString(db));
  running_->setVisible(running);
  if (running) {
    const uint64_t total = run_->elapsed_us.load(std::memory_order_acquire);
    running_text_->setText(QString::fromStdString(
        "Running… " + duration_text(total != 0 ? total : core::elapsed_us_since(run_->started))));
  }
  fit_toolbar();
}

void QueryTab::fit_toolbar() {
  if (toolbar_ == nullptr || toolbar_row_ == nullptr) return;
  const int available = toolbar_->width();
  if (available <= 0) return;
  // A button's width with or without its label, as the element measures it;
  // the label's advance is shaped once for each font it is drawn in.
  auto width_of = [](const LabelledButton& l, bool labelled) {
    const kit::ElementStyle& st = l.button->style();
    double w = 2 * st.padding_x + st.icon_px;
    if (labelled) {
      const QFont font = kit::ui_font(st.text_px, st.weight);
      if (!l.advance_font || *l.advance_font != font) {
        l.advance_font = font;
        l.advance = std::ceil(QFontMetricsF(font).horizontalAdvance(l.label));
      }
      w += 6 + l.advance;
    }
    return static_cast<int>(std::ceil(w - 1e-6));
  };
  auto needed = [&](int level) {
    const QMargins m = toolbar_row_->contentsMargins();
    int w = m.left() + m.right();
    int items = 0;
    for (int i = 0; i < toolbar_row_->count(); ++i) {
      QLayoutItem* item = toolbar_row_->itemAt(i);
      QWidget* widget = item->widget();
      if (widget != nullptr && widget->isHidden()) continue;
      ++items;
      if (widget == nullptr) continue;  // the spacer
      auto it = std::find_if(toolbar_labels_.begin(), toolbar_labels_.end(),
                             [widget](const LabelledButton& l) { return l.button == widget; });
      w += it != toolbar_labels_.end() ? width_of(*it, level < it->drop_level)
                                       : widget->sizeHint().width();
    }
    return w + toolbar_row_->spacing() * std::max(0, items - 1);
  };
  int level = 0;
  while (level < 3 && needed(level) > available) ++level;
  if (level == toolbar_level_) return;
  toolbar_level_ = level;
  for (const LabelledButton& l : toolbar_labels_) {
    const bool labelled = level < l.drop_level;
    l.button->style().gap = labelled ? 6 : 0;
    l.button->set_label(labelled ? l.label : QString());
  }
}

namespace {

// The width of a result button's label as the shaped text gives it, without
// shaping each "Result N" of a long script (shaping one label costs about
// what a short statement's whole run does): the label's start, then each
// digit's advance and the kerning between neighbours, each shaped once per
// font.
qreal result_label_width(const QString& font_key, const QFontMetricsF& fm, const QString& label) {
  static const QString kPrefix = QStringLiteral("Result ");
  const bool numbered = label.size() > kPrefix.size() && label.startsWith(kPrefix) &&
                        std::all_of(label.begin() + kPrefix.size(), label.end(),
                                    [](QChar c) { return c >= u'0' && c <= u'9'; });
  // Short numbers are shaped as they are: a small run's buttons are exact.
  if (!numbered || label.size() <= kPrefix.size() + 3) return fm.horizontalAdvance(label);
  struct Widths {
    QString font;
    qreal prefix = 0;
    std::array<qreal, 10> digit{};
    std::array<qreal, 10> after_prefix{};  // kerning of the space and a digit
    std::array<qreal, 100> pair{};         // kerning of two digits
  };
  static Widths w;  // the window's thread only
  if (w.font != font_key) {
    w.font = font_key;
    w.prefix = fm.horizontalAdvance(kPrefix);
    for (int a = 0; a < 10; ++a) {
      const QChar da(u'0' + a);
      w.digit[a] = fm.horizontalAdvance(QString(da));
      w.after_prefix[a] = fm.horizontalAdvance(kPrefix + da) - w.prefix - w.digit[a];
    }
    for (int a = 0; a < 10; ++a) {
      for (int b = 0; b < 10; ++b) {
        const QString two = QString(QChar(u'0' + a)) + QChar(u'0' + b);
        w.pair[a * 10 + b] = fm.horizontalAdvance(two) - w.digit[a] - w.digit[b];
      }
    }
  }
  qreal width = w.prefix;
  int before = -1;
  for (qsizetype i = kPrefix.size(); i < label.size(); ++i) {
    const int d = label[i].unicode() - u'0';
    width += w.digit[d] + (before < 0 ? w.after_prefix[d] : w.pair[before * 10 + d]);
    before = d;
  }
  return width;
}

}  // namespace

void QueryTab::render_strip() {
  sync_find();
  const size_t n = result_tabs_.size();
  const bool selected = active_result_ < n;
  // A new run starts the strip again; new results add their places.
  if (tab_x_.size() > n + 1) {
    for (auto& [i, b] : live_buttons_) b->deleteLater();
    live_buttons_.clear();
    tab_x_ = {0};
    shown_button_ = SIZE_MAX;
  }
  const size_t before = tab_x_.size() - 1;
  // "Result" becomes "Result 1" once a second result came: measured again.
  if (before == 1 && n >= 2) {
    tab_x_ = {0};
    if (auto it = live_buttons_.find(0); it != live_buttons_.end()) {
      it->second->deleteLater();
      live_buttons_.erase(it);
    }
  }
  if (tab_x_.size() - 1 < n) {
    const QFont font = kit::ui_font(12, 500);
    const QFontMetricsF fm(font);
    // Written out once: a font's key is a text made anew at each call.
    const QString font_key = font.key();
    for (size_t i = tab_x_.size() - 1; i < n; ++i) {
      // Measured in the heavier weight, so a button is as wide shown or not.
      const int w = static_cast<int>(std::ceil(
                        result_label_width(font_key, fm, result_tab_button_label(i)))) +
                    20;
      tab_x_.push_back(tab_x_.back() + w + 2);
    }
  }
  const size_t shown = selected ? active_result_ : SIZE_MAX;
  const bool moved = shown != shown_button_;
  if (moved) {
    if (auto it = live_buttons_.find(shown_button_); it != live_buttons_.end()) {
      restyle_tab(it->second, false);
    }
    if (auto it = live_buttons_.find(shown); it != live_buttons_.end())
      restyle_tab(it->second, true);
    restyle_tab(messages_button_, !selected);
    shown_button_ = shown;
  }
  bool has_errors = has_errors_;
  for (size_t i = log_.settled_count(); i < log_.size() && !has_errors; ++i) {
    if (log_.has_error(i)) has_errors = true;
  }
  if (has_errors && error_dot_ == nullptr) {
    error_dot_ = widgets::color_dot(PaletteToken::Danger, 6, strip_tabs_box_);
    error_dot_->setObjectName("messages-error-dot");
    error_dot_->show();
  } else if (!has_errors && error_dot_ != nullptr) {
    delete error_dot_;
    error_dot_ = nullptr;
  }
  // The strip's whole width: the buttons, Messages and the dot.
  const int msg_w = messages_button_->sizeHint().width();
  const int dot_w = error_dot_ != nullptr ? error_dot_->sizeHint().width() + 2 : 0;
  const int total = tab_x_.back() + msg_w + dot_w;
  if (strip_tabs_box_->width() != total) strip_tabs_box_->setFixedWidth(total);
  messages_button_->setGeometry(tab_x_.back(), 3, msg_w, 30);
  if (error_dot_ != nullptr) {
    const QSize d = error_dot_->sizeHint();
    error_dot_->setGeometry(tab_x_.back() + msg_w + 2, (36 - d.height()) / 2, d.width(),
                            d.height());
  }
  if (moved && shown < n) {
    // The chosen result is scrolled into view.
    QScrollBar* bar = strip_scroll_->horizontalScrollBar();
    const int view = strip_scroll_->viewport()->width();
    const int left = tab_x_[shown];
    const int right = tab_x_[shown + 1];
    if (left < bar->value()) bar->setValue(left);
    if (right > bar->value() + view) bar->setValue(right - view);
  }
  place_tab_buttons();
  strip_right_->setVisible(selected);
  copy_all_->setVisible(selected && text_mode_);
  auto look = [](kit::Element* e, bool on) {
    auto& st = e->style();
    st.background = on ? token_fn(PaletteToken::BgActive) : kit::ColorFn();
    st.hover_background = on ? kit::ColorFn() : token_fn(PaletteToken::BgHover);
    st.text_color = token_fn(on ? PaletteToken::Text : PaletteToken::TextMuted);
    st.weight = on ? 500 : 400;
    e->update();
  };
  if (shown_mode_ != static_cast<int>(text_mode_)) {
    shown_mode_ = text_mode_;
    look(mode_grid_, !text_mode_);
    look(mode_text_, text_mode_);
  }
  // The count of the shown grid's matches, once its search has found them.
  grid::DataGrid* g = active_grid();
  const auto order = g != nullptr ? g->display_order() : nullptr;
  if (g != nullptr && !g->search_text().empty() && !g->search_pending() && order) {
    auto& st = matches_->style();
    st.text_color = token_fn(order->empty() ? PaletteToken::Warning : PaletteToken::TextMuted);
    matches_->set_label(fmt_thousands(order->size()) + " matches");
    matches_->update();
    matches_box_->show();
  } else {
    matches_box_->hide();
  }
  if (g != nullptr && (g->search_pending() || g->sort_pending()) && !find_poll_->isActive()) {
    find_poll_->start();
  }
}

kit::Element* QueryTab::make_tab_button(size_t i) {
  auto* b = tab_button(widgets::element_id("rtab", i), result_tab_button_label(i),
                       i == shown_button_, strip_tabs_box_);
  b->style().width = tab_x_[i + 1] - tab_x_[i] - 2;
  connect(b, &QAbstractButton::clicked, this, [this, i] {
    set_active_result(i);
    // In text mode the keys (select all, copy) go to the result chosen.
    if (TextResultView* view = text_mode_ ? text_view() : nullptr) view->setFocus();
  });
  b->setGeometry(tab_x_[i], 3, tab_x_[i + 1] - tab_x_[i] - 2, 30);
  b->show();
  return b;
}

void QueryTab::place_tab_buttons() {
  const size_t n = tab_x_.size() - 1;
  // The visible part of the strip and a screen's width on either side.
  const int view = std::max(strip_scroll_->viewport()->width(), 1);
  const int at = strip_scroll_->horizontalScrollBar()->value();
  const int lo = std::max(0, at - view);
  const int hi = at + 2 * view;
  auto first =
      static_cast<size_t>(std::upper_bound(tab_x_.begin(), tab_x_.end(), lo) - tab_x_.begin());
  first = first > 0 ? first - 1 : 0;
  const auto last = std::min(
      n, static_cast<size_t>(std::lower_bound(tab_x_.begin(), tab_x_.end(), hi) - tab_x_.begin()));
  for (auto it = live_buttons_.begin(); it != live_buttons_.end();) {
    if (it->first < first || it->first >= last) {
      it->second->deleteLater();
      it = live_buttons_.erase(it);
    } else {
      ++it;
    }
  }
  for (size_t i = first; i < last; ++i) {
    if (!live_buttons_.contains(i)) live_buttons_[i] = make_tab_button(i);
  }
}

void QueryTab::sync_find() {
  grid::DataGrid* g = active_grid();
  if (g == nullptr || !g->outcome() || !g->outcome()->finished()) return;
  const std::string text = find_input_->text().toStdString();
  if (g->search_text() == text) return;
  g->set_search_text(text);
  if (!find_poll_->isActive()) find_poll_->start();
}

void QueryTab::follow_find() {
  grid::DataGrid* g = active_grid();
  if (g != nullptr && (g->search_pending() || g->sort_pending())) return;
  find_poll_->stop();
  // The text view shows the grid's rows: the order it found is the view's.
  render_strip();
  render_body();
}

QString QueryTab::find_text() const { return find_input_->text(); }

void QueryTab::set_find_text(const QString& text) { find_input_->setText(text); }

QString QueryTab::matches_text() const {
  return matches_box_->isVisibleTo(this) ? matches_->label() : QString();
}

TextResultView* QueryTab::text_view() const {
  if (active_result_ >= result_tabs_.size()) return nullptr;
  return result_tabs_[active_result_]->text_view.data();
}

void QueryTab::render_body() {
  const size_t n = result_tabs_.size();
  if (active_result_ >= n) {
    body_->setCurrentWidget(messages_);
    return;
  }
  ResultTab& rt = *result_tabs_[active_result_];
  if (rt.is_plan && rt.outcome->finished()) {
    std::string lines;
    for (const std::string& l : plan_lines(plan_text(*rt.outcome))) {
      if (!lines.empty()) lines += '\n';
      lines += l;
    }
    const QString text = QString::fromStdString(lines);
    if (plan_->toPlainText() != text) plan_->setPlainText(text);
    body_->setCurrentWidget(plan_);
    return;
  }
  if (text_mode_) {
    if (!rt.text_view) {
      rt.text_view = new TextResultView(body_);
      rt.text_view->setObjectName(widgets::element_id("text-result", active_result_));
      body_->addWidget(rt.text_view);
    }
    rt.text_view->set_result(rt.outcome, rt.grid ? rt.grid->display_order() : nullptr);
    body_->setCurrentWidget(rt.text_view);
    return;
  }
  if (grid::DataGrid* g = result_grid(active_result_)) body_->setCurrentWidget(g);
}

void QueryTab::render_edit_bar() {
  grid::DataGrid* g = active_grid();
  const size_t count = g != nullptr ? g->pending_change_count() : 0;
  const bool shown = g != nullptr && !text_mode_ && count > 0;
  edit_bar_->setVisible(shown);
  if (!shown) return;
  edit_bar_->set_count(count);
  commit_button_->style().opacity = committing_ ? 0.6 : 1.0;
  commit_button_->update();
}

void QueryTab::render_footer() {
  const size_t n = result_tabs_.size();
  if (active_result_ >= n) {
    footer_loader_->hide();
    footer_pill_->hide();
    export_button_->hide();
    QString text;
    if (!run_) {
      text = "Ready";
    } else if (run_->is_done()) {
      text = QString::fromStdString(std::to_string(log_.size()) + " " +
                                    std::string(core::count_noun(log_.size(), "statement",
                                                                 "statements")) +
                                    " · " +
                                    duration_text(run_->elapsed_us.load()));
    } else {
      text = "Running…";
    }
    footer_status_->setText(text);
    return;
  }
  const ResultTab& rt = *result_tabs_[active_result_];
  const core::Outcome& o = *rt.outcome;
  ResultStatus s;
  s.rows = core::outcome_row_count(o);
  s.running = o.current_state() == core::OutcomeState::Running;
  if (run_ && run_->is_done() && n == 1) {
    s.shown_us = run_->elapsed_us.load();
  } else {
    const uint64_t t = o.total_us.load();
    s.shown_us = t != 0 ? t : core::elapsed_us_since(o.started);
  }
  s.first_row_us = o.first_row_us.load();
  s.held_bytes = core::outcome_held_bytes(o);
  // Capped by the driver, or by the LIMIT the run wrote into the statement
  // (the text that ran then differs from the one asked for).
  s.capped = o.truncated.load() ||
             (run_cap_ && s.rows >= *run_cap_ && !s.running &&
              std::find(last_batch().begin(), last_batch().end(), o.sql) == last_batch().end());
  s.stopped = o.current_state() == core::OutcomeState::Stopped;
  footer_loader_->setVisible(s.running);
  footer_status_->setText(QString::fromStdString(result_status_text(s)));
  export_button_->show();
  if (auto pill = edit_pill_text(rt.edit_state, rt.edit_note)) {
    const bool editable = rt.edit_state == 2;
    QColor fg = token(editable ? PaletteToken::Success : PaletteToken::TextDim);
    QColor bg = editable ? token(PaletteToken::Success) : token(PaletteToken::BgHover);
    if (editable) bg.setAlphaF(bg.alphaF() * 0.12);
    // The margin is left outside the box and the icon sits in the left padding.
    // Set again only when it changed: a style sheet polishes the label anew,
    // and a running result's footer comes here at every look.
    const QString sheet = QString("QLabel#pill { color: %1; background: %2; border-radius: "
                                  "4px; padding: 0 6px 0 20px; margin-left: 6px; }")
                              .arg(fg.name(QColor::HexArgb), bg.name(QColor::HexArgb));
    if (footer_pill_->styleSheet() != sheet) footer_pill_->setStyleSheet(sheet);
    footer_pill_->setFixedHeight(18);
    const QString icon = editable ? "icons/pencil.svg" : "icons/lock.svg";
    const QString icon_key = icon + fg.name(QColor::HexArgb) +
                             QString::number(footer_pill_icon_->devicePixelRatioF());
    if (pill_icon_key_ != icon_key) {
      pill_icon_key_ = icon_key;
      footer_pill_icon_->setPixmap(kit::icon_pixmap(icon, fg, 10));
    }
    footer_pill_icon_->setGeometry(12, 4, 10, 10);
    footer_pill_->setText(QString::fromStdString(*pill));
    footer_pill_->setToolTip(footer_pill_->text());
    footer_pill_->show();
  } else {
    footer_pill_->hide();
  }
  fit_footer();
}

}  // namespace quarn::query
