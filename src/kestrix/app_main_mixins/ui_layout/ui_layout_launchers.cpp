// The main window's feature-window launchers: the curator on a chosen view, the cluster review
// with its decision hand-off, the rollback centre and the audit history, the duplicate finder and
// the manual. They run on the interface thread and read the main window's context at the moment
// of opening; what a window hands back that changes the library refreshes the collection report
// on a registered thread, one refresh at a time.

#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <string>
#include <utility>

#include "kestrix/app_main_mixins/ui_layout/launchers/manual_address.hpp"
#include "kestrix/app_main_mixins/ui_layout/controllers/curation_controller.hpp"
#include "kestrix/app_main_mixins/ui_layout/ui_layout_mixin.hpp"
#include "kestrix/io_atomic/net/open_external.hpp"
#include "kestrix/io_atomic/files/output_dirs.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/io_atomic/files/resources.hpp"
#include "kestrix/platform/ascii_text.hpp"
#include "kestrix/tk/interp.hpp"
#include "kestrix/tk/tcl_error.hpp"

namespace kestrix {

namespace {

bool path_exists(const std::string& p) {
  struct stat st {};
  return ::stat(win_extended_path(p).c_str(), &st) == 0;
}

}  // namespace

struct UiLayoutMixin::ReviewSession {
  std::string dst_root;
  ExecutionSnapshot snap;
  bool decision_committed = false;  // interface thread only
  std::string modal_win;
  std::string destroy_command;  // the Tcl command of the <Destroy> binding
};

FeatureWindowFactory& UiLayoutMixin::_windows() {
  fill_real_feature_windows(_feature_windows);
  return _feature_windows;
}

// ---- report refreshes ----

void UiLayoutMixin::_run_report_refresh(const std::string& dst_root, const ExecutionSnapshot& snap) {
  // Two refreshes must never write the report files at once.
  std::lock_guard<std::mutex> lock(_report_refresh_lock);
  if (_launcher_report_refresh) {
    _launcher_report_refresh(dst_root, snap);
  } else {
    _refresh_html_report_safe(dst_root, snap);
  }
}

void UiLayoutMixin::_start_report_refresh(std::string dst_root, ExecutionSnapshot snap) {
  const bool started = _thread_registry.start_unslotted(
      "report-refresh", [this, dst = std::move(dst_root), snap = std::move(snap)](const platform::Event&) {
        _run_report_refresh(dst, snap);
      });
  if (!started) append_log("⚠️ The collection report was not refreshed: the application is closing.");
}

// ---- curator ----

void UiLayoutMixin::_open_curator_window(const std::string& initial_source) {
  if (is_processing.load() || _sim_modal_open.load()) return;
  const std::string dst_root(trim_ascii(var_dst.get()));
  if (dst_root.empty()) {
    _get_window_dialogs().show_warning("", t("msg_warning"), t("msg_select_dst"));
    return;
  }
  CuratorOpenRequest r;
  r.dst_root = dst_root;
  r.log_dir = log_dir;
  r.theme_cfg = &t_cfg;
  r.initial_source = initial_source;
  r.on_restore_callback = [this, dst_root](int restored_cnt) { _on_curator_restored(dst_root, restored_cnt); };
  r.lang = current_lang.get();
  _windows().open_curator({.text = *this,
                           .settings = *this,
                           .run_state = *this,
                           .dialogs = *this,
                           .struct_choice = *this,
                           .run = *this},
                          std::move(r));
}

void UiLayoutMixin::_open_phase1_curator() { _open_curator_window("hygiene_junk"); }
void UiLayoutMixin::_open_phase2_curator() { _open_curator_window("docs"); }

void UiLayoutMixin::_on_curator_restored(const std::string& dst_root, int restored_cnt) {
  if (restored_cnt <= 0) return;
  append_log("✔ Restored " + std::to_string(restored_cnt) + " item(s) from Curator back to library.");
  _start_report_refresh(dst_root, _capture_execution_snapshot());
}

// ---- rollback centre and audit history ----

namespace {

std::vector<std::string> extra_history_dirs(const std::string& dst_field) {
  const std::string dst(trim_ascii(dst_field));
  if (dst.empty()) return {};
  return {get_history_dir(dst)};
}


// Raises the window at `path` when it still exists; false when there is none.
bool raise_open_window(tk::Interp& tcl, const std::string& path) {
  if (path.empty()) return false;
  try {
    if (tcl.eval("winfo", "exists", path) != "1") return false;
    tcl("raise", path);
    tcl("focus", "-force", path);
    return true;
  } catch (const tk::TclError&) {
    return false;  // a window that cannot be asked about counts as gone
  }
}

}  // namespace

void UiLayoutMixin::_open_rollback_center() {
  if (is_processing.load() || _sim_modal_open.load()) return;
  // One revert window at a time: a second one would list a batch the first has reverted.
  if (raise_open_window(interp(), _rollback_modal_win)) return;
  RollbackOpenRequest r;
  r.log_dir = log_dir;
  r.theme_cfg = &t_cfg;
  r.on_complete_callback = [this](const undo::RevertOutcome& outcome) { _on_rb_done(outcome); };
  r.readonly_mode = false;
  r.lang = current_lang.get();
  r.extra_log_dirs = extra_history_dirs(var_dst.get());
  _rollback_modal_win = _windows().open_rollback_history(
      {.text = *this, .dialogs = *this, .run_state = *this, .run = *this}, std::move(r));
}

void UiLayoutMixin::_open_audit_history() {
  RollbackOpenRequest r;
  r.log_dir = log_dir;
  r.theme_cfg = &t_cfg;
  r.readonly_mode = true;
  r.lang = current_lang.get();
  r.extra_log_dirs = extra_history_dirs(var_dst.get());
  _windows().open_rollback_history({.text = *this, .dialogs = *this, .run_state = *this, .run = *this},
                                   std::move(r));
}

void UiLayoutMixin::_on_rb_done(const undo::RevertOutcome& outcome) {
  _clear_incomplete_session();
  _clear_pending_clusters_cache();
  _sync_phase3_curation_button();
  // The other curation buttons follow what the revert left in the destination.
  controllers::follow_library_after_rollback(_controllers());
  _sync_resume_cancelled_button();
  _reset_live_diag();
  if (!progress_bar.empty() && interp().eval("winfo", "exists", progress_bar) == "1") {
    interp()(progress_bar, "configure", "-value", "0");
  }
  _set_status_line(t("status_ready"), t_cfg.at("text_body"));
  if (outcome.errors == 0) {
    append_log("✔ Latest batch reverted and removed from history.");
  } else {
    // Some lines were refused or could not be undone: the batch stays listed for a later revert.
    const int refused = outcome.refused;
    const int left = std::max(0, outcome.errors - refused);
    append_log("⚠️ Latest batch reverted in part: " + std::to_string(outcome.reverted) + " file(s) restored, " +
               std::to_string(refused) + " line(s) refused, " + std::to_string(left) +
               " left not undone; the batch stays in history for a later revert.");
  }
  // The last run's source counts describe a batch that is now undone, wholly or in part: the
  // report rebuilt below compares nothing with them and counts only what the library holds.
  if (!_last_run_before_stats.empty()) _last_run_before_stats = JsonValue::object();
  const std::string dst_root(trim_ascii(var_dst.get()));
  if (dst_root.empty()) return;
  _start_report_refresh(dst_root, _capture_execution_snapshot());
}

// ---- duplicate finder ----

void UiLayoutMixin::_open_dedup_tool() {
  if (is_processing.load()) {
    _get_window_dialogs().show_warning("", t("msg_warning"), t("confirm_abort"));
    return;
  }
  if (raise_open_window(interp(), _dedup_modal_win)) return;
  DedupOpenRequest r;
  r.initial_theme = current_theme;
  r.lang = current_lang.get();
  _dedup_modal_win =
      _windows().open_dedup({.text = *this, .dialogs = *this, .run_state = *this, .records = *this}, std::move(r));
}

// ---- manual ----

void UiLayoutMixin::_open_manual() {
  const std::string manual = _manual_path_lookup ? _manual_path_lookup() : get_resource_path("manual.html");
  if (!path_exists(manual)) {
    _get_window_dialogs().show_info("", t("msg_info"), t("msg_manual_missing"));
    return;
  }
  try {
    external_opener().open_url(manual_address(manual, current_lang.get()));
  } catch (const std::exception& e) {
    append_log(std::string("⚠️ Cannot open manual in browser: ") + e.what());
    _get_window_dialogs().show_error("", t("msg_error"), e.what());
  }
}

// ---- cluster review and decision hand-off ----

void UiLayoutMixin::_open_phase3_curator() {
  const std::string dst_root(trim_ascii(var_dst.get()));
  if (dst_root.empty()) {
    _get_window_dialogs().show_warning("", t("msg_warning"), t("msg_select_dst"));
    return;
  }
  // While a review or a hand-off runs, the pending list and its records belong to it: the
  // guards come before the filter.
  if (is_processing.load() || _sim_modal_open.load()) return;

  std::vector<std::shared_ptr<SimilarityCluster>> alive_clusters;
  bool had_pending = false;
  {
    std::lock_guard<std::mutex> lock(_pending_clusters_lock);
    had_pending = !pending_similarity_clusters.empty();
    for (const auto& cluster : pending_similarity_clusters) {
      if (!cluster) continue;
      std::vector<std::string> surviving;
      for (const auto& item : cluster->items) {
        if (path_exists(item)) surviving.push_back(item);
      }
      if (surviving.size() >= 2) {
        cluster->items = std::move(surviving);
        alive_clusters.push_back(cluster);
      }
    }
  }
  if (had_pending && alive_clusters.empty()) {
    _clear_pending_clusters_cache();
    _sync_phase3_curation_button();
  }
  if (alive_clusters.empty()) {
    _open_curator_window("similars");
    return;
  }

  _sim_modal_open = true;
  {
    std::lock_guard<std::mutex> lock(_pending_clusters_lock);
    pending_similarity_clusters = alive_clusters;
  }
  auto review = std::make_shared<ReviewSession>();
  review->dst_root = dst_root;
  review->snap = _capture_execution_snapshot();
  _review = review;

  try {
    ClusterReviewOpenRequest r;
    r.clusters = alive_clusters;
    r.theme_cfg = &t_cfg;
    r.on_finish_callback = [this, weak = std::weak_ptr<ReviewSession>(review)](std::vector<ClusterDecision> d) {
      const auto rv = weak.lock();
      if (!rv || rv->decision_committed) return;  // a review hands its decisions over once
      _hand_off_decisions(rv, std::move(d));
    };
    r.initial_open_eyes = open_eyes_enabled;
    r.on_open_eyes_changed = [this](bool val) { _on_oe_change(val); };
    r.lang = current_lang.get();
    r.on_auto_isolate_clones = [this, review](std::vector<ClusterDecision> auto_decisions,
                                              std::vector<SimilarityCluster> remaining) {
      _on_auto_isolate_clones_live(review, auto_decisions, remaining);
    };
    review->modal_win =
        _windows().open_cluster_review({.text = *this, .dialogs = *this, .run_state = *this}, std::move(r));
    std::weak_ptr<ReviewSession> weak = review;
    review->destroy_command = interp().create_command([this, weak](const tk::Args& args) -> std::string {
      if (const auto rv = weak.lock(); rv && args.size() > 1) _on_modal_destroy(rv, args[1]);
      return {};
    });
    if (!review->modal_win.empty()) {
      interp()("bind", review->modal_win, "<Destroy>", "+" + review->destroy_command + " %W");
    }
  } catch (const std::exception& e) {
    _sim_modal_open = false;
    if (!review->destroy_command.empty()) interp().delete_command(review->destroy_command);
    if (_review == review) _review.reset();
    append_log(std::string("❌ Failed opening Phase 3 Similarity Modal: ") + e.what());
  }
}

void UiLayoutMixin::_on_modal_destroy(const std::shared_ptr<ReviewSession>& review, const std::string& widget) {
  if (widget != review->modal_win || review->decision_committed) return;
  // The window hands its decisions back on the interface thread after its destroy; the flag is
  // let go once that turn is over, so that nothing between the destroy and the hand-off finds
  // the clusters free. A review whose decisions arrived meanwhile keeps it until its restore.
  std::weak_ptr<ReviewSession> weak = review;
  interp().after_idle([this, weak] {
    const auto rv = weak.lock();
    if (!rv) return;
    if (!rv->destroy_command.empty()) {
      interp().delete_command(rv->destroy_command);
      rv->destroy_command.clear();
    }
    if (rv->decision_committed) return;
    _sim_modal_open = false;
  });
}

void UiLayoutMixin::_on_oe_change(bool val) {
  open_eyes_enabled = val;
  _save_app_state();
}

void UiLayoutMixin::_on_auto_isolate_clones_live(const std::shared_ptr<ReviewSession>& review,
                                                 const std::vector<ClusterDecision>& auto_decisions,
                                                 const std::vector<SimilarityCluster>& remaining_clusters) {
  try {
    _apply_similar_decisions(auto_decisions, review->dst_root, review->snap);
    {
      std::vector<std::shared_ptr<SimilarityCluster>> fresh;
      fresh.reserve(remaining_clusters.size());
      for (const auto& c : remaining_clusters) fresh.push_back(std::make_shared<SimilarityCluster>(c));
      std::lock_guard<std::mutex> lock(_pending_clusters_lock);
      pending_similarity_clusters = std::move(fresh);
    }
    if (!remaining_clusters.empty() && !review->snap.dry_run) {
      _save_pending_clusters_cache(remaining_clusters, review->dst_root, review->snap.profile);
    } else {
      _clear_pending_clusters_cache();
    }
    _run_report_refresh(review->dst_root, review->snap);
  } catch (const std::exception& e) {
    append_log(std::string("❌ Error auto-isolating re-compressed clones: ") + e.what());
  }
}

void UiLayoutMixin::_hand_off_decisions(const std::shared_ptr<ReviewSession>& review,
                                        std::vector<ClusterDecision> final_clusters) {
  review->decision_committed = true;
  if (is_processing.load()) {
    // Decisions that arrive once another operation holds the window are not applied: the
    // clusters and their cache stay as they were and are offered again.
    append_log("❌ Error applying Phase 3 similarity decisions: another operation is running; the clusters stay pending.");
    // The review is over all the same: the other operation holds the window through
    // `is_processing`, and the review flag must not outlive it.
    _sim_modal_open = false;
    if (_review == review) _review.reset();
    return;
  }
  // Here, on the interface thread right after the window's destroy, the run start and the
  // guarded launchers are held off before any other event runs.
  _sim_modal_open = true;
  is_processing = true;
  _set_pipeline_buttons_state(false);
  _set_status_line("Applying Phase 3 cluster decisions...", t_cfg.at("warning"));

  auto body = [this, review, decisions = std::move(final_clusters)](const platform::Event&) {
    bool had_error = false;
    try {
      _apply_similar_decisions(decisions, review->dst_root, review->snap);
      _clear_pending_clusters_cache();
      _run_report_refresh(review->dst_root, review->snap);
    } catch (const std::exception& e) {
      had_error = true;
      const std::string what = e.what();
      append_log("❌ Error applying Phase 3 similarity decisions: " + what);
      safe_update_ui([this, what] {
        _get_window_dialogs().show_error("", t("msg_error"), "Failed applying Phase 3 decisions: " + what);
      });
    }
    safe_update_ui([this, had_error] { _restore_ui_after_p3(had_error); });
  };
  bool started = false;
  std::string why = "the application is closing";
  try {
    started = _decision_thread_start ? _decision_thread_start("phase3-decisions", std::move(body))
                                     : _start_active_worker("phase3-decisions", std::move(body));
  } catch (const std::exception& e) {
    why = e.what();
  }
  if (!started) {
    append_log("❌ Error applying Phase 3 similarity decisions: cannot start its thread (" + why + ")");
    _restore_ui_after_p3(true);
  }
}

void UiLayoutMixin::_restore_ui_after_p3(bool failed) {
  _sim_modal_open = false;
  is_processing = false;
  _review.reset();
  _set_pipeline_buttons_state(true);
  _sync_phase3_curation_button();
  if (failed) {
    _set_status_line(t("msg_error"), t_cfg.at("btn_danger_bg"));
  } else {
    _set_status_line(t("status_ready"), t_cfg.at("success"));
  }
}

}  // namespace kestrix
