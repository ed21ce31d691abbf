// Presses one key combination in the X11 window with a given title, as a
// person at the keyboard would: quarn-x11-key TITLE KEYSYM [ctrl] [alt] [shift].
// Prints the window's size as "WIDTHxHEIGHT" first; the KEYSYM "-" only
// waits for the window. Exit 2 when no such window appears within 20 s.
//
// Two looks at the screen as it is shown:
//   quarn-x11-key --popups     one line "X Y WIDTH HEIGHT" per mapped popup
//                              (override-redirect top-level) window
//   quarn-x11-key --shot FILE  the whole screen as a binary PPM picture
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <cstdio>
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

}  // namespace

int main(int argc, char** argv) {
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
