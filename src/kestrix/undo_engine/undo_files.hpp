#pragma once
// The file steps of one undone entry: existence and identity tests, the removal that adds the
// owner's write bit after a refusal, and the verified copy across devices.

#include <functional>
#include <string>
#include <string_view>

#include "kestrix/undo_engine/revert_policy.hpp"

namespace kestrix::undo {

inline constexpr std::size_t UNDO_COPY_BLOCK = 1048576;

// True when an entry of any kind stands at `w_path` (links not followed). An entry that cannot be
// examined for another reason than its absence counts as present: it is never overwritten.
bool entry_exists(const std::string& w_path);

// True when something stands at `w_path` (links not followed), false when nothing does; throws
// OSError when the name cannot be examined (a folder that cannot be read, a name too long), so
// that a search for a free name never loops on an error.
bool name_taken(const std::string& w_path);

// True when the two paths name one directory entry (the same name in the same folder, whatever
// links lead to the folder): removing one would remove the other.
bool is_same_entry(const std::string& w_a, const std::string& w_b);

// True when the file at `w_candidate` is a regular file that holds the same data as the file at
// `w_dst` under another name: the same file (device and inode, a hard link), or the same size
// and whole-file SHA-256. One directory entry reached by two paths is not identical.
bool is_identical_file(const std::string& w_candidate, const std::string& w_dst);

// Removes the file at `w_path`. When the removal is refused for lack of permission, the owner's
// write bit is added and the removal made once more. Throws OSError.
void remove_with_owner_write(const std::string& w_path);

// Chooses restore names beside a source path: "<stem>_restored_001<ext>", 002, ... in order.
class RestoreNames {
 public:
  explicit RestoreNames(std::string original_src) : original_src_(std::move(original_src)) {}
  // The file-system form of the next free restore name (the counter keeps rising).
  std::string next_free();
  // The file-system form of the next restore name, taken or not.
  std::string next();

 private:
  std::string original_src_;
  int counter_ = 1;
};

// Copies the file at `w_dst` to `target` through a staging file beside it ("<target>.staging_
// <pid>_<tid>.tmp", created new, mode 0600, never through a link) with io_atomic's verified copy:
// digest while copying, forced to disk, then size and the digest read back from the device
// checked (a mismatch throws OSError with `policy.verify_failed_text`). The staging file is
// committed with a rename that never replaces a file; when `target` was taken in the meantime,
// the next free name of `names` becomes the target. Then `restored` is set, the restored file
// gets the library file's permission bits and its access and modification times (ns), and
// `w_dst` is removed (remove_with_owner_write). No staging file is left unless even its removal
// fails. `check_target`, when given, is called with the target before the staging file is made
// and before each commit, and may throw to refuse it (the staging file then goes). Throws OSError.
void verified_copy_back(const std::string& w_dst, std::string& target, RestoreNames& names, const RevertPolicy& policy,
                        bool& restored, const std::function<void(std::string_view)>& stage_hook,
                        const std::function<void(const std::string&)>& check_target = {});

}  // namespace kestrix::undo
