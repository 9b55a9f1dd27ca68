#pragma once
// The window's side of the review state it shares with its workers (`kestrix::ReviewState` of
// the scoring library, the one state of the review): the caller's cluster records become review
// clusters when the window opens, and the review keys flow back into those records on the
// interface thread, so that the caller's records follow the review (keep marks, scores,
// captions, the hand-edited flag). The owner's lists (the hand-back, the clusters left after a
// clone run) are made from the review clusters.

#include <memory>
#include <vector>

#include "kestrix/host_contract/host_records.hpp"
#include "kestrix/cluster_review/scoring/review_model.hpp"

namespace kestrix::cluster_review {

using ClusterRecords = std::vector<std::shared_ptr<SimilarityCluster>>;

// Prepares the caller's record as the window reads it (the caller sees the change): its keep set
// made a set with the first item kept when it has none (normalize_review_cluster), empty
// "scores" and "meta_cache" maps in its extras where missing. Returns the review cluster made of
// it: the review keys out of the extras into their fields (scores that are numbers, captions that
// are texts, "scored" and "user_edited" when they are true or false), every other key carried.
ReviewClusterPtr review_cluster_of(SimilarityCluster& record);

// Writes the review keys of `c` back into the record: the keep set (in item order, kept as it
// is while it holds the same paths), "scores", "meta_cache", "scored" and "user_edited", and the
// other keys of `c`'s extras. The caller holds the cluster lock.
void write_back(const ReviewCluster& c, SimilarityCluster& record);

// A record of its own made of `c` (the review keys in its extras, as write_back puts them).
SimilarityCluster similarity_cluster_of(const ReviewCluster& c);

// The review clusters of the records, in order (records that are null are left out).
std::vector<ReviewClusterPtr> review_clusters_of(const ClusterRecords& records);

}  // namespace kestrix::cluster_review
