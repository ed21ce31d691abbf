// The connections a backup can be taken from, and the password each uses.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/records/connection.h"

namespace quarn::core {
class ConnectionStore;
}

namespace quarn::backup {

// The saved MySQL connections in stored order, with the view's own
// connection first when it is not saved.
std::vector<core::ConnectionConfig> backup_connection_choices(
    core::ConnectionStore& store, const std::optional<core::ConnectionConfig>& session_config);

// The choice with that id (the first), or none.
std::optional<core::ConnectionConfig> find_connection_by_id(
    core::ConnectionStore& store, const std::optional<core::ConnectionConfig>& session_config,
    const std::optional<std::string>& id);

// Where a backup's password may come from, in the order they are tried.
struct PasswordSources {
  // The password the view holds for its own session's connection.
  std::optional<std::string> held_for_session;
  bool session_is_this_connection = false;
  // The connection store's password (this process's, else the keyring's).
  std::optional<std::string> stored;
  // The view's password field.
  std::string typed;
  // The connection saves its password and is still in the store.
  bool saves_password = false;
};

// The password to use, or none when the form is not ready to start.
std::optional<std::string> backup_password(const PasswordSources& sources);

}  // namespace quarn::backup
