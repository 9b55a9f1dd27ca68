#pragma once
// The pictures of the curator's cards, made without the toolkit: the four placeholders shown
// while a thumbnail is made or after it failed, the small media badge of video and audio
// thumbnails, and the thumbnail build itself (store first; a photo by the image core's two-step
// open under the pixel cap, a video frame, an audio waveform). The window turns the results into
// toolkit photo images on its interface thread.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kestrix/picture/rgba_image.hpp"

namespace kestrix {

using CuratorRgb = std::array<std::uint8_t, 3>;

// The placeholder keys in drawing order.
inline const std::array<const char*, 4> CURATOR_PLACEHOLDER_KEYS{"image", "video", "audio", "corrupted"};

// The placeholders as RGB pictures of box_w x box_h, in CURATOR_PLACEHOLDER_KEYS order.
std::vector<std::pair<std::string, RgbaImage>> curator_placeholder_rasters(int box_w, int box_h);

// An RGB copy of `im` (any channel count) with a filled badge from (2, 2) to (min(w - 2, 72), 20)
// in `accent_rgb` and `badge_txt` in white at (6, 5). A picture narrower than 4 px gets no badge
// (its right edge would fall left of its left one). `im` is not changed.
RgbaImage _draw_media_badge(const RgbaImage& im, const std::string& badge_txt, CuratorRgb accent_rgb);

// Raster drawing on 3- or 4-channel pictures, clipped to the picture. Corners inclusive.
void curator_fill_rect(RgbaImage& img, int x0, int y0, int x1, int y1, CuratorRgb rgb);
// An outline `width` px wide drawn inward from the rectangle's edge.
void curator_outline_rect(RgbaImage& img, int x0, int y0, int x1, int y1, int width, CuratorRgb rgb);
// Text in the image library's default font, its ink's top-left corner at (x, y).
void curator_draw_text(RgbaImage& img, int x, int y, const std::string& text, CuratorRgb rgb);

// The kind of an item by its extension: "photo", "video", "audio" or "other".
const char* curator_media_kind(const std::string& path);
// The placeholder a pending item shows: "video", "audio", else "image".
const char* curator_placeholder_key(const std::string& path);

class PersistentThumbStore;

// What one build uses; every member defaults to the real thing.
struct CuratorThumbTools {
  // The persistent store (PersistentThumbStore::shared() when null).
  PersistentThumbStore* store = nullptr;
  // The video frame grab and the audio waveform (the media probe's when empty).
  std::function<std::optional<RgbaImage>(const std::string& path, std::pair<int, int> box)> video_frame;
  std::function<std::optional<RgbaImage>(const std::string& path, std::pair<int, int> box)> waveform;
};

// The background of a video or audio thumbnail whose frame or waveform could not be made.
inline constexpr CuratorRgb CURATOR_MEDIA_FALLBACK_RGB{15, 23, 42};
inline constexpr CuratorRgb CURATOR_VIDEO_ACCENT{37, 99, 235};
inline constexpr CuratorRgb CURATOR_AUDIO_ACCENT{16, 185, 129};

// How many pictures the builds of this process produced from the files themselves (photo
// decodes, frame grabs, waveforms; store hits are not counted). A counter for tests.
std::uint64_t curator_thumb_builds_from_files();

// One thumbnail of at most box_w x box_h: the store's picture when it has one; otherwise built
// by kind and then stored, except a video or audio fallback box (a failed frame grab or waveform
// is often passing, so it is shown but never stored). nullopt for other kinds and for failures,
// each failure with one "[CURATOR THUMB I/O ERROR]" or "[CURATOR THUMB DECODE WARNING]" line
// naming the file by its base name. `cancelled` is tested first.
std::optional<RgbaImage> _build_thumb_picture_bg(const std::string& path, int box_w, int box_h,
                                                 const std::function<bool()>& cancelled = {},
                                                 const CuratorThumbTools& tools = {});

}  // namespace kestrix
