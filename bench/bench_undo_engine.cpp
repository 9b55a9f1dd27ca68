// Undoing a batch: many same-device moves back, and one large file copied back across devices
// (the rename refused with EXDEV through the file-system seam), digest while copying and a
// second read for the check.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kestrix/io_atomic/paths/file_system_ops.hpp"
#include "kestrix/undo_engine/undo_engine.hpp"

namespace {

namespace fs = std::filesystem;

// Writes files at their moved-to places, describes them as manifest entries and times
// undo_manifest_entries on them. An undo takes the files away from there, so each iteration clears
// the folder and rebuilds batch and bounds with the clock paused. The cross-device case runs the
// same steps after replacing one file-system call, which makes the engine copy instead of rename.
fs::path bench_root() {
  return fs::temp_directory_path() / ("kestrix-bench-undo-" + std::to_string(::getpid()));
}

void write_bytes(const fs::path& p, std::size_t size) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  std::string block(1048576, '\x5a');
  for (std::size_t done = 0; done < size; done += block.size()) {
    // The last write is cut to what remains: a size of 100 gives one write of 100 bytes, 256 MiB
    // gives 256 full blocks.
    out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), size - done)));
  }
}

std::vector<kestrix::JsonValue> make_batch(const fs::path& root, int files, std::size_t size) {
  std::vector<kestrix::JsonValue> entries;
  for (int i = 0; i < files; ++i) {
    // Spreads the files over 12 folders; 1,000 files put 84 in each of the first four and 83 in
    // the others. Nothing is written at original_src, so the place to restore to is free.
    const fs::path dst = root / "dest" / "Kestrix media" / "2019" / std::to_string(i % 12) / ("f" + std::to_string(i));
    write_bytes(dst, size);
    entries.push_back({{"original_src", (root / "src" / ("f" + std::to_string(i))).string()},
                       {"final_dst", dst.string()},
                       {"action", "moved_atomic"}});
  }
  return entries;
}

// The bounds a revert of the batch gets: its lines are its private copy's, its record names the
// source folder.
kestrix::undo::RestoreBounds bounds_of(const fs::path& root, std::size_t entries) {
  kestrix::undo::RestoreBounds bounds;
  bounds.ours = true;
  bounds.record.state = kestrix::SourceRecord::State::ok;
  // make_batch writes under dest alone, so the source folder has to be created here.
  fs::create_directories(root / "src");
  bounds.record.folders = kestrix::describe_source_folders({(root / "src").string()});
  // This list and proven need one slot per entry, in step with the batch.
  bounds.bytes.assign(entries, std::nullopt);
  bounds.proven.assign(entries, 1);
  return bounds;
}

void BM_UndoSameDeviceMoves(benchmark::State& state) {
  const fs::path root = bench_root();
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(root);
    const auto entries = make_batch(root, static_cast<int>(state.range(0)), 100);
    kestrix::undo::UndoOptions options;
    options.bound_root = (root / "dest").string();
    const kestrix::undo::RestoreBounds bounds = bounds_of(root, entries.size());
    // The options hold a pointer, so bounds must stay alive until the undo returns.
    options.restore_bounds = &bounds;
    state.ResumeTiming();
    const auto run = kestrix::undo::undo_manifest_entries(entries, options);
    benchmark::DoNotOptimize(run.reverted);
  }
  fs::remove_all(root);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_UndoSameDeviceMoves)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_UndoCrossDeviceCopy(benchmark::State& state) {
  const fs::path root = bench_root();
  kestrix::FileSystemOps ops = kestrix::real_file_system_ops();
  ops.rename_no_replace = [](const std::string& from, const std::string& to) {
    // The direct rename back fails as if across devices. A path containing ".staging_" reaches the
    // real call, so a staged copy can still be renamed into place.
    if (from.find(".staging_") == std::string::npos) return EXDEV;
    return kestrix::real_file_system_ops().rename_no_replace(from, to);
  };
  // Declared outside the loop, so the replaced call stays in force for all iterations.
  kestrix::ScopedFileSystemOps scoped(ops);
  // The argument is in MiB: 256 gives 268,435,456 bytes.
  const std::size_t size = static_cast<std::size_t>(state.range(0)) * 1048576;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(root);
    const auto entries = make_batch(root, 1, size);
    kestrix::undo::UndoOptions options;
    options.bound_root = (root / "dest").string();
    const kestrix::undo::RestoreBounds bounds = bounds_of(root, entries.size());
    options.restore_bounds = &bounds;
    state.ResumeTiming();
    const auto run = kestrix::undo::undo_manifest_entries(entries, options);
    benchmark::DoNotOptimize(run.reverted);
  }
  fs::remove_all(root);
  // Counts the file's size once per iteration, although its bytes are read more than once.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
}
BENCHMARK(BM_UndoCrossDeviceCopy)->Arg(256)->Unit(benchmark::kMillisecond);

}  // namespace
