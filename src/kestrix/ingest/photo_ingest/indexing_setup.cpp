/*
 * Turns a measured read speed into the worker count, copy chunk size and tier label of the
 * indexing pass, and builds its log and status lines. The fast-disk verdict is worked out once in
 * IndexingPass::set_up and handed to the other figures, so they agree on the tier. Nothing here
 * keeps state.
 */
#include "kestrix/ingest/photo_ingest/indexing_setup.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace kestrix::photo_ingest {

bool is_fast_disk(double measured_mbs) { return measured_mbs >= FAST_DISK_MBS; }

int probe_worker_count(bool fast_disk, unsigned logical_processors) {
  if (!fast_disk) return SLOW_DISK_WORKERS;
  // Capping at 64 before the cast keeps a huge unsigned value from becoming a negative int.
  const int count = logical_processors == 0 ? FALLBACK_CPU_COUNT : static_cast<int>(std::min(logical_processors, 64u));
  // With a fast disk, 2 processors still give 4 threads and 16 give 8.
  return std::max(4, std::min(count, 8));
}

std::int64_t chunk_size_for(bool fast_disk) { return fast_disk ? FAST_DISK_CHUNK_BYTES : SLOW_DISK_CHUNK_BYTES; }

std::string tier_label(bool fast_disk, double measured_mbs) {
  return std::string(fast_disk ? "SSD " : "HDD/Standard ") + fmt::format("{:.0f}", measured_mbs) + " MB/s";
}

std::string grouped_count(std::int64_t n) {
  const bool negative = n < 0;
  std::string digits = std::to_string(negative ? -n : n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in wherever a multiple of three digits is left: for 12345 that is at i = 2. The
    // zero test keeps 123456 from starting with one.
    if (i != 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return negative ? "-" + out : out;
}

std::string indexing_status_line(std::int64_t done, std::int64_t total, const EtaUpdate& figures) {
  const std::string rate_part = figures.rate > 0 ? fmt::format(" | {:.1f}/s", figures.rate) : std::string();
  const std::string eta_part = figures.eta == "..." ? std::string("...") : "~" + figures.eta;
  return "Phase 1 (Indexing dates/videos): " + grouped_count(done) + "/" + grouped_count(total) +
         fmt::format(" ({:.1f}%)", figures.percent) + rate_part + " | ETA: " + eta_part;
}

std::string indexing_setup_line(std::int64_t tot_main, int probe_workers, const std::string& tier) {
  return "Phase 1 [PHOTOS]: Single-open indexing for " + grouped_count(tot_main) + " media file(s) (" +
         std::to_string(probe_workers) + " threads | " + tier + ")...";
}

std::string indexing_complete_line(std::int64_t count, double elapsed_sec) {
  // The rate divides by the elapsed time, so it must be above zero; IndexingPass::index calls this
  // only past INDEX_MIN_ELAPSED_SEC.
  return "✔ Phase 1 [PHOTOS] Indexing complete: " + grouped_count(count) + " file(s) in " +
         format_eta_duration(elapsed_sec) + fmt::format(" ({:.1f}/s).", static_cast<double>(count) / elapsed_sec);
}

}  // namespace kestrix::photo_ingest
