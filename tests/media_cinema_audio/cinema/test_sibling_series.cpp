/*
 * Exercises the detection of a series from numbered files lying side by side, mostly on real
 * folders made below a temporary one. A query gives the show, season and episode of one file, or
 * nothing when its folder forms no group. Results are cached per folder, so the later tests swap
 * the lister to count or fake listings and watch the cache size. The final test compares eight
 * concurrent threads with answers gathered beforehand on a single thread.
 */
#include "kestrix/media_cinema_audio/cinema/sibling_series.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/capture_stderr.hpp"
#include "support/temp_dir.hpp"

namespace kestrix {
namespace {

namespace fs = std::filesystem;
using Answer = std::optional<SiblingSeriesInfo>;

// Counts the listings of each folder while delegating to the real listing.
struct CountingLister {
  // Guards the counts, since the lister may be called from several threads at once.
  std::mutex m;
  std::map<std::string, int> counts;
  SiblingFolderLister fn() {
    // The lambda holds a pointer to this counter, so the counter must stay alive and in place for
    // as long as the lister can be called.
    return [this](const std::string& folder, std::error_code& ec) {
      {
        // The lock covers only the count. The listing itself runs outside it, so threads reading
        // different folders do not wait for each other here.
        std::lock_guard lock(m);
        ++counts[folder];
      }
      return list_sibling_folder(folder, ec);
    };
  }
  int total() {
    std::lock_guard lock(m);
    int n = 0;
    for (const auto& [k, v] : counts) n += v;
    return n;
  }
};

class SiblingSeries : public ::testing::Test {
 protected:
  void SetUp() override {
    // Passing nullptr drops a lister left by another test, so the folders made here are really
    // read.
    _set_sibling_folder_lister(nullptr);
    _clear_sibling_series_cache();
  }
  void TearDown() override {
    _set_sibling_folder_lister(nullptr);
    _clear_sibling_series_cache();
  }
  // Creates the folder below the temporary one with these empty files; returns its path.
  fs::path folder(const std::string& rel, const std::vector<std::string>& names) {
    const fs::path p = tmp.path() / rel;
    fs::create_directories(p);
    for (const std::string& n : names) test::write_file(p / n, "");
    return p;
  }
  Answer ask(const fs::path& p) { return _detect_sibling_series_info(p.string()); }
  test::TempDir tmp;
};

TEST_F(SiblingSeries, NumberedFilesOfAPlainFolder) {
  // Three numbered files are enough in an ordinary folder, and the season defaults to 1. The same
  // names with only two files, below, give no group.
  const fs::path d = folder("Downloads", {"Show 01.mkv", "Show 02.mkv", "Show 03.mkv", "notes.txt"});
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(ask(d / ("Show 0" + std::to_string(i) + ".mkv")), (SiblingSeriesInfo{"Show", 1, i}));
  }
  EXPECT_EQ(ask(d / "notes.txt"), std::nullopt);

