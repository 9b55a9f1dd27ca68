// The confirmation dialogs as a person sees them, on the test's own display.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "kestrix/constants_i18n/i18n.hpp"
#include "kestrix/text/cjk_text.hpp"
#include "kestrix/constants_i18n/glyph_coverage.hpp"
#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/text/text_case.hpp"
#include "kestrix/ui_modals/dialogs_basic/deferred_executable_folders_modal.hpp"
#include "kestrix/ui_modals/dialogs_basic/dialog_texts.hpp"
#include "kestrix/ui_modals/dialogs_basic/pre_flight_checklist_modal.hpp"
#include "kestrix/ui_modals/dialogs_basic/privacy_terms_modal.hpp"
#include "support/capture_stderr.hpp"
#include "support/cjk_line_breaks.hpp"
#include "support/event_pump.hpp"
#include "support/screenshot.hpp"
#include "support/temp_dir.hpp"
#include "support/whole_widgets.hpp"

using namespace kestrix;
namespace fs = std::filesystem;

namespace {

using test::unbroken;


// 2 to the power 30 bytes, held in 64 bits so that products such as 1000 * GiB, about 1.07e12, do
// not overflow.
constexpr std::uint64_t GiB = 1073741824ULL;

// Answers the checklist's free-space question with figures the test picks, whatever path is asked
// about. A test that needs other figures must set the fields before it opens the dialog.
struct FakeVolumes : platform::VolumeSpaceProvider {
  // 500 GiB free lies far above the 20 GiB warning line, so a test that leaves these fields alone
  // gets a space row without the warning.
  std::uint64_t free = 500 * GiB, total = 1000 * GiB;
  bool fail = false;
  platform::VolumeSpace query(const std::string&) const override {
    // Throws an error as a failing statvfs would report it; the dialog has to catch it and still
    // open, with zeros in the space row.
    if (fail) throw std::system_error(EACCES, std::generic_category(), "statvfs");
    // The total goes first and the free space second, the reverse of the order in which the fields
    // stand above. Swapped, the space row would read "1000.00 GB / 500.00 GB".
    return {total, free};
  }
};

// The result of the lookup is dereferenced unchecked, so the name must be one that find_palette
// knows, such as "Dark", "Glacial" or "Metal".
const Palette& theme(std::string_view name) { return *find_palette(name); }

// GoogleTest builds a new fixture for each test, so every test has its own interpreter, temporary
// folder and volume figures, and a change to volumes does not reach the next test. Inside a test
// that loops over cases the same fixture is shared, which is why each pass ends its dialog and
// runs the pending events.
struct DialogTest : ::testing::Test {
  tk::Interp tk;
  test::TempDir dir;
  FakeVolumes volumes;
  DialogTest() {
    // Gives the main window a known size and place and lets Tk apply them before a dialog names it
    // as its parent.
    tk("wm", "geometry", ".", "400x300+100+100");
    tk.update();
  }
  // Reads an option back through cget as text. Numbers therefore compare as strings, or pass
  // through std::stoi first.
  std::string opt(const std::string& w, const char* o) { return tk.eval(w, "cget", o); }
  bool exists(const std::string& w) { return tk.eval("winfo", "exists", w) == "1"; }
  // Waits in two stages: until Tk reports the window viewable, then 300 more rounds for the events
  // that follow mapping, such as layout and drawing. Sizes and positions mean little before this,
  // since Tk reports a width and height of 1 for a window it has not laid out.
  void wait_mapped(const std::string& w) {
    test::pump_events_until(tk, [&] { return tk.eval("winfo", "viewable", w) == "1"; });
    for (int i = 0; i < 300; ++i) {
      // A round without an event sleeps 1 ms, so on a quiet display the loop takes about 0.3 s; a
      // round that handled an event goes straight on.
      if (!tk.do_one_event(false)) ::usleep(1000);
    }
    tk.update();
  }
  // Waits for the window itself, so callers need not. The check is just that the file was written:
  // the picture is not compared with anything, and a wrong look does not fail the test here.
  void shoot(const std::string& w, const std::string& name) {
    wait_mapped(w);
    const std::string file = test::screenshot_dir() + "/" + name;
    test::grab_window(tk, w).save_png(file);
    EXPECT_TRUE(fs::exists(file));
  }
  // Handles up to 50 pending events without sleeping, then lets Tk finish its updates. Unlike
  // wait_mapped it needs no window, so it also serves after a dialog has closed.
  void settle() {
    for (int i = 0; i < 50; ++i) tk.do_one_event(false);
    tk.update();
  }

