/*
 * Lets the user back up databases, restore dumps and browse past runs and schedules from one
 * widget. Actions write into the shared state s_ and call changed(), which queues a single
 * render() that builds the header and body anew from that state. Database and dump reads run as
 * blocking tasks handed to keep(), and their callbacks put the answer into s_ and ask for another
 * draw. Edits that affect a backup or a restore pass through debounce_a() or debounce_b(), whose
 * counters start a check after a pause and mark older answers as stale. Jobs run on their own, and
 * tick() notices their progress by polling their version numbers.
 */
#include "src/backup/backup_view.h"

#include <QDesktopServices>
#include <QFileSystemWatcher>
#include <QGuiApplication>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QUrl>
#include <QVBoxLayout>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "core/backup/backup_history.h"
#include "core/backup/names.h"
#include "core/backup/run.h"
#include "core/backup/verify.h"
#include "core/json.h"
#include "core/process.h"
#include "core/runtime.h"
#include "core/session/catalog.h"
#include "core/sql/quote.h"
#include "core/store.h"
#include "core/text.h"
#include "src/backup/source.h"
#include "src/kit/controls.h"
#include "src/kit/theme.h"

namespace quarn::backup {

namespace fs = std::filesystem;
using core::PreflightItem;
using core::PreflightStatus;

namespace {

// Milliseconds of quiet before the source checks run. With edits at 0 and 200 ms, the checks start
// once, at 550 ms.
constexpr int kDebounceA = 350;
// The same pause for the target checks; each of these opens the target server, so typing a name
// must not start one per key.
constexpr int kDebounceB = 400;

// Turns a thrown task into text. get() rethrows what the task threw, so callers must ask here
// first and call get() themselves only when this returns nullopt. An Expected that holds an error
// is not a throw: it yields nullopt here and has to be tested separately.
template <class T>
std::optional<std::string> task_failure(const core::Task<T>& t) {
  try {
    (void)t.get();
    return std::nullopt;
  } catch (const std::exception& e) {
    return std::string(e.what());
  } catch (...) {
    return std::string("The task failed.");
  }
}

// The restore target checks: the dump, MySQL Shell, the server, users.
RestoreCheckResult collect_restore_checks(const core::DumpInfo& dump,
                                          const core::ConnectionConfig& target,
                                          const std::string& password,
                                          const core::RestoreOptions& options) {
  // Runs on a worker thread, so it works only on the copies it was given and never touches the
  // view. A failed step becomes a blocking item instead of ending the function, so the user sees
  // all problems at once.
  RestoreCheckResult out;
  auto& items = out.items;
  if (dump.complete) {
    // The total covers the whole dump, not the databases selected for the restore: databases with
    // 3 and 4 tables show as 7 tables.
    uint64_t tables = 0;
    for (const auto& d : dump.databases) tables += d.tables;
    items.push_back({"Dump is complete (" + std::to_string(tables) + " " +
                         std::string(core::count_noun(tables, "table", "tables")) + ")",
                     dump.path.string(), PreflightStatus::passed, core::PreflightFix::none});
  } else {
    items.push_back({"Dump is incomplete",
                     "@.done.json is missing: the backup was interrupted or is still running.",
                     PreflightStatus::blocking, core::PreflightFix::none});
  }
  // An unsealed dump gives one of two items. When no override is needed it is plain information;
  // otherwise the stored reason is shown as a warning.
  if (dump.unsealed && !core::unsealed_needs_override(dump.unsealed)) {
    // MySQL Shell's own dump: the restore tab's notice says what that means.
    items.push_back({"Dump was written outside Quarn", std::string(core::kUnsealedNotice),
                     PreflightStatus::info, core::PreflightFix::none});
  } else if (dump.unsealed) {
    items.push_back(
        {"Dump is not sealed", *dump.unsealed, PreflightStatus::warning, core::PreflightFix::none});
  }
  if (auto sh = core::find_mysqlsh()) {
    items.push_back(
        {"MySQL Shell found", sh->string(), PreflightStatus::passed, core::PreflightFix::none});
  } else {
    // Without MySQL Shell the restore is blocked, but the checks below still run and report on the
    // server.
    items.push_back({"MySQL Shell missing", sh.error().message, PreflightStatus::blocking,
                     core::PreflightFix::none});
  }
  auto t = core::preflight_target_checks(target, password, dump, options, items, true);
  if (t) {
    // The target is filled in only after the server answered; after a failure it keeps its default
    // and the blocking item carries the error.
    out.target = *t;
  } else {
    items.push_back({"Can't connect to " + target.host + ":" + std::to_string(target.port),
                     t.error(), PreflightStatus::blocking, core::PreflightFix::none});
  }
  // Both are needed: a dump without accounts, or a restore that leaves them out, has nothing to
  // warn about.
  if (dump.has_users && options.load_users) {
    items.push_back({"User accounts will be loaded",
                     "Accounts and grants from the dump are created on the target (root and "
                     "system accounts are skipped).",
                     PreflightStatus::warning, core::PreflightFix::none});
  }
  // Sorting comes last because items are added by topic above; anything added after this line
  // would stand out of order.
  core::sort_preflight(items);
  return out;
}

// Opens a connection of its own for this one query and blocks until the answer is there, so it
// belongs on a worker thread. Failing to connect and failing to query both come back as an error,
// which is different from an empty list for a database without tables.
core::Expected<std::vector<TableInfo>> list_tables_with_sizes(const core::ConnectionConfig& c,
                                                              const std::string& password,
                                                              const std::string& database) {
  auto conn = core::open_backup_connection(c, password);
  if (!conn) return core::fail(conn.error());
  // The name goes in as a quoted literal, since a schema name may contain a quote. Views are left
  // out by the type filter, the largest tables come first, and the name settles ties. COALESCE
  // turns the NULL sizes the server may report into 0.
  auto rows = core::backup_query_strings(
      *conn,
      "SELECT TABLE_NAME, COALESCE(TABLE_ROWS,0), COALESCE(DATA_LENGTH + INDEX_LENGTH,0), "
      "COALESCE(ENGINE,'') FROM information_schema.TABLES WHERE TABLE_SCHEMA = " +
          core::sql::sql_string_literal(database) +
          " AND TABLE_TYPE = 'BASE TABLE' ORDER BY DATA_LENGTH + INDEX_LENGTH DESC, TABLE_NAME");
  // Closed before the result is looked at, so the error return below does not leave the connection
  // open.
  core::close_backup_connection(*conn);
  if (!rows) return core::fail(rows.error());
  std::vector<TableInfo> out;
  for (const auto& r : *rows) {
    TableInfo t;
    // A missing or NULL cell becomes an empty string instead of being dereferenced.
    t.name = r.size() > 0 && r[0] ? *r[0] : "";
    t.rows = core::backup_row_u64(r, 1);
    t.bytes = core::backup_row_u64(r, 2);
    t.engine = r.size() > 3 && r[3] ? *r[3] : "";
    out.push_back(std::move(t));
  }
  return out;
}

// Changes a setting of the whole server, not just of this connection, and the account needs the
// privilege for it. The setting therefore still holds after the connection used here is closed.
core::Expected<void> enable_local_infile_on_target(const core::ConnectionConfig& c,
                                                   const std::string& password) {
  // Refused before anything is opened, so a read-only connection never receives the statement.
  if (c.read_only) return core::fail(std::string("This connection is read-only."));
  auto conn = core::open_backup_connection(c, password);
  if (!conn) return core::fail(conn.error());
  auto r = core::backup_query_strings(*conn, "SET GLOBAL local_infile = ON");
  core::close_backup_connection(*conn);
  if (!r) return core::fail(r.error());
  return {};
}

// The autopilot's step: one per process, on the UI thread.
enum class AutopilotStep {
  SelectSchema,
  StartBackup,
  AwaitBackup,
  OpenDump,
  StartRestore,
  AwaitRestore,
  Done
};
// The array is indexed by the enum's value, so the names must stay in the same order and number as
// the steps.
const char* step_name(AutopilotStep s) {
  static const char* const kNames[] = {"SelectSchema", "StartBackup",  "AwaitBackup", "OpenDump",
                                       "StartRestore", "AwaitRestore", "Done"};
  return kNames[static_cast<int>(s)];
}
// Kept outside the view, so a second view on the UI thread carries on from the step reached
// instead of starting the run over.
thread_local AutopilotStep g_step = AutopilotStep::SelectSchema;

}  // namespace

// The order matters here: the inputs and the scroll area exist first, then the state is filled,
// then tasks are started, and only then is the first tree drawn. The task callbacks rely on the
// inputs being there.
BackupView::BackupView(view_api::ViewContext context, QWidget* parent)
    : QWidget(parent),
      host_(context.host),
      store_(std::move(context.store)),
      session_(std::move(context.session)) {
  setObjectName("backup-view");
  setWindowTitle(QString("Backups"));
  // The standard allows 0 here when the number of processors can't be told.
  processors_ = std::thread::hardware_concurrency();

  // These inputs are made once and live as long as the view, because render() throws the rest of
  // the tree away. They start hidden and are placed by the draw that needs them.
  auto make_input = [this](const char* id, const char* placeholder, bool masked) {
    auto* in = new kit::TextInput(id, placeholder, this);
    if (masked) in->setEchoMode(QLineEdit::Password);
    in->setFixedHeight(30);
    in->setFont(kit::ui_font(12.5));
    in->hide();
    return in;
  };
  source_password_ = make_input("b-password", "password (not saved)", true);
  target_password_ = make_input("r-password", "password (not saved)", true);
  filter_ = make_input("b-filter", "Filter databases", false);
  rename_ = make_input("r-rename", "new_database_name", false);
  confirm_database_ = make_input("r-confirm", "type the database name", false);
  confirm_connection_ = make_input("r-unlock", "type the connection name", false);
  // textEdited fires only for the user's own typing, so the setText() calls in
  // sync_password_inputs() do not come back here as edits.
  connect(source_password_, &QLineEdit::textEdited, this,
          [this](const QString& t) { password_edited(false, t); });
  connect(target_password_, &QLineEdit::textEdited, this,
          [this](const QString& t) { password_edited(true, t); });
  // textChanged also fires for text set by the program; the filter only affects what is drawn, so
  // no check is started.
  connect(filter_, &QLineEdit::textChanged, this, [this](const QString& t) {
    s_.filter_text = t.toStdString();
    changed();
  });
  connect(rename_, &QLineEdit::textChanged, this, [this](const QString& t) {
    s_.rename_text = t.toStdString();
    // Typing any other name stops the suggestions from replacing it, and typing the suggested name
    // again turns them back on. When render() writes the suggestion itself, the two texts are
    // equal and the flag stays true.
    s_.rename_follows_suggestion = s_.rename_text == s_.rename_suggestion;
    refresh_progress_available();
    debounce_b();
    changed();
  });
  connect(confirm_database_, &QLineEdit::textChanged, this, [this](const QString& t) {
    s_.confirm_database_text = t.toStdString();
    changed();
  });
  connect(confirm_connection_, &QLineEdit::textChanged, this, [this](const QString& t) {
    s_.confirm_connection_text = t.toStdString();
    changed();
  });

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);
  body_ = new QScrollArea(this);
  body_->setObjectName("backup-body");
  body_->setWidgetResizable(true);
  body_->setFrameShape(QFrame::NoFrame);
  body_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  root->addWidget(body_, 1);
  // Only the History tab is redrawn as it scrolls; the other tabs scroll without a new tree.
  connect(body_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
    if (s_.tab == BackupTab::History) changed();
  });
  connect(kit::ThemeNotifier::instance(), &kit::ThemeNotifier::changed, this,
          [this] { changed(); });
  // The same notice the window follows its saved connections by: the store's
  // folder changes as its document is replaced.
  if (store_) {
    auto* saves = new QFileSystemWatcher(this);
    saves->addPath(QString::fromStdString(store_->path().parent_path().string()));
    connect(saves, &QFileSystemWatcher::directoryChanged, this,
            [this] { follow_saved_connections(); });
  }

  // State at construction.
  s_.destination = read_backup_ui().value_or(core::default_backup_root());
  // Both sides start on the session's connection, so a view opened from a session can check and
  // list without a choice being made first.
  if (session_) {
    s_.source_connection_id = session_->config.id;
    s_.target_connection_id = session_->config.id;
    s_.session_connection_id = session_->config.id;
    s_.session_database = session_->config.database;
    // A session that sits in a system schema such as mysql does not get that schema preselected
    // for a backup.
    if (!s_.session_database.empty() &&
        !core::session::is_mysql_system_schema(s_.session_database)) {
      s_.selected_databases.insert(s_.session_database);
    }
  }
  s_.history = core::history_runs();
  s_.existing_paths = existing_history_paths(s_.history);
  s_.unsealed_paths = unsealed_history_paths(s_.history);
  // Jobs outlive the view that started them, so a new view picks up those still running. If there
  // are several of one kind, the last in the list is shown.
  for (const auto& job : core::running_jobs()) {
    (job->is_restore ? s_.restore_job : s_.backup_job) = job;
  }
  // A running restore opens its own tab only when no backup runs beside it; with both running the
  // initial tab stays.
  if (job_running(s_.restore_job) && !job_running(s_.backup_job)) s_.tab = BackupTab::Restore;

  keep(core::db_runtime().spawn_blocking([] { return core::probe_mysqlsh_version(); }),
       [this](const core::Task<core::Expected<core::ShellVersion, core::BackupError>>& t) {
         MysqlShellLookup l;
         // The lookup can fail in two ways, by an error in the result or by a throw, and both end
         // as NotFound with a message. Without the catch the state would never leave its initial
         // value.
         try {
           const auto& r = t.get();
           if (r) {
             l.state = MysqlShellLookup::State::Found;
             l.path = r->path.string();
             l.version = r->version;
           } else {
             l.state = MysqlShellLookup::State::NotFound;
             l.message = r.error().message;
           }
         } catch (const std::exception& e) {
           l.state = MysqlShellLookup::State::NotFound;
           l.message = e.what();
         }
         s_.mysqlsh = std::move(l);
         changed();
       });
  if (session_) {
    // The task holds its own shared pointer, so the session stays alive until the password has
    // been read, even if the view goes first.
    auto core_ptr = session_;
    keep(core::db_runtime().spawn([core_ptr] {
      std::string pw = core_ptr->pool().password();
      // An empty password is reported as none at all.
      return pw.empty() ? std::optional<std::string>() : std::optional<std::string>(pw);
    }),
         [this](const core::Task<std::optional<std::string>>& t) {
           // If reading throws, the session password stays unset and the work below still runs, so
           // a password from another source can serve.
           try {
             s_.session_password = t.get();
           } catch (...) {
           }
           // The list and the target checks wait for this point because read_backup_form() may
           // have no password to offer before it.
           load_source_databases();
           debounce_b();
           changed();
         });
  } else {
    load_source_databases();
  }
  // Opens a dump straight away when the variable is set; an empty value or one that is not valid
  // UTF-8 is ignored.
  if (const char* d = std::getenv("QUARN_DEV_BACKUP_DUMP");
      d != nullptr && *d != '\0' && core::json::valid_utf8(d)) {
    s_.tab = BackupTab::Restore;
    open_dump_folder(fs::path(d));
  }

  // Has to come before the first render(), which walks schedule_inputs_ and the trees that hold
  // them.
  make_schedule_inputs();
  tick_.setInterval(150);
  connect(&tick_, &QTimer::timeout, this, [this] { tick(); });
  tick_.start();
  query_background_task();
  // Drawn directly and not through changed(), so the view has its header and body as soon as the
  // constructor returns.
  render();
}

