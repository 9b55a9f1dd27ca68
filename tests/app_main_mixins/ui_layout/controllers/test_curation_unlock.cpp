// The curation keys and the look into the destination for low-quality items to review: any file
// at any depth of the three folders counts, empty folders and links do not.

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "kestrix/app_main_mixins/ui_layout/controllers/curation_unlock.hpp"
#include "support/temp_dir.hpp"

using namespace kestrix;
namespace fs = std::filesystem;

// Checks the lookup from key to view, the search of the destination, and the runner that takes the
// search off the interface thread. The search runs on real trees in a temporary folder; the runner
// gets a scripted probe function and a hand_off that collects or counts, so its threading is
// tested without the disk. Its sequence is start, probe on another thread, hand_off on a yes, and
// the callback later on whichever thread runs what was handed over. wait_all or shut_down has to
// come before the results are read.
TEST(CurationUnlock, AcceptedKeysAndTheirViews) {
  struct Case {
    const char* which;
    std::string_view canonical;
    std::string_view button;
  };
  const std::vector<Case> cases = {
      {"phase1", "phase1", "btn_curate_p1"},     {"hygiene", "phase1", "btn_curate_p1"},
      {"low_res", "low_res", "btn_curate_lowres"}, {"phase2", "phase2", "btn_curate_p2"},
      {"docs", "phase2", "btn_curate_p2"},       {"phase3", "phase3", "btn_curate_p3"},
      {"similars", "phase3", "btn_curate_p3"},
  };
  for (const Case& c : cases) {
    const CurationKey* key = curation_key(c.which);
    // ASSERT and not EXPECT, since the lines below dereference the key.
    ASSERT_NE(key, nullptr) << c.which;
    EXPECT_EQ(key->canonical, c.canonical);
    EXPECT_EQ(key->button, c.button);
  }
  // The lookup is exact: Phase1 fails on its capital letter and lowres on the missing underscore.
  for (const char* other : {"", "Phase1", "lowres", "phase4"}) EXPECT_EQ(curation_key(other), nullptr) << other;
}

TEST(CurationUnlock, ProbeFolders) {
  // Compared as a vector, so the order of the three folders is pinned as well as their names.
  EXPECT_EQ(lowres_probe_folders("/lib"),
            (std::vector<std::string>{"/lib/Kestrix Quarantine/Low_Resolution_Or_No_EXIF",
                                      "/lib/Kestrix Quarantine/Hygiene_With_Faces", "/lib/Kestrix Messengers"}));
}

TEST(CurationUnlock, ProbeFindsFilesAtAnyDepthButNotBehindLinks) {
  struct Case {
    const char* name;
    std::vector<std::string> folders;  // made under the destination
    std::vector<std::string> files;
    std::vector<std::pair<std::string, std::string>> links;  // link path -> target (relative to dst)
    bool found;
  };
  // The last three negative cases do contain a file: d.jpg lies in a quarantine folder that is not
  // probed, and x.jpg can be reached only by following a link, either just below a probe folder or
  // in place of one.
  const std::vector<Case> cases = {
      {"nothing there", {}, {}, {}, false},
      {"only empty subfolders",
       {"Kestrix Quarantine/Low_Resolution_Or_No_EXIF/a/b", "Kestrix Quarantine/Hygiene_With_Faces",
        "Kestrix Messengers/WhatsApp"},
       {},
       {},
       false},
      {"one file deep in the messengers folder", {"Kestrix Messengers/WhatsApp/2024"}, {"Kestrix Messengers/WhatsApp/2024/x.jpg"}, {}, true},
      {"a file in the faces bucket", {"Kestrix Quarantine/Hygiene_With_Faces"}, {"Kestrix Quarantine/Hygiene_With_Faces/f.jpg"}, {}, true},
      {"a file elsewhere in the quarantine does not count",
       {"Kestrix Quarantine/Exact_Duplicates", "Kestrix Quarantine/Low_Resolution_Or_No_EXIF"},
       {"Kestrix Quarantine/Exact_Duplicates/d.jpg"},
       {},
       false},
      {"a file reachable only through a linked subfolder",
       {"Kestrix Messengers", "elsewhere"},
       {"elsewhere/x.jpg"},
       {{"Kestrix Messengers/link", "elsewhere"}},
       false},
      {"a probe folder that is itself a link",
       {"elsewhere", "Kestrix Quarantine"},
       {"elsewhere/x.jpg"},
       {{"Kestrix Quarantine/Low_Resolution_Or_No_EXIF", "elsewhere"}},
       false},
  };
  for (const Case& c : cases) {
    test::TempDir dst;
    for (const auto& f : c.folders) fs::create_directories(dst / f);
    for (const auto& f : c.files) test::write_file(dst / f, "x");
    // Links come last, when their parent and target exist, as this call creates no parent folders.
    // The pair reads link then target, while the call takes the target first.
    for (const auto& [link, target] : c.links) fs::create_directory_symlink(dst / target, dst / link);
    EXPECT_EQ(lowres_review_found(dst.str()), c.found) << c.name;
  }
}

