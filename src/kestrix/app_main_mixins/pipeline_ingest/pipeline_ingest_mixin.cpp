/*
 * Starts, pauses, cancels, resumes and closes organisation runs for the window, and forwards file
 * work to the journal, transfer and photo-ingest engines. Two events link the interface to a
 * worker: the pause event is set while a run may proceed and clear while it is held, and the
 * cancel event asks it to stop. Progress returns to the window through safe_update_ui. An
 * interrupted run lives on in a checkpoint, from which a resume restores the window's settings,
 * takes a new snapshot and starts whichever phases are left. The end screens clear is_processing
 * before they reset the buttons, because the resume button is only offered while nothing runs.
 */
#include "kestrix/app_main_mixins/pipeline_ingest/pipeline_ingest_mixin.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <chrono>
#include <exception>

#include "kestrix/ingest/run_journal/already_processed.hpp"
#include "kestrix/app_main_mixins/shared/app_run_controls.hpp"
#include "kestrix/app_main_mixins/shared/run_settings.hpp"
#include "kestrix/ingest/transfer/chrono_names.hpp"
#include "kestrix/ingest/transfer/media_destination.hpp"
#include "kestrix/ingest/transfer/place.hpp"
#include "kestrix/io_atomic/transfer/safe_transfer.hpp"
#include "kestrix/catalog/catalog_locator.hpp"
#include "kestrix/curator/curator_actions/library_action_host.hpp"
#include "kestrix/curation/session_revert/session_revert.hpp"
#include "kestrix/curation/similarity_detection/video_record_keeper.hpp"
#include "kestrix/host_contract/window_dialogs.hpp"
#include "kestrix/media_cinema_audio/cinema_sidecars/cinema_metadata_poster_engine.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/io_atomic/crypto/secret_wrap.hpp"
#include "kestrix/io_atomic/files/source_dedup.hpp"
#include "kestrix/io_atomic/formats/utf8.hpp"
#include "kestrix/platform/ascii_text.hpp"
#include "kestrix/tk/interp.hpp"

