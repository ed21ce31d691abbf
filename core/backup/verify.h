// The program's manifest of a dump folder: sealing it with every file's size
// and SHA-256, and checking a folder against it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/backup/job.h"
#include "core/expected.h"

namespace quarn::core {

inline constexpr std::string_view kManifestName = "@.quarn-manifest.json";

// A dump folder without the program's manifest and with no sign that the
// program wrote it: MySQL Shell's own. Nothing vouches for its files but
// the checksums that MySQL Shell checks while loading.
inline constexpr std::string_view kUnsealedDump =
    "not sealed: its files can't be checked against the backup's SHA-256 record";
// What a restore of such a dump says instead of asking for the override.
inline constexpr std::string_view kUnsealedNotice =
    "Written outside Quarn: this dump's files can't be checked against a seal.";
// The problem of a folder that the backup history records as sealed and that
// has no manifest any more.
inline constexpr std::string_view kSealLost =
    "@.quarn-manifest.json is missing: the backup history records this dump as sealed";
// The problem of a folder that the program wrote (the history names a backup
// into it, or it has the name the backup run gives) and that has no manifest.
inline constexpr std::string_view kSealMissing =
    "@.quarn-manifest.json is missing: Quarn wrote this dump and seals every dump it finishes";

// Called from worker threads, possibly several at once, with (done, total).
using HashProgress = std::function<void(uint64_t done, uint64_t total)>;

// The SHA-256 of a file's whole content as 64 lowercase hexadecimal digits,
// read through a 1 MiB buffer; or the operating system's error text.
Expected<std::string> file_sha256_hex(const std::filesystem::path& path);

// Seals a dump folder: hashes every regular file directly in it (not
// folders, not symbolic links, not the manifest) on min(threads, files, 32)
// workers (one for 0), and writes "@.quarn-manifest.json" in place. Returns
// the number of files listed, or "hashing the dump failed: <error>" (nothing
// written), or the write's error text.
Expected<size_t> write_manifest(const std::filesystem::path& folder, unsigned threads,
                                const HashProgress& progress = {});

// The manifest part of a dump's verification.
struct ManifestCheck {
  // Absent when the folder has no manifest (a dump made outside the
  // program); else the number of entries hashed (0 in a quick check).
  std::optional<uint64_t> manifest_files;
  std::vector<std::string> problems;
};

// Checks the listed files: presence and size always, SHA-256 when `full`.
// A manifest that cannot be read or trusted (does not parse, has no "files"
// object, holds an entry that does not read) is a problem, never an empty
// list that passes. A listed name that is not a plain file name of the
// folder is reported missing and never opened.
// A quick check also hashes the entries for which `hash_when_quick` holds
// (verification passes every file but the data chunks); `manifest_files` is
// the number of entries hashed.
ManifestCheck check_manifest(const std::filesystem::path& folder, bool full, unsigned threads,
                             const HashProgress& progress = {},
                             const std::function<bool(const std::string&)>& hash_when_quick = {});

// A name that can only name a file directly inside a folder: not empty, not
// "." or "..", without "/" or NUL (on Windows also without "\\" or ":").
bool plain_file_name(std::string_view name);

// One JSON document (trailing white space only), in its member order;
// nothing when the file is missing, unreadable or does not parse.
std::optional<nlohmann::ordered_json> read_json_file(const std::filesystem::path& path);

// The last 8 bytes of "<chunk>.idx", big-endian; nothing when the index
// cannot be read or is shorter.
std::optional<uint64_t> read_chunk_index_size(const std::filesystem::path& chunk);

// What a verification of a dump folder found.
struct VerifyReport {
  std::optional<uint64_t> manifest_files;
  std::vector<std::string> problems;
  std::vector<TableCheck> tables;
  uint64_t chunks = 0;
  uint64_t decoded = 0;
  uint64_t decoded_bytes = 0;
  uint64_t rows = 0;
  bool passed = false;
};

// The chunks a quick check decodes, as positions of the list sorted by name
// then size: both ends, the largest and eight evenly spaced ones.
std::vector<size_t> quick_decode_positions(const std::vector<uint64_t>& sorted_sizes);

// Checks a dump folder in MySQL Shell's layout: the metadata says it
// finished, every listed chunk is there, not empty and agrees with its
// index, the schema and table files exist, tables with data have chunks,
// chunks decode to their recorded sizes (all when `full`, else a sample),
// and the program's manifest still holds: every file's SHA-256 when `full`,
// else every file's but the data chunks' (definitions and metadata are
// small), the sizes of all. A folder without a manifest passes here (the
// backup run checks before it seals) unless `missing_seal` is given (see
// missing_seal_problem), which is then its problem. Every problem is a
// sentence; it never throws for a dump's content. Blocks.
VerifyReport verify_dump(const std::filesystem::path& folder, bool full, uint64_t threads,
                         const HashProgress& progress = {},
                         const std::optional<std::string>& missing_seal = std::nullopt);

// What a folder's lack of a manifest would mean, whether or not it has one:
// kSealLost when the history records it as sealed, kSealMissing when there
// is another sign that the program wrote it, none for a dump that MySQL
// Shell wrote by itself. Reads the history. Blocks.
std::optional<std::string> missing_seal_problem(const std::filesystem::path& folder);

// What a dump folder's lack of a seal means, or none when it holds a
// manifest: missing_seal_problem, else kUnsealedDump. Reads the history.
// Blocks.
std::optional<std::string> seal_problem(const std::filesystem::path& folder);

// Whether a restore of a dump without a seal (seal_problem's answer) needs
// the explicit override: every answer but kUnsealedDump, which restores
// with a notice.
bool unsealed_needs_override(const std::optional<std::string>& why);

}  // namespace quarn::core
