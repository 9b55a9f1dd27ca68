#include "kestrix/vision_hygiene/vision_exif_core/face_detection.hpp"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/picture/picture_reductions.hpp"
#include "kestrix/picture/raster_ops.hpp"
#include "kestrix/vision_hygiene/vision_exif_core/opencv_cascades.hpp"

namespace kestrix {

namespace {

constexpr int kMinSide = 60;
constexpr int kDetectBox = 320;
const CascadeDetection kFaceDetection{FRONTAL_FACE_CASCADE, 1.15, 4, cv::Size(22, 22)};

constexpr int kCrop = 64;
constexpr double kSkinRatio = 0.11;
constexpr double kGreyDeviation = 28.0;
constexpr int kBlock = 16;
constexpr int kBlockStep = 8;
constexpr int kLastBlockOffset = 40;
constexpr int kBlockSkin = 96;
constexpr int kBlockRange = 55;

// Set by the first failure of the OpenCV stage in the process; the warning is written once.
std::atomic<bool> _cv2_warned{false};

// One atomic test-and-set, so the line is written once however many threads fail at once.
void warn_cascade_failure_once(const std::string& error) {
  if (_cv2_warned.exchange(true)) return;
  write_stderr_line("[FACE CASCADE WARNING] OpenCV face detection failed, falling back to the skin-tone heuristic: " +
                    error);
}

// The OpenCV stage: true for a detection, false when OpenCV finds nothing or its cascade is
// empty. Throws on any failure.
bool opencv_finds_face(PictureReductions& rgb) {
  cv::CascadeClassifier& classifier = _get_haar_cascade(FRONTAL_FACE_CASCADE);
  if (classifier.empty()) return false;
  RgbaImage small = rgb.bilinear_fit_within(kDetectBox, kDetectBox);
  const cv::Mat colour(small.height, small.width, CV_8UC3, small.rgba.data(), small.stride());
  cv::Mat grey;
  cv::cvtColor(colour, grey, cv::COLOR_RGB2GRAY);
  return !detect_multi_scale(classifier, grey, kFaceDetection).empty();
}

}  // namespace

bool is_light_med_skin(int r, int g, int b) {
  const int hi = std::max({r, g, b});
  const int lo = std::min({r, g, b});
  return r > 95 && g > 40 && b > 20 && hi - lo > 15 && std::abs(r - g) > 15 && r > g && r > b;
}

bool is_deep_skin(int r, int g, int b) {
  return r >= 42 && r <= 125 && g >= 22 && g <= 85 && b >= 12 && b <= 65 && r > g && g > b && r - g >= 8 &&
         r - b >= 14;
}

bool skin_tone_face_heuristic(const RgbaImage& rgb) {
  PictureReductions reductions(rgb);
  return skin_tone_face_heuristic(reductions);
}

bool skin_tone_face_heuristic(PictureReductions& reductions) {
  // The central part is resampled where it lies: no copy of it.
  const RgbaImage patch =
      reductions.bilinear(crop_box(reductions.width(), reductions.height(), 0.10, 0.08, 0.90, 0.78), kCrop, kCrop);
  std::vector<std::uint8_t> skin_mask(static_cast<std::size_t>(kCrop * kCrop), 0);
  int skin = 0;
  for (std::size_t i = 0; i < skin_mask.size(); ++i) {
    const std::uint8_t* p = &patch.rgba[i * 3];
    if (is_light_med_skin(p[0], p[1], p[2]) || is_deep_skin(p[0], p[1], p[2])) {
      skin_mask[i] = 1;
      ++skin;
    }
  }
  const double skin_ratio = static_cast<double>(skin) / static_cast<double>(kCrop * kCrop);
  const RgbaImage grey = to_grey(patch);
  if (skin_ratio > kSkinRatio && mean_stddev(grey).stddev() > kGreyDeviation) return true;
  for (int by = 0; by <= kLastBlockOffset; by += kBlockStep) {
    for (int bx = 0; bx <= kLastBlockOffset; bx += kBlockStep) {
      int blk_skin = 0;
      int lo = 255, hi = 0;
      for (int y = by; y < by + kBlock; ++y) {
        for (int x = bx; x < bx + kBlock; ++x) {
          const std::size_t i = static_cast<std::size_t>(y * kCrop + x);
          blk_skin += skin_mask[i];
          lo = std::min<int>(lo, grey.rgba[i]);
          hi = std::max<int>(hi, grey.rgba[i]);
        }
      }
      if (blk_skin >= kBlockSkin && hi - lo >= kBlockRange) return true;
    }
  }
  return false;
}

bool contains_human_face(const RgbaImage& img_rgb, MeasureForm form) {
  PictureReductions reductions(img_rgb, form);
  return contains_human_face(reductions);
}

bool contains_human_face(PictureReductions& picture) {
  try {
    if (!picture.has_pixels()) throw InvalidArgumentError("the picture has no readable pixels");
    // An RGB picture is read where it is; any other layout is converted into a copy.
    RgbReductions rgb_form(picture);
    PictureReductions& rgb = rgb_form.get();
    if (rgb.width() < kMinSide || rgb.height() < kMinSide) return false;
    // A face is found when the cascade or the skin-tone heuristic finds one. The heuristic looks
    // at a 64 x 64 crop, a small part of the cascade's work: it goes first, and the cascade runs
    // only where it finds no face. A heuristic that fails decides nothing until the cascade has
    // had its say, so every picture gets the answer and the lines of the cascade first, heuristic
    // second.
    std::exception_ptr heuristic_failure;
    try {
      if (skin_tone_face_heuristic(rgb)) return true;
    } catch (...) {
      heuristic_failure = std::current_exception();
    }
    if (vision_opencv_available()) {
      try {
        if (opencv_finds_face(rgb)) return true;
      } catch (const std::exception& e) {
        warn_cascade_failure_once(e.what());
      } catch (...) {
        warn_cascade_failure_once("unknown error");
      }
    }
    if (heuristic_failure) std::rethrow_exception(heuristic_failure);
    return false;
  } catch (const std::exception& e) {
    write_stderr_line(std::string("[FACE LOCK WARNING] Heuristic evaluation error: ") + e.what());
    return false;
  } catch (...) {
    write_stderr_line("[FACE LOCK WARNING] Heuristic evaluation error: unknown error");
    return false;
  }
}

void reset_face_cascade_warning_for_tests() { _cv2_warned.store(false); }

}  // namespace kestrix
