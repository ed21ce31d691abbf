/*
 * Turns the built-in colour themes into palettes and keeps the one `Ui` record that says which
 * theme, mode and zoom are in force. At start `load_ui_settings` reads "ui.json", `startup_ui`
 * settles the values and `install_ui` stores the record; the global getters abort if they run
 * before that. Later changes go through `select_theme`, `apply_theme_mode` or `set_zoom`, which
 * edit the record, push it to the kit with `sync_component_theme` and then save it. The kit
 * receives its colours as a JSON theme set whose rows refer to palette tokens by name, so the
 * token names tie the tables together.
 */
#include "src/theme.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QString>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/store.h"
#include "src/keys.h"
#include "src/kit/theme.h"

namespace quarn::theme {

namespace json = core::json;

// Indexed by the numeric value of `PaletteToken`, so the order here must follow the enumerators
// exactly. The colour tables, the kit rows and the derived themes find their tokens by these
// spellings.
const std::array<std::string_view, kTokenCount> kTokenNames = {
    "bg.app",       "bg.panel",    "bg.elevated",      "bg.input",      "bg.hover",
    "bg.active",    "selection",   "selection.border", "border",        "border.strong",
    "text",         "text.muted",  "text.dim",         "accent",        "success",
    "warning",      "danger",      "grid.line",        "grid.zebra",    "grid.header",
    "cell.null",    "cell.number", "edit.modified",    "edit.inserted", "edit.deleted",
    "sql.keyword",  "sql.string",  "sql.number",       "sql.comment",   "sql.function",
    "sql.operator", "env.local",   "env.development",  "env.staging",   "env.production",
};

// No range check: `t` must be a real token, below `kTokenCount`.
std::string_view token_name(PaletteToken t) { return kTokenNames[static_cast<size_t>(t)]; }

// The match is exact, case included. An unknown name gives nullopt, which `palette_color` doesn't
// check for.
std::optional<PaletteToken> token_by_name(std::string_view name) {
  for (size_t i = 0; i < kTokenCount; ++i) {
    if (kTokenNames[i] == name) return static_cast<PaletteToken>(i);
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// The built-in themes

namespace {

// Rows are matched by name, so their order is free, but a misspelt or absent token turns magenta
// in `palette_from_table`.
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
    {"text.dim", 0x6C7486},
    {"accent", 0x4F8CFF},
    {"success", 0x3FB950},
    {"warning", 0xD29922},
    {"danger", 0xF85149},
    {"grid.line", 0x1D2129},
    {"grid.zebra", 0x121519},
    {"grid.header", 0x171A20},
    {"cell.null", 0x6C7486},
    {"cell.number", 0xE7E9EE},
    {"edit.modified", 0x3B3217},
    {"edit.inserted", 0x15331E},
    {"edit.deleted", 0x3A191B},
    {"sql.keyword", 0xC792EA},
    {"sql.string", 0xA5D6A7},
    {"sql.number", 0xF7A26B},
    {"sql.comment", 0x6C7486},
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
    {"text.muted", 0x586170},
    {"text.dim", 0x8B93A2},
    {"accent", 0x2F6FEB},
    {"success", 0x1A7F37},
    {"warning", 0x9A6700},
    {"danger", 0xCF222E},
    {"grid.line", 0xECEEF1},
    {"grid.zebra", 0xFAFBFC},
    {"grid.header", 0xF3F4F6},
    {"cell.null", 0x8B93A2},
    {"cell.number", 0x1E2329},
    {"edit.modified", 0xFFF4D1},
    {"edit.inserted", 0xDAF5E1},
    {"edit.deleted", 0xFFE1E1},
    {"sql.keyword", 0x8250DF},
    {"sql.string", 0x0A7F3F},
    {"sql.number", 0xB35900},
    {"sql.comment", 0x8B93A2},
    {"sql.function", 0x0550AE},
    {"sql.operator", 0x57606A},
    {"env.local", 0x8B93A2},
    {"env.development", 0x1A7F37},
    {"env.staging", 0x9A6700},
    {"env.production", 0xCF222E},
};

// A null table makes `build_palette` derive the tokens from the seeds. Their order is app, panel,
// elevated, input, border, text, muted, accent, then the SQL colours keyword, string, number,
// function and operator.
BuiltinTheme seed_theme(std::string_view name, bool dark, std::array<uint32_t, 13> seeds) {
  return BuiltinTheme{name, nullptr, 0, seeds, dark};
}

// A theme with a complete token table. Just the first eight seeds are filled and the five SQL
// seeds stay zero; `build_palette` takes the table and doesn't look at the seeds.
BuiltinTheme product_theme(std::string_view name, bool dark, const TokenColor* table,
                           std::array<uint32_t, 8> first) {
  std::array<uint32_t, 13> seeds{};
  std::copy(first.begin(), first.end(), seeds.begin());
  return BuiltinTheme{name, table, kTokenCount, seeds, dark};
}

}  // namespace

// A theme's position here is its index in `Ui`, in `select_theme` and in the menu actions, so
// inserting or moving an entry shifts those. "ui.json" stores names instead and survives a new
// order, but not a renamed theme.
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
                  {0xFFFFFF, 0xF6F7F9, 0xFFFFFF, 0xFFFFFF, 0xE2E5EA, 0x1E2329, 0x586170, 0x2F6FEB}),
    seed_theme("Paper", false,
               {0xFBF8F3, 0xF3EEE6, 0xFFFDF9, 0xFFFFFF, 0xE4DCCF, 0x2B2621, 0x6E655B, 0xC2410C,
                0xA626A4, 0x50A14F, 0x986801, 0x4078F2, 0x0184BC}),
    seed_theme("Fog", false,
               {0xF4F5F7, 0xEBEDF0, 0xFFFFFF, 0xFFFFFF, 0xD9DDE3, 0x1F2328, 0x59636E, 0x0969DA,
                0xCF222E, 0x0A3069, 0x0550AE, 0x8250DF, 0x24292F}),
};

