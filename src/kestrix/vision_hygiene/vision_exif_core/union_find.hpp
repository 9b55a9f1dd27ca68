#pragma once
// Grouping by union-find over text items (file paths): two items found similar are joined, and
// every chain of joins ends in one set. Full path compression and union by rank; groups come
// out in a fixed order. One instance for one grouping pass, used by one thread (no locking).

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

namespace kestrix {

class UnionFind {
 public:
  UnionFind() = default;
  // add() for each item in list order.
  explicit UnionFind(const std::vector<std::string>& items);

  // A new item becomes its own root with rank 0; a known item is left as it is.
  void add(const std::string& item);
  // The root of the item's set (an item not yet added is added first, and is its own root).
  // Every item on the walk then points straight at the root.
  std::string find(const std::string& item);
  // Joins the sets of the two items (added first when new): the root of lower rank goes under
  // the other; on equal ranks the root of `a` stays root and its rank grows by 1. (The name
  // `union` itself is a keyword.)
  void union_(const std::string& a, const std::string& b);
  // Every set of at least `min_size` members, each sorted by plain text comparison (character
  // codes); the groups sorted, stably, larger first, then by the lower-cased file name (after the
  // last "/" or "\") of their first member; ties keep the order of each set's first-added member.
  std::vector<std::vector<std::string>> groups(std::size_t min_size = 2);

  // The state: the known items in the order they were first added, and each one's parent and
  // rank (the rank of an item that is no longer a root is never read again).
  const std::vector<std::string>& items() const { return items_; }
  bool contains(const std::string& item) const { return index_.count(item) != 0; }
  // Throw std::out_of_range for an unknown item.
  const std::string& parent(const std::string& item) const;
  int rank(const std::string& item) const;

 private:
  std::size_t index_of(const std::string& item);
  std::size_t find_index(std::size_t i);

  std::vector<std::string> items_;
  std::unordered_map<std::string, std::size_t> index_;
  std::vector<std::size_t> parent_;
  std::vector<int> rank_;
};

}  // namespace kestrix
