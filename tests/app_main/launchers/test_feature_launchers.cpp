// The feature-window launchers on the real main window: what each hands its window (through a
// recording window factory), the run guards, the restore and revert callbacks with their report
// refreshes, the duplicate finder's single window, the manual's address and the cluster review's
// hand-off with its flags on every road.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <vips/vips8>

#include "app_fixture.hpp"
#include "app_main/quiet_app.hpp"
#include "kestrix/app_main/kestrix_app.hpp"
#include "kestrix/app_main_mixins/ui_layout/launchers/feature_windows.hpp"
#include "kestrix/app_main_mixins/ui_layout/launchers/manual_address.hpp"
#include "kestrix/picture/image_library.hpp"
#include "kestrix/ui_modals/history_similarity/cluster_review/cluster_similarity_modal.hpp"
#include "kestrix/host_contract/window_dialogs.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/net/open_external.hpp"
#include "kestrix/io_atomic/files/output_dirs.hpp"
#include "support/event_pump.hpp"
#include "support/pointer_click.hpp"
#include "support/screenshot.hpp"

using namespace kestrix;
namespace fs = std::filesystem;

namespace {

// Main window whose apply step touches no files: it notes what it was given and can be told to
// fail. The apply runs on a worker thread, so tests read the plain fields after that work has
// ended.
class LauncherApp : public test::ScriptedQuietApp {
 public:
  void _apply_similar_decisions(const std::vector<ClusterDecision>& clusters, const std::string& dst_root,
                                const std::optional<ExecutionSnapshot>& snap) override {
    (void)snap;
    // While the decisions are applied no run start may be accepted.
    applying_saw_processing = is_processing.load();
    // Noted before the failure below, so an apply that throws still counts as one call.
    applied.push_back(clusters.size());
    applied_dst = dst_root;
    if (fail_apply) throw std::runtime_error("disk full");
  }
  std::vector<std::size_t> applied;
  std::string applied_dst;
  bool fail_apply = false;
  std::atomic<bool> applying_saw_processing{false};
};

// What the factory was asked for, window by window.
struct Recorder {
  // Requests are stored with their callbacks, which lets a test play the window's part later by
  // calling them itself.
  std::vector<CuratorOpenRequest> curators;
  std::vector<RollbackOpenRequest> histories;
  std::vector<DedupOpenRequest> dedups;
  std::vector<UpdateCheckOpenRequest> updates;
  std::vector<ClusterReviewOpenRequest> reviews;
  // Shared by all kinds of window and never counted down, so the path of a closed window is not
  // used again.
  int made = 0;
};

// Opens a plain Tk window and returns its path, which is what the launchers expect from a factory.
// The first one is ".launched1" with the label ".launched1.l"; tests rely on these names to
// destroy a window or its child.
std::string make_toplevel(HostText& app, Recorder& rec, const std::string& title) {
  const std::string path = ".launched" + std::to_string(++rec.made);
  app.interp()("toplevel", path);
  app.interp()("wm", "title", path, title);
  app.interp()("label", path + ".l", "-text", title);
  app.interp()("pack", path + ".l", "-padx", "40", "-pady", "30");
  return path;
}

void record_into(LauncherApp& app, Recorder& rec) {
  app._feature_windows.open_curator = [&rec](CuratorHost a, CuratorOpenRequest r) {
    rec.curators.push_back(r);
    return make_toplevel(a.text, rec, "curator " + r.initial_source);
  };
  app._feature_windows.open_rollback_history = [&rec](RollbackWindowHost a, RollbackOpenRequest r) {
    rec.histories.push_back(r);
    // One factory serves both the rollback window and the audit history; the read-only flag is
    // what tells them apart.
    return make_toplevel(a.text, rec, r.readonly_mode ? "audit history" : "rollback");
  };
  app._feature_windows.open_dedup = [&rec](DedupWindowHost a, DedupOpenRequest r) {
    rec.dedups.push_back(r);
    return make_toplevel(a.text, rec, "dedup");
  };
  app._feature_windows.open_update_checker = [&rec](UpdateCheckWindowHost a, UpdateCheckOpenRequest r) {
    rec.updates.push_back(r);
    return make_toplevel(a.text, rec, "updates");
  };
  app._feature_windows.open_cluster_review = [&rec](ClusterReviewWindowHost a, ClusterReviewOpenRequest r) {
    rec.reviews.push_back(r);
    return make_toplevel(a.text, rec, "review");
  };
}

// Runs at most 100 rounds of events and sleeps 1 ms whenever none is waiting, so an idle window
// gets roughly 100 ms. The fixed bound ends the loop even when events keep producing new ones.
void settle(KestrixApp& app) {
  for (int i = 0; i < 100; ++i) {
    if (!app.do_one_event(false)) ::usleep(1000);
  }
}

// Settles first, so that a check that some text is absent also covers lines that were still
// waiting to be written.
std::string log_text(KestrixApp& app) {
  settle(app);
  return app.eval(app.txt_log, "get", "1.0", "end");
}

// Waits for the log pane to show `text` (its lines are written in batches).
bool log_has(KestrixApp& app, const std::string& text) {
  // The wait alone gives no verdict; the second read below decides, so a missing line turns into a
  // false result for the caller's EXPECT.
  test::pump_until(app, [&] { return app.eval(app.txt_log, "get", "1.0", "end").find(text) != std::string::npos; });
  return log_text(app).find(text) != std::string::npos;
}

// Takes the place of the system's opener, so no browser starts. An address passes through the real
// validation before it is kept, which makes a malformed one throw here instead of being recorded.
class RecordingOpener : public ExternalOpener {
 public:
  void open(const std::string& p) override { paths.push_back(p); }
  void open_url(const std::string& url) override {
    // Thrown before anything is stored, so a failed opening leaves the list of addresses as it
    // was.
    if (fail) throw OSError("no browser here");
    urls.push_back(validate_open_address(url));
  }
  std::vector<std::string> paths, urls;
  bool fail = false;
};

class FeatureLaunchersTest : public test::FreshHome {
 protected:
  // Only names the folder inside the test's home; a test that needs it on disk creates it.
  fs::path dst() const { return home.path() / "lib"; }
};

}  // namespace

