#pragma once
// Small helpers for the interface tests of the shared widgets.

#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "kestrix/tk/interp.hpp"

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

// Tracks the Expose events of a toplevel's windows, so a test grabs pixels only after the X
// server has shown them (under a loaded display server they can arrive well after `update`).
class ExposeWatch {
 public:
  explicit ExposeWatch(tk::Interp& tk, const std::string& toplevel = ".") : tk_(tk) {
    cmd_ = tk.create_command([this](const tk::Args& a) {
      if (a.size() >= 2) seen_.insert(a[1]);
      return std::string();
    });
    tk("bind", toplevel, "<Expose>", "+" + cmd_ + " %W");
  }
  ~ExposeWatch() { tk_.delete_command(cmd_); }
  // Runs the event loop until every path was exposed (or about 10 s passed), then settles.
  bool wait(const std::vector<std::string>& paths) {
    auto all_seen = [&] {
      for (const auto& p : paths) {
        if (!seen_.count(p)) return false;
      }
      return true;
    };
    for (int i = 0; i < 10000 && !all_seen(); ++i) {
      if (!tk_.do_one_event(false)) usleep(1000);
    }
    tk_.update();
    return all_seen();
  }

 private:
  tk::Interp& tk_;
  std::string cmd_;
  std::set<std::string> seen_;
};

}  // namespace kestrix::test
