#include "core/saved.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <map>
#include <set>

#include "core/result.h"
#include "core/store.h"
#include "core/text.h"
#include "core/records/connection.h"
#include "core/records/time_text.h"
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

std::string rebase_folder_path(std::string_view path, std::string_view from,
                               std::string_view to) {
  if (!folder_in_subtree(path, from)) return std::string(path);
  std::string out = normalize_folder_path(to);
  std::string_view rest = path.substr(from.size());
  if (out.empty() && !rest.empty()) rest.remove_prefix(1);  // the leading "/"
  out.append(rest);
  return out;
}

SavedQuery new_saved_query_record(std::string_view name, std::string sql,
                                  std::string_view folder) {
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
      "select", "from", "where", "and", "or", "not", "in", "is", "null", "as", "on", "join",
      "left", "right", "inner", "outer", "cross", "full", "group", "by", "order", "having",
      "limit", "offset", "insert", "into", "values", "update", "set", "delete", "create",
      "alter", "drop", "table", "view", "index", "with", "union", "all", "distinct", "case",
      "when", "then", "else", "end", "like", "between", "exists", "asc", "desc", "explain",
      "show", "use", "truncate", "replace", "procedure", "function", "trigger", "database",
      "begin", "commit", "rollback", "primary", "key", "foreign", "references", "default",
      "count", "sum", "avg", "min", "max", "interval", "true", "false", "describe", "call",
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

std::vector<SavedQuery> saved_search_queries(SavedStore& store,
                                             std::optional<std::string_view> connection_id,
                                             std::string_view text) {
  saved_reload_if_changed(store);
  std::vector<SavedQuery> out;
  {
    std::shared_lock lock(store.document_mutex);
    for (const auto& q : store.document.queries) {
      if (visible_for(q, connection_id) && saved_query_matches(q, text)) out.push_back(q);
    }
  }
  // Keys lowered once each, not at every comparison.
  std::vector<std::pair<std::string, std::string>> keys;
  keys.reserve(out.size());
  for (const auto& q : out) keys.emplace_back(unicode_lower(q.folder), unicode_lower(q.name));
  std::vector<size_t> order(out.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return keys[a] < keys[b]; });
  std::vector<SavedQuery> sorted;
  sorted.reserve(out.size());
  for (size_t i : order) sorted.push_back(std::move(out[i]));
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
  return saved_write_cycle(store, [&](SavedFile& f) -> Status {
    if (SavedQuery* q = find_query(f, id)) {
      q->last_run = now_rfc3339();
      ++q->run_count;
    }
    return {};
  });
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

Expected<std::string, std::string> saved_create_folder(SavedStore& store, std::string_view path) {
  std::string p = normalize_folder_path(path);
  if (p.empty()) return fail("Folder name is empty.");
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
  if (f_path.empty() || t_path.empty()) return fail("Folder name is empty.");
  if (f_path == t_path) return {};
  if (folder_in_subtree(t_path, f_path)) return fail("A folder can't be moved inside itself.");
  return saved_write_cycle(store, [&](SavedFile& f) -> Status {
    for (auto& q : f.queries) {
      if (folder_in_subtree(q.folder, f_path)) q.folder = rebase_folder_path(q.folder, f_path, t_path);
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

std::vector<std::string> saved_library_tree(SavedStore& store) {
  saved_reload_if_changed(store);
  std::set<std::string> paths;
  auto add = [&](std::string path) {
    while (!path.empty() && paths.insert(path).second) {
      size_t slash = path.rfind('/');
      if (slash == std::string::npos || slash == 0) break;
      path.resize(slash);
    }
  };
  {
    std::shared_lock lock(store.document_mutex);
    for (const auto& e : store.document.folders) add(normalize_folder_path(e));
    for (const auto& q : store.document.queries) add(q.folder);
  }
  std::vector<std::pair<std::string, std::string>> keyed;
  keyed.reserve(paths.size());
  for (const auto& p : paths) keyed.emplace_back(unicode_lower(p), p);
  std::sort(keyed.begin(), keyed.end());
  std::vector<std::string> out;
  out.reserve(keyed.size());
  for (auto& k : keyed) out.push_back(std::move(k.second));
  return out;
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


void build_saved_tree_rows(SavedStore& store, std::optional<std::string_view> connection_id,
                           const std::set<std::string, std::less<>>& collapsed,
                           std::string_view parent, size_t depth,
                           const std::vector<SavedQuery>& visible,
                           std::vector<SavedTreeRow>& rows) {
  const std::vector<std::string> tree = saved_library_tree(store);
  // Children by parent, in tree order.
  std::map<std::string, std::vector<const std::string*>, std::less<>> children;
  for (const auto& p : tree) children[std::string(parent_folder_path(p))].push_back(&p);
  // Counts of every folder's subtree, in the scope and over all queries.
  std::map<std::string, std::pair<size_t, size_t>, std::less<>> counts;
  {
    std::shared_lock lock(store.document_mutex);
    for (const auto& q : store.document.queries) {
      const bool shown = visible_for(q, connection_id);
      std::string_view f = q.folder;
      while (!f.empty()) {
        auto& c = counts[std::string(f)];
        c.first += shown ? 1 : 0;
        c.second += 1;
        const size_t slash = f.rfind('/');
        if (slash == std::string_view::npos) break;
        f = f.substr(0, slash);
      }
    }
  }
  // Queries grouped by folder, each group favourites first, then by name.
  std::vector<std::string> lowered;
  lowered.reserve(visible.size());
  for (const auto& q : visible) lowered.push_back(unicode_lower(q.name));
  std::vector<size_t> order(visible.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (visible[a].folder != visible[b].folder) return visible[a].folder < visible[b].folder;
    if (visible[a].favorite != visible[b].favorite) return visible[a].favorite;
    return lowered[a] < lowered[b];
  });
  auto level = [&](auto& self, std::string_view at, size_t d) -> void {
    if (auto it = children.find(at); it != children.end()) {
      for (const std::string* p : it->second) {
        auto c = counts.find(*p);
        const size_t n = c == counts.end() ? 0 : c->second.first;
        const size_t all = c == counts.end() ? 0 : c->second.second;
        if (n == 0 && all != 0) continue;
        SavedTreeRow row;
        row.is_folder = true;
        row.path = *p;
        row.depth = d;
        row.count = n;
        row.expanded = collapsed.count(*p) == 0;
        const bool expanded = row.expanded;
        rows.push_back(std::move(row));
        if (expanded) self(self, *p, d + 1);
      }
    }
    auto lo = std::lower_bound(order.begin(), order.end(), at, [&](size_t i, std::string_view f) {
      return visible[i].folder < f;
    });
    for (auto it = lo; it != order.end() && visible[*it].folder == at; ++it) {
      SavedTreeRow row;
      row.query = visible[*it];
      row.depth = d;
      rows.push_back(std::move(row));
    }
  };
  level(level, parent, depth);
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

Expected<size_t, std::string> saved_import_bundle(SavedStore& store, std::string_view bytes) {
  auto parsed = json::from_text<SavedBundle>(bytes, true);
  if (!parsed) return fail("Not a saved-queries file: " + parsed.error().text());
  size_t imported = 0;
  auto st = saved_write_cycle(store, [&](SavedFile& f) -> Status {
    imported = 0;
    for (SavedQuery q : parsed->queries) {
      q.folder = normalize_folder_path(q.folder);
      const bool duplicate = std::any_of(f.queries.begin(), f.queries.end(), [&](const SavedQuery& o) {
        return o.folder == q.folder && o.name == q.name && o.sql == q.sql;
      });
      if (duplicate) continue;
      if (q.id.empty() || find_query(f, q.id)) q.id = new_uuid_v4();
      q.name = unique_saved_query_name(f.queries, q.name, q.folder, std::nullopt);
      f.queries.push_back(std::move(q));
      ++imported;
    }
    for (const auto& folder : parsed->folders) {
      std::string p = normalize_folder_path(folder);
      if (!p.empty() && std::find(f.folders.begin(), f.folders.end(), p) == f.folders.end()) {
        f.folders.push_back(std::move(p));
      }
    }
    return {};
  });
  if (!st) return fail(st.error());
  return imported;
}

std::string saved_export_file_name(std::string_view name, std::string_view suffix) {
  std::string out;
  size_t i = 0;
  while (i < name.size()) {
    size_t at = i;
    int32_t c = next_code_point(name, i);
    const bool control = c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0);
    const bool reserved =
        c < 0x80 && std::string_view("/\\:*?\"<>|").find(static_cast<char>(c)) != std::string_view::npos;
    const bool bad = control || reserved;
    if (bad) {
      out.push_back('_');
    } else {
      out.append(name.substr(at, i - at));
    }
  }
  while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
  // Names Windows keeps for devices, with or without an extension.
  static const char* const kDevices[] = {"CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2",
                                         "COM3", "COM4", "COM5", "COM6", "COM7", "COM8",
                                         "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5",
                                         "LPT6", "LPT7", "LPT8", "LPT9"};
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
