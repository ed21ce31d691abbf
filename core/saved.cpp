#include "core/saved.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "core/records/connection.h"
#include "core/records/time_text.h"
#include "core/result.h"
#include "core/runtime.h"
#include "core/store.h"
#include "core/text.h"
#include "core/tracked_file.h"

namespace fs = std::filesystem;

namespace quarn::core {

namespace {

// The run records of the library's queries: the count and time of each line
// whose count is above the query's (the first query with the id). True when
// a query changed.
bool apply_run_records(SavedFile& doc, std::string_view text) {
  std::unordered_map<std::string_view, SavedQuery*> by_id;
  bool changed = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    const std::string_view line = text.substr(pos, nl - pos);
    pos = nl + 1;
    // A line cut short by a crash, or anything else that doesn't read, is
    // skipped on its own.
    auto v = json_from_slice_value(line);
    if (!v || v->kind != json::Value::Kind::Object) continue;
    const json::Value* id = v->find("id");
    const json::Value* count = v->find("run_count");
    const json::Value* when = v->find("last_run");
    if (!id || id->kind != json::Value::Kind::String || !count ||
        count->kind != json::Value::Kind::UInt || !when ||
        when->kind != json::Value::Kind::String) {
      continue;
    }
    if (by_id.empty()) {
      by_id.reserve(doc.queries.size());
      for (auto& q : doc.queries) by_id.emplace(q.id, &q);
    }
    auto it = by_id.find(id->string);
    if (it == by_id.end() || count->uint <= it->second->run_count) continue;
    it->second->run_count = count->uint;
    it->second->last_run = when->string;
    changed = true;
  }
  return changed;
}

// The run records as they stand; empty when there are none (or they can't
// be read: the library then shows the counts of its last full write).
std::string read_run_records(const fs::path& library) {
  auto read = platform::read_regular_file(saved_runs_path(library), kDocumentLimit);
  return read.outcome == platform::ReadOutcome::ok ? std::move(read.data) : std::string();
}

// Reads the library through the tracked document of its path, with the runs
// recorded since it was written; none when the file is missing, unreadable
// or malformed.
std::optional<SavedFile> read_library(const fs::path& path) {
  std::optional<SavedFile> doc;
  load_tracked_document(path, [&](std::string_view bytes) -> std::optional<std::string> {
    auto parsed = saved_library_from_json(bytes);
    if (!parsed) return parsed.error().text();
    doc = std::move(*parsed);
    return std::nullopt;
  });
  if (doc) apply_run_records(*doc, read_run_records(path));
  return doc;
}

// Reads the file again when its stamp moved. A writer waits for a reload
// that is under way; a reader leaves the file to whoever is at it already
// (a reload or a write cycle) and goes on with the document as it is, so a
// window never waits for a large library to be read. Runs recorded by
// another process, the library itself unchanged, are applied in place.
void reload_if_changed(SavedStore& store, bool writer) {
  if (!writer && store.writing.load()) return;
  auto now = platform::file_stamp(store.path);
  if (!now) return;
  std::unique_lock time_lock(store.file_time_mutex, std::defer_lock);
  if (writer) {
    time_lock.lock();
  } else if (!time_lock.try_lock() || store.writing.load()) {
    return;
  }
  const fs::path runs = saved_runs_path(store.path);
  if (store.file_time && *store.file_time == *now) {
    auto runs_now = platform::file_stamp(runs);
    if (runs_now == store.runs_time) return;
    store.runs_time = runs_now;
    const std::string records = read_run_records(store.path);
    std::unique_lock doc_lock(store.document_mutex);
    if (apply_run_records(store.document, records)) store.revision.fetch_add(1);
    return;
  }
  // The records' stamp first: a run recorded while the library is read is
  // then read again at the next check.
  auto runs_now = platform::file_stamp(runs);
  if (auto doc = read_library(store.path)) {
    {
      // The revision moves with the document, under its lock: a reader never
      // takes the new document under the old revision (an index made so
      // would be made again, while the first is still held).
      std::unique_lock doc_lock(store.document_mutex);
      std::swap(store.document, *doc);
      store.revision.fetch_add(1);
    }
  }
  store.file_time = now;
  store.runs_time = runs_now;
  // The document read before is freed here, outside the document lock.
}

// Set while a write cycle runs (see SavedStore::writing).
struct Writing {
  std::atomic<bool>& flag;
  explicit Writing(std::atomic<bool>& f) : flag(f) { flag = true; }
  ~Writing() { flag = false; }
};

// A library this large gives back what its write freed: the copies were
// freed on threads of the runtime, whose heaps keep freed room otherwise.
constexpr uint64_t kGiveBackBytes = 8 << 20;
// The same in queries, for the copies an index holds.
constexpr size_t kGiveBackQueries = 20000;

}  // namespace

fs::path saved_runs_path(const fs::path& library) {
  fs::path runs = library;
  runs.replace_extension(".runs.jsonl");
  return runs;
}

std::shared_ptr<SavedStore> load_saved_file(const fs::path& path) {
  auto store = std::make_shared<SavedStore>(path);
  store->runs_time = platform::file_stamp(saved_runs_path(path));
  if (auto doc = read_library(path)) store->document = std::move(*doc);
  store->file_time = platform::file_stamp(path);
  return store;
}

void saved_reload_if_changed(SavedStore& store) { reload_if_changed(store, false); }

std::shared_ptr<SavedStore> load_saved_file_in_background(const fs::path& path) {
  // A small library is read at once: a few milliseconds, and no thread.
  constexpr uintmax_t kReadAtOnce = 1 << 20;
  std::error_code ec;
  const uintmax_t size = fs::file_size(path, ec);
  if (ec || size < kReadAtOnce) return load_saved_file(path);
  auto store = std::make_shared<SavedStore>(path);
  store->loaded = false;
  // The stamps first: a check made while the file is read finds it unchanged.
  store->file_time = platform::file_stamp(path);
  store->runs_time = platform::file_stamp(saved_runs_path(path));
  std::promise<void> locked;
  std::future<void> held = locked.get_future();
  (void)db_runtime().spawn_blocking([store, locked = std::move(locked)]() mutable {
    std::unique_lock doc_lock(store->document_mutex);
    locked.set_value();
    if (auto doc = read_library(store->path)) store->document = std::move(*doc);
    store->loaded = true;
    // Before the lock goes, as with every replacement of the document.
    store->revision.fetch_add(1);
    doc_lock.unlock();
    // The text of the file was freed on this thread.
    platform::release_free_memory();
  });
  held.wait();
  return store;
}

uint64_t saved_revision(const SavedStore& store) { return store.revision.load(); }

