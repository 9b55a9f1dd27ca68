#include "kestrix/constants_i18n/app_constants.hpp"

#include <glib.h>
#include <vips/vips8>

#include <atomic>
#include <mutex>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>
#include <stdexcept>

#include "kestrix/constants_i18n/text_case.hpp"
#include "kestrix/constants_i18n/tools.hpp"
#include "kestrix/platform/home.hpp"

namespace kestrix {

namespace {
std::once_flag g_init_once;
std::atomic<bool> g_cv2{false};
std::atomic<bool> g_heif{false};

// The image library reports TIFF reader warnings through GLib's "VIPS" log domain; they are
// dropped process-wide, every other warning keeps the default handling.
void vips_log_filter(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
  if (message != nullptr && (level & G_LOG_LEVEL_WARNING) != 0) {
    std::string lower = unicode_lower(message);
    if (lower.find("tiff") != std::string::npos) return;
  }
  g_log_default_handler(domain, level, message, nullptr);
}
}  // namespace

void check_image_pixels(std::int64_t width, std::int64_t height) {
  if (width < 0 || height < 0) throw ImageTooLargeError("image has a negative size");
  const __int128 pixels = static_cast<__int128>(width) * height;
  const std::int64_t limit = 2 * MAX_IMAGE_PIXELS;
  if (pixels > limit) {
    throw ImageTooLargeError("Image size (" + std::to_string(static_cast<unsigned long long>(pixels)) +
                             " pixels) exceeds limit of " + std::to_string(limit) +
                             " pixels, could be decompression bomb DOS attack.");
  }
}

bool probe_opencv() {
  try {
    cv::CascadeClassifier classifier;  // the type exists and constructs
    cv::Mat rgb(1, 1, CV_8UC3, cv::Scalar(10, 20, 30));
    cv::Mat grey;
    cv::cvtColor(rgb, grey, cv::COLOR_BGR2GRAY);
    return grey.rows == 1 && grey.cols == 1;
  } catch (...) {
    return false;
  }
}

std::string TERMS_ACCEPTED_PATH() { return platform::home_folder() + "/.kestrix_terms_accepted"; }

bool CV2_AVAILABLE() { return g_cv2.load(); }
bool HEIF_AVAILABLE() { return g_heif.load(); }

void initialize_constants(const char* argv0) {
  std::call_once(g_init_once, [argv0] {
    g_cv2 = probe_opencv();
    if (VIPS_INIT(argv0 != nullptr ? argv0 : "kestrix") == 0) {
      g_heif = vips_type_find("VipsOperation", "heifload") != 0;
      // The operation cache keys loads by file name: a photo rewritten in place (EXIF write-back,
      // rotation) would come back stale from a later load in the same process.
      vips_cache_set_max(0);
      g_log_set_handler("VIPS", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
                        vips_log_filter, nullptr);
    }
    (void)TERMS_ACCEPTED_PATH();
    initialize_tool_paths(argv0);
  });
}

}  // namespace kestrix
