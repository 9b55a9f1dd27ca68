#pragma once
// Run journal and run controls, safe transfer and destination naming, pre-flight metrics and
// source scanning, photo, video, cinema and audio ingest, pipeline orchestration. Only the pause
// and cancel wait is built so far; the other operations are stand-ins that change nothing.

#include "kestrix/host_contract/host_protocol.hpp"

namespace kestrix {

// Step of the wait while a run is paused, in seconds.
inline constexpr double PAUSE_POLL_SEC = 0.15;

class PipelineIngestMixin : public virtual KestrixHostProtocol {
 public:
  std::map<std::string, std::string> _collect_already_processed_sources(SQLiteCatalogEngine& catalog_db,
                                                                        const std::string& manifest_file,
                                                                        bool verify_dst_exists) override;
  std::string _start_new_manifest(std::optional<bool> dry_run, const std::string& dst_root) override;
  void _log_manifest_entry(const std::string& original_src, const std::string& final_dst, const std::string& action,
                           std::optional<bool> dry_run) override;
  // True when the run is cancelled. While the run is paused it waits in steps of 0.15 s, leaves at
  // once on cancel, and adds the seconds it waited to _pause_total_sec.
  bool _check_pause_or_cancel() override;
  void _update_pipeline_ui_eta(std::int64_t processed, std::int64_t total, double start_time,
                               const std::string& label) override;
  void _set_pipeline_buttons_state(bool enabled) override;
  void _clear_incomplete_session() override;
  void _sync_resume_cancelled_button() override;

  TransferResult safe_transfer_file(const std::string& src, const std::string& dst, bool copy_only,
                                    const std::string& known_sha256, std::optional<bool> dry_run) override;
  MediaDateTime _extract_date_robust(const std::string& filepath, const VideoProbeInfo* vinfo) override;
  std::string _extract_location(const std::string& filepath) override;
  std::string compute_media_destination_for_file(const std::string& fpath, const std::optional<std::string>& prof,
                                                 const std::optional<std::string>& suffix_clean,
                                                 std::optional<int> struct_idx,
                                                 const std::optional<std::string>& dst_root,
                                                 std::optional<bool> dry_run) override;
  std::string _next_chrono_filename(const std::string& target_dir, MediaDateTime dt, const std::string& ext,
                                    const std::optional<std::string>& prefix) override;

  HygieneVerdict _check_fast_hygiene_photos(const std::string& fpath, const VideoProbeInfo* vinfo) override;

  std::string _resolve_existing_catalog_db(const std::string& dst_root, const std::string& coll_name,
                                           const std::string& client_name) override;
  void _refresh_html_report_safe(const std::string& dst_root, const std::optional<ExecutionSnapshot>& snap) override;

  // Offers to resume or revert an interrupted run (run journal subsystem; not built yet).
  virtual void _check_incomplete_session_on_startup();
};

}  // namespace kestrix
