/*
 * These tests lay out small folders of videos and subtitles and check which subtitles
 * SubtitleMatcher::find_matching_subtitles gives a video and what new names they get. A test makes
 * its files with make_files in its own TempDir and calls the matcher with the video's path, its
 * title and the target stem. It then compares the returned pairs after relative() has cut off the
 * temp folder. Those comparisons cover the order of the pairs as well, because the counters in the
 * new names depend on it. One further test checks the text similarity itself, away from any file.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "kestrix/text/sequence_ratio.hpp"
#include "kestrix/media_cinema_audio/cinema/subtitle_matcher.hpp"
#include "support/capture_stderr.hpp"
#include "support/temp_dir.hpp"

using kestrix::SubtitleMatcher;
using kestrix::SubtitlePair;
using kestrix::test::CaptureStderr;
using kestrix::test::TempDir;
namespace fs = std::filesystem;

namespace {

// Creates the files (relative paths; folders on the way are made) under `root`.
void make_files(const fs::path& root, std::initializer_list<const char*> files) {
  for (const char* f : files) {
    // For a bare name the parent is `root` itself; create_directories accepts a folder that
    // already exists, so several files can share one.
    const fs::path p = root / f;
    fs::create_directories(p.parent_path());
    // The content is the same single byte throughout, so the expected matches can follow from
    // names and folders alone.
    kestrix::test::write_file(p, "x");
  }
}

// The pairs with the sources relative to `root`, for readable expectations.
std::vector<std::pair<std::string, std::string>> relative(const fs::path& root, const std::vector<SubtitlePair>& got) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [src, name] : got) {
    // rfind from position 0 can match only at the start, which makes this a prefix test. It has to
    // be an EXPECT: the ASSERT macros return without a value and don't compile in a function that
    // returns one.
    EXPECT_EQ(src.rfind(root.string() + "/", 0), 0u) << src;
    // The extra 1 skips the slash: with root "/t/a", "/t/a/Subs/x.srt" becomes "Subs/x.srt".
    out.emplace_back(src.substr(root.string().size() + 1), name);
  }
  return out;
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

}  // namespace

// A ratio is twice the matched characters over the sum of both lengths. For "up" and "up.en" that
// is 2*2/(2+5) = 0.571..., and two empty texts count as equal, 1.0.
TEST(SubtitleSimilarity, RatioGoldenValuesOfTheReferenceAlgorithm) {
  struct Case {
    const char* a;
    const char* b;
    bool autojunk;
    double ratio;
  };
  // Values of difflib.SequenceMatcher(None, a, b, autojunk).ratio().
  const std::string popular_b = "q" + std::string(10, 'a') + std::string(200, 'b') + "x";
  // Lengths are code points, not bytes: "amélie.2001" has 11 and its partner 17, so 2*11/28 =
  // 0.7857; bytes would give 2*12/30 = 0.8. In the last two rows the lengths add up to 13+212 =
  // 225: with autojunk only the "x" matches (2/225), without it the ten "a" match too (22/225).
  // The table keeps a pointer into popular_b, which therefore must outlive it.
  const Case cases[] = {
      {"the.matrix.1999.1080p", "the.matrix.pt-br", true, 0.6486486486486487},
      {"matrix", "the.matrix.pt-br", true, 0.5454545454545454},
      {"the.matrix.1999.1080p", "the.matrix.en", true, 0.6470588235294118},
      {"matrix", "the.matrix.en", true, 0.631578947368421},
      {"heat.1995.remastered", "heat.1995.en", true, 0.6875},
      {"up", "up.en", true, 0.5714285714285714},
      {"up", "up", true, 1.0},
      {"alpha", "english", true, 0.3333333333333333},
      {"amélie.2001", "amélie.2001.pt-br", true, 0.7857142857142857},
      {"", "", true, 1.0},
      // b of 212 characters: 'a' and 'b' are popular and take no part in the search.
      {"-aaaaaaaaaa-x", popular_b.c_str(), true, 0.008888888888888889},
      {"-aaaaaaaaaa-x", popular_b.c_str(), false, 0.09777777777777778},
  };
  // EXPECT_DOUBLE_EQ allows a difference of a few units in the last place, so the order of the
  // floating-point steps doesn't matter here.
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(kestrix::difflib_ratio_utf8(c.a, c.b, c.autojunk), c.ratio) << c.a << " / " << c.b;
}

// "Movie.EN.srt" sorts before "Movie.en.srt" because "E" has the lower code point. Its tag is
// lower-cased, so both files want "Movie (2010).en.srt"; the first one gets it and the second gets
// "_2". The file system must tell letter case apart, or the two would be one file.
TEST(SubtitleMatching, MovieCaseTagsCountersAndCodePointOrder) {
  TempDir d;
  make_files(d.path(), {"Movie.mkv", "Movie.srt", "Movie.en.srt", "Movie.EN.srt", "Movie.pt-BR.srt", "Movie.forced.srt",
                        "notes.txt"});
  const auto got = SubtitleMatcher::find_matching_subtitles((d.path() / "Movie.mkv").string(), "Movie", "Movie (2010)");
  EXPECT_EQ(relative(d.path(), got), (Pairs{{"Movie.EN.srt", "Movie (2010).en.srt"},
                                            {"Movie.en.srt", "Movie (2010).en_2.srt"},
                                            {"Movie.forced.srt", "Movie (2010).forced.srt"},
                                            {"Movie.pt-BR.srt", "Movie (2010).pt-BR.srt"},
                                            {"Movie.srt", "Movie (2010).srt"}}));
}

// The plain ratios of the two subtitles to the video's stem are nearly equal, 0.6486 for pt-br and
// 0.6471 for en, yet just the first is accepted. That the title "Matrix" occurs in both names is
// not enough.
TEST(SubtitleMatching, MatrixCaseBonusLiftsOnlyThePortugueseSubtitle) {
  TempDir d;
  make_files(d.path(), {"The.Matrix.1999.1080p.mkv", "The.Matrix.pt-BR.srt", "The.Matrix.en.srt"});
  const auto got = SubtitleMatcher::find_matching_subtitles((d.path() / "The.Matrix.1999.1080p.mkv").string(),
                                                            "Matrix", "The Matrix (1999)");
  EXPECT_EQ(relative(d.path(), got), (Pairs{{"The.Matrix.pt-BR.srt", "The Matrix (1999).pt-BR.srt"}}));
}

// The lower-cased stems share 11 characters, "heat.1995." and one "e", so the ratio is
// 2*11/(20+12) = 0.6875. This is accepted without any Portuguese tag, while the 0.6471 of the
// English Matrix subtitle is not: a changed threshold has to stay between the two.
TEST(SubtitleMatching, HeatCaseRatioAboveThreshold) {
  TempDir d;
  make_files(d.path(), {"Heat.1995.Remastered.mkv", "Heat.1995.en.srt"});
  const auto got =
      SubtitleMatcher::find_matching_subtitles((d.path() / "Heat.1995.Remastered.mkv").string(), "Heat", "Heat (1995)");
  EXPECT_EQ(relative(d.path(), got), (Pairs{{"Heat.1995.en.srt", "Heat (1995).en.srt"}}));
}

// "Up.en" begins with the video's stem, but a stem this short gets no credit for that, and the
// ratio of 0.571 is too low. "Up.srt" has the identical stem, ratio 1.0.
TEST(SubtitleMatching, UpCaseShortStemIsNeverContained) {
  TempDir d;
  make_files(d.path(), {"Up.mkv", "Up.srt", "Up.en.srt"});
  const auto got = SubtitleMatcher::find_matching_subtitles((d.path() / "Up.mkv").string(), "Up", "Up (2009)");
  EXPECT_EQ(relative(d.path(), got), (Pairs{{"Up.srt", "Up (2009).srt"}}));
}

// The episode marker overrides similar names: "Show.S01E03.en" differs from the video in one digit
// before its tag and is still refused, in the subtitle folder too. "1x02" counts as the same
// episode as "S01E02". "Show.srt" names no episode, so it isn't taken for one.
TEST(SubtitleMatching, ShowCaseOtherEpisodesAndUnmarkedSubtitleFallOut) {
  TempDir d;
  make_files(d.path(), {"Show.S01E02.mkv", "Show.S01E03.mkv", "Show.S01E02.en.srt", "Show.S01E03.en.srt",
                        "Show.1x02.pt-BR.srt", "Show.srt", "Subs/Show.S01E02.es.srt", "Subs/Show.S01E03.es.srt"});
  const auto got =
      SubtitleMatcher::find_matching_subtitles((d.path() / "Show.S01E02.mkv").string(), "Show", "Show - S01E02");
  EXPECT_EQ(relative(d.path(), got), (Pairs{{"Show.1x02.pt-BR.srt", "Show - S01E02.pt-BR.srt"},
                                            {"Show.S01E02.en.srt", "Show - S01E02.en.srt"},
                                            {"Subs/Show.S01E02.es.srt", "Show - S01E02.es.srt"}}));
}

// The accepted spellings allow a space between the halves, missing or additional zeros and a
// following "-E03". The refused ones mark the limits: "S01E02E03", a marker joined to the word
// before it by an underscore, and halves split by a dot do not count as S01E02.
TEST(SubtitleMatching, MarkersOfEpisodeNames) {
  // In a subtitle folder of its own only the episode test decides. The video's name carries no
  // marker, so the one of its target stem counts.
  TempDir d;
  make_files(d.path(), {"Series Name.mkv", "Subs/Show.S01E02E03.srt", "Subs/Show_S01E02.srt", "Subs/Show.S01.E02.srt",
                        "Subs/Show.S01E02-E03.srt", "Subs/Show S01 E02.srt", "Subs/Show.S1E2.srt", "Subs/Show.1x02.srt",
                        "Subs/Show.01x002.srt", "Subs/Show 2x05 S01E01.srt", "Subs/Show.s01e03.srt"});
  const std::string video = (d.path() / "Series Name.mkv").string();
  const auto got = SubtitleMatcher::find_matching_subtitles(video, "Series Name", "Series Name - S01E02");
  std::vector<std::string> accepted;
  // Just the sources are compared; the new names of these files are not the subject here.
  for (const auto& [src, name] : relative(d.path(), got)) accepted.push_back(src);
  EXPECT_EQ(accepted, (std::vector<std::string>{"Subs/Show S01 E02.srt", "Subs/Show.01x002.srt", "Subs/Show.1x02.srt",
                                                "Subs/Show.S01E02-E03.srt", "Subs/Show.S1E2.srt"}));
  // The leftmost marker counts: "2x05" before "S01E01".
  const auto fifth = SubtitleMatcher::find_matching_subtitles(video, "Series Name", "Series Name - S02E05");
  // An ASSERT, because reading fifth[0] from an empty vector would be undefined.
  ASSERT_EQ(fifth.size(), 1u);
  EXPECT_EQ(fifth[0].first, (d.path() / "Subs" / "Show 2x05 S01E01.srt").string());
  EXPECT_EQ(fifth[0].second, "Series Name - S02E05.srt");
}

// With one video beside it, a subtitle folder is taken to be that video's, whatever its files are
// called: "alpha" and "english" have a ratio of just 0.33. The language words become tags, and of
// the three English files the first keeps the plain name while the others end in "_2" and "_3".
TEST(SubtitleMatching, AlphaCaseDedicatedFoldersAcceptEveryName) {
  TempDir d;
  make_files(d.path(), {"Alpha.mkv", "Subs/English.srt", "Subs/Portuguese.srt", "Subtitles/Alpha/2_English.srt",
                        "Subtitles/Alpha/3_English.srt"});
  const auto got = SubtitleMatcher::find_matching_subtitles((d.path() / "Alpha.mkv").string(), "Alpha", "Alpha (2020)");
  EXPECT_EQ(relative(d.path(), got), (Pairs{{"Subs/English.srt", "Alpha (2020).en.srt"},
                                            {"Subs/Portuguese.srt", "Alpha (2020).pt-BR.srt"},
                                            {"Subtitles/Alpha/2_English.srt", "Alpha (2020).en_2.srt"},
                                            {"Subtitles/Alpha/3_English.srt", "Alpha (2020).en_3.srt"}}));
}

// With two videos in the folder, "Subs/English.srt" could belong to either, so it goes to neither
// by default. The sub-folder "Alpha" settles the owner for the file inside it.
TEST(SubtitleMatching, BetaCaseSharedFolderNeedsTheVideosOwnSubFolder) {
  TempDir d;
  make_files(d.path(), {"Alpha.mkv", "Beta.mkv", "Subs/English.srt", "Subs/Beta.en.srt", "Subs/Alpha/English.srt"});
  const auto got = SubtitleMatcher::find_matching_subtitles((d.path() / "Alpha.mkv").string(), "Alpha", "Alpha (2020)");
  EXPECT_EQ(relative(d.path(), got), (Pairs{{"Subs/Alpha/English.srt", "Alpha (2020).en.srt"}}));
}

// "Other Movie" contains "Movie", so the shorter video receives both subtitles, although one fits
// the other video exactly. The relation doesn't hold the other way round. Without a language tag
// the counter follows the stem directly: "Movie (2001)_2.srt".
TEST(SubtitleMatching, ContainmentWinsOverTheOtherVideoGuard) {
  TempDir d;
  make_files(d.path(), {"Movie.mkv", "Other Movie.mkv", "Movie.srt", "Other Movie.srt"});
  const auto movie = SubtitleMatcher::find_matching_subtitles((d.path() / "Movie.mkv").string(), "Movie", "Movie (2001)");
  EXPECT_EQ(relative(d.path(), movie),
            (Pairs{{"Movie.srt", "Movie (2001).srt"}, {"Other Movie.srt", "Movie (2001)_2.srt"}}));
  const auto other = SubtitleMatcher::find_matching_subtitles((d.path() / "Other Movie.mkv").string(), "Other Movie",
                                                              "Other Movie (2001)");
  EXPECT_EQ(relative(d.path(), other), (Pairs{{"Other Movie.srt", "Other Movie (2001).srt"}}));
}

// A target stem of nothing but spaces and tabs is treated like an empty one, and the new names
// begin with "My Film". "My Film.mkv.txt" contains the stem as well but has no subtitle extension.
TEST(SubtitleMatching, BlankTargetStemKeepsTheSourceStemAndExtensionIsLowerCased) {
  TempDir d;
  make_files(d.path(), {"My Film.mkv", "My Film.SRT", "My Film.en.ASS", "My Film.mkv.txt"});
  for (const char* blank : {"", "  \t "}) {
    const auto got = SubtitleMatcher::find_matching_subtitles((d.path() / "My Film.mkv").string(), "My Film", blank);
    EXPECT_EQ(relative(d.path(), got), (Pairs{{"My Film.SRT", "My Film.srt"}, {"My Film.en.ASS", "My Film.en.ass"}}));
  }
}

// A file called just ".srt" is a hidden file without an extension, not a subtitle. Finding nothing
// is a normal result and must leave stderr empty.
TEST(SubtitleMatching, FolderWithoutSubtitlesGivesNothing) {
  TempDir d;
  make_files(d.path(), {"Lonely.mkv", "Lonely.nfo", ".srt"});
  CaptureStderr err;
  EXPECT_TRUE(SubtitleMatcher::find_matching_subtitles((d.path() / "Lonely.mkv").string(), "Lonely", "Lonely").empty());
  EXPECT_EQ(err.text(), "");
}

// The folder "gone" is never made. The scan error ends in an empty result and one line on stderr,
// not in an exception.
TEST(SubtitleMatching, MissingVideoFolderWritesTheScanLine) {
  TempDir d;
  const std::string video = (d.path() / "gone" / "Lost.mkv").string();
  CaptureStderr err;
  EXPECT_TRUE(SubtitleMatcher::find_matching_subtitles(video, "Lost", "Lost (2004)").empty());
  // The message gives the folder in full but the video by its file name alone.
  EXPECT_EQ(err.text(), "[SUBTITLE MATCH I/O ERROR] Failed scanning '" + (d.path() / "gone").string() +
                            "' for 'Lost.mkv': No such file or directory\n");
}
