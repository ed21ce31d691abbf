// The backups and restore view of a connection. Stand-in until the backup
// view is built: it keeps its tab and preselected source.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/records/connection.h"
#include "core/session/session.h"
#include "src/view_api/tab_view.h"

namespace quarn::core {
class ConnectionStore;
}

namespace quarn::backup {

class BackupView : public QWidget, public view_api::TabView {
  Q_OBJECT
 public:
  explicit BackupView(view_api::ViewContext context, QWidget* parent = nullptr);

  // 0 Back Up, 1 Restore, 2 History, 3 Schedules.
  void set_backup_tab(uint8_t tab);
  uint8_t tab() const { return tab_; }
  void preselect_backup_source(std::string connection_id, std::string database,
                               std::optional<std::string> table);
  const std::string& source_connection() const { return source_id_; }
  const std::string& source_database() const { return source_database_; }
  const std::optional<std::string>& source_table() const { return source_table_; }

  // The connection a backup of `connection_id` runs on, with its password;
  // none while the form is not ready to start.
  std::optional<std::pair<core::ConnectionConfig, std::string>> backup_source_with_password(
      const std::string& connection_id) const;
  // The password typed into the view, and the one the view holds for its
  // own session's connection (both in memory only).
  std::string typed_password;
  std::optional<std::string> held_password;

  QWidget* widget() override { return this; }
  view_api::TabLook look() const override;
  view_api::RailSlot rail_slot() const override { return view_api::RailSlot::Backup; }
  bool takes(const view_api::TabRequest& request) const override {
    return request.type == view_api::TabRequest::Type::Backup;
  }
  // The sub-tab asked for, and the source to preselect when one is named.
  void take(const view_api::TabRequest& request) override;

 private:
  void render();
  view_api::ViewHost* host_;
  std::shared_ptr<core::ConnectionStore> store_;
  core::session::SessionCorePtr session_;
  uint8_t tab_ = 0;
  std::string source_id_;
  std::string source_database_;
  std::optional<std::string> source_table_;
};

}  // namespace quarn::backup
