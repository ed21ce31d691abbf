/*
 * Translates the application's palettes into the component kit's theme keys. Fixed tables pair kit
 * keys with palette tokens, and two routes walk those tables: one writes compact JSON text, the
 * other fills the kit's config objects directly. Both build a dark and a light theme from the two
 * chosen built-in themes, whichever is showing. The sync step takes the installed `Ui`, registers
 * the two configs, makes them active, regenerates the label rules from the current palette and
 * then refreshes the windows, so the palette must be up to date before it runs.
 */
#include "src/theme/kit_map.h"

#include <QString>
#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>

#include "src/kit/theme.h"
#include "src/theme/colour.h"
#include "src/theme/fonts.h"
#include "src/theme/tokens.h"
#include "src/theme/ui.h"

namespace quarn::theme {

namespace {

using ordered_json = nlohmann::ordered_json;

// One kit colour key and the source of its colour. Each row below sets either `token` or
// `literal`; row_text tests `literal` first, so the null token of a literal row is not looked up.
struct KitRow {
  const char* key;
  // A token, or a fixed literal when `literal` is set.
  const char* token;
  // Passed through as it stands, except the word "overlay", which row_text turns into a black that
  // is more opaque in the dark slot (alpha 0x99) than in the light one (0x4D).
  const char* literal = nullptr;
  // -1 keeps the colour's own alpha. A value of 0..255 replaces it, so the "ring" row's 0x99 makes
  // the text end in "99".
  int alpha = -1;
};

// Row order is also the key order of the JSON "colors" object, because ordered_json keeps
// insertion order. A token may feed several keys, but each key should appear once: a repeat would
// overwrite the earlier value in the JSON and add a second entry to the config's list.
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

// These follow the same row rules as the colour table but land in the "highlight" object, or in
// the config's separate `highlight` list.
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

// A syntax row has neither literal nor alpha, so its colour is the token's own, alpha included.
struct SyntaxRow {
  const char* key;
  const char* token;
  bool italic = false;
};

// Several keys share a token on purpose of the lookup: changing sql.number in a theme recolours
// numbers, floats, booleans and constants together.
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

// `token` must be non-null and a name that token_by_name knows, since the optional is read without
// a test. A new table row therefore needs a token spelled as in kTokenNames.
const Hsla& palette_color(const Palette& p, const char* token) { return p[*token_by_name(token)]; }

ordered_json syntax_style(const Hsla& c) {
  ordered_json o = ordered_json::object();
  o["color"] = hsla_to_hex(c);
  return o;
}

// Adds "font_style" after "color"; upright styles leave the key out rather than writing a normal
// style.
ordered_json syntax_style_italic(const Hsla& c) {
  ordered_json o = syntax_style(c);
  o["font_style"] = "italic";
  return o;
}

// A row's colour as the set writes it.
std::string row_text(const KitRow& row, const Palette& p, bool dark_slot) {
  if (row.literal != nullptr) {
    if (std::string_view(row.literal) == "overlay") return dark_slot ? "#00000099" : "#0000004D";
    return row.literal;
  }
  std::optional<uint8_t> alpha;
  // The empty optional left by a negative alpha makes hsla_to_hex use the colour's own alpha.
  if (row.alpha >= 0) alpha = static_cast<uint8_t>(row.alpha);
  return hsla_to_hex(palette_color(p, row.token), alpha);
}

ordered_json row_value(const KitRow& row, const Palette& p, bool dark_slot) {
  return row_text(row, p, dark_slot);
}

// A colour as the kit reads it from the set's text: one that does not read
// is left out, as the reader leaves it out.
void add_color(std::vector<std::pair<std::string, QColor>>& out, const char* key,
               const std::string& text) {
  if (auto c = kit::parse_kit_color(text)) out.emplace_back(key, *c);
}

// Builds one slot's config from the same rows and row_text calls as the JSON route. The fixed
// sizes, radii and shadow flag are written out in build_kit_themes too, so a change to one must be
// made in both for the text and the objects to agree.
std::shared_ptr<kit::ThemeConfig> kit_config(const char* name, bool dark_slot, const Palette& p,
                                             std::string_view mono_font,
                                             std::optional<double> mono_size) {
  auto config = std::make_shared<kit::ThemeConfig>();
  config->name = QString::fromLatin1(name);
  config->dark = dark_slot;
  config->font_size = 15.0;
  config->mono_family =
      QString::fromUtf8(mono_font.data(), static_cast<qsizetype>(mono_font.size()));
  config->mono_size = mono_size;
  config->radius = 6;
  config->radius_lg = 8;
  config->shadow = false;
  config->colors.reserve(std::size(kColorRows));
  for (const auto& row : kColorRows)
    add_color(config->colors, row.key, row_text(row, p, dark_slot));
  config->highlight.reserve(std::size(kHighlightRows));
  for (const auto& row : kHighlightRows) {
    add_color(config->highlight, row.key, row_text(row, p, dark_slot));
  }
  config->syntax.reserve(std::size(kSyntaxRows));
  for (const auto& row : kSyntaxRows) {
    // The colour goes through its hex text and back, so its channels carry the same truncation as
    // a theme read from the JSON.
    if (auto c = kit::parse_kit_color(hsla_to_hex(palette_color(p, row.token)))) {
      config->syntax.emplace_back(row.key, kit::SyntaxStyle{*c, row.italic});
    }
  }
  return config;
}

}  // namespace

// Both indices must be below kThemeCount; `at` throws std::out_of_range otherwise. The slot comes
// from the argument's position, not from the theme's own `dark` flag.
std::string build_kit_themes(std::string_view mono_font, float zoom, size_t dark_theme,
                             size_t light_theme) {
  const Palette dark = build_palette(BUILTIN_THEMES.at(dark_theme));
  const Palette light = build_palette(BUILTIN_THEMES.at(light_theme));
  const float mono = zoom * 12.0f;
  ordered_json mono_size = nullptr;
  // A zoom of 1.5 writes 18.0; an infinite or NaN product leaves the member null.
  if (std::isfinite(mono)) mono_size = static_cast<double>(mono);

  ordered_json themes = ordered_json::array();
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
    // Has to happen before `highlight` itself is moved into the config below.
    highlight["syntax"] = std::move(syntax);

    ordered_json config = ordered_json::object();
    config["name"] = e.name;
    config["mode"] = e.mode;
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

// The object counterpart of build_kit_themes, with the same index rule and the same palettes. A
// size that is not finite stays an empty optional here, where the JSON has null.
KitThemes kit_themes(std::string_view mono_font, float zoom, size_t dark_theme,
                     size_t light_theme) {
  const Palette dark = build_palette(BUILTIN_THEMES.at(dark_theme));
  const Palette light = build_palette(BUILTIN_THEMES.at(light_theme));
  const float mono = zoom * 12.0f;
  std::optional<double> mono_size;
  if (std::isfinite(mono)) mono_size = static_cast<double>(mono);
  return {kit_config("Quarn Dark", true, dark, mono_font, mono_size),
          kit_config("Quarn Light", false, light, mono_font, mono_size)};
}

// Needs an installed `Ui`, and reads it without changing it. Both slots are rebuilt on each call,
// even when only the mode or the zoom changed.
void sync_component_theme() {
  const Ui& ui = ui_global();
  // With no font chosen, the generic family name stands in, both in the configs and in the active
  // theme.
  const std::string font = ui.mono_font ? *ui.mono_font : std::string("monospace");
  // Made as the kit would read them from build_kit_themes's text, without
  // writing and reading the text.
  KitThemes themes = kit_themes(font, ui.zoom, ui.dark_theme, ui.light_theme);
  auto& registry = kit::ThemeRegistry::global();
  registry.add(themes.dark);
  registry.add(themes.light);
  kit::ActiveTheme& active = kit::active_theme();
  // Moving empties the pointers in `themes`, so the two registry calls have to come first.
  active.light = std::move(themes.light);
  active.dark = std::move(themes.dark);
  active.dark_mode = ui.is_dark;
  active.font_size = 15.0;
  active.mono_family = QString::fromStdString(font);
  // Reads the family set just above, puts it first and adds the other candidates as fallbacks.
  active.mono_families = mono_families(active.mono_family);
  active.mono_size = 12.0 * static_cast<double>(ui.zoom);
  active.shadow = false;
  active.outline = true;
  // A label's colour token, as a rule of the application's sheet: a sheet
  // of each label's own costs a style object and a second sheet per label.
  QString rules;
  // Writes one rule per palette token, keyed by the token's number: a label whose quarn-fg
  // property is 0 takes bg.app. Reordering PaletteToken therefore changes which colour a number
  // means. HexArgb puts the alpha first, "#AARRGGBB", unlike the kit texts above.
  for (size_t i = 0; i < kTokenCount; ++i) {
    rules += QString("QLabel[quarn-fg=\"%1\"] { color: %2; }\n")
                 .arg(i)
                 .arg(to_qcolor(ui.color(static_cast<PaletteToken>(i))).name(QColor::HexArgb));
  }
  // The strip of query tabs and the connection list show the panel under
  // them. As rules of this sheet rather than sheets of their own, what lies
  // inside them is matched against this sheet alone.
  rules +=
      "QScrollArea#conn-list, QScrollArea#tabstrip-scroll { background: transparent; }\n"
      "QScrollArea#conn-list > QWidget > QWidget { background: transparent; }\n";
  kit::set_app_rules(std::move(rules));
  // Comes last, when the active theme and the rules both hold the new look.
  kit::refresh_windows();
}

}  // namespace quarn::theme
