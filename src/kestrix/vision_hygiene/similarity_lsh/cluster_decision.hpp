#pragma once
// A similarity cluster after a keep decision: which of its members stay and which are set aside.
// Made by the review window and, without review, by the clone split; the routine that applies
// decisions moves every member of `items` outside `keep_set` into the similarity-discards
// quarantine.

#include <set>
#include <string>
#include <vector>

namespace kestrix {

struct ClusterDecision {
  std::string cluster_id;
  std::string media_type;            // "image", "video", "audio" or "audiobook_edition"
  std::vector<std::string> items;    // the members decided on, in member order
  std::set<std::string> keep_set;    // the members to keep
  std::string reason;
  bool write_xmp = false;            // a rating sidecar beside kept and discarded items

  bool operator==(const ClusterDecision&) const = default;
};

}  // namespace kestrix
