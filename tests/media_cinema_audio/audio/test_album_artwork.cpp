/*
 * Runs the album artwork engine on real files in a temporary directory and checks which booklets
 * and which cover reach the album folder. A test lays out files, then calls run(), which passes
 * the track, the album folder, the image index and the recording host to the engine. The host
 * performs the transfers and keeps them in order, so both the requests and the resulting files can
 * be compared. The tests pin a sequence: booklets first, then a cover already in the album folder,
 * then the source folder's images, then the index. Extraction of an embedded picture is tested
 * with real media tools.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "../probe/media_fixtures.hpp"
#include "kestrix/io_atomic/files/hashes.hpp"
#include "kestrix/media_cinema_audio/audio/audio_artwork_engine.hpp"
#include "recording_host.hpp"
#include "support/capture_stderr.hpp"

namespace kestrix {
namespace {

namespace fs = std::filesystem;

// An image an earlier run placed, with the bytes its line named: those `file` holds now (none for
// a file that is not there).
PastImage past(const std::string& stem, const std::filesystem::path& file) {
  // The size and digest are read at the time of the call, so the file must already hold the bytes
  // the entry should name. Without a regular file they stay 0 and empty.
  PastImage p{stem, file.string(), 0, ""};
  std::error_code ec;
  if (std::filesystem::is_regular_file(file, ec)) {
    p.size = static_cast<std::int64_t>(std::filesystem::file_size(file));
    p.sha256 = calc_sha256(file.string());
  }
  return p;
}
using Engine = AudioArtworkAndBookEngine;

// Directory iteration has no fixed order, so the names are sorted to compare with literal lists. A
// missing folder gives an empty list.
std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// resize_file needs an existing file, so an empty one is written first; growing it sets the size
// without writing the content out.
void sparse_file(const fs::path& p, std::uintmax_t size) {
  test::write_file(p, "");
  fs::resize_file(p, size);
}

// A source folder with a track, and an album folder in the library.
struct AlbumArtwork : ::testing::Test {
  // Must stay declared before src and album, whose initialisers use it: members are initialised in
  // declaration order.
  test::TempDir tmp;
  test::RecordingHost host;
  ManifestImageIndex index;
  fs::path src = tmp / "Rips/Harbour Lights (1969)";
  fs::path album = tmp / "Library/Music/Band/Harbour Lights (1969)";
  std::string track;

  void SetUp() override {
    fs::create_directories(src);
    fs::create_directories(album);
    track = (src / "01 Song.mp3").string();
    test::write_file(track, "not really audio");
  }
  // No ffmpeg run may find a picture: the tool path points at nothing.
  test::ScopedToolPaths no_tools{"/nonexistent/ffmpeg", "/nonexistent/ffprobe", "/nonexistent/fpcalc"};

  // Reads track and album when called, so a test may reassign them first. The defaults copy for
  // real; run(false) moves.
  std::optional<std::string> run(bool copy_only = true, bool dry_run = false) {
    return Engine::pair_or_extract_album_cover_and_booklet(host, track, album.string(), index, copy_only, dry_run);
  }
  // Lists requests in call order, including failed ones, since the host records a transfer before
  // deciding its outcome.
  std::vector<std::string> transferred_names() const {
    std::vector<std::string> out;
    for (const auto& t : host.transfers) out.push_back(fs::path(t.src).filename().string() + " > " + fs::path(t.dst).filename().string());
    return out;
  }
};

// In byte order 'F' (70) comes before 'c' (99), so Folder.jpg wins; a sort that ignores case would
// put cover.jpg first. The file contents show which image landed.
TEST_F(AlbumArtwork, FolderJpgSortsBeforeCoverJpgAndLandsAsCoverJpg) {
  test::write_file(src / "cover.jpg", "second");
  test::write_file(src / "Folder.jpg", "first");
  EXPECT_EQ(run(), (album / "cover.jpg").string());
  EXPECT_EQ(test::read_file(album / "cover.jpg"), "first");
  EXPECT_EQ(transferred_names(), std::vector<std::string>{"Folder.jpg > cover.jpg"});
  EXPECT_TRUE(host.transfers[0].copy_only);
}

TEST_F(AlbumArtwork, TheExtensionIsLowerCased) {
  test::write_file(src / "front.PNG", "png");
  EXPECT_EQ(run(), (album / "cover.png").string());
  // The placed cover has to go, or it would end the next call before the source images are
  // considered. The source image goes too, because run() copied it and left it there.
  fs::remove(album / "cover.png");
  fs::remove(src / "front.PNG");
  test::write_file(src / "front.JPEG", "jpeg");
  EXPECT_EQ(run(), (album / "cover.jpeg").string());
  fs::remove(album / "cover.jpeg");
  fs::remove(src / "front.JPEG");
  test::write_file(src / "Capa.NEF", "raw");
  EXPECT_EQ(run(), (album / "cover.nef").string());
}

// The limit is inclusive: 50 * 1024 * 1024 = 52428800 bytes is taken, and one byte more is left
// behind.
TEST_F(AlbumArtwork, BookletsUpToFiftyMebibytes) {
  sparse_file(src / "Booklet.pdf", 52428800);
  sparse_file(src / "Liner Notes.pdf", 52428801);
  sparse_file(src / "Digital Guide.pdf", 10);
  run();
  EXPECT_EQ(transferred_names(), (std::vector<std::string>{"Booklet.pdf > Booklet.pdf", "Digital Guide.pdf > Digital Guide.pdf"}));
  EXPECT_EQ(fs::file_size(album / "Booklet.pdf"), 52428800u);
  EXPECT_FALSE(fs::exists(album / "Liner Notes.pdf"));
}

TEST_F(AlbumArtwork, BookletsByNameOrAlbumKey) {
  for (const char* name : {"harbour_lights.pdf", "lights.pdf", "scans.pdf", "---.pdf", "Album Cover.pdf", "notes.PDF",
                           "encarte.txt"}) {
    test::write_file(src / name, "pdf");
  }
  run();
  // Part of the album's name is enough, as lights.pdf shows. The name ---.pdf has no letters or
  // digits to compare and still qualifies here, while scans.pdf does not and encarte.txt is no
  // PDF.
  EXPECT_EQ(transferred_names(), (std::vector<std::string>{"---.pdf > ---.pdf", "Album Cover.pdf > Album Cover.pdf",
                                                           "harbour_lights.pdf > harbour_lights.pdf",
                                                           "lights.pdf > lights.pdf"}));
}

// With ABC as the album name even abc.pdf stays behind, and so does ---.pdf, which a longer name
// lets through. The source folder keeps its long name, which shows that the key comes from the
// album folder.
TEST_F(AlbumArtwork, AShortAlbumKeyLetsOnlyBookletWordsQualify) {
  album = tmp / "Library/Music/Band/ABC (1999)";
  fs::create_directories(album);
  for (const char* name : {"abc.pdf", "---.pdf", "booklet abc.pdf"}) test::write_file(src / name, "pdf");
  run();
  EXPECT_EQ(transferred_names(), std::vector<std::string>{"booklet abc.pdf > booklet abc.pdf"});
}

TEST_F(AlbumArtwork, ABookletWhoseNameIsTakenStaysAndASecondCallPairsNothingTwice) {
  test::write_file(src / "Booklet.pdf", "new");
  test::write_file(album / "Booklet.pdf", "old");
  test::write_file(src / "cover.jpg", "cover");
  EXPECT_EQ(run(), (album / "cover.jpg").string());
  EXPECT_EQ(test::read_file(album / "Booklet.pdf"), "old");
  // The host would record a refused transfer as well, so the absence of Booklet.pdf means that
  // none was requested.
  EXPECT_EQ(transferred_names(), std::vector<std::string>{"cover.jpg > cover.jpg"});
  // Again: the cover now present ends the call.
  host.transfers.clear();
  EXPECT_EQ(run(), (album / "cover.jpg").string());
  EXPECT_TRUE(host.transfers.empty());
}

TEST_F(AlbumArtwork, AGenericSourceFolderGivesNoBookletButStillACover) {
  src = tmp / " Downloads ";
  fs::create_directories(src);
  // The engine is given the track, not src, so changing src alone would leave it looking at the
  // old folder.
  track = (src / "track.mp3").string();
  test::write_file(track, "x");
  test::write_file(src / "booklet.pdf", "pdf");
  test::write_file(src / "folder.jpg", "cover");
  EXPECT_EQ(run(), (album / "cover.jpg").string());
  EXPECT_EQ(transferred_names(), std::vector<std::string>{"folder.jpg > cover.jpg"});
}

// Cover.PNG is recognised despite its capitals and returned as spelled. The booklet is still
// transferred, but folder.jpg is not requested.
TEST_F(AlbumArtwork, ACoverInTheAlbumFolderEndsTheCallAfterTheBooklets) {
  test::write_file(album / "Cover.PNG", "present");
  test::write_file(src / "booklet.pdf", "pdf");
  test::write_file(src / "folder.jpg", "cover");
  EXPECT_EQ(run(), (album / "Cover.PNG").string());
  EXPECT_EQ(transferred_names(), std::vector<std::string>{"booklet.pdf > booklet.pdf"});
}

TEST_F(AlbumArtwork, ADryRunWritesNothingAndReturnsTheWouldBePath) {
  test::write_file(album / "Cover.PNG", "present");  // the album folder's own cover is not looked for in a dry run
  test::write_file(src / "booklet.pdf", "pdf");
  test::write_file(src / "front.png", "cover");
  // The call asks for a move, so a real transfer would change both listings, not just the album's.
  const auto before_src = entries(src);
  const auto before_album = entries(album);
  EXPECT_EQ(run(false, true), (album / "cover.png").string());
  EXPECT_EQ(entries(src), before_src);
  EXPECT_EQ(entries(album), before_album);
  // Stops here on a wrong count, because the loop below would pass without checking anything if
  // the list were empty.
  ASSERT_EQ(host.transfers.size(), 2u);
  for (const auto& t : host.transfers) EXPECT_TRUE(t.dry_run);
  EXPECT_TRUE(host.manifest.empty());

  // Nothing to take: no value, and no extraction is tried.
  fs::remove(src / "front.png");
  host.transfers.clear();
  EXPECT_EQ(run(false, true), std::nullopt);
}

TEST_F(AlbumArtwork, AFailedTransferFallsThroughToTheNextCandidateThenTheIndex) {
  test::write_file(src / "album.jpg", "a");
  test::write_file(src / "cover.jpg", "c");
  const fs::path earlier = tmp / "Library/Photos/2020/front";  // stored without an extension
  fs::create_directories(earlier.parent_path());
  test::write_file(earlier, "from an earlier run");
  // The entries for gone.jpg and x.jpg name files that do not exist, and no transfer is requested
  // for them. The last entry is built after its file was written, so its size and digest match.
  index[manifest_image_folder_key(src.string())] = {past("cover", tmp / "gone.jpg"), past("holiday", tmp / "x.jpg"),
                                                      past("front", earlier)};
  // Fails a transfer unless its source lies directly in the 2020 folder, so both source images are
  // tried and refused before the index supplies the cover.
  host.fails = [](const test::RecordingHost::Transfer& t) { return fs::path(t.src).parent_path().filename() != "2020"; };
  EXPECT_EQ(run(false), (album / "cover.jpg").string());
  EXPECT_EQ(transferred_names(), (std::vector<std::string>{"album.jpg > cover.jpg", "cover.jpg > cover.jpg",
                                                           "front > cover.jpg"}));
  EXPECT_EQ(test::read_file(album / "cover.jpg"), "from an earlier run");
  EXPECT_FALSE(fs::exists(earlier));  // moved when not copying, as the earlier run placed it
}

TEST_F(AlbumArtwork, MovingTakesBookletsAndTheCoverOutOfTheSourceFolder) {
  test::write_file(src / "booklet.pdf", "pdf");
  test::write_file(src / "cover.png", "cover");
  EXPECT_EQ(run(false), (album / "cover.png").string());
  EXPECT_EQ(entries(src), std::vector<std::string>{"01 Song.mp3"});
  EXPECT_EQ(entries(album), (std::vector<std::string>{"booklet.pdf", "cover.png"}));
}

// SetUp's track is plain text and the tool path leads nowhere, so extraction cannot succeed. The
// empty album listing also rules out a leftover partial file.
TEST_F(AlbumArtwork, AFailedExtractionGivesNoValueAndNoManifestLine) {
  test::CaptureStderr err;
  EXPECT_EQ(run(), std::nullopt);
  EXPECT_NE(err.text().find("[AUDIO COVER EXTRACT I/O WARNING] '01 Song.mp3': "), std::string::npos);
  EXPECT_TRUE(host.manifest.empty());
  EXPECT_EQ(entries(album), std::vector<std::string>{});
}

TEST_F(AlbumArtwork, AnEmbeddedPictureBecomesCoverJpgAndIsJournalled) {
  test::InstalledMediaTools tools;
  const fs::path art = tmp / "art.jpg";
  test::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x64:rate=1", "-frames:v", "1", art.string()});
  // The picture stream is copied, not encoded again, so the cover can be compared with art.jpg
  // byte for byte.
  test::ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-i", art.string(), "-map", "0:a", "-map", "1:v",
                "-c:a", "libmp3lame", "-c:v", "copy", "-f", "mp3", track});
  EXPECT_EQ(run(), (album / "cover.jpg").string());
  EXPECT_EQ(test::read_file(album / "cover.jpg"), test::read_file(art));
  // This line comes from the engine's own log call: the host's transfers write copied or
  // moved_atomic, never generated_poster.
  ASSERT_EQ(host.manifest.size(), 1u);
  EXPECT_EQ(host.manifest[0].original_src, track);
  EXPECT_EQ(host.manifest[0].final_dst, (album / "cover.jpg").string());
  EXPECT_EQ(host.manifest[0].action, "generated_poster");
  EXPECT_EQ(host.manifest[0].dry_run, std::optional<bool>(false));
}

TEST_F(AlbumArtwork, AnExistingCoverJpgStaysByteForByte) {
  test::InstalledMediaTools tools;
  const fs::path art = tmp / "art.jpg";
  test::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x64:rate=1", "-frames:v", "1", art.string()});
  // The track carries a real picture, so extraction would have something to put over the user's
  // cover. With the fixture's text track the test would prove nothing.
  test::ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-i", art.string(), "-map", "0:a", "-map", "1:v",
                "-c:a", "libmp3lame", "-c:v", "copy", "-f", "mp3", track});
  test::write_file(album / "cover.jpg", "the user's cover");
  EXPECT_EQ(run(), (album / "cover.jpg").string());
  EXPECT_EQ(test::read_file(album / "cover.jpg"), "the user's cover");
  EXPECT_TRUE(host.manifest.empty());
  EXPECT_EQ(entries(album), std::vector<std::string>{"cover.jpg"});
}

TEST_F(AlbumArtwork, AMissingSourceFolderSkipsTheSourceStepsQuietly) {
  // Removes the track along with the folder. The index key can still be made from the path, so the
  // recovery step has an entry to find.
  fs::remove_all(src);
  test::write_file(tmp / "kept.jpg", "kept");
  index[manifest_image_folder_key(src.string())] = {past("cover", tmp / "kept.jpg")};
  test::CaptureStderr err;
  EXPECT_EQ(run(), (album / "cover.jpg").string());  // the earlier run's cover still counts
  const std::string text = err.text();
  EXPECT_EQ(text.find("[AUDIO BOOKLET WARNING]"), std::string::npos);
  EXPECT_EQ(text.find("[AUDIO COVER SCAN WARNING]"), std::string::npos);
  EXPECT_EQ(transferred_names(), std::vector<std::string>{"kept.jpg > cover.jpg"});
}

// An earlier run's cover is taken back only while it holds the bytes its line named: one changed
// since (same size, other bytes), or a link in its place, stays where it is, with a line.
TEST_F(AlbumArtwork, AnEarlierCoverThatChangedIsLeftWhereItIs) {
  fs::remove_all(src);
  const fs::path stored = tmp / "Library/Photos/2020/cover.jpg";
  fs::create_directories(stored.parent_path());
  test::write_file(stored, "the cover");
  // The entry must be made before the next write, so that it holds the digest of the old text.
  index[manifest_image_folder_key(src.string())] = {past("cover", stored)};
  // Both texts are nine bytes long, so the size still matches and only the digest shows the
  // change.
  test::write_file(stored, "THE COVER");
  test::CaptureStderr err;
  EXPECT_EQ(run(false, false), std::nullopt);
  EXPECT_EQ(test::read_file(stored), "THE COVER");
  EXPECT_TRUE(host.transfers.empty());
  EXPECT_NE(err.text().find("[AUDIO COVER RECOVERY WARNING] '" + stored.string() +
                            "' is not taken back: it is not the file its run journalled (its bytes are not the ones "
                            "its line journalled)"),
            std::string::npos)
      << err.text();

  // The link's target holds exactly the bytes the entry names, so a check that followed the link
  // would accept it. The refusal must come from its being a link.
  test::write_file(tmp / "same.jpg", "the cover");
  fs::remove(stored);
  fs::create_symlink(tmp / "same.jpg", stored);
  test::CaptureStderr err2;
  EXPECT_EQ(run(false, false), std::nullopt);
  EXPECT_TRUE(fs::is_symlink(stored));
  EXPECT_EQ(test::read_file(tmp / "same.jpg"), "the cover");
  EXPECT_TRUE(host.transfers.empty());
  EXPECT_NE(err2.text().find("(it is a link)"), std::string::npos) << err2.text();
}

TEST(ManifestImageIndexKey, AbsoluteLexicallyNormalCaseKept) {
  // The dot goes, c and the following .. cancel out, and the trailing slash is dropped, leaving
  // /a/B/D. These folders need not exist.
  EXPECT_EQ(manifest_image_folder_key("/a/B/./c/../D/"), "/a/B/D");
  EXPECT_EQ(manifest_image_folder_key("/a//b"), "/a/b");
  EXPECT_NE(manifest_image_folder_key("/a/B"), manifest_image_folder_key("/a/b"));
  // A relative path is made absolute from the working directory, which varies, so only the leading
  // slash is checked.
  EXPECT_EQ(manifest_image_folder_key("rel/x").front(), '/');
}

}  // namespace
}  // namespace kestrix
