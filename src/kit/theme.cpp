/*
 * Keeps the loaded themes and turns the active one into what Qt applies: fonts, a palette and
 * style sheets. load_theme_set parses JSON into configs held by name, while active_theme is the
 * shared state that the colour lookups and font helpers read. Once that state changes,
 * refresh_windows has to run for existing widgets to follow; it sets font, palette and sheets,
 * then emits changed. init_kit comes before that and installs the style and an event filter
 * through which popups get a sheet of their own.
 */
#include "src/kit/theme.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QIconEngine>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QScreen>
#include <QStyleFactory>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "src/kit/icons.h"
#include "src/kit/self_drawn.h"

// Resource initialisation lives outside any namespace.
static void init_kit_resources() { Q_INIT_RESOURCE(quarn_icons); }

namespace quarn::kit {

namespace {

// A linear search in which the first of two equal keys wins. An unknown key gives fully
// transparent black, so a colour missing from a theme paints nothing instead of failing.
QColor lookup(const std::vector<std::pair<std::string, QColor>>& list, std::string_view key) {
  for (const auto& [k, c] : list) {
    if (k == key) return c;
  }
  return QColor(0, 0, 0, 0);
}

// Returns -1 for anything that is not a hex digit, which parse_kit_color turns into a failed
// parse.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

QColor ThemeConfig::color(std::string_view key) const { return lookup(colors, key); }
QColor ThemeConfig::highlight_color(std::string_view key) const { return lookup(highlight, key); }

std::optional<SyntaxStyle> ThemeConfig::syntax_style(std::string_view key) const {
  for (const auto& [k, s] : syntax) {
    if (k == key) return s;
  }
  return std::nullopt;
}

// Accepts "#rrggbb" and "#rrggbbaa" only. Each pass takes the two digits after position i:
// "#ff8000" gives 255, 128, 0 and keeps the preset alpha of 255, while a ninth character brings a
// fourth pass that fills in the alpha. The length is checked first, so text[0] exists even when
// the caller passes an empty text.
std::optional<QColor> parse_kit_color(std::string_view text) {
  if (text.size() != 7 && text.size() != 9) return std::nullopt;
  if (text[0] != '#') return std::nullopt;
  int bytes[4] = {0, 0, 0, 255};
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    const int hi = hex_digit(text[i + 1]);
    const int lo = i + 2 < text.size() ? hex_digit(text[i + 2]) : -1;
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes[i / 2] = hi * 16 + lo;
  }
  return QColor(bytes[0], bytes[1], bytes[2], bytes[3]);
}

ThemeRegistry& ThemeRegistry::global() {
  static ThemeRegistry registry;
  return registry;
}

// Returns nullopt on success and a message otherwise. Themes are stored one at a time as they are
// read, so when the third lacks a name the first two are already in the registry.
std::optional<std::string> ThemeRegistry::load_theme_set(std::string_view json_text) {
  using nlohmann::ordered_json;
  ordered_json doc;
  try {
    doc = ordered_json::parse(json_text);
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  if (!doc.is_object() || !doc.contains("themes") || !doc["themes"].is_array()) {
    return std::string("a theme set needs a list of themes");
  }
  for (const auto& t : doc["themes"]) {
    if (!t.is_object() || !t.contains("name") || !t["name"].is_string()) {
      return std::string("every theme needs a name");
    }
    auto config = std::make_shared<ThemeConfig>();
    config->name = QString::fromStdString(t["name"].get<std::string>());
    // Any mode but "light" counts as dark, and so does a missing one.
    config->dark = t.value("mode", std::string("dark")) != "light";
    // From here on, a size, family, radius or shadow that is absent or of another type leaves the
    // ThemeConfig default in place.
    if (t.contains("font.size") && t["font.size"].is_number()) {
      config->font_size = t["font.size"].get<double>();
    }
    if (t.contains("mono_font.family") && t["mono_font.family"].is_string()) {
      config->mono_family = QString::fromStdString(t["mono_font.family"].get<std::string>());
    }
    if (t.contains("mono_font.size") && t["mono_font.size"].is_number()) {
      config->mono_size = t["mono_font.size"].get<double>();
    }
    // A fractional radius is cut to a whole number: 6.7 becomes 6.
    if (t.contains("radius") && t["radius"].is_number()) config->radius = t["radius"].get<int>();
    if (t.contains("radius.lg") && t["radius.lg"].is_number()) {
      config->radius_lg = t["radius.lg"].get<int>();
    }
    if (t.contains("shadow") && t["shadow"].is_boolean()) config->shadow = t["shadow"].get<bool>();
    auto read_colors = [](const ordered_json& obj, auto& out) {
      for (auto it = obj.begin(); it != obj.end(); ++it) {
        // The "highlight" object is passed in whole, and its nested "syntax" object is skipped
        // here because it is not a string. A colour that does not parse is dropped too, so a later
        // lookup finds it transparent.
        if (!it.value().is_string()) continue;
        if (auto c = parse_kit_color(it.value().get<std::string>())) out.emplace_back(it.key(), *c);
      }
    };
    if (t.contains("colors") && t["colors"].is_object()) read_colors(t["colors"], config->colors);
    if (t.contains("highlight") && t["highlight"].is_object()) {
      const auto& h = t["highlight"];
      read_colors(h, config->highlight);
      if (h.contains("syntax") && h["syntax"].is_object()) {
        for (auto it = h["syntax"].begin(); it != h["syntax"].end(); ++it) {
          const auto& style = it.value();
          if (!style.is_object() || !style.contains("color") || !style["color"].is_string()) {
            continue;
          }
          auto c = parse_kit_color(style["color"].get<std::string>());
          // A style without a readable colour is left out entirely, even if it asks for italics,
          // so syntax_style answers nullopt for it.
          if (!c) continue;
          SyntaxStyle s{*c, style.value("font_style", std::string()) == "italic"};
          config->syntax.emplace_back(it.key(), s);
        }
      }
    }
    // A theme of the same name is replaced; whoever still holds the earlier shared_ptr keeps that
    // config alive.
    themes_[config->name.toStdString()] = std::move(config);
  }
  return std::nullopt;
}

// The key is the config's own name, so this replaces a loaded theme with the same name. A null
// config is ignored.
void ThemeRegistry::add(std::shared_ptr<const ThemeConfig> config) {
  if (!config) return;
  std::string name = config->name.toStdString();
  themes_[std::move(name)] = std::move(config);
}

std::shared_ptr<const ThemeConfig> ThemeRegistry::find(std::string_view name) const {
  auto it = themes_.find(name);
  if (it == themes_.end()) return nullptr;
  return it->second;
}

// Prefers the theme of the current mode, then the one of the other mode, then a built-in one. The
// built-in theme defines only "background" and "foreground", so every other key looked up in it is
// transparent. The reference points at the config itself: fetch it again after a theme change
// rather than keeping it.
const ThemeConfig& ActiveTheme::current() const {
  static const ThemeConfig fallback = [] {
    ThemeConfig c;
    c.name = "Default";
    c.colors = {{"background", QColor(0x0E, 0x10, 0x14)}, {"foreground", QColor(0xE7, 0xE9, 0xEE)}};
    return c;
  }();
  const auto& chosen = dark_mode ? dark : light;
  if (chosen) return *chosen;
  const auto& other = dark_mode ? light : dark;
  return other ? *other : fallback;
}

ActiveTheme& active_theme() {
  static ActiveTheme theme;
  return theme;
}

QColor color(std::string_view key) { return active_theme().current().color(key); }

namespace {

// Relative luminance as WCAG defines it: each channel is taken out of the sRGB curve before it is
// weighted. The weights add up to 1, so black gives 0 and white gives 1. Alpha plays no part, so a
// translucent colour is measured as if it were opaque.
double luminance(const QColor& c) {
  auto channel = [](double v) {
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  const QColor rgb = c.toRgb();
  return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF()) +
         0.0722 * channel(rgb.blueF());
}

}  // namespace

double contrast_ratio(const QColor& a, const QColor& b) {
  const double x = luminance(a);
  const double y = luminance(b);
  return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

// Returns the fill itself when it already reaches the ratio. Otherwise its lightness moves away
// from the text's: darker under a lighter text, lighter in the other case. Hue, saturation and
// alpha stay.
QColor fill_under(const QColor& fill, const QColor& text, double ratio) {
  if (contrast_ratio(fill, text) >= ratio) return fill;
  const bool deeper = luminance(text) > luminance(fill);
  const QColor hsl = fill.toHsl();
  // A grey reports a hue of -1; 0 stands in for it and changes nothing, because the saturation of
  // a grey is 0.
  const float h = std::max(0.0f, hsl.hslHueF()), s = hsl.hslSaturationF(), a = fill.alphaF();
  float l = hsl.lightnessF();
  QColor out = fill;
  // Steps of half a percent: small enough that the fill stays as near its
  // colour as the ratio lets it.
  for (int i = 0; i < 200 && contrast_ratio(out, text) < ratio; ++i) {
    // The 200 steps of 0.005 cover the whole range from 0 to 1, so the loop can reach pure black
    // or white. If even that misses the ratio, the extreme is what the caller gets. The lightness
    // is carried in `l` rather than read back from `out`, which keeps rounding in the colour from
    // adding up.
    l = std::clamp(l + (deeper ? -0.005f : 0.005f), 0.0f, 1.0f);
    out = QColor::fromHslF(h, s, l, a).toRgb();
  }
  return out;
}

namespace {

QStringList ui_families() {
  return {"Inter", "Segoe UI", "Noto Sans", "Cantarell", "Ubuntu", "DejaVu Sans"};
}

// There are 72 points to an inch, so at 96 dpi a pixel is 0.75 points and a 13 px font is set as
// 9.75 points. With no screen, or a screen reporting no resolution, 96 dpi is assumed, which also
// avoids a division by zero.
double points_per_px() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  const double dpi = screen != nullptr ? screen->logicalDotsPerInchY() : 96.0;
  return 72.0 / (dpi > 0 ? dpi : 96.0);
}

}  // namespace

QFont ui_font(double px, int weight) {
  QFont f;
  f.setFamilies(ui_families());
  f.setPointSizeF(px * points_per_px());
  f.setWeight(static_cast<QFont::Weight>(weight));
  return f;
}

// A `px` of 0 or less stands for the active theme's own size for monospaced text.
QFont mono_font(double px) {
  const ActiveTheme& t = active_theme();
  QFont f;
  f.setFamilies(t.mono_families);
  // The hint steers Qt to a monospaced substitute when none of the listed families is installed.
  f.setStyleHint(QFont::Monospace);
  f.setFixedPitch(true);
  f.setPointSizeF((px > 0 ? px : t.mono_size) * points_per_px());
  return f;
}

// Interface text is 13/15 of the theme's font size: 15 gives 13 px, and 18 gives 15.6 px, which
// the style sheets round to 16.
double text_px() { return active_theme().font_size * 13.0 / 15.0; }

namespace {

// Writes the alpha as a fraction with three decimals, so black with an alpha of 128 becomes
// "rgba(0, 0, 0, 0.502)".
QString css(const QColor& c) {
  return QString("rgba(%1, %2, %3, %4)")
      .arg(c.red())
      .arg(c.green())
      .arg(c.blue())
      .arg(QString::number(c.alphaF(), 'f', 3));
}

}  // namespace

namespace {

// A menu's rules. A popup takes them as its own sheet too: the sheet of a
// widget it opens from would otherwise win over the application's.
QString menu_rules(const ActiveTheme& theme) {
  const ThemeConfig& t = theme.current();
  auto k = [&t](const char* key) { return css(t.color(key)); };
  const QString radius_lg = QString::number(t.radius_lg) + "px";
  const QString text = QString::number(qRound(text_px())) + "px";
  QColor disabled = t.color("muted.foreground");
  disabled.setAlphaF(0.55f);
  const QString check = icon_file("icons/check.svg", t.color("popover.foreground"), 14);
  const QString arrow = icon_file("icons/chevron-right.svg", t.color("muted.foreground"), 14);
  QString s;
  // An item's padding of 28 px has to hold the marks at its sides: the check ends at 8 + 14 = 22
  // px from the left, and the submenu arrow takes 6 + 14 = 20 px on the right. All markers are
  // filled by a single arg call, so a percent sign and digit inside an icon's path are not taken
  // for another marker.
  s += QString(
           "QMenu { background: %1; color: %2; border: 1px solid %3; border-radius: %4;"
           " padding: 4px; font-size: %5; menu-scrollable: 1; }\n"
           "QMenu::item { background: transparent; padding: 5px 28px 5px 28px; border-radius: 4px;"
           " }\n"
           "QMenu::item:selected { background: %6; color: %2; }\n"
           "QMenu::item:disabled { color: %7; }\n"
           "QMenu::item:disabled:selected { background: transparent; }\n"
           "QMenu::separator { height: 1px; background: %3; margin: 4px 6px; }\n"
           "QMenu::indicator { width: 14px; height: 14px; left: 8px; }\n"
           "QMenu::indicator:checked { image: url(%8); }\n"
           "QMenu::indicator:unchecked { image: none; }\n"
           "QMenu::right-arrow { image: url(%9); width: 14px; height: 14px; right: 6px; }\n")
           .arg(k("popover.background"), k("popover.foreground"), k("border"), radius_lg, text,
                k("accent.background"), css(disabled), check, arrow);
  // A menu's edge is the inputs' border: the plain border all but vanishes
  // against the white editor and grid of a light theme.
  s += QString("QMenu { border-color: %1; }\n").arg(k("input.border"));
  // Popups without a compositor draw no see-through corners.
  s += "QMenu[kit_square=\"true\"] { border-radius: 0px; }\n";
  return s;
}

// Scroll bars and item views (lists, trees, a completer's popup).
QString list_rules(const ActiveTheme& theme) {
  const ThemeConfig& t = theme.current();
  auto k = [&t](const char* key) { return css(t.color(key)); };
  QString s;
  // The bar is 10 px across and the handle keeps 2 px free on each side, which leaves 6 px; the
  // radius of 3 is half of that, so its ends are round. Change these numbers together. The
  // zero-sized add-line and sub-line remove the arrow buttons.
  s += QString(
           "QScrollBar:vertical { background: %1; width: 10px; margin: 0px; border: none; }\n"
           "QScrollBar:horizontal { background: %1; height: 10px; margin: 0px; border: none; }\n"
           "QScrollBar::handle:vertical { background: %2; border-radius: 3px; min-height: 28px;"
           " margin: 2px; }\n"
           "QScrollBar::handle:horizontal { background: %2; border-radius: 3px; min-width: 28px;"
           " margin: 2px; }\n"
           "QScrollBar::handle:hover { background: %3; }\n"
           "QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; border: none;"
           " background: none; }\n"
           "QScrollBar::add-page, QScrollBar::sub-page { background: none; }\n"
           "QAbstractScrollArea::corner { background: transparent; }\n")
           .arg(k("scrollbar.background"), k("scrollbar.thumb.background"),
                k("scrollbar.thumb.hover.background"));
  // The selection colour repeats the foreground, so selected rows change their background while
  // their text keeps its colour.
  s += QString(
           "QAbstractItemView { background: %1; color: %2; border: none;"
           " alternate-background-color: %3; selection-background-color: %4;"
           " selection-color: %2; outline: none; }\n"
           "QAbstractItemView::item:hover { background: %5; }\n"
           "QHeaderView { background: %6; border: none; }\n"
           "QHeaderView::section { background: %6; color: %7; border: none;"
           " border-right: 1px solid %8; border-bottom: 1px solid %8; padding: 4px 8px; }\n")
           .arg(k("table.background"), k("foreground"), k("table.even.background"),
                k("table.active.background"), k("table.hover.background"),
                k("table.head.background"), k("table.head.foreground"), k("table.row.border"));
  return s;
}

}  // namespace

QString stylesheet(const ActiveTheme& theme) {
  const ThemeConfig& t = theme.current();
  auto k = [&t](const char* key) { return css(t.color(key)); };
  const QString radius = QString::number(t.radius) + "px";
  const QString text = QString::number(qRound(text_px())) + "px";
  QColor disabled = t.color("muted.foreground");
  disabled.setAlphaF(0.55f);
  const QString down = icon_file("icons/chevron-down.svg", t.color("muted.foreground"), 14);
  // Focus changes only the border's colour. Its width stays 1 px in both states, so the text does
  // not shift when an input gains focus.
  const QString focus_border = theme.outline ? k("ring") : k("input.border");

  QString s;
  s += QString(
           "QToolTip { background: %1; color: %2; border: 1px solid %3; border-radius: %4;"
           " padding: 4px 8px; font-size: 12px; }\n")
           .arg(k("popover.background"), k("popover.foreground"), k("border"), radius);
  s += QString(
           "QMenuBar { background: %1; color: %2; border: none; border-bottom: 1px solid %3;"
           " padding: 3px 6px; font-size: %4; spacing: 2px; }\n"
           "QMenuBar::item { background: transparent; padding: 4px 10px; border-radius: %5; }\n"
           "QMenuBar::item:selected, QMenuBar::item:pressed { background: %6; }\n")
           .arg(k("title_bar.background"), k("foreground"), k("title_bar.border"), text, radius,
                k("secondary.background"));
  // The same rules also go into the popups' own sheet, so a change in menu_rules or list_rules
  // reaches both.
  s += menu_rules(theme);
  s += QString(
           // No text colour here: one from the sheet would make the
           // placeholder that colour at half strength, too faint to read; the
           // palette gives both.
           "QLineEdit { background: %1; border: 1px solid %3; border-radius: %4;"
           " padding: 0px 9px; min-height: 28px; font-size: %5;"
           " selection-background-color: %6; selection-color: %2; }\n"
           "QLineEdit:focus { border: 1px solid %7; }\n"
           "QLineEdit:disabled { color: %8; }\n")
           .arg(k("background"), k("foreground"), k("input.border"), radius, text,
                k("selection.background"), focus_border, css(disabled));
  // With no vertical padding, 28 px of content and a 1 px border above and below make 30 px. Line
  // edits and combo boxes use the same numbers, so the three line up in a row.
  s += QString(
           "QPushButton { background: %1; color: %2; border: 1px solid %3; border-radius: %4;"
           " padding: 0px 12px; min-height: 28px; font-size: %5; }\n"
           "QPushButton:hover { background: %6; }\n"
           "QPushButton:pressed { background: %7; }\n"
           "QPushButton:disabled { color: %8; }\n")
           .arg(k("secondary.background"), k("secondary.foreground"), k("input.border"), radius,
                text, k("secondary.hover.background"), k("secondary.active.background"),
                css(disabled));
  s += QString(
           "QComboBox { background: %1; color: %2; border: 1px solid %3; border-radius: %4;"
           " padding: 0px 9px; min-height: 28px; font-size: %5; }\n"
           "QComboBox:focus { border: 1px solid %6; }\n"
           "QComboBox::drop-down { border: none; width: 20px; }\n"
           "QComboBox::down-arrow { image: url(%7); width: 14px; height: 14px; }\n"
           "QComboBox QAbstractItemView { background: %8; color: %2; border: 1px solid %9;"
           " outline: none; }\n")
           .arg(k("background"), k("foreground"), k("input.border"), radius, text, focus_border,
                down, k("popover.background"), k("border"));
  // These rules follow the combo box's, yet its drop-down list keeps the popover background and
  // border: "QComboBox QAbstractItemView" is the more specific selector and wins regardless of
  // order.
  s += list_rules(theme);
  s += QString(
           "QTabBar { background: %1; }\n"
           "QTabBar::tab { background: %1; color: %2; padding: 6px 12px; border: none; }\n"
           "QTabBar::tab:selected { background: %3; color: %4; }\n")
           .arg(k("tab.background"), k("tab.foreground"), k("tab.active.background"),
                k("tab.active.foreground"));
  // The transparent background lets labels and check boxes show the surface they sit on instead of
  // a box in the window's colour.
  s += QString(
           "QCheckBox, QRadioButton, QLabel { color: %1; background: transparent; }\n"
           "QSplitter::handle { background: %2; }\n"
           "QStatusBar { background: %3; color: %4; border-top: 1px solid %5; }\n")
           .arg(k("foreground"), k("border"), k("status_bar.background"), k("muted.foreground"),
                k("status_bar.border"));
  return s;
}

namespace {

// The muted colour faded towards the background as far as it still reads at
// 4.5:1 on every surface an input sits on.
QColor placeholder_color(const ThemeConfig& t) {
  const QColor muted = t.color("muted.foreground");
  const QColor bg = t.color("background");
  const QColor surfaces[] = {bg, t.color("popover.background"), t.color("muted.background"),
                             t.color("secondary.background")};
  auto reads = [&](const QColor& c) {
    for (const QColor& s : surfaces) {
      // The test asks for slightly more than 4.5, and a mix has to pass it on all four surfaces.
      if (contrast_ratio(c, s) < 4.6) return false;
    }
    return true;
  };
  // Starts half way to the background and comes back in steps of 5%, so the first mix that passes
  // is the faintest one that reads. At f = 0.5 a channel of 0.6 over a background of 0.1 becomes
  // 0.35. When even the 5% mix fails, the muted colour is returned unmixed and unchecked.
  for (int step = 10; step > 0; --step) {
    const double f = step * 0.05;
    const QColor c =
        QColor::fromRgbF(static_cast<float>(muted.redF() + (bg.redF() - muted.redF()) * f),
                         static_cast<float>(muted.greenF() + (bg.greenF() - muted.greenF()) * f),
                         static_cast<float>(muted.blueF() + (bg.blueF() - muted.blueF()) * f));
    if (reads(c)) return c;
  }
  return muted;
}

}  // namespace

QPalette palette(const ActiveTheme& theme) {
  const ThemeConfig& t = theme.current();
  QPalette p;
  const QColor bg = t.color("background");
  const QColor fg = t.color("foreground");
  QColor muted = t.color("muted.foreground");
  p.setColor(QPalette::Window, bg);
  p.setColor(QPalette::WindowText, fg);
  p.setColor(QPalette::Base, bg);
  p.setColor(QPalette::AlternateBase, t.color("list.even.background"));
  p.setColor(QPalette::Text, fg);
  p.setColor(QPalette::BrightText, fg);
  p.setColor(QPalette::Button, t.color("secondary.background"));
  p.setColor(QPalette::ButtonText, t.color("secondary.foreground"));
  p.setColor(QPalette::Highlight, t.color("accent.background"));
  p.setColor(QPalette::HighlightedText, fg);
  p.setColor(QPalette::ToolTipBase, t.color("popover.background"));
  p.setColor(QPalette::ToolTipText, t.color("popover.foreground"));
  p.setColor(QPalette::Link, t.color("link"));
  p.setColor(QPalette::LinkVisited, t.color("link"));
  p.setColor(QPalette::Light, t.color("border"));
  p.setColor(QPalette::Midlight, t.color("border"));
  p.setColor(QPalette::Mid, t.color("input.border"));
  p.setColor(QPalette::Dark, t.color("input.border"));
  p.setColor(QPalette::Shadow, QColor(0, 0, 0, 0));
  p.setColor(QPalette::PlaceholderText, placeholder_color(t));
  QColor disabled = muted;
  disabled.setAlphaF(0.55f);
  // This has to follow the calls above: setColor without a group writes the colour into every
  // group, the disabled one included, and would overwrite these three.
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    p.setColor(QPalette::Disabled, role, disabled);
  }
  return p;
}

// Created on first use and never deleted, so it can still be reached while static objects are
// being destroyed.
ThemeNotifier* ThemeNotifier::instance() {
  static ThemeNotifier* notifier = new ThemeNotifier;
  return notifier;
}

namespace {

// The platform's interface family, as the window's own font has it: a
// styled input takes the application's family whenever the theme changes,
// and the one it inherited from the window before that.
QFont application_font() {
  QFont f = ui_font(text_px());
  // Only the family is replaced; size and weight remain those of ui_font.
  f.setFamilies({QFontDatabase::systemFont(QFontDatabase::GeneralFont).family()});
  return f;
}

QString& app_rules() {
  static QString rules;
  return rules;
}

QString& popup_sheet() {
  static QString sheet;
  return sheet;
}

constexpr const char* kPopupSheetMark = "kit_popup_sheet";

// A popup (a menu, a completer's list) is a child of the widget it opens
// from, so a sheet on any of that widget's ancestors ("* { background:
// transparent }" of a row, say) would beat the application's rules and
// leave it see-through: black without a compositor. Each popup takes the
// popup rules as its own sheet, which wins over every inherited one. A
// popup that brings a sheet of its own keeps it.
void take_popup_sheet(QWidget* w) {
  // The mark tells a sheet set here from one the popup brought along. Without it, a sheet from an
  // earlier theme would pass for the popup's own and would no longer be replaced.
  if (!w->property(kPopupSheetMark).toBool() && !w->styleSheet().isEmpty()) return;
  w->setProperty(kPopupSheetMark, true);
  // An equal sheet is not set again, which spares parsing it and polishing the popup once more.
  if (w->styleSheet() != popup_sheet()) w->setStyleSheet(popup_sheet());
}

constexpr const char* kPopupSheetLater = "kit_popup_sheet_later";

// Installed on the application, so it sees the events of all its objects; the cheap test on the
// event type therefore comes first. Each path returns false, so the polish still reaches the
// widget.
class PopupTheme : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() != QEvent::Polish || !o->isWidgetType()) return false;
    auto* w = static_cast<QWidget*>(o);
    if (w->windowType() != Qt::Popup) return false;
    if (auto* menu = qobject_cast<QMenu*>(w); menu != nullptr && !menu->isVisible()) {
      // A closed menu is polished with the widget it belongs to, and a
      // sheet costs a parse of its own: it takes the sheet when it is about
      // to show, before it measures itself.
      if (!menu->property(kPopupSheetLater).toBool()) {
        // A menu can be polished more than once before it opens; this property keeps it to one
        // connection. The sheet is looked up when the signal fires, so a menu first opened after a
        // theme change gets the current rules.
        menu->setProperty(kPopupSheetLater, true);
        QObject::connect(menu, &QMenu::aboutToShow, menu, [menu] { take_popup_sheet(menu); });
      }
      return false;
    }
    // Of the widgets with the popup window type, only menus and item views take the sheet; others
    // stay with the rules they inherit.
    if (qobject_cast<QMenu*>(w) == nullptr && qobject_cast<QAbstractItemView*>(w) == nullptr) {
      return false;
    }
    take_popup_sheet(w);
    return false;
  }
};

}  // namespace

