// The query history: every statement sent for the user, appended to
// "history.jsonl" in the data folder (one compact JSON object per line) and
// kept in memory as the newest 5000 entries. No secret is kept: passwords in
// statements are replaced by '***' before an entry is written or kept.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/records/connection.h"

namespace quarn::core {

inline constexpr size_t kHistoryKept = 5000;
inline constexpr std::string_view kHistoryFileName = "history.jsonl";
// How much of the history file's end is read at start; lines before it are
// older than the newest 5000 in any but a pathological file.
inline constexpr uint64_t kHistoryTailLimit = 512ull << 20;

struct HistoryEntry {
  std::optional<uint64_t> rows;
  std::optional<uint64_t> affected;
  std::string at;  // local "%Y-%m-%d %H:%M:%S"
  std::string connection_id;
  std::string connection;
  std::string database;
  std::string sql;
  std::string origin;  // "editor" or "grid"
  std::optional<std::string> error;
  double ms = 0;

  bool operator==(const HistoryEntry&) const = default;
};

// The line form: keys at, connection_id, connection, database, sql, ms,
// rows, affected, error, origin. "ms" may be null (a duration that is not
// finite), which reads back as NaN.
const json::RecordDesc<HistoryEntry>& record_desc(HistoryEntry*);

// One per process, shared by every session. The file mutex and the list
// mutex are never held together.
class HistoryBatch;
struct HistoryStore;

// The kept entries, oldest first, at most kHistoryKept: once full, a new
// entry takes the oldest one's place. Each is kept packed: its texts in one
// block, and what entries in a row share (connection, database, origin)
// once for them all.
class HistoryRing {
 public:
  HistoryRing() = default;
  HistoryRing(const HistoryRing&) = delete;
  HistoryRing& operator=(const HistoryRing&) = delete;
  size_t size() const { return items_.size(); }
  // The i-th oldest, made again from what is kept.
  HistoryEntry operator[](size_t i) const {
    HistoryEntry e;
    read(i, e);
    return e;
  }
  // The same into `out`, whose room is reused.
  void read(size_t i, HistoryEntry& out) const;
  std::string_view sql(size_t i) const { return at(i).text(at(i).at_len, at(i).sql_len); }
  std::string_view connection_id(size_t i) const { return at(i).source->connection_id; }
  void push(const HistoryEntry& entry);

 private:
  friend void history_lines_append(const HistoryStore& store, std::string& out,
                                   std::string_view before, std::string_view after);
  struct Source {
    std::string connection_id;
    std::string connection;
    std::string database;
    std::string origin;
  };
  // Texts of entries end to end; a block goes once none of its entries is
  // kept. Entries leave oldest first, so their blocks do too.
  struct TextBlock {
    std::unique_ptr<char[]> bytes;
    size_t size = 0;
    size_t used = 0;
    size_t live = 0;  // entries whose texts lie here
  };
  struct Kept {
    std::shared_ptr<const Source> source;
    TextBlock* block = nullptr;   // where the texts lie: at, sql, error
    const char* texts = nullptr;  // in block
    size_t sql_len = 0;
    size_t error_len = 0;
    uint32_t at_len = 0;  // lines are read from at most kHistoryTailLimit bytes
    uint64_t rows = 0;
    uint64_t affected = 0;
    double ms = 0;
    bool has_rows = false;
    bool has_affected = false;
    bool has_error = false;
    std::string_view text(size_t from, size_t len) const { return {texts + from, len}; }
  };
  const Kept& at(size_t i) const { return items_[(oldest_ + i) % items_.size()]; }
  // The same as read(), leaving the source's texts as they are when `out`
  // holds them already (`source` says whose they are).
  void read(size_t i, HistoryEntry& out, const Source*& source) const;
  // Room for `n` bytes of texts; the block is counted as holding one more entry.
  char* text_room(size_t n, TextBlock*& block);
  // The entry's texts are kept no more.
  void drop_texts(const Kept& k);
  std::vector<Kept> items_;
  size_t oldest_ = 0;                               // where the oldest lies once full
  std::vector<std::unique_ptr<TextBlock>> blocks_;  // oldest first; the last takes new texts
};

struct HistoryStore {
  HistoryStore() = default;
  ~HistoryStore();
  HistoryStore(const HistoryStore&) = delete;
  HistoryStore& operator=(const HistoryStore&) = delete;

  std::atomic<uint64_t> changes{0};

 private:
  friend void history_append_entry(HistoryStore& store, HistoryEntry& entry, HistoryBatch* batch,
                                   bool secret_possible);
  friend class HistoryBatch;
  friend std::vector<HistoryEntry> history_search(const HistoryStore& store,
                                                  std::optional<std::string_view> connection_id,
                                                  std::string_view text, size_t limit);
  friend std::shared_ptr<HistoryStore> load_history_file(const std::filesystem::path& path);
  friend std::vector<HistoryEntry> history_entries(const HistoryStore& store);
  friend bool history_writes_file(const HistoryStore& store);
  friend void history_lines_append(const HistoryStore& store, std::string& out,
                                   std::string_view before, std::string_view after);

  mutable std::mutex list_mutex_;
  HistoryRing recent_;  // guarded by list_mutex_

