/*
 * Keeps the state of one run behind a lock and lets the transfer host consult it when it reports
 * skipped items. begin_run_guards resets everything, the workers then add a stop reason and
 * refused folders, and end_run_guards drops only the library root, so the reason, folders and
 * count stay readable until the next run begins.
 */
#include "kestrix/ingest/transfer/run_transfer_host.hpp"

#include "kestrix/platform/ascii_text.hpp"

namespace kestrix::transfer {

// ---------------------------------------------------------------- run guards

void RunGuards::begin_run_guards(const std::string& dst_root) {
  // Looked up before the lock is taken, so other threads do not wait for it.
  std::optional<LibraryRoot> root = library_root_now(std::string(trim_ascii(dst_root)));
  std::lock_guard guard(lock_);
  library_root_ = std::move(root);
  stop_reason_.clear();
  refused_folders_.clear();
  not_transferred_.store(0);
}

bool RunGuards::refuse_library_folder(const std::string& folder) {
  std::lock_guard guard(lock_);
  // insert reports whether the folder was new, which makes test and insertion one step under the
  // lock.
  return refused_folders_.insert(folder).second;
}

std::vector<std::string> RunGuards::refused_library_folders() {
  std::lock_guard guard(lock_);
  return {refused_folders_.begin(), refused_folders_.end()};
}

void RunGuards::stop_run(const std::string& reason) {
  {
    std::lock_guard guard(lock_);
    // An empty reason means "not stopped". A later call returns here and leaves both the reason
    // and the event alone.
    if (!stop_reason_.empty()) return;
    stop_reason_ = reason;
  }
  // The loops stop at their next file boundary; the run's end then shows the error, not a cancel.
  if (processing_.load()) cancel_.set();
}

std::string RunGuards::run_stop_reason_text() {
  std::lock_guard guard(lock_);
  return stop_reason_;
}

void RunGuards::end_run_guards() {
  std::lock_guard guard(lock_);
  library_root_.reset();
}

std::optional<LibraryRoot> RunGuards::run_library_root_now() {
  // Without a run under way the answer is none, even if a root is still recorded.
  if (!processing_.load()) return std::nullopt;
  std::lock_guard guard(lock_);
  return library_root_;
}

// ---------------------------------------------------------------- the transfer host

void RunTransferHost::skipped_item(const std::string& item_type, const std::string& profile,
                                   const std::string& reason_code, const std::string& path,
                                   const std::string& trigger_detail, std::optional<bool> dry_run) {
  // A value given by the caller wins, false included; the setting is read only when there is none.
  const bool dry = dry_run.has_value() ? *dry_run : context_.settings().dry_run;
  // Must precede record(), so that the row about to be written already follows the restriction.
  if (const std::optional<LibraryRoot> root = context_.guards.run_library_root_now();
      root && library_root_gone(*root)) {
    context_.skipped_report.keep_private_copy_only();
  }
  context_.skipped_report.record(item_type, profile, reason_code, path, trigger_detail, dry);
}

}  // namespace kestrix::transfer
