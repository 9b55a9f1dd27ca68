// The session revert, the integrity audit and the shutdown after a run on the real main window,
// with scripted questions and boxes: what the window shows (status line, log pane, boxes,
// screenshots) and what the disk holds afterwards.

#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>

#include <deque>
#include <fstream>
#include <mutex>

#include "app_fixture.hpp"
#include "curation/session_revert/session_revert_util.hpp"
#include "kestrix/app_main/kestrix_app.hpp"
#include "kestrix/host_contract/window_dialogs.hpp"
#include "kestrix/io_atomic/files/hashes.hpp"
#include "kestrix/io_atomic/formats/json_text.hpp"
#include "kestrix/io_atomic/files/names.hpp"
#include "kestrix/platform/system_shutdown.hpp"
#include "kestrix/ui_modals/widgets/rounded_button.hpp"
#include "support/fake_tool.hpp"
#include "support/gone_process.hpp"
#include "support/screenshot.hpp"
#include "support/x11_windows.hpp"

using namespace kestrix;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Records the calls and answers from a script (success when unscripted).
class FakeShutdown : public platform::SystemShutdown {
 public:
  // Both overrides go through next(), so `calls` keeps schedules and cancels in one sequence in
  // the order they happened.
  platform::ShutdownCommandResult schedule() override { return next("schedule"); }
  platform::ShutdownCommandResult cancel() override { return next("cancel"); }
  // Queues one answer. Answers are used up in call order whichever command asks, so a failure
  // meant for a cancel must be queued after the schedule before it has run.
  void answer(bool ok, std::string error = "") { answers.push_back({ok, std::move(error)}); }
  std::vector<std::string> calls;

 private:
  platform::ShutdownCommandResult next(const char* what) {
    // Recorded before the answer is picked, so a command that is scripted to fail still shows up
    // in `calls`.
    calls.emplace_back(what);
    if (answers.empty()) return {true, ""};
    // Copied out, since pop_front() destroys the element that front() refers to.
    auto r = answers.front();
    answers.pop_front();
    return r;
  }
  std::deque<platform::ShutdownCommandResult> answers;
};

// The real main window with its question boxes and its system shutdown replaced by scripted ones.
// The window is handed ownership of both; `dialogs` and `shutdown` are plain pointers kept for the
// tests to script and inspect.
class CurationApp : public KestrixApp {
 public:
  CurationApp() {
    auto d = std::make_unique<ScriptedWindowDialogs>();
    // Taken before the move: afterwards `d` is null.
    dialogs = d.get();
    _set_window_dialogs(std::move(d));
    auto s = std::make_unique<FakeShutdown>();
    shutdown = s.get();
    _set_system_shutdown(std::move(s));
  }
  // This body runs before the class's own members and the KestrixApp base are destroyed, so the
  // registry is closed while the whole object below it still exists.
  ~CurationApp() override { _thread_registry.close(); }

  // A cancel that arrives just as a long operation has entered its running state.
  void _set_pipeline_buttons_state(bool enabled) override {
    // The base goes first, so that the pause button's state read below is the one this call has
    // just set.
    KestrixApp::_set_pipeline_buttons_state(enabled);
    if (!enabled) {
      pause_state_at_start = dynamic_cast<RoundedButton&>(*btn_pause_resume)._state;
      // Set inside the switch to the running state, on the caller's thread. The cancel therefore
      // arrives at a fixed point, with no race against the worker's progress.
      if (cancel_at_start) _cancel_event.set();
    }
  }

  ScriptedWindowDialogs* dialogs = nullptr;
  FakeShutdown* shutdown = nullptr;
  bool cancel_at_start = false;
  std::string pause_state_at_start;
};

std::string pane_text(KestrixApp& app) { return app.eval(app.txt_log, "get", "1.0", "end-1c"); }
std::string status_text(KestrixApp& app) { return app.eval(app.lbl_status, "cget", "-text"); }
std::string status_colour(KestrixApp& app) { return app.eval(app.lbl_status, "cget", "-fg"); }
// The cast to a reference throws std::bad_cast if the widget is not a RoundedButton, so a wrong
// widget fails the test and is never read as some state.
std::string state_of(const std::shared_ptr<tk::Widget>& w) { return dynamic_cast<RoundedButton&>(*w)._state; }

