// The stand-alone hygiene pass on a generated tree: real ffmpeg clips and audio, real probes and
// transfers; the photo verdicts, capture dates and the gate are injected.

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "ingest/transfer/media_fixtures.hpp"  // run_ffmpeg
#include "catalog/catalog_test_util.hpp"
#include "curation_fake_host.hpp"
#include "kestrix/curation/hygiene_pass/hygiene_pass.hpp"
#include "kestrix/catalog/sqlite_catalog_engine.hpp"
#include "support/capture_stderr.hpp"
#include "support/temp_dir.hpp"

using namespace kestrix;
using curation::run_hygiene_pass;
namespace fs = std::filesystem;

namespace {

void file(const fs::path& p, std::size_t size) {
  fs::create_directories(p.parent_path());
  test::write_file(p, std::string(size, 'x'));
}

void clip(const fs::path& p, const std::string& seconds) {
  fs::create_directories(p.parent_path());
  test::run_ffmpeg({"-f", "lavfi", "-i", "color=c=gray:s=32x32:r=100:d=" + seconds, "-c:v", "mpeg4", p.string()});
}

void sound(const fs::path& p, const std::string& seconds) {
  fs::create_directories(p.parent_path());
  test::run_ffmpeg({"-f", "lavfi", "-i", "anullsrc=r=8000:cl=mono", "-t", seconds, p.string()});
}

// The generated tree, built once per test binary and copied for each test.
const fs::path& generated_tree() {
  static const test::TempDir holder;  // removed when the binary ends
  static const fs::path root = holder.path() / "tree";
  static bool built = false;
  if (!built) {
    file(root / "a/tiny.txt", 1023);
    file(root / "a/plain.txt", 1024);
    file(root / "a/h50000.heic", 50000);
    file(root / "a/h50001.heic", 50001);
    file(root / "b/IMG_9.jpg", 5000);  // rejected photo with its live clip and sidecars
    file(root / "b/IMG_9.AAE", 2000);
    file(root / "b/IMG_9.xmp", 2000);
    file(root / "b/IMG_9.mov", 2000);
    clip(root / "c/v300.mp4", "3.0");
    clip(root / "c/v301.mp4", "3.01");
    file(root / "c/v300.aae", 2000);
    file(root / "c/v300.mov", 2000);  // not a companion of a video
    fs::create_directories(root / "c");
    test::run_ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=5", "-c:a", "aac",
                      (root / "c/novideo.mp4").string()});
    sound(root / "d/s3000.wav", "30.0");
    sound(root / "d/s3001.wav", "30.01");
    sound(root / "d/PTT-0001.wav", "40");
    // A picture under an audio name: read without error, no audio stream, no length.
    test::run_ffmpeg({"-f", "lavfi", "-i", "testsrc=s=128x128", "-frames:v", "1", (root / "d/picture.png").string()});
    fs::rename(root / "d/picture.png", root / "d/noaudio.mp3");
    for (const char* n : {"c/novideo.mp4", "d/noaudio.mp3"}) {
      if (fs::file_size(root / n) < 1024) throw std::runtime_error(std::string(n) + " came out under 1024 bytes");
    }
    built = true;
  }
  return root;
}

class HygienePassTest : public ::testing::Test {
 protected:
  test::ScopedToolTimeLimit patient;  // the real probes, on a machine that may be busy
  test::TempDir tmp;
  const fs::path dst = tmp.path();
  const fs::path coll = dst / "Kestrix media";
  const fs::path q = dst / "Kestrix Quarantine";
  const std::string db = (dst / "Kestrix media_catalog.db").string();
  test::FakeCurationHost host;
  curation::CurationPassSettings settings;

  void SetUp() override {
    fs::copy(generated_tree(), coll, fs::copy_options::recursive);
    host.photo_verdicts["h50000.heic"] = {true, "low_res_or_no_exif"};
    host.photo_verdicts["IMG_9.jpg"] = {true, "screenshot_or_messenger"};
    host.dates["PTT-0001.wav"] = test::local_date(2023, 4, 7);
    host.dates["s3000.wav"] = test::local_date(2022, 11, 30);
  }
  // Requested targets relative to the destination root, in transfer order.
  std::vector<std::string> requested() const {
    std::vector<std::string> out;
    for (const auto& [src, target] : host.transfer_calls) out.push_back(fs::relative(target, dst).string());
    return out;
  }
};