  // Builds the request that the checklist tests start from. The profile, the archive count and
  // on_confirm keep their defaults, and a test sets them before it calls open.
  PreflightChecklistRequest checklist(const char* theme_name = "Dark", const char* lang = "English") {
    PreflightChecklistRequest r;
    r.parent = ".";
    r.src_dirs = {"/media/A", "/media/B"};
    // The folder is not created here. The free-space figures come from FakeVolumes, which ignores
    // the path, so it need not exist.
    r.dst = (dir / "Organized").string();
    r.copy_only = true;
    r.target_exts = {AUDIO_EXTS.begin(), AUDIO_EXTS.end()};
    r.theme = theme(theme_name);
    r.lang = lang;
    return r;
  }
};

// ------------------------------------------------------------------------ pre-flight checklist

// The Chinese and Japanese checklist items and banner lines break where their readers expect.
TEST_F(DialogTest, ChineseAndJapaneseChecklistTextsBreakTheirLinesByTheirRules) {
  for (const char* lang : {"日本語", "中文 (简体)"}) {
    SCOPED_TRACE(lang);
    auto r = checklist("Dark", lang);
    // The music profile brings up the audio notice and a count above zero the archive line, so
    // both banner lines are there to be examined.
    r.profile = "music";
    r.archive_count = 2;
    auto* d = PreFlightChecklistModal::open(tk, r, volumes);
    wait_mapped(d->path());
    settle();
    // The four tick boxes are numbered from 1 in their widget names, c1 to c4, as are their texts
    // pf_c1 to pf_c4.
    for (int i = 1; i <= 4; ++i) {
      const std::string box = d->path() + ".body.warn.c" + std::to_string(i);
      test::expect_no_forbidden_break(test::drawn_lines(tk, box), box);
    }
    test::expect_no_forbidden_break(test::drawn_lines(tk, d->lbl_music_notice), "music notice");
    test::expect_no_forbidden_break(test::drawn_lines(tk, d->lbl_archive_line), "archive line");
    shoot(d->path(), std::string("preflight_checklist_") + (std::string(lang) == "日本語" ? "ja" : "zh") + ".png");
    d->_cancel();
    settle();
  }
}

TEST_F(DialogTest, ChecklistShowsEveryControlInItsLanguageWithBothBannerLines) {
  for (auto [theme_name, lang, file] :
       {std::tuple{"Dark", "English", "preflight_checklist_english_dark.png"},
        std::tuple{"Glacial", "日本語", "preflight_checklist_japanese_glacial.png"}}) {
    SCOPED_TRACE(lang);
    auto r = checklist(theme_name, lang);
    r.profile = "music";
    r.archive_count = 2;
    auto* d = PreFlightChecklistModal::open(tk, r, volumes);
    // The path is copied because it is still needed after the window is destroyed. No test deletes
    // the pointer that open returns; the dialog is ended through Tk or through its own methods.
    const std::string path = d->path();
    EXPECT_EQ(tk.eval("wm", "title", path), t_text(lang, "pf_win_title"));
    EXPECT_EQ(opt(d->btn_confirm, "-text"), t_text(lang, "pf_btn_confirm"));
    EXPECT_EQ(opt(d->btn_cancel, "-text"), t_text(lang, "pf_btn_cancel"));
    // Both sides go through unbroken because the dialog puts its own line breaks into wrapped
    // texts; the comparison is about the wording, not about where the lines end.
    EXPECT_EQ(unbroken(opt(d->lbl_music_notice, "-text")), unbroken(t_text(lang, "pf_audio_archive_warn")));
    EXPECT_EQ(unbroken(opt(d->lbl_archive_line, "-text")),
              unbroken(t_text(lang, "pf_archive_detected_warn", {{"n", std::int64_t{2}}})));
    // The values run sources, destination, free space, mode. Two sources show as their count in
    // brackets, then the folders joined by " | ".
    EXPECT_EQ(opt(d->row_values[0], "-text"), "(2) /media/A | /media/B");
    EXPECT_EQ(opt(d->row_values[1], "-text"), r.dst);
    EXPECT_EQ(opt(d->row_values[3], "-text"), t_text(lang, "pf_mode_copy"));
    for (int i = 1; i <= 4; ++i) {
      EXPECT_EQ(unbroken(opt(path + ".body.warn.c" + std::to_string(i), "-text")),
                unbroken(t_text(lang, "pf_c" + std::to_string(i))));
    }
    // All four boxes open ticked, which is why the start button is enabled from the beginning. The
    // deferred folders dialog does the opposite and opens with nothing ticked.
    EXPECT_TRUE(d->var_c1.get() && d->var_c2.get() && d->var_c3.get() && d->var_c4.get());
    EXPECT_EQ(opt(d->btn_confirm, "-state"), "normal");
    wait_mapped(path);
    EXPECT_EQ(tk.eval("winfo", "width", path), "740");
    EXPECT_EQ(tk.eval("winfo", "height", path), "695");
    EXPECT_EQ(tk.eval("grab", "current"), path);
    // An empty answer means the checklist is not tied to its parent as a transient window,
    // although it holds the grab. The deferred folders dialog, by contrast, reports "." here.
    EXPECT_EQ(tk.eval("wm", "transient", path), "");
    shoot(path, file);
    tk("destroy", path);
    settle();
  }
}

// In every language each caption of the summary shows whole (the French space caption keeps its
// colon), and each value lies inside the dialog.
TEST_F(DialogTest, ChecklistCaptionsShowWholeInEveryLanguage) {
  auto n = [&](const char* what, const std::string& w) { return std::stoi(tk.eval("winfo", what, w)); };
  for (const std::string& lang : I18N().language_names()) {
    SCOPED_TRACE(lang);
    auto* d = PreFlightChecklistModal::open(tk, checklist("Dark", lang.c_str()), volumes);
    const std::string path = d->path();
    wait_mapped(path);
    settle();
    for (int i = 0; i < 5; ++i) {
      const std::string cap = path + ".body.info.row" + std::to_string(i) + ".cap";
      const std::string text = opt(cap, "-text");
      // Measures the caption in the label's own font and compares it with the room inside the
      // label: its width less the padding and the border on both sides. A label 120 px wide with a
      // padding of 4 and a border of 1 has 120 - 8 - 2 = 110 px for its text.
      const long long need = tk.call({"font", "measure", tk.call({cap, "cget", "-font"}), text}).as_int();
      EXPECT_LE(need, n("width", cap) - 2 * std::stoi(opt(cap, "-padx")) - 2 * std::stoi(opt(cap, "-bd"))) << text;
      // Both right edges are in screen coordinates, left edge plus width, so they compare directly
      // although the two widgets have different parents.
      EXPECT_LE(n("rootx", d->row_values[i]) + n("width", d->row_values[i]), n("rootx", path) + n("width", path));
      // A label narrower than its requested width has its text cut, so the given width must reach
      // the request.
      EXPECT_GE(n("width", d->row_values[i]), n("reqwidth", d->row_values[i])) << opt(d->row_values[i], "-text");
    }
    if (lang == "Français") shoot(path, "preflight_checklist_french_dark.png");
    tk("destroy", path);
    settle();
  }
}

TEST_F(DialogTest, ChecklistHeightAndBannerFollowTheProfileAndTheArchives) {
  // One row of expectations. The height is 620 without a banner and 695 with one; a second banner
  // line adds nothing more, as the test with both lines also expects 695.
  struct Case {
    const char* profile;
    long long archives;
    int height;
    bool music, archive;
  };
  // The music line follows the profile alone and the archive line the count alone: "photos" with 3
  // archives has just the archive line, "music" with 0 just the music line, and "movies" with 0
  // neither.
  for (const Case& c : {Case{"", 0, 620, false, false}, Case{"movies", 0, 620, false, false},
                        Case{"photos", 3, 695, false, true}, Case{"music", 0, 695, true, false}}) {
    SCOPED_TRACE(c.profile);
    auto r = checklist();
    r.profile = c.profile;
    r.archive_count = c.archives;
    auto* d = PreFlightChecklistModal::open(tk, r, volumes);
    const std::string path = d->path();
    wait_mapped(path);
    EXPECT_EQ(tk.eval("winfo", "width", path), "740");
    EXPECT_EQ(tk.eval("winfo", "height", path), std::to_string(c.height));
    // The path of a line that was not created may be empty, so emptiness is tested first and Tk is
    // asked only about a real name.
    EXPECT_EQ(!d->lbl_music_notice.empty() && exists(d->lbl_music_notice), c.music);
    EXPECT_EQ(!d->lbl_archive_line.empty() && exists(d->lbl_archive_line), c.archive);
    if (c.archive) {
      EXPECT_NE(opt(d->lbl_archive_line, "-text").find("3"), std::string::npos);
      // This case has no music notice above the archive line. The space after the 0 belongs to the
      // match, because pack info goes on with further options, and an uneven padding would print
      // as a braced pair instead.
      EXPECT_NE(tk.eval("pack", "info", d->lbl_archive_line).find("-pady 0 "), std::string::npos);  // no gap above
    }
    tk("destroy", path);
    settle();
  }
}

TEST_F(DialogTest, UntickingAnyBoxDisablesTheStartButton) {
  auto* d = PreFlightChecklistModal::open(tk, checklist(), volumes);
  const Palette& c = theme("Dark");
  // Each box is switched off and on again, so every pass starts with all four ticked and shows
  // that this one box is enough to block the start.
  for (int i = 1; i <= 4; ++i) {
    const std::string box = d->path() + ".body.warn.c" + std::to_string(i);
    // Invoking a check button toggles it and runs its command, as a click does; setting the
    // variable alone would not run that command.
    tk(box, "invoke");
    EXPECT_EQ(opt(d->btn_confirm, "-state"), "disabled") << i;
    EXPECT_EQ(opt(d->btn_confirm, "-bg"), std::string(c.at("btn_primary_bg")));
    tk(box, "invoke");
    EXPECT_EQ(opt(d->btn_confirm, "-state"), "normal");
    EXPECT_EQ(opt(d->btn_confirm, "-bg"), std::string(c.at("success")));
    EXPECT_EQ(opt(d->btn_confirm, "-fg"), "#FFFFFF");
  }
  tk("destroy", d->path());
  settle();
}

TEST_F(DialogTest, ConfirmCallsBackOnceAfterTheWindowIsGone) {
  auto r = checklist();
  int calls = 0;
  std::string path;
  // The lambda holds path by reference because the dialog's name is known only after open returns.
  // It must be filled in before the button is invoked.
  r.on_confirm = [&] {
    ++calls;
    // Asks Tk at the very moment of the call, so it fails if the callback runs while the dialog is
    // still on the screen.
    EXPECT_EQ(tk.eval("winfo", "exists", path), "0");
  };
  auto* d = PreFlightChecklistModal::open(tk, r, volumes);
  path = d->path();
  wait_mapped(path);
  tk(d->btn_confirm, "invoke");
  settle();
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(exists(path));
  // A grab left behind would keep the main window from taking input after the dialog has gone.
  EXPECT_EQ(tk.eval("grab", "current"), "");
}

TEST_F(DialogTest, ClosingTheChecklistOrCancellingCallsNothing) {
  for (bool by_close : {true, false}) {
    auto r = checklist();
    int calls = 0;
    r.on_confirm = [&] { ++calls; };
    auto* d = PreFlightChecklistModal::open(tk, r, volumes);
    const std::string path = d->path();
    if (by_close) {
      // Without a command argument, wm protocol returns the handler registered for the close
      // button, and running it stands for the click on that button. It is passed as a one-element
      // list, so the handler must be a single command name without arguments.
      tk.call({tk.eval("wm", "protocol", path, "WM_DELETE_WINDOW")});
    } else {
      tk(d->btn_cancel, "invoke");
    }
    settle();
    EXPECT_FALSE(exists(path));
    EXPECT_EQ(calls, 0);
  }
}

TEST_F(DialogTest, SpaceRowAtTheTwentyGigabyteLineAndOnAFailingQuery) {
  const Palette& c = theme("Dark");
  struct Case {
    std::uint64_t free;
    bool fail;
    std::string text;
    bool warn;
  };
  // The comparison is strict and works on bytes. 20 * GiB is 21474836480 bytes and gives no
  // warning; one byte less, 21474836479, still rounds to "20.00 GB" but does. A failed query shows
  // zeros without the warning, so it is not mistaken for a full disk.
  for (const Case& k : {Case{20 * GiB, false, "20.00 GB / 1000.00 GB", false},
                        Case{20 * GiB - 1, false, "20.00 GB / 1000.00 GB [🚨 WARNING: BELOW 20 GB!]", true},
                        Case{0, true, "0.00 GB / 0.00 GB", false}}) {
    volumes.free = k.free;
    volumes.fail = k.fail;
    // The capture has to begin before open, as the message about a failed query is written while
    // the dialog is being built.
    test::CaptureStderr err;
    auto* d = PreFlightChecklistModal::open(tk, checklist(), volumes);
    const std::string out = err.text();
    const std::string value = d->row_values[2];
    EXPECT_EQ(opt(value, "-text"), k.text);
    EXPECT_EQ(opt(value, "-fg"), std::string(c.at(k.warn ? "btn_danger_bg" : "text_body")));
    // font actual resolves the font, in whatever form the option holds it, to its real weight. The
    // warning is marked by weight as well as by colour, and both must be absent otherwise.
    EXPECT_EQ(tk.eval("lindex", tk.call({"font", "actual", opt(value, "-font"), "-weight"}), 0) == "bold", k.warn);
    if (k.fail) {
      // rfind with position 0 tests for a prefix. The text after the colon is left open, because
      // the wording of the error comes from the system.
      EXPECT_EQ(out.rfind("[PREFLIGHT DISK USAGE WARNING] Cannot query free space for '" + checklist().dst + "': ", 0), 0u)
          << out;
    } else {
      EXPECT_EQ(out, "");
    }
    tk("destroy", d->path());
    settle();
  }
}

// ------------------------------------------------------------------ deferred executable folders

DeferredFoldersRequest deferred(const std::vector<std::string>& folders, const char* theme_name = "Dark",
                                const char* lang = "English") {
  DeferredFoldersRequest r;
  r.parent = ".";
  for (std::size_t i = 0; i < folders.size(); ++i) {
    // The last field is i + 1, so the rows carry different numbers: the first has 1, which the
    // tests pass to deferred_row_text when they check that row.
    r.rows.push_back({folders[i], "folder_name:winamp", static_cast<long long>(i + 1)});
  }
  r.theme = theme(theme_name);
  r.lang = lang;
  return r;
}

TEST_F(DialogTest, DeferredFoldersShowEveryControlInItsLanguage) {
  for (auto [theme_name, lang, file] :
       {std::tuple{"Dark", "English", "deferred_folders_english_dark.png"},
        std::tuple{"Glacial", "日本語", "deferred_folders_japanese_glacial.png"}}) {
    SCOPED_TRACE(lang);
    // The third folder ends in a name of 120 letters without a blank, far too long for one line of
    // a row at the usual widths.
    auto* d = DeferredExecutableFoldersModal::open(
        tk, deferred({"/music/Old Player", "/music/Albums/Tools", "/music/Very/Long/" + std::string(120, 'x')},
                     theme_name, lang));
    const std::string path = d->path();
    EXPECT_EQ(tk.eval("wm", "title", path), t_text(lang, "def_exec_title"));
    EXPECT_EQ(opt(d->btn_sel_all, "-text"), t_text(lang, "def_exec_btn_sel_all"));
    EXPECT_EQ(opt(d->btn_clr_all, "-text"), t_text(lang, "def_exec_btn_clr_all"));
    EXPECT_EQ(opt(d->btn_process, "-text"), t_text(lang, "def_exec_btn_process"));
    EXPECT_EQ(opt(d->btn_skip, "-text"), t_text(lang, "def_exec_btn_skip"));
    // The wrapped texts have their lines broken by the shared line breaker (Japanese between its
    // phrases), none by Tk.
    EXPECT_EQ(test::unbroken(opt(path + ".safe_box.note", "-text")), test::unbroken(t_text(lang, "def_exec_safe_note")));
    EXPECT_EQ(test::unbroken(opt(path + ".hdr.text", "-text")), test::unbroken(t_text(lang, "def_exec_hdr")));
    EXPECT_EQ(test::unbroken(opt(d->row_checks[0], "-text")),
              test::unbroken(deferred_row_text("/music/Old Player", "folder_name:winamp", 1)));
    for (const std::string& bad : test::tk_broken_cjk_labels(tk, path)) ADD_FAILURE() << bad;
    EXPECT_EQ(tk.eval("wm", "transient", path), ".");
    // For these texts the least size is its lower bound, 640 by 420. Longer texts may raise it, so
    // the test at the minimum size asks only for at least these values.
    EXPECT_EQ(tk.eval("wm", "minsize", path), "640 420");
    // The header's border depends on the theme: a solid line in Dark, a groove in the other theme
    // tried here.
    EXPECT_EQ(opt(path + ".hdr", "-relief"), std::string(theme_name) == "Dark" ? "solid" : "groove");
    for (auto& [folder, var] : d->_vars) EXPECT_FALSE(var.get()) << folder;
    wait_mapped(path);
    EXPECT_EQ(tk.eval("grab", "current"), path);
    // The rows span the canvas's width.
    EXPECT_EQ(tk.eval("winfo", "width", d->inner), tk.eval("winfo", "width", d->canvas));
    shoot(path, file);
    tk.call({tk.eval("wm", "protocol", path, "WM_DELETE_WINDOW")});
    settle();
  }
}

TEST_F(DialogTest, SelectAllThenOrganizeAnswersEveryFolderInRowOrderOnce) {
  // The order is deliberately unsorted. Sorting by bytes would give Mid, a-first, z-last, and
  // sorting without regard to case a-first, Mid, z-last, so either one would fail the comparison
  // with the row order.
  const std::vector<std::string> folders = {"/m/z-last", "/m/a-first", "/m/Mid"};
  auto r = deferred(folders);
  std::vector<std::vector<std::string>> answers;
  std::string path;
  r.on_done = [&](std::vector<std::string> chosen) {
    EXPECT_EQ(tk.eval("winfo", "exists", path), "0");
    answers.push_back(std::move(chosen));
  };
  auto* d = DeferredExecutableFoldersModal::open(tk, r);
  path = d->path();
  tk(d->btn_sel_all, "invoke");
  tk(d->btn_process, "invoke");
  d->_skip_all();  // a close that arrives after the answer
  settle();
  // The late close must not add a second, empty answer. ASSERT stops the test on a wrong count,
  // because the next line reads answers[0].
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0], folders);
}

