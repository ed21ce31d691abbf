#include "src/view_api/open_tabs.h"

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <unordered_set>

#include "core/saved.h"
#include "core/sql/statement_list.h"
#include "core/store.h"
#include "core/text.h"
#include "src/view_api/tab_view.h"

namespace quarn::saved {

namespace {

// The size of what each key's file was last found or written to hold: a
// text is compared with the file itself, a piece at a time, rather than
// with a copy kept here, and a file of another size was changed since.
std::map<std::string, size_t>& written_cache() {
  static std::map<std::string, size_t> cache;
  return cache;
}

// Whether the file, still of `size` bytes, holds exactly the text `stream`
// gives, compared a piece at a time as it comes; the text is never whole
// in memory.
bool file_holds(const std::filesystem::path& path, size_t size,
                const std::function<bool(const core::PieceWriter&)>& stream) {
  std::error_code ec;
  if (std::filesystem::file_size(path, ec) != size || ec) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::vector<char> piece(core::kTabsFilePiece);
  size_t streamed = 0;
  const bool same = stream([&](std::string_view text) {
    streamed += text.size();
    return streamed <= size && in.read(piece.data(), static_cast<std::streamsize>(text.size())) &&
           std::memcmp(piece.data(), text.data(), text.size()) == 0;
  });
  return same && streamed == size;
}

// How each key's file was found when it was read, so that a save never
// destroys a file that could not be read.
std::map<std::string, std::unique_ptr<core::DocumentFile>>& documents() {
  static std::map<std::string, std::unique_ptr<core::DocumentFile>> docs;
  return docs;
}

core::DocumentFile& document_of(const std::string& key) {
  auto& slot = documents()[key];
  if (!slot) slot = std::make_unique<core::DocumentFile>(tabs_file_path(key));
  return *slot;
}

std::map<const view_api::TabView*, std::string>& tab_saved_ids() {
  static std::map<const view_api::TabView*, std::string> ids;
  return ids;
}

// The tabs and their revisions of each key's last written (or unchanged)
// text.
std::map<std::string, std::vector<std::pair<const view_api::TabView*, uint64_t>>>&
written_signatures() {
  static std::map<std::string, std::vector<std::pair<const view_api::TabView*, uint64_t>>> sigs;
  return sigs;
}

std::function<void(const std::string&)>& notice_slot() {
  static std::function<void(const std::string&)> slot;
  return slot;
}

bool blank(std::string_view s) { return core::trim_unicode(s).empty(); }

std::optional<std::string> live_saved_id(const view_api::TabView* tab) {
  auto id = saved_query_of_tab(tab);
  if (!id) return std::nullopt;
  auto store = core::saved_queries_path();
  core::saved_reload_if_changed(*store);
  std::shared_lock lock(store->document_mutex);
  for (const auto& q : store->document.queries) {
    if (q.id == *id) return id;
  }
  return std::nullopt;
}

}  // namespace

std::vector<OpenTabEntry>& open_tabs_registry() {
  static std::vector<OpenTabEntry> registry;
  return registry;
}

namespace {
std::string& dev_tabs_connection() {
  static std::string id;
  return id;
}
}  // namespace

void set_dev_tabs_connection(std::string connection_id) {
  dev_tabs_connection() = std::move(connection_id);
}

std::string tabs_store_key(std::string_view connection_id) {
  // The variable outlives the development connection in the process: every
  // other connection keeps its tabs under its own id.
  if (connection_id.empty() || connection_id != dev_tabs_connection()) {
    return std::string(connection_id);
  }
  return core::tabs_store_key(connection_id, std::getenv("QUARN_DEV_TABS_KEY"));
}

std::filesystem::path tabs_file_path(std::string_view key) {
  return core::app_data_dir() / "tabs" / core::tabs_file_name(key);
}

void register_open_tab(view_api::TabView* tab, std::string key) {
  open_tabs_registry().push_back(
      OpenTabEntry{tab, std::move(key), {}, {}, {}, std::nullopt, 0, tab->widget()});
}

void forget_open_tab(const view_api::TabView* tab) {
  auto& reg = open_tabs_registry();
  std::optional<std::string> key;
  for (const auto& e : reg) {
    if (e.tab_id == tab) {
      key = e.key;
      break;
    }
  }
  if (!key) return;
  std::erase_if(reg, [tab](const OpenTabEntry& e) { return e.tab_id == tab; });
  save_open_tabs(*key);
}

void tidy_open_tabs(std::string_view key) {
  std::erase_if(open_tabs_registry(),
                [key](const OpenTabEntry& e) { return e.key == key && e.tab.isNull(); });
}

namespace {

// A written text above this is not kept beside the tab that holds it.
constexpr size_t kKeptTextBytes = 64 * 1024;

// The tab's snapshot into its entry: without the text when the tab lends it.
bool take_snapshot(OpenTabEntry& e, std::optional<std::string> saved_id) {
  const bool lends = e.tab_id->lend_sql().has_value();
  auto snap = lends ? e.tab_id->snapshot_without_sql() : e.tab_id->snapshot();
  if (!snap) return false;
  snap->saved_id = std::move(saved_id);
  e.last_snapshot = std::move(*snap);
  e.sql_lent = lends;
  e.sql_let_go = false;
  return true;
}

// The entry's text taken back from its live tab, for a tab that goes or
// a tab that does not lend it.
void take_text_again(OpenTabEntry& e, bool going) {
  if (e.tab.isNull() || !e.last_snapshot) return;
  if (e.sql_lent) {
    if (!going) return;
    // The tab can lend no more: its latest state is kept, under its own
    // revision, so that a change since the last write is still written.
    if (auto snap = e.tab_id->snapshot()) {
      snap->saved_id = std::move(e.last_snapshot->saved_id);
      e.last_snapshot = std::move(*snap);
      e.snapshot_revision = e.tab_id->snapshot_revision();
    }
    e.sql_lent = false;
    return;
  }
  if (!e.sql_let_go) return;
  if (auto snap = e.tab_id->snapshot()) {
    snap->saved_id = std::move(e.last_snapshot->saved_id);
    e.last_snapshot = std::move(*snap);
  }
  e.sql_let_go = false;
}

void let_text_go(OpenTabEntry& e) {
  if (e.tab.isNull() || !e.last_snapshot || e.last_snapshot->sql.size() <= kKeptTextBytes) return;
  std::string().swap(e.last_snapshot->sql);
  e.sql_let_go = true;
}

}  // namespace

void keep_open_tab_text(const view_api::TabView* tab) {
  for (auto& e : open_tabs_registry()) {
    if (e.tab_id == tab) take_text_again(e, true);
  }
}

namespace {

// A write whose temporary is filled and whose flush and rename run on a
// thread of their own: a flush of megabytes can hold the disk for a long
// time. Its outcome is taken at the key's next save.
struct PendingWrite {
  std::future<core::Status> done;
  size_t size = 0;
  std::vector<std::pair<const view_api::TabView*, uint64_t>> signature;
  std::vector<const view_api::TabView*> written;
};

std::map<std::string, PendingWrite>& pending_writes() {
  static std::map<std::string, PendingWrite> pending;
  return pending;
}

void tell_failed_write(const std::string& key, const std::string& error) {
  // Told once per file in a run; the next save tries again.
  static std::set<std::string> told;
  if (told.insert(key).second) {
    std::fprintf(stderr, "[quarn] %s\n", error.c_str());
    // Nothing of the tabs is let go: their text stays, and is written by
    // the next save that succeeds.
    if (notice_slot())
      notice_slot()(error + ". The tabs keep their text; the next save tries again.");
  }
}

// What a finished write leaves: the size and the signature of what the file
// now holds, or nothing (the next save writes again).
void written_as(const std::string& key, size_t size,
                std::vector<std::pair<const view_api::TabView*, uint64_t>> signature,
                const std::vector<const view_api::TabView*>& tabs) {
  written_cache()[key] = size;
  written_signatures()[key] = std::move(signature);
  for (auto& e : open_tabs_registry()) {
    if (e.key == key && std::find(tabs.begin(), tabs.end(), e.tab_id) != tabs.end()) {
      let_text_go(e);
    }
  }
}

// Takes the outcome of the key's write in flight, waiting for it when
// `wait`; false while it is still in flight.
bool settle_pending_write(const std::string& key, bool wait) {
  auto& pending = pending_writes();
  auto it = pending.find(key);
  if (it == pending.end()) return true;
  if (!wait && it->second.done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    return false;
  }
  PendingWrite w = std::move(it->second);
  pending.erase(it);
  const core::Status st = w.done.get();
  if (!st) {
    tell_failed_write(key, st.error());
    return true;
  }
  written_as(key, w.size, std::move(w.signature), w.written);
  return true;
}

void save_tabs_of(const std::string& key, bool deferred) {
  if (!settle_pending_write(key, !deferred)) return;
  // What this pass would write, tab by tab: when nothing differs from the
  // pass whose text is in the cache, the text is not streamed again.
  std::vector<std::pair<const view_api::TabView*, uint64_t>> signature;
  std::vector<OpenTabEntry*> entries;
  bool retaken = false;
  for (auto& e : open_tabs_registry()) {
    if (e.key != key) continue;
    entries.push_back(&e);
    if (!e.tab.isNull()) {
      const uint64_t rev = e.tab_id->snapshot_revision();
      std::optional<std::string> saved = live_saved_id(e.tab_id);
      const bool same = rev != 0 && rev == e.snapshot_revision && e.last_snapshot &&
                        e.last_snapshot->saved_id == saved;
      if (!same) {
        retaken = true;
        if (take_snapshot(e, std::move(saved))) e.snapshot_revision = rev;
      }
      signature.emplace_back(e.tab_id, rev == 0 ? 0 : e.snapshot_revision);
    } else {
      signature.emplace_back(e.tab_id, e.snapshot_revision);
    }
  }
  auto& sig = written_signatures()[key];
  const bool unchanged = !retaken && !signature.empty() &&
                         std::none_of(signature.begin(), signature.end(),
                                      [](const auto& p) { return p.second == 0; }) &&
                         sig == signature && written_cache().count(key);
  if (unchanged) return;
  for (OpenTabEntry* e : entries) take_text_again(*e, false);
  // The document is streamed from the snapshots and the texts the tabs
  // lend, never built whole: a text can be megabytes. Everything runs here,
  // on the UI thread, so a lent text stays as it is until the end.
  std::vector<core::TabSnapshotRef> tabs;
  std::vector<OpenTabEntry*> written;
  for (OpenTabEntry* e : entries) {
    if (!e->last_snapshot) continue;
    core::TabSnapshotRef ref = core::snapshot_ref(*e->last_snapshot);
    if (e->sql_lent) {
      // A lending tab gives its text as it goes (keep_open_tab_text); one
      // gone without that has none left to write.
      if (e->tab.isNull()) continue;
      auto lent = e->tab_id->lend_sql();
      if (!lent) continue;
      ref.sql = *lent;
    }
    if (blank(ref.sql)) continue;
    tabs.push_back(ref);
    written.push_back(e);
  }
  const auto stream = [&tabs](const core::PieceWriter& write) {
    return core::write_tabs_file(tabs, write);
  };
  core::DocumentFile& doc = document_of(key);
  auto cached = written_cache().find(key);
  // Compared as it is streamed, up to the first difference.
  if (cached != written_cache().end() && file_holds(doc.path(), cached->second, stream)) {
    sig = std::move(signature);
    for (OpenTabEntry* e : written) let_text_go(*e);
    return;
  }
  if (auto st = doc.before_save(); !st) {
    tell_failed_write(key, st.error());
    return;
  }
  size_t size = 0;
  const auto fill = [&](const core::PieceWriter& write) {
    return stream([&](std::string_view piece) {
      size += piece.size();
      return write(piece);
    });
  };
  std::vector<const view_api::TabView*> written_tabs;
  for (const OpenTabEntry* e : written) written_tabs.push_back(e->tab_id);
  if (deferred) {
    core::DeferredWrite w = core::write_file_atomic_in_pieces_deferred(doc.path(), fill);
    if (!w.filled) {
      tell_failed_write(key, w.filled.error());
      return;
    }
    PendingWrite& p = pending_writes()[key];
    p.done = std::async(std::launch::async, std::move(w.commit));
    p.size = size;
    p.signature = std::move(signature);
    p.written = std::move(written_tabs);
    return;
  }
  const auto st = core::write_file_atomic_in_pieces(doc.path(), fill);
  if (!st) {
    tell_failed_write(key, st.error());
    return;
  }
  written_as(key, size, std::move(signature), written_tabs);
}

}  // namespace

void save_open_tabs(const std::string& key) { save_tabs_of(key, false); }

void set_open_tabs_notice(std::function<void(const std::string&)> notice) {
  notice_slot() = std::move(notice);
}

namespace {

std::vector<std::string> registered_keys() {
  std::vector<std::string> keys;
  for (const auto& e : open_tabs_registry()) keys.push_back(e.key);
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

}  // namespace

void save_all_open_tabs() {
  for (const auto& k : registered_keys()) save_open_tabs(k);
}

void autosave_open_tabs() {
  for (const auto& k : registered_keys()) save_tabs_of(k, true);
}

void start_open_tabs_autosave() {
  auto* app = QCoreApplication::instance();
  auto* timer = new QTimer(app);
  timer->setObjectName("open-tabs-autosave");
  timer->setInterval(1000);
  QObject::connect(timer, &QTimer::timeout, app, [] { autosave_open_tabs(); });
  timer->start();
  // The last second of typing is not lost at quit.
  QObject::connect(app, &QCoreApplication::aboutToQuit, app, [] { save_all_open_tabs(); });
}

namespace {

constexpr size_t kTabStatementsKept = 500;

std::string_view normalised(std::string_view s) {
  std::string_view t = core::trim_unicode(s);
  while (!t.empty() && t.back() == ';') t.remove_suffix(1);
  return core::trim_unicode(t);
}

// Adds the statements (`normalise`d first) that the list does not hold yet,
// keeping the newest 500.
template <class List, class Normalise>
void add_to(std::vector<std::string>& list, const List& statements, Normalise normalise) {
  // What the list holds, as a set: a long script would otherwise compare
  // each statement with every one before it.
  std::unordered_set<std::string_view> held(list.begin(), list.end());
  std::vector<std::string_view> added;
  for (const auto& s : statements) {
    std::string_view t = normalise(s);
    if (t.empty() || !held.insert(t).second) continue;
    added.push_back(t);
  }
  held.clear();
  for (std::string_view t : added) list.emplace_back(t);
  if (list.size() > kTabStatementsKept) {
    list.erase(list.begin(),
               list.begin() + static_cast<std::ptrdiff_t>(list.size() - kTabStatementsKept));
  }
}

template <class List>
void add_normalised(std::vector<std::string>& list, const List& statements) {
  add_to(list, statements, normalised);
}

// The normalised statements, each at its first place, that adding all of
// `statements` to a list could keep: at most 500 of the list are held
// already, so the newest 500 added all lie in the last thousand.
template <class List>
std::vector<std::string> normalised_candidates(const List& statements) {
  std::vector<std::string> out;
  for (size_t i : core::newest_first_places(
           statements.size(), [&](size_t k) { return normalised(statements[k]); },
           2 * kTabStatementsKept)) {
    out.emplace_back(normalised(statements[i]));
  }
  return out;
}

}  // namespace

TabRunRecord tab_run_record(std::vector<std::string> statements,
                            const std::vector<std::string>& as_run) {
  return tab_run_record(std::make_shared<const core::sql::StatementList>(statements), as_run);
}

TabRunRecord tab_run_record(std::shared_ptr<const core::sql::StatementList> statements,
                            const std::vector<std::string>& as_run) {
  TabRunRecord r;
  if (statements) r.candidates = normalised_candidates(*statements);
  r.run_candidates = normalised_candidates(as_run);
  r.statements = std::move(statements);
  return r;
}

void record_tab_run(const view_api::TabView* tab, TabRunRecord record) {
  for (auto& e : open_tabs_registry()) {
    if (e.tab_id != tab) continue;
    // Normalised already: taken as they are.
    const auto as_is = [](std::string_view s) { return s; };
    add_to(e.statements, record.candidates, as_is);
    add_to(e.run_texts, record.run_candidates, as_is);
    e.last_run = std::move(record.statements);
    return;
  }
}

void record_tab_statements(const view_api::TabView* tab,
                           std::shared_ptr<const core::sql::StatementList> statements,
                           const std::vector<std::string>& as_run) {
  if (!statements) return;
  for (auto& e : open_tabs_registry()) {
    if (e.tab_id != tab) continue;
    add_normalised(e.statements, *statements);
    add_normalised(e.run_texts, as_run);
    e.last_run = std::move(statements);
    return;
  }
}

void record_tab_statements(const view_api::TabView* tab, const std::vector<std::string>& statements,
                           const std::vector<std::string>& as_run) {
  record_tab_statements(tab, std::make_shared<const core::sql::StatementList>(statements), as_run);
}

std::optional<std::vector<std::string>> last_run_statements(const view_api::TabView* tab) {
  for (const auto& e : open_tabs_registry()) {
    if (e.tab_id == tab) {
      if (!e.last_run || e.last_run->empty()) return std::nullopt;
      return e.last_run->strings();
    }
  }
  return std::nullopt;
}

void set_tab_saved_id(const view_api::TabView* tab, std::string saved_id) {
  tab_saved_ids()[tab] = std::move(saved_id);
}

std::optional<std::string> saved_query_of_tab(const view_api::TabView* tab) {
  auto it = tab_saved_ids().find(tab);
  if (it == tab_saved_ids().end()) return std::nullopt;
  return it->second;
}

StoredTabs read_stored_tabs(const std::string& key) {
  StoredTabs out;
  // A fresh look at the file each connect.
  documents()[key] = std::make_unique<core::DocumentFile>(tabs_file_path(key));
  core::DocumentFile& doc = document_of(key);
  const auto text = doc.load();
  if (!text) {
    if (doc.notice()) out.notice = doc.notice();
    out.unreadable = doc.unreadable();
    return out;
  }
  auto parsed = core::parse_tabs_file(*text);
  if (!parsed) {
    doc.mark_malformed(parsed.error().text());
    // Kept aside now, before anything can be written over it.
    if (auto kept = doc.before_save(); !kept) {
      out.notice = kept.error();
    } else {
      out.notice = doc.notice();
      out.kept_aside = doc.kept_aside();
    }
    return out;
  }
  if (!text->empty()) written_cache()[key] = text->size();
  out.tabs = std::move(parsed->tabs);
  return out;
}

std::string stored_tabs_sentence(const StoredTabs& stored) {
  if (stored.kept_aside) {
    return "Stored tabs couldn't be read; the file was kept aside as " +
           stored.kept_aside->filename().string() + ".";
  }
  if (stored.unreadable) {
    return "Stored tabs couldn't be read; the file is left as it is, and the tabs open now "
           "aren't saved over it.";
  }
  return "Stored tabs couldn't be read, and the file couldn't be kept aside; it is left as it "
         "is.";
}

void reset_open_tabs_store() {
  for (auto& [key, w] : pending_writes()) {
    if (w.done.valid()) w.done.wait();
  }
  pending_writes().clear();
  open_tabs_registry().clear();
  written_cache().clear();
  written_signatures().clear();
  documents().clear();
  tab_saved_ids().clear();
}

}  // namespace quarn::saved
