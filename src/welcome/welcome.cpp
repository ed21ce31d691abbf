#include "src/welcome/welcome.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QStackedWidget>
#include <QThreadPool>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdint>
#include <functional>
#include <mutex>

#include "core/platform/platform.h"
#include "core/runtime.h"
#include "core/text.h"
#include "src/kit/controls.h"
#include "src/kit/menu.h"
#include "src/kit/overlay.h"
#include "src/kit/theme.h"
#include "src/theme/colour.h"
#include "src/theme/ui.h"
#include "src/view_api/widgets.h"
#include "src/welcome/welcome_form.h"
#include "src/welcome/welcome_group.h"
#include "src/welcome/welcome_list.h"
#include "src/welcome/welcome_overview.h"
#include "src/welcome/welcome_widgets.h"

namespace quarn::welcome {

using theme::PaletteToken;

Welcome::Welcome(std::shared_ptr<ConnectionStore> store, QWidget* parent)
    : SelfDrawn(parent), store_(std::move(store)) {
  setObjectName("welcome");
  setFocusPolicy(Qt::StrongFocus);
  setAutoFillBackground(true);
  // A new theme (or light/dark) repaints what was built with the old one.
  connect(kit::ThemeNotifier::instance(), &kit::ThemeNotifier::changed, this, [this] {
    restyle_tree(this);
    render();
  });
  auto* root = new QHBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);
  list_ = new ListPanel(*this, this);
  root->addWidget(list_);

  right_ = new kit::SelfDrawn<QWidget>(this);
  auto* rv = new QVBoxLayout(right_);
  rv->setContentsMargins(0, 0, 0, 0);
  rv->setSpacing(0);
  pages_ = new QStackedWidget(right_);
  rv->addWidget(pages_, 1);
  root->addWidget(right_, 1);
  right_->installEventFilter(this);
  notice_timer_.setSingleShot(true);
  connect(&notice_timer_, &QTimer::timeout, this, [this] {
    if (notice_error_ || connect_error) return;
    notice_.reset();
    render_notice();
  });

  // The overview is shown until something else is; the other pages are
  // made when first opened.
  overview_ = new OverviewPage(*this, pages_);

  // The store may still be reading its document: the list says so until the
  // rows are in, and nothing here waits for it.
  loading_ = !store_->loaded();
  if (loading_) {
    load_timer_.setInterval(10);
    connect(&load_timer_, &QTimer::timeout, this, [this] {
      if (!store_->loaded()) return;
      load_timer_.stop();
      finish_loading();
      render();
    });
    load_timer_.start();
  } else {
    finish_loading();
  }
  render();
  // Stacked once it shows its texts: the stack lays out the first page it
  // takes at once, and a text set after that would be measured again.
  pages_->addWidget(overview_);
  show_page(overview_);
}

void Welcome::finish_loading() {
  loading_ = false;
  // The file dialogs name each file's type from the MIME database, whose
  // first use reads it from disk for a tenth of a second: read now, off the
  // UI thread, rather than by the first import's dialog.
  static std::once_flag mime_read;
  std::call_once(mime_read, [] {
    // Qt's own pool: the database runtime's threads start with a connect.
    QThreadPool::globalInstance()->start([] {
      const QMimeDatabase db;
      (void)db.mimeTypeForFile(QStringLiteral("connections.json"), QMimeDatabase::MatchExtension)
          .comment();
    });
  });
  // An empty list must not pass for a first start when the file was there.
  if (auto told = store_file_notice(*store_)) set_notice(*told, true);
}

Welcome::~Welcome() = default;

namespace {

// The notice's box: the tint of success or danger over the raised surface,
// opaque, since it floats over the page.
class NoticeBar : public QWidget {
 public:
  using QWidget::QWidget;
  bool error = false;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor tint = tok(error ? PaletteToken::Danger : PaletteToken::Success);
    const QColor base = tok(PaletteToken::BgElevated);
    auto mix = [](int a, int b) { return static_cast<int>(a * 0.84 + b * 0.16); };
    const QColor fill(mix(base.red(), tint.red()), mix(base.green(), tint.green()),
                      mix(base.blue(), tint.blue()));
    QColor edge = tint;
    edge.setAlphaF(0.5);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    p.fillPath(path, fill);
    p.setPen(QPen(edge, 1));
    p.drawPath(path);
  }
};

}  // namespace

