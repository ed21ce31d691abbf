// The palette, the built-in themes, colour texts, the kit's theme set and the
// UI settings file.
#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "src/kit/theme.h"
#include "src/shell/menus.h"
#include "src/theme/apply.h"
#include "src/theme/colour.h"
#include "src/theme/desktop_scheme.h"
#include "src/theme/fonts.h"
#include "src/theme/kit_map.h"
#include "src/theme/tokens.h"
#include "src/theme/ui.h"
#include "src/theme/ui_file.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace quarn::theme;
using T = PaletteToken;

// The 24-bit colour of a palette entry, channels rounded back.
uint32_t rgb_of(const Hsla& c) { return to_qcolor(c).rgb() & 0xFFFFFFu; }

// Reads in binary so that an expected text is compared byte for byte. A file that cannot be opened
// gives an empty string instead of an error, so a missing file shows up as a failed comparison in
// the test that asked for it.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Creates the parent folders first, because an ofstream does not make them. An existing file is
// replaced whole, and the stream closes on return, so the text is on disk before the code under
// test reads it.
void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out << text;
}

// The expected index is the theme's position in BUILTIN_THEMES. Case is folded, but blanks are not
// trimmed and a first word is not enough: "True" does not find "True Dark". "system" is a mode,
// not a theme, so it finds nothing either.
TEST(ThemeIndexByName, FoldsOnlyAsciiLettersAndNeedsTheWholeName) {
  const struct {
    const char* name;
    std::optional<size_t> index;
  } cases[] = {
      {"fog", 11},
      {"QUARN DARK", 0},
      {"true dark", 1},
      {"Dim", 4},
      {" Dim", std::nullopt},
      {"Dim ", std::nullopt},
      {"True", std::nullopt},
      {"Quarn", std::nullopt},
      {"", std::nullopt},
      {"system", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(theme_index_by_name(c.name), c.index) << c.name;
}

// The order is a contract, as the other tests name themes by index: 0 and 9 are the defaults, 10
// is Paper and 11 is Fog. Dark themes take 0 to 8 and light ones 9 to 11, so a dark theme put in
// later moves all the light indexes.
TEST(BuiltinThemes, OrderKindsAndNames) {
  const char* names[] = {"Quarn Dark", "True Dark",   "Burnt Black", "Graphite",
                         "Dim",        "Midnight",    "Forest",      "Aubergine",
                         "Ocean",      "Quarn Light", "Paper",       "Fog"};
  // The loop runs to kThemeCount and not to the length of names, so a new theme needs its entry in
  // names at the same time.
  for (size_t i = 0; i < kThemeCount; ++i) {
    EXPECT_EQ(BUILTIN_THEMES[i].name, names[i]);
    EXPECT_EQ(BUILTIN_THEMES[i].dark, i < 9) << names[i];
  }
}

// Derived colours of the seed themes, as the derivation rules give them.
TEST(BuildPalette, SeedThemesDeriveTheirColours) {
  // Each row is a theme index, a token and its colour rounded back to 24 bits, so even one step in
  // one channel fails. Themes 0 and 9 have no row, since they take fixed tables. In theme 1,
  // TextDim, CellNull and SqlComment must all come out as 0x656565.
  const struct {
    size_t theme;
    T token;
    uint32_t rgb;
  } cases[] = {
      {1, T::BgHover, 0x1A1A1A},         {1, T::BgActive, 0x252525},
      {1, T::Selection, 0x182A4D},       {1, T::BorderStrong, 0x353535},
      {1, T::TextDim, 0x656565},         {1, T::GridLine, 0x151515},
      {1, T::GridZebra, 0x050505},       {1, T::EditModified, 0x2E2207},
      {1, T::EditInserted, 0x0D2510},    {1, T::EditDeleted, 0x32100F},
      {1, T::CellNull, 0x656565},        {1, T::SqlComment, 0x656565},
      {10, T::BgHover, 0xE9E4DC},        {10, T::BgActive, 0xE1DCD4},
      {10, T::Selection, 0xF1D7C9},      {10, T::BorderStrong, 0xCEC6BA},
      {10, T::TextDim, 0xA49D95},        {10, T::GridLine, 0xEAE3D8},
      {10, T::GridZebra, 0xF8F5F0},      {10, T::EditModified, 0xEADEC7},
      {10, T::EditInserted, 0xD7E5D5},   {10, T::EditDeleted, 0xF5DAD7},
      {11, T::Selection, 0xCADCF2},      {11, T::EditDeleted, 0xEFD7DB},
      {8, T::Selection, 0x124E49},       {8, T::TextDim, 0x5E7A7A},
      {10, T::Success, 0x1A7F37},        {3, T::Danger, 0xF85149},
      {3, T::EnvLocal, 0xA0A4AB},        {10, T::EnvStaging, 0x9A6700},
      {5, T::SqlOperator, 0x89DDFF},     {5, T::GridHeader, 0x0E1428},
      {5, T::SelectionBorder, 0x7AA2F7},
  };
  for (const auto& c : cases) {
    const Palette p = build_palette(BUILTIN_THEMES[c.theme]);
    EXPECT_EQ(rgb_of(p[c.token]), c.rgb)
        << BUILTIN_THEMES[c.theme].name << " " << token_name(c.token);
  }
}

// Only the two default themes are read from tables. A value here is therefore changed in its
// table, and a change to the derivation rules must leave these numbers alone.
TEST(BuildPalette, ProductThemesTakeTheirTables) {
  const Palette dark = build_palette(BUILTIN_THEMES[0]);
  const Palette light = build_palette(BUILTIN_THEMES[9]);
  EXPECT_EQ(rgb_of(dark[T::BgApp]), 0x0E1014u);
  EXPECT_EQ(rgb_of(dark[T::EnvLocal]), 0x8B93A2u);  // not text.muted: the table is data
  EXPECT_EQ(rgb_of(dark[T::Selection]), 0x24406Fu);
  EXPECT_EQ(rgb_of(light[T::SqlOperator]), 0x57606Au);
  EXPECT_EQ(rgb_of(light[T::EditInserted]), 0xDAF5E1u);
  for (const Palette& p : {dark, light}) {
    for (const Hsla& c : p.colors) EXPECT_EQ(c.a, 1.0f);
  }
  // Magenta is what a token without a colour gets, so finding it in a derived dark theme, 1 to 8,
  // means that the derivation left a token unset.
  for (size_t i = 1; i < 9; ++i) {
    for (const Hsla& c : build_palette(BUILTIN_THEMES[i]).colors) {
      EXPECT_NE(rgb_of(c), 0xFF00FFu) << BUILTIN_THEMES[i].name;
    }
  }
}

// The table is searched by token name, and "bg.app" stands in it twice: 0x112233 comes first and
// is kept, 0x445566 is ignored. Accent has no entry and gets full magenta, a hue of 300 of 360
// degrees, that is 5/6. Only the hue is compared with a tolerance, as 5/6 has no exact float while
// 1 and 0.5 have.
TEST(BuildPalette, MissingTokensAreMagentaAndTheFirstEntryWins) {
  const TokenColor table[] = {{"bg.app", 0x112233}, {"bg.app", 0x445566}, {"text", 0xFFFFFF}};
  const Palette p = palette_from_table(table, 3);
  EXPECT_EQ(rgb_of(p[T::BgApp]), 0x112233u);
  EXPECT_EQ(rgb_of(p[T::Text]), 0xFFFFFFu);
  const Hsla magenta = p[T::Accent];
  EXPECT_NEAR(magenta.h, 5.0 / 6.0, 1e-6);
  EXPECT_EQ(magenta.s, 1.0f);
  EXPECT_EQ(magenta.l, 0.5f);
  EXPECT_EQ(magenta.a, 1.0f);
}

// Hue is a fraction of a full turn, not degrees: green at 120 degrees is 1/3 and blue at 240 is
// 2/3. Black and white have no hue of their own, and both hue and saturation must be exactly 0 for
// them.
TEST(RgbToHsla, BlackWhiteAndPrimaries) {
  EXPECT_EQ(rgb_to_hsla(0x000000), (Hsla{0, 0, 0, 1}));
  EXPECT_EQ(rgb_to_hsla(0xFFFFFF), (Hsla{0, 0, 1, 1}));
  EXPECT_EQ(rgb_to_hsla(0xFF0000), (Hsla{0, 1, 0.5f, 1}));
  EXPECT_NEAR(rgb_to_hsla(0x00FF00).h, 1.0 / 3.0, 1e-6);
  EXPECT_NEAR(rgb_to_hsla(0x0000FF).h, 2.0 / 3.0, 1e-6);
}

// Channels are cut off, not rounded. An alpha of 0.5 is 127.5 of 255 and is written 7F, where
// rounding would give 80; blue at lightness 0.25 ends in the same 7F. A given alpha replaces the
// colour's own, so 0.2 with 0x99 is written as 99.
TEST(HslaToHex, TruncatesEachChannel) {
  const struct {
    Hsla c;
    std::optional<uint8_t> alpha;
    const char* text;
  } cases[] = {
      {{0, 1, 0.5f, 1}, {}, "#FF0000FF"},
      {{0, 0, 1, 1}, {}, "#FFFFFFFF"},
      {{1.0f / 3.0f, 1, 0.5f, 0.5f}, {}, "#00FF007F"},
      {{2.0f / 3.0f, 1, 0.25f, 1}, {}, "#00007FFF"},
      {{1.0f, 1, 0.5f, 1}, {}, "#FF0000FF"},  // hue 1.0 is sextant 6, as hue 0
      {{0, 1, 0.5f, 0.2f}, 0x99, "#FF000099"},
  };
  for (const auto& c : cases) EXPECT_EQ(hsla_to_hex(c.c, c.alpha), c.text) << c.text;
}

// Leading # signs are dropped and the rest is read as one hexadecimal number whose low 24 bits are
// the colour. "#FFF" is thus 0x000FFF and not the short form of white. A plus sign is accepted:
// "+FF000080" is not eight bare digits, so it is read as a number and keeps 0x000080. Leading
// zeros do no harm, but "1FFFFFFFF" goes beyond 32 bits and gives the fallback.
TEST(ParseHexColor, StoredColourTexts) {
  const uint32_t fallback = 0x3B82F6;
  const struct {
    const char* text;
    uint32_t rgb;
  } cases[] = {
      {"#0EA5E9", 0x0EA5E9},    {"0EA5E9", 0x0EA5E9},
      {"##0EA5E9", 0x0EA5E9},   {"#0ea5e9", 0x0EA5E9},
      {"", fallback},           {"#", fallback},
      {"#+", fallback},         {"#-1", fallback},
      {"#12 34", fallback},     {"#GG0000", fallback},
      {"#1FFFFFFFF", fallback}, {"#+FF000080", 0x000080},
      {"#+00FF00", 0x00FF00},   {"#0000000000FF", 0x0000FF},
      {"#FFF", 0x000FFF},       {"0x12", fallback},
  };
  for (const auto& c : cases) {
    const Hsla h = parse_hex_color(c.text);
    EXPECT_EQ(h, rgb_to_hsla(c.rgb)) << c.text;
    EXPECT_EQ(h.a, 1.0f) << c.text;
  }
  // Eight digits: the first six are the colour, the last two its alpha.
  const struct {
    const char* text;
    uint32_t rgb;
    float alpha;
  } with_alpha[] = {
      {"#FF000080", 0xFF0000, 128.0f / 255.0f},
      {"0ea5e9ff", 0x0EA5E9, 1.0f},
      {"##22C55E00", 0x22C55E, 0.0f},
  };
  // The last two digits are the alpha in 255ths: 80 is 128, so 128/255. An alpha of 00 still keeps
  // its colour, and the comparison covers hue, saturation and lightness as well as the alpha.
  for (const auto& c : with_alpha) {
    const Hsla h = parse_hex_color(c.text);
    EXPECT_EQ(h, rgb_to_hsla(c.rgb).with_alpha(c.alpha)) << c.text;
  }
  // Not eight digits after all: the number's rule, or the fallback.
  EXPECT_EQ(parse_hex_color("#FF00008G"), rgb_to_hsla(fallback));
  // Seven digits are read as a plain number: 0FF0080 has the value 0xFF0080, and no digit is taken
  // for an alpha.
  EXPECT_EQ(parse_hex_color("#0FF0080"), rgb_to_hsla(0xFF0080));
  // The fallback 0x3B82F6 worked out: the channels are 59, 130 and 246, so lightness is (246 + 59)
  // / 510 = 0.598, saturation 187 / (510 - 305) = 0.912 and hue (4 - 71/187) / 6 = 0.603.
  const Hsla f = parse_hex_color("");
  EXPECT_NEAR(f.h, 0.6033868, 1e-6);
  EXPECT_NEAR(f.s, 0.9121951, 1e-6);
  EXPECT_NEAR(f.l, 0.5980392, 1e-6);
}

// The arguments are the mono family, the zoom and the theme indexes for the dark and the light
// slot. The configurations are named after their slot: Paper, index 10, is still called "Quarn
// Light".
TEST(BuildKitThemes, TwoConfigurationsWithTheMappedKeys) {
  const std::string text = build_kit_themes("JetBrains Mono", 1.0f, 0, 10);
  // An ordered_json keeps the members as they were written. The plain json type would sort them by
  // name, and the checks of the key order below would mean nothing.
  const auto doc = nlohmann::ordered_json::parse(text);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(text.find("\": "), std::string::npos) << "compact";
  ASSERT_EQ(doc["themes"].size(), 2u);
  EXPECT_EQ(doc.begin().key(), "name");
  const auto& dark = doc["themes"][0];
  const auto& light = doc["themes"][1];
  EXPECT_EQ(dark["name"], "Quarn Dark");
  EXPECT_EQ(dark["mode"], "dark");
  EXPECT_EQ(light["name"], "Quarn Light");
  EXPECT_EQ(light["mode"], "light");
  std::vector<std::string> keys;
  for (auto it = dark.begin(); it != dark.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "mode", "font.size", "mono_font.family",
                                            "mono_font.size", "radius", "radius.lg", "shadow",
                                            "colors", "highlight"}));
  EXPECT_EQ(dark["colors"].size(), 71u);
  EXPECT_EQ(dark["highlight"].size(), 10u);
  EXPECT_EQ(dark["highlight"]["syntax"].size(), 27u);
  // These are checked in the text because 15.0 and 15 compare equal once parsed. The sizes must be
  // written as floats and the radii as integers.
  EXPECT_NE(text.find("\"font.size\":15.0"), std::string::npos);
  EXPECT_NE(text.find("\"mono_font.size\":12.0"), std::string::npos);
  EXPECT_NE(text.find("\"radius\":6,\"radius.lg\":8,\"shadow\":false"), std::string::npos);

  // The last two digits are the alpha. The ring, the selection and the hovered primary button
  // share 4F8CFF and differ only there: 0x99 is 153 of 255, or 0.6. The overlay's alpha also
  // differs between the slots, 99 in the dark one and 4D in the light one.
  const struct {
    const nlohmann::ordered_json* config;
    const char* key;
    const char* value;
  } colors[] = {
      {&dark, "background", "#0E1014FF"},
      {&dark, "ring", "#4F8CFF99"},
      {&dark, "selection.background", "#4F8CFF59"},
      {&dark, "primary.hover.background", "#4F8CFFE5"},
      {&dark, "primary.foreground", "#FFFFFF"},
      {&dark, "overlay", "#00000099"},
      {&dark, "scrollbar.background", "#00000000"},
      {&dark, "scrollbar.thumb.background", "#8E95A472"},
      {&light, "background", "#FBF8F3FF"},
      {&light, "overlay", "#0000004D"},
      {&light, "info.foreground", "#FFFFFF"},
      {&light, "accent.background", "#F1D7C9FF"},
      {&light, "table.row.border", "#EAE3D8FF"},
  };
  for (const auto& c : colors) EXPECT_EQ((*c.config)["colors"][c.key], c.value) << c.key;
  EXPECT_EQ(dark["highlight"]["editor.active_line.background"], "#20252E8C");
  EXPECT_EQ(dark["highlight"]["editor.invisible"], "#8E95A466");
  EXPECT_EQ(dark["highlight"]["syntax"]["comment"]["color"], "#8E95A4FF");
  EXPECT_EQ(dark["highlight"]["syntax"]["comment"]["font_style"], "italic");
  EXPECT_EQ(dark["highlight"]["syntax"]["keyword"].size(), 1u);
  // Channels are truncated after the HSL round trip: #A626A4 comes out as #A625A4.
  EXPECT_EQ(light["highlight"]["syntax"]["type.builtin"]["color"], "#A625A4FF");

  // Every token colour has eight digits ending in FF, but the overrides.
  for (const auto* config : {&dark, &light}) {
    for (auto it = (*config)["colors"].begin(); it != (*config)["colors"].end(); ++it) {
      const std::string v = it.value();
      // A plain white such as primary.foreground is written with six digits and no alpha. Every
      // other value must be a # and eight digits, nine characters in all.
      if (v == "#FFFFFF") continue;
      EXPECT_EQ(v.size(), 9u) << it.key();
    }
  }
}

