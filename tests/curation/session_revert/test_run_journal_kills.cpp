// The run journal killed with SIGKILL right after each change it makes to the disk while a moving
// run journals two groups of moves (the record of sources, the primary's synced append, the
// library mirror's append, the removal of each source once its line is durable), then reverted:
// every photo is back at its source with its bytes, the library keeps only the copies no line
// names, and there is a point where the primary holds a group its mirror does not.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "kestrix/ingest/run_journal/journal_appender.hpp"
#include "kestrix/io_atomic/files/hashes.hpp"
#include "kestrix/io_atomic/journal/manifest_reading.hpp"
#include "kestrix/ingest/run_journal/run_journal.hpp"
#include "kestrix/io_atomic/paths/file_system_ops.hpp"
#include "kestrix/io_atomic/files/output_dirs.hpp"
#include "kestrix/undo_engine/undo_engine.hpp"
#include "session_revert_util.hpp"
#include "support/kill_sweep.hpp"

namespace kestrix::session_revert {
namespace {

namespace fs = std::filesystem;
namespace ks = test::kill_sweep;
using test::exists_entry;
using test::put_file;

constexpr int PHOTOS = 5;

// Photos at their sources and their verified copies already in the library, as a moving run has
// them when it commits a group.
struct MovingRun {
  test::TempDir tmp;
  fs::path src = tmp / "card";
  fs::path root = tmp / "dest";
  fs::path logs = tmp / "logs";
  std::map<std::string, std::string> bytes_of;  // source -> bytes
  std::vector<run_journal::JournalEntry> first, second;

  MovingRun() {
    fs::create_directories(logs);
    for (int i = 0; i < PHOTOS; ++i) {
      const std::string name = "IMG_" + std::to_string(i) + ".jpg";
      const fs::path source = src / ("album" + std::to_string(i % 2)) / name;
      const fs::path copy = root / "Kestrix media" / "2021" / "01" / name;
      const std::string bytes = "photo " + std::to_string(i) + std::string(static_cast<std::size_t>(i) * 53, 'q');
      put_file(source, bytes);
      put_file(copy, bytes);
      bytes_of[source.string()] = bytes;
      (i < 3 ? first : second)
          .push_back({source.string(), copy.string(), "moved_atomic",
                      run_journal::PlacedBytes(static_cast<std::int64_t>(bytes.size()), calc_sha256(copy.string()))});
    }
  }

  // The run's journalling, as the grouped commit does it: each group's lines made durable
  // together, then its sources removed.
  void journal_and_remove() const {
    run_journal::RunJournal journal;
    journal.start(logs.string(), root.string(), {src.string()});
    for (const auto* group : {&first, &second}) {
      run_journal::JournalAppender(journal).append_group(*group, false);
      for (const run_journal::JournalEntry& e : *group) file_system_ops().unlink(e.original_src);
    }
  }

  std::string manifest_in(const fs::path& dir) const {
    if (!fs::exists(dir)) return {};
    for (const auto& e : fs::directory_iterator(dir)) {
      const std::string name = e.path().filename().string();
      if (name.starts_with("manifest_") && name.ends_with(".jsonl")) return e.path().string();
    }
    return {};
  }
  std::size_t lines_in(const std::string& path) const {
    return path.empty() || !exists_entry(path) ? 0 : read_manifest_entries(path).entries.size();
  }
};

TEST(RunJournalKills, AKillAtAnyChangeOfTheJournalLeavesARunThatRevertsWhole) {
  bool primary_ahead_of_mirror = false;
  const int points = ks::sweep([&](int n) {
    SCOPED_TRACE(n);
    MovingRun run;
    const bool killed = ks::killed_in_child([&] {
      ScopedFileSystemOps scoped(ks::kill_after_change(real_file_system_ops(), n));
      run.journal_and_remove();
    });
    const std::string primary = run.manifest_in(run.logs);
    const std::string mirror = run.manifest_in(get_history_dir(run.root.string()));
    const std::size_t in_primary = run.lines_in(primary), in_mirror = run.lines_in(mirror);
    if (in_primary > in_mirror) primary_ahead_of_mirror = true;
    // A source goes only once a copy of the journal names its copy.
    std::size_t journalled = 0;
    for (const auto* group : {&run.first, &run.second}) {
      for (const run_journal::JournalEntry& e : *group) {
        if (!exists_entry(e.original_src)) {
          EXPECT_LT(journalled, std::max(in_primary, in_mirror)) << e.original_src;
        }
        ++journalled;
      }
    }
    if (!primary.empty()) {
      SessionRevertRequest request;
      request.manifest_path = primary;
      request.dst_root = run.root.string();
      request.coll_suffix = "media";
      request.log_dir = run.logs.string();
      test::RecordingRevertHost host;
      const SessionRevertOutcome outcome = run_session_revert(request, host);
      EXPECT_EQ(outcome.errors, 0);
      EXPECT_EQ(outcome.refused, 0);
      EXPECT_FALSE(outcome.whole_revert_failure);
      EXPECT_EQ(outcome.reverted, static_cast<int>(std::max(in_primary, in_mirror)));
    }
    // Every photo back at its source with its bytes; a library copy stays only when no line named it.
    for (const auto& [source, bytes] : run.bytes_of) EXPECT_EQ(test::read_file(source), bytes) << source;
    std::size_t left = 0;
    for (const auto* group : {&run.first, &run.second}) {
      for (const run_journal::JournalEntry& e : *group) left += exists_entry(e.final_dst) ? 1 : 0;
    }
    EXPECT_EQ(left, primary.empty() ? static_cast<std::size_t>(PHOTOS)
                                    : PHOTOS - std::max(in_primary, in_mirror));
    return killed;
  });
  EXPECT_GT(points, 8);
  EXPECT_TRUE(primary_ahead_of_mirror) << "no kill fell between a group's primary append and its mirror";
}

}  // namespace
}  // namespace kestrix::session_revert
