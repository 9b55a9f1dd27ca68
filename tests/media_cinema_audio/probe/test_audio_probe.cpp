/*
 * Checks how an ffprobe JSON report and a file's path become an AudioProbeInfo. The report tests
 * pass hand-built JSON straight to fill_audio_probe_info, so no tool runs and the file-name
 * fallback stays out of their results. The fallback and the stem function are then tested alone.
 * The run tests go through get_audio_info_ffprobe with a scripted ffprobe that prints, exits or
 * hangs, and look at the error flags, the standard error text and the fallback that follows a
 * failure. The last test encodes a real MP3 and probes it, so it needs a working ffmpeg and
 * ffprobe.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "kestrix/constants_i18n/tools.hpp"
#include "kestrix/media_cinema_audio/probe/media_tools.hpp"
#include "kestrix/media_cinema_audio/probe/audio_probe.hpp"
#include "media_fixtures.hpp"
#include "support/capture_stderr.hpp"

using namespace kestrix;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// The title starts as the stem, as the record does in a failed run. A report without a title tag
// leaves the trimmed stem: "/m/ spaced .mp3" gives "spaced".
AudioProbeInfo read_report(const Json& report, const std::string& path = "/music/Album/song.mp3") {
  AudioProbeInfo info;
  info.title = audio_file_stem(path);
  fill_audio_probe_info(report.dump(), path, info);
  return info;
}

// Keys in `extra` are set after codec_type, so a caller can add fields or replace the type itself.
Json audio_stream(Json extra = Json::object()) {
  // The double braces matter: nlohmann makes an object from a list of pairs that start with a
  // string. With single braces this would be an array of two strings.
  Json s = {{"codec_type", "audio"}};
  for (auto& [k, v] : extra.items()) s[k] = v;
  return s;
}

Json with_tags(Json tags) { return {{"format", {{"tags", tags}}}}; }

// The title is seeded only when empty, so a test can pass in a record that already has a title or
// an artist and see what the fallback does to it.
AudioProbeInfo fallback(const std::string& stem, AudioProbeInfo info = {}) {
  if (info.title.empty()) info.title = stem;
  apply_filename_fallback(stem, info);
  return info;
}

}  // namespace

TEST(AudioProbeReport, StreamFactsFromTheFirstStreamThatGivesThem) {
  // "N/A" is not a usable duration, so the container's field is passed over and the stream's 183.5
  // is taken.
  AudioProbeInfo info = read_report({{"format", {{"duration", "N/A"}}}, {"streams", {audio_stream({{"duration", "183.5"}})}}});
  EXPECT_EQ(info.duration, 183.5);

  // Facts are gathered field by field. The video stream is not counted, which leaves 2 audio
  // streams. The first of them gives the codec, trimmed and put in lower case, and "aac" does not
  // replace it. The rates it lacks come from the second.
  info = read_report({{"streams",
                       {Json{{"codec_type", "video"}, {"codec_name", "mjpeg"}}, audio_stream({{"codec_name", " MP3 "}}),
                        audio_stream({{"codec_name", "aac"}, {"sample_rate", "48000"}, {"bit_rate", "128000"}})}}});
  EXPECT_EQ(info.sample_rate, 48000);
  EXPECT_EQ(info.audio_streams, 2);
  EXPECT_EQ(info.codec_name, "mp3");
  EXPECT_EQ(info.bitrate, 128000);
}

TEST(AudioProbeReport, BitDepthPrefersTheRawDepth) {
  struct Case {
    Json stream;
    std::int64_t depth;
  };
  // A raw depth that is an empty string or the number 0 counts as not given, so bits_per_sample
  // decides: 16 in the last two rows. With neither usable the depth is 0.
  const Case cases[] = {{audio_stream({{"bits_per_raw_sample", "24"}, {"bits_per_sample", 0}}), 24},
                        {audio_stream({{"bits_per_sample", 0}}), 0},
                        {audio_stream({{"bits_per_raw_sample", ""}, {"bits_per_sample", 16}}), 16},
                        {audio_stream({{"bits_per_raw_sample", 0}, {"bits_per_sample", 16}}), 16}};
  for (const auto& c : cases) EXPECT_EQ(read_report({{"streams", {c.stream}}}).bit_depth, c.depth) << c.stream.dump();
  // The text "0" counts as given: it gives 0 and leaves the depth to a later stream.
  EXPECT_EQ(read_report({{"streams", {audio_stream({{"bits_per_raw_sample", "0"}, {"bits_per_sample", 16}}),
                                      audio_stream({{"bits_per_raw_sample", "24"}})}}})
                .bit_depth,
            24);
}

TEST(AudioProbeReport, ContainerTagsWinOverStreamTagsAndTheFirstStreamOverLaterOnes) {
  // Tag names match without regard to case. The streams come before the format in this report, so
  // the container's "B" does not win by being read first.
  EXPECT_EQ(read_report({{"streams", {audio_stream({{"tags", {{"ARTIST", "A"}}}})}}, {"format", {{"tags", {{"artist", "B"}}}}}}).artist, "B");
  EXPECT_EQ(read_report({{"streams", {audio_stream({{"tags", {{"Artist", "A"}}}}), audio_stream({{"tags", {{"artist", "C"}}}})}}}).artist,
            "A");
  // An empty stream tag does not hold the name for a later stream.
  EXPECT_EQ(read_report({{"streams", {audio_stream({{"tags", {{"artist", ""}}}}), audio_stream({{"tags", {{"artist", "C"}}}})}}}).artist,
            "C");
}

// The names stand in for one another. With only album_artist "X", artist and author are "X" too.
// With no names at all, artist gets its placeholder but author stays empty, so the placeholder
// must not leak into author.
TEST(AudioProbeReport, ArtistAlbumArtistAuthorAndNarrator) {
  AudioProbeInfo info = read_report(with_tags({{"album_artist", " X "}}));
  EXPECT_EQ(info.artist, "X");
  EXPECT_EQ(info.album_artist, "X");
  EXPECT_EQ(info.author, "X");
  info = read_report(with_tags({{"albumartist", "Y"}}));
  EXPECT_EQ(info.album_artist, "Y");
  info = read_report(with_tags(Json::object()));
  EXPECT_EQ(info.artist, "Unknown Artist");
  EXPECT_EQ(info.author, "");
  info = read_report(with_tags({{"artist", "T"}, {"author", " Writer "}}));
  EXPECT_EQ(info.author, "Writer");
  info = read_report(with_tags({{"artist", "T"}}));
  EXPECT_EQ(info.author, "T");
  // With both tags present the composer is taken as narrator; the narrator tag counts only without
  // a composer.
  EXPECT_EQ(read_report(with_tags({{"composer", "N1"}, {"narrator", "N2"}})).narrator, "N1");
  EXPECT_EQ(read_report(with_tags({{"narrator", " N2 "}})).narrator, "N2");
}

TEST(AudioProbeReport, AlbumBookTitleGenreTrack) {
  // The track keeps its text whole, "05/12" with zero and total, unlike the disc, which is cut at
  // the slash. The book follows the album.
  AudioProbeInfo info = read_report(with_tags({{"album", "Greatest Hits"}, {"genre", " Rock "}, {"track", "05/12"}}));
  EXPECT_EQ(info.book, "Greatest Hits");
  EXPECT_EQ(info.genre, "Rock");
  EXPECT_EQ(info.track, "05/12");
  info = read_report(with_tags(Json::object()));
  EXPECT_EQ(info.album, "Unknown Album");
  EXPECT_EQ(info.book, "");
  // A blank album tag is not the same as a missing one: it trims to "" and gets no placeholder.
  // The book is empty in both cases.
  info = read_report(with_tags({{"album", "   "}}));
  EXPECT_EQ(info.album, "");
  EXPECT_EQ(info.book, "");
  EXPECT_EQ(read_report(with_tags({{"title", " Song "}})).title, "Song");
  EXPECT_EQ(read_report(with_tags(Json::object()), "/m/ spaced .mp3").title, "spaced");
}

// The part before the slash is the disc, so "2/3" gives "2". The folder is looked at only when the
// tags give nothing.
TEST(AudioProbeReport, DiscFromTheTagsElseFromTheFolderName) {
  EXPECT_EQ(read_report(with_tags({{"disc", "2/3"}})).disc, "2");
  EXPECT_EQ(read_report(with_tags({{"tpos", "1/2"}})).disc, "1");
  // The disc word and its number must stand apart from other text, and an underscore does not
  // separate them: "Album_CD1" and "CD1_Bonus" give nothing. Leading zeros go, so "02" becomes
  // "2". Zero and the three-digit 100 are refused.
  const std::pair<const char*, const char*> folders[] = {
      {"Album (Disc 02)", "2"}, {"CD1", "1"},       {"Disco 3", "3"}, {"disk-12", "12"}, {"cd.07", "7"},
      {"Album_CD1", ""},        {"CD1_Bonus", ""},  {"cd 0", ""},     {"Disc 100", ""},  {"CD2", "2"}};
  for (const auto& [folder, disc] : folders) {
    EXPECT_EQ(read_report(with_tags(Json::object()), std::string("/music/") + folder + "/01 x.flac").disc, disc) << folder;
  }
  // Nothing but blanks stands before the slash, so the tag counts as empty and the folder "CD4"
  // gives the disc.
  EXPECT_EQ(read_report(with_tags({{"disc", " / "}}), "/music/CD4/a.mp3").disc, "4");
}

// The first four characters must be digits, and nothing is trimmed first: " 2001" starts with a
// blank and fails. Characters are counted, not bytes: the Arabic-Indic digits take two bytes each
// in UTF-8, so a cut after four bytes would keep only two of them.
TEST(AudioProbeReport, YearTakesFourCharacters) {
  const std::pair<const char*, const char*> cases[] = {{"2001-05-03", "2001"}, {"20010503", "2001"}, {"May 2001", "Unknown Year"},
                                                       {"199", "Unknown Year"},  {" 2001", "Unknown Year"},
                                                       {"\u0662\u0660\u0660\u0661-01", "\u0662\u0660\u0660\u0661"},
                                                       {"200\u00e9", "Unknown Year"}};
  for (const auto& [date, year] : cases) EXPECT_EQ(read_report(with_tags({{"date", date}})).date, year) << date;
}

TEST(AudioProbeReport, ANumberTooLargeForAWholeNumberFails) {
  AudioProbeInfo info;
  // "inf" reads as a number but has no whole value, so the fill throws. The duration set before
  // that stays, which means a caller that catches the error holds a partly filled record.
  EXPECT_ANY_THROW(fill_audio_probe_info(R"({"format": {"duration": "5", "bit_rate": "inf"}})", "/a.mp3", info));
  EXPECT_EQ(info.duration, 5.0);
}

TEST(AudioFilenameFallback, Table) {
  struct Case {
    const char* stem;
    const char* artist;
    const char* title;
    bool inferred;
  };
  const Case cases[] = {{"01. Artist Name - Song Title", "Artist Name", "Song Title", true},
                        {"01 - Song Title", "Unknown Artist", "01 - Song Title", false},
                        {"Track - 05", "Unknown Artist", "Track - 05", false},
                        {"A - Song", "Unknown Artist", "A - Song", false},
                        {"Untitled - x", "Unknown Artist", "Untitled - x", false},
                        {"Track 01 - Song", "Track 01", "Song", true},
                        {"Band - ", "Band", "Band - ", true},
                        {"Band - Song - Live", "Band", "Song - Live", true},
                        {"No separator", "Unknown Artist", "No separator", false},
                        {"\u00c9mile - Chanson", "\u00c9mile", "Chanson", true},
                        {"\u00c9 - Chanson", "Unknown Artist", "\u00c9 - Chanson", false}};
  for (const auto& c : cases) {
    const AudioProbeInfo info = fallback(c.stem);
    EXPECT_EQ(info.artist, c.artist) << c.stem;
    EXPECT_EQ(info.title, c.title) << c.stem;
    // The flag is an optional: it stays unset, not false, when nothing was inferred.
    EXPECT_EQ(info.inferred_from_filename.has_value(), c.inferred) << c.stem;
    if (c.inferred) {
      EXPECT_TRUE(*info.inferred_from_filename);
    }
  }
  // When the artist is inferred, the title goes with it, even over one already set: "Song (Live)"
  // becomes "Song".
  AudioProbeInfo tagged;
  tagged.title = "Song (Live)";
  tagged = fallback("Band - Song", tagged);
  EXPECT_EQ(tagged.artist, "Band");
  EXPECT_EQ(tagged.title, "Song");
  // A known artist stops the fallback, so the flag stays unset too.
  AudioProbeInfo known;
  known.artist = "Someone";
  known = fallback("Band - Song", known);
  EXPECT_EQ(known.artist, "Someone");
  EXPECT_FALSE(known.inferred_from_filename);
}

// Only the last path component is searched, so the dot in "/m.d/" does not count. In "..mp3" the
// last dot is itself a leading one, so the name has no extension.
TEST(AudioFileStem, LastDotOfTheNameLeadingDotsExcepted) {
  EXPECT_EQ(audio_file_stem("/m/a.b.mp3"), "a.b");
  EXPECT_EQ(audio_file_stem("/m/.hidden"), ".hidden");
  EXPECT_EQ(audio_file_stem("..mp3"), "..mp3");
  EXPECT_EQ(audio_file_stem("/m.d/noext"), "noext");
}

// --- Runs through the fake tool ---

TEST(AudioProbeRun, OneRunWithTheCommandLine) {
  test::FakeMediaTools tools;
  tools.ffprobe.otherwise(test::FakeToolStep::prints(R"({"format": {"duration": "3", "tags": {"artist": "A"}}, "streams": []})"));
  // The name starts with a dash, but the folder in front of it keeps the argument from looking
  // like an option. The file itself is not created; the fake prints its report anyway.
  const std::string path = (tools.dir / "CD2" / "-t.mp3").string();
  const AudioProbeInfo info = get_audio_info_ffprobe(path);
  EXPECT_EQ(info.artist, "A");
  EXPECT_EQ(info.disc, "2");
  const auto calls = tools.ffprobe.calls();
  ASSERT_EQ(calls.size(), 1u);
  // The whole vector is compared, so a change to the options or their order fails here. The two
  // whitelists limit ffprobe to local files and to the listed demuxers, and the path comes last.
  EXPECT_EQ(calls[0], (std::vector<std::string>{FFPROBE_BIN(), "-v", "error", "-protocol_whitelist", "file", "-format_whitelist",
                                                std::string(PROBE_DEMUXERS), "-show_entries", std::string(AUDIO_PROBE_ENTRIES), "-of",
                                                "json", path}));
}

// No report is read after exit code 1, so the title is the stem with its blanks. The second probe
// shows that the file-name fallback still runs after such a failure.
TEST(AudioProbeRun, ExitCodeOneSetsBothFlagsSilentlyAndKeepsTheUntrimmedStem) {
  test::FakeMediaTools tools;
  tools.ffprobe.otherwise(test::FakeToolStep::exits(1));
  test::CaptureStderr err;
  AudioProbeInfo info = get_audio_info_ffprobe((tools.dir / " damaged .mp3").string());
  EXPECT_EQ(err.text(), "");
  EXPECT_TRUE(info.probe_error);
  EXPECT_TRUE(info.corrupt_probe);
  EXPECT_EQ(info.title, " damaged ");
  EXPECT_EQ(info.artist, "Unknown Artist");
  info = get_audio_info_ffprobe((tools.dir / "Band - Song.mp3").string());
  EXPECT_EQ(info.artist, "Band");
  EXPECT_EQ(info.title, "Song");
}

TEST(AudioProbeRun, AMissingToolIsTheIoLineAndTheFileNameStillFillsArtistAndTitle) {
  test::TempDir dir;
  // The folder is empty, so these paths name no program and the start itself fails. That sets
  // probe_error but not corrupt_probe, since it says nothing about the file.
  test::ScopedToolPaths paths((dir / "ffmpeg").string(), (dir / "ffprobe").string(), (dir / "fpcalc").string());
  test::CaptureStderr err;
  const AudioProbeInfo info = get_audio_info_ffprobe("/music/Artist - Title.mp3");
  const std::string text = err.text();
  // rfind with position 0 can match only at the start, so a result of 0 means that the text begins
  // with this prefix.
  EXPECT_EQ(text.rfind("[FFPROBE AUDIO I/O ERROR] Descriptor lock on 'Artist - Title.mp3': ", 0), 0u) << text;
  EXPECT_NE(text.find("No such file or directory"), std::string::npos);
  EXPECT_EQ(test::stderr_lines(text).size(), 1u);
  EXPECT_TRUE(info.probe_error);
  EXPECT_FALSE(info.corrupt_probe);
  EXPECT_EQ(info.artist, "Artist");
  EXPECT_EQ(info.title, "Title");
  EXPECT_TRUE(info.inferred_from_filename.value_or(false));
}

// The tool ends normally but its output does not parse. That is a probe error with a line, not a
// corrupt file.
TEST(AudioProbeRun, GarbageIsTheErrorLine) {
  test::FakeMediaTools tools;
  tools.ffprobe.otherwise(test::FakeToolStep::prints("<<not json>>"));
  test::CaptureStderr err;
  const AudioProbeInfo info = get_audio_info_ffprobe((tools.dir / "x.mp3").string());
  EXPECT_EQ(err.text().rfind("[FFPROBE AUDIO ERROR] 'x.mp3': ", 0), 0u) << err.text();
  EXPECT_EQ(test::stderr_lines(err.text()).size(), 1u);
  EXPECT_TRUE(info.probe_error);
  EXPECT_FALSE(info.corrupt_probe);
}

TEST(AudioProbeRun, ATimeOutIsItsLineTheToolIsEndedAndTheFallbackStillRuns) {
  test::FakeMediaTools tools;
  tools.ffprobe.otherwise(test::FakeToolStep::hangs());
  test::CaptureStderr err;
  const auto start = std::chrono::steady_clock::now();
  const AudioProbeInfo info = get_audio_info_ffprobe((tools.dir / "Band - Song.flac").string());
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(err.text(), "[FFPROBE AUDIO TIMEOUT] Timed out reading 'Band - Song.flac'\n");
  // The probe's limit is eight seconds. The lower bound sits just below it, to show that the tool
  // was given its time.
  EXPECT_GE(took, 7900ms);
  EXPECT_LT(took, 8s + 5s);  // ended at its limit (the kill given time on a busy machine)
  EXPECT_TRUE(info.probe_error);
  EXPECT_FALSE(info.corrupt_probe);
  EXPECT_EQ(info.artist, "Band");
  EXPECT_EQ(info.album, "Unknown Album");
  for (pid_t pid : tools.ffprobe.pids()) EXPECT_TRUE(test::process_gone(pid)) << pid;
}

// --- A real MP3 ---

TEST(AudioProbeFixtures, TaggedMp3InAFolderNamedCd2) {
  test::ScopedToolTimeLimit patient;
  test::TempDir dir;
  fs::create_directories(dir / "CD2");
  // The file name would suggest "07" and "Ignored"; the tags must win over both. No disc tag is
  // written, so the disc can come only from the folder.
  const std::string mp3 = (dir / "CD2" / "07 - Ignored.mp3").string();
  test::ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-c:a", "libmp3lame", "-b:a", "128k", "-id3v2_version", "3",
                "-metadata", "artist=The Band", "-metadata", "album=The Album", "-metadata", "title=The Song", "-metadata",
                "date=2001-05-03", "-metadata", "track=05/12", "-metadata", "genre=Rock", "-metadata", "composer=Composer", mp3});
  const AudioProbeInfo info = get_audio_info_ffprobe(mp3);
  EXPECT_FALSE(info.probe_error);
  EXPECT_EQ(info.artist, "The Band");
  EXPECT_EQ(info.album, "The Album");
  EXPECT_EQ(info.book, "The Album");
  EXPECT_EQ(info.title, "The Song");
  EXPECT_EQ(info.date, "2001");
  EXPECT_EQ(info.track, "05/12");
  EXPECT_EQ(info.genre, "Rock");
  EXPECT_EQ(info.narrator, "Composer");
  EXPECT_EQ(info.disc, "2");
  EXPECT_EQ(info.codec_name, "mp3");
  EXPECT_EQ(info.sample_rate, 44100);
  EXPECT_EQ(info.audio_streams, 1);
  EXPECT_NEAR(info.duration, 2.0, 0.1);
  // The measured rate need not be exactly the 128k asked for, hence the margin.
  EXPECT_NEAR(static_cast<double>(info.bitrate), 128000.0, 8000.0);
  EXPECT_FALSE(info.inferred_from_filename);
}
