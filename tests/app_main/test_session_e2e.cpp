// The built program across its starts and ends: the settings survive a restart, declining the
// privacy terms ends it with 0 and writes nothing, and closing during a run ends the process
// within seconds even when the run's worker never stops.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "app_fixture.hpp"
#include "kestrix/app_info.hpp"
#include "kestrix/constants_i18n/i18n.hpp"
#include "kestrix/io_atomic/json_text.hpp"
#include "kestrix/platform/spawn.hpp"
#include "support/screenshot.hpp"
#include "support/x11_windows.hpp"

using namespace kestrix;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

extern char** environ;

namespace {

const std::string kProgram = std::string(KESTRIX_BINARY_DIR) + "/src/kestrix/kestrix";
const std::string kCloseProbe = std::string(KESTRIX_BINARY_DIR) + "/tests/app_main/close_probe/kestrix_close_probe";

platform::Process start(const std::string& program, const std::string& home, const std::vector<std::string>& extra = {}) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    if (name != "HOME" && name != "KESTRIX_ALLOW_MULTI_INSTANCE" && name != "KESTRIX_PROBE_WORKER") env.push_back(entry);
  }
  env.push_back("HOME=" + home);
  for (const auto& x : extra) env.push_back(x);
  platform::SpawnOptions options;
  options.capture_stdout = false;
  options.environment = env;
  return platform::spawn({program}, options);
}

// Waits (at most about 30 s) until the process shows a window titled `title`.
std::vector<unsigned long> wait_for_window(const std::string& title, platform::Process& p) {
  for (int i = 0; i < 600 && !p.poll(); ++i) {
    auto wins = test::find_windows_titled(title);
    if (!wins.empty()) return wins;
    std::this_thread::sleep_for(50ms);
  }
  return {};
}

// Keeps a picture of a window once it has been painted.
void keep_picture(unsigned long window, const std::string& name) {
  for (int i = 0; i < 100; ++i) {
    test::Screenshot shot;
    try {
      shot = test::grab_x_window(window);
    } catch (const std::runtime_error&) {
      std::this_thread::sleep_for(50ms);
      continue;
    }
    // Painted: more than a few colours (the background alone, or the frame, are not enough).
    std::set<std::uint32_t> colours;
    for (std::size_t p = 0; p + 2 < shot.rgb.size() && colours.size() <= 16; p += 3 * 7) {
      colours.insert((std::uint32_t(shot.rgb[p]) << 16) | (std::uint32_t(shot.rgb[p + 1]) << 8) | shot.rgb[p + 2]);
    }
    const bool drawn = colours.size() > 16;
    if (drawn || i == 99) {
      // Painting goes on for a moment after the first colours: let it settle, then keep it.
      std::this_thread::sleep_for(800ms);
      try {
        shot = test::grab_x_window(window);
      } catch (const std::runtime_error&) {
      }
      shot.save_png(test::screenshot_dir() + "/" + name);
      return;
    }
    std::this_thread::sleep_for(50ms);
  }
}

}  // namespace

class SessionEndToEndTest : public test::FreshHome {
 protected:
  void SetUp() override { ASSERT_FALSE(display.name().empty()) << "no virtual display could be started"; }
  std::string log_text() { return test::read_file(logs / "kestrix_runtime.log"); }
  test::PrivateDisplay display;
  const fs::path logs = home / ".kestrix_logs";
  const fs::path state = logs / "kestrix_state.json";
  const fs::path lock = logs / "Kestrix_v6_InstanceMutex.lock";
};

TEST_F(SessionEndToEndTest, TheProgramStartsAgainWithTheLanguageThemeAndProfileItClosedWith) {
  fs::create_directories(logs);
  test::write_file(state, R"({"language": "Español", "theme": "Glacial", "profile": "movies", "dst_dir": "/media/Cine"})");
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    auto p = start(kProgram, home.str());
    auto wins = wait_for_window(t_text("Español", "title"), p);
    ASSERT_EQ(wins.size(), 1u) << "no window titled in Spanish";
    if (run == 0) keep_picture(wins[0], "session_restart_spanish_glacial.png");
    test::request_close(wins[0]);
    auto r = p.communicate(60s);
    ASSERT_TRUE(r.status.has_value());
    EXPECT_EQ(r.status->returncode(), 0) << r.err;
    // The close saved the whole record again, with what the window showed.
    const JsonValue saved = json_load_file(state.string());
    EXPECT_EQ(saved["language"], "Español");
    EXPECT_EQ(saved["theme"], "Glacial");
    EXPECT_EQ(saved["profile"], "movies");
    EXPECT_EQ(saved["dst_dir"], "/media/Cine");
    EXPECT_EQ(saved["app_version"], std::string(APP_VERSION));
    EXPECT_EQ(saved.size(), 22u);
  }
  EXPECT_TRUE(fs::exists(logs / "kestrix_state.json.bak"));
}