TEST_F(DialogTest, DeferredAnswersForUncheckedClearedAndClosed) {
  // 0 presses Organize with nothing ticked, 1 ticks all and clears them again, and 2 ticks one row
  // but closes the window. Each gives exactly one answer, an empty list: this dialog reports back
  // even when it is dismissed, whereas the cancelled checklist calls nothing.
  for (int how = 0; how < 3; ++how) {
    auto r = deferred({"/m/a", "/m/b"});
    std::vector<std::vector<std::string>> answers;
    r.on_done = [&](std::vector<std::string> chosen) { answers.push_back(std::move(chosen)); };
    auto* d = DeferredExecutableFoldersModal::open(tk, r);
    const std::string path = d->path();
    if (how == 1) {
      tk(d->btn_sel_all, "invoke");
      tk(d->btn_clr_all, "invoke");
    }
    if (how == 2) {
      tk(d->row_checks[1], "invoke");
      tk.call({tk.eval("wm", "protocol", path, "WM_DELETE_WINDOW")});
    } else {
      tk(d->btn_process, "invoke");
    }
    settle();
    ASSERT_EQ(answers.size(), 1u) << how;
    EXPECT_TRUE(answers[0].empty()) << how;
  }
}

TEST_F(DialogTest, RowsFollowTheCanvasWidthAndManyRowsScroll) {
  std::vector<std::string> folders;
  for (int i = 0; i < 30; ++i) folders.push_back("/m/folder " + std::to_string(i));
  auto* d = DeferredExecutableFoldersModal::open(tk, deferred(folders));
  const std::string path = d->path();
  wait_mapped(path);
  // The scroll region is a list of left, top, right and bottom, so element 3 is the lower end. It
  // must match the height of the inner frame, or the last rows could not be reached; an unset
  // region would be an empty list, which the size check catches.
  const auto region = tk.call({d->canvas, "cget", "-scrollregion"}).as_list();
  ASSERT_EQ(region.size(), 4u);
  EXPECT_EQ(region[3].as_int(), tk.call({"winfo", "height", d->inner}).as_int());
  EXPECT_GT(region[3].as_int(), tk.call({"winfo", "height", d->canvas}).as_int());
  tk("wm", "geometry", path, "1000x600");
  // The new size arrives as an event, so the width is awaited first; settle then lets the rows
  // follow the canvas.
  test::pump_events_until(tk, [&] { return tk.eval("winfo", "width", path) == "1000"; });
  settle();
  EXPECT_EQ(tk.eval("winfo", "width", d->inner), tk.eval("winfo", "width", d->canvas));
  // Equal widths would also hold if neither the canvas nor the list had grown with the window. The
  // bound shows that the list takes up more than 900 of the 1000 px.
  EXPECT_GT(tk.call({"winfo", "width", d->inner}).as_int(), 900);
  d->_skip_all();
  settle();
}

