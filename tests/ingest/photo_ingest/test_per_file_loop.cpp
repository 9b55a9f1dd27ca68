/*
 * Runs the photo ingest on small made-up source trees and checks where the per-file loop files,
 * quarantines, skips or leaves each photo, video and companion. Most tests create sources with
 * photo(), video() and companion(), hand the paths to run_ingest(), then compare the folders on
 * disk, the catalog rows and what host recorded. The result pair holds the number of files
 * isolated by hygiene, which leaves out duplicates and messenger media, and whether the run was
 * cancelled. A few tests build PhotoIngestRun directly to set its pairing maps by hand or to go
 * through pairing, indexing, the loop and the leftovers in that order.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>

#include "kestrix/ingest/photo_ingest/dated_placement.hpp"
#include "kestrix/io_atomic/files/hashes.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/messenger_origin.hpp"
#include "loop_fixture.hpp"
#include "support/capture_stderr.hpp"

namespace kestrix::photo_ingest {
namespace {

namespace fs = std::filesystem;
using test::may_first;
using test::PhotoLoopTest;

// Builds the library name expected for a file dated 1 May 2024: photo_name(42) gives
// "photo_2024_05_01_000042.jpg". The date is fixed, so files of other dates need their names
// written out.
std::string photo_name(int seq, const std::string& ext = ".jpg", const std::string& prefix = "photo") {
  return fmt::format("{}_2024_05_01_{:06d}{}", prefix, seq, ext);
}

// Every source has the same file name and the same capture time, so only the running number can
// keep them apart. The bytes written by photo() must differ from file to file, or the later ones
// would be set aside as duplicates.
TEST_F(PhotoLoopTest, FortyNamesakesWithOneDateGetFortyNumbersInOneFolder) {
  std::vector<std::string> collected;
  for (int i = 0; i < 40; ++i) collected.push_back(photo(fmt::format("card{:02d}/IMG_0001.JPG", i)));
  EXPECT_EQ(run_ingest(params(collected)), (PhotoIngestResult{0, false}));

  // The vectors are compared in order. Padding to six digits makes name order equal to number
  // order, so counting up from 1 gives the expected list.
  std::vector<std::string> expected;
  for (int i = 1; i <= 40; ++i) expected.push_back("2024/05/" + photo_name(i));
  EXPECT_EQ(files_below(lib()), expected);
  for (const std::string& p : collected) EXPECT_FALSE(fs::exists(p)) << p;
  const auto all = rows();
  ASSERT_EQ(all.size(), 40u);
  for (const auto& r : all) {
    EXPECT_EQ(r.status, "COMPLETED");
    EXPECT_EQ(r.location, "General");
    EXPECT_EQ(r.media_type, ".jpg");
    EXPECT_EQ(r.capture_date, "2024-05-01 10:00:00");
    EXPECT_EQ(r.camera_model, "Canon EOS 80D");
    EXPECT_TRUE(fs::exists(r.final_dst));
  }
  // One manifest entry for each committed file; the dry run further down leaves the manifest
  // empty.
  EXPECT_EQ(host.transfer_host.manifest.size(), 40u);
  // Progress at 15, 30 and the last file.
  ASSERT_EQ(host.etas.size(), 3u);
  EXPECT_EQ(host.etas[0].processed, 15);
  EXPECT_EQ(host.etas[2].processed, 40);
  EXPECT_EQ(host.etas[2].label, "Phase 1 (Photos)");
}

// The next number is the highest one found plus one, here 41 + 1 = 42. The "_002" after 000041 is
// a collision suffix and must not be read as the number. The other two names must not count
// either: 000099 is followed by a double extension, and 1234567 has seven digits instead of six.
TEST_F(PhotoLoopTest, NumberingGoesOnAfterTheHighestNumberInTheFolder) {
  put((lib() / "2024" / "05" / "photo_2024_05_01_000041_002.jpg").string(), "earlier");
  put((lib() / "2024" / "05" / "scan_000099.tar.gz").string(), "not a number of ours");
  put((lib() / "2024" / "05" / "clip_1234567.mp4").string(), "seven digits");
  const std::string a = photo("IMG_0001.JPG");
  // A later hour: files of one date are numbered in the order their indexing finished.
  const std::string v = video("MVI_0002.MP4", may_first(11));
  EXPECT_EQ(run_ingest(params({a, v})), (PhotoIngestResult{0, false}));
  EXPECT_TRUE(fs::exists(lib() / "2024" / "05" / photo_name(42)));
  // The video takes 43 and not 1: in this layout photos and videos share the folder and its
  // counter.
  EXPECT_TRUE(fs::exists(lib() / "2024" / "05" / photo_name(43, ".mp4", "video")));
}

// The folder already holds number 41, yet the simulated name ends in 000001: a dry run does not
// continue from the numbers in the library.
TEST_F(PhotoLoopTest, ADryRunNumbersFromOneAndTouchesNothing) {
  put((lib() / "2024" / "05" / "photo_2024_05_01_000041.jpg").string(), "earlier");
  const std::string a = photo("IMG_0001.JPG");
  const std::string x = companion("IMG_0001.xmp", "<xmp/>");
  // Swapped before params() is called, so that the run writes its rows to a catalog in memory.
  catalog = std::make_unique<SQLiteCatalogEngine>(SQLiteCatalogEngine::MEMORY_PATH);
  // The arguments after the paths are the folder layout, copy_only and the dry-run flag.
  EXPECT_EQ(run_ingest(params({a, x}, 0, false, true)), (PhotoIngestResult{0, false}));
  EXPECT_TRUE(fs::exists(a));
  EXPECT_TRUE(fs::exists(x));
  EXPECT_EQ(files_below(lib()), std::vector<std::string>{"2024/05/photo_2024_05_01_000041.jpg"});
  const auto all = rows();
  ASSERT_EQ(all.size(), 1u);
  // The row names the path the photo would have had, although no file was put there.
  EXPECT_EQ(all[0].final_dst, (lib() / "2024" / "05" / photo_name(1)).string());
  EXPECT_TRUE(host.transfer_host.manifest.empty());
  // The sidecar was sent after its photo under the photo's stem, simulated.
  ASSERT_EQ(host.transfers.size(), 2u);
  EXPECT_EQ(host.transfers[1].dst, (lib() / "2024" / "05" / photo_name(1, ".xmp")).string());
}

// Pairing ignores case: "img_0005.AAE" belongs to "IMG_0005.HEIC". Companions take the number
// given to the photo and a lower-case extension, so the group stays together under one stem.
// Layout 1 files by year and kind, hence "2024/Pictures".
TEST_F(PhotoLoopTest, CompanionsSitBesideTheirPhotoUnderItsCommittedStem) {
  const std::string heic = photo("IMG_0005.HEIC");
  const std::string mov = companion("IMG_0005.MOV", "live clip");
  const std::string aae = companion("img_0005.AAE", "edits");
  const std::string xmp = companion("IMG_0005.xmp", "xmp");
  // Hashed before the run, because the run moves the source away.
  const std::string heic_sha = calc_sha256(heic);
  EXPECT_EQ(run_ingest(params({heic, mov, aae, xmp}, 1)), (PhotoIngestResult{0, false}));
  EXPECT_EQ(files_below(lib()),
            (std::vector<std::string>{"2024/Pictures/" + photo_name(1, ".aae"), "2024/Pictures/" + photo_name(1, ".heic"),
                                      "2024/Pictures/" + photo_name(1, ".mov"), "2024/Pictures/" + photo_name(1, ".xmp")}));
  EXPECT_EQ(test::read_file(lib() / "2024" / "Pictures" / photo_name(1, ".mov")), "live clip");
  // Clips first, then the sidecars in collected order; no catalog row for a companion.
  ASSERT_EQ(host.transfers.size(), 4u);
  EXPECT_EQ(host.transfers[1].src, mov);
  EXPECT_EQ(host.transfers[2].src, aae);
  EXPECT_EQ(host.transfers[3].src, xmp);
  // The file was hashed once: the transfer took that hash as the source's.
  EXPECT_EQ(host.transfers[0].known_sha256, heic_sha);
  // A companion is not hashed beforehand, so its transfer gets no known hash.
  EXPECT_TRUE(host.transfers[1].known_sha256.empty());
}

// The hours decide which copy is kept: the file from 9:00 comes first and goes to the library, and
// the one from 10:00 is the duplicate.
TEST_F(PhotoLoopTest, TheSecondOfTwoIdenticalFilesIsSetAsideWithItsCompanions) {
  const std::string bytes = "the same photo" + std::string(3000, 's');
  const std::string first = photo("a/IMG_0007.JPG", may_first(9), "General", {}, bytes);
  const std::string second = photo("b/IMG_0007.JPG", may_first(10), "General", {}, bytes);
  const std::string second_xmp = companion("b/IMG_0007.XMP", "second's sidecar");
  const std::string sha = calc_sha256(first);
  EXPECT_EQ(run_ingest(params({first, second, second_xmp})), (PhotoIngestResult{0, false}));

  // A duplicate keeps its own source stem, followed by "_dup_" and the first eight hex digits of
  // the hash. The photo keeps its ".JPG" as written, while the sidecar's extension is lowered.
  const std::string dup_name = "IMG_0007_dup_" + sha.substr(0, 8);
  EXPECT_TRUE(fs::exists(lib() / "2024" / "05" / photo_name(1)));
  EXPECT_EQ(files_below(dups()), (std::vector<std::string>{dup_name + ".JPG", dup_name + ".xmp"}));
  EXPECT_EQ(test::read_file(dups() / (dup_name + ".xmp")), "second's sidecar");
  const test::CatalogRow* r = row_of(second);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->status, "DUPLICATE");
  EXPECT_EQ(r->media_type, "photo_dup");
  EXPECT_EQ(r->location, "Quarantine");
  // This is the duplicate's own date, not the 9:00 of the copy that was kept.
  EXPECT_EQ(r->capture_date, "2024-05-01 10:00:00");
  EXPECT_EQ(r->final_dst, (dups() / (dup_name + ".JPG")).string());
  ASSERT_EQ(host.live_diags.size(), 1u);
  EXPECT_EQ(host.live_diags[0].category, "dups");
  EXPECT_EQ(host.live_diags[0].bytes, static_cast<std::int64_t>(bytes.size()));
  EXPECT_FALSE(host.live_diags[0].also_total);
}

TEST_F(PhotoLoopTest, DuplicateNamesOfLongFileNamesFitOneComponent) {
  // Names of 251 bytes: the "_dup_" part and the collision suffix must still fit 255 bytes.
  const std::string stem(247, 'n');
  const std::string bytes = "same long" + std::string(3000, 'l');
  const std::string first = photo("a/" + stem + ".JPG", may_first(8), "General", {}, bytes);
  const std::string second = photo("b/" + stem + ".JPG", may_first(9), "General", {}, bytes);
  const std::string third = photo("c/" + stem + ".JPG", may_first(10), "General", {}, bytes);
  const std::string side = companion("c/" + stem + ".xmp", "sidecar");
  // Untrimmed, a duplicate's name would take 247 + 13 + 4 = 264 bytes, so the stem has to be cut.
  // The second and third files share both stem and hash and are cut to the same name, so one of
  // them also needs a collision suffix within the limit.
  EXPECT_EQ(run_ingest(params({first, second, third, side})), (PhotoIngestResult{0, false}));
  const auto names = files_below(dups());
  // Two duplicate photos and the sidecar of the third; the first photo is in the library.
  ASSERT_EQ(names.size(), 3u);
  for (const std::string& n : names) {
    EXPECT_LE(n.size(), 255u) << n;
    EXPECT_NE(n.find("_dup_"), std::string::npos) << n;
  }
  EXPECT_FALSE(fs::exists(first));
  EXPECT_FALSE(fs::exists(second));
  EXPECT_FALSE(fs::exists(third));
  EXPECT_FALSE(fs::exists(side));
}

// Both files have their bytes in the quarantine already, and only the status of the catalog row
// differs. A HYGIENE row makes the new file a duplicate. A DUPLICATE row must not, or a photo
// whose only known copy was set aside would never reach the library.
TEST_F(PhotoLoopTest, AQuarantinedCopyMakesADuplicateButASetAsideDuplicateDoesNot) {
  const std::string a = photo("IMG_0001.JPG", may_first(), "General", {}, "bytes A" + std::string(2000, 'a'));
  const std::string b = photo("IMG_0002.JPG", may_first(), "General", {}, "bytes B" + std::string(2000, 'b'));
  // Each row's quarantined file holds the bytes it names (a row is a hint only while it does).
  const std::string held_a = (dst() / "Kestrix Quarantine" / "held_a.jpg").string();
  const std::string held_b = (dst() / "Kestrix Quarantine" / "held_b.jpg").string();
  put(held_a, "bytes A" + std::string(2000, 'a'));
  put(held_b, "bytes B" + std::string(2000, 'b'));
  // The size matches the held file: 7 bytes of "bytes A" plus 2000 of filling make 2007.
  catalog->register_processed("/old/a.jpg", 2007, calc_sha256(a), "", ".jpg", "2020-01-01 00:00:00", "junk", held_a,
                              "HYGIENE");
  catalog->register_processed("/old/b.jpg", 2007, calc_sha256(b), "", "photo_dup", "2020-01-01 00:00:00", "Quarantine",
                              held_b, "DUPLICATE");
  EXPECT_EQ(run_ingest(params({a, b})), (PhotoIngestResult{0, false}));
  EXPECT_EQ(row_of(a)->status, "DUPLICATE");
  EXPECT_EQ(row_of(b)->status, "COMPLETED");
}

TEST_F(PhotoLoopTest, ADuplicateWhoseTransferFailsKeepsItsCompanionsBesideIt) {
  const std::string bytes = "same" + std::string(3000, 'q');
  const std::string first = photo("a/IMG_0008.JPG", may_first(9), "General", {}, bytes);
  const std::string second = photo("b/IMG_0008.JPG", may_first(10), "General", {}, bytes);
  const std::string second_xmp = companion("b/IMG_0008.xmp", "sidecar");
  // Matched by source path, so only the duplicate's own move fails; the first photo is filed as
  // usual.
  host.fail_transfer = [second](const std::string& s) { return s == second; };
  // One failed transfer does not end the run or change its result.
  EXPECT_EQ(run_ingest(params({first, second, second_xmp})), (PhotoIngestResult{0, false}));
  EXPECT_TRUE(fs::exists(second));
  EXPECT_TRUE(fs::exists(second_xmp));
  // The sidecar's photo is still in the source, so the step that places leftovers must not take
  // the sidecar for an orphan.
  EXPECT_FALSE(fs::exists(dst() / "Kestrix Quarantine" / "Orphan_Sidecars"));
  // No row is written for a failed move, so the catalog never names a file that was not placed.
  EXPECT_EQ(row_of(second), nullptr);
}

// One row of the routing table: a source path with the verdict given to it, and the folder,
// catalog values and diagnostic category expected from them.
struct RouteCase {
  std::string rel;  // below the source folder
  HygieneVerdict verdict;
  std::string bucket;  // below the destination ("" = the messengers folder of the file's origin)
  std::string status, location, category;
  // The run's isolated count: 1 for a file sent to a hygiene folder, 0 for messenger media, which
  // is filed and not isolated.
  std::int64_t isolated;
};

TEST_F(PhotoLoopTest, TheRoutingTableSendsEachVerdictToItsFolder) {
  const std::string wa = "Phone/WhatsApp/Media/WhatsApp Images/IMG-20240501-WA0001.jpg";
  // The rows also fix which rule wins when two apply. A corrupted file goes to the corrupted
  // folder even from inside a WhatsApp folder. A WhatsApp file name wins over the screenshots
  // folder it lies in. A low-resolution verdict wins over that folder too, so only "shot.jpg",
  // with a clean verdict and a plain name, is filed as a screenshot.
  const std::vector<RouteCase> cases = {
      {"Phone/WhatsApp/Media/WhatsApp Images/broken.jpg", HygieneVerdict::junk("corrupted_header"),
       "Kestrix Quarantine/Corrupted_Or_Empty/Photos_And_Videos", "HYGIENE", "corrupted_header", "corrupt", 1},
      {"banners/banner.jpg", HygieneVerdict::junk("digital_banner_or_meme"), "Kestrix Quarantine/Phase1_Hygiene/Photos_And_Videos",
       "HYGIENE", "digital_banner_or_meme", "junk", 1},
      {wa, HygieneVerdict::junk("messenger_media"), "", "MESSENGER", "", "low_res", 0},
      {"Screenshots/IMG-20240501-WA0002.jpg", HygieneVerdict{}, "", "MESSENGER", "", "low_res", 0},
      {"Screenshots/shot.jpg", HygieneVerdict{}, "Kestrix Quarantine/Phase1_Hygiene/Photos_And_Videos", "HYGIENE",
       "screenshot_folder", "junk", 1},
      {"Screenshots/tiny.jpg", HygieneVerdict::junk("low_res_or_no_exif"),
       "Kestrix Quarantine/Low_Resolution_Or_No_EXIF/Photos_And_Videos", "HYGIENE", "low_res_or_no_exif", "low_res", 1},
      {"small/icon.jpg", HygieneVerdict::junk("low_res_under_300px"), "Kestrix Quarantine/Phase1_Hygiene/Photos_And_Videos",
       "HYGIENE", "low_res_under_300px", "junk", 1},
  };
  for (const RouteCase& c : cases) {
    SCOPED_TRACE(c.rel);
    // All cases share one host, catalog and destination. The diagnostics are cleared so that the
    // count of one below holds for each case; rows need no clearing because they are looked up by
    // source path.
    host.live_diags.clear();
    const std::string p = photo(c.rel, may_first(), "General", c.verdict);
    // Cuts the extension only, so "small/icon.jpg" gets "small/icon.xmp" and the two pair up by
    // folder and stem.
    const std::string side = companion(c.rel.substr(0, c.rel.rfind('.')) + ".xmp", "sidecar of " + c.rel);
    const PhotoIngestResult result = run_ingest(params({p, side}));
    EXPECT_EQ(result.first, c.isolated);
    std::string folder;
    std::string location = c.location;
    if (c.bucket.empty()) {
      // The file has already moved by now, so its origin has to follow from the path alone.
      const auto origin = detect_messenger_folder_origin(p);
      ASSERT_TRUE(origin.has_value());
      folder = get_messengers_dir(dst().string(), origin->app, origin->sub_path);
      location = "Messengers/" + origin->app + "/" + origin->sub_path;
    } else {
      folder = (dst() / c.bucket).string();
    }
    const std::string name = fs::path(p).filename().string();
    // Routed files keep their source names; only files that go to the library are renamed and
    // numbered.
    EXPECT_TRUE(fs::exists(fs::path(folder) / name));
    EXPECT_TRUE(fs::exists(fs::path(folder) / (fs::path(name).stem().string() + ".xmp")));
    EXPECT_FALSE(fs::exists(p));
    const test::CatalogRow* r = row_of(p);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->location, location);
    EXPECT_EQ(r->media_type, ".jpg");
    // Routed rows carry no camera model, unlike the rows of photos filed in the library.
    EXPECT_EQ(r->camera_model, "");
    ASSERT_EQ(host.live_diags.size(), 1u);
    EXPECT_EQ(host.live_diags[0].category, c.category);
  }
  // Checked after all cases: no routed file may even cause the library folder to be made.
  EXPECT_FALSE(fs::exists(lib()));
}

TEST_F(PhotoLoopTest, ARoutedFileWhoseTransferFailsStaysWithItsCompanions) {
  const std::string p = photo("banners/banner.jpg", may_first(), "General", HygieneVerdict::junk("digital_banner_or_meme"));
  const std::string side = companion("banners/banner.aae", "edits");
  host.fail_transfer = [p](const std::string& s) { return s == p; };
  // The isolated count stays 0 although the verdict is junk: a file counts only once it has been
  // moved. The row and the diagnostic likewise depend on the move.
  EXPECT_EQ(run_ingest(params({p, side})), (PhotoIngestResult{0, false}));
  EXPECT_TRUE(fs::exists(p));
  EXPECT_TRUE(fs::exists(side));
  EXPECT_TRUE(rows().empty());
  EXPECT_TRUE(host.live_diags.empty());
}

TEST_F(PhotoLoopTest, AShortHomeVideoIsJudgedByTheFastCheck) {
  const std::string v = video("VID_0001.mp4");
  // Verdicts for videos are keyed by source path, so the video has to be created first.
  video_verdicts[v] = HygieneVerdict::junk("short_video_under_3s");
  EXPECT_EQ(run_ingest(params({v})), (PhotoIngestResult{1, false}));
  EXPECT_TRUE(fs::exists(hygiene() / "VID_0001.mp4"));
  EXPECT_EQ(row_of(v)->location, "short_video_under_3s");
}

// Layout 2 files by year and place. The label "../x/y" must become the single folder "xy": joined
// as it stands, it would lead out of the year folder to "x/y" in the library.
TEST_F(PhotoLoopTest, APlaceLabelThatClimbsStaysOneFolderInsideTheYear) {
  const std::string a = photo("IMG_0001.JPG", may_first(), "../x/y");
  const std::string b = photo("IMG_0002.JPG", may_first(), "BR - São Paulo - SP");
  const std::string c = photo("IMG_0003.JPG", may_first(), "General");
  // A video's place comes from the geocoder seam.
  const std::string v = video("VID_0004.mp4");
  video_places[v] = "../a/b";
  EXPECT_EQ(run_ingest(params({a, b, c, v}, 2)), (PhotoIngestResult{0, false}));
  const auto files = files_below(lib());
  ASSERT_EQ(files.size(), 4u);
  // Two slashes mean exactly year, place and file name.
  for (const std::string& f : files) EXPECT_EQ(std::count(f.begin(), f.end(), '/'), 2) << f;
  EXPECT_TRUE(fs::exists(lib() / "2024" / "xy"));
  EXPECT_TRUE(fs::exists(lib() / "2024" / "BR - São Paulo - SP"));
  EXPECT_TRUE(fs::exists(lib() / "2024" / "General"));
  // The video is number 1 although three photos were filed too: each folder has its own counter.
  EXPECT_TRUE(fs::exists(lib() / "2024" / "ab" / photo_name(1, ".mp4", "video")));
  // These are the places where a label that was not flattened would have ended up.
  EXPECT_FALSE(fs::exists(lib() / "x"));
  EXPECT_FALSE(fs::exists(lib() / "a"));
  EXPECT_FALSE(fs::exists(tmp / "dst" / "x"));
  // The catalog keeps the label as the place.
  EXPECT_EQ(row_of(a)->location, "../x/y");
}

// Without the place seam: a video the indexing probed is filed under the place of that probe
// record, not probed again (these bytes hold no location a probe could find); a video whose
// probe learnt nothing (a time-out) is probed again, here to no place.
TEST_F(PhotoLoopTest, AVideoTakesThePlaceItsIndexingProbeRead) {
  const std::string probed = video("VID_0001.mp4");
  // The place is set on the record that indexing keeps for this video, keyed by its source path.
  videos[probed].gps_location = "BR - Curitiba - PR";
  const std::string timed_out = video("VID_0002.mp4");
  videos[timed_out].gps_location = "BR - Curitiba - PR";
  // The record still holds a place, but the error flag means it must not be used; the row below
  // says "General" and not Curitiba.
  videos[timed_out].probe_error = true;
  PhotoIngestSeams s = seams();
  // With the seam emptied the run has to use its own way of finding a place, which is what is
  // tested here.
  s.extract_location = {};
  PhotoIngestRun run(host, params({probed, timed_out}, 2), std::move(s));
  EXPECT_EQ(run.run(), (PhotoIngestResult{0, false}));
  EXPECT_EQ(row_of(probed)->location, "BR - Curitiba - PR");
  EXPECT_TRUE(fs::exists(lib() / "2024" / "BR - Curitiba - PR" / photo_name(1, ".mp4", "video")));
  EXPECT_EQ(row_of(timed_out)->location, "General");
}

// Layouts zero and one make no place folders and record "General" for every file, whatever place
// the inspection gives.
TEST_F(PhotoLoopTest, LayoutsZeroAndOneMakeNoPlaceFolderAndRecordGeneral) {
  const std::string a = photo("IMG_0001.JPG", may_first(), "BR - Rio");
  const std::string v = video("VID_0001.mp4");
  // Layout 1 separates photos from videos, so each kind starts at number 1 in its own folder.
  EXPECT_EQ(run_ingest(params({a, v}, 1)), (PhotoIngestResult{0, false}));
  EXPECT_EQ(row_of(a)->location, "General");
  EXPECT_EQ(row_of(v)->location, "General");
  EXPECT_FALSE(fs::exists(lib() / "2024" / "BR - Rio"));
  EXPECT_TRUE(fs::exists(lib() / "2024" / "Pictures" / photo_name(1)));
  EXPECT_TRUE(fs::exists(lib() / "2024" / "Videos" / photo_name(1, ".mp4", "video")));
}

// The library holds this photo under "Unknown", and the same bytes arrive again with a place. The
// new file is filed under the place, the earlier copy and its sidecar move to the duplicates, and
// the emptied "Unknown" folder is removed. Layout 3 files by year, month and place.
TEST_F(PhotoLoopTest, AnUnknownCopyIsUpgradedToThePlaceAndItsFolderGoesWhenEmptied) {
  const std::string bytes = "photo with a place" + std::string(4000, 'u');
  const fs::path unknown = lib() / "2021" / "07" / "Unknown";
  const std::string earlier = (unknown / "photo_2021_07_04_000003.JPG").string();
  put(earlier, bytes);
  put((unknown / "photo_2021_07_04_000003.xmp").string(), "earlier sidecar");
  const std::string sha = calc_sha256(earlier);
  catalog->register_processed("/old/IMG_0003.JPG", static_cast<std::int64_t>(bytes.size()), sha, "", ".jpg",
                              "2021-07-04 12:00:00", "Unknown", earlier, "COMPLETED");
  const std::string p = photo("IMG_0003.JPG", transfer::make_media_datetime(2021, 7, 4, 12), "PT - Lisboa", {}, bytes);
  EXPECT_EQ(run_ingest(params({p}, 3)), (PhotoIngestResult{0, false}));

  // Built from the earlier copy's library stem, not from a source name, with "_unknown_dup_" and
  // eight hash digits. Its ".JPG" is kept as it was.
  const std::string dup_stem = "photo_2021_07_04_000003_unknown_dup_" + sha.substr(0, 8);
  // Number 1 and not 4: the place folder is new, so its counter starts afresh.
  EXPECT_TRUE(fs::exists(lib() / "2021" / "07" / "PT - Lisboa" / "photo_2021_07_04_000001.jpg"));
  EXPECT_EQ(files_below(dups()), (std::vector<std::string>{dup_stem + ".JPG", dup_stem + ".xmp"}));
  EXPECT_FALSE(fs::exists(unknown));
  EXPECT_TRUE(fs::exists(lib() / "2021" / "07"));  // never a parent
  EXPECT_TRUE(host.has_log("📍 Upgraded photo from 'Unknown' to 'PT - Lisboa': photo_2021_07_04_000001.jpg"));
  // The earlier copy's row changes its key from the old source path to the library path it was
  // moved from, so a lookup by "/old/IMG_0003.JPG" finds nothing.
  const test::CatalogRow* old_row = row_of(earlier);
  ASSERT_NE(old_row, nullptr);
  EXPECT_EQ(old_row->status, "DUPLICATE");
  EXPECT_EQ(old_row->final_dst, (dups() / (dup_stem + ".JPG")).string());
  EXPECT_EQ(row_of("/old/IMG_0003.JPG"), nullptr);
  EXPECT_EQ(row_of(p)->status, "COMPLETED");
  EXPECT_EQ(row_of(p)->location, "PT - Lisboa");
}

// Layout 0 has no place folders, so a known place gives nothing to upgrade: the earlier copy stays
// and the new file is the duplicate. The dates differ by years, which shows that the match rests
// on content alone.
TEST_F(PhotoLoopTest, UnderALayoutWithoutPlaceAnUnknownCopyStillMakesADuplicate) {
  const std::string bytes = "photo" + std::string(4000, 'k');
  const std::string earlier = (lib() / "2021" / "07" / "Unknown" / "photo_2021_07_04_000003.jpg").string();
  put(earlier, bytes);
  catalog->register_processed("/old/x.jpg", static_cast<std::int64_t>(bytes.size()), calc_sha256(earlier), "", ".jpg",
                              "2021-07-04 12:00:00", "Unknown", earlier, "COMPLETED");
  const std::string p = photo("IMG_0003.JPG", may_first(), "PT - Lisboa", {}, bytes);
  EXPECT_EQ(run_ingest(params({p}, 0)), (PhotoIngestResult{0, false}));
  EXPECT_EQ(row_of(p)->status, "DUPLICATE");
  EXPECT_TRUE(fs::exists(earlier));
}

TEST_F(PhotoLoopTest, TheUpgradeOfALargeVideoInACopyingRunSucceeds) {
  // Over 150 MiB: a copying run identifies it by the head-and-tail hash.
  const std::uintmax_t size = 160u * 1024u * 1024u;
  const std::string v = video("MVI_0001.MP4", transfer::make_media_datetime(2024, 5, 1, 8));
  // Grown with zero bytes to 167,772,160 bytes, above the limit of 157,286,400. This has to come
  // before the copy and the hash below, so that both see the final content.
  fs::resize_file(v, size);
  const fs::path unknown = lib() / "2024" / "05" / "Unknown";
  const std::string earlier = (unknown / "video_2024_05_01_000001.mp4").string();
  fs::create_directories(unknown);
  fs::copy_file(v, earlier);
  const std::string head_tail = calc_head_tail_hash_16mb(v);
  catalog->register_processed("/old/MVI_0001.MP4", static_cast<std::int64_t>(size), head_tail, "", ".mp4",
                              "2024-05-01 08:00:00", "Unknown", earlier, "COMPLETED");
  video_places[v] = "BR - Rio de Janeiro - RJ";
  EXPECT_EQ(run_ingest(params({v}, 3, /*copy_only=*/true)), (PhotoIngestResult{0, false}));

  // A head-and-tail hash compared with a full SHA-256 would never match and would be logged as
  // corruption.
  for (const std::string& line : host.transfer_host.logs) EXPECT_EQ(line.find("CORRUPTION"), std::string::npos) << line;
  EXPECT_TRUE(fs::exists(v));  // a copying run keeps the source
  EXPECT_EQ(fs::file_size(lib() / "2024" / "05" / "BR - Rio de Janeiro - RJ" / "video_2024_05_01_000001.mp4"), size);
  const std::string dup_name = "video_2024_05_01_000001_unknown_dup_" + head_tail.substr(0, 8) + ".mp4";
  EXPECT_EQ(fs::file_size(dups() / dup_name), size);
  EXPECT_FALSE(fs::exists(unknown));
  EXPECT_TRUE(host.has_log("📍 Upgraded photo from 'Unknown' to 'BR - Rio de Janeiro - RJ': video_2024_05_01_000001.mp4"));
  // The earlier copy's move was left to hash the file itself.
  bool saw_move = false;
  for (const auto& t : host.transfers) {
    if (t.src != earlier) continue;
    saw_move = true;
    // The earlier copy lies in the library and not in the source, so it is moved even in a copying
    // run; otherwise it would stay in "Unknown" beside the upgraded one.
    EXPECT_FALSE(t.copy_only);
    // The hash on record covers only the head and tail of the file, so it must not be passed on as
    // its SHA-256.
    EXPECT_TRUE(t.known_sha256.empty());
  }
  EXPECT_TRUE(saw_move);
  // The catalog stores the hash that identified the file, here the head-and-tail one.
  EXPECT_EQ(row_of(v)->sha256, head_tail);
}