void Welcome::build_notice_bar() {
  // Made with the first notice. Not in the layout: it floats over the pages' top margin, so the
  // fields stay where they are when it comes and goes.
  notice_bar_ = new NoticeBar(right_);
  notice_bar_->setObjectName("notice");
  notice_bar_->hide();
  auto* nh = new QHBoxLayout(notice_bar_);
  nh->setContentsMargins(14, 3, 4, 3);
  notice_label_ = label({}, PaletteToken::Text, 13, 500, notice_bar_, "notice-text");
  notice_label_->setWordWrap(true);
  notice_label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  nh->addWidget(notice_label_, 1);
  auto* nx = widgets::icon_button("notice-x", "icons/x.svg", notice_bar_);
  connect(nx, &QAbstractButton::clicked, this, [this] { dismiss_notice(); });
  nh->addWidget(nx);
}

void Welcome::place_notice() {
  if (notice_bar_ == nullptr || notice_bar_->isHidden()) return;
  const int w = std::max(120, right_->width() - 32);
  notice_bar_->setGeometry(16, 4, w, notice_bar_->heightForWidth(w));
  notice_bar_->raise();
}

bool Welcome::eventFilter(QObject* watched, QEvent* event) {
  if (watched == right_ && event->type() == QEvent::Resize) place_notice();
  return QWidget::eventFilter(watched, event);
}

QVBoxLayout* Welcome::side_page(const char* name, QWidget*& page) {
  page = new QWidget(pages_);
  pages_->addWidget(page);
  page->setObjectName(name);
  return side_column(page);
}

void Welcome::build_prompt_page() {
  auto* v = side_page("pw-prompt", prompt_page_);
  v->addWidget(label("Password", PaletteToken::Text, 18, 600, prompt_page_));
  prompt_label_ = label({}, PaletteToken::TextMuted, 13, 400, prompt_page_, "pw-label");
  prompt_label_->setWordWrap(true);
  v->addWidget(prompt_label_);
  prompt_input_ = new kit::TextInput("pw-input", "Password", prompt_page_);
  prompt_input_->setEchoMode(QLineEdit::Password);
  prompt_input_->setFixedWidth(360);
  v->addWidget(prompt_input_);
  auto* h = new QHBoxLayout;
  auto* sw = new kit::Switch("pw-save", prompt_page_);
  prompt_save_ = sw;
  h->addWidget(sw);
  h->addWidget(label("Save password in the system credential store", PaletteToken::Text, 13, 400,
                     prompt_page_));
  h->addStretch(1);
  v->addLayout(h);
  auto* b = new QHBoxLayout;
  auto* ok = widgets::primary_button("pw-ok", "Connect", PaletteToken::Accent, PaletteToken::BgApp,
                                     prompt_page_);
  auto* cancel = widgets::text_button("pw-cancel", "Cancel", prompt_page_);
  b->addWidget(ok);
  b->addWidget(cancel);
  b->addStretch(1);
  v->addLayout(b);
  v->addStretch(1);
  connect(ok, &QAbstractButton::clicked, this, [this] { submit_password(); });
  connect(prompt_input_, &QLineEdit::returnPressed, this, [this] { submit_password(); });
  connect(cancel, &QAbstractButton::clicked, this, [this] {
    prompt_for_.reset();
    prompt_input_->clear();
    open_overview();
  });
}

void Welcome::submit_password() {
  if (!prompt_for_) return;
  ConnectionConfig c = *prompt_for_;
  const std::string pw = s(prompt_input_->text());
  const bool save = static_cast<kit::Switch*>(prompt_save_)->isChecked();
  if (save && !c.save_password) {
    c.save_password = true;
    const std::string id = c.id;
    auto st = core::update_connections(*store_, [&](std::vector<ConnectionConfig>& cs) {
      for (auto& x : cs) {
        if (x.id == id) x.save_password = true;
      }
    });
    if (!st) set_notice(st.error(), true);
  } else if (!save) {
    c.save_password = false;  // this run only
  }
  // Remembered only once the server took it: a mistyped password must
  // not be offered again for the rest of the run.
  typed_passwords_[c.id] = {c, pw};
  prompt_input_->clear();
  prompt_for_.reset();
  open_overview();
  ConnectionConfig opened = core::find_connection(*store_, c.id).value_or(c);
  emit connect_requested(ConnectRequest{opened, pw});
}

