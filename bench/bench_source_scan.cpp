// The source scan and the before-run counts on a generated tree of 100,000 files in about 2,000
// folders, against a reference that stats every file too: `find TREE -type f -printf '%s\n'`
// started through the spawn API, its lines counted. All three run on the same warm cache (the
// tree is walked once before the first case).
//
//   build/bench/kestrix_bench --benchmark_filter='SourceScan|BeforeRunCounts|FindReference'

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kestrix/source_counts/before_run_counts.hpp"
#include "kestrix/ingest/scan/source_scan.hpp"
#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/platform/spawn.hpp"

namespace fs = std::filesystem;
using namespace kestrix;

namespace {

// A host that drops every interface call and refuses every question.
class DroppingHost final : public ScanHost {
 public:
  // With false here and in check_pause_or_cancel, the host never asks the scan to stop.
  bool cancel_is_set() const override { return false; }
  bool check_pause_or_cancel() override { return false; }
  void update_pipeline_ui_eta(std::int64_t, std::int64_t, double, const std::string&) override {}
  void record_live_diag(const std::string&, std::int64_t, std::int64_t, bool) override {}
  std::string current_lang() const override { return "English"; }
  void append_log(const std::string&) override {}
  void record_skipped_item(const std::string&, const std::string&, const std::string&, const std::string&,
                           const std::string&, bool) override {}
  void record_accepted_file(const std::string&, const std::string&, std::int64_t) override {}
  void show_scan_status(const std::string&) override {}
  bool ask_downloads_authorization(const std::string&, const std::string&) override { return false; }
};

// The constructor creates the tree and counts as it goes, and the destructor deletes it, so the
// object must outlive every case that reads root.
struct GeneratedTree {
  std::string root;
  // Ends at 40 * 50 * 50 = 100,000.
  long long files = 0;
  // Ends at 40 * 50 + 40 = 2,040; the root and the linked folders are not counted.
  long long folders = 0;

  GeneratedTree() {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/kestrix-bench-scan-XXXXXX";
    root = ::mkdtemp(tmpl);
    const fs::path r(root);
    static const char* kinds[] = {"IMG_%05d.jpg", "VID_%05d.mp4", "track_%05d.mp3", "notes_%05d.txt",
                                  "IMG_%05d.HEIC", "scan_%05d.png", "doc_%05d.pdf", "clip_%05d.MOV"};
    // Runs on across folders, so no number repeats and the kinds stay evenly mixed. The second
    // folder starts at 50, and 50 % 8 = 2 makes its first file track_00050.mp3.
    int n = 0;
    // 40 top folders of 50 sub-folders (2,040 folders with the tops), 50 files in each sub-folder.
    for (int top = 0; top < 40; ++top) {
      const fs::path t = r / ("Album " + std::to_string(top));
      for (int sub = 0; sub < 50; ++sub) {
        fs::path d = t / ("Event " + std::to_string(sub));
        // These four special names each replace "Event 0" of their album, so the folder and file
        // totals stay the same.
        if (top == 3 && sub == 0) d = t / "node_modules";
        if (top == 5 && sub == 0) d = t / "System32";
        if (top == 7 && sub == 0) d = t / ".thumbnails";
        if (top == 9 && sub == 0) d = t / "Program Files";
        fs::create_directories(d);
        ++folders;
        for (int f = 0; f < 50; ++f, ++n) {
          char name[64];
          // The highest number is 99999, which still fits the five padded digits.
          std::snprintf(name, sizeof name, kinds[n % 8], n);
          std::ofstream(d / name) << "x";
          ++files;
        }
      }
      ++folders;
    }
    // A few linked folders, which the scan reports and never enters.
    for (int i = 0; i < 5; ++i) fs::create_directory_symlink(r / "Album 0", r / ("Album " + std::to_string(i)) / "shortcut");
  }
  ~GeneratedTree() {
    // The error_code form keeps a failed removal from throwing out of the destructor. Links are
    // removed as links, not followed.
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

// Built at the first call, so a run filtered to other benchmarks does not pay for 100,000 files,
// and deleted at exit.
const GeneratedTree& tree() {
  static const GeneratedTree t;
  return t;
}

ExtSet photos_targets() {
  ExtSet s = {".xmp", ".aae"};
  s.insert(IMAGE_EXTS.begin(), IMAGE_EXTS.end());
  s.insert(VIDEO_EXTS.begin(), VIDEO_EXTS.end());
  return s;
}

// Any of the three cases may run first, depending on the filter, so each calls this before its
// loop and the flag lets the first call alone do the walk.
void warm(const GeneratedTree& t) {
  static bool done = false;
  if (done) return;
  // The iterator does not follow folder links by default. That matters here, since the link inside
  // "Album 0" points back to "Album 0".
  for (const auto& e : fs::recursive_directory_iterator(t.root)) benchmark::DoNotOptimize(e.path().c_str());
  done = true;
}

void BM_SourceScan(benchmark::State& state) {
  const GeneratedTree& t = tree();
  warm(t);
  const ExtSet targets = photos_targets();
  DroppingHost host;
  std::size_t collected = 0;
  for (auto _ : state) {
    // The result lives inside the loop body, so freeing it is part of the measured time.
    SourceScanResult r = scan_phase1_sources(host, {t.root}, "photos", targets, true, "English");
    collected = r.collected.size();
    benchmark::DoNotOptimize(r);
  }
  state.counters["files_in_tree"] = static_cast<double>(t.files);
  state.counters["folders"] = static_cast<double>(t.folders);
  state.counters["collected"] = static_cast<double>(collected);
}
BENCHMARK(BM_SourceScan)->Unit(benchmark::kMillisecond);

void BM_BeforeRunCounts(benchmark::State& state) {
  const GeneratedTree& t = tree();
  warm(t);
  // Declared outside the loop because the counter below reads the last snapshot.
  BeforeStats s;
  for (auto _ : state) {
    s = collect_before_run_snapshot({t.root});
    benchmark::DoNotOptimize(s);
  }
  state.counters["counted"] = static_cast<double>(s.total_files);
}
BENCHMARK(BM_BeforeRunCounts)->Unit(benchmark::kMillisecond);

// The time covers starting the process, collecting its output and counting the lines.
void BM_FindReference(benchmark::State& state) {
  const GeneratedTree& t = tree();
  warm(t);
  long long lines = 0;
  for (auto _ : state) {
    platform::SpawnOptions options;
    options.capture_stderr = false;
    // The arguments go as a list, with a real newline in the format. Each one-byte file prints "1"
    // and a newline, and -type f leaves the links out.
    platform::Process p = platform::spawn({"find", t.root, "-type", "f", "-printf", "%s\n"}, options);
    const platform::CommunicateResult r = p.communicate();
    lines = std::count(r.out.begin(), r.out.end(), '\n');
    benchmark::DoNotOptimize(lines);
  }
  // Should equal files_in_tree of the scan case, 100,000.
  state.counters["lines"] = static_cast<double>(lines);
}
BENCHMARK(BM_FindReference)->Unit(benchmark::kMillisecond);

}  // namespace
