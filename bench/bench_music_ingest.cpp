// The music pass over 1,000 tagged tracks of 256 KiB each (fake probe records, so only the pass,
// its hashing, the verified transfer and the catalog rows are measured), filed in layout 1 by
// copy into a fresh library per iteration, and the same in layout 3 (album editions, the quality
// score from the record's seam). Layout 1 also pairs each album folder once (an ffmpeg run that
// looks for an embedded picture), which dominates its wall time on these tagless files.
//
//   build/bench/kestrix_bench --benchmark_filter='MusicPass'

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "kestrix/ingest/cinema_audio_ingest/music_ingest.hpp"
#include "kestrix/catalog/sqlite_catalog_engine.hpp"
#include "kestrix/ingest/transfer/transfer_host.hpp"
#include "../tests/support/fake_run_controls.hpp"

namespace fs = std::filesystem;
using namespace kestrix;

namespace {

// The transfer layer's reporting calls do nothing here, so a transfer's cost is its file work. The
// lock and the journal are real members because the interface hands them out by reference, and
// they must live as long as the host.
class BenchTransferHost final : public transfer::TransferHost {
 public:
  void log(const std::string&) override {}
  void manifest_entry(const std::string&, const std::string&, const std::string&, std::optional<bool>) override {}
  void skipped_item(const std::string&, const std::string&, const std::string&, const std::string&, const std::string&,
                    std::optional<bool>) override {}
  // A journal with no current manifest: the measured transfers write no line.
  run_journal::RunJournal& journal() override { return journal_; }
  std::mutex& dest_lock() override { return lock_; }
  std::int64_t chunk_size() const override { return 0; }
  bool dry_run_setting() const override { return false; }
  std::string profile_setting() const override { return "music"; }
  std::string translate(std::string_view key) const override { return std::string(key); }

 private:
  std::mutex lock_;
  run_journal::RunJournal journal_;
};

// One object plays both host roles: `audio_library_host` returns `*this`, so the pass and the
// audio library code share the same records, scores and transfer path.
class BenchMusicHost final : public MusicIngestHost, public AudioLibraryHost, public test::SilentRunControls {
 public:
  std::string classify_ext_for_live_diag(const std::string&, const std::string&, std::int64_t) override {
    return "audio";
  }
  std::set<std::string> prompt_deferred_exec_audio_folders(const std::vector<DeferredExecutableFolder>&,
                                                           const std::string&) override {
    return {};
  }
  TransferResult safe_transfer_file(const std::string& src, const std::string& dst, bool copy_only,
                                    const std::string& known_sha256, bool dry_run,
                                    const std::string& profile) override {
    // The transfer itself is the real one, run against `thost_`; only its logging is silenced, so
    // files really appear under the destination.
    return transfer::safe_transfer_file(thost_, src, dst, copy_only, known_sha256, dry_run, profile);
  }
  // A fixed date for each path keeps date extraction, and any file reading it would need, out of
  // the measured time.
  MediaDateTime extract_date_robust(const std::string&) override { return transfer::make_media_datetime(2024, 1, 1); }
  AudioLibraryHost& audio_library_host() override { return *this; }
  std::pair<bool, std::string> safe_transfer_file(const std::string& src, const std::string& dst, bool copy_only,
                                                  bool dry_run) override {
    // Forwards to the six-argument overload, so both interfaces end in the same real transfer with
    // the "music" profile.
    return safe_transfer_file(src, dst, copy_only, "", dry_run, "music");
  }
  void _log_manifest_entry(const std::string&, const std::string&, const std::string&, std::optional<bool>) override {}
  // The benchmark keeps no manifest; its tag writes go ahead as if journalled.
  bool journal_tag_write(const std::string&, const ReplacedBytes&) override {
    return true;
  }
  // `at` throws `std::out_of_range` for an unknown path, so a lookup must use exactly the string
  // that `MusicTree` stored.
  AudioProbeInfo probe_audio(const std::string& filepath) override { return records.at(filepath); }
  double quality_score(const std::string& filepath) override { return scores.at(filepath); }

