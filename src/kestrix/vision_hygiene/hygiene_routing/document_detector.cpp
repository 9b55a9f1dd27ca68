/*
 * Runs one picture through an ordered cascade of tests and stops at the first that decides, so a
 * result carries both the answer and the step that gave it. The path form and the picture
 * overloads all end in run_cascade, which fills a DocumentMeasures from small resampled images and
 * hands it to decide_document_rules. In the path form a release callback closes the file and drops
 * the pixels midway, so every resampling has to come before it. An exception from the cascade is
 * reported at those entry points and becomes a false answer with step 0.
 */
#include "kestrix/vision_hygiene/hygiene_routing/document_detector.hpp"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <optional>
#include <tuple>
#include <vector>

#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/picture/image_errors.hpp"
#include "kestrix/picture/image_file.hpp"
#include "kestrix/picture/raster_ops.hpp"
#include "kestrix/picture/picture_reductions.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/document_line_tests.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/measured_picture.hpp"
#include "kestrix/vision_hygiene/vision_exif_core/camera_exif.hpp"
#include "kestrix/vision_hygiene/vision_exif_core/exif_extract.hpp"
#include "kestrix/vision_hygiene/vision_exif_core/face_detection.hpp"
#include "kestrix/vision_hygiene/vision_exif_core/photo_file.hpp"
#include "kestrix/vision_hygiene/vision_exif_core/sharpness_sky.hpp"

