#pragma once
// The fast junk and corruption test of one photo or home video, for files that the indexing
// pass left without an inspection record (in the photo ingest: the videos). A photo is tested
// for size, header, pixel size and a full decode (a file cut short fails the decode), then by the
// screen and banner rule; a video by its probe record (stream, size, duration, and the small
// low-bit-rate clips that messengers send). The test never raises: every failure is one line on
// standard error and the keeping verdict, so a file that cannot be judged is filed normally.
//
//   "[FAST HYGIENE I/O WARNING] Cannot read dimensions of '<name>': <error>"     kept
//   "[FAST HYGIENE DECODE WARNING] Unreadable or truncated image '<name>': <error>"
//   "[FAST HYGIENE DECODE WARNING] Unreadable image '<name>': <error>"
//                  "unreadable_image", or kept for RAW and HEIF files
//   "[FAST HYGIENE I/O ERROR] Failed inspecting '<name>': <error>"               kept
//   "[FAST HYGIENE LOGIC ERROR] Unexpected error on '<name>': <error>"           kept

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "kestrix/media_cinema_audio/probe/video_probe.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/hygiene_verdict.hpp"

namespace kestrix::photo_ingest {

inline constexpr std::int64_t FAST_HYGIENE_MIN_BYTES = 1024;
inline constexpr std::int64_t FAST_HYGIENE_HEIF_PASS_BYTES = 50000;
inline constexpr std::int64_t FAST_HYGIENE_MIN_SIDE_PX = 300;
inline constexpr double SHORT_VIDEO_MAX_SEC = 3.0;
inline constexpr std::int64_t MEME_VIDEO_MAX_SIDE_PX = 480;
inline constexpr std::int64_t MEME_VIDEO_MAX_BITRATE = 450000;
inline constexpr std::int64_t MESSENGER_VIDEO_MAX_SIDE_PX = 640;
inline constexpr std::int64_t MESSENGER_VIDEO_MAX_BITRATE = 550000;

namespace fast_reason {
inline constexpr std::string_view SCREENSHOT_OR_MESSENGER = "screenshot_or_messenger";
inline constexpr std::string_view CORRUPTED_NO_VIDEO_STREAM = "corrupted_no_video_stream";
inline constexpr std::string_view CORRUPTED_VIDEO_DIMENSIONS = "corrupted_video_dimensions";
inline constexpr std::string_view SHORT_VIDEO_UNDER_3S = "short_video_under_3s";
inline constexpr std::string_view LOW_RES_MEME_VIDEO = "low_res_meme_video";
}  // namespace fast_reason

// What the test calls besides the file system; empty members are the real ones.
struct FastHygieneCalls {
  std::function<VideoProbeInfo(const std::string&)> probe_video;                  // ffprobe
  std::function<HygieneVerdict(const std::string&)> screenshot_rule;              // screen and banner rule
  std::function<bool(const std::string&, const VideoProbeInfo*)> is_commercial;  // cinema test
};

// Extensions whose decoding failure keeps the file: ".heic", ".heif", ".dng", ".cr2", ".nef",
// ".arw", ".raw".
bool is_decode_tolerant_extension(std::string_view ext_low);

// The base name (lower-cased by the caller) of a clip a messenger sent: "vid-20240501-wa0003",
// "... vid-wa ...", "whatsapp video ...".
bool is_messenger_video_name(std::string_view base_name_lower);

// `vinfo` is the indexing pass's probe record of a video, or nullptr (the video is probed then).
HygieneVerdict check_fast_hygiene_photos(const std::string& fpath, const VideoProbeInfo* vinfo = nullptr,
                                         const FastHygieneCalls& calls = {});

}  // namespace kestrix::photo_ingest
