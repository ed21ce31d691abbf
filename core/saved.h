// The process-wide saved-queries store: the library document in memory, kept
// in step with "saved_queries.json".
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/expected.h"
#include "core/platform/platform.h"
#include "core/records/saved_query.h"
#include "core/runtime.h"

namespace quarn::core {

struct SavedIndex;

struct SavedStore {
  explicit SavedStore(std::filesystem::path p) : path(std::move(p)) {}

  const std::filesystem::path path;
  // The document; a reader takes it shared and copies what it returns.
  mutable std::shared_mutex document_mutex;
  SavedFile document;
  // The file's stamp (last-write time, size, identity) as the store last saw
  // it. Taken before document_mutex, never while holding it.
  std::mutex file_time_mutex;
  std::optional<platform::FileStamp> file_time;
  // The same for the file of run records beside it (saved_runs_path).
  std::optional<platform::FileStamp> runs_time;
  // One change after another: held for a whole write cycle, file included,
  // while readers go on with the document as it was until the new one is in.
  std::mutex write_mutex;
  // Set while a write cycle runs: a reader's reload then leaves the file to
  // the writer, who knows it and records its stamp once written.
  std::atomic<bool> writing{false};
  // 1 at creation, raised each time the document in memory is replaced.
  std::atomic<uint64_t> revision{1};
  // False while the file is still being read on a thread of its own.
  std::atomic<bool> loaded{true};
  // The last change queued by saved_change_in_order: ready once it is done.
  std::mutex queue_mutex;
  std::shared_future<void> queue_tail;
  // The search index of the last revision asked for (saved_index).
  std::mutex index_mutex;
  std::shared_ptr<const SavedIndex> index;
  // Held while an index is made (before index_mutex, never inside it).
  std::mutex index_build_mutex;
};

// A store for the library file at `path`. A missing, unreadable or
// malformed file gives an empty library (a malformed one is kept aside
// before the first write replaces it; an unreadable one is never replaced in
// this run).
std::shared_ptr<SavedStore> load_saved_file(const std::filesystem::path& path);

// The same, a large file read on a thread of its own: that thread holds the
// document's write lock until the file is read, so a reader waits for the
// library instead of seeing it empty, and `loaded` tells who must not wait.
std::shared_ptr<SavedStore> load_saved_file_in_background(const std::filesystem::path& path);

// The file beside the library that keeps the runs recorded since the library
// was last written whole, one line per run: the query's id with the count
// and time it has after it. A read of the library applies them, so a run
// never rewrites the whole library; the next full write takes them in and
// removes the file. Applying a line twice changes nothing (a count only
// goes up), so a crash between that write and the removal loses nothing
// and counts nothing twice.
std::filesystem::path saved_runs_path(const std::filesystem::path& library);

// Reads the file again when its stamp (last-write time, size, identity)
// differs from the one the store recorded; a file that then fails to read
// leaves the document as it is. While another thread reloads or a write
// cycle runs it returns at once: that one brings the file in.
void saved_reload_if_changed(SavedStore& store);

uint64_t saved_revision(const SavedStore& store);

// The write cycle of every changing operation: reload when another process
// changed the file, apply `change` to a working copy, write it with version
// 1 through the flushed writer, then take it as the document. Readers keep
// the document as it was meanwhile; a failure of `change` or of the write
// leaves document and file as they were. It takes a while for a large
// library: call it off the UI thread.
// `more_bytes`: about how much the change adds to the document, when much.
Status saved_write_cycle(SavedStore& store, const std::function<Status(SavedFile&)>& change,
                         size_t more_bytes = 0);

// Runs `change` (an operation on the store) on a thread of the runtime once
// every change queued before it is done, so that changes asked for one after
// another reach the file in that order and their caller never waits for the
// file: a library of 100 MB takes a while to write. The task holds its result.
template <class F>
auto saved_change_in_order(const std::shared_ptr<SavedStore>& store, F change) {
  std::promise<void> mine;
  std::shared_future<void> before;
  {
    std::lock_guard lock(store->queue_mutex);
    before = std::exchange(store->queue_tail, mine.get_future().share());
  }
  // Held until the change is done: the process does not exit before it.
  DocumentWriteHold hold;
  return db_runtime().spawn_blocking([store, before = std::move(before), mine = std::move(mine),
                                      change = std::move(change),
                                      hold = std::move(hold)]() mutable {
    // A change that never ran (the runtime stopping) breaks its promise,
    // which lets the next one go too.
    if (before.valid()) before.wait();
    struct Done {
      std::promise<void>& promise;
      ~Done() { promise.set_value(); }
    } done{mine};
    // Let go as soon as the change is done.
    DocumentWriteHold held = std::move(hold);
    return change(*store);
  });
}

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

// ---------------------------------------------------------------------------
// Folder paths: folder names joined by "/"; "" is the top level.

// Each piece between "/" trimmed, empty pieces dropped: " / a /b//" -> "a/b".
std::string normalize_folder_path(std::string_view text);
// `path` equals `folder` or lies below it (exact bytes); nothing lies in the
// subtree of the top level here.
bool folder_in_subtree(std::string_view path, std::string_view folder);
// The part before the last "/"; "" for a path without one.
std::string_view parent_folder_path(std::string_view path);
// `path` moved from `from` to `to` when it lies in `from`'s subtree;
// otherwise unchanged (not normalised).
std::string rebase_folder_path(std::string_view path, std::string_view from, std::string_view to);

// A new record (fresh id, times now) with the trimmed name, the SQL as
// given and the normalised folder; the store is not touched.
SavedQuery new_saved_query_record(std::string_view name, std::string sql, std::string_view folder);
// The first line of the SQL that is not blank, trimmed; "" when none.
std::string first_sql_line(const SavedQuery& query);
// The text on one line (white space runs become one space, ends trimmed),
// cut to `max` code points followed by "…" when longer.
std::string one_line_preview(std::string_view text, size_t max);

// The colour runs of a SQL text as the library panel shows it: strings,
// "--" and "#" comments, numbers and the 78 keywords; byte ranges in order,
// never overlapping.
struct SqlRun {
  enum class Kind : uint8_t { Keyword, String, Number, Comment };
  size_t start = 0;
  size_t end = 0;
  Kind kind = Kind::Keyword;
  bool operator==(const SqlRun&) const = default;
};
std::vector<SqlRun> sql_keyword_runs(std::string_view text);

// ---------------------------------------------------------------------------
// Queries. Every operation but the count and the bundle export first reads
// the file again when another process changed it.

std::optional<SavedQuery> saved_query_by_id(SavedStore& store, std::string_view id);
std::vector<SavedQuery> saved_all_queries(SavedStore& store);
// The queries visible for the connection (none: all; else its own and the
// global ones) that match the text, sorted by folder, then name.
std::vector<SavedQuery> saved_search_queries(SavedStore& store,
                                             std::optional<std::string_view> connection_id,
                                             std::string_view text);
bool saved_query_matches(const SavedQuery& query, std::string_view text);

// Stores a new query or replaces the one with its id (keeping its
// `created`); names an unnamed one after its SQL.
Expected<SavedQuery, std::string> saved_add_query(SavedStore& store, SavedQuery query);
Status saved_rename_query(SavedStore& store, std::string_view id, std::string_view name);
Status saved_set_favorite(SavedStore& store, std::string_view id, bool favorite);
// Appends the run to the run records (saved_runs_path) and applies it to the
// document in memory; the library file itself is not written.
Status saved_record_run(SavedStore& store, std::string_view id);
Expected<SavedQuery, std::string> saved_duplicate_query(SavedStore& store, std::string_view id);
Status saved_delete_query(SavedStore& store, std::string_view id);
// The number of queries that changed folder.
Expected<size_t, std::string> saved_move_queries(SavedStore& store,
                                                 const std::vector<std::string>& ids,
                                                 std::string_view folder);

// ---------------------------------------------------------------------------
// Folders.

// Why a folder operation is refused before it touches the library: a path
// that is empty once normalised ("Folder name is empty."), or, for a move of
// the folder `from` (which must not be empty either), a path inside it ("A
// folder can't be moved inside itself."); none when it may go ahead.
std::optional<std::string> saved_folder_refusal(
    std::string_view path, std::optional<std::string_view> from = std::nullopt);
Expected<std::string, std::string> saved_create_folder(SavedStore& store, std::string_view path);
Status saved_move_folder(SavedStore& store, std::string_view from, std::string_view to);
// The number of queries that were in the folder's subtree; they are deleted
// with it, or move up one level with its subfolders.
Expected<size_t, std::string> saved_delete_folder(SavedStore& store, std::string_view path,
                                                  bool delete_queries);
// Every folder path of the library (listed or named by a query, with their
// ancestors), sorted case-insensitively.
std::vector<std::string> saved_library_tree(SavedStore& store);
// The paths of the tree whose parent is exactly `parent`.
std::vector<std::string> saved_child_folders(SavedStore& store, std::string_view parent);
// Visible queries in the folder's subtree, on the document as it is.
size_t saved_count_in_folder(const SavedStore& store, std::string_view folder,
                             std::optional<std::string_view> connection_id);
// Ids of the queries in the folder's subtree, in library order.
std::vector<std::string> saved_ids_in_folder(const SavedStore& store, std::string_view folder);

// One row of the Saved tree: a folder (path, depth, count, expanded) or a
// query (depth, and the query itself, which the caller's list holds: rows are
// rebuilt on every redraw, and copying each query into them was most of it).
struct SavedTreeRow {
  bool is_folder = false;
  std::string path;
  size_t depth = 0;
  size_t count = 0;
  bool expanded = true;
  const SavedQuery* query = nullptr;  // in `visible`, or the caller's own list
  bool flat = false;
};

// The rows below `parent` in display order: each subfolder (left out when
// it holds only other connections' queries) followed by its contents when
// not collapsed, then the folder's own queries, favourites first, then by
// name. `visible` are the queries the scope shows.
void build_saved_tree_rows(SavedStore& store, std::optional<std::string_view> connection_id,
                           const std::set<std::string, std::less<>>& collapsed,
                           std::string_view parent, size_t depth,
                           const std::vector<SavedQuery>& visible, std::vector<SavedTreeRow>& rows);

// A copy of the library as one revision held it, with every query's
// searchable text lowered once: a search over a large library then scans
// bytes instead of lowering each field of each query again.
struct SavedIndex {
  uint64_t revision = 0;
  SavedFile file;
  // Per query of `file`: its name, SQL, folder, description and tags, each
  // lowered and followed by a NUL. Shared with the index before when none
  // of them changed (a recorded run, a favourite).
  std::shared_ptr<const std::vector<std::string>> text;
};

// The index of the store's current revision: the one kept when the revision
// has not moved, else a new one made from a copy taken under the read lock.
// Building it for a large library takes a while: call it off the UI thread.
std::shared_ptr<const SavedIndex> saved_index(SavedStore& store);
// What saved_search_queries gives, as pointers into the index's copy.
std::vector<const SavedQuery*> saved_index_search(const SavedIndex& index,
                                                  std::optional<std::string_view> connection_id,
                                                  std::string_view text);
// What build_saved_tree_rows gives from the top level, over the index.
void saved_index_tree_rows(const SavedIndex& index, std::optional<std::string_view> connection_id,
                           const std::set<std::string, std::less<>>& collapsed,
                           const std::vector<const SavedQuery*>& visible,
                           std::vector<SavedTreeRow>& rows);
// What saved_library_tree gives, over the index.
std::vector<std::string> saved_index_folders(const SavedIndex& index);

// ---------------------------------------------------------------------------
// Bundles: the export form of saved queries.

// The queries with these ids (all, with the folder list, when none).
std::string saved_bundle_to_json(const SavedStore& store,
                                 const std::optional<std::vector<std::string>>& ids);
// How far an import running on another thread has come, and its stop: a
// stopped import changes nothing and fails with kSavedImportStopped.
struct SavedImportProgress {
  enum class Step : uint8_t { Reading, Merging, Writing };
  std::atomic<Step> step{Step::Reading};
  // The bundle's queries, and how many of them were merged.
  std::atomic<size_t> queries{0};
  std::atomic<size_t> merged{0};
  std::atomic<bool> stop{false};
};
inline constexpr std::string_view kSavedImportStopped =
    "The import was stopped; nothing was changed";

// Merges a bundle; exact duplicates (folder, name, SQL) are skipped. The
// number imported, or "Not a saved-queries file: " and why. An import that
// would make the library larger than it can read back is refused before
// anything changes. Time in proportion to the bundle and the library.
Expected<size_t, std::string> saved_import_bundle(SavedStore& store, std::string_view bytes,
                                                  SavedImportProgress* progress = nullptr);
// The same for a bundle file: a file that can't be opened or is not UTF-8
// text fails with "Couldn't read <path>: " and why; one larger than the
// library can hold is refused before it is read.
Expected<size_t, std::string> saved_import_bundle_file(SavedStore& store, const std::string& path,
                                                       SavedImportProgress* progress = nullptr);
// A name any file system takes: / \ : * ? " < > | and control characters
// become "_", trailing dots and spaces go, device names get a "_" prefix,
// an empty result is "saved-query"; then `suffix`.
std::string saved_export_file_name(std::string_view name, std::string_view suffix);

// ---------------------------------------------------------------------------
// The library panel's state, "library.json".

struct LibraryState {
  bool open = false;
  std::string seg = "history";
  float width = 320.0f;
  std::string scope = "conn";
  bool saved_all = false;
  bool operator==(const LibraryState&) const = default;
};

const json::RecordDesc<LibraryState>& record_desc(LibraryState*);

// Pretty JSON, keys in order, "width" as the shortest float form, no final
// line break.
std::string library_state_to_json(const LibraryState& state);
// An object or an array of up to five values; any error gives none.
std::optional<LibraryState> library_state_from_json(std::string_view text);

}  // namespace quarn::core
