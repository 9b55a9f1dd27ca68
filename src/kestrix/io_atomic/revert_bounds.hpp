#pragma once
// The bound every revert of a journal keeps (the rollback window's batch revert, the session
// revert of an interrupted run, the duplicate finder's rollback): a journal line may act only on
// a regular file that lies strictly inside the destination folder its batch wrote into. A journal
// copy lies on the library drive, where anyone who can write there can add a line; without the
// bound one added line could delete or move any file of the user's (a home folder, a system
// file). Folders and links are never removed or renamed by a revert, and a link among the folders
// above the file that leads out of the destination counts as outside.

#include <string>
#include <string_view>

#include "kestrix/io_atomic/paths.hpp"

namespace kestrix {

// The first component of `key` below `root_key`, or empty when `key` is not strictly inside it
// by whole components ("/a/bc" is not inside "/a/b"; "/a/b" is not inside itself). Both are
// comparison keys of the same style; an empty root contains nothing.
std::string_view first_component_below(std::string_view key, std::string_view root_key, PathStyle style);
bool is_strictly_inside(std::string_view key, std::string_view root_key, PathStyle style);

enum class RevertTargetState {
  inside,   // a regular file strictly inside the destination: the revert may act on it
  missing,  // nothing stands there (the folder above it may be gone as well)
  refused,  // outside the destination, a folder, a link or another kind of entry: never touched
};

struct RevertTargetCheck {
  RevertTargetState state = RevertTargetState::refused;
  // Why a refused target is refused, as a clause ("it lies outside the batch's destination
  // '/media/lib'").
  std::string reason;
};

// Checks the `final_dst` of a journal line (plain or file-system form) against `root_key`, the
// comparison key of the batch's destination folder (absolute, native style). An empty root key
// refuses every line: a batch whose destination is not known may touch nothing.
RevertTargetCheck check_revert_target(std::string_view final_dst, std::string_view root_key);

}  // namespace kestrix