// Only the mono size follows the zoom: 12 at 2.5 gives 30, while font.size stays at 15.
TEST(BuildKitThemes, TheSlotDecidesModeAndOverlayAndZoomOnlyTheMonoSize) {
  // A light theme in the dark slot still makes the dark configuration.
  const auto doc = nlohmann::ordered_json::parse(build_kit_themes("X", 2.5f, 11, 9));
  EXPECT_EQ(doc["themes"][0]["mode"], "dark");
  EXPECT_EQ(doc["themes"][0]["colors"]["overlay"], "#00000099");
  EXPECT_EQ(doc["themes"][0]["colors"]["background"], "#F3F4F6FF");  // Fog, truncated
  EXPECT_EQ(doc["themes"][0]["font.size"], 15.0);
  EXPECT_EQ(doc["themes"][0]["mono_font.size"], 30.0);
  // The size is worked out as a float and written as a double, so 12 times 1.1 shows the float's
  // tail and not 13.2.
  EXPECT_NE(build_kit_themes("X", 1.1f, 0, 9).find("\"mono_font.size\":13.200000762939453"),
            std::string::npos);
  // JSON has no NaN, so a zoom that is not a number leaves null as the size.
  EXPECT_NE(build_kit_themes("X", std::nanf(""), 0, 9).find("\"mono_font.size\":null"),
            std::string::npos);
  EXPECT_EQ(build_kit_themes("X", 1.0f, 3, 10), build_kit_themes("X", 1.0f, 3, 10));
}

