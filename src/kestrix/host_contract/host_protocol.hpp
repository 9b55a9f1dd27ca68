#pragma once
// The host contract: every attribute and cross-feature operation that the feature classes of the
// main window, and the feature windows handed the main window, rely on, cut along its seams: the
// state the application object keeps (display, settings, run, records) and the operations by
// what they are for (texts and the hand-off, looks, the main window's controls, its
// live-diagnostics tiles, its dialogs, what it shows of a run, its folder-structure list, settings
// and session, the run journal, the run controls, the passes, the commands behind the controls).
// A window or an engine host asks for the seams it uses: a reference to the one it needs, or a
// small struct of references to the few it needs, defined beside it. `KestrixHostProtocol` is all
// of them: the application object `KestrixApp` is the one object that offers it, it makes the
// attributes, and each operation is provided by exactly one feature class (every one is pure: a
// feature class that leaves one out does not compile). A feature class reaches another feature
// only through these names; none names another feature class. The main window's widgets are not
// part of it: they stay with the layout (`MainWindowRecord`), and a feature class changes what
// the window shows through the layout's operations below.
//
// Threads: widgets and bound variables belong to the interface thread; `safe_update_ui`,
// `append_log` and `t` may be called from any thread; the run controls (`_pause_event`,
// `_cancel_event`, `_transfer_dest_lock`, `is_processing`, `_pause_total_sec`,
// `_closing_in_progress`) are safe to share. Workers read the settings through `settings_mirror`
// or a snapshot, never through the interface variables; `pending_similarity_clusters` is read and
// changed only under `_pending_clusters_lock`.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kestrix/host_contract/host_records.hpp"
#include "kestrix/constants_i18n/i18n.hpp"
#include "kestrix/constants_i18n/palettes.hpp"
#include "kestrix/platform/event.hpp"
#include "kestrix/platform/shared_value.hpp"
#include "kestrix/platform/thread.hpp"
#include "kestrix/platform/thread_registry.hpp"
#include "kestrix/tk/obj.hpp"
#include "kestrix/tk/variable.hpp"

