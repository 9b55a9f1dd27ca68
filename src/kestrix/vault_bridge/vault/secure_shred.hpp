#pragma once
// The secure shredder of a batch's plain-text staging: each file is overwritten in place
// (0x00, then 0xFF, then random bytes by default), every pass forced through the file system
// before the next, then cut to zero length, forced again and deleted; a tree is shredded file by
// file and its folders removed innermost first.
//
// What this can and cannot promise: on SSDs (wear levelling), copy-on-write or snapshotting file
// systems (btrfs, ZFS, LVM snapshots) and in backups, an overwrite may never reach the blocks
// that held the old bytes. The shredder promises only that the bytes were rewritten and synced
// through the file system and the file removed. An encrypted volume, or tmpfs, for the staging is
// the real protection.
//
// Links are never followed: a file link is refused (one line on standard error) and left, and a
// folder link or another mount inside a tree is neither entered nor removed. Each file is opened
// once, without following a link and without blocking, and only a regular file is written; a
// link swapped in after the first test is refused at the open. A file that refuses deletion only
// gets its owner-write bit added (never access for other users) before the second attempt.

#include <string>
#include <string_view>
#include <vector>

#include "kestrix/io_atomic/paths/errors.hpp"

namespace kestrix::vault {

// Bytes written per write call of a pass.
inline constexpr std::size_t SHRED_BLOCK_SIZE = 4194304;
inline constexpr int SHRED_DEFAULT_PASSES = 3;

// One overwrite pass: fresh secure random bytes, or copies of one fill byte.
struct ShredPass {
  bool random = false;
  unsigned char fill = 0;
  bool operator==(const ShredPass&) const = default;
};

// The passes for `passes` (at least one): 1 (and 0 or fewer): random; 2: 0x00, random;
// n >= 3: 0x00, 0xFF, then n - 2 random passes.
std::vector<ShredPass> shred_pass_patterns(int passes);

// Plain text was left behind by a tree shred: regular files, or folders that could not be
// listed (whose content was never reached). what(): "<n> item(s) remain under '<leaf>'".
class ShredResidueError : public OSError {
 public:
  ShredResidueError(std::size_t count, std::string_view leaf);
  std::size_t count() const { return count_; }

 private:
  std::size_t count_;
};

// Shreds one file. Returns quietly for a missing path or a folder, and after refusing a link
// or another non-regular file ("[SHRED SKIPPED] ..." on standard error). Throws OSError for a
// failing open, position, write, sync or truncation (the file stays, perhaps partly
// overwritten), and when the file cannot be deleted after a second attempt (then also logged
// at error level and reported on standard error as "[SHRED REMOVE ERROR] ...").
void secure_shred_file(std::string_view filepath, int passes = SHRED_DEFAULT_PASSES);

// Shreds every regular file of the tree at `dirpath` (default passes), then removes its folders,
// innermost first and the top last; folder removals that fail are ignored. A link given as
// `dirpath` is refused ("[SHRED SKIPPED] ..." on standard error); a missing path or a non-folder
// returns quietly. Throws what secure_shred_file throws (then no folder is removed), and
// ShredResidueError when, at the end, regular files or unlistable folders remain in the tree.
// Links left in place, and the folders kept because of them, are no residue.
void secure_shred_tree(std::string_view dirpath);

}  // namespace kestrix::vault
