#pragma once
// Phone and desktop screenshots, game captures, banners, memes, stickers and messenger images
// among pictures without camera-lens EXIF: the fast hygiene check of the photo ingest asks
// is_mobile_screenshot_or_digital_banner about each still image that passed its own tests. Camera
// photos, documents (collected later by the document pass) and ordinary pictures stay in place.
//
// One decode per call: every measure, the classifier of non-camera pictures and the document
// detector work on the one upright picture, and the face, sky and document answers are computed at
// most once. Never raises; a failure gives one line and the keeping verdict:
//
//   "[SCREENSHOT I/O ERROR] Cannot inspect '<name>': <error>"      the file cannot be read
//   "[SCREENSHOT PARSE WARNING] Unexpected error on '<name>': <error>"   anything else

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "kestrix/picture/rgba_image.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/document_detector.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/hygiene_verdict.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/picture_answers.hpp"
#include "kestrix/vision_hygiene/vision_exif_core/exif_record.hpp"

namespace kestrix {

HygieneVerdict is_mobile_screenshot_or_digital_banner(const std::string& image_path);
HygieneVerdict is_mobile_screenshot_or_digital_banner(const std::string& image_path, const DocumentVisionTests& tests);

// The rule for a picture in which a face was found.
HygieneVerdict _route_detected_face_hygiene(bool fname_is_msg, bool is_low_res_face, const ExifRecord* exif,
                                            bool strong_ui_text_edges, double dominant_flat_color_ratio);

// ---- The measures and the rule chain, shared with the single-open inspector ------------------

// Desktop-monitor aspect ratios: 16:9, 16:10, 4:3, 5:4, 21:9.
inline constexpr std::array<double, 5> PC_SCREEN_RATIOS = {1.7777777777777777, 1.6, 1.3333333333333333, 1.25,
                                                           2.3333333333333335};

struct ScreenMeasures {
  int w = 0;
  int h = 0;
  bool fname_is_msg = false;
  double ratio = 1.0;
  bool is_portrait = false;
  bool is_pc_monitor_landscape = false;
  bool is_mobile_screen_ratio = false;
  bool has_face = false;
  bool has_sky = false;
  double edge_mean = 0.0;
  double edge_stddev = 0.0;
  bool sharp_ui_edges = false;
  double dominant_flat_color_ratio = 0.0;
  double mean_bright = 0.0;
  bool strong_ui_text_edges = false;
  double bpp_b = 0.0;
  bool is_low_res_face = false;
};

// The shape measures of a w x h picture.
double screen_ratio(int w, int h);
bool screen_is_pc_monitor_landscape(int w, int h);
bool screen_is_mobile_ratio(int w, int h);

// Every measure of the upright picture in `answers`, in the order the rules define them.
// `file_size`: the file's size in bytes (0 when unknown); `ext_low`: its extension.
ScreenMeasures compute_screen_measures(PictureAnswers& answers, std::int64_t file_size, std::string_view ext_low,
                                       bool fname_is_msg);

// The rules after the measures (face routing, banner, mobile, desktop, PNG, flat banner,
// messenger). With `document_ends_desktop_rule` (the single-open inspector), a desktop-shaped
// picture that the document detector accepts keeps its place at once.
HygieneVerdict screen_rule_chain(const ScreenMeasures& m, PictureAnswers& answers, std::string_view ext_low,
                                 bool document_ends_desktop_rule);

}  // namespace kestrix
