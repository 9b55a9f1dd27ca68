#pragma once
// Run journal and run controls, safe transfer and destination naming, pre-flight metrics and
// source scanning, photo, video, cinema and audio ingest, pipeline orchestration: the run
// manifest, the skipped-items report, the incomplete-session checkpoint and its resume, the
// already-processed map, pause, resume and cancel, the run buttons, the live progress line and
// the end-of-run screens, the verified transfer and destination naming, the start of a run with its
// ingest and continuous workers, the report refresh.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <stop_token>
#include <vector>

#include "kestrix/reports/collection_report.hpp"
#include "kestrix/ingest/photo_ingest/photo_ingest_params.hpp"
#include "kestrix/ingest/preflight/preflight_estimate.hpp"
#include "kestrix/ingest/run_journal/library_reconcile.hpp"
#include "kestrix/ingest/run_journal/run_journal.hpp"
#include "kestrix/ingest/run_journal/session_checkpoint.hpp"
#include "kestrix/source_counts/before_run_counts.hpp"
#include "kestrix/ingest/scan/source_scan.hpp"
#include "kestrix/ingest/transfer/run_transfer_host.hpp"
#include "kestrix/ingest/run_journal/skipped_report.hpp"
#include "kestrix/app_main_mixins/pipeline_ingest/app_run_window.hpp"
#include "kestrix/host_contract/host_protocol.hpp"
#include "kestrix/orchestration/run_phases.hpp"
#include "kestrix/orchestration/run_records.hpp"
#include "kestrix/io_atomic/journal/revert_bounds.hpp"

namespace kestrix {

// Step of the wait while a run is paused, in seconds.
inline constexpr double PAUSE_POLL_SEC = 0.15;

class PipelineIngestMixin : public virtual KestrixHostProtocol {
 public:
  std::map<std::string, std::string> _collect_already_processed_sources(SQLiteCatalogEngine& catalog_db,
                                                                        const std::string& manifest_file,
                                                                        bool verify_dst_exists = false);
  // Makes a new manifest current and returns its primary file ("" and none current in a dry run).
  // `dry_run` and the destination default to the settings mirror (any thread).
  std::string _start_new_manifest(std::optional<bool> dry_run = std::nullopt, const std::string& dst_root = "") override;
  // Starts a manifest for a run that reads `source_dirs` (besides the library itself, which the
  // curation passes of the same run read): before its first line, the folders, with their real
  // paths and devices as they are now, are recorded beside the manifest in the log folder, where
  // a revert takes them as the only places it may put files back.
  std::string _start_new_manifest_reading(std::optional<bool> dry_run, const std::string& dst_root,
                                          const std::vector<std::string>& source_dirs);
  // The run journal of the process (the one object that writes manifest lines). The engines append
  // to it through the hosts it is handed to; the window only starts, resumes and closes it.
  run_journal::RunJournal& _run_journal() override { return _journal; }

  // ---- What a run must not outlive (any thread; the engine's run guards) ----
  void _begin_run_guards(const std::string& dst_root) { _run_guards.begin_run_guards(dst_root); }
  std::vector<std::string> _refused_library_folders() { return _run_guards.refused_library_folders(); }
  std::int64_t _run_not_transferred_count() const { return _run_guards.run_not_transferred_count(); }
  void _end_run_guards() { _run_guards.end_run_guards(); }
  // The transfer host of the process: the run journal, the skipped-items report, the commit lock
  // and the settings mirror, for every run and every window action that puts a file into the
  // library.
  transfer::RunTransferHost& _transfer_host() override { return _run_transfer_host; }

