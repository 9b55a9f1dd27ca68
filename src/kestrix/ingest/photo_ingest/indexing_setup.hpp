#pragma once
// The figures of the indexing set-up (disk tier, copy chunk size, worker count) and the texts of
// the indexing pass, as pure functions.

#include <cstdint>
#include <string>

#include "kestrix/progress/live_eta.hpp"

namespace kestrix::photo_ingest {

inline constexpr double FAST_DISK_MBS = 90.0;
inline constexpr std::int64_t FAST_DISK_CHUNK_BYTES = 4194304;
inline constexpr std::int64_t SLOW_DISK_CHUNK_BYTES = 1048576;
inline constexpr std::size_t BENCHMARK_SAMPLE_FILES = 12;
inline constexpr std::int64_t BENCHMARK_MAX_BYTES = 8388608;
inline constexpr int SLOW_DISK_WORKERS = 2;
inline constexpr int FALLBACK_CPU_COUNT = 6;
inline constexpr double INDEX_UI_INTERVAL_SEC = 0.4;
inline constexpr double INDEX_WARMUP_SEC = 1.5;
inline constexpr std::int64_t INDEX_WARMUP_ITEMS = 3;
inline constexpr double INDEX_MIN_ELAPSED_SEC = 0.05;

bool is_fast_disk(double measured_mbs);
// Fast disk: the logical processor count (6 when it reads 0), bounded to 4 ... 8; else 2.
int probe_worker_count(bool fast_disk, unsigned logical_processors);
std::int64_t chunk_size_for(bool fast_disk);
// "SSD 412 MB/s" or "HDD/Standard 35 MB/s".
std::string tier_label(bool fast_disk, double measured_mbs);

// 12345 -> "12,345".
std::string grouped_count(std::int64_t n);
// "Phase 1 (Indexing dates/videos): 1,250/4,800 (26.0%) | 37.4/s | ETA: ~0:01:35".
std::string indexing_status_line(std::int64_t done, std::int64_t total, const EtaUpdate& figures);
// "Phase 1 [PHOTOS]: Single-open indexing for 12,345 media file(s) (8 threads | SSD 412 MB/s)...".
std::string indexing_setup_line(std::int64_t tot_main, int probe_workers, const std::string& tier);
// "✔ Phase 1 [PHOTOS] Indexing complete: 1,200 file(s) in 0:00:32 (37.5/s)."
std::string indexing_complete_line(std::int64_t count, double elapsed_sec);

}  // namespace kestrix::photo_ingest
