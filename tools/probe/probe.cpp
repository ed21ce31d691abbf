/*
 * Turns command arguments into numbers, connection settings and a connected session core. A bad
 * URL or a failed connection prints its error record here and comes back empty or null, so callers
 * return 1 without printing again. The number parsers print nothing and leave the message to the
 * caller.
 */
#include "probe.h"

#include <utility>

#include "emit.h"

namespace quarn::probe {

std::optional<uint64_t> parse_count(const std::string& text) {
  try {
    size_t used = 0;
    uint64_t v = std::stoull(text, &used);
    // stoull stops at the first character it can't use, so "12x" is caught by the length; it would
    // also wrap "-1" to 18446744073709551615, hence the sign check.
    if (used != text.size() || text.empty() || text[0] == '-') return std::nullopt;
    return v;
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<uint32_t> parse_session_id(const std::string& text) {
  try {
    size_t used = 0;
    uint64_t id = std::stoull(text, &used);
    if (used != text.size() || id > UINT32_MAX) return std::nullopt;
    return static_cast<uint32_t>(id);
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<core::ParsedUrl> parse_url_arg(const std::string& text) {
  auto parsed = core::parse_connection_url(text);
  if (!parsed) {
    emit_error(parsed.error());
    return std::nullopt;
  }
  return std::move(*parsed);
}

std::optional<core::ParsedUrl> probe_url(const std::string& text) {
  auto parsed = parse_url_arg(text);
  if (parsed) parsed->config.safe_mode = false;
  return parsed;
}

core::session::SessionCorePtr probe_core(core::ConnectionConfig config, const std::string& password,
                                         std::shared_ptr<core::HistoryStore> history) {
  if (!history) history = std::make_shared<core::HistoryStore>();
  auto made =
      core::session::connect_and_read_server_info(std::move(config), password, std::move(history));
  if (!made) {
    emit_db_error(made.error());
    return nullptr;
  }
  return *made;
}

}  // namespace quarn::probe
