#pragma once
// A similarity cluster after a keep decision: which of its members stay and which are set aside.
// Made by the review window and, without review, by the clone split; the routine that applies
// decisions moves every member of `items` outside `keep_set` into the similarity-discards
// quarantine.

#include <map>
#include <set>
#include <string>
#include <vector>

#include "kestrix/io_atomic/formats/json_text.hpp"

namespace kestrix {

struct ClusterDecision {
  std::string cluster_id;
  std::string media_type;            // "image", "video", "audio" or "audiobook_edition"
  std::vector<std::string> items;    // the members decided on, in member order
  std::set<std::string> keep_set;    // the members to keep
  std::string reason;
  bool write_xmp = false;            // a rating sidecar beside kept and discarded items
  // Audiobook editions of an edition cluster, keyed by the path that stands for the edition in
  // `items` and `keep_set`: each an object with the edition's "files" (list of paths), "folder",
  // "author", "book", "file_count", "total_duration" and "total_bytes". A value that is not an
  // object is no edition.
  std::map<std::string, JsonValue> edition_bundles;
  // The record's other keys as the review left them ("user_edited", "scores", "meta_cache",
  // "scored", ...), so that a decision carries every key of its cluster.
  JsonValue extras = JsonValue::object();

  bool operator==(const ClusterDecision&) const = default;
};

}  // namespace kestrix
