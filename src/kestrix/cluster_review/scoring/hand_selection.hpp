#pragma once
// The person's own choices on the review state, made on the interface thread: the keep marks of
// the cluster shown (toggle one, keep all, discard all), each marking the cluster as edited by
// hand, the steps between clusters and the finish-once test. The keep sets change under the
// cluster lock, because the review's workers read and write them too.

#include <string>

#include "kestrix/cluster_review/scoring/review_model.hpp"

namespace kestrix {

// Whether a hand change is taken now: not while an automatic run owns the window, not once the
// review is finished, and only with a cluster shown.
bool review_accepts_hand_changes(const ReviewState& st);

// Each returns false (changing nothing) when review_accepts_hand_changes is false.
bool toggle_review_keep(ReviewState& st, const std::string& fp);
bool keep_all_of_shown(ReviewState& st);
bool discard_all_of_shown(ReviewState& st);

// One step through the clusters; false at either end or while an automatic run owns the window.
bool can_go_prev_cluster(const ReviewState& st);
bool can_go_next_cluster(const ReviewState& st);
bool go_prev_cluster(ReviewState& st);
bool go_next_cluster(ReviewState& st);

// Sets `finish_dispatched` under the lock; true only for the first caller.
bool try_finish_review(ReviewState& st);

}  // namespace kestrix