namespace kestrix {

namespace {

// The comparison is strict: a side of 120 passes, a side of 119 ends the cascade at step 3.
constexpr int kSmallestSide = 120;
// Ink darker than its surroundings needs a smaller difference than lighter ink. Against a
// background of 100, grey values up to 84 and from 122 up count as ink.
constexpr int kInkDarkDelta = 16;
constexpr int kInkLightDelta = 22;
constexpr int kTransitionStep = 6;
// Must stay equal to the size of the grey centre map made in run_cascade. Ink density and the
// bright share of the dark-screen rule both divide by it, so resizing the map alone would shift
// both against their limits.
constexpr double kGrayMapPixels = 128.0 * 128.0;

// Runs the cascade on the upright picture. `release` is called once the working copies exist:
// the path form closes its file there; nothing after it reads `upright`.
// `full_size`: the whole picture's upright size, which the size rules compare; the measures
// resample `upright`, the whole upright picture.
DocumentScanResult run_cascade(std::string_view ext_low, PictureReductions& upright_reductions,
                               std::pair<int, int> full_size, const ExifRecord& exif, const DocumentVisionTests& tests,
                               const std::function<void()>& release) {
  // Two sizes are in play: w and h feed the size and aspect rules, while pw and ph, the size of
  // the picture being resampled, place the crop boxes.
  const auto [w, h] = full_size;
  if (w < kSmallestSide || h < kSmallestSide) return {false, 3};
  const int pw = upright_reductions.width();
  const int ph = upright_reductions.height();

  // Kept in an optional so that it can be ended by hand before release() runs, and not only at the
  // end of the function.
  std::optional<RgbReductions> rgb_form(std::in_place, upright_reductions);
  PictureReductions& rgb = rgb_form->get();
  if (tests.open_sky_or_sea(rgb)) return {false, 4};

  const bool has_face = tests.human_face(rgb);
  const bool has_camera_hardware_exif = tests.camera_lens(exif);
  const bool monitor_landscape = is_pc_monitor_landscape(w, h, has_camera_hardware_exif);
  // A face ends the cascade whatever the working images would show: they are made only for the
  // pictures past it.
  if (has_face) {
    // The picture forms pass an empty release, and calling an empty std::function throws, hence
    // the test before the call.
    rgb_form.reset();
    if (release) release();
    return {false, 9};
  }

  // The two parts are resampled where they lie. The working images are worked out together, in
  // one pass over the picture for the RGB ones and one for the grey ones (the grey of the RGB
  // form is the grey of the picture itself), or taken where a measure before made them.
  const CropBox centre = crop_box(pw, ph, 0.15, 0.15, 0.85, 0.85);
  // A tall column through the middle, 44 % of the width and 80 % of the height: in a picture of
  // 1000 x 500 about x 280 to 720 and y 50 to 450. It catches a narrow sheet that fills too little
  // of the wider centre box.
  const CropBox strip = crop_box(pw, ph, 0.28, 0.1, 0.72, 0.9);
  const CropBox whole{0, 0, pw, ph};
  // Each entry repeats the filter, box and size of one of the calls below. Change an entry and its
  // call together, or the batch prepares an image that is not the one asked for.
  rgb.add_batch({{ResizeFilter::box, whole, 32, 32},
                 {ResizeFilter::bilinear, centre, 64, 64},
                 {ResizeFilter::bilinear, strip, 48, 64}});
  upright_reductions.add_grey_batch({{centre, 128, 128}, {whole, 256, 256}});
  const RgbaImage outer_thumb = rgb.box(32, 32);
  const RgbaImage rgb_roi = rgb.bilinear(centre, 64, 64);
  const RgbaImage strip_rgb = rgb.bilinear(strip, 48, 64);
  // The grey of the RGB form is the grey of the picture itself (alpha dropped, grey kept).
  const RgbaImage gray_roi = upright_reductions.grey(centre, 128, 128);
  // The blurred map serves as the local background for the ink count, so slow shading across a
  // page largely cancels out while thin strokes stand out.
  const RgbaImage bg_blur = box_blur(gray_roi, 3);
  // This one covers the whole picture, unlike the centre map above, because the text-band and
  // paper-edge tests look at the full frame.
  const RgbaImage gray_256 = upright_reductions.grey(256, 256);
  const RgbaImage outer_gray = to_grey(outer_thumb);
  const ChannelStats lum = mean_stddev(gray_roi);
  const double mean_lum = lum.mean();
  const double std_lum = lum.stddev();
  const double border_mean = outer_frame_mean(outer_gray);
  // From here on `rgb` refers to a destroyed object. What the rules below still need is already
  // held in local images and numbers, and a new measure that resamples has to be added above this
  // line.
  rgb_form.reset();
  if (release) release();

  DocumentMeasures m;
  m.ext_low = std::string(ext_low);
  m.has_camera_hardware_exif = has_camera_hardware_exif;
  m.is_pc_monitor_landscape = monitor_landscape;
  m.mean_lum = mean_lum;
  m.border_mean = border_mean;
  // The second share includes the first, so ratio_slide is never below ratio_paper, and likewise
  // for the strip.
  std::tie(m.ratio_paper, m.ratio_slide) = _measure_surface_ratios(rgb_roi.rgba);
  std::tie(m.strip_paper, m.strip_slide) = _measure_surface_ratios(strip_rgb.rgba);

  // Repeats the first limits of dark_screen_rule to spare other pictures the edge filter. Widening
  // those limits in the rule alone would change nothing here.
  if (!has_camera_hardware_exif && mean_lum < 58.0 && std_lum > 16.0) {
    const double edge_mean = mean_stddev(edge3x3(gray_roi, 0)).mean();
    const int bright = static_cast<int>(std::count_if(gray_roi.rgba.begin(), gray_roi.rgba.end(), [](std::uint8_t v) { return v > 110; }));
    if (dark_screen_rule(has_camera_hardware_exif, mean_lum, std_lum, edge_mean, bright)) return {true, 10};
  }
  // Ends the cascade before any ink is counted. The PNG rule in decide_document_rules therefore
  // gets from here only PNG pictures with a mean below 140.
  if (!has_camera_hardware_exif && m.ext_low == ".png" && mean_lum >= 140.0) return {true, 11};

  const InkCounts ink = count_ink_pixels(gray_roi, bg_blur, kInkDarkDelta, kInkLightDelta);
  m.ink_density = static_cast<double>(ink.total) / kGrayMapPixels;
  // Rows and columns are counted separately and the larger number is taken, so lines of text
  // running down the picture count as much as lines running across.
  m.text_line_transitions =
      std::max(count_transitions(ink.rows, kTransitionStep), count_transitions(ink.cols, kTransitionStep));

  // Taken from the full size because gray_256 is square whatever the picture's shape: its own
  // aspect would be 1.0, below the 1.1 that the paper-edge test asks for.
  const double ratio = static_cast<double>(std::max(w, h)) / static_cast<double>(std::max(1, std::min(w, h)));
  m.has_periodicity = _check_horizontal_projection_periodicity(gray_256);
  m.has_paper_edges = _check_enclosed_paper_edges(gray_256, ratio);
  return decide_document_rules(m);
}

// The class of the error picks the wording: I/O errors say the file cannot be inspected, others
// are reported as unexpected.
void report_failure(std::string_view name, const std::exception& e) {
  if (image_error_class(e).is_io_class) {
    write_stderr_line("[DOCUMENT SCAN I/O ERROR] Cannot inspect '" + std::string(name) + "': " + photo_error_text(e));
  } else {
    write_stderr_line("[DOCUMENT SCAN WARNING] Unexpected error on '" + std::string(name) + "': " + photo_error_text(e));
  }
}

void report_unknown(std::string_view name) {
  write_stderr_line("[DOCUMENT SCAN WARNING] Unexpected error on '" + std::string(name) + "': unknown error");
}

}  // namespace

// Rethrows the stored exception to sort it by type, so a caller's own failure gets the same line
// as one caught here. `error` must hold an exception, as rethrowing a null pointer is undefined.
void report_document_scan_failure(std::string_view name, std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    report_failure(name, e);
  } catch (...) {
    report_unknown(name);
  }
}

