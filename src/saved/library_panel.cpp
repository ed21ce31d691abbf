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
#include <QTimer>
#include <QVBoxLayout>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>

#include "core/history.h"
#include "core/json.h"
#include "core/text.h"
#include "core/tracked_file.h"
#include "src/kit/controls.h"
#include "src/kit/icons.h"
#include "src/kit/menu.h"
#include "src/kit/overlay.h"
#include "src/kit/save_prompt.h"
#include "src/kit/theme.h"
#include "src/saved/library_state.h"
#include "src/saved/save_dialog.h"
#include "src/theme/tokens.h"
#include "src/theme/ui.h"
#include "src/view_api/keys.h"
#include "src/view_api/open_tabs.h"
#include "src/view_api/text_prompt.h"
#include "src/view_api/widgets.h"

namespace quarn::saved {

using theme::PaletteToken;

namespace {

constexpr const char* kDragFormat = "application/x-quarn-saved-query";

QColor colour(PaletteToken t) { return theme::ui_global().qcolor(t); }
QString css(PaletteToken t) { return colour(t).name(QColor::HexArgb); }
QString q(const std::string& s) { return QString::fromStdString(s); }

// A token only this process knows: a drop must come from here.
const QByteArray& process_token() {
  static const QByteArray token =
      QByteArray::number(static_cast<qulonglong>(QCoreApplication::applicationPid())) + ":" +
      QByteArray::number(reinterpret_cast<quintptr>(&token));
  return token;
}

std::optional<std::string> dragged_id(const QMimeData* data, const QObject* source) {
  if (data == nullptr || source == nullptr || !data->hasFormat(kDragFormat)) return std::nullopt;
  const QByteArray payload = data->data(kDragFormat);
  const qsizetype nl = payload.indexOf('\n');
  if (nl < 0 || payload.left(nl) != process_token()) return std::nullopt;
  return payload.mid(nl + 1).toStdString();
}

QLabel* text_label(const QString& text, double px, PaletteToken token, QWidget* parent,
                   bool mono = false) {
  auto* l = new QLabel(parent);
  l->setTextFormat(Qt::PlainText);
  l->setFont(mono ? kit::mono_font(px) : kit::ui_font(px));
  l->setText(text);
  l->setStyleSheet("color: " + css(token) + "; background: transparent;");
  l->setMinimumWidth(0);
  l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  return l;
}

// A tinted box with `text` in it; a long path may break after any "/" so
// that the narrow panel never clips it.
QWidget* damaged_notice(const std::string& text, const QString& name, QWidget* parent) {
  auto* box = new QWidget(parent);
  box->setObjectName(name);
  box->setAttribute(Qt::WA_StyledBackground);
  QColor fill = colour(PaletteToken::Danger);
  fill.setAlphaF(0.14);
  box->setStyleSheet("#" + name + " { background: " + fill.name(QColor::HexArgb) +
                     "; border: 1px solid " + css(PaletteToken::Danger) +
                     "; border-radius: 6px; }");
  auto* v = new QVBoxLayout(box);
  v->setContentsMargins(10, 8, 10, 8);
  auto* l =
      text_label(q(text).replace('/', QStringLiteral("/\u200b")), 11.5, PaletteToken::Text, box);
  l->setObjectName(name + "-text");
  l->setWordWrap(true);
  v->addWidget(l);
  return box;
}

std::string first_code_points(const std::string& s, size_t n) {
  size_t i = 0, count = 0;
  while (i < s.size() && count < n) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    ++count;
  }
  return s.substr(0, i);
}

std::string normalise_statement(std::string_view s) {
  std::string_view t = core::trim_unicode(s);
  while (!t.empty() && t.back() == ';') t.remove_suffix(1);
  return std::string(core::trim_unicode(t));
}

// A clickable row of a list: clicks with their count, the context menu,
// hover, and optionally a drag or drops of a saved query.
class Row : public QFrame {
 public:
  Row(const QString& id, QWidget* parent) : QFrame(parent) {
    setObjectName(id);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setAutoFillBackground(false);
  }
  std::function<void(int clicks)> on_click;
  std::function<void(QPoint global)> on_menu;
  std::function<void(const std::string& id)> on_drop;
  // Set on a query row: the payload of its drag.
  std::optional<std::pair<std::string, std::string>> drag;  // id, name
  bool current = false;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    QColor bg;
    if (drop_hover_) {
      bg = colour(PaletteToken::Accent);
      bg.setAlphaF(0.18);
    } else if (current) {
      bg = colour(PaletteToken::BgActive);
    } else if (underMouse()) {
      bg = colour(PaletteToken::BgHover);
    }
    if (bg.isValid()) p.fillRect(rect().adjusted(4, 0, -4, 0), bg);
  }
  void enterEvent(QEnterEvent*) override { update(); }
  void leaveEvent(QEvent*) override { update(); }
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton) press_ = e->pos();
    if (e->button() == Qt::RightButton && on_menu) on_menu(e->globalPosition().toPoint());
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    if (!drag || !press_ || (e->pos() - *press_).manhattanLength() < 6) return;
    press_.reset();
    auto* d = new QDrag(this);
    auto* data = new QMimeData;
    data->setData(kDragFormat, process_token() + "\n" + QByteArray::fromStdString(drag->first));
    d->setMimeData(data);
    d->setPixmap(drag_preview(q(drag->second)));
    d->exec(Qt::MoveAction);
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && press_ && on_click) {
      press_.reset();
      // A double click's second press comes through mouseDoubleClickEvent.
      on_click(1);
    }
  }
  void mouseDoubleClickEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && on_click) on_click(2);
  }
  void dragEnterEvent(QDragEnterEvent* e) override {
    if (on_drop && dragged_id(e->mimeData(), e->source())) {
      drop_hover_ = true;
      update();
      e->acceptProposedAction();
    }
  }
  void dragLeaveEvent(QDragLeaveEvent*) override {
    drop_hover_ = false;
    update();
  }
  void dropEvent(QDropEvent* e) override {
    drop_hover_ = false;
    update();
    if (auto id = dragged_id(e->mimeData(), e->source()); id && on_drop) {
      e->acceptProposedAction();
      // After the drag's own loop has ended.
      QTimer::singleShot(0, this, [this, id = *id] {
        if (on_drop) on_drop(id);
      });
    }
  }

 private:
  static QPixmap drag_preview(const QString& name) {
    QFont f = kit::ui_font(12);
    const int w = QFontMetrics(f).horizontalAdvance(name) + 20 + 13 + 6;
    QPixmap pm(w, 26);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(colour(PaletteToken::Accent));
    p.setBrush(colour(PaletteToken::BgElevated));
    p.drawRoundedRect(QRectF(0.5, 0.5, w - 1, 25), 6, 6);
    kit::paint_icon(p, "icons/file-code.svg", colour(PaletteToken::Accent), QRectF(10, 6.5, 13, 13));
    p.setPen(colour(PaletteToken::Text));
    p.setFont(f);
    p.drawText(QRectF(29, 0, w - 29, 26), Qt::AlignVCenter, name);
    return pm;
  }

  std::optional<QPoint> press_;
  bool drop_hover_ = false;
};

