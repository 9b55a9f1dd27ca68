// The program with a run already going when its window opens, so that a test can close the window
// during a run as a person would. KESTRIX_PROBE_WORKER chooses the run's worker: "stops" ends once
// it sees the cancel; "stuck" never ends. The close question is answered Yes.

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "kestrix/app_main/kestrix_app.hpp"
#include "kestrix/app_main/run_main_window.hpp"
#include "kestrix/constants_i18n/app_constants.hpp"
#include "kestrix/host_contract/window_dialogs.hpp"
#include "kestrix/platform/thread.hpp"
#include "kestrix/platform/thread_name.hpp"
#include "kestrix/runtime_logging/entry_routine.hpp"
#include "kestrix/tk/message_box.hpp"
#include "kestrix/ui_modals/widgets/thumb_store.hpp"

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

}  // namespace

int main(int /*argc*/, char** argv) {
  platform::mark_main_thread();
  initialize_constants(argv[0]);
  tk::install_tk_message_box();
  const char* mode = std::getenv("KESTRIX_PROBE_WORKER");
  const bool stuck = mode != nullptr && std::string(mode) == "stuck";
  EntrySteps steps;
  steps.run_app = [stuck] { run_main_window([stuck] { return std::make_unique<RunningApp>(stuck); }); };
  return run_entry_routine(steps);
}