BackupView::~BackupView() = default;

void BackupView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  changed();
}

// ---- Frame -----------------------------------------------------------------

void BackupView::follow_saved_connections() {
  // One read at a time. Notices that arrive during a read only set a flag, so three of them lead
  // to one further read and not three, and the last change is still seen.
  if (following_store_) {
    follow_store_again_ = true;
    return;
  }
  following_store_ = true;
  follow_store_again_ = false;
  std::shared_ptr<core::ConnectionStore> store = store_;
  keep(core::db_runtime().spawn_blocking([store] { return core::follow_store_file(*store); }),
       [this](core::Task<bool>& done) {
         // Cleared before the repeat below, or follow_saved_connections() would take the finished
         // read for a running one and return.
         following_store_ = false;
         if (!done.error() && done.get()) changed();
         if (follow_store_again_) follow_saved_connections();
       });
}

// Asks for a draw without doing it, so callers may call it freely. choose_connection() reaches it
// twice, once through load_source_databases(), and still causes one render(). Being queued, it
// also lets the handler of a clicked control return before that control is replaced.
void BackupView::changed() {
  if (render_pending_) return;
  render_pending_ = true;
  QMetaObject::invokeMethod(
      this, [this] { render_when_released(); }, Qt::QueuedConnection);
}

void BackupView::render_when_released() {
  // A direct render() in the meantime has already cleared the flag, and the queued call then has
  // nothing left to do.
  if (!render_pending_) return;
  // The tree is drawn anew: a press on a control would lose its release
  // (a Stop while the job reports progress), so the draw waits for it.
  // A menu open on one of its buttons (the connection chooser) belongs to
  // the tree too, and would close under the hand.
  bool menu_open = false;
  for (const QMenu* m : findChildren<QMenu*>()) menu_open = menu_open || m->isVisible();
  if ((QGuiApplication::mouseButtons() != Qt::NoButton && underMouse()) || menu_open) {
    // The flag stays set while waiting, so further changed() calls add no second chain of timers;
    // the draw that follows shows everything that came in.
    QTimer::singleShot(30, this, [this] { render_when_released(); });
    return;
  }
  render();
}

