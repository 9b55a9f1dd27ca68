// Execute Organization on the real main window with scripted dialogs: the guards and the two
// roads of a click, the cancelled checklist, whole runs over a generated tree, and failures of a
// thread start or a worker step: one screen each, the error screen for errors, never a shutdown.

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "app_fixture.hpp"
#include "kestrix/app_main/kestrix_app.hpp"
#include "kestrix/catalog/sqlite_catalog_engine.hpp"
#include "kestrix/catalog/catalog_locator.hpp"
#include "kestrix/constants_i18n/i18n.hpp"
#include "kestrix/host_contract/window_dialogs.hpp"
#include "kestrix/orchestration/report_refresh.hpp"
#include "kestrix/io_atomic/paths/file_system_ops.hpp"
#include "kestrix/io_atomic/files/hashes.hpp"
#include "kestrix/io_atomic/formats/json_text.hpp"
#include "kestrix/ui_modals/widgets/rounded_button.hpp"
#include "run_tree_fixture.hpp"
#include "support/library_holder.hpp"
#include "support/full_volume.hpp"
#include "support/pointer_click.hpp"

using namespace kestrix;
namespace fs = std::filesystem;

namespace {

class RunApp : public KestrixApp {
 public:
  RunApp() {
    auto d = std::make_unique<ScriptedWindowDialogs>();
    dialogs = d.get();
    _set_window_dialogs(std::move(d));
  }
  ~RunApp() override { _thread_registry.close(); }
  void _schedule_system_shutdown() override { ++shutdowns; }
  orchestration::RunRecordSeams _run_record_seams() override {
    orchestration::RunRecordSeams seams = KestrixApp::_run_record_seams();
    seams.before_catalog_folder = [this] {
      if (catalog_fault) throw std::runtime_error("injected catalog folder failure");
    };
    return seams;
  }
  // While `hold_phase2` is set, the run's document pass waits at its file boundary until a cancel.
  class HeldPhases final : public orchestration::EnginePhases {
   public:
    HeldPhases(RunApp& app, orchestration::RunSettings settings)
        : EnginePhases(app._run_window(), std::move(settings)), app_(app) {}
    int run_documents(const std::string& folder, const std::string& dst) override {
      if (!app_.hold_phase2) return EnginePhases::run_documents(folder, dst);
      app_.in_phase2 = true;
      while (!app_._check_pause_or_cancel()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      held_cancelled_ = true;
      return 0;
    }
    bool phase2_cancelled() override { return held_cancelled_ || EnginePhases::phase2_cancelled(); }

   private:
    RunApp& app_;
    bool held_cancelled_ = false;
  };
  std::unique_ptr<orchestration::RunPhases> _make_run_phases(orchestration::RunSettings settings) override {
    return std::make_unique<HeldPhases>(*this, std::move(settings));
  }
  ScriptedWindowDialogs* dialogs = nullptr;
  std::atomic<int> shutdowns{0};
  std::atomic<bool> catalog_fault{false};
  std::atomic<bool> hold_phase2{false};
  std::atomic<bool> in_phase2{false};
};

RoundedButton& button(const std::shared_ptr<tk::Widget>& w) { return *dynamic_cast<RoundedButton*>(w.get()); }

std::string pane_text(KestrixApp& app) { return app.eval(app.txt_log, "get", "1.0", "end-1c"); }
std::string status_text(KestrixApp& app) { return app.eval(app.lbl_status, "cget", "-text"); }

// Pumps the window until the run is over (no worker alive, nothing processing) or 120 s passed.
void wait_run_end(KestrixApp& app) {
  test::pump_events_until(app, [&] { return !app.is_processing.load() && !app._active_worker_alive(); }, 120000);
  app.update();
}

void set_folders(KestrixApp& app, const std::vector<std::string>& sources, const std::string& dst) {
  app.source_dirs = sources;
  app._refresh_source_listbox();
  app.var_dst.set(dst);
}

void select_phases(KestrixApp& app, bool p1, bool p2, bool p3) {
  app.var_exec_p1.set(p1);
  app.var_exec_p2.set(p2);
  app.var_exec_p3.set(p3);
}

}  // namespace

class ExecuteOrganizationTest : public test::FreshHome {
 protected:
  std::string lib() {
    fs::create_directories(home / "Library");
    return (home / "Library").string();
  }
};

TEST_F(ExecuteOrganizationTest, AClickWhileARunOrTheReviewOrAPreparationIsUnderWayDoesNothing) {
  RunApp app;
  set_folders(app, {}, lib());
  select_phases(app, false, false, true);
  const std::string before = pane_text(app);
  app.is_processing = true;
  app._start_unified_execution_flow();
  app.is_processing = false;
  app._sim_modal_open = true;
  app._start_unified_execution_flow();
  app._sim_modal_open = false;
  app._preflight_preparing = true;
  app._start_unified_execution_flow();
  app._preflight_preparing = false;
  app.update();
  EXPECT_EQ(pane_text(app), before);
  EXPECT_TRUE(app.dialogs->shown().empty());
  EXPECT_FALSE(app._active_worker_alive());
}

TEST_F(ExecuteOrganizationTest, APendingCheckpointLeadsToTheResumeChoiceInsteadOfARun) {
  RunApp app;
  set_folders(app, {}, lib());
  app._last_generated_report_path = "/kept/report.html";
  ExecutionSnapshot snap;
  snap.dst_root = lib();
  app._save_incomplete_session(snap, "phase3", {"phase1"}, "", "running");
  app.dialogs->answer_yes_no(false);  // not resumed
  app.dialogs->answer_yes_no(false);  // not reverted
  app._start_unified_execution_flow();
  const auto asked = app.dialogs->shown("yesno");
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].title, app.t("resume_prompt_title"));
  EXPECT_EQ(app._last_generated_report_path, "/kept/report.html");
  EXPECT_EQ(pane_text(app).find("Execute Organization triggered"), std::string::npos);
}

