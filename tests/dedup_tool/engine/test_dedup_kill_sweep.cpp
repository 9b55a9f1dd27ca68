// The duplicate finder killed with SIGKILL right after each change it makes to the disk while it
// runs over a small tree (every move across devices, through a staging copy), then run again, or
// rolled back; and a rollback killed after each of its changes, then rolled back again. At the
// end every content is there as often as before, no numbered twin and no staging file is left,
// and every file put back has its modification time.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "dedup_test_tree.hpp"
#include "kestrix/dedup_tool/engine/dedup_engine.hpp"
#include "kestrix/io_atomic/paths/file_system_ops.hpp"
#include "kestrix/io_atomic/formats/json_text.hpp"
#include "support/kill_sweep.hpp"
#include "support/temp_dir.hpp"

namespace kestrix::dedup {
namespace {

namespace fs = std::filesystem;
using namespace testing_tree;
namespace ks = test::kill_sweep;

FileSystemOps across_devices() { return ks::renames_across_devices(); }

// The tree with every file given a time of its own in the past.
struct TimedTree {
  test::TempDir dir;
  Tree tree{dir.path()};
  std::map<std::string, std::string> before;  // path -> digest, the OS junk the run deletes left out
  std::map<std::string, fs::file_time_type> times;

  TimedTree() {
    int i = 0;
    for (const auto& [path, digest] : files_below(tree.sources())) {
      fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(24 * (30 + i++)));
      times[path] = fs::last_write_time(path);
    }
    before = files_below(tree.sources());
    for (const fs::path& j : tree.emptied_junk()) {
      junk[j.string()] = before.at(j.string());
      before.erase(j.string());
    }
  }
  std::map<std::string, std::string> junk;  // the OS junk a run deletes with its emptied folder

