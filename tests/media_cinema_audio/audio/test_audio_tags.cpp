#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/xiphcomment.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "kestrix/io_atomic/files/atomic_write.hpp"
#include "kestrix/media_cinema_audio/audio/audio_tags.hpp"
#include "kestrix/io_atomic/paths/file_system_ops.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/io_atomic/files/staging_leftovers.hpp"
#include "kestrix/media_cinema_audio/audio/tag_write_stream.hpp"
#include "support/capture_stderr.hpp"
#include "support/mp4_atoms.hpp"
#include "support/temp_dir.hpp"
#include "io_atomic/replace_faults.hpp"
#include "io_atomic/tool_run.hpp"

using namespace kestrix;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> codec_args(const std::string& ext) {
  if (ext == ".mp3") return {"-c:a", "libmp3lame", "-b:a", "64k"};
  if (ext == ".m4a" || ext == ".m4b") return {"-c:a", "aac", "-b:a", "64k"};
  if (ext == ".flac") return {"-c:a", "flac"};
  if (ext == ".ogg") return {"-c:a", "libvorbis"};
  if (ext == ".opus") return {"-c:a", "libopus", "-b:a", "32k"};
  return {};
}

// A one-second tone made with ffmpeg, with the given tags ("key=value") and extra options.
fs::path make_audio(const fs::path& p, const std::vector<std::string>& tags, std::vector<std::string> extra = {}) {
  std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=1"};
  for (const auto& a : codec_args(p.extension().string())) argv.push_back(a);
  for (const auto& t : tags) {
    argv.push_back("-metadata");
    argv.push_back(t);
  }
  for (auto& e : extra) argv.push_back(std::move(e));
  argv.push_back(p.string());
  test::ToolResult r = test::run_tool(argv);
  EXPECT_TRUE(r.ok) << r.err;
  return p;
}

// Tags as ffprobe reads them (container and stream tags, names lower-cased).
std::map<std::string, std::string> probe_tags(const fs::path& p) {
  test::ToolResult r =
      test::run_tool({"ffprobe", "-v", "error", "-show_entries", "format_tags:stream_tags", "-of", "json", p.string()});
  EXPECT_TRUE(r.ok) << r.err;
  std::map<std::string, std::string> out;
  const auto j = nlohmann::json::parse(r.out);
  auto take = [&](const nlohmann::json& tags) {
    for (const auto& [k, v] : tags.items()) {
      std::string key = k;
      std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
      out[key] = v.get<std::string>();
    }
  };
  if (j.contains("format") && j["format"].contains("tags")) take(j["format"]["tags"]);
  if (j.contains("streams"))
    for (const auto& s : j["streams"])
      if (s.contains("tags")) take(s["tags"]);
  return out;
}

class AudioTagsTest : public ::testing::Test {
 protected:
  std::vector<fs::path> leftovers() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::recursive_directory_iterator(dir_.path()))
      if (e.path().string().find(".staging_") != std::string::npos) out.push_back(e.path());
    return out;
  }
  test::TempDir dir_;
};

const char* const kFormats[] = {".mp3", ".m4a", ".m4b", ".flac", ".ogg", ".opus"};

}  // namespace

TEST_F(AudioTagsTest, EachFormatTakesArtistAndTitleAndKeepsTheRest) {
  for (const char* ext : kFormats) {
    const fs::path p = make_audio(dir_ / (std::string("track") + ext),
                                  {"artist=Old Band", "title=Old Title", "album=Kept Album"});
    const timespec times[2] = {{1500000000, 0}, {1600000000, 500}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
    fs::permissions(p, fs::perms(0640));
    test::CaptureStderr err;
    ASSERT_TRUE(write_audio_tags_atomic(p.string(), "  Nova Banda \t", "Can\xC3\xA7\xC3\xA3o Nova")) << ext;
    EXPECT_EQ(err.text(), "") << ext;
    auto tags = probe_tags(p);
    EXPECT_EQ(tags["artist"], "Nova Banda") << ext;
    EXPECT_EQ(tags["title"], "Can\xC3\xA7\xC3\xA3o Nova") << ext;
    EXPECT_EQ(tags["album"], "Kept Album") << ext;
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1600000000) << ext;
    EXPECT_EQ(st.st_mtim.tv_nsec, 500) << ext;
    EXPECT_EQ(st.st_mode & 07777, 0640u) << ext;
    EXPECT_TRUE(leftovers().empty()) << ext;
  }
}