  // ---- Skipped-items report ----
  // Prepares the report of a new ingest (new targets, count 0). `dry_run` defaults to the
  // settings mirror.
  void _init_skipped_csv_report(const std::string& collection_folder, std::optional<bool> dry_run = std::nullopt);
  // Records one skipped folder or file in every target; file errors never reach the caller.
  void _record_skipped_item(const std::string& item_type, const std::string& profile, const std::string& reason_code,
                            const std::string& path, const std::string& trigger_detail = "",
                            std::optional<bool> dry_run = std::nullopt) override;
  static std::string _build_skip_explanation(const std::string& reason_code, const std::string& trigger_detail = "");
  // Items recorded since the last preparation.
  std::int64_t _skipped_csv_count() const { return _skipped_csv_report.count(); }
  std::vector<std::string> _skipped_csv_targets() const { return _skipped_csv_report.targets(); }

  // ---- Source scan, the ingest worker's questions, the before-run counts ----
  // The scan of the run's sources (ingest worker): the files the profile's ingest takes and, in
  // the music profile, the audio folders set aside because they hold executables.
  SourceScanResult _scan_phase1_sources(const std::vector<std::string>& src_dirs_snap, const std::string& prof,
                                        const ExtSet& target_exts, bool dry_run, const std::string& lang);
  // Worker thread only (std::logic_error on the interface thread). True only when the person
  // allows the Downloads folder `folder_path` to be organised; false on No, cancel, closing, a
  // window that is gone, or a failure.
  bool _prompt_downloads_exec_authorization(const std::string& folder_path, const std::string& lang = "English");
  // Worker thread only. The folder keys of the deferred folders the person chose; empty on Skip
  // All, a close, cancel, closing, a window that is gone, or a failure.
  std::set<std::string> _prompt_deferred_exec_audio_folders(const std::vector<DeferredExecutableFolder>& deferred_list,
                                                            const std::string& lang = "English");
  // Seams of the scan for tests (clock, unlistable folders, file status).
  SourceScanSeams _scan_seams;

  // ---- Run controls (interface thread) ----
  // The pause/resume button: pauses a running run or resumes a paused one.
  void _toggle_pause_resume() override;
  // The cancel button: after a confirmation, asks the run to stop at its next safe boundary.
  void _request_cancel_execution() override;
  // True when the run is cancelled. While the run is paused it waits in steps of 0.15 s, leaves at
  // once on cancel, and adds the seconds it waited to _pause_total_sec.
  bool _check_pause_or_cancel() override;
  void _update_pipeline_ui_eta(std::int64_t processed, std::int64_t total, double start_time,
                               const std::string& label) override;
  // The status text of one progress report: "Phase 1 (Photos): 1,234/5,678 (21.7%) | 12.3/s | ETA: ~0:05:59".
  static std::string _progress_line(const std::string& label, std::int64_t processed, std::int64_t total,
                                    const EtaUpdate& figures);
  void _set_pipeline_buttons_state(bool enabled) override;
  // ---- End-of-run screens (interface thread; the workers queue them through safe_update_ui) ----
  // `unwritten_reports`: the reports of the run that could not be written ("name: reason", joined
  // by "; "); when not empty the end says so instead of a success.
  void _finish_phase1_ui(const std::string& unwritten_reports = "");
  void _finish_pipeline_ui(const std::string& unwritten_reports = "");
  void _finish_cancelled_ui(const std::string& unwritten_reports = "");
  // The failed continuous pipeline: the status shows the first 80 characters, the box all of it.
  void _finish_pipeline_error_ui(const std::string& err_txt);
  // ---- Incomplete-session checkpoint ----
  // Writes the checkpoint of the run `snap` describes (nothing in a dry run). A write failure is
  // a warning line on standard error; a failure of the key wrapping reaches the caller.
  void _save_incomplete_session(const ExecutionSnapshot& snap, const std::string& current_phase,
                                const std::vector<std::string>& completed_phases, const std::string& manifest_file,
                                const std::string& status = "running");
  // The checkpoint map as read, or none (no file, or not an object with an object `snapshot`).
  std::optional<JsonValue> _load_incomplete_session();
  // Deletes the checkpoint when there is one.
  void _clear_incomplete_session() override;
  // The wrapping of the subtitle-service key in the checkpoint; tests replace it.
  run_journal::SecretWrapper _checkpoint_secret_wrapper = run_journal::default_secret_wrapper();
  // The local time text of a save; tests replace it.
  std::function<std::string()> _checkpoint_clock;
  // What the window puts in place of the run records' own calls for a run it starts: the
  // checkpoint's clock and key wrapping above; tests add their faults.
  virtual orchestration::RunRecordSeams _run_record_seams();
  void _sync_resume_cancelled_button() override;

