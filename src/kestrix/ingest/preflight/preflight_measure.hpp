#pragma once
// The second stage of the pre-flight estimate: the read speed of the source disk on the sampled
// files (and the copy chunk size that follows from it), the free space the destination keeps,
// the indexing time of a few sampled photos, videos and audio files, the time model's duration
// per phase, the log entry, and the result handed to the interface thread. Each measurement is
// behind a seam so tests give any figures.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kestrix/ingest/preflight/preflight_survey.hpp"
#include "kestrix/progress/pipeline_eta.hpp"
#include "kestrix/platform/volume_space.hpp"

namespace kestrix::preflight {

inline constexpr std::int64_t BENCHMARK_MAX_BYTES = 25165824;  // 24 MiB
inline constexpr double FAST_DISK_MBS = 90.0;
inline constexpr std::int64_t FAST_CHUNK_BYTES = 4194304;
inline constexpr std::int64_t SLOW_CHUNK_BYTES = 1048576;
inline constexpr double LEAST_FREE_GB = 20.0;
inline constexpr double NO_DESTINATION_FREE_GB = 999.0;
inline constexpr std::size_t PHOTO_BATCH = 20;
inline constexpr std::size_t VIDEO_BATCH = 6;
inline constexpr std::size_t AUDIO_BATCH = 6;
inline constexpr double BYTES_PER_GB = 1073741824.0;

// What the interface thread shows.
struct PreflightResult {
  std::int64_t file_count = 0;
  double size_gb = 0.0;
  double speed_mbs = 0.0;
  std::string eta_str;
  double free_gb = NO_DESTINATION_FREE_GB;
  bool warn_space = false;
  std::int64_t archive_files_pf = 0;
  std::string prof;
};

// The measurements; empty members measure for real.
struct MeasureServices {
  std::function<double(const std::vector<std::string>& paths, std::int64_t max_bytes)> disk_benchmark;
  const platform::VolumeSpaceProvider* volume_space = nullptr;
  // The volume identity (st_dev) of a path that exists; throws std::system_error.
  std::function<std::uint64_t(const std::string& path)> volume_id;
  std::function<void(const std::string& path, bool extract_gps)> inspect_photo;
  std::function<void(const std::string& path)> probe_video;
  std::function<void(const std::string& path)> probe_audio;
  // Logical processors, 0 when not reported.
  std::function<unsigned()> hardware_concurrency;
  // The high-resolution interval counter (seconds).
  std::function<double()> perf_counter;
};

// ---- the pieces, pure ----
// 4 MiB from 90.0 MB/s on, else 1 MiB.
std::int64_t adaptive_chunk_size(double speed_mbs);
// Fast disk: the logical processors (6 when not reported) bounded to 4..8; else 2.
unsigned probe_workers_for(double speed_mbs, unsigned logical_processors);
// Logical processors, 6 when not reported.
unsigned cpu_count_or_default(unsigned logical_processors);

// The free-space verdict.
struct SpaceCheck {
  double free_gb = NO_DESTINATION_FREE_GB;
  bool same_dst_drive = true;
  bool warn_space = false;
};
// The nearest existing ancestor of the plain, absolute form of `path` (itself when it exists).
std::string nearest_existing_ancestor(const std::string& path);
// The free-space block: nothing for an empty destination; a query that fails writes the
// "[PREFLIGHT DISK SPACE WARNING]" line and keeps what was found until then. The destination
// needs room for the counted bytes in copy mode or when a source lies on another volume.
SpaceCheck check_free_space(const std::string& dst, const std::vector<std::string>& valid_sources,
                            std::int64_t total_bytes, bool copy_only, const MeasureServices& services);

// The phases the estimate covers: all off reads as the first alone.
struct Phases {
  bool run_p1 = true;
  bool run_p2 = false;
  bool run_p3 = false;
  std::string tags() const;  // "P1+P3"
};
Phases phases_for(const PreflightSettings& snap);

// "1:02:03 (P1+P3)".
std::string eta_text(double total_sec, const Phases& phases);
// " (Photo ~12ms, Video ~340ms)" or "".
std::string index_detail(std::optional<double> photo, std::optional<double> video, std::optional<double> audio);
// The two-line log entry.
std::string log_entry_text(const PreflightSurvey& survey, double speed_mbs, const PipelineEtaEstimate& eta,
                           const Phases& phases, std::optional<double> photo, std::optional<double> video,
                           std::optional<double> audio);

// The label's text and palette colour key for a result; `t` is the host's translation.
struct LabelText {
  std::string text;
  std::string colour_key;
};
LabelText result_label(const PreflightResult& result,
                       const std::function<std::string(std::string_view, const I18nArgs&)>& t);

// The indexing measurements: seconds per file, or nothing when not measured. Stop is tested
// before each block and each probe; a set stop drops the queued probes and throws PreflightStopped.
struct IndexTimes {
  std::optional<double> photo;
  std::optional<double> video;
  std::optional<double> audio;
};
IndexTimes measure_indexing(const PreflightSurvey& survey, unsigned probe_workers, const MeasureServices& services,
                            const platform::Event& stop);

// The whole second stage on the calling (worker) thread: ends by handing the result to the host.
void run_preflight_measurements(const PreflightSurvey& survey, PreflightHost& host, const MeasureServices& services,
                                const platform::Event& stop);

}  // namespace kestrix::preflight
