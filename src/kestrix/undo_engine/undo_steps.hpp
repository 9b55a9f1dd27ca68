#pragma once

// The decisions of the undo of a batch's entries (undo_manifest_entries), each on what was read
// before it: whether a file's catalog row follows it back, whether a file held for its tag write
// waits, what an entry whose file is gone means, and which folders the parent walk takes.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrix/io_atomic/paths/paths.hpp"

namespace kestrix::undo {

// Whether a file that goes back to its source stays in the library (its source lies in the
// "Kestrix ..." folder `source_top`, the first component of its source below the batch's root:
// a restructuring, a curation pass), so that its catalog row follows it.
bool row_follows_file(std::string_view action, std::string_view source_top);

// Whether the entry of a library file whose tag write could not be undone (`held_for_tags`)
// waits, counted with its tag write: moving it would take away the last chance of its bytes. A
// copy whose source is in place (`source_exists`, asked only of such a copy) is deleted all the
// same.
bool waits_for_tag_write(std::string_view action, bool held_for_tags, const std::function<bool()>& source_exists);

enum class GoneEntry {
  not_found,     // neither in the library nor back at its source: an error, the manifest stays
  undone_before  // a generated file deleted, a file already back: only the catalog and folder steps
};

// What an entry whose library file is missing means; `source_exists` is asked only of a file
// that is not generated.
GoneEntry gone_entry_verdict(std::string_view action, const std::function<bool()>& source_exists);

// The folders the parent walk of a file in `file_folder` records, from it upward: strictly
// inside the batch's root key `bound`, at most PARENT_WALK_MAX_FOLDERS.
std::vector<std::string> parent_walk_folders(const std::string& file_folder, const std::string& bound,
                                             PathStyle style, const CurrentDirs& cwd);

}  // namespace kestrix::undo