  // ---- Safe transfer and destination naming (the engine of transfer/; left-out arguments come
  // from the settings mirror, so any thread may call these) ----
  TransferResult safe_transfer_file(const std::string& src, const std::string& dst, bool copy_only = false,
                                    const std::string& known_sha256 = "", std::optional<bool> dry_run = std::nullopt,
                                    const std::string& profile = "");
  MediaDateTime _extract_date_robust(const std::string& filepath, const VideoProbeInfo* vinfo = nullptr);
  std::string _extract_location(const std::string& filepath);
  std::string compute_media_destination_for_file(const std::string& fpath,
                                                 const std::optional<std::string>& prof = std::nullopt,
                                                 const std::optional<std::string>& suffix_clean = std::nullopt,
                                                 std::optional<int> struct_idx = std::nullopt,
                                                 const std::optional<std::string>& dst_root = std::nullopt,
                                                 std::optional<bool> dry_run = std::nullopt);
  std::string _next_chrono_filename(const std::string& target_dir, MediaDateTime dt, const std::string& ext,
                                    const std::optional<std::string>& prefix = std::nullopt);
  std::unique_ptr<LibraryActionHost> _library_action_host(const platform::Event& stop) override;

  // ---- Pre-flight estimate ----
  // The estimate button: unless a run or an estimate is under way, surveys the sources and measures
  // on a registered thread of its own; no source that exists gives a warning box instead.
  void _calculate_preflight_metrics() override;
  // The estimate's worker body, on its registered thread: the survey and the measurements, ending by
  // queuing `_show_res`; `stop` (set by closing) ends it at the next folder or measurement.
  void _calc_worker(const std::vector<std::string>& valid_sources, const preflight::PreflightSettings& settings,
                    const Palette& palette, const preflight::PreflightServices& services, const platform::Event& stop);
  // Interface thread: shows an estimate's result in the estimate label (and repaints the tiles).
  void _show_res(const preflight::PreflightResult& result);
  // The estimate's measurements and file tests; empty members are the real ones (tests fill them).
  preflight::PreflightServices _preflight_services;

  HygieneVerdict _check_fast_hygiene_photos(const std::string& fpath, const VideoProbeInfo* vinfo = nullptr);

  // The collection's existing catalog: the expected path, else the newest catalog named for the
  // collection; never another collection's catalog (the path may name no file).
  std::string _resolve_existing_catalog_db(const std::string& dst_root, const std::string& coll_name,
                                           const std::string& client_name) override;
  // Any thread but the interface thread: the collection report rewritten from the catalog, or its
  // files removed when the catalog holds no preserved file; failures are log lines.
  void _refresh_html_report_safe(const std::string& dst_root, const std::optional<ExecutionSnapshot>& snap) override;
  // The same refresh, telling what it wrote and what it could not write.
  CollectionReportOutcome _refresh_html_report_noting(const std::string& dst_root,
                                                      const std::optional<ExecutionSnapshot>& snap);