// A name that is not UTF-8 ("Caf\xE9" in Latin-1) gives tag values that are not either: each
// ill-formed part is written as U+FFFD, the tag reads back as written, the write succeeds and the
// file keeps its name's bytes.
TEST_F(AudioTagsTest, ValuesFromANameThatIsNotUtf8AreWrittenWithReplacementCharacters) {
  for (const char* ext : kFormats) {
    const std::string name = std::string("Caf\xE9 Noir - Chanson") + ext;
    const fs::path made = make_audio(dir_ / (std::string("made") + ext), {"album=Kept Album"});
    const fs::path p = dir_ / name;
    fs::rename(made, p);
    test::CaptureStderr err;
    EXPECT_TRUE(write_audio_tags_atomic(p.string(), "Caf\xE9 Noir", "Chanson \xFF\xFEvieille")) << ext;
    EXPECT_EQ(err.text(), "") << ext;
    ASSERT_TRUE(fs::exists(p)) << ext;
    auto tags = probe_tags(p);
    EXPECT_EQ(tags["artist"], "Caf\xEF\xBF\xBD Noir") << ext;
    EXPECT_EQ(tags["title"], "Chanson \xEF\xBF\xBD\xEF\xBF\xBDvieille") << ext;
    EXPECT_EQ(tags["album"], "Kept Album") << ext;
    EXPECT_TRUE(leftovers().empty()) << ext;
    fs::remove(p);
  }
}

TEST_F(AudioTagsTest, Mp3WithoutTagGainsId3v24WithOnlyTheTwoFramesInUtf8) {
  const fs::path p = make_audio(dir_ / "bare.MP3", {}, {"-id3v2_version", "0", "-write_id3v1", "0"});
  ASSERT_NE(test::read_file(p).substr(0, 3), "ID3");
  ASSERT_TRUE(write_audio_tags_atomic(p.string(), "Artista", "T\xC3\xADtulo"));
  const std::string bytes = test::read_file(p);
  EXPECT_EQ(bytes.substr(0, 4), std::string("ID3\x04", 4));
  EXPECT_NE(bytes.substr(bytes.size() - 128, 3), "TAG") << "no ID3v1 tag is added";
  TagLib::MPEG::File f(p.c_str());
  std::vector<std::string> ids;
  for (auto* frame : f.ID3v2Tag()->frameList()) {
    ids.push_back(frame->frameID().data() ? std::string(frame->frameID().data(), 4) : "");
    auto* text = dynamic_cast<TagLib::ID3v2::TextIdentificationFrame*>(frame);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->textEncoding(), TagLib::String::UTF8);
  }
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"TIT2", "TPE1"}));
  EXPECT_EQ(probe_tags(p)["title"], "T\xC3\xADtulo");
}

TEST_F(AudioTagsTest, ExistingId3v1IsUpdated) {
  const fs::path p = make_audio(dir_ / "v1.mp3", {"artist=Old", "title=Old Title"}, {"-write_id3v1", "1"});
  ASSERT_EQ(test::read_file(p).substr(test::read_file(p).size() - 128, 3), "TAG");
  ASSERT_TRUE(write_audio_tags_atomic(p.string(), "New Artist", "New Title"));
  const std::string v1 = test::read_file(p).substr(test::read_file(p).size() - 128);
  EXPECT_EQ(v1.substr(0, 3), "TAG");
  EXPECT_EQ(v1.substr(3, 9), "New Title");
  EXPECT_EQ(v1.substr(33, 10), "New Artist");
}

TEST_F(AudioTagsTest, FlacWithoutCommentBlockGainsOne) {
  const fs::path p = make_audio(dir_ / "bare.flac", {});
  // Drop the Vorbis comment block that ffmpeg always writes.
  std::string b = test::read_file(p);
  std::size_t pos = 4, last_kept = 0;
  std::string out = b.substr(0, 4);
  while (true) {
    const unsigned char head = static_cast<unsigned char>(b[pos]);
    const std::size_t len = (static_cast<unsigned char>(b[pos + 1]) << 16) | (static_cast<unsigned char>(b[pos + 2]) << 8) |
                            static_cast<unsigned char>(b[pos + 3]);
    if ((head & 0x7F) != 4) {
      last_kept = out.size();
      out += b.substr(pos, 4 + len);
      out[last_kept] = static_cast<char>(static_cast<unsigned char>(out[last_kept]) & 0x7F);
    }
    pos += 4 + len;
    if (head & 0x80) break;
  }
  out[last_kept] = static_cast<char>(static_cast<unsigned char>(out[last_kept]) | 0x80);
  out += b.substr(pos);
  test::write_file(p, out);
  ASSERT_FALSE(TagLib::FLAC::File(p.c_str()).hasXiphComment());

  ASSERT_TRUE(write_audio_tags_atomic(p.string(), "Solo", ""));
  EXPECT_TRUE(TagLib::FLAC::File(p.c_str()).hasXiphComment());
  EXPECT_EQ(probe_tags(p)["artist"], "Solo");
}

TEST_F(AudioTagsTest, FieldWithTwoValuesEndsWithOne) {
  const fs::path p = make_audio(dir_ / "two.flac", {"artist=First"});
  {
    TagLib::FLAC::File f(p.c_str());
    f.xiphComment()->addField("ARTIST", "Second", false);
    ASSERT_TRUE(f.save());
  }
  ASSERT_EQ(TagLib::FLAC::File(p.c_str()).xiphComment()->fieldListMap()["ARTIST"].size(), 2u);
  ASSERT_TRUE(write_audio_tags_atomic(p.string(), "Only", ""));
  TagLib::FLAC::File f(p.c_str());
  const TagLib::StringList values = f.xiphComment()->fieldListMap()["ARTIST"];
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values.front().to8Bit(true), "Only");
}

