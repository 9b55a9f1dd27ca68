// Voice notes, short audio and the small helpers of the music pass: the running number of a day
// folder seeded once from the names on disk, the dry run's fresh numbering, the listing warning,
// the short-audio bounds, the canonical song key and the fitted library names.

#include <gtest/gtest.h>

#include <filesystem>

#include "music_fixture.hpp"
#include "support/capture_stderr.hpp"

namespace kestrix::test {
namespace {

namespace fs = std::filesystem;

// The initialisers run in declaration order, so tmp must stay above dst, and dst above day,
// because each path is built from the one before.
struct VoiceSetup {
  TempDir tmp;
  FakeMusicHost host;
  SQLiteCatalogEngine db{SQLiteCatalogEngine::MEMORY_PATH};
  std::string dst = (tmp / "dst").string();
  std::string day = dst + "/Kestrix Quarantine/Audio_Messages/2024/03/07";

  // The date must match the 2024/03/07 spelled out in day, since the expected paths are built from
  // that string.
  VoiceSetup() { host.fixed_date = transfer::make_media_datetime(2024, 3, 7); }
  // Each note gets a fake probe under the exact path make_blob returned. Its 12 seconds would also
  // fit the short-audio bounds, so the voice_note type expected below shows that the voice check
  // wins over the length.
  std::vector<std::string> notes(int n) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) {
      out.push_back(make_blob(tmp / "src" / ("voicenote_" + std::to_string(i) + ".opus"), 2000, i));
      AudioProbeInfo ai;
      ai.audio_streams = 1;
      ai.duration = 12.0;
      host.fake_probe[out.back()] = ai;
    }
    return out;
  }
  // A source without a row gives an empty string, so a missing row fails the path comparison
  // instead of dereferencing an empty optional.
  std::string dst_of(const std::string& src) {
    auto row = row_for(db, src);
    return row ? row->final_dst : "";
  }
};

// The highest number on disk is 9, read from the name ending in 000009_001, where 001 is only the
// collision suffix. The text file adds nothing, so the two notes get 10 and 11.
TEST(VoiceNotes, NumberingGoesOnAfterTheHighestNumberOnDiskCollisionSuffixesIncluded) {
  VoiceSetup s;
  make_blob(fs::path(s.day) / "audio_2024_03_07_000007.opus", 10);
  make_blob(fs::path(s.day) / "audio_2024_03_07_000009_001.opus", 10);
  make_blob(fs::path(s.day) / "notes.txt", 10);
  const auto files = s.notes(2);
  MusicRun run(s.host, s.db, s.dst);
  run(files);
  EXPECT_EQ(s.dst_of(files[0]), s.day + "/audio_2024_03_07_000010.opus");
  EXPECT_EQ(s.dst_of(files[1]), s.day + "/audio_2024_03_07_000011.opus");
  const auto row = row_for(s.db, files[0]);
  EXPECT_EQ(row->media_type, "voice_note");
  EXPECT_EQ(row->capture_date, "2024-03-07");
  EXPECT_EQ(row->location, "Quarantine");
  EXPECT_EQ(row->status, "HYGIENE");
}

// The 7 on disk would make a real run go on at 8; the dry run numbers its notes 1 and 2. Both
// still count in the result, though the source stays in place.
TEST(VoiceNotes, DryRunStartsAtOneWhateverIsOnDisk) {
  VoiceSetup s;
  make_blob(fs::path(s.day) / "audio_2024_03_07_000007.opus", 10);
  const auto files = s.notes(2);
  MusicRun run(s.host, s.db, s.dst);
  run.dry_run = true;
  EXPECT_EQ(run(files).first, 2);
  EXPECT_EQ(s.dst_of(files[0]), s.day + "/audio_2024_03_07_000001.opus");
  EXPECT_EQ(s.dst_of(files[1]), s.day + "/audio_2024_03_07_000002.opus");
  EXPECT_TRUE(fs::exists(files[0]));
}

TEST(VoiceNotes, NewDayFolderStartsAtOne) {
  VoiceSetup s;
  const auto files = s.notes(2);
  MusicRun run(s.host, s.db, s.dst);
  run(files);
  EXPECT_EQ(s.dst_of(files[0]), s.day + "/audio_2024_03_07_000001.opus");
  EXPECT_EQ(s.dst_of(files[1]), s.day + "/audio_2024_03_07_000002.opus");
}

TEST(VoiceNotes, ListingFailureWarnsAndKeepsTheNumberReached) {
  VoiceSetup s;
  // Something that exists but cannot be listed as a folder.
  make_blob(s.day, 10);
  const auto files = s.notes(1);
  MusicRun run(s.host, s.db, s.dst);
  // The capture has to exist before the run, or the warning would be missed.
  CaptureStderr err;
  run(files);
  const std::string text = err.text();
  // The match stops after the colon because the error text that follows depends on the system.
  EXPECT_NE(text.find("[VOICE SEQ WARNING] Cannot list '" + s.day + "': "), std::string::npos) << text;
  // The transfer cannot create the day folder either: a failed transfer leaves no row, and the
  // number was still taken.
  EXPECT_FALSE(row_for(s.db, files[0]).has_value());
  ASSERT_EQ(s.host.transfers.size(), 1u);
  EXPECT_EQ(s.host.transfers[0].dst, s.day + "/audio_2024_03_07_000001.opus");
}

