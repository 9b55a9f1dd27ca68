// The curation buttons in a real window: unlocking by phase, the low-quality probe's hand-off,
// the dry-run guard and the reset, as the buttons' states and the status line show them.

#include <gtest/gtest.h>

#include <filesystem>

#include "controller_window.hpp"
#include "kestrix/app_main_mixins/ui_layout/controllers/curation_controller.hpp"
#include "support/temp_dir.hpp"

using namespace kestrix;
namespace fs = std::filesystem;

namespace {

// Drives the curation controller's functions against a ControllerWindow and compares three views
// of the outcome: the button states, the window's unlocked set and the status label. Where a
// search of the destination is involved, a test first waits for the probe threads with wait_all
// and then pumps the window, since a positive result reaches a button only through the interface
// queue. The destinations are real trees in a temporary folder, so what a probe finds is decided
// by what the test wrote there.
std::map<std::string, std::string> states(test::ControllerWindow& w) {
  std::map<std::string, std::string> out;
  // at() throws for a name the window lacks, so a renamed button fails the test instead of reading
  // as an empty state.
  for (const char* b : {"btn_curate_p1", "btn_curate_lowres", "btn_curate_p2", "btn_curate_p3"}) {
    out[b] = w.buttons.at(b)->_state;
  }
  return out;
}

// Read from the label itself, so the comparison with the palette tells the unlocked look (success)
// from the locked one (text_body).
std::string status_fg(test::ControllerWindow& w) {
  return w.tk.eval(w.widgets.at("lbl_curation_status"), "cget", "-fg");
}

}  // namespace

TEST(CurationController, KeysUnlockTheirButtonsAndTheStatusLine) {
  struct Case {
    const char* which;
    const char* button;
    const char* canonical;
  };
  for (const Case& c : std::vector<Case>{{"hygiene", "btn_curate_p1", "phase1"},
                                         {"docs", "btn_curate_p2", "phase2"},
                                         {"similars", "btn_curate_p3", "phase3"},
                                         {"phase3", "btn_curate_p3", "phase3"},
                                         {"low_res", "btn_curate_lowres", "low_res"}}) {
    // A new window for each key, since unlocks add up: in a shared one btn_curate_p1 would still
    // be normal when docs is checked, and the disabled expectation would fail.
    test::ControllerWindow w;
    controllers::enable_curation_button(w.env, c.which);
    for (const auto& [name, state] : states(w)) {
      EXPECT_EQ(state, name == c.button ? "normal" : "disabled") << c.which << " " << name;
    }
    // The set records the canonical name and not the key passed in: after similars it holds phase3
    // alone.
    EXPECT_EQ(w.unlocked, std::set<std::string>{c.canonical});
    EXPECT_EQ(w.text_of("lbl_curation_status"),
              "✨ Visual curation available! Click an unlocked phase below to review:");
    EXPECT_EQ(status_fg(w), std::string(w.palette.at("success")));
  }
}

TEST(CurationController, UnknownKeyAndDryRunChangeNothing) {
  test::ControllerWindow w;
  // The unknown key is tried before the dry-run flag is set, so it is refused on its own account;
  // the two valid keys come after the flag and meet only that guard.
  controllers::enable_curation_button(w.env, "phase4");
  w.tk.set_var("var_dry_run", 1);
  controllers::enable_curation_button(w.env, "phase3");
  controllers::enable_curation_button(w.env, "phase1");
  for (const auto& [name, state] : states(w)) EXPECT_EQ(state, "disabled") << name;
  EXPECT_TRUE(w.unlocked.empty());
  EXPECT_EQ(w.text_of("lbl_curation_status"), t_text("English", "curation_locked_msg"));
}

