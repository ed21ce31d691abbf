// Whether translucent windows are composed: its own file, because Xlib's
// macros (None, Status, Bool) clash with ordinary names.
#include <QGuiApplication>
#include <chrono>
#include <string>

#include "src/kit/menu.h"

#if defined(QUARN_HAVE_X11) && QT_CONFIG(xcb)
#include <X11/Xlib.h>
#endif

namespace quarn::kit {

bool compositor_running() {
#if defined(QUARN_HAVE_X11) && QT_CONFIG(xcb)
  if (QGuiApplication::platformName() == "xcb") {
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    Display* display = x11 != nullptr ? x11->display() : nullptr;
    if (display == nullptr) return false;
    // A compositing manager owns the selection _NET_WM_CM_S<screen>.
    // Asked for every menu made: menus made together (the menu bar's, at
    // start) share one answer rather than a round trip to the server each.
    static std::chrono::steady_clock::time_point asked_at;
    static bool answer = false;
    const auto now = std::chrono::steady_clock::now();
    if (asked_at.time_since_epoch().count() != 0 && now - asked_at < std::chrono::seconds(1)) {
      return answer;
    }
    const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display));
    const Atom selection = XInternAtom(display, name.c_str(), False);
    answer = XGetSelectionOwner(display, selection) != None;
    asked_at = now;
    return answer;
  }
#endif
  return true;
}

}  // namespace quarn::kit
