#pragma once
// The common life of a confirmation dialog: a top-level window that owns its C++ object (the
// window's life is tk::OwnedToplevel's). The object is freed once the window is gone (its
// <Destroy> binding, then an idle turn), or with the interpreter, so no callback ever reaches a
// dead widget. The input grab is taken when the window is first mapped.

#include <functional>
#include <string>

#include "kestrix/constants_i18n/palettes.hpp"
#include "kestrix/tk/interp.hpp"
#include "kestrix/tk/obj.hpp"
#include "kestrix/tk/owned_toplevel.hpp"

namespace kestrix {

class ModalDialog {
 public:
  ModalDialog(const ModalDialog&) = delete;
  ModalDialog& operator=(const ModalDialog&) = delete;

  const std::string& path() const { return window_.path(); }
  // False once the window has been destroyed.
  bool alive() const { return window_.alive(); }
  tk::Interp& interp() const { return tk_; }

 protected:
  // Creates the top-level window as a child of `parent` ("" or "." for the root window).
  ModalDialog(tk::Interp& tk, const std::string& parent);
  virtual ~ModalDialog();

  // A Tcl command that runs `fn`; removed with the dialog.
  std::string command(std::function<void()> fn);
  // The same for a command that reads its arguments (word 0 is the command name).
  std::string command_args(tk::CommandFn fn);
  // Takes the grab at the first <Map> of the window (at once when it is viewable already).
  void grab_when_mapped();
  // Releases the grab; a Tk error (no grab held any more) is ignored.
  void release_grab() { window_.release_grab(); }
  // Destroys the window when it still exists.
  void destroy_window() { window_.destroy(); }
  std::string child(const std::string& name) const { return path() + "." + name; }

  static tk::Obj font(int size, bool bold = false);
  static tk::Obj color(const Palette& p, std::string_view key) { return tk::Obj(std::string(p.at(key))); }

  tk::Interp& tk_;

 private:
  tk::OwnedToplevel window_;
};

}  // namespace kestrix
