// A revert that copies files back across devices, killed with SIGKILL right after each change it
// makes to the disk and then run again: every file is back at its source once, with its bytes
// and with the modification time the library file had.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <map>

#include "kestrix/undo_engine/undo_engine.hpp"
#include "support/kill_sweep.hpp"
#include "undo_test_util.hpp"

namespace kestrix::undo {
namespace {

using test::exists_entry;
using test::put_file;
using test::TempDir;
namespace fs = std::filesystem;
namespace ks = test::kill_sweep;

FileSystemOps across_devices() { return ks::renames_across_devices(); }

struct MovedBatch {
  TempDir tmp;
  fs::path src = tmp / "src";
  fs::path lib = tmp / "dest" / "Kestrix media" / "2019";
  fs::path manifest = tmp / "logs" / "manifest_20240101_101010.jsonl";
  std::map<std::string, std::pair<std::string, fs::file_time_type>> originals;  // source -> digest, time

  MovedBatch() {
    std::vector<test::JournalLine> lines;
    for (int i = 0; i < 4; ++i) {
      const std::string name = "p" + std::to_string(i) + ".jpg";
      const fs::path dest = lib / name;
      put_file(dest, "photo " + std::to_string(i) + std::string(static_cast<std::size_t>(100 * i), 'x'));
      fs::last_write_time(dest, fs::file_time_type::clock::now() - std::chrono::hours(24 * (200 + i)));
      originals[(src / name).string()] = {test::sha_of(dest), fs::last_write_time(dest)};
      lines.push_back({(src / name).string(), dest.string(), "moved_atomic"});
    }
    test::journal(manifest, lines);
  }
  RevertContext context() const {
    RevertContext c;
    c.manifest_path = manifest.string();
    c.dst_root_key = (tmp / "dest").string();
    c.private_log_dir = manifest.parent_path().string();  // the manifest is the private copy
    return c;
  }
};

TEST(RevertTimes, ARevertKilledAfterAnyChangeAndRunAgainKeepsEveryFilesTime) {
  const int points = ks::sweep([&](int n) {
    SCOPED_TRACE("killed after change " + std::to_string(n));
    MovedBatch batch;
    const bool killed = ks::killed_in_child([&] {
      ScopedFileSystemOps seam(ks::kill_after_change(across_devices(), n));
      auto sink = std::make_shared<test::RecordingSink>();
      _worker_thread(batch.context(), sink);
    });
    if (!killed) return false;
    if (exists_entry(batch.manifest)) {
      ScopedFileSystemOps seam(across_devices());
      auto sink = test::run_worker(batch.context());
      EXPECT_EQ(sink->finished.size(), 1u);
    }
    for (const auto& [path, original] : batch.originals) {
      EXPECT_EQ(test::sha_of(path), original.first) << path;
      if (exists_entry(path)) {
        EXPECT_EQ(fs::last_write_time(path), original.second) << path;
      }
    }
    for (const auto& e : fs::recursive_directory_iterator(batch.tmp.path())) {
      EXPECT_EQ(e.path().filename().string().find("_restored_"), std::string::npos) << e.path();
    }
    return !HasFailure();
  });
  EXPECT_GT(points, 10);
}

}  // namespace
}  // namespace kestrix::undo
