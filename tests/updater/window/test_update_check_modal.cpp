// The update window as a person sees it, on the test's own display, with the check and the hash
// run on threads of a registry and their results posted back to the interface thread.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../manifest/signing_key.hpp"
#include "kestrix/app_info.hpp"
#include "kestrix/constants_i18n/i18n.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/platform/event.hpp"
#include "kestrix/updater/window/update_check_modal.hpp"
#include "support/cjk_line_breaks.hpp"
#include "support/event_pump.hpp"
#include "support/screenshot.hpp"
#include "support/temp_dir.hpp"
#include "support/tls_test_server.hpp"

using namespace kestrix;
namespace fs = std::filesystem;

namespace {

const std::string kDigest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";  // of "abc"

// Nothing is opened for real. Files get the prefix "file:" and web addresses none, so a test can
// tell from one list which of the two methods was called.
struct RecordingOpener : ExternalOpener {
  std::vector<std::string> opened;
  void open(const std::string& p) override { opened.push_back("file:" + p); }
  void open_url(const std::string& u) override { opened.push_back(u); }
};

// A finished result, as a check would return it. has_update is set by hand, so the window tests do
// not depend on version comparison.
UpdateCheckResult newer() {
  UpdateCheckResult r;
  r.latest_version = "v6.1.0";
  r.released_at = "2026-12-01";
  r.download_url = "https://downloads.example.org/k.exe";
  r.installer_sha256 = kDigest;
  r.file_size_bytes = 1572864;
  r.current_version = std::string(APP_VERSION);
  r.has_update = true;
  return r;
}

// A TLS test server that answers `body` to every request, made the update endpoint for its life:
// its address is the default manifest address, its certificate trusted, the test signer's key the
// built-in key.
struct ManifestEndpoint {
  // The handler captures `this`, so the object has to stay where it was built for as long as the
  // server runs. The three initializers run in the order of the member declarations below.
  ManifestEndpoint(const std::pair<std::string, std::string>& cert_and_key, std::string answer)
      : body(std::move(answer)),
        server(cert_and_key.first, cert_and_key.second, [this](const test::SeenRequest&) {
          test::CannedResponse c;
          c.body = body;
          return c;
        }),
        scope([&] {
          // The lambda fills a whole set of constants before the scope takes effect. The port
          // comes from the running server, so the server has to be built before this runs.
          UpdaterConstants k;
          k.UPDATER_PUBLIC_KEY_PEM = test::rsa4096_signer().public_pem;
          k.DEFAULT_VERSION_MANIFEST_URL = "https://127.0.0.1:" + std::to_string(server.port()) + "/version.json";
          k.ca_file = cert_and_key.first;
          return k;
        }()) {
    ::unsetenv("KESTRIX_VERSION_URL");
  }
  // Declaration order matters: the server's handler reads `body`, and `scope` reads the server's
  // port. Destruction goes the other way, so the previous constants are back before the server
  // goes.
  const std::string body;
  test::TlsTestServer server;
  ScopedUpdaterConstants scope;
};

// Holds what a window borrows. The services it receives point to the registry, the dialogs and the
// opener here, so these must outlive any work that still uses them.
struct UpdateWindowTest : ::testing::Test {
  tk::Interp tk;
  platform::ThreadRegistry registry;
  ScriptedWindowDialogs dialogs;
  RecordingOpener opener;
  test::TempDir dir;

  UpdateWindowTest() {
    // A fixed size and place for the root window gives each test the same parent to open over.
    tk("wm", "geometry", ".", "900x700+100+100");
    tk.update();
  }
  ~UpdateWindowTest() override {
    // Closing the registry comes first, so that results posted by its threads are already queued
    // when the loop runs. Those callbacks are then handled while the dialogs and the opener still
    // exist.
    registry.close();
    for (int i = 0; i < 50; ++i) tk.do_one_event(false);
  }