Status saved_write_cycle(SavedStore& store, const std::function<Status(SavedFile&)>& change,
                         size_t /*more_bytes*/) {
  std::lock_guard one_at_a_time(store.write_mutex);
  // The whole cycle under the file's inter-process lock: another Quarn's
  // change, saved meanwhile, is read in before this one is applied. The
  // stamp tells that change from this store's own last write, so the file
  // is read only when someone else wrote it.
  DocumentLock file_lock(store.path);
  Writing writing(store.writing);
  reload_if_changed(store, true);
  SavedFile copy;
  {
    std::shared_lock doc_lock(store.document_mutex);
    copy.version = store.document.version;
    copy.folders = store.document.folders;
    // Room for the few queries a change adds: a list copied to its size
    // would be moved whole into one twice as large by the first of them.
    copy.queries.reserve(store.document.queries.size() + 64);
    copy.queries.assign(store.document.queries.begin(), store.document.queries.end());
  }
  if (auto st = change(copy); !st) return st;
  copy.version = 1;
  uint64_t written = 0;
  {
    // The text goes to the file a piece at a time: the working copy is the
    // one copy of the library this write adds.
    const std::uint64_t limit = tracked_document_limit(store.path);
    bool too_large = false;
    if (auto st = before_tracked_save(store.path); !st) return st;
    auto st = write_file_atomic_in_pieces(store.path, [&](const PieceWriter& put) {
      auto piece = [&](std::string_view text) {
        written += text.size();
        // A library past the limit is never written: it could not be read
        // back, and the next start would show none of it.
        if (written > limit) too_large = true;
        return !too_large && put(text);
      };
      json::Writer w(true);
      w.drain_into(piece, 1 << 20);
      json::Codec<SavedFile>::write(w, copy);
      // Past the limit the pieces are still counted, not written: the
      // message tells the whole size.
      const bool drained = w.drained();
      return drained && piece(w.take());
    });
    if (too_large) {
      return fail("Couldn't save " + store.path.string() + ": the saved queries would take " +
                  format_size(written) + ", more than the " + format_size(limit) +
                  " a saved-queries file can hold; nothing was changed");
    }
    if (!st) return st;
  }
  // The runs recorded beside the library are in it now.
  std::error_code ignored;
  fs::remove(saved_runs_path(store.path), ignored);
  {
    std::unique_lock doc_lock(store.document_mutex);
    std::swap(store.document, copy);
    store.revision.fetch_add(1);
  }
  {
    std::lock_guard time_lock(store.file_time_mutex);
    store.file_time = platform::file_stamp(store.path);
    store.runs_time = platform::file_stamp(saved_runs_path(store.path));
  }
  // The document as it was is freed outside the document lock.
  copy = SavedFile{};
  if (written >= kGiveBackBytes) platform::release_free_memory();
  return {};
}

std::shared_ptr<SavedStore> saved_queries_path() {
  // Read off the calling thread: a large library must not hold up the window.
  static const std::shared_ptr<SavedStore> store =
      load_saved_file_in_background(app_data_dir() / "saved_queries.json");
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

// ---------------------------------------------------------------------------

namespace quarn::core {

namespace {

// The next code point of UTF-8 text at `i` (advanced); ill-formed bytes give
// a negative value, one byte at a time.
int32_t next_code_point(std::string_view s, size_t& i) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  int32_t c = 0;
  // One character is at most four bytes: a window keeps ICU's index 32-bit.
  const size_t window = std::min<size_t>(s.size() - i, 4);
  int32_t j = 0;
  U8_NEXT(p + i, j, static_cast<int32_t>(window), c);
  i += static_cast<size_t>(j);
  return c;
}

std::string trimmed(std::string_view s) { return std::string(trim_unicode(s)); }

// The first `n` code points of the text.
std::string first_code_points(std::string_view s, size_t n, bool* cut) {
  size_t i = 0;
  size_t count = 0;
  while (i < s.size() && count < n) {
    next_code_point(s, i);
    ++count;
  }
  if (cut) *cut = i < s.size();
  return std::string(s.substr(0, i));
}

bool visible_for(const SavedQuery& q, std::optional<std::string_view> connection_id) {
  return !connection_id || !q.connection_id || *q.connection_id == *connection_id;
}

// Lower-cased forms compared as bytes; a prefix first.
// The part before the first "." in ASCII capitals.
std::string ascii_upper_stem(std::string_view name) {
  std::string stem(name.substr(0, name.find('.')));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  for (char& c : stem) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return stem;
}

SavedQuery* find_query(SavedFile& f, std::string_view id) {
  for (auto& q : f.queries) {
    if (q.id == id) return &q;
  }
  return nullptr;
}

// One run record at the end of the file, forced to disk before the run
// counts. A last line left without its line feed (a crash mid-write) is
// ended first, so the record starts a line of its own.
Status append_run_record(const fs::path& runs, std::string_view line) {
  std::string text;
  if (auto stamp = platform::file_stamp(runs); stamp && stamp->size > 0) {
    std::ifstream in(runs, std::ios::binary);
    in.seekg(-1, std::ios::end);
    if (in.get() != '\n') text.push_back('\n');
  }
  text.append(line);
  text.push_back('\n');
  std::error_code ec;
#ifndef _WIN32
  // Opened without waiting and kept only as a regular file: never a FIFO.
  int fd =
      ::open(runs.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
  struct stat st {};
  if (fd < 0) {
    ec = std::error_code(errno, std::generic_category());
  } else if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ec = std::make_error_code(std::errc::invalid_argument);
  } else {
    size_t done = 0;
    while (done < text.size()) {
      ssize_t w = ::write(fd, text.data() + done, text.size() - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ec = std::error_code(errno, std::generic_category());
        break;
      }
      done += static_cast<size_t>(w);
    }
    while (!ec && ::fsync(fd) != 0) {
      if (errno != EINTR) ec = std::error_code(errno, std::generic_category());
    }
  }
  if (fd >= 0) ::close(fd);
#else
  {
    std::ofstream out(runs, std::ios::binary | std::ios::app);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
    if (!out) ec = std::make_error_code(std::errc::io_error);
  }
  if (!ec) ec = platform::fsync_file(runs);
#endif
  if (ec) return fail("Couldn't save " + runs.string() + ": " + ec.message());
  return {};
}

// Normalised, sorted by bytes, without duplicates.
void tidy_folder_list(std::vector<std::string>& list) {
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
}

}  // namespace

std::string normalize_folder_path(std::string_view text) {
  std::string out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t slash = text.find('/', start);
    if (slash == std::string_view::npos) slash = text.size();
    std::string_view piece = trim_unicode(text.substr(start, slash - start));
    if (!piece.empty()) {
      if (!out.empty()) out.push_back('/');
      out.append(piece);
    }
    start = slash + 1;
  }
  return out;
}

bool folder_in_subtree(std::string_view path, std::string_view folder) {
  if (folder.empty()) return false;
  if (path == folder) return true;
  return path.size() > folder.size() && path.substr(0, folder.size()) == folder &&
         path[folder.size()] == '/';
}

std::string_view parent_folder_path(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  return path.substr(0, slash);
}

std::string rebase_folder_path(std::string_view path, std::string_view from, std::string_view to) {
  if (!folder_in_subtree(path, from)) return std::string(path);
  std::string out = normalize_folder_path(to);
  std::string_view rest = path.substr(from.size());
  if (out.empty() && !rest.empty()) rest.remove_prefix(1);  // the leading "/"
  out.append(rest);
  return out;
}