void Welcome::build_delete_page() {
  auto* v = side_page("del-confirm-page", delete_page_);
  v->addWidget(label("Delete connection?", PaletteToken::Text, 18, 600, delete_page_));
  delete_label_ = label({}, PaletteToken::TextMuted, 13, 400, delete_page_, "del-label");
  delete_label_->setWordWrap(true);
  v->addWidget(delete_label_);
  auto* b = new QHBoxLayout;
  auto* yes = widgets::primary_button("del-confirm", "Delete", PaletteToken::Danger,
                                      PaletteToken::BgApp, delete_page_);
  auto* no = widgets::text_button("del-cancel", "Cancel", delete_page_);
  b->addWidget(yes);
  b->addWidget(no);
  b->addStretch(1);
  v->addLayout(b);
  v->addStretch(1);
  connect(yes, &QAbstractButton::clicked, this, [this] { confirm_delete(); });
  connect(no, &QAbstractButton::clicked, this, [this] { cancel_delete(); });
}

void Welcome::confirm_delete() {
  const auto ids = delete_ids_;
  delete_ids_.clear();
  auto st = core::delete_connection(*store_, ids);
  if (!st) {
    set_notice(st.error(), true);
  } else {
    set_notice(
        "Deleted · " + std::to_string(ids.size()) + " connection" + (ids.size() == 1 ? "" : "s"),
        false);
  }
  list_->clear_selection();
  if (form_page_ != nullptr) form_page_->forget_if_deleted(ids);
  open_overview();
}

void Welcome::cancel_delete() {
  delete_ids_.clear();
  if (form_page_ != nullptr && form_page_->is_open()) {
    show_page(form_page_);
  } else {
    open_overview();
  }
}

void Welcome::build_export_page() {
  auto* v = side_page("export-page", export_page_);
  v->addWidget(label("Export connections", PaletteToken::Text, 18, 600, export_page_));
  export_status_ = label({}, PaletteToken::TextMuted, 13, 400, export_page_, "ex-what");
  v->addWidget(export_status_);
  auto* h = new QHBoxLayout;
  auto* sw = new kit::Switch("ex-passwords", export_page_);
  export_pw_ = sw;
  h->addWidget(sw);
  h->addWidget(label("Include passwords", PaletteToken::Text, 13, 400, export_page_));
  h->addStretch(1);
  v->addLayout(h);
  export_warning_ =
      label("The file will hold the passwords in clear text. Anyone who can read it can log in.",
            PaletteToken::Danger, 12.5, 500, export_page_, "ex-warning");
  export_warning_->setWordWrap(true);
  export_warning_->hide();
  v->addWidget(export_warning_);
  connect(sw, &QAbstractButton::toggled, export_warning_, &QWidget::setVisible);
  auto* b = new QHBoxLayout;
  auto* go = widgets::primary_button("ex-save", "Export…", PaletteToken::Accent,
                                     PaletteToken::BgApp, export_page_);
  auto* no = widgets::text_button("ex-cancel", "Cancel", export_page_);
  b->addWidget(go);
  b->addWidget(no);
  b->addStretch(1);
  v->addLayout(b);
  v->addStretch(1);
  connect(go, &QAbstractButton::clicked, this, [this] {
    auto* d = new_file_dialog("ex-file-dialog", "Export Connections", QFileDialog::AcceptSave);
    d->selectFile(QDir::home().filePath("connections.json"));
    connect(d, &QFileDialog::fileSelected, this, [this](const QString& path) { export_to(path); });
    d->open();
  });
  connect(no, &QAbstractButton::clicked, this, [this] { open_overview(); });
}

void Welcome::build_import_page() {
  auto* v = side_page("import-page", import_page_);
  v->addWidget(label("Import connections", PaletteToken::Text, 18, 600, import_page_));
  import_file_ = label("No file chosen", PaletteToken::TextMuted, 13, 400, import_page_, "im-file");
  import_file_->setWordWrap(true);
  v->addWidget(import_file_);
  auto* b = new QHBoxLayout;
  auto* read = widgets::text_button("im-choose", "Choose File…", import_page_);
  import_choose_ = read;
  auto* yes = widgets::primary_button("im-confirm", "Import", PaletteToken::Accent,
                                      PaletteToken::BgApp, import_page_);
  import_confirm_ = yes;
  auto* no = widgets::text_button("im-cancel", "Cancel", import_page_);
  import_cancel_ = no;
  b->addWidget(read);
  b->addWidget(yes);
  b->addWidget(no);
  b->addStretch(1);
  v->addLayout(b);
  import_report_ = label({}, PaletteToken::Text, 13, 400, import_page_, "im-report");
  import_report_->setWordWrap(true);
  import_report_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  v->addWidget(import_report_);
  v->addStretch(1);
  connect(read, &QAbstractButton::clicked, this, [this] { choose_import_file(); });
  connect(yes, &QAbstractButton::clicked, this, [this] { run_import(true); });
  connect(no, &QAbstractButton::clicked, this, [this] {
    // An import being written goes on to its end; a file being read is left.
    if (importing_) return;
    import_task_.cancel();
    import_progress_timer_.stop();
    import_plan_.reset();
    open_overview();
  });
}

