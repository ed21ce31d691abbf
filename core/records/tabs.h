// The stored open query tabs of one connection ("tabs/<key>.json"): their
// JSON form, the store key and the file stem. No file I/O here.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace quarn::core {

// One stored query tab.
struct TabSnapshot {
  std::string title;
  std::string sql;
  uint64_t cursor = 0;  // byte offset into `sql`
  std::string database;
  std::optional<std::string> saved_id;

  bool operator==(const TabSnapshot&) const = default;
};

struct TabsFile {
  uint32_t version = 1;
  std::vector<TabSnapshot> tabs;

  bool operator==(const TabsFile&) const = default;
};

const json::RecordDesc<TabSnapshot>& record_desc(TabSnapshot*);
const json::RecordDesc<TabsFile>& record_desc(TabsFile*);

// The pretty text the store writes.
std::string tabs_file_text(const TabsFile& file);
// One stored tab as write_tabs_file reads it: its texts are looked at, not
// owned, so that the text can stay in the editor's own buffer.
struct TabSnapshotRef {
  std::string_view title;
  std::string_view sql;
  uint64_t cursor = 0;
  std::string_view database;
  std::optional<std::string_view> saved_id;
};
TabSnapshotRef snapshot_ref(const TabSnapshot& tab);

// The largest piece write_tabs_file hands on.
inline constexpr size_t kTabsFilePiece = 64 * 1024;
// The text tabs_file_text makes of a file of these tabs, byte for byte,
// handed to `write` in pieces of at most kTabsFilePiece bytes, so that a
// large text is never copied whole; false once `write` returned false.
bool write_tabs_file(std::span<const TabSnapshotRef> tabs,
                     const std::function<bool(std::string_view)>& write, uint32_t version = 1);
// The stored text read back; "version" is not checked and a missing "tabs"
// means none.
Expected<TabsFile, json::Error> parse_tabs_file(std::string_view text);

// The key a connection's tabs are stored under: `override_key` (the
// development override) when it is set, valid UTF-8 and not empty, else the
// connection id.
std::string tabs_store_key(std::string_view connection_id, const char* override_key);
// The file name of a key: every code point other than an ASCII letter, digit
// or "-" becomes one "_", then ".json". A stem longer than kTabsFileStemLimit
// keeps its first half, then "-" and the key's SHA-256 in hex: the name of
// any key fits a file system, and an ordinary one keeps its name.
inline constexpr size_t kTabsFileStemLimit = 128;
std::string tabs_file_name(std::string_view key);

// The caret of a restored tab: `cursor` limited to the text's length; none
// when it falls inside a multi-byte character (the caret then stays).
std::optional<size_t> clamp_tab_cursor(std::string_view sql, uint64_t cursor);

}  // namespace quarn::core