// Compares without regard to ASCII case, so "quarn dark" finds index 0. Other bytes must be equal,
// and an unknown name gives nullopt.
std::optional<size_t> theme_index_by_name(std::string_view name) {
  auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (size_t i = 0; i < BUILTIN_THEMES.size(); ++i) {
    std::string_view n = BUILTIN_THEMES[i].name;
    if (n.size() != name.size()) continue;
    bool same = true;
    for (size_t k = 0; k < n.size() && same; ++k) same = fold(n[k]) == fold(name[k]);
    if (same) return i;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Palettes

Hsla rgb_to_hsla(uint32_t rgb) {
  // Hue, saturation and lightness all run from 0 to 1, hue being a fraction of the full circle.
  // Example: 0x4F8CFF has max 1.0 (blue) and min 0.310, so l = 0.655, d = 0.690, s = 1.0 and h =
  // (-0.347 + 4) / 6 = 0.609.
  const float r = static_cast<float>((rgb >> 16) & 0xFF) / 255.0f;
  const float g = static_cast<float>((rgb >> 8) & 0xFF) / 255.0f;
  const float b = static_cast<float>(rgb & 0xFF) / 255.0f;
  const float max = std::max({r, g, b});
  const float min = std::min({r, g, b});
  const float l = (max + min) * 0.5f;
  const float d = max - min;
  float s = 0;
  // Black and white would divide by zero here, so they keep saturation 0.
  if (l != 0.0f && l != 1.0f) s = l < 0.5f ? d / (2.0f * l) : d / (2.0f - 2.0f * l);
  float h = 0;
  // Greys have no hue and would divide by zero; they keep hue 0.
  if (d != 0.0f) {
    if (max == r) {
      h = (g - b) / d;
      // Reds that lean towards blue come out negative and are wrapped round the circle: 0xFF0080
      // gives about -0.50, then 5.50, then hue 0.916.
      if (h < 0) h += 6.0f;
      h /= 6.0f;
    } else if (max == g) {
      h = ((b - r) / d + 2.0f) / 6.0f;
    } else {
      h = ((r - g) / d + 4.0f) / 6.0f;
    }
  }
  return Hsla{h, s, l, 1.0f};
}

// Blends each channel on its own: `t` = 0 gives `base`, `t` = 1 gives `other`. Example: the red
// channel of 0x14171C mixed with 0xE7E9EE at 0.07 is 20 + 211 * 0.07 = 34.77, rounded to 35
// (0x23).
uint32_t mix_rgb(uint32_t base, uint32_t other, float t) {
  uint32_t out = 0;
  for (int shift : {16, 8, 0}) {
    const int b = static_cast<int>((base >> shift) & 0xFF);
    const int o = static_cast<int>((other >> shift) & 0xFF);
    const float product = static_cast<float>(o - b) * t;
    const float v = static_cast<float>(b) + product;
    // The clamp keeps a `t` outside 0..1 from spilling into the neighbouring channel when the byte
    // is shifted into place.
    const float rounded = std::clamp(std::round(v), 0.0f, 255.0f);
    out |= static_cast<uint32_t>(rounded) << shift;
  }
  return out;
}

// Fills the palette in token order by searching the table for each name; the first matching row
// wins. The colours are copied, so the table may be a temporary of the caller.
Palette palette_from_table(const TokenColor* table, size_t count) {
  Palette p;
  for (size_t i = 0; i < kTokenCount; ++i) {
    // Magenta stays in place for a token the table doesn't have, so a gap shows on screen instead
    // of failing.
    uint32_t rgb = 0xFF00FF;
    for (size_t k = 0; k < count; ++k) {
      if (table[k].token == kTokenNames[i]) {
        rgb = table[k].rgb;
        break;
      }
    }
    p.colors[i] = rgb_to_hsla(rgb);
  }
  return p;
}

// Expands 13 seeds into the full token table: some seeds are used as they are, the rest are mixed
// from two colours. The seed order must match the one used by the `seed_theme` calls.
std::array<TokenColor, kTokenCount> derive_token_table(const BuiltinTheme& theme) {
  const auto& s = theme.seeds;
  const uint32_t app = s[0], panel = s[1], elevated = s[2], input = s[3], border = s[4],
                 text = s[5], muted = s[6], accent = s[7];
  const bool dark = theme.dark;
  // The status colours depend on dark or light alone, not on the seeds, so success, warning and
  // danger look the same in every derived theme of one kind.
  const uint32_t success = dark ? 0x3FB950 : 0x1A7F37;
  const uint32_t warning = dark ? 0xD29922 : 0x9A6700;
  const uint32_t danger = dark ? 0xF85149 : 0xCF222E;
  // Picks the mixing weight by kind of theme. The hover colour, for example, moves 7% from panel
  // towards text in a dark theme and 5% in a light one.
  auto w = [dark](float d, float l) { return dark ? d : l; };
  // Muted text pulled 38% towards the background, shared by dim text, NULL cells and SQL comments.
  // In "True Dark" 0xA3 over 0x00 becomes 163 * 0.62 = 101, so the colour is 0x656565.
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

// Both kinds of theme end in `palette_from_table`: one with its own table, the other with the
// table derived from its seeds.
Palette build_palette(const BuiltinTheme& theme) {
  if (theme.token_colors != nullptr)
    return palette_from_table(theme.token_colors, theme.token_count);
  const auto table = derive_token_table(theme);
  return palette_from_table(table.data(), table.size());
}

// ---------------------------------------------------------------------------
// Colour texts

Hsla parse_hex_color(std::string_view text) {
  // Returned for empty or malformed text, so a caller can't tell a bad text from this same blue
  // given on purpose.
  static const Hsla fallback = rgb_to_hsla(0x3B82F6);
  size_t i = 0;
  while (i < text.size() && text[i] == '#') ++i;
  // One plus sign is accepted after the leading hashes. A text with nothing behind them falls
  // back.
  if (i < text.size() && text[i] == '+') ++i;
  if (i == text.size()) return fallback;
  uint64_t value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return fallback;
    }
    value = value * 16 + static_cast<uint64_t>(digit);
    // Tested after every digit, so `value` can't overflow its 64 bits however long the text is.
    // Leading zeros are harmless; a ninth significant digit leads to the fallback.
    if (value > 0xFFFFFFFFu) return fallback;
  }
  // The low six digits count: "80FF0000" gives 0xFF0000. Short forms aren't expanded, so "#FFF" is
  // 0x000FFF, not white.
  return rgb_to_hsla(static_cast<uint32_t>(value & 0xFFFFFF));
}

namespace {

// Cuts the fraction off instead of rounding, so 0.5 gives 127. The clamp comes first because
// converting an out-of-range float to a byte is undefined.
uint8_t channel_byte(float v) {
  const float c = std::clamp(std::clamp(v, 0.0f, 1.0f) * 255.0f, 0.0f, 255.0f);
  return static_cast<uint8_t>(c);
}

// The reverse of `rgb_to_hsla`. `C` is the spread between the largest and smallest channel, `X`
// the middle channel's share of it and `m` the smallest channel, added to all three. Example: h
// 0.609, s 1, l 0.655 gives H = 3.65, C = 0.69, X = 0.24, m = 0.31, and sextant 3 yields (0.31,
// 0.55, 1.0). Float error can push a result slightly past 0..1, so callers clamp.
std::array<float, 3> hsla_rgb(const Hsla& c) {
  const float H = c.h * 6.0f;
  const float C = (1.0f - std::fabs(2.0f * c.l - 1.0f)) * c.s;
  const float X = C * (1.0f - std::fabs(std::fmod(H, 2.0f) - 1.0f));
  const float m = c.l - C / 2.0f;
  const float f = std::floor(H);
  int32_t sextant;
  // Converting NaN or a value beyond the int range is undefined in C++, so those hues are caught
  // first: NaN counts as sextant 0 and the others saturate.
  if (std::isnan(f)) {
    sextant = 0;
  } else if (f >= 2147483647.0f) {
    sextant = std::numeric_limits<int32_t>::max();
  } else if (f <= -2147483648.0f) {
    sextant = std::numeric_limits<int32_t>::min();
  } else {
    sextant = static_cast<int32_t>(f);
  }
  switch (sextant) {
    case 0:
    // Hue 1.0 lands in sextant 6, which is the same red as hue 0.
    case 6:
      return {C + m, X + m, m};
    case 1:
      return {X + m, C + m, m};
    case 2:
      return {m, C + m, X + m};
    case 3:
      return {m, X + m, C + m};
    case 4:
      return {X + m, m, C + m};
    // Sextant 5, and also where hues outside 0..1 end up, since the hue isn't wrapped.
    default:
      return {C + m, m, X + m};
  }
}

}  // namespace

// Writes #RRGGBBAA in capitals, alpha last and present even when opaque. A given `alpha` replaces
// the colour's own.
std::string hsla_to_hex(const Hsla& c, std::optional<uint8_t> alpha) {
  const auto rgb = hsla_rgb(c);
  const uint8_t a = alpha ? *alpha : static_cast<uint8_t>(std::clamp(c.a * 255.0f, 0.0f, 255.0f));
  // One hash, eight digits and the terminating null fill the buffer exactly.
  char buf[10];
  std::snprintf(buf, sizeof buf, "#%02X%02X%02X%02X", channel_byte(rgb[0]), channel_byte(rgb[1]),
                channel_byte(rgb[2]), a);
  return buf;
}

// Stays in floats instead of going through `hsla_to_hex`, so no channel is cut to a byte on the
// way. The clamps absorb the float error of `hsla_rgb`.
QColor to_qcolor(const Hsla& c) {
  const auto rgb = hsla_rgb(c);
  QColor q;
  q.setRgbF(std::clamp(rgb[0], 0.0f, 1.0f), std::clamp(rgb[1], 0.0f, 1.0f),
            std::clamp(rgb[2], 0.0f, 1.0f), std::clamp(c.a, 0.0f, 1.0f));
  return q;
}

// ---------------------------------------------------------------------------
// The kit's theme set

namespace {

using ordered_json = nlohmann::ordered_json;

// One colour of the kit's theme and where its value comes from. Without a `literal`, `token` must
// name an existing token, because it's looked up unchecked.
struct KitRow {
  const char* key;
  // A token, or a fixed literal when `literal` is set.
  const char* token;
  // Copied into the JSON as it stands, apart from the word "overlay", which `row_value` replaces
  // by a value for the dark or light slot.
  const char* literal = nullptr;
  // An alpha byte from 0 to 255, or -1 to keep the colour's own alpha, which is opaque for palette
  // colours. 0xE5 is 229 of 255, about 90%.
  int alpha = -1;
};

// Several keys share a token, so changing one token recolours all of them: "accent" feeds the
// primary button, the caret, links and more. The kit's own "accent.background" takes the selection
// colour, not the accent token.
const KitRow kColorRows[] = {
    {"background", "bg.app"},
    {"foreground", "text"},
    {"border", "border"},
    {"accent.background", "selection"},
    {"accent.foreground", "text"},
    {"muted.background", "bg.panel"},
    {"muted.foreground", "text.muted"},
    {"popover.background", "bg.elevated"},
    {"popover.foreground", "text"},
    {"primary.background", "accent"},
    {"primary.hover.background", "accent", nullptr, 0xE5},
    {"primary.active.background", "accent", nullptr, 0xCC},
    {"primary.foreground", nullptr, "#FFFFFF"},
    {"secondary.background", "bg.hover"},
    {"secondary.hover.background", "bg.active"},
    {"secondary.active.background", "bg.active"},
    {"secondary.foreground", "text"},
    {"input.border", "border.strong"},
    {"ring", "accent", nullptr, 0x99},
    {"caret", "accent"},
    {"selection.background", "selection.border", nullptr, 0x59},
    {"list.background", "bg.elevated"},
    {"list.active.background", "bg.active"},
    {"list.active.border", "accent"},
    {"list.hover.background", "bg.hover"},
    {"list.even.background", "grid.zebra"},
    {"list.head.background", "grid.header"},
    {"list.highlight.foreground", "accent"},
    {"tab.background", "bg.panel"},
    {"tab.active.background", "bg.app"},
    {"tab.active.foreground", "text"},
    {"tab.foreground", "text.muted"},
    {"tab_bar.background", "bg.panel"},
    {"tab_bar.segmented.background", "bg.input"},
    {"title_bar.background", "bg.panel"},
    {"title_bar.border", "border"},
    {"status_bar.background", "bg.panel"},
    {"status_bar.border", "border"},
    {"sidebar.background", "bg.panel"},
    {"sidebar.border", "border"},
    {"sidebar.foreground", "text"},
    {"sidebar.accent.background", "bg.active"},
    {"sidebar.accent.foreground", "text"},
    {"table.background", "bg.app"},
    {"table.head.background", "grid.header"},
    {"table.head.foreground", "text.muted"},
    {"table.even.background", "grid.zebra"},
    {"table.hover.background", "bg.hover"},
    {"table.active.background", "selection"},
    {"table.active.border", "selection.border"},
    {"table.row.border", "grid.line"},
    {"scrollbar.background", nullptr, "#00000000"},
    {"scrollbar.thumb.background", "text.dim", nullptr, 0x72},
    {"scrollbar.thumb.hover.background", "text.dim", nullptr, 0xB2},
    {"danger.background", "danger"},
    {"danger.foreground", nullptr, "#FFFFFF"},
    {"success.background", "success"},
    {"success.foreground", nullptr, "#FFFFFF"},
    {"warning.background", "warning"},
    {"warning.foreground", nullptr, "#FFFFFF"},
    {"info.background", "accent"},
    {"info.foreground", nullptr, "#FFFFFF"},
    {"switch.background", "border.strong"},
    {"overlay", nullptr, "overlay"},
    {"window.border", "border"},
    {"drag.border", "accent"},
    {"link", "accent"},
    {"base.red", "danger"},
    {"base.green", "success"},
    {"base.yellow", "warning"},
    {"base.blue", "accent"},
};

// Resolved like the colour rows, but placed in the theme's "highlight" object.
const KitRow kHighlightRows[] = {
    {"editor.foreground", "text"},
    {"editor.background", "bg.app"},
    {"editor.active_line.background", "bg.hover", nullptr, 0x8C},
    {"editor.line_number", "text.dim"},
    {"editor.active_line_number", "text.muted"},
    {"editor.invisible", "text.dim", nullptr, 0x66},
    {"error", "danger"},
    {"warning", "warning"},
    {"info", "accent"},
};

// One syntax scope of the code editor; unlike `KitRow` it has no literal or alpha, just a token
// and a slant.
struct SyntaxRow {
  const char* key;
  const char* token;
  bool italic = false;
};

// The scopes outnumber the SQL tokens, so many share one: numbers, booleans and constants use the
// number colour, and "keyword.operator" follows keywords, not operators.
const SyntaxRow kSyntaxRows[] = {
    {"keyword", "sql.keyword"},
    {"keyword.operator", "sql.keyword"},
    {"string", "sql.string"},
    {"string.special", "sql.string"},
    {"number", "sql.number"},
    {"float", "sql.number"},
    {"boolean", "sql.number"},
    {"constant", "sql.number"},
    {"constant.builtin", "sql.number"},
    {"comment", "sql.comment", true},
    {"comment.doc", "sql.comment", true},
    {"function", "sql.function"},
    {"function.call", "sql.function"},
    {"function.builtin", "sql.function"},
    {"operator", "sql.operator"},
    {"punctuation", "text.muted"},
    {"punctuation.bracket", "text.muted"},
    {"punctuation.delimiter", "text.muted"},
    {"type", "sql.function"},
    {"type.builtin", "sql.keyword"},
    {"attribute", "sql.function"},
    {"property", "text"},
    {"field", "text"},
    {"variable", "text"},
    {"variable.member", "text"},
    {"parameter", "sql.operator"},
    {"label", "sql.operator"},
};

// `token` must be one of `kTokenNames`: the optional is dereferenced unchecked, so a typo in a row
// table is undefined behaviour. The reference points into `p` and lives no longer than it.
const Hsla& palette_color(const Palette& p, const char* token) { return p[*token_by_name(token)]; }

ordered_json syntax_style(const Hsla& c) {
  ordered_json o = ordered_json::object();
  o["color"] = hsla_to_hex(c);
  return o;
}

ordered_json syntax_style_italic(const Hsla& c) {
  ordered_json o = syntax_style(c);
  o["font_style"] = "italic";
  return o;
}

// A literal wins over the token. The overlay is black at alpha 0x99 in the dark slot and 0x4D in
// the light one, whatever the palette holds.
ordered_json row_value(const KitRow& row, const Palette& p, bool dark_slot) {
  if (row.literal != nullptr) {
    if (std::string_view(row.literal) == "overlay") return dark_slot ? "#00000099" : "#0000004D";
    return row.literal;
  }
  std::optional<uint8_t> alpha;
  if (row.alpha >= 0) alpha = static_cast<uint8_t>(row.alpha);
  return hsla_to_hex(palette_color(p, row.token), alpha);
}

}  // namespace

// Returns the JSON text of a theme set with one dark and one light theme. An index outside
// `BUILTIN_THEMES` throws from `at`, and `dump` throws if the font name isn't valid UTF-8.
std::string build_kit_themes(std::string_view mono_font, float zoom, size_t dark_theme,
                             size_t light_theme) {
  const Palette dark = build_palette(BUILTIN_THEMES.at(dark_theme));
  const Palette light = build_palette(BUILTIN_THEMES.at(light_theme));
  const float mono = zoom * 12.0f;
  // JSON can't hold NaN or infinity, so a zoom that isn't finite leaves the size null.
  ordered_json mono_size = nullptr;
  if (std::isfinite(mono)) mono_size = static_cast<double>(mono);

  ordered_json themes = ordered_json::array();
  // These names are fixed slots, whichever themes fill them: with "Midnight" chosen, its colours
  // still go out as "Quarn Dark". `sync_component_theme` finds the slots by exactly these names.
  const struct {
    const char* name;
    const char* mode;
    const Palette* palette;
  } entries[] = {{"Quarn Dark", "dark", &dark}, {"Quarn Light", "light", &light}};
  for (const auto& e : entries) {
    const bool dark_slot = std::string_view(e.mode) == "dark";
    ordered_json colors = ordered_json::object();
    for (const auto& row : kColorRows) colors[row.key] = row_value(row, *e.palette, dark_slot);
    ordered_json highlight = ordered_json::object();
    for (const auto& row : kHighlightRows)
      highlight[row.key] = row_value(row, *e.palette, dark_slot);
    ordered_json syntax = ordered_json::object();
    for (const auto& row : kSyntaxRows) {
      const Hsla& c = palette_color(*e.palette, row.token);
      syntax[row.key] = row.italic ? syntax_style_italic(c) : syntax_style(c);
    }
    // The syntax styles belong inside "highlight", so they're added before that object is moved
    // into the theme.
    highlight["syntax"] = std::move(syntax);

    ordered_json config = ordered_json::object();
    config["name"] = e.name;
    config["mode"] = e.mode;
    // The interface font keeps its size; zoom changes the mono font alone.
    config["font.size"] = 15.0;
    config["mono_font.family"] = std::string(mono_font);
    config["mono_font.size"] = mono_size;
    config["radius"] = 6;
    config["radius.lg"] = 8;
    config["shadow"] = false;
    config["colors"] = std::move(colors);
    config["highlight"] = std::move(highlight);
    themes.push_back(std::move(config));
  }
  ordered_json set = ordered_json::object();
  set["name"] = "Quarn";
  set["author"] = "Quarn";
  set["themes"] = std::move(themes);
  return set.dump();
}

// ---------------------------------------------------------------------------
// The Ui record

std::string_view mode_text(ThemeMode m) {
  // Gives the words that `startup_ui` reads back. Dark leaves the switch and shares the final
  // return with any value outside the enum.
  switch (m) {
    case ThemeMode::Light:
      return "light";
    case ThemeMode::System:
      return "system";
    case ThemeMode::Dark:
      break;
  }
  return "dark";
}

namespace {

// Empty until `install_ui` runs. Keeping it as a local static creates it on first use, independent
// of the initialisation order of other source files.
std::optional<Ui>& ui_slot() {
  static std::optional<Ui> slot;
  return slot;
}

[[noreturn]] void missing_ui() {
  std::fputs("[quarn] internal error: the global quarn::theme::Ui is missing\n", stderr);
  std::abort();
}

}  // namespace

// A second call assigns into the same object, so references from `ui_global` stay valid but see
// the new values.
void install_ui(Ui ui) { ui_slot() = std::move(ui); }
bool ui_installed() { return ui_slot().has_value(); }

const Ui& ui_global() {
  if (!ui_slot()) missing_ui();
  return *ui_slot();
}

// Writing through this reference neither repaints nor saves; follow it with `sync_component_theme`
// and `save_ui_settings`, as `set_zoom` does.
Ui& ui_global_mut() {
  if (!ui_slot()) missing_ui();
  return *ui_slot();
}

// ---------------------------------------------------------------------------
// "ui.json"

const json::RecordDesc<UiSettings>& record_desc(UiSettings*) {
  // The unnamed pointer serves to select this overload by type and isn't read. The field names
  // must match the keys that `ui_settings_text` writes.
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
  // The existing object is kept while the path is the same, because it remembers how the load
  // went. Creating a new one before each save would lose that.
  if (!doc || doc->path() != path) doc = std::make_unique<core::DocumentFile>(path);
  return *doc;
}

}  // namespace

