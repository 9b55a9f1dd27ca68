#pragma once
// What a window gives the phases of a run, and nothing more: the run controls (the log pane, the
// pause and cancel events, the progress line, the live-diagnostics tiles, the skipped-items rows,
// the language), the progress bar and the status line, the two questions the ingest puts to the
// person, the registry that retires a pool's threads, the figures the copies measure, and the
// run journal it holds with its transfer host and its private log folder. The phases themselves are the engines', called by
// orchestration (run_phases.hpp); a window implements this and draws what they hand back.
//
// Threads: the phases call these from the run's thread and from pool threads.

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kestrix/ingest/run_controls/run_controls.hpp"
#include "kestrix/ingest/scan/source_scan.hpp"
#include "kestrix/ingest/transfer/transfer_host.hpp"

namespace kestrix::photo_ingest {
struct PhotoIngestSeams;
}  // namespace kestrix::photo_ingest

namespace kestrix::orchestration {

class RunWindow : public virtual RunControls {
 public:
  // The run's progress bar, in percent (queued for the interface thread).
  virtual void show_progress_value(double percent) = 0;
  // The status line, in the warning colour (queued for the interface thread).
  virtual void show_status_warning(const std::string& text) = 0;
  // The tile key of a file the scan accepted (its name, extension and size), and the count of
  // that file on its tile.
  virtual std::string live_diag_key(const std::string& fname, const std::string& ext_low, std::int64_t size) = 0;
  virtual void record_accepted_file(const std::string& name, const std::string& ext_low, std::int64_t size) = 0;
  // A pool's last owner: a drain thread named `name` drops it (waits for its running tasks and
  // joins its threads); the window's registry joins the drain thread at the latest at its close.
  virtual void retire_pool(const std::string& name, std::shared_ptr<void> keeper) = 0;

  // ---- Questions to the person (worker thread only; they wait for the answer) ----
  // True only when the person allows the Downloads folder `folder_path` to be organised.
  virtual bool ask_downloads_authorization(const std::string& folder_path, const std::string& lang) = 0;
  // The folder keys of the deferred folders the person chose.
  virtual std::set<std::string> ask_deferred_exec_audio_folders(
      const std::vector<DeferredExecutableFolder>& deferred_list, const std::string& lang) = 0;

  // ---- What the copies measure (any thread) ----
  // The seconds the run spent paused so far.
  virtual double pause_total_sec() const = 0;
  virtual double last_measured_speed_mbs() const = 0;
  virtual void set_last_measured_speed_mbs(double mbs) = 0;
  virtual void set_adaptive_io_chunk_size(std::int64_t bytes) = 0;

  // ---- The run journal the window holds ----
  // The transfer host of the journal: the verified transfer, its manifest lines, the
  // skipped-items rows, the commit lock.
  virtual transfer::TransferHost& transfer_host() = 0;
  // The private log folder, where every batch's primary manifest lies.
  virtual std::string log_dir() = 0;

  // ---- Seams of the engines (tests fill them; empty ones are the real calls) ----
  virtual std::shared_ptr<const photo_ingest::PhotoIngestSeams> photo_ingest_seams() = 0;
  virtual SourceScanSeams scan_seams() = 0;
};

}  // namespace kestrix::orchestration
