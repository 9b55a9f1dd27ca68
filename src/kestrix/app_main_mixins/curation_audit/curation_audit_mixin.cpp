#include "kestrix/app_main_mixins/curation_audit/curation_audit_mixin.hpp"

#include <fmt/format.h>

#include "kestrix/app_main_mixins/curation_audit/document_pass/document_pass.hpp"
#include "kestrix/app_main_mixins/curation_audit/hygiene_pass/hygiene_pass.hpp"
#include "kestrix/app_main_mixins/curation_audit/session_revert/session_revert.hpp"
#include "kestrix/catalog_reports/catalog/catalog_locator.hpp"
#include "kestrix/catalog_reports/catalog/catalog_paths.hpp"
#include "kestrix/host_contract/window_dialogs.hpp"
#include "kestrix/io_atomic/names.hpp"
#include "kestrix/io_atomic/paths.hpp"
#include "kestrix/io_atomic/placement.hpp"
#include "kestrix/tk/interp.hpp"
#include "kestrix/ui_modals/widgets/rounded_button.hpp"
#include "kestrix/ui_modals/widgets/widget_options.hpp"

namespace kestrix {

namespace {

std::string trimmed(std::string_view s) {
  constexpr std::string_view blanks = " \t\n\r\f\v";
  const auto first = s.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return std::string(s.substr(first, s.find_last_not_of(blanks) - first + 1));
}

RoundedButton* live_button(const std::shared_ptr<tk::Widget>& widget) {
  auto* b = dynamic_cast<RoundedButton*>(widget.get());
  return (b != nullptr && b->exists()) ? b : nullptr;
}

// The session revert's view of the application object, on the worker thread.
class RevertHost : public session_revert::SessionRevertHost {
 public:
  RevertHost(KestrixHostProtocol& app, ExecutionSnapshot snap) : app_(app), snap_(std::move(snap)) {}
  void append_log(const std::string& text) override { app_.append_log(text); }
  void progress(double pct) override {
    KestrixHostProtocol* app = &app_;
    app_.safe_update_ui([app, pct] {
      if (!app->progress_bar.empty() && app->interp().eval("winfo", "exists", app->progress_bar) == "1")
        app->interp()(app->progress_bar, "configure", "-value", pct);
    });
  }
  void refresh_report(const std::string& dst_root) override { app_._refresh_html_report_safe(dst_root, snap_); }
  void with_manifest_refs(const std::function<void(session_revert::ManifestRefs&)>& change) override {
    std::lock_guard lock(app_._manifest_lock);
    session_revert::ManifestRefs refs{&app_.current_manifest_file, &app_._current_manifest_mirror_file,
                                      &app_.last_phase_manifests, &app_._last_generated_report_path};
    change(refs);
  }

 private:
  KestrixHostProtocol& app_;
  ExecutionSnapshot snap_;
};

// The curation passes' view of the application object, on the worker thread.
class CurationHost final : public curation::CurationPassHost {
 public:
  explicit CurationHost(KestrixHostProtocol& app) : app_(app) {}
  void append_log(const std::string& text) override { app_.append_log(text); }
  bool check_pause_or_cancel() override { return app_._check_pause_or_cancel(); }
  void update_pipeline_ui_eta(std::int64_t processed, std::int64_t total, double start_time,
                              const std::string& label) override {
    app_._update_pipeline_ui_eta(processed, total, start_time, label);
  }
  TransferResult safe_transfer_file(const std::string& src, const std::string& dst, bool copy_only,
                                    bool dry_run) override {
    return app_.safe_transfer_file(src, dst, copy_only, "", dry_run);
  }
  MediaDateTime extract_date_robust(const std::string& path) override { return app_._extract_date_robust(path); }
  void record_live_diag(const std::string& category, std::int64_t file_bytes, std::int64_t count_delta,
                        bool also_total) override {
    app_._record_live_diag(category, file_bytes, count_delta, also_total);
  }
  std::string resolve_existing_catalog_db(const std::string& dst_root, const std::string& coll_name,
                                          const std::string& client_name) override {
    return app_._resolve_existing_catalog_db(dst_root, coll_name, client_name);
  }
  curation::PhotoHygieneVerdict check_fast_hygiene_photos(const std::string& path) override {
    return app_._check_fast_hygiene_photos(path);
  }

