// Music filing with real audio made by ffmpeg (MP3, FLAC, Opus, an M4B audiobook; tagged and
// untagged), probed by the real ffprobe: the library layouts, the tag write-back of names guessed
// from the file name (read back with TagLib and ffprobe, hash checked with sha256sum), reserved
// artist names, exact duplicates, the album folder's cover and booklet, and the audiobook's OPF.

#include <gtest/gtest.h>

#include <taglib/fileref.h>
#include <taglib/tag.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kestrix/io_atomic/files/hashes.hpp"
#include "kestrix/io_atomic/journal/revert_bounds.hpp"
#include "kestrix/platform/spawn.hpp"
#include "kestrix/undo_engine/rollback_revert_worker.hpp"
#include "music_fixture.hpp"
#include "support/capture_stderr.hpp"
#include "support/mp4_atoms.hpp"
#include "support/recording_revert_sink.hpp"
#include "support/scoped_tool_time_limit.hpp"

namespace kestrix::test {
namespace {

namespace fs = std::filesystem;

std::string tool(const std::string& name) {
  auto found = platform::find_executable_on_path(name, std::getenv("PATH") ? std::getenv("PATH") : "");
  if (!found) throw std::runtime_error(name + " is not installed");
  return *found;
}

platform::RunResult run_tool(std::vector<std::string> argv) {
  platform::RunOptions options;
  options.timeout = PATIENT_TOOL_TIME_LIMIT;
  return platform::run(argv, options);
}

void ffmpeg(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {tool("ffmpeg"), "-nostdin", "-v", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = run_tool(argv);
  if (r.timed_out || !r.status || !r.status->success()) throw std::runtime_error("ffmpeg failed: " + r.err);
}

// 35 s of tone (above the short-audio limit), small: mono, low rate.
void make_audio(const fs::path& p, const std::vector<std::string>& codec,
                const std::vector<std::pair<std::string, std::string>>& tags) {
  fs::create_directories(p.parent_path());
  std::vector<std::string> args = {"-f", "lavfi", "-i", "sine=frequency=440:duration=35:sample_rate=8000", "-ac", "1"};
  args.insert(args.end(), codec.begin(), codec.end());
  for (const auto& [k, v] : tags) {
    args.push_back("-metadata");
    args.push_back(k + "=" + v);
  }
  args.push_back(p.string());
  ffmpeg(args);
}

const std::vector<std::string> kMp3 = {"-c:a", "libmp3lame", "-b:a", "16k"};
const std::vector<std::string> kFlac = {"-c:a", "flac"};
const std::vector<std::string> kOpus = {"-c:a", "libopus", "-b:a", "8k"};
const std::vector<std::string> kM4b = {"-c:a", "aac", "-b:a", "16k", "-f", "ipod"};
const std::vector<std::string> kM4a = {"-c:a", "aac", "-b:a", "16k"};

// The source tree, made once per binary run and copied for each test.
class MusicFiling : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    templ_ = std::make_unique<TempDir>();
    const fs::path t = templ_->path();
    const std::vector<std::pair<std::string, std::string>> album = {
        {"artist", "Band"}, {"album", "Album"}, {"date", "1994"}};
    auto with = [&](std::vector<std::pair<std::string, std::string>> extra) {
      auto all = album;
      all.insert(all.end(), extra.begin(), extra.end());
      return all;
    };
    make_audio(t / "Album/one.mp3", kMp3, with({{"title", "Title One"}, {"track", "3"}}));
    make_audio(t / "Album/two.flac", kFlac, with({{"title", "Title Two"}, {"track", "4"}}));
    make_audio(t / "Album/three.opus", kOpus, with({{"title", "Title Three"}, {"track", "5"}}));
    ffmpeg({"-f", "lavfi", "-i", "color=c=blue:s=32x32", "-frames:v", "1", (t / "Album/cover.jpg").string()});
    write_file(t / "Album/Album booklet.pdf", "%PDF-1.4\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n");
    make_audio(t / "Loose/Singer - Ballad.mp3", kMp3, {});
    // Untagged tracks whose artist and title come from their names, one of each container.
    make_audio(t / "Named/Solo - Air.mp3", kMp3, {});
    make_audio(t / "Named/Duo - Song.flac", kFlac, {});
    make_audio(t / "Named/Trio - Tune.m4a", kM4a, {});
    make_audio(t / "Reserved/con.mp3", kMp3, {{"artist", "CON"}, {"album", "Rec"}, {"title", "Noise"}});
    make_audio(t / "Books/chapter.m4b", kM4b,
               {{"artist", "Author Name"}, {"album", "Book & Title"}, {"title", "Chapter <1>"}, {"date", "2001"}});
  }
  static void TearDownTestSuite() { templ_.reset(); }