  // `verify` is left unset, so the window hashes files for real unless a test puts its own
  // function in. An empty `check` likewise leaves the window to its real manifest check.
  UpdateCheckServices services(std::function<UpdateCheckResult()> check) {
    UpdateCheckServices s;
    s.registry = &registry;
    // Worker threads hand their results over through this function; the callback then runs in the
    // event loop of the interface thread, where widgets may be touched.
    s.post = [this](std::function<void()> fn) { tk.post(std::move(fn)); };
    s.dialogs = &dialogs;
    s.opener = &opener;
    s.check = std::move(check);
    return s;
  }
  std::shared_ptr<UpdateCheckModal> open(std::function<UpdateCheckResult()> check, const char* theme = "Dark",
                                         const char* lang = "English") {
    auto weak = UpdateCheckModal::open(tk, ".", *find_palette(theme), lang, services(std::move(check)));
    // The window owns its object and gives out only a weak pointer. The shared pointer returned
    // here keeps the object alive as well, so a test about its lifetime must reset it first.
    return weak.lock();
  }
  std::string opt(const std::string& w, const char* o) { return tk.eval(w, "cget", o); }
  void settle() {
    // Up to 100 turns, each handling one event or sleeping a millisecond when there is none. With
    // nothing to do this takes about a tenth of a second, which leaves time for late events.
    for (int i = 0; i < 100; ++i) {
      if (!tk.do_one_event(false)) ::usleep(1000);
    }
    tk.update();
  }
  void wait_for_status_change(UpdateCheckModal& w, const std::string& checking) {
    // Waits for any change and not for a particular text, so a wrong message fails in the test's
    // own comparison, where it can be read. `checking` must be the text shown before the result
    // arrives.
    test::pump_events_until(tk, [&] { return opt(w.lbl_status, "-text") != checking; });
  }
  void shoot(const std::string& w, const std::string& name) {
    // A window that is not yet viewable has nothing to grab, so mapping is awaited first and the
    // remaining redraws are handled after it.
    test::pump_events_until(tk, [&] { return tk.eval("winfo", "viewable", w) == "1"; });
    settle();
    test::grab_window(tk, w).save_png(test::screenshot_dir() + "/" + name);
  }
};

}  // namespace

TEST_F(UpdateWindowTest, WhileCheckingTheWindowShowsItsStartState) {
  // Holds the check on its thread until the start state has been examined; otherwise the result
  // could arrive between two expectations.
  platform::Event release;
  auto w = open([&] {
    release.wait();
    throw NetworkError("offline");
    // Never reached. It gives the lambda its return type, which would be void with the throw alone
    // and would not fit the check's signature.
    return UpdateCheckResult{};
  });
  ASSERT_TRUE(w);
  EXPECT_EQ(tk.eval("wm", "title", w->path()), "Kestrix \u2014 Check for Updates");
  EXPECT_EQ(opt(w->lbl_status, "-text"), "Checking official signed release manifest...");
  // "end-1c" leaves out the newline that a Tk text widget keeps at its end; without it an empty
  // widget would read as one line break.
  EXPECT_EQ(tk.eval(w->txt_details, "get", "1.0", "end-1c"), "");
  EXPECT_EQ(opt(w->txt_details, "-state"), "disabled");
  const Palette& dark = *find_palette("Dark");
  for (const std::string* b : {&w->btn_download, &w->btn_copy_sha, &w->btn_verify_file}) {
    EXPECT_EQ(opt(*b, "-state"), "disabled");
    // Disabled, a button looks it: the palette's disabled colours and the plain cursor.
    EXPECT_EQ(opt(*b, "-bg"), std::string(dark.at("disabled_bg")));
    EXPECT_EQ(opt(*b, "-disabledforeground"), std::string(dark.at("disabled_fg")));
    EXPECT_EQ(opt(*b, "-cursor"), "arrow");
  }
  EXPECT_EQ(opt(w->btn_close, "-state"), "normal");
  EXPECT_EQ(opt(w->btn_close, "-text"), "Close");
  // This minimum is what a request for 1x1 comes out as in the later tests.
  EXPECT_EQ(tk.eval("wm", "minsize", w->path()), "540 390");
  shoot(w->path(), "update_checking.png");
  // The size is read after the screenshot, because Tk reports the real width and height only once
  // the window is mapped.
  EXPECT_EQ(tk.eval("winfo", "width", w->path()), "620");
  EXPECT_EQ(tk.eval("winfo", "height", w->path()), "440");
  // The window holds the grab, so input to the rest of the program is blocked while it is open.
  EXPECT_EQ(tk.eval("grab", "current"), w->path());
  // The privacy note names the manifest address, in every language.
  const std::string url = updater_constants().DEFAULT_VERSION_MANIFEST_URL;
  EXPECT_NE(w->_t("upd_privacy_note").find(url), std::string::npos);
  // A translation that lost its {url} placeholder would hide from its readers which address is
  // contacted; the loop finds it by name.
  for (const auto& [name, code] : LANG_TO_ISO_CODE) {
    EXPECT_NE(t_text(name, "upd_privacy_note", {{"url", url}}).find(url), std::string::npos) << name;
  }
  // The check now throws on its thread, and the error comes back as text for the status line and
  // the details.
  release.set();
  wait_for_status_change(*w, "Checking official signed release manifest...");
  EXPECT_EQ(opt(w->lbl_status, "-text"), "Unable to check updates right now: offline");
  EXPECT_EQ(opt(w->lbl_status, "-fg"), std::string(find_palette("Dark")->at("btn_danger_bg")));
  EXPECT_EQ(tk.eval(w->txt_details, "get", "1.0", "end-1c"), "Unable to check updates right now: offline");
  for (const std::string* b : {&w->btn_download, &w->btn_copy_sha, &w->btn_verify_file}) EXPECT_EQ(opt(*b, "-state"), "disabled");
  EXPECT_TRUE(dialogs.shown().empty());  // the check never shows a box
}