// Waits until the long operation has ended on the interface thread.
void pump_until_idle(KestrixApp& app) {
  // The flag may drop while further interface work is still queued, so a fixed number of extra
  // event turns follows to let late log lines and status changes through.
  test::pump_until(app, [&] { return !app.is_processing.load(); });
  for (int i = 0; i < 50; ++i) app.do_one_event(false);
}

// Waits until the window is mapped and then runs further events before grabbing, as a window that
// is not yet on the display has no picture to take.
void save_window(KestrixApp& app, const std::string& path, const std::string& name) {
  app("update");
  test::pump_until(app, [&] { return app.eval("winfo", "ismapped", path) == "1"; });
  for (int i = 0; i < 50; ++i) app.do_one_event(false);
  test::grab_window(app, path).save_png(test::screenshot_dir() + "/" + name);
}

// The session record of an interrupted run, tied to the fixture by its manifest path and
// destination root. A test both writes it to disk and passes it to the handler, so that the file
// and the argument agree.
JsonValue checkpoint_for(const test::InterruptedRun& run) {
  JsonValue c = JsonValue::object();
  c["version"] = "v6.0.2";
  c["status"] = "running";
  c["saved_at"] = "2026-01-01T00:00:00";
  c["current_phase"] = "phase1";
  c["completed_phases"] = JsonValue::array();
  c["manifest_file"] = run.manifest.string();
  c["snapshot"] = {{"dst_root", run.root.string()}, {"coll_suffix", "media"}, {"profile", "photos"}};
  return c;
}

}  // namespace

// Adds nothing to FreshHome; it names the suite, and the tests use the fixture's `home` where they
// need a folder.
class CurationAuditWindowTest : public test::FreshHome {};

TEST_F(CurationAuditWindowTest, DecliningTheResumeAndAcceptingTheRevertPutsEveryFileBack) {
  CurationApp app;
  test::InterruptedRun run;
  const JsonValue checkpoint = checkpoint_for(run);
  test::write_file(app.incomplete_session_path, json_dumps(checkpoint));
  // Makes the manifest the journal's primary, which gives the check at the end, that no primary is
  // left, something to prove.
  app._run_journal().resume(run.manifest.string());
  app.log_dir = run.manifest.parent_path().string();  // the run's manifest is the log folder's own copy
  app.var_coll_suffix.set("media");
  // The two answers are given in the order the questions come. Swapped, they would accept the
  // resume and leave the revert question with a no.
  app.dialogs->answer_yes_no(false);  // resume? no
  app.dialogs->answer_yes_no(true);   // revert? yes
  app._handle_incomplete_session_choice(checkpoint);
  // Running: the revert obeys neither pause nor cancel, so both stay off.
  EXPECT_TRUE(app.is_processing.load());
  // No event has been pumped since the call, and the operation ends on the interface thread, so
  // the running state can be checked here however fast the worker is.
  EXPECT_EQ(state_of(app.btn_pause_resume), "disabled");
  EXPECT_EQ(state_of(app.btn_cancel_exec), "disabled");
  EXPECT_EQ(state_of(app.btn_execute_org), "disabled");
  // A second revert, or an audit, while this one runs is ignored.
  app._revert_manifest_to_original_state(run.manifest.string(), run.root.string());
  // A valid destination is set first, so that the audit is turned away for the running revert and
  // not for an empty field.
  app.var_dst.set(run.root.string());
  app._start_bitrot_integrity_audit();
  pump_until_idle(app);
  const std::string pane = pane_text(app);
  // Equal first and last positions mean the text occurs at most once. They would also be equal if
  // it were absent; the later check for the full summary line rules that out.
  EXPECT_EQ(pane.find("Reverted incomplete session"), pane.rfind("Reverted incomplete session"));
  EXPECT_EQ(pane.find("Integrity Audit"), std::string::npos);

  run.expect_all_back();
  EXPECT_EQ(run.rows(), 0);
  EXPECT_FALSE(fs::exists(run.manifest));
  EXPECT_FALSE(fs::exists(run.mirror));
  EXPECT_FALSE(fs::exists(app.incomplete_session_path));
  EXPECT_FALSE(app._run_journal().primary());
  const auto infos = app.dialogs->shown("info");
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(infos[0].title, app.t("msg_info"));
  EXPECT_NE(infos[0].text.find("\u2714 Restored: 12"), std::string::npos) << infos[0].text;
  EXPECT_NE(infos[0].text.find("\u2716 Errors: 0"), std::string::npos) << infos[0].text;
  EXPECT_EQ(status_text(app), "Ready to operate.");
  EXPECT_NE(pane_text(app).find("Reverted incomplete session to original state: 12 restored, 0 errors."),
            std::string::npos);
  // A revert leaves the bar at zero, unlike a passed audit, which leaves it at 100.
  EXPECT_EQ(app.call({app.progress_bar, "cget", "-value"}).as_double(), 0.0);
  EXPECT_EQ(state_of(app.btn_execute_org), "normal");
  save_window(app, ".", "session_revert_done.png");
}