// Only stores the text. It takes effect at the next refresh_windows.
void set_app_rules(QString rules) { app_rules() = std::move(rules); }

void refresh_windows() {
  if (qApp == nullptr) return;
  const ActiveTheme& t = active_theme();
  QApplication::setFont(application_font());
  QApplication::setPalette(palette(t));
  // The added rules come last, so they win over the kit's rules of equal specificity.
  qApp->setStyleSheet(stylesheet(t) + app_rules());
  // Renewed before the loop below, which compares each marked popup's sheet with it and replaces
  // the outdated ones. Menus not yet opened carry no mark and take the new text when they are
  // about to show.
  popup_sheet() = menu_rules(t) + list_rules(t);
  for (QWidget* w : QApplication::allWidgets()) {
    if (w->property(kPopupSheetMark).toBool() && w->styleSheet() != popup_sheet()) {
      w->setStyleSheet(popup_sheet());
    }
  }
  // Emitted once font, palette and sheets are in place, so a listener that reads any of them gets
  // the new values.
  emit ThemeNotifier::instance()->changed();
  for (QWidget* w : QApplication::topLevelWidgets()) w->update();
}

namespace {

// A standard icon of the style, read when first drawn or measured.
class LaterStandardIcon : public QIconEngine {
 public:
  LaterStandardIcon(QStyle* style, QStyle::StandardPixmap which) : style_(style), which_(which) {}
  QIconEngine* clone() const override { return new LaterStandardIcon(*this); }
  void paint(QPainter* p, const QRect& r, QIcon::Mode mode, QIcon::State state) override {
    icon().paint(p, r, Qt::AlignCenter, mode, state);
  }
  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return icon().pixmap(size, mode, state);
  }
  QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state,
                       qreal scale) override {
    return icon().pixmap(size, scale, mode, state);
  }
  QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return icon().actualSize(size, mode, state);
  }
  QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
    return icon().availableSizes(mode, state);
  }
  // Answers without reading the icon, so a mere check for null does not trigger the load that this
  // class puts off.
  bool isNull() override { return false; }
  QString key() const override { return "quarn-later-standard"; }

 private:
  const QIcon& icon() {
    // The style is asked at most once. If it was destroyed before the first use, the icon stays
    // empty and later calls do not try again.
    if (!read_ && style_) icon_ = style_->standardIcon(which_);
    read_ = true;
    return icon_;
  }
  QPointer<QStyle> style_;
  QStyle::StandardPixmap which_;
  QIcon icon_;
  bool read_ = false;
};

