// Saved-queries library records: the query, the library document and the
// export bundle, with their JSON forms and the library's listing order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.h"
#include "core/json.h"

namespace quarn::core {

struct SavedQuery {
  std::string id;
  std::string name;
  std::string sql;
  std::string folder;  // folder names joined by "/"; empty for the top level
  std::optional<std::string> connection_id;
  std::optional<std::string> connection_name;
  std::optional<std::string> database;
  std::string description;
  std::vector<std::string> tags;
  std::string created;  // local RFC 3339, whole seconds, numeric offset
  std::string updated;
  std::optional<std::string> last_run;
  uint64_t run_count = 0;
  bool favorite = false;

  bool operator==(const SavedQuery&) const = default;
};

// A new query: fresh id, `created` and `updated` now, everything else empty.
SavedQuery new_saved_query();

// The library document, "saved_queries.json".
struct SavedFile {
  uint32_t version = 0;
  std::vector<SavedQuery> queries;
  std::vector<std::string> folders;

  bool operator==(const SavedFile&) const = default;
};

// The export and import document; same form as the library.
struct SavedBundle {
  uint32_t version = 0;
  std::vector<SavedQuery> queries;
  std::vector<std::string> folders;

  bool operator==(const SavedBundle&) const = default;
};

const json::RecordDesc<SavedQuery>& record_desc(SavedQuery*);
const json::RecordDesc<SavedFile>& record_desc(SavedFile*);
const json::RecordDesc<SavedBundle>& record_desc(SavedBundle*);

// The library document as pretty JSON: "version", "queries", "folders".
std::string saved_library_to_json(const SavedFile& file);
Expected<SavedFile, json::Error> saved_library_from_json(std::string_view bytes);

// Pieces shared by the library document and the bundles: the "queries"
// entry (key and list), the query list, a list of texts and the version.
void serialize_entry_saved_queries(json::Writer& w, const std::vector<SavedQuery>& queries);
std::vector<SavedQuery> deserialize_saved_query_list(json::Reader& r);
std::vector<std::string> deserialize_string_list(json::Reader& r);
uint32_t json_read_version(json::Reader& r);

// Library order: by folder, then by name, both lower-cased by the full
// Unicode mapping and compared as UTF-8 bytes. Sort stably with it.
bool compare_saved_queries(const SavedQuery& a, const SavedQuery& b);

}  // namespace quarn::core