// Starts a fresh document for the directory and returns empty settings if the file can't be loaded
// or parsed; `startup_ui` then fills in the defaults.
UiSettings load_ui_settings(const std::filesystem::path& dir) {
  auto& doc = ui_document();
  doc = std::make_unique<core::DocumentFile>(dir / "ui.json");
  auto bytes = doc->load();
  if (!bytes) return {};
  auto parsed = json::from_text<UiSettings>(*bytes, true);
  if (!parsed) {
    // Recorded on the document, so that `before_save` knows about it when the settings are next
    // written.
    doc->mark_malformed(parsed.error().text());
    return {};
  }
  return *parsed;
}

// Themes are written by name, not index. `at` throws if an index in `ui` is out of range.
std::string ui_settings_text(const Ui& ui) {
  json::Writer w(true);
  w.begin_object();
  w.key("dark_theme");
  w.string(BUILTIN_THEMES.at(ui.dark_theme).name);
  w.key("light_theme");
  w.string(BUILTIN_THEMES.at(ui.light_theme).name);
  w.key("mode");
  w.string(mode_text(ui.mode));
  w.key("zoom");
  // NaN and infinity have no JSON form and are written as null.
  if (std::isfinite(ui.zoom)) {
    w.f32(ui.zoom);
  } else {
    w.null();
  }
  w.end_object();
  return w.take();
}

