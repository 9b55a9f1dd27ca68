#pragma once
// The document and screen detector: does one picture show a paper document, a receipt, an
// invoice, a photographed monitor, a dark terminal or a desktop screenshot rather than an
// ordinary photograph? It decodes the picture once, makes ten small working copies of the
// upright picture and runs a fixed cascade: exits for pictures too small, showing open sky or
// sea, or showing a face; two early rules (dark screen, bright PNG) for pictures without
// camera-lens EXIF; then rules on ink density, text lines and bright surfaces. Camera-lens EXIF is
// the strongest switch: such a picture must show a framed bright screen or a bright sheet with
// text lines and paper edges.
//
// Two layers give the same answer: the path form opens and decodes the file itself; the picture
// form takes the extension, the upright picture and its EXIF record from a caller that decoded
// the file already. Neither raises: trouble gives one line on standard error and false.
//
//   "[DOCUMENT SCAN I/O ERROR] Cannot inspect '<name>': <error>"      the file cannot be read
//   "[DOCUMENT SCAN WARNING] Unexpected error on '<name>': <error>"   anything else
//
// <name> is the last component of the path as passed. Safe on many threads at once.

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrix/picture/picture_reductions.hpp"
#include "kestrix/picture/rgba_image.hpp"
#include "kestrix/vision_hygiene/vision_exif_core/exif_record.hpp"

namespace kestrix {

// The three answers of the vision core that the document rules use. By default the vision
// core's own tests; a test replaces them to make the rules' inputs exact. The picture tests are
// handed the reductions of the RGB form of the measured picture (its picture() is that RGB form),
// so that they resample the one picture with the other measures.
struct DocumentVisionTests {
  std::function<bool(PictureReductions&)> open_sky_or_sea;
  std::function<bool(PictureReductions&)> human_face;
  std::function<bool(const ExifRecord&)> camera_lens;
};
// is_open_sky_or_sea, contains_human_face and has_physical_camera_lens_exif.
const DocumentVisionTests& default_document_vision_tests();

bool is_document_or_screenshot_advanced(const std::string& image_path);
// `form`: how the detector decodes and resamples (the same answer either way).
bool is_document_or_screenshot_advanced(const std::string& image_path, const DocumentVisionTests& tests,
                                        MeasureForm form = MeasureForm::fast);

// The picture form: `ext_low` as file_extension gives it, `upright` the picture turned upright
// (any channel layout), `exif` its record as decoded, `name` the file name for the diagnostic
// line.
bool is_document_or_screenshot_picture(std::string_view ext_low, const RgbaImage& upright, const ExifRecord& exif,
                                       std::string_view name);
bool is_document_or_screenshot_picture(std::string_view ext_low, const RgbaImage& upright, const ExifRecord& exif,
                                       std::string_view name, const DocumentVisionTests& tests);

// Where the cascade answered: the step of the exit or rule that decided (3, 4, 9, 10, 11, 15 to
// 19; 18 for each of its three branches), or 0 when a failure ended the call.
struct DocumentScanResult {
  bool answer = false;
  int step = 0;
};
DocumentScanResult document_scan_path(const std::string& image_path, const DocumentVisionTests& tests,
                                      MeasureForm form = MeasureForm::fast);
DocumentScanResult document_scan_picture(std::string_view ext_low, const RgbaImage& upright, const ExifRecord& exif,
                                         std::string_view name, const DocumentVisionTests& tests);
// The same with the size the size rules compare given apart: `full_size` (width, height), the
// whole upright picture's, as `upright` is; the measures resample `upright`.
DocumentScanResult document_scan_picture(std::string_view ext_low, const RgbaImage& upright,
                                         std::pair<int, int> full_size, const ExifRecord& exif, std::string_view name,
                                         const DocumentVisionTests& tests);
// The same with the reductions of the upright picture (`upright.picture()`) given: the detector
// asks its working images of them, as one later batch made once the picture is past its sky and
// face exits, in the form they were made for.
DocumentScanResult document_scan_picture(std::string_view ext_low, PictureReductions& upright,
                                         std::pair<int, int> full_size, const ExifRecord& exif, std::string_view name,
                                         const DocumentVisionTests& tests);

// The line the path form writes when the file cannot be opened or decoded (`error` holds what
// was thrown), for a caller that opened and decoded the file itself.
void report_document_scan_failure(std::string_view name, std::exception_ptr error);

// ---- The measures and rules, each on its own ------------------------------------------------

// (max - min) / max of the three channels; 0.0 for black.
double pixel_saturation(int r, int g, int b);
bool is_paper_pixel(int r, int g, int b);
// Bright, neutral to bluish, and not paper.
bool is_screen_pixel(int r, int g, int b);
// (paper share, paper-and-screen share) of an RGB pixel sequence (three bytes a pixel).
std::pair<double, double> _measure_surface_ratios(std::span<const std::uint8_t> rgb_seq);

struct InkCounts {
  std::vector<int> rows;
  std::vector<int> cols;
  int total = 0;
};
// The ink pixels of a grey map against its blurred background (both 1 channel, same size): a
// pixel p with background b is ink when b - p >= dark_delta or p - b >= light_delta.
InkCounts count_ink_pixels(const RgbaImage& gray, const RgbaImage& background, int dark_delta, int light_delta);
// Positions i from 1 on whose count differs from the one before by at least `min_change`.
int count_transitions(const std::vector<int>& counts, int min_change);

// No camera-lens EXIF, wider than high, at least 1024 wide, aspect 1.25 to 2.25 (included).
bool is_pc_monitor_landscape(int w, int h, bool has_camera_hardware_exif);
// The mean of the outer frame three pixels wide of a 32 x 32 grey picture (348 values).
double outer_frame_mean(const RgbaImage& outer_gray);

// The dark-screen rule on its measures.
bool dark_screen_rule(bool has_camera_hardware_exif, double mean_lum, double std_lum, double edge_mean,
                      int bright_text_pixels);

// What the framed-monitor test and the closing document rules read.
struct DocumentMeasures {
  std::string ext_low;
  bool has_camera_hardware_exif = false;
  bool is_pc_monitor_landscape = false;
  double mean_lum = 0.0;
  double border_mean = 0.0;
  double ratio_paper = 0.0;
  double ratio_slide = 0.0;
  double strip_paper = 0.0;
  double strip_slide = 0.0;
  double ink_density = 0.0;
  int text_line_transitions = 0;
  bool has_periodicity = false;
  bool has_paper_edges = false;
};
bool is_framed_monitor_screen(const DocumentMeasures& m);
// The closing document rules in order (PNG slide, monitor landscape, paper strip, framed
// monitor, paper or slide group): the answer and the rule that gave it.
DocumentScanResult decide_document_rules(const DocumentMeasures& m);

}  // namespace kestrix