// load_theme_set gives a true value on failure, hence ASSERT_FALSE for success. The registry is
// the global one and outlives the test, so what is loaded here stays for tests that run later in
// the same process.
TEST(KitRegistry, ReadsTheSetAndReplacesByName) {
  auto& registry = quarn::kit::ThemeRegistry::global();
  ASSERT_FALSE(registry.load_theme_set(build_kit_themes("Mono", 1.0f, 0, 9)));
  auto dark = registry.find("Quarn Dark");
  ASSERT_TRUE(dark);
  EXPECT_EQ(dark->color("background"), QColor(0x0E, 0x10, 0x14));
  EXPECT_EQ(dark->color("ring"), QColor(0x4F, 0x8C, 0xFF, 0x99));
  EXPECT_EQ(dark->mono_family, "Mono");
  ASSERT_FALSE(registry.load_theme_set(build_kit_themes("Mono", 1.0f, 6, 9)));
  // The configuration is looked up again because theme 6 now stands under the same name. The
  // pointer taken above belongs to the first set.
  EXPECT_EQ(registry.find("Quarn Dark")->color("background"), QColor(0x0B, 0x11, 0x0E));
  EXPECT_TRUE(registry.load_theme_set("{not json"));
}

// The configurations made directly are the ones the kit reads from the
// set's text, for every built-in theme in both slots and zooms that make
// odd, large and no mono sizes.
TEST(KitThemes, AreWhatTheKitReadsFromTheSetsText) {
  // Compares names and values in order, so two lists with the same pairs in another order do not
  // pass. An ASSERT inside a lambda leaves only the lambda, so the caller goes on with its next
  // comparison.
  const auto same_pairs = [](const auto& a, const auto& b, const std::string& what) {
    ASSERT_EQ(a.size(), b.size()) << what;
    for (size_t i = 0; i < a.size(); ++i) {
      EXPECT_EQ(a[i].first, b[i].first) << what << " " << i;
      EXPECT_EQ(a[i].second, b[i].second) << what << " " << a[i].first;
    }
  };
  size_t checked = 0;
  for (size_t dark = 0; dark < kThemeCount; ++dark) {
    // With the NaN zoom both sides must still end up with an ordinary mono size, since NaN is
    // never equal to itself and the comparison of mono_size below would fail.
    for (const float zoom : {1.0f, 1.1f, 2.5f, std::nanf("")}) {
      // As 5 and 12 have no common factor, this step gives each theme the light slot exactly once
      // while dark runs through them all: 0 goes with 3, 1 with 8, 2 with 1.
      const size_t light = (dark * 5 + 3) % kThemeCount;
      // A new registry for each round, so a theme that failed to load cannot be hidden by one of
      // the same name from the round before.
      quarn::kit::ThemeRegistry registry;
      ASSERT_FALSE(registry.load_theme_set(build_kit_themes("Mono Ä", zoom, dark, light)));
      const KitThemes made = kit_themes("Mono Ä", zoom, dark, light);
      const struct {
        const char* name;
        std::shared_ptr<const quarn::kit::ThemeConfig> config;
      } sides[] = {{"Quarn Dark", made.dark}, {"Quarn Light", made.light}};
      for (const auto& slot : sides) {
        const std::string what =
            std::string(slot.name) + " " + std::to_string(dark) + "/" + std::to_string(zoom);
        const auto read = registry.find(slot.name);
        ASSERT_TRUE(read && slot.config) << what;
        const quarn::kit::ThemeConfig& a = *slot.config;
        const quarn::kit::ThemeConfig& b = *read;
        EXPECT_EQ(a.name, b.name) << what;
        EXPECT_EQ(a.dark, b.dark) << what;
        EXPECT_EQ(a.font_size, b.font_size) << what;
        EXPECT_EQ(a.mono_family, b.mono_family) << what;
        EXPECT_EQ(a.mono_size, b.mono_size) << what;
        EXPECT_EQ(a.radius, b.radius) << what;
        EXPECT_EQ(a.radius_lg, b.radius_lg) << what;
        EXPECT_EQ(a.shadow, b.shadow) << what;
        same_pairs(a.colors, b.colors, what + " colors");
        same_pairs(a.highlight, b.highlight, what + " highlight");
        ASSERT_EQ(a.syntax.size(), b.syntax.size()) << what;
        for (size_t i = 0; i < a.syntax.size(); ++i) {
          EXPECT_EQ(a.syntax[i].first, b.syntax[i].first) << what;
          EXPECT_EQ(a.syntax[i].second.color, b.syntax[i].second.color) << what;
          EXPECT_EQ(a.syntax[i].second.italic, b.syntax[i].second.italic) << what;
        }
        ++checked;
      }
    }
  }
  // Twelve themes, four zooms and two slots make 96 comparisons. The count shows that no round was
  // left out.
  EXPECT_EQ(checked, kThemeCount * 4 * 2);
}

