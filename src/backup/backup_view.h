// "Backups & Restore": back up MySQL databases through MySQL Shell, follow a
// running backup or restore, restore a dump folder, look back over past
// runs. The view holds a BackupViewState; every change of it redraws the
// widget tree (coalesced), the 150 ms tick redraws while a job moves, and
// all server, child-process and disk work runs on the database runtime.
#pragma once

#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/records/connection.h"
#include "core/session/session.h"
#include "src/backup/view_state.h"
#include "src/kit/ui_task.h"
#include "src/view_api/tab_view.h"

class QScrollArea;
class QVBoxLayout;

namespace quarn::core {
class ConnectionStore;
}
namespace quarn::kit {
class TextInput;
}

namespace quarn::backup {

class BackupView : public QWidget, public view_api::TabView {
  Q_OBJECT
 public:
  explicit BackupView(view_api::ViewContext context, QWidget* parent = nullptr);
  ~BackupView() override;

  const BackupViewState& state() const { return s_; }

  // 0 Back Up, 1 Restore, 2 History, 3 Schedules.
  void set_backup_tab(uint8_t tab);
  uint8_t tab() const { return static_cast<uint8_t>(s_.tab); }
  // The Back Up tab for one database (or one table of it).
  void preselect_backup_source(std::string connection_id, std::string database,
                               std::optional<std::string> table);
  const std::string& source_connection() const;
  std::string source_database() const;
  std::optional<std::string> source_table() const;

  // The connection `id` names with the password a job would use; none while
  // the form can't resolve it.
  std::optional<std::pair<core::ConnectionConfig, std::string>> read_backup_form(
      const std::optional<std::string>& id) const;

  QWidget* widget() override { return this; }
  view_api::TabLook look() const override;
  view_api::RailSlot rail_slot() const override { return view_api::RailSlot::Backup; }
  bool takes(const view_api::TabRequest& request) const override {
    return request.type == view_api::TabRequest::Type::Backup;
  }
  void take(const view_api::TabRequest& request) override;
  std::string activity() const override;

  // ---- Operations (what the controls call) ----
  void choose_connection(const std::string& id, bool for_restore);
  void choose_scope(ScopeKind kind);
  void toggle_database(const std::string& name);
  void toggle_table(const std::string& name);
  void toggle_all_visible_databases(bool all_chosen);
  void load_database_tables(const std::string& database);
  void apply_backup_folder(const std::filesystem::path& folder);
  void edit_dump_options(const std::function<void(core::DumpOptions&)>& change, bool recheck);
  void start_backup_from_view();
  void stop_job(bool restore);
  // Brings another job into the view (a scheduled backup that runs): the
  // Back Up tab for a backup, the Restore tab for a restore, the log closed.
  void show_job(std::shared_ptr<core::BackupJob> job);
  void finish_job_view(bool restore);
  void restore_this_dump();
  void open_dump_folder(const std::filesystem::path& folder);
  void edit_restore_options(const std::function<void(core::RestoreOptions&)>& change, bool recheck);
  void toggle_restore_database(const std::string& name);
  void start_restore_from_view();
  void apply_fix(core::PreflightFix fix);
  void forget_history_run(const std::string& id);
  void restore_from_history(const std::string& path);
  void reveal_path(const std::filesystem::path& path);
  void open_restored();
  std::optional<core::RestoreReadiness> restore_readiness_for_view() const;

  // ---- Schedules tab (schedules_tab.cpp) ----
  void reload_schedules();
  void new_schedule_from_selection();
  void open_schedule_editor(core::Schedule schedule, bool editing);
  void edit_schedule(const std::string& id);
  void save_schedule_form();
  void cancel_schedule_editor();
  void set_editor_kind(core::RepeatKind kind);
  void toggle_editor_weekday(uint32_t day);
  void use_backup_selection();
  void choose_schedule_folder();
  void schedule_folder_picked(const std::filesystem::path& folder);
  void set_schedule_on(const std::string& id, bool on);
  void delete_schedule_action(const std::string& id);
  void run_schedule_now(const std::string& id);
  void watch_schedule(std::shared_ptr<core::BackupJob> job);
  void change_background_task(bool on);

