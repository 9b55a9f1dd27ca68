// The built program itself: one instance per user, the environment switch, a start-up failure.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app_fixture.hpp"
#include "program_under_test.hpp"
#include "kestrix/app_info.hpp"
#include "kestrix/constants_i18n/i18n.hpp"
#include "kestrix/platform/spawn.hpp"
#include "support/screenshot.hpp"
#include "support/x11_windows.hpp"

using namespace kestrix;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

platform::Process start(const std::string& home, const std::vector<std::string>& changes = {}) {
  return test::start_program(test::kProgram, home, changes);
}

int count_of(const std::string& text, const std::string& part) {
  int n = 0;
  for (auto p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
  return n;
}

std::string main_title() { return t_text("English", "title"); }

}  // namespace

class StartupTest : public test::FreshHome {
 protected:
  void SetUp() override { ASSERT_FALSE(display.name().empty()) << "no virtual display could be started"; }
  test::PrivateDisplay display;
  std::string log_text() { return test::read_file(home / ".kestrix_logs" / "kestrix_runtime.log"); }
};

TEST_F(StartupTest, ASecondStartShowsTheMessageAndEndsWhileTheFirstRunsOn) {
  auto first = start(home.str(), {"KESTRIX_ALLOW_MULTI_INSTANCE"});
  auto mains = test::wait_for_window(main_title(), first);
  ASSERT_EQ(mains.size(), 1u) << "the first instance shows no window";
  test::keep_picture(mains[0], "startup_first_instance.png");
  const std::string lock = (home / ".kestrix_logs" / "Kestrix_v6_InstanceMutex.lock").string();
  ASSERT_TRUE(fs::exists(lock));
  const std::string holder = test::read_file(lock);
  EXPECT_EQ(holder, std::to_string(first.pid()));

  auto second = start(home.str(), {"KESTRIX_ALLOW_MULTI_INSTANCE"});
  auto boxes = test::wait_for_window(std::string(APP_NAME), second);
  ASSERT_EQ(boxes.size(), 1u) << "no duplicate-launch box";
  test::keep_picture(boxes[0], "startup_duplicate_launch_box.png");
  test::request_close(boxes[0]);  // the user presses OK
  auto refused = second.communicate(60s);
  ASSERT_TRUE(refused.status.has_value());
  EXPECT_EQ(refused.status->returncode(), 0);
  EXPECT_NE(refused.err.find("[MESSAGE BOX WARNING] Kestrix: Kestrix (v6.0.2) já está em execução / is already running.\n"),
            std::string::npos)
      << refused.err;

  const std::string log = log_text();
  EXPECT_EQ(count_of(log, "Starting Kestrix v6.0.2"), 1) << log;
  EXPECT_EQ(count_of(log, "[WARNING] [MainThread] kestrix: Duplicate launch blocked by SingleInstanceGuard "
                          "(Kestrix_v6_InstanceMutex)."),
            1)
      << log;
  EXPECT_FALSE(fs::exists(home / ".kestrix_logs" / "crash_report.txt"));
  EXPECT_EQ(test::read_file(lock), holder);        // the first instance's lock is untouched
  EXPECT_FALSE(first.poll().has_value());          // and it runs on

  test::request_close(mains[0]);  // the title-bar close button
  auto ended = first.communicate(60s);
  ASSERT_TRUE(ended.status.has_value());
  EXPECT_EQ(ended.status->returncode(), 0);
  EXPECT_FALSE(fs::exists(lock));  // released: a new start can take it at once
}

