// The files the program keeps between its starts: the settings file keeps a sound backup, the
// clusters cache and the terms record are written whole and replaced, and removing a cache that
// is not there is no error.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "kestrix/app_state/app_state_files.hpp"
#include "kestrix/app_state/pending_clusters_cache.hpp"
#include "kestrix/app_state/settings_record.hpp"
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

// The load takes the settings file, else its backup: the first of the two that holds a JSON
// object; a file that cannot be parsed is said and passed over.
TEST(SettingsLoad, TakesTheFirstOfTheFileAndItsBackupThatHoldsARecord) {
  struct Case {
    const char* name;
    const char* file;    // nullptr: no settings file
    const char* backup;  // nullptr: no backup
    const char* theme;   // the loaded record's theme; nullptr: nothing is loaded
  };
  const Case cases[] = {
      {"the_file", "{\"theme\": \"file\"}", "{\"theme\": \"backup\"}", "file"},
      {"a_broken_file", "{\"theme\": ", "{\"theme\": \"backup\"}", "backup"},
      {"a_file_of_another_kind", "[1, 2]", "{\"theme\": \"backup\"}", "backup"},
      {"no_file", nullptr, "{\"theme\": \"backup\"}", "backup"},
      {"nothing_sound", "not json", "\"text\"", nullptr},
      {"neither", nullptr, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    TempDir tmp;
    const fs::path path = tmp / "kestrix_state.json";
    if (c.file) write_file(path, c.file);
    if (c.backup) write_file(fs::path(path.string() + ".bak"), c.backup);
    const std::optional<kestrix::JsonValue> record = kestrix::load_settings_record(path.string());
    ASSERT_EQ(record.has_value(), c.theme != nullptr) << c.name;
    if (c.theme) {
      EXPECT_EQ(record->at("theme").get<std::string>(), c.theme) << c.name;
    }
  }
}

// A saved record loads back as the record it was, and the cache of clusters keeps only what
// still waits in the same destination.
TEST(PendingClustersCache, LoadsBackOnlyTheClustersThatStillWaitInTheSameDestination) {
  TempDir tmp;
  const fs::path cache = tmp / "last_similarity_clusters.json";
  const std::string dst = (tmp / "library").string();
  kestrix::SimilarityCluster a;
  a.cluster_id = "a";
  a.items = {"/x/1.jpg", "/x/2.jpg", "/x/3.jpg"};
  kestrix::SimilarityCluster b;
  b.cluster_id = "b";
  b.items = {"/x/4.jpg", "/x/5.jpg"};
  kestrix::save_pending_clusters(cache.string(), {a, b}, dst, "photos", "2026-12-30T10:00:00");

  auto gone = [](const std::string& p) { return p != "/x/5.jpg"; };
  const auto loaded = kestrix::load_pending_clusters(cache.string(), dst, gone);
  ASSERT_TRUE(loaded.has_value());
  ASSERT_EQ(loaded->size(), 1u);
  EXPECT_EQ(loaded->front().cluster_id, "a");
  EXPECT_EQ(loaded->front().items, a.items);
  EXPECT_EQ(loaded->front().dst_root, dst);

  // Nothing of another destination, and a stale cache (every cluster below two members) is an
  // empty list, which the window takes as the cache to remove.
  EXPECT_FALSE(kestrix::load_pending_clusters(cache.string(), (tmp / "other").string(), gone).has_value());
  const auto stale = kestrix::load_pending_clusters(cache.string(), dst, [](const std::string&) { return false; });
  ASSERT_TRUE(stale.has_value());
  EXPECT_TRUE(stale->empty());
  EXPECT_FALSE(kestrix::load_pending_clusters((tmp / "none.json").string(), dst, gone).has_value());
  write_file(cache, "{ broken");
  EXPECT_FALSE(kestrix::load_pending_clusters(cache.string(), dst, gone).has_value());
}
