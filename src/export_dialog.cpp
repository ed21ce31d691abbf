#include "src/export_dialog.h"

#include "core/export.h"
#include "src/app_render/stand_in.h"
#include "src/keys.h"

namespace quarn::grid::export_dialog {

using core::ExportFormat;

ExportFormat export_start_format(const ExportSource& source, ExportFormat stored) {
  // A number above that of Delete means no override, and the stored format is used; the cast
  // happens only inside the checked range.
  ExportFormat f = source.format_override <= static_cast<uint8_t>(ExportFormat::Delete)
                       ? static_cast<ExportFormat>(source.format_override)
                       : stored;
  // SQL mode keeps Update and Delete; whatever else was stored or asked for becomes Insert.
  if (source.sql_mode && f != ExportFormat::Update && f != ExportFormat::Delete)
    f = ExportFormat::Insert;
  return f;
}

uint8_t export_start_scope(const ExportSource& source) {
  // Scope 0 stands for the selected rows. With none selected it would cover nothing, so the start
  // moves to scope 1.
  if (source.initial_scope == 0 && source.selected_rows.empty()) return 1;
  return source.initial_scope;
}

ExportDialog::ExportDialog(core::OutcomePtr outcome, std::vector<uint32_t> row_order,
                           std::string table, QWidget* parent)
    : QWidget(parent), outcome_(std::move(outcome)), row_order_(std::move(row_order)) {
  setObjectName("export-dialog");
  setFocusPolicy(Qt::StrongFocus);
  keys::set_key_context(this, keys::kExportDialog);
  app::fill_stand_in(this, QString::fromStdString("Export " + table),
                     QString("%1 row%2 read for the preview. ")
                             .arg(row_order_.size())
                             .arg(row_order_.size() == 1 ? "" : "s") +
                         app::not_built_text("The export dialog"));
}

ExportDialog::ExportDialog(ExportSource source, QWidget* parent)
    : QWidget(parent), outcome_(source.outcome), source_(std::move(source)) {
  // Reads source_ from here on: the parameter has already been moved from.
  format_ = export_start_format(source_, core::load_export_prefs().format);
  scope_ = export_start_scope(source_);
  row_order_ = scope_ == 0 ? source_.selected_rows : source_.visible_rows;
  setObjectName("export-dialog");
  setFocusPolicy(Qt::StrongFocus);
  keys::set_key_context(this, keys::kExportDialog);
  const std::string table = source_.target ? source_.target->second : std::string();
  // Stays 0 for the other scopes, which leaves the row sentence out of the text.
  const size_t n = scope_ == 0 ? source_.selected_rows.size() : 0;
  app::fill_stand_in(
      this, QString::fromStdString((source_.sql_mode ? "Copy as SQL " : "Export ") + table),
      (n > 0 ? QString("%1 selected row%2. ").arg(n).arg(n == 1 ? "" : "s") : QString()) +
          app::not_built_text("The export dialog"));
}

ExportDialog* export_dialog_new(ExportSource source, QWidget* parent) {
  return new ExportDialog(std::move(source), parent);
}

}  // namespace quarn::grid::export_dialog