const std::vector<std::string> kExpectedRequests = {
    "Kestrix Quarantine/Low_Resolution_Or_No_EXIF/Photos_And_Videos/h50000.heic",
    "Kestrix Quarantine/Phase1_Hygiene/Photos_And_Videos/tiny.txt",
    "Kestrix Quarantine/Phase1_Hygiene/Photos_And_Videos/IMG_9.jpg",
    "Kestrix Quarantine/Phase1_Hygiene/Photos_And_Videos/IMG_9.aae",
    "Kestrix Quarantine/Phase1_Hygiene/Photos_And_Videos/IMG_9.xmp",
    "Kestrix Quarantine/Phase1_Hygiene/Photos_And_Videos/IMG_9.mov",
    "Kestrix Quarantine/Phase1_Hygiene/Photos_And_Videos/novideo.mp4",
    "Kestrix Quarantine/Phase1_Hygiene/Photos_And_Videos/v300.mp4",
    "Kestrix Quarantine/Phase1_Hygiene/Photos_And_Videos/v300.aae",
    "Kestrix Quarantine/Audio_Messages/2023/04/07/audio_2023_04_07_000014.wav",
    "Kestrix Quarantine/Phase1_Hygiene/Photos_And_Videos/noaudio.mp3",
    "Kestrix Quarantine/Short_Audio/2022/11/s3000.wav",
};

}  // namespace

TEST_F(HygienePassTest, DryRunJudgesNamesAndCountsButTouchesNothing) {
  settings.dry_run = true;
  const int moved = run_hygiene_pass(host, coll.string(), dst.string(), settings);
  EXPECT_EQ(requested(), kExpectedRequests);
  EXPECT_EQ(moved, 8);  // companions are not counted
  EXPECT_FALSE(fs::exists(q));
  EXPECT_TRUE(fs::exists(coll / "a/tiny.txt"));
  EXPECT_TRUE(host.transfer_host.manifest.empty());
  // The large HEIC is never decoded; the 1024-byte text is judged by kind only (none).
  EXPECT_EQ(host.photo_checks, (std::vector<std::string>{"h50000.heic", "IMG_9.jpg"}));
  // The live clip beside the photo is listed too (in a dry run it is still there): its probe
  // fails, so it stays.
  EXPECT_EQ(host.probed, (std::vector<std::string>{"IMG_9.mov", "novideo.mp4", "v300.mov", "v300.mp4", "v301.mp4",
                                                    "PTT-0001.wav", "noaudio.mp3", "s3000.wav", "s3001.wav"}));
}

TEST_F(HygienePassTest, RealRunFillsTheBucketsPrunesAndMarksTheCatalog) {
  // The bucket already holds an IMG_9.jpg: the photo is committed as IMG_9_001.jpg and its
  // companions follow that stem.
  file(q / "Phase1_Hygiene/Photos_And_Videos/IMG_9.jpg", 10);
  {
    SQLiteCatalogEngine engine(db);
    test::register_row(engine, "/src/IMG_9.jpg", (coll / "b/IMG_9.jpg").string());
    test::register_row(engine, "/src/IMG_9.mov", (coll / "b/IMG_9.mov").string());
    test::register_row(engine, "/src/plain.txt", (coll / "a/plain.txt").string());
    engine.close();
  }
  const int moved = run_hygiene_pass(host, coll.string(), dst.string(), settings);
  std::vector<std::string> expected = kExpectedRequests;
  for (std::string& r : expected) {
    for (const char* ext : {".aae", ".xmp", ".mov"}) {
      if (r.ends_with(std::string("/IMG_9") + ext)) r.replace(r.size() - 4, 4, std::string("_001") + ext);
    }
  }
  EXPECT_EQ(requested(), expected);
  EXPECT_EQ(moved, 8);
  const fs::path hyg = q / "Phase1_Hygiene/Photos_And_Videos";
  for (const char* n : {"tiny.txt", "IMG_9_001.jpg", "IMG_9_001.aae", "IMG_9_001.xmp", "IMG_9_001.mov", "novideo.mp4",
                        "v300.mp4", "v300.aae", "noaudio.mp3"}) {
    EXPECT_TRUE(fs::exists(hyg / n)) << n;
  }
  EXPECT_TRUE(fs::exists(q / "Low_Resolution_Or_No_EXIF/Photos_And_Videos/h50000.heic"));
  EXPECT_TRUE(fs::exists(q / "Audio_Messages/2023/04/07/audio_2023_04_07_000014.wav"));
  EXPECT_TRUE(fs::exists(q / "Short_Audio/2022/11/s3000.wav"));
  // What stays: the 1024-byte text, the large HEIC, the 3.01 s clip, the video's .mov, the
  // 30.01 s audio.
  for (const char* n : {"a/plain.txt", "a/h50001.heic", "c/v301.mp4", "c/v300.mov", "d/s3001.wav"}) {
    EXPECT_TRUE(fs::exists(coll / n)) << n;
  }
  EXPECT_FALSE(fs::exists(coll / "b"));  // emptied and pruned
  EXPECT_TRUE(fs::exists(coll / "a"));
  EXPECT_EQ(test::sqlite3_tool(db, "SELECT status || '|' || final_dst FROM catalog WHERE file_path = '/src/IMG_9.jpg';"),
            "HYGIENE|" + (hyg / "IMG_9_001.jpg").string());
  EXPECT_EQ(test::sqlite3_tool(db, "SELECT status || '|' || final_dst FROM catalog WHERE file_path = '/src/IMG_9.mov';"),
            "HYGIENE|" + (hyg / "IMG_9_001.mov").string());
  EXPECT_EQ(test::committed_rows(db, "status = 'COMPLETED'"), 1);
  // 17 listed files: progress after files 1, 16 and 17.
  std::vector<std::int64_t> done;
  for (const auto& p : host.etas) done.push_back(p.processed);
  EXPECT_EQ(done, (std::vector<std::int64_t>{1, 16, 17}));
  EXPECT_EQ(host.etas.front().label, "Hygiene Audit");
}