// Built once, on the first call, which the language makes safe across threads; the reference stays
// valid for the rest of the program.
const DocumentVisionTests& default_document_vision_tests() {
  static const DocumentVisionTests tests{
      [](PictureReductions& rgb) { return is_open_sky_or_sea(rgb); },
      [](PictureReductions& rgb) { return contains_human_face(rgb); },
      [](const ExifRecord& exif) { return has_physical_camera_lens_exif(exif); },
  };
  return tests;
}

// The colour (200, 160, 180) gives 40 / 200 = 0.2. Black is handled apart to avoid dividing by
// zero.
double pixel_saturation(int r, int g, int b) {
  const int max_c = std::max({r, g, b});
  const int min_c = std::min({r, g, b});
  return max_c == 0 ? 0.0 : static_cast<double>(max_c - min_c) / static_cast<double>(max_c);
}

// Bright and nearly colourless: (200, 190, 170) has saturation 0.15 and maximum 200, so it passes.
// A grey of exactly 158 does not.
bool is_paper_pixel(int r, int g, int b) { return pixel_saturation(r, g, b) < 0.22 && std::max({r, g, b}) > 158; }

// Paper is ruled out first, so no pixel counts as both. The colour (150, 170, 200) has saturation
// 0.25, too much for paper, but is bright, under 0.4 and not reddish, so it is screen.
bool is_screen_pixel(int r, int g, int b) {
  if (is_paper_pixel(r, g, b)) return false;
  return std::max({r, g, b}) > 165 && b >= r - 8 && pixel_saturation(r, g, b) < 0.4;
}

// With 30 paper and 20 screen pixels out of 100 the result is (0.3, 0.5). An empty sequence gives
// two zeros, and one or two bytes left over at the end are ignored.
std::pair<double, double> _measure_surface_ratios(std::span<const std::uint8_t> rgb_seq) {
  std::size_t paper = 0;
  std::size_t screen = 0;
  const std::size_t pixels = rgb_seq.size() / 3;
  for (std::size_t i = 0; i < pixels; ++i) {
    const int r = rgb_seq[3 * i], g = rgb_seq[3 * i + 1], b = rgb_seq[3 * i + 2];
    if (is_paper_pixel(r, g, b)) {
      ++paper;
    } else if (is_screen_pixel(r, g, b)) {
      ++screen;
    }
  }
  const double total = static_cast<double>(std::max<std::size_t>(1, pixels));
  return {static_cast<double>(paper) / total, static_cast<double>(paper + screen) / total};
}

InkCounts count_ink_pixels(const RgbaImage& gray, const RgbaImage& background, int dark_delta, int light_delta) {
  // The loop reads the background at the grey map's coordinates, so unequal sizes or other channel
  // counts are refused before any pixel is read.
  if (!gray.well_formed() || !background.well_formed() || gray.channels != 1 || background.channels != 1 ||
      gray.width != background.width || gray.height != background.height) {
    throw InvalidArgumentError("the ink map takes two grey pictures of one size");
  }
  InkCounts ink;
  ink.rows.assign(static_cast<std::size_t>(gray.height), 0);
  ink.cols.assign(static_cast<std::size_t>(gray.width), 0);
  for (int r = 0; r < gray.height; ++r) {
    for (int c = 0; c < gray.width; ++c) {
      const int p = *gray.at(c, r);
      const int b = *background.at(c, r);
      // With a background of 200 a pixel of 184 is just ink (difference 16). A pixel of 100 on 80
      // is not, since the light side needs 22. Each ink pixel adds one to its row, its column and
      // the total, so both lists sum to the total.
      if (b - p >= dark_delta || p - b >= light_delta) {
        ++ink.rows[static_cast<std::size_t>(r)];
        ++ink.cols[static_cast<std::size_t>(c)];
        ++ink.total;
      }
    }
  }
  return ink;
}

