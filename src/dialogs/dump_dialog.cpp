#include "src/dialogs/dump_dialog.h"

#include "src/view_api/keys.h"
#include "src/view_api/stand_in.h"

namespace quarn::dump_dialog {

DumpDialog::DumpDialog(std::string database, std::optional<std::string> table,
                       core::session::SessionCorePtr session, QWidget* parent)
    : QWidget(parent),
      database_(std::move(database)),
      table_(std::move(table)),
      session_(std::move(session)) {
  setObjectName("dump-dialog");
  setFocusPolicy(Qt::StrongFocus);
  keys::set_key_context(this, keys::kExportDialog);
  app::fill_stand_in(
      this, QString::fromStdString("Dump " + database_ + (table_ ? "." + *table_ : "") + " to SQL"),
      app::not_built_text("The dump dialog"));
}

}  // namespace quarn::dump_dialog
