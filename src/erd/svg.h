// The diagram as one SVG document in the active theme's colours: groups,
// relationship lines, table cards and notes as they are drawn. The PNG
// export renders this same text.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "src/erd/frame.h"
#include "src/erd/geometry.h"

namespace quarn::erd {

struct SvgInput {
  const ErdGraph& graph;
  const std::vector<ErdRect>& rects;
  const std::vector<core::ErdGroup>& groups;
  const std::vector<core::ErdNote>& notes;
  const std::vector<ErdCard>& layouts;
  const StagedStatus& marks;
  const ShownFlags& shown;
  const ErdScope& scope;
  const theme::Palette& palette;
  std::string_view mono_font;
};

std::string to_svg(const SvgInput& in);

// "#RRGGBB" of a colour, alpha dropped.
std::string svg_color(const theme::Hsla& c);
// Appends the elements of one end marker at (x, y); direction +1 or -1.
void svg_end_marker(std::string& out, float x, float y, float direction, EndMarker marker,
                    std::string_view line_color, std::string_view fill_color);
// $HOME/Downloads, or "." when HOME is unset.
std::filesystem::path default_export_dir();

}  // namespace quarn::erd