TEST(CurationController, PhaseOneUnlocksLowQualityWhenTheDestinationHoldsSome) {
  test::TempDir dst;
  fs::create_directories(dst / "Kestrix Messengers/WhatsApp");
  test::write_file(dst / "Kestrix Messengers/WhatsApp/IMG-20240101-WA0001.jpg", "x");
  test::ControllerWindow w;
  // The padding has to be trimmed before the path is used. Taken as it stands, the text would not
  // name the temporary folder, the probe would find nothing and low_res would not appear below.
  w.tk.set_var("var_dst", "  " + dst.str() + " ");
  controllers::enable_curation_button(w.env, "phase1");
  EXPECT_EQ(w.buttons.at("btn_curate_p1")->_state, "normal");
  // The probe has ended once this returns, yet the button must still be disabled, because the
  // unlock is only queued and this thread has not pumped. Pumping before the check would lose that
  // distinction.
  w.probes.wait_all();
  EXPECT_EQ(w.buttons.at("btn_curate_lowres")->_state, "disabled");  // handed to the interface thread
  w.pump_until([&] { return w.unlocked.count("low_res") == 1; });
  EXPECT_EQ(w.buttons.at("btn_curate_lowres")->_state, "normal");
  EXPECT_EQ(w.unlocked, (std::set<std::string>{"phase1", "low_res"}));
}

TEST(CurationController, LowQualityStaysLockedWithOnlyEmptyFoldersOrWhenClosing) {
  test::TempDir dst;
  fs::create_directories(dst / "Kestrix Quarantine/Low_Resolution_Or_No_EXIF/empty");
  {
    test::ControllerWindow w;
    w.tk.set_var("var_dst", dst.str());
    controllers::enable_curation_button(w.env, "phase1");
    w.probes.wait_all();
    // With the probe ended and the queue empty, any hand-off has already run, so the disabled
    // state below is final and not one read too early.
    w.pump_until([&] { return w.queue.pending() == 0; });
    EXPECT_EQ(w.buttons.at("btn_curate_lowres")->_state, "disabled");
  }
  // The same tree now holds one file, so the probe of the second window has something to find.
  // That window is not pumped; unlock_lowres is called directly instead.
  test::write_file(dst / "Kestrix Quarantine/Low_Resolution_Or_No_EXIF/empty/x.jpg", "x");
  {
    test::ControllerWindow w;
    w.tk.set_var("var_dst", dst.str());
    controllers::enable_curation_button(w.env, "phase1");
    w.probes.wait_all();
    controllers::unlock_lowres(w.env);  // the hand-off would run it; it checks the closing flag itself
    EXPECT_EQ(w.buttons.at("btn_curate_lowres")->_state, "normal");
    // Both halves of the unlock, the set entry and the button, are taken back by hand. Otherwise
    // the button would already be normal and the call made while closing would have nothing to
    // leave undone.
    w.unlocked.erase("low_res");
    w.buttons.at("btn_curate_lowres")->config({{"state", "disabled"}});
    w.closing = true;
    controllers::unlock_lowres(w.env);
    EXPECT_EQ(w.buttons.at("btn_curate_lowres")->_state, "disabled");
  }
}

TEST(CurationController, LockingOneViewKeepsTheOthersAndTheStatusFollows) {
  test::ControllerWindow w;
  controllers::enable_curation_button(w.env, "phase1");
  controllers::enable_curation_button(w.env, "phase3");
  // Unlocked as phase3 and locked as similars: the lock too has to resolve its key to the
  // canonical name before it can find the entry in the set.
  controllers::lock_curation_button(w.env, "similars");
  EXPECT_EQ(w.buttons.at("btn_curate_p3")->_state, "disabled");
  EXPECT_EQ(w.buttons.at("btn_curate_p1")->_state, "normal");
  EXPECT_EQ(w.unlocked.count("phase3"), 0u);
  // Phase 1 is still open, so the line keeps its success colour; the locked message returns only
  // when the last open view is locked.
  EXPECT_EQ(status_fg(w), std::string(w.palette.at("success")));
  controllers::lock_curation_button(w.env, "hygiene");
  EXPECT_TRUE(w.unlocked.empty());
  EXPECT_EQ(w.text_of("lbl_curation_status"),
            "🔒 Locked: Run organization first — buttons unlock as each phase completes.");
  controllers::lock_curation_button(w.env, "nonsense");  // ignored
}

