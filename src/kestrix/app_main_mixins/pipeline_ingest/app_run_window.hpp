#pragma once
// The main window as a run's phases see it (orchestration/run_window.hpp): its run controls, its
// progress bar and status line, its two questions, its thread registry, the copies' figures, and
// the run journal it holds with its transfer host. Every interface change is queued for the
// interface thread; the questions wait for the answer.

#include "kestrix/app_main_mixins/shared/app_run_controls.hpp"
#include "kestrix/orchestration/run_window.hpp"

namespace kestrix {

class PipelineIngestMixin;

class AppRunWindow final : public orchestration::RunWindow, public AppRunControls {
 public:
  explicit AppRunWindow(PipelineIngestMixin& app);
  void show_progress_value(double percent) override;
  void show_status_warning(const std::string& text) override;
  std::string live_diag_key(const std::string& fname, const std::string& ext_low, std::int64_t size) override;
  void record_accepted_file(const std::string& name, const std::string& ext_low, std::int64_t size) override;
  void retire_pool(const std::string& name, std::shared_ptr<void> keeper) override;
  bool ask_downloads_authorization(const std::string& folder_path, const std::string& lang) override;
  std::set<std::string> ask_deferred_exec_audio_folders(const std::vector<DeferredExecutableFolder>& deferred_list,
                                                        const std::string& lang) override;
  double pause_total_sec() const override;
  double last_measured_speed_mbs() const override;
  void set_last_measured_speed_mbs(double mbs) override;
  void set_adaptive_io_chunk_size(std::int64_t bytes) override;
  transfer::TransferHost& transfer_host() override;
  std::string log_dir() override;
  std::shared_ptr<const photo_ingest::PhotoIngestSeams> photo_ingest_seams() override;
  SourceScanSeams scan_seams() override;

 private:
  PipelineIngestMixin& app_;
};

}  // namespace kestrix
