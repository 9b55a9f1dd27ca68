// A whole music run through the run's own steps (the ingest worker, the real music pass, the real
// catalog and reports) beside a name that is not UTF-8: every report is written, each valid UTF-8
// and showing that name in one replaced form.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "orchestration/fake_run_host.hpp"
#include "kestrix/catalog/catalog_locator.hpp"
#include "kestrix/orchestration/run_steps.hpp"
#include "kestrix/io_atomic/formats/utf8.hpp"
#include "music_fixture.hpp"

using namespace kestrix;
namespace fs = std::filesystem;

namespace {

// The run's host: the recording one, with the real catalog on disk, the real report and the real
// music pass over the files the scan "found".
class MusicRunHost final : public test::FakeRunHost {
 public:
  explicit MusicRunHost(test::FakeMusicHost& music) : music_(music) { library_files.reset(); }
  std::string catalog_db_path(const std::string& dst, const std::string& coll, const std::string& client) override {
    return CatalogLocator::get_catalog_db_path(dst, coll, client, true);
  }
  std::unique_ptr<SQLiteCatalogEngine> open_catalog(const std::string& path) override {
    return std::make_unique<SQLiteCatalogEngine>(path);
  }
  std::string generate_report(const std::string& output_dir, const CatalogSummaryMetrics& metrics,
                              const std::string& coll_name, bool copy_only, bool dry_run, const std::string& lang,
                              const std::optional<BeforeStats>& before, const std::string& profile,
                              bool include_subcatalogs, CollectionReportOutcome* outcome) override {
    return HTMLReportEngine::generate_report(output_dir, metrics, coll_name, copy_only, dry_run, lang, before, profile,
                                             include_subcatalogs, {}, outcome);
  }
  orchestration::ProcessorAnswer process_music(SQLiteCatalogEngine& catalog_db,
                                               const std::vector<std::string>& collected,
                                               std::vector<DeferredExecutableFolder>& deferred,
                                               const std::string& dst_root, const std::string& collection_folder,
                                               const std::string& duplicate_folder, bool copy_only, bool dry_run,
                                               const std::string& prof, int scope_idx,
                                               const orchestration::AlreadyProcessed& already) override {
    calls.push_back("music");
    return process_phase1_music(music_, catalog_db, "English", collected, deferred, dst_root, collection_folder,
                                duplicate_folder, copy_only, dry_run, prof, scope_idx, already);
  }

 private:
  test::FakeMusicHost& music_;
};

std::string read_bytes(const fs::path& p) { return test::read_file(p); }

}  // namespace

TEST(MusicRunReports, ANameThatIsNotUtf8IsShownReplacedInEveryReportOfTheRun) {
  test::TempDir tmp;
  const std::string latin1_artist = "Caf\xE9 Noir";  // Latin-1, as an old archive or a FAT card gives it
  const std::string shown = "Caf\xEF\xBF\xBD Noir";  // the same name with U+FFFD in place of the byte
  const fs::path src = tmp / "src";
  const fs::path dst = tmp / "dst";
  test::FakeMusicHost music;
  std::vector<std::string> files;
  const std::pair<std::string, std::string> songs[] = {{latin1_artist, "Chanson"}, {"Band", "Song"}};
  int seed = 1;
  for (const auto& [artist, title] : songs) {
    const std::string path = test::make_blob(src / artist / "Album" / ("01 - " + title + ".mp3"), 30000, seed++);
    AudioProbeInfo info = test::tagged(artist, title);
    info.track = "01";
    music.fake_probe[path] = info;
    music.fake_score[path] = 50.0;
    files.push_back(path);
  }

  MusicRunHost host(music);
  host.s.profile = "music";
  host.s.dst_root = dst.string();
  host.s.source_dirs = {src.string()};
  host.s.batch_p3 = false;
  host.scanned = files;
  orchestration::worker_phase1(host, host, host, {});

  EXPECT_EQ(host.screens, std::vector<std::string>{"phase1"}) << "every report was written";
  const fs::path coll = dst / "Kestrix media";
  for (const char* name : {"Collection_General_Report.html", "Kestrix_Audit_Trail.csv", "Kestrix_Audio_Catalog.html",
                           "Kestrix_Audio_Catalog.csv"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(fs::is_regular_file(coll / name));
    const std::string bytes = read_bytes(coll / name);
    EXPECT_EQ(utf8_invalid_offset(bytes), std::string_view::npos) << "valid UTF-8";
    EXPECT_NE(bytes.find(shown), std::string::npos) << "the name, replaced";
    EXPECT_NE(bytes.find("Band"), std::string::npos) << "the other song too";
  }
  // The catalog keeps the name's own bytes: only what is shown is replaced.
  bool raw_row = false;
  SQLiteCatalogEngine db(CatalogLocator::get_catalog_db_path(dst.string(), "Kestrix media"));
  for (const test::CatalogRow& row : test::catalog_rows(db)) raw_row = raw_row || row.file_path == files[0];
  db.close();
  EXPECT_TRUE(raw_row);
}
