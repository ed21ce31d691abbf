// Presses one key combination in the X11 window with a given title, as a
// person at the keyboard would: quarn-x11-key TITLE KEYSYM [ctrl] [alt] [shift].
// Prints the window's size as "WIDTHxHEIGHT" first; the KEYSYM "-" only
// waits for the window. Exit 2 when no such window appears within 20 s.
//
// Two looks at the screen as it is shown:
//   quarn-x11-key --popups     one line "X Y WIDTH HEIGHT" per mapped popup
//                              (override-redirect top-level) window
//   quarn-x11-key --shot FILE  the whole screen as a binary PPM picture
//
// How long the program takes to answer, as the window manager sees it:
//   quarn-x11-key --ping WINDOW STOPFILE  pings the window (its id, as
//     xdotool gives it) with _NET_WM_PING, answered by the program's event
//     loop, one ping at a time until STOPFILE exists or the window goes (at
//     most 10 minutes), then prints "WORST_MS COUNT"
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

Window find_window(Display* d, Window w, const char* title) {
  char* name = nullptr;
  if (XFetchName(d, w, &name) && name != nullptr) {
    const bool match = std::strcmp(name, title) == 0;
    XFree(name);
    if (match) return w;
  }
  Window root_return, parent_return;
  Window* children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, w, &root_return, &parent_return, &children, &n)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < n && found == 0; ++i) found = find_window(d, children[i], title);
  if (children != nullptr) XFree(children);
  return found;
}

int list_popups(Display* d) {
  Window root_return, parent_return;
  Window* children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, DefaultRootWindow(d), &root_return, &parent_return, &children, &n)) return 1;
  for (unsigned i = 0; i < n; ++i) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, children[i], &a)) continue;
    if (a.map_state != IsViewable || !a.override_redirect) continue;
    std::printf("%d %d %d %d\n", a.x, a.y, a.width, a.height);
  }
  if (children != nullptr) XFree(children);
  return 0;
}

int write_shot(Display* d, const char* path) {
  const Window root = DefaultRootWindow(d);
  XWindowAttributes a;
  XGetWindowAttributes(d, root, &a);
  XImage* img = XGetImage(d, root, 0, 0, static_cast<unsigned>(a.width),
                          static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
  if (img == nullptr) return 1;
  FILE* f = std::fopen(path, "wb");
  if (f == nullptr) {
    XDestroyImage(img);
    return 1;
  }
  std::fprintf(f, "P6\n%d %d\n255\n", a.width, a.height);
  for (int y = 0; y < a.height; ++y) {
    for (int x = 0; x < a.width; ++x) {
      const unsigned long p = XGetPixel(img, x, y);
      const unsigned char rgb[3] = {static_cast<unsigned char>((p & img->red_mask) >> 16),
                                    static_cast<unsigned char>((p & img->green_mask) >> 8),
                                    static_cast<unsigned char>(p & img->blue_mask)};
      std::fwrite(rgb, 1, 3, f);
    }
  }
  std::fclose(f);
  XDestroyImage(img);
  return 0;
}

bool file_exists(const char* path) { return access(path, F_OK) == 0; }

int ping_window(Display* d, Window w, const char* stop_file) {
  using Clock = std::chrono::steady_clock;
  const Window root = DefaultRootWindow(d);
  const Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False);
  const Atom ping = XInternAtom(d, "_NET_WM_PING", False);
  // The answer goes to the root window.
  XSelectInput(d, root, StructureNotifyMask | SubstructureNotifyMask);
  double worst_ms = 0;
  long count = 0;
  const Clock::time_point until = Clock::now() + std::chrono::minutes(10);
  while (!file_exists(stop_file) && Clock::now() < until) {
    const long stamp = count + 1;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = protocols;
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(ping);
    e.xclient.data.l[1] = stamp;
    e.xclient.data.l[2] = static_cast<long>(w);
    const Clock::time_point sent = Clock::now();
    XSendEvent(d, w, False, NoEventMask, &e);
    XFlush(d);
    bool answered = false;
    for (int look = 1; !answered && Clock::now() < until; ++look) {
      while (!answered && XPending(d) > 0) {
        XEvent r;
        XNextEvent(d, &r);
        answered = r.type == ClientMessage && r.xclient.message_type == protocols &&
                   static_cast<Atom>(r.xclient.data.l[0]) == ping && r.xclient.data.l[1] == stamp;
      }
      if (!answered) usleep(1000);
      // A window that went away answers no more.
      XWindowAttributes a;
      if (!answered && look % 200 == 0 && !XGetWindowAttributes(d, w, &a)) {
        std::printf("%.0f %ld\n", worst_ms, count);
        return 0;
      }
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
    if (ms > worst_ms) worst_ms = ms;
    ++count;
    usleep(10000);
  }
  std::printf("%.0f %ld\n", worst_ms, count);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::strcmp(argv[1], "--ping") == 0) {
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) {
      std::fprintf(stderr, "no display\n");
      return 3;
    }
    const int rc = ping_window(d, static_cast<Window>(std::strtoul(argv[2], nullptr, 0)), argv[3]);
    XCloseDisplay(d);
    return rc;
  }
  if (argc >= 2 && (std::strcmp(argv[1], "--popups") == 0 || std::strcmp(argv[1], "--shot") == 0)) {
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) {
      std::fprintf(stderr, "no display\n");
      return 3;
    }
    int rc = 64;
    if (std::strcmp(argv[1], "--popups") == 0) rc = list_popups(d);
    if (std::strcmp(argv[1], "--shot") == 0 && argc >= 3) rc = write_shot(d, argv[2]);
    XCloseDisplay(d);
    return rc;
  }
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s TITLE KEYSYM [ctrl] [alt] [shift]\n", argv[0]);
    return 64;
  }
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) {
    std::fprintf(stderr, "no display\n");
    return 3;
  }
  Window w = 0;
  for (int i = 0; i < 200 && w == 0; ++i) {
    w = find_window(d, DefaultRootWindow(d), argv[1]);
    if (w == 0) usleep(100000);
  }
  if (w == 0) {
    XCloseDisplay(d);
    return 2;
  }
  XWindowAttributes attrs;
  XGetWindowAttributes(d, w, &attrs);
  std::printf("%dx%d\n", attrs.width, attrs.height);
  std::fflush(stdout);
  if (std::strcmp(argv[2], "-") == 0) {
    XCloseDisplay(d);
    return 0;
  }
  unsigned state = 0;
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "ctrl") == 0) state |= ControlMask;
    if (std::strcmp(argv[i], "alt") == 0) state |= Mod1Mask;
    if (std::strcmp(argv[i], "shift") == 0) state |= ShiftMask;
  }
  XSetInputFocus(d, w, RevertToParent, CurrentTime);
  XSync(d, False);
  usleep(200000);
  XKeyEvent e{};
  e.display = d;
  e.window = w;
  e.root = DefaultRootWindow(d);
  e.subwindow = None;
  e.time = CurrentTime;
  e.same_screen = True;
  e.state = state;
  e.keycode = XKeysymToKeycode(d, XStringToKeysym(argv[2]));
  e.type = KeyPress;
  XSendEvent(d, w, True, KeyPressMask, reinterpret_cast<XEvent*>(&e));
  e.type = KeyRelease;
  XSendEvent(d, w, True, KeyReleaseMask, reinterpret_cast<XEvent*>(&e));
  XSync(d, False);
  XCloseDisplay(d);
  return 0;
}