// A volume mounted on a probe folder or below one (a library spread over drives) is searched
// like any folder: it is no link.
TEST(CurationUnlock, AFolderWithAVolumeMountedOnItIsSearched) {
  // The first is a probe folder itself and the second lies one level below it, so both the start
  // of the search and its descent have to cross a mount point.
  for (const char* mounted_at : {"Kestrix Messengers", "Kestrix Messengers/WhatsApp"}) {
    SCOPED_TRACE(mounted_at);
    test::TempDir dst;
    const fs::path at = dst / mounted_at;
    fs::create_directories(at);
    if (::mount("kestrix-test-volume", at.c_str(), "tmpfs", 0, "size=1m") != 0) {
      GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    }
    // Made only after the mount, which hides whatever the folder held before.
    fs::create_directories(at / "2024");
    test::write_file(at / "2024" / "x.jpg", "x");
    // Kept in a variable so that the volume is detached before the check and before dst goes out
    // of scope.
    const bool found = lowres_review_found(dst.str());
    ::umount2(at.c_str(), MNT_DETACH);
    EXPECT_TRUE(found);
  }
}

TEST(CurationUnlock, ProbeStopsWhenAskedTo) {
  test::TempDir dst;
  fs::create_directories(dst / "Kestrix Messengers/a");
  test::write_file(dst / "Kestrix Messengers/a/x.jpg", "x");
  // Raised before the search begins, so even a tree with a file in a probed folder gives false: a
  // stopped search reports nothing found.
  std::atomic<bool> stop{true};
  EXPECT_FALSE(lowres_review_found(dst.str(), &stop));
}

TEST(CurationUnlock, RunnerHandsOnlyPositiveResultsOverAndWaitsForItsThreads) {
  // One mutex guards both vectors, as the two probe threads may write at the same time. All three
  // are declared outside the block so that they outlive the runner.
  std::mutex m;
  std::vector<std::string> probed;
  std::vector<std::function<void()>> handed;
  {
    LowResProbeRunner runner([&](const std::string& dst, const std::atomic<bool>*) {
      std::lock_guard lock(m);
      probed.push_back(dst);
      return dst == "/with-items";
    });
    // A plain int is enough, because the callbacks run on this thread, through handed, and not on
    // a probe thread.
    int unlocked = 0;
    auto hand_off = [&](std::function<void()> fn) {
      std::lock_guard lock(m);
      handed.push_back(std::move(fn));
    };
    runner.start("/with-items", [&] { ++unlocked; }, hand_off);
    runner.start("/empty", [&] { ++unlocked; }, hand_off);
    runner.wait_all();
    // Read without the lock, since no probe thread is left to write after wait_all. The ASSERT
    // also protects the call to front() below.
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(unlocked, 0);  // nothing runs on the probe's thread: it is handed over
    handed.front()();
    EXPECT_EQ(unlocked, 1);
  }
  // Both destinations were probed, so the single hand-off comes from the false answer for /empty
  // and not from a probe that never ran.
  EXPECT_EQ(probed.size(), 2u);
}

TEST(CurationUnlock, ShutDownStopsRunningProbesAndHandsNothingOver) {
  std::atomic<bool> started{false};
  std::atomic<int> handed{0};
  // This probe can end only through the stop flag, so shut_down has to raise the flag before it
  // waits for the thread; the other order would hang.
  LowResProbeRunner runner([&](const std::string&, const std::atomic<bool>* stop) {
    started = true;
    while (!stop->load()) std::this_thread::yield();
    return true;  // it would have found something
  });
  auto hand_off = [&](std::function<void()>) { ++handed; };
  runner.start("/lib", [] {}, hand_off);
  while (!started) std::this_thread::yield();
  // Reached only once started is set, so the shut-down meets a probe in progress and not one that
  // has yet to begin.
  runner.shut_down();
  EXPECT_EQ(handed, 0);
  runner.start("/lib", [] {}, hand_off);  // after the shut-down nothing starts
  // Gives a probe started by mistake the time to finish, so the zero below is not read too soon.
  runner.wait_all();
  EXPECT_EQ(handed, 0);
}
