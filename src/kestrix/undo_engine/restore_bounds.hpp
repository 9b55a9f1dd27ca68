#pragma once
// Where the entries of one batch may put files back. A batch's manifest has a copy in the
// library's history folder, which anyone who can write to the library drive can change; the
// place an entry restores its file to (`original_src`) is therefore trusted only from what that
// drive cannot forge:
//  - the batch's record of the folders its run read, written beside the private copy in the
//    user's log folder: every entry restores only strictly inside one of them;
//  - without a record (batches journalled before runs recorded their folders): the lines of the
//    private copy are taken as they are; lines found only in the library's copy, or every line
//    when the private copy is gone, restore only inside the source folders of the settings.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "kestrix/io_atomic/revert_bounds.hpp"
#include "kestrix/undo_engine/manifest_reading.hpp"

namespace kestrix::undo {

struct RestoreBounds {
  // The batch's own record (state ok), none, or one that cannot be read (every entry refused).
  SourceRecord record;
  // The source folders of the settings, for the lines of a batch without a record that the
  // private copy does not hold.
  std::vector<SourceFolder> settings_sources;
  // Per entry, in file order: its line stands in the private copy.
  std::vector<char> in_private_copy;
  // The private copy of the manifest (plain path); "" when it is not known.
  std::string private_manifest;
};

// The bounds of the batch read into `read` from the copy at `read_path`, whose private copy is
// `private_manifest` (plain path in the log folder, its record beside it). `settings_sources`
// are the source folders of the settings.
RestoreBounds batch_restore_bounds(const std::string& private_manifest, const std::string& read_path,
                                   const ManifestRead& read, const std::vector<std::string>& settings_sources);

// Where entry `index` (file order) may restore its file `original_src`: inside, or refused with
// the reason (which names the folder and, where adding a source helps, says so).
RevertTargetCheck check_entry_restore(const RestoreBounds& bounds, std::size_t index, std::string_view original_src);

// Removes the record beside `private_manifest` when there is one (after every copy of the manifest
// was removed). A failure leaves one warning line on standard error with `head` in front.
void remove_source_record(const std::string& private_manifest, const std::string& head);

}  // namespace kestrix::undo