TEST_F(ExecuteOrganizationTest, OnlyPhase2WithAnotherProfileAsksForAPhase) {
  RunApp app;
  set_folders(app, {}, lib());
  app._select_profile("music");
  select_phases(app, false, true, false);
  app._start_unified_execution_flow();
  const auto warnings = app.dialogs->shown("warning");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].title, "Warning");
  EXPECT_EQ(warnings[0].text, "Please select at least one phase before executing.");
}

TEST_F(ExecuteOrganizationTest, Phase3AloneStartsTheContinuousWorkerWithoutSourcesOrChecklist) {
  RunApp app;
  set_folders(app, {}, lib());
  select_phases(app, false, true, true);
  app._start_unified_execution_flow();
  EXPECT_TRUE(app.is_processing.load());
  EXPECT_EQ(button(app.btn_execute_org)._state, "disabled");
  wait_run_end(app);
  EXPECT_TRUE(app.dialogs->preflight_requests().empty());
  EXPECT_NE(pane_text(app).find("\u26A1 Execute Organization triggered (Phase 2 -> Phase 3)..."), std::string::npos);
  EXPECT_NE(pane_text(app).find("Phase 3 Completed: 0 similar clusters detected."), std::string::npos);
  EXPECT_EQ(status_text(app), app.t("msg_pipeline_done"));
  ASSERT_EQ(app.dialogs->shown("info").size(), 1u);
  EXPECT_FALSE(fs::exists(app.incomplete_session_path));
  EXPECT_EQ(button(app.btn_execute_org)._state, "normal");
}

TEST_F(ExecuteOrganizationTest, ACancelledChecklistLeavesTheWindowIdleWithTheCountsKept) {
  RunApp app;
  const test::GeneratedTree tree = test::make_generated_tree(home / "src");
  set_folders(app, {tree.photos.string()}, lib());
  select_phases(app, true, false, true);
  app.dialogs->answer_preflight(false);
  app._start_unified_execution_flow();
  EXPECT_TRUE(app._preflight_preparing.load());
  EXPECT_EQ(button(app.btn_execute_org)._state, "disabled");
  EXPECT_EQ(status_text(app), app.t("msg_calc_bg"));
  // A second click meanwhile does nothing, even with the button enabled by something else.
  button(app.btn_execute_org).config({{"state", "normal"}});
  app._start_unified_execution_flow();
  test::pump_until(app, [&] { return !app._preflight_preparing.load(); });
  app.update();
  ASSERT_EQ(app.dialogs->preflight_requests().size(), 1u);
  const PreflightChecklistRequest& r = app.dialogs->preflight_requests()[0];
  EXPECT_EQ(r.src_dirs, std::vector<std::string>{tree.photos.string()});
  EXPECT_EQ(r.profile, "photos");
  EXPECT_NE(std::find(r.target_exts.begin(), r.target_exts.end(), ".jpg"), r.target_exts.end());
  EXPECT_NE(std::find(r.target_exts.begin(), r.target_exts.end(), ".mp4"), r.target_exts.end());
  EXPECT_EQ(r.archive_count, 0);
  EXPECT_FALSE(app.is_processing.load());
  EXPECT_EQ(button(app.btn_execute_org)._state, "normal");
  EXPECT_EQ(status_text(app), "Ready to operate.");
  EXPECT_EQ(app._last_run_before_stats.value("total_files", -1), static_cast<int>(tree.photo_files.size()));
  const std::string pane = pane_text(app);
  EXPECT_NE(pane.find("\u26A1 Execute Organization triggered (Phase 1 -> Phase 3)..."), std::string::npos);
  EXPECT_EQ(std::count(pane.begin(), pane.end(), '\n') >= 0, true);
  EXPECT_EQ(pane.find("Starting Phase 1"), std::string::npos);
}

