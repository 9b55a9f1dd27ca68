/*
 * Checks the helpers that prepare photo indexing: turning a path into the folder-and-stem key that
 * ties companions to their photo, finding earlier-filed parents under that key, and turning disk
 * speed and processor count into a thread count, a chunk size and log text. No file is created and
 * time comes from a fake clock, so results can be compared as exact strings.
 */
#include <gtest/gtest.h>

#include "kestrix/ingest/photo_ingest/indexing_setup.hpp"
#include "kestrix/ingest/photo_ingest/pair_key.hpp"
#include "kestrix/ingest/run_journal/already_processed.hpp"
#include "kestrix/platform/clock.hpp"

namespace kestrix::photo_ingest {
namespace {

// Only the last extension is cut, so "IMG_0001.JPG.xmp" gets the stem "img_0001.jpg" and does not
// match "IMG_0001.JPG", whose stem is "img_0001". The folder keeps its case while the stem is
// lower-cased.
TEST(PhotoPairKey, FolderAsCollectedStemLowerCased) {
  struct Case {
    const char* path;
    const char* folder;
    const char* stem;
  };
  const Case cases[] = {
      {"/a/Pics/IMG_0001.HEIC", "/a/Pics", "img_0001"},
      {"/a/Pics/img_0001.aae", "/a/Pics", "img_0001"},
      {"/a/pics/IMG_0001.AAE", "/a/pics", "img_0001"},
      {"/a/Pics/IMG_0001.JPG.xmp", "/a/Pics", "img_0001.jpg"},
      {"/a/Pics/.xmp", "/a/Pics", ".xmp"},
      {"/a/Pics/ÉTÉ.JPG", "/a/Pics", "été"},
      {"/IMG.JPG", "/", "img"},
      {"/a/Pics/CAF\xe9.JPG", "/a/Pics", "caf\xe9"},  // not UTF-8: ASCII letters fold, other bytes stay
  };
  for (const Case& c : cases) {
    EXPECT_EQ(photo_pair_key(c.path), (PairKey{c.folder, c.stem})) << c.path;
  }
  // Two distinct undecodable stems never pair.
  EXPECT_NE(photo_pair_key("/a/Caf\xe9.jpg"), photo_pair_key("/a/Caf\xe8.xmp"));
  // Two distinct folders that differ only in case never pair.
  EXPECT_NE(photo_pair_key("/a/Pics/IMG_0001.JPG"), photo_pair_key("/a/pics/IMG_0001.xmp"));
  // A leading dot starts no extension, in step with ".xmp" above being a whole stem.
  EXPECT_EQ(lower_ext("/a/b/IMG.JPG.XMP"), ".xmp");
  EXPECT_EQ(lower_ext("/a/b/.hidden"), "");
}

TEST(PhotoPairKey, ResumedParentsByPairKeyOfTheNormalisedPath) {
  run_journal::AlreadyProcessedMap done = {
      {run_journal::source_key("/src/Pics/IMG_0001.HEIC"), "/lib/2023/X_000123.heic"},
      {run_journal::source_key("/src/Pics/IMG_0001.AAE"), "/lib/2023/X_000123.aae"},
      {run_journal::source_key("/src/Pics/IMG_0002.JPG"), ""},
  };
  // Three entries give one parent: the HEIC and the AAE share a key but the AAE is itself a
  // companion, and the JPG has no destination to offer.
  const auto parents = build_resumed_parent_by_stem(done);
  ASSERT_EQ(parents.size(), 1u);
  // A late companion looks its parent up under its own pair key.
  EXPECT_EQ(parents.at(photo_pair_key(run_journal::source_key("/src/Pics/img_0001.mov"))), "/lib/2023/X_000123.heic");
}

TEST(IndexingSetup, TierWorkersAndChunks) {
  EXPECT_TRUE(is_fast_disk(90.0));
  EXPECT_FALSE(is_fast_disk(89.99));
  struct Case {
    bool fast;
    unsigned cpus;
    int workers;
  };
  // On a fast disk the processor count is held between 4 and 8, and 0 (count unknown) gives 6. A
  // slow disk gets 2 whatever the count.
  const Case cases[] = {{true, 2, 4}, {true, 16, 8}, {true, 0, 6}, {true, 5, 5}, {false, 16, 2}, {false, 0, 2}};
  for (const Case& c : cases) EXPECT_EQ(probe_worker_count(c.fast, c.cpus), c.workers) << c.cpus;
  EXPECT_EQ(chunk_size_for(true), 4194304);
  EXPECT_EQ(chunk_size_for(false), 1048576);
  EXPECT_EQ(tier_label(false, 0.0), "HDD/Standard 0 MB/s");
  EXPECT_EQ(tier_label(true, 412.4), "SSD 412 MB/s");
  EXPECT_EQ(indexing_setup_line(12345, 8, "SSD 412 MB/s"),
            "Phase 1 [PHOTOS]: Single-open indexing for 12,345 media file(s) (8 threads | SSD 412 MB/s)...");
  EXPECT_EQ(grouped_count(0), "0");
  EXPECT_EQ(grouped_count(999), "999");
  EXPECT_EQ(grouped_count(1000), "1,000");
  EXPECT_EQ(grouped_count(1234567), "1,234,567");
}

TEST(IndexingSetup, StatusLineUnderAFakeClock) {
  platform::FakeClock clock(1000.0);
  LiveEtaTracker tracker(4800, [] { return 0.0; }, INDEX_WARMUP_SEC, INDEX_WARMUP_ITEMS, clock);
  clock.advance(33.45);
  // 1,250 files in 33.45 s is 37.37/s, and the 3,550 left need about 94.998 s. Truncating that
  // would print 0:01:34, so the expected 0:01:35 also pins the rounding.
  EXPECT_EQ(indexing_status_line(1250, 4800, tracker.update(1250)),
            "Phase 1 (Indexing dates/videos): 1,250/4,800 (26.0%) | 37.4/s | ETA: ~0:01:35");

  // During the warm-up the rate is left out and the ETA reads "...".
  platform::FakeClock early(0.0);
  LiveEtaTracker warming(10, [] { return 0.0; }, INDEX_WARMUP_SEC, INDEX_WARMUP_ITEMS, early);
  early.advance(0.5);
  EXPECT_EQ(indexing_status_line(2, 10, warming.update(2)), "Phase 1 (Indexing dates/videos): 2/10 (20.0%) | ETA: ...");
  EXPECT_EQ(indexing_complete_line(1200, 32.0), "✔ Phase 1 [PHOTOS] Indexing complete: 1,200 file(s) in 0:00:32 (37.5/s).");
}

}  // namespace
}  // namespace kestrix::photo_ingest