TEST_F(PhotoLoopTest, ALargeLivePhotoClipBesideAnUnknownCopyStaysAndKeepsItsFolder) {
  const std::string bytes = "photo" + std::string(4000, 'm');
  const fs::path unknown = lib() / "2021" / "07" / "Unknown";
  const std::string earlier = (unknown / "photo_2021_07_04_000003.JPG").string();
  put(earlier, bytes);
  const fs::path big_mov = unknown / "photo_2021_07_04_000003.mov";
  put(big_mov.string(), "x");
  // Sets the size to 50,000,000 bytes without writing them out.
  fs::resize_file(big_mov, 50000000);
  catalog->register_processed("/old/x.jpg", static_cast<std::int64_t>(bytes.size()), calc_sha256(earlier), "", ".jpg",
                              "2021-07-04 12:00:00", "Unknown", earlier, "COMPLETED");
  const std::string p = photo("IMG_0003.JPG", transfer::make_media_datetime(2021, 7, 4, 12), "PT - Porto", {}, bytes);
  EXPECT_EQ(run_ingest(params({p}, 3)), (PhotoIngestResult{0, false}));
  // The clip stays where it is although its photo moves to the duplicates. The folder is then not
  // empty and must stay too.
  EXPECT_TRUE(fs::exists(big_mov));
  EXPECT_TRUE(fs::exists(unknown));
  EXPECT_FALSE(fs::exists(earlier));
  EXPECT_TRUE(host.has_log("📍 Upgraded photo from 'Unknown' to 'PT - Porto': photo_2021_07_04_000001.jpg"));
}