TEST_F(FeatureLaunchersTest, ButtonsClickedOpenTheirWindowsWithTheMainWindowsContext) {
  fs::create_directories(dst() / "Kestrix Messengers/d/e");
  test::write_file(dst() / "Kestrix Messengers/d/e/x.jpg", "x");
  LauncherApp app;
  Recorder rec;
  record_into(app, rec);
  // The surrounding blanks are deliberate: the requests checked below must carry the trimmed path.
  app.var_dst.set("  " + dst().string() + "  ");
  app._enable_curation_button("phase1");
  app._enable_curation_button("phase2");
  // Clicks reach a button's action only when it is enabled, so the test waits for the state rather
  // than assuming it follows at once.
  test::pump_until(app, [&] { return app.ui.btn_curate_lowres->_state == "normal"; });
  ASSERT_EQ(app.ui.btn_curate_p1->_state, "normal");

  test::click_rounded_button(app, *app.ui.btn_curate_p1);
  test::click_rounded_button(app, *app.ui.btn_curate_p2);
  // Both branches ask for the same source, so the third request is hygiene_faces either way and
  // the indexes checked below stay right.
  if (app.ui.btn_curate_lowres->_state == "normal") {
    test::click_rounded_button(app, *app.ui.btn_curate_lowres);
  } else {
    app._open_curator_window("hygiene_faces");
  }
  test::click_rounded_button(app, *app.ui.btn_curator);
  ASSERT_EQ(rec.curators.size(), 4u);
  EXPECT_EQ(rec.curators[0].initial_source, "hygiene_junk");
  EXPECT_EQ(rec.curators[1].initial_source, "docs");
  EXPECT_EQ(rec.curators[2].initial_source, "hygiene_faces");
  EXPECT_EQ(rec.curators[3].initial_source, "catalog_all");
  for (const auto& r : rec.curators) {
    EXPECT_EQ(r.dst_root, dst().string());
    EXPECT_EQ(r.log_dir, app.log_dir);
    // Compares addresses: the window has to be given the application's own theme table, not a copy
    // of it.
    EXPECT_EQ(r.theme_cfg, &app.t_cfg);
    EXPECT_EQ(r.lang, app.current_lang.get());
    EXPECT_TRUE(static_cast<bool>(r.on_restore_callback));
  }
  // Called through the host interface without a source, the curator must be asked for "both",
  // unlike the buttons, which each name one source.
  static_cast<KestrixHostProtocol&>(app)._open_curator_window();
  EXPECT_EQ(rec.curators.back().initial_source, "both");

  test::click_rounded_button(app, *app.ui.btn_rollback);
  test::click_rounded_button(app, *app.ui.btn_history);
  ASSERT_EQ(rec.histories.size(), 2u);
  // The rollback request can change things and so carries a completion callback; the history
  // request is read-only and has none, since no revert can end there.
  EXPECT_FALSE(rec.histories[0].readonly_mode);
  EXPECT_TRUE(static_cast<bool>(rec.histories[0].on_complete_callback));
  EXPECT_TRUE(rec.histories[1].readonly_mode);
  EXPECT_FALSE(static_cast<bool>(rec.histories[1].on_complete_callback));
  for (const auto& r : rec.histories) {
    // The extra folder is derived from the trimmed destination, so the blanks typed into the field
    // must not show up in it.
    EXPECT_EQ(r.extra_log_dirs, std::vector<std::string>{get_history_dir(dst().string())});
    EXPECT_EQ(r.log_dir, app.log_dir);
  }

  test::click_rounded_button(app, *app.ui.btn_dedup);
  ASSERT_EQ(rec.dedups.size(), 1u);
  EXPECT_EQ(rec.dedups[0].initial_theme, app.current_theme);
  test::click_rounded_button(app, *app.ui.btn_updates);
  ASSERT_EQ(rec.updates.size(), 1u);
  EXPECT_EQ(rec.updates[0].theme_cfg, &app.t_cfg);
  // Lets the new windows draw before they are photographed.
  settle(app);
  test::grab_window(app, ".").save_png(test::screenshot_dir() + "/launchers_main_window.png");
  test::grab_window(app, app._dedup_modal_win).save_png(test::screenshot_dir() + "/launchers_dedup_stand_in.png");

  // Blank destination: the extra folders are empty.
  app.var_dst.set("   ");
  app._open_audit_history();
  // Without a destination there is no history folder to derive, so the list is empty rather than
  // holding a path made from blanks.
  EXPECT_TRUE(rec.histories.back().extra_log_dirs.empty());
}

TEST_F(FeatureLaunchersTest, GuardsBusyCuratorAndRollbackDoNothingTheOthersOpen) {
  LauncherApp app;
  Recorder rec;
  record_into(app, rec);
  // A run is going and the destination is empty at the same time. If the destination were tested
  // first, a warning would appear, so the empty dialog list below proves the order of the guards.
  app.is_processing = true;
  app.var_dst.set("");
  app._open_phase1_curator();  // busy comes before the destination test
  app._open_rollback_center();
  EXPECT_TRUE(rec.curators.empty());
  EXPECT_TRUE(rec.histories.empty());
  EXPECT_TRUE(app.dialogs->shown().empty());
  // Neither of these is held back by a run: the history opens read-only and the update check does
  // not depend on the destination.
  app._open_audit_history();
  app._open_update_checker();
  EXPECT_EQ(rec.histories.size(), 1u);
  EXPECT_EQ(rec.updates.size(), 1u);
  // Unlike the curator and the rollback, which refuse silently, the duplicate finder explains its
  // refusal with a warning.
  app._open_dedup_tool();
  EXPECT_TRUE(rec.dedups.empty());
  ASSERT_EQ(app.dialogs->shown("warning").size(), 1u);
  EXPECT_EQ(app.dialogs->shown("warning")[0].text,
            "A process is currently running. Do you really want to stop and exit?");
  app.is_processing = false;

  // With no run going, an open cluster review alone must block the same launchers. The one history
  // still counted below is the audit window opened earlier.
  app._sim_modal_open = true;
  app.var_dst.set(dst().string());
  app._open_curator_window("docs");
  app._open_rollback_center();
  EXPECT_TRUE(rec.curators.empty());
  EXPECT_TRUE(rec.histories.size() == 1u);
  app._sim_modal_open = false;

  // A blank destination warns.
  app.var_dst.set(" \t ");
  // Drops the busy warning from above, so the count of one below belongs to the blank destination.
  app.dialogs->clear();
  app._open_phase2_curator();
  ASSERT_EQ(app.dialogs->shown("warning").size(), 1u);
  EXPECT_EQ(app.dialogs->shown("warning")[0].text, "Please select a valid destination folder.");
  EXPECT_TRUE(rec.curators.empty());
}

