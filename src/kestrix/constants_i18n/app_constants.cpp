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

std::string TERMS_ACCEPTED_PATH() { return platform::home_folder() + "/.kestrix_terms_accepted"; }

bool CV2_AVAILABLE() { return g_cv2.load(); }

void initialize_constants(const char* argv0) {
  std::call_once(g_init_once, [argv0] {
    g_cv2 = probe_opencv();
    (void)TERMS_ACCEPTED_PATH();
    initialize_tool_paths(argv0);
  });
}

}  // namespace kestrix
