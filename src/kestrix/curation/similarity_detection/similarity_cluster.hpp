#pragma once
// The record of one similarity cluster, as the detection makes it, the review window shows it and
// the pending-clusters cache keeps it.

#include <optional>
#include <string>
#include <vector>

#include "kestrix/io_atomic/formats/json_text.hpp"
#include "kestrix/media_cinema_audio/audio/audiobook_duplicates.hpp"

namespace kestrix {

// One group of near-duplicate media (similarity detection): the fields the program knows and, in
// `extras`, every other key carried through unchanged (from a restored cache file, for example).
struct SimilarityCluster {
  std::string cluster_id;
  std::string media_type = "image";  // "image", "video", "audio" or "audiobook_edition"
  std::vector<std::string> items;    // member paths, in order
  std::string reason;
  // The members pre-selected for keeping, where the cluster carries a choice (audiobook edition
  // clusters: exactly the first item). A set of paths; it travels as a list in JSON.
  std::optional<std::vector<std::string>> keep_set;
  // Audiobook edition clusters: representative path -> edition record (texts, numbers, lists).
  JsonValue edition_bundles = JsonValue::object();
  // The destination root the cluster was cached for; set on clusters restored at start-up.
  std::optional<std::string> dst_root;
  // Other keys, in order; always an object.
  JsonValue extras = JsonValue::object();
};

// The similarity cluster of one audiobook duplicate-edition group: its id, media type, items,
// keep_set, edition records (AudiobookEdition::to_json, in the order of the items) and reason.
SimilarityCluster similarity_cluster_from(const AudiobookEditionCluster& cluster);

}  // namespace kestrix
