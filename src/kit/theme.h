// The kit's themes: a registry of named theme configurations read from a
// theme set (JSON text), the active theme with its light and dark
// configurations, and the stylesheet and QPalette that style every widget
// from the active configuration's colour keys.
#pragma once

#include <QColor>
#include <QFont>
#include <QObject>
#include <QPalette>
#include <QString>
#include <QStringList>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::kit {

struct SyntaxStyle {
  QColor color;
  bool italic = false;
};

struct ThemeConfig {
  QString name;
  bool dark = true;
  double font_size = 15;
  QString mono_family;
  std::optional<double> mono_size;
  int radius = 6;
  int radius_lg = 8;
  bool shadow = false;
  // The colour keys in their written order.
  std::vector<std::pair<std::string, QColor>> colors;
  std::vector<std::pair<std::string, QColor>> highlight;
  std::vector<std::pair<std::string, SyntaxStyle>> syntax;

  // The colour of a key; transparent when the configuration lacks it.
  QColor color(std::string_view key) const;
  QColor highlight_color(std::string_view key) const;
  std::optional<SyntaxStyle> syntax_style(std::string_view key) const;
};

// "#RRGGBB" or "#RRGGBBAA"; none for anything else.
std::optional<QColor> parse_kit_color(std::string_view text);

class ThemeRegistry {
 public:
  static ThemeRegistry& global();
  // Registers every configuration of the set; a name registered again
  // replaces the old one. The error text when the set does not read.
  std::optional<std::string> load_theme_set(std::string_view json_text);
  // Registers one configuration, replacing one of the same name.
  void add(std::shared_ptr<const ThemeConfig> config);
  std::shared_ptr<const ThemeConfig> find(std::string_view name) const;

 private:
  std::map<std::string, std::shared_ptr<const ThemeConfig>, std::less<>> themes_;
};

struct ActiveTheme {
  std::shared_ptr<const ThemeConfig> light;
  std::shared_ptr<const ThemeConfig> dark;
  bool dark_mode = true;
  double font_size = 15;
  QString mono_family = "monospace";
  // What mono_font asks for: the theme's family, then the theme's fallbacks.
  QStringList mono_families = {"monospace"};
  double mono_size = 12;
  bool shadow = false;
  bool outline = true;

  // The configuration of the current mode (a built-in fallback before any
  // theme was registered).
  const ThemeConfig& current() const;
};

ActiveTheme& active_theme();
// A colour key of the active configuration.
QColor color(std::string_view key);

// The contrast of two colours by the usual accessibility reckoning, from 1
// (the same) to 21 (black on white); alpha is not looked at.
double contrast_ratio(const QColor& a, const QColor& b);
// `fill` made deeper (or, under dark text, paler) in the same hue until
// `text` on it reads at `ratio` at least; unchanged when it already does.
// Alpha is kept.
QColor fill_under(const QColor& fill, const QColor& text, double ratio = 4.5);

// The interface font at `px` logical pixels and a CSS weight (400, 500, 600).
QFont ui_font(double px, int weight = 400);
// The monospace font of the active theme at its size (or at `px`).
QFont mono_font(double px = 0);
// The text size of menus, inputs and tooltips, from the theme's base size.
double text_px();

QString stylesheet(const ActiveTheme& theme);
QPalette palette(const ActiveTheme& theme);

// Rules the views above the kit add to the application's sheet (their
// colours by a property of the widget), kept until replaced.
void set_app_rules(QString rules);

// Applies the active theme to the application and redraws every window.
void refresh_windows();

// Tells the kit's own widgets (the code editor ...) that the theme changed.
class ThemeNotifier : public QObject {
  Q_OBJECT
 public:
  static ThemeNotifier* instance();
 signals:
  void changed();
};

// The kit's one-time set-up: widget style, icon resources, interface font.
void init_kit();

}  // namespace quarn::kit
