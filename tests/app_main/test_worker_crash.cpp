// A failure on a worker thread of the running program.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <stdexcept>

#include "app_fixture.hpp"
#include "kestrix/app_main/kestrix_app.hpp"
#include "kestrix/platform/thread.hpp"
#include "kestrix/runtime_logging/crash_report.hpp"
#include "kestrix/runtime_logging/runtime_log.hpp"
#include "kestrix/tk/message_box.hpp"
#include "support/capture_stderr.hpp"
#include "support/x11_windows.hpp"

using namespace kestrix;
namespace fs = std::filesystem;

[[gnu::noinline]] void worker_test_scan_sources() { throw std::runtime_error("source folder vanished"); }

class WorkerCrashTest : public test::FreshHome {};

TEST_F(WorkerCrashTest, ReportAndBoxComeFromTheInterfaceThreadAndTheProgramGoesOn) {
  configure_runtime_logging();
  install_global_exception_hooks();
  tk::install_tk_message_box();
  KestrixApp app;
  test::CaptureStderr err;
  platform::Thread("IngestWorker", worker_test_scan_sources).join();

  const fs::path logs = home / ".kestrix_logs";
  const std::string report = test::read_file(logs / "crash_report.txt");
  EXPECT_EQ(report.rfind("=== Kestrix Crash Diagnostic ===\n", 0), 0u);
  EXPECT_NE(report.find("worker_test_scan_sources()"), std::string::npos) << report;
  EXPECT_NE(report.find("std::runtime_error: source folder vanished\n"), std::string::npos);
  int stamped = 0;
  for (const auto& e : fs::directory_iterator(logs)) stamped += e.path().filename().string().rfind("crash_report_", 0) == 0;
  EXPECT_EQ(stamped, 1);
  EXPECT_NE(test::read_file(logs / "kestrix_runtime.log").find("[CRITICAL] [IngestWorker] kestrix: Unhandled exception"),
            std::string::npos);

  // The box is shown by the interface thread, once its loop turns; the box waits for its OK, so a
  // timer of this thread (timers keep running while the box waits) looks for it and closes it.
  bool closed = false;
  std::function<void()> look = [&] {
    auto boxes = test::find_windows_titled("Kestrix — Crash Diagnostic");
    if (boxes.empty()) {
      app.after(50, look);
      return;
    }
    for (int i = 0; i < 20; ++i) app.do_one_event(false);  // let it draw
    test::grab_x_window(boxes[0]).save_png(test::screenshot_dir() + "/worker_crash_box.png");
    test::request_close(boxes[0]);
    closed = true;
  };
  app.after(50, look);
  test::pump_until(app, [&] { return closed && test::find_windows_titled("Kestrix — Crash Diagnostic").empty(); });
  EXPECT_TRUE(closed);
  EXPECT_NE(err.text().find("[MESSAGE BOX ERROR] Kestrix — Crash Diagnostic: Unexpected error detected (v6.0.2):\n\n"),
            std::string::npos);

  // The program goes on.
  EXPECT_EQ(app.eval("winfo", "exists", "."), "1");
  app.append_log("still here");
  test::pump_until(app, [&] { return app.eval(app.txt_log, "get", "1.0", "end").find("still here") != std::string::npos; });
  EXPECT_NE(app.eval(app.txt_log, "get", "1.0", "end").find("still here"), std::string::npos);
}
