#pragma once
// The video and audio groupings of the similarity detection, on the records their pool tasks
// made. Both are quadratic over the records and poll pause and cancel once every 50 rows.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kestrix/media_cinema_audio/cinema/cinema_naming.hpp"
#include "kestrix/media_cinema_audio/probe/acoustic_vector.hpp"
#include "kestrix/media_cinema_audio/probe/audio_probe.hpp"
#include "kestrix/media_cinema_audio/probe/video_fingerprint.hpp"

namespace kestrix::similarity {

inline constexpr std::size_t GROUPING_CHECK_ROWS = 50;

// ---------------------------------------------------------------- videos

// One examined video: its path, its three-point fingerprint (none for 2.0 s or less or when a
// frame could not be grabbed) and, for a commercial title, its naming record.
struct VideoRecord {
  std::string path;
  std::optional<VideoFingerprint> fingerprint;
  std::optional<CinemaMeta> cinema;
};

inline constexpr double VIDEO_FINGERPRINT_MIN_SEC = 2.0;
inline constexpr int VIDEO_FRAME_MAX_BITS = 5;

// Videos sharing a cinema key (with a title) are joined, and every two whose three frames each
// differ in at most 5 bits. The groups as UnionFind::groups gives them; nullopt when
// `check_pause_or_cancel` reported a cancel (asked at rows 0, 50, 100, ...).
std::optional<std::vector<std::vector<std::string>>> group_video_records(
    const std::vector<VideoRecord>& records, const std::function<bool()>& check_pause_or_cancel);

// ---------------------------------------------------------------- audio

// One probed audio file over 5.0 s: its path, probe record and acoustic vector (may be none).
struct AudioRecord {
  std::string path;
  AudioProbeInfo info;
  std::optional<AcousticVector> vector;
};

inline constexpr double AUDIO_MIN_DURATION_SEC = 5.0;
inline constexpr double AUDIO_DURATION_GATE_SEC = 2.0;
inline constexpr double AUDIO_ACOUSTIC_MAX_DIFF_SEC = 1.8;
inline constexpr double AUDIO_LEXICAL_MAX_DIFF_SEC = 1.2;
inline constexpr double AUDIO_MIN_COSINE = 0.95;
inline constexpr double AUDIO_MIN_TITLE_RATIO = 0.82;
inline constexpr double AUDIO_MIN_ARTIST_RATIO = 0.85;

// The comparable form of a track title: lower case, one leading "<digits><separators>" dropped,
// white space stripped ("03 - Song Name " -> "song name"; "1999" stays).
std::string _clean_track_title(std::string_view t_str);

// The variant tags ("live", "acoustic", "remix", "feat", "instrumental", "demo") found in the
// lower-cased text.
std::set<std::string> _has_special_variant_tag(std::string_view text);

// Whether the pair test joins records A and B (A's texts come first in the ratios).
bool audio_records_match(const AudioRecord& a, const AudioRecord& b);

// Records matching by their acoustic vectors or by artist and title, never across variant tags or
// more than 2.0 s of duration, are joined. The groups as UnionFind::groups gives them; nullopt
// when `check_pause_or_cancel` reported a cancel (rows 0, 50, 100, ...).
std::optional<std::vector<std::vector<std::string>>> group_audio_records(
    const std::vector<AudioRecord>& records, const std::function<bool()>& check_pause_or_cancel);

}  // namespace kestrix::similarity
