#pragma once
// The staging files a killed run of a batch left in the batch's destination, removed by every
// revert of the batch (the rollback window's and the session revert alike), so that a reverted
// batch leaves nothing of itself in the library:
//   - the edited copy of a tag write that the batch journalled but never put in its file's place
//     (its size and SHA-256 are the line's edited version);
//   - any other staging file "<name>.staging_<pid>_<tid>.tmp" of a process that is gone (a copy
//     into the library cut short or never renamed, an early copy of a photo) whose bytes are the
//     beginning, or the whole, of a file of the batch (a library file or a source its lines name)
//     or of a file in the batch's source folders: what it holds is still there.
// The destination folders of the batch (each top folder below the batch's root that a line files
// into) are looked through, links not followed; anything else stays untouched.

#include <string>
#include <vector>

#include "kestrix/io_atomic/formats/json_text.hpp"
#include "kestrix/undo_engine/restore_bounds.hpp"

namespace kestrix::undo {

// Sweeps the batch of `entries` (manifest lines in file order) whose destination root has the
// comparison key `bound`; a line counts only when its destination lies strictly inside it, and
// with `restore_bounds` its source only where the batch may restore it. Returns how many went.
int sweep_batch_staging_copies(const std::vector<JsonValue>& entries, const std::string& bound,
                               const RestoreBounds* restore_bounds);

}  // namespace kestrix::undo