// Limits the zoom to 60%..250%; infinities land on the bounds. NaN is passed through for the
// caller to handle, and `startup_ui` turns it into 1.
float clamp_zoom(float zoom) {
  if (std::isnan(zoom)) return zoom;
  return std::clamp(zoom, 0.6f, 2.5f);
}

float zoom_step(float zoom, int direction) {
  const float v = zoom + (direction > 0 ? 0.1f : -0.1f);
  return clamp_zoom(std::round(v * 10.0f) / 10.0f);
}

// Settles the first `Ui` in layers: defaults, then stored settings, then `dev_theme`; `is_dark`
// and the palette come last because they depend on all of these. It neither installs nor saves the
// result.
Ui startup_ui(const UiSettings& stored, const char* dev_theme,
              const std::function<bool()>& system_is_dark, std::string mono_font) {
  Ui ui;
  if (stored.dark_theme) {
    auto i = theme_index_by_name(*stored.dark_theme);
    // A name counts only if the theme suits the slot. A light theme stored under "dark_theme", or
    // an unknown name, leaves the default index.
    if (i && BUILTIN_THEMES[*i].dark) ui.dark_theme = *i;
  }
  if (stored.light_theme) {
    auto i = theme_index_by_name(*stored.light_theme);
    if (i && !BUILTIN_THEMES[*i].dark) ui.light_theme = *i;
  }
  // Dark also covers a missing or unrecognised stored mode.
  ui.mode = ThemeMode::Dark;
  if (stored.mode) {
    if (*stored.mode == "system") {
      ui.mode = ThemeMode::System;
    } else if (*stored.mode == "light") {
      ui.mode = ThemeMode::Light;
    }
  }
  // A missing zoom becomes 1.0 and a stored 5.0 becomes 2.5; NaN survives the clamp and is
  // replaced on the next line.
  ui.zoom = clamp_zoom(stored.zoom.value_or(1.0f));
  if (std::isnan(ui.zoom)) ui.zoom = 1.0f;

  // Takes "dark", "light" or a theme name. A theme name sets both the slot and the mode, so that
  // theme shows at once; an unknown name changes nothing.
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
      // Asked in System mode alone, since finding out may be slow: `system_appearance_is_dark` can
      // wait on D-Bus.
      ui.is_dark = system_is_dark();
      break;
  }
  ui.palette = build_palette(BUILTIN_THEMES[ui.is_dark ? ui.dark_theme : ui.light_theme]);
  // Shared and constant, so copies of the record point to one string.
  ui.mono_font = std::make_shared<const std::string>(std::move(mono_font));
  return ui;
}

