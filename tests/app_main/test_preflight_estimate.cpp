// The estimate button on the real main window, on sources made in the test (libvips photos,
// ffmpeg clips): the label and the log pane after a press, a second press while the estimate runs,
// the warning without sources, and closing the program while an estimate measures.

#include <gtest/gtest.h>
#include <vips/vips8>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "app_fixture.hpp"
#include "quiet_app.hpp"
#include "kestrix/app_main/kestrix_app.hpp"
#include "kestrix/app_main_mixins/shared/live_diagnostics.hpp"
#include "kestrix/host_contract/window_dialogs.hpp"
#include "kestrix/progress/throughput.hpp"
#include "kestrix/platform/spawn.hpp"
#include "kestrix/ui_modals/widgets/rounded_button.hpp"
#include "program_under_test.hpp"
#include "support/screenshot.hpp"

using namespace kestrix;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Built from the build directory that the build passes in as KESTRIX_BINARY_DIR. Only the closing
// test starts this program, as a process of its own, so that its exit status and its stderr can be
// read.
const std::string kPreflightProbe =
    std::string(KESTRIX_BINARY_DIR) + "/tests/app_main/preflight_probe/kestrix_preflight_probe";

// A destination volume with 200 GB free, whatever the test machine's disk holds.
class RoomyVolume final : public platform::VolumeSpaceProvider {
 public:
  // The second value is the one the label shows as "Free Dest: 200.00 GB"; a change here must be
  // matched in that expectation.
  platform::VolumeSpace query(const std::string&) const override { return {400 * GB, 200 * GB}; }
  // 2^30 bytes, so 200 * GB is 214,748,364,800 bytes. The label's 200.00 holds only for this
  // binary unit.
  static constexpr std::uint64_t GB = 1073741824ULL;
};

using test::QuietApp;

// Calls the button's own handlers instead of sending window events, so whatever the press starts
// or shows on the main thread has happened when this returns. The release carries the point (4,
// 4), which lies within the button.
void click(RoundedButton& b) {
  b._on_press();
  UiEvent inside;
  inside.x = 4;
  inside.y = 4;
  b._on_release(inside);
}

// Writes `n` JPEGs, IMG_100.jpg upwards, each a plain grey of 320 x 240. The brightness is (20 *
// i) % 255: photo 0 is black, photo 5 has level 100, photo 13 wraps to 5.
void make_photos(const fs::path& dir, int n) {
  static std::once_flag once;
  // libvips is set up once per process, however many tests or calls make photos.
  std::call_once(once, [] { VIPS_INIT("kestrix-test"); });
  fs::create_directories(dir);
  for (int i = 0; i < n; ++i) {
    // Adding a number to a libvips image gives a float image, so it is cast back to 8 bits before
    // it is saved.
    vips::VImage img = (vips::VImage::black(320, 240, vips::VImage::option()->set("bands", 3)) + (20 * i % 255))
                           .cast(VIPS_FORMAT_UCHAR);
    img.write_to_file((dir / ("IMG_" + std::to_string(100 + i) + ".jpg")).string().c_str());
  }
}

// Makes half a second at 10 frames per second, five frames of a test pattern, with ffmpeg from the
// PATH; the container follows the extension of `path`. The ASSERT leaves only this helper: after a
// failure the calling test is marked as failed but runs on.
void make_clip(const fs::path& path) {
  fs::create_directories(path.parent_path());
  platform::RunOptions options;
  options.timeout = std::chrono::milliseconds(60000);
  const auto r = platform::run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                "testsrc=size=64x48:rate=10:duration=0.5", "-c:v", "mpeg4", path.string()},
                               options);
  ASSERT_TRUE(r.status && r.status->success()) << r.err;
}

// The search resumes one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa".
std::size_t occurrences(const std::string& hay, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

}  // namespace

class PreflightEstimateAppTest : public test::FreshHome {};

