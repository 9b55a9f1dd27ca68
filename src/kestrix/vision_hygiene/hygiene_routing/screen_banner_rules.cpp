/*
 * Reaches a keep or junk verdict through a ladder of tests in which the first match decides.
 * Folder and extension are judged before the file is opened; after the decode, a camera lens in
 * the EXIF keeps the photo, and the classifier of non-camera pictures may set it aside. What
 * remains is measured once into a ScreenMeasures, which screen_rule_chain reads together with the
 * remembered answers. The chain asks the document detector only in its desktop, PNG and messenger
 * rules.
 */
#include "kestrix/vision_hygiene/hygiene_routing/screen_banner_rules.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/picture/image_errors.hpp"
#include "kestrix/picture/image_file.hpp"
#include "kestrix/picture/raster_ops.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/folder_rules.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/messenger_origin.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/non_camera_classifier.hpp"
#include "kestrix/vision_hygiene/vision_exif_core/camera_exif.hpp"
#include "kestrix/vision_hygiene/vision_exif_core/exif_extract.hpp"
#include "kestrix/vision_hygiene/vision_exif_core/photo_file.hpp"

namespace kestrix {

namespace {

// The edge limits further down belong to a grey copy of this side; another side would change the
// edge values they are compared with.
constexpr int kGreySide = 128;
constexpr int kPaletteColours = 16;

}  // namespace

// Long side over short side, so orientation does not matter: 1080 x 2400 and 2400 x 1080 both give
// 2.22. The inner max keeps a zero side from dividing by zero.
double screen_ratio(int w, int h) {
  return static_cast<double>(std::max(w, h)) / static_cast<double>(std::max(1, std::min(w, h)));
}

// 1920 x 1080 gives 1.778 and matches, while a 3:2 photo at 1.5 is 0.1 away from the nearest
// ratio. A 4000 x 3000 photo matches 4:3 too, so the shape alone must not condemn a picture.
bool screen_is_pc_monitor_landscape(int w, int h) {
  if (!(w > h && w >= 1024)) return false;
  const double ratio = screen_ratio(w, h);
  return std::any_of(PC_SCREEN_RATIOS.begin(), PC_SCREEN_RATIOS.end(),
                     [ratio](double r) { return std::abs(ratio - r) < 0.03; });
}

bool screen_is_mobile_ratio(int w, int h) {
  const double ratio = screen_ratio(w, h);
  // Portrait pictures go on to the ratio list at any ratio, others only from 1.9 up: 1920 x 1080
  // (1.78) stops here, 2400 x 1080 (2.22) is compared.
  if (!(h > w || ratio >= 1.9)) return false;
  return std::any_of(MOBILE_ASPECT_RATIOS.begin(), MOBILE_ASPECT_RATIOS.end(),
                     [ratio](double r) { return std::abs(ratio - r) < 0.045; });
}

ScreenMeasures compute_screen_measures(PictureAnswers& answers, std::int64_t file_size, std::string_view ext_low,
                                       bool fname_is_msg) {
  ScreenMeasures m;
  m.w = answers.width();
  m.h = answers.height();
  m.fname_is_msg = fname_is_msg;
  m.ratio = screen_ratio(m.w, m.h);
  m.is_portrait = m.h > m.w;
  m.is_pc_monitor_landscape = screen_is_pc_monitor_landscape(m.w, m.h);
  m.is_mobile_screen_ratio = screen_is_mobile_ratio(m.w, m.h);
  m.has_face = answers.has_face();
  m.has_sky = answers.has_sky();

  const RgbaImage grey = answers.reductions().grey(kGreySide, kGreySide);
  const ChannelStats edges = mean_stddev(edge3x3(grey, 0));
  m.edge_mean = edges.mean();
  m.edge_stddev = edges.stddev();
  m.sharp_ui_edges = m.edge_mean > 22.0 && m.edge_stddev > 30.0;

  // Reducing to a few colours merges close shades, so a slightly noisy plain background still
  // counts as one large area.
  const QuantisedPalette palette =
      median_cut(answers.colour_thumb(), kPaletteColours);
  const std::size_t largest =
      palette.counts.empty() ? 0 : *std::max_element(palette.counts.begin(), palette.counts.end());
  // 4096 is the 64 x 64 samples of colour_thumb(): a largest colour of 1229 samples gives 0.30.
  // The two must change together.
  m.dominant_flat_color_ratio = static_cast<double>(largest) / 4096.0;

  m.mean_bright = mean_stddev(grey).mean();
  // Both limits lie above those of sharp_ui_edges, so strong edges imply sharp ones.
  m.strong_ui_text_edges = m.edge_mean > 32.0 && m.edge_stddev > 38.0;
  m.bpp_b = static_cast<double>(file_size) / std::max(1.0, static_cast<double>(m.w) * static_cast<double>(m.h));
  // Any one of three signs is enough. A 150,000-byte file of 1600 x 1200 has 0.078 bytes per pixel
  // and qualifies by the second; an unknown size of 0 cannot.
  m.is_low_res_face = std::max(m.w, m.h) < 1280 || (file_size > 0 && file_size <= 160000 && m.bpp_b < 0.24) ||
                      ext_low == ".png";
  return m;
}

HygieneVerdict _route_detected_face_hygiene(bool fname_is_msg, bool is_low_res_face, const ExifRecord* exif,
                                            bool strong_ui_text_edges, double dominant_flat_color_ratio) {
  // Tested before the camera signature is looked up, so a signature does not save a picture with
  // strong edges and a large flat colour.
  if (strong_ui_text_edges && dominant_flat_color_ratio > 0.34) {
    return HygieneVerdict::junk(hygiene_reason::DIGITAL_BANNER_OR_MEME);
  }
  const bool has_cam_sig = has_any_camera_signature_exif(exif);
  // A messenger name decides even with a camera signature; the signature rescues only a
  // low-resolution picture under another name.
  if (fname_is_msg) return HygieneVerdict::junk(hygiene_reason::LOW_RES_OR_NO_EXIF);
  if (is_low_res_face && !has_cam_sig) return HygieneVerdict::junk(hygiene_reason::LOW_RES_OR_NO_EXIF);
  return HygieneVerdict::keep();
}

HygieneVerdict screen_rule_chain(const ScreenMeasures& m, PictureAnswers& answers, std::string_view ext_low,
                                 bool document_ends_desktop_rule) {
  const double flat = m.dominant_flat_color_ratio;
  // Returns in every case: no shape, PNG or messenger rule below sees a picture with a face.
  if (m.has_face) {
    return _route_detected_face_hygiene(m.fname_is_msg, m.is_low_res_face, &answers.exif(), m.strong_ui_text_edges,
                                        flat);
  }
  // Applies to both orientations and comes before the screen rules, which therefore see only
  // ratios below 2.35.
  if (m.ratio >= 2.35) return HygieneVerdict::junk(hygiene_reason::DIGITAL_BANNER_OR_MEME);
  if (m.is_mobile_screen_ratio && (m.sharp_ui_edges || flat > 0.22)) {
    return HygieneVerdict::junk(hygiene_reason::MOBILE_SCREENSHOT_OR_GAME);
  }
  // A flat share above 0.32 lifts the brightness limit: at brightness 200, a share of 0.30 passes
  // this rule by and 0.33 does not.
  if (m.is_pc_monitor_landscape && (m.sharp_ui_edges || flat > 0.25) && !m.has_sky &&
      (m.mean_bright < 165.0 || flat > 0.32)) {
    if (!answers.is_document()) return HygieneVerdict::junk(hygiene_reason::PC_OR_GAME_SCREENSHOT);
    // Without the flag an accepted document goes on down the chain and can still fall to the
    // flat-banner rule. Asking is_document() again below costs no second detector run.
    if (document_ends_desktop_rule) return HygieneVerdict::keep();
  }
  // PNG files end here, so the flat-banner and messenger rules judge other formats only.
  if (ext_low == ".png") {
    return answers.is_document() ? HygieneVerdict::keep() : HygieneVerdict::junk(hygiene_reason::PC_OR_GAME_SCREENSHOT);
  }
  if (flat > 0.24 && (m.sharp_ui_edges || m.mean_bright < 85.0) && !m.has_sky) {
    return HygieneVerdict::junk(hygiene_reason::DIGITAL_BANNER_OR_MEME);
  }
  if (m.fname_is_msg) {
    return answers.is_document() ? HygieneVerdict::keep() : HygieneVerdict::junk(hygiene_reason::MESSENGER_MEDIA);
  }
  return HygieneVerdict::keep();
}

HygieneVerdict is_mobile_screenshot_or_digital_banner(const std::string& image_path, const DocumentVisionTests& tests) {
  // Taken outside the try block so that the handlers can print it.
  const std::string_view name = hygiene_file_name(image_path);
  try {
    if (is_screenshot_folder_path(image_path)) return HygieneVerdict::junk(hygiene_reason::SCREENSHOT_FOLDER);
    const std::string ext_low = hygiene_extension(name);
    if (is_legacy_graphic_extension(ext_low)) return HygieneVerdict::junk(hygiene_reason::LEGACY_BMP_GRAPHIC);
    const bool fname_is_msg = is_messenger_or_social_filename(image_path);

    ImageFile file = open_photo(image_path);
    const ExifRecord exif = extract_image_exif_safe(file);
    const MeasuredPicture upright = decode_measured_picture(file, true);
    // The rules need only the decoded picture and the EXIF record, so the file need not stay open
    // while they run.
    file.close();
    PictureAnswers answers(upright, exif, image_path, tests);

    if (answers.camera_lens()) return HygieneVerdict::keep();
    if (HygieneVerdict graphic = _classify_non_exif_photo_or_software_asset(answers); graphic.is_junk) return graphic;

    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(win_extended_path(image_path), ec);
    // A failed size query becomes 0, which switches off the small-file sign of is_low_res_face and
    // lets the check go on.
    const ScreenMeasures m =
        compute_screen_measures(answers, ec ? 0 : static_cast<std::int64_t>(size), ext_low, fname_is_msg);
    return screen_rule_chain(m, answers, ext_low, false);
  } catch (const std::exception& e) {
    if (image_error_class(e).is_io_class) {
      write_stderr_line(fmt::format("[SCREENSHOT I/O ERROR] Cannot inspect '{}': {}", name, photo_error_text(e)));
    } else {
      write_stderr_line(fmt::format("[SCREENSHOT PARSE WARNING] Unexpected error on '{}': {}", name, photo_error_text(e)));
    }
  } catch (...) {
    write_stderr_line(fmt::format("[SCREENSHOT PARSE WARNING] Unexpected error on '{}': unknown error", name));
  }
  return HygieneVerdict::keep();
}

HygieneVerdict is_mobile_screenshot_or_digital_banner(const std::string& image_path) {
  return is_mobile_screenshot_or_digital_banner(image_path, default_document_vision_tests());
}

}  // namespace kestrix
