#include "core/records/tabs.h"

namespace quarn::core {

const json::RecordDesc<TabSnapshot>& record_desc(TabSnapshot*) {
  using T = TabSnapshot;
  using json::field;
  static const json::RecordDesc<T> desc{"struct TabSnapshot",
                                        {
                                            field("title", &T::title),
                                            field("sql", &T::sql),
                                            field("cursor", &T::cursor),
                                            field("database", &T::database),
                                            field("saved_id", &T::saved_id),
                                        }};
  return desc;
}

const json::RecordDesc<TabsFile>& record_desc(TabsFile*) {
  using F = TabsFile;
  using json::field;
  static const json::RecordDesc<F> desc{"struct TabsFile",
                                        {
                                            field("version", &F::version),
                                            field("tabs", &F::tabs),
                                        }};
  return desc;
}

std::string tabs_file_text(const TabsFile& file) { return json::to_document(file); }
std::string tabs_file_text(const TabsFile& file, std::string buffer) {
  return json::to_document(file, std::move(buffer));
}

Expected<TabsFile, json::Error> parse_tabs_file(std::string_view text) {
  return json::from_text<TabsFile>(text);
}

std::string tabs_store_key(std::string_view connection_id, const char* override_key) {
  if (override_key != nullptr && *override_key != '\0' && json::valid_utf8(override_key)) {
    return override_key;
  }
  return std::string(connection_id);
}

std::string tabs_file_name(std::string_view key) {
  std::string out;
  for (size_t i = 0; i < key.size();) {
    const auto c = static_cast<unsigned char>(key[i]);
    size_t len = 1;
    if (c >= 0xF0) {
      len = 4;
    } else if (c >= 0xE0) {
      len = 3;
    } else if (c >= 0xC0) {
      len = 2;
    }
    const bool keep =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    out.push_back(keep ? static_cast<char>(c) : '_');
    i += len;
  }
  return out + ".json";
}

std::optional<size_t> clamp_tab_cursor(std::string_view sql, uint64_t cursor) {
  const size_t at = cursor > sql.size() ? sql.size() : static_cast<size_t>(cursor);
  if (at < sql.size() && (static_cast<unsigned char>(sql[at]) & 0xC0) == 0x80) return std::nullopt;
  return at;
}

}  // namespace quarn::core
