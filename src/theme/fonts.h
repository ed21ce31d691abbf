// The monospace font, chosen from the installed families.
#pragma once

#include <string>
#include <vector>

namespace quarn::theme {

// The first installed monospace candidate, else "monospace".
std::string choose_mono_font(const std::vector<std::string>& installed_families);
std::string choose_mono_font();

}  // namespace quarn::theme