SavedQuery new_saved_query_record(std::string_view name, std::string sql, std::string_view folder) {
  SavedQuery q = new_saved_query();
  q.name = trimmed(name);
  q.sql = std::move(sql);
  q.folder = normalize_folder_path(folder);
  return q;
}

std::string first_sql_line(const SavedQuery& query) {
  std::string_view sql = query.sql;
  size_t start = 0;
  while (start <= sql.size()) {
    size_t lf = sql.find('\n', start);
    if (lf == std::string_view::npos) lf = sql.size();
    std::string_view line = sql.substr(start, lf - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view t = trim_unicode(line);
    if (!t.empty()) return std::string(t);
    start = lf + 1;
  }
  return {};
}

std::string one_line_preview(std::string_view text, size_t max) {
  std::string joined;
  size_t i = 0;
  bool pending_space = false;
  while (i < text.size()) {
    size_t at = i;
    int32_t c = next_code_point(text, i);
    if (is_unicode_space(c)) {
      pending_space = !joined.empty();
      continue;
    }
    if (pending_space) joined.push_back(' ');
    pending_space = false;
    joined.append(text.substr(at, i - at));
  }
  bool cut = false;
  std::string out = first_code_points(joined, max, &cut);
  if (cut) out += "\u2026";
  return out;
}

std::vector<SqlRun> sql_keyword_runs(std::string_view text) {
  static const std::set<std::string, std::less<>> keywords = {
      "select",   "from",    "where",      "and",     "or",       "not",      "in",
      "is",       "null",    "as",         "on",      "join",     "left",     "right",
      "inner",    "outer",   "cross",      "full",    "group",    "by",       "order",
      "having",   "limit",   "offset",     "insert",  "into",     "values",   "update",
      "set",      "delete",  "create",     "alter",   "drop",     "table",    "view",
      "index",    "with",    "union",      "all",     "distinct", "case",     "when",
      "then",     "else",    "end",        "like",    "between",  "exists",   "asc",
      "desc",     "explain", "show",       "use",     "truncate", "replace",  "procedure",
      "function", "trigger", "database",   "begin",   "commit",   "rollback", "primary",
      "key",      "foreign", "references", "default", "count",    "sum",      "avg",
      "min",      "max",     "interval",   "true",    "false",    "describe", "call",
      "if"};
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  std::vector<SqlRun> runs;
  size_t p = 0;
  const size_t n = text.size();
  while (p < n) {
    const char c = text[p];
    if (c == '"' || c == '\'') {
      size_t i = p + 1;
      while (i < n && text[i] != c) i += text[i] == '\\' ? 2 : 1;
      const size_t end = i < n ? i + 1 : n;
      runs.push_back({p, end, SqlRun::Kind::String});
      p = end;
    } else if (c == '#' || (c == '-' && p + 1 < n && text[p + 1] == '-')) {
      size_t lf = text.find('\n', p);
      if (lf == std::string_view::npos) lf = n;
      runs.push_back({p, lf, SqlRun::Kind::Comment});
      p = lf;
    } else if (digit(c)) {
      size_t i = p + 1;
      while (i < n && (digit(text[i]) || text[i] == '.')) ++i;
      runs.push_back({p, i, SqlRun::Kind::Number});
      p = i;
    } else if (alpha(c) || c == '_') {
      size_t i = p + 1;
      while (i < n && (alpha(text[i]) || digit(text[i]) || text[i] == '_')) ++i;
      if (keywords.count(ascii_lower(text.substr(p, i - p)))) {
        runs.push_back({p, i, SqlRun::Kind::Keyword});
      }
      p = i;
    } else {
      // One whole character.
      ++p;
      while (p < n && (static_cast<unsigned char>(text[p]) & 0xC0) == 0x80) ++p;
    }
  }
  return runs;
}

std::optional<SavedQuery> saved_query_by_id(SavedStore& store, std::string_view id) {
  saved_reload_if_changed(store);
  std::shared_lock lock(store.document_mutex);
  for (const auto& q : store.document.queries) {
    if (q.id == id) return q;
  }
  return std::nullopt;
}

std::vector<SavedQuery> saved_all_queries(SavedStore& store) {
  saved_reload_if_changed(store);
  std::shared_lock lock(store.document_mutex);
  return store.document.queries;
}

bool saved_query_matches(const SavedQuery& query, std::string_view text) {
  if (text.empty()) return true;
  const std::string needle = unicode_lower(text);
  auto has = [&](const std::string& field) {
    return unicode_lower(field).find(needle) != std::string::npos;
  };
  if (has(query.name) || has(query.sql) || has(query.folder) || has(query.description)) {
    return true;
  }
  return std::any_of(query.tags.begin(), query.tags.end(), has);
}

namespace {

// Whether `a` sorts before `b` once both are lower-cased, as
// unicode_lower(a) < unicode_lower(b). Up to their first difference both
// are read as ASCII and folded as they go; a byte of 0x80 or more before that
// point lowers both in full, since such a letter may lower to ASCII (the
// Kelvin sign) or to more bytes.
bool lowered_less(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if (x >= 0x80 || y >= 0x80) return unicode_lower(a) < unicode_lower(b);
    const unsigned char lx = x >= 'A' && x <= 'Z' ? x + 32 : x;
    const unsigned char ly = y >= 'A' && y <= 'Z' ? y + 32 : y;
    if (lx != ly) return lx < ly;
  }
  if (a.size() == b.size()) return false;
  // One is an ASCII prefix of the other; what follows may still lower to
  // nothing only in the lossy form of bad bytes, so the full forms decide.
  const std::string_view rest = a.size() > n ? a.substr(n) : b.substr(n);
  if (static_cast<unsigned char>(rest[0]) >= 0x80) return unicode_lower(a) < unicode_lower(b);
  return a.size() < b.size();
}

// Sorts the indices stably by `rank`, then by lowered name. A short run is
// sorted in place through lowered_less, with no buffer; a long one lowers
// each name once.
template <class NameOf, class RankOf>
void sort_by_rank_and_name(std::vector<size_t>::iterator first, std::vector<size_t>::iterator last,
                           NameOf name_of, RankOf rank_of) {
  const auto n = static_cast<size_t>(last - first);
  if (n <= 16) {
    for (size_t k = 1; k < n; ++k) {
      const size_t v = first[k];
      size_t j = k;
      for (; j > 0; --j) {
        const size_t u = first[j - 1];
        const auto rv = rank_of(v), ru = rank_of(u);
        if (rv != ru ? !(rv < ru) : !lowered_less(name_of(v), name_of(u))) break;
        first[j] = u;
      }
      first[j] = v;
    }
    return;
  }
  using Rank = decltype(rank_of(size_t{}));
  std::vector<std::pair<std::pair<Rank, std::string>, size_t>> keyed;
  keyed.reserve(n);
  for (auto it = first; it != last; ++it) {
    keyed.push_back({{rank_of(*it), unicode_lower(name_of(*it))}, *it});
  }
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (size_t k = 0; k < n; ++k) first[k] = keyed[k].second;
}

}  // namespace