TEST_F(ExecuteOrganizationTest, AContinuousWorkerThatCannotStartEndsWithTheErrorScreenAndNoShutdown) {
  // Road B, and the follow-up of a finished Phase 1.
  for (const bool with_phase1 : {false, true}) {
    RunApp app;
    const test::GeneratedTree tree = test::make_generated_tree(home / ("src" + std::to_string(with_phase1)));
    set_folders(app, {tree.music.string()}, lib());
    app._select_profile("music");
    select_phases(app, with_phase1, false, true);
    app.var_shutdown.set(true);
    app._worker_start_fault = [](const std::string& name) {
      if (name == "ContinuousPipeline") throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    app.dialogs->answer_preflight(true);
    app._start_unified_execution_flow();
    if (with_phase1) test::pump_until(app, [&] { return !app._preflight_preparing.load(); });
    wait_run_end(app);
    EXPECT_EQ(app.shutdowns.load(), 0) << with_phase1;
    ASSERT_EQ(app.dialogs->shown("error").size(), 1u) << with_phase1;
    EXPECT_TRUE(app.dialogs->shown("info").empty()) << with_phase1;
    EXPECT_EQ(status_text(app).rfind(app.t("msg_error") + ": ", 0), 0u) << status_text(app);
    EXPECT_EQ(button(app.btn_execute_org)._state, "normal");
    if (with_phase1) {
      // The checkpoint names the next phase, so the next click offers to resume from there.
      const auto cp = app._load_incomplete_session();
      ASSERT_TRUE(cp.has_value());
      EXPECT_EQ(cp->value("current_phase", ""), "phase3");
      EXPECT_EQ(cp->value("status", ""), "running");
      EXPECT_NE(pane_text(app).find("\u274C [PHASE 1 FATAL ERROR] "), std::string::npos);
    }
  }
}

TEST_F(ExecuteOrganizationTest, AWorkerStepThatFailsEndsWithTheErrorScreenInsteadOfStayingBusy) {
  RunApp app;
  const test::GeneratedTree tree = test::make_generated_tree(home / "src");
  set_folders(app, {tree.music.string()}, lib());
  app._select_profile("music");
  select_phases(app, true, false, false);
  app.var_shutdown.set(true);
  app.catalog_fault = true;
  app.dialogs->answer_preflight(true);
  app._start_unified_execution_flow();
  test::pump_until(app, [&] { return !app._preflight_preparing.load(); });
  wait_run_end(app);
  EXPECT_FALSE(app.is_processing.load());
  EXPECT_EQ(app.shutdowns.load(), 0);
  ASSERT_EQ(app.dialogs->shown("error").size(), 1u);
  EXPECT_EQ(app.dialogs->shown("error")[0].text, "injected catalog folder failure");
  EXPECT_TRUE(app.dialogs->shown("info").empty());
  EXPECT_NE(pane_text(app).find("\u274C [PHASE 1 FATAL ERROR] injected catalog folder failure"), std::string::npos);
  EXPECT_EQ(button(app.btn_execute_org)._state, "normal");
  for (int i = 0; i < 3; ++i) app.update();
}

TEST_F(ExecuteOrganizationTest, AMusicRunFilesTheTreeAndLeavesNoCheckpoint) {
  RunApp app;
  const test::GeneratedTree tree = test::make_generated_tree(home / "src");
  const std::string dst = lib();
  set_folders(app, {tree.music.string()}, dst);
  app._select_profile("music");
  app.var_copy_only.set(true);
  select_phases(app, true, false, true);
  app.dialogs->answer_preflight(true);
  // A cancel left over from an earlier run does not stop this one.
  app._cancel_event.set();
  app._start_unified_execution_flow();
  test::pump_until(app, [&] { return !app._preflight_preparing.load(); });
  wait_run_end(app);
  const std::string pane = pane_text(app);
  EXPECT_TRUE(app.dialogs->shown("error").empty()) << pane;
  EXPECT_EQ(status_text(app), app.t("msg_pipeline_done")) << pane;
  EXPECT_FALSE(fs::exists(app.incomplete_session_path));
  EXPECT_TRUE(fs::exists(fs::path(dst) / ("Kestrix " + app.var_coll_suffix.get()) / "Collection_General_Report.html"))
      << pane;
  EXPECT_NE(pane.find("\U0001F680 Starting Phase 1 [MUSIC] across 1 folder(s)..."), std::string::npos);
  EXPECT_NE(pane.find("\u2714 Phase 1 completed for profile MUSIC!"), std::string::npos);
  EXPECT_NE(pane.find("\u25B6 [Phase 3]"), std::string::npos);
  EXPECT_EQ(app._run_journal().phase_manifests().count("phase1"), 1u);
}

// The library is the run's only while the run goes on: once it has ended (its Phase 1 alone, Phase
// 1 handing on to Phase 3, Phase 3 alone going on in the last run's manifest), another process
// takes its lock, though the window stays open; while that process holds it, the next run is
// refused at its start and changes nothing.
TEST_F(ExecuteOrganizationTest, TheLibraryIsFreeForAnotherProcessOnceEachRunHasEnded) {
  RunApp app;
  const test::GeneratedTree tree = test::make_generated_tree(home / "src");
  const std::string dst = lib();
  set_folders(app, {tree.music.string()}, dst);
  app._select_profile("music");
  app.var_copy_only.set(true);
  struct Phases {
    bool p1, p3;
  };
  for (const Phases phases : {Phases{true, false}, Phases{true, true}, Phases{false, true}}) {
    SCOPED_TRACE(std::string(phases.p1 ? "1" : "") + (phases.p3 ? "3" : ""));
    select_phases(app, phases.p1, false, phases.p3);
    if (phases.p1) app.dialogs->answer_preflight(true);
    app._start_unified_execution_flow();
    test::pump_until(app, [&] { return !app._preflight_preparing.load(); });
    wait_run_end(app);
    EXPECT_TRUE(app.dialogs->shown("error").empty()) << pane_text(app);
    ASSERT_TRUE(app._run_journal().primary().has_value()) << "the run's manifest stays current";
    EXPECT_TRUE(test::LibraryHolder::free_for_another_process(dst)) << "the idle window still holds the library";
    EXPECT_FALSE(fs::exists(library_lock_path(dst)));
  }

  test::LibraryHolder other(dst);
  ASSERT_TRUE(other.held());
  std::map<std::string, std::string> before;
  for (const auto& e : fs::recursive_directory_iterator(dst)) {
    if (e.is_regular_file()) before[e.path().string()] = calc_sha256(e.path().string());
  }
  select_phases(app, false, false, true);
  app._start_unified_execution_flow();
  wait_run_end(app);
  const auto errors = app.dialogs->shown("error");
  ASSERT_EQ(errors.size(), 1u) << pane_text(app);
  EXPECT_EQ(errors[0].text.rfind("\u26D4 Another run is filing into the library '" + dst + "' right now", 0), 0u)
      << errors[0].text;
  std::map<std::string, std::string> after;
  for (const auto& e : fs::recursive_directory_iterator(dst)) {
    if (e.is_regular_file()) after[e.path().string()] = calc_sha256(e.path().string());
  }
  EXPECT_EQ(after, before);
}

// ---- Moving runs whose journal or library fails under them ----

// The file a descriptor is open on.
std::string path_of_fd(int fd) {
  std::error_code ec;
  return fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec).string();
}