void BackupView::render_now() { render(); }

// Replaces the header and body as a whole; nothing in them survives a draw except the inputs owned
// by the view. Must not be called from a handler that still uses a widget of the old tree.
void BackupView::render() {
  // Cleared first, so a changed() raised while drawing queues a new draw instead of being lost.
  render_pending_ = false;
  ++render_count_;
  // The text is taken out of the state before setText(), because that call runs the textChanged
  // handler at once, which starts the target checks and asks for one more draw. The comparison
  // keeps an unchanged text from doing so.
  if (s_.pending_rename_text) {
    const QString text = QString::fromStdString(*s_.pending_rename_text);
    s_.pending_rename_text.reset();
    if (rename_->text() != text) rename_->setText(text);
  }
  // The inputs outlive the tree they sit in; focus and scroll stay. The
  // focused one is found before any is hidden: hiding it hands the focus
  // to the next input, and the keys typed next (a password) would land
  // there.
  const std::array<QWidget*, 6> inputs{source_password_, target_password_,  filter_,
                                       rename_,          confirm_database_, confirm_connection_};
  QWidget* focused = nullptr;
  for (QWidget* in : inputs) {
    if (in->hasFocus()) focused = in;
  }
  // Moving the inputs back under the view takes them out of the old tree; left there, they would
  // be deleted along with it below.
  for (QWidget* in : inputs) {
    in->hide();
    in->setParent(this);
  }
  for (QWidget* in : schedule_inputs_) {
    // Hiding one hands the focus to the next: only the first holder counts.
    if (!focused && in->hasFocus()) focused = in;
    in->hide();
    in->setParent(this);
  }
  // Read before the body is swapped, since the new content starts with a scroll range of its own.
  const int scroll = body_->verticalScrollBar()->value();
  Render r(*this);
  QWidget* header = r.header();
  QWidget* content = r.body();
  auto* root = static_cast<QVBoxLayout*>(layout());
  if (header_) {
    // replaceWidget() hands back the old layout item, which the caller owns, hence the delete. The
    // widget itself is only released later, as one of its events may still be in progress.
    delete root->replaceWidget(header_, header);
    header_->hide();
    header_->deleteLater();
  } else {
    root->insertWidget(0, header);
  }
  header_ = header;
  // takeWidget() gives the old content back to the view. Without it setWidget() would delete that
  // widget on the spot.
  QWidget* old = body_->takeWidget();
  body_->setWidget(content);
  content_ = content;
  if (old) {
    old->hide();
    old->deleteLater();
  }
  // The scroll bar limits the value to its range, so a shorter page ends up at its bottom.
  body_->verticalScrollBar()->setValue(scroll);
  // An input the new tree did not place is still hidden and must not take the keys.
  if (focused && focused->isVisibleTo(this)) focused->setFocus();
  if (host_) host_->changed();
}

