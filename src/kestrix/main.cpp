// Entry point of the Kestrix desktop program. It reads no command-line arguments.

#include "kestrix/app_main/launch_app.hpp"
#include "kestrix/constants_i18n/app_constants.hpp"
#include "kestrix/io_atomic/image/image_library.hpp"
#include "kestrix/platform/thread_name.hpp"

int main(int /*argc*/, char** argv) {
  kestrix::platform::mark_main_thread();
  kestrix::initialize_constants(argv[0]);
  kestrix::initialize_image_library(argv[0]);
  return kestrix::_launch_app();
}
