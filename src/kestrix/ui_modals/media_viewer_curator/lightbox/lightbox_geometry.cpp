/*
 * Turns paths, pixel sizes, byte counts and EXIF data into the values a lightbox draws: which
 * items to page through, where to start, window size, text lines and picture layout. The functions
 * work from their arguments alone and keep no state between calls, so they can be called in any
 * order. The longest one builds a complete render plan in canvas coordinates, where the picture
 * size comes first and the scroll region, centre, frame and caption follow from it.
 */
#include "kestrix/ui_modals/media_viewer_curator/lightbox/lightbox_geometry.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"

namespace kestrix {

namespace {

// Nearest integer, a value halfway between two going to the even one.
long long round_half_even(double v) { return static_cast<long long>(std::nearbyint(v)); }

}  // namespace

std::string lightbox_file_name(std::string_view path) { return std::string(path_file_name(path)); }

// The dot is looked for in the file name only, and stays in the result: "a.tar.GZ" gives ".gz",
// and a name without a dot gives an empty string.
std::string lightbox_extension(std::string_view path) {
  const std::string name = lightbox_file_name(path);
  const std::size_t dot = name.find_last_of('.');
  if (dot == std::string::npos) return {};
  std::string ext = name.substr(dot);
  for (char& c : ext) {
    // Lowers ASCII letters only, so the result does not depend on the locale.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext;
}

std::vector<std::string> lightbox_photo_items(const std::vector<std::string>& items) {
  std::vector<std::string> photos;
  for (const std::string& p : items) {
    if (IMAGE_EXTS.count(lightbox_extension(p)) != 0) photos.push_back(p);
  }
  // With no photo at all the whole list comes back. Otherwise the result may be shorter than the
  // input, so an index into one need not fit the other.
  return photos.empty() ? items : photos;
}

// Drops the fraction, then clamps to the list: with 5 items, 2.9 gives 2, 9 gives 4 and -3 gives
// 0. An empty list also gives 0.
int lightbox_start_index(double initial_index, std::size_t count) {
  if (!std::isfinite(initial_index)) throw std::invalid_argument("the start index is not a number");
  const double truncated = std::trunc(initial_index);
  const long long last = count == 0 ? 0 : static_cast<long long>(count) - 1;
  // Clamp in floating point first: a huge value must not overflow the conversion.
  const double clamped = std::max(0.0, std::min(truncated, static_cast<double>(last)));
  return static_cast<int>(clamped);
}

std::pair<int, int> lightbox_desired_size(const WorkArea& work_area) {
  // The minimums win on small screens: 800x600 gives 720x540 at 90%, so 760x560 is returned.
  const int w = std::max(760, static_cast<int>(work_area.width() * 0.9));
  const int h = std::max(560, static_cast<int>(work_area.height() * 0.9));
  return {w, h};
}

bool is_lightbox_thumbnail(int width, int height) {
  // Compares the longer and shorter sides, so orientation does not matter: 1200x390 counts as a
  // thumbnail, 800x400 does not.
  return std::max(width, height) < 800 || std::min(width, height) < 400;
}

std::string lightbox_size_text(std::optional<std::uint64_t> bytes) {
  if (!bytes) return "N/A";
  if (*bytes >= 1048576) return fmt::format("{:.2f} MB", static_cast<double>(*bytes) / 1048576.0);
  return fmt::format("{:.1f} KB", static_cast<double>(*bytes) / 1024.0);
}

std::string lightbox_camera_text(const ExifRecord& exif) {
  if (exif.empty()) return {};
  return exif_value_text(exif.find(exif_tag::MODEL));
}

std::string lightbox_file_line(int current_idx, std::size_t count, std::string_view path) {
  return fmt::format("[{} / {}]  {}", current_idx + 1, count, lightbox_file_name(path));
}

std::string lightbox_specs_text(int width, int height, std::string_view size_text, double sharpness,
                                std::string_view camera) {
  // Widened before multiplying, so large dimensions cannot overflow int.
  const double mp = static_cast<double>(width) * static_cast<double>(height) / 1000000.0;
  std::string s = fmt::format("📐 {} × {} px ({:.2f} MP)  |  💾 {}  |  ✨ {:.1f}", width, height, mp, size_text, sharpness);
  if (!camera.empty()) s += fmt::format("  |  📷 {}", camera);
  return s;
}

std::string lightbox_error_specs_text(std::string_view size_text, std::string_view message) {
  return fmt::format("💾 {}  |  {}", size_text, message);
}

LightboxRenderPlan lightbox_render_plan(int canvas_w, int canvas_h, int orig_w, int orig_h, bool zoom_100,
                                        bool is_thumb, std::string_view upscale_note) {
  LightboxRenderPlan p;
  p.cw = std::max(200, canvas_w);
  p.ch = std::max(200, canvas_h);
  if (zoom_100) {
    p.scale = 1.0;
    p.disp_w = orig_w;
    p.disp_h = orig_h;
    p.resample = false;
    p.pct_label = "100% (1:1)";
    p.reset_view = false;
  } else {
    const int pad_w = std::max(40, p.cw - 36);
    const int pad_h = std::max(40, p.ch - 52);
    // The cap at 1.0 keeps small pictures from being enlarged; the inner max avoids dividing by
    // zero. A 4000x3000 picture on a 1000x700 canvas has 964x648 to fill, so the scale is 0.216
    // and it is drawn at 864x648.
    p.scale = std::min({1.0, static_cast<double>(pad_w) / std::max(1, orig_w),
                        static_cast<double>(pad_h) / std::max(1, orig_h)});
    p.disp_w = static_cast<int>(std::max(1LL, round_half_even(orig_w * p.scale)));
    p.disp_h = static_cast<int>(std::max(1LL, round_half_even(orig_h * p.scale)));
    p.resample = p.scale < 0.999;
    p.pct_label = fmt::format("{}%", round_half_even(p.scale * 100.0));
    p.reset_view = true;
  }
  // Adds back the margins taken off above, so a fitted picture leaves the region at canvas size,
  // while a large one at 1:1 extends it.
  p.region_w = std::max(p.cw, p.disp_w + 36);
  p.region_h = std::max(p.ch, p.disp_h + 52);
  p.cx = p.region_w / 2;
  p.cy = p.region_h / 2;
  p.frame_x0 = p.cx - p.disp_w / 2 - 2;
  p.frame_y0 = p.cy - p.disp_h / 2 - 2;
  // The right half takes the odd pixel: a width of 5 splits into 2 and 3.
  p.frame_x1 = p.cx + (p.disp_w - p.disp_w / 2) + 2;
  p.frame_y1 = p.cy + (p.disp_h - p.disp_h / 2) + 2;
  p.border_col = is_thumb ? "#F59E0B" : "#334155";
  p.border_width = is_thumb ? 2 : 1;
  if (is_thumb) {
    p.caption_y = p.cy + p.disp_h / 2 + 22;
    p.caption = fmt::format("⚠️ {}×{} px — {}", orig_w, orig_h, upscale_note);
    p.caption_fill = "#FBBF24";
    p.caption_family = "Segoe UI";
    p.caption_size = 9;
    p.caption_bold = true;
  } else {
    p.caption_y = p.cy + p.disp_h / 2 + 18;
    p.caption = fmt::format("{}×{} px  ({})", orig_w, orig_h, p.pct_label);
    p.caption_fill = "#94A3B8";
    p.caption_family = "Consolas";
    p.caption_size = 8;
    p.caption_bold = false;
  }
  return p;
}

}  // namespace kestrix
