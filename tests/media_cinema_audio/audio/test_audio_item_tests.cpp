/*
 * Classifies audio files as voice notes or audiobooks and turns durations into text, checked
 * through tables of inputs and expected results. Most rows pair a path with a record filled in
 * memory, so the outcome depends on those two alone. One test instead puts fake media tools in
 * place and counts ffprobe calls, because when a probe happens is part of the contract. Where
 * several rules could apply, the rows are chosen so that one rule at a time decides.
 */
#include "kestrix/media_cinema_audio/audio/audio_item_tests.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "../probe/media_fixtures.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/media_cinema_audio/audio/audio_artwork_engine.hpp"

namespace kestrix {
namespace {

// The default artist and album are the placeholders that the voice note rules treat as missing, so
// a row names just the field that should change the result. Nothing here marks the record as Opus;
// the path given to the classifier does that.
AudioProbeInfo opus_record(double duration, std::string artist = "Unknown Artist", std::string album = "Unknown Album") {
  AudioProbeInfo info;
  info.duration = duration;
  info.artist = std::move(artist);
  info.album = std::move(album);
  return info;
}

TEST(VoiceNote, NamesDecideBeforeAnyRecord) {
  struct Case {
    const char* path;
    bool expected;
  };
  // The AUD and PTT pattern ignores case and needs at least six digits before the WA part:
  // "my_aud-123456-wa7" matches, "aud-12345-wa1" does not. It must open the name or follow a
  // separator such as a blank or an underscore.
  const Case cases[] = {
      {"/music/AUD-20240101-WA0007.opus", true},
      {"/music/PTT-20231231-WA12.ogg", true},
      {"/music/my_aud-123456-wa7.mp3", true},
      {"/music/x ptt_1234567_wa3.m4a", true},
      {"/music/WhatsApp Audio 2024-01-01 at 10.00.00.mp3", true},
      {"/music/Voice Message 3.wav", true},
      {"/music/telegram audio.flac", true},
      {"/music/voicemessage.m4a", false},
      {"/music/aud-12345-wa1.mp3", false},    // five digits: not the pattern
      {"/music/xaud-1234567-wa1.mp3", false},  // not at the start or after a separator
      {"/music/Song.mp3", false},
  };
  // The artist would disqualify an .opus file judged by its record, so the first row can be true
  // through its name alone.
  const AudioProbeInfo tagged = opus_record(30, "Someone");
  for (const auto& c : cases) {
    EXPECT_EQ(is_audio_voice_note(c.path, &tagged), c.expected) << c.path;
  }
}

TEST(VoiceNote, AnOpusFileIsDecidedByItsRecord) {
  struct Case {
    AudioProbeInfo info;
    bool expected;
    const char* what;
  };
  AudioProbeInfo blank_album = opus_record(60);
  // One blank counts as no album here, whereas the audiobook length rule below accepts the same
  // blank as a known album.
  blank_album.album = " ";
  AudioProbeInfo empty_artist = opus_record(60);
  empty_artist.artist = "";
  // A true result needs artist and album both missing and a length of at most 180 s: 180.0 passes
  // and 180.5 fails. A length of 0 means unknown and does not disqualify the file.
  const Case cases[] = {
      {opus_record(95), true, "untagged, 95 s"},
      {opus_record(95, "Ana"), false, "with an artist"},
      {opus_record(180.0, "Unknown Artist", ""), true, "exactly 180 s, empty album"},
      {opus_record(180.5), false, "180.5 s"},
      {opus_record(0.0), true, "unknown duration"},
      {opus_record(60, "Unknown Artist", "Road Trip"), false, "with an album"},
      {blank_album, true, "album of one blank"},
      {empty_artist, true, "empty artist counts as unknown"},
      {AudioProbeInfo{}, true, "an empty record"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_audio_voice_note("/x/clip 1.opus", &c.info), c.expected) << c.what;
  }
}

TEST(VoiceNote, AnUnmatchedOpusFileWithoutARecordIsProbedOnce) {
  test::FakeMediaTools tools;
  // The reply describes an untagged 42 s file, which meets the record rules, so the first call
  // returns true on probed data.
  tools.ffprobe.otherwise(test::FakeToolStep::prints(R"({"format":{"duration":"42.0","tags":{}},"streams":[]})"));
  EXPECT_TRUE(is_audio_voice_note((tools.dir / "clip.opus").string()));
  EXPECT_EQ(tools.ffprobe.calls().size(), 1u);
  // Other extensions, names that match and callers that pass a record are never probed.
  AudioProbeInfo info;
  EXPECT_FALSE(is_audio_voice_note((tools.dir / "clip.mp3").string()));
  EXPECT_TRUE(is_audio_voice_note((tools.dir / "PTT-20240101-WA1.opus").string()));
  EXPECT_TRUE(is_audio_voice_note((tools.dir / "clip.opus").string(), &info));
  // The count runs over the whole test, so a value still at 1 shows that the three calls above
  // started no probe.
  EXPECT_EQ(tools.ffprobe.calls().size(), 1u);
}

TEST(AudiobookItem, NameGenrePathAndLengthRules) {
  // The rate is in bits per second, so 64000 is the 64 kbit/s named in the labels.
  auto rec = [](double duration, std::int64_t rate, std::string album, std::string genre = "") {
    AudioProbeInfo info;
    info.duration = duration;
    info.bitrate = rate;
    info.album = std::move(album);
    info.genre = std::move(genre);
    return info;
  };
  struct Case {
    const char* path;
    AudioProbeInfo info;
    bool expected;
    const char* what;
  };
  // The name, genre and path rows use 1 s at 320000 bit/s, which fails the length rule, so their
  // true results must come from the rule in the label. The length rule needs at least 1200 s, a
  // bit rate above 0 and at most 160000, and a known album; the last rows break one of these at a
  // time or sit on the limit.
  const Case cases[] = {
      {"/m/Book.M4B", rec(1, 320000, "Unknown Album"), true, ".m4b by name"},
      {"/m/a.mp3", rec(1, 320000, "X", "Audiobook"), true, "genre Audiobook"},
      {"/m/a.mp3", rec(1, 320000, "X", "Livros de áudio"), true, "genre livro"},
      {"/m/a.mp3", rec(1, 320000, "X", "Speech"), true, "genre Speech"},
      {"/m/a.mp3", rec(1, 320000, "X", "Podcasts"), true, "genre Podcasts"},
      {"/m/Audio Books/a.mp3", rec(1, 320000, "X"), true, "folder Audio Books"},
      {"/m/audiobook_intro.mp3", rec(1, 320000, "X"), true, "path word in the file name"},
      {"/m/Capítulo 3.mp3", rec(1, 320000, "X"), true, "Capítulo"},
      {"/m/Chapter 01.mp3", rec(1, 320000, "X"), true, "Chapter"},
      {"/m/t.mp3", rec(1500, 64000, "My Book"), true, "25 minutes at 64 kbit/s"},
      {"/m/t.mp3", rec(1500, 192000, "My Book"), false, "192 kbit/s"},
      {"/m/t.mp3", rec(1500, 0, "My Book"), false, "no bit rate"},
      {"/m/t.mp3", rec(1500, 64000, "Unknown Album"), false, "unknown album"},
      {"/m/t.mp3", rec(1500, 64000, ""), false, "no album"},
      {"/m/t.mp3", rec(1200.0, 160000, "My Book"), true, "both limits exactly"},
      {"/m/t.mp3", rec(1199.9, 64000, "My Book"), false, "just short"},
      {"/m/t.mp3", rec(1500, 64000, " "), true, "an album of one blank counts as known"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AudioArtworkAndBookEngine::is_audiobook_item(c.path, c.info), c.expected) << c.what;
  }
}

TEST(DurationText, RoundsHalfToEvenAndSplitsHoursAndMinutes) {
  struct Case {
    std::optional<double> seconds;
    const char* expected;
  };
  // Rounding comes before the split, so 59.5 becomes 60 and carries into "1m 00s", and 3599.5
  // becomes "1h 00m". Ties go to the even number: 2.5 gives 2 and 3.5 gives 4. From one hour on
  // the seconds are dropped (3725 gives "1h 02m"), and hours do not wrap into days.
  const Case cases[] = {
      {std::nullopt, "0m 00s"}, {-5.4, "0m 00s"},   {7.0, "0m 07s"},     {59.5, "1m 00s"},
      {2.5, "0m 02s"},          {3.5, "0m 04s"},    {3599.5, "1h 00m"},  {3725, "1h 02m"},
      {7199, "1h 59m"},         {360000, "100h 00m"}, {0.0, "0m 00s"},   {-2.5, "0m 00s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_duration_hms(c.seconds), c.expected) << (c.seconds ? *c.seconds : -1);
  }
}

TEST(DurationText, NonFiniteAndOutOfRangeValuesAreRefused) {
  EXPECT_THROW(format_duration_hms(std::numeric_limits<double>::quiet_NaN()), InvalidArgumentError);
  EXPECT_THROW(format_duration_hms(std::numeric_limits<double>::infinity()), InvalidArgumentError);
  EXPECT_THROW(format_duration_hms(-std::numeric_limits<double>::infinity()), InvalidArgumentError);
  EXPECT_THROW(format_duration_hms(1e300), InvalidArgumentError);
  // Small negative values such as -5.4 give zero text, but a huge negative one must still throw:
  // the range check applies to both signs.
  EXPECT_THROW(format_duration_hms(-1e300), InvalidArgumentError);
}

}  // namespace
}  // namespace kestrix
