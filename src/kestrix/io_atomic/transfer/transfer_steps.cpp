/*
 * Stateless choices for one transfer, each computed from its arguments alone, apart from the
 * placeholder callback.
 */
#include "kestrix/io_atomic/transfer/transfer_steps.hpp"

#include <cerrno>

#include "kestrix/io_atomic/transfer/safe_transfer.hpp"

namespace kestrix::transfer {

bool verifies_whole_digest(bool copy_only, std::int64_t size) { return !copy_only || size <= FULL_HASH_MAX_BYTES; }

const char* commit_action(bool copy_only, bool source_changed) {
  // Tested first, so a plain copy is recorded as "copied" even when its source changed.
  if (copy_only) return "copied";
  return source_changed ? "copied_source_locked" : "moved_atomic";
}

std::string_view failure_stage(std::string_view tracked, std::optional<CopyStage> copy_step) {
  if (copy_step && tracked != "replace_dst") return copy_stage_name(*copy_step);
  return tracked;
}

IoFailureVerdict after_io_failure(std::string_view stage, int error_number,
                                  const std::function<bool()>& is_cloud_placeholder, int attempt) {
  const bool unreadable =
      (stage == "open_src" || stage == "read_src") && (error_number == EINVAL || is_cloud_placeholder());
  // Decided before the attempt count, so an unreadable source gets this verdict even on the last
  // attempt.
  if (unreadable) return IoFailureVerdict::skip_unreadable_source;
  // Attempts count from 0: with three allowed, 0 and 1 retry and 2 gives up.
  if (attempt == TRANSFER_ATTEMPTS - 1) return IoFailureVerdict::give_up;
  return IoFailureVerdict::retry;
}

}  // namespace kestrix::transfer