struct DurationCase {
  double duration;
  bool short_audio;
};

class ShortAudioBound : public ::testing::TestWithParam<DurationCase> {};

// A duration of zero does not count as short, and the upper bound is inclusive: 30.0 is short,
// 30.01 is not.
TEST_P(ShortAudioBound, OnlyMoreThanZeroUpToThirtySecondsIsShort) {
  TempDir tmp;
  FakeMusicHost host;
  host.fixed_date = transfer::make_media_datetime(2023, 11, 2);
  SQLiteCatalogEngine db(SQLiteCatalogEngine::MEMORY_PATH);
  const std::string f = make_blob(tmp / "src/song.mp3", 2000, 1);
  host.fake_probe[f] = tagged("Band", "Song", GetParam().duration);
  MusicRun run(host, db, (tmp / "dst").string());
  run(files_of(f));
  const auto row = row_for(db, f);
  ASSERT_TRUE(row);
  // Comparing two booleans checks both directions, so a longer song filed as short audio fails as
  // well.
  EXPECT_EQ(row->media_type == "short_audio", GetParam().short_audio) << row->final_dst;
  if (GetParam().short_audio) {
    // The folder uses only year and month, so 2 November 2023 gives 2023/11, and the file keeps
    // its own name.
    EXPECT_EQ(row->final_dst, run.dst_root + "/Kestrix Quarantine/Short_Audio/2023/11/song.mp3");
  }
}

// Cases are named by index because test names allow no dot, as 30.01 would bring.
INSTANTIATE_TEST_SUITE_P(Bounds, ShortAudioBound,
                         ::testing::Values(DurationCase{30.0, true}, DurationCase{30.01, false},
                                           DurationCase{0.0, false}, DurationCase{25.0, true},
                                           DurationCase{0.5, true}),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(MusicHelpers, CanonKey) {
  // The stems x and y differ, yet the keys match: the stem plays no part while the title yields
  // letters or digits.
  EXPECT_EQ(music_canon_key("Abba", "Don't Stop", "x"), music_canon_key("ABBA", "DONT STOP!", "y"));
  EXPECT_EQ(music_canon_key("Abba", "Don't Stop", "x").second, "dontstop");
  // An accented letter is dropped, not folded to its base letter, so this title and plain Cafe
  // stay different songs.
  EXPECT_EQ(music_canon_key("A", "Café", "x").second, "caf");
  EXPECT_NE(music_canon_key("A", "Café", "x"), music_canon_key("A", "Cafe", "x"));
  // A title without a-z or digits falls back to the lower-cased stem.
  EXPECT_EQ(music_canon_key("A", "Привет", "Stem Name").second, "stem name");
  // The artist half is lower-cased beyond ASCII and keeps its space, unlike the title half.
  EXPECT_EQ(music_canon_key("Ä Band", "x", "s").first, "ä band");
  EXPECT_NE(music_canon_key("The Band", "x", "s"), music_canon_key("Band, The", "x", "s"));
}

// The number must have exactly six digits, followed by at most a collision suffix and one
// extension; five digits, seven digits or a double extension give no number.
TEST(MusicHelpers, VoiceSequenceNumber) {
  EXPECT_EQ(voice_note_sequence_number("audio_2024_03_07_000007.opus"), 7);
  EXPECT_EQ(voice_note_sequence_number("audio_2024_03_07_000009_001.opus"), 9);
  EXPECT_EQ(voice_note_sequence_number("x_123456.tar.gz"), std::nullopt);
  EXPECT_EQ(voice_note_sequence_number("x_12345.opus"), std::nullopt);
  EXPECT_EQ(voice_note_sequence_number("x_1234567.opus"), std::nullopt);
  EXPECT_EQ(voice_note_sequence_number("notes.txt"), std::nullopt);
}

TEST(MusicHelpers, FittedNamesStayWithinOneComponent) {
  // 150 + 3 + 150 is 303 bytes before the extension, well over the limit of 255.
  const std::string long_stem = std::string(150, 'a') + " - " + std::string(150, 'b');
  const std::string fitted = fit_library_file_name(long_stem, ".flac");
  EXPECT_LE(fitted.size(), 255u);
  EXPECT_EQ(fitted.substr(fitted.size() - 5), ".flac");
  // A cut never splits a character.
  std::string wide;
  for (int i = 0; i < 200; ++i) wide += "é";
  const std::string w = fit_library_file_name(wide, ".mp3");
  EXPECT_LE(w.size(), 255u);
  // Each é takes two bytes in UTF-8, so after removing the four bytes of .mp3 an odd remainder
  // would mean a character was cut in half.
  EXPECT_EQ((w.size() - 4) % 2, 0u);
  EXPECT_EQ(fit_library_file_name("short", ".mp3"), "short.mp3");
}

}  // namespace
}  // namespace kestrix::test