  mutable std::mutex file_mutex_;
  int file_ = -1;  // guarded by file_mutex_; "history.jsonl" open for appending; -1: memory only
};

// The local "%Y-%m-%d %H:%M:%S" of a moment. The text of the last second
// asked for on the thread is kept, so statements that end within one second
// format it once; a zone set since (tzset) is followed at once.
std::string history_local_time(std::time_t when);

HistoryEntry history_entry_new(const ConnectionConfig& connection, std::string database,
                               std::string sql, std::chrono::nanoseconds elapsed,
                               std::optional<uint64_t> rows, std::optional<uint64_t> affected,
                               std::optional<std::string> error, std::string origin);

// The same written over `entry`, whose texts' room is reused.
void history_entry_fill(HistoryEntry& entry, const ConnectionConfig& connection,
                        std::string_view database, std::string_view sql,
                        std::chrono::nanoseconds elapsed, std::optional<uint64_t> rows,
                        std::optional<uint64_t> affected, std::optional<std::string> error,
                        std::string_view origin);

// The "ms" figure of a line at `out` (room for json::kFloatTextRoom bytes),
// as json::format_f64_to writes it; returns its end.
char* history_ms_to(char* out, double ms);

// The compact line of an entry, ended by a line feed.
std::string history_line(const HistoryEntry& entry);
// The same appended to `out`.
void history_line_append(std::string& out, const HistoryEntry& entry);
// One line of the file; none when it is not a valid entry.
std::optional<HistoryEntry> parse_history_line(std::string_view line);

// The lines of one run of statements, written to the store's file together
// instead of one write each: once 64 KB have gathered, when a line comes
// 100 ms or more after the last write, at `flush` and at the end. The
// entries themselves reach the store's memory at once.
class HistoryBatch {
 public:
  explicit HistoryBatch(HistoryStore& store);
  ~HistoryBatch();
  HistoryBatch(const HistoryBatch&) = delete;
  HistoryBatch& operator=(const HistoryBatch&) = delete;
  void flush();
  // An entry for each statement's record to be written into: its room is
  // reused from one statement to the next.
  HistoryEntry& entry() { return entry_; }

 private:
  friend void history_append_entry(HistoryStore& store, HistoryEntry& entry, HistoryBatch* batch,
                                   bool secret_possible);
  HistoryStore& store_;
  HistoryEntry entry_;
  bool writes_file_ = false;  // the store's file is set once, when it is loaded
  std::string pending_;
  std::chrono::steady_clock::time_point written_at_;
};

// Scrubs the entry, writes its line (a failed write is ignored), then adds
// it to `recent`, dropping the oldest beyond 5000, and counts the change.
// With a batch the line waits in it to be written with the others. A caller
// that already read the statement with may_hold_secret and found nothing
// passes false, and the statement is not read for secrets again.
void history_append(HistoryStore& store, HistoryEntry entry, HistoryBatch* batch = nullptr,
                    bool secret_possible = true);
// The same for an entry the caller keeps: it is left as appended (scrubbed),
// its room to be reused for the next one.
void history_append_entry(HistoryStore& store, HistoryEntry& entry, HistoryBatch* batch = nullptr,
                          bool secret_possible = true);

// Copies of the matching entries, newest first, at most `limit`: the
// connection id when given, and the lower-cased text within the lower-cased
// statement when the text is not empty.
std::vector<HistoryEntry> history_search(const HistoryStore& store,
                                         std::optional<std::string_view> connection_id,
                                         std::string_view text, size_t limit);

// Copies of the kept entries, oldest first.
std::vector<HistoryEntry> history_entries(const HistoryStore& store);
// Each kept entry's line (history_line_append's form), oldest first, as
// `before`, the line without its line feed, then `after`: written from the
// kept texts, without making an entry of each.
void history_lines_append(const HistoryStore& store, std::string& out, std::string_view before,
                          std::string_view after);
// Whether appended entries also reach the file (it opened for appending).
bool history_writes_file(const HistoryStore& store);

// Reads the newest entries among the last 5000 lines of the file (a line
// that doesn't parse is skipped alone) and opens it for appending.
std::shared_ptr<HistoryStore> load_history_file(const std::filesystem::path& path);
// The same for "history.jsonl" in the data folder.
std::shared_ptr<HistoryStore> load_history();
// The process-wide history, loaded on first use.
std::shared_ptr<HistoryStore> query_history();

// The statement with every literal that gives a secret (after IDENTIFIED BY
// / WITH ... BY / AS / USING, PASSWORD, PASSWORD =, PASSWORD('...'), SECRET,
// MASTER_PASSWORD and the like) replaced by '***'.
std::string scrub_secrets(std::string_view sql);
// Whether the text holds "password", "identified", "secret", "passwd",
// "sp_addlogin", "sp_addlinkedsrvlogin" or a connection URL's scheme
// ("mysql://", "postgres://", "postgresql://", "sqlserver://"), its ASCII
// letters read in lower case: only such a statement can give a secret to
// scrub_secrets. One pass, looking closer only where a needle's first letter
// stands.
bool may_hold_secret(std::string_view sql);
// Scrubs the statement, and the same secrets where the error text repeats
// them.
void scrub_history_entry(HistoryEntry& entry);
// The same for a statement and the server's error about it (`error` may be
// null or hold none).
void scrub_statement_and_error(std::string& sql, std::optional<std::string>* error);
// The server's error about `sql` with the statement's secrets scrubbed.
std::optional<std::string> scrub_error_of(std::string_view sql, std::optional<std::string> error);

}  // namespace quarn::core
