// A start-up failure after the main window was built: the window goes, the "Startup Diagnostic"
// box comes up in an interpreter of its own on the same thread, and the program ends with 1.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "app_fixture.hpp"
#include "kestrix/app_main/kestrix_app.hpp"
#include "kestrix/runtime_logging/entry_routine.hpp"
#include "kestrix/tk/message_box.hpp"
#include "support/screenshot.hpp"
#include "support/x11_windows.hpp"

using namespace kestrix;
using namespace std::chrono_literals;

namespace {

const char* const kBoxTitle = "Kestrix — Startup Diagnostic";

// Presses the box's close button once it shows (as the user's OK would end it); ends the process
// with 5 when no box comes within about 30 s.
void close_the_box_when_it_shows() {
  for (int i = 0; i < 600; ++i) {
    const auto boxes = test::find_windows_titled(kBoxTitle);
    if (!boxes.empty()) {
      std::this_thread::sleep_for(300ms);  // let it draw
      try {
        test::grab_x_window(boxes[0]).save_png(test::screenshot_dir() + "/startup_failure_box.png");
      } catch (const std::exception&) {
        // The picture is a record only; the close below is what the test needs.
      }
      test::request_close(boxes[0]);
      return;
    }
    std::this_thread::sleep_for(50ms);
  }
  std::_Exit(5);
}

}  // namespace

class StartupFailureDeathTest : public test::FreshHome {};

TEST_F(StartupFailureDeathTest, FailureAfterTheWindowWasBuiltShowsTheDiagnosticAndEndsWithOne) {
  EXPECT_EXIT(
      {
        tk::install_tk_message_box();
        EntrySteps steps;
        steps.run_app = [] {
          KestrixApp app;  // the whole main window, its help bubbles included
          app.update();
          throw std::runtime_error("failure after the main window was built");
        };
        std::thread closer(close_the_box_when_it_shows);
        const int code = run_entry_routine(steps);
        closer.join();
        // Reached only when the box was shown and closed without a fault on the way.
        std::fprintf(stderr, "the entry routine returned %d\n", code);
        std::exit(code);
      },
      ::testing::ExitedWithCode(1),
      "\\[MESSAGE BOX ERROR\\] Kestrix — Startup Diagnostic: Startup error detected \\(v6\\.0\\.2\\):.*"
      "the entry routine returned 1");
}
