#pragma once
// What the source scan needs of the window: the run controls (the cancel test, the log pane, the
// skipped-items report), the live diagnostics of an accepted file, the status line and the
// Downloads question. The window's side queues every interface change for the interface thread;
// the scan runs on the ingest worker.

#include <cstdint>
#include <string>

#include "kestrix/ingest/run_controls/run_controls.hpp"

namespace kestrix {

class ScanHost : public virtual RunControls {
 public:
  // An accepted file for the live diagnostics: its name, lower-case extension and size.
  virtual void record_accepted_file(const std::string& name, const std::string& ext_low, std::int64_t size) = 0;
  // The status line's text in the warning colour (queued).
  virtual void show_scan_status(const std::string& text) = 0;
  // Asks whether the Downloads folder `folder_path` may be organised; blocks until answered or
  // cancelled. True only for Yes.
  virtual bool ask_downloads_authorization(const std::string& folder_path, const std::string& lang) = 0;
};

}  // namespace kestrix
