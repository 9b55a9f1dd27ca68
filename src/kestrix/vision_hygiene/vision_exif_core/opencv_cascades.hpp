#pragma once
// OpenCV as the face and eye tests use it: whether it is usable (fixed at first use), the folder
// of its Haar cascades (found once), one cache of loaded classifiers per thread, and the one call
// through which every multi-scale detection runs.
//
// Classifiers are never shared between threads: each thread loads its own on first use and keeps
// it for its lifetime, so nothing here takes a lock on the detection path. A classifier whose
// file did not load (an empty one) is cached like any other, so a thread never retries it; every
// user tests for emptiness first.

#include <opencv2/core.hpp>
#include <opencv2/objdetect.hpp>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrix {

inline constexpr std::string_view FRONTAL_FACE_CASCADE = "haarcascade_frontalface_default.xml";
inline constexpr std::string_view EYE_CASCADE = "haarcascade_eye.xml";

// The OpenCV probe: true when a cascade classifier can be made and colour conversion runs.
bool probe_opencv();
// True when OpenCV's cascade classifier and colour conversion are usable in this process: the
// probe's answer, taken once (the program asks at start-up).
bool CV2_AVAILABLE();
// Whether OpenCV can be used by the vision routines: CV2_AVAILABLE, unless a test overrides it.
bool vision_opencv_available();

// OpenCV's Haar-cascade data folder, ending with '/': the first of the opencv-data install
// folders that holds the frontal-face cascade, looked for once; when none does, the first of
// them (classifiers then load empty and the callers take their pixel fallbacks).
std::string haar_cascade_folder();

// The calling thread's classifier for the cascade file `filename` in haar_cascade_folder(),
// created and cached on the thread's first request. Not tested for emptiness; an OpenCV error
// while creating it passes to the caller. The reference stays valid for the thread's lifetime.
cv::CascadeClassifier& _get_haar_cascade(std::string_view filename);

// How many classifiers all threads have created so far (one per thread and cascade file).
std::size_t haar_cascade_loads();

// One multi-scale detection: the cascade file it runs, and its parameters (no flags, no maximum
// size).
struct CascadeDetection {
  std::string_view cascade;
  double scale_factor = 1.1;
  int min_neighbours = 3;
  cv::Size min_size;
};

// Runs `classifier` over the grey matrix. OpenCV's own threading is set to one thread once (the
// callers run on pools, one picture a thread). Errors pass to the caller.
std::vector<cv::Rect> detect_multi_scale(cv::CascadeClassifier& classifier, const cv::Mat& grey,
                                         const CascadeDetection& detection);

// A stand-in for the detection itself, for tests: no package in use ships a photo of a face.
using MultiScaleDetector =
    std::function<std::vector<cv::Rect>(cv::CascadeClassifier&, const cv::Mat&, const CascadeDetection&)>;

// While alive, replaces what is set: OpenCV's availability, the cascade folder (which must end
// with '/') and the detection. Made on one thread before the threads that use it start, and
// destroyed after they end; one at a time.
class ScopedVisionOpenCvOverride {
 public:
  struct Options {
    std::optional<bool> available;
    std::optional<std::string> cascade_folder;
    MultiScaleDetector detector;
  };
  explicit ScopedVisionOpenCvOverride(Options options);
  ~ScopedVisionOpenCvOverride();
  ScopedVisionOpenCvOverride(const ScopedVisionOpenCvOverride&) = delete;
  ScopedVisionOpenCvOverride& operator=(const ScopedVisionOpenCvOverride&) = delete;
};

}  // namespace kestrix
