#include "core/export.h"

#include <fstream>
#include <optional>
#include <sstream>

#include "core/platform/platform.h"
#include "core/store.h"

namespace fs = std::filesystem;

namespace quarn::core {

namespace {

std::optional<std::string> read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return ss.str();
}

template <class T>
T load_or_default(const fs::path& path) {
  auto bytes = read_whole(path);
  if (!bytes) return T{};
  auto parsed = json::from_text<T>(*bytes, true);
  if (!parsed) return T{};
  return std::move(*parsed);
}

}  // namespace

ExportPrefs load_export_prefs() {
  ExportPrefs prefs = load_or_default<ExportPrefs>(app_data_dir() / "export.json");
  prefs.sql = load_sql_export_prefs();
  return prefs;
}

void save_export_prefs(const ExportPrefs& prefs) {
  (void)platform::write_file(app_data_dir() / "export.json", json::to_document(prefs),
                             /*flush=*/false);
  save_sql_export_prefs(prefs.sql);
}

SqlOptions load_sql_export_prefs() {
  return load_or_default<SqlOptions>(app_data_dir() / "sql-export.json");
}

void save_sql_export_prefs(const SqlOptions& options) {
  (void)platform::write_file(app_data_dir() / "sql-export.json", json::to_document(options),
                             /*flush=*/false);
}

}  // namespace quarn::core
