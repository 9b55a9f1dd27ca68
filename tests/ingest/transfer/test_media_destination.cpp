/*
 * Checks where compute_media_destination_for_file sends a file, as a path below a fresh temporary
 * root. A test fills a request (source file, media type, folder suffix, layout index, root,
 * dry-run flag) and passes it with the services built by Fakes, so dates, places and tags are
 * fixed and only the path rules are under test. The expected strings are the full relative path,
 * which makes a change in any folder level or in the file name visible. The last test leaves the
 * fakes aside and calls the default services directly.
 */
#include "kestrix/ingest/transfer/media_destination.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "kestrix/io_atomic/paths/errors.hpp"
#include "recording_host.hpp"
#include "support/temp_dir.hpp"

namespace kestrix {
namespace {

namespace fs = std::filesystem;
using test::RecordingHost;
using test::TempDir;
using transfer::compute_media_destination_for_file;
using transfer::DestinationRequest;
using transfer::DestinationServices;

// Services with fixed answers: capture date 2019-05-04, the given place, cinema and audio records.
struct Fakes {
  // Already a clean folder name, so the layouts that use a place must show it unchanged.
  std::string place = "Lisboa - 11";
  CinemaMeta meta;
  AudioProbeInfo audio;
  std::string prefix;
  bool audiobook = false;
  // Counts lookups so that a test can show that layouts without a place folder do not ask for one.
  int place_calls = 0;

