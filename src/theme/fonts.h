// The monospace font, chosen from the installed families.
#pragma once

#include <string>
#include <thread>
#include <vector>

namespace quarn::theme {

// The first installed monospace candidate, else "monospace".
std::string choose_mono_font(const std::vector<std::string>& installed_families);
std::string choose_mono_font();

// Reads the font configuration on a thread of its own, beside the
// application's set-up, which needs no font; the first text drawn waits for
// it. Join the thread before the first text. Where Qt's font database is not
// fontconfig's, nothing runs.
std::thread read_font_configuration();

}  // namespace quarn::theme
