// A restructuring killed at a random move (and at the first and the last one) and made again:
// nothing is lost, the tree ends in the target layout, every move has its journal line, and
// undoing the batches gives the original tree back with every catalog row naming its file.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <iostream>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>

#include <fmt/format.h>

#include "kestrix/curation/restructure/restructure_engine.hpp"
#include "kestrix/io_atomic/formats/json_text.hpp"
#include "kestrix/platform/spawn.hpp"
#include "kestrix/io_atomic/journal/manifest_reading.hpp"
#include "kestrix/undo_engine/rollback_revert_worker.hpp"
#include "kestrix/undo_engine/undo_paths.hpp"
#include "restructure_fixture.hpp"
#include "restructure_revert.hpp"
#include "support/capture_stderr.hpp"
#include "support/temp_dir.hpp"

namespace kestrix::restructure {
namespace {

using namespace kestrix::test;

constexpr int PRIMARIES = 2000;
const char* const CITIES[] = {"Paris", "Lisbon", "Porto", "Rome", "Oslo"};

// 2,000 photos in the year/month layout, every tenth with a sidecar and every 25th with a short
// clip, each with a catalog row giving its date and place.
struct Generated {
  TempDir tmp;
  fs::path root = tmp / "lib";
  fs::path coll = root / "Kestrix media";
  std::string db = (root / "Kestrix media_catalog.db").string();
  std::string logs = (tmp / "logs").string();
  // Original relative path -> relative path in the month-and-place layout.
  std::map<std::string, std::string> target_of;
  // With a link among the target folders: the place folder LINKED_PLACE of LINKED_MONTH is a
  // link to another drive, so the files bound for it stay where they are.
  static constexpr const char* LINKED_MONTH = "2016/02";
  static constexpr const char* LINKED_PLACE = "Rome";
  fs::path other_drive = tmp / "other drive";
  long refused_primaries = 0;

  explicit Generated(bool with_link = false) {
    if (with_link) {
      make_file(other_drive / "Rome" / "not_the_library.jpg", "another drive's file");
      fs::create_directories(coll / LINKED_MONTH);
      fs::create_directory_symlink(other_drive / "Rome", coll / LINKED_MONTH / LINKED_PLACE);
    }
    SQLiteCatalogEngine engine(db);
    for (int i = 0; i < PRIMARIES; ++i) {
      const int year = 2015 + i % 5;
      const int month = 1 + (i / 5) % 12;
      const std::string city = CITIES[(i / 60) % 5];
      const std::string dir = fmt::format("{}/{:02d}", year, month);
      const std::string stem = fmt::format("IMG_{:05d}", i);
      make_file(coll / dir / (stem + ".jpg"), "photo " + std::to_string(i));
      add_row(engine, (coll / dir / (stem + ".jpg")).string(), fmt::format("{}-{:02d}-{:02d} 12:00:00", year, month, 1 + i % 28),
              city);
      const bool refused = with_link && dir == LINKED_MONTH && city == LINKED_PLACE;
      refused_primaries += refused ? 1 : 0;
      const std::string to = refused ? dir : dir + "/" + city;
      target_of[dir + "/" + stem + ".jpg"] = to + "/" + stem + ".jpg";
      if (i % 10 == 0) {
        make_file(coll / dir / (stem + ".xmp"), "sidecar " + std::to_string(i));
        target_of[dir + "/" + stem + ".xmp"] = to + "/" + stem + ".xmp";
      }
      if (i % 25 == 0) {
        make_file(coll / dir / (stem + ".MOV"), "clip " + std::to_string(i));
        target_of[dir + "/" + stem + (refused ? ".MOV" : ".mov")] = to + "/" + stem + (refused ? ".MOV" : ".mov");
      }
    }
    engine.close();
  }

