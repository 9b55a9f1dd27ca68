#pragma once
// The verified move through which the duplicate finder sets every file aside and brings it back.
//
// A move never replaces anything: a taken name (anything `lstat` finds, a dangling link too)
// gets the next numbered name, and both commits (the one-step rename and the staged copy's) go
// through platform::rename_no_replace, so a file that appears under the chosen name meanwhile
// makes the move take the next number instead of destroying that file. The rename is tried
// first; when it is refused (another device, or any other reason) the file is copied into a
// fresh staging file beside the target, compared with the source by size and by SHA-256 (the
// caller's digest, or else the staging file read back from the device), given the source's mode
// and times, committed, the target folder synced, and only then is the source removed. Every
// file-system call goes through file_system_ops(), so each failure can be injected in tests.

#include <functional>
#include <string>
#include <string_view>

namespace kestrix::dedup {

struct DedupMoveResult {
  bool ok = false;
  std::string final_dst;  // the plain path the file was committed under; "" on failure, except
                          // for a changed source (below)
  std::string error;      // "" on success
  // The source changed after it was read: it stays, with its new bytes, and the verified copy of
  // the bytes read stays under final_dst.
  bool source_changed = false;
};

// Journals a move before anything is made under its target's name: called with the plain name
// the file is about to be copied and committed under (again when that name is taken meanwhile); false when the line could not be made durable (the move then keeps
// its source and reports the failure).
using DedupMoveJournal = std::function<bool(const std::string& final_dst)>;

// The plain form of `target_path` when nothing is there, else its first free numbered name
// ("<stem>_001<ext>" ... "_999", then "_1000" and on), each within 255 bytes (the stem cut at a
// character boundary, the extension kept).
std::string resolve_non_colliding_dst(const std::string& target_path);

// The staging name of a copy into `w_dst`: w_dst + ".staging_dedup_<pid>_<tid>.tmp", the name part
// shortened at a character boundary when the whole would pass 255 bytes.
std::string dedup_staging_path(const std::string& w_dst);

// Moves `src` to `dst` or to its first free numbered name. `expected_sha256` (64 lower-case hex
// characters, or "") is the digest the copy must have; without it a copy across devices is read
// back from the device and compared with the bytes read. With a `journal`, the move is journalled
// before anything is made under the target's name: before the one-step rename, or before the
// staged copy begins (a second line, before the commit, only when the name was taken meanwhile).
// A failed move may so leave a line whose target never appeared: its source is still there. A copied
// source is removed only while it is the file that was read. Failures after the target folder
// exists come back in the result, with the source in place and no staging file left; an error
// while choosing the name or creating the target folder is thrown (OSError).
DedupMoveResult atomic_move_file_p0(const std::string& src, const std::string& dst,
                                    const std::string& expected_sha256 = "", const DedupMoveJournal& journal = {});

// Makes the file `path_w` writable by its owner, so that it can be removed, and leaves one debug
// line in the program log (there are no Windows attributes to clear here). Never throws.
void _clear_windows_readonly_hidden(const std::string& path_w);

}  // namespace kestrix::dedup