// ---------------------------------------------------------------------------
// Contrast

// `c` at `alpha` over `under`, as a tint is painted.
QColor over(const QColor& c, float alpha, const QColor& under) {
  // Each channel is weighted on its own and rounded: 79 at 0.14 over 14 is 11.06 + 12.04, so 23.
  // The alphas of the two colours play no part, and the result is opaque.
  auto mix = [alpha](int a, int b) {
    return static_cast<int>(std::lround(a * alpha + b * (1 - alpha)));
  };
  return QColor(mix(c.red(), under.red()), mix(c.green(), under.green()),
                mix(c.blue(), under.blue()));
}

// Every text colour of the two default themes reads at 4.5:1 on what the
// views draw it on: the plain surfaces, rows and headers, the selection,
// and the accent's own tint under a step number.
TEST(ThemeContrast, TextTokensReadOnTheSurfacesTheyAreDrawnOn) {
  const std::vector<T> surfaces = {T::BgApp,   T::BgPanel,   T::BgElevated, T::BgInput,
                                   T::BgHover, T::GridZebra, T::GridHeader};
  struct Pair {
    T text;
    T surface;
    float tint;  // above 0: the surface is the text's own colour at this alpha over it
  };
  // Six text tokens on seven surfaces are 42 pairs. The selected row, the two labels on BgActive
  // and the accent's tint on two surfaces bring it to 47 for each theme.
  std::vector<Pair> pairs;
  for (const T text : {T::Text, T::TextMuted, T::TextDim, T::Accent, T::CellNull, T::SqlComment})
    for (const T surface : surfaces) pairs.push_back({text, surface, 0});
  // A selected row's text; a pressed or current entry's muted label.
  pairs.push_back({T::Text, T::Selection, 0});
  pairs.push_back({T::TextMuted, T::BgActive, 0});
  pairs.push_back({T::TextDim, T::BgActive, 0});
  // A step's number on its accent tint, on a card. (Pills make their text
  // give way to their tint themselves.)
  for (const T surface : {T::BgApp, T::BgPanel}) pairs.push_back({T::Accent, surface, 0.14f});
  // Only the default dark and the default light theme are held to this. A change to either one's
  // table must keep all the pairs above the limit.
  for (const size_t theme : {kDefaultDarkTheme, kDefaultLightTheme}) {
    const Palette p = build_palette(BUILTIN_THEMES[theme]);
    for (const Pair& pair : pairs) {
      const QColor ink = to_qcolor(p[pair.text]);
      QColor under = to_qcolor(p[pair.surface]);
      // For a tinted pair the ink is first laid over the surface, and the ratio is taken against
      // that mix. The mix is nearer to the ink than the bare surface is, so it is the harder case.
      if (pair.tint > 0) under = over(ink, pair.tint, under);
      EXPECT_GE(quarn::kit::contrast_ratio(ink, under), 4.5)
          << BUILTIN_THEMES[theme].name << ": " << token_name(pair.text) << " on "
          << (pair.tint > 0 ? "its tint over " : "") << token_name(pair.surface) << " "
          << under.name().toStdString();
    }
  }
}

// The ratio runs from 1 for equal colours to 21 for black and white, (1 + 0.05) / (0 + 0.05),
// whichever colour comes first. 0x767676 on white just passes 4.5, while white on 0x4F8CFF has
// only 3.22, which is why such a fill has to be adjusted under its label.
TEST(ThemeContrast, RatiosAsTheGuidelinesReckonThem) {
  const struct {
    uint32_t a, b;
    double ratio;
  } cases[] = {
      {0x000000, 0xFFFFFF, 21.0}, {0xFFFFFF, 0x000000, 21.0}, {0x777777, 0x777777, 1.0},
      {0x767676, 0xFFFFFF, 4.54}, {0xFFFFFF, 0x4F8CFF, 3.22},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(quarn::kit::contrast_ratio(QColor::fromRgb(c.a), QColor::fromRgb(c.b)), c.ratio,
                0.01)
        << std::hex << c.a << " " << c.b;
  }
}