TEST_F(AudioTagsTest, PlaceholderArtistRules) {
  const fs::path p = make_audio(dir_ / "p.ogg", {"artist=Former", "title=Former Title"});
  const std::string before = test::read_file(p);
  {
    test::CaptureStderr err;
    EXPECT_FALSE(write_audio_tags_atomic(p.string(), "Unknown Artist", "  "));
    EXPECT_EQ(err.text(), "");
    EXPECT_EQ(test::read_file(p), before);
    EXPECT_TRUE(leftovers().empty());
  }
  ASSERT_TRUE(write_audio_tags_atomic(p.string(), "Unknown Artist", "Fresh"));
  auto tags = probe_tags(p);
  EXPECT_EQ(tags["artist"], "Former");
  EXPECT_EQ(tags["title"], "Fresh");
  ASSERT_TRUE(write_audio_tags_atomic(p.string(), "unknown artist", ""));
  EXPECT_EQ(probe_tags(p)["artist"], "unknown artist");
}

TEST_F(AudioTagsTest, UnhandledNamesAndUnrecognisedContentAreQuietFalse) {
  const fs::path wav = make_audio(dir_ / "a.wav", {});
  const fs::path noname = dir_ / ".mp3";
  fs::copy_file(make_audio(dir_ / "src.mp3", {}), noname);
  const fs::path text = dir_ / "notes.mp3";
  test::write_file(text, "this is not audio at all, just a text file with a music name\n");
  for (const fs::path& p : {wav, noname, text, dir_ / "missing.flac"}) {
    const std::string before = fs::exists(p) ? test::read_file(p) : "";
    test::CaptureStderr err;
    EXPECT_FALSE(write_audio_tags_atomic(p.string(), "A", "B")) << p;
    EXPECT_EQ(err.text(), "") << p;
    if (fs::exists(p)) {
      EXPECT_EQ(test::read_file(p), before) << p;
    }
  }
  EXPECT_TRUE(leftovers().empty());
}

namespace {

// Overwrites 4 bytes at `at` with a value that points far past any block.
void corrupt_length(std::string& b, std::size_t at) { b.replace(at, 4, "\x7F\x7F\x7F\x7F"); }

}  // namespace

TEST_F(AudioTagsTest, CorruptTagBlockLeavesTheFileByteIdentical) {
  struct Case {
    const char* name;
    std::vector<std::string> tags;
    std::string marker;    // corrupt the length field right after this text
    std::size_t skip;      // bytes from the marker's start to the length field
  };
  const Case cases[] = {
      {"frame.mp3", {"artist=Old", "album=A"}, "TALB", 4},                      // ID3v2 frame size
      {"comment.flac", {"artist=Old"}, "Lavf", static_cast<std::size_t>(-4)},  // Vorbis comment vendor length
      {"ilst.m4a", {"artist=Old", "title=T"}, "ilst", 4},                       // first item atom size
      {"comment.ogg", {"artist=Old"}, std::string("\x03vorbis", 7), 7},         // Vorbis comment vendor length
  };
  for (const Case& c : cases) {
    const fs::path p = make_audio(dir_ / c.name, c.tags);
    std::string b = test::read_file(p);
    const std::size_t at = b.find(c.marker);
    ASSERT_NE(at, std::string::npos) << c.name;
    corrupt_length(b, at + c.skip);
    test::write_file(p, b);
    test::CaptureStderr err;
    EXPECT_FALSE(write_audio_tags_atomic(p.string(), "New", "New")) << c.name;
    const std::string line = err.text();
    EXPECT_EQ(line.rfind(std::string("[AUDIO TAG WRITE-BACK WARNING] '") + c.name + "': ", 0), 0u) << line;
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
    EXPECT_EQ(test::read_file(p), b) << c.name;
    EXPECT_TRUE(leftovers().empty()) << c.name;
  }
}

using test::failing_replaces;
using test::ReplaceRecorder;

TEST_F(AudioTagsTest, HeldTargetFailsAfterThreeAttemptsOrSucceedsWhenReleased) {
  const fs::path p = make_audio(dir_ / "held.m4a", {"artist=Old"});
  const std::string before = test::read_file(p);
  {
    ReplaceRecorder rec;
    ScopedFileSystemOps scoped(failing_replaces(rec, -1));
    test::CaptureStderr err;
    EXPECT_FALSE(write_audio_tags_atomic(p.string(), "New", "Song"));
    EXPECT_EQ(err.text().rfind("[AUDIO TAG WRITE-BACK I/O WARNING] 'held.m4a': ", 0), 0u) << err.text();
    EXPECT_EQ(rec.calls, 3);
    EXPECT_EQ(rec.sleeps, (std::vector<double>{0.25, 0.5}));
  }
  EXPECT_EQ(test::read_file(p), before);
  EXPECT_TRUE(leftovers().empty());
  {
    ReplaceRecorder rec;
    ScopedFileSystemOps scoped(failing_replaces(rec, 2));
    EXPECT_TRUE(write_audio_tags_atomic(p.string(), "New", "Song"));
  }
  EXPECT_EQ(probe_tags(p)["artist"], "New");
}