// A run killed while it indexed had journalled no line, and its early copies lie in the
// library's dated folders under staging names. Declining its resume and accepting its revert
// says in the pane that nothing was filed, removes those copies (their photos are at the
// sources) and ends as a revert does, with no rollback window opened.
TEST_F(CurationAuditWindowTest, TheRevertOfARunKilledWhileItIndexedSaysNothingWasFiledAndRemovesItsCopies) {
  CurationApp app;
  test::TempDir tmp;
  const fs::path root = tmp / "dest", src = tmp / "card", logs = tmp / "logs";
  fs::create_directories(logs);
  app.log_dir = logs.string();
  // 30008 bytes in all: the eight characters of the prefix and 30000 fillers. The early copy below
  // takes the first 12000, so it is plainly a partial one.
  const std::string photo = "a photo " + std::string(30000, 'p');
  test::put_file(src / "DCIM" / "IMG_0001.jpg", photo);
  // The number of a process that is gone goes into the staging name, so the copy reads as left
  // behind by a run that no longer lives.
  const std::string dead = std::to_string(test::gone_pid());
  const fs::path early = root / "Kestrix media" / "2021" / "06" / (".kestrix_early_1.jpg.staging_" + dead + "_" + dead + ".tmp");
  test::put_file(early, photo.substr(0, 12000));
  JsonValue checkpoint = JsonValue::object();
  checkpoint["version"] = "v6.0.2";
  checkpoint["status"] = "running";
  checkpoint["saved_at"] = "2026-01-01T00:00:00";
  checkpoint["current_phase"] = "phase1";
  checkpoint["completed_phases"] = JsonValue::array();
  // Names a manifest that is never created: the log folder exists but stays empty, which is how a
  // run that journalled no line looks.
  checkpoint["manifest_file"] = (logs / "manifest_20260101_000000.jsonl").string();
  checkpoint["snapshot"] = {{"dst_root", root.string()}, {"coll_suffix", "media"}, {"profile", "photos"},
                            {"source_dirs", JsonValue::array({src.string()})}};
  test::write_file(app.incomplete_session_path, json_dumps(checkpoint));
  app.source_dirs = {src.string()};
  app.var_coll_suffix.set("media");
  // The list of top-level children is kept as text and compared after the revert, so a window that
  // opened and stayed open would show up as an extra name.
  const std::string children_before = app.eval("winfo", "children", ".");
  app.dialogs->answer_yes_no(false);  // resume? no
  app.dialogs->answer_yes_no(true);   // revert? yes
  app._handle_incomplete_session_choice(checkpoint);
  pump_until_idle(app);

  const std::string pane = pane_text(app);
  const std::vector<std::string> lines{
      "\u2139\uFE0F Incomplete process cancelled by user.",
      "\u2139\uFE0F The interrupted run had not filed any file yet (no line of its manifest "
      "'manifest_20260101_000000.jsonl' was written): nothing to restore.",
      // (the pane shows the line without its broom, a glyph its font lacks)
      "Removed 1 staging file(s) left in the library by an interrupted run (their files are still at their "
      "sources or in the journal).",
      "\u21A9 Reverted incomplete session to original state: 0 restored, 0 errors.",
  };
  // Each search starts where the previous match ended, so the loop proves the order of the lines
  // as well as their presence. A line printed too early counts as missing.
  std::size_t at = 0;
  for (const std::string& line : lines) {
    const std::size_t found = pane.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << "\n" << pane;
    at = found + line.size();
  }
  EXPECT_FALSE(fs::exists(early));
  // The source must still hold all 30008 bytes, since the copy just removed was incomplete and
  // could not have replaced it.
  EXPECT_EQ(test::read_file(src / "DCIM" / "IMG_0001.jpg"), photo);
  EXPECT_FALSE(fs::exists(app.incomplete_session_path));
  const auto infos = app.dialogs->shown("info");
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_NE(infos[0].text.find("\u2714 Restored: 0"), std::string::npos) << infos[0].text;
  EXPECT_EQ(app.eval("winfo", "children", "."), children_before) << "no window opened";
  EXPECT_EQ(status_text(app), "Ready to operate.");
  save_window(app, ".", "session_revert_nothing_filed.png");
}

