// Reading a screenshot of the Xvfb screen where a widget dump puts a box:
// its most common colour, which of its columns hold text or lines, and the
// contrast of two colours.
#pragma once

#include <QColor>
#include <QHash>
#include <QImage>
#include <QRect>
#include <algorithm>
#include <cmath>
#include <vector>

namespace quarn_test {

// The colour most pixels of `box` have: the background behind its text.
inline QRgb common_colour(const QImage& im, QRect box) {
  box &= im.rect();
  QHash<QRgb, int> counts;
  for (int y = box.top(); y <= box.bottom(); ++y) {
    for (int x = box.left(); x <= box.right(); ++x) ++counts[im.pixel(x, y) & 0xffffff];
  }
  QRgb best = 0;
  int most = -1;
  for (auto it = counts.begin(); it != counts.end(); ++it) {
    if (it.value() > most) {
      most = it.value();
      best = it.key();
    }
  }
  return best;
}

inline int colour_distance(QRgb a, QRgb b) {
  return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
         std::abs(qBlue(a) - qBlue(b));
}

// For each column of `box`, whether it holds ink: a pixel that differs
// from the box's common colour by more than `threshold`. A column inked in
// every row is a rule or a border, not text, and counts as empty.
inline std::vector<bool> ink_columns(const QImage& im, QRect box, int threshold = 90) {
  box &= im.rect();
  const QRgb bg = common_colour(im, box);
  std::vector<bool> out(std::max(0, box.width()), false);
  for (int x = box.left(); x <= box.right(); ++x) {
    int inked = 0;
    for (int y = box.top(); y <= box.bottom(); ++y) {
      if (colour_distance(im.pixel(x, y) & 0xffffff, bg) > threshold) ++inked;
    }
    out[x - box.left()] = inked > 0 && inked < box.height();
  }
  return out;
}

// The first and last inked column (relative to the box), -1 when none.
inline std::pair<int, int> ink_extent(const std::vector<bool>& cols) {
  int first = -1, last = -1;
  for (int i = 0; i < static_cast<int>(cols.size()); ++i) {
    if (!cols[i]) continue;
    if (first < 0) first = i;
    last = i;
  }
  return {first, last};
}

// Runs of ink separated by at least `gap` empty columns: the words or
// cells of a line.
inline int ink_runs(const std::vector<bool>& cols, int gap) {
  int runs = 0, empty = gap;
  for (bool c : cols) {
    if (c) {
      if (empty >= gap) ++runs;
      empty = 0;
    } else {
      ++empty;
    }
  }
  return runs;
}

inline double relative_luminance(QRgb c) {
  auto channel = [](int v) {
    const double s = v / 255.0;
    return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
}

inline double contrast(QRgb a, QRgb b) {
  const double la = relative_luminance(a), lb = relative_luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The contrast of the text of `box` with its background: the pixel
// farthest from the common colour stands for the text.
inline double text_contrast(const QImage& im, QRect box) {
  box &= im.rect();
  const QRgb bg = common_colour(im, box);
  QRgb far = bg;
  int most = -1;
  for (int y = box.top(); y <= box.bottom(); ++y) {
    for (int x = box.left(); x <= box.right(); ++x) {
      const int d = colour_distance(im.pixel(x, y) & 0xffffff, bg);
      if (d > most) {
        most = d;
        far = im.pixel(x, y) & 0xffffff;
      }
    }
  }
  return contrast(bg, far);
}

}  // namespace quarn_test