TEST_F(DialogTest, AFolderNamedLikeAScriptStaysText) {
  const std::string marker = (dir / "kx").string();
  // Square brackets mean command substitution in Tcl. If the name were evaluated as a script
  // anywhere on its way through the dialog, the command would create the marker file.
  const std::string folder = "/m/[exec touch " + marker + "]";
  auto r = deferred({folder});
  // The trigger text is shown in the same row, so it gets the same treatment as the folder name.
  r.rows[0].trigger = "[exec touch " + marker + "]";
  std::vector<std::string> got;
  r.on_done = [&](std::vector<std::string> chosen) { got = std::move(chosen); };
  auto* d = DeferredExecutableFoldersModal::open(tk, r);
  EXPECT_EQ(opt(d->row_checks[0], "-text"), deferred_row_text(folder, r.rows[0].trigger, 1));
  wait_mapped(d->path());
  tk(d->row_checks[0], "invoke");
  tk(d->btn_process, "invoke");
  settle();
  EXPECT_EQ(got, std::vector<std::string>{folder});
  // Checked at the end, after the row has been drawn, ticked and answered, so that it covers each
  // of those steps.
  EXPECT_FALSE(fs::exists(marker));
}

// At its opening size and shrunk as far as it goes, in English, French, Spanish and Japanese: the
// header, the safety note and the rows wrap at the width their frames have (no fixed wrap length
// runs past the window's edge), and the least size is worked out from them and the buttons, so
// every text and button shows whole.
TEST_F(DialogTest, DeferredFoldersAtTheirMinimumShowEveryTextAndButtonWhole) {
  for (const auto& [lang, iso] :
       {std::pair{"English", "en"}, std::pair{"Français", "fr"}, std::pair{"Español", "es"}, std::pair{"日本語", "ja"}}) {
    auto* d = DeferredExecutableFoldersModal::open(
        tk, deferred({"/music/Old Player", "/music/Albums/Tools", "/music/Very/Long/" + std::string(120, 'x')}, "Dark",
                     lang));
    const std::string path = d->path();
    wait_mapped(path);
    // The opening size has to come first, as the later resize stays in force. "1x1" asks for less
    // than the least size, and Tk then stops at the minimum set with wm minsize.
    for (const char* size : {"opening", "1x1"}) {
      SCOPED_TRACE(std::string(lang) + " at " + size);
      if (std::string(size) != "opening") tk("wm", "geometry", path, size);
      // One round is not enough: a new width wraps the texts anew, that changes their heights, and
      // the heights feed into the least size, which can move the layout again.
      for (int i = 0; i < 4; ++i) settle();
      const std::vector<tk::Obj> min = tk.call({"wm", "minsize", path}).as_list();
      EXPECT_GE(min.at(0).as_int(), 640);
      EXPECT_GE(min.at(1).as_int(), 420);
      for (const std::string& bad : test::cut_bar_widgets(tk, path, {path + ".hdr", path + ".safe_box", path + ".btm"})) {
        ADD_FAILURE() << bad;
      }
      for (const std::string& bad : test::tk_broken_cjk_labels(tk, path)) ADD_FAILURE() << bad;
      // Every line of a wrapped text fits the frame it stands in.
      for (const auto& [label, frame] : {std::pair{path + ".hdr.title", path + ".hdr"},
                                         std::pair{path + ".hdr.text", path + ".hdr"},
                                         std::pair{path + ".safe_box.note", path + ".safe_box"},
                                         std::pair{d->row_checks[2], d->row_checks[2].substr(0, d->row_checks[2].rfind('.'))}}) {
        EXPECT_LE(tk.call({"winfo", "rootx", label}).as_int() + tk.call({"winfo", "width", label}).as_int(),
                  tk.call({"winfo", "rootx", frame}).as_int() + tk.call({"winfo", "width", frame}).as_int())
            << label;
        // Fitting the frame is not enough, since a label squeezed below its requested width would
        // fit as well and lose letters.
        EXPECT_GE(tk.call({"winfo", "width", label}).as_int(), tk.call({"winfo", "reqwidth", label}).as_int()) << label;
      }
      EXPECT_GE(tk.call({"winfo", "height", d->canvas}).as_int(), 60) << "the list shows rows";
      shoot(path, "deferred_folders_" + std::string(iso) + "_" + (std::string(size) == "1x1" ? "minimum" : "opening") + ".png");
    }
    d->_skip_all();
    settle();
  }
}

