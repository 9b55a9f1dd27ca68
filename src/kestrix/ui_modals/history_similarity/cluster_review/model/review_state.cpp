#include "kestrix/ui_modals/history_similarity/cluster_review/model/review_state.hpp"

#include <algorithm>
#include <cassert>

#include "kestrix/ui_modals/history_similarity/cluster_review/model/review_model.hpp"

namespace kestrix::cluster_review {

namespace {

thread_local int lock_depth = 0;

void mark_edited(SimilarityCluster& c) { c.extras["user_edited"] = true; }

}  // namespace

ReviewState::ReviewState(ClusterRecords clusters) : clusters_(std::move(clusters)) {
  for (auto& c : clusters_) {
    if (c) normalize_review_cluster(*c);
  }
}

void ReviewState::with_lock(const std::function<void()>& change) {
  std::lock_guard guard(lock_);
  ++lock_depth;
  try {
    change();
  } catch (...) {
    --lock_depth;
    throw;
  }
  --lock_depth;
}

void ReviewState::assert_lock_not_held() { assert(lock_depth == 0 && "the cluster lock is held here"); }

std::optional<PageSnapshot> ReviewState::snapshot() const {
  const std::size_t idx = current_idx.load();
  if (idx >= clusters_.size() || !clusters_[idx]) return std::nullopt;
  std::lock_guard guard(lock_);
  const SimilarityCluster& c = *clusters_[idx];
  return PageSnapshot{c.items, c.keep_set.value_or(std::vector<std::string>{})};
}

bool ReviewState::may_change() const {
  return !is_auto_selecting.load() && !finish_dispatched.load() && current_idx.load() < clusters_.size() &&
         clusters_[current_idx.load()] != nullptr;
}

SimilarityCluster* ReviewState::shown() { return clusters_[current_idx.load()].get(); }

bool ReviewState::toggle_keep_item(const std::string& fp) {
  if (!may_change()) return false;
  with_lock([&] {
    SimilarityCluster& c = *shown();
    mark_edited(c);
    auto& keep = c.keep_set.emplace(c.keep_set.value_or(std::vector<std::string>{}));
    auto it = std::find(keep.begin(), keep.end(), fp);
    if (it != keep.end()) {
      keep.erase(it);
    } else {
      keep.push_back(fp);
    }
  });
  return true;
}

bool ReviewState::keep_all() {
  if (!may_change()) return false;
  with_lock([&] {
    SimilarityCluster& c = *shown();
    c.keep_set = c.items;
    mark_edited(c);
  });
  return true;
}

bool ReviewState::discard_all() {
  if (!may_change()) return false;
  with_lock([&] {
    SimilarityCluster& c = *shown();
    c.keep_set = std::vector<std::string>{};
    mark_edited(c);
  });
  return true;
}

bool ReviewState::user_edited(const SimilarityCluster& c) {
  auto it = c.extras.find("user_edited");
  return it != c.extras.end() && it->is_boolean() && it->get<bool>();
}

bool ReviewState::can_go_prev() const { return current_idx.load() > 0 && !is_auto_selecting.load(); }
bool ReviewState::can_go_next() const {
  return !clusters_.empty() && current_idx.load() < clusters_.size() - 1 && !is_auto_selecting.load();
}

bool ReviewState::prev_cluster() {
  if (!can_go_prev()) return false;
  current_idx.fetch_sub(1);
  return true;
}

bool ReviewState::next_cluster() {
  if (!can_go_next()) return false;
  current_idx.fetch_add(1);
  return true;
}

bool ReviewState::try_finish() {
  bool first = false;
  with_lock([&] {
    if (!finish_dispatched.load()) {
      finish_dispatched.store(true);
      first = true;
    }
  });
  return first;
}

}  // namespace kestrix::cluster_review