TEST_F(PhotoLoopTest, ACommercialFilmStaysInItsSourceWithItsCompanion) {
  const std::string film = video("The.Matrix.1999.1080p.mkv");
  const std::string side = companion("The.Matrix.1999.1080p.xmp", "sidecar");
  const std::string kept = photo("IMG_0001.JPG");
  // A skipped film does not count as isolated, and the run goes on to the next file.
  EXPECT_EQ(run_ingest(params({film, side, kept})), (PhotoIngestResult{0, false}));
  EXPECT_TRUE(fs::exists(film));
  EXPECT_TRUE(fs::exists(side));
  EXPECT_TRUE(host.has_log("🛡️ Skipped commercial cinema/clip from personal library: The.Matrix.1999.1080p.mkv"));
  ASSERT_EQ(host.skipped.size(), 1u);
  EXPECT_EQ(host.skipped[0].reason_code, "commercial_cinema_in_photos");
  EXPECT_EQ(host.skipped[0].item_type, "FILE");
  EXPECT_EQ(host.skipped[0].path, film);
  EXPECT_EQ(row_of(film), nullptr);
  // The companion of a skipped film is not a leftover: it must stay beside the film.
  EXPECT_FALSE(fs::exists(dst() / "Kestrix Quarantine" / "Orphan_Sidecars"));
}

