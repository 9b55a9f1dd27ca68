/*
 * Checks how an audio file becomes a vector for comparison, first through the pure functions, then
 * through fake tools, then with real recordings. The path under test asks ffprobe whether the file
 * is acceptable, then tries fpcalc for a 32-value fingerprint vector, and otherwise has ffmpeg
 * deliver raw samples for an envelope of three values per bin, 48 by default. The size of the
 * result therefore tells which route was taken. The fakes record their calls, so the tests also
 * fix which tool runs, with which arguments and how often.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <numeric>

#include "kestrix/constants_i18n/tools.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/media_cinema_audio/probe/acoustic_vector.hpp"
#include "media_fixtures.hpp"
#include "support/capture_stderr.hpp"

using namespace kestrix;
using namespace std::chrono_literals;

namespace {

// Writes 16-bit samples low byte first, whatever the byte order of the machine: -2 becomes 0xFFFE
// and is stored as FE FF. A value outside the 16-bit range would not survive the cast.
std::string pcm(const std::vector<int>& samples) {
  std::string out;
  for (int s : samples) {
    const auto u = static_cast<std::uint16_t>(static_cast<std::int16_t>(s));
    out.push_back(static_cast<char>(u & 0xff));
    out.push_back(static_cast<char>(u >> 8));
  }
  return out;
}

// The 0.0 start value makes the sum a double; an integer 0 would cut off every step.
double norm(const std::vector<double>& v) { return std::sqrt(std::inner_product(v.begin(), v.end(), v.begin(), 0.0)); }

std::string fingerprint_line(int words) {
  std::string line = "DURATION=30\nFINGERPRINT=";
  // The first seven words are negative (-50000 up to -2486) and the eighth is 5433, so a line of
  // 15 or more words also exercises the sign handling.
  for (int i = 0; i < words; ++i) line += (i ? "," : "") + std::to_string(i * 7919 - 50000);
  return line + "\n";
}

// What the audio probe reports of a file it reads as one audio file.
constexpr const char* kAcceptedProbe = R"({"format": {"duration": "30.0"}, "streams": [{"codec_type": "audio"}]})";

}  // namespace

TEST(FpcalcWords, SignedWordsOfAnyLengthReducedModulo2To32) {
  EXPECT_EQ(parse_fpcalc_words("FINGERPRINT=-1,1,0"), (std::vector<std::uint32_t>{0xFFFFFFFFu, 1u, 0u}));
  // 2^32 becomes 0 and 2^32 + 1 becomes 1; the negative of the latter wraps to the highest word.
  EXPECT_EQ(parse_fpcalc_words("FINGERPRINT=4294967296,4294967297,-4294967297"), (std::vector<std::uint32_t>{0u, 1u, 0xFFFFFFFFu}));
  // Thirty digits do not fit in 64 bits, so the reduction has to happen while the digits are read.
  EXPECT_EQ(parse_fpcalc_words("FINGERPRINT=123456789012345678901234567890"),
            (std::vector<std::uint32_t>{1312754386u}));  // the low 32 bits
  // Spaces around a word are ignored, while "x", an empty word, a lone "-" and "+7" are skipped
  // without an error. The first FINGERPRINT line wins, so the 9 is not read.
  EXPECT_EQ(parse_fpcalc_words("DURATION=3\r\nFINGERPRINT= 5 ,x,,-,+7, 6\r\nFINGERPRINT=9"), (std::vector<std::uint32_t>{5u, 6u}));
  // The key must stand at the very start of the line and in capitals.
  EXPECT_EQ(parse_fpcalc_words(" FINGERPRINT=5\nfingerprint=6"), std::vector<std::uint32_t>{});
  // Decimal digits of other scripts count as well: these are the Arabic-Indic digits one and two.
  EXPECT_EQ(parse_fpcalc_words("FINGERPRINT=\u0661\u0662"), std::vector<std::uint32_t>{12u});
  // Unlike a lone "-", two minus signs before a digit are an error and not a skipped word.
  EXPECT_THROW(parse_fpcalc_words("FINGERPRINT=1,--5"), InvalidArgumentError);
  EXPECT_THROW(parse_fpcalc_words("FINGERPRINT=\u00b2"), InvalidArgumentError);  // a digit but no decimal digit
}

TEST(FpcalcWords, BitFrequenciesAsAUnitVector) {
  // Bit 0 is set in all sixteen words and the other bits in none. Frequencies are taken relative
  // to one half, so the first value is positive and the rest are negative.
  const auto v = fingerprint_bit_vector(std::vector<std::uint32_t>(16, 1u));
  ASSERT_TRUE(v);
  ASSERT_EQ(v->size(), 32u);
  EXPECT_NEAR(norm(*v), 1.0, 1e-12);
  EXPECT_GT((*v)[0], 0.0);
  EXPECT_LT((*v)[1], 0.0);
  std::vector<std::uint32_t> half;
  for (int i = 0; i < 16; ++i) half.push_back(i % 2 ? 0xFFFFFFFFu : 0u);
  EXPECT_FALSE(fingerprint_bit_vector(half));  // every frequency 0.5: no length
  EXPECT_FALSE(fingerprint_bit_vector({}));
}

TEST(AcousticWindows, StartsWithTwoDecimals) {
  // Collects the text between each "start=" and the following ':'; the 6 is the length of
  // "start=".
  auto starts = [](double d) {
    const std::string f = acoustic_window_filter(d);
    std::vector<std::string> out;
    for (std::size_t at = f.find("start="); at != std::string::npos; at = f.find("start=", at + 1)) {
      out.push_back(f.substr(at + 6, f.find(':', at) - at - 6));
    }
    return out;
  };
  // The windows begin at 15, 45 and 75 percent of the duration: 60 seconds give 9, 27 and 45.
  EXPECT_EQ(starts(60.0), (std::vector<std::string>{"9.00", "27.00", "45.00"}));
  EXPECT_EQ(starts(41.0), (std::vector<std::string>{"6.15", "18.45", "30.75"}));
  // 34.125 is exact in binary, so two decimals round it to the even digit, 34.12 and not 34.13.
  EXPECT_EQ(starts(45.5), (std::vector<std::string>{"6.83", "20.48", "34.12"}));
  EXPECT_EQ(acoustic_window_filter(60.0),
            "[0:a]atrim=start=9.00:duration=10,asetpts=PTS-STARTPTS[a1];[0:a]atrim=start=27.00:duration=10,asetpts=PTS-STARTPTS[a2];"
            "[0:a]atrim=start=45.00:duration=10,asetpts=PTS-STARTPTS[a3];[a1][a2][a3]concat=n=3:v=0:a=1[out]");
}

TEST(AcousticEnvelope, ConstantSignalSilenceAndSmallestInput) {
  // 1600 samples over 16 bins give 100 a bin. The result holds three blocks of 16 values:
  // loudness, then sign changes, then slope turns.
  const auto constant = acoustic_envelope(pcm(std::vector<int>(1600, 1000)), 16);
  ASSERT_TRUE(constant);
  ASSERT_EQ(constant->size(), 48u);
  // The loudness block is scaled to length 1, so sixteen equal values are each 1 / sqrt(16) =
  // 0.25, whatever the amplitude.
  for (int i = 0; i < 16; ++i) EXPECT_NEAR((*constant)[static_cast<std::size_t>(i)], 1.0 / 4.0, 1e-12);
  for (int i = 16; i < 48; ++i) EXPECT_EQ((*constant)[static_cast<std::size_t>(i)], 0.0);
  // Silence has no loudness to scale by, so there is no vector at all.
  EXPECT_FALSE(acoustic_envelope(pcm(std::vector<int>(1600, 0)), 16));
  // Exactly 4 x bins bytes: two samples a bin, no slope turns.
  std::vector<int> two_each;
  for (int i = 0; i < 32; ++i) two_each.push_back(i % 2 ? -300 : 300);
  const auto small = acoustic_envelope(pcm(two_each), 16);
  ASSERT_TRUE(small);
  // A bin holds 300 and -300: its single pair of neighbours changes sign, which is a rate of 1. A
  // slope turn needs three samples, so the last block stays 0.
  for (int i = 16; i < 32; ++i) EXPECT_EQ((*small)[static_cast<std::size_t>(i)], 1.0);
  for (int i = 32; i < 48; ++i) EXPECT_EQ((*small)[static_cast<std::size_t>(i)], 0.0);
  EXPECT_THROW(acoustic_envelope(pcm({1, 2, 3, 4}), 0), InvalidArgumentError);
}

TEST(AcousticEnvelope, SamplesAreLittleEndianAndAnOddByteIsDropped) {
  // 0x8000 little-endian is -32768; a big-endian reading would give 128.
  std::string data = pcm({-32768, 5, -32768, 5, 7, 7, 7, 7});
  // Byte 17 is half a sample. It must neither shift the other samples nor change the bin size of
  // four.
  data.push_back('\x7f');
  const auto v = acoustic_envelope(data, 2);
  ASSERT_TRUE(v);
  EXPECT_EQ((*v)[2], 1.0);        // bin 0: three sign changes over three neighbours
  EXPECT_EQ((*v)[3], 0.0);        // bin 1: constant
  EXPECT_NEAR((*v)[4], 1.0, 0.0);  // bin 0: every slope turns
  // Bin 0 holds -32768 twice and 5 twice, so its mean square is (2 * 32768^2 + 2 * 25) / 4. Bin 1
  // is constant at 7, and hypot gives the length that both are divided by.
  const double r0 = std::sqrt((32768.0 * 32768.0 * 2 + 50.0) / 4.0);
  EXPECT_NEAR((*v)[0], r0 / std::hypot(r0, 7.0), 1e-12);
}

TEST(Cosine, Table) {
  const std::vector<double> a = {1.0, 2.0, 3.0};
  const std::vector<double> neg = {-1.0, -2.0, -3.0};
  EXPECT_EQ(cosine_similarity({}, a), 0.0);
  EXPECT_EQ(cosine_similarity(a, {}), 0.0);
  // Lengths 32 and 48 are those of a fingerprint and of an envelope. The two kinds are not
  // comparable, so they score 0 instead of raising an error.
  EXPECT_EQ(cosine_similarity(std::vector<double>(32, 1.0), std::vector<double>(48, 1.0)), 0.0);
  EXPECT_EQ(cosine_similarity(a, {0.0, 0.0, 0.0}), 0.0);
  EXPECT_NEAR(cosine_similarity(a, a), 1.0, 1e-12);
  // Rounding must not lift the result above 1, so the near check alone is not enough.
  EXPECT_LE(cosine_similarity(a, a), 1.0);
  // Opposite vectors have a cosine of -1, which is raised to 0; the score never goes negative
  // here.
  EXPECT_EQ(cosine_similarity(a, neg), 0.0);
  EXPECT_NEAR(cosine_similarity({1.0, 0.0}, {1.0, 1.0}), std::sqrt(0.5), 1e-12);
}

// --- Through the fake tools ---

TEST(AcousticRun, AValidFingerprintIsUsedAndFfmpegNeverStarts) {
  test::FakeMediaTools tools;
  tools.ffprobe.otherwise(test::FakeToolStep::prints(kAcceptedProbe));
  tools.fpcalc.otherwise(test::FakeToolStep::prints(fingerprint_line(16)));
  const std::string path = (tools.dir / "song.mp3").string();
  const auto v = calc_audio_acoustic_vector(path, 16, 10);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->size(), 32u);
  EXPECT_NEAR(norm(*v), 1.0, 1e-12);
  EXPECT_TRUE(tools.ffmpeg.calls().empty());
  ASSERT_EQ(tools.fpcalc.calls().size(), 1u);
  // The requested 10 seconds are raised to 30, the least that fpcalc is given; the 45 below passes
  // unchanged.
  EXPECT_EQ(tools.fpcalc.calls()[0], (std::vector<std::string>{FPCALC_BIN(), "-raw", "-length", "30", path}));
  calc_audio_acoustic_vector(path, 16, 45);
  EXPECT_EQ(tools.fpcalc.calls()[1][3], "45");
}

TEST(AcousticRun, RefusedFingerprintsFallBackToTheEnvelope) {
  // `line` is the whole text expected on standard error; it is empty where the fallback is silent.
  struct Case {
    const char* what;
    test::FakeToolStep step;
    const char* line;
  };
  // Each case spoils one thing. The "exit 2" case prints 20 usable words, so only the exit status
  // can refuse it, and 15 words are one short of the minimum.
  const Case cases[] = {{"15 words", test::FakeToolStep::prints(fingerprint_line(15)), ""},
                        {"exit 2", test::FakeToolStep::prints(fingerprint_line(20), 2), ""},
                        {"no output", test::FakeToolStep::exits(0), ""},
                        {"no fingerprint line", test::FakeToolStep::prints("DURATION=3\n"), ""},
                        {"two minus signs", test::FakeToolStep::prints("FINGERPRINT=--5\n"),
                         "[FPCALC WARNING] 'song.mp3': invalid literal for int() with base 10: '--5'\n"}};
  for (const auto& c : cases) {
    // Fresh tools for each case start the call counts at zero.
    test::FakeMediaTools tools;
  tools.ffprobe.otherwise(test::FakeToolStep::prints(kAcceptedProbe));
    tools.ffprobe.otherwise(test::FakeToolStep::prints(kAcceptedProbe));
    tools.fpcalc.otherwise(c.step);
    // 800 samples make 1600 bytes, well over the 64 that 16 bins need.
    tools.ffmpeg.otherwise(test::FakeToolStep::prints(pcm(std::vector<int>(800, 1000))));
    test::CaptureStderr err;
    const auto v = calc_audio_acoustic_vector((tools.dir / "song.mp3").string());
    ASSERT_TRUE(v) << c.what;
    EXPECT_EQ(v->size(), 48u) << c.what;
    EXPECT_EQ(err.text(), c.line) << c.what;
    EXPECT_EQ(tools.ffmpeg.calls().size(), 1u) << c.what;
  }
}

TEST(AcousticRun, AFileTheProbeRefusesNeverReachesFpcalc) {
  test::FakeMediaTools tools;
  tools.ffprobe.otherwise(test::FakeToolStep::exits(1));
  // fpcalc would deliver a good fingerprint, so the missing result can only come from the refusal
  // by the probe.
  tools.fpcalc.otherwise(test::FakeToolStep::prints(fingerprint_line(16)));
  EXPECT_FALSE(_extract_chromaprint_vector((tools.dir / "a.mp3").string()));
  EXPECT_TRUE(tools.fpcalc.calls().empty());
}

TEST(AcousticRun, ExactlySixteenWordsAreEnough) {
  test::FakeMediaTools tools;
  tools.ffprobe.otherwise(test::FakeToolStep::prints(kAcceptedProbe));
  tools.fpcalc.otherwise(test::FakeToolStep::prints(fingerprint_line(16)));
  // Sixteen words is the lowest count accepted, the counterpart of the 15-word case above.
  EXPECT_EQ(_extract_chromaprint_vector((tools.dir / "a.mp3").string())->size(), 32u);
}

TEST(AcousticRun, AMissingFpcalcIsNotEvenStarted) {
  test::FakeMediaTools tools;
  tools.ffprobe.otherwise(test::FakeToolStep::prints(kAcceptedProbe));
  tools.ffmpeg.otherwise(test::FakeToolStep::prints(pcm(std::vector<int>(800, 1000))));
  // Declared after `tools`, so it replaces the paths set there; ffmpeg and ffprobe stay the fakes
  // and only fpcalc points at a file that does not exist.
  test::ScopedToolPaths paths(tools.ffmpeg.str(), tools.ffprobe.str(), (tools.dir / "no-fpcalc").string());
  test::CaptureStderr err;
  EXPECT_EQ(calc_audio_acoustic_vector((tools.dir / "a.mp3").string())->size(), 48u);
  EXPECT_EQ(err.text(), "");
}

TEST(AcousticRun, WhichReadsRunForWhichDuration) {
  struct Case {
    double duration;
    bool windows_first;
  };
  // The window read needs more than 40 seconds: exactly 40 still takes the head read, 40.01 does
  // not. A duration of 0 takes the head read too.
  for (const Case& c : {Case{0.0, false}, Case{40.0, false}, Case{40.01, true}, Case{60.0, true}}) {
    test::FakeMediaTools tools;
  tools.ffprobe.otherwise(test::FakeToolStep::prints(kAcceptedProbe));
    tools.ffprobe.otherwise(test::FakeToolStep::prints(kAcceptedProbe));
    // A failing fpcalc forces the call on to ffmpeg, whose arguments are the point here.
    tools.fpcalc.otherwise(test::FakeToolStep::exits(1));
    tools.ffmpeg.otherwise(test::FakeToolStep::prints(pcm(std::vector<int>(800, 1000))));
    const std::string path = (tools.dir / "a.mp3").string();
    ASSERT_TRUE(calc_audio_acoustic_vector(path, 16, 25, c.duration)) << c.duration;
    const auto calls = tools.ffmpeg.calls();
    ASSERT_EQ(calls.size(), 1u) << c.duration;
    if (c.windows_first) {
      // One run cuts all three windows through the filter, so this command line has no -ss or -t.
      EXPECT_EQ(calls[0], test::with_input_options({FFMPEG_BIN(), "-nostdin", "-i", path, "-filter_complex",
                                                   acoustic_window_filter(c.duration), "-map", "[out]", "-vn", "-ac", "1",
                                                   "-ar", "8000", "-f", "s16le", "-"}));
    } else {
      // The limit of 25 seconds reaches ffmpeg as given; the minimum of 30 applies to fpcalc
      // alone.
      EXPECT_EQ(calls[0], test::with_input_options({FFMPEG_BIN(), "-nostdin", "-ss", "0", "-t", "25", "-i", path, "-vn", "-ac",
                                                   "1", "-ar", "8000", "-f", "s16le", "-"}));
    }
  }
}

TEST(AcousticRun, AShortWindowReadIsReplacedByTheHeadRead) {
  test::FakeMediaTools tools;
  tools.ffprobe.otherwise(test::FakeToolStep::prints(kAcceptedProbe));
  tools.fpcalc.otherwise(test::FakeToolStep::exits(1));
  // The first run gives 63 bytes, one short of the 64 needed for 16 bins. The second gives 32
  // samples, exactly 64 bytes.
  tools.ffmpeg.then(test::FakeToolStep::prints(std::string(63, '\x01'))).then(test::FakeToolStep::prints(pcm(std::vector<int>(32, -7))));
  const auto v = calc_audio_acoustic_vector((tools.dir / "a.mp3").string(), 16, 25, 90.0);
  ASSERT_TRUE(v);
  EXPECT_NEAR((*v)[0], 0.25, 1e-12);  // the head read's constant samples alone
  EXPECT_EQ(tools.ffmpeg.calls().size(), 2u);
  // Argument 3 is the value after -ss, which marks the second run as the read from the start of
  // the file.
  EXPECT_EQ(tools.ffmpeg.calls()[1][3], "0");
}

TEST(AcousticRun, TooLittleOutputOrSilenceGivesNothingWithoutALine) {
  // No output, one byte too few, and enough bytes that are all silence: none of these is treated
  // as an error.
  for (const std::string& out : {std::string(), std::string(63, '\x01'), pcm(std::vector<int>(4000, 0))}) {
    test::FakeMediaTools tools;
  tools.ffprobe.otherwise(test::FakeToolStep::prints(kAcceptedProbe));
    tools.ffprobe.otherwise(test::FakeToolStep::prints(kAcceptedProbe));
    tools.fpcalc.otherwise(test::FakeToolStep::exits(1));
    tools.ffmpeg.otherwise(test::FakeToolStep::prints(out));
    test::CaptureStderr err;
    EXPECT_FALSE(calc_audio_acoustic_vector((tools.dir / "a.mp3").string()));
    EXPECT_EQ(err.text(), "");
  }
}

TEST(AcousticRun, BinsBelowOneIsTheErrorLine) {
  test::FakeMediaTools tools;
  tools.ffprobe.otherwise(test::FakeToolStep::prints(kAcceptedProbe));
  tools.fpcalc.otherwise(test::FakeToolStep::exits(1));
  tools.ffmpeg.otherwise(test::FakeToolStep::prints(pcm(std::vector<int>(800, 1000))));
  // The samples are good, so the bin count alone is at fault. The exception from the envelope must
  // end as a line on standard error and not reach the caller.
  for (int bins : {0, -3}) {
    test::CaptureStderr err;
    EXPECT_FALSE(calc_audio_acoustic_vector((tools.dir / "a.mp3").string(), bins));
    EXPECT_EQ(err.text().rfind("[PCM ERROR] Unexpected error extracting vector for 'a.mp3': ", 0), 0u) << err.text();
  }
}

TEST(AcousticRun, AMissingFfmpegIsTheIoLine) {
  test::TempDir dir;
  // The folder is empty, so none of the three paths exists.
  test::ScopedToolPaths paths((dir / "ffmpeg").string(), (dir / "ffprobe").string(), (dir / "fpcalc").string());
  test::CaptureStderr err;
  EXPECT_FALSE(calc_audio_acoustic_vector("/m/a.mp3"));
  EXPECT_EQ(err.text().rfind("[PCM I/O ERROR] Descriptor lock on 'a.mp3': ", 0), 0u) << err.text();
  // The missing ffprobe and fpcalc must not add lines of their own.
  EXPECT_EQ(test::stderr_lines(err.text()).size(), 1u);
}

TEST(AcousticRun, AHungFpcalcFallsBackSilentlyAndATimedOutWindowReadEndsTheCall) {
  test::FakeMediaTools tools;
  tools.ffprobe.otherwise(test::FakeToolStep::prints(kAcceptedProbe));
  tools.fpcalc.otherwise(test::FakeToolStep::hangs());
  tools.ffmpeg.otherwise(test::FakeToolStep::hangs());
  test::CaptureStderr err;
  const auto start = std::chrono::steady_clock::now();
  // 300 seconds selects the window read, so the call waits for fpcalc first and for ffmpeg after
  // it.
  EXPECT_FALSE(calc_audio_acoustic_vector((tools.dir / "long.mp3").string(), 16, 25, 300.0));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(err.text(), "[PCM TIMEOUT] Timed out extracting acoustic vector for 'long.mp3'\n");
  // The two time limits run one after the other and add up to about 16 seconds; the lower bound
  // leaves a little room for timer slack.
  EXPECT_GE(took, 15900ms);
  EXPECT_LT(took, 16s + 5s);  // ended at the limits (the kill given time on a busy machine)
  EXPECT_EQ(tools.fpcalc.calls().size(), 1u);
  EXPECT_EQ(tools.ffmpeg.calls().size(), 1u);  // no head read after a timed-out window read
  // A tool that ran out of time must be ended and not left running behind the test.
  for (pid_t pid : tools.fpcalc.pids()) EXPECT_TRUE(test::process_gone(pid)) << pid;
  for (pid_t pid : tools.ffmpeg.pids()) EXPECT_TRUE(test::process_gone(pid)) << pid;
}

// --- Real recordings ---

TEST(AcousticFixtures, AToneAsWavAndMp3WithoutFpcalcAndSilence) {
  test::ScopedToolTimeLimit patient;
  test::TempDir dir;
  const std::string wav = (dir / "tone.wav").string();
  const std::string mp3 = (dir / "tone.mp3").string();
  const std::string silence = (dir / "silence.wav").string();
  test::ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=60", wav});
  test::ffmpeg({"-i", wav, "-c:a", "libmp3lame", "-b:a", "128k", mp3});
  test::ffmpeg({"-f", "lavfi", "-i", "anullsrc=r=44100:cl=mono", "-t", "10", silence});
  // A path to an fpcalc that does not exist forces the envelope route, whether or not the machine
  // has the real tool.
  test::ScopedToolPaths paths(test::installed_tool("ffmpeg"), test::installed_tool("ffprobe"), (dir / "no-fpcalc").string());
  const auto a = calc_audio_acoustic_vector(wav, 16, 25, 60.0);
  const auto b = calc_audio_acoustic_vector(mp3, 16, 25, 60.0);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 48u);
  EXPECT_EQ(b->size(), 48u);
  // MP3 is lossy, so the two vectors are close but not equal.
  EXPECT_GE(cosine_similarity(*a, *b), 0.95);
  // Loudness and the two rates cannot be negative, unlike the values of a fingerprint vector.
  for (double x : *a) EXPECT_GE(x, 0.0);
  test::CaptureStderr err;
  // Ten seconds is below the window threshold, so this goes through the head read.
  EXPECT_FALSE(calc_audio_acoustic_vector(silence, 16, 25, 10.0));
  EXPECT_EQ(err.text(), "");
}

TEST(AcousticFixtures, WithFpcalcAThirtyTwoValueUnitVector) {
  test::ScopedToolTimeLimit patient;
  test::TempDir dir;
  const std::string wav = (dir / "music.wav").string();
  // Two tones a fifth apart are mixed into one file of 40 seconds.
  test::ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=40", "-f", "lavfi", "-i", "sine=frequency=660:duration=40",
                "-filter_complex", "amix=inputs=2", wav});
  const auto v = calc_audio_acoustic_vector(wav, 16, 25, 40.0);
  ASSERT_TRUE(v);
  // 32 values show that the fingerprint was accepted; a silent fallback would give 48.
  EXPECT_EQ(v->size(), 32u);
  EXPECT_NEAR(norm(*v), 1.0, 1e-9);
}
