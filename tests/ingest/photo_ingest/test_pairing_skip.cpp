#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "kestrix/catalog/sqlite_catalog_engine.hpp"
#include "kestrix/ingest/photo_ingest/photo_ingest_run.hpp"
#include "kestrix/io_atomic/files/hashes.hpp"
#include "scripted_host.hpp"
#include "support/capture_stderr.hpp"
#include "support/temp_dir.hpp"

namespace kestrix::photo_ingest {
namespace {

namespace fs = std::filesystem;
using test::ScriptedIngestHost;
using test::TempDir;

void write_bytes(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  test::write_file(p, bytes);
}

// A file of `size` bytes that takes no room on disk.
void write_sparse(const fs::path& p, std::uintmax_t size) {
  fs::create_directories(p.parent_path());
  { std::ofstream(p, std::ios::binary).put('x'); }
  fs::resize_file(p, size);
}

// A run whose indexing must never be reached.
PhotoIngestSeams no_indexing_seams(int* calls) {
  auto indexing = std::make_shared<IndexingCalls>();
  indexing->inspect_photo = [calls](const std::string&, bool) {
    ++*calls;
    return PhotoInspection{};
  };
  indexing->probe_video = [calls](const std::string&) {
    ++*calls;
    return VideoProbeInfo{};
  };
  indexing->date_video = [](const std::string&, const VideoProbeInfo*) { return MediaDateTime{}; };
  PhotoIngestSeams seams;
  seams.calls = indexing;
  seams.logical_processors = [] { return 4u; };
  return seams;
}

class PhotoPairing : public ::testing::Test {
 protected:
  PhotoIngestParams params_for(std::vector<std::string> collected) {
    PhotoIngestParams p;
    p.collected = std::move(collected);
    p.dst_root = (tmp / "dst").string();
    return p;
  }
  std::string src(const std::string& name) { return (tmp / "src" / name).string(); }
  TempDir tmp;
  ScriptedIngestHost host;
  int index_calls = 0;
};

TEST_F(PhotoPairing, SidecarsClipsAndOrphansOnRealFiles) {
  write_bytes(src("IMG_0001.JPG"), "photo one");
  write_bytes(src("IMG_0001.JPG.xmp"), "<x:xmpmeta/>");
  write_bytes(src("IMG_0002.JPG"), "photo two");
  write_sparse(src("IMG_0002.MOV"), 47185920);
  write_bytes(src("IMG_0003.JPG"), "photo three");
  write_sparse(src("IMG_0003.MOV"), 47185921);
  write_bytes(src("clip_0004.mp4"), "video");
  write_bytes(src("CLIP_0004.AAE"), "edits");
  write_bytes(src("lonely.gif"), "gif");
  write_bytes(src("lonely.xmp"), "<x:xmpmeta/>");
  write_bytes(src("small.mov"), "video without a photo");
  write_bytes(src("IMG_0005.HEIC"), "heic");
  write_bytes(src("img_0005.aae"), "edits");
  write_bytes(src("IMG_0005.xmp"), "<x:xmpmeta/>");
  const std::vector<std::string> collected = {
      src("IMG_0001.JPG"),  src("IMG_0001.JPG.xmp"), src("IMG_0002.JPG"),  src("IMG_0002.MOV"),
      src("IMG_0003.JPG"),  src("IMG_0003.MOV"),     src("clip_0004.mp4"), src("CLIP_0004.AAE"),
      src("lonely.gif"),    src("lonely.xmp"),       src("small.mov"),     src("IMG_0005.HEIC"),
      src("img_0005.aae"),  src("IMG_0005.xmp")};
  PhotoIngestRun run(host, params_for(collected), no_indexing_seams(&index_calls));
  run._pair_sidecars_and_live_photos();

  const std::string folder = (tmp / "src").string();
  EXPECT_EQ(run.pairing.live_mov_map.at({folder, "img_0002"}), std::vector<std::string>{src("IMG_0002.MOV")});
  EXPECT_EQ(run.pairing.live_mov_map.count({folder, "img_0003"}), 0u);
  EXPECT_EQ(run.pairing.sidecar_map.at({folder, "clip_0004"}), std::vector<std::string>{src("CLIP_0004.AAE")});
  EXPECT_EQ(run.pairing.sidecar_map.at({folder, "img_0005"}),
            (std::vector<std::string>{src("img_0005.aae"), src("IMG_0005.xmp")}));
  EXPECT_EQ(run.pairing.main_files, (std::vector<std::string>{src("IMG_0001.JPG"), src("IMG_0002.JPG"), src("IMG_0003.JPG"),
                                                       src("IMG_0003.MOV"), src("clip_0004.mp4"), src("lonely.gif"),
                                                       src("small.mov"), src("IMG_0005.HEIC")}));

  // The two orphans went to the quarantine folder under their own names.
  const fs::path orphans = tmp / "dst" / "Kestrix Quarantine" / "Orphan_Sidecars";
  EXPECT_TRUE(fs::exists(orphans / "IMG_0001.JPG.xmp"));
  EXPECT_TRUE(fs::exists(orphans / "lonely.xmp"));
  EXPECT_FALSE(fs::exists(src("IMG_0001.JPG.xmp")));
  EXPECT_FALSE(fs::exists(src("lonely.xmp")));
  ASSERT_EQ(host.transfers.size(), 2u);
  EXPECT_EQ(host.transfers[0].profile, "photos");
  // With both include options on the disk is never listed.
  EXPECT_TRUE(run.pairing.dir_media_stems_cache.empty());
}

TEST_F(PhotoPairing, FoldersDifferingInCaseDoNotPair) {
  write_bytes(tmp / "src" / "Pics" / "IMG_0001.JPG", "photo");
  write_bytes(tmp / "src" / "pics" / "IMG_0001.xmp", "sidecar");
  PhotoIngestRun run(host, params_for({(tmp / "src" / "Pics" / "IMG_0001.JPG").string(),
                                       (tmp / "src" / "pics" / "IMG_0001.xmp").string()}),
                     no_indexing_seams(&index_calls));
  run._pair_sidecars_and_live_photos();
  EXPECT_TRUE(run.pairing.sidecar_map.empty());
  EXPECT_TRUE(fs::exists(tmp / "dst" / "Kestrix Quarantine" / "Orphan_Sidecars" / "IMG_0001.xmp"));
}

TEST_F(PhotoPairing, WithPhotosExcludedASidecarBesideItsPhotoStaysPut) {
  write_bytes(src("IMG_0001.JPG"), "photo on disk, not collected");
  write_bytes(src("IMG_0001.xmp"), "sidecar");
  write_bytes(src("IMG_0002.xmp"), "sidecar of nothing");
  write_bytes(src("IMG_0007.JPG"), "photo on disk, not collected");
  write_bytes(src("IMG_0007.MOV"), "clip");
  PhotoIngestParams p = params_for({src("IMG_0001.xmp"), src("IMG_0002.xmp"), src("IMG_0007.MOV")});
  p.include_photos = false;
  PhotoIngestRun run(host, p, no_indexing_seams(&index_calls));
  run._pair_sidecars_and_live_photos();
  EXPECT_TRUE(run.pairing.check_disk_media);
  EXPECT_TRUE(fs::exists(src("IMG_0001.xmp")));  // untouched
  EXPECT_FALSE(fs::exists(src("IMG_0002.xmp")));  // orphan
  EXPECT_TRUE(run.pairing.sidecar_map.empty());
  // The clip, with no collected photo, is an ordinary video.
  EXPECT_EQ(run.pairing.main_files, std::vector<std::string>{src("IMG_0007.MOV")});
  EXPECT_EQ(run.pairing.dir_media_stems_cache.size(), 1u);
  ASSERT_EQ(host.transfers.size(), 1u);
  EXPECT_EQ(host.transfers[0].src, src("IMG_0002.xmp"));
}

TEST_F(PhotoPairing, ACommercialClipBesideAPhotoIsAMainFileAndAFailedStatIsReported) {
  write_bytes(src("The.Matrix.1999.jpg"), "poster");
  write_bytes(src("The.Matrix.1999.mov"), "trailer");
  write_bytes(src("IMG_0009.JPG"), "photo");  // its clip vanished after the scan
  PhotoIngestSeams seams = no_indexing_seams(&index_calls);
  seams.is_commercial = [](const std::string& p) { return p.find("Matrix") != std::string::npos; };
  PhotoIngestRun run(host, params_for({src("The.Matrix.1999.jpg"), src("The.Matrix.1999.mov"), src("IMG_0009.JPG"),
                                       src("IMG_0009.MOV")}),
                     seams);
  test::CaptureStderr err;
  run._pair_sidecars_and_live_photos();
  EXPECT_NE(err.text().find("[LIVE PHOTO STAT WARNING] 'IMG_0009.MOV': "), std::string::npos);
  EXPECT_TRUE(run.pairing.live_mov_map.empty());
  EXPECT_EQ(run.pairing.main_files.size(), 4u);
}

TEST_F(PhotoPairing, ASecondRunOverCommittedSourcesIndexesNothing) {
  // What a first run committed: two photos in the library, their sources recorded.
  write_bytes(src("IMG_0001.HEIC"), "photo one");
  write_bytes(src("IMG_0002.JPG"), "photo two");
  // Companions that arrived in the source after that run.
  write_bytes(src("IMG_0001.AAE"), "edits");
  write_bytes(src("IMG_0001.MOV"), "live clip");
  write_bytes(src("IMG_0002.xmp"), "xmp");
  const fs::path lib = tmp / "dst" / "Kestrix media" / "2023" / "05";
  write_bytes(lib / "X_2023_05_01_000123.heic", "photo one");
  write_bytes(lib / "X_2023_05_02_000124.jpg", "photo two");

  PhotoIngestParams p = params_for({src("IMG_0001.HEIC"), src("IMG_0001.AAE"), src("IMG_0001.MOV"),
                                    src("IMG_0002.JPG"), src("IMG_0002.xmp")});
  p.already_processed_srcs = {
      {run_journal::source_key(src("IMG_0001.HEIC")), (lib / "X_2023_05_01_000123.heic").string()},
      {run_journal::source_key(src("IMG_0002.JPG")), (lib / "X_2023_05_02_000124.jpg").string()},
  };
  host.last_mbs = 0.0;  // no measurement yet: none is made without a file to index
  int measured = 0;
  PhotoIngestSeams seams = no_indexing_seams(&index_calls);
  seams.measure_disk = [&measured](const std::vector<std::string>&, std::int64_t) {
    ++measured;
    return 100.0;
  };
  PhotoIngestRun run(host, p, seams);
  const PhotoIngestResult result = run.run();

  EXPECT_EQ(result, (PhotoIngestResult{0, false}));
  EXPECT_EQ(index_calls, 0);
  EXPECT_EQ(measured, 0);
  EXPECT_TRUE(host.has_log("⚡ Fast Incremental Skip: Bypassed EXIF/FFprobe indexing for 2 already-committed file(s) — "
                           "0 remaining file(s) to process."));
  EXPECT_TRUE(host.has_log("Phase 1 [PHOTOS]: Single-open indexing for 0 media file(s) (2 threads | HDD/Standard 0 MB/s)..."));
  EXPECT_EQ(host.chunk, 1048576);
  EXPECT_TRUE(run.pairing.main_files.empty());
  EXPECT_TRUE(run.dated_files.empty());
  EXPECT_EQ(host.progress, std::vector<double>{0.0});
  // The late companions joined the committed photos under their stems, extensions lower-cased.
  EXPECT_EQ(test::read_file(lib / "X_2023_05_01_000123.aae"), "edits");
  EXPECT_EQ(test::read_file(lib / "X_2023_05_01_000123.mov"), "live clip");
  EXPECT_EQ(test::read_file(lib / "X_2023_05_02_000124.xmp"), "xmp");
  EXPECT_FALSE(fs::exists(src("IMG_0001.AAE")));
  // Live-Photo clips first, then sidecars.
  ASSERT_EQ(host.transfers.size(), 3u);
  EXPECT_EQ(host.transfers[0].src, src("IMG_0001.MOV"));
  EXPECT_TRUE(run.pairing.sidecar_map.empty());
  EXPECT_TRUE(run.pairing.live_mov_map.empty());
}

// A source recorded without a destination names no library file: it is filed as a new file. A
// companion committed with its photo (its own library file holding its bytes) stays put.
TEST_F(PhotoPairing, CommittedWithoutDestinationIsFiledAndAlreadyCommittedCompanionsStayPut) {
  write_bytes(src("IMG_0001.JPG"), "photo");
  write_bytes(src("IMG_0001.xmp"), "xmp");
  write_bytes(src("IMG_0002.JPG"), "photo");
  write_bytes(src("IMG_0002.xmp"), "xmp");
  write_bytes(src("IMG_0003.JPG"), "new photo");
  const fs::path lib = tmp / "dst" / "lib";
  write_bytes(lib / "P_0002.jpg", "photo");
  write_bytes(lib / "P_0002.xmp", "xmp");
  PhotoIngestParams p = params_for(
      {src("IMG_0001.JPG"), src("IMG_0001.xmp"), src("IMG_0002.JPG"), src("IMG_0002.xmp"), src("IMG_0003.JPG")});
  p.already_processed_srcs = {
      {run_journal::source_key(src("IMG_0001.JPG")), ""},
      {run_journal::source_key(src("IMG_0002.JPG")), (lib / "P_0002.jpg").string()},
      {run_journal::source_key(src("IMG_0002.xmp")), (lib / "P_0002.xmp").string()},
  };
  PhotoIngestRun run(host, p, no_indexing_seams(&index_calls));
  run._pair_sidecars_and_live_photos();
  run._skip_already_committed();
  EXPECT_EQ(run.pairing.main_files, (std::vector<std::string>{src("IMG_0001.JPG"), src("IMG_0003.JPG")}));
  EXPECT_EQ(run.earlier_runs.skipped_pre_idx, 1);
  EXPECT_TRUE(host.transfers.empty());
  EXPECT_TRUE(fs::exists(src("IMG_0001.xmp")));
  EXPECT_TRUE(fs::exists(src("IMG_0002.xmp")));
  // The sidecar of the photo to be filed waits for it.
  EXPECT_EQ(run.pairing.sidecar_map.size(), 1u);
  EXPECT_TRUE(host.has_log("⚡ Fast Incremental Skip: Bypassed EXIF/FFprobe indexing for 1 already-committed file(s) — "
                           "2 remaining file(s) to process."));
}

// A catalog row lies on the library drive, where anyone who can write there can add one: a row
// naming a source photo with a destination that is not a library file holding the photo's bytes
// (outside the library, a link in the library, other bytes, none) skips nothing, finishes no
// move and sends no companion anywhere, in a plain run (destinations checked) and a resume alike.
TEST_F(PhotoPairing, APlantedCatalogRowSteersNoFile) {
  struct Case {
    const char* name;
    std::function<std::optional<fs::path>(const fs::path& elsewhere, const fs::path& library)> destination;
  };
  const std::vector<Case> cases = {
      {"outside the library", [](const fs::path& elsewhere, const fs::path&) { return elsewhere / "stolen.jpg"; }},
      {"a link in the library",
       [](const fs::path& elsewhere, const fs::path& library) {
         fs::create_directories(library / "2020");
         fs::create_symlink(elsewhere / "stolen.jpg", library / "2020" / "link.jpg");
         return library / "2020" / "link.jpg";
       }},
      {"a folder link in the library",
       [](const fs::path& elsewhere, const fs::path& library) {
         fs::create_directories(library);
         fs::create_directory_symlink(elsewhere, library / "2021");
         return library / "2021" / "stolen.jpg";
       }},
      {"other bytes in the library",
       [](const fs::path&, const fs::path& library) {
         write_bytes(library / "2022" / "other.jpg", "other bytes of the same size!");
         return library / "2022" / "other.jpg";
       }},
      {"no destination", [](const fs::path&, const fs::path&) { return std::nullopt; }},
  };
  for (const bool resume : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (resume ? ", resumed" : ", plain run"));
      TempDir dir;
      const fs::path source = dir / "src" / "IMG_0020.JPG", sidecar = dir / "src" / "IMG_0020.xmp";
      const fs::path dst = dir / "dst", elsewhere = dir / "elsewhere";
      const std::string photo = "the user's photo 20 bytes!!!!";
      write_bytes(source, photo);
      write_bytes(sidecar, "<x:xmpmeta/>");
      write_bytes(elsewhere / "stolen.jpg", photo);  // the same bytes, outside the library
      const std::optional<fs::path> planted = c.destination(elsewhere, dst / "Kestrix Photos");
      SQLiteCatalogEngine catalog((dir / "catalog.db").string());
      catalog.register_processed(source.string(), static_cast<std::int64_t>(photo.size()), calc_sha256(source.string()),
                                 "", ".jpg", "2020-01-01", "General", planted ? planted->string() : "", "COMPLETED");
      catalog.flush_pending();
      PhotoIngestParams p = params_for({source.string(), sidecar.string()});
      p.dst_root = dst.string();
      p.finish_interrupted_moves = resume;
      p.catalog_db = &catalog;
      p.already_processed_srcs = run_journal::collect_already_processed_sources(catalog, "", !resume);
      ScriptedIngestHost run_host;
      PhotoIngestRun run(run_host, p, no_indexing_seams(&index_calls));
      run._pair_sidecars_and_live_photos();
      run._skip_already_committed();
      EXPECT_EQ(run.pairing.main_files, std::vector<std::string>{source.string()});
      EXPECT_EQ(run.earlier_runs.skipped_pre_idx, 0);
      EXPECT_TRUE(run_host.transfers.empty());
      EXPECT_EQ(test::read_file(source), photo);
      EXPECT_EQ(test::read_file(sidecar), "<x:xmpmeta/>");
      EXPECT_EQ(run.pairing.sidecar_map.size(), 1u);
      EXPECT_FALSE(fs::exists(elsewhere / "stolen.xmp"));
      EXPECT_FALSE(run_host.has_log("♻️ Finished an interrupted move: 'IMG_0020.JPG' is already in the library as "
                                    "'stolen.jpg'"));
      // Nor does the row's size and SHA-256 make the photo the duplicate of its destination.
      FileFacts facts;
      facts.fpath = source.string();
      facts.sz = static_cast<std::int64_t>(photo.size());
      facts.file_sha = calc_sha256(source.string());
      EXPECT_FALSE(run.filing.catalogued_copy(facts).first);
      catalog.close();
    }
  }
}