// Six photos and two clips make the eight files expected in the label, the log and the tiles. The
// zip file is left out of that count and reported apart, as one archive.
TEST_F(PreflightEstimateAppTest, APressFillsTheLabelAndWritesOneLogEntryASecondPressWhileItRunsAddsNothing) {
  test::TempDir media;
  const fs::path src = media / "src";
  make_photos(src, 6);
  make_clip(src / "clips" / "holiday.mp4");
  make_clip(src / "clips" / "birthday.mov");
  test::write_file(src / "old_backup.zip", "PK");
  fs::create_directories(media / "library");

  QuietApp app;
  app.source_dirs = {src.string()};
  // The list was assigned directly, past the window's own controls, so the list box has to be
  // refreshed by hand.
  app._refresh_source_listbox();
  app.var_dst.set((media / "library").string());
  app.var_profile.set("photos");
  app.var_include_photos.set(true);
  app.var_include_videos.set(true);
  RoomyVolume volume;
  app._preflight_services.measure.volume_space = &volume;
  // The disk measurement waits for the test, so that the second press falls while the estimate runs.
  platform::Event release;
  // Atomic because the hook below runs on a worker thread while this thread keeps pumping the
  // window.
  std::atomic<int> benchmarks{0};
  app._preflight_services.measure.disk_benchmark = [&](const std::vector<std::string>& paths, std::int64_t max_bytes) {
    // Counted before the wait, so the test can see that a measurement has begun while it is still
    // held back.
    ++benchmarks;
    // The time limit matters when an ASSERT ends the test before release.set(): the worker then
    // goes on after 30 seconds instead of hanging.
    release.wait_for(30s);
    return run_disk_cpu_microbenchmark(paths, max_bytes);
  };
  // Kept so that its length can be cut off later and only new log text is examined. "end-1c"
  // leaves out the newline that a Tk text widget always adds at its end.
  const std::string pane_before = app.eval(app.txt_log, "get", "1.0", "end-1c");

  click(*app.ui.btn_calc);
  test::pump_until(app, [&] { return benchmarks.load() == 1; });
  // Asked again after the pump, so that a wait that ran out is reported as a failure here.
  ASSERT_EQ(benchmarks.load(), 1);
  test::pump_until(app, [&] {
    // rfind with position 0 tests for a prefix, so text may follow the message without breaking
    // the match.
    return app.eval(app.lbl_calc_info, "cget", "-text").rfind(app.t("msg_calc_bg"), 0) == 0;
  });
  EXPECT_EQ(app.eval(app.lbl_calc_info, "cget", "-fg"), std::string(app.t_cfg.at("warning")));

  click(*app.ui.btn_calc);  // refused: the first estimate still runs
  app("update");
  // Time for a wrongly started second estimate to reach the hook and raise the count. It must come
  // before release.set(), while the first one is still held.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(benchmarks.load(), 1);
  release.set();

  test::pump_until(app, [&] { return app.eval(app.lbl_calc_info, "cget", "-text").rfind("Sources: ", 0) == 0; });
  const std::string label = app.eval(app.lbl_calc_info, "cget", "-text");
  EXPECT_EQ(label.rfind("Sources: 8 files (", 0), 0u) << label;
  EXPECT_NE(label.find(" GB) | Speed: "), std::string::npos) << label;
  EXPECT_NE(label.find(" | ETA: ~"), std::string::npos) << label;
  EXPECT_NE(label.find(" | Free Dest: 200.00 GB"), std::string::npos) << label;
  EXPECT_NE(label.find("(P1"), std::string::npos) << label;
  EXPECT_NE(label.find("1 compressed archive(s)"), std::string::npos) << label;
  EXPECT_EQ(app.eval(app.lbl_calc_info, "cget", "-fg"), std::string(app.t_cfg.at("warning")));  // the archive note

  // The label and the log pane are awaited separately, as the label's text does not prove that the
  // log entry is already written.
  test::pump_until(app, [&] {
    return app.eval(app.txt_log, "get", "1.0", "end-1c").find("1 compressed archive(s)") != std::string::npos;
  });
  const std::string pane = app.eval(app.txt_log, "get", "1.0", "end-1c").substr(pane_before.size());
  // Exactly one entry among the new text shows that the refused press logged nothing either.
  EXPECT_EQ(occurrences(pane, "Benchmark & ETA [PHOTOS]: 8 files ("), 1u) << pane;
  EXPECT_NE(pane.find("\u21B3 P1 Indexing: ~"), std::string::npos) << pane;
  EXPECT_NE(pane.find("Ignored archives (.zip/.rar/.7z): 1"), std::string::npos) << pane;

  // The figures later runs read, and the tiles.
  EXPECT_GE(app._last_measured_speed_mbs.load(), 8.0);
  const std::int64_t chunk = app._adaptive_io_chunk_size.load();
  EXPECT_TRUE(chunk == 4194304 || chunk == 1048576) << chunk;
  EXPECT_EQ(app._last_scan_archive_count.load(), 1);
  const LiveDiagSnapshot tiles = live_diag_snapshot(app.ui);
  // Has to stop the test on an empty snapshot, because the next lines index its first tile.
  ASSERT_FALSE(tiles.empty());
  EXPECT_EQ(tiles[0].key, "total");
  EXPECT_EQ(tiles[0].count, 8);
  EXPECT_FALSE(app._preflight_running.load());

  app("update");
  test::grab_window(app, ".").save_png(test::screenshot_dir() + "/preflight_estimate_result.png");

  // The button works again once the result is shown.
  click(*app.ui.btn_calc);
  test::pump_until(app, [&] { return benchmarks.load() == 2; });
  EXPECT_EQ(benchmarks.load(), 2);
  // The hook refers to locals of this test, so the second estimate has to end before they go out
  // of scope.
  test::pump_until(app, [&] { return !app._preflight_running.load(); });
}

