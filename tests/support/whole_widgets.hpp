#pragma once
// What a person would find cut in a window's bars: every control under a bar that the packer
// placed (a button, label, check button, field, list or rounded button) must be on screen, inside
// the window, and at least as large as it asks to be. One description per cut control.

#include <functional>
#include <string>
#include <vector>

#include "kestrix/tk/interp.hpp"

namespace kestrix::test {

inline std::vector<std::string> cut_bar_widgets(tk::Interp& tk, const std::string& window,
                                                const std::vector<std::string>& bars) {
  auto n = [&](const char* what, const std::string& p) { return tk.call({"winfo", what, p}).as_int(); };
  const long long left = n("rootx", window), top = n("rooty", window);
  const long long right = left + n("width", window), bottom = top + n("height", window);
  std::vector<std::string> cut;
  std::function<void(const std::string&)> walk = [&](const std::string& path) {
    if (tk.eval("winfo", "manager", path).empty()) return;  // not placed (a hidden button)
    const std::string cls = tk.eval("winfo", "class", path);
    const bool control = cls == "Button" || cls == "Label" || cls == "Checkbutton" || cls == "Radiobutton" ||
                         cls == "Spinbox" || cls == "Entry" || cls == "TCombobox" || cls == "Canvas";
    if (control) {
      std::string what = path;
      try {
        what += " '" + tk.eval(path, "cget", "-text") + "'";
      } catch (const std::exception&) {
      }
      if (tk.eval("winfo", "ismapped", path) != "1") {
        cut.push_back(what + " is not shown");
      } else {
        if (n("width", path) < n("reqwidth", path)) {
          cut.push_back(what + " is " + std::to_string(n("width", path)) + " px wide of " +
                        std::to_string(n("reqwidth", path)));
        }
        if (n("height", path) < n("reqheight", path)) {
          cut.push_back(what + " is " + std::to_string(n("height", path)) + " px high of " +
                        std::to_string(n("reqheight", path)));
        }
        if (n("rootx", path) < left || n("rootx", path) + n("width", path) > right) cut.push_back(what + " leaves the window's sides");
        if (n("rooty", path) < top || n("rooty", path) + n("height", path) > bottom) cut.push_back(what + " leaves the window's bottom");
      }
    }
    for (const auto& child : tk.call({"winfo", "children", path}).as_list()) walk(child.str());
  };
  for (const std::string& bar : bars) walk(bar);
  return cut;
}

}  // namespace kestrix::test
