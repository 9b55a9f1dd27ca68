#pragma once
// The revert worker of the rollback window: holds the batch's library (library_lock.hpp) for the
// whole revert, refusing it before any change while another run holds it; reads one batch
// manifest whole, undoes its entries
// newest first (undo_engine), clears and follows the catalog rows, removes the folders and
// collection reports the revert left empty, removes every copy of the manifest when no entry
// failed, and hands exactly one end step back: an abort when the manifest cannot be read or
// parsed (nothing touched), else the finish step.
//
// The worker never touches a widget: every step for the interface goes through the sink's
// _safe_ui_call, carrying the values of the moment it was handed over.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrix/platform/thread_registry.hpp"
#include "kestrix/undo_engine/revert_policy.hpp"

namespace kestrix::undo {

// What the starter hands to the worker: the copy of the manifest to read and the two keys of the
// history row that the worker reads.
struct RevertContext {
  // Plain path of the manifest copy to read (the row's `path`).
  std::string manifest_path;
  // Every same-named copy of the manifest (plain paths); none: `manifest_path` alone.
  std::optional<std::vector<std::string>> all_paths;
  // The batch's destination root in normalised form, or empty when none was found.
  std::string dst_root_key;
  // The private log folder, where the batch's own copy of the manifest and the record of its
  // source folders and the key of its lines' proof lie (restore_bounds.hpp); none or empty: no
  // line can be proven, and every entry is refused.
  std::optional<std::string> private_log_dir;
  const RevertPolicy* policy = &rollback_revert_policy();
  // Test seam: called with a stage name at points a crash could hit ("committed", "catalog",
  // "manifest_removed").
  std::function<void(std::string_view stage)> stage_hook;
};

// The worker's final figures, read by the finish step.
struct RevertOutcome {
  int total_ops = 0;
  int reverted = 0;
  int errors = 0;
  // Of the errors: entries refused by the bound, entries found neither in the library nor at
  // their source, and lines of the manifest that could not be read (a torn last line) and were
  // left in it. Any of them keeps every copy of the manifest.
  int refused = 0;
  int missing = 0;
  int lines_left = 0;
  // Tag writes undone, and (of the errors) tag writes whose file could not be given back its
  // original bytes.
  int tags_restored = 0;
  int tags_unrestored = 0;
  // Set when the manifest's last line was torn (left out; the entries before it were undone).
  std::optional<std::string> torn_last_line;
  // Under a policy whose bad manifest is a whole-revert failure: the reason the manifest could
  // not be read or parsed (nothing was touched; counted as one error).
  std::optional<std::string> whole_revert_failure;
};

// The window side of a revert. _safe_ui_call is called on the worker thread; the other
// operations run where _safe_ui_call runs them (the interface thread).
class RevertSink {
 public:
  virtual ~RevertSink() = default;
  // Runs `fn` later on the interface thread; drops it silently when the window is gone.
  virtual void _safe_ui_call(std::function<void()> fn) = 0;
  // Progress after the entry at 1-based position `c_idx` of `c_tot`; `c_pct` in percent.
  virtual void _update_p(double c_pct, int c_idx, int c_tot) = 0;
  // The manifest could not be read: "I/O error reading manifest: " + msg_err.
  virtual void _abort_io(const std::string& msg_err) = 0;
  // The manifest could not be parsed: "Corrupt manifest: " + msg_err.
  virtual void _abort_parse(const std::string& msg_err) = 0;
  // The batch's library could not be locked (another run holds it, or its lock cannot be taken):
  // `line` says so; nothing was touched.
  virtual void _abort_refused(const std::string& line) = 0;
  // The revert ended.
  virtual void _finish_revert(const RevertOutcome& outcome) = 0;
};

// The worker's body; returns after it has handed over the finish step or an abort step. A
// manifest that cannot be read or parsed hands back _abort_io or _abort_parse, or, under a policy
// whose bad manifest is a whole-revert failure, the finish step with one error. A library whose
// lock cannot be had hands back _abort_refused.
void _worker_thread(const RevertContext& context, const std::shared_ptr<RevertSink>& sink);

// The application registry's slot of the revert worker.
inline constexpr std::string_view REVERT_WORKER_SLOT = "rollback revert";

// Starts _worker_thread on a thread of the application's registry. False when the registry is
// closed (nothing started, nothing handed back).
bool start_revert_worker(platform::ThreadRegistry& registry, RevertContext context, std::shared_ptr<RevertSink> sink);

}  // namespace kestrix::undo
