/*
 * Carries the theme settings between "ui.json" and the running `Ui` record. load_ui_settings reads
 * the file into optional members, startup_ui turns them into a complete record with its palette,
 * and save_ui_settings writes the installed record back. Loading and saving share one
 * DocumentFile, so the load has to come first, and for the same path, if the save is to know how
 * the file was found.
 */
#include "src/theme/ui_file.h"

#include <cmath>
#include <cstdio>
#include <memory>

#include "core/json.h"
#include "core/store.h"
#include "src/theme/tokens.h"

namespace quarn::theme {

namespace json = core::json;

// The pointer parameter is unnamed and unused; only its type matters, to select this description.
const json::RecordDesc<UiSettings>& record_desc(UiSettings*) {
  static const json::RecordDesc<UiSettings> desc{
      "struct Prefs",
      {json::field("dark_theme", &UiSettings::dark_theme),
       json::field("light_theme", &UiSettings::light_theme), json::field("mode", &UiSettings::mode),
       json::field("zoom", &UiSettings::zoom)}};
  return desc;
}

namespace {

// The document of the run: how "ui.json" was found, so that a save never
// overwrites what could not be read, and keeps a malformed file aside first.
std::unique_ptr<core::DocumentFile>& ui_document() {
  static std::unique_ptr<core::DocumentFile> doc;
  return doc;
}

core::DocumentFile& ui_document_for(const std::filesystem::path& path) {
  auto& doc = ui_document();
  // Reusing the object for the same path keeps what the load recorded; another path starts with a
  // fresh one that has loaded nothing.
  if (!doc || doc->path() != path) doc = std::make_unique<core::DocumentFile>(path);
  return *doc;
}

}  // namespace

UiSettings load_ui_settings(const std::filesystem::path& dir) {
  auto& doc = ui_document();
  doc = std::make_unique<core::DocumentFile>(dir / "ui.json");
  auto bytes = doc->load();
  if (!bytes) return {};
  auto parsed = json::from_text<UiSettings>(*bytes, true);
  if (!parsed) {
    doc->mark_malformed(parsed.error().text());
    return {};
  }
  return *parsed;
}

std::string ui_settings_text(const Ui& ui) {
  json::Writer w(true);
  w.begin_object();
  w.key("dark_theme");
  // Themes are written by name, not index, so reordering the list leaves saved files valid. at()
  // throws for an index of 12 or more.
  w.string(BUILTIN_THEMES.at(ui.dark_theme).name);
  w.key("light_theme");
  w.string(BUILTIN_THEMES.at(ui.light_theme).name);
  w.key("mode");
  w.string(mode_text(ui.mode));
  w.key("zoom");
  // JSON has no NaN or infinity. The null reads back as an absent zoom, which startup_ui takes as
  // 1.0.
  if (std::isfinite(ui.zoom)) {
    w.f32(ui.zoom);
  } else {
    w.null();
  }
  w.end_object();
  return w.take();
}

Ui startup_ui(const UiSettings& stored, const char* dev_theme,
              const std::function<bool()>& system_is_dark, std::string mono_font) {
  Ui ui;
  if (stored.dark_theme) {
    auto i = theme_index_by_name(*stored.dark_theme);
    // A light theme's name stored as the dark choice is ignored, and the default stays.
    if (i && BUILTIN_THEMES[*i].dark) ui.dark_theme = *i;
  }
  if (stored.light_theme) {
    auto i = theme_index_by_name(*stored.light_theme);
    if (i && !BUILTIN_THEMES[*i].dark) ui.light_theme = *i;
  }
  ui.mode = ThemeMode::Dark;
  if (stored.mode) {
    if (*stored.mode == "system") {
      ui.mode = ThemeMode::System;
    } else if (*stored.mode == "light") {
      ui.mode = ThemeMode::Light;
    }
  }
  ui.zoom = clamp_zoom(stored.zoom.value_or(1.0f));
  // clamp_zoom passes NaN through, so it is replaced here.
  if (std::isnan(ui.zoom)) ui.zoom = 1.0f;

  // Comes after the stored values so that it overrides them: "fog" sets light_theme to 11 and the
  // mode to Light. Text that names no mode or theme changes nothing.
  if (dev_theme != nullptr && json::valid_utf8(dev_theme)) {
    const std::string_view v(dev_theme);
    if (v == "dark") {
      ui.mode = ThemeMode::Dark;
    } else if (v == "light") {
      ui.mode = ThemeMode::Light;
    } else if (auto i = theme_index_by_name(v)) {
      if (BUILTIN_THEMES[*i].dark) {
        ui.dark_theme = *i;
        ui.mode = ThemeMode::Dark;
      } else {
        ui.light_theme = *i;
        ui.mode = ThemeMode::Light;
      }
    }
  }
  switch (ui.mode) {
    case ThemeMode::Dark:
      ui.is_dark = true;
      break;
    case ThemeMode::Light:
      ui.is_dark = false;
      break;
    case ThemeMode::System:
      ui.is_dark = system_is_dark();
      break;
  }
  ui.palette = build_palette(BUILTIN_THEMES[ui.is_dark ? ui.dark_theme : ui.light_theme]);
  ui.mono_font = std::make_shared<const std::string>(std::move(mono_font));
  return ui;
}

void save_ui_settings() {
  const std::string text = ui_settings_text(ui_global());
  const auto path = core::app_data_dir() / "ui.json";
  auto& doc = ui_document_for(path);
  if (!doc.before_save()) return;
  // Replaced whole through a flushed sibling: a crash or a full disk in the
  // middle of a write leaves the previous settings, never half a file. The
  // values in use stay in effect when the write fails.
  if (auto saved = core::write_file_atomic(path, text); !saved) {
    std::fprintf(stderr, "[quarn] %s\n", saved.error().c_str());
  }
}

}  // namespace quarn::theme