TEST_F(StartupTest, WithTheSwitchSetBothInstancesRun) {
  auto first = start(home.str(), {"KESTRIX_ALLOW_MULTI_INSTANCE=1"});
  auto first_window = test::wait_for_window(main_title(), first);
  ASSERT_EQ(first_window.size(), 1u);
  auto second = start(home.str(), {"KESTRIX_ALLOW_MULTI_INSTANCE=1"});
  std::vector<unsigned long> both;
  for (int i = 0; i < 600 && both.size() < 2; ++i) {
    both = test::find_windows_titled(main_title());
    if (both.size() < 2) std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(both.size(), 2u);
  std::vector<unsigned long> second_window;
  for (auto w : both) {
    if (w != first_window[0]) second_window.push_back(w);
  }
  EXPECT_TRUE(test::find_windows_titled(std::string(APP_NAME)).empty());  // no duplicate-launch box
  test::request_close(first_window[0]);
  test::request_close(second_window[0]);
  for (auto* p : {&first, &second}) {
    auto r = p->communicate(60s);
    ASSERT_TRUE(r.status.has_value());
    EXPECT_EQ(r.status->returncode(), 0) << r.err;
  }
  EXPECT_EQ(count_of(log_text(), "Starting Kestrix v6.0.2"), 2);  // both log into the same file
}

TEST_F(StartupTest, AStartupFailureWritesTheReportShowsTheDiagnosticAndEndsWithOne) {
  // Without a display the main window cannot be built.
  auto failed = start(home.str(), {"DISPLAY", "KESTRIX_ALLOW_MULTI_INSTANCE"});
  auto r = failed.communicate(60s);
  ASSERT_TRUE(r.status.has_value());
  EXPECT_EQ(r.status->returncode(), 1);
  const std::string report = test::read_file(home / ".kestrix_logs" / "crash_report.txt");
  EXPECT_EQ(report.rfind("=== Kestrix Crash Diagnostic ===\n", 0), 0u);
  EXPECT_NE(report.find("App Version    : v6.0.2"), std::string::npos);
  EXPECT_NE(report.find("display"), std::string::npos) << report;
  const std::string box = "[MESSAGE BOX ERROR] Kestrix — Startup Diagnostic: Startup error detected (v6.0.2):\n\n";
  ASSERT_NE(r.err.find(box), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(box + "=== Kestrix Crash Diagnostic ==="), std::string::npos);
  EXPECT_NE(log_text().find("[CRITICAL] [MainThread] kestrix: Unhandled exception captured:"), std::string::npos);
  // The lock was given back: the next start takes it.
  EXPECT_FALSE(fs::exists(home / ".kestrix_logs" / "Kestrix_v6_InstanceMutex.lock"));
}

namespace {

// A virtual X server that the test may take away while the program runs on it.
class ExpendableDisplay {
 public:
  ExpendableDisplay() {
    platform::SpawnOptions options;
    options.capture_stdout = true;  // the server writes its display number there
    options.capture_stderr = false;
    server_ = platform::spawn({"Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"}, options);
    std::string number;
    for (int i = 0; i < 400 && number.find('\n') == std::string::npos; ++i) {
      pollfd p{server_.stdout_fd(), POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      char buf[32];
      const ssize_t n = ::read(server_.stdout_fd(), buf, sizeof buf);
      if (n <= 0) break;
      number.append(buf, static_cast<std::size_t>(n));
    }
    if (number.find('\n') != std::string::npos) name_ = ":" + number.substr(0, number.find('\n'));
  }
  ~ExpendableDisplay() { take_away(); }
  const std::string& name() const { return name_; }
  // Ends the server at once, as a crashed or closed session would.
  void take_away() {
    if (server_.valid() && !server_.reaped()) {
      server_.kill_group();
      server_.wait(std::chrono::milliseconds(10000));
    }
  }

 private:
  platform::Process server_;
  std::string name_;
};

// The windows titled `title` on the display `name`.
std::vector<unsigned long> windows_on(const std::string& name, const std::string& title) {
  const std::string own = std::getenv("DISPLAY") != nullptr ? std::getenv("DISPLAY") : "";
  ::setenv("DISPLAY", name.c_str(), 1);
  auto found = test::find_windows_titled(title);
  ::setenv("DISPLAY", own.c_str(), 1);
  return found;
}

}  // namespace

TEST_F(StartupTest, LosingTheDisplayEndsTheProgramWithOneAndReleasesTheLock) {
  ExpendableDisplay lost;
  ASSERT_FALSE(lost.name().empty()) << "no second virtual display could be started";
  auto program = start(home.str(), {"DISPLAY=" + lost.name(), "KESTRIX_ALLOW_MULTI_INSTANCE"});
  bool shown = false;
  for (int i = 0; i < 600 && !shown && !program.poll(); ++i) {
    shown = !windows_on(lost.name(), main_title()).empty();
    if (!shown) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(shown) << "the program shows no window";
  const fs::path lock = home / ".kestrix_logs" / "Kestrix_v6_InstanceMutex.lock";
  ASSERT_TRUE(fs::exists(lock));

  lost.take_away();
  auto r = program.communicate(60s);
  ASSERT_TRUE(r.status.has_value()) << "the program outlived its display";
  EXPECT_TRUE(r.status->exited) << "ended by signal " << r.status->signal << "\n" << r.err;
  EXPECT_EQ(r.status->returncode(), 1) << r.err;  // Xlib's exit(1), not a crash (139)
  EXPECT_FALSE(fs::exists(lock));                 // released on the way out
}

// A FIFO, or a link to /dev/zero, in the place of a file the program reads at its start: the
// open never waits and nothing is read, so the window opens and one clear line says which file
// was passed over. (A FIFO at the terms marker once held the start in open() before any
// window; a link to /dev/zero there took 850 MB in 3 s and the program died.)
namespace {

struct StartFile {
  const char* rel;     // below the home folder
  const char* window;  // translation key of the title of the window that opens
  const char* line;    // the line on standard error, "<path>" standing for the file's path
};

const StartFile kStartFiles[] = {
    {".kestrix_terms_accepted", "priv_win_title", "[TERMS I/O WARNING] Cannot read '<path>': Not a regular file"},
    {".kestrix_logs/kestrix_state.json", "title", "[STATE LOAD I/O WARNING] Cannot read '<path>': Not a regular file"},
    {".kestrix_logs/kestrix_state.json.bak", "title",
     "[STATE LOAD I/O WARNING] Cannot read '<path>': Not a regular file"},
    {".kestrix_logs/last_similarity_clusters.json", "title",
     "[CLUSTERS CACHE LOAD I/O WARNING] Cannot read cache: Not a regular file"},
};

}  // namespace

TEST_F(StartupTest, AFifoOrADeviceInThePlaceOfAStartFileIsPassedOverWithALine) {
  for (const StartFile& f : kStartFiles) {
    for (const bool fifo : {true, false}) {
      SCOPED_TRACE(std::string(f.rel) + (fifo ? " as a FIFO" : " as a link to /dev/zero"));
      test::TempDir own_home;
      fs::create_directories(own_home / ".kestrix_logs");
      fs::permissions(own_home / ".kestrix_logs", fs::perms::owner_all);
      test::write_file(own_home / ".kestrix_terms_accepted", std::string(APP_VERSION) + " | 2026-01-01T09:00:00");
      const fs::path target = own_home / f.rel;
      fs::remove(target);
      if (fifo) {
        ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0);
      } else {
        fs::create_symlink("/dev/zero", target);
      }
      auto program = start(own_home.str(), {"KESTRIX_ALLOW_MULTI_INSTANCE"});
      const auto shown = test::wait_for_window(t_text("English", f.window), program);
      EXPECT_EQ(shown.size(), 1u) << "no window opened";
      // Closed as a person closes it (the terms window's close declines): the program ends in
      // order, once its start is complete.
      if (shown.empty()) {
        program.kill_group();
      } else {
        test::request_close(shown[0]);
      }
      const auto r = program.communicate(60s);
      EXPECT_TRUE(r.status.has_value() && r.status->exited && r.status->returncode() == 0) << r.err;
      // The server lets the windows of the ended program go: the next start must not find them.
      for (int i = 0; i < 600 && !(test::find_windows_titled(main_title()).empty() &&
                                   test::find_windows_titled(t_text("English", "priv_win_title")).empty());
           ++i) {
        std::this_thread::sleep_for(50ms);
      }
      std::string line = f.line;
      if (const auto at = line.find("<path>"); at != std::string::npos) line.replace(at, 6, target.string());
      EXPECT_EQ(count_of(r.err, line), 1) << r.err;
      // Nothing was written through it: the marker and the cache are left as they were; the
      // state is saved at the close in a new file of its own, which takes the FIFO's or the
      // link's name (never the device).
      const fs::file_status now = fs::symlink_status(target);
      if (std::string(f.rel).find("kestrix_state.json") == std::string::npos) {
        EXPECT_TRUE(fifo ? fs::is_fifo(now) : fs::is_symlink(now));
      } else {
        EXPECT_TRUE(fs::is_regular_file(now) || fs::is_fifo(now) || fs::is_symlink(now));
      }
    }
  }
}
