// The text measure the diagram benchmarks give a diagram's layout: the
// program's fonts for names and types, each width measured once.
#pragma once

#include <QApplication>
#include <QFont>
#include <QFontMetricsF>
#include <QString>
#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "src/erd/tab_logic.h"

namespace quarn::bench {

struct ErdMeasurer {
  std::map<std::pair<std::string, uint8_t>, float> cache;
  QFont fonts[4];
  ErdMeasurer() {
    for (int i = 0; i < 4; ++i) {
      fonts[i] = QFont(i == 3 ? "DejaVu Sans Mono" : QApplication::font().family());
      fonts[i].setPixelSize(i == 2 ? 13 : i == 3 ? 11 : 12);
      fonts[i].setWeight(i == 1 || i == 2 ? QFont::DemiBold : QFont::Normal);
    }
  }
  float operator()(const std::string& text, erd::TextStyle style) {
    const auto key = std::make_pair(text, static_cast<uint8_t>(style));
    if (auto it = cache.find(key); it != cache.end()) return it->second;
    const float w = static_cast<float>(QFontMetricsF(fonts[static_cast<int>(style)])
                                           .horizontalAdvance(QString::fromStdString(text)));
    cache[key] = w;
    return w;
  }
};

}  // namespace quarn::bench
