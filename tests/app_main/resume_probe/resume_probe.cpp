// One moving photo organisation (Phase 1) on the real main window, headless but for its display:
//
//   kestrix_resume_probe --src DIR --dst DIR [--kill-after-change N] [--resume]
//
// With --kill-after-change the process SIGKILLs itself right after the N-th change it makes
// inside the library folder (a rename, a removal, a new file or folder) through the file-system
// seam. With --resume the run a killed probe left is resumed: the question the click asks about it
// is answered yes. At the end it prints the counts of the live-diagnostics tiles, in tile order:
// "tiles=total:N photos:N ...".

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "kestrix/app_main/kestrix_app.hpp"
#include "kestrix/app_main_mixins/shared/live_diagnostics.hpp"
#include "kestrix/host_contract/window_dialogs.hpp"
#include "kestrix/io_atomic/paths/file_system_ops.hpp"
#include "support/kill_sweep.hpp"

using namespace kestrix;

namespace {

class ProbeApp : public KestrixApp {
 public:
  ProbeApp() {
    auto d = std::make_unique<ScriptedWindowDialogs>();
    dialogs = d.get();
    _set_window_dialogs(std::move(d));
  }
  ~ProbeApp() override { _thread_registry.close(); }
  void _schedule_system_shutdown() override {}
  ScriptedWindowDialogs* dialogs = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  std::string src, dst;
  int kill_after = 0;
  bool resume = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
    if (a == "--src") src = next();
    else if (a == "--dst") dst = next();
    else if (a == "--kill-after-change") kill_after = std::stoi(next());
    else if (a == "--resume") resume = true;
    else return 2;
  }
  if (src.empty() || dst.empty()) return 2;

  ProbeApp app;
  app.source_dirs = {src};
  app._refresh_source_listbox();
  app.var_dst.set(dst);
  app._select_profile("photos");
  app.var_copy_only.set(false);
  app.var_dry_run.set(false);
  app.var_shutdown.set(false);
  app.var_exec_p1.set(true);
  app.var_exec_p2.set(false);
  app.var_exec_p3.set(false);
  app.update();
  app.dialogs->answer_preflight(true);
  app.dialogs->answer_privacy(true);
  if (resume) app.dialogs->answer_yes_no(true);

  const std::string inside = dst + "/";
  ScopedFileSystemOps kill_seam(test::kill_sweep::kill_after_change(
      real_file_system_ops(), kill_after, [&inside](const std::string& path) { return path.rfind(inside, 0) == 0; }));
  app._start_unified_execution_flow();
  while (app._preflight_preparing.load() || app.is_processing.load() || app._active_worker_alive()) {
    if (!app.do_one_event(false)) ::usleep(1000);
  }
  for (int i = 0; i < 50; ++i) app.do_one_event(false);
  std::string tiles;
  for (const LiveDiagSnapshotEntry& tile : live_diag_snapshot(app.ui)) {
    tiles += (tiles.empty() ? "" : " ") + tile.key + ":" + std::to_string(tile.count);
  }
  std::printf("tiles=%s\n", tiles.c_str());
  return app.dialogs->shown("error").empty() ? 0 : 1;
}
