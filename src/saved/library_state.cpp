/*
 * Keeps one in-memory copy of the library panel's layout and mirrors it to disk. The first load
 * fills the copy from the file and the environment; later loads return it without disk access. A
 * store tries to write the file and then replaces the copy, while a set replaces the copy alone.
 * The two width helpers are pure arithmetic and touch no shared state.
 */
#include "src/saved/library_state.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/json.h"
#include "core/saved.h"
#include "core/store.h"
#include "core/tracked_file.h"

namespace quarn::saved {

namespace {

// Empty until the first load, store or set. No lock guards it, so callers stay on the UI thread.
std::optional<LibraryState>& cell() {
  static std::optional<LibraryState> state;
  return state;
}

bool& write_failure_told() {
  static bool told = false;
  return told;
}

std::filesystem::path state_path() { return core::app_data_dir() / "library.json"; }

// Read as a tracked document: a damaged file is kept aside before the next
// write replaces it, and the panel can say so.
LibraryState read_state() {
  LibraryState state;
  core::load_tracked_document(state_path(),
                              [&](std::string_view bytes) -> std::optional<std::string> {
                                auto parsed = core::json::from_text<LibraryState>(bytes, true);
                                if (!parsed) return parsed.error().text();
                                // Assigned after a successful parse only, so a rejected document
                                // leaves the defaults in place.
                                state = std::move(*parsed);
                                return std::nullopt;
                              });
  if (const char* dev = std::getenv("QUARN_DEV_LIBRARY");
      dev != nullptr && core::json::valid_utf8(dev)) {
    state.open = true;
    const std::string_view v = dev;
    if (v == "saved" || v == "history") state.seg = std::string(v);
  }
  return state;
}

}  // namespace

LibraryState load_library_panel_state() {
  if (!cell()) cell() = read_state();
  return *cell();
}

std::optional<std::string> store_library_panel_state(const LibraryState& state) {
  std::optional<std::string> told;
  // Must precede the write, which replaces the file; if it fails, the write is skipped and its
  // error is reported instead.
  core::Status st = core::before_tracked_save(state_path());
  if (st) st = core::write_file_atomic(state_path(), core::library_state_to_json(state));
  if (!st) {
    if (!write_failure_told()) {
      write_failure_told() = true;
      std::fprintf(stderr, "[quarn] %s\n", st.error().c_str());
      told = st.error();
    }
  }
  cell() = state;
  return told;
}

void set_library_panel_state(const LibraryState& state) { cell() = state; }

std::optional<std::string> library_panel_state_trouble() {
  return core::tracked_document_trouble(state_path(), "The library panel's layout",
                                        "it opens as it was at first");
}

int shown_library_width(float width) {
  // std::clamp lets NaN through and std::lround has no defined result for it, hence the fixed
  // width. Finite input is clamped, then rounded: 100 gives 240, 500.6 gives 501.
  if (!std::isfinite(width)) return 320;
  return static_cast<int>(std::lround(std::clamp(width, 240.0f, 720.0f)));
}

float resize_library_panel(float start_width, double start_x, double now_x) {
  // Measured from the drag's start, so rounding does not add up between moves: 320 with the
  // pointer going from 900 to 850 gives 370.
  const double w = static_cast<double>(start_width) + (start_x - now_x);
  return static_cast<float>(std::clamp(w, 240.0, 720.0));
}

}  // namespace quarn::saved
