// The data folder, the document writers, and the saved-connections store.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/expected.h"
#include "core/json.h"
#include "core/records/connection.h"

namespace quarn::core {

// The data folder ("Quarn-rs" in the roaming application-data folder, or in
// the current directory when that cannot be resolved). Created at every call;
// a failure to create it is ignored.
std::filesystem::path app_data_dir();

// The path with the extension of its file name replaced by `ext`; a name
// without an extension gets "." and `ext` appended.
std::filesystem::path replace_extension(const std::filesystem::path& path, std::string_view ext);

// Whom a written file is for.
enum class FileFor : std::uint8_t {
  // The program's own document: readable by the owner only, written under
  // its DocumentLock.
  Program,
  // A file the user asked for (an export): the permissions the user's umask
  // gives, and nothing is left beside it.
  User,
  // As User, for a file that holds secrets: readable by the owner only.
  UserSecret,
};

// Flushed writer: "<name>.tmp-<pid>" sibling, flushed, renamed over the
// target. Failure: "Couldn't save <target>: <error>".
Status write_file_atomic(const std::filesystem::path& path, std::string_view data,
                         FileFor who = FileFor::Program);
// The same with the content written by `fill` in pieces, through the writer
// it is handed (false once a write failed), so that a large document is
// never whole in memory; `fill` returns false when it stops. Whatever stops
// it, the target keeps its previous content.
using PieceWriter = std::function<bool(std::string_view)>;
Status write_file_atomic_in_pieces(const std::filesystem::path& path,
                                   const std::function<bool(const PieceWriter&)>& fill,
                                   FileFor who = FileFor::Program);

// write_file_atomic_in_pieces in two steps, for a caller that must not wait
// for the disk: the temporary is filled now, and the returned commit forces
// it to disk and renames it over the target, on any thread. Until the commit
// has run, nothing else in this process may write `path`. An empty commit
// comes with the fill's failure, after which the target is as it was. For
// the program's own documents: their lock is taken for the fill and again
// for the rename.
struct DeferredWrite {
  Status filled;
  std::function<Status()> commit;
};
DeferredWrite write_file_atomic_in_pieces_deferred(
    const std::filesystem::path& path, const std::function<bool(const PieceWriter&)>& fill);

// Replacing writer: "<name>.json.tmp" sibling, flushed, renamed over the
// target. Failure: the operating system's text of the failing step.
Status write_file_replacing(const std::filesystem::path& path, std::string_view data);

// The largest document a loader reads; a larger file is refused with a
// sentence and left untouched.
inline constexpr std::uint64_t kDocumentLimit = 256ull << 20;

// Holds the inter-process lock of a document: an exclusive lock on its lock
// file ("<name>.lock" in the hidden folder ".locks" beside the document,
// out of the user's sight), taken by every read-modify-write of the
// document and by its writers, so that two processes never interleave their
// changes nor their temporary files. Re-entrant on the thread that holds it;
// other threads of this process wait like other processes do.
class DocumentLock {
 public:
  explicit DocumentLock(const std::filesystem::path& document);
  ~DocumentLock();
  DocumentLock(const DocumentLock&) = delete;
  DocumentLock& operator=(const DocumentLock&) = delete;

 private:
  std::string key_;
};

// Removes what writers that died left in `folder` and its "tabs" and
// "diagrams" folders: "json.tmp" siblings whose document nobody is writing,
// "tmp-<pid>" siblings of processes that no longer run, and the empty lock
// files that earlier versions kept beside the documents, once nobody holds
// them.
void remove_stale_temporaries(const std::filesystem::path& folder);

// One generic JSON value; only white space may follow it.
Expected<json::Value, json::Error> json_from_slice_value(std::string_view bytes);

// A read error as a message quotes it: its start and its end (where the
// line and column are), never a whole long value.
std::string short_excerpt(std::string_view text);

// How a stored document was found when it was loaded, so that its next save
// never destroys what could not be read: only a missing file starts empty
// without ceremony; a file that exists but cannot be read is never
// overwritten in this run; a file that does not parse is copied aside
// (".bad-" and a UTC timestamp) before the first save replaces it. The user
// is told once, on standard error, and `notice()` keeps the sentence for the
// views.
class DocumentFile {
 public:
  explicit DocumentFile(std::filesystem::path path);

  // The whole content, or none when the file is missing or unreadable.
  std::optional<std::string> load();
  // The largest content this document may have: what load() reads, and so
  // what its owner must not write (kDocumentLimit; tests set less).
  std::uint64_t limit() const { return limit_; }
  void set_limit(std::uint64_t bytes) { limit_ = bytes; }
  // The owner found the content unusable (`reason`: the read error).
  void mark_malformed(const std::string& reason);
  // The owner parsed the content: whatever was learned before no longer
  // holds, and a later breakage is told anew.
  void mark_good();
  // To be called before every write: refuses while the file could not be
  // read, and keeps a malformed file aside once.
  Status before_save();