 private:
  KestrixHostProtocol& app_;
};

curation::CurationPassSettings curation_settings_of(const ExecutionSnapshot& snap) {
  curation::CurationPassSettings s;
  s.dry_run = snap.dry_run;
  s.profile = snap.profile;
  s.coll_suffix = snap.coll_suffix;
  s.client_name = snap.client_name;
  s.prefix_photo = snap.prefix_photo;
  return s;
}

}  // namespace

ExecutionSnapshot CurationAuditMixin::_resolve_worker_snapshot(const std::optional<ExecutionSnapshot>& snap) {
  // A snapshot handed over is used as it is.
  if (snap) return *snap;
  // On the interface thread the settings are read afresh (this also publishes the new snapshot).
  if (interp().on_interface_thread()) return _capture_execution_snapshot();
  // A worker never reads the interface: a copy of the last snapshot published, else the defaults
  // (photos profile, real run, "media", no client, layout 0, "photo" and "video").
  if (const std::shared_ptr<const ExecutionSnapshot> last = _last_known_snapshot.get()) return *last;
  return ExecutionSnapshot{};
}

int CurationAuditMixin::_run_documents_logic(const std::string& collection_folder, const std::string& dst_root,
                                             const std::optional<ExecutionSnapshot>& snap) {
  const ExecutionSnapshot resolved = _resolve_worker_snapshot(snap);
  _phase2_cancelled = false;
  CurationHost host(*this);
  const curation::DocumentPassResult result =
      curation::run_documents_pass(host, collection_folder, dst_root, curation_settings_of(resolved));
  if (result.cancelled) _phase2_cancelled = true;
  return result.count;
}

int CurationAuditMixin::_run_hygiene_logic(const std::string& collection_folder, const std::string& dst_root,
                                           const std::optional<ExecutionSnapshot>& snap) {
  const ExecutionSnapshot resolved = _resolve_worker_snapshot(snap);
  CurationHost host(*this);
  return curation::run_hygiene_pass(host, collection_folder, dst_root, curation_settings_of(resolved));
}
std::vector<SimilarityCluster> CurationAuditMixin::_detect_similar_clusters_concurrent(const std::string&) {
  return {};
}
std::vector<SimilarityCluster> CurationAuditMixin::_auto_isolate_recompressed_clones_phase3(
    const std::vector<SimilarityCluster>& clusters, const std::string&, const std::optional<ExecutionSnapshot>&) {
  return clusters;
}
void CurationAuditMixin::_apply_similar_decisions(const std::vector<ClusterDecision>&, const std::string&,
                                                  const std::optional<ExecutionSnapshot>&) {}

// ---------------------------------------------------------------- shared interface steps

void CurationAuditMixin::_set_status_text(const std::string& text, std::string_view colour) {
  if (lbl_status.empty() || interp().eval("winfo", "exists", lbl_status) != "1") return;
  interp()(lbl_status, "configure", "-text", text, "-fg", std::string(colour));
}

void CurationAuditMixin::_set_progress_value(double value) {
  if (progress_bar.empty() || interp().eval("winfo", "exists", progress_bar) != "1") return;
  interp()(progress_bar, "configure", "-value", value);
}

void CurationAuditMixin::_disable_run_control(const std::shared_ptr<tk::Widget>& button) {
  if (RoundedButton* b = live_button(button)) b->config({{"state", "disabled"}});
}

// ---------------------------------------------------------------- session revert

void CurationAuditMixin::_revert_manifest_to_original_state(const std::string& manifest_path,
                                                             const std::string& dst_root) {
  if (is_processing.load()) return;
  is_processing = true;
  _set_pipeline_buttons_state(false);
  // The revert can be neither paused nor cancelled: its controls stay off for the span.
  _disable_run_control(btn_pause_resume);
  _disable_run_control(btn_cancel_exec);
  _set_progress_value(0);
  _set_status_text(t("rb_reverting_prep"), t_cfg.at("warning"));
  const ExecutionSnapshot snap = _capture_execution_snapshot();

  session_revert::SessionRevertRequest request;
  request.manifest_path = manifest_path;
  request.dst_root = dst_root;
  request.coll_suffix = snap.coll_suffix;
  const bool started = _start_active_worker("session-revert", [this, request, snap](const platform::Event&) {
    RevertHost host(*this, snap);
    const session_revert::SessionRevertOutcome outcome = session_revert::run_session_revert(request, host);
    safe_update_ui([this, reverted = outcome.reverted, errors = outcome.errors] { _done_rev(reverted, errors); });
  });
  if (!started) {
    // The application is closing: nothing was touched.
    is_processing = false;
    _set_pipeline_buttons_state(true);
  }
}

void CurationAuditMixin::_done_rev(int reverted, int errors) {
  _clear_incomplete_session();
  is_processing = false;
  _set_pipeline_buttons_state(true);
  _sync_resume_cancelled_button();
  _set_progress_value(0);
  _set_status_text(t("status_ready"), t_cfg.at("text_body"));
  append_log(fmt::format("\u21A9 Reverted incomplete session to original state: {} restored, {} errors.", reverted,
                         errors));
  _get_window_dialogs().show_info(
      "", t("msg_info"),
      t("revert_done_msg", {{"rev", static_cast<std::int64_t>(reverted)}, {"err", static_cast<std::int64_t>(errors)}}));
}

// ---------------------------------------------------------------- integrity audit

void CurationAuditMixin::_start_bitrot_integrity_audit() {
  if (is_processing.load() || _sim_modal_open.load()) return;
  const std::string dst_root = trimmed(var_dst.get());
  if (dst_root.empty() || !catalog::path_exists(win_extended_path(dst_root))) {
    _get_window_dialogs().show_warning("", t("msg_warning"), t("msg_select_dst"));
    return;
  }
  const ExecutionSnapshot snap = _capture_execution_snapshot();
  const std::string coll_name = "Kestrix " + snap.coll_suffix;
  std::string db_candidate;
  try {
    // Only this collection's own catalog: another collection's is never audited as this one's.
    db_candidate = CatalogLocator::resolve_existing_catalog_db(dst_root, coll_name, snap.client_name, std::nullopt,
                                                               /*allow_any_fallback=*/false);
  } catch (const std::exception&) {
    db_candidate.clear();
  }
  if (db_candidate.empty() || !catalog::path_exists(win_extended_path(db_candidate))) {
    _get_window_dialogs().show_info("", t("msg_info"), t("bitrot_no_db"));
    return;
  }

  is_processing = true;
  _set_pipeline_buttons_state(false);
  _disable_run_control(btn_pause_resume);  // the audit obeys cancel only
  if (RoundedButton* b = live_button(btn_bitrot_audit)) b->config({{"state", "disabled"}});
  _set_progress_value(0);
  _set_status_text(t("bitrot_running"), t_cfg.at("warning"));
  append_log("\U0001F6E1\uFE0F Starting Anti-Bit-Rot SHA-256 Integrity Audit on '" +
             std::string(catalog::last_path_component(db_candidate)) + "'...");

  integrity_audit::BitrotAuditRequest request;
  request.db_candidate = db_candidate;
  request.coll_dir = join_path(dst_root, coll_name);
  request.dry_run = snap.dry_run;
  request.cancel_event = &_cancel_event;
  const bool started = _start_active_worker("bitrot-audit", [this, request](const platform::Event&) mutable {
    request.progress = [this](std::int64_t done_i, std::int64_t tot_i, const std::string&) {
      const double pct = integrity_audit::bitrot_progress_pct(done_i, tot_i);
      safe_update_ui([this, pct] { _set_progress_value(pct); });
      const std::string text = fmt::format("{} {}/{} ({:.1f}%)", t("bitrot_running"), done_i, tot_i, pct);
      const std::string colour(t_cfg.at("warning"));
      safe_update_ui([this, text, colour] { _set_status_text(text, colour); });
    };
    integrity_audit::BitrotAuditResult result = integrity_audit::run_bitrot_audit(request);
    if (!result.error.empty()) append_log("\u274C [BIT-ROT AUDIT ERROR] " + result.error);
    safe_update_ui([this, result = std::move(result)] { _finish_bitrot_ui(result); });
  });
  if (!started) {
    is_processing = false;
    _set_pipeline_buttons_state(true);
    if (RoundedButton* b = live_button(btn_bitrot_audit)) b->config({{"state", "normal"}});
  }
}

void CurationAuditMixin::_finish_bitrot_ui(const integrity_audit::BitrotAuditResult& result) {
  is_processing = false;
  _set_pipeline_buttons_state(true);
  if (RoundedButton* b = live_button(btn_bitrot_audit)) b->config({{"state", "normal"}});
  _set_progress_value(100);
  const IntegrityAuditSummary& res = result.res;
  const auto corr = static_cast<std::int64_t>(res.corrupted_files.size());
  const auto miss = static_cast<std::int64_t>(res.missing_files.size());
  const std::int64_t ok = res.verified_ok;
  const std::int64_t total = res.total_checked;
  switch (integrity_audit::classify_bitrot_outcome(result)) {
    case integrity_audit::BitrotOutcome::failed: {
      // A failed audit has verified nothing: it never reads as passed.
      const std::string text = "\u274C [BIT-ROT AUDIT ERROR] " + result.error;
      _set_status_text(text, t_cfg.at("btn_danger_bg"));
      _get_window_dialogs().show_error("", t("msg_error"), text);
      break;
    }
    case integrity_audit::BitrotOutcome::cancelled:
      _set_status_text(t("status_cancelled"), t_cfg.at("warning"));
      append_log(fmt::format("\u23F9 Anti-Bit-Rot Audit cancelled ({}/{} checked).", ok, total));
      break;
    case integrity_audit::BitrotOutcome::passed: {
      const std::string text =
          t("bitrot_done_ok", {{"ok", ok}, {"total", total}, {"vol", format_bytes_human(res.verified_bytes)}});
      _set_status_text(text, t_cfg.at("success"));
      append_log("\u2714 " + text);
      _get_window_dialogs().show_info("", t("msg_info"), text);
      break;
    }
    case integrity_audit::BitrotOutcome::alert: {
      const std::string text =
          t("bitrot_done_warn", {{"ok", ok}, {"total", total}, {"corr", corr}, {"miss", miss}});
      _set_status_text(text, t_cfg.at("btn_danger_bg"));
      append_log("\U0001F6A8 " + text);
      _get_window_dialogs().show_warning("", t("msg_warning"), text);
      break;
    }
  }
}

// ---------------------------------------------------------------- shutdown after a run

platform::SystemShutdown& CurationAuditMixin::_system_shutdown_service() {
  if (!_system_shutdown) _system_shutdown = platform::make_system_shutdown();
  return *_system_shutdown;
}

void CurationAuditMixin::_schedule_system_shutdown() {
  const platform::ShutdownCommandResult scheduled = _system_shutdown_service().schedule();
  if (!scheduled.ok) {
    // Not scheduled (not started, refused, timed out): no notice promises a shutdown.
    append_log("\u26A0\uFE0F [SHUTDOWN ERROR] Could not schedule shutdown: " + scheduled.error);
    return;
  }
  tk::Interp& tk = interp();
  const std::string notice = ".kestrix_shutdown_notice" + std::to_string(++_shutdown_notice_count);
  const std::string bg(t_cfg.at("bg_root"));
  tk("toplevel", notice, "-background", bg);
  tk("wm", "title", notice, t("msg_shutdown_title"));
  tk("wm", "transient", notice, ".");
  // The placement keeps dialogs at least 240 high: the notice is 200, centred on the same spot.
  std::string geometry = center_geometry_on_monitor(WidgetRef(tk, "."), 480, 200);
  int w = 0, h = 0, x = 0, y = 0;
  if (std::sscanf(geometry.c_str(), "%dx%d+%d+%d", &w, &h, &x, &y) == 4 && h > 200) {
    geometry = fmt::format("{}x{}+{}+{}", w, 200, x, y + (h - 200) / 2);
  }
  tk("wm", "geometry", notice, geometry);
  tk("wm", "resizable", notice, 0, 0);
  tk("wm", "attributes", notice, "-topmost", 1);
  tk("label", notice + ".warn", "-text", t("msg_shutdown_warn"), "-font",
     FontDesc("Segoe UI", 11, std::vector<std::string>{"bold"}).to_obj(), "-background", bg, "-foreground",
     std::string(t_cfg.at("btn_danger_bg")));
  tk("pack", notice + ".warn", "-pady", 16);
  tk("label", notice + ".body", "-text", t("msg_shutdown_body"), "-font", FontDesc("Segoe UI", 9).to_obj(),
     "-background", bg, "-foreground", std::string(t_cfg.at("text_title")));
  tk("pack", notice + ".body", "-pady", 6);
  const std::string abort_cmd = tk.create_command(std::function<void()>([this, notice] { _abort_shutdown(notice); }));
  tk("wm", "protocol", notice, "WM_DELETE_WINDOW", abort_cmd);
  tk("button", notice + ".abort", "-text", t("msg_shutdown_abort"), "-font",
     FontDesc("Segoe UI", 10, std::vector<std::string>{"bold"}).to_obj(), "-background",
     std::string(t_cfg.at("btn_danger_bg")), "-foreground", "#FFFFFF", "-relief", "raised", "-borderwidth", 2,
     "-padx", 12, "-pady", 6, "-command", abort_cmd);
  tk("pack", notice + ".abort", "-pady", 16);
}

void CurationAuditMixin::_abort_shutdown(const std::string& notice) {
  const platform::ShutdownCommandResult cancelled = _system_shutdown_service().cancel();
  if (!cancelled.ok) {
    // The shutdown is still due: the notice stays, so it can be tried again.
    const std::string line = "\u26A0\uFE0F [SHUTDOWN ABORT ERROR] Could not cancel shutdown: " + cancelled.error;
    append_log(line);
    _get_window_dialogs().show_warning("", t("msg_warning"), line);
    return;
  }
  tk::Interp& tk = interp();
  if (tk.eval("winfo", "exists", notice) == "1") tk("destroy", notice);
  _get_window_dialogs().show_info("", t("msg_info"), t("msg_shutdown_cancelled"));
}

}  // namespace kestrix
