#pragma once
// An index of the keys of a sequence kept in order elsewhere (a vector of pairs whose `first` is
// the key): the positions in a flat open-addressed table, so that finding or adding a key costs
// the same at 100,000 keys as at ten, without an allocation per key. The index holds positions and
// hashes only, never pointers or keys, so it is copied and moved with the sequence it indexes, and
// every call is given that sequence.
//
// The one rule: a key that find_or_add reports absent is appended to the sequence next, at the
// position the index gave it (its size at the call).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace kestrix {

class KeyIndex {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  // The position of `key` in `items`, or npos.
  template <class Items>
  std::size_t find(const Items& items, std::string_view key) const {
    if (slots_.empty()) return npos;
    const std::size_t hash = hash_of(key);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      if (slots_[i] == 0) return npos;
      const std::size_t pos = slots_[i] - 1;
      if (hashes_[pos] == hash && std::string_view(items[pos].first) == key) return pos;
    }
  }

  // The position of `key` in `items` when it is there. Otherwise npos, and the key is recorded at
  // position `items.size()`, where the caller appends it now.
  template <class Items>
  std::size_t find_or_add(const Items& items, std::string_view key) {
    if ((hashes_.size() + 1) * 2 > slots_.size()) grow();
    const std::size_t hash = hash_of(key);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      if (slots_[i] == 0) {
        slots_[i] = static_cast<std::uint32_t>(hashes_.size() + 1);
        hashes_.push_back(hash);
        return npos;
      }
      const std::size_t pos = slots_[i] - 1;
      if (hashes_[pos] == hash && std::string_view(items[pos].first) == key) return pos;
    }
  }

  // Indexes the keys of `items`, which are unique, afresh.
  template <class Items>
  void index_all(const Items& items) {
    hashes_.clear();
    hashes_.reserve(items.size());
    for (const auto& item : items) hashes_.push_back(hash_of(item.first));
    std::size_t slots = 16;
    while (hashes_.size() * 2 > slots) slots *= 2;
    place_all(slots);
  }

  std::size_t size() const { return hashes_.size(); }
  void clear() {
    slots_.clear();
    hashes_.clear();
  }

 private:
  static std::size_t hash_of(std::string_view key) { return std::hash<std::string_view>{}(key); }

  // Doubles the table (kept at most half full).
  void grow() { place_all(slots_.empty() ? 16 : slots_.size() * 2); }

  // A table of `count` slots (a power of two) with every position placed again by its hash.
  void place_all(std::size_t count) {
    std::vector<std::uint32_t> slots(count, 0);
    const std::size_t mask = slots.size() - 1;
    for (std::size_t pos = 0; pos < hashes_.size(); ++pos) {
      std::size_t i = hashes_[pos] & mask;
      while (slots[i] != 0) i = (i + 1) & mask;
      slots[i] = static_cast<std::uint32_t>(pos + 1);
    }
    slots_.swap(slots);
  }

  std::vector<std::uint32_t> slots_;  // a position + 1; 0 for an empty slot
  std::vector<std::size_t> hashes_;   // the hash of the key at each position
};

}  // namespace kestrix
