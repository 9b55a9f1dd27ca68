// The hook a run is given for the files it places in the library: told of every file placed in
// the dated folders and of each clip that followed its photo there, once, after its copy was
// committed; never of a file set aside, nor in a simulation. And the order of the indexing: the
// largest files start first, and files of one time keep the order of the queue whichever finished
// first.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "kestrix/vision_hygiene/hygiene_routing/hygiene_verdict.hpp"
#include "loop_fixture.hpp"

namespace kestrix::photo_ingest {
namespace {

namespace fs = std::filesystem;
using test::PhotoLoopTest;

class LibraryCopyHookTest : public PhotoLoopTest {
 protected:
  std::vector<std::string> make_sources() {
    std::vector<std::string> c;
    int m = 0;
    auto at = [&m] { return transfer::make_media_datetime(2024, 5, 1, 10, m++, 0); };
    for (int i = 0; i < 6; ++i) c.push_back(photo(fmt::format("IMG_{:04d}.JPG", i), at()));
    c.push_back(photo("live/IMG_0100.HEIC", at()));
    c.push_back(companion("live/IMG_0100.MOV", "the live clip" + std::string(2000, 'l')));
    c.push_back(video("VID_0001.mp4", at()));
    const std::string same = "the same photo" + std::string(3000, 's');
    c.push_back(photo("a/IMG_0200.JPG", at(), "General", {}, same));
    c.push_back(photo("b/IMG_0200.JPG", at(), "General", {}, same));  // its exact duplicate
    c.push_back(photo("IMG_0300.JPG", at(), "General", HygieneVerdict::junk(hygiene_reason::LOW_RES_OR_NO_EXIF)));
    return c;
  }
};

TEST_F(LibraryCopyHookTest, EveryPlacedFileAndItsClipAreToldOnceAfterTheirCopies) {
  for (const bool pooled : {false, true}) {
    SCOPED_TRACE(pooled ? "pooled walk" : "one-by-one walk");
    fs::remove_all(tmp / "src");
    fs::remove_all(dst());
    catalog = std::make_unique<SQLiteCatalogEngine>((tmp / (pooled ? "pooled.db" : "serial.db")).string());
    host.offer_staged = pooled;
    PhotoIngestParams p = params(make_sources());
    std::vector<std::string> told;
    bool every_copy_there = true;
    p.on_library_copy = [&](const std::string& placed) {
      told.push_back(placed);
      if (!fs::is_regular_file(placed)) every_copy_there = false;
    };
    run_ingest(std::move(p));
    EXPECT_TRUE(every_copy_there);
    std::vector<std::string> in_library;
    for (const std::string& rel : files_below(lib())) in_library.push_back((lib() / rel).string());
    std::sort(told.begin(), told.end());
    EXPECT_EQ(told, in_library);
    EXPECT_EQ(told.size(), 6u + 2u + 1u + 1u);  // photos, the live photo and its clip, the video, one copy
  }
}

TEST_F(LibraryCopyHookTest, ASimulationTellsNothing) {
  PhotoIngestParams p = params(make_sources(), 0, false, true);
  int told = 0;
  p.on_library_copy = [&told](const std::string&) { ++told; };
  run_ingest(std::move(p));
  EXPECT_EQ(told, 0);
}

TEST_F(LibraryCopyHookTest, TheLargestFilesStartFirstAndFilesOfOneTimeKeepTheQueuesOrder) {
  // Photos of one capture time in scan order, of sizes that are not in that order, and a HEIF
  // photo: one worker starts them largest first (the HEIF one among the first half), and the
  // dated order of the equal times is the scan order all the same.
  const int sizes[] = {3000, 9000, 1000, 7000, 5000, 2000};
  std::vector<std::string> collected;
  for (int i = 0; i < 6; ++i) {
    const std::string path = src(fmt::format("IMG_{:04d}.JPG", i));
    put(path, std::string(static_cast<std::size_t>(sizes[i]), static_cast<char>('a' + i)));
    collected.push_back(path);
  }
  const std::string heif = src("IMG_0100.HEIC");
  put(heif, std::string(500, 'h'));
  collected.push_back(heif);
  std::mutex mutex;
  std::vector<std::string> started;
  auto calls = std::make_shared<IndexingCalls>();
  calls->inspect_photo = [&](const std::string& path, bool) {
    std::lock_guard<std::mutex> lock(mutex);
    started.push_back(std::string(fs::path(path).filename()));
    PhotoInspection out;
    out.date = transfer::make_media_datetime(2024, 5, 1, 10, 0, 0);
    return out;
  };
  PhotoIngestSeams s = seams();
  s.calls = calls;
  s.probe_workers_override = 1;
  PhotoIngestParams p = params(collected);
  PhotoIngestRun run(host, std::move(p), s);
  run._pair_sidecars_and_live_photos();
  run._set_up_indexing();
  run._index_in_parallel();
  EXPECT_EQ(started, (std::vector<std::string>{"IMG_0001.JPG", "IMG_0003.JPG", "IMG_0100.HEIC", "IMG_0004.JPG",
                                               "IMG_0000.JPG", "IMG_0005.JPG", "IMG_0002.JPG"}));
  std::vector<std::string> dated;
  for (const auto& [date, path] : run.dated_files) dated.push_back(path);
  EXPECT_EQ(dated, run.indexing.indexed_queue);
}

}  // namespace
}  // namespace kestrix::photo_ingest
