// The settings file "ui.json": reading it, its written form, saving the
// running record, and the start-up decision made from it.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "src/theme/ui.h"

namespace quarn::theme {

// "ui.json" as read at start-up: each member absent when missing or null.
struct UiSettings {
  std::optional<std::string> dark_theme;
  std::optional<std::string> light_theme;
  std::optional<std::string> mode;
  std::optional<float> zoom;
};

// The stored settings of "ui.json" in `dir`; any fault makes them all absent.
// A file that exists but cannot be used is remembered, so that the next save
// keeps it aside first (or, when it could not be read, leaves it alone).
UiSettings load_ui_settings(const std::filesystem::path& dir);
// The exact written form of the four members.
std::string ui_settings_text(const Ui& ui);
// Replaces "ui.json" in the data folder with the installed record, through a
// flushed sibling renamed over it, unless the file found at start-up could
// not be read.
void save_ui_settings();

// The start-up decision of themes, mode and zoom. `system_is_dark` is asked
// only in mode System.
Ui startup_ui(const UiSettings& stored, const char* dev_theme,
              const std::function<bool()>& system_is_dark, std::string mono_font);

}  // namespace quarn::theme
