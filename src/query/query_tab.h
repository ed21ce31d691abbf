// The SQL editor tab of an open connection, as far as the workspace needs it
// now: its title, editor and caret, its own session on its database, running
// the editor text, stopping that run, and switching its database. The query
// tab issue grows the toolbar, results and staged edits on this.
#pragma once

#include <QLabel>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "core/session/session.h"
#include "src/kit/ui_task.h"

namespace quarn::kit {
class CodeEditor;
}

namespace quarn::query {

// The database a tab works in, shared by the tab and its session tasks.
struct DatabaseCell {
  mutable std::mutex mutex;
  std::string name;
  std::string get() const {
    std::lock_guard lock(mutex);
    return name;
  }
  void set(std::string n) {
    std::lock_guard lock(mutex);
    name = std::move(n);
  }
};

class QueryTab : public QWidget {
  Q_OBJECT
 public:
  QueryTab(core::session::SessionCorePtr connection, std::string database,
           std::vector<std::string> database_names, const std::string& sql, uint64_t row_cap,
           QWidget* parent = nullptr);
  ~QueryTab() override;

  QString title() const { return title_; }
  void set_title(QString title);

  kit::CodeEditor* editor() const { return editor_; }
  std::string sql() const;
  // The caret as a byte offset of the editor's UTF-8 text.
  size_t cursor_bytes() const;
  void set_cursor_bytes(size_t offset);

  std::string database() const { return database_->get(); }
  const std::vector<std::string>& database_names() const { return database_names_; }
  // The tab's own session; null until it has opened.
  core::session::SessionPtr session() const { return session_; }
  const std::optional<std::string>& session_error() const { return session_error_; }

  uint64_t row_cap = 0;
  std::optional<uint64_t> row_limit = 5'000'000;
  bool show_text_result = false;

  // Runs the whole editor text on the tab's session.
  void run_all();
  // Runs the selection, else the statement at the caret.
  void run_statement_at_cursor();
  // Stops the tab's current run, when it has a session.
  void stop_tab_run();
  // Asks the session to use `database`; the tab's database changes once the
  // switch is done.
  void switch_database(std::string database);
  core::RunStatePtr current_run() const { return run_; }
  // Staged grid edits not yet committed; the result grid reports them.
  size_t staged_edit_count() const { return staged_edits_; }
  void set_staged_edit_count(size_t n) { staged_edits_ = n; }

  void focus_editor();

 signals:
  void changed();

 private:
  void open_own_session();
  void run_statements(const std::string& text);
  void poll_run();
  void show_status(const QString& text);

  core::session::SessionCorePtr connection_;
  std::shared_ptr<DatabaseCell> database_ = std::make_shared<DatabaseCell>();
  std::vector<std::string> database_names_;
  QString title_;
  kit::CodeEditor* editor_;
  QLabel* status_;
  core::session::SessionPtr session_;
  std::optional<std::string> session_error_;
  core::RunStatePtr run_;
  std::optional<std::vector<std::string>> pending_run_;
  QTimer* poll_;
  size_t staged_edits_ = 0;
  kit::UiTask open_task_;
  std::vector<kit::UiTask> switch_tasks_;
};

}  // namespace quarn::query
