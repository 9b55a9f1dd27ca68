// The verified move of one large file (the full-digest path), and the steps of a verified copy
// with their times: copy and hash, forcing to disk, read-back from the device, for each read-back
// method. The file is KESTRIX_BENCH_TRANSFER_FILE (made by transfer_vs_coreutils.sh, 1 GiB); the
// cases are skipped without it. The source is evicted from the page cache before every run, so
// each run reads it from the device, as the reference of the script does.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "kestrix/io_atomic/transfer/safe_transfer.hpp"
#include "kestrix/io_atomic/files/verified_copy.hpp"
#include "kestrix/ingest/transfer/transfer_host.hpp"

namespace {

const char* bench_file() {
  const char* f = std::getenv("KESTRIX_BENCH_TRANSFER_FILE");
  return (f != nullptr && *f != '\0') ? f : nullptr;
}

// Drops the file's clean pages from the page cache.
void evict(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ::fdatasync(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

class QuietHost : public kestrix::transfer::TransferHost {
 public:
  explicit QuietHost(kestrix::ReadBack method) : method_(method) {}
  void log(const std::string& text) override { std::fprintf(stderr, "%s\n", text.c_str()); }
  void manifest_entry(const std::string&, const std::string&, const std::string&, std::optional<bool>) override {}
  void skipped_item(const std::string&, const std::string&, const std::string&, const std::string&,
                    const std::string&, std::optional<bool>) override {}
  // A journal with no current manifest: the measured transfers write no line.
  kestrix::run_journal::RunJournal& journal() override { return journal_; }
  std::mutex& dest_lock() override { return lock_; }
  std::int64_t chunk_size() const override { return 4194304; }
  bool dry_run_setting() const override { return false; }
  std::string profile_setting() const override { return "photos"; }
  std::string translate(std::string_view key) const override { return std::string(key); }
  kestrix::ReadBack read_back_method() const override { return method_; }

 private:
  kestrix::ReadBack method_;
  std::mutex lock_;
  kestrix::run_journal::RunJournal journal_;
};

void BM_VerifiedMove(benchmark::State& state) {
  const char* src = bench_file();
  if (src == nullptr) {
    state.SkipWithError("KESTRIX_BENCH_TRANSFER_FILE is not set");
    return;
  }
  const auto method = static_cast<kestrix::ReadBack>(state.range(0));
  const std::string dst = std::string(src) + ".moved";
  QuietHost host(method);
  for (auto _ : state) {
    state.PauseTiming();
    evict(src);
    state.ResumeTiming();
    auto [ok, committed] = kestrix::transfer::safe_transfer_file(host, src, dst, false, "", false);
    state.PauseTiming();
    if (!ok) {
      state.SkipWithError("transfer failed");
      break;
    }
    // Back under the source name for the next run (a plain rename, not measured).
    std::rename(committed.c_str(), src);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 1073741824);
}
BENCHMARK(BM_VerifiedMove)
    ->Arg(static_cast<int>(kestrix::ReadBack::drop_cache))
    ->Arg(static_cast<int>(kestrix::ReadBack::direct))
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_VerifiedCopySteps(benchmark::State& state) {
  const char* src = bench_file();
  if (src == nullptr) {
    state.SkipWithError("KESTRIX_BENCH_TRANSFER_FILE is not set");
    return;
  }
  const auto method = static_cast<kestrix::ReadBack>(state.range(0));
  const std::string dst = std::string(src) + ".copy";
  double copy = 0, sync = 0, verify = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::remove(dst.c_str());
    evict(src);
    state.ResumeTiming();
    kestrix::VerifiedCopyResult r = kestrix::verified_copy(src, dst, 4194304, method);
    copy += r.copy_seconds;
    sync += r.sync_seconds;
    verify += r.verify_seconds;
  }
  std::remove(dst.c_str());
  const double n = static_cast<double>(state.iterations());
  state.counters["copy_hash_s"] = copy / n;
  state.counters["sync_s"] = sync / n;
  state.counters["verify_s"] = verify / n;
}
BENCHMARK(BM_VerifiedCopySteps)
    ->Arg(static_cast<int>(kestrix::ReadBack::drop_cache))
    ->Arg(static_cast<int>(kestrix::ReadBack::direct))
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
