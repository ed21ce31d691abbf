// What a query tab does without drawing it: its own session on its database,
// the gates a batch passes before it runs (blanks, parameters, risk), the run
// it follows, the results it keeps with their editability, the statements it
// records for the tab's history and its recent list.
//
// It holds no widget: the tab that draws it hears of every change through its
// listener, and a check can drive it with a listener of its own.
#pragma once

#include <QObject>
#include <QTimer>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"
#include "core/session/session.h"
#include "src/kit/ui_task.h"
#include "src/query/query_logic.h"
#include "src/query/run_log.h"
#include "src/view_api/open_tabs.h"
#include "src/view_api/tab_view.h"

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

// One placeholder of the query-parameters prompt.
using ParamEntry = view_api::QueryParam;
using view_api::ModalKind;
using view_api::ModalRequest;
using view_api::TabEvent;

// One result of a run: its outcome and what was found about editing it.
struct ResultTab {
  core::OutcomePtr outcome;
  // What the editability check found, kept for a grid made later.
  std::optional<std::pair<std::string, std::string>> source_table;
  std::optional<std::vector<size_t>> key_columns;  // set: editable
  // How each column is edited, from the table's catalog (set with the keys).
  std::vector<grid::ColumnEditor> column_editors;
  bool is_plan = false;
  EditState edit_state = EditState::Unchecked;
  std::string edit_note;
  // MySQL: the table's engine when it can't roll back (MyISAM, MEMORY, ...).
  std::string engine_without_transactions;
};

struct KeyAnswer;

// Editor texts above this are split into statements off the UI thread.
inline constexpr size_t kPrepareOnUiThreadBytes = 256 * 1024;
// Batches of more statements record their recent ones from the runtime.
inline constexpr size_t kRecentOnUiThread = 4096;

// The values typed into the query-parameters prompt, by name, for every tab
// of the process; kept in memory only.
std::map<std::string, ParamEntry>& remembered_parameters();

class QueryController : public QObject {
 public:
  // What the drawing side hears; every call comes on the UI thread.
  class Listener {
   public:
    virtual ~Listener() = default;
    // A confirmation, prompt or error for the window to show.
    virtual void modal(std::shared_ptr<ModalRequest> request) = 0;
    // Something the window shows changed (the session, the database, a run).
    virtual void state_changed() {}
    // Only what the tab itself draws changed.
    virtual void redraw() {}
    // The session opened (after a run that waited for it has started).
    virtual void session_opened() {}
    // A run starts: the results of the last one are dropped next.
    virtual void run_starting() {}
    virtual void run_started() {}
    virtual void result_added(size_t index) { (void)index; }
    // The run was looked at: `moved` when anything of it changed.
    virtual void followed(bool moved, bool done) {
      (void)moved;
      (void)done;
    }
    // A result's rows are all in; its columns' origins are known.
    virtual void result_finished(size_t index) { (void)index; }
    // The table a result reads was found (it may still be read-only).
    virtual void source_found(size_t index) { (void)index; }
    // A result's state or note moved; edits_checked ends a round of them.
    virtual void edit_checked(size_t index) { (void)index; }
    virtual void edits_checked() {}
    // The key check of a result's table answered: its state, note and, when
    // editable, its keys and column editors are set.
    virtual void keys_checked(size_t index) { (void)index; }
    // The texts as sent of a long run came after its messages were drawn.
    virtual void texts_written() {}
    virtual void schema_changed(const std::string& database) { (void)database; }
    virtual void run_done() {}
  };

  // `owner`: the tab whose history the runs are recorded in.
  QueryController(core::session::SessionCorePtr connection, std::string database,
                  const view_api::TabView* owner, Listener* listener);
  ~QueryController() override;

  const core::session::SessionCorePtr& connection() const { return connection_; }
  core::ConnectionConfig config() const { return connection_->current_config(); }
  std::string database() const { return database_->get(); }
  const std::shared_ptr<DatabaseCell>& database_cell() const { return database_; }
  core::session::SessionPtr session() const { return session_; }
  const std::optional<std::string>& session_error() const { return session_error_; }

  // Opens (again) the tab's session on the cell's database.
  void open_session();
  // Asks the session to use `database`; the cell changes once it is done.
  void switch_database(std::string database, std::function<void(bool ok)> on_done = {});
  // At most 25 checks, 250 ms apart, until the tab works in `database`.
  void apply_tab_database(const std::string& database);
  bool ensure_tab_database(const std::string& database);

  uint64_t row_cap = 0;
  std::optional<uint64_t> row_limit = 5'000'000;  // the fetch limit of every run

