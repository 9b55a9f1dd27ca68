// Whole runs on the real main window driven with the pointer (XTest) over a generated tree: the
// folders set through the window's choosers, the phases ticked, Execute Organization and the
// pre-flight checklist's boxes and confirm clicked, screenshots at the checklist and at the end;
// then a music run. And pause and resume in Phase 1, cancel in Phase 2 through the buttons, with
// the next click offering the resume that completes the run.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "app_fixture.hpp"
#include "kestrix/app_main/kestrix_app.hpp"
#include "kestrix/host_contract/window_dialogs.hpp"
#include "kestrix/io_atomic/paths/file_system_ops.hpp"
#include "kestrix/io_atomic/files/hashes.hpp"
#include "kestrix/io_atomic/formats/json_text.hpp"
#include "kestrix/ui_modals/dialogs_basic/tk_confirmation_dialogs.hpp"
#include "kestrix/ui_modals/widgets/rounded_button.hpp"
#include "photo_ingest_slow_calls.hpp"
#include "run_tree_fixture.hpp"
#include "support/screenshot.hpp"
#include "support/xtest_input.hpp"

using namespace kestrix;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The pre-flight checklist is the real window; every other dialog answers from a script.
class HybridDialogs final : public WindowDialogs {
 public:
  explicit HybridDialogs(tk::Interp& tk) : real(tk) {}
  TkConfirmationDialogs real;
  ScriptedWindowDialogs scripted;
  int checklists = 0;

  void show_warning(const std::string& p, const std::string& t, const std::string& x) override { scripted.show_warning(p, t, x); }
  void show_error(const std::string& p, const std::string& t, const std::string& x) override { scripted.show_error(p, t, x); }
  void show_info(const std::string& p, const std::string& t, const std::string& x) override { scripted.show_info(p, t, x); }
  bool ask_yes_no(const std::string& p, const std::string& t, const std::string& x) override { return scripted.ask_yes_no(p, t, x); }
  bool ask_yes_no_warning(const std::string& p, const std::string& t, const std::string& x) override {
    return scripted.ask_yes_no_warning(p, t, x);
  }
  void open_preflight_checklist(PreflightChecklistRequest request) override {
    ++checklists;
    real.open_preflight_checklist(std::move(request));
  }
  void open_deferred_folders(DeferredFoldersRequest request) override { scripted.open_deferred_folders(std::move(request)); }
  void open_privacy_terms(PrivacyTermsRequest request) override { scripted.open_privacy_terms(std::move(request)); }
  std::string choose_directory(const std::string& p, const std::string& t, const std::string& i) override {
    return scripted.choose_directory(p, t, i);
  }
  std::string ask_open_filename(const std::string& p, const std::string& t,
                                const std::vector<std::pair<std::string, std::string>>& f) override {
    return scripted.ask_open_filename(p, t, f);
  }
};

class E2EApp : public KestrixApp {
 public:
  E2EApp() {
    auto d = std::make_unique<HybridDialogs>(interp());
    dialogs = d.get();
    _set_window_dialogs(std::move(d));
  }
  ~E2EApp() override { _thread_registry.close(); }
  void _schedule_system_shutdown() override { ++shutdowns; }
  // While `hold_phase2` is set, the run's document pass waits at its file boundary until a cancel.
  class HeldPhases final : public orchestration::EnginePhases {
   public:
    HeldPhases(E2EApp& app, orchestration::RunSettings settings)
        : EnginePhases(app._run_window(), std::move(settings)), app_(app) {}
    int run_documents(const std::string& folder, const std::string& dst) override {
      if (!app_.hold_phase2) return EnginePhases::run_documents(folder, dst);
      held_cancelled_ = false;
      app_.in_phase2 = true;
      for (int i = 0; i < 3000; ++i) {
        if (app_._check_pause_or_cancel()) {
          held_cancelled_ = true;
          return 0;
        }
        std::this_thread::sleep_for(10ms);
      }
      return 0;
    }
    bool phase2_cancelled() override { return held_cancelled_ || EnginePhases::phase2_cancelled(); }

   private:
    E2EApp& app_;
    bool held_cancelled_ = false;
  };
  std::unique_ptr<orchestration::RunPhases> _make_run_phases(orchestration::RunSettings settings) override {
    return std::make_unique<HeldPhases>(*this, std::move(settings));
  }
  HybridDialogs* dialogs = nullptr;
  std::atomic<int> shutdowns{0};
  std::atomic<bool> hold_phase2{false};
  std::atomic<bool> in_phase2{false};
};

RoundedButton& button(const std::shared_ptr<tk::Widget>& w) { return *dynamic_cast<RoundedButton*>(w.get()); }
std::string pane_text(KestrixApp& app) { return app.eval(app.txt_log, "get", "1.0", "end-1c"); }
std::string status_text(KestrixApp& app) { return app.eval(app.lbl_status, "cget", "-text"); }
int winfo(KestrixApp& app, const char* what, const std::string& path) {
  return static_cast<int>(app.call({"winfo", what, path}).as_int());
}

void settle(KestrixApp& app, std::chrono::milliseconds d = 250ms) {
  const auto end = std::chrono::steady_clock::now() + d;
  while (std::chrono::steady_clock::now() < end) {
    if (!app.do_one_event(false)) std::this_thread::sleep_for(1ms);
  }
}

// A press and release of the left button in the middle of the widget, as a person clicks.
void click(KestrixApp& app, const std::string& path) {
  app.update();
  ASSERT_EQ(app.eval("winfo", "viewable", path), "1") << path;
  const int x = winfo(app, "rootx", path) + winfo(app, "width", path) / 2;
  const int y = winfo(app, "rooty", path) + winfo(app, "height", path) / 2;
  ASSERT_GE(x, 0);
  ASSERT_LT(x, winfo(app, "screenwidth", "."));
  ASSERT_LT(y, winfo(app, "screenheight", ".")) << path << " is below the screen";
  test::xtest_click_at(x, y);
  settle(app);
}

// The widget below "." whose path ends with `suffix`, "" when none (yet).
std::string find_widget(KestrixApp& app, const std::string& suffix, const std::string& root = ".") {
  for (const tk::Obj& child : app.call({"winfo", "children", root}).as_list()) {
    const std::string p = child.str();
    if (p.size() >= suffix.size() && p.compare(p.size() - suffix.size(), suffix.size(), suffix) == 0) return p;
    const std::string deeper = find_widget(app, suffix, p);
    if (!deeper.empty()) return deeper;
  }
  return {};
}

void wait_run_end(KestrixApp& app) {
  test::pump_events_until(app, [&] { return !app.is_processing.load() && !app._active_worker_alive(); }, 180000);
  settle(app);
}

// Ticks or clears a phase box with the pointer until it holds `on`.
void set_box(E2EApp& app, const std::string& box, tk::BooleanVar& var, bool on) {
  if (var.get() != on) click(app, box);
  EXPECT_EQ(var.get(), on) << box;
}

// Answers the real checklist: each of its four boxes cleared and ticked again, then confirm, all
// with the pointer.
void confirm_checklist(E2EApp& app, const std::string& picture) {
  test::pump_until(app, [&] { return !find_widget(app, ".warn.c4").empty(); });
  const std::string confirm = find_widget(app, ".btn_row.confirm");
  ASSERT_FALSE(confirm.empty()) << "the checklist did not open";
  settle(app, 600ms);
  // The boxes open ticked: clearing one locks the confirm button until it is ticked again.
  for (int i = 1; i <= 4; ++i) {
    const std::string box = find_widget(app, ".warn.c" + std::to_string(i));
    click(app, box);
    EXPECT_EQ(app.eval(confirm, "cget", "-state"), "disabled") << box;
    click(app, box);
  }
  EXPECT_EQ(app.eval(confirm, "cget", "-state"), "normal");
  const std::string top = app.eval("winfo", "toplevel", confirm);
  test::grab_window(app, top).save_png(test::screenshot_dir() + "/" + picture);
  click(app, confirm);
}

struct ManifestLine {
  std::string src, dst, action;
};

