/*
 * Runs the library maintenance jobs of the main window: the document and similarity passes,
 * session revert, integrity audit, folder restructuring and the shutdown notice. The revert and
 * the audit follow one path: check the busy flag, set it and switch controls off, copy the
 * settings into a snapshot, start a worker, and let a finishing method undo the busy state on the
 * interface thread. Worker code reaches widgets through safe_update_ui and works from the snapshot
 * instead of the bound settings variables. The phase methods resolve a snapshot and delegate to
 * the orchestration functions. Small adapter classes show the engines just the parts of the
 * application object they need.
 */
#include "kestrix/app_main_mixins/curation_audit/curation_audit_mixin.hpp"

#include <thread>

#include <fmt/format.h>

#include "kestrix/curation/document_pass/curation_closing.hpp"
#include "kestrix/curation/document_pass/document_pass.hpp"
#include "kestrix/curation/hygiene_pass/hygiene_pass.hpp"
#include "kestrix/curation/session_revert/session_revert.hpp"
#include "kestrix/ingest/run_journal/run_journal.hpp"
#include "kestrix/curation/similarity_detection/similarity_detection.hpp"
#include "kestrix/curation/similarity_decisions/clone_isolation.hpp"
#include "kestrix/curation/similarity_decisions/similarity_decisions.hpp"
#include "kestrix/app_main_mixins/shared/run_settings.hpp"
#include "kestrix/ingest/transfer/capture_date.hpp"
#include "kestrix/ingest/transfer/place.hpp"
#include "kestrix/ingest/transfer/transfer_host.hpp"
#include "kestrix/io_atomic/transfer/safe_transfer.hpp"
#include "kestrix/orchestration/run_phases.hpp"
#include "kestrix/catalog/catalog_locator.hpp"
#include "kestrix/catalog/catalog_paths.hpp"
#include "kestrix/host_contract/window_dialogs.hpp"
#include "kestrix/io_atomic/files/names.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/window_placement/placement.hpp"
#include "kestrix/platform/ascii_text.hpp"
#include "kestrix/tk/classic_looks.hpp"
#include "kestrix/tk/interp.hpp"
#include "kestrix/ui_modals/restructure_modal/restructure_folders_modal.hpp"
#include "kestrix/ui_modals/widgets/widget_options.hpp"

namespace kestrix {

namespace {

// The parts of the application object the session revert reaches.
struct RevertHostParts {
  HostText& text;             // the log, the hand-off to the interface thread
  MainWindowView& view;       // the progress bar
  HostPasses& passes;         // the report refresh
  HostRun& run;               // the run journal
  HostRunRecords& records;    // the last report's path
};

// The session revert's view of the application object, on the worker thread.
class RevertHost : public session_revert::SessionRevertHost {
 public:
  // Holds references into the application object, which must outlive this adapter, but its own
  // copy of the settings: a change made in the window during the revert does not reach the report
  // it rebuilds.
  RevertHost(RevertHostParts app, ExecutionSnapshot snap) : app_(app), snap_(std::move(snap)) {}
  void append_log(const std::string& text) override { app_.text.append_log(text); }
  void progress(double pct) override {
    // The queued closure captures a plain pointer to the view, not this adapter. The adapter is a
    // local of the worker's body and may already be gone when the interface thread runs the
    // closure.
    MainWindowView* view = &app_.view;
    app_.text.safe_update_ui([view, pct] { view->_set_progress_value(pct); });
  }
  void refresh_report(const std::string& dst_root) override { app_.passes._refresh_html_report_safe(dst_root, snap_); }
  void forget_manifests(const std::function<bool(const std::string& path)>& removed) override {
    app_.run._run_journal().forget_files(removed);
  }
  void forget_report() override {
    // The path is shared between threads, so it is cleared under the lock that belongs to it.
    std::lock_guard lock(app_.records._report_path_lock);
    app_.records._last_generated_report_path.clear();
  }

