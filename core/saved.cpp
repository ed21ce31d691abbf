#include "core/saved.h"

#include <set>

#include "core/result.h"
#include "core/store.h"
#include "core/text.h"
#include "core/tracked_file.h"

namespace fs = std::filesystem;

namespace quarn::core {

namespace {

std::optional<fs::file_time_type> last_write(const fs::path& path) {
  std::error_code ec;
  auto t = fs::last_write_time(path, ec);
  if (ec) return std::nullopt;
  return t;
}

// Reads the library through the tracked document of its path; none when the
// file is missing, unreadable or malformed.
std::optional<SavedFile> read_library(const fs::path& path) {
  std::optional<SavedFile> doc;
  load_tracked_document(path, [&](std::string_view bytes) -> std::optional<std::string> {
    auto parsed = saved_library_from_json(bytes);
    if (!parsed) return parsed.error().text();
    doc = std::move(*parsed);
    return std::nullopt;
  });
  return doc;
}

}  // namespace

std::shared_ptr<SavedStore> load_saved_file(const fs::path& path) {
  auto store = std::make_shared<SavedStore>(path);
  if (auto doc = read_library(path)) store->document = std::move(*doc);
  store->file_time = last_write(path);
  return store;
}

void saved_reload_if_changed(SavedStore& store) {
  auto now = last_write(store.path);
  if (!now) return;
  std::lock_guard time_lock(store.file_time_mutex);
  if (store.file_time && *store.file_time == *now) return;
  if (auto doc = read_library(store.path)) {
    {
      std::unique_lock doc_lock(store.document_mutex);
      store.document = std::move(*doc);
    }
    store.revision.fetch_add(1);
  }
  store.file_time = now;
}

uint64_t saved_revision(const SavedStore& store) { return store.revision.load(); }

Status saved_write_cycle(SavedStore& store, const std::function<Status(SavedFile&)>& change) {
  // The whole cycle under the file's inter-process lock: another Quarn's
  // change, saved meanwhile, is read in before this one is applied.
  DocumentLock file_lock(store.path);
  {
    // A file's time may not change between two quick saves: read it anew.
    std::lock_guard time_lock(store.file_time_mutex);
    store.file_time.reset();
  }
  saved_reload_if_changed(store);
  {
    std::unique_lock doc_lock(store.document_mutex);
    SavedFile copy = store.document;
    if (auto st = change(copy); !st) return st;
    copy.version = 1;
    std::string text = saved_library_to_json(copy);
    if (auto st = before_tracked_save(store.path); !st) return st;
    if (auto st = write_file_atomic(store.path, text); !st) return st;
    store.document = std::move(copy);
  }
  {
    std::lock_guard time_lock(store.file_time_mutex);
    store.file_time = last_write(store.path);
  }
  store.revision.fetch_add(1);
  return {};
}

std::shared_ptr<SavedStore> saved_queries_path() {
  static const std::shared_ptr<SavedStore> store =
      load_saved_file(app_data_dir() / "saved_queries.json");
  return store;
}

std::string unique_saved_query_name(std::span<const SavedQuery> queries, std::string_view wanted,
                                    std::string_view folder,
                                    std::optional<std::string_view> exclude_id) {
  const std::string base(trim_unicode(wanted));
  std::vector<std::string> names;
  for (const SavedQuery& q : queries) {
    if (q.folder != folder) continue;
    if (exclude_id && q.id == *exclude_id) continue;
    names.push_back(unicode_lower(q.name));
  }
  const std::set<std::string> taken(names.begin(), names.end());
  if (taken.count(unicode_lower(base)) == 0) return base;
  for (uint64_t n = 2;; ++n) {
    std::string candidate = base + " " + std::to_string(n);
    if (taken.count(unicode_lower(candidate)) == 0) return candidate;
  }
}

}  // namespace quarn::core