  platform::RunResult run_helper(long kill_at, const std::string& mode, int layout = 3) const {
    platform::RunOptions options;
    options.timeout = std::chrono::seconds(240);
    return platform::run({KESTRIX_RESTRUCTURE_KILL_HELPER, coll.string(), logs, std::to_string(layout),
                          std::to_string(kill_at), mode},
                         options);
  }
};

// Where the helper kills itself: at a random rename, or at the first or the last one (the last
// leaves every file moved and the catalog's last batch and the pruning undone).
enum class KillAt { random_rename, first_rename, last_rename };

void kill_run_and_undo(const std::string& mode, KillAt at = KillAt::random_rename, bool with_link = false) {
  Generated g(with_link);
  const std::map<std::string, std::string> original = [&] {
    std::map<std::string, std::string> files;
    for (const auto& [rel, what] : tree_listing(g.coll)) {
      if (what != "dir" && what != "link") files[rel] = what;
    }
    return files;
  }();
  ASSERT_EQ(original.size(), g.target_of.size());
  const std::vector<CatalogRow> rows_before = catalog_rows(g.db);
  const std::multiset<std::string> contents = content_multiset(g.coll);
  const std::map<std::string, std::string> other_drive_before =
      with_link ? tree_listing(g.other_drive) : std::map<std::string, std::string>{};

  // Every file that has somewhere to go moves once, so there are as many renames as such files.
  long staying = 0;
  for (const auto& [from, to] : g.target_of) staying += from == to ? 1 : 0;
  const auto renames = static_cast<long>(original.size()) - staying;
  const auto seed = static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());
  std::mt19937 rng(seed);
  const long kill_at = at == KillAt::first_rename  ? 1
                       : at == KillAt::last_rename ? renames
                                                   : std::uniform_int_distribution<long>(1, renames)(rng);
  SCOPED_TRACE(fmt::format("seed {} kill at rename {} ({})", seed, kill_at, mode));

  const platform::RunResult killed = g.run_helper(kill_at, mode);
  ASSERT_TRUE(killed.status.has_value());
  EXPECT_TRUE(killed.status->signaled) << killed.out << killed.err;
  EXPECT_EQ(killed.status->signal, SIGKILL);

  const platform::RunResult again = g.run_helper(0, mode);
  ASSERT_TRUE(again.status && again.status->success()) << again.out << again.err;
  const JsonValue result = json_loads(again.out);
  EXPECT_EQ(result.at("errors").get<long>(), g.refused_primaries) << again.err;
  EXPECT_FALSE(result.at("cancelled").get<bool>());

  // Two batches: the killed run's and the second run's. A run killed after its last rename
  // left the second nothing to move, so no line to write.
  const std::string first = g.logs + "/manifest_run1.jsonl";
  const std::string second = g.logs + "/manifest_run2.jsonl";
  const bool all_moved_before_kill = mode == "after" && kill_at == renames;
  ASSERT_TRUE(fs::exists(first));
  ASSERT_EQ(fs::exists(second), !all_moved_before_kill);
  EXPECT_EQ(result.at("manifest").get<std::string>(), second);
  EXPECT_EQ(result.at("moved").get<long>(), all_moved_before_kill ? 0 : renames - kill_at + (mode == "before" ? 1 : 0));
  std::vector<std::string> batches = {first};
  if (!all_moved_before_kill) batches.push_back(second);

  // Nothing lost, nothing doubled, everything in its place in the target layout.
  EXPECT_EQ(content_multiset(g.coll), contents);
  std::set<std::string> expected_now;
  for (const auto& [from, to] : g.target_of) expected_now.insert(to);
  EXPECT_EQ(file_paths(g.coll), expected_now);

  // Every file that moved is the destination of a journal line.
  std::set<std::string> journalled;
  for (const std::string& m : batches) {
    for (const JsonValue& e : read_manifest_entries(m).entries) journalled.insert(e.at("final_dst").get<std::string>());
  }
  for (const auto& [from, to] : g.target_of) {
    if (from != to) {
      EXPECT_TRUE(journalled.contains((g.coll / to).string())) << to;
    }
  }
  if (with_link) {
    // Nothing went through the link, and the other drive is as it was.
    EXPECT_EQ(tree_listing(g.other_drive), other_drive_before);
    for (const std::string& dst : journalled) {
      EXPECT_FALSE(dst.starts_with((g.coll / Generated::LINKED_MONTH / Generated::LINKED_PLACE).string() + "/")) << dst;
    }
  }