// A catalog row whose destination is a library file holding a photo's bytes names that photo's
// copy: the photo is its exact duplicate. A row of another file with the same size and SHA-256
// (the file's own row is no warrant) counts only while its destination holds those bytes.
TEST_F(PhotoPairing, ACatalogRowNamesAPhotosCopyOnlyWhileItsLibraryFileHoldsItsBytes) {
  TempDir dir;
  const fs::path source = dir / "src" / "IMG_0030.JPG";
  const fs::path dst = dir / "dst";
  const fs::path copy = dst / "Kestrix Photos" / "2020" / "01" / "P_0030.jpg";
  const std::string photo = "the user's photo 30 bytes!!!!";
  write_bytes(source, photo);
  write_bytes(copy, photo);
  SQLiteCatalogEngine catalog((dir / "catalog.db").string());
  catalog.register_processed("/elsewhere/other.jpg", static_cast<std::int64_t>(photo.size()),
                             calc_sha256(source.string()), "", ".jpg", "2020-01-01", "General", copy.string(),
                             "COMPLETED");
  catalog.flush_pending();
  PhotoIngestParams p = params_for({source.string()});
  p.dst_root = dst.string();
  p.catalog_db = &catalog;
  ScriptedIngestHost run_host;
  PhotoIngestRun run(run_host, p, no_indexing_seams(&index_calls));
  FileFacts facts;
  facts.fpath = source.string();
  facts.sz = static_cast<std::int64_t>(photo.size());
  facts.file_sha = calc_sha256(source.string());
  EXPECT_EQ(run.filing.catalogued_copy(facts), std::make_pair(true, std::optional<std::string>(copy.string())));
  write_bytes(copy, "other bytes of the same size!");
  EXPECT_FALSE(run.filing.catalogued_copy(facts).first);
  catalog.close();
}