// A tmpfs of `size` (mount's "size=" form) mounted at `at`, created if need be, for as long as
// the object lives; `mounted` is false where the tests may not mount (not root).
struct TestVolume {
  TestVolume(const fs::path& at, const char* name, const char* size) : at_(at) {
    fs::create_directories(at_);
    mounted = ::mount(name, at_.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) == 0;
  }
  TestVolume(const TestVolume&) = delete;
  TestVolume& operator=(const TestVolume&) = delete;
  ~TestVolume() {
    if (mounted) ::umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted = false;

 private:
  fs::path at_;
};

// Moves the photos of `sources` into `lib` through the window's controls, Phase 1 alone, and
// waits for the run's end; the checklist and the end are saved as screenshots named by `shot`.
void run_photo_move_through_the_window(E2EApp& app, const fs::path& sources, const fs::path& lib,
                                       const std::string& shot, bool copy = false, bool curation_phases = false) {
  app.var_shutdown.set(false);
  settle(app, 800ms);
  MainWindowWidgets& ui = app.ui;
  app.dialogs->scripted.answer_directory(sources.string());
  click(app, ui.btn_add_src->path());
  app.dialogs->scripted.answer_directory(lib.string());
  click(app, ui.btn_brw_dst->path());
  click(app, ui.btn_prof_photos->path());
  set_box(app, ui.chk_copy, app.var_copy_only, copy);
  set_box(app, ui.chk_exec_p1, app.var_exec_p1, true);
  set_box(app, ui.chk_exec_p2, app.var_exec_p2, curation_phases);
  set_box(app, ui.chk_exec_p3, app.var_exec_p3, curation_phases);
  click(app, ui.btn_execute_org->path());
  confirm_checklist(app, "execute_checklist_" + shot + ".png");
  wait_run_end(app);
  test::grab_window(app, ".").save_png(test::screenshot_dir() + "/execute_end_" + shot + ".png");
}

std::vector<ManifestLine> manifest_lines(const std::string& path) {
  std::vector<ManifestLine> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    const JsonValue j = json_loads(line);
    out.push_back({j.value("original_src", ""), j.value("final_dst", ""), j.value("action", "")});
  }
  return out;
}

// Where the manifest's lines took `src`: each line that moves the file where it then was moves
// it on (Phase 1 files it, Phases 2 and 3 move it within the library). "" when no line names it.
std::string final_place(const std::vector<ManifestLine>& lines, const std::string& src) {
  std::string at;
  for (const auto& l : lines) {
    if (l.src == (at.empty() ? src : at)) at = l.dst;
  }
  return at;
}

// Every source file is accounted for: the manifest chains it to an existing file with its
// SHA-256, or the skipped-items report names it. Returns each filed source's final place.
std::map<std::string, std::string> expect_every_source_accounted(const std::vector<fs::path>& sources,
                                                                 const std::map<std::string, std::string>& sha_before,
                                                                 const std::vector<ManifestLine>& lines,
                                                                 const std::string& skipped_csv) {
  std::map<std::string, std::string> filed;
  for (const fs::path& src : sources) {
    const std::string key = src.string();
    const std::string at = final_place(lines, key);
    if (at.empty()) {
      EXPECT_NE(skipped_csv.find(src.filename().string()), std::string::npos) << key << " is not accounted for";
      continue;
    }
    EXPECT_TRUE(fs::exists(at)) << key << " -> " << at;
    if (fs::exists(at)) {
      EXPECT_EQ(calc_sha256(at), sha_before.at(key)) << key << " -> " << at;
    }
    filed[key] = at;
  }
  return filed;
}

bool is_under(const std::string& path, const fs::path& folder) {
  const std::string f = folder.string() + "/";
  return path.compare(0, f.size(), f) == 0;
}

// The media files of a library: everything but the catalogs, reports, journals and the history.
std::vector<std::string> library_media(const fs::path& lib) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(lib)) {
    if (!e.is_regular_file() || is_under(e.path().string(), lib / "Kestrix History")) continue;
    const std::string ext = e.path().extension().string();
    if (ext == ".html" || ext == ".csv" || ext == ".jsonl" || ext == ".json") continue;
    if (e.path().filename().string().find("_catalog.db") != std::string::npos) continue;
    out.push_back(e.path().string());
  }
  return out;
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Two camera photos, an exact copy of the first in a backup folder and a photo a messenger saved,
// named as such.
void write_tile_sources(const fs::path& src) {
  const fs::path first = src / "DCIM" / "IMG_20210612_100000.jpg";
  test::write_camera_photo(first, test::camera_scene(1600, 1200, 1), "2021:06:12 10:00:00");
  test::write_camera_photo(src / "DCIM" / "IMG_20220301_090000.jpg", test::camera_scene(1600, 1200, 3),
                           "2022:03:01 09:00:00");
  fs::create_directories(src / "Backup");
  fs::copy_file(first, src / "Backup" / "IMG_20210612_100000.jpg");
  test::write_camera_photo(src / "WhatsApp" / "Media" / "WhatsApp Images" / "IMG-20210701-WA0001.jpg",
                           test::camera_scene(1600, 1200, 4), "2021:07:01 12:00:00");
}

// The file counts behind the live-diagnostics tiles, by key.
std::map<std::string, std::int64_t> tile_counts(KestrixApp& app) {
  std::map<std::string, std::int64_t> counts;
  std::lock_guard guard(app.ui._live_diag_lock);
  for (const auto& [key, figures] : app.ui._live_diag_stats) counts[key] = figures.count;
  return counts;
}

// Each tile shows its count of `expected`.
void expect_tiles_show(KestrixApp& app, const std::map<std::string, std::int64_t>& expected) {
  for (const auto& [key, n] : expected) {
    EXPECT_EQ(app.eval(app.ui._diag_tile_widgets.at(key).lbl_cnt, "cget", "-text"), std::to_string(n)) << key;
  }
}

// The text of the report between `from` and the next `to` after it; "(none)" when missing.
std::string report_piece(const std::string& report, const std::string& from, const std::string& to) {
  const auto at = report.find(from);
  if (at == std::string::npos) return "(none)";
  const auto begin = at + from.size();
  const auto end = report.find(to, begin);
  return end == std::string::npos ? "(none)" : report.substr(begin, end - begin);
}

// The value of the report card titled `label`.
std::string report_card(const std::string& report, const std::string& label) {
  return report_piece(report, "<h3>" + label + "</h3><p>", "</p>");
}

// How many times `line` stands in the log pane.
std::size_t pane_count(KestrixApp& app, const std::string& line) {
  const std::string pane = pane_text(app);
  std::size_t n = 0;
  for (auto at = pane.find(line); at != std::string::npos; at = pane.find(line, at + line.size())) ++n;
  return n;
}

// A copy of the collection report kept beside the screenshots, for a person to open.
void keep_report(const fs::path& report, const std::string& name) {
  fs::copy_file(report, fs::path(test::screenshot_dir()) / name, fs::copy_options::overwrite_existing);
}

}  // namespace

class ExecuteOrganizationEndToEnd : public test::FreshHome {};

