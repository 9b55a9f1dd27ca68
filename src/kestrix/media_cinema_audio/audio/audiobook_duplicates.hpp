#pragma once
// Duplicate editions of one audiobook in a collection: the audiobook files are grouped into
// editions folder by folder, editions of the same work are joined (single linkage), and each
// group of two or more becomes a cluster whose best-ranked edition is pre-selected for keeping.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kestrix/io_atomic/formats/json_text.hpp"
#include "kestrix/media_cinema_audio/audio/audiobook_editions.hpp"
#include "kestrix/media_cinema_audio/probe/audio_probe.hpp"

namespace kestrix {

// One input record: the file's path (any form) and its probe record (none counts as an empty
// record).
struct AudiobookInputRecord {
  std::string path;
  std::optional<AudioProbeInfo> info;
};

// One cluster of duplicate editions.
struct AudiobookEditionCluster {
  std::string cluster_id;                          // "ab_ed_<n>", n from 1 within one call
  std::string media_type = "audiobook_edition";
  std::vector<std::string> items;                  // representative paths, the pre-selected first
  std::vector<std::string> keep_set;               // exactly the first entry of `items`
  // Each entry of `items` with its edition, in the order of `items`.
  std::vector<std::pair<std::string, AudiobookEdition>> edition_bundles;
  std::string reason;                              // the reason of the last merge into the group

  // The six keys in their order; keep_set as a list, edition_bundles as an object.
  JsonValue to_json() const;
};

// The least duration of an edition by default (seconds).
inline constexpr double AB_MIN_EDITION_DURATION_SEC = 300.0;

// The editions of the audiobook files among the records, in the order the detection compares them
// (folders in code-point order of their paths). Throws like detect_audiobook_duplicate_editions.
std::vector<AudiobookEdition> _collect_audiobook_editions(const std::vector<AudiobookInputRecord>& audio_records,
                                                          double min_edition_duration_sec = AB_MIN_EDITION_DURATION_SEC);

// Finds the duplicate-edition clusters among the records. Throws InvalidArgumentError for a
// minimum duration that is not greater than zero. The only file-system access is reading sizes.
std::vector<AudiobookEditionCluster> detect_audiobook_duplicate_editions(
    const std::vector<AudiobookInputRecord>& audio_records, double min_edition_duration_sec = AB_MIN_EDITION_DURATION_SEC);

}  // namespace kestrix
