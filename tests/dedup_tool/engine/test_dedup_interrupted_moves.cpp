// A move line whose copy stands in the duplicates folder while a file is again (or still) at its
// source: the rollback and the next run remove the copy only when both hold the journalled bytes
// (or, for a line without a digest, the same bytes); otherwise both stay.

#include <gtest/gtest.h>
#include <sys/file.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "dedup_test_tree.hpp"
#include "kestrix/dedup_tool/engine/dedup_batch.hpp"
#include "kestrix/dedup_tool/engine/dedup_engine.hpp"
#include "kestrix/dedup_tool/engine/dedup_interrupted_moves.hpp"
#include "kestrix/io_atomic/formats/json_text.hpp"
#include "support/temp_dir.hpp"

namespace kestrix::dedup {
namespace {

namespace fs = std::filesystem;
using namespace testing_tree;

struct PairCase {
  const char* name;
  const char* at_source;  // the bytes now at the source
  const char* in_copy;    // the bytes of the copy under final_dst
  bool with_digest;       // the line holds the SHA-256 of "journalled"
  // What the rollback does.
  bool copy_removed;       // else kept (restored beside the source, or both kept)
  bool restored_beside;    // the copy goes back under the source's next numbered name
  int errors;
};

const PairCase kCases[] = {
    {"twin", "journalled", "journalled", true, true, false, 0},
    {"twin_without_digest", "journalled", "journalled", false, true, false, 0},
    {"copy_differs", "journalled", "other bytes", true, false, false, 1},
    {"source_replaced", "new bytes", "journalled", true, false, true, 0},
    {"differ_without_digest", "new bytes", "journalled", false, false, true, 0},
    // The same size is not the same bytes.
    {"copy_differs_same_size", "journalled", "journalleD", true, false, false, 1},
    {"source_replaced_same_size", "journalleD", "journalled", true, false, true, 0},
    {"differ_same_size_without_digest", "journalleD", "journalled", false, false, true, 0},
};

std::string line_for(const fs::path& original, const fs::path& final_dst, bool with_digest) {
  JsonValue v = JsonValue::object();
  v["type"] = "move";
  v["category"] = "EXACT_DUPLICATE";
  v["original_src"] = original.string();
  v["final_dst"] = final_dst.string();
  v["master_path"] = "/m.jpg";
  v["sha256"] = with_digest ? sha_of("journalled") : "";
  v["size"] = 10;
  JsonWriteOptions form = json_one_line_form();
  form.ensure_ascii = false;
  return json_dumps(v, form) + "\n";
}

struct PairFixture {
  test::TempDir dir;
  fs::path src = dir / "Fotos";
  fs::path dst = dir / "dst";
  fs::path source = src / "sub" / "c.jpg";
  fs::path copy = dst / DEDUP_DUPS_FOLDER / "Fotos" / "sub" / "c.jpg";
  fs::path manifest = dst / DEDUP_LOG_FOLDER / "manifest_dedup_20240101_000000.jsonl";

  fs::path logs = dir / "private_logs";
  // What the window hands the rollback: the private log folder of the batch's record and key.
  DedupRestoreSources restore() const {
    DedupRestoreSources r;
    r.private_log_dir = logs.string();
    return r;
  }

