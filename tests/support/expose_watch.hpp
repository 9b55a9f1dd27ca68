#pragma once
// Tracks the Expose events of a toplevel's windows, so a test grabs pixels only after the X
// server has shown them (under a loaded display server they can arrive well after `update`).

#include <set>
#include <string>
#include <vector>

#include "kestrix/tk/interp.hpp"
#include "support/event_pump.hpp"

namespace kestrix::test {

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
  ExposeWatch(const ExposeWatch&) = delete;
  ExposeWatch& operator=(const ExposeWatch&) = delete;
  // Runs the event loop until every path was exposed (or about 10 s passed), then settles.
  bool wait(const std::vector<std::string>& paths) {
    auto all_seen = [&] {
      for (const auto& p : paths) {
        if (!seen_.count(p)) return false;
      }
      return true;
    };
    pump_events_until(tk_, all_seen);
    tk_.update();
    return all_seen();
  }

 private:
  tk::Interp& tk_;
  std::string cmd_;
  std::set<std::string> seen_;
};

}  // namespace kestrix::test