// Earlier candidates are preferred, whatever the order of `installed`. Names must match exactly;
// if none does, the generic family "monospace" is returned.
std::string choose_mono_font(const std::vector<std::string>& installed) {
  static const char* const candidates[] = {"JetBrains Mono", "SF Mono",  "Menlo",
                                           "Cascadia Mono",  "Consolas", "DejaVu Sans Mono",
                                           "Liberation Mono"};
  for (const char* c : candidates) {
    if (std::find(installed.begin(), installed.end(), c) != installed.end()) return c;
  }
  return "monospace";
}

// Asks Qt for the installed families, so the QGuiApplication must exist by now.
std::string choose_mono_font() {
  std::vector<std::string> installed;
  for (const QString& f : QFontDatabase::families()) installed.push_back(f.toStdString());
  return choose_mono_font(installed);
}

namespace {

// Holds an optional replacement for the system lookup; empty means the desktop is asked.
std::function<bool()>& appearance_probe() {
  static std::function<bool()> probe;
  return probe;
}

// The desktop portal's "color-scheme": 1 prefers dark, 2 prefers light, 0 has
// no preference. None when no portal answers.
std::optional<uint32_t> portal_color_scheme() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return std::nullopt;
  QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.portal.Desktop",
                                                     "/org/freedesktop/portal/desktop",
                                                     "org.freedesktop.portal.Settings", "Read");
  call << QString("org.freedesktop.appearance") << QString("color-scheme");
  // Blocks the calling thread for at most 500 ms, so a portal that hangs delays the caller but
  // can't freeze it for good.
  const QDBusMessage reply = bus.call(call, QDBus::Block, 500);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
    return std::nullopt;
  }
  QVariant v = reply.arguments().first();
  // The value comes wrapped in one or two variants.
  for (int i = 0; i < 2 && v.canConvert<QDBusVariant>(); ++i) v = v.value<QDBusVariant>().variant();
  // `toUInt` returns 0 on failure, which would read as "no preference"; `ok` tells the two apart.
  bool ok = false;
  const uint32_t scheme = v.toUInt(&ok);
  if (!ok) return std::nullopt;
  return scheme;
}

}  // namespace

