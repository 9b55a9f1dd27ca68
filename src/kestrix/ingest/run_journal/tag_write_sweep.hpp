#pragma once
// The staging copies of tag writes that a killed run left beside songs of the library: the
// edited copy, journalled (its line records its size and SHA-256) but not yet put in the song's
// place. The song still holds the bytes the copy was made from, so the copy holds nothing the
// journal does not; every ingest removes such copies before its sweep of the other staging files
// (staging_sweep.hpp), which removes a copy cut short while it was made (a prefix of the song).

#include <cstdint>
#include <string>
#include <vector>

namespace kestrix::run_journal {

// Removes the staging copies beside files strictly inside `collection_folder` whose size and
// SHA-256 a tag-write line of one of `manifests` records as the edited version; returns how many
// went.
std::int64_t sweep_tag_write_leftovers(const std::vector<std::string>& manifests, const std::string& collection_folder);

}  // namespace kestrix::run_journal