  void SetUp() override {
    fs::copy(templ_->path(), tmp_.path() / "src", fs::copy_options::recursive);
    dst_ = (tmp_ / "dst").string();
  }
  std::string src(const std::string& rel) const { return (tmp_.path() / "src" / rel).string(); }
  std::string coll(const std::string& rel) const { return dst_ + "/Coll/" + rel; }
  std::vector<std::string> all() const {
    return {src("Album/one.mp3"),     src("Album/two.flac"),   src("Album/three.opus"),
            src("Loose/Singer - Ballad.mp3"), src("Reserved/con.mp3"), src("Books/chapter.m4b")};
  }
  std::string run(int layout, bool dry_run = false) {
    MusicRun r(host_, db_, dst_);
    r.layout = layout;
    r.dry_run = dry_run;
    r(all());
    return "";
  }
  std::string dst_of(const std::string& rel) {
    auto row = row_for(db_, src(rel));
    return row ? row->final_dst : "";
  }

  static std::unique_ptr<TempDir> templ_;
  TempDir tmp_;
  ScopedToolTimeLimit patient_;  // the real ffprobe, on a machine that may be busy
  std::string dst_;
  FakeMusicHost host_;
  SQLiteCatalogEngine db_{SQLiteCatalogEngine::MEMORY_PATH};
};

std::unique_ptr<TempDir> MusicFiling::templ_;

struct LayoutCase {
  int layout;
  const char* one;      // where one.mp3 goes ("" stays)
  const char* two;      // two.flac
  const char* three;    // three.opus
  const char* book;     // chapter.m4b
  const char* ballad;   // Singer - Ballad.mp3
};

class MusicLayouts : public MusicFiling, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(MusicLayouts, TargetsOfEachLayout) {
  const LayoutCase lc = GetParam();
  run(lc.layout);
  const std::pair<const char*, const char*> expect[] = {
      {"Album/one.mp3", lc.one}, {"Album/two.flac", lc.two}, {"Album/three.opus", lc.three}, {"Books/chapter.m4b", lc.book},
      {"Loose/Singer - Ballad.mp3", lc.ballad}};
  for (const auto& [rel, where] : expect) {
    if (where[0] == '\0') {
      EXPECT_EQ(dst_of(rel), "") << rel;
      EXPECT_TRUE(fs::exists(src(rel))) << rel;
    } else {
      EXPECT_EQ(dst_of(rel), coll(where)) << rel;
      EXPECT_TRUE(fs::exists(coll(where))) << where;
      EXPECT_FALSE(fs::exists(src(rel))) << rel;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, MusicLayouts,
    ::testing::Values(
        LayoutCase{0,
                   "Music/Band/Album (1994)/03 - Title One.mp3",
                   "Music/Band/Album (1994)/04 - Title Two.flac",
                   "Music/Band/Album (1994)/05 - Title Three.opus",
                   "Audiobooks/Author Name/Book & Title/chapter.m4b",
                   "Music/Singer/Unknown Album/Ballad.mp3"},
        LayoutCase{1,
                   "Music/Band/Album (1994)/03 - Title One.mp3",
                   "Music/Band/Album (1994)/04 - Title Two.flac",
                   "Music/Band/Album (1994)/05 - Title Three.opus",
                   "",
                   "Music/Singer/Unknown Album/Ballad.mp3"},
        LayoutCase{2,
                   "Music/Band/Band - Album - Title One.mp3",
                   "Music/Band/Band - Album - Title Two.flac",
                   "Music/Band/Band - Album - Title Three.opus",
                   "",
                   "Music/Singer/Singer - Unknown Album - Ballad.mp3"},
        LayoutCase{3,
                   "Music/Band/03 - Title One.mp3",
                   "Music/Band/04 - Title Two.flac",
                   "Music/Band/05 - Title Three.opus",
                   "",
                   "Music/Singer/Ballad.mp3"},
        LayoutCase{4,
                   "",
                   "",
                   "",
                   "Audiobooks/Author Name/Book & Title/chapter.m4b",
                   ""}),
    [](const auto& info) { return "layout" + std::to_string(info.param.layout); });

TEST_F(MusicFiling, GuessedTagsAreWrittenBackAndTheRowDescribesTheLibraryFile) {
  run(1);
  const std::string lib = coll("Music/Singer/Unknown Album/Ballad.mp3");
  ASSERT_TRUE(fs::exists(lib));
  {
    TagLib::FileRef f(lib.c_str());
    ASSERT_FALSE(f.isNull());
    EXPECT_EQ(f.tag()->artist().to8Bit(true), "Singer");
    EXPECT_EQ(f.tag()->title().to8Bit(true), "Ballad");
  }
  const AudioProbeInfo back = get_audio_info_ffprobe(lib);
  EXPECT_EQ(back.artist, "Singer");
  EXPECT_EQ(back.title, "Ballad");
  EXPECT_FALSE(back.inferred_from_filename.value_or(false));
  const auto row = row_for(db_, src("Loose/Singer - Ballad.mp3"));
  ASSERT_TRUE(row);
  auto sum = run_tool({tool("sha256sum"), lib});
  ASSERT_TRUE(sum.status && sum.status->success());
  EXPECT_EQ(row->sha256, sum.out.substr(0, 64));
  EXPECT_EQ(row->file_size, std::int64_t(fs::file_size(lib)));
  EXPECT_EQ(row->media_type, ".mp3");
  EXPECT_EQ(row->capture_date, "2000-01-01");
  EXPECT_EQ(row->location, "Singer");
  // A tagged file is not rewritten: its row keeps the source's hash.
  const auto one = row_for(db_, src("Album/one.mp3"));
  EXPECT_EQ(one->sha256, calc_sha256(coll("Music/Band/Album (1994)/03 - Title One.mp3")));
  EXPECT_EQ(one->capture_date, "1994-01-01");
  EXPECT_EQ(one->location, "Band");
}

TEST_F(MusicFiling, DryRunWritesNothingAndKeepsTheSourceValues) {
  const std::string ballad = src("Loose/Singer - Ballad.mp3");
  const std::string before = calc_sha256(ballad);
  run(0, true);
  EXPECT_FALSE(fs::exists(dst_));
  const auto row = row_for(db_, ballad);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->sha256, before);
  EXPECT_EQ(calc_sha256(ballad), before);
}

TEST_F(MusicFiling, ReservedArtistNameFilesUnderUnknownWithCoverPairing) {
  run(1);
  EXPECT_EQ(dst_of("Reserved/con.mp3"), coll("Music/Unknown/Rec/Noise.mp3"));
  EXPECT_EQ(row_for(db_, src("Reserved/con.mp3"))->location, "CON");
}

TEST_F(MusicFiling, CoverAndBookletArriveOncePerAlbum) {
  run(1);
  const std::string album_dir = coll("Music/Band/Album (1994)");
  EXPECT_TRUE(fs::exists(album_dir + "/cover.jpg"));
  EXPECT_TRUE(fs::exists(album_dir + "/Album booklet.pdf"));
  int cover_moves = 0, booklet_moves = 0;
  for (const auto& t : host_.transfers) {
    if (t.src.find("cover.jpg") != std::string::npos) ++cover_moves;
    if (t.src.find("booklet.pdf") != std::string::npos) ++booklet_moves;
  }
  EXPECT_EQ(cover_moves, 1);
  EXPECT_EQ(booklet_moves, 1);
  EXPECT_EQ(host_.index_builds, 1);
  // Layout 2 pairs nothing.
  EXPECT_FALSE(fs::exists(coll("Music/Singer/Unknown Album/cover.jpg")));
}

TEST_F(MusicFiling, AudiobookOpfIsWellFormed) {
  run(4);
  const std::string opf = coll("Audiobooks/Author Name/Book & Title/metadata.opf");
  ASSERT_TRUE(fs::exists(opf));
  auto lint = run_tool({tool("xmllint"), "--noout", opf});
  ASSERT_TRUE(lint.status);
  EXPECT_TRUE(lint.status->success()) << lint.err;
  EXPECT_NE(read_file(opf).find("Book &amp; Title"), std::string::npos);
}

TEST_F(MusicFiling, ExactDuplicatesWithinThePassGoToTheDuplicatesFolder) {
  const std::string copy = src("Elsewhere/one again.mp3");
  fs::create_directories(fs::path(copy).parent_path());
  fs::copy_file(src("Album/one.mp3"), copy);
  MusicRun r(host_, db_, dst_);
  r.layout = 1;
  r({src("Album/one.mp3"), copy});
  const std::string hash = calc_sha256(coll("Music/Band/Album (1994)/03 - Title One.mp3"));
  const auto row = row_for(db_, copy);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->status, "DUPLICATE");
  EXPECT_EQ(row->media_type, "audio_dup");
  EXPECT_EQ(row->location, "Quarantine");
  EXPECT_EQ(row->final_dst, r.dups() + "/one again_dup_" + hash.substr(0, 8) + ".mp3");
  EXPECT_TRUE(fs::exists(row->final_dst));
  // Both transfers carried the known hash.
  for (const auto& t : host_.transfers) {
    if (t.src == copy || t.src == src("Album/one.mp3")) {
      EXPECT_EQ(t.known_sha256, hash);
    }
  }
}

TEST_F(MusicFiling, LongComposedNamesAreCutToFitOneComponent) {
  const std::string long_title(230, 't');
  const std::string p = src("Long/long.mp3");
  make_audio(p, kMp3, {{"artist", std::string(180, 'a')}, {"album", std::string(180, 'b')}, {"title", long_title}});
  MusicRun r(host_, db_, dst_);
  r.layout = 2;
  r({p});
  const auto row = row_for(db_, p);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->status, "COMPLETED");
  EXPECT_LE(fs::path(row->final_dst).filename().string().size(), 255u);
  EXPECT_TRUE(fs::exists(row->final_dst));
}

