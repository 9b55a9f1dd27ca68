// The start of a run on the main window and the window's side of the run's steps: the Execute
// Organization button, the before-run counts, the pre-flight checklist, the dispatch of the
// ingest worker, the follow-up into the continuous worker, and the report refresh. The steps and
// the phases they run are the engine's (orchestration/); here the window hands them its snapshot
// and draws what they report.

#include <chrono>
#include <iostream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "kestrix/orchestration/report_refresh.hpp"
#include "kestrix/orchestration/run_steps.hpp"
#include "kestrix/app_main_mixins/pipeline_ingest/pipeline_ingest_mixin.hpp"
#include "kestrix/app_main_mixins/shared/app_run_controls.hpp"
#include "kestrix/app_main_mixins/shared/live_diagnostics.hpp"
#include "kestrix/app_main_mixins/shared/run_settings.hpp"
#include "kestrix/catalog/catalog_locator.hpp"
#include "kestrix/curation/similarity_detection/video_record_keeper.hpp"
#include "kestrix/host_contract/window_dialogs.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/media_cinema_audio/probe/audio_probe.hpp"
#include "kestrix/platform/ascii_text.hpp"
#include "kestrix/tk/interp.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/document_answer_store.hpp"

namespace kestrix {

namespace {

std::string upper_text(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// The window's side of the report refresh.
class AppReportRefreshHost final : public orchestration::ReportRefreshHost {
 public:
  explicit AppReportRefreshHost(PipelineIngestMixin& app) : app_(app) {}
  void append_log(const std::string& text) override { app_.append_log(text); }
  std::string resolve_existing_catalog_db(const std::string& dst_root, const std::string& coll_name,
                                          const std::string& client_name) override {
    return app_._resolve_existing_catalog_db(dst_root, coll_name, client_name);
  }
  JsonValue last_run_before_stats() override { return app_._last_run_before_stats; }
  void set_last_generated_report_path(const std::string& path) override {
    std::lock_guard guard(app_._report_path_lock);
    app_._last_generated_report_path = path;
  }

 private:
  PipelineIngestMixin& app_;
};

}  // namespace

// The window's side of one run: the run's one snapshot, the log, the queued screens, the cancel,
// and what the engines hand it to show.
class AppRunHost final : public orchestration::RunHost {
 public:
  AppRunHost(PipelineIngestMixin& app, std::shared_ptr<ExecutionSnapshot> snap) : app_(app), snap_(std::move(snap)) {}

  orchestration::RunSettings settings() const override { return run_settings_of(*snap_); }
  JsonValue snapshot_record() const override { return snap_->to_json(); }
  std::optional<JsonValue> run_key(std::string_view key) const override {
    const JsonValue* v = snap_->extra(key);
    if (v == nullptr) return std::nullopt;
    return *v;
  }
  void set_run_key(const std::string& key, JsonValue value) override { snap_->set_extra(key, std::move(value)); }

  void append_log(const std::string& text) override { app_.append_log(text); }
  std::string current_lang() override { return app_.current_lang.get(); }
  void queue_reset_live_diag() override {
    // Zeroed here, before the scan counts its first file: a reset queued for the interface thread
    // could run after the first counts and wipe them.
    app_._clear_live_diag_counters();
    PipelineIngestMixin& app = app_;
    app_.safe_update_ui([&app] { app._render_live_diag_ui(); });
  }
  void count_filed_before_resume(const std::string& file_name, std::int64_t file_bytes,
                                 const std::string& set_aside) override {
    PipelineIngestMixin& app = app_;
    AppRunControls counts(AppRunControlsHost{
        .text = app, .display = app, .run_state = app, .controls = app, .live_diag = app, .run = app});
    counts.record_live_diag(std::string(classify_ext_for_live_diag(file_name, file_extension(file_name), file_bytes)),
                            file_bytes, 1, true);
    if (!set_aside.empty()) counts.record_live_diag_set_aside(set_aside, file_name, file_bytes);
  }
  void queue_finish_phase1(const std::string& unwritten_reports) override {
    PipelineIngestMixin& app = app_;
    app_.safe_update_ui([&app, unwritten = unwritten_reports] { app._finish_phase1_ui(unwritten); });
  }
  void queue_finish_cancelled(const std::string& unwritten_reports) override {
    PipelineIngestMixin& app = app_;
    app_.safe_update_ui([&app, unwritten = unwritten_reports] { app._finish_cancelled_ui(unwritten); });
  }
  void queue_finish_pipeline(const std::string& unwritten_reports) override {
    PipelineIngestMixin& app = app_;
    app_.safe_update_ui([&app, unwritten = unwritten_reports] { app._finish_pipeline_ui(unwritten); });
  }
  void queue_finish_error(const std::string& err_txt) override {
    PipelineIngestMixin& app = app_;
    app_.safe_update_ui([&app, err_txt] { app._finish_pipeline_error_ui(err_txt); });
  }
  void queue_enable_curation(const std::string& which) override {
    PipelineIngestMixin& app = app_;
    app_.safe_update_ui([&app, which] { app._enable_curation_button(which); });
  }
  bool cancel_is_set() override { return app_._cancel_event.is_set(); }