namespace {

// The queries of `doc` visible for the connection that `matches` takes,
// sorted by folder, then name, both lowered.
template <class Matches>
std::vector<const SavedQuery*> sorted_matches(const SavedFile& doc,
                                              std::optional<std::string_view> connection_id,
                                              Matches matches) {
  // Folders are few beside queries: each is lowered once and ranked, so the
  // sort compares a number and the lowered name, not long folder paths.
  std::vector<const SavedQuery*> found;
  std::vector<size_t> folder_index;
  std::unordered_map<std::string_view, size_t> folder_of;
  std::vector<std::pair<std::string, size_t>> lowered_folders;
  for (size_t at = 0; at < doc.queries.size(); ++at) {
    const SavedQuery& q = doc.queries[at];
    if (!visible_for(q, connection_id) || !matches(at)) continue;
    found.push_back(&q);
    auto [it, fresh] = folder_of.try_emplace(q.folder, lowered_folders.size());
    if (fresh) lowered_folders.emplace_back(unicode_lower(q.folder), lowered_folders.size());
    folder_index.push_back(it->second);
  }
  std::sort(lowered_folders.begin(), lowered_folders.end());
  std::vector<size_t> rank(lowered_folders.size());
  for (size_t r = 0, k = 0; k < lowered_folders.size(); ++k) {
    if (k > 0 && lowered_folders[k].first != lowered_folders[k - 1].first) ++r;
    rank[lowered_folders[k].second] = r;
  }
  // Stably into one bucket per folder rank, then each bucket by name.
  std::vector<size_t> start(lowered_folders.size() + 1, 0);
  for (size_t f : folder_index) ++start[rank[f] + 1];
  for (size_t r = 1; r < start.size(); ++r) start[r] += start[r - 1];
  std::vector<size_t> order(found.size());
  {
    std::vector<size_t> next(start.begin(), start.end() - 1);
    for (size_t i = 0; i < found.size(); ++i) order[next[rank[folder_index[i]]]++] = i;
  }
  for (size_t r = 0; r + 1 < start.size(); ++r) {
    sort_by_rank_and_name(
        order.begin() + static_cast<std::ptrdiff_t>(start[r]),
        order.begin() + static_cast<std::ptrdiff_t>(start[r + 1]),
        [&](size_t i) -> std::string_view { return found[i]->name; }, [](size_t) { return 0; });
  }
  std::vector<const SavedQuery*> sorted;
  sorted.reserve(found.size());
  for (size_t i : order) sorted.push_back(found[i]);
  return sorted;
}

}  // namespace

std::vector<SavedQuery> saved_search_queries(SavedStore& store,
                                             std::optional<std::string_view> connection_id,
                                             std::string_view text) {
  saved_reload_if_changed(store);
  std::shared_lock lock(store.document_mutex);
  const SavedFile& doc = store.document;
  std::vector<SavedQuery> sorted;
  for (const SavedQuery* q : sorted_matches(doc, connection_id, [&](size_t at) {
         return saved_query_matches(doc.queries[at], text);
       })) {
    sorted.push_back(*q);
  }
  return sorted;
}

Expected<SavedQuery, std::string> saved_add_query(SavedStore& store, SavedQuery query) {
  query.folder = normalize_folder_path(query.folder);
  query.name = trimmed(query.name);
  if (query.name.empty()) query.name = first_code_points(first_sql_line(query), 40, nullptr);
  if (query.name.empty()) query.name = "Untitled query";
  std::vector<std::string> tags;
  for (const auto& t : query.tags) {
    std::string tt = trimmed(t);
    if (!tt.empty()) tags.push_back(std::move(tt));
  }
  query.tags = std::move(tags);
  query.updated = now_rfc3339();
  SavedQuery stored;
  auto st = saved_write_cycle(store, [&](SavedFile& f) -> Status {
    stored = query;
    if (SavedQuery* old = find_query(f, query.id)) {
      stored.created = old->created;
      *old = stored;
    } else {
      f.queries.push_back(stored);
    }
    return {};
  });
  if (!st) return fail(st.error());
  return stored;
}

Status saved_rename_query(SavedStore& store, std::string_view id, std::string_view name) {
  std::string n = trimmed(name);
  if (n.empty()) return fail("A saved query needs a name.");
  return saved_write_cycle(store, [&](SavedFile& f) -> Status {
    SavedQuery* q = find_query(f, id);
    if (!q) return fail("Saved query not found.");
    q->name = n;
    q->updated = now_rfc3339();
    return {};
  });
}

Status saved_set_favorite(SavedStore& store, std::string_view id, bool favorite) {
  return saved_write_cycle(store, [&](SavedFile& f) -> Status {
    if (SavedQuery* q = find_query(f, id)) q->favorite = favorite;
    return {};
  });
}

Status saved_record_run(SavedStore& store, std::string_view id) {
  std::lock_guard one_at_a_time(store.write_mutex);
  DocumentLock file_lock(store.path);
  Writing writing(store.writing);
  // Another process's runs of the query first: the count goes on from them.
  reload_if_changed(store, true);
  uint64_t count = 0;
  {
    std::shared_lock doc_lock(store.document_mutex);
    const SavedQuery* q = find_query(store.document, id);
    if (!q) return {};
    count = q->run_count + 1;
  }
  const std::string when = now_rfc3339();
  std::string line;
  {
    json::Writer w(false);
    w.begin_object();
    w.key("id");
    w.string(id);
    w.key("run_count");
    w.unsigned_int(count);
    w.key("last_run");
    w.string(when);
    w.end_object();
    line = w.take();
  }
  const fs::path runs = saved_runs_path(store.path);
  if (auto st = append_run_record(runs, line); !st) return st;
  {
    std::unique_lock doc_lock(store.document_mutex);
    if (SavedQuery* q = find_query(store.document, id)) {
      q->run_count = count;
      q->last_run = when;
    }
    store.revision.fetch_add(1);
  }
  std::lock_guard time_lock(store.file_time_mutex);
  store.runs_time = platform::file_stamp(runs);
  return {};
}

Expected<SavedQuery, std::string> saved_duplicate_query(SavedStore& store, std::string_view id) {
  SavedQuery copy;
  auto st = saved_write_cycle(store, [&](SavedFile& f) -> Status {
    SavedQuery* q = find_query(f, id);
    if (!q) return fail("Saved query not found.");
    copy = *q;
    copy.id = new_uuid_v4();
    copy.name = unique_saved_query_name(f.queries, q->name + " copy", q->folder, std::nullopt);
    copy.created = now_rfc3339();
    copy.updated = copy.created;
    copy.last_run.reset();
    copy.run_count = 0;
    copy.favorite = false;
    f.queries.push_back(copy);
    return {};
  });
  if (!st) return fail(st.error());
  return copy;
}

