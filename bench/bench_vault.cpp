// Sealing and opening a 1 GiB vault container ("KESTRIX3") beside the openssl tool doing the same
// key derivation (PBKDF2-HMAC-SHA256, 250000 iterations) and AES-256 in counter mode, without
// tags, on the same file: `openssl enc -aes-256-ctr -pbkdf2 -iter 250000` and its `-d`.
//
// The files live in KESTRIX_BENCH_VAULT_DIR, else /dev/shm when it exists (so everything stays in
// memory), else the temporary folder; they are removed at exit. KESTRIX_BENCH_VAULT_MIB sets the
// size of the plain file (1024 by default). Peak memory: run one case under /usr/bin/time -v, e.g.
//   /usr/bin/time -v build/bench/kestrix_bench --benchmark_filter=VaultEncrypt

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "kestrix/platform/spawn.hpp"
#include "kestrix/vault_bridge/vault/bridge_container.hpp"

namespace {

namespace fs = std::filesystem;
namespace platform = kestrix::platform;

// Times the vault's sealing and opening against the openssl command on one shared set of files.
// The first case to call files() writes the plain file, and later cases reuse it. Each encrypt
// case leaves its output for the matching decrypt case, which makes that input itself, before its
// timed loop, when it is missing. Both sides use this password.
const char* const kPassword = "bench-batch-password";

class VaultFiles {
 public:
  VaultFiles() {
    fs::path dir;
    // A variable that is set but empty counts as not set.
    if (const char* given = std::getenv("KESTRIX_BENCH_VAULT_DIR"); given != nullptr && *given != '\0') {
      dir = given;
    } else if (fs::is_directory("/dev/shm")) {
      dir = "/dev/shm";
    } else {
      dir = fs::temp_directory_path();
    }
    std::size_t mib = 1024;
    if (const char* m = std::getenv("KESTRIX_BENCH_VAULT_MIB")) mib = std::strtoull(m, nullptr, 10);
    // The process id keeps two runs in the same folder from overwriting each other's files.
    base_ = (dir / ("kestrix-bench-vault-" + std::to_string(::getpid()))).string();
    make(plain(), mib * 1048576);
    // Read back from disk, so the throughput figures rest on the size the file really has.
    size_ = fs::file_size(plain());
  }
  // Cases that were filtered out leave some of these files unmade; the error_code form passes over
  // them without throwing.
  ~VaultFiles() {
    for (const std::string& p : {plain(), sealed(), opened(), ctr(), ctr_opened()}) {
      std::error_code ec;
      fs::remove(p, ec);
    }
  }
  std::string plain() const { return base_ + ".bin"; }
  std::string sealed() const { return base_ + ".enc"; }
  std::string opened() const { return base_ + ".dec"; }
  std::string ctr() const { return base_ + ".ctr"; }
  std::string ctr_opened() const { return base_ + ".ctr.dec"; }
  std::uint64_t size() const { return size_; }

 private:
  // Fills the file with pseudo-random bytes, one 1 MiB block at a time. The generator's state
  // carries over from block to block, so the blocks differ.
  static void make(const std::string& path, std::size_t bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("cannot create " + path);
    std::string block(1 << 20, '\0');
    // The start value must not be zero: shifts and xors of zero give zero, and the whole file
    // would be zeros.
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    for (std::size_t done = 0; done < bytes; done += block.size()) {
      for (std::size_t i = 0; i + 8 <= block.size(); i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        std::memcpy(block.data() + i, &x, 8);
      }
      const std::size_t n = std::min(block.size(), bytes - done);
      // A short write is treated as a failure too, so the file is never silently smaller than
      // asked.
      if (::write(fd, block.data(), n) != static_cast<ssize_t>(n)) throw std::runtime_error("cannot write " + path);
    }
    ::close(fd);
  }

  std::string base_;
  std::uint64_t size_ = 0;
};

// The files are created at the first call and removed at exit, so runs without a vault case create
// none.
VaultFiles& files() {
  static VaultFiles f;
  return f;
}

void run_openssl(benchmark::State& state, std::vector<std::string> argv) {
  platform::RunOptions options;
  options.timeout = std::chrono::minutes(10);
  const platform::RunResult r = platform::run(argv, options);
  // A missing status or an unsuccessful exit marks the case as failed, so its time is not reported
  // as a result.
  if (!r.status || !r.status->success()) state.SkipWithError(("openssl failed: " + r.err).c_str());
}

// Both directions must pass the same derivation options and password, or -d would derive another
// key. Without tags, openssl would not notice and would write wrong bytes.
std::vector<std::string> openssl_ctr(const std::string& in, const std::string& out, bool decrypt) {
  std::vector<std::string> argv{"openssl", "enc", "-aes-256-ctr", "-pbkdf2", "-iter", "250000"};
  if (decrypt) argv.push_back("-d");
  argv.insert(argv.end(), {"-pass", std::string("pass:") + kPassword, "-in", in, "-out", out});
  return argv;
}

void BM_VaultEncrypt(benchmark::State& state) {
  VaultFiles& f = files();
  // Each call takes the password and derives the key again, so that fixed cost is in every
  // iteration and weighs more on small files.
  for (auto _ : state) kestrix::vault::encrypt_file_bridge(f.plain(), f.sealed(), kPassword);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.size()));
}

void BM_VaultDecrypt(benchmark::State& state) {
  VaultFiles& f = files();
  if (!fs::exists(f.sealed())) kestrix::vault::encrypt_file_bridge(f.plain(), f.sealed(), kPassword);
  for (auto _ : state) kestrix::vault::decrypt_file_bridge(f.sealed(), f.opened(), kPassword);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.size()));
}

void BM_OpensslCtrEncrypt(benchmark::State& state) {
  VaultFiles& f = files();
  // Process start and key derivation are timed along with the encryption.
  for (auto _ : state) run_openssl(state, openssl_ctr(f.plain(), f.ctr(), false));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.size()));
}

void BM_OpensslCtrDecrypt(benchmark::State& state) {
  VaultFiles& f = files();
  // Runs before the loop, so making the input is not timed.
  if (!fs::exists(f.ctr())) run_openssl(state, openssl_ctr(f.plain(), f.ctr(), false));
  for (auto _ : state) run_openssl(state, openssl_ctr(f.ctr(), f.ctr_opened(), true));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.size()));
}

}  // namespace

// Wall time is needed for a fair comparison, since openssl works in a child process whose CPU time
// is not this process's. In a full run, each encrypt case comes before its decrypt case.
BENCHMARK(BM_VaultEncrypt)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_OpensslCtrEncrypt)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_VaultDecrypt)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_OpensslCtrDecrypt)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
