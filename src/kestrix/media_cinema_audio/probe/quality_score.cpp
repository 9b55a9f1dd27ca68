/*
 * Gives a media file a single number, higher for better quality. The public function cleans the
 * path, reads the file size and picks the image, video or audio formula by extension; each formula
 * adds measured properties, fixed bonuses and a small share of the size. Other files score their
 * size in bytes, as does an image whose scoring throws, and a file whose size cannot be read
 * scores 0.0. Exceptions from the video and audio formulas pass on to the caller.
 */
#include "kestrix/media_cinema_audio/probe/quality_score.hpp"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <exception>
#include <set>
#include <utility>

#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/text/regex.hpp"
#include "kestrix/text/text_case.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/picture/image_errors.hpp"
#include "kestrix/picture/image_file.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/media_cinema_audio/probe/audio_probe.hpp"
#include "kestrix/media_cinema_audio/probe/media_tools.hpp"
#include "kestrix/media_cinema_audio/probe/video_probe.hpp"
#include "kestrix/vision_hygiene/vision_exif_core/camera_exif.hpp"
#include "kestrix/vision_hygiene/vision_exif_core/exif_extract.hpp"
#include "kestrix/vision_hygiene/vision_exif_core/open_eyes_score.hpp"
#include "kestrix/vision_hygiene/vision_exif_core/photo_file.hpp"
#include "kestrix/vision_hygiene/vision_exif_core/sharpness_sky.hpp"

