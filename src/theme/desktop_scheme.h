// Whether the desktop prefers a dark appearance. Qt 6.4 has no call for it, so
// the desktop's colour-scheme setting is read where one is published (the
// desktop portal, else GTK_THEME); with no answer the program stays dark.
#pragma once

#include <functional>

namespace quarn::theme {

bool system_appearance_is_dark();
// Tests replace the desktop's answer.
void set_system_appearance_probe(std::function<bool()> probe);

}  // namespace quarn::theme
