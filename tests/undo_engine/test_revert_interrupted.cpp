// A revert killed at a chosen stage and then run again in full leaves every original once at its
// source: the kill helper reverts a 300-entry batch (moves and copies, every third rename across
// devices) in a child process that SIGKILLs itself; the second run starts from what is left.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <cerrno>
#include <map>

#include "kestrix/catalog/catalog_locator.hpp"
#include "kestrix/catalog/sqlite_catalog_engine.hpp"
#include "kestrix/io_atomic/journal/revert_bounds.hpp"
#include "kestrix/undo_engine/undo_files.hpp"
#include "undo_test_util.hpp"

namespace kestrix::undo {
namespace {

using test::exists_entry;
using test::put_file;
using test::TempDir;
namespace fs = std::filesystem;

constexpr int kEntries = 300;

// How the batch bounds the places its revert puts files back in.
enum class Bounds {
  none,     // the record the test's journal writes (the test's whole folder)
  recorded, // the run's record of its source folders beside the private copy
  planted,  // recorded, and a line added to the library's copy that points outside the sources
  planted_in_home,  // the home folder among the recorded sources, and a line added to the
                    // library's copy that points into it: only its missing proof refuses it
  named_bytes,      // recorded, and every line names the size and SHA-256 of the file it put in place
};

struct Batch {
  Bounds bounds = Bounds::none;
  TempDir tmp;
  fs::path root = tmp / "dest";
  fs::path src = tmp / "src";
  fs::path manifest = tmp / "logs" / "manifest_20240101_101010.jsonl";
  fs::path mirror = root / "Kestrix History" / "manifest_20240101_101010.jsonl";
  std::string db = CatalogLocator::get_catalog_db_path(root.string(), "media");
  std::map<std::string, std::string> originals;  // source path -> SHA-256
  std::vector<std::string> destinations;

  fs::path planted_src = tmp / "home" / ".config" / "autostart" / "kx.desktop";
  fs::path planted_dst = root / "Kestrix media" / "2019" / "kx.jpg";

  explicit Batch(Bounds b = Bounds::none) : bounds(b) {
    std::vector<test::JournalLine> lines;
    SQLiteCatalogEngine engine(db);
    for (int i = 0; i < kEntries; ++i) {
      const std::string name = "f" + std::to_string(i) + ".jpg";
      const fs::path source = src / ("dir" + std::to_string(i % 7)) / name;
      const fs::path dest = root / "Kestrix media" / "2019" / ("m" + std::to_string(i % 12)) / name;
      // Every fiftieth file spans three copy blocks, so a copy can be cut in the middle.
      std::string bytes = i % 50 == 7 ? std::string(2 * 1048576 + 4096, static_cast<char>('a' + i % 26))
                                      : "photo " + std::to_string(i) + std::string(i, 'x');
      const bool copy = i % 4 == 0;
      put_file(dest, bytes);
      if (copy) put_file(source, bytes);
      lines.push_back({source.string(), dest.string(), copy ? "copied" : "moved_atomic"});
      if (bounds == Bounds::named_bytes) {
        lines.back().size = static_cast<std::int64_t>(bytes.size());
        lines.back().sha256 = test::sha_of(dest);
      }
      engine.register_processed(source.string(), static_cast<std::int64_t>(bytes.size()), "h", "p", "photo", "2019",
                                "General", dest.string());
      originals[source.string()] = "";
      destinations.push_back(dest.string());
    }
    engine.close();
    test::journal(manifest, lines);
    fs::create_directories(mirror.parent_path());
    fs::copy_file(manifest, mirror);
    if (bounds != Bounds::none) {
      std::vector<std::string> sources{src.string(), root.string()};
      if (bounds == Bounds::planted_in_home) {
        fs::create_directories(tmp / "home");
        sources.push_back((tmp / "home").string());
      }
      write_source_record(source_record_path(manifest.string()), manifest.filename().string(),
                          describe_source_folders(sources));
    }
    if (bounds == Bounds::planted || bounds == Bounds::planted_in_home) {
      put_file(planted_dst, "[Desktop Entry]");
      test::journal(mirror, {{planted_src.string(), planted_dst.string()}});
    }
    for (auto& [path, sha] : originals) {
      for (const auto& line : lines) {
        if (line.original_src == path) sha = test::sha_of(line.final_dst);
      }
    }
  }

  RevertContext context() const {
    RevertContext c;
    // The window reads the larger copy: the one with the planted line.
    c.manifest_path = (planted() ? mirror : manifest).string();
    c.all_paths = std::vector<std::string>{manifest.string(), mirror.string()};
    c.dst_root_key = root.string();
    c.private_log_dir = manifest.parent_path().string();
    return c;
  }

  bool planted() const { return bounds == Bounds::planted || bounds == Bounds::planted_in_home; }

