// The process-wide saved-queries store: the library document in memory, kept
// in step with "saved_queries.json".
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>

#include "core/expected.h"
#include "core/records/saved_query.h"

namespace quarn::core {

struct SavedStore {
  explicit SavedStore(std::filesystem::path p) : path(std::move(p)) {}

  const std::filesystem::path path;
  // The document; a reader takes it shared and copies what it returns.
  mutable std::shared_mutex document_mutex;
  SavedFile document;
  // The file's last-write time as the store last saw it. Taken before
  // document_mutex, never while holding it.
  std::mutex file_time_mutex;
  std::optional<std::filesystem::file_time_type> file_time;
  // 1 at creation, raised each time the document in memory is replaced.
  std::atomic<uint64_t> revision{1};
};

// A store for the library file at `path`. A missing, unreadable or
// malformed file gives an empty library (a malformed one is kept aside
// before the first write replaces it; an unreadable one is never replaced in
// this run).
std::shared_ptr<SavedStore> load_saved_file(const std::filesystem::path& path);

// Reads the file again when its last-write time differs from the one the
// store recorded; a file that then fails to read leaves the document as it
// is.
void saved_reload_if_changed(SavedStore& store);

uint64_t saved_revision(const SavedStore& store);

// The write cycle of every changing operation: reload, apply `change` to a
// working copy under the write lock, write it with version 1 through the
// flushed writer, then take it as the document. A failure of `change` or of
// the write leaves document and file as they were.
Status saved_write_cycle(SavedStore& store, const std::function<Status(SavedFile&)>& change);

// The process-wide store of "saved_queries.json" in the data folder, created
// on first use and shared afterwards.
std::shared_ptr<SavedStore> saved_queries_path();

// The name to store for a query that should be called `wanted` in `folder`:
// the trimmed name when no other query of the folder has it in any letter
// case (the query `exclude_id` not counting), else the name followed by the
// lowest free number from 2 ("Report 2"). The caller holds the library's
// read lock while the list is read.
std::string unique_saved_query_name(std::span<const SavedQuery> queries, std::string_view wanted,
                                    std::string_view folder,
                                    std::optional<std::string_view> exclude_id);

}  // namespace quarn::core
