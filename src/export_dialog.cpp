#include "src/export_dialog.h"

#include "src/app_render/stand_in.h"
#include "src/keys.h"

namespace quarn::grid::export_dialog {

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

}  // namespace quarn::grid::export_dialog