namespace kestrix {

namespace {

// Bonuses are in points of the formula that uses them. A photo earns one point per pixel, so
// kBonusLens weighs as much as half a megapixel; changing a weight shifts that balance.
constexpr double kBonusLens = 500000.0;
constexpr double kBonusGps = 250000.0;
constexpr double kSharpnessWeight = 150.0;
constexpr double kBonusModernCodec = 350000.0;
constexpr double kBonusHdr = 400000.0;
constexpr double kBonusSurround = 200000.0;
constexpr double kBonusDualAudio = 150000.0;
constexpr double kBonusHiRes = 2500000.0;
constexpr double kBonusLossless = 1500000.0;

// Lookups are exact: extensions carry their dot, codec names do not, and entries are in lower
// case.
const std::set<std::string, std::less<>> kLosslessExts = {".wav", ".flac", ".ape", ".wv", ".aiff"};
const std::set<std::string, std::less<>> kLosslessCodecs = {"flac", "alac",      "wav",       "ape",      "wv",
                                                            "aiff", "pcm_s16le", "pcm_s24le", "pcm_s32le"};

// The sharpness of an opened photo; a picture whose pixels cannot be decoded measures 0.0 with the
// sharpness routine's own warning.
double photo_sharpness(ImageFile& img) {
  RgbaImage pixels;
  // A decoding failure is contained here so that the photo keeps its points for dimensions and
  // EXIF; let through, it would reduce the whole score to the file size.
  try {
    pixels = img.decode();
  } catch (const std::exception& e) {
    write_stderr_line(std::string("[SHARPNESS WARNING] Failed computing Laplacian variance: ") + photo_error_text(e));
    return 0.0;
  }
  return calc_image_sharpness(pixels);
}

double photo_score(const std::string& plain, double size, bool check_open_eyes) {
  double pixels = 0.0, bonus_exif = 0.0, bonus_gps = 0.0, bonus_sharp = 0.0;
  {
    // The inner block ends the life of the opened photo before the open-eyes check receives the
    // same path.
    ImageFile img = open_photo(plain);
    // Converting each side before multiplying keeps a very large picture from overflowing integer
    // arithmetic.
    pixels = static_cast<double>(img.header().width) * static_cast<double>(img.header().height);
    const ExifRecord exif = extract_image_exif_safe(img);
    if (has_physical_camera_lens_exif(exif)) bonus_exif = kBonusLens;
    if (!exif.empty() && exif.contains(exif_tag::GPS_INFO)) bonus_gps = kBonusGps;
    bonus_sharp = kSharpnessWeight * photo_sharpness(img);
  }
  const double bonus_eyes = check_open_eyes ? calc_open_eyes_face_clarity_score(plain) : 0.0;
  // A 4000x3000 photo of 2,000,000 bytes with lens and GPS data, sharpness 0 and no eye check
  // scores 12,000,000 + 500,000 + 250,000 + 20,000 = 12,770,000.
  return pixels + bonus_exif + bonus_gps + bonus_sharp + bonus_eyes + 0.01 * size;
}

double video_score(const std::string& plain, double size) {
  const VideoProbeInfo info = get_video_info_ffprobe(plain);
  const double bonus_codec = (info.video_codec == "HEVC" || info.video_codec == "AV1") ? kBonusModernCodec : 0.0;
  const double bonus_hdr = info.is_hdr ? kBonusHdr : 0.0;
  const double bonus_surround = info.audio_channels >= 6 ? kBonusSurround : 0.0;
  const double bonus_dual = info.is_true_dual_audio ? kBonusDualAudio : 0.0;
  // With 1920x1080, bitrate 8,000,000, duration 6000, size 6,000,000,000 and no bonus: 3,110,400 +
  // 4,000,000 + 600,000 + 6,000,000 = 13,710,400.
  double base = 1.5 * static_cast<double>(info.width) * static_cast<double>(info.height) + 0.5 * static_cast<double>(info.bitrate) +
                100.0 * info.duration + bonus_codec + bonus_hdr + bonus_surround + bonus_dual + 0.001 * size;
  // Only the file name is searched, so a folder name cannot cause a deduction.
  base -= video_source_deduction(unicode_lower(path_file_name(plain, "/\\")));
  // A deduction can exceed the sum; the floor keeps such a video above the 0.0 that stands for an
  // unreadable size.
  return std::max(1.0, base);
}

double audio_score(const std::string& plain, const std::string& ext, double size) {
  const AudioProbeInfo info = get_audio_info_ffprobe(plain);
  const std::string codec_low = unicode_lower(info.codec_name);
  const bool lossless = kLosslessExts.contains(ext) || kLosslessCodecs.contains(codec_low);
  // Depth and sample rate count only for lossless audio, and exactly 48000 is not enough.
  const bool hires = lossless && (info.bit_depth >= 24 || info.sample_rate > 48000);
  // The two bonuses exclude each other: high resolution earns 2,500,000 in place of the 1,500,000,
  // not on top of it.
  const double bonus_hires = hires ? kBonusHiRes : (lossless ? kBonusLossless : 0.0);
  const double bonus_sr = 2.0 * static_cast<double>(info.sample_rate);
  return 10.0 * static_cast<double>(info.bitrate) + bonus_hires + bonus_sr + 0.01 * size;
}

}  // namespace

double video_source_deduction(const std::string& file_name_lower) {
  // The patterns are built once, on the first call. Order matters because the first match decides:
  // "a.hdcam.screener.mkv" loses 5,000,000 and nothing more for "screener". The word boundaries
  // keep "camera" from matching "cam".
  static const std::array<std::pair<Regex, double>, 4> kSources = {{
      {Regex(R"(\b(cam|camrip|hdcam|cam-rip|newcam)\b)"), 5000000.0},
      {Regex(R"(\b(ts|telesync|hdts|pdvd|predvd)\b)"), 4000000.0},
      {Regex(R"(\b(tc|telecine|hdtc)\b)"), 3000000.0},
      {Regex(R"(\b(scr|screener|dvdscr|bdscr|workprint|wp)\b)"), 2500000.0},
  }};
  for (const auto& [pattern, amount] : kSources) {
    if (pattern.search(file_name_lower)) return amount;
  }
  return 0.0;
}

double calculate_multimedia_quality_score(const std::string& filepath, bool check_open_eyes) {
  // C functions such as stat stop at a null byte and would examine a shorter path than the one
  // given.
  if (filepath.find('\0') != std::string::npos) throw InvalidArgumentError("embedded null byte in path");
  const std::string plain = clean_display_path(filepath);
  const std::string name = media_line_name(plain);
  const std::string ext = file_extension(plain);
  const std::string long_path = win_extended_path(filepath);

  // The size is read before the branches because each formula uses it and it is also the fallback
  // score.
  struct stat st {};
  if (::stat(long_path.c_str(), &st) != 0) {
    write_media_line("[QUALITY SCORE I/O ERROR] Cannot get size for ", name, std::strerror(errno));
    return 0.0;
  }
  const double size = static_cast<double>(st.st_size);

  if (IMAGE_EXTS.contains(ext)) {
    try {
      return photo_score(plain, size, check_open_eyes);
    } catch (const std::exception& e) {
      // The error class selects only the wording of the log line; the score is the file size
      // either way.
      if (image_error_class(e).is_io_class) {
        write_media_line("[QUALITY SCORE I/O ERROR] Cannot read image ", name, photo_error_text(e));
      } else {
        write_media_line("[QUALITY SCORE WARNING] Cannot decode image ", name, photo_error_text(e));
      }
    } catch (...) {
      write_media_line("[QUALITY SCORE WARNING] Cannot decode image ", name, "unknown error");
    }
    return size;
  }
  if (VIDEO_EXTS.contains(ext)) return video_score(plain, size);
  if (AUDIO_EXTS.contains(ext)) return audio_score(plain, ext, size);
  return size;
}

}  // namespace kestrix
