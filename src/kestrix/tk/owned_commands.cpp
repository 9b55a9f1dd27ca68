/*
 * Helpers for widget paths and for callbacks registered as Tcl commands. Creation appends the
 * generated name to the caller's list, and deletion later walks that list.
 */
#include "kestrix/tk/owned_commands.hpp"

#include "kestrix/tk/tcl_error.hpp"

namespace kestrix::tk {

bool widget_exists(Interp& tk, const std::string& path) {
  try {
    return tk.eval("winfo", "exists", path) == "1";
  } catch (const TclError&) {
    return false;
  }
}

std::string free_child_path(Interp& tk, const std::string& parent, const std::string& stem) {
  for (int n = 1;; ++n) {
    // Nothing is inserted between the parts, so the stem carries its own dot: ".main" and ".dlg"
    // give ".main.dlg1", then ".main.dlg2" if the first exists.
    std::string path = parent + stem + std::to_string(n);
    if (tk.eval("winfo", "exists", path) == "0") return path;
  }
}

void destroy_widget_if_exists(Interp& tk, const std::string& path) {
  if (path.empty()) return;
  try {
    if (tk.eval("winfo", "exists", path) == "1") tk("destroy", path);
  } catch (const TclError&) {
  }
}

std::string create_owned_command(Interp& tk, std::vector<std::string>& owned, std::function<void()> fn) {
  std::string name = tk.create_command(std::move(fn));
  owned.push_back(name);
  return name;
}

std::string create_owned_command(Interp& tk, std::vector<std::string>& owned, CommandFn fn) {
  std::string name = tk.create_command(std::move(fn));
  owned.push_back(name);
  return name;
}

void delete_owned_commands(Interp& tk, const std::vector<std::string>& owned) {
  // The list itself is unchanged, so its names remain after their commands are gone.
  for (const std::string& name : owned) tk.delete_command(name);
}

}  // namespace kestrix::tk