 private:
  RevertHostParts app_;
  ExecutionSnapshot snap_;
};

// The parts of the application object the restructuring engine reaches.
struct RestructureHostParts {
  HostText& text;             // the log
  HostDisplayState& display;  // the language
  HostRunState& run_state;    // the paused time
  HostRun& run;               // the run journal and its transfer host
  HostRunRecords& records;    // the journal's folder
};

// The restructuring engine's view of the application object, on the engine's thread.
class AppRestructureHost : public restructure::RestructureHost {
 public:
  // Built for the length of one restructuring call; it holds references only and keeps no state of
  // its own.
  explicit AppRestructureHost(RestructureHostParts app) : app_(app) {}
  std::string start_new_manifest(const std::string& dst_root) override {
    return app_.run._start_new_manifest(false, dst_root);
  }
  void set_phase_manifest(const std::string& phase, const std::string& manifest_path) override {
    app_.run._run_journal().set_phase_manifest(phase, manifest_path);
  }
  run_journal::RunJournal& journal() override { return app_.run._run_journal(); }
  // The engine takes a list of folders; here it has one entry, the per-user log folder.
  std::vector<std::string> journal_folders() override { return {app_.records.log_dir}; }
  // An atomic read: this runs on the engine's thread while the total belongs to the run controls
  // of the window.
  double pause_total_sec() override { return app_.run_state._pause_total_sec.load(); }
  restructure::LocalDateTime extract_date_robust(const std::string& filepath) override {
    return transfer::_extract_date_robust(filepath, nullptr);
  }
  std::string extract_location(const std::string& filepath) override { return transfer::_extract_location(filepath); }
  restructure::MoveResult safe_transfer_file(const std::string& src, const std::string& dst) override {
    // The trailing arguments are fixed here, so the engine chooses nothing but the source and the
    // destination of a move.
    return transfer::safe_transfer_file(app_.run._transfer_host(), src, dst, false, "", false);
  }
  void log(const std::string& line) override { app_.text.append_log(line); }
  std::string lang() override { return app_.display.current_lang.get(); }

 private:
  RestructureHostParts app_;
};

// The restructure window's view of the application object.
class AppRestructureWindowHost final : public RestructureWindowHost {
 public:
  // Keeps a reference to the application object, which in turn owns this adapter through
  // _restructure_window_host. Settings are read from it at each call, so the window sees current
  // values and not those of the moment it opened.
  explicit AppRestructureWindowHost(CurationAuditMixin& app) : app_(app) {}
  tk::Interp& interp() override { return app_.interp(); }
  std::string t(std::string_view key, const I18nArgs& kwargs) override { return app_.t(key, kwargs); }
  Palette palette() override { return app_.t_cfg; }
  std::string current_lang() override { return app_.current_lang.get(); }
  std::string dst_text() override { return app_.var_dst.get(); }
  std::string coll_suffix_text() override { return app_.var_coll_suffix.get(); }
  std::string profile_text() override { return app_.var_profile.get(); }
  std::optional<int> struct_index() override { return app_._struct_choice(); }
  int struct_count() override { return app_._struct_choice_count(); }
  void select_struct(int index) override { app_._select_struct_choice(index); }
  bool is_processing() override { return app_.is_processing.load(); }
  // This is the same flag that the revert and the audit test before they start, so setting it here
  // keeps them out while a restructuring runs, and their runs are visible to the window through
  // is_processing().
  void set_processing(bool value) override { app_.is_processing = value; }
  void set_pipeline_buttons_state(bool enabled) override {
    // The general switch comes first and the pause control second, so that the setting for pause
    // is the one applied last.
    app_._set_pipeline_buttons_state(enabled);
    // A restructuring does not pause: the pause control stays off for the span. The cancel
    // control stays on: the run stops at its next file when it is used.
    if (!enabled) app_._set_run_control_enabled(RunControl::pause_resume, false);
  }
  void append_log(const std::string& text) override { app_.append_log(text); }
  void safe_update_ui(std::function<void()> fn) override { app_.safe_update_ui(std::move(fn)); }
  bool start_worker(std::function<void()> body) override {
    // The event handed to the worker is ignored: cancelling goes through host_cancel_requested(),
    // which reads the application's cancel event. The body is moved into the closure because this
    // call returns before the worker is done. A false result means that no worker was started and
    // the body will not run.
    return app_._start_active_worker("restructure", [body = std::move(body)](const platform::Event&) { body(); });
  }
  bool host_cancel_requested() override { return app_._cancel_event.is_set(); }
  void save_app_state() override { app_._save_app_state(); }
  WindowDialogs& dialogs() override { return app_._get_window_dialogs(); }
  restructure::RestructureResult restructure(const std::string& collection_dir, int target_struct_idx, bool dry_run,
                                             const restructure::ProgressCallback& progress_cb,
                                             const restructure::CancelCheck& cancel_check) override {
    // Calls back into the application object, which builds the second adapter, AppRestructureHost,
    // for the engine. The catalog path is passed empty, as the window has none to offer.
    return app_.restructure_library_folders(collection_dir, target_struct_idx, dry_run, "", progress_cb,
                                            cancel_check);
  }