// A copying run leaves a photo's sidecar at its source after filing it beside the photo: a second
// run files it nowhere again. A sidecar whose bytes changed since still joins the photo, under a
// name of its own.
TEST_F(PhotoPairing, ASidecarFiledWithItsPhotoIsNotFiledAgain) {
  write_bytes(src("IMG_0001.JPG"), "photo one");
  write_bytes(src("IMG_0001.xmp"), "rating 3");
  write_bytes(src("IMG_0002.JPG"), "photo two");
  write_bytes(src("IMG_0002.xmp"), "rating 5, edited since");
  const fs::path lib = tmp / "dst" / "Kestrix media" / "2023" / "05";
  write_bytes(lib / "P_0001.jpg", "photo one");
  write_bytes(lib / "P_0001.xmp", "rating 3");
  write_bytes(lib / "P_0002.jpg", "photo two");
  write_bytes(lib / "P_0002.xmp", "rating 5");
  PhotoIngestParams p =
      params_for({src("IMG_0001.JPG"), src("IMG_0001.xmp"), src("IMG_0002.JPG"), src("IMG_0002.xmp")});
  p.copy_only = true;
  p.already_processed_srcs = {
      {run_journal::source_key(src("IMG_0001.JPG")), (lib / "P_0001.jpg").string()},
      {run_journal::source_key(src("IMG_0002.JPG")), (lib / "P_0002.jpg").string()},
  };
  PhotoIngestRun run(host, p, no_indexing_seams(&index_calls));
  run._pair_sidecars_and_live_photos();
  run._skip_already_committed();
  ASSERT_EQ(host.transfers.size(), 1u);
  EXPECT_EQ(host.transfers[0].src, src("IMG_0002.xmp"));
  EXPECT_EQ(test::read_file(lib / "P_0001.xmp"), "rating 3");
}

