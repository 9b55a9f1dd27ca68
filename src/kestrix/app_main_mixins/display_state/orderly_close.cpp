// Closing the main window in order: ask during a run, cancel it and give its worker a short time,
// save the settings, release the thumbnail store when no worker may still use it, destroy the
// window.

#include <chrono>
#include <exception>

#include "kestrix/app_main_mixins/display_state/display_state_mixin.hpp"
#include "kestrix/host_contract/window_dialogs.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/runtime_logging/runtime_log.hpp"
#include "kestrix/tk/interp.hpp"
#include "kestrix/thumb_store/thumb_store.hpp"

namespace kestrix {

void DisplayStateMixin::_on_close() {
  if (_closing_in_progress.load()) return;
  if (is_processing.load()) {
    if (!_get_window_dialogs().ask_yes_no(".", t("msg_warning"), t("confirm_abort"))) return;
    _closing_in_progress = true;
    _cancel_event.set();
    _pause_event.set();  // a paused worker wakes up and sees the cancel
    (void)_thread_registry.wait_for(ACTIVE_WORKER_SLOT, std::chrono::duration<double>(CLOSE_WORKER_WAIT_SEC));
    is_processing = false;
  }
  // From here on the hand-off drops every call a worker still makes.
  _closing_in_progress = true;
  // A pre-flight estimate stops at its next folder or measurement (a probe already running ends
  // within its own time-out) and is joined before the window goes.
  _thread_registry.request_stop(PREFLIGHT_ESTIMATE_SLOT);
  (void)_thread_registry.wait_for(PREFLIGHT_ESTIMATE_SLOT, std::chrono::duration<double>(CLOSE_PREFLIGHT_WAIT_SEC));

  // A save that fails in a way the save does not handle itself (the key protection refusing,
  // for example) is reported, and the window still closes: otherwise the flag set above would
  // ignore every later close request and the window could never be closed.
  try {
    _save_app_state();
  } catch (const std::exception& e) {
    get_app_logger()->warn("Settings could not be saved while closing: {}", e.what());
    write_stderr_line(std::string("[STATE SAVE CLOSE WARNING] Settings could not be saved while closing: ") + e.what());
  }

  _thread_registry.join_retired();
  if (_any_registered_thread_alive()) {
    get_app_logger()->warn("Deferring PersistentThumbStore.close() while worker thread is still alive.");
  } else if (PersistentThumbStore* store = PersistentThumbStore::_instance_if_created()) {
    try {
      store->close();
    } catch (const std::exception& e) {
      get_app_logger()->warn("Thumbnail cache close warning during exit: {}", e.what());
    }
  }
  interp()("destroy", ".");
}

}  // namespace kestrix
