/*
 * Checks how probed audio files are grouped into audiobook editions and how editions of the same
 * work are joined into clusters. Records built in memory go to _collect_audiobook_editions, which
 * shows filtering and folder splitting directly, or to detect_audiobook_duplicate_editions, which
 * gives the final clusters with their order, reason and preselected item. The ranking test also
 * creates files on disk, because file size feeds the average rate that orders a cluster.
 */
#include "kestrix/media_cinema_audio/audio/audiobook_duplicates.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/media_cinema_audio/audio/audiobook_same_work.hpp"
#include "support/temp_dir.hpp"

namespace kestrix {
namespace {

// The genre alone qualifies the record as an audiobook, so tests can use folders such as /a/One.
// Empty book and author tags leave the labels to come from file and folder names.
AudiobookInputRecord rec(std::string path, double duration, std::string book = "", std::string author = "") {
  AudioProbeInfo info;
  info.duration = duration;
  info.genre = "Audiobook";
  info.book = std::move(book);
  info.author = std::move(author);
  return {std::move(path), info};
}

std::vector<std::string> books(const std::vector<AudiobookEdition>& eds) {
  std::vector<std::string> out;
  for (const auto& e : eds) out.push_back(e.book + " x" + std::to_string(e.file_count));
  return out;
}

// A file of `size` bytes that takes no room on disk.
void sparse_file(const std::filesystem::path& p, std::uintmax_t size) {
  // The folder must exist before the file is written, and the file before resize_file can grow it.
  std::filesystem::create_directories(p.parent_path());
  test::write_file(p, "");
  std::filesystem::resize_file(p, size);
}

TEST(AudiobookDuplicates, NothingToReportGivesAnEmptyResult) {
  AudioProbeInfo music;
  music.duration = 4000;
  EXPECT_TRUE(detect_audiobook_duplicate_editions({}).empty());
  EXPECT_TRUE(detect_audiobook_duplicate_editions({{"/m/Band/song.mp3", music}, {"/m/Band/two.mp3", music}}).empty());
  EXPECT_TRUE(detect_audiobook_duplicate_editions({rec("/a/Mar Aberto/a.mp3", 4000, "Mar Aberto")}).empty());
}

TEST(AudiobookDuplicates, TheLeastDurationIsInclusiveAndMustBePositive) {
  EXPECT_EQ(_collect_audiobook_editions({rec("/a/One/a.mp3", 299)}).size(), 0u);
  EXPECT_EQ(_collect_audiobook_editions({rec("/a/One/a.mp3", 300)}).size(), 1u);
  // The minimum is checked even without records, so an empty list does not hide a bad argument.
  // NaN needs its own case because a plain test for <= 0 is false for it.
  EXPECT_THROW(detect_audiobook_duplicate_editions({}, 0.0), InvalidArgumentError);
  EXPECT_THROW(detect_audiobook_duplicate_editions({}, -1.0), InvalidArgumentError);
  EXPECT_THROW(detect_audiobook_duplicate_editions({}, std::nan("")), InvalidArgumentError);
}

TEST(AudiobookDuplicates, AFolderWithASingleFileAndItsChaptersHoldsTwoEditions) {
  const std::string dir = "/lib/Tomas Verleen/O Jardim das Horas/";
  // The longest file runs 36000 s and the two chapters add up to the same, so the folder is read
  // as a whole-book file beside a chaptered copy. The single file comes first in the result
  // although it stands between the chapters in the input.
  const auto eds = _collect_audiobook_editions(
      {rec(dir + "Cap 01.mp3", 18000), rec(dir + "O Jardim das Horas.m4b", 36000), rec(dir + "Cap 02.mp3", 18000)});
  ASSERT_EQ(eds.size(), 2u);
  EXPECT_EQ(eds[0].rep_path, dir + "O Jardim das Horas.m4b");
  EXPECT_EQ(eds[0].book, "O Jardim das Horas");
  EXPECT_EQ(eds[1].files, (std::vector<std::string>{dir + "Cap 01.mp3", dir + "Cap 02.mp3"}));
  EXPECT_EQ(eds[1].book, "O Jardim das Horas");  // the folder's name
  EXPECT_EQ(eds[1].author, "Tomas Verleen");      // the parent folder's name

  const auto clusters = detect_audiobook_duplicate_editions(
      {rec(dir + "Cap 01.mp3", 18000), rec(dir + "O Jardim das Horas.m4b", 36000), rec(dir + "Cap 02.mp3", 18000)});
  ASSERT_EQ(clusters.size(), 1u);
  EXPECT_EQ(clusters[0].reason, AB_REASON_SINGLE_VS_MULTI);
}

TEST(AudiobookDuplicates, TheSplitRatioBoundary) {
  // The other files must add up to at least 0.8 of the longest: 4000 + 4000 = 8000 against 10000
  // splits, while 7999 leaves all three files in one edition.
  EXPECT_EQ(books(_collect_audiobook_editions(
                {rec("/a/Mar/x.mp3", 10000), rec("/a/Mar/y.mp3", 4000), rec("/a/Mar/z.mp3", 4000)})),
            (std::vector<std::string>{"x x1", "Mar x2"}));
  EXPECT_EQ(books(_collect_audiobook_editions(
                {rec("/a/Mar/x.mp3", 10000), rec("/a/Mar/y.mp3", 4000), rec("/a/Mar/z.mp3", 3999)})),
            (std::vector<std::string>{"Mar x3"}));
  // A long file with only one other file is never split.
  EXPECT_EQ(books(_collect_audiobook_editions({rec("/a/Mar/x.mp3", 10000), rec("/a/Mar/y.mp3", 10000)})),
            (std::vector<std::string>{"Mar x2"}));
  // Of two files of the greatest duration, the earlier in the input is the single file.
  const auto eds = _collect_audiobook_editions(
      {rec("/a/Mar/b.mp3", 6000), rec("/a/Mar/a.mp3", 6000), rec("/a/Mar/c.mp3", 0)});
  // The zero-length c.mp3 still counts as the second other file that a split needs; a.mp3 supplies
  // the 6000 s that meet the ratio.
  ASSERT_EQ(eds.size(), 2u);
  EXPECT_EQ(eds[0].rep_path, "/a/Mar/b.mp3");
}

TEST(AudiobookDuplicates, ACollectionFolderHoldsLooseBooks) {
  const std::string dir = "/lib/AudioBooks/";
  // In a collection folder, files named like chapters stay together under the folder's name and
  // the others become books of their own. The 40 s trailer falls below the 300 s minimum. A bare
  // 1984 is taken as a title, not as a chapter number.
  const auto eds = _collect_audiobook_editions({rec(dir + "01 Intro.mp3", 1800), rec(dir + "Chapter 2.mp3", 1800),
                                                rec(dir + "Another Book.m4b", 21600), rec(dir + "Trailer.mp3", 40),
                                                rec(dir + "1984.mp3", 900)});
  EXPECT_EQ(books(eds), (std::vector<std::string>{"Another Book x1", "1984 x1", "AudioBooks x2"}));
}

TEST(AudiobookDuplicates, AnAudiobooksFolderInThePathMakesAnAudiobookFile) {
  // With no genre set, only the folder names in the path can qualify these files.
  AudioProbeInfo plain;
  plain.duration = 4000;
  EXPECT_EQ(_collect_audiobook_editions({{"/x/AudioBooks/Mar/a.mp3", plain}}).size(), 1u);
  EXPECT_EQ(_collect_audiobook_editions({{"/x/audiolivros/Mar/a.mp3", plain}}).size(), 1u);
  EXPECT_EQ(_collect_audiobook_editions({{"/x/Music/Mar/a.mp3", plain}}).size(), 0u);
  EXPECT_EQ(_collect_audiobook_editions({{"/x/Music/Mar/a.mp3", std::nullopt}}).size(), 0u);
}

TEST(AudiobookDuplicates, ChainedPairsFormOneClusterWithTheReasonOfTheLastMerge) {
  // A-B passes (single file vs chapters), A-C fails (past 0.08 on the subtitle rule), B-C passes
  // (identical titles, two multi-file editions).
  const std::string sub = "Ventania - Uma História do Mar e dos Ventos";
  // The totals are 55000, 58000 and 60000 s. A and C differ by 5000, about 0.083 of the longer,
  // but A-B differs by 3000 (about 0.05) and B-C by 2000 (about 0.03), so B links all three.
  const auto clusters = detect_audiobook_duplicate_editions({
      rec("/t/1 A/a.mp3", 55000, "Ventania", "Idris Malko Tenner"),
      rec("/t/2 B/b1.mp3", 29000, sub, "Idris Tenner"),
      rec("/t/2 B/b2.mp3", 29000, sub, "Idris Tenner"),
      rec("/t/3 C/c1.mp3", 30000, sub + " (Completo)", "Idris Tenner"),
      rec("/t/3 C/c2.mp3", 30000, sub + " (Completo)", "Idris Tenner"),
  });
  ASSERT_EQ(clusters.size(), 1u);
  const auto& c = clusters[0];
  EXPECT_EQ(c.cluster_id, "ab_ed_1");
  EXPECT_EQ(c.media_type, "audiobook_edition");
  EXPECT_EQ(c.items.size(), 3u);
  // The A-B merge alone would give the single-versus-multi reason; the later B-C merge replaces
  // it.
  EXPECT_EQ(c.reason, AB_REASON_VARIANT);
  ASSERT_EQ(c.keep_set.size(), 1u);
  EXPECT_EQ(c.keep_set[0], c.items[0]);
  ASSERT_EQ(c.edition_bundles.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(c.edition_bundles[i].first, c.items[i]);
}

TEST(AudiobookDuplicates, TheBestRankedEditionIsPreselectedAndATieGoesToTheLowerIndex) {
  test::TempDir tmp;
  const std::string a = (tmp / "A/Mar Aberto.mp3").string();
  const std::string b = (tmp / "B/Mar Aberto.mp3").string();
  sparse_file(a, 1000);
  sparse_file(b, 1000);
  // b is passed first, so the expected order cannot come from the input. At 1000 bytes over 4000 s
  // both rates round to 0 kbps.
  auto clusters = detect_audiobook_duplicate_editions(
      {rec(b, 4000, "Mar Aberto", "Ana"), rec(a, 4000, "Mar Aberto", "Ana")});
  ASSERT_EQ(clusters.size(), 1u);
  EXPECT_EQ(clusters[0].items, (std::vector<std::string>{a, b}));  // equal keys: folder A comes first

  // 900000000 bytes over 4000 s make 1800 kbps, so b leads although it is now passed second and
  // its folder sorts later.
  sparse_file(b, 900000000);  // a higher rate wins
  clusters = detect_audiobook_duplicate_editions({rec(a, 4000, "Mar Aberto", "Ana"), rec(b, 4000, "Mar Aberto", "Ana")});
  ASSERT_EQ(clusters.size(), 1u);
  EXPECT_EQ(clusters[0].items, (std::vector<std::string>{b, a}));
  EXPECT_EQ(clusters[0].keep_set, (std::vector<std::string>{b}));
  EXPECT_EQ(clusters[0].edition_bundles[0].second.total_bytes, 900000000);
}

TEST(AudiobookDuplicates, ClusterNumbersStartAtOneOnEveryCall) {
  // The fifth record has no partner, so it forms no cluster and uses up no number.
  const std::vector<AudiobookInputRecord> records = {
      rec("/a/1/x.mp3", 4000, "Mar Aberto", "Ana"), rec("/a/2/x.mp3", 4000, "Mar Aberto", "Ana"),
      rec("/a/3/x.mp3", 9000, "Luz do Norte", "Bea"), rec("/a/4/x.mp3", 9000, "Luz do Norte", "Bea"),
      rec("/a/5/x.mp3", 9000, "Outro Livro", "Cid")};
  for (int call = 0; call < 2; ++call) {
    const auto clusters = detect_audiobook_duplicate_editions(records);
    ASSERT_EQ(clusters.size(), 2u);
    EXPECT_EQ(clusters[0].cluster_id, "ab_ed_1");
    EXPECT_EQ(clusters[1].cluster_id, "ab_ed_2");
    EXPECT_EQ(clusters[1].items, (std::vector<std::string>{"/a/3/x.mp3", "/a/4/x.mp3"}));
  }
}

TEST(AudiobookDuplicates, ClusterJsonKeysAndKeepSetAsAList) {
  const auto clusters = detect_audiobook_duplicate_editions(
      {rec("/a/1/x.mp3", 4000, "Mar Aberto", "Ana"), rec("/a/2/x.mp3", 4000, "Mar Aberto", "Ana")});
  ASSERT_EQ(clusters.size(), 1u);
  const JsonValue j = clusters[0].to_json();
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"cluster_id", "media_type", "items", "keep_set", "edition_bundles", "reason"}));
  EXPECT_TRUE(j["keep_set"].is_array());
  EXPECT_EQ(j["keep_set"][0], "/a/1/x.mp3");
  // The ordered pairs of edition_bundles become a JSON object keyed by representative path.
  EXPECT_EQ(j["edition_bundles"]["/a/2/x.mp3"]["folder"], "/a/2");
}

}  // namespace
}  // namespace kestrix