// The report the session revert rebuilds is not compared with the undone session's source
// counts: what it is handed to compare with is empty, so it counts only what the library holds.
TEST_F(CurationAuditWindowTest, TheReportAfterASessionRevertGetsNoBeforeCountsOfTheUndoneSession) {
  // Notes what the report refresh is given at the moment it is called, then lets the real refresh
  // go on. Looking at the fields after the run would not show what they held during the call.
  class RefreshWatchingApp : public CurationApp {
   public:
    void _refresh_html_report_safe(const std::string& dst_root, const std::optional<ExecutionSnapshot>& snap) override {
      {
        // The lock covers just the note. The inner block releases it before the base call, so the
        // report is not built while the mutex is held.
        std::lock_guard lock(m);
        // "none" stands for a missing snapshot or a snapshot without the entry, which keeps it
        // distinct from an entry that is present but empty, written as "{}".
        const JsonValue* own = snap ? snap->extra("before_stats") : nullptr;
        seen.push_back({own != nullptr ? json_dumps(*own) : "none", json_dumps(_last_run_before_stats)});
      }
      CurationApp::_refresh_html_report_safe(dst_root, snap);
    }
    std::mutex m;
    std::vector<std::pair<std::string, std::string>> seen;
  };
  RefreshWatchingApp app;
  test::InterruptedRun run;
  app._run_journal().resume(run.manifest.string());
  app.log_dir = run.manifest.parent_path().string();
  app.var_coll_suffix.set("media");
  // Counts of 12 files are planted as if the undone session had left them. Without them the "{}"
  // expected below would hold even if the revert cleared nothing.
  BeforeStats counted;
  counted.total_files = 12;
  counted.breakdown.photos_count = 12;
  app._last_run_before_stats = counted.to_json();
  app._revert_manifest_to_original_state(run.manifest.string(), run.root.string());
  pump_until_idle(app);
  run.expect_all_back();
  std::lock_guard lock(app.m);
  // Exactly one refresh is expected, and the two checks after it read that one entry; the ASSERT
  // stops the test before an empty vector is indexed.
  ASSERT_EQ(app.seen.size(), 1u);
  EXPECT_EQ(app.seen[0].first, "none");
  EXPECT_EQ(app.seen[0].second, "{}");
}

TEST_F(CurationAuditWindowTest, ABadLineAnywhereTouchesNothingAndReportsOneError) {
  // Two kinds of bad line: text that does not parse, and valid JSON that is an array where a row
  // must be an object.
  for (const char* bad : {"{broken", "[\"not\", \"an object\"]"}) {
    SCOPED_TRACE(bad);
    CurationApp app;
    test::InterruptedRun run(6);
    {
      // Appends after the run's good lines, in binary mode so that the "\\r\\n" endings reach the
      // file unchanged.
      std::ofstream out(run.manifest, std::ios::binary | std::ios::app);
      // A well-formed row follows the bad line, so the bad one is not last and cannot pass for a
      // final line cut short by a crash.
      out << bad << "\r\n"
          << "{\"original_src\": \"/nowhere/x.jpg\", \"final_dst\": \"/nowhere/y.jpg\", \"action\": \"moved_atomic\"}\r\n";
    }
    app._run_journal().resume(run.manifest.string());
    // The batch is this computer's (its log folder holds its record): only its bad line stops it.
    app.log_dir = run.manifest.parent_path().string();
    app._revert_manifest_to_original_state(run.manifest.string(), run.root.string());
    pump_until_idle(app);
    // The good rows before the bad line must not have been undone either: the revert is all or
    // nothing, so a partly restored library counts as a failure.
    run.expect_untouched();
    EXPECT_TRUE(fs::exists(run.manifest));
    EXPECT_TRUE(fs::exists(run.mirror));
    // The batch stays open with its manifest in place. value_or("") turns a missing primary into a
    // failed comparison instead of an exception.
    EXPECT_EQ(app._run_journal().primary().value_or(""), run.manifest.string());
    const std::string pane = pane_text(app);
    const auto error_at = pane.find("[REVERT ERROR] ");
    const auto summary_at = pane.find("Reverted incomplete session to original state: 0 restored, 1 errors.");
    ASSERT_NE(error_at, std::string::npos) << pane;
    ASSERT_NE(summary_at, std::string::npos) << pane;
    // The reason has to stand above the summary in the pane, so that the count of one error is
    // read after its explanation.
    EXPECT_LT(error_at, summary_at);
    const auto infos = app.dialogs->shown("info");
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_NE(infos[0].text.find("\u2714 Restored: 0"), std::string::npos);
    EXPECT_NE(infos[0].text.find("\u2716 Errors: 1"), std::string::npos);
  }
}