TEST_F(PreflightEstimateAppTest, WithoutAnExistingSourceTheButtonWarnsAndStartsNothing) {
  QuietApp app;
  auto dialogs = std::make_unique<ScriptedWindowDialogs>();
  // The application takes over the dialogs object; this plain pointer stays usable to read what
  // was shown as long as the application keeps it.
  ScriptedWindowDialogs* seen = dialogs.get();
  app._set_window_dialogs(std::move(dialogs));
  app.source_dirs = {(home / "no_such_folder").string()};
  std::atomic<int> benchmarks{0};
  // Stands in for the disk measurement with a fixed speed. It only has to count, so that an
  // estimate started by mistake is noticed.
  app._preflight_services.measure.disk_benchmark = [&](const std::vector<std::string>&, std::int64_t) {
    ++benchmarks;
    return 32.0;
  };
  const std::string before = app.eval(app.lbl_calc_info, "cget", "-text");
  click(*app.ui.btn_calc);
  const auto warnings = seen->shown("warning");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].title, app.t("msg_warning"));
  EXPECT_EQ(warnings[0].text, app.t("msg_select_src"));
  EXPECT_FALSE(app._preflight_running.load());
  ASSERT_NE(app._last_known_snapshot.get(), nullptr);  // the snapshot is taken all the same
  // Handles pending events first, so that a start or a label change that was merely queued would
  // show in the checks below.
  app("update");
  EXPECT_EQ(benchmarks.load(), 0);
  EXPECT_EQ(app.eval(app.lbl_calc_info, "cget", "-text"), before);

  // A press during a run does nothing at all.
  app.source_dirs = {home.str()};
  // The source folder now exists, so the running job is the only thing left that can stop the
  // press. The warning count staying at 1 shows that the refusal is silent.
  app.is_processing = true;
  click(*app.ui.btn_calc);
  EXPECT_EQ(seen->shown("warning").size(), 1u);
  EXPECT_FALSE(app._preflight_running.load());
  app.is_processing = false;
}

TEST_F(PreflightEstimateAppTest, ClosingTheWindowDuringAnEstimateEndsTheProgramPromptlyWithStatusZero) {
  test::PrivateDisplay display;
  ASSERT_FALSE(display.name().empty()) << "no virtual display could be started";
  test::TempDir media;
  const fs::path src = media / "movies";
  // Several clips are needed so that some are still queued when the window is closed during the
  // first measurement.
  for (const char* name : {"a.mp4", "b.mp4", "c.mkv", "d.mov"}) make_clip(src / name);
  const fs::path mark = media / "measuring";
  auto p = test::start_program(kPreflightProbe, home.str(),
                               {"KESTRIX_ALLOW_MULTI_INSTANCE", "KESTRIX_PROBE_SOURCE=" + src.string(),
                                "KESTRIX_PROBE_MARK=" + mark.string()});
  auto wins = test::wait_for_window(t_text("English", "title"), p);
  ASSERT_EQ(wins.size(), 1u);
  // Waits up to 400 x 50 ms, 20 seconds, for the mark file that shows that measuring has begun.
  // Closing earlier would test an idle window.
  for (int i = 0; i < 400 && !fs::exists(mark); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(fs::exists(mark)) << "the estimate never measured";
  const auto closed_at = std::chrono::steady_clock::now();
  test::request_close(wins[0]);
  // The limit is far above the six seconds tested below, so a slow exit is reported with its
  // duration rather than as a missing status.
  auto r = p.communicate(60s);
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - closed_at).count();
  ASSERT_TRUE(r.status.has_value());
  EXPECT_EQ(r.status->returncode(), 0) << r.err;
  // The probe under way ends (two seconds at most), the queued ones are never started.
  EXPECT_LT(took, 6.0);
  EXPECT_EQ(r.err.find("Exception in thread"), std::string::npos) << r.err;
  const fs::path logs = home / ".kestrix_logs";
  // The iterator throws if the folder is missing, so this also requires that the program made its
  // log folder.
  for (const auto& e : fs::directory_iterator(logs)) {
    EXPECT_EQ(e.path().filename().string().rfind("crash_report", 0), std::string::npos) << e.path();
  }
}
