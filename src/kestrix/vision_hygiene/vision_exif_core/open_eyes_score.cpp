/*
 * Grades one photo in stages: a face check, then face and eye cascades, then a test of grey levels
 * in the band where eyes usually sit. The cascade stage hands over to the band test by returning
 * nullopt or by throwing. Helpers let their errors out, and the scoring function turns them into a
 * warning or the lowest score. All stages work from one upright RGB picture.
 */
#include "kestrix/vision_hygiene/vision_exif_core/open_eyes_score.hpp"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <exception>
#include <optional>
#include <string>

#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/picture/exif_transpose.hpp"
#include "kestrix/picture/image_errors.hpp"
#include "kestrix/picture/raster_ops.hpp"
#include "kestrix/vision_hygiene/vision_exif_core/face_detection.hpp"
#include "kestrix/vision_hygiene/vision_exif_core/opencv_cascades.hpp"
#include "kestrix/vision_hygiene/vision_exif_core/photo_file.hpp"

namespace kestrix {

namespace {

constexpr int kDetectBox = 640;
const CascadeDetection kFaceDetection{FRONTAL_FACE_CASCADE, 1.15, 4, cv::Size(40, 40)};
const CascadeDetection kEyeDetection{EYE_CASCADE, 1.1, 3, cv::Size(10, 10)};
constexpr double kEyeRegion = 0.6;

constexpr int kBandWidth = 80;
constexpr int kBandHeight = 40;
constexpr int kDarkBelow = 55;
constexpr double kBandDeviation = 28.0;
constexpr double kDarkMin = 0.03;
constexpr double kDarkMax = 0.35;

// The OpenCV stage: the score, or nullopt when the face cascade is empty (the band test decides).
// Throws on any failure.
std::optional<double> opencv_eyes_score(const RgbaImage& rgb) {
  // Both references can be held at once: the cache is a std::map, so adding the second classifier
  // does not move the first.
  cv::CascadeClassifier& faces_cascade = _get_haar_cascade(FRONTAL_FACE_CASCADE);
  cv::CascadeClassifier& eyes_cascade = _get_haar_cascade(EYE_CASCADE);
  if (faces_cascade.empty()) return std::nullopt;
  RgbaImage small = fit_within(rgb, kDetectBox, kDetectBox, ResizeFilter::bilinear);
  // This matrix only wraps the pixels of `small`, which must outlive it and hold three bytes a
  // pixel.
  const cv::Mat colour(small.height, small.width, CV_8UC3, small.rgba.data(), small.stride());
  cv::Mat grey;
  cv::cvtColor(colour, grey, cv::COLOR_RGB2GRAY);
  const std::vector<cv::Rect> faces = detect_multi_scale(faces_cascade, grey, kFaceDetection);
  std::size_t best_eyes = 0;
  if (!eyes_cascade.empty()) {
    for (const cv::Rect& f : faces) {
      // The cast drops the fraction: a face box 101 high gives int(60.6) = 60 rows.
      const cv::Mat roi_upper = grey(cv::Range(f.y, f.y + static_cast<int>(kEyeRegion * f.height)), cv::Range(f.x, f.x + f.width));
      // The best single face counts, not the sum: two faces with one eye each give 1, not a pair.
      best_eyes = std::max(best_eyes, detect_multi_scale(eyes_cascade, roi_upper, kEyeDetection).size());
    }
  }
  if (best_eyes >= 2) return OPEN_EYES_TWO;
  if (best_eyes == 1 || !faces.empty()) return OPEN_EYES_ONE_OR_NONE;
  // Reached when the skin heuristic saw a face but the cascade did not; this is a verdict, so the
  // band test is not asked.
  return OPEN_EYES_NO_FACE;
}

void warn_opencv_stage(const std::string& name, const std::string& error) {
  write_stderr_line("[OPENCV EYES WARNING] OpenCV eye detection failed, falling back to the eye band test '" + name +
                    "': " + error);
}

}  // namespace

bool eye_band_test(const RgbaImage& rgb) {
  const RgbaImage band =
      resize_bilinear(to_grey(crop(rgb, crop_box(rgb.width, rgb.height, 0.25, 0.18, 0.75, 0.45))), kBandWidth, kBandHeight);
  const double deviation = mean_stddev(band).stddev();
  const auto dark_pupils = std::count_if(band.rgba.begin(), band.rgba.end(), [](std::uint8_t v) { return v < kDarkBelow; });
  const double dark = static_cast<double>(dark_pupils) / static_cast<double>(kBandWidth * kBandHeight);
  // Both dark limits are inclusive: of 3200 values, 96 (0.03) and 1120 (0.35) still pass. A flat
  // band fails on deviation whatever its darkness.
  return deviation > kBandDeviation && dark >= kDarkMin && dark <= kDarkMax;
}

double calc_open_eyes_face_clarity_score(const std::string& image_path) {
  const std::string name(path_file_name(path_without_trailing_slashes(image_path)));
  try {
    RgbaImage rgb;
    {
      // The inner block destroys the file object before detection starts; only the upright pixels
      // go on, as the eye regions are measured from the top.
      ImageFile file = open_photo(image_path);
      const int orientation = file.header().orientation;
      rgb = to_rgb(exif_transpose_safe(file.decode(), orientation));
    }
    if (!contains_human_face(rgb)) return OPEN_EYES_NO_FACE;
    if (vision_opencv_available()) {
      try {
        // Tests whether a score is present, not its value: a held 0.0 is returned too.
        if (const auto score = opencv_eyes_score(rgb)) return *score;
      } catch (const std::exception& e) {
        warn_opencv_stage(name, e.what());
      } catch (...) {
        warn_opencv_stage(name, "unknown error");
      }
    }
    return eye_band_test(rgb) ? OPEN_EYES_BAND_PASSED : OPEN_EYES_BAND_FAILED;
  } catch (const std::exception& e) {
    if (image_error_class(e).is_io_class) {
      write_stderr_line("[EYES CHECK I/O ERROR] Cannot read '" + name + "': " + photo_error_text(e));
    } else {
      write_stderr_line("[EYES CHECK ERROR] Unexpected failure on '" + name + "': " + photo_error_text(e));
    }
    return OPEN_EYES_NO_FACE;
  } catch (...) {
    write_stderr_line("[EYES CHECK ERROR] Unexpected failure on '" + name + "': unknown error");
    return OPEN_EYES_NO_FACE;
  }
}

}  // namespace kestrix