  const fs::path two = folder("two/Downloads", {"Show 01.mkv", "Show 02.mkv"});
  EXPECT_EQ(ask(two / "Show 01.mkv"), std::nullopt);
  EXPECT_EQ(ask(two / "Show 02.mkv"), std::nullopt);
}

TEST_F(SiblingSeries, SeasonFoldersTakeTheShowFromAbove) {
  // In a season folder two episodes suffice. These names have no show title before the number, so
  // it comes from the parent folder, and the season from "Season 2".
  const fs::path d = folder("My Show/Season 2", {"01 - Pilot.mkv", "02 - Next.mkv"});
  EXPECT_EQ(ask(d / "01 - Pilot.mkv"), (SiblingSeriesInfo{"My Show", 2, 1}));
  EXPECT_EQ(ask(d / "02 - Next.mkv"), (SiblingSeriesInfo{"My Show", 2, 2}));

  // "Series" is too general to serve as a show title, so the same files give no answer.
  const fs::path generic = folder("Series/Season 1", {"01 - Pilot.mkv", "02 - Next.mkv"});
  EXPECT_EQ(ask(generic / "01 - Pilot.mkv"), std::nullopt);
  EXPECT_EQ(ask(generic / "02 - Next.mkv"), std::nullopt);
}

TEST_F(SiblingSeries, EpisodeNumbersStopAt1950) {
  const fs::path movies = folder("years", {"Movie 2019.mkv", "Movie 2020.mkv", "Movie 2021.mkv"});
  EXPECT_EQ(ask(movies / "Movie 2020.mkv"), std::nullopt);
  // 1950 is the last number still read as an episode; the films above carry 2019 to 2021, which
  // count as years.
  const fs::path shows = folder("eps", {"Show 1948.mkv", "Show 1949.mkv", "Show 1950.mkv"});
  for (int i = 1948; i <= 1950; ++i) {
    EXPECT_EQ(ask(shows / ("Show " + std::to_string(i) + ".mkv")), (SiblingSeriesInfo{"Show", 1, i}));
  }
}

TEST_F(SiblingSeries, CameraNamesNoiseWordsAndDuplicateEpisodes) {
  const fs::path cams = folder("cams", {"VID_0001.mp4", "VID_0002.mp4", "VID_0003.mp4"});
  EXPECT_EQ(ask(cams / "VID_0002.mp4"), std::nullopt);

  // Three files but only two distinct episodes, which is short of the three an ordinary folder
  // needs. In the season folder below two are enough, and both copies of episode 1 get the same
  // answer.
  const fs::path plain = folder("plain", {"Show Ep 1.mkv", "Show Ep 1.mp4", "Show Ep 2.mkv"});
  EXPECT_EQ(ask(plain / "Show Ep 1.mkv"), std::nullopt);
  const fs::path season = folder("Holder/Season 1", {"Show Ep 1.mkv", "Show Ep 1.mp4", "Show Ep 2.mkv"});
  EXPECT_EQ(ask(season / "Show Ep 1.mkv"), (SiblingSeriesInfo{"Show", 1, 1}));
  EXPECT_EQ(ask(season / "Show Ep 1.mp4"), (SiblingSeriesInfo{"Show", 1, 1}));
  EXPECT_EQ(ask(season / "Show Ep 2.mkv"), (SiblingSeriesInfo{"Show", 1, 2}));

  // The resolution is removed from the title and the season is read from "S03". The camera name
  // and the subtitle file get no answer even beside a valid group.
  const fs::path noise = folder("Other/S03", {"Show.1080p.Ep.03.mkv", "Show.1080p.Ep.04.mkv", "VID_0005.mkv", "Show Ep 05.srt"});
  EXPECT_EQ(ask(noise / "Show.1080p.Ep.03.mkv"), (SiblingSeriesInfo{"Show", 3, 3}));
  EXPECT_EQ(ask(noise / "VID_0005.mkv"), std::nullopt);
  EXPECT_EQ(ask(noise / "Show Ep 05.srt"), std::nullopt);
}

TEST_F(SiblingSeries, PathsWithoutAFolderAndLongPathForms) {
  EXPECT_EQ(_detect_sibling_series_info("Show 01.mkv"), std::nullopt);
  EXPECT_EQ(_sibling_series_cache_size(), 0u);
  const fs::path d = folder("Downloads", {"Show 01.mkv", "Show 02.mkv", "Show 03.mkv"});
  // "." and ".." segments name the same folder.
  EXPECT_EQ(_detect_sibling_series_info((d / ".." / "Downloads" / "." / "Show 03.mkv").string()),
            (SiblingSeriesInfo{"Show", 1, 3}));
  EXPECT_EQ(_sibling_series_cache_size(), 1u);
}

TEST_F(SiblingSeries, AFolderThatCannotBeListedWarnsOnceAndIsNotListedAgain) {
  // A regular file stands where the folder should be, which makes the real listing fail with "Not
  // a directory".
  test::write_file(tmp / "afile", "x");
  CountingLister counter;
  _set_sibling_folder_lister(counter.fn());
  const std::string folder_path = (tmp / "afile").string();
  test::CaptureStderr err;
  EXPECT_EQ(_detect_sibling_series_info(folder_path + "/Show 01.mkv"), std::nullopt);
  // A second file of the same folder shows that the failure is cached too: there is no new warning
  // and no second listing.
  EXPECT_EQ(_detect_sibling_series_info(folder_path + "/Show 02.mkv"), std::nullopt);
  const std::string text = err.text();
  EXPECT_EQ(text, "[SIBLING SERIES SCAN WARNING] Cannot list '" + folder_path + "': Not a directory\n");
  EXPECT_EQ(counter.total(), 1);
}

TEST_F(SiblingSeries, TheCacheIsEmptiedAt512Folders) {
  _set_sibling_folder_lister([](const std::string&, std::error_code& ec) {
    ec.clear();
    return std::vector<std::string>{};
  });
  for (std::size_t i = 0; i < SIBLING_SERIES_CACHE_MAX_FOLDERS; ++i) {
    _detect_sibling_series_info("/nowhere/f" + std::to_string(i) + "/x.mkv");
  }
  EXPECT_EQ(_sibling_series_cache_size(), 512u);
  _detect_sibling_series_info("/nowhere/f0/y.mkv");  // cached folder: no change
  EXPECT_EQ(_sibling_series_cache_size(), 512u);
  // The 513th folder finds the cache full, so all entries are dropped before the new one is
  // stored, leaving a size of 1.
  _detect_sibling_series_info("/nowhere/new/x.mkv");
  EXPECT_EQ(_sibling_series_cache_size(), 1u);
}

TEST_F(SiblingSeries, EightThreadsGetTheSingleThreadedAnswersWithOneListingPerFolder) {
  std::vector<std::string> files;
  std::vector<std::string> folders;
  // 600 folders exceed the limit of 512, so a full pass has to empty the cache at least once.
  for (int f = 0; f < 600; ++f) {
    std::vector<std::string> names;
    const std::string show = "Show" + std::string(1, static_cast<char>('a' + f % 26)) + std::to_string(f);
    const int count = f % 3 == 0 ? 2 : 3;  // every third folder is too small to form a group
    for (int e = 1; e <= count; ++e) names.push_back(show + " 0" + std::to_string(e) + ".mkv");
    names.push_back("clip.txt");
    const fs::path d = folder("f" + std::to_string(f), names);
    folders.push_back(d.string());
    for (const std::string& n : names) files.push_back((d / n).string());
  }
  std::vector<Answer> expected;
  for (const std::string& f : files) expected.push_back(_detect_sibling_series_info(f));
  // Index 4 is the second episode of folder f1: f0 fills indexes 0 to 2 with two videos and a text
  // file. This guards against comparing nothing but empty answers.
  EXPECT_TRUE(expected[4].has_value());

  auto run_threads = [&](std::size_t upto) {
    // Each thread writes only to its own row, sized in advance, so the results need no lock and
    // are compared after the join.
    std::vector<std::vector<Answer>> got(8, std::vector<Answer>(upto));
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&, t] {
        for (std::size_t k = 0; k < upto; ++k) {
          const std::size_t i = t % 2 == 0 ? k : upto - 1 - k;  // half the threads walk backwards
          got[t][i] = _detect_sibling_series_info(files[i]);
        }
      });
    }
    for (std::thread& th : threads) th.join();
    for (int t = 0; t < 8; ++t) {
      for (std::size_t i = 0; i < upto; ++i) ASSERT_EQ(got[t][i], expected[i]) << files[i];
    }
  };

  // The first 500 folders (below the bound): every folder is listed exactly once.
  _clear_sibling_series_cache();
  CountingLister counter;
  _set_sibling_folder_lister(counter.fn());
  std::size_t files_of_500 = 0;
  // Files were appended folder by folder, so this stops at the first file of folder 500, index
  // 1833: 167 folders with three files and 333 with four.
  while (files_of_500 < files.size() && fs::path(files[files_of_500]).parent_path().string() != folders[500]) {
    ++files_of_500;
  }
  run_threads(files_of_500);
  EXPECT_EQ(counter.counts.size(), 500u);
  for (const auto& [folder_path, n] : counter.counts) EXPECT_EQ(n, 1) << folder_path;

  // All 600 folders, with the cache emptied on the way: still the single-threaded answers.
  _clear_sibling_series_cache();
  // A folder may be listed again after the cache is emptied, so only the answers are checked here,
  // not the counts.
  run_threads(files.size());
}

}  // namespace
}  // namespace kestrix