  std::vector<fs::path> everywhere() const {
    std::vector<fs::path> all = tree.sources();
    for (const fs::path& o : tree.outputs()) all.push_back(o);
    return all;
  }
  std::vector<std::string> digests_before() const {
    std::vector<std::string> out;
    for (const auto& [path, digest] : before) out.push_back(digest);
    std::sort(out.begin(), out.end());
    return out;
  }
  std::vector<std::string> manifests() const {
    std::vector<std::string> out;
    const fs::path logs = tree.dst / DEDUP_LOG_FOLDER;
    if (!fs::exists(logs)) return out;
    for (const auto& e : fs::directory_iterator(logs)) {
      if (e.path().filename().string().starts_with("manifest_dedup_")) out.push_back(e.path().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  // No numbered twin and no staging file anywhere.
  void expect_no_twin_nor_staging() const {
    for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
      const std::string name = e.path().filename().string();
      // A record of sources cut short before the manifest's first line is swept by the next
      // record's write (io_atomic/revert_bounds): a rollback has no manifest to start from.
      if (e.path().parent_path().filename() == "private_logs" && name.starts_with("sources_")) continue;
      // A batch's finished mark ends in the hash of its manifest's key, which may hold "_001".
      if (e.path().parent_path().filename() == "private_logs" && name.starts_with("finished_")) continue;
      EXPECT_EQ(name.find("_001"), std::string::npos) << e.path();
      EXPECT_EQ(name.find(".staging_"), std::string::npos) << e.path();
    }
  }
  // Every file of the sources back at its place with its bytes and its time, and nothing else.
  void expect_sources_as_before() const {
    const std::map<std::string, std::string> now = files_below(tree.sources());
    for (const auto& [path, digest] : now) {
      if (junk.count(path) != 0 && junk.at(path) == digest) continue;  // not deleted before the kill
      const auto was = before.find(path);
      EXPECT_NE(was, before.end()) << path << " was not there before";
      if (was == before.end()) continue;
      EXPECT_EQ(digest, was->second) << path;
      EXPECT_EQ(fs::last_write_time(path), times.at(path)) << path;
    }
    for (const auto& [path, digest] : before) EXPECT_TRUE(now.count(path)) << path << " is missing";
    EXPECT_TRUE(digests_below(tree.outputs()).empty());
  }
};

DedupMetrics run_tree(const Tree& t) {
  ScopedFileSystemOps seam(across_devices());
  TreeRun run(t, false);
  return DedupEngine(run.opt).run();
}

// A run killed after its n-th change; false when the run ended before it.
bool run_killed_at(const TimedTree& tt, int n) {
  return ks::killed_in_child([&] {
    ScopedFileSystemOps seam(ks::kill_after_change(across_devices(), n));
    TreeRun run(tt.tree, false);
    DedupEngine(run.opt).run();
  });
}

TEST(DedupKillSweep, ARunKilledAfterAnyChangeAndRunAgainKeepsEveryContentOnce) {
  // What one whole run leaves: the files of the sources and the output folders.
  std::set<std::string> whole;
  {
    TimedTree tt;
    ASSERT_EQ(run_tree(tt.tree).errors, 0);
    for (const auto& [path, digest] : files_below(tt.everywhere())) {
      whole.insert(fs::relative(path, tt.dir.path()).string() + " " + digest);
    }
  }
  const int points = ks::sweep([&](int n) {
    SCOPED_TRACE("killed after change " + std::to_string(n));
    TimedTree tt;
    if (!run_killed_at(tt, n)) return false;
    const DedupMetrics again = run_tree(tt.tree);
    EXPECT_EQ(again.errors, 0);
    EXPECT_EQ(digests_below(tt.everywhere()), tt.digests_before());
    std::set<std::string> now;
    for (const auto& [path, digest] : files_below(tt.everywhere())) {
      now.insert(fs::relative(path, tt.dir.path()).string() + " " + digest);
    }
    EXPECT_EQ(now, whole);
    tt.expect_no_twin_nor_staging();
    return !HasFailure();
  });
  EXPECT_GT(points, 40);
}

TEST(DedupKillSweep, ARunKilledAfterAnyChangeAndRolledBackGivesEveryFileBack) {
  const int points = ks::sweep([&](int n) {
    SCOPED_TRACE("killed after change " + std::to_string(n));
    TimedTree tt;
    if (!run_killed_at(tt, n)) return false;
    for (const std::string& manifest : tt.manifests()) {
      ScopedFileSystemOps seam(across_devices());
      const DedupRollbackStats stats = DedupEngine::rollback_manifest(manifest, {}, {}, TreeRun(tt.tree, false).restore());
      EXPECT_EQ(stats.errors, 0) << manifest;
      EXPECT_FALSE(fs::exists(manifest));
    }
    tt.expect_sources_as_before();
    tt.expect_no_twin_nor_staging();
    return !HasFailure();
  });
  EXPECT_GT(points, 40);
}

TEST(DedupKillSweep, ARollbackKilledAfterAnyChangeAndRunAgainGivesEveryFileBackWithItsTime) {
  const int points = ks::sweep([&](int n) {
    SCOPED_TRACE("rollback killed after change " + std::to_string(n));
    TimedTree tt;
    const DedupMetrics m = run_tree(tt.tree);
    EXPECT_EQ(m.errors, 0);
    const bool killed = ks::killed_in_child([&] {
      ScopedFileSystemOps seam(ks::kill_after_change(across_devices(), n));
      DedupEngine::rollback_manifest(m.manifest_path, {}, {}, TreeRun(tt.tree, false).restore());
    });
    if (!killed) return false;
    if (fs::exists(m.manifest_path)) {  // else the kill came after its last change
      ScopedFileSystemOps seam(across_devices());
      const DedupRollbackStats stats = DedupEngine::rollback_manifest(m.manifest_path, {}, {}, TreeRun(tt.tree, false).restore());
      EXPECT_EQ(stats.errors, 0);
    }
    EXPECT_FALSE(fs::exists(m.manifest_path));
    tt.expect_sources_as_before();
    tt.expect_no_twin_nor_staging();
    return !HasFailure();
  });
  EXPECT_GT(points, 20);
}

// A "move" line that names the kept master and a copy the killed run set aside: what another
// writer of the destination drive can add to a manifest there, or to a manifest of its own.
std::string planted_line(const Tree& t) {
  JsonValue v = JsonValue::object();
  v["type"] = "move";
  v["category"] = "EXACT_DUPLICATE";
  v["original_src"] = (t.fotos / "2019/Trip/a.jpg").string();
  v["final_dst"] = (t.dst / DEDUP_DUPS_FOLDER / "Backup/copy/a.jpg").string();
  v["master_path"] = (t.fotos / "2019/Trip/a.jpg").string();
  v["sha256"] = sha_of(t.X);
  v["size"] = static_cast<std::int64_t>(t.X.size());
  JsonWriteOptions form = json_one_line_form();
  form.ensure_ascii = false;
  return json_dumps(v, form) + "\n";
}

// A run killed after any change, then a planted line beside its manifest and in it: the next
// run's settling removes nothing (the line is not this computer's), so every content is there as
// often as before; the rollbacks of both runs then give every file back, the planted line
// refused.
TEST(DedupKillSweep, APlantedSettlingLineAfterAKilledRunRemovesNothing) {
  const int points = ks::sweep([&](int n) {
    SCOPED_TRACE("killed after change " + std::to_string(n));
    TimedTree tt;
    if (!run_killed_at(tt, n)) return false;
    const std::vector<std::string> killed = tt.manifests();
    const fs::path made_up = tt.tree.dst / DEDUP_LOG_FOLDER / "manifest_dedup_20000101_000000.jsonl";
    put(made_up, planted_line(tt.tree));
    for (const std::string& manifest : killed) put(manifest, test::read_file(manifest) + planted_line(tt.tree));

    const DedupMetrics again = run_tree(tt.tree);
    EXPECT_EQ(again.errors, 0);
    EXPECT_EQ(digests_below(tt.everywhere()), tt.digests_before()) << "a copy was removed";
    tt.expect_no_twin_nor_staging();

    std::vector<std::string> newest_first = tt.manifests();
    std::sort(newest_first.rbegin(), newest_first.rend());
    for (const std::string& manifest : newest_first) {
      if (manifest == made_up.string()) continue;
      ScopedFileSystemOps seam(across_devices());
      std::vector<std::string> logs;
      const DedupRollbackStats stats = DedupEngine::rollback_manifest(
          manifest, [&](const std::string& l) { logs.push_back(l); }, {}, TreeRun(tt.tree, false).restore());
      const bool planted = std::find(killed.begin(), killed.end(), manifest) != killed.end();
      EXPECT_EQ(stats.errors, planted ? 1 : 0) << manifest << "\n" << ::testing::PrintToString(logs);
    }
    tt.expect_sources_as_before();
    return !HasFailure();
  });
  EXPECT_GT(points, 40);
}

}  // namespace
}  // namespace kestrix::dedup