  // Every row names its file where it now is, the killed run's moves included, and each library
  // file has one row at most.
  {
    const std::vector<CatalogRow> rows_now = catalog_rows(g.db);
    ASSERT_EQ(rows_now.size(), rows_before.size());
    std::set<std::string> named;
    std::size_t to_nothing = 0;
    for (const CatalogRow& r : rows_now) {
      to_nothing += fs::exists(r.final_dst) ? 0 : 1;
      EXPECT_TRUE(named.insert(r.final_dst).second) << "two rows name " << r.final_dst;
    }
    EXPECT_EQ(to_nothing, 0u) << "rows naming no file after the run was made again";
    std::cout << fmt::format("restructure killed {} rename {} of {}: rows {} naming no file {}", mode, kill_at,
                             renames, rows_now.size(), to_nothing)
              << std::endl;
  }

  // Undo the second batch, then the killed one: the original tree with every row on its file.
  CaptureStderr err;
  for (auto batch = batches.rbegin(); batch != batches.rend(); ++batch) EXPECT_EQ(revert(*batch).errors, 0) << *batch;
  err.text();
  std::map<std::string, std::string> after;
  for (const auto& [rel, what] : tree_listing(g.coll)) {
    if (what != "dir" && what != "link") after[rel] = what;
  }
  EXPECT_EQ(after, original);
  const std::vector<CatalogRow> rows_after = catalog_rows(g.db);
  ASSERT_EQ(rows_after.size(), rows_before.size());
  for (std::size_t i = 0; i < rows_after.size(); ++i) {
    EXPECT_EQ(rows_after[i].final_dst, rows_before[i].final_dst);
    EXPECT_TRUE(fs::exists(rows_after[i].final_dst)) << rows_after[i].final_dst;
    EXPECT_EQ(rows_after[i].status, "COMPLETED");
  }
}

TEST(RestructureKill, KilledBeforeARenameThenMadeAgainAndUndone) { kill_run_and_undo("before"); }
TEST(RestructureKill, KilledAfterARenameThenMadeAgainAndUndone) { kill_run_and_undo("after"); }

TEST(RestructureKill, ALinkAmongTheTargetFoldersKilledAtARenameThenMadeAgainAndUndone) {
  for (const char* mode : {"before", "after"}) {
    SCOPED_TRACE(mode);
    kill_run_and_undo(mode, KillAt::random_rename, true);
  }
}

TEST(RestructureKill, KilledAtTheFirstOrLastRenameThenMadeAgainAndUndone) {
  for (const auto& [mode, at] : {std::pair{"before", KillAt::first_rename}, std::pair{"after", KillAt::last_rename}}) {
    SCOPED_TRACE(fmt::format("{} the {} rename", mode, at == KillAt::first_rename ? "first" : "last"));
    kill_run_and_undo(mode, at);
  }
}

// Into the year-and-place layout every file leaves its month folder. Killed right after its last
// move, the run never pruned; the run made again finds every file in its place and moves nothing,
// and still no folder that the moves emptied (nor one they made) stays behind.
TEST(RestructureKill, KilledAfterTheLastMoveTheRunMadeAgainLeavesNoEmptyFolder) {
  Generated g;
  std::size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(g.coll)) files += e.is_regular_file() ? 1 : 0;
  auto empty_folders = [&] {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(g.coll)) {
      if (e.is_directory() && !e.is_symlink() && fs::is_empty(e.path())) out.push_back(e.path().string());
    }
    return out;
  };
  const platform::RunResult killed = g.run_helper(static_cast<long>(files), "after", 2);
  ASSERT_TRUE(killed.status.has_value());
  ASSERT_TRUE(killed.status->signaled) << killed.out << killed.err;
  ASSERT_FALSE(empty_folders().empty()) << "the kill came after the pruning";

  const platform::RunResult again = g.run_helper(0, "after", 2);
  ASSERT_TRUE(again.status && again.status->success()) << again.out << again.err;
  const JsonValue result = json_loads(again.out);
  EXPECT_EQ(result.at("moved").get<long>(), 0);
  EXPECT_EQ(result.at("errors").get<long>(), 0);
  EXPECT_EQ(empty_folders(), std::vector<std::string>{});
  // Every file is still there, and every row names one.
  std::size_t now = 0;
  for (const auto& e : fs::recursive_directory_iterator(g.coll)) now += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(now, files);
  for (const CatalogRow& r : catalog_rows(g.db)) EXPECT_TRUE(fs::exists(r.final_dst)) << r.final_dst;
}

}  // namespace
}  // namespace kestrix::restructure
