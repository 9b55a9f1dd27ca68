/*
 * Runs ffprobe once on a video and turns its JSON report into one record. Container values are
 * read first and the streams after them, because the first video stream supplies a duration only
 * where the container gave none. Audio and subtitle languages are gathered in local lists during
 * the stream loop and stored after it, followed by the dual-audio decision. A rejected file and a
 * failed reading are told apart by flags in the record, and exceptions from the run or the reading
 * become one log line.
 */
#include "kestrix/media_cinema_audio/probe/video_probe.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>
#include <unordered_map>

#include "kestrix/text/regex.hpp"
#include "kestrix/text/text_case.hpp"
#include "kestrix/constants_i18n/tools.hpp"
#include "kestrix/geocoder/geo_location_engine.hpp"
#include "kestrix/io_atomic/files/external_tools.hpp"
#include "kestrix/media_cinema_audio/probe/media_tools.hpp"
#include "kestrix/media_cinema_audio/probe/probe_report.hpp"
#include "kestrix/media_cinema_audio/probe/probe_values.hpp"
#include "kestrix/io_atomic/formats/utf8.hpp"

namespace kestrix {

namespace {

using Json = nlohmann::ordered_json;

bool contains(std::string_view text, std::string_view token) { return text.find(token) != std::string_view::npos; }

// Expects a name already in upper case, since the comparisons are exact. Names without an alias
// pass through, so AV1 stays AV1.
std::string video_codec_label(const std::string& upper_name) {
  if (upper_name == "H265" || upper_name == "HEVC") return "HEVC";
  if (upper_name == "AVC" || upper_name == "H264") return "H.264";
  return upper_name;
}

// The rotation of a video stream in degrees: the "rotate" tag, or when that reads as 0 the first
// side-data entry that carries a rotation.
double stream_rotation(const Json& stream, const TagMap& tags) {
  double rotation = _safe_num(tag_value(tags, "rotate"));
  if (rotation != 0.0) return rotation;
  const Json& side_data = report_member(stream, "side_data_list");
  if (!side_data.is_array()) return rotation;
  for (const Json& entry : side_data) {
    if (entry.is_object() && entry.contains("rotation")) return _safe_num(entry["rotation"]);
  }
  return rotation;
}

// The language code of an audio or subtitle stream: "und" without a tag, "" for a tag of blanks.
std::string stream_language(const TagMap& tags) {
  const std::string raw = tag_text(tags, "language");
  if (raw.empty()) return "und";
  return unicode_lower(unicode_strip(raw));
}

void read_video_stream(const Json& stream, const TagMap& tags, VideoProbeInfo& info) {
  info.has_video = true;
  info.video_codec = video_codec_label(unicode_upper(member_text(stream, "codec_name")));
  const std::string transfer = unicode_lower(member_text(stream, "color_transfer"));
  const std::string primaries = unicode_lower(member_text(stream, "color_primaries"));
  for (std::string_view token : HDR_TRANSFER_TOKENS) {
    if (contains(transfer, token)) info.is_hdr = true;
  }
  if (contains(primaries, "bt2020")) info.is_hdr = true;

  std::int64_t width = whole_number(_safe_num(report_member(stream, "width")));
  std::int64_t height = whole_number(_safe_num(report_member(stream, "height")));
  // Rounded before the remainder is taken, so that an angle such as 89.9 still counts as a quarter
  // turn.
  const std::int64_t turn = round_half_even(stream_rotation(stream, tags));
  // A quarter turn either way (90, 270, -90, ...) lays the picture on its side.
  std::int64_t rest = turn % 180;
  // In C++ the remainder takes the sign of the dividend: -90 leaves -90 and becomes 90 here, 270
  // leaves 90 directly, and 180 leaves 0 and swaps nothing. A 1920 x 1080 stream turned by -90 is
  // therefore recorded as 1080 x 1920.
  if (rest < 0) rest += 180;
  if (rest == 90) std::swap(width, height);
  info.width = width;
  info.height = height;
  // Relies on the container's duration being in `info` already; the stream's own value steps in
  // when that one is 0, negative or NaN.
  if (!(info.duration > 0.0)) info.duration = _safe_num(report_member(stream, "duration"));
}

}  // namespace

std::optional<std::pair<double, double>> _parse_iso6709_location(std::string_view loc_str) {
  if (loc_str.empty()) return std::nullopt;
  // Anchored at the start but open at the end, so "+35.6762+139.6503+040.0/" gives +35.6762 and
  // +139.6503 and the altitude is ignored. Both signs are required, as the second one marks where
  // the longitude begins.
  static const Regex kLocation(R"(^([+-]\d+(?:\.\d+)?)([+-]\d+(?:\.\d+)?))");
  const auto groups = kLocation.search_groups(unicode_strip(loc_str));
  if (!groups || !(*groups)[1] || !(*groups)[2]) return std::nullopt;
  const std::optional<double> lat = read_float_text(*(*groups)[1]);
  const std::optional<double> lon = read_float_text(*(*groups)[2]);
  if (!lat || !lon) return std::nullopt;
  // The numbers are taken as decimal degrees. A text in degrees and minutes such as
  // "+3540.5+13939.0" reads as latitude 3540.5 and is turned away here.
  if (!(*lat >= -90.0 && *lat <= 90.0 && *lon >= -180.0 && *lon <= 180.0)) return std::nullopt;
  if (*lat == 0.0 && *lon == 0.0) return std::nullopt;
  return std::make_pair(*lat, *lon);
}

// Expects a fresh record: audio_streams is added to and has_video decides whether a video stream
// is read, so values left from another file would mix with the new ones.
void fill_video_probe_info(std::string_view report, VideoProbeInfo& info) {
  const Json data = parse_probe_report(report);
  const Json& format = report_object(data, "format");
  info.duration = _safe_num(report_member(format, "duration"));
  info.bitrate = whole_number(_safe_num(report_member(format, "bit_rate")));

  const TagMap tags = lowered_tags(format);
  info.creation_time = tag_text(tags, "creation_time");
  info.title = std::string(unicode_strip(tag_text(tags, "title") + " " + tag_text(tags, "comment")));
  info.show_title = std::string(unicode_strip(tag_text(tags, "show")));
  info.season_number = whole_number(_safe_num(tag_value(tags, "season_number")));

  // episode_sort wins over episode_id. The text must be ASCII digits throughout: "07" is accepted,
  // while "S01E07" leaves episode_number as it was.
  std::string episode = tag_text(tags, "episode_sort");
  if (episode.empty()) episode = tag_text(tags, "episode_id");
  const std::string_view episode_digits = unicode_strip(episode);
  if (!episode_digits.empty() &&
      std::all_of(episode_digits.begin(), episode_digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    info.episode_number = ascii_whole_number(episode_digits);
  }

  std::string location = tag_text(tags, "location");
  // Tag names are looked up in lower case, although the ffprobe request spells this one with
  // ISO6709 in capitals.
  if (location.empty()) location = tag_text(tags, "com.apple.quicktime.location.iso6709");
  if (const auto where = _parse_iso6709_location(unicode_strip(location))) {
    info.gps_location = GeoLocationEngine::resolve_city(where->first, where->second);
  }

  std::vector<std::string> primary_audio_langs;
  std::vector<std::string> sub_langs;
  for (const Json& stream : report_array(data, "streams")) {
    if (!stream.is_object()) throw ProbeValueError("a stream of the report is not an object");
    const std::string kind = unicode_lower(json_text(report_member(stream, "codec_type")));
    const TagMap stream_tags = lowered_tags(stream);
    if (kind == "video") {
      // The first video stream describes the file; later ones, such as an embedded cover picture,
      // are skipped so that they cannot overwrite its size and codec.
      if (!info.has_video) read_video_stream(stream, stream_tags, info);
    } else if (kind == "audio") {
      info.audio_streams += 1;
      const std::int64_t channels = whole_number(_safe_num(report_member(stream, "channels")));
      if (channels > info.audio_channels) info.audio_channels = channels;
      const std::string lang = stream_language(stream_tags);
      const std::string track_title = unicode_lower(unicode_strip(tag_text(stream_tags, "title")));
      const bool commentary = std::any_of(std::begin(COMMENTARY_TOKENS), std::end(COMMENTARY_TOKENS),
                                          [&](std::string_view token) { return contains(track_title, token); });
      // A commentary track still counts towards audio_streams and audio_channels; just its
      // language is left out, so that it cannot make a film look dual-audio.
      if (!commentary) primary_audio_langs.push_back(lang);
    } else if (kind == "subtitle") {
      const std::string lang = stream_language(stream_tags);
      if (!lang.empty() && lang != "und" && std::find(sub_langs.begin(), sub_langs.end(), lang) == sub_langs.end()) {
        sub_langs.push_back(lang);
      }
    }
  }

  // primary_audio_langs keeps its duplicates because the second test below counts tracks, not
  // languages. Tracks eng and jpn give two real languages, hence dual audio; eng and eng, or eng
  // and und, give one and do not. Two tracks that are both und have no real language, and their
  // number alone decides for dual audio.
  std::set<std::string> distinct_real_langs;
  std::vector<std::string> langs;
  for (const std::string& lang : primary_audio_langs) {
    if (!lang.empty() && lang != "und" && lang != "unk") distinct_real_langs.insert(lang);
    if (std::find(langs.begin(), langs.end(), lang) == langs.end()) langs.push_back(lang);
  }
  info.audio_langs = std::move(langs);
  info.embedded_sub_langs = std::move(sub_langs);
  if (distinct_real_langs.size() >= 2) {
    info.is_true_dual_audio = true;
  } else if (primary_audio_langs.size() >= 2 && distinct_real_langs.empty()) {
    info.is_true_dual_audio = true;
  }
}

VideoProbeInfo get_video_info_ffprobe(const std::string& filepath) {
  VideoProbeInfo info;
  const std::string name = media_line_name(filepath);
  try {
    const std::vector<std::string> argv =
        ffprobe_argv({"-show_entries", std::string(VIDEO_PROBE_ENTRIES), "-of", "json"}, win_external_bin_path(filepath));
    const MediaToolResult run = run_media_tool(argv, ToolStderr::capture_and_drop, FFPROBE_TIMEOUT);
    // The tool's refusal is settled before any parsing, so that corrupt_probe is set here and
    // stays false for the exceptions caught below.
    if (!run.status.success() || run.out.empty()) {
      info.probe_error = true;
      info.corrupt_probe = true;
      return info;
    }
    // A JSON parser such as nlohmann's rejects ill-formed UTF-8, so without the replacement one
    // stray byte in a title tag could cost the whole report.
    fill_video_probe_info(utf8_replacing(run.out), info);
  } catch (const std::exception& e) {
    info.probe_error = true;
    switch (media_failure_kind(e)) {
      case MediaFailureKind::timeout:
        write_media_line("[FFPROBE TIMEOUT] Timed out reading video info for ", name);
        break;
      case MediaFailureKind::os_error:
        write_media_line("[FFPROBE I/O ERROR] Descriptor lock on ", name, media_error_text(e));
        break;
      case MediaFailureKind::other:
        write_media_line("[FFPROBE PARSE ERROR] Unexpected failure on ", name, media_error_text(e));
        break;
    }
  } catch (...) {
    info.probe_error = true;
    write_media_line("[FFPROBE PARSE ERROR] Unexpected failure on ", name, "unknown error");
  }
  return info;
}

}  // namespace kestrix