// Every manifest line of the files `dir` holds whose names begin with "manifest_".
std::vector<JsonValue> manifest_lines_in(const fs::path& dir) {
  std::vector<JsonValue> out;
  if (!fs::is_directory(dir)) return out;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (!e.path().filename().string().starts_with("manifest_")) continue;
    std::istringstream in(test::read_file(e.path()));
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line != "\r") out.push_back(json_loads(line));
    }
  }
  return out;
}

// Prepares a moving music run (Phase 1 only) of `music` into `lib`, its checklist confirmed.
void prepare_moving_music_run(RunApp& app, const fs::path& music, const fs::path& lib) {
  set_folders(app, {music.string()}, lib.string());
  app._select_profile("music");
  app.var_copy_only.set(false);
  select_phases(app, true, false, false);
  app.dialogs->answer_preflight(true);
}

TEST_F(ExecuteOrganizationTest, AMovingMusicRunWithAFullLogVolumeJournalsEveryMoveInTheLibrarysCopy) {
  for (const bool mirror_full_too : {false, true}) {
    test::TempDir src_dir;
    const test::GeneratedTree tree = test::make_generated_tree(src_dir / "src");
    const fs::path lib = src_dir / "Library";
    fs::create_directories(lib);
    std::map<std::string, std::string> sha_before;
    for (const auto& f : tree.music_files) sha_before[f.string()] = calc_sha256(f.string());
    RunApp app;
    prepare_moving_music_run(app, tree.music, lib);
    const std::string logs = app.log_dir;
    const std::string history = (lib / "Kestrix History").string();
    FileSystemOps ops = real_file_system_ops();
    ops.write_all = [&](int fd, std::string_view data) {
      const std::string at = path_of_fd(fd);
      const bool refused = at.starts_with(logs + "/manifest_") || (mirror_full_too && at.starts_with(history + "/manifest_"));
      if (refused) return ENOSPC;
      return real_file_system_ops().write_all(fd, data);
    };
    ScopedFileSystemOps scoped(ops);
    app._start_unified_execution_flow();
    test::pump_until(app, [&] { return !app._preflight_preparing.load(); });
    wait_run_end(app);
    const std::string pane = pane_text(app);
    const std::vector<JsonValue> in_log = manifest_lines_in(logs);
    const std::vector<JsonValue> in_lib = manifest_lines_in(history);
    EXPECT_TRUE(in_log.empty()) << "the log volume took no line";
    // The moves (the generated covers and sidecars have lines of their own).
    std::set<std::string> journalled;
    std::vector<JsonValue> moves;
    for (const JsonValue& line : in_lib) {
      if (line.at("action") != "moved_atomic") continue;
      journalled.insert(line.at("original_src").get<std::string>());
      moves.push_back(line);
    }
    // Every music file: moved with its line in the library's copy, or still where it was.
    for (const auto& f : tree.music_files) {
      if (journalled.count(f.string()) != 0) {
        EXPECT_FALSE(fs::exists(f)) << f;
      } else {
        ASSERT_TRUE(fs::exists(f)) << f << "\n" << pane;
        EXPECT_EQ(calc_sha256(f.string()), sha_before[f.string()]);
      }
    }
    for (const JsonValue& line : moves) {
      EXPECT_EQ(calc_sha256(line.at("final_dst").get<std::string>()), sha_before[line.at("original_src").get<std::string>()]);
    }
    if (!mirror_full_too) {
      EXPECT_EQ(journalled.size(), tree.music_files.size()) << pane;
      EXPECT_TRUE(app.dialogs->shown("error").empty()) << pane;
      EXPECT_NE(pane.find("\u26A0\uFE0F [MANIFEST WARNING] The log folder's manifest takes no more lines"),
                std::string::npos)
          << pane;
    } else {
      // No copy takes a line: nothing moves, and the run ends with the error, never as done.
      EXPECT_TRUE(journalled.empty());
      ASSERT_EQ(app.dialogs->shown("error").size(), 1u) << pane;
      EXPECT_NE(app.dialogs->shown("error")[0].text.find("The run manifest cannot be written"), std::string::npos);
      EXPECT_NE(status_text(app), app.t("msg_phase1_done"));
      EXPECT_EQ(pane.find("completed"), std::string::npos) << pane;
      EXPECT_NE(pane.find("\u274C [PHASE 1 FATAL ERROR] The run manifest cannot be written"), std::string::npos) << pane;
      // The resume is offered once the volume has room again.
      EXPECT_TRUE(fs::exists(app.incomplete_session_path)) << pane;
    }
  }
}

