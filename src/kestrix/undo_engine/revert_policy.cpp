/*
 * Holds the two fixed sets of texts and limits that the undo engine works with, each built on the
 * first call and shared by reference afterwards.
 */
#include "kestrix/undo_engine/revert_policy.hpp"

namespace kestrix::undo {

const RevertPolicy& rollback_revert_policy() {
  // Values are matched to fields by position, so swapping two string members of RevertPolicy would
  // swap their messages without a compile error.
  static const RevertPolicy policy{
      "[ROLLBACK I/O ERROR] Failed reverting '",
      "[ROLLBACK LOGIC ERROR] Unexpected error reverting '",
      "[ROLLBACK REFUSED] Left untouched '",
      "[ROLLBACK MISSING] Not found '",
      "Rollback SHA-256 integrity verification failed.",
      1,
      BadManifestEnding::abort_before_entries,
  };
  return policy;
}

const RevertPolicy& session_revert_policy() {
  static const RevertPolicy policy{
      "[SESSION REVERT I/O ERROR] '",
      "[SESSION REVERT LOGIC ERROR] '",
      "[SESSION REVERT REFUSED] Left untouched '",
      "[SESSION REVERT MISSING] Not found '",
      "Rollback SHA-256 verification failed.",
      3,
      BadManifestEnding::whole_revert_failure,
  };
  return policy;
}

}  // namespace kestrix::undo
