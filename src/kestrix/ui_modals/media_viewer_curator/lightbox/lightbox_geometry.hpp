#pragma once
// What the photo lightbox computes without the toolkit: which items it shows and where it starts,
// the window size it asks for on the owner's monitor, the thumbnail test, the header texts, and
// where a photo, its frame and its caption go on the canvas in fit and 1:1 mode. Plain functions
// of plain values, so every rule is checked by a table without a display.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrix/vision_hygiene/vision_exif_core/exif_record.hpp"
#include "kestrix/window_placement/monitor_provider.hpp"

namespace kestrix {

// Sizes of the lightbox window.
inline constexpr int LIGHTBOX_MIN_W = 640;
inline constexpr int LIGHTBOX_MIN_H = 460;
inline constexpr int LIGHTBOX_FALLBACK_W = 1120;
inline constexpr int LIGHTBOX_FALLBACK_H = 740;
inline constexpr int LIGHTBOX_MARGIN = 18;
// The redraw that follows a burst of size changes waits this long after the last one.
inline constexpr int LIGHTBOX_REDRAW_DELAY_MS = 40;

// The extension of a path's file name: from its last dot on, lower-cased ("" without a dot).
std::string lightbox_extension(std::string_view path);
// The last component of a path ("" for a path that ends in a separator).
std::string lightbox_file_name(std::string_view path);

// The photos among `items` (extension in IMAGE_EXTS), in their order; all of `items`, unfiltered,
// when none is a photo.
std::vector<std::string> lightbox_photo_items(const std::vector<std::string>& items);

// The start index: `initial_index` truncated towards zero, then clamped to 0 .. count - 1 (0 for
// an empty list). Throws std::invalid_argument for a value that has no integer (NaN, infinite).
int lightbox_start_index(double initial_index, std::size_t count);

// The size the window asks for on a monitor with this work area: 90 % of it, at least 760 x 560.
std::pair<int, int> lightbox_desired_size(const WorkArea& work_area);

// A thumbnail: the longer side below 800 pixels or the shorter side below 400.
bool is_lightbox_thumbnail(int width, int height);

// "1.00 MB" from 1048576 bytes on (two decimals), "1024.0 KB" below (one decimal); "N/A" when
// the size could not be read.
std::string lightbox_size_text(std::optional<std::uint64_t> bytes);

// The camera model (EXIF tag 272) as shown: "" when the record is empty or has no usable model.
std::string lightbox_camera_text(const ExifRecord& exif);

// Header line 1: "[3 / 7]  IMG_0001.jpg".
std::string lightbox_file_line(int current_idx, std::size_t count, std::string_view path);

// The specs line of a decoded photo:
// "📐 1200 × 900 px (1.08 MP)  |  💾 1.00 MB  |  ✨ 12.3  |  📷 Model" (camera part only when known).
std::string lightbox_specs_text(int width, int height, std::string_view size_text, double sharpness,
                                std::string_view camera);
// The specs line after a failed decode: "💾 <size>  |  <message>".
std::string lightbox_error_specs_text(std::string_view size_text, std::string_view message);

// Where one render puts things, in canvas coordinates.
struct LightboxRenderPlan {
  int cw = 0;  // the canvas size used (at least 200 x 200)
  int ch = 0;
  double scale = 1.0;  // display scale (1.0 in 1:1 mode)
  int disp_w = 0;      // the size the photo is shown at
  int disp_h = 0;
  bool resample = false;  // shrink with Lanczos (fit mode below scale 0.999)
  std::string pct_label;  // "72%" or "100% (1:1)"
  int region_w = 0;       // the scroll region (0, 0, region_w, region_h)
  int region_h = 0;
  int cx = 0;  // the photo's centre
  int cy = 0;
  int frame_x0 = 0, frame_y0 = 0, frame_x1 = 0, frame_y1 = 0;  // 2 px outside the photo
  std::string border_col;  // amber for a thumbnail, slate otherwise
  int border_width = 1;
  int caption_y = 0;       // the caption's centre is (cx, caption_y)
  std::string caption;
  std::string caption_fill;
  std::string caption_family;
  int caption_size = 8;
  bool caption_bold = false;
  bool reset_view = true;  // fit mode puts the view back at the top-left corner
};

// The plan for a photo of orig_w x orig_h on a canvas that reads canvas_w x canvas_h (a canvas
// not laid out yet reads 1 x 1), in 1:1 mode when `zoom_100`. `upscale_note` is the translated
// note that replaces the size caption under a thumbnail.
LightboxRenderPlan lightbox_render_plan(int canvas_w, int canvas_h, int orig_w, int orig_h, bool zoom_100,
                                        bool is_thumb, std::string_view upscale_note);

}  // namespace kestrix