TEST_F(ExecuteOrganizationTest, ALibraryDriveRemovedMidRunIsNotRecreatedAndTheRunEndsWithTheError) {
  test::TempDir src_dir;
  const test::GeneratedTree tree = test::make_generated_tree(src_dir / "src");
  const fs::path lib = src_dir / "Library";
  fs::create_directories(lib);
  if (::mount("kestrix-library", lib.c_str(), "tmpfs", 0, "size=64m") != 0) GTEST_SKIP() << "mounting needs root";
  struct Unmount {
    fs::path at;
    bool mounted = true;
    ~Unmount() {
      if (mounted) ::umount2(at.c_str(), MNT_DETACH);
    }
  } unmount{lib};
  std::map<std::string, std::string> sha_before;
  for (const auto& f : tree.music_files) sha_before[f.string()] = calc_sha256(f.string());
  RunApp app;
  prepare_moving_music_run(app, tree.music, lib);
  // The drive goes right after the first file is committed into it.
  FileSystemOps ops = real_file_system_ops();
  std::atomic<int> commits{0};
  ops.rename_no_replace = [&](const std::string& from, const std::string& to) {
    const int err = real_file_system_ops().rename_no_replace(from, to);
    if (err == 0 && to.starts_with(lib.string() + "/") && ++commits == 1) {
      unmount.mounted = ::umount2(lib.c_str(), MNT_DETACH) != 0;
    }
    return err;
  };
  ScopedFileSystemOps scoped(ops);
  app._start_unified_execution_flow();
  test::pump_until(app, [&] { return !app._preflight_preparing.load(); });
  wait_run_end(app);
  const std::string pane = pane_text(app);
  ASSERT_FALSE(unmount.mounted) << pane;
  // The empty mount point was not written into.
  EXPECT_TRUE(fs::is_empty(lib)) << pane;
  // Every source not journalled before the drive went is still in place, unchanged.
  std::set<std::string> journalled;
  for (const JsonValue& line : manifest_lines_in(app.log_dir)) {
    if (line.at("action") == "moved_atomic") journalled.insert(line.at("original_src").get<std::string>());
  }
  EXPECT_LE(journalled.size(), 1u);
  for (const auto& f : tree.music_files) {
    if (journalled.count(f.string()) != 0) continue;
    ASSERT_TRUE(fs::exists(f)) << f << "\n" << pane;
    EXPECT_EQ(calc_sha256(f.string()), sha_before[f.string()]);
  }
  ASSERT_EQ(app.dialogs->shown("error").size(), 1u) << pane;
  EXPECT_NE(app.dialogs->shown("error")[0].text.find("The library folder '" + lib.string() + "' is gone"),
            std::string::npos)
      << app.dialogs->shown("error")[0].text;
  EXPECT_NE(pane.find("\u2716 [LIBRARY GONE] The library folder '" + lib.string() + "' is gone"), std::string::npos)
      << pane;
  EXPECT_NE(status_text(app), app.t("msg_phase1_done"));
}