  const std::filesystem::path& path() const { return path_; }
  const std::optional<std::string>& notice() const { return notice_; }
  bool unreadable() const { return unreadable_; }
  bool malformed() const { return malformed_; }
  // The read error of a malformed file, as mark_malformed was given it.
  const std::string& malformed_reason() const { return malformed_reason_; }
  // Where the malformed content was kept, once it was.
  const std::optional<std::filesystem::path>& kept_aside() const { return kept_aside_; }

 private:
  void tell(std::string sentence);

  std::filesystem::path path_;
  std::uint64_t limit_ = kDocumentLimit;
  bool unreadable_ = false;
  bool malformed_ = false;
  std::string malformed_reason_;
  std::optional<std::filesystem::path> kept_aside_;
  std::optional<std::string> notice_;
};

// The credential-store service under which connection passwords are kept;
// the account is the connection's id.
inline constexpr std::string_view kConnectionPasswordService = "quarn.connection-password";

// The saved connections and groups of "connections.json", with the passwords
// learned in this run. The lists are shared and never changed once handed
// out: a reader keeps the ones it got, and a change builds the next lists
// once and puts them in their place, so that the manager, an import and the
// writer share one copy. The passwords' lock is never held with another,
// nor while the credential store is called.
class ConnectionStore {
 public:
  using Connections = std::shared_ptr<const std::vector<ConnectionConfig>>;
  using Groups = std::shared_ptr<const std::vector<Group>>;
  // A list with its places in the order of their ids (an id two share
  // gives the first), made once beside each list the store puts in place,
  // off the UI thread wherever the list is made there: a look-up by id is
  // then no walk over thousands of connections, for four bytes a connection.
  struct Ids {
    Connections list;
    std::vector<std::uint32_t> by_id;
    // The place of `id` in `list`, or none.
    std::optional<size_t> place(std::string_view id) const;
    const ConnectionConfig* find(std::string_view id) const {
      const auto at = place(id);
      return at ? &(*list)[*at] : nullptr;
    }
  };
  using IdIndex = std::shared_ptr<const Ids>;
  static IdIndex index_of(Connections list);

  explicit ConnectionStore(std::filesystem::path path);
  ~ConnectionStore() {
    if (reader.joinable()) reader.join();
  }
  ConnectionStore(const ConnectionStore&) = delete;
  ConnectionStore& operator=(const ConnectionStore&) = delete;

  const std::filesystem::path& path() const { return file.path(); }

  // The lists as they are now; while the document is read, these wait for it.
  Connections connections() const;
  Groups groups() const;
  // The connections as they are now with their ids' places (`list` is what
  // connections() returns).
  IdIndex ids() const;
  // Puts this list in place without saving it (a store being set up).
  void set_connections(std::vector<ConnectionConfig> connections);

  std::mutex passwords_mutex;
  std::map<std::string, std::string> passwords;

  // Serialises the saves and guards `file` and `disk_digest`.
  std::mutex save_mutex;
  DocumentFile file;
  // The document as this process last read or wrote it (its size and
  // SHA-256), so that a change made by another process is seen before the
  // next change without keeping a copy of the text.
  struct Digest {
    std::uint64_t size = 0;
    std::array<unsigned char, 32> sha256{};
    bool operator==(const Digest&) const = default;
  };
  std::optional<Digest> disk_digest;

  // Uses of connections recorded by record_last_use (id, time), in the
  // order they came, until write_recorded_uses takes them.
  std::mutex uses_mutex;
  std::vector<std::pair<std::string, std::string>> uses;
  // Held by write_recorded_uses, so that the uses reach the document in the
  // order they were recorded.
  std::mutex uses_writing;

  // Whether the document has been read (load_connection_store reads it in
  // the background; until then the lists are empty and their mutex taken).
  bool loaded() const { return !reading.load(std::memory_order_acquire); }
  std::atomic<bool> reading{false};
  std::thread reader;