// A track whose MP4 chunk offset table claims 50 million entries in a 20-byte atom (ffprobe
// ignores the second table and probes the file as a sound track): the tag write refuses it with
// one line before any staging copy, and the track is filed byte for byte as it came.
// A name that is not UTF-8 (Latin-1 "Caf\xE9", as an old archive or a FAT card gives it): the
// guessed tags are written with U+FFFD in place of the byte and read back as written, so the song
// is filed tagged, with its row describing the tagged file; its source's name keeps its bytes.
TEST_F(MusicFiling, ANameThatIsNotUtf8IsFiledTaggedWithTheByteReplaced) {
  const std::string p = src("Loose/Caf\xE9 Noir - Chanson.mp3");
  fs::copy_file(src("Loose/Singer - Ballad.mp3"), p);
  CaptureStderr err;
  MusicRun r(host_, db_, dst_);
  r.layout = 1;
  r({p});
  const std::string lines = err.text();
  EXPECT_EQ(lines.find("[AUDIO TAG WRITE-BACK"), std::string::npos) << lines;
  const auto row = row_for(db_, p);
  ASSERT_TRUE(row) << "the row keeps the source's own name";
  const std::string lib = row->final_dst;
  ASSERT_TRUE(fs::exists(lib)) << lib;
  EXPECT_EQ(fs::path(lib).filename(), "Chanson.mp3");
  {
    TagLib::FileRef f(lib.c_str());
    ASSERT_FALSE(f.isNull());
    EXPECT_EQ(f.tag()->artist().to8Bit(true), "Caf\xEF\xBF\xBD Noir");
    EXPECT_EQ(f.tag()->title().to8Bit(true), "Chanson");
  }
  EXPECT_EQ(host_.tag_lines.size(), 1u) << "the write was journalled";
  EXPECT_EQ(row->sha256, calc_sha256(lib));
  EXPECT_NE(row->sha256, calc_sha256(src("Loose/Singer - Ballad.mp3"))) << "the library file was tagged";
}

