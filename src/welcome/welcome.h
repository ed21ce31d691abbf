// The connection manager, as far as the workspace needs it now: which
// connection is connecting, which are connected and the last connect error.
// The connection manager issue grows the list and the editor on this.
#pragma once

#include <QLabel>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "core/records/connection.h"

namespace quarn::core {
class ConnectionStore;
}

namespace quarn::welcome {

// The manager's request to open a saved connection.
struct ConnectRequest {
  core::ConnectionConfig config;
  std::string password;
};

class Welcome : public QWidget {
  Q_OBJECT
 public:
  Welcome(std::shared_ptr<core::ConnectionStore> store, QWidget* parent = nullptr);

  std::optional<std::string> connecting_id;
  std::optional<std::string> connect_error;
  std::set<std::string> connected_ids;

  void mark_connecting(const std::string& id);
  void mark_disconnected(const std::string& id);
  // Brings the labels in line with the state.
  void render();
  // The workspace listens to these.
  std::function<void(const ConnectRequest&)> on_connect_request;

 private:
  std::shared_ptr<core::ConnectionStore> store_;
  QLabel* status_;
};

}  // namespace quarn::welcome