  // The entries are matched to the services by position, so their order matters. Most capture
  // this: the Fakes object must outlive the returned services, and a field changed after the call
  // is still seen by them.
  DestinationServices services() {
    // The path is ignored, so every file was taken on 2019-05-04, even one whose name carries
    // another date.
    return {[](const std::string&) { return transfer::make_media_datetime(2019, 5, 4, 10, 0, 0); },
            [this](const std::string&) {
              ++place_calls;
              return place;
            },
            [](const std::string&) { return VideoProbeInfo{}; },
            [this](const std::string&, const VideoProbeInfo&) { return meta; },
            [this](const std::string&) { return audio; },
            [](const AudioProbeInfo& a) { return a.artist; },
            [this](const AudioProbeInfo&) { return prefix; },
            [this](const std::string&, const AudioProbeInfo&) { return audiobook; }};
  }
};

// lexically_relative works on the text alone and touches no disk, so it also serves for dry runs
// where the path does not exist.
std::string rel(const TempDir& dir, const std::string& p) { return fs::path(p).lexically_relative(dir.path()).string(); }

struct PhotoCase {
  int idx;
  const char* file;
  const char* expected;  // below the root
};

TEST(MediaDestination, PhotosOverEveryLayout) {
  // Layout 0 sorts by month, 1 by Pictures or Videos, 2 by place and 3 by month and then place; -1
  // and 7 are outside the range and act like 0. The unknown extension .xyz goes to Pictures but is
  // named video_. A file already named in the photo_ pattern keeps its own 2021 name while its
  // folders still follow the 2019 capture date.
  const std::vector<PhotoCase> cases = {
      {0, "IMG_0042.JPG", "Kestrix media/2019/05/photo_2019_05_04_000001.jpg"},
      {1, "IMG_0042.jpg", "Kestrix media/2019/Pictures/photo_2019_05_04_000001.jpg"},
      {1, "clip.MOV", "Kestrix media/2019/Videos/video_2019_05_04_000001.mov"},
      {1, "scan.xyz", "Kestrix media/2019/Pictures/video_2019_05_04_000001.xyz"},
      {2, "a.jpg", "Kestrix media/2019/Lisboa - 11/photo_2019_05_04_000001.jpg"},
      {3, "a.jpg", "Kestrix media/2019/05/Lisboa - 11/photo_2019_05_04_000001.jpg"},
      {-1, "a.jpg", "Kestrix media/2019/05/photo_2019_05_04_000001.jpg"},
      {7, "a.jpg", "Kestrix media/2019/05/photo_2019_05_04_000001.jpg"},
      {0, "photo_2021_07_04_000123.jpg", "Kestrix media/2019/05/photo_2021_07_04_000123.jpg"},
  };
  RecordingHost host;
  for (const auto& c : cases) {
    // A new root for each case, so no file or folder of an earlier case can affect the result.
    TempDir dir;
    Fakes fakes;
    DestinationRequest req{(dir / "in" / c.file).string(), "photos", "", c.idx, dir.str(), false};
    std::string out = compute_media_destination_for_file(host, req, fakes.services());
    EXPECT_EQ(rel(dir, out), c.expected) << c.idx << " " << c.file;
    EXPECT_TRUE(fs::is_directory(fs::path(out).parent_path())) << c.expected;
    // A place lookup is made once for layouts 2 and 3 and not at all for the others.
    EXPECT_EQ(fakes.place_calls, (c.idx == 2 || c.idx == 3) ? 1 : 0);
  }
}

TEST(MediaDestination, PlaceBecomesACleanFolderName) {
  RecordingHost host;
  // Used as they are, ".." would climb out of the year folder and "." or an empty label would drop
  // a level. These become Unknown, while "a/b:c" only loses its separators and gives the single
  // folder abc.
  for (const char* label : {"..", ".", "", "a/b:c"}) {
    TempDir dir;
    Fakes fakes;
    fakes.place = label;
    DestinationRequest req{(dir / "a.jpg").string(), "photos", "trip", 2, dir.str(), false};
    std::string out = compute_media_destination_for_file(host, req, fakes.services());
    const std::string expected_folder = std::string(label) == "a/b:c" ? "abc" : "Unknown";
    EXPECT_EQ(rel(dir, out), "Kestrix trip/2019/" + expected_folder + "/photo_2019_05_04_000001.jpg") << label;
  }
}

TEST(MediaDestination, EmptyRootIsRefusedAndNothingIsMade) {
  TempDir dir;
  const fs::path cwd = fs::current_path();
  // An empty root could turn into a path relative to the working directory, so the test moves into
  // an empty folder where anything made by mistake would show.
  fs::current_path(dir.path());
  RecordingHost host;
  Fakes fakes;
  // A root of spaces alone counts as empty too.
  for (const char* root : {"", "   "}) {
    DestinationRequest req{"/x/a.jpg", "photos", "", 0, root, false};
    EXPECT_THROW(compute_media_destination_for_file(host, req, fakes.services()), InvalidArgumentError);
  }
  EXPECT_TRUE(fs::is_empty(dir.path()));
  // Must run before dir is destroyed, or the process would be left in a deleted folder.
  fs::current_path(cwd);
}

TEST(MediaDestination, DryRunMakesNoFolderAndGivesTheSamePath) {
  TempDir dir;
  RecordingHost host;
  Fakes fakes;
  // The root itself does not exist yet, so the dry run may not create even that.
  DestinationRequest req{(dir / "x.jpg").string(), "photos", "...", 0, (dir / "root").string(), true};
  std::string dry = compute_media_destination_for_file(host, req, fakes.services());
  EXPECT_FALSE(fs::exists(dir / "root"));
  // The dry run has to come first: the real call makes the folders whose absence was just checked.
  req.dry_run = false;
  EXPECT_EQ(compute_media_destination_for_file(host, req, fakes.services()), dry);
  EXPECT_EQ(rel(dir, dry), "root/Kestrix media/2019/05/photo_2019_05_04_000001.jpg");
}

TEST(MediaDestination, SuffixesThatCleanToNothingGiveMedia) {
  RecordingHost host;
  // CON is a reserved device name on Windows and is dropped on this platform as well. The type
  // "other" keeps the source name, a.bin.
  for (const char* suffix : {"", "...", "CON"}) {
    TempDir dir;
    Fakes fakes;
    DestinationRequest req{(dir / "a.bin").string(), "other", suffix, 0, dir.str(), false};
    EXPECT_EQ(rel(dir, compute_media_destination_for_file(host, req, fakes.services())),
              "Kestrix media/2019/05/a.bin")
        << suffix;
  }
}

struct MovieCase {
  const char* kind;
  bool extra;
  int season;
  const char* expected;
};

TEST(MediaDestination, MoviesTree) {
  // The season is padded to two digits, 3 giving "Season 03". For an extra, the Extras folder
  // takes the place of the season folder, and music videos get no folder of their own.
  const std::vector<MovieCase> cases = {
      {"series", false, 3, "Kestrix media/Series/Show/Season 03/Stem.mkv"},
      {"series", false, 12, "Kestrix media/Series/Show/Season 12/Stem.mkv"},
      {"series", true, 3, "Kestrix media/Series/Show/Extras/Stem.mkv"},
      {"music_video", false, 0, "Kestrix media/Music Videos/Stem.mkv"},
      {"movie", false, 0, "Kestrix media/Movies/Show/Stem.mkv"},
      {"movie", true, 0, "Kestrix media/Movies/Show/Extras/Stem.mkv"},
  };
  RecordingHost host;
  for (const auto& c : cases) {
    for (int idx : {0, 3, -1}) {  // the layout plays no part
      TempDir dir;
      Fakes fakes;
      fakes.meta.media_kind = c.kind;
      fakes.meta.is_extra = c.extra;
      fakes.meta.season = c.season;
      fakes.meta.folder_name = "Show";
      fakes.meta.canonical_stem = "Stem";
      // The source extension is upper case and the expected names end in .mkv, so lowering it is
      // checked in every row.
      DestinationRequest req{(dir / "in/file.MKV").string(), "movies", "", idx, dir.str(), false};
      EXPECT_EQ(rel(dir, compute_media_destination_for_file(host, req, fakes.services())), c.expected);
    }
  }
}

TEST(MediaDestination, ComposedNamesStayWithin255Bytes) {
  TempDir dir;
  RecordingHost host;
  Fakes fakes;
  fakes.meta.media_kind = "movie";
  fakes.meta.folder_name = "Long";
  fakes.meta.canonical_stem.clear();
  // Each é takes two bytes, so the stem is 300 bytes and has to be cut. With ".webm" taking 5 of
  // the 255, at most 125 whole characters fit.
  for (int i = 0; i < 150; ++i) fakes.meta.canonical_stem += "é";
  DestinationRequest req{(dir / "x.webm").string(), "movies", "", 0, dir.str(), false};
  std::string name = fs::path(compute_media_destination_for_file(host, req, fakes.services())).filename().string();
  EXPECT_LE(name.size(), 255u);
  // The name must end in a whole é before the extension: a cut by bytes could leave half a
  // character, and a cut of the finished name would lose the extension.
  EXPECT_TRUE(name.ends_with("é.webm")) << name;

  // Layout 2 joins artist, album and title: 150 + 3 + 150 + 3 + 1 bytes plus ".flac" make 312, so
  // the limit must hold for the joined name and not just for each part.
  fakes.audio.artist = std::string(150, 'A');
  fakes.audio.album = std::string(150, 'B');
  fakes.audio.title = "T";
  DestinationRequest music{(dir / "t.flac").string(), "music", "", 2, dir.str(), false};
  name = fs::path(compute_media_destination_for_file(host, music, fakes.services())).filename().string();
  EXPECT_LE(name.size(), 255u);
  EXPECT_TRUE(name.ends_with(".flac")) << name;
}

struct MusicCase {
  int idx;
  const char* artist;
  const char* date;
  const char* prefix;
  bool audiobook;
  const char* expected;
};

TEST(MediaDestination, MusicTree) {
  // Layout 0 uses an album folder with the year, 1 an album folder without it, 2 puts artist and
  // album into the file name and leaves out the track prefix, and 3 has no album folder. An
  // unknown artist sends the file to Unidentified under its own name. Layout 4 means audiobook
  // even when the service says no, and a yes from the service overrides layout 0.
  const std::vector<MusicCase> cases = {
      {0, "Band", "1999", "05 - ", false, "Kestrix media/Music/Band/Album (1999)/05 - Title.mp3"},
      {1, "Band", "Unknown Year", "", false, "Kestrix media/Music/Band/Album/Title.mp3"},
      {2, "Band", "1999", "05 - ", false, "Kestrix media/Music/Band/Band - Album - Title.mp3"},
      {3, "Band", "1999", "05 - ", false, "Kestrix media/Music/Band/05 - Title.mp3"},
      {-1, "Band", "1999", "", false, "Kestrix media/Music/Band/Album (1999)/Title.mp3"},
      {7, "Band", "1999", "", false, "Kestrix media/Music/Band/Album (1999)/Title.mp3"},
      {0, "Unknown Artist", "1999", "", false, "Kestrix media/Music/Unidentified/song.mp3"},
      {4, "Band", "1999", "05 - ", false, "Kestrix media/Audiobooks/Writer/Book/song.mp3"},
      {0, "Band", "1999", "D02T05 - ", true, "Kestrix media/Audiobooks/Writer/Book/D02T05 - song.mp3"},
  };
  RecordingHost host;
  for (const auto& c : cases) {
    TempDir dir;
    Fakes fakes;
    fakes.audio.artist = c.artist;
    fakes.audio.album = "Album";
    fakes.audio.title = "Title";
    fakes.audio.date = c.date;
    // Author and book are set in every row, so the music rows also show that these tags are
    // ignored there.
    fakes.audio.author = "Writer";
    fakes.audio.book = "Book";
    fakes.prefix = c.prefix;
    fakes.audiobook = c.audiobook;
    DestinationRequest req{(dir / "in/song.mp3").string(), "music", "", c.idx, dir.str(), false};
    EXPECT_EQ(rel(dir, compute_media_destination_for_file(host, req, fakes.services())), c.expected)
        << c.idx << " " << c.artist;
  }
}

TEST(MediaDestination, DefaultServicesNameTracksThroughTheAudioLibrary) {
  const DestinationServices& s = transfer::default_destination_services();
  AudioProbeInfo a;
  a.artist = "Solo";
  // The album artist wins over the track artist, which keeps a compilation in one folder.
  a.album_artist = "Various Artists";
  a.album = "Hits";
  a.track = "5";
  a.disc = "1";
  EXPECT_EQ(s.effective_artist(a), "Various Artists");
  EXPECT_EQ(s.disc_track_prefix(a), "D01T05 - ");
  // The tags are the same in both calls, so the path alone makes the difference.
  EXPECT_TRUE(s.is_audiobook("/in/book.m4b", a));
  EXPECT_FALSE(s.is_audiobook("/in/song.mp3", a));
}

}  // namespace
}  // namespace kestrix
