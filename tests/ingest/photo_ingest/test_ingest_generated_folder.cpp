// The whole photo ingest over a generated folder of real media, with the real single-open
// inspector, the real video probe and real transfers: every file ends exactly once somewhere, and
// the catalog rows and manifest lines agree with the disk.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "kestrix/ingest/photo_ingest/dated_placement.hpp"
#include "kestrix/io_atomic/files/hashes.hpp"
#include "loop_fixture.hpp"
#include "photo_fixtures.hpp"

namespace kestrix::photo_ingest {
namespace {

namespace fs = std::filesystem;

// The slash added to the folder keeps a sibling with a longer name from matching: with dir
// "/t/dst", "/t/dst/a.jpg" is below it and "/t/dst2/a.jpg" is not. The comparison is purely
// textual, so both paths must be spelled from the same root.
bool below(const std::string& path, const fs::path& dir) {
  const std::string d = dir.string() + "/";
  return path.compare(0, d.size(), d) == 0;
}

class GeneratedFolder : public test::PhotoLoopTest {
 protected:
  // The real indexing calls; nothing scripted.
  PhotoIngestSeams real_seams() {
    PhotoIngestSeams s;
    // A fixed processor count keeps the run from depending on the machine; the other seams stay as
    // default-constructed.
    s.logical_processors = [] { return 4u; };
    return s;
  }
};

// The order matters: build the sources, hash them, run the ingest, then compare the disk, manifest
// and catalog with those hashes. Fourteen files go in, two of them with identical bytes.
TEST_F(GeneratedFolder, EveryFileEndsOnceAndRowsAndManifestMatchTheDisk) {
  test::PhotoExif exif;
  // Every generated photo carries this position, which is what the location check on IMG_0002 near
  // the end relies on.
  exif.gps = std::make_pair(38.7223, -9.1393);
  std::vector<std::string> collected;
  // Each call takes its own seed so that the pictures differ; equal content would bring in
  // duplicates the test does not expect.
  auto camera = [&](const std::string& rel, int seed, int w = 1200, int h = 900) {
    test::write_camera_jpeg(src(rel), w, h, seed, exif);
    collected.push_back(src(rel));
  };
  camera("card/IMG_0001.JPG", 1);
  camera("card/IMG_0002.JPG", 2);
  camera("card/IMG_0003.JPG", 3);
  camera("card/IMG_0004.JPG", 4);
  camera("card/small.jpg", 5, 200, 200);
  {
    test::write_camera_jpeg(src("card/broken.jpg"), 1200, 900, 6, exif);
    const std::string whole = test::read_file(src("card/broken.jpg"));
    // Keeping only the first half leaves a file that starts as a proper JPEG but ends early, so it
    // must end up as unreadable_image rather than in the library.
    put(src("card/broken.jpg"), whole.substr(0, whole.size() / 2));
    collected.push_back(src("card/broken.jpg"));
  }
  fs::create_directories(tmp / "src" / "copy");
  // A byte-for-byte twin of the first photo, the only intended duplicate.
  fs::copy_file(src("card/IMG_0001.JPG"), src("copy/IMG_0001.JPG"));
  collected.push_back(src("copy/IMG_0001.JPG"));
  // This clip shares its stem with IMG_0004.JPG, so it is expected to travel with that photo and
  // get no row, although at 1 second it is shorter than the clip rejected below.
  test::write_clip(src("card/IMG_0004.MOV"), 1.0, 640, 480);
  test::write_clip(src("card/VID_0001.mp4"), 10.0, 854, 480);
  test::write_clip(src("card/VID_0002.mp4"), 2.0, 854, 480);
  test::write_clip(src("card/VID-20240501-WA0001.mp4"), 9.0, 854, 480);
  for (const char* rel : {"card/IMG_0004.MOV", "card/VID_0001.mp4", "card/VID_0002.mp4", "card/VID-20240501-WA0001.mp4"})
    collected.push_back(src(rel));
  collected.push_back(companion("card/IMG_0002.xmp", "<x:xmpmeta>two</x:xmpmeta>"));
  collected.push_back(companion("card/IMG_0003.AAE", "<plist>three</plist>"));
  collected.push_back(companion("card/lonely.xmp", "<x:xmpmeta>nobody</x:xmpmeta>"));

  std::map<std::string, std::string> hash_of;  // source -> SHA-256
  // A multiset, because the twins share a hash: a set would look the same if one of them vanished.
  std::multiset<std::string> source_hashes;
  for (const std::string& p : collected) {
    // Hashes have to be taken before the run, since filed sources no longer exist afterwards.
    hash_of[p] = calc_sha256(p);
    source_hashes.insert(hash_of[p]);
  }

  PhotoIngestRun run(host, params(collected, 3), real_seams());
  const PhotoIngestResult result = run.run();
  EXPECT_FALSE(result.second);

  // 1. Each file ends exactly once: in the library, a bucket, the messengers folder or its source.
  std::multiset<std::string> found;
  std::size_t files = 0;
  // Walking both roots also catches strays: a leftover temporary file or a second copy anywhere
  // under them breaks the count.
  for (const fs::path& root : {tmp / "src", dst()}) {
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      if (!e.is_regular_file()) continue;
      ++files;
      found.insert(calc_sha256(e.path().string()));
    }
  }
  EXPECT_EQ(files, collected.size());
  EXPECT_EQ(found, source_hashes);