TEST_F(PhotoLoopTest, AFileThatVanishedIsReportedAndLeftWithItsCompanions) {
  const std::string p = photo("IMG_0001.JPG");
  const std::string side = companion("IMG_0001.xmp", "sidecar");
  PhotoIngestRun run(host, params({p, side}), seams());
  run._pair_sidecars_and_live_photos();
  // Only the sidecar's group is recorded here; the photo itself is not a companion.
  EXPECT_EQ(run.pairing.sidecar_order, std::vector<PairKey>{photo_pair_key(side)});
  run._set_up_indexing();
  run._index_in_parallel();
  // Removed after indexing and before the loop, so the file already has its date and its place in
  // the walk when the loop finds it missing.
  fs::remove(p);
  run._set_up_loop();
  run._walk_dated_files();
  run._place_leftover_companions();
  // A file that fails still counts as processed.
  EXPECT_EQ(run.walk.processed, 1);
  ASSERT_FALSE(host.logs.empty());
  // Compares only the start of the line, since the text after the colon depends on the system's
  // error message.
  EXPECT_EQ(host.logs.back().rfind("⚠️ [PHASE 1 PHOTO I/O ERROR] 'IMG_0001.JPG': ", 0), 0u) << host.logs.back();
  EXPECT_TRUE(fs::exists(side));
  // Photo and sidecar share a pair key. Marking it as failed is what keeps the step for leftovers
  // from moving the sidecar to the orphans.
  EXPECT_EQ(run.pairing.failed_pair_keys.count(photo_pair_key(p)), 1u);
}