TEST_F(ExecuteOrganizationEndToEnd, PhotosThenMusicThroughTheWindowsControls) {
  ASSERT_TRUE(test::xtest_available());
  const test::CameraTree tree = test::make_camera_tree(home / "Sources");
  std::map<std::string, std::string> sha_before;
  for (const auto& f : tree.photo_files) sha_before[f.string()] = calc_sha256(f.string());
  for (const auto& f : tree.music_files) sha_before[f.string()] = calc_sha256(f.string());
  const fs::path lib = home / "Library";
  fs::create_directories(lib);

  E2EApp app;
  app.var_shutdown.set(false);
  settle(app, 800ms);
  MainWindowWidgets& ui = app.ui;

  // Folders through the window's choosers.
  app.dialogs->scripted.answer_directory(tree.photos.string());
  click(app, ui.btn_add_src->path());
  app.dialogs->scripted.answer_directory(lib.string());
  click(app, ui.btn_brw_dst->path());
  ASSERT_EQ(app.source_dirs, std::vector<std::string>{tree.photos.string()});
  ASSERT_EQ(app.var_dst.get(), lib.string());

  // Photos, copy mode, Phases 1 to 3.
  click(app, ui.btn_prof_photos->path());
  ASSERT_EQ(app.var_profile.get(), "photos");
  set_box(app, ui.chk_copy, app.var_copy_only, true);
  set_box(app, ui.chk_exec_p1, app.var_exec_p1, true);
  set_box(app, ui.chk_exec_p2, app.var_exec_p2, true);
  set_box(app, ui.chk_exec_p3, app.var_exec_p3, true);

  click(app, ui.btn_execute_org->path());
  confirm_checklist(app, "execute_checklist_photos.png");
  wait_run_end(app);
  test::grab_window(app, ".").save_png(test::screenshot_dir() + "/execute_end_photos.png");

  const std::string pane = pane_text(app);
  EXPECT_EQ(app.dialogs->checklists, 1);
  EXPECT_TRUE(app.dialogs->scripted.shown("error").empty()) << pane;
  EXPECT_NE(pane.find("\u26A1 Execute Organization triggered (Phase 1 -> Phase 2 -> Phase 3)..."), std::string::npos);
  EXPECT_NE(pane.find("\U0001F680 Starting Phase 1 [PHOTOS] across 1 folder(s)..."), std::string::npos);
  EXPECT_NE(pane.find("\u2714 Phase 1 completed for profile PHOTOS!"), std::string::npos) << pane;
  EXPECT_NE(pane.find("\u25B6 [Phase 2] Extracting Documents & Horizontal PC Screens..."), std::string::npos);
  EXPECT_NE(pane.find("\u2714 Phase 2 Completed: "), std::string::npos);
  EXPECT_NE(pane.find("\u25B6 [Phase 3] Indexing Global Multimedia Similar Clusters (Unattended)..."), std::string::npos);
  EXPECT_EQ(status_text(app), app.t("msg_pipeline_done"));
  EXPECT_EQ(app.dialogs->scripted.shown("info").size(), 1u);
  EXPECT_EQ(app.shutdowns.load(), 0);
  EXPECT_FALSE(fs::exists(app.incomplete_session_path)) << "no checkpoint is left";
  EXPECT_EQ(button(app.btn_execute_org)._state, "normal");
  ASSERT_EQ(app._run_journal().phase_manifests().count("phase1"), 1u);
  const std::vector<ManifestLine> photo_lines = manifest_lines(app._run_journal().phase_manifests().at("phase1"));
  const fs::path photo_coll = lib / "Kestrix media";
  const fs::path quarantine = lib / "Kestrix Quarantine";
  const std::map<std::string, std::string> placed = expect_every_source_accounted(
      tree.photo_files, sha_before, photo_lines, read_all(photo_coll / "Kestrix_Skipped_Report.csv"));
  EXPECT_EQ(placed.size(), tree.photo_files.size()) << "every photo source was filed somewhere";
  auto place = [&](const fs::path& src) { return placed.count(src.string()) ? placed.at(src.string()) : std::string(); };
  // The dated tree: year and month of the capture date, the sidecar beside its photo.
  EXPECT_TRUE(is_under(place(tree.master), photo_coll / "2021" / "06")) << place(tree.master);
  EXPECT_TRUE(is_under(place(tree.near_dup), photo_coll / "2021" / "06")) << place(tree.near_dup);
  EXPECT_TRUE(is_under(place(tree.lone), photo_coll / "2022" / "03")) << place(tree.lone);
  EXPECT_TRUE(is_under(place(tree.video), photo_coll / "2021" / "07")) << place(tree.video);
  for (const auto& b : tree.burst) EXPECT_TRUE(is_under(place(b), photo_coll / "2021" / "07") ||
                                               is_under(place(b), quarantine / "Similarity_Discards")) << place(b);
  EXPECT_EQ(fs::path(place(tree.sidecar)).replace_extension(".jpg").string(), place(tree.master));
  // Phase 2: the pages in "Kestrix Documents"; the screenshot in the hygiene bucket.
  for (const auto& pg : tree.pages) EXPECT_TRUE(is_under(place(pg), lib / "Kestrix Documents")) << place(pg);
  EXPECT_TRUE(is_under(place(tree.screenshot), quarantine / "Phase1_Hygiene" / "Photos_And_Videos")) << place(tree.screenshot);
  // Phase 3: the re-compressed clone set aside, its master kept.
  EXPECT_TRUE(is_under(place(tree.clone), quarantine / "Similarity_Discards" / "Photos_And_Videos")) << place(tree.clone);
  EXPECT_NE(pane.find("Isolated 1 exact re-compressed clone(s)"), std::string::npos) << pane;
  // Nothing else is in the library: no file filed twice, none left over from a step.
  EXPECT_EQ(library_media(lib).size(), placed.size());

  // The catalog and the disk agree: each row's final_dst is where the manifest took its source,
  // its status the place's kind.
  const fs::path photo_db = lib / "Kestrix media_catalog.db";
  ASSERT_TRUE(fs::exists(photo_db));
  std::map<std::string, int> by_status;
  {
    SQLite::Database db(photo_db.string(), SQLite::OPEN_READONLY);
    SQLite::Statement q(db, "SELECT file_path, final_dst, status FROM catalog");
    while (q.executeStep()) {
      const std::string src = q.getColumn(0).getString(), dst = q.getColumn(1).getString(),
                        status = q.getColumn(2).getString();
      ++by_status[status];
      EXPECT_TRUE(fs::exists(dst)) << dst << " " << status;
      EXPECT_EQ(dst, place(src)) << src;
      const char* expected = is_under(dst, lib / "Kestrix Documents")                      ? "DOCUMENT"
                             : is_under(dst, quarantine / "Similarity_Discards")          ? "SIMILARITY_DISCARD"
                             : is_under(dst, quarantine / "Phase1_Hygiene")               ? "HYGIENE"
                             : is_under(dst, photo_coll)                                  ? "COMPLETED"
                                                                                          : "?";
      EXPECT_EQ(status, expected) << dst;
    }
  }
  EXPECT_EQ(by_status["DOCUMENT"], 2);
  EXPECT_EQ(by_status["HYGIENE"], 1);
  EXPECT_GE(by_status["SIMILARITY_DISCARD"], 1);
  // The report, refreshed after Phase 3, counts what the catalog holds.
  const std::string report = read_all(photo_coll / "Collection_General_Report.html");
  auto card = [&](const std::string& label) {
    const auto at = report.find("<h3>" + label + "</h3>");
    if (at == std::string::npos) return std::string("(no card)");
    const auto p = report.find("<p>", at);
    return report.substr(p + 3, report.find("</p>", p) - p - 3);
  };
  EXPECT_EQ(card("Preserved Files"), std::to_string(by_status["COMPLETED"])) << report;
  EXPECT_EQ(card("Hygiene Isolated"), std::to_string(by_status["HYGIENE"]));
  EXPECT_EQ(card("Documents Extracted"), std::to_string(by_status["DOCUMENT"]));
  EXPECT_EQ(card("Similarity Discards"), std::to_string(by_status["SIMILARITY_DISCARD"]));
  EXPECT_NE(report.find(std::to_string(tree.photo_files.size()) + " items"), std::string::npos)
      << "the before-run count of the sources";
  // The clusters left for review are cached for this library, their members in the library.
  ASSERT_TRUE(fs::exists(app.clusters_cache_path));
  const JsonValue cache = json_loads(read_all(app.clusters_cache_path));
  EXPECT_EQ(cache.value("dst_root", ""), lib.string());
  EXPECT_EQ(cache.value("profile", ""), "photos");
  std::size_t pending = 0;
  {
    std::lock_guard guard(app._pending_clusters_lock);
    pending = app.pending_similarity_clusters.size();
  }
  ASSERT_GE(pending, 1u) << pane;
  EXPECT_EQ(cache.at("clusters").size(), pending);
  for (const auto& c : cache.at("clusters")) {
    EXPECT_GE(c.at("items").size(), 2u);
    for (const auto& item : c.at("items")) {
      EXPECT_TRUE(is_under(item.get<std::string>(), photo_coll)) << item.get<std::string>();
      EXPECT_TRUE(fs::exists(item.get<std::string>()));
    }
  }
  EXPECT_NE(pane.find("Phase 3 detected " + std::to_string(pending) + " similarity cluster(s)."), std::string::npos);

  // The music run: Phases 1 and 3.
  app.dialogs->scripted.answer_yes_no(true);  // remove the photos folder from the list
  app.eval(app.list_src, "selection", "set", 0);
  click(app, ui.btn_rem_src->path());
  app.source_dirs.clear();  // whatever the removal asked, the list is rebuilt from the chooser
  app._refresh_source_listbox();
  app.dialogs->scripted.answer_directory(tree.music.string());
  click(app, ui.btn_add_src->path());
  ASSERT_EQ(app.source_dirs, std::vector<std::string>{tree.music.string()});
  click(app, ui.btn_prof_music->path());
  ASSERT_EQ(app.var_profile.get(), "music");
  set_box(app, ui.chk_exec_p1, app.var_exec_p1, true);
  set_box(app, ui.chk_exec_p3, app.var_exec_p3, true);
  app.dialogs->scripted.clear();
  click(app, ui.btn_execute_org->path());
  confirm_checklist(app, "execute_checklist_music.png");
  wait_run_end(app);
  test::grab_window(app, ".").save_png(test::screenshot_dir() + "/execute_end_music.png");

  const std::string music_pane = pane_text(app);
  EXPECT_TRUE(app.dialogs->scripted.shown("error").empty()) << music_pane;
  EXPECT_NE(music_pane.find("\u26A1 Execute Organization triggered (Phase 1 -> Phase 3)..."), std::string::npos);
  EXPECT_NE(music_pane.find("\u2714 Phase 1 completed for profile MUSIC!"), std::string::npos) << music_pane;
  EXPECT_EQ(status_text(app), app.t("msg_pipeline_done"));
  EXPECT_FALSE(fs::exists(app.incomplete_session_path));
  {
    // The tiles count this run from zero: every scanned file, none wiped by a late reset.
    std::lock_guard guard(app.ui._live_diag_lock);
    EXPECT_EQ(app.ui._live_diag_stats.at("total").count, static_cast<std::int64_t>(tree.music_files.size()));
  }
  const fs::path music_coll = lib / ("Kestrix " + app.var_coll_suffix.get());
  const std::vector<ManifestLine> music_lines = manifest_lines(app._run_journal().phase_manifests().at("phase1"));
  const std::map<std::string, std::string> filed = expect_every_source_accounted(
      tree.music_files, sha_before, music_lines, read_all(music_coll / "Kestrix_Skipped_Report.csv"));
  EXPECT_EQ(filed.size(), tree.music_files.size()) << "every music file was filed or set aside";
  // Each edition of the audiobook in its own folder under its author and title, with the book's
  // OPF sidecar; the two editions are cached as one edition cluster for review.
  const fs::path author = music_coll / "Audiobooks" / "Some Narrator";
  for (const auto& f : tree.music_files) {
    const std::string edition = f.parent_path().filename().string();
    if (f.string().find("/Audiobooks/") == std::string::npos) continue;
    EXPECT_EQ(fs::path(filed.at(f.string())).parent_path(), author / edition) << f;
    EXPECT_TRUE(fs::exists(author / edition / "metadata.opf")) << edition;
  }
  {
    const JsonValue cache = json_loads(read_all(app.clusters_cache_path));
    EXPECT_EQ(cache.value("profile", ""), "music");
    ASSERT_EQ(cache.at("clusters").size(), 1u) << music_pane;
    const JsonValue& c = cache.at("clusters")[0];
    EXPECT_EQ(c.value("media_type", ""), "audiobook_edition");
    std::set<std::string> folders;
    for (const auto& item : c.at("items")) folders.insert(fs::path(item.get<std::string>()).parent_path().string());
    EXPECT_EQ(folders, (std::set<std::string>{(author / "The Long Road").string(),
                                              (author / "The Long Road (Unabridged)").string()}));
    EXPECT_EQ(c.at("edition_bundles").size(), 2u);
  }
  // The duplicate went to the duplicates bucket; the audio catalog and the report are there.
  EXPECT_FALSE(fs::is_empty(lib / "Kestrix Quarantine" / "Exact_Duplicates" / "Music_And_Audio"));
  EXPECT_TRUE(fs::exists(music_coll / "Kestrix_Audio_Catalog.html"));
  EXPECT_TRUE(fs::exists(music_coll / "Collection_General_Report.html"));
  EXPECT_EQ(app._last_generated_report_path, (music_coll / "Collection_General_Report.html").string());
  const fs::path music_db = lib / ("Kestrix " + app.var_coll_suffix.get() + "_catalog.db");
  {
    SQLite::Database db(music_db.string(), SQLite::OPEN_READONLY);
    SQLite::Statement q(db, "SELECT final_dst, status FROM catalog");
    int completed = 0;
    while (q.executeStep()) {
      const std::string dst = q.getColumn(0).getString();
      EXPECT_TRUE(fs::exists(dst)) << dst;
      if (q.getColumn(1).getString() == "COMPLETED") ++completed;
    }
    // The report counts what the catalog holds as preserved.
    const std::string report = read_all(music_coll / "Collection_General_Report.html");
    EXPECT_GT(completed, 0);
    EXPECT_NE(report.find(std::to_string(completed)), std::string::npos);
  }
}

