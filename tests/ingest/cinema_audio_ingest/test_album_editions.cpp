// The artist-only layout: one copy of each song of an artist in the library, the better one by
// quality score; editions within 2.0 seconds of each other are compared, the other copy goes to
// the album-duplicates bucket under its album. Fake scores and durations over real small files.

#include <gtest/gtest.h>

#include <filesystem>

#include "music_fixture.hpp"

namespace kestrix::test {
namespace {

namespace fs = std::filesystem;

struct Copy {
  std::string path;
};

struct EditionSetup {
  TempDir tmp;
  FakeMusicHost host;
  SQLiteCatalogEngine db{SQLiteCatalogEngine::MEMORY_PATH};
  std::string dst = (tmp / "dst").string();
  int seed = 0;

  // A copy of "Song" by "Band" from `album`, with its duration and quality score.
  std::string copy(const std::string& album, double duration, double score, const std::string& title = "Song") {
    const std::string p = make_blob(tmp / "src" / album / (title + ".mp3"), 2000, ++seed);
    AudioProbeInfo ai = tagged("Band", title, duration, album);
    ai.track = "3";
    host.fake_probe[p] = ai;
    host.fake_score[p] = score;
    return p;
  }
  std::string lib(const std::string& name = "03 - Song.mp3") const { return dst + "/Coll/Music/Band/" + name; }
  std::string bucket(const std::string& album, const std::string& name = "Song.mp3") const {
    return dst + "/Kestrix Quarantine/Music_Album_Duplicates/" + album + "/" + name;
  }
  MusicPassResult run(const std::vector<std::string>& files, bool dry_run = false, bool copy_only = false) {
    MusicRun r(host, db, dst);
    r.layout = 3;
    r.dry_run = dry_run;
    r.copy_only = copy_only;
    return r(files);
  }
};

struct GapCase {
  double second_duration;
  bool edition;
};

class EditionWindow : public ::testing::TestWithParam<GapCase> {};

TEST_P(EditionWindow, DurationsWithinTwoSecondsAreEditions) {
  EditionSetup s;
  const std::string a = s.copy("First", 215.0, 5.0);
  const std::string b = s.copy("Second", GetParam().second_duration, 4.0);
  s.run({a, b});
  EXPECT_EQ(row_for(s.db, a)->final_dst, s.lib());
  const auto rb = row_for(s.db, b);
  ASSERT_TRUE(rb);
  if (GetParam().edition) {
    EXPECT_EQ(rb->status, "DUPLICATE");
    EXPECT_EQ(rb->media_type, "album_dup");
    EXPECT_EQ(rb->capture_date, "2000-01-01");
    EXPECT_EQ(rb->location, "Second");
    EXPECT_EQ(rb->final_dst, s.bucket("Second"));
  } else {
    EXPECT_EQ(rb->status, "COMPLETED");
    EXPECT_EQ(rb->final_dst, s.lib("03 - Song_001.mp3"));
  }
  EXPECT_TRUE(fs::exists(rb->final_dst));
}

INSTANTIATE_TEST_SUITE_P(Gaps, EditionWindow,
                         ::testing::Values(GapCase{216.9, true}, GapCase{217.0, true}, GapCase{217.1, false},
                                           GapCase{213.0, true}, GapCase{212.9, false}),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(AlbumEditions, EqualScoresKeepTheFirstCopy) {
  EditionSetup s;
  const std::string a = s.copy("First", 215.0, 5.0);
  const std::string b = s.copy("Second", 215.5, 5.0);
  s.run({a, b});
  EXPECT_EQ(row_for(s.db, a)->status, "COMPLETED");
  EXPECT_TRUE(fs::exists(s.lib()));
  EXPECT_EQ(row_for(s.db, b)->final_dst, s.bucket("Second"));
  ASSERT_EQ(s.host.live_diags.size(), 1u);
  EXPECT_EQ(s.host.live_diags[0].category, "dups");
  EXPECT_EQ(s.host.live_diags[0].bytes, 2000);
}

TEST(AlbumEditions, ABCBetterReplacesThenTheMiddleOneGoesToTheBucket) {
  EditionSetup s;
  const std::string a = s.copy("AlbumA", 215.0, 1.0);
  const std::string b = s.copy("AlbumB", 215.5, 3.0);
  const std::string c = s.copy("AlbumC", 216.0, 2.0);
  s.run({a, b, c});
  // B is committed beside A first (collision name), then A leaves the library.
  const auto rb = row_for(s.db, b);
  ASSERT_TRUE(rb);
  EXPECT_EQ(rb->status, "COMPLETED");
  EXPECT_EQ(rb->final_dst, s.lib("03 - Song_001.mp3"));
  EXPECT_FALSE(fs::exists(s.lib()));
  EXPECT_TRUE(fs::exists(s.lib("03 - Song_001.mp3")));
  // A's row is replaced: its former library path is the row's file path, no hash, the bucket.
  EXPECT_FALSE(row_for(s.db, a).has_value());
  const auto ra = row_for(s.db, s.lib());
  ASSERT_TRUE(ra);
  EXPECT_EQ(ra->status, "DUPLICATE");
  EXPECT_EQ(ra->sha256, "");
  EXPECT_EQ(ra->file_size, 2000);
  EXPECT_EQ(ra->location, "AlbumA");
  EXPECT_EQ(ra->final_dst, s.bucket("AlbumA"));
  EXPECT_TRUE(fs::exists(s.bucket("AlbumA")));
  // C is compared with B only and goes to the bucket.
  EXPECT_EQ(row_for(s.db, c)->final_dst, s.bucket("AlbumC"));
  // The earlier copy's move is a move without a known hash.
  bool saw_move = false;
  for (const auto& t : s.host.transfers) {
    if (t.src != s.lib()) continue;
    saw_move = true;
    EXPECT_FALSE(t.copy_only);
    EXPECT_EQ(t.known_sha256, "");
  }
  EXPECT_TRUE(saw_move);
}

TEST(AlbumEditions, EarlierCopyIsMovedEvenInACopyOnlyRun) {
  EditionSetup s;
  const std::string a = s.copy("AlbumA", 215.0, 1.0);
  const std::string b = s.copy("AlbumB", 215.5, 3.0);
  s.run({a, b}, false, true);
  EXPECT_TRUE(fs::exists(a));
  EXPECT_TRUE(fs::exists(b));
  EXPECT_FALSE(fs::exists(s.lib()));
  EXPECT_TRUE(fs::exists(s.bucket("AlbumA")));
}

TEST(AlbumEditions, FailedMoveOfTheEarlierCopyLeavesBothInTheLibraryWithTheirRows) {
  EditionSetup s;
  const std::string a = s.copy("AlbumA", 215.0, 1.0);
  const std::string b = s.copy("AlbumB", 215.5, 3.0);
  const std::string c = s.copy("AlbumC", 215.2, 2.0);
  s.host.fail_transfer = [&](const std::string& src, const std::string&) { return src == s.lib(); };
  s.run({a, b, c});
  EXPECT_TRUE(fs::exists(s.lib()));
  EXPECT_TRUE(fs::exists(s.lib("03 - Song_001.mp3")));
  EXPECT_EQ(row_for(s.db, a)->status, "COMPLETED");
  EXPECT_EQ(row_for(s.db, a)->final_dst, s.lib());
  EXPECT_EQ(row_for(s.db, b)->status, "COMPLETED");
  // The map now describes B: C (between A and B) goes to the bucket; no "dups" for A.
  EXPECT_EQ(row_for(s.db, c)->final_dst, s.bucket("AlbumC"));
  ASSERT_EQ(s.host.live_diags.size(), 1u);
  EXPECT_EQ(s.host.live_diags[0].bytes, 2000);
}

TEST(AlbumEditions, FailedTransferOfTheBetterCopyChangesNothing) {
  EditionSetup s;
  const std::string a = s.copy("AlbumA", 215.0, 1.0);
  const std::string b = s.copy("AlbumB", 215.5, 3.0);
  const std::string c = s.copy("AlbumC", 215.2, 2.0);
  s.host.fail_transfer = [&](const std::string& src, const std::string&) { return src == b; };
  s.run({a, b, c});
  EXPECT_TRUE(fs::exists(b));
  EXPECT_FALSE(row_for(s.db, b).has_value());
  EXPECT_FALSE(fs::exists(s.lib("03 - Song_001.mp3")) && row_for(s.db, b).has_value());
  // A is still the map's copy, so C (better than A) replaces A.
  EXPECT_EQ(row_for(s.db, c)->status, "COMPLETED");
  EXPECT_EQ(row_for(s.db, s.lib())->status, "DUPLICATE");
}

TEST(AlbumEditions, StudioAndLiveTakes) {
  EditionSetup s;
  const std::string studio1 = s.copy("Studio", 215.0, 1.0);
  const std::string live = s.copy("Live", 300.0, 3.0);
  const std::string studio2 = s.copy("Studio2", 215.5, 0.5);
  s.run({studio1, live, studio2});
  EXPECT_EQ(row_for(s.db, studio1)->status, "COMPLETED");
  EXPECT_EQ(row_for(s.db, live)->status, "COMPLETED");
  // Compared with the live take's duration: a distinct track, filed beside the first studio copy.
  EXPECT_EQ(row_for(s.db, studio2)->status, "COMPLETED");
  EXPECT_EQ(row_for(s.db, studio2)->final_dst, s.lib("03 - Song_002.mp3"));
}

TEST(AlbumEditions, DryRunReplacementCountsZeroBytesForTheReplacedCopy) {
  EditionSetup s;
  const std::string a = s.copy("AlbumA", 215.0, 1.0);
  const std::string b = s.copy("AlbumB", 215.5, 3.0);
  s.run({a, b}, true);
  EXPECT_TRUE(fs::exists(a));
  EXPECT_TRUE(fs::exists(b));
  ASSERT_EQ(s.host.live_diags.size(), 1u);
  EXPECT_EQ(s.host.live_diags[0].category, "dups");
  EXPECT_EQ(s.host.live_diags[0].bytes, 0);
  EXPECT_EQ(s.host.live_diags[0].count, 1);
  EXPECT_EQ(row_for(s.db, s.lib())->status, "DUPLICATE");
  EXPECT_EQ(row_for(s.db, b)->final_dst, s.lib());
}

TEST(AlbumEditions, EmptyAlbumGoesUnderUnknownAlbumAndLocationIsTheCleanArtist) {
  EditionSetup s;
  const std::string a = s.copy("A1", 215.0, 5.0);
  const std::string b = s.copy("A2", 215.0, 1.0);
  s.host.fake_probe[b].album = "";
  s.run({a, b});
  EXPECT_EQ(row_for(s.db, b)->final_dst, s.bucket("Unknown Album"));
  EXPECT_EQ(row_for(s.db, a)->location, "Band");
  EXPECT_EQ(row_for(s.db, a)->capture_date, "2000-01-01");
}

}  // namespace
}  // namespace kestrix::test
