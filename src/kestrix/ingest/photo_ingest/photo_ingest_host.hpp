#pragma once
// What the photo ingest needs of the application object: the run controls (log pane, pause and
// cancel, progress line, live diagnostics, skipped-items report), the verified transfer, the
// progress bar and status line, the disk-speed and chunk-size attributes that outlive a run, and a
// keeper for an indexing pool whose running tasks a cancel does not wait for.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "kestrix/ingest/run_controls/run_controls.hpp"
#include "kestrix/io_atomic/transfer/safe_transfer.hpp"
#include "kestrix/ingest/transfer/transfer_host.hpp"

namespace kestrix::photo_ingest {

class PhotoIngestHost : public virtual RunControls {
 public:
  // The verified transfer of one file (its failures are reported by the transfer itself).
  // `known_sha256`, when not empty, is the source's hash as the transfer would compute it.
  virtual TransferResult safe_transfer_file(const std::string& src, const std::string& dst, bool copy_only,
                                            const std::string& known_sha256, std::optional<bool> dry_run,
                                            const std::string& profile) = 0;
  // Seconds spent paused in the current run.
  virtual double pause_total_sec() const = 0;
  // The source read speed last measured in the process (0.0 before any measurement).
  virtual double last_measured_speed_mbs() const = 0;
  virtual void set_last_measured_speed_mbs(double mbs) = 0;
  // Bytes per read of the transfers that follow.
  virtual void set_adaptive_io_chunk_size(std::int64_t bytes) = 0;
  // The main progress bar's value (0 to 100), handed to the interface thread.
  virtual void show_progress_value(double percent) = 0;
  // The status line's text, drawn in the palette's warning colour, handed to the interface thread.
  virtual void show_status_warning(const std::string& text) = 0;
  // Takes over an indexing pool after a cancel: `keeper` holds the pool and its tasks; dropping it
  // waits for the running tasks and joins the threads. The host drops it off the run's thread and
  // at the latest when the application closes, so no pool thread outlives the application.
  virtual void retire_pool(std::shared_ptr<void> keeper) = 0;
  // The transfer host behind safe_transfer_file, when the run may cut its transfers into steps
  // (copies staged on the pool, commits grouped on the run's thread); null keeps every transfer
  // whole, one file after the other.
  virtual transfer::TransferHost* staged_transfer_host() { return nullptr; }
};

}  // namespace kestrix::photo_ingest
