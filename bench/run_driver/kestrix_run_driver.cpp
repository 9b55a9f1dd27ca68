// Runs one organisation on the real main window, headless but for its display (start it under
// Xvfb): the folders, profile, copy mode and phases given on the command line, the pre-flight
// checklist confirmed, Execute Organization clicked; prints the wall time from the click to the
// end-of-run screen and the status line. bench/execute_vs_coreutils.sh drives it.
//
//   kestrix_run_driver --profile photos|movies|music --src DIR [--src DIR...] --dst DIR
//                      [--phases 123] [--move] [--resume]
//
// With --resume the run an earlier, killed driver left is resumed: the question the click asks
// about it is answered yes. With KESTRIX_DRIVER_TILES set, the counts of the live-diagnostics
// tiles at the end follow the status line ("tiles=total:N photos:N ...", in tile order).

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "kestrix/app_info.hpp"
#include "kestrix/app_main/kestrix_app.hpp"
#include "kestrix/app_main_mixins/shared/live_diagnostics.hpp"
#include "kestrix/constants_i18n/app_constants.hpp"
#include "kestrix/host_contract/window_dialogs.hpp"

using namespace kestrix;

namespace {

class DriverApp : public KestrixApp {
 public:
  DriverApp() {
    auto d = std::make_unique<ScriptedWindowDialogs>();
    dialogs = d.get();
    _set_window_dialogs(std::move(d));
  }
  ~DriverApp() override { _thread_registry.close(); }
  void _schedule_system_shutdown() override {}
  ScriptedWindowDialogs* dialogs = nullptr;
};

int usage() {
  std::cerr << "usage: kestrix_run_driver --profile P --src DIR... --dst DIR [--phases 123] [--move] [--resume]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string profile = "photos", dst, phases = "123";
  std::vector<std::string> sources;
  bool copy_only = true;
  bool resume = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
    if (a == "--profile") profile = next();
    else if (a == "--src") sources.push_back(next());
    else if (a == "--dst") dst = next();
    else if (a == "--phases") phases = next();
    else if (a == "--move") copy_only = false;
    else if (a == "--resume") resume = true;
    else return usage();
  }
  if (sources.empty() || dst.empty()) return usage();
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') {
    std::cerr << "kestrix_run_driver: HOME must be an absolute path\n";
    return 2;
  }
  // The terms of this version count as accepted, so no question stops the run.
  std::ofstream(std::string(home) + "/.kestrix_terms_accepted") << APP_VERSION << " | 2026-01-01T09:00:00";

  DriverApp app;
  app.source_dirs = sources;
  app._refresh_source_listbox();
  app.var_dst.set(dst);
  app._select_profile(profile);
  app.var_copy_only.set(copy_only);
  app.var_dry_run.set(false);
  app.var_shutdown.set(false);
  app.var_exec_p1.set(phases.find('1') != std::string::npos);
  app.var_exec_p2.set(phases.find('2') != std::string::npos);
  app.var_exec_p3.set(phases.find('3') != std::string::npos);
  app.update();
  app.dialogs->answer_preflight(true);
  app.dialogs->answer_privacy(true);  // should the terms be asked after all
  if (resume) app.dialogs->answer_yes_no(true);

  const auto start = std::chrono::steady_clock::now();
  app._start_unified_execution_flow();
  // The preparation, then the run, to its end-of-run screen (at most KESTRIX_DRIVER_TIMEOUT s).
  const char* limit_env = std::getenv("KESTRIX_DRIVER_TIMEOUT");
  const double limit = limit_env != nullptr ? std::atof(limit_env) : 7200.0;
  bool timed_out = false;
  while (app._preflight_preparing.load() || app.is_processing.load() || app._active_worker_alive()) {
    if (!app.do_one_event(false)) ::usleep(1000);
    if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > limit) {
      std::fprintf(stderr, "timed out: preparing=%d processing=%d worker=%d\n", app._preflight_preparing.load() ? 1 : 0,
                   app.is_processing.load() ? 1 : 0, app._active_worker_alive() ? 1 : 0);
      timed_out = true;
      break;
    }
  }
  for (int i = 0; i < 50; ++i) app.do_one_event(false);
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const std::string status = app.eval(app.lbl_status, "cget", "-text");
  std::printf("elapsed_s=%.2f\nstatus=%s\n", secs, status.c_str());
  if (std::getenv("KESTRIX_DRIVER_TILES") != nullptr) {
    std::string tiles;
    for (const LiveDiagSnapshotEntry& tile : live_diag_snapshot(app.ui)) {
      tiles += (tiles.empty() ? "" : " ") + tile.key + ":" + std::to_string(tile.count);
    }
    std::printf("tiles=%s\n", tiles.c_str());
  }
  if (std::getenv("KESTRIX_DRIVER_LOG") != nullptr) std::printf("%s\n", app.eval(app.txt_log, "get", "1.0", "end-1c").c_str());
  const bool ok = !timed_out && app.dialogs->shown("error").empty();
  return ok ? 0 : 1;
}
