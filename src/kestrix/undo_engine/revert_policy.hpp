#pragma once
// What the two reverts of a run manifest do differently while sharing one undo engine: the
// rollback window's batch revert and the session revert of an interrupted run.

#include <string>

namespace kestrix::undo {

// How a manifest that cannot be read or parsed ends a revert.
enum class BadManifestEnding {
  // Nothing is touched; the revert hands back an I/O or a parse abort (the rollback window).
  abort_before_entries,
  // Nothing is touched; the revert counts one error, logs it and runs its end step (session revert).
  whole_revert_failure,
};

struct RevertPolicy {
  // Start of the diagnostic line of an entry that failed with a file-system error (third attempt)
  // or with any other error; the file name of `final_dst`, "': " and the error follow.
  std::string io_error_head;
  std::string logic_error_head;
  // Start of the line of an entry the revert refuses to act on (outside the batch's destination,
  // a folder, a link, a source outside the batch's source folders) and of an entry whose file is neither in the library nor back at its
  // source; the whole `final_dst`, "': " and the reason follow. Both count as errors.
  std::string refused_head;
  std::string missing_head;
  // Text of the file-system error raised when a copied-back file does not verify.
  std::string verify_failed_text;
  // Attempts of the commit of a verified copy's staging file (waits 0.25 s, 0.5 s, ... between).
  int commit_attempts = 1;
  BadManifestEnding bad_manifest_ending = BadManifestEnding::abort_before_entries;
};

// The rollback window's batch revert.
const RevertPolicy& rollback_revert_policy();
// The session revert of an interrupted run.
const RevertPolicy& session_revert_policy();

}  // namespace kestrix::undo
