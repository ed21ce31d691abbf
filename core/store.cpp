#include "core/store.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <future>
#include <iterator>
#include <set>
#include <thread>
#include <unordered_set>

#include "core/platform/platform.h"
#include "core/sha256.h"
#include "core/text.h"

namespace fs = std::filesystem;

namespace quarn::core {

namespace {

// The folders the program keeps in its data folder for itself.
constexpr const char* kOwnFolders[] = {".locks",        "tabs",           "diagrams",
                                       "backup-logs",   "backup-scripts", "restore-progress",
                                       "schedule-locks"};

fs::path data_dir_path() {
  auto base = platform::roaming_app_data();
  return (base ? *base : fs::path(".")) / "Quarn-rs";
}

// The files of a data folder that an earlier version, or a folder made with
// wider rights, left readable by others: narrowed once per folder and run.
void narrow_earlier_files(const fs::path& dir) {
  static std::mutex mutex;
  static std::set<std::string> done;
  {
    std::lock_guard lock(mutex);
    if (!done.insert(dir.string()).second) return;
  }
  auto narrow_in = [](const fs::path& folder) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code e;
      if (fs::is_regular_file(it->symlink_status(e))) platform::make_private_file(it->path());
    }
  };
  narrow_in(dir);
  for (const char* name : kOwnFolders) narrow_in(dir / name);
}

// Whether `folder` is the data folder or lies in it.
bool in_data_dir(const fs::path& folder) {
  std::error_code ec;
  const fs::path data = fs::absolute(data_dir_path(), ec).lexically_normal();
  const fs::path here = fs::absolute(folder, ec).lexically_normal();
  auto d = data.begin();
  auto h = here.begin();
  for (; d != data.end(); ++d, ++h) {
    if (*d == "" && std::next(d) == data.end()) return true;  // a trailing separator
    if (h == here.end() || *d != *h) return false;
  }
  return true;
}

// The folder of a program's document: the owner's alone within the data
// folder, made as any other elsewhere.
void make_document_folder(const fs::path& folder) {
  std::error_code ec;
  if (in_data_dir(folder)) {
    (void)platform::make_private_folder(folder);
  } else {
    fs::create_directories(folder, ec);
  }
}

}  // namespace

fs::path app_data_dir() {
  fs::path dir = data_dir_path();
  // Hosts, user names, saved SQL and logs live here: the folder and the
  // folders the program keeps in it are the owner's alone, whatever rights
  // they were made with.
  (void)platform::make_private_folder(dir);
  for (const char* name : kOwnFolders) {
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(dir / name, ec))) {
      (void)platform::make_private_folder(dir / name);
    }
  }
  narrow_earlier_files(dir);
  return dir;
}

fs::path replace_extension(const fs::path& path, std::string_view ext) {
  std::string name = path.filename().string();
  size_t dot = name.rfind('.');
  // No extension: no dot, only a leading dot (".cache"), or "..".
  bool has_ext = dot != std::string::npos && dot != 0 && name != "..";
  std::string stem = has_ext ? name.substr(0, dot) : name;
  return path.parent_path() / (stem + "." + std::string(ext));
}

namespace {

std::string os_text(const std::error_code& ec) { return ec.message(); }

std::string document_key(const fs::path& path) {
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  return (ec ? path : abs).lexically_normal().string();
}

struct LockSlot {
  std::mutex mutex;
  std::thread::id owner;
  int depth = 0;
  platform::FileLock file;
};

std::mutex& lock_registry_mutex() {
  static std::mutex m;
  return m;
}

std::map<std::string, std::unique_ptr<LockSlot>>& lock_registry() {
  static std::map<std::string, std::unique_ptr<LockSlot>> r;
  return r;
}

LockSlot& lock_slot(const std::string& key) {
  std::lock_guard lock(lock_registry_mutex());
  auto& slot = lock_registry()[key];
  if (!slot) slot = std::make_unique<LockSlot>();
  return *slot;
}

fs::path lock_file_of(const fs::path& document) {
  return document.parent_path() / ".locks" / (document.filename().string() + ".lock");
}

}  // namespace

DocumentLock::DocumentLock(const fs::path& document) : key_(document_key(document)) {
  LockSlot& slot = lock_slot(key_);
  {
    std::lock_guard lock(lock_registry_mutex());
    if (slot.depth > 0 && slot.owner == std::this_thread::get_id()) {
      ++slot.depth;
      return;
    }
  }
  slot.mutex.lock();
  std::error_code ec;
  const fs::path lock_file = lock_file_of(document);
  // The program's own folder, wherever the document is.
  (void)platform::make_private_folder(lock_file.parent_path());
  // A lock file that cannot be made (read-only folder) leaves only the
  // in-process lock; the write then fails there and reports.
  slot.file = platform::FileLock::lock_exclusive(lock_file, ec);
  std::lock_guard lock(lock_registry_mutex());
  slot.owner = std::this_thread::get_id();
  slot.depth = 1;
}

