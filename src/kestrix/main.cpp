// Entry point of the Kestrix desktop program.

#include <cstdio>
#include <exception>

#include "kestrix/app_info.hpp"
#include "kestrix/constants_i18n/app_constants.hpp"
#include "kestrix/platform/thread_name.hpp"
#include "kestrix/runtime_logging/runtime_log.hpp"
#include "kestrix/tk/interp.hpp"

int main(int /*argc*/, char** argv) {
  using namespace kestrix;
  platform::mark_main_thread();
  bind_safe_stdio();
  initialize_constants(argv[0]);
  auto log = configure_runtime_logging();
  log->info("Starting {} {}", APP_NAME, APP_VERSION);
  try {
    tk::Interp tk;
    tk.call({"wm", "title", ".", std::string(APP_NAME) + " " + std::string(APP_VERSION)});
    tk.call({"wm", "geometry", ".", "1280x800"});
    tk.mainloop();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[STARTUP ERROR] %s\n", e.what());
    log->error("Start-up failed: {}", e.what());
    return 1;
  }
  return 0;
}
