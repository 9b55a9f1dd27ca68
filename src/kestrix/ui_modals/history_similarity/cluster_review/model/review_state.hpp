#pragma once
// The review window's state shared with its background threads: the caller's own cluster records,
// the shown position, the finish-once flag and the auto-selection flag, and the hand selection on
// the shown cluster (toggle, keep all, discard all) with the records changed under the cluster
// lock. The window (interface thread) holds it by shared pointer; its workers hold it too.
//
// The cluster lock is never held while the page is rendered, a widget destroyed or a callback
// called: `assert_lock_not_held` checks that in the places that must not hold it.

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kestrix/host_contract/host_records.hpp"

namespace kestrix::cluster_review {

using ClusterRecords = std::vector<std::shared_ptr<SimilarityCluster>>;

// What a rendering reads of the shown record, copied under the lock.
struct PageSnapshot {
  std::vector<std::string> items;
  std::vector<std::string> keep_set;
};

class ReviewState {
 public:
  // Normalises every record's keep set (the caller sees the change: the records are its own).
  explicit ReviewState(ClusterRecords clusters);

  const ClusterRecords& clusters() const { return clusters_; }
  std::size_t cluster_count() const { return clusters_.size(); }

  std::atomic<std::size_t> current_idx{0};
  std::atomic<bool> finish_dispatched{false};
  std::atomic<bool> is_auto_selecting{false};

  // Runs `change` under the cluster lock (not reentrant).
  void with_lock(const std::function<void()>& change);
  // Aborts in a debug build when the calling thread holds the cluster lock.
  static void assert_lock_not_held();

  // The shown record's items and keep set; nothing when no cluster is shown.
  std::optional<PageSnapshot> snapshot() const;

  // The hand selection on the shown cluster; each marks the record as edited by hand. False (and
  // nothing changed) while auto-selecting, once finished, or with no cluster shown.
  bool toggle_keep_item(const std::string& fp);
  bool keep_all();
  bool discard_all();
  static bool user_edited(const SimilarityCluster& c);

  // One step through the clusters; false at either end or while auto-selecting.
  bool can_go_prev() const;
  bool can_go_next() const;
  bool prev_cluster();
  bool next_cluster();

  // Sets the finish-once flag under the lock; true only for the first caller.
  bool try_finish();

 private:
  bool may_change() const;
  SimilarityCluster* shown();

  ClusterRecords clusters_;
  mutable std::mutex lock_;
};

}  // namespace kestrix::cluster_review
