#pragma once
// The calibrated model that predicts, before a run, how long each phase of the run will take on
// large archives. Pure: it reads no file and measures nothing.

#include <cstdint>
#include <optional>
#include <string>

namespace kestrix {

// What the pre-flight estimate knows about a run. Throughputs in MB/s count 1 MB as 1,048,576 bytes.
struct PipelineEtaInputs {
  std::int64_t total_bytes = 0;  // size of all files the run will process
  std::int64_t img_count = 0;
  std::int64_t vid_count = 0;
  std::int64_t aud_count = 0;
  std::optional<double> speed_mbs;  // measured read-and-hash throughput; none or 0 = unknown
  std::string profile = "photos";   // "photos", "movies" or "music"
  bool run_p1 = true;               // ingest
  bool run_p2 = false;              // document pass
  bool run_p3 = false;              // similarity detection
  bool copy_only = false;
  bool same_dst_drive = true;
  std::optional<double> measured_sec_per_photo_idx;  // measured indexing seconds per item
  std::optional<double> measured_sec_per_vid_idx;
  std::optional<double> measured_sec_per_aud_idx;
  std::optional<int> cpu_count;  // logical processors; none or 0 = ask the operating system
};

// Seconds per phase, the sustained throughput assumed for the ingest and the slow-down factor for
// large file counts. A phase that does not run, or has nothing to do, is exactly 0.0.
struct PipelineEtaEstimate {
  double p1_index_sec = 0.0;
  double p1_io_commit_sec = 0.0;
  double p1_total_sec = 0.0;
  double p2_sec = 0.0;
  double p3_sec = 0.0;
  double total_sec = 0.0;
  double effective_io_mbs = 0.0;
  double scale_factor = 1.0;
};

// Throws InvalidArgumentError when speed_mbs is NaN. Safe on any thread.
PipelineEtaEstimate estimate_realistic_pipeline_eta(const PipelineEtaInputs& in);

}  // namespace kestrix
