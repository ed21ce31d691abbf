// The 35 palette tokens, the twelve built-in themes and the palettes built
// from them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "src/theme/colour.h"

namespace quarn::theme {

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

Palette build_palette(const BuiltinTheme& theme);
// The palette built from a token table that may lack or repeat tokens.
Palette palette_from_table(const TokenColor* table, size_t count);
// The 35-entry table that a seed theme derives from its seeds.
std::array<TokenColor, kTokenCount> derive_token_table(const BuiltinTheme& theme);

}  // namespace quarn::theme
