/*
 * Builds the paths and labels that backups and restores use. Times, scopes and free text become
 * parts of names; dump_folder_for turns a name into a free path, and is_dump_folder_name
 * recognises a stamped name again. For a restore, restore_load_target picks the database to load
 * into, and restore_progress_path hashes it with the dump folder and the server into a file name
 * that has_restore_progress looks up. Nothing is kept in memory, but asking for a log or progress
 * path also creates its folder.
 */
#include "core/backup/names.h"

#include <openssl/sha.h>

#include <cstdlib>
#include <ctime>

#include "core/backup/preflight.h"
#include "core/platform/platform.h"
#include "core/store.h"
#include "core/text.h"

namespace fs = std::filesystem;

namespace quarn::core {

namespace {

std::string local_format(std::chrono::system_clock::time_point at, const char* pattern) {
  const std::time_t t = std::chrono::system_clock::to_time_t(at);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[64];
  // strftime returns 0 when the text doesn't fit, which would give an empty string. The longest
  // pattern used here needs 19 characters for a four-digit year.
  const size_t n = std::strftime(buf, sizeof buf, pattern, &tm);
  return std::string(buf, n);
}

bool exists_at(const fs::path& p) {
  std::error_code ec;
  // The link itself is examined, not its target, so a dangling symbolic link still counts as
  // taken. An error reads as absent.
  auto st = fs::symlink_status(p, ec);
  return !ec && fs::exists(st);
}

}  // namespace

std::string hex_digest(std::string_view text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : digest) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 0x0F]);
  }
  return out;
}

std::string first_chars(std::string_view s, size_t n) {
  size_t i = 0, count = 0;
  while (i < s.size() && count < n) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte alone gives the length, so the text should be valid UTF-8. For "né!" and n = 2
    // the steps are 1 and 2 bytes, and 3 bytes are returned.
    size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    i = std::min(s.size(), i + len);
    ++count;
  }
  return std::string(s.substr(0, i));
}

std::string today_stamp() { return local_format(std::chrono::system_clock::now(), "%Y%m%d"); }
std::string folder_stamp() {
  return local_format(std::chrono::system_clock::now(), "%Y-%m-%dT%H-%M-%S");
}
std::string dump_time_stamp(std::chrono::system_clock::time_point at) {
  return local_format(at, "%Y%m%d%H%M%S");
}

std::string sanitize_file_name(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
      out.push_back(keep ? static_cast<char>(c) : '_');
      ++i;
    } else {
      // One "_" per character, whatever its length in bytes.
      size_t len = c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
      out.push_back('_');
      i += len;
    }
  }
  // Trimming also keeps a name from starting with a dot. "../my shop!" becomes ".._my_shop_" and
  // then "my_shop"; "..." has nothing left and becomes "dump".
  const size_t b = out.find_first_not_of("_.");
  if (b == std::string::npos) return "dump";
  const size_t e = out.find_last_not_of("_.");
  out = out.substr(b, e - b + 1);
  // Only ASCII is left at this point, so cutting by bytes can't split a character.
  if (out.size() > 60) out.resize(60);
  return out;
}

std::string scope_label(const Scope& scope) {
  if (std::holds_alternative<scope::Instance>(scope)) return "Full instance";
  if (const auto* s = std::get_if<scope::Schemas>(&scope)) {
    if (s->schemas.size() == 1) return s->schemas[0];
    return std::to_string(s->schemas.size()) + " databases";
  }
  const auto& t = std::get<scope::Tables>(scope);
  if (t.tables.size() == 1) return t.schema + "." + t.tables[0];
  return t.schema + " (" + std::to_string(t.tables.size()) + " tables)";
}

std::string scope_file_slug(const Scope& scope) {
  std::string raw;
  if (std::holds_alternative<scope::Instance>(scope)) {
    raw = "instance";
  } else if (const auto* s = std::get_if<scope::Schemas>(&scope)) {
    raw = s->schemas.size() == 1 ? s->schemas[0] : "schemas";
  } else {
    const auto& t = std::get<scope::Tables>(scope);
    raw = t.tables.size() == 1 ? t.schema + "." + t.tables[0] : t.schema + "-tables";
  }
  return sanitize_file_name(raw);
}