// The launcher remembers the window's path but has to check that it still exists: the second call
// finds it alive and makes no new request, the third finds it destroyed and does.
TEST_F(FeatureLaunchersTest, DedupTwiceLiftsTheOneWindowAndAClosedOneIsMadeAgain) {
  LauncherApp app;
  Recorder rec;
  record_into(app, rec);
  app._open_dedup_tool();
  const std::string first = app._dedup_modal_win;
  ASSERT_FALSE(first.empty());
  app._open_dedup_tool();
  EXPECT_EQ(rec.dedups.size(), 1u);
  EXPECT_EQ(app._dedup_modal_win, first);
  // Destroyed directly through Tk, without telling the launcher, as happens when the window goes
  // away by itself.
  app.eval("destroy", first);
  app._open_dedup_tool();
  EXPECT_EQ(rec.dedups.size(), 2u);
  EXPECT_NE(app._dedup_modal_win, first);
}

// Plays one restore of nothing, one restore of three items and two reverts in a row. Three
// refreshes must follow: one for the destination the curator was opened with and two for the
// changed field, each starting after the one before has ended.
TEST_F(FeatureLaunchersTest, RestoreAndRevertRefreshTheReportOneAtATime) {
  LauncherApp app;
  Recorder rec;
  record_into(app, rec);
  struct Span {
    std::chrono::steady_clock::time_point begin, end;
    std::string dst;
  };
  // Guards spans, which the refreshes fill away from the interface thread while the test polls its
  // size.
  std::mutex m;
  std::vector<Span> spans;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  app._launcher_report_refresh = [&](const std::string& d, const ExecutionSnapshot&) {
    // fetch_add returns the count before the addition, so anything but 0 means another refresh is
    // still inside.
    if (inside.fetch_add(1) != 0) overlapped = true;
    Span s;
    s.begin = std::chrono::steady_clock::now();
    // Makes each refresh long enough that two running side by side would be caught.
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    s.end = std::chrono::steady_clock::now();
    s.dst = d;
    inside.fetch_sub(1);
    // Taken only after the timed part. Held from the start, the mutex itself would keep the
    // refreshes apart and hide an overlap.
    std::lock_guard<std::mutex> lock(m);
    spans.push_back(s);
  };
  app.var_dst.set(dst().string());
  app._open_phase2_curator();
  ASSERT_EQ(rec.curators.size(), 1u);
  // Nothing restored means no log line and no refresh; the total of three spans below depends on
  // this call adding none.
  rec.curators[0].on_restore_callback(0);
  EXPECT_EQ(log_text(app).find("Restored"), std::string::npos);
  rec.curators[0].on_restore_callback(3);
  EXPECT_TRUE(log_has(app, "✔ Restored 3 item(s) from Curator back to library."));

  // Two quick reverts, after the field changed: two refreshes of the field's destination.
  app.var_dst.set(" " + (home.path() / "other").string());
  app._open_rollback_center();
  ASSERT_EQ(rec.histories.size(), 1u);
  // Moves the bar away from 0, so that the 0 read after the revert shows a reset and not a value
  // that was never changed.
  if (!app.progress_bar.empty()) app.eval(app.progress_bar, "configure", "-value", "40");
  app._enable_curation_button("phase3");
  ASSERT_EQ(app.ui.btn_curate_p3->_state, "normal");
  rec.histories[0].on_complete_callback(undo::RevertOutcome{});
  // The revert drops the pending clusters: their curation button is locked again.
  EXPECT_EQ(app.ui.btn_curate_p3->_state, "disabled");
  // Comes at once, while the first revert's refresh may still be running, which is the case that
  // must be queued and not run in parallel.
  rec.histories[0].on_complete_callback(undo::RevertOutcome{});
  EXPECT_EQ(app.eval(app.lbl_status, "cget", "-text"), "Ready to operate.");
  ASSERT_FALSE(app.progress_bar.empty());
  EXPECT_EQ(app.eval(app.progress_bar, "cget", "-value"), "0");
  EXPECT_TRUE(log_has(app, "✔ Latest batch reverted and removed from history."));
  test::pump_until(app, [&] {
    std::lock_guard<std::mutex> lock(m);
    return spans.size() == 3;
  });
  std::lock_guard<std::mutex> lock(m);
  ASSERT_EQ(spans.size(), 3u);
  EXPECT_FALSE(overlapped.load());
  // Spans are stored as refreshes end, so they are put in order of their start before neighbours
  // are compared.
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.begin < b.begin; });
  for (std::size_t i = 1; i < spans.size(); ++i) EXPECT_LE(spans[i - 1].end, spans[i].begin);
  int to_dst = 0, to_other = 0;
  for (const auto& s : spans) {
    if (s.dst == dst().string()) ++to_dst;
    if (s.dst == (home.path() / "other").string()) ++to_other;
  }
  EXPECT_EQ(to_dst, 1);
  // Matches only if the leading blank typed into the field was removed.
  EXPECT_EQ(to_other, 2);
}

// The reset and the log line belong to every finished revert, but a refresh needs a destination
// and must be left out when the field is empty.
TEST_F(FeatureLaunchersTest, RevertWithAnEmptyFieldResetsButRefreshesNothing) {
  LauncherApp app;
  Recorder rec;
  record_into(app, rec);
  std::atomic<int> refreshes{0};
  app._launcher_report_refresh = [&](const std::string&, const ExecutionSnapshot&) { ++refreshes; };
  app.var_dst.set("");
  app._open_rollback_center();
  ASSERT_EQ(rec.histories.size(), 1u);
  rec.histories[0].on_complete_callback(undo::RevertOutcome{});
  // Gives a refresh started by mistake the time to be counted before the zero is checked.
  settle(app);
  EXPECT_EQ(refreshes.load(), 0);
  EXPECT_TRUE(log_has(app, "Latest batch reverted"));
}

// The rollback button raises the revert window that is open rather than open a second one, which
// would still list a batch the first has reverted; and a revert that ended with errors says what
// it did and what it left, never that the batch was reverted and removed.
TEST_F(FeatureLaunchersTest, OneRollbackWindowAtATimeAndAPartialRevertSaysWhatItLeft) {
  LauncherApp app;
  Recorder rec;
  record_into(app, rec);
  app.var_dst.set("");
  app._open_rollback_center();
  app._open_rollback_center();
  ASSERT_EQ(rec.histories.size(), 1u);
  undo::RevertOutcome partial;
  // The message splits the errors: 168 files restored, and of the 9 errors 2 are refused lines,
  // which leaves 9 - 2 = 7 not undone.
  partial.reverted = 168;
  partial.errors = 9;
  partial.refused = 2;
  rec.histories[0].on_complete_callback(partial);
  EXPECT_TRUE(log_has(app, "\u26A0\uFE0F Latest batch reverted in part: 168 file(s) restored, 2 line(s) refused, 7 left "
                           "not undone; the batch stays in history for a later revert."));
  // The message of a complete revert must not appear as well, since the batch is still in the
  // history.
  EXPECT_EQ(log_text(app).find("Latest batch reverted and removed from history."), std::string::npos);
  // Once closed, the button opens a new one.
  app.interp()("destroy", ".launched1");
  app._open_rollback_center();
  EXPECT_EQ(rec.histories.size(), 2u);
}

