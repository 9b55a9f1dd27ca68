#pragma once
// A move that was journalled but did not finish (a run, or a rollback putting a file back, killed
// after its copy was committed and before the file it copied was removed) leaves the same bytes
// twice: under the line's `final_dst` and still at its `original_src`. The next run and the
// rollback recognise such a pair by its bytes and remove the copy in the output folder only:
//   - both are regular files (never a link), not one and the same file;
//   - both hold the line's SHA-256, or, for a line without one, the same bytes.
// A copy whose bytes are not proven so is never removed.
//
// Both work under the log folder's lock (log_folder_lock_options): a copy is removed only while no
// other run or rollback of the same log folder is in the middle of a move.

#include <functional>
#include <string>
#include <vector>

#include "kestrix/dedup_tool/engine/dedup_records.hpp"
#include "kestrix/io_atomic/formats/json_text.hpp"
#include "kestrix/platform/file_lock.hpp"

namespace kestrix::dedup {

// What a move line finds at its two ends.
enum class MovePairState {
  not_both,        // the copy or the source is missing (or the copy is no regular file)
  twin,            // the same bytes at both ends, the journalled ones when the line has a digest
  copy_differs,    // the source holds the journalled bytes, the copy does not
  source_differs,  // the source is not the journalled file (or, without a digest, the two differ)
};

// Examines the copy `w_copy` and the source `w_source` (file-system forms) of a line with the
// digest `sha256` ("" when the line has none).
MovePairState examine_move_pair(const std::string& w_copy, const std::string& w_source, const std::string& sha256);

// The lock of a log folder: a `flock` on the folder itself (platform::FileLock, never made or
// removed), held while the lock object lives. A run holds it shared while it moves files; a copy
// of an interrupted move is removed only by a holder of the exclusive lock. A folder whose file
// system has no locks at all counts as locked.
platform::FileLockOptions log_folder_lock_options(bool shared);

// The run's settling of interrupted moves, over the batches whose manifests lie in
// `manifest_dir` and whose private log folder is `private_log_dir` (dedup_batch): a batch marked
// finished is passed over unread; of the others only this computer's lines are read (a batch
// without its record, none). A "move" line whose `final_dst` is inside one of `output_keys`
// (comparison keys of the run's output folders) and whose `original_src` `is_source` accepts,
// when both ends hold the line's bytes (examine_move_pair; and the size and digest the line
// names), loses its copy. A batch in which every move ended is marked finished.
struct SettledMoves {
  int copies_removed = 0;
  int batches_read = 0;  // the batches not marked finished, read through the reader
};
SettledMoves remove_copies_of_interrupted_moves(const std::string& manifest_dir, const std::string& private_log_dir,
                                               const std::vector<std::string>& output_keys,
                                               const std::function<bool(const std::string& original_src)>& is_source);

// A rollback's undoing of the move line `entry`, whose copy stands at `final_dst` while a file is
// at its `original_src` again: false when the file there is not the journalled one (the copy is
// then restored beside it under a numbered name); else true, with the copy removed when both are
// the same bytes and `may_remove` (counted as restored and logged), or both kept (an error, logged).
bool undo_move_onto_its_source(const JsonValue& entry, const std::string& original, const std::string& final_dst,
                               bool may_remove, DedupRollbackStats& stats, const DedupLogCallback& log);

}  // namespace kestrix::dedup
