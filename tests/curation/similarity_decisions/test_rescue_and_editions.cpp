// The rescue of kept items out of quarantine and messenger folders, and discarded audiobook
// editions, on real files.

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "catalog/catalog_test_util.hpp"
#include "curation_fake_host.hpp"
#include "kestrix/curation/similarity_decisions/similarity_decisions.hpp"
#include "kestrix/catalog/sqlite_catalog_engine.hpp"
#include "kestrix/io_atomic/paths/file_system_ops.hpp"
#include "kestrix/io_atomic/files/hashes.hpp"
#include "support/capture_stderr.hpp"
#include "support/temp_dir.hpp"

using namespace kestrix;
using namespace kestrix::similarity_decisions;
namespace fs = std::filesystem;

namespace {

void file(const fs::path& p, std::size_t size = 100) {
  fs::create_directories(p.parent_path());
  test::write_file(p, std::string(size, 'r'));
}
void sparse(const fs::path& p, std::uintmax_t size) {
  file(p, 1);
  fs::resize_file(p, size);
}
std::vector<std::string> names_in(const fs::path& d) {
  std::vector<std::string> out;
  if (!fs::exists(d)) return out;
  for (const auto& e : fs::directory_iterator(d)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}
ClusterDecision cluster(std::vector<std::string> items, std::set<std::string> keep, bool write_xmp = false) {
  ClusterDecision c;
  c.items = std::move(items);
  c.keep_set = std::move(keep);
  c.write_xmp = write_xmp;
  return c;
}

class RescueTest : public ::testing::Test {
 protected:
  test::TempDir tmp;
  const fs::path dst = tmp.path();
  const fs::path bucket = dst / "Kestrix Quarantine/Phase1_Hygiene/Photos_And_Videos";
  const fs::path restored = dst / "Kestrix media/Restored";
  const fs::path sim = dst / "Kestrix Quarantine/Similarity_Discards/Photos_And_Videos";
  const std::string db = (dst / "Kestrix media_catalog.db").string();
  test::FakeDecisionHost host;
  curation::CurationPassSettings settings;
  std::string p(const fs::path& x) const { return x.string(); }
  void apply(const std::vector<ClusterDecision>& c) { apply_similar_decisions(host, c, dst.string(), settings); }
};

}  // namespace

TEST_F(RescueTest, KeptPhotoComesBackWithItsCompanionsInTheirOwnSpelling) {
  file(bucket / "IMG_0007.JPG");
  file(bucket / "img_0007.AAE");
  file(bucket / "IMG_0007.xmp");
  sparse(bucket / "Img_0007.MOV", 30u * 1024 * 1024);
  file(bucket / "IMG_0007.JPG.xmp");  // named after the whole file name: no companion
  file(bucket / "IMG_0008.jpg");
  sparse(bucket / "IMG_0008.MOV", 47185921);
  file(bucket / "IMG_0009.jpg");
  sparse(bucket / "IMG_0009.mov", 47185920);
  file(bucket / "clip.mp4");
  file(bucket / "clip.mov");  // a video's .mov is no live clip
  file(bucket / "clip.xmp");
  file(restored / "IMG_0009.jpg");  // taken: the rescue commits IMG_0009_001.jpg
  apply({cluster({p(bucket / "IMG_0007.JPG"), p(bucket / "IMG_0008.jpg"), p(bucket / "IMG_0009.jpg"),
                  p(bucket / "clip.mp4")},
                 {p(bucket / "IMG_0007.JPG"), p(bucket / "IMG_0008.jpg"), p(bucket / "IMG_0009.jpg"),
                  p(bucket / "clip.mp4")},
                 /*write_xmp=*/true)});
  EXPECT_EQ(names_in(restored),
            (std::vector<std::string>{"IMG_0007.AAE", "IMG_0007.JPG", "IMG_0007.MOV", "IMG_0007.xmp", "IMG_0008.jpg",
                                      "IMG_0008.xmp", "IMG_0009.jpg", "IMG_0009_001.jpg", "IMG_0009_001.mov",
                                      "IMG_0009_001.xmp", "clip.mp4", "clip.xmp"}));
  EXPECT_EQ(names_in(bucket), (std::vector<std::string>{"IMG_0007.JPG.xmp", "IMG_0008.MOV", "clip.mov"}));
  // The sidecar that came along kept its content; the others were rated 5.
  EXPECT_EQ(test::read_file(restored / "IMG_0007.xmp"), std::string(100, 'r'));
  EXPECT_NE(test::read_file(restored / "IMG_0008.xmp").find("xmp:Rating=\"5\""), std::string::npos);
}

TEST_F(RescueTest, AKeptSiblingStaysForItsOwnRoadAndMessengersAreRescuedToo) {
  const fs::path msg = dst / "Kestrix Messengers/WhatsApp";
  file(msg / "IMG_1.jpg");
  file(msg / "IMG_1.mov");
  apply({cluster({p(msg / "IMG_1.jpg")}, {p(msg / "IMG_1.jpg")}), cluster({p(msg / "IMG_1.mov")}, {p(msg / "IMG_1.mov")})});
  EXPECT_TRUE(fs::exists(restored / "IMG_1.jpg"));
  EXPECT_TRUE(fs::exists(restored / "IMG_1.mov"));  // rescued by its own road, under its own name
  EXPECT_FALSE(fs::exists(msg));                     // pruned up to the messengers root
  EXPECT_TRUE(fs::exists(dst / "Kestrix Messengers"));
}

TEST_F(RescueTest, TheRescuedRowHashesAndPlaces) {
  sparse(bucket / "big.jpg", 157286400);
  sparse(bucket / "bigger.jpg", 157286401);
  {
    SQLiteCatalogEngine engine(db);
    test::register_row(engine, "/src/big.jpg", p(bucket / "big.jpg"), "HYGIENE");
    engine.close();
  }
  settings.struct_idx = 2;
  host.dates["big.jpg"] = test::local_date(2020, 1, 1) + std::chrono::microseconds(1500);
  apply({cluster({p(bucket / "big.jpg"), p(bucket / "bigger.jpg")}, {p(bucket / "big.jpg"), p(bucket / "bigger.jpg")})});
  auto col = [&](const std::string& name, const std::string& column) {
    return test::sqlite3_tool(db, "SELECT " + column + " FROM catalog WHERE final_dst = '" + p(restored / name) + "';");
  };
  EXPECT_EQ(col("big.jpg", "sha256"), calc_sha256(p(restored / "big.jpg")));
  EXPECT_EQ(col("bigger.jpg", "sha256"), calc_head_tail_hash_16mb(p(restored / "bigger.jpg")));
  EXPECT_NE(col("bigger.jpg", "sha256"), calc_sha256(p(restored / "bigger.jpg")));
  EXPECT_EQ(col("big.jpg", "capture_date"), "2020-01-01 00:00:00.001500");
  EXPECT_EQ(col("big.jpg", "location"), "Lisbon");
  EXPECT_EQ(col("big.jpg", "media_type"), ".jpg");
  EXPECT_EQ(test::committed_rows(db, "status = 'HYGIENE'"), 0);
}

// A kept copy brought back from a set-aside folder keeps the origin the row it replaces recorded:
// the source path the ingest read it at (by which a run over the same sources knows it is done),
// its first-bytes hash and its camera; a file no row recorded keeps its set-aside place as before.
// While its source is still there, the tile it was counted under when it was set aside lets it
// go (the window moves it back to the tile its name gives).
TEST_F(RescueTest, TheRescuedRowKeepsTheOriginOfTheRowItReplaces) {
  struct Case {
    const char* what;
    fs::path kept;            // the kept copy, in a set-aside folder
    const char* status;       // its row's status; nullptr: no row
    bool source_there;
    const char* tile;         // the tile let go; nullptr: none
  };
  const fs::path whatsapp = dst / "Kestrix Messengers/WhatsApp/WhatsApp Images";
  const fs::path low_res = dst / "Kestrix Quarantine/Low_Resolution_Or_No_EXIF/Photos_And_Videos";
  const std::vector<Case> cases{
      {"a messenger copy whose source is there", whatsapp / "IMG-20111112-WA0000.jpg", "MESSENGER", true, "low_res"},
      {"a low-resolution photo whose source is gone", low_res / "IMG_0100.jpg", "HYGIENE", false, nullptr},
      {"a copy no row recorded", whatsapp / "IMG-20111112-WA0001.jpg", nullptr, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path source = dst / "Sources" / c.kept.filename();
    file(c.kept, 4000);
    if (c.source_there) file(source, 4000);
    {
      SQLiteCatalogEngine engine(db);
      if (c.status != nullptr) {
        engine.register_processed(p(source), 4000, "ab12", "first-bytes", ".jpg", "2011-11-12 10:00:00", "General",
                                  p(c.kept), c.status, "Pixel 7");
      }
      engine.close();
    }
    host.live_diags.clear();
    apply({cluster({p(c.kept)}, {p(c.kept)})});
    const fs::path back = restored / c.kept.filename();
    ASSERT_TRUE(fs::exists(back));
    auto col = [&](const std::string& column) {
      return test::sqlite3_tool(db, "SELECT " + column + " FROM catalog WHERE final_dst = '" + p(back) + "';");
    };
    EXPECT_EQ(col("status"), "COMPLETED");
    EXPECT_EQ(col("file_path"), c.status != nullptr ? p(source) : p(c.kept));
    EXPECT_EQ(col("prehash"), c.status != nullptr ? "first-bytes" : "");
    EXPECT_EQ(col("camera_model"), c.status != nullptr ? "Pixel 7" : "");
    EXPECT_EQ(test::committed_rows(db, "final_dst = '" + p(c.kept) + "'"), 0);
    if (c.tile == nullptr) {
      EXPECT_TRUE(host.live_diags.empty());
    } else {
      ASSERT_EQ(host.live_diags.size(), 1u);
      EXPECT_EQ(host.live_diags[0].category, c.tile);
      EXPECT_EQ(host.live_diags[0].count, -1);
      EXPECT_EQ(host.live_diags[0].bytes, -4000);
    }
  }
  EXPECT_EQ(test::committed_rows(db), 3);
}

// A messenger copy discarded into the similarity discards leaves the tile it was counted under
// when it was set aside (while its source is there), besides counting as a duplicate.
TEST_F(RescueTest, AMessengerCopyDiscardedLeavesItsSetAsideTile) {
  const fs::path whatsapp = dst / "Kestrix Messengers/WhatsApp/WhatsApp Images";
  const fs::path copy = whatsapp / "IMG-20111112-WA0002.jpg";
  const fs::path source = dst / "Sources" / copy.filename();
  file(copy, 3000);
  file(source, 3000);
  file(restored / "IMG_0001.jpg", 5000);
  {
    SQLiteCatalogEngine engine(db);
    test::register_row(engine, p(source), p(copy), "MESSENGER", 3000);
    engine.close();
  }
  apply({cluster({p(restored / "IMG_0001.jpg"), p(copy)}, {p(restored / "IMG_0001.jpg")})});
  EXPECT_FALSE(fs::exists(copy));
  ASSERT_EQ(host.live_diags.size(), 2u);
  EXPECT_EQ(host.live_diags[0].category, "dups");
  EXPECT_EQ(host.live_diags[0].count, 1);
  EXPECT_EQ(host.live_diags[1].category, "low_res");
  EXPECT_EQ(host.live_diags[1].count, -1);
  EXPECT_EQ(host.live_diags[1].bytes, -3000);
  // The discard's row keeps its source and follows the file.
  EXPECT_EQ(test::sqlite3_tool(db, "SELECT status FROM catalog WHERE file_path = '" + p(source) + "';"),
            "SIMILARITY_DISCARD");
}

TEST_F(RescueTest, RatingSidecarWriteFailureWarnsAndJournalsNothing) {
  fs::create_directories(dst / "Kestrix media");
  file(dst / "Kestrix media/a.jpg");
  FileSystemOps ops = real_file_system_ops();
  ops.rename_no_replace = [](const std::string&, const std::string&) { return EIO; };
  test::CaptureStderr err;
  {
    ScopedFileSystemOps seam(ops);
    write_xmp_rating_atomic(host, false, p(dst / "Kestrix media/a.jpg"), 5);
  }
  EXPECT_NE(err.text().find("[XMP RATING WARNING] Could not write 'a.xmp': "), std::string::npos);
  EXPECT_TRUE(host.lines.empty());
  EXPECT_EQ(names_in(dst / "Kestrix media"), (std::vector<std::string>{"a.jpg"}));  // no staging file left
}

TEST_F(RescueTest, EditionBundles) {
  const fs::path books = dst / "Kestrix media/Audiobooks";
  // Named after the folder; a kept file stays but counts; covers leave a folder without audio.
  file(books / "Some Title/CD1/01.mp3");
  file(books / "Some Title/CD2/01.mp3");
  file(books / "Some Title/CD2/02.mp3");
  file(books / "Some Title/CD1/Cover.JPG");
  file(books / "Some Title/CD1/folder.jpg");
  file(books / "Some Title/CD1/metadata.opf");
  file(books / "Some Title/CD1/booklet.pdf");
  file(books / "Some Title/CD2/cover.jpg");
  // Untitled, all files gone: "Audiobook_0files"; a device name: "Audiobook_1files".
  file(books / "CON/a.m4b");
  file(books / "CON/cover.png");
  file(books / "CON/b.M4B");  // stays (another cluster keeps it): the cover stays with it
  ClusterDecision c = cluster({"ed1", "ed2", "ed3"}, {});
  c.edition_bundles["ed1"] = JsonValue{{"files",
                                        {p(books / "Some Title/CD1/01.mp3"), p(books / "Some Title/CD2/01.mp3"),
                                         p(books / "Some Title/CD2/02.mp3")}},
                                       {"folder", p(books / "Some Title")}};
  c.edition_bundles["ed2"] = JsonValue{{"files", {p(books / "gone.mp3")}}};
  c.edition_bundles["ed3"] = JsonValue{{"files", {p(books / "CON/a.m4b"), p(books / "CON/b.M4B")}}, {"book", "CON"}};
  ClusterDecision keeper = cluster({p(books / "Some Title/CD2/02.mp3"), p(books / "CON/b.M4B")},
                                   {p(books / "Some Title/CD2/02.mp3"), p(books / "CON/b.M4B")});
  apply({c, keeper});
  EXPECT_EQ(names_in(sim / "Some Title_3files"),
            (std::vector<std::string>{"01.mp3", "01_001.mp3", "Cover.JPG", "folder.jpg", "metadata.opf"}));
  EXPECT_EQ(names_in(books / "Some Title/CD1"), (std::vector<std::string>{"booklet.pdf"}));
  EXPECT_EQ(names_in(books / "Some Title/CD2"), (std::vector<std::string>{"02.mp3", "cover.jpg"}));
  EXPECT_TRUE(fs::is_directory(sim / "Audiobook_0files"));
  EXPECT_EQ(names_in(sim / "Audiobook_2files"), (std::vector<std::string>{"a.m4b"}));
  EXPECT_EQ(names_in(books / "CON"), (std::vector<std::string>{"b.M4B", "cover.png"}));
}

TEST_F(RescueTest, DryRunOfAnEditionCreatesNothingButCounts) {
  const fs::path books = dst / "Kestrix media/Audiobooks/T";
  file(books / "01.mp3");
  file(books / "cover.jpg");
  ClusterDecision c = cluster({"ed"}, {});
  c.edition_bundles["ed"] = JsonValue{{"files", {p(books / "01.mp3")}}, {"book", "T"}};
  settings.dry_run = true;
  const DecisionSummary s = apply_similar_decisions(host, {c}, dst.string(), settings);
  ASSERT_EQ(s.moved_pairs.size(), 1u);
  EXPECT_EQ(s.moved_pairs[0].second, p(sim / "T_1files/01.mp3"));
  EXPECT_FALSE(fs::exists(dst / "Kestrix Quarantine"));
  EXPECT_TRUE(fs::exists(books / "cover.jpg"));
}