TEST_F(HygienePassTest, OtherProfilesSkipTheDurationAndPromoRules) {
  settings.profile = "movies";
  settings.dry_run = true;
  run_hygiene_pass(host, coll.string(), dst.string(), settings);
  const auto req = requested();
  EXPECT_EQ(std::count(req.begin(), req.end(), "Kestrix Quarantine/Phase1_Hygiene/Movies_And_Series/v300.mp4"), 0);
  EXPECT_EQ(std::count(req.begin(), req.end(), "Kestrix Quarantine/Phase1_Hygiene/Movies_And_Series/novideo.mp4"), 1);
}

TEST_F(HygienePassTest, ACancelHalfWayStillPrunesAndSyncs) {
  {
    SQLiteCatalogEngine engine(db);
    test::register_row(engine, "/src/tiny.txt", (coll / "a/tiny.txt").string());
    engine.close();
  }
  host.cancel_after_checks = 1;  // only the first listed file (a/tiny.txt, once the others are gone) is judged
  fs::remove(coll / "a/h50000.heic");
  fs::remove(coll / "a/h50001.heic");
  fs::remove(coll / "a/plain.txt");
  const int moved = run_hygiene_pass(host, coll.string(), dst.string(), settings);
  EXPECT_EQ(moved, 1);
  EXPECT_FALSE(fs::exists(coll / "a"));
  EXPECT_EQ(test::committed_rows(db, "status = 'HYGIENE'"), 1);
}

// Each moved file's row follows it at once: the row that cannot be updated stays as it was (the
// next pass of the run brings it in line from the journal), the row moved before it is the
// hygiene bucket's, and the failure is one warning.
TEST_F(HygienePassTest, AFailingCatalogUpdateKeepsThatRowAndWarnsOnce) {
  {
    SQLiteCatalogEngine engine(db);
    test::register_row(engine, "/src/tiny.txt", (coll / "a/tiny.txt").string());
    test::register_row(engine, "/src/noaudio.mp3", (coll / "d/noaudio.mp3").string());
    engine.close();
    SQLite::Database raw(db, SQLite::OPEN_READWRITE);
    raw.exec("CREATE TRIGGER fail_one BEFORE UPDATE ON catalog WHEN NEW.final_dst LIKE '%noaudio.mp3' "
             "BEGIN SELECT RAISE(ABORT, 'injected failure'); END;");
  }
  test::CaptureStderr err;
  run_hygiene_pass(host, coll.string(), dst.string(), settings);
  const std::string text = err.text();
  const std::string tag = "[HYGIENE CATALOG SYNC WARNING] ";
  EXPECT_NE(text.find(tag + "injected failure"), std::string::npos) << text;
  EXPECT_EQ(text.find(tag), text.rfind(tag));
  EXPECT_EQ(test::committed_rows(db, "status = 'COMPLETED'"), 1);
  EXPECT_EQ(test::committed_rows(db, "status = 'HYGIENE' AND final_dst LIKE '%tiny.txt'"), 1);
}

TEST_F(HygienePassTest, MissingCollectionYieldsZero) {
  EXPECT_EQ(run_hygiene_pass(host, (dst / "none").string(), dst.string(), settings), 0);
  EXPECT_FALSE(fs::exists(q));
  EXPECT_TRUE(host.etas.empty());
}