// A fill under a label is deepened, in its own hue, just as far as the
// label needs; one that already reads is left as it is.
TEST(ThemeContrast, AFillGivesWayToTheTextOnIt) {
  const QColor white(Qt::white);
  // The fifth row is the other way round: the text is nearly black and has only about 3.2:1 on
  // this blue. Darkening would lower that further, so here the fill has to become lighter. The
  // last row has an alpha of its own, which must come through unchanged.
  const struct {
    QColor fill, text;
  } cases[] = {
      {QColor(0x4F, 0x8C, 0xFF), white},
      {QColor(0x61, 0x98, 0xFF), white},
      {QColor(0xF8, 0x51, 0x49), white},
      {QColor(0x34, 0xD3, 0x99), white},
      {QColor(0x30, 0x60, 0xC0), QColor(0x0E, 0x10, 0x14)},
      {QColor(0x4F, 0x8C, 0xFF, 0xE5), white},
  };
  for (const auto& c : cases) {
    const QColor out = quarn::kit::fill_under(c.fill, c.text);
    const std::string what = c.fill.name(QColor::HexArgb).toStdString();
    // The two bounds together pin down "just enough": below 4.5 the label is hard to read, and
    // from 4.8 on the fill has moved further from its own colour than it had to.
    EXPECT_GE(quarn::kit::contrast_ratio(out, c.text), 4.5) << what;
    EXPECT_LT(quarn::kit::contrast_ratio(out, c.text), 4.8) << what << ": no further than needed";
    EXPECT_NEAR(out.toHsl().hslHueF(), c.fill.toHsl().hslHueF(), 0.01) << what;
    EXPECT_EQ(out.alpha(), c.fill.alpha()) << what;
  }
  // A fill that already reads must come back exactly equal, without the small shifts that a
  // conversion to HSL and back could bring.
  for (const QColor& fine : {QColor(0x15, 0x56, 0xD6), QColor(0x10, 0x10, 0x10)}) {
    EXPECT_EQ(quarn::kit::fill_under(fine, white), fine);
  }
}

// An input's placeholder is the theme's own, not the stylesheet's half
// strength text colour, and reads at 4.5:1 on every surface of an input.
TEST(ThemeContrast, PlaceholdersReadOnTheInputs) {
  for (const bool dark : {true, false}) {
    // Both configurations are set in each round and dark_mode alone decides which one current()
    // gives. The theme is built by hand, so the test does not depend on what is installed for the
    // whole program.
    const KitThemes made = kit_themes("Mono", 1.0f, kDefaultDarkTheme, kDefaultLightTheme);
    quarn::kit::ActiveTheme active;
    active.dark = made.dark;
    active.light = made.light;
    active.dark_mode = dark;
    const QColor placeholder = quarn::kit::palette(active).color(QPalette::PlaceholderText);
    const quarn::kit::ThemeConfig& t = active.current();
    // An opaque placeholder is drawn in the same colour on all four surfaces, so the ratios below
    // are those the user sees.
    EXPECT_EQ(placeholder.alpha(), 255);
    for (const char* key :
         {"background", "popover.background", "muted.background", "secondary.background"}) {
      EXPECT_GE(quarn::kit::contrast_ratio(placeholder, t.color(key)), 4.5)
          << (dark ? "dark " : "light ") << key;
    }
    // Still fainter than the muted text it comes from.
    EXPECT_LT(quarn::kit::contrast_ratio(placeholder, t.color("background")),
              quarn::kit::contrast_ratio(t.color("muted.foreground"), t.color("background")));
  }
  // The pattern looks for "color:" within a QLineEdit rule, but not after a hyphen, so
  // background-color is allowed. An index of -1 means that no such rule was found.
  EXPECT_EQ(quarn::kit::stylesheet(quarn::kit::ActiveTheme{})
                .indexOf(QRegularExpression("QLineEdit \\{[^}]*[^-]color:")),
            -1)
      << "a text colour in the input's rule would make the placeholder from it";
}

// ---------------------------------------------------------------------------
// "ui.json" and the start-up decision

Ui start_with(const std::string& file_text, const char* dev_theme = nullptr,
              bool system_dark = true) {
  // An empty text writes no file at all, which is the case of a first start. The folder lasts only
  // for this call; the returned Ui holds everything the tests look at. A null dev_theme stands for
  // a variable that is not set.
  quarn::test::TempDir dir;
  if (!file_text.empty()) write_file(dir.path() / "ui.json", file_text);
  const UiSettings s = load_ui_settings(dir.path());
  return startup_ui(
      s, dev_theme, [system_dark] { return system_dark; }, "Mono");
}

TEST(StartupUi, NoFileGivesTheDefaults) {
  const Ui ui = start_with("");
  EXPECT_EQ(ui.dark_theme, 0u);
  EXPECT_EQ(ui.light_theme, 9u);
  EXPECT_EQ(ui.mode, ThemeMode::Dark);
  EXPECT_TRUE(ui.is_dark);
  EXPECT_EQ(ui.zoom, 1.0f);
  EXPECT_EQ(ui.palette, build_palette(BUILTIN_THEMES[0]));
  EXPECT_EQ(*ui.mono_font, "Mono");
}