// In every language the checklist's title and the line under it show whole inside the header,
// at the window's own width and narrower (as where the title's glyphs draw wider): they wrap
// at the header's width rather than lose their last letters (the Spanish title, 711 px in 702).
TEST_F(DialogTest, ChecklistTitleShowsWholeInEveryLanguage) {
  for (const std::string& lang : I18N().language_names()) {
    // The empty string leaves the dialog at its own width; "600" makes it 140 px narrower than its
    // usual 740.
    for (const char* width : {"", "600"}) {
      SCOPED_TRACE(lang + " " + width);
      auto* d = PreFlightChecklistModal::open(tk, checklist("Dark", lang.c_str()), volumes);
      const std::string path = d->path();
      wait_mapped(path);
      // The first character of an empty C string is 0, so the resize is skipped for "". The
      // geometry needs both sizes, so the present height is read and given back unchanged, as in
      // "600x620".
      if (*width != 0) tk("wm", "geometry", path, std::string(width) + "x" + tk.eval("winfo", "height", path));
      settle();
      // A label that wraps anew asks for a different size, which takes a further round of events
      // to lay out.
      settle();
      const std::string header = path + ".header";
      for (const std::string& label : {header + ".title", header + ".sub"}) {
        EXPECT_GE(tk.call({"winfo", "width", label}).as_int(), tk.call({"winfo", "reqwidth", label}).as_int()) << label;
        EXPECT_LE(tk.call({"winfo", "rootx", label}).as_int() + tk.call({"winfo", "width", label}).as_int(),
                  tk.call({"winfo", "rootx", header}).as_int() + tk.call({"winfo", "width", header}).as_int())
            << label;
      }
      EXPECT_EQ(unbroken(opt(header + ".title", "-text")), unbroken(t_drawn(lang, "pf_hdr_title")));
      for (const std::string& bad : test::tk_broken_cjk_labels(tk, header)) ADD_FAILURE() << bad;
      // The width goes into the name, so the two pictures do not overwrite each other: one ends in
      // "title.png", the other in "title600.png".
      if (lang == "Español") shoot(path, std::string("preflight_checklist_spanish_title") + width + ".png");
      tk("destroy", path);
      settle();
    }
  }
}