view_api::TabLook BackupView::look() const {
  return {"Backups", "icons/hard-drive.svg", theme::PaletteToken::Warning, false};
}

// With both kinds running, the backup is the one named; an empty string means that neither runs.
std::string BackupView::activity() const {
  if (job_running(s_.backup_job)) return "Backing up…";
  if (job_running(s_.restore_job)) return "Restoring…";
  return {};
}

void BackupView::take(const view_api::TabRequest& request) {
  // A source needs both a connection and a database. With only one of them the request is treated
  // as a plain choice of tab.
  if (!request.connection_id.empty() && !request.database.empty()) {
    preselect_backup_source(
        request.connection_id, request.database,
        request.table.empty() ? std::nullopt : std::optional<std::string>(request.table));
    return;
  }
  set_backup_tab(request.backup_tab);
}

// Tabs are numbered 0 to 3, and a larger number falls back to 0: 2 stays 2, while 7 opens the
// first tab. The range test has to precede the cast.
void BackupView::set_backup_tab(uint8_t tab) {
  s_.tab = static_cast<BackupTab>(tab < 4 ? tab : 0);
  if (s_.tab == BackupTab::History) reload_history();
  if (s_.tab == BackupTab::Schedules) reload_schedules();
  changed();
}

// The two path lists are derived from the runs, so all three are replaced together; a stale list
// would offer buttons for the wrong entries.
void BackupView::reload_history() {
  s_.history = core::history_runs();
  s_.existing_paths = existing_history_paths(s_.history);
  s_.unsealed_paths = unsealed_history_paths(s_.history);
}

void BackupView::preselect_backup_source(std::string connection_id, std::string database,
                                         std::optional<std::string> table) {
  s_.tab = BackupTab::BackUp;
  // For the connection already chosen, the known list stays on screen while it is read again.
  if (s_.source_connection_id != connection_id) {
    s_.source_connection_id = connection_id;
    s_.source_databases.clear();
  }
  if (table) {
    // The table is set directly and not through load_database_tables(), which would clear the
    // selection. With table_database already set, the callback of the database list does not
    // switch to the session's database either.
    s_.scope_kind = ScopeKind::Tables;
    s_.table_database = database;
    s_.selected_tables = {*table};
    load_source_databases();
    if (auto form = read_backup_form(s_.source_connection_id)) {
      // The list arrives later; the chosen table stays chosen.
      start_table_listing(*form, database);
    }
  } else {
    s_.scope_kind = ScopeKind::Databases;
    // Replaces whatever was selected. If the server turns out not to have this database, the
    // callback of load_source_databases() drops it again.
    s_.selected_databases = {database};
    load_source_databases();
  }
  changed();
}

// Returns a reference, so the case without a connection needs a member string that outlives the
// call.
const std::string& BackupView::source_connection() const {
  return s_.source_connection_id ? *s_.source_connection_id : empty_;
}

std::string BackupView::source_database() const {
  if (s_.scope_kind == ScopeKind::Tables) return s_.table_database.value_or("");
  // With several databases chosen, the first in sorted order stands for them: crm and shop give
  // crm.
  return s_.selected_databases.empty() ? std::string() : *s_.selected_databases.begin();
}

std::optional<std::string> BackupView::source_table() const {
  if (s_.scope_kind != ScopeKind::Tables || s_.selected_tables.empty()) return std::nullopt;
  return *s_.selected_tables.begin();
}

// ---- Forms and passwords ----------------------------------------------------

std::optional<core::ConnectionConfig> BackupView::find_connection_by_id(
    const std::optional<std::string>& id) const {
  // The session's own configuration is searched along with the store, so a connection that was
  // never saved is found as well.
  if (!store_) return std::nullopt;
  std::optional<core::ConnectionConfig> own;
  if (session_) own = session_->config;
  return backup::find_connection_by_id(*store_, own, id);
}

PasswordFacts BackupView::password_facts(const std::string& id) const {
  // Gathers what form_password() needs to settle on a password. For an unknown id only the
  // defaults come back, with known set to false.
  PasswordFacts f;
  auto c = find_connection_by_id(id);
  f.known = c.has_value();
  if (!c || !store_) return f;
  f.saves_password = c->save_password;
  f.in_store = core::find_connection(*store_, id).has_value();
  f.stored = core::load_connection_password(*store_, id);
  return f;
}

std::optional<std::pair<core::ConnectionConfig, std::string>> BackupView::read_backup_form(
    const std::optional<std::string>& id) const {
  // Gives nothing if there is no id, no such connection or no password to use. Callers take that
  // as "not ready yet" and leave out the work, so no connection is tried without a password having
  // been settled.
  if (!id) return std::nullopt;
  auto c = find_connection_by_id(id);
  if (!c) return std::nullopt;
  auto pw = form_password(s_, *id, password_facts(*id));
  if (!pw) return std::nullopt;
  return std::make_pair(std::move(*c), std::move(*pw));
}

void BackupView::password_edited(bool restore_side, const QString& text) {
  // Typed passwords are kept by connection id and not by side, so one typed for the source also
  // serves a restore to the same connection.
  const auto& id = restore_side ? s_.target_connection_id : s_.source_connection_id;
  if (!id) return;
  if (text.isEmpty()) {
    // An emptied field removes the entry, so it counts as nothing typed and not as an empty
    // password.
    s_.typed_passwords.erase(*id);
  } else {
    s_.typed_passwords[*id] = text.toStdString();
  }
  // The other side's input shows the same connection's password.
  sync_password_inputs();
  // Both sides are checked again because both may use this connection.
  debounce_a();
  debounce_b();
  changed();
}