  // 2. Manifest lines: one per file that left its source, each naming where it went.
  std::set<std::string> journalled;
  for (const auto& line : host.transfer_host.manifest) {
    EXPECT_EQ(line.action, "moved_atomic");
    // The insert fails on a second line for the same source.
    EXPECT_TRUE(journalled.insert(line.original_src).second) << line.original_src;
    ASSERT_TRUE(fs::exists(line.final_dst)) << line.final_dst;
    EXPECT_EQ(calc_sha256(line.final_dst), hash_of.at(line.original_src));
  }
  // Checked both ways: a source with a line must be gone, and one without a line must still be
  // there.
  for (const std::string& p : collected) EXPECT_EQ(journalled.count(p) == 1, !fs::exists(p)) << p;

  // 3. Catalog rows: one per main file filed, each at its destination with the right status.
  std::map<std::string, test::CatalogRow> row_by_src;
  for (const auto& r : rows()) {
    row_by_src[r.file_path] = r;
    ASSERT_TRUE(fs::exists(r.final_dst)) << r.final_dst;
    EXPECT_EQ(calc_sha256(r.final_dst), r.sha256);
    if (r.status == "COMPLETED") {
      EXPECT_TRUE(below(r.final_dst, lib())) << r.final_dst;
      // The expected folder is rebuilt from the row's own fields. The offsets read year, month and
      // day, so a date starting 2024-05-01 gives 2024, 5 and 1.
      EXPECT_EQ(fs::path(r.final_dst).parent_path().string(),
                layout_target_dir(lib().string(), 3,
                                  transfer::make_media_datetime(std::stoi(r.capture_date.substr(0, 4)),
                                                                std::stoi(r.capture_date.substr(5, 2)),
                                                                std::stoi(r.capture_date.substr(8, 2))),
                                  r.media_type, r.location));
    } else if (r.status == "DUPLICATE") {
      EXPECT_TRUE(below(r.final_dst, dups())) << r.final_dst;
    } else if (r.status == "HYGIENE") {
      EXPECT_TRUE(below(r.final_dst, dst() / "Kestrix Quarantine")) << r.final_dst;
    } else {
      // Reaching this branch with any other status fails, so no unexpected status slips through.
      EXPECT_EQ(r.status, "MESSENGER");
      EXPECT_TRUE(below(r.final_dst, dst() / "Kestrix Messengers")) << r.final_dst;
    }
  }
  const std::set<std::string> sidecars = {src("card/IMG_0002.xmp"), src("card/IMG_0003.AAE"), src("card/lonely.xmp"),
                                          src("card/IMG_0004.MOV")};
  for (const std::string& p : collected) {
    if (sidecars.count(p) != 0) {
      EXPECT_EQ(row_by_src.count(p), 0u) << p;
    } else {
      EXPECT_EQ(row_by_src.count(p), 1u) << p;
    }
  }
  // Either twin may be filed first, so the test fixes no winner. Two COMPLETED rows compare false
  // with true and fail, as do two DUPLICATE rows.
  EXPECT_EQ(row_by_src.at(src("card/IMG_0001.JPG")).status == "DUPLICATE",
            row_by_src.at(src("copy/IMG_0001.JPG")).status == "COMPLETED");
  EXPECT_EQ(row_by_src.at(src("card/broken.jpg")).status, "HYGIENE");
  EXPECT_EQ(row_by_src.at(src("card/broken.jpg")).location, "unreadable_image");
  EXPECT_TRUE(below(row_by_src.at(src("card/broken.jpg")).final_dst, dst() / "Kestrix Quarantine" / "Corrupted_Or_Empty"));
  EXPECT_EQ(row_by_src.at(src("card/small.jpg")).status, "HYGIENE");
  // For rejected files the location column holds the reason instead of a place.
  EXPECT_EQ(row_by_src.at(src("card/VID_0002.mp4")).location, "short_video_under_3s");
  EXPECT_EQ(row_by_src.at(src("card/VID_0001.mp4")).status, "COMPLETED");
  EXPECT_EQ(row_by_src.at(src("card/VID-20240501-WA0001.mp4")).status, "MESSENGER");
  EXPECT_EQ(row_by_src.at(src("card/IMG_0002.JPG")).camera_model, "Canon EOS 80D");
  EXPECT_NE(row_by_src.at(src("card/IMG_0002.JPG")).location, "General");
  EXPECT_EQ(result.first, 3);  // broken, small and the short clip

  // 4. Companions beside their photo under its committed stem.
  auto beside = [&](const std::string& photo_src, const std::string& ext) {
    // Photos may be renamed when filed, so the companion's name is derived from the committed
    // path: a photo at 2024/a.jpg needs 2024/a.xmp.
    const fs::path committed(row_by_src.at(photo_src).final_dst);
    return committed.parent_path() / (committed.stem().string() + ext);
  };
  EXPECT_EQ(test::read_file(beside(src("card/IMG_0002.JPG"), ".xmp")), "<x:xmpmeta>two</x:xmpmeta>");
  // The source extension was .AAE; the filed one is expected in lower case, as with .mov below.
  EXPECT_EQ(test::read_file(beside(src("card/IMG_0003.JPG"), ".aae")), "<plist>three</plist>");
  EXPECT_EQ(calc_sha256(beside(src("card/IMG_0004.JPG"), ".mov").string()), hash_of.at(src("card/IMG_0004.MOV")));
  // With no photo to follow, this sidecar keeps its own name.
  EXPECT_TRUE(fs::exists(dst() / "Kestrix Quarantine" / "Orphan_Sidecars" / "lonely.xmp"));
}

}  // namespace
}  // namespace kestrix::photo_ingest
