#pragma once
// The main window's feature classes composed over a root window, as the application object
// composes them, but without its constructor: each test builds the part of the layout it needs
// under the names the real layout uses, then starts what it tests.

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>

#include "kestrix/app_main_mixins/app_main_mixins.hpp"
#include "kestrix/window_placement/monitors.hpp"
#include "kestrix/tk/interp.hpp"
#include "kestrix/ui_modals/widgets/modern_card.hpp"
#include "kestrix/ui_modals/widgets/rounded_button.hpp"
#include "support/event_pump.hpp"
#include "support/temp_dir.hpp"

namespace kestrix::test {

class DisplayHost : public DisplayStateMixin,
                    public UiLayoutMixin,
                    public PipelineIngestMixin,
                    public CurationAuditMixin,
                    public tk::Interp {
 public:
  DisplayHost() {
    current_lang.set("English");
    current_theme = "Dark";
    t_cfg = *find_palette(current_theme);
    ttk_style = "ttk::style";
  }
  ~DisplayHost() override { _shut_down_ui_queue(); }
  tk::Interp& interp() override { return *this; }
  // The update check is the application object's; these tests open no update window.
  void _open_update_checker() override {}
};

// One monitor whose work area is `work` (a panel may take the rest of the monitor).
inline std::shared_ptr<StaticMonitorProvider> one_monitor(WorkArea work, WorkArea monitor = {}) {
  if (!monitor.non_empty()) monitor = work;
  return std::make_shared<StaticMonitorProvider>(std::vector<MonitorInfo>{{monitor, work}});
}

// Runs the event loop until `done` or about 10 s have passed.
template <class Pred>
void pump(tk::Interp& tk, Pred done) {
  pump_events_until(tk, done);
}

// Runs the event loop for about `ms` milliseconds (timers of the code under test fire).
inline void pump_for(tk::Interp& tk, int ms) {
  for (int i = 0; i < ms; ++i) {
    while (tk.do_one_event(false)) {
    }
    ::usleep(1000);
  }
}

}  // namespace kestrix::test