namespace kestrix {

// ---------------------------------------------------------------- run manifest

std::string PipelineIngestMixin::_start_new_manifest(std::optional<bool> dry_run, const std::string& dst_root) {
  // The empty list means that no source folders are handed over to be recorded with this manifest.
  return _start_new_manifest_reading(dry_run, dst_root, {});
}

std::string PipelineIngestMixin::_start_new_manifest_reading(std::optional<bool> dry_run, const std::string& dst_root,
                                                             const std::vector<std::string>& source_dirs) {
  // Workers never read interface variables: the settings mirror stands in for them.
  const SettingsValues settings = settings_mirror.get();
  // The optional is tested for presence, not truth: an explicit false starts a real run even when
  // the mirror says dry run. Both the given destination and the mirror's are passed on.
  return orchestration::start_run_manifest(_journal, log_dir, dry_run.has_value() ? *dry_run : settings.dry_run,
                                           dst_root, settings.dst, source_dirs);
}

// ---------------------------------------------------------------- skipped-items report

void PipelineIngestMixin::_init_skipped_csv_report(const std::string& collection_folder, std::optional<bool> dry_run) {
  // Only a missing argument falls back to the mirror, so a caller that passes false gets the
  // report of a real run whatever the window shows.
  const bool dry = dry_run.has_value() ? *dry_run : settings_mirror.get().dry_run;
  _skipped_csv_report.init(collection_folder, log_dir, dry);
}

void PipelineIngestMixin::_record_skipped_item(const std::string& item_type, const std::string& profile,
                                               const std::string& reason_code, const std::string& path,
                                               const std::string& trigger_detail, std::optional<bool> dry_run) {
  // Goes through the transfer host, which was built over the same _skipped_csv_report that
  // _init_skipped_csv_report prepares, so window and engine entries land in one report.
  _run_transfer_host.skipped_item(item_type, profile, reason_code, path, trigger_detail, dry_run);
}

std::string PipelineIngestMixin::_build_skip_explanation(const std::string& reason_code,
                                                         const std::string& trigger_detail) {
  return run_journal::build_skip_explanation(reason_code, trigger_detail);
}

// ---------------------------------------------------------------- pause, resume and cancel

bool PipelineIngestMixin::_check_pause_or_cancel() {
  // Cancel is tested first, so a cancelled run leaves at once even if it is also paused.
  if (_cancel_event.is_set()) return true;
  // A set pause event means "not paused". The cancel event is read again because a cancel may have
  // arrived between the two tests.
  if (_pause_event.is_set()) return _cancel_event.is_set();
  // The steady clock keeps the measured pause correct when the system time is changed during the
  // wait.
  const auto started = std::chrono::steady_clock::now();
  bool cancelled = false;
  while (!_pause_event.is_set()) {
    if (_cancel_event.is_set()) {
      cancelled = true;
      break;
    }
    // Either event ends the wait early: cancelling also sets the pause event (see closing).
    _pause_event.wait_for(std::chrono::duration<double>(PAUSE_POLL_SEC));
  }
  // The time is added on the cancel path too. The progress trackers read this total, so that held
  // time can be told apart from working time. If several threads wait at the gate together, each
  // adds its own wait.
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  _pause_total_sec.fetch_add(waited);
  return cancelled || _cancel_event.is_set();
}

void PipelineIngestMixin::_toggle_pause_resume() {
  // Without a run there is nothing to hold; clearing the pause event here would leave it clear
  // while idle.
  if (!is_processing.load()) return;
  if (!_is_paused.load()) {
    _is_paused = true;
    // Clearing the event is what holds the worker, and only when it next reaches
    // _check_pause_or_cancel; a file in progress is not interrupted.
    _pause_event.clear();
    _show_pause_control(true);
    _set_status_line(t("status_paused"), t_cfg.at("warning"));
    append_log("\u23F8 Execution paused safely at file boundary.");
  } else {
    _is_paused = false;
    _pause_event.set();
    _show_pause_control(false);
    _set_status_line("\u25B6 Resuming execution...", t_cfg.at("warning"));
    append_log("\u25B6 Execution resumed.");
  }
}

void PipelineIngestMixin::_request_cancel_execution() {
  if (!is_processing.load()) return;
  // The question waits for the person; the run goes on meanwhile and may end before the answer
  // (its end box waits its turn and never takes the question away).
  if (!_get_window_dialogs().ask_yes_no(".", t("msg_warning"), t("confirm_cancel_exec"))) return;
  // Noted before the second test of is_processing, because both outcomes need it: a run already
  // over is reported just below, and one that ends before seeing the cancel is reported by its end
  // screen.
  _cancel_answered = true;
  // The run may have ended while the question was open. Setting the cancel event now would stop
  // nothing.
  if (!is_processing.load()) {
    _tell_cancel_came_late();
    return;
  }
  // Must come before the pause event is set: a worker woken from the gate then finds the cancel
  // already there and does not start another file.
  _cancel_event.set();
  _is_paused = false;
  _pause_event.set();  // a pass held in the gate leaves it with true
  _set_run_control_enabled(RunControl::pause_resume, false);
  _set_run_control_enabled(RunControl::cancel, false);
  _set_status_line(t("status_cancelling"), t_cfg.at("btn_danger_bg"));
  append_log("\u23F9 Cancellation requested \u2014 stopping cleanly after current atomic file commit...");
}

// ---------------------------------------------------------------- resuming an interrupted run

namespace {

// Reads one member as text without throwing on a missing or oddly typed value. A missing key, a
// null or a map that is not an object gives "", and a value that is not a string gives its JSON
// text, so the number 5 becomes "5".
std::string json_text_or_empty(const JsonValue& map, const char* key) {
  if (!map.is_object()) return {};
  auto it = map.find(key);
  if (it == map.end() || it->is_null()) return {};
  return it->is_string() ? it->get<std::string>() : json_dumps(*it);
}

// Keeps the stored order and any duplicates, which do no harm because the result is only searched
// and logged. A missing or malformed list counts as no phase completed, so the phases are run
// again rather than skipped.
std::vector<std::string> phase_names(const JsonValue& map) {
  std::vector<std::string> out;
  if (!map.is_object()) return out;
  auto it = map.find("completed_phases");
  if (it == map.end() || !it->is_array()) return out;
  for (const auto& p : *it) out.push_back(p.is_string() ? p.get<std::string>() : json_dumps(p));
  return out;
}

// A list of names as the log shows it: ['phase1', 'phase2'].
std::string list_notation(const std::vector<std::string>& names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += "'" + names[i] + "'";
  }
  return out + "]";
}

bool contains(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

void PipelineIngestMixin::_check_incomplete_session_on_startup() {
  // The first test keeps a late start-up check from touching the checkpoint of a run in progress,
  // the second from offering one left by a run of this same session.
  if (is_processing.load() || !_startup_session_check_due) return;
  _sync_resume_cancelled_button();
  const std::optional<JsonValue> session = _load_incomplete_session();
  if (!session) return;
  _handle_incomplete_session_choice(*session);
}

bool PipelineIngestMixin::_handle_incomplete_session_choice(const JsonValue& session_data) {
  WindowDialogs& dialogs = _get_window_dialogs();
  if (dialogs.ask_yes_no("", t("resume_prompt_title"), t("resume_prompt_msg"))) {
    _resume_incomplete_session(session_data);
    return true;
  }
  // The checkpoint goes as soon as the person declines to resume, before the revert question, so
  // this session is not offered again whatever the next answer is. The code below works from
  // session_data in memory, not from the file.
  _clear_incomplete_session();
  _sync_resume_cancelled_button();
  _set_progress_value(0);
  _set_status_line(t("status_ready"), t_cfg.at("text_body"));
  const std::string manifest_path(trim_ascii(json_text_or_empty(session_data, "manifest_file")));
  // Points into session_data and is valid only while the caller keeps that object; the report
  // thread started below therefore gets a snapshot by value.
  const JsonValue* saved = session_data.contains("snapshot") ? &session_data.at("snapshot") : nullptr;
  std::string destination =
      saved != nullptr ? std::string(trim_ascii(json_text_or_empty(*saved, "dst_root"))) : std::string();
  // A checkpoint without a destination falls back to the folder now in the window. It may still be
  // empty, in which case no report is refreshed.
  if (destination.empty()) destination = std::string(trim_ascii(var_dst.get()));
  append_log("\u2139\uFE0F Incomplete process cancelled by user.");
  if (dialogs.ask_yes_no("", t("revert_prompt_title"), t("revert_prompt_msg"))) {
    struct stat st {};
    // A run that journalled nothing is reverted too: the revert says so and sweeps its staging copies.
    if (!manifest_path.empty() && (::stat(win_extended_path(manifest_path).c_str(), &st) == 0 ||
                                   session_revert::run_journalled_nothing(manifest_path, destination, log_dir))) {
      _revert_manifest_to_original_state(manifest_path, destination);
    } else {
      // Reached when the checkpoint names no manifest, or when the named file cannot be found and
      // the run is not known to have journalled nothing. The person then picks what to revert.
      _open_rollback_center();
    }
    return true;
  }
  if (!destination.empty()) {
    // The saved snapshot describes the interrupted run, whereas the window may have been changed
    // since; the window's settings are used only when the checkpoint has no usable snapshot.
    const ExecutionSnapshot report_snap = (saved != nullptr && saved->is_object())
                                              ? ExecutionSnapshot::from_json(*saved)
                                              : _capture_execution_snapshot();
    // An owned thread of its own: not the active worker, and the host is not marked as processing.
    _thread_registry.join_retired();
    // Destination and snapshot are captured by value because this method returns while the thread
    // may still be running.
    _thread_registry.start_unslotted("ReportRefresh", [this, destination, report_snap](const platform::Event&) {
      _refresh_html_report_safe(destination, report_snap);
    });
  }
  return true;
}

// Applies each saved value separately and checks its type first, so a missing or damaged entry
// leaves that window setting as it is and does not stop the others from being restored. The
// profile differs: when missing, it becomes "photos".
void PipelineIngestMixin::_restore_checkpoint_settings(const JsonValue& saved) {
  auto member = [&saved](const char* key) -> const JsonValue* {
    auto it = saved.find(key);
    return it == saved.end() ? nullptr : &*it;
  };
  if (const JsonValue* dirs = member("source_dirs"); dirs != nullptr && dirs->is_array()) {
    std::vector<std::string> texts;
    for (const auto& e : *dirs) texts.push_back(e.is_string() ? e.get<std::string>() : json_dumps(e));
    // Saved folders pass through the same duplicate removal and the MAX_SOURCE_FOLDERS limit, so
    // an edited or older checkpoint cannot put more into the list than that.
    source_dirs = deduplicate_source_paths(texts, MAX_SOURCE_FOLDERS).kept;
    _refresh_source_listbox();
  }
  if (const JsonValue* v = member("dst_root"); v != nullptr && v->is_string()) var_dst.set(v->get<std::string>());
  if (const JsonValue* v = member("client_name"); v != nullptr && v->is_string()) var_client_name.set(v->get<std::string>());
  {
    const JsonValue* prof = member("profile");
    // A missing profile means "photos", but one that is not a string becomes "" and matches none
    // of the three names, which leaves the current selection alone.
    const std::string profile = prof == nullptr ? std::string("photos")
                                : prof->is_string() ? prof->get<std::string>()
                                                    : std::string();
    if (profile == "photos" || profile == "movies" || profile == "music") _select_profile(profile);
  }
  if (const JsonValue* v = member("coll_suffix"); v != nullptr && v->is_string()) {
    const std::string suffix(trim_ascii(v->get<std::string>()));
    // A blank suffix is ignored, so the window keeps the one it has.
    if (!suffix.empty()) var_coll_suffix.set(suffix);
  }
  // An integer only: a boolean is not a position.
  if (const JsonValue* v = member("struct_idx"); v != nullptr && v->is_number_integer()) {
    const long long entries = _struct_choice_count();
    if (entries > 0) {
      // An unsigned value is limited before the cast, since one above the signed range would turn
      // negative and select the first entry. With 5 entries, 18446744073709551615 becomes 5 here
      // and then 4 below.
      const long long idx = v->is_number_unsigned() ? static_cast<long long>(std::min<std::uint64_t>(v->get<std::uint64_t>(), entries))
                                                    : v->get<long long>();
      // Clamps to the choices that exist now: with 5 entries, 9 selects 4 and -2 selects 0.
      _select_struct_choice(static_cast<int>(std::max(0LL, std::min(idx, entries - 1))));
    }
  }
  auto option = [&](const char* key, tk::BooleanVar& var) {
    if (const JsonValue* v = member(key); v != nullptr && v->is_boolean()) var.set(v->get<bool>());
  };
  SettingVars vars = _setting_vars();
  for_each_run_option(option, vars);
  // The phase switches are restored by hand because the saved names differ from the window's:
  // batch_p2 and batch_p3 in the checkpoint fill exec_p2 and exec_p3.
  option("exec_p1", vars.exec_p1);
  option("batch_p2", vars.exec_p2);
  option("batch_p3", vars.exec_p3);
  if (const JsonValue* v = member("opensub_api_key"); v != nullptr && v->is_string()) {
    // The checkpoint holds this key in wrapped form, so it is unwrapped before it goes back into
    // the window.
    var_opensub_api_key.set(std::string(trim_ascii(dpapi_decrypt_text(v->get<std::string>()))));
  }
}

void PipelineIngestMixin::_resume_incomplete_session(const JsonValue& session_data) {
  // Without a usable snapshot this stays an empty object: the restoration then selects the photos
  // profile and keeps the window's other settings.
  JsonValue saved = JsonValue::object();
  if (auto it = session_data.find("snapshot"); it != session_data.end() && it->is_object()) saved = *it;
  const std::vector<std::string> completed = phase_names(session_data);
  const std::string manifest_path(trim_ascii(json_text_or_empty(session_data, "manifest_file")));

  // Marks the changes below as a restoration rather than the person's edits. The flag is lowered
  // on the exception path too, or it would stay raised for the rest of the session.
  _restoring_state = true;
  try {
    _restore_checkpoint_settings(saved);
  } catch (...) {
    _restoring_state = false;
    throw;
  }
  _restoring_state = false;

  // Taken after the restoration, so it holds the checkpoint's settings and not those the window
  // showed before.
  ExecutionSnapshot snap = _capture_execution_snapshot();
  if (auto it = saved.find("before_stats"); it != saved.end() && it->is_object()) {
    // The counts taken before the original run are carried over. Counting again now would include
    // what that run had already moved.
    snap.set_extra("before_stats", *it);
    _last_run_before_stats = *it;
  }
  JsonValue completed_json = JsonValue::array();
  for (const auto& p : completed) completed_json.push_back(p);
  snap.set_extra("_is_resume", true);
  snap.set_extra("_completed_phases", completed_json);
  snap.set_extra("_resume_manifest", manifest_path);
  // Continues the interrupted run's own manifest instead of starting another, so both parts of the
  // run are journalled together.
  if (!manifest_path.empty()) _journal.resume(manifest_path);

  // A phase runs when it was chosen and is not listed as completed, and phase 2 also needs the
  // photos profile. With all three chosen, photos, and "phase1" completed, run_p1 is false and the
  // other two are true, so the continuous worker starts directly.
  const bool run_p1 = snap.exec_p1 && !contains(completed, "phase1");
  const bool run_p2 = snap.batch_p2 && snap.profile == "photos" && !contains(completed, "phase2");
  const bool run_p3 = snap.batch_p3 && !contains(completed, "phase3");
  // This can be reached when the run ended after its last phase but before the checkpoint was
  // deleted, or when the phases left were not chosen. No worker is started.
  if (!run_p1 && !run_p2 && !run_p3) {
    _clear_incomplete_session();
    append_log("\u2714 All phases from checkpoint were already completed.");
    return;
  }
  append_log("\U0001F504 Resuming incomplete organization session (completed phases: " +
             list_notation(completed.empty() ? std::vector<std::string>{"none"} : completed) + ")...");

  if (run_p1) {
    // Run by the ingest worker's finalisation, which then ends: the slot's previous thread is
    // retired, never joined by itself. A thread that cannot start ends the run as failed.
    std::function<void(const ExecutionSnapshot&)> followup;
    // Left empty when only phase 1 remains, so nothing is chained after it.
    if (run_p2 || run_p3) {
      followup = [this](const ExecutionSnapshot& now) {
        _start_run_worker("ContinuousPipeline",
                          [this, now](const platform::Event&) { _worker_continuous_pipeline(now); });
      };
    }
    _dispatch_phase1_thread(std::move(followup), snap);
    return;
  }
  // Set before the buttons change and the worker starts, so a second click on a run button finds a
  // run active. The phase 1 path above leaves this preparation to its dispatcher.
  is_processing = true;
  _pause_total_sec = 0.0;
  _set_pipeline_buttons_state(false);
  _set_progress_value(0);
  _start_continuous_from_ui([this, snap](const platform::Event&) { _worker_continuous_pipeline(snap); });
}

void PipelineIngestMixin::_resume_cancelled_button_clicked() {
  if (is_processing.load()) return;
  // The checkpoint is read again at the click, because it may have gone since the button was last
  // shown.
  const std::optional<JsonValue> session = _load_incomplete_session();
  if (!session) {
    _sync_resume_cancelled_button();
    _set_progress_value(0);
    _set_status_line(t("status_ready"), t_cfg.at("text_body"));
    return;
  }
  _resume_incomplete_session(*session);
}

// ---------------------------------------------------------------- run buttons and live progress

namespace {

// 1234567 -> "1,234,567".
std::string grouped(std::int64_t n) {
  std::string digits = std::to_string(n < 0 ? -n : n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in wherever a multiple of three digits is left. For 1234567 that is at i = 1 (6
    // left) and i = 4 (3 left); the i > 0 test keeps 123456 from becoming ",123,456".
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return n < 0 ? "-" + out : out;
}

std::string one_decimal(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

}  // namespace

std::string PipelineIngestMixin::_progress_line(const std::string& label, std::int64_t processed, std::int64_t total,
                                                const EtaUpdate& figures) {
  // A rate of zero is left out, and the placeholder "..." gets no "~". A first report may
  // therefore read "Scan: 0/1,200 (0.0%) | ETA: ...".
  const std::string rate_part = figures.rate > 0 ? " | " + one_decimal(figures.rate) + "/s" : std::string();
  const std::string eta_part = figures.eta == "..." ? figures.eta : "~" + figures.eta;
  return label + ": " + grouped(processed) + "/" + grouped(total) + " (" + one_decimal(figures.percent) + "%)" +
         rate_part + " | ETA: " + eta_part;
}

void PipelineIngestMixin::_update_pipeline_ui_eta(std::int64_t processed, std::int64_t total, double start_time,
                                                  const std::string& label) {
  // One tracker serves one pass, known by its label and start time. Rounding to milliseconds
  // (12.34567 becomes 12.346) gives the floating-point key a stable form, so repeated reports of a
  // pass find the same tracker.
  const std::pair<std::string, double> key{label, std::round(start_time * 1000.0) / 1000.0};
  EtaUpdate figures;
  {
    // The lock covers finding, replacing and updating the tracker, since reports may come from
    // different threads. The figures are copied out, so the window updates are queued after it is
    // released.
    std::lock_guard guard(_eta_trackers_lock);
    auto it = _eta_trackers.find(key);
    // A new total makes the old tracker's estimate meaningless, so the pass gets a fresh one under
    // the same key.
    if (it == _eta_trackers.end() || it->second.total() != total) {
      // A full map is emptied before any new tracker is made, also when the tracker it replaces
      // is one of the six; otherwise only the replaced tracker goes.
      if (_eta_trackers.size() >= 6) {
        _eta_trackers.clear();
      } else if (it != _eta_trackers.end()) {
        _eta_trackers.erase(it);
      }
      LiveEtaTracker tracker(total, [this] { return _pause_total_sec.load(); }, 1.2, 2);
      // The pass began before its first report: its elapsed time counts from its start.
      const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
      // start_time is wall-clock time while the tracker counts on its own monotonic clock, so only
      // the difference is carried over. If the pass began at 990 and it is now 1000, the tracker's
      // start moves back 10 seconds. A clock set backwards gives 0, not a start in the future.
      const double lag = std::max(0.0, now - start_time);
      tracker.set_start_mono(tracker.start_mono() - lag);
      it = _eta_trackers.emplace(key, std::move(tracker)).first;
    }
    figures = it->second.update(processed);
  }
  const std::string line = _progress_line(label, processed, total, figures);
  const std::string colour(t_cfg.at("warning"));
  const double percent = figures.percent;
  // The lambdas hold copies, because they run later on the interface thread when these locals are
  // gone.
  safe_update_ui([this, percent] { _set_progress_value(percent); });
  safe_update_ui([this, line, colour] { _set_status_line(line, colour); });
}

// Used at both ends of a run. Each time it puts the controls back to "not paused, not cancelled",
// so a cancel left from one run cannot stop the next.
void PipelineIngestMixin::_set_pipeline_buttons_state(bool enabled) {
  // Cleared only when a run starts. The end screens call this with true and still need the flag
  // afterwards for _tell_cancel_came_late.
  if (!enabled) _cancel_answered = false;
  _is_paused = false;
  _pause_event.set();
  _cancel_event.clear();
  _set_run_bar_state(enabled);
  if (enabled) _sync_resume_cancelled_button();
}

void PipelineIngestMixin::_sync_resume_cancelled_button() {
  // is_processing is tested first, so the checkpoint is not read while a run is active and the
  // button is not offered for the run in progress.
  _place_resume_cancelled_control([this] { return !is_processing.load() && _load_incomplete_session().has_value(); });
}

// ---------------------------------------------------------------- end-of-run screens

void PipelineIngestMixin::_finish_closing_step(const std::string& text, bool warning) {
  // When a shutdown was asked for it takes the place of the box, since a box would wait for
  // someone who may have left. The status line already carries the result.
  if (var_shutdown.get()) {
    _schedule_system_shutdown();
    return;
  }
  if (warning) {
    _get_window_dialogs().show_warning(".", t("msg_warning"), text);
  } else {
    _get_window_dialogs().show_info(".", t("msg_info"), text);
  }
}

void PipelineIngestMixin::_tell_cancel_came_late() {
  // A cancel confirmed after the worker had finished its last step, or after the run's end: the
  // run ended as it was, and the person is told so (after its end box).
  if (!_cancel_answered) return;
  // Lowered before the box is shown, so the message appears once even though both the cancel
  // button and the end screens call this method.
  _cancel_answered = false;
  append_log("\u23F9 Cancellation requested after the run had already ended \u2014 nothing left to stop.");
  _get_window_dialogs().show_info(".", t("msg_info"), t("msg_cancel_after_end"));
}

namespace {

// The status line of a run's end: cut by characters, never inside one (the window cuts it again to
// the room beside the footer).
std::string status_cut(const std::string& text) { return std::string(utf8_prefix(text, 160, text.size())); }

}  // namespace

void PipelineIngestMixin::_finish_phase1_ui(const std::string& unwritten_reports) {
  _end_run_guards();
  _render_live_diag_ui();
  // Must precede the call below: _sync_resume_cancelled_button, reached from there, hides the
  // resume button while is_processing is true.
  is_processing = false;
  _set_pipeline_buttons_state(true);
  if (!unwritten_reports.empty()) {
    const std::string text = t("msg_phase1_done_no_report", {{"reports", unwritten_reports}});
    _set_status_line(status_cut(text), t_cfg.at("warning"));
    // The status line gets the shortened text, the box the whole of it with every report name.
    _finish_closing_step(text, true);
  } else {
    _set_status_line(status_cut(t("msg_phase1_done")), t_cfg.at("success"));
    _finish_closing_step(t("msg_phase1_done"), false);
  }
  _tell_cancel_came_late();
}

void PipelineIngestMixin::_finish_pipeline_ui(const std::string& unwritten_reports) {
  _end_run_guards();
  _render_live_diag_ui();
  is_processing = false;
  _set_pipeline_buttons_state(true);
  _set_progress_value(100);
  std::string text = unwritten_reports.empty() ? t("msg_pipeline_done")
                                               : t("msg_pipeline_done_no_report", {{"reports", unwritten_reports}});
  _set_status_line(status_cut(text), t_cfg.at(unwritten_reports.empty() ? "success" : "warning"));
  std::size_t pending = 0;
  {
    // Held just long enough to read the count, so a dialog never waits with the clusters locked.
    std::lock_guard guard(_pending_clusters_lock);
    pending = pending_similarity_clusters.size();
  }
  // Appended after the status line was set, so the note about clusters waiting for a decision
  // appears only in the box, and not at all when a shutdown replaces it.
  if (pending > 0) text += "\n\n" + t("msg_overnight_clusters", {{"n", static_cast<std::int64_t>(pending)}});
  _finish_closing_step(text, !unwritten_reports.empty());
  _tell_cancel_came_late();
}

void PipelineIngestMixin::_finish_cancelled_ui(const std::string& unwritten_reports) {
  // This run did stop for the cancel, so the message about a late one must not follow.
  _cancel_answered = false;
  _end_run_guards();
  // The tiles show what the run did up to the cancel: the reports of its last interval asked for
  // no repaint of their own.
  _render_live_diag_ui();
  // No closing step follows on this path: a cancelled run shows no box and does not start the
  // scheduled shutdown. The progress bar also stays where the run stopped.
  is_processing = false;
  _set_pipeline_buttons_state(true);
  if (unwritten_reports.empty()) {
    _set_status_line(t("status_cancelled"), t_cfg.at("warning"));
  } else {
    _set_status_line(status_cut(t("status_cancelled_no_report", {{"reports", unwritten_reports}})), t_cfg.at("warning"));
  }
}

void PipelineIngestMixin::_finish_pipeline_error_ui(const std::string& err_txt) {
  // The error box below is the run's last word, so a confirmed cancel is not reported as late
  // after it. As with a cancelled run, no shutdown is scheduled.
  _cancel_answered = false;
  _end_run_guards();
  _render_live_diag_ui();
  is_processing = false;
  _set_pipeline_buttons_state(true);
  const std::string title = t("msg_error");
  // The first 80 characters (cut by characters, never inside one), and "…" when that cut the text.
  const std::string_view head = utf8_prefix(err_txt, 80, err_txt.size());
  const std::string status =
      err_txt.empty() ? title : title + ": " + std::string(head) + (head.size() < err_txt.size() ? "\u2026" : "");
  _set_status_line(status, t_cfg.at("btn_danger_bg"));
  _get_window_dialogs().show_error(".", title, err_txt.empty() ? title : err_txt);
}

// ---------------------------------------------------------------- already-processed map

std::map<std::string, std::string> PipelineIngestMixin::_collect_already_processed_sources(
    SQLiteCatalogEngine& catalog_db, const std::string& manifest_file, bool verify_dst_exists) {
  return run_journal::collect_already_processed_sources(catalog_db, manifest_file, verify_dst_exists);
}

// ---------------------------------------------------------------- incomplete-session checkpoint

void PipelineIngestMixin::_save_incomplete_session(const ExecutionSnapshot& snap, const std::string& current_phase,
                                                   const std::vector<std::string>& completed_phases,
                                                   const std::string& manifest_file, const std::string& status) {
  // A dry run changes nothing on disk, so there is nothing to resume or undo.
  if (snap.dry_run) return;
  // Saves with the window's clock and key wrapping, the same two that _run_record_seams hands to
  // the run records, so checkpoints written from either side have the same form.
  run_journal::save_run_checkpoint(incomplete_session_path, snap.to_json(), current_phase, completed_phases,
                                   manifest_file, status, _checkpoint_clock, _checkpoint_secret_wrapper);
}

orchestration::RunRecordSeams PipelineIngestMixin::_run_record_seams() {
  orchestration::RunRecordSeams seams;
  seams.checkpoint_clock = _checkpoint_clock;
  seams.checkpoint_secret_wrapper = _checkpoint_secret_wrapper;
  return seams;
}

std::optional<JsonValue> PipelineIngestMixin::_load_incomplete_session() {
  return run_journal::load_checkpoint_file(incomplete_session_path);
}

void PipelineIngestMixin::_clear_incomplete_session() { run_journal::clear_checkpoint_file(incomplete_session_path); }

// ---------------------------------------------------------------- the engines' hosts

TransferResult PipelineIngestMixin::safe_transfer_file(const std::string& src, const std::string& dst, bool copy_only,
                                                       const std::string& known_sha256, std::optional<bool> dry_run,
                                                       const std::string& profile) {
  return transfer::safe_transfer_file(_run_transfer_host, src, dst, copy_only, known_sha256, dry_run, profile);
}

MediaDateTime PipelineIngestMixin::_extract_date_robust(const std::string& filepath, const VideoProbeInfo* vinfo) {
  return transfer::_extract_date_robust(filepath, vinfo);
}
std::string PipelineIngestMixin::_extract_location(const std::string& filepath) {
  return transfer::_extract_location(filepath);
}
std::string PipelineIngestMixin::compute_media_destination_for_file(const std::string& fpath,
                                                                    const std::optional<std::string>& prof,
                                                                    const std::optional<std::string>& suffix_clean,
                                                                    std::optional<int> struct_idx,
                                                                    const std::optional<std::string>& dst_root,
                                                                    std::optional<bool> dry_run) {
  // Read once, so that all defaults come from the same state of the settings even if the window
  // changes them meanwhile.
  const SettingsValues settings = settings_mirror.get();
  transfer::DestinationRequest request;
  request.fpath = fpath;
  // Presence decides, not content: an empty string passed by the caller is used as it stands. Only
  // the defaults for the suffix and the destination are trimmed; given values are taken unchanged.
  request.prof = prof ? *prof : settings.profile;
  request.suffix_clean = suffix_clean ? *suffix_clean : std::string(trim_ascii(settings.coll_suffix));
  request.struct_idx = struct_idx ? *struct_idx : settings.struct_idx;
  request.dst_root = dst_root ? *dst_root : std::string(trim_ascii(settings.dst));
  request.dry_run = dry_run ? *dry_run : settings.dry_run;
  return transfer::compute_media_destination_for_file(_run_transfer_host, request);
}
std::string PipelineIngestMixin::_next_chrono_filename(const std::string& target_dir, MediaDateTime dt,
                                                       const std::string& ext,
                                                       const std::optional<std::string>& prefix) {
  return transfer::_next_chrono_filename(_run_transfer_host, target_dir, dt, ext, prefix);
}
std::unique_ptr<LibraryActionHost> PipelineIngestMixin::_library_action_host(const platform::Event& stop) {
  // A new object for each call, owned by the caller, but built over the process's one transfer
  // host, so window actions share the journal and the destination lock with a run. This object
  // must outlive it.
  return std::make_unique<LibraryActionHost>(_run_transfer_host, stop);
}
HygieneVerdict PipelineIngestMixin::_check_fast_hygiene_photos(const std::string& fpath, const VideoProbeInfo* vinfo) {
  return photo_ingest::fast_hygiene_pair(fpath, vinfo);
}

// ---------------------------------------------------------------- photo ingest

std::pair<std::int64_t, bool> PipelineIngestMixin::_process_phase1_photos(
    SQLiteCatalogEngine& catalog_db, const ExecutionSnapshot& snap, const std::vector<std::string>& collected,
    const std::string& dst_root, const std::string& collection_folder, const std::string& duplicate_folder,
    const std::string& hygiene_folder, bool copy_only, bool dry_run, const std::string& prof, int struct_idx,
    const std::map<std::string, std::string>& already_processed_srcs,
    const std::map<std::pair<std::string, std::string>, std::string>& resumed_parent_by_stem) {
  // The engine's settings come from the run's snapshot, not the mirror, so edits in the window
  // during the run do not change it.
  return orchestration::process_phase1_photos(_app_run_window, run_settings_of(snap), catalog_db, collected, dst_root,
                                              collection_folder, duplicate_folder, hygiene_folder, copy_only, dry_run,
                                              prof, struct_idx, already_processed_srcs, resumed_parent_by_stem);
}

}  // namespace kestrix