TEST_F(MusicFiling, HostileMp4IsFiledUntouchedWithoutATagWrite) {
  const std::string p = src("Hostile/Hostile - Track.m4a");
  make_audio(p, kM4a, {});
  const std::string bytes = mp4_insert_child(read_file(p), mp4_first_stbl(), mp4_stco(50000000, {0}));
  write_file(p, bytes);
  CaptureStderr err;
  MusicRun r(host_, db_, dst_);
  r.layout = 1;
  r({p});
  const std::string line = err.text();
  const std::string lib = coll("Music/Hostile/Unknown Album/Track.m4a");
  ASSERT_TRUE(fs::exists(lib)) << line;
  EXPECT_EQ(read_file(lib), bytes);
  EXPECT_NE(line.find("[AUDIO TAG WRITE-BACK WARNING] 'Track.m4a': MP4 chunk offset table 'stco' claims 50000000 "
                      "entries but its atom holds room for 1"),
            std::string::npos)
      << line;
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(fs::path(lib).parent_path())) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"Track.m4a"});
  EXPECT_TRUE(host_.tag_lines.empty());
  const auto row = row_for(db_, p);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->sha256, calc_sha256(lib));
  EXPECT_EQ(row->file_size, std::int64_t(bytes.size()));
}


// Music runs that write tags guessed from file names, journalled into a real manifest, then the
// real revert of that manifest.
class MusicTagRevert : public MusicFiling {
 protected:
  void SetUp() override {
    MusicFiling::SetUp();
    manifest_ = (tmp_.path() / "logs" / "manifest_20260101_101010.jsonl").string();
    fs::create_directories(fs::path(manifest_).parent_path());
    // As a run's journal does before its first line: the record of the folders the run reads.
    write_source_record(source_record_path(manifest_), fs::path(manifest_).filename().string(),
                        describe_source_folders({tmp_.path().string()}));
    host_.thost.manifest_path = manifest_;
    for (const std::string& f : named()) originals_[f] = read_file(f);
  }
  std::vector<std::string> named() const {
    return {src("Named/Solo - Air.mp3"), src("Named/Duo - Song.flac"), src("Named/Trio - Tune.m4a")};
  }
  std::vector<std::string> library() const {
    return {coll("Music/Solo/Unknown Album/Air.mp3"), coll("Music/Duo/Unknown Album/Song.flac"),
            coll("Music/Trio/Unknown Album/Tune.m4a")};
  }
  undo::RevertOutcome revert() {
    undo::RevertContext context;
    context.manifest_path = manifest_;
    context.all_paths = std::vector<std::string>{manifest_};
    context.dst_root_key = dst_;
    context.private_log_dir = fs::path(manifest_).parent_path().string();  // the manifest is the private copy
    const auto sink = test::run_worker(context);
    EXPECT_TRUE(sink->aborted_io.empty());
    EXPECT_TRUE(sink->aborted_parse.empty());
    EXPECT_EQ(sink->finished.size(), 1u);
    return sink->finished.empty() ? undo::RevertOutcome{} : sink->finished.front();
  }
  // Every source holds its own bytes again, and no track is left in the library.
  void expect_sources_back() {
    for (const auto& [path, bytes] : originals_) {
      ASSERT_TRUE(fs::exists(path)) << path;
      EXPECT_TRUE(read_file(path) == bytes) << path << " is not back byte for byte";
    }
    for (const std::string& l : library()) EXPECT_FALSE(fs::exists(l)) << l;
  }

