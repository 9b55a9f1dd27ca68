#pragma once
// What the source scan needs of the window: the cancel test, the log pane, the skipped-items
// report, the live diagnostics, the status line and the Downloads question. The window's side
// queues every interface change for the interface thread; the scan runs on the ingest worker.

#include <cstdint>
#include <string>

namespace kestrix {

class ScanHost {
 public:
  virtual ~ScanHost() = default;
  // The run's cancel event, tested without waiting.
  virtual bool is_cancelled() = 0;
  // One time-stamped line in the log pane (queued).
  virtual void append_log(const std::string& text) = 0;
  // One row of the skipped-items report (nothing on a dry run; a write failure never reaches
  // the caller).
  virtual void record_skipped_item(const std::string& item_type, const std::string& profile,
                                   const std::string& reason_code, const std::string& path,
                                   const std::string& trigger_detail, bool dry_run) = 0;
  // An accepted file for the live diagnostics: its name, lower-case extension and size.
  virtual void record_accepted_file(const std::string& name, const std::string& ext_low, std::int64_t size) = 0;
  // The status line's text in the warning colour (queued).
  virtual void show_scan_status(const std::string& text) = 0;
  // Asks whether the Downloads folder `folder_path` may be organised; blocks until answered or
  // cancelled. True only for Yes.
  virtual bool ask_downloads_authorization(const std::string& folder_path, const std::string& lang) = 0;
};

}  // namespace kestrix
