/*
 * Turns a connection's open tabs into their stored JSON and back, and derives the store key, the
 * file name and the restored caret. The text has two writers: tabs_file_text follows the record
 * descriptions, while write_tabs_file spells out the same layout by hand and streams it through
 * Pieces. A change to the fields, their order or the indentation must therefore reach both.
 */
#include "core/records/tabs.h"

#include <algorithm>

#include "core/sha256.h"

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

// The result views the strings of `tab`, so `tab` must outlive it unchanged.
TabSnapshotRef snapshot_ref(const TabSnapshot& tab) {
  TabSnapshotRef r{tab.title, tab.sql, tab.cursor, tab.database, std::nullopt};
  if (tab.saved_id) r.saved_id = *tab.saved_id;
  return r;
}

namespace {

// The pieces of one streamed document: whatever is put goes into a buffer
// of kTabsFilePiece bytes that is handed on whenever it is full.
class Pieces {
 public:
  explicit Pieces(const std::function<bool(std::string_view)>& write) : write_(write) {
    buffer_.reserve(kTabsFilePiece);
  }
  // Fills the buffer to the brim before handing it on: with 65530 bytes held, a 10-byte text adds
  // 6, the full 65536 go out, and 4 start the next piece. After a refusal this does nothing, so
  // write_tabs_file need not check between calls.
  void put(std::string_view s) {
    while (ok_ && !s.empty()) {
      if (buffer_.size() >= kTabsFilePiece) hand_on();
      const size_t k = std::min(s.size(), kTabsFilePiece - buffer_.size());
      buffer_.append(s.data(), k);
      s.remove_prefix(k);
    }
  }
  void string(std::string_view s) {
    if (ok_) ok_ = json::append_escaped_in_pieces(buffer_, s, kTabsFilePiece, write_);
  }
  // Hands on the last, partly filled piece; nothing else does, so a stream that skips this call
  // loses its tail.
  bool finish() {
    if (ok_ && !buffer_.empty()) hand_on();
    return ok_;
  }

 private:
  // `write_` sees the buffer itself, which is cleared right after, so it must use or copy the
  // bytes before it returns.
  void hand_on() {
    ok_ = write_(buffer_);
    buffer_.clear();
  }
  const std::function<bool(std::string_view)>& write_;
  std::string buffer_;
  bool ok_ = true;
};

}  // namespace

// The layout json::to_document gives a TabsFile (the test holds them equal).
bool write_tabs_file(std::span<const TabSnapshotRef> tabs,
                     const std::function<bool(std::string_view)>& write, uint32_t version) {
  Pieces out(write);
  out.put("{\n  \"version\": ");
  out.put(std::to_string(version));
  out.put(",\n  \"tabs\": [");
  for (size_t i = 0; i < tabs.size(); ++i) {
    const TabSnapshotRef& t = tabs[i];
    out.put(i == 0 ? "\n    {\n      \"title\": " : ",\n    {\n      \"title\": ");
    out.string(t.title);
    out.put(",\n      \"sql\": ");
    out.string(t.sql);
    out.put(",\n      \"cursor\": ");
    out.put(std::to_string(t.cursor));
    out.put(",\n      \"database\": ");
    out.string(t.database);
    out.put(",\n      \"saved_id\": ");
    if (t.saved_id) {
      out.string(*t.saved_id);
    } else {
      out.put("null");
    }
    out.put("\n    }");
  }
  // Without tabs the bracket closes on its own line as "[]"; otherwise it goes on a new line after
  // the last tab.
  out.put(tabs.empty() ? "]\n}" : "\n  ]\n}");
  return out.finish();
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
    // A cut-off sequence at the end can carry `i` past the key's size; the loop's `<` test still
    // ends it.
    i += len;
  }
  // A file name has room for 255 bytes, and its temporaries, lock and kept
  // copies add to it: a longer stem is cut and told apart by the key's hash.
  if (out.size() > kTabsFileStemLimit) {
    static constexpr char kHex[] = "0123456789abcdef";
    // `out` is plain ASCII here, so the cut splits no character. The new stem has 64 + 1 + 64 =
    // 129 characters. The hash covers the original key, so long keys with equal beginnings stay
    // apart.
    out.resize(kTabsFileStemLimit / 2);
    out.push_back('-');
    for (const unsigned char b : sha256(key)) {
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
    }
  }
  return out + ".json";
}

std::optional<size_t> clamp_tab_cursor(std::string_view sql, uint64_t cursor) {
  // Compared in 64 bits before the cast, so a huge cursor cannot wrap. For the bytes C3 A9 61,
  // cursor 9 becomes 3, the end, while cursor 1 hits A9 and gives none.
  const size_t at = cursor > sql.size() ? sql.size() : static_cast<size_t>(cursor);
  if (at < sql.size() && (static_cast<unsigned char>(sql[at]) & 0xC0) == 0x80) return std::nullopt;
  return at;
}

}  // namespace quarn::core
