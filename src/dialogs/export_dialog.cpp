#include "src/dialogs/export_dialog.h"

#include <QBoxLayout>

#include "core/export.h"
#include "src/view_api/keys.h"
#include "src/view_api/modal_rows.h"
#include "src/view_api/stand_in.h"
#include "src/view_api/widgets.h"

namespace quarn::grid::export_dialog {

using core::ExportFormat;

ExportFormat export_start_format(const ExportSource& source, ExportFormat stored) {
  ExportFormat f = source.format_override <= static_cast<uint8_t>(ExportFormat::Delete)
                       ? static_cast<ExportFormat>(source.format_override)
                       : stored;
  if (source.sql_mode && f != ExportFormat::Update && f != ExportFormat::Delete)
    f = ExportFormat::Insert;
  return f;
}

uint8_t export_start_scope(const ExportSource& source) {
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
  render_statement_choice();
}

ExportDialog::ExportDialog(ExportSource source, QWidget* parent)
    : QWidget(parent), outcome_(source.outcome), source_(std::move(source)) {
  format_ = export_start_format(source_, core::load_export_prefs().format);
  scope_ = export_start_scope(source_);
  row_order_ = scope_ == 0 ? source_.selected_rows : source_.visible_rows;
  setObjectName("export-dialog");
  setFocusPolicy(Qt::StrongFocus);
  keys::set_key_context(this, keys::kExportDialog);
  const std::string table = source_.target ? source_.target->second : std::string();
  const size_t n = scope_ == 0 ? source_.selected_rows.size() : 0;
  app::fill_stand_in(
      this, QString::fromStdString((source_.sql_mode ? "Copy as SQL " : "Export ") + table),
      (n > 0 ? QString("%1 selected row%2. ").arg(n).arg(n == 1 ? "" : "s") : QString()) +
          app::not_built_text("The export dialog"));
  insert_mode_ = core::load_sql_export_prefs().mode;
  render_statement_choice();
}

void ExportDialog::choose_statement(size_t i) {
  const auto& choices = app::statement_choices();
  if (i >= choices.size()) return;
  const auto [format, mode] = app::statement_choice_apply(choices[i], static_cast<uint8_t>(format_),
                                                          static_cast<uint8_t>(insert_mode_));
  format_ = static_cast<ExportFormat>(format);
  insert_mode_ = static_cast<core::InsertMode>(mode);
  core::ExportPrefs prefs = core::load_export_prefs();
  prefs.format = format_;
  prefs.sql.mode = insert_mode_;
  (void)core::save_export_prefs(prefs);
  render_statement_choice();
}

void ExportDialog::render_statement_choice() {
  if (statements_ != nullptr) {
    // Out of the tree at once; deleted once the click that got here is over.
    statements_->setParent(nullptr);
    statements_->deleteLater();
    statements_ = nullptr;
  }
  const auto f = static_cast<uint8_t>(format_);
  if (f < static_cast<uint8_t>(ExportFormat::Insert)) return;
  auto* control = widgets::segmented_control(this);
  control->setObjectName("ex-statement");
  for (size_t i = 0; i < app::statement_choices().size(); ++i) {
    control->add_option(app::statement_option(
        i, f, static_cast<uint8_t>(insert_mode_), [this, i] { choose_statement(i); }, control));
  }
  statements_ = control;
  if (auto* box = qobject_cast<QBoxLayout*>(layout())) {
    box->insertWidget(std::max(0, box->count() - 1), control, 0, Qt::AlignLeft);
  }
}

ExportDialog* export_dialog_new(ExportSource source, QWidget* parent) {
  return new ExportDialog(std::move(source), parent);
}

}  // namespace quarn::grid::export_dialog
