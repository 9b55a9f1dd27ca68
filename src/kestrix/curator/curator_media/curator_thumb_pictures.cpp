/*
 * Draws the placeholder and badge rasters of the curator's cards and builds thumbnails from a
 * store or from the media file. Fills, outlines and text all end in one clipped, blending pixel
 * writer, so callers may pass coordinates outside the picture. A build runs in a fixed order:
 * cancellation, store lookup, work by media kind, then saving the result. Errors raised by the
 * building step become one log line and an empty result. The only state changed here and shared
 * between builds is an atomic counter; the pictures belong to the caller.
 */
#include "kestrix/curator/curator_media/curator_thumb_pictures.hpp"

#include <vips/vips8>

#include <algorithm>
#include <exception>
#include <iostream>

#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/picture/decoder_standins.hpp"
#include "kestrix/picture/image_errors.hpp"
#include "kestrix/picture/image_library.hpp"
#include "kestrix/picture/photo_thumbnail.hpp"
#include "kestrix/picture/raster_ops.hpp"
#include "kestrix/picture/vips_bridge.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/media_cinema_audio/probe/preview_pictures.hpp"
#include "kestrix/thumb_store/thumb_store.hpp"

namespace kestrix {

namespace {

// Atomic so that builds on different threads can count without losing steps.
std::atomic<std::uint64_t> g_builds_from_files{0};

// Blends with integer arithmetic, where adding 127 rounds to the nearest value: white over black
// at alpha 128 gives (255 * 128 + 127) / 255 = 128, and alpha 255 gives the exact colour. A fourth
// channel is left as it was, and pictures with fewer than three channels are not drawn on.
void put_pixel(RgbaImage& img, int x, int y, CuratorRgb rgb, unsigned alpha = 255) {
  if (x < 0 || y < 0 || x >= img.width || y >= img.height || img.channels < 3) return;
  std::uint8_t* p = img.at(x, y);
  for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>((p[c] * (255 - alpha) + rgb[c] * alpha + 127) / 255);
}

// The error's text with the file's full path (as given, and in its file-system form) shown as
// its base name: the lines name files by base name only.
std::string with_base_name_only(std::string text, const std::string& path, const std::string& name) {
  // The file-system form goes first: where it contains the plain path, replacing the plain path
  // first would break it up and leave its remainder in the text.
  for (const std::string& full : {win_extended_path(path), path}) {
    // An empty search text would match at every position, and replacing the name by itself changes
    // nothing.
    if (full.empty() || full == name) continue;
    // The search resumes behind the inserted name, so a name that itself contains the searched
    // text is not replaced again and the loop ends.
    for (std::size_t at = text.find(full); at != std::string::npos; at = text.find(full, at + name.size())) {
      text.replace(at, full.size(), name);
    }
  }
  return text;
}

}  // namespace

void curator_fill_rect(RgbaImage& img, int x0, int y0, int x1, int y1, CuratorRgb rgb) {
  // Clamping to the picture first bounds the loops by its size. A rectangle wholly outside, or one
  // with reversed corners, gives an empty range and draws nothing.
  const int xa = std::max(0, x0), ya = std::max(0, y0);
  const int xb = std::min(img.width - 1, x1), yb = std::min(img.height - 1, y1);
  for (int y = ya; y <= yb; ++y) {
    for (int x = xa; x <= xb; ++x) put_pixel(img, x, y, rgb);
  }
}

void curator_outline_rect(RgbaImage& img, int x0, int y0, int x1, int y1, int width, CuratorRgb rgb) {
  // Pass i draws one ring of four single-pixel edges, inset by i. With width 2 and a corner at (2,
  // 2), the rings start at (2, 2) and (3, 3).
  for (int i = 0; i < width; ++i) {
    curator_fill_rect(img, x0 + i, y0 + i, x1 - i, y0 + i, rgb);
    curator_fill_rect(img, x0 + i, y1 - i, x1 - i, y1 - i, rgb);
    curator_fill_rect(img, x0 + i, y0 + i, x0 + i, y1 - i, rgb);
    curator_fill_rect(img, x1 - i, y0 + i, x1 - i, y1 - i, rgb);
  }
}

// Renders the text as a coverage mask and uses each mask value as the alpha of the colour, which
// gives smooth edges. libvips reads the string as Pango markup, so a literal "&" or "<" must
// arrive escaped. A rendering error leaves through throw_image_library_error, so callers see the
// picture code's error instead of a VError.
void curator_draw_text(RgbaImage& img, int x, int y, const std::string& text, CuratorRgb rgb) {
  if (text.empty()) return;
  require_image_library();
  vips::VImage mask;
  try {
    mask = vips::VImage::text(text.c_str()).cast(VIPS_FORMAT_UCHAR);
  } catch (const vips::VError& e) {
    throw_image_library_error(e);
  }
  const RgbaImage m = raster_from_vips(mask);
  for (int j = 0; j < m.height; ++j) {
    for (int i = 0; i < m.width; ++i) {
      const unsigned a = *m.at(i, j);
      if (a != 0) put_pixel(img, x + i, y + j, rgb, a);
    }
  }
}

std::vector<std::pair<std::string, RgbaImage>> curator_placeholder_rasters(int box_w, int box_h) {
  struct Row {
    const char* key;
    CuratorRgb bg;
    const char* label;
    CuratorRgb badge;
    int limit;
    const char* second;
  };
  // The keys must keep the order of CURATOR_PLACEHOLDER_KEYS; a new row needs its key added there
  // too. limit is the badge's rightmost column, and second is the extra centre label, null where
  // there is none.
  static const Row rows[] = {
      {"image", {30, 41, 59}, "LOADING...", {56, 189, 248}, 86, nullptr},
      {"video", {15, 23, 42}, "VIDEO...", {37, 99, 235}, 86, nullptr},
      {"audio", {15, 23, 42}, "AUDIO...", {16, 185, 129}, 86, nullptr},
      {"corrupted", {42, 18, 24}, "CORRUPTED", {220, 38, 38}, 92, "UNREADABLE"},
  };
  std::vector<std::pair<std::string, RgbaImage>> out;
  for (const Row& r : rows) {
    RgbaImage img = RgbaImage::filled(box_w, box_h, 3);
    curator_fill_rect(img, 0, 0, box_w - 1, box_h - 1, r.bg);
    // The right edge is inclusive and stays inside the picture: a box 160 wide uses the limit 86,
    // while one 60 wide ends at column 58 and leaves column 59 as background.
    const int bw = std::min(box_w - 2, r.limit);
    curator_fill_rect(img, 2, 2, bw, 22, r.badge);
    curator_draw_text(img, 8, 6, r.label, {255, 255, 255});
    if (r.second != nullptr) {
      curator_outline_rect(img, 2, 2, box_w - 3, box_h - 3, 2, {220, 38, 38});
      curator_draw_text(img, 28, box_h / 2 - 6, r.second, {248, 113, 113});
    }
    out.emplace_back(r.key, std::move(img));
  }
  return out;
}

RgbaImage _draw_media_badge(const RgbaImage& im, const std::string& badge_txt, CuratorRgb accent_rgb) {
  RgbaImage out = to_rgb(im);
  if (out.width < 4) return out;
  curator_fill_rect(out, 2, 2, std::min(out.width - 2, 72), 20, accent_rgb);
  curator_draw_text(out, 6, 5, badge_txt, {255, 255, 255});
  return out;
}

// Returns string literals, so the pointer stays valid for the whole run. The result also selects
// the build path in _build_thumb_picture_bg, so a renamed kind must be changed there as well.
const char* curator_media_kind(const std::string& path) {
  const std::string ext = file_extension(path);
  if (IMAGE_EXTS.count(ext) != 0) return "photo";
  if (VIDEO_EXTS.count(ext) != 0) return "video";
  if (AUDIO_EXTS.count(ext) != 0) return "audio";
  return "other";
}

// Photos and unknown extensions share "image". The "corrupted" placeholder is not chosen here,
// since an extension says nothing about whether a file can be read.
const char* curator_placeholder_key(const std::string& path) {
  const std::string ext = file_extension(path);
  if (VIDEO_EXTS.count(ext) != 0) return "video";
  if (AUDIO_EXTS.count(ext) != 0) return "audio";
  return "image";
}

std::uint64_t curator_thumb_builds_from_files() { return g_builds_from_files.load(); }

std::optional<RgbaImage> _build_thumb_picture_bg(const std::string& path, int box_w, int box_h,
                                                 const std::function<bool()>& cancelled,
                                                 const CuratorThumbTools& tools) {
  // Asked once, before any work; a build that has passed this point runs to its end.
  if (cancelled && cancelled()) return std::nullopt;
  const std::string kind = curator_media_kind(path);
  const std::pair<int, int> box{box_w, box_h};
  PersistentThumbStore& store = tools.store != nullptr ? *tools.store : PersistentThumbStore::shared();
  // Entries are looked up by path and box, so another card size is a separate lookup. The put
  // below uses the same pair and must keep doing so for later hits.
  if (auto hit = store.get(path, box)) {
    try {
      return to_rgb(raster_from_vips(*hit));
    } catch (const std::exception&) {
      // An unreadable stored picture costs a fresh build.
    }
  }
  try {
    std::optional<RgbaImage> picture;
    bool store_it = true;
    if (kind == "photo") {
      picture = decode_photo_thumbnail(win_extended_path(path), box_w, box_h, ResizeFilter::bilinear);
      // Counted after the decode returns, so a decode that throws is not counted.
      ++g_builds_from_files;
    } else if (kind == "video" || kind == "audio") {
      const bool video = kind == "video";
      std::optional<RgbaImage> base;
      if (video) {
        base = tools.video_frame ? tools.video_frame(path, box) : extract_video_frame_thumb(path, box);
      } else {
        base = tools.waveform ? tools.waveform(path, box) : generate_audio_waveform_image(path, box);
      }
      if (!base) {
        base = RgbaImage::filled(box_w, box_h, 3);
        curator_fill_rect(*base, 0, 0, box_w - 1, box_h - 1, CURATOR_MEDIA_FALLBACK_RGB);
        store_it = false;  // shown now; the next window tries the file again
      }
      // The badge is drawn before saving, so a picture from the store already carries it and the
      // hit path above adds none.
      picture = _draw_media_badge(*base, video ? "VIDEO" : "AUDIO", video ? CURATOR_VIDEO_ACCENT : CURATOR_AUDIO_ACCENT);
      ++g_builds_from_files;
    }
    // Kind "other" arrives here without a picture, so nothing is stored and the result is empty
    // with no log line.
    if (picture && store_it) {
      store.put(path, box, vips_from_raster(*picture));
    }
    return picture;
  } catch (const std::exception& e) {
    const std::string name(path_file_name(path_without_trailing_slashes(path)));
    // The error text may quote the full path, so it is shortened before it is logged.
    const std::string what = with_base_name_only(e.what(), path, name);
    if (image_error_class(e).is_io_class) {
      std::cerr << ("[CURATOR THUMB I/O ERROR] Cannot read '" + name + "': " + what + "\n");
    } else {
      std::cerr << ("[CURATOR THUMB DECODE WARNING] Failed decoding '" + name + "': " + what + "\n");
    }
    return std::nullopt;
  }
}

}  // namespace kestrix
