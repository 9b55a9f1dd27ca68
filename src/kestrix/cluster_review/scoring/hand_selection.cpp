/*
 * Applies the person's keep marks, the steps between clusters and the finish-once flag to the
 * review state. The keep changes share one helper, which asks whether a change is accepted, runs
 * the given edit under the cluster lock and marks the cluster as edited by hand. That mark is what
 * stops background scoring from replacing the keep set.
 */
#include "kestrix/cluster_review/scoring/hand_selection.hpp"

#include <mutex>

namespace kestrix {

bool review_accepts_hand_changes(const ReviewState& st) {
  return !st.is_auto_selecting.load() && !st.finish_dispatched.load() && st.current_idx < st.clusters.size() &&
         st.clusters[st.current_idx] != nullptr;
}

namespace {

template <class F>
bool change_shown(ReviewState& st, F change) {
  if (!review_accepts_hand_changes(st)) return false;
  std::lock_guard<std::mutex> lock(st.cluster_lock);
  ReviewCluster& c = *st.clusters[st.current_idx];
  change(c);
  c.user_edited = true;
  return true;
}

}  // namespace

bool toggle_review_keep(ReviewState& st, const std::string& fp) {
  return change_shown(st, [&](ReviewCluster& c) {
    // `erase` returns the number removed: 0 means the path was not kept, so it is added.
    if (c.keep_set.erase(fp) == 0) c.keep_set.insert(fp);
  });
}

bool keep_all_of_shown(ReviewState& st) {
  return change_shown(st, [](ReviewCluster& c) { c.keep_set = std::set<std::string>(c.items.begin(), c.items.end()); });
}

bool discard_all_of_shown(ReviewState& st) {
  return change_shown(st, [](ReviewCluster& c) { c.keep_set.clear(); });
}

bool can_go_prev_cluster(const ReviewState& st) { return st.current_idx > 0 && !st.is_auto_selecting.load(); }

bool can_go_next_cluster(const ReviewState& st) {
  return !st.clusters.empty() && st.current_idx + 1 < st.clusters.size() && !st.is_auto_selecting.load();
}

bool go_prev_cluster(ReviewState& st) {
  if (!can_go_prev_cluster(st)) return false;
  std::lock_guard<std::mutex> lock(st.cluster_lock);
  --st.current_idx;
  return true;
}

bool go_next_cluster(ReviewState& st) {
  if (!can_go_next_cluster(st)) return false;
  std::lock_guard<std::mutex> lock(st.cluster_lock);
  ++st.current_idx;
  return true;
}

bool try_finish_review(ReviewState& st) {
  // The lock joins the test and the store into one step; without it two callers could both read
  // false and both finish.
  std::lock_guard<std::mutex> lock(st.cluster_lock);
  if (st.finish_dispatched.load()) return false;
  st.finish_dispatched = true;
  return true;
}

}  // namespace kestrix