TEST_F(ExecuteOrganizationTest, TheRefreshNeverTakesAnotherCollectionsCatalog) {
  RunApp app;
  const std::string dst = lib();
  const fs::path folder = fs::path(dst) / "Kestrix media";
  fs::create_directories(folder);
  test::write_file(folder / "Collection_General_Report.html", "this collection");
  {
    // Only another collection's catalog, without a preserved file.
    SQLiteCatalogEngine other(app._get_catalog_db_path(dst, "Kestrix other", std::string(), true));
    other.register_processed("/src/x.jpg", 1, "s", "p", "image", "2020-01-01 00:00:00", "General", "/lib/x.jpg",
                             "DUPLICATE");
    other.close();
  }
  EXPECT_FALSE(fs::exists(app._resolve_existing_catalog_db(dst, "Kestrix media", "")));
  ExecutionSnapshot snap;
  snap.dst_root = dst;
  app._refresh_html_report_safe(dst, snap);
  EXPECT_EQ(test::read_file(folder / "Collection_General_Report.html"), "this collection");
}

TEST_F(ExecuteOrganizationTest, TheResumeCancelledButtonFinishesARunCancelledInPhase2) {
  RunApp app;
  const test::GeneratedTree tree = test::make_generated_tree(home / "src");
  set_folders(app, {tree.photos.string()}, lib());
  select_phases(app, true, true, false);
  app.hold_phase2 = true;
  app.dialogs->answer_preflight(true);
  app._start_unified_execution_flow();
  test::pump_events_until(app, [&] { return app.in_phase2.load(); }, 60000);
  ASSERT_TRUE(app.in_phase2.load());
  app.dialogs->answer_yes_no(true);  // the cancel's confirmation
  test::click_rounded_button(app, button(app.btn_cancel_exec));
  wait_run_end(app);
  EXPECT_EQ(status_text(app), app.t("status_cancelled"));
  ASSERT_EQ(app.eval("winfo", "manager", button(app.btn_resume_cancelled).path()), "pack");

  app.hold_phase2 = false;
  test::click_rounded_button(app, button(app.btn_resume_cancelled));
  wait_run_end(app);
  EXPECT_EQ(status_text(app), app.t("msg_pipeline_done")) << pane_text(app);
  EXPECT_FALSE(fs::exists(app.incomplete_session_path));
  EXPECT_NE(app.eval("winfo", "manager", button(app.btn_resume_cancelled).path()), "pack");
  EXPECT_EQ(app.dialogs->preflight_requests().size(), 1u);
  EXPECT_EQ(app.shutdowns.load(), 0);
}

// ---- A photo run into a library volume that fills up ----