TEST_F(UpdateWindowTest, ANewerReleaseEnablesTheActionsAndTheDownloadOpensTheVerifiedPage) {
  // This check returns at once, but its result is still posted and appears only when the event
  // loop runs, hence the wait.
  auto w = open([] { return newer(); });
  wait_for_status_change(*w, "Checking official signed release manifest...");
  EXPECT_EQ(opt(w->lbl_status, "-text"), "\U0001F680 New version available: v6.1.0 (installed: v6.0.2)");
  EXPECT_EQ(opt(w->lbl_status, "-fg"), std::string(find_palette("Dark")->at("warning")));
  for (const std::string* b : {&w->btn_download, &w->btn_copy_sha, &w->btn_verify_file}) {
    EXPECT_EQ(opt(*b, "-state"), "normal");
    EXPECT_EQ(opt(*b, "-cursor"), "hand2");
  }
  // Enabled again, each takes back its own colours.
  EXPECT_EQ(opt(w->btn_download, "-bg"), std::string(find_palette("Dark")->at("success")));
  EXPECT_EQ(opt(w->btn_copy_sha, "-bg"), std::string(find_palette("Dark")->at("btn_primary_bg")));
  EXPECT_EQ(opt(w->btn_verify_file, "-bg"), std::string(find_palette("Dark")->at("btn_accent_bg")));
  EXPECT_NE(tk.eval(w->txt_details, "get", "1.0", "end-1c").find("Signature Status  : RSA-PSS SHA-256 VERIFIED"), std::string::npos);
  shoot(w->path(), "update_newer_dark.png");
  tk(w->btn_download, "invoke");
  // Exactly one entry without the "file:" prefix: one click opens the address once, through
  // open_url.
  EXPECT_EQ(opener.opened, std::vector<std::string>{"https://downloads.example.org/k.exe"});

  // Copy: the clipboard holds exactly the digest, then the box.
  tk(w->btn_copy_sha, "invoke");
  EXPECT_EQ(tk.eval("clipboard", "get"), kDigest);
  // The count is asserted and not just expected, because the lines below index the list and would
  // read past its end if it were empty.
  ASSERT_EQ(dialogs.shown("info").size(), 1u);
  EXPECT_EQ(dialogs.shown("info")[0].text, "Official installer SHA-256 copied to clipboard!");
  EXPECT_EQ(dialogs.shown("info")[0].title, "Kestrix \u2014 Check for Updates");
}

