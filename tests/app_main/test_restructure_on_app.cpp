// The library restructuring on the real application object: its manifest is the run journal's
// (primary in the log folder, mirror in the destination's history folder, kept under
// "restructure"), every rename journalled as MOVE, a rename across devices handed to the verified
// transfer with its own line, and the catalog following the files.

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "app_fixture.hpp"
#include "kestrix/app_main/kestrix_app.hpp"
#include "kestrix/catalog/sqlite_catalog_engine.hpp"
#include "kestrix/io_atomic/paths/file_system_ops.hpp"
#include "kestrix/io_atomic/journal/manifest_reading.hpp"

using namespace kestrix;
namespace fs = std::filesystem;

namespace {

class RestructureOnAppTest : public test::FreshHome {
 protected:
  const fs::path root = home / "Library";
  const fs::path coll = root / "Kestrix media";
  const std::string db = (root / "Kestrix media_catalog.db").string();
};

TEST_F(RestructureOnAppTest, MovesAreJournalledAndTheCatalogFollows) {
  KestrixApp app;
  fs::create_directories(coll / "2019/05");
  test::write_file(coll / "2019/05/a.jpg", "photo a");
  test::write_file(coll / "2019/05/a.xmp", "sidecar a");
  test::write_file(coll / "2019/05/b.jpg", "photo b");
  {
    SQLiteCatalogEngine engine(db);
    engine.register_processed("/src/a.jpg", 7, "", "", "photo", "2019-05-01 10:00:00", "Paris",
                              (coll / "2019/05/a.jpg").string());
    engine.register_processed("/src/b.jpg", 7, "", "", "photo", "2019-05-02 10:00:00", "Rome",
                              (coll / "2019/05/b.jpg").string());
  }
  // b.jpg cannot be renamed (another device, say): the verified transfer moves it.
  FileSystemOps ops = real_file_system_ops();
  ops.rename_no_replace = [](const std::string& from, const std::string& to) {
    if (from.ends_with("/2019/05/b.jpg")) return EXDEV;
    return real_file_system_ops().rename_no_replace(from, to);
  };
  ScopedFileSystemOps scoped(ops);

  const restructure::RestructureResult r = app.restructure_library_folders(coll.string(), 2);
  EXPECT_EQ(r.moved, 3);
  EXPECT_EQ(r.errors, 0);
  EXPECT_EQ(r.pruned_dirs, 1);  // 2019/05
  ASSERT_FALSE(r.manifest.empty());
  EXPECT_EQ(fs::path(r.manifest).parent_path(), fs::path(app.log_dir));
  EXPECT_EQ(app._run_journal().phase_manifests().at("restructure"), r.manifest);
  EXPECT_EQ(app._run_journal().primary().value_or(""), r.manifest);
  ASSERT_TRUE(app._run_journal().mirror().has_value());
  EXPECT_TRUE(app._run_journal().mirror()->starts_with((root / "Kestrix History").string()));

  EXPECT_EQ(test::read_file(coll / "2019/Paris/a.jpg"), "photo a");
  EXPECT_EQ(test::read_file(coll / "2019/Paris/a.xmp"), "sidecar a");
  EXPECT_EQ(test::read_file(coll / "2019/Rome/b.jpg"), "photo b");
  EXPECT_FALSE(fs::exists(coll / "2019/05"));

  const ManifestRead read = read_manifest_entries(r.manifest);
  ASSERT_EQ(read.status, ManifestReadStatus::ok);
  std::vector<std::string> actions;
  for (const JsonValue& e : read.entries) actions.push_back(e.at("action").get<std::string>());
  // a.xmp and a.jpg renamed; b.jpg journalled before its rename, then by the transfer.
  EXPECT_EQ(actions, (std::vector<std::string>{"MOVE", "MOVE", "MOVE", "moved_atomic"}));
  EXPECT_EQ(read.entries.back().at("final_dst").get<std::string>(), (coll / "2019/Rome/b.jpg").string());
  EXPECT_EQ(read_manifest_entries(*app._run_journal().mirror()).entries.size(), 4u);

  SQLiteCatalogEngine engine(db);
  const LibraryMetadataMap meta = engine.get_completed_library_metadata();
  EXPECT_TRUE(meta.contains((coll / "2019/Paris/a.jpg").string()));
  EXPECT_TRUE(meta.contains((coll / "2019/Rome/b.jpg").string()));
}

}  // namespace
