// Applying similarity decisions on real files: the roads of the items, the companions of a
// discard and of a rescue, edition bundles, rating sidecars, the closing steps and the catalog.

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "catalog/catalog_test_util.hpp"
#include "curation_fake_host.hpp"
#include "kestrix/curation/similarity_decisions/similarity_decisions.hpp"
#include "kestrix/catalog/sqlite_catalog_engine.hpp"
#include "support/capture_stderr.hpp"
#include "support/temp_dir.hpp"

using namespace kestrix;
using namespace kestrix::similarity_decisions;
namespace fs = std::filesystem;

namespace {

// Creates the parent folders first, so a test can name a deep path in one step. The fill character
// lets a later check tell a moved file from a newly written one: a sidecar made here holds 100
// times 'x', a rating sidecar holds XMP text.
void file(const fs::path& p, std::size_t size = 100, char fill = 'x') {
  fs::create_directories(p.parent_path());
  test::write_file(p, std::string(size, fill));
}

// A missing folder gives the same empty list as an empty one, so tests that care about the
// difference ask fs::exists as well. The sort is needed because directory_iterator promises no
// order. It goes by byte value, which puts "Film.xmp" before "Film_poster.jpg" and capitals before
// small letters.
std::vector<std::string> names_in(const fs::path& d) {
  std::vector<std::string> out;
  if (!fs::exists(d)) return out;
  for (const auto& e : fs::directory_iterator(d)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Items that are not in the keep set are up for discard, so an empty keep set offers the whole
// cluster. Edition bundles stay empty here; a test adds them to the returned value.
ClusterDecision cluster(std::vector<std::string> items, std::set<std::string> keep, bool write_xmp = false) {
  ClusterDecision c;
  c.items = std::move(items);
  c.keep_set = std::move(keep);
  c.write_xmp = write_xmp;
  return c;
}

// The temporary folder has to stay the first member, because the paths below are initialised from
// it in order of declaration. GoogleTest builds a new fixture for each test, so a changed setting
// or a recorded line does not reach the next one.
class DecisionsTest : public ::testing::Test {
 protected:
  test::TempDir tmp;
  const fs::path dst = tmp.path();
  const fs::path coll = dst / "Kestrix media";
  // Only a path at this point: tests that need a name taken in it create the folder themselves,
  // the others leave that to the run.
  const fs::path sim = dst / "Kestrix Quarantine/Similarity_Discards/Photos_And_Videos";
  // No catalog exists until a test opens an engine on this path, so many of these tests run
  // without one.
  const std::string db = (dst / "Kestrix media_catalog.db").string();
  test::FakeDecisionHost host;
  curation::CurationPassSettings settings;

  std::string p(const fs::path& x) const { return x.string(); }
  // Reads the settings at the moment of the call and passes no progress request. The test of the
  // progress reports calls the function directly for that reason.
  DecisionSummary apply(const std::vector<ClusterDecision>& clusters) {
    return apply_similar_decisions(host, clusters, dst.string(), settings);
  }
};

}  // namespace

TEST(DecisionKeys, WindowsStyleKeysIgnoreCaseSeparatorsPrefixAndRelativeForm) {
  // Path style and current folder are both passed in, so the Windows rules can be checked on a
  // POSIX machine too.
  const CurrentDirs cwd{"C:\\Lib", {}};
  const std::string key = decision_comparison_key("C:\\Lib\\Kestrix media\\A.JPG", PathStyle::windows, cwd);
  EXPECT_EQ(key, "c:\\lib\\kestrix media\\a.jpg");
  // In turn: forward slashes in small letters, the extended-length prefix, a path relative to
  // C:\Lib, and dot segments with a separator at the end. In the last form "x\.." cancels itself
  // out, so the same key remains.
  for (const char* form : {"c:/lib/kestrix media/a.jpg", "\\\\?\\C:\\Lib\\Kestrix media\\a.jpg",
                           "Kestrix media\\A.jpg", "C:\\Lib\\.\\x\\..\\Kestrix media\\a.jpg\\"}) {
    EXPECT_EQ(decision_comparison_key(form, PathStyle::windows, cwd), key) << form;
  }
  // POSIX keeps case.
  const CurrentDirs posix{"/lib", {}};
  EXPECT_NE(decision_comparison_key("/lib/A.jpg", PathStyle::posix, posix),
            decision_comparison_key("/lib/a.jpg", PathStyle::posix, posix));
  // The relative path is joined to /lib first and then reduced: /lib/x/../a.jpg becomes
  // /lib/a.jpg.
  EXPECT_EQ(decision_comparison_key("x/../a.jpg", PathStyle::posix, posix), "/lib/a.jpg");

  const std::string root = decision_comparison_key("C:\\Lib\\Kestrix Quarantine", PathStyle::windows, cwd);
  // The root does not count as inside itself; something has to follow it.
  EXPECT_FALSE(key_inside_root(root, root, PathStyle::windows));
  EXPECT_TRUE(key_inside_root(root + "\\b\\x.jpg", root, PathStyle::windows));
  // "kestrix quarantine2" begins with the same text as the root, so a bare prefix comparison would
  // accept it. A separator must come right after the root.
  EXPECT_FALSE(key_inside_root(root + "2\\x.jpg", root, PathStyle::windows));
  EXPECT_TRUE(key_inside_root("/d/Kestrix Quarantine/x", "/d/Kestrix Quarantine", PathStyle::posix));
  EXPECT_FALSE(key_inside_root("/d/Kestrix Quarantine", "/d/Kestrix Quarantine", PathStyle::posix));
}

TEST_F(DecisionsTest, UniqueDiscardNames) {
  fs::create_directories(sim);
  // Only the file name of the source path counts. Nothing exists at /elsewhere, and the name is
  // still worked out.
  EXPECT_EQ(get_unique_sim_dst(p(sim), "/elsewhere/photo.jpg"), p(sim / "photo.jpg"));
  file(sim / "photo.jpg");
  fs::create_directories(sim / "photo_001.jpg");  // a folder counts as taken
  EXPECT_EQ(get_unique_sim_dst(p(sim), "/x/photo.jpg"), p(sim / "photo_002.jpg"));
  // Takes every number from 001 to 999. Three digits are a minimum width, not a limit, so the next
  // free name is clip_1000.mp4.
  for (int i = 1; i <= 999; ++i) file(sim / fmt::format("clip_{:03}.mp4", i), 1);
  file(sim / "clip.mp4", 1);
  EXPECT_EQ(get_unique_sim_dst(p(sim), "clip.mp4"), p(sim / "clip_1000.mp4"));
}

TEST_F(DecisionsTest, RatingSidecarEqualsTheGoldenFileAndNeverReplacesOne) {
  file(coll / "IMG_1.JPG");
  write_xmp_rating_atomic(host, false, p(coll / "IMG_1.JPG"), 5);
  EXPECT_EQ(test::read_file(coll / "IMG_1.xmp"), test::read_file(fs::path(KESTRIX_TEST_DATA_DIR) / "xmp/rating_5.xmp"));
  ASSERT_EQ(host.lines.size(), 1u);
  // The first two fields both name the sidecar, since it was created in place and not moved from
  // anywhere.
  EXPECT_EQ(host.lines[0], (test::ManifestLine{p(coll / "IMG_1.xmp"), p(coll / "IMG_1.xmp"), "xmp_rating_sidecar", false}));
  // An existing sidecar (also another file's of the same stem) stays, without a journal line.
  file(coll / "IMG_1.mp4");
  // IMG_1.mp4 has the same stem as IMG_1.JPG, so its sidecar would also be IMG_1.xmp. The rating
  // of 1 must not replace the 5 already there.
  write_xmp_rating_atomic(host, false, p(coll / "IMG_1.mp4"), 1);
  EXPECT_EQ(test::read_file(coll / "IMG_1.xmp"), test::read_file(fs::path(KESTRIX_TEST_DATA_DIR) / "xmp/rating_5.xmp"));
  // A dry run and a missing media file write nothing.
  file(coll / "IMG_2.heic");
  write_xmp_rating_atomic(host, true, p(coll / "IMG_2.heic"), 1);
  write_xmp_rating_atomic(host, false, p(coll / "gone.jpg"), 1);
  EXPECT_FALSE(fs::exists(coll / "IMG_2.xmp"));
  EXPECT_FALSE(fs::exists(coll / "gone.xmp"));
  // Still the one line from the first call: the existing sidecar, the dry run and the missing
  // media file each added nothing.
  EXPECT_EQ(host.lines.size(), 1u);
  EXPECT_NE(xmp_rating_packet(1).find("xmp:Rating=\"1\"/>\n"), std::string::npos);
  // The packet has bare line feeds and, by the next check, no UTF-8 byte order mark. Either would
  // break the byte-for-byte match with the golden file.
  EXPECT_EQ(xmp_rating_packet(1).find('\r'), std::string::npos);
  EXPECT_NE(xmp_rating_packet(1).substr(0, 3), "\xEF\xBB\xBF");
}

TEST_F(DecisionsTest, TheRoadsOfTheItems) {
  file(coll / "a1.jpg");
  file(coll / "a2.jpg");
  file(coll / "b.jpg");
  file(coll / "d.jpg");
  const fs::path hyg = dst / "Kestrix Quarantine/Phase1_Hygiene/Photos_And_Videos/x.jpg";
  file(hyg);
  const fs::path msg = dst / "Kestrix Messengers/WhatsApp/m.jpg";
  file(msg);
  const fs::path rescued = dst / "Kestrix Quarantine/Phase1_Hygiene/Photos_And_Videos/IMG_5.jpg";
  file(rescued);
  file(rescued.parent_path() / "IMG_5.AAE", 10);
  // The edition: two discs with a file of the same name; a cover beside the first.
  const fs::path ed = coll / "Audiobooks/Winter";
  file(ed / "CD1/01.mp3");
  file(ed / "CD2/01.mp3");
  file(ed / "CD1/cover.jpg");
  file(coll / "Audiobooks/Winter.m4b");
  ClusterDecision edition = cluster({p(ed / "CD1/01.mp3"), p(coll / "Audiobooks/Winter.m4b")},
                                    {p(coll / "Audiobooks/Winter.m4b")});
  // The bundle is keyed by the item that stands for the edition in the cluster. That item is a
  // single path, but both disc files listed here move with it.
  edition.edition_bundles[p(ed / "CD1/01.mp3")] =
      JsonValue{{"files", {p(ed / "CD1/01.mp3"), p(ed / "CD2/01.mp3")}}, {"book", "Winter Tales"}};

  // A keep in one cluster protects the file in the others. The first cluster would discard a2.jpg,
  // but the second keeps it under a spelling with "/./", so the paths have to be compared by key
  // and not as text.
  const std::vector<ClusterDecision> clusters = {
      cluster({p(coll / "a1.jpg"), p(coll / "a2.jpg")}, {p(coll / "a1.jpg")}),
      cluster({p(coll / "a2.jpg"), p(coll / "b.jpg")}, {dst.string() + "/./Kestrix media/a2.jpg"}),  // kept elsewhere
      cluster({p(hyg), p(msg), p(coll / "gone.jpg"), p(coll / "d.jpg")}, {}),
      cluster({p(coll / "d.jpg"), p(rescued)}, {p(rescued)}, /*write_xmp=*/true),  // listed twice; a rescue
      edition,
  };
  // Six moves are expected: b.jpg, m.jpg, d.jpg, the two 01.mp3 files and cover.jpg. The rescued
  // IMG_5 files are not among them, and gone.jpg is passed over.
  const DecisionSummary s = apply(clusters);

  EXPECT_TRUE(fs::exists(coll / "a1.jpg"));
  EXPECT_TRUE(fs::exists(coll / "a2.jpg"));
  EXPECT_TRUE(fs::exists(hyg));  // in quarantine, not kept: left alone
  // There is no d.xmp, which shows that d.jpg went with the third cluster, where no sidecars are
  // asked for, and not with the fourth.
  EXPECT_EQ(names_in(sim), (std::vector<std::string>{"Winter Tales_2files", "b.jpg", "d.jpg", "m.jpg"}));
  // Both discs end up in one flat folder, so the second 01.mp3 needs a number. The folder name is
  // the book's title plus the number of files in the bundle; the cover is not counted in it.
  EXPECT_EQ(names_in(sim / "Winter Tales_2files"), (std::vector<std::string>{"01.mp3", "01_001.mp3", "cover.jpg"}));
  EXPECT_TRUE(fs::exists(coll / "Audiobooks/Winter.m4b"));
  // The rescue: the kept item and its sidecar in the library, rated 5 there.
  EXPECT_EQ(names_in(coll / "Restored"), (std::vector<std::string>{"IMG_5.AAE", "IMG_5.jpg", "IMG_5.xmp"}));
  EXPECT_FALSE(fs::exists(rescued));
  // Pruned: the emptied disc folders and the messenger folder; the roots stay.
  EXPECT_FALSE(fs::exists(ed));
  EXPECT_FALSE(fs::exists(dst / "Kestrix Messengers/WhatsApp"));
  EXPECT_TRUE(fs::exists(dst / "Kestrix Messengers"));
  EXPECT_TRUE(fs::exists(coll / "Audiobooks"));
  // d.jpg moved once; the edition's files and cover count one each.
  ASSERT_EQ(s.moved_pairs.size(), 6u);
  // The manifest is started once for the whole run, not once per cluster.
  EXPECT_EQ(host.manifest_started_for, (std::vector<std::string>{dst.string()}));
  ASSERT_FALSE(host.logs.empty());
  EXPECT_EQ(host.logs.back(),
            "\u2714 Phase 3 Audit applied across 5 cluster(s): 6 item(s) moved to 'Kestrix Quarantine/Similarity_Discards'.");
}

TEST_F(DecisionsTest, DiscardCompanionsOfAPhotoAndAFilm) {
  file(coll / "p/IMG_0001.HEIC");
  file(coll / "p/IMG_0001.MOV", 1);
  // 47185920 bytes are 45 * 1024 * 1024, the largest .MOV that still goes along as a photo's live
  // clip. Resizing a one-byte file reaches that size without building the content in memory.
  fs::resize_file(coll / "p/IMG_0001.MOV", 47185920);
  file(coll / "p/IMG_0002.HEIC");
  file(coll / "p/IMG_0002.MOV", 1);
  // One byte over the limit: this .MOV is taken for a film of its own and stays behind.
  fs::resize_file(coll / "p/IMG_0002.MOV", 47185921);
  file(coll / "p/IMG_0003.JPG");
  // The stem differs from the photo's in case only, so it still belongs to it. It arrives as
  // IMG_0003_001.xmp, with the stem the discard was given.
  file(coll / "p/img_0003.xmp");
  file(coll / "p/IMG_0003.AAE");
  file(sim / "IMG_0003.JPG");  // taken: the discard becomes IMG_0003_001.JPG
  const fs::path f = coll / "films";
  // A subtitle belongs to the film if its name is the stem, or the stem, a dot and a language tag.
  // Film2.srt and Film_en.srt begin with the same letters but lack the dot, so they stay.
  for (const char* n : {"Film.mkv", "Film.nfo", "Film.srt", "Film.en.srt", "Film.PT-BR.srt", "Film2.srt", "Film_en.srt",
                        "poster.jpg", "folder.jpg"}) {
    file(f / n);
  }
  // Of the 16 names expected below, one was there before, one is the poster, and three are rating
  // sidecars written by the run (Film, IMG_0001 and IMG_0002). The other 11 are the recorded
  // moves.
  const DecisionSummary s = apply({cluster({p(coll / "p/IMG_0001.HEIC"), p(coll / "p/IMG_0002.HEIC"),
                                            p(coll / "p/IMG_0003.JPG"), p(f / "Film.mkv")},
                                           {}, /*write_xmp=*/true)});
  EXPECT_EQ(names_in(sim), (std::vector<std::string>{
                               "Film.PT-BR.srt", "Film.en.srt", "Film.mkv", "Film.nfo", "Film.srt", "Film.xmp",
                               "Film_poster.jpg", "IMG_0001.HEIC", "IMG_0001.MOV", "IMG_0001.xmp", "IMG_0002.HEIC",
                               "IMG_0002.xmp", "IMG_0003.JPG", "IMG_0003_001.AAE", "IMG_0003_001.JPG",
                               "IMG_0003_001.xmp"}));
  // The oversized clip also keeps this folder from being emptied and pruned.
  EXPECT_EQ(names_in(coll / "p"), (std::vector<std::string>{"IMG_0002.MOV"}));
  EXPECT_EQ(names_in(f), (std::vector<std::string>{"Film2.srt", "Film_en.srt", "folder.jpg"}));
  // The companion sidecar kept its own content; the others got rating 1.
  EXPECT_EQ(test::read_file(sim / "IMG_0003_001.xmp"), std::string(100, 'x'));
  EXPECT_NE(test::read_file(sim / "IMG_0001.xmp").find("xmp:Rating=\"1\""), std::string::npos);
  // The poster is not recorded; everything else is.
  EXPECT_EQ(s.moved_pairs.size(), 11u);
  // The "dups" count covers the four discarded items only. Their companions move along without
  // adding to it.
  int dups = 0;
  for (const auto& d : host.live_diags) dups += d.category == "dups" ? static_cast<int>(d.count) : 0;
  EXPECT_EQ(dups, 4);
}

TEST_F(DecisionsTest, APosterStaysWhileAnotherVideoIsLeft) {
  const fs::path f = coll / "films";
  // Film.Trailer.mkv starts with "Film." just as the subtitle does, but a video is no companion.
  // Being left in the folder, it also holds the poster there.
  for (const char* n : {"Film.mkv", "Film.Trailer.mkv", "Film.srt", "poster.jpg"}) file(f / n);
  apply({cluster({p(f / "Film.mkv")}, {})});
  EXPECT_EQ(names_in(f), (std::vector<std::string>{"Film.Trailer.mkv", "poster.jpg"}));
  EXPECT_TRUE(fs::exists(sim / "Film.srt"));
}

TEST_F(DecisionsTest, DryRunChangesNothingAndStillCounts) {
  file(coll / "a.jpg");
  file(coll / "a.xmp");
  file(coll / "b.jpg");
  // The lambda switches the dry run on while the argument is being built. That happens before the
  // body of apply reads the settings, so this call already runs dry.
  const DecisionSummary s = apply([&] {
    settings.dry_run = true;
    return std::vector<ClusterDecision>{cluster({p(coll / "a.jpg"), p(coll / "b.jpg")}, {p(coll / "b.jpg")}, true)};
  }());
  // a.jpg and its companion a.xmp: a dry run reports the moves a real one would make.
  EXPECT_EQ(s.moved_pairs.size(), 2u);
  EXPECT_FALSE(fs::exists(dst / "Kestrix Quarantine"));
  EXPECT_TRUE(fs::exists(coll / "a.jpg"));
  EXPECT_FALSE(fs::exists(coll / "b.xmp"));
  // A dry run starts no manifest, yet its closing log line below reads the same as that of a real
  // run.
  EXPECT_TRUE(host.manifest_started_for.empty());
  EXPECT_TRUE(host.lines.empty());
  EXPECT_EQ(host.logs.back(),
            "\u2714 Phase 3 Audit applied across 1 cluster(s): 2 item(s) moved to 'Kestrix Quarantine/Similarity_Discards'.");
}

TEST_F(DecisionsTest, AQuarantineFolderLinkedOutOfTheLibraryIsNeverWrittenThrough) {
  // The quarantine folder is a link to a folder of another tree: nothing is made or moved there,
  // and the discards stay where they are.
  test::TempDir outside;
  file(coll / "a.jpg");
  file(coll / "b.jpg");
  fs::create_directories(outside.path() / "elsewhere");
  // The link's target lies in a second temporary folder, so whatever was written through it would
  // show up there.
  fs::create_symlink(outside.path() / "elsewhere", dst / "Kestrix Quarantine");
  try {
    apply({cluster({p(coll / "a.jpg"), p(coll / "b.jpg")}, {p(coll / "a.jpg")})});
    // Reached only if nothing was thrown. ADD_FAILURE records the failure and lets the test go on
    // to the checks below.
    ADD_FAILURE() << "the run went on through the link";
  } catch (const OSError& e) {
    EXPECT_NE(std::string(e.what()).find("a link among the library's folders leads outside the library"),
              std::string::npos)
        << e.what();
  }
  // The refusal comes before the first move: the target is empty, both photos are in place and the
  // manifest has no line.
  EXPECT_TRUE(fs::is_empty(outside.path() / "elsewhere"));
  EXPECT_TRUE(fs::exists(coll / "a.jpg"));
  EXPECT_TRUE(fs::exists(coll / "b.jpg"));
  EXPECT_TRUE(host.lines.empty());
}

TEST_F(DecisionsTest, ALibraryGoneMakesNoFolderInItsPlace) {
  // This folder is not created anywhere in the test; it stands for a drive that is no longer
  // mounted.
  const std::string gone = (dst / "unplugged").string();
  try {
    apply_similar_decisions(host, {cluster({gone + "/Kestrix media/a.jpg", gone + "/Kestrix media/b.jpg"}, {})}, gone,
                            settings);
    ADD_FAILURE() << "the run went on without its library";
  } catch (const OSError& e) {
    EXPECT_NE(std::string(e.what()).find("is gone"), std::string::npos) << e.what();
  }
  // Making the quarantine folder with its parents would have brought the missing library back as
  // an empty folder.
  EXPECT_FALSE(fs::exists(gone));
}

TEST_F(DecisionsTest, CatalogRowsInEveryFormFollowTheirDiscards) {
  file(coll / "2024/a.jpg");
  file(coll / "2024/b.jpg");
  {
    SQLiteCatalogEngine engine(db);
    // The row stores the path with "/./" in it, so a plain text comparison with the cleaned path
    // would miss it.
    test::register_row(engine, "/src/a.jpg", dst.string() + "/./Kestrix media/2024/a.jpg");
    test::register_row(engine, "/src/b.jpg", p(coll / "2024/b.jpg"));
    engine.close();
  }
  apply({cluster({dst.string() + "/./Kestrix media/2024/a.jpg", p(coll / "2024/b.jpg")}, {})});
  EXPECT_EQ(test::committed_rows(db, "status = 'SIMILARITY_DISCARD'"), 2);
  // Both photos have left, so the emptied year folder is pruned as well.
  EXPECT_FALSE(fs::exists(coll / "2024"));

  // A failing update: that row stays as it was, the discard moved before it has its row, one
  // warning line.
  file(coll / "2025/c.jpg");
  file(coll / "2025/d.jpg");
  {
    SQLiteCatalogEngine engine(db);
    test::register_row(engine, "/src/c.jpg", p(coll / "2025/c.jpg"));
    test::register_row(engine, "/src/d.jpg", p(coll / "2025/d.jpg"));
    engine.close();
    SQLite::Database raw(db, SQLite::OPEN_READWRITE);
    // The trigger rejects an update whose new path ends in d.jpg and lets the one for c.jpg
    // through. RAISE(ABORT) undoes only the failing statement, so earlier changes in the same
    // transaction can still be committed.
    raw.exec("CREATE TRIGGER fail_d BEFORE UPDATE ON catalog WHEN NEW.final_dst LIKE '%d.jpg' "
             "BEGIN SELECT RAISE(ABORT, 'injected failure'); END;");
  }
  test::CaptureStderr err;
  apply({cluster({p(coll / "2025/c.jpg"), p(coll / "2025/d.jpg")}, {})});
  const std::string text = err.text();
  const std::string tag = "[PHASE 3 CATALOG SYNC WARNING] Failed updating discarded items in catalog: ";
  EXPECT_NE(text.find(tag + "injected failure"), std::string::npos) << text;
  // First and last occurrence are at the same position, so the warning was printed exactly once.
  EXPECT_EQ(text.find(tag), text.rfind(tag));
  // The remaining COMPLETED row is that of d.jpg.
  EXPECT_EQ(test::committed_rows(db, "status = 'COMPLETED'"), 1);
  EXPECT_EQ(test::committed_rows(db, "status = 'SIMILARITY_DISCARD' AND final_dst LIKE '%c.jpg'"), 1);
}

TEST_F(DecisionsTest, ALockedCatalogChangesNothingAndWarnsOnce) {
  file(coll / "2024/a.jpg");
  file(coll / "2024/b.jpg");
  {
    SQLiteCatalogEngine engine(db);
    test::register_row(engine, "/src/a.jpg", p(coll / "2024/a.jpg"));
    test::register_row(engine, "/src/b.jpg", p(coll / "2024/b.jpg"));
    engine.close();
  }
  SQLite::Database other(db, SQLite::OPEN_READWRITE);
  // BEGIN IMMEDIATE takes SQLite's write lock at once and holds it until the ROLLBACK below, so
  // the run cannot update its rows.
  other.exec("BEGIN IMMEDIATE;");
  // A short wait for the lock keeps the test quick.
  host.sync_options.busy_timeout_ms = 200;
  test::CaptureStderr err;
  apply({cluster({p(coll / "2024/a.jpg"), p(coll / "2024/b.jpg")}, {})});
  const std::string text = err.text();
  other.exec("ROLLBACK;");
  const std::string tag = "[PHASE 3 CATALOG SYNC WARNING] Failed updating discarded items in catalog: ";
  EXPECT_NE(text.find(tag), std::string::npos) << text;
  EXPECT_EQ(text.find(tag), text.rfind(tag));
  EXPECT_EQ(test::committed_rows(db, "status = 'COMPLETED'"), 2);
  // The move stands although the catalog could not follow; the file is not brought back.
  EXPECT_TRUE(fs::exists(sim / "a.jpg"));
}

TEST_F(DecisionsTest, AnErrorMidWayStillPrunesAndSyncsTheMovesMadeThenPassesOn) {
  file(coll / "2024/a.jpg");
  // This kept file in quarantine is the one that needs a rescue destination, and the host's error
  // strikes there. Its cluster comes second, so a.jpg has already moved by then.
  file(dst / "Kestrix Quarantine/Phase1_Hygiene/k.jpg");
  {
    SQLiteCatalogEngine engine(db);
    test::register_row(engine, "/src/a.jpg", p(coll / "2024/a.jpg"));
    engine.close();
  }
  host.destination_error = "no destination";
  EXPECT_THROW(apply({cluster({p(coll / "2024/a.jpg")}, {}),
                      cluster({p(dst / "Kestrix Quarantine/Phase1_Hygiene/k.jpg")},
                              {p(dst / "Kestrix Quarantine/Phase1_Hygiene/k.jpg")})}),
               std::runtime_error);
  // The closing steps ran before the error reached the caller: the move is kept, the empty folder
  // is pruned and the row is updated.
  EXPECT_TRUE(fs::exists(sim / "a.jpg"));
  EXPECT_FALSE(fs::exists(coll / "2024"));
  EXPECT_EQ(test::committed_rows(db, "status = 'SIMILARITY_DISCARD'"), 1);
}

TEST_F(DecisionsTest, RescueRegistersTheRowAndAFailureBeforeTheDeleteKeepsTheOldOne) {
  const fs::path q = dst / "Kestrix Quarantine/Phase1_Hygiene/Photos_And_Videos";
  // The size of 5000 bytes is looked for again in the row's file_size.
  file(q / "IMG_7.jpg", 5000, 'a');
  {
    SQLiteCatalogEngine engine(db);
    test::register_row(engine, "/src/IMG_7.jpg", p(q / "IMG_7.jpg"), "HYGIENE");
    engine.close();
  }
  host.dates["IMG_7.jpg"] = test::local_date(2021, 2, 3);
  // The catalog query after this call has no WHERE clause, so an old quarantine row left beside
  // the new one would show up as an extra line.
  apply({cluster({p(q / "IMG_7.jpg")}, {p(q / "IMG_7.jpg")})});
  const fs::path restored = coll / "Restored/IMG_7.jpg";
  EXPECT_TRUE(fs::exists(restored));
  // The row keeps the source path of the row it replaces.
  EXPECT_EQ(test::sqlite3_tool(db, "SELECT file_path || '|' || status || '|' || final_dst || '|' || capture_date || '|' "
                                   "|| location || '|' || file_size FROM catalog;"),
            "/src/IMG_7.jpg|COMPLETED|" + p(restored) + "|2021-02-03 00:00:00|General|5000");

  // A failure while the new row's values are computed leaves the old row in place.
  file(q / "IMG_8.jpg", 10);
  {
    SQLiteCatalogEngine engine(db);
    test::register_row(engine, "/src/IMG_8.jpg", p(q / "IMG_8.jpg"), "HYGIENE");
    engine.close();
  }
  struct FailingHash : test::FakeDecisionHost {
    // An empty digest is how this host reports that the file could not be hashed; nothing is
    // thrown.
    std::string file_digest(const std::string&, std::int64_t) override { return ""; }
  } failing_hash;
  struct FailingDate : test::FakeDecisionHost {
    // The other kind of failure: an exception while the capture date is read. Both must end in the
    // same warning with the old row intact.
    MediaDateTime extract_date_robust(const std::string&) override { throw OSError(EIO, "injected"); }
  } failing_date;
  for (test::FakeDecisionHost* h : std::initializer_list<test::FakeDecisionHost*>{&failing_hash, &failing_date}) {
    // Written again for each host, because the rescue in the first round moves the file away.
    file(q / "IMG_8.jpg", 10);
    test::CaptureStderr err;
    apply_similar_decisions(*h, {cluster({p(q / "IMG_8.jpg")}, {p(q / "IMG_8.jpg")})}, dst.string(), settings);
    EXPECT_NE(err.text().find("[PHASE 3 QUARANTINE RESCUE WARNING] "), std::string::npos);
    // The old row is deleted only once the new values are ready, so it still carries its
    // quarantine path and status here.
    EXPECT_EQ(test::committed_rows(db, "final_dst = '" + p(q / "IMG_8.jpg") + "' AND status = 'HYGIENE'"), 1);
    EXPECT_TRUE(fs::exists(coll / "Restored/IMG_8.jpg"));  // the file itself stays rescued
    // Frees the name for the second round; with it taken, the rescue would go to a numbered name
    // and the check above would see the old file.
    fs::remove(coll / "Restored/IMG_8.jpg");
  }
}

// The discard moves show their own progress (from 0 at the start to the whole at the end) when
// asked to, and tell which discarded items stayed in place and why.
TEST_F(DecisionsTest, TheMovesReportTheirProgressAndWhatStayed) {
  std::vector<std::string> items;
  for (int i = 0; i < 20; ++i) {
    const fs::path f = coll / fmt::format("c{:02}.jpg", i);
    file(f);
    items.push_back(p(f));
  }
  file(coll / "master.jpg");
  const fs::path hyg = dst / "Kestrix Quarantine/Phase1_Hygiene/Photos_And_Videos/q.jpg";
  file(hyg);
  file(coll / "locked.jpg");
  // The kept master goes to the front, which puts c00 at index 1, where it is erased further down.
  items.insert(items.begin(), p(coll / "master.jpg"));
  items.push_back(p(hyg));
  items.push_back(p(coll / "gone.jpg"));
  items.push_back(p(coll / "locked.jpg"));
  // Makes the host fail the transfer of this one file, to get an item that exists but cannot be
  // moved.
  host.transfer_fails = [](const std::string& src) { return src.find("locked.jpg") != std::string::npos; };

  // Without a progress request the moves report nothing.
  const DecisionSummary quiet = apply({cluster({p(coll / "c00.jpg"), p(coll / "master.jpg")}, {p(coll / "master.jpg")})});
  EXPECT_EQ(quiet.moved_pairs.size(), 1u);
  EXPECT_TRUE(host.etas.empty());
  items.erase(items.begin() + 1);  // c00 went with that call

  const DecisionProgress progress{"Moving"};
  const double before = host.wall_clock_seconds();
  const DecisionSummary s = apply_similar_decisions(host, {cluster(items, {p(coll / "master.jpg")})}, dst.string(),
                                                    settings, &progress);
  // c01 to c19 move. The other three discards stay, each for a different reason.
  EXPECT_EQ(s.moved_pairs.size(), 19u);
  std::vector<std::int64_t> done;
  for (const auto& e : host.etas) {
    done.push_back(e.processed);
    // The total is the 19 that move plus the three that stay. The kept master is not part of it.
    EXPECT_EQ(e.total, 22);
    EXPECT_EQ(e.label, "Moving");
  }
  // Progress comes at the start, after each ten items and at the end. Items that stay count as
  // processed too, or the last value would not reach 22.
  EXPECT_EQ(done, (std::vector<std::int64_t>{0, 10, 20, 22}));
  ASSERT_FALSE(host.eta_starts.empty());
  // One second of slack, so a small difference between clock readings does not fail the test.
  EXPECT_GE(host.eta_starts.front(), before - 1);  // on the wall clock the progress line measures with
  EXPECT_LE(host.eta_starts.front(), host.wall_clock_seconds());
  // Keyed by the item's path. The kept master is missing from the map because it was not to be
  // discarded.
  EXPECT_EQ(s.stayed, (std::map<std::string, StayReason>{{p(hyg), StayReason::in_quarantine},
                                                         {p(coll / "gone.jpg"), StayReason::missing},
                                                         {p(coll / "locked.jpg"), StayReason::move_failed}}));
  EXPECT_TRUE(fs::exists(coll / "locked.jpg"));
}