// Passing an empty function removes the probe and brings back the desktop lookup.
void set_system_appearance_probe(std::function<bool()> probe) {
  appearance_probe() = std::move(probe);
}

// The sources are tried in order: the installed probe, the portal, GTK_THEME, then dark. A probe's
// answer is final.
bool system_appearance_is_dark() {
  if (appearance_probe()) return appearance_probe()();
  if (auto scheme = portal_color_scheme()) {
    // Just 2 and 1 decide. A 0 or any other number falls through to GTK_THEME, as if no portal had
    // answered.
    if (*scheme == 2) return false;
    if (*scheme == 1) return true;
  }
  // GTK desktops without a portal name the variant in GTK_THEME ("Adwaita:dark").
  if (const char* gtk = std::getenv("GTK_THEME")) {
    const std::string_view v(gtk);
    if (v.ends_with(":light")) return false;
    if (v.ends_with(":dark")) return true;
  }
  return true;
}

// Builds the whole text from the installed record before the file is opened, so a throw from
// `ui_settings_text` can't leave a truncated file.
void save_ui_settings() {
  const std::string text = ui_settings_text(ui_global());
  const auto path = core::app_data_dir() / "ui.json";
  auto& doc = ui_document_for(path);
  // The document may refuse the save, and then the file on disk stays untouched while the new
  // settings hold for this run.
  if (!doc.before_save()) return;
  // In place, as the settings file always was: truncate and write.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // If the file can't be opened the save is skipped without a message.
  if (!out) return;
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// Rebuilds both kit themes from the installed record and makes them active. It reads the theme
// indexes, not `ui.palette`, so callers that change the theme must renew the palette themselves.
void sync_component_theme() {
  const Ui& ui = ui_global();
  const std::string font = ui.mono_font ? *ui.mono_font : std::string("monospace");
  const std::string set = build_kit_themes(font, ui.zoom, ui.dark_theme, ui.light_theme);
  auto& registry = kit::ThemeRegistry::global();
  registry.load_theme_set(set);  // the kit's complaint about the text is dropped
  auto light = registry.find("Quarn Light");
  auto dark = registry.find("Quarn Dark");
  kit::ActiveTheme& active = kit::active_theme();
  // A slot the registry doesn't know leaves the previously active theme in place instead of
  // setting null.
  if (light) active.light = light;
  if (dark) active.dark = dark;
  active.dark_mode = ui.is_dark;
  active.font_size = 15.0;
  active.mono_family = QString::fromStdString(font);
  // The same 12-point base as in `build_kit_themes`; both must change together. A zoom of 1.5
  // gives 18.
  active.mono_size = 12.0 * static_cast<double>(ui.zoom);
  active.shadow = false;
  active.outline = true;
  // Comes last, so the windows repaint with every field already set.
  kit::refresh_windows();
}

// 0 is dark, 1 is light and any other value follows the system. `system_is_dark` matters in that
// last case alone; elsewhere callers pass false.
void apply_theme_mode(uint8_t mode, bool system_is_dark) {
  Ui& ui = ui_global_mut();
  size_t theme;
  if (mode == 0) {
    ui.mode = ThemeMode::Dark;
    ui.is_dark = true;
    theme = ui.dark_theme;
  } else if (mode == 1) {
    ui.mode = ThemeMode::Light;
    ui.is_dark = false;
    theme = ui.light_theme;
  } else {
    ui.mode = ThemeMode::System;
    ui.is_dark = system_is_dark;
    theme = system_is_dark ? ui.dark_theme : ui.light_theme;
  }
  // Guards the unchecked indexing below against a record that holds a bad index.
  if (theme >= BUILTIN_THEMES.size()) {
    std::fputs("[quarn] internal error: theme index out of range\n", stderr);
    std::abort();
  }
  // Palette first, then the kit, then the disk: the refresh in `sync_component_theme` must already
  // find the new palette.
  ui.palette = build_palette(BUILTIN_THEMES[theme]);
  sync_component_theme();
  save_ui_settings();
  // The ticks in the theme menu are part of its items, so the bar is rebuilt to move them. Without
  // a menu state there's nothing to rebuild.
  if (menus::menu_state()) menus::build_app_menu_bar();
}

// Stores the value as given, so pass one that went through `clamp_zoom` or `zoom_step`. Palettes
// don't depend on zoom and stay as they are.
void set_zoom(float zoom) {
  ui_global_mut().zoom = zoom;
  sync_component_theme();
  save_ui_settings();
}

// The index goes into the slot of the theme's own kind before `apply_theme_mode` reads that slot.
// Picking a theme also ends System mode, since the mode becomes Dark or Light. An index out of
// range is ignored.
void select_theme(size_t index) {
  if (index >= BUILTIN_THEMES.size()) return;
  Ui& ui = ui_global_mut();
  if (BUILTIN_THEMES[index].dark) {
    ui.dark_theme = index;
    apply_theme_mode(0, false);
  } else {
    ui.light_theme = index;
    apply_theme_mode(1, false);
  }
}

// Goes by what is showing, not by the mode: in System mode on a dark desktop it switches to fixed
// Light.
void toggle_theme_mode() { apply_theme_mode(ui_global().is_dark ? 1 : 0, false); }

// Lists the three modes, then the dark themes and the light themes, each group behind a separator.
std::vector<menus::MenuItem> theme_mode_menu_items(ThemeMode mode, uint64_t current_theme) {
  using menus::MenuItem;
  std::vector<MenuItem> items;
  items.push_back(MenuItem::item("Dark", Action::ThemeModeDark, mode == ThemeMode::Dark));
  items.push_back(MenuItem::item("Light", Action::ThemeModeLight, mode == ThemeMode::Light));
  items.push_back(
      MenuItem::item("Match System", Action::ThemeModeSystem, mode == ThemeMode::System));
  for (bool dark : {true, false}) {
    items.push_back(MenuItem::separator());
    for (size_t i = 0; i < BUILTIN_THEMES.size(); ++i) {
      if (BUILTIN_THEMES[i].dark != dark) continue;
      // The action is built from the index in `BUILTIN_THEMES`, not the position in the menu,
      // which differs once the themes are grouped.
      const Action a = theme_action(i);
      items.push_back(MenuItem::item(std::string(BUILTIN_THEMES[i].name), a, i == current_theme));
    }
  }
  return items;
}

}  // namespace quarn::theme
