#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "kestrix/platform/native_message_box.hpp"
#include "kestrix/platform/thread.hpp"
#include "kestrix/tk/interp.hpp"
#include "kestrix/tk/message_box.hpp"
#include "support/capture_stderr.hpp"
#include "support/event_pump.hpp"
#include "support/x11_windows.hpp"

using namespace kestrix;

namespace {
// Watches the display from a timer of this thread until a box titled `title` appears, keeps a
// picture of it and closes it as a person would.
struct BoxCloser {
  tk::Interp& tk;
  std::string title;
  std::string picture;
  bool seen = false;
  int width = 0;
  int blank_looks = 0;

  void arm() {
    tk.after(50, [this] {
      auto wins = test::find_windows_titled(title);
      if (wins.empty()) {
        arm();
        return;
      }
      auto shot = test::grab_x_window(wins[0]);
      bool drawn = false;
      for (std::size_t i = 3; i < shot.rgb.size() && !drawn; i += 3) drawn = shot.rgb[i] != shot.rgb[0];
      if (!drawn && ++blank_looks < 100) {  // mapped, not painted yet
        arm();
        return;
      }
      seen = true;
      width = shot.width;
      shot.save_png(picture);
      test::request_close(wins[0]);
    });
  }
};
}  // namespace

TEST(TkMessageBox, MainThreadBoxNeedsNoWindowOfTheProgramAndClosesLikeAnyWindow) {
  tk::Interp tk;  // stands for the program's own timers on this thread
  tk("wm", "withdraw", ".");
  const std::string caption = "Kestrix — Startup Diagnostic " + std::to_string(::getpid());
  BoxCloser closer{tk, caption, test::screenshot_dir() + "/native_box_main.png"};
  closer.arm();
  tk::install_tk_message_box();
  test::CaptureStderr err;
  EXPECT_TRUE(platform::show_native_message_box("Startup error detected (v6.0.2):\n\n[exec touch X] {unbalanced",
                                                caption, platform::MessageBoxIcon::Error));
  EXPECT_TRUE(closer.seen);
  EXPECT_GT(closer.width, 100);
  EXPECT_EQ(err.text().rfind("[MESSAGE BOX ERROR] " + caption + ": Startup error detected", 0), 0u) << err.text();
  platform::set_native_message_box(nullptr);
}

TEST(TkMessageBox, WorkerBoxIsShownByTheInterfaceThread) {
  tk::Interp tk;
  tk("wm", "withdraw", ".");
  tk::install_tk_message_box();
  const std::string caption = "Kestrix — Crash Diagnostic " + std::to_string(::getpid());
  BoxCloser closer{tk, caption, test::screenshot_dir() + "/native_box_worker.png"};

  // Without an interface thread a worker's box is the stderr line only, and says so.
  std::string why;
  platform::Thread("Early", [&] {
    platform::show_native_message_box("early", caption, platform::MessageBoxIcon::Error, &why);
  }).join();
  EXPECT_EQ(why, "no interface thread to show it");

  tk::set_interface_interp(&tk);
  bool returned = false;
  platform::Thread worker("IngestWorker", [&] {
    platform::show_native_message_box("Unexpected error detected (v6.0.2):\n\nboom", caption,
                                      platform::MessageBoxIcon::Error);
    returned = true;
  });
  worker.join();  // the worker does not wait for the box
  EXPECT_TRUE(returned);
  closer.arm();
  test::pump_events_until(tk, [&] { return closer.seen; }, 20000);
  EXPECT_TRUE(closer.seen);
  tk::set_interface_interp(nullptr);
  platform::set_native_message_box(nullptr);
}
