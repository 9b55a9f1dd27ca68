#pragma once
// File handling shared by the run's journals: the one-call append that never leaves half a line
// behind. (The local time stamps they are named and dated by come from io_atomic/iso_time.)

#include <string>
#include <string_view>

namespace kestrix::run_journal {

// Appends `data` to the file at `path` (its file-system form is taken here), creating the file
// when it is missing: opened for appending, written in one call, synced when `sync` is set
// (fsync_tolerant), closed. When the write fails part-way the file is cut back to the length it
// had before, so that a later append does not glue its line onto a torn one. Throws OSError.
void append_whole(const std::string& path, std::string_view data, bool sync);

}  // namespace kestrix::run_journal
