#pragma once
// The per-user log folder vouches for the journals it holds (their private copies, the records of
// their batches, the key of their lines' proofs) only while nobody else can have put anything in
// it. At every read it is opened once without following a link and checked through that
// descriptor: a real folder of this user that no group or other user can write. The files in it
// are opened relative to that descriptor, again without following a link, and each must be a
// regular file of this user that no group or other user can write: a folder that was once open
// to all may still hold another user's files, so each file is checked for itself.

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "kestrix/platform/file_info.hpp"
#include "kestrix/platform/unique_fd.hpp"

namespace kestrix {

// What an entry that should be a regular file (or a folder) is instead, for refusal texts
// (platform/file_info.hpp; the key files below this library share it).
using platform::entry_kind_text;

enum class PrivateFileOpen {
  ok,       // `out` holds the file, `st` its fstat
  missing,  // nothing of that name
  refused,  // something that is not a regular file of this user alone (`why` says what)
};

// Opens the log folder `folder` (plain path) for reading the files in it: `missing` when nothing
// stands there, `refused`, with `why` naming the folder and its fault ("… is a link", "… belongs to
// another user", "… can be written by other users"), when it is not a folder of this user alone.
PrivateFileOpen open_private_log_folder(const std::string& folder, platform::UniqueFd& out, std::string* why);

// Opens the file `name` of the log folder opened as `dir_fd` (`folder` is its plain path, for
// texts) without following a link and without waiting (a FIFO in its place is never waited on).
PrivateFileOpen open_private_log_file(int dir_fd, const std::string& folder, std::string_view name,
                                      platform::UniqueFd& out, struct stat& st, std::string* why);

// The fault of an entry found where a private file of this user should be, or "" when it is one:
// a regular file of this user that no group or other user can write (platform/file_info.hpp).
using platform::private_file_fault;

// Makes the private log folder `folder` ready for a key: made (mode 0700) when missing; a folder
// of this user that others could read or write is made private, `notice` then saying so. The
// program calls it when it starts and when a run starts. False, with `why`, for a folder that
// cannot be made, is no folder (or a link: named as one), or belongs to another user: nothing in
// such a folder is trusted (the journal reader checks the folder and its files at every read).
// The unfinished key files of key makers that are gone are swept (sweep_dead_key_makers).
// `found_mode`, when given, gets the folder's permission bits as they were found (before a change).
bool prepare_private_log_folder(const std::string& folder, std::string* notice, std::string* why,
                                mode_t* found_mode = nullptr);

// Removes from `folder` the files "kestrix_journal.key.tmp_<pid>_<tid>" of key makers whose
// process is gone (killed before they committed the key): regular files of exactly that form
// only, never a link, never one of a running process. Returns how many went.
int sweep_dead_key_makers(const std::string& folder);

}  // namespace kestrix
