// The dialog that dumps a database, or one table of it, to one SQL file:
// the three options, Save… with the save prompt, the progress of the dump
// while it runs on the database runtime, Stop, and the summary with "Show in
// folder". Closing it does not stop a running dump; the file is still
// written.
#pragma once

#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "core/dump/dump.h"
#include "core/session/session.h"

class QLabel;
class QFileDialog;

namespace quarn::kit {
class Element;
}

namespace quarn::dump_dialog {

enum class DumpRunState { Running, Done, Failed };

// What the dialog knows of one dump.
struct DumpRun {
  std::filesystem::path path;
  DumpRunState state = DumpRunState::Running;
  std::chrono::steady_clock::time_point started;
  std::chrono::steady_clock::duration elapsed{};
  core::dump::DumpProgressPtr progress;
  std::string message;              // Failed
  core::dump::DumpSummary summary;  // Done
};

// The texts of the status line.
std::string running_line(const std::string& current, uint64_t done, uint64_t total, uint64_t rows,
                         uint64_t bytes, std::chrono::steady_clock::duration elapsed);
std::string done_line(const core::dump::DumpSummary& s,
                      std::chrono::steady_clock::duration elapsed);
std::string failed_line(const std::string& message);

// The save prompt's suggestion: "<database>[.<table, dots as _>]-YYYYMMDD-HHMM.sql"
// in $HOME, else $USERPROFILE, else ".".
std::string suggested_file_name(const std::string& database,
                                const std::optional<std::string>& table, std::time_t now);
std::filesystem::path suggested_folder();

class OptionRow;
class ProgressBar;

class DumpDialog : public QWidget {
  Q_OBJECT
 public:
  DumpDialog(std::string database, std::optional<std::string> table,
             core::session::SessionCorePtr session, QWidget* parent = nullptr);

  const std::string& database() const { return database_; }
  const std::optional<std::string>& table() const { return table_; }
  const std::optional<DumpRun>& run() const { return run_; }
  bool running() const { return run_ && run_->state == DumpRunState::Running; }

  uint64_t rows_per_insert = 500;
  uint64_t rows_per_page = 50'000;
  bool structure = true;
  bool data = true;
  bool replace_existing = true;

  // Save… and Enter: the save prompt, then the dump into the chosen file.
  void save_dump();
  // Asks the running dump to stop; the run ends when the writer notices.
  void stop_dump();
  void reveal_dump_file();

 private:
  void render();
  void run_dump_job(const std::filesystem::path& path);
  void start_dump_run(const std::filesystem::path& path, core::dump::DumpProgressPtr progress);
  void finish_dump_run(core::Expected<core::dump::DumpSummary, core::DbError> outcome);

  std::string database_;
  std::optional<std::string> table_;
  core::session::SessionCorePtr session_;
  std::optional<DumpRun> run_;
  QTimer poll_;
  uint64_t run_serial_ = 0;  // the run a finishing job reports for
  int shape_ = 0;            // what the status section showed at the last render

  QLabel* title_ = nullptr;
  QLabel* subtitle_ = nullptr;
  QLabel* description_ = nullptr;
  OptionRow* structure_row_ = nullptr;
  OptionRow* data_row_ = nullptr;
  OptionRow* drop_row_ = nullptr;
  QWidget* status_ = nullptr;
  ProgressBar* bar_ = nullptr;
  QLabel* status_line_ = nullptr;
  kit::Element* reveal_ = nullptr;
  kit::Element* stop_ = nullptr;
  kit::Element* save_ = nullptr;
  QPointer<QFileDialog> prompt_;
  QList<QWidget*> rules_;
};

}  // namespace quarn::dump_dialog