namespace {

// A collection of photos with their catalog rows, for the audit from the main window.
struct AuditedCollection {
  // Members are initialised in the order they are declared, and `root`, `coll` and `db` each build
  // on earlier ones, so this order must be kept.
  test::TempDir tmp;
  fs::path root = tmp / "dest";
  fs::path coll = root / "Kestrix media";
  std::string db = CatalogLocator::get_catalog_db_path(root.string(), "Kestrix media");
  std::vector<std::string> files;
  AuditedCollection() {
    SQLiteCatalogEngine engine(db);
    // The order matters: damage() picks its files by index (1 flip, 2 short, 3 gone). The last
    // name, with its leading equals sign and its comma, is one that a CSV report has to cope with.
    for (const char* name : {"a.jpg", "flip.jpg", "short.jpg", "gone.jpg", "=a,b.jpg"}) {
      const fs::path p = coll / "2020" / name;
      // 5000 bytes of the name's first character. The five first characters differ, so no two
      // files share a hash, and the total is 25000 bytes.
      test::put_file(p, std::string(5000, name[0]));
      // The hash is taken from the file just written, so a fresh collection passes the audit in
      // full until damage() is called.
      engine.register_processed(std::string("/src/") + name, 5000, calc_sha256(p.string()), "pre", "photo", "2020",
                                "General", p.string());
      files.push_back(p.string());
    }
    // Closed here because tests go on to rename this database or open it themselves.
    engine.close();
  }
  // Damages three of the five files, a different way each, leaving a.jpg and =a,b.jpg whole. The
  // audit should then count 2 verified, 2 corrupted or modified and 1 missing.
  void damage() {
    std::string b = test::read_file(files[1]);
    // Flips one bit and keeps the size: the eighth byte goes from 'f' (0x66) to '&' (0x26). Only
    // the hash can reveal this, whereas the shortened file already differs in size.
    b[7] = static_cast<char>(b[7] ^ 0x40);
    test::write_file(files[1], b);
    fs::resize_file(files[2], 10);
    fs::remove(files[3]);
  }
  fs::path report() const { return coll / "Kestrix_BitRot_Audit.csv"; }
};

void start_audit(CurationApp& app, const AuditedCollection& c) {
  // The spaces round the path are deliberate: the audit has to trim the field before it looks for
  // the collection.
  app.var_dst.set(" " + c.root.string() + " ");
  app.var_coll_suffix.set("media");
  app._start_bitrot_integrity_audit();
}

}  // namespace

