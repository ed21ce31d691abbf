#include "src/kit/ui_task.h"

#include <mutex>

namespace quarn::kit {

UiGate& ui_gate() {
  // Never deleted: runtime threads may ask for it while the process exits.
  static UiGate* const gate = new UiGate;
  return *gate;
}

void close_ui_gate() {
  UiGate& gate = ui_gate();
  std::unique_lock lock(gate.mutex);
  gate.open = false;
}

}  // namespace quarn::kit
