/*
 * Converts colours between packed RGB, stored hex text, HSLA, "#RRGGBBAA" and QColor. Input goes
 * through rgb_to_hsla, and both output forms go through hsla_rgb, so they differ only in how a
 * channel becomes a byte. All functions work on their arguments alone and hold no changing state.
 */
#include "src/theme/colour.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>

namespace quarn::theme {

Hsla rgb_to_hsla(uint32_t rgb) {
  const float r = static_cast<float>((rgb >> 16) & 0xFF) / 255.0f;
  const float g = static_cast<float>((rgb >> 8) & 0xFF) / 255.0f;
  const float b = static_cast<float>(rgb & 0xFF) / 255.0f;
  const float max = std::max({r, g, b});
  const float min = std::min({r, g, b});
  const float l = (max + min) * 0.5f;
  const float d = max - min;
  float s = 0;
  // At l 0 or 1 the divisor would be zero, so black and white keep saturation 0. For 0x3B82F6, l
  // is 0.598 and d 0.733, giving s = 0.733 / 0.804 = 0.912.
  if (l != 0.0f && l != 1.0f) s = l < 0.5f ? d / (2.0f * l) : d / (2.0f - 2.0f * l);
  float h = 0;
  if (d != 0.0f) {
    if (max == r) {
      h = (g - b) / d;
      // Negative when red leads and blue exceeds green; a full turn of six brings it back, so
      // 0xFF0080 goes from -0.502 to 5.498 and ends as hue 0.916.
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

uint32_t mix_rgb(uint32_t base, uint32_t other, float t) {
  uint32_t out = 0;
  for (int shift : {16, 8, 0}) {
    const int b = static_cast<int>((base >> shift) & 0xFF);
    const int o = static_cast<int>((other >> shift) & 0xFF);
    const float product = static_cast<float>(o - b) * t;
    const float v = static_cast<float>(b) + product;
    // Rounds to nearest: 16 mixed with 32 at 0.3 is 20.8 and gives 21. The clamp keeps a `t`
    // outside 0..1 from spilling into the neighbouring channel.
    const float rounded = std::clamp(std::round(v), 0.0f, 255.0f);
    out |= static_cast<uint32_t>(rounded) << shift;
  }
  return out;
}

Hsla parse_hex_color(std::string_view text) {
  static const Hsla fallback = rgb_to_hsla(0x3B82F6);
  size_t i = 0;
  while (i < text.size() && text[i] == '#') ++i;
  // Exactly eight digits carry an alpha after the colour: #RRGGBBAA.
  if (text.size() - i == 8) {
    uint32_t value = 0;
    bool digits = true;
    for (size_t k = i; k < text.size() && digits; ++k) {
      const char c = text[k];
      const int d = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
      digits = d >= 0;
      value = value * 16 + static_cast<uint32_t>(d < 0 ? 0 : d);
    }
    if (digits) {
      return rgb_to_hsla(value >> 8).with_alpha(static_cast<float>(value & 0xFF) / 255.0f);
    }
  }
  if (i < text.size() && text[i] == '+') ++i;
  // Reached by an empty text and by one holding only "#" or "+".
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
    // Tested after each digit, so the 64-bit value cannot overflow however long the text is.
    if (value > 0xFFFFFFFFu) return fallback;
  }
  // Digits above the low 24 bits are dropped: "1FF0000" gives 0xFF0000.
  return rgb_to_hsla(static_cast<uint32_t>(value & 0xFFFFFF));
}

namespace {

uint8_t channel_byte(float v) {
  const float c = std::clamp(std::clamp(v, 0.0f, 1.0f) * 255.0f, 0.0f, 255.0f);
  // The cast truncates: 0.5 becomes 127.5 and then 127.
  return static_cast<uint8_t>(c);
}

// C is the spread between the strongest and weakest channel, X the middle channel and m the offset
// added to all three. Hue 0.5 with s 1 and l 0.5 gives H 3, C 1, X 1 and m 0, so sextant 3 returns
// {0, 1, 1}.
std::array<float, 3> hsla_rgb(const Hsla& c) {
  const float H = c.h * 6.0f;
  const float C = (1.0f - std::fabs(2.0f * c.l - 1.0f)) * c.s;
  const float X = C * (1.0f - std::fabs(std::fmod(H, 2.0f) - 1.0f));
  const float m = c.l - C / 2.0f;
  const float f = std::floor(H);
  int32_t sextant;
  // Converting NaN or an out-of-range float to an integer is undefined, so those cases are settled
  // before the cast.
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
    // Hue 1 gives sextant 6, the same red as hue 0.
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
    default:
      return {C + m, m, X + m};
  }
}

}  // namespace

std::string hsla_to_hex(const Hsla& c, std::optional<uint8_t> alpha) {
  const auto rgb = hsla_rgb(c);
  const uint8_t a = alpha ? *alpha : static_cast<uint8_t>(std::clamp(c.a * 255.0f, 0.0f, 255.0f));
  char buf[10];
  std::snprintf(buf, sizeof buf, "#%02X%02X%02X%02X", channel_byte(rgb[0]), channel_byte(rgb[1]),
                channel_byte(rgb[2]), a);
  return buf;
}

QColor to_qcolor(const Hsla& c) {
  const auto rgb = hsla_rgb(c);
  QColor q;
  q.setRgbF(std::clamp(rgb[0], 0.0f, 1.0f), std::clamp(rgb[1], 0.0f, 1.0f),
            std::clamp(rgb[2], 0.0f, 1.0f), std::clamp(c.a, 0.0f, 1.0f));
  return q;
}
}  // namespace quarn::theme
