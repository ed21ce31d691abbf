#include "src/query/query_tab.h"

#include <QVBoxLayout>
#include <cstdlib>

#include "core/runtime.h"
#include "core/sql/split.h"
#include "src/keys.h"
#include "src/kit/editor.h"

namespace quarn::query {

namespace session = core::session;

QueryTab::QueryTab(session::SessionCorePtr connection, std::string database,
                   std::vector<std::string> database_names, const std::string& sql, uint64_t cap,
                   QWidget* parent)
    : QWidget(parent),
      row_cap(cap),
      connection_(std::move(connection)),
      database_names_(std::move(database_names)) {
  setObjectName("query-tab");
  keys::set_key_context(this, keys::kQueryTab);
  database_->set(std::move(database));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  editor_ = new kit::CodeEditor("query-editor", this);
  editor_->set_sql(true);
  editor_->setText(QString::fromStdString(sql));
  layout->addWidget(editor_, 1);
  status_ = new QLabel(this);
  status_->setObjectName("query-status");
  status_->setContentsMargins(12, 6, 12, 6);
  layout->addWidget(status_);
  connect(editor_, &QsciScintilla::textChanged, this, [this] { emit changed(); });

  const char* mode = std::getenv("QUARN_DEV_RESULT_MODE");
  show_text_result = mode != nullptr && std::string_view(mode) == "text";

  poll_ = new QTimer(this);
  poll_->setInterval(16);
  connect(poll_, &QTimer::timeout, this, &QueryTab::poll_run);

  keys::on_action(this, Action::RunAll, [this] { run_all(); });
  keys::on_action(this, Action::RunStatement, [this] { run_statement_at_cursor(); });
  keys::on_action(this, Action::StopQuery, [this] { stop_tab_run(); });
  open_own_session();
}

QueryTab::~QueryTab() = default;

void QueryTab::set_title(QString title) {
  title_ = std::move(title);
  emit changed();
}

std::string QueryTab::sql() const { return editor_->text().toStdString(); }

size_t QueryTab::cursor_bytes() const {
  return static_cast<size_t>(editor_->SendScintilla(QsciScintillaBase::SCI_GETCURRENTPOS));
}

void QueryTab::set_cursor_bytes(size_t offset) {
  editor_->SendScintilla(QsciScintillaBase::SCI_GOTOPOS, static_cast<unsigned long>(offset));
}

void QueryTab::focus_editor() { editor_->setFocus(); }

void QueryTab::show_status(const QString& text) { status_->setText(text); }

void QueryTab::open_own_session() {
  const std::string database = database_->get();
  auto task = core::db_runtime().spawn_blocking(
      [core = connection_, database]() { return session::open_session(core, database); });
  open_task_ = kit::deliver_to(this, task, [this](const auto& done) {
    if (done.error()) {
      session_error_ = done.error_message();
    } else if (const auto& s = done.get(); s) {
      session_ = *s;
    } else {
      session_error_ = s.error().text;
    }
    if (session_error_) show_status(QString::fromStdString(*session_error_));
    if (session_ && pending_run_) {
      auto statements = std::move(*pending_run_);
      pending_run_.reset();
      core::RunOptions options;
      if (row_cap != 0) options.row_cap = row_cap;
      options.fetch_limit = row_limit;
      run_ = session::spawn_session_run(session_, std::move(statements), options);
      poll_->start();
    }
    emit changed();
  });
}

void QueryTab::run_statement_at_cursor() {
  // The selection when there is one, else the statement the caret is in or
  // right after.
  if (editor_->hasSelectedText()) {
    run_statements(editor_->selectedText().toStdString());
    return;
  }
  const size_t caret = cursor_bytes();
  const auto all = core::sql::script_statements(sql(), connection_->driver());
  const core::sql::ScriptStatement* pick = nullptr;
  for (const auto& s : all) {
    if (s.start <= caret) pick = &s;
    if (caret <= s.end) break;
  }
  if (pick == nullptr && !all.empty()) pick = &all.front();
  if (pick != nullptr) run_statements(pick->sql);
}

void QueryTab::run_all() { run_statements(sql()); }

void QueryTab::run_statements(const std::string& text) {
  std::vector<std::string> statements;
  for (auto& s : core::sql::script_statements(text, connection_->driver())) {
    statements.push_back(std::move(s.sql));
  }
  if (statements.empty()) return;
  if (run_ && !run_->is_done()) return;
  if (!session_) {
    // Runs as soon as the tab's session has opened.
    pending_run_ = std::move(statements);
    return;
  }
  core::RunOptions options;
  if (row_cap != 0) options.row_cap = row_cap;
  options.fetch_limit = row_limit;
  run_ = session::spawn_session_run(session_, std::move(statements), options);
  show_status("Running…");
  poll_->start();
  emit changed();
}

void QueryTab::poll_run() {
  if (!run_) {
    poll_->stop();
    return;
  }
  if (!run_->is_done()) return;
  poll_->stop();
  const auto error = core::first_outcome_error(*run_);
  show_status(error ? QString::fromStdString(*error) : QString("Done"));
  emit changed();
}

void QueryTab::stop_tab_run() {
  pending_run_.reset();
  if (!session_) return;
  (void)session::stop_session_run(session_);
  emit changed();
}

void QueryTab::switch_database(std::string database) {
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
  switch_tasks_.push_back(kit::deliver_to(this, task, [this](const auto& done) {
    if (done.error()) {
      show_status(QString::fromStdString(done.error_message()));
    } else if (const auto& r = done.get(); r) {
      database_->set(*r);
    } else {
      show_status(QString::fromStdString(r.error().text));
    }
    emit changed();
  }));
}

}  // namespace quarn::query