Status saved_delete_query(SavedStore& store, std::string_view id) {
  return saved_write_cycle(store, [&](SavedFile& f) -> Status {
    std::erase_if(f.queries, [&](const SavedQuery& q) { return q.id == id; });
    return {};
  });
}

Expected<size_t, std::string> saved_move_queries(SavedStore& store,
                                                 const std::vector<std::string>& ids,
                                                 std::string_view folder) {
  const std::string target = normalize_folder_path(folder);
  const std::set<std::string, std::less<>> wanted(ids.begin(), ids.end());
  size_t moved = 0;
  auto st = saved_write_cycle(store, [&](SavedFile& f) -> Status {
    moved = 0;
    const std::string now = now_rfc3339();
    for (auto& q : f.queries) {
      if (wanted.count(q.id) == 0 || q.folder == target) continue;
      q.folder = target;
      q.updated = now;
      ++moved;
    }
    return {};
  });
  if (!st) return fail(st.error());
  return moved;
}

std::optional<std::string> saved_folder_refusal(std::string_view path,
                                                std::optional<std::string_view> from) {
  const std::string to = normalize_folder_path(path);
  if (to.empty()) return "Folder name is empty.";
  if (!from) return std::nullopt;
  const std::string f = normalize_folder_path(*from);
  if (f.empty()) return "Folder name is empty.";
  if (f != to && folder_in_subtree(to, f)) return "A folder can't be moved inside itself.";
  return std::nullopt;
}

Expected<std::string, std::string> saved_create_folder(SavedStore& store, std::string_view path) {
  std::string p = normalize_folder_path(path);
  if (auto why = saved_folder_refusal(p)) return fail(*why);
  auto st = saved_write_cycle(store, [&](SavedFile& f) -> Status {
    if (std::find(f.folders.begin(), f.folders.end(), p) == f.folders.end()) {
      f.folders.push_back(p);
    }
    return {};
  });
  if (!st) return fail(st.error());
  return p;
}

Status saved_move_folder(SavedStore& store, std::string_view from, std::string_view to) {
  const std::string f_path = normalize_folder_path(from);
  const std::string t_path = normalize_folder_path(to);
  if (auto why = saved_folder_refusal(t_path, f_path)) return fail(*why);
  if (f_path == t_path) return {};
  return saved_write_cycle(store, [&](SavedFile& f) -> Status {
    for (auto& q : f.queries) {
      if (folder_in_subtree(q.folder, f_path))
        q.folder = rebase_folder_path(q.folder, f_path, t_path);
    }
    std::vector<std::string> list;
    for (const auto& e : f.folders) {
      list.push_back(rebase_folder_path(normalize_folder_path(e), f_path, t_path));
    }
    list.push_back(t_path);
    tidy_folder_list(list);
    f.folders = std::move(list);
    return {};
  });
}

Expected<size_t, std::string> saved_delete_folder(SavedStore& store, std::string_view path,
                                                  bool delete_queries) {
  const std::string p = normalize_folder_path(path);
  if (p.empty()) return fail("The top level can't be deleted.");
  const std::string parent(parent_folder_path(p));
  size_t n = 0;
  auto st = saved_write_cycle(store, [&](SavedFile& f) -> Status {
    n = 0;
    for (const auto& q : f.queries) n += folder_in_subtree(q.folder, p) ? 1 : 0;
    if (delete_queries) {
      std::erase_if(f.queries, [&](const SavedQuery& q) { return folder_in_subtree(q.folder, p); });
      std::erase_if(f.folders, [&](const std::string& e) {
        return folder_in_subtree(normalize_folder_path(e), p);
      });
      return {};
    }
    for (auto& q : f.queries) {
      if (folder_in_subtree(q.folder, p)) q.folder = rebase_folder_path(q.folder, p, parent);
    }
    std::vector<std::string> list;
    for (const auto& e : f.folders) {
      std::string norm = normalize_folder_path(e);
      if (norm == p) continue;
      norm = rebase_folder_path(norm, p, parent);
      if (!norm.empty()) list.push_back(std::move(norm));
    }
    tidy_folder_list(list);
    f.folders = std::move(list);
    return {};
  });
  if (!st) return fail(st.error());
  return n;
}

namespace {

// Every folder path of the document with its ancestors, sorted
// case-insensitively; with `counts`, each distinct query folder's number of
// queries (visible for `connection_id`, all) as well. Many queries share a
// folder, so each distinct folder is looked up in the path set once.
std::vector<std::string> library_tree_of(
    const SavedFile& doc, std::optional<std::string_view> connection_id,
    std::unordered_map<std::string_view, std::pair<size_t, size_t>>* counts) {
  // Views into the document and into `normal`, both kept until the end.
  std::unordered_set<std::string_view> paths;
  auto add = [&](std::string_view path) {
    while (!path.empty() && paths.insert(path).second) {
      size_t slash = path.rfind('/');
      if (slash == std::string_view::npos || slash == 0) break;
      path = path.substr(0, slash);
    }
  };
  std::vector<std::string> normal;
  normal.reserve(doc.folders.size());
  for (const auto& e : doc.folders) normal.push_back(normalize_folder_path(e));
  for (const auto& e : normal) add(e);
  std::unordered_map<std::string_view, std::pair<size_t, size_t>> local;
  auto& direct = counts ? *counts : local;
  for (const auto& q : doc.queries) {
    auto [it, fresh] = direct.try_emplace(q.folder);
    if (fresh) add(q.folder);
    it->second.first += visible_for(q, connection_id) ? 1 : 0;
    it->second.second += 1;
  }
  std::vector<std::pair<std::string, std::string>> keyed;
  keyed.reserve(paths.size());
  for (const auto& p : paths) keyed.emplace_back(unicode_lower(p), std::string(p));
  std::sort(keyed.begin(), keyed.end());
  std::vector<std::string> out;
  out.reserve(keyed.size());
  for (auto& k : keyed) out.push_back(std::move(k.second));
  return out;
}

}  // namespace

std::vector<std::string> saved_library_tree(SavedStore& store) {
  saved_reload_if_changed(store);
  std::shared_lock lock(store.document_mutex);
  return library_tree_of(store.document, std::nullopt, nullptr);
}

std::vector<std::string> saved_child_folders(SavedStore& store, std::string_view parent) {
  std::vector<std::string> out;
  for (auto& p : saved_library_tree(store)) {
    if (parent_folder_path(p) == parent) out.push_back(std::move(p));
  }
  return out;
}

size_t saved_count_in_folder(const SavedStore& store, std::string_view folder,
                             std::optional<std::string_view> connection_id) {
  std::shared_lock lock(store.document_mutex);
  size_t n = 0;
  for (const auto& q : store.document.queries) {
    if (!visible_for(q, connection_id)) continue;
    if (folder.empty() || folder_in_subtree(q.folder, folder)) ++n;
  }
  return n;
}

std::vector<std::string> saved_ids_in_folder(const SavedStore& store, std::string_view folder) {
  std::shared_lock lock(store.document_mutex);
  std::vector<std::string> ids;
  for (const auto& q : store.document.queries) {
    if (folder_in_subtree(q.folder, folder)) ids.push_back(q.id);
  }
  return ids;
}