 private:
  CurationAuditMixin& app_;
};

}  // namespace

// Picks the settings for a pass in a fixed order: the snapshot handed over, a fresh reading on the
// interface thread, the last one published, the defaults. The result is returned by value, so a
// snapshot published later cannot change the settings of a pass already under way.
ExecutionSnapshot CurationAuditMixin::_resolve_worker_snapshot(const std::optional<ExecutionSnapshot>& snap) {
  // A snapshot handed over is used as it is.
  if (snap) return *snap;
  // On the interface thread the settings are read afresh (this also publishes the new snapshot).
  if (interp().on_interface_thread()) return _capture_execution_snapshot();
  // A worker never reads the interface: a copy of the last snapshot published, else the defaults
  // (photos profile, real run, "media", no client, layout 0, "photo" and "video").
  if (const std::shared_ptr<const ExecutionSnapshot> last = _last_known_snapshot.get()) return *last;
  // Reached only by a worker that was handed no snapshot before any had been published.
  return ExecutionSnapshot{};
}

// Returns the phase's count, also after a cancel; callers that must tell a finished phase from a
// cancelled one read _phase2_cancelled afterwards.
int CurationAuditMixin::_run_documents_logic(const std::string& collection_folder, const std::string& dst_root,
                                             const std::optional<ExecutionSnapshot>& snap) {
  const ExecutionSnapshot resolved = _resolve_worker_snapshot(snap);
  // Cleared before the phase starts, otherwise the cancel of an earlier run would be taken for one
  // of this run.
  _phase2_cancelled = false;
  const auto [count, cancelled] =
      orchestration::run_documents_phase(_run_window(), run_settings_of(resolved), collection_folder, dst_root);
  // Only ever raises the flag. Assigning the result directly would wipe out a true value set by
  // other code while the phase was running.
  if (cancelled) _phase2_cancelled = true;
  return count;
}

// Takes no snapshot from the caller, so on a worker thread it uses the last one published: the
// settings must have been captured on the interface thread before the worker reaches this, or the
// defaults apply.
std::vector<SimilarityCluster> CurationAuditMixin::_detect_similar_clusters_concurrent(
    const std::string& collection_folder, std::shared_ptr<const DocumentAnswerStore> known_answers,
    std::shared_ptr<similarity::VideoRecordKeeper> kept_videos) {
  // Both stores are shared pointers moved on to the phase, so this method keeps no share in them.
  return orchestration::detect_similar_clusters_phase(_run_window(), run_settings_of(_resolve_worker_snapshot(std::nullopt)),
                                                      collection_folder, std::move(known_answers),
                                                      std::move(kept_videos));
}
std::vector<SimilarityCluster> CurationAuditMixin::_auto_isolate_recompressed_clones_phase3(
    const std::vector<SimilarityCluster>& clusters, const std::string& dst_root,
    const std::optional<ExecutionSnapshot>& snap) {
  // A copy of its own, not const, because the answers may be dropped from it below.
  orchestration::RunSettings settings = run_settings_of(_resolve_worker_snapshot(snap));
  // Only a snapshot handed over brings the answers its run's ingest measured.
  if (!snap) settings.document_answers.reset();
  // With a fallback snapshot the phase gets no measured answers: that snapshot may stem from
  // another run, whose answers need not match the files seen now.
  return orchestration::isolate_recompressed_clones_phase(_run_window(), settings, clusters, dst_root);
}
// For callers that need no figures: does the same work as the summary variant, with no progress
// callback, and drops the returned summary.
void CurationAuditMixin::_apply_similar_decisions(const std::vector<ClusterDecision>& clusters,
                                                  const std::string& dst_root,
                                                  const std::optional<ExecutionSnapshot>& snap) {
  _apply_similar_decisions_summary(clusters, dst_root, snap);
}
similarity_decisions::DecisionSummary CurationAuditMixin::_apply_similar_decisions_summary(
    const std::vector<ClusterDecision>& clusters, const std::string& dst_root,
    const std::optional<ExecutionSnapshot>& snap, const similarity_decisions::DecisionProgress* progress) {
  // Resolved once, before the phase starts, so that the decisions of one call are all applied
  // under the same settings.
  const ExecutionSnapshot resolved = _resolve_worker_snapshot(snap);
  return orchestration::apply_similar_decisions_phase(_run_window(), run_settings_of(resolved), clusters, dst_root,
                                                      progress);
}

// ---------------------------------------------------------------- shared interface steps

// ---------------------------------------------------------------- session revert

void CurationAuditMixin::_revert_manifest_to_original_state(const std::string& manifest_path,
                                                             const std::string& dst_root) {
  // A call during another run is dropped without a message; it is not queued.
  if (is_processing.load()) return;
  // Set on the interface thread before the worker exists. If the worker set it, a second click
  // could pass the test above in the meantime.
  is_processing = true;
  _set_pipeline_buttons_state(false);
  // The revert can be neither paused nor cancelled: its controls stay off for the span.
  _set_run_control_enabled(RunControl::pause_resume, false);
  // Both run controls are switched off after the general button call, so these settings are
  // applied last.
  _set_run_control_enabled(RunControl::cancel, false);
  _set_progress_value(0.0);
  _set_status_line(t("rb_reverting_prep"), t_cfg.at("warning"));
  // The last run's source counts describe the session being undone: the report the revert
  // rebuilds compares nothing with them and counts only what the library holds.
  if (!_last_run_before_stats.empty()) _last_run_before_stats = JsonValue::object();
  // Captured here, on the interface thread, because the worker must not read the bound variables
  // itself.
  const ExecutionSnapshot snap = _capture_execution_snapshot();

  // The request carries everything the revert needs as values: manifest, destination, suffix, log
  // folder and the source folders as they are at this moment.
  session_revert::SessionRevertRequest request;
  request.manifest_path = manifest_path;
  request.dst_root = dst_root;
  request.coll_suffix = snap.coll_suffix;
  // The checkpoint, in the private log folder, names the run's own copy of the manifest: its
  // record of source folders and the key of its lines' proof lie in that folder.
  request.log_dir = log_dir;
  request.settings_sources = source_dirs;
  // The request and the snapshot are captured by copy: this method returns while the worker is
  // still running, and its locals go with it.
  const bool started = _start_active_worker("session-revert", [this, request, snap](const platform::Event&) {
    RevertHost host({.text = *this, .view = *this, .passes = *this, .run = *this, .records = *this}, snap);
    const session_revert::SessionRevertOutcome outcome = session_revert::run_session_revert(request, host);
    // Only the two counts and the refusal flag travel to the interface thread, where _done_rev
    // gives the window back.
    safe_update_ui([this, reverted = outcome.reverted, errors = outcome.errors, refused = outcome.library_refused] {
      _done_rev(reverted, errors, refused);
    });
  });
  // Without a worker _done_rev is not called, so the busy flag and the buttons have to be reset
  // here.
  if (!started) {
    // The application is closing: nothing was touched.
    is_processing = false;
    _set_pipeline_buttons_state(true);
  }
}

// The end of a revert, on the interface thread. Controls are released before the message box is
// shown, so they do not depend on the user closing it.
void CurationAuditMixin::_done_rev(int reverted, int errors, bool library_refused) {
  // The record of the unfinished session is kept only when the library was refused as a whole.
  // Errors on single files do not keep it: 40 restored with 3 errors and no refusal still clears
  // it.
  if (!library_refused) _clear_incomplete_session();
  is_processing = false;
  _set_pipeline_buttons_state(true);
  _sync_resume_cancelled_button();
  _set_progress_value(0.0);
  _set_status_line(t("status_ready"), t_cfg.at("text_body"));
  append_log(fmt::format("\u21A9 Reverted incomplete session to original state: {} restored, {} errors.", reverted,
                         errors));
  _get_window_dialogs().show_info(
      "", t("msg_info"),
      t("revert_done_msg", {{"rev", static_cast<std::int64_t>(reverted)}, {"err", static_cast<std::int64_t>(errors)}}));
}

// ---------------------------------------------------------------- integrity audit

void CurationAuditMixin::_start_bitrot_integrity_audit() {
  // Also refused while the similarity window is open, not only during a run. Until the busy flag
  // is set further down, each early return leaves the window's state untouched and has nothing to
  // undo.
  if (is_processing.load() || _sim_modal_open.load()) return;
  // Blanks at the ends are cut first, so a field holding only spaces counts as empty and gets the
  // same warning as a missing folder.
  const std::string dst_root(trim_ascii(var_dst.get()));
  if (dst_root.empty() || !catalog::path_exists(win_extended_path(dst_root))) {
    _get_window_dialogs().show_warning("", t("msg_warning"), t("msg_select_dst"));
    return;
  }
  const ExecutionSnapshot snap = _capture_execution_snapshot();
  // The collection folder's name is built from the suffix setting: "media" gives "Kestrix media".
  // The catalog search and the audited folder below both use it, so they refer to the same
  // collection.
  const std::string coll_name = "Kestrix " + snap.coll_suffix;
  std::string db_candidate;
  try {
    // Only this collection's own catalog: another collection's is never audited as this one's.
    db_candidate = CatalogLocator::resolve_existing_catalog_db(dst_root, coll_name, snap.client_name, std::nullopt,
                                                               /*allow_any_fallback=*/false);
  } catch (const std::exception&) {
    // A failed search is treated like a search without a result: the empty path leads to the "no
    // catalog" message below instead of an exception in the interface.
    db_candidate.clear();
  }
  if (db_candidate.empty() || !catalog::path_exists(win_extended_path(db_candidate))) {
    _get_window_dialogs().show_info("", t("msg_info"), t("bitrot_no_db"));
    return;
  }

  // From here on the window counts as busy. Whatever is switched off now is switched on again by
  // _finish_bitrot_ui, or below if no worker starts.
  is_processing = true;
  _set_pipeline_buttons_state(false);
  _set_run_control_enabled(RunControl::pause_resume, false);  // the audit obeys cancel only
  // The audit's own button is handled apart from the pipeline buttons, here and in both places
  // that undo this.
  _set_run_control_enabled(RunControl::bitrot_audit, false);
  _set_progress_value(0.0);
  _set_status_line(t("bitrot_running"), t_cfg.at("warning"));
  append_log("\U0001F6E1\uFE0F Starting Anti-Bit-Rot SHA-256 Integrity Audit on '" +
             std::string(path_file_name(db_candidate, "/\\")) + "'...");

  integrity_audit::BitrotAuditRequest request;
  request.db_candidate = db_candidate;
  request.coll_dir = join_path(dst_root, coll_name);
  request.dry_run = snap.dry_run;
  // Passed as a pointer, so the audit sees a cancel requested after its start. The event is a
  // member of this object, which therefore has to outlive the worker.
  request.cancel_event = &_cancel_event;
  // The closure is mutable because it sets the progress callback on its own copy of the request.
  const bool started = _start_active_worker("bitrot-audit", [this, request](const platform::Event&) mutable {
    // Called by the audit on the worker thread. It computes the figures there and hands finished
    // values, captured by copy, to the interface thread.
    request.progress = [this](std::int64_t done_i, std::int64_t tot_i, const std::string&) {
      const double pct = integrity_audit::bitrot_progress_pct(done_i, tot_i);
      safe_update_ui([this, pct] { _set_progress_value(pct); });
      // With 50 of 200 files done and a percentage of 25, the line ends in "50/200 (25.0%)".
      const std::string text = fmt::format("{} {}/{} ({:.1f}%)", t("bitrot_running"), done_i, tot_i, pct);
      const std::string colour(t_cfg.at("warning"));
      safe_update_ui([this, text, colour] { _set_status_line(text, colour); });
    };
    integrity_audit::BitrotAuditResult result = integrity_audit::run_bitrot_audit(request);
    // Logged before the next statement moves the result away; after that its error text could no
    // longer be relied on.
    if (!result.error.empty()) append_log("\u274C [BIT-ROT AUDIT ERROR] " + result.error);
    safe_update_ui([this, result = std::move(result)] { _finish_bitrot_ui(result); });
  });
  if (!started) {
    // The same release as in _finish_bitrot_ui, which is not called when no worker was started.
    is_processing = false;
    _set_pipeline_buttons_state(true);
    _set_run_control_enabled(RunControl::bitrot_audit, true);
  }
}

// The end of an audit, on the interface thread. The controls are released first, whatever the
// outcome, and the outcome then decides the status line, the log entry and the dialog.
void CurationAuditMixin::_finish_bitrot_ui(const integrity_audit::BitrotAuditResult& result) {
  is_processing = false;
  _set_pipeline_buttons_state(true);
  _set_run_control_enabled(RunControl::bitrot_audit, true);
  // The bar goes to the end for a cancelled or failed audit too; the status line is what tells the
  // outcomes apart.
  _set_progress_value(100.0);
  const IntegrityAuditSummary& res = result.res;
  // Corrupted and missing files are counted separately, since the alert text names each number.
  const auto corr = static_cast<std::int64_t>(res.corrupted_files.size());
  const auto miss = static_cast<std::int64_t>(res.missing_files.size());
  const std::int64_t ok = res.verified_ok;
  const std::int64_t total = res.total_checked;
  switch (integrity_audit::classify_bitrot_outcome(result)) {
    case integrity_audit::BitrotOutcome::failed: {
      // A failed audit has verified nothing: it never reads as passed.
      const std::string text = "\u274C [BIT-ROT AUDIT ERROR] " + result.error;
      // No log entry here: the worker has already logged this same text.
      _set_status_line(text, t_cfg.at("btn_danger_bg"));
      _get_window_dialogs().show_error("", t("msg_error"), text);
      break;
    }
    case integrity_audit::BitrotOutcome::cancelled:
      // A cancel was the user's own choice, so it gets a status line and a log entry but no
      // dialog.
      _set_status_line(t("status_cancelled"), t_cfg.at("warning"));
      append_log(fmt::format("\u23F9 Anti-Bit-Rot Audit cancelled ({}/{} checked).", ok, total));
      break;
    // One text serves the status line, the log and the dialog, so the three cannot disagree.
    case integrity_audit::BitrotOutcome::passed: {
      const std::string text =
          t("bitrot_done_ok", {{"ok", ok}, {"total", total}, {"vol", format_bytes_human(res.verified_bytes)}});
      _set_status_line(text, t_cfg.at("success"));
      append_log("\u2714 " + text);
      _get_window_dialogs().show_info("", t("msg_info"), text);
      break;
    }
    case integrity_audit::BitrotOutcome::alert: {
      const std::string text =
          t("bitrot_done_warn", {{"ok", ok}, {"total", total}, {"corr", corr}, {"miss", miss}});
      _set_status_line(text, t_cfg.at("btn_danger_bg"));
      append_log("\U0001F6A8 " + text);
      _get_window_dialogs().show_warning("", t("msg_warning"), text);
      break;
    }
  }
}

// ---------------------------------------------------------------- library restructuring

void CurationAuditMixin::_open_restructure_folders_modal() {
  // The same test as for the audit: no restructuring window during a run or beside the similarity
  // window.
  if (is_processing.load() || _sim_modal_open.load()) return;
  // Made at the first opening and then kept for later ones. It is a member and not a local because
  // the window receives it by reference and still uses it after this method has returned.
  if (!_restructure_window_host) _restructure_window_host = std::make_unique<AppRestructureWindowHost>(*this);
  RestructureFoldersModal::open(*_restructure_window_host);
}

restructure::RestructureResult CurationAuditMixin::restructure_library_folders(
    const std::string& collection_dir, long long target_struct_idx, bool dry_run, const std::string& db_path,
    const restructure::ProgressCallback& progress_cb, const restructure::CancelCheck& cancel_check) {
  // Each field binds this object as one of its base interfaces. The adapter lives on the stack,
  // which is enough because the engine call below returns only with its result; the engine works
  // on whichever thread called this method.
  AppRestructureHost host({.text = *this, .display = *this, .run_state = *this, .run = *this, .records = *this});
  return restructure::restructure_library_folders(host, collection_dir, target_struct_idx, dry_run, db_path,
                                                  progress_cb, cancel_check);
}

// ---------------------------------------------------------------- shutdown after a run

platform::SystemShutdown& CurationAuditMixin::_system_shutdown_service() {
  // Created at first use and then kept, so that cancelling goes through the same service object
  // that did the scheduling.
  if (!_system_shutdown) _system_shutdown = platform::make_system_shutdown();
  return *_system_shutdown;
}

void CurationAuditMixin::_schedule_system_shutdown() {
  // Scheduling comes before any window is built: the notice appears only for a shutdown that is
  // really due.
  const platform::ShutdownCommandResult scheduled = _system_shutdown_service().schedule();
  if (!scheduled.ok) {
    // Not scheduled (not started, refused, timed out): no notice promises a shutdown.
    append_log("\u26A0\uFE0F [SHUTDOWN ERROR] Could not schedule shutdown: " + scheduled.error);
    return;
  }
  tk::Interp& tk = interp();
  // The counter gives each notice a new path: from 0, the first ends in 1 and the next in 2. Tk
  // refuses to create a window under a path in use, and an earlier notice may still stand after a
  // failed abort.
  const std::string notice = ".kestrix_shutdown_notice" + std::to_string(++_shutdown_notice_count);
  const std::string bg(t_cfg.at("bg_root"));
  tk("toplevel", notice, "-background", bg);
  tk("wm", "title", notice, t("msg_shutdown_title"));
  tk("wm", "transient", notice, ".");
  // The placement keeps dialogs at least 240 high: the notice is 200, centred on the same spot.
  std::string geometry = center_geometry_on_monitor(WidgetRef(tk, "."), 480, 200);
  int w = 0, h = 0, x = 0, y = 0;
  // Moves the top down by half of the height taken away. "480x240+720+400" becomes
  // "480x200+720+420", and the vertical centre stays at 520. A geometry that does not parse into
  // four numbers, or is no higher than 200, is used as it came.
  if (std::sscanf(geometry.c_str(), "%dx%d+%d+%d", &w, &h, &x, &y) == 4 && h > 200) {
    geometry = fmt::format("{}x{}+{}+{}", w, 200, x, y + (h - 200) / 2);
  }
  tk("wm", "geometry", notice, geometry);
  tk("wm", "resizable", notice, 0, 0);
  // Kept above other windows so that the warning and its abort button are not hidden behind them.
  tk("wm", "attributes", notice, "-topmost", 1);
  tk("label", notice + ".warn", "-text", t("msg_shutdown_warn"), "-font",
     FontDesc("Segoe UI", 11, std::vector<std::string>{"bold"}).to_obj(), "-background", bg, "-foreground",
     std::string(t_cfg.at("btn_danger_bg")));
  tk("pack", notice + ".warn", "-pady", 16);
  tk("label", notice + ".body", "-text", t("msg_shutdown_body"), "-font", FontDesc("Segoe UI", 9).to_obj(),
     "-background", bg, "-foreground", std::string(t_cfg.at("text_title")));
  tk("pack", notice + ".body", "-pady", 6);
  // One command serves the button and the window's close control, so closing the notice also tries
  // to cancel the shutdown. The path is captured by value because the command runs long after this
  // method has ended.
  const std::string abort_cmd = tk.create_command(std::function<void()>([this, notice] { _abort_shutdown(notice); }));
  tk("wm", "protocol", notice, "WM_DELETE_WINDOW", abort_cmd);
  tk("button", notice + ".abort", "-text", t("msg_shutdown_abort"), "-font",
     FontDesc("Segoe UI", 10, std::vector<std::string>{"bold"}).to_obj(), "-background",
     std::string(t_cfg.at("btn_danger_bg")), "-foreground", "#FFFFFF", "-relief", "raised", "-borderwidth", 2,
     "-padx", 12, "-pady", 6, "-command", abort_cmd);
  tk("pack", notice + ".abort", "-pady", 16);
  // Comes last, once the labels and the button exist under the notice.
  tk::apply_classic_looks(tk, notice, tk::classic_looks_of(t_cfg));
}

void CurationAuditMixin::_abort_shutdown(const std::string& notice) {
  // The shutdown is cancelled first and the notice removed only on success; in the other order a
  // failed cancel would leave a pending shutdown with nothing on screen to stop it.
  const platform::ShutdownCommandResult cancelled = _system_shutdown_service().cancel();
  if (!cancelled.ok) {
    // The shutdown is still due: the notice stays, so it can be tried again.
    const std::string line = "\u26A0\uFE0F [SHUTDOWN ABORT ERROR] Could not cancel shutdown: " + cancelled.error;
    append_log(line);
    _get_window_dialogs().show_warning("", t("msg_warning"), line);
    return;
  }
  tk::Interp& tk = interp();
  // The notice may be gone by now; in that case only the removal is skipped, and the confirmation
  // is still shown.
  if (tk.eval("winfo", "exists", notice) == "1") tk("destroy", notice);
  _get_window_dialogs().show_info("", t("msg_info"), t("msg_shutdown_cancelled"));
}

}  // namespace kestrix