// For counts 0, 7, 8, 1 and a minimum of 6 the result is 2: the rise to 7 and the fall to 1. A
// line of text thus tends to add two, one at each edge. Lists with fewer than two entries give 0.
int count_transitions(const std::vector<int>& counts, int min_change) {
  int transitions = 0;
  for (std::size_t i = 1; i < counts.size(); ++i) {
    if (std::abs(counts[i] - counts[i - 1]) >= min_change) ++transitions;
  }
  return transitions;
}

// 1280 x 1024 gives exactly 1.25 and passes, 1920 x 1080 gives about 1.78, and 3440 x 1440 gives
// about 2.39 and fails.
bool is_pc_monitor_landscape(int w, int h, bool has_camera_hardware_exif) {
  if (has_camera_hardware_exif || w <= h || w < 1024) return false;
  const double ratio = static_cast<double>(std::max(w, h)) / static_cast<double>(std::max(1, std::min(w, h)));
  return ratio >= 1.25 && ratio <= 2.25;
}

double outer_frame_mean(const RgbaImage& outer_gray) {
  if (!outer_gray.well_formed() || outer_gray.channels != 1 || outer_gray.width != 32 || outer_gray.height != 32) {
    throw InvalidArgumentError("the frame mean takes a 32 x 32 grey picture");
  }
  long sum = 0;
  int count = 0;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      // Leaves out the inner 26 x 26 block (3 to 28 both ways), so 1024 - 676 = 348 values are
      // summed.
      if (y < 3 || y > 28 || x < 3 || x > 28) {
        sum += *outer_gray.at(x, y);
        ++count;
      }
    }
  }
  return static_cast<double>(sum) / static_cast<double>(count);
}

bool dark_screen_rule(bool has_camera_hardware_exif, double mean_lum, double std_lum, double edge_mean,
                      int bright_text_pixels) {
  // The negated comparisons make a measure that is not a number fail the rule instead of slipping
  // through.
  if (has_camera_hardware_exif || !(mean_lum < 58.0) || !(std_lum > 16.0) || !(edge_mean > 16.0)) return false;
  const double share = static_cast<double>(bright_text_pixels) / kGrayMapPixels;
  // Of 16384 pixels, between 246 and 6553 must be bright: enough for some text, too few for a
  // bright surface.
  return share >= 0.015 && share <= 0.4;
}

bool is_framed_monitor_screen(const DocumentMeasures& m) {
  // Two independent routes. The first wants a centre clearly brighter than the border, such as 150
  // against 110, with much bright surface; the second ignores brightness and relies on edges, text
  // bands and a moderate amount of ink.
  if (m.mean_lum - m.border_mean >= 34.0 && m.ratio_slide >= 0.44 && m.text_line_transitions >= 12) return true;
  return m.has_paper_edges && m.has_periodicity && m.ink_density >= 0.03 && m.ink_density <= 0.38 &&
         m.text_line_transitions >= 16;
}

