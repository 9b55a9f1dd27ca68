// Entry point of the Kestrix desktop program. It reads no command-line arguments.

#include "kestrix/app_main/launch_app.hpp"
#include "kestrix/constants_i18n/app_constants.hpp"
#include "kestrix/platform/thread_name.hpp"

int main(int /*argc*/, char** argv) {
  kestrix::platform::mark_main_thread();
  kestrix::initialize_constants(argv[0]);
  return kestrix::_launch_app();
}