// ---------------------------------------------------------------------------
// Routing and rendering.

const Selection& Welcome::selection() const { return list_->selection(); }
const ListQuery& Welcome::query() const { return list_->query(); }
const FormState& Welcome::form() const { return form_page().state(); }

// Made when first asked for: the window opens on the overview.
FormPage& Welcome::form_page() const {
  if (form_page_ == nullptr) {
    auto* self = const_cast<Welcome*>(this);
    self->form_page_ = new FormPage(*self, pages_);
    pages_->addWidget(form_page_);
  }
  return *form_page_;
}

void Welcome::show_page(QWidget* page) { pages_->setCurrentWidget(page); }

void Welcome::set_notice(std::string text, bool error) {
  notice_ = std::move(text);
  notice_error_ = error;
  if (error) {
    notice_timer_.stop();
  } else {
    notice_timer_.start(4000);
  }
}

void Welcome::tell_password_problem(const std::string& text, bool leaving) {
  set_notice(text, true);
  if (leaving && window() != nullptr) kit::show_toast(window(), q(text), 10000);
}

void Welcome::dismiss_notice() {
  if (!notice_ && !connect_error) return;
  notice_timer_.stop();
  notice_.reset();
  connect_error.reset();
  render_notice();
}

void Welcome::form_shows(const std::string& id) { list_->select_only(id); }

bool Welcome::form_shown() const {
  return form_page_ != nullptr && pages_->currentWidget() == form_page_;
}

void Welcome::reload_form_if_shown(const std::vector<std::string>& ids) {
  if (form_page_ != nullptr) form_page_->reload_if_shown(ids);
}

void Welcome::render() {
  if (rendering_) return;
  rendering_ = true;
  // While the store reads, its lists are held by the reader; while an
  // import is written, the list shows what it had until the result lands.
  if (!loading_ && !importing_ && !lists_fresh_) {
    connections_ = store_->connections();
    groups_ = store_->groups();
  }
  lists_fresh_ = false;
  QPalette p = palette();
  p.setColor(QPalette::Window, tok(PaletteToken::BgApp));
  setPalette(p);
  render_notice();
  list_->render();
  overview_->render(connections_, connected_ids);
  if (form_page_ != nullptr && form_page_->is_open()) form_page_->render();
  rendering_ = false;
}

void Welcome::render_notice() {
  std::optional<std::string> text = notice_;
  bool error = notice_error_;
  if (connect_error) {
    text = connect_error;
    error = true;
  }
  if (!text) {
    if (notice_bar_ != nullptr) notice_bar_->hide();
    return;
  }
  if (notice_bar_ == nullptr) build_notice_bar();
  notice_bar_->show();
  notice_label_->setText(q(*text));
  notice_bar_->setProperty("error", error);
  static_cast<NoticeBar*>(notice_bar_)->error = error;
  set_label_color(notice_label_, error ? PaletteToken::Danger : PaletteToken::Text);
  place_notice();
  notice_bar_->update();
}

void Welcome::open_connection_form(const std::optional<ConnectionConfig>& saved) {
  form_page().load(saved);
  form_shows(saved ? saved->id : std::string());
  render();
  show_page(form_page_);
  form_page_->focus_url();
}

void Welcome::open_group_editor(const std::string& name) {
  if (group_page_ == nullptr) {
    group_page_ = new GroupPage(*this, pages_);
    pages_->addWidget(group_page_);
  }
  group_page_->load(name);
  render();
  group_page_->render();
  show_page(group_page_);
  group_page_->focus_name();
}

// ---------------------------------------------------------------------------
// Opening, the row menu, keys.

namespace {

// A last use written: the lists it left and their rows; no lists when
// nothing changed.
struct LastUseWritten {
  ConnectionStore::Connections connections;
  ConnectionStore::Groups groups;
  RowIndex rows;
};

}  // namespace

