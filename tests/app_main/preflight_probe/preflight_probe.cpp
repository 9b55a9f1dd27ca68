// The program with the estimate button pressed once its window shows, on the folder named by
// KESTRIX_PROBE_SOURCE in the movies profile. Each video probe runs the real ffprobe and then
// takes two seconds more, as a slow probe within its time-out would; the first probe touches the
// file KESTRIX_PROBE_MARK, so a test knows the estimate is measuring.

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "kestrix/app_main/kestrix_app.hpp"
#include "kestrix/app_main/run_main_window.hpp"
#include "kestrix/constants_i18n/app_constants.hpp"
#include "kestrix/media_cinema_audio/probe/video_probe.hpp"
#include "kestrix/platform/thread_name.hpp"
#include "kestrix/runtime_logging/entry_routine.hpp"
#include "kestrix/tk/message_box.hpp"

using namespace kestrix;

namespace {

std::string env_text(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

class EstimatingApp : public KestrixApp {
 public:
  EstimatingApp() {
    source_dirs = {env_text("KESTRIX_PROBE_SOURCE")};
    var_profile.set("movies");
    const std::string mark = env_text("KESTRIX_PROBE_MARK");
    _preflight_services.measure.probe_video = [mark](const std::string& path) {
      (void)get_video_info_ffprobe(path);
      if (!mark.empty()) std::ofstream(mark) << path << "\n";
      std::this_thread::sleep_for(std::chrono::seconds(2));
    };
    after(200, [this] { _calculate_preflight_metrics(); });
  }
  void _check_incomplete_session_on_startup() override {}
};

}  // namespace

int main(int /*argc*/, char** argv) {
  platform::mark_main_thread();
  initialize_constants(argv[0]);
  tk::install_tk_message_box();
  EntrySteps steps;
  steps.run_app = [] { run_main_window([] { return std::make_unique<EstimatingApp>(); }); };
  return run_entry_routine(steps);
}