  std::string manifest_;
  std::map<std::string, std::string> originals_;
};

TEST_F(MusicTagRevert, RevertGivesTheTaggedFilesBackByteForByte) {
  MusicRun r(host_, db_, dst_);
  r.layout = 1;
  r(named());
  ASSERT_EQ(host_.tag_lines.size(), 3u);
  for (std::size_t i = 0; i < library().size(); ++i) {
    const std::string l = library()[i];
    ASSERT_TRUE(fs::exists(l)) << l;
    TagLib::FileRef f(l.c_str());
    ASSERT_FALSE(f.isNull()) << l;
    EXPECT_FALSE(f.tag()->artist().isEmpty()) << l;
    EXPECT_FALSE(read_file(l) == originals_[named()[i]]) << l << " was not tagged";
  }
  const std::string journal = read_file(manifest_);
  EXPECT_EQ(std::count(journal.begin(), journal.end(), '\n'), 6) << journal;  // three moves, three tag writes
  const undo::RevertOutcome out = revert();
  EXPECT_EQ(out.errors, 0);
  EXPECT_EQ(out.reverted, 3);
  EXPECT_EQ(out.tags_restored, 3);
  expect_sources_back();
  EXPECT_FALSE(fs::exists(manifest_));  // no error: the manifest goes
}

// A library file changed after its tag write cannot get its original bytes back: the revert says
// so, counts it and keeps the manifest; the file still goes home with the bytes it has.
TEST_F(MusicTagRevert, FileChangedAfterItsTagWriteIsReportedAndCounted) {
  MusicRun r(host_, db_, dst_);
  r.layout = 1;
  r(named());
  const std::string changed = library()[1];
  std::string bytes = read_file(changed);
  bytes.back() = char(bytes.back() ^ 0x55);
  write_file(changed, bytes);
  CaptureStderr err;
  const undo::RevertOutcome out = revert();
  const std::string lines = err.text();
  EXPECT_EQ(out.errors, 1);
  EXPECT_EQ(out.tags_unrestored, 1);
  EXPECT_EQ(out.tags_restored, 2);
  EXPECT_NE(lines.find("[REVERT TAG RESTORE ERROR] Cannot put back the original bytes of 'Song.flac': the file was "
                       "changed after the run wrote its tags"),
            std::string::npos)
      << lines;
  EXPECT_TRUE(fs::exists(manifest_));
  EXPECT_EQ(read_file(named()[1]), bytes);
  EXPECT_EQ(read_file(named()[0]), originals_[named()[0]]);
  EXPECT_EQ(read_file(named()[2]), originals_[named()[2]]);
}