DocumentLock::~DocumentLock() {
  LockSlot& slot = lock_slot(key_);
  {
    std::lock_guard lock(lock_registry_mutex());
    if (--slot.depth > 0) return;
    slot.owner = {};
  }
  slot.file.unlock();
  slot.mutex.unlock();
}

Status write_file_atomic(const fs::path& path, std::string_view data, FileFor who) {
  return write_file_atomic_in_pieces(
      path, [data](const PieceWriter& write) { return write(data); }, who);
}

Status write_file_atomic_in_pieces(const fs::path& path,
                                   const std::function<bool(const PieceWriter&)>& fill,
                                   FileFor who) {
  if (path.has_parent_path()) {
    std::error_code ec;
    if (who == FileFor::Program) {
      make_document_folder(path.parent_path());
    } else {
      fs::create_directories(path.parent_path(), ec);
    }
  }
  fs::path tmp = replace_extension(path, "tmp-" + std::to_string(platform::current_process_id()));
  // A user's file gets no lock file beside it: the temporary name is this
  // process's own, so only its threads need keeping apart.
  static std::mutex user_files;
  std::optional<DocumentLock> document_lock;
  std::unique_lock<std::mutex> user_lock;
  if (who == FileFor::Program) {
    document_lock.emplace(path);
  } else {
    user_lock = std::unique_lock(user_files);
  }
  std::error_code ec = platform::write_file_exclusive_in_pieces(tmp, fill, who != FileFor::User);
  if (!ec) ec = platform::rename_replace(tmp, path);
  if (ec) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    return fail("Couldn't save " + path.string() + ": " + os_text(ec));
  }
  return {};
}

DeferredWrite write_file_atomic_in_pieces_deferred(
    const fs::path& path, const std::function<bool(const PieceWriter&)>& fill) {
  if (path.has_parent_path()) make_document_folder(path.parent_path());
  const fs::path tmp =
      replace_extension(path, "tmp-" + std::to_string(platform::current_process_id()));
  auto failed = [](const fs::path& target, const fs::path& temp, std::error_code why) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return fail("Couldn't save " + target.string() + ": " + os_text(why));
  };
  std::error_code ec;
  {
    DocumentLock lock(path);
    ec = platform::write_file_exclusive_in_pieces(tmp, fill, true, false);
  }
  if (ec) return {failed(path, tmp, ec), {}};
  DeferredWrite out;
  out.commit = [path, tmp, failed]() -> Status {
    // The flush, the long part, holds no lock; the rename holds the
    // document's, as every writer's does.
    std::error_code flushed = platform::fsync_file(tmp);
    if (!flushed) {
      DocumentLock lock(path);
      flushed = platform::rename_replace(tmp, path);
    }
    if (flushed) return failed(path, tmp, flushed);
    return {};
  };
  return out;
}

Status write_file_replacing(const fs::path& path, std::string_view data) {
  fs::path tmp = replace_extension(path, "json.tmp");
  // The sibling's name is shared by every process: only the holder of the
  // document's lock may make it. Flushed before the rename, so that a crash
  // never leaves an empty document in place of the previous one.
  DocumentLock lock(path);
  if (auto ec = platform::write_file_exclusive(tmp, data)) return fail(os_text(ec));
  if (auto ec = platform::rename_replace(tmp, path)) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    return fail(os_text(ec));
  }
  return {};
}