namespace {

// Camera photos of twelve scenes, as many as hold at least `bytes` together: the scenes again
// with a few bytes of their own after the picture (each of another content).
std::vector<fs::path> camera_photos(const fs::path& dir, std::int64_t bytes) {
  initialize_image_library();
  std::vector<fs::path> out;
  std::int64_t total = 0;
  for (int i = 0; total < bytes || i < 12; ++i) {
    const fs::path p = dir / ("IMG_" + std::to_string(1000 + i) + ".jpg");
    if (i < 12) {
      const std::string day = (i < 9 ? "0" : "") + std::to_string(1 + i);
      test::write_camera_photo(p, test::camera_scene(1400, 1050, 10 + i), "2021:03:" + day + " 10:00:00", 90);
    } else {
      fs::copy_file(out[static_cast<std::size_t>(i % 12)], p);
      std::ofstream(p, std::ios::app | std::ios::binary) << "copy " << i;
    }
    total += static_cast<std::int64_t>(fs::file_size(p));
    out.push_back(p);
  }
  return out;
}

// What a full-volume run left: the library's photos, the catalog's rows, the sources, the screens.
struct FullVolumeOutcome {
  std::int64_t photos = 0, in_library = 0, rows = 0, at_source = 0;
  std::string error_text, pane;
  std::vector<std::string> skipped_targets;  // the skipped-items report's copies, in order
};

// A moving or copying photo run (Phase 1) of `photos` into `lib` through the window.
FullVolumeOutcome run_into_full_volume(const std::vector<fs::path>& photos, const fs::path& lib, bool copy_only) {
  std::map<std::string, std::string> sha_before;
  for (const fs::path& p : photos) sha_before[p.string()] = calc_sha256(p.string());
  FullVolumeOutcome out;
  out.photos = static_cast<std::int64_t>(photos.size());
  std::string catalog;
  {
    RunApp app;
    fs::remove(app.incomplete_session_path);  // an earlier run's checkpoint would offer its resume
    set_folders(app, {photos.front().parent_path().string()}, lib.string());
    app._select_profile("photos");
    app.var_copy_only.set(copy_only);
    select_phases(app, true, false, false);
    app.dialogs->answer_preflight(true);
    app._start_unified_execution_flow();
    test::pump_until(app, [&] { return !app._preflight_preparing.load(); });
    wait_run_end(app);
    out.pane = pane_text(app);
    const auto errors = app.dialogs->shown("error");
    EXPECT_EQ(errors.size(), 1u) << out.pane;
    if (!errors.empty()) out.error_text = errors[0].text;
    EXPECT_NE(status_text(app), app.t("msg_phase1_done"));
    catalog = CatalogLocator::get_catalog_db_path(lib.string(), "Kestrix " + app.var_coll_suffix.get());
    out.skipped_targets = app._skipped_csv_targets();
  }
  std::multiset<std::string> library;
  const fs::path collection = fs::path(catalog).parent_path() / "Kestrix media";
  if (fs::exists(collection)) {
    for (const auto& e : fs::recursive_directory_iterator(collection)) {
      if (e.is_regular_file() && e.path().extension() == ".jpg") library.insert(calc_sha256(e.path().string()));
    }
  }
  out.in_library = static_cast<std::int64_t>(library.size());
  if (fs::exists(catalog)) {
    SQLite::Database db(catalog, SQLite::OPEN_READONLY);
    out.rows = db.execAndGet("SELECT COUNT(*) FROM catalog WHERE status = 'COMPLETED';").getInt64();
  }
  // Every photo is whole at its source or once in the library (both, when copied): never lost.
  for (const fs::path& p : photos) {
    const std::string sha = sha_before.at(p.string());
    const bool stayed = fs::exists(p);
    out.at_source += stayed ? 1 : 0;
    if (stayed) {
      EXPECT_EQ(calc_sha256(p.string()), sha) << p;
    }
    EXPECT_LE(library.count(sha), 1u) << p;
    if (!copy_only) {
      EXPECT_EQ(stayed ? 0u : 1u, library.count(sha)) << p;
    }
  }
  return out;
}

// What the run's end must say about it: the files not copied and the rows not written, each
// counted; no line that says the library holds no file while photos are there.
void expect_true_end(const FullVolumeOutcome& o, bool copy_only) {
  SCOPED_TRACE(o.pane);
  EXPECT_GT(o.in_library, 0) << "the volume took no photo";
  EXPECT_LT(o.in_library, o.photos) << "the volume never filled up";
  EXPECT_EQ(o.at_source, copy_only ? o.photos : o.photos - o.in_library);
  const std::int64_t not_copied = o.photos - o.in_library;
  EXPECT_NE(o.error_text.find(std::to_string(not_copied) + " file(s) could not be put into the library"),
            std::string::npos)
      << o.error_text;
  if (o.rows != o.in_library) {
    EXPECT_NE(o.error_text.find(std::to_string(o.in_library - o.rows) + " catalog row(s) could not be written"),
              std::string::npos)
        << o.error_text;
  } else {
    EXPECT_EQ(o.error_text.find("catalog row(s)"), std::string::npos) << o.error_text;
  }
  EXPECT_EQ(o.pane.find(orchestration::NO_REPORT_KEPT_LINE), std::string::npos);
  if (o.rows == 0) {
    EXPECT_NE(o.pane.find(t_text("English", "msg_no_report_catalog_short", {{"files", o.in_library}})),
              std::string::npos);
  }
  std::cout << "[full volume, " << (copy_only ? "copy" : "move") << "] " << o.photos << " photos: " << o.in_library
            << " in the library, " << o.rows << " catalog row(s); end box: " << o.error_text << "\n";
}

// The rows of a skipped-items CSV (its header left out); 0 when it is not there.
std::size_t csv_rows(const std::string& path) {
  if (!fs::exists(path)) return 0;
  std::ifstream in(path, std::ios::binary);
  std::size_t lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  return lines == 0 ? 0 : lines - 1;
}

// The run's end tells the truth about the skipped-items report: a copy that holds every row is
// the one named as saved, each copy that misses rows is named as not written (and holds fewer
// rows, or is not there: never an empty file), and no copy that misses rows is called saved.
// With `library_full`, the library volume was full when the rows came: its copies hold none.
void expect_skipped_report_told_truly(const FullVolumeOutcome& o, bool library_full) {
  SCOPED_TRACE(o.pane);
  ASSERT_EQ(o.skipped_targets.size(), 3u);
  const std::string saved = "\U0001F4CB Skipped Report CSV saved (";
  const std::size_t saved_at = o.pane.find(saved);
  ASSERT_NE(saved_at, std::string::npos) << "the copy in the log folder holds every row";
  const std::size_t count_at = saved_at + saved.size();
  const std::int64_t count = std::stoll(o.pane.substr(count_at, o.pane.find(' ', count_at) - count_at));
  EXPECT_GE(count, o.photos - o.in_library) << "each file left behind is a row";
  EXPECT_EQ(o.pane.find(saved, saved_at + 1), std::string::npos) << "one copy is named as saved";
  const std::string saved_path = o.pane.substr(o.pane.find("): ", count_at) + 3, o.skipped_targets[2].size() + 200);
  bool named_saved = false;
  for (const std::string& target : o.skipped_targets) {
    SCOPED_TRACE(target);
    const bool told_missing =
        o.pane.find("\u26A0\uFE0F [REPORT ERROR] Could not write " + target + " (") != std::string::npos;
    const std::size_t rows = csv_rows(target);
    if (told_missing) {
      EXPECT_LT(static_cast<std::int64_t>(rows), count);
      if (fs::exists(target)) {
        EXPECT_GT(fs::file_size(target), 0u) << "an empty report is not left";
      }
      EXPECT_NE(saved_path.rfind(target, 0), 0u) << "a copy that misses rows is never called saved";
    } else {
      EXPECT_EQ(static_cast<std::int64_t>(rows), count);
      if (!named_saved) {
        EXPECT_EQ(saved_path.rfind(target, 0), 0u);
        named_saved = true;
      }
    }
    if (library_full && target != o.skipped_targets[2]) {
      EXPECT_TRUE(told_missing);
      EXPECT_FALSE(fs::exists(target));
    }
  }
  EXPECT_TRUE(named_saved);
}

// A source card of its own with the photos and an empty library folder, for one mode.
std::pair<std::vector<fs::path>, fs::path> run_folders(const fs::path& home, const std::vector<fs::path>& photos,
                                                       bool copy_only) {
  const fs::path src = home / (copy_only ? "card-copy" : "card-move");
  fs::create_directories(src);
  std::vector<fs::path> run_photos;
  for (const fs::path& p : photos) {
    fs::copy_file(p, src / p.filename());
    run_photos.push_back(src / p.filename());
  }
  const fs::path lib = home / (copy_only ? "Library-copy" : "Library-move");
  fs::create_directories(lib);
  return {run_photos, lib};
}

}  // namespace