// The list itself takes drops outside the rows: the top level.
class DropList : public QScrollArea {
 public:
  explicit DropList(QWidget* parent) : QScrollArea(parent) { setAcceptDrops(true); }
  std::function<void(const std::string& id)> on_drop;

 protected:
  void dragEnterEvent(QDragEnterEvent* e) override {
    if (on_drop && dragged_id(e->mimeData(), e->source())) {
      e->acceptProposedAction();
      hover_ = true;
      viewport()->update();
    }
  }
  void dragMoveEvent(QDragMoveEvent* e) override {
    if (on_drop && dragged_id(e->mimeData(), e->source())) e->acceptProposedAction();
  }
  void dragLeaveEvent(QDragLeaveEvent*) override {
    hover_ = false;
    viewport()->update();
  }
  void dropEvent(QDropEvent* e) override {
    hover_ = false;
    if (auto id = dragged_id(e->mimeData(), e->source()); id && on_drop) {
      e->acceptProposedAction();
      QTimer::singleShot(0, this, [this, id = *id] {
        if (on_drop) on_drop(id);
      });
    }
  }

 public:
  bool hover_ = false;
};

// A list and its rows paint the panel's colour themselves: a list that
// left it to the panel showed what an earlier segment had drawn there.

// The options of a segmented control share its width, each label centred.
void grow_options(QWidget* control) {
  for (auto* o : control->findChildren<kit::Element*>(Qt::FindDirectChildrenOnly)) {
    o->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }
}

void fill_panel_background(QScrollArea* list, QWidget* inner) {
  for (QWidget* w : {static_cast<QWidget*>(list->viewport()), inner}) {
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, colour(PaletteToken::BgPanel));
    w->setPalette(pal);
    w->setAutoFillBackground(true);
  }
}

std::map<const view_api::TabView*, QPointer<LibraryPanel>>& library_panels() {
  static std::map<const view_api::TabView*, QPointer<LibraryPanel>> panels;
  return panels;
}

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
    auto* message = text_label(
        q("\u201c" + path_ + "\u201d holds " + std::to_string(count) + " saved quer" +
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
  void act(bool with_queries) {
    auto st = core::saved_delete_folder(*core::saved_queries_path(), path_, with_queries);
    if (panel_) {
      if (!st) kit::show_toast(panel_->window(), q(st.error()));
      panel_->render();
    }
    close_dialog();
  }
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
  static auto* n = new LibraryNotifier;
  return n;
}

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

std::string text_to_insert(const std::string& text, size_t caret, const std::string& sql) {
  const size_t c = std::min(caret, text.size());
  std::string out;
  if (c > 0 && text[c - 1] != '\n') out.push_back('\n');
  out += sql;
  if (sql.empty() || sql.back() != ';') out.push_back(';');
  out.push_back('\n');
  return out;
}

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

LibraryPanel* library_panel_for_tab(const LibraryTabLink& link, QWidget* parent) {
  if (auto* p = find_library_panel(link.tab_id)) return p;
  auto* panel = new LibraryPanel(link, parent);
  std::erase_if(library_panels(), [](const auto& e) { return e.second.isNull(); });
  library_panels()[link.tab_id] = panel;
  return panel;
}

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

LibraryPanel::LibraryPanel(LibraryTabLink link, QWidget* parent)
    : QWidget(parent), link_(std::move(link)), library_(core::saved_queries_path()) {
  setObjectName("library-panel");
  setAutoFillBackground(false);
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
    in->addAction(QIcon(kit::icon_pixmap("icons/search.svg", colour(PaletteToken::TextDim), 13)),
                  QLineEdit::LeadingPosition);
    connect(in, &QLineEdit::textChanged, this, [this] { render(); });
  }
  header_ = new QWidget(column);
  v->addWidget(header_);
  body_ = new QWidget(column);
  body_->setObjectName("lib-body");
  new QVBoxLayout(body_);
  body_->layout()->setContentsMargins(0, 0, 0, 0);
  v->addWidget(body_, 1);

  width_write_ = new QTimer(this);
  width_write_->setSingleShot(true);
  width_write_->setInterval(100);
  connect(width_write_, &QTimer::timeout, this, [this] {
    if (!width_dirty_) return;
    width_dirty_ = false;
    (void)store_library_panel_state(load_library_panel_state());
  });

  refresh_ = new QTimer(this);
  refresh_->setInterval(400);
  connect(refresh_, &QTimer::timeout, this, [this] { refresh_tick(); });
  refresh_->start();
  connect(kit::ThemeNotifier::instance(), &kit::ThemeNotifier::changed, this,
          [this] { render(); });
  render();
}

