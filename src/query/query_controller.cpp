#include "src/query/query_controller.h"

#include <QCoreApplication>
#include <QPointer>
#include <atomic>
#include <cstdlib>
#include <set>

#include "core/dialect.h"
#include "core/platform/platform.h"
#include "core/runtime.h"
#include "core/saved.h"
#include "core/sql/params.h"
#include "core/sql/quote.h"
#include "core/text.h"

namespace quarn::query {

namespace session = core::session;
namespace sql = core::sql;

std::map<std::string, ParamEntry>& remembered_parameters() {
  static std::map<std::string, ParamEntry> values;
  return values;
}

QueryController::QueryController(session::SessionCorePtr connection, std::string database,
                                 const view_api::TabView* owner, Listener* listener)
    : connection_(std::move(connection)), owner_(owner), listener_(listener) {
  database_->set(std::move(database));
  poll_.setInterval(16);
  connect(&poll_, &QTimer::timeout, this, [this] { follow_run(); });
}

QueryController::~QueryController() {
  poll_.stop();
  // A run still going calls no one once this returns.
  if (run_) core::set_run_waker(*run_, {});
}

void QueryController::stop() {
  pending_.reset();
  prepare_task_.cancel();
  if (session_) (void)session::stop_session_run(session_);
}

void QueryController::run_from_editor(std::function<Batch()> make, size_t bytes) {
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
  listener_->redraw();
}

QueryController::Prepared QueryController::prepare_batch(Batch batch,
                                                         const core::ConnectionConfig& config) {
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

void QueryController::prepare_and_run(Batch batch) {
  if (busy()) return;
  run_prepared(prepare_batch(std::move(batch), config()));
}

void QueryController::run_prepared(Prepared prepared) {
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
  QPointer<QueryController> weak(this);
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
  listener_->modal(std::move(req));
}

void QueryController::confirm_risky_run(Batch batch, bool editor) {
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
  listener_->redraw();
}

void QueryController::ask_or_run(Batch batch, std::optional<ConfirmText> text, bool editor) {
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
  QPointer<QueryController> weak(this);
  // Held once, not copied with the request: a script may be large.
  auto held = std::make_shared<Batch>(std::move(batch));
  req->on_ok = [weak, held, editor] {
    if (weak) weak->start_run(std::move(*held), true, false, editor);
  };
  listener_->modal(std::move(req));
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

void QueryController::start_run(Batch batch, bool confirmed, bool no_cap, bool editor) {
  if (!session_) {
    pending_ = Pending{std::move(batch), confirmed, no_cap, editor};
    return;
  }
  if (editor) record_saved_run(owner_);
  listener_->run_starting();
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
  result_tabs_.clear();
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
      saved::record_tab_statements(owner_, held, texts_as_sent(*held, *sent));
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
      listener_->texts_written();
    });
  }
  note_asked_ = false;
  log_.start(held, sent);

  run_cap_ = options.row_cap;
  // The first result, its first rows and the end are taken at once, not at
  // the next tick; a later result set's first rows wait for the tick, as a
  // script of many short statements would otherwise cost the run a wake of
  // this thread for each. Wakes that come while one is still queued fold
  // into it.
  options.first_rows_wake_once = true;
  if (run_) core::set_run_waker(*run_, {});
  QPointer<QueryController> weak(this);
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
  poll_.start(16);
  listener_->run_started();
}

void QueryController::record_made_runs() {
  while (!records_.empty() && records_.front()->made) {
    // A record that could not be made (its work failed) has no statements.
    if (const auto& st = records_.front()->record.statements; st && !st->empty()) {
      saved::record_tab_run(owner_, std::move(records_.front()->record));
    }
    records_.pop_front();
  }
}

const Batch& QueryController::last_batch() const {
  static const Batch none;
  return last_batch_ ? *last_batch_ : none;
}

void QueryController::follow_run() {
  if (!sync_result_tabs()) poll_.stop();
}

void QueryController::wake_follow() {
  if (poll_.isActive()) follow_run();
}

bool QueryController::sync_result_tabs() {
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
      rt->is_plan = core::dialect(connection_->driver()).is_plan_output(o->sql, o->columns[0].name);
      result_tabs_.push_back(std::move(rt));
      listener_->result_added(result_tabs_.size() - 1);
    }
    core::give_back_outcomes(*run_, given_back);
    if (done) {
      settle();
      log_.set_done();
    }
    if (auto note = core::run_note(*run_); note && !note_asked_) {
      note_asked_ = true;
      NoteConfirm n = note_confirmation(*note, last_batch());
      auto req = std::make_shared<ModalRequest>();
      req->kind = ModalKind::Confirm;
      req->title = n.text.title;
      req->message = n.text.body;
      req->ok_label = n.text.confirm_label;
      req->danger = true;
      QPointer<QueryController> weak(this);
      req->on_ok = [weak, remaining = std::move(n.remaining)] {
        if (weak) weak->start_run(remaining, true, false);
      };
      listener_->modal(std::move(req));
    }
    listener_->followed(true, done);
  } else {
    // Times move while nothing else does.
    listener_->followed(false, done);
  }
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
    listener_->schema_changed(database_->get());
  }
  listener_->run_done();
  return false;
}

