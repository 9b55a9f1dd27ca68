// The vault's batch services on large files: the secure shredder (three passes, each synced, then
// truncate and delete) and the safety gate streaming an SVG drawing without active content. Both
// hold one block in memory at a time (4 MiB for the shredder, 64 KiB plus 256 bytes for the SVG
// scan), so peak memory stays flat whatever the file's size.
//
// Files live in KESTRIX_BENCH_VAULT_DIR, else /dev/shm when it exists, else the temporary folder.
// KESTRIX_BENCH_VAULT_SERVICES_MIB sets the file size (256 by default). Peak memory: run one case
// under /usr/bin/time -v, e.g.
//   /usr/bin/time -v build/bench/kestrix_bench --benchmark_filter=VaultShred

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "kestrix/vault_bridge/vault/safety_gate.hpp"
#include "kestrix/vault_bridge/vault/secure_shred.hpp"

namespace {

namespace fs = std::filesystem;

fs::path bench_dir() {
  if (const char* given = std::getenv("KESTRIX_BENCH_VAULT_DIR"); given != nullptr && *given != '\0') return given;
  if (fs::is_directory("/dev/shm")) return "/dev/shm";
  return fs::temp_directory_path();
}

std::uint64_t bench_bytes() {
  std::size_t mib = 256;
  if (const char* m = std::getenv("KESTRIX_BENCH_VAULT_SERVICES_MIB")) mib = std::strtoull(m, nullptr, 10);
  return static_cast<std::uint64_t>(mib) * 1048576;
}

void write_filler(const fs::path& p, std::uint64_t bytes, const std::string& prefix) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << prefix;
  const std::string block(1048576, 'x');
  std::uint64_t left = bytes > prefix.size() ? bytes - prefix.size() : 0;
  while (left > 0) {
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
    out.write(block.data(), static_cast<std::streamsize>(take));
    left -= take;
  }
  if (!out) throw std::runtime_error("cannot write bench file " + p.string());
}

void VaultShredFile(benchmark::State& state) {
  const fs::path file = bench_dir() / ("kestrix-bench-shred-" + std::to_string(::getpid()) + ".bin");
  const std::uint64_t bytes = bench_bytes();
  for (auto _ : state) {
    state.PauseTiming();
    write_filler(file, bytes, "");
    state.ResumeTiming();
    kestrix::vault::secure_shred_file(file.string());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(VaultShredFile)->Unit(benchmark::kMillisecond)->Iterations(3);

void VaultGateSvg(benchmark::State& state) {
  const fs::path top = bench_dir() / ("kestrix-bench-gate-" + std::to_string(::getpid()));
  fs::create_directories(top);
  const std::uint64_t bytes = bench_bytes();
  write_filler(top / "drawing.svg", bytes, "<svg xmlns='http://www.w3.org/2000/svg'>");
  for (auto _ : state) {
    auto violations = kestrix::vault::scan_decrypted_safety_gate(top.string());
    benchmark::DoNotOptimize(violations);
    if (!violations.empty()) state.SkipWithError("unexpected violation");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  std::error_code ec;
  fs::remove_all(top, ec);
}
BENCHMARK(VaultGateSvg)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
