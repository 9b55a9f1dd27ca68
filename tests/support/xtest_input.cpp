/*
 * Sends fake pointer and keyboard input to the X server through the XTEST extension, so windows
 * receive it much as from real devices. Each sending function opens its own connection, queues its
 * events in order and lets the connection's destructor deliver them.
 */
#include "support/xtest_input.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <stdexcept>

namespace kestrix::test {

namespace {

// One connection per call: the events are flushed and the connection closed at once.
class Conn {
 public:
  Conn() : d_(XOpenDisplay(nullptr)) {
    if (d_ == nullptr) throw std::runtime_error("cannot open the X display");
  }
  ~Conn() {
    // Waits until the server has processed the queued events, so they have been carried out when
    // the calling function returns. The windows' own programs may still have to react.
    XSync(d_, False);
    XCloseDisplay(d_);
  }
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;
  Display* get() const { return d_; }

 private:
  Display* d_;
};

}  // namespace

// Opens the display directly instead of through Conn, so a missing display gives false and not an
// exception.
bool xtest_available() {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return false;
  int ev = 0, err = 0, major = 0, minor = 0;
  const bool ok = XTestQueryExtension(d, &ev, &err, &major, &minor) != 0;
  XCloseDisplay(d);
  return ok;
}

void xtest_move_pointer(int x, int y) {
  Conn c;
  XTestFakeMotionEvent(c.get(), DefaultScreen(c.get()), x, y, CurrentTime);
}

// Clicks wherever the pointer stands.
void xtest_click(int button) {
  Conn c;
  XTestFakeButtonEvent(c.get(), static_cast<unsigned>(button), True, CurrentTime);
  XTestFakeButtonEvent(c.get(), static_cast<unsigned>(button), False, CurrentTime);
}

void xtest_click_at(int x, int y, int button) {
  Conn c;
  XTestFakeMotionEvent(c.get(), DefaultScreen(c.get()), x, y, CurrentTime);
  XTestFakeButtonEvent(c.get(), static_cast<unsigned>(button), True, CurrentTime);
  XTestFakeButtonEvent(c.get(), static_cast<unsigned>(button), False, CurrentTime);
}

void xtest_key(const std::string& keysym, bool control) {
  Conn c;
  const KeySym sym = XStringToKeysym(keysym.c_str());
  // Checked before any key goes down, so an unknown name leaves no modifier held.
  if (sym == NoSymbol) throw std::invalid_argument("unknown keysym " + keysym);
  // A keycode names a key, not a character: "a" and "A" usually give the same one, and Shift is
  // not pressed here.
  const KeyCode code = XKeysymToKeycode(c.get(), sym);
  const KeyCode ctrl = XKeysymToKeycode(c.get(), XK_Control_L);
  if (control) XTestFakeKeyEvent(c.get(), ctrl, True, CurrentTime);
  XTestFakeKeyEvent(c.get(), code, True, CurrentTime);
  XTestFakeKeyEvent(c.get(), code, False, CurrentTime);
  if (control) XTestFakeKeyEvent(c.get(), ctrl, False, CurrentTime);
}

void xtest_key_control_shift(const std::string& keysym) {
  Conn c;
  const KeySym sym = XStringToKeysym(keysym.c_str());
  if (sym == NoSymbol) throw std::invalid_argument("unknown keysym " + keysym);
  const KeyCode code = XKeysymToKeycode(c.get(), sym);
  const KeyCode ctrl = XKeysymToKeycode(c.get(), XK_Control_L);
  const KeyCode shift = XKeysymToKeycode(c.get(), XK_Shift_L);
  // Modifiers go down first and come up last, in reverse order, so the key's press and release
  // both happen with Control and Shift held.
  XTestFakeKeyEvent(c.get(), ctrl, True, CurrentTime);
  XTestFakeKeyEvent(c.get(), shift, True, CurrentTime);
  XTestFakeKeyEvent(c.get(), code, True, CurrentTime);
  XTestFakeKeyEvent(c.get(), code, False, CurrentTime);
  XTestFakeKeyEvent(c.get(), shift, False, CurrentTime);
  XTestFakeKeyEvent(c.get(), ctrl, False, CurrentTime);
}

}  // namespace kestrix::test