TEST_F(AudioTagsTest, PlantedLinkAtTheStagingNameIsNeverWrittenThrough) {
  for (const char* ext : {".mp3", ".flac"}) {
    const fs::path p = make_audio(dir_ / (std::string("linked") + ext), {"artist=Old", "album=Kept"});
    const fs::path victim = dir_ / (std::string("victim") + ext);
    test::write_file(victim, "precious");
    fs::create_symlink(victim, staging_path_for(win_extended_path(p.string())));
    test::CaptureStderr err;
    ASSERT_TRUE(write_audio_tags_atomic(p.string(), "New", "Song")) << ext << ": " << err.text();
    EXPECT_EQ(test::read_file(victim), "precious") << ext;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(p))) << ext;
    auto tags = probe_tags(p);
    EXPECT_EQ(tags["artist"], "New") << ext;
    EXPECT_EQ(tags["album"], "Kept") << ext;
    EXPECT_TRUE(leftovers().empty()) << ext;
  }
}

TEST_F(AudioTagsTest, PathBeyondTheClassicLimit) {
  fs::path deep = dir_.path();
  for (int i = 0; i < 6; ++i) deep /= std::string(50, static_cast<char>('k' + i));
  fs::create_directories(deep);
  const fs::path p = make_audio(deep / "long.opus", {});
  ASSERT_GT(p.string().size(), 260u);
  EXPECT_TRUE(write_audio_tags_atomic(p.string(), "Deep", "Down"));
  EXPECT_EQ(probe_tags(p)["title"], "Down");
}

// The tag library rewrites every entry a chunk offset table's count claims: a count that does
// not fit its atom is refused before any staging copy, the file untouched.
TEST_F(AudioTagsTest, CountDrivenTablesThatDoNotFitTheirAtomsAreRefused) {
  struct Case {
    const char* name;
    std::vector<std::string> path;  // where the atom goes
    std::string atom;
    const char* reason;  // part of the warning
  };
  const std::string co64 = test::mp4_atom("co64", test::mp4_u32(0) + test::mp4_u32(2) + std::string(8, '\0'));
  const std::string tfhd = test::mp4_atom("tfhd", test::mp4_u32(1) + test::mp4_u32(1));  // base offset flag, no offset
  const Case cases[] = {
      {"stco.m4a", test::mp4_first_stbl(), test::mp4_stco(50000000, {0}),
       "'stco' claims 50000000 entries but its atom holds room for 1"},
      {"co64.m4a", test::mp4_first_stbl(), co64, "'co64' claims 2 entries but its atom holds room for 1"},
      {"tfhd.m4a", {}, test::mp4_atom("moof", test::mp4_atom("traf", tfhd)), "'tfhd' claims a base data offset"},
  };
  for (const Case& c : cases) {
    const fs::path p = make_audio(dir_ / c.name, {});
    const std::string b = test::mp4_insert_child(test::read_file(p), c.path, c.atom);
    test::write_file(p, b);
    test::CaptureStderr err;
    EXPECT_FALSE(write_audio_tags_atomic(p.string(), "New", "Song")) << c.name;
    const std::string line = err.text();
    EXPECT_EQ(line.rfind(std::string("[AUDIO TAG WRITE-BACK WARNING] '") + c.name + "': ", 0), 0u) << line;
    EXPECT_NE(line.find(c.reason), std::string::npos) << line;
    EXPECT_EQ(test::read_file(p), b) << c.name;
    EXPECT_TRUE(leftovers().empty()) << c.name;
  }
  // A second table whose count fits its atom is no reason to refuse.
  const fs::path fits = make_audio(dir_ / "fits.m4a", {});
  test::write_file(fits, test::mp4_insert_child(test::read_file(fits), test::mp4_first_stbl(), test::mp4_stco(1, {0})));
  test::CaptureStderr err;
  EXPECT_TRUE(write_audio_tags_atomic(fits.string(), "New", "Song")) << err.text();
  EXPECT_EQ(probe_tags(fits)["artist"], "New");
}

namespace {

// While it lives, no file this process writes can grow past `bytes` (a write beyond fails with
// EFBIG instead of raising SIGXFSZ): a guard that fails cannot fill the disk.
class FileSizeBound {
 public:
  explicit FileSizeBound(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &before_);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit bound = before_;
    bound.rlim_cur = std::min<rlim_t>(bytes, before_.rlim_max);
    ::setrlimit(RLIMIT_FSIZE, &bound);
  }
  ~FileSizeBound() {
    ::setrlimit(RLIMIT_FSIZE, &before_);
    std::signal(SIGXFSZ, old_handler_);
  }
  FileSizeBound(const FileSizeBound&) = delete;
  FileSizeBound& operator=(const FileSizeBound&) = delete;

