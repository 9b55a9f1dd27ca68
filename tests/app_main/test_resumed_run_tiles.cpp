// The tiles of a moving photo run killed part way and then resumed count what an uninterrupted run
// of the same files counts: the run in a process of its own (the resume probe, on the real main
// window), SIGKILLed right after one change of several to the library, then resumed by the next
// click. The files filed before the kill count under the tile the uninterrupted run gave them: a
// picture it set aside under the set-aside tile, a sidecar or Live-Photo clip that went with its
// photo under the tile of its own scan; and every file stands where the uninterrupted run put it.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "app_fixture.hpp"
#include "run_tree_fixture.hpp"
#include "support/driver_process.hpp"

using namespace kestrix;
namespace fs = std::filesystem;

namespace {

const std::string kResumeProbe =
    std::string(KESTRIX_BINARY_DIR) + "/tests/app_main/resume_probe/kestrix_resume_probe";

const std::string kXmp =
    "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?><x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
    "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description xmp:Rating=\"3\" "
    "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"/></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";

void write_text(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Camera photos, some with a sidecar and one with its Live-Photo clip; a screenshot and a truncated
// picture, each with a sidecar; an exact copy of a photo, with a sidecar.
void write_sources(const fs::path& src) {
  for (int i = 0; i < 12; ++i) {
    const fs::path p = src / "DCIM" / ("IMG_2021060" + std::to_string(i % 9 + 1) + "_1" + std::to_string(10 + i) + "000.jpg");
    test::write_camera_photo(p, test::camera_scene(1600, 1200, i), "2021:06:0" + std::to_string(i % 9 + 1) + " 1" +
                                                                      std::to_string(i % 10) + ":00:00");
    if (i % 4 == 0) write_text(fs::path(p).replace_extension(".xmp"), kXmp);
    if (i == 5) write_text(fs::path(p).replace_extension(".mov"), std::string(6000, 'm'));
  }
  const fs::path shot = src / "Screenshots" / "Screenshot_20210701_120000.jpg";
  test::write_camera_photo(shot, test::camera_scene(1600, 1200, 20), "2021:07:01 12:00:00");
  write_text(fs::path(shot).replace_extension(".xmp"), kXmp);
  const fs::path cut = src / "DCIM" / "IMG_20210801_120000.jpg";
  test::write_camera_photo(cut, test::camera_scene(1600, 1200, 21), "2021:08:01 12:00:00");
  fs::resize_file(cut, fs::file_size(cut) / 2);
  write_text(fs::path(cut).replace_extension(".xmp"), kXmp);
  fs::create_directories(src / "Backup");
  fs::copy_file(src / "DCIM" / "IMG_20210601_110000.jpg", src / "Backup" / "IMG_20210601_110000.jpg");
  write_text(src / "Backup" / "IMG_20210601_110000.xmp", kXmp);
}

// The library's files below its root, the history folder, catalogs and reports left out.
std::set<std::string> library_files(const fs::path& lib) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(lib)) {
    const std::string rel = fs::relative(e.path(), lib).string();
    const std::string ext = e.path().extension().string();
    if (!e.is_regular_file() || rel.rfind("Kestrix History", 0) == 0 || ext == ".html" || ext == ".csv" ||
        rel.find("_catalog.db") != std::string::npos) {
      continue;
    }
    out.insert(rel);
  }
  return out;
}

struct ProbeRun {
  bool killed = false;
  std::string tiles;
};

ProbeRun run_probe(const fs::path& src, const fs::path& lib, const fs::path& out, std::vector<std::string> extra) {
  std::vector<std::string> args{kResumeProbe, "--src", src.string(), "--dst", lib.string()};
  args.insert(args.end(), extra.begin(), extra.end());
  const pid_t pid = test::driver_process::start(args, out);
  EXPECT_GT(pid, 0);
  ProbeRun run;
  if (pid <= 0) return run;
  const int status = test::driver_process::wait_exit(pid);
  run.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  std::ifstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("tiles=", 0) == 0) run.tiles = line.substr(6);
  }
  return run;
}

}  // namespace

class ResumedRunTiles : public test::FreshHome {
 protected:
  void SetUp() override { ASSERT_FALSE(display.name().empty()) << "no virtual display could be started"; }
  test::PrivateDisplay display;
};

TEST_F(ResumedRunTiles, AResumedRunCountsEveryFileUnderTheTileTheUninterruptedRunGaveIt) {
  initialize_image_library();
  const fs::path sources = home / "Sources";
  write_sources(sources);

  const fs::path fresh = home / "fresh";
  fs::create_directories(fresh / "lib");
  fs::copy(sources, fresh / "src", fs::copy_options::recursive);
  const ProbeRun whole = run_probe(fresh / "src", fresh / "lib", fresh / "out.txt", {});
  ASSERT_FALSE(whole.killed);
  ASSERT_FALSE(whole.tiles.empty()) << test::read_file(fresh / "out.txt.err");
  std::printf("[resumed tiles] uninterrupted: %s\n", whole.tiles.c_str());
  // The scan counts the five small sidecars as corrupted and the clip as a video; the run sets the
  // screenshot, the truncated picture and the copy aside.
  EXPECT_EQ(whole.tiles, "total:22 photos:12 videos:1 cinema:0 audio:0 dups:1 junk:1 low_res:0 docs:0 corrupt:7");

  int killed_points = 0;
  for (const int point : {4, 12, 24, 36, 48, 60, 72}) {
    SCOPED_TRACE("killed after library change " + std::to_string(point));
    const fs::path base = home / ("point" + std::to_string(point));
    fs::create_directories(base / "lib");
    fs::copy(sources, base / "src", fs::copy_options::recursive);
    const ProbeRun first =
        run_probe(base / "src", base / "lib", base / "killed.txt", {"--kill-after-change", std::to_string(point)});
    if (!first.killed) continue;  // the run made fewer changes
    ++killed_points;
    const ProbeRun resumed = run_probe(base / "src", base / "lib", base / "resumed.txt", {"--resume"});
    ASSERT_FALSE(resumed.killed);
    std::printf("[resumed tiles] killed after change %d, resumed: %s\n", point, resumed.tiles.c_str());
    EXPECT_EQ(resumed.tiles, whole.tiles) << test::read_file(base / "resumed.txt.err");
    // Every file stands where the uninterrupted run put it, a clip and a sidecar beside their photo.
    EXPECT_EQ(library_files(base / "lib"), library_files(fresh / "lib"));
  }
  EXPECT_GE(killed_points, 4);
}
