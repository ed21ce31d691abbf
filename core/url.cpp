/*
 * Splits a connection URL into scheme, user info, host, port, instance, database and options, and
 * fills a new ConnectionConfig from them. The pieces are cut as views into the caller's text while
 * still encoded, so a separator written as an escape can't split the URL; user, password and
 * database are decoded afterwards, when they are stored. Query options are applied last and so
 * override what the address gave. The name parsers and percent_decode keep no state and can be
 * called on their own.
 */
#include "core/url.h"

#include <cstdint>

#include "core/json.h"
#include "core/text.h"

namespace quarn::core {

namespace {

constexpr std::string_view kNoScheme = "URL must start with mysql://, sqlserver:// or postgres://";

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The two characters after a percent sign: two hex digits, or a plus sign
// and one hex digit.
std::optional<uint8_t> escape_value(char a, char b) {
  // The low digit is checked first because both forms need it: "%2F" gives 2 * 16 + 15 = 47, "%+7"
  // gives 7, and "%G1" gives nothing.
  const int lo = hex_digit(b);
  if (lo < 0) return std::nullopt;
  if (a == '+') return static_cast<uint8_t>(lo);
  const int hi = hex_digit(a);
  if (hi < 0) return std::nullopt;
  return static_cast<uint8_t>(hi * 16 + lo);
}

// An optional '+', then at least one decimal digit, value at most 65535.
std::optional<uint16_t> parse_port(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint32_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    // v is at most 65535 before this step, so the product fits 32 bits easily. "65536" is refused
    // at its last digit, however many zeros stand in front.
    v = v * 10 + static_cast<uint32_t>(c - '0');
    if (v > 65535) return std::nullopt;
  }
  return static_cast<uint16_t>(v);
}

// Any other text counts as false, an empty value included.
bool truthy(std::string_view value) {
  const std::string v = ascii_lower(value);
  return v == "1" || v == "on" || v == "yes" || v == "true";
}

void apply_option(ConnectionConfig& c, std::string_view key_raw, std::string_view value) {
  const std::string key = ascii_lower(key_raw);
  if (key == "ssl" || key == "tls" || key == "encrypt") {
    c.tls = truthy(value);
  } else if (key == "sslmode" || key == "ssl-mode") {
    // An unknown mode leaves both fields as they were. A known one sets both, so that tls is off
    // exactly when the mode is Disable.
    if (auto mode = parse_ssl_mode(value)) {
      c.ssl_mode = *mode;
      c.tls = *mode != SslMode::Disable;
    }
  } else if (key == "database" || key == "dbname") {
    c.database = percent_decode(value);
  } else if (key == "instance" || key == "instancename") {
    c.instance = std::string(value);
  } else if (key == "trustservercertificate") {
    c.trust_cert = truthy(value);
  }
}

void apply_query(ConnectionConfig& c, std::string_view query) {
  // Options are applied from left to right, so the later of two that set the same field wins.
  // "a&&b=1" gives `a` with an empty value, an empty item that is skipped, and `b` with "1".
  while (true) {
    const size_t amp = query.find('&');
    const std::string_view item = query.substr(0, amp);
    const size_t eq = item.find('=');
    const std::string_view key = item.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? "" : item.substr(eq + 1);
    if (!key.empty()) apply_option(c, key, value);
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
}

}  // namespace

std::optional<Driver> parse_driver_name(std::string_view name) {
  const std::string n = ascii_lower(name);
  if (n == "mysql" || n == "mariadb") return Driver::MySQL;
  if (n == "mssql" || n == "sqlserver") return Driver::SqlServer;
  if (n == "pg" || n == "postgres" || n == "postgresql") return Driver::Postgres;
  return std::nullopt;
}

std::optional<SslMode> parse_ssl_mode(std::string_view value) {
  if (value == "allow") return SslMode::Prefer;
  if (value == "verify-ca") return SslMode::VerifyFull;
  const std::string v = ascii_lower(value);
  if (v == "disable") return SslMode::Disable;
  if (v == "prefer") return SslMode::Prefer;
  if (v == "require") return SslMode::Require;
  if (v == "verify-full") return SslMode::VerifyFull;
  return std::nullopt;
}

std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  size_t i = 0;
  while (i < in.size()) {
    // Three bytes must be left, counting the percent sign, for both digits to be inside the text;
    // a "%4" at the end is copied as it stands.
    if (in[i] == '%' && in.size() - i > 2) {
      if (auto b = escape_value(in[i + 1], in[i + 2])) {
        out.push_back(static_cast<char>(*b));
        i += 3;
        continue;
      }
    }
    out.push_back(in[i]);
    ++i;
  }
  // The result is judged as a whole: one escape such as "%FF" that leaves invalid UTF-8 keeps the
  // other escapes undecoded too.
  if (!json::valid_utf8(out)) return std::string(in);
  return out;
}