// The order matters, as the first rule that holds fixes the step. The rules up to step 17 can only
// answer true and otherwise fall through, while the steps after them close the decision.
DocumentScanResult decide_document_rules(const DocumentMeasures& m) {
  const double slide_max = std::max(m.ratio_slide, m.strip_slide);
  const double paper_max = std::max(m.ratio_paper, m.strip_paper);
  const int tlt = m.text_line_transitions;
  if (!m.has_camera_hardware_exif && m.ext_low == ".png" && (slide_max >= 0.35 || tlt >= 12)) return {true, 15};
  if (m.is_pc_monitor_landscape && slide_max >= 0.4 && (m.has_periodicity || tlt >= 10)) return {true, 16};
  if (m.strip_paper >= 0.54 && m.ink_density >= 0.022 && m.ink_density <= 0.36 && tlt >= 13) return {true, 17};
  // Pictures with lens EXIF are settled inside this block and never reach the looser groups of
  // step 19. A false answer from here carries step 18 too.
  if (m.has_camera_hardware_exif) {
    if (is_framed_monitor_screen(m)) return {true, 18};
    if (m.mean_lum >= 148.0 && m.ratio_paper >= 0.54 && m.has_periodicity && m.has_paper_edges &&
        m.ink_density >= 0.025 && m.ink_density <= 0.34 && tlt >= 20) {
      return {true, 18};
    }
    return {m.mean_lum >= 152.0 && m.ratio_slide >= 0.62 && m.has_periodicity && m.has_paper_edges && tlt >= 20, 18};
  }
  // Bright paper needs only some text lines, whereas the slide share, which also counts bluish
  // screen pixels, must be higher and come with regular text bands.
  const bool paper_group = paper_max >= 0.42 && tlt >= 10;
  const bool slide_group = m.has_periodicity && slide_max >= 0.48 && tlt >= 10;
  return {paper_group || slide_group, 19};
}

DocumentScanResult document_scan_picture(std::string_view ext_low, const RgbaImage& upright, const ExifRecord& exif,
                                         std::string_view name, const DocumentVisionTests& tests) {
  return document_scan_picture(ext_low, upright, {upright.width, upright.height}, exif, name, tests);
}

DocumentScanResult document_scan_picture(std::string_view ext_low, const RgbaImage& upright,
                                         std::pair<int, int> full_size, const ExifRecord& exif, std::string_view name,
                                         const DocumentVisionTests& tests) {
  PictureReductions reductions(upright);
  return document_scan_picture(ext_low, reductions, full_size, exif, name, tests);
}

DocumentScanResult document_scan_picture(std::string_view ext_low, PictureReductions& upright,
                                         std::pair<int, int> full_size, const ExifRecord& exif, std::string_view name,
                                         const DocumentVisionTests& tests) {
  try {
    // The empty braces pass no release callback: the caller owns the picture and keeps it.
    return run_cascade(ext_low, upright, full_size, exif, tests, {});
  } catch (const std::exception& e) {
    report_failure(name, e);
  } catch (...) {
    report_unknown(name);
  }
  return {false, 0};
}

DocumentScanResult document_scan_path(const std::string& image_path, const DocumentVisionTests& tests,
                                      MeasureForm form) {
  const std::string_view name = path_file_name(path_without_trailing_slashes(image_path));
  try {
    const std::string ext_low = file_extension(image_path);
    ImageFile file = open_photo(image_path);
    const ExifRecord exif = extract_image_exif_safe(file);
    MeasuredPicture upright = decode_measured_picture(file, true, form);
    PictureReductions reductions(upright.pixels, form);
    // The full size goes in apart from the pixels, so the size rules hold even where the decoded
    // picture is smaller. The callback captures by reference, which works because it runs only
    // within this call.
    return run_cascade(ext_low, reductions, {upright.full_width, upright.full_height}, exif, tests,
                       [&file, &upright] {
                         file.close();
                         // Assigning an empty image gives up the decoded pixels, so they are not
                         // held while the remaining measures run.
                         upright.pixels = RgbaImage{};
                       });
  } catch (const std::exception& e) {
    report_failure(name, e);
  } catch (...) {
    report_unknown(name);
  }
  return {false, 0};
}

bool is_document_or_screenshot_advanced(const std::string& image_path, const DocumentVisionTests& tests,
                                        MeasureForm form) {
  // Drops the step, so a file that failed reads the same as an ordinary photograph; callers that
  // must tell them apart need document_scan_path.
  return document_scan_path(image_path, tests, form).answer;
}

bool is_document_or_screenshot_advanced(const std::string& image_path) {
  return is_document_or_screenshot_advanced(image_path, default_document_vision_tests());
}

bool is_document_or_screenshot_picture(std::string_view ext_low, const RgbaImage& upright, const ExifRecord& exif,
                                       std::string_view name, const DocumentVisionTests& tests) {
  return document_scan_picture(ext_low, upright, exif, name, tests).answer;
}

bool is_document_or_screenshot_picture(std::string_view ext_low, const RgbaImage& upright, const ExifRecord& exif,
                                       std::string_view name) {
  return is_document_or_screenshot_picture(ext_low, upright, exif, name, default_document_vision_tests());
}

}  // namespace kestrix
