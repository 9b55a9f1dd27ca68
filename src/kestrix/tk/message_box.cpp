/*
 * Routes message boxes to a thread that may use Tk. A call on the thread that constructed the
 * backend opens the box directly; a call from another thread posts the work to the registered
 * interpreter, whose pointer sits behind a mutex.
 */
#include "kestrix/tk/message_box.hpp"

#include <cstdio>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "kestrix/tk/interp.hpp"

namespace kestrix::tk {

namespace {

std::mutex g_mutex;
Interp* g_interface = nullptr;

const char* icon_name(platform::MessageBoxIcon icon) {
  switch (icon) {
    case platform::MessageBoxIcon::Info:
      return "info";
    case platform::MessageBoxIcon::Warning:
      return "warning";
    case platform::MessageBoxIcon::Error:
      return "error";
  }
  return "info";
}

class TkMessageBox final : public platform::NativeMessageBox {
 public:
  TkMessageBox() : main_(std::this_thread::get_id()) {}

  void show(const std::string& text, const std::string& caption, platform::MessageBoxIcon icon) override {
    if (std::this_thread::get_id() == main_) {
      show_tk_message_box(text, caption, icon);
      return;
    }
    // Held across the post as well, so set_interface_interp cannot clear the pointer and return
    // while a worker is still using it.
    std::lock_guard lock(g_mutex);
    if (g_interface == nullptr) throw std::runtime_error("no interface thread to show it");
    g_interface->post([text, caption, icon] {
      // The worker's call stack is not around this code, so a failure is reported here instead of
      // reaching the caller of show.
      try {
        show_tk_message_box(text, caption, icon);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "[MESSAGE BOX WARNING] Cannot display message box: %s\n", e.what());
        std::fflush(stderr);
      }
    });
  }

 private:
  std::thread::id main_;
};

}  // namespace

void install_tk_message_box() { platform::set_native_message_box(std::make_shared<TkMessageBox>()); }

void set_interface_interp(Interp* interp) {
  std::lock_guard lock(g_mutex);
  g_interface = interp;
}

void show_tk_message_box(const std::string& text, const std::string& caption, platform::MessageBoxIcon icon) {
  Interp box;
  // Hides the new interpreter's empty root window, which would otherwise appear beside the box.
  box("wm", "withdraw", ".");
  box("tk_messageBox", "-icon", icon_name(icon), "-title", caption, "-message", text, "-type", "ok");
}

}  // namespace kestrix::tk