// Writes only where the text differs. The field being typed in already matches, so its cursor is
// not thrown to the end by setText().
void BackupView::sync_password_inputs() {
  auto shown = [this](const std::optional<std::string>& id) {
    if (!id) return QString();
    auto it = s_.typed_passwords.find(*id);
    return it == s_.typed_passwords.end() ? QString() : QString::fromStdString(it->second);
  };
  const QString b = shown(s_.source_connection_id), r = shown(s_.target_connection_id);
  if (source_password_->text() != b) source_password_->setText(b);
  if (target_password_->text() != r) target_password_->setText(r);
}

// ---- Back Up ---------------------------------------------------------------

void BackupView::choose_connection(const std::string& id, bool for_restore) {
  // What was read or chosen on the old source says nothing about the new one, so all of it goes
  // before the new list is requested. The destination and the dump options stay.
  if (!for_restore) {
    s_.source_connection_id = id;
    s_.source_databases.clear();
    s_.selected_databases.clear();
    s_.source_tables.clear();
    s_.selected_tables.clear();
    s_.table_database.reset();
    s_.tables_error.reset();
    s_.source_preflight.reset();
    // As for the target: a running check is of the previous source.
    ++s_.source_check_counter;
    s_.source_check_running = false;
    sync_password_inputs();
    load_source_databases();
  } else {
    s_.target_connection_id = id;
    s_.target_preflight.reset();
    // A check still running is of the previous target: its answer must not
    // land as this one's.
    ++s_.target_check_counter;
    s_.target_check_running = false;
    // A name typed for the previous target is given up, and the new target gets a fresh
    // suggestion.
    s_.rename_follows_suggestion = true;
    sync_password_inputs();
    refresh_progress_available();
    // Starts the new target checks too: each way through suggest_restore_name() ends in
    // debounce_b().
    suggest_restore_name();
  }
  changed();
}

// Lists the databases of the source in the background. It does nothing without a usable password,
// and is called again when the source changes or the session password arrives.
void BackupView::load_source_databases() {
  auto form = read_backup_form(s_.source_connection_id);
  if (!form) return;
  s_.databases_loading = true;
  s_.source_error.reset();
  const std::string id = form->first.id;
  keep(core::db_runtime().spawn_blocking(
           [form = *form] { return core::list_schema_sizes(form.first, form.second); }),
       [this, id](const core::Task<core::Expected<std::vector<SchemaInfo>>>& t) {
         // The source may have changed while the query ran, and a list from the previous server
         // must not be shown as the new one's.
         if (s_.source_connection_id != id) return;
         s_.databases_loading = false;
         std::optional<std::string> failure = task_failure(t);
         // The task is asked for a throw first, since t.get() would throw again here.
         if (!failure && !t.get()) failure = t.get().error();
         if (failure) {
           s_.source_error = *failure;
         } else {
           s_.source_databases = *t.get();
           // Only databases the server still has stay selected: a and b chosen, with b and c
           // listed, leaves b.
           std::set<std::string> kept;
           for (const auto& d : s_.source_databases) {
             if (s_.selected_databases.count(d.name)) kept.insert(d.name);
           }
           s_.selected_databases = std::move(kept);
           std::optional<std::string> session;
           // The session's database is a first choice only; once a table database is set, a reload
           // does not replace it.
           if (!s_.table_database && !s_.session_database.empty()) {
             for (const auto& d : s_.source_databases) {
               if (d.name == s_.session_database) session = d.name;
             }
           }
           // The Tables scope lists the database it starts with.
           if (session) load_database_tables(*session);
         }
         // The checks are started after a failure as well, because the selection or the connection
         // may have changed since the last ones.
         debounce_a();
         changed();
       });
  changed();
}

// For choosing another database in the Tables scope: the old list and selection go. The form is
// read first, so without a password the present list is left alone.
void BackupView::load_database_tables(const std::string& database) {
  auto form = read_backup_form(s_.source_connection_id);
  if (!form) return;
  s_.table_database = database;
  s_.source_tables.clear();
  s_.selected_tables.clear();
  start_table_listing(*form, database);
  changed();
}

void BackupView::start_table_listing(const std::pair<core::ConnectionConfig, std::string>& form,
                                     const std::string& database) {
  // Leaves the selected tables untouched, which lets preselect_backup_source() choose a table
  // before the list has arrived.
  s_.tables_loading = true;
  s_.tables_error.reset();
  keep(core::db_runtime().spawn_blocking(
           [form, database] { return list_tables_with_sizes(form.first, form.second, database); }),
       [this, database](const core::Task<core::Expected<std::vector<TableInfo>>>& t) {
         // The answer is dropped if another database has been chosen since; that one's own listing
         // reports for itself.
         if (s_.table_database != database) return;
         s_.tables_loading = false;
         std::optional<std::string> failure = task_failure(t);
         if (!failure && !t.get()) failure = t.get().error();
         // A list that could not be read says so, or the scope would look
         // like a database without tables.
         if (failure) {
           s_.tables_error = "Couldn't list the tables of " + database + ": " + *failure;
         } else {
           s_.source_tables = *t.get();
         }
         debounce_a();
         changed();
       });
}

// The selections of both scopes are kept, so switching back and forth loses nothing.
void BackupView::choose_scope(ScopeKind kind) {
  s_.scope_kind = kind;
  debounce_a();
  changed();
}

void BackupView::toggle_database(const std::string& name) {
  // erase() returns how many it removed, so 0 means the name was not selected and is now added.
  if (!s_.selected_databases.erase(name)) s_.selected_databases.insert(name);
  debounce_a();
  changed();
}

void BackupView::toggle_table(const std::string& name) {
  if (!s_.selected_tables.erase(name)) s_.selected_tables.insert(name);
  debounce_a();
  changed();
}

// Acts only on the databases the filter shows. With crm and shop selected and only shop visible,
// clearing all leaves crm selected.
void BackupView::toggle_all_visible_databases(bool all_chosen) {
  for (const SchemaInfo* d : visible_databases(s_)) {
    if (all_chosen) {
      s_.selected_databases.erase(d->name);
    } else {
      s_.selected_databases.insert(d->name);
    }
  }
  debounce_a();
  changed();
}

void BackupView::apply_backup_folder(const fs::path& folder) {
  s_.destination = folder;
  // Saved right away, so a view opened later starts with this folder.
  save_backup_ui(folder);
  debounce_a();
  changed();
}