 private:
  rlimit before_{};
  void (*old_handler_)(int) = SIG_DFL;
};

constexpr rlim_t kFileBound = 8u << 20;

// A one-second AAC track as ffmpeg writes it, media data first, index last.
std::string small_m4a(const fs::path& dir, const std::vector<std::string>& tags = {}) {
  return test::read_file(make_audio(dir / "base.m4a", tags));
}

// The crafted file: the track's metadata atom removed, an empty chunk offset table ("stco" with
// a count of 0) put first into "moov". Players read it as sound; the save inserts its new block
// where the table starts.
std::string crafted_m4a(const fs::path& dir) {
  std::string b = small_m4a(dir);
  b = test::mp4_remove(b, {"moov", "udta"});
  return test::mp4_insert_child(b, {"moov"}, test::mp4_stco(0, {}), true);
}

// The first line a write leaves on standard error, for a refused write.
struct Refusal {
  bool result = true;
  std::string line;
};

Refusal refused_write(const fs::path& p) {
  test::CaptureStderr err;
  Refusal r;
  r.result = write_audio_tags_atomic(p.string(), "New", "Song");
  r.line = err.text();
  return r;
}

}  // namespace

// The crafted file passes for sound, yet a save of its tags would insert the new block where its
// empty table starts and then read the table's count from the inserted bytes (about 1.8 G
// entries). The write refuses it before the tag library sees it, and the file stays as it was.
TEST_F(AudioTagsTest, CraftedM4aWithAnEmptyTableFirstInTheMovieIsFiledUnchanged) {
  const fs::path p = dir_ / "crafted.m4a";
  const std::string b = crafted_m4a(dir_.path());
  test::write_file(p, b);
  const test::ToolResult probe =
      test::run_tool({"ffprobe", "-v", "error", "-show_entries", "stream=codec_type", "-of", "csv=p=0", p.string()});
  ASSERT_TRUE(probe.ok) << probe.err;
  ASSERT_EQ(probe.out, "audio\n");

  const std::string reason = "MP4 chunk offset table 'stco' at 'moov/stco' stands outside the sample table of a track";
  EXPECT_EQ(mp4_tag_write_refusal(p.string()), reason);
  Refusal r;
  {
    const FileSizeBound bound(kFileBound);
    r = refused_write(p);
  }
  EXPECT_FALSE(r.result);
  EXPECT_EQ(r.line, "[AUDIO TAG WRITE-BACK WARNING] 'crafted.m4a': " + reason + "\n");
  EXPECT_TRUE(test::read_file(p) == b) << "the file changed";
  EXPECT_TRUE(leftovers().empty());
}

// Behind the check, the edit itself cannot grow the file past its new tag block: the tag
// library's own save of the crafted file is stopped at the first write beyond it.
TEST_F(AudioTagsTest, TheSaveCannotGrowTheFilePastItsNewTagBlock) {
  const fs::path p = dir_ / "crafted.m4a";
  const std::string b = crafted_m4a(dir_.path());
  test::write_file(p, b);
  const FileSizeBound bound(kFileBound);
  std::uint64_t inserted = 0;
  {
    TagWriteStream stream(p.string());
    TagLib::MP4::File f(&stream, true);
    ASSERT_TRUE(f.isValid());
    f.tag()->setItem("\251ART", TagLib::MP4::Item(TagLib::StringList("New")));
    EXPECT_THROW(f.save(), TagWriteGrowthError);
    inserted = stream.inserted_bytes();
  }
  EXPECT_GT(inserted, 0u);
  EXPECT_LE(fs::file_size(p), b.size() + inserted);
}

namespace {

std::string mp4_u64(std::uint64_t v) { return test::mp4_u32(std::uint32_t(v >> 32)) + test::mp4_u32(std::uint32_t(v)); }

// A sound file whose atom `grown` ("moov", or "udta" with a 64-bit "moov" header) is `size` bytes
// long: a "free" atom at its end, with the file's end, takes the room; its bytes are a hole of the
// sparse file, so that nothing near 4 GiB is written.
std::uint64_t near_4gib_m4a(const fs::path& dir, const fs::path& p, const std::string& grown, std::uint64_t size,
                            std::string& written) {
  std::string b = small_m4a(dir);
  const auto chain = test::mp4_find(b, {"moov", "udta"});
  EXPECT_TRUE(chain.has_value());
  if (!chain) return 0;
  const std::size_t moov = (*chain)[0], udta = (*chain)[1];
  const std::uint64_t moov_size = test::mp4_be32(b, moov), udta_size = test::mp4_be32(b, udta);
  // ffmpeg writes the movie atom last and its user data last in it.
  EXPECT_EQ(moov + moov_size, b.size());
  EXPECT_EQ(udta + udta_size, b.size());
  const std::uint64_t room = size - (grown == "moov" ? moov_size : udta_size);
  if (grown == "moov") {
    b.replace(moov, 4, test::mp4_u32(std::uint32_t(size)));
  } else {
    b.replace(udta, 4, test::mp4_u32(std::uint32_t(size)));
    b.replace(moov, 8, test::mp4_u32(1) + "moov" + mp4_u64(moov_size + 8 + room));
  }
  const std::uint64_t total = b.size() + room;
  b += test::mp4_u32(std::uint32_t(room)) + "free";
  test::write_file(p, b);
  fs::resize_file(p, total);
  written = b;
  return total;
}

}  // namespace

