// The component kit's theme set, mapped from the palettes, and the push of the
// installed `Ui` record into the kit.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "src/kit/theme.h"

namespace quarn::theme {

// The kit's theme set: "Quarn Dark" from `dark_theme`, "Quarn Light" from
// `light_theme`, as compact JSON.
std::string build_kit_themes(std::string_view mono_font, float zoom, size_t dark_theme,
                             size_t light_theme);

// The two configurations of that set, as the kit reads them from its text.
struct KitThemes {
  std::shared_ptr<const kit::ThemeConfig> dark;
  std::shared_ptr<const kit::ThemeConfig> light;
};
KitThemes kit_themes(std::string_view mono_font, float zoom, size_t dark_theme, size_t light_theme);

// Loads the set built from the installed record into the kit and makes it the
// active look.
void sync_component_theme();

}  // namespace quarn::theme