namespace {

// build_saved_tree_rows over a document the caller holds still.
void tree_rows_of(const SavedFile& doc, std::optional<std::string_view> connection_id,
                  const std::set<std::string, std::less<>>& collapsed, std::string_view parent,
                  size_t depth, const std::vector<const SavedQuery*>& visible,
                  std::vector<SavedTreeRow>& rows) {
  std::vector<std::string> tree;
  std::unordered_map<std::string_view, size_t> index;
  // Counts of every folder's subtree, in the scope and over all queries:
  // each folder's own, then added up from the deepest paths to their
  // parents. Every folder of a query is in the tree, with its ancestors.
  std::vector<std::pair<size_t, size_t>> counts;
  {
    std::unordered_map<std::string_view, std::pair<size_t, size_t>> direct;
    tree = library_tree_of(doc, connection_id, &direct);
    index.reserve(tree.size());
    for (size_t i = 0; i < tree.size(); ++i) index.emplace(tree[i], i);
    counts.resize(tree.size());
    for (const auto& [folder, c] : direct) {
      if (auto it = index.find(folder); it != index.end()) counts[it->second] = c;
    }
  }
  constexpr size_t kNone = static_cast<size_t>(-1);
  std::vector<size_t> parent_of(tree.size(), kNone);
  for (size_t i = 0; i < tree.size(); ++i) {
    if (auto it = index.find(parent_folder_path(tree[i])); it != index.end()) {
      parent_of[i] = it->second;
    }
  }
  {
    // A parent is a strict prefix of its child, so longer paths go first.
    std::vector<size_t> by_length(tree.size());
    for (size_t i = 0; i < by_length.size(); ++i) by_length[i] = i;
    std::sort(by_length.begin(), by_length.end(),
              [&](size_t a, size_t b) { return tree[a].size() > tree[b].size(); });
    for (size_t i : by_length) {
      if (parent_of[i] == kNone) continue;
      counts[parent_of[i]].first += counts[i].first;
      counts[parent_of[i]].second += counts[i].second;
    }
  }
  // Children of each path, in tree order: those of path p are
  // kids[kid_start[p] .. kid_start[p + 1]).
  std::vector<size_t> kid_start(tree.size() + 1, 0), kids(tree.size());
  for (size_t i = 0; i < tree.size(); ++i) {
    if (parent_of[i] != kNone) ++kid_start[parent_of[i] + 1];
  }
  for (size_t i = 1; i < kid_start.size(); ++i) kid_start[i] += kid_start[i - 1];
  {
    std::vector<size_t> next(kid_start.begin(), kid_start.end() - 1);
    for (size_t i = 0; i < tree.size(); ++i) {
      if (parent_of[i] != kNone) kids[next[parent_of[i]]++] = i;
    }
  }
  std::vector<size_t> top;
  for (size_t i = 0; i < tree.size(); ++i) {
    if (parent_folder_path(tree[i]) == parent) top.push_back(i);
  }
  // Queries grouped by folder, each group favourites first, then by name.
  // The list usually comes sorted by folder, so a run of one folder is
  // looked up once.
  std::unordered_map<std::string_view, std::vector<size_t>> in_folder;
  for (size_t i = 0; i < visible.size();) {
    size_t end = i + 1;
    while (end < visible.size() && visible[end]->folder == visible[i]->folder) ++end;
    auto& group = in_folder[visible[i]->folder];
    for (; i < end; ++i) group.push_back(i);
  }
  for (auto& [folder, group] : in_folder) {
    sort_by_rank_and_name(
        group.begin(), group.end(), [&](size_t i) -> std::string_view { return visible[i]->name; },
        [&](size_t i) { return visible[i]->favorite ? 0 : 1; });
  }
  rows.reserve(rows.size() + tree.size() + visible.size());
  auto level = [&](auto& self, std::string_view at, const size_t* first, const size_t* last,
                   size_t d) -> void {
    for (const size_t* k = first; k != last; ++k) {
      const size_t p = *k;
      const size_t n = counts[p].first;
      const size_t all = counts[p].second;
      if (n == 0 && all != 0) continue;
      SavedTreeRow& row = rows.emplace_back();
      row.is_folder = true;
      row.path = tree[p];
      row.depth = d;
      row.count = n;
      const bool expanded = collapsed.count(tree[p]) == 0;
      row.expanded = expanded;
      if (expanded) {
        self(self, tree[p], kids.data() + kid_start[p], kids.data() + kid_start[p + 1], d + 1);
      }
    }
    if (auto it = in_folder.find(at); it != in_folder.end()) {
      for (size_t i : it->second) {
        SavedTreeRow& row = rows.emplace_back();
        row.query = visible[i];
        row.depth = d;
      }
    }
  };
  level(level, parent, top.data(), top.data() + top.size(), depth);
}

}  // namespace

void build_saved_tree_rows(SavedStore& store, std::optional<std::string_view> connection_id,
                           const std::set<std::string, std::less<>>& collapsed,
                           std::string_view parent, size_t depth,
                           const std::vector<SavedQuery>& visible,
                           std::vector<SavedTreeRow>& rows) {
  saved_reload_if_changed(store);
  std::vector<const SavedQuery*> shown;
  shown.reserve(visible.size());
  for (const auto& q : visible) shown.push_back(&q);
  std::shared_lock lock(store.document_mutex);
  tree_rows_of(store.document, connection_id, collapsed, parent, depth, shown, rows);
}

std::shared_ptr<const SavedIndex> saved_index(SavedStore& store) {
  {
    std::lock_guard lock(store.index_mutex);
    if (store.index && store.index->revision == store.revision.load()) return store.index;
  }
  // One build at a time: a second asker waits for the first and takes its
  // index, instead of holding another copy of the library meanwhile.
  std::lock_guard building(store.index_build_mutex);
  {
    std::lock_guard lock(store.index_mutex);
    if (store.index && store.index->revision == store.revision.load()) return store.index;
  }
  std::shared_ptr<const SavedIndex> before;
  {
    std::lock_guard lock(store.index_mutex);
    before = store.index;
  }
  auto made = std::make_shared<SavedIndex>();
  {
    std::shared_lock lock(store.document_mutex);
    made->revision = store.revision.load();
    made->file = store.document;
  }
  // The searchable texts as they were when no query's changed: comparing
  // them is much less than lowering them again.
  const auto same_texts = [](const SavedFile& a, const SavedFile& b) {
    if (a.queries.size() != b.queries.size()) return false;
    for (size_t i = 0; i < a.queries.size(); ++i) {
      const SavedQuery& x = a.queries[i];
      const SavedQuery& y = b.queries[i];
      if (x.name != y.name || x.sql != y.sql || x.folder != y.folder ||
          x.description != y.description || x.tags != y.tags) {
        return false;
      }
    }
    return true;
  };
  if (before && before->text && same_texts(before->file, made->file)) {
    made->text = before->text;
  } else {
    auto text = std::make_shared<std::vector<std::string>>();
    text->reserve(made->file.queries.size());
    for (const SavedQuery& q : made->file.queries) {
      std::string& t = text->emplace_back();
      for (const std::string* field : {&q.name, &q.sql, &q.folder, &q.description}) {
        t += unicode_lower(*field);
        t.push_back('\0');
      }
      for (const auto& tag : q.tags) {
        t += unicode_lower(tag);
        t.push_back('\0');
      }
    }
    made->text = std::move(text);
  }
  {
    std::lock_guard lock(store.index_mutex);
    if (!store.index || store.index->revision <= made->revision) store.index = made;
  }
  // The index before is freed here when nobody else holds it; a large one
  // leaves room the heap keeps unless it is given back.
  const bool large = made->file.queries.size() >= kGiveBackQueries;
  const bool last = before && before.use_count() == 1;
  before.reset();
  if (large && last) platform::release_free_memory();
  return made;
}