// Checks the address helpers on their own, without an application. Each step matters to the next:
// the path is percent-encoded, the language is added as a query, and the opener's validation must
// accept the result.
TEST(ManualAddress, FileUriAndLanguageCode) {
  EXPECT_EQ(file_uri_of_absolute_path("/opt/Kestrix App/manual.html"), "file:///opt/Kestrix%20App/manual.html");
  // Encoding works on the UTF-8 bytes, so each accented letter becomes two escapes: ç is C3 A7 and
  // ã is C3 A3.
  EXPECT_EQ(file_uri_of_absolute_path("/h/Ação/m.html"), "file:///h/A%C3%A7%C3%A3o/m.html");
  // Left bare, # would start a fragment and ? a query, and the rest of the path would be lost.
  EXPECT_EQ(file_uri_of_absolute_path("/a/#?&/m.html"), "file:///a/%23%3F%26/m.html");
  EXPECT_THROW(file_uri_of_absolute_path("rel/m.html"), std::invalid_argument);
  EXPECT_EQ(manual_language_code("日本語"), "ja");
  EXPECT_EQ(manual_language_code("Español"), "es");
  // A language name that is not known falls back to English.
  EXPECT_EQ(manual_language_code("Klingon"), "en");
  EXPECT_EQ(validate_open_address("file:///a/b%20c.html?lang=ja"), "file:///a/b%20c.html?lang=ja");
  // The validator does not repair an address: a raw blank, a quote or a scheme such as javascript
  // is refused with an exception.
  EXPECT_THROW(validate_open_address("file:///a/b c.html"), InvalidArgumentError);
  EXPECT_THROW(validate_open_address("file:///a/\"x"), InvalidArgumentError);
  EXPECT_THROW(validate_open_address("javascript:alert(1)"), InvalidArgumentError);
}

TEST_F(FeatureLaunchersTest, ManualOpensInTheInterfaceLanguageAndReportsFailures) {
  LauncherApp app;
  RecordingOpener opener;
  ScopedExternalOpener scoped(opener);
  // A blank and an accented letter in the folder names carry the encoding through the whole
  // launcher, not just the helper.
  const fs::path dir = home.path() / "Program Files" / "Kés";
  fs::create_directories(dir);
  test::write_file(dir / "manual.html", "<html></html>");
  app._manual_path_lookup = [&] { return (dir / "manual.html").string(); };
  app.current_lang.set("日本語");
  app._open_manual();
  ASSERT_EQ(opener.urls.size(), 1u);
  // The launcher's address has symbolic links resolved, so the expected one is built from the
  // canonical home too; otherwise the test would depend on whether the temporary folder is reached
  // through a link.
  const std::string canonical_home = fs::canonical(home.path()).string();
  EXPECT_EQ(opener.urls[0], file_uri_of_absolute_path(canonical_home) + "/Program%20Files/K%C3%A9s/manual.html?lang=ja");

  // The program's own manual is found among its resources.
  app._manual_path_lookup = nullptr;
  app.current_lang.set("English");
  app._open_manual();
  ASSERT_EQ(opener.urls.size(), 2u);
  EXPECT_NE(opener.urls[1].find("/manual.html?lang=en"), std::string::npos);

  // The file exists but the opener throws. The failure has to reach the user twice, as a log line
  // with the reason and as an error dialog.
  opener.fail = true;
  app._manual_path_lookup = [&] { return (dir / "manual.html").string(); };
  app._open_manual();
  EXPECT_TRUE(log_has(app, "⚠️ Cannot open manual in browser: no browser here"));
  ASSERT_EQ(app.dialogs->shown("error").size(), 1u);
  EXPECT_EQ(app.dialogs->shown("error")[0].title, "Error");

  // A missing file is noticed before the opener is involved and gives an information dialog
  // instead of an error.
  app._manual_path_lookup = [&] { return (dir / "missing.html").string(); };
  app._open_manual();
  ASSERT_EQ(app.dialogs->shown("info").size(), 1u);
  EXPECT_EQ(app.dialogs->shown("info")[0].text, "The manual.html file was not found.");
  // Still the two successful openings from above.
  EXPECT_EQ(opener.urls.size(), 2u);
}