TEST_F(SessionEndToEndTest, DecliningThePrivacyTermsEndsWithZeroAndWritesNothing) {
  fs::remove(home / ".kestrix_terms_accepted");
  auto p = start(kProgram, home.str());
  auto boxes = wait_for_window(t_text("English", "priv_win_title"), p);
  ASSERT_EQ(boxes.size(), 1u) << "no terms question";
  EXPECT_EQ(test::find_windows_titled(t_text("English", "title")).size(), 1u);  // over the main window
  keep_picture(boxes[0], "privacy_terms_question.png");
  test::request_close(boxes[0]);  // closing the question declines
  auto r = p.communicate(60s);
  ASSERT_TRUE(r.status.has_value());
  EXPECT_EQ(r.status->returncode(), 0) << r.err;
  EXPECT_TRUE(test::find_windows_titled(t_text("English", "title")).empty());
  EXPECT_FALSE(fs::exists(home / ".kestrix_terms_accepted"));
  EXPECT_FALSE(fs::exists(state));
  EXPECT_FALSE(fs::exists(logs / "crash_report.txt"));
  EXPECT_FALSE(fs::exists(lock));
  EXPECT_EQ(r.err.find("Startup"), std::string::npos) << r.err;
}

TEST_F(SessionEndToEndTest, ClosingDuringARunWhoseWorkerStopsInTimeClosesEverything) {
  auto p = start(kCloseProbe, home.str(), {"KESTRIX_PROBE_WORKER=stops"});
  auto wins = wait_for_window(t_text("English", "title"), p);
  ASSERT_EQ(wins.size(), 1u);
  const auto t0 = std::chrono::steady_clock::now();
  test::request_close(wins[0]);
  auto r = p.communicate(60s);
  const auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_TRUE(r.status.has_value());
  EXPECT_EQ(r.status->returncode(), 0) << r.err;
  EXPECT_LT(took, 3s);
  EXPECT_TRUE(fs::exists(state));
  EXPECT_FALSE(fs::exists(lock));
  EXPECT_EQ(log_text().find("Deferring PersistentThumbStore.close()"), std::string::npos) << log_text();
}

TEST_F(SessionEndToEndTest, ClosingDuringARunWhoseWorkerNeverStopsEndsTheProcessWithinSeconds) {
  auto p = start(kCloseProbe, home.str(), {"KESTRIX_PROBE_WORKER=stuck"});
  auto wins = wait_for_window(t_text("English", "title"), p);
  ASSERT_EQ(wins.size(), 1u);
  const auto t0 = std::chrono::steady_clock::now();
  test::request_close(wins[0]);
  auto r = p.communicate(30s);
  const auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_TRUE(r.status.has_value()) << "the process still runs after the window was closed";
  EXPECT_EQ(r.status->returncode(), 0) << r.err;
  EXPECT_GE(took, 2900ms);  // the close waited for the worker
  EXPECT_LT(took, 10s);
  EXPECT_TRUE(test::find_windows_titled(t_text("English", "title")).empty());
  EXPECT_TRUE(fs::exists(state));  // settings saved
  EXPECT_FALSE(fs::exists(lock));  // a new start can take the lock at once
  const std::string log = log_text();
  EXPECT_NE(log.find("[WARNING] [MainThread] kestrix: Deferring PersistentThumbStore.close() while worker thread is "
                     "still alive."),
            std::string::npos)
      << log;
  EXPECT_FALSE(fs::exists(logs / "crash_report.txt"));
  // The next start is not refused.
  auto next = start(kProgram, home.str());
  auto again = wait_for_window(t_text("English", "title"), next);
  ASSERT_EQ(again.size(), 1u);
  test::request_close(again[0]);
  auto ended = next.communicate(60s);
  ASSERT_TRUE(ended.status.has_value());
  EXPECT_EQ(ended.status->returncode(), 0);
}