 private:
  friend struct ConnectionStoreLists;
  mutable std::mutex lists_mutex_;
  Connections connections_;
  IdIndex ids_;
  Groups groups_;
};

// The window's store: a malformed file is kept aside at once, so that the
// connection manager can name the copy while it shows the empty list. The
// document is read in the background: the store comes back at once, and
// loaded() tells when the read is done; every function below waits for it.
std::shared_ptr<ConnectionStore> load_connection_store();
// Starts that read ahead, beside the start of the window's framework: the
// next load_connection_store() of this process takes the store it makes
// (when the data folder is still the one it read), so that the manager
// finds the list read when it is made.
void read_connection_store_ahead();
// Returns once the store's document has been read; then `file`, `connections`
// and `groups` hold what was read.
void wait_until_read(ConnectionStore& store);
std::shared_ptr<ConnectionStore> load_store_file(const std::filesystem::path& path);
Status save_store_file(ConnectionStore& store);
// Takes the document as it is on disk when another process (or another
// store of this one) saved it since this store last read or wrote it; true
// when the lists changed. Reads the file: not on the UI thread.
bool follow_store_file(ConnectionStore& store);

std::optional<ConnectionConfig> find_connection(ConnectionStore& store, std::string_view id);
// A copy of the list; readers that only look take store.connections().
std::vector<ConnectionConfig> list_connections(ConnectionStore& store);
// Stores the password first when one is given; when the credential store
// refuses it, `password_problem` (if given) gets that sentence, and the
// connection is saved all the same.
Status save_connection(ConnectionStore& store, ConnectionConfig connection,
                       std::optional<std::string> password = std::nullopt,
                       std::string* password_problem = nullptr);
// Groups that the changed connections name without a record get one.
Status update_connections(ConnectionStore& store,
                          const std::function<void(std::vector<ConnectionConfig>&)>& change);
// Sets the last use of the saved connection with that id to now and saves,
// when it is saved: an id that is not (a connection never saved) writes
// nothing. A failed save is dropped. record_last_use then
// write_recorded_uses.
void touch_last_used(ConnectionStore& store, std::string_view id);
// The two halves of touch_last_used, for a caller that must not wait for
// the disk: the time is taken now, at once, and write_recorded_uses (on any
// thread, serialised with the other writers by the store's locks) applies
// every use recorded so far, in order, to the document as it is on disk,
// and writes it only when a saved connection's last use changed. True when
// one did.
void record_last_use(ConnectionStore& store, std::string_view id);
bool write_recorded_uses(ConnectionStore& store);
Expected<ConnectionConfig> duplicate_connection(ConnectionStore& store, std::string_view id);
Status delete_connection(ConnectionStore& store, const std::vector<std::string>& ids);
Status save_group(ConnectionStore& store, Group group);
Status remove_group(ConnectionStore& store, std::string_view name);
Status rename_group(ConnectionStore& store, std::string_view old_name, std::string_view new_name);
Expected<std::string> export_connections_json(ConnectionStore& store,
                                              const std::vector<std::string>& ids);
// Changes that would make the document larger than its limit are refused
// before anything is written, and the store keeps what it held: a document
// past the limit could not be read back.
Expected<size_t> import_connections(ConnectionStore& store, std::string_view text);

// The next lists of one change: made from the store's lists on the first
// edit, so that a change that only reads copies nothing.
class ConnectionDraft {
 public:
  ConnectionDraft(ConnectionStore::Connections connections, ConnectionStore::Groups groups)
      : base_connections_(std::move(connections)), base_groups_(std::move(groups)) {}
  const std::vector<ConnectionConfig>& connections() const {
    return connections_ ? *connections_ : *base_connections_;
  }
  const std::vector<Group>& groups() const { return groups_ ? *groups_ : *base_groups_; }
  // `room`: connections the change will add.
  std::vector<ConnectionConfig>& edit_connections(size_t room = 0);
  std::vector<Group>& edit_groups();
  bool connections_edited() const { return connections_.has_value(); }
  bool groups_edited() const { return groups_.has_value(); }
  std::optional<std::vector<ConnectionConfig>>& next_connections() { return connections_; }
  std::optional<std::vector<Group>>& next_groups() { return groups_; }

 private:
  ConnectionStore::Connections base_connections_;
  ConnectionStore::Groups base_groups_;
  std::optional<std::vector<ConnectionConfig>> connections_;
  std::optional<std::vector<Group>> groups_;
};

// One change of the lists, saved as one read-modify-write of the document;
// a change refused (by `change` or by the limit) leaves the store as it was,
// one whose write fails is kept in memory and the failure returned. A change
// that edits neither list writes nothing.
Status change_connections(ConnectionStore& store,
                          const std::function<Status(ConnectionDraft&)>& change);
// Gives a record to each group that the draft's connections name without one.
void add_missing_groups(ConnectionDraft& draft);
// Remembers the password for this run and, when the connection keeps its
// password, writes it to the credential store. A store that does not take
// it fails with "Couldn't save the password in the system credential store: "
// and the store's reason; the password is kept for this run all the same.
Status store_connection_password(ConnectionStore& store, const ConnectionConfig& connection,
                                 std::string_view password);
std::optional<std::string> load_connection_password(ConnectionStore& store, std::string_view id);

// The current UTC time as RFC 3339 with the offset written +00:00 and a
// fraction of 3, 6 or 9 digits only when needed.
std::string utc_now_rfc3339();
std::string format_utc_rfc3339(std::chrono::sys_time<std::chrono::nanoseconds> t);

}  // namespace quarn::core