// After a run each tile counts what is there: a file the run sets aside leaves the tile its scan
// counted it under (by its name and extension) for the tile of what was done with it. A messenger
// photo named like one is a messenger photo only, a truncated JPEG a corrupted file only, an exact
// copy a duplicate only.
TEST_F(ExecuteOrganizationEndToEnd, EachTileCountsWhatIsThereAfterARun) {
  ASSERT_TRUE(test::xtest_available());
  initialize_image_library();
  const fs::path src = home / "Sources";
  write_tile_sources(src);
  const fs::path cut = src / "DCIM" / "IMG_20210801_120000.jpg";
  test::write_camera_photo(cut, test::camera_scene(1600, 1200, 5), "2021:08:01 12:00:00");
  fs::resize_file(cut, fs::file_size(cut) / 2);
  const fs::path lib = home / "Library";
  fs::create_directories(lib);

  E2EApp app;
  run_photo_move_through_the_window(app, src, lib, "tile_counts");
  const std::string pane = pane_text(app);
  ASSERT_NE(pane.find("\u2714 Phase 1 completed for profile PHOTOS!"), std::string::npos) << pane;
  const std::map<std::string, std::int64_t> counts = tile_counts(app);
  const std::map<std::string, std::int64_t> expected{{"total", 5}, {"photos", 2}, {"videos", 0}, {"cinema", 0},
                                                     {"audio", 0}, {"dups", 1},   {"junk", 0},   {"low_res", 1},
                                                     {"docs", 0},  {"corrupt", 1}};
  EXPECT_EQ(counts, expected);
  // The tiles show the same figures.
  expect_tiles_show(app, expected);
  test::grab_window(app, app.ui.card_live_diag->path()).save_png(test::screenshot_dir() + "/tiles_after_run.png");
}

// Two copying runs into one library, the second with two more photos in the sources; then the
// newest batch is reverted through the rollback window. The report rebuilt after the revert
// counts what the library holds: no "before" figure of the undone batch is left in it.
TEST_F(ExecuteOrganizationEndToEnd, TheReportRebuiltAfterARollbackCountsWhatTheLibraryHolds) {
  ASSERT_TRUE(test::xtest_available());
  initialize_image_library();
  const fs::path src = home / "Sources";
  for (int i = 0; i < 3; ++i) {
    test::write_camera_photo(src / "DCIM" / fmt::format("IMG_2021060{}_100000.jpg", i + 1),
                             test::camera_scene(1600, 1200, 11 + i), fmt::format("2021:06:0{} 10:00:00", i + 1));
  }
  const fs::path lib = home / "Library";
  fs::create_directories(lib);
  const fs::path coll = lib / "Kestrix media";
  const fs::path report_file = coll / "Collection_General_Report.html";
  auto before_column = [](const std::string& report) {
    return report_piece(report, "Total Audited Files</strong></td><td>", " items</td>");
  };

  E2EApp app;
  run_photo_move_through_the_window(app, src, lib, "rollback_first", true);
  ASSERT_EQ(library_media(lib).size(), 3u) << pane_text(app);
  for (int i = 0; i < 2; ++i) {
    test::write_camera_photo(src / "DCIM" / fmt::format("IMG_2022010{}_100000.jpg", i + 1),
                             test::camera_scene(1600, 1200, 21 + i), fmt::format("2022:01:0{} 10:00:00", i + 1));
  }
  run_photo_move_through_the_window(app, src, lib, "rollback_second", true);
  ASSERT_EQ(library_media(lib).size(), 5u) << pane_text(app);
  {
    // The second run's report compares the five sources with the five files it holds.
    const std::string report = read_all(report_file);
    EXPECT_EQ(before_column(report), "5");
    EXPECT_EQ(report_card(report, "Preserved Files"), "5");
  }

  // The rollback window, by the run bar's button; the newest batch is selected as it opens.
  const std::string updated = "✔ Executive HTML Certificate updated with post-refinement metrics.";
  const std::size_t refreshes = pane_count(app, updated);
  click(app, app.ui.btn_rollback->path());
  test::pump_until(app, [&] { return !find_widget(app, ".revert").empty(); });
  const std::string revert = find_widget(app, ".revert");
  const std::string window = app.eval("winfo", "toplevel", revert);
  test::pump_until(app, [&] { return app.eval("winfo", "viewable", window) == "1"; });
  settle(app, 400ms);
  app.dialogs->scripted.clear();
  app.dialogs->scripted.answer_yes_no(true);
  click(app, revert);
  test::pump_events_until(app, [&] { return pane_count(app, updated) > refreshes; }, 120000);
  ASSERT_EQ(app.dialogs->scripted.shown("yesno").size(), 1u);
  ASSERT_EQ(pane_count(app, "\u2714 Latest batch reverted and removed from history."), 1u);

  // The library holds the first run's three photos; the report counts them and nothing else.
  const std::vector<std::string> left = library_media(lib);
  ASSERT_EQ(left.size(), 3u);
  for (const std::string& f : left) EXPECT_TRUE(is_under(f, coll / "2021")) << f;
  const std::string report = read_all(report_file);
  keep_report(report_file, "report_after_partial_rollback.html");
  EXPECT_EQ(report_card(report, "Preserved Files"), "3");
  EXPECT_EQ(before_column(report), "3") << "the audited files are the ones in the library";
  EXPECT_EQ(report_piece(report, "(Clean Organized Library) + <strong>", "</strong>"), "0");
  EXPECT_EQ(report.find("Photos &amp; Images"), std::string::npos) << "no before-run figures of the undone batch";
  test::grab_window(app, window).save_png(test::screenshot_dir() + "/rollback_after_partial_revert.png");
  app.call({app.call({"wm", "protocol", window, "WM_DELETE_WINDOW"})});
  settle(app);
}

