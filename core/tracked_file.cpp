#include "core/tracked_file.h"

#include <map>
#include <memory>
#include <mutex>

#include "core/store.h"

namespace fs = std::filesystem;

namespace quarn::core {

namespace {

std::mutex& registry_mutex() {
  static std::mutex m;
  return m;
}

std::map<std::string, std::unique_ptr<DocumentFile>>& registry() {
  static std::map<std::string, std::unique_ptr<DocumentFile>> r;
  return r;
}

// Under registry_mutex.
DocumentFile& entry(const fs::path& path) {
  auto& slot = registry()[path.lexically_normal().string()];
  if (!slot) slot = std::make_unique<DocumentFile>(path);
  return *slot;
}

}  // namespace

bool load_tracked_document(
    const fs::path& path,
    const std::function<std::optional<std::string>(std::string_view)>& parse) {
  std::lock_guard lock(registry_mutex());
  DocumentFile& file = entry(path);
  auto bytes = file.load();
  if (!bytes) return false;
  if (auto error = parse(*bytes)) {
    file.mark_malformed(*error);
    return false;
  }
  // Good content again (mended by hand, saved by us or by another process):
  // it is saved normally, and a later breakage is a new one, kept aside and
  // told anew.
  file.mark_good();
  return true;
}

Status before_tracked_save(const fs::path& path) {
  std::lock_guard lock(registry_mutex());
  return entry(path).before_save();
}

std::optional<std::string> tracked_document_notice(const fs::path& path) {
  std::lock_guard lock(registry_mutex());
  return entry(path).notice();
}

}  // namespace quarn::core
