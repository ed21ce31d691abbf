// The schema tree's rows: the objects of the current database flattened into
// one list of schema headers, section headers and object rows, filtered as
// the filter reads, and the texts each row shows. No widgets here; the list
// view of schema_tree_view.h draws what this builds.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/records/connection.h"
#include "core/session/catalog.h"

namespace quarn::app {

struct SchemaHeader {
  std::string key;  // "schema:" + schema
  std::string label;
  uint64_t total = 0;  // object rows of the group after filtering
  bool collapsed = false;
  bool is_default = false;
};

struct SectionHeader {
  std::string key;  // "dbo/tables", or "tables" without a schema
  std::string title;
  uint64_t count = 0;  // object rows of the section after filtering
  bool collapsed = false;
  bool indented = false;  // the section belongs to a schema group
};

// One object; its texts are read from the object list it came from, so
// building a list of many thousands copies no text.
struct ObjectRow {
  std::optional<uint64_t> rows;  // tables only: the estimate
  std::string_view name;         // the full name as the catalog gives it
  std::string_view label;        // the part of the name shown
  core::session::ObjectKind kind = core::session::ObjectKind::Table;
  uint8_t depth = 1;
  uint32_t index = 0;  // position in its list of the object list
};

using TreeEntry = std::variant<SchemaHeader, SectionHeader, ObjectRow>;

// The object list of one database with what filtering needs, prepared once
// per list: lower-cased names and the objects of each schema group.
struct TreeSource {
  struct Group {
    std::string schema;  // empty: the one group of MySQL
    std::vector<uint32_t> tables, views, procs, funcs, triggers;
  };
  std::shared_ptr<const core::session::SchemaObjects> objects;
  core::Driver driver = core::Driver::MySQL;
  std::vector<std::string> lower_tables, lower_routines, lower_triggers, lower_events;
  std::vector<Group> groups;
};

std::shared_ptr<const TreeSource> make_tree_source(core::Driver driver,
                                                   core::session::SchemaObjects objects);

// A built list; it keeps its object list alive, so the rows' texts stay
// valid for as long as the list is held.
struct TreeEntries {
  std::shared_ptr<const TreeSource> source;
  std::vector<TreeEntry> entries;
  // The filter as typed, for the text of an empty list.
  std::string filter;
};
using TreeEntriesPtr = std::shared_ptr<const TreeEntries>;

// The entries for a filter (as typed) and the connection's toggled keys,
// which mark collapsed groups and sections. Without a source the list is
// empty.
TreeEntriesPtr build_tree_entries(const std::shared_ptr<const TreeSource>& source,
                                  std::string_view filter, const std::vector<std::string>& keys);

// The same from the connection's fields, preparing the source on the way.
TreeEntriesPtr build_tree_entries(core::Driver driver,
                                  const std::optional<core::session::SchemaObjects>& objects,
                                  std::string_view filter, const std::vector<std::string>& keys);

// Keeps the prepared source while the object list stays the same, so a key
// typed into the filter only filters.
class TreeCache {
 public:
  TreeEntriesPtr entries(core::Driver driver,
                         const std::optional<core::session::SchemaObjects>& objects,
                         std::string_view filter, const std::vector<std::string>& keys);
  // The same for a key typed into the filter: the prepared list is reused
  // without comparing every object, as long as it is plainly the same list
  // (same dialect, database and list sizes). Sound because every change of a
  // connection's objects is followed by a redraw, which goes through
  // `entries` and its full comparison.
  TreeEntriesPtr filtered(core::Driver driver,
                          const std::optional<core::session::SchemaObjects>& objects,
                          std::string_view filter, const std::vector<std::string>& keys);
  // How many times a source was prepared (the cache's own checks).
  uint64_t sources_made() const { return sources_made_; }

 private:
  std::shared_ptr<const TreeSource> source_;
  TreeEntriesPtr last_;
  std::string last_filter_;
  std::vector<std::string> last_keys_;
  uint64_t sources_made_ = 0;
};

// The texts of an object row.
std::string object_detail(const TreeSource& source, const ObjectRow& row);
std::string object_tooltip(const TreeSource& source, const ObjectRow& row);
// What the row shows at its right: the compact row count, else the detail.
std::string object_secondary(const TreeSource& source, const ObjectRow& row);
// "Schema public (default)".
std::string schema_tooltip(const SchemaHeader& header);
// The element id of an entry: "s3", "g4", "obj-orders".
std::string entry_id(const TreeEntry& entry, size_t index);

// The table tooltip: name; "~N rows · X data · Y index"; engine and
// collation; comment.
std::string table_tooltip(const core::session::TableInfo& table);

}  // namespace quarn::app
