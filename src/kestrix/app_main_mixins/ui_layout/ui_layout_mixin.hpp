#pragma once
// Main window layout, main-window controllers and feature-window launchers. The layout builds
// every control of the window once (`_build_main_ui`); the controllers (sources and destination,
// profile and media options, curation buttons, live diagnostics) drive those controls; the
// launchers open the feature windows through `_feature_windows` and take their results back.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include <optional>
#include <string_view>

#include "kestrix/app_main_mixins/shared/controller_env.hpp"
#include "kestrix/app_main_mixins/ui_layout/controllers/curation_unlock.hpp"
#include "kestrix/app_main_mixins/ui_layout/launchers/feature_windows.hpp"
#include "kestrix/host_contract/host_protocol.hpp"
#include "kestrix/host_contract/window_dialogs.hpp"
#include "kestrix/app_main_mixins/ui_layout/ui_layout_env.hpp"
#include "kestrix/app_main_mixins/ui_layout/ui_layout_widgets.hpp"

namespace kestrix {

class QuorvaneBridgeModal;

class UiLayoutMixin : public virtual KestrixHostProtocol, public virtual MainWindowRecord {
 public:
  // ---- main window layout ----
  // The themed widgets' styles in the colours of t_cfg (headings in the language's family).
  void _configure_ttk_styles() override;
  // Builds the window's widgets from t_cfg, current_lang and the variables, then writes the
  // pane's first line (the `log_init` text with the version).
  void _build_main_ui();
  void _load_and_render_header_logo(const std::string& bg_hex) override;
  // Destroys the canvas-drawn controls while the interpreter still runs (the root window goes
  // after the feature classes' own members would).
  void _release_main_widgets();

  // ---- main-window controllers ----
  void _enable_curation_button(const std::string& which) override;
  void _record_live_diag(const std::string& category, std::int64_t file_bytes, std::int64_t count_delta,
                         bool also_total, bool force_ui) override;
  void _render_live_diag_ui() override;
  void _reset_live_diag() override;
  void _clear_live_diag_counters() override;
  void _select_profile(const std::string& prof) override;
  void _refresh_profile_buttons() override;
  void _refresh_combobox_options() override;
  void _refresh_source_listbox() override;
  void _validate_media_checkboxes() override;
  bool _validate_dirs(bool require_src) override;
  virtual void _add_source_folder();
  virtual void _remove_source_folder();
  virtual void _browse_dst();
  virtual void _on_toggle_cinema_online_assist();
  void _reset_curation_buttons() override;

  // ---- what the window shows of a run ----
  void _set_status_line(const std::string& text, std::string_view colour) override;
  void _set_progress_value(const tk::Obj& percent) override;
  void _set_calc_info(const std::string& text, const std::string& colour) override;
  void _set_run_control_enabled(RunControl control, bool enabled) override;
  bool _run_control_disabled(RunControl control) override;
  void _show_pause_control(bool paused) override;
  void _set_run_bar_state(bool enabled) override;
  void _place_resume_cancelled_control(const std::function<bool()>& wanted) override;
  std::optional<int> _struct_choice() override;
  int _struct_choice_count() override;
  void _select_struct_choice(int position) override;
  // Any thread: the live diagnostics key of a scanned file (name, lower-case extension, size).
  static std::string _classify_ext_for_live_diag(std::string_view fname, std::string_view ext_low,
                                                 std::int64_t file_size);
  // The dialogs the controllers open (the toolkit's own unless replaced, for example by a test).
  void _set_window_dialogs(std::unique_ptr<WindowDialogs> dialogs);
  WindowDialogs& _get_window_dialogs() override;
  // The monotonic clock of the live diagnostics' repaint rule (the steady clock when null).
  // Set it before any worker reports.
  void _set_live_diag_clock(const platform::Clock* clock);
  // Asks the low-quality probes to stop and waits for them; nothing is handed over afterwards.
  void _stop_lowres_probes();

  // ---- feature-window launchers ----
  void _open_rollback_center() override;
  void _open_curator_window(const std::string& initial_source) override;
  void _open_vault_bridge_window() override;
  virtual void _open_audit_history();
  virtual void _open_dedup_tool();
  virtual void _open_manual();
  virtual void _open_phase1_curator();
  virtual void _open_phase2_curator();
  virtual void _open_phase3_curator();