Expected<ParsedUrl> parse_connection_url(std::string_view url) {
  const std::string_view text = trim_unicode(url);

  const size_t sep = text.find("://");
  if (sep == std::string_view::npos) return fail(std::string(kNoScheme));
  const std::string_view scheme = text.substr(0, sep);
  const std::optional<Driver> driver = parse_driver_name(scheme);
  if (!driver) return fail("Unsupported URL scheme " + std::string(scheme) + "://");
  const std::string_view rest = text.substr(sep + 3);

  // The query is cut off before '@' is searched for, so an '@' in an option is not taken for the
  // end of the user info. A '?' in a password has to be written as %3F for the same reason.
  const size_t qmark = rest.find('?');
  const std::string_view address = rest.substr(0, qmark);
  const std::optional<std::string_view> query =
      qmark == std::string_view::npos ? std::nullopt
                                      : std::optional<std::string_view>(rest.substr(qmark + 1));

  // Last '@', so a password may contain '@'; first ':' in the user info, so
  // it may contain ':'.
  std::string_view user_raw;
  std::string_view password_raw;
  std::string_view host_part = address;
  bool has_user_info = false;
  if (const size_t at = address.rfind('@'); at != std::string_view::npos) {
    has_user_info = true;
    const std::string_view info = address.substr(0, at);
    host_part = address.substr(at + 1);
    const size_t colon = info.find(':');
    user_raw = info.substr(0, colon);
    if (colon != std::string_view::npos) password_raw = info.substr(colon + 1);
  }

  // Searched for after the user info is gone, so a '/' in the password does not start the database
  // name.
  const size_t slash = host_part.find('/');
  const std::string_view host_port = host_part.substr(0, slash);
  const std::string_view db_raw =
      slash == std::string_view::npos ? std::string_view() : host_part.substr(slash + 1);

  std::string_view host = host_port;
  std::optional<std::string_view> port_text;
  // Brackets keep the colons of an IPv6 address out of the port search: "[::1]:3307" gives the
  // host "::1" and the port text "3307".
  if (!host_port.empty() && host_port.front() == '[') {
    const size_t close = host_port.find(']', 1);
    if (close == std::string_view::npos) {
      host = host_port.substr(1);
    } else {
      host = host_port.substr(1, close - 1);
      if (close + 1 < host_port.size() && host_port[close + 1] == ':') {
        port_text = host_port.substr(close + 2);
      }
    }
  } else if (const size_t colon = host_port.rfind(':'); colon != std::string_view::npos) {
    host = host_port.substr(0, colon);
    port_text = host_port.substr(colon + 1);
  }

  uint16_t port = default_port(*driver);
  if (port_text) {
    if (auto p = parse_port(*port_text)) port = *p;
  }

  std::string_view instance;
  if (*driver == Driver::SqlServer) {
    // The port is already cut off here: "db\dev:1433" gives host "db", instance "dev" and port
    // 1433. For the other drivers a backslash stays in the host.
    if (const size_t bs = host.find('\\'); bs != std::string_view::npos) {
      instance = host.substr(bs + 1);
      host = host.substr(0, bs);
    }
  }

  const std::string user =
      has_user_info ? percent_decode(user_raw) : std::string(default_user(*driver));

  ParsedUrl out{new_connection_config(), percent_decode(password_raw)};
  ConnectionConfig& c = out.config;
  c.driver = *driver;
  c.name = user + "@" + std::string(host) + ":" + std::to_string(port);
  c.host = std::string(host);
  c.port = port;
  c.instance = std::string(instance);
  c.user = user;
  c.database = percent_decode(db_raw);
  if (query) apply_query(c, *query);
  return out;
}

}  // namespace quarn::core