// The save adds its growth to the 32-bit sizes of the atoms it grows: one within 16 MiB of 4 GiB
// could wrap round past 2^32-1. Such a file is refused before any copy and filed unchanged; one
// with room enough passes the check (it is not written here: a copy would take 4 GiB).
TEST_F(AudioTagsTest, AnAtomTheSaveGrowsTooCloseTo4GiBIsRefused) {
  struct Case {
    const char* grown;
    std::uint64_t size;
    bool refused;
  };
  const Case cases[] = {
      {"moov", 0xFFFFFFFFull - (8u << 20), true},
      {"udta", 0xFFFFFFFFull - 4096, true},
      {"moov", 0xFFFFFFFFull - (16u << 20) - 4096, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.grown) + " " + std::to_string(c.size));
    const fs::path p = dir_ / "near.m4a";
    std::string written;
    const std::uint64_t total = near_4gib_m4a(dir_.path(), p, c.grown, c.size, written);
    ASSERT_GT(total, 0xFFFFFFFFull - (17u << 20));
    const std::optional<std::string> refusal = mp4_tag_write_refusal(p.string());
    if (!c.refused) {
      EXPECT_EQ(refusal, std::nullopt);
      fs::remove(p);
      continue;
    }
    const std::string reason = "MP4 atom '" + std::string(c.grown) + "' is " + std::to_string(c.size) +
                               " bytes long, too close to the 4 GiB its 32-bit size can hold for the save to grow it";
    EXPECT_EQ(refusal, reason);
    Refusal r;
    {
      // A check that let the file through would copy it: the bound stops that copy at 8 MiB.
      const FileSizeBound bound(kFileBound);
      r = refused_write(p);
    }
    EXPECT_FALSE(r.result);
    EXPECT_EQ(r.line, "[AUDIO TAG WRITE-BACK WARNING] 'near.m4a': " + reason + "\n");
    EXPECT_EQ(fs::file_size(p), total);
    EXPECT_TRUE(file_head(p.string(), written.size()) == written) << "the file changed";
    EXPECT_TRUE(leftovers().empty());
    fs::remove(p);
  }
}

// A sound file's tables need neither guard: the save grows the file by the block it inserts.
TEST_F(AudioTagsTest, ASoundFilesSaveGrowsByItsTagBlockOnly) {
  for (const bool with_tags : {false, true}) {
    const fs::path p = dir_ / (with_tags ? "tagged.m4a" : "bare.m4a");
    std::string b = small_m4a(dir_.path(), with_tags ? std::vector<std::string>{"artist=Old"} : std::vector<std::string>{});
    if (!with_tags) b = test::mp4_remove(b, {"moov", "udta"});
    test::write_file(p, b);
    ASSERT_EQ(mp4_tag_write_refusal(p.string()), std::nullopt) << with_tags;
    TagWriteStream stream(p.string());
    TagLib::MP4::File f(&stream, true);
    ASSERT_TRUE(f.isValid());
    f.tag()->setItem("\251ART", TagLib::MP4::Item(TagLib::StringList("New")));
    EXPECT_TRUE(f.save()) << with_tags;
    if (!with_tags) {
      EXPECT_GT(stream.inserted_bytes(), 0u);  // a tagged file's padding may hold the new items
    }
    EXPECT_LE(static_cast<std::uint64_t>(stream.length()), b.size() + stream.inserted_bytes()) << with_tags;
  }
}