// Fusion, but the menu bar's overflow arrow is read when it first shows:
// reading it loads every image-format plugin, and the bar asks for it when
// it is made.
class KitStyle : public QProxyStyle {
 public:
  using QProxyStyle::QProxyStyle;
  QIcon standardIcon(StandardPixmap which, const QStyleOption* option,
                     const QWidget* widget) const override {
    if (which == SP_ToolBarHorizontalExtensionButton ||
        which == SP_ToolBarVerticalExtensionButton) {
      // The engine is given the base style, not this one: asking this style would hand out another
      // deferred icon each time, and drawing would never reach a real one. The QIcon owns the
      // engine.
      return QIcon(new LaterStandardIcon(baseStyle(), which));
    }
    return QProxyStyle::standardIcon(which, option, widget);
  }
};

// The application owns the style and deletes it, at which point this pointer turns null and
// polish_without_sheet declines.
QPointer<QStyle>& kit_style() {
  static QPointer<QStyle> style;
  return style;
}

}  // namespace

bool polish_without_sheet(QWidget* w) {
  QStyle* base = kit_style();
  // With a sheet set, QApplication::style() is Qt's sheet style wrapped around the base. When it
  // is the base itself there is no sheet to skip, and the ordinary polish does the work.
  if (base == nullptr || qApp == nullptr || QApplication::style() == base) return false;
  // A sheet on any ancestor also applies to its descendants, so the whole chain of parents has to
  // be free of them.
  for (const QWidget* o = w; o != nullptr; o = o->parentWidget()) {
    if (!o->styleSheet().isEmpty()) return false;
  }
  base->polish(w);
  // SelfDrawn consumes the event when this returns true, so QWidget::event does not run; the
  // attribute it would set is set here instead.
  w->setAttribute(Qt::WA_WState_Polished);
  return true;
}

// Needs an existing QApplication, since it installs a filter on qApp. Later calls do nothing.
// Colours and sheets are not set here; they come with refresh_windows.
void init_kit() {
  static bool done = false;
  if (done) return;
  done = true;
  init_kit_resources();
  kit_style() = new KitStyle(QStyleFactory::create("Fusion"));
  QApplication::setStyle(kit_style());
  // The filter is a child of the application and goes with it. Popups polished before this point
  // are not seen by it, so call init_kit before making any.
  qApp->installEventFilter(new PopupTheme(qApp));
  QApplication::setFont(application_font());
  // The menu bar lives in the window's caption, never in a desktop's global
  // menu: without this, each QMenuBar asks the session bus whether a global
  // menu is offered, a round trip while the first window is being made.
  QCoreApplication::setAttribute(Qt::AA_DontUseNativeMenuBar);
}

}  // namespace quarn::kit