// A moving Phases 1-3 run of the camera tree (near-copies, a re-compressed clone, pages, a
// screenshot), whose curation passes move files on after Phase 1 filed them; then its batch
// undone through the rollback window or by the session revert, with the library in a folder or
// at the root of a volume mounted for it (a tmpfs, as an external drive is). Afterwards every
// catalog row names a file that is there and every media file of the library has its row.
TEST_F(ExecuteOrganizationEndToEnd, AfterTheRollbackOrTheSessionRevertOfAPhases1To3RunTheCatalogEqualsTheLibrary) {
  ASSERT_TRUE(test::xtest_available());
  E2EApp app;
  int n = 0;
  for (const bool at_mount_root : {false, true}) {
    for (const bool session_revert : {false, true}) {
      SCOPED_TRACE(std::string(session_revert ? "session revert" : "rollback window") +
                   (at_mount_root ? ", library at a volume's root" : ", library in a folder"));
      const fs::path base = home / ("case" + std::to_string(n++));
      const test::CameraTree tree = test::make_camera_tree(base / "Sources");
      const fs::path lib = base / "Library";
      std::optional<TestVolume> volume;
      if (at_mount_root) {
        volume.emplace(lib, "kestrix-e2e-library", "64m");
        if (!volume->mounted) {
          std::cout << "[  SKIPPED ] mounting a tmpfs is not permitted here" << std::endl;
          continue;
        }
      }
      fs::create_directories(lib);

      app.var_shutdown.set(false);
      settle(app, 500ms);
      MainWindowWidgets& ui = app.ui;
      app.dialogs->scripted.clear();
      app.source_dirs.clear();
      app.dialogs->scripted.answer_directory(tree.photos.string());
      click(app, ui.btn_add_src->path());
      app.dialogs->scripted.answer_directory(lib.string());
      click(app, ui.btn_brw_dst->path());
      click(app, ui.btn_prof_photos->path());
      set_box(app, ui.chk_copy, app.var_copy_only, false);
      set_box(app, ui.chk_exec_p1, app.var_exec_p1, true);
      set_box(app, ui.chk_exec_p2, app.var_exec_p2, true);
      set_box(app, ui.chk_exec_p3, app.var_exec_p3, true);
      click(app, ui.btn_execute_org->path());
      confirm_checklist(app, "execute_checklist_undo_case" + std::to_string(n) + ".png");
      wait_run_end(app);
      const std::string pane = pane_text(app);
      ASSERT_NE(pane.find("\u25B6 [Phase 3] Indexing Global Multimedia Similar Clusters (Unattended)..."),
                std::string::npos) << pane;
      ASSERT_EQ(app._run_journal().phase_manifests().count("phase1"), 1u);
      const std::string manifest = app._run_journal().phase_manifests().at("phase1");
      const fs::path db = lib / "Kestrix media_catalog.db";
      auto rows = [&] {
        std::set<std::string> out;
        if (!fs::exists(db)) return out;  // a clean-up removed the catalog left without a row
        SQLite::Database conn(db.string(), SQLite::OPEN_READONLY);
        SQLite::Statement q(conn, "SELECT final_dst FROM catalog");
        while (q.executeStep()) out.insert(q.getColumn(0).getString());
        return out;
      };
      auto expect_catalog_equals_library = [&](const char* when) {
        SCOPED_TRACE(when);
        const std::set<std::string> named = rows();
        // Sidecars travel with their photo and have no row of their own.
        std::set<std::string> files;
        for (const std::string& f : library_media(lib)) {
          const std::string ext = fs::path(f).extension().string();
          if (ext != ".xmp" && ext != ".aae") files.insert(f);
        }
        for (const std::string& r : named) EXPECT_TRUE(files.count(r) != 0) << "a row names a file that is gone: " << r;
        for (const std::string& f : files) EXPECT_TRUE(named.count(f) != 0) << "a library file has no row: " << f;
        return named.size();
      };
      // The curation passes moved files on: pages, the screenshot and the clone left the dated tree.
      const std::vector<ManifestLine> lines = manifest_lines(manifest);
      std::size_t moved_on = 0;
      for (const ManifestLine& l : lines) moved_on += is_under(l.src, lib) ? 1 : 0;
      ASSERT_GE(moved_on, 3u) << "the curation passes moved nothing on";
      ASSERT_GT(expect_catalog_equals_library("after the run"), moved_on);

      if (session_revert) {
        app.dialogs->scripted.clear();
        app._revert_manifest_to_original_state(manifest, lib.string());
        test::pump_events_until(app, [&] { return !app.is_processing.load() && !app._active_worker_alive(); },
                                120000);
        settle(app);
        EXPECT_NE(pane_text(app).find(", 0 errors."), std::string::npos) << pane_text(app);
      } else {
        const std::string updated = "\u2714 Latest batch reverted and removed from history.";
        const std::size_t before = pane_count(app, updated);
        click(app, app.ui.btn_rollback->path());
        test::pump_until(app, [&] { return !find_widget(app, ".revert").empty(); });
        const std::string revert = find_widget(app, ".revert");
        const std::string window = app.eval("winfo", "toplevel", revert);
        test::pump_until(app, [&] { return app.eval("winfo", "viewable", window) == "1"; });
        settle(app, 400ms);
        app.dialogs->scripted.clear();
        app.dialogs->scripted.answer_yes_no(true);
        click(app, revert);
        test::pump_events_until(app, [&] { return pane_count(app, updated) > before; }, 120000);
        settle(app, 400ms);
        app.call({app.call({"wm", "protocol", window, "WM_DELETE_WINDOW"})});
        settle(app);
      }
      // Every photo is back at its source; nothing of the batch is left in the library or its catalog.
      for (const fs::path& f : tree.photo_files) EXPECT_TRUE(fs::exists(f)) << f;
      EXPECT_EQ(expect_catalog_equals_library("after the undo"), 0u);
      // The session revert also removes the catalog the run made, left without a row.
      if (session_revert) {
        std::string left;
        for (const auto& e : fs::recursive_directory_iterator(lib)) left += e.path().string() + "\n";
        EXPECT_FALSE(fs::exists(db)) << left;
      }
    }
  }
}

