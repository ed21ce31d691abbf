// Automatic layout of diagram cards: each connected group of related tables
// in layers (parents left of their children, a long run of layers wrapped
// into bands) packed into rows, unrelated cards in a grid below, the whole
// kept within about 3:1 once wider than a screen; and new cards stacked
// right of the arranged ones.
// Diagram units, top-left corners, 32-bit floats throughout.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace quarn::core::erd {

struct ErdPoint {
  float x = 0;
  float y = 0;
  bool operator==(const ErdPoint&) const = default;
};

struct ErdSize {
  float w = 0;
  float h = 0;
};

struct ErdRect {
  float x = 0;
  float y = 0;
  float w = 0;
  float h = 0;
  float right() const { return x + w; }
  float bottom() const { return y + h; }
  bool operator==(const ErdRect&) const = default;
};

struct LayoutSpacing {
  float layer_gap = 150;
  float column_gap = 70;
  float row_gap = 36;
  float component_gap = 140;
};

inline constexpr LayoutSpacing kWholeDiagramSpacing{150, 70, 36, 140};
inline constexpr LayoutSpacing kFocusSpacing{120, 50, 28, 100};

// (child, parent) card pairs, one per relationship.
using LayoutEdge = std::pair<size_t, size_t>;

std::vector<ErdPoint> auto_layout(const std::vector<ErdSize>& sizes,
                                  const std::vector<LayoutEdge>& edges,
                                  const LayoutSpacing& spacing);
std::vector<ErdPoint> place_new_cards(const std::vector<ErdRect>& existing,
                                      const std::vector<ErdSize>& sizes,
                                      const LayoutSpacing& spacing);

}  // namespace quarn::core::erd
