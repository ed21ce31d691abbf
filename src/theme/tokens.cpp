/*
 * Turns each built-in theme into a `Palette` of 35 colours. A theme carries either a full table of
 * token texts and colours or 13 seed colours from which derive_token_table works out such a table;
 * build_palette picks the path, and both end in palette_from_table. Rows are matched to tokens by
 * their text, so kTokenNames is the link between the enum, the tables and the index into the
 * palette. The shared data is constant, and lookups by name return an empty optional for an
 * unknown name.
 */
#include "src/theme/tokens.h"

#include <algorithm>

namespace quarn::theme {

// The position is the enum value: token_name and token_by_name cast between the two, and
// palette_from_table fills colors[i] from entry i. A new token needs its enum member, its text
// here and kTokenCount changed together, at the same place in the order.
const std::array<std::string_view, kTokenCount> kTokenNames = {
    "bg.app",       "bg.panel",    "bg.elevated",      "bg.input",      "bg.hover",
    "bg.active",    "selection",   "selection.border", "border",        "border.strong",
    "text",         "text.muted",  "text.dim",         "accent",        "success",
    "warning",      "danger",      "grid.line",        "grid.zebra",    "grid.header",
    "cell.null",    "cell.number", "edit.modified",    "edit.inserted", "edit.deleted",
    "sql.keyword",  "sql.string",  "sql.number",       "sql.comment",   "sql.function",
    "sql.operator", "env.local",   "env.development",  "env.staging",   "env.production",
};

std::string_view token_name(PaletteToken t) { return kTokenNames[static_cast<size_t>(t)]; }

std::optional<PaletteToken> token_by_name(std::string_view name) {
  for (size_t i = 0; i < kTokenCount; ++i) {
    if (kTokenNames[i] == name) return static_cast<PaletteToken>(i);
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// The built-in themes

namespace {

// Rows are found by their text, so their order is free. The array size makes a surplus row a
// compile error, but a row left out compiles as an empty entry and its token falls back to
// 0xFF00FF.
constexpr TokenColor kQuarnDark[kTokenCount] = {
    {"bg.app", 0x0E1014},
    {"bg.panel", 0x14171C},
    {"bg.elevated", 0x1B1F26},
    {"bg.input", 0x101317},
    {"bg.hover", 0x20252E},
    {"bg.active", 0x262C37},
    {"selection", 0x24406F},
    {"selection.border", 0x4F8CFF},
    {"border", 0x242933},
    {"border.strong", 0x313745},
    {"text", 0xE7E9EE},
    {"text.muted", 0xA0A8B6},
    {"text.dim", 0x8E95A4},
    {"accent", 0x4F8CFF},
    {"success", 0x3FB950},
    {"warning", 0xD29922},
    {"danger", 0xF85149},
    {"grid.line", 0x1D2129},
    {"grid.zebra", 0x121519},
    {"grid.header", 0x171A20},
    {"cell.null", 0x8E95A4},
    {"cell.number", 0xE7E9EE},
    {"edit.modified", 0x3B3217},
    {"edit.inserted", 0x15331E},
    {"edit.deleted", 0x3A191B},
    {"sql.keyword", 0xC792EA},
    {"sql.string", 0xA5D6A7},
    {"sql.number", 0xF7A26B},
    {"sql.comment", 0x8E95A4},
    {"sql.function", 0x82AAFF},
    {"sql.operator", 0x89DDFF},
    {"env.local", 0x8B93A2},
    {"env.development", 0x3FB950},
    {"env.staging", 0xD29922},
    {"env.production", 0xF85149},
};

constexpr TokenColor kQuarnLight[kTokenCount] = {
    {"bg.app", 0xFFFFFF},
    {"bg.panel", 0xF6F7F9},
    {"bg.elevated", 0xFFFFFF},
    {"bg.input", 0xFFFFFF},
    {"bg.hover", 0xEEF1F5},
    {"bg.active", 0xE6EBF2},
    {"selection", 0xD3E2FF},
    {"selection.border", 0x2F6FEB},
    {"border", 0xE2E5EA},
    {"border.strong", 0xCDD2DA},
    {"text", 0x1E2329},
    {"text.muted", 0x555E6D},
    {"text.dim", 0x626A7A},
    {"accent", 0x1556D6},
    {"success", 0x1A7F37},
    {"warning", 0x9A6700},
    {"danger", 0xCF222E},
    {"grid.line", 0xECEEF1},
    {"grid.zebra", 0xFAFBFC},
    {"grid.header", 0xF3F4F6},
    {"cell.null", 0x626A7A},
    {"cell.number", 0x1E2329},
    {"edit.modified", 0xFFF4D1},
    {"edit.inserted", 0xDAF5E1},
    {"edit.deleted", 0xFFE1E1},
    {"sql.keyword", 0x8250DF},
    {"sql.string", 0x0A7F3F},
    {"sql.number", 0xB35900},
    {"sql.comment", 0x626A7A},
    {"sql.function", 0x0550AE},
    {"sql.operator", 0x57606A},
    {"env.local", 0x626A7A},
    {"env.development", 0x1A7F37},
    {"env.staging", 0x9A6700},
    {"env.production", 0xCF222E},
};

// The null table is the mark that sends build_palette to derive_token_table, so all 13 seeds count
// here. A shorter list still compiles and leaves zeros, which are black.
BuiltinTheme seed_theme(std::string_view name, bool dark, std::array<uint32_t, 13> seeds) {
  return BuiltinTheme{name, nullptr, 0, seeds, dark};
}

// Only the first eight seeds are given and the five sql seeds stay 0. The palette is not affected,
// since build_palette uses the table when there is one. The table is kept by pointer with a length
// of kTokenCount, so it must have that many rows and outlive the theme.
BuiltinTheme product_theme(std::string_view name, bool dark, const TokenColor* table,
                           std::array<uint32_t, 8> first) {
  std::array<uint32_t, 13> seeds{};
  std::copy(first.begin(), first.end(), seeds.begin());
  return BuiltinTheme{name, table, kTokenCount, seeds, dark};
}

}  // namespace

// Positions matter: kDefaultDarkTheme is 0 ("Quarn Dark") and kDefaultLightTheme is 9 ("Quarn
// Light"), so a theme put in before the light one shifts that default. Names must differ by more
// than letter case, because theme_index_by_name returns the first match.
const std::array<BuiltinTheme, kThemeCount> BUILTIN_THEMES = {
    product_theme("Quarn Dark", true, kQuarnDark,
                  {0x0E1014, 0x14171C, 0x1B1F26, 0x101317, 0x242933, 0xE7E9EE, 0xA0A8B6, 0x4F8CFF}),
    seed_theme("True Dark", true,
               {0x000000, 0x0A0A0A, 0x141414, 0x050505, 0x1C1C1C, 0xEDEDED, 0xA3A3A3, 0x4F8CFF,
                0xC792EA, 0xA5D6A7, 0xF7A26B, 0x82AAFF, 0x89DDFF}),
    seed_theme("Burnt Black", true,
               {0x0C0A09, 0x151210, 0x1E1A17, 0x0A0807, 0x2A2420, 0xF3EDE7, 0xAEA49B, 0xF97316,
                0xFB923C, 0xA3BE8C, 0xF2CC8F, 0xE5C07B, 0xD6A77A}),
    seed_theme("Graphite", true,
               {0x1E1F22, 0x2B2D30, 0x323438, 0x1B1C1F, 0x393B40, 0xDFE1E5, 0xA0A4AB, 0x548AF7,
                0xCF8E6D, 0x6AAB73, 0x2AACB8, 0x56A8F5, 0xBCBEC4}),
    seed_theme("Dim", true,
               {0x22272E, 0x1C2128, 0x2D333B, 0x1C2128, 0x444C56, 0xADBAC7, 0x768390, 0x539BF5,
                0xF47067, 0x96D0FF, 0x6CB6FF, 0xDCBDFB, 0xADBAC7}),
    seed_theme("Midnight", true,
               {0x0A0F1E, 0x0E1428, 0x141B33, 0x080C18, 0x1D2643, 0xE2E8F5, 0x97A3C0, 0x7AA2F7,
                0xBB9AF7, 0x9ECE6A, 0xFF9E64, 0x7DCFFF, 0x89DDFF}),
    seed_theme("Forest", true,
               {0x0B110E, 0x101814, 0x16201B, 0x090E0B, 0x1F2B24, 0xE4EDE8, 0x9DB0A5, 0x34D399,
                0xC4B5FD, 0xA7F3D0, 0xFCD34D, 0x6EE7B7, 0x93C5FD}),
    seed_theme("Aubergine", true,
               {0x120E17, 0x19131F, 0x211A29, 0x0F0B13, 0x2D2436, 0xEEE8F4, 0xABA0B8, 0xC084FC,
                0xF0ABFC, 0x86EFAC, 0xFDBA74, 0xA5B4FC, 0x67E8F9}),
    seed_theme("Ocean", true,
               {0x071417, 0x0B1C20, 0x10262B, 0x061115, 0x173238, 0xE0F2F1, 0x94B8B6, 0x2DD4BF,
                0x7DD3FC, 0xBEF264, 0xFDBA74, 0x5EEAD4, 0x93C5FD}),
    product_theme("Quarn Light", false, kQuarnLight,
                  {0xFFFFFF, 0xF6F7F9, 0xFFFFFF, 0xFFFFFF, 0xE2E5EA, 0x1E2329, 0x555E6D, 0x1556D6}),
    seed_theme("Paper", false,
               {0xFBF8F3, 0xF3EEE6, 0xFFFDF9, 0xFFFFFF, 0xE4DCCF, 0x2B2621, 0x6E655B, 0xC2410C,
                0xA626A4, 0x50A14F, 0x986801, 0x4078F2, 0x0184BC}),
    seed_theme("Fog", false,
               {0xF4F5F7, 0xEBEDF0, 0xFFFFFF, 0xFFFFFF, 0xD9DDE3, 0x1F2328, 0x59636E, 0x0969DA,
                0xCF222E, 0x0A3069, 0x0550AE, 0x8250DF, 0x24292F}),
};

std::optional<size_t> theme_index_by_name(std::string_view name) {
  auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (size_t i = 0; i < BUILTIN_THEMES.size(); ++i) {
    std::string_view n = BUILTIN_THEMES[i].name;
    // Equal length is required first, which keeps name[k] in range below. "quarn light" gives 9;
    // the same text with a trailing blank is one byte longer and gives nothing.
    if (n.size() != name.size()) continue;
    bool same = true;
    for (size_t k = 0; k < n.size() && same; ++k) same = fold(n[k]) == fold(name[k]);
    if (same) return i;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Palettes

Palette palette_from_table(const TokenColor* table, size_t count) {
  Palette p;
  for (size_t i = 0; i < kTokenCount; ++i) {
    // Stays in place when the table has no row for the token, so a gap shows as full red and blue
    // instead of failing.
    uint32_t rgb = 0xFF00FF;
    for (size_t k = 0; k < count; ++k) {
      // The first of repeated rows wins, and a row with an unknown token has no effect.
      if (table[k].token == kTokenNames[i]) {
        rgb = table[k].rgb;
        break;
      }
    }
    p.colors[i] = rgb_to_hsla(rgb);
  }
  return p;
}

std::array<TokenColor, kTokenCount> derive_token_table(const BuiltinTheme& theme) {
  const auto& s = theme.seeds;
  // Seeds are known by position only: 0 to 7 are unpacked here, and 8 to 12 go straight into the
  // sql rows below.
  const uint32_t app = s[0], panel = s[1], elevated = s[2], input = s[3], border = s[4],
                 text = s[5], muted = s[6], accent = s[7];
  const bool dark = theme.dark;
  // Status colours depend on the dark flag alone, not on the seeds. They equal the values in the
  // two full tables, and three of the env rows reuse them.
  const uint32_t success = dark ? 0x3FB950 : 0x1A7F37;
  const uint32_t warning = dark ? 0xD29922 : 0x9A6700;
  const uint32_t danger = dark ? 0xF85149 : 0xCF222E;
  // Picks the mixing weight by the kind of theme. The dark weight is the larger one in each row,
  // for example 0.30 against 0.18 for the selection.
  auto w = [dark](float d, float l) { return dark ? d : l; };
  const uint32_t dim = mix_rgb(muted, app, 0.38f);
  return {{
      {"bg.app", app},
      {"bg.panel", panel},
      {"bg.elevated", elevated},
      {"bg.input", input},
      {"bg.hover", mix_rgb(panel, text, w(0.07f, 0.05f))},
      {"bg.active", mix_rgb(panel, text, w(0.12f, 0.09f))},
      {"selection", mix_rgb(app, accent, w(0.30f, 0.18f))},
      {"selection.border", accent},
      {"border", border},
      {"border.strong", mix_rgb(border, text, 0.12f)},
      {"text", text},
      {"text.muted", muted},
      {"text.dim", dim},
      {"accent", accent},
      {"success", success},
      {"warning", warning},
      {"danger", danger},
      {"grid.line", mix_rgb(border, app, 0.25f)},
      {"grid.zebra", mix_rgb(app, text, w(0.02f, 0.015f))},
      {"grid.header", panel},
      {"cell.null", dim},
      {"cell.number", text},
      {"edit.modified", mix_rgb(app, warning, w(0.22f, 0.18f))},
      {"edit.inserted", mix_rgb(app, success, w(0.20f, 0.16f))},
      {"edit.deleted", mix_rgb(app, danger, w(0.20f, 0.14f))},
      {"sql.keyword", s[8]},
      {"sql.string", s[9]},
      {"sql.number", s[10]},
      {"sql.comment", dim},
      {"sql.function", s[11]},
      {"sql.operator", s[12]},
      {"env.local", muted},
      {"env.development", success},
      {"env.staging", warning},
      {"env.production", danger},
  }};
}

Palette build_palette(const BuiltinTheme& theme) {
  if (theme.token_colors != nullptr)
    return palette_from_table(theme.token_colors, theme.token_count);
  // The local table may go away on return, because the palette holds converted colours and no
  // views into it.
  const auto table = derive_token_table(theme);
  return palette_from_table(table.data(), table.size());
}
}  // namespace quarn::theme
