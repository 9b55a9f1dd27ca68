// A run killed while it wrote one of the files it generates (the collection report, the audit
// trail CSV beside it, a movie's .nfo, a grabbed poster) leaves the staging file of that write.
// The next run's sweep of the library keeps nothing of it; it still keeps a user's file that only
// looks like a staging name, and the staging files of a process that is alive.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "kestrix/catalog/sqlite_catalog_engine.hpp"
#include "kestrix/reports/collection_report.hpp"
#include "kestrix/ingest/run_journal/staging_sweep.hpp"
#include "kestrix/io_atomic/files/atomic_write.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/media_cinema_audio/audio/sidecar_commit.hpp"
#include "kestrix/media_cinema_audio/cinema_sidecars/cinema_metadata_poster_engine.hpp"
#include "support/capture_stderr.hpp"
#include "support/kill_sweep.hpp"
#include "support/temp_dir.hpp"

namespace kestrix {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

std::vector<fs::path> staging_files(const fs::path& root) {
  std::vector<fs::path> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.path().filename().string().find(".staging_") != std::string::npos) out.push_back(e.path());
  }
  return out;
}

void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::FILE* f = std::fopen(p.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

struct GeneratedWrite {
  const char* name;
  // Writes the file into the collection folder `coll` as the program does.
  std::function<void(const fs::path& coll)> write;
};

const std::vector<GeneratedWrite>& generated_writes() {
  static const std::vector<GeneratedWrite> writes = {
      {"the collection report and its audit trail CSV",
       [](const fs::path& coll) {
         HTMLReportEngine::generate_report(coll.string(), CatalogSummaryMetrics{}, "Kestrix media", true, false,
                                           "English");
       }},
      {"a movie's .nfo",
       [](const fs::path& coll) {
         CinemaMeta meta;
         meta.media_kind = "movie";
         meta.title = "A Movie";
         meta.year = "1999";
         const std::string document = cinema_nfo_document(meta, VideoProbeInfo{});
         commit_new_file(win_extended_path((coll / "A Movie (1999)" / "A Movie (1999).nfo").string()), document);
       }},
      {"a grabbed poster",
       [](const fs::path& coll) {
         // The frame as the tool hands it over: a JPEG, written whole like every poster.
         std::string jpeg = "\xFF\xD8\xFF\xE0";
         jpeg.append(4096, '\x11');
         jpeg.append("\xFF\xD9");
         atomic_write_bytes((coll / "A Movie (1999)" / "poster.jpg").string(), jpeg);
       }},
  };
  return writes;
}

// A library with a catalog, so that the report writes its audit trail beside it.
struct Library {
  TempDir tmp;
  fs::path root = tmp / "lib";
  fs::path coll = root / "Kestrix media";
  Library() {
    fs::create_directories(coll / "A Movie (1999)");
    SQLiteCatalogEngine engine((root / "Kestrix media_catalog.db").string());
    engine.register_processed("/src/a.jpg", 10, "h", "p", "photo", "2021-06-01", "General",
                              (coll / "2021" / "06" / "a.jpg").string());
    engine.close();
  }
  std::int64_t sweep() const {
    return run_journal::sweep_staging_leftovers(run_journal::staging_sweep_roots(root.string(), coll.string()), {},
                                                {});
  }
};

TEST(GeneratedStagingLeftovers, AWriteKilledAtEachChangeLeavesNothingTheNextRunKeeps) {
  for (const GeneratedWrite& w : generated_writes()) {
    SCOPED_TRACE(w.name);
    int left_behind = 0;
    const int points = test::kill_sweep::sweep([&](int n) {
      SCOPED_TRACE("killed after change " + std::to_string(n));
      Library lib;
      const bool killed = test::kill_sweep::killed_in_child([&] {
        ScopedFileSystemOps scoped(test::kill_sweep::kill_after_change(real_file_system_ops(), n));
        w.write(lib.coll);
      });
      const std::size_t before = staging_files(lib.root).size();
      left_behind += before > 0 ? 1 : 0;
      test::CaptureStderr err;
      const std::int64_t removed = lib.sweep();
      const std::string said = err.text();
      EXPECT_EQ(staging_files(lib.root), std::vector<fs::path>{}) << said;
      EXPECT_EQ(removed, static_cast<std::int64_t>(before));
      EXPECT_EQ(said.find("Kept"), std::string::npos) << said;
      return killed;
    });
    EXPECT_GT(points, 0);
    EXPECT_GT(left_behind, 0) << "no kill left a staging file behind";
  }
}

// A write cut half-way through its bytes (the kill lands inside the write itself).
TEST(GeneratedStagingLeftovers, AWriteCutInsideItsBytesLeavesNothingTheNextRunKeeps) {
  for (const GeneratedWrite& w : generated_writes()) {
    SCOPED_TRACE(w.name);
    Library lib;
    ASSERT_TRUE(test::kill_sweep::killed_in_child([&] {
      FileSystemOps ops = real_file_system_ops();
      ops.write_all = [](int fd, std::string_view data) {
        real_file_system_ops().write_all(fd, data.substr(0, data.size() / 2));
        ::raise(SIGKILL);
        return 0;
      };
      ScopedFileSystemOps scoped(ops);
      w.write(lib.coll);
    }));
    ASSERT_EQ(staging_files(lib.root).size(), 1u);
    test::CaptureStderr err;
    EXPECT_EQ(lib.sweep(), 1);
    EXPECT_EQ(staging_files(lib.root), std::vector<fs::path>{}) << err.text();
  }
}

// What the sweep never takes: a user's file that only looks like a generated write's staging
// file, and the staging file of a process that is still running.
TEST(GeneratedStagingLeftovers, AUsersLookAlikeAndALiveWritersFileStay) {
  Library lib;
  // A process that ran and is gone: its id names no running process now.
  pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  int status = 0;
  ::waitpid(dead, &status, 0);
  const std::string dead_tag = ".staging_" + std::to_string(dead) + "_" + std::to_string(dead) + ".tmp";
  const std::string live_tag = ".staging_" + std::to_string(::getpid()) + "_1.tmp";
  const fs::path users = lib.coll / ("Collection_General_Report.html" + dead_tag);
  const fs::path users_nfo = lib.coll / "A Movie (1999)" / ("notes.nfo" + dead_tag);
  const fs::path live = lib.coll / ("Collection_General_Report.html" + live_tag);
  write_file(users, "my own notes, not a report");
  write_file(users_nfo, "\xFF\xFEmy notes");
  write_file(live, "<!DOCTYPE html>\n<html");
  test::CaptureStderr err;
  EXPECT_EQ(lib.sweep(), 0);
  EXPECT_TRUE(fs::exists(users));
  EXPECT_TRUE(fs::exists(users_nfo));
  EXPECT_TRUE(fs::exists(live));
  EXPECT_NE(err.text().find("Kept"), std::string::npos);
}

}  // namespace
}  // namespace kestrix
