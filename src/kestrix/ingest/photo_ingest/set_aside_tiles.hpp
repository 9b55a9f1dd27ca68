#pragma once
// The live-diagnostics tile of a file a run set aside, told by the folder it was put in.

#include <string>

namespace kestrix::photo_ingest {

// The set-aside folders of one run: its library drive, its profile and its duplicate and
// Phase 1 hygiene folders.
struct SetAsideFolders {
  std::string dst_root;
  std::string prof;
  std::string duplicate_folder;
  std::string hygiene_folder;
};

// The tile key of the set-aside folder `committed` lies in (duplicates, messengers, a hygiene
// bucket); empty for a file in the library and for an empty path.
std::string set_aside_tile_of(const std::string& committed, const SetAsideFolders& folders);

// The tile key a curation pass counted a file under when it moved it on from the library into
// `committed`: "docs" for the documents folder, "dups" for the similarity discards. The pass
// counted it there besides the tile of its scan; empty for any other place.
std::string moved_on_tile_of(const std::string& committed, const std::string& dst_root);

}  // namespace kestrix::photo_ingest
