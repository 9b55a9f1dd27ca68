#pragma once
// The staging copies of tag writes that a killed run left beside songs of the library: the
// edited copy, journalled (its line records its size and SHA-256) but not yet put in the song's
// place. The song still holds the bytes the copy was made from, so the copy holds nothing the
// journal does not; every ingest removes such copies before its sweep of the other staging files
// (staging_sweep.hpp), which removes a copy cut short while it was made (a prefix of the song).
// The history folder's copies of the manifests lie on the library drive, where anyone who can
// write there can add a line or a whole manifest: only a tag-write line this computer wrote
// (journal_reader: read_trusted_journal) makes a copy go.

#include <cstdint>
#include <string>
#include <vector>

namespace kestrix::run_journal {

// One manifest of the library as the sweep reads it.
struct JournalCopy {
  // The copy to read the lines from (plain path; the largest of the manifest's copies).
  std::string copy;
  // The batch's journal in the per-user log folder, or the run's own manifest: what stands for
  // this computer's copy (its record and key lie beside it). "" when there is none: no line of the
  // manifest acts.
  std::string private_manifest;
};

// Removes the staging copies beside files strictly inside `collection_folder` whose size and
// SHA-256 a tag-write line this computer wrote in one of `manifests` records as the edited
// version; returns how many went.
std::int64_t sweep_tag_write_leftovers(const std::vector<JournalCopy>& manifests, const std::string& collection_folder);

}  // namespace kestrix::run_journal