// --------------------------------------------------------------------------------- privacy terms

struct TermsTest : DialogTest {
  // Counted up by the callbacks that open puts into the request. They belong to the fixture, so
  // they keep growing while one test opens several dialogs.
  int agreed = 0, declined = 0, switched = 0;
  // A combobox in the main window that plays the part of its language selector; the dialog is
  // handed its path and is expected to keep it in step.
  std::string main_combo = ".main_lang";
  fs::path terms = dir / "privacidade.txt";
  TermsTest() {
    std::vector<tk::Obj> names;
    for (const auto& l : I18N().languages()) names.emplace_back(l.name());
    tk("ttk::combobox", main_combo, "-values", tk::Obj::list(names));
    tk(main_combo, "set", "English");
    // Each block starts with its language's name in brackets, and the lines of equal signs do not
    // show up in the dialog. Just two languages have a block, so any other one falls back to the
    // English text.
    test::write_file(terms, "[LANG: English]\n=====\nEnglish terms\n=====\n[LANG: 日本語]\n=====\n日本語の条件\n");
  }
  // The callbacks hold the fixture's this pointer, so the dialog must be closed before the test
  // ends, which the tests do by confirming or declining.
  PrivacyTermsModal* open(const char* theme_name = "Dark", const std::string& lang = "English") {
    PrivacyTermsRequest r;
    r.parent = ".";
    r.theme = theme(theme_name);
    r.lang = lang;
    r.on_agree = [this] { ++agreed; };
    r.on_decline = [this] { ++declined; };
    r.combo_lang = main_combo;
    r.change_language = [this] { ++switched; };
    return PrivacyTermsModal::open(tk, r, terms.string());
  }
  // A Tk text widget keeps a newline of its own at the end; "end-1c" stops one character short and
  // leaves it out.
  std::string shown_terms(PrivacyTermsModal* d) { return unbroken(tk.eval(d->txt_box, "get", "1.0", "end-1c")); }
  void check_texts(PrivacyTermsModal* d, const std::string& lang) {
    EXPECT_EQ(tk.eval("wm", "title", d->path()), t_drawn(lang, "priv_win_title"));
    EXPECT_EQ(opt(d->lbl_hdr_title, "-text"), t_drawn(lang, "priv_hdr_title"));
    EXPECT_EQ(unbroken(opt(d->lbl_hdr_sub, "-text")), unbroken(t_drawn(lang, "priv_hdr_sub")));
    // The wrapped agreement keeps a number with its counter in Chinese and Japanese ("18 歳").
    EXPECT_EQ(unbroken(opt(d->chk_agree, "-text")), unbroken(keep_cjk_blanks(t_drawn(lang, "priv_chk_agree"))));
    if (lang == "日本語") {
      // U+00A0 is the no-break space: it keeps the number and its counter on one line where an
      // ordinary blank would allow a break.
      EXPECT_NE(opt(d->chk_agree, "-text").find("18\u00A0歳"), std::string::npos);
    }
    // Hovered, the agree box keeps its text colour on its background (X11 paints the active state).
    EXPECT_EQ(opt(d->chk_agree, "-activeforeground"), opt(d->chk_agree, "-fg"));
    EXPECT_EQ(opt(d->chk_agree, "-activebackground"), opt(d->chk_agree, "-bg"));
    EXPECT_EQ(opt(d->btn_proceed, "-text"), t_drawn(lang, "priv_btn_proceed"));
    EXPECT_EQ(opt(d->btn_decline, "-text"), t_drawn(lang, "priv_btn_decline"));
    EXPECT_EQ(tk.eval(d->combo_priv_lang, "get"), lang);
  }
};