TEST_F(PhotoLoopTest, WithoutACatalogNothingIsFiled) {
  const std::string p = photo("IMG_0001.JPG");
  PhotoIngestParams prm = params({p});
  prm.catalog_db = nullptr;
  EXPECT_EQ(run_ingest(std::move(prm)), (PhotoIngestResult{0, false}));
  EXPECT_TRUE(fs::exists(p));
  // The missing catalog is logged for the file as a logic error, apart from the I/O errors, and
  // the run still returns normally.
  EXPECT_EQ(host.logs.back().rfind("⚠️ [PHASE 1 PHOTO LOGIC ERROR] 'IMG_0001.JPG': ", 0), 0u) << host.logs.back();
}

TEST_F(PhotoLoopTest, ACancelInTheLoopLeavesTheRestAndEveryLeftover) {
  std::vector<std::string> collected;
  // Hours 0 to 5 give the photos a fixed order, so IMG_0005 is the last one and is not reached
  // before the cancel.
  for (int i = 0; i < 6; ++i) collected.push_back(photo(fmt::format("IMG_{:04d}.JPG", i), may_first(i)));
  collected.push_back(companion("lonely/IMG_0100.AAE", "no photo in this run"));
  collected.push_back(companion("IMG_0005.xmp", "sidecar of the last"));
  // Checks 1-6 belong to the indexing; the loop's third check cancels.
  host.on_check = [this](int n) {
    if (n == 6 + 3) host.cancelled = true;
  };
  EXPECT_EQ(run_ingest(params(collected)), (PhotoIngestResult{0, true}));
  // The loop checks for a cancel before each file, so the third check stops it with two files
  // placed.
  EXPECT_EQ(files_below(lib()).size(), 2u);
  EXPECT_TRUE(fs::exists(src("IMG_0005.JPG")));
  // Its photo was never reached, so the sidecar must wait in the source for a later run.
  EXPECT_TRUE(fs::exists(src("IMG_0005.xmp")));
}