void Welcome::connect_or_ask_password(const ConnectionConfig& c) {
  if (auto pw = core::load_connection_password(*store_, c.id)) {
    emit connect_requested(ConnectRequest{c, *pw});
    return;
  }
  prompt_for_ = c;
  if (prompt_page_ == nullptr) build_prompt_page();
  prompt_label_->setText("Enter the password of " + q(c.user) + " for “" + q(c.name) + "”.");
  static_cast<kit::Switch*>(prompt_save_)->setChecked(c.save_password);
  prompt_input_->clear();
  show_page(prompt_page_);
  prompt_input_->setFocus();
}

void Welcome::mark_connecting(const std::string& id) {
  connecting_id = id;
  connect_error.reset();
  render();
}

void Welcome::mark_connected(const std::string& id) {
  connecting_id.reset();
  connect_error.reset();
  connected_ids.insert(id);
  if (auto it = typed_passwords_.find(id); it != typed_passwords_.end()) {
    auto kept = core::store_connection_password(*store_, it->second.first, it->second.second);
    if (!kept) tell_password_problem(kept.error(), true);
    typed_passwords_.erase(it);
  }
  // The use is recorded now and written off the UI thread: the document of
  // thousands of connections takes a quarter of a second to check and
  // write. A connection never saved writes nothing. The rows of the lists
  // it leaves are sorted there too, and land in one step.
  core::record_last_use(*store_, id);
  auto task = core::db_runtime().spawn_blocking(
      [store = store_, query = list_->query(), hold = core::DocumentWriteHold()]() mutable {
        LastUseWritten out;
        if (!core::write_recorded_uses(*store)) return out;
        out.connections = store->connections();
        out.groups = store->groups();
        out.rows = build_row_index(out.connections, out.groups, std::move(query));
        return out;
      });
  std::erase_if(last_use_tasks_, [](const kit::UiTask& t) { return !t.pending(); });
  last_use_tasks_.push_back(kit::deliver_to(this, task, [this](auto& done) {
    if (done.error()) return;
    LastUseWritten out = done.take();
    if (!out.connections || loading_ || importing_) return;
    // A change made since is newer: the render reads the store's lists.
    if (store_->connections() == out.connections && store_->groups() == out.groups) {
      connections_ = std::move(out.connections);
      groups_ = std::move(out.groups);
      lists_fresh_ = true;
      list_->give_rows(std::move(out.rows));
    }
    render();
  }));
  render();
}

void Welcome::mark_failed(const std::string& id, const std::string& message) {
  connecting_id.reset();
  typed_passwords_.erase(id);
  auto c = core::find_connection(*store_, id);
  connect_error = (c ? c->name : id) + ": " + message;
  render();
}

void Welcome::mark_disconnected(const std::string& id) {
  connected_ids.erase(id);
  render();
}

void Welcome::open_overview() {
  render();
  show_page(overview_);
}

std::vector<kit::MenuEntry> Welcome::row_menu(const std::string& id) {
  const auto c = core::find_connection(*store_, id);
  if (!c) return {};
  auto item = [](const char* name, const QString& label, std::function<void()> run) {
    kit::MenuEntry e;
    e.name = name;
    e.label = label;
    e.on_trigger = std::move(run);
    return e;
  };
  QPointer<Welcome> self = this;
  std::vector<kit::MenuEntry> out;
  out.push_back(item("row-connect", "Connect", [self, id] {
    if (!self) return;
    if (auto c = core::find_connection(*self->store_, id)) self->connect_or_ask_password(*c);
  }));
  out.push_back(item("row-edit", "Edit…", [self, id] {
    if (!self) return;
    if (auto c = core::find_connection(*self->store_, id)) self->open_connection_form(*c);
  }));
  out.push_back(item("row-dup", "Duplicate", [self, id] {
    if (!self) return;
    auto copy = core::duplicate_connection(*self->store_, id);
    if (!copy) {
      self->set_notice(copy.error(), true);
      self->render();
      return;
    }
    self->open_connection_form(*copy);
  }));
  const bool fav = c->favorite;
  out.push_back(
      item("row-fav", fav ? "Remove from Favourites" : "Add to Favourites", [self, id, fav] {
        if (!self) return;
        if (auto st = set_connections_favorite(*self->store_, {id}, !fav); !st) {
          self->set_notice(st.error(), true);
        }
        self->reload_form_if_shown({id});
        self->render();
      }));
  out.push_back(item("row-active", c->active ? "Deactivate" : "Activate", [self, id] {
    if (!self) return;
    auto r = toggle_connection_active(*self->store_, id);
    self->set_notice(r ? *r : r.error(), !r);
    self->reload_form_if_shown({id});
    self->render();
  }));
  kit::MenuEntry sep;
  sep.kind = kit::MenuEntry::Kind::Separator;
  out.push_back(sep);
  out.push_back(item("row-delete", "Delete…", [self, id] {
    if (self) self->ask_delete({id});
  }));
  return out;
}

