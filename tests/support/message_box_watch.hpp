#pragma once
// Every message box of the toolkit as a person sees it when it appears: its window, title and
// message. A test's `act` runs once the box waits for its answer (a box can be mapped before it
// waits), to press one of its buttons or to ask for more.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "kestrix/tk/interp.hpp"

namespace kestrix::test {

class MessageBoxWatch {
 public:
  struct Seen {
    std::string path, title, message;
  };
  MessageBoxWatch(tk::Interp& tk, std::function<void(const Seen&, std::size_t)> act) : tk_(tk), act_(std::move(act)) {
    cmd_ = tk_.create_command([this](const tk::Args& a) {
      const std::string& w = a.at(1);
      seen.push_back({w, tk_.eval("wm", "title", w), tk_.eval(w + ".msg", "cget", "-text")});
      tk_.after_idle([this, box = seen.back(), index = seen.size() - 1] { act_(box, index); });
      return std::string();
    });
    tk_("bind", "Dialog", "<Map>", cmd_ + " %W");
  }
  ~MessageBoxWatch() {
    tk_("bind", "Dialog", "<Map>", "");
    tk_.delete_command(cmd_);
  }
  MessageBoxWatch(const MessageBoxWatch&) = delete;
  MessageBoxWatch& operator=(const MessageBoxWatch&) = delete;
  std::vector<Seen> seen;

 private:
  tk::Interp& tk_;
  std::function<void(const Seen&, std::size_t)> act_;
  std::string cmd_;
};

}  // namespace kestrix::test
