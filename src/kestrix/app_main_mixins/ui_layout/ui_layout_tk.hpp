#pragma once
// Small helpers of the main-window build: pad pairs, font values and the common widget looks.

#include <string>
#include <vector>

#include "kestrix/app_main_mixins/ui_layout/ui_layout_env.hpp"
#include "kestrix/tk/interp.hpp"
#include "kestrix/ui_modals/widgets/rounded_button.hpp"
#include "kestrix/ui_modals/widgets/widget_options.hpp"

namespace kestrix::layout {

// A (before, after) padding pair.
inline tk::Obj pad(int before, int after) { return tk::Obj::list({before, after}); }

// A font triple ("Segoe UI", size[, "bold"]) in the form Tk looks it up.
inline FontDesc ui_font(int size, bool bold = false) {
  return bold ? FontDesc("Segoe UI", size, {"bold"}) : FontDesc("Segoe UI", size);
}
inline FontDesc mono_font(int size, bool bold = false) {
  return bold ? FontDesc("Consolas", size, {"bold"}) : FontDesc("Consolas", size);
}

// "parent.name" (".name" under the root window).
inline std::string child(const std::string& parent, const std::string& name) {
  return parent == "." ? "." + name : parent + "." + name;
}

// Runs one Tk command made of the given words (widget creation with options, pack, bind ...).
inline void run(tk::Interp& tk, std::vector<tk::Obj> words) { tk.call(words); }

// A Tcl command that runs `fn` (an operation of the application object) with no arguments.
inline std::string action_command(tk::Interp& tk, const std::function<void()>& fn) {
  return tk.create_command(LayoutEnv::call(fn));
}

// Binds `event` on `widget` to `fn`, ignoring the event's details.
inline void bind_action(tk::Interp& tk, const std::string& widget, const char* event, const std::function<void()>& fn) {
  tk("bind", widget, event, action_command(tk, fn));
}

// A Frame in the card colour.
inline std::string frame(LayoutEnv& env, const std::string& path, const std::string& bg) {
  env.tk("frame", path, "-bg", bg);
  return path;
}

// A check button in the look the cards share: background card_bg, select colour input_bg, active
// background card_bg, active foreground equal to the foreground. X11 would draw a light focus
// ring around each box on the cards; like the entries, they show none.
inline std::string check_button(LayoutEnv& env, const std::string& path, const std::string& text, const FontDesc& font,
                                const std::string& fg, const std::string& variable,
                                const std::function<void()>* command = nullptr) {
  std::vector<tk::Obj> words{"checkbutton", path, "-text", text, "-font", font.to_obj(), "-fg", fg, "-bg",
                             env.color("card_bg"), "-selectcolor", env.color("input_bg"), "-activebackground",
                             env.color("card_bg"), "-activeforeground", fg, "-variable", variable,
                             "-highlightthickness", 0};
  if (command != nullptr) {
    words.emplace_back("-command");
    words.emplace_back(action_command(env.tk, *command));
  }
  env.tk.call(words);
  return path;
}

// An entry in the look the cards share: background input_bg, text and cursor input_fg, border 1,
// relief solid, and no focus ring beside the border (X11 would draw one in a light colour).
inline std::string entry(LayoutEnv& env, const std::string& path, const std::string& variable, const FontDesc& font) {
  env.tk("entry", path, "-textvariable", variable, "-font", font.to_obj(), "-bg", env.color("input_bg"), "-fg",
         env.color("input_fg"), "-insertbackground", env.color("input_fg"), "-bd", 1, "-relief", "solid",
         "-highlightthickness", 0);
  return path;
}

// The options of a button in the primary colours (btn_primary_bg, btn_primary_fg,
// btn_primary_hover, border card_border) with a bold 8-point caption, on a parent in `parent_bg`.
// Size, corner radius and padding are left to the caller.
inline RoundedButtonArgs primary_button_args(const LayoutEnv& env, const char* name, const char* key,
                                             const std::function<void()>& command, const std::string& parent_bg) {
  RoundedButtonArgs a;
  a.name = name;
  a.text = env.text(key);
  a.command = LayoutEnv::call(command);
  a.bg_color = env.color("btn_primary_bg");
  a.fg_color = env.color("btn_primary_fg");
  a.hover_color = env.color("btn_primary_hover");
  a.border_color = env.color("card_border");
  a.parent_bg = parent_bg;
  a.font = ui_font(8, true);
  return a;
}

}  // namespace kestrix::layout