  // The widget tree is brought in line with the state after the current
  // event (several changes in one event draw once).
  void changed();
  // Draws now; for tests and benchmarks.
  void render_now();
  // The 150 ms tick's body; public for tests.
  void tick();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  friend class Render;
  void debounce_a();
  void debounce_b();
  void run_source_checks();
  void run_target_checks();
  void load_source_databases();
  void start_table_listing(const std::pair<core::ConnectionConfig, std::string>& form,
                           const std::string& database);
  void suggest_restore_name();
  void refresh_progress_available();
  // Starts the failed restore again from its saved progress, or shows the
  // Restore tab when something now holds it.
  void resume_restore();
  void reload_history();
  void autopilot();
  void query_background_task();
  void schedules_tick();
  void apply_schedules(uint64_t request, std::vector<core::Schedule> list,
                       std::set<std::string> elsewhere);
  // A change of "schedules.json" on the blocking pool, then the list read
  // back; `done` reports the change and says whether that list is shown.
  void change_schedules(std::function<core::Status()> change,
                        std::function<bool(const core::Status&)> done);
  void make_schedule_inputs();
  friend QWidget* schedules_tab(BackupView& view);
  void password_edited(bool restore_side, const QString& text);
  void sync_password_inputs();
  PasswordFacts password_facts(const std::string& id) const;
  std::optional<core::ConnectionConfig> find_connection_by_id(
      const std::optional<std::string>& id) const;
  template <class T, class F>
  void keep(core::Task<T> task, F deliver) {
    tasks_.push_back(kit::deliver_to(this, std::move(task), std::move(deliver)));
    prune_tasks();
  }
  void prune_tasks();
  // Reads the saved connections again when another window or process
  // replaced their document, so that the choosers list what it saved.
  void follow_saved_connections();
  void render();
  void render_when_released();

  view_api::ViewHost* host_;
  std::shared_ptr<core::ConnectionStore> store_;
  core::session::SessionCorePtr session_;
  BackupViewState s_;
  unsigned processors_ = 0;
  // Persistent inputs, placed anew at each draw.
  kit::TextInput* source_password_ = nullptr;
  kit::TextInput* target_password_ = nullptr;
  kit::TextInput* filter_ = nullptr;
  kit::TextInput* rename_ = nullptr;
  kit::TextInput* confirm_database_ = nullptr;
  kit::TextInput* confirm_connection_ = nullptr;
  // The schedule editor's inputs: name, date, time, minute, day, keep.
  std::array<kit::TextInput*, 6> schedule_inputs_{};
  QWidget* header_ = nullptr;
  QScrollArea* body_ = nullptr;
  QWidget* content_ = nullptr;
  QTimer tick_;
  bool render_pending_ = false;
  uint64_t render_count_ = 0;
  uint32_t paths_tick_ = 0;
  bool following_store_ = false;
  bool follow_store_again_ = false;
  std::vector<kit::UiTask> tasks_;
  std::string empty_;
};

// Builds the widget tree of the view from its state.
class Render {
 public:
  explicit Render(BackupView& v) : v_(v), s_(v.s_) {}
  QWidget* header();
  QWidget* body();

 private:
  QWidget* backup_panel();
  QWidget* backup_scope_card(QWidget* col, bool chosen);
  QWidget* backup_folder_card(QWidget* col);
  QWidget* backup_options(QWidget* col);
  QWidget* backup_start_card(QWidget* col, const std::optional<ScopeSummary>& summary);
  QWidget* restore_tab();
  // The Restore tab's cards, top to bottom.
  QWidget* restore_source_card(QWidget* col);
  void restore_dump_cards(QWidget* c1);
  void restore_dump_summary(QWidget* c1);
  QWidget* restore_target_card(QWidget* col, const std::optional<core::RestoreReadiness>& readiness,
                               const std::optional<core::ConnectionConfig>& target);
  QWidget* restore_options(QWidget* col);
  QWidget* restore_start_card(QWidget* col, const std::optional<core::RestoreReadiness>& readiness,
                              const std::optional<core::ConnectionConfig>& target);
  QWidget* history_list();
  QWidget* schedules_frame();
  QWidget* job_panel(const std::shared_ptr<core::BackupJob>& job);
  // The job panel's sections, top to bottom.
  void job_header(QWidget* c, const std::shared_ptr<core::BackupJob>& job,
                  const core::JobSnapshot& snap);
  void job_progress(QWidget* c, const core::JobSnapshot& snap);
  void job_stats(QWidget* c, const core::JobSnapshot& snap);
  void job_notice(QWidget* c, const std::shared_ptr<core::BackupJob>& job,
                  const core::JobSnapshot& snap);
  void job_working(QWidget* c, const core::JobSnapshot& snap);
  void job_results(QWidget* c, const core::JobSnapshot& snap, bool restore);
  void job_log(QWidget* c, const core::JobSnapshot& snap);
  void job_actions(QWidget* c, const core::JobSnapshot& snap, bool restore);
  QWidget* connection_chooser(const QString& id, const std::optional<std::string>& chosen,
                              bool for_restore);
  QWidget* password_field(const std::optional<std::string>& id, bool restore_side);
  QWidget* pickers();
  std::vector<QWidget*> problem_rows(const std::vector<core::PreflightItem>& items, bool allow_fix);
  // The problems under a start button in one column; false when there are none.
  bool problem_column(QWidget* card, const QString& id, const std::vector<QWidget*>& problems);
  // "Override the blocking problems" over one of the state's flags.
  void override_box(QWidget* card, const QString& id, bool BackupViewState::*flag);
  QWidget* dump_card(std::optional<std::pair<size_t, std::string>> action, const QString& title,
                     const QString& subtitle, std::optional<uint64_t> size, bool complete,
                     bool sealed, bool selected);
  BackupView& v_;
  BackupViewState& s_;
};

}  // namespace quarn::backup
