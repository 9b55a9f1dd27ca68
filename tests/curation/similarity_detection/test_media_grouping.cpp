/*
 * Checks how audio and video records are paired and grouped, along with the title cleaning and
 * variant tags. Small builders make the records in memory, so each case sets just the duration,
 * title, vector, fingerprint or key it depends on. The grouping functions take a callback that is
 * polled for cancellation: false lets them go on, true makes them return an empty optional.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "kestrix/curation/similarity_detection/media_grouping.hpp"

using namespace kestrix;
using namespace kestrix::similarity;

namespace {

using Groups = std::vector<std::vector<std::string>>;

// Without a vector the pair can only be joined by title and artist. The default artist counts as
// unknown and so does not block a match.
AudioRecord rec(const std::string& path, double duration, const std::string& title, const std::string& artist = "Unknown Artist",
                std::optional<AcousticVector> vec = std::nullopt) {
  AudioRecord r;
  r.path = path;
  r.info.duration = duration;
  r.info.title = title;
  r.info.artist = artist;
  r.vector = std::move(vec);
  return r;
}

// A unit vector at the given cosine to {1, 0}.
AcousticVector at_cosine(double c) { return {c, std::sqrt(1.0 - c * c)}; }
// With BASE as {1, 0}, the dot product with at_cosine(c) is c itself, and both have length 1, so
// the cosine is c.
const AcousticVector BASE = {1.0, 0.0};

VideoRecord vid(const std::string& path, std::optional<VideoFingerprint> fp, std::optional<CinemaMeta> meta = std::nullopt) {
  return VideoRecord{path, fp, std::move(meta)};
}

// The kind is part of the key as well as a field, so a series and a movie with equal title and
// code get different keys.
CinemaMeta movie(const std::string& kind, const std::string& title, const std::string& code) {
  CinemaMeta m;
  m.media_kind = kind;
  m.group_key = {kind, title, code};
  return m;
}

}  // namespace

TEST(AudioTitles, CleaningAndVariantTags) {
  EXPECT_EQ(_clean_track_title("03 - Song Name "), "song name");
  EXPECT_EQ(_clean_track_title("7_Intro"), "intro");
  // A title that is nothing but a number is kept, while a number in front of other text is
  // dropped.
  EXPECT_EQ(_clean_track_title("1999"), "1999");
  EXPECT_EQ(_clean_track_title("01 - Intro"), _clean_track_title("02 Intro"));
  EXPECT_EQ(_clean_track_title("٣ - Ünïcode"), "ünïcode");  // Unicode digits and case

  using Tags = std::set<std::string>;
  EXPECT_EQ(_has_special_variant_tag("Song song.mp3"), Tags{});
  EXPECT_EQ(_has_special_variant_tag("Song (Live) song.mp3"), Tags{"live"});
  EXPECT_EQ(_has_special_variant_tag("Song Song (Acoustic Version).mp3"), Tags{"acoustic"});
  EXPECT_EQ(_has_special_variant_tag("Música AO VIVO x.mp3"), Tags{"live"});
  EXPECT_EQ(_has_special_variant_tag("Canção Acústico x.flac"), Tags{"acoustic"});
  EXPECT_EQ(_has_special_variant_tag("Summer Mix a.mp3"), Tags{"remix"});
  EXPECT_EQ(_has_special_variant_tag("Summer Remix a.mp3"), Tags{"remix"});
  EXPECT_EQ(_has_special_variant_tag("Song feat. X a.mp3"), Tags{"feat"});
  // One text can carry several tags, and different words can map to one tag: "mix" and "remix"
  // both give "remix".
  EXPECT_EQ(_has_special_variant_tag("Karaoke Demo a.mp3"), (Tags{"instrumental", "demo"}));
  EXPECT_EQ(_has_special_variant_tag("Alive deliver.mp3"), Tags{});  // whole words only
}

// Rows sit on both sides of each limit. Those testing the vector use different titles, so the
// title route cannot join them by itself. The title ratio is twice the shared characters over the
// total length: 41 shared of 50 gives 82 / 100 = 0.82, and 40 gives 0.80. For artists, 17 shared
// of 20 gives 34 / 40 = 0.85.
TEST(AudioPairs, GatesTable) {
  struct Case {
    const char* what;
    AudioRecord a;
    AudioRecord b;
    bool joined;
  };
  const std::string k = "Known Artist";
  const Case cases[] = {
      {"same vector, 1.8 s", rec("/a.mp3", 40.0, "One", k, BASE), rec("/b.mp3", 41.8, "Two", "Other", BASE), true},
      {"same vector, 2.0 s", rec("/a.mp3", 40.0, "One", k, BASE), rec("/b.mp3", 42.0, "One", k, BASE), false},
      {"same vector, 1.9 s", rec("/a.mp3", 40.0, "One", k, BASE), rec("/b.mp3", 41.9, "Two", k, BASE), false},
      {"cosine 0.951", rec("/a.mp3", 40.0, "One", k, BASE), rec("/b.mp3", 40.0, "Two", "Z", at_cosine(0.951)), true},
      {"cosine 0.949", rec("/a.mp3", 40.0, "One", k, BASE), rec("/b.mp3", 40.0, "Two", "Z", at_cosine(0.949)), false},
      {"32 against 48 values", rec("/a.mp3", 40.0, "One", k, AcousticVector(32, 1.0)),
       rec("/b.mp3", 40.0, "Two", k, AcousticVector(48, 1.0)), false},
      {"title, 1.2 s", rec("/a.mp3", 20.0, "Yesterday", k), rec("/b.mp3", 21.2, "Yesterday", k), true},
      {"title, 1.3 s", rec("/a.mp3", 20.0, "Yesterday", k), rec("/b.mp3", 21.3, "Yesterday", k), false},
      {"title ratio 0.82", rec("/a.mp3", 20.0, std::string(41, 'x') + std::string(9, 'a')),
       rec("/b.mp3", 20.0, std::string(41, 'x') + std::string(9, 'b')), true},
      {"title ratio 0.80", rec("/a.mp3", 20.0, std::string(40, 'x') + std::string(10, 'a')),
       rec("/b.mp3", 20.0, std::string(40, 'x') + std::string(10, 'b')), false},
      {"numbered titles", rec("/a.mp3", 20.0, "01 - Intro", k), rec("/b.mp3", 20.0, "02 Intro", k), true},
      {"artist ratio 0.85", rec("/a.mp3", 20.0, "Song", std::string(17, 'y') + "aaa"),
       rec("/b.mp3", 20.0, "Song", std::string(17, 'y') + "bbb"), true},
      {"dissimilar artists", rec("/a.mp3", 20.0, "Song", "Metallica"), rec("/b.mp3", 20.0, "Song", "Madonna"), false},
      {"dissimilar artists, same sound", rec("/a.mp3", 20.0, "Song", "Metallica", BASE),
       rec("/b.mp3", 20.0, "Song", "Madonna", BASE), true},
      {"unknown artist", rec("/a.mp3", 20.0, "Song", " UNKNOWN artist "), rec("/b.mp3", 20.0, "Song", "Madonna"), true},
      {"empty artist", rec("/a.mp3", 20.0, "Song", ""), rec("/b.mp3", 20.0, "Song", "Madonna"), true},
      {"live tag", rec("/a.mp3", 20.0, "Song", k, BASE), rec("/b.mp3", 20.0, "Song (Live)", k, BASE), false},
      {"feat tag", rec("/a.mp3", 20.0, "Song", k), rec("/b.mp3", 20.0, "Song feat. X", k), false},
      {"tag from the file name", rec("/a.mp3", 20.0, "Song", k, BASE),
       rec("/Song (Acoustic Version).mp3", 20.0, "Song", k, BASE), false},
      {"empty titles", rec("/a.mp3", 20.0, "", k), rec("/b.mp3", 20.0, "", k), false},
  };
  // Each pair goes through the pair test and the full grouping, which must agree. A record without
  // a partner forms no group, so a refused pair gives 0 groups.
  for (const Case& c : cases) {
    EXPECT_EQ(audio_records_match(c.a, c.b), c.joined) << c.what;
    const auto g = group_audio_records({c.a, c.b}, [] { return false; });
    ASSERT_TRUE(g);
    EXPECT_EQ(g->size(), c.joined ? 1u : 0u) << c.what;
  }
}

// Here c joins a by title (0.5 s apart) and b by vector (1.5 s apart). The pair a and b has
// different titles and a has no vector, so only c links them. The input order is c, a, b, yet the
// paths come out sorted.
TEST(AudioPairs, JoiningIsTransitiveAndCancelIsPolledEvery50Rows) {
  const auto g = group_audio_records({rec("/c.mp3", 20.0, "Song", "X", BASE), rec("/a.mp3", 20.5, "Song"),
                                      rec("/b.mp3", 21.5, "Other", "Z", BASE)},
                                     [] { return false; });
  ASSERT_TRUE(g);
  EXPECT_EQ(*g, (Groups{{"/a.mp3", "/b.mp3", "/c.mp3"}}));

  std::vector<AudioRecord> many;
  // Neighbours are 3 s apart, beyond both duration limits, so no pair matches and only the polling
  // is tested.
  for (int i = 0; i < 120; ++i) many.push_back(rec("/m" + std::to_string(i) + ".mp3", 10.0 + 3 * i, "t" + std::to_string(i)));
  std::vector<int> asked_at;
  int rows = 0;
  EXPECT_TRUE(group_audio_records(many, [&] {
    // This counts calls, not rows: 120 records polled at every 50th row make three calls.
    asked_at.push_back(rows++);
    return false;
  }));
  EXPECT_EQ(asked_at.size(), 3u);  // rows 0, 50, 100
  for (int cancel_at : {0, 1, 2}) {
    int calls = 0;
    // Cancels at each of the three polls in turn; even the last one must discard the whole result.
    EXPECT_FALSE(group_audio_records(many, [&] { return calls++ == cancel_at; })) << cancel_at;
  }
}

TEST(VideoPairs, FramesKeysAndTransitivity) {
  const VideoFingerprint zero{0, 0, 0};
  const VideoFingerprint five{0x1F, 0x1F, 0x1F};       // 5 bits on each frame
  const VideoFingerprint six_last{0, 0, 0x3F};         // 6 bits on the last frame
  const VideoFingerprint ten{0x3FF, 0x3FF, 0x3FF};     // 5 from `five`, 10 from zero
  {
    const auto g = group_video_records({vid("/v/a.mp4", zero), vid("/v/b.mp4", five)}, [] { return false; });
    EXPECT_EQ(g->size(), 1u);
  }
  {
    // The limit holds for each frame, not for the sum: five differs by 15 bits in total and joins,
    // while six_last differs by only 6, all in one frame, and is refused.
    const auto g = group_video_records({vid("/v/a.mp4", zero), vid("/v/b.mp4", six_last)}, [] { return false; });
    EXPECT_EQ(g->size(), 0u);
  }
  {
    // The bridging record comes last, after the two that are too far apart to join directly: 0x3FF
    // ^ 0x1F = 0x3E0, which is 5 bits, so b links both.
    const auto g = group_video_records({vid("/v/a.mp4", zero), vid("/v/c.mp4", ten), vid("/v/b.mp4", five)},
                                       [] { return false; });
    EXPECT_EQ(*g, (Groups{{"/v/a.mp4", "/v/b.mp4", "/v/c.mp4"}}));
  }
  {
    // One movie by key whatever the pictures; an episode never shares a movie's key; an empty
    // title joins nothing by key.
    const auto g = group_video_records(
        {vid("/v/m2160.mkv", std::nullopt, movie("movie", "dune", "2021")),
         vid("/v/m720.mkv", VideoFingerprint{1, 2, 3}, movie("movie", "dune", "2021")),
         vid("/v/s.mkv", std::nullopt, movie("series", "dune", "2021")),
         vid("/v/e1.mkv", std::nullopt, movie("movie", "", "")), vid("/v/e2.mkv", std::nullopt, movie("movie", "", ""))},
        [] { return false; });
    EXPECT_EQ(*g, (Groups{{"/v/m2160.mkv", "/v/m720.mkv"}}));
  }
  std::vector<VideoRecord> many;
  for (int i = 0; i < 60; ++i) many.push_back(vid("/v/" + std::to_string(i), VideoFingerprint{0, 0, 0}));
  int calls = 0;
  // The poll at row 0 returns false and the next returns true. The count of 2 below shows that
  // nothing is polled after the cancel.
  EXPECT_FALSE(group_video_records(many, [&] { return calls++ == 1; }));  // the check at row 50
  EXPECT_EQ(calls, 2);
}