TEST_F(TermsTest, ShowsEveryControlInItsLanguage) {
  fs::remove(terms);  // the built-in text
  for (auto [theme_name, lang, file] : {std::tuple{"Dark", "English", "privacy_terms_english_dark.png"},
                                        std::tuple{"Glacial", "日本語", "privacy_terms_japanese_glacial.png"}}) {
    SCOPED_TRACE(lang);
    auto* d = open(theme_name, lang);
    check_texts(d, lang);
    EXPECT_EQ(shown_terms(d), unbroken(std::string(unicode_strip(t_text(lang, "priv_default_text")))));
    EXPECT_EQ(opt(d->txt_box, "-state"), "disabled");
    // The agreement opens unticked, so there is nothing to proceed with yet.
    EXPECT_EQ(opt(d->btn_proceed, "-state"), "disabled");
    wait_mapped(d->path());
    // (The stay-on-top request goes to the window manager, which the test display does not run.)
    EXPECT_EQ(tk.eval("winfo", "width", d->path()), "720");
    EXPECT_EQ(tk.eval("winfo", "height", d->path()), "560");
    EXPECT_EQ(tk.eval("grab", "current"), d->path());
    shoot(d->path(), file);
    d->_decline();
    settle();
  }
  // One decline for each of the two dialogs closed above.
  EXPECT_EQ(declined, 2);
}

// In every language the language picker shows whole inside the dialog beside the title, which
// wraps in the room left to it, and the header's texts show whole.
TEST_F(TermsTest, ThePickerStaysInViewBesideTheTitleInEveryLanguage) {
  auto n = [&](const char* what, const std::string& w) { return std::stoi(tk.eval("winfo", what, w)); };
  for (const std::string& lang : I18N().language_names()) {
    SCOPED_TRACE(lang);
    auto* d = open("Dark", lang);
    wait_mapped(d->path());
    settle();
    const int dx = n("rootx", d->path()), dw = n("width", d->path());
    const std::string combo = d->combo_priv_lang;
    EXPECT_EQ(tk.eval("winfo", "ismapped", combo), "1");
    EXPECT_GE(n("width", combo), n("reqwidth", combo));
    EXPECT_LE(n("rootx", combo) + n("width", combo), dx + dw);
    // The picker must begin at or after the title's right edge, so a long title has to wrap and
    // cannot run underneath it.
    EXPECT_GE(n("rootx", combo), n("rootx", d->lbl_hdr_title) + n("width", d->lbl_hdr_title));
    for (const std::string& label : {d->lbl_hdr_title, d->lbl_hdr_sub}) {
      EXPECT_GE(n("width", label), n("reqwidth", label)) << label;
      // The height matters as much as the width here: a wrapped text that gets too little height
      // loses its lower lines while its width still looks right.
      EXPECT_GE(n("height", label), n("reqheight", label)) << label;
      EXPECT_LE(n("rootx", label) + n("width", label), dx + dw) << label;
    }
    if (lang == "Français") shoot(d->path(), "privacy_terms_french_dark.png");
    d->_decline();
    settle();
  }
}

// The Chinese and Japanese terms, agreement and header line break where their readers expect
// ("18歳以上" and "OCR も" whole, no line starting with "，"), at the dialog's size and narrower.
TEST_F(TermsTest, ChineseAndJapaneseTextsBreakTheirLinesByTheirRules) {
  fs::remove(terms);  // the built-in text
  for (const std::string lang : {"日本語", "中文 (简体)"}) {
    auto* d = open("Dark", lang);
    wait_mapped(d->path());
    // The same dialog is narrowed from 720 to 560, so its texts have to be broken anew, not just
    // when it opens.
    for (const int width : {720, 560}) {
      SCOPED_TRACE(lang + " at " + std::to_string(width));
      tk("wm", "geometry", d->path(), std::to_string(width) + "x560");
      settle();
      const std::vector<std::string> lines = test::display_lines(tk, d->txt_box);
      // An empty or very short list would pass the break check without proving anything, so a real
      // number of lines is asked for first.
      EXPECT_GT(lines.size(), 10u);
      test::expect_no_forbidden_break(lines, "terms");
      test::expect_no_forbidden_break(test::drawn_lines(tk, d->chk_agree), "agreement");
      test::expect_no_forbidden_break(test::drawn_lines(tk, d->lbl_hdr_sub), "header");
      shoot(d->path(), std::string("privacy_terms_") + (lang == "日本語" ? "ja" : "zh") + "_" + std::to_string(width) + ".png");
    }
    d->_decline();
    settle();
  }
}

TEST_F(TermsTest, AnUnknownLanguageOpensInEnglish) {
  // No language has this name, so the labels, the picker and the terms must all come out in
  // English.
  auto* d = open("Metal", "Klingon");
  check_texts(d, "English");
  EXPECT_EQ(shown_terms(d), unbroken("English terms"));
  d->_decline();
  settle();
}

