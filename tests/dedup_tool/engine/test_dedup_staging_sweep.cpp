// A duplicate-finder run or rollback killed in the middle of a copy leaves a staging file beside
// the file it was moving; the next run (or rollback) removes it once its bytes are a prefix of the
// file it was copied from, and keeps anything else. Every move is made across devices here (the
// seam refuses the one-step rename), so each one goes through a staging copy.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "dedup_test_tree.hpp"
#include "kestrix/dedup_tool/engine/dedup_engine.hpp"
#include "kestrix/dedup_tool/engine/dedup_staging_sweep.hpp"
#include "kestrix/io_atomic/paths/file_system_ops.hpp"
#include "kestrix/io_atomic/formats/json_text.hpp"
#include "kestrix/io_atomic/files/staging_leftovers.hpp"
#include "support/kill_sweep.hpp"
#include "support/temp_dir.hpp"

namespace kestrix::dedup {
namespace {

namespace fs = std::filesystem;
using namespace testing_tree;

std::vector<std::string> staging_files_below(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.path().filename().string().find(".staging_") != std::string::npos) out.push_back(e.path().string());
  }
  return out;
}

// True when the descriptor is open on a staging file of a move (not the atomic write of the run's
// record of its sources).
bool writes_a_staging_file(int fd) {
  char target[4096];
  const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
  return n > 0 && std::string_view(target, static_cast<std::size_t>(n)).find(".staging_dedup_") != std::string_view::npos;
}

// The real calls, with every rename of a file that is not a staging file refused as across
// devices and, when `kill_at_write` > 0, the process killed half-way through that write into a
// staging file.
FileSystemOps across_devices(int kill_at_write) {
  FileSystemOps ops = real_file_system_ops();
  ops.sleep = [](std::chrono::duration<double>) {};
  ops.rename_no_replace = [](const std::string& from, const std::string& to) {
    if (from.find(".staging_") == std::string::npos) return EXDEV;
    return real_file_system_ops().rename_no_replace(from, to);
  };
  auto writes = std::make_shared<int>(0);
  ops.write_all = [kill_at_write, writes](int fd, std::string_view data) {
    if (kill_at_write > 0 && writes_a_staging_file(fd) && ++*writes == kill_at_write) {
      real_file_system_ops().write_all(fd, data.substr(0, data.size() / 2));
      ::raise(SIGKILL);
    }
    return real_file_system_ops().write_all(fd, data);
  };
  return ops;
}

using test::kill_sweep::killed_in_child;

TEST(DedupStagingSweep, AKilledRunLeavesNoStagingFileAfterTheNextRun) {
  for (int kill_at : {1, 2, 3, 4}) {
    SCOPED_TRACE(kill_at);
    test::TempDir dir;
    const Tree t(dir.path());
    std::map<std::string, std::string> before = files_below(t.sources());
    for (const fs::path& j : t.emptied_junk()) before.erase(j.string());  // the run removes these
    const bool killed = killed_in_child([&] {
      ScopedFileSystemOps seam(across_devices(kill_at));
      TreeRun run(t, false);
      DedupEngine(run.opt).run();
    });
    ASSERT_TRUE(killed) << "no copy was cut";
    ASSERT_FALSE(staging_files_below(dir.path()).empty());

    TreeRun again(t, false);
    {
      ScopedFileSystemOps seam(across_devices(0));
      const DedupMetrics m = DedupEngine(again.opt).run();
      EXPECT_EQ(m.errors, 0);
    }
    EXPECT_TRUE(staging_files_below(dir.path()).empty());
    EXPECT_TRUE(again.logged("\U0001F9F9 1 arquivo(s) de c\u00f3pia parcial"));
    // Every file is still somewhere, once in the sources or in the output folders.
    std::vector<fs::path> all = t.sources();
    for (const fs::path& o : t.outputs()) all.push_back(o);
    std::vector<std::string> now = digests_below(all);
    for (const auto& [path, d] : before) EXPECT_TRUE(std::binary_search(now.begin(), now.end(), d)) << path;
  }
}