  // A batch of this computer's: its line proven, its record in the private log folder.
  explicit PairFixture(const PairCase& c) {
    put(source, c.at_source);
    put(copy, c.in_copy);
    write_genuine_manifest(manifest, line_for(source, copy, c.with_digest), logs, {src});
  }
};

TEST(DedupInterruptedMoves, TheRollbackRemovesACopyOnlyWhenBothEndsHoldTheJournalledBytes) {
  for (const PairCase& c : kCases) {
    SCOPED_TRACE(c.name);
    PairFixture f(c);
    std::vector<std::string> logs;
    const DedupRollbackStats stats =
        DedupEngine::rollback_manifest(f.manifest.string(), [&](const std::string& l) { logs.push_back(l); }, {},
                                       f.restore());
    EXPECT_EQ(stats.errors, c.errors);
    EXPECT_EQ(stats.restored_files, c.errors == 0 ? 1 : 0);
    EXPECT_EQ(test::read_file(f.source), c.at_source);
    const fs::path beside = f.src / "sub" / "c_001.jpg";
    EXPECT_EQ(fs::exists(beside), c.restored_beside);
    if (c.restored_beside) {
      EXPECT_EQ(test::read_file(beside), c.in_copy);
    }
    EXPECT_EQ(fs::exists(f.copy), !c.copy_removed && !c.restored_beside);
    if (fs::exists(f.copy)) {
      EXPECT_EQ(test::read_file(f.copy), c.in_copy);
    }
    EXPECT_EQ(fs::exists(f.manifest), c.errors > 0);
  }
}

TEST(DedupInterruptedMoves, TheNextRunRemovesOnlyATwinCopyAndThenMovesTheSourceAgain) {
  for (const PairCase& c : kCases) {
    SCOPED_TRACE(c.name);
    PairFixture f(c);
    put(f.dir / "Master" / "c.jpg", c.at_source);  // the source's master: it is moved again
    DedupEngineOptions opt;
    opt.source_dirs = {(f.dir / "Master").string(), f.src.string()};
    opt.dst_root = f.dst.string();
    opt.dry_run = false;
    opt.private_log_dir = (f.dir / "private_logs").string();  // where the run keeps its key and record
    DedupEngine engine(opt);
    const DedupMetrics m = engine.run();
    EXPECT_EQ(m.errors, 0);
    EXPECT_FALSE(fs::exists(f.source));
    const fs::path numbered = f.dst / DEDUP_DUPS_FOLDER / "Fotos" / "sub" / "c_001.jpg";
    if (c.copy_removed) {
      // The twin went; the source took its place again.
      EXPECT_EQ(test::read_file(f.copy), c.at_source);
      EXPECT_FALSE(fs::exists(numbered));
    } else {
      EXPECT_EQ(test::read_file(f.copy), c.in_copy);
      EXPECT_EQ(test::read_file(numbered), c.at_source);
    }
  }
}

TEST(DedupInterruptedMoves, ATwinOutsideTheRunsSourcesOrWhileAnotherHoldsTheLogFolderStays) {
  const PairCase& twin = kCases[0];
  {
    // The line names a source of another run: this run leaves its copy alone.
    PairFixture f(twin);
    put(f.dir / "Other" / "x.jpg", "unrelated");
    DedupEngineOptions opt;
    opt.source_dirs = {(f.dir / "Other").string()};
    opt.dst_root = f.dst.string();
    opt.dry_run = false;
    opt.private_log_dir = (f.dir / "private_logs").string();  // where the run keeps its key and record
    DedupEngine(opt).run();
    EXPECT_EQ(test::read_file(f.copy), "journalled");
    EXPECT_EQ(test::read_file(f.source), "journalled");
  }
  {
    // Another process holds the log folder: neither the run nor the rollback removes the copy.
    PairFixture f(twin);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
      const int own = ::open(f.manifest.parent_path().c_str(), O_RDONLY | O_DIRECTORY);
      const char locked = ::flock(own, LOCK_SH) == 0 ? 'y' : 'n';
      static_cast<void>(::write(ready[1], &locked, 1));
      for (;;) ::pause();
    }
    ASSERT_GT(holder, 0);
    ::close(ready[1]);
    char locked = 0;
    ASSERT_EQ(::read(ready[0], &locked, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(locked, 'y');
    DedupEngineOptions opt;
    opt.source_dirs = {(f.dir / "Other").string()};
    fs::create_directories(f.dir / "Other");
    opt.source_dirs.push_back(f.src.string());
    opt.dst_root = f.dst.string();
    opt.dry_run = false;
    opt.private_log_dir = (f.dir / "private_logs").string();  // where the run keeps its key and record
    DedupEngine(opt).run();
    EXPECT_EQ(test::read_file(f.copy), "journalled");
    const DedupRollbackStats stats = DedupEngine::rollback_manifest(f.manifest.string(), {}, {}, f.restore());
    EXPECT_EQ(stats.errors, 1);
    EXPECT_EQ(test::read_file(f.copy), "journalled");
    EXPECT_EQ(test::read_file(f.source), "journalled");
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
  }
}

// The settling reads only the batches that may hold an interrupted move: a batch written before
// batches were marked finished (no mark) is read and settled as before, then marked; a marked
// one, and a run that ended, are passed over unread; a rollback that begins takes the mark away.
TEST(DedupInterruptedMoves, OnlyBatchesThatMayBeUnfinishedAreReadAndAnOlderOneStillSettles) {
  PairFixture f(kCases[0]);
  const std::vector<std::string> outputs = {dedup_manifest_key((f.dst / DEDUP_DUPS_FOLDER).string())};
  const auto any_source = [](const std::string&) { return true; };
  const fs::path mark = f.logs / dedup_finished_mark_name(f.manifest.string());
  ASSERT_FALSE(fs::exists(mark));
  SettledMoves first = remove_copies_of_interrupted_moves((f.dst / DEDUP_LOG_FOLDER).string(), f.logs.string(), outputs,
                                                          any_source);
  EXPECT_EQ(first.batches_read, 1);
  EXPECT_EQ(first.copies_removed, 1);
  EXPECT_FALSE(fs::exists(f.copy));
  EXPECT_TRUE(fs::exists(mark));
  // The same copy again: the batch is finished, so it is not read (and nothing is removed).
  put(f.copy, "journalled");
  SettledMoves again = remove_copies_of_interrupted_moves((f.dst / DEDUP_LOG_FOLDER).string(), f.logs.string(), outputs,
                                                          any_source);
  EXPECT_EQ(again.batches_read, 0);
  EXPECT_EQ(again.copies_removed, 0);
  EXPECT_TRUE(fs::exists(f.copy));

  // A rollback that begins (and is stopped before its end) takes the mark away.
  int asked = 0;
  DedupEngine::rollback_manifest(f.manifest.string(), {}, [&asked] { return ++asked > 0; }, f.restore());
  EXPECT_TRUE(fs::exists(f.manifest));
  EXPECT_FALSE(fs::exists(mark));

  // A run that ended marks its batch.
  test::TempDir dir;
  const Tree t(dir.path());
  TreeRun run(t, false);
  const DedupMetrics m = DedupEngine(run.opt).run();
  ASSERT_FALSE(m.manifest_path.empty());
  EXPECT_TRUE(fs::exists(fs::path(*run.opt.private_log_dir) / dedup_finished_mark_name(m.manifest_path)));
  EXPECT_EQ(remove_copies_of_interrupted_moves((t.dst / DEDUP_LOG_FOLDER).string(), *run.opt.private_log_dir, {},
                                               any_source)
                .batches_read,
            0);
}


// A copy of a manifest's lines that an earlier version of the finder wrote into the private log
// folder and a kill left there is swept by the next run; a link, a folder or another name of the
// kind stays.
TEST(DedupInterruptedMoves, TheNextRunSweepsTheLineCopiesAKilledEarlierVersionLeft) {
  test::TempDir dir;
  const Tree t(dir.path());
  const fs::path logs = dir / "private_logs";
  fs::create_directories(logs);
  put(logs / ".dedup_lines_Ab3xYz", "{\"type\": \"move\"}\n");
  put(dir / "elsewhere.txt", "the user's");
  fs::create_symlink(dir / "elsewhere.txt", logs / ".dedup_lines_Link01");
  fs::create_directories(logs / ".dedup_lines_Fold01");
  put(logs / ".dedup_lines_toolong1", "x");
  TreeRun run(t, false);
  run.opt.private_log_dir = logs.string();
  const DedupMetrics m = DedupEngine(run.opt).run();
  EXPECT_EQ(m.errors, 0);
  EXPECT_FALSE(fs::exists(logs / ".dedup_lines_Ab3xYz"));
  EXPECT_TRUE(fs::is_symlink(logs / ".dedup_lines_Link01"));
  EXPECT_EQ(test::read_file(dir / "elsewhere.txt"), "the user's");
  EXPECT_TRUE(fs::is_directory(logs / ".dedup_lines_Fold01"));
  EXPECT_TRUE(fs::exists(logs / ".dedup_lines_toolong1"));
}

}  // namespace
}  // namespace kestrix::dedup
