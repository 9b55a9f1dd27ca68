/*
 * Gives each distinct text a dense index on first sight and keeps the sets as a forest of parent
 * indices, where a root is its own parent. Calls turn text into an index, walk to the root and
 * work on indices from there. Looking up also writes: find and groups shorten parent chains, while
 * parent and rank leave the state alone.
 */
#include "kestrix/vision_hygiene/vision_exif_core/union_find.hpp"

#include <algorithm>
#include <stdexcept>

#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/text/text_case.hpp"

namespace kestrix {

UnionFind::UnionFind(const std::vector<std::string>& items) {
  for (const std::string& item : items) add(item);
}

void UnionFind::add(const std::string& item) { (void)index_of(item); }

std::size_t UnionFind::index_of(const std::string& item) {
  // The next free index is items_.size(), so the three vectors grow in step and one index fits
  // them all; a known item keeps its index.
  const auto [it, fresh] = index_.try_emplace(item, items_.size());
  if (fresh) {
    items_.push_back(item);
    parent_.push_back(it->second);
    rank_.push_back(0);
  }
  return it->second;
}

std::size_t UnionFind::find_index(std::size_t i) {
  std::size_t root = i;
  while (parent_[root] != root) root = parent_[root];
  // The second walk hangs each node passed straight under the root; next is saved first because
  // the write replaces the link being followed. With the chain 0, 1, 2, parent_[0] becomes 2.
  while (i != root) {
    const std::size_t next = parent_[i];
    parent_[i] = root;
    i = next;
  }
  return root;
}

std::string UnionFind::find(const std::string& item) { return items_[find_index(index_of(item))]; }

void UnionFind::union_(const std::string& a, const std::string& b) {
  const std::size_t ra = find_index(index_of(a));
  // Adding b may grow the vectors, but ra is an index and stays valid.
  const std::size_t rb = find_index(index_of(b));
  if (ra == rb) return;
  if (rank_[ra] < rank_[rb]) {
    parent_[ra] = rb;
  } else if (rank_[ra] > rank_[rb]) {
    parent_[rb] = ra;
  } else {
    parent_[rb] = ra;
    ++rank_[ra];
  }
}

std::vector<std::vector<std::string>> UnionFind::groups(std::size_t min_size) {
  std::vector<std::vector<std::string>> buckets;
  std::unordered_map<std::size_t, std::size_t> bucket_of_root;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    const std::size_t root = find_index(i);
    const auto [it, fresh] = bucket_of_root.try_emplace(root, buckets.size());
    if (fresh) buckets.emplace_back();
    buckets[it->second].push_back(items_[i]);
  }
  struct Kept {
    std::vector<std::string> members;
    std::string key;
  };
  std::vector<Kept> kept;
  for (auto& bucket : buckets) {
    if (bucket.size() < min_size) continue;
    std::sort(bucket.begin(), bucket.end());
    const std::string& first = bucket.front();
    // Must come before the move below, as first refers into the bucket.
    std::string key = unicode_lower(path_file_name(first, "/\\"));
    kept.push_back(Kept{std::move(bucket), std::move(key)});
  }
  std::stable_sort(kept.begin(), kept.end(), [](const Kept& x, const Kept& y) {
    if (x.members.size() != y.members.size()) return x.members.size() > y.members.size();
    return x.key < y.key;
  });
  std::vector<std::vector<std::string>> out;
  out.reserve(kept.size());
  for (auto& k : kept) out.push_back(std::move(k.members));
  return out;
}

const std::string& UnionFind::parent(const std::string& item) const { return items_[parent_.at(index_.at(item))]; }

int UnionFind::rank(const std::string& item) const { return rank_.at(index_.at(item)); }

}  // namespace kestrix
