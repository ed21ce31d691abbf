#include "core/erd.h"

#include <openssl/sha.h>

#include "core/store.h"
#include "core/tracked_file.h"

namespace fs = std::filesystem;

namespace quarn::core {

std::string file_safe_name(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool changed = false;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
        c == '-' || c == '.') {
      out.push_back(static_cast<char>(c));
      continue;
    }
    changed = true;
    // The lead byte of a character outside ASCII stands for the whole
    // character; its continuation bytes add nothing.
    if (c < 0x80 || (c & 0xC0) != 0x80) out.push_back('_');
  }
  if (!changed) return out;
  // Two names that differ only in replaced characters ("a b", "a/b") would
  // share one file: the digest of the exact name keeps them apart.
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  if (out.size() > 100) out.resize(100);
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('~');
  for (int i = 0; i < 8; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 15]);
  }
  return out;
}

fs::path diagram_path(std::string_view connection_key, std::string_view database) {
  fs::path dir = app_data_dir() / "diagrams";
  std::error_code ec;
  fs::create_directories(dir, ec);
  return dir / (file_safe_name(connection_key) + "__" + file_safe_name(database) + ".json");
}

// Loaded through the tracked-document discipline, so that a diagram file that
// can't be read or doesn't parse is never silently replaced by the next save.
ErdSaved load_diagram(std::string_view connection_key, std::string_view database) {
  ErdSaved out;
  load_tracked_document(diagram_path(connection_key, database),
                        [&out](std::string_view bytes) -> std::optional<std::string> {
                          auto parsed = json::from_text<ErdSaved>(bytes, true);
                          if (!parsed) return parsed.error().text();
                          out = std::move(*parsed);
                          return std::nullopt;
                        });
  return out;
}

Status save_diagram(std::string_view connection_key, std::string_view database,
                    const ErdSaved& saved) {
  auto path = diagram_path(connection_key, database);
  std::string text = json::to_document(saved);
  if (auto st = before_tracked_save(path); !st) return st;
  return write_file_replacing(path, text);
}

}  // namespace quarn::core
