#pragma once
// The pending-clusters cache `last_similarity_clusters.json`: the similarity clusters that still
// wait for review, kept across restarts so that the Phase 3 review can be opened again after the
// program was closed. Its format, its load and its save; DisplayStateMixin saves, clears and
// restores it through these (pending_clusters.cpp).

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrix/curation/similarity_detection/similarity_cluster.hpp"
#include "kestrix/io_atomic/formats/json_text.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"

namespace kestrix {

// A restored cluster needs at least this many members still on disk.
inline constexpr std::size_t MIN_RESTORED_CLUSTER_MEMBERS = 2;

// One cluster as the cache stores it: cluster_id, media_type, items, reason, and edition_bundles
// only when the cluster has a non-empty map of them. Nothing else of the cluster is stored.
JsonValue cluster_cache_entry(const SimilarityCluster& cluster);

// The whole cache: saved_at, dst_root, profile, clusters (in the given order).
JsonValue pending_clusters_payload(const std::vector<SimilarityCluster>& clusters, const std::string& dst_root,
                                   const std::string& profile, const std::string& saved_at);

// The cache's text: two-space indent, plain ASCII.
std::string pending_clusters_text(const JsonValue& payload);

// A cluster read back from the cache: the known keys into their fields (a missing or null one
// keeps its default), every other key carried through in `extras`. Throws InvalidArgumentError
// when the entry is not an object, `items` is not a list of texts, or a known text field is of
// another kind.
SimilarityCluster cluster_from_cache_entry(const JsonValue& entry);

// The cached destination of a cache: its dst_root as text (a text as it is, null or missing as
// "", anything else as its JSON text), white space removed at both ends.
std::string cached_destination(const JsonValue& payload);

// True when two destination texts name the same folder under the path rules of `style`: both in
// plain form, made absolute and normalised, then compared by the style's key (case-sensitive for
// POSIX; lower case and '\' for Windows). A text that cannot be made absolute matches nothing.
bool same_cache_destination(std::string_view a, std::string_view b, PathStyle style, const CurrentDirs& cwd);

// The clusters of a cache that survive: in order, each with only its members for which `exists`
// is true, kept when at least two remain, its dst_root set to `cached_dst`. Throws
// InvalidArgumentError when the payload is not an object, `clusters` is not a list, or an entry is
// unusable (see cluster_from_cache_entry); then nothing is returned.
std::vector<SimilarityCluster> surviving_cache_clusters(const JsonValue& payload, const std::string& cached_dst,
                                                        const std::function<bool(const std::string&)>& exists);

// The log line after a restore of `count` clusters.
std::string restored_clusters_log_line(std::size_t count);

// Writes the cache `path` for `clusters` of the destination `dst_root` and `profile`, stamped
// `saved_at`. A failure is logged and said ("[CLUSTERS CACHE I/O WARNING]").
void save_pending_clusters(const std::string& path, const std::vector<SimilarityCluster>& clusters,
                           const std::string& dst_root, const std::string& profile, const std::string& saved_at);

// The clusters of the cache `path` that wait for review in the destination `current_dst`
// (surviving_cache_clusters, with `exists` telling which members are still there): an empty list
// when none survive (the cache is stale and can go). None when there is nothing to restore and
// the cache stays as it is: no cache, a cache that cannot be read or used (said: "[CLUSTERS CACHE
// LOAD I/O WARNING]", "[CLUSTERS CACHE PARSE WARNING]"), or one of another destination, or no
// destination on either side.
std::optional<std::vector<SimilarityCluster>> load_pending_clusters(
    const std::string& path, const std::string& current_dst, const std::function<bool(const std::string&)>& exists);

}  // namespace kestrix