TEST_F(TermsTest, ProceedWorksOnlyWhileTicked) {
  auto* d = open();
  const Palette& c = theme("Dark");
  tk(d->chk_agree, "invoke");
  EXPECT_EQ(opt(d->btn_proceed, "-state"), "normal");
  EXPECT_EQ(opt(d->btn_proceed, "-bg"), std::string(c.at("success")));
  tk(d->chk_agree, "invoke");
  EXPECT_EQ(opt(d->btn_proceed, "-state"), "disabled");
  EXPECT_EQ(opt(d->btn_proceed, "-bg"), std::string(c.at("btn_primary_bg")));
  tk(d->btn_proceed, "invoke");  // a disabled button does nothing
  EXPECT_EQ(agreed, 0);
  tk(d->chk_agree, "invoke");
  const std::string path = d->path();
  bool gone_first = false;
  // Proceed: the window is gone when the agreement is handed back.
  tk(d->btn_proceed, "invoke");
  // Read before any further events run, so it shows that the window is destroyed within the button
  // press itself. The agreement is counted after settle, which allows for a callback that comes a
  // little later.
  gone_first = !exists(path);
  settle();
  EXPECT_TRUE(gone_first);
  EXPECT_EQ(agreed, 1);
  EXPECT_EQ(declined, 0);
}

TEST_F(TermsTest, DeclineAndCloseDeclineOnce) {
  for (bool by_close : {false, true}) {
    // Both passes share the fixture's counter; without the reset the second pass would find 2.
    declined = 0;
    auto* d = open();
    const std::string path = d->path();
    wait_mapped(path);
    if (by_close) {
      tk.call({tk.eval("wm", "protocol", path, "WM_DELETE_WINDOW")});
    } else {
      tk(d->btn_decline, "invoke");
    }
    settle();
    EXPECT_FALSE(exists(path));
    EXPECT_EQ(declined, 1);
    EXPECT_EQ(agreed, 0);
    EXPECT_EQ(tk.eval("grab", "current"), "");
  }
}

TEST_F(TermsTest, ChoosingJapaneseRelabelsTheDialogAndTheMainWindowAndKeepsTheTick) {
  auto* d = open();
  tk(d->chk_agree, "invoke");
  EXPECT_EQ(shown_terms(d), unbroken("English terms"));
  test::write_file(terms, "[LANG: 日本語]\nchanged on disk\n");  // the cached text is used
  tk(d->combo_priv_lang, "set", "日本語");
  // Setting a combobox from a script does not fire its selection event, so the event that a
  // person's choice would cause is generated by hand.
  tk("event", "generate", d->combo_priv_lang, "<<ComboboxSelected>>");
  check_texts(d, "日本語");
  EXPECT_EQ(shown_terms(d), "日本語の条件");
  // The choice reaches the main window in two ways: its selector takes on the same language, and
  // the change callback runs once.
  EXPECT_EQ(tk.eval(main_combo, "get"), "日本語");
  EXPECT_EQ(switched, 1);
  // Relabelling must not touch the agreement. If the tick were lost, Proceed would be disabled
  // again and the confirmation at the end would not count.
  EXPECT_TRUE(d->var_agree.get());
  EXPECT_EQ(opt(d->btn_proceed, "-state"), "normal");
  // The language already shown: the same texts again, and the main window is told again.
  tk("event", "generate", d->combo_priv_lang, "<<ComboboxSelected>>");
  EXPECT_EQ(switched, 2);
  // A language without a block shows the English one.
  tk(d->combo_priv_lang, "set", "Italiano");
  tk("event", "generate", d->combo_priv_lang, "<<ComboboxSelected>>");
  EXPECT_EQ(shown_terms(d), unbroken("English terms"));
  check_texts(d, "Italiano");
  d->_confirm();
  settle();
  EXPECT_EQ(agreed, 1);
}

TEST_F(TermsTest, WithoutTheMainWindowsSelectorOnlyTheDialogSwitches) {
  // Leaves out the selector, the language callback and both answers, so the dialog has to cope
  // with each of them being unset.
  PrivacyTermsRequest r;
  r.parent = ".";
  r.lang = "English";
  auto* d = PrivacyTermsModal::open(tk, r, terms.string());
  tk(d->combo_priv_lang, "set", "日本語");
  tk("event", "generate", d->combo_priv_lang, "<<ComboboxSelected>>");
  check_texts(d, "日本語");
  // The combobox exists in this test too, but the request does not name it, so its value must stay
  // as it was.
  EXPECT_EQ(tk.eval(main_combo, "get"), "English");
  // Called directly, since the box is unticked and the Proceed button therefore disabled.
  d->_confirm();  // no callbacks: only closes
  settle();
  EXPECT_EQ(agreed + declined, 0);
}

}  // namespace

// Tab goes through the dialog's controls as they read: the agreement, then Decline, then Proceed
// at the right edge. No key is added: Tab is Tk's own traversal.
TEST_F(TermsTest, TabFollowsTheOrderTheControlsRead) {
  auto* d = open();
  // Tk's traversal passes over widgets that are not viewable, so the order can be asked for only
  // once the dialog is on the screen.
  wait_mapped(d->path());
  tk(d->chk_agree, "invoke");  // Proceed takes the focus only while enabled
  settle();
  ASSERT_EQ(opt(d->btn_proceed, "-state"), "normal");
  // tk_focusNext and tk_focusPrev name the widget that Tab or Shift-Tab would reach, without
  // moving the focus or sending a key. They skip disabled widgets, so an unticked agreement would
  // take Proceed out of the chain.
  EXPECT_EQ(tk.eval("tk_focusNext", d->chk_agree), d->btn_decline);
  EXPECT_EQ(tk.eval("tk_focusNext", d->btn_decline), d->btn_proceed);
  EXPECT_EQ(tk.eval("tk_focusPrev", d->btn_proceed), d->btn_decline);
  d->_decline();
  settle();
}
