// The application palette, its twelve built-in themes, the process-wide `Ui`
// record, the theme modes with the settings file "ui.json", colour texts and
// the theme set handed to the component kit.
#pragma once

#include <QColor>
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/menus.h"

namespace quarn::theme {

// Hue, saturation, lightness and alpha, each 0..1 (hue as a fraction of a turn).
struct Hsla {
  float h = 0;
  float s = 0;
  float l = 0;
  float a = 1;
  bool operator==(const Hsla&) const = default;
  Hsla with_alpha(float alpha) const { return Hsla{h, s, l, alpha}; }
};

// The 35 palette colours, in their fixed order.
enum class PaletteToken : uint8_t {
  BgApp,
  BgPanel,
  BgElevated,
  BgInput,
  BgHover,
  BgActive,
  Selection,
  SelectionBorder,
  Border,
  BorderStrong,
  Text,
  TextMuted,
  TextDim,
  Accent,
  Success,
  Warning,
  Danger,
  GridLine,
  GridZebra,
  GridHeader,
  CellNull,
  CellNumber,
  EditModified,
  EditInserted,
  EditDeleted,
  SqlKeyword,
  SqlString,
  SqlNumber,
  SqlComment,
  SqlFunction,
  SqlOperator,
  EnvLocal,
  EnvDevelopment,
  EnvStaging,
  EnvProduction,
};
inline constexpr size_t kTokenCount = 35;

// "bg.app" ... "env.production", in token order.
extern const std::array<std::string_view, kTokenCount> kTokenNames;
std::string_view token_name(PaletteToken t);
std::optional<PaletteToken> token_by_name(std::string_view name);

struct Palette {
  std::array<Hsla, kTokenCount> colors{};
  const Hsla& operator[](PaletteToken t) const { return colors[static_cast<size_t>(t)]; }
  Hsla& operator[](PaletteToken t) { return colors[static_cast<size_t>(t)]; }
  bool operator==(const Palette&) const = default;
};

// One entry of a product theme's token table: token text and 0x00RRGGBB.
struct TokenColor {
  std::string_view token;
  uint32_t rgb;
};

struct BuiltinTheme {
  std::string_view name;
  // The full table of the product themes (35 entries); null for seed themes.
  const TokenColor* token_colors = nullptr;
  size_t token_count = 0;
  // bg.app, bg.panel, bg.elevated, bg.input, border, text, text.muted,
  // accent, sql.keyword, sql.string, sql.number, sql.function, sql.operator.
  std::array<uint32_t, 13> seeds{};
  bool dark = true;
};

inline constexpr size_t kThemeCount = 12;
extern const std::array<BuiltinTheme, kThemeCount> BUILTIN_THEMES;
inline constexpr uint64_t kDefaultDarkTheme = 0;
inline constexpr uint64_t kDefaultLightTheme = 9;

// The first theme whose name equals `name` with only A-Z/a-z folded.
std::optional<size_t> theme_index_by_name(std::string_view name);

Hsla rgb_to_hsla(uint32_t rgb);
Palette build_palette(const BuiltinTheme& theme);
// The palette built from a token table that may lack or repeat tokens.
Palette palette_from_table(const TokenColor* table, size_t count);
// The 35-entry table that a seed theme derives from its seeds.
std::array<TokenColor, kTokenCount> derive_token_table(const BuiltinTheme& theme);
// One channel-wise mix, as the derivation does it.
uint32_t mix_rgb(uint32_t base, uint32_t other, float t);

// A stored colour text ("#RRGGBB"); anything that is not one gives #3B82F6.
Hsla parse_hex_color(std::string_view text);

// "#RRGGBBAA" with the channels truncated; `alpha` replaces the colour's own.
std::string hsla_to_hex(const Hsla& c, std::optional<uint8_t> alpha = std::nullopt);
// The colour as Qt draws it (rounded channels).
QColor to_qcolor(const Hsla& c);

// The kit's theme set: "Quarn Dark" from `dark_theme`, "Quarn Light" from
// `light_theme`, as compact JSON.
std::string build_kit_themes(std::string_view mono_font, float zoom, size_t dark_theme,
                             size_t light_theme);

enum class ThemeMode : uint8_t { Dark = 0, Light = 1, System = 2 };
std::string_view mode_text(ThemeMode m);

struct Ui {
  Palette palette;
  uint64_t dark_theme = kDefaultDarkTheme;
  uint64_t light_theme = kDefaultLightTheme;
  std::shared_ptr<const std::string> mono_font;
  float zoom = 1.0f;
  ThemeMode mode = ThemeMode::Dark;
  bool is_dark = true;

  const Hsla& color(PaletteToken t) const { return palette[t]; }
  QColor qcolor(PaletteToken t) const { return to_qcolor(palette[t]); }
};

// The record is installed once by start-up; reading it before that ends the
// process.
void install_ui(Ui ui);
bool ui_installed();
const Ui& ui_global();
Ui& ui_global_mut();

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

// The start-up decision of themes, mode and zoom. `system_is_dark` is asked
// only in mode System.
Ui startup_ui(const UiSettings& stored, const char* dev_theme,
              const std::function<bool()>& system_is_dark, std::string mono_font);

// The first installed monospace candidate, else "monospace".
std::string choose_mono_font(const std::vector<std::string>& installed_families);
std::string choose_mono_font();

// Whether the desktop prefers a dark appearance. Qt 6.4 has no call for it, so
// the desktop's colour-scheme setting is read where one is published; with no
// answer the program stays dark.
bool system_appearance_is_dark();
// Tests replace the desktop's answer.
void set_system_appearance_probe(std::function<bool()> probe);

// The zoom after a step of +-0.1 (rounded to one decimal, clamped).
float zoom_step(float zoom, int direction);
float clamp_zoom(float zoom);

void apply_theme_mode(uint8_t mode, bool system_is_dark);
void sync_component_theme();
void save_ui_settings();
// Sets the text zoom, then pushes it into the kit and stores it.
void set_zoom(float zoom);
// Theme n goes to the dark or light slot by its kind, then that mode is applied.
void select_theme(size_t index);
// Dark when light, light otherwise.
void toggle_theme_mode();

std::vector<menus::MenuItem> theme_mode_menu_items(ThemeMode mode, uint64_t current_theme);

}  // namespace quarn::theme
