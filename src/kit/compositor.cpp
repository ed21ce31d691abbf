// Whether translucent windows are composed: its own file, because Xlib's
// macros (None, Status, Bool) clash with ordinary names.
#include <QGuiApplication>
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
    const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display));
    const Atom selection = XInternAtom(display, name.c_str(), False);
    return XGetSelectionOwner(display, selection) != None;
  }
#endif
  return true;
}

}  // namespace quarn::kit
