#pragma once
// File handling shared by the run's journals: the one-call append that never leaves half a line
// behind, and the one append of journal lines, which gives every line its proof (the line was
// written by this installation, io_atomic/journal_line_proof). (The local time stamps they are
// named and dated by come from io_atomic/iso_time.)

#include <string>
#include <string_view>

namespace kestrix::run_journal {

// Appends `data` to the file at `path` (its file-system form is taken here), creating the file
// when it is missing: opened for appending, written in one call, synced when `sync` is set
// (fsync_tolerant), closed. When the write fails part-way the file is cut back to the length it
// had before, so that a later append does not glue its line onto a torn one. Throws OSError.
void append_whole(const std::string& path, std::string_view data, bool sync);

// `lines` (whole journal lines) with the proof of the private log folder `key_folder` added to
// each, for the journal named `journal_name`; the key is made there when the folder has none.
// When no key can be read or made (a full or read-only log volume) the lines go as they are,
// and `why`, when given, says why: a line that is not journalled would lose more than a line
// without proof, which a revert only refuses.
//
// With `make_key` false (the lines of a run that read or made its key when it started) no key is
// made: a key removed while the run ran is not replaced by a new one, under which the lines the
// old key proved would no longer verify; the lines go as they are and `why` says the key is gone.
std::string proven_journal_lines(std::string_view lines, std::string_view journal_name, const std::string& key_folder,
                                 std::string* why = nullptr, bool make_key = true);

// Appends the journal `lines` to the file at `path` (append_whole), each line given its proof
// under the key of `key_folder` for the journal of `path`'s file name. Throws OSError.
void append_journal_lines(const std::string& path, std::string_view lines, bool sync, const std::string& key_folder);

}  // namespace kestrix::run_journal