void Welcome::show_row_menu(const std::string& id, const QPoint& at) {
  const auto entries = row_menu(id);
  if (entries.empty()) return;
  auto* menu = new kit::PopupMenu(this);
  menu->setObjectName("row-menu");
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->add_entries(entries);
  menu->popup(at);
}

void Welcome::ask_delete(std::vector<std::string> ids) {
  if (ids.empty()) return;
  delete_ids_ = std::move(ids);
  if (delete_page_ == nullptr) build_delete_page();
  if (delete_ids_.size() == 1) {
    auto c = core::find_connection(*store_, delete_ids_.front());
    delete_label_->setText("“" + q(c ? c->name : delete_ids_.front()) +
                           "” and its stored password will be removed.");
  } else {
    delete_label_->setText(QString::number(delete_ids_.size()) +
                           " connections and their stored passwords will be removed.");
  }
  show_page(delete_page_);
}

void Welcome::keyPressEvent(QKeyEvent* e) {
  if (!list_->key_pressed(e)) QWidget::keyPressEvent(e);
}

// ---------------------------------------------------------------------------
// Export and import.

void Welcome::open_export() {
  if (export_page_ == nullptr) build_export_page();
  const auto& selected = list_->selection().ids;
  export_ids_ = selected.size() >= 2 ? selected : std::vector<std::string>{};
  const size_t n = export_ids_.empty() ? connections_->size() : export_ids_.size();
  const std::string all = "All " + std::to_string(n) + " " +
                          std::string(core::count_noun(n, "connection", "connections"));
  export_status_->setText(export_ids_.empty() ? QString::fromStdString(all)
                                              : QString::number(n) + " selected connections");
  static_cast<kit::Switch*>(export_pw_)->setChecked(false);
  export_warning_->hide();
  show_page(export_page_);
}

QFileDialog* Welcome::new_file_dialog(const QString& id, const QString& title,
                                      QFileDialog::AcceptMode mode) {
  if (file_dialog_) file_dialog_->close();
  // One dialog of each kind, hidden between uses rather than deleted: taking
  // one down waits for the thread that read the folders it showed, which can
  // hold the window for a tenth of a second.
  QPointer<QFileDialog>& kept = mode == QFileDialog::AcceptSave ? export_dialog_ : import_dialog_;
  if (kept && kept->parentWidget() != window()) {
    kept->deleteLater();
    kept = nullptr;
  }
  QFileDialog* d = kept;
  if (d == nullptr) {
    d = new QFileDialog(window(), title, QDir::homePath(),
                        "Connections files (*.json);;All files (*)");
    // Ours, not the desktop's: the same on every desktop and under test.
    d->setOption(QFileDialog::DontUseNativeDialog);
    d->setAcceptMode(mode);
    d->setFileMode(mode == QFileDialog::AcceptSave ? QFileDialog::AnyFile
                                                   : QFileDialog::ExistingFile);
    if (mode == QFileDialog::AcceptSave) d->setDefaultSuffix("json");
    d->setWindowModality(Qt::WindowModal);
    // The name field's completion list is a window of its own: it would
    // outlast the hidden dialog and take the next click; and the keys are
    // no longer the hidden field's.
    connect(d, &QDialog::finished, d, [d] {
      for (QCompleter* c : d->findChildren<QCompleter*>()) c->popup()->hide();
      if (QWidget* f = QApplication::focusWidget(); f != nullptr && d->isAncestorOf(f)) {
        f->clearFocus();
      }
    });
    kept = d;
  } else {
    // As a new one: in the home folder, no name typed, and no earlier
    // caller told of the choice.
    QObject::disconnect(d, &QFileDialog::fileSelected, this, nullptr);
    d->setWindowTitle(title);
    d->setDirectory(QDir::homePath());
    // The file chosen last time stays selected in the list, and Open would
    // take it again with no name shown; the views share one selection.
    if (auto* list = d->findChild<QAbstractItemView*>("listView")) {
      list->selectionModel()->clear();
    }
    if (auto* name = d->findChild<QLineEdit*>("fileNameEdit")) name->clear();
  }
  d->setObjectName(id);
  file_dialog_ = d;
  return d;
}