  std::map<std::string, AudioProbeInfo> records;
  std::map<std::string, double> scores;

 private:
  BenchTransferHost thost_;
};

// Source files and their matching records, built once and reused by both benchmarks. A pass must
// therefore leave the sources in place, which is why it files by copy.
struct MusicTree {
  std::string root;
  std::vector<std::string> files;
  BenchMusicHost host;

  MusicTree() {
    char tmpl[] = "/tmp/kestrix-bench-music-XXXXXX";
    root = mkdtemp(tmpl);
    std::string bytes(256 * 1024, '\0');
    for (int i = 0; i < 1000; ++i) {
      // Ten tracks share a folder: track 237 goes to src/Album23 as t237.mp3.
      const fs::path dir = fs::path(root) / "src" / ("Album" + std::to_string(i / 10));
      fs::create_directories(dir);
      const std::string p = (dir / ("t" + std::to_string(i) + ".mp3")).string();
      // Stamps the first byte of each 4096-byte block, 64 in all. The buffer is reused, but the
      // same positions are overwritten for each track, so nothing is left from the one before.
      for (std::size_t k = 0; k < bytes.size(); k += 4096) bytes[k] = char(i * 31 + int(k / 4096));
      // Keeps the contents distinct. The stamps above depend on `i * 31` modulo 256, so tracks 0
      // and 256 would be byte-identical without this; here they get 0 and 1.
      bytes[1] = char(i >> 8);
      std::ofstream(p, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
      AudioProbeInfo ai;
      ai.artist = "Artist " + std::to_string(i / 50);
      ai.album = "Album " + std::to_string(i / 10);
      // Titles recur within an artist. Tracks 0 and 40 are both "Title 0" by "Artist 0", but from
      // albums 0 and 4, with durations of 200 and 201 seconds and scores of 0 and 5.
      ai.title = "Title " + std::to_string(i % 40);
      ai.track = std::to_string(i % 10 + 1);
      ai.date = "1999";
      ai.duration = 200.0 + (i % 3);
      ai.bitrate = 320000;
      ai.audio_streams = 1;
      host.records[p] = ai;
      host.scores[p] = double(i % 7);
      files.push_back(p);
    }
  }
  ~MusicTree() {
    // The `error_code` overload reports failure without throwing; an exception leaving a
    // destructor would end the program.
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

// Built on the first call and destroyed at exit. `run_pass` calls it before its timed loop, so
// writing the 1,000 files is not measured.
MusicTree& tree() {
  static MusicTree t;
  return t;
}

void run_pass(benchmark::State& state, int layout) {
  MusicTree& t = tree();
  int round = 0;
  for (auto _ : state) {
    // `round` restarts at 0 in each `run_pass` call, so dst0 is used again by the next benchmark.
    // That works because the folder is removed after each iteration.
    const std::string dst = t.root + "/dst" + std::to_string(round++);
    // A new in-memory catalog per iteration means no rows carry over from an earlier pass. Opening
    // and closing it falls inside the timed part.
    SQLiteCatalogEngine db(SQLiteCatalogEngine::MEMORY_PATH);
    std::vector<DeferredExecutableFolder> none;
    // The "Coll" and "Dups" folders lie below `dst`, so the single removal further down clears all
    // three.
    const auto r = process_phase1_music(t.host, db, "English", t.files, none, dst, dst + "/Coll", dst + "/Dups", true,
                                        false, "music", layout, {});
    benchmark::DoNotOptimize(r);
    state.PauseTiming();
    std::error_code ec;
    fs::remove_all(dst, ec);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t(t.files.size()));
  // 256 * 1024 repeats the file size set in `MusicTree` and must change with it; one iteration
  // counts 262,144,000 bytes.
  state.SetBytesProcessed(state.iterations() * std::int64_t(t.files.size()) * 256 * 1024);
}

void BM_MusicPassLayout1(benchmark::State& state) { run_pass(state, 1); }
void BM_MusicPassArtistOnly(benchmark::State& state) { run_pass(state, 3); }

BENCHMARK(BM_MusicPassLayout1)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_MusicPassArtistOnly)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
