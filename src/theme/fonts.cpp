#include "src/theme/fonts.h"

#include <QFontDatabase>
#include <QString>
#include <QStringList>
#include <algorithm>

#ifdef __linux__
#include <dlfcn.h>
#endif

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

}  // namespace quarn::theme