namespace {

// "<stem>.tmp-<digits>": the process id, or none.
std::optional<std::uint32_t> temp_pid(const std::string& name) {
  size_t at = name.rfind(".tmp-");
  if (at == std::string::npos || at + 5 >= name.size()) return std::nullopt;
  std::uint64_t pid = 0;
  for (size_t i = at + 5; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return std::nullopt;
    pid = pid * 10 + static_cast<std::uint64_t>(name[i] - '0');
    if (pid > 0xffffffffu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(pid);
}

void remove_stale_in(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  std::vector<fs::path> found;
  for (; !ec && it != end; it.increment(ec)) found.push_back(it->path());
  for (const auto& p : found) {
    std::string name = p.filename().string();
    std::error_code e;
    if (!fs::is_regular_file(fs::symlink_status(p, e))) {
      // A planted link in place of a temporary name is never followed.
      if (!fs::is_symlink(fs::symlink_status(p, e))) continue;
    }
    if (name.size() > 5 && name.ends_with(".lock")) {
      // An earlier version's lock file beside its document: gone once free.
      std::error_code lec;
      if (fs::is_regular_file(fs::symlink_status(p, e)) && fs::file_size(p, e) == 0) {
        auto held = platform::FileLock::try_lock_exclusive(p, lec);
        if (held) fs::remove(p, e);
      }
    } else if (name.size() > 9 && name.ends_with(".json.tmp")) {
      fs::path document = p.parent_path() / name.substr(0, name.size() - 4);
      const fs::path lock_file = lock_file_of(document);
      std::error_code lec;
      (void)platform::make_private_folder(lock_file.parent_path());
      // Busy: a live writer is about to rename it; leave it.
      auto held = platform::FileLock::try_lock_exclusive(lock_file, lec);
      if (held) fs::remove(p, e);
    } else if (auto pid = temp_pid(name)) {
      if (*pid != platform::current_process_id() && !platform::process_alive(*pid)) {
        fs::remove(p, e);
      }
    }
  }
}

}  // namespace

void remove_stale_temporaries(const fs::path& folder) {
  remove_stale_in(folder);
  remove_stale_in(folder / "tabs");
  remove_stale_in(folder / "diagrams");
}

Expected<json::Value, json::Error> json_from_slice_value(std::string_view bytes) {
  return json::parse_value(bytes, true);
}

// ---------------------------------------------------------------------------
// DocumentFile

DocumentFile::DocumentFile(fs::path path) : path_(std::move(path)) {}

void DocumentFile::tell(std::string sentence) {
  if (notice_) return;
  std::fprintf(stderr, "[quarn] %s\n", sentence.c_str());
  notice_ = std::move(sentence);
}

std::optional<std::string> DocumentFile::load() {
  auto read = platform::read_regular_file(path_, limit_);
  std::string why;
  switch (read.outcome) {
    case platform::ReadOutcome::ok:
      return std::move(read.data);
    case platform::ReadOutcome::missing:
      return std::nullopt;
    case platform::ReadOutcome::not_regular:
      why = "it is not a regular file";
      break;
    case platform::ReadOutcome::too_large:
      why = "it is larger than " + format_size(limit_);
      break;
    case platform::ReadOutcome::failed:
      why = read.ec.message();
      break;
  }
  unreadable_ = true;
  tell("Couldn't read " + path_.string() + ": " + why +
       ". It will not be overwritten while it cannot be read.");
  return std::nullopt;
}

namespace {

// At most `limit` bytes of `text`, cut on a character boundary.
std::string_view utf8_prefix(std::string_view text, size_t limit) {
  if (text.size() <= limit) return text;
  size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

}  // namespace

std::string short_excerpt(std::string_view text) {
  // The start says what was found; the end holds the line and column.
  constexpr size_t kHead = 160, kTail = 60;
  if (text.size() <= kHead + kTail + 8) return std::string(text);
  std::string_view head = utf8_prefix(text, kHead);
  size_t from = text.size() - kTail;
  while (from < text.size() && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80) ++from;
  return std::string(head) + "…" + std::string(text.substr(from));
}

void DocumentFile::mark_malformed(const std::string& reason) {
  malformed_ = true;
  malformed_reason_ = reason;
  tell(path_.string() + " is not a valid document (" + short_excerpt(reason) +
       "); it starts empty and the old file is kept aside before it is next saved.");
}

void DocumentFile::mark_good() {
  unreadable_ = false;
  malformed_ = false;
  malformed_reason_.clear();
  kept_aside_.reset();
  notice_.reset();
}

namespace {

std::string utc_stamp() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

// A copy of the file kept aside earlier, by a run that did not save over it:
// the same bytes under "<name>.bad-...".
std::optional<fs::path> earlier_copy(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) return std::nullopt;
  const std::string prefix = path.filename().string() + ".bad-";
  std::optional<std::string> content;
  fs::directory_iterator it(path.parent_path(), ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::path p = it->path();
    std::error_code e;
    if (!p.filename().string().starts_with(prefix) ||
        !fs::is_regular_file(fs::symlink_status(p, e)) || fs::file_size(p, e) != size) {
      continue;
    }
    if (!content) {
      auto read = platform::read_regular_file(path, size);
      if (read.outcome != platform::ReadOutcome::ok) return std::nullopt;
      content = std::move(read.data);
    }
    auto other = platform::read_regular_file(p, size);
    if (other.outcome == platform::ReadOutcome::ok && other.data == *content) return p;
  }
  return std::nullopt;
}

}  // namespace

Status DocumentFile::before_save() {
  if (unreadable_) {
    return fail("Couldn't save " + path_.string() +
                ": the file could not be read when it was loaded, so it is left as it is");
  }
  // Each start that finds the same damage names the one copy.
  if (malformed_ && !kept_aside_) kept_aside_ = earlier_copy(path_);
  if (malformed_ && !kept_aside_) {
    // Never over an earlier copy: two breakages within one second both stay.
    fs::path aside = path_;
    aside += ".bad-" + utc_stamp();
    for (int n = 1; fs::exists(aside); ++n) {
      aside = path_;
      aside += ".bad-" + utc_stamp() + "-" + std::to_string(n);
    }
    std::error_code ec;
    fs::copy_file(path_, aside, fs::copy_options::none, ec);
    if (ec && fs::exists(path_)) {
      return fail("Couldn't save " + path_.string() +
                  ": couldn't keep the unreadable file aside (" + ec.message() + ")");
    }
    kept_aside_ = aside;
  }
  return {};
}

// ---------------------------------------------------------------------------
// Connection store

// The store's lists, for the functions of this file.
struct ConnectionStoreLists {
  static std::mutex& mutex(ConnectionStore& s) { return s.lists_mutex_; }
  // Under the lists' mutex; a null list stays as it is. The index of a new
  // list is made by index_of before the mutex is taken.
  static void put(ConnectionStore& s, ConnectionStore::IdIndex ids, ConnectionStore::Groups g) {
    if (ids) {
      s.connections_ = ids->list;
      s.ids_ = std::move(ids);
    }
    if (g) s.groups_ = std::move(g);
  }
  // Under the lists' mutex.
  static ConnectionDraft draft(const ConnectionStore& s) {
    return ConnectionDraft(s.connections_, s.groups_);
  }
};

ConnectionStore::IdIndex ConnectionStore::index_of(Connections list) {
  auto ids = std::make_shared<Ids>();
  const auto& cs = *list;
  ids->by_id.resize(cs.size());
  for (size_t i = 0; i < cs.size(); ++i) ids->by_id[i] = static_cast<std::uint32_t>(i);
  // Stable: of the places that share an id the first comes first.
  std::stable_sort(ids->by_id.begin(), ids->by_id.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return cs[a].id < cs[b].id; });
  ids->list = std::move(list);
  return ids;
}

std::optional<size_t> ConnectionStore::Ids::place(std::string_view id) const {
  const auto& cs = *list;
  const auto it =
      std::lower_bound(by_id.begin(), by_id.end(), id,
                       [&](std::uint32_t at, std::string_view x) { return cs[at].id < x; });
  if (it == by_id.end() || cs[*it].id != id) return std::nullopt;
  return *it;
}

ConnectionStore::ConnectionStore(std::filesystem::path path)
    : file(std::move(path)),
      connections_(std::make_shared<const std::vector<ConnectionConfig>>()),
      ids_(index_of(connections_)),
      groups_(std::make_shared<const std::vector<Group>>()) {}

ConnectionStore::Connections ConnectionStore::connections() const {
  std::lock_guard lock(lists_mutex_);
  return connections_;
}

ConnectionStore::Groups ConnectionStore::groups() const {
  std::lock_guard lock(lists_mutex_);
  return groups_;
}

ConnectionStore::IdIndex ConnectionStore::ids() const {
  std::lock_guard lock(lists_mutex_);
  return ids_;
}

void ConnectionStore::set_connections(std::vector<ConnectionConfig> connections) {
  auto next =
      index_of(std::make_shared<const std::vector<ConnectionConfig>>(std::move(connections)));
  std::lock_guard lock(lists_mutex_);
  ConnectionStoreLists::put(*this, std::move(next), nullptr);
}

std::vector<ConnectionConfig>& ConnectionDraft::edit_connections(size_t room) {
  if (!connections_) {
    // Room first: a copy that grows later holds both buffers while it moves.
    connections_.emplace();
    connections_->reserve(base_connections_->size() + room);
    connections_->insert(connections_->end(), base_connections_->begin(), base_connections_->end());
  }
  return *connections_;
}

std::vector<Group>& ConnectionDraft::edit_groups() {
  if (!groups_) groups_ = *base_groups_;
  return *groups_;
}

namespace {

using Digest = ConnectionStore::Digest;

// Feeds pieces of a document to SHA-256.
class Digester {
 public:
  void add(std::string_view piece) {
    size_ += piece.size();
    sha_.add(piece);
  }
  Digest finish() {
    Digest d;
    d.size = size_;
    d.sha256 = sha_.finish();
    return d;
  }