LibraryPanel::~LibraryPanel() = default;

void LibraryPanel::notify(const std::string& text) {
  if (link_.host) link_.host->notify(text);
}

void LibraryPanel::refresh_tick() {
  core::saved_reload_if_changed(*library_);
  const uint64_t history = core::query_history()->changes.load();
  const uint64_t revision = core::saved_revision(*library_);
  if (history == seen_history_count && revision == seen_library_version) return;
  if (!load_library_panel_state().open) return;
  seen_history_count = history;
  seen_library_version = revision;
  render();
}

void LibraryPanel::focus_search() {
  if (load_library_panel_state().seg == "saved") {
    saved_search_->setFocus();
  } else {
    history_search_->setFocus();
  }
}

bool LibraryPanel::eventFilter(QObject* watched, QEvent* event) {
  if (watched != handle_) return QWidget::eventFilter(watched, event);
  auto* me = dynamic_cast<QMouseEvent*>(event);
  if (me == nullptr) return false;
  if (event->type() == QEvent::MouseButtonPress && me->button() == Qt::LeftButton) {
    drag_start_ = {load_library_panel_state().width, me->globalPosition().x()};
    return true;
  }
  if (event->type() == QEvent::MouseMove && drag_start_) {
    LibraryState state = load_library_panel_state();
    state.width =
        resize_library_panel(drag_start_->first, drag_start_->second, me->globalPosition().x());
    // Kept in memory at once; written at most ten times a second.
    set_library_panel_state(state);
    width_dirty_ = true;
    if (!width_write_->isActive()) width_write_->start();
    emit LibraryNotifier::instance()->changed();
    return true;
  }
  if (event->type() == QEvent::MouseButtonRelease && drag_start_) {
    drag_start_.reset();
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
  delete header_->layout();
  for (auto* c : header_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) c->deleteLater();
  const LibraryState state = load_library_panel_state();
  auto* h = new QHBoxLayout(header_);
  h->setContentsMargins(8, 8, 8, 8);
  h->setSpacing(6);
  auto* control = widgets::segmented_control(header_);
  const bool saved = state.seg == "saved";
  auto* hist = widgets::segmented_option("lib-h", "History", !saved, 30, control);
  auto* sav = widgets::segmented_option("lib-s", "Saved", saved, 30, control);
  control->add_option(hist);
  control->add_option(sav);
  grow_options(control);
  control->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  h->addWidget(control, 1);
  auto pick = [this](const char* seg) {
    return [this, seg] {
      LibraryState s = load_library_panel_state();
      s.seg = seg;
      if (auto told = store_library_panel_state(s)) notify(*told);
      QTimer::singleShot(0, this, [this] {
        render();
        focus_search();
      });
    };
  };
  connect(hist, &QAbstractButton::clicked, this, pick("history"));
  connect(sav, &QAbstractButton::clicked, this, pick("saved"));
  auto* close = widgets::icon_button("lib-close", "icons/x.svg", header_);
  close->setFixedSize(30, 30);
  kit::set_tooltip(close, "Close  " + q(keys::keystroke_label("cmd-y")));
  connect(close, &QAbstractButton::clicked, this, [this] {
    QTimer::singleShot(0, this, [this] {
      if (link_.tab) toggle_library_panel(link_, parentWidget());
    });
  });
  h->addWidget(close);
}

void LibraryPanel::render() {
  update();
  build_header();
  // The old body goes after this event: a click handler may be running in it.
  auto* old = body_->findChild<QWidget*>("lib-segment", Qt::FindDirectChildrenOnly);
  if (old) {
    old->setObjectName("lib-segment-old");
    old->hide();
    // The search inputs live on.
    history_search_->setParent(this);
    saved_search_->setParent(this);
    history_search_->hide();
    saved_search_->hide();
    old->deleteLater();
  }
  auto* segment = new QWidget(body_);
  segment->setObjectName("lib-segment");
  auto* v = new QVBoxLayout(segment);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  body_->layout()->addWidget(segment);
  if (load_library_panel_state().seg == "saved") {
    render_saved(v);
  } else {
    render_history(v);
  }
  segment->show();
}

void LibraryPanel::render_history(QVBoxLayout* into) {
  const LibraryState state = load_library_panel_state();
  auto* head = new QWidget;
  auto* hv = new QVBoxLayout(head);
  hv->setContentsMargins(8, 0, 8, 8);
  hv->setSpacing(6);
  auto* control = widgets::segmented_control(head);
  const std::pair<const char*, const char*> scopes[] = {
      {"hs-tab", "This tab"}, {"hs-conn", "Connection"}, {"hs-all", "All"}};
  const char* values[] = {"tab", "conn", "all"};
  for (int i = 0; i < 3; ++i) {
    auto* o = widgets::segmented_option(scopes[i].first, scopes[i].second,
                                        state.scope == values[i], 30, control);
    control->add_option(o);
    o->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    const std::string value = values[i];
    connect(o, &QAbstractButton::clicked, this, [this, value] {
      LibraryState s = load_library_panel_state();
      s.scope = value;
      if (auto told = store_library_panel_state(s)) notify(*told);
      QTimer::singleShot(0, this, [this] { render(); });
    });
  }
  control->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  hv->addWidget(control);
  history_search_->setParent(head);
  history_search_->show();
  hv->addWidget(history_search_);
  into->addWidget(head);

  const std::string search(core::trim_unicode(history_search_->text().toStdString()));
  std::optional<std::string_view> filter;
  if (state.scope != "all") filter = link_.connection_id;
  auto entries = core::history_search(*core::query_history(), filter, search, 1000);
  std::erase_if(entries, [](const core::HistoryEntry& e) { return e.origin != "editor"; });
  if (state.scope == "tab") {
    std::erase_if(entries, [this](const core::HistoryEntry& e) {
      return !tab_ran_statement(link_.tab_id, e.sql);
    });
  }
  if (entries.size() > 300) entries.resize(300);

  auto* list = new QScrollArea;
  list->setObjectName("lib-history");
  list->setWidgetResizable(true);
  list->setFrameShape(QFrame::NoFrame);
  list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list->setStyleSheet("QScrollArea#lib-history { border-top: 1px solid " +
                      css(PaletteToken::Border) + "; background: transparent; }");
  auto* inner = new QWidget;
  inner->setObjectName("lib-history-rows");
  fill_panel_background(list, inner);
  auto* rows = new QVBoxLayout(inner);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(0);

  char today[16] = {0};
  {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    std::strftime(today, sizeof today, "%Y-%m-%d", &tm);
  }
  QPointer<LibraryPanel> weak(this);
  for (size_t i = 0; i < entries.size(); ++i) {
    const core::HistoryEntry& e = entries[i];
    auto* row = new Row(widgets::element_id("h", i), inner);
    auto* rv = new QVBoxLayout(row);
    rv->setContentsMargins(10, 6, 10, 6);
    rv->setSpacing(3);
    auto* first = new QWidget(row);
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
    if (e.at.size() < 16) {
      time_label = e.at;
    } else if (e.at.rfind(today, 0) == 0) {
      time_label = e.at.substr(11, 5);
    } else {
      time_label = e.at.substr(5, 11);
    }
    std::vector<std::string> facts = {time_label};
    const double ms = e.ms > 0 ? e.ms : 0;
    const auto micros = static_cast<uint64_t>(ms * 1000.0);
    facts.push_back(core::format_duration_ms(micros / 1000000, static_cast<uint32_t>(micros % 1000000) * 1000));
    if (!e.error && e.rows) {
      facts.push_back(core::format_count_compact(*e.rows) + " rows");
    } else if (!e.error && e.affected && *e.affected != 0) {
      facts.push_back(std::to_string(*e.affected) + " affected");
    }
    if (state.scope == "all") facts.push_back(e.connection);
    if (!e.database.empty()) facts.push_back(e.database);
    std::string joined;
    for (const auto& f : facts) joined += (joined.empty() ? "" : " \u00b7 ") + f;
    auto* facts_label = text_label(q(joined), 10.5, PaletteToken::TextDim, first);
    fh->addWidget(facts_label, 1);
    rv->addWidget(first);
    // Up to three non-blank lines.
    std::vector<std::string> lines;
    size_t kept = 0;
    {
      size_t start = 0;
      while (start <= e.sql.size()) {
        size_t lf = e.sql.find('\n', start);
        if (lf == std::string::npos) lf = e.sql.size();
        std::string line = e.sql.substr(start, lf - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        line = std::string(core::trim_unicode_end(line));
        if (!core::trim_unicode(line).empty()) {
          ++kept;
          if (lines.size() < 3) lines.push_back(first_code_points(line, 200));
        }
        start = lf + 1;
      }
    }
    std::string preview;
    for (const auto& l : lines) preview += (preview.empty() ? "" : "\n") + l;
    if (kept >= 4) preview += " \u2026";
    auto* sql = text_label({}, 11.5, PaletteToken::Text, row, true);
    sql->setTextFormat(Qt::RichText);
    sql->setText(widgets::highlighted_sql(preview, false));
    sql->setObjectName("h-sql");
    sql->setAttribute(Qt::WA_TransparentForMouseEvents);
    rv->addWidget(sql);
    std::string tip = first_code_points(e.sql, 800);
    if (e.error) tip += "\n\nError: " + *e.error;
    // Plain text: a tooltip that starts like markup is not read as markup.
    row->setToolTip(QString("<p style='white-space:pre-wrap'>%1</p>").arg(q(tip).toHtmlEscaped()));
    row->setAccessibleName(q(tip));
    row->setStyleSheet("QFrame#" + row->objectName() + " { border-bottom: 1px solid " +
                       css(PaletteToken::Border) + "; }");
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
      auto* menu = new kit::PopupMenu(weak);
      menu->setObjectName("context-menu-history");
      menu->setAttribute(Qt::WA_DeleteOnClose);
      auto item = [&](const char* label, std::function<void(LibraryPanel*)> act) {
        kit::MenuEntry m;
        m.label = label;
        m.on_trigger = [weak, act = std::move(act)] {
          if (weak) act(weak);
        };
        return m;
      };
      kit::MenuEntry sep;
      sep.kind = kit::MenuEntry::Kind::Separator;
      menu->add_entries({
          item("Insert at Cursor", [text](LibraryPanel* p) { p->insert_text_into_query_editor(text); }),
          item("Replace Editor", [text](LibraryPanel* p) { p->update_query_tab_entity(text); }),
          item("Run",
               [text](LibraryPanel* p) {
                 if (p->link().tab && p->link().run) p->link().run(text);
               }),
          item("Open in New Tab", [text](LibraryPanel*) { update_workspace(text, std::nullopt, false); }),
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
      });
      menu->popup(at);
    };
    rows->addWidget(row);
  }
  if (entries.empty()) {
    std::string empty;
    if (!search.empty()) {
      empty = "Nothing in history matches \u201c" + search + "\u201d";
    } else if (state.scope == "tab") {
      empty = "Nothing run in this tab yet. Every statement you run is recorded here automatically.";
    } else {
      empty = "No history yet. Every statement you run is recorded here automatically.";
    }
    auto* box = new QWidget(inner);
    box->setObjectName("lib-empty");
    auto* bv = new QVBoxLayout(box);
    bv->setContentsMargins(18, 28, 18, 0);
    bv->setSpacing(8);
    bv->addWidget(widgets::sized_icon("icons/clock.svg", 26, PaletteToken::BorderStrong, box), 0,
                  Qt::AlignHCenter);
    auto* msg = text_label(q(empty), 12, PaletteToken::TextDim, box);
    msg->setWordWrap(true);
    msg->setAlignment(Qt::AlignHCenter);
    msg->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    bv->addWidget(msg);
    rows->addWidget(box);
  }
  rows->addStretch(1);
  list->setWidget(inner);
  into->addWidget(list, 1);
  auto* hint = text_label("Click inserts at cursor \u00b7 double-click replaces \u00b7 right-click for more",
                          10.5, PaletteToken::TextDim, nullptr);
  hint->setObjectName("lib-hint");
  hint->setWordWrap(true);
  hint->setContentsMargins(10, 6, 10, 6);
  hint->setStyleSheet(hint->styleSheet() + " border-top: 1px solid " + css(PaletteToken::Border) + ";");
  into->addWidget(hint);
}

void LibraryPanel::render_saved(QVBoxLayout* into) {
  const LibraryState state = load_library_panel_state();
  QPointer<LibraryPanel> weak(this);
  auto* head = new QWidget;
  auto* hv = new QVBoxLayout(head);
  hv->setContentsMargins(8, 0, 8, 8);
  hv->setSpacing(6);
  auto* top = new QWidget(head);
  auto* th = new QHBoxLayout(top);
  th->setContentsMargins(0, 0, 0, 0);
  th->setSpacing(4);
  auto* control = widgets::segmented_control(top);
  auto* this_conn = widgets::segmented_option("ss-this", "This connection", !state.saved_all, 30, control);
  auto* all = widgets::segmented_option("ss-all", "All", state.saved_all, 30, control);
  control->add_option(this_conn);
  control->add_option(all);
  grow_options(control);
  control->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  for (auto [b, value] : {std::pair{this_conn, false}, std::pair{all, true}}) {
    connect(b, &QAbstractButton::clicked, this, [this, value = value] {
      LibraryState s = load_library_panel_state();
      s.saved_all = value;
      if (auto told = store_library_panel_state(s)) notify(*told);
      QTimer::singleShot(0, this, [this] { render(); });
    });
  }
  th->addWidget(control, 1);
  auto* new_folder = widgets::icon_button("ss-newfolder", "icons/folder-plus.svg", top);
  new_folder->setFixedSize(30, 30);
  kit::set_tooltip(new_folder, "New folder");
  connect(new_folder, &QAbstractButton::clicked, this, [weak] {
    if (!weak || !weak->link().host) return;
    view_api::open_text_prompt(*weak->link().host, "New folder",
                               "Name (use / to nest, e.g. Reports/Monthly)", "", "Create",
                               [weak](const std::string& text) -> std::optional<std::string> {
                                 auto made = core::saved_create_folder(*core::saved_queries_path(), text);
                                 if (!made) return made.error();
                                 if (weak) weak->render();
                                 return std::nullopt;
                               });
  });
  th->addWidget(new_folder);
  auto* more = new kit::DropdownButton("ss-more", "", top);
  more->set_icon("icons/ellipsis.svg");
  more->setFixedSize(30, 30);
  more->set_menu_builder([weak] {
    std::vector<kit::MenuEntry> entries;
    kit::MenuEntry import;
    import.label = "Import…";
    import.on_trigger = [weak] {
      if (!weak) return;
      auto* d = new QFileDialog(weak->window(), "Import", q(save_prompt_start_folder()));
      d->setObjectName("import-prompt");
      d->setOption(QFileDialog::DontUseNativeDialog);
      d->setFileMode(QFileDialog::ExistingFile);
      d->setLabelText(QFileDialog::Accept, "Import");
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
    entries.push_back(import);
    entries.push_back(export_all);
    return entries;
  });
  th->addWidget(more);
  hv->addWidget(top);
  saved_search_->setParent(head);
  saved_search_->show();
  hv->addWidget(saved_search_);
  into->addWidget(head);

  const std::string search(core::trim_unicode(saved_search_->text().toStdString()));
  std::optional<std::string_view> filter;
  if (!state.saved_all) filter = link_.connection_id;
  std::vector<core::SavedTreeRow> tree;
  // The rows point into this list, which outlives them.
  const std::vector<core::SavedQuery> visible =
      core::saved_search_queries(*library_, filter, search);
  if (!search.empty()) {
    for (const auto& qq : visible) {
      core::SavedTreeRow& r = tree.emplace_back();
      r.query = &qq;
      r.flat = true;
    }
  } else {
    core::build_saved_tree_rows(*library_, filter, collapsed_folders, "", 0, visible, tree);
  }
  const std::vector<std::string> folders = core::saved_library_tree(*library_);
  const std::optional<std::string> bound = saved_query_of_tab(link_.tab_id);

  auto* list = new DropList(nullptr);
  list->setObjectName("lib-saved");
  list->setWidgetResizable(true);
  list->setFrameShape(QFrame::NoFrame);
  list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list->setStyleSheet("QScrollArea#lib-saved { border-top: 1px solid " + css(PaletteToken::Border) +
                      "; background: transparent; }");
  list->on_drop = [weak](const std::string& id) {
    if (weak) weak->move_saved_query_to_folder(id, "");
  };
  auto* inner = new QWidget;
  fill_panel_background(list, inner);
  auto* rows = new QVBoxLayout(inner);
  rows->setContentsMargins(0, 4, 0, 4);
  rows->setSpacing(0);

  for (size_t i = 0; i < tree.size(); ++i) {
    const core::SavedTreeRow& r = tree[i];
    if (r.is_folder) {
      auto* row = new Row(widgets::element_id("sf", i), inner);
      row->setFixedHeight(26);
      row->setAcceptDrops(true);
      auto* h = new QHBoxLayout(row);
      h->setContentsMargins(8 + 14 * static_cast<int>(r.depth) + 4, 0, 14, 0);
      h->setSpacing(5);
      h->addWidget(widgets::sized_icon(r.expanded ? "icons/chevron-down.svg" : "icons/chevron-right.svg",
                                       12, PaletteToken::TextDim, row));
      h->addWidget(widgets::sized_icon(r.expanded ? "icons/folder-open.svg" : "icons/folder.svg", 14,
                                       PaletteToken::Accent, row));
      const size_t slash = r.path.rfind('/');
      auto* name = text_label(q(slash == std::string::npos ? r.path : r.path.substr(slash + 1)), 12.5,
                              PaletteToken::Text, row);
      name->setObjectName("sf-name");
      h->addWidget(name, 1);
      h->addWidget(text_label(QString::number(r.count), 11, PaletteToken::TextDim, row));
      for (auto* c : row->findChildren<QWidget*>()) c->setAttribute(Qt::WA_TransparentForMouseEvents);
      row->setProperty("folder_path", q(r.path));
      const std::string path = r.path;
      row->on_click = [weak, path](int) {
        if (!weak) return;
        if (!weak->collapsed_folders.erase(path)) weak->collapsed_folders.insert(path);
        QTimer::singleShot(0, weak, [weak] {
          if (weak) weak->render();
        });
      };
      row->on_drop = [weak, path](const std::string& id) {
        if (weak) weak->move_saved_query_to_folder(id, path);
      };
      row->on_menu = [weak, path](QPoint at) {
        if (!weak) return;
        auto* menu = new kit::PopupMenu(weak);
        menu->setObjectName("context-menu-folder");
        menu->setAttribute(Qt::WA_DeleteOnClose);
        auto item = [&](const char* label, std::function<void(LibraryPanel*)> act) {
          kit::MenuEntry m;
          m.label = label;
          m.on_trigger = [weak, act = std::move(act)] {
            if (weak) act(weak);
          };
          return m;
        };
        kit::MenuEntry sep;
        sep.kind = kit::MenuEntry::Kind::Separator;
        menu->add_entries({
            item("New Subfolder…",
                 [path](LibraryPanel* p) {
                   p->collapsed_folders.erase(path);
                   QPointer<LibraryPanel> w(p);
                   view_api::open_text_prompt(
                       *p->link().host, "New folder in " + path, "Name (use / to nest)", "", "Create",
                       [w, path](const std::string& text) -> std::optional<std::string> {
                         auto made =
                             core::saved_create_folder(*core::saved_queries_path(), path + "/" + text);
                         if (!made) return made.error();
                         if (w) w->render();
                         return std::nullopt;
                       });
                 }),
            item("Rename…",
                 [path](LibraryPanel* p) {
                   const size_t slash = path.rfind('/');
                   const std::string parent = slash == std::string::npos ? "" : path.substr(0, slash);
                   const std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
                   QPointer<LibraryPanel> w(p);
                   view_api::open_text_prompt(
                       *p->link().host, "Rename folder", "Name (use / to nest)", leaf, "Rename",
                       [w, path, parent](const std::string& text) -> std::optional<std::string> {
                         const std::string to = parent.empty() ? text : parent + "/" + text;
                         auto st = core::saved_move_folder(*core::saved_queries_path(), path, to);
                         if (!st) return st.error();
                         if (w) w->render();
                         return std::nullopt;
                       });
                 }),
            item("Export Folder…",
                 [path](LibraryPanel* p) {
                   const size_t slash = path.rfind('/');
                   const std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
                   p->export_saved_bundle(core::saved_ids_in_folder(*core::saved_queries_path(), path),
                                          core::saved_export_file_name(leaf, ".quarn-queries.json"));
                 }),
            sep,
            item("Delete Folder…", [path](LibraryPanel* p) { p->delete_folder(path); }),
        });
        menu->popup(at);
      };
      rows->addWidget(row);
      continue;
    }
    const core::SavedQuery& query = *r.query;
    auto* row = new Row(widgets::element_id("sq", i), inner);
    row->current = selected_id == query.id || bound == query.id;
    row->drag = std::pair{query.id, query.name};
    auto* v = new QVBoxLayout(row);
    v->setContentsMargins(25 + 14 * static_cast<int>(r.depth) + 4, 4, 14, 4);
    v->setSpacing(1);
    auto* first = new QWidget(row);
    auto* fh = new QHBoxLayout(first);
    fh->setContentsMargins(0, 0, 0, 0);
    fh->setSpacing(6);
    fh->addWidget(query.favorite
                      ? widgets::sized_icon("icons/star-fill.svg", 13, PaletteToken::Warning, first)
                      : widgets::sized_icon("icons/file-code.svg", 13, PaletteToken::TextMuted, first));
    auto* name = text_label(q(query.name), 12.5, PaletteToken::Text, first);
    name->setObjectName("sq-name");
    fh->addWidget(name, 1);
    if (query.connection_id) {
      if (*query.connection_id == link_.connection_id) {
        fh->addWidget(widgets::pill("this conn", PaletteToken::Accent, first));
      } else {
        fh->addWidget(widgets::pill(q(query.connection_name.value_or("other")), PaletteToken::TextDim, first));
      }
    }
    v->addWidget(first);
    std::string subtitle = core::first_sql_line(query);
    if (r.flat && !query.folder.empty()) subtitle = query.folder + " \u00b7 " + subtitle;
    auto* sub = text_label(q(core::one_line_preview(subtitle, 120)), 10.5, PaletteToken::TextDim, row, true);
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
      QTimer::singleShot(0, weak, [weak] {
        if (weak) weak->render();
      });
    };
    const core::SavedQuery copy = query;
    row->on_menu = [weak, copy, folders](QPoint at) {
      if (!weak) return;
      auto* menu = new kit::PopupMenu(weak);
      menu->setObjectName("context-menu-query");
      menu->setAttribute(Qt::WA_DeleteOnClose);
      auto item = [&](const QString& label, std::function<void(LibraryPanel*)> act) {
        kit::MenuEntry m;
        m.label = label;
        m.on_trigger = [weak, act = std::move(act)] {
          if (weak) act(weak);
        };
        return m;
      };
      kit::MenuEntry sep;
      sep.kind = kit::MenuEntry::Kind::Separator;
      kit::MenuEntry move;
      move.kind = kit::MenuEntry::Kind::Submenu;
      move.label = "Move to";
      move.max_height = 360;
      {
        kit::MenuEntry top = item("Top level", [copy](LibraryPanel* p) {
          p->move_saved_query_to_folder(copy.id, "");
        });
        top.checked = copy.folder.empty();
        move.submenu.push_back(top);
        for (const auto& f : folders) {
          const auto depth = static_cast<int>(std::count(f.begin(), f.end(), '/'));
          const size_t slash = f.rfind('/');
          kit::MenuEntry e = item(QString(depth * 3, ' ') + q(slash == std::string::npos ? f : f.substr(slash + 1)),
                                  [copy, f](LibraryPanel* p) { p->move_saved_query_to_folder(copy.id, f); });
          e.checked = f == copy.folder;
          move.submenu.push_back(e);
        }
        move.submenu.push_back(sep);
        move.submenu.push_back(item("New Folder…", [copy](LibraryPanel* p) {
          QPointer<LibraryPanel> w(p);
          view_api::open_text_prompt(*p->link().host, "Move to new folder", "Folder (use / to nest)", "",
                                     "Move", [w, copy](const std::string& text) -> std::optional<std::string> {
                                       auto n = core::saved_move_queries(*core::saved_queries_path(),
                                                                         {copy.id}, text);
                                       if (!n) return n.error();
                                       if (w) w->render();
                                       return std::nullopt;
                                     });
        }));
      }
      menu->add_entries({
          item("Open in This Tab", [copy](LibraryPanel* p) { p->open_saved_query(copy.id); }),
          item("Open in New Tab", [copy](LibraryPanel*) { update_workspace(copy.sql, copy.id, false); }),
          item("Run in New Tab", [copy](LibraryPanel*) { update_workspace(copy.sql, copy.id, true); }),
          sep,
          item("Rename…",
               [copy](LibraryPanel* p) {
                 QPointer<LibraryPanel> w(p);
                 view_api::open_text_prompt(
                     *p->link().host, "Rename saved query", "Name", copy.name, "Rename",
                     [w, copy](const std::string& text) -> std::optional<std::string> {
                       auto st = core::saved_rename_query(*core::saved_queries_path(), copy.id, text);
                       if (!st) return st.error();
                       if (w) w->render();
                       return std::nullopt;
                     });
               }),
          item("Duplicate",
               [copy](LibraryPanel* p) {
                 auto made = core::saved_duplicate_query(*core::saved_queries_path(), copy.id);
                 if (made) {
                   p->selected_id = made->id;
                 } else {
                   p->notify(made.error());
                 }
                 p->render();
               }),
          move,
          item(copy.favorite ? "Remove from Favourites" : "Add to Favourites",
               [copy](LibraryPanel* p) {
                 auto st = core::saved_set_favorite(*core::saved_queries_path(), copy.id, !copy.favorite);
                 if (!st) p->notify(st.error());
                 p->render();
               }),
          item("Copy SQL",
               [copy](LibraryPanel* p) {
                 QApplication::clipboard()->setText(q(copy.sql));
                 p->notify("SQL copied");
               }),
          item("Export…",
               [copy](LibraryPanel* p) {
                 p->export_saved_bundle(std::vector<std::string>{copy.id},
                                        core::saved_export_file_name(copy.name, ".quarn-queries.json"));
               }),
          sep,
          item("Delete…",
               [copy](LibraryPanel* p) {
                 auto now = core::saved_query_by_id(*core::saved_queries_path(), copy.id);
                 if (!now || !p->link().host) return;
                 QPointer<LibraryPanel> w(p);
                 const std::string id = copy.id;
                 p->link().host->request_modal(view_api::ModalRequest::confirm(
                     "Delete \u201c" + now->name + "\u201d?",
                     "The saved query is removed. Tabs that have it open keep their SQL.", "Delete",
                     [w, id] {
                       auto st = core::saved_delete_query(*core::saved_queries_path(), id);
                       if (w) {
                         if (!st) w->notify(st.error());
                         w->render();
                       }
                     },
                     true));
               }),
      });
      menu->popup(at);
    };
    rows->addWidget(row);
  }
  if (tree.empty()) {
    std::string empty;
    bool library_empty = false;
    {
      std::shared_lock lock(library_->document_mutex);
      library_empty = library_->document.queries.empty();
    }
    if (!search.empty()) {
      empty = "No saved query matches \u201c" + search + "\u201d";
    } else if (library_empty && folders.empty()) {
      empty = "No saved queries yet. Press " + keys::keystroke_label("shift-cmd-s") +
              " (or Save\u2026 in the toolbar) to save this tab's SQL with a name and folder.";
    } else {
      empty = "Nothing saved for this connection. Switch to All to see every saved query.";
    }
    auto* box = new QWidget(inner);
    box->setObjectName("lib-empty");
    auto* bv = new QVBoxLayout(box);
    bv->setContentsMargins(18, 28, 18, 0);
    bv->setSpacing(8);
    // A damaged library shows empty: say why, and where the old file went.
    if (library_empty && folders.empty()) {
      if (auto trouble = core::tracked_document_trouble(library_->path, "The saved queries",
                                                        "the library starts empty")) {
        bv->addWidget(damaged_notice(*trouble, "lib-damaged", box));
        bv->addSpacing(8);
      }
    }
    bv->addWidget(widgets::sized_icon("icons/bookmark.svg", 26, PaletteToken::BorderStrong, box), 0,
                  Qt::AlignHCenter);
    auto* msg = text_label(q(empty), 12, PaletteToken::TextDim, box);
    msg->setObjectName("lib-empty-text");
    msg->setWordWrap(true);
    msg->setAlignment(Qt::AlignHCenter);
    bv->addWidget(msg);
    rows->addWidget(box);
  }
  rows->addStretch(1);
  list->setWidget(inner);
  into->addWidget(list, 1);
  auto* hint = text_label("Click opens here \u00b7 right-click for more \u00b7 drag onto a folder to move",
                          10.5, PaletteToken::TextDim, nullptr);
  hint->setObjectName("lib-hint");
  hint->setWordWrap(true);
  hint->setContentsMargins(10, 6, 10, 6);
  hint->setStyleSheet(hint->styleSheet() + " border-top: 1px solid " + css(PaletteToken::Border) + ";");
  into->addWidget(hint);
}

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

void LibraryPanel::open_saved_query(const std::string& id) {
  if (!link_.tab) return;
  auto query = core::saved_query_by_id(*library_, id);
  if (!query) return;
  const std::string current = link_.text ? link_.text() : std::string();
  const std::string_view now = core::trim_unicode(current);
  bool here = now.empty() || now == core::trim_unicode(query->sql);
  if (!here) {
    if (auto bound = saved_query_of_tab(link_.tab_id)) {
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
    if (again->database && !again->database->empty() && link_.apply_database) {
      link_.apply_database(*again->database);
    }
    return;
  }
  update_workspace(query->sql, query->id, false);
  notify("Opened \u201c" + query->name + "\u201d in a new tab (this tab has unsaved SQL)");
}

void LibraryPanel::move_saved_query_to_folder(const std::string& id, const std::string& folder) {
  auto n = core::saved_move_queries(*library_, {id}, folder);
  if (!n) notify(n.error());
  if (!folder.empty()) collapsed_folders.erase(core::normalize_folder_path(folder));
  render();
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
  QObject::connect(d, &QFileDialog::fileSelected, d, [weak, win, host, text](const QString& path) {
    if (!win) return;
    std::ofstream out(path.toStdString(), std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    std::string told = out ? "Exported to " + path.toStdString()
                           : "Export failed: " + std::string(std::strerror(errno));
    if (weak && host) {
      host->notify(told);
    } else {
      kit::show_toast(win, q(told));
    }
  });
  d->open();
}

void LibraryPanel::import_saved_bundle(const std::string& path) {
  auto n = core::saved_import_bundle_file(*library_, path);
  const std::string told =
      n ? "Imported " + std::to_string(*n) + (*n == 1 ? " saved query" : " saved queries") : n.error();
  notify(told);
  render();
}

void LibraryPanel::add_to_favourites(const std::string& sql) {
  core::SavedQuery record =
      core::new_saved_query_record(core::one_line_preview(sql, 40), sql, "Favourites");
  record.favorite = true;
  {
    std::shared_lock lock(library_->document_mutex);
    record.name =
        core::unique_saved_query_name(library_->document.queries, record.name, "Favourites", std::nullopt);
  }
  auto stored = core::saved_add_query(*library_, record);
  if (stored) {
    notify("Added \u201c" + stored->name + "\u201d to Favourites");
  } else {
    notify(stored.error());
  }
  render();
}

void LibraryPanel::delete_folder(const std::string& path) {
  const size_t n = core::saved_count_in_folder(*library_, path, std::nullopt);
  if (n == 0) {
    auto st = core::saved_delete_folder(*library_, path, false);
    if (!st) notify(st.error());
    render();
    return;
  }
  if (!link_.host) return;
  auto* view = new DeleteFolder(path, n, this);
  link_.host->request_modal(view_api::ModalRequest::hosted(view, view, 460));
}

}  // namespace quarn::saved
