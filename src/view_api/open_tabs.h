// The open-tabs store: the UI thread's registry of open query tabs, the
// stored "tabs/<key>.json" of each connection, the once-a-second autosave and
// the last save at quit.
#pragma once

#include <QPointer>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records/tabs.h"

namespace quarn::view_api {
class TabView;
}
namespace quarn::core::sql {
class StatementList;  // core/sql/statement_list.h
}

namespace quarn::saved {

struct OpenTabEntry {
  const view_api::TabView* tab_id = nullptr;
  std::string key;
  // Statements run in the tab, normalised, without repeats, the newest 500.
  std::vector<std::string> statements;
  // The same statements as the run sent them (with its row cap), normalised.
  std::vector<std::string> run_texts;
  // The statements of the tab's latest run, as they were run; shared with the
  // tab, which holds them too.
  std::shared_ptr<const core::sql::StatementList> last_run;
  std::optional<core::TabSnapshot> last_snapshot;
  // The tab's snapshot revision when `last_snapshot` was taken (0: none).
  uint64_t snapshot_revision = 0;
  // Null once the tab is gone; `tab_id` is then only a key.
  QPointer<QWidget> tab;
  // The large text of `last_snapshot` was let go once written: the live tab
  // holds it, and gives it again for the next write or when it goes.
  bool sql_let_go = false;
  // The live tab lends its text at each write (TabView::lend_sql):
  // `last_snapshot` holds none of it while the tab lives.
  bool sql_lent = false;
};

// UI thread only.
std::vector<OpenTabEntry>& open_tabs_registry();

// The connection's own id; for the development connection named by
// set_dev_tabs_connection, `QUARN_DEV_TABS_KEY` when set, valid and not empty.
std::string tabs_store_key(std::string_view connection_id);
// The id of the connection opened from `QUARN_DEV_URL`: the one connection
// whose tabs `QUARN_DEV_TABS_KEY` may key.
void set_dev_tabs_connection(std::string connection_id);
std::filesystem::path tabs_file_path(std::string_view key);

void register_open_tab(view_api::TabView* tab, std::string key);
// Removes the tab's entries and saves its key's tabs at once; nothing when
// the tab has no entry.
void forget_open_tab(const view_api::TabView* tab);
// Drops the entries of `key` whose tab is gone.
void tidy_open_tabs(std::string_view key);

// Writes the key's tabs when their text changed since the last write.
void save_open_tabs(const std::string& key);
// Called by a tab as it goes, while it can still give its text: the entry
// keeps the text for the writes after it.
void keep_open_tab_text(const view_api::TabView* tab);
// Where the first failed write of each tabs file is told (a toast).
void set_open_tabs_notice(std::function<void(const std::string&)> notice);
// Every key of the registry, in byte order.
void save_all_open_tabs();
// The same without waiting for the disk, as the autosave does: each file is
// filled at once and flushed and renamed in place beside the window; the
// key's next save takes the outcome (and a failure is told then), waiting
// for it when it is a save_open_tabs.
void autosave_open_tabs();
// The 1 s autosave and the last save when the application quits.
void start_open_tabs_autosave();

// Records the statements of a run the tab starts (the query tab calls it
// each time it starts a run); a tab without an entry records nothing.
// `as_run` are the same statements as they went to the server (with the row
// cap the run added), when that differs.
void record_tab_statements(const view_api::TabView* tab,
                           std::shared_ptr<const core::sql::StatementList> statements,
                           const std::vector<std::string>& as_run = {});
void record_tab_statements(const view_api::TabView* tab, const std::vector<std::string>& statements,
                           const std::vector<std::string>& as_run = {});
// What record_tab_statements keeps of a run, made where a long script costs
// no frame: the run's statements, and of its normalised statements and texts
// as run only those that can still be among the newest kept.
struct TabRunRecord {
  std::shared_ptr<const core::sql::StatementList> statements;
  std::vector<std::string> candidates;
  std::vector<std::string> run_candidates;
};
// Any thread; the same arguments as record_tab_statements.
TabRunRecord tab_run_record(std::vector<std::string> statements,
                            const std::vector<std::string>& as_run = {});
TabRunRecord tab_run_record(std::shared_ptr<const core::sql::StatementList> statements,
                            const std::vector<std::string>& as_run = {});
// record_tab_statements of the statements the record was made of, with the
// same result, in work bounded by the number kept.
void record_tab_run(const view_api::TabView* tab, TabRunRecord record);
// The statements of the tab's latest recorded run; none before one.
std::optional<std::vector<std::string>> last_run_statements(const view_api::TabView* tab);

// Which saved query a tab has open.
void set_tab_saved_id(const view_api::TabView* tab, std::string saved_id);
std::optional<std::string> saved_query_of_tab(const view_api::TabView* tab);

struct StoredTabs {
  std::vector<core::TabSnapshot> tabs;
  // Set when the file exists but could not be read or parsed: the whole
  // sentence, with the paths.
  std::optional<std::string> notice;
  // The copy a file that did not parse was kept as; none when it could not
  // be kept, or when the file could not be read at all (then `unreadable`:
  // it is left as it is and never saved over in this run).
  std::optional<std::filesystem::path> kept_aside;
  bool unreadable = false;
};
// Reads the key's stored tabs; only a missing file means "none" silently.
StoredTabs read_stored_tabs(const std::string& key);
// What the window says of stored tabs that carry a notice: what became of
// the file, in one short sentence.
std::string stored_tabs_sentence(const StoredTabs& stored);

// Forgets the registry, the written texts and the files' states (tests).
void reset_open_tabs_store();

}  // namespace quarn::saved