TEST_F(UpdateWindowTest, TheInstalledReleaseLeavesTheDownloadOffButDigestActionsOn) {
  auto w = open([] {
    UpdateCheckResult r = newer();
    // The address and the digest remain in the result, so it is has_update that keeps the download
    // off, not a missing value.
    r.has_update = false;
    r.latest_version = "6.0.2";
    return r;
  });
  wait_for_status_change(*w, "Checking official signed release manifest...");
  EXPECT_EQ(opt(w->lbl_status, "-text"), "\u2714 You are running the latest version (v6.0.2).");
  EXPECT_EQ(opt(w->btn_download, "-state"), "disabled");
  EXPECT_EQ(opt(w->btn_copy_sha, "-state"), "normal");
  EXPECT_EQ(opt(w->btn_verify_file, "-state"), "normal");
}

// The privacy note and the status line in Chinese and Japanese break where their readers expect,
// while checking and once the check has failed.
TEST_F(UpdateWindowTest, ChineseAndJapaneseNoteAndStatusBreakTheirLinesByTheirRules) {
  for (const char* lang : {"日本語", "中文 (简体)"}) {
    SCOPED_TRACE(lang);
    // Each language has its own event, so the start state can be captured before that round's
    // failure is let through.
    platform::Event release;
    auto w = open(
        [&]() -> UpdateCheckResult {
          release.wait();
          // The long message makes the status line wrap, which gives the break rules something to
          // act on.
          throw NetworkError("offline: the update server at updates.kestrix.example could not be reached");
        },
        "Dark", lang);
    ASSERT_TRUE(w);
    // Wrapping `lang` in a std::string compares the characters; comparing the two pointers would
    // not.
    const std::string iso = std::string(lang) == "日本語" ? "ja" : "zh";
    const std::string note = w->path() + ".wrap.note";
    test::expect_no_forbidden_break(test::drawn_lines(tk, note), "note");
    // A note that fitted on one line would pass the break check without testing anything.
    EXPECT_GT(test::drawn_lines(tk, note).size(), 1u);
    test::expect_no_forbidden_break(test::drawn_lines(tk, w->lbl_status), "status");
    shoot(w->path(), "update_checking_" + iso + ".png");
    // The translated checking text is read from the label while the check is still held, so the
    // wait can notice it being replaced.
    const std::string checking = opt(w->lbl_status, "-text");
    release.set();
    wait_for_status_change(*w, checking);
    test::expect_no_forbidden_break(test::drawn_lines(tk, w->lbl_status), "status");
    shoot(w->path(), "update_offline_" + iso + ".png");
    // At its minimum size the texts wrap within the window.
    tk("wm", "geometry", w->path(), "1x1");
    settle();
    for (const std::string& label : {note, w->lbl_status}) {
      test::expect_no_forbidden_break(test::drawn_lines(tk, label), label);
      // A label narrower than the width it asks for would have its text cut at the side.
      EXPECT_GE(tk.call({"winfo", "width", label}).as_int(), tk.call({"winfo", "reqwidth", label}).as_int()) << label;
    }
    shoot(w->path(), "update_offline_minimum_" + iso + ".png");
    tk(w->btn_close, "invoke");
    settle();
  }
}

