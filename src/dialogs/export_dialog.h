// The export dialog of a result: the format (or, opened for SQL, the kind of
// statement), which rows and columns in which order, the options of the
// format, a live preview of the first rows, Copy, and Save… as a job with
// progress, Stop and "Show in folder". Every option change is remembered in
// "export.json" and "sql-export.json". Closing the dialog does not stop a
// running file export.
#pragma once

#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/export/job.h"
#include "core/export/writer.h"
#include "core/records/export_prefs.h"
#include "core/result.h"
#include "src/view_api/view_host.h"

class QLabel;
class QLineEdit;
class QScrollArea;
class QFileDialog;
class QVBoxLayout;

namespace quarn::kit {
class Element;
}

namespace quarn::grid::export_dialog {

using ExportSource = view_api::ExportSource;

enum ExportScope : uint8_t { Selected = 0, Loaded = 1, AllRows = 2 };

// The format a dialog starts on: the override, else the stored format; in
// SQL mode "SQL UPDATE" and "SQL DELETE" stay and every other becomes
// "SQL INSERT".
core::ExportFormat export_start_format(const ExportSource& source, core::ExportFormat stored);
// The scope a dialog starts on: "Loaded" when "Selected" has no rows, and
// when "All rows" can't run the statement again.
uint8_t export_start_scope(const ExportSource& source);
// Whether "All rows" is offered: a session, and a statement that reads.
bool can_export_all_rows(const ExportSource& source);

// The (database, table name) the SQL formats and the CREATE fetch use for a
// target pair. Openers hand either (database, table name) or, for one table
// of the schema tree, (schema, table). On PostgreSQL and SQL Server the name
// carries the table's schema ("sales.orders"): the source table the
// result's columns name when one has the target's table name, else the
// schema the pair gives, where its first part is not the session's
// database. MySQL keeps the pair as it is.
std::pair<std::string, std::string> export_target_names(
    core::Driver dialect, const std::pair<std::string, std::string>& target,
    const core::Outcome* outcome, const std::string& session_database);

// The line over the preview.
std::string export_summary(core::ExportFormat format, uint8_t scope, uint64_t count, size_t columns,
                           size_t preview_rows, uint64_t preview_bytes);
// "CSV", "INSERT statements", ...
std::string copied_label(core::ExportFormat format, uint64_t count);
// The format's name in the footer note.
std::string format_label(core::ExportFormat format);
// "<table or export>.<extension>".
std::string suggested_export_name(const std::string& table, core::ExportFormat format);
std::filesystem::path suggested_export_folder();

// One file export as the dialog shows it.
struct ExportJob {
  std::optional<uint64_t> total_rows;
  std::filesystem::path path;
  // None while running; then the rows written or the failure.
  std::optional<core::Expected<uint64_t, std::string>> result;
  std::chrono::steady_clock::time_point started;
  std::chrono::steady_clock::duration elapsed{};
  core::export_::ExportCountersPtr counters;
  bool running() const { return !result.has_value(); }
};

// The status line of a job.
std::string export_job_line(const ExportJob& job, std::chrono::steady_clock::time_point now,
                            uint64_t file_bytes);

class ExportDialog : public QWidget {
  Q_OBJECT
 public:
  explicit ExportDialog(ExportSource source, QWidget* parent = nullptr);
  ~ExportDialog() override;

  const core::OutcomePtr& outcome() const { return source_.outcome; }
  // The rows in the grid's order (empty: the stored order).
  const std::vector<uint32_t>& row_order() const { return source_.visible_rows; }
  const ExportSource& source() const { return source_; }
  const core::ExportPrefs& prefs() const { return prefs_; }
  core::ExportFormat format() const { return prefs_.format; }
  core::InsertMode insert_mode() const { return prefs_.sql.mode; }
  uint8_t scope() const { return scope_; }
  std::optional<uint64_t> row_limit() const { return row_limit_; }
  const std::string& summary() const { return summary_; }
  QString preview_text() const;
  const std::optional<ExportJob>& job() const { return job_; }
  int preferred_width() const { return source_.sql_mode ? 860 : 980; }

  // Clicks SQL statement choice i ("INSERT" ... "DELETE").
  void choose_statement(size_t i);
  // The rows of the scope in order and how many of them are used.
  std::pair<std::vector<uint32_t>, size_t> rows_for_scope() const;
  std::vector<size_t> included_columns() const;
  // The writer's request for the current choices (`for_preview`: a
  // workbook previews as tab-separated text).
  core::export_::ExportRequest export_request(bool for_preview) const;

  void copy_export_to_clipboard();
  void start_export_save();
  // Starts the file export into `path` at once, without the prompt.
  void save_to(const std::filesystem::path& path);
  void stop_export_job();
  void reveal_export_file();

 private:
  void load_choices();
  void build_header(QVBoxLayout* v);
  void build_body(QVBoxLayout* v);
  void build_job_panel(QVBoxLayout* v);
  void build_footer(QVBoxLayout* v);
  void start_job_ticker();
  void option_changed();
  void update_export_preview();
  void fetch_export_ddl();
  void on_input_changed();
  void render();
  void render_options();
  void render_job();
  QWidget* build_options_panel();
  void add_format_choice(QVBoxLayout* v, QWidget* panel);
  void add_rows_choice(QVBoxLayout* v, QWidget* panel);
  void add_format_options(QVBoxLayout* v, QWidget* panel);
  void add_column_list(QVBoxLayout* v, QWidget* panel);
  void add_option(QVBoxLayout* v, QWidget* panel, const QString& text, QWidget* control, bool fill);
  void run_export_job(const std::filesystem::path& path);
  void finish_job(uint64_t serial, core::Expected<uint64_t, std::string> result);
  // The writer's refusal of the current choices (UPDATE or DELETE without a
  // key), or none.
  std::optional<std::string> refusal() const;
  std::vector<std::string> key_column_names(bool* real) const;
  std::pair<std::string, std::string> export_table_and_database() const;

  ExportSource source_;
  core::ExportPrefs prefs_;
  uint8_t scope_ = Loaded;
  std::optional<uint64_t> row_limit_;
  std::vector<std::pair<size_t, bool>> columns_;
  std::optional<std::string> ddl_;
  bool ddl_pending_ = false;
  bool match_all_columns_ = false;
  std::string summary_;
  std::string preview_language_;

  std::optional<ExportJob> job_;
  // A job whose first row has not gone out yet: shown once it has, or when
  // it fails first.
  std::optional<ExportJob> pending_;
  uint64_t job_serial_ = 0;
  QTimer ticker_;

  QLineEdit* table_input_ = nullptr;
  QLineEdit* null_input_ = nullptr;
  QLineEdit* limit_input_ = nullptr;
  QScrollArea* options_area_ = nullptr;
  QWidget* options_panel_ = nullptr;
  QVBoxLayout* preview_box_ = nullptr;
  QWidget* preview_ = nullptr;
  QLabel* summary_label_ = nullptr;
  QLabel* note_ = nullptr;
  QWidget* job_panel_ = nullptr;
  QWidget* job_bar_ = nullptr;
  QLabel* job_status_ = nullptr;
  kit::Element* job_stop_ = nullptr;
  kit::Element* job_reveal_ = nullptr;
  kit::Element* save_ = nullptr;
  QPointer<QFileDialog> prompt_;
  bool job_panel_shown_ = false;
  bool copying_ = false;
  int job_state_shown_ = -1;
};

ExportDialog* export_dialog_new(ExportSource source, QWidget* parent = nullptr);

}  // namespace quarn::grid::export_dialog
