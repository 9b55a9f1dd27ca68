#pragma once
// Small helpers for the interface tests of the shared widgets.

#include <string>
#include <vector>

#include "kestrix/tk/interp.hpp"
#include "support/expose_watch.hpp"

namespace kestrix::test {

// Numbers of a canvas item's coordinates.
inline std::vector<double> item_coords(tk::Interp& tk, const std::string& canvas, const tk::Obj& item) {
  std::vector<double> out;
  for (const auto& v : tk.call({canvas, "coords", item}).as_list()) out.push_back(v.as_double());
  return out;
}

// Ids of the canvas items of one type ("polygon", "text", "line", "window"), in stacking order.
inline std::vector<std::string> items_of_type(tk::Interp& tk, const std::string& canvas, const std::string& type) {
  std::vector<std::string> out;
  for (const auto& id : tk.call({canvas, "find", "all"}).as_list()) {
    if (tk.eval(canvas, "type", id) == type) out.push_back(id.str());
  }
  return out;
}

inline std::string item_opt(tk::Interp& tk, const std::string& canvas, const std::string& item,
                            const std::string& option) {
  return tk.eval(canvas, "itemcget", item, "-" + option);
}

inline int winfo(tk::Interp& tk, const char* what, const std::string& path) {
  return static_cast<int>(tk.call({"winfo", what, path}).as_int());
}

}  // namespace kestrix::test
