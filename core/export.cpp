/*
 * Loads and saves two JSON preference files in the app's data folder, falling back to defaults on
 * reading. The SQL options live in their own file, which the combined load and save also go
 * through.
 */
#include "core/export.h"

#include <optional>

#include "core/store.h"
#include "core/tracked_file.h"

namespace fs = std::filesystem;

namespace quarn::core {

namespace {

// A bad or unreadable file is told about and kept aside (or, unreadable,
// left alone) before anything is written over it.
template <class T>
T load_or_default(const fs::path& path) {
  // Stays at the defaults unless parsing succeeds; the callback hands the parse error to the
  // loader.
  T value{};
  load_tracked_document(path, [&](std::string_view bytes) -> std::optional<std::string> {
    auto parsed = json::from_text<T>(bytes, true);
    if (!parsed) return parsed.error().text();
    value = std::move(*parsed);
    return std::nullopt;
  });
  return value;
}

Status save_document(const fs::path& path, const std::string& text) {
  // A failure here stops the save before the file is touched.
  if (auto st = before_tracked_save(path); !st) return st;
  if (auto st = write_file_replacing(path, text); !st) {
    return fail("Couldn't save " + path.string() + ": " + st.error());
  }
  return {};
}

}  // namespace

ExportPrefs load_export_prefs() {
  ExportPrefs prefs = load_or_default<ExportPrefs>(app_data_dir() / "export.json");
  // Replaces whatever "export.json" gave for `sql`.
  prefs.sql = load_sql_export_prefs();
  return prefs;
}

Status save_export_prefs(const ExportPrefs& prefs) {
  Status first = save_document(app_data_dir() / "export.json", json::to_document(prefs));
  Status second = save_sql_export_prefs(prefs.sql);
  // Both saves have run by now, so a failed first one doesn't hold back the second.
  return first ? second : first;
}

SqlOptions load_sql_export_prefs() {
  return load_or_default<SqlOptions>(app_data_dir() / "sql-export.json");
}

Status save_sql_export_prefs(const SqlOptions& options) {
  return save_document(app_data_dir() / "sql-export.json", json::to_document(options));
}

}  // namespace quarn::core
