/*
 * Checks how a movie gets its poster, through a fallback chain: a poster already in the target
 * folder, a matching cover beside the video, an image that an earlier run moved away and
 * journalled, and last a frame grabbed with ffmpeg. A recording host captures transfers, log lines
 * and manifest entries, so each test can show which step answered and that the others left no
 * trace. Earlier images are found through an index keyed by the video's source folder, and each
 * entry carries the size and SHA-256 that the file must still have. The closing tests cover the
 * adapter that connects a host object and a run with real tools.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

#include "../probe/media_fixtures.hpp"
#include "cinema_host.hpp"
#include "kestrix/io_atomic/files/hashes.hpp"
#include "kestrix/io_atomic/journal/revert_bounds.hpp"
#include "kestrix/media_cinema_audio/cinema_sidecars/cinema_metadata_poster_engine.hpp"
#include "poster_fixtures.hpp"
#include "support/capture_stderr.hpp"

namespace kestrix {
namespace {

namespace fs = std::filesystem;
using Engine = CinemaMetadataAndPosterEngine;

// An image an earlier run placed, with the bytes its line named: those `file` holds now (none for
// a file that is not there).
PastImage past(const std::string& stem, const std::filesystem::path& file) {
  PastImage p{stem, file.string(), 0, ""};
  // With the error code, a path that cannot be examined counts as not a regular file instead of
  // throwing, so size 0 and an empty digest remain.
  std::error_code ec;
  if (std::filesystem::is_regular_file(file, ec)) {
    p.size = static_cast<std::int64_t>(std::filesystem::file_size(file));
    p.sha256 = calc_sha256(file.string());
  }
  return p;
}

// An image matches by a generic name, by equalling the video stem, or by containing the video stem
// or the title. Containment runs one way: "matrix" does not match the title "the matrix". A short
// name is not enough: "it" fails inside "it_cover", and "dune" inside "dune-poster" counts as a
// title but not as a video stem, where the five letters of "alien" do. Dots compare like spaces,
// as in "the.matrix.art", but accents are not folded, so "amelie" does not match "amélie".
TEST(CoverStem, MatchingRule) {
  // (image stem, video stem, title, matches)
  const std::vector<std::tuple<std::string, std::string, std::string, bool>> table = {
      {"cover", "dune", "dune", true},
      {"poster", "x", "", true},
      {"folder", "x", "", true},
      {"posters", "x", "", false},
      {"dune", "dune", "", true},
      {"alien_poster_hd", "alien", "", true},
      {"dune-poster", "dune", "", false},
      {"dune-poster", "dune", "dune", true},
      {"dune", "dune part one", "dune", true},
      {"it_cover", "it", "it", false},
      {"amelie_cover", "amélie (2001)", "amélie", false},
      {"the.matrix.art", "matrix 1999", "the matrix", true},
      {"matrix", "the matrix", "the matrix", false},
      {"heat", "heat.1995", "heat", true},
      {"heat", "heat.1995", "", false},
  };
  for (const auto& [img, vid, title, matches] : table) {
    EXPECT_EQ(Engine::_is_matching_cover_stem(img, vid, title), matches) << img << " / " << vid << " / " << title;
  }
  // The whole set is pinned because a listed name matches whatever the video is called; adding one
  // makes more images eligible to be moved.
  EXPECT_EQ(Engine::COVER_STEMS, (Engine::NameSet{"movie", "poster", "fanart", "capa", "cover", "banner", "show",
                                                  "folder", "front"}));
}

CinemaMeta titled(std::string title) {
  CinemaMeta m;
  m.media_kind = "movie";
  m.title = std::move(title);
  return m;
}

VideoProbeInfo lasting(double seconds) {
  VideoProbeInfo v;
  v.duration = seconds;
  return v;
}

// Each test starts with a source folder holding only the video and with no target folder. Tests
// add the covers, index entries or ffmpeg answers they need.
struct Recovery : ::testing::Test {
  test::TempDir tmp;
  test::FakeMediaTools tools;  // an ffmpeg that prints nothing unless a test says otherwise
  test::RecordingCinemaHost host;
  fs::path src_dir = tmp / "Sources/Heat (1995)";
  fs::path video = src_dir / "Heat.1995.1080p.mkv";
  fs::path target = tmp / "Lib/Cinema/Movies/Heat (1995)";
  ManifestImageIndex no_index;

  void SetUp() override {
    fs::create_directories(src_dir);
    // The video is plain text, so a frame can come only from what the fake ffmpeg is told to
    // print.
    test::write_file(video, "the video");
  }
  // The defaults describe a real moving run with frame grabbing allowed and no committed path, in
  // which case the frame is taken from the source video.
  std::optional<std::string> recover(const ManifestImageIndex& index, bool copy_only = false, bool dry_run = false,
                                     bool frame = true, const std::string& committed = {}) {
    return Engine::recover_or_generate_poster(host, video.string(), target.string(), titled("Heat"), lasting(6000.0),
                                              index, copy_only, dry_run, frame, committed);
  }
};

TEST_F(Recovery, APosterInTheTargetFolderWinsAndNothingMoves) {
  fs::create_directories(target);
  test::write_file(target / "Poster.JPG", "kept");
  test::write_file(src_dir / "cover.jpg", "cover");
  // The name is matched without regard to case, but the result keeps the spelling on disk, not
  // "poster.jpg".
  EXPECT_EQ(recover(no_index), (target / "Poster.JPG").string());
  EXPECT_TRUE(host.transfers().empty());
  EXPECT_TRUE(host.log.empty());
  EXPECT_TRUE(host.manifest().empty());
  EXPECT_TRUE(fs::exists(src_dir / "cover.jpg"));
  EXPECT_TRUE(tools.ffmpeg.calls().empty());
}

TEST_F(Recovery, ADryRunPlansThePairingAndTouchesNothing) {
  fs::create_directories(target);
  test::write_file(target / "Poster.png", "a dry run does not look here");
  test::write_file(src_dir / "cover.jpg", "cover");
  // The result is the path a real run would produce, with the extension of the cover. The pairing
  // is still logged, so a dry run shows its plan without a transfer that changes files or a
  // journal entry.
  EXPECT_EQ(recover(no_index, false, true), (target / "poster.jpg").string());
  EXPECT_EQ(host.log, std::vector<std::string>{"🖼️ Paired local cover image as poster: poster.jpg"});
  EXPECT_TRUE(fs::exists(src_dir / "cover.jpg"));
  EXPECT_FALSE(fs::exists(target / "poster.jpg"));
  EXPECT_TRUE(host.manifest().empty());
  EXPECT_TRUE(tools.ffmpeg.calls().empty());
}

// Folder listings come in no fixed order, so names are sorted to make the choice repeatable:
// "cover.png" comes before "fanart.jpg". The poster takes the extension of the chosen image, and
// the search stops there, leaving the other image in place.
TEST_F(Recovery, SortedNamesPickTheFirstMatchingCover) {
  test::write_file(src_dir / "fanart.jpg", "fanart");
  test::write_file(src_dir / "cover.png", "cover");
  test::write_file(src_dir / "notes.txt", "not an image");
  EXPECT_EQ(recover(no_index), (target / "poster.png").string());
  EXPECT_EQ(test::read_file(target / "poster.png"), "cover");
  EXPECT_FALSE(fs::exists(src_dir / "cover.png"));
  EXPECT_TRUE(fs::exists(src_dir / "fanart.jpg"));
  EXPECT_EQ(host.log, std::vector<std::string>{"🖼️ Paired local cover image as poster: poster.png"});
}

// Sorting goes by character code, where "F" (70) precedes "c" (99), so "Folder.jpg" is tried
// before "cover.jpg".
TEST_F(Recovery, CapitalLettersSortFirst) {
  test::write_file(src_dir / "cover.jpg", "small");
  test::write_file(src_dir / "Folder.jpg", "capital");
  EXPECT_EQ(recover(no_index, true), (target / "poster.jpg").string());
  EXPECT_EQ(test::read_file(target / "poster.jpg"), "capital");
  EXPECT_TRUE(fs::exists(src_dir / "Folder.jpg"));  // copied
}

TEST_F(Recovery, AFailedTransferTriesTheNextName) {
  test::write_file(src_dir / "banner.jpg", "banner");
  // This matches because it contains the video stem "heat.1995.1080p", although the video file
  // itself starts with a capital.
  test::write_file(src_dir / "heat.1995.1080p-art.webp", "by the video's name");
  // A refusal is reported through the return value, unlike the exception in the next test, so the
  // scan goes on to the next candidate.
  host.library.fails = [](const test::RecordingHost::Transfer& t) { return t.src.ends_with("banner.jpg"); };
  EXPECT_EQ(recover(no_index), (target / "poster.webp").string());
  // The refused attempt is recorded too: one for the banner and one for the webp.
  EXPECT_EQ(host.transfers().size(), 2u);
}

TEST_F(Recovery, ATransferErrorEndsTheSourceScanWithAWarning) {
  test::write_file(src_dir / "cover.jpg", "cover");
  bool thrown = false;
  // Only the first transfer throws. If later ones threw as well, the fallback to the earlier image
  // could not succeed and the test could not show that the chain continues.
  host.before_transfer = [&] {
    if (!thrown) {
      thrown = true;
      throw std::system_error(std::make_error_code(std::errc::io_error), "transfer");
    }
  };
  const fs::path library_image = tmp / "Lib/Kestrix Photos/2019/07/photo_000001.jpg";
  fs::create_directories(library_image.parent_path());
  test::write_file(library_image, "earlier");
  // The key is the folder the image was originally in, which is the folder of the video now being
  // handled, not the place where the image lies today.
  ManifestImageIndex index{{manifest_image_folder_key(src_dir.string()), {past("poster", library_image)}}};
  test::CaptureStderr err;
  EXPECT_EQ(recover(index), (target / "poster.jpg").string());
  const std::string text = err.text();
  EXPECT_EQ(text.rfind("[POSTER SOURCE SCAN WARNING] '" + src_dir.string() + "': ", 0), 0u) << text;
  // The content tells the two sources apart, since the cover and the earlier image would both end
  // up as "poster.jpg".
  EXPECT_EQ(test::read_file(target / "poster.jpg"), "earlier");
}

TEST_F(Recovery, AnEarlierPhotosImageComesBackAndItsEmptiedFoldersGo) {
  const fs::path collection = tmp / "Lib/Kestrix Photos";
  const fs::path library_image = collection / "2019/07/photo_000001.jpg";
  fs::create_directories(library_image.parent_path());
  test::write_file(library_image, "earlier run");
  // The earlier photos run journalled its moves; the index is read back from its manifest.
  const fs::path logs = tmp / "logs";
  fs::create_directories(logs);
  // A destination that does not exist yields no digest, so a filler of 64 characters, the length
  // of a SHA-256 in hex, stands in for it.
  const auto moved = [](const fs::path& from, const fs::path& to) {
    const PastImage bytes = past("", to);
    return "{\"timestamp\": 1766800000.5, \"original_src\": \"" + from.string() + "\", \"final_dst\": \"" +
           to.string() + "\", \"action\": \"moved_atomic\", \"size\": " + std::to_string(bytes.size) +
           ", \"sha256\": \"" + (bytes.sha256.empty() ? std::string(64, '0') : bytes.sha256) + "\"}\n";
  };
  // Three lines, of which one can serve: the first has a stem that is no cover name, the second
  // names a file that is not there, and the third is usable. Its "./" in the path must be
  // normalised away, or its folder key would differ from that of the video's folder.
  test::write_file(logs / "manifest_20260101_101010.jsonl",
                   moved(src_dir / "holiday.jpg", tmp / "elsewhere.jpg") +
                       moved(src_dir / "Poster.jpg", collection / "gone.jpg") +
                       moved(src_dir / "./poster.JPG", library_image));
  // The index accepts a manifest only with this computer's record beside it; without one the
  // result is empty, as the planted manifest in the next test shows.
  write_source_record(source_record_path((logs / "manifest_20260101_101010.jsonl").string()),
                      "manifest_20260101_101010.jsonl", {});
  const ManifestImageIndex index = Engine::build_past_image_manifest_index(logs.string());
  EXPECT_EQ(recover(index), (target / "poster.jpg").string());
  EXPECT_EQ(test::read_file(target / "poster.jpg"), "earlier run");
  // Moving the photo out empties "07" and then "2019", and both go, while the collection folder
  // stays although it is now empty too.
  EXPECT_FALSE(fs::exists(collection / "2019"));
  EXPECT_TRUE(fs::is_directory(collection));
  EXPECT_EQ(host.log,
            std::vector<std::string>{"🖼️ Recovered movie/series poster from previous Photos run: photo_000001.jpg -> poster.jpg"});
  ASSERT_EQ(host.transfers().size(), 1u);
  EXPECT_EQ(host.transfers()[0].src, library_image.string());
  EXPECT_TRUE(tools.ffmpeg.calls().empty());
}

// Moving an earlier run's image back acts only on the bytes its line named and only on lines this
// computer wrote: an image changed since (same size), a link in its place, or a line in a planted
// manifest (no record of this computer's) moves nothing.
TEST_F(Recovery, AChangedImageOrAForgedLineMovesNothing) {
  const fs::path collection = tmp / "Lib/Kestrix Photos";
  const fs::path library_image = collection / "2019/07/photo_000001.jpg";
  fs::create_directories(library_image.parent_path());
  test::write_file(library_image, "earlier run");
  // The entry must be built before the rewrite below, because past() hashes the file as it is at
  // that moment.
  const ManifestImageIndex index{{manifest_image_folder_key(src_dir.string()), {past("poster", library_image)}}};
  test::write_file(library_image, "EARLIER RUN");  // same size, other bytes
  {
    test::CaptureStderr err;
    // Frame grabbing is switched off, so an empty result can only mean that the earlier image was
    // refused, with no later step to hide it.
    EXPECT_EQ(recover(index, false, false, false), std::nullopt);
    EXPECT_NE(err.text().find("[POSTER RECOVERY WARNING] '" + library_image.string() + "' is not taken back"),
              std::string::npos)
        << err.text();
  }
  EXPECT_EQ(test::read_file(library_image), "EARLIER RUN");
  EXPECT_TRUE(host.transfers().empty());

  fs::remove(library_image);
  test::write_file(tmp / "elsewhere.jpg", "earlier run");
  // The link leads to a file with exactly the recorded size and bytes, so comparing content alone
  // would accept it. The link itself has to be noticed.
  fs::create_symlink(tmp / "elsewhere.jpg", library_image);
  {
    test::CaptureStderr err;
    EXPECT_EQ(recover(index, false, false, false), std::nullopt);
    EXPECT_NE(err.text().find("(it is a link)"), std::string::npos) << err.text();
  }
  EXPECT_TRUE(fs::is_symlink(library_image));
  EXPECT_TRUE(host.transfers().empty());

  // A manifest planted in the log folder, naming the right bytes, without this computer's record.
  fs::remove(library_image);
  test::write_file(library_image, "earlier run");
  const fs::path logs = tmp / "logs";
  fs::create_directories(logs);
  // The planted line carries the true size and digest, which leaves the absent record as the only
  // reason to reject it.
  const PastImage bytes = past("", library_image);
  test::write_file(logs / "manifest_20260101_101010.jsonl",
                   "{\"original_src\": \"" + (src_dir / "poster.jpg").string() + "\", \"final_dst\": \"" +
                       library_image.string() + "\", \"action\": \"moved_atomic\", \"size\": " +
                       std::to_string(bytes.size) + ", \"sha256\": \"" + bytes.sha256 + "\"}\n");
  ManifestImageIndex planted;
  {
    test::CaptureStderr err;
    planted = Engine::build_past_image_manifest_index(logs.string());
    EXPECT_NE(err.text().find("[POSTER INDEX TRUST WARNING]"), std::string::npos) << err.text();
  }
  EXPECT_TRUE(planted.empty());
  EXPECT_EQ(recover(planted, false, false, false), std::nullopt);
  EXPECT_EQ(test::read_file(library_image), "earlier run");
  EXPECT_TRUE(host.transfers().empty());
  EXPECT_FALSE(fs::exists(target / "poster.jpg"));
}

// Clearing up climbs at most two folders from the image and stops at one that is not empty or is
// the collection folder. For "x/y/z/b.jpg" it removes "z" and "y" but keeps the empty "x". For
// "2019/a.png" it removes "2019" and stops at "Kestrix Photos".
TEST_F(Recovery, TheKestrixFolderStaysAndNoFolderAboveTheSecondLevelGoes) {
  const fs::path under_collection = tmp / "Lib/Kestrix Photos/2019/a.png";
  const fs::path deep = tmp / "Lib/Other/x/y/z/b.jpg";
  const fs::path hidden = tmp / "Lib/Other/h/c.jpg";
  for (const fs::path& p : {under_collection, deep, hidden}) {
    fs::create_directories(p.parent_path());
    test::write_file(p, p.filename().string());
  }
  test::write_file(tmp / "Lib/Other/h/.keep", "");
  const std::string key = manifest_image_folder_key(src_dir.string());
  const auto run = [&](const fs::path& image) {
    // Each image gets its own target folder, named after its stem; in a shared one, the poster
    // from the first run would be found and end the search at once.
    const fs::path movie_target = tmp / ("Lib/Cinema/Movies/" + image.stem().string());
    ManifestImageIndex index{{key, {past("cover", image)}}};
    // The frame step is allowed here, but the fake ffmpeg prints nothing, so a result has to come
    // from the indexed image.
    return Engine::recover_or_generate_poster(host, video.string(), movie_target.string(), titled("Heat"),
                                              lasting(0.0), index, false, false, true);
  };
  EXPECT_TRUE(run(under_collection).has_value());
  EXPECT_FALSE(fs::exists(tmp / "Lib/Kestrix Photos/2019"));
  EXPECT_TRUE(fs::is_directory(tmp / "Lib/Kestrix Photos"));
  EXPECT_TRUE(run(deep).has_value());
  EXPECT_FALSE(fs::exists(tmp / "Lib/Other/x/y"));
  EXPECT_TRUE(fs::is_directory(tmp / "Lib/Other/x"));
  EXPECT_TRUE(run(hidden).has_value());
  // A hidden file counts as content, so the folder that holds it is kept.
  EXPECT_TRUE(fs::exists(tmp / "Lib/Other/h/.keep"));
}

TEST_F(Recovery, CopyOnlyLetsOneEarlierImageServeSeveralMoviesAndKeepsItsFolder) {
  const fs::path library_image = tmp / "Lib/Photos/2019/cover";
  fs::create_directories(library_image.parent_path());
  test::write_file(library_image, "no extension");
  ManifestImageIndex index{{manifest_image_folder_key(src_dir.string()), {past("cover", library_image)}}};
  // The earlier image has no extension to carry over, so the poster falls back to ".jpg".
  EXPECT_EQ(recover(index, true), (target / "poster.jpg").string());
  const fs::path second = tmp / "Lib/Cinema/Movies/Heat 2";
  // The same index entry works a second time only because copying left the image in place with its
  // recorded bytes.
  EXPECT_EQ(Engine::recover_or_generate_poster(host, video.string(), second.string(), titled("Heat"), lasting(0.0),
                                               index, true, false, false),
            (second / "poster.jpg").string());
  EXPECT_TRUE(fs::exists(library_image));
  EXPECT_EQ(test::read_file(second / "poster.jpg"), "no extension");
}

TEST_F(Recovery, AGrabbedFrameIsJournalledAsAGeneratedPoster) {
  tools.ffmpeg.then(test::FakeToolStep::prints(std::string(2048, 'f')));
  EXPECT_EQ(recover(no_index, true), (target / "poster.jpg").string());
  EXPECT_EQ(fs::file_size(target / "poster.jpg"), 2048u);
  ASSERT_EQ(host.manifest().size(), 1u);
  // The entry names the video as the origin, since a grabbed frame has no image file that it came
  // from.
  EXPECT_EQ(host.manifest()[0].original_src, video.string());
  EXPECT_EQ(host.manifest()[0].final_dst, (target / "poster.jpg").string());
  EXPECT_EQ(host.manifest()[0].action, "generated_poster");
  EXPECT_EQ(host.manifest()[0].dry_run, std::optional<bool>(false));
  ASSERT_EQ(tools.ffmpeg.calls().size(), 1u);
  // Position 3 holds the seek value, after the tool path, "-nostdin" and "-ss". 15% of 6000 s is
  // 900 s.
  EXPECT_EQ(tools.ffmpeg.calls()[0].at(3), "900.00");
  EXPECT_EQ(test::input_of(tools.ffmpeg.calls()[0]), video.string());
  EXPECT_TRUE(host.log.empty());
}

TEST_F(Recovery, NoFrameWithoutTheSettingOrInADryRunOrOverAnExistingPoster) {
  // This is a standing answer that would give a valid frame, so an empty result shows that ffmpeg
  // was not asked at all. The step queued below takes precedence over it for one call.
  tools.ffmpeg.otherwise(test::FakeToolStep::prints(std::string(2048, 'f')));
  EXPECT_EQ(recover(no_index, false, false, false), std::nullopt);
  EXPECT_EQ(recover(no_index, false, true, true), std::nullopt);
  EXPECT_TRUE(tools.ffmpeg.calls().empty());
  EXPECT_TRUE(host.manifest().empty());
  // A failed grab gives none and journals nothing.
  tools.ffmpeg.then(test::FakeToolStep::prints("short"));
  EXPECT_EQ(recover(no_index), std::nullopt);
  EXPECT_TRUE(host.manifest().empty());
  EXPECT_FALSE(fs::exists(target / "poster.jpg"));
}

TEST_F(Recovery, AMovingRunGrabsFromTheCommittedFile) {
  const fs::path committed = target / "Heat (1995).mkv";
  fs::create_directories(target);
  // After the rename nothing is left at the source path, so the frame has to be read from the
  // committed file, as in a run that has already moved the video.
  fs::rename(video, committed);
  tools.ffmpeg.then(test::FakeToolStep::prints(std::string(1024, 'c')));
  EXPECT_EQ(recover(no_index, false, false, true, committed.string()), (target / "poster.jpg").string());
  ASSERT_EQ(tools.ffmpeg.calls().size(), 1u);
  EXPECT_EQ(test::input_of(tools.ffmpeg.calls()[0]), committed.string());
  // The journal still names the source the video came from.
  ASSERT_EQ(host.manifest().size(), 1u);
  EXPECT_EQ(host.manifest()[0].original_src, video.string());
}

// The adapter fits any host object with the host contract's three operations.
struct ContractShapedHost {
  // Calls are kept as text in one list, so a single comparison checks the arguments and the order
  // across the three operations.
  std::vector<std::string> calls;
  std::pair<bool, std::string> safe_transfer_file(const std::string& src, const std::string& dst, bool copy_only,
                                                  const std::string& known_sha256, std::optional<bool> dry_run) {
    calls.push_back("transfer " + src + " " + dst + (copy_only ? " copy" : " move") + (known_sha256.empty() ? "" : " sha") +
                    (dry_run.value_or(false) ? " dry" : ""));
    return {true, dst};
  }
  void _log_manifest_entry(const std::string& original_src, const std::string& final_dst, const std::string& action,
                           std::optional<bool> dry_run) {
    // An unset flag counts as dry here but as not dry in the transfer above. The test passes false
    // here and true there, so a flag lost by the adapter would change the recorded text in both
    // cases.
    calls.push_back("manifest " + original_src + " " + final_dst + " " + action + (dry_run.value_or(true) ? " dry" : ""));
  }
  void append_log(const std::string& text) { calls.push_back("log " + text); }
};

TEST(CinemaSidecarHostAdapter, ForwardsTheThreeOperations) {
  ContractShapedHost contract;
  CinemaSidecarHostAdapter<ContractShapedHost> host(contract);
  CinemaSidecarHost& sidecars = host;
  // The sidecar interface has no digest argument, while the host contract does. The adapter passes
  // an empty one, which is why the expected text has no " sha".
  EXPECT_EQ(sidecars.safe_transfer_file("/a", "/b", true, true), (std::pair<bool, std::string>{true, "/b"}));
  sidecars._log_manifest_entry("/a", "/b", "generated_poster", false);
  sidecars.append_log("line");
  EXPECT_EQ(contract.calls,
            (std::vector<std::string>{"transfer /a /b copy dry", "manifest /a /b generated_poster", "log line"}));
}

TEST(RecoveryReal, AMovingRunGetsAFrameOfTheCommittedVideo) {
  test::TempDir tmp;
  test::InstalledMediaTools tools;
  test::RecordingCinemaHost host;
  const fs::path source = tmp / "Sources/Heat/Heat.1995.mp4";
  fs::create_directories(source.parent_path());
  test::make_time_coloured_clip(source);
  const fs::path target = tmp / "Lib/Movies/Heat (1995)";
  const fs::path committed = target / "Heat (1995).mp4";
  // The video is really moved first, so the call below receives a source path that no longer
  // exists and depends on the committed path.
  ASSERT_TRUE(host.safe_transfer_file(source.string(), committed.string(), false, false).first);
  ASSERT_FALSE(fs::exists(source));
  test::CaptureStderr err;
  const auto poster = Engine::recover_or_generate_poster(host, source.string(), target.string(), titled("Heat"),
                                                         lasting(12.0), ManifestImageIndex{}, false, false, true,
                                                         committed.string());
  EXPECT_EQ(err.text(), "");
  ASSERT_EQ(poster, (target / "poster.jpg").string());
  // A duration of 12 s seeks to 2.00 s, inside the clip's short green stretch; a frame from well
  // before or after it would be red or blue.
  const test::FrameColour colour = test::frame_colour(target / "poster.jpg");
  EXPECT_EQ(colour.width, 320);
  EXPECT_GT(colour.green, 60.0);
  EXPECT_LT(colour.red, 30.0);
  EXPECT_LT(colour.blue, 30.0);
}

}  // namespace
}  // namespace kestrix
