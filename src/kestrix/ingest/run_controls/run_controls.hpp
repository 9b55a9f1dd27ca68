#pragma once
// What every engine run needs of the window that started it: the log pane, the pause and cancel
// controls, the progress line, the live-diagnostics counters, the skipped-items report and the
// interface language. The ingest, curation and similarity hosts derive from it (virtually, so a
// host that also answers for another interface still holds one set of run controls), and the
// application gives one implementation of it for all of them.
//
// Threads: the engines call these from their run's thread and from pool threads; every
// implementation takes calls from several threads at once.

#include <cstdint>
#include <string>

namespace kestrix {

class RunControls {
 public:
  virtual ~RunControls() = default;
  // One line for the log pane (any thread; queued for the interface thread).
  virtual void append_log(const std::string& text) = 0;
  // The run's cancel event, tested without waiting.
  virtual bool cancel_is_set() const = 0;
  // The safe boundary between two files: holds while paused; true when a cancel was requested.
  virtual bool check_pause_or_cancel() = 0;
  // The progress bar and status line of a phase: `processed` of `total` since `start_time`
  // (wall-clock seconds).
  virtual void update_pipeline_ui_eta(std::int64_t processed, std::int64_t total, double start_time,
                                      const std::string& label) = 0;
  // Adds to a live-diagnostics counter ("dups", "corrupt", "low_res", "junk", "docs", ...).
  virtual void record_live_diag(const std::string& category, std::int64_t file_bytes, std::int64_t count_delta,
                                bool also_total) = 0;
  // A file that this run's scan counted (under the key its name, extension and size give) and
  // that the run sets aside under `category` ("dups", "corrupt", "low_res", "junk"): the window's
  // implementation moves it from the scan's key to `category`, so that each tile counts what is
  // there. `file_name` is the file's name as the scan met it. By default it counts under
  // `category` alone.
  virtual void record_live_diag_set_aside(const std::string& category, const std::string& file_name,
                                          std::int64_t file_bytes) {
    (void)file_name;
    record_live_diag(category, file_bytes, 1, false);
  }
  // The reverse of record_live_diag_set_aside: a file counted under `category` when it was set
  // aside has left that folder (brought back into the library, or moved on from it); the window's
  // implementation moves it back to the key its name, extension and size give. By default it only
  // takes the file off `category`.
  virtual void record_live_diag_left_set_aside(const std::string& category, const std::string& file_name,
                                             std::int64_t file_bytes) {
    (void)file_name;
    record_live_diag(category, -file_bytes, -1, false);
  }
  // One row of the run's skipped-items report (nothing on a dry run; a write failure never
  // reaches the caller).
  virtual void record_skipped_item(const std::string& item_type, const std::string& profile,
                                   const std::string& reason_code, const std::string& path,
                                   const std::string& trigger_detail, bool dry_run) = 0;
  // The interface language, for a snapshot without one.
  virtual std::string current_lang() const = 0;
};

}  // namespace kestrix