namespace kestrix {

namespace tk {
class Interp;
}  // namespace tk
namespace run_journal {
class RunJournal;
}  // namespace run_journal
namespace orchestration {
class RunWindow;
}  // namespace orchestration
namespace transfer {
class TransferHost;
}  // namespace transfer
class WindowDialogs;
class LibraryActionHost;

// The run controls of the main window that a feature class switches on and off.
enum class RunControl { execute, pause_resume, cancel, bitrot_audit };

// The window's variable of each run setting, under the member of SettingsValues it fills, so
// that `for_each_setting` pairs the values and the variables (`KestrixHostProtocol::_setting_vars`).
struct SettingVars {
  tk::StringVar& dst;
  tk::StringVar& client_name;
  tk::StringVar& profile;
  tk::StringVar& coll_suffix;
  tk::BooleanVar& copy_only;
  tk::BooleanVar& dry_run;
  tk::BooleanVar& shutdown;
  tk::BooleanVar& include_photos;
  tk::BooleanVar& include_videos;
  tk::BooleanVar& cinema_nfo_poster;
  tk::BooleanVar& cinema_online_assist;
  tk::StringVar& opensub_api_key;
  tk::BooleanVar& exec_p1;
  tk::BooleanVar& exec_p2;
  tk::BooleanVar& exec_p3;
};

// ---- The state the application object keeps ----

// The display: language, theme, palette, style object, screen tier.
struct HostDisplayState {
  platform::SharedValue<std::string> current_lang;  // a language name of I18N(); read by `t` on any thread
  std::string current_theme;                        // a theme name of PALETTES
  Palette t_cfg = PALETTES[0].palette;              // the palette of current_theme
  std::string ttk_style;                            // the themed-widget style object ("ttk::style")
  bool _is_fullscreen_mode = false;
  std::string _current_display_tier;
};

// The run settings as the window holds them: its variables (interface thread) and the mirror and
// snapshot that workers read.
struct HostSettingsState {
  std::vector<std::string> source_dirs;  // at most ten
  tk::StringVar var_dst;
  tk::StringVar var_client_name;
  tk::StringVar var_profile;
  tk::StringVar var_coll_suffix;
  tk::BooleanVar var_include_photos;
  tk::BooleanVar var_include_videos;
  tk::BooleanVar var_cinema_nfo_poster;
  tk::BooleanVar var_cinema_online_assist;
  tk::StringVar var_opensub_api_key;
  tk::BooleanVar var_exec_p1;
  tk::BooleanVar var_exec_p2;
  tk::BooleanVar var_exec_p3;
  std::set<std::string> _unlocked_curations;
  tk::BooleanVar var_copy_only;
  tk::BooleanVar var_dry_run;
  tk::BooleanVar var_shutdown;
  // The setting variables above, each under its SettingsValues member's name ("var_" + name is
  // the variable's own).
  SettingVars _setting_vars() {
    return {var_dst,           var_client_name,       var_profile,           var_coll_suffix,
            var_copy_only,     var_dry_run,           var_shutdown,          var_include_photos,
            var_include_videos, var_cinema_nfo_poster, var_cinema_online_assist, var_opensub_api_key,
            var_exec_p1,       var_exec_p2,           var_exec_p3};
  }
  bool open_eyes_enabled = false;
  // The run settings as the window shows them, kept current by the interface thread (write traces
  // on the setting variables, and after every settings save and load); any thread may read it.
  platform::SharedValue<SettingsValues> settings_mirror;
  // The last snapshot taken, published whole (null until the first one); any thread may read it.
  platform::SharedValue<std::shared_ptr<const ExecutionSnapshot>> _last_known_snapshot;
  bool _restoring_state = false;
};

// What a run shares between the threads: its flags and events, the copies' figures, the commit
// lock, the registered threads (declared last: joined before the rest goes).
struct HostRunState {
  std::atomic<bool> is_processing{false};
  std::atomic<bool> _is_paused{false};
  std::atomic<double> _pause_total_sec{0.0};
  // One tracker per pass: (progress label, start time in seconds rounded to 3 decimals). Passes of
  // pools report from several threads, so the map is used under _eta_trackers_lock.
  std::map<std::pair<std::string, double>, LiveEtaTracker> _eta_trackers;
  std::mutex _eta_trackers_lock;
  platform::Event _pause_event;   // set while a run may proceed, cleared while paused
  platform::Event _cancel_event;  // set to cancel the run
  std::mutex _transfer_dest_lock;  // held while a transferred file is committed under its final name
  // Bytes per read and write of a file copy, set by the pre-flight measurement and the photo
  // ingest; 0 means 1 MiB.
  std::atomic<std::int64_t> _adaptive_io_chunk_size{1048576};
  // The read speed the last pre-flight estimate measured (MB/s; 0 until measured) and the number
  // of archives its survey met (0 until an estimate ran). Any thread reads them without a lock.
  std::atomic<double> _last_measured_speed_mbs{0.0};
  std::atomic<std::int64_t> _last_scan_archive_count{0};
  // The pre-flight estimate runs in a slot of its own (it is not the run's worker). The flag is set
  // while an estimate is under way: a press of the estimate button meanwhile does nothing.
  static constexpr const char* PREFLIGHT_ESTIMATE_SLOT = "preflight_estimate";
  std::atomic<bool> _preflight_running{false};
  // Set while a lab batch borrows this window (one batch per process: it shares the organiser and
  // the run events).
  std::atomic<bool> _lab_batch_active{false};
  // Set false by the document pass when it starts and true when it stops on a cancel (a pass
  // started from a window; a run's own pass tells its steps directly).
  std::atomic<bool> _phase2_cancelled{false};
  // True while the similarity cluster review window is open (set by its launcher).
  std::atomic<bool> _sim_modal_open{false};
  // True from an Execute Organization click until its pre-flight checklist opens (or the
  // preparation ends otherwise): a second click meanwhile does nothing.
  std::atomic<bool> _preflight_preparing{false};
  std::atomic<bool> _closing_in_progress{false};  // set once closing has begun, never cleared
  // The application's registered threads. The run's worker (the ingest worker, and the continuous
  // pipeline that a finished ingest hands over to from its own thread) runs in the slot
  // ACTIVE_WORKER_SLOT; the report refresh after a cancelled resume runs as a one-off. The
  // interface thread joins retired threads; the orderly close stops and joins them all.
  static constexpr const char* ACTIVE_WORKER_SLOT = "active_worker";
  platform::ThreadRegistry _thread_registry;
  // Starts `body` as the run's worker; a worker still in the slot (the one handing over) is
  // retired, never joined by itself. False once the registry is closed.
  bool _start_active_worker(std::string name, platform::ThreadRegistry::Body body) {
    return _thread_registry.start(ACTIVE_WORKER_SLOT, std::move(name), std::move(body));
  }
  // True while the run's current worker has not finished.
  bool _active_worker_alive() const { return _thread_registry.is_alive(ACTIVE_WORKER_SLOT); }
  // True while any registered thread (current worker, a worker that handed over, a one-off) runs.
  bool _any_registered_thread_alive() const { return _thread_registry.any_alive(); }
};

// What runs leave behind for the windows: the folders and files of the per-user folder, the last
// report, the before-run counts, the clusters waiting for review.
struct HostRunRecords {
  // The before-run counts of the last run (the reports use them); an object, or null.
  JsonValue _last_run_before_stats;
  std::string log_dir;
  std::string clusters_cache_path;
  std::string incomplete_session_path;
  // The path of the last collection report written, empty for none; changed under
  // _report_path_lock.
  std::string _last_generated_report_path;
  std::mutex _report_path_lock;
  // The similarity clusters waiting for review; guarded by _pending_clusters_lock.
  std::vector<std::shared_ptr<SimilarityCluster>> pending_similarity_clusters;
  mutable std::mutex _pending_clusters_lock;
};

// ---- The operations, by seam ----

// The interpreter, the texts and the hand-off to the interface thread (DisplayStateMixin).
class HostText {
 public:
  virtual ~HostText() = default;
  // The interpreter of the main window (the toolkit's root window).
  virtual tk::Interp& interp() = 0;
  // The text of `key` in current_lang with the named values filled in, as the interface draws it:
  // without the emoji that no usable font covers (GlyphCoverage). Texts for files take t_text.
  virtual std::string t(std::string_view key, const I18nArgs& kwargs = {}) = 0;
  // The option texts of a list-valued key (struct_opts_photos, ...) in current_lang, drawn alike.
  virtual I18nList t_list(std::string_view key) = 0;
  // Runs `func` on the interface thread, after the current event, in hand-off order.
  virtual void safe_update_ui(std::function<void()> func) = 0;
  // Adds a time-stamped, colour-tagged line to the log pane.
  virtual void append_log(const std::string& text) = 0;
};

// Display, theme and language (DisplayStateMixin; _configure_ttk_styles and the header logo:
// UiLayoutMixin).
class HostLooks {
 public:
  virtual ~HostLooks() = default;
  // Creates the log pane as the widget `path` (read-only text with its marker tags) and records it
  // in txt_log; the layout places it.
  virtual void _create_log_pane(const std::string& path) = 0;
  virtual void _apply_theme() = 0;
  virtual void _configure_ttk_styles() = 0;
  virtual void _apply_language_fonts() = 0;
  virtual void _change_language() = 0;
  // The theme chooser.
  virtual void _change_theme() = 0;
  virtual void _ensure_maximized_window() = 0;
  virtual void _load_and_render_header_logo(const std::string& bg_hex) = 0;
};

// The main window's controllers (UiLayoutMixin).
class MainWindowControls {
 public:
  virtual ~MainWindowControls() = default;
  virtual void _enable_curation_button(const std::string& which) = 0;
  virtual void _select_profile(const std::string& prof) = 0;
  virtual void _refresh_profile_buttons() = 0;
  virtual void _refresh_combobox_options() = 0;
  virtual void _refresh_source_listbox() = 0;
  virtual void _validate_media_checkboxes() = 0;
  virtual bool _validate_dirs(bool require_src = true) = 0;
  // Locks the four curation buttons again (a run starts).
  virtual void _reset_curation_buttons() = 0;
};

// The live-diagnostics tiles of the main window (UiLayoutMixin).
class HostLiveDiag {
 public:
  virtual ~HostLiveDiag() = default;
  virtual void _record_live_diag(const std::string& category, std::int64_t file_bytes, std::int64_t count_delta = 1,
                                 bool also_total = false, bool force_ui = false) = 0;
  virtual void _render_live_diag_ui() = 0;
  virtual void _reset_live_diag() = 0;
  // Any thread: every live-diagnostics counter to zero under the counters' lock, without a repaint.
  virtual void _clear_live_diag_counters() = 0;
};

// The dialogs the main window opens (message boxes, questions, the folder chooser; UiLayoutMixin).
class HostDialogs {
 public:
  virtual ~HostDialogs() = default;
  virtual WindowDialogs& _get_window_dialogs() = 0;
};

// What the main window shows of a run (UiLayoutMixin; interface thread). The feature classes
// reach the window's widgets only through these; each does nothing for a control the window does
// not have (or that is destroyed).
class MainWindowView {
 public:
  virtual ~MainWindowView() = default;
  // The status line under the run bar: its text, in `colour`.
  virtual void _set_status_line(const std::string& text, std::string_view colour) = 0;
  // The run's progress bar, in percent (a whole or a real number, kept as given).
  virtual void _set_progress_value(const tk::Obj& percent) = 0;
  // The line beside the pre-flight estimate's button.
  virtual void _set_calc_info(const std::string& text, const std::string& colour) = 0;
  // Switches one run control on ("normal") or off ("disabled").
  virtual void _set_run_control_enabled(RunControl control, bool enabled) = 0;
  // True when the window has the control and it is switched off.
  virtual bool _run_control_disabled(RunControl control) = 0;
  // The pause control as it reads while a run is paused (it offers to resume) or running.
  virtual void _show_pause_control(bool paused) = 0;
  // The run bar for a run (`enabled` false: the start, rollback and history controls and the
  // phase choices off, pause and cancel on and reading as in a running run, the resume-cancelled
  // control hidden) or after one (the reverse, the start and rollback controls in their colours).
  virtual void _set_run_bar_state(bool enabled) = 0;
  // Shows the resume-cancelled control when `wanted()` says so and hides it otherwise; `wanted`
  // is asked only when the window has the control.
  virtual void _place_resume_cancelled_control(const std::function<bool()>& wanted) = 0;
};

// The main window's folder-structure list (UiLayoutMixin; interface thread): its selected
// position as the list reports it (-1 when its text is none of its entries; none without a list),
// its number of entries (0 without a list), and the selection of a position.
class MainWindowStructChoice {
 public:
  virtual ~MainWindowStructChoice() = default;
  virtual std::optional<int> _struct_choice() = 0;
  virtual int _struct_choice_count() = 0;
  virtual void _select_struct_choice(int position) = 0;
};

// Settings and session state (DisplayStateMixin; the interrupted run's checkpoint:
// PipelineIngestMixin).
class HostSession {
 public:
  virtual ~HostSession() = default;
  virtual void _save_app_state() = 0;
  virtual ExecutionSnapshot _capture_execution_snapshot() = 0;
  virtual std::string _get_catalog_db_path(const std::string& dst_root, const std::string& coll_name,
                                           const std::optional<std::string>& client_name = std::nullopt,
                                           bool ensure_dir = false) = 0;
  virtual void _save_pending_clusters_cache(const std::vector<SimilarityCluster>& clusters,
                                            const std::string& dst_root, const std::string& profile = "") = 0;
  virtual void _clear_pending_clusters_cache() = 0;
  virtual void _clear_incomplete_session() = 0;
  // Offers to resume or revert an interrupted run (after the start, once the terms are accepted).
  virtual void _check_incomplete_session_on_startup() = 0;
  virtual void _sync_resume_cancelled_button() = 0;
};

// The run journal (PipelineIngestMixin).
class HostRun {
 public:
  virtual ~HostRun() = default;
  // The run journal of the process: the current manifest and its mirror, the lock of every
  // manifest append, the manifests of the run's phases. Every manifest line goes through it, written
  // by the engines (the window hands the journal over; its appends are the engines' alone).
  virtual run_journal::RunJournal& _run_journal() = 0;
  // The transfer host of the journal (the engine's): the verified transfer and the naming of
  // library files, the skipped-items rows, the commit lock.
  virtual transfer::TransferHost& _transfer_host() = 0;
  // The main window as a run's phases see it (the run controls, the questions, the journal's
  // transfer host): what every pass started from a window runs over.
  virtual orchestration::RunWindow& _run_window() = 0;
  // The corrective actions' host over the library, on the transfer host of the run journal, for a
  // worker that stops once `stop` is set (it outlives the host).
  virtual std::unique_ptr<LibraryActionHost> _library_action_host(const platform::Event& stop) = 0;
  virtual std::string _start_new_manifest(std::optional<bool> dry_run = std::nullopt,
                                          const std::string& dst_root = "") = 0;
  // One row of the run's skipped-items report; file errors never reach the caller.
  virtual void _record_skipped_item(const std::string& item_type, const std::string& profile,
                                    const std::string& reason_code, const std::string& path,
                                    const std::string& trigger_detail = "",
                                    std::optional<bool> dry_run = std::nullopt) = 0;
};

// The run controls as a running pass sees them (PipelineIngestMixin): the pause and cancel check,
// the progress line with its estimate, the run bar's buttons.
class HostRunControls {
 public:
  virtual ~HostRunControls() = default;
  virtual bool _check_pause_or_cancel() = 0;
  virtual void _update_pipeline_ui_eta(std::int64_t processed, std::int64_t total, double start_time,
                                       const std::string& label) = 0;
  virtual void _set_pipeline_buttons_state(bool enabled) = 0;
};

// The passes a window starts, and the run's workers (PipelineIngestMixin, CurationAuditMixin).
class HostPasses {
 public:
  virtual ~HostPasses() = default;
  virtual int _run_documents_logic(const std::string& collection_folder, const std::string& dst_root,
                                   const std::optional<ExecutionSnapshot>& snap = std::nullopt) = 0;
  virtual void _apply_similar_decisions(const std::vector<ClusterDecision>& clusters, const std::string& dst_root,
                                        const std::optional<ExecutionSnapshot>& snap = std::nullopt) = 0;
  virtual std::string _resolve_existing_catalog_db(const std::string& dst_root, const std::string& coll_name,
                                                   const std::string& client_name = "") = 0;
  virtual void _refresh_html_report_safe(const std::string& dst_root,
                                         const std::optional<ExecutionSnapshot>& snap = std::nullopt) = 0;
  // Starts the ingest phase on its worker (`resume_snap`: the snapshot to work on instead of a new
  // one; `chained_callback`: run by the ingest's finalisation on the ingest thread, with the
  // snapshot as it then stands, when the ingest ended neither by cancel nor as a dry run; an error
  // it raises ends the run as failed).
  virtual void _dispatch_phase1_thread(std::function<void(const ExecutionSnapshot&)> chained_callback = {},
                                       const std::optional<ExecutionSnapshot>& resume_snap = std::nullopt) = 0;
  // The document pass and the similarity pass of one run, on the calling worker thread.
  virtual void _worker_continuous_pipeline(const ExecutionSnapshot& snap) = 0;
  virtual void _revert_manifest_to_original_state(const std::string& manifest_path, const std::string& dst_root) = 0;
  virtual void _schedule_system_shutdown() = 0;
};

// The commands behind the main window's controls and its feature-window launchers; each belongs to
// the feature class of its subsystem.
class HostCommands {
 public:
  virtual ~HostCommands() = default;
  // Feature-window launchers (UiLayoutMixin).
  virtual void _open_rollback_center() = 0;
  virtual void _open_curator_window(const std::string& initial_source = "both") = 0;
  virtual void _open_vault_bridge_window() = 0;
  // Run controls (PipelineIngestMixin).
  virtual void _toggle_pause_resume() = 0;
  virtual void _request_cancel_execution() = 0;
  virtual void _resume_cancelled_button_clicked() = 0;
  // Pre-flight estimate (PipelineIngestMixin).
  virtual void _calculate_preflight_metrics() = 0;
  // Run start (PipelineIngestMixin).
  virtual void _start_unified_execution_flow() = 0;
  // Integrity audit (CurationAuditMixin).
  virtual void _start_bitrot_integrity_audit() = 0;
  // Library restructuring (CurationAuditMixin).
  virtual void _open_restructure_folders_modal() = 0;
  // Update check (the application object).
  virtual void _open_update_checker() = 0;
};

// All of it: what the feature classes implement together and the application object offers.
class KestrixHostProtocol : public HostDisplayState,
                            public HostSettingsState,
                            public HostRunState,
                            public HostRunRecords,
                            public HostText,
                            public HostLooks,
                            public MainWindowControls,
                            public HostLiveDiag,
                            public HostDialogs,
                            public MainWindowView,
                            public MainWindowStructChoice,
                            public HostSession,
                            public HostRun,
                            public HostRunControls,
                            public HostPasses,
                            public HostCommands {
 public:
  ~KestrixHostProtocol() override = default;

 protected:
  KestrixHostProtocol() = default;
};

}  // namespace kestrix
