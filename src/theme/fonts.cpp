#include "src/theme/fonts.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QHash>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "src/theme/ui.h"

#ifdef __linux__
#include <dlfcn.h>
#endif

namespace quarn::theme {

namespace {

constexpr const char* kMonoCandidates[] = {"JetBrains Mono", "SF Mono",  "Menlo",
                                           "Cascadia Mono",  "Consolas", "DejaVu Sans Mono",
                                           "Liberation Mono"};

}  // namespace

std::string choose_mono_font(const std::vector<std::string>& installed) {
  for (const char* c : kMonoCandidates) {
    if (std::find(installed.begin(), installed.end(), c) != installed.end()) return c;
  }
  return "monospace";
}

std::string choose_mono_font() {
  std::vector<std::string> installed;
  for (const QString& f : QFontDatabase::families()) installed.push_back(f.toStdString());
  return choose_mono_font(installed);
}

QStringList mono_families(const QString& chosen) {
  QStringList families;
  if (!chosen.isEmpty() && chosen != QLatin1String("monospace")) families << chosen;
  for (const char* c : kMonoCandidates) {
    const QString family = QString::fromLatin1(c);
    if (!families.contains(family)) families << family;
  }
  families << QStringLiteral("monospace");
  return families;
}

QFont mono_font(const QString& family, double px) {
  QFont f;
  f.setFamilies(mono_families(family));
  f.setStyleHint(QFont::Monospace);
  f.setFixedPitch(true);
  if (px > 0) f.setPixelSize(std::max(1, static_cast<int>(std::lround(px))));
  return f;
}

QFont mono_font(double px) {
  QString family;
  if (ui_installed() && ui_global().mono_font) {
    family = QString::fromStdString(*ui_global().mono_font);
  }
  return mono_font(family, px);
}

std::thread read_font_configuration() {
#ifdef __linux__
  // The configuration's XML files and cache take a good part of the start to
  // read. fontconfig is loaded with Qt here, so it is looked up, not linked.
  using Init = int (*)();
  if (auto init = reinterpret_cast<Init>(dlsym(RTLD_DEFAULT, "FcInit"))) {
    return std::thread([init] { init(); });
  }
#endif
  return {};
}

int nearest_face_weight(int weight, const std::vector<int>& face_weights) {
  int best = weight;
  int best_distance = -1;
  bool tie = false;
  for (const int w : face_weights) {
    const int d = std::abs(w - weight);
    if (d == 0) return weight;
    if (best_distance < 0 || d < best_distance) {
      best = w;
      best_distance = d;
      tie = false;
    } else if (d == best_distance && w != best) {
      tie = true;
    }
  }
  return tie ? weight : best;
}

QFont with_face_weight(QFont font, int weight) {
  static QHash<QString, std::vector<int>> faces;
  const QString requested = font.families().join(',');
  auto it = faces.find(requested);
  if (it == faces.end()) {
    // The family as the font database knows it: an alias such as "Sans
    // Serif" has no faces of its own. Read at the application font's size
    // and weight, whose face is in use already, so that no other is loaded.
    QFont probe = QGuiApplication::font();
    probe.setFamilies(font.families());
    const QString family = QFontInfo(probe).family();
    std::vector<int> weights;
    for (const QString& style : QFontDatabase::styles(family)) {
      if (!QFontDatabase::italic(family, style))
        weights.push_back(QFontDatabase::weight(family, style));
    }
    it = faces.insert(requested, std::move(weights));
  }
  font.setWeight(static_cast<QFont::Weight>(nearest_face_weight(weight, *it)));
  return font;
}

}  // namespace quarn::theme
