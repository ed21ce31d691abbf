// The export dialog of a result. Stand-in until the export dialog is built:
// it holds what it was handed (the outcome and its rows, or a grid's whole
// description of its source) and says on screen that it is not built yet.
#pragma once

#include <QWidget>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/records/export_prefs.h"
#include "core/result.h"
#include "src/view_api/view_host.h"

namespace quarn::core::session {
class Session;
using SessionPtr = std::shared_ptr<Session>;
}  // namespace quarn::core::session

namespace quarn::grid::export_dialog {

using ExportSource = view_api::ExportSource;

// The format a dialog starts on: the override, else the stored format; in
// SQL mode "SQL UPDATE" and "SQL DELETE" stay and every other becomes
// "SQL INSERT".
core::ExportFormat export_start_format(const ExportSource& source, core::ExportFormat stored);
// The scope a dialog starts on: "Loaded" when "Selected" has no rows.
uint8_t export_start_scope(const ExportSource& source);

class ExportDialog : public QWidget {
  Q_OBJECT
 public:
  ExportDialog(core::OutcomePtr outcome, std::vector<uint32_t> row_order, std::string table,
               QWidget* parent = nullptr);
  // Opened from a grid; starts on the stored format and the source's scope.
  explicit ExportDialog(ExportSource source, QWidget* parent = nullptr);

  const core::OutcomePtr& outcome() const { return outcome_; }
  const std::vector<uint32_t>& row_order() const { return row_order_; }
  const ExportSource& source() const { return source_; }
  core::ExportFormat format() const { return format_; }
  core::InsertMode insert_mode() const { return insert_mode_; }
  uint8_t scope() const { return scope_; }
  QWidget* focus_handle() { return this; }
  // Clicks SQL statement choice i ("INSERT" ... "DELETE"): the format and
  // insert mode change, the export preferences are saved, and the choice
  // is drawn again.
  void choose_statement(size_t i);

 private:
  // The SQL statement choice, shown while an SQL format is chosen.
  void render_statement_choice();
  QWidget* statements_ = nullptr;
  core::InsertMode insert_mode_ = core::InsertMode::Insert;
  core::OutcomePtr outcome_;
  std::vector<uint32_t> row_order_;
  ExportSource source_;
  core::ExportFormat format_ = core::ExportFormat::Csv;
  uint8_t scope_ = 1;
};

ExportDialog* export_dialog_new(ExportSource source, QWidget* parent = nullptr);

}  // namespace quarn::grid::export_dialog
