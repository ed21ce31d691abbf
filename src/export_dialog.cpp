#include "src/export_dialog.h"

#include <QLabel>
#include <QVBoxLayout>

#include "core/export.h"

namespace quarn {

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

ExportDialog::ExportDialog(ExportSource source, QWidget* parent)
    : QWidget(parent), source_(std::move(source)) {
  format_ = export_start_format(source_, core::load_export_prefs().format);
  scope_ = export_start_scope(source_);
  setObjectName(QStringLiteral("export_dialog"));
  setFocusPolicy(Qt::StrongFocus);
  auto* layout = new QVBoxLayout(this);
  auto* title = new QLabel(source_.sql_mode ? tr("Copy as SQL") : tr("Export"), this);
  title->setObjectName(QStringLiteral("export_title"));
  auto* body = new QLabel(tr("The export dialog is not built yet."), this);
  body->setObjectName(QStringLiteral("export_not_built"));
  layout->addWidget(title);
  layout->addWidget(body);
}

ExportDialog* export_dialog_new(ExportSource source, QWidget* parent) {
  return new ExportDialog(std::move(source), parent);
}

}  // namespace quarn
