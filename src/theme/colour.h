// Colours as the palette holds them, and their conversions: from 24-bit RGB
// and stored colour texts, to "#RRGGBBAA" texts and to QColor.
#pragma once

#include <QColor>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarn::theme {

// Hue, saturation, lightness and alpha, each 0..1 (hue as a fraction of a turn).
struct Hsla {
  float h = 0;
  float s = 0;
  float l = 0;
  float a = 1;
  bool operator==(const Hsla&) const = default;
  Hsla with_alpha(float alpha) const { return Hsla{h, s, l, alpha}; }
};

Hsla rgb_to_hsla(uint32_t rgb);
// One channel-wise mix, as the seed themes' derivation does it.
uint32_t mix_rgb(uint32_t base, uint32_t other, float t);

// A stored colour text: exactly eight digits read as #RRGGBBAA (colour and
// alpha); otherwise a hexadecimal number whose low 24 bits are the colour
// (alpha 1). Anything that is not one gives #3B82F6.
Hsla parse_hex_color(std::string_view text);

// "#RRGGBBAA" with the channels truncated; `alpha` replaces the colour's own.
std::string hsla_to_hex(const Hsla& c, std::optional<uint8_t> alpha = std::nullopt);
// The colour as Qt draws it (rounded channels).
QColor to_qcolor(const Hsla& c);

}  // namespace quarn::theme