void BackupView::edit_dump_options(const std::function<void(core::DumpOptions&)>& change,
                                   bool recheck) {
  // The caller says whether the option matters to the checks; a change that does not is only
  // drawn.
  change(s_.dump_options);
  if (recheck) debounce_a();
  changed();
}

// Each call raises the counter, and a timer acts only if its own number is still the latest: after
// calls 5 and 6, timer 5 sees 6 and does nothing. The same step makes the answer of a check
// already running stale.
void BackupView::debounce_a() {
  const uint64_t mine = ++s_.source_check_counter;
  QPointer<BackupView> self(this);
  QTimer::singleShot(kDebounceA, this, [self, mine] {
    if (self && self->s_.source_check_counter == mine) self->run_source_checks();
  });
}

void BackupView::run_source_checks() {
  auto form = read_backup_form(s_.source_connection_id);
  auto scope = selected_scope(s_);
  if (!form || !scope) {
    // Without a connection or a selection, earlier results would describe something that is no
    // longer chosen.
    s_.source_preflight.reset();
    changed();
    return;
  }
  // Read but not raised: the number belongs to the edit that led here, and the next edit changes
  // it.
  const uint64_t mine = s_.source_check_counter;
  s_.source_check_running = true;
  ++s_.source_check_runs;
  // The task gets copies of the form, scope, folder and options, so edits made meanwhile neither
  // reach the worker nor race with it.
  keep(core::db_runtime().spawn_blocking(
           [form = *form, scope = *scope, dest = s_.destination, opts = s_.dump_options] {
             // A relative destination would land wherever the program runs:
             // nothing is made for it.
             if (auto bad = destination_problem(dest)) return std::vector<PreflightItem>{*bad};
             return core::preflight_source_checks(dest, form.first, form.second, scope, opts);
           }),
       [this, mine](const core::Task<std::vector<PreflightItem>>& t) {
         if (s_.source_check_counter != mine) return;
         s_.source_check_running = false;
         if (!task_failure(t)) s_.source_preflight = t.get();
         changed();
       });
  changed();
}

void BackupView::start_backup_from_view() {
  // Tested here as well as by the view, because the autopilot calls this too and the state may
  // have changed since the button was drawn.
  if (!backup_start_blockers(s_).empty()) return;
  auto form = read_backup_form(s_.source_connection_id);
  auto scope = selected_scope(s_);
  if (!form || !scope) return;
  if (destination_problem(s_.destination)) return;
  save_backup_ui(s_.destination);
  core::BackupRequest req;
  req.connection = form->first;
  req.password = form->second;
  req.folder = s_.destination;
  req.options = s_.dump_options;
  req.scope = *scope;
  s_.backup_job = core::spawn_backup_job(std::move(req));
  s_.job_log_open = false;
  changed();
}

// ---- Jobs --------------------------------------------------------------------

void BackupView::stop_job(bool restore) {
  // Only asks the job to stop. It ends in its own time, and tick() shows the result when the job's
  // version changes.
  if (auto& job = restore ? s_.restore_job : s_.backup_job) core::request_stop(*job);
  changed();
}

void BackupView::show_job(std::shared_ptr<core::BackupJob> job) {
  if (!job) return;
  // The kind is read here, before the pointer is moved into its slot below.
  s_.tab = job->is_restore ? BackupTab::Restore : BackupTab::BackUp;
  (job->is_restore ? s_.restore_job : s_.backup_job) = std::move(job);
  s_.job_log_open = false;
  changed();
}

void BackupView::finish_job_view(bool restore) {
  // Lets go of the finished job so the form shows again. A restore may have left progress behind
  // or changed the target, so both are looked at anew.
  if (restore) {
    s_.restore_job.reset();
    refresh_progress_available();
    debounce_b();
  } else {
    s_.backup_job.reset();
  }
  reload_history();
  changed();
}

void BackupView::restore_this_dump() {
  if (!s_.backup_job) return;
  const auto snap = core::job_status_snapshot(*s_.backup_job);
  // The job has no path to offer until it reports one, and without it there is no dump to open.
  if (!snap.path) return;
  s_.tab = BackupTab::Restore;
  open_dump_folder(*snap.path);
  changed();
}

void BackupView::open_restored() {
  // The pair is recorded when a restore starts, as connection id and database name, so it still
  // holds if the form is changed afterwards.
  if (!s_.last_restore_target || !host_) return;
  host_->open_query_on_connection(s_.last_restore_target->first, s_.last_restore_target->second);
}

void BackupView::reveal_path(const fs::path& path) {
  std::error_code ec;
  // The overload with an error code does not throw; a path that can't be examined is treated like
  // one that is gone.
  if (fs::exists(path, ec)) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path.string())));
  } else if (host_) {
    host_->notify(path.string() + " no longer exists");
  }
}

// ---- Restore -------------------------------------------------------------------

void BackupView::open_dump_folder(const fs::path& folder) {
  s_.dump_loading = true;
  s_.restore_error.reset();
  // Leave to restore an incomplete dump was given for the previous dump and must not pass to this
  // one.
  s_.allow_incomplete = false;
  keep(core::db_runtime().spawn_blocking([folder] { return core::read_dump_info(folder); }),
       [this](const core::Task<core::Expected<core::DumpInfo>>& t) {
         s_.dump_loading = false;
         if (auto failure = task_failure(t)) {
           s_.restore_error = *failure;
         } else if (!t.get()) {
           s_.restore_dump.reset();
           s_.restore_error = t.get().error();
         } else {
           s_.restore_dump = *t.get();
           s_.restore_selection.clear();
           // All databases of the dump start out selected.
           for (const auto& d : s_.restore_dump->databases) s_.restore_selection.insert(d.name);
           s_.rename_follows_suggestion = true;
           // The old results belong to another dump; suggest_restore_name() below leads to new
           // ones.
           s_.target_preflight.reset();
           refresh_progress_available();
           suggest_restore_name();
         }
         changed();
       });
  changed();
}

