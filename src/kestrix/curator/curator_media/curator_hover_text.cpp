/*
 * Builds the lines of a curator hover card by picking one branch from the file's extension,
 * collecting lines in a list and joining them at the end. A text found in the caller's cache ends
 * the work before the file is touched. Small formatters turn sizes, ratios and sharpness into
 * words; of these public helpers, only the two that look up a size reach the disk. The photo
 * branch gathers its values first and adds its lines afterwards, so a photo that cannot be opened
 * leaves one plain line instead of half a description.
 */
#include "kestrix/curator/curator_media/curator_hover_text.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <numeric>
#include <vector>

#include "kestrix/constants_i18n/glyph_coverage.hpp"
#include "kestrix/constants_i18n/i18n.hpp"
#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/picture/image_file.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/runtime_logging/runtime_log.hpp"
#include "kestrix/vision_hygiene/vision_exif_core/camera_exif.hpp"
#include "kestrix/vision_hygiene/vision_exif_core/exif_extract.hpp"
#include "kestrix/vision_hygiene/vision_exif_core/exif_record.hpp"
#include "kestrix/vision_hygiene/vision_exif_core/sharpness_sky.hpp"

namespace kestrix {

// The unit is chosen from the byte count before rounding, so 1048575 bytes reads "1024.0 KB" and
// 1048576 reads "1.00 MB". A size of 0 is a real size and reads "0.0 KB".
std::string curator_size_text(std::optional<std::uintmax_t> size) {
  if (!size) return "N/A";
  const double b = static_cast<double>(*size);
  if (*size >= 1048576) return fmt::format("{:.2f} MB", b / 1048576.0);
  return fmt::format("{:.1f} KB", b / 1024.0);
}

std::optional<std::uintmax_t> curator_file_size(const std::string& filepath) {
  struct stat st {};
  // stat follows symbolic links, so a link shows the size of its target, and a link whose target
  // is gone counts as no size.
  if (::stat(win_extended_path(filepath).c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::uintmax_t>(st.st_size);
}

std::string curator_quick_hover_text(const std::string& filepath) {
  return "📄 " + std::string(path_file_name(path_without_trailing_slashes(filepath))) +
         "\n💾 Size: " + curator_size_text(curator_file_size(filepath));
}

std::string curator_photo_ratio(long long w, long long h) {
  // Both sides are raised to at least 1 for the divisor only, which keeps the divisions defined
  // for a zero side. The printed sides stay raw: 4000 x 3000 has divisor 1000 and gives "4:3
  // (1.33)", while 0 x 0 gives "0:0 (0.00)".
  const long long g = std::gcd(std::max(1LL, w), std::max(1LL, h));
  return fmt::format("{}:{} ({:.2f})", w / g, h / g, static_cast<double>(w) / static_cast<double>(std::max(1LL, h)));
}

std::string curator_video_ratio(long long w, long long h) {
  // Rejecting zero here keeps the divisor above zero. 1920 x 1080 has divisor 120 and gives
  // "16:9".
  if (w <= 0 || h <= 0) return "N/A";
  const long long g = std::gcd(w, h);
  return fmt::format("{}:{}", w / g, h / g);
}

// Orientation does not matter: 800 x 400 and 400 x 800 both pass, while 1000 x 399 is flagged for
// its short side alone.
bool curator_is_low_res(long long w, long long h) { return std::max(w, h) < 800 || std::min(w, h) < 400; }

// The order of the tests decides: lens data wins over any measured sharpness, even 0. Values from
// 12 up to just under 25 match none of the thresholds and end as "Low / Soft", so 12.0 is soft and
// 11.9 is blurry.
std::string curator_quality_class(bool has_lens, double sharp) {
  if (has_lens) return "High (Camera EXIF)";
  if (sharp >= 80.0) return "Sharp";
  if (sharp >= 25.0) return "Medium";
  if (sharp < 12.0) return "Blurry / Out-of-Focus";
  return "Low / Soft";
}

namespace {

void append_photo_lines(std::vector<std::string>& lines, const std::string& filepath, const std::string& lang,
                        const CuratorHoverTools& tools) {
  long long w = 0, h = 0;
  double sharp = 0.0;
  bool has_lens = false;
  std::string cam;
  try {
    // One open: the header first (the pixel cap refuses a bomb before any pixel memory).
    ImageFile file = ImageFile::open(win_extended_path(filepath));
    w = file.header().width;
    h = file.header().height;
    // The metadata is taken before the pixels are decoded, so the camera and lens facts survive a
    // failed decode.
    const ExifRecord exif = extract_image_exif_safe(file);
    // This inner try limits a decode failure to the sharpness value. The resolution line still
    // appears, with 0.0 classed as blurry unless lens data lifts it to "High".
    try {
      const RgbaImage px = file.decode();
      sharp = tools.sharpness ? tools.sharpness(px) : calc_image_sharpness(px);
    } catch (const std::exception&) {
      sharp = 0.0;  // a header that reads but pixels that do not
    }
    file.close();
    has_lens = has_physical_camera_lens_exif(exif);
    if (!exif.empty()) cam = exif_value_text(exif.find(exif_tag::MODEL));
  } catch (const std::exception& e) {
    get_app_logger()->debug("Curator tooltip image metadata skip '{}': {}",
                            std::string(path_file_name(path_without_trailing_slashes(filepath))), e.what());
    lines.push_back("📐 Resolution: Unreadable / Corrupted");
    return;
  }
  const std::string flag = curator_is_low_res(w, h) ? "  [" + t_drawn(lang, "lb_badge_thumb") + "]" : std::string();
  lines.push_back(fmt::format("📐 Resolution: {} x {} px | Ratio: {}{}", w, h, curator_photo_ratio(w, h), flag));
  lines.push_back(fmt::format("✨ Sharpness: {:.1f} ({})", sharp, curator_quality_class(has_lens, sharp)));
  if (!cam.empty()) lines.push_back("📷 Camera: " + cam);
}

}  // namespace

std::string _format_card_hover_info(const std::string& filepath, const std::string& lang,
                                    const std::function<std::optional<std::string>(const std::string&)>& cached,
                                    const CuratorHoverTools& tools) {
  if (cached) {
    // The test is on the optional, not on its text, so a cached empty string also counts as a hit.
    if (auto hit = cached(filepath)) return *hit;
  }
  std::vector<std::string> lines{"📄 " + std::string(path_file_name(path_without_trailing_slashes(filepath))),
                                 "💾 Size: " + curator_size_text(curator_file_size(filepath))};
  // An extension in none of the three sets adds nothing, leaving just the name and size lines.
  const std::string ext = file_extension(filepath);
  if (IMAGE_EXTS.count(ext) != 0) {
    append_photo_lines(lines, filepath, lang, tools);
  } else if (VIDEO_EXTS.count(ext) != 0) {
    const VideoProbeInfo v = tools.video_probe ? tools.video_probe(filepath) : get_video_info_ffprobe(filepath);
    lines.push_back(fmt::format("🎬 Video: {} x {} px | Ratio: {}", v.width, v.height, curator_video_ratio(v.width, v.height)));
    lines.push_back(fmt::format("⏱️ Duration: {:.1f}s | Bitrate: {} kbps", v.duration, v.bitrate / 1000));
  } else if (AUDIO_EXTS.count(ext) != 0) {
    const AudioProbeInfo a = tools.audio_probe ? tools.audio_probe(filepath) : get_audio_info_ffprobe(filepath);
    lines.push_back(fmt::format("🎵 Audio: {:.1f}s | Bitrate: {} kbps", a.duration, a.bitrate / 1000));
  }
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The break goes before each line but the first, so the text has no trailing newline.
    if (i) out += "\n";
    out += lines[i];
  }
  return out;
}

}  // namespace kestrix