void Welcome::export_to(const QString& path) {
  if (path.isEmpty()) return;
  const bool passwords = static_cast<kit::Switch*>(export_pw_)->isChecked();
  auto text = export_connections_file(*store_, export_ids_, passwords);
  if (!text) {
    set_notice(text.error(), true);
    render();
    return;
  }
  // The user's file; with passwords in it, readable by the user alone.
  if (auto st = core::write_file_atomic(
          s(path), *text + "\n", passwords ? core::FileFor::UserSecret : core::FileFor::User);
      !st) {
    set_notice("Couldn't export to " + s(path) + ": " + st.error(), true);
    render();
    return;
  }
  const size_t n = export_ids_.empty() ? connections_->size() : export_ids_.size();
  set_notice(
      "Exported · " + std::to_string(n) + " connection" + (n == 1 ? "" : "s") + " to " + s(path),
      false);
  open_overview();
}

void Welcome::choose_import_file() {
  auto* d = new_file_dialog("im-file-dialog", "Import Connections", QFileDialog::AcceptOpen);
  connect(d, &QFileDialog::fileSelected, this, [this](const QString& path) { open_import(path); });
  d->open();
}

void Welcome::open_import(const QString& path) {
  if (import_page_ == nullptr) build_import_page();
  if (importing_) {
    show_page(import_page_);
    return;
  }
  import_task_.cancel();
  import_progress_timer_.stop();
  import_plan_.reset();
  import_report_->clear();
  set_enabled(import_confirm_, false);
  import_path_ = path;
  import_file_->setText(path.isEmpty() ? QString("No file chosen") : path);
  show_page(import_page_);
  if (!path.isEmpty()) run_import(false);
}

namespace {

// What the import page learned of a file, read and checked off the UI thread.
struct ImportRead {
  std::optional<ImportPlan> plan;
  std::string problem;  // the sentence when there is no plan
};

ImportRead read_import_file(ConnectionStore& store, const std::string& path, std::uint64_t limit,
                            ImportProgress& progress) {
  ImportRead out;
  // What the store could not hold is refused before it is read: a larger
  // file would only be cut and misread.
  auto read = core::platform::read_regular_file(path, limit);
  switch (read.outcome) {
    case core::platform::ReadOutcome::ok:
      break;
    case core::platform::ReadOutcome::too_large:
      out.problem = "Couldn't import " + path + ": the file takes " + core::format_size(read.size) +
                    ", more than the " + core::format_size(limit) +
                    " a connections file can hold; nothing was changed.";
      return out;
    case core::platform::ReadOutcome::missing:
      out.problem = "Couldn't read " + path + ": " +
                    std::make_error_code(std::errc::no_such_file_or_directory).message();
      return out;
    case core::platform::ReadOutcome::not_regular:
      out.problem = "Couldn't read " + path + ": it is not a regular file";
      return out;
    case core::platform::ReadOutcome::failed:
      out.problem = "Couldn't read " + path + ": " + read.ec.message();
      return out;
  }
  auto plan = plan_import(store, read.data, &progress);
  if (!plan) {
    out.problem = plan.error();
  } else {
    out.plan = std::move(*plan);
  }
  return out;
}

// The report of a plan: its summary, and a page of reasons.
QString import_report_text(const ImportPlan& plan) {
  QString text = q(plan.summary());
  // A page of reasons is read; thousands are not, and would stall the label.
  constexpr size_t kReasonsShown = 50;
  size_t shown = 0, left = 0;
  for (const auto& e : plan.entries) {
    if (e.decision == ImportEntry::Decision::Add) continue;
    if (shown == kReasonsShown) {
      ++left;
      continue;
    }
    ++shown;
    text += "\n" + q(e.label) + ": " +
            (e.decision == ImportEntry::Decision::Duplicate ? "skipped, " : "refused, ") +
            q(e.reason);
  }
  if (left > 0) text += "\n… and " + QString::number(left) + " more skipped or refused.";
  if (plan.added() == 0) text += "\nNothing to import.";
  return text;
}

struct ImportApplied {
  std::optional<std::string> error;
  std::string password_problem;
  // What the store holds afterwards.
  ConnectionStore::Connections connections;
  ConnectionStore::Groups groups;
  // The list's rows of them, under the query of the import's start.
  RowIndex rows;
};

}  // namespace