// A Year / Month library keeps no place folders and reads no GPS: four photos with a position
// (three on one day in one city, one in another) and one without are all filed under the general
// place, in the catalog and in the report.
TEST_F(ExecuteOrganizationEndToEnd, AYearMonthLibraryRecordsNoPlaceForItsPhotosWithGps) {
  ASSERT_TRUE(test::xtest_available());
  initialize_image_library();
  const fs::path src = home / "Sources";
  struct Shot {
    const char* name;
    const char* date;
    double lat, lon;
  };
  const std::vector<Shot> shots{{"IMG_20210601_100000.jpg", "2021:06:01 10:00:00", -25.43, -49.27},
                                {"IMG_20210601_110000.jpg", "2021:06:01 11:00:00", -25.43, -49.27},
                                {"IMG_20210601_120000.jpg", "2021:06:01 12:00:00", -25.43, -49.27},
                                {"IMG_20210815_090000.jpg", "2021:08:15 09:00:00", 25.79, -80.131}};
  int scene = 31;
  for (const Shot& s : shots) {
    test::write_camera_photo(src / "DCIM" / s.name, test::camera_scene(1600, 1200, scene++), s.date);
    test::tag_gps_position(src / "DCIM" / s.name, s.lat, s.lon);
  }
  test::write_camera_photo(src / "DCIM" / "IMG_20210901_090000.jpg", test::camera_scene(1600, 1200, scene),
                           "2021:09:01 09:00:00");
  const fs::path lib = home / "Library";
  fs::create_directories(lib);

  E2EApp app;
  ASSERT_EQ(app._read_struct_idx(), 0) << "the Year / Month layout";
  run_photo_move_through_the_window(app, src, lib, "gps_year_month");
  ASSERT_NE(pane_text(app).find("\u2714 Phase 1 completed for profile PHOTOS!"), std::string::npos) << pane_text(app);
  const fs::path coll = lib / "Kestrix media";
  // The folders are those of the layout: year and month, no place.
  for (const std::string& f : library_media(lib)) {
    const std::string month = fs::path(f).parent_path().filename().string();
    EXPECT_EQ(month.size(), 2u) << f;
  }
  std::map<std::string, int> places;
  {
    SQLite::Database db((lib / "Kestrix media_catalog.db").string(), SQLite::OPEN_READONLY);
    SQLite::Statement q(db, "SELECT location FROM catalog WHERE status = 'COMPLETED'");
    while (q.executeStep()) ++places[q.getColumn(0).getString()];
  }
  EXPECT_EQ(places, (std::map<std::string, int>{{"General", 5}}));
  const std::string report = read_all(coll / "Collection_General_Report.html");
  keep_report(coll / "Collection_General_Report.html", "report_year_month_gps.html");
  EXPECT_NE(report.find("No GPS coordinates identified in media files."), std::string::npos) << report;
  EXPECT_EQ(report.find("Curitiba"), std::string::npos) << report;
  EXPECT_EQ(report.find("Miami Beach"), std::string::npos) << report;
}

// A copying run, then the same run again: the second finds nothing new to file, and each tile
// counts the files as the first run left them, a messenger photo under LOW RES and an exact copy
// under DUPLICATES, never again under the tile its name alone would give.
TEST_F(ExecuteOrganizationEndToEnd, ARerunThatFilesNothingCountsEachFileWhereTheFirstRunPutIt) {
  ASSERT_TRUE(test::xtest_available());
  initialize_image_library();
  const fs::path src = home / "Sources";
  write_tile_sources(src);
  const fs::path lib = home / "Library";
  fs::create_directories(lib);

  E2EApp app;
  const std::map<std::string, std::int64_t> expected{{"total", 4}, {"photos", 2}, {"videos", 0}, {"cinema", 0},
                                                     {"audio", 0}, {"dups", 1},   {"junk", 0},   {"low_res", 1},
                                                     {"docs", 0},  {"corrupt", 0}};
  run_photo_move_through_the_window(app, src, lib, "rerun_first", true);
  ASSERT_EQ(library_media(lib).size(), 4u) << pane_text(app);
  EXPECT_EQ(tile_counts(app), expected) << "the first run";

  run_photo_move_through_the_window(app, src, lib, "rerun_second", true);
  ASSERT_NE(pane_text(app).find("Bypassed EXIF/FFprobe indexing for 4 already-committed file(s)"), std::string::npos)
      << pane_text(app);
  EXPECT_EQ(library_media(lib).size(), 4u) << "nothing new was filed";
  EXPECT_EQ(tile_counts(app), expected) << "the re-run";
  expect_tiles_show(app, expected);
  test::grab_window(app, app.ui.card_live_diag->path()).save_png(test::screenshot_dir() + "/tiles_after_rerun.png");
}

// A copying run of Phases 1 to 3 over the camera tree and a messenger's copy of its master photo,
// saved at a higher quality (the larger file of the same picture): the clone split keeps the
// messenger's copy, brings it back from the messengers folder into the dated folders and sets the
// camera's copies aside. Then the same run again: it files nothing (no file and no row more, no
// exact duplicate of the rescued photo) and its tiles count what the first run's counted, the
// pages under DOCUMENTS and the set-aside copies under DUPLICATES included.
TEST_F(ExecuteOrganizationEndToEnd, ARerunAfterACloneSplitRescuedAMessengerCopyFilesNothingAndCountsTheSameTiles) {
  ASSERT_TRUE(test::xtest_available());
  test::CameraTree tree = test::make_camera_tree(home / "Sources");
  const fs::path whatsapp = tree.photos / "WhatsApp" / "Media" / "WhatsApp Images" / "IMG-20210612-WA0000.jpg";
  test::write_camera_photo(whatsapp, test::camera_scene(1600, 1200, 1), "2021:06:12 10:00:00", 97);
  ASSERT_GT(fs::file_size(whatsapp), fs::file_size(tree.master));
  const fs::path lib = home / "Library";
  fs::create_directories(lib);
  const fs::path db = lib / "Kestrix media_catalog.db";
  auto rows = [&] {
    std::map<std::string, std::string> out;  // source -> status
    SQLite::Database conn(db.string(), SQLite::OPEN_READONLY);
    SQLite::Statement q(conn, "SELECT file_path, status FROM catalog");
    while (q.executeStep()) out[q.getColumn(0).getString()] = q.getColumn(1).getString();
    return out;
  };
  auto media = [&] {
    const std::vector<std::string> files = library_media(lib);
    return std::set<std::string>(files.begin(), files.end());
  };

  E2EApp app;
  run_photo_move_through_the_window(app, tree.photos, lib, "rescue_first", /*copy=*/true, /*curation_phases=*/true);
  ASSERT_NE(pane_text(app).find("\u25B6 [Phase 3] Indexing Global Multimedia Similar Clusters (Unattended)..."),
            std::string::npos)
      << pane_text(app);
  ASSERT_EQ(status_text(app), app.t("msg_pipeline_done")) << pane_text(app);
  // The messenger's copy is in the dated folders, its row keeps its source; the camera's master
  // was set aside.
  const std::map<std::string, std::string> rows_first = rows();
  ASSERT_EQ(rows_first.count(whatsapp.string()), 1u) << "the rescued photo's row names its source";
  EXPECT_EQ(rows_first.at(whatsapp.string()), "COMPLETED");
  EXPECT_EQ(rows_first.at(tree.master.string()), "SIMILARITY_DISCARD");
  {
    SQLite::Database conn(db.string(), SQLite::OPEN_READONLY);
    SQLite::Statement q(conn, "SELECT final_dst FROM catalog WHERE file_path = ?");
    q.bind(1, whatsapp.string());
    ASSERT_TRUE(q.executeStep());
    const std::string at = q.getColumn(0).getString();
    EXPECT_TRUE(is_under(at, lib / "Kestrix media" / "2021")) << at;
    EXPECT_EQ(calc_sha256(at), calc_sha256(whatsapp.string()));
  }
  for (const fs::path& f : tree.photo_files) EXPECT_TRUE(fs::exists(f)) << "copy mode keeps every source: " << f;
  const std::set<std::string> media_first = media();
  const std::map<std::string, std::int64_t> tiles_first = tile_counts(app);
  EXPECT_GT(tiles_first.at("docs"), 0);
  EXPECT_GT(tiles_first.at("dups"), 0);
  test::grab_window(app, app.ui.card_live_diag->path()).save_png(test::screenshot_dir() + "/tiles_rescue_first.png");

  const std::size_t pane_before = pane_text(app).size();
  run_photo_move_through_the_window(app, tree.photos, lib, "rescue_second", /*copy=*/true, /*curation_phases=*/true);
  const std::string second = pane_text(app).substr(pane_before);
  EXPECT_NE(second.find(" already-committed file(s) \u2014 0 remaining file(s) to process."), std::string::npos)
      << second;
  EXPECT_EQ(media(), media_first) << "nothing new was filed";
  EXPECT_EQ(rows(), rows_first) << "no row more";
  EXPECT_EQ(tile_counts(app), tiles_first) << "the re-run";
  expect_tiles_show(app, tiles_first);
  test::grab_window(app, app.ui.card_live_diag->path()).save_png(test::screenshot_dir() + "/tiles_rescue_rerun.png");
}

