#include "kestrix/app_main/run_main_window.hpp"

#include "kestrix/app_main/kestrix_app.hpp"
#include "kestrix/platform/exit_request.hpp"

namespace kestrix {

namespace {

// True when a registered thread of the window (its run's worker above all) still runs; then the
// window object is given up to it.
bool leave_to_worker(std::unique_ptr<KestrixApp>& app) {
  if (!app->_any_registered_thread_alive()) return false;
  (void)app.release();  // never destroyed: the process ends before the worker could miss it
  return true;
}

}  // namespace

void run_main_window(const std::function<std::unique_ptr<KestrixApp>()>& make) {
  std::unique_ptr<KestrixApp> app = make ? make() : std::make_unique<KestrixApp>();
  try {
    app->mainloop();
  } catch (const platform::ExitRequest& request) {
    if (leave_to_worker(app)) throw platform::ExitRequest{request.code, true};
    throw;
  }
  if (leave_to_worker(app)) throw platform::ExitRequest{0, true};
}

}  // namespace kestrix