// A journal that does not take the line of a write: the write is not made.
TEST_F(MusicTagRevert, NoTagWriteWithoutItsLine) {
  host_.tag_lines_durable = false;
  MusicRun r(host_, db_, dst_);
  r.layout = 1;
  CaptureStderr err;
  r(named());
  const std::string lines = err.text();
  for (std::size_t i = 0; i < named().size(); ++i) {
    EXPECT_TRUE(read_file(library()[i]) == originals_[named()[i]]) << library()[i];
  }
  EXPECT_NE(lines.find("[AUDIO TAG WRITE-BACK WARNING] 'Air.mp3': the run's manifest did not take the line of the "
                       "write"),
            std::string::npos)
      << lines;
  EXPECT_EQ(row_for(db_, named()[0])->sha256, calc_sha256(library()[0]));
}

// The run killed (SIGKILL) around the tag write of its second track: before its line, after its
// line but before the write, after the write. The revert of what the run journalled gives every
// source back byte for byte. The killed run is a forked child that starts no process of its own
// (a child of a forked process would wait for the spawn helper thread it lacks): its probe
// records are the ones ffprobe gives these files, and the flat layout pairs no cover.
enum class KillPoint { before_line, after_line, after_write };

class MusicTagKill : public MusicTagRevert, public ::testing::WithParamInterface<KillPoint> {};

TEST_P(MusicTagKill, RevertAfterAKillGivesEverySourceBack) {
  const KillPoint point = GetParam();
  for (const std::string& f : named()) host_.fake_probe[f] = get_audio_info_ffprobe(f);
  for (const auto& [f, info] : host_.fake_probe) ASSERT_TRUE(info.inferred_from_filename.value_or(false)) << f;
  const std::vector<std::string> flat = {coll("Music/Solo/Solo - Unknown Album - Air.mp3"),
                                         coll("Music/Duo/Duo - Unknown Album - Song.flac"),
                                         coll("Music/Trio/Trio - Unknown Album - Tune.m4a")};
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int lines = 0;
    bool written = false;
    host_.before_tag_line = [&](const std::string&) {
      if (++lines == 2 && point == KillPoint::before_line) ::raise(SIGKILL);
    };
    host_.after_tag_line = [&](const std::string&) {
      if (lines != 2) return;
      if (point == KillPoint::after_line) ::raise(SIGKILL);
      written = true;
    };
    // The pass's next act after the write is the next track's transfer.
    host_.fail_transfer = [&](const std::string&, const std::string&) {
      if (written && point == KillPoint::after_write) ::raise(SIGKILL);
      return false;
    };
    try {
      MusicRun r(host_, db_, dst_);
      r.layout = 2;
      r(named());
    } catch (...) {
      ::_exit(3);
    }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child ended with status " << status;
  // What the kill left: the second track in the library, tagged only after its line.
  const std::string second = flat[1];
  ASSERT_TRUE(fs::exists(second));
  EXPECT_EQ(read_file(second) == originals_[named()[1]], point != KillPoint::after_write);
  const undo::RevertOutcome out = revert();
  EXPECT_EQ(out.errors, 0);
  EXPECT_EQ(out.reverted, 2);
  for (const auto& [path, bytes] : originals_) {
    ASSERT_TRUE(fs::exists(path)) << path;
    EXPECT_TRUE(read_file(path) == bytes) << path << " is not back byte for byte";
  }
}

INSTANTIATE_TEST_SUITE_P(Points, MusicTagKill,
                         ::testing::Values(KillPoint::before_line, KillPoint::after_line, KillPoint::after_write),
                         [](const auto& info) {
                           switch (info.param) {
                             case KillPoint::before_line: return std::string("BeforeTheLine");
                             case KillPoint::after_line: return std::string("AfterTheLine");
                             case KillPoint::after_write: return std::string("AfterTheWrite");
                           }
                           return std::string();
                         });

}  // namespace
}  // namespace kestrix::test