TEST(StartupUi, StoredSettingsCases) {
  // Two kinds of bad input differ here. An unsuitable value costs only itself: a light theme in
  // the dark slot gives that slot's default, a zoom is brought into 0.6 to 2.5, and null counts as
  // not given. A file that does not parse, repeats a key or has a member of the wrong type is
  // dropped whole, so "zoom as text" loses its light mode too. Theme names fold case, the mode
  // does not.
  const struct {
    const char* label;
    std::string text;
    uint64_t dark, light;
    ThemeMode mode;
    float zoom;
  } cases[] = {
      {"light mode", R"({"mode": "light"})", 0, 9, ThemeMode::Light, 1.0f},
      {"dim lower case", R"({"dark_theme": "dim"})", 4, 9, ThemeMode::Dark, 1.0f},
      {"midnight lower case", R"({"dark_theme": "midnight"})", 5, 9, ThemeMode::Dark, 1.0f},
      {"light theme in the dark slot", R"({"dark_theme": "fog"})", 0, 9, ThemeMode::Dark, 1.0f},
      {"dark theme in the light slot", R"({"light_theme": "GRAPHITE"})", 0, 9, ThemeMode::Dark,
       1.0f},
      {"paper as dark", R"({"dark_theme": "Paper", "light_theme": "Ocean"})", 0, 9, ThemeMode::Dark,
       1.0f},
      {"zoom 3 clamped", R"({"zoom": 3})", 0, 9, ThemeMode::Dark, 2.5f},
      {"zoom 9 clamped", R"({"zoom": 9})", 0, 9, ThemeMode::Dark, 2.5f},
      {"zoom 0.2 clamped", R"({"zoom": 0.2})", 0, 9, ThemeMode::Dark, 0.6f},
      {"zoom null", R"({"zoom": null, "mode": null})", 0, 9, ThemeMode::Dark, 1.0f},
      {"mode LIGHT", R"({"mode": "LIGHT"})", 0, 9, ThemeMode::Dark, 1.0f},
      {"mode Light", R"({"mode": "Light"})", 0, 9, ThemeMode::Dark, 1.0f},
      {"extra member skipped", R"({"mode": "light", "font": [1, {"a": 2}]})", 0, 9,
       ThemeMode::Light, 1.0f},
      {"zoom as text", R"({"zoom": "1.2", "mode": "light"})", 0, 9, ThemeMode::Dark, 1.0f},
      {"key twice", R"({"mode": "light", "light_theme": "Fog", "mode": "light"})", 0, 9,
       ThemeMode::Dark, 1.0f},
      {"trailing text", R"({"mode": "light"} x)", 0, 9, ThemeMode::Dark, 1.0f},
      {"not json", "mode = light", 0, 9, ThemeMode::Dark, 1.0f},
      {"not utf-8", "{\"light_theme\": \"Fog\xff\", \"mode\": \"light\"}", 0, 9, ThemeMode::Dark,
       1.0f},
      {"all set",
       R"({"dark_theme": "Ocean", "light_theme": "paper", "mode": "system", "zoom": 1.3})", 8, 10,
       ThemeMode::System, 1.3f},
  };
  for (const auto& c : cases) {
    const Ui ui = start_with(c.text);
    EXPECT_EQ(ui.dark_theme, c.dark) << c.label;
    EXPECT_EQ(ui.light_theme, c.light) << c.label;
    EXPECT_EQ(ui.mode, c.mode) << c.label;
    EXPECT_EQ(ui.zoom, c.zoom) << c.label;
  }
}

// The first file leaves the dark slot at its default and puts Fog in the light one, so the palette
// shows which slot the desktop's answer has chosen.
TEST(StartupUi, SystemModeAsksTheDesktop) {
  Ui ui = start_with(R"({"mode": "system", "light_theme": "Fog"})", nullptr, false);
  EXPECT_EQ(ui.mode, ThemeMode::System);
  EXPECT_FALSE(ui.is_dark);
  EXPECT_EQ(ui.palette, build_palette(BUILTIN_THEMES[11]));
  ui = start_with(R"({"mode": "system"})", nullptr, true);
  EXPECT_TRUE(ui.is_dark);
  // The default mode is Dark, so the answer is known without the desktop. The probe counts its
  // calls, and the count must stay at 0.
  int asked = 0;
  startup_ui(
      {}, nullptr, [&asked] { return ++asked, true; }, "M");
  EXPECT_EQ(asked, 0) << "only mode System asks";
}

TEST(StartupUi, DevThemeVariable) {
  // The words "dark" and "light", in lower case only, change the mode and keep the file's themes.
  // A theme's name, in any case, fills the slot of its kind and switches to that mode: "Fog" sets
  // the light slot to 11 and leaves Forest, 6, in the dark one. Anything else is ignored, so
  // "Dark", "system" and bytes that are not UTF-8 leave the file's light mode as it is.
  const struct {
    const char* value;
    std::string file;
    uint64_t dark, light;
    ThemeMode mode;
    bool is_dark;
  } cases[] = {
      {"Ocean", R"({"mode": "light", "dark_theme": "Dim"})", 8, 9, ThemeMode::Dark, true},
      {"dark", R"({"mode": "light", "dark_theme": "Dim"})", 4, 9, ThemeMode::Dark, true},
      {"Dark", R"({"mode": "light"})", 0, 9, ThemeMode::Light, false},
      {"light", R"({"mode": "system"})", 0, 9, ThemeMode::Light, false},
      {"Fog", R"({"dark_theme": "Forest"})", 6, 11, ThemeMode::Light, false},
      {"true dark", "", 1, 9, ThemeMode::Dark, true},
      {"system", R"({"mode": "light"})", 0, 9, ThemeMode::Light, false},
      {"\xff\xfe", R"({"mode": "light"})", 0, 9, ThemeMode::Light, false},
  };
  for (const auto& c : cases) {
    // The desktop is said to be dark in every row, so a false is_dark cannot have come from it.
    const Ui ui = start_with(c.file, c.value, true);
    EXPECT_EQ(ui.dark_theme, c.dark) << c.value;
    EXPECT_EQ(ui.light_theme, c.light) << c.value;
    EXPECT_EQ(ui.mode, c.mode) << c.value;
    EXPECT_EQ(ui.is_dark, c.is_dark) << c.value;
  }
}

// The order of the program's own candidates decides, not that of the installed list: Cascadia Mono
// wins although Consolas comes before it here. "consolas" in lower case is no match, and with no
// match the generic "monospace" is returned.
TEST(MonoFont, FirstInstalledCandidateWithExactSpelling) {
  EXPECT_EQ(choose_mono_font({"Arial", "Consolas", "Cascadia Mono"}), "Cascadia Mono");
  EXPECT_EQ(choose_mono_font({"consolas", "Courier"}), "monospace");
  EXPECT_EQ(choose_mono_font({"DejaVu Sans Mono", "JetBrains Mono"}), "JetBrains Mono");
  EXPECT_EQ(choose_mono_font({}), "monospace");
}

TEST(MonoFont, TheChoiceFirstThenTheOtherCandidatesThenFontconfigsDefault) {
  const QStringList candidates = mono_families(QString());
  ASSERT_FALSE(candidates.isEmpty());
  EXPECT_EQ(candidates.back(), "monospace");
  EXPECT_EQ(candidates.count("monospace"), 1);
  for (const std::string& c : {std::string("JetBrains Mono"), std::string("Liberation Mono")}) {
    EXPECT_EQ(choose_mono_font({c}), c) << "a candidate";
  }
  // The chosen family moves to the front and is not repeated further back, while the generic name
  // stays last and appears once. If the choice is "monospace" itself it must not go first, or no
  // real candidate after it would be tried.
  const struct {
    QString chosen;
    QString first;
  } cases[] = {
      {"JetBrains Mono", "JetBrains Mono"},  // a candidate: not asked for twice
      {"Liberation Mono", "Liberation Mono"},
      {"Mono", "Mono"},                   // stored or given, not a candidate
      {"monospace", candidates.front()},  // nothing installed: the candidates first
      {"", candidates.front()},
  };
  for (const auto& c : cases) {
    QStringList families = mono_families(c.chosen);
    EXPECT_EQ(families.front(), c.first) << c.chosen.toStdString();
    EXPECT_EQ(families.back(), "monospace") << c.chosen.toStdString();
    EXPECT_EQ(families.count("monospace"), 1) << c.chosen.toStdString();
    for (const QString& f : candidates) EXPECT_TRUE(families.contains(f)) << f.toStdString();
    // removeDuplicates changes the list and returns how many entries it took out, so it comes
    // last, and 0 means that there was no repeat.
    EXPECT_EQ(families.removeDuplicates(), 0) << c.chosen.toStdString();
  }
}

