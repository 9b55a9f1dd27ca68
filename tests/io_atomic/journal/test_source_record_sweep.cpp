// The record of a run's sources is written atomically into the private log folder; a run killed
// inside that write leaves the write's staging file there. The next run's record write sweeps
// such files of processes that are gone, and nothing else.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kestrix/io_atomic/paths/file_system_ops.hpp"
#include "kestrix/io_atomic/journal/revert_bounds.hpp"
#include "support/gone_process.hpp"
#include "support/kill_sweep.hpp"
#include "support/temp_dir.hpp"

namespace kestrix {
namespace {

namespace fs = std::filesystem;
namespace ks = test::kill_sweep;

std::vector<std::string> staging_names(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.find(".staging_") != std::string::npos) out.push_back(name);
  }
  return out;
}

std::string staging_of(const std::string& name, long long pid) {
  return name + ".staging_" + std::to_string(pid) + "_" + std::to_string(pid) + ".tmp";
}

TEST(SourceRecordSweep, ARecordWriteKilledAtAnyChangeLeavesNothingAfterTheNextRunsRecord) {
  const std::vector<SourceFolder> folders = describe_source_folders({"/srv/photos", "/srv/backup"});
  const int points = ks::sweep([&](int n) {
    SCOPED_TRACE("killed after change " + std::to_string(n));
    test::TempDir tmp;
    const fs::path logs = tmp / "logs";
    fs::create_directories(logs);
    ::chmod(logs.c_str(), 0700);
    const fs::path first = logs / "sources_manifest_20260101_000001.json";
    const bool killed = ks::killed_in_child([&] {
      ScopedFileSystemOps seam(ks::kill_after_change(real_file_system_ops(), n));
      write_source_record(first.string(), "manifest_20260101_000001.jsonl", folders);
    });
    if (!killed) return false;

    const fs::path second = logs / "sources_manifest_20260101_000002.json";
    write_source_record(second.string(), "manifest_20260101_000002.jsonl", folders);
    EXPECT_TRUE(staging_names(logs).empty()) << staging_names(logs).front();
    EXPECT_EQ(read_source_record(second.string(), "manifest_20260101_000002.jsonl").state, SourceRecord::State::ok);
    // The killed write's record is whole or absent, never cut.
    const SourceRecord killed_record = read_source_record(first.string(), "manifest_20260101_000001.jsonl");
    EXPECT_NE(killed_record.state, SourceRecord::State::unreadable) << killed_record.error;
    return !HasFailure();
  });
  EXPECT_GE(points, 3);
}

// Only the record write's own staging names of processes that are gone go: the staging files of
// a running process (this one), of other writes, links and look-alike names stay.
TEST(SourceRecordSweep, OnlyRegularRecordStagingFilesOfGoneProcessesAreRemoved) {
  test::TempDir tmp;
  const fs::path logs = tmp / "logs";
  fs::create_directories(logs);
  const long long gone = test::gone_pid();
  const long long alive = ::getpid();
  const fs::path outside = tmp / "outside.json";
  test::write_file(outside, "kept");

  const std::vector<std::string> removed = {staging_of("sources_manifest_20260101_000001.json", gone),
                                            staging_of("sources_dedup_manifest.json", gone)};
  const std::vector<std::string> kept = {
      staging_of("sources_manifest_20260101_000003.json", alive),  // a write in progress
      staging_of("manifest_20260101_000001.jsonl", gone),          // a journal's, not a record's
      staging_of("settings.json", gone),
      staging_of("sources_.json", gone),
      "sources_manifest_20260101_000004.json.staging_x_1.tmp",
      "sources_manifest_20260101_000004.json",
      "notes.txt",
  };
  for (const std::string& name : removed) test::write_file(logs / name, "{\"manifest\":");
  for (const std::string& name : kept) test::write_file(logs / name, "user bytes");
  const std::string link = staging_of("sources_manifest_20260101_000005.json", gone);
  fs::create_symlink(outside, logs / link);
  const std::string folder_name = staging_of("sources_manifest_20260101_000006.json", gone);
  fs::create_directories(logs / folder_name);

  write_source_record((logs / "sources_manifest_20260101_000002.json").string(), "manifest_20260101_000002.jsonl",
                      {});

  for (const std::string& name : removed) EXPECT_FALSE(fs::exists(fs::symlink_status(logs / name))) << name;
  for (const std::string& name : kept) EXPECT_EQ(test::read_file(logs / name), "user bytes") << name;
  EXPECT_TRUE(fs::is_symlink(logs / link));
  EXPECT_EQ(test::read_file(outside), "kept");
  EXPECT_TRUE(fs::is_directory(logs / folder_name));
  EXPECT_TRUE(fs::exists(logs / "sources_manifest_20260101_000002.json"));
}

}  // namespace
}  // namespace kestrix