namespace {

// Plays the review window's part for the launcher. A test puts clusters in the pending list, opens
// the review, answers through the recorded callbacks and then waits until both the review flag and
// the run flag are down.
class ReviewLauncherTest : public FeatureLaunchersTest {
 protected:
  // Two clusters whose members exist, one reduced to a single member, under the destination.
  void pend_clusters(LauncherApp& app) {
    fs::create_directories(dst());
    // gone.jpg and gone2.jpg are not created. Of the clusters below, A keeps 3 of its 4 members, B
    // keeps both and C is left with 1, too few to compare, so two clusters reach the review.
    for (const char* n : {"a1.jpg", "a2.jpg", "a3.jpg", "b1.jpg", "b2.jpg", "c1.jpg"}) test::write_file(dst() / n, n);
    auto mk = [&](const std::string& id, std::vector<std::string> names) {
      auto c = std::make_shared<SimilarityCluster>();
      c->cluster_id = id;
      for (const auto& n : names) c->items.push_back((dst() / n).string());
      return c;
    };
    // The pending list is shared with worker threads; hold this lock for every read or write of
    // it.
    std::lock_guard<std::mutex> lock(app._pending_clusters_lock);
    app.pending_similarity_clusters = {mk("A", {"a1.jpg", "a2.jpg", "gone.jpg", "a3.jpg"}), mk("B", {"b1.jpg", "b2.jpg"}),
                                       mk("C", {"c1.jpg", "gone2.jpg"})};
  }
  // Builds the answer of a user who confirms without dropping anything: every member is in the
  // keep set, so no decision removes a file.
  std::vector<ClusterDecision> keep_all(const ClusterReviewOpenRequest& r) {
    std::vector<ClusterDecision> out;
    for (const auto& c : r.clusters) {
      ClusterDecision d;
      d.cluster_id = c->cluster_id;
      d.items = c->items;
      d.keep_set = std::set<std::string>(c->items.begin(), c->items.end());
      out.push_back(d);
    }
    return out;
  }
  // The window's closing road: destroyed, then its decisions handed back in the same turn.
  void close_with(LauncherApp& app, const std::string& win, const ClusterReviewOpenRequest& r,
                  std::vector<ClusterDecision> decisions) {
    // Anything the launcher has bound to the window's destruction may run here, before the
    // decisions are delivered.
    app.eval("destroy", win);
    r.on_finish_callback(std::move(decisions));
    // Nothing between the destroy and the end of the apply finds the clusters free.
    EXPECT_TRUE(app._sim_modal_open.load() || app.is_processing.load());
  }
  void wait_restored(LauncherApp& app) {
    // Both flags have to be down. The hand-off passes from the review flag to the run flag, so
    // waiting for just one could return while the apply is still going.
    test::pump_until(app, [&] { return !app.is_processing.load() && !app._sim_modal_open.load(); });
    settle(app);
  }
  // How many clusters wait for a review.
  std::size_t pending(LauncherApp& app) {
    std::lock_guard<std::mutex> lock(app._pending_clusters_lock);
    return app.pending_similarity_clusters.size();
  }
  // The next opening hands the pending clusters to a second review, closed again.
  void offered_again(LauncherApp& app, Recorder& rec) {
    app._open_phase3_curator();
    // Counts on exactly one earlier review, and the path below on exactly one earlier window from
    // the same recorder.
    EXPECT_EQ(rec.reviews.size(), 2u);
    // Closed without any decisions, so the destruction alone has to release the review flag;
    // otherwise the wait below runs out.
    app.eval("destroy", ".launched2");
    wait_restored(app);
  }
};

}  // namespace

// Follows a review from its opening to the confirmed result: filtering of missing files, refusal
// of other launchers while it is open, saving of the open-eyes option, and an apply that ends with
// nothing pending.
TEST_F(ReviewLauncherTest, ConfirmAppliesOnItsThreadAndHandsTheWindowBack) {
  LauncherApp app;
  Recorder rec;
  record_into(app, rec);
  pend_clusters(app);
  app.var_dst.set(dst().string() + " ");
  app.open_eyes_enabled = true;
  app._open_phase3_curator();
  ASSERT_EQ(rec.reviews.size(), 1u);
  // A reference into the vector, valid as long as no second review is recorded, since growing the
  // vector could move its elements.
  const auto& r = rec.reviews[0];
  ASSERT_EQ(r.clusters.size(), 2u);
  // Cluster A comes without gone.jpg, 3 of 4 members, and cluster C is missing from the list
  // altogether.
  EXPECT_EQ(r.clusters[0]->items.size(), 3u);
  EXPECT_TRUE(r.initial_open_eyes);
  EXPECT_TRUE(app._sim_modal_open.load());
  // A second press while the window is open opens nothing; the run-guarded launchers stay off.
  app._open_phase3_curator();
  app._open_rollback_center();
  EXPECT_EQ(rec.reviews.size(), 1u);
  EXPECT_TRUE(rec.histories.empty());
  // The open-eyes option is kept and saved at once.
  const int saves = app.saves;
  r.on_open_eyes_changed(false);
  EXPECT_FALSE(app.open_eyes_enabled);
  EXPECT_EQ(app.saves, saves + 1);
  // A child widget's destroy leaves the flag alone.
  app.eval("destroy", ".launched1.l");
  settle(app);
  EXPECT_TRUE(app._sim_modal_open.load());

  close_with(app, ".launched1", r, keep_all(r));
  wait_restored(app);
  // Recorded from inside the apply step: the run flag was up while the decisions were being
  // applied.
  EXPECT_TRUE(app.applying_saw_processing.load());
  ASSERT_EQ(app.applied.size(), 1u);
  EXPECT_EQ(app.applied[0], 2u);
  // The trailing blank in the field must be gone by the time the path reaches the apply step.
  EXPECT_EQ(app.applied_dst, dst().string());
  EXPECT_EQ(app.eval(app.lbl_status, "cget", "-text"), "Ready to operate.");
  EXPECT_EQ(pending(app), 0u);
}

// Clone isolation works while the review is still open. Once it has resolved every cluster, the
// window closes without calling its finish callback, and the launcher must cope with the
// destruction alone.
TEST_F(ReviewLauncherTest, CloneIsolationResolvingEveryClusterClosesWithoutAHandOff) {
  LauncherApp app;
  Recorder rec;
  record_into(app, rec);
  pend_clusters(app);
  app.var_dst.set(dst().string());
  app._open_phase3_curator();
  ASSERT_EQ(rec.reviews.size(), 1u);
  // A copy, because the callback is used from another thread and should not depend on the
  // recorder's vector.
  auto r = rec.reviews[0];
  // The interface thread stands still in join, so this callback may not wait for anything that
  // needs the event loop; doing so would hang the test.
  std::thread clone_thread([&] { r.on_auto_isolate_clones(keep_all(r), {}); });
  clone_thread.join();
  // Checked before the window closes: the isolation itself takes the resolved clusters off the
  // list.
  EXPECT_EQ(pending(app), 0u);
  app.eval("destroy", ".launched1");
  wait_restored(app);
  EXPECT_FALSE(app._sim_modal_open.load());
  EXPECT_EQ(app.applied.size(), 1u);  // the live isolation only
}

TEST_F(ReviewLauncherTest, ConstructionFailureClearsTheFlag) {
  LauncherApp app;
  pend_clusters(app);
  app.var_dst.set(dst().string());
  // No recorder here: the factory fails before there is a window, so no destruction will ever come
  // to clear the review flag.
  app._feature_windows.open_cluster_review = [](ClusterReviewWindowHost, ClusterReviewOpenRequest) -> std::string {
    throw std::runtime_error("no display");
  };
  app._open_phase3_curator();
  // A flag left up would make the launcher refuse every later press, as well as the rollback and
  // the curator.
  EXPECT_FALSE(app._sim_modal_open.load());
  EXPECT_TRUE(log_has(app, "❌ Failed opening Phase 3 Similarity Modal: no display"));
  // The two clusters with enough surviving members stay available for another attempt.
  EXPECT_EQ(pending(app), 2u);
}