// A moving run of 80 photos cancelled through its button while its first group is committed,
// then resumed through the next click: after the cancel the tiles show what the run did (its
// scan counted every photo), and after the resume they count the 80 photos filed, those the
// cancelled part moved away from the sources included, as the catalog does.
TEST_F(ExecuteOrganizationEndToEnd, TheTilesCountWhatAMovingRunDidAfterACancelAndAfterItsResume) {
  ASSERT_TRUE(test::xtest_available());
  constexpr int kPhotos = 80;
  const fs::path src = home / "Sources";
  fs::create_directories(src / "DCIM");
  for (int i = 0; i < kPhotos; ++i) {
    std::ofstream(src / "DCIM" / fmt::format("IMG_{}.JPG", 1000 + i), std::ios::binary)
        << "photo number " << i << std::string(3000 + static_cast<std::size_t>(i), 'p');
  }
  const fs::path lib = home / "Library";
  fs::create_directories(lib);
  auto completed_rows = [&] {
    SQLite::Database db((lib / "Kestrix media_catalog.db").string(), SQLite::OPEN_READONLY);
    return db.execAndGet("SELECT COUNT(*) FROM catalog WHERE status = 'COMPLETED'").getInt();
  };
  const std::map<std::string, std::int64_t> all_filed{{"total", kPhotos}, {"photos", kPhotos}, {"videos", 0},
                                                      {"cinema", 0},      {"audio", 0},        {"dups", 0},
                                                      {"junk", 0},        {"low_res", 0},      {"docs", 0},
                                                      {"corrupt", 0}};

  E2EApp app;
  // The first group's lines are durable; the run waits there until the cancel was clicked.
  std::atomic<bool> reached{false};
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> groups{0};
  app._photo_ingest_seams = test::make_dated_photo_seams([&reached, released, &groups](const char* step) {
    if (std::string_view(step) != "journalled" || groups++ != 0) return;
    reached = true;
    released.wait();
  });
  app.var_shutdown.set(false);
  settle(app, 800ms);
  MainWindowWidgets& ui = app.ui;
  app.dialogs->scripted.answer_directory(src.string());
  click(app, ui.btn_add_src->path());
  app.dialogs->scripted.answer_directory(lib.string());
  click(app, ui.btn_brw_dst->path());
  click(app, ui.btn_prof_photos->path());
  set_box(app, ui.chk_copy, app.var_copy_only, false);
  set_box(app, ui.chk_exec_p1, app.var_exec_p1, true);
  set_box(app, ui.chk_exec_p2, app.var_exec_p2, false);
  set_box(app, ui.chk_exec_p3, app.var_exec_p3, false);
  click(app, ui.btn_execute_org->path());
  confirm_checklist(app, "execute_checklist_tiles_cancel.png");
  test::pump_events_until(app, [&] { return reached.load(); }, 180000);
  app.dialogs->scripted.answer_yes_no(true);
  click(app, button(app.btn_cancel_exec).path());
  release.set_value();
  wait_run_end(app);
  ASSERT_EQ(status_text(app), app.t("status_cancelled")) << pane_text(app);
  const int filed = completed_rows();
  ASSERT_GT(filed, 0);
  ASSERT_LT(filed, kPhotos) << "the cancel left photos to resume";
  EXPECT_EQ(static_cast<int>(library_media(lib).size()), filed);
  // The scan counted every photo; the tiles show it, as the counters hold it.
  EXPECT_EQ(tile_counts(app), all_filed) << "after the cancel";
  expect_tiles_show(app, all_filed);
  test::grab_window(app, app.ui.card_live_diag->path()).save_png(test::screenshot_dir() + "/tiles_after_cancel.png");

  // The next click offers the resume; it files the photos left at the sources.
  app._photo_ingest_seams = test::make_dated_photo_seams();
  app.dialogs->scripted.clear();
  app.dialogs->scripted.answer_yes_no(true);
  click(app, ui.btn_execute_org->path());
  wait_run_end(app);
  ASSERT_EQ(status_text(app), app.t("msg_phase1_done")) << pane_text(app);
  EXPECT_EQ(completed_rows(), kPhotos);
  EXPECT_EQ(static_cast<int>(library_media(lib).size()), kPhotos);
  EXPECT_EQ(tile_counts(app), all_filed) << "after the resume";
  expect_tiles_show(app, all_filed);
  test::grab_window(app, app.ui.card_live_diag->path()).save_png(test::screenshot_dir() + "/tiles_after_resume.png");
}

TEST_F(ExecuteOrganizationEndToEnd, PauseAndResumeInPhase1CancelInPhase2AndTheNextClickResumes) {
  ASSERT_TRUE(test::xtest_available());
  test::CameraTree tree = test::make_camera_tree(home / "Sources");
  // More photos of their own, so that the pause falls inside the indexing.
  for (int i = 0; i < 30; ++i) {
    const fs::path p = tree.photos / "More" / fmt::format("IMG_20230{}{:02}_120000.jpg", 1 + i % 9, 1 + i);
    test::write_camera_photo(p, test::camera_scene(640, 480, 10 + i), fmt::format("2023:0{}:{:02} 12:00:00", 1 + i % 9, 1 + i));
    tree.photo_files.push_back(p);
  }
  std::map<std::string, std::string> sha_before;
  for (const auto& f : tree.photo_files) sha_before[f.string()] = calc_sha256(f.string());
  const fs::path lib = home / "Library";
  fs::create_directories(lib);

  E2EApp app;
  auto counters = std::make_shared<test::SlowIndexingCounters>();
  app._photo_ingest_seams = test::make_slow_photo_seams(counters, 120);
  app.hold_phase2 = true;
  settle(app, 800ms);
  MainWindowWidgets& ui = app.ui;
  app.dialogs->scripted.answer_directory(tree.photos.string());
  click(app, ui.btn_add_src->path());
  app.dialogs->scripted.answer_directory(lib.string());
  click(app, ui.btn_brw_dst->path());
  set_box(app, ui.chk_exec_p1, app.var_exec_p1, true);
  set_box(app, ui.chk_exec_p2, app.var_exec_p2, true);
  set_box(app, ui.chk_exec_p3, app.var_exec_p3, true);

  click(app, ui.btn_execute_org->path());
  confirm_checklist(app, "execute_checklist_pause.png");
  // Pause while Phase 1 indexes.
  test::pump_until(app, [&] { return counters->started.load() > 0; });
  ASSERT_TRUE(app.is_processing.load());
  click(app, button(app.btn_pause_resume).path());
  EXPECT_TRUE(app._is_paused.load());
  EXPECT_EQ(status_text(app), app.t("status_paused"));
  settle(app, 900ms);
  const int started_while_paused = counters->started.load();
  settle(app, 500ms);
  EXPECT_FALSE(app.in_phase2.load()) << "the paused run stays in Phase 1";
  click(app, button(app.btn_pause_resume).path());
  EXPECT_FALSE(app._is_paused.load());
  test::pump_until(app, [&] { return app.in_phase2.load(); });
  EXPECT_GE(app._pause_total_sec.load(), 0.5);
  EXPECT_GE(counters->started.load(), started_while_paused);

  // Cancel in Phase 2 through its button (and its confirmation).
  app.dialogs->scripted.answer_yes_no(true);
  click(app, button(app.btn_cancel_exec).path());
  wait_run_end(app);
  EXPECT_EQ(status_text(app), app.t("status_cancelled"));
  const auto cp = app._load_incomplete_session();
  ASSERT_TRUE(cp.has_value());
  EXPECT_EQ(cp->value("status", ""), "cancelled");
  EXPECT_EQ(cp->value("current_phase", ""), "phase2");
  EXPECT_EQ(cp->at("completed_phases"), JsonValue::array({"phase1"}));
  EXPECT_EQ(app.eval("winfo", "manager", button(app.btn_resume_cancelled).path()), "pack");
  EXPECT_NE(pane_text(app).find("\u23F9 Phase 2 paused/cancelled safely. Checkpoint saved."), std::string::npos);
  test::grab_window(app, ".").save_png(test::screenshot_dir() + "/execute_cancelled_phase2.png");

  // The next click offers the resume; yes completes the run from Phase 2.
  app.hold_phase2 = false;
  app.dialogs->scripted.clear();
  app.dialogs->scripted.answer_yes_no(true);
  click(app, ui.btn_execute_org->path());
  wait_run_end(app);
  const auto asked = app.dialogs->scripted.shown("yesno");
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked[0].title, app.t("resume_prompt_title"));
  EXPECT_EQ(app.dialogs->checklists, 1) << "the resume needs no checklist";
  EXPECT_EQ(status_text(app), app.t("msg_pipeline_done")) << pane_text(app);
  EXPECT_FALSE(fs::exists(app.incomplete_session_path));
  // No file filed twice: every source appears at most once in the run's manifest, each is where
  // the manifest took it, with its content, and the library holds nothing more.
  const std::vector<ManifestLine> lines = manifest_lines(app._run_journal().phase_manifests().at("phase1"));
  std::map<std::string, int> seen;
  for (const auto& l : lines) ++seen[l.src];
  for (const auto& [src, n] : seen) EXPECT_EQ(n, 1) << src;
  const std::map<std::string, std::string> placed = expect_every_source_accounted(
      tree.photo_files, sha_before, lines, read_all(lib / "Kestrix media" / "Kestrix_Skipped_Report.csv"));
  EXPECT_EQ(placed.size(), tree.photo_files.size());
  EXPECT_EQ(library_media(lib).size(), placed.size());
  std::set<std::string> places;
  for (const auto& [src, at] : placed) EXPECT_TRUE(places.insert(at).second) << at << " holds two sources";
  // The resumed Phase 2 filed the pages.
  for (const auto& pg : tree.pages) EXPECT_TRUE(is_under(placed.at(pg.string()), lib / "Kestrix Documents"));
}