TEST_F(PhotoLoopTest, LeftoversJoinAResumedParentOrGoToOrphanSidecars) {
  const std::string mov = companion("IMG_0001.MOV", "clip");
  const std::string aae = companion("IMG_0001.AAE", "edits");
  const std::string lone = companion("one/IMG_0002.AAE", "first");
  const std::string lone2 = companion("two/IMG_0002.AAE", "second");
  const std::string failed = companion("IMG_0003.xmp", "failed group");
  const std::string done_before = companion("IMG_0004.xmp", "committed before");
  // Only a path: no file is created, so this entry stands for a companion that vanished after
  // pairing.
  const std::string gone = src("IMG_0006.xmp");
  PhotoIngestParams prm = params({});
  // Companions go only beside a library file, and a companion committed before is one whose
  // library file holds its bytes.
  const fs::path parent_dir = lib() / "2023" / "08";
  fs::create_directories(parent_dir);
  test::write_file(parent_dir / "photo_2023_08_12_000007.heic", "the committed photo");
  test::write_file(lib() / "x.xmp", "committed before");
  // The clip and the edits file share the stem IMG_0001 and so the same key; this one entry sends
  // both to the parent.
  prm.resumed_parent_by_stem[photo_pair_key(mov)] = (parent_dir / "photo_2023_08_12_000007.heic").string();
  prm.already_processed_srcs[run_journal::source_key(done_before)] = (lib() / "x.xmp").string();
  PhotoIngestRun run(host, std::move(prm), seams());
  // The maps are filled by hand because pairing and indexing do not run here; only the last step
  // is tested.
  run.pairing.sidecar_map[photo_pair_key(aae)] = {aae};
  run.pairing.live_mov_map[photo_pair_key(mov)] = {mov};
  run.pairing.sidecar_map[photo_pair_key(lone)] = {lone};
  run.pairing.sidecar_map[photo_pair_key(lone2)] = {lone2};
  run.pairing.sidecar_map[photo_pair_key(failed)] = {failed};
  run.pairing.sidecar_map[photo_pair_key(done_before)] = {done_before};
  run.pairing.sidecar_map[photo_pair_key(gone)] = {gone};
  run.pairing.failed_pair_keys.insert(photo_pair_key(failed));
  run._place_leftover_companions();

  EXPECT_EQ(test::read_file(parent_dir / "photo_2023_08_12_000007.mov"), "clip");
  EXPECT_EQ(test::read_file(parent_dir / "photo_2023_08_12_000007.aae"), "edits");
  const fs::path orphans = dst() / "Kestrix Quarantine" / "Orphan_Sidecars";
  // The two files come from different folders and are separate groups with one name, so the second
  // to arrive gets "_001".
  EXPECT_EQ(files_below(orphans), (std::vector<std::string>{"IMG_0002.AAE", "IMG_0002_001.AAE"}));
  EXPECT_TRUE(fs::exists(failed));
  EXPECT_TRUE(fs::exists(done_before));
  // The clip, the edits file and the two orphans. The failed group, the companion committed before
  // and the vanished one cause no transfer.
  ASSERT_EQ(host.transfers.size(), 4u);
  EXPECT_EQ(host.transfers[0].src, mov);  // clips before every sidecar
}

TEST_F(PhotoLoopTest, LeftoverGroupsGoInTheOrderTheyWereFirstRecorded) {
  const std::string late = companion("zz/IMG_0002.AAE", "recorded first");
  const std::string early = companion("aa/IMG_0002.AAE", "recorded second");
  PhotoIngestRun run(host, params({}), seams());
  run.pairing.sidecar_map[photo_pair_key(late)] = {late};
  run.pairing.sidecar_map[photo_pair_key(early)] = {early};
  // The recorded order runs against the order of the paths. If the groups were placed in sorted
  // order, "aa" would go first and the two orphan names would be swapped.
  run.pairing.sidecar_order = {photo_pair_key(late), photo_pair_key(early)};
  run._place_leftover_companions();
  const fs::path orphans = dst() / "Kestrix Quarantine" / "Orphan_Sidecars";
  EXPECT_EQ(test::read_file(orphans / "IMG_0002.AAE"), "recorded first");
  EXPECT_EQ(test::read_file(orphans / "IMG_0002_001.AAE"), "recorded second");
}

}  // namespace
}  // namespace kestrix::photo_ingest
