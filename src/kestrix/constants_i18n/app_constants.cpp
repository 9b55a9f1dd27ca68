#include "kestrix/constants_i18n/app_constants.hpp"

#include <atomic>
#include <mutex>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include "kestrix/constants_i18n/tools.hpp"
#include "kestrix/platform/home.hpp"

namespace kestrix {

namespace {
std::once_flag g_init_once;
std::atomic<bool> g_cv2{false};

}  // namespace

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

namespace {
std::mutex g_terms_mutex;
std::string g_terms_path;  // empty until resolved; guarded by g_terms_mutex
}  // namespace

const std::string& TERMS_ACCEPTED_PATH() {
  std::lock_guard lock(g_terms_mutex);
  if (g_terms_path.empty()) g_terms_path = platform::home_folder() + "/.kestrix_terms_accepted";
  return g_terms_path;
}

void _reset_terms_accepted_path() {
  std::lock_guard lock(g_terms_mutex);
  g_terms_path.clear();
}

bool CV2_AVAILABLE() { return g_cv2.load(); }

void initialize_constants(const char* argv0) {
  std::call_once(g_init_once, [argv0] {
    g_cv2 = probe_opencv();
    (void)TERMS_ACCEPTED_PATH();
    initialize_tool_paths(argv0);
  });
}

}  // namespace kestrix