std::vector<const SavedQuery*> saved_index_search(const SavedIndex& index,
                                                  std::optional<std::string_view> connection_id,
                                                  std::string_view text) {
  const std::string needle = unicode_lower(text);
  // A needle without a NUL can't match across two fields of the joined text.
  const bool joined = needle.find('\0') == std::string::npos;
  return sorted_matches(index.file, connection_id, [&](size_t at) {
    if (needle.empty()) return true;
    if (!joined) return saved_query_matches(index.file.queries[at], text);
    return (*index.text)[at].find(needle) != std::string::npos;
  });
}

void saved_index_tree_rows(const SavedIndex& index, std::optional<std::string_view> connection_id,
                           const std::set<std::string, std::less<>>& collapsed,
                           const std::vector<const SavedQuery*>& visible,
                           std::vector<SavedTreeRow>& rows) {
  tree_rows_of(index.file, connection_id, collapsed, "", 0, visible, rows);
}

std::vector<std::string> saved_index_folders(const SavedIndex& index) {
  return library_tree_of(index.file, std::nullopt, nullptr);
}

std::string saved_bundle_to_json(const SavedStore& store,
                                 const std::optional<std::vector<std::string>>& ids) {
  SavedBundle bundle;
  bundle.version = 1;
  {
    std::shared_lock lock(store.document_mutex);
    if (!ids) {
      bundle.queries = store.document.queries;
      bundle.folders = store.document.folders;
    } else {
      const std::set<std::string, std::less<>> wanted(ids->begin(), ids->end());
      for (const auto& q : store.document.queries) {
        if (wanted.count(q.id)) bundle.queries.push_back(q);
      }
    }
  }
  return json::to_document(bundle);
}

namespace {
// A JSON object none of whose keys is a bundle's: another program's file,
// which would otherwise import nothing and say nothing.
bool holds_only_foreign_keys(std::string_view bytes) {
  auto v = json::parse_value(bytes, false);
  if (!v || v->kind != json::Value::Kind::Object || v->members.empty()) return false;
  for (const auto& member : v->members) {
    const std::string& key = member.first;
    if (key == "version" || key == "queries" || key == "folders") return false;
  }
  return true;
}
}  // namespace

namespace {

// Queries by a hash of some of their fields, in one array probed in order
// from the hash's slot: a table of the size of a large bundle stays in few
// pages, where a table of nodes takes an allocation per query and a miss
// of the cache per step. Sized once, for at most `room` queries.
class QueriesByHash {
 public:
  explicit QueriesByHash(size_t room) {
    size_t slots = 16;
    while (slots < room * 2) slots *= 2;
    slots_.assign(slots, Slot{});
    mask_ = slots - 1;
  }
  void add(size_t hash, const SavedQuery* q) {
    size_t at = hash & mask_;
    while (slots_[at].query != nullptr) at = (at + 1) & mask_;
    slots_[at] = Slot{hash, q};
  }
  // Calls `f` with each query added under `hash` until it returns true;
  // whether one did.
  template <class F>
  bool any_of(size_t hash, F&& f) const {
    for (size_t at = hash & mask_; slots_[at].query != nullptr; at = (at + 1) & mask_) {
      if (slots_[at].hash == hash && f(*slots_[at].query)) return true;
    }
    return false;
  }

 private:
  struct Slot {
    size_t hash = 0;
    const SavedQuery* query = nullptr;
  };
  std::vector<Slot> slots_;
  size_t mask_ = 0;
};

// What an import asks of the working copy for each query of a bundle, kept
// in tables so that a query costs the same however large the library is.
// It points at the queries it was given, which stay where they are while it
// is used.
class ImportIndex {
 public:
  ImportIndex(const SavedFile& f, size_t more)
      : same_(f.queries.size() + more),
        ids_(f.queries.size() + more),
        names_(f.queries.size() + more) {
    for (const SavedQuery& q : f.queries) add(q, name_hash(q.folder, q.name));
  }

  // Folder, name and SQL of an earlier query, compared as exact texts.
  bool holds_same(const SavedQuery& q) const {
    return same_.any_of(same_key(q), [&q](const SavedQuery& o) {
      return o.folder == q.folder && o.name == q.name && o.sql == q.sql;
    });
  }
  bool holds_id(std::string_view id) const {
    return ids_.any_of(std::hash<std::string_view>()(id),
                       [id](const SavedQuery& o) { return o.id == id; });
  }

  // Makes `name` what unique_saved_query_name gives over the working copy's
  // queries; `hash` gets the name's entry for add().
  void make_unique_name(std::string& name, const std::string& folder, size_t& hash) {
    const std::string_view trimmed = trim_unicode(name);
    if (trimmed.size() != name.size()) name = std::string(trimmed);
    hash = name_hash(folder, name);
    if (!name_taken(hash, folder)) return;
    // Names are only added while an import runs, so the lowest free number
    // of a name never goes down: the search goes on from the last one found.
    const std::string base = name;
    uint64_t& from = next_number_[folder + '\0' + base];
    for (uint64_t n = std::max<uint64_t>(from, 2);; ++n) {
      std::string candidate = base + " " + std::to_string(n);
      hash = name_hash(folder, candidate);
      if (!name_taken(hash, folder)) {
        from = n;
        name = std::move(candidate);
        return;
      }
    }
  }

  // A query taken, with the hash of its name made by make_unique_name.
  void add(const SavedQuery& q, size_t hash) {
    same_.add(same_key(q), &q);
    ids_.add(std::hash<std::string_view>()(q.id), &q);
    names_.add(hash, &q);
  }

