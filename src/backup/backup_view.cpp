#include "src/backup/backup_view.h"

#include <QLabel>

#include "core/store.h"
#include "src/backup/source.h"
#include "src/view_api/stand_in.h"

namespace quarn::backup {

namespace {
const char* const kTabNames[] = {"Back Up", "Restore", "History", "Schedules"};
}

BackupView::BackupView(view_api::ViewContext context, QWidget* parent)
    : QWidget(parent),
      host_(context.host),
      store_(std::move(context.store)),
      session_(std::move(context.session)) {
  setObjectName("backup-view");
  setWindowTitle(QString("Backups"));
  app::fill_stand_in(this, "Backups", app::not_built_text("The backup view"));
  render();
}

void BackupView::set_backup_tab(uint8_t tab) {
  tab_ = tab < 4 ? tab : 0;
  render();
}

void BackupView::preselect_backup_source(std::string connection_id, std::string database,
                                         std::optional<std::string> table) {
  source_id_ = std::move(connection_id);
  source_database_ = std::move(database);
  source_table_ = std::move(table);
  render();
}

std::optional<std::pair<core::ConnectionConfig, std::string>>
BackupView::backup_source_with_password(const std::string& connection_id) const {
  std::optional<core::ConnectionConfig> own;
  if (session_) own = session_->config;
  auto config = find_connection_by_id(*store_, own, connection_id);
  if (!config) return std::nullopt;
  PasswordSources sources;
  sources.session_is_this_connection = own && own->id == connection_id;
  sources.held_for_session = held_password;
  sources.stored = core::load_connection_password(*store_, connection_id);
  sources.typed = typed_password;
  sources.saves_password =
      config->save_password && core::find_connection(*store_, connection_id).has_value();
  auto password = backup_password(sources);
  if (!password) return std::nullopt;
  return std::make_pair(std::move(*config), std::move(*password));
}

view_api::TabLook BackupView::look() const {
  return {"Backups", "icons/hard-drive.svg", theme::PaletteToken::Warning, false};
}

void BackupView::take(const view_api::TabRequest& request) {
  set_backup_tab(request.backup_tab);
  if (request.connection_id.empty()) return;
  preselect_backup_source(
      request.connection_id, request.database,
      request.table.empty() ? std::nullopt : std::optional<std::string>(request.table));
}

void BackupView::render() {
  if (auto* title = findChild<QLabel*>("stand-in-title")) {
    QString text = QString("Backups · %1").arg(kTabNames[tab_]);
    if (!source_database_.empty()) {
      text += " · " + QString::fromStdString(source_database_);
      if (source_table_) text += "." + QString::fromStdString(*source_table_);
    }
    title->setText(text);
  }
}

}  // namespace quarn::backup
