#pragma once
// The staging copy an in-place edit (a tag write) leaves beside its file when its process is
// killed after the edited copy was journalled and before it replaced the file:
// "<name>.staging_<pid>_<tid>.tmp", holding the edited version whose size and SHA-256 the journal
// line records. Such a copy holds nothing that is not journalled (the line says what it is and
// the file beside it still holds the bytes it was made from), so it can go. Any other staging
// file is left to the sweeps that prove it a prefix of the file it was copied from
// (staging_leftovers.hpp).

#include <cstdint>
#include <map>
#include <string>

namespace kestrix {

// One edited version of a file, as its journal line records it.
struct JournalledEdit {
  std::uint64_t size = 0;
  std::string sha256;  // lower-case hex
};

// Looks beside each target of `edits_by_target` (file-system form of the edited file -> the edited
// versions its journal lines record) for staging files "<target name>.staging_<pid>_<tid>.tmp"
// that are regular files (not links) of processes that are gone, and removes each whose size and
// SHA-256 are those of one of the target's edited versions. Returns how many went; a removal that
// fails leaves one line on standard error.
int sweep_journalled_edit_copies(const std::multimap<std::string, JournalledEdit>& edits_by_target);

}  // namespace kestrix
