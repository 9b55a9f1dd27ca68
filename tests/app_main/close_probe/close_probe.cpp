// The program with a run already going when its window opens, so that a test can close the window
// during a run as a person would. KESTRIX_PROBE_WORKER chooses the run's worker: "stops" ends once
// it sees the cancel; "stuck" never ends; "restructure" opens the restructure window and starts a
// real restructuring of KESTRIX_PROBE_COLLECTION into layout 3, every rename slowed by
// KESTRIX_PROBE_SLOW_MS milliseconds. The close question is answered Yes.

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "kestrix/app_main/kestrix_app.hpp"
#include "kestrix/app_main/run_main_window.hpp"
#include "kestrix/constants_i18n/app_constants.hpp"
#include "kestrix/host_contract/window_dialogs.hpp"
#include "kestrix/io_atomic/paths/file_system_ops.hpp"
#include "kestrix/ui_modals/restructure_modal/restructure_folders_modal.hpp"
#include "kestrix/platform/thread.hpp"
#include "kestrix/platform/thread_name.hpp"
#include "kestrix/runtime_logging/entry_routine.hpp"
#include "kestrix/tk/message_box.hpp"
#include "kestrix/thumb_store/thumb_store.hpp"

using namespace kestrix;

namespace {

class RunningApp : public KestrixApp {
 public:
  explicit RunningApp(bool stuck) {
    auto dialogs = std::make_unique<ScriptedWindowDialogs>();
    dialogs->answer_yes_no(true);
    _set_window_dialogs(std::move(dialogs));
    (void)PersistentThumbStore::shared();  // the run uses the thumbnail store
    is_processing = true;
    _start_active_worker("IngestWorker", [this, stuck](const platform::Event&) {
      if (stuck) {
        for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      while (!_check_pause_or_cancel()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    });
  }
};

// Opens the restructure window once the main window is up and applies it to the collection.
class RestructuringApp : public KestrixApp {
 public:
  explicit RestructuringApp(std::string collection) {
    auto dialogs = std::make_unique<ScriptedWindowDialogs>();
    dialogs->answer_yes_no(true);
    _set_window_dialogs(std::move(dialogs));
    after(300, [this, collection] {
      _open_restructure_folders_modal();
      if (RestructureFoldersModal* w = RestructureFoldersModal::latest()) {
        w->var_folder.set(collection);
        w->var_layout.set("3");
        w->_run_restruct();
      }
    });
  }
};

}  // namespace

int main(int /*argc*/, char** argv) {
  platform::mark_main_thread();
  initialize_constants(argv[0]);
  tk::install_tk_message_box();
  const char* mode = std::getenv("KESTRIX_PROBE_WORKER");
  const bool stuck = mode != nullptr && std::string(mode) == "stuck";
  if (mode != nullptr && std::string(mode) == "restructure") {
    const char* collection = std::getenv("KESTRIX_PROBE_COLLECTION");
    const char* slow = std::getenv("KESTRIX_PROBE_SLOW_MS");
    const int slow_ms = slow != nullptr ? std::atoi(slow) : 0;
    FileSystemOps ops = real_file_system_ops();
    ops.rename_no_replace = [slow_ms](const std::string& from, const std::string& to) {
      std::this_thread::sleep_for(std::chrono::milliseconds(slow_ms));
      return real_file_system_ops().rename_no_replace(from, to);
    };
    static ScopedFileSystemOps scoped(ops);
    const std::string coll = collection != nullptr ? collection : "";
    EntrySteps steps;
    steps.run_app = [coll] { run_main_window([coll] { return std::make_unique<RestructuringApp>(coll); }); };
    return run_entry_routine(steps);
  }
  EntrySteps steps;
  steps.run_app = [stuck] { run_main_window([stuck] { return std::make_unique<RunningApp>(stuck); }); };
  return run_entry_routine(steps);
}