// At its default and its minimum size, in every language, the note and the status line show whole.
TEST_F(UpdateWindowTest, TheNoteAndTheStatusShowWholeAtEverySizeInEveryLanguage) {
  for (const auto& [lang, iso] : LANG_TO_ISO_CODE) {
    auto w = open([]() -> UpdateCheckResult { throw HttpStatusError(404, "HTTP Error 404: Not Found"); }, "Dark",
                  std::string(lang).c_str());
    ASSERT_TRUE(w);
    // The text is read here, before the wait pumps any events, so a result that was posted early
    // has not replaced it yet.
    wait_for_status_change(*w, opt(w->lbl_status, "-text"));
    for (const char* size : {"620x440", "1x1"}) {
      SCOPED_TRACE(std::string(lang) + " at " + size);
      tk("wm", "geometry", w->path(), size);
      settle();
      // The right edge in screen coordinates, the same system in which the labels' rootx is given.
      // A label can have its full width and still run past this edge.
      const long right = tk.call({"winfo", "rootx", w->path()}).as_int() + tk.call({"winfo", "width", w->path()}).as_int();
      for (const std::string& label : {w->path() + ".wrap.note", w->lbl_status}) {
        EXPECT_GE(tk.call({"winfo", "width", label}).as_int(), tk.call({"winfo", "reqwidth", label}).as_int()) << label;
        // With wrapping, a text that is too long shows in the height: fewer pixels than requested
        // would hide its last lines.
        EXPECT_GE(tk.call({"winfo", "height", label}).as_int(), tk.call({"winfo", "reqheight", label}).as_int()) << label;
        EXPECT_LE(tk.call({"winfo", "rootx", label}).as_int() + tk.call({"winfo", "width", label}).as_int(), right) << label;
      }
      if (std::string(size) == "1x1" && (lang == "Français" || lang == "हिन्दी")) {
        shoot(w->path(), "update_minimum_" + std::string(iso) + ".png");
      }
    }
    tk(w->btn_close, "invoke");
    settle();
  }
}

// At its opening size, at its minimum and back, in every language, every button shows its whole
// text inside the window: the actions that do not fit beside Close at the window's width go to a
// second row, and come back once the window is wide enough again.
TEST_F(UpdateWindowTest, EveryButtonShowsItsWholeTextAtEverySizeInEveryLanguage) {
  for (const auto& [lang, iso] : LANG_TO_ISO_CODE) {
    auto w = open([] { return newer(); }, "Dark", std::string(lang).c_str());
    ASSERT_TRUE(w);
    wait_for_status_change(*w, opt(w->lbl_status, "-text"));
    // Remembers for each size the vertical positions of the four buttons. Only the positions at
    // 620x440 are compared, as that size comes both first and last.
    std::map<std::string, std::string> rows_at;
    // The order matters: the window shrinks and then grows again, to show that buttons moved to a
    // second row return to the first.
    for (const char* size : {"620x440", "540x390", "1x1", "620x440"}) {
      SCOPED_TRACE(std::string(lang) + " at " + size);
      tk("wm", "geometry", w->path(), size);
      settle();
      auto n = [&](const char* what, const std::string& p) { return tk.call({"winfo", what, p}).as_int(); };
      const long left = n("rootx", w->path()), top = n("rooty", w->path());
      const long right = left + n("width", w->path()), bottom = top + n("height", w->path());
      std::string rows;
      for (const std::string* b : {&w->btn_download, &w->btn_copy_sha, &w->btn_verify_file, &w->btn_close}) {
        EXPECT_EQ(tk.eval("winfo", "ismapped", *b), "1") << *b;
        EXPECT_GE(n("width", *b), n("reqwidth", *b)) << opt(*b, "-text") << " is cut";
        EXPECT_GE(n("height", *b), n("reqheight", *b)) << opt(*b, "-text") << " is cut";
        EXPECT_GE(n("rootx", *b), left) << *b;
        EXPECT_LE(n("rootx", *b) + n("width", *b), right) << *b;
        EXPECT_LE(n("rooty", *b) + n("height", *b), bottom) << *b;
        // Buttons in one row share a number, so "500 500 500 500 " would be a single row and "500
        // 500 540 500 " would have the third button on a second one.
        rows += std::to_string(n("rooty", *b)) + " ";
      }
      // Side by side in a row, never over each other.
      const std::string* buttons[] = {&w->btn_download, &w->btn_copy_sha, &w->btn_verify_file, &w->btn_close};
      // Starting j at i + 1 takes each pair once and never sets a button against itself.
      for (std::size_t i = 0; i < 4; ++i) {
        for (std::size_t j = i + 1; j < 4; ++j) {
          const std::string& a = *buttons[i];
          const std::string& b = *buttons[j];
          // Two rectangles are apart when one ends before the other begins, sideways or
          // vertically, which gives four cases. Touching edges count as apart because of the <=.
          const bool apart = n("rootx", a) + n("width", a) <= n("rootx", b) ||
                             n("rootx", b) + n("width", b) <= n("rootx", a) ||
                             n("rooty", a) + n("height", a) <= n("rooty", b) || n("rooty", b) + n("height", b) <= n("rooty", a);
          EXPECT_TRUE(apart) << a << " overlaps " << b;
        }
      }
      // True only on the second visit to 620x440. The size requests name no position, so the
      // window stays in place and its screen coordinates can be compared.
      if (rows_at.count(size) != 0) {
        EXPECT_EQ(rows, rows_at[size]) << "the rows differ on the way back";
      }
      rows_at[size] = rows;
      if (lang == "English" || lang == "Français" || lang == "日本語") {
        // Both visits to 620x440 use the same name, so the later picture, taken on the way back,
        // replaces the earlier one.
        const std::string name = std::string(size) == "1x1" ? "minimum" : size;
        shoot(w->path(), "update_buttons_" + std::string(iso) + "_" + name + ".png");
      }
    }
    tk(w->btn_close, "invoke");
    settle();
  }
}

