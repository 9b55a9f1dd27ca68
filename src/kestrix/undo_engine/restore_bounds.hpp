#pragma once
// Where the entries of one batch may put files back. A batch's manifest has a copy in the
// library's history folder, which anyone who can write to the library drive can change; the
// place an entry restores its file to (`original_src`) is therefore trusted only from what that
// drive cannot forge:
//  - the batch's record of the folders its run read, written beside the private copy in the
//    user's log folder: every entry restores only strictly inside one of them;
//  - without a record (batches journalled before runs recorded their folders): the lines of the
//    private copy are taken as they are; lines found only in the library's copy, or every line
//    when the private copy is gone, restore only inside the source folders of the settings;
//  - and before any of that, the line must be this installation's: in the private copy, or
//    carrying a valid proof under the private log folder's key (io_atomic/journal_line_proof).
//    A batch written before lines carried a proof (no line carries one, its record does not say
//    so) keeps the rules above; in any other batch a line without a valid proof is refused. A
//    revert that knows no private log folder can prove nothing and refuses every line.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "kestrix/io_atomic/revert_bounds.hpp"
#include "kestrix/io_atomic/manifest_reading.hpp"

namespace kestrix::undo {

struct RestoreBounds {
  // A private log folder is known (the folder of `private_manifest`); without one every entry
  // is refused.
  bool private_folder_known = false;
  // The batch's lines carry their proof (a line, its private copy or its record says so): a line
  // that is not `proven` is refused.
  bool proof_required = false;
  // Per entry, in file order: in the private copy, or carrying a valid proof (each line's text
  // counted as often as the private copy holds it, a proven text once more).
  std::vector<char> proven;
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
// `private_manifest` (plain path in the log folder, its record and the key of its lines' proof
// beside it; "" when no private log folder is known: every entry refused). `settings_sources`
// are the source folders of the settings.
RestoreBounds batch_restore_bounds(const std::string& private_manifest, const std::string& read_path,
                                   const ManifestRead& read, const std::vector<std::string>& settings_sources);

// Whether entry `index` (file order) is one this installation wrote (see above): inside, or
// refused with the reason.
RevertTargetCheck check_entry_proof(const RestoreBounds& bounds, std::size_t index);

// Where entry `index` (file order) may restore its file `original_src`: inside, or refused with
// the reason (which names the folder and, where adding a source helps, says so). Includes
// check_entry_proof and check_restore_name.
RevertTargetCheck check_entry_restore(const RestoreBounds& bounds, std::size_t index, std::string_view original_src);

// Removes the record beside `private_manifest` when there is one (after every copy of the manifest
// was removed). A failure leaves one warning line on standard error with `head` in front.
void remove_source_record(const std::string& private_manifest, const std::string& head);

}  // namespace kestrix::undo