// A rollback killed in the middle of a copy, then run again: no staging file is left and every
// file is back. With a line planted in the manifest whose place lies inside the run's source (so
// that only its missing proof refuses it), the killed and the second rollback both leave it be.
TEST(DedupStagingSweep, AKilledRollbackLeavesNoStagingFileAfterTheNextRollback) {
  for (const bool planted : {false, true}) {
    for (int kill_at : {1, 2, 3}) {
      SCOPED_TRACE(std::to_string(kill_at) + (planted ? " with a planted line" : ""));
      test::TempDir dir;
      const Tree t(dir.path());
      std::map<std::string, std::string> before = files_below(t.sources());
      for (const fs::path& j : t.emptied_junk()) before.erase(j.string());
      TreeRun run(t, false);
      const DedupMetrics m = DedupEngine(run.opt).run();
      ASSERT_EQ(m.errors, 0);
      const fs::path planted_file = t.dst / DEDUP_DUPS_FOLDER / "kx.jpg";
      const fs::path planted_place = t.fotos / ".config" / "autostart" / "kx.desktop";
      if (planted) {
        put(planted_file, "[Desktop Entry]");
        JsonValue line = JsonValue::object();
        line["type"] = "move";
        line["original_src"] = planted_place.string();
        line["final_dst"] = planted_file.string();
        put(fs::path(m.manifest_path), test::read_file(m.manifest_path) + json_dumps(line, json_one_line_form()) + "\n");
      }
      const bool killed = killed_in_child([&] {
        ScopedFileSystemOps seam(across_devices(kill_at));
        DedupEngine::rollback_manifest(m.manifest_path, {}, {}, run.restore());
      });
      ASSERT_TRUE(killed) << "no copy was cut";
      ASSERT_FALSE(staging_files_below(dir.path()).empty());

      std::vector<std::string> logs;
      const DedupRollbackStats stats = DedupEngine::rollback_manifest(
          m.manifest_path, [&](const std::string& l) { logs.push_back(l); }, {}, run.restore());
      EXPECT_EQ(stats.errors, planted ? 1 : 0);
      EXPECT_TRUE(staging_files_below(dir.path()).empty());
      EXPECT_EQ(files_below(t.sources()), before);
      EXPECT_EQ(fs::exists(m.manifest_path), planted);
      EXPECT_FALSE(fs::exists(t.fotos / ".config"));
      if (planted) {
        EXPECT_TRUE(fs::exists(planted_file));
      }
    }
  }
}

// What the sweep removes and what it keeps, in one folder.
TEST(DedupStagingSweep, OnlyPrefixesOfTheirSourceFromGoneProcessesGo) {
  test::TempDir dir;
  const fs::path out = dir / "out" / "Fotos";
  const fs::path src = dir / "Fotos";
  put(src / "a.jpg", "the whole photo a");
  put(src / "b.jpg", "the whole photo b");
  put(src / "c_002.jpg", "numbered");
  const std::string dead = std::to_string(0x7ffffff0);  // no such process
  const std::string alive = std::to_string(::getpid());
  put(out / ("a.jpg.staging_dedup_" + dead + "_1.tmp"), "the whole");          // a prefix: goes
  put(out / ("b.jpg.staging_dedup_" + dead + "_1.tmp"), "other bytes");        // not a prefix: stays
  put(out / ("a.jpg.staging_dedup_" + alive + "_1.tmp"), "the whole");         // this process: stays
  put(out / ("c_002.jpg.staging_dedup_" + dead + "_7.tmp"), "numb");           // numbered name: goes
  put(out / ("d.jpg.staging_dedup_" + dead + "_1.tmp"), "no source at all");   // nothing to compare: stays
  put(out / ("a.jpg.staging_dedup_x_1.tmp"), "the whole");                     // not a staging name: stays
  fs::create_symlink(src / "a.jpg", out / ("a.jpg.staging_dedup_" + dead + "_2.tmp"));  // a link: stays
  const int removed = sweep_run_staging_leftovers({(dir / "out").string()}, {{0, "Fotos"}}, {src.string()});
  EXPECT_EQ(removed, 2);
  EXPECT_FALSE(fs::exists(out / ("a.jpg.staging_dedup_" + dead + "_1.tmp")));
  EXPECT_FALSE(fs::exists(out / ("c_002.jpg.staging_dedup_" + dead + "_7.tmp")));
  EXPECT_EQ(staging_files_below(dir.path()).size(), 5u);
  EXPECT_EQ(test::read_file(src / "a.jpg"), "the whole photo a");
  EXPECT_EQ(unnumbered_name("/x/c_002.jpg"), "/x/c.jpg");
  EXPECT_EQ(unnumbered_name("/x/c_02.jpg"), "/x/c_02.jpg");
  EXPECT_EQ(unnumbered_name("/x/_001.jpg"), "/x/_001.jpg");
  EXPECT_EQ(unnumbered_name("/x/README_001"), "/x/README");
}

}  // namespace
}  // namespace kestrix::dedup