TEST(CurationController, ResetLocksEverything) {
  test::ControllerWindow w;
  // All four views are opened first; on a window that starts locked, the checks after the reset
  // would pass even if it did nothing.
  for (const char* k : {"phase1", "phase2", "phase3", "low_res"}) controllers::enable_curation_button(w.env, k);
  controllers::reset_curation_buttons(w.env);
  for (const auto& [name, state] : states(w)) EXPECT_EQ(state, "disabled") << name;
  EXPECT_EQ(w.buttons.at("btn_curator")->_state, "normal");  // library tools are not touched
  EXPECT_TRUE(w.unlocked.empty());
  EXPECT_EQ(w.text_of("lbl_curation_status"),
            "🔒 Locked: Run organization first — buttons unlock as each phase completes.");
  EXPECT_EQ(status_fg(w), std::string(w.palette.at("text_body")));
}

// After a rollback the Phase 1, low-quality and Phase 2 buttons follow what the destination still
// holds: a view left without a file locks, one that still shows something stays open, a locked one
// is not opened, and Phase 3 is left to its own rule.
TEST(CurationController, AfterARollbackTheButtonsFollowWhatRemains) {
  // still_open is a subset of unlocked in each case, since following the library may lock a view
  // but not open one.
  struct Case {
    const char* name;
    std::vector<std::string> files;      // left under the destination
    std::vector<std::string> unlocked;   // before the rollback
    std::set<std::string> still_open;    // after it
  };
  // In the second case the PDF keeps phase2, while Phase1_Hygiene is a bare folder, so phase1 and
  // low_res lock. In the third the WhatsApp image keeps low_res, as Short_Audio is not among the
  // folders its probe searches, and phase2 closes for want of a document.
  const std::vector<Case> cases = {
      {"an emptied library", {}, {"phase1", "low_res", "phase2", "phase3"}, {"phase3"}},
      {"documents remain",
       {"Kestrix Documents/2024/scan_0001.pdf", "Kestrix Quarantine/Phase1_Hygiene"},
       {"phase1", "low_res", "phase2"},
       {"phase2"}},
      {"hygiene and messengers remain",
       {"Kestrix Quarantine/Short_Audio/Music_And_Audio/a.m4a", "Kestrix Messengers/WhatsApp/IMG-1.jpg"},
       {"phase1", "low_res", "phase2"},
       {"phase1", "low_res"}},
      {"a locked view stays locked", {"Kestrix Documents/a.pdf"}, {"phase1"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dst;
    for (const std::string& f : c.files) {
      const fs::path p = dst / f;
      // The extension tells the two kinds of entry apart: scan_0001.pdf becomes a file once its
      // parents exist, Phase1_Hygiene becomes a folder.
      if (p.has_extension()) {
        fs::create_directories(p.parent_path());
        test::write_file(p, "x");
      } else {
        fs::create_directories(p);  // an empty folder shows nothing
      }
    }
    test::ControllerWindow w;
    w.tk.set_var("var_dst", dst.str());
    // The earlier state is written straight into the set and the buttons. Going through
    // enable_curation_button would also start a low-quality probe for phase1, which could open
    // low_res by itself.
    for (const std::string& k : c.unlocked) {
      w.unlocked.insert(k);
      // data() gives a bare character pointer, so the button names in the key table have to be
      // null-terminated.
      w.buttons.at(curation_key(k)->button.data())->config({{"state", "normal"}});
    }
    controllers::follow_library_after_rollback(w.env);
    w.probes.wait_all();
    w.pump_until([&] { return w.queue.pending() == 0; });
    EXPECT_EQ(w.unlocked, c.still_open);
    for (const auto& [name, state] : states(w)) {
      bool open = false;
      // Turns the canonical names back into button names, so the set and the widgets are held to
      // the same expectation.
      for (const std::string& k : c.still_open) open = open || curation_key(k)->button == name;
      EXPECT_EQ(state, open ? "normal" : "disabled") << name;
    }
  }
  // Without a destination there is nothing left to show.
  test::ControllerWindow w;
  controllers::enable_curation_button(w.env, "phase2");
  controllers::follow_library_after_rollback(w.env);
  // Checked without waiting or pumping: with no destination the view has to be locked by the time
  // the call returns.
  EXPECT_EQ(w.buttons.at("btn_curate_p2")->_state, "disabled");
  EXPECT_EQ(w.text_of("lbl_curation_status"), t_text("English", "curation_locked_msg"));
}
