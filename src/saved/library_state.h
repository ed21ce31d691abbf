// The library panel's state, one for every query tab: read from
// "library.json" at its first use on the UI thread, kept in memory, and
// written at every change.
#pragma once

#include <optional>
#include <string>

#include "core/saved.h"

namespace quarn::saved {

using core::LibraryState;

// A copy of the state; the first call reads the file and applies
// `QUARN_DEV_LIBRARY` (any value opens the panel; "saved" or "history" picks
// the segment too).
LibraryState load_library_panel_state();

// Writes the state and takes it as the state in memory, whether or not the
// write worked. The first failed write of the run gives its sentence (also
// said on standard error); later ones give none.
std::optional<std::string> store_library_panel_state(const LibraryState& state);

// When "library.json" could not be used: why, and the copy kept aside.
std::optional<std::string> library_panel_state_trouble();
// Takes the state in memory only (while the resize handle moves).
void set_library_panel_state(const LibraryState& state);

// The panel's width as a query tab shows it.
int shown_library_width(float width);
// The width while the resize handle is dragged: the start width plus the
// pointer's move to the left, kept to 240 .. 720.
float resize_library_panel(float start_width, double start_x, double now_x);

}  // namespace quarn::saved