 private:
  // The name lowered as unicode_lower does, into `out`.
  static void lowered(std::string_view name, std::string& out) {
    const bool ascii = std::all_of(name.begin(), name.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!ascii) {
      out = unicode_lower(name);
      return;
    }
    out.clear();
    for (char c : name) out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
  }
  // Of the lowered name and the folder; `lowered_` then holds the name.
  size_t name_hash(std::string_view folder, std::string_view name) {
    lowered(name, lowered_);
    const std::hash<std::string_view> h;
    size_t key = h(lowered_);
    key ^= h(folder) + 0x9e3779b97f4a7c15ull + (key << 6) + (key >> 2);
    return key;
  }
  // Whether a query of the folder has the name last hashed, in any case.
  bool name_taken(size_t hash, std::string_view folder) {
    return names_.any_of(hash, [&](const SavedQuery& o) {
      if (o.folder != folder) return false;
      lowered(o.name, other_);
      return other_ == lowered_;
    });
  }
  static size_t same_key(const SavedQuery& q) {
    const std::hash<std::string_view> h;
    size_t key = h(q.folder);
    key ^= h(q.name) + 0x9e3779b97f4a7c15ull + (key << 6) + (key >> 2);
    key ^= h(q.sql) + 0x9e3779b97f4a7c15ull + (key << 6) + (key >> 2);
    return key;
  }

  QueriesByHash same_;
  QueriesByHash ids_;
  QueriesByHash names_;
  std::unordered_map<std::string, uint64_t> next_number_;
  std::string lowered_, other_;
};

bool stopped(const SavedImportProgress* progress) {
  return progress != nullptr && progress->stop.load(std::memory_order_relaxed);
}

}  // namespace

Expected<size_t, std::string> saved_import_bundle(SavedStore& store, std::string_view bytes,
                                                  SavedImportProgress* progress) {
  if (progress != nullptr) progress->step = SavedImportProgress::Step::Reading;
  auto parsed = json::from_text<SavedBundle>(bytes, true);
  if (!parsed) return fail("Not a saved-queries file: " + parsed.error().text());
  if (parsed->queries.empty() && parsed->folders.empty() && holds_only_foreign_keys(bytes)) {
    return fail(std::string("Not a saved-queries file: it has no \"queries\" list"));
  }
  if (stopped(progress)) return fail(std::string(kSavedImportStopped));
  if (progress != nullptr) {
    progress->queries = parsed->queries.size();
    progress->merged = 0;
    progress->step = SavedImportProgress::Step::Merging;
  }
  size_t imported = 0;
  auto st = saved_write_cycle(
      store,
      [&](SavedFile& f) -> Status {
        imported = 0;
        auto& incoming = parsed->queries;
        const size_t bundle_size = incoming.size();
        ImportIndex index(f, bundle_size);
        size_t name_hash = 0;
        // The queries taken are gathered at the front of the bundle's list, each
        // moved once, to where it then stays while the index points at it.
        size_t taken = 0;
        for (size_t i = 0; i < incoming.size(); ++i) {
          if (progress != nullptr) {
            if (stopped(progress)) return fail(std::string(kSavedImportStopped));
            progress->merged.store(i, std::memory_order_relaxed);
          }
          SavedQuery& q = incoming[i];
          q.folder = normalize_folder_path(q.folder);
          if (index.holds_same(q)) continue;
          if (q.id.empty() || index.holds_id(q.id)) q.id = new_uuid_v4();
          index.make_unique_name(q.name, q.folder, name_hash);
          if (taken != i) incoming[taken] = std::move(q);
          index.add(incoming[taken], name_hash);
          ++taken;
        }
        incoming.resize(taken);
        imported = taken;
        if (f.queries.empty()) {
          f.queries = std::move(incoming);
        } else {
          f.queries.insert(f.queries.end(), std::make_move_iterator(incoming.begin()),
                           std::make_move_iterator(incoming.end()));
        }
        std::unordered_set<std::string> folders(f.folders.begin(), f.folders.end());
        for (const auto& folder : parsed->folders) {
          std::string p = normalize_folder_path(folder);
          if (!p.empty() && folders.insert(p).second) f.folders.push_back(std::move(p));
        }
        if (stopped(progress)) return fail(std::string(kSavedImportStopped));
        if (progress != nullptr) {
          progress->merged = bundle_size;
          progress->step = SavedImportProgress::Step::Writing;
        }
        return {};
      },
      bytes.size());
  if (!st) return fail(st.error());
  return imported;
}

Expected<size_t, std::string> saved_import_bundle_file(SavedStore& store, const std::string& path,
                                                       SavedImportProgress* progress) {
  // A bundle larger than the library can hold could never be imported
  // whole: it is refused before it is read.
  const std::uint64_t limit = tracked_document_limit(store.path);
  auto read = platform::read_regular_file(path, limit);
  switch (read.outcome) {
    case platform::ReadOutcome::ok:
      break;
    case platform::ReadOutcome::too_large:
      return fail("Couldn't import " + path + ": the file takes " + format_size(read.size) +
                  ", more than the " + format_size(limit) +
                  " a saved-queries file can hold; nothing was changed");
    case platform::ReadOutcome::missing:
      return fail("Couldn't read " + path + ": " +
                  std::make_error_code(std::errc::no_such_file_or_directory).message());
    case platform::ReadOutcome::not_regular:
      return fail("Couldn't read " + path + ": it is not a regular file");
    case platform::ReadOutcome::failed:
      return fail("Couldn't read " + path + ": " + read.ec.message());
  }
  const std::string& bytes = read.data;
  if (auto bad = json::first_invalid_utf8(bytes)) {
    char what[96];
    std::snprintf(what, sizeof what, "not UTF-8 text (byte 0x%02X at offset %zu can't be decoded)",
                  static_cast<unsigned char>(bytes[*bad]), *bad);
    return fail("Couldn't read " + path + ": " + what);
  }
  return saved_import_bundle(store, bytes, progress);
}

std::string saved_export_file_name(std::string_view name, std::string_view suffix) {
  std::string out;
  size_t i = 0;
  while (i < name.size()) {
    size_t at = i;
    int32_t c = next_code_point(name, i);
    const bool control = c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0);
    const bool reserved = c < 0x80 && std::string_view("/\\:*?\"<>|").find(static_cast<char>(c)) !=
                                          std::string_view::npos;
    const bool bad = control || reserved;
    if (bad) {
      out.push_back('_');
    } else {
      out.append(name.substr(at, i - at));
    }
  }
  while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
  // Names Windows keeps for devices, with or without an extension.
  static const char* const kDevices[] = {
      "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
      "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};
  const std::string stem = ascii_upper_stem(out);
  for (const char* d : kDevices) {
    if (stem == d) {
      out.insert(out.begin(), '_');
      break;
    }
  }
  if (out.empty()) out = "saved-query";
  out.append(suffix);
  return out;
}

const json::RecordDesc<LibraryState>& record_desc(LibraryState*) {
  using S = LibraryState;
  using json::field;
  static const json::RecordDesc<S> desc{"struct LibraryState",
                                        {
                                            field("open", &S::open),
                                            field("seg", &S::seg),
                                            field("width", &S::width),
                                            field("scope", &S::scope),
                                            field("saved_all", &S::saved_all),
                                        }};
  return desc;
}

std::string library_state_to_json(const LibraryState& state) { return json::to_document(state); }

std::optional<LibraryState> library_state_from_json(std::string_view text) {
  auto parsed = json::from_text<LibraryState>(text, true);
  if (!parsed) return std::nullopt;
  return *parsed;
}

}  // namespace quarn::core