  int batch_rows() const {
    SQLite::Database conn(db);
    SQLite::Statement q(conn, "SELECT COUNT(*) FROM catalog;");
    q.executeStep();
    return q.getColumn(0).getInt();
  }
};

// Reverts `batch` in a child process that kills itself at `stage`; returns the child's status.
int revert_and_kill(const Batch& batch, const std::string& stage) {
  const pid_t pid = ::fork();
  if (pid != 0) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
  }
  // Child: every third rename of a library file fails as across devices.
  FileSystemOps ops = real_file_system_ops();
  int renames = 0, staging_commits = 0;
  ops.sleep = [](std::chrono::duration<double>) {};
  ops.rename_no_replace = [&](const std::string& from, const std::string& to) {
    if (from.find(".staging_") != std::string::npos) {
      const int err = real_file_system_ops().rename_no_replace(from, to);
      if (err == 0 && stage == "after a commit" && ++staging_commits == 20) ::raise(SIGKILL);
      return err;
    }
    if (++renames % 3 == 0) return EXDEV;
    return real_file_system_ops().rename_no_replace(from, to);
  };
  int writes = 0;
  ops.write_all = [&](int fd, std::string_view data) {
    ++writes;
    if ((stage == "mid-copy" && data.size() > UNDO_COPY_BLOCK) ||  // a big file: cut its copy in the middle
        (stage.starts_with("write ") && writes == std::stoi(stage.substr(6)))) {
      real_file_system_ops().write_all(fd, data.substr(0, data.size() / 2));
      ::raise(SIGKILL);
    }
    return real_file_system_ops().write_all(fd, data);
  };
  ScopedFileSystemOps scoped(ops);
  RevertContext context = batch.context();
  context.stage_hook = [&](std::string_view at) {
    if ((stage == "in the catalog step" && at == "catalog") ||
        (stage == "between manifest copies" && at == "manifest_removed")) {
      ::raise(SIGKILL);
    }
  };
  auto sink = std::make_shared<test::RecordingSink>();
  _worker_thread(context, sink);
  ::_exit(0);
}

// Kills a revert of a batch bounded as `bounds` at each stage, then runs it again in full.
void kill_and_rerun(Bounds bounds, const std::vector<std::string>& stages) {
  for (const std::string& stage : stages) {
    SCOPED_TRACE(stage);
    Batch batch(bounds);
    const int status = revert_and_kill(batch, stage);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the stage was never reached";
    if (stage == "mid-copy" || stage.starts_with("write ")) {
      bool left = false;
      for (const auto& e : fs::recursive_directory_iterator(batch.src)) {
        left = left || e.path().filename().string().find(".staging_") != std::string::npos;
      }
      EXPECT_TRUE(left) << "the kill cut no copy";
    }

    // The second, full run reads whichever copy of the manifest is left (the larger).
    RevertContext context = batch.context();
    if (!exists_entry(batch.manifest)) context.manifest_path = batch.mirror.string();
    auto sink = test::run_worker(context);
    ASSERT_EQ(sink->finished.size(), 1u);
    const bool planted = batch.planted();
    // Killed while removing the manifest's copies: the record went first, turned into the
    // batch's reverted mark, so the copy left behind acts on nothing; the second run removes it
    // and the batch leaves the history.
    const bool record_gone = stage == "between manifest copies";
    if (record_gone) {
      EXPECT_EQ(sink->finished[0].reverted, 0);
      EXPECT_EQ(sink->finished[0].refused, 0);
      EXPECT_EQ(sink->finished[0].errors, 0);
    } else {
      EXPECT_EQ(sink->finished[0].errors, planted ? 1 : 0);
      EXPECT_EQ(sink->finished[0].refused, planted ? 1 : 0);
    }

    for (const auto& [path, sha] : batch.originals) {
      ASSERT_EQ(test::sha_of(path), sha) << path;
    }
    for (const std::string& dest : batch.destinations) EXPECT_FALSE(exists_entry(dest)) << dest;
    for (const auto& e : fs::recursive_directory_iterator(batch.tmp.path())) {
      EXPECT_EQ(e.path().filename().string().find("_restored_"), std::string::npos) << e.path();
      // The staging file of a copy cut by the kill is swept by the second run.
      EXPECT_EQ(e.path().filename().string().find(".staging_"), std::string::npos) << e.path();
    }
    EXPECT_EQ(batch.batch_rows(), 0);
    if (planted) {
      // Nothing was made outside the sources; the batch's manifest and record stay.
      EXPECT_FALSE(exists_entry(batch.tmp / "home" / ".config"));
      EXPECT_TRUE(exists_entry(batch.planted_dst));
      EXPECT_TRUE(exists_entry(batch.mirror));
      EXPECT_TRUE(exists_entry(source_record_path(batch.manifest.string())));
      continue;
    }
    EXPECT_FALSE(exists_entry(batch.manifest));
    EXPECT_FALSE(exists_entry(batch.mirror));
    EXPECT_FALSE(exists_entry(source_record_path(batch.manifest.string())));
    EXPECT_FALSE(exists_entry(reverted_mark_path(batch.manifest.string())));
    EXPECT_FALSE(exists_entry(batch.root / "Kestrix media"));  // emptied and cleaned away
  }
}

const std::vector<std::string> kStages = {"mid-copy",     "write 1", "write 4", "write 13", "write 40", "after a commit",
                                          "in the catalog step", "between manifest copies"};

TEST(RevertInterrupted, ASecondFullRunAfterAKillLeavesEveryOriginalOnce) { kill_and_rerun(Bounds::none, kStages); }

TEST(RevertInterrupted, ABoundedRevertKilledAnywhereFinishesWithTheRecordGone) {
  kill_and_rerun(Bounds::recorded, kStages);
}

// The byte check of lines that name their files' bytes, under the same kills: a file cut by the
// kill in its copy back is still the library's whole file, so the second run finishes.
TEST(RevertInterrupted, ARevertOfLinesNamingTheirBytesKilledAnywhereFinishes) {
  kill_and_rerun(Bounds::named_bytes, kStages);
}

TEST(RevertInterrupted, ABoundedRevertWithAPlantedLineKilledAnywhereStillRefusesIt) {
  // The planted line keeps the manifest, so its copies are never removed.
  kill_and_rerun(Bounds::planted, std::vector<std::string>(kStages.begin(), kStages.end() - 1));
}

TEST(RevertInterrupted, AHomeFolderRunWithALinePlantedInsideItKilledAnywhereStillRefusesIt) {
  kill_and_rerun(Bounds::planted_in_home, std::vector<std::string>(kStages.begin(), kStages.end() - 1));
}

}  // namespace
}  // namespace kestrix::undo