  // ---- Starting a run and its workers (the engine of orchestration/) ----
  // The Execute Organization button (interface thread).
  void _start_unified_execution_flow() override;
  // Interface thread: checks the folders again and opens the pre-flight checklist for `snap` (a
  // fresh snapshot when null); its confirmation dispatches the ingest with `chained_callback`.
  void _start_phase1_flow(std::function<void()> chained_callback = {}, std::shared_ptr<ExecutionSnapshot> snap = nullptr);
  void _dispatch_phase1_thread(std::function<void(const ExecutionSnapshot&)> chained_callback = {},
                               const std::optional<ExecutionSnapshot>& resume_snap = std::nullopt) override;
  // The same with the run's one snapshot object (a fresh one when null).
  void _dispatch_phase1_shared(std::function<void()> chained_callback, std::shared_ptr<ExecutionSnapshot> snap);
  // The ingest worker's body (its registered thread).
  void _worker_phase1(std::function<void()> chained_callback, std::shared_ptr<ExecutionSnapshot> snap);
  void _worker_continuous_pipeline(const ExecutionSnapshot& snap) override;
  void _worker_continuous_pipeline_shared(std::shared_ptr<ExecutionSnapshot> snap);
  // The keeper of the run's video records (its tasks hold while the run is paused and stop once
  // it is cancelled).
  std::shared_ptr<similarity::VideoRecordKeeper> _start_video_record_keeper();
  // The phases of one run with its settings: the engines', over this window (tests replace them).
  virtual std::unique_ptr<orchestration::RunPhases> _make_run_phases(orchestration::RunSettings settings);
  // The window as a run's phases see it.
  orchestration::RunWindow& _run_window() override { return _app_run_window; }
  // Test seam: called with the thread's name before a run's worker starts; it may throw
  // std::system_error as a failed thread start does.
  std::function<void(const std::string& name)> _worker_start_fault;

  // ---- Resuming an interrupted run (interface thread) ----
  // When nothing runs: shows the resume-cancelled button as the checkpoint says and, when there is
  // a checkpoint, offers the choice. Once a run was asked for, the start-up check is over: the
  // checkpoint a run of this session leaves is offered by the next click, never cleared by a late
  // start-up check.
  virtual void _check_incomplete_session_on_startup();
  // Interface thread: no run asked for since the program started.
  bool _startup_session_check_due = true;
  // Asks whether to resume the run of `session_data` or to cancel it (and then whether to put its
  // files back). True on every path.
  bool _handle_incomplete_session_choice(const JsonValue& session_data);
  // Restores the run's settings into the window, takes a fresh snapshot marked as a resume and
  // starts the phases still to run (nothing when every phase is done: the checkpoint goes).
  void _resume_incomplete_session(const JsonValue& session_data);
  // The resume-cancelled button: resumes without asking, or tidies up when the checkpoint is gone.
  void _resume_cancelled_button_clicked() override;

 private:
  // Applies the restoration table of a resume to the window (under _restoring_state).
  void _restore_checkpoint_settings(const JsonValue& saved);
  // The closing step of a finished run: the scheduled shutdown, or an information box (a warning
  // box when `warning`).
  void _finish_closing_step(const std::string& text, bool warning);
  // After the end box of a run that ended on its own: when the person had confirmed a cancel the
  // worker no longer saw, the log and a box say the run had already ended.
  void _tell_cancel_came_late();
  // Interface thread: a cancel was confirmed during the current run.
  bool _cancel_answered = false;
  // Interface thread: the main window still exists.
  bool _main_window_exists();
  // Starts `body` as the run's worker in the active slot; raises when no thread could start.
  void _start_run_worker(const std::string& name, platform::ThreadRegistry::Body body);
  // Interface thread: starts `body`, the continuous worker of a run already marked active; a
  // thread that cannot start ends the run with the error screen.
  void _start_continuous_from_ui(platform::ThreadRegistry::Body body);
  // The follow-up of a Phase 1 that ended normally (ingest thread): records Phase 1 as done and
  // starts the continuous worker; raises when it cannot start.
  void _launch_followup(const std::shared_ptr<ExecutionSnapshot>& shared_snap);
  // The before-run counts of an Execute Organization click (its own registered thread).
  void _prep_before_snapshot_bg(std::shared_ptr<ExecutionSnapshot> snap, std::function<void()> chained_fn,
                                const platform::Event& stop);
  // Interface thread: the counts are in; opens the checklist unless a run became active.
  void _open_preflight_on_ui(std::shared_ptr<ExecutionSnapshot> snap, std::function<void()> chained_fn,
                             JsonValue before_stats);