TEST(MonoFont, TheViewsAndTheKitDrawInTheChosenFamilyFixedPitch) {
  // As the program starts: the family chosen from the installed fonts.
  const std::string chosen = choose_mono_font();
  // The Ui is installed before the sync, which brings the kit's theme in line with it. Both are
  // state of the whole program and remain after the test.
  install_ui(startup_ui(
      {}, nullptr, [] { return true; }, chosen));
  sync_component_theme();
  // QFontInfo tells which font was really found, where QFont would only repeat the family asked
  // for.
  const QFontInfo views(mono_font(12));
  EXPECT_TRUE(views.fixedPitch()) << views.family().toStdString();
  EXPECT_EQ(views.pixelSize(), 12);
  // "monospace" is a generic name that the system resolves to a real family, so the names can be
  // compared only when a real family was chosen.
  if (chosen != "monospace") {
    EXPECT_EQ(views.family().toStdString(), chosen);
  }
  // The kit's widgets (the code editor) ask for the same families.
  EXPECT_EQ(quarn::kit::active_theme().mono_families,
            mono_families(QString::fromStdString(chosen)));
  const QFontInfo kit(quarn::kit::mono_font(12));
  EXPECT_EQ(kit.family(), views.family());
  EXPECT_TRUE(kit.fixedPitch()) << kit.family().toStdString();
  // A family that is not installed (a stored choice) falls back to a
  // fixed-pitch one all the same.
  const QFontInfo missing(mono_font(QStringLiteral("No Such Mono Family"), 12));
  EXPECT_TRUE(missing.fixedPitch()) << missing.family().toStdString();
  EXPECT_EQ(missing.family(), views.family());
}

TEST(FaceWeight, NearestFaceOrTheWeightItself) {
  // The nearest face wins: 500 is 100 from 400 and 200 from 700, so it takes 400. At an equal
  // distance, as 300 between 200 and 400, and with no faces known, the weight is returned as it
  // came.
  const struct {
    int weight;
    std::vector<int> faces;
    int expected;
  } cases[] = {
      {500, {400, 700}, 400},                       // medium between regular and bold
      {600, {400, 700}, 700},                       // semibold drawn by bold
      {800, {200, 400, 700}, 700},                  // beyond the boldest face
      {500, {400, 500, 700}, 500},                  // a face of its own
      {550, {400, 700}, 550},                       // as near to both: left to the font database
      {300, {200, 400}, 300},      {500, {}, 500},  // nothing known of the family
  };
  for (const auto& c : cases) {
    EXPECT_EQ(nearest_face_weight(c.weight, c.faces), c.expected) << c.weight;
  }
}

namespace {

// The ground is opaque white and the size and format are fixed, so two results can be compared
// pixel by pixel. The second number given to drawText is the baseline, which leaves room above and
// below the letters.
QImage drawn(const QFont& font) {
  QImage image(360, 48, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::white);
  QPainter p(&image);
  p.setFont(font);
  p.setPen(Qt::black);
  p.drawText(4, 32, "MySQL SQL Server PostgreSQL 0 Aa");
  return image;
}

}  // namespace

// Asking for the face's own weight must not change a pixel: that is what
// lets two weights share the glyphs of one face.
TEST(FaceWeight, DrawsExactlyAsTheWeightAskedFor) {
  int shared = 0;
  for (const QString& family :
       {QGuiApplication::font().family(), QString("DejaVu Sans"), QString("Inter")}) {
    // A family that is not installed would be drawn in a substitute and show nothing about its own
    // faces, so it is skipped. The program's own font is kept even if its name is only an alias
    // that the database does not list.
    if (!QFontDatabase::hasFamily(family) && family != QGuiApplication::font().family()) continue;
    for (const int weight : {400, 450, 500, 550, 600, 700, 800, 900}) {
      QFont f(family);
      f.setPixelSize(12);
      f.setWeight(static_cast<QFont::Weight>(weight));
      const QFont face = with_face_weight(f, weight);
      if (face.weight() != weight) ++shared;
      EXPECT_TRUE(drawn(face) == drawn(f))
          << family.toStdString() << " " << weight << " drawn as " << face.weight();
    }
  }
  // A family without a medium face (DejaVu Sans has regular and bold) draws
  // its medium with the regular face.
  if (QFontDatabase::hasFamily("DejaVu Sans")) {
    // These checks depend on DejaVu Sans being installed. Elsewhere the families may have a face
    // for each weight, and shared could rightly stay 0.
    QFont f("DejaVu Sans");
    f.setPixelSize(12);
    EXPECT_EQ(with_face_weight(f, QFont::Medium).weight(), QFont::Normal);
    EXPECT_GT(shared, 0);
  }
}

TEST(ZoomStep, RoundsToOneDecimalAndClamps) {
  EXPECT_EQ(zoom_step(1.0f, 1), 1.1f);
  EXPECT_EQ(zoom_step(1.1f, -1), 1.0f);
  EXPECT_EQ(zoom_step(2.5f, 1), 2.5f);
  EXPECT_EQ(zoom_step(0.6f, -1), 0.6f);
  EXPECT_EQ(zoom_step(1.26f, 1), 1.4f);
}

// The form is fixed to the byte: an indent of two spaces, themes by name and not by index, and no
// newline at the end. The zoom is written as the short 1.1 and not with the tail of the float, and
// a whole number keeps its ".0". NaN becomes null, which reads back as the default zoom of 1.0.
TEST(UiSettingsText, ExactWrittenForm) {
  Ui ui;
  ui.dark_theme = 5;
  ui.light_theme = 10;
  ui.mode = ThemeMode::System;
  ui.zoom = 1.1f;
  EXPECT_EQ(ui_settings_text(ui),
            "{\n  \"dark_theme\": \"Midnight\",\n  \"light_theme\": \"Paper\",\n  \"mode\": "
            "\"system\",\n  \"zoom\": 1.1\n}");
  ui.zoom = 1.0f;
  ui.mode = ThemeMode::Dark;
  EXPECT_NE(ui_settings_text(ui).find("\"zoom\": 1.0\n}"), std::string::npos);
  ui.zoom = std::nanf("");
  EXPECT_NE(ui_settings_text(ui).find("\"zoom\": null\n}"), std::string::npos);
  ui.zoom = 0.6f;
  EXPECT_NE(ui_settings_text(ui).find("\"zoom\": 0.6\n}"), std::string::npos);
}

