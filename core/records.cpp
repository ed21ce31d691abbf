/*
 * Turns the connection enums into their stored words and makes new connection records. The ids
 * come from new_uuid_v4(), which formats random bytes from OpenSSL as a version 4 UUID.
 */
#include "core/records.h"

#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>

namespace quarn::core {

std::string_view driver_spelling(Driver d) {
  switch (d) {
    case Driver::MySQL: return "mysql";
    case Driver::SqlServer: return "mssql";
    case Driver::Postgres: return "postgres";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer.
  return "mysql";
}

std::string_view environment_spelling(Environment e) {
  switch (e) {
    case Environment::Local: return "local";
    case Environment::Development: return "development";
    case Environment::Staging: return "staging";
    case Environment::Production: return "production";
  }
  return "local";
}

std::string_view ssl_mode_spelling(SslMode m) {
  switch (m) {
    case SslMode::Disable: return "disable";
    case SslMode::Prefer: return "prefer";
    case SslMode::Require: return "require";
    case SslMode::VerifyFull: return "verify-full";
  }
  return "prefer";
}

std::string new_uuid_v4() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) {
    std::fputs("[quarn] couldn't retrieve random bytes for a UUID\n", stderr);
    std::abort();
  }
  // Version 4 goes in the high half of byte 6, the variant bits 10 at the top of byte 8: 0xAB
  // becomes 0x4B, 0xFF becomes 0xBF.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    // Groups of 8-4-4-4-12 digits: 32 digits and 4 hyphens fill the 36 reserved.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(hex[b[i] >> 4]);
    out.push_back(hex[b[i] & 0x0F]);
  }
  return out;
}

ConnectionConfig new_connection_config() {
  ConnectionConfig c;
  c.id = new_uuid_v4();
  return c;
}

}  // namespace quarn::core
