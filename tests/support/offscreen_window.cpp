/*
 * Looks the Tk window up by its path, forces its X window into being and has the server redirect
 * its drawing to off-screen storage.
 */
#include "support/offscreen_window.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/Xcomposite.h>

#include <stdexcept>

namespace kestrix::test {

void keep_offscreen_pixels(tk::Interp& interp, const std::string& toplevel) {
  Tk_Window tkwin = Tk_NameToWindow(interp.raw(), toplevel.c_str(), Tk_MainWindow(interp.raw()));
  if (tkwin == nullptr) throw std::runtime_error("no window " + toplevel);
  // Tk creates X windows lazily; before this call Tk_WindowId may have no window to give to the
  // redirection.
  Tk_MakeWindowExist(tkwin);
  Display* dpy = Tk_Display(tkwin);
  int event_base = 0, error_base = 0;
  if (!XCompositeQueryExtension(dpy, &event_base, &error_base)) {
    throw std::runtime_error("the display has no Composite extension");
  }
  XCompositeRedirectWindow(dpy, Tk_WindowId(tkwin), CompositeRedirectAutomatic);
  XSync(dpy, False);
}

}  // namespace kestrix::test
