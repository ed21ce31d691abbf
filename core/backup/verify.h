// The program's manifest of a dump folder: sealing it with every file's size
// and SHA-256, and checking a folder against it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.h"

namespace quarn::core {

inline constexpr std::string_view kManifestName = "@.quarn-manifest.json";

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
ManifestCheck check_manifest(const std::filesystem::path& folder, bool full, unsigned threads,
                             const HashProgress& progress = {});

}  // namespace quarn::core
