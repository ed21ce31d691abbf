/*
 * Keeps one DocumentFile per normalized path for as long as the process runs, so that loads,
 * limits, save checks and notices about a file share one record. Each public function finds the
 * entry under the registry's lock, lets that go, and then works under the entry's own lock. A load
 * marks the document good or malformed, and the later save checks and notices go by that mark.
 */
#include "core/tracked_file.h"

#include <map>
#include <memory>
#include <mutex>

#include "core/platform/platform.h"
#include "core/store.h"
#include "core/text.h"

namespace fs = std::filesystem;

namespace quarn::core {

namespace {

std::mutex& registry_mutex() {
  static std::mutex m;
  return m;
}

// A document and the lock of its own that a load or a save holds.
struct Tracked {
  explicit Tracked(const fs::path& path) : file(path) {}
  std::mutex mutex;
  DocumentFile file;
};

// Callers must hold registry_mutex(). Entries are never erased, so a reference to one stays valid
// after that lock is released.
std::map<std::string, std::unique_ptr<Tracked>>& registry() {
  static std::map<std::string, std::unique_ptr<Tracked>> r;
  return r;
}

// The registry is held only to find the entry: a large document being read
// and parsed must not hold up the loads and saves of the others.
Tracked& entry(const fs::path& path) {
  std::lock_guard lock(registry_mutex());
  // The key is normalized as text only: "a/./b" and "a/b" share an entry, but a symbolic link or a
  // relative spelling of an absolute path gets its own.
  auto& slot = registry()[path.lexically_normal().string()];
  if (!slot) slot = std::make_unique<Tracked>(path);
  return *slot;
}

}  // namespace

// `parse` returns an error text, or nothing when the content is good. It runs under the document's
// lock, which is not recursive, so it must not call back into these functions for the same path.
bool load_tracked_document(
    const fs::path& path,
    const std::function<std::optional<std::string>(std::string_view)>& parse) {
  Tracked& tracked = entry(path);
  std::lock_guard lock(tracked.mutex);
  DocumentFile& file = tracked.file;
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

// True when read and parsed, false when there is no file, an error for everything else. It reads
// the file itself instead of through load(), so each outcome can have its own message.
Expected<bool> load_tracked_document_strict(
    const fs::path& path,
    const std::function<std::optional<std::string>(std::string_view)>& parse) {
  Tracked& tracked = entry(path);
  std::lock_guard lock(tracked.mutex);
  DocumentFile& file = tracked.file;
  auto read = platform::read_regular_file(path, file.limit());
  switch (read.outcome) {
    case platform::ReadOutcome::ok:
      break;
    case platform::ReadOutcome::missing:
      file.mark_good();
      return false;
    case platform::ReadOutcome::not_regular:
      // This and the next two outcomes say nothing about the content, so the document's mark stays
      // as it was.
      return fail(path.string() + " is not a regular file");
    case platform::ReadOutcome::too_large:
      return fail(path.string() + " is larger than " + format_size(file.limit()));
    case platform::ReadOutcome::failed:
      return fail(path.string() + ": " + read.ec.message());
  }
  if (auto error = parse(read.data)) {
    // Marked good first, so that this breakage counts as a new one even if an earlier one is still
    // on record.
    file.mark_good();
    file.mark_malformed(*error);
    // Nothing is being saved; the call is made for the copy it keeps aside, so it must come before
    // kept_aside() is read. If it fails, its error is joined to the parser's.
    if (auto st = file.before_save(); !st) return fail(short_excerpt(*error) + "; " + st.error());
    std::string out = short_excerpt(*error);
    if (file.kept_aside())
      out += "; the file is left as it is and a copy was kept as " + file.kept_aside()->string();
    return fail(out);
  }
  file.mark_good();
  return true;
}

std::uint64_t tracked_document_limit(const fs::path& path) {
  Tracked& tracked = entry(path);
  std::lock_guard lock(tracked.mutex);
  return tracked.file.limit();
}

void set_tracked_document_limit(const fs::path& path, std::uint64_t bytes) {
  Tracked& tracked = entry(path);
  std::lock_guard lock(tracked.mutex);
  // Takes effect from the next read, as the strict load asks for the limit each time.
  tracked.file.set_limit(bytes);
}

Status before_tracked_save(const fs::path& path) {
  Tracked& tracked = entry(path);
  std::lock_guard lock(tracked.mutex);
  return tracked.file.before_save();
}

std::optional<std::string> tracked_document_notice(const fs::path& path) {
  Tracked& tracked = entry(path);
  std::lock_guard lock(tracked.mutex);
  return tracked.file.notice();
}

std::optional<std::string> tracked_document_trouble(const fs::path& path, std::string_view what,
                                                    std::string_view then) {
  Tracked& tracked = entry(path);
  std::lock_guard lock(tracked.mutex);
  DocumentFile& file = tracked.file;
  if (!file.notice()) return std::nullopt;
  if (!file.malformed()) return *file.notice();
  // The copy is made before the message is built, because the message names it. Without a copy the
  // plain notice is given instead. With `what` as "The list" and `then` as "it starts empty", the
  // result begins "The list couldn't be read (...), so it starts empty."
  if (auto st = file.before_save(); !st) return st.error();
  if (!file.kept_aside()) return *file.notice();
  return std::string(what) + " couldn't be read (" + short_excerpt(file.malformed_reason()) +
         "), so " + std::string(then) + ". The file was kept aside as " +
         file.kept_aside()->string() + ".";
}

}  // namespace quarn::core
