// The files the program keeps between its starts: the settings file keeps a sound backup, the
// clusters cache and the terms record are written whole and replaced, and removing a cache that
// is not there is no error.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "kestrix/app_state/app_state_files.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using kestrix::test::read_file;
using kestrix::test::TempDir;
using kestrix::test::write_file;

namespace {

struct BackupCase {
  std::string name;
  std::string previous;  // the settings file that the write replaces
  bool becomes_backup;   // whether it becomes "<file>.bak"
};

class SettingsBackup : public ::testing::TestWithParam<BackupCase> {};

void PrintTo(const BackupCase& c, std::ostream* os) { *os << c.name; }

}  // namespace

TEST_P(SettingsBackup, OnlyARecordTheLoadWouldTakeBecomesTheBackup) {
  const BackupCase& c = GetParam();
  TempDir tmp;
  const fs::path path = tmp / "kestrix_state.json";
  write_file(fs::path(path.string() + ".bak"), "{\"theme\": \"sound\"}");
  write_file(path, c.previous);

  kestrix::app_state::write_settings_file(path.string(), "{\"theme\": \"new\"}");

  EXPECT_EQ(read_file(path), "{\"theme\": \"new\"}");
  EXPECT_EQ(read_file(path.string() + ".bak"), c.becomes_backup ? c.previous : "{\"theme\": \"sound\"}");
}

INSTANTIATE_TEST_SUITE_P(Cases, SettingsBackup,
                         ::testing::Values(BackupCase{"a_record", "{\"theme\": \"old\"}", true},
                                           BackupCase{"not_json", "{\"theme\": ", false},
                                           BackupCase{"json_of_another_kind", "[1, 2]", false}),
                         [](const ::testing::TestParamInfo<BackupCase>& info) { return info.param.name; });

TEST(AppStateFiles, TheClustersCacheIsWrittenWholeAndRemoved) {
  TempDir tmp;
  const fs::path path = tmp / "pending_clusters.json";
  kestrix::app_state::write_pending_clusters_file(path.string(), "{\"clusters\": []}");
  EXPECT_EQ(read_file(path), "{\"clusters\": []}");
  kestrix::app_state::write_pending_clusters_file(path.string(), "{}");
  EXPECT_EQ(read_file(path), "{}");

  EXPECT_EQ(kestrix::app_state::remove_pending_clusters_file(path.string()), std::nullopt);
  EXPECT_FALSE(fs::exists(path));
  // A cache that is not there: nothing to remove, no error.
  EXPECT_EQ(kestrix::app_state::remove_pending_clusters_file(path.string()), std::nullopt);
}

TEST(AppStateFiles, AFileThatCannotBeWrittenThrowsAndLeavesNothing) {
  TempDir tmp;
  // A folder in the way of the file's own folder.
  write_file(tmp / "blocked", "x");
  const std::string path = (tmp / "blocked" / "terms").string();
  EXPECT_THROW(kestrix::app_state::write_terms_acceptance(path, "1.0 | now"), kestrix::OSError);
  EXPECT_EQ(read_file(tmp / "blocked"), "x");

  const fs::path terms = tmp / ".kestrix_terms_accepted";
  kestrix::app_state::write_terms_acceptance(terms.string(), "1.0 | 2026-01-01T00:00:00");
  EXPECT_EQ(read_file(terms), "1.0 | 2026-01-01T00:00:00");
}