 private:
  Sha256 sha_;
  std::uint64_t size_ = 0;
};

Digest digest_of(std::string_view text) {
  Digester d;
  d.add(text);
  return d.finish();
}

// Whether the file holds what `digest` was made of, read a piece at a time;
// false also when it can't be read.
bool same_as_file(const fs::path& path, const Digest& digest) {
  std::error_code ec;
  if (fs::file_size(path, ec) != digest.size || ec) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  Digester d;
  std::string piece(std::min<std::uint64_t>(digest.size, 1 << 20), '\0');
  for (std::uint64_t left = digest.size; left > 0;) {
    const size_t n = static_cast<size_t>(std::min<std::uint64_t>(piece.size(), left));
    if (!in.read(piece.data(), static_cast<std::streamsize>(n))) return false;
    d.add(std::string_view(piece.data(), n));
    left -= n;
  }
  // Nothing may follow what was read.
  if (in.peek() != std::char_traits<char>::eof()) return false;
  return d.finish() == digest;
}

// The group names that connections use without a group record, in order.
std::vector<std::string> missing_groups(const std::vector<ConnectionConfig>& connections,
                                        const std::vector<Group>& groups) {
  std::unordered_set<std::string_view> known;
  for (const auto& grp : groups) known.insert(grp.name);
  std::vector<std::string> missing;
  for (const auto& conn : connections) {
    if (!conn.group.empty() && known.insert(conn.group).second) missing.push_back(conn.group);
  }
  return missing;
}

void add_groups(std::vector<Group>& groups, std::vector<std::string> names) {
  for (auto& name : names) groups.push_back(Group{std::move(name), "#64748B", false});
}

// The lists of a parsed document in the store, with the groups it lacks.
// The caller holds the lists' mutex.
void put_parsed_held(ConnectionStore& store, StoreFile parsed) {
  add_groups(parsed.groups, missing_groups(parsed.connections, parsed.groups));
  ConnectionStoreLists::put(
      store,
      ConnectionStore::index_of(
          std::make_shared<const std::vector<ConnectionConfig>>(std::move(parsed.connections))),
      std::make_shared<const std::vector<Group>>(std::move(parsed.groups)));
}

// Reads the document into a store that nobody else sees yet, or whose lists'
// mutex the caller holds.
void read_into(ConnectionStore& store) {
  if (auto bytes = store.file.load()) {
    auto parsed = json::from_text<StoreFile>(*bytes, true);
    if (parsed) {
      put_parsed_held(store, std::move(*parsed));
      store.disk_digest = digest_of(*bytes);
    } else {
      store.file.mark_malformed(parsed.error().text());
    }
  }
}

void forget_credential(std::string_view id) {
  platform::credential_delete(kConnectionPasswordService, id);
}

}  // namespace

namespace {

std::mutex g_ahead_mutex;
std::shared_ptr<ConnectionStore> g_ahead;

std::shared_ptr<ConnectionStore> start_reading_store() {
  fs::path dir = app_data_dir();
  auto store = std::make_shared<ConnectionStore>(dir / "connections.json");
  store->reading.store(true, std::memory_order_relaxed);
  // Read in the background, so that a large document does not hold the
  // window's start. The reader holds the store's mutexes before the store is
  // handed out and until the lists are in: whoever reads or changes the
  // store meanwhile waits for them, and no save can come before the read.
  std::promise<void> held;
  std::future<void> taken = held.get_future();
  // A thread of the store's own, joined when the store goes: the start does
  // not wait for the database runtime to be built.
  ConnectionStore* raw = store.get();
  store->reader = std::thread([store = raw, dir, held = std::move(held)]() mutable {
    std::scoped_lock lock(store->save_mutex, ConnectionStoreLists::mutex(*store));
    held.set_value();
    // The workspace's store is made once, at start: the time to sweep what
    // writers that died left behind.
    remove_stale_temporaries(dir);
    read_into(*store);
    if (store->file.malformed()) {
      DocumentLock file_lock(store->path());
      // A failure here is said again by the first save, which it refuses.
      (void)store->file.before_save();
    }
    store->reading.store(false, std::memory_order_release);
  });
  taken.wait();
  return store;
}

}  // namespace

void read_connection_store_ahead() {
  auto store = start_reading_store();
  std::lock_guard lock(g_ahead_mutex);
  g_ahead = std::move(store);
}

std::shared_ptr<ConnectionStore> load_connection_store() {
  std::shared_ptr<ConnectionStore> ahead;
  {
    std::lock_guard lock(g_ahead_mutex);
    ahead = std::move(g_ahead);
  }
  if (ahead && ahead->path() == app_data_dir() / "connections.json") return ahead;
  return start_reading_store();
}

void wait_until_read(ConnectionStore& store) {
  if (!store.loaded()) std::lock_guard wait(store.save_mutex);
}

namespace {

// Takes the document as it is on disk when it differs from what this
// process last saw: another process changed it. Under save_mutex.
void refresh_from_disk(ConnectionStore& store) {
  // Most often the file is what this process wrote: that is told a piece at
  // a time, without a second copy of a large document.
  if (store.disk_digest && same_as_file(store.path(), *store.disk_digest)) {
    store.file.mark_good();
    return;
  }
  auto bytes = store.file.load();
  if (!bytes) return;  // missing, or unreadable (then saving is refused)
  auto parsed = json::from_text<StoreFile>(*bytes, true);
  if (!parsed) {
    store.file.mark_malformed(parsed.error().text());
    return;
  }
  store.file.mark_good();
  {
    std::lock_guard lists(ConnectionStoreLists::mutex(store));
    put_parsed_held(store, std::move(*parsed));
  }
  store.disk_digest = digest_of(*bytes);
}

// The document text of these lists, written into `room`.
std::string document_of(const std::vector<ConnectionConfig>& connections,
                        const std::vector<Group>& groups, std::string room) {
  // As the codec of StoreFile writes it, from the lists where they are.
  json::Writer w(true, std::move(room));
  w.begin_object();
  w.key("connections");
  json::Codec<std::vector<ConnectionConfig>>::write(w, connections);
  w.key("groups");
  json::Codec<std::vector<Group>>::write(w, groups);
  w.end_object();
  return w.take();
}

// Room for the document of `count` connections, judged by the one last
// read or written: a text that grows by doubling holds its old and new
// buffers at once.
std::string room_for(const ConnectionStore& store, size_t before, size_t count) {
  std::string room;
  if (!store.disk_digest) return room;
  const size_t bytes = static_cast<size_t>(store.disk_digest->size);
  const size_t each = before == 0 ? 0 : bytes / before;
  room.reserve(std::max(bytes, each * count) + std::max(bytes, each * count) / 8 + 4096);
  return room;
}

std::string too_large(const ConnectionStore& store, size_t bytes) {
  return "Couldn't save " + store.path().string() + ": the connections would take " +
         format_size(bytes) + ", more than the " + format_size(store.file.limit()) +
         " a connections file can hold; nothing was changed";
}

// Under save_mutex and the document's lock.
Status write_text(ConnectionStore& store, std::string text) {
  if (auto st = store.file.before_save(); !st) return st;
  if (auto st = write_file_replacing(store.path(), text); !st) return st;
  store.disk_digest = digest_of(text);
  return {};
}

}  // namespace

// The group list is copied only when a group is missing.
void add_missing_groups(ConnectionDraft& draft) {
  auto missing = missing_groups(draft.connections(), draft.groups());
  if (!missing.empty()) add_groups(draft.edit_groups(), std::move(missing));
}

// One read-modify-write of the document, whole under its inter-process
// lock: the change is applied to what is on disk now, so that a change
// another process saved meanwhile is kept.
Status change_connections(ConnectionStore& store,
                          const std::function<Status(ConnectionDraft&)>& change) {
  std::lock_guard s(store.save_mutex);
  DocumentLock lock(store.path());
  refresh_from_disk(store);
  std::optional<ConnectionDraft> draft;
  {
    std::lock_guard lists(ConnectionStoreLists::mutex(store));
    draft.emplace(ConnectionStoreLists::draft(store));
  }
  const size_t before = draft->connections().size();
  if (auto st = change(*draft); !st) return st;
  // The document on disk already says what the lists say.
  if (!draft->connections_edited() && !draft->groups_edited()) return {};
  // What the change let go of (an import's plan) is handed back before the
  // document is written beside the lists.
  platform::release_free_memory();
  std::string text = document_of(draft->connections(), draft->groups(),
                                 room_for(store, before, draft->connections().size()));
  // A document past the limit is never written: it could not be read back,
  // and every later save would fail with it. The store keeps its lists.
  if (text.size() > store.file.limit()) return fail(too_large(store, text.size()));
  // A write that fails keeps the change in memory, as the user made it: the
  // next save that works writes it.
  Status written = write_text(store, std::move(text));
  ConnectionStore::IdIndex next_c;
  ConnectionStore::Groups next_g;
  if (auto& c = draft->next_connections()) {
    next_c = ConnectionStore::index_of(
        std::make_shared<const std::vector<ConnectionConfig>>(std::move(*c)));
  }
  if (auto& g = draft->next_groups()) {
    next_g = std::make_shared<const std::vector<Group>>(std::move(*g));
  }
  std::lock_guard lists(ConnectionStoreLists::mutex(store));
  ConnectionStoreLists::put(store, std::move(next_c), std::move(next_g));
  return written;
  // The lists replaced are freed with the draft, outside the lists' mutex,
  // once no reader holds them.
}

bool follow_store_file(ConnectionStore& store) {
  std::lock_guard s(store.save_mutex);
  const ConnectionStore::Connections before = store.connections();
  const ConnectionStore::Groups groups_before = store.groups();
  refresh_from_disk(store);
  return store.connections() != before || store.groups() != groups_before;
}

std::shared_ptr<ConnectionStore> load_store_file(const fs::path& path) {
  auto store = std::make_shared<ConnectionStore>(path);
  read_into(*store);
  return store;
}

Status save_store_file(ConnectionStore& store) {
  std::lock_guard s(store.save_mutex);
  DocumentLock lock(store.path());
  const auto connections = store.connections();
  const auto groups = store.groups();
  std::string text = document_of(*connections, *groups, {});
  if (text.size() > store.file.limit()) return fail(too_large(store, text.size()));
  return write_text(store, std::move(text));
}

std::optional<ConnectionConfig> find_connection(ConnectionStore& store, std::string_view id) {
  const auto ids = store.ids();
  if (const ConnectionConfig* c = ids->find(id)) return *c;
  return std::nullopt;
}

std::vector<ConnectionConfig> list_connections(ConnectionStore& store) {
  return *store.connections();
}

Status save_connection(ConnectionStore& store, ConnectionConfig connection,
                       std::optional<std::string> password, std::string* password_problem) {
  if (password) {
    auto kept = store_connection_password(store, connection, *password);
    if (!kept && password_problem != nullptr) *password_problem = kept.error();
  }
  // A connection that no longer keeps its password loses the stored entry,
  // so that switching the option off really forgets the secret.
  if (!connection.save_password) forget_credential(connection.id);
  return change_connections(store, [&](ConnectionDraft& d) -> Status {
    auto& cs = d.edit_connections();
    for (auto& c : cs) {
      if (c.id == connection.id) {
        c = connection;
        return {};
      }
    }
    cs.push_back(connection);
    return {};
  });
}

Status update_connections(ConnectionStore& store,
                          const std::function<void(std::vector<ConnectionConfig>&)>& change) {
  std::vector<std::string> stopped_saving;
  auto st = change_connections(store, [&](ConnectionDraft& d) -> Status {
    std::unordered_set<std::string> saving;
    for (const auto& c : d.connections()) {
      if (c.save_password) saving.insert(c.id);
    }
    auto& cs = d.edit_connections();
    change(cs);
    for (const auto& c : cs) {
      if (!c.save_password && saving.count(c.id)) stopped_saving.push_back(c.id);
    }
    add_missing_groups(d);
    return {};
  });
  // Only for a change the store kept: a refused one keeps the passwords too.
  if (!stopped_saving.empty()) {
    const auto now = store.connections();
    for (const auto& c : *now) {
      if (!c.save_password &&
          std::find(stopped_saving.begin(), stopped_saving.end(), c.id) != stopped_saving.end()) {
        forget_credential(c.id);
      }
    }
  }
  return st;
}

std::string format_utc_rfc3339(std::chrono::sys_time<std::chrono::nanoseconds> t) {
  using namespace std::chrono;
  auto day = floor<days>(t);
  year_month_day ymd{day};
  hh_mm_ss<nanoseconds> hms{t - day};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02ld:%02ld:%02ld", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<long>(hms.hours().count()), static_cast<long>(hms.minutes().count()),
                static_cast<long>(hms.seconds().count()));
  return std::string(buf) + json::format_fraction(static_cast<uint32_t>(hms.subseconds().count())) +
         "+00:00";
}

