#pragma once
// The run controls of the main window, for every engine host the feature classes hand to a run:
// each call goes to the application object's own operation (the log pane, the pause and cancel
// events, the progress line, the live-diagnostics tiles, the skipped-items report, the language).
// A host adapter derives from its engine host and from this class; the virtual base makes these
// the host's run controls. It holds only the parts of the host contract those calls use.

#include "kestrix/ingest/run_controls/run_controls.hpp"
#include "kestrix/host_contract/host_protocol.hpp"

namespace kestrix {

// The parts of the application object the run controls reach.
struct AppRunControlsHost {
  HostText& text;              // the log pane
  HostDisplayState& display;   // the language
  HostRunState& run_state;     // the cancel event
  HostRunControls& controls;   // the pause check, the progress line
  HostLiveDiag& live_diag;     // the live-diagnostics tiles
  HostRun& run;                // the skipped-items report
};

class AppRunControls : public virtual RunControls {
 public:
  explicit AppRunControls(AppRunControlsHost host) : run_app_(host) {}
  void append_log(const std::string& text) override;
  bool cancel_is_set() const override;
  bool check_pause_or_cancel() override;
  void update_pipeline_ui_eta(std::int64_t processed, std::int64_t total, double start_time,
                              const std::string& label) override;
  void record_live_diag(const std::string& category, std::int64_t file_bytes, std::int64_t count_delta,
                        bool also_total) override;
  void record_live_diag_set_aside(const std::string& category, const std::string& file_name,
                                  std::int64_t file_bytes) override;
  void record_live_diag_left_set_aside(const std::string& category, const std::string& file_name,
                                     std::int64_t file_bytes) override;
  void record_skipped_item(const std::string& item_type, const std::string& profile, const std::string& reason_code,
                           const std::string& path, const std::string& trigger_detail, bool dry_run) override;
  std::string current_lang() const override;

 private:
  AppRunControlsHost run_app_;
};

}  // namespace kestrix
