#include "kestrix/vision_hygiene/vision_exif_core/opencv_cascades.hpp"

#include <opencv2/core/ocl.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <array>
#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>


namespace kestrix {

namespace {

// Where Debian's opencv-data and a local OpenCV build put the cascades, in order.
constexpr std::array<const char*, 3> kCascadeFolders = {
    "/usr/share/opencv4/haarcascades/",
    "/usr/share/opencv/haarcascades/",
    "/usr/local/share/opencv4/haarcascades/",
};

std::atomic<std::size_t> g_loads{0};

struct Override {
  std::optional<bool> available;
  std::optional<std::string> cascade_folder;
  MultiScaleDetector detector;
};

// Tests only: the flag keeps the program's detection path free of the lock.
std::atomic<bool> g_overridden{false};
std::mutex g_override_mutex;
std::shared_ptr<const Override> g_override;

std::shared_ptr<const Override> current_override() {
  if (!g_overridden.load(std::memory_order_acquire)) return nullptr;
  std::lock_guard<std::mutex> lock(g_override_mutex);
  return g_override;
}

bool real_opencv_available() { return CV2_AVAILABLE(); }

const std::string& real_cascade_folder() {
  static const std::string folder = [] {
    std::error_code ec;
    for (const char* dir : kCascadeFolders) {
      if (std::filesystem::is_regular_file(std::filesystem::path(dir) / FRONTAL_FACE_CASCADE, ec)) return std::string(dir);
    }
    return std::string(kCascadeFolders[0]);
  }();
  return folder;
}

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

bool CV2_AVAILABLE() {
  static const bool available = probe_opencv();
  return available;
}

bool vision_opencv_available() {
  if (const auto o = current_override(); o && o->available) return *o->available;
  return real_opencv_available();
}

std::string haar_cascade_folder() {
  if (const auto o = current_override(); o && o->cascade_folder) return *o->cascade_folder;
  return real_cascade_folder();
}

cv::CascadeClassifier& _get_haar_cascade(std::string_view filename) {
  // Keyed by the whole path: in the program the folder never changes, so this is one entry per
  // cascade file; a test that points the folder elsewhere gets classifiers of its own.
  thread_local std::map<std::string, cv::CascadeClassifier, std::less<>> cascades;
  const std::string path = haar_cascade_folder() + std::string(filename);
  if (auto it = cascades.find(path); it != cascades.end()) return it->second;
  cv::CascadeClassifier classifier;
  // A missing file leaves the classifier empty without a word: OpenCV's own loader would log an
  // error line for it. A file that is there but does not load leaves it empty as well.
  std::error_code ec;
  if (std::filesystem::is_regular_file(path, ec)) classifier.load(path);
  g_loads.fetch_add(1);
  return cascades.emplace(path, std::move(classifier)).first->second;
}

std::size_t haar_cascade_loads() { return g_loads.load(); }

std::vector<cv::Rect> detect_multi_scale(cv::CascadeClassifier& classifier, const cv::Mat& grey,
                                         const CascadeDetection& detection) {
  static const bool single_threaded = [] {
    cv::setNumThreads(1);
    return true;
  }();
  (void)single_threaded;
  // The detection runs on the CPU: the small grey pictures gain nothing from a graphics device,
  // and probing for one loads the system's OpenCL driver into every pool thread. The choice is
  // per thread in OpenCV, so each detecting thread makes it once.
  thread_local const bool cpu_only = [] {
    cv::ocl::setUseOpenCL(false);
    return true;
  }();
  (void)cpu_only;
  if (const auto o = current_override(); o && o->detector) return o->detector(classifier, grey, detection);
  std::vector<cv::Rect> found;
  classifier.detectMultiScale(grey, found, detection.scale_factor, detection.min_neighbours, 0, detection.min_size);
  return found;
}

ScopedVisionOpenCvOverride::ScopedVisionOpenCvOverride(Options options) {
  auto o = std::make_shared<Override>();
  o->available = options.available;
  o->cascade_folder = std::move(options.cascade_folder);
  o->detector = std::move(options.detector);
  std::lock_guard<std::mutex> lock(g_override_mutex);
  g_override = std::move(o);
  g_overridden.store(true, std::memory_order_release);
}

ScopedVisionOpenCvOverride::~ScopedVisionOpenCvOverride() {
  std::lock_guard<std::mutex> lock(g_override_mutex);
  g_override.reset();
  g_overridden.store(false, std::memory_order_release);
}

}  // namespace kestrix