void BackupView::suggest_restore_name() {
  if (!s_.restore_dump) return;
  // One new name can stand for only one database, so a dump with several gets no suggestion.
  // Neither does a name the user typed. The checks are still due in both cases.
  if (s_.restore_dump->databases.size() != 1 || !s_.rename_follows_suggestion) {
    debounce_b();
    return;
  }
  const std::string name = s_.restore_dump->databases.front().name;
  const std::string stamp = core::today_stamp();
  auto form = read_backup_form(s_.target_connection_id);
  keep(core::db_runtime().spawn_blocking([form] {
    std::vector<std::string> names;
    // Without a password the list is empty and the suggestion is made without knowing the target's
    // databases; a failed listing ends the same way.
    if (!form) return names;
    if (auto r = core::list_schema_sizes(form->first, form->second)) {
      for (const auto& d : *r) names.push_back(d.name);
    }
    return names;
  }),
       [this, name, stamp](const core::Task<std::vector<std::string>>& t) {
         std::vector<std::string> names;
         if (!task_failure(t)) names = t.get();
         const std::string suggestion = core::restored_schema_name(name, stamp, names);
         // Asked again on arrival, since the user may have typed a name while the list was read.
         if (s_.rename_follows_suggestion) {
           s_.rename_suggestion = suggestion;
           // The input is filled by the next render(), while rename_text is set at once so that
           // the progress lookup and checks below already use the new name.
           s_.pending_rename_text = suggestion;
           s_.rename_text = suggestion;
         }
         refresh_progress_available();
         debounce_b();
         changed();
       });
}

void BackupView::refresh_progress_available() {
  // Set to false first, so each early return means that there is nothing to resume.
  s_.progress_available = false;
  if (!s_.restore_dump) return;
  auto target = find_connection_by_id(s_.target_connection_id);
  if (!target) return;
  s_.progress_available =
      core::has_restore_progress(*s_.restore_dump, *target, current_restore_options(s_));
}

// The target's counterpart of debounce_a(), with its own counter, so edits on one side do not hold
// up the checks of the other. choose_connection() raises the same counter to discard a running
// check.
void BackupView::debounce_b() {
  const uint64_t mine = ++s_.target_check_counter;
  QPointer<BackupView> self(this);
  QTimer::singleShot(kDebounceB, this, [self, mine] {
    if (self && self->s_.target_check_counter == mine) self->run_target_checks();
  });
}

void BackupView::run_target_checks() {
  if (!s_.restore_dump) return;
  auto form = read_backup_form(s_.target_connection_id);
  if (!form) return;
  // Taken once, so the checks judge one consistent set of options even if the form changes while
  // they run.
  const core::RestoreOptions options = current_restore_options(s_);
  s_.target_check_error.reset();
  const uint64_t mine = s_.target_check_counter;
  s_.target_check_running = true;
  keep(core::db_runtime().spawn_blocking([dump = *s_.restore_dump, form = *form, options] {
    return collect_restore_checks(dump, form.first, form.second, options);
  }),
       [this, mine](const core::Task<RestoreCheckResult>& t) {
         // An edit or a new target since the start has raised the counter, and this answer no
         // longer fits the form.
         if (s_.target_check_counter != mine) return;
         s_.target_check_running = false;
         if (auto failure = task_failure(t)) {
           s_.target_check_error = *failure;
         } else {
           s_.target_preflight = t.get();
         }
         refresh_progress_available();
         changed();
       });
  changed();
}

void BackupView::edit_restore_options(const std::function<void(core::RestoreOptions&)>& change,
                                      bool recheck) {
  change(s_.restore_options);
  // Whether progress can be resumed depends on the options, so it is looked up even when no check
  // is asked for.
  refresh_progress_available();
  if (recheck) debounce_b();
  changed();
}

void BackupView::toggle_restore_database(const std::string& name) {
  if (!s_.restore_selection.erase(name)) s_.restore_selection.insert(name);
  refresh_progress_available();
  debounce_b();
  changed();
}

// No value means that there is no dump or no target to judge, which is different from a restore
// that is judged and not ready.
std::optional<core::RestoreReadiness> BackupView::restore_readiness_for_view() const {
  if (!s_.restore_dump) return std::nullopt;
  auto target = find_connection_by_id(s_.target_connection_id);
  if (!target) return std::nullopt;
  return core::restore_readiness(readiness_input(s_, *target));
}

void BackupView::start_restore_from_view() {
  auto r = restore_readiness_for_view();
  // Readiness is worked out anew at the moment of the start and not taken from the last draw.
  if (!r || !r->ready) return;
  if (job_running(s_.restore_job)) return;
  auto form = read_backup_form(s_.target_connection_id);
  if (!s_.restore_dump || !form) return;
  core::RestoreRequest req;
  req.connection = form->first;
  req.password = form->second;
  req.dump_path = s_.restore_dump->path;
  req.options = current_restore_options(s_);
  req.unlocked = r->unlocked;
  req.allow_incomplete = s_.allow_incomplete;
  // Remembers the database open_restored() should open. A new name wins: restoring shop as
  // shop_copy opens shop_copy. Without one it is the first database of the dump, so crm and shop
  // open crm.
  std::string db = req.options.rename_to;
  if (db.empty() && !s_.restore_dump->databases.empty()) db = s_.restore_dump->databases[0].name;
  s_.last_restore_target = std::make_pair(form->first.id, db);
  s_.restore_job = core::spawn_restore_job(std::move(req));
  s_.job_log_open = false;
  // Starting over applies to a single run. It is cleared after the options were copied into the
  // request, so this run still gets it and the next one does not.
  s_.restore_options.reset_progress = false;
  changed();
}

void BackupView::resume_restore() {
  if (job_running(s_.restore_job)) return;
  // Resuming and starting over exclude each other. The lookup has to follow this line because it
  // reads the options.
  s_.restore_options.reset_progress = false;
  refresh_progress_available();
  const auto r = restore_readiness_for_view();
  if (s_.progress_available && r && r->ready) {
    start_restore_from_view();
    return;
  }
  // Something holds it now (a lock to type again, a changed option): the
  // Restore tab says what, with its own Resume Restore.
  finish_job_view(true);
}

void BackupView::apply_fix(core::PreflightFix fix) {
  switch (fix) {
    case core::PreflightFix::ignore_version:
      // Fixes that are mere options go through the same path as a change by hand, so the progress
      // lookup and the checks follow.
      edit_restore_options([](core::RestoreOptions& o) { o.ignore_version = true; }, true);
      return;
    case core::PreflightFix::keep_binlog_on:
      edit_restore_options([](core::RestoreOptions& o) { o.skip_binlog = false; }, true);
      return;
    // This fix acts on the server and not on the form, so it runs in the background and reports
    // its outcome as a notice.
    case core::PreflightFix::enable_local_infile: {
      auto form = read_backup_form(s_.target_connection_id);
      if (!form) return;
      s_.local_infile_running = true;
      keep(core::db_runtime().spawn_blocking(
               [form = *form] { return enable_local_infile_on_target(form.first, form.second); }),
           [this](const core::Task<core::Expected<void>>& t) {
             s_.local_infile_running = false;
             std::string note;
             if (auto failure = task_failure(t)) {
               note = *failure;
             } else if (!t.get()) {
               note = "Couldn't enable local_infile: " + t.get().error();
             } else {
               note = "local_infile is now ON";
             }
             if (host_) host_->notify(note);
             // Checked at once, without the pause, and after a failure too, so the list shows what
             // the server really has now.
             run_target_checks();
             changed();
           });
      changed();
      return;
    }
    case core::PreflightFix::none:
      return;
  }
}