TEST_F(UpdateWindowTest, AnHttpStatusShowsItsCodeInTheWindowsLanguage) {
  auto w = open([]() -> UpdateCheckResult { throw HttpStatusError(404, "HTTP Error 404: Not Found"); }, "Glacial", "日本語");
  // The expected texts come from the translation table, so rewording a translation does not break
  // the test.
  const std::string checking = t_text("日本語", "upd_checking");
  wait_for_status_change(*w, checking);
  const std::string expected = t_text("日本語", "upd_err_http", {{"code", 404}});
  // Makes sure that the translation really uses the code; otherwise the comparison below would
  // also pass for a text without it.
  EXPECT_NE(expected.find("404"), std::string::npos);
  // Both sides go through test::unbroken, so the comparison is about the words and not about where
  // the label breaks its lines.
  EXPECT_EQ(test::unbroken(opt(w->lbl_status, "-text")), test::unbroken(expected));
  test::expect_no_forbidden_break(test::drawn_lines(tk, w->lbl_status), "status");
  EXPECT_EQ(opt(w->lbl_status, "-fg"), std::string(find_palette("Glacial")->at("btn_danger_bg")));
  EXPECT_EQ(tk.eval("font", "actual", opt(w->lbl_status, "-font"), "-family").empty(), false);
  // A Tk font value is a list whose first element is the family. This is the family asked for; the
  // display may draw with another one if it is not installed.
  EXPECT_EQ(tk::Obj(opt(w->btn_close, "-font")).as_list().at(0).str(), "Yu Gothic UI");
  EXPECT_EQ(tk::Obj(opt(w->txt_details, "-font")).as_list().at(0).str(), "Consolas");
  // After a failed check nothing is stored as verified data, so no action can work from an
  // unconfirmed digest.
  EXPECT_FALSE(w->_verified_data.has_value());
  shoot(w->path(), "update_http404_ja_glacial.png");
}