TEST_F(ReviewLauncherTest, DecisionThreadThatCannotStartUnlocksEverything) {
  LauncherApp app;
  Recorder rec;
  record_into(app, rec);
  pend_clusters(app);
  app.var_dst.set(dst().string());
  // Returning false stands for a thread that could not be started. Its body never runs, so no
  // cleanup placed inside it can take the flags down; the launcher has to do that itself.
  app._decision_thread_start = [](std::string, platform::ThreadRegistry::Body) { return false; };
  app._open_phase3_curator();
  ASSERT_EQ(rec.reviews.size(), 1u);
  // close_with is not used here because it expects one flag to be up afterwards, while a failed
  // start may already have released both.
  app.eval("destroy", ".launched1");
  rec.reviews[0].on_finish_callback(keep_all(rec.reviews[0]));
  wait_restored(app);
  EXPECT_FALSE(app.is_processing.load());
  EXPECT_EQ(app.eval(app.lbl_status, "cget", "-text"), "Error");
  // The decisions are not applied on the interface thread as a substitute.
  EXPECT_TRUE(app.applied.empty());
}

// An exception thrown on the apply thread must not end the program or lose work: it is logged,
// shown in a dialog and put in the status line, while the clusters stay pending and both flags
// come down.
TEST_F(ReviewLauncherTest, FailingApplyLeavesTheClustersPendingAndShowsTheError) {
  LauncherApp app;
  Recorder rec;
  record_into(app, rec);
  pend_clusters(app);
  app.var_dst.set(dst().string());
  app.fail_apply = true;
  app._open_phase3_curator();
  ASSERT_EQ(rec.reviews.size(), 1u);
  close_with(app, ".launched1", rec.reviews[0], keep_all(rec.reviews[0]));
  wait_restored(app);
  EXPECT_TRUE(log_has(app, "❌ Error applying Phase 3 similarity decisions: disk full"));
  ASSERT_EQ(app.dialogs->shown("error").size(), 1u);
  EXPECT_EQ(app.dialogs->shown("error")[0].text, "Failed applying Phase 3 decisions: disk full");
  EXPECT_EQ(app.eval(app.lbl_status, "cget", "-text"), "Error");
  // Clusters leave the pending list only once the apply has succeeded.
  EXPECT_EQ(pending(app), 2u);
  // The next opening offers them again.
  app.fail_apply = false;
  offered_again(app, rec);
}

// The run flag belongs to someone else when the decisions arrive, so they are not applied. The
// launcher has to let go of its own review flag, leave the foreign run flag alone and say in the
// log why nothing happened.
TEST_F(ReviewLauncherTest, DecisionsArrivingWhileAnotherOperationRunsStayPendingAndFreeTheReview) {
  LauncherApp app;
  Recorder rec;
  record_into(app, rec);
  pend_clusters(app);
  app.var_dst.set(dst().string());
  app._open_phase3_curator();
  ASSERT_EQ(rec.reviews.size(), 1u);
  // Another long operation took the window while the review was open.
  app.is_processing = true;
  app.eval("destroy", ".launched1");
  rec.reviews[0].on_finish_callback(keep_all(rec.reviews[0]));
  // wait_restored would not fit: the test itself holds the run flag up, so that wait would only
  // end by its time limit.
  settle(app);
  EXPECT_TRUE(app.applied.empty());
  EXPECT_FALSE(app._sim_modal_open.load()) << "the review flag outlived the review";
  EXPECT_TRUE(log_has(app, "another operation is running; the clusters stay pending."));
  EXPECT_EQ(pending(app), 2u);
  // Once that operation ends, the clusters are offered again.
  app.is_processing = false;
  offered_again(app, rec);
}

TEST_F(ReviewLauncherTest, NoSurvivingClusterOpensTheCuratorOnSimilars) {
  LauncherApp app;
  Recorder rec;
  record_into(app, rec);
  auto c = std::make_shared<SimilarityCluster>();
  // Neither file is created, so no member survives the check and there is nothing left to review.
  c->items = {(dst() / "x.jpg").string(), (dst() / "y.jpg").string()};
  {
    std::lock_guard<std::mutex> lock(app._pending_clusters_lock);
    app.pending_similarity_clusters = {c};
  }
  app.var_dst.set(dst().string());
  app._open_phase3_curator();
  EXPECT_TRUE(rec.reviews.empty());
  // Instead of an empty review the user gets the curator, already showing the similar pictures.
  ASSERT_EQ(rec.curators.size(), 1u);
  EXPECT_EQ(rec.curators[0].initial_source, "similars");
  // The outdated cluster is dropped as well, so the next press does not check it again.
  EXPECT_EQ(pending(app), 0u);
}

// The real windows behind the buttons (the update checker's real window fetches from the network
// and is left to its own tests).
TEST_F(FeatureLaunchersTest, RealWindowsOpenFromTheirButtons) {
  // No recorder in this test: the launchers keep their real factories.
  fs::create_directories(dst());
  LauncherApp app;
  app.var_dst.set(dst().string());
  // A pointer click needs a window that is on the screen, so nothing is pressed before the main
  // window is viewable.
  test::pump_until(app, [&] { return app.eval("winfo", "viewable", ".") == "1"; });

  test::click_rounded_button(app, *app.ui.btn_history);
  settle(app);
  std::vector<std::string> tops;
  // The history launcher hands back no path, so the new window is found as the one child of the
  // main window with the class Toplevel.
  for (const auto& w : app.call({tk::Obj("winfo"), tk::Obj("children"), tk::Obj(".")}).as_list()) {
    const std::string p = w.str();
    if (app.eval("winfo", "class", p) == "Toplevel") tops.push_back(p);
  }
  ASSERT_EQ(tops.size(), 1u) << "the audit history opened no window";
  test::pump_until(app, [&] { return app.eval("winfo", "viewable", tops[0]) == "1"; });
  settle(app);
  test::grab_window(app, tops[0]).save_png(test::screenshot_dir() + "/launchers_audit_history.png");
  app.eval("destroy", tops[0]);
  settle(app);

  test::click_rounded_button(app, *app.ui.btn_dedup);
  const std::string dedup = app._dedup_modal_win;
  ASSERT_FALSE(dedup.empty());
  EXPECT_EQ(app.eval("winfo", "exists", dedup), "1");
  test::click_rounded_button(app, *app.ui.btn_dedup);
  EXPECT_EQ(app._dedup_modal_win, dedup);
  test::pump_until(app, [&] { return app.eval("winfo", "viewable", dedup) == "1"; });
  settle(app);
  test::grab_window(app, dedup).save_png(test::screenshot_dir() + "/launchers_dedup.png");
  app.eval("destroy", dedup);
  // Lets the destruction finish before the application itself is taken down.
  settle(app);
}

