// The one-file SQL dump: a database, or chosen tables of it, written as one
// plain SQL script that the server's own client replays into an empty
// database. The file is written beside the target as "<target>.partial" and
// takes the target's name only once complete, so a failed or stopped dump
// leaves nothing behind and keeps what was there.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"
#include "core/expected.h"
#include "core/records/connection.h"
#include "core/result.h"
#include "core/session/session.h"

namespace quarn::core::dump {

struct SqlDumpOptions {
  uint64_t rows_per_insert = 500;  // 0 is taken as 1
  uint64_t page_rows = 50'000;     // rows per page of a table read in key order
  bool structure = true;           // CREATE statements; views only with it
  bool data = true;                // INSERT statements
  bool drop = true;                // DROP ... IF EXISTS before CREATE (with structure only)
};

// Shared by the dump and whoever watches it; never replaced during a dump.
class DumpProgress {
 public:
  std::string label() const {
    std::lock_guard lock(label_mutex_);
    return label_;
  }
  void set_label(std::string label) {
    std::lock_guard lock(label_mutex_);
    label_ = std::move(label);
  }

  std::atomic<uint64_t> done{0};   // objects finished
  std::atomic<uint64_t> total{0};  // tables plus views to write
  std::atomic<uint64_t> rows{0};   // rows written, all tables
  std::atomic<uint64_t> bytes{0};  // bytes written into the file's buffer
  std::atomic<bool> stop{false};   // set by the watcher

 private:
  mutable std::mutex label_mutex_;
  std::string label_;  // guarded by label_mutex_
};
using DumpProgressPtr = std::shared_ptr<DumpProgress>;

struct DumpSummary {
  std::filesystem::path path;
  uint64_t tables = 0;
  uint64_t views = 0;
  uint64_t rows = 0;
  uint64_t bytes = 0;
};

// The text a stopped dump fails with.
inline constexpr std::string_view kDumpCancelled = "Dump cancelled";

// Writes the dump on a session of its own opened on `database`. `tables`:
// exactly these, in this order, and no views; none: every table and (with
// structure) every view. Routines, triggers and events are not written.
// Blocking: run it on the runtime's blocking pool.
Expected<DumpSummary, DbError> write_sql_dump(session::SessionCorePtr core, std::string database,
                                              std::filesystem::path path,
                                              std::optional<std::vector<std::string>> tables,
                                              SqlDumpOptions options, DumpProgressPtr progress);

// ---- Pieces, exposed for tests ----------------------------------------------

// "table t" for exactly one table and no view, else "N tables" with
// ", M views" when there are views (singular for one).
std::string dump_contents_text(const std::vector<std::string>& tables, size_t views);

// A CREATE text as the script carries it: trailing white space removed and
// ";\n" added unless it already ends in ";" or in a line break and "GO".
std::string terminated_definition(std::string_view text);

// The next page of a keyed table: its rows after `last` (the literals of the
// previous page's last key values; none on the first page) in key order.
std::string page_statement(Driver dialect, std::string_view table_ref,
                           const std::vector<std::string>& keys,
                           const std::optional<std::vector<std::string>>& last, uint64_t page_rows);

// The literal of a stored cell in the column's own kind: bytes as a binary
// literal, numbers bare, everything else a string literal; NULL for none.
std::string cell_literal(Driver dialect, const ResultColumn& column,
                         std::optional<std::string_view> stored);

// Names ordered so that each comes after those it depends on (edges: name ->
// what it needs), keeping `names`' order otherwise; a cycle leaves its members
// in list order.
std::vector<std::string> dependency_order(
    const std::vector<std::string>& names,
    const std::vector<std::pair<std::string, std::string>>& edges);

}  // namespace quarn::core::dump
