/*
 * Decides quickly whether a photo or video is junk before it is filed, and gives the reason. The
 * size is tested first, then the extension sends the file to the image checks or the video checks;
 * other types are kept. The checks run in a fixed order and the first verdict wins, so moving one
 * can change both the result and the reason. Trouble in reading or probing a file leads to keeping
 * it, while content found unreadable is junk unless its format is one the decoder is allowed to
 * fail on.
 */
#include "kestrix/ingest/photo_ingest/fast_hygiene.hpp"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <optional>
#include <system_error>

#include "kestrix/ingest/photo_ingest/pair_key.hpp"
#include "kestrix/ingest/photo_ingest/photo_ingest_params.hpp"
#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/text/regex.hpp"
#include "kestrix/text/text_case.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/picture/image_errors.hpp"
#include "kestrix/picture/image_file.hpp"
#include "kestrix/io_atomic/files/magic_bytes.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/io_atomic/formats/utf8.hpp"
#include "kestrix/media_cinema_audio/cinema/commercial_test.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/screen_banner_rules.hpp"

namespace kestrix::photo_ingest {

namespace fs = std::filesystem;

namespace {

// A name that is not valid UTF-8 gets only its ASCII letters lowered and its other bytes left
// alone. That is enough for the messenger patterns, whose letters are all ASCII.
std::string lower_name(std::string_view name) {
  if (utf8_invalid_offset(name) == std::string_view::npos) return unicode_lower(name);
  std::string out(name);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Width, height and the full decode of a photo. `std::nullopt`: the file passed.
std::optional<HygieneVerdict> check_pixels(const std::string& w_path, const std::string& ext, const std::string& name) {
  try {
    ImageFile image = ImageFile::open(w_path);
    const ImageHeader& header = image.header();
    // One short side is enough, so a long thin strip fails too. Testing the header first spares
    // such files the full decode.
    if (header.width < FAST_HYGIENE_MIN_SIDE_PX || header.height < FAST_HYGIENE_MIN_SIDE_PX) {
      return HygieneVerdict::junk(hygiene_reason::LOW_RES_UNDER_300PX);
    }
    // A file cut short fails here, not at the header.
    image.decode();
    return std::nullopt;
  } catch (const std::exception& e) {
    const ImageErrorClass cls = image_error_class(e);
    // The system failed to read the file, which says nothing about its content, so it is kept.
    if (cls.kind == ImageErrorKind::os && cls.carries_errno) {
      write_stderr_line("[FAST HYGIENE I/O WARNING] Cannot read dimensions of '" + name + "': " + e.what());
      return HygieneVerdict::keep();
    }
    if (cls.is_io_class) {
      write_stderr_line("[FAST HYGIENE DECODE WARNING] Unreadable or truncated image '" + name + "': " + e.what());
    } else {
      write_stderr_line("[FAST HYGIENE DECODE WARNING] Unreadable image '" + name + "': " + e.what());
    }
    // Comes after the size test above, so a file of these formats with a readable header and too
    // small a side is still junk; only a failed decode is forgiven.
    if (is_decode_tolerant_extension(ext)) return HygieneVerdict::keep();
    return HygieneVerdict::junk(hygiene_reason::UNREADABLE_IMAGE);
  }
}

HygieneVerdict check_video(const std::string& fpath, const VideoProbeInfo* vinfo, const FastHygieneCalls& calls) {
  VideoProbeInfo own;
  if (vinfo == nullptr) {
    // `own` is declared outside this block because `vinfo` points to it for the rest of the
    // function.
    own = calls.probe_video ? calls.probe_video(fpath) : get_video_info_ffprobe(fpath);
    vinfo = &own;
  }
  // A probe that could not run says nothing about the file.
  if (vinfo->probe_error && !vinfo->corrupt_probe) return HygieneVerdict::keep();
  // A probe marked corrupt gets this far even with its error flag set, and is judged by the fields
  // it holds.
  if (!vinfo->has_video) return HygieneVerdict::junk(fast_reason::CORRUPTED_NO_VIDEO_STREAM);
  if (vinfo->width <= 0 || vinfo->height <= 0) return HygieneVerdict::junk(fast_reason::CORRUPTED_VIDEO_DIMENSIONS);
  // A duration of zero or less counts as unknown, not as short; the upper limit itself is still
  // short.
  if (vinfo->duration > 0.0 && vinfo->duration <= SHORT_VIDEO_MAX_SEC) {
    return HygieneVerdict::junk(fast_reason::SHORT_VIDEO_UNDER_3S);
  }
  // The longer side makes portrait and landscape equal: 640x360 and 360x640 both give 640.
  const std::int64_t longest = std::max(vinfo->width, vinfo->height);
  const std::int64_t bitrate = vinfo->bitrate;
  const bool messenger_name = is_messenger_video_name(lower_name(std::string(path_file_name(fpath))));
  const bool commercial =
      calls.is_commercial ? calls.is_commercial(fpath, vinfo) : is_commercial_cinema_or_series(fpath, vinfo);
  // Stands after the damage and length tests but before the low-resolution ones: a film in poor
  // quality is kept, a film without a video stream is not.
  if (commercial) return HygieneVerdict::keep();
  // For a small clip either sign will do. A bitrate of 0 is unknown and does not count as low, so
  // then the name has to decide.
  if (longest <= MEME_VIDEO_MAX_SIDE_PX && ((bitrate > 0 && bitrate <= MEME_VIDEO_MAX_BITRATE) || messenger_name)) {
    return HygieneVerdict::junk(fast_reason::LOW_RES_MEME_VIDEO);
  }
  // Under this side limit the name alone is not enough: a known, low bitrate is needed as well.
  if (messenger_name && longest <= MESSENGER_VIDEO_MAX_SIDE_PX && bitrate > 0 && bitrate <= MESSENGER_VIDEO_MAX_BITRATE) {
    return HygieneVerdict::junk(fast_reason::LOW_RES_MEME_VIDEO);
  }
  return HygieneVerdict::keep();
}

}  // namespace

bool is_decode_tolerant_extension(std::string_view ext_low) {
  // Entries are lower case with their dot, and the match is exact: ".HEIC" or "heic" would not be
  // found.
  static constexpr std::string_view kTolerant[] = {".heic", ".heif", ".dng", ".cr2", ".nef", ".arw", ".raw"};
  return std::find(std::begin(kTolerant), std::end(kTolerant), ext_low) != std::end(kTolerant);
}

bool is_messenger_video_name(std::string_view base_name_lower) {
  // Matches "vid-20240501-wa0007.mp4" but not "david-20240501-wa0007.mp4", since "vid" must open
  // the name or follow "_", "-" or a space. The pattern has no upper-case letters, so callers
  // lower the name first.
  static const Regex kMessengerClip(R"((^|[_\-\s])vid[-_]\d{6,8}[-_]wa\d+)");
  return kMessengerClip.search(base_name_lower) || base_name_lower.find("vid-wa") != std::string_view::npos ||
         base_name_lower.find("whatsapp video") != std::string_view::npos;
}

HygieneVerdict check_fast_hygiene_photos(const std::string& fpath, const VideoProbeInfo* vinfo,
                                         const FastHygieneCalls& calls) {
  const std::string name(path_file_name(fpath));
  try {
    const std::string w_path = win_extended_path(fpath);
    // Throws when the size cannot be read, which leads to the handler below and a kept file.
    const std::uintmax_t size = fs::file_size(w_path);
    if (size < static_cast<std::uintmax_t>(FAST_HYGIENE_MIN_BYTES)) {
      return HygieneVerdict::junk(hygiene_reason::EMPTY_OR_UNDER_1KB);
    }
    const std::string ext = lower_ext(fpath);
    if (IMAGE_EXTS.count(ext) != 0) {
      // A HEIF file above this size is kept at once, without the header, pixel or screenshot
      // checks.
      if ((ext == ".heic" || ext == ".heif") && size > static_cast<std::uintmax_t>(FAST_HYGIENE_HEIF_PASS_BYTES)) {
        return HygieneVerdict::keep();
      }
      if (!MagicByteValidator::is_valid_media_header(fpath)) return HygieneVerdict::junk(hygiene_reason::CORRUPTED_HEADER);
      // No verdict means the pixels passed and the screenshot rule still has its say; a keep
      // verdict from a failed read or decode ends the checks here.
      if (std::optional<HygieneVerdict> verdict = check_pixels(w_path, ext, name)) return *verdict;
      HygieneVerdict rule = calls.screenshot_rule ? calls.screenshot_rule(fpath) : is_mobile_screenshot_or_digital_banner(fpath);
      if (rule.is_junk) {
        // A rule may call a file junk without saying why; the general reason is filled in so that
        // the verdict does not go out without one.
        if (rule.reason.empty()) rule.reason = std::string(fast_reason::SCREENSHOT_OR_MESSENGER);
        return rule;
      }
      return HygieneVerdict::keep();
    }
    if (VIDEO_EXTS.count(ext) != 0) return check_video(fpath, vinfo, calls);
    return HygieneVerdict::keep();
  } catch (const std::exception& e) {
    if (is_os_error(e)) {
      write_stderr_line("[FAST HYGIENE I/O ERROR] Failed inspecting '" + name + "': " + e.what());
    } else {
      write_stderr_line("[FAST HYGIENE LOGIC ERROR] Unexpected error on '" + name + "': " + e.what());
    }
    // An exception proves nothing against the file, so only a check that ran to its end can make
    // it junk.
    return HygieneVerdict::keep();
  }
}

std::pair<bool, std::string> fast_hygiene_pair(const std::string& fpath, const VideoProbeInfo* vinfo) {
  HygieneVerdict v = check_fast_hygiene_photos(fpath, vinfo);
  return {v.is_junk, std::move(v.reason)};
}

}  // namespace kestrix::photo_ingest