// The walk of the atom tree stops at a depth the tag library could follow into a stack overflow,
// and at a child that claims more bytes than its parent holds; either refusal comes before the
// library reads the file.
TEST_F(AudioTagsTest, DeepNestingAndChildrenRunningPastTheirParentAreRefused) {
  // `levels` empty "trak" atoms, each the one child of the one before.
  auto nested = [](std::size_t levels) {
    std::string atom;
    for (std::size_t i = 0; i < levels; ++i) atom += test::mp4_u32(static_cast<std::uint32_t>(8 * (levels - i))) + "trak";
    return atom;
  };
  // An atom whose stored size claims `extra` bytes more than it holds.
  auto overlong = [](std::string atom, std::uint32_t extra) {
    atom.replace(0, 4, test::mp4_u32(test::mp4_be32(atom, 0) + extra));
    return atom;
  };
  struct Case {
    const char* name;
    std::vector<std::string> path;
    std::string atom;
    const char* reason;
  };
  const Case cases[] = {
      {"deep.m4a", {"moov"}, nested(40), "MP4 atoms are nested too deeply"},
      {"deeper.m4a", {"moov"}, nested(200000), "MP4 atoms are nested too deeply"},
      {"leaf.m4a", test::mp4_first_stbl(), overlong(test::mp4_atom("zzzz", std::string(8, '\0')), 64),
       "MP4 atom 'zzzz' runs past its parent"},
      // Its count fits the size it claims: without the parent's bound the save would write its
      // thousand entries over the atoms after it.
      {"table.m4a", test::mp4_first_stbl(), overlong(test::mp4_stco(1000, {0}), 3996),
       "MP4 atom 'stco' runs past its parent"},
  };
  for (const Case& c : cases) {
    const fs::path p = dir_ / c.name;
    const std::string b = test::mp4_insert_child(small_m4a(dir_.path()), c.path, c.atom);
    test::write_file(p, b);
    const Refusal r = refused_write(p);
    EXPECT_FALSE(r.result) << c.name;
    EXPECT_EQ(r.line, std::string("[AUDIO TAG WRITE-BACK WARNING] '") + c.name + "': " + c.reason + "\n");
    EXPECT_TRUE(test::read_file(p) == b) << c.name << ": the file changed";
    EXPECT_TRUE(leftovers().empty()) << c.name;
  }
}

// Tables the save would rewrite wrongly, or leave stale while it moves what they point to: each
// file is refused before any copy and stays byte for byte as it was.
TEST_F(AudioTagsTest, TablesTheSaveWouldRewriteWronglyAreRefused) {
  const std::string base = small_m4a(dir_.path());
  const std::string bare = test::mp4_remove(base, {"moov", "udta"});
  const std::string stbl_stco =
      test::mp4_atom("trak", test::mp4_atom("mdia", test::mp4_atom("minf", test::mp4_atom("stbl", test::mp4_stco(0, {})))));
  const std::string co64 = test::mp4_atom("co64", test::mp4_u32(0) + test::mp4_u32(0));
  // The movie atom with a 64-bit size (16-byte header).
  auto wide_moov = [](std::string b) {
    const std::size_t at = test::mp4_find(b, {"moov"})->front();
    const std::uint32_t size = test::mp4_be32(b, at);
    b.replace(at, 8, test::mp4_u32(1) + "moov" + test::mp4_u32(0) + test::mp4_u32(size + 8));
    return b;
  };
  // The movie atom, last in the file, with a stored size of 0 (to the end of the file).
  auto open_moov = [](std::string b) {
    const std::size_t at = test::mp4_find(b, {"moov"})->front();
    b.replace(at, 4, test::mp4_u32(0));
    return b;
  };
  const fs::path fragmented_src = make_audio(dir_ / "fragments_src.m4a", {},
                                             {"-movflags", "frag_keyframe+empty_moov", "-frag_duration", "200000"});
  std::string fragmented = test::read_file(fragmented_src);
  // Without the fragment index, the later fragments' own base data offsets alone.
  if (const auto mfra = test::mp4_find(fragmented, {"mfra"})) fragmented.erase(mfra->front());
  struct Case {
    const char* name;
    std::string bytes;
    const char* reason;
  };
  const Case cases[] = {
      {"in_track.m4a", test::mp4_insert_child(base, {"moov", "trak"}, test::mp4_stco(0, {})),
       "MP4 chunk offset table 'stco' at 'moov/trak/stco' stands outside the sample table of a track"},
      {"in_udta.m4a", test::mp4_insert_child(base, {"moov", "udta"}, co64),
       "MP4 chunk offset table 'co64' at 'moov/udta/co64' stands outside the sample table of a track"},
      {"second_moov.m4a", base + test::mp4_atom("moov", stbl_stco),
       "MP4 chunk offset table 'stco' at 'moov/trak/mdia/minf/stbl/stco' stands in a second movie atom, which the "
       "save leaves as it is"},
      {"tfhd_in_moov.m4a",
       test::mp4_insert_child(base, {"moov", "trak"},
                              test::mp4_atom("traf", test::mp4_atom("tfhd", test::mp4_u32(0) + test::mp4_u32(1)))),
       "MP4 fragment header 'tfhd' at 'moov/trak/traf/tfhd' stands outside a track fragment"},
      {"fragments.m4a", fragmented,
       "MP4 fragment header 'tfhd' at 'moof/traf/tfhd' of a later fragment holds a base data offset, which the save "
       "leaves as it is"},
      {"fragment_index.m4a", base + test::mp4_atom("mfra", test::mp4_atom("mfro", test::mp4_u32(0) + test::mp4_u32(16))),
       "MP4 fragment index 'mfra' at 'mfra' holds fragment offsets that the save leaves as they are"},
      {"open_moov.m4a", open_moov(bare),
       "MP4 atom 'moov' runs to the end of its parent without a stored size, which the save would overwrite"},
      {"wide_moov.m4a", wide_moov(bare), "MP4 atom 'moov' has a 64-bit size, inside which the save would insert"},
  };
  for (const Case& c : cases) {
    const fs::path p = dir_ / c.name;
    test::write_file(p, c.bytes);
    const Refusal r = refused_write(p);
    EXPECT_FALSE(r.result) << c.name;
    EXPECT_EQ(r.line, std::string("[AUDIO TAG WRITE-BACK WARNING] '") + c.name + "': " + c.reason + "\n");
    EXPECT_TRUE(test::read_file(p) == c.bytes) << c.name << ": the file changed";
    EXPECT_TRUE(leftovers().empty()) << c.name;
  }
}

