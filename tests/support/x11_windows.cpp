#include "support/x11_windows.hpp"
#include "support/ximage_pixels.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>
#include <stdexcept>

namespace kestrix::test {

namespace {

struct DisplayCloser {
  void operator()(Display* d) const {
    if (d != nullptr) XCloseDisplay(d);
  }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

int ignore_x_error(Display*, XErrorEvent*) { return 0; }

// Windows of other processes come and go while they are looked at: an X error about a window that
// just vanished must not end the test process (Xlib's default handler exits).
//
// The handler is one per process, shared with Tk on the test's own thread. When Tk installs its
// handler while this one is in place (its first error handler, made while a window is built), the
// handler found at the end is Tk's: it stays. Putting back the one found at the start would replace
// Tk's with Xlib's default, and Tk's next expected error (a window it destroys) would end the process.
struct QuietXErrors {
  XErrorHandler previous = XSetErrorHandler(ignore_x_error);
  ~QuietXErrors() {
    XErrorHandler current = XSetErrorHandler(previous);
    if (current != ignore_x_error) XSetErrorHandler(current);
  }
};

DisplayPtr open_display() {
  DisplayPtr d(XOpenDisplay(nullptr));
  if (!d) throw std::runtime_error("no X display");
  return d;
}

std::string title_of(Display* d, Window w) {
  char* name = nullptr;
  std::string out;
  if (XFetchName(d, w, &name) != 0 && name != nullptr) {
    out = name;
    XFree(name);
  }
  Atom net_name = XInternAtom(d, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom type = 0;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, net_name, 0, 4096, False, utf8, &type, &format, &n, &after, &data) == Success &&
      data != nullptr) {
    if (type == utf8 && n > 0) out.assign(reinterpret_cast<char*>(data), n);
    XFree(data);
  }
  return out;
}

}  // namespace

std::vector<unsigned long> find_windows_titled(const std::string& title) {
  QuietXErrors quiet;
  auto d = open_display();
  Window root = DefaultRootWindow(d.get()), parent = 0, *children = nullptr;
  unsigned n = 0;
  std::vector<unsigned long> out;
  if (XQueryTree(d.get(), root, &root, &parent, &children, &n) == 0) return out;
  for (unsigned i = 0; i < n; ++i) {
    XWindowAttributes a{};
    if (XGetWindowAttributes(d.get(), children[i], &a) == 0 || a.map_state != IsViewable) continue;
    if (title_of(d.get(), children[i]) == title) out.push_back(children[i]);
  }
  if (children != nullptr) XFree(children);
  return out;
}

Screenshot grab_x_window(unsigned long window) {
  QuietXErrors quiet;
  auto d = open_display();
  XWindowAttributes a{};
  if (XGetWindowAttributes(d.get(), window, &a) == 0) throw std::runtime_error("no such window");
  XImage* img = XGetImage(d.get(), window, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height),
                          AllPlanes, ZPixmap);
  if (img == nullptr) throw std::runtime_error("XGetImage failed");
  Screenshot shot = screenshot_from_ximage(img, a.width, a.height);
  XSync(d.get(), False);
  return shot;
}

Screenshot grab_screen() {
  auto d = open_display();
  return grab_x_window(DefaultRootWindow(d.get()));
}

void request_close(unsigned long window) {
  QuietXErrors quiet;
  auto d = open_display();
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = window;
  ev.xclient.message_type = XInternAtom(d.get(), "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d.get(), "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(d.get(), window, False, NoEventMask, &ev);
  XSync(d.get(), False);
}

}  // namespace kestrix::test