fs::path partial_path(const fs::path& folder) {
  return fs::path(folder.native() + std::string(kPartialSuffix));
}

bool is_dump_folder_name(std::string_view name) {
  if (name.ends_with(kPartialSuffix)) name.remove_suffix(kPartialSuffix.size());
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  // "-2", "-3" …: the stamp itself ends in "-SS", two digits after a stamp.
  constexpr std::string_view kShape = "-dddd-dd-ddTdd-dd-dd";
  auto stamp_at_end = [&](std::string_view n) {
    // Some text must stand before the stamp; a bare stamp is refused. Only the shape is compared,
    // so a month of 99 would match.
    if (n.size() <= kShape.size()) return false;
    const std::string_view tail = n.substr(n.size() - kShape.size());
    for (size_t i = 0; i < kShape.size(); ++i) {
      if (kShape[i] == 'd' ? !digit(tail[i]) : tail[i] != kShape[i]) return false;
    }
    return true;
  };
  if (stamp_at_end(name)) return true;
  // Reached when the name doesn't end in a stamp: the last dash must then start a counter.
  // "shop-2024-05-01T10-20-30-2" loses its "-2" and the rest ends in a stamp.
  const size_t dash = name.rfind('-');
  if (dash == std::string_view::npos || dash + 1 == name.size()) return false;
  for (size_t i = dash + 1; i < name.size(); ++i) {
    if (!digit(name[i])) return false;
  }
  return stamp_at_end(name.substr(0, dash));
}

fs::path dump_folder_for(const fs::path& destination, std::string_view name) {
  for (unsigned n = 1;; ++n) {
    fs::path candidate =
        destination / (n == 1 ? std::string(name) : std::string(name) + "-" + std::to_string(n));
    // With "shop" and "shop-2.partial" present the result is "shop-3". Nothing is reserved, so two
    // callers asking at once can get the same path.
    if (!exists_at(candidate) && !exists_at(partial_path(candidate))) return candidate;
  }
}

fs::path backup_logs_dir() {
  fs::path dir = app_data_dir() / "backup-logs";
  (void)platform::make_private_folder(dir);
  return dir;
}

fs::path run_log_path(std::string_view record_id) {
  return backup_logs_dir() / (std::string(record_id) + ".log");
}

fs::path canonical_folder(const fs::path& folder) {
  std::error_code ec;
  fs::path c = fs::canonical(folder, ec);
  return ec ? folder : c;
}

fs::path restore_progress_path(const fs::path& dump_folder, const ConnectionConfig& target,
                               std::string_view load_target) {
  // The canonical path makes different spellings of one folder share a key. Any change to this
  // text, or to the 24 digits kept below, means that earlier progress files are no longer found.
  const std::string key = canonical_folder(dump_folder).string() + "|" + target.host + ":" +
                          std::to_string(target.port) + "|" + std::string(load_target);
  fs::path dir = app_data_dir() / "restore-progress";
  (void)platform::make_private_folder(dir);
  return dir / (hex_digest(key).substr(0, 24) + ".json");
}

std::string restore_load_target(const fs::path& dump_folder,
                                const std::vector<std::string>& targets,
                                const RestoreOptions& options) {
  if (options.mode == RestoreMode::replace) {
    // The temporary name depends only on the folder and the database, so a later run of the same
    // restore arrives at the same progress file.
    return targets.empty() ? std::string() : temp_schema_name(dump_folder, targets.front());
  }
  return std::string(trim_unicode(options.rename_to));
}

bool has_restore_progress(const DumpSummary& dump, const ConnectionConfig& target,
                          const RestoreOptions& options) {
  const auto targets = restore_target_schemas(dump, options);
  const fs::path p =
      restore_progress_path(dump.path, target, restore_load_target(dump.path, targets, options));
  std::error_code ec;
  const auto size = fs::file_size(p, ec);
  // A missing file sets ec and so counts as no progress.
  return !ec && size != 0;
}

}  // namespace quarn::core