TEST_F(FeatureLaunchersTest, RealCuratorOpensOnTheDocumentsView) {
  // Gives the documents view a folder to open on.
  fs::create_directories(dst() / "Kestrix Documents");
  LauncherApp app;
  app.var_dst.set(dst().string());
  test::pump_until(app, [&] { return app.eval("winfo", "viewable", ".") == "1"; });
  // Unlocks the button directly, in place of running the phase that would do it.
  app._enable_curation_button("phase2");
  ASSERT_EQ(app.ui.btn_curate_p2->_state, "normal");
  test::click_rounded_button(app, *app.ui.btn_curate_p2);
  settle(app);
  std::string top;
  for (const auto& w : app.call({tk::Obj("winfo"), tk::Obj("children"), tk::Obj(".")}).as_list()) {
    if (app.eval("winfo", "class", w.str()) == "Toplevel") top = w.str();
  }
  ASSERT_FALSE(top.empty()) << "the curator opened no window";
  test::pump_until(app, [&] { return app.eval("winfo", "viewable", top) == "1"; });
  settle(app);
  test::grab_window(app, top).save_png(test::screenshot_dir() + "/launchers_curator_docs.png");
  app.eval("destroy", top);
  settle(app);
}

// The real review window: closed with its close button it hands every cluster back kept, and the
// main window ends ready with nothing pending.
TEST_F(ReviewLauncherTest, RealWindowClosedHandsEveryClusterBackKept) {
  LauncherApp app;
  pend_clusters(app);
  app.var_dst.set(dst().string());
  // Observes the window without keeping it alive, so its lifetime stays as it is in the program.
  std::weak_ptr<ClusterSimilarityModal> win;
  app._feature_windows.open_cluster_review = [&](ClusterReviewWindowHost a, ClusterReviewOpenRequest r) {
    // Passes the request on field by field instead of calling the real factory, because the test
    // needs the window object itself and not just its path.
    ClusterReviewArgs args;
    args.clusters = r.clusters;
    args.theme_cfg = r.theme_cfg;
    args.on_finish_callback = r.on_finish_callback;
    args.initial_open_eyes = r.initial_open_eyes;
    args.on_open_eyes_changed = r.on_open_eyes_changed;
    args.lang = r.lang;
    args.on_auto_isolate_clones = r.on_auto_isolate_clones;
    win = ClusterSimilarityModal::open(a.text.interp(), std::move(args));
    auto w = win.lock();
    return w ? w->path() : std::string();
  };
  app._open_phase3_curator();
  auto w = win.lock();
  ASSERT_TRUE(w);
  EXPECT_TRUE(app._sim_modal_open.load());
  test::pump_until(app, [&] { return app.eval("winfo", "viewable", w->path()) == "1"; });
  settle(app);
  test::grab_window(app, w->path()).save_png(test::screenshot_dir() + "/launchers_cluster_review.png");
  // Runs the window's own closing routine, which is what hands the decisions back; a plain destroy
  // would skip it.
  w->_on_window_close_safe();
  // Drops the test's own strong reference, so that it does not hold the closed window during the
  // wait.
  w.reset();
  wait_restored(app);
  ASSERT_EQ(app.applied.size(), 1u);
  // The two clusters that survived the file check, handed back as two decisions.
  EXPECT_EQ(app.applied[0], 2u);
  EXPECT_EQ(app.eval(app.lbl_status, "cget", "-text"), "Ready to operate.");
}

TEST_F(FeatureLaunchersTest, TwoQuickRestoresGiveTwoRefreshesThatNeverOverlap) {
  LauncherApp app;
  Recorder rec;
  record_into(app, rec);
  using Clock = std::chrono::steady_clock;
  // Guards both vectors below, which the refreshes fill while the test polls.
  std::mutex m;
  std::vector<std::pair<Clock::time_point, Clock::time_point>> spans;
  std::vector<std::string> dsts;
  app._launcher_report_refresh = [&](const std::string& d, const ExecutionSnapshot&) {
    const auto begin = Clock::now();
    // Outside the lock, so the mutex cannot keep the refreshes apart; 120 ms is long enough for
    // the second restore to arrive during the first refresh.
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    std::lock_guard<std::mutex> lock(m);
    spans.emplace_back(begin, Clock::now());
    dsts.push_back(d);
  };
  app.var_dst.set(dst().string());
  app._open_phase1_curator();
  ASSERT_EQ(rec.curators.size(), 1u);
  // The field changes while the curator is open: the refreshes keep the destination of the opening.
  app.var_dst.set((home.path() / "elsewhere").string());
  // The two calls follow each other directly. They must give two refreshes, neither merged into
  // one nor run together.
  rec.curators[0].on_restore_callback(2);
  rec.curators[0].on_restore_callback(1);
  EXPECT_TRUE(log_has(app, "✔ Restored 2 item(s) from Curator back to library."));
  EXPECT_TRUE(log_has(app, "✔ Restored 1 item(s) from Curator back to library."));
  test::pump_until(app, [&] {
    std::lock_guard<std::mutex> lock(m);
    return spans.size() == 2;
  });
  std::lock_guard<std::mutex> lock(m);
  ASSERT_EQ(spans.size(), 2u);
  // Pairs sort by their first member, the start time, so the check below compares the end of the
  // earlier refresh with the start of the later one.
  std::sort(spans.begin(), spans.end());
  EXPECT_LE(spans[0].second, spans[1].first) << "the two refreshes overlapped";
  EXPECT_EQ(dsts, (std::vector<std::string>{dst().string(), dst().string()}));
}

