// Entry point of the Kestrix desktop program. It reads no command-line arguments.

#include "kestrix/app_main/launch_app.hpp"
#include "kestrix/constants_i18n/app_constants.hpp"
#include "kestrix/picture/image_library.hpp"
#include "kestrix/platform/thread_name.hpp"
#include "kestrix/vision_hygiene/vision_exif_core/opencv_cascades.hpp"

int main(int /*argc*/, char** argv) {
  kestrix::platform::mark_main_thread();
  // Whether OpenCV can be used is settled once, before anything else starts.
  (void)kestrix::CV2_AVAILABLE();
  kestrix::initialize_constants(argv[0]);
  kestrix::initialize_image_library(argv[0]);
  return kestrix::_launch_app();
}