namespace {

// The offsets of the atoms of an MP4 file that a walk through the usual containers finds.
std::vector<std::size_t> atom_starts(const std::string& b) {
  std::vector<std::size_t> out;
  std::vector<std::pair<std::size_t, std::size_t>> lists = {{0, b.size()}};
  while (!lists.empty()) {
    auto [pos, end] = lists.back();
    lists.pop_back();
    while (pos + 8 <= end) {
      const std::size_t size = test::mp4_be32(b, pos);
      if (size < 8 || size > end - pos) break;
      out.push_back(pos);
      const std::string type = b.substr(pos + 4, 4);
      for (const char* c : {"moov", "trak", "mdia", "minf", "stbl", "udta", "ilst", "moof", "traf"})
        if (type == c) lists.emplace_back(pos + 8, pos + size);
      if (type == "meta") lists.emplace_back(pos + 12, pos + size);
      pos += size;
    }
  }
  return out;
}

}  // namespace

// Random damage to small sound files, with the tag library's own save as the judge: whenever the
// check lets a file through, the save ends by itself and grows the file by its new tag block and
// no more. (A file the check refuses is never given to the library.)
TEST_F(AudioTagsTest, FuzzedMp4FilesTheCheckLetsThroughSaveWithinTheirTagBlock) {
  const std::string tagged = small_m4a(dir_.path(), {"artist=Old", "title=Old Title"});
  const std::string bases[] = {tagged, test::mp4_remove(tagged, {"moov", "udta"})};
  const char* const types[] = {"stco", "co64", "tfhd", "moov", "udta", "meta", "ilst", "free",
                               "trak", "stbl", "moof", "traf", "mdia", "minf", "stsd", "mfra"};
  std::mt19937 rng(0x4b657374);
  auto pick = [&rng](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  const fs::path p = dir_ / "fuzz.m4a";
  const FileSizeBound bound(kFileBound);
  int accepted = 0, refused = 0;
  for (int round = 0; round < 1500; ++round) {
    std::string b = bases[round % 2];
    const std::vector<std::size_t> starts = atom_starts(b);
    for (std::size_t k = 0, n = 1 + pick(3); k < n; ++k) {
      const std::size_t at = starts[pick(starts.size())];
      switch (pick(5)) {
        case 0:  // another type
          b.replace(at + 4, 4, types[pick(std::size(types))]);
          break;
        case 1: {  // another size, near the true one or anything
          const std::uint32_t size = test::mp4_be32(b, at);
          const std::uint32_t sizes[] = {0, 1, 8, 16, size - 4, size + 4, size + 8, size * 2,
                                         static_cast<std::uint32_t>(rng())};
          b.replace(at, 4, test::mp4_u32(sizes[pick(std::size(sizes))]));
          break;
        }
        case 2:  // a word of an atom's first bytes (a count, flags, the first child's size)
          b.replace(std::min(at + 8 + 4 * pick(4), b.size() - 4), 4, test::mp4_u32(static_cast<std::uint32_t>(rng() % 64)));
          break;
        case 3: {  // a table put at an atom's place, the sizes around it not grown
          const std::string table = pick(2) ? test::mp4_stco(static_cast<std::uint32_t>(pick(3)), {0})
                                            : test::mp4_atom("tfhd", test::mp4_u32(1) + test::mp4_u32(1) + std::string(8, '\0'));
          b.insert(at, table);
          break;
        }
        default:  // one byte anywhere in the index
          b[b.size() - 1 - pick(std::min<std::size_t>(b.size(), 1200))] ^= static_cast<char>(1 + pick(255));
          break;
      }
    }
    test::write_file(p, b);
    if (mp4_tag_write_refusal(p.string())) {
      ++refused;
      continue;
    }
    TagWriteStream stream(p.string());
    TagLib::MP4::File f(&stream, true);
    if (!f.isValid() || f.tag() == nullptr) continue;
    ++accepted;
    f.tag()->setItem("\251ART", TagLib::MP4::Item(TagLib::StringList("New Artist")));
    f.tag()->setItem("\251nam", TagLib::MP4::Item(TagLib::StringList("New Title")));
    try {
      f.save();
    } catch (const TagWriteGrowthError& e) {
      ADD_FAILURE() << "round " << round << ": " << e.what();
      continue;
    }
    EXPECT_LE(static_cast<std::uint64_t>(stream.length()), b.size() + stream.inserted_bytes()) << "round " << round;
  }
  // Both sides of the check are exercised.
  EXPECT_GT(accepted, 100);
  EXPECT_GT(refused, 100);
}