  // The gates after splitting: a batch whose blanks are dropped, with its
  // parameter names and, without any, its risk confirmation.
  struct Prepared {
    Batch batch;
    std::vector<std::string> names;
    std::optional<ConfirmText> risk;
    bool editor = false;
  };
  static Prepared prepare_batch(Batch batch, const core::ConnectionConfig& config);
  // Runs a batch through the gates: blanks dropped, busy ignored,
  // parameters prompted, risky statements confirmed.
  void prepare_and_run(Batch batch);
  void run_prepared(Prepared prepared);
  // Splits and prepares the editor's text off the UI thread when it is large;
  // the run counts as one of the saved query the tab has open.
  void run_from_editor(std::function<Batch()> make, size_t bytes);
  bool preparing() const { return prepare_task_.pending(); }
  // Starts the batch as it is; before the session opened it waits for it.
  // `no_cap`: a plan request, run whole without the row cap.
  void start_run(Batch batch, bool confirmed, bool no_cap, bool editor = false);
  void stop();

  core::RunStatePtr current_run() const { return run_; }
  // The row cap the current run was started with.
  const std::optional<uint64_t>& run_cap() const { return run_cap_; }
  bool busy() const { return run_ && !run_->is_done(); }
  // Whether the run is still followed (outcomes not all taken over).
  bool following() const { return poll_.isActive(); }
  const Batch& last_batch() const;
  const std::vector<std::string>& recent_statements() const { return recent_; }
  const RunLog& run_log() const { return log_; }
  // Whether a settled row of the log failed (the rows after it are looked at
  // as they are drawn).
  bool settled_errors() const { return has_errors_; }
  const std::vector<std::unique_ptr<ResultTab>>& result_tabs() const { return result_tabs_; }

 private:
  void confirm_risky_run(Batch batch, bool editor);
  void ask_or_run(Batch batch, std::optional<ConfirmText> risk, bool editor);
  void record_made_runs();
  void follow_run();
  // A run woke its follower: the run is looked at now rather than at the
  // next tick (a late wake of an earlier run costs one look).
  void wake_follow();
  bool sync_result_tabs();
  void check_editability();
  void start_key_check(size_t index);
  void apply_key_answer(size_t index, const std::shared_ptr<const KeyAnswer>& answer);

  core::session::SessionCorePtr connection_;
  std::shared_ptr<DatabaseCell> database_ = std::make_shared<DatabaseCell>();
  const view_api::TabView* owner_;
  Listener* listener_;

  core::session::SessionPtr session_;
  std::optional<std::string> session_error_;
  struct Pending {
    Batch batch;
    bool confirmed = false;
    bool no_cap = false;
    bool editor = false;
  };
  std::optional<Pending> pending_;
  kit::UiTask open_task_;
  std::vector<kit::UiTask> switch_tasks_;
  kit::UiTask prepare_task_;

  core::RunStatePtr run_;
  std::optional<uint64_t> run_cap_;  // the row cap the current run was started with
  uint64_t seen_version_ = 0;
  QTimer poll_;
  // Shared with the run, its log and the tab's record: a script is held once.
  std::shared_ptr<const Batch> last_batch_;
  std::vector<std::string> recent_;
  // The recent statements of a long batch, reduced on the runtime.
  kit::UiTask recent_task_;
  // A row per outcome taken over; the rows before log_.settled_count() are
  // finished: their counters no longer move and their errors are known
  // (has_errors_, settled_stamp_).
  RunLog log_;
  uint64_t settled_stamp_ = 0;
  bool has_errors_ = false;
  // Statements of the run before this one: a long run's memory, freed when
  // the next one starts, is given back once that one is done.
  size_t statements_before_ = 0;
  // The session's count of schema changes when the run started: a run that
  // moved it tells the window, whose lists of the schema are read again.
  uint64_t schema_generation_ = 0;
  bool note_asked_ = false;

  std::vector<std::unique_ptr<ResultTab>> result_tabs_;
  // result_tabs_[0, unchecked_from_) are no longer Unchecked.
  size_t unchecked_from_ = 0;
  // One key check per table in a run; the results waiting for it.
  using TableKey = std::pair<std::string, std::string>;
  std::map<TableKey, std::vector<size_t>> key_waiters_;
  std::map<TableKey, kit::UiTask> key_tasks_;
  std::map<TableKey, std::shared_ptr<const KeyAnswer>> key_answers_;

  // The tab's records of runs in the order the runs started; that of a long
  // run is made on the pool, and each is recorded once it and every one
  // before it are made.
  struct PendingRecord {
    bool made = false;
    saved::TabRunRecord record;
    kit::UiTask task;
  };
  std::deque<std::unique_ptr<PendingRecord>> records_;
};

}  // namespace quarn::query
