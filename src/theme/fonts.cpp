#include "src/theme/fonts.h"

#include <QFontDatabase>
#include <QString>
#include <QStringList>
#include <algorithm>

namespace quarn::theme {

std::string choose_mono_font(const std::vector<std::string>& installed) {
  static const char* const candidates[] = {"JetBrains Mono", "SF Mono",  "Menlo",
                                           "Cascadia Mono",  "Consolas", "DejaVu Sans Mono",
                                           "Liberation Mono"};
  for (const char* c : candidates) {
    if (std::find(installed.begin(), installed.end(), c) != installed.end()) return c;
  }
  return "monospace";
}

std::string choose_mono_font() {
  std::vector<std::string> installed;
  for (const QString& f : QFontDatabase::families()) installed.push_back(f.toStdString());
  return choose_mono_font(installed);
}

}  // namespace quarn::theme