void Welcome::run_import(bool confirm) {
  if (import_page_ == nullptr) build_import_page();
  if (confirm) {
    if (!import_plan_ || importing_) return;
    // Written off the UI thread; the list keeps what it shows until the
    // result lands, in one step.
    importing_ = true;
    import_progress_timer_.stop();
    set_enabled(import_confirm_, false);
    set_enabled(import_choose_, false);
    set_enabled(import_cancel_, false);
    const size_t n = import_plan_->added();
    import_report_->setText("Importing " + QString::number(n) + " connection" +
                            (n == 1 ? "" : "s") + "…");
    set_label_color(import_report_, PaletteToken::TextMuted);
    // The plan's connections move into the store: only its summary stays.
    const std::string summary = import_plan_->summary();
    auto plan = std::make_shared<ImportPlan>(std::move(*import_plan_));
    import_plan_.reset();
    auto task = core::db_runtime().spawn_blocking(
        [store = store_, plan, query = list_->query(), hold = core::DocumentWriteHold()]() mutable {
          ImportApplied out;
          auto st = apply_import(*store, std::move(*plan), &out.password_problem);
          plan.reset();
          if (!st) out.error = st.error();
          out.connections = store->connections();
          out.groups = store->groups();
          // Tens of thousands of rows are sorted and grouped here, not on the
          // UI thread when the result lands.
          out.rows = build_row_index(out.connections, out.groups, std::move(query));
          return out;
        });
    import_task_ = kit::deliver_to(this, task, [this, summary](auto& done) {
      importing_ = false;
      set_enabled(import_choose_, true);
      set_enabled(import_cancel_, true);
      if (done.error()) {
        set_notice("Couldn't import: " + done.error_message(), true);
      } else {
        ImportApplied out = done.take();
        connections_ = std::move(out.connections);
        groups_ = std::move(out.groups);
        lists_fresh_ = true;
        list_->give_rows(std::move(out.rows));
        if (out.error) {
          set_notice(*out.error, true);
        } else if (!out.password_problem.empty()) {
          set_notice("Imported · " + summary + " · " + out.password_problem, true);
        } else {
          set_notice("Imported · " + summary, false);
        }
      }
      open_overview();
    });
    return;
  }
  if (importing_) return;
  import_plan_.reset();
  set_enabled(import_confirm_, false);
  const std::string path = s(import_path_);
  // Read and checked off the UI thread, with the count of entries checked
  // so far on the page; the report lands in one step.
  auto progress = std::make_shared<ImportProgress>();
  import_report_->setText("Reading " + import_path_ + "…");
  set_label_color(import_report_, PaletteToken::TextMuted);
  auto task = core::db_runtime().spawn_blocking(
      [store = store_, path, limit = store_->file.limit(), progress] {
        ImportRead read = read_import_file(*store, path, limit, *progress);
        // The file's text is gone; the plan is what stays.
        core::platform::release_free_memory();
        return read;
      });
  import_progress_timer_.disconnect();
  connect(&import_progress_timer_, &QTimer::timeout, this, [this, progress] {
    const size_t total = progress->entries.load(std::memory_order_relaxed);
    if (total == 0) return;
    const size_t checked = progress->checked.load(std::memory_order_relaxed);
    import_report_->setText("Checking entry " + QString::number(std::min(checked + 1, total)) +
                            " of " + QString::number(total) + "…");
  });
  import_progress_timer_.start(50);
  import_task_ = kit::deliver_to(this, task, [this](auto& done) {
    import_progress_timer_.stop();
    if (done.error()) {
      import_report_->setText("Couldn't import: " + q(done.error_message()));
      set_label_color(import_report_, PaletteToken::Danger);
      return;
    }
    ImportRead read = done.take();
    if (!read.plan) {
      import_report_->setText(q(read.problem));
      set_label_color(import_report_, PaletteToken::Danger);
      return;
    }
    import_report_->setText(import_report_text(*read.plan));
    set_label_color(import_report_, PaletteToken::Text);
    set_enabled(import_confirm_, read.plan->added() > 0);
    import_plan_ = std::move(*read.plan);
  });
}

}  // namespace quarn::welcome