// First brings the window into a thoroughly used state, checking that each trace is really there,
// then finishes one revert and checks that each is gone. Without the checks beforehand, a reset
// that does nothing could pass.
TEST_F(FeatureLaunchersTest, AFinishedRevertBringsTheMainWindowBackToACleanReadyState) {
  fs::create_directories(dst());
  test::write_file(dst() / "a.jpg", "a");
  test::write_file(dst() / "b.jpg", "b");
  LauncherApp app;
  Recorder rec;
  record_into(app, rec);
  std::atomic<int> refreshes{0};
  app._launcher_report_refresh = [&](const std::string&, const ExecutionSnapshot&) { ++refreshes; };
  app.var_dst.set(dst().string());
  // What an interrupted run, a pass with clusters waiting and live counts leave behind.
  app._save_incomplete_session(ExecutionSnapshot{}, "phase1", {}, "", "cancelled");
  ASSERT_TRUE(fs::exists(app.incomplete_session_path));
  SimilarityCluster c;
  c.cluster_id = "A";
  c.items = {(dst() / "a.jpg").string(), (dst() / "b.jpg").string()};
  // The clusters are placed in the cache file and, further down, in memory. A revert has to clear
  // both, or the file could bring back clusters whose pictures have moved.
  app._save_pending_clusters_cache({c}, dst().string(), "photos");
  ASSERT_TRUE(fs::exists(app.clusters_cache_path));
  {
    std::lock_guard<std::mutex> lock(app._pending_clusters_lock);
    app.pending_similarity_clusters = {std::make_shared<SimilarityCluster>(c)};
  }
  app._set_pipeline_buttons_state(true);
  const std::string resume = app.ui.btn_resume_cancelled->path();
  // The resume button is shown by packing it, so its geometry manager tells whether it is visible.
  ASSERT_EQ(app.eval("winfo", "manager", resume), "pack");
  app._record_live_diag("videos", 1024, 1, true, false);
  app._render_live_diag_ui();
  const std::string total = app.ui._diag_tile_widgets.at("total").lbl_cnt;
  // The count must have left 0, or the 0 after the revert would prove nothing.
  ASSERT_NE(app.eval(total, "cget", "-text"), "0");
  app.eval(app.progress_bar, "configure", "-value", "55");
  // Sets text and colour, since a reset of the text alone would leave "Ready to operate." in red.
  app.eval(app.lbl_status, "configure", "-text", "Error", "-fg", "#FF0000");

  app._open_rollback_center();
  ASSERT_EQ(rec.histories.size(), 1u);
  rec.histories[0].on_complete_callback(undo::RevertOutcome{});
  // The checks from here to the colour of the status line run without pumping events, so the
  // callback must have done this part before it returned.
  EXPECT_FALSE(fs::exists(app.incomplete_session_path));
  EXPECT_FALSE(fs::exists(app.clusters_cache_path));
  {
    std::lock_guard<std::mutex> lock(app._pending_clusters_lock);
    EXPECT_TRUE(app.pending_similarity_clusters.empty());
  }
  EXPECT_NE(app.eval("winfo", "manager", resume), "pack");
  EXPECT_EQ(app.eval(total, "cget", "-text"), "0");
  EXPECT_EQ(app.eval(app.progress_bar, "cget", "-value"), "0");
  EXPECT_EQ(app.eval(app.lbl_status, "cget", "-text"), "Ready to operate.");
  // The colour comes from the current theme, not from a fixed value.
  EXPECT_EQ(app.eval(app.lbl_status, "cget", "-fg"), std::string(app.t_cfg.at("text_body")));
  EXPECT_TRUE(log_has(app, "✔ Latest batch reverted and removed from history."));
  // The refresh runs in the background, so unlike the reset it has to be waited for.
  test::pump_until(app, [&] { return refreshes.load() == 1; });
  EXPECT_EQ(refreshes.load(), 1);
  settle(app);
  test::grab_window(app, ".").save_png(test::screenshot_dir() + "/launchers_after_revert.png");
}

// The real review window from the real factory: a clone isolation that resolves the one cluster
// closes the window without its finish callback, and the launcher's <Destroy> handler still lets
// the review flag go, so that Execute Organization is accepted again.
TEST_F(ReviewLauncherTest, RealWindowResolvingEveryClusterByCloneIsolationLetsTheFlagGo) {
  // The test uses the image library itself to make its pictures, so it has to be initialised
  // before the first call.
  initialize_image_library();
  LauncherApp app;
  fs::create_directories(dst());
  const std::string original = (dst() / "original.png").string();
  const std::string copy = (dst() / "copy.jpg").string();
  std::vector<unsigned char> px(640 * 480 * 3);
  // A grey ramp from left to right: i / 3 % 640 is the column, so column 0 gets 20 and column 639
  // gets 639 * 200 / 640 + 20 = 219. All three channels of a pixel are equal, and the values stay
  // within a byte.
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<unsigned char>((i / 3 % 640) * 200 / 640 + 20);
  // The image refers to px without copying it, and the pixels are read when the files are written,
  // so px must live until then.
  const vips::VImage pic = vips::VImage::new_from_memory(px.data(), px.size(), 640, 480, 3, VIPS_FORMAT_UCHAR)
                               .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  pic.write_to_file(original.c_str());
  // The clone is 320x240 and saved as JPEG with quality 60, so it shows the same picture but
  // shares neither size nor bytes with the original.
  pic.resize(0.5).write_to_file((copy + "[Q=60]").c_str());
  {
    auto c = std::make_shared<SimilarityCluster>();
    c->cluster_id = "img_1";
    c->items = {copy, original};
    std::lock_guard<std::mutex> lock(app._pending_clusters_lock);
    app.pending_similarity_clusters = {c};
  }
  app.var_dst.set(dst().string());
  std::string win;
  app._feature_windows.open_cluster_review = [&win](ClusterReviewWindowHost a, ClusterReviewOpenRequest r) {
    // The real factory does the work; the wrapper only keeps the path, which the test needs to
    // find the window's widgets.
    win = real_feature_windows().open_cluster_review(a, std::move(r));
    return win;
  };
  app._open_phase3_curator();
  ASSERT_FALSE(win.empty());
  EXPECT_TRUE(app._sim_modal_open.load());
  test::pump_until(app, [&] { return app.eval("winfo", "viewable", win) == "1"; });
  // Prepares the answer to the isolation's confirmation question before the button is pressed;
  // nobody is there to answer it later.
  app.dialogs->answer_yes_no(true);
  app(win + ".top_bar.auto_clones", "invoke");
  // The test does not destroy the window: it has to close by itself once its last cluster is
  // resolved.
  test::pump_until(app, [&] { return app.eval("winfo", "exists", win) == "0"; });
  wait_restored(app);
  EXPECT_EQ(app.eval("winfo", "exists", win), "0");
  // Released although the finish callback never ran.
  EXPECT_FALSE(app._sim_modal_open.load());
  ASSERT_EQ(app.applied.size(), 1u);  // the isolation's one decision, applied from its worker
  EXPECT_EQ(app.applied[0], 1u);
  ASSERT_EQ(app.dialogs->shown("info").size(), 1u);
  // The summary counts clusters, not files: one cluster of two pictures gives 1.
  EXPECT_NE(app.dialogs->shown("info")[0].text.find("Clusters resolved automatically: 1"), std::string::npos);
  EXPECT_EQ(pending(app), 0u);
}
