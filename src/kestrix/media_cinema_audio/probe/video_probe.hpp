#pragma once
// The video probe: one ffprobe run on a video file turned into its VideoProbeInfo record.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrix {

// What one ffprobe run learnt of a video. Always complete: every field holds its default until
// the report fills it, and trouble is told by the two flags. A caller that already holds the
// record of a file hands it on instead of probing the file again.
//
// probe_error alone means nothing could be learnt this time (time-out, a tool that cannot be
// started, an unreadable report): the file counts as intact. corrupt_probe (always with
// probe_error) means the tool itself rejected the file (non-zero exit status or no output).
// When a failure stops the reading, the fields filled before it keep their values.
struct VideoProbeInfo {
  double duration = 0.0;         // seconds
  std::int64_t width = 0;        // pixels, after a quarter turn is applied
  std::int64_t height = 0;
  std::int64_t bitrate = 0;      // bits per second
  std::int64_t audio_streams = 0;
  bool has_video = false;
  bool probe_error = false;
  bool corrupt_probe = false;
  std::string creation_time;     // the container tag as written
  std::string title;             // title and comment tags, trimmed
  std::string gps_location;      // place label of the location tag; empty when none
  std::string video_codec;       // upper case; "HEVC", "H.264", or the codec name itself
  bool is_hdr = false;
  std::int64_t audio_channels = 0;  // the largest channel count of any audio stream
  std::vector<std::string> audio_langs;         // non-commentary audio languages, first occurrences
  bool is_true_dual_audio = false;
  std::vector<std::string> embedded_sub_langs;  // subtitle languages, without "" and "und"
  std::string show_title;
  std::int64_t season_number = 0;
  std::int64_t episode_number = 0;
};

// Tokens of an audio track title that mark a commentary track, and the transfer names of HDR video.
inline constexpr std::string_view COMMENTARY_TOKENS[] = {"commentary", "director", "comentarios",
                                                         "comentario", "description", "narration"};
inline constexpr std::string_view HDR_TRANSFER_TOKENS[] = {"smpte2084", "arib-std-b67", "pq", "hlg"};

// The ffprobe argument after "-show_entries" for a video.
inline constexpr std::string_view VIDEO_PROBE_ENTRIES =
    "format=duration,bit_rate:format_tags=creation_time,title,comment,show,season_number,episode_sort,"
    "episode_id,location,com.apple.quicktime.location.ISO6709:stream=codec_type,codec_name,width,height,"
    "channels,color_transfer,color_primaries,duration:stream_tags=rotate,language,title,show,season_number,"
    "episode_sort:stream_side_data=rotation";

// Probes the video at `filepath` (plain or long-path form) with one ffprobe run, waiting at most
// 8 seconds. Never fails: a time-out, an operating-system error or an unreadable report writes one
// line on standard error and sets probe_error; a rejected file sets both flags silently.
VideoProbeInfo get_video_info_ffprobe(const std::string& filepath);

// The (latitude, longitude) of an ISO 6709 location text such as "+35.6762+139.6503+040.0/",
// or nullopt when the text has none in range (both exactly 0 counts as none).
std::optional<std::pair<double, double>> _parse_iso6709_location(std::string_view loc_str);

// The ffprobe report of a video read into `info` (the steps after the tool ran). Throws on a
// report that is not JSON or not of the expected shape, and on a value no whole number can be
// made of; the fields filled before the failure keep their values.
void fill_video_probe_info(std::string_view report, VideoProbeInfo& info);

}  // namespace kestrix