// A second run counts each committed file where the first run counted it: a set-aside copy under
// its tile, and a page or a similarity discard that a curation pass moved on from the library
// under DOCUMENTS or DUPLICATES, as that pass counted it; a library file under nothing more.
TEST_F(PhotoPairing, ACommittedFileCountsWhereTheRunThatFiledItCountedIt) {
  const fs::path dst = tmp / "dst";
  struct Case {
    const char* name;
    fs::path committed;
    const char* tile;  // nullptr: none
  };
  const std::vector<Case> cases{
      {"IMG_0001.JPG", dst / "Kestrix media" / "2021" / "06" / "P_0001.jpg", nullptr},
      {"IMG_0002.JPG", dst / "Kestrix Messengers" / "WhatsApp" / "Images" / "IMG_0002.JPG", "low_res"},
      {"IMG_0003.JPG", dst / "Kestrix Documents" / "2022" / "P_0003.jpg", "docs"},
      {"IMG_0004.JPG", dst / "Kestrix Quarantine" / "Similarity_Discards" / "Photos_And_Videos" / "P_0004.jpg", "dups"},
  };
  std::vector<std::string> collected;
  PhotoIngestParams p = params_for({});
  for (const Case& c : cases) {
    write_bytes(src(c.name), std::string(2000, 'p'));
    write_bytes(c.committed, std::string(2000, 'p'));
    collected.push_back(src(c.name));
    p.already_processed_srcs.emplace(run_journal::source_key(src(c.name)), c.committed.string());
  }
  p.collected = collected;
  PhotoIngestRun run(host, p, no_indexing_seams(&index_calls));
  run._pair_sidecars_and_live_photos();
  run._skip_already_committed();
  EXPECT_TRUE(run.pairing.main_files.empty());
  std::vector<std::string> tiles;
  for (const test::LiveDiagCall& d : host.live_diags) {
    EXPECT_EQ(d.count, 1) << d.category;
    EXPECT_EQ(d.bytes, 2000) << d.category;
    tiles.push_back(d.category);
  }
  EXPECT_EQ(tiles, (std::vector<std::string>{"low_res", "docs", "dups"}));
}

}  // namespace
}  // namespace kestrix::photo_ingest