void QueryController::check_editability() {
  while (unchecked_from_ < result_tabs_.size() &&
         result_tabs_[unchecked_from_]->edit_state != EditState::Unchecked) {
    ++unchecked_from_;
  }
  std::vector<size_t> changed;
  for (size_t i = unchecked_from_; i < result_tabs_.size(); ++i) {
    ResultTab& rt = *result_tabs_[i];
    if (rt.edit_state != EditState::Unchecked || !rt.outcome->finished()) continue;
    listener_->result_finished(i);
    const bool has_error = core::outcome_error(*rt.outcome).has_value();
    if (rt.is_plan || rt.outcome->columns.empty() || has_error) {
      rt.edit_state = EditState::ReadOnly;
      rt.edit_note.clear();
      continue;
    }
    const EditDecision d =
        decide_editability(*rt.outcome, rt.is_plan, has_error, connection_->settings().read_only,
                           connection_->driver());
    switch (d.kind) {
      case EditDecision::Kind::ReadOnlyConnection:
        // The source is known and shown; the result stays read-only.
        rt.source_table = std::make_pair(d.database, d.table);
        listener_->source_found(i);
        [[fallthrough]];
      case EditDecision::Kind::NotEditable:
        rt.edit_state = EditState::ReadOnly;
        rt.edit_note = d.note;
        break;
      case EditDecision::Kind::NeedsKeyCheck:
        rt.source_table = std::make_pair(d.database, d.table);
        listener_->source_found(i);
        rt.edit_state = EditState::Checking;
        start_key_check(i);
        break;
    }
    changed.push_back(i);
  }
  if (!changed.empty()) {
    // Only these notices moved; grids not made yet take theirs when made.
    for (size_t i : changed) listener_->edit_checked(i);
    listener_->edits_checked();
  }
}

struct KeyAnswer {
  std::optional<std::string> error;
  std::string engine;
  std::vector<std::string> keys;
  core::session::SchemaInfoPtr schema;
};

void QueryController::start_key_check(size_t index) {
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
    if (const std::string sql = core::dialect(core->driver()).table_engine_sql(db, origin.name);
        !sql.empty()) {
      auto engine = session::session_conn_for_database(*core, db, sql);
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
    listener_->redraw();
  });
}

void QueryController::apply_key_answer(size_t index,
                                       const std::shared_ptr<const KeyAnswer>& answer) {
  if (index >= result_tabs_.size()) return;
  ResultTab& tab = *result_tabs_[index];
  if (tab.edit_state != EditState::Checking) return;
  if (!answer || answer->error) {
    tab.edit_state = EditState::ReadOnly;
    tab.edit_note = "couldn't read the table's keys";
  } else {
    const std::string table =
        sql::table_ref_label(connection_->driver(), core::origin_table(tab.outcome->columns[0]));
    const KeyCheckResult r =
        apply_key_check(table, answer->schema ? answer->schema->table_columns(table) : nullptr,
                        answer->keys, tab.outcome->columns);
    tab.edit_state = r.editable ? EditState::Editable : EditState::ReadOnly;
    tab.edit_note = r.note;
    if (!engine_has_transactions(answer->engine)) {
      tab.engine_without_transactions = answer->engine;
    }
    if (r.editable) {
      tab.key_columns = r.key_columns;
      tab.column_editors = result_column_editors(
          answer->schema ? answer->schema->table_columns(table) : nullptr, tab.outcome->columns);
    }
  }
  listener_->keys_checked(index);
}

void QueryController::open_session() {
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
      listener_->modal(std::move(req));
      return;
    }
    if (pending_) {
      Pending p = std::move(*pending_);
      pending_.reset();
      start_run(std::move(p.batch), p.confirmed, p.no_cap, p.editor);
    }
    listener_->session_opened();
  });
}

void QueryController::apply_tab_database(const std::string& database) {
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
  QPointer<QueryController> weak(this);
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

void QueryController::switch_database(std::string database, std::function<void(bool)> on_done) {
  if (!session_) {
    // Before the session opened the cell decides where it opens; the open
    // already under way is redone on the new database.
    database_->set(std::move(database));
    open_session();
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
        listener_->modal(std::move(req));
      }
    }
    if (on_done) on_done(ok);
    listener_->state_changed();
  }));
}

bool QueryController::ensure_tab_database(const std::string& database) {
  if (database_->get() == database && session_) return true;
  if (session_) switch_database(database);
  return false;
}

// ---------------------------------------------------------------------------
// Results.

}  // namespace quarn::query
