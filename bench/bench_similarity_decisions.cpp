// Applying similarity decisions: real discards of small files (verified move, companions looked
// up in each folder, pruning), and a dry run of many clusters, whose cost per item should not
// grow with the number of clusters (one global keep set).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "kestrix/curation/similarity_decisions/similarity_decisions.hpp"
#include "kestrix/ingest/transfer/transfer_host.hpp"
#include "../tests/support/fake_run_controls.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kestrix;

// Builds two-photo clusters on disk and hands them to apply_similar_decisions through a host made
// mostly of stubs. BenchHost sends file moves on to the transfer code with its inner quiet host,
// and both give out the same journal. The discard case uses up its tree, so each iteration builds
// another with the clock paused; the dry run builds one tree and goes over it repeatedly. Both
// cases work under the same folder of this process and clear it before building.
class QuietTransferHost final : public transfer::TransferHost {
 public:
  void log(const std::string&) override {}
  void manifest_entry(const std::string&, const std::string&, const std::string&, std::optional<bool>) override {}
  void skipped_item(const std::string&, const std::string&, const std::string&, const std::string&, const std::string&,
                    std::optional<bool>) override {}
  // A journal with no current manifest: the measured transfers write no line.
  run_journal::RunJournal& journal() override { return journal_; }
  // Gives out one mutex for the host's whole life, so callers locking it exclude each other.
  std::mutex& dest_lock() override { return lock_; }
  std::int64_t chunk_size() const override { return 0; }
  bool dry_run_setting() const override { return false; }
  std::string profile_setting() const override { return "photos"; }
  std::string translate(std::string_view key) const override { return std::string(key); }

 private:
  std::mutex lock_;
  run_journal::RunJournal journal_;
};

// Real work happens in safe_transfer_file; the other overrides here return constants, empty
// values, their own argument or the inner journal, which keeps host cost out of the timing.
class BenchHost final : public similarity_decisions::DecisionHost, public test::SilentRunControls {
 public:
  TransferResult safe_transfer_file(const std::string& src, const std::string& dst, bool copy_only,
                                    bool dry_run) override {
    return transfer::safe_transfer_file(t_, src, dst, copy_only, "", dry_run);
  }
  MediaDateTime extract_date_robust(const std::string&) override { return {}; }
  std::string resolve_existing_catalog_db(const std::string&, const std::string&, const std::string&) override {
    return {};
  }
  curation::PhotoHygieneVerdict check_fast_hygiene_photos(const std::string&) override { return {false, ""}; }
  // Reports a manifest as already open, in step with start_new_manifest, which does nothing.
  bool has_open_manifest() override { return true; }
  void start_new_manifest(const std::string&) override {}
  run_journal::RunJournal& journal() override { return t_.journal(); }
  void log_manifest_entry(const std::string&, const std::string&, const std::string&, bool) override {}
  std::string compute_media_destination_for_file(const std::string& f, const std::string&, const std::string&, int,
                                                 const std::string&, bool) override {
    return f;
  }
  std::string extract_location(const std::string&) override { return "General"; }

 private:
  // Owns the journal that journal() returns by reference, so that reference is valid as long as
  // this host lives.
  QuietTransferHost t_;
};

fs::path bench_root() {
  return fs::temp_directory_path() / ("kestrix-bench-decisions-" + std::to_string(::getpid()));
}

// `clusters` clusters of two photos in folders of 20 files each; the first of each is kept.
std::vector<ClusterDecision> make_tree(const fs::path& dst, int clusters) {
  std::vector<ClusterDecision> out;
  const std::string bytes(4096, 'q');
  for (int i = 0; i < clusters; ++i) {
    // Integer division puts ten clusters in a folder: clusters 10 to 19 go to "1", and 1,000
    // clusters fill 100 folders.
    const fs::path dir = dst / "Kestrix media" / std::to_string(i / 10);
    fs::create_directories(dir);
    ClusterDecision c;
    for (int k = 0; k < 2; ++k) {
      const fs::path f = dir / ("IMG_" + std::to_string(i) + "_" + std::to_string(k) + ".jpg");
      // The temporary stream closes at the end of the statement, so the bytes are written out
      // before the path is used.
      std::ofstream(f, std::ios::binary) << bytes;
      c.items.push_back(f.string());
    }
    // Cluster 12 keeps IMG_12_0.jpg, which leaves IMG_12_1.jpg as the one to discard.
    c.keep_set = {c.items.front()};
    out.push_back(std::move(c));
  }
  return out;
}

void BM_DiscardSmallPhotos(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  BenchHost host;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path dst = bench_root();
    fs::remove_all(dst);
    const auto clusters = make_tree(dst, n);
    state.ResumeTiming();
    similarity_decisions::apply_similar_decisions(host, clusters, dst.string(), curation::CurationPassSettings{});
    state.PauseTiming();
    fs::remove_all(dst);
    // The benchmark loop stops the clock itself when it ends, so the clock must be running again
    // here.
    state.ResumeTiming();
  }
  // Counts one item per cluster, its single discarded photo.
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_DiscardSmallPhotos)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_DryRunManyClusters(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const fs::path dst = bench_root();
  fs::remove_all(dst);
  const auto clusters = make_tree(dst, n);
  BenchHost host;
  curation::CurationPassSettings settings;
  settings.dry_run = true;
  for (auto _ : state) {
    benchmark::DoNotOptimize(similarity_decisions::apply_similar_decisions(host, clusters, dst.string(), settings));
  }
  // Counts both photos of a cluster, so 500 clusters make 1,000 items per pass.
  state.SetItemsProcessed(state.iterations() * n * 2);
  fs::remove_all(dst);
}
// Ten times more clusters should leave the items per second about level.
BENCHMARK(BM_DryRunManyClusters)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace
