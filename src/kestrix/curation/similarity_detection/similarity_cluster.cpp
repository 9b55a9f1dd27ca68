/*
 * Copies an audiobook edition group into the common cluster record, turning each edition into JSON
 * under its path; dst_root and extras keep their defaults.
 */
#include "kestrix/curation/similarity_detection/similarity_cluster.hpp"

namespace kestrix {

SimilarityCluster similarity_cluster_from(const AudiobookEditionCluster& cluster) {
  SimilarityCluster c;
  c.cluster_id = cluster.cluster_id;
  c.media_type = cluster.media_type;
  c.items = cluster.items;
  c.reason = cluster.reason;
  c.keep_set = cluster.keep_set;
  c.edition_bundles = JsonValue::object();
  for (const auto& [path, edition] : cluster.edition_bundles) c.edition_bundles[path] = edition.to_json();
  return c;
}

}  // namespace kestrix
