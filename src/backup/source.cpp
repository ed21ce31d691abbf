/*
 * Merges the view's own connection into the saved ones, then keeps those whose dialect can be
 * backed up. Lookup by id searches that same list, so the id of a connection with another driver
 * finds nothing. The password is picked separately, as the first source that has one.
 */
#include "src/backup/source.h"

#include <mutex>

#include "core/dialect.h"
#include "core/store.h"

namespace quarn::backup {

std::vector<core::ConnectionConfig> backup_connection_choices(
    core::ConnectionStore& store, const std::optional<core::ConnectionConfig>& session_config) {
  std::vector<core::ConnectionConfig> all = *store.connections();
  if (session_config) {
    bool saved = false;
    for (const auto& c : all) saved = saved || c.id == session_config->id;
    if (!saved) all.insert(all.begin(), *session_config);
  }
  // Backups run through MySQL Shell, which serves MySQL only.
  std::vector<core::ConnectionConfig> out;
  for (auto& c : all) {
    if (core::dialect(c.driver).backs_up) out.push_back(std::move(c));
  }
  return out;
}

std::optional<core::ConnectionConfig> find_connection_by_id(
    core::ConnectionStore& store, const std::optional<core::ConnectionConfig>& session_config,
    const std::optional<std::string>& id) {
  if (!id) return std::nullopt;
  for (auto& c : backup_connection_choices(store, session_config)) {
    if (c.id == *id) return c;
  }
  return std::nullopt;
}

std::optional<std::string> backup_password(const PasswordSources& s) {
  if (s.session_is_this_connection && s.held_for_session) return s.held_for_session;
  if (s.stored) return s.stored;
  if (!s.typed.empty()) return s.typed;
  // An empty string is an answer, connecting with an empty password, while none means that no
  // source applies.
  if (s.saves_password) return std::string();
  return std::nullopt;
}

}  // namespace quarn::backup