std::string utc_now_rfc3339() {
  return format_utc_rfc3339(
      std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
}

void touch_last_used(ConnectionStore& store, std::string_view id) {
  record_last_use(store, id);
  (void)write_recorded_uses(store);
}

void record_last_use(ConnectionStore& store, std::string_view id) {
  std::string now = utc_now_rfc3339();
  std::lock_guard lock(store.uses_mutex);
  store.uses.emplace_back(std::string(id), std::move(now));
}

bool write_recorded_uses(ConnectionStore& store) {
  std::lock_guard writing(store.uses_writing);
  std::vector<std::pair<std::string, std::string>> uses;
  {
    std::lock_guard lock(store.uses_mutex);
    uses.swap(store.uses);
  }
  // A writer before this one took them.
  if (uses.empty()) return false;
  bool changed = false;
  // A failed save is dropped: the use is kept in memory, and the next save
  // that works writes it.
  (void)change_connections(store, [&](ConnectionDraft& d) -> Status {
    for (const auto& [id, at] : uses) {
      const auto& now = d.connections();
      for (size_t i = 0; i < now.size(); ++i) {
        if (now[i].id == id && now[i].last_used != at) {
          d.edit_connections()[i].last_used = at;
          changed = true;
        }
      }
    }
    if (changed) add_missing_groups(d);
    return {};
  });
  return changed;
}

Expected<ConnectionConfig> duplicate_connection(ConnectionStore& store, std::string_view id) {
  auto source = find_connection(store, id);
  if (!source) return fail("Connection not found");
  ConnectionConfig copy = *source;
  copy.id = new_uuid_v4();
  copy.name = source->name + " (copy)";
  copy.last_used.reset();
  auto password = load_connection_password(store, id);
  if (auto st = save_connection(store, copy, password); !st) return fail(st.error());
  return copy;
}

Status delete_connection(ConnectionStore& store, const std::vector<std::string>& ids) {
  for (const auto& id : ids) {
    {
      std::lock_guard lock(store.passwords_mutex);
      store.passwords.erase(id);
    }
    forget_credential(id);
  }
  return change_connections(store, [&](ConnectionDraft& d) -> Status {
    std::erase_if(d.edit_connections(), [&](const ConnectionConfig& c) {
      for (const auto& id : ids) {
        if (c.id == id) return true;
      }
      return false;
    });
    return {};
  });
}

Status save_group(ConnectionStore& store, Group group) {
  return change_connections(store, [&](ConnectionDraft& d) -> Status {
    auto& gs = d.edit_groups();
    for (auto& g : gs) {
      if (g.name == group.name) {
        g = group;
        return {};
      }
    }
    gs.push_back(group);
    return {};
  });
}

Status remove_group(ConnectionStore& store, std::string_view name) {
  return change_connections(store, [&](ConnectionDraft& d) -> Status {
    std::erase_if(d.edit_groups(), [&](const Group& g) { return g.name == name; });
    const auto& now = d.connections();
    if (std::none_of(now.begin(), now.end(), [&](const auto& c) { return c.group == name; })) {
      return {};
    }
    for (auto& c : d.edit_connections()) {
      if (c.group == name) c.group.clear();
    }
    return {};
  });
}

Status rename_group(ConnectionStore& store, std::string_view old_name, std::string_view new_name) {
  std::string trimmed(trim_unicode(new_name));
  if (trimmed.empty()) return fail("Group name can't be empty");
  return change_connections(store, [&](ConnectionDraft& d) -> Status {
    if (old_name != trimmed) {
      for (const auto& grp : d.groups()) {
        if (grp.name == trimmed) return fail("A group named \"" + trimmed + "\" already exists");
      }
    }
    for (auto& grp : d.edit_groups()) {
      if (grp.name == old_name) {
        grp.name = trimmed;
        break;
      }
    }
    for (auto& conn : d.edit_connections()) {
      if (conn.group == old_name) conn.group = trimmed;
    }
    return {};
  });
}

Expected<std::string> export_connections_json(ConnectionStore& store,
                                              const std::vector<std::string>& ids) {
  StoreFile doc;
  const auto connections = store.connections();
  for (const auto& c : *connections) {
    bool selected = ids.empty();
    for (const auto& id : ids) {
      if (c.id == id) selected = true;
    }
    if (selected) doc.connections.push_back(c);
  }
  std::set<std::string> names;
  for (const auto& c : doc.connections) names.insert(c.group);
  const auto groups = store.groups();
  for (const auto& g : *groups) {
    if (names.count(g.name)) doc.groups.push_back(g);
  }
  return json::to_document(doc);
}

Expected<size_t> import_connections(ConnectionStore& store, std::string_view text) {
  // Editors of other systems start a file with a byte-order mark.
  text = json::without_utf8_bom(text);
  StoreFile doc;
  if (auto parsed = json::from_text<StoreFile>(text, true)) {
    doc = std::move(*parsed);
  } else {
    auto list = json::from_text<std::vector<ConnectionConfig>>(text, true);
    if (!list) {
      // The reading that got further is the one the file meant: a document
      // breaks inside it, where the bare list stops at its first brace; a
      // list that breaks at once is taken for the bare list.
      const json::Error& e = json::further_of(list.error(), parsed.error());
      return fail("Not a Quarn connections file: " + e.text());
    }
    doc.connections = std::move(*list);
  }
  auto st = change_connections(store, [&](ConnectionDraft& d) -> Status {
    auto& cs = d.edit_connections(doc.connections.size());
    std::unordered_set<std::string> taken;
    for (const auto& existing : cs) taken.insert(existing.id);
    for (auto& conn : doc.connections) {
      if (!taken.insert(conn.id).second) {
        conn.id = new_uuid_v4();
        taken.insert(conn.id);
      }
      cs.push_back(conn);
    }
    std::unordered_set<std::string> names;
    for (const auto& existing : d.groups()) names.insert(existing.name);
    for (auto& grp : doc.groups) {
      if (names.insert(grp.name).second) d.edit_groups().push_back(grp);
    }
    return {};
  });
  if (!st) return fail(st.error());
  return doc.connections.size();
}

Status store_connection_password(ConnectionStore& store, const ConnectionConfig& connection,
                                 std::string_view password) {
  {
    std::lock_guard lock(store.passwords_mutex);
    store.passwords[connection.id] = std::string(password);
  }
  if (!connection.save_password) return {};
  std::string why;
  if (!platform::credential_write(kConnectionPasswordService, connection.id, password, &why)) {
    if (why.empty()) why = "it did not say why";
    return fail("Couldn't save the password in the system credential store: " + why);
  }
  return {};
}

std::optional<std::string> load_connection_password(ConnectionStore& store, std::string_view id) {
  {
    std::lock_guard lock(store.passwords_mutex);
    auto it = store.passwords.find(std::string(id));
    if (it != store.passwords.end()) return it->second;
  }
  // The credential store is read only for a connection that keeps its
  // password there; an entry left by an earlier setting is not used.
  auto conn = find_connection(store, id);
  if (!conn || !conn->save_password) return std::nullopt;
  return platform::credential_read(kConnectionPasswordService, id);
}

}  // namespace quarn::core
