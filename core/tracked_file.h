// Load discipline for documents that their owners read and write through free
// functions (load, change, save) instead of a long-lived store object.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/expected.h"

namespace quarn::core {

// Reads the document at `path` through a DocumentFile kept for that path for
// the whole run, so that what was learned at one load still holds at a later
// save: a file that could not be read is not overwritten until it reads well
// again, and a file that did not parse is copied aside before the next save
// replaces it. A read-modify-write holds the document's DocumentLock around
// the load and the save.
// `parse` gets the bytes and returns the read error's text when they are
// unusable. True when usable content was parsed; false for a missing,
// unreadable or malformed file.
bool load_tracked_document(
    const std::filesystem::path& path,
    const std::function<std::optional<std::string>(std::string_view)>& parse);

// For a read-modify-write that must not start from a guess: true when the
// content parsed, false when the file is missing. A file that exists but
// cannot be read fails with why; one that does not parse is kept aside (once,
// as the next save would) and fails with the read error and the copy's path.
Expected<bool> load_tracked_document_strict(
    const std::filesystem::path& path,
    const std::function<std::optional<std::string>(std::string_view)>& parse);

// To be called before every write of a tracked document (see
// DocumentFile::before_save).
Status before_tracked_save(const std::filesystem::path& path);

// The largest content the document at `path` may have: what its loads read,
// and so what its owner must not write (kDocumentLimit; tests set less).
std::uint64_t tracked_document_limit(const std::filesystem::path& path);
void set_tracked_document_limit(const std::filesystem::path& path, std::uint64_t bytes);

// The sentence the user was told about the document at `path`, if any.
std::optional<std::string> tracked_document_notice(const std::filesystem::path& path);

// What the view of the document at `path` shows where its contents would be
// when the last load could not use the file: `what` names the document ("The
// saved queries") and `then` what the view shows instead ("the library starts
// empty"). A malformed file is kept aside now, so that the sentence can name
// the copy. None when the file was read or is missing.
std::optional<std::string> tracked_document_trouble(const std::filesystem::path& path,
                                                    std::string_view what, std::string_view then);

}  // namespace quarn::core