  // The report of the current ingest, with its lock (made with the application object).
  run_journal::SkippedItemsReport _skipped_csv_report;
  // What the run under way must not outlive (see run_transfer_host.hpp).
  transfer::RunGuards _run_guards{is_processing, _cancel_event};
  // The run journal: the current manifest, its mirror, its lock, the record of sources, the
  // phases' manifests; its warnings go to the log pane.
  run_journal::RunJournal _journal{[this](const std::string& text) { append_log(text); }};
  transfer::RunTransferHost _run_transfer_host{transfer::RunTransferContext{
      _journal, _skipped_csv_report, _run_guards, _transfer_dest_lock, _adaptive_io_chunk_size,
      [this](const std::string& text) { append_log(text); },
      [this] {
        const SettingsValues settings = settings_mirror.get();
        return transfer::TransferSettings{settings.dry_run, settings.profile};
      },
      [this](std::string_view key) { return t(key); }}};
  // The window as the run's phases see it.
  AppRunWindow _app_run_window{*this};

 public:
  // ---- Music and audiobook ingest (the engine of cinema_audio_ingest/; ingest worker) ----
  // (hygiene_isolated, cancelled_by_user). A cancel during the last file is not reported here:
  // the end of the phase must test the cancel event as well.
  std::pair<std::int64_t, bool> _process_phase1_music(
      SQLiteCatalogEngine& catalog_db, const ExecutionSnapshot& snap, const std::vector<std::string>& collected,
      std::vector<DeferredExecutableFolder>& deferred_exec_audio_folders, const std::string& dst_root,
      const std::string& collection_folder, const std::string& duplicate_folder, bool copy_only, bool dry_run,
      const std::string& prof, int scope_idx, const std::map<std::string, std::string>& already_processed_srcs);
  // ---- Photo ingest (the engine of photo_ingest/) ----
  // The first phase of the photos profile, on the Phase-1 worker thread: returns (files
  // quarantined by hygiene, cancelled by the user).
  std::pair<std::int64_t, bool> _process_phase1_photos(
      SQLiteCatalogEngine& catalog_db, const ExecutionSnapshot& snap, const std::vector<std::string>& collected,
      const std::string& dst_root, const std::string& collection_folder, const std::string& duplicate_folder,
      const std::string& hygiene_folder, bool copy_only, bool dry_run, const std::string& prof, int struct_idx,
      const std::map<std::string, std::string>& already_processed_srcs,
      const std::map<std::pair<std::string, std::string>, std::string>& resumed_parent_by_stem);
  // Seams of the photo ingest for tests (indexing calls, clock, processor count).
  std::shared_ptr<const photo_ingest::PhotoIngestSeams> _photo_ingest_seams;

  // ---- Movie and series ingest (the engine of cinema_audio_ingest/; ingest worker) ----
  // (hygiene_isolated, cancelled_by_user). `cinema_vinfo_cache` holds the pre-probe's records by
  // the paths of `collected`; a file without one is probed in the pass.
  std::pair<std::int64_t, bool> _process_phase1_movies(
      SQLiteCatalogEngine& catalog_db, const ExecutionSnapshot& snap, const std::vector<std::string>& collected,
      const std::map<std::string, VideoProbeInfo>& cinema_vinfo_cache, const std::string& dst_root,
      const std::string& collection_folder, const std::string& duplicate_folder, bool copy_only, bool dry_run,
      const std::string& prof, int scope_idx, const std::map<std::string, std::string>& already_processed_srcs);

 private:
  friend class AppRunHost;
  friend class AppRunWindow;
};

}  // namespace kestrix