TEST_F(CurationAuditWindowTest, AuditPassedAlertCancelledAndFailed) {
  {
    SCOPED_TRACE("passed");
    CurationApp app;
    AuditedCollection c;
    start_audit(app, c);
    EXPECT_TRUE(app.is_processing.load());
    EXPECT_EQ(state_of(app.btn_bitrot_audit), "disabled");
    EXPECT_EQ(state_of(app.btn_pause_resume), "disabled");  // the audit obeys cancel only
    EXPECT_EQ(state_of(app.btn_cancel_exec), "normal");
    pump_until_idle(app);
    // The volume is 5 files of 5000 bytes. The numbers are given as std::int64_t explicitly, to
    // match the argument type the translation takes.
    EXPECT_EQ(status_text(app), app.t("bitrot_done_ok", {{"ok", std::int64_t{5}}, {"total", std::int64_t{5}},
                                                         {"vol", format_bytes_human(25000)}}));
    // rfind with position 0 can match at the very start only, so this is a test for a prefix.
    EXPECT_EQ(status_text(app).rfind("Integrity Audit Passed: 5/5", 0), 0u) << status_text(app);
    EXPECT_EQ(status_colour(app), std::string(app.t_cfg.at("success")));
    ASSERT_EQ(app.dialogs->shown("info").size(), 1u);
    EXPECT_NE(test::read_file(c.report()).find("HEALTHY,"), std::string::npos);
    EXPECT_EQ(state_of(app.btn_bitrot_audit), "normal");
    EXPECT_EQ(app.call({app.progress_bar, "cget", "-value"}).as_double(), 100.0);
    EXPECT_NE(pane_text(app).find("Starting Anti-Bit-Rot SHA-256 Integrity Audit on '"), std::string::npos);
    save_window(app, ".", "bitrot_passed.png");
  }
  {
    SCOPED_TRACE("alert");
    CurationApp app;
    AuditedCollection c;
    c.damage();
    start_audit(app, c);
    pump_until_idle(app);
    EXPECT_EQ(status_text(app).rfind("Integrity Alert: 2/5 verified | Corrupted/Modified: 2 | Missing: 1.", 0), 0u)
        << status_text(app);
    EXPECT_EQ(status_colour(app), std::string(app.t_cfg.at("btn_danger_bg")));
    ASSERT_EQ(app.dialogs->shown("warning").size(), 1u);
    const std::string d = (c.coll / "2020").string() + "/";
    // Compares the whole file, so the byte order mark, the CRLF endings, the row order and the
    // absence of rows for the two healthy files are all checked at once.
    EXPECT_EQ(test::read_file(c.report()),
              std::string("\xEF\xBB\xBF") + "Issue_Type,File_Path,Diagnostic_Detail\r\n" +
                  "CORRUPTED_OR_MODIFIED," + d + "flip.jpg,SHA-256 hash mismatch (Bit-Rot detected)\r\n" +
                  "CORRUPTED_OR_MODIFIED," + d + "short.jpg,Size mismatch (10B != 5000B)\r\n" +
                  "MISSING_FROM_DISK," + d + "gone.jpg,File missing from final_dst\r\n");
    save_window(app, ".", "bitrot_alert.png");
  }
  {
    SCOPED_TRACE("cancelled");
    CurationApp app;
    AuditedCollection c;
    // The cancel is raised as the audit enters its running state, before a file is counted, hence
    // "0/0 checked" in the pane and a report with a header but no rows.
    app.cancel_at_start = true;
    start_audit(app, c);
    pump_until_idle(app);
    EXPECT_EQ(status_text(app), app.t("status_cancelled"));
    EXPECT_EQ(status_colour(app), std::string(app.t_cfg.at("warning")));
    EXPECT_NE(pane_text(app).find("Anti-Bit-Rot Audit cancelled (0/0 checked)."), std::string::npos);
    EXPECT_TRUE(app.dialogs->shown().empty());
    EXPECT_EQ(test::read_file(c.report()), std::string("\xEF\xBB\xBF") + "Issue_Type,File_Path,Diagnostic_Detail\r\n");
    save_window(app, ".", "bitrot_cancelled.png");
  }
  {
    SCOPED_TRACE("failed");
    CurationApp app;
    AuditedCollection c;
    // An older report is put in place first, so that the last checks can show a failed audit
    // leaves it as it was.
    test::write_file(c.report(), "previous report");
    {
      // The inner block closes this connection before the audit opens the same database.
      SQLite::Database conn(c.db, SQLite::OPEN_READWRITE);
      // The catalog still opens and still has something called `catalog`, but without the expected
      // columns, so the failure comes from reading it and not from a missing file.
      conn.exec("DROP TABLE catalog; CREATE VIEW catalog AS SELECT 1 AS x;");
    }
    start_audit(app, c);
    pump_until_idle(app);
    EXPECT_EQ(status_text(app).rfind("\u274C [BIT-ROT AUDIT ERROR] ", 0), 0u) << status_text(app);
    EXPECT_EQ(status_text(app).find("Passed"), std::string::npos);
    EXPECT_EQ(status_colour(app), std::string(app.t_cfg.at("btn_danger_bg")));
    const auto errors = app.dialogs->shown("error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].text, status_text(app));
    EXPECT_TRUE(app.dialogs->shown("info").empty());
    EXPECT_EQ(test::read_file(c.report()), "previous report");
    EXPECT_NE(pane_text(app).find("[BIT-ROT AUDIT ERROR] "), std::string::npos);
    EXPECT_FALSE(app.is_processing.load());
    save_window(app, ".", "bitrot_failed.png");
  }
}

TEST_F(CurationAuditWindowTest, TheAuditRefusesWithoutADestinationACatalogOrWhileBusy) {
  CurationApp app;
  // A field of blanks counts as no destination.
  app.var_dst.set("   ");
  app._start_bitrot_integrity_audit();
  ASSERT_EQ(app.dialogs->shown("warning").size(), 1u);
  EXPECT_EQ(app.dialogs->shown("warning")[0].text, app.t("msg_select_dst"));

  // Another collection's catalog is never audited as this one's.
  AuditedCollection other;
  // The database stays in the same folder under another collection's name, so an audit that took
  // whichever catalog it found there would be caught.
  fs::rename(other.db, other.root / "Kestrix holidays_catalog.db");
  // Clears the boxes shown so far, so that the counts below concern the next attempt alone.
  app.dialogs->clear();
  start_audit(app, other);
  ASSERT_EQ(app.dialogs->shown("info").size(), 1u);
  EXPECT_EQ(app.dialogs->shown("info")[0].text, app.t("bitrot_no_db"));
  EXPECT_FALSE(app.is_processing.load());

  // A collection that could be audited, so the refusals that follow can come from the two busy
  // flags alone.
  AuditedCollection c;
  app.dialogs->clear();
  // Each flag is raised by itself, one per attempt, to show that either is enough to refuse.
  app._sim_modal_open = true;
  start_audit(app, c);
  app._sim_modal_open = false;
  app.is_processing = true;
  start_audit(app, c);
  app.is_processing = false;
  // A busy window refuses silently, with no box, and the absent report shows that no audit ran
  // behind it.
  EXPECT_TRUE(app.dialogs->shown().empty());
  EXPECT_FALSE(fs::exists(c.report()));
}

TEST_F(CurationAuditWindowTest, ShutdownNoticeRunsTheExactCommandsAndCancelsByButtonOrCloseBox) {
  CurationApp app;
  // The command form with a recording script in place of the system's program.
  test::FakeTool tool(home.path(), "shutdown");
  // Takes the place of the FakeShutdown from the constructor, so this test reads its calls from
  // `tool` and not from `app.shutdown`.
  app._set_system_shutdown(std::make_unique<platform::CommandSystemShutdown>(tool.str()));
  app._schedule_system_shutdown();
  // Notices are numbered as they open, so the second one in this test has the suffix 2.
  const std::string notice = ".kestrix_shutdown_notice1";
  ASSERT_EQ(app.eval("winfo", "exists", notice), "1");
  EXPECT_EQ(app.eval("wm", "title", notice), app.t("msg_shutdown_title"));
  EXPECT_EQ(app.eval("wm", "transient", notice), ".");
  // (Kept above other windows through "-topmost"; without a window manager on the test display
  // the attribute is never confirmed, so it is not read back here.)
  EXPECT_EQ(app.eval("wm", "resizable", notice), "0 0");
  save_window(app, notice, "shutdown_notice.png");
  // Read after save_window() has waited for the window: Tk reports the real size once the window
  // has been laid out.
  EXPECT_EQ(app.eval("winfo", "width", notice), "480");
  EXPECT_EQ(app.eval("winfo", "height", notice), "200");
  EXPECT_EQ(app.eval(notice + ".warn", "cget", "-text"), app.t("msg_shutdown_warn"));
  EXPECT_EQ(app.eval(notice + ".abort", "cget", "-text"), app.t("msg_shutdown_abort"));
  app(notice + ".abort", "invoke");
  EXPECT_EQ(app.eval("winfo", "exists", notice), "0");
  auto calls = tool.calls();
  ASSERT_EQ(calls.size(), 2u);
  // "+5" is in minutes and matches the 300 s in the message, which travels as a single argument
  // although it contains spaces.
  EXPECT_EQ(calls[0], (std::vector<std::string>{tool.str(), "-h", "+5",
                                                "Kestrix: Processing completed. PC will shutdown in 5 minutes (300s)."}));
  EXPECT_EQ(calls[1], (std::vector<std::string>{tool.str(), "-c"}));
  ASSERT_EQ(app.dialogs->shown("info").size(), 1u);
  EXPECT_EQ(app.dialogs->shown("info")[0].text, app.t("msg_shutdown_cancelled"));

  // The close box of the title bar does the same.
  app._schedule_system_shutdown();
  const std::string second = ".kestrix_shutdown_notice2";
  app("update");
  // The lookup by title below asks the X server, so the notice must be mapped first.
  test::pump_until(app, [&] { return app.eval("winfo", "ismapped", second) == "1"; });
  const auto windows = test::find_windows_titled(app.t("msg_shutdown_title"));
  ASSERT_EQ(windows.size(), 1u);
  test::request_close(windows[0]);
  test::pump_until(app, [&] { return app.eval("winfo", "exists", second) == "0"; });
  EXPECT_EQ(app.eval("winfo", "exists", second), "0");
  calls = tool.calls();
  // Two schedules and two cancels in turn, so index 3 is the cancel caused by the close box.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[3], (std::vector<std::string>{tool.str(), "-c"}));
  EXPECT_EQ(app.dialogs->shown("info").size(), 2u);
}

TEST_F(CurationAuditWindowTest, AFailingScheduleShowsNoNoticeAndAFailingCancelKeepsIt) {
  CurationApp app;
  // One failure is queued and the first schedule uses it up; the second schedule finds the script
  // empty and succeeds.
  app.shutdown->answer(false, "'/usr/sbin/shutdown' exited with status 1: Access denied");
  app._schedule_system_shutdown();
  EXPECT_EQ(app.eval("winfo", "exists", ".kestrix_shutdown_notice1"), "0");
  // The log line reaches the pane while events are pumped, so the test waits for it instead of
  // reading at once.
  test::pump_until(app, [&] { return pane_text(app).find("[SHUTDOWN ERROR]") != std::string::npos; });
  EXPECT_NE(pane_text(app).find("[SHUTDOWN ERROR] Could not schedule shutdown: '/usr/sbin/shutdown' exited with "
                                "status 1: Access denied"),
            std::string::npos)
      << pane_text(app);

  app._schedule_system_shutdown();  // scheduled
  // Still number 1: the failed schedule opened no notice and used up no number.
  const std::string notice = ".kestrix_shutdown_notice1";
  ASSERT_EQ(app.eval("winfo", "exists", notice), "1");
  // Queued after the second schedule, so that it is the cancel that receives it.
  app.shutdown->answer(false, "'/usr/sbin/shutdown' did not finish within 15 s");
  app(notice + ".abort", "invoke");
  EXPECT_EQ(app.eval("winfo", "exists", notice), "1");  // the shutdown is still due
  const auto warnings = app.dialogs->shown("warning");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].text.find("[SHUTDOWN ABORT ERROR] Could not cancel shutdown: '/usr/sbin/shutdown' did not "
                                  "finish within 15 s"),
            std::string::npos);
  EXPECT_TRUE(app.dialogs->shown("info").empty());
  // Three commands so far: the failed schedule, the one that worked and the failed cancel, which
  // was not retried by itself.
  EXPECT_EQ(app.shutdown->calls, (std::vector<std::string>{"schedule", "schedule", "cancel"}));
  // A second try that works closes it.
  app(notice + ".abort", "invoke");
  EXPECT_EQ(app.eval("winfo", "exists", notice), "0");
}

TEST_F(CurationAuditWindowTest, TheEndOfARunSchedulesTheShutdownWhenChosen) {
  CurationApp app;
  app.var_shutdown.set(true);
  // Calls the end screen directly, without a run, as the choice of shutting down is made there.
  app._finish_phase1_ui();
  EXPECT_EQ(app.shutdown->calls, std::vector<std::string>{"schedule"});
  // With a shutdown chosen, the notice with its abort button appears in place of the usual end
  // box.
  EXPECT_TRUE(app.dialogs->shown("info").empty());
  EXPECT_EQ(app.eval("winfo", "exists", ".kestrix_shutdown_notice1"), "1");
}