  void publish_pending_clusters(const std::vector<SimilarityCluster>& clusters) override {
    std::vector<std::shared_ptr<SimilarityCluster>> pending;
    pending.reserve(clusters.size());
    for (const auto& c : clusters) pending.push_back(std::make_shared<SimilarityCluster>(c));
    std::lock_guard guard(app_._pending_clusters_lock);
    app_.pending_similarity_clusters = std::move(pending);
  }
  void show_report_path(const std::string& path) override {
    std::lock_guard guard(app_._report_path_lock);
    app_._last_generated_report_path = path;
  }

  // What the window holds of a run's records, handed to the engine side at the run's start.
  static orchestration::HeldRunRecords held_records(PipelineIngestMixin& app) {
    return {.journal = app._run_journal(),
            .skipped_report = app._skipped_csv_report,
            .guards = app._run_guards,
            .log_dir = app.log_dir,
            .checkpoint_path = app.incomplete_session_path,
            .clusters_cache_path = app.clusters_cache_path,
            .last_run_before_stats = app._last_run_before_stats};
  }

 private:
  PipelineIngestMixin& app_;
  std::shared_ptr<ExecutionSnapshot> snap_;
};

// ---------------------------------------------------------------- the run's threads

void PipelineIngestMixin::_start_run_worker(const std::string& name, platform::ThreadRegistry::Body body) {
  if (_worker_start_fault) _worker_start_fault(name);
  if (!_start_active_worker(name, std::move(body))) {
    throw std::runtime_error("cannot start the " + name + " thread: the application is closing");
  }
}

void PipelineIngestMixin::_start_continuous_from_ui(platform::ThreadRegistry::Body body) {
  _thread_registry.join_retired();
  try {
    _start_run_worker("ContinuousPipeline", std::move(body));
  } catch (const std::exception& e) {
    const std::string err = e.what();
    append_log("\u274C [PIPELINE ERROR] " + err);
    safe_update_ui([this, err] { _finish_pipeline_error_ui(err); });
  }
}

void PipelineIngestMixin::_launch_followup(const std::shared_ptr<ExecutionSnapshot>& shared_snap) {
  shared_snap->set_extra("_completed_phases", JsonValue::array({"phase1"}));
  const std::string manifest = _journal.primary().value_or("");
  shared_snap->set_extra("_resume_manifest", manifest);
  _start_run_worker("ContinuousPipeline",
                    [this, shared_snap](const platform::Event&) { _worker_continuous_pipeline_shared(shared_snap); });
}

namespace {

// The audio probe records of the run in progress, shared by its Phase 1 thread and the follow-up
// thread: the catalog refreshes and the similarity audit probe the same library files the run
// has probed already. Tied to the run's snapshot, so a new run starts empty.
struct RunAudioProbes {
  std::mutex mutex;
  std::weak_ptr<const ExecutionSnapshot> owner;
  std::shared_ptr<AudioProbeCache> cache;
};

RunAudioProbes& run_audio_probes() {
  static RunAudioProbes probes;
  return probes;
}

std::shared_ptr<AudioProbeCache> audio_probes_of_run(const std::shared_ptr<ExecutionSnapshot>& snap) {
  RunAudioProbes& probes = run_audio_probes();
  std::lock_guard guard(probes.mutex);
  const std::shared_ptr<const ExecutionSnapshot> owner = probes.owner.lock();
  if (!probes.cache || owner != snap) {
    probes.owner = snap;
    probes.cache = std::make_shared<AudioProbeCache>();
  }
  return probes.cache;
}

// The run's document pass or similarity pass follows its photo ingest (as the continuous worker
// decides it).
bool measured_answers_follow(const ExecutionSnapshot& snap) {
  return (snap.batch_p2 || snap.batch_p3) && snap.profile == "photos" && !snap.dry_run;
}

// The run's last thread lets its records go.
void end_audio_probes_of_run(const std::shared_ptr<ExecutionSnapshot>& snap) {
  RunAudioProbes& probes = run_audio_probes();
  std::lock_guard guard(probes.mutex);
  if (probes.owner.lock() != snap) return;
  probes.owner.reset();
  probes.cache.reset();
}

}  // namespace

void PipelineIngestMixin::_worker_phase1(std::function<void()> chained_callback,
                                         std::shared_ptr<ExecutionSnapshot> snap) {
  const std::shared_ptr<ExecutionSnapshot> run = snap;
  const bool last_thread = !chained_callback;
  // A run whose document or similarity pass follows keeps the answers its ingest works out, so
  // that neither pass decodes again the pictures the ingest measured (and, when the similarity
  // pass follows, the signatures and fingerprints of its HEIF photos).
  if (!last_thread && measured_answers_follow(*run)) {
    run->document_answers = std::make_shared<DocumentAnswerStore>(run->batch_p3);
    // The similarity pass's probe records and fingerprints of the library's videos are made as
    // their copies are committed, on processors the walk leaves idle.
    if (run->batch_p3) run->video_records = _start_video_record_keeper();
  }
  {
    ScopedAudioProbeCache probes(audio_probes_of_run(run));
    const std::unique_ptr<orchestration::RunPhases> phases = _make_run_phases(run_settings_of(*run));
    AppRunHost host(*this, std::move(snap));
    orchestration::EngineRunRecords records(host, AppRunHost::held_records(*this), _run_record_seams());
    orchestration::worker_phase1(host, records, *phases, chained_callback);
  }
  if (last_thread) {
    end_audio_probes_of_run(run);
    run->document_answers.reset();
    run->video_records.reset();
  }
}

void PipelineIngestMixin::_worker_continuous_pipeline(const ExecutionSnapshot& snap) {
  _worker_continuous_pipeline_shared(std::make_shared<ExecutionSnapshot>(snap));
}

void PipelineIngestMixin::_worker_continuous_pipeline_shared(std::shared_ptr<ExecutionSnapshot> snap) {
  const std::shared_ptr<ExecutionSnapshot> run = snap;
  {
    ScopedAudioProbeCache probes(audio_probes_of_run(run));
    const std::unique_ptr<orchestration::RunPhases> phases = _make_run_phases(run_settings_of(*run));
    AppRunHost host(*this, std::move(snap));
    orchestration::EngineRunRecords records(host, AppRunHost::held_records(*this), _run_record_seams());
    orchestration::worker_continuous_pipeline(host, records, *phases);
  }
  end_audio_probes_of_run(run);
  run->document_answers.reset();
  run->video_records.reset();
}

std::shared_ptr<similarity::VideoRecordKeeper> PipelineIngestMixin::_start_video_record_keeper() {
  // Holds while the run is paused, without counting the pause (the run's own thread counts it);
  // true once the run is cancelled. Cancelling also sets the pause event.
  auto hold_or_stop = [this] {
    while (!_pause_event.is_set()) {
      if (_cancel_event.is_set()) return true;
      _pause_event.wait_for(std::chrono::duration<double>(PAUSE_POLL_SEC));
    }
    return _cancel_event.is_set();
  };
  return std::make_shared<similarity::VideoRecordKeeper>(
      similarity::SimilarityServices::real(),
      similarity::video_keeper_worker_count(std::thread::hardware_concurrency()), std::move(hold_or_stop));
}

std::unique_ptr<orchestration::RunPhases> PipelineIngestMixin::_make_run_phases(orchestration::RunSettings settings) {
  return std::make_unique<orchestration::EnginePhases>(_app_run_window, std::move(settings));
}

// ---------------------------------------------------------------- Execute Organization

void PipelineIngestMixin::_start_unified_execution_flow() {
  if (is_processing.load() || _sim_modal_open.load() || _preflight_preparing.load()) return;
  if (_run_control_disabled(RunControl::execute)) return;
  _startup_session_check_due = false;

  // An interrupted run waits: its resume choice replaces the click.
  if (const std::optional<JsonValue> session = _load_incomplete_session()) {
    _handle_incomplete_session_choice(*session);
    return;
  }

  const bool run_p1 = var_exec_p1.get();
  const bool run_p2 = var_exec_p2.get() && var_profile.get() == "photos";
  const bool run_p3 = var_exec_p3.get();
  if (!run_p1 && !run_p2 && !run_p3) {
    _get_window_dialogs().show_warning("", t("msg_warning"), t("err_no_phase_sel"));
    return;
  }
  if (!_validate_dirs(run_p1)) return;

  auto snap = std::make_shared<ExecutionSnapshot>(_capture_execution_snapshot());
  _last_run_before_stats = JsonValue::object();
  {
    std::lock_guard guard(_report_path_lock);
    _last_generated_report_path.clear();
  }
  snap->set_extra("before_stats", JsonValue::object());

  std::vector<std::string> labels;
  if (run_p1) labels.push_back("Phase 1");
  if (run_p2) labels.push_back("Phase 2");
  if (run_p3) labels.push_back("Phase 3");
  std::string joined;
  for (std::size_t i = 0; i < labels.size(); ++i) joined += (i > 0 ? " -> " : "") + labels[i];
  append_log("\u26A1 Execute Organization triggered (" + joined + ")...");

  if (run_p1) {
    std::function<void()> chained_fn;
    if (run_p2 || run_p3) chained_fn = [this, snap] { _launch_followup(snap); };
    _preflight_preparing = true;
    _set_run_control_enabled(RunControl::execute, false);
    _set_status_line(t("msg_calc_bg"), t_cfg.at("warning"));
    try {
      _thread_registry.join_retired();
      const bool started = _thread_registry.start_unslotted(
          "BeforeRunCounts",
          [this, snap, chained_fn](const platform::Event& stop) { _prep_before_snapshot_bg(snap, chained_fn, stop); });
      if (!started) throw std::runtime_error("the application is closing");
    } catch (const std::exception& e) {
      _preflight_preparing = false;
      if (!is_processing.load()) _set_run_control_enabled(RunControl::execute, true);
      append_log(std::string("\u26A0\uFE0F [PREFLIGHT THREAD ERROR] ") + e.what());
    }
    return;
  }

  is_processing = true;
  _pause_total_sec = 0.0;
  _set_pipeline_buttons_state(false);
  _reset_curation_buttons();
  _set_progress_value(0);
  _start_continuous_from_ui([this, snap](const platform::Event&) { _worker_continuous_pipeline_shared(snap); });
}

void PipelineIngestMixin::_prep_before_snapshot_bg(std::shared_ptr<ExecutionSnapshot> snap,
                                                   std::function<void()> chained_fn, const platform::Event& stop) {
  JsonValue before_stats = JsonValue::object();
  try {
    // The close's stop request ends the walk at its next folder.
    std::stop_source halt;
    BeforeCountSeams seams;
    seams.after_list = [&stop, &halt](const std::string&) {
      if (stop.is_set()) halt.request_stop();
    };
    before_stats = collect_before_run_snapshot(snap->source_dirs, halt.get_token(), seams).to_json();
  } catch (const std::exception& e) {
    std::cerr << "[BEFORE SNAPSHOT ERROR] " << e.what() << "\n";
  }
  try {
    safe_update_ui([this, snap, chained_fn, before_stats] { _open_preflight_on_ui(snap, chained_fn, before_stats); });
  } catch (const std::exception& e) {
    _preflight_preparing = false;
    std::cerr << "[PREFLIGHT SCHEDULE WARNING] " << e.what() << "\n";
  }
}

void PipelineIngestMixin::_open_preflight_on_ui(std::shared_ptr<ExecutionSnapshot> snap,
                                                std::function<void()> chained_fn, JsonValue before_stats) {
  // Whichever way this step ends, the preparation is over.
  struct ClearPreparing {
    std::atomic<bool>& flag;
    ~ClearPreparing() { flag = false; }
  } clear{_preflight_preparing};

  if (!_main_window_exists()) return;
  if (!is_processing.load()) {
    _set_run_control_enabled(RunControl::execute, true);
    _set_status_line(t("status_ready"), t_cfg.at("text_body"));
  }
  if (is_processing.load()) return;
  _last_run_before_stats = before_stats;
  snap->set_extra("before_stats", std::move(before_stats));
  _start_phase1_flow(std::move(chained_fn), std::move(snap));
}

void PipelineIngestMixin::_start_phase1_flow(std::function<void()> chained_callback,
                                             std::shared_ptr<ExecutionSnapshot> snap) {
  if (!_validate_dirs(true)) return;
  if (is_processing.load()) return;
  std::shared_ptr<ExecutionSnapshot> eff_snap =
      snap ? std::move(snap) : std::make_shared<ExecutionSnapshot>(_capture_execution_snapshot());

  ExtSet target_exts;
  if (eff_snap->profile == "photos") {
    target_exts = IMAGE_EXTS;
    target_exts.insert(VIDEO_EXTS.begin(), VIDEO_EXTS.end());
  } else if (eff_snap->profile == "movies") {
    target_exts = VIDEO_EXTS;
  } else {
    target_exts = AUDIO_EXTS;
  }

  PreflightChecklistRequest request;
  request.parent = ".";
  request.src_dirs = eff_snap->source_dirs;
  request.dst = eff_snap->dst_root;
  request.copy_only = eff_snap->copy_only;
  request.dry_run = eff_snap->dry_run;
  request.target_exts.assign(target_exts.begin(), target_exts.end());
  request.theme = t_cfg;
  request.on_confirm = [this, chained_callback, eff_snap] { _dispatch_phase1_shared(chained_callback, eff_snap); };
  request.lang = eff_snap->lang.empty() ? current_lang.get() : eff_snap->lang;
  request.profile = eff_snap->profile;
  request.archive_count = _last_scan_archive_count.load();
  _get_window_dialogs().open_preflight_checklist(std::move(request));
}

// ---------------------------------------------------------------- the ingest's dispatch

void PipelineIngestMixin::_dispatch_phase1_thread(std::function<void(const ExecutionSnapshot&)> chained_callback,
                                                  const std::optional<ExecutionSnapshot>& resume_snap) {
  auto snap = std::make_shared<ExecutionSnapshot>(resume_snap ? *resume_snap : _capture_execution_snapshot());
  std::function<void()> chained;
  if (chained_callback) chained = [chained_callback, snap] { chained_callback(*snap); };
  _dispatch_phase1_shared(std::move(chained), std::move(snap));
}

void PipelineIngestMixin::_dispatch_phase1_shared(std::function<void()> chained_callback,
                                                  std::shared_ptr<ExecutionSnapshot> snap) {
  is_processing = true;
  _pause_total_sec = 0.0;
  // Drops a pause or cancel left over from an earlier run.
  _set_pipeline_buttons_state(false);
  if (!snap) snap = std::make_shared<ExecutionSnapshot>(_capture_execution_snapshot());
  const JsonValue* resume = snap->extra("_is_resume");
  if (!(resume != nullptr && resume->is_boolean() && resume->get<bool>())) _reset_curation_buttons();
  _set_progress_value(0);
  append_log("\U0001F680 Starting Phase 1 [" + upper_text(snap->profile) + "] across " +
             std::to_string(snap->source_dirs.size()) + " folder(s)...");
  _set_status_line("Phase 1 (Ingestion + Hygiene) in progress...", t_cfg.at("warning"));
  _thread_registry.join_retired();
  try {
    _start_run_worker("Phase1Worker", [this, chained_callback, snap](const platform::Event&) {
      _worker_phase1(chained_callback, snap);
    });
  } catch (const std::exception& e) {
    const std::string err = e.what();
    append_log("\u274C [PHASE 1 FATAL ERROR] " + err);
    safe_update_ui([this, err] { _finish_pipeline_error_ui(err); });
  }
}

// ---------------------------------------------------------------- report refresh

std::string PipelineIngestMixin::_resolve_existing_catalog_db(const std::string& dst_root, const std::string& coll_name,
                                                              const std::string& client_name) {
  // Another collection's catalog is never taken for this one: a report built from it would be
  // wrong, and an empty one would remove this collection's report files.
  return CatalogLocator::resolve_existing_catalog_db(dst_root, coll_name, client_name, std::nullopt, false);
}

void PipelineIngestMixin::_refresh_html_report_safe(const std::string& dst_root,
                                                    const std::optional<ExecutionSnapshot>& snap) {
  _refresh_html_report_noting(dst_root, snap);
}

CollectionReportOutcome PipelineIngestMixin::_refresh_html_report_noting(const std::string& dst_root,
                                                                         const std::optional<ExecutionSnapshot>& snap) {
  // Off the interface thread no window variable is read: the last snapshot taken stands in.
  ExecutionSnapshot s;
  if (snap) {
    s = *snap;
  } else if (const auto last = _last_known_snapshot.get()) {
    s = *last;
  }
  const JsonValue* before = s.extra("before_stats");
  AppReportRefreshHost host(*this);
  CollectionReportOutcome outcome;
  orchestration::refresh_html_report_safe(host, dst_root, run_settings_of(s), before != nullptr ? *before : JsonValue(),
                                          &outcome);
  return outcome;
}

}  // namespace kestrix
