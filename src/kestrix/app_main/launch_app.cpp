#include "kestrix/app_main/launch_app.hpp"

#include "kestrix/app_main/run_main_window.hpp"
#include "kestrix/geocoder/geo_location_engine.hpp"
#include "kestrix/io_atomic/files/resources.hpp"
#include "kestrix/runtime_logging/entry_routine.hpp"
#include "kestrix/tk/message_box.hpp"

namespace kestrix {

int _launch_app() {
  // Boxes outside the main window are drawn with Tk from here on (the stderr line always comes).
  tk::install_tk_message_box();
  EntrySteps steps;
  steps.set_program_identity = [] { set_windows_app_user_model_id(); };
  steps.run_app = [] { run_main_window(); };
  const int code = run_entry_routine(steps);
  // The city-list loader started by the main window ends before the program does.
  GeoLocationEngine::join_loader_threads();
  return code;
}

}  // namespace kestrix