// A moving photo run into a library volume of 20 MB that is nearly full: the photos that fit are
// filed, every other one stays where it was, whole, and the run ends with the error and the
// number of files left behind, never with the success.
TEST_F(ExecuteOrganizationEndToEnd, AMovingRunIntoAFullVolumeEndsWithTheErrorAndItsCounts) {
  ASSERT_TRUE(test::xtest_available());
  const test::CameraTree tree = test::make_camera_tree(home / "Sources");
  std::map<std::string, std::string> sha_before;
  for (const auto& f : tree.photo_files) sha_before[f.string()] = calc_sha256(f.string());
  const fs::path lib = home / "Library";
  const TestVolume volume(lib, "kestrix-e2e-full", "20m");
  if (!volume.mounted) GTEST_SKIP() << "mounting needs root";
  // Filled to 1 MiB short of full: the catalog and a few photos still fit.
  {
    struct statvfs vfs {};
    ASSERT_EQ(::statvfs(lib.c_str(), &vfs), 0);
    const std::uint64_t free_bytes = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    std::ofstream filler(lib / "other_files.bin", std::ios::binary);
    filler << std::string(free_bytes - 1048576, 'f');
  }
  // The retries of a full volume, without their waits.
  FileSystemOps ops = real_file_system_ops();
  ops.sleep = [](std::chrono::duration<double>) {};
  ScopedFileSystemOps seam(ops);

  E2EApp app;
  run_photo_move_through_the_window(app, tree.photos, lib, "full_volume");

  const std::string pane = pane_text(app);
  std::size_t failed_lines = 0;
  for (std::size_t at = pane.find("Transfer failed after 3 attempts"); at != std::string::npos;
       at = pane.find("Transfer failed after 3 attempts", at + 1)) {
    ++failed_lines;
  }
  ASSERT_GT(failed_lines, 0u) << pane;
  std::size_t left = 0;
  for (const auto& f : tree.photo_files) {
    if (!fs::exists(f)) continue;
    ++left;
    EXPECT_EQ(calc_sha256(f.string()), sha_before.at(f.string())) << f;
  }
  EXPECT_GE(left, failed_lines);
  EXPECT_LT(left, tree.photo_files.size()) << "the photos that fit were filed";
  const std::string text = std::to_string(failed_lines) +
                           " file(s) could not be put into the library (each stays where it was)";
  const auto errors = app.dialogs->scripted.shown("error");
  ASSERT_EQ(errors.size(), 1u) << pane;
  EXPECT_EQ(errors[0].text.rfind(text, 0), 0u) << errors[0].text;
  EXPECT_NE(pane.find("\u274C [PHASE 1 ERRORS] " + text), std::string::npos) << pane;
  EXPECT_EQ(pane.find("\u2714 Phase 1 completed"), std::string::npos) << pane;
  EXPECT_EQ(pane.find("completed successfully"), std::string::npos) << pane;
  EXPECT_NE(status_text(app), app.t("msg_phase1_done"));
  EXPECT_TRUE(app.dialogs->scripted.shown("info").empty()) << "no success box";
  EXPECT_TRUE(fs::exists(app.incomplete_session_path)) << "the run stays resumable";
  // Each photo that went is in the library once, whole.
  ASSERT_EQ(app._run_journal().phase_manifests().count("phase1"), 1u);
  for (const ManifestLine& l : manifest_lines(app._run_journal().phase_manifests().at("phase1"))) {
    EXPECT_EQ(l.action, "moved_atomic");
    ASSERT_TRUE(fs::exists(l.dst)) << l.dst;
    EXPECT_EQ(calc_sha256(l.dst), sha_before.at(l.src)) << l.src;
  }
}

// A library on a read-only volume: the run is refused at its start with nothing touched, since the
// library's lock cannot be taken there, and the refusal names the library folder and the cause.
TEST_F(ExecuteOrganizationEndToEnd, ARunIntoAReadOnlyLibraryIsRefusedNamingTheFolderAndTheCause) {
  ASSERT_TRUE(test::xtest_available());
  const test::CameraTree tree = test::make_camera_tree(home / "Sources");
  std::map<std::string, std::string> sha_before;
  for (const auto& f : tree.photo_files) sha_before[f.string()] = calc_sha256(f.string());
  const fs::path lib = home / "Library";
  const TestVolume volume(lib, "kestrix-e2e-ro", "8m");
  if (!volume.mounted) GTEST_SKIP() << "mounting needs root";
  fs::create_directories(lib / "Kestrix media");
  ASSERT_EQ(::mount(nullptr, lib.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);

  E2EApp app;
  run_photo_move_through_the_window(app, tree.photos, lib, "read_only");

  const std::string pane = pane_text(app);
  const std::string text = "\u26D4 The library '" + lib.string() + "' cannot be locked for this run (the folder '" +
                           (lib / "Kestrix History").string() +
                           "' cannot be made: Read-only file system), so this run changes no file";
  const auto errors = app.dialogs->scripted.shown("error");
  ASSERT_EQ(errors.size(), 1u) << pane;
  EXPECT_EQ(errors[0].text, text);
  EXPECT_NE(pane.find(text), std::string::npos) << pane;
  for (const auto& f : tree.photo_files) EXPECT_EQ(calc_sha256(f.string()), sha_before.at(f.string())) << f;
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::recursive_directory_iterator(lib)) ++entries;
  EXPECT_EQ(entries, 1u) << "only the collection folder that was there";
}

// A log folder that is full when the run starts: the run can make neither its journal key nor its
// record, so it stops before its first change, and its end box names the log folder and why.
TEST_F(ExecuteOrganizationEndToEnd, ARunWhoseLogFolderIsFullChangesNoFileAndSaysWhy) {
  ASSERT_TRUE(test::xtest_available());
  const test::CameraTree tree = test::make_camera_tree(home / "Sources");
  std::map<std::string, std::string> sha_before;
  for (const auto& f : tree.photo_files) sha_before[f.string()] = calc_sha256(f.string());
  const fs::path lib = home / "Library";
  fs::create_directories(lib);

  E2EApp app;
  const fs::path logs = app.log_dir;
  const TestVolume volume(logs, "kestrix-e2e-logs", "64k");
  if (!volume.mounted) GTEST_SKIP() << "mounting needs root";
  ::chmod(logs.c_str(), 0700);
  {
    std::ofstream fill(logs / "filler", std::ios::binary);
    const std::string block(4096, 'f');
    for (int i = 0; i < 64 && fill; ++i) fill << block;
  }
  run_photo_move_through_the_window(app, tree.photos, lib, "full_log");

  const std::string pane = pane_text(app);
  const auto errors = app.dialogs->scripted.shown("error");
  ASSERT_EQ(errors.size(), 1u) << pane;
  EXPECT_NE(errors[0].text.find("The run's journal cannot be made ready in the log folder '" + logs.string() + "'"),
            std::string::npos)
      << errors[0].text;
  EXPECT_NE(errors[0].text.find("the run changes no file"), std::string::npos) << errors[0].text;
  for (const auto& f : tree.photo_files) EXPECT_EQ(calc_sha256(f.string()), sha_before.at(f.string())) << f;
  for (const auto& e : fs::recursive_directory_iterator(lib)) ADD_FAILURE() << "made in the library: " << e.path();
  for (const auto& e : fs::directory_iterator(logs)) {
    EXPECT_EQ(e.path().filename().string().rfind("manifest_", 0), std::string::npos) << e.path();
  }
}
