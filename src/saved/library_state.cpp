#include "src/saved/library_state.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/json.h"
#include "core/store.h"

namespace quarn::saved {

namespace {

std::optional<LibraryState>& cell() {
  static std::optional<LibraryState> state;
  return state;
}

bool& write_failure_told() {
  static bool told = false;
  return told;
}

std::filesystem::path state_path() { return core::app_data_dir() / "library.json"; }

LibraryState read_state() {
  LibraryState state;
  std::ifstream in(state_path(), std::ios::binary);
  if (in) {
    std::ostringstream text;
    text << in.rdbuf();
    if (auto read = core::library_state_from_json(text.str())) state = *read;
  }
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
  if (auto st = core::write_file_atomic(state_path(), core::library_state_to_json(state)); !st) {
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

int shown_library_width(float width) {
  if (!std::isfinite(width)) return 320;
  return static_cast<int>(std::lround(std::clamp(width, 240.0f, 720.0f)));
}

float resize_library_panel(float start_width, double start_x, double now_x) {
  const double w = static_cast<double>(start_width) + (start_x - now_x);
  return static_cast<float>(std::clamp(w, 240.0, 720.0));
}

void reset_library_panel_state() {
  cell().reset();
  write_failure_told() = false;
}

}  // namespace quarn::saved
