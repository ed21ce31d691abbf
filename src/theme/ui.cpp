/*
 * Keeps the process's single `Ui` record in a function-local slot that install_ui fills or
 * replaces and the two accessors hand out by reference, ending the process while it is empty.
 */
#include "src/theme/ui.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace quarn::theme {

std::string_view mode_text(ThemeMode m) {
  switch (m) {
    case ThemeMode::Light:
      return "light";
    case ThemeMode::System:
      return "system";
    case ThemeMode::Dark:
      break;
  }
  return "dark";
}

namespace {

std::optional<Ui>& ui_slot() {
  static std::optional<Ui> slot;
  return slot;
}

[[noreturn]] void missing_ui() {
  std::fputs("[quarn] internal error: the global quarn::theme::Ui is missing\n", stderr);
  std::abort();
}

}  // namespace

void install_ui(Ui ui) { ui_slot() = std::move(ui); }
bool ui_installed() { return ui_slot().has_value(); }

const Ui& ui_global() {
  if (!ui_slot()) missing_ui();
  return *ui_slot();
}

Ui& ui_global_mut() {
  if (!ui_slot()) missing_ui();
  return *ui_slot();
}

float clamp_zoom(float zoom) {
  if (std::isnan(zoom)) return zoom;
  return std::clamp(zoom, 0.6f, 2.5f);
}

float zoom_step(float zoom, int direction) {
  // A direction of 0 steps down. Rounding puts odd values back on tenths: 1.23 up gives 1.33, then
  // 1.3.
  const float v = zoom + (direction > 0 ? 0.1f : -0.1f);
  return clamp_zoom(std::round(v * 10.0f) / 10.0f);
}

}  // namespace quarn::theme