TEST_F(UpdateWindowTest, VerifyingAFileShowsTheThreeOutcomesAndFreesTheButtonEachTime) {
  auto w = open([] { return newer(); });
  wait_for_status_change(*w, "Checking official signed release manifest...");
  const std::string good = (dir / "setup.exe").string();
  // The temporary stream closes at the end of the statement, so the content is on disk before the
  // window reads it. "abc" is the text whose digest the release carries.
  std::ofstream(good) << "abc";
  const std::string other = (dir / "other.exe").string();
  // One letter differs, which is enough for a different digest.
  std::ofstream(other) << "abd";
  auto verify_with = [&](const std::string& path) {
    // Boxes from the previous round go first, or the wait below would end at once on an old one.
    dialogs.clear();
    // The answer must be ready before the click, because the click itself opens the chooser.
    dialogs.answer_open_file(path);
    tk(w->btn_verify_file, "invoke");
    // Waits for either box, so a wrong outcome shows in the caller's counts and not as a wait that
    // never ends.
    test::pump_events_until(tk, [&] { return !dialogs.shown("info").empty() || !dialogs.shown("error").empty(); });
    EXPECT_EQ(opt(w->btn_verify_file, "-state"), "normal");
  };
  verify_with(good);
  ASSERT_EQ(dialogs.shown("open_file").size(), 1u);
  EXPECT_EQ(dialogs.shown("open_file")[0].title, "\U0001F50D Verify Downloaded File...");
  EXPECT_EQ(dialogs.shown("open_file")[0].text, "Installers & Archives|*.exe *.zip;All Files|*.*");
  ASSERT_EQ(dialogs.shown("info").size(), 1u);
  EXPECT_EQ(dialogs.shown("info")[0].text, "\u2714 Integrity Verified! Downloaded file matches official SHA-256:\n" + kDigest);
  verify_with(other);
  ASSERT_EQ(dialogs.shown("error").size(), 1u);
  // Only the text up to the actual digest is checked; the expected one is shown in full so that
  // the user can compare both.
  EXPECT_NE(dialogs.shown("error")[0].text.find("Expected: " + kDigest + "\nActual  : "), std::string::npos);
  verify_with((dir / "missing.exe").string());
  ASSERT_EQ(dialogs.shown("error").size(), 1u);
  // A file that cannot be read gives an error box with its name in it, not a mismatch.
  EXPECT_NE(dialogs.shown("error")[0].text.find("missing.exe"), std::string::npos);
  // A cancelled chooser starts nothing.
  dialogs.clear();
  // No answer is queued this time, and the scripted chooser takes that as a cancel.
  tk(w->btn_verify_file, "invoke");
  settle();
  EXPECT_EQ(opt(w->btn_verify_file, "-state"), "normal");
  EXPECT_TRUE(dialogs.shown("info").empty());
  EXPECT_TRUE(dialogs.shown("error").empty());
}

TEST_F(UpdateWindowTest, ClosingDuringACheckOrAHashChangesNothingAfterwards) {
  platform::Event release_check;
  auto w = open([&] {
    release_check.wait();
    return newer();
  });
  // The path is copied because the object it comes from is gone by the time it is needed.
  const std::string path = w->path();
  std::weak_ptr<UpdateCheckModal> weak = w;
  // Gives up the test's own share, so that only the window keeps the object alive and destroying
  // it must release it.
  w.reset();
  tk("destroy", path);
  settle();
  EXPECT_TRUE(weak.expired());  // the object went with its window
  // The check returns only now, after the window has gone, so its result arrives with nobody left
  // to show it to.
  release_check.set();
  registry.close();  // the check has ended and posted its result
  settle();
  EXPECT_EQ(tk.eval("winfo", "exists", path), "0");
  EXPECT_TRUE(dialogs.shown().empty());

  // During a hash.
  platform::ThreadRegistry reg2;
  platform::Event release_hash;
  UpdateCheckServices s = services([] { return newer(); });
  s.registry = &reg2;
  // Replaces the hash with one that waits and then reports a match. If its result were still
  // handled after closing, an info box would give it away.
  s.verify = [&](const std::string&, const std::string& e) {
    release_hash.wait();
    return std::make_pair(true, e);
  };
  auto w2 = UpdateCheckModal::open(tk, ".", *find_palette("Metal"), "English", s).lock();
  wait_for_status_change(*w2, "Checking official signed release manifest...");
  dialogs.answer_open_file((dir / "x.exe").string());
  tk(w2->btn_verify_file, "invoke");
  // The button is off while a hash runs, so a second one cannot be started beside it.
  EXPECT_EQ(opt(w2->btn_verify_file, "-state"), "disabled");
  const std::string path2 = w2->path();
  w2.reset();
  tk("destroy", path2);
  settle();
  // The blocked thread must be let go before the registry is closed, as it cannot end while it
  // waits for this event.
  release_hash.set();
  reg2.close();
  // Runs the posted result through the event loop; without this the expectations below would pass
  // before the callback had its turn.
  settle();
  EXPECT_TRUE(dialogs.shown("info").empty());
  EXPECT_TRUE(dialogs.shown("error").empty());
}

