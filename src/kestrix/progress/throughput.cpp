/*
 * Times how fast sample files can be read and hashed, one after another, in a single run. One byte
 * count, one block buffer and one digest are shared by the files, so the result is an average over
 * the whole sample. A file that fails is reported on stderr and the loop moves on to the next. The
 * clock, the placeholder test and the block callback can be replaced through the hooks.
 */
#include "kestrix/progress/throughput.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>

#include "kestrix/io_atomic/crypto/digest.hpp"
#include "kestrix/io_atomic/files/links.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/platform/unique_fd.hpp"

namespace kestrix {

namespace {

bool placeholder(const std::string& path) { return is_cloud_only_placeholder(path); }

using Fd = platform::UniqueFd;

}  // namespace

double run_disk_cpu_microbenchmark(const std::vector<std::string>& sample_paths, std::int64_t max_bytes,
                                   const MicrobenchmarkHooks& hooks) {
  const platform::Clock& clock = hooks.clock != nullptr ? *hooks.clock : platform::steady_clock();
  // The conditional yields a temporary std::function; binding it to a const reference keeps it
  // alive until the function returns.
  const auto& is_placeholder = hooks.is_placeholder ? hooks.is_placeholder : std::function(placeholder);

  std::int64_t counted = 0;
  // The clock starts before the digest and buffer are set up, so their cost, file opens and
  // skipped files all count as elapsed time.
  const double start = clock.now();
  // A digest the library cannot start makes every file a logic warning, as a failed update does.
  std::optional<crypto::Digest> digest;
  try {
    digest.emplace(crypto::DigestKind::Sha256);
  } catch (const std::exception&) {
  }
  std::vector<unsigned char> block(BENCHMARK_BLOCK_BYTES);

  for (const auto& path : sample_paths) {
    if (counted >= max_bytes) break;
    try {
      if (is_placeholder(path)) continue;
      const std::string form = win_extended_path(path);
      Fd fd(::open(form.c_str(), O_RDONLY | O_CLOEXEC));
      if (fd.get() < 0) throw OSError(errno, "Cannot open '" + form + "'");
      while (counted < max_bytes) {
        // A block is always read whole (short reads are continued), so the count can pass the
        // budget by less than one block.
        std::size_t got = 0;
        while (got < block.size()) {
          const ssize_t n = ::read(fd.get(), block.data() + got, block.size() - got);
          if (n < 0) {
            if (errno == EINTR) continue;
            throw OSError(errno, "Cannot read '" + form + "'");
          }
          if (n == 0) break;
          got += static_cast<std::size_t>(n);
        }
        // An empty file, or one whose size is an exact multiple of the block, ends here with
        // nothing left to hash.
        if (got == 0) break;
        if (!digest) throw std::runtime_error("SHA-256 digest is not available");
        digest->update(block.data(), got);
        counted += static_cast<std::int64_t>(got);
        // Runs after the count is raised, so the block stays counted even when the hook throws.
        if (hooks.after_block) hooks.after_block(path, got);
        if (got < block.size()) break;  // end of file reached inside this block
      }
    } catch (const OSError& e) {
      write_stderr_line("[BENCHMARK I/O WARNING] Skipped '" +
                        std::string(path_file_name(path_without_trailing_slashes(path))) + "': " + e.what());
    } catch (const std::filesystem::filesystem_error& e) {
      write_stderr_line("[BENCHMARK I/O WARNING] Skipped '" +
                        std::string(path_file_name(path_without_trailing_slashes(path))) + "': " + e.what());
    } catch (const std::exception& e) {
      write_stderr_line("[BENCHMARK LOGIC WARNING] Skipped '" +
                        std::string(path_file_name(path_without_trailing_slashes(path))) + "': " + e.what());
    }
  }

  const double elapsed = clock.now() - start;
  if (counted < BENCHMARK_MIN_SAMPLE_BYTES || elapsed <= BENCHMARK_MIN_ELAPSED_SEC) return BENCHMARK_FALLBACK_MBS;
  // For example, 16,777,216 bytes in 0.1 s give 160 MB/s; in 0.02 s they give 800, which is cut to
  // 400.
  const double speed = (static_cast<double>(counted) / 1048576.0) / elapsed;
  return std::max(8.0, std::min(400.0, speed));
}

}  // namespace kestrix