// Runs the start-up part of the theme against a temporary data folder.
class ThemeFile : public testing::Test {
 protected:
  // The probe holds a pointer to this fixture and reads system_dark at each call. TearDown has to
  // remove it, or a later call would reach a fixture that no longer exists.
  void SetUp() override {
    set_system_appearance_probe([this] { return system_dark; });
  }
  void TearDown() override { set_system_appearance_probe({}); }
  // Takes the steps of a program start in order: read the settings, decide, install the result,
  // then bring the kit in line. Tests call it themselves, so that they can first put a file in
  // place.
  void start() {
    const UiSettings s = load_ui_settings(data.data_dir());
    install_ui(startup_ui(
        s, nullptr, [this] { return system_dark; }, "Mono"));
    sync_component_theme();
  }
  fs::path file() const { return data.data_dir() / "ui.json"; }

  quarn::test::TempDataDir data;
  bool system_dark = true;
};

TEST_F(ThemeFile, StartUpWritesNothingAndAChangeWritesTheWholeFile) {
  start();
  EXPECT_FALSE(fs::exists(file()));
  // The first argument is the mode, where 1 is light and 2 follows the system; the second says
  // whether the desktop is dark and matters only for 2. Choosing the mode writes all four
  // settings, including those still at their defaults.
  apply_theme_mode(1, false);
  EXPECT_EQ(read_file(file()),
            "{\n  \"dark_theme\": \"Quarn Dark\",\n  \"light_theme\": \"Quarn Light\",\n  "
            "\"mode\": \"light\",\n  \"zoom\": 1.0\n}");
  EXPECT_FALSE(ui_global().is_dark);
  EXPECT_EQ(ui_global().palette, build_palette(BUILTIN_THEMES[9]));
  EXPECT_FALSE(quarn::kit::active_theme().dark_mode);
}

TEST_F(ThemeFile, MatchSystemFollowsTheDesktopAndToggleLeavesSystem) {
  start();
  // The look follows the value passed in, not the fixture's probe, which still answers dark here.
  apply_theme_mode(2, false);
  EXPECT_EQ(ui_global().mode, ThemeMode::System);
  EXPECT_FALSE(ui_global().is_dark);
  EXPECT_NE(read_file(file()).find("\"mode\": \"system\""), std::string::npos);
  apply_theme_mode(2, true);
  // The toggle goes by what is on screen: System showing dark becomes a fixed Light, and from then
  // on the mode no longer follows the desktop.
  toggle_theme_mode();
  EXPECT_EQ(ui_global().mode, ThemeMode::Light) << "toggle in System while dark goes light";
  toggle_theme_mode();
  EXPECT_EQ(ui_global().mode, ThemeMode::Dark);
}

TEST_F(ThemeFile, ZoomChangeKeepsThePaletteAndSizesTheMonoFont) {
  start();
  const Palette before = ui_global().palette;
  // A step from 1.0 gives 1.1, and the mono size of 12 becomes 13.2. It is compared with a
  // tolerance because it comes from a float.
  set_zoom(zoom_step(ui_global().zoom, 1));
  EXPECT_EQ(ui_global().palette, before);
  EXPECT_NEAR(quarn::kit::active_theme().mono_size, 13.2, 1e-5);
  EXPECT_NE(read_file(file()).find("\"zoom\": 1.1\n}"), std::string::npos);
}

TEST_F(ThemeFile, AMalformedFileGivesDefaultsAndIsKeptAsideBeforeTheFirstWrite) {
  // The repeated "mode" alone makes the file malformed, though it is well-formed JSON otherwise.
  // The zoom of 2 is there to show that nothing of the file is used.
  const std::string bad = R"({"mode": "light", "mode": "light", "zoom": 2})";
  write_file(file(), bad);
  start();
  EXPECT_EQ(ui_global().mode, ThemeMode::Dark);
  EXPECT_EQ(ui_global().zoom, 1.0f);
  EXPECT_EQ(read_file(file()), bad) << "start-up does not touch it";
  // This first write must move the user's file out of the way before it puts the new one in its
  // place.
  apply_theme_mode(1, false);
  std::vector<fs::path> aside;
  // The end of the name differs from run to run, so the copy is found by its prefix. There must be
  // exactly one, with the old bytes unchanged.
  for (const auto& e : fs::directory_iterator(data.data_dir())) {
    if (e.path().filename().string().starts_with("ui.json.bad-")) aside.push_back(e.path());
  }
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(read_file(aside[0]), bad);
  EXPECT_NE(read_file(file()).find("\"mode\": \"light\""), std::string::npos);
}

TEST_F(ThemeFile, AFileThatCannotBeReadIsNeverOverwritten) {
  // A folder where the file should be cannot be read as a file.
  fs::create_directories(file());
  // The entry inside shows whether the folder was replaced or emptied, which the folder's mere
  // presence would not.
  write_file(file() / "keep", "x");
  start();
  EXPECT_EQ(ui_global().mode, ThemeMode::Dark);
  apply_theme_mode(1, false);
  EXPECT_TRUE(fs::is_directory(file()));
  EXPECT_EQ(read_file(file() / "keep"), "x");
  EXPECT_FALSE(ui_global().is_dark) << "the running program still changes its look";
}

TEST(ThemeModeMenuItems, ModesThenDarkThenLightThemes) {
  const auto items = quarn::menus::theme_mode_menu_items(ThemeMode::Light, 10);
  // Three modes, a line, nine dark themes, a line and three light ones make 17 entries. Dark theme
  // i stands at 4 + i, so Ocean, 8, is at 12; light theme i stands at 5 + i, so Paper, 10, is at
  // 15.
  ASSERT_EQ(items.size(), 3u + 1 + 9 + 1 + 3);
  EXPECT_EQ(items[0].label, "Dark");
  EXPECT_FALSE(items[0].checked);
  EXPECT_EQ(items[1].label, "Light");
  EXPECT_TRUE(items[1].checked);
  EXPECT_EQ(items[2].label, "Match System");
  EXPECT_EQ(items[2].action, quarn::Action::ThemeModeSystem);
  EXPECT_EQ(items[3].kind, quarn::menus::MenuItem::Kind::Separator);
  EXPECT_EQ(items[4].label, "Quarn Dark");
  EXPECT_EQ(items[4].action, quarn::Action::Theme0);
  EXPECT_EQ(items[12].label, "Ocean");
  EXPECT_EQ(items[13].kind, quarn::menus::MenuItem::Kind::Separator);
  EXPECT_EQ(items[15].label, "Paper");
  EXPECT_EQ(items[15].action, quarn::Action::Theme10);
  int checked = 0;
  // Counting starts after the modes, which have a check mark of their own. Of the themes only the
  // one passed in, 10, may be checked.
  for (size_t i = 4; i < items.size(); ++i) checked += items[i].checked ? 1 : 0;
  EXPECT_EQ(checked, 1);
  EXPECT_TRUE(items[15].checked);
  for (const auto& item : items) EXPECT_FALSE(item.disabled);
}

}  // namespace
