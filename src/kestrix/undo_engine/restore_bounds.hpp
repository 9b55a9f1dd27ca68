#pragma once
// Which entries of one batch may act, and where they may put files back. A batch's manifest has a
// copy in the library's history folder, which anyone who can write to the library drive can
// change; every revert therefore reads the batch through the one journal reader
// (io_atomic/journal_reader): only lines this computer wrote act, each once, and only while its
// record of the batch (the folders its run read, beside the private copy in the user's log
// folder) exists. Without the record the batch is refused whole: made up on the library drive,
// stripped of its record, or already reverted (a clean revert removes the record first). Every
// entry restores only strictly inside one of the recorded folders, and a line that names the
// bytes it put in place acts only while its file still holds them.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrix/io_atomic/journal/journal_reader.hpp"
#include "kestrix/io_atomic/journal/revert_bounds.hpp"

namespace kestrix::undo {

struct RestoreBounds {
  // The batch is this computer's (its record exists); otherwise every entry is refused with
  // `refusal` and nothing is touched.
  bool ours = false;
  std::string refusal = NOT_OURS_REASON;
  // Per entry, in the order of the entries handed to the undo engine: a line this computer wrote.
  std::vector<char> proven;
  // Per entry: the bytes its line put in place, when the line names them.
  std::vector<std::optional<PlacedBytes>> bytes;
  // The batch's own record (state ok whenever `ours`).
  SourceRecord record;
  // The private copy of the manifest (plain path); "" when it is not known.
  std::string private_manifest;
};

// A batch read for a revert: what the reader gave back, the entries that may act (its lines, in
// file order) and their bounds, indexed alike.
struct BatchRead {
  TrustedJournal journal;
  std::vector<JsonValue> entries;
  RestoreBounds bounds;
};

// Reads the copy at `read_path` of the batch whose private copy is `private_manifest` (plain path
// in the log folder, its record and the key of its lines' proof beside it; "" when no private log
// folder is known: the batch is refused whole) through the one journal reader.
BatchRead read_batch_for_revert(const std::string& private_manifest, const std::string& read_path);

// Whether entry `index` is one this installation wrote, of a batch that is its own: inside, or
// refused with the reason.
RevertTargetCheck check_entry_proof(const RestoreBounds& bounds, std::size_t index);

// Where entry `index` may restore its file `original_src`: inside, or refused with the reason
// (which names the folder). Includes check_entry_proof and check_restore_name.
RevertTargetCheck check_entry_restore(const RestoreBounds& bounds, std::size_t index, std::string_view original_src);

// The bytes entry `index` put in place, when its line names them.
const PlacedBytes* entry_bytes(const RestoreBounds& bounds, std::size_t index);

// Turns the record beside `private_manifest` into the batch's reverted mark (one rename): the
// first step of a clean revert's clean-up, so that no copy of the manifest left behind can act
// again, while the mark, in the private log folder, tells a revert run again after a kill in the
// clean-up that the batch was reverted and only its copies are left to remove. A failure leaves
// one warning line on standard error with `head` in front; false then.
bool remove_source_record(const std::string& private_manifest, const std::string& head);

// The reverted mark of the batch whose private copy is `private_manifest`: the record's name
// followed by ".reverted".
std::string reverted_mark_path(const std::string& private_manifest);

// Whether the reverted mark of the batch stands in the private log folder: a regular file of this
// user alone, in a folder of this user alone (private_log_files), reached without a link.
bool batch_marked_reverted(const std::string& private_manifest);

// Removes the reverted mark, the last step of a clean revert's clean-up, once every copy of the
// manifest is gone (the private copy goes last, and only after every other copy went), and with
// it the marks of other batches whose private copy is gone too: a revert killed between the
// removal of its last copy and that of its mark left them. A failure leaves one warning line with
// `head` in front.
void remove_reverted_mark(const std::string& private_manifest, const std::string& head);

}  // namespace kestrix::undo
