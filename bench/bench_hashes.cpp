// Whole-file and head-and-tail hashing of a large file.
//
// The file is made once in the temporary folder (512 MiB by default) and removed at exit.
// To measure an existing file instead, for a side-by-side run with another tool, set
// KESTRIX_BENCH_HASH_FILE to its path; KESTRIX_BENCH_HASH_MIB sets the size of the made file.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "kestrix/io_atomic/files/hashes.hpp"

namespace {

// Times two hash functions over one large file that both benchmarks share through large_file().
// The first call builds the LargeFile, either adopting the path from the environment or writing
// pseudo-random data to a new file. Each benchmark fetches it before its timed loop, so the setup
// stays out of the results. The file's destructor runs at program exit and deletes only a file
// made here.
class LargeFile {
 public:
  LargeFile() {
    // A variable set to an empty string counts as unset.
    if (const char* given = std::getenv("KESTRIX_BENCH_HASH_FILE"); given != nullptr && *given != '\0') {
      path_ = given;
      owned_ = false;
    } else {
      std::size_t mib = 512;
      if (const char* m = std::getenv("KESTRIX_BENCH_HASH_MIB")) mib = std::strtoull(m, nullptr, 10);
      // The process id keeps the files of simultaneous runs apart.
      path_ = (std::filesystem::temp_directory_path() / ("kestrix-bench-" + std::to_string(::getpid()) + ".bin")).string();
      make(mib * 1048576);
      owned_ = true;
    }
    size_ = std::filesystem::file_size(path_);
  }
  ~LargeFile() {
    if (owned_) std::filesystem::remove(path_);
  }
  const std::string& path() const { return path_; }
  std::uint64_t size() const { return size_; }

 private:
  void make(std::size_t bytes) {
    int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("cannot create " + path_);
    std::string block(1 << 20, '\0');
    // The xorshift state must not start at zero, since shifts and XORs would keep it there. It
    // carries over from block to block, so the blocks differ.
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    for (std::size_t done = 0; done < bytes; done += block.size()) {
      for (std::size_t i = 0; i + 8 <= block.size(); i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        std::memcpy(block.data() + i, &x, 8);
      }
      // Trims the last block: for 1.5 MiB the second write would be 524288 bytes.
      std::size_t n = std::min(block.size(), bytes - done);
      if (::write(fd, block.data(), n) != static_cast<ssize_t>(n)) throw std::runtime_error("short write");
    }
    ::close(fd);
  }

  std::string path_;
  std::uint64_t size_ = 0;
  bool owned_ = false;
};

const LargeFile& large_file() {
  static LargeFile file;
  return file;
}

void BM_calc_sha256_large_file(benchmark::State& state) {
  const LargeFile& file = large_file();
  for (auto _ : state) {
    std::string digest = kestrix::calc_sha256(file.path());
    if (digest.empty()) state.SkipWithError("hash failed");
    benchmark::DoNotOptimize(digest);
  }
  // Three passes over 512 MiB count as 1610612736 bytes, from which the library derives the
  // throughput.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}
BENCHMARK(BM_calc_sha256_large_file)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_calc_head_tail_hash_16mb_large_file(benchmark::State& state) {
  const LargeFile& file = large_file();
  for (auto _ : state) {
    std::string digest = kestrix::calc_head_tail_hash_16mb(file.path());
    benchmark::DoNotOptimize(digest);
  }
}
// Real time includes waits for the disk, which CPU time would leave out.
BENCHMARK(BM_calc_head_tail_hash_16mb_large_file)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