// ---- History -------------------------------------------------------------------

void BackupView::forget_history_run(const std::string& id) {
  (void)core::forget_run(id);
  // The list is read again instead of removing the entry here, so it shows what is actually
  // recorded.
  reload_history();
  changed();
}

void BackupView::restore_from_history(const std::string& path) {
  s_.tab = BackupTab::Restore;
  open_dump_folder(fs::path(path));
  changed();
}

// ---- Tick ----------------------------------------------------------------------

void BackupView::prune_tasks() {
  // Only finished tasks are removed; those still pending keep their place until a later tick.
  std::erase_if(tasks_, [](const kit::UiTask& t) { return !t.pending(); });
}

// Runs on a timer because jobs do not call the view; their state is polled here. Each pass also
// moves the autopilot and clears out finished tasks.
void BackupView::tick() {
  autopilot();
  if (s_.tab == BackupTab::Schedules) schedules_tick();
  // The sum of both versions serves as a cheap sign of change: 7 and 3 give 10, and one step in
  // either job gives 11 and a draw. A slot without a job counts as 0.
  const uint64_t sum = (s_.backup_job ? s_.backup_job->version.load() : 0) +
                       (s_.restore_job ? s_.restore_job->version.load() : 0);
  if (sum != s_.job_change_sum) {
    const uint64_t old = s_.job_change_sum;
    s_.job_change_sum = sum;
    // A change seen while neither job runs means that one has ended, so its run is read into the
    // history. An old sum of 0 is left out, as no job had been counted before.
    if (old != 0 && !job_running(s_.backup_job) && !job_running(s_.restore_job)) {
      reload_history();
      // A failed restore may have left progress to resume from.
      refresh_progress_available();
    }
    changed();
  }
  // Folders and logs removed outside the program drop their buttons.
  if (++paths_tick_ % 13 == 0 && (s_.tab == BackupTab::History || s_.tab == BackupTab::Restore)) {
    // Reached on every 13th tick, about every two seconds at 150 ms, to keep disk lookups rare. A
    // draw follows only if one of the lists differs.
    auto now = existing_history_paths(s_.history);
    auto unsealed = unsealed_history_paths(s_.history);
    if (now != s_.existing_paths || unsealed != s_.unsealed_paths) {
      s_.existing_paths = std::move(now);
      s_.unsealed_paths = std::move(unsealed);
      changed();
    }
  }
  prune_tasks();
}

// Drives a backup and then a restore without a user, through the same methods the buttons use. It
// does nothing unless the variable is set and holds "=>": "shop => staging" backs up the database
// shop and restores it to the connection named staging.
void BackupView::autopilot() {
  const char* raw = std::getenv("QUARN_DEV_AUTOPILOT");
  if (raw == nullptr || !core::json::valid_utf8(raw)) return;
  const std::string_view value = raw;
  const size_t arrow = value.find("=>");
  if (arrow == std::string_view::npos) return;
  const std::string source(core::trim_unicode(value.substr(0, arrow)));
  const std::string target(core::trim_unicode(value.substr(arrow + 2)));
  // At most one step is taken per tick. A step whose condition is not met leaves next unchanged
  // and is tried again on the next tick.
  AutopilotStep next = g_step;
  switch (g_step) {
    case AutopilotStep::SelectSchema:
      if (s_.source_connection_id) {
        preselect_backup_source(*s_.source_connection_id, source, std::nullopt);
        next = AutopilotStep::StartBackup;
      }
      break;
    case AutopilotStep::StartBackup:
      // Waits here until the lists and checks started by the previous step have left no blocker.
      if (backup_start_blockers(s_).empty()) {
        start_backup_from_view();
        if (s_.backup_job) next = AutopilotStep::AwaitBackup;
      }
      break;
    case AutopilotStep::AwaitBackup: {
      if (!s_.backup_job) break;
      const auto snap = core::job_status_snapshot(*s_.backup_job);
      if (snap.status == core::JobStatus::Running) break;
      // A backup that ended in any other way, or without a path, ends the run; no restore is
      // tried.
      if (snap.status != core::JobStatus::Completed || !snap.path) {
        next = AutopilotStep::Done;
        break;
      }
      // The view's own connection counts too: it may be one that is not
      // saved (a development connection).
      if (store_) {
        std::optional<core::ConnectionConfig> own;
        if (session_) own = session_->config;
        // The first connection with this name is taken. If none has it, the target stays the one
        // already chosen.
        for (const auto& c : backup_connection_choices(*store_, own)) {
          if (c.name == target) {
            s_.target_connection_id = c.id;
            break;
          }
        }
      }
      s_.tab = BackupTab::Restore;
      // The target was set directly and not through choose_connection(), so the password field has
      // to be brought in line here.
      sync_password_inputs();
      open_dump_folder(*snap.path);
      next = AutopilotStep::OpenDump;
      break;
    }
    case AutopilotStep::OpenDump:
      // The dump is read in the background, so this waits until it is there.
      if (s_.restore_dump) {
        debounce_b();
        next = AutopilotStep::StartRestore;
      }
      break;
    case AutopilotStep::StartRestore:
      if (auto r = restore_readiness_for_view(); r && r->ready) {
        start_restore_from_view();
        if (s_.restore_job) next = AutopilotStep::AwaitRestore;
      }
      break;
    case AutopilotStep::AwaitRestore:
      // The run ends with the restore, whether that succeeded or not.
      if (s_.restore_job && job_finished(*s_.restore_job)) next = AutopilotStep::Done;
      break;
    case AutopilotStep::Done:
      break;
  }
  // Reported only when the step changes, or a waiting step would print a line on every tick. The
  // flush makes it visible at once to whoever reads the output.
  if (next != g_step) {
    std::fprintf(stderr, "[autopilot] %s → %s\n", step_name(g_step), step_name(next));
    std::fflush(stderr);
    g_step = next;
    changed();
  }
}

}  // namespace quarn::backup
