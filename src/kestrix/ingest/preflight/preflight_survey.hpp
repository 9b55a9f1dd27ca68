#pragma once
// The first stage of the pre-flight estimate: a read-only walk of the sources that counts files
// and bytes by kind for the chosen profile, feeds the live-diagnostics tiles, shows its progress in
// the estimate label at most every half second, and keeps small, reproducible samples of paths for
// the measurements that follow. It opens no file: names, attributes and sizes only.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kestrix/ingest/preflight/preflight_host.hpp"
#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/platform/clock.hpp"
#include "kestrix/platform/event.hpp"

namespace kestrix::preflight {

inline constexpr std::size_t IMG_SAMPLE_CAP = 24;
inline constexpr std::size_t VID_SAMPLE_CAP = 8;
inline constexpr std::size_t AUD_SAMPLE_CAP = 8;
inline constexpr std::size_t IO_SAMPLE_CAP = 32;
inline constexpr double PROGRESS_INTERVAL_SEC = 0.5;

// The settings of one estimate, frozen when the button is pressed.
struct PreflightSettings {
  std::string dst_root;  // trimmed; empty when no destination is set
  std::string profile = "photos";
  bool include_photos = true;
  bool include_videos = true;
  int struct_idx = 0;
  bool copy_only = false;
  bool exec_p1 = true;
  bool batch_p2 = false;
  bool batch_p3 = false;
};

// The working record of one estimate.
struct PreflightSurvey {
  std::vector<std::string> valid_sources;
  PreflightSettings snap;
  std::string dst;
  std::string prof;
  ExtSet target_exts;
  std::int64_t total_bytes = 0;
  std::int64_t file_count = 0;
  std::int64_t img_count = 0;
  std::int64_t vid_count = 0;
  std::int64_t aud_count = 0;
  std::int64_t cloud_skipped_pf = 0;
  std::int64_t archive_files_pf = 0;
  std::vector<std::string> img_samples;
  std::vector<std::string> vid_samples;
  std::vector<std::string> aud_samples;
  std::vector<std::string> io_samples;
};

// Ends the estimate when closing asks it to stop (not an error: it derives from no std::exception).
struct PreflightStopped {};

// The file tests of the walk; empty members use the real ones.
struct SurveyServices {
  std::function<bool(const std::string& fp)> is_cloud_only;          // is_cloud_only_placeholder
  std::function<bool(const std::string& dir_path)> is_link_dir;      // is_reparse_or_symlink_dir
  const platform::Clock* monotonic = nullptr;                        // the steady clock when null
};

// The slot of the `seen_n`-th item in 0 .. seen_n-1: multiplicative hashing of seen_n alone.
std::uint64_t reservoir_slot(std::uint64_t seen_n);
// Adds `item` to `bucket`: appended while the bucket holds fewer than `cap`, else it replaces the
// item at reservoir_slot(seen_n) when that is below `cap`, else it is dropped.
void _reservoir_add(std::vector<std::string>& bucket, const std::string& item, std::uint64_t seen_n, std::size_t cap);

// The extensions counted for a profile and the two media switches of the photos profile.
ExtSet target_exts_for(const std::string& profile, bool include_photos, bool include_videos);

// A whole number with a comma between groups of three digits (12345 -> "12,345").
std::string group_thousands(std::int64_t n);

// The progress text: "<msg_calc_bg> (12,345 | 1.2 GB)".
std::string survey_progress_text(const std::string& msg_calc_bg, std::int64_t file_count, std::int64_t total_bytes);

// Runs the survey on the calling (worker) thread over `survey.valid_sources`, filling the counters
// and samples of `survey` (whose `snap` is set). Clears the live-diagnostics counters before the
// first file is recorded. Throws PreflightStopped when `stop` is set (tested at every folder).
void run_preflight_survey(PreflightSurvey& survey, PreflightHost& host, const SurveyServices& services,
                          const platform::Event& stop);

}  // namespace kestrix::preflight
