#pragma once
// Measures how many MB per second this machine can read from real source files and pass through
// SHA-256 at the same time, the two costs at the heart of every verified transfer.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kestrix/platform/clock.hpp"

namespace kestrix {

inline constexpr std::int64_t BENCHMARK_DEFAULT_MAX_BYTES = 16777216;  // 16 MiB
inline constexpr std::size_t BENCHMARK_BLOCK_BYTES = 1048576;
inline constexpr std::int64_t BENCHMARK_MIN_SAMPLE_BYTES = 262144;
inline constexpr double BENCHMARK_MIN_ELAPSED_SEC = 0.002;
inline constexpr double BENCHMARK_FALLBACK_MBS = 32.0;

// Seams for tests; the defaults measure for real.
struct MicrobenchmarkHooks {
  const platform::Clock* clock = nullptr;                      // the steady clock when null
  std::function<bool(const std::string&)> is_placeholder;      // is_cloud_only_placeholder when empty
  // Called after each block has been hashed and counted, with the plain path and the block's size;
  // may throw as a failing read would.
  std::function<void(const std::string&, std::size_t)> after_block;
};

// Reads the files in order, in 1 MiB blocks, into one running SHA-256 until `max_bytes` have been
// counted (the last block may pass it), and returns MB/s (1 MB = 1,048,576 bytes) bounded to
// 8.0 ... 400.0, or 32.0 when fewer than 262,144 bytes or no more than 0.002 s were measured.
// Cloud placeholders are skipped silently; a file that cannot be read writes one
// "[BENCHMARK I/O WARNING] Skipped '<name>': <error>" line (or "[BENCHMARK LOGIC WARNING] ..."
// for a failure that is not an operating-system error) and the next file is measured.
// Blocking; meant for worker threads.
double run_disk_cpu_microbenchmark(const std::vector<std::string>& sample_paths,
                                   std::int64_t max_bytes = BENCHMARK_DEFAULT_MAX_BYTES,
                                   const MicrobenchmarkHooks& hooks = {});

}  // namespace kestrix