TEST_F(UpdateWindowTest, TheRealCheckAgainstASignedManifestOnTheTestServer) {
  // Has to exist before the window opens, since the check reads the address, the certificate and
  // the key from the constants in force.
  const ManifestEndpoint endpoint(test::make_self_signed_cert(dir.path()),
                                  test::signed_manifest(R"({"latest_version": "6.1", "download_url": "https://downloads.example.org/k.exe", "installer_sha256": ")" +
                                                        kDigest + R"(", "notes": {"en": "Faster"}})"));
  const std::string url = "https://127.0.0.1:" + std::to_string(endpoint.server.port()) + "/version.json";
  // The empty check makes the window fetch the manifest over TLS and verify its signature, with
  // nothing of that path replaced.
  auto w = UpdateCheckModal::open(tk, ".", *find_palette("Dark"), "English", services({})).lock();
  wait_for_status_change(*w, "Checking official signed release manifest...");
  EXPECT_EQ(opt(w->lbl_status, "-text"), "\U0001F680 New version available: v6.1 (installed: v6.0.2)");
  const std::string details = tk.eval(w->txt_details, "get", "1.0", "end-1c");
  // The notes are an object keyed by language code; the English window shows the "en" text without
  // the braces around it.
  EXPECT_NE(details.find("Release Notes:\nFaster"), std::string::npos) << details;
  EXPECT_NE(w->_t("upd_privacy_note").find(url), std::string::npos);
}

TEST_F(UpdateWindowTest, AManifestNestedTooDeepIsRefusedInTheWindowAndASignedOneStillVerifies) {
  // One certificate serves both servers started below; each endpoint trusts it for its own life
  // only.
  const auto cert_and_key = test::make_self_signed_cert(dir.path());
  const std::string good = test::signed_manifest(
      R"({"latest_version": "6.1", "download_url": "https://downloads.example.org/k.exe", "installer_sha256": ")" + kDigest +
      "\"}");
  // The window's status line after a check against a server that answers `body`.
  auto status_after_check = [&](const std::string& body, const std::string& screenshot) {
    // Lives for one call only, so each body has its own server and the earlier constants return
    // afterwards.
    const ManifestEndpoint endpoint(cert_and_key, body);
    auto w = UpdateCheckModal::open(tk, ".", *find_palette("Dark"), "English", services({})).lock();
    wait_for_status_change(*w, "Checking official signed release manifest...");
    const std::string status = opt(w->lbl_status, "-text");
    if (!screenshot.empty()) shoot(w->path(), screenshot);
    // The window is destroyed before the endpoint goes, so no check is left that could still use
    // its server or constants. The status was copied before this, as the label goes with the
    // window.
    tk.eval("destroy", w->path());
    settle();
    return status;
  };
  // 60,000 levels in the payload, beside the good signature.
  const std::string deep = "{\"payload\": {\"history\": " + std::string(60000, '[') + std::string(60000, ']') + "}, " +
                           good.substr(good.find("\"signature_b64\""));
  // The parser's message appears inside the general connection text, so the user gets an ordinary
  // failure and the window stays usable.
  EXPECT_EQ(status_after_check(deep, "update_manifest_too_deep.png"),
            t_text("English", "upd_err_conn", {{"err", std::string("Nesting deeper than 512 levels")}}));
  // The program goes on, and a correctly signed manifest still verifies.
  EXPECT_EQ(status_after_check(good, ""), "\U0001F680 New version available: v6.1 (installed: v6.0.2)");
}
