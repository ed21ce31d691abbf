#include "core/erd.h"

#include <fstream>
#include <sstream>

#include "core/store.h"

namespace fs = std::filesystem;

namespace quarn::core {

std::string file_safe_name(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
        c == '-' || c == '.') {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x80) {
      out.push_back('_');
    } else if ((c & 0xC0) != 0x80) {
      // The lead byte of a character outside ASCII stands for the whole
      // character; its continuation bytes add nothing.
      out.push_back('_');
    }
  }
  return out;
}

fs::path diagram_path(std::string_view connection_key, std::string_view database) {
  fs::path dir = app_data_dir() / "diagrams";
  std::error_code ec;
  fs::create_directories(dir, ec);
  return dir / (file_safe_name(connection_key) + "__" + file_safe_name(database) + ".json");
}

ErdSaved load_diagram(std::string_view connection_key, std::string_view database) {
  std::ifstream in(diagram_path(connection_key, database), std::ios::binary);
  if (!in) return {};
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return {};
  auto parsed = json::from_text<ErdSaved>(ss.str(), true);
  if (!parsed) return {};
  return std::move(*parsed);
}

Status save_diagram(std::string_view connection_key, std::string_view database,
                    const ErdSaved& saved) {
  std::string text = json::to_document(saved);
  return write_file_replacing(diagram_path(connection_key, database), text);
}

}  // namespace quarn::core
