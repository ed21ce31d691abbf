// Turns a connection URL into a new saved-connection record and its password.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/expected.h"
#include "core/records/connection.h"

namespace quarn::core {

// The password is kept apart: it never belongs in a ConnectionConfig.
struct ParsedUrl {
  ConnectionConfig config;
  std::string password;  // decoded; empty when the URL has none
};

// Either the parsed connection or a one-sentence failure message. Only a
// missing "://" and an unknown scheme fail; everything else is repaired
// silently (bad port -> default port, unknown option -> ignored, ...).
// Pure apart from the fresh id the new record draws.
Expected<ParsedUrl> parse_connection_url(std::string_view url);

// "mysql"/"mariadb", "mssql"/"sqlserver", "pg"/"postgres"/"postgresql",
// ASCII case ignored.
std::optional<Driver> parse_driver_name(std::string_view name);

// The value of an sslmode option; "allow" and "verify-ca" only in small
// letters, the four stored spellings in any ASCII case.
std::optional<SslMode> parse_ssl_mode(std::string_view value);

// Decodes %XX escapes byte-wise ('+' stays '+'). Broken escapes stay as
// written; when the decoded bytes are not valid UTF-8 the input is returned
// unchanged.
std::string percent_decode(std::string_view component);

}  // namespace quarn::core