  // The curator's restore callback: a log line, a snapshot here and a report refresh.
  void _on_curator_restored(const std::string& dst_root, int restored_cnt);
  // The revert-mode history window's callback after a finished revert: the main window back to
  // a clean ready state, a log line that says what the revert did (wholly reverted, or what it
  // refused and left), then a refresh of the destination's report.
  void _on_rb_done(const undo::RevertOutcome& outcome);
  // The review window's open-eyes option changed: kept and saved at once.
  void _on_oe_change(bool val);
  // Interface thread, at the end of a hand-off (or when its thread could not start).
  void _restore_ui_after_p3(bool failed);
  // Interface thread: the Phase 3 curation button follows the clusters still waiting for review;
  // with none left (decisions applied, a revert, every item gone) it is locked again.
  void _sync_phase3_curation_button();

  // How the launchers make their windows; an empty entry is the real window's. A test seam.
  FeatureWindowFactory _feature_windows;
  // The duplicate-finder window made last (its Tk path), "" for none.
  std::string _dedup_modal_win;
  // The revert-mode history window made last (its Tk path), "" for none: one at a time.
  std::string _rollback_modal_win;
  // Where the manual is looked up (empty: the program's resources). A test seam.
  std::function<std::string()> _manual_path_lookup;
  // The report refresh the launchers start (empty: _refresh_html_report_safe). A test seam.
  std::function<void(const std::string&, const ExecutionSnapshot&)> _launcher_report_refresh;
  // Starts the decision thread of a hand-off (empty: the application's active worker). A test seam.
  std::function<bool(std::string, platform::ThreadRegistry::Body)> _decision_thread_start;

  // The lab bridge: the configuration candidates (empty: the real three, a seam for tests), the
  // batch start its Start button runs (empty: a stand-in that changes nothing), and the last
  // window opened (the window owns itself; this only lets a caller look at it).
  std::function<std::vector<std::string>()> _lab_config_candidates;
  std::function<void(QuorvaneBridgeModal&)> _lab_bridge_start_batch;
  std::weak_ptr<QuorvaneBridgeModal> _last_lab_bridge;

 protected:
  // What the build read of the application object and the operations its controls call; kept
  // for the life of the window because the controls call through it.
  std::unique_ptr<LayoutEnv> _layout_env;
  LayoutEnv& _layout();

  // What the controllers work on: this window's widgets, variables and operations.
  ControllerEnv& _controllers();
  // The Tcl name of a setting variable of the host contract.
  std::string _setting_var_name(std::string_view setting);
  std::unique_ptr<ControllerEnv> _controller_env;
  std::unique_ptr<WindowDialogs> _window_dialogs;
  const platform::Clock* _live_diag_clock = nullptr;
  // Phase 2 as it was when the photos profile was last left (none before the first time).
  std::optional<bool> _photos_exec_p2_pref;
  LowResProbeRunner _lowres_probes;

  // ---- launchers ----
  FeatureWindowFactory& _windows();
  // Starts one report refresh on a registered thread; refreshes run one at a time.
  void _start_report_refresh(std::string dst_root, ExecutionSnapshot snap);
  // One report refresh on the calling thread, under _report_refresh_lock.
  void _run_report_refresh(const std::string& dst_root, const ExecutionSnapshot& snap);
  std::mutex _report_refresh_lock;
  // The state of one review, shared by the callbacks of that review.
  struct ReviewSession;
  std::shared_ptr<ReviewSession> _review;
  void _on_modal_destroy(const std::shared_ptr<ReviewSession>& review, const std::string& widget);
  void _hand_off_decisions(const std::shared_ptr<ReviewSession>& review, std::vector<ClusterDecision> final_clusters);
  void _on_auto_isolate_clones_live(const std::shared_ptr<ReviewSession>& review,
                                    const std::vector<ClusterDecision>& auto_decisions,
                                    const std::vector<SimilarityCluster>& remaining_clusters);
};

}  // namespace kestrix