// The volume is a budget of bytes shared by the copies and the catalog (a seam: no mount needed),
// so that it fills up in the middle of the run, the catalog's batch with it.
TEST_F(ExecuteOrganizationTest, APhotoRunIntoAFullLibraryVolumeCountsEveryFileAndRowThatDidNotGetIn) {
  const std::vector<fs::path> photos = camera_photos(home / "card", 0);
  std::int64_t bytes = 0;
  for (const fs::path& p : photos) bytes += static_cast<std::int64_t>(fs::file_size(p));
  for (const bool copy_only : {true, false}) {
    SCOPED_TRACE(copy_only ? "copy" : "move");
    const auto [run_photos, lib] = run_folders(fs::path(home.str()), photos, copy_only);
    // Room for about half of the photos, the catalog and the journal's copy.
    test::FullVolume volume(lib.string(), bytes / 2);
    FileSystemOps ops = volume.ops();
    ops.sleep = [](std::chrono::duration<double>) {};  // the retries of a full volume, without their waits
    FullVolumeOutcome outcome;
    {
      ScopedFileSystemOps scoped(ops);
      outcome = run_into_full_volume(run_photos, lib, copy_only);
    }
    EXPECT_GT(volume.refused_writes(), 0);
    expect_true_end(outcome, copy_only);
    expect_skipped_report_told_truly(outcome, /*library_full=*/true);
    // The log folder's copy is named after the second the run ended in: the next run, which may
    // end in the same second, starts its own.
    if (outcome.skipped_targets.size() == 3) fs::remove(outcome.skipped_targets[2]);
  }
}

// The same on a real volume of 20 MB, where the test may mount one.
TEST_F(ExecuteOrganizationTest, APhotoRunIntoAFull20MegabyteTmpfsCountsEveryFileAndRowThatDidNotGetIn) {
  const std::vector<fs::path> photos = camera_photos(home / "card", std::int64_t{30} << 20);
  for (const bool copy_only : {true, false}) {
    SCOPED_TRACE(copy_only ? "copy" : "move");
    const auto [run_photos, lib] = run_folders(fs::path(home.str()), photos, copy_only);
    if (::mount("kestrix-full", lib.c_str(), "tmpfs", 0, "size=20m") != 0) GTEST_SKIP() << "mounting needs root";
    struct Unmount {
      fs::path at;
      ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{lib};
    FileSystemOps ops = real_file_system_ops();
    ops.sleep = [](std::chrono::duration<double>) {};
    FullVolumeOutcome outcome;
    {
      ScopedFileSystemOps scoped(ops);
      outcome = run_into_full_volume(run_photos, lib, copy_only);
    }
    expect_true_end(outcome, copy_only);
    expect_skipped_report_told_truly(outcome, /*library_full=*/false);
    // The log folder's copy is named after the second the run ended in: the next run, which may
    // end in the same second, starts its own.
    if (outcome.skipped_targets.size() == 3) fs::remove(outcome.skipped_targets[2]);
  }
}
